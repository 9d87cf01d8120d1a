#include "common/restore/restore_hard_links.h"

// Least form: no chains are kept yet, so every object starts its own.
int createHL(RestorePrivObject_t*, RestoreSpec_t*, uint32_t, const Attrib*, int* index,
             int* found) {
  if (found != nullptr && *found != 0) return 0;
  if (index != nullptr) *index = -1;
  if (found != nullptr) *found = 0;
  return 0;
}
