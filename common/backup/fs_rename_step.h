// The Unicode file-space rename step that request preparation runs before a
// file space is scanned: whether the server's multi-byte file space is to be
// renamed so that the local one is added anew as a Unicode file space.
#pragma once

#include <cstdint>

#include "common/files/fs_register.h"

class Sess_o;
struct fileSpec_t;
struct corrSTable_t;

namespace backup {

// The rename step's reach into the file-space registration: tests put their
// own in. Null members keep the real call; null restores all.
struct FsRenameCalls {
  int (*renameState)(Sess_o* sess, fsRenameState_t* state);
  int (*renameId)(Sess_o* sess, fileSpec_t* spec, uint32_t* fsId, corrSTable_t* st, int* found,
                  fsRenameState_t* state);
  int (*update)(Sess_o* sess, fileSpec_t* spec, uint32_t fsId, corrSTable_t* st,
                fsRenameState_t state);
};
void setFsRenameCalls(const FsRenameCalls* calls);

}  // namespace backup
