// Whole-buffer writes to a file descriptor.
#pragma once

#include <cstddef>

namespace platform {

// Writes all size bytes, resuming after EINTR and short writes; false when a
// write fails or writes nothing.
bool writeAll(int fd, const void* data, size_t size);

}  // namespace platform
