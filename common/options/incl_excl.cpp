#include "common/options/incl_excl.h"

int inclExclObj::CheckFsExclude(const char* /*fsName*/, int /*caseSensitive*/) const {
  return kInclExclNotExcluded;
}
