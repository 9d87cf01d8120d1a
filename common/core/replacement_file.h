// A new file written beside a target and renamed over it once complete, so
// that the target holds its old content or its new content whatever happens
// in between (a crash, a full disk, a failed write), never a part of either.
//
// The new file takes the target's permission bits and its group; for a
// target that does not exist yet it gets 0666 less the umask, as fopen would.
// A target is replaced only when it is a regular file owned by the process's
// effective user, whose group the new file can be given: a symbolic link (in
// whichever directory it points), a file of another user (which the process
// would take over) or any other object is refused and left as it is.
#pragma once

#include <cstdio>
#include <string>

namespace core {

class ReplacementFile {
 public:
  explicit ReplacementFile(const char* target);
  // Removes the new file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The stream to write the new content to; null when the new file could not
  // be made (no write access to the directory, no space, a null target) or
  // the target is refused (errno ELOOP for a link, EPERM for a file of another
  // owner or of a group the new file cannot have, EINVAL for an object that
  // is no regular file).
  FILE* file() const { return stream; }
  // Flushes the new file to disk, closes it and renames it over the target,
  // then syncs the directory: true when the target now holds the new content.
  // On false the target is untouched and the new file removed.
  bool commit();

 private:
  void discard();

  std::string target;
  std::string name;
  FILE* stream = nullptr;
};

}  // namespace core
