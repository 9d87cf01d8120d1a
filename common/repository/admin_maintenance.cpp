// The repository's maintenance commands: DUMP appends a listing of every
// database to a text file in the working directory, RECLAIMSPACE rebuilds
// every database file compactly.
#include <cstring>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/admin_commands.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/object_db.h"
#include "common/repository/session_manager_support.h"
#include "common/repository/vsfm.h"

using namespace repository;

namespace {

constexpr const char* kDefaultDumpFile = "VSDBDUMP.TXT";

// A dump goes to a plain file name of the working directory: no directory
// part, and neither "." nor "..".
bool plainFileName(const char* name) {
  return name[0] != '\0' && strchr(name, '/') == nullptr && strchr(name, '\\') == nullptr &&
         strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

struct NameList {
  LinkedList_t* list;
  ~NameList() { delete_LinkedList(list); }
};

template <typename Fn>
void eachName(LinkedList_t* list, Fn fn) {
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    fn(static_cast<const char*>(list->GetData(list, n)));
}

}  // namespace

int DccFMVirtualServerSessionManager::DUMP_Command(DccVirtualServerSession* sess, DString* argv,
                                                   unsigned short argc, unsigned short& resultCode) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter DUMP_Command\n");
  if (sess == nullptr || sess->getSessionBufferObject() == nullptr) return kRcWrongState;
  const char* file = argc > 1 ? argv[1].getAsString() : kDefaultDumpFile;
  if (!plainFileName(file)) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "DUMP_Command: '%s' is not a plain file name of the working directory\n", file);
    resultCode = kAdmBadSyntax;
    return 0;
  }
  DString announce("\nDumping KVD Client Virtual Server databases to file '");
  announce.concat(file).concat("'...\n");
  if (int rc = admSendText(cu, sess, announce); rc != 0) return rc;

  NameList nodes{new_LinkedList(StandardFreeDestructor, 0)};
  if (nodes.list == nullptr) return kRcNoMemory;
  {
    AdmNodeProxyOpen open(nodeProxyDb);
    if (open.rc() != 0) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "DUMP_Command: cannot open the node-proxy database, rc %d\n", open.rc());
      resultCode = kAdmDbFailed;
      return 0;
    }
    nodeProxyDb->fmDbNodeProxyDbDumpDatabase(file);
    admQueryNodeNames(nodeProxyDb, nodes.list);
  }
  eachName(nodes.list, [&](const char* node) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DUMP_Command: the databases of node '%s'\n", node);
    {
      AdmFilespaceOpen open(filespaceDb, node);
      if (open.rc() == 0) filespaceDb->dumpDatabase(file);
    }
    // The object database is taken as every session takes it: under the
    // owner's lock, opened for this node.
    if (vsfm->ObjDbLockAndOpen(node) == 0) {
      objectDb->dumpDatabase(file);
      vsfm->ObjDbUnlock();
    }
  });
  return 0;
}

int DccFMVirtualServerSessionManager::RECLAIMSPACE_Command(DccVirtualServerSession* sess, DString* /*argv*/,
                                                           unsigned short /*argc*/, unsigned short& resultCode) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter RECLAIMSPACE_Command\n");
  if (sess == nullptr || sess->getSessionBufferObject() == nullptr) return kRcWrongState;
  if (int rc = admSendText(cu, sess, DString("\nReclaiming space in the VSDB files, please wait...\n")); rc != 0)
    return rc;

  NameList nodes{new_LinkedList(StandardFreeDestructor, 0)};
  if (nodes.list == nullptr) return kRcNoMemory;
  {
    AdmNodeProxyOpen open(nodeProxyDb);
    if (open.rc() != 0) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "RECLAIMSPACE_Command: cannot open the node-proxy database, rc %d\n",
                 open.rc());
      resultCode = kAdmDbFailed;
      return 0;
    }
    admQueryNodeNames(nodeProxyDb, nodes.list);
    int rc = nodeProxyDb->dbReclaimSpace(0, nullptr);
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "RECLAIMSPACE_Command: node-proxy database, rc %d\n", rc);
  }
  eachName(nodes.list, [&](const char* node) {
    if (node[0] == '\0') return;
    {
      AdmFilespaceOpen open(filespaceDb, node);
      if (open.rc() == 0) {
        int rc = filespaceDb->dbReclaimSpace(0, nullptr);
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__, "RECLAIMSPACE_Command: file spaces of '%s', rc %d\n", node, rc);
      }
    }
    if (vsfm->ObjDbLockAndOpen(node) == 0) {
      int rc = objectDb->dbReclaimSpace(0, nullptr);
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "RECLAIMSPACE_Command: objects of '%s', rc %d\n", node, rc);
      vsfm->ObjDbUnlock();
    }
  });
  return 0;
}
