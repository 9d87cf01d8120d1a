/*
 * Answers the GUI's archive queries by relaying what the server returns, one response verb per
 * entry. Both handlers check the session, unpack the request, run the query and close with an end
 * verb that carries the final code. The object query streams: each answer is read from the server,
 * sent on and confirmed before the next is read. The description query instead collects its
 * entries in a list first and then sends them. Requests and responses share the agent session's
 * buffer, so a request has to be unpacked before the first response is packed.
 */
#include "programs/vltagent/query_archive.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/hl_queries.h"
#include "common/backup/net_attrib_header.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/object_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

constexpr uint16_t kCodePageSecondType = 0x7000;
constexpr int kRcMoreDescriptions = 907;
constexpr uint32_t kObjInfoRoom = 2048;

// Writes the fixed header and right behind it the platform-dependent part, and returns the length
// of both together. The buffer must have room for the two; nothing here checks it against
// kObjInfoRoom.
uint32_t netAttrib(const Attrib& attrib, uint8_t* out) {
  NetAttribHdr header;
  AttribToNet(&header, &attrib);
  memcpy(out, &header, sizeof header);
  int depLength = AttribDepToNetDep(out + sizeof header, &attrib.dep);
  return static_cast<uint32_t>(sizeof header) + static_cast<uint32_t>(depLength);
}

// The untyped pack function lets both kinds of response share this path. A packing error is
// returned without anything being sent.
int sendVerb(Sess_o* agentSess, int (*pack)(uint8_t*, const void*), const void* in) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = pack(verb, in);
  return rc != 0 ? rc : agentSess->sessSendVerb(verb);
}

int packArch(uint8_t* verb, const void* in) {
  return dicu::dicuPackArchQryResp(verb, *static_cast<const dicu::ArchQryRespInfo*>(in));
}
int packDesc(uint8_t* verb, const void* in) {
  return dicu::dicuPackArchDescQryResp(verb, *static_cast<const dicu::ArchDescRespInfo*>(in));
}

// The objects of the query, one response each: the code the list ended with.
int archList(Sess_o* serverSess, Sess_o* agentSess, const dicu::ArchQryRequest& req,
             dsTimer_t* timer, uint8_t csType, uint8_t hfs) {
  // One extra byte each for the terminator. The buffers are reused for every object, so a response
  // has to be sent before the next read overwrites them.
  std::vector<char> hl(kQryHlMax + 1, '\0'), ll(kQryLlMax + 1, '\0');
  char descr[kQryDescrMax + 1] = {};
  std::vector<uint8_t> objInfo(kObjInfoRoom);
  int rc = 0, sendRc = 0;
  for (;;) {
    uint32_t fsId = 0;
    Attrib attrib = {};
    ServerAttrib srv = {};
    rc = cuGetArchQryResp(serverSess, &fsId, hl.data(), ll.data(), &attrib, &srv, descr, csType,
                          hfs, nullptr);
    if (rc != 0) break;
    // The group list is allocated anew for each answer and not used here. It is freed before the
    // test below, so that skipped answers do not leak theirs.
    if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
    if (sendRc != 0) continue;  // the rest of a stopped list, read to its end
    dicu::ArchQryRespInfo r;
    r.fsID = fsId;
    r.type = srv.objType;
    r.hl = hl.data();
    r.ll = ll.data();
    r.copyGroup = attrib.copyGroup;
    r.mgmtClass = attrib.mgmtClass;
    r.versId = srv.objId;
    r.restoreOrder = srv.restoreOrder;
    r.insDate = srv.insDate;
    r.expDate = srv.expDate;
    r.descr = descr;
    r.objInfo = objInfo.data();
    r.objInfoLength = netAttrib(attrib, objInfo.data());
    r.fileSize = attrib.size;
    r.inexstat = static_cast<uint8_t>(attrib.inclExcl);
    fioAttrToNfdate(&attrib, &r.createDate, 2, 0);
    fioAttrToNfdate(&attrib, &r.lastAccessDate, 3, 0);
    fioAttrToNfdate(&attrib, &r.lastModifiedDate, 1, 0);
    r.retentionInitiated = srv.retentionInitiated;
    r.objHeld = srv.objHeld;
    sendRc = sendVerb(agentSess, packArch, &r);
    if (sendRc == 0) sendRc = dicu::dicuDoConfirm(agentSess, timer);
  }
  (void)req;
  // A failed send or a stop by the GUI outranks the server's code, which by then only says how the
  // unread rest ended.
  if (sendRc != 0) return sendRc;
  // A query without matches is reported like a list that came to its normal end.
  return rc == agent::kRcServerEmptyList ? agent::kRcListEnded : rc;
}

struct ListDeleter {
  void operator()(LinkedList_t* list) const { delete_LinkedList(list); }
};
struct PoolHolder {
  int pool = -1;
  // Pool numbers of 0 and below mean that none was created, so there is nothing to destroy.
  ~PoolHolder() {
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
  }
};

}  // namespace

int diArchQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diArchQuery\n");
  int rc = CheckSession(serverSess, 0);
  dicu::ArchQryRequest req;
  if (rc == 0) rc = dicu::dicuGetArchQryRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return agent::qfEndList(agentSess, rc);
  agent::QueryTimer timer(req.confirms);
  if (!timer.made()) return agent::qfEndList(agentSess, agent::kRcNoMemory);
  fileSpecPtr spec(fmNewFileSpec("", req.hl.c_str(), req.ll.c_str()));
  if (spec == nullptr) return agent::qfEndList(agentSess, agent::kRcNoMemory);
  // The first character of ll serves as the delimiter: "\*.c" sets '\'.
  if (!req.ll.empty()) fmSetDirDelimiter(spec.get(), req.ll[0]);
  fmSetfsID(spec.get(), req.fsID);
  spec->bIsMacHfsFS = req.bIsMacHfsFS;
  spec->bIsFSCaseSensitive = req.bIsFSCaseSensitive;
  if (agent::kQueryTsaTypeZero != 0) fmSetTsaType(spec.get(), 0);
  rc = agent::setLocalNameSpace(serverSess, spec.get(), req.fsID, req.node.c_str(), 0);
  if (rc != 0) return agent::qfEndList(agentSess, rc);
  rc = agent::qfBeginTxn(serverSess);
  if (rc != 0) return rc;
  spec->fsCsType = req.codePage == kCodePageSecondType ? 1 : 0;
  // Copied because spec is released before archList runs, which still needs the value to read
  // names.
  const uint8_t csType = spec->fsCsType;
  rc = cuArchQry(serverSess, req.node.c_str(), spec.get(), req.objType, req.mgmtClass,
                 req.copyGroup, req.owner.c_str(), req.ordering, &req.insLower, &req.insUpper,
                 &req.expLower, &req.expUpper, req.descr.c_str());
  spec.reset();
  if (rc == 0) rc = archList(serverSess, agentSess, req, timer.get(), csType, req.bIsMacHfsFS);
  return agent::qfEndList(agentSess, rc);
}

int diArchDescQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diArchDescQuery\n");
  int rc = CheckSession(serverSess, 0);
  dicu::ArchDescQryRequest req;
  if (rc == 0) rc = dicu::dicuGetArchDescQryRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return agent::qfEndZero(agentSess, rc);
  // Declared before the list, so that it is destroyed after it: the query receives both, and list
  // entries may refer to pool memory.
  PoolHolder pool;
  pool.pool = vltpCreate(4, __FILE__, __LINE__);
  std::unique_ptr<LinkedList_t, ListDeleter> list(agent::qfNewList());
  agent::QueryTimer timer(req.confirms);
  if (pool.pool <= 0 || list == nullptr || !timer.made())
    return agent::qfEndZero(agentSess, agent::kRcNoMemory);
  // given is 0 for the match-all pattern and 1 for a real description. The code page matters only
  // in the second case, so second stays 0 for match-all even when the request carries 0x7000.
  const int given = req.descr != gStrOSAnyMatch ? 1 : 0;
  const uint8_t second = given && req.codePage == kCodePageSecondType ? 1 : 0;
  rc = hlQryUniqueArchDescr(serverSess, list.get(), pool.pool, req.descr.c_str(), req.node.c_str(),
                            req.owner.c_str(), 0, given, second);
  // The first call passes 0 and may stop with 907. The GUI is then asked through a forced
  // confirmation, and only if it agrees is the query repeated with 1.
  if (rc == kRcMoreDescriptions) {
    rc = dicu::dicuDoConfirmForce(agentSess);
    if (rc == 0) {
      // The repeated query fills the same list, so entries from the first call would otherwise be
      // sent twice.
      list->DeleteAllItems(list.get());
      rc = hlQryUniqueArchDescr(serverSess, list.get(), pool.pool, req.descr.c_str(),
                                req.node.c_str(), req.owner.c_str(), 1, given, second);
    }
  }
  // No descriptions is not an error: the loop has nothing to send and the end verb carries 0.
  if (rc == agent::kRcServerEmptyList) rc = 0;
  if (rc == 0) {
    // Stops at the first entry that cannot be sent or is not confirmed; that code then goes into
    // the end verb.
    for (llNode_t* n = llGetNextItem(list.get(), nullptr); n != nullptr && rc == 0;
         n = llGetNextItem(list.get(), n)) {
      auto* e = static_cast<hlDescrEntry_t*>(n->data);
      dicu::ArchDescRespInfo r;
      r.descr = e->description != nullptr ? e->description : "";
      r.fsName = e->fsName != nullptr ? e->fsName : "";
      r.fsID = e->fsId;
      r.owner = e->owner != nullptr ? e->owner : "";
      r.insDate = e->insDate;
      r.descrVer = e->extra;
      r.codePage = e->isUnicode == 1 ? kCodePageSecondType : 0;
      rc = sendVerb(agentSess, packDesc, &r);
      if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
    }
  }
  // Only kRcListEnded gives a commit vote, with code 121. Any other result, a complete list with 0
  // included, goes out with the abort vote and its own code.
  if (rc == agent::kRcListEnded) return agent::qfSendEnd(agentSess, dicu::kVoteCommit, 121);
  return agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
}
