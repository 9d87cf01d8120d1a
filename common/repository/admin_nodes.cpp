// The repository's node and file-space commands: REGISTER NODE, REMOVE
// NODE and DELETE FILESPACE.
#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/admin_commands.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/session_manager_support.h"

using namespace repository;

namespace {

// What a node registered here is given.
constexpr const char* kNodeDomain = "STANDARD";
constexpr int kNodeIsAdmin = 1;

}  // namespace

int DccFMVirtualServerSessionManager::REGISTER_Command(DccVirtualServerSession* sess, DString* argv,
                                                       unsigned short argc, unsigned short& resultCode) {
  if (sess == nullptr) return kRcWrongState;
  if (argc < 3) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "REGISTER_Command: too few words\n");
    resultCode = kAdmBadSyntax;
    return 0;
  }
  AdmNodeProxyOpen open(nodeProxyDb);
  if (open.rc() != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "REGISTER_Command: cannot open the node-proxy database, rc %d\n", open.rc());
    resultCode = kAdmDbFailed;
    return 0;
  }
  if (!admIsFormOf(argv[1], "NODE", 1)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "REGISTER_Command: unknown object '%s'\n", argv[1].getAsString());
    resultCode = kAdmUnknownWord;
    return 0;
  }
  const char* node = argv[2].getAsString();
  int rc = nodeProxyDb->fmDbNodeProxyDbAddUser(node, 0, nullptr, nullptr, nullptr, kNodeDomain, kNodeIsAdmin);
  if (rc != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "REGISTER_Command: adding node '%s' failed, rc %d\n", node, rc);
    resultCode = kAdmDbFailed;
    return 0;
  }
  rc = nodeProxyDb->fmDbNodeProxyDbAddProxyRulesForUser(node, createBothRules);
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "REGISTER_Command: node '%s' and its proxy rules, rc %d\n", node, rc);
  if (rc != 0) resultCode = kAdmDbFailed;
  return 0;
}

int DccFMVirtualServerSessionManager::REMOVE_Command(DccVirtualServerSession* sess, DString* argv,
                                                     unsigned short argc, unsigned short& resultCode) {
  if (sess == nullptr) return kRcWrongState;
  if (argc < 3) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "REMOVE_Command: too few words\n");
    resultCode = kAdmBadSyntax;
    return 0;
  }
  AdmNodeProxyOpen open(nodeProxyDb);
  if (open.rc() != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "REMOVE_Command: cannot open the node-proxy database, rc %d\n", open.rc());
    resultCode = kAdmDbFailed;
    return 0;
  }
  if (!admIsFormOf(argv[1], "NODE", 1)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "REMOVE_Command: unknown object '%s'\n", argv[1].getAsString());
    resultCode = kAdmUnknownWord;
    return 0;
  }
  // The node's file-space and object databases stay as they are.
  int rc = nodeProxyDb->fmDbNodeProxyDbDeleteUser(argv[2].getAsString());
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "REMOVE_Command: removing node '%s', rc %d\n", argv[2].getAsString(), rc);
  if (rc != 0) resultCode = kAdmDbFailed;
  return 0;
}

namespace repository {

void admDeleteFilespace(fmDbFilespaceDatabase* db, const DString* argv, unsigned short argc,
                        unsigned short& resultCode) {
  if (argc < 4) {
    resultCode = kAdmBadSyntax;
    return;
  }
  const char* node = argv[2].getAsString();
  const char* wanted = argv[3].getAsString();
  AdmFilespaceOpen open(db, node);
  if (open.rc() != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "DELETE_Command: cannot open the file-space database of '%s', rc %d\n", node,
               open.rc());
    resultCode = kAdmDbFailed;
    return;
  }
  fmQueryHandle* query = db->fmDbFSDbQueryBegin(nullptr);
  if (query == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DELETE_Command: the file-space query of '%s' did not start\n", node);
    resultCode = kAdmDbFailed;
    return;
  }
  // The query holds every answer already: deleting as they come is safe.
  const bool all = StrCmp(wanted, "*") == 0;
  for (;;) {
    fmDbFSQueryResults* result = nullptr;
    if (db->fmDbFSDbGetNextQueryResult(query, &result) != 0 || result == nullptr) break;
    bool failed = false;
    if (all || StriCmp(result->fsName, wanted) == 0) {
      int rc = db->fmDbFSDbDelete(result->fsName);
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "DELETE_Command: deleting file space '%s' of '%s', rc %d\n", result->fsName,
                 node, rc);
      if (rc != 0) {
        resultCode = kAdmDbFailed;
        failed = true;
      }
    }
    db->fmDbFSDbFree(result);
    if (failed) break;
  }
  db->fmDbFSDbQueryEnd(query);
}

}  // namespace repository
