// BACKUP ENUMLIST: a list of files typed at the console, backed up as the
// members of a child group under a parent group, through the engine's
// object enumeration (backup type 36).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/files/fs_register.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/sources/group_leader.h"
#include "common/sources/object_enum.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/leader_calls.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

using drivers::backupCalls;

constexpr const char* kFunction = "WqcBackupEnumList";
constexpr char kDefaultFsName[] = "VIRTUALFSNAME";
constexpr uint8_t kAttrNodeName = 5;
constexpr unsigned kThreadMgrSlot = 0;  // of the process anchor
constexpr int kRcNoMemory = 102;
constexpr int kRcEndOfInput = -1;
constexpr int kLineSize = 1024;  // 1023 characters and the terminator
// Passed when either leader is created, the child as well as the parent, and again when the parent
// is closed.
constexpr uint8_t kParentType = 20;
constexpr uint16_t kAllFsKinds = 0xFFFF;
constexpr cliFuncState_t kFuncBackup = static_cast<cliFuncState_t>(42);

// Message 5250 to the error log (and the trace when asked): the code.
int internalError(const char* text, int code, int line, bool traced) {
  // Stays null if no text could be built. The logging is then skipped, but the process code is
  // still set and the caller still gets its code back.
  char* message = nullptr;
  nlMessage(message, 5250, kFunction, text, code, __FILE__, line);
  if (message != nullptr) {
    LogMsg(message);
    if (traced && TR_VSS) trPrintf(__FILE__, line, "%s", message);
    vltFree(message, __FILE__, __LINE__);
  }
  // Logged rather than shown, the error still counts for the process.
  GlobalRC::Instance()->set(5250);
  // Handed back unchanged, so a caller can log and leave in one return statement.
  return code;
}

// One console answer: the prompt, then a line without its newline. False
// at the end of input.
bool ask(const char* prompt, std::string* answer) {
  // The prompts end without a newline, so the flush is what puts them on the screen before the
  // read blocks.
  pkPrintf(0, "%s", prompt);
  std::fflush(stdout);
  char line[kLineSize];
  if (pkFgets(line, sizeof line, stdin) == nullptr) return false;
  size_t n = std::strlen(line);
  // An empty line becomes an empty answer with a true result, which keeps it apart from end of
  // input. A last line that ends without a newline is kept whole.
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  *answer = line;
  return true;
}

// Holds what the command acquires along the way, so that an early return needs no cleanup of its
// own for these members. They start out null, and each is filled as its step succeeds.
struct EnumRun {
  DccBackupController* controller = nullptr;
  DccStatusOutput* output = nullptr;
  corrCTable_t* clientTable = nullptr;
  corrSTable_t* serverTable = nullptr;
  // The controller is given this address at init, so the flag has to live as long as the
  // controller does. It does, because the destructor body runs before the members go.
  std::atomic<int> finished{0};
  fileSpec_t* parent = nullptr;
  fileSpec_t* child = nullptr;
  LinkedList_t* enumList = nullptr;
  LinkedList_t* fileList = nullptr;  // until it moves into the entry

  // The controller goes first: the request handed to it points at the tables and at the
  // enumeration list, so the lists must not be freed ahead of it.
  ~EnumRun() {
    wqcBackCleanup(controller, output, -1, clientTable, serverTable);
    if (parent != nullptr) fmDeleteFileSpec(parent);
    if (child != nullptr) fmDeleteFileSpec(child);
    delete_LinkedList(fileList);
    delete_LinkedList(enumList);
  }
};

// Builds the specification for either group leader, with the filespace name also set as the
// virtual one. The caller owns the result; null means no memory.
fileSpec_t* leaderSpec(const char* fsName, const std::string& hl, const std::string& ll) {
  fileSpec_t* spec = fmNewFileSpec(fsName, hl.c_str(), ll.c_str());
  if (spec == nullptr) return nullptr;
  spec->fsCsType = 1;
  fmSetVirtualFSName(spec, fsName);
  return spec;
}

// A filespace missing from the table leaves the specification's fsID as it was, so the caller has
// to deal with a number that is still zero.
void setFsIdFromTable(corrSTable_t* table, fileSpec_t* spec, const char* fsName) {
  corrSInfo_t* item = table->ctFindItem(table, 0, fsName);
  if (item != nullptr) fmSetfsID(spec, table->ctGetfsID(table, item));
}

// Step 14: the file list; end of input ends it as "0" would.
int readFileList(LinkedList_t* files) {
  std::string path, name, recursive;
  // Only the exact text "0" stops the loop. An empty line or "00" is taken as a path.
  while (ask("Enter path name for file list entry [0 to quit]: ", &path) && path != "0") {
    auto* item = static_cast<objEnumFile_t*>(vltMalloc(sizeof(objEnumFile_t), __FILE__, __LINE__));
    if (item == nullptr)
      return internalError("No memory to allocate file enumeration", kRcNoMemory, __LINE__, false);
    // Cleared first because the entry may be deleted before its file name is set, and the delete
    // must then find a null pointer there, not garbage.
    std::memset(item, 0, sizeof *item);
    item->dirPath = StrDup(path.c_str());
    bool complete = ask("Enter file name specification                  : ", &name);
    if (complete) item->fileName = StrDup(name.c_str());
    // Once the file name prompt has hit end of input, this question is not asked.
    complete = complete && ask("Recursive Y or N                               : ", &recursive);
    if (!complete || item->dirPath == nullptr || item->fileName == nullptr) {
      // If all the answers arrived, a missing string is the only reason to be here, so the failure
      // is one of memory. Otherwise the input ended, which is no error.
      bool memory = complete;
      objEnumDeleteFileEntry(item);
      if (memory)
        return internalError("No memory to allocate file enumeration", kRcNoMemory, __LINE__,
                             false);
      break;  // end of input inside an entry: the entry is dropped
    }
    // Only the first character counts: "Yes" and "y" give 1, an empty answer or "no" gives 0.
    item->recursive = !recursive.empty() && (recursive[0] == 'Y' || recursive[0] == 'y') ? 1 : 0;
    item->objKind = 1;
    if (llInsertAtBottom(files, item) == nullptr) {
      objEnumDeleteFileEntry(item);
      return internalError("No memory to allocate file enumeration", kRcNoMemory, __LINE__, false);
    }
  }
  return 0;
}

}  // namespace

int WqcBackupEnumList(Sess_o* sess) {
  const drivers::BackupCalls& c = backupCalls();
  std::string parentHl, parentLl, childHl, childLl;
  if (!ask("Enter hl for parent group (with starting delim): ", &parentHl) ||
      !ask("Enter ll for parent group (no starting delim)  : ", &parentLl) ||
      !ask("Enter hl for child group (with starting delim) : ", &childHl) ||
      !ask("Enter ll for child group (no starting delim)   : ", &childLl)) {
    // End of input before the groups are named: nothing is made.
    pkPrintf(0, "\n");
    clErrPrintf(1074);
    return kRcEndOfInput;
  }
  // Points into the control block when a snapshot root is set. The same name serves both leaders,
  // the table lookups and the request, so it must not change during the run.
  const char* fsName = vltcCB.snapshotRoot[0] != '\0' ? vltcCB.snapshotRoot : kDefaultFsName;

  EnumRun run;
  // For failures that go through the common report; internalError serves those that need their own
  // text in the log.
  auto report = [](int rc) {
    drivers::bfReport(rc);
    return rc;
  };
  run.controller = c.newController();
  if (run.controller == nullptr) return report(kRcNoMemory);
  clientOptions* options = drivers::driverOptions(sess);
  uint32_t flags = kBacConsumerSessions;
  if (options != nullptr && options->collocateByFilespec != 0) flags |= kBacCollocation;
  Thread_o* threads =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot)) : nullptr;
  int rc = c.init(run.controller, threads, &run.finished, sess, sess, flags,
                  options != nullptr ? options->resourceUtilization : 0, kFuncBackup, 0);
  if (rc != 0) return report(rc);
  run.output = c.newOutput();
  if (run.output == nullptr) return report(kRcNoMemory);
  c.setOutput(run.controller, run.output, 1, IsQuietModeSet(), vltcCB.scheduledRun);

  run.clientTable = new_CorrCTable();
  run.serverTable = new_CorrSTable(sess != nullptr ? sess->sessGetString(kAttrNodeName) : nullptr,
                                   nullptr, 0, 0, nullptr, 0);
  if (run.clientTable == nullptr || run.serverTable == nullptr) return report(kRcNoMemory);
  rc = c.loadClientTable(run.clientTable, kAllFsKinds, nullptr, nullptr, nullptr);
  if (rc != 0) return report(rc);

  run.parent = leaderSpec(fsName, parentHl, parentLl);
  if (run.parent == nullptr)
    return internalError("No memory to allocate file spec", kRcNoMemory, __LINE__, false);
  // Has to come before the lookup below: an unfilled table would make a known filespace look
  // unregistered.
  rc = run.serverTable->ctGetTable(sess, run.serverTable);
  if (rc != 0) {
    if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): can't obtain server corrtab rc=%d.\n", kFunction, rc);
    return internalError("can't obtain server corrtab", rc, __LINE__, false);
  }
  // An unknown filespace is registered by way of the parent's specification; a known one just
  // lends the parent its number.
  if (run.serverTable->ctFindItem(run.serverTable, 0, fsName) == nullptr) {
    char registered[1025] = "";
    rc = fsPrepareFilespace(sess, run.clientTable, run.serverTable, run.parent, registered,
                            const_cast<char*>(kFunction));
    if (rc != 0) {
      char text[1200];
      std::snprintf(text, sizeof text, "fsPrepareFilespace() returned '%d' for filespace '%s'", rc,
                    fsName);
      return internalError(text, rc, __LINE__, false);
    }
  } else {
    setFsIdFromTable(run.serverTable, run.parent, fsName);
  }

  Attrib attrib;
  // Since the next call fills nothing here, whatever is not set below reaches the server calls as
  // zero.
  std::memset(static_cast<void*>(&attrib), 0, sizeof attrib);
  fioGetObjectAttrib(run.parent, &attrib);  // fills nothing on this platform
  attrib.mgmtClass = 1;
  attrib.copyGroup = 1;
  uint64_t parentId = 0, childId = 0;
  const drivers::LeaderCalls& leaders = drivers::leaderCalls();
  // The parent is created under group 0, and the id it yields becomes the group of the child
  // further down. The order of the two calls is therefore fixed.
  rc = leaders.createLeader(sess, run.parent, &attrib, 0, &parentId, kParentType);
  if (rc != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "baCreateGroupLeader() for parent returned rc=%d", rc);
    return internalError(text, rc, __LINE__, true);
  }
  run.child = leaderSpec(fsName, childHl, childLl);
  if (run.child == nullptr)
    return internalError("No memory to allocate file spec", kRcNoMemory, __LINE__, false);
  setFsIdFromTable(run.serverTable, run.child, fsName);
  // With no number from the table, the child takes the parent's, so that both leaders share one
  // filespace.
  if (run.child->fsID == 0) run.child->fsID = run.parent->fsID;
  rc = leaders.createLeader(sess, run.child, &attrib, parentId, &childId, kParentType);
  if (rc != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "baCreateGroupLeader() for child returned rc=%d", rc);
    return internalError(text, rc, __LINE__, true);
  }

  // Names a filespace but no object, as the objects come from the enumeration list. The run does
  // not own this specification, so each return before the request is made must free it by hand.
  fileSpec_t* requestSpec = fmNewFileSpec("", "", "");
  if (requestSpec == nullptr)
    return internalError("No memory to allocate file spec", kRcNoMemory, __LINE__, true);
  fmSetVirtualFSName(requestSpec, fsName);
  fmSetFileSpace(requestSpec, fsName);
  requestSpec->fsCsType = 1;
  requestSpec->fsID = run.parent->fsID;
  backupSpec request = baInitDefaultSpec(requestSpec, backup::kBackObjEnum);
  request.filesOnly = 1;
  request.bSparseTree = 0;
  request.corrSTableP = run.serverTable;
  request.corrCTableP = run.clientTable;
  request.groupMgmtClass = 1;
  request.groupCopyGroup = 1;
  // The members' class and copy group, for either destination of an object.
  request.leaderMcBinding[0] = request.leaderMcBinding[1] = 1;
  request.leaderMcBindingDest1[0] = request.leaderMcBindingDest1[1] = 1;
  // The two switches of an object-enumeration request.
  request.bCheckHardLinks = 1;
  request.bProdFinished = 1;

  run.enumList = new_LinkedList(objEnumDeleteEnumEntryData, 0);
  run.fileList = new_LinkedList(objEnumDeleteFileEntryData, 0);
  auto* entry = static_cast<objEnum_t*>(vltMalloc(sizeof(objEnum_t), __FILE__, __LINE__));
  if (run.enumList == nullptr || run.fileList == nullptr || entry == nullptr) {
    if (entry != nullptr) vltFree(entry, __FILE__, __LINE__);
    fmDeleteFileSpec(requestSpec);
    return report(kRcNoMemory);
  }
  std::memset(static_cast<void*>(entry), 0, sizeof *entry);
  // The files join the child group, not the parent.
  entry->groupObjId = childId;
  entry->totalSize = 0;
  rc = readFileList(run.fileList);
  if (rc != 0) {
    // A plain free is enough here, because the file list still belongs to the run.
    vltFree(entry, __FILE__, __LINE__);
    fmDeleteFileSpec(requestSpec);
    return rc;
  }
  // Ownership moves to the entry. Clearing the run's pointer keeps the destructor from deleting
  // the list a second time.
  entry->fileList = run.fileList;
  run.fileList = nullptr;
  if (llInsertAtBottom(run.enumList, entry) == nullptr) {
    // By now the entry holds the file list, so it takes the full delete, where the earlier exits
    // could free the bare block.
    objEnumDeleteEnumEntry(entry);
    fmDeleteFileSpec(requestSpec);
    return report(kRcNoMemory);
  }
  request.objEnumGroupList = run.enumList;

  // A refused request still lets the parent be closed, but it is the run's result: the
  // files were not backed up.
  const int requestRc = c.request(run.controller, sess, &request);
  if (requestRc != 0) {
    // Runs before the specification is freed, since the request it is given still refers to it.
    HandleRequestErrors(requestRc, c.errorFileSpec(run.controller), &request);
    fmDeleteFileSpec(requestSpec);  // refused: the file specification is still ours
  }
  // Sent after a refused request too, and ahead of the wait, so the controller knows that no
  // further specification will follow.
  c.boolRequest(run.controller, bacSetSpecsComplete);
  c.wait(run.controller, 1);

  // The parent is closed only after the wait, with the same class and copy group it was created
  // with.
  rc = leaders.closeLeader(sess, run.parent, kParentType, parentId, attrib.mgmtClass,
                           attrib.copyGroup);
  // A failed close outranks the request's result: request 5 and close 7 return 7, while request 5
  // and close 0 return 5.
  if (rc != 0) return internalError("Error closing parent group leader", rc, __LINE__, false);
  return requestRc;
}
