// Copying a text into a fixed character field.
#pragma once

#include <cstddef>

namespace core {

// Copies at most size - 1 bytes of src into dst and terminates it, cutting
// a longer text. A null src gives an empty text; a size of 0 writes nothing.
// dst and src may overlap.
void copyBounded(char* dst, size_t size, const char* src);

}  // namespace core
