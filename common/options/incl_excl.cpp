#include "common/options/incl_excl.h"

int inclExclObj::CheckFsExclude(const char* /*mountPoint*/, int /*flag*/) {
  return kInclExclNotExcluded;
}
