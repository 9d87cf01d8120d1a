// The load of every backup set's table of contents that a backup query of
// inactive versions asks for first: a nested backup-set query on the same
// handle collects the sets' ids, then the load is asked for and polled until
// the server has it.
#include <cstring>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"

namespace {

// The buffer the nested query offers for each answer.
constexpr uint32_t kSetAnswerRoom = 3056;
constexpr uint8_t kLoadTocLoad = 5;
constexpr uint8_t kSetDataTypeAll = 0xFF;
constexpr uint8_t kSetDataTypeBackup = 2;

const char* statusName(uint8_t status) {
  return status == 1 ? "RUNNING" : status == 2 ? "COMPLETE" : "ERROR";
}

struct LoadCalls {
  vltHandle_t handle;
  LinkedList_t* ids;
  int16_t failed;  // the first failing kvdLoadToc, which ends the polling
};

int loadStep(void* context, uint8_t action, uint32_t token, ctTocLoadReply* reply) {
  auto* c = static_cast<LoadCalls*>(context);
  kvdLoadTocIn_t in{};
  in.stVersion = 2;
  in.action = action;
  in.idList = action == kLoadTocLoad ? c->ids : nullptr;
  in.tocSetToken = token;
  in.mergeActive = 1;
  kvdLoadTocOut_t out{};
  int16_t rc = kvdLoadToc(c->handle, &in, &out);
  if (rc != 0) {
    c->failed = rc;
    return rc;
  }
  reply->token = out.tocSetToken;
  reply->status = out.status;
  reply->abortReason = out.abortReasonCode;
  reply->percent = out.percentComplete;
  reply->delay = out.statusQryDelay;
  if (TR_API)
    trPrintf(__FILE__, __LINE__,
             "tocSetToken is >%d< status is >%s : %d< percent is >%d< delay is >%d< \n",
             static_cast<int>(out.tocSetToken), statusName(out.status), out.status,
             out.percentComplete, out.statusQryDelay);
  return 0;
}

// The ids of every backup set of the node: 0, 2 when there is none, or the
// query's code. The nested query is ended in every case.
int16_t collectSetIds(vltHandle_t handle, LinkedList_t* ids) {
  kvdQryBackupSetData q{};
  q.stVersion = 1;
  q.owner = "";
  q.bkSetName = "*";
  q.descr = "*";
  q.insDateUpperBound.year = 0xFFFF;
  q.expDateUpperBound.year = 0xFFFF;
  q.objectSetDataType =
      TEST_BACKUPSET_APPL_LOAD_TOC.on && TEST_BACKUPSET_APPL_LOAD_TOC.value == 2 ? kSetDataTypeAll
                                                                                 : kSetDataTypeBackup;
  q.tocReqd = 0;
  int16_t rc = kvdBeginQuery(handle, qtBackupSet, &q);
  if (rc != 0) return rc;
  alignas(8) char room[kSetAnswerRoom] = {};
  for (;;) {
    auto* answer = reinterpret_cast<kvdQryRespBackupSetData*>(room);
    memset(room, 0, sizeof room);
    answer->stVersion = 1;
    DataBlk block{};
    block.stVersion = 2;
    block.bufferLen = sizeof room;
    block.bufferPtr = room;
    rc = kvdGetNextQObj(handle, &block);
    if (rc != api::kRcMoreData) break;
    auto* id = static_cast<uint64_t*>(vltMalloc(sizeof(uint64_t), __FILE__, __LINE__));
    if (id == nullptr || llInsertAtBottom(ids, id) == nullptr) {
      if (id != nullptr) vltFree(id, __FILE__, __LINE__);
      kvdEndQuery(handle);
      return api::kRcNoMemory;
    }
    *id = api::join64(answer->objId);
  }
  int16_t end = kvdEndQuery(handle);
  if (rc == api::kRcNoMatch) return api::kRcNoMatch;
  if (rc != api::kRcMoreNone) return rc;
  return end;
}

}  // namespace

int16_t LoadAllBackupSetTocs(S_DSANCHOR* anchor, kvdObjName*, uint32_t* token) {
  *token = 0;
  LinkedList_t* ids = new_LinkedList(StandardFreeDestructor, 0);
  if (ids == nullptr) return api::kRcNoMemory;
  int16_t rc = collectSetIds(anchor->handle, ids);
  if (rc != 0) {
    delete_LinkedList(ids);
    return rc == api::kRcNoMatch ? 0 : rc;
  }
  LoadCalls calls{anchor->handle, ids, 0};
  ctTocLoadReply last{};
  int sent = 0;
  int polled = ctPollTocLoad(loadStep, &calls, &last, &sent);
  delete_LinkedList(ids);
  if (polled != 0 && calls.failed == 0) {
    // The server kept the load running past the poll's limit.
    if (TR_API) trPrintf(__FILE__, __LINE__, "LoadAllBackupSetTocs: load not done, rc %d\n", polled);
    return static_cast<int16_t>(polled);
  }
  // A failing request ends the polling: the token is the last the server gave.
  *token = last.abortReason != 0 ? 0 : last.token;
  return static_cast<int16_t>(last.abortReason);
}
