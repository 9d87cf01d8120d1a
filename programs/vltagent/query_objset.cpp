/*
 * Answers two GUI queries about backup sets along the same path. Each handler parses its request,
 * lets querySession choose the session to ask, and has a high-level query fill a linked list, with
 * a memory pool passed along. Only when that query is finished does the handler walk the list and
 * send a response per entry, with a confirmation check after each. Timer, pool and list are
 * released by their holders on every way out, and endSet closes the exchange with the GUI.
 */
#include "programs/vltagent/query_objset.h"

#include <memory>
#include <string>

#include "common/backup/backup_set_query.h"
#include "common/backup/hl_queries.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_output.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/object_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"
#include "programs/vltagent/status_output.h"

namespace {

constexpr uint8_t kAttrNodeOfQuery = 38;
constexpr uint8_t kAttrOwnerOfQuery = 39;
constexpr uint8_t kAttrWaitsForUser = 50;
constexpr uint16_t kNodeTypeLocalMedia = 1;

struct ListDeleter {
  void operator()(LinkedList_t* list) const { delete_LinkedList(list); }
};
// Pool numbers of 0 or below mean that no pool was made, which matches the handlers' own check.
// Declare the holder before the list, so that the list is destroyed first and does not outlive the
// pool used with it.
struct PoolHolder {
  int pool = -1;
  ~PoolHolder() {
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
  }
};

// Marks the agent session as waiting for its user while it lives.
struct WaitMark {
  explicit WaitMark(Sess_o* sess) : sess_(sess) { sess_->sessSetBool(kAttrWaitsForUser, 1); }
  // The mark is set to 0, not back to its earlier value, so a nested WaitMark on the same session
  // would end the outer one early.
  ~WaitMark() { sess_->sessSetBool(kAttrWaitsForUser, 0); }
  Sess_o* sess_;
};

// The session of the query: the server's, or for sets on local media the
// in-process virtual server's, checked. Null with *rc set when none.
Sess_o* querySession(Sess_o* serverSess, uint16_t nodeType, int* rc) {
  *rc = 0;
  // Only node type 1 leads to the virtual server; any other value keeps the server's session.
  if (nodeType != kNodeTypeLocalMedia) return serverSess;
  Sess_o* vs = diGetVSSession(serverSess);
  if (vs == nullptr) {
    *rc = agent::kRcNoMemory;
    return nullptr;
  }
  *rc = CheckSession(vs, 0);
  // When the check fails the session is still returned, so callers must test rc and not the
  // pointer.
  return vs;
}

// A request without a node means the node of the session being asked, which for local media is the
// virtual server's session and not serverSess.
std::string nodeOf(Sess_o* sess, const std::string& node) {
  return node.empty() ? sess->sessGetString(kAttrNodeOfQuery) : node;
}

// Text fields of a list entry may be null, and a std::string must not be built from a null
// pointer.
std::string orEmpty(const char* s) { return s != nullptr ? s : ""; }

int endSet(Sess_o* agentSess, int rc) {
  if (rc == agent::kRcListEnded) return agent::qfSendEnd(agentSess, dicu::kVoteCommit, 121);
  return agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
}

}  // namespace

int diObjSetDescQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diObjSetDescQuery\n");
  // The prompts of a query of local media go to the GUI.
  DdiBStatusOutput output(serverSess, agentSess);
  // The request is parsed in full before anything is sent, because the responses are later packed
  // into the same session buffer.
  dicu::ObjSetDescQryRequest req;
  int rc = dicu::dicuGetObjSetDescQryRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return endSet(agentSess, rc);
  Sess_o* sess = querySession(serverSess, req.nodeType, &rc);
  if (rc != 0) return endSet(agentSess, rc);
  agent::QueryTimer timer(req.confirms);
  PoolHolder pool;
  pool.pool = vltpCreate(4, __FILE__, __LINE__);
  std::unique_ptr<LinkedList_t, ListDeleter> list(new_LinkedList(nullptr, 0));
  // One test covers all three resources; whichever of them were made are released by their holders
  // on this return.
  if (!timer.made() || pool.pool <= 0 || list == nullptr) return endSet(agentSess, agent::kRcNoMemory);
  std::string node = nodeOf(sess, req.node);
  rc = hlQryUniqueDescription(sess, list.get(), pool.pool, req.descr.c_str(), node.c_str(),
                              sess->sessGetString(kAttrOwnerOfQuery), 1, req.queryType,
                              req.location.c_str(), req.deviceType, 0, 0, &output);
  // The list is walked only if the query gave 0, so a partly filled list from a failed query is
  // not sent.
  for (llNode_t* n = rc == 0 ? llGetNextItem(list.get(), nullptr) : nullptr; n != nullptr && rc == 0;
       n = llGetNextItem(list.get(), n)) {
    auto* e = static_cast<hlDescrEntry_t*>(n->data);
    dicu::ObjSetDescRespInfo r;
    r.descr = orEmpty(e->description);
    r.fsName = orEmpty(e->fsName);
    r.fsID = e->fsId;
    r.insDate = e->insDate;
    r.descrVer = e->extra;
    uint8_t* verb = agentSess->sessGetBufferP();
    rc = dicu::dicuPackObjSetDescQryResp(verb, r);
    if (rc == 0) rc = agentSess->sessSendVerb(verb);
    // A nonzero code from the confirmation ends the loop like a failed send: if it comes after the
    // second of three entries, the third is never packed.
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
  }
  return endSet(agentSess, rc);
}

int diObjSetQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diObjSetQuery\n");
  DdiBStatusOutput output(serverSess, agentSess);
  dicu::ObjSetQryRequest req;
  int rc = dicu::dicuGetObjSetQryRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return endSet(agentSess, rc);
  Sess_o* sess = querySession(serverSess, req.nodeType, &rc);
  if (rc != 0) return endSet(agentSess, rc);
  agent::QueryTimer timer(req.confirms);
  PoolHolder pool;
  pool.pool = vltpCreate(4, __FILE__, __LINE__);
  std::unique_ptr<LinkedList_t, ListDeleter> list(new_LinkedList(nullptr, 0));
  if (!timer.made() || pool.pool <= 0 || list == nullptr) return endSet(agentSess, agent::kRcNoMemory);
  std::string node = nodeOf(sess, req.node);
  {
    // The block limits the mark to the query itself, so it is cleared again before the first
    // response goes out, and also when the query fails.
    WaitMark waiting(agentSess);
    rc = hlQryBackupSet(sess, list.get(), pool.pool, node.c_str(),
                        sess->sessGetString(kAttrOwnerOfQuery), req.objectSetName.c_str(),
                        req.objectSetType, req.descr.c_str(), &req.insLower, &req.insUpper,
                        &req.expLower, &req.expUpper, req.location.c_str(), req.deviceType,
                        req.objectSetDataType, req.tocReqd, &output);
  }
  // All sets are in memory by now, so stopping partway through the sending leaves no unread query
  // results on the queried session.
  for (llNode_t* n = rc == 0 ? llGetNextItem(list.get(), nullptr) : nullptr; n != nullptr && rc == 0;
       n = llGetNextItem(list.get(), n)) {
    // The entry still belongs to the list; its texts are copied into r, with null turned into an
    // empty string.
    auto* e = static_cast<backupSetInfo_t*>(n->data);
    dicu::ObjSetRespInfo r;
    r.objectSetName = orEmpty(e->name);
    r.objectSetType = e->objectSetType;
    r.tocExists = e->tocExists;
    r.fsNameList = orEmpty(e->fsNameList);
    r.command = orEmpty(e->command);
    r.langAttr = orEmpty(e->langAttr);
    r.retention = e->retention;
    r.objectSetDataType = e->dataType;
    r.generationDate = e->generationDate;
    r.objId = e->objId;
    r.baseObjId = e->baseObjId;
    r.nodeNmList = orEmpty(e->nodeNameList);
    r.baseDataType = e->baseDataType;
    r.serverName = orEmpty(e->serverName);
    r.descr = orEmpty(e->description);
    r.protocol = e->formatVersion;
    // The buffer is asked for again for each response, and a failed pack skips both the send and
    // the confirmation.
    uint8_t* verb = agentSess->sessGetBufferP();
    rc = dicu::dicuPackObjSetQryResp(verb, r);
    if (rc == 0) rc = agentSess->sessSendVerb(verb);
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
  }
  return endSet(agentSess, rc);
}
