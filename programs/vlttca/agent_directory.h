// Which password-file directories the agent, running as root for any local
// user, agrees to read or write in.
#pragma once

#include <string>

namespace vlttca {

// The text of name up to and including its last '/' (empty without one),
// followed by "KVD.PWD": whatever file the caller names, the agent touches
// no file of another name.
std::string kvdPasswordPath(const char* name);

// True when the directory (absolute, or relative to the working directory;
// empty for the working directory) may hold the password file: every
// component that exists is a directory, no symbolic link, owned by root and
// writable by no one else, except that a directory above the last existing
// one may be root's and sticky. The directory that holds the file, and the
// one in which a missing directory would be made, admit no other writer:
// in a sticky directory another user could put a link in the place of a
// name that is not there yet.
bool isTrustedPasswordDir(const std::string& dir);

}  // namespace vlttca
