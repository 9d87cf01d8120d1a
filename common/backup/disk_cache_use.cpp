// The backup disk cache of an incremental: whether a request may keep the
// server's active objects on disk, the cache's key length, and the expiry of
// the objects the walk never met.
#include <cstring>
#include <new>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/fs_statistics.h"
#include "common/localdb/backup_cache.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcReported = 140;
constexpr int kRcNotRoot = 703;
constexpr uint8_t kFuncMaxPath = 38;
constexpr uint16_t kKeyUnknownPath = 1280;
constexpr uint16_t kKeyAtLeast = 128;

void turnOff(backupSpec* bs, const char* why) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE, "BaInitDiskCache(): turning diskcache off: %s.\n",
                                why);
  bs->bDiskCache = 0;
}

bool isDirectory(const Attrib& a) { return (a.type & 0x7) == 2 && (a.type & 0x38) == 0x8; }

}  // namespace

uint16_t baCacheKeySize(backupSpec* bs, Sess_o* sess) {
  if (TEST_DBKEYSIZE.on && TEST_DBKEYSIZE.value != 0)
    return static_cast<uint16_t>(TEST_DBKEYSIZE.value & 0xFFFF);
  uint32_t longest = 0;
  if (sess != nullptr && sess->sessTestFuncMap(kFuncMaxPath) && bs->corrSTableP != nullptr) {
    corrSInfo_t* entry =
        bs->corrSTableP->ctFindItem(bs->corrSTableP, bs->fileSpecP->fsID, nullptr);
    if (entry != nullptr) longest = ctGetMaxPathLength(entry);
  }
  if (fsStatsObject* stats = bs->fsStatsP) {
    // The stored figure: the incremental keeps it aside while the scan counts.
    const uint32_t stored = stats->work4 == 1 ? stats->work1 : stats->maxPath;
    if (stored > longest) longest = stored;
  }
  if (longest == 0) return kKeyUnknownPath;
  if (longest + 1 < kKeyAtLeast) return kKeyAtLeast;
  return static_cast<uint16_t>(longest + 1 > 0xFFFF ? 0xFFFF : longest + 1);
}

int BaInitDiskCache(backupPrivObject_t* obj, backupSpec* bs) {
  if (!bs->isEntireFilespace) {
    turnOff(bs, "not Entire filespace");
    return 0;
  }
  if (bs->backType != 0) {
    turnOff(bs, "not incremental backup");
    return 0;
  }
  if (backup::scanOwner(obj->sessP)[0] != '\0') {
    TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE,
                                  "BaInitDiskCache(): turning diskcache off: not the root user.\n");
    bs->bDiskCache = 0;
    backup::postStatus(obj, 66, bs->fileSpecP, nullptr, kRcNotRoot);
    return 0;
  }
  backup::postStatus(obj, 83, bs->fileSpecP, nullptr, 39);
  const uint16_t keySize = baCacheKeySize(bs, obj->sessP);
  auto* cache = new (std::nothrow) baCache(keySize, localdb::kBaCacheRecordSize);
  int rc = 0;
  if (cache == nullptr) {
    rc = kRcNoMemory;
  } else if (cache->baCacheGetLastError() != 0) {
    rc = cache->baCacheGetLastError();
    delete cache;
  } else {
    bs->diskCacheP = cache;
    const char* location = bs->diskCacheLocation[0] != '\0' ? bs->diskCacheLocation : nullptr;
    rc = cache->baCacheInit(bs->fileSpecP->fs, location, 0);
    if (rc == 0) {
      bs->bDiskCacheWalk = 1;
      return 0;
    }
  }
  backup::reportFailure(obj, bs->fileSpecP, nullptr, rc);
  tlSetFuncSpecRC(obj->producerP, rc);
  return kRcReported;
}

int baExpireCallBack(const char* key, baCacheRecord* record, void* context) {
  auto* arg = static_cast<baCacheQueryArg*>(context);
  auto* obj = static_cast<backupPrivObject_t*>(arg->backupObj);
  backupSpec* bs = arg->request;
  Attrib attr = record->attrib();
  const bool dir = isDirectory(attr);
  if (bs->filesOnly && (dir || bs->dirsOnly)) return 0;
  if (bs->dirsOnly && !bs->filesOnly && !dir) return 0;
  fileSpec_t* spec = fmFileSpecDup(bs->fileSpecP);
  if (spec == nullptr) return kRcNoMemory;
  std::string path, name;
  if (key != nullptr) {
    const char* cut = strrchr(key, backup::delimiterOf(spec));
    if (cut == nullptr) {
      name = key;
    } else {
      path.assign(key, static_cast<size_t>(cut - key));
      name = cut;
    }
  }
  int rc = fmSetPathName(spec, path.c_str());
  if (rc == 0) rc = fmSetFileName(spec, name.c_str());
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    return kRcNoMemory;
  }
  rc = baDeleteObjOnServer(obj, bs, &attr, spec);
  backup::postStatus(obj, 68, spec, &attr, 0);
  fmDeleteFileSpec(spec);
  return rc;
}
