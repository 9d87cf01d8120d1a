#include "common/sources/group_members.h"

#include <string>

#include "common/files/file_spec.h"
#include "common/sources/group_table.h"

namespace {
constexpr int kRcBadArg = 109;
constexpr int kRcGroupsNotBuilt = 906;
}  // namespace

int baSetGroupFileSpecName(fileSpec_t* spec, const char* fsName, const char* hl, const char* name) {
  if (spec == nullptr || fsName == nullptr || name == nullptr) return kRcBadArg;
  int rc = fmMPSetFileSpace(spec->memPool, spec, fsName);
  if (rc == 0) rc = fmMPSetPathName(spec->memPool, spec, hl != nullptr ? hl : "");
  if (rc == 0) rc = fmMPSetFileName(spec->memPool, spec, ("/" + std::string(name)).c_str());
  return rc;
}

// Least form: asking the server for a file space's member group comes with the group backups.
int groupTable_t::gtCheckAddGroup(Sess_o*, backupSpec*, fileSpec_t*, Attrib*) {
  return kRcGroupsNotBuilt;
}
