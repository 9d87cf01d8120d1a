#include "common/sources/group_leader.h"

int baOpenGroup(Sess_o*, backupSpec*, fileSpec_t*, Attrib*, uint8_t, LinkedList_t*, const char*) {
  return kRcGroupNotBuilt;
}

int baCloseGroup(Sess_o*, uint32_t, const char*, const char*, uint8_t, uint8_t, uint32_t, uint32_t,
                 Attrib*, uint64_t, LinkedList_t*, const char*) {
  return kRcGroupNotBuilt;
}

int GroupRecoveryProcess(Sess_o*, uint64_t) { return kRcGroupNotBuilt; }
