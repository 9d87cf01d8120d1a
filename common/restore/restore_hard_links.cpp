#include "common/restore/restore_hard_links.h"

// Least form: no chains are kept yet, so every object starts its own.
int createHL(RestorePrivObject_t*, RestoreSpec_t*, uint32_t, const Attrib*, int* index,
             int* found) {
  if (found != nullptr && *found != 0) return 0;
  if (index != nullptr) *index = -1;
  if (found != nullptr) *found = 0;
  return 0;
}

// Least form: the chain's later names are linked by the link restore.
int HardLinkRestore(RestorePrivObject_t*, RestoreSpec_t*, RestEntry_t*, int rc) {
  return rc != 0 ? rc : 906;
}

// Least form: symbolic links come back with the link restore.
int RestoreSymLink(RestorePrivObject_t*, RestoreSpec_t*, RestEntry_t*, fileSpec_t*) {
  return 906;
}
