// Snapshot-difference incremental backup (type 44): the changes of a file
// space, one record per changed object in the snapshot-difference database,
// are walked in key order into one batch of the producer. A deleted object
// is expired (a deleted directory with its tree), a created directory tree
// is backed up whole, a file, link or modified directory is compared alone.
// Records inside a tree already handed on whole are skipped.
#include "common/backup/snapdiff_backup.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/hl_queries.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/localdb/snapdiff_db.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_producer.h"
#include "common/options/policy_bind.h"
#include "common/verbs/query_resp.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 2;
constexpr int kRcNameNot7Bit = 104;
constexpr int kRcReported = 140;
constexpr int kStatusFailed = 66;
constexpr int kStatusMessage = 83;
constexpr int kSubSnapDiffStart = 48;
constexpr uint32_t kChangeCreate = 0, kChangeModify = 1, kChangeDelete = 2;
constexpr uint8_t kObjFile = 1, kObjDir = 2, kObjLink = 5;
constexpr uint32_t kExtCharsFlag = 1;
constexpr uint32_t kHardLinkBit = 0x100;

struct SnapCtx {
  backupPrivObject_t* obj;
  backupSpec* bs;
  std::string prefix;  // the last directory handed on whole; empty when none
  bool havePrefix = false;
};

backup::SnapDiffCalls defaultCalls();
backup::SnapDiffCalls current = defaultCalls();

bool selectiveMode(const backupSpec* bs) { return !bs->bSnapDiffIncr && !TEST_SNAPDIFF_INCR.on; }

policyObject_t* policyOf(backupPrivObject_t* obj) {
  return obj->sessP != nullptr ? obj->sessP->policyObject : nullptr;
}

void postStart(backupPrivObject_t* obj, backupSpec* bs) {
  if (obj->statusCallback == nullptr) return;
  statusRec_t rec{};
  rec.kind = kSubSnapDiffStart;
  rec.fileSpec = bs->fileSpecP;
  obj->statusCallback(kStatusMessage, reinterpret_cast<TxnBlock*>(&rec), obj->callbackData);
}

// The entry failed without attributes: status 66 with the code, counted.
int failEntry(backupPrivObject_t* obj, backupSpec* bs, int rc) {
  bs->bProdFinished = 1;
  backup::postStatus(obj, kStatusFailed, bs->fileSpecP, nullptr, rc);
  AddFailCount(obj->producerP);
  return 0;
}

// EXCLUDE.DIR over the entry's directory (the entry itself for a
// directory) and every ancestor.
bool entryExcluded(backupPrivObject_t* obj, backupSpec* bs, bool isDir) {
  fileSpec_t* spec = bs->fileSpecP;
  return backup::dirPathExcluded(policyOf(obj), spec, isDir ? fmGetFullName(spec) : fmGetFullPath(spec),
                                 nullptr);
}

// The name of the file becomes "/*" below its former full name, subdirectories
// included; the original names come back afterwards.
struct TreeNames {
  fileSpec_t* spec;
  std::string hl, ll;
  TreeNames(fileSpec_t* s) : spec(s), hl(s->hl != nullptr ? s->hl : ""), ll(s->ll != nullptr ? s->ll : "") {
    std::string below = hl == "/" ? ll : hl + ll;
    fmSetPathName(spec, below.c_str());
    fmSetFileName(spec, "/*");
  }
  ~TreeNames() {
    fmSetPathName(spec, hl.c_str());
    fmSetFileName(spec, ll.c_str());
  }
};

int runTree(backupPrivObject_t* obj, backupSpec* bs, bool incremental) {
  TreeNames names(bs->fileSpecP);
  bs->isSubdirsIncluded = 1;
  int rc;
  if (incremental) {
    rc = current.incremental(obj, bs);
  } else {
    tlSetTxnType(obj->producerP, 2);
    rc = current.selective(obj, bs);
    tlSetTxnType(obj->producerP, 1);
  }
  bs->isSubdirsIncluded = 0;
  return rc;
}

int processDeletion(backupPrivObject_t* obj, backupSpec* bs, const SnapdiffDBRecord* rec) {
  if (rec->objType == kObjDir) {
    int rc = runTree(obj, bs, true);
    if (rc != 0 && rc != kRcReported) return rc;
  }
  return current.expireOne(obj, bs);
}

int processSingle(backupPrivObject_t* obj, backupSpec* bs, const SnapdiffDBRecord* rec) {
  fileSpec_t* spec = bs->fileSpecP;
  Attrib attr{};
  int rc = fioGetAttrib(spec, &attr, 0);
  if (rc != 0) return failEntry(obj, bs, rc);
  const char* full = fmGetFullName(spec);
  const bool plainDir = rec->objType == kObjDir;
  if (plainDir)
    pbDirBindWithName(policyOf(obj), full != nullptr ? full : "", &attr, kCliFuncBackup,
                      spec->systemObjectType);
  else
    pbFileBind(policyOf(obj), full != nullptr ? full : "", &attr, kCliFuncBackup,
               spec->systemObjectType, 0);
  if (attr.inclExcl == 0 || attr.inclExcl == 4) return 0;
  const bool hardLinkModified = (attr.type & kHardLinkBit) != 0 && rec->changeType == kChangeModify;
  const bool incremental = !selectiveMode(bs) || hardLinkModified;
  return current.compareOne(obj, bs, &attr, plainDir ? 1 : 2, incremental ? 1 : 0);
}

int ProcessSnapEntryImpl(backupPrivObject_t* obj, backupSpec* bs, SnapdiffDBRecord* rec) {
  const bool isDir = rec->objType == kObjDir;
  if (entryExcluded(obj, bs, isDir)) {
    if (TR_SNAPDIFFDB)
      trPrintf(__FILE__, __LINE__, "ProcessSnapEntry(): '%s' is excluded, skipped.\n",
               fmGetFullName(bs->fileSpecP));
    return 0;
  }
  if (rec->changeType == kChangeDelete) return processDeletion(obj, bs, rec);
  if (bs->dirsOnly && !isDir) return 0;
  const bool single = rec->objType == kObjFile || rec->objType == kObjLink ||
                      (isDir && rec->changeType == kChangeModify);
  if (single) return processSingle(obj, bs, rec);
  return runTree(obj, bs, !selectiveMode(bs));
}

bool startsWithNoCase(const std::string& key, const std::string& prefix) {
  return key.size() >= prefix.size() && strncasecmp(key.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The redundancy filter: true when the record lies in a tree handed on whole.
bool insideHandedTree(SnapCtx* ctx, const std::string& key, const SnapdiffDBRecord* rec,
                      char delimiter) {
  const bool treeRecord =
      rec->objType == kObjDir && (rec->changeType == kChangeCreate || rec->changeType == kChangeDelete);
  if (!ctx->havePrefix) {
    if (treeRecord) {
      ctx->prefix = key;
      ctx->havePrefix = true;
    }
    return false;
  }
  if (startsWithNoCase(key, ctx->prefix)) {
    if (key.size() > ctx->prefix.size() && key[ctx->prefix.size()] == delimiter) {
      if (TR_SNAPDIFFDB) {
        trPrintf(__FILE__, __LINE__, "baSnapDiffCallBack(): '%s' lies below '%s',\n", key.c_str(),
                 ctx->prefix.c_str());
        trPrintf(__FILE__, __LINE__, "baSnapDiffCallBack(): skipped.\n");
      }
      return true;
    }
    return false;
  }
  if (treeRecord) {
    ctx->prefix = key;
  } else {
    ctx->prefix.clear();
    ctx->havePrefix = false;
  }
  return false;
}

int defaultExpireOne(backupPrivObject_t* obj, backupSpec* bs) {
  Attrib attr{};
  ServerAttrib srv{};
  tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
  int rc = hlQryOneBackObj(obj->sessP, bs->fileSpecP, 1, obj->sessP->sessGetString(5), nullptr,
                           0, &attr, &srv);
  if (rc == 0) rc = baDeleteObjOnServer(obj, bs, &attr, nullptr);
  else if (rc == kRcNotFound) rc = 0;
  obj->sessP->sessLock(FREELOCK);
  return rc;
}

int defaultCompareOne(backupPrivObject_t* obj, backupSpec* bs, Attrib* attr, int dirFlag,
                      int incremental) {
  const char* full = fmGetFullName(bs->fileSpecP);
  dsTriState_t tri = kTriBoth;
  const int caseRule = fmIsCaseSensitive(bs->fileSpecP);
  if (!incremental)
    return CompareSel(obj, bs, full, attr, nullptr, nullptr, caseRule, dirFlag, nullptr, &tri);
  Attrib srvAttr{};
  ServerAttrib srv{};
  tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
  int rc = hlQryOneBackObj(obj->sessP, bs->fileSpecP, 1, obj->sessP->sessGetString(5), nullptr,
                           0, &srvAttr, &srv);
  obj->sessP->sessLock(FREELOCK);
  if (rc == 0)
    return CompareIncr(obj, bs, full, attr, full, &srvAttr, caseRule, dirFlag == 1, &tri, 0);
  if (rc == kRcNotFound)
    return CompareIncr(obj, bs, full, attr, nullptr, nullptr, caseRule, dirFlag == 1, &tri, 0);
  return rc;
}

backup::SnapDiffCalls defaultCalls() {
  return {baIncremental, baSelective, defaultExpireOne, defaultCompareOne};
}

}  // namespace

namespace backup {

void setSnapDiffCalls(const SnapDiffCalls* calls) {
  SnapDiffCalls d = defaultCalls();
  if (calls == nullptr) {
    current = d;
    return;
  }
  current.incremental = calls->incremental != nullptr ? calls->incremental : d.incremental;
  current.selective = calls->selective != nullptr ? calls->selective : d.selective;
  current.expireOne = calls->expireOne != nullptr ? calls->expireOne : d.expireOne;
  current.compareOne = calls->compareOne != nullptr ? calls->compareOne : d.compareOne;
}

}  // namespace backup

int ProcessSnapEntry(backupPrivObject_t* obj, backupSpec* bs, SnapdiffDBRecord* rec) {
  int rc = ProcessSnapEntryImpl(obj, bs, rec);
  return rc == kRcReported ? 0 : rc;
}

int baSnapDiffCallBack(const char* key, void* record, void* context) {
  if (key == nullptr) return 0;
  auto* ctx = static_cast<SnapCtx*>(context);
  auto* rec = static_cast<SnapdiffDBRecord*>(record);
  backupSpec* bs = ctx->bs;
  fileSpec_t* own = bs->fileSpecP;
  fileSpec_t* entry = fmFileSpecDup(own);
  if (entry == nullptr) return kRcNoMemory;
  const char d = backup::delimiterOf(own);
  const std::string k = key;
  const size_t cut = k.rfind(d);
  if (cut == std::string::npos) {
    fmSetPathName(entry, "");
    fmSetFileName(entry, k.c_str());
  } else {
    fmSetPathName(entry, k.substr(0, cut).c_str());
    fmSetFileName(entry, k.substr(cut).c_str());
  }
  bs->fileSpecP = entry;
  int rc = 0;
  if (!TEST_SNAPDIFF_NAMEFILTEROFF.on && (rec->extChars & kExtCharsFlag) != 0) {
    rc = failEntry(ctx->obj, bs, kRcNameNot7Bit);
  } else if (!insideHandedTree(ctx, k, rec, d)) {
    rc = ProcessSnapEntry(ctx->obj, bs, rec);
  }
  bs->fileSpecP = own;
  bs->backType = 44;
  fmDeleteFileSpec(entry);
  return rc;
}

int ProcessSnapDiffDB(backupPrivObject_t* obj, backupSpec* bs) {
  if (bs->snapDiffDbP == nullptr) return 0;
  postStart(obj, bs);
  SnapCtx ctx{obj, bs, {}, false};
  bs->backType = 44;
  bs->bProcRoot = 0;
  bs->isEntireFilespace = 0;
  bs->isSubdirsIncluded = 0;
  bs->queryMethod = 2;
  backup::setEncodedPattern(obj, "*", false);
  tlSetSparseTree(obj->producerP, 0);
  tlSetTxnType(obj->producerP, 1);
  int rc = backup::incrScanCalls().init(obj->producerP, static_cast<int>(bs->prodInitValue));
  const bool opened = rc == 0;
  if (opened) rc = bs->snapDiffDbP->SnapdiffDBQuery(baSnapDiffCallBack, &ctx, nullptr);
  bs->snapDiffDbP->SnapdiffDBClose(1);
  delete bs->snapDiffDbP;
  bs->snapDiffDbP = nullptr;
  if (rc == 0) return backup::incrScanCalls().end(obj->producerP);
  // A walk that failed after the batch was opened would leave the request
  // open for ever: the batch is aborted.
  if (opened) backup::incrScanCalls().abort(obj->producerP);
  return rc;
}
