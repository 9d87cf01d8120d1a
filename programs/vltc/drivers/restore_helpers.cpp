// The helpers the restore-family drivers share; see restore_helpers.h.
#include "programs/vltc/drivers/restore_helpers.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/options/client_options.h"
#include "common/platform/file_systems.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace drivers {
namespace {

// Turns a command's operands or file-list lines into restore requests, hands them to a controller
// and reports how the run ended. A driver signs on with SessionOpen, builds its engine and output
// with RestoreInit, then for each source goes through ProcessSource, perhaps ProcessDestination,
// and InitRestSpec before it queues the request. waitForQueuedRequests marks the end of input,
// waits and reports; DriverRun::finish releases what the run holds. The functions share the global
// options and the command control block, both read here without being changed.
constexpr uint8_t kAttrSignOnOwner = 8;
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;

constexpr int kRcNoAccess = 244;
constexpr int kRcFsNotFound = 133;
constexpr int kRcNotMounted = 124;
constexpr int kRcFsFailed = 919;
constexpr int kRcFsUnavailable = 162;
constexpr int kRcNoMemory = 102;

// This function code skips the whole-file-space, high-level wildcard, other-node and
// unknown-file-space refusals in ProcessSource. The wildcard refusal for file-list entries still
// applies to it.
constexpr func_t kFuncUnknownFsAllowed = 18;

// The engine over the real controller.
class ControllerEngine : public RestoreEngine {
 public:
  int init(Sess_o* firstSess, Sess_o* restSess, Thread_o* threadMgr, int threaded,
           std::atomic<int>* stopFlag, cliFuncState_t funcState, rpType_t restType,
           corrSTable_t* table) override {
    return controller.init(firstSess, restSess, threadMgr, threaded, stopFlag, funcState,
                           restType, table);
  }
  void setOutputObject(DccStatusOutput* output, int printFlag, int quiet,
                       int schedLogFlag) override {
    controller.setOutputObject(output, printFlag, quiet, schedLogFlag);
  }
  int addRequest(RestoreSpec_t* spec, int last) override {
    // With the instrumentation trace on, each request's time in the
    // controller, its wait for room in the queue included, in microseconds.
    struct WaitTrace {
      // The clock is read on every call, but the destructor writes a line only with the trace on.
      // It runs as addRequest returns, so the time also covers the deletion of a refused request.
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      ~WaitTrace() {
        if (TR_INSTRUMENT)
          trPrintf(__FILE__, __LINE__, "addRequest: waited %lld us\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));
      }
    } waitTrace;
    int rc = controller.addRequest(spec, last);
    // A request the queue refused stays the caller's to free.
    if (rc != 0 && spec != nullptr) delete_RestoreSpec(spec);
    return rc;
  }
  int boolRequest(rCtype_t code) override { return controller.boolRequest(code); }
  int waitTillComplete() override { return controller.waitTillComplete(); }
  int checkDestinationFS(fileSpec_t* spec, int followSymbolic) override {
    return controller.checkDestinationFS(spec, followSymbolic);
  }
  DccRestoreGlobalData* getRestGlobalDataObject() override {
    return controller.getRestGlobalDataObject();
  }
  int getRebootMsg() override { return controller.getRebootMsg(); }
  uint32_t getRestartMsg() override { return controller.getRestartMsg(); }
  char* getDcSubPath() override { return controller.getDcSubPath(); }
  Comm_p* getJournalP() override { return controller.getJournalP(); }
  uint32_t failedObjects() override {
    // Either the task object or its status block may be null; the count is then 0, so a caller
    // cannot tell no failures from no status.
    DccTaskStatus* task = controller.getTaskObject();
    DccStatusBlock* block = task != nullptr ? task->ccGetStatusBlock() : nullptr;
    return block != nullptr ? block->objectsFailed : 0;
  }
  void setVSSessP(Sess_o* sess) override { controller.setVSSessP(sess); }
  void addFailedObjects(uint32_t count) override {
    DccTaskStatus* task = controller.getTaskObject();
    DccStatusBlock* block = task != nullptr ? task->ccGetStatusBlock() : nullptr;
    if (block != nullptr) block->objectsFailed += count;
  }

 private:
  DccRestoreController controller;
};

// An empty from-node is the node itself.
bool sameNode(const char* fromNode, const char* own) {
  if (fromNode == nullptr || fromNode[0] == '\0') return true;
  // A null own name compares as empty, so a from-node that is named never matches it. Case is
  // ignored: NODE1 and node1 are the same node.
  return strcasecmp(fromNode, own != nullptr ? own : "") == 0;
}

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// Lets a possibly null string go into a message insert or a string copy.
const char* text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// Yields null instead of throwing when memory is short; RestoreInit relies on that for its -1
// answer.
RestoreEngine* newControllerEngine(void) { return new (std::nothrow) ControllerEngine(); }
RestoreEngine* (*newRestoreEngine)(void) = newControllerEngine;

// Looks for the plain and the encoded wildcard bytes alike, so it serves both a raw operand and a
// parsed name. A null or empty name has none.
bool hasWildcard(const char* name) {
  if (name == nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '*' || *p == '?' || *p == '\x18' || *p == '\x19') return true;
  return false;
}

void refuseLongLine(const FileListEntry& entry) { nlprintf(1081, entry.entry); }

}  // namespace drivers

using drivers::RestoreEngine;

// The first check must succeed before the attributes are touched, and the second runs with the new
// from-node and from-owner in place; its code is the answer. With no FROMOWNER and a sign-on owner
// of user1, for instance, attribute 39 becomes user1. A null session gives 109.
int SessionOpen(Sess_o* sess, const char* fromNode, const char* fromOwner) {
  if (sess == nullptr) return 109;
  int rc = cli::checkSession(sess, 0);
  if (rc != 0) return rc;
  // Set whatever they are: a FROMNODE or FROMOWNER of an earlier command of
  // the same process must not carry over into this one. Without FROMOWNER
  // the owner is the one the session signed on as: the user's own name for
  // an ordinary user, so that the server hands it its own objects only, and
  // empty (every owner) for root or a session that acts as the node.
  sess->sessSetString(drivers::kAttrFromNode, drivers::text(fromNode));
  sess->sessSetString(drivers::kAttrFromOwner,
                      drivers::empty(fromOwner)
                          ? drivers::text(sess->sessGetString(drivers::kAttrSignOnOwner))
                          : fromOwner);
  return cli::checkSession(sess, 1);
}

// Both outputs are cleared first and set only once both objects exist, so the caller sees either
// two nulls with -1 or two objects it must release. That holds for a failed init too: its code
// comes back with the objects still set.
int RestoreInit(Sess_o* sess, Sess_o* secondSess, int taskStatusFlag, std::atomic<int>* stopFlag,
                cliFuncState_t funcState, rpType_t restType, corrSTable_t* table,
                int displayFlag, int quietFlag, int schedLogFlag, RestoreEngine** controller,
                DccStatusOutput** output) {
  *controller = nullptr;
  *output = nullptr;
  // Without a global anchor the engine gets a null thread manager.
  Thread_o* threads = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  RestoreEngine* engine = drivers::newRestoreEngine();
  DccStatusOutput* status = new (std::nothrow) DclBStatusOutput();
  if (engine == nullptr || status == nullptr) {
    // One of the two may have been made; deleting the null one does nothing.
    delete engine;
    delete status;
    return -1;
  }
  *controller = engine;
  *output = status;
  int rc = engine->init(sess, secondSess, threads, taskStatusFlag, stopFlag, funcState, restType,
                        table);
  if (rc != 0) return rc;
  // The output is attached only after init succeeded, and before the caller can queue a request.
  engine->setOutputObject(status, displayFlag, quietFlag, schedLogFlag);
  return 0;
}

// Does nothing without the options or the settings object. The values are stored atomically in the
// object the controller hands out, so this belongs before the first request is queued.
void InitRestGlobalData(DccRestoreGlobalData* global) {
  if (global == nullptr || optionsP == nullptr) return;
  int replace = optionsP->replace;
  global->replaceMode.store(static_cast<uint8_t>(replace));
  // The mode is kept as given above, while the answer is derived from it: 2 becomes 1, 4 becomes
  // 2, and any other mode becomes 0, meaning no preset answer.
  global->replaceAnswer.store(replace == 2 ? 1 : replace == 4 ? 2 : 0);
  global->tapePrompt.store(optionsP->tapePrompt ? 1 : 2);
}

// Needs a request whose memPool is set and whose fileSpec already holds the source: the strings
// are allocated from that pool, and the selection flags at the end are worked out from that
// source.
void InitRestSpec(RestoreSpec_t* spec, const char* fsName) {
  const VltcGlobalCB_t& cb = vltcCB;
  spec->procSubDirs = optionsP != nullptr && optionsP->subdir == 1 ? 1 : 0;
  spec->restoreDirTree = cb.volInformation;
  spec->pick = cb.pick;
  spec->latest = cb.latest;
  spec->inactive = cb.inactive;
  spec->filesOnly = cb.filesOnly;
  spec->dirsOnly = cb.dirsOnly;
  spec->restoreIfNewer = cb.ifNewer;
  spec->restart = cb.restartRequested;
  spec->fromDateSet = cb.fromDateGiven;
  spec->toDateSet = cb.toDateGiven;
  spec->pitDateSet = cb.pitDateGiven;
  spec->fromDate = cb.fromDate;
  spec->toDate = cb.toDate;
  spec->pitDate = cb.pitDate;
  spec->preservePath = cb.preservePath;
  spec->fsName = mpStrDup(spec->memPool, drivers::text(fsName));
  // An empty backup set name leaves the request's own object set name alone.
  if (cb.backupSetName[0] != '\0' && spec->setObjectSetName != nullptr)
    spec->setObjectSetName(spec, cb.backupSetName);
  // Without a DESCRIPTION the pattern is "*", so the field always has a pattern to match with.
  spec->description = mpStrDup(spec->memPool, cb.descriptionGiven ? cb.description : "*");
  spec->corrTable = cb.corrTable;
  fileSpec_t* source = spec->fileSpec;
  if (source == nullptr) return;
  // With neither a high-level nor a low-level part the source is the file space itself, which
  // counts as a whole directory.
  if (drivers::empty(source->hl) && drivers::empty(source->ll)) spec->wholeDir = 1;
  const char* full = fmGetFullName(source);
  spec->hasWildcard = drivers::hasWildcard(full) ? 1 : 0;
  if (spec->hasWildcard && source->ll != nullptr && source->ll[0] == source->dirDelimiter &&
      std::strcmp(source->ll + 1, "*") == 0)
    spec->wholeDir = 1;
}

// Parses the operand, fills in a missing file space number, then applies the refusals in order, so
// the first that fits decides the message. Each refusal reports and frees the specification; on
// success the caller owns it and must free it with fmDeleteFileSpec.
fileSpec_t* ProcessSource(const char* operand, int numOperands, const char* fromNode,
                          const char* ownNode, char* fsName, corrSTable_t* table, Sess_o* sess,
                          int pool, int firstOperand, int fileList, func_t func) {
  int rc = 0;
  fileSpec_t* spec =
      parseRestOperand(operand, fromNode, fsName, table, sess, pool, firstOperand ? 1 : 0, &rc);
  // The parser's code matters only when it returned nothing: a denied node gets a message naming
  // it, and other causes share a general one.
  if (spec == nullptr) {
    if (rc == drivers::kRcNoAccess)
      nlprintf(1203, drivers::text(fromNode));
    else
      clErrPrintf(1092);
    return nullptr;
  }
  bool wholeFs = drivers::empty(spec->hl) && drivers::empty(spec->ll);
  // The parser looks the file space up only for a name below it.
  if (wholeFs && spec->fsID == 0 && spec->fs != nullptr) {
    // Fills the number from the table so that a known file space named on its own is not refused
    // below for fsID 0. If the table has no such item the number stays 0.
    corrSInfo_t* item = table->ctFindItem(table, 0, spec->fs);
    if (item != nullptr) fmSetfsID(spec, table->ctGetfsID(table, item));
  }
  // A whole file space is a source of the restore and the retrieve only: a
  // delete or an expiry names what it acts on below the file space.
  bool refuse = func != drivers::kFuncUnknownFsAllowed &&
                ((wholeFs && func != kFuncRestore && func != kFuncRetrieve) ||
                 drivers::hasWildcard(spec->hl));
  // File-list entries must name single objects, so a wildcard anywhere in the entry is refused,
  // for every function code.
  if (!refuse && fileList && drivers::hasWildcard(operand)) refuse = true;
  if (refuse) {
    nlprintf(1081, operand);
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  // Data of another node needs an explicit destination, except for the deletes and the retention
  // event, which write nothing locally. With operands, a count of 1 means only a source was given;
  // with a file list the sources are not operands, so a count of 0 means the same.
  if (func != kFuncArchDelete && func != kFuncRetentionEvent && func != kFuncBackDelete &&
      func != kFuncImageDelete && func != drivers::kFuncUnknownFsAllowed &&
      !drivers::sameNode(fromNode, ownNode) &&
      ((!fileList && numOperands == 1) || (fileList && numOperands == 0))) {
    nlprintf(1906, drivers::text(fromNode));
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  // A number still 0 here means the file space is not known, and the message depends on the
  // function.
  if (spec->fsID == 0 && func != drivers::kFuncUnknownFsAllowed) {
    int msg = func == kFuncRestore ? 1084
              : (func == kFuncRetrieve || func == kFuncArchDelete || func == kFuncRetentionEvent)
                  ? 1083
                  : 1081;
    nlprintf(msg, operand);
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  return spec;
}

// Checks the shape of the destination first, then its file system, then a symbolic link at its
// end. The source remains the caller's on every path; the result is a new specification the caller
// frees.
fileSpec_t* ProcessDestination(fileSpec_t* source, const char* operand, int pool, int fileList,
                               RestoreEngine*) {
  fileSpec_t* dest = parseDestOperand(source, operand, pool);
  if (dest == nullptr) {
    nlprintf(1082, operand);
    return nullptr;
  }
  // Every refusal after the parse goes through here, so the destination is reported and freed in
  // one place. The insert may point into dest, which is why the message comes before the delete.
  auto refuse = [&](int msg, const char* insert) -> fileSpec_t* {
    nlprintf(msg, insert);
    fmDeleteFileSpec(dest);
    return nullptr;
  };
  const char delimiterText[2] = {dest->dirDelimiter, '\0'};
  // A destination that is only a file space is refused unless it is a UNC name or the bare
  // delimiter: "/" passes this test, a lone "/home" file space does not.
  if (drivers::empty(dest->hl) && drivers::empty(dest->ll) && !dest->fsIsUncName &&
      std::strcmp(drivers::text(dest->fs), delimiterText) != 0)
    return refuse(1082, operand);
  // A low-level part that is just the delimiter is emptied, so the destination stands for a
  // directory and not a file name.
  if (dest->ll != nullptr && std::strcmp(dest->ll, delimiterText) == 0) {
    fmSetFileName(dest, "");
  } else if (!drivers::empty(dest->ll) &&
             (drivers::hasWildcard(fmGetFullName(source)) || fileList)) {
    return refuse(1082, operand);
  }
  fioStatFSInfo info{};
  // The known codes name the file space in their message; any other code falls back to the operand
  // as typed.
  int rc = fioStatFS(dest, &info);
  if (rc != 0) {
    switch (rc) {
      case drivers::kRcFsNotFound: return refuse(1071, drivers::text(dest->fs));
      case drivers::kRcNotMounted: return refuse(1134, drivers::text(dest->fs));
      case drivers::kRcFsFailed: return refuse(1751, drivers::text(dest->fs));
      case drivers::kRcFsUnavailable: return refuse(1251, drivers::text(dest->fs));
      default: return refuse(1082, operand);
    }
  }
  const char* full = fmGetFullName(dest);
  struct stat link {};
  // A destination that does not exist yet fails lstat and passes. Only the last component is
  // examined, since lstat follows links in the path before it.
  if (full != nullptr && lstat(full, &link) == 0 && S_ISLNK(link.st_mode)) {
    struct stat target {};
    // stat follows the link, so its failure means the target cannot be reached. Such a link is
    // refused even when links are followed; without options, links are followed.
    bool dangling = stat(full, &target) != 0;
    bool follow = optionsP == nullptr || optionsP->followSymbolic != 2;
    if (!follow || dangling) return refuse(1952, operand);
  }
  return dest;
}

// Reads until a line yields an entry: blank lines, lines starting with "*" and empty quoted names
// are passed over but still counted. The result points into out and is overwritten by the next
// call. A tooLong result must be checked before the entry is used as a source.
char* ReadNextFileEntry(FILE* file, int, int* lineNumber, drivers::FileListEntry* out) {
  char line[drivers::kFileListLineSize];
  out->tooLong = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (lineNumber != nullptr) ++*lineNumber;
    size_t length = std::strlen(line);
    bool ended = length > 0 && line[length - 1] == '\n';
    // fgets stores at most 1279 characters, so a full buffer without a newline is undecided. 1279
    // characters followed by a line end are accepted, and the end is consumed here so it is not
    // read as an extra blank line; one more character makes the line too long.
    if (!ended && length == sizeof line - 1) {
      // The buffer is full: the line fits only when its end follows now.
      int next = std::fgetc(file);
      // CR LF, or CR at the end of the file, also ends the line. After any other character the CR
      // was data, so that character is put back and next is set to a non-end value to force the
      // overlong branch.
      if (next == '\r') {
        int after = std::fgetc(file);
        if (after != '\n' && after != EOF) {
          std::ungetc(after, file);
          next = 'x';
        } else {
          next = '\n';
        }
      }
      if (next != '\n' && next != EOF) {
        // Longer than the buffer: refused whole, never split into sources.
        int c = next;
        while (c != '\n' && c != EOF) c = std::fgetc(file);
        const char* start = line;
        while (*start == ' ' || *start == '\t') ++start;
        size_t shown = std::strlen(start);
        if (shown > static_cast<size_t>(drivers::kFileListShownPrefix))
          shown = drivers::kFileListShownPrefix;
        std::memcpy(out->entry, start, shown);
        out->entry[shown] = '\0';
        out->tooLong = 1;
        return out->entry;
      }
    }
    // Removes the newline and any CR before it, so lists with CR LF ends give the same names.
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
      line[--length] = '\0';
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '*') continue;
    std::string token;
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      // Text after the closing quote is ignored; without a closing quote the name runs to the end
      // of the line.
      const char* close = std::strchr(p, quote);
      token.assign(p, close != nullptr ? static_cast<size_t>(close - p) : std::strlen(p));
    } else {
      // An unquoted name ends at the first blank or tab, so a name holding either must be quoted.
      const char* end = p;
      while (*end != '\0' && *end != ' ' && *end != '\t') ++end;
      token.assign(p, static_cast<size_t>(end - p));
    }
    if (token.empty()) continue;
    std::snprintf(out->entry, sizeof out->entry, "%s", token.c_str());
    return out->entry;
  }
  return nullptr;
}

// Chooses the name the message shows: the object set for 43, 4212 and 4213, the destination file
// space for 111, otherwise the source file space. Code 111 is reported only when a destination
// file space is at hand.
int HandleRequestErrors(int rc, fileSpec_t* source, RestoreSpec_t* spec) {
  // A step not built yet (the pick list) said so with its own name (1184).
  if (rc == 0 || rc == kRcUnsupported) return 0;
  Sess_o* sess = vltcCB.sess;
  if (rc == 43 || rc == 4212 || rc == 4213) {
    ProcessError2(rc, sess, spec != nullptr ? drivers::text(spec->objectSetName) : "", nullptr,
                  nullptr, 0, __FILE__, __LINE__);
  } else if (rc == 111) {
    if (spec != nullptr && spec->destFileSpec != nullptr && spec->destFileSpec->fs != nullptr)
      ProcessError2(rc, sess, spec->destFileSpec->fs, nullptr, nullptr, 0, __FILE__, __LINE__);
  } else {
    ProcessError2(rc, sess, source != nullptr ? drivers::text(source->fs) : "", nullptr, nullptr,
                  0, __FILE__, __LINE__);
  }
  return 0;
}

// Asks first whether the controller is already done, so a run that has completed is not waited for
// again. The controller goes before the output, because it was given the output to write to.
void WqcRestCleanup(RestoreEngine* controller, DccStatusOutput* output, int wait) {
  if (controller != nullptr && wait && controller->boolRequest(kRcGetDone) == 0) {
    controller->boolRequest(kRcSetInputComplete);
    controller->waitTillComplete();
  }
  delete controller;
  delete output;
}

namespace drivers {

bool verbose(void) { return optionsP != nullptr && optionsP->verbose != 0; }

bool DriverRun::openFileList(const char* name) {
  fileList = std::fopen(name, "r");
  return fileList != nullptr;
}

// Clearing the pointer makes a second call harmless. From then on firstSource would fall back to
// the operands, so sources must not be asked for after the close.
void DriverRun::closeFileList() {
  if (fileList != nullptr) std::fclose(fileList);
  fileList = nullptr;
}

// A file-list result points into entry, and the next read overwrites it. With operands only the
// first is a source.
const char* DriverRun::firstSource() {
  if (fileList != nullptr) return ReadNextFileEntry(fileList, 0, &lineNumber, &entry);
  const VltcGlobalCB_t& cb = vltcCB;
  return cb.numOperands > 0 && cb.operandList != nullptr ? cb.operandList[0] : nullptr;
}

const char* DriverRun::nextSource() {
  return fileList != nullptr ? ReadNextFileEntry(fileList, 0, &lineNumber, &entry) : nullptr;
}

void DriverRun::destroyPool() {
  if (pool != -1) vltpDestroy(pool, __FILE__, __LINE__);
  pool = -1;
}

// The controller is finished before the pool is destroyed, since queued requests were allocated
// from that pool. Resetting each member lets the destructor call this again after an explicit
// call.
void DriverRun::finish() {
  closeFileList();
  if (controller != nullptr || output != nullptr) WqcRestCleanup(controller, output);
  controller = nullptr;
  output = nullptr;
  destroyPool();
}

// Must run before the request is queued, as addRequest may already have deleted it on return. The
// names are copied, cut to fit the arrays, and none of the request's pointers are kept.
void LastRequest::keep(const RestoreSpec_t* spec) {
  any = true;
  std::snprintf(fsName, sizeof fsName, "%s",
                spec->fileSpec != nullptr ? text(spec->fileSpec->fs) : text(spec->fsName));
  hasDest = spec->destFileSpec != nullptr && spec->destFileSpec->fs != nullptr;
  std::snprintf(destFsName, sizeof destFsName, "%s",
                hasDest ? spec->destFileSpec->fs : "");
  std::snprintf(objectSetName, sizeof objectSetName, "%s", text(spec->objectSetName));
}

void reportResult(int rc, const LastRequest& last, bool withSource) {
  if (rc == 0) return;
  // Without a kept request the code is reported with no names.
  if (!withSource || !last.any) {
    HandleRequestErrors(rc, static_cast<fileSpec_t*>(nullptr), static_cast<RestoreSpec_t*>(nullptr));
    return;
  }
  // Stand-ins of our own for the queued request and its specifications.
  RestoreSpec_t spec{};
  // The name still belongs to last; this request lives on the stack and is never passed to
  // delete_RestoreSpec, so nothing frees it.
  spec.objectSetName = const_cast<char*>(last.objectSetName);
  fileSpec_t* source = fmNewFileSpec(last.fsName, "", "");
  fileSpec_t* dest = last.hasDest ? fmNewFileSpec(last.destFsName, "", "") : nullptr;
  spec.fileSpec = source;
  spec.destFileSpec = dest;
  HandleRequestErrors(rc, source, &spec);
  if (source != nullptr) fmDeleteFileSpec(source);
  if (dest != nullptr) fmDeleteFileSpec(dest);
}

// Skipped entries are added to the count before the end of input, so the controller's totals
// include them. The null request with last set and the input-complete call then end the queue;
// without them the wait would have no end of input to reach.
bool waitForQueuedRequests(DriverRun& run, RestoreEngine* controller, const LastRequest& last,
                           int skipped, bool failed) {
  // The controller's reboot notice after a restore of files in use.
  constexpr int kRebootMsg = 956;
  if (skipped > 0) controller->addFailedObjects(skipped);
  if (controller->failedObjects() > 0) failed = true;
  controller->addRequest(nullptr, 1);
  controller->boolRequest(kRcSetInputComplete);
  if (int rc = controller->waitTillComplete(); rc != 0) {
    reportResult(rc, last, true);
    failed = true;
  }
  run.closeFileList();
  if (verbose() && controller->getRebootMsg() == kRebootMsg) nlprintf(1430);
  // The count is read again because requests still in work at the first look may have failed
  // during the wait.
  return failed || controller->failedObjects() > 0;
}

}  // namespace drivers
