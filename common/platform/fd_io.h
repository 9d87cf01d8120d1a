// Whole-buffer writes to a file descriptor.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Writes all size bytes, resuming after EINTR and short writes; false when a
// write fails or writes nothing.
bool writeAll(int fd, const void* data, size_t size);

// Opens path with the open flags (O_NOFOLLOW and O_NONBLOCK among them, so
// that neither a symbolic link nor a FIFO is followed or waited on) as a
// stream of the given fopen mode, only when it is a regular file; a new file
// gets mode 0600. Null with errno set otherwise (EINVAL for a file that is
// not regular).
FILE* openRegularStream(const char* path, int flags, const char* mode);

}  // namespace platform
