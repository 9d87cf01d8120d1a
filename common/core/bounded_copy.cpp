/*
 * Measures no more than size - 1 bytes, so the terminator stays inside dst.
 */
#include "common/core/bounded_copy.h"

#include <cstring>

namespace core {

void copyBounded(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n > 0) memmove(dst, src, n);
  dst[n] = '\0';
}

}  // namespace core
