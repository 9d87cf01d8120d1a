// Wiping secrets (passwords, verifiers, keys and what was derived from them)
// from memory before it is freed or reused.
#pragma once

#include <cstddef>

namespace core {

// Zeros length bytes at p with stores that the compiler cannot leave out,
// even when the memory is never read again.
void secureWipe(void* p, size_t length);

}  // namespace core
