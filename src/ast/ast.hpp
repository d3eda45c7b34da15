// The whole syntax tree of one statement and its debug text. Include the
// narrower headers (expr.hpp, pattern.hpp, query.hpp, ...) where they suffice.
#pragma once

#include "ast/constraint_command.hpp"  // IWYU pragma: export
#include "ast/debug_text.hpp"          // IWYU pragma: export
#include "ast/document.hpp"            // IWYU pragma: export
#include "ast/expr.hpp"                // IWYU pragma: export
#include "ast/index_command.hpp"       // IWYU pragma: export
#include "ast/parse_error.hpp"         // IWYU pragma: export
#include "ast/pattern.hpp"             // IWYU pragma: export
#include "ast/query.hpp"               // IWYU pragma: export
#include "ast/reading_clause.hpp"      // IWYU pragma: export
#include "ast/show_pipeline.hpp"       // IWYU pragma: export
#include "ast/span.hpp"                // IWYU pragma: export
#include "ast/updating_clause.hpp"     // IWYU pragma: export
