// The named mutex: a lock that excludes every other thread of this process
// and every other process that uses the same lock file. Inside it is a
// process-local mutex plus an exclusive flock(2) on the lock file, taken and
// given back by one thread; the lock file is opened for each acquisition
// (created owner-only, never through a symbolic link) and closed at the
// release, so a process that dies holding the lock releases it with its
// descriptors.
#pragma once

struct psNamedMutex_t;

// 0 with *mutex set; 109 for a null output or an empty lock-file name, 102
// without memory. The file is neither opened nor created yet.
int psNamedMutexCreate(psNamedMutex_t** mutex, const char* lockFile);
// Waits at most the seconds (on the monotonic clock) for both parts of the
// lock. 0 when held, 964 when the time ran out, 109 for a null mutex, else
// the error number of opening or locking the file (ENOENT when its directory
// is missing, ELOOP for a symbolic link, EINVAL for a file that is not a
// regular one). The thread that locked it unlocks it.
int psNamedMutexLock(psNamedMutex_t* mutex, unsigned seconds);
// 0, 109 for a null mutex, EPERM when it is not held, or the error number of
// closing the file (the lock is released in every case).
int psNamedMutexUnlock(psNamedMutex_t* mutex);
// Frees the mutex (which must not be held); 0, or 109 for null.
int psNamedMutexDestroy(psNamedMutex_t* mutex);
