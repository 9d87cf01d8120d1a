/*
 * Fills new backup requests with defaults and reshapes existing ones for system objects.
 * baInitDefaultSpec returns a request built from fixed values and the calling thread's options.
 * baInitSysObjSpec changes a request in place: it rejects kinds outside the mask, applies the
 * settings shared by the known kinds, then lets the kind's own case override some of them. The
 * cases rely on that shared step having run first.
 */
#include "common/backup/backup_spec.h"

#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"

namespace {

constexpr uint8_t kOptionBlockHead = 2;
constexpr uint8_t kFuncSpecByteDefault = 0xFF;
constexpr uint8_t kQueryPerDirectory = 2;

// What every known system-object kind gets before its own row.
int applySysObjCommon(backupSpec* spec, uint32_t kind) {
  // Cleared here so that a case only names the flags it turns on, even when the request served
  // another kind before.
  spec->isFullyWildcarded = 0;
  spec->isWildcarded = 0;
  spec->isSubdirsIncluded = 0;
  spec->bProcRoot = 0;
  spec->dirsOnly = 0;
  spec->filesOnly = 0;
  spec->bSparseTree = 0;
  spec->isEntireFilespace = 0;
  spec->queryMethod = kQueryPerDirectory;
  spec->objectType = kind;
  spec->backType = backup::kBackSelective;
  // A request made over again gets fresh alternates, not a second pair.
  if (spec->altAttribP == nullptr) {
    spec->altAttribP = static_cast<Attrib*>(vltCalloc(1, sizeof(Attrib), __FILE__, __LINE__));
    if (spec->altAttribP == nullptr) return backup::kRcNoMemory;
  }
  // The old specification is deleted, so on entry altFileSpecP must be null or owned by the
  // request; a borrowed one would be destroyed.
  if (spec->altFileSpecP != nullptr) fmDeleteFileSpec(spec->altFileSpecP);
  spec->altFileSpecP = fmNewFileSpec("", "", "");
  if (spec->altFileSpecP == nullptr) return backup::kRcNoMemory;
  spec->compressAlways = 1;
  spec->bUpdateIncrDate = 1;
  return 0;
}

}  // namespace

backupSpec baInitDefaultSpec(fileSpec_t* fileSpec, dsBackType_t type) {
  backupSpec spec(fileSpec);
  spec.backType = type;
  spec.objectType = backup::kObjFile;
  spec.bUseJournal = 1;
  spec.bFsIntegral = 1;
  spec.bSparseTree = 1;
  spec.jnlState = 2;
  spec.queryMethod = kQueryPerDirectory;
  spec.optionBlock[0] = kOptionBlockHead;
  spec.funcSpecByte = kFuncSpecByteDefault;
  spec.ordered = 1;
  if (clientOptions* options = optGetThreadOptionP(); options != nullptr) {
    spec.compression = static_cast<uint8_t>(options->compression);
    spec.compressAlways = static_cast<uint32_t>(options->compressAlways);
    spec.resetArchiveAttribute = static_cast<uint32_t>(options->resetArchiveAttribute);
    // Other types keep bDiskCache at 0 and an empty location.
    if (type == backup::kBackIncremental) {
      spec.bDiskCache = options->diskCacheMethod != 0 ? 1 : 0;
      static_assert(sizeof(spec.diskCacheLocation) == sizeof(options->diskCacheLocation));
      std::memcpy(spec.diskCacheLocation, options->diskCacheLocation, sizeof(spec.diskCacheLocation));
      // The whole array is copied, so the last byte is forced to zero in case the location fills
      // it.
      spec.diskCacheLocation[sizeof(spec.diskCacheLocation) - 1] = '\0';
    }
  }
  return spec;
}

int baInitSysObjSpec(backupSpec* spec, uint32_t kind) {
  if (spec == nullptr) return backup::kRcBadArg;
  // One shared bit is enough to pass, so a mix of bits without a case of its own reaches default,
  // and the shared settings have changed the request by then.
  if ((kind & backup::kSysObjAllKinds) == 0 && kind != backup::kSysObjLone)
    return backup::kRcUnknownSysObj;
  if (int rc = applySysObjCommon(spec, kind); rc != 0) return rc;
  switch (kind) {
    case 0x20:
    case 0x20000:
      spec->filesOnly = 1;
      spec->bSparseTree = 1;
      // The two texts this kind empties are system-object fields that join
      // the record with the driver that reads them.
      return 0;
    case 0x40:
    case 0x40000:
      spec->filesOnly = 1;
      spec->bSparseTree = 1;
      return 0;
    case 0x80:
    case 0x800:
    case backup::kSysObjAllKinds:
      return 0;
    case 0x100:
    case 0x2000:
      spec->isFullyWildcarded = 1;
      spec->isWildcarded = 1;
      spec->isSubdirsIncluded = 1;
      spec->backType = backup::kBackSelective;
      return 0;
    // Kind 0x200 ends with filesOnly and bSparseTree at 1 and its own type in place of selective,
    // while queryMethod stays 2 from the shared step.
    case 0x200:
    case 0x10000:
      spec->filesOnly = 1;
      spec->bSparseTree = 1;
      spec->backType = backup::kBackFullSysObj;
      return 0;
    case 0x1000:
    case 0x4000:
      spec->filesOnly = 1;
      spec->backType = backup::kBackSysObjEnum;
      return 0;
    case 0x8000:
    case 0x200000:
      spec->filesOnly = 1;
      return 0;
    default:
      return backup::kRcUnknownSysObj;
  }
}
