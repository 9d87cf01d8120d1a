#include "standins/server/server_session.h"

#include <algorithm>
#include <time.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/fifo_queue.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/admin_accounts.h"
#include "standins/server/admin_session.h"
#include "standins/server/access_rules.h"
#include "standins/server/backup_set_restore.h"
#include "standins/server/cad_registry.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_queries.h"
#include "standins/server/object_store.h"
#include "standins/server/object_verbs.h"
#include "standins/server/policy_items.h"
#include "standins/server/remote_ops.h"
#include "standins/server/remote_scripted_ops.h"
#include "standins/server/schedule_verbs.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_auth.h"
#include "standins/server/server_log.h"
#include "standins/server/server_prompter.h"
#include "standins/server/server_verbs.h"
#include "standins/server/subfile_bases.h"

namespace server {

namespace {

// Verb codes of the dispatch.
constexpr uint32_t kVbIdentify = 0x1D;
constexpr uint32_t kVbSignOn = 0x1A;
constexpr uint32_t kVbSignOnEnhanced = 0x1B;
constexpr uint32_t kVbSignOnEnhanced2 = 0x2A;
constexpr uint32_t kVbSignOff = 0x14;
constexpr uint32_t kVbPing = 0x18;
constexpr uint32_t kVbTimeQry = 0xB6;
constexpr uint32_t kVbBeginTxn = 0x12;
constexpr uint32_t kVbBeginTxnEnhanced = 0xC4;
constexpr uint32_t kVbEndTxn = 0x13;
constexpr uint32_t kVbSignOnAsAdmin = 0x27;
// SignOnAsAdmin: the name's reference at 4 into the data area behind 20 bytes.
constexpr uint32_t kSignOnAsAdminFixed = 20;
// The authentication verbs and their fixed parts (the message's reference
// at 4).
constexpr uint32_t kVbSignOnAuthCode = 0x16;
constexpr uint32_t kVbSignOnAuthExCode = 0x3A;
constexpr uint32_t kSignOnAuthFixed = 8;
constexpr uint32_t kSignOnAuthExFixed = 32;
constexpr uint8_t kAdminResultNone = 3;
// The abort reason of the transaction whose administrator did not prove itself.
constexpr uint8_t kAbortAdminNotProven = 137;
constexpr uint32_t kVbEndTxnEnhanced = 0x3C;
constexpr uint32_t kVbOptQry = 0xA2;
constexpr uint32_t kVbVerUpd = 0xDA;
constexpr uint32_t kVbOpenReg = 0xDD;
constexpr uint32_t kVbEventLog = 0xE0;
constexpr uint32_t kVbPSQry = 0xA0;
constexpr uint32_t kVbPSQryEnhanced = 0x9100;
constexpr uint32_t kVbQueryConfig = 0x9200;
constexpr uint32_t kVbQueryConfigResp = 0x9300;
constexpr uint32_t kVbFSAdd = 0xB0;
constexpr uint32_t kVbFSUpd = 0xB1;
constexpr uint32_t kVbFSDel = 0xB2;
constexpr uint32_t kVbFSQry = 0xB3;
constexpr uint32_t kVbAuthDef = 193;
constexpr uint32_t kVbAuthDefEnhanced = 200;
constexpr uint32_t kVbAuthDel = 3;
constexpr uint32_t kVbAuthQry = 4;
constexpr uint32_t kVbFSUpdEx = 0x87;
constexpr uint32_t kVbProxyNodeBegin = 0x31100;
constexpr uint32_t kVbProxyNodeEnd = 0x31300;
constexpr uint32_t kVbProxyNodeQry = 0x31400;
// Queries and retrieval, answered by object_queries.
constexpr uint32_t kVbBackActiveQry = 0x60;
constexpr uint32_t kVbBackQry = 0x47;
constexpr uint32_t kVbBackQryEnhanced3 = 0x3F00;
constexpr uint32_t kVbArchQry = 0x46;
constexpr uint32_t kVbArchDescQry = 0x45;
constexpr uint32_t kVbObjRtrv = 0x48;
constexpr uint32_t kVbObjRtrvEnhanced = 0x2F400;
constexpr uint32_t kVbObjRtrvPartial = 0x49;
constexpr uint32_t kVbObjectDescQry = 0xB8;
constexpr uint32_t kVbObjectSetQuery = 0x1400;
constexpr uint32_t kVbRestoreQry = 0x62;
constexpr uint32_t kVbNoQueryRestore = 0x53;
constexpr uint32_t kVbNoQueryRestoreEnh = 0x65200;
constexpr uint32_t kVbCancelRestore = 0x64;
// Inserts, their data and the deletes, inside a transaction.
constexpr uint32_t kVbBackIns = 0x8D;
constexpr uint32_t kVbBackInsNorm = 0x8F;
constexpr uint32_t kVbBackInsEnhanced = 0xC6;
constexpr uint32_t kVbBackInsNormEnhanced = 0xC5;
constexpr uint32_t kVbArchIns = 0x89;
constexpr uint32_t kVbArchInsNorm = 0x92;
constexpr uint32_t kVbData = 0x07;
constexpr uint32_t kVbExtData = 0x100;
constexpr uint32_t kVbStreamMarker = 0x400;
constexpr uint32_t kVbConfirm = 0x09;
constexpr uint32_t kVbBackDel = 0x8C;
constexpr uint32_t kVbArchDel = 0x88;
constexpr uint32_t kVbObjectDel = 0x9A;
constexpr uint32_t kVbFSObjectSetQry = 0xBA;
constexpr uint32_t kVbObjectNoQueryRestore = 0x1600;

// ProxyNodeOpResp: the operation and the refusal's code (the client adds 5701).
constexpr uint8_t kProxyOpBegin = 1;
constexpr uint8_t kProxyOpEnd = 2;
constexpr uint16_t kProxyRcNotGranted = 1;

// Session types of SignOn.
constexpr uint8_t kSessTypeOpenReg = 2;
constexpr uint8_t kSessTypeVerifierUpdate = 3;
// Identity type 2: a node, which signs on with SignOnEnhanced(2) as well.
constexpr uint8_t kIdTypeNode = 2;

// Capability bits of the server's map.
constexpr int kBitSignOnEnhanced = 6;
constexpr int kBitUserIdAuth = 10;
constexpr int kBitSignOnEnhanced2 = 26;
constexpr int kBitAgentClear = 16;


bool hasBit(const uint8_t* map, int bit) { return (map[bit / 8] & (0x80 >> (bit % 8))) != 0; }

uint32_t verbLengthOf(const uint8_t* verb) { return verbs::verbLength(verb); }

void dateOf(int64_t seconds, nfDate* date) {
  memset(date, 0, sizeof *date);
  if (seconds <= 0) return;
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  dateConvert(&fields, date);
}

int64_t nowSeconds() { return static_cast<int64_t>(time(nullptr)); }

// The buffers a stream session works with: four verb buffers of the
// communication pool's size, lent to the session.
class SessionBuffers {
 public:
  SessionBuffers() : pool(newfifoObject()) {
    if (pool == nullptr) return;
    for (uint32_t i = 0; i < kSessionBufferCount; ++i) {
      auto* buffer = static_cast<uint8_t*>(vltMalloc(kCommBufferSize, __FILE__, __LINE__));
      if (buffer == nullptr) break;
      owned.push_back(buffer);
      fifoQinsert(pool, buffer);
    }
  }
  ~SessionBuffers() {
    if (pool != nullptr) deletefifoObject(pool);
    for (uint8_t* buffer : owned) vltFree(buffer, __FILE__, __LINE__);
  }
  bool complete() const { return pool != nullptr && owned.size() == kSessionBufferCount; }
  uint32_t free() { return pool != nullptr ? fifoQreturnNumEntries(pool) : 0; }

  fifoObject* pool;
  uint8_t* recvCell = nullptr;

 private:
  std::vector<uint8_t*> owned;
};

class SessionManager {
 public:
  SessionManager(ServerShared& shared, Comm_p* connection, std::atomic<int64_t>* activity,
                 std::atomic<bool>* signedOnFlag)
      : activity(activity), signedOnFlag(signedOnFlag), shared(shared), settings(shared.settings), catalogue(shared.catalogue),
        store(shared.store), log(shared.log), sess(connection, vserver::kSessionSize),
        number(++shared.sessionNumbers), conn(connection) {}

  int run();

 private:
  // ---- Buffers: the verb being handled is `current`, owned here until it
  // is sent as an answer or given back.
  bool answerBuffer();
  void answered();
  void dropCurrent();
  void pace();

  // ---- Dispatch.
  int dispatch(uint32_t code, bool* endLoop);
  int refuseOutOfState(uint32_t code, const char* why);

  // ---- Sign-on.
  int doIdentify();
  int doSignOn();
  int receiveNext(uint8_t** verb);
  // admin: the administrator the user id names, null when it names none.
  int authenticate(bool extended, const NodeRecord& node, const std::string& userId,
                   const AdminRecord* admin);
  // SignOnAsAdmin inside a transaction of a signed-on node, and the
  // exchange that proves the administrator named.
  int doSignOnAsAdmin();
  // After a SignOnAsAdmin that named the node itself, the same transaction
  // may prove the node again: SignOnAuthEx with the node message (or
  // SignOnAuth without bit 10), answered with the node's key.
  int doNodeProof(uint32_t code);
  // Bit 10 of the map: the extended authentication verbs.
  bool extendedAuth() const { return (serverMap[1] & 0x20) != 0; }
  int sendAuthResult(bool extended, const nfDate& lastAccess, int nodeResult, int userResult);
  // Claims a session slot for this connection (once): false when every
  // slot of --max-sessions is taken.
  bool claimSlot();
  void releaseSlot();
  void markSignedOn();

  // ---- Transactions and the verbs in them.
  int doBeginTxn(uint32_t code);
  int doEndTxn(uint32_t code);
  int doOptQry();
  int doVerUpd();
  int doOpenReg();
  void failVerb(uint8_t reason, const char* what);
  // A failure to stage an object or its data: out of space (reason 11) when
  // the disk under the data directory is full, refused otherwise.
  void failStaging(const char* what);
  // Counts an insert or a delete: false once the transaction has more
  // objects than the group limit (the transaction then aborts).
  bool countTxnObject();

  int doPSQry();
  // A storage agent's answer: where its server is and its own name.
  int doQueryConfig();
  // The names SignOnEnhanced2 carries: the client's host and the address a
  // LAN-free relay appended.
  void logSignOnAddress(const DString& tcpipName);
  int doFSAdd();
  int doFSUpd(uint32_t code);
  int doFSDel();
  int doFSQry();
  int endList(int reason);
  int doProxyNodeBegin();
  int doProxyNodeEnd();
  int doProxyNodeQry();

  // ---- Queries and retrieval (object_queries).
  int doObjectQuery(uint32_t code);
  void fillObjectContext(ObjectQueryContext& ctx);
  // ---- No-query restores (nqr_stream).
  int doRestoreStream(uint32_t code, bool* endLoop);
  // --drop-after: true when the connection is cut now (the last answer
  // went out whole first).
  bool dropDue();

  // ---- Objects: inserts with their data, deletes.
  int doInsert();
  int doData(uint32_t code);
  int doConfirm();
  int doBackDel();
  int doArchDel();
  int doObjectDel();
  bool resolvePolicy(const InsertRequest& request, ObjectRecord* record);

  // ---- Session-level verbs.
  int doPing();
  int doTimeQry();
  int doEventLog();
  int doRemoteVerb(uint32_t code);
  // A verb it cannot read, or an answer it cannot send, ends the session.
  int doScheduleVerb(uint32_t code, bool* endLoop);
  // Connects back to the node's listener for a new session of its own.
  int doOpenClientSession();
  int doAccessRule(uint32_t code);
  // RegisterCad: the node's acceptor daemon, kept unless --register-cad-rc.
  int doRegisterCad();

  vscuServerIdentity identity();
  int64_t actingNodeId() const { return proxyNodeId != 0 ? proxyNodeId : nodeId; }

  std::atomic<int64_t>* activity;
  std::atomic<bool>* signedOnFlag;
  bool holdsSlot = false;
  ServerShared& shared;
  const ServeSettings& settings;
  Catalogue& catalogue;
  ObjectStore& store;
  ServerLog& log;
  DccVirtualServerSession sess;
  DccVirtualServerCU cu;
  SessionBuffers buffers;
  uint32_t number;
  Comm_p* conn;  // the connection the session runs on
  uint8_t* current = nullptr;
  uint32_t verbsHandled = 0;

  // Sign-on state.
  bool authenticated = false;   // signed on and proved (or --auth off)
  bool registering = false;     // a type-2 session: only OpenReg in a transaction
  bool verifierOnly = false;    // a type-3 session with an expired password
  uint8_t sessType = 0;
  int64_t nodeId = 0;
  int64_t proxyNodeId = 0;
  std::string nodeName;
  std::string proxyNodeName;
  uint8_t serverMap[16] = {};
  // The key of this session's key blocks: the node's password-derived key,
  // set by an authenticated sign-on.
  uint8_t blockKey[16] = {};
  bool blockKeySet = false;

  // Transaction state.
  bool inTxn = false;
  bool nodeNamedItself = false;  // the transaction's SignOnAsAdmin named the node
  uint8_t txnReason = 0;  // the abort reason of the first failed verb, 0 none
  uint32_t txnObjects = 0;  // inserts and deletes of the transaction, for its group limit
  std::unique_ptr<CatalogueTxn> txn;
  std::unique_ptr<ObjectTxn> objTxn;
  // What the inserts of the open transaction looked up, read once for it:
  // the acting node's policy set and its file spaces (by id and by name).
  // Dropped at every BeginTxn and EndTxn, so a change another process makes
  // is seen by the next transaction.
  struct TxnLookups {
    int64_t nodeId = 0;  // whose lookups these are; 0 none yet
    bool policyRead = false;
    PolicySetRecord policy;
    std::vector<FileSpaceRecord> fileSpaces;
  };
  TxnLookups lookups;
  // The lookups, emptied first when they are another node's.
  TxnLookups& actingLookups() {
    if (lookups.nodeId != actingNodeId()) {
      lookups = TxnLookups{};
      lookups.nodeId = actingNodeId();
    }
    return lookups;
  }
  bool insertPolicy(PolicySetRecord** policy);
  bool insertFileSpace(const InsertRequest& request, FileSpaceRecord* fs);
  // The group the inserts join, across the session's transactions.
  SessionGroup group;
  // What other nodes' access rules grant this node, as its queries found it.
  std::map<int64_t, std::vector<AccessRuleRecord>> granted;
  // The outcome of a transaction whose EndTxnEnhanced answered the deferred
  // vote, for the deferred fields of the next one (vote 0: none).
  struct Deferred {
    uint8_t vote = 0;
    uint16_t reason = 0;
  };
  Deferred deferred;
  // The removable volumes mounted for this session's retrievals.
  std::set<uint32_t> mountedVolumes;
  // The backup-set restore requests before the last of a stream.
  std::vector<SetRestoreRequest> setRestoreRequests;
  bool dataTarget = false;      // data verbs go to the transaction's last insert
  bool optQryAnswered = false;  // OptQry answered with its own EndTxn
};

vscuServerIdentity SessionManager::identity() {
  static const uint8_t kEventVector[kEventVectorLength] = {
#define ONES16 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
      ONES16, ONES16, ONES16, ONES16, ONES16, ONES16, ONES16,
      0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF,   0xFF};
#undef ONES16
  static_assert(sizeof kEventVector == 125);
  vscuServerIdentity id;
  id.serverName = kServerName;
  id.serverType = kServerType;
  id.serverVer = kServerVersion;
  id.serverRel = kServerRelease;
  id.serverLev = kServerLevel;
  id.serverSubLev = kServerSubLevel;
  id.platform = kServerType;
  id.txnGroupLimit = settings.txnGroupLimit;
  id.compression = settings.compression;
  id.eventVector = kEventVector;
  id.eventVectorLength = sizeof kEventVector;
  id.protocol = settings.crcMode;
  id.regMethod = settings.openRegistration ? kRegMethodOpen : kRegMethodClosed;
  id.backDel = settings.backupDelete ? kBackDelPermitted : kBackDelRefused;
  id.subfileBackup = settings.subfileBackup ? kSubfileGranted : kSubfileRefused;
  // The sessions a client may open for one restore: --max-sessions.
  id.maxNumMP = static_cast<uint16_t>(settings.maxSessions > 0xFFFF ? 0xFFFF : settings.maxSessions);
  return id;
}

bool SessionManager::answerBuffer() {
  pace();
  if (current == nullptr) {
    // Every buffer but the one the session may hold is free between verbs;
    // an empty pool here would be a leak, and waiting on it would hang.
    if (buffers.free() == 0) {
      log.write("session %u: no verb buffer left for an answer", number);
      return false;
    }
    current = sess.getSessionBuffer();
    if (current == nullptr) return false;
  }
  DFccBuffer* object = sess.getSessionBufferObject();
  object->dataStart = current;
  object->curPos = current;
  object->bufSize = kCommBufferSize;
  object->dataLen = 0;
  return true;
}

// The builder sent the buffer (or gave it back with a failed send): it is
// the pool's again.
void SessionManager::answered() {
  current = nullptr;
  DFccBuffer* object = sess.getSessionBufferObject();
  object->dataStart = nullptr;
  object->curPos = nullptr;
  object->dataLen = 0;
}

void SessionManager::dropCurrent() {
  if (current != nullptr) sess.returnSessionBuffer(current);
  answered();
}

void SessionManager::pace() {
  if (settings.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings.delayMs));
}

int SessionManager::run() {
  if (!buffers.complete()) {
    log.write("session %u: no memory for the verb buffers", number);
    return vserver::kVsRcNoMemory;
  }
  sess.lendBuffers(buffers.pool, &buffers.recvCell);
  sess.sessInit();
  sess.sessSetOpenState();
  // --funcmap replaces the map; bits past the 128 a session announces are dropped.
  if (settings.funcMap.empty()) {
    memcpy(serverMap, vserver::fmDbFuncBitmapDefault, sizeof serverMap);
    serverMap[kFuncBitStreamMarkers / 8] |= static_cast<uint8_t>(0x80 >> (kFuncBitStreamMarkers % 8));
  } else {
    memset(serverMap, 0, sizeof serverMap);
    memcpy(serverMap, settings.funcMap.data(),
           settings.funcMap.size() < sizeof serverMap ? settings.funcMap.size() : sizeof serverMap);
  }
  // A storage agent's map is its server's without bit 16.
  if (settings.storageAgent)
    serverMap[kBitAgentClear / 8] &= static_cast<uint8_t>(~(0x80 >> (kBitAgentClear % 8)));
  sess.setServerFuncMap(serverMap);
  sess.sessSetUint8(vsSessCodePage, 21);
  log.write("session %u: connected", number);
  int rc = 0;
  for (;;) {
    uint8_t* verb = nullptr;
    rc = DccVirtualServerCU::recvVerbSkippingCrc(&sess, &verb);
    if (rc != 0) {
      log.write("session %u: receive ended with %d", number, rc);
      break;
    }
    if (activity != nullptr) activity->store(steadySeconds());
    current = verb;
    DFccBuffer* object = sess.getSessionBufferObject();
    object->dataStart = verb;
    object->curPos = verb;
    object->bufSize = kCommBufferSize;
    object->dataLen = verbLengthOf(verb);
    uint32_t code = verbs::verbType(verb);
    if (settings.crashAtVerb != 0 && code == settings.crashAtVerb) {
      log.write("session %u: crash switch at verb 0x%X", number, code);
      raise(SIGKILL);
    }
    bool endLoop = false;
    // Counted before it is served: the answers a no-query restore stream
    // receives count on from it.
    ++verbsHandled;
    rc = dispatch(code, &endLoop);
    dropCurrent();
    if (endLoop) break;
    if (dropDue()) {
      rc = vserver::kVsRcSessionError;
      break;
    }
  }
  // A connection that ends inside a transaction leaves nothing behind.
  if (txn != nullptr) txn->rollback();
  objTxn.reset();
  core::secureWipe(blockKey, sizeof blockKey);
  sess.sessClose();
  releaseSlot();
  log.write("session %u: ended (%d)", number, rc);
  return rc;
}

bool SessionManager::dropDue() {
  if (settings.dropAfterVerbs == 0 || verbsHandled < settings.dropAfterVerbs ||
      (settings.dropOnce && shared.dropped.exchange(true)))
    return false;
  log.write("session %u: dropping the connection after %u verbs", number, verbsHandled);
  // The last answer still goes out whole; then the connection is cut.
  sess.sessFlush();
  sess.sessAbort();
  return true;
}

int SessionManager::refuseOutOfState(uint32_t code, const char* why) {
  log.write("session %u: verb 0x%X %s; ending the session", number, code, why);
  return vserver::kVsRcWrongState;
}

int SessionManager::dispatch(uint32_t code, bool* endLoop) {
  // An administrator's SignOn hands the connection over to admin_session for
  // the rest of its life; a signed-on node's AdmCmd is refused there (code 5).
  constexpr uint32_t kVbAdmCmdOfNode = 0xF0;
  if ((code == kVbSignOn && isAdminSignOn(current, verbLengthOf(current))) ||
      (code == kVbAdmCmdOfNode && authenticated)) {
    AdminSessionHooks hooks;
    hooks.shared = &shared;
    hooks.sess = &sess;
    hooks.cu = &cu;
    hooks.number = number;
    hooks.activity = activity;
    hooks.identity = identity();
    hooks.current = [this] { return current; };
    hooks.answerBuffer = [this]() -> uint8_t* { return answerBuffer() ? current : nullptr; };
    hooks.answered = [this] { answered(); };
    hooks.receiveNext = [this](uint8_t** verb) { return receiveNext(verb); };
    hooks.verbCounted = [this] { ++verbsHandled; };
    hooks.dropDue = [this] { return dropDue(); };
    hooks.claimSlot = [this] { return claimSlot(); };
    hooks.signedOn = [this] { markSignedOn(); };
    if (code == kVbAdmCmdOfNode) return refuseAdmCmd(hooks);
    *endLoop = true;
    return serveAdministrator(hooks);
  }
  // The verbs of a session that is not signed on.
  switch (code) {
    case kVbIdentify:
      return doIdentify();
    case kVbSignOn: {
      // A refused or failed sign-on leaves the session open and not signed
      // on; a sign-on that breaks the protocol ends it.
      int rc = doSignOn();
      if (rc != 0 && rc != vserver::kVsRcAuthFailed) *endLoop = true;
      return rc;
    }
    case kVbPing:
      return doPing();
    case kVbQueryConfig:
      if (settings.storageAgent) return doQueryConfig();
      break;
    case kVbSignOff:
      log.write("session %u: signed off", number);
      *endLoop = true;
      return 0;
    default:
      break;
  }
  bool txnVerb = code == kVbBeginTxn || code == kVbBeginTxnEnhanced || code == kVbEndTxn ||
                 code == kVbEndTxnEnhanced;
  if (registering) {
    if (txnVerb || code == kVbOpenReg) {
      switch (code) {
        case kVbOpenReg:
          if (!inTxn) {
            *endLoop = true;
            return refuseOutOfState(code, "outside a transaction");
          }
          return doOpenReg();
        case kVbEndTxn:
        case kVbEndTxnEnhanced: return doEndTxn(code);
        default: return doBeginTxn(code);
      }
    }
    *endLoop = true;
    return refuseOutOfState(code, "on an open-registration session");
  }
  if (!authenticated) {
    *endLoop = true;
    return refuseOutOfState(code, "before an authenticated sign-on");
  }
  if (verifierOnly && !txnVerb && code != kVbVerUpd) {
    *endLoop = true;
    return refuseOutOfState(code, "while the password must be changed");
  }
  switch (code) {
    case kVbBeginTxn:
    case kVbBeginTxnEnhanced:
      return doBeginTxn(code);
    case kVbEndTxn:
    case kVbEndTxnEnhanced:
      return doEndTxn(code);
    case kVbTimeQry:
      return doTimeQry();
    case kVbOptQry:
    case kVbVerUpd:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      return code == kVbOptQry ? doOptQry() : doVerUpd();
    case kVbEventLog:
      return doEventLog();
    case kVbCSQryPending:
    case kVbCSStartOp:
    case kVbCSResults:
      return doScheduleVerb(code, endLoop);
    case kVbCSQrySchedules:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      return doScheduleVerb(code, endLoop);
    case kVbOpenClientSession:
      return doOpenClientSession();
    case kVbCSEndSchedPing:
      dropCurrent();
      log.write("session %u: CSEndSchedPing from %s, the session ends", number, nodeName.c_str());
      *endLoop = true;
      return 0;
    case kVbSignOnAsAdmin:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      return doSignOnAsAdmin();
    case kVbSignOnAuthCode:
    case kVbSignOnAuthExCode:
      if (!inTxn || !nodeNamedItself) {
        *endLoop = true;
        return refuseOutOfState(code, "without a SignOnAsAdmin naming the node");
      }
      return doNodeProof(code);
    case kVbProxyNodeBegin:
      return doProxyNodeBegin();
    case kVbProxyNodeEnd:
      return doProxyNodeEnd();
    case kVbProxyNodeQry:
      return doProxyNodeQry();
    case kVbBackActiveQry:
    case kVbBackQry:
    case kVbBackQryEnhanced3:
    case kVbArchQry:
    case kVbArchDescQry:
    case kVbObjRtrv:
    case kVbObjRtrvEnhanced:
    case kVbObjRtrvPartial:
    case kVbObjectDescQry:
    case kVbObjectSetQuery:
    case kVbRestoreQry:
      return doObjectQuery(code);
    case kVbNoQueryRestore:
    case kVbNoQueryRestoreEnh:
    case kVbCancelRestore:
    case kVbObjectNoQueryRestore:
      return doRestoreStream(code, endLoop);
    case kVbBackIns:
    case kVbBackInsNorm:
    case kVbBackInsEnhanced:
    case kVbBackInsNormEnhanced:
    case kVbArchIns:
    case kVbArchInsNorm:
    case kVbData:
    case kVbExtData:
    case kVbStreamMarker:
    case kVbConfirm:
    case kVbBackDel:
    case kVbArchDel:
    case kVbObjectDel:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      switch (code) {
        case kVbData:
        case kVbExtData:
        case kVbStreamMarker: return doData(code);
        case kVbConfirm: return doConfirm();
        case kVbBackDel: return doBackDel();
        case kVbArchDel: return doArchDel();
        case kVbObjectDel: return doObjectDel();
        default: return doInsert();
      }
    // Object maintenance, groups and reconcile (object_maint): the changing
    // verbs stage their writes in the transaction, EndTxn gives the verdict.
    case kVbBackUpd:
    case kVbBackRebind:
    case kVbBackRename:
    case kVbBackRenameEnhanced:
    case kVbArchUpd:
    case kVbArchRename:
    case kVbObjectSignal:
    case kVbGroupHandler:
    case kVbBackQryGroups:
    case kVbPITReconQry: {
      if (isObjectMaintChange(code) && !inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      ObjectQueryContext ctx(sess, cu, catalogue, store, log);
      fillObjectContext(ctx);
      ctx.txn = inTxn ? txn.get() : nullptr;
      ctx.group = &group;
      return doObjectMaint(code, ctx);
    }
    case kVbPSQry:
    case kVbPSQryEnhanced:
    case kVbFSAdd:
    case kVbFSUpd:
    case kVbFSUpdEx:
    case kVbFSDel:
    case kVbFSQry:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      switch (code) {
        case kVbPSQry:
        case kVbPSQryEnhanced: return doPSQry();
        case kVbFSAdd: return doFSAdd();
        case kVbFSUpd:
        case kVbFSUpdEx: return doFSUpd(code);
        case kVbFSDel: return doFSDel();
        default: return doFSQry();
      }
    // A backup set's file spaces, in the transaction of the query.
    case kVbFSObjectSetQry: {
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      ObjectQueryContext ctx(sess, cu, catalogue, store, log);
      fillObjectContext(ctx);
      return doFSObjectSetQry(ctx);
    }
    // Access rules: each defined or deleted in a transaction of its own,
    // listed in the transaction of the query.
    case kVbAuthDef:
    case kVbAuthDefEnhanced:
    case kVbAuthDel:
    case kVbAuthQry:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      return doAccessRule(code);
    case kVbRegisterCad:
      if (!inTxn) {
        *endLoop = true;
        return refuseOutOfState(code, "outside a transaction");
      }
      return doRegisterCad();
    default:
      break;
  }
  if (isRemoteVerb(code)) {
    if (remoteVerbNeedsTxn(code) && !inTxn) {
      *endLoop = true;
      return refuseOutOfState(code, "outside a transaction");
    }
    int rc = doRemoteVerb(code);
    if (rc != 0) *endLoop = true;
    return rc;
  }
  *endLoop = true;
  log.write("session %u: verb 0x%X is not served; ending the session", number, code);
  return vserver::kVsRcBadParameter;
}

// ---- Sign-on ---------------------------------------------------------------------

int SessionManager::doIdentify() {
  int rc = cu.vscuGetIdentifyRequest(&sess);
  if (rc != 0) return rc;
  vscuServerIdentity id = identity();
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = cu.vscuSendIdentifyResp(&sess, &id);
  answered();
  return rc;
}

int SessionManager::receiveNext(uint8_t** verb) {
  int rc = DccVirtualServerCU::recvVerbSkippingCrc(&sess, verb);
  if (rc != 0) return rc;
  if (activity != nullptr) activity->store(steadySeconds());
  dropCurrent();
  current = *verb;
  DFccBuffer* object = sess.getSessionBufferObject();
  object->dataStart = current;
  object->curPos = current;
  object->bufSize = kCommBufferSize;
  object->dataLen = verbLengthOf(current);
  return 0;
}

int SessionManager::doSignOn() {
  // A second sign-on starts from nothing.
  authenticated = registering = verifierOnly = false;
  core::secureWipe(blockKey, sizeof blockKey);
  blockKeySet = false;
  nodeId = proxyNodeId = 0;
  proxyNodeName.clear();
  if (txn != nullptr) txn->rollback();
  objTxn.reset();
  inTxn = false;
  group = SessionGroup{};

  uint8_t type = 0, idType = 0;
  DString platform, id;
  int rc = cu.vscuGetSignOn(&sess, current, 21, nullptr, &platform, &type, &idType, &id,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) {
    log.write("session %u: unreadable SignOn (%d)", number, rc);
    return rc;
  }
  sessType = type;
  std::string requested = id.getAsString();
  std::string stored;
  bool validName = Catalogue::normaliseNodeName(requested, &stored) == kCatOk;
  NodeRecord node;
  bool known = validName && catalogue.findNode(stored, &node) == kCatOk;

  // The enhanced sign-on follows for a node on a server of bit 6.
  std::string userId;
  AdminRecord admin;
  bool userIsAdmin = false;
  bool enhanced = idType == kIdTypeNode && hasBit(serverMap, kBitSignOnEnhanced);
  uint8_t signOnResult = kSignOnOk;
  if (!validName) {
    signOnResult = kSignOnNotRegistered;
  } else if (!known && type != kSessTypeOpenReg) {
    signOnResult = kSignOnNotRegistered;
  }
  bool slotRefused = false;
  if (signOnResult == kSignOnOk && !claimSlot()) {
    signOnResult = kSignOnSessionsInUse;
    slotRefused = true;
  }
  if (enhanced) {
    uint8_t* next = nullptr;
    rc = receiveNext(&next);
    if (rc != 0) return rc;
    DString user;
    DString tcpipName;
    // A LAN-free relay signs on with SignOnEnhanced whatever the map says.
    bool two = hasBit(serverMap, kBitSignOnEnhanced2) &&
               vserver::vsVerbCode(current) != kVbSignOnEnhanced;
    rc = two ? cu.vscuGetSignOnEnhanced2(&sess, current, 21, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, &user, nullptr, nullptr, &tcpipName)
             : cu.vscuGetSignOnEnhanced(&sess, current, 21, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &user, nullptr, nullptr);
    if (rc == 0 && two) logSignOnAddress(tcpipName);
    if (rc != 0) {
      log.write("session %u: SignOn not followed by SignOnEnhanced%s (%d)", number,
                two ? "2" : "", rc);
      return rc;
    }
    userId = user.getAsString();
    // A user id naming an administrator (not the node itself) hears the
    // administrator's authority, and proves itself with that password.
    std::string userStored;
    const bool userNamed =
        !userId.empty() && Catalogue::normaliseNodeName(userId, &userStored) == kCatOk;
    if (userNamed && userStored != stored) {
      AdminAccounts accounts(catalogue);
      userIsAdmin = accounts.findAdmin(userStored, &admin) == kCatOk;
    }
    // The node's own name as user id names no administrator: the answer says
    // so (not registered), and the client drops the user id and goes on as
    // the node alone, so that an expired node password is changed as the
    // node's and never as an administrator's.
    uint8_t enhancedResult = signOnResult;
    if (signOnResult == kSignOnOk && userNamed && userStored == stored) {
      enhancedResult = kSignOnNotRegistered;
      userId.clear();
    }
    vscuServerIdentity eid = identity();
    if (userIsAdmin) eid.useridAuths = admin.authority;
    if (!answerBuffer()) return vserver::kVsRcSessionError;
    rc = cu.vscuSendSignOnEnhancedResp(&sess, static_cast<char>(enhancedResult), &eid);
    answered();
    if (rc != 0) return rc;
  }
  vscuServerIdentity sid = identity();
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = cu.vscuSendSignOnResp(&sess, !settings.authentication ? 0 : 1, static_cast<char>(signOnResult),
                             &sid);
  answered();
  if (rc != 0) return rc;
  if (slotRefused) {
    log.write("session %u: sign-on of %s refused, all %u sessions are in use", number,
              stored.c_str(), settings.maxSessions);
    return vserver::kVsRcSessionError;
  }
  if (signOnResult != kSignOnOk) {
    log.write("session %u: sign-on of %s refused (result %d)", number,
              validName ? stored.c_str() : "(invalid name)", signOnResult);
    return 0;
  }
  nodeName = stored;
  if (type == kSessTypeOpenReg) {
    // Open registration carries no proof: the session may only register.
    registering = true;
    markSignedOn();
    log.write("session %u: open-registration session for %s", number, stored.c_str());
    return 0;
  }
  bool extended = (type == 4 || type == 5) && hasBit(serverMap, kBitUserIdAuth);
  return authenticate(extended, node, userId, userIsAdmin ? &admin : nullptr);
}

int SessionManager::sendAuthResult(bool extended, const nfDate& lastAccess, int nodeResult,
                                   int userResult) {
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  nfDate none = {};
  int rc = extended ? cu.vscuSendAuthResultEx(&sess, &lastAccess, &none, nodeResult, userResult)
                    : cu.vscuSendAuthResult(&sess, &lastAccess, nodeResult);
  answered();
  return rc;
}

bool SessionManager::claimSlot() {
  if (holdsSlot) return true;
  uint32_t taken = shared.slotsTaken.load();
  do {
    if (taken >= settings.maxSessions) return false;
  } while (!shared.slotsTaken.compare_exchange_weak(taken, taken + 1));
  holdsSlot = true;
  return true;
}

void SessionManager::releaseSlot() {
  if (holdsSlot) shared.slotsTaken.fetch_sub(1);
  holdsSlot = false;
}

void SessionManager::markSignedOn() {
  if (signedOnFlag != nullptr) signedOnFlag->store(true);
}

int SessionManager::authenticate(bool extended, const NodeRecord& node,
                                 const std::string& userId, const AdminRecord* admin) {
  nfDate lastAccess;
  dateOf(node.lastAccessAt, &lastAccess);
  if (!settings.authentication) {
    // No exchange and no session key: nothing secret may travel later.
    int rc = sendAuthResult(extended, lastAccess, kAuthPassed, kAuthUserNotChecked);
    if (rc != 0) return rc;
    authenticated = true;
    markSignedOn();
    nodeId = node.nodeId;
    log.write("session %u: %s signed on (authentication off)", number, nodeName.c_str());
    return 0;
  }
  // The user id proves the node's password only when it names the node; any
  // other user id has no password here.
  std::string userStored;
  bool userIsNode = !userId.empty() && Catalogue::normaliseNodeName(userId, &userStored) == kCatOk &&
                    userStored == nodeName;

  DFccBuffer nodeMsg(kAuthMessageMax), userMsg(kAuthMessageMax);
  int rc = extended ? cu.vscuGetSignOnAuthEx(&sess, vsReceiveNow, &nodeMsg, &userMsg)
                    : cu.vscuGetSignOnAuth(&sess, vsReceiveNow, &nodeMsg);
  if (rc != 0) {
    log.write("session %u: no authentication message from %s (%d)", number, nodeName.c_str(), rc);
    return rc;
  }
  ServerChallenge nodeChallenge, userChallenge;
  uint8_t nodeReply[kAuthMessageLength], userReply[kAuthMessageLength];
  bool nodeAnswered = nodeChallenge.answer(node.key, nodeMsg.dataStart, nodeMsg.dataLen, nodeReply);
  // A message that cannot be answered still gets bytes of the right length,
  // so that the client fails on its own check and no wait is left open.
  if (!nodeAnswered) comm::cryptoRandomBytes(nodeReply, sizeof nodeReply);
  if (admin != nullptr) userIsNode = false;
  const uint8_t* userKey = admin != nullptr ? admin->key : node.key;
  bool userAnswered = extended && (userIsNode || admin != nullptr) && userMsg.dataLen > 0 &&
                      userChallenge.answer(userKey, userMsg.dataStart, userMsg.dataLen, userReply);
  // An administrator's user id alone comes without a node message: its
  // proof then stands for the node.
  const bool adminAlone = admin != nullptr && nodeMsg.dataLen == 0;
  DFccBuffer nodeOut(kAuthMessageLength), userOut(kAuthMessageLength);
  memcpy(nodeOut.dataStart, nodeReply, sizeof nodeReply);
  nodeOut.dataLen = sizeof nodeReply;
  if (userAnswered) {
    memcpy(userOut.dataStart, userReply, sizeof userReply);
    userOut.dataLen = sizeof userReply;
  }
  core::secureWipe(nodeReply, sizeof nodeReply);
  core::secureWipe(userReply, sizeof userReply);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = extended ? cu.vscuSendSignOnAuthEx(&sess, &nodeOut, &userOut)
                : cu.vscuSendSignOnAuth(&sess, &nodeOut);
  answered();
  core::secureWipe(nodeOut.dataStart, kAuthMessageLength);
  core::secureWipe(userOut.dataStart, kAuthMessageLength);
  if (rc != 0) return rc;

  nodeMsg.dataLen = userMsg.dataLen = 0;
  rc = extended ? cu.vscuGetSignOnAuthEx(&sess, vsReceiveNow, &nodeMsg, &userMsg)
                : cu.vscuGetSignOnAuth(&sess, vsReceiveNow, &nodeMsg);
  if (rc != 0) {
    log.write("session %u: no proof from %s (%d)", number, nodeName.c_str(), rc);
    return rc;
  }
  bool nodePassed = nodeAnswered && nodeChallenge.verify(nodeMsg.dataStart, nodeMsg.dataLen);
  bool userPassed = userAnswered && userChallenge.verify(userMsg.dataStart, userMsg.dataLen);
  if (settings.refusePassword) nodePassed = userPassed = false;
  int nodeResult = kAuthFailed;
  if (nodePassed) {
    // An expired password still proves the node; only a session that
    // changes it may go on with it.
    nodeResult = node.passwordExpired && sessType != kSessTypeVerifierUpdate ? kAuthExpired
                                                                              : kAuthPassed;
  }
  int userResult = !userIsNode ? kAuthUserNotChecked
                   : userPassed ? nodeResult
                                : kAuthFailed;
  if (admin != nullptr) {
    userResult = !userPassed ? kAuthFailed : admin->passwordExpired ? kAuthExpired : kAuthPassed;
    if (adminAlone) nodeResult = userResult;
  }
  rc = sendAuthResult(extended, lastAccess, nodeResult, userResult);
  if (rc != 0) return rc;
  if (nodeResult == kAuthFailed) {
    log.write("session %u: authentication of %s failed", number, nodeName.c_str());
    return vserver::kVsRcAuthFailed;
  }
  if (nodeResult == kAuthExpired) {
    log.write("session %u: password of %s has expired", number, nodeName.c_str());
    return vserver::kVsRcAuthFailed;
  }
  uint8_t key[16] = {};
  memcpy(key, adminAlone ? userChallenge.sessionKey() : nodeChallenge.sessionKey(), kAuthKeyLength);
  sess.sessSetSessKey(key);
  core::secureWipe(key, sizeof key);
  sess.sessSetUint8(vsSessCipherType, 1);
  sess.sessSetUint8(vsSessKeySet, 1);
  sess.sessSetString(vsSessNodeName, DString(nodeName.c_str()));
  memcpy(blockKey, node.key, kNodeKeyLength);
  blockKeySet = true;
  authenticated = true;
  markSignedOn();
  verifierOnly = node.passwordExpired;
  nodeId = node.nodeId;
  catalogue.setLastAccess(nodeId, nowSeconds());
  log.write("session %u: %s signed on (session type %d)", number, nodeName.c_str(), sessType);
  return 0;
}

int SessionManager::doSignOnAsAdmin() {
  const uint8_t* verb = current;
  uint32_t length = verbLengthOf(verb);
  std::string name;
  if (length >= kSignOnAsAdminFixed) {
    uint16_t offset = GetTwo(verb + 4), size = GetTwo(verb + 6);
    if (static_cast<uint32_t>(kSignOnAsAdminFixed) + offset + size <= length)
      name.assign(reinterpret_cast<const char*>(verb) + kSignOnAsAdminFixed + offset, size);
    else
      length = 0;
  }
  int rc = cu.vscuGetSignOnAsAdmin(&sess, current);
  answered();
  if (rc != 0) return rc;
  if (length < kSignOnAsAdminFixed) {
    failVerb(kAbortInvalid, "a SignOnAsAdmin whose name is out of bounds");
    return vserver::kVsRcSessionError;
  }
  // Only an administrator signs on this way: the node's own name, or any
  // other, hears "no such administrator".
  std::string stored;
  AdminRecord admin;
  bool found = Catalogue::normaliseNodeName(name, &stored) == kCatOk && stored != nodeName &&
               AdminAccounts(catalogue).findAdmin(stored, &admin) == kCatOk;
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = cu.vscuSendSignOnAsAdminResp(&sess, found ? admin.authority : 0, 1, found ? 0 : kAdminResultNone);
  answered();
  if (rc != 0 || !found) {
    if (!found) log.write("session %u: SignOnAsAdmin names no administrator", number);
    nodeNamedItself = rc == 0 && !found && stored == nodeName;
    return rc;
  }
  NodeRecord node;
  if (catalogue.findNode(nodeName, &node) != kCatOk) return vserver::kVsRcSessionError;

  // Without bit 10 the classic verbs carry the administrator's message alone.
  const bool extended = extendedAuth();
  DFccBuffer nodeMsg(kAuthMessageMax), userMsg(kAuthMessageMax);
  rc = extended ? cu.vscuGetSignOnAuthEx(&sess, vsReceiveNow, &nodeMsg, &userMsg)
                : cu.vscuGetSignOnAuth(&sess, vsReceiveNow, &userMsg);
  if (rc != 0) return rc;
  ServerChallenge nodeChallenge, userChallenge;
  uint8_t nodeReply[kAuthMessageLength], userReply[kAuthMessageLength];
  bool nodeAnswered = nodeMsg.dataLen > 0 &&
                      nodeChallenge.answer(node.key, nodeMsg.dataStart, nodeMsg.dataLen, nodeReply);
  bool userAnswered = userChallenge.answer(admin.key, userMsg.dataStart, userMsg.dataLen, userReply);
  if (!nodeAnswered) comm::cryptoRandomBytes(nodeReply, sizeof nodeReply);
  if (!userAnswered) comm::cryptoRandomBytes(userReply, sizeof userReply);
  DFccBuffer nodeOut(kAuthMessageLength), userOut(kAuthMessageLength);
  memcpy(nodeOut.dataStart, nodeReply, sizeof nodeReply);
  nodeOut.dataLen = nodeMsg.dataLen > 0 ? sizeof nodeReply : 0;
  memcpy(userOut.dataStart, userReply, sizeof userReply);
  userOut.dataLen = sizeof userReply;
  core::secureWipe(nodeReply, sizeof nodeReply);
  core::secureWipe(userReply, sizeof userReply);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = extended ? cu.vscuSendSignOnAuthEx(&sess, &nodeOut, &userOut)
                : cu.vscuSendSignOnAuth(&sess, &userOut);
  answered();
  core::secureWipe(nodeOut.dataStart, kAuthMessageLength);
  core::secureWipe(userOut.dataStart, kAuthMessageLength);
  if (rc != 0) return rc;

  nodeMsg.dataLen = userMsg.dataLen = 0;
  rc = extended ? cu.vscuGetSignOnAuthEx(&sess, vsReceiveNow, &nodeMsg, &userMsg)
                : cu.vscuGetSignOnAuth(&sess, vsReceiveNow, &userMsg);
  if (rc != 0) return rc;
  bool nodePassed = nodeAnswered && nodeChallenge.verify(nodeMsg.dataStart, nodeMsg.dataLen);
  bool userPassed = userAnswered && userChallenge.verify(userMsg.dataStart, userMsg.dataLen);
  if (settings.refusePassword) nodePassed = userPassed = false;
  // A failing node message fails the node's result only.
  int nodeResult = nodePassed ? kAuthPassed : kAuthFailed;
  int userResult = !userPassed ? kAuthFailed : admin.passwordExpired ? kAuthExpired : kAuthPassed;
  // The proven administrator's X1, under the session key.
  uint8_t plainKey[16] = {}, sealed[16] = {};
  uint16_t sealedLength = 0;
  if (userPassed) {
    memcpy(plainKey, userChallenge.sessionKey(), sizeof plainKey);
    DESCrypt des;
    uint32_t outLength = sizeof sealed;
    if (des.cipherData(1, sess.sessGetSessKey(), plainKey, sizeof plainKey, sealed, &outLength) == 0)
      sealedLength = static_cast<uint16_t>(outLength);
  }
  core::secureWipe(plainKey, sizeof plainKey);
  nfDate lastAccess;
  dateOf(node.lastAccessAt, &lastAccess);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = extended ? cu.vscuSendAuthResultEx(&sess, &lastAccess, &lastAccess, nodeResult, userResult,
                                          sealedLength > 0 ? sealed : nullptr, sealedLength)
                : cu.vscuSendAuthResult(&sess, &lastAccess, userResult);
  answered();
  core::secureWipe(sealed, sizeof sealed);
  if (!userPassed) {
    if (txnReason == 0) txnReason = kAbortAdminNotProven;
    log.write("session %u: the administrator named by %s did not prove itself", number,
              nodeName.c_str());
  } else {
    log.write("session %u: %s signed on as administrator %s", number, nodeName.c_str(),
              admin.name.c_str());
  }
  return rc;
}

int SessionManager::doNodeProof(uint32_t code) {
  nodeNamedItself = false;
  const bool extended = code == kVbSignOnAuthExCode;
  const uint32_t fixed = extended ? kSignOnAuthExFixed : kSignOnAuthFixed;
  const uint8_t* verb = current;
  const uint32_t length = verbLengthOf(verb);
  uint8_t message[kAuthMessageMax] = {};
  uint32_t messageLength = 0;
  if (length >= fixed) {
    uint16_t offset = GetTwo(verb + 4), size = GetTwo(verb + 6);
    if (fixed + offset + size <= length && size <= sizeof message) {
      memcpy(message, verb + fixed + offset, size);
      messageLength = size;
    }
  }
  dropCurrent();
  NodeRecord node;
  if (catalogue.findNode(nodeName, &node) != kCatOk) return vserver::kVsRcSessionError;
  ServerChallenge challenge;
  uint8_t reply[kAuthMessageLength];
  bool answeredNode = challenge.answer(node.key, message, messageLength, reply);
  core::secureWipe(message, sizeof message);
  if (!answeredNode) comm::cryptoRandomBytes(reply, sizeof reply);
  DFccBuffer nodeOut(kAuthMessageLength), userOut(kAuthMessageLength);
  memcpy(nodeOut.dataStart, reply, sizeof reply);
  nodeOut.dataLen = sizeof reply;
  core::secureWipe(reply, sizeof reply);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  int rc = extended ? cu.vscuSendSignOnAuthEx(&sess, &nodeOut, &userOut)
                    : cu.vscuSendSignOnAuth(&sess, &nodeOut);
  answered();
  core::secureWipe(nodeOut.dataStart, kAuthMessageLength);
  if (rc != 0) return rc;
  DFccBuffer nodeMsg(kAuthMessageMax), userMsg(kAuthMessageMax);
  rc = extended ? cu.vscuGetSignOnAuthEx(&sess, vsReceiveNow, &nodeMsg, &userMsg)
                : cu.vscuGetSignOnAuth(&sess, vsReceiveNow, &nodeMsg);
  if (rc != 0) return rc;
  bool passed = answeredNode && challenge.verify(nodeMsg.dataStart, nodeMsg.dataLen);
  if (settings.refusePassword) passed = false;
  int nodeResult = passed ? kAuthPassed : kAuthFailed;
  nfDate lastAccess;
  dateOf(node.lastAccessAt, &lastAccess);
  rc = sendAuthResult(extended, lastAccess, nodeResult, kAuthUserNotChecked);
  if (!passed) {
    if (txnReason == 0) txnReason = kAbortAdminNotProven;
    log.write("session %u: %s did not prove itself again", number, nodeName.c_str());
  } else {
    log.write("session %u: %s proved itself again", number, nodeName.c_str());
  }
  return rc;
}

// ---- Transactions ------------------------------------------------------------------

int SessionManager::doBeginTxn(uint32_t code) {
  int rc = code == kVbBeginTxn ? cu.vscuGetBeginTxnRequest(&sess)
                               : cu.vscuGetBeginTxnEnhanced(&sess, nullptr, nullptr);
  // Both parsers hand the verb back to the session.
  answered();
  if (rc != 0) return rc;
  if (txn != nullptr) txn->rollback();
  txn = std::make_unique<CatalogueTxn>(catalogue);
  objTxn = std::make_unique<ObjectTxn>(store, number, txn.get());
  dataTarget = false;
  inTxn = true;
  nodeNamedItself = false;
  txnReason = 0;
  txnObjects = 0;
  optQryAnswered = false;
  lookups = TxnLookups{};
  return 0;
}

bool SessionManager::countTxnObject() {
  // The client closes its transactions at the limit SignOnResp announced;
  // an object past it is not staged and the transaction aborts.
  if (txnObjects < settings.txnGroupLimit) {
    ++txnObjects;
    return true;
  }
  if (txnObjects == settings.txnGroupLimit) {
    ++txnObjects;  // told once; the count stops here
    std::string what = "more than " + std::to_string(settings.txnGroupLimit) +
                       " objects in one transaction";
    failVerb(kAbortTxnGroupLimit, what.c_str());
  }
  return false;
}

void SessionManager::failVerb(uint8_t reason, const char* what) {
  log.write("session %u: %s; the transaction will abort (reason %d)", number, what, reason);
  if (txnReason == 0) txnReason = reason;
}

void SessionManager::failStaging(const char* what) {
  if (objTxn != nullptr && objTxn->noSpace())
    failVerb(kAbortNoSpace, (std::string(what) + ": no space is left on the server's disk").c_str());
  else
    failVerb(kAbortRefused, what);
}

int SessionManager::doEndTxn(uint32_t code) {
  nodeNamedItself = false;
  ClientEndTxn clientVote;
  bool enhanced = code == kVbEndTxnEnhanced;
  int rc = 0;
  if (enhanced) {
    uint16_t reason16 = 0;
    rc = cu.vscuGetEndTxnEnhanced(&sess, current, &clientVote.vote, &reason16, nullptr, nullptr,
                                  nullptr, nullptr);
    answered();  // the parser gave the verb back
    clientVote.reason = static_cast<uint8_t>(reason16);
  } else {
    rc = parseEndTxn(current, verbLengthOf(current), &clientVote);
  }
  uint64_t leaderId = 0;  // of a group whose leader this transaction inserted
  auto answer = [&](int reason) {
    if (!answerBuffer()) return vserver::kVsRcSessionError;
    int sent = 0;
    if (!enhanced) {
      sent = cu.vscuSendEndTxnResp(&sess, reason);
    } else {
      // An outcome held back from an earlier transaction goes in the
      // deferred fields; this one's is held back in turn when the switch
      // names it.
      uint8_t vote = reason == 0 ? 1 : 2;
      uint8_t deferredVote = deferred.vote;
      uint16_t deferredReason = deferred.reason;
      deferred = Deferred{};
      uint32_t ordinal = ++shared.enhancedEnds;
      if (settings.deferVoteNumber != 0 && ordinal == settings.deferVoteNumber) {
        deferred.vote = vote;
        deferred.reason = static_cast<uint16_t>(reason);
        vote = kVoteDeferred;
        reason = 0;
        log.write("session %u: the vote of EndTxnEnhanced %u is deferred", number, ordinal);
      }
      sent = cu.vscuSendEndTxnEnhancedResp(&sess, vote, reason, deferredVote, deferredReason,
                                           leaderId);
    }
    answered();
    return sent;
  };
  if (!inTxn) {
    // Answered all the same, so that the client does not wait for it.
    log.write("session %u: EndTxn outside a transaction", number);
    return answer(kAbortInvalid);
  }
  inTxn = false;
  int reason = txnReason;
  if (rc != 0 && reason == 0) reason = kAbortInvalid;
  // With EndTxnEnhanced, vote 3 commits and lets the outcome be deferred,
  // and vote 5 ends the empty transaction that collects a deferred outcome:
  // both commit as vote 1 does.
  const bool commits =
      clientVote.vote == 1 || (enhanced && (clientVote.vote == 3 || clientVote.vote == 5));
  if (reason == 0 && !commits) reason = clientVote.reason != 0 ? clientVote.reason : 1;
  uint32_t ordinal = ++shared.transactions;
  if (settings.abortObjectTxnsOnly)
    ordinal = objTxn != nullptr && !objTxn->empty() ? ++shared.objectTransactions : 0;
  if (reason == 0 && settings.abortTxn && ordinal != 0 &&
      (settings.abortAllTxns || ordinal == settings.abortTxnNumber)) {
    log.write("session %u: transaction %s%u aborted as the switch asks", number,
              settings.abortObjectTxnsOnly ? "of objects " : "", ordinal);
    reason = settings.abortReason;
  }
  if (reason == 0 && settings.abortFirstObjectTxns != 0 && objTxn != nullptr && !objTxn->empty() &&
      ++shared.objectTxnsAborted <= settings.abortFirstObjectTxns) {
    log.write("session %u: transaction of objects aborted as the switch asks (%u of the first %u)",
              number, shared.objectTxnsAborted.load(), settings.abortFirstObjectTxns);
    reason = settings.abortFirstReason;
  }
  if (reason == 0) {
    size_t failed = 0;
    // The objects' data is synced and in place before the rows commit.
    int crc = objTxn != nullptr && !objTxn->empty() ? objTxn->commit(*txn, &failed)
                                                   : txn->commit(&failed);
    if (crc != kCatOk) {
      log.write("session %u: commit failed at step %zu: %s", number, failed, catRcText(crc));
      reason = crc == kCatExists ? kAbortExists : crc == kCatNotFound ? kAbortNoMatch : 1;
      if (objTxn != nullptr && objTxn->noSpace()) {
        log.write("session %u: no space is left on the server's disk; the transaction aborts "
                  "(reason %d)",
                  number, kAbortNoSpace);
        reason = kAbortNoSpace;
      }
      if (objTxn != nullptr && objTxn->subfileBaseMissing()) {
        log.write("session %u: a delta names no base the server keeps; the transaction aborts "
                  "(reason %d)",
                  number, kAbortSubfileToken);
        reason = kAbortSubfileToken;
      }
    }
  } else {
    txn->rollback();
  }
  if (group.leaderIndex >= 0) {
    // The leader came in this transaction: its group lives on only if it did.
    if (reason == 0 && static_cast<size_t>(group.leaderIndex) < objTxn->committedIds().size()) {
      leaderId = objTxn->committedIds()[group.leaderIndex];
      group.leaderId = leaderId;
      group.leaderIndex = -1;
    } else {
      group = SessionGroup{};
    }
  }
  txn.reset();
  objTxn.reset();
  lookups = TxnLookups{};
  dataTarget = false;
  return answer(reason);
}

int SessionManager::doOptQry() {
  std::vector<OptionItem> items;
  int crc = catalogue.optionSet(actingNodeId(), &items);
  dropCurrent();
  if (crc != kCatOk) items.clear();
  // Items packed into as few OptQryResp verbs as a plain verb allows.
  std::vector<uint8_t> block;
  auto flush = [&]() -> int {
    if (!answerBuffer()) return vserver::kVsRcSessionError;
    int rc = buildOptQryResp(current, kCommBufferSize, block.data(),
                             static_cast<uint32_t>(block.size()));
    if (rc == 0) rc = sess.sessSendVerb(current);
    answered();
    block.clear();
    return rc;
  };
  for (const OptionItem& item : items) {
    uint32_t itemLength = 5 + static_cast<uint32_t>(item.value.size());
    if (!block.empty() && block.size() + itemLength + kOptQryRespLength > verbs::kMaxVerbLength) {
      int rc = flush();
      if (rc != 0) return rc;
    }
    uint8_t head[5];
    SetTwo(head, static_cast<uint16_t>(itemLength));
    SetTwo(head + 2, item.optionId);
    head[4] = item.forced ? 1 : 0;
    block.insert(block.end(), head, head + 5);
    block.insert(block.end(), item.value.begin(), item.value.end());
  }
  if (!block.empty()) {
    int rc = flush();
    if (rc != 0) return rc;
  }
  // The list ends with the server's EndTxn, which also ends the transaction.
  return endList(items.empty() ? kAbortNoMatch : 0);
}

int SessionManager::doVerUpd() {
  VerUpdRequest request;
  int rc = parseVerUpd(current, verbLengthOf(current), &request);
  if (current != nullptr) core::secureWipe(current, verbLengthOf(current));
  dropCurrent();
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable VerUpd");
    return 0;
  }
  if (sess.sessGetUint8(vsSessKeySet) != 1) {
    // Without a session key the verifiers would have travelled in clear.
    failVerb(kAbortRefused, "VerUpd on a session without a session key");
    core::secureWipe(request.oldVerifier.data(), request.oldVerifier.size());
    core::secureWipe(request.newVerifier.data(), request.newVerifier.size());
    return 0;
  }
  const uint8_t* key = sess.sessGetSessKey();
  char oldText[65] = {}, newText[65] = {};
  bool oldOk = !request.oldVerifier.empty() &&
               openVerifier(key, reinterpret_cast<const uint8_t*>(request.oldVerifier.data()),
                            static_cast<uint32_t>(request.oldVerifier.size()), oldText);
  bool newOk = openVerifier(key, reinterpret_cast<const uint8_t*>(request.newVerifier.data()),
                            static_cast<uint32_t>(request.newVerifier.size()), newText);
  core::secureWipe(request.oldVerifier.data(), request.oldVerifier.size());
  core::secureWipe(request.newVerifier.data(), request.newVerifier.size());
  if (!oldOk || !newOk ||
      catalogue.checkPassword(nodeId, oldText, strlen(oldText)) != kCatOk) {
    core::secureWipe(oldText, sizeof oldText);
    core::secureWipe(newText, sizeof newText);
    failVerb(kAbortRefused, "password change refused");
    return 0;
  }
  txn->setPassword(nodeId, std::string(newText), false);
  core::secureWipe(oldText, sizeof oldText);
  core::secureWipe(newText, sizeof newText);
  log.write("session %u: password change of %s staged", number, nodeName.c_str());
  return 0;
}

int SessionManager::doOpenReg() {
  OpenRegRequest request;
  int rc = parseOpenReg(current, verbLengthOf(current), &request);
  if (current != nullptr) core::secureWipe(current, verbLengthOf(current));
  dropCurrent();
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable OpenReg");
    return 0;
  }
  if (!settings.openRegistration) {
    core::secureWipe(request.verifier.data(), request.verifier.size());
    failVerb(kAbortRefused, "open registration is closed");
    return 0;
  }
  NodeRecord existing;
  if (catalogue.findNode(nodeName, &existing) == kCatOk) {
    core::secureWipe(request.verifier.data(), request.verifier.size());
    failVerb(kAbortExists, "OpenReg of a registered node");
    return 0;
  }
  txn->registerNode(nodeName, request.verifier, false, request.contact);
  core::secureWipe(request.verifier.data(), request.verifier.size());
  log.write("session %u: registration of %s staged", number, nodeName.c_str());
  return 0;
}

// ---- Policy and file spaces --------------------------------------------------------

// The server's EndTxn that ends a list of answers, and with it the transaction.
int SessionManager::endList(int reason) {
  inTxn = false;
  if (txn != nullptr) txn->rollback();
  txn.reset();
  objTxn.reset();
  dataTarget = false;
  if (group.leaderIndex >= 0) group = SessionGroup{};  // its leader was never committed
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  int rc = cu.vscuSendEndTxnResp(&sess, reason);
  answered();
  return rc;
}

int SessionManager::doQueryConfig() {
  dropCurrent();
  vserver::VsAnswer answer(&sess, false);
  if (int rc = answer.begin(41, 41, vserver::kVsRcSessionError); rc != 0) return rc;
  answer.verb()[12] = 1;
  std::string port = std::to_string(settings.agentServerPort);
  int rc = answer.appendString(13, kFieldName, 21, settings.agentServerHost.c_str(), 72);
  if (rc == 0) rc = answer.appendString(17, kFieldName, 21, port.c_str(), 72);
  if (rc == 0) rc = answer.appendString(21, kFieldName, 21, settings.agentName.c_str(), 72);
  if (rc != 0) return rc;
  rc = answer.send(kVbQueryConfigResp);
  if (rc == 0) rc = sess.sessFlush();
  log.write("session %u: QueryConfig answered: server %s port %s, storage agent %s", number,
            settings.agentServerHost.c_str(), port.c_str(), settings.agentName.c_str());
  return rc;
}

void SessionManager::logSignOnAddress(const DString& tcpipName) {
  // tcpipAddr (reference at 33) is read here: the codec's parser stops at
  // the name.
  std::string address;
  uint32_t length = verbs::verbLength(current);
  verbs::VerbView view{current, length, 41};
  uint8_t* field = nullptr;
  uint16_t fieldLength = 0;
  if (length >= 41 && verbs::getVerbRef(view, 33, 255, &field, &fieldLength) == 0)
    address.assign(reinterpret_cast<const char*>(field), fieldLength);
  log.write("session %u: SignOnEnhanced2 tcpipName %s tcpipAddr %s", number,
            tcpipName.getAsString(), address.empty() ? "(none)" : address.c_str());
}

int SessionManager::doPSQry() {
  DString node;
  // PSQryEnhanced (a LAN-free relay's) is answered as PSQry: the answer is
  // the acting node's policy whatever the verb names.
  int rc = vserver::vsVerbCode(current) == kVbPSQryEnhanced
               ? 0
               : cu.vscuGetPSQry(&sess, 21, current, &node);
  dropCurrent();
  // The answer is the policy of the session's node (or its proxy target),
  // whichever node the verb names.
  PolicySetRecord policy;
  std::vector<std::string> blocks;
  if (rc == 0 && catalogue.policySet(actingNodeId(), &policy) == kCatOk)
    blocks = encodePolicySet(policy);
  if (blocks.empty()) return endList(kAbortNoMatch);
  for (const std::string& block : blocks) {
    if (block.size() + 8 > verbs::kMaxVerbLength) return endList(kAbortInvalid);
    if (!answerBuffer()) return vserver::kVsRcSessionError;
    memcpy(current + 8, block.data(), block.size());
    rc = cu.vscuSendPSQryResp(&sess, current, static_cast<uint16_t>(block.size()));
    answered();
    if (rc != 0) return rc;
  }
  return endList(0);
}

namespace {

// '*' any run, '?' one byte: the patterns of a file-space query.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    for (const char* at = name;; ++at) {
      if (matches(pattern + 1, at)) return true;
      if (*at == '\0') return false;
    }
  }
  if (*name == '\0') return false;
  return (*pattern == '?' || *pattern == *name) && matches(pattern + 1, name + 1);
}

std::string bytesOf(DFccBuffer* buffer) {
  if (buffer == nullptr || buffer->dataStart == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer->dataStart), buffer->dataLen);
}

}  // namespace

int SessionManager::doFSAdd() {
  DString name, type;
  DFccBuffer* info = nullptr;
  char delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
  int rc = cu.vscuGetFSAdd(&sess, current, &name, &type, &info, &delimiter, &codePage, &occupancy,
                           &capacity);
  answered();  // the parser gave the verb back
  FileSpaceRecord fs;
  fs.info = bytesOf(info);
  delete info;
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable FSAdd");
    return 0;
  }
  fs.name = name.getAsString();
  fs.type = type.getAsString();
  fs.dirDelimiter = static_cast<uint8_t>(delimiter);
  fs.codePage = codePage;
  fs.occupancy = occupancy;
  fs.capacity = capacity;
  FileSpaceRecord existing;
  if (fs.name.empty()) {
    failVerb(kAbortInvalid, "FSAdd without a name");
  } else if (catalogue.findFileSpace(actingNodeId(), fs.name, &existing) == kCatOk) {
    failVerb(kAbortExists, "FSAdd of an existing file space");
  } else {
    txn->addFileSpace(actingNodeId(), fs);
  }
  return 0;
}

int SessionManager::doFSUpd(uint32_t code) {
  FsUpdRequest request;
  int rc = 0;
  if (code == kVbFSUpdEx) {
    rc = parseFSUpdEx(current, verbLengthOf(current), &request);
    dropCurrent();
  } else {
    DString name, type;
    DFccBuffer* info = nullptr;
    char delimiter = 0;
    rc = cu.vscuGetFSUpd(&sess, current, &request.fsId, &request.actionVector, &name, &type, &info,
                         &delimiter, &request.occupancy, &request.capacity);
    answered();
    request.fsName = name.getAsString();
    request.fsType = type.getAsString();
    request.fsInfo = bytesOf(info);
    request.dirDelimiter = static_cast<uint8_t>(delimiter);
    delete info;
  }
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable file-space update");
    return 0;
  }
  FileSpaceRecord existing;
  if (catalogue.fileSpace(actingNodeId(), request.fsId, &existing) != kCatOk) {
    failVerb(kAbortNoMatch, "update of a file space the node does not have");
    return 0;
  }
  FileSpaceRecord fields;
  fields.name = request.fsName;
  fields.type = request.fsType;
  fields.info = request.fsInfo;
  fields.dirDelimiter = request.dirDelimiter;
  fields.occupancy = request.occupancy;
  fields.capacity = request.capacity;
  fields.maxPathLength = request.maxPathLength;
  fields.objectCount = request.objectCount;
  uint16_t mask = request.actionVector;
  // The two statistics travel only in FSUpdEx.
  if (code != kVbFSUpdEx) mask &= static_cast<uint16_t>(~(kFsUpdMaxPathLength | kFsUpdObjectCount));
  txn->updateFileSpace(actingNodeId(), request.fsId, mask, fields);
  return 0;
}

int SessionManager::doFSDel() {
  FsDelRequest request;
  int rc = parseFSDel(current, verbLengthOf(current), &request);
  dropCurrent();
  FileSpaceRecord existing;
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable FSDel");
  } else if (catalogue.fileSpace(actingNodeId(), request.fsId, &existing) != kCatOk) {
    failVerb(kAbortNoMatch, "FSDel of a file space the node does not have");
  } else {
    // The file space goes whatever repository the verb names, so all of its
    // objects go with it, in the same commit: none is left without a file space.
    objTxn->removeFileSpace(actingNodeId(), request.fsId, 0);
    txn->deleteFileSpace(actingNodeId(), request.fsId);
  }
  return 0;
}

int SessionManager::doFSQry() {
  DString node, pattern;
  int rc = cu.vscuGetFSQry(&sess, current, &node, &pattern);
  answered();
  if (rc != 0) return endList(kAbortInvalid);
  // No name asks for every file space.
  const char* given = pattern.getAsString();
  const std::string wanted(given != nullptr && *given != '\0' ? given : "*");
  // Another node's file spaces, as far as its access rules grant any of
  // their objects to this node.
  int64_t listed = actingNodeId();
  std::vector<AccessRuleRecord> rules;
  bool byRules = false;
  const char* named = node.getAsString();
  if (named != nullptr && *named != '\0') {
    std::string stored;
    NodeRecord other;
    if (Catalogue::normaliseNodeName(named, &stored) == kCatOk &&
        catalogue.findNode(stored, &other) == kCatOk && other.nodeId != nodeId &&
        other.nodeId != actingNodeId() && catalogue.checkProxy(nodeId, other.nodeId) != kCatOk) {
      AccessRules access(catalogue);
      access.grants(other.nodeId, kRepositoryBackup, nodeName, "", &rules);
      access.grants(other.nodeId, kRepositoryArchive, nodeName, "", &rules);
      if (rules.empty()) return endList(kAbortNoMatch);
      listed = other.nodeId;
      byRules = true;
    }
  }
  std::vector<FileSpaceRecord> list;
  if (catalogue.listFileSpaces(listed, &list) != kCatOk) list.clear();
  int sent = 0;
  for (const FileSpaceRecord& fs : list) {
    if (!matches(wanted.c_str(), fs.name.c_str())) continue;
    if (byRules && std::none_of(rules.begin(), rules.end(), [&](const AccessRuleRecord& r) {
          return r.fsId == 0 || r.fsId == fs.fsId;
        }))
      continue;
    FsQueryAnswer answer;
    answer.fsName = fs.name;
    answer.fsId = fs.fsId;
    answer.fsType = fs.type;
    answer.fsInfo = fs.info;
    answer.dirDelimiter = fs.dirDelimiter;
    answer.codePage = fs.codePage;
    dateOf(fs.backStartAt, &answer.backStartDate);
    dateOf(fs.backCompleteAt, &answer.backCompleteDate);
    answer.occupancy = fs.occupancy;
    answer.capacity = fs.capacity;
    dateOf(fs.incrImageAt, &answer.incrImageDate);
    answer.fsRenameState = fs.renameState;
    dateOf(fs.deletedAt, &answer.deletionDate);
    answer.maxPathLength = fs.maxPathLength;
    answer.objectCount = fs.objectCount;
    if (!answerBuffer()) return vserver::kVsRcSessionError;
    rc = buildFSQryRespEnhanced(current, kCommBufferSize, answer);
    if (rc == 0) rc = sess.sessSendVerb(current);
    answered();
    if (rc != 0) return rc;
    ++sent;
  }
  return endList(sent == 0 ? kAbortNoMatch : 0);
}

// ---- Queries and retrieval --------------------------------------------------------

// What the query, retrieval and maintenance handlers see of the session.
void SessionManager::fillObjectContext(ObjectQueryContext& ctx) {
  ctx.sessionNumber = number;
  ctx.sessionNodeId = nodeId;
  ctx.actingNodeId = actingNodeId();
  ctx.nodeName = nodeName;
  ctx.granted = &granted;
  ctx.sessionKey = blockKeySet ? blockKey : nullptr;
  ctx.mountedVolumes = &mountedVolumes;
  ctx.mountDelayMs = settings.mountDelayMs;
  ctx.serverMap = serverMap;
  ctx.largeVerbs = sess.sessGetBool(vsSessLargeVerbs) != 0;
  ctx.verb = current;
  ctx.verbLength = current != nullptr ? verbLengthOf(current) : 0;
  ctx.dropVerb = [this] { dropCurrent(); };
  ctx.verbHandedBack = [this] { answered(); };
  ctx.answerBuffer = [this]() -> uint8_t* { return answerBuffer() ? current : nullptr; };
  ctx.sendAnswer = [this]() -> int {
    if (current == nullptr) return vserver::kVsRcSessionError;
    int rc = sess.sessSendVerb(current);
    answered();
    return rc;
  };
  ctx.answered = [this] { answered(); };
  ctx.endList = [this](int reason) { return endList(reason); };
  ctx.failVerb = [this](uint8_t reason, const char* what) { failVerb(reason, what); };
}

int SessionManager::doRestoreStream(uint32_t code, bool* endLoop) {
  if (code == kVbCancelRestore && !inTxn) {
    *endLoop = true;
    return refuseOutOfState(code, "outside a transaction");
  }
  ObjectQueryContext ctx(sess, cu, catalogue, store, log);
  fillObjectContext(ctx);
  bool cut = false;
  ctx.receive = [this](uint8_t** verb) {
    int rc = DccVirtualServerCU::recvVerbSkippingCrc(&sess, verb);
    if (rc == 0) {
      ++verbsHandled;
      if (activity != nullptr) activity->store(steadySeconds());
    }
    return rc;
  };
  ctx.release = [this](uint8_t* verb) {
    if (verb != nullptr) sess.returnSessionBuffer(verb);
  };
  ctx.dropDue = [this, &cut] { return cut = dropDue(); };
  ctx.askVolumeAt = settings.askVolumeAt;
  ctx.nqrPaths = settings.nqrPaths;
  ctx.splits = &shared.splits;
  if (settings.volumes == 0) ctx.mountedVolumes = nullptr;
  int rc = code == kVbCancelRestore         ? doCancelRestore(ctx)
           : code == kVbObjectNoQueryRestore ? doObjectNoQueryRestore(ctx, &setRestoreRequests)
                                             : doNoQueryRestore(ctx);
  // A request that cannot be read, a stream that broke or a cut connection
  // ends the session.
  if (rc != 0 || cut) *endLoop = true;
  return rc;
}

int SessionManager::doObjectQuery(uint32_t code) {
  ObjectQueryContext ctx(sess, cu, catalogue, store, log);
  fillObjectContext(ctx);
  switch (code) {
    case kVbBackActiveQry: return doBackActiveQry(ctx);
    case kVbBackQry: return doBackQry(ctx);
    case kVbBackQryEnhanced3: return doBackQryEnhanced3(ctx);
    case kVbArchQry: return doArchQry(ctx);
    case kVbArchDescQry:
      ctx.archDescConfirmAt = settings.archDescConfirmAt;
      ctx.receive = [this](uint8_t** verb) {
        int rc = DccVirtualServerCU::recvVerbSkippingCrc(&sess, verb);
        if (rc == 0) ++verbsHandled;
        return rc;
      };
      ctx.release = [this](uint8_t* verb) {
        if (verb != nullptr) sess.returnSessionBuffer(verb);
      };
      return doArchDescQry(ctx);
    case kVbObjRtrv: return doObjRtrv(ctx);
    case kVbObjRtrvEnhanced: return doObjRtrvEnhanced(ctx);
    case kVbObjRtrvPartial: return doObjRtrvPartial(ctx);
    case kVbObjectDescQry: return doObjectDescQry(ctx);
    case kVbObjectSetQuery: return doObjectSetQuery(ctx);
    default: return doRestoreQry(ctx);
  }
}

// ---- Objects ----------------------------------------------------------------------

namespace {

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The class and copy group an insert binds to, from the acting node's policy
// set: by number for the numbered verbs, by name for the normalised ones
// ("DEFAULT" naming the default class). False when the set has no such
// class, or the class no copy group of the insert's kind.
bool SessionManager::insertPolicy(PolicySetRecord** policy) {
  TxnLookups& held = actingLookups();
  if (!held.policyRead) {
    if (catalogue.policySet(actingNodeId(), &held.policy) != kCatOk) return false;
    held.policyRead = true;
  }
  *policy = &held.policy;
  return true;
}

// The file space an insert names, by id or by its normalised name: from the
// transaction's lookups once read.
bool SessionManager::insertFileSpace(const InsertRequest& request, FileSpaceRecord* fs) {
  TxnLookups& held = actingLookups();
  for (const FileSpaceRecord& known : held.fileSpaces) {
    if (request.normalised ? known.name == request.fsName : known.fsId == request.fsId) {
      *fs = known;
      return true;
    }
  }
  int found = request.normalised ? catalogue.findFileSpace(actingNodeId(), request.fsName, fs)
                                 : catalogue.fileSpace(actingNodeId(), request.fsId, fs);
  if (found != kCatOk) return false;
  held.fileSpaces.push_back(*fs);
  return true;
}

bool SessionManager::resolvePolicy(const InsertRequest& request, ObjectRecord* record) {
  PolicySetRecord* held = nullptr;
  if (!insertPolicy(&held)) return false;
  const PolicySetRecord& policy = *held;
  const ManagementClassRecord* chosen = nullptr;
  for (const ManagementClassRecord& c : policy.classes) {
    bool named = request.normalised
                     ? sameNameIgnoringCase(c.name, request.mgmtClassName) ||
                           (sameNameIgnoringCase(request.mgmtClassName, "DEFAULT") &&
                            c.number == policy.defaultClassNumber)
                     : c.number == request.mgmtClass;
    if (named) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) return false;
  const std::optional<CopyGroupRecord>& group =
      request.archive ? chosen->archiveGroup : chosen->backupGroup;
  if (!group.has_value()) return false;
  if (request.normalised ? !request.copyGroupName.empty() &&
                               !sameNameIgnoringCase(group->name, request.copyGroupName)
                         : group->number != request.copyGroup)
    return false;
  record->mgmtClass = chosen->number;
  record->copyGroup = group->number;
  return true;
}

int SessionManager::doInsert() {
  InsertRequest request;
  uint32_t length = verbLengthOf(current);
  int rc = parseInsert(current, length, &request);
  // The verb may carry a client key.
  core::secureWipe(current, length);
  dropCurrent();
  dataTarget = false;
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable insert");
    return 0;
  }
  // Once a verb failed the transaction aborts: nothing more is staged.
  if (txnReason != 0) return 0;
  if (!countTxnObject()) return 0;
  if (request.objType == kObjectTypeDelta && !settings.subfileBackup) {
    // The client sends the file whole again.
    failVerb(kAbortSubfileToken, "a delta from a node not granted subfile backup");
    return 0;
  }
  if (request.normalised) {
    std::string named;
    if (Catalogue::normaliseNodeName(request.nodeName, &named) != kCatOk ||
        (named != nodeName && (proxyNodeId == 0 || named != proxyNodeName))) {
      failVerb(kAbortRefused, "insert names a node the session does not act for");
      return 0;
    }
  }
  PendingObject object;
  ObjectRecord& r = object.record;
  r.nodeId = actingNodeId();
  r.repository = request.archive ? kRepositoryArchive : kRepositoryBackup;
  FileSpaceRecord fs;
  if (!insertFileSpace(request, &fs)) {
    failVerb(kAbortNoMatch, "insert into a file space the node does not have");
    return 0;
  }
  if (!resolvePolicy(request, &r)) {
    failVerb(kAbortNoMatch, "insert bound to a class or copy group the policy set lacks");
    return 0;
  }
  r.fsId = fs.fsId;
  r.objType = request.objType;
  r.hl = request.hl;
  r.ll = request.ll;
  r.owner = request.owner;
  r.description = request.description;
  r.objInfo = request.objInfo;
  r.sizeEstimate = request.sizeEstimate;
  r.groupType = request.groupType;
  r.groupObjId = request.groupObjId;
  r.clientDataHeader = request.clientDataHeader;
  object.recogToken = request.recogToken;
  if (group.open) {
    // The session's group rules over what the verb carries.
    r.groupType = group.groupType;
    r.groupObjId = group.leaderId;
    if (group.leaderPending) {
      r.groupLeader = true;
      r.groupObjId = 0;
      group.leaderPending = false;
      group.leaderIndex = static_cast<int>(objTxn->objectCount());
    } else if (group.leaderId == 0) {
      object.groupLeaderIndex = group.leaderIndex;
    }
  } else if (r.groupObjId != 0) {
    // A group the verb names is one of the acting node's leaders, or not found.
    ObjectRecord leader;
    if (store.findObject(r.groupObjId, actingNodeId(), &leader) != kCatOk || !leader.groupLeader) {
      failVerb(kAbortNoMatch, "insert into a group whose leader the node does not have");
      return 0;
    }
  }
  if (!request.clientEncrKey.empty()) {
    // Without a key to open it the block came in clear: never kept.
    if (!blockKeySet) {
      failVerb(kAbortRefused, "a client key on a session without a session key");
      return 0;
    }
    if (!openClientKey(blockKey, reinterpret_cast<const uint8_t*>(request.clientEncrKey.data()),
                       static_cast<uint32_t>(request.clientEncrKey.size()), &object.clientKey)) {
      failVerb(kAbortInvalid, "a client key block that does not open");
      return 0;
    }
    r.hasKey = true;
  }
  const bool filerImage = r.repository == kRepositoryBackup && (r.objType == kObjectTypeNasFull || r.objType == kObjectTypeNasDiff);
  if (objTxn->insert(std::move(object)) != kCatOk) {
    failStaging("the object cannot be staged");
    return 0;
  }
  // A filer's image is its file space's backup: the server, which moves
  // the data, dates the file space's last backup with it, as a client does
  // for its own file spaces through FSUpd.
  if (filerImage) txn->updateFileSpace(actingNodeId(), fs.fsId, kFsUpdBackStart | kFsUpdBackComplete, FileSpaceRecord{});
  // A storage agent names every object it takes, so that a test sees which
  // path the object came by.
  if (settings.storageAgent)
    log.write("session %u: storage agent %s stores %s%s", number, settings.agentName.c_str(),
              request.hl.c_str(), request.ll.c_str());
  dataTarget = true;
  return 0;
}

int SessionManager::doData(uint32_t code) {
  uint32_t length = verbLengthOf(current);
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
  int rc = code == kVbStreamMarker ? checkStreamMarker(current, length)
                                   : dataPayload(current, length, &payload, &payloadLength);
  if (rc != 0) {
    dropCurrent();
    dataTarget = false;
    failVerb(kAbortInvalid, "unreadable data verb");
    return 0;
  }
  if (!dataTarget) {
    dropCurrent();
    if (txnReason == 0) failVerb(kAbortInvalid, "data without an insert before it");
    return 0;
  }
  int src = code == kVbStreamMarker ? objTxn->appendMarker(current, length)
                                    : objTxn->appendData(payload, payloadLength);
  dropCurrent();
  if (src != kCatOk) {
    dataTarget = false;
    failStaging("the object's data cannot be stored");
  }
  return 0;
}

int SessionManager::doConfirm() {
  dropCurrent();
  // The builder takes its answer buffer from the pool itself.
  pace();
  return cu.vscuSendConfirmResp(&sess);
}

int SessionManager::doBackDel() {
  BackDelRequest request;
  int rc = parseBackDel(current, verbLengthOf(current), &request);
  dropCurrent();
  dataTarget = false;
  FileSpaceRecord fs;
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable BackDel");
  } else if (!countTxnObject()) {
    // Refused: past the transaction group limit.
  } else if (catalogue.fileSpace(actingNodeId(), request.fsId, &fs) != kCatOk) {
    failVerb(kAbortNoMatch, "BackDel in a file space the node does not have");
  } else {
    objTxn->deactivate(actingNodeId(), request.fsId, request.objType, request.hl, request.ll);
  }
  return 0;
}

int SessionManager::doArchDel() {
  uint64_t id = 0;
  int rc = parseArchDel(current, verbLengthOf(current), &id);
  dropCurrent();
  dataTarget = false;
  ObjectRecord record;
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable ArchDel");
  } else if (!countTxnObject()) {
    // Refused: past the transaction group limit.
  } else if (store.findObject(id, nodeId, &record) != kCatOk ||
             record.repository != kRepositoryArchive) {
    failVerb(kAbortNoMatch, "ArchDel of an archive copy the node may not reach");
  } else if (record.held) {
    // The commit checks again: a HOLD may come from another session meanwhile.
    failVerb(kAbortRefused, "ArchDel of an archive copy under a hold");
  } else {
    objTxn->remove(id);
  }
  return 0;
}

int SessionManager::doObjectDel() {
  uint8_t repository = 0;
  uint64_t id = 0;
  int rc = cu.vscuGetObjectDel(&sess, current, &repository, &id);
  answered();  // the parser gave the verb back
  dataTarget = false;
  ObjectRecord record;
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable ObjectDel");
  } else if (!countTxnObject()) {
    // Refused: past the transaction group limit.
  } else if (store.findObject(id, nodeId, &record) != kCatOk || record.repository != repository) {
    failVerb(kAbortNoMatch, "ObjectDel of an object the node may not reach");
  } else if (record.held) {
    failVerb(kAbortRefused, "ObjectDel of an archive copy under a hold");
  } else {
    objTxn->remove(id);
  }
  return 0;
}

// ---- Proxy ------------------------------------------------------------------------

int SessionManager::doProxyNodeBegin() {
  DString target, platform;
  uint16_t affinity = 0;
  int rc = cu.vscuGetProxyNodeBegin(&sess, current, &target, &platform, &affinity);
  answered();
  if (rc != 0) return rc;
  std::string stored;
  NodeRecord targetNode;
  uint16_t opRc = kProxyRcNotGranted;
  if (Catalogue::normaliseNodeName(target.getAsString(), &stored) == kCatOk &&
      catalogue.findNode(stored, &targetNode) == kCatOk &&
      catalogue.checkProxy(nodeId, targetNode.nodeId) == kCatOk) {
    opRc = 0;
    proxyNodeId = targetNode.nodeId;
    proxyNodeName = stored;
    sess.sessSetString(vsSessProxyNodeName, DString(stored.c_str()));
    sess.sessSetBool(vsSessProxyActive, 1);
    log.write("session %u: %s acts for %s", number, nodeName.c_str(), stored.c_str());
  } else {
    log.write("session %u: %s may not act for the node it named", number, nodeName.c_str());
  }
  DString answerNode(opRc == 0 ? stored.c_str() : nodeName.c_str());
  DString answerPlatform(kServerType);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = cu.vscuSendProxyNodeOpResp(&sess, opRc, kProxyOpBegin, answerNode, answerPlatform, 3, 3, 1,
                                  2, 2, 0);
  answered();
  return rc;
}

int SessionManager::doProxyNodeEnd() {
  dropCurrent();
  proxyNodeId = 0;
  proxyNodeName.clear();
  sess.sessSetBool(vsSessProxyActive, 0);
  DString answerNode(nodeName.c_str());
  DString answerPlatform(kServerType);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  int rc = cu.vscuSendProxyNodeOpResp(&sess, 0, kProxyOpEnd, answerNode, answerPlatform, 3, 3, 1,
                                      2, 2, 0);
  answered();
  return rc;
}

// AUTH (0): one answer per node the target may act for; PEER (1): one per
// other node that may act for the target. The list ends with EndTxn 1, an
// empty or refused one with EndTxn 2/2.
int SessionManager::doProxyNodeQry() {
  DString target;
  const uint8_t qryType = current != nullptr ? current[13] : 0;
  int rc = cu.vscuGetProxyNodeQry(&sess, current, &target);
  dropCurrent();  // the parse leaves the verb in its buffer
  if (rc != 0) return endList(kAbortInvalid);
  std::string stored;
  NodeRecord targetNode;
  std::vector<std::string> names;
  if (Catalogue::normaliseNodeName(target.getAsString(), &stored) != kCatOk ||
      catalogue.findNode(stored, &targetNode) != kCatOk ||
      catalogue.proxyPartners(targetNode.nodeId, qryType == 0, &names) != kCatOk)
    return endList(kAbortNoMatch);
  int sentAny = 0;
  for (const std::string& name : names) {
    if (qryType != 0 && name == nodeName) continue;
    DString auth(qryType == 0 ? name.c_str() : stored.c_str());
    DString peer(qryType == 0 ? "" : name.c_str());
    DString hl(""), ll("");
    // Each answer takes a buffer of its own from the pool.
    rc = cu.vscuSendProxyNodeQryResp(&sess, sess.sessGetUint8(vsSessCodePage), auth, peer, hl, ll);
    if (rc != 0) return rc;
    ++sentAny;
  }
  return endList(sentAny > 0 ? 0 : kAbortNoMatch);
}

// ---- Session-level verbs ----------------------------------------------------------

int SessionManager::doOpenClientSession() {
  dropCurrent();
  std::string node = proxyNodeId != 0 ? proxyNodeName : nodeName;
  log.write("session %u: OpenClientSession from %s", number, node.c_str());
  if (!shared.startSession) return 0;
  connectBack(catalogue, log, node, settings.schedule.connectBackDelayMs, shared.startSession);
  return 0;
}

int SessionManager::doPing() {
  int rc = cu.vscuGetPingRequest(&sess);
  if (rc != 0) return rc;
  log.write("session %u: ping", number);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = cu.vscuSendPingResp(&sess);
  answered();
  return rc;
}

int SessionManager::doTimeQry() {
  time_t now = time(nullptr);
  struct tm local, gmt;
  localtime_r(&now, &local);
  gmtime_r(&now, &gmt);
  nfDate localDate, gmtDate;
  dateConvert(&local, &localDate);
  dateConvert(&gmt, &gmtDate);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  int rc = buildTimeQryResp(current, kCommBufferSize, localDate, gmtDate);
  if (rc == 0) rc = sess.sessSendVerb(current);
  answered();
  return rc;
}

int SessionManager::doEventLog() {
  EventLogRecord record;
  int rc = parseEventLog(current, verbLengthOf(current), &record);
  dropCurrent();
  if (rc != 0) {
    log.write("session %u: unreadable EventLog", number);
    return 0;
  }
  log.write("session %u: event %u (severity %u) from %s: %s", number, record.eventNum,
            record.severity, nodeName.c_str(), record.text.c_str());
  EventRecord event;
  event.nodeId = nodeId;
  event.nodeName = nodeName;
  event.eventNum = record.eventNum;
  event.severity = record.severity;
  event.text = record.text;
  if (store.addEvent(event) != kCatOk)
    log.write("session %u: event %u could not be kept", number, record.eventNum);
  return 0;
}

int SessionManager::doRemoteVerb(uint32_t code) {
  RemoteVerbHooks hooks;
  hooks.settings = &settings;
  hooks.catalogue = &catalogue;
  hooks.log = &log;
  hooks.number = number;
  hooks.nodeId = nodeId;
  hooks.node = proxyNodeId != 0 ? proxyNodeName : nodeName;
  hooks.current = [this] { return current; };
  hooks.send = [this](const std::string& bytes) {
    if (bytes.size() > kCommBufferSize || !answerBuffer()) return static_cast<int>(vserver::kVsRcSessionError);
    memcpy(current, bytes.data(), bytes.size());
    int rc = sess.sessSendVerb(current);
    answered();
    return rc;
  };
  hooks.endList = [this](int reason) { return endList(reason); };
  if (int rc = 0; serveScriptedRemoteVerb(code, hooks, &rc)) return rc;
  return serveRemoteVerb(code, hooks);
}

int SessionManager::doScheduleVerb(uint32_t code, bool* endLoop) {
  ScheduleVerbHooks hooks;
  hooks.sess = &sess;
  hooks.cu = &cu;
  hooks.settings = &settings;
  hooks.catalogue = &catalogue;
  hooks.log = &log;
  hooks.number = number;
  hooks.node = proxyNodeId != 0 ? proxyNodeName : nodeName;
  hooks.current = [this] { return current; };
  hooks.answerBuffer = [this]() -> uint8_t* { return answerBuffer() ? current : nullptr; };
  hooks.answered = [this] { answered(); };
  hooks.endList = [this](int reason) { return endList(reason); };
  char peer[kTcpAddressSize] = {};
  if (conn != nullptr && conn->commGetValue != nullptr && conn->commGetValue(conn, 3, peer) != 0)
    hooks.peerAddress = peer;
  int rc = serveScheduleVerb(code, hooks);
  if (rc != 0) *endLoop = true;
  return rc;
}

}  // namespace

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int serveSession(ServerShared& shared, Comm_p* connection, std::atomic<int64_t>* lastActivity,
                 std::atomic<bool>* signedOn) {
  SessionManager manager(shared, connection, lastActivity, signedOn);
  return manager.run();
}


// ---- Access rules ---------------------------------------------------------------------

int SessionManager::doRegisterCad() {
  DString address, port;
  // The parse hands the verb's buffer back.
  int rc = cu.vscuGetRegisterCad(&sess, current, &address, &port);
  answered();
  if (rc != 0) return endList(kAbortInvalid);
  uint32_t opRc = 0;
  if (settings.registerCadRc >= 0) {
    opRc = static_cast<uint32_t>(settings.registerCadRc);
  } else {
    CadRegistration registration;
    registration.node = nodeName;
    registration.address = address.getAsString();
    registration.port = port.getAsString();
    registration.registeredAt = catalogue.currentTime();
    if (registerCad(catalogue, registration) != kCatOk) return endList(kAbortRefused);
  }
  log.write("session %u: RegisterCad from %s: address '%s' port '%s', answer %u", number, nodeName.c_str(),
            address.getAsString(), port.getAsString(), opRc);
  if (!answerBuffer()) return vserver::kVsRcSessionError;
  rc = cu.vscuSendRegisterCadResp(&sess, opRc);
  answered();
  if (rc != 0) return rc;
  return endList(0);
}

int SessionManager::doAccessRule(uint32_t code) {
  AccessRules rules(catalogue);
  if (code == kVbAuthQry) {
    dropCurrent();
    std::vector<AccessRuleRecord> list;
    if (rules.list(actingNodeId(), &list) != kCatOk) return endList(kAbortRefused);
    for (const AccessRuleRecord& rule : list) {
      if (!answerBuffer()) return vserver::kVsRcSessionError;
      int rc = buildAuthQryResp(current, kCommBufferSize, rule);
      if (rc == 0) rc = sess.sessSendVerb(current);
      answered();
      if (rc != 0) return rc;
    }
    return endList(list.empty() ? kAbortNoMatch : 0);
  }
  const int64_t owner = actingNodeId();
  if (code == kVbAuthDel) {
    uint32_t ruleNum = 0;
    int rc = parseAuthDel(current, verbLengthOf(current), &ruleNum);
    dropCurrent();
    if (rc != 0) {
      failVerb(kAbortInvalid, "unreadable AuthDel");
      return 0;
    }
    txn->stage([owner, ruleNum](CatalogueWriter& w) {
      return removeAccessRule(w.database(), owner, ruleNum);
    });
    return 0;
  }
  AccessRuleRecord rule;
  int rc = parseAuthDef(current, verbLengthOf(current), code == kVbAuthDefEnhanced, &rule);
  dropCurrent();
  if (rc != 0) {
    failVerb(kAbortInvalid, "unreadable AuthDef");
    return 0;
  }
  // A rule naming one node (no pattern) must name a node the server knows.
  if (rule.node.find_first_of("*?") == std::string::npos) {
    std::string stored;
    NodeRecord node;
    if (Catalogue::normaliseNodeName(rule.node, &stored) != kCatOk ||
        catalogue.findNode(stored, &node) != kCatOk) {
      failVerb(kAbortUnknownNode, "an access rule names a node the server does not know");
      return 0;
    }
  }
  rule.ownerNodeId = owner;
  txn->stage([rule](CatalogueWriter& w) mutable { return addAccessRule(w.database(), &rule); });
  return 0;
}

}  // namespace server
