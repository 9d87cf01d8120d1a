// vltserver's data directory: one directory, mode 0700 and owned by the
// process's user, holding catalogue.db and vltserver.log (mode 0600). Its
// files are opened only by their fixed names, never through a symbolic
// link, and a file or directory that others may read or write is refused.
#pragma once

#include <string>

namespace server {

// Makes DIR (mode 0700) when it is missing (its parent must exist) and checks
// it: a real directory, not a link, owned by this user, no access for group
// or others. False with a reason in *error otherwise.
bool dataDirOpen(const std::string& dir, std::string* error);

// Opens DIR/name (a fixed name, no slash) for the flags (O_RDWR, O_WRONLY |
// O_APPEND, ...) with O_NOFOLLOW and O_CLOEXEC, creating it with mode 0600;
// an existing file must be a regular file of this user and loses any group
// or other access bits. The descriptor, or -1 with a reason in *error.
int dataDirOpenFile(const std::string& dir, const char* name, int flags, std::string* error);

// Takes the lock of DIR (an exclusive flock on DIR/vltserver.lock, mode
// 0600) without waiting: its descriptor, kept open for as long as the lock
// is held; -1 with a reason in *error, *inUse true when another process
// holds it.
int dataDirLock(const std::string& dir, bool* inUse, std::string* error);

// DIR/name.
std::string dataDirPath(const std::string& dir, const char* name);

}  // namespace server
