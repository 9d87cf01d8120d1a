#include "programs/vltagent/signon_handlers.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/data_server.h"
#include "common/core/return_code.h"
#include "common/core/secure_wipe.h"
#include "common/core/thread_manager.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/sources/nas_object.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_report.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/signon_verbs.h"

namespace {

using agent::kRcAuthFailed;
using agent::kRcMoreToCome;

// Session attributes these handlers use.
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrOwner = 8;
constexpr uint8_t kAttrServerCodeSet = 10;
constexpr uint8_t kAttrAuthRequired = 16;
constexpr uint8_t kAttrServerVersion = 18;
constexpr uint8_t kAttrAuthMode = 19;
constexpr uint8_t kAttrIdentityType = 22;
constexpr uint8_t kAttrLocalAuth = 23;
constexpr uint8_t kAttrLastAccess = 30;
constexpr uint8_t kAttrServerType = 33;
constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrServerPlatform = 35;
constexpr uint8_t kAttrAuthority = 49;
constexpr uint8_t kAttrAuthenticatedAs = 54;
constexpr uint8_t kAttrPasswordState = 56;
constexpr uint8_t kAttrUserId = 57;
constexpr uint8_t kAttrPath = 61;
constexpr uint8_t kAttrApiNodeName = 63;
constexpr uint8_t kAttrRequestFileMode = 70;
constexpr uint8_t kAttrProxyPending = 73;
constexpr uint8_t kAttrProxyActive = 74;
constexpr uint8_t kAttrMultiNodeName = 75;
constexpr uint8_t kAttrAuthNodeName = 76;
constexpr uint8_t kAttrCipher = 79;
constexpr uint8_t kAttrForcedDes = 80;
constexpr uint8_t kAttrSAName = 84;
constexpr uint8_t kAttrSAType = 85;
constexpr uint8_t kAttrLanFreeRetry = 88;
constexpr uint8_t kAttrStandAlone = 90;

// Password states (attribute 56).
constexpr int kPswdChangeBegun = 8;
constexpr int kPswdUserExpired = 4;
constexpr int kPswdUserExpiredNodeNot = 3;
constexpr int kPswdNodeExpired = 2;
constexpr int kPswdLocked = 6;
constexpr int kPswdRejected = 0;

// Server function-map bits.
constexpr uint8_t kBitRestartable = 6;
constexpr uint8_t kBitAdminSignOn = 7;
constexpr uint8_t kBitNodeNameSignOn = 10;
constexpr uint8_t kBitApiSignOn = 22;
constexpr uint8_t kBitDesReset = 25;
constexpr uint8_t kBitAgentFunc33 = 33;
constexpr uint8_t kBitClientView36 = 36;
constexpr uint8_t kBitClientView39 = 39;

constexpr int kRcExpired = 52;
constexpr int kRcNotRegistered = 53;
constexpr int kRcDownLevel = 58;
constexpr int kRcUserIdMismatch = 61;
constexpr int kRcNoAuthority = 71;
constexpr int kRcLocked = 80;
constexpr int kRcCertificateRefused = 926;
constexpr int kRcNoPasswordAccess = 927;
constexpr int kRcNodeMismatch = 3025;

const char* const kDownLevelLine =
    "Session with remote client rejected: Server is down-level (Pre Version 3).\n";

const clientOptions* optionsFor(Sess_o* sess) { return sessOptionsInForce(sess); }

bool standAlone(Sess_o* serverSess) { return serverSess->sessGetBool(kAttrStandAlone) != 0; }

int sendToGui(Sess_o* agentSess, uint8_t* verb) {
  int rc = agentSess->sessSendVerb(verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

int sendAuthResult(Sess_o* serverSess, Sess_o* agentSess, int result) {
  uint8_t* verb = agentSess->sessGetBufferP();
  nfDate last = serverSess->sessGetDate(kAttrLastAccess);
  int rc = dicu::dicuPackAuthResult(verb, last, static_cast<uint8_t>(result));
  return rc != 0 ? rc : sendToGui(agentSess, verb);
}

int sendAuthResultEx(Sess_o* agentSess, int nodeResult, int userResult, const nfDate& nodeDate,
                     const nfDate& userDate) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackAuthResultEx(verb, static_cast<uint8_t>(nodeResult),
                                      static_cast<uint8_t>(userResult), nodeDate, userDate);
  return rc != 0 ? rc : sendToGui(agentSess, verb);
}

int sendSignOnResp(Sess_o* serverSess, Sess_o* agentSess, int result) {
  dicu::SignOnRespInfo info;
  info.platform = serverSess->sessGetString(kAttrServerPlatform);
  info.resultCode = static_cast<uint16_t>(result);
  info.regMethod = serverSess->sessGetUint8(21);
  info.compression = serverSess->sessGetUint8(20);
  info.encryption = serverSess->sessGetUint8(11);
  info.archDel = serverSess->sessGetUint8(13);
  info.backDel = serverSess->sessGetUint8(14);
  info.disasterBackDel = serverSess->sessGetUint8(15);
  info.authorityLevel = agentSess->sessGetUint16(kAttrAuthority);
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackSignOnResp(verb, info);
  return rc != 0 ? rc : sendToGui(agentSess, verb);
}

int sendVerUpdResp(Sess_o* agentSess, int result) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackVerUpdResp(verb, static_cast<uint16_t>(result));
  return rc != 0 ? rc : sendToGui(agentSess, verb);
}

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
}

// ---- diIdentify ------------------------------------------------------------------------------

int logonResult(Sess_o* serverSess, int signOnRc) {
  if (standAlone(serverSess)) return 0;
  int l = signOnRc;
  if (l != 0) {
    diMap(l);
  } else {
    Thread_o* mgr = threadManager();
    l = mgr != nullptr ? mgr->returnResult(mgr) : 0;
  }
  return l == kRcAuthFailed ? agent::kRcPasswordRefused : l;
}

void fillIdentifyInfo(Sess_o* serverSess, int logon, dicu::dicuIdentifyInfo* info) {
  const clientOptions* o = optionsFor(serverSess);
  info->version = serverSess->sessGetUint8(kAttrServerVersion);
  info->serverDateTime = serverSess->sessGetDate(kAttrLastAccess);
  info->serverName = serverSess->sessGetString(kAttrServerName);
  info->serverType = serverSess->sessGetString(kAttrServerType);
  serverSess->sessGetServerLevel(&info->serverVer, &info->serverRel, &info->serverLev,
                                 &info->serverSubLev);
  info->agentFuncMap[0] = 0x80;
  if (serverSess->sessTestFuncMap(kBitAgentFunc33)) info->agentFuncMap[0] |= 0x08;
  memcpy(info->funcMap, serverSess->serverFuncMap, sizeof info->funcMap);
  info->serverCharSet = serverSess->sessGetUint8(kAttrServerCodeSet);
  info->owner = serverSess->sessGetString(kAttrOwner);
  info->machineName = serverSess->sessGetString(kAttrNodeName);
  info->authNodeName = serverSess->sessGetString(kAttrAuthNodeName);
  info->authentication = serverSess->sessGetUint8(kAttrAuthRequired);
  info->resultCode = static_cast<uint16_t>(logon);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) info->win32ComputerName = host;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr) info->win32UserName = pw->pw_name;
  info->proxyState = serverSess->sessGetBool(kAttrProxyActive) ? 1 : 0;
  int clientView = o != nullptr ? o->clientView : 0;
  info->isLocalBackupset = clientView == 1 ? 0 : (o != nullptr && o->localBackupSet ? 1 : 0);
  info->isLanFreeMode = serverSess->sessGetUint8(kAttrPath) == 1 ? 1 : 0;
  if (info->isLanFreeMode) {
    info->SAName = serverSess->sessGetString(kAttrSAName);
    info->SAType = serverSess->sessGetString(kAttrSAType);
    serverSess->sessGetSALevel(&info->SAVer, &info->SARel, &info->SALev, &info->SASubLev);
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "Storage agent ='%s', len=%d\n", info->SAName.c_str(),
               static_cast<int>(info->SAName.size()));
  }
  if (serverSess->sessTestFuncMap(kBitClientView36) ||
      serverSess->sessTestFuncMap(kBitClientView39) || standAlone(serverSess) || logon < 0)
    info->clientView = static_cast<uint8_t>(clientView);
  if (clientView == 1 && o != nullptr)
    diReadBackupReport(o->errorLogName, &info->lastBackupDate, &info->lastBackupFiles);
  int supress = 0;
  if (dicuReadOption(serverSess, 1, "supressPrompt", &supress) == 0 && supress != 0)
    info->cViewUpgradePrompt = 0;
  info->isLanFreeInRetry = serverSess->sessGetBool(kAttrLanFreeRetry) ? 1 : 0;
  info->isRunningAsAdministrator = geteuid() == 0 ? 1 : 0;
  info->isBootDriveFound = 1;  // the boot-drive field is 0 on this platform
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "Server='%s', len=%d\n", info->serverName.c_str(),
             static_cast<int>(info->serverName.size()));
}

// ---- diSignOn --------------------------------------------------------------------------------

int authorityCheck(Sess_o* serverSess, Sess_o* agentSess) {
  const clientOptions* o = optionsFor(serverSess);
  uint16_t level = serverSess->sessGetUint16(kAttrAuthority);
  uint16_t mask = o != nullptr ? o->revokeRemoteAccess : 0;
  if ((level & mask) != 0) {
    agentSess->sessSetUint16(kAttrAuthority, level);
    return 0;
  }
  LogMsgf(
      "Session with remote client rejected: Userid (%s) specified does not have the correct "
      "level of authority to access the client machine.\n",
      agentSess->sessGetString(kAttrUserId));
  return kRcNoAuthority;
}

void giveFullAuthority(Sess_o* serverSess, Sess_o* agentSess) {
  serverSess->sessSetUint16(kAttrAuthority, 3);
  agentSess->sessSetUint16(kAttrAuthority, 3);
}

// Ends the server transaction the sign-on began: the server answers the
// agent's commit vote with its own, so the agent sends first (a server
// that is only listened to would never send it).
int endTxnResult(Sess_o* serverSess) {
  uint8_t vote = 1, reason = 0;
  int rc = cuEndTxn(serverSess, &vote, &reason);
  if (rc != 0) return rc;
  return vote == 2 ? reason : 0;
}

void printSignedOn(Sess_o* agentSess) {
  char peer[128] = {};
  agentSess->sessGetCommAddrString(peer);
  nlprintf(3002, agentSess->sessGetString(kAttrUserId), "TCP/IP", peer);
}

int apiSignOn(Sess_o* serverSess, Sess_o* agentSess);
int apiSignOnAuth(Sess_o* serverSess, Sess_o* agentSess);
int beginVerUpdThruApi(Sess_o* serverSess, Sess_o* agentSess);
int verUpdThruApi(Sess_o* serverSess, Sess_o* agentSess);

}  // namespace

int diIdentify(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diIdentify()\n");
  const bool library = agent::isLibrary.load() != 0;
  dicu::IdentifyRequest req;
  int rc = dicu::dicuGetIdentifyRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "dicuGetIdentifyRequest() failed. Exiting diIdentify(). rc = %d\n", rc);
    return rc;
  }
  if (serverSess == nullptr) {
    // The connection has no server session: nothing to sign on.
    dicu::dicuIdentifyInfo info;
    info.agentFuncMap[0] = 0x80;
    info.resultCode = agent::kRcSetupFailed;
    uint8_t* verb = agentSess->sessGetBufferP();
    rc = dicu::dicuPackIdentifyResp(verb, info);
    if (rc == 0) rc = sendToGui(agentSess, verb);
    return rc != 0 ? rc : agent::kRcSetupFailed;
  }
  if (library) {
    serverSess->sessSetBool(kAttrRequestFileMode, 1);
    agentSess->sessSetBool(kAttrRequestFileMode, 1);
  }
  if (req.forceDES) {
    serverSess->sessResetClientFuncMap(kBitDesReset);
    serverSess->sessSetBool(kAttrForcedDes, 1);
  }
  if (!req.multiNodeName.empty()) serverSess->sessSetString(kAttrMultiNodeName, req.multiNodeName.c_str());
  // Stand-alone mode skips every check: only a launcher holding the token
  // (request-file mode) may ask for it.
  serverSess->sessSetBool(kAttrStandAlone, library && req.isStandAloneMode ? 1 : 0);

  const clientOptions* o = optionsFor(serverSess);
  const bool localBackupSet = o != nullptr && o->localBackupSet;
  int logon = 0;
  Thread_o* mgr = threadManager();
  if (mgr != nullptr && mgr->returnResult(mgr) == agent::kRcSetupFailed) {
    logon = agent::kRcSetupFailed;  // no server session to sign on
  } else {
    int signOnRc = standAlone(serverSess) ? 0 : CheckSession(serverSess, 1);
    logon = logonResult(serverSess, signOnRc);
  }
  if ((library && logon == 0) || standAlone(serverSess))
    agentSess->sessSetUint8(kAttrAuthenticatedAs, serverSess->sessGetUint8(kAttrAuthenticatedAs));
  if (logon == 0 && !standAlone(serverSess) && !localBackupSet &&
      !serverSess->sessTestFuncMap(kBitRestartable) && !serverSess->sessTestFuncMap(kBitAdminSignOn)) {
    nlprintf(1358);
    LogMsgf("Session with remote client rejected: Server is downlevel (Pre Version 3).\n");
    logon = kRcDownLevel;
  }
  agent::clearConnectionMarks();
  dicu::dicuIdentifyInfo info;
  fillIdentifyInfo(serverSess, logon, &info);
  uint8_t* verb = agentSess->sessGetBufferP();
  rc = dicu::dicuPackIdentifyResp(verb, info);
  if (rc == 0) rc = sendToGui(agentSess, verb);
  if (localBackupSet && !standAlone(serverSess)) return agent::kRcLocalBackupSet;
  if (rc != 0) return rc;
  if (TR_EXIT) trPrintf(__FILE__, __LINE__, "Exiting diIdentify(). agentLogonRC = %d\n", logon);
  return logon;
}

int diSignOn(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (agent::connectionMarks().apiPath) return apiSignOn(serverSess, agentSess);
  *userData = diUserData{};
  uint8_t certificate[agent::kCertificateCapacity] = {};
  dicu::SignOnRequest req;
  int rc = dicu::dicuGetSignOnRequest(agentSess->sessGetBufferP(), agent::agentToken().c_str(),
                                      certificate, sizeof certificate, &req);
  if (rc != 0) return rc;
  agentSess->sessSetString(kAttrUserId, req.id.c_str());
  const uint8_t authRequired = serverSess->sessGetUint8(kAttrAuthRequired);
  agentSess->sessSetUint8(kAttrAuthRequired, authRequired);
  const bool library = agent::isLibrary.load() != 0;
  const bool alone = standAlone(serverSess);
  const bool hasCert = req.certificateLength > 0;
  int r = 0;
  bool success = false;
  if (authRequired != 1 || alone) {
    if (alone) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "User requested Stand Alone mode; No authentication needed.\n");
      success = true;
    } else if (serverSess->sessTestFuncMap(kBitRestartable) ||
               serverSess->sessTestFuncMap(kBitAdminSignOn)) {
      agentSess->sessSetUint16(kAttrAuthority, 3);
      success = true;
    } else {
      LogMsgf("%s", kDownLevelLine);
      r = kRcDownLevel;
    }
  } else if (serverSess->sessTestFuncMap(kBitAdminSignOn)) {
    if (library) {
      r = authorityCheck(serverSess, agentSess);
      success = r == 0;
    } else {
      rc = cuBeginTxn(serverSess);
      if (rc != 0) {
        r = rc;
      } else if (hasCert && certificate[0] != 0) {
        r = kRcAuthFailed;
      } else {
        int s = scSignOnAsAdmin(serverSess, req.id.c_str(), hasCert ? certificate : nullptr,
                                static_cast<uint16_t>(req.certificateLength));
        if (!hasCert) {
          if (s == kRcNotRegistered && serverSess->sessTestFuncMap(kBitNodeNameSignOn) &&
              req.id == serverSess->sessGetString(kAttrNodeName)) {
            agentSess->sessSetString(kAttrUserId, "");
            giveFullAuthority(serverSess, agentSess);
            r = kRcNotRegistered;
            success = true;
          } else if (s == 0) {
            r = authorityCheck(serverSess, agentSess);
            success = r == 0;
          } else {
            r = s;
            if (s == kRcExpired) success = true;
          }
        } else {
          if (s == 0) s = endTxnResult(serverSess);
          if (s == 0) {
            r = authorityCheck(serverSess, agentSess);
            success = r == 0;
          } else {
            r = s == kRcNotRegistered ? kRcAuthFailed : s;
            if (r == kRcExpired) success = true;
          }
        }
      }
    }
  } else if (serverSess->sessTestFuncMap(kBitRestartable)) {
    if (library) {
      r = authorityCheck(serverSess, agentSess);
      success = r == 0;
    } else if (hasCert) {
      r = kRcCertificateRefused;
    } else if (req.id == serverSess->sessGetString(kAttrNodeName)) {
      giveFullAuthority(serverSess, agentSess);
      success = true;
    } else {
      LogMsgf(
          "Session with remote client rejected: Userid (%s) specified does not match configured "
          "node name (%s).\n",
          req.id.c_str(), serverSess->sessGetString(kAttrNodeName));
      r = kRcNodeMismatch;
    }
  } else {
    LogMsgf("%s", kDownLevelLine);
    r = kRcDownLevel;
  }
  rc = sendSignOnResp(serverSess, agentSess, r);
  if (r == kRcExpired) *userData = diUserData{reinterpret_cast<void*>(1), kDiUserDataFlag};
  int result;
  if (authRequired != 1 || library || alone || (success && hasCert && r == 0))
    result = success ? kRcMoreToCome : r;
  else
    result = success ? 0 : r;
  printSignedOn(agentSess);
  return rc != 0 ? rc : result;
}

diAuthOutcome diAuthOutcomeOf(int n, int u, int c, int apiPath) {
  (void)apiPath;
  constexpr int kKeep = -1;
  if (u == 52 && n == 52) return {kPswdUserExpired, 3, 1, 52};
  if (u == 52 && n == 61) return {kPswdRejected, 0, 0, 137};
  if (u == 52 && n == 0) return {kPswdUserExpired, 3, 1, 52};
  if (u == 52) return {kPswdUserExpiredNodeNot, 2, 2, 52};
  if (n == 52 && u == 0) return {kKeep, 2, 2, c};
  if (n == 52 && u == 80) return {kPswdLocked, 3, 1, 80};
  if (n == 52) return {kPswdNodeExpired, 1, 1, 52};
  if (n == 61) return {kPswdRejected, 0, 0, 137};
  if (u == 80) return n == 0 ? diAuthOutcome{kPswdLocked, 3, 1, 80} : diAuthOutcome{kPswdLocked, 2, 2, 80};
  if (u == 61 && n != 0) return {kPswdLocked, 2, 2, 61};
  if (u == 61) return {kKeep, 1, 1, c};
  if (n == 0 && u == 0) return {kKeep, 3, 1, c};
  if (n == 0) return {kKeep, 1, 1, c};
  if (u == 0) return {kKeep, 2, 2, c};
  return {kPswdRejected, 0, 0, 137};
}

namespace {

void applyOutcome(Sess_o* agentSess, const diAuthOutcome& out, const nfDate& nodeDate,
                  const nfDate& userDate) {
  if (out.passwordState >= 0)
    agentSess->sessSetUint8(kAttrPasswordState, static_cast<uint8_t>(out.passwordState));
  agentSess->sessSetUint8(kAttrAuthenticatedAs, static_cast<uint8_t>(out.authenticatedAs));
  nfDate none = {};
  const nfDate& date = out.dateFrom == 1 ? nodeDate : out.dateFrom == 2 ? userDate : none;
  agentSess->sessSetDate(kAttrLastAccess, &date);
}

bool relayable(int c) { return c == 0 || c == 137 || c == 52 || c == 61 || c == 80; }

// The GUI's next verb in the buffer, unpacked as diSignOnAuth or diSignOnAuthEx.
int receiveGui(Sess_o* agentSess, uint8_t** verb) { return agentSess->sessRecvVerb(verb); }

}  // namespace

int AuthDiUserWithServer(Sess_o* serverSess, Sess_o* agentSess, int readEndTxn) {
  int result = 0;
  if (agentSess->sessGetUint8(kAttrAuthRequired) == 1) {
    const bool extended = serverSess->sessTestFuncMap(kBitNodeNameSignOn) &&
                          (serverSess->sessGetUint8(kAttrAuthMode) == 4 ||
                           serverSess->sessGetUint8(kAttrAuthMode) == 5);
    uint8_t nodeMsg[agent::kAuthMsgMax] = {}, userMsg[agent::kAuthMsgMax] = {};
    uint32_t nodeLength = 0, userLength = 0;
    int n = 137, u = 137, c = 0;
    nfDate nodeDate = {}, userDate = {};
    int rc = 0;
    if (extended) {
      rc = dicu::dicuGetSignOnAuthExRequest(agentSess->sessGetBufferP(), nodeMsg, &nodeLength,
                                            userMsg, &userLength);
      if (rc == 0)
        rc = cuSignOnAuthEx(serverSess, nodeMsg, static_cast<uint16_t>(nodeLength), userMsg,
                            static_cast<uint16_t>(userLength));
      uint16_t nl = 0, ul = 0;
      if (rc == 0) rc = cuGetSignOnAuthEx(serverSess, nodeMsg, &nl, userMsg, &ul);
      uint8_t* verb = agentSess->sessGetBufferP();
      if (rc == 0) rc = dicu::dicuPackSignOnAuthEx(verb, nodeMsg, nl, userMsg, ul);
      if (rc == 0) rc = sendToGui(agentSess, verb);
      if (rc == 0) rc = receiveGui(agentSess, &verb);
      if (rc == 0) rc = dicu::dicuGetSignOnAuthExRequest(verb, nodeMsg, &nodeLength, userMsg, &userLength);
      if (rc == 0)
        rc = cuSignOnAuthEx(serverSess, nodeMsg, static_cast<uint16_t>(nodeLength), userMsg,
                            static_cast<uint16_t>(userLength));
      unsigned char key[32] = {};
      uint16_t keyLength = 0;
      if (rc == 0) {
        c = cuGetAuthResultEx(serverSess, &n, &u, &nodeDate, &userDate, key, &keyLength);
        if (c == 0 && keyLength > 0) {
          int crc = 0;
          Crypto* crypto = new_Crypto(serverSess->sessGetUint8(kAttrCipher), &crc);
          unsigned char plain[32] = {};
          uint32_t plainLength = sizeof plain;
          if (crypto != nullptr &&
              crypto->cipherData(0, serverSess->sessionKey, key, keyLength, plain, &plainLength) == 0) {
            agentSess->sessSetUint8(kAttrCipher, serverSess->sessGetUint8(kAttrCipher));
            memcpy(agentSess->sessionKey, plain, sizeof agentSess->sessionKey);
          }
          core::secureWipe(plain, sizeof plain);
          delete_Crypto(crypto);
        }
        core::secureWipe(key, sizeof key);
        if (!relayable(c)) rc = c;
        if (rc == 0) rc = sendAuthResultEx(agentSess, n, u, nodeDate, userDate);
      }
    } else {
      rc = dicu::dicuGetSignOnAuthRequest(agentSess->sessGetBufferP(), userMsg, &userLength);
      if (rc == 0) rc = cuSignOnAuth(serverSess, userMsg, static_cast<uint16_t>(userLength));
      uint16_t ul = 0;
      if (rc == 0) rc = cuGetSignOnAuth(serverSess, userMsg, &ul);
      uint8_t* verb = agentSess->sessGetBufferP();
      if (rc == 0) rc = dicu::dicuPackSignOnAuth(verb, userMsg, ul);
      if (rc == 0) rc = sendToGui(agentSess, verb);
      if (rc == 0) rc = receiveGui(agentSess, &verb);
      if (rc == 0) rc = dicu::dicuGetSignOnAuthRequest(verb, userMsg, &userLength);
      if (rc == 0) rc = cuSignOnAuth(serverSess, userMsg, static_cast<uint16_t>(userLength));
      if (rc == 0) {
        c = cuGetAuthResult(serverSess, &userDate);
        n = 137;
        u = c;
        if (!relayable(c)) rc = c;
        if (rc == 0) {
          uint8_t* out = agentSess->sessGetBufferP();
          rc = dicu::dicuPackAuthResult(out, userDate, static_cast<uint8_t>(c));
          if (rc == 0) rc = sendToGui(agentSess, out);
        }
      }
    }
    core::secureWipe(nodeMsg, sizeof nodeMsg);
    core::secureWipe(userMsg, sizeof userMsg);
    if (rc != 0) return rc;
    diAuthOutcome out = diAuthOutcomeOf(n, u, c, 0);
    applyOutcome(agentSess, out, nodeDate, userDate);
    result = out.result;
  }
  if (result != 0) return result;
  return readEndTxn ? endTxnResult(serverSess) : 0;
}

int AuthDiUserLocal(Sess_o* serverSess, Sess_o* agentSess) {
  if (agentSess->sessGetUint8(kAttrAuthRequired) != 1) return 0;
  uint8_t* verb = agentSess->sessGetBufferP();
  if (agent::isLibrary.load() && agentSess->sessGetUint8(kAttrPasswordState) == kPswdChangeBegun &&
      serverSess->sessTestFuncMap(kBitAdminSignOn) &&
      agentSess->sessGetUint8(kAttrAuthenticatedAs) == 1 && psGetpswdA() == 0) {
    uint8_t msg[agent::kAuthMsgMax];
    uint32_t length = 0;
    dicu::dicuGetSignOnAuthRequest(verb, msg, &length);
    core::secureWipe(msg, sizeof msg);
    sendVerUpdResp(agentSess, kRcNoPasswordAccess);
    Logoff(serverSess);
    return kRcNoPasswordAccess;
  }
  if (serverSess->getPasswordHook != nullptr) {
    int rc = serverSess->getPasswordHook(serverSess);
    if (rc != 0) return rc;
  }
  char password[agent::kVerifierBufferSize] = {};
  snprintf(password, sizeof password, "%s", serverSess->sessPasswordBuffer());
  for (char* p = password; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  pswdFCleanUp(serverSess);
  int rc = 0;
  uint8_t cipher = serverSess->sessGetUint8(kAttrCipher);
  Crypto* crypto = new_Crypto(cipher, &rc);
  if (crypto == nullptr) {
    core::secureWipe(password, sizeof password);
    return rc != 0 ? rc : agent::kRcNoMemory;
  }
  const uint32_t k = crypto->getKeySize();
  uint32_t pwLength = static_cast<uint32_t>(strlen(password));
  Cvt2ServerCS(serverSess->sessGetUint8(kAttrServerCodeSet), reinterpret_cast<uint8_t*>(password), pwLength);
  unsigned char requestKey[32] = {}, y[32] = {}, sessionKey[32] = {}, v[32] = {};
  crypto->utEncKey(reinterpret_cast<unsigned char*>(password), pwLength, requestKey);
  core::secureWipe(password, sizeof password);
  crypto->utRandKey(y);

  // Message 1: the session key and the GUI's token V under the request key.
  // The GUI may send it as diSignOnAuth or diSignOnAuthEx (node slot); the
  // answers go back in the same form.
  bool extended = dicu::verbTypeOf(verb, nullptr) == VB_diSignOnAuthEx;
  uint8_t msg[agent::kAuthMsgMax] = {}, other[agent::kAuthMsgMax] = {};
  uint32_t length = 0, otherLength = 0;
  rc = extended ? dicu::dicuGetSignOnAuthExRequest(verb, msg, &length, other, &otherLength)
                : dicu::dicuGetSignOnAuthRequest(verb, msg, &length);
  unsigned char plain[agent::kAuthMsgMax] = {};
  uint32_t plainLength = sizeof plain;
  if (rc == 0 && length < 2 * k) rc = agent::kRcBadVerb;
  if (rc == 0 && crypto->cipherData(0, requestKey, msg, 2 * k, plain, &plainLength) != 0)
    rc = kRcAuthFailed;
  if (rc == 0) {
    memcpy(sessionKey, plain, k);
    memcpy(v, plain + k, k);
    memset(agentSess->sessionKey, 0, sizeof agentSess->sessionKey);
    memcpy(agentSess->sessionKey, sessionKey, k < 16 ? k : 16);
    agentSess->sessSetUint8(kAttrCipher, cipher);
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Received auth msg1 from DI side.\n");
    // Message 2: V and Y under the session key.
    unsigned char both[64] = {};
    memcpy(both, v, k);
    memcpy(both + k, y, k);
    unsigned char out[agent::kAuthMsgMax] = {};
    uint32_t outLength = sizeof out;
    if (crypto->cipherData(1, sessionKey, both, 2 * k, out, &outLength) != 0) rc = kRcAuthFailed;
    core::secureWipe(both, sizeof both);
    uint8_t* send = agentSess->sessGetBufferP();
    if (rc == 0)
      rc = extended ? dicu::dicuPackSignOnAuthEx(send, out, outLength, nullptr, 0)
                    : dicu::dicuPackSignOnAuth(send, out, outLength);
    if (rc == 0) rc = sendToGui(agentSess, send);
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Sending auth msg2 to DI side.\n");
  }
  // Message 3: Y back under the session key.
  if (rc == 0) rc = agentSess->sessRecvVerb(&verb);
  if (rc == 0)
    rc = extended ? dicu::dicuGetSignOnAuthExRequest(verb, msg, &length, other, &otherLength)
                  : dicu::dicuGetSignOnAuthRequest(verb, msg, &length);
  int result = kRcAuthFailed;
  if (rc == 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Received auth msg3 from DI side.\n");
    plainLength = sizeof plain;
    if (length >= k && crypto->cipherData(0, sessionKey, msg, k, plain, &plainLength) == 0 &&
        memcmp(plain, y, k) == 0) {
      result = 0;
      agentSess->sessSetUint8(kAttrLocalAuth, 1);
    } else if (TR_VERBINFO) {
      trPrintf(__FILE__, __LINE__,
               "Validation tokens do not match. User is not authenticated.\n");
    }
  }
  delete_Crypto(crypto);
  core::secureWipe(requestKey, sizeof requestKey);
  core::secureWipe(y, sizeof y);
  core::secureWipe(v, sizeof v);
  core::secureWipe(sessionKey, sizeof sessionKey);
  core::secureWipe(plain, sizeof plain);
  core::secureWipe(msg, sizeof msg);
  core::secureWipe(other, sizeof other);
  if (rc != 0) return rc;
  if (extended) {
    nfDate none = {};
    rc = sendAuthResultEx(agentSess, result, result, none, none);
  } else {
    rc = sendAuthResult(serverSess, agentSess, result);
  }
  return rc != 0 ? rc : result;
}

int diSignOnAuth(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (agentSess->sessGetUint8(kAttrAuthRequired) != 1) return 0;
  if (agent::connectionMarks().apiPath) return apiSignOnAuth(serverSess, agentSess);
  const bool flag = userData->kind == kDiUserDataFlag;
  int result;
  if (agentSess->sessGetUint8(kAttrPasswordState) == kPswdChangeBegun &&
      agentSess->sessGetUint8(kAttrAuthenticatedAs) == 1)
    result = AuthDiUserLocal(serverSess, agentSess);
  else if (serverSess->sessTestFuncMap(kBitAdminSignOn))
    result = AuthDiUserWithServer(serverSess, agentSess, flag ? 0 : 1);
  else
    result = AuthDiUserLocal(serverSess, agentSess);
  switch (result) {
    case kRcExpired:
      *userData = diUserData{reinterpret_cast<void*>(1), kDiUserDataFlag};
      return kRcMoreToCome;
    case 0:
      return userData->kind == kDiUserDataFlag ? kRcMoreToCome : 0;
    case kRcAuthFailed:
      nlprintf(3004, agentSess->sessGetString(kAttrUserId));
      return kRcAuthFailed;
    case kRcLocked:
      nlprintf(298, agentSess->sessGetString(kAttrUserId));
      return kRcLocked;
    default:
      return result;
  }
}

int diBeginVerUpd(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (agent::connectionMarks().apiPath) return beginVerUpdThruApi(serverSess, agentSess);
  *userData = diUserData{reinterpret_cast<void*>(1), kDiUserDataFlag};
  int rc = dicu::dicuGetBeginVerUpdRequest(agentSess->sessGetBufferP());
  if (rc != 0) return rc;
  agentSess->sessSetUint8(kAttrPasswordState, kPswdChangeBegun);
  if (serverSess->sessGetBool(kAttrProxyActive)) {
    serverSess->sessSetBool(kAttrProxyActive, 0);
    serverSess->sessSetBool(kAttrProxyPending, 1);
  }
  rc = Logoff(serverSess);
  if (rc == 0 && serverSess->sessTestFuncMap(kBitAdminSignOn) &&
      agentSess->sessGetUint8(kAttrAuthenticatedAs) != 1) {
    // The administrator signs the server session on under the user id. The
    // sign-on itself must still name the administrator (a node's sign-on
    // could never be proved with the administrator's password), so the node
    // name and the identity come back only after it.
    serverSess->sessSetUint8(kAttrAuthMode, 8);
    uint8_t oldIdentity = serverSess->sessGetUint8(kAttrIdentityType);
    serverSess->sessSetUint8(kAttrIdentityType, 1);
    std::string node = serverSess->sessGetString(kAttrNodeName);
    serverSess->sessSetString(kAttrNodeName, agentSess->sessGetString(kAttrUserId));
    rc = scInitializeTheSession(serverSess);
    if (rc == 0) rc = scIdentifyTheSession(serverSess);
    if (rc == 0) rc = scSignOnTheSession(serverSess);
    serverSess->sessSetUint8(kAttrIdentityType, oldIdentity);
    serverSess->sessSetString(kAttrNodeName, node.c_str());
  }
  return rc;
}

namespace {

int UpdateAdminVerifier(Sess_o* serverSess, const uint8_t* oldV, uint32_t oldLength,
                        const uint8_t* newV, uint32_t newLength) {
  return cuSendVerUpdVerb(serverSess, oldV, static_cast<uint16_t>(oldLength), newV,
                          static_cast<uint16_t>(newLength));
}

int UpdateNodeVerifier(Sess_o* serverSess, Sess_o* agentSess, const uint8_t* oldV,
                       uint32_t oldLength, const uint8_t* newV, uint32_t newLength) {
  // Verifiers sent in clear are never taken: without an agent-session key
  // the change is refused as an unknown verb.
  static const unsigned char kNoKey[16] = {};
  if (memcmp(agentSess->sessionKey, kNoKey, sizeof kNoKey) == 0) return agent::kRcProtocolViolation;
  int rc = 0;
  Crypto* crypto = new_Crypto(serverSess->sessGetUint8(kAttrCipher), &rc);
  if (crypto == nullptr) return rc != 0 ? rc : agent::kRcNoMemory;
  char oldPlain[agent::kVerifierBufferSize + 16] = {}, newPlain[agent::kVerifierBufferSize + 16] = {};
  uint32_t ol = agent::kVerifierBufferSize - 1, nl = agent::kVerifierBufferSize - 1;
  rc = crypto->cipherData(0, agentSess->sessionKey, oldV, oldLength,
                          reinterpret_cast<unsigned char*>(oldPlain), &ol);
  if (rc == 0)
    rc = crypto->cipherData(0, agentSess->sessionKey, newV, newLength,
                            reinterpret_cast<unsigned char*>(newPlain), &nl);
  delete_Crypto(crypto);
  if (rc == 0) {
    oldPlain[ol < agent::kVerifierBufferSize ? ol : agent::kVerifierBufferSize - 1] = '\0';
    newPlain[nl < agent::kVerifierBufferSize ? nl : agent::kVerifierBufferSize - 1] = '\0';
    rc = NewPassword(serverSess, oldPlain, newPlain);
  } else {
    rc = kRcAuthFailed;
  }
  core::secureWipe(oldPlain, sizeof oldPlain);
  core::secureWipe(newPlain, sizeof newPlain);
  return rc;
}

}  // namespace

int diVerUpd(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (agent::connectionMarks().apiPath) return verUpdThruApi(serverSess, agentSess);
  uint8_t oldV[agent::kVerifierBufferSize] = {}, newV[agent::kVerifierBufferSize] = {};
  uint32_t ol = 0, nl = 0;
  int rc = dicu::dicuGetVerUpdRequest(agentSess->sessGetBufferP(), oldV, sizeof oldV, &ol, newV,
                                      sizeof newV, &nl);
  if (rc != 0) return rc;
  int u;
  if (serverSess->sessTestFuncMap(kBitAdminSignOn) &&
      agentSess->sessGetUint8(kAttrAuthenticatedAs) != 1) {
    u = UpdateAdminVerifier(serverSess, oldV, ol, newV, nl);
  } else {
    u = UpdateNodeVerifier(serverSess, agentSess, oldV, ol, newV, nl);
    if (u == agent::kRcProtocolViolation) {
      core::secureWipe(oldV, sizeof oldV);
      core::secureWipe(newV, sizeof newV);
      return u;  // nothing sent
    }
  }
  core::secureWipe(oldV, sizeof oldV);
  core::secureWipe(newV, sizeof newV);
  rc = sendVerUpdResp(agentSess, u);
  if (rc != 0) return rc;
  int off = Logoff(serverSess);
  if (u == 0) {
    if (off != 0) return off;
    serverSess->sessSetUint8(kAttrAuthMode, 4);
    return CheckSession(serverSess, 0);
  }
  return off == 0 ? kRcMoreToCome : off;
}

// ---- The client API path ----------------------------------------------------------------------

namespace {

void dropApiPath(Sess_o* serverSess, Sess_o* agentSess) {
  agent::clearConnectionMarks();
  serverSess->sessSetString(kAttrApiNodeName, "");
  agentSess->sessSetString(kAttrApiNodeName, "");
}

int apiSignOn(Sess_o* serverSess, Sess_o* agentSess) {
  agent::ConnectionMarks& marks = agent::connectionMarks();
  dicu::SignOnRequest req;
  int rc = dicu::dicuGetSignOnRequest(agentSess->sessGetBufferP(), agent::agentToken().c_str(),
                                      nullptr, 0, &req);
  if (rc != 0) return rc;
  agentSess->sessSetString(kAttrUserId, req.id.c_str());
  const uint8_t authRequired = serverSess->sessGetUint8(kAttrAuthRequired);
  agentSess->sessSetUint8(kAttrAuthRequired, authRequired);
  int r = 0;
  if (authRequired == 1) {
    if (serverSess->sessTestFuncMap(kBitApiSignOn)) {
      if (!req.id.empty() && marks.nas != nullptr)
        strncpy(marks.nas->userName, req.id.c_str(), sizeof marks.nas->userName - 1);
      int s = nasSignOnAsAdmin(marks.nas);
      if (s != 0 && s != kRcExpired) {
        dropApiPath(serverSess, agentSess);
        return s;
      }
      if (s == kRcExpired) {
        rc = sendSignOnResp(serverSess, agentSess, kRcExpired);
        marks.apiPasswordChange = 1;
        return rc != 0 ? rc : 0;
      }
      r = authorityCheck(serverSess, agentSess);
      if (r == 0 && serverSess->sessGetUint16(kAttrAuthority) < 2) {
        LogMsgf(
            "Session with remote client rejected: Userid (%s) specified does not have the "
            "correct level of authority to access the client machine.\n",
            req.id.c_str());
        r = kRcNoAuthority;
      }
    } else {
      LogMsgf("%s", kDownLevelLine);
      r = kRcDownLevel;
    }
  } else if (serverSess->sessTestFuncMap(kBitRestartable) ||
             serverSess->sessTestFuncMap(kBitAdminSignOn)) {
    giveFullAuthority(serverSess, agentSess);
  } else {
    LogMsgf("%s", kDownLevelLine);
    r = kRcDownLevel;
  }
  rc = sendSignOnResp(serverSess, agentSess, r);
  printSignedOn(agentSess);
  if (rc != 0) return rc;
  return authRequired != 1 && r == 0 ? kRcMoreToCome : r;
}

int apiAuthWithServer(Sess_o* serverSess, Sess_o* agentSess) {
  agent::ConnectionMarks& marks = agent::connectionMarks();
  if (agentSess->sessGetUint8(kAttrAuthRequired) != 1) return 0;
  nasSignOnRecord_t* rec = marks.nasRecord;
  if (rec == nullptr || marks.nas == nullptr) return agent::kRcProtocolViolation;
  const bool extended = serverSess->sessTestFuncMap(kBitApiSignOn) &&
                        (serverSess->sessGetUint8(kAttrAuthMode) == 4 ||
                         serverSess->sessGetUint8(kAttrAuthMode) == 5) &&
                        !marks.apiPasswordChange;
  uint8_t* verb = agentSess->sessGetBufferP();
  auto unpack = [&](const uint8_t* v) {
    return extended ? dicu::dicuGetSignOnAuthExRequest(v, rec->requestBlock1, &rec->requestLength1,
                                                       rec->requestBlock2, &rec->requestLength2)
                    : dicu::dicuGetSignOnAuthRequest(v, rec->requestBlock1, &rec->requestLength1);
  };
  int rc = unpack(verb);
  if (rc == 0) rc = nasSignOnAuthEx(marks.nas);
  verb = agentSess->sessGetBufferP();
  if (rc == 0)
    rc = extended ? dicu::dicuPackSignOnAuthEx(verb, rec->replyBlock1, rec->replyLength1,
                                               rec->replyBlock2, rec->replyLength2)
                  : dicu::dicuPackSignOnAuth(verb, rec->replyBlock1, rec->replyLength1);
  if (rc == 0) rc = sendToGui(agentSess, verb);
  if (rc == 0) rc = agentSess->sessRecvVerb(&verb);
  if (rc == 0) rc = unpack(verb);
  int c = rc == 0 ? nasSoAuthResult(marks.nas) : rc;
  if (rc != 0) return rc;
  if (c != 0 && c != 137 && c != 52 && c != 61) return c;
  int n = rec->result1, u = rec->result2;
  nfDate nodeDate = {}, userDate = {};
  memcpy(&nodeDate, rec->date1, sizeof nodeDate);
  memcpy(&userDate, rec->date2, sizeof userDate);
  if (extended) {
    rc = sendAuthResultEx(agentSess, n, u, nodeDate, userDate);
  } else {
    n = 137;
    uint8_t* out = agentSess->sessGetBufferP();
    rc = dicu::dicuPackAuthResult(out, userDate, static_cast<uint8_t>(u));
    if (rc == 0) rc = sendToGui(agentSess, out);
  }
  if (rc != 0) return rc;
  diAuthOutcome out = diAuthOutcomeOf(n, u, c, 1);
  applyOutcome(agentSess, out, nodeDate, userDate);
  if (out.result == kRcAuthFailed) dropApiPath(serverSess, agentSess);
  return out.result;
}

int apiSignOnAuth(Sess_o* serverSess, Sess_o* agentSess) {
  agent::ConnectionMarks& marks = agent::connectionMarks();
  if (serverSess->sessTestFuncMap(kBitApiSignOn)) {
    int rc = apiAuthWithServer(serverSess, agentSess);
    if (rc == kRcExpired) {
      marks.apiPasswordChange = 1;
    } else if (rc == kRcAuthFailed) {
      nlprintf(3004, agentSess->sessGetString(kAttrUserId));
      return rc;
    } else if (rc != 0) {
      return rc;
    }
  }
  return marks.apiPasswordChange ? kRcMoreToCome : 0;
}

int beginVerUpdThruApi(Sess_o*, Sess_o* agentSess) {
  agent::ConnectionMarks& marks = agent::connectionMarks();
  int rc = dicu::dicuGetBeginVerUpdRequest(agentSess->sessGetBufferP());
  if (rc != 0) return rc;
  agentSess->sessSetUint8(kAttrPasswordState, kPswdChangeBegun);
  marks.apiPasswordChange = 1;
  if (marks.nas == nullptr || marks.nasRecord == nullptr) return agent::kRcProtocolViolation;
  const char* user = agentSess->sessGetString(kAttrUserId);
  if (user[0] != '\0') strncpy(marks.nas->userName, user, sizeof marks.nas->userName - 1);
  marks.nasRecord->singleBlock = 0;
  return nasBeginVerifierUpdate(marks.nas);
}

int verUpdThruApi(Sess_o* serverSess, Sess_o* agentSess) {
  agent::ConnectionMarks& marks = agent::connectionMarks();
  uint8_t oldV[agent::kVerifierBufferSize] = {}, newV[agent::kVerifierBufferSize] = {};
  uint32_t ol = 0, nl = 0;
  int rc = dicu::dicuGetVerUpdRequest(agentSess->sessGetBufferP(), oldV, sizeof oldV, &ol, newV,
                                      sizeof newV, &nl);
  if (rc != 0) return rc;
  if (!serverSess->sessTestFuncMap(kBitApiSignOn) ||
      agentSess->sessGetUint8(kAttrAuthenticatedAs) == 1 || marks.nas == nullptr ||
      marks.nasRecord == nullptr) {
    core::secureWipe(oldV, sizeof oldV);
    core::secureWipe(newV, sizeof newV);
    return -1;
  }
  nasSignOnRecord_t* rec = marks.nasRecord;
  uint32_t oc = ol < sizeof rec->newVerifierBlock1 ? ol : sizeof rec->newVerifierBlock1;
  memcpy(rec->newVerifierBlock1, oldV, oc);
  rec->newVerifierLength1 = oc;
  uint32_t nc = nl < sizeof rec->newVerifierBlock2 ? nl : sizeof rec->newVerifierBlock2;
  memcpy(rec->newVerifierBlock2, newV, nc);
  rec->newVerifierLength2 = nc;
  int u = nasVerifierUpdate(marks.nas);
  dropApiPath(serverSess, agentSess);
  rc = sendVerUpdResp(agentSess, u);
  core::secureWipe(oldV, sizeof oldV);
  core::secureWipe(newV, sizeof newV);
  if (rc != 0) return rc;
  return u != 0 ? kRcMoreToCome : 0;
}

}  // namespace

int diSignOnThruApi(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  uint8_t type = 0;
  std::string node;
  int rc = dicu::dicuGetSignOnThruApiRequest(agentSess->sessGetBufferP(), &type, &node);
  if (rc != 0) {
    dropApiPath(serverSess, agentSess);
    return rc;
  }
  if (type == 1) {
    agent::clearConnectionMarks();
    agent::ConnectionMarks& marks = agent::connectionMarks();
    marks.apiPath = 1;
    agentSess->sessSetString(kAttrApiNodeName, node.c_str());
    serverSess->sessSetString(kAttrApiNodeName, node.c_str());
    int nasRc = 0;
    marks.nas = new_NasObject(serverSess, &nasRc);
    if (marks.nas == nullptr) {
      dropApiPath(serverSess, agentSess);
      return agent::kRcNoMemory;
    }
    marks.nasRecord = new nasSignOnRecord_t{};
    marks.nasRecord->sess = agentSess;
    marks.nas->signOnRecord = marks.nasRecord;
    marks.apiPasswordChange = 0;
  }
  uint8_t* verb = agentSess->sessGetBufferP();
  rc = dicu::dicuPackSignOnThruApiResp(verb);
  if (rc == 0) rc = sendToGui(agentSess, verb);
  if (rc != 0) dropApiPath(serverSess, agentSess);
  return rc;
}

// ---- diSendOption ------------------------------------------------------------------------------

namespace {

int settingFilePath(std::string* path) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr || cwd[0] == '\0') return agent::kRcNoWorkingDirectory;
  *path = std::string(cwd) + "/" + agent::kSettingFileName;
  return 0;
}

std::string supressKey(Sess_o* serverSess) {
  return std::string(serverSess->sessGetString(9)) + agent::kSupressPromptSuffix;
}

}  // namespace

int dicuWriteOption(Sess_o* serverSess, int optionType, const char* key, const char* value) {
  if (serverSess == nullptr || key == nullptr || value == nullptr) return agent::kRcMissingArgument;
  if (optionType != 1) return 0;
  std::string path;
  int rc = settingFilePath(&path);
  if (rc != 0) return rc;
  auto* file = new (std::nothrow) DcgBaseDataServer(path.c_str());
  if (file == nullptr) return agent::kRcNoMemory;
  std::string upper(value);
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  file->setInt(supressKey(serverSess).c_str(), upper == "TRUE" ? 1 : 0);
  rc = file->saveAllData();
  delete file;
  return rc == 0 ? 0 : agent::kRcNoWorkingDirectory;
}

int dicuReadOption(Sess_o* serverSess, int optionType, const char* key, int* value) {
  if (serverSess == nullptr || key == nullptr || value == nullptr) return agent::kRcMissingArgument;
  *value = 0;
  if (optionType != 1) return 0;
  std::string path;
  int rc = settingFilePath(&path);
  if (rc != 0) return rc;
  auto* file = new (std::nothrow) DcgBaseDataServer(path.c_str());
  if (file == nullptr) return agent::kRcNoMemory;
  file->getInt(supressKey(serverSess).c_str(), value, 0);
  delete file;
  return 0;
}

int diSendOption(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diSendOption\n");
  dicu::OptionRequest req;
  int rc = dicu::dicuGetOptionRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return rc;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "sessSendVerb(), key=%s, value=%s\n", req.key.c_str(),
             req.value.c_str());
  int result = dicuWriteOption(serverSess, req.optionType, req.key.c_str(), req.value.c_str());
  uint8_t* verb = agentSess->sessGetBufferP();
  rc = dicu::dicuPackOptionResp(verb, static_cast<uint16_t>(result));
  if (rc == 0) rc = sendToGui(agentSess, verb);
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "%s(): sessSendVerb() rc=%d\n", "diSendOption", rc);
  return rc;
}
