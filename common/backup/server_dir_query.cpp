// The server queries of the incremental backup: the active directories and
// files of a file space (or of one directory and what lies below it) into the
// directory tree or the disk cache, and the direct members of one directory.
#include <cstring>
#include <memory>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/client_helpers.h"
#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/localdb/backup_cache.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/operations_constants.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_producer.h"
#include "common/sources/group_table.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcEnd = 121;
constexpr int kRcNotFound = 2;
constexpr int kRcGoOn = 140;
constexpr int kRcReported = 140;
constexpr int kRcCacheRebuild = 702;
constexpr int kRcProtocol = kQryRcProtocol;
constexpr uint8_t kObjTypeFile = 1;
constexpr uint8_t kObjTypeDirectory = 2;
constexpr uint32_t kBackGroupIncr = 32;
constexpr int kStatusFailed = 66;
constexpr int kStatusTimer = 67;
constexpr int kStatusCacheAdd = 97;
constexpr int kStatusCacheFilled = 99;
constexpr uint8_t kFuncAnyOwnerDirs = 6;
constexpr int kTimerEvery = 100;
constexpr uint16_t kRebuiltKeySize = 1280;
constexpr unsigned short kInstrDirs = 1;
constexpr unsigned short kInstrFiles = 2;

const char* ownerName(Sess_o* sess) { return backup::scanOwner(sess); }

// Status 67 with the timer kind of a query in its first word.
int postTimer(backupPrivObject_t* obj) {
  if (obj->statusCallback == nullptr) return kRcGoOn;
  _TimerMsg timer{};
  timer.timerKind = kTimerDataRead;
  return obj->statusCallback(kStatusTimer, reinterpret_cast<TxnBlock*>(&timer), obj->callbackData);
}

// Ends a query early: the rest of the server's answers are read and dropped,
// so that the next query on the session gets its own.
int stopQuery(Sess_o* sess, int rc) {
  cuFlushServerStream(sess);
  return rc;
}

// A group incremental's answers name the group's virtual file space: the
// path starts with the file space's own name, which is cut off, so that the
// tree and the cache hold the paths the walk meets. The object belongs to
// the group when one of its group ids is the leader's of the file space's
// group.
bool groupMember(backupSpec* bs, char* hl, const ServerAttrib& srv) {
  const fileSpec_t* spec = bs->bAltFsSpec && bs->altFileSpecP != nullptr ? bs->altFileSpecP
                                                                         : bs->fileSpecP;
  const char* fsName = spec->fs != nullptr ? spec->fs : "";
  const size_t cut = strlen(fsName);
  if (cut > 0 && strncmp(hl, fsName, cut) == 0) memmove(hl, hl + cut, strlen(hl + cut) + 1);
  groupEntry_t* group =
      bs->groupTableP != nullptr ? bs->groupTableP->gtFindItem(0, fsName) : nullptr;
  if (group == nullptr) return false;
  for (uint16_t i = 0; i < srv.groupCount && srv.groupList != nullptr; ++i)
    if (srv.groupList[i].memberId == group->groupId) return true;
  return false;
}

bool isSchemaName(const char* ll) {
  return ll[0] != '\0' && strcasecmp(ll + 1, ".Schema") == 0;
}

struct QueryState {
  backupPrivObject_t* obj;
  backupSpec* bs;
  fileSpec_t* query;  // the copy the query was built from
  int kind;
  uint32_t answers = 0;
  // A pattern query for the files of the one directory its path names.
  bool oneDirectory = false;
};

// An answer this query cannot have given (one that came after the EndTxn of
// an earlier query, or a second copy of one) is a protocol error. Taken in,
// it would put an object of the other kind into the tree, or a file under a
// directory other than the one asked for, whose list then holds an entry of
// this directory's pool after the walk has freed it. The rest of this
// query's answers are drained, which keeps the session's stream in step.
int outOfPlace(Sess_o* sess, const char* hl, const char* ll, const char* why) {
  trLogDiagMsg(__FILE__, __LINE__, TR_VERBINFO,
               "FillDirTree(): the server's answer for '%s%s' is out of place: %s.\n", hl, ll,
               why);
  return stopQuery(sess, kRcProtocol);
}

// The kind an answer names: its object type where the form carries one,
// else the kind of its attribute record.
bool namesDirectory(const Attrib& attr, const ServerAttrib& srv) {
  if (srv.objType != 0) return srv.objType == kObjTypeDirectory;
  return (attr.type & kAttrKindMask) == kAttrKindDirectory;
}
bool namesFile(const Attrib& attr, const ServerAttrib& srv) {
  if (srv.objType != 0) return srv.objType == kObjTypeFile;
  return (attr.type & kAttrKindMask) == kAttrKindFile;
}

// Reads the answers of one query up to its end (121 or 2).
int readAnswers(QueryState& q) {
  Sess_o* sess = q.obj->sessP;
  backupSpec* bs = q.bs;
  std::unique_ptr<char[]> hl(new (std::nothrow) char[kQryHlMax + 1]);
  std::unique_ptr<char[]> ll(new (std::nothrow) char[kQryLlMax + 1]);
  if (hl == nullptr || ll == nullptr) return stopQuery(sess, kRcNoMemory);
  const bool pathHasWildcards =
      q.query->hl != nullptr && clmAnyWildCards(q.query->hl) != 0;
  std::string full;
  for (;;) {
    uint32_t fsId = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int cs = 1;
    const bool group = bs->backType == kBackGroupIncr;
    int rc = cuGetBackQryResp(sess, &fsId, hl.get(), ll.get(), &attr, nullptr, &srv, 0, &cs,
                              nullptr, group ? 1 : 0, 0, nullptr, nullptr, nullptr);
    if (rc == kRcEnd || rc == kRcNotFound) return 0;
    if (rc != 0) return rc;
    bool member = false;
    if (group) {
      member = groupMember(bs, hl.get(), srv);
      if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
      srv.groupList = nullptr;
      srv.groupCount = 0;
    }
    if (++q.answers % kTimerEvery == 0) {
      int answer = postTimer(q.obj);
      if (answer != kRcGoOn) {
        stopQuery(sess, answer);
        trNlsPrintf(__FILE__, __LINE__, 21805, answer);
        return answer;
      }
    }
    if (q.kind == kFillFiles) {
      // A per-directory query with a wildcard path answers for the
      // directories below too: only this directory's files are its own.
      // A group keeps its member files only.
      if (group && !member) {
        SwitchProcess();
        continue;
      }
      if (bs->queryMethod == 2 && pathHasWildcards &&
          strcmp(hl.get(), q.query->hl != nullptr ? q.query->hl : "") != 0) {
        SwitchProcess();
        continue;
      }
      if (namesDirectory(attr, srv))
        return outOfPlace(sess, hl.get(), ll.get(), "a directory in a query of files");
      if (q.oneDirectory && !pathHasWildcards &&
          strcmp(hl.get(), q.query->hl != nullptr ? q.query->hl : "") != 0)
        return outOfPlace(sess, hl.get(), ll.get(), "not in the directory asked for");
      TRACE_Fkt(__FILE__, __LINE__)(TR_DIRDETAIL, "FillDirTree:'%s%s'\n", hl.get(), ll.get());
      if (bs->bDiskCache && bs->diskCacheP != nullptr) {
        full.assign(hl.get()).append(ll.get());
        rc = backup::incrScanCalls().cacheAdd(bs->diskCacheP, full.c_str(), &attr, srv.objId);
        if (rc == 0) {
          int answer = backup::postStatus(q.obj, kStatusCacheAdd, bs->fileSpecP, &attr, 0);
          if (answer != kRcGoOn) return stopQuery(sess, answer);
        }
      } else {
        rc = backup::incrScanCalls().insFile(q.obj->dirTreeP, hl.get(), ll.get(), &attr,
                                             srv.objId);
        if (rc == -1) rc = kRcNoMemory;
      }
      if (rc != 0) return stopQuery(sess, rc);
    } else {
      if (bs->fileSpecP->tsaType == 6 && isSchemaName(ll.get())) {
        SwitchProcess();
        continue;
      }
      if (namesFile(attr, srv))
        return outOfPlace(sess, hl.get(), ll.get(), "a file in a query of directories");
      full.assign(hl.get()).append(ll.get());
      TRACE_Fkt(__FILE__, __LINE__)(TR_DIRDETAIL, "FillDirTree:'%s'\n", full.c_str());
      // A group's member directories always go into the tree, so that the
      // walk passes through them.
      if (bs->bDiskCache && bs->diskCacheP != nullptr && !member) {
        rc = backup::incrScanCalls().cacheAdd(bs->diskCacheP, full.c_str(), &attr, srv.objId);
        if (rc == 0) {
          int answer = backup::postStatus(q.obj, kStatusCacheAdd, bs->fileSpecP, &attr, 0);
          if (answer != kRcGoOn) return stopQuery(sess, answer);
        }
      } else {
        rc = dtInsDir(q.obj->dirTreeP, full.c_str(), &attr, &srv, srv.objId);
        if (rc == 1) rc = 0;
        if (rc == -1) rc = kRcNoMemory;
      }
      if (rc != 0) return stopQuery(sess, rc);
    }
    SwitchProcess();
  }
}

// Opens a query's transaction and copies the request's file specification
// for it, a root path made empty: 0 with *copy set, else the code (the
// query stopped).
int beginQuery(Sess_o* sess, backupSpec* bs, fileSpec_t** copy) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsPrintf(__FILE__, __LINE__, 21803, rc);
    return rc;
  }
  *copy = fmFileSpecDup(bs->fileSpecP);
  if (*copy == nullptr) return stopQuery(sess, kRcNoMemory);
  const char delimiter[2] = {backup::delimiterOf(bs->fileSpecP), '\0'};
  if ((*copy)->hl != nullptr && strcmp((*copy)->hl, delimiter) == 0) fmSetPathName(*copy, "");
  return 0;
}

}  // namespace

int FillDirTree2(backupPrivObject_t* obj, int kind, backupSpec* bs) {
  Sess_o* sess = obj->sessP;
  const char* owner = ownerName(sess);
  const bool ownerEmpty = owner[0] == '\0';
  const char* ownerPattern = ownerEmpty ? "*" : owner;
  if (sess->sessTestFuncMap(kFuncAnyOwnerDirs) && kind == kFillDirs) ownerPattern = "*";
  fileSpec_t* copy = nullptr;
  int rc = beginQuery(sess, bs, &copy);
  if (rc != 0) return rc;
  const char delimiter[2] = {backup::delimiterOf(bs->fileSpecP), '\0'};
  const uint8_t state = bs->backType == 32 ? kQryStateAny : kQryStateActive;
  QueryState q{obj, bs, copy, kind};
  if (ownerEmpty && bs->isEntireFilespace &&
      (bs->queryMethod == 1 || bs->bDiskCache || (bs->queryMethod == 2 && kind == kFillDirs))) {
    rc = cuBackActiveQry(sess, copy->fsID, static_cast<uint8_t>(kind));
    if (rc != 0) trNlsPrintf(__FILE__, __LINE__, 21804, rc);
    if (rc == 0) rc = readAnswers(q);
  } else {
    bs->queryMethod = 2;
    std::string anyName = std::string(delimiter) + "*";
    if (bs->isWildcarded) fmSetFileName(copy, anyName.c_str());
    nfDate never;
    dateSetMinusInfinite(&never);
    const int encode = TEST_SELECTENCODEWILDCARD.on ? 1 : 0;
    if (kind == kFillDirs && bs->isSubdirsIncluded) {
      rc = cuBackQry(sess, nullptr, copy, static_cast<uint8_t>(kind), 0, 0, ownerPattern,
                     state, 2, &never, encode);
      if (rc != 0) trNlsPrintf(__FILE__, __LINE__, 21804, rc);
      if (rc == 0) rc = readAnswers(q);
      if (rc == 0) rc = cuBeginTxn(sess);
      if (rc == 0) {
        std::string below = std::string(copy->hl != nullptr ? copy->hl : "") + anyName;
        rc = fmSetPathName(copy, below.c_str());
      }
    }
    if (rc == 0) {
      rc = cuBackQry(sess, nullptr, copy, static_cast<uint8_t>(kind), 0, 0, ownerPattern,
                     state, 2, &never, encode);
      if (rc != 0) trNlsPrintf(__FILE__, __LINE__, 21804, rc);
      q.oneDirectory = kind == kFillFiles;
      if (rc == 0) rc = readAnswers(q);
    }
  }
  fmDeleteFileSpec(copy);
  trNlsPrintf(__FILE__, __LINE__, 21806, q.answers, kind == kFillFiles ? "file" : "sub-directory");
  return rc;
}

namespace backup {

DirFilesQuery::~DirFilesQuery() {
  if (copy != nullptr) fmDeleteFileSpec(copy);
}

int sendDirFilesQuery(backupPrivObject_t* obj, backupSpec* bs, DirFilesQuery* pending) {
  Sess_o* sess = obj->sessP;
  const char* owner = ownerName(sess);
  const char* ownerPattern = owner[0] == '\0' ? "*" : owner;
  fileSpec_t* copy = nullptr;
  int rc = beginQuery(sess, bs, &copy);
  if (rc != 0) return rc;
  pending->copy = copy;
  const char delimiter[2] = {backup::delimiterOf(bs->fileSpecP), '\0'};
  const uint8_t state = bs->backType == 32 ? kQryStateAny : kQryStateActive;
  const std::string anyName = std::string(delimiter) + "*";
  if (bs->isWildcarded) fmSetFileName(copy, anyName.c_str());
  nfDate never;
  dateSetMinusInfinite(&never);
  const int encode = TEST_SELECTENCODEWILDCARD.on ? 1 : 0;
  rc = cuBackQry(sess, nullptr, copy, static_cast<uint8_t>(kFillFiles), 0, 0, ownerPattern, state,
                 2, &never, encode);
  // The verb waits in the send buffer until something pushes it out: out it
  // goes now, so that the server answers while the directory is read.
  if (rc == 0) rc = sess->sessFlushVerb();
  if (rc != 0) trNlsPrintf(__FILE__, __LINE__, 21804, rc);
  return rc;
}

int readDirFilesAnswers(backupPrivObject_t* obj, backupSpec* bs, DirFilesQuery* pending,
                        bool keep) {
  if (!keep) {
    cuFlushServerStream(obj->sessP);
    return 0;
  }
  instrObj.instrStart(kInstrFiles);
  QueryState q{obj, bs, pending->copy, kFillFiles};
  q.oneDirectory = true;
  const int rc = readAnswers(q);
  trNlsPrintf(__FILE__, __LINE__, 21806, q.answers, "file");
  instrObj.instrStop(kInstrFiles);
  return rc;
}

}  // namespace backup

int FillDirTree(backupPrivObject_t* obj, int kind, backupSpec* bs) {
  const unsigned short category = kind == kFillDirs ? kInstrDirs : kInstrFiles;
  instrObj.instrStart(category);
  const int first = FillDirTree2(obj, kind, bs);
  int rc = first;
  // A broken session is reopened and the query run again, a bounded number of
  // rounds: a server that drops every session at this verb, or is gone, must
  // not keep the backup here.
  int rounds = 0;
  while (rc < 0) {
    if (++rounds > operations::kReopenRounds) {
      rc = operations::kRcReopenGaveUp;
      break;
    }
    int reopened = backup::incrScanCalls().reopen(obj->sessP, tlHandleReopenCallBackProd,
                                                  obj->producerP);
    if (reopened > 0) {
      rc = reopened;
      break;
    }
    if (reopened == 0) rc = FillDirTree2(obj, kind, bs);
  }
  instrObj.instrStop(category);
  if (rc == operations::kRcReopenGaveUp) rc = first;
  if (rc == kRcCacheRebuild && bs->bDiskCache) rc = BaRetryFillDirTree(obj, bs, kind);
  if (bs->bDiskCache) {
    backup::postStatus(obj, kStatusCacheFilled, bs->fileSpecP, nullptr, 0);
    if (rc == 700 || rc == 701 || rc == kRcCacheRebuild) {
      backup::reportFailure(obj, bs->fileSpecP, nullptr, rc);
      tlSetFuncSpecRC(obj->producerP, rc);
      backup::incrScanCalls().abort(obj->producerP);
      return kRcReported;
    }
  }
  return rc;
}

namespace {
// Requests whose cache was rebuilt already. A second rebuild in one request
// would recurse (the rebuilt cache's keys are the longest there are), so it
// is refused and its 702 reported by FillDirTree.
thread_local backupSpec* rebuiltFor = nullptr;
}  // namespace

int BaRetryFillDirTree(backupPrivObject_t* obj, backupSpec* bs, int kind) {
  if (rebuiltFor == bs) return kRcCacheRebuild;
  rebuiltFor = bs;
  backup::postStatus(obj, kStatusFailed, bs->fileSpecP, nullptr, kRcCacheRebuild);
  if (bs->diskCacheP != nullptr) {
    bs->diskCacheP->baCacheClose(1);
    delete bs->diskCacheP;
    bs->diskCacheP = nullptr;
  }
  auto* cache = new (std::nothrow) baCache(kRebuiltKeySize, localdb::kBaCacheRecordSize);
  if (cache == nullptr) return kRcNoMemory;
  if (cache->baCacheGetLastError() != 0) {
    int rc = cache->baCacheGetLastError();
    delete cache;
    return rc;
  }
  bs->diskCacheP = cache;
  int rc = cache->baCacheInit(bs->fileSpecP->fs, bs->diskCacheLocation, 0);
  if (rc != 0) return rc;
  rc = CheckSession(obj->sessP, static_cast<sessLoadPolicy_t>(0));
  if (rc == 0) rc = FillDirTree(obj, kFillDirs, bs);
  if (rc == 0 && kind == kFillFiles) rc = FillDirTree(obj, kFillFiles, bs);
  return rc;
}

namespace backup {
void forgetCacheRebuild(backupSpec* bs) {
  if (rebuiltFor == bs) rebuiltFor = nullptr;
}
}  // namespace backup

int GetServerDirList(backupPrivObject_t* obj, int pool, fileSpec_t* spec, S_DirEntNode** list) {
  Sess_o* sess = obj->sessP;
  const char* owner = ownerName(sess);
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsPrintf(__FILE__, __LINE__, 21814, rc);
    return rc;
  }
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return stopQuery(sess, kRcNoMemory);
  const char delimiter[2] = {backup::delimiterOf(spec), '\0'};
  if (copy->hl != nullptr && strcmp(copy->hl, delimiter) == 0) fmSetPathName(copy, "");
  std::string any = std::string(delimiter) + "*";
  fmSetFileName(copy, any.c_str());
  const std::string path = copy->hl != nullptr ? copy->hl : "";
  nfDate never;
  dateSetMinusInfinite(&never);
  rc = cuBackQry(sess, nullptr, copy, kFillFiles, 0, 0, owner[0] != '\0' ? owner : "*",
                 kQryStateActive, 2, &never, 0);
  fmDeleteFileSpec(copy);
  if (rc != 0) {
    trNlsPrintf(__FILE__, __LINE__, 21815, rc);
    return rc;
  }
  std::unique_ptr<char[]> hl(new (std::nothrow) char[kQryHlMax + 1]);
  std::unique_ptr<char[]> ll(new (std::nothrow) char[kQryLlMax + 1]);
  if (hl == nullptr || ll == nullptr) return stopQuery(sess, kRcNoMemory);
  uint32_t count = 0;
  for (;;) {
    if (count % kTimerEvery == 0) {
      int answer = postTimer(obj);
      if (answer != kRcGoOn) {
        stopQuery(sess, answer);
        trNlsPrintf(__FILE__, __LINE__, 21805, answer);
        return answer;
      }
    }
    uint32_t fsId = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int cs = 1;
    rc = cuGetBackQryResp(sess, &fsId, hl.get(), ll.get(), &attr, nullptr, &srv, 0, &cs, nullptr,
                          0, 0, nullptr, nullptr, nullptr);
    if (rc == kRcEnd || rc == kRcNotFound) break;
    if (rc != 0) return rc;
    ++count;
    if (path != hl.get()) continue;
    size_t nameLength = strlen(ll.get());
    auto* node = static_cast<S_DirEntNode*>(mpAlloc(pool, kDirEntNodeHead + nameLength + 1));
    if (node == nullptr) return stopQuery(sess, kRcNoMemory);
    node->attributes = attr;
    node->flags = 0;
    memcpy(node->name, ll.get(), nameLength + 1);
    node->next = *list;
    *list = node;
  }
  trNlsPrintf(__FILE__, __LINE__, 21817, count);
  return 0;
}
