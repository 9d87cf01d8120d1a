// Least bodies of the high-level queries while they are written: each answers 906.
#include "common/backup/backup_constants.h"
#include "common/backup/hl_queries.h"

// Least form: the high-level queries complete it.
int hlQryOneBackObj(Sess_o*, fileSpec_t*, uint8_t, const char*, const char*, uint8_t, Attrib*,
                    ServerAttrib*) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlQryOneGroupObj(Sess_o*, fileSpec_t*, const char*, const char*, uint64_t, Attrib*,
                     ServerAttrib*) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlGetFirstClntSubDir(policyObject_t*, const char*, char*, char**, Attrib**, int*, char*, char*) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlGetNextClntSubDir(char*, char**, Attrib**, int*, int*) { return backup::kRcNotBuilt; }
// Least form: the high-level queries complete it.
int hlGetFirstServSubDir(Sess_o*, int, uint32_t, uint8_t, char*, char**, Attrib**, ServerAttrib**,
                         int*, const char*, const char*, nfDate*, uint8_t) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlGetNextServSubDir(char*, char**, Attrib**, ServerAttrib**, int*, int*) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlGetClntSubDir(policyObject_t*, PrivDirTree*, const char*, char*) { return backup::kRcNotBuilt; }
// Least form: the high-level queries complete it.
int hlGetServSubDir(PrivDirTree*, Sess_o*, int, uint32_t, const char*, uint8_t, const char*,
                    const char*, nfDate*, uint8_t) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
void hlDescrEntryDestructor(void*) {}
// Least form: the high-level queries complete it.
int hlQryUniqueArchDescr(Sess_o*, LinkedList_t*, int, const char*, const char*, const char*, int,
                         int, uint8_t) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlQryUniqueObjDescr(Sess_o*, LinkedList_t*, int, const char*, const char*, const char*,
                        uint8_t, const char*, uint8_t, DccStatusOutput*) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlQryUniqueDescription(Sess_o*, LinkedList_t*, int, const char*, const char*, const char*, int,
                           uint8_t, const char*, uint8_t, int, uint8_t, DccStatusOutput*) {
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlIsDescriptionUnique(Sess_o*, const char*, const char*, const char*, int, int* unique) {
  if (unique != nullptr) *unique = 0;
  return backup::kRcNotBuilt;
}
// Least form: the high-level queries complete it.
int hlArchUpdObj(Sess_o*, uint16_t, uint8_t, uint64_t, const char*, const uint8_t*, uint16_t,
                 const char*, uint8_t) {
  return backup::kRcNotBuilt;
}
