/*
 * Turns a GUI's restore verbs into requests for a threaded restore controller and answers the
 * transaction with a commit or abort vote. diRestore keeps a PrivDiRestData_t in the user-data
 * word between verbs: Initialize builds it on the first one, and releasing the word tears it down
 * through diCleanUpRestObjects. A verb's data flows from the unpacked request through kindOf, the
 * name and destination checks and any type-specific preparation into addRequest. A request hangs
 * on data->current until the runner or the held system-state list takes it. Teardown stops the
 * controller's threads before freeing what they use.
 */
#include "programs/vltagent/restore_handler.h"

#include <cstring>
#include <new>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/thread_data.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/file_systems.h"
#include "common/platform/plugin_table.h"
#include "common/sources/image_records.h"
#include "common/sources/mail_front.h"
#include "common/core/linked_list.h"
#include "common/restore/restore_spec.h"
#include "common/sources/nas_object.h"
#include "common/verbs/attrib_net.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/dicu/restore_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"
#include "programs/vltagent/restore_prepare.h"
#include "programs/vltagent/status_output.h"

namespace agent {
namespace {

// Adapts DccRestoreController to the RestoreRunner interface, mostly by plain forwarding. What it
// adds is the abort sequence in stop() and a client file-system table that it makes on demand and
// owns.
class ControllerRunner : public RestoreRunner {
 public:
  int init(Sess_o* firstSess, Sess_o* restSess, Thread_o* threadMgr, int threaded,
           std::atomic<int>* doneFlag, cliFuncState_t funcState, rpType_t restType,
           corrSTable_t* table) override {
    return controller_.init(firstSess, restSess, threadMgr, threaded, doneFlag, funcState,
                            restType, table);
  }
  void setOutputObject(DccStatusOutput* output) override {
    controller_.setOutputObject(output, 0, 0, 0);
  }
  int addRequest(RestoreSpec_t* spec, int last) override {
    return controller_.addRequest(spec, last);
  }
  int boolRequest(rCtype_t code) override { return controller_.boolRequest(code); }
  int waitTillComplete() override { return controller_.waitTillComplete(); }
  int updateType(uint8_t funcType) override { return controller_.updateType(funcType); }
  int checkDestinationFS(fileSpec_t* spec, int flag) override {
    return controller_.checkDestinationFS(spec, flag);
  }
  DccRestoreGlobalData* getRestGlobalDataObject() override {
    return controller_.getRestGlobalDataObject();
  }
  int getRebootMsg() override { return controller_.getRebootMsg(); }
  void setVSSessP(Sess_o* sess) override { controller_.setVSSessP(sess); }
  // A restore that has not ended is aborted, told that no more requests
  // come and waited for; the destructor then joins what is left.
  void stop() override {
    if (controller_.boolRequest(kRcGetDone) != 0) return;
    controller_.abortProcessing();
    controller_.boolRequest(kRcSetInputComplete);
    controller_.waitTillComplete();
  }
  corrCTable_t* clientCorrTable() override {
    // A table that cannot be filled is deleted and the pointer reset, so the caller gets null and
    // the next call tries again from the start.
    if (clientTable_ == nullptr) {
      clientTable_ = new_CorrCTable();
      if (clientTable_ != nullptr &&
          clientTable_->ctGetTable(clientTable_, 0, nullptr, nullptr, nullptr, 0) != 0) {
        delete_CorrCTable(clientTable_);
        clientTable_ = nullptr;
      }
    }
    return clientTable_;
  }
  // No snapshot provider is named on this platform.
  uint32_t snapshotProvider() override { return 0; }
  ~ControllerRunner() override {
    if (clientTable_ != nullptr) delete_CorrCTable(clientTable_);
  }

 private:
  DccRestoreController controller_;
  corrCTable_t* clientTable_ = nullptr;
};

RestoreRunner* newControllerRunner() { return new (std::nothrow) ControllerRunner(); }

}  // namespace

// Initialize and ReInitialize both make their runner through this pointer, so replacing it swaps
// the controller for the whole handler.
RestoreRunner* (*newRestoreRunner)(void) = newControllerRunner;

}  // namespace agent

namespace {

constexpr int kThreadKeyRestData = 5;
constexpr uint8_t kAttrNodeName = 5;
constexpr cliFuncState_t kFuncStateAgent = static_cast<cliFuncState_t>(5);
constexpr int kPoolKind = 4;
// The mail-database front's answer when no mail plug-in is installed, and
// the message that says so.
constexpr int kMsgMailPluginMissing = 1619;
constexpr uint32_t kObjTypeSnapshot = 4;

// Restore types of diRestore.
enum : uint8_t {
  kTypeFiles = 1, kTypeImageFiles = 2, kTypeArchive = 3, kTypeSysObj = 4, kTypeSysObjDest = 5,
  kTypeArchDelete = 6, kTypeImage = 7, kTypeSingle = 8, kTypeBackupSetImage = 9,
  kTypeNasImage = 20, kTypeNasFiles = 22, kTypeUnchanged = 24, kTypeMailDb = 26,
  kTypeMailDbRecover = 27, kTypeBackDelete = 28, kTypeImageDelete = 30, kTypeRetention = 31,
  kTypeSystemState = 32, kTypeSnapshot = 33, kTypeReanimate = 34, kTypeDirObject = 35,
  kTypeVm = 36, kTypeSingleByName = 37, kTypeBackDeleteFlagged = 38,
};

// One working session is enough: when the server session fails its check, the session from
// diGetVSSession decides instead, and without one the first failure stands. Both checks run under
// the server session's lock, which is released on the single way out.
bool sessionsUsable(Sess_o* serverSess, int withPolicy) {
  serverSess->sessLock(GETLOCK);
  int rc = CheckSession(serverSess, withPolicy);
  if (rc != 0) {
    Sess_o* vs = diGetVSSession(serverSess);
    rc = vs != nullptr ? CheckSession(vs, 0) : rc;
  }
  serverSess->sessLock(FREELOCK);
  return rc == 0;
}

// The release callback stored in the user-data word. It gives the untyped word its type back, so
// it must only be paired with kDiUserDataRestore.
void releaseRestData(void* word) { diCleanUpRestObjects(static_cast<PrivDiRestData_t*>(word)); }

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The request kind (restore function) of each type; -1 for a type that is
// refused, -2 for one that keeps the kind the request has.
int kindOf(uint8_t type) {
  // Type 17, for example, matches no case and gives -1, which diRestore answers with
  // kRcProtocolViolation. Type 35 does get a kind here, but diRestore refuses it afterwards with
  // kRcNotSupported.
  switch (type) {
    case 1: case 2: case 36: return kFuncRestore;
    case 3: return kFuncRetrieve;
    case 4: case 5: case 8: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
    case 18: case 19: case 21: case 37:
      return kFuncSystemObject;
    case 6: return kFuncArchDelete;
    case 7: return kFuncImageRestore;
    case 9: return kFuncBackupSet;
    case 20: return kFuncNas;
    case 22: return kFuncNas2;
    case 24: case 32: case 33: return -2;
    case 26: case 27: return kFuncMailDb;
    case 28: case 38: return kFuncBackDelete;
    case 30: return kFuncImageDelete;
    case 31: return kFuncRetentionEvent;
    case 34: return kFuncDsTombstone;
    case 35: return kFuncDsObject;
    default: return -1;
  }
}

}  // namespace

// The second and later verbs of a transaction return at the first line, without another session
// check. *data is written only after every part has been made, so a failed start leaves the
// caller's pointer null.
PrivDiRestData_t* Initialize(Sess_o* serverSess, Sess_o* agentSess, PrivDiRestData_t** data) {
  if (*data != nullptr) return *data;
  if (!sessionsUsable(serverSess, 1)) return nullptr;
  auto* d = new (std::nothrow) PrivDiRestData_t();
  if (d == nullptr) return nullptr;
  d->serverSess = serverSess;
  d->agentSess = agentSess;
  d->memPool = vltpCreate(kPoolKind, __FILE__, __LINE__);
  d->timer = dsCreateTimer();
  d->corrTable = new_CorrSTable(serverSess->sessGetString(kAttrNodeName), nullptr, 0, 0, nullptr,
                                0);
  d->statusOutput = new (std::nothrow) DdiBStatusOutput(serverSess, agentSess);
  d->controller = agent::newRestoreRunner();
  Thread_o* threads = agent::threadManager();
  // The order of the tests matters: init runs only when the table, status output and controller it
  // relies on exist. diCleanUpRestObjects accepts the half-built data because it tests each part
  // before freeing it.
  if (d->memPool == -1 || d->timer == nullptr || d->corrTable == nullptr ||
      d->statusOutput == nullptr || d->controller == nullptr ||
      d->controller->init(serverSess, serverSess, threads, 1, &d->doneFlag, kFuncStateAgent, 0,
                          d->corrTable) != 0) {
    diCleanUpRestObjects(d);
    return nullptr;
  }
  d->controller->setOutputObject(d->statusOutput);
  // Publishes the data in the thread's own slot. diCleanUpRestObjects empties the slot again, so
  // it does not keep pointing at freed memory when cleanup runs on this thread.
  pkTSD_setspecific(kThreadKeyRestData, d);
  *data = d;
  return d;
}

PrivDiRestData_t* ReInitialize(Sess_o* serverSess, Sess_o* agentSess, PrivDiRestData_t** data) {
  if (data == nullptr || *data == nullptr) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "restDataPP needs to be initialized first\n");
    return nullptr;
  }
  PrivDiRestData_t* d = *data;
  // This check comes before anything is torn down. Failing here leaves the old controller and
  // status output in place, whereas a failure further down leaves both pointers null.
  if (!sessionsUsable(serverSess, 1)) return nullptr;
  if (d->controller != nullptr) {
    d->controller->stop();
    delete d->controller;
    d->controller = nullptr;
  }
  // The old controller was handed this object, so it goes only after that controller has been
  // stopped and deleted.
  delete d->statusOutput;
  d->statusOutput = new (std::nothrow) DdiBStatusOutput(serverSess, agentSess);
  d->controller = agent::newRestoreRunner();
  Thread_o* threads = agent::threadManager();
  // The new controller gets the address of the same flag, so a value left by the old one must not
  // carry over.
  d->doneFlag = 0;
  if (d->statusOutput == nullptr || d->controller == nullptr ||
      d->controller->init(serverSess, serverSess, threads, 1, &d->doneFlag, kFuncStateAgent, 0,
                          d->corrTable) != 0) {
    // Both pointers are reset after the delete because the data itself lives on, and
    // diCleanUpRestObjects will look at them again later.
    delete d->controller;
    d->controller = nullptr;
    delete d->statusOutput;
    d->statusOutput = nullptr;
    return nullptr;
  }
  d->controller->setOutputObject(d->statusOutput);
  return d;
}

void diCleanUpRestObjects(PrivDiRestData_t* data) {
  if (data == nullptr) return;
  // The slot is cleared only when it names this very data; another transaction's entry stays
  // untouched.
  if (pkTSD_getspecific(kThreadKeyRestData) == data) pkTSD_setspecific(kThreadKeyRestData, nullptr);
  // The threads go first: they use everything below.
  if (data->controller != nullptr) {
    data->controller->stop();
    delete data->controller;
  }
  delete data->statusOutput;
  // Requests in this list were never accepted by the runner, so they are still owned here. They
  // were allocated from memPool and must go before it is destroyed below.
  for (RestoreSpec_t* held : data->sysState) delete_RestoreSpec(held);
  data->sysState.clear();
  if (data->vdm != nullptr) {
    vdmClose(data->vdm);
    delete_VdmObject(data->vdm);
  }
  if (data->vdmList != nullptr) delete_LinkedList(data->vdmList);
  if (data->corrTable != nullptr) delete_CorrSTable(data->corrTable);
  if (data->timer != nullptr) dsDestroyTimer(data->timer);
  if (data->nasChain != nullptr) {
    // The NAS object outlives this data. Its chain pointer is cleared only if it is the object the
    // chain was handed to and it still holds this chain, so a chain set by someone else is kept.
    nasObject_t* nas = agent::connectionMarks().nas;
    if (nas != nullptr && nas == data->nasObject && nas->restoreChain == data->nasChain)
      nas->restoreChain = nullptr;
    FreeNasRestoreChain(data->nasChain);
  }
  // The pool goes last because the held requests and the database list entries freed above live in
  // it. -1 means that no pool was created.
  if (data->memPool != -1) vltpDestroy(data->memPool, __FILE__, __LINE__);
  delete data;
}

// Each pass parses the verb already in the session buffer before receiving another, so the first
// pass rereads the one just handled. With flags 0, 0, 1 it reads 0 and receives, reads 0 and
// receives, then reads 1 and returns. An unreadable verb or a failed receive ends the drain early
// and leaves *finished as last read.
void FlushRestoreRequests(Sess_o* agentSess, int* finished) {
  while (*finished != 1) {
    dicu::diRestoreRequest scratch;
    if (dicu::dicuUnpackRestoreRequest(agentSess->sessGetBufferP(), &scratch) != 0) return;
    *finished = scratch.finished;
    if (*finished == 1) return;
    uint8_t* verb = nullptr;
    if (agentSess->sessRecvVerb(&verb) != 0) return;
  }
}

// A file space alone is accepted only when it is exactly the root delimiter; otherwise a name
// space, a high-level or a low-level name is needed as well. A low-level name that is just the
// delimiter is emptied in the caller's own dest before the file system is queried, and a failing
// query also refuses the destination.
int isValidRestDest(fileSpec_t* dest) {
  if (dest == nullptr) return agent::kRcBadDestination;
  bool usable = dest->nameSpace != 0 || (dest->fs != nullptr && dest->fs[0] == dest->dirDelimiter &&
                                         dest->fs[1] == '\0') ||
                !empty(dest->hl) || !empty(dest->ll);
  if (!usable) return agent::kRcBadDestination;
  if (dest->ll != nullptr && dest->ll[0] == dest->dirDelimiter && dest->ll[1] == '\0')
    fmSetFileName(dest, "");
  fioStatFSInfo info{};
  return fioStatFS(dest, &info) == 0 ? 0 : agent::kRcBadDestination;
}

namespace {

// The source and destination of an ordinary request.
int CheckSetRestSpec(RestoreSpec_t* spec, Sess_o* sess, PrivDiRestData_t* data,
                     const dicu::diRestoreRequest& req, uint8_t type) {
  if (req.fsID == 0 && type != kTypeSnapshot) return agent::kRcFsMismatch;
  // The first ordinary request of a transaction asks the parser to load the correlation table.
  // Once that has worked, corrLoadKind is 2 and later requests reuse the loaded table.
  bool reload = data->corrLoadKind != 2;
  // A file space that is the root itself does not repeat its delimiter.
  std::string full = (req.fsName == "/" ? std::string() : req.fsName) + req.hl + req.ll;
  char fsName[1025] = {};
  int rc = 0;
  fileSpec_t* source =
      parseRestOperand(full.c_str(), sess->sessGetString(kAttrNodeName), fsName, data->corrTable,
                       sess, spec->memPool, reload ? 1 : 0, &rc);
  if (source == nullptr) return agent::kRcNoMemory;
  if (reload) data->corrLoadKind = 2;
  // The parser may settle on another file space than the one the GUI named by number. The name is
  // then parsed again with its file space in braces: "/fs", "/d" and "/a" become "{/fs}/d/a". If
  // the number still differs, both results are freed and the request is refused. The comparison
  // with kFuncArchDelete relies on the numeric order of the kinds.
  if (spec->func <= kFuncArchDelete || spec->func == kFuncBackDelete) {
    if (source->fsID != req.fsID && type != kTypeBackDeleteFlagged) {
      std::string braced = "{";
      braced += req.fsName;
      braced += "}";
      braced += req.hl;
      braced += req.ll;
      fileSpec_t* again = parseRestOperand(braced.c_str(), sess->sessGetString(kAttrNodeName),
                                           fsName, data->corrTable, sess, spec->memPool, 0, &rc);
      if (again == nullptr || again->fsID != req.fsID) {
        if (again != nullptr) fmDeleteFileSpec(again);
        fmDeleteFileSpec(source);
        return agent::kRcFsMismatch;
      }
      fmDeleteFileSpec(source);
      source = again;
    }
  }
  // The request's number is stored in any case, because the kinds that skip the check above, and
  // type 38, may arrive here with a different one.
  fmSetfsID(source, req.fsID);
  spec->fileSpec = source;
  spec->corrTable = data->corrTable;
  // A snapshot restore describes itself later.
  if (empty(spec->description) && type != kTypeSnapshot)
    spec->description = mpStrDup(spec->memPool, "*");
  // Attributes that cannot be converted are not an error: objAttrib is simply not set and the
  // restore goes on without them. A wildcarded request names no single object, so its attributes
  // are not looked at.
  if (!req.wildcarded && !req.objInfo.empty()) {
    auto* attrib = static_cast<Attrib*>(mpAlloc(spec->memPool, sizeof(Attrib)));
    if (attrib == nullptr) return agent::kRcNoMemory;
    std::memset(attrib, 0, sizeof(Attrib));
    if (NetToAttrib(attrib, reinterpret_cast<const uint8_t*>(req.objInfo.data()),
                    static_cast<uint32_t>(req.objInfo.size())) == 0)
      spec->objAttrib = attrib;
  }
  if (spec->func == kFuncImageRestore) {
    // An image restore carries its object as a query answer, rebuilt here from the request. 64-bit
    // values are split into halves: version 0x100000009 gives objIdHi 1 and objIdLo 9.
    auto* block = static_cast<piImgGetQueryRespOut*>(
        mpAlloc(spec->memPool, sizeof(piImgGetQueryRespOut)));
    if (block == nullptr) return agent::kRcNoMemory;
    std::memset(block, 0, sizeof *block);
    // The copy stops one byte short of the array, and the zeroed block then supplies the
    // terminator. objInfo below is counted binary data, so it may fill its array completely.
    size_t n = req.fsName.size() < sizeof block->fsName - 1 ? req.fsName.size()
                                                             : sizeof block->fsName - 1;
    std::memcpy(block->fsName, req.fsName.data(), n);
    block->objIdHi = static_cast<uint32_t>(req.versId >> 32);
    block->objIdLo = static_cast<uint32_t>(req.versId);
    n = req.objInfo.size() < sizeof block->objInfo ? req.objInfo.size() : sizeof block->objInfo;
    std::memcpy(block->objInfo, req.objInfo.data(), n);
    block->objInfoLen = static_cast<uint16_t>(n);
    block->imageSizeHi = static_cast<uint32_t>(req.imageSize >> 32);
    block->imageSizeLo = static_cast<uint32_t>(req.imageSize);
    block->objState = req.objState;
    dsDate_t inserted{};
    dateNfdateToDsdate(&req.imageInsertDate, &inserted);
    block->insYear = inserted.year;
    block->insMonth = inserted.month;
    block->insDay = inserted.day;
    block->insHour = inserted.hour;
    block->insMinute = inserted.minute;
    block->insSecond = inserted.second;
    spec->imgInfo = block;
  }
  // Without a destination destFileSpec is not set here, and checkDestination examines the source's
  // file system instead.
  if (req.destination.empty()) return 0;
  if (spec->func == kFuncImageRestore) {
    fileSpec_t* dest = psCreateImgRestDestFileSpec(req.destination.c_str(), source, 1);
    if (dest == nullptr || empty(dest->fs)) {
      if (dest != nullptr) fmDeleteFileSpec(dest);
      return agent::kRcBadDestination;
    }
    spec->destFileSpec = dest;
    return 0;
  }
  // The parser is given a path ending in a slash, so "/restore" is passed as "/restore/". back()
  // is valid because an empty destination has already returned above.
  std::string destination = req.destination;
  if (destination.back() != '/') destination += '/';
  fileSpec_t* dest = parseDestOperand(source, destination.c_str(), spec->memPool);
  if (dest == nullptr || empty(dest->fs)) {
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return agent::kRcBadDestination;
  }
  spec->destFileSpec = dest;
  return isValidRestDest(dest);
}

// A destination that is an existing symbolic link is refused when links
// are not followed or the link leads nowhere.
int checkDestination(PrivDiRestData_t* data, RestoreSpec_t* spec, Sess_o* sess) {
  // Without a destination the objects go back where they came from, so the source's file system is
  // checked. A backup set or a request without source names has nothing to check and passes.
  fileSpec_t* dest = spec->destFileSpec;
  if (dest == nullptr) {
    if (spec->fileSpec == nullptr || spec->func == kFuncBackupSet) return 0;
    return data->controller->checkDestinationFS(spec->fileSpec, 0);
  }
  int rc = data->controller->checkDestinationFS(dest, 0);
  if (rc != 0) return rc;
  const clientOptions* options = sessOptionsInForce(sess);
  Attrib attrib{};
  // Bits 3 to 5 of the type hold the object kind, and 2 is a symbolic link: 0x10 >> 3 gives 2. If
  // the attributes cannot be read, for instance because nothing exists there yet, the destination
  // is accepted.
  if (fioGetAttrib(dest, &attrib, 0) == 0 && ((attrib.type >> 3) & 7) == 2) {
    if ((options != nullptr && options->followSymbolic == 2) || fioIsSymlinkToNowhere(dest))
      return agent::kRcBadDestination;
  }
  return 0;
}

}  // namespace

// Applies the same either-session rule as sessionsUsable, but keeps the failing code so that it
// can be returned to the caller. No conversation data is made here; that waits for the first
// diRestore.
int diBeginRestore(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diBeginRestore\n");
  serverSess->sessLock(GETLOCK);
  int rc = CheckSession(serverSess, 1);
  if (rc != 0) {
    Sess_o* vs = diGetVSSession(serverSess);
    if (vs != nullptr && CheckSession(vs, 0) == 0) rc = 0;
  }
  serverSess->sessLock(FREELOCK);
  if (rc != 0) return rc;
  return dicu::dicuSendBeginRestoreResp(serverSess, agentSess, nullptr);
}

// Returns kRcMoreToCome while the transaction stays open, with the data left in userData. Once the
// transaction is over it returns 0 even for a failed restore, since the outcome travels in the end
// verb. The exception is the session check just before the wait, which returns its own code and
// sends no end verb.
int diRestore(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diRestore\n");
  // The word is used only when its kind says it holds restore data. Anything else found there is
  // released first, so that it is not overwritten and lost.
  PrivDiRestData_t* data =
      userData->kind == kDiUserDataRestore ? static_cast<PrivDiRestData_t*>(userData->word) : nullptr;
  bool fresh = data == nullptr;
  if (fresh && userData->word != nullptr) diReleaseUserData(userData);
  int finished = 0;
  // The verb's own finished flag, for the drain of a failure found before
  // the request was read.
  {
    dicu::diRestoreRequest peek;
    if (dicu::dicuUnpackRestoreRequest(agentSess->sessGetBufferP(), &peek) == 0)
      finished = peek.finished;
  }
  // A failed start is reported as kRcNoMemory whatever the cause, including sessions that cannot
  // be used. userData has not been touched yet, so there is nothing to release.
  if (Initialize(serverSess, agentSess, &data) == nullptr) {
    FlushRestoreRequests(agentSess, &finished);
    agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(agent::kRcNoMemory));
    return 0;
  }
  // From here userData owns the data, so a conversation that breaks off between two verbs still
  // reaches diCleanUpRestObjects through the release callback.
  if (fresh) {
    userData->word = data;
    userData->kind = kDiUserDataRestore;
    userData->release = releaseRestData;
  }

  Sess_o* sess = nullptr;
  bool drain = true;
  int rc = 0;
  dicu::diRestoreRequest req;
  RestoreSpec_t* spec = new_RestoreSpec(data->memPool);
  if (spec == nullptr) rc = agent::kRcNoMemory;
  if (rc == 0) {
    spec->initDefaultSpec(spec, serverSess, nullptr, nullptr, 0, 1);
    // current owns the request while it is being prepared. It is set to null when something else
    // takes the request, and whatever is still there at the end is freed by this function.
    data->current = spec;
    rc = dicu::dicuGetRestoreRequest(data->controller->getRestGlobalDataObject(), spec, agentSess,
                                     &req);
    if (rc != 0) {
      // An unreadable verb is answered at once.
      drain = false;
      finished = 1;
    } else {
      finished = req.finished;
    }
  }
  uint8_t type = req.restoreType;
  if (rc == 0) {
    data->fsName = req.fsName;
    data->hl = req.hl;
    data->ll = req.ll;
    data->corrTable->ctSetTocSetToken(data->corrTable, req.tocSetToken);
    int kind = kindOf(type);
    if (kind == -1) rc = agent::kRcProtocolViolation;
    if (kind >= 0) spec->func = kind;
    if (rc == 0 && type == kTypeSnapshot) {
      spec->localCopyKind = 1;
      req.vltObjectType = kObjTypeSnapshot;
    }
    // A single-object restore overrides the replace settings that came with the request. The
    // setting is shared by the whole controller, so it also holds for the other requests of the
    // transaction.
    if (rc == 0 && (kind == kFuncSystemObject && type != kTypeSysObj && type != kTypeSysObjDest)) {
      spec->singleObject = 1;
      DccRestoreGlobalData* shared = data->controller->getRestGlobalDataObject();
      if (shared != nullptr) {
        shared->replaceMode = 4;
        shared->replaceAnswer = 2;
      }
    }
    if (rc == 0 && type == kTypeDirObject) rc = agent::kRcNotSupported;
  }
  if (rc == 0) {
    data->controller->updateType(static_cast<uint8_t>(spec->func));
    sess = serverSess;
    // A local backup set is restored over the other session when there is one. From here sess
    // stands for the session in use, up to the last check and the event flush at the end.
    if (type == kTypeBackupSetImage && req.bsIsLocal) {
      Sess_o* vs = diGetVSSession(serverSess);
      if (vs != nullptr) {
        sess = vs;
        data->controller->setVSSessP(vs);
      }
    }
    // The kinds excluded here do not get their names from CheckSetRestSpec. A virtual machine has
    // the ordinary kind kFuncRestore and must therefore be excluded by its type.
    int func = spec->func;
    bool ordinary = !(func == kFuncSystemObject || func == kFuncBackupSet || func == kFuncNas ||
                      func == kFuncNas2 || func == kFuncMailDb || func == kFuncVss ||
                      func == kFuncDsTombstone || func == kFuncDsObject);
    if (type == kTypeVm) ordinary = false;
    if (ordinary) rc = CheckSetRestSpec(spec, sess, data, req, type);
    // An image goes to the volume its destination's path names.
    if (rc == 0 && type == kTypeImage && spec->destFileSpec != nullptr &&
        !empty(spec->destFileSpec->hl)) {
      // The path is copied first because the two calls below rewrite the names in the very spec it
      // belongs to. A path of "/restvol" ends up as the file space, with an empty path behind it.
      std::string volume = spec->destFileSpec->hl;
      if (fmSetFileSpace(spec->destFileSpec, volume.c_str()) != 0 ||
          fmSetPathName(spec->destFileSpec, "") != 0)
        rc = agent::kRcNoMemory;
    }
    if (rc == 0 && type == kTypeVm) rc = PrepareVmRestore(sess, data, spec, req);
    if (rc == 0 && (type == kTypeMailDb || type == kTypeMailDbRecover)) {
      DccRestoreGlobalData* shared = data->controller->getRestGlobalDataObject();
      rc = PrepareMailRestore(sess, data, spec, req, type,
                              shared != nullptr ? shared->replaceMode.load() : 0);
      // The message is only logged and its text freed; rc stays set, so the request still ends in
      // an abort.
      if (rc == kVdmRcNoPlugin) {
        char* text = nullptr;
        nlLogsprintf(text, kMsgMailPluginMissing);
        if (text != nullptr) vltFree(text, __FILE__, __LINE__);
      }
    }
    if (rc == 0 && ordinary && type != kTypeArchDelete && type != kTypeImage &&
        type != kTypeBackDelete && type != kTypeImageDelete && type != kTypeBackDeleteFlagged)
      rc = checkDestination(data, spec, sess);
    if (rc == 0) rmSetSpecByObjType(spec, req.vltObjectType);
  }
  if (rc == 0) {
    data->imageSize = req.imageSize;
    if (type == kTypeNasImage || type == kTypeNasFiles)
      rc = PrepareForNasRestore(agentSess, nullptr, req.versId, req.fsName.c_str(),
                                req.destination.c_str(), data, spec, req, type);
    else if (type == kTypeSnapshot)
      rc = PrepareForSnapshotRest(agentSess, spec, spec->fileSpec, spec->destFileSpec, data,
                                  data->controller, req.bInstantRestore);
  }
  // These types gather their entries across verbs, so only the request of the last verb is queued.
  bool onLastOnly = type == kTypeNasFiles || type == kTypeMailDb || type == kTypeMailDbRecover;
  if (rc == 0) {
    if (type == kTypeImage || type == kTypeNasImage) {
      // The image is queued as the last request right away, which is why no null end marker
      // follows it further down.
      rc = data->controller->addRequest(spec, 1);
      if (rc == 0) data->current = nullptr;
    } else if (onLastOnly) {
      // The earlier requests live on in the NAS chain or the database list;
      // the last one carries them all.
      if (finished == 1) {
        rc = data->controller->addRequest(spec, 1);
        if (rc == 0) data->current = nullptr;
      } else {
        // Their names are their own (not in the pool).
        if (spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
        if (spec->destFileSpec != nullptr) fmDeleteFileSpec(spec->destFileSpec);
        spec->fileSpec = spec->destFileSpec = nullptr;
        delete_RestoreSpec(spec);
        data->current = nullptr;
      }
    } else if (type == kTypeSystemState) {
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "diRestore: system-state request '%s', list '%s', options '%s'\n",
                 req.requestToken.c_str(), req.vssRMSList.c_str(), req.vssRestOpts.c_str());
      // The list owns the request from now on, and diCleanUpRestObjects frees it if the
      // transaction ends before the last verb.
      data->sysState.push_back(spec);
      data->current = nullptr;
    } else {
      rc = data->controller->addRequest(spec, 0);
      if (rc == 0) data->current = nullptr;
    }
  }
  if (rc == 0 && finished != 1) {
    // More verbs are expected: nothing is sent to the GUI, and userData keeps the data for the
    // next call.
    if (finished == 0) return agent::kRcMoreToCome;
    // Any other value ends the restore like a bad verb: nothing is left
    // running behind the user-data word.
    rc = agent::kRcProtocolViolation;
    // The flag is neither 0 nor 1, so it cannot tell whether more verbs follow; draining could
    // wait for one that never comes.
    drain = false;
  }
  if (rc != 0 && drain) FlushRestoreRequests(agentSess, &finished);

  int result = 0;
  if (rc == 0) {
    // The lock is only tried: if it is not obtained, the check is skipped and the restore goes on
    // rather than waiting. By now the requests are with the runner or in the held list, so
    // releasing userData on failure cleans up both.
    if (sess->sessLock(TRYLOCK) == 0) {
      int check = CheckSession(sess, 0);
      sess->sessLock(FREELOCK);
      if (check != 0) {
        diReleaseUserData(userData);
        return check;
      }
    }
    data->statusOutput->initBStatusOutput(req.confirms);
    dsStartTimer(data->timer, 1);
    if (type == kTypeSystemState) {
      // The held requests go now, in arrival order; the runner owns each
      // one it took.
      std::vector<RestoreSpec_t*> held;
      // The list is emptied into a local one so that requests not taken can be put back for the
      // cleanup. If the second of three is refused, the first belongs to the runner and the second
      // and third return to sysState.
      held.swap(data->sysState);
      for (size_t i = 0; i < held.size(); ++i) {
        if (rc == 0) rc = data->controller->addRequest(held[i], 0);
        if (rc != 0) data->sysState.push_back(held[i]);
      }
    }
    if (rc == 0 && type != kTypeImage && type != kTypeNasImage && !onLastOnly) {
      // A null request with the last flag marks the end of the input. kRcSetInputComplete is sent
      // even when the marker was refused, so the controller learns in both cases that nothing more
      // comes.
      rc = data->controller->addRequest(nullptr, 1);
      data->controller->boolRequest(kRcSetInputComplete);
    }
    if (rc == 0) rc = data->controller->waitTillComplete();
  }
  if (rc == 0) {
    // On a commit the reason field carries the reboot message number instead of an error code.
    agent::qfSendEnd(agentSess, dicu::kVoteCommit, static_cast<uint16_t>(data->controller->getRebootMsg()));
  } else {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "%s(): sending vote abort due to rc '%d'\n", "diRestore", rc);
    // The code is cut to 16 bits, so -1 would reach the GUI as 65535.
    agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
  }
  // A request still here was taken by nobody. It has to be freed before diReleaseUserData, which
  // destroys the pool it was allocated from.
  if (data->current != nullptr) {
    delete_RestoreSpec(data->current);
    data->current = nullptr;
  }
  // sess is still null when the request was refused before a session was chosen, and then there is
  // nothing to flush.
  if (sess != nullptr) sess->sessFlushEvent();
  diReleaseUserData(userData);
  return result;
}
