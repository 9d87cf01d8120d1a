// The calls that put owner, mode and times back on an object, named by a
// directory descriptor and a name as the *at system calls take them (the
// attribute setters pass AT_SYMLINK_NOFOLLOW, so none of them acts through a
// symbolic link). Tests replace them to make one fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace platform {

struct attribSetCalls_t {
  int (*chownAt)(int dirFd, const char* name, uid_t uid, gid_t gid, int flags);
  int (*chmodAt)(int dirFd, const char* name, mode_t mode, int flags);
  int (*utimesAt)(int dirFd, const char* name, const struct timespec times[2], int flags);
};

// The calls in use: the system's, or those a test installed. Each returns
// 0, or -1 with errno set.
attribSetCalls_t attribSetCalls();
// Installs the three calls (none may be null); null restores the system's.
void setAttribSetCalls(const attribSetCalls_t* calls);

}  // namespace platform
