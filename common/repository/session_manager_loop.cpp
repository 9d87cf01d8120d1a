// The repository session manager's verb loop, identification, sign-on with
// the repository password, confirm, ping and the transaction verbs.
#include <cstring>
#include <new>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/core/dates.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_enforcer.h"
#include "common/platform/big_endian.h"
#include "common/repository/fm_db_frame.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/session_manager_support.h"
#include "common/repository/vsfm.h"
#include "common/vserver/virtual_server.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace repository;

namespace {

using Handler = int (DccFMVirtualServerSessionManager::*)(DccVirtualServerSession*);

// The handlers reached through the table; the verbs the loop answers itself
// (Data, SignOff, EndTxn, EndTxnEnhanced, OptQry, ExtData) have none.
struct VerbRow {
  // Holds the one-byte type of a short verb or the four-byte code of an extended one; the loop
  // brings both to this form before the lookup.
  uint32_t code;
  Handler handler;
};
// The table says nothing about the state a verb needs: handlers that require a sign-on or a
// transaction test signedOn and inTxn themselves. A new handler must do the same.
const VerbRow kVerbRows[] = {
    {kVbConfirm, &DccFMVirtualServerSessionManager::DoConfirm},
    {kVbBeginTxn, &DccFMVirtualServerSessionManager::DoBeginTxn},
    {kVbPing, &DccFMVirtualServerSessionManager::DoPing},
    {kVbSignOn, &DccFMVirtualServerSessionManager::DoSignOn},
    {kVbIdentify, &DccFMVirtualServerSessionManager::DoIdentify},
    {kVbSignOnAsAdmin, &DccFMVirtualServerSessionManager::DoSignOnAsAdmin},
    {kVbBackQry, &DccFMVirtualServerSessionManager::DoBackQry},
    {kVbObjRtrv, &DccFMVirtualServerSessionManager::DoObjRtrv},
    {kVbBackQryGroups, &DccFMVirtualServerSessionManager::DoBackQryGroups},
    {kVbBackDel, &DccFMVirtualServerSessionManager::DoBackDel},
    {kVbBackRebind, &DccFMVirtualServerSessionManager::DoBackRebind},
    {kVbBackUpd, &DccFMVirtualServerSessionManager::DoBackUpd},
    {kVbBackRenameEnhanced, &DccFMVirtualServerSessionManager::DoBackRenameEnhanced},
    {kVbObjectDel, &DccFMVirtualServerSessionManager::DoObjectDel},
    {kVbPSQry, &DccFMVirtualServerSessionManager::DoPSQry},
    {kVbFSAdd, &DccFMVirtualServerSessionManager::DoFSAdd},
    {kVbFSUpd, &DccFMVirtualServerSessionManager::DoFSUpd},
    {kVbFSQry, &DccFMVirtualServerSessionManager::DoFSQry},
    {kVbBeginTxnEnhanced, &DccFMVirtualServerSessionManager::DoBeginTxnEnhanced},
    {kVbBackInsNormEnhanced, &DccFMVirtualServerSessionManager::DoBackInsNormEnhanced},
    {kVbVerUpd, &DccFMVirtualServerSessionManager::DoVerUpd},
    {kVbAdmCmd, &DccFMVirtualServerSessionManager::DoAdmCmd},
    {kVbGroupHandler, &DccFMVirtualServerSessionManager::DoGroupHandler},
    {kVbBackQryEnhanced3, &DccFMVirtualServerSessionManager::DoBackQryEnhanced3},
    {kVbProxyNodeBegin, &DccFMVirtualServerSessionManager::DoProxyNodeBegin},
    {kVbProxyNodeQry, &DccFMVirtualServerSessionManager::DoProxyNodeQry},
    {kVbRegisterCad, &DccFMVirtualServerSessionManager::DoRegisterCad},
};

// A null result makes the loop end the session with kRcUnknownVerb.
Handler handlerOf(uint32_t code) {
  for (const VerbRow& row : kVerbRows)
    if (row.code == code) return row.handler;
  return nullptr;
}

// The buffer object names the received verb.
void pointAt(DccVirtualServerSession* sess, uint8_t* verb, uint32_t length) {
  // Nothing is copied: the object points into the received bytes, so its pointers are good only as
  // long as that memory is held.
  DFccBuffer* object = sess->getSessionBufferObject();
  object->dataStart = verb;
  object->curPos = verb;
  object->dataLen = length;
}

// Pairs new_Crypto with delete_Crypto on every return of Authenticate, also when no object was
// made.
struct CryptoScope {
  Crypto* crypto = nullptr;
  ~CryptoScope() {
    if (crypto != nullptr) delete_Crypto(crypto);
  }
};

// The authentication's byte areas, wiped on every path.
struct AuthWork {
  // Size of each buffer, and also the output room Authenticate states to its cipher calls.
  static constexpr uint32_t kSize = 64;
  // A buffer may have no memory behind it. The destructor and empty() allow for that, and
  // Authenticate returns kRcNoMemory before it uses one.
  DFccBuffer a{kSize}, b{kSize}, d{kSize};
  unsigned char rs[16] = {};
  unsigned char password[kRepositoryPasswordMax + 1] = {};
  ~AuthWork() {
    // The whole bufSize is wiped rather than dataLen, because a longer earlier message may have
    // left bytes beyond the current length.
    for (DFccBuffer* buffer : {&a, &b, &d})
      if (buffer->dataStart != nullptr) core::secureWipe(buffer->dataStart, buffer->bufSize);
    core::secureWipe(rs, sizeof rs);
    core::secureWipe(password, sizeof password);
  }
  // Makes a buffer ready for the next message: contents zeroed, length 0 and the cursor back at
  // the start. Authenticate uses the same buffers for several messages.
  static void empty(DFccBuffer& buffer) {
    if (buffer.dataStart != nullptr) memset(buffer.dataStart, 0, buffer.bufSize);
    buffer.dataLen = 0;
    buffer.curPos = buffer.dataStart;
  }
};

bool nodeNameAcceptable(const std::string& node) {
  return !node.empty() && fmDbCheckNodeName(node.c_str(), "DoSignOn", TR_SESSION) == 0;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------

DccFMVirtualServerSessionManager::DccFMVirtualServerSessionManager()
    : DccFMVirtualServerSessionManager(VSFM::fmGetOrCreateOwner()) {}

// A constructor cannot return an error, so a missing owner or a failed allocation is left as a
// null pointer, which smExecuteSession tests before it receives a verb.
DccFMVirtualServerSessionManager::DccFMVirtualServerSessionManager(VSFM* owner)
    : vsfm(owner), cu(new (std::nothrow) DccVirtualServerCU()) {
  if (vsfm != nullptr) {
    nodeProxyDb = vsfm->getNodeProxyDb();
    filespaceDb = vsfm->getFilespaceDb();
    objectDb = vsfm->getObjectDb();
    policyEnforcer = vsfm->getPolicyEnforcer();
    // This enforcer belongs to the session, apart from the one VSFM holds. enforceAtCommit asks it
    // how many objects the transaction has touched.
    if (objectDb != nullptr && policyEnforcer != nullptr)
      sessionEnforcer.reset(new (std::nothrow) DccPolicyEnforcer(dsVirtualServerDb, objectDb));
  }
}

// Only the codec object is deleted by hand. The database pointers were obtained from VSFM and are
// not freed here.
DccFMVirtualServerSessionManager::~DccFMVirtualServerSessionManager() {
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "Enter DccFMVirtualServerSessionManager destructor\n");
  delete cu;
}

// ---- the verb loop ---------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::smExecuteSession(DccVirtualServerSession* sess) {
  // Returns 0 after a SignOff. Otherwise the result is a setup code, the code of a failed receive,
  // kRcWrongState for an OptQry out of place, or kRcUnknownVerb. Errors from handlers do not end
  // the loop.
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "=============> Entering smExecuteSession()\n");
  if (sess == nullptr) return vserver::kVsRcNoMemory;
  // The setter takes a whole map, so the current 16 bytes are copied, one bit is added in byte 4
  // and the rest goes back unchanged. DoIdentify may replace this map later.
  uint8_t map[16];
  const uint8_t* current = sess->getServerFuncMap();
  for (int i = 0; i < 16; ++i) map[i] = current[i];
  map[4] |= 0x40;
  sess->setServerFuncMap(map);
  sess->sessSetUint8(vsSessCodePage, kLocalCS);
  if (sess->getSessionBufferObject() == nullptr || cu == nullptr) return vserver::kVsRcNoMemory;
  if (vsfm == nullptr || nodeProxyDb == nullptr || filespaceDb == nullptr || objectDb == nullptr ||
      policyEnforcer == nullptr || sessionEnforcer == nullptr)
    return vserver::kVsRcNoRepository;
  // A failed initialization does not end the session. The flag lets DoIdentify still answer, while
  // DoSignOn refuses.
  if (int init = vsfm->getInitResult(); init != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Failed to initialize virtual server database classes RC:%d\n",
               init);
    sess->sessSetBool(vsSessDbUnavailable, 1);
  }
  int loopRc = 0;
  // Used only to name the verb before a SignOff in the trace.
  uint32_t previous = 0;
  for (;;) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "About to get next verb from client\n");
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    // A receive that gives 0 but no verb is turned into kRcNoSendBuffer, so the caller does not
    // take it for a normal sign-off.
    if (rc != 0 || verb == nullptr) {
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
      loopRc = rc != 0 ? rc : kRcNoSendBuffer;
      break;
    }
    // Byte 2 is the type. The value 8 marks an extended header of 12 bytes with the code at offset
    // 4 and the length at offset 8; other values are the code itself, with the length in the first
    // two bytes. A verb starting 00 20 03 thus has code 3 and length 32.
    const bool ext = verb[2] == 8;
    const uint32_t code = ext ? GetFour(verb + 4) : verb[2];
    const uint32_t length = ext ? GetFour(verb + 8) : GetTwo(verb);
    pointAt(sess, verb, length);
    sess->clearCurRecvBufferP(verb);
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "Got the verb: verbType = %X %s, verbLen = %d, verbIsExt = %s, verbSize= %d\n", code,
               cu->GetVerbName(code), length, ext ? "TRUE" : "FALSE", ext ? 12 : 4);
    // End verbs are left out so that the failure SendEndTxn logs names the verb before the end,
    // not the end verb itself.
    if (code != kVbEndTxn && code != kVbEndTxnEnhanced) lastVerb = code;
    bool endLoop = false;
    int handlerRc = 0;
    switch (code) {
      // Data verbs that reach the loop itself are dropped, and the session goes on.
      case kVbData:
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "received data verb\n");
        releaseVerb(sess);
        break;
      case kVbExtData:
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "received extended data verb\n");
        releaseVerb(sess);
        break;
      case kVbSignOff:
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__, "VB_SignOff received after verb %X %s\n", previous,
                   cu->GetVerbName(previous));
        releaseVerb(sess);
        // loopRc stays 0 here, which makes a SignOff the regular end of the session.
        signedOn = 0;
        endLoop = true;
        break;
      case kVbEndTxn:
        releaseVerb(sess);
        // The vote is passed by value; txnVote itself is cleared below the switch once the end has
        // been handled.
        handlerRc = DoEndTxn(sess, txnVote);
        break;
      case kVbEndTxnEnhanced:
        releaseVerb(sess);
        handlerRc = DoEndTxnEnhanced(sess, txnVote);
        break;
      case kVbOptQry:
        releaseVerb(sess);
        // Answered as the end of the open transaction. DoEndTxn needs inTxn still set, so it is
        // cleared afterwards, and it has to be cleared here because the reset below the switch
        // looks only for the two end verbs.
        if (inTxn && signedOn) {
          handlerRc = DoEndTxn(sess, 0);
          inTxn = 0;
        } else {
          loopRc = kRcWrongState;
          endLoop = true;
        }
        break;
      default: {
        Handler handler = handlerOf(code);
        if (handler == nullptr) {
          if (TR_VERBINFO)
            trPrintf(__FILE__, __LINE__,
                     "received unimplemented or unexpected verb %x received, killing session "
                     "(note: client may crash, hang or attempt a re-connection)\n",
                     code);
          releaseVerb(sess);
          loopRc = kRcUnknownVerb;
          endLoop = true;
          break;
        }
        handlerRc = (this->*handler)(sess);
        // DoSignOn gives 0 only when Authenticate did, so a refused or broken exchange leaves the
        // session signed off.
        if (code == kVbSignOn && handlerRc == 0) signedOn = 1;
        // For these two verbs a failure also takes the session out of its transaction.
        if ((code == kVbPSQry || code == kVbRegisterCad) && handlerRc != 0) inTxn = 0;
        break;
      }
    }
    // Whatever the handler left in hand goes back before the next receive.
    releaseVerb(sess);
    // kRcEndOfQuery and kRcNothingFound are ordinary outcomes of a query and are not traced as
    // errors.
    if (handlerRc != 0 && handlerRc != kRcEndOfQuery && handlerRc != kRcNothingFound &&
        TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "Verb %x %s returned error %d\n", code, cu->GetVerbName(code),
               handlerRc);
    // A verb refused for the session's state changes no state.
    if ((code == kVbBeginTxn || code == kVbBeginTxnEnhanced) && handlerRc != kRcWrongState) {
      // The begin handlers leave this flag to the loop. kRcWrongState, their answer before
      // sign-on, is the one result that does not set it.
      inTxn = 1;
      txnBeginVerb = code;
    } else if ((code == kVbEndTxn || code == kVbEndTxnEnhanced) && handlerRc != kRcWrongState) {
      // Vote and group state last for one transaction. If the vote were kept, a failure with code
      // 5 would also be sent as the result of the next transaction, even if that one had no
      // failure.
      inTxn = 0;
      txnBeginVerb = 0;
      txnVote = 0;
      groupAction = 0;
      groupId = 0;
      groupLeaderId = 0;
      groupType = 0;
      groupLeaderSet = 0;
    }
    previous = code;
    if (endLoop) break;
  }
  // All ways out of the loop pass here, so the object database does not stay open after the
  // session. The setup returns above come before any verb is handled.
  vsfm->ObjDbClose();
  return loopRc;
}

// ---- identification, ping, confirm, VerUpd -----------------------------------------------------

int DccFMVirtualServerSessionManager::DoIdentify(DccVirtualServerSession* sess) {
  // Needs no sign-on. It chooses the function map the client is told about: the one in the
  // node-proxy control record if it can be had, otherwise the default.
  int rc = cu->vscuGetIdentifyRequest(sess);
  if (rc != 0) return rc;
  releaseVerb(sess);
  if (!sess->sessGetBool(vsSessDbUnavailable)) {
    rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
    if (rc != 0) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "DoIdentify() cannot open node-proxy data base rc=%d\n", rc);
      // The client still gets its identify response, with the default map. The flag set next makes
      // a following DoSignOn refuse.
      sess->setServerFuncMap(vserver::fmDbFuncBitmapDefault);
      sess->sessSetBool(vsSessDbUnavailable, 1);
    } else {
      // The control record is read while the database is open, so this has to come before the
      // close.
      if (fmDbCntrlRecord* ctrl = nodeProxyDb->fmDbNodeProxyDbGetCntrlRecord())
        sess->setServerFuncMap(ctrl->funcBitmap);
      nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
    }
  } else {
    fmDbCntrlRecord* ctrl = nodeProxyDb->fmDbNodeProxyDbGetCntrlRecord();
    // The record may be absent or never filled. One byte other than 0 is enough to use its map; a
    // null record or an all-zero map gives the default.
    bool known = false;
    if (ctrl != nullptr)
      for (uint8_t byte : ctrl->funcBitmap) known = known || byte != 0;
    sess->setServerFuncMap(known ? ctrl->funcBitmap : vserver::fmDbFuncBitmapDefault);
  }
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  return cu->vscuSendIdentifyResp(sess);
}

// Has no state check, so a ping is answered before sign-on and outside a transaction too.
int DccFMVirtualServerSessionManager::DoPing(DccVirtualServerSession* sess) {
  int rc = cu->vscuGetPingRequest(sess);
  if (rc != 0) return rc;
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  return cu->vscuSendPingResp(sess);
}

int DccFMVirtualServerSessionManager::DoConfirm(DccVirtualServerSession* sess) {
  releaseVerb(sess);
  return cu->vscuSendConfirmResp(sess);
}

// Accepted without being decoded or answered. The loop's release after the handler gives the verb
// back.
int DccFMVirtualServerSessionManager::DoVerUpd(DccVirtualServerSession* /*sess*/) { return 0; }

// ---- sign-on ----------------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoSignOn(DccVirtualServerSession* sess) {
  // Two forms exist. With plain equal to 1 the sign-on response is sent at once; otherwise a
  // second, enhanced verb is read and answered first. Both forms end in Authenticate, the only
  // source of a 0 result.
  uint8_t* verb = currentVerb(sess);
  DString platform, node;
  uint8_t authType = 0, plain = 0;
  int rc = cu->vscuGetSignOn(sess, verb, kLocalCS, nullptr, &platform, &authType, &plain, &node,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  releaseVerb(sess);
  if (rc != 0) return rc;
  // The name is upper-cased before it is checked and stored, so the check sees the same form that
  // the session and the database get.
  std::string name = upperCased(node.getAsString(), kVsStringMaxName);
  // Refusals go through reportErrorFromDoSignOn with the plain flag, so that the second verb of an
  // enhanced sign-on is still read and answered.
  if (sess->sessGetBool(vsSessDbUnavailable)) return reportErrorFromDoSignOn(sess, 1, plain, kReasonRefused);
  if (!nodeNameAcceptable(name)) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "DoSignOn() refuses the node name\n");
    return reportErrorFromDoSignOn(sess, 1, plain, kReasonRefused);
  }
  // Opened and closed again just to learn whether the database can be reached before the client is
  // told to go on. Authenticate opens it anew.
  rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DoSignOn() cannot open node-proxy data base rc=%d\n", rc);
    return reportErrorFromDoSignOn(sess, 1, plain, kReasonRefused);
  }
  nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  // The node's entry and rules are written only after the proof passed
  // (Authenticate).
  sess->sessSetString(vsSessNodeName, DString(name.c_str()));
  // Authenticate takes the platform from the session again when it writes the node's entry.
  sess->sessSetString(vsSessPlatform, platform);
  if (plain == 1) {
    if ((rc = fetchSendBuffer(sess)) != 0) return rc;
    if ((rc = cu->vscuSendSignOnResp(sess, 1, 0)) != 0) return rc;
    return Authenticate(sess, authType);
  }
  uint8_t* enhanced = nullptr;
  // This verb is received here and not by the loop, so the buffer object must be pointed at it by
  // hand. Its length is read from the two-byte field of the short header.
  rc = sess->sessRecvVerb(&enhanced);
  if (rc != 0 || enhanced == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
    return rc != 0 ? rc : kRcNoSendBuffer;
  }
  pointAt(sess, enhanced, GetTwo(enhanced));
  sess->clearCurRecvBufferP(enhanced);
  DString asNode;
  rc = cu->vscuGetSignOnEnhanced2(sess, enhanced, kLocalCS, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &asNode, nullptr, nullptr, nullptr);
  releaseVerb(sess);
  if (rc != 0) return rc;
  // Kept apart from vsSessNodeName, which stays the name checked above.
  sess->sessSetString(vsSessEnhNodeName, asNode);
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  if ((rc = cu->vscuSendSignOnEnhancedResp(sess, 0)) != 0) return rc;
  // Each response takes its own send buffer. The enhanced response goes out before the sign-on
  // response, the same order as in reportErrorFromDoSignOn.
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  if ((rc = cu->vscuSendSignOnResp(sess, 1, 0)) != 0) return rc;
  return Authenticate(sess, authType);
}

// Answers a refused sign-on in the same order of messages as an accepted one. The result is never
// 0: it is the code of a failed step, or kRcAuthFailed when everything was sent.
int DccFMVirtualServerSessionManager::reportErrorFromDoSignOn(DccVirtualServerSession* sess,
                                                              uint8_t result, uint8_t plainSignOn,
                                                              char reason) {
  int rc = 0;
  if (plainSignOn != 1) {
    uint8_t* enhanced = nullptr;
    rc = sess->sessRecvVerb(&enhanced);
    if (rc != 0 || enhanced == nullptr) return rc != 0 ? rc : kRcNoSendBuffer;
    sess->clearCurRecvBufferP(enhanced);
    // The enhanced verb is handed back without being decoded, since the refusal is already
    // settled. It is read only to keep the exchange in step.
    vserver::vsHandBack(sess, enhanced);
    if ((rc = fetchSendBuffer(sess)) != 0) return rc;
    if ((rc = cu->vscuSendSignOnEnhancedResp(sess, reason)) != 0) return rc;
  }
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  rc = cu->vscuSendSignOnResp(sess, result, reason);
  // Refused: the session stays signed off whatever the sends gave.
  return rc != 0 ? rc : kRcAuthFailed;
}

// The client's first message, enciphered under the password, carries a session key and a random
// value. The reply returns that value with one of the server's own under the session key, and the
// client must send the server's value back under the same key. The result is 0 only if that proof
// passed and the node's entry was written.
int DccFMVirtualServerSessionManager::Authenticate(DccVirtualServerSession* sess,
                                                   uint8_t authType) {
  AuthWork work;
  std::string node = sessionNode(sess);
  int rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Authenticate() cannot open node-proxy data base rc=%d\n", rc);
    return rc;
  }
  // Closes the database on every return. It stays open through the exchange because the node's
  // entry is read at the start and written at the end.
  struct DbScope {
    fmDbNodeProxyDatabase* db;
    ~DbScope() { db->fmDbNodeProxyDbClose(0, 0); }
  } dbScope{nodeProxyDb};
  // Stays all zero for a node without an entry. It is read before fmDbNodeProxyDbAddUser sets the
  // new stamp, so the client is told of its previous access.
  nfDate lastAccess{};
  fmDbNodeQueryCriteria criteria{};
  // The copy stops one byte short, and the braces above zeroed the struct, so a name that is too
  // long is cut but still terminated.
  strncpy(criteria.nodeName, node.c_str(), sizeof criteria.nodeName - 1);
  if (fmQueryHandle* query = nodeProxyDb->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &criteria)) {
    void* result = nullptr;
    while (nodeProxyDb->fmDbNodeProxyDbGetNextQueryResult(query, &result) == 0 && result != nullptr) {
      lastAccess = static_cast<fmDbNodeQueryResults*>(result)->info.lastAccess;
      // The date was copied out first, because the result is gone after this call. If several
      // results came, the last one would count.
      nodeProxyDb->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, result);
      result = nullptr;
    }
    nodeProxyDb->fmDbNodeProxyDbQueryEnd(query);
  }
  // A length of 0 means that no password is set; the exchange still runs, but it cannot succeed.
  size_t passwordLength = sessGetSnapshotManagerPassword(reinterpret_cast<char*>(work.password),
                                                         sizeof work.password);
  sess->sessSetUint8(vsSessCipherType, kCipherDes56);
  CryptoScope scope;
  scope.crypto = new_Crypto(kCipherDes56, &rc);
  if (scope.crypto == nullptr) return rc != 0 ? rc : kRcNoMemory;
  Crypto* crypto = scope.crypto;
  // Size of a key and of each random value. The local arrays hold 16 bytes for one value and 32
  // for two, so a cipher with k above 16 would overrun them.
  const uint32_t k = crypto->getKeySize();
  crypto->utRandKey(work.rs);
  // Types 4 and 5 use the Ex forms of the messages, which carry a second buffer. DoSignOnAsAdmin
  // passes 4 itself.
  const bool extended = authType == 4 || authType == 5;
  if (work.a.dataStart == nullptr || work.b.dataStart == nullptr || work.d.dataStart == nullptr)
    return kRcNoMemory;
  AuthWork::empty(work.a);
  AuthWork::empty(work.d);
  rc = extended ? cu->vscuGetSignOnAuthEx(sess, vsReceiveNow, &work.a, &work.d)
                : cu->vscuGetSignOnAuth(sess, vsReceiveNow, &work.a);
  if (rc != 0) return rc;
  // Without a configured password nothing can be proved: the client's
  // message is deciphered with no key at all and the proof fails.
  bool proved = false;
  // Goes in as the room in the output buffer and comes back as the length deciphered, which is why
  // it is set again before the second deciphering.
  uint32_t plainLength = AuthWork::kSize;
  int decipherRc =
      passwordLength > 0
          ? decryptBufferWithPswd(kCipherDes56, reinterpret_cast<const char*>(work.password),
                                  work.a.dataStart, work.a.dataLen, work.b.dataStart, &plainLength,
                                  kLocalCS)
          : kRcAuthFailed;
  unsigned char ks[16] = {}, rc1[16] = {};
  // The message must hold both values. With a k of 8, at least 16 bytes are needed: bytes 0 to 7
  // are the session key, bytes 8 to 15 the client's random value.
  if (decipherRc == 0 && plainLength >= 2 * k) {
    memcpy(ks, work.b.dataStart, k);
    memcpy(rc1, work.b.dataStart + k, k);
  } else {
    // A fresh key keeps the exchange's shape; the proof cannot pass.
    crypto->utRandKey(ks);
    crypto->utRandKey(rc1);
  }
  sess->sessSetSessKey(ks);
  sess->sessSetUint8(vsSessKeySet, 1);
  AuthWork::empty(work.a);
  AuthWork::empty(work.d);
  unsigned char message[32] = {};
  // The client's value comes first and the server's second. Getting its own value back shows the
  // client that this side could read the first message, and so knows the password.
  memcpy(message, rc1, k);
  memcpy(message + k, work.rs, k);
  uint32_t cipherLength = AuthWork::kSize;
  // The first argument selects the direction: 1 enciphers here, 0 deciphers the client's answer
  // below.
  rc = crypto->cipherData(1, ks, message, 2 * k, work.a.dataStart, &cipherLength);
  core::secureWipe(message, sizeof message);
  core::secureWipe(rc1, sizeof rc1);
  if (rc != 0) {
    // ks is a plain local array that AuthWork does not cover, so each way out from here on has to
    // wipe it itself.
    core::secureWipe(ks, sizeof ks);
    return rc;
  }
  work.a.dataLen = cipherLength;
  rc = extended ? cu->vscuSendSignOnAuthEx(sess, &work.a, &work.d)
                : cu->vscuSendSignOnAuth(sess, &work.a);
  if (rc != 0) {
    core::secureWipe(ks, sizeof ks);
    return rc;
  }
  // Emptied before reuse, so nothing of the message just sent can be taken for part of the
  // client's answer.
  AuthWork::empty(work.a);
  AuthWork::empty(work.d);
  rc = extended ? cu->vscuGetSignOnAuthEx(sess, vsReceiveNow, &work.a, &work.d)
                : cu->vscuGetSignOnAuth(sess, vsReceiveNow, &work.a);
  if (rc != 0) {
    core::secureWipe(ks, sizeof ks);
    return rc;
  }
  plainLength = AuthWork::kSize;
  AuthWork::empty(work.b);
  // The first deciphering must have worked, so an exchange run on a made-up key fails before
  // anything is compared. The answer must also be exactly k bytes and equal rs: with a k of 8, an
  // answer of 7 or 16 bytes fails whatever it holds.
  if (decipherRc == 0 &&
      crypto->cipherData(0, ks, work.a.dataStart, work.a.dataLen, work.b.dataStart, &plainLength) ==
          0 &&
      plainLength == k && memcmp(work.b.dataStart, work.rs, k) == 0)
    proved = true;
  core::secureWipe(ks, sizeof ks);
  // The client is told 1 for passed and 2 for refused. The result is sent in both cases, before a
  // refusal returns kRcAuthFailed.
  const int result = proved ? 1 : 2;
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  const nfDate zero{};
  rc = extended ? cu->vscuSendAuthResultEx(sess, &lastAccess, &zero, result, kRcAuthFailed)
                : cu->vscuSendAuthResult(sess, &lastAccess, result);
  if (rc != 0) return rc;
  if (!proved) return kRcAuthFailed;
  // Passed: the node gets (or keeps) its entry, today's stamp, and its
  // proxy rules.
  DString* platform = sess->sessGetString(vsSessPlatform);
  // Reached only after the proof, so a failed attempt writes neither an entry nor a stamp. A
  // session without a platform string passes null.
  rc = nodeProxyDb->fmDbNodeProxyDbAddUser(node.c_str(), 1,
                                           platform != nullptr ? platform->getAsString() : nullptr,
                                           nullptr, nullptr, "STANDARD", 1);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "DoSignOn call to fmDbNodeProxyDbAddUser failed returned %d, node %s\n", rc,
               node.c_str());
    return rc;
  }
  nodeProxyDb->fmDbNodeProxyDbAddProxyRulesForUser(node.c_str(), createBothRules);
  return 0;
}

// Runs the password exchange again inside a session that is already signed on. Like DoFSQry it
// ends the transaction itself, so the client's next work needs a new begin verb.
int DccFMVirtualServerSessionManager::DoSignOnAsAdmin(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  int rc = cu->vscuGetSignOnAsAdmin(sess, currentVerb(sess));
  releaseVerb(sess);
  if (rc != 0) return rc;
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  if ((rc = cu->vscuSendSignOnAsAdminResp(sess)) != 0) return rc;
  rc = Authenticate(sess, 4);
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "DoSignOnAsAdmin Authenticate Rc = %d\n", rc);
  SendEndTxn(sess, 0);
  // Must follow SendEndTxn, which sends nothing once this flag is 0.
  inTxn = 0;
  return rc;
}

// ---- transactions -----------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoBeginTxn(DccVirtualServerSession* sess) {
  // Only checks the state and decodes; the loop sets inTxn and txnBeginVerb after the return.
  if (!signedOn) return kRcWrongState;
  return cu->vscuGetBeginTxnRequest(sess);
}

int DccFMVirtualServerSessionManager::DoBeginTxnEnhanced(DccVirtualServerSession* sess) {
  if (!signedOn) return kRcWrongState;
  uint64_t bytes = 0;
  int filesOnly = 0;
  return cu->vscuGetBeginTxnEnhanced(sess, &bytes, &filesOnly);
}

// Returns nothing on purpose: a failure here is traced and does not change the vote, which both
// callers have already found to be 0.
void DccFMVirtualServerSessionManager::enforceAtCommit(DccVirtualServerSession* sess,
                                                       const char* caller) {
  // With no objects in the transaction there is nothing to enforce, so the object database is
  // neither locked nor opened.
  if (sessionEnforcer == nullptr || sessionEnforcer->getNumberOfObjectsInTxn() == 0) return;
  std::string node = sessionNode(sess);
  int rc = vsfm->ObjDbLockAndOpen(node.c_str());
  if (rc != 0) {
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__, "%s - failed to open database to call EnforcePolicy, rc=%d\n",
               caller, rc);
    return;
  }
  int enforced = sessionEnforcer->EnforcePolicy();
  if (enforced != 0 && TR_TXN)
    trPrintf(__FILE__, __LINE__, "%s - failed to EnforcePolicy, rc=%d\n", caller, enforced);
  // Reached whether or not enforcement worked, so the lock taken above is given back either way.
  vsfm->ObjDbUnlock();
}

// Policy is enforced only for a vote of 0, and before the reply, so the client hears of the commit
// after that work. The state is checked first so that no enforcement runs outside a transaction.
int DccFMVirtualServerSessionManager::DoEndTxn(DccVirtualServerSession* sess, int vote) {
  if (!signedOn || !inTxn) return kRcWrongState;
  if (vote == 0) enforceAtCommit(sess, "DoEndTxn");
  return SendEndTxn(sess, vote);
}

int DccFMVirtualServerSessionManager::DoEndTxnEnhanced(DccVirtualServerSession* sess, int vote) {
  if (!signedOn || !inTxn) return kRcWrongState;
  if (vote == 0) enforceAtCommit(sess, "DoEndTxnEnhanced");
  // The leader's id is reported only if one was set and the group action is 1; in all other cases
  // flag and id are both 0.
  const bool leader = groupLeaderSet == 1 && groupAction == 1;
  return SendEndTxnEnhanced(sess, vote, leader ? 1 : 0, leader ? groupLeaderId : 0);
}

// Sends the result of the transaction. A failure is logged with its full code before it is
// reduced: 300 is logged as 300 but sent as 1, while 254 is sent as it is. kRcNothingFound is
// neither logged nor changed.
int DccFMVirtualServerSessionManager::SendEndTxn(DccVirtualServerSession* sess, int vote) {
  if (vote != 0 && vote != kRcNothingFound) {
    trLogPrintf(__FILE__, __LINE__, TR_TXN,
                "Virtual Server failed to process verb %x , result code is %d\n", lastVerb, vote);
    if (vote > 254) vote = 1;
  }
  // Checked here as well because DoFSQry and DoSignOnAsAdmin call this directly. Callers must
  // leave inTxn set until it returns.
  if (!signedOn || !inTxn) return kRcWrongState;
  int rc = fetchSendBuffer(sess);
  if (rc != 0) return rc;
  return cu->vscuSendEndTxnResp(sess, vote);
}

int DccFMVirtualServerSessionManager::SendEndTxnEnhanced(DccVirtualServerSession* sess, int vote,
                                                         uint8_t leaderFlag, uint64_t leaderId) {
  if (!signedOn || !inTxn) return kRcWrongState;
  int rc = fetchSendBuffer(sess);
  if (rc != 0) return rc;
  // The vote travels twice: as 1 for commit or 2 for failure, and then as the code itself. A vote
  // of 0 gives 1 and 0; a vote of 5 gives 2 and 5.
  return cu->vscuSendEndTxnEnhancedResp(sess, vote == 0 ? 1 : 2, vote, 0, 0,
                                        leaderFlag != 0 ? leaderId : 0);
}
