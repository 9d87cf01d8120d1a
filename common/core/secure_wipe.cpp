#include "common/core/secure_wipe.h"

#include <string.h>

namespace core {

// explicit_bzero clears as memset does, a word at a time, and is never
// left out as a store nobody reads.
void secureWipe(void* p, size_t length) {
  if (p != nullptr && length > 0) explicit_bzero(p, length);
}

}  // namespace core
