// The temporal value types of the property model: dates, durations, times,
// date-times and named time zones.
#pragma once

#include "store/types/temporal_date.hpp"      // IWYU pragma: export
#include "store/types/temporal_datetime.hpp"  // IWYU pragma: export
#include "store/types/temporal_duration.hpp"  // IWYU pragma: export
#include "store/types/temporal_parse.hpp"     // IWYU pragma: export
#include "store/types/temporal_time.hpp"      // IWYU pragma: export
#include "store/types/temporal_zone.hpp"      // IWYU pragma: export
