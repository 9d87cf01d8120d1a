#include "programs/vltc/cli/session_need.h"

#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

bool queryNeedsServer(const VltcGlobalCB_t& cb) {
  switch (cb.subCommand) {
    case kSubTraceStatus:
    case kSubTsa:
    case kSubBackupSetContents:
    case kSubDiskInfo:
      return false;
    case kSubNode:
      return cb.classValue != 1;  // NAS nodes are asked of the NAS plug-in
    case kSubBackupSet:
      return cb.location == kLocationServer;
    default:
      return true;
  }
}

bool showNeedsServer(const VltcGlobalCB_t& cb) {
  switch (cb.subCommand) {
    case kSubOptions:
    case kSubDevelopers:
    case kSubVersion:
    case kSubPlugins:
    case kSubCache:
    case kSubTraceFlags:
    case kSubOptTable:
    case kSubCluster:  // the one system-object type on this platform
      return false;
    default:
      return true;
  }
}

bool restoreNeedsServer(const VltcGlobalCB_t& cb) {
  switch (cb.subCommand) {
    case kSubNoSubcommand:
    case kSubBackupSet:
    case kSubFile:
    case kSubGroup:
      return cb.location == kLocationServer;
    default:
      return true;
  }
}

}  // namespace

int commandNeedsServerSession(void) {
  const VltcGlobalCB_t& cb = vltcCB;
  switch (cb.command) {
    case kCmdHelp:
    case kCmdList:
    case kCmdQuit:
    case kCmdEscape:
      return 0;
    case kCmdQuery:
      return queryNeedsServer(cb) ? 1 : 0;
    case kCmdShow:
      return showNeedsServer(cb) ? 1 : 0;
    case kCmdRestore:
      return restoreNeedsServer(cb) ? 1 : 0;
    default:
      return 1;
  }
}
