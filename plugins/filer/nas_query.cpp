// The NAS queries: every query type is an API query on the handle's session,
// its answers copied into the front end's response record.
#include <cstdio>
#include <cstring>
#include <new>

#include "plugins/filer/filer_constants.h"
#include "plugins/filer/nas_frame.h"
#include "plugins/filer/nas_return_codes.h"
#include "plugins/volume/img_utilities.h"

namespace {

// The API's option query and response records.
struct nasOptionQuery {
  uint16_t stVersion;
  char name[filer::kOptionQueryNameSize];
};
struct nasOptionResp {
  uint16_t stVersion;
  char text[filer::kOptionRespTextSize];
};

int16_t lockFailure(const char* entry) {
  char text[kNasRcTextSize];
  filer::traceNas("%s(): %s rc = %d", entry, filer::rcText(kNasRcDeadlock, text), kNasRcDeadlock);
  return kNasRcInternal;
}

// Sets opKind (and queryType unless all bits) of the slot under the mutex:
// 0; 4103 when the lock fails; 4106 for a free slot.
int16_t setState(uint32_t nasHandle, uint16_t opKind, uint32_t queryType) {
  NasCtrlObject templ{};
  templ.apiHandle = filer::kKeepField;
  templ.opKind = opKind;
  templ.queryType = queryType;
  return filer::updateNasCtrlObj(nasHandle, templ);
}

vltDate toVltDate(const piNasDate_t& from) {
  vltDate d{};
  d.year = from.year;
  d.month = from.month;
  d.day = from.day;
  d.hour = from.hour;
  d.minute = from.minute;
  d.second = from.second;
  return d;
}

// The file-system type as the front end shows it: after the first "API:".
const char* shownFsType(const char* type) {
  const char* api = strstr(type, filer::kApiFsTypePrefix);
  return api != nullptr ? api + strlen(filer::kApiFsTypePrefix) : type;
}

// One begin: the API query of the input's type.
int16_t beginApiQuery(const piNasBeginQueryIn* in, uint32_t apiHandle) {
  int32_t type = in->queryType;
  kvdObjName name{};
  int16_t rc = 0;
  const char* failText = nullptr;
  if (type == filer::kNasQueryFileSpaces) {
    char fsName[kNasFsNameSize];
    filer::copyText(fsName, in->fsName);
    kvdQryFSData q{filer::kQryFsVersion, fsName};
    rc = kvdBeginQuery(apiHandle, qtFilespace, &q);
    failText = "piNasBeginQuery(): kvdBeginquery(qtKvdFilespace) failed. rc = %d";
  } else if (type == filer::kNasQueryFilerFs) {
    kvdQryRemoteFSData q{};
    q.stVersion = filer::kQryRemoteFsVersion;
    filer::copyText(q.nodeName, in->nodeName);
    rc = kvdBeginQuery(apiHandle, qtRemoteFS, &q);
    failText = "piNasBeginQuery(): kvdBeginquery() failed.  rc  = %d";
  } else if (type == filer::kNasQueryOptions) {
    nasOptionQuery q{};
    q.stVersion = filer::kQryOptionVersion;
    filer::copyText(q.name, in->queryName);
    rc = kvdBeginQuery(apiHandle, qtOptions, &q);
    failText = "piNasBeginQuery(): kvdBeginquery(qtKvdOption) failed. rc = %d";
  } else {
    char fs[kNasFsNameSize], hl[kNasHlNameSize], ll[kNasLlNameSize], owner[kNasNameSize];
    filer::copyText(fs, in->fsName);
    filer::copyText(hl, in->hlName);
    filer::copyText(ll, in->llName);
    filer::copyText(owner, in->owner);
    // The names go as the front end gives them, each whole.
    volume::putText(name.fs, fs);
    volume::putText(name.hl, hl);
    volume::putText(name.ll, ll);
    name.objType = in->objType;
    if (type == filer::kNasQueryTocBackups) {
      kvdQryTocBackupData q{};
      q.stVersion = filer::kQryTocVersion;
      q.objName = &name;
      q.owner = owner;
      q.objState = in->objState;
      q.pitDate = toVltDate(in->pitDate);
      q.tocSetToken = static_cast<uint32_t>(in->objTypeValue);
      rc = kvdBeginQuery(apiHandle, qtTocBackup, &q);
      failText = "piNasBeginQuery(): kvdBeginquery(qtKvdTocBackup) failed. rc = %d";
    } else {
      kvdQryBackupData q{};
      q.stVersion = filer::kQryBackupVersion;
      q.objName = &name;
      q.owner = owner;
      q.objState = in->objState;
      q.pitDate = toVltDate(in->pitDate);
      rc = kvdBeginQuery(apiHandle, static_cast<kvdQueryType>(type), &q);
      failText = "piNasBeginQuery(): vltBeginquery() failed. rc  = %d";
    }
  }
  if (rc != 0) filer::failNasOn(apiHandle, failText, rc);
  return rc;
}

// The response record handed to the API for a type, with its version; null
// for the types that get none.
struct RespBlock {
  nasOptionResp option;
  kvdQryRespRemoteFSData remoteFs;
  kvdQryRespFSData fs;
  kvdQryRespBackupData backup;
};

void fillResp(uint32_t type, const RespBlock& r, piNasGetQueryRespOut* out) {
  if (type == static_cast<uint32_t>(filer::kNasQueryOptions)) {
    volume::putText(out->optionValue, r.option.text);
  } else if (type == static_cast<uint32_t>(filer::kNasQueryFilerFs)) {
    volume::putText(out->fsName, r.remoteFs.fsName);
    volume::putText(out->fsType, r.remoteFs.fsType);
    out->fsOccupancyHi = r.remoteFs.occupancy.hi;
    out->fsOccupancyLo = r.remoteFs.occupancy.lo;
    out->fsCapacityHi = r.remoteFs.capacity.hi;
    out->fsCapacityLo = r.remoteFs.capacity.lo;
  } else if (type == static_cast<uint32_t>(filer::kNasQueryFileSpaces)) {
    volume::putText(out->fsName, r.fs.fsName);
    volume::putText(out->fsType, shownFsType(r.fs.fsType));
    out->fsOccupancyHi = r.fs.occupancy.hi;
    out->fsOccupancyLo = r.fs.occupancy.lo;
    out->fsCapacityHi = r.fs.capacity.hi;
    out->fsCapacityLo = r.fs.capacity.lo;
    uint16_t length = r.fs.fsInfolen < kNasObjInfoSize ? r.fs.fsInfolen : kNasObjInfoSize;
    out->objInfoLen = length;
    memcpy(out->objInfo, r.fs.fsInfo, length);
    filer::putDate(&out->fullBackupDate, r.fs.backCompleteDate);
  } else {
    volume::putText(out->fsName, r.backup.objName.fs);
    volume::putText(out->hlName, r.backup.objName.hl);
    volume::putText(out->llName, r.backup.objName.ll);
    out->objState = r.backup.objState;
    out->objIdHi = r.backup.objId.hi;
    out->objIdLo = r.backup.objId.lo;
    uint16_t length = r.backup.objInfolen < kNasObjInfoSize ? r.backup.objInfolen : kNasObjInfoSize;
    out->objInfoLen = length;
    memcpy(out->objInfo, r.backup.objInfo, length);
    out->sizeEstimateHi = r.backup.sizeEstimate.hi;
    out->sizeEstimateLo = r.backup.sizeEstimate.lo;
    filer::putDate(&out->fullBackupDate, r.backup.insDate);
  }
}

}  // namespace

int16_t piNasBeginQuery(void* in, void* out) {
  if (out != nullptr) static_cast<piNasVersionOut*>(out)->stVersion = filer::kOutVersion;
  const auto* qIn = static_cast<const piNasBeginQueryIn*>(in);
  char text[kNasRcTextSize];
  if (qIn == nullptr) {
    filer::failNas("piNasBeginQuery(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  if (qIn->stVersion > filer::kNewestInVersion) {
    filer::failNas("piNasBeginQuery(): %s", filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasBeginQuery", qIn->handle, &ctrl); rc != 0) return rc;
  const uint32_t apiHandle = ctrl->apiHandle;
  int16_t rc = setState(qIn->handle, filer::kOpQueryBegun, static_cast<uint32_t>(qIn->queryType));
  if (rc == kNasRcInternal) return lockFailure("piNasBeginQuery");
  if (rc != 0)
    filer::failNas("piNasBeginQuery(): UpdateItem() failed. %s handle = %d",
                   filer::rcText(rc, text), static_cast<int>(qIn->handle));
  if (qIn->queryType == filer::kNasQueryLocal) return 0;
  return beginApiQuery(qIn, apiHandle);
}

int16_t piNasGetQueryResp(void* in, void* out) {
  auto* resp = static_cast<piNasGetQueryRespOut*>(out);
  const auto* hIn = static_cast<const piNasHandleIn*>(in);
  char text[kNasRcTextSize];
  if (hIn == nullptr || resp == nullptr) {
    filer::failNas("piNasGetQueryResp(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  resp->stVersion = filer::kQueryRespVersion;
  if (hIn->stVersion > filer::kNewestInVersion) {
    filer::failNas("piNasGetQueryResp(): %s", filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasGetQueryResp", hIn->handle, &ctrl); rc != 0) return rc;
  const uint32_t type = ctrl->queryType;
  const uint32_t apiHandle = ctrl->apiHandle;
  if (type == filer::kQueryNone) {
    filer::traceNas("piNasGetQueryResp(): %s ", filer::rcText(kNasRcRespBeforeBegin, text));
    return kNasRcRespBeforeBegin;
  }
  int16_t rc = setState(hIn->handle, filer::kOpQueryResp, filer::kKeepField);
  if (rc == kNasRcInternal) return lockFailure("piNasGetQueryResp");
  if (rc != 0) {
    filer::failNas("piNasGetQueryResp(): UpdateItem() failed. %s handle = %d",
                   filer::rcText(rc, text), static_cast<int>(hIn->handle));
    return kNasRcBadHandle;
  }
  if (type == static_cast<uint32_t>(filer::kNasQueryRestoreGet) ||
      type == static_cast<uint32_t>(filer::kNasQueryLocal))
    return 0;

  auto* r = new (std::nothrow) RespBlock{};
  if (r == nullptr) {
    filer::failNas("piNasGetQueryResp(): %s", filer::rcText(kNasRcNoMemory, text));
    return kNasRcNoMemory;
  }
  DataBlk block{};
  block.stVersion = 1;
  if (type == static_cast<uint32_t>(filer::kNasQueryOptions)) {
    r->option.stVersion = filer::kRespOptionVersion;
    block.bufferPtr = reinterpret_cast<char*>(&r->option);
    block.bufferLen = sizeof r->option;
  } else if (type == static_cast<uint32_t>(filer::kNasQueryFilerFs)) {
    r->remoteFs.stVersion = filer::kRespRemoteFsVersion;
    block.bufferPtr = reinterpret_cast<char*>(&r->remoteFs);
    block.bufferLen = sizeof r->remoteFs;
  } else if (type == static_cast<uint32_t>(filer::kNasQueryFileSpaces)) {
    r->fs.stVersion = filer::kRespFsVersion;
    block.bufferPtr = reinterpret_cast<char*>(&r->fs);
    block.bufferLen = sizeof r->fs;
  } else if (type == static_cast<uint32_t>(filer::kNasQueryImages) ||
             type == static_cast<uint32_t>(filer::kNasQueryTocBackups)) {
    r->backup.stVersion = filer::kRespBackupVersion;
    block.bufferPtr = reinterpret_cast<char*>(&r->backup);
    block.bufferLen = sizeof r->backup;
  }
  // Other types (a just-opened handle's 10 among them) go without a record.
  rc = kvdGetNextQObj(apiHandle, &block);
  if (rc == filer::kApiMoreData) {
    resp->queryType = static_cast<int32_t>(type);
    if (block.bufferPtr != nullptr) fillResp(type, *r, resp);
    rc = kNasRcQueryMore;
  } else if (rc == filer::kApiFinished) {
    filer::traceNas("piNasGetQueryResp(): vltGetNextQObj() Query Finish rc = %d", rc);
    rc = kNasRcQueryFinished;
  } else {
    filer::failNasOn(apiHandle, "piNasGetQueryResp(): vltGetNextQObj() failed. rc = %d", rc);
  }
  delete r;
  return rc;
}

int16_t piNasEndQuery(void* in, void* out) {
  if (out != nullptr) static_cast<piNasVersionOut*>(out)->stVersion = filer::kOutVersion;
  const auto* hIn = static_cast<const piNasHandleIn*>(in);
  char text[kNasRcTextSize];
  if (hIn == nullptr) {
    filer::failNas("piNasEndQuery(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  if (hIn->stVersion > filer::kNewestInVersion) {
    filer::failNas("piNasEndQuery(): %s", filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasEndQuery", hIn->handle, &ctrl); rc != 0) return rc;
  const uint32_t type = ctrl->queryType;
  const uint32_t apiHandle = ctrl->apiHandle;
  if (type == filer::kQueryNone) {
    filer::failNas("piNasGetQueryResp(): %s  ", filer::rcText(kNasRcEndBeforeBegin, text));
    return kNasRcEndBeforeBegin;
  }
  int16_t rc = setState(hIn->handle, filer::kOpQueryEnded, filer::kQueryNone);
  if (rc == kNasRcInternal) return lockFailure("piNasEndQuery");
  if (rc != 0) {
    filer::failNas("piNasEndQuery(): UpdateItem() failed. %s handle = %d", filer::rcText(rc, text),
                   static_cast<int>(hIn->handle));
    return kNasRcBadHandle;
  }
  char prefix[32];
  snprintf(prefix, sizeof prefix, "nasquery(%d):  ", static_cast<int>(hIn->handle));
  if (type == static_cast<uint32_t>(filer::kNasQueryLocal)) return 0;
  if (type == static_cast<uint32_t>(filer::kNasQueryRestoreGet)) {
    rc = kvdEndGetObj(apiHandle);
    if (rc != 0) {
      filer::failNasOn(apiHandle, "%spiNasEndQuery(): vltEndGetObj() failed.  rc = %d", prefix, rc);
      vltEndGetData(apiHandle);
      return rc;
    }
    rc = vltEndGetData(apiHandle);
    if (rc != 0)
      filer::failNasOn(apiHandle, "%spiNasEndQuery(): vltEndGetData() failed.  rc = %d", prefix,
                       rc);
    return rc;
  }
  rc = kvdEndQuery(apiHandle);
  if (rc != 0)
    filer::failNasOn(apiHandle, "%spiNasEndQuery(): vltEndQuery() failed.  rc = %d", prefix, rc);
  return rc;
}
