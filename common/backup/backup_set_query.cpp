/*
 * Queries the server for backup sets and turns the answers it can read into self-contained list
 * entries. The public function checks its arguments and the server function, then hands over to
 * the worker in namespace backup, which the header's table-of-contents overload calls directly.
 * The worker opens a transaction, sends the query and reads answers in a loop, where it also
 * replies to the server's confirmation and volume requests. Entries appended before a failure stay
 * in the caller's list, so a nonzero result can come with a partly filled one.
 */
#include "common/backup/backup_set_query.h"

#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/hl_queries.h"
#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr uint8_t kSrvFuncObjectSets = 10;
constexpr int kYieldEvery = 50;

// The entry and its strings in one block.
backupSetInfo_t* newEntry(int pool, const objSetQryResp_t& r) {
  // The name list comes with a length, so it is copied into a string that supplies the terminator
  // strlen relies on below.
  const std::string fsNames = r.fsNameList != nullptr ? std::string(r.fsNameList, r.fsNameListLength) : "";
  // Paired by index with slots below: texts[3] ends up in slots[3], the set's name. A change of
  // order or number must be made in both.
  const char* texts[] = {r.nodeName,     r.platform, "",        r.objectSetName, fsNames.c_str(),
                         r.descr,        r.command,  r.langAttr, r.serverName,   r.nodeNmList};
  size_t size = sizeof(backupSetInfo_t);
  // The terminator counts too: "AB" adds 3 bytes, an empty text still 1.
  for (const char* t : texts) size += std::strlen(t) + 1;
  void* block = pool > 0 ? mpAlloc(pool, size) : vltMalloc(size, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  auto* e = static_cast<backupSetInfo_t*>(block);
  char* next = static_cast<char*>(block) + sizeof(backupSetInfo_t);
  char** slots[] = {&e->nodeName,    &e->platform, &e->missingName, &e->name,       &e->fsNameList,
                    &e->description, &e->command,  &e->langAttr,    &e->serverName, &e->nodeNameList};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    const size_t n = std::strlen(texts[i]) + 1;
    std::memcpy(next, texts[i], n);
    *slots[i] = next;
    next += n;
  }
  e->objectSetType = r.objectSetType;
  e->tocExists = r.tocExists;
  e->retention = r.retention;
  e->generationDate = r.generationDate;
  e->objId = r.objId;
  e->formatVersion = r.protocol;
  e->dataType = r.dataType;
  e->baseObjId = r.baseObjId;
  e->baseDataType = r.baseDataType;
  return e;
}

}  // namespace

// The text pointers lead into the same block, so this one call releases them as well.
void backupSetInfoDestructor(void* data) {
  if (data != nullptr) vltFree(data, __FILE__, __LINE__);
}

int hlQryBackupSet(Sess_o* sess, LinkedList_t* sets, int pool, const char* node, const char* owner,
                   const char* setName, uint8_t setType, const char* description,
                   nfDate* insLow, nfDate* insHigh, nfDate* expLow, nfDate* expHigh,
                   const char* volumeName, uint8_t mountChoice, uint8_t objSetDataType,
                   int tocReqd, DccStatusOutput* output) {
  if (sess == nullptr || sets == nullptr) return backup::kRcBadArg;
  if (!sess->sessTestFuncMap(kSrvFuncObjectSets)) return backup::kRcNotBuilt;
  return backup::hlQueryBackupSets(sess, sets, pool, node, owner, setName, setType, description,
                                   insLow, insHigh, expLow, expHigh, volumeName, mountChoice,
                                   objSetDataType, tocReqd, output);
}

int backup::hlQueryBackupSets(Sess_o* sess, LinkedList_t* sets, int pool, const char* node,
                              const char* owner, const char* setName, uint8_t setType,
                              const char* description, nfDate* insLow, nfDate* insHigh,
                              nfDate* expLow, nfDate* expHigh, const char* volumeName,
                              uint8_t mountChoice, uint8_t objSetDataType, int tocReqd,
                              DccStatusOutput* output) {
  if (sess == nullptr || sets == nullptr) return backup::kRcBadArg;
  nfDate lo, hi;
  dateSetMinusInfinite(&lo);
  dateSetPlusInfinite(&hi);
  // The caller's dates are written but not read: the query takes the local open ranges, so
  // incoming values do not narrow it.
  for (nfDate* d : {insLow, expLow})
    if (d != nullptr) *d = lo;
  for (nfDate* d : {insHigh, expHigh})
    if (d != nullptr) *d = hi;
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuObjectSetQuery(sess, node, owner != nullptr && owner[0] != '\0' ? owner : gStrOSAnyMatch,
                          setName, setType, description, &lo, &hi, &lo, &hi, objSetDataType,
                          static_cast<uint8_t>(tocReqd));
  if (rc != 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "hlQryBackupSet: the query failed, rc = %d\n", rc);
    return rc;
  }
  int listed = 0;
  for (;;) {
    objSetQryResp_t resp = {};
    rc = cuGetObjectSetQryResp(sess, &resp);
    if (rc == 0) {
      if (resp.protocol > kBackupSetFormatMax) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                      "hlQueryBackupSet: cannot process: %s  Skipping. Uplevel "
                                      "server generated backupset.\n",
                                      resp.objectSetName);
      } else {
        // Yields before entries 1, 51, 101 and so on; skipped sets do not count.
        if (listed++ % kYieldEvery == 0) SwitchProcess();
        backupSetInfo_t* entry = newEntry(pool, resp);
        if (entry == nullptr || sets->InsertAtBottom(sets, entry) == nullptr) {
          // Only a heap entry is freed here; a block from a pool stays with the pool. The test has
          // to match the choice made in newEntry.
          if (entry != nullptr && pool <= 0) backupSetInfoDestructor(entry);
          rc = backup::kRcNoMemory;
        }
      }
    }
    // Must come before the exits below; the entry holds its own copy of the names by now.
    if (resp.fsNameList != nullptr) vltFree(resp.fsNameList, __FILE__, __LINE__);
    if (rc == 0) continue;
    if (rc == kObjSetRcConfirm) {
      rc = cuConfirmRespNum(sess, 1, 1);
      if (rc == 0) continue;
      return rc;
    }
    if (rc == kObjSetRcVolumeOrder1 || rc == kObjSetRcVolumeOrder3 || rc == kObjSetRcVolumeOther) {
      // The parameter's address is passed, so a choice changed here holds for later volume
      // requests of this call without reaching the caller.
      rc = backup::hlAnswerVolume(sess, rc, volumeName, &mountChoice, output);
      if (rc == 0) continue;
      return rc;
    }
    if (rc == backup::kRcUserStopped) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "hlQryBackupSet(): Operation stopped by user.\n");
      return backup::kRcStoppedByUser;
    }
    // 121 marks the end of the answers and becomes 0; other codes pass unchanged, among them the
    // 102 set after a failed allocation.
    return rc == 121 ? 0 : rc;
  }
}
