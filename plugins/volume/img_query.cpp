#include "plugins/volume/img_query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/platform/client_util.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_device_table.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/volume_constants.h"

// The API's calls that end a restore's get; an API library without them
// leaves these null, and ending such a query answers 1184 until it has them.
extern "C" {
vltRC_t kvdEndGetObj(vltHandle_t handle) __attribute__((weak));
vltRC_t kvdEndGetData(vltHandle_t handle) __attribute__((weak));
}

using volume::putText;
using volume::traceApi;

namespace {

constexpr int16_t kRcMoreData = 4123;
constexpr int16_t kRcFinished = 4122;
constexpr int16_t kRcNextBeforeBegin = 4120;
constexpr int16_t kRcEndBeforeBegin = 4121;
constexpr int16_t kRcArrayMemory = 4102;

// A text field of the caller's record, ended within it.
template <size_t N>
void copyField(char (&to)[N], const char (&from)[N]) {
  memcpy(to, from, N - 1);
  to[N - 1] = '\0';
}

void traceCode(const char* format, int16_t code) {
  char text[kImgRcTextSize];
  imgRCMsg(static_cast<uint16_t>(code), text);
  traceApi(format, text);
}

// The handle's control object, or null with 4106 traced for the entry.
CtrlObject* handleOf(const char* entry, uint32_t handle) {
  char text[kImgRcTextSize];
  imgRCMsg(kImgRcBadHandle, text);
  if (handle == 0) {
    traceApi("%s(): %s  imgHandle = %d.", entry, text, 0);
    return nullptr;
  }
  CtrlObject* ctrl = imgCtrlObj(handle);
  if (ctrl == nullptr) traceApi("%s(): %s  index = %d.", entry, text, static_cast<int>(handle));
  return ctrl;
}

// An update template that keeps every field but those the caller sets.
void keepAll(CtrlObject* templ, const CtrlObject* ctrl) {
  templ->apiHandle = volume::kKeepField;
  templ->opKind = 0xFFFF;
  memset(&templ->fileHandle, 0xFF, sizeof templ->fileHandle);
  memset(&templ->volAttr, 0xFF, sizeof templ->volAttr);
  templ->queryType = volume::kKeepField;
  templ->queryCursor = -1;
  templ->updateWord = ctrl->updateWord;
  memcpy(templ->nameArea, ctrl->nameArea, sizeof templ->nameArea);
}

vltDate pitDate(const piImgBeginQueryIn* in) {
  return vltDate{in->pitYear, in->pitMonth, in->pitDay, in->pitHour, in->pitMinute, in->pitSecond};
}

int16_t beginServerQuery(CtrlObject* ctrl, const piImgBeginQueryIn* in) {
  char volName[kImgFsNameSize], fsName[kImgFsNameSize], prefix[kImgVirtualHlSize], owner[kImgNameSize];
  copyField(volName, in->fsName);
  copyField(fsName, in->virtualFsName);
  copyField(prefix, in->virtualHlName);
  copyField(owner, in->owner);
  // The full image's name, whatever object type the caller asks for.
  kvdObjName name{};
  fillObjName(fsName, prefix, volName, volume::kImageSuffix, volume::kFullWord, in->objType, &name);
  int16_t rc = 0;
  const auto type = static_cast<uint32_t>(in->queryKind);
  // Each query type gets the block its API call reads.
  if (type == volume::kQueryArchive) {
    kvdQryArchiveData block{};
    block.stVersion = volume::kQryArchiveVersion;
    block.objName = &name;
    block.owner = owner;
    block.insDateLowerBound.year = 0;
    block.insDateUpperBound.year = 65535;
    block.expDateLowerBound.year = 0;
    block.expDateUpperBound.year = 65535;
    rc = kvdBeginQuery(ctrl->apiHandle, static_cast<kvdQueryType>(type), &block);
  } else if (type == volume::kQueryActiveBackup) {
    kvdQryABackupData block{volume::kQryABackupVersion, &name};
    rc = kvdBeginQuery(ctrl->apiHandle, static_cast<kvdQueryType>(type), &block);
  } else {
    kvdQryBackupData block{};
    block.stVersion = volume::kQryBackupVersion;
    block.objName = &name;
    block.owner = owner;
    block.objState = in->objState;
    block.pitDate = pitDate(in);
    block.tocSetToken = in->tocSetToken;
    block.fsIdInToc = in->fsID;
    rc = kvdBeginQuery(ctrl->apiHandle, static_cast<kvdQueryType>(type), &block);
  }
  if (rc != 0) traceApi("piImgBeginQuery(): vltBeginquery() failed. rc  = %d", rc);
  return rc;
}


void putInfo(piImgGetQueryRespOut* out, const char* info, uint16_t length) {
  uint16_t kept = length < kImgObjInfoSize ? length : kImgObjInfoSize;
  out->objInfoLen = kept;
  memcpy(out->objInfo, info, kept);
}

void putDate(piImgGetQueryRespOut* out, const vltDate& date) {
  out->insYear = date.year;
  out->insMonth = date.month;
  out->insDay = date.day;
  out->insHour = date.hour;
  out->insMinute = date.minute;
  out->insSecond = date.second;
}

void fillBackup(piImgGetQueryRespOut* out, const kvdQryRespBackupData& resp) {
  putText(out->fsName, resp.objName.fs);
  out->objIdHi = resp.objId.hi;
  out->objIdLo = resp.objId.lo;
  uint16_t length = resp.objInfolen < sizeof resp.objInfo ? resp.objInfolen : sizeof resp.objInfo;
  putInfo(out, resp.objInfo, length);
  ImgObjInfo info = volume::decodeImgObjInfo(resp.objInfo, length);
  out->imageSizeHi = info.volSize.hi;
  out->imageSizeLo = info.volSize.lo;
  out->storedSizeHi = resp.sizeEstimate.hi;
  out->storedSizeLo = resp.sizeEstimate.lo;
  memcpy(out->mgmtClass, resp.mcName, sizeof out->mgmtClass - 1);
  out->mgmtClass[sizeof out->mgmtClass - 1] = '\0';
  out->objState = resp.objState;
  putDate(out, resp.insDate);
  putText(out->fsType, imgFsTypeToString(info.fsType));
  // The group word (this plug-in asks for version 4 and above): a grouped
  // image is restored from its group's members, an ungrouped one from the
  // object itself.
  out->trailingFlag = static_cast<int32_t>(resp.isGroupLeader);
}

void fillActive(piImgGetQueryRespOut* out, const kvdQryARespBackupData& resp) {
  putText(out->fsName, resp.objName.fs);
  uint16_t length = resp.objInfolen < sizeof resp.objInfo ? resp.objInfolen : sizeof resp.objInfo;
  putInfo(out, resp.objInfo, length);
  ImgObjInfo info = volume::decodeImgObjInfo(resp.objInfo, length);
  out->imageSizeHi = info.volSize.hi;
  out->imageSizeLo = info.volSize.lo;
  memcpy(out->mgmtClass, resp.mcName, sizeof out->mgmtClass - 1);
  out->mgmtClass[sizeof out->mgmtClass - 1] = '\0';
  putDate(out, resp.insDate);
  putText(out->fsType, imgFsTypeToString(info.fsType));
}

int16_t nextServerResponse(CtrlObject* ctrl, piImgGetQueryRespOut* out) {
  checkTerminate(ctrl);
  const uint32_t type = ctrl->queryType;
  union {
    kvdQryRespBackupData backup;
    kvdQryARespBackupData active;
    kvdQryRespArchiveData archive;
  } resp;
  memset(&resp, 0, sizeof resp);
  DataBlk block{};
  block.stVersion = volume::kDataBlkVersion;
  block.bufferPtr = reinterpret_cast<char*>(&resp);
  if (type == volume::kQueryActiveBackup) {
    resp.active.stVersion = volume::kQryABackupVersion;
    block.bufferLen = sizeof resp.active;
  } else if (type == volume::kQueryArchive) {
    resp.archive.stVersion = volume::kQryRespArchiveVersion;
    block.bufferLen = sizeof resp.archive;
  } else {
    resp.backup.stVersion = volume::kQryRespBackupVersion;
    block.bufferLen = sizeof resp.backup;
  }
  int16_t rc = kvdGetNextQObj(ctrl->apiHandle, &block);
  if (rc == volume::kApiMoreData) {
    out->stVersion = volume::kQueryRespVersion;
    if (type == volume::kQueryBackup || type == volume::kQueryBackup5)
      fillBackup(out, resp.backup);
    else if (type == volume::kQueryActiveBackup)
      fillActive(out, resp.active);
    return kRcMoreData;
  }
  if (rc == volume::kApiFinished) {
    traceApi("piImgGetQueryResp(): vltGetNextQObj() Query Finish rc = %d", rc);
    return kRcFinished;
  }
  traceApi("piImgGetQueryResp(): vltGetNextQObj() failed. rc = %d", rc);
  return rc;
}

int16_t endRestoreGet(uint32_t apiHandle) {
  if (kvdEndGetObj == nullptr || kvdEndGetData == nullptr) {
    traceApi("imgquery(%d):  piImgEndQuery(): this API library cannot end a get.", __LINE__);
    return volume::kRcNotSupported;
  }
  int16_t first = 0;
  int16_t rc = kvdEndGetObj(apiHandle);
  if (rc != 0) {
    traceApi("imgquery(%d):  piImgEndQuery(): vltEndGetObj() failed.  rc = %d", __LINE__, rc);
    first = rc;
  }
  rc = kvdEndGetData(apiHandle);
  if (rc != 0) {
    traceApi("imgquery(%d):  piImgEndQuery(): vltEndGetData() failed.  rc = %d", __LINE__, rc);
    if (first == 0) first = rc;
  }
  return first;
}

}  // namespace

ImgObjInfo volume::decodeImgObjInfo(const char* info, uint16_t length) {
  ImgObjInfo out{};
  if (length < 2) return out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(info);
  uint16_t version = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  uint16_t hostOrder = 0;
  memcpy(&hostOrder, bytes, sizeof hostOrder);
  // An older record is a memory image, whose version word is in the order
  // of the host that wrote it.
  bool memoryForm = version == 1 || version == 2 || hostOrder == 1 || hostOrder == 2;
  if (!memoryForm) {
    nfImgObjInfo record{};
    memcpy(record.bytes, bytes, length < kNfImgObjInfoSize ? length : kNfImgObjInfoSize);
    GetImgObjInfo(&record, &out);
  } else {
    memcpy(&out, info, length < sizeof out ? length : sizeof out);
  }
  return out;
}

const char* imgFsTypeToString(uint32_t fsType) {
  switch (fsType) {
    case 0:
    case 47:
      return "RAW";
    case 1:
      return "DSRIxora";
    case 2:
      return "NFS";
    case 3:
      return "ZFX";
    case 4:
      return "AFS";
    case 5:
      return "CDROM";
    case 7:
      return "DFS";
    case 20:
    case 28:
      return "FAT";
    case 21:
      return "HPFS";
    case 26:
      return "HFS";
    case 27:
      return "NTFS";
    case 31:
      return "UFS";
    case 32:
      return "VXFS";
    case 34:
      return "EXT2";
    case 35:
      return "REISER";
    case 36:
      return "ZFXLX";
    case 37:
      return "EXT3";
    case 38:
      return "XFSLX";
    case 43:
      return "UDFS";
    case 44:
      return "ZFX2";
    case 51:
      return "NT5CSC";
    case 52:
      return "EXT4";
    default:
      return "UNKNOWN";
  }
}

int16_t piImgBeginQuery(void* in, void* out) {
  if (out != nullptr) static_cast<piImgBeginQueryOut*>(out)->stVersion = volume::kOutVersion;
  const auto* begin = static_cast<const piImgBeginQueryIn*>(in);
  if (begin == nullptr) return volume::failEntry("piImgBeginQuery", kImgRcInternal);
  if (begin->stVersion > volume::kBeginQueryNewest) {
    traceCode("piImgBeginQuery(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  CtrlObject* ctrl = handleOf("piImgBeginQuery", begin->handle);
  if (ctrl == nullptr) return kImgRcBadHandle;
  HandleCall call(ctrl);
  checkTerminate(ctrl);
  CtrlObject templ{};
  keepAll(&templ, ctrl);
  templ.opKind = volume::kOpBeginQuery;
  templ.queryType = static_cast<uint32_t>(begin->queryKind);
  memset(&templ.fileHandle, 0, sizeof templ.fileHandle);
  memset(&templ.volAttr, 0, sizeof templ.volAttr);
  memset(templ.nameArea, 0, sizeof templ.nameArea);
  int16_t rc = piUpdateImgCtrlObj(&templ, ctrl);
  if (rc != 0) {
    char text[kImgRcTextSize];
    imgRCMsg(static_cast<uint16_t>(rc), text);
    traceApi("piImgBeginQuery(): piUpdateImgCtrlObj() failed. %s", text);
    return rc;
  }
  if (templ.queryType == volume::kQueryLocal) return static_cast<int16_t>(psPrepQLocal(ctrl));
  return beginServerQuery(ctrl, begin);
}

int16_t piImgGetQueryResp(void* in, void* out) {
  auto* resp = static_cast<piImgGetQueryRespOut*>(out);
  if (resp != nullptr) resp->stVersion = volume::kQueryRespVersion;
  const auto* next = static_cast<const piImgGetQueryRespIn*>(in);
  if (next == nullptr || resp == nullptr) return volume::failEntry("piImgGetQueryResp", kImgRcInternal);
  if (next->stVersion > volume::kNewestInVersion) {
    traceCode("piImgGetQueryResp(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  CtrlObject* ctrl = handleOf("piImgGetQueryResp", next->handle);
  if (ctrl == nullptr) return kImgRcBadHandle;
  HandleCall call(ctrl);
  if (ctrl->queryType == volume::kQueryNone) {
    traceCode("piImgGetQueryResp(): %s  ", kRcNextBeforeBegin);
    return kRcNextBeforeBegin;
  }
  CtrlObject templ{};
  keepAll(&templ, ctrl);
  templ.opKind = volume::kOpNextQuery;
  int16_t rc = piUpdateImgCtrlObj(&templ, ctrl);
  if (rc != 0) return rc;
  if (ctrl->queryType == volume::kQueryLocal) return static_cast<int16_t>(psGetLocalLV(0, ctrl, resp));
  return nextServerResponse(ctrl, resp);
}

int16_t piImgEndQuery(void* in, void* out) {
  if (out != nullptr) static_cast<piImgEndQueryOut*>(out)->stVersion = volume::kOutVersion;
  const auto* end = static_cast<const piImgEndQueryIn*>(in);
  if (end == nullptr) return volume::failEntry("piImgEndQuery", kImgRcInternal);
  if (end->stVersion > volume::kNewestInVersion) {
    traceCode("piImgEndQuery(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  CtrlObject* ctrl = handleOf("piImgEndQuery", end->handle);
  if (ctrl == nullptr) return kImgRcBadHandle;
  HandleCall call(ctrl);
  const uint32_t type = ctrl->queryType;
  if (type == volume::kQueryNone) {
    traceCode("piImgGetQueryResp(): %s  ", kRcEndBeforeBegin);
    return kRcEndBeforeBegin;
  }
  CtrlObject templ{};
  keepAll(&templ, ctrl);
  templ.opKind = volume::kOpEndQuery;
  templ.queryType = volume::kQueryNone;
  int16_t rc = piUpdateImgCtrlObj(&templ, ctrl);
  if (rc != 0) return rc;
  checkTerminate(ctrl);
  if (type == volume::kQueryLocal) return 0;
  if (type == volume::kQueryRestoreGet) return endRestoreGet(ctrl->apiHandle);
  rc = kvdEndQuery(ctrl->apiHandle);
  if (rc != 0) traceApi("imgquery(%d):  piImgEndQuery(): vltEndQuery() failed.  rc = %d", __LINE__, rc);
  return rc;
}

// ---- The disk query ---------------------------------------------------------------

namespace {

void freeDiskEntries(piImgDiskEntry* entry) {
  while (entry != nullptr) {
    piImgDiskEntry* next = entry->next;
    free(entry);
    entry = next;
  }
}

struct MapperHolder {
  ClientUtil* util;
  void* memory;
  PsDiskMapper* mapper;
  ~MapperHolder() {
    if (mapper != nullptr) mapper->~PsDiskMapper();
    if (util != nullptr) util->suMemFree(memory);
  }
};

}  // namespace

int16_t piImgQueryDisk(void* in, void* out) {
  auto* diskOut = static_cast<piImgQueryDiskOut*>(out);
  const auto* diskIn = static_cast<const piImgQueryDiskIn*>(in);
  if (diskOut != nullptr) diskOut->stVersion = volume::kOutVersion;
  if (diskIn == nullptr || diskOut == nullptr) return volume::failEntry("piImgQueryDisk", kImgRcInternal);
  if (diskIn->stVersion > volume::kQueryDiskNewest) {
    traceCode("piImgQueryDisk(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  if (diskIn->cursor1 != nullptr) {
    auto* current = static_cast<piImgDiskEntry*>(diskIn->cursor1);
    if (current->next != nullptr) {
      diskOut->disk = &current->next->record;
      diskOut->cursor = diskIn->cursor2;
      return 0;
    }
    freeDiskEntries(static_cast<piImgDiskEntry*>(diskIn->cursor2));
    diskOut->disk = nullptr;
    diskOut->cursor = nullptr;
    return kRcFinished;
  }
  piImgGlobalObj* global = piImgglobalObjP.load();
  MapperHolder holder{global != nullptr ? global->GetClientUtil() : nullptr, nullptr, nullptr};
  if (holder.util != nullptr) holder.memory = holder.util->suMemCalloc(1, sizeof(PsDiskMapper));
  if (holder.memory == nullptr) {
    traceCode("piImgQueryDisk(): %s", kImgRcNoMemory);
    return kImgRcNoMemory;
  }
  holder.mapper = new (holder.memory) PsDiskMapper(holder.util);
  DmDiskList* disks = nullptr;
  int rc;
  char entity[kImgFsNameSize];
  copyField(entity, diskIn->fsName);
  if (entity[0] != '\0') {
    rc = holder.mapper->dmSetEntityName(entity, 0);
    DmVolInfo* info = nullptr;
    if (rc == 0) rc = holder.mapper->dmGetVolConfig(&info, 1);
    if (rc == 0 && info != nullptr) disks = info->disks;
  } else {
    rc = holder.mapper->dmGetDisksInSystem(&disks);
  }
  if (rc != 0) {
    traceApi("piImgQueryDisk: Error from DiskMapper, rc = %d", rc);
    return imgMapDMRc(rc);
  }
  if (disks == nullptr) {
    traceApi("piImgQueryDisk: DiskMapper returned no disks!");
    return -1;
  }
  piImgDiskEntry* head = nullptr;
  for (DmDiskList* disk = disks; disk != nullptr; disk = disk->next) {
    auto* entry = static_cast<piImgDiskEntry*>(calloc(1, sizeof(piImgDiskEntry)));
    if (entry == nullptr) {
      traceApi("piImgQueryDisk: out of memory");
      freeDiskEntries(head);
      return kRcArrayMemory;
    }
    snprintf(entry->record.name, sizeof entry->record.name, "%.63s", disk->diskName);
    snprintf(entry->record.name2, sizeof entry->record.name2, "%.127s", disk->diskName2);
    entry->record.value = disk->diskWord;
    entry->next = head;
    head = entry;
  }
  diskOut->disk = &head->record;
  diskOut->cursor = head;
  return 0;
}
