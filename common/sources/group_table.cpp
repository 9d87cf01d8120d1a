#include "common/sources/group_table.h"

groupEntry_t* groupTable_t::gtFindItem(uint64_t, const char*) { return nullptr; }
