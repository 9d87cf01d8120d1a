#include "programs/vltagent/session_manager.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/threads.h"
#include "libraries/guiopts/pref_verbs.h"
#include "libraries/guiopts/wizard_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/preview_request.h"
#include "programs/vltagent/service_requests.h"
#include "programs/vltagent/mail_queries.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/signon_verbs.h"
#include "programs/vltagent/query_archive.h"
#include "programs/vltagent/query_backup.h"
#include "programs/vltagent/query_corrtab.h"
#include "programs/vltagent/query_direntry.h"
#include "programs/vltagent/query_mgmtclass.h"
#include "programs/vltagent/node_queries.h"
#include "programs/vltagent/dicu/process_verbs.h"
#include "programs/vltagent/remote_op_queries.h"
#include "programs/vltagent/query_nodeaccess.h"
#include "programs/vltagent/query_objinfo.h"
#include "programs/vltagent/query_objset.h"
#include "programs/vltagent/signon_handlers.h"
#include "programs/vltagent/fs_delete.h"
#include "programs/vltagent/toc_load.h"
#include "programs/vltagent/restore_handler.h"
#include "programs/vltagent/restart_restore.h"

namespace agent {
int (*shutdownSignal)(void) = psSignalShutdownEvent;
}  // namespace agent

namespace {

constexpr int kThreadKeyVSSession = 8;

// Verb types of the later handlers the table names.
constexpr uint32_t VB_diBeginBackup = 0x12300;
constexpr uint32_t VB_diFSDelete = 0x12800;
constexpr uint32_t VB_diGetPref = 0x17F00;
constexpr uint32_t VB_diSetPref = 0x18100;
constexpr uint32_t VB_diLoadToc = 0x18300;
constexpr uint32_t VB_diInclExcl = 0x14800;
constexpr uint32_t VB_diGetIEInfo = 0x15800;
constexpr uint32_t VB_diPreview = 0x14A00;
constexpr uint32_t VB_diSetupAction = 0x1D200;

// Each operation named here is built with its own handler later; until then
// the verb is refused as unknown.
#define LATER diNotYetBuilt

const diStateRow startTable[] = {
    {VB_diQueryDTNFormat, 1, 1, diQueryDTNFormat},  // the date and number formats
    {VB_diIdentify, 1, 1, diIdentify},
    {VB_diPing, 0, 0, dicuSendPingResp},
};

const diStateRow signonTable[] = {
    {VB_diSignOn, 2, 3, diSignOn},
    {VB_diDisconnect, 11, 11, nullptr},
    {VB_diQueryDTNFormat, 1, 1, diQueryDTNFormat},
    {VB_diShutdownAgent, 1, 1, diShutdownAgentBeforeSignOn},
};

const diStateRow signonAuthTable[] = {
    {VB_diSignOnAuth, 3, 6, diSignOnAuth},
    {VB_diSignOnAuthEx, 3, 6, diSignOnAuth},
    {VB_diBeginVerUpd, 2, 2, diBeginVerUpd},
    {VB_diDisconnect, 11, 11, nullptr},
};

const diStateRow readyTable[] = {
    {VB_diBeginTxn, 4, 4, diBeginTxn},
    {VB_diBeginBackup, 3, 3, diBeginBackup},
    {VB_diBeginRestore, 3, 3, diBeginRestore},
    {VB_diBeginVerUpd, 2, 2, diBeginVerUpd},
    {VB_diFSDelete, 3, 3, diFSDelete},
    {VB_diDisconnect, 11, 11, diDisconnect},
    {VB_diSignOnThruApi, 1, 1, diSignOnThruApi},
    {VB_diPing, 3, 3, dicuSendPingResp},
    {VB_diRemoteOpProgress, 3, 3, diRemoteOpProgress},  // remote operations
    {VB_diGetPref, 3, 3, diGetPreferences},  // preferences
    {VB_diSetPref, 3, 3, diSetPreferences},
    {VB_diLoadToc, 3, 3, diLoadToc},
    {VB_diInclExcl, 3, 3, diInclExcl},  // include-exclude editing
    {VB_diGetIEInfo, 3, 3, diGetIEInfo},
    {VB_diPreview, 3, 3, diPreview},
    {VB_diSendOption, 3, 3, diSendOption},
    {VB_dicwAppInit, 3, 3, dicwAppInit},  // the configuration wizard
    {VB_diProcessOptions, 3, 3, diProcessOptions},
    {VB_dicwAppTerm, 3, 3, dicwAppTerm},
    {VB_diKillProcess, 3, 3, diEndProc},
    {VB_diQueryDTNFormat, 3, 3, diQueryDTNFormat},
    {VB_diSetupAction, 3, 3, diSetupServices},
    {VB_diShutdownAgent, 3, 3, diShutdownAgent},
};

// State 4: one query or operation per transaction; every row but those
// marked goes back to state 3.
const diStateRow txnTable[] = {
    {VB_diBackup, 3, 3, diBackup},
    {VB_diRestore, 3, 5, diRestore},
    {0x10F00, 3, 3, diArchQuery},
    {0x11100, 3, 3, diArchDescQuery},
    {0x11300, 3, 3, diBackQuery},
    {0x11500, 3, 3, diGetCorrTable},
    {0x11C00, 3, 3, nullptr},
    {0x11E00, 3, 3, diGetDirEntries},
    {0x13000, 3, 3, diGetRestartList},
    {0x13100, 3, 3, diProcessRestart},
    {0x12A00, 3, 3, nullptr},
    {0x13600, 3, 3, diMCQry},
    {0x13800, 3, 3, diObjInfoQry},
    {VB_diDisconnect, 11, 11, diDisconnect},
    {VB_diEndTxn, 3, 3, diEndTxn},
    {VB_diPing, 4, 4, dicuSendPingResp},
    {0x14900, 3, 3, diObjSetDescQuery},
    {0x15100, 3, 3, diObjSetQuery},
    {0x17500, 3, 3, diQryAuthNodes},  // node queries
    {0x14B00, 3, 3, diQryNodes},
    {VB_diSignOnThruApi, 7, 7, diSignOnThruApi},
    {0x17A00, 3, 3, diQryRemoteOperations},  // remote operations
    {0x18500, 3, 3, diPolicyInfoQuery},  // policy information
    {0x18700, 3, 3, diNodeAccessQuery},
    {0x18900, 3, 3, diSetNodeAccess},
    {0x14400, 3, 3, diVSSQry},  // VSS queries
    {0x18D00, 3, 3, diQueryDatabase},  // databases
    {0x1A000, 3, 3, diBackupDb},
    {0x1A200, 3, 3, diQueryVdmNodes},
    {0x1B000, 3, 3, nullptr},  // icInitApp
    {0x1B200, 3, 3, nullptr},  // icTermApp
    {0x1B400, 3, 3, nullptr},  // icQryApp
    {0x1B700, 3, 3, nullptr},  // icQryCfg
    {0x1BA00, 3, 3, nullptr},  // icPerformAction
    {0x1A400, 3, 3, diVSSQryComponents},
    {0x1D800, 3, 3, diSnapshot},  // snapshots
    {0x1DA00, 3, 3, diSnapshotQry},
    {0x1A600, 3, 3, diQryADObjects},  // directory objects
    {0x14D00, 3, 3, diCRemovableDrQry},
    {0x1A800, 3, 3, diVSSQryManagedCapacity},
};

const diStateRow txnRestoreTable[] = {
    {VB_diRestore, 3, 5, diRestore},
    {VB_diDisconnect, 11, 11, diDisconnect},
    {VB_diSignOnThruApi, 7, 7, diSignOnThruApi},
    {VB_diPing, 5, 5, dicuSendPingResp},
};

const diStateRow verUpdTable[] = {
    {VB_diVerUpd, 3, 6, diVerUpd},
    {VB_diBeginVerUpd, 2, 2, diBeginVerUpd},
    {VB_diDisconnect, 11, 11, nullptr},
};

const diStateRow txnSignonTable[] = {
    {VB_diSignOn, 8, 4, diSignOn},
    {VB_diDisconnect, 11, 11, nullptr},
};

const diStateRow txnSignonAuthTable[] = {
    {VB_diSignOnAuth, 4, 9, diSignOnAuth},
    {VB_diSignOnAuthEx, 4, 9, diSignOnAuth},
    {VB_diBeginVerUpd, 8, 8, diBeginVerUpd},
    {VB_diDisconnect, 11, 11, nullptr},
};

const diStateRow txnVerUpdTable[] = {
    {VB_diVerUpd, 4, 9, diVerUpd},
    {VB_diBeginVerUpd, 8, 8, diBeginVerUpd},
    {VB_diDisconnect, 11, 11, nullptr},
};

#undef LATER

template <size_t N>
constexpr diStateEntry entry(const diStateRow (&rows)[N]) {
  return {static_cast<uint32_t>(N), rows};
}

}  // namespace

const diStateEntry stateTab[11] = {
    entry(startTable),      entry(signonTable),    entry(signonAuthTable),
    entry(readyTable),      entry(txnTable),       entry(txnRestoreTable),
    entry(verUpdTable),     entry(txnSignonTable), entry(txnSignonAuthTable),
    entry(txnVerUpdTable),  {0, nullptr},
};

const diStateRow* diFindRow(int state, uint32_t verbType) {
  if (state < 0 || state >= agent::kStates) return nullptr;
  const diStateEntry& e = stateTab[state];
  for (uint32_t i = 0; i < e.rowCount; ++i)
    if (e.rows[i].verbType == verbType) return &e.rows[i];
  return nullptr;
}

namespace {
// The conversation's marks start clear and go with it (the NAS object of
// the client API path included).
struct MarksOfConversation {
  MarksOfConversation() { agent::clearConnectionMarks(); }
  ~MarksOfConversation() { agent::clearConnectionMarks(); }
};
// Whatever the conversation leaves in its user-data word goes with it.
struct UserDataOfConversation {
  diUserData data;
  ~UserDataOfConversation() { diReleaseUserData(&data); }
};
}  // namespace

int diSessionManager(Sess_o* serverSess, Sess_o* agentSess) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=============> Entering diSessionManager()\n");
  MarksOfConversation marks;
  int state = 0;
  UserDataOfConversation owned;
  diUserData& userData = owned.data;
  int result = 0;
  for (;;) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "About to get next verb from applet\n");
    uint8_t* verb = nullptr;
    int rc = agentSess->sessRecvVerb(&verb);
    if (rc != 0) {
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Rc from sessRecvVerb() = %d\n", rc);
      return rc;
    }
    bool extended = false;
    uint32_t type = dicu::verbTypeOf(verb, &extended);
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "Got the verb: verbType = %X, verbLen = %d, verbIsExt = %s, verbSize= %d\n", type,
               static_cast<int>(dicu::verbLengthOf(verb)), extended ? "TRUE" : "FALSE",
               extended ? 12 : 4);
    const diStateRow* row = extended ? diFindRow(state, type) : nullptr;
    if (row == nullptr) {
      if (TR_EXIT) trPrintf(__FILE__, __LINE__, "Exiting: diSessionManager() - PROTOCOL VIOLATION\n");
      return agent::kRcProtocolViolation;
    }
    if (row->handler != nullptr) {
      rc = row->handler(serverSess, agentSess, &userData);
      if (rc == agent::kRcMoreToCome) {
        state = row->nextStateOn3002;
        result = rc;
      } else {
        state = row->nextState;
        result = rc;
        if (rc != 0) return rc;
      }
    } else {
      state = row->nextState;
      result = 0;
    }
    if (state == agent::kStateEnd) return result;
  }
}

int diBeginTxn(Sess_o*, Sess_o*, diUserData* userData) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diBeginTxn\n");
  diReleaseUserData(userData);
  return 0;
}

int diEndTxn(Sess_o*, Sess_o*, diUserData* userData) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diEndTxn\n");
  diReleaseUserData(userData);
  return 0;
}

void diReleaseUserData(diUserData* userData) {
  if (userData->release != nullptr && userData->word != nullptr) userData->release(userData->word);
  *userData = diUserData{};
}

int diDisconnect(Sess_o*, Sess_o*, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diDisconnect\n");
  return 0;
}

int diShutdownAgent(Sess_o*, Sess_o* agentSess, diUserData*) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcNoMemory;
  if (dicu::verbTypeOf(verb, nullptr) != VB_diShutdownAgent) return agent::kRcBadVerb;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diShutdownAgent\n");
  agent::shutdownSignal();
  return 0;
}

int diShutdownAgentBeforeSignOn(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  char peer[128] = {};
  agentSess->sessGetCommAddrString(peer);
  if (!diPeerIsLoopback(peer)) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "diShutdownAgent before sign-on from '%s' refused\n", peer);
    return agent::kRcProtocolViolation;
  }
  return diShutdownAgent(serverSess, agentSess, userData);
}

int diEndProc(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diEndProc\n");
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcNoMemory;
  if (userData->kind != kDiUserDataProcessRecord || userData->word == nullptr) return 0;
  if (dicu::verbLengthOf(verb) < 16) return agent::kRcBadVerb;
  auto* record = static_cast<diProcessRecord*>(userData->word);
  record->abortCode = GetTwo(verb + 14);
  if (record->function == nullptr) return 0;
  return record->function(serverSess, agentSess, userData);
}

int dicuSendPingResp(Sess_o*, Sess_o* agentSess, diUserData*) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackPingResp(verb);
  if (rc == 0) rc = agentSess->sessSendVerb(verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

int diNotYetBuilt(Sess_o*, Sess_o*, diUserData*) {
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "Exiting: diSessionManager() - PROTOCOL VIOLATION\n");
  return agent::kRcProtocolViolation;
}

int diPeerIsLoopback(const char* address) {
  if (address == nullptr || address[0] == '\0') return 0;
  std::string text(address);
  if (text.size() > 2 && text.front() == '[') text = text.substr(1, text.find(']') - 1);
  in_addr v4 = {};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6 = {};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return 0;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return 1;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Sess_o* diGetVSSession(Sess_o* serverSess) {
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  if (mgr != nullptr) {
    auto* vs = static_cast<Sess_o*>(mgr->returnTSD(mgr, kThreadKeyVSSession));
    if (vs != nullptr) return vs;
  }
  return serverSess != nullptr ? CreateVSSession(serverSess) : nullptr;
}
