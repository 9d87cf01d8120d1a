// Least bodies of the high-level queries while they are written: each answers 906.
#include "common/backup/backup_constants.h"
#include "common/backup/hl_queries.h"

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
