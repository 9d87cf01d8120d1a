// The repository session manager: one per repository session ("VS_FMMode"),
// made by the session thread. It receives the client's verbs one at a time,
// answers them from the repository owner's databases and keeps the sign-on
// and transaction state of its session.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>

#include "common/core/dstring.h"

class DccPolicyEnforcer;
class DccVirtualServerCU;
class DccVirtualServerSession;
class VSFM;
class fmDbFilespaceDatabase;
class fmDbNodeProxyDatabase;
class fmDbObjectDatabase;
struct LinkedList_t;

namespace repository {
struct SessionManagerPeer;
}

class DccFMVirtualServerSessionManager {
 public:
  // Takes the owner from slot 1 of the virtual server's anchor, making it
  // first when a virtual server runs and has none.
  DccFMVirtualServerSessionManager();
  // The given owner (tests): null runs no session (131).
  explicit DccFMVirtualServerSessionManager(VSFM* owner);
  ~DccFMVirtualServerSessionManager();
  DccFMVirtualServerSessionManager(const DccFMVirtualServerSessionManager&) = delete;
  DccFMVirtualServerSessionManager& operator=(const DccFMVirtualServerSessionManager&) = delete;

  // 0 after SignOff, else the code that ended the loop; 102 without the
  // session's buffer object or the codec, 131 without the owner, its
  // databases or its policy enforcer (no verb read).
  int smExecuteSession(DccVirtualServerSession* sess);

  // ---- the loop, sign-on and transactions ----
  int DoIdentify(DccVirtualServerSession* sess);
  int DoPing(DccVirtualServerSession* sess);
  int DoSignOn(DccVirtualServerSession* sess);
  int reportErrorFromDoSignOn(DccVirtualServerSession* sess, uint8_t result, uint8_t plainSignOn,
                              char reason);
  int Authenticate(DccVirtualServerSession* sess, uint8_t authType);
  int DoSignOnAsAdmin(DccVirtualServerSession* sess);
  int DoBeginTxn(DccVirtualServerSession* sess);
  int DoBeginTxnEnhanced(DccVirtualServerSession* sess);
  int DoEndTxn(DccVirtualServerSession* sess, int vote);
  int DoEndTxnEnhanced(DccVirtualServerSession* sess, int vote);
  int SendEndTxn(DccVirtualServerSession* sess, int vote);
  int SendEndTxnEnhanced(DccVirtualServerSession* sess, int vote, uint8_t leaderFlag,
                         uint64_t leaderId);
  int DoConfirm(DccVirtualServerSession* sess);
  int DoVerUpd(DccVirtualServerSession* sess);

  // ---- file spaces ----
  int DoFSAdd(DccVirtualServerSession* sess);
  int DoFSUpd(DccVirtualServerSession* sess);
  int DoFSQry(DccVirtualServerSession* sess);

  // ---- backup objects and groups ----
  int DoBackInsNormEnhanced(DccVirtualServerSession* sess);
  int GetMCToUse(const char* domain, const char* mgmtClass, char* result, size_t size);
  int DoGroupHandler(DccVirtualServerSession* sess);
  int DoGroupActionAssignTo(DccVirtualServerSession* sess, uint8_t groupType, uint64_t groupId,
                            uint32_t count, LinkedList_t* objList);
  int DoBackQry(DccVirtualServerSession* sess);
  int DoBackQryEnhanced3(DccVirtualServerSession* sess);
  int DoBackQryGroups(DccVirtualServerSession* sess);
  int DoBackUpd(DccVirtualServerSession* sess);
  int DoBackRebind(DccVirtualServerSession* sess);
  int DoBackRenameEnhanced(DccVirtualServerSession* sess);
  void DoAddObjIdToPolListAfterRename(const char* fsName, uint32_t fsId, const char* hl,
                                      const char* ll);
  int DoObjectDel(DccVirtualServerSession* sess);
  int DoBackDel(DccVirtualServerSession* sess);
  int DoObjRtrv(DccVirtualServerSession* sess);

  // ---- policy, proxy nodes, the acceptor daemon, administrative commands ----
  int DoPSQry(DccVirtualServerSession* sess);
  int DoProxyNodeBegin(DccVirtualServerSession* sess);
  int QueryNode(DccVirtualServerSession* sess, const char* node, char* cadAddress,
                size_t addressSize, char* cadPort, size_t portSize, uint8_t settings[5]);
  static uint16_t MapRCToOpRet(int rc);
  int DoProxyNodeQry(DccVirtualServerSession* sess);
  int DoRegisterCad(DccVirtualServerSession* sess);
  int DoAdmCmd(DccVirtualServerSession* sess);
  // Runs one administrative command, sending its text records and the
  // closing record; 0 while the exchange may go on.
  int ProcessAdminCommand(DccVirtualServerSession* sess, DString command,
                          unsigned short& resultCode);
  // The commands: the words after the marker, upper-cased (slot 0 the
  // command word), their count and the result code; 0 while the exchange
  // may go on, 113 without a session, 136 when no send buffer is left after
  // a text record, 102 when memory runs out.
  int DEFINE_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                     unsigned short& resultCode);
  int UPDATE_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                     unsigned short& resultCode);
  int DELETE_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                     unsigned short& resultCode);
  int REGISTER_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                       unsigned short& resultCode);
  int REMOVE_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                     unsigned short& resultCode);
  int QUERY_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                    unsigned short& resultCode);
  int SHOW_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                   unsigned short& resultCode);
  int HELP_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                   unsigned short& resultCode);
  int DUMP_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                   unsigned short& resultCode);
  int RECLAIMSPACE_Command(DccVirtualServerSession* sess, DString* argv, unsigned short argc,
                           unsigned short& resultCode);

 private:
  friend struct repository::SessionManagerPeer;

  // The node a verb names, when the session may act on it: its own node or
  // the target of its granted proxy begin.
  bool mayActFor(DccVirtualServerSession* sess, const DString& node);
  // A query over the objects the verb names; kind 0 BackQry, 1
  // BackQryEnhanced3, 2 BackQryGroups.
  int runBackupQuery(DccVirtualServerSession* sess, int kind);
  // The vote recorded for an object verb's failure, kept as the first one.
  void recordVote(int rc);
  // The session's list is enforced in its node's object database.
  void enforceAtCommit(DccVirtualServerSession* sess, const char* caller);

  int32_t signedOn = 0;
  int32_t inTxn = 0;
  int32_t txnVote = 0;
  uint32_t txnBeginVerb = 0;
  uint16_t groupAction = 0;
  uint64_t groupId = 0;
  uint64_t groupLeaderId = 0;
  uint8_t groupType = 0;
  int32_t groupLeaderSet = 0;
  uint32_t lastVerb = 0;
  VSFM* vsfm = nullptr;
  fmDbNodeProxyDatabase* nodeProxyDb = nullptr;
  fmDbFilespaceDatabase* filespaceDb = nullptr;
  fmDbObjectDatabase* objectDb = nullptr;
  DccVirtualServerCU* cu = nullptr;
  // The owner's enforcer, which runs the expiration of the process.
  DccPolicyEnforcer* policyEnforcer = nullptr;
  // This session's own list of inserted objects, enforced at its commits in
  // its own node's database.
  std::unique_ptr<DccPolicyEnforcer> sessionEnforcer;
};
