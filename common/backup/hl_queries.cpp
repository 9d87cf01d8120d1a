/*
 * Collects archive and object-set descriptions from the server into a caller's list, and sends
 * changes to archived objects. hlQryUniqueDescription chooses between the two queries by object
 * type; both begin a transaction, send the query and append one entry per answer until the server
 * finishes. An object-set query can be interrupted by questions, which are answered in the same
 * loop before reading goes on. A pool number above 0 puts the entries in that pool; otherwise each
 * is a heap block to be freed with hlDescrEntryDestructor. The point-in-time date and the Unicode
 * override are shared by the whole process.
 */
#include "common/backup/hl_queries.h"

#include <atomic>
#include <cstring>

#include "common/backup/backup_constants.h"
#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

using namespace backup;

// Read and written from any thread; the date itself is the caller's.
std::atomic<nfDate*> toDate{nullptr};
// Null means that the session itself is asked.
std::atomic<hlUnicodeSession_t> unicodeAnswer{nullptr};

constexpr uint8_t kSrvFuncArchDescr = 6;
constexpr uint8_t kSrvFuncObjectSets = 10;
constexpr uint8_t kObjTypeBackupSet = 8;
constexpr uint8_t kObjSetTypeBackupSet = 7;
constexpr int kYieldEvery = 50;
constexpr int kFuncStateBackupSet = 5;
constexpr uint16_t kMsgBackupSet = 57;

bool unicodeSession(Sess_o* sess) {
  // Loaded once into a local, so that a reset from another thread cannot make it null between the
  // test and the call.
  hlUnicodeSession_t answer = unicodeAnswer.load(std::memory_order_acquire);
  return answer != nullptr ? answer(sess) != 0 : sess->sessIsUnicodeEnabled() != 0;
}

// A description entry and its strings in one block, from the pool or the heap.
hlDescrEntry_t* newDescrEntry(int pool, const char* descr, const char* fsName, uint32_t fsId,
                              const char* owner, const nfDate& insDate, uint8_t extra,
                              uint8_t isUnicode) {
  const char* texts[] = {descr, fsName, owner};
  size_t size = sizeof(hlDescrEntry_t);
  // All three texts must be non-null. For abc, /fs and joe the block is the structure plus 4 + 4 +
  // 4 bytes, terminators included.
  for (const char* t : texts) size += std::strlen(t) + 1;
  void* block = pool > 0 ? mpAlloc(pool, size) : vltMalloc(size, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  auto* e = static_cast<hlDescrEntry_t*>(block);
  char* next = static_cast<char*>(block) + sizeof(hlDescrEntry_t);
  // Must stay in the same order as texts, because the loop pairs them by index.
  char** slots[] = {&e->description, &e->fsName, &e->owner};
  for (int i = 0; i < 3; ++i) {
    const size_t n = std::strlen(texts[i]) + 1;
    std::memcpy(next, texts[i], n);
    *slots[i] = next;
    next += n;
  }
  e->fsId = fsId;
  e->insDate = insDate;
  e->extra = extra;
  e->isUnicode = isUnicode;
  return e;
}

int append(LinkedList_t* list, int pool, hlDescrEntry_t* entry) {
  // Takes a failed allocation as well, so callers can pass the result of newDescrEntry straight
  // in.
  if (entry == nullptr) return kRcNoMemory;
  if (list->InsertAtBottom(list, entry) == nullptr) {
    // An entry the list did not take has no other owner, so a heap block is freed here; a pool
    // block goes with its pool.
    if (pool <= 0) hlDescrEntryDestructor(entry);
    return kRcNoMemory;
  }
  return 0;
}

// One archive description query read to its end: 0 after 2 or 121.
int archDescrQuery(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                   const char* node, const char* owner, int confirmMode, uint8_t csByte,
                   int& answers) {
  // The widest possible range, so that the dates exclude no description.
  nfDate lo, hi;
  dateSetMinusInfinite(&lo);
  dateSetPlusInfinite(&hi);
  int rc = cuArchDescQry(sess, node, owner, &lo, &hi, pattern, csByte);
  if (rc != 0) return rc;
  const bool unicode = unicodeSession(sess);
  char descr[kQryDescrMax + 1];
  char fsName[kQryFsNameMax + 1];
  char ownerName[kQryOwnerMax + 1];
  for (;;) {
    uint32_t fsId = 0;
    nfDate ins{};
    uint8_t descrVer = 0, ucs2 = 0;
    // The buffers are reused for each answer and emptied first, so that a text an answer leaves
    // out does not repeat the previous one.
    descr[0] = fsName[0] = ownerName[0] = '\0';
    rc = cuGetArchDescQryResp(sess, descr, fsName, &fsId, ownerName, &ins, &descrVer, confirmMode,
                              &ucs2);
    if (rc != 0) break;
    // Yields at the first answer, then at the 51st and the 101st. The counter belongs to the
    // caller and runs on through a second query.
    if (answers++ % kYieldEvery == 0) SwitchProcess();
    // Marked as Unicode only if both the session and this answer say so.
    rc = append(list, pool,
                newDescrEntry(pool, descr, fsName, fsId, ownerName, ins, descrVer,
                              unicode && ucs2 != 0 ? 1 : 0));
    if (rc != 0) return rc;
  }
  return rc == 2 || rc == kQryRcFinished ? 0 : rc;
}

}  // namespace

// ---- Point in time ----------------------------------------------------------------

void hlSettoDate(nfDate* date) { toDate.store(date, std::memory_order_release); }
// The argument is ignored: whichever date is set gets cleared.
void hlResettoDate(nfDate* /*date*/) { toDate.store(nullptr, std::memory_order_release); }
// Pairs with the release store of the setter, so a reader sees the date as it was filled in before
// being set. Only the pointer is kept, so the date must stay alive until it is reset.
const nfDate* hlGettoDate() { return toDate.load(std::memory_order_acquire); }

// ---- Descriptions ---------------------------------------------------------------------

void hlDescrEntryDestructor(void* entry) {
  // The strings lie in the same block as the entry, so one free releases everything. Not for
  // entries taken from a pool.
  if (entry != nullptr) vltFree(entry, __FILE__, __LINE__);
}

// Sends one query with csByte if the caller fixed the case, one with 0 if the session is not
// Unicode, and one with 1 if the pattern matches anything; any other pattern is asked for with 0
// and then with 1. Entries appended before an error stay in the list.
int hlQryUniqueArchDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                         const char* node, const char* owner, int confirmMode, int caseGiven,
                         uint8_t csByte) {
  if (sess == nullptr || list == nullptr) return kRcBadArg;
  if (!sess->sessTestFuncMap(kSrvFuncArchDescr)) return kRcNotBuilt;
  const char* p = pattern != nullptr ? pattern : gStrOSAnyMatch;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  int answers = 0;
  if (caseGiven != 0)
    return archDescrQuery(sess, list, pool, p, node, owner, confirmMode, csByte, answers);
  if (!unicodeSession(sess))
    return archDescrQuery(sess, list, pool, p, node, owner, confirmMode, 0, answers);
  if (std::strcmp(p, gStrOSAnyMatch) == 0)
    return archDescrQuery(sess, list, pool, p, node, owner, confirmMode, 1, answers);
  // A description may have been stored in either code set: ask for both.
  rc = archDescrQuery(sess, list, pool, p, node, owner, confirmMode, 0, answers);
  if (rc != 0) return rc;
  // The second query needs a transaction begun for it, like the first. Its entries go to the end
  // of the same list.
  rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  return archDescrQuery(sess, list, pool, p, node, owner, confirmMode, 1, answers);
}

int hlQryUniqueObjDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                        const char* node, const char* owner, uint8_t objSetType,
                        const char* volumeName, uint8_t mountChoice, DccStatusOutput* output) {
  if (sess == nullptr || list == nullptr) return kRcBadArg;
  if (!sess->sessTestFuncMap(kSrvFuncObjectSets)) return kRcNotBuilt;
  nfDate lo, hi;
  dateSetMinusInfinite(&lo);
  dateSetPlusInfinite(&hi);
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuObjectDescQry(sess, objSetType, node, owner, &lo, &hi,
                         pattern != nullptr ? pattern : gStrOSAnyMatch);
  if (rc != 0) return rc;
  char descr[kObjSetDescrMax + 1];
  char ownerName[kObjSetNameMax + 1];
  for (;;) {
    nfDate ins{};
    uint8_t descrVer = 0, type = 0;
    descr[0] = ownerName[0] = '\0';
    rc = cuGetObjectDescQryResp(sess, descr, ownerName, &ins, &descrVer, &type);
    // Inside the switch, continue goes on with the outer loop and reads the next answer; only a
    // return leaves the query.
    switch (rc) {
      case 0:
        // The response carries no file space, so the name is empty and the number is always 1.
        rc = append(list, pool, newDescrEntry(pool, descr, "", 1, ownerName, ins, descrVer, 0));
        if (rc != 0) return rc;
        continue;
      case kRcUserStopped:
        TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "hlQryUniqueObjDescr(): Operation stopped by user.\n");
        return kRcStoppedByUser;
      case kObjSetRcVolumeOrder1:
      case kObjSetRcVolumeOrder3:
      case kObjSetRcVolumeOther:
        // mountChoice is this function's own copy. A changed choice holds for later questions of
        // the same query, but the caller does not see it.
        rc = hlAnswerVolume(sess, rc, volumeName, &mountChoice, output);
        if (rc != 0) return rc;
        continue;
      case kObjSetRcConfirm:
        rc = cuConfirmRespNum(sess, 1, 1);
        if (rc != 0) return rc;
        continue;
      default:
        // Only the finish code becomes 0; unlike in the archive query, code 2 is passed on to the
        // caller.
        return rc == kQryRcFinished ? 0 : rc;
    }
  }
}

int hlQryUniqueDescription(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                           const char* node, const char* owner, int confirmMode, uint8_t objType,
                           const char* volumeName, uint8_t mountChoice, int caseGiven,
                           uint8_t csByte, DccStatusOutput* output) {
  if (objType == kObjTypeBackupSet)
    return hlQryUniqueObjDescr(sess, list, pool, pattern, node, owner, kObjSetTypeBackupSet,
                               volumeName, mountChoice, output);
  return hlQryUniqueArchDescr(sess, list, pool, pattern, node, owner, confirmMode, caseGiven,
                              csByte);
}

int hlIsDescriptionUnique(Sess_o* sess, const char* description, const char* node,
                          const char* owner, int confirmMode, int* unique) {
  // Set before the checks, so that every failure leaves the answer at 0.
  if (unique != nullptr) *unique = 0;
  if (sess == nullptr || unique == nullptr) return kRcBadArg;
  if (!sess->sessTestFuncMap(kSrvFuncArchDescr)) return kRcNotBuilt;
  const int pool = vltpCreate(4, __FILE__, __LINE__);
  if (pool <= 0) return kRcNoMemory;
  LinkedList_t* list = new_LinkedList(nullptr, pool);
  if (list == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  const int rc = hlQryUniqueArchDescr(sess, list, pool, description, node, owner, confirmMode, 0, 0);
  // Exactly one entry is needed: a description that is not found gives 0 just as one found twice
  // does.
  if (rc == 0 && list->GetNumItems(list) == 1) *unique = 1;
  // The list was created in the pool, so it has to be deleted before the pool is destroyed.
  delete_LinkedList(list);
  vltpDestroy(pool, __FILE__, __LINE__);
  return rc;
}

// ---- Backup-set volumes -----------------------------------------------------------------

namespace backup {

int hlAnswerVolume(Sess_o* sess, int question, const char* volumeName, uint8_t* mountChoice,
                   DccStatusOutput* output) {
  DccStatusBlock block(static_cast<cliFuncState_t>(kFuncStateBackupSet), nullptr);
  DccTaskletMsgBackupset msg(nullptr, kMsgBackupSet);
  if (msg.payload == nullptr) return kRcNoMemory;
  DccBackupsetVolume* volume = msg.payload;
  std::snprintf(volume->volName, sizeof volume->volName, "%s", volumeName != nullptr ? volumeName : "");
  volume->volKind = question == kObjSetRcVolumeOrder1 ? 1 : question == kObjSetRcVolumeOrder3 ? 3 : 2;
  volume->volFlag = 1;
  // Choice 2 goes out as answer 1 and any other choice as 0. After the prompt, 1 comes back as
  // choice 2 and the rest as 1.
  volume->answer = *mountChoice == 2 ? 1 : 0;
  // The first kind of question is answered from the given name and choice without asking; the
  // others need a status output to put the question to.
  if (question != kObjSetRcVolumeOrder1) {
    if (output == nullptr) return kRcNoStatusOutput;
    output->ccStatusOutput(&block, &msg);
    *mountChoice = volume->answer == 1 ? 2 : 1;
  }
  // The output can write into the message, so the name is terminated again before it is sent.
  volume->volName[sizeof volume->volName - 1] = '\0';
  const TestFlag_t* switches[] = {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED, &TEST_PVR_NUMBUFFST,
                                  &TEST_PVR_NUMBUFFSD};
  uint8_t specs[16] = {};
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = switches[i]->on ? switches[i]->value : 0;
    // Each value is stored with its high byte first: 0x00012000 becomes 0, 1, 32, 0. A switch that
    // is off sends four zero bytes.
    for (int b = 0; b < 4; ++b) specs[4 * i + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
  }
  return cuSendGetVolumeInfoResp(sess, *mountChoice, volume->volName, specs, sizeof specs);
}

void hlSetUnicodeSession(hlUnicodeSession_t answer) {
  // Null brings back the session's own answer.
  unicodeAnswer.store(answer, std::memory_order_release);
}

}  // namespace backup

// ---- Archive change ---------------------------------------------------------------------

int hlArchUpdObj(Sess_o* sess, uint16_t updKind, uint8_t /*updByte*/, uint64_t objId,
                 const char* text, const uint8_t* objInfo, uint16_t objInfoLen, const char* text2,
                 uint8_t csType) {
  if (sess == nullptr) return kRcBadArg;
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuArchUpd(sess, csType, objId, text, objInfo, objInfoLen, text2, updKind);
  if (rc != 0) return rc;
  uint8_t vote = 1;
  uint8_t reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  // A return of 0 from cuEndTxn says only that the exchange worked. Whether the change was kept is
  // in the vote, so an abort returns the server's reason as the result.
  return vote == kVoteAbort ? reason : 0;
}
