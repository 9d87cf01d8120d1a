// Incremental backup of a file space: the driver (baIncremental), the depth-
// first walk of the local directories (PrivIncrFileSpace), the server queries
// that load the active objects into the directory tree or the disk cache
// (FillDirTree), the merge of one directory's lists with the server's entries
// (ProcList), the single objects walked on their own (root, schema object,
// start directory), the disk-cache walk and use, and the keep-alive of long
// walks.
//
// Everything runs on the producer thread. The session lock is held while the
// scan talks to the server and freed around the local walk, which takes it
// for its own queries.
#pragma once

#include <cstdint>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/compare_rules.h"

struct Attrib;
struct ServerAttrib;
struct S_DirEntNode;
struct _CorrCInfo;
struct fileSpec_t;
struct nfDate;
struct PrivDirTree;
struct policyObject_t;
class DEventCollector;
class baCache;
class fsStatsObject;
struct fileNameLimits;
struct baCacheRecord;

// FillDirTree kinds (the query verbs' numbering: 1 files, 2 directories).
inline constexpr int kFillFiles = 1;
inline constexpr int kFillDirs = 2;
// ProcList kinds (the lists' numbering: 1 directories, 2 files).
inline constexpr int kListDirs = 1;
inline constexpr int kListFiles = 2;

// The walk's longest path with the subdirectory name, in characters.
inline constexpr size_t kIncrMaxPath = 1024;

// ---- The driver and the walk ----------------------------------------------

// baIncremental (backup_drivers.h) drives types 0 and 32: 0, 140 (reported
// and skipped) or an error code.
// One directory and, with isSubdirsIncluded, its subdirectories; date null
// for a plain incremental, the cut-off date for the by-date drivers.
int PrivIncrFileSpace(backupPrivObject_t* obj, backupSpec* bs, nfDate* date);

// ---- The server's active objects --------------------------------------------

// One query of kind 1 (files) or 2 (directories) into the tree or the cache,
// with the session reopened (a bounded number of rounds) when it breaks and
// the disk cache rebuilt once when a key is too long.
int FillDirTree(backupPrivObject_t* obj, int kind, backupSpec* bs);
// The single attempt behind FillDirTree. The answer stream is always read to
// its end (or flushed) before it returns.
int FillDirTree2(backupPrivObject_t* obj, int kind, backupSpec* bs);
// Replaces the disk cache by a new one of 1280-byte keys and queries again.
int BaRetryFillDirTree(backupPrivObject_t* obj, backupSpec* bs, int kind);
// The server's active members directly in the directory spec names (its path
// and name), as new nodes from pool put at the head of *list.
int GetServerDirList(backupPrivObject_t* obj, int pool, fileSpec_t* spec, S_DirEntNode** list);

// ---- Object processing -----------------------------------------------------

int ProcList(backupPrivObject_t* obj, backupSpec* bs, int kind, S_DirEntNode* list, nfDate* date,
             dsBackType_t type);
int ProcRoot(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* startSpec, nfDate* date,
             dsBackType_t type, char* description);
int ProcNDSSchema(backupPrivObject_t* obj, backupSpec* bs, nfDate* date, dsBackType_t type,
                  char* description, fileSpec_t* spec);
int ProcBase(backupPrivObject_t* obj, backupSpec* bs, nfDate* date, dsTriState_t* tri);
int IncrProcDirectory(backupPrivObject_t* obj, backupSpec* bs, policyObject_t* policy,
                      int dirPool, int filePool, fileSpec_t* dir, S_DirEntNode** subdirs,
                      DEventCollector* events, int clientType);

// ---- Disk cache --------------------------------------------------------------

// 0 (cache open, or refused and switched off) or 140 (reported, skip).
int BaInitDiskCache(backupPrivObject_t* obj, backupSpec* bs);
// Called by baCacheQuery for each entry the walk never looked up; the
// context is the query's baCacheQueryArg {backup object, request, status
// callback, its data}.
int baExpireCallBack(const char* key, baCacheRecord* record, void* context);
// The key length of a new cache for the request: TEST_DBKEYSIZE, else 1280
// when the longest path is unknown, at least 128, else longest + 1.
uint16_t baCacheKeySize(backupSpec* bs, Sess_o* sess);

// ---- Small services -----------------------------------------------------------

// One more object: every 501st, when the session lock is free, pings the
// server (reopening a bounded number of times). 0 or the ping's result.
int FilesProcessedCheck(backupPrivObject_t* obj);
int PrepareSystemDrive(backupSpec* bs, _CorrCInfo* entry, backupPrivObject_t* obj);
int BindGroupPolicy(backupSpec* bs, Sess_o* sess);

namespace backup {

// The query of one directory's files (query method 2), sent before the
// directory is listed so that the server answers while the walk reads it.
// It is the query FillDirTree(obj, kFillFiles, bs) sends.
struct DirFilesQuery {
  DirFilesQuery() = default;
  ~DirFilesQuery();
  DirFilesQuery(const DirFilesQuery&) = delete;
  DirFilesQuery& operator=(const DirFilesQuery&) = delete;
  fileSpec_t* copy = nullptr;  // the file spec the query was built from
};
// Sends the query of bs->fileSpecP's files: 0 when its answers wait on the
// session, else the code (a negative one for a broken session); the answer
// stream is then flushed or gone.
int sendDirFilesQuery(backupPrivObject_t* obj, backupSpec* bs, DirFilesQuery* pending);
// Reads the answers of a query sent into the directory tree as FillDirTree
// does (keep), or drops them; the stream is read to its end either way.
int readDirFilesAnswers(backupPrivObject_t* obj, backupSpec* bs, DirFilesQuery* pending,
                        bool keep);

// The scan's reach into the transaction producer, the directory tree's file
// inserts, the session's ping and reopen: tests put a recording producer and
// failing inserts in. Null members keep the real call; null restores all.
struct IncrScanCalls {
  int (*backObj)(txnProducerObject_t* prod, int action, backupSpec* bs, Attrib* attr,
                 fileSpec_t* spec);
  int (*backRebind)(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attr,
                    uint32_t mgmtClass);
  int (*archFile)(txnProducerObject_t* prod, int action, backupSpec* bs, Attrib* attr,
                  ServerAttrib* srv, const char* description, fileSpec_t* spec);
  int (*insertObjId)(txnProducerObject_t* prod, uint64_t objId, uint64_t groupObjId);
  int (*init)(txnProducerObject_t* prod, int initArg);
  int (*end)(txnProducerObject_t* prod);
  void (*abort)(txnProducerObject_t* prod);
  int (*solveSparseTree)(txnProducerObject_t* prod, Sess_o* sess, backupSpec* bs, uint8_t kind,
                         const char* description, fileSpec_t* spec);
  int (*addToSparseTree)(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attr);
  int (*insFile)(PrivDirTree* tree, const char* dirPath, const char* fileName, const Attrib* attr,
                 uint64_t value);
  int (*ping)(Sess_o* sess);
  int (*reopen)(Sess_o* sess, int (*callback)(Sess_o*, int, void*, const char*), void* data);
  // fsCheckAvailability of the request's file space: 0 while it is there.
  int (*availability)(fileSpec_t* spec);
  int (*cacheAdd)(baCache* cache, const char* key, const Attrib* attr, uint64_t value);
  // fioGetDirEntries2.
  int (*getDirEntries)(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                       S_DirEntNode** dirList, S_DirEntNode** objList, int funcState,
                       int scanFlag, fileNameLimits* limits, int sortObjs, int sortDirs, int flag,
                       int noExclude, DEventCollector* events, int clientType,
                       fsStatsObject* stats);
  // tlInitGroup. A test that gives init but not this one has its init stand
  // in for the group start as well.
  int (*initGroup)(txnProducerObject_t* prod, int groupType, fileSpec_t* leaderSpec,
                   Attrib* leaderAttr, int groupFlag, const char* groupCode, int initArg);
};
void setIncrScanCalls(const IncrScanCalls* calls);
const IncrScanCalls& incrScanCalls();

// Starts the request's batch with its group fields (tlInitGroup through the
// seam): 0 or the producer's code.
int initGroupBatch(backupPrivObject_t* obj, backupSpec* bs);

// Replaces the backup object's encoded pattern with pattern (upper-cased
// first when asked), as the walks match names against it.
void setEncodedPattern(backupPrivObject_t* obj, const char* pattern, bool upper);
// The file specification's directory delimiter, '/' when it has none.
char delimiterOf(const fileSpec_t* spec);
// EXCLUDE.DIR over path (its trailing delimiters dropped) and each of its
// ancestors below the top: true when one is excluded, *which (may be null)
// then naming it. spec gives the delimiter and the file system's types.
bool dirPathExcluded(policyObject_t* policy, const fileSpec_t* spec, const char* path,
                     std::string* which);
// The path of a specification as the walks join names to it: the delimiter
// alone is the top of the file space, and nothing is put before a name there.
std::string walkPath(const fileSpec_t* spec);

// Posts status code for spec with attr (may be null) and rc: the callback's
// answer, 140 without a callback.
int postStatus(backupPrivObject_t* obj, int code, fileSpec_t* spec, const Attrib* attr, int rc);
// The owner name the scan works for: the session's (attribute 8), empty for
// the superuser. The sign-on stores the process's user there, "root"
// included, while the scan's rules read a set name as a user other than
// the superuser.
const char* scanOwner(Sess_o* sess);

// A request rebuilds its disk cache once; the mark of that is dropped when
// the request starts and ends.
void forgetCacheRebuild(backupSpec* bs);

// Status 66 with the code, and one more failed object.
int reportFailure(backupPrivObject_t* obj, fileSpec_t* spec, const Attrib* attr, int rc);

}  // namespace backup
