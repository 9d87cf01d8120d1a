#include "programs/vltc/cli/snapshot_checks.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/core/operand_parse.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/platform/mount_table.h"
#include "programs/vltc/cli/command_parser.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadArg = 109;
constexpr int kRcNotLocal = 124;
constexpr int kRcNotADevice = 198;
constexpr uint16_t kLocalFileSystems = kMntLocal | kMntNfs;

struct TableDeleter {
  void operator()(corrCTable_t* t) const { delete_CorrCTable(t); }
};

void copyName(char* out, const char* name) { std::snprintf(out, kSnapshotNameRoom, "%s", name); }

// Steps 2 to 4 for one path: 0 when its file system is in the table of
// this host's local file systems.
int checkLocal(corrCTable_t* table, const char* path, char* name) {
  int rc = 0;
  fileSpec_t* spec = parseBackOperand(path, &rc, 0);
  if (spec == nullptr) return rc != 0 ? rc : kRcBadArg;
  const std::string fsName = spec->fs != nullptr ? spec->fs : "";
  // Registering a name as a virtual file space makes an entry for anything
  // that exists, so only a virtual mount point, which the mount table does
  // not list, is registered; every other name must be in the table as built.
  bool found = table->ctFindItem(table, nullptr, fsName.c_str(), nullptr) != nullptr;
  if (!found && spec->fsIsVMP) {
    rc = fmSetVirtualFSName(spec, fsName.c_str());
    void* corrId = nullptr;
    if (rc == 0) found = table->ctCheckAddFileSpace(table, spec, &corrId) == 0;
  }
  fmDeleteFileSpec(spec);
  if (rc != 0) return kRcNoMemory;
  if (!found) {
    copyName(name, fsName.c_str());
    return kRcNotLocal;
  }
  return 0;
}

}  // namespace

int WqcValidateSnapshotroot(const char* target, const char* root, char* name) {
  if (target == nullptr || root == nullptr || name == nullptr) return kRcBadArg;
  std::unique_ptr<corrCTable_t, TableDeleter> table(new_CorrCTable());
  if (table == nullptr ||
      table->ctGetTable(table.get(), kLocalFileSystems, nullptr, nullptr, nullptr, 0) != 0)
    return kRcNoMemory;
  int rc = checkLocal(table.get(), target, name);
  if (rc != 0) return rc;
  if (vltcCB.command == kCmdBackup && vltcCB.subCommand == kSubImage) {
    if (std::strncmp(root, "/dev/", 5) != 0) {
      copyName(name, root);
      return kRcNotADevice;
    }
    return 0;
  }
  return checkLocal(table.get(), root, name);
}

int WqcSnapdiffCheckConsistency() {
  const VltcGlobalCB_t& cb = vltcCB;
  const clientOptions* o = optionsP;
  const struct {
    const char* option;
    bool set;
  } excluded[] = {
      {"FILELIST", cb.fileListGiven != 0},
      {"INCRBYDATE", cb.incrByDate != 0},
      {"NOJOURNAL", cb.noJournal != 0},
      {"SNAPSHOTROOT", cb.snapshotRootGiven != 0},
      {"VIRTUALMOUNTPOINT", o != nullptr && o->virtualMountPoints != nullptr},
      {"SUBFILEBACKUP", o != nullptr && o->subfileBackup != 0},
      {"SNAPSHOTPROVIDERFS", o != nullptr && o->snapshotProviderFs != 0},
      {"VIRTUALFSNAME", cb.virtualFsNameGiven != 0},
  };
  bool conflict = false;
  for (const auto& e : excluded) {
    if (!e.set) continue;
    nlprintf(1649, e.option, "SNAPDIFF");
    conflict = true;
  }
  if (!conflict) return 0;
  HandleConsistentRC(__FILE__, __LINE__, 1649);
  return -1;
}
