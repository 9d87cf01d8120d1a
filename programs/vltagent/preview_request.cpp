// The agent's preview of a backup selection (see preview_request.h).
#include "programs/vltagent/preview_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/mount_table.h"
#include "common/sources/backup_preview.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/backup_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/return_code_map.h"

namespace {

constexpr const char* kPreviewFile = "vltprev.txt";
constexpr uint8_t kAttrNodeName = 5;
constexpr int kPoolType = 5;
// Code for a file that cannot be opened or accepted on a verb after the first; a failure on the
// first verb gives kRcRefusedName instead.
constexpr int kRcAppendFailed = 164;
constexpr int kRcNoBackupGroup = 184;
constexpr int kRcNoArchiveGroup = 186;

// Formats the message into text that nlsprintf allocates, writes it as a line of its own and frees
// it. The inserts count only when a is given: b alone is ignored, and a alone gets an empty second
// insert. A message that yields no text is skipped.
void putLine(FILE* file, int msgNum, const char* a = nullptr, const char* b = nullptr) {
  char* t = nullptr;
  if (a != nullptr)
    nlsprintf(t, msgNum, a, b != nullptr ? b : "");
  else
    nlsprintf(t, msgNum);
  if (t == nullptr) return;
  fputs(t, file);
  // The empty text is tested first, because strlen(t) - 1 would wrap around at length 0 and index
  // far outside the buffer.
  if (t[0] == '\0' || t[strlen(t) - 1] != '\n') fputc('\n', file);
  vltFree(t, __FILE__, __LINE__);
}

// Replies and hands rc back, so that a handler can answer and return in one statement. The verb
// carries only the low 16 bits of rc, the caller gets all of it.
int endTxn(Sess_o* agentSess, int rc) {
  dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
  agentSess->sessFlushVerb();
  return rc;
}

// The default class of the policy has the copy group of the kind.
bool hasCopyGroup(Sess_o* serverSess, bool archive) {
  policyObject_t* policy = serverSess->policyObject;
  // A session without a policy object counts as having no copy group, which makes diPreview refuse
  // the selection.
  S_mclass* mc = policy != nullptr ? policy->psqGetMC(policy, nullptr, 0) : nullptr;
  if (mc == nullptr) return false;
  return (archive ? mc->archiveCG : mc->backupCG) != nullptr;
}

// The request's spec on a new file specification; 102 when none.
int specOf(const dicu::PreviewRequest& r, backupSpec* spec) {
  // The specification made here is handed on through spec; prevCleanup, or the end of a successful
  // verb, deletes it.
  fileSpec_t* fs = fmNewFileSpec(r.fs.c_str(), r.hl.c_str(), r.ll.c_str());
  if (fs == nullptr) return agent::kRcNoMemory;
  if (!r.driveLetter.empty()) fmSetDriveLetter(fs, r.driveLetter[0]);
  *spec = baInitDefaultSpec(fs, r.backupType);
  // The request's fields must come after the assignment above, which replaces the whole structure
  // and would undo them.
  spec->isFullyWildcarded = r.fullyWildcarded;
  spec->isWildcarded = r.wildcarded;
  spec->isSubdirsIncluded = r.isSubdirsIncluded;
  spec->dirsOnly = r.dirsOnly;
  spec->filesOnly = r.filesOnly;
  spec->bSparseTree = r.solveSparseTree;
  spec->isEntireFilespace = r.isEntireFilespace;
  // A request type of 0 leaves the type that baInitDefaultSpec chose.
  if (r.objectType != 0) spec->objectType = r.objectType;
  spec->funcSpecByte = r.filter;
  return 0;
}

// Steps 1 and 2 of the preview of one selection.
int agentPreview(Sess_o* serverSess, backupSpec* spec, FILE* file) {
  fileSpec_t* fs = spec->fileSpecP;
  const bool noPath = fs->hl == nullptr || fs->hl[0] == '\0';
  const bool noFile = fs->ll == nullptr || fs->ll[0] == '\0';
  const bool whole = fs->nameSpace != 0 ||
                     (fs->fs != nullptr && std::strcmp(fs->fs, fs->dirDelimiterStr) == 0);
  if (whole && noPath && noFile) {
    const char all[3] = {fs->dirDelimiter, '*', '\0'};
    fmSetFileName(fs, all);
  }
  // Overrides the flag that specOf copied from the request, so a preview includes subdirectories
  // whatever the GUI sent.
  spec->isSubdirsIncluded = 1;
  return agent::backupCalls().preview(serverSess, spec, file);
}

}  // namespace

namespace agent {

std::string previewFileName(const std::string& requested, const char* logDir) {
  const bool haveDir = logDir != nullptr && logDir[0] != '\0';
  std::string name = requested.empty() ? kPreviewFile : requested;
  // Any slash keeps the name as it is, so "sub/list.txt" stays relative to the working directory,
  // while "list.txt" with the directory "/var/log" becomes "/var/log/list.txt".
  if (haveDir && name.find('/') == std::string::npos) {
    std::string dir = logDir;
    if (dir.back() != '/') dir += '/';
    name = dir + name;
  }
  return name;
}

int openPreviewFile(const std::string& name, bool first, FILE** file) {
  *file = nullptr;
  const int refused = first ? kRcRefusedName : kRcAppendFailed;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader. O_TRUNC is left out on
  // purpose: the file may be emptied only after the check below has shown what it is. The mode
  // 0600 applies only when the open creates the file; an existing one keeps its own.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (!first) flags |= O_APPEND;
  int fd = open(name.c_str(), flags, 0600);
  if (fd < 0) {
    nlprintf(9100, name.c_str());
    return refused;
  }
  struct stat st {};
  // The check works on the open descriptor, so the file examined is the file written, even if the
  // name is changed meanwhile. The order of the conditions matters: ftruncate runs only on a
  // regular file, and only for the first verb.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (first && ftruncate(fd, 0) != 0)) {
    close(fd);
    nlprintf(9100, name.c_str());
    return refused;
  }
  // Back to blocking writes on the regular file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *file = fdopen(fd, first ? "w" : "a");
  // A failed fdopen does not take over the descriptor, so it still has to be closed here.
  if (*file == nullptr) {
    close(fd);
    return refused;
  }
  // Only the first verb writes the date and heading lines; later verbs append their listing below
  // them.
  if (first) {
    nfDate now{};
    dateLocal(&now);
    char dateText[64] = {}, timeText[64] = {};
    dateFmt(&now, dateText, timeText);
    putLine(*file, 11095, dateText, timeText);
    putLine(*file, 11581);
  }
  return 0;
}

}  // namespace agent

// Clears the thread's record pointer before the record is freed, so that no later verb can pick up
// a dangling one. Without a record only that pointer, the pool and the file specification are
// dealt with.
void prevCleanup(backupSpec* spec, int pool, controllerInfo_t* info, FILE** file) {
  agent::setControllerInfoOfThread(nullptr);
  if (pool != -1 && pool != 0) vltpDestroy(pool, __FILE__, __LINE__);
  if (spec != nullptr && spec->fileSpecP != nullptr) {
    fmDeleteFileSpec(spec->fileSpecP);
    // Cleared so that a second cleanup of the same spec does not delete it twice.
    spec->fileSpecP = nullptr;
  }
  if (info == nullptr) return;
  if (info->clientTable != nullptr) delete_CorrCTable(info->clientTable);
  if (info->serverTable != nullptr) delete_CorrSTable(info->serverTable);
  if (info->controller != nullptr) agent::backupCalls().deleteController(info->controller);
  if (info->previewFile != nullptr) fclose(info->previewFile);
  // Tells the caller that its handle was the record's and is now closed. failSetUp relies on this
  // to avoid a second fclose; a handle the record had not yet taken over stays set and remains the
  // caller's to close.
  if (file != nullptr && *file == info->previewFile) *file = nullptr;
  info->previewFile = nullptr;
  delete info;
}

// Handles one file specification: unpacks it, opens the file, finds or makes the thread's record,
// checks the copy group and runs the preview. Failures up to the set-up return their code; from
// the copy group check on the result is 0 and the outcome travels in the reply alone.
int diPreview(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diPreview()\n");
  int rc = agent::checkLocked(serverSess, 0);
  if (rc != 0) return rc;
  dicu::PreviewRequest req;
  backupSpec spec;
  rc = dicu::dicuUnpackPreview(agentSess->sessGetBufferP(), &req);
  if (rc == 0) rc = specOf(req, &spec);
  if (rc != 0) {
    prevCleanup(&spec, -1, nullptr, nullptr);
    return endTxn(agentSess, rc);
  }

  clientOptions* o = agent::sessionOptions(serverSess);
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Agent received prevFileName = '%s'\n", req.prevFileName.c_str());
  const std::string name = agent::previewFileName(req.prevFileName, o != nullptr ? o->logDir : nullptr);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Agent using prevFileName = '%s'\n", name.c_str());

  controllerInfo_t* info = agent::controllerInfoOfThread();
  // A record of another kind counts as none, so the preview builds its own below.
  if (info != nullptr && info->kind != kControllerInfoPreview) info = nullptr;
  FILE* file = nullptr;
  rc = agent::openPreviewFile(name, req.isFirst != 0, &file);
  if (rc != 0) {
    prevCleanup(&spec, -1, nullptr, nullptr);
    if (req.isFirst == 0) {
      dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteAbort, 0);
      agentSess->sessFlushVerb();
      return rc;
    }
    return endTxn(agentSess, rc);
  }

  const agent::BackupCalls& c = agent::backupCalls();
  int pool = -1;
  // Common exit for a failed set-up. The file may or may not belong to the record yet: prevCleanup
  // closes it and clears the handle in the first case, the fclose here covers the second.
  auto failSetUp = [&](controllerInfo_t* record) {
    prevCleanup(&spec, pool, record, &file);
    if (file != nullptr) fclose(file);
    return endTxn(agentSess, agent::kRcNoMemory);
  };
  if (info == nullptr) {
    info = new (std::nothrow) controllerInfo_t();
    if (info == nullptr) return failSetUp(nullptr);
    info->kind = kControllerInfoPreview;
    info->controller = c.newController();
    if (info->controller == nullptr) return failSetUp(info);
    agent::setControllerInfoOfThread(info);
    // Bit 1 is set in every case and bit 4 is added for collocation by file specification, so init
    // receives 1 or 5.
    uint32_t flags = 1;
    if (o != nullptr && o->collocateByFilespec != 0) flags |= 4;
    // Selective gives 0, archive 3 and any other type 2. That last group still gets a controller,
    // but is turned away before agentPreview with kPreviewRcBadType.
    const int mode = spec.backType == backup::kBackSelective ? 0
                     : spec.backType == backup::kBackArchive ? 3
                                                             : 2;
    if (c.init(info->controller, agent::threadManager(), &info->completion, serverSess, serverSess,
               flags, o != nullptr ? o->resourceUtilization : 0,
               static_cast<cliFuncState_t>(mode), 0) != 0)
      return failSetUp(info);
    info->serverTable =
        new_CorrSTable(serverSess->sessGetString(kAttrNodeName), nullptr, 0, 0, nullptr, 0);
    info->clientTable = new_CorrCTable();
    if (info->serverTable == nullptr || info->clientTable == nullptr ||
        c.loadClientTable(info->clientTable, 1) != 0)
      return failSetUp(info);
  } else if (info->clientTable == nullptr || info->serverTable == nullptr) {
    return failSetUp(info);
  }
  // The record keeps the file between the verbs; this verb's handle closes.
  if (info->previewFile != nullptr) fclose(info->previewFile);
  // From here the record owns the file and file is a second name for the same handle, which is why
  // the later cleanups pass both.
  info->previewFile = file;
  // The pool serves this verb alone and is destroyed at its end, unlike the record, which outlives
  // it.
  pool = vltpCreate(kPoolType, __FILE__, __LINE__);
  if (pool == -1) return failSetUp(info);

  info->serverSess = serverSess;
  if (!req.fs.empty() && o != nullptr) o->backupRegistry = 0;
  const bool archive = spec.backType == backup::kBackArchive;
  if (!hasCopyGroup(serverSess, archive)) {
    prevCleanup(&spec, pool, info, &file);
    endTxn(agentSess, archive ? kRcNoArchiveGroup : kRcNoBackupGroup);
    return 0;
  }
  fsMountEntry_t* mounts = nullptr;
  // Mount entries are optional: if they cannot be read, the preview goes on without them.
  if (c.mountEntries(&mounts, pool) == 0) fmSetMountEntry(spec.fileSpecP, mounts);
  // The tables are only lent to spec; the record keeps them for the next verb and frees them in
  // prevCleanup.
  spec.corrCTableP = info->clientTable;
  spec.corrSTableP = info->serverTable;

  if (spec.backType != backup::kBackSelective && spec.backType != backup::kBackArchive) {
    rc = kPreviewRcBadType;
  } else {
    rc = agentPreview(serverSess, &spec, info->previewFile);
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "diPreview(): agentPreview returned rc=%d\n", rc);
  }
  // Pushes the listing out before the response is sent, so that it can be read from the file once
  // the GUI has its answer.
  if (info->previewFile != nullptr) fflush(info->previewFile);

  if (rc == 0 && req.finished == 1) {
    nlprintf(10010, name.c_str());
    // Needs the controller, so it has to run before prevCleanup deletes it.
    FinalMessage(rc, c.errorFileSpec(info->controller));
    prevCleanup(&spec, pool, info, &file);
    agentSess->sessFlushVerb();
  } else if (rc == 0) {
    // More verbs will follow, so only what belongs to this one is released. Record, tables,
    // controller and file stay for the next.
    fmDeleteFileSpec(spec.fileSpecP);
    spec.fileSpecP = nullptr;
    vltpDestroy(pool, __FILE__, __LINE__);
  } else {
    // An error ends the whole preview, not just this selection: a later verb would find no record
    // and have to set up a new one.
    prevCleanup(&spec, pool, info, &file);
    agent::logMappedMessage(rc, req.fs.c_str(), req.hl.c_str(), req.ll.c_str());
  }
  agent::connectionMarks().apiPath = 0;
  dicu::dicuSendResponse(agentSess, static_cast<uint16_t>(rc));
  return 0;
}
