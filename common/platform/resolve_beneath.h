// Opening a directory below another without following symbolic links: the
// kernel's openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or, where the
// kernel lacks openat2 (ENOSYS), one component at a time with
// O_NOFOLLOW|O_DIRECTORY. Either way a link on the way gives ELOOP and a
// ".." that would leave the base gives EXDEV.
#pragma once

namespace platform {

// An O_PATH descriptor of the directory at relative path below base (a
// directory descriptor), or -1 with errno set. An empty path or "." gives a
// new descriptor of base itself.
int psOpenDirBeneath(int base, const char* path);

// The openat2 call (the system's, or a test's): a descriptor or -1 with
// errno. Tests install one that fails with ENOSYS to take the per-component
// walk; null restores the system call.
typedef int (*openat2Call_t)(int dirFd, const char* path, int flags, unsigned long long resolve);
void setOpenat2Call(openat2Call_t call);

}  // namespace platform
