// Incomplete: always the superuser's name; the owner rules of the file-space
// incremental (archive owner by the session's user and the process's) come
// with it.
#include "common/sources/archive_owner.h"

#include <cstring>

int baDetermineArchiveOwner(Sess_o*, char* owner) {
  if (owner == nullptr) return 109;
  std::strcpy(owner, "root");
  return 0;
}
