// Byte-range locks on open files (fcntl record locks with 64-bit offsets).
// Commands and types are this system's symbols: F_SETLK (set without
// waiting), F_SETLKW, F_GETLK; F_RDLCK, F_WRLCK, F_UNLCK. The origin is
// SEEK_SET, SEEK_CUR or SEEK_END; a length of 0 reaches the end of the file.
#pragma once

#include <cstdint>

// fcntl(fd, command) on a lock record of the type, origin, start and length:
// 0, or -1 with errno set.
int psFileLock(int fd, int command, short type, int64_t start, short origin, int64_t length);
// Whether the range could be locked with the type (F_GETLK): 0 when nothing
// is in the way, the process id of the holder of a conflicting lock, or -1
// when fcntl fails.
int psFileLockTest(int fd, short type, int64_t start, short origin, int64_t length);
