// The copy-on-write maps of the secondary indexes: KeyHasher, CowMap (hash
// trie) and CowOrdMap (sorted runs under a two-level directory).
#pragma once

#include "store/memory/cow_hasher.hpp"
#include "store/memory/cow_map.hpp"
#include "store/memory/cow_ord_map.hpp"
