/*
 * Keeps the server's file spaces as a list of entries, filled from one of two server queries and
 * then searched, walked or checked through the operations in the table's record. ctGetTable picks
 * the query by table type: the file-space query, preceded by loading a table of contents when
 * backup set names are given and no token is held, or the object-set query. Both read one record
 * at a time into stack buffers and pass it to a sink, whose add function copies it into the table
 * and whose fail function empties the table. Entries and their strings live in the table's memory
 * pool, while the list nodes and the table's own strings do not. The fills and ctRemTable hold the
 * table's nestable mutex, which lets a fill call ctRemTable from inside its own hold.
 */
#include "common/files/corr_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/backup/backup_set_query.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/files_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/file_hooks.h"
#include "common/platform/file_systems.h"
#include "common/platform/threads.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/verbs/txn_verbs.h"

namespace {

using files::kCtMsgAddFailed;
using files::kCtMsgEntryAdded;
using files::kCtMsgQueryFailed;
using files::kCtMsgReadFailed;
using files::kCtMsgReading;

void defaultTocDelay(int milliseconds) { psThreadDelay(milliseconds); }
// ctPollTocLoad waits through this pointer, so a test can replace the real sleep;
// ctSetTocDelayForTest with null puts the default back. It is one variable for the whole process
// and no table's mutex covers it.
void (*tocDelay)(int milliseconds) = defaultTocDelay;

// Gives null both for a null table and for one without private data, so the operations need a
// single check for the two cases.
privCorr_t* privOf(corrSTable_t* t) { return t != nullptr ? t->privData : nullptr; }

// Replaces a tracked-heap copy; a null value leaves null. 102 when the copy fails.
int replaceString(char** field, const char* value) {
  // The old text is freed before the new one is copied, so value must not point into the string
  // the field holds. After a failed copy the field is null and the old text is gone.
  if (*field != nullptr) vltFree(*field, __FILE__, __LINE__);
  *field = nullptr;
  if (value == nullptr) return 0;
  *field = StrDup(value);
  return *field != nullptr ? 0 : kCtRcNoMemory;
}

// The entry itself is pool memory and must not be freed one by one; what the destructor has to
// give back is the separately allocated extraData.
void entryDestructor(void* data) { ctDeletePrivData(static_cast<corrSInfo_t*>(data)); }

bool hasEntries(privCorr_t* p) {
  return p->tableHandle != nullptr && !p->tableHandle->IsEmpty(p->tableHandle);
}

// Holds the session's lock for one query; released on every exit.
class SessionHold {
 public:
  // A null session is accepted and makes both the lock and the unlock do nothing.
  explicit SessionHold(Sess_o* sess) : sess_(sess) {
    if (sess_ != nullptr) sess_->sessLock(GETLOCK);
  }
  ~SessionHold() {
    if (sess_ != nullptr) sess_->sessLock(FREELOCK);
  }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

 private:
  Sess_o* sess_;
};

// Holds the table's mutex for a scope. The caller must test rc() before touching the table,
// because a failed acquire still makes an object; its destructor then skips the release. Nested
// holds by one thread are expected, as when a fill calls ctRemTable.
class TableHold {
 public:
  explicit TableHold(privCorr_t* p) : mutex_(p->mutex), rc_(pkAcquireMutexNested(p->mutex)) {}
  ~TableHold() {
    if (rc_ == 0) pkReleaseMutexNested(mutex_);
  }
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;
  int rc() const { return rc_; }

 private:
  MutexDesc* mutex_;
  int rc_;
};

// Buffers of one fileSpaceInfo_t that a reader fills.
struct InfoBuffers {
  char name[kFsInfoNameSize];
  char type[kFsInfoTypeSize];
  char info[kFsInfoInfoSize];
  char hfs[kFsInfoNameSize];
  fileSpaceInfo_t fs;
  void reset() {
    // Clearing the whole object also clears the four pointers inside fs, so they have to be
    // attached again each time. Resetting before each record keeps fields that one reply leaves
    // out from showing values of the previous record.
    memset(this, 0, sizeof *this);
    fs.fsName = name;
    fs.fsType = type;
    fs.fsInfo = info;
    fs.macHfsFsName = hfs;
  }
};

// The drive is kept as a number in this byte of the information: 0 means none, and adding 64 gives
// the letter, so 3 becomes 67, which is 'C'.
uint8_t driveNumber(const corrSInfo_t* e) { return e->fsInfo.bytes[7]; }

// ---- Entries -------------------------------------------------------------------------

int addCorrItem(corrSTable_t* t, const fileSpaceInfo_t* fs) {
  privCorr_t* p = t->privData;
  return ctAppendCorrItem(p->memPool, p->tableHandle, p->caseSensitivity, fs);
}

// Unlike ctFindInList this compares an id of 0 like any other value. It takes no lock itself;
// registeredAdd calls it while ctCheckAddFileSpace holds the mutex.
corrSInfo_t* findById(privCorr_t* p, uint32_t fsID) {
  if (p->tableHandle == nullptr) return nullptr;
  for (llNode_t* n = p->tableHandle->GetNextItem(p->tableHandle, nullptr); n != nullptr;
       n = p->tableHandle->GetNextItem(p->tableHandle, n)) {
    corrSInfo_t* e = static_cast<corrSInfo_t*>(n->data);
    if (e->fsID == fsID) return e;
  }
  return nullptr;
}

// ---- Slot operations that only the record reaches -----------------------------------

int ctRemTable(corrSTable_t* t) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return kCtRcNoMemory;
  TableHold hold(p);
  if (hold.rc() != 0) return hold.rc();
  // The entries must go before their pool, because the list's destructor reads extraData out of
  // each entry. The pool is then replaced by a new one, so the table can be filled again
  // afterwards.
  if (hasEntries(p)) p->tableHandle->DeleteAllItems(p->tableHandle);
  if (p->memPool > 0) vltpDestroy(p->memPool, __FILE__, __LINE__);
  p->memPool = vltpCreate(files::kVolSpecPoolKB, __FILE__, __LINE__);
  p->backupSetDataType = 0;
  return 0;
}

unsigned ctGetNumEntries(corrSTable_t* t) {
  privCorr_t* p = privOf(t);
  if (p == nullptr || p->tableHandle == nullptr) return 0;
  return p->tableHandle->GetNumItems(p->tableHandle);
}

corrSInfo_t* ctGetNextItem(corrSTable_t* t, corrSInfo_t* prev) {
  privCorr_t* p = privOf(t);
  if (p == nullptr || p->tableHandle == nullptr) return nullptr;
  // The walk continues from the node stored in prev, so prev must still be in the list: a caller
  // that removes entries cannot go on from a removed one.
  llNode_t* n = p->tableHandle->GetNextItem(p->tableHandle, prev != nullptr ? prev->node : nullptr);
  return n != nullptr ? static_cast<corrSInfo_t*>(n->data) : nullptr;
}

corrSInfo_t* ctFindItem(corrSTable_t* t, uint32_t fsID, const char* fsName) {
  privCorr_t* p = privOf(t);
  if (p == nullptr || p->tableHandle == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  return ctFindInList(p->tableHandle, fsID, fsName);
}

int ctSetObjSetInfo(corrSTable_t* t, uint8_t tableType, uint8_t objSetDataType,
                    const char* name) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return kCtRcNoMemory;
  TableHold hold(p);
  if (hold.rc() != 0) return hold.rc();
  // The two type values are stored even when the copy of the name fails; the result tells of the
  // copy alone.
  int rc = replaceString(&p->backupSetVolumeName, name);
  p->tableType = tableType;
  p->objSetDataType = objSetDataType;
  return rc;
}

int ctSetTableType(corrSTable_t* t, uint8_t tableType) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return kCtRcNoMemory;
  TableHold hold(p);
  if (hold.rc() != 0) return hold.rc();
  // kCtTableBackupSet is the upper bound of the accepted types; a larger value falls back to the
  // server type instead of being refused.
  p->tableType = tableType <= kCtTableBackupSet ? tableType : kCtTableServer;
  return 0;
}

void ctSetCaseSensitivity(corrSTable_t* t, int flag) {
  if (privCorr_t* p = privOf(t)) p->caseSensitivity = flag;
}

// Lets a caller keep the table unchanged over several calls. The mutex nests, so locked operations
// may be called in between, and each successful lock needs one ctUnlockTable.
int ctLockTable(corrSTable_t* t) {
  privCorr_t* p = privOf(t);
  return p != nullptr ? pkAcquireMutexNested(p->mutex) : -1;
}

int ctUnlockTable(corrSTable_t* t) {
  privCorr_t* p = privOf(t);
  return p != nullptr ? pkReleaseMutexNested(p->mutex) : -1;
}

uint32_t ctGetTocSetToken(corrSTable_t* t) {
  privCorr_t* p = privOf(t);
  return p != nullptr ? p->tocSetToken : 0;
}

int ctSetTocSetToken(corrSTable_t* t, uint32_t token) {
  // A token other than 0 makes the next file-space fill use it directly; 0 makes that fill try to
  // load a table of contents first.
  if (privCorr_t* p = privOf(t)) p->tocSetToken = token;
  return 0;
}

int ctSetBackupSetNames(corrSTable_t* t, const char* names) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return kCtRcNoMemory;
  return replaceString(&p->backupSetNames, names);
}

void ctSetBackupSetDataType(corrSTable_t* t, uint8_t dataType) {
  if (privCorr_t* p = privOf(t)) p->backupSetDataType = dataType;
}

void ctSetBackupSetStatusOutput(corrSTable_t* t, DccStatusOutput* output) {
  // The pointer is kept as it is and delete_CorrSTable does not free it, so the output object must
  // outlive the fills that ask it questions.
  if (privCorr_t* p = privOf(t)) p->statusOutput = output;
}

// ---- Filling from the file-space query -----------------------------------------------

// What the table's own fills do with each file space and on failure.
int sinkAdd(void* context, const fileSpaceInfo_t* fs) {
  return addCorrItem(static_cast<corrSTable_t*>(context), fs);
}
// Runs inside the fill's own hold, which works because the mutex nests. It drops the records read
// so far, so a fill that fails midway leaves an empty table and not a partial one.
void sinkFail(void* context) { ctRemTable(static_cast<corrSTable_t*>(context)); }

int getTableNormal(Sess_o* sess, corrSTable_t* t) {
  privCorr_t* p = t->privData;
  TableHold hold(p);
  if (hold.rc() != 0) return hold.rc();
  SessionHold session(sess);
  // The old entries go before the server is asked, so a query that fails does not leave the
  // earlier contents behind. The table's mutex is taken before the session's lock, the same order
  // as in getTableObjSet; mixing the orders could deadlock two threads.
  if (hasEntries(p)) ctRemTable(t);

  if (p->tocSetToken == 0) {
    // Without backup set names this returns 0 at once and the token stays 0, which makes the query
    // below the plain one. A loaded token is stored in the table and reused by later fills.
    int rc = ctLoadToc(sess, p->backupSetNames, p->backupSetVolumeName, p->objSetDataType,
                       p->backupSetDataType, &p->tocSetToken);
    // loadTocSteps folds the result 42 into 2, and this turns it into 42 for the caller when
    // backup set names were given.
    if (rc == 2) return p->backupSetNames == nullptr || p->backupSetNames[0] == '\0' ? 2 : 42;
    if (rc != 0) return rc;
  }
  return ctQueryFileSpaces(sess, p->fromNode, p->tocSetToken, ctFillSink_t{sinkAdd, sinkFail, t});
}

// ---- Filling from the object-set query -----------------------------------------------

// Answers the server's question for the volume of the set.
int answerVolume(Sess_o* sess, const char* volumeName, uint8_t objSetDataType,
                 DccStatusOutput* statusOutput, int question) {
  // Mount data presets the answer to 1, other data to 0. For kObjSetRcVolumeOrder1 that preset
  // goes straight to the server; for the other questions the status output gets the message first,
  // and the answer is read from the payload afterwards.
  const bool mount = objSetDataType == kCtObjSetDataMount;
  int kind = question == kObjSetRcVolumeOrder1 ? 1 : question == kObjSetRcVolumeOrder3 ? 3 : 2;
  DccStatusBlock block(static_cast<cliFuncState_t>(5), nullptr);
  DccTaskletMsgBackupset msg(nullptr, 57);
  if (msg.payload == nullptr) return kCtRcNoMemory;
  DccBackupsetVolume* volume = msg.payload;
  snprintf(volume->volName, sizeof volume->volName, "%s", volumeName != nullptr ? volumeName : "");
  volume->volKind = kind;
  volume->volFlag = 1;
  volume->answer = mount ? 1 : 0;
  if (question != kObjSetRcVolumeOrder1) {
    if (statusOutput == nullptr) {
      if (TR_FS) trPrintf(__FILE__, __LINE__, "Error: statusOutput is NULL.\n");
      return kCtRcNoStatusOutput;
    }
    statusOutput->ccStatusOutput(&block, &msg);
  }
  // The status output had access to the payload, so the name is terminated again before it is used
  // as a string.
  volume->volName[sizeof volume->volName - 1] = '\0';
  uint8_t specs[kCtVolumeRecSpecsSize] = {};
  ctVolumeRecSpecs(specs);
  // The reply code is 2 for a nonzero answer and 1 for zero: mount data with kObjSetRcVolumeOrder1
  // has answer 1 and sends 2.
  return cuSendGetVolumeInfoResp(sess, volume->answer != 0 ? 2 : 1, volume->volName, specs,
                                 sizeof specs);
}

int getTableObjSet(Sess_o* sess, corrSTable_t* t) {
  privCorr_t* p = t->privData;
  // Without a volume name there is nothing to ask for: the call succeeds and the present entries
  // stay.
  if (p->backupSetVolumeName == nullptr) return 0;
  TableHold hold(p);
  if (hold.rc() != 0) return hold.rc();
  if (hasEntries(p)) ctRemTable(t);
  SessionHold session(sess);
  return ctQueryObjectSet(sess, p->fromNode, p->backupSetVolumeName, p->objSetDataType,
                          p->tableType, p->statusOutput, ctFillSink_t{sinkAdd, sinkFail, t});
}

// ---- Loading a table of contents -----------------------------------------------------

struct TocWork {
  int pool = -1;
  LinkedList_t* sets = nullptr;
  LinkedList_t* ids = nullptr;
  ~TocWork() {
    delete_LinkedList(ids);
    delete_LinkedList(sets);
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
  }
};

// What one load is asked with; the token goes in and comes back.
struct TocRequest {
  const char* backupSetNames;
  const char* volumeName;
  uint8_t objSetDataType;
  uint8_t backupSetDataType;
  uint32_t* token;
};

// The first set of that name (case ignored), or null.
backupSetInfo_t* firstMatching(LinkedList_t* sets, const char* name) {
  for (llNode_t* n = sets->GetNextItem(sets, nullptr); n != nullptr; n = sets->GetNextItem(sets, n)) {
    backupSetInfo_t* set = static_cast<backupSetInfo_t*>(n->data);
    // A set without a name is passed over, since it has nothing to compare.
    if (set->name != nullptr && StriCmp(set->name, name) == 0) return set;
  }
  return nullptr;
}

struct LoadTocVerbs {
  Sess_o* sess;
  LinkedList_t* ids;
};

int loadTocByVerbs(void* context, uint8_t action, uint32_t token, ctTocLoadReply* reply) {
  auto* v = static_cast<LoadTocVerbs*>(context);
  // The list of set ids goes along with action 5, which ctPollTocLoad uses for the first request;
  // later polls name the load by its token and send no list.
  int rc = cuSendLoadToc(v->sess, action, action == 5 ? v->ids : nullptr, token, 0);
  if (rc != 0) return rc;
  return cuGetLoadTocResp(v->sess, &reply->token, &reply->status, &reply->abortReason,
                          &reply->percent, &reply->delay);
}

// Asks for the load and polls its state through the verbs.
int pollLoad(Sess_o* sess, const TocRequest& request, LinkedList_t* ids, int* sent) {
  LoadTocVerbs verbs{sess, ids};
  ctTocLoadReply last{};
  last.token = *request.token;
  int rc = ctPollTocLoad(loadTocByVerbs, &verbs, &last, sent);
  // Two failures end in the same code: the wait limit reported by ctPollTocLoad, and a reply with
  // an abort reason, which arrives with a result of 0 and would otherwise pass as success.
  if (rc == kCtRcTocAborted || (rc == 0 && last.abortReason != 0)) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "LoadToc: Load TOC failed rc %dabortReasonCode %d\n",
                kCtRcTocAborted, rc == 0 ? last.abortReason : 0);
    return kCtRcTocAborted;
  }
  if (rc != 0) return rc;
  if (TR_FS) trPrintf(__FILE__, __LINE__, "LoadToc: Load TOC went very well. Kudos\n");
  *request.token = last.token;
  return 0;
}

int loadTocSteps(Sess_o* sess, const TocRequest& request, TocWork* work, int* sent) {
  if (!sess->sessTestFuncMap(kCtFuncMapLoadToc)) {
    int rc = sess->sessFuncMapReasonRCToRC(sess->sessGetUint8(86), kCtFuncMapLoadToc);
    // A reason the map does not know reads as 0, which would let the fill list
    // the server's own file spaces in place of the set's.
    return rc != 0 ? rc : kCtRcTocUnsupported;
  }
  work->pool = vltpCreate(files::kTocPoolKB, __FILE__, __LINE__);
  work->sets = new_LinkedList(backupSetInfoDestructor, 0);
  work->ids = new_LinkedList(StandardFreeDestructor, 0);
  // The three are made first and checked together; whichever exist are released by TocWork when
  // the caller's scope ends.
  if (work->pool <= 0 || work->sets == nullptr || work->ids == nullptr) return kCtRcNoMemory;
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "LoadToc: Querying backupsets to match %s\n",
             request.backupSetNames);
  int rc = hlQryBackupSet(sess, sess->sessGetString(5), sess->sessGetString(8),
                          request.backupSetNames, 7, request.volumeName, request.objSetDataType,
                          request.backupSetDataType, work->sets);
  if (rc == 42) rc = 2;
  backupSetInfo_t* set = firstMatching(work->sets, request.backupSetNames);
  if (set == nullptr || set->tocExists != 1) return rc;
  uint64_t* id = static_cast<uint64_t*>(vltMalloc(sizeof(uint64_t), __FILE__, __LINE__));
  if (id == nullptr) return kCtRcNoMemory;
  *id = set->objId;
  // Once inserted, the id belongs to the list, whose destructor frees it. A failed insert leaves
  // it with this function, hence the free below.
  if (work->ids->InsertAtBottom(work->ids, id) == nullptr) {
    vltFree(id, __FILE__, __LINE__);
    return kCtRcNoMemory;
  }
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "LoadToc: attempting load toc for: %s id: %08lu %08lu\n",
             set->name, static_cast<unsigned long>(set->objId >> 32),
             static_cast<unsigned long>(set->objId & 0xFFFFFFFFu));
  if (rc != 0) return rc;
  return pollLoad(sess, request, work->ids, sent);
}

// ---- Fills, adds and integrity -------------------------------------------------------

int ctGetTable(Sess_o* sess, corrSTable_t* t) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return kCtRcNoMemory;
  if (sess == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "ctGetTable: no session to query the server with.\n");
    return kCtRcNoSession;
  }
  // Object-set and backup-set tables share one query, which reads the table type again to choose
  // its request flag. Any other type goes to the file-space query.
  if (p->tableType == kCtTableObjectSet || p->tableType == kCtTableBackupSet)
    return getTableObjSet(sess, t);
  return getTableNormal(sess, t);
}

int ctGetTableForToken(Sess_o* sess, corrSTable_t* t, uint32_t token) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "ctGetTableForToken: corrtable is not valid.\n");
    return kCtRcNoMemory;
  }
  // The token stays in the table after this call, so a later plain ctGetTable uses it too. It has
  // an effect on the file-space query alone, as the object-set query does not read it.
  p->tocSetToken = token;
  return ctGetTable(sess, t);
}

// A file space registered anew replaces the entry of its id; one that existed
// is added only when the table lacks it.
int registeredAdd(void* context, const fileSpaceInfo_t* fs) {
  corrSTable_t* t = static_cast<corrSTable_t*>(context);
  privCorr_t* p = t->privData;
  corrSInfo_t* same = findById(p, fs->fsID);
  if (fs->added == 1 && same != nullptr) {
    // With id 7 in the table and added equal to 1, the old entry leaves the list and the new one
    // goes to the bottom; with added equal to 0 the old one stays and nothing is added. Pointers
    // to a removed entry must be dropped, though its pool memory is given back no earlier than in
    // ctRemTable.
    p->tableHandle->DeleteItem(p->tableHandle, same->node);
    same = nullptr;
  }
  return same == nullptr ? addCorrItem(t, fs) : 0;
}

int ctCheckAddFileSpace(Sess_o* sess, corrSTable_t* t, const char* fsName, char driveLetter,
                        uint32_t* fsIdOut, fileSpec_t* spec) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return kCtRcNoMemory;
  if (sess == nullptr) return kCtRcNoSession;
  TableHold hold(p);
  if (hold.rc() != 0) return hold.rc();
  // The sink has no fail function, so a registration that fails leaves the other entries in place,
  // whereas a failed fill empties the table.
  return ctRegisterFileSpace(sess, fsName, driveLetter, spec, fsIdOut,
                             ctFillSink_t{registeredAdd, nullptr, t});
}

// Indexed with the result of ctCheckFSIntegrity, so the position of a name must equal the value of
// its code; a new code needs its name at the matching place.
const char* const kIntegrityNames[] = {"is_integral", "no_fs", "incr_date", "del_date",
                                       "pol_date"};

// The year takes two bytes, and both at zero mark a date that was not set.
bool yearIsZero(const nfDate& d) { return d.year[0] == 0 && d.year[1] == 0; }

nfDate policyDate(Sess_o* sess) {
  // Without a session, a policy object or a policy header the date stays all zero, and
  // ctCheckFSIntegrity then compares against that zero date.
  nfDate date = {};
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  if (policy != nullptr && policy->psqGetPolHdr != nullptr) {
    if (pmPolicyHdr* header = policy->psqGetPolHdr(policy, 0)) date = header->activationDate;
  }
  return date;
}

void traceDate(const char* what, const nfDate& d) {
  char date[kDateTextSize], time[kDateTextSize];
  dateFmt(&d, date, time);
  trPrintf(__FILE__, __LINE__, "ctFsCheckFSIntegrity(): %s %s %s\n", what, date, time);
}

// The record comes zeroed from new_CorrSTable, so an operation left out here would be a null
// pointer for its callers. The names with :: are the functions visible outside this source; the
// others are private to it.
void fillSlots(corrSTable_t* t) {
  t->ctGetTable = ctGetTable;
  t->ctGetTableForToken = ctGetTableForToken;
  t->ctRemTable = ctRemTable;
  t->ctCheckAddFileSpace = ctCheckAddFileSpace;
  t->ctCheckFSIntegrity = ::ctCheckFSIntegrity;
  t->ctGetNumEntries = ctGetNumEntries;
  t->ctGetNextItem = ctGetNextItem;
  t->ctFindItem = ctFindItem;
  t->ctGetfsID = ::ctGetfsID;
  t->ctGetFilespaceName = ::ctGetFilespaceName;
  t->ctGetMacHfsFsName = ::ctGetMacHfsFsName;
  t->ctGetBIsMacHfsFS = ::ctGetBIsMacHfsFS;
  t->ctGetBIsFSCaseSensitive = ::ctGetBIsFSCaseSensitive;
  t->ctGetFsAccess = ::ctGetFsAccess;
  t->ctGetFilespaceType = ::ctGetFilespaceType;
  t->ctGetDriveLetter = ::ctGetDriveLetter;
  t->ctGetBackStartDate = ::ctGetBackStartDate;
  t->ctGetBackCompleteDate = ::ctGetBackCompleteDate;
  t->ctMakeIndexArray = ::ctMakeIndexArray;
  t->ctGetIncrImageDate = ::ctGetIncrImageDate;
  t->ctGetMaxPathLength = ::ctGetMaxPathLength;
  t->ctGetObjectCount = ::ctGetObjectCount;
  t->ctGetDeleteDate = ::ctGetDeleteDate;
  t->ctGetFsCsType = ::ctGetFsCsType;
  t->ctGetFsRenameState = ::ctGetFsRenameState;
  t->ctSetObjSetInfo = ctSetObjSetInfo;
  t->ctSetTableType = ctSetTableType;
  t->ctSetCaseSensitivity = ctSetCaseSensitivity;
  t->ctLockTable = ctLockTable;
  t->ctUnlockTable = ctUnlockTable;
  t->ctGetTocSetToken = ctGetTocSetToken;
  t->ctSetTocSetToken = ctSetTocSetToken;
  t->ctSetBackupSetNames = ctSetBackupSetNames;
  t->ctSetBackupSetDataType = ctSetBackupSetDataType;
  t->ctSetBackupSetStatusOutput = ctSetBackupSetStatusOutput;
  t->ctGetFsInfo = ::ctGetFsInfo;
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------

corrSTable_t* new_CorrSTable(const char* fromNode, const char* backupSetNames,
                             uint32_t tocSetToken, uint8_t backupSetDataType,
                             const char* backupSetVolumeName, uint8_t objSetDataType) {
  corrSTable_t* t =
      static_cast<corrSTable_t*>(vltCalloc(1, sizeof(corrSTable_t), __FILE__, __LINE__));
  if (t == nullptr) return nullptr;
  // Zeroed memory gives the private data null strings, list and mutex, which is what lets
  // delete_CorrSTable take apart a table that was only partly made.
  privCorr_t* p = static_cast<privCorr_t*>(vltCalloc(1, sizeof(privCorr_t), __FILE__, __LINE__));
  if (p == nullptr) {
    vltFree(t, __FILE__, __LINE__);
    return nullptr;
  }
  t->privData = p;
  fillSlots(t);
  p->memPool = vltpCreate(files::kVolSpecPoolKB, __FILE__, __LINE__);
  // The chain stops at the first copy that fails. The result is tested further down, together with
  // the pool, the list and the mutex, so there is a single failure exit.
  bool copied = replaceString(&p->fromNode, fromNode) == 0 &&
                replaceString(&p->backupSetNames, backupSetNames) == 0 &&
                replaceString(&p->backupSetVolumeName, backupSetVolumeName) == 0;
  p->tocSetToken = tocSetToken;
  p->backupSetDataType = backupSetDataType;
  p->objSetDataType = objSetDataType;
  clientOptions* options = optGetThreadOptionP();
  p->tableType = options != nullptr && options->localBackupSet != 0 ? kCtTableBackupSet
                                                                    : kCtTableServer;
  p->tableHandle = new_LinkedList(entryDestructor, 0);
  p->mutex = pkCreateMutex();
  if (!copied || p->memPool <= 0 || p->tableHandle == nullptr || p->mutex == nullptr) {
    delete_CorrSTable(t);
    return nullptr;
  }
  return t;
}

void delete_CorrSTable(corrSTable_t* t) {
  if (t == nullptr) return;
  privCorr_t* p = t->privData;
  if (p == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "delete_CorrSTable: privData != NULL\n");
    vltFree(t, __FILE__, __LINE__);
    return;
  }
  // ctRemTable needs the mutex, so it is skipped for a table whose mutex could not be made. It
  // leaves a fresh pool behind, which is why the pool is destroyed once more below, after the
  // list.
  if (p->mutex != nullptr) ctRemTable(t);
  delete_LinkedList(p->tableHandle);
  if (p->memPool > 0) vltpDestroy(p->memPool, __FILE__, __LINE__);
  replaceString(&p->fromNode, nullptr);
  replaceString(&p->backupSetVolumeName, nullptr);
  replaceString(&p->backupSetNames, nullptr);
  if (p->mutex != nullptr) pkDestroyMutex(p->mutex);
  vltFree(p, __FILE__, __LINE__);
  vltFree(t, __FILE__, __LINE__);
}

void ctTempSetFromNode(corrSTable_t* t, const char* node) {
  privCorr_t* p = privOf(t);
  if (p == nullptr) return;
  TableHold hold(p);
  // The node name is read by the next fill; the present entries stay as they are. When the mutex
  // cannot be taken, the old name silently stays.
  if (hold.rc() == 0) replaceString(&p->fromNode, node);
}

int ctDeletePrivData(corrSInfo_t* entry) {
  if (entry != nullptr && entry->extraData != nullptr) {
    vltFree(entry->extraData, __FILE__, __LINE__);
    // Clearing the pointer makes a second call for the same entry harmless, as it then finds
    // nothing to free.
    entry->extraData = nullptr;
  }
  return 0;
}

void ctSetTocDelayForTest(void (*delay)(int milliseconds)) {
  tocDelay = delay != nullptr ? delay : defaultTocDelay;
}

// ---- Shared with the pool form: entries, fills, loads and registration ---------------

int ctFillCorrItem(int memPool, int caseSensitivity, corrSInfo_t* e, const fileSpaceInfo_t* fs) {
  if (fs->fsName == nullptr || fs->fsType == nullptr) return kCtRcNoMemory;
  // An entry rewritten with the strings it holds keeps them, so a table
  // filled again and again does not grow its pool by a copy each time.
  auto keepOrCopy = [memPool](char* held, const char* value, size_t length) -> char* {
    // The terminator test catches a held string that merely starts with the value: for held
    // "/home2" and value "/home" the five characters agree, but held[5] is '2', so a copy is made.
    // A shorter held string already differs in strncmp, so held[length] is not read past its end.
    if (held != nullptr && strncmp(held, value, length) == 0 && held[length] == '\0') return held;
    char* copy = static_cast<char*>(mpAlloc(memPool, length + 1));
    if (copy != nullptr) {
      memcpy(copy, value, length);
      copy[length] = '\0';
    }
    return copy;
  };
  // A name longer than the record's size is cut to it. Both strings are obtained before the entry
  // is touched, so running out of memory leaves the entry with its former values.
  char* name = keepOrCopy(e->fsName, fs->fsName, strnlen(fs->fsName, kFsInfoNameSize - 1));
  char* type = keepOrCopy(e->fsType, fs->fsType, strlen(fs->fsType));
  if (name == nullptr || type == nullptr) return kCtRcNoMemory;
  e->fsName = name;
  e->fsType = type;
  // The access path is the same pointer as the name, not a second copy; a change to one text would
  // show in the other.
  e->fsAccess = e->fsName;
  e->fsID = fs->fsID;
  e->delimiter = fs->delimiter;
  e->codePage = fs->codePage;
  e->backStartDate = fs->backStartDate;
  e->backCompleteDate = fs->backCompleteDate;
  e->incrImageDate = fs->incrImageDate;
  e->deleteDate = fs->deleteDate;
  e->renameState = fs->renameState;
  e->maxPathLength = fs->maxPathLength;
  e->objectCount = fs->objectCount;
  // Cleared first, so information shorter than the structure leaves zeros behind it and not bytes
  // of an earlier fill; longer information is cut to the structure's size.
  memset(e->fsInfo.bytes, 0, sizeof e->fsInfo);
  if (fs->fsInfo != nullptr) {
    size_t n = fs->fsInfoLen < sizeof e->fsInfo ? fs->fsInfoLen : sizeof e->fsInfo;
    memcpy(e->fsInfo.bytes, fs->fsInfo, n);
  }
  // An entry ignores case when its type is case-insensitive and the table's flag is 0. A nonzero
  // flag makes the entry case-sensitive whatever its type is.
  e->bIsFSCaseSensitive = psIsFSCaseInsensitive(e->fsType) != 0 && caseSensitivity == 0 ? 0 : 1;
  return 0;
}

int ctAppendCorrItem(int memPool, LinkedList_t* list, int caseSensitivity,
                     const fileSpaceInfo_t* fs) {
  if (list == nullptr) return kCtRcNoMemory;
  corrSInfo_t* e = static_cast<corrSInfo_t*>(mpAlloc(memPool, sizeof(corrSInfo_t)));
  if (e == nullptr) return kCtRcNoMemory;
  // The fill compares new strings with those the entry holds, so the entry must be zeroed before
  // it or the comparison would read stray pointers.
  memset(e, 0, sizeof *e);
  if (int rc = ctFillCorrItem(memPool, caseSensitivity, e, fs); rc != 0) return rc;
  if (TR_FS) {
    char date[kDateTextSize], time[kDateTextSize];
    dateFmt(&e->backStartDate, date, time);
    char drive = driveNumber(e) != 0 ? static_cast<char>(driveNumber(e) + 64) : '-';
    trNlsPrintf(__FILE__, __LINE__, kCtMsgEntryAdded, e->fsName,
                static_cast<unsigned long>(e->fsID), date, time, drive);
  }
  // The entry keeps its list node, which the walk uses to continue from an entry and registeredAdd
  // uses to delete one. The entry is filled before it is inserted, so the list does not hold a
  // half-made one.
  e->node = list->InsertAtBottom(list, e);
  return e->node != nullptr ? 0 : kCtRcNoMemory;
}

corrSInfo_t* ctFindInList(LinkedList_t* list, uint32_t fsID, const char* fsName) {
  if (fsID == 0 && fsName == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fsFindDrive: No valid search criteria given.\n");
    return nullptr;
  }
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n)) {
    corrSInfo_t* e = static_cast<corrSInfo_t*>(n->data);
    // A nonzero id decides alone and the name is ignored. By name, the rule of the compared entry
    // applies: "/DATA" finds "/data" if that entry has bIsFSCaseSensitive 0, and passes it over
    // otherwise.
    bool same = fsID != 0                    ? e->fsID == fsID
                : e->bIsFSCaseSensitive != 0 ? strcmp(e->fsName, fsName) == 0
                                             : StriCmp(e->fsName, fsName) == 0;
    if (same) return e;
  }
  return nullptr;
}

int ctQueryFileSpaces(Sess_o* sess, const char* fromNode, uint32_t token,
                      const ctFillSink_t& sink) {
  int32_t clientType = 0;
  if (clientOptions* options = optGetThreadOptionP()) options->optGetClientType(&clientType);
  uint8_t unicode = sess->sessIsUnicodeEnabled() ? 1 : 0;
  // Token 0 lists the node's own file spaces; any other token goes along with the enhanced query,
  // which answers for the loaded table of contents.
  int rc = token == 0 ? cuFSQry(sess, fromNode, "*", unicode)
                      : cuFSQryEnhanced(sess, fromNode, "*", unicode, token);
  // A refused request returns without calling the sink's fail function, since nothing has been
  // added at this point.
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kCtMsgQueryFailed, rc);
    return rc;
  }
  if (TR_FS) trNlsPrintf(__FILE__, __LINE__, kCtMsgReading);
  bool clearDelimiter = strcmp(sess->sessGetString(7), "KVDNAS") == 0 || clientType == 4;
  InfoBuffers buffers;
  for (;;) {
    buffers.reset();
    fileSpaceInfo_t& fs = buffers.fs;
    // The reader's type buffer is wider than the record's: a longer type is
    // refused below rather than cut.
    char type[kFsTypeMax + 1] = {};
    rc = cuGetFSQryResp(sess, fs.fsName, &fs.fsID, type, reinterpret_cast<uint8_t*>(fs.fsInfo),
                        kFsInfoInfoSize - 1, &fs.fsInfoLen, &fs.delimiter, &fs.codePage,
                        &fs.backStartDate, &fs.backCompleteDate, &fs.incrImageDate,
                        &fs.renameState, &fs.deleteDate, &fs.maxPathLength, &fs.objectCount);
    if (rc == 0 && strlen(type) >= kFsInfoTypeSize) rc = 136;
    // Both codes end the list and count as success, so a server without file spaces gives an empty
    // table and 0.
    if (rc == 121 || rc == 2) return 0;
    if (rc != 0) {
      if (sink.fail != nullptr) sink.fail(sink.context);
      trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kCtMsgReadFailed, rc);
      return rc;
    }
    strcpy(fs.fsType, type);
    // Must come before the type check below, which takes the delimiter into account, and before
    // the record is handed on.
    if (clearDelimiter) fs.delimiter = 0;
    if (!fsIsFSTypeSupported(fs.delimiter, fs.fsType)) continue;
    // The record points into stack buffers that the next round clears, so the sink has to copy
    // what it keeps. Whatever code it returns, the caller gets kCtRcNoMemory.
    if (sink.add(sink.context, &fs) != 0) {
      trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kCtMsgAddFailed, 96);
      if (sink.fail != nullptr) sink.fail(sink.context);
      return kCtRcNoMemory;
    }
  }
}

int ctQueryObjectSet(Sess_o* sess, const char* fromNode, const char* volumeName,
                     uint8_t objSetDataType, uint8_t tableType, DccStatusOutput* statusOutput,
                     const ctFillSink_t& sink) {
  auto fail = [&sink] {
    if (sink.fail != nullptr) sink.fail(sink.context);
  };
  uint8_t unicode = sess->sessIsUnicodeEnabled() ? 1 : 0;
  // The flag is 0 for an object-set table and 1 for the other types, the one place where the table
  // type alters this query.
  int rc = cuFSObjSetQry(sess, fromNode, "*", volumeName, objSetDataType,
                         tableType != kCtTableObjectSet ? 1 : 0, unicode);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "CtGetTableObjSetLocal: cuFSQry failed rc = %d\n", rc);
    return rc;
  }
  if (TR_FS) trPrintf(__FILE__, __LINE__, "CtGetTableObjSetLocal: cuFSQry request rc = 0\n");
  InfoBuffers buffers;
  for (;;) {
    buffers.reset();
    fileSpaceInfo_t& fs = buffers.fs;
    char type[kObjSetFsTypeMax + 1] = {};
    rc = cuGetFSObjSetQryResp(sess, fs.fsName, &fs.fsID, type,
                              reinterpret_cast<uint8_t*>(fs.fsInfo), &fs.fsInfoLen,
                              &fs.delimiter, &fs.codePage, &fs.backStartDate,
                              &fs.backCompleteDate, &fs.incrImageDate, &fs.renameState);
    if (rc == 0 && strlen(type) >= kFsInfoTypeSize) rc = 136;
    // One exchange mixes records, questions about volumes and requests to confirm. A break leaves
    // just the switch, so the loop reads the next reply; the end and the failures return.
    switch (rc) {
      case 0:
        strcpy(fs.fsType, type);
        // An unsupported type is skipped without an error and reading goes on with the next reply.
        if (!fsIsFSTypeSupported(fs.delimiter, fs.fsType)) break;
        if (int addRc = sink.add(sink.context, &fs); addRc != 0) {
          trLogPrintf(__FILE__, __LINE__, TR_FS,
                      "CtGetTableObjSetLocal: AddCorrItem failed rc = %d\n", addRc);
          fail();
          return kCtRcNoMemory;
        }
        break;
      case kObjSetRcVolumeOrder1:
      case kObjSetRcVolumeOrder3:
      case kObjSetRcVolumeOther:
        // The question is answered in the middle of the exchange, and the server then continues
        // with its records, so an answered question adds nothing to the table.
        if (int answerRc = answerVolume(sess, volumeName, objSetDataType, statusOutput, rc);
            answerRc != 0)
          return answerRc;
        break;
      case kObjSetRcConfirm: {
        // The server waits for this confirmation before it sends more. The three end codes mean
        // that nothing follows, which is success; 0 means reading on.
        int confirmRc = cuConfirmRespNum(sess, 1, 1);
        if (confirmRc == 2 || confirmRc == 42 || confirmRc == 121) return 0;
        if (confirmRc != 0) {
          fail();
          trLogPrintf(__FILE__, __LINE__, TR_FS,
                      "CtGetTableObjSetLocal: cuGetFSQryResp failed rc = %d\n", confirmRc);
          return confirmRc;
        }
        break;
      }
      case 2:
      case 42:
      case 121:
        return 0;
      default:
        fail();
        trLogPrintf(__FILE__, __LINE__, TR_FS,
                    "CtGetTableObjSetLocal: cuGetFSQryResp failed rc = %d\n", rc);
        return rc;
    }
  }
}

int ctPollTocLoad(ctTocLoadStep step, void* context, ctTocLoadReply* last, int* sent) {
  uint32_t token = last->token;
  long waited = 0;
  for (;;) {
    ctTocLoadReply reply{};
    // The count of requests sent picks the action: 5 starts the load and 2 asks for its state. The
    // caller must therefore set the count to 0 before the call; failed requests are counted too.
    int rc = step(context, *sent == 0 ? 5 : 2, token, &reply);
    ++*sent;
    if (rc != 0) return rc;
    *last = reply;
    token = reply.token;
    // An aborted load also returns 0 here, so the caller has to look at abortReason in the last
    // reply, as pollLoad does.
    if (reply.abortReason != 0 || reply.status == 2) return 0;
    // The server proposes the delay, and the limits keep a tiny value from causing a busy loop and
    // a huge one from blocking the thread for long.
    int seconds = reply.delay < files::kTocWaitMinSeconds   ? files::kTocWaitMinSeconds
                  : reply.delay > files::kTocWaitMaxSeconds ? files::kTocWaitMaxSeconds
                                                            : reply.delay;
    // Tested before the wait, so the sum of the waits stays within the limit. The time the
    // requests themselves take is not counted.
    if (waited + seconds > files::kTocLoadLimitSeconds) return kCtRcTocAborted;
    tocDelay(seconds * 1000);
    waited += seconds;
  }
}

int ctLoadToc(Sess_o* sess, const char* backupSetNames, const char* volumeName,
              uint8_t objSetDataType, uint8_t backupSetDataType, uint32_t* token) {
  // No names means no load: the token is left untouched and the result is 0, which getTableNormal
  // takes as leave to run its query.
  if (backupSetNames == nullptr || backupSetNames[0] == '\0') return 0;
  TocRequest request{backupSetNames, volumeName, objSetDataType, backupSetDataType, token};
  int sent = 0;
  int rc;
  {
    // The inner block ends the life of the lists and the pool before the exit trace; rc and sent
    // are declared outside because they are still needed there.
    TocWork work;
    rc = loadTocSteps(sess, request, &work, &sent);
  }
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "LoadToc: Exit LoadToc with rc %d. Sent %d loadToc verbs to server\n",
             rc, sent);
  return rc;
}

int ctRegisterFileSpace(Sess_o* sess, const char* fsName, char driveLetter, fileSpec_t* spec,
                        uint32_t* fsIdOut, const ctFillSink_t& sink) {
  InfoBuffers buffers;
  buffers.reset();
  fileSpaceInfo_t& fs = buffers.fs;
  // The name is copied into the record's own buffer and cut to its size; a null name becomes an
  // empty one. The same record carries the request into fsCheckAdd and the id back out.
  snprintf(fs.fsName, kFsInfoNameSize, "%s", fsName != nullptr ? fsName : "");
  fs.driveLetter = driveLetter;
  fs.delimiter = spec != nullptr ? spec->dirDelimiter : '/';
  int rc = fsCheckAdd(sess, &fs, spec);
  if (rc == 0) {
    rc = sink.add(sink.context, &fs);
  } else if (rc == 2) {
    // A result of 2 is passed on as kCtRcUnavailable; other failures keep their code, and in both
    // cases the sink is not called.
    rc = kCtRcUnavailable;
  }
  // Written on failure too: the record started zeroed, so the caller gets 0 unless fsCheckAdd put
  // an id there. The result code has to be tested before the id is used.
  if (fsIdOut != nullptr) *fsIdOut = fs.fsID;
  return rc;
}

// ---- Shared with the pool form -------------------------------------------------------

int ctCheckFSIntegrity(Sess_o* sess, corrSTable_t* t, const char* fsName) {
  if (TR_JOURNAL)
    trPrintf(__FILE__, __LINE__, "ctFsCheckFSIntegrity(fs=%s): Entry.\n",
             fsName != nullptr ? fsName : "");
  nfDate policy = policyDate(sess);
  // Goes through the table's operation and not straight to the list, so a table with a different
  // lookup behind the same record works here as well.
  corrSInfo_t* e = t != nullptr && t->ctFindItem != nullptr ? t->ctFindItem(t, 0, fsName) : nullptr;
  int rc;
  if (e == nullptr) {
    rc = kCtNoFs;
  } else {
    const nfDate& start = e->backStartDate;
    if (TR_JOURNAL) {
      traceDate("last incremental start", start);
      traceDate("last incremental completed", e->backCompleteDate);
      traceDate("last deletion", e->deleteDate);
      traceDate("policy set changed", policy);
    }
    // The order decides which code is returned when several apply. Unset dates come first, since
    // comparing them would say nothing; then the policy change, then the deletion.
    if (yearIsZero(start) || yearIsZero(e->backCompleteDate)) {
      rc = kCtIncrDate;
      if (TR_JOURNAL)
        trPrintf(__FILE__, __LINE__,
                 "ctFsCheckFSIntegrity(): last incremental start or completed date isn't set.\n");
    } else if (dateCmp(&start, &policy) <= 0) {
      rc = kCtPolicyChanged;
      if (TR_JOURNAL)
        trPrintf(__FILE__, __LINE__,
                 "ctFsCheckFSIntegrity(): File space policy set changed after the last backup "
                 "started.\n");
    } else if (dateCmp(&start, &e->deleteDate) < 0) {
      rc = kCtDeletedAfter;
      if (TR_JOURNAL)
        trPrintf(__FILE__, __LINE__,
                 "ctFsCheckFSIntegrity(): File space deleted after the last backup started.\n");
    } else {
      rc = kCtIntegral;
    }
  }
  if (TR_JOURNAL)
    trPrintf(__FILE__, __LINE__, "ctFsCheckFSIntegrity(): returning %d (%s) .\n", rc,
             kIntegrityNames[rc]);
  return rc;
}

corrSInfo_t** ctMakeIndexArray(corrSTable_t* t) {
  unsigned count = t->ctGetNumEntries(t);
  if (count == 0) return nullptr;
  // The caller owns the array and frees it from the tracked heap, but the entries remain the
  // table's, so the array is useless after ctRemTable. Null means either an empty table or no
  // memory; the length is not returned and has to come from ctGetNumEntries.
  corrSInfo_t** index =
      static_cast<corrSInfo_t**>(vltMalloc(count * sizeof(corrSInfo_t*), __FILE__, __LINE__));
  if (index == nullptr) return nullptr;
  unsigned n = 0;
  for (corrSInfo_t* e = t->ctGetNextItem(t, nullptr); e != nullptr && n < count;
       e = t->ctGetNextItem(t, e))
    index[n++] = e;
  // Sorted by byte values whatever the entries' case rule is, so "/Data" comes before "/data".
  qsort(index, n, sizeof *index, [](const void* a, const void* b) {
    return strcmp((*static_cast<corrSInfo_t* const*>(a))->fsName,
                  (*static_cast<corrSInfo_t* const*>(b))->fsName);
  });
  return index;
}

// The getters here accept a null entry and give a neutral value. The strings they return are the
// entry's own pointers, so they last no longer than the table's pool.
uint32_t ctGetfsID(corrSTable_t*, corrSInfo_t* e) { return e != nullptr ? e->fsID : 0; }
char* ctGetFilespaceName(corrSTable_t*, corrSInfo_t* e) { return e != nullptr ? e->fsName : nullptr; }
char* ctGetMacHfsFsName(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr ? e->macHfsFsName : nullptr;
}
uint32_t ctGetBIsMacHfsFS(corrSTable_t*, corrSInfo_t* e) { return e != nullptr ? e->bIsMacHfsFS : 0; }
uint32_t ctGetBIsFSCaseSensitive(corrSTable_t*, corrSInfo_t* e) {
  // A null entry counts as case-sensitive, the stricter rule: names that differ in case are then
  // not taken for the same.
  return e != nullptr ? e->bIsFSCaseSensitive : 1;
}
char* ctGetFsAccess(corrSTable_t*, corrSInfo_t* e) { return e != nullptr ? e->fsAccess : nullptr; }
char* ctGetFilespaceType(corrSTable_t*, corrSInfo_t* e) { return e != nullptr ? e->fsType : nullptr; }

void ctGetDriveLetter(corrSTable_t*, corrSInfo_t* e, char* out) {
  // The buffer needs three bytes. Drive number 3 gives "C:" and the terminator.
  if (out == nullptr) return;
  out[0] = static_cast<char>((e != nullptr ? driveNumber(e) : 0) + 64);
  out[1] = ':';
  out[2] = '\0';
}

nfDate ctGetBackStartDate(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr ? e->backStartDate : nfDate{};
}
nfDate ctGetBackCompleteDate(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr ? e->backCompleteDate : nfDate{};
}
nfDate ctGetIncrImageDate(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr ? e->incrImageDate : nfDate{};
}
nfDate ctGetDeleteDate(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr ? e->deleteDate : nfDate{};
}
uint32_t ctGetMaxPathLength(corrSInfo_t* e) { return e != nullptr ? e->maxPathLength : 0; }
uint32_t ctGetObjectCount(corrSInfo_t* e) { return e != nullptr ? e->objectCount : 0; }
int ctGetFsCsType(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr && e->codePage == kCtUnicodeCodePage ? 1 : 0;
}
uint8_t ctGetFsRenameState(corrSTable_t*, corrSInfo_t* e) {
  return e != nullptr ? e->renameState : 0;
}
// Returns the address inside the entry and not a copy, so a write through it changes the table.
dsFSInfo_t* ctGetFsInfo(corrSInfo_t* e) { return e != nullptr ? &e->fsInfo : nullptr; }

void ctVolumeRecSpecs(uint8_t* specs) {
  const TestFlag_t* switches[] = {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED,
                                  &TEST_PVR_NUMBUFFST, &TEST_PVR_NUMBUFFSD};
  // Writes 16 bytes, four for each switch in the order of the array and with the highest byte
  // first; a switch that is off gives 0. The third switch with value 0x00010200 fills bytes 8 to
  // 11 with 00 01 02 00.
  for (int i = 0; i < 4; ++i) {
    uint32_t v = switches[i]->on ? switches[i]->value : 0;
    specs[4 * i] = static_cast<uint8_t>(v >> 24);
    specs[4 * i + 1] = static_cast<uint8_t>(v >> 16);
    specs[4 * i + 2] = static_cast<uint8_t>(v >> 8);
    specs[4 * i + 3] = static_cast<uint8_t>(v);
  }
}
