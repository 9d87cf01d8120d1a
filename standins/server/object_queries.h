// vltserver's query and retrieval verbs over the object store: the backup
// and archive queries, the object-description and object-set queries, the
// restore query and the retrieval of object data. Each is called by the
// session's dispatch with the verb received still in the session's buffer
// and answers through the context; each ends the list (and the
// transaction) with the server's EndTxn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "standins/server/access_rules.h"

class DccVirtualServerSession;
class DccVirtualServerCU;
class DString;
struct nfDate;

namespace server {

class Catalogue;
class CatalogueTxn;
class ObjectDataReader;
class ObjectStore;
struct ObjectRecord;
class ServerLog;
struct NqrSplits;

// What a query verb works with: the session it answers on, the stores, the
// log and who is asking. The callbacks keep the session's buffer rules:
// the verb received is `verb` until dropVerb gives it back (or a parser that
// hands the verb back to the pool is followed by verbHandedBack); an answer
// is built in the buffer answerBuffer returns and sent with sendAnswer (or by
// a vscuSend builder followed by answered).
// The group that a session's inserts join. GroupHandler BEGIN makes the
// next insert its leader; OPEN and ADD name a leader of the node; CLOSE
// ends it, and so does an abort of the transaction that inserted the leader.
struct SessionGroup {
  bool open = false;
  bool leaderPending = false;  // BEGIN seen, its leader not inserted yet
  uint8_t groupType = 0;
  uint64_t leaderId = 0;  // 0 while the leader is an insert of the open transaction
  int leaderIndex = -1;   // that insert's place among the transaction's inserts
};

struct ObjectQueryContext {
  ObjectQueryContext(DccVirtualServerSession& session, DccVirtualServerCU& codec,
                     Catalogue& cat, ObjectStore& objects, ServerLog& serverLog)
      : sess(session), cu(codec), catalogue(cat), store(objects), log(serverLog) {}

  DccVirtualServerSession& sess;
  DccVirtualServerCU& cu;
  Catalogue& catalogue;
  ObjectStore& store;
  ServerLog& log;
  uint32_t sessionNumber = 0;
  // The node that signed on, and the node the session acts for (the proxy
  // target after a granted ProxyNodeBegin, else the same node). A verb never
  // acts on a node it names itself.
  int64_t sessionNodeId = 0;
  int64_t actingNodeId = 0;
  // The access rules other nodes grant this session's node, by the granting
  // node, as the session's queries found them (ObjRtrv reads by them); and
  // the rules the current query reads by, null when it reads by right.
  std::map<int64_t, std::vector<AccessRuleRecord>>* granted = nullptr;
  const std::vector<AccessRuleRecord>* readByRules = nullptr;
  std::string nodeName;  // the signed-on node's stored name
  // The key a key block of this session is enciphered under (what the
  // client's session encrypt hook uses: the signed-on node's password-derived
  // key, 16 bytes with the DES key in the first 8; sealClientKey of
  // server_auth.h builds the block), or null when the session signed on
  // without authentication: a stored key is then never sent.
  const uint8_t* sessionKey = nullptr;
  // The server's function map as announced to this session (16 bytes).
  const uint8_t* serverMap = nullptr;
  // True when the session may receive verbs longer than 64 KiB.
  bool largeVerbs = false;

  uint8_t* verb = nullptr;
  uint32_t verbLength = 0;
  std::function<void()> dropVerb;
  std::function<void()> verbHandedBack;
  // A buffer of kCommBufferSize bytes for the next answer, null when none
  // can be had (the session then ends).
  std::function<uint8_t*()> answerBuffer;
  // Sends the verb built in the answer buffer: 0 or the send's code.
  std::function<int()> sendAnswer;
  std::function<void()> answered;
  // The server's EndTxn ending a list (reason 0: vote commit), which ends
  // the transaction: 0 or the send's code.
  std::function<int(int reason)> endList;
  // Logs a failed verb; the transaction's vote becomes abort with reason.
  std::function<void(uint8_t reason, const char* what)> failVerb;
  // The open transaction's staged catalogue writes, which EndTxn applies
  // all together or not at all; null outside a transaction.
  CatalogueTxn* txn = nullptr;
  // The session's group, which GroupHandler begins, opens and closes.
  SessionGroup* group = nullptr;
  // The removable volumes mounted in the session (null: none can be), and
  // how long a mount takes.
  std::set<uint32_t>* mountedVolumes = nullptr;
  uint32_t mountDelayMs = 0;

  // The answers of the client inside a no-query restore stream: receive
  // gives the next verb (one CRC verb skipped), which stays the caller's
  // until release; 0 or the receipt's code. dropDue tells, after an answer
  // was acted on, whether --drop-after cuts the connection there (it is
  // then cut).
  std::function<int(uint8_t** verb)> receive;
  std::function<void(uint8_t* verb)> release;
  std::function<bool()> dropDue;
  // --ask-volume K: GetVolumeInfo goes out before the K-th object (0 never).
  uint32_t askVolumeAt = 0;
  // --arch-desc-confirm N: Confirm goes out before the N-th archive
  // description (0 never); it needs receive and release.
  uint32_t archDescConfirmAt = 0;
  // --nqr-paths N (with --volumes): the sessions a stream is split over, and
  // the server's splits; 0 or null: no split.
  uint32_t nqrPaths = 0;
  NqrSplits* splits = nullptr;
};

// Helpers the no-query restore shares with the queries.
// The local date of a catalogue time (the zero date for 0), and back (0 for
// the two infinite dates).
nfDate localDateOf(int64_t seconds);
int64_t secondsOfDate(const nfDate& date);
// The node a verb names, as the queries resolve it: the session's (or its
// proxy target) when empty, another only when granted. False otherwise.
bool namedNode(ObjectQueryContext& ctx, const DString& named, int64_t* nodeId);
// The stored data of an object in classic Data verbs of at most 32,768
// bytes, markers in place: 0 or the failing code of the session. Data that
// cannot be read whole is logged and sets *unreadable; the object then ends
// with kEndDataUnavailable.
int sendObjectData(ObjectQueryContext& ctx, const ObjectRecord& record, bool* unreadable);
// The same from a reader the caller opened (null: openRc says why).
int sendObjectDataFrom(ObjectQueryContext& ctx, const ObjectRecord& record,
                       std::unique_ptr<ObjectDataReader> reader, int openRc, bool* unreadable);

// Each returns 0 when the session goes on, or a code that ends it (a send
// that failed, no buffer).
int doBackActiveQry(ObjectQueryContext& ctx);
int doBackQry(ObjectQueryContext& ctx);
int doBackQryEnhanced3(ObjectQueryContext& ctx);
int doArchQry(ObjectQueryContext& ctx);
int doArchDescQry(ObjectQueryContext& ctx);
// ObjRtrv and ObjRtrvEnhanced stream the listed objects and end the
// transaction; a list of filer images (types 13 and 14) only is left to the
// data mover: nothing is streamed and the transaction stays open for the
// client's RemoteRef and EndTxn.
int doObjRtrv(ObjectQueryContext& ctx);
int doObjRtrvEnhanced(ObjectQueryContext& ctx);
// ObjRtrvPartial: ranges of the stored bytes of plain objects.
int doObjRtrvPartial(ObjectQueryContext& ctx);
int doObjectDescQry(ObjectQueryContext& ctx);
int doObjectSetQuery(ObjectQueryContext& ctx);
int doRestoreQry(ObjectQueryContext& ctx);
int doPITReconQry(ObjectQueryContext& ctx);
int doBackQryGroups(ObjectQueryContext& ctx);

// The maintenance, group and reconcile verbs (object_maint.cpp).
inline constexpr uint32_t kVbBackUpd = 0x91;
inline constexpr uint32_t kVbBackRebind = 0x90;
inline constexpr uint32_t kVbBackRename = 0x96;
inline constexpr uint32_t kVbBackRenameEnhanced = 0x97;
inline constexpr uint32_t kVbArchUpd = 0x8A;
inline constexpr uint32_t kVbArchRename = 0x98;
inline constexpr uint32_t kVbObjectSignal = 0x50000;
inline constexpr uint32_t kVbGroupHandler = 0x3E00;
inline constexpr uint32_t kVbBackQryGroups = 0x4E;
inline constexpr uint32_t kVbPITReconQry = 0x4A;
// True for the verbs that change objects: they come inside a transaction and
// stage their writes in ctx.txn; the others are queries ending with EndTxn.
bool isObjectMaintChange(uint32_t code);
// Serves one of the verbs above.
int doObjectMaint(uint32_t code, ObjectQueryContext& ctx);

}  // namespace server
