#include "common/core/secure_wipe.h"

namespace core {

void secureWipe(void* p, size_t length) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (length-- > 0) *v++ = 0;
}

}  // namespace core
