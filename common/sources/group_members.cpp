#include "common/sources/group_members.h"

#include <cstring>
#include <vector>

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
  if (rc != 0) return rc;
  const size_t length = std::strlen(name);
  std::vector<char> joined(length + 2);
  joined[0] = '/';
  std::memcpy(joined.data() + 1, name, length + 1);
  return fmMPSetFileName(spec->memPool, spec, joined.data());
}

// Least form: asking the server for a file space's member group comes with the group backups.
int groupTable_t::gtCheckAddGroup(Sess_o*, backupSpec*, fileSpec_t*, Attrib*) {
  return kRcGroupsNotBuilt;
}
