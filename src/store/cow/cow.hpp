// The copy-on-write maps of the secondary indexes: KeyHasher, CowMap (hash
// trie) and CowOrdMap (sorted runs under a two-level directory).
#pragma once

#include "store/cow/cow_hasher.hpp"
#include "store/cow/cow_map.hpp"
#include "store/cow/cow_ord_map.hpp"
