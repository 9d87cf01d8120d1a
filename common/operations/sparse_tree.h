// The sparse tree: before the producer sends an object whose parent
// directories the scan did not walk (a partial or journal-based incremental,
// an archive of single files), it makes sure the server holds every one of
// them. Per file space it keeps a directory tree of the directories known to
// be handled; for each object it asks the tree for the first parent not in
// it, asks the server whether that directory exists, sends it when it does
// not, and goes on until the whole path is known.
//
// The trees belong to the producer's thread.
#pragma once

#include <cstdint>

#include "common/backup/one_object_query.h"
#include "common/comm/session_check.h"

struct Attrib;
struct PrivDirTree;
struct backupSpec;
struct fileSpec_t;
struct txnPrivProducer_t;
struct txnProducerObject_t;
class Sess_o;

// One file space's tree, in the producer's spTrees list (newest first; one
// entry per file-space id), allocated from the producer's spTreePool.
struct spTreeEntry_t {
  spTreeEntry_t* next;
  uint32_t fsID;
  PrivDirTree* tree;
};

// tlSolveSparseTree kinds.
inline constexpr uint8_t kSparseArchive = 10;
inline constexpr uint8_t kSparseBackup = 11;

// Records a directory the scan has walked: 0, or 102 when a pool, an entry or
// the tree cannot be had (every sparse tree is then destroyed, so later
// objects are solved afresh).
int tlAddToSparseTree(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attr);

// Sends the missing parent directories of the object the file specification
// names (null: the backup specification's own): 0 when the path is known
// (also when sparseTree is off or a directory's attributes cannot be read),
// 102 on allocation failure, 500 when the session could not be reopened after four rounds, or
// the failing query's or send's code. kind 10 archives the parents with the
// description, 11 backs them up.
int tlSolveSparseTree(txnProducerObject_t* prod, Sess_o* sess, backupSpec* bs, uint8_t kind,
                      const char* description, fileSpec_t* spec);

// Destroys every tree of the list and, when there was one, the trees' pool
// (spTreePool becomes -1, spTrees null).
void SpTrDestroy(txnPrivProducer_t* priv);

namespace operations {

// What the solving calls beyond the tree: the server query, the reopen of a
// lost session, the two sends and the group id list. The defaults are
// hlQryOneObj, ReopenSess, tlBackObj, tlArchFile and tlInsertObjId; tests put
// in their own (null restores them).
struct SparseTreeCalls {
  int (*query)(Sess_o* sess, uint8_t kind, fileSpec_t* spec, uint8_t objState, const char* node,
               const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
               const char* description, groupTable_t* groups, dsBackType_t backupType);
  int (*reopen)(Sess_o* sess, sessReconnectCallback_t callback, void* data);
  int (*backObj)(txnProducerObject_t* prod, int action, backupSpec* bs, Attrib* attr,
                 fileSpec_t* spec);
  int (*archFile)(txnProducerObject_t* prod, int action, backupSpec* bs, Attrib* attr,
                  ServerAttrib* srv, const char* description, fileSpec_t* spec);
  int (*insertObjId)(txnProducerObject_t* prod, uint64_t objId, uint64_t groupObjId);
};
void spSetCalls(const SparseTreeCalls* calls);

}  // namespace operations
