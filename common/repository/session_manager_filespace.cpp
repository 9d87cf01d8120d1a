// The repository session manager's file-space verbs: FSAdd, FSUpd, FSQry.
#include <cstring>
#include <memory>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/session_manager_support.h"
#include "common/repository/vsfm.h"
#include "common/vserver/vs_codec.h"

using namespace repository;

// Callers may pass any result without testing it, since 0 changes nothing: results of 0, 5 and 7
// leave a vote of 5. The verb loop hands the vote to DoEndTxn or DoEndTxnEnhanced and sets it back
// to 0 afterwards.
void DccFMVirtualServerSessionManager::recordVote(int rc) {
  // The first failure of a transaction stays its vote: a later success
  // does not make the commit cover what was not stored.
  if (rc != 0 && txnVote == 0) txnVote = rc;
}

// True for the node the session signed on as and, while a proxy is active, for the proxy's target
// node. Both sides are upper-cased and held to kNodeNameMax before they are compared, so the case
// of the received name does not matter.
bool DccFMVirtualServerSessionManager::mayActFor(DccVirtualServerSession* sess,
                                                 const DString& node) {
  std::string named = upperCased(node.getAsString(), kNodeNameMax);
  // An empty name is refused first; otherwise it would equal a session string that is set but
  // empty.
  if (named.empty()) return false;
  DString* own = sess->sessGetString(vsSessSignedOnNode);
  if (own != nullptr && upperCased(own->getAsString(), kNodeNameMax) == named) return true;
  // The target name alone gives no right: it counts only while the proxy flag is set.
  if (sess->sessGetBool(vsSessProxyActive)) {
    DString* target = sess->sessGetString(vsSessProxyNodeName);
    if (target != nullptr && upperCased(target->getAsString(), kNodeNameMax) == named) return true;
  }
  return false;
}

// Stores the file space under the session's own node, not under a name taken from the verb.
// Failures of the open or the add are recorded as the transaction's vote as well as returned.
int DccFMVirtualServerSessionManager::DoFSAdd(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  DString fsName, fsType;
  DFccBuffer* info = nullptr;
  char delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
  int rc = cu->vscuGetFSAdd(sess, currentVerb(sess), &fsName, &fsType, &info, &delimiter, &codePage,
                            &occupancy, &capacity);
  // Ownership is taken before rc is looked at, so every return below frees the buffer.
  std::unique_ptr<DFccBuffer> infoScope(info);
  releaseVerb(sess);
  if (rc != 0) return rc;
  if (info == nullptr) return kRcNoMemory;
  std::string node = sessionNode(sess);
  rc = filespaceDb->fmDbFSDbOpen(node.c_str(), 1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoFSAdd failed to open filespace database for node %s, rc=%d\n",
               node.c_str(), rc);
    recordVote(rc);
    return rc;
  }
  // Capacity goes before occupancy here, the reverse of the decoding call above. Both are 64-bit
  // integers, so the compiler would not notice a swap.
  uint32_t fsId = filespaceDb->fmDbFSDbAdd(fsName.getAsString(), fsType.getAsString(), delimiter,
                                           codePage, capacity, occupancy,
                                           static_cast<uint16_t>(info->dataLen), info->dataStart);
  // An id of 0 means the add failed. The database's last code then becomes the result, or -1 if
  // that code is 0, so a failure cannot pass for success. It is worked out before the close below.
  int addRc = fsId == 0 ? (filespaceDb->getLastCode() != 0 ? filespaceDb->getLastCode() : -1) : 0;
  filespaceDb->fmDbFSDbClose(0, 0);
  if (addRc != 0) {
    // A file space that was not stored votes the transaction down.
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoFSAdd failed to add filespace for node %s, rc=%d\n",
               node.c_str(), addRc);
    recordVote(addRc);
    return addRc;
  }
  // The object database, when open, learns the new file space.
  if (objectDb->isOpen()) {
    // The list is refreshed only under the object database's lock. The file space is already
    // stored at this point, so failing to get the lock leaves the result at 0.
    if (vsfm->ObjDbLockAndOpen(node.c_str()) == 0) {
      objectDb->refreshFSList();
      vsfm->ObjDbUnlock();
    }
  }
  return 0;
}

int DccFMVirtualServerSessionManager::DoFSUpd(DccVirtualServerSession* sess) {
  // Both state checks return before the verb is touched; the loop releases it after the handler
  // returns. They record no vote.
  if (!signedOn) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoFSUpd protocol violation , received verb outside of signon\n");
    return kRcWrongState;
  }
  if (!inTxn) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoFSUpd protocol violation , received verb outside of transaction\n");
    return kRcWrongState;
  }
  uint32_t fsId = 0;
  uint16_t mask = 0;
  DString fsName, fsType;
  DFccBuffer* info = nullptr;
  char delimiter = 0;
  uint64_t occupancy = 0, capacity = 0;
  int rc = cu->vscuGetFSUpd(sess, currentVerb(sess), &fsId, &mask, &fsName, &fsType, &info,
                            &delimiter, &occupancy, &capacity);
  std::unique_ptr<DFccBuffer> infoScope(info);
  releaseVerb(sess);
  if (rc != 0) {
    // A verb that cannot be decoded also counts against the transaction, so the later end verb
    // carries this code.
    recordVote(rc);
    return rc;
  }
  std::string node = sessionNode(sess);
  rc = filespaceDb->fmDbFSDbOpen(node.c_str(), 1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoFSUpd failed to open filespace database for node %s, rc=%d\n",
               node.c_str(), rc);
    recordVote(rc);
    return rc;
  }
  // The update takes the delimiter as text, so the single character is given a terminating zero. A
  // zero delimiter becomes an empty string.
  const char delimiterText[2] = {delimiter, '\0'};
  // The info buffer is optional here, unlike in DoFSAdd: without one, length 0 and a null pointer
  // are passed. Capacity again precedes occupancy.
  rc = filespaceDb->fmDbFSDbUpdate(fsId, mask, fsName.getAsString(), fsType.getAsString(),
                                   delimiterText, nullptr, nullptr, nullptr, &capacity, &occupancy,
                                   info != nullptr ? static_cast<uint16_t>(info->dataLen) : 0,
                                   info != nullptr ? info->dataStart : nullptr);
  if (rc != 0 && TR_FMDB)
    trPrintf(__FILE__, __LINE__, "DoFSUpd failed call to fmDbFSDbUpdate for node %s, rc=%d\n",
             node.c_str(), rc);
  filespaceDb->fmDbFSDbClose(0, 0);
  recordVote(rc);
  return rc;
}

// Sends one response for each matching file space and then ends the transaction itself, so a
// completed query leaves the session outside a transaction.
int DccFMVirtualServerSessionManager::DoFSQry(DccVirtualServerSession* sess) {
  if (!signedOn) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoFSQry protocol violation , received verb before signon\n");
    return kRcWrongState;
  }
  if (!inTxn) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoFSQry protocol violation , received verb outside of transaction\n");
    return kRcWrongState;
  }
  DString node, fsName;
  int rc = cu->vscuGetFSQry(sess, currentVerb(sess), &node, &fsName);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoFSQry failure getting message data vscuGetFSQry rc=%d\n", rc);
    return rc;
  }
  // Counts the responses sent. If it is still 0 without an error, the answer is kRcNothingFound,
  // which a node the session may not act for gets just like a node with no match.
  int sent = 0;
  // Another node's file spaces stay unseen unless the session acts for it.
  if (mayActFor(sess, node)) {
    rc = filespaceDb->fmDbFSDbOpen(node.getAsString(), 1, kOpenWaitSeconds, 0);
    if (rc != 0) {
      if (TR_FMDB)
        trPrintf(__FILE__, __LINE__,
                 "DoFSQry failed to open filespace database for node %s, rc=%d\n",
                 node.getAsString(), rc);
    } else {
      // A lone "*" becomes a null pattern, which asks for all file spaces; any other text is
      // passed on as received.
      const bool all = strcmp(fsName.getAsString(), "*") == 0;
      if (TR_FMDB)
        trPrintf(__FILE__, __LINE__,
                 all ? "DoFSQry query ALL filespaces [%s]\n" : "DoFSQry query filespaces matching [%s]\n",
                 fsName.getAsString());
      fmQueryHandle* query = filespaceDb->fmDbFSDbQueryBegin(all ? nullptr : fsName.getAsString());
      if (query == nullptr) {
        if (TR_FMDB)
          trPrintf(__FILE__, __LINE__, "DoFSQry fmDbFSDbQueryBegin failed for node %s\n",
                   node.getAsString());
        rc = filespaceDb->getLastCode() != 0 ? filespaceDb->getLastCode() : kRcQueryFailed;
      } else {
        for (;;) {
          fmDbFSQueryResults* result = nullptr;
          int next = filespaceDb->fmDbFSDbGetNextQueryResult(query, &result);
          // kRcQueryDone, or 0 with no result, is the normal end and leaves rc alone. Any other
          // code becomes the outcome of the query.
          if (next != 0 || result == nullptr) {
            if (next != kRcQueryDone && next != 0) rc = next;
            break;
          }
          // Each response needs a send buffer of its own. The result in hand has to be freed here
          // because the break skips the free below.
          int bufferRc = fetchSendBuffer(sess);
          if (bufferRc != 0) {
            if (TR_FMDB) trPrintf(__FILE__, __LINE__, "DoFSQry failed to get new buffer %d\n", bufferRc);
            filespaceDb->fmDbFSDbFree(result);
            rc = kRcNoSendBuffer;
            break;
          }
          const fsDbInfo& f = result->fsInfo;
          const uint16_t infoLength = f.fsInfoLength;
          const char delimiter[2] = {f.dirDelimiter, '\0'};
          int sendRc = cu->vscuSendObjectSetFsQueryResp(
              sess, result->fsName, &f.fsId, f.fsType, f.fsInfo, &infoLength, delimiter,
              &f.codePage, &f.backupStartDate, &f.backupCompleteDate, nullptr, nullptr);
          // Freed only after the send, whose arguments point into the result, and before sendRc is
          // tested, so both outcomes free it.
          filespaceDb->fmDbFSDbFree(result);
          if (sendRc != 0) {
            if (TR_FMDB) trPrintf(__FILE__, __LINE__, "DoFSQry failed to send FSQryResp\n");
            rc = sendRc;
            break;
          }
          ++sent;
        }
        // Every break of the loop above arrives here, so the query is ended before its database is
        // closed.
        filespaceDb->fmDbFSDbQueryEnd(query);
      }
      filespaceDb->fmDbFSDbClose(0, 0);
    }
  }
  if (sent == 0 && rc == 0) rc = kRcNothingFound;
  int endRc = SendEndTxn(sess, rc);
  if (endRc != 0 && TR_FMDB)
    trPrintf(__FILE__, __LINE__, "DoFSQry SendEndTxn returned rc=%d\n", endRc);
  // Cleared only after SendEndTxn, which answers kRcWrongState and sends nothing once inTxn is 0.
  inTxn = 0;
  return rc;
}
