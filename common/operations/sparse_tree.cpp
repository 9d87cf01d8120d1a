/*
 * Walks down an object's path one missing directory at a time and settles each with the server
 * before the object itself goes out. tlAddToSparseTree records directories already handled, and
 * tlSolveSparseTree works on a copy of the file specification and loops over the gaps the tree
 * still shows. Both reach the trees through treeOf, which creates pool, list entry and tree on
 * first use. The trees, their pool and the sparseTree switch live in the producer's private data,
 * so they last from one object to the next until SpTrDestroy drops them. Server queries and sends
 * go through a replaceable table of functions.
 */
#include "common/operations/sparse_tree.h"

#include <cstring>
#include <mutex>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/operations_constants.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_producer.h"
#include "common/options/policy_bind.h"
#include "common/sources/archive_owner.h"
#include "common/verbs/query_resp.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcMissingDir = 105;
constexpr int kInstrCategorySparseTree = 5;
constexpr int kPoolKB = 8;

constexpr int kMsgSparseInsert = 20275;
constexpr int kMsgSparseNotOnServer = 20276;
constexpr int kMsgSparseSplit = 20277;
constexpr int kMsgSparseSent = 20278;

constexpr uint8_t kFuncArchiveOwner = 9;   // the server stores archives per owner
constexpr uint8_t kFuncArchiveFiles = 18;  // the server archives files only
constexpr uint8_t kSessAttrNode = 5;
constexpr uint8_t kQueryActive = 1;
constexpr uint8_t kQueryOrdering = 1;
constexpr const char* kMatchAnyOwner = "*";

constexpr int kReportProcessed = 68;
constexpr int kReportAssigned = 96;

const operations::SparseTreeCalls kDefaultCalls = {hlQryOneObj, ReopenSess, tlBackObj,
                                                       tlArchFile, tlInsertObjId};
// Guards the table below. Readers take a whole copy under the lock, so a solve never sees a
// half-replaced table.
std::mutex callsMutex;
operations::SparseTreeCalls calls = kDefaultCalls;

operations::SparseTreeCalls currentCalls() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return calls;
}

// The tree of the file space, made (with the list's pool) when missing. A
// failure destroys every sparse tree, so later objects are solved afresh.
int treeOf(txnPrivProducer_t* priv, fileSpec_t* spec, PrivDirTree** tree) {
  // The value -1 means no pool yet. Entries come from this pool and are not freed one by one; they
  // go when the pool is destroyed.
  if (priv->spTreePool == -1) {
    priv->spTreePool = vltpCreate(kPoolKB, __FILE__, __LINE__);
    if (priv->spTreePool == -1) return kRcNoMemory;
  }
  for (spTreeEntry_t* e = priv->spTrees; e != nullptr; e = e->next) {
    if (e->fsID == spec->fsID) {
      *tree = e->tree;
      return 0;
    }
  }
  auto* e = static_cast<spTreeEntry_t*>(mpAlloc(priv->spTreePool, sizeof(spTreeEntry_t)));
  // The tree is created only once its entry exists, and the entry is linked only once both are
  // there, so a failure leaves no list entry without a tree.
  PrivDirTree* t = e == nullptr ? nullptr : dtCreate(spec->fsID, spec->fs);
  if (t == nullptr) {
    SpTrDestroy(priv);
    return kRcNoMemory;
  }
  e->fsID = spec->fsID;
  e->tree = t;
  e->next = priv->spTrees;
  priv->spTrees = e;
  *tree = t;
  return 0;
}

// Tells the producer's callback about one directory through a zeroed block on the stack. The block
// is gone when this function returns, so a callback must copy what it wants to keep.
void report(txnPrivProducer_t* priv, int code, fileSpec_t* spec, const Attrib& attr) {
  if (priv->callback == nullptr) return;
  TxnBlock item;
  memset(static_cast<void*>(&item), 0, sizeof item);
  item.fileSpec = spec;
  item.attrib = attr;
  priv->callback(code, &item, priv->cbData);
}

// Splits path into its last component (with its delimiter) and the rest.
void splitLast(const std::string& path, std::string* head, std::string* last) {
  // The first character serves as the delimiter. "/a/b" gives head "/a" and last "/b"; "/a" has
  // its only delimiter at 0, so head is empty and last is "/a". Paths of one character or none
  // also go whole into last.
  size_t cut = path.size() <= 1 ? std::string::npos : path.find_last_of(path[0]);
  if (cut == std::string::npos || cut == 0) {
    head->clear();
    *last = path;
    return;
  }
  *head = path.substr(0, cut);
  *last = path.substr(cut);
}

// The server's answer for the directory: the session is held for the query,
// and a lost session is reopened and asked again, at most kReopenRounds
// times, so that a peer that drops every session cannot keep the producer
// here.
int askServer(txnProducerObject_t* prod, Sess_o* sess, uint8_t kind, fileSpec_t* copy,
              const char* owner, const char* description, Attrib* found, ServerAttrib* srv,
              const operations::SparseTreeCalls& c) {
  txnPrivProducer_t* priv = prod->priv;
  funcSpecInfo_t* info = priv->info;
  groupTable_t* groups = info == nullptr ? nullptr : info->groupTable;
  const dsBackType_t backupType = info == nullptr ? 2 : static_cast<dsBackType_t>(info->backupType);
  // The result is kept because the lock is released below only if it was obtained here.
  const bool locked = tlProducerSessLock(priv->txnQ, sess) == 0;
  int rc = c.query(sess, kind, copy, kQueryActive, sess->sessGetString(kSessAttrNode), owner,
                   kQueryOrdering, found, srv, description, groups, backupType);
  int rounds = 0;
  // A negative code means the session was lost. A positive reopen result replaces it and ends the
  // loop, a zero result repeats the query, and a negative one leaves rc negative, so the next
  // round tries the reopen again.
  while (rc < 0) {
    if (rounds == operations::kReopenRounds) {
      rc = operations::kRcReopenGaveUp;
      break;
    }
    ++rounds;
    int reopened = c.reopen(sess, tlHandleReopenCallBackProd, prod);
    if (reopened > 0) {
      rc = reopened;
    } else if (reopened == 0) {
      rc = c.query(sess, kind, copy, kQueryActive, sess->sessGetString(kSessAttrNode), owner,
                   kQueryOrdering, found, srv, description, groups, backupType);
    }
  }
  if (locked) sess->sessLock(FREELOCK);
  return rc;
}

// Binds by full name when the file space name was given explicitly, otherwise by directory. It
// must run while the copy still holds the whole directory as its path with an empty name, before
// solve splits it.
void bindDirectory(Sess_o* sess, fileSpec_t* copy, Attrib* attr, cliFuncState_t state) {
  policyObject_t* policy = sess == nullptr ? nullptr : sess->policyObject;
  if (copy->fsNameGiven != 1) {
    pbDirBind(policy, attr, state);
  } else {
    pbFileBind(policy, fmGetActualFullName(copy), attr, state, copy->systemObjectType, 0);
  }
}

// Sends a directory the server does not have (step "not found").
int sendMissing(txnProducerObject_t* prod, Sess_o* sess, backupSpec* bs, uint8_t kind, const char* description,
                fileSpec_t* copy, Attrib* attr, const operations::SparseTreeCalls& c) {
  txnPrivProducer_t* priv = prod->priv;
  int rc = 0;
  // While this is 0, tlSolveSparseTree returns 0 at once, so a send that led back into it could
  // not start solving again for the same path. It is set to 1 again whether or not the send
  // succeeds.
  priv->sparseTree = 0;
  if (kind == kSparseArchive) {
    // An archive that starts with an empty transaction list turns directory reports on, and the
    // flag stays on afterwards. Reports go out before the send, so they also cover directories
    // skipped in files-only mode.
    if (priv->txnListCount == 0) priv->reportDirs = 1;
    if (priv->reportDirs) report(priv, kReportProcessed, copy, *attr);
    if (priv->filesOnly == 1 && sess->sessTestFuncMap(kFuncArchiveFiles)) {
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_DIRDETAIL, "tlSolveSparseTree: Archive using V2ARCHIVE option: sending only files.\n");
    } else {
      rc = c.archFile(prod, kTxnActArchive, bs, attr, nullptr, description, copy);
    }
  } else {
    if (priv->reportDirs) report(priv, kReportProcessed, copy, *attr);
    rc = c.backObj(prod, kTxnActBackupDir, bs, attr, copy);
  }
  priv->sparseTree = 1;
  return rc;
}

// Each pass takes the first directory the tree lacks, inserts it and settles it with the server.
// With "/a" known and "/a/b/c" wanted, the passes handle "/a/b" and then "/a/b/c", so parents
// precede their children.
int solve(txnProducerObject_t* prod, Sess_o* sess, backupSpec* bs, uint8_t kind,
          const char* description, fileSpec_t* copy, const operations::SparseTreeCalls& c) {
  txnPrivProducer_t* priv = prod->priv;
  PrivDirTree* tree = nullptr;
  int rc = treeOf(priv, copy, &tree);
  if (rc != 0) return rc;
  const cliFuncState_t state = kind == kSparseArchive ? kCliFuncArchive : kCliFuncBackup;
  const std::string fsName = copy->fs == nullptr ? "" : copy->fs;
  // Copied out because the loop overwrites the path in the specification, while each search needs
  // the object's full path.
  const std::string objectPath = copy->hl == nullptr ? "" : copy->hl;
  const int caseSensitive = fmIsCaseSensitive(copy);
  std::string missing, head, last;

  TRACE_Fkt(__FILE__, __LINE__)(
      TR_DIRDETAIL, "SolveSparseTree: Calling dtFindMissingdir with: dirpath '%s' template '%s'\n",
      objectPath.c_str(), copy->ll == nullptr ? "" : copy->ll);
  while (dtFindMissingDir(tree, objectPath.c_str(), &missing, caseSensitive) == kRcMissingDir) {
    priv->spPath = fsName + missing;
    fmSetPathName(copy, missing.c_str());
    fmSetFileName(copy, "");
    Attrib attr{};
    // Unreadable attributes end the solve as a success, so the object is still sent. The directory
    // has not been inserted yet, so the next object below it tries again.
    if (fioGetAttrib(copy, &attr, 0) != 0) return 0;
    bindDirectory(sess, copy, &attr, state);
    // Insertion is what moves the loop on: without it the next search would return the same
    // directory. After a failure the tree pointer is dead, hence the immediate return.
    if (dtInsDir(tree, missing.c_str(), &attr, nullptr, 0) == -1) {
      SpTrDestroy(priv);
      return kRcNoMemory;
    }
    if (TR_DIRDETAIL) trNlsPrintf(__FILE__, __LINE__, kMsgSparseInsert, priv->spPath.c_str());

    // From here on the copy names the directory as parent path plus last component, the form used
    // by the query and the sends.
    splitLast(missing, &head, &last);
    fmSetPathName(copy, head.c_str());
    fmSetFileName(copy, last.c_str());
    priv->spName = last;

    char owner[65] = "";
    Attrib found{};
    ServerAttrib srv{};
    if (kind == kSparseBackup) {
      rc = askServer(prod, sess, kind, copy, kMatchAnyOwner, description, &found, &srv, c);
    } else if (sess->sessTestFuncMap(kFuncArchiveOwner)) {
      baDetermineArchiveOwner(sess, owner);
      rc = askServer(prod, sess, kind, copy, owner, description, &found, &srv, c);
    } else {
      // Without per-owner archives on the server no query is made, and the directory is treated as
      // absent and sent.
      rc = kQryOneNotFound;
    }

    if (rc == 0) {
      // A backup needs nothing more for a directory the server holds. An archive to a server with
      // the files-only function still passes it on, together with the server's attributes from the
      // query.
      if (kind == kSparseArchive && sess->sessTestFuncMap(kFuncArchiveFiles)) {
        priv->sparseTree = 0;
        rc = c.archFile(prod, kTxnActArchiveHeldDir, bs, &attr, &srv, description, copy);
        priv->sparseTree = 1;
        if (rc != 0) return rc;
      }
    } else if (rc == kQryOneGroupMember) {
      // The upper half is widened to 64 bits before the shift so that its bits survive: hi 1 and
      // lo 2 give 4294967298.
      const uint64_t groupObjId =
          (static_cast<uint64_t>(copy->groupObjId.hi) << 32) | copy->groupObjId.lo;
      TRACE_Fkt(__FILE__, __LINE__)(TR_GROUPS, "SolveSparseTree queuing ID %llu, for %s%s\n",
                                    static_cast<unsigned long long>(srv.objId), copy->hl,
                                    copy->ll);
      rc = c.insertObjId(prod, srv.objId, groupObjId);
      if (rc != 0) return rc;
      report(priv, kReportAssigned, copy, found);
      report(priv, kReportProcessed, copy, found);
    } else if (rc == kQryOneNotFound) {
      if (last.empty()) return 0;
      if (TR_DIRDETAIL) {
        trNlsPrintf(__FILE__, __LINE__, kMsgSparseNotOnServer, priv->spPath.c_str());
        trNlsPrintf(__FILE__, __LINE__, kMsgSparseSplit, head.c_str(), last.c_str());
      }
      rc = sendMissing(prod, sess, bs, kind, description, copy, &attr, c);
      if (TR_DIRDETAIL) trNlsPrintf(__FILE__, __LINE__, kMsgSparseSent, rc);
      if (rc != 0) return rc;
    } else {
      if (rc == kRcNoMemory) SpTrDestroy(priv);
      return rc;
    }
  }
  return 0;
}

}  // namespace

int tlAddToSparseTree(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attr) {
  if (prod == nullptr || prod->priv == nullptr || spec == nullptr) return 109;
  txnPrivProducer_t* priv = prod->priv;
  PrivDirTree* tree = nullptr;
  int rc = treeOf(priv, spec, &tree);
  if (rc != 0) return rc;
  // Only -1 and 102 count as failures here; other results leave the trees in place and return 0.
  rc = dtInsDir(tree, spec->hl, attr, nullptr, 0);
  if (rc == -1 || rc == kRcNoMemory) {
    SpTrDestroy(priv);
    return kRcNoMemory;
  }
  return 0;
}

int tlSolveSparseTree(txnProducerObject_t* prod, Sess_o* sess, backupSpec* bs, uint8_t kind,
                      const char* description, fileSpec_t* spec) {
  if (prod == nullptr || prod->priv == nullptr) return 109;
  if (spec == nullptr) spec = bs == nullptr ? nullptr : bs->fileSpecP;
  if (spec == nullptr || sess == nullptr) return 109;
  if (!prod->priv->sparseTree) return 0;
  // Solving rewrites path and name again and again, so it runs on a duplicate and the caller's
  // specification keeps naming the object. The duplicate is freed on success and on failure alike.
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return kRcNoMemory;
  instrObj.beginCategory(kInstrCategorySparseTree);
  // The function table is fetched once per solve, so a later spSetCalls affects only solves that
  // start after it.
  int rc = solve(prod, sess, bs, kind, description, copy, currentCalls());
  instrObj.endCategory(kInstrCategorySparseTree);
  fmDeleteFileSpec(copy);
  return rc;
}

void SpTrDestroy(txnPrivProducer_t* priv) {
  if (priv == nullptr) return;
  const bool any = priv->spTrees != nullptr;
  // The trees go first, because the entries that point to them lie in the pool destroyed below.
  // Resetting list and pool lets treeOf start anew and makes a second call harmless.
  for (spTreeEntry_t* e = priv->spTrees; e != nullptr; e = e->next) dtDestroy(e->tree);
  priv->spTrees = nullptr;
  if (any || priv->spTreePool != -1) {
    if (priv->spTreePool != -1) vltpDestroy(priv->spTreePool, __FILE__, __LINE__);
    priv->spTreePool = -1;
  }
}

namespace operations {

void spSetCalls(const SparseTreeCalls* c) {
  std::lock_guard<std::mutex> lock(callsMutex);
  calls = c == nullptr ? kDefaultCalls : *c;
}

}  // namespace operations
