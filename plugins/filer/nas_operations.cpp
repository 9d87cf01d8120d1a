// NAS backup, restore, delete and table-of-contents load: each is a request
// to the server on the handle's API session, which drives the NAS node.
#include <cstdio>
#include <cstring>
#include <new>

#include "plugins/filer/filer_constants.h"
#include "plugins/filer/nas_frame.h"
#include "plugins/filer/nas_return_codes.h"
#include "plugins/volume/img_utilities.h"

namespace {

constexpr char kSource[] = "nas_operations.cpp";

// The API's text of a code.
struct ApiText {
  char text[filer::kApiMsgSize];
  ApiText(uint32_t apiHandle, int16_t rc) {
    text[0] = '\0';
    kvdRCMsg(apiHandle, rc, text);
  }
};

// The server's description of the started process, into either answer.
template <typename Out>
void copyBegin(const kvdRemoteBeginOut_t& from, Out* to) {
  to->stVersion = filer::kOutVersion;
  to->processId = from.processID;
  filer::putDate(&to->startTime, from.procStartTime);
  // The API answers the token as text; the front and the progress and
  // cancel verbs take it as a count byte followed by the bytes.
  const size_t n = strnlen(from.procToken, sizeof to->opToken - 1);
  memset(to->opToken, 0, sizeof to->opToken);
  to->opToken[0] = static_cast<uint8_t>(n);
  memcpy(to->opToken + 1, from.procToken, n);
  to->moverType = from.remoteMoverType;
  to->opType = from.operationType;
  filer::copyText(to->srcFsName, from.sourceFsName);
  filer::copyText(to->srcHlName, from.sourceHL);
  filer::copyText(to->srcLlName, from.sourceLL);
  to->totalBytesHi = from.totalBytesInOp.hi;
  to->totalBytesLo = from.totalBytesInOp.lo;
  filer::copyText(to->nodeName, from.nodeName);
  filer::copyText(to->adminName, from.initiatingAdmin);
  to->status = from.status;
  to->abortReasonCode = from.abortReasonCode;
  to->status3 = from.valuesToIgnore;
}

void copyDest(const kvdRemoteBeginOut_t& from, piNasGetOut* to) {
  filer::copyText(to->destFsName, from.destFsName);
  filer::copyText(to->destHlName, from.destHL);
  filer::copyText(to->destLlName, from.destLL);
}

int16_t beginRemote(uint32_t apiHandle, const char* node, kvdRemoteBeginOut_t* out) {
  kvdRemoteBeginIn_t in{};
  in.stVersion = 1;
  volume::putText(in.nodeName, node);
  out->stVersion = filer::kRemoteBeginOutVersion;
  return kvdRemoteBegin(apiHandle, &in, out);
}

kvdRemoteRefIn_t remoteRef(uint8_t operation, const char* dest) {
  kvdRemoteRefIn_t ref{};
  ref.stVersion = filer::kRemoteRefVersion;
  ref.remoteMoverType = filer::kMoverNdmp;
  ref.operation = operation;
  ref.reserved1[0] = 1;
  ref.reserved1[1] = 0;
  volume::putText(ref.destFsName, dest);
  return ref;
}

// Ends a transaction that a failed step leaves open; its own code is not
// the one reported.
void abortTxn(uint32_t apiHandle) {
  uint16_t reason = 0;
  kvdEndTxn(apiHandle, filer::kVoteAbort, &reason);
}

// The steps of a backup inside its one transaction.
int16_t sendInTxn(uint32_t apiHandle, kvdObjName* name, const kvdMcBindKey& key,
                  uint8_t operation) {
  int16_t rc = kvdBeginTxn(apiHandle);
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d): kvdBeginTxn() failed. %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    return rc;
  }
  kvdObjAttr attr{};
  attr.stVersion = filer::kObjAttrVersion;
  attr.owner[0] = '\0';
  attr.sizeEstimate = dsStruct64_t{0, 0};
  attr.objInfoLength = 0;
  attr.objInfo = nullptr;
  attr.mcNameP = key.mcName;
  rc = kvdSendObj(apiHandle, stBackup, nullptr, name, &attr, nullptr);
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d)  kvdSendObj() failed. %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    abortTxn(apiHandle);
    return rc;
  }
  kvdRemoteRefIn_t ref = remoteRef(operation, "");
  rc = kvdRemoteRef(apiHandle, &ref);
  if (rc != 0) {
    filer::failNas("piNasSend %s(%d): kvdRemoteRef() failed. %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    abortTxn(apiHandle);
    return rc;
  }
  rc = kvdEndSendObj(apiHandle);
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d):  kvdEndSendObj() faile.  %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    abortTxn(apiHandle);
    return rc;
  }
  uint16_t reason = 0;
  rc = kvdEndTxn(apiHandle, filer::kVoteCommit, &reason);
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d): kvdEndTxn() failed.  %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    return reason != 0 ? static_cast<int16_t>(reason) : rc;
  }
  return 0;
}

// Registers the file space, or updates its occupancy and capacity when the
// server has it already.
int16_t registerFs(uint32_t apiHandle, const char* fsName, const char* fsType,
                   dsStruct64_t occupancy, dsStruct64_t capacity) {
  kvdRegFSData reg{};
  reg.stVersion = filer::kRegFsVersion;
  reg.fsName = fsName;
  reg.fsType = fsType;
  reg.occupancy = occupancy;
  reg.capacity = capacity;
  reg.fsInfoLength = 0;
  int16_t rc = kvdRegisterFS(apiHandle, &reg);
  if (rc == filer::kApiFsExists) {
    kvdFSUpd upd{};
    upd.stVersion = filer::kRegFsVersion;
    upd.fsType = fsType;
    upd.occupancy = occupancy;
    upd.capacity = capacity;
    rc = kvdUpdateFS(apiHandle, fsName, &upd, filer::kFsUpdateMask);
  }
  if (rc != 0)
    filer::failNas("piNasSend(): %s(%d): kvdRegisterFS()failed. %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
  return rc;
}

}  // namespace

int16_t piNasSend(piNasSendIn* in, piNasSendOut* out, piNasCallBack_t) {
  filer::traceNas("piNasSend() Entry.");
  char text[kNasRcTextSize];
  if (in == nullptr || out == nullptr) {
    filer::failNas("piNasSend(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  memset(out, 0, sizeof *out);
  if (in->stVersion > filer::kNewestInVersion) {
    filer::failNas("piNasSend(): %s", filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nasCtrlObj(in->handle);
  if (ctrl == nullptr) {
    filer::failNas("piNasSend() %s(%d): GetItem() failed.  %s rc = %d", kSource, __LINE__,
                   filer::rcText(kNasRcNoControlObject, text), kNasRcNoControlObject);
    return kNasRcNoControlObject;
  }
  const uint32_t apiHandle = ctrl->apiHandle;
  char fsName[kNasFsNameSize], fsType[kNasFsTypeSize], node[kNasNameSize];
  filer::copyText(fsName, in->fsName);
  filer::copyText(fsType, in->fsType);
  filer::copyText(node, in->nodeName);

  kvdObjName name{};
  volume::putText(name.fs, fsName);
  filer::copyText(name.hl, in->hlName);
  filer::copyText(name.ll, in->llName);
  name.objType = in->backupType;
  kvdMcBindKey key{};
  key.stVersion = 1;
  int16_t rc = kvdBindMC(apiHandle, &name, static_cast<kvdSendType>(in->reserved), &key);
  if (rc == filer::kApiExcluded) return rc;
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d). kvdBindMC() failed: %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    return rc;
  }
  rc = registerFs(apiHandle, fsName, fsType, dsStruct64_t{in->fsOccupancyHi, in->fsOccupancyLo},
                  dsStruct64_t{in->fsCapacityHi, in->fsCapacityLo});
  if (rc != 0) return rc;

  const uint8_t operation =
      in->backupType == filer::kFullImageType ? filer::kOpFullBackup : filer::kOpDiffBackup;
  kvdRemoteInitIn_t init{};
  init.stVersion = filer::kRemoteInitVersion;
  init.remoteMoverType = filer::kMoverNdmp;
  init.operation = operation;
  init.mountWait = 1;
  volume::putText(init.destinationPool, key.mcName);
  volume::putText(init.nodeName, node);
  volume::putText(init.fsName, fsName);
  init.mode = in->tocOption;
  init.modeGiven = static_cast<uint32_t>(in->tocGiven);
  kvdRemoteInitOut_t initOut{};
  initOut.stVersion = 1;
  rc = kvdRemoteInit(apiHandle, &init, &initOut);
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d): kvdRemoteInit() failed. %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    return rc;
  }
  if (initOut.resultCode != 0) {
    rc = static_cast<int16_t>(initOut.resultCode);
    filer::failNas("piNasSend() %s(%d) %s", kSource, __LINE__, ApiText(apiHandle, rc).text);
    return rc;
  }
  // The reference names the operation as asked: the API may have rewritten
  // the block's for the server's backup modes.
  rc = sendInTxn(apiHandle, &name, key, operation);
  if (rc != 0) return rc;
  kvdRemoteBeginOut_t begin{};
  rc = beginRemote(apiHandle, node, &begin);
  if (rc != 0) {
    filer::failNas("piNasSend() %s(%d): kvdRemoteBegin() failed. %s", kSource, __LINE__,
                   ApiText(apiHandle, rc).text);
    return rc;
  }
  copyBegin(begin, out);
  return 0;
}

namespace {

// A restore of the listed image objects in one transaction.
int16_t retrieveList(uint32_t apiHandle, const piNasRestoreEntry_t* entry, const char* dest) {
  int16_t rc = kvdBeginTxn(apiHandle);
  if (rc != 0) {
    filer::failNas("nasget: kvdBeginTxn() failed: %s", ApiText(apiHandle, rc).text);
    return rc;
  }
  for (; entry != nullptr; entry = entry->next) {
    kvdImageObjRtrvIn_t rtrv{};
    rtrv.stVersion = filer::kImageRtrvVersion;
    rtrv.fsID = entry->fsId;
    rtrv.objType = entry->objType;
    filer::copyText(rtrv.hl, entry->hlName);
    filer::copyText(rtrv.ll, entry->llName);
    rtrv.objId = dsStruct64_t{entry->objIdHi, entry->objIdLo};
    rtrv.objState = entry->objState;
    rtrv.tocSetToken = entry->tocSetToken;
    rc = kvdSendImageObjRtrv(apiHandle, &rtrv);
    if (rc != 0) {
      filer::failNas("nasget: kvdSendImageObjRtrv() failed: %s", ApiText(apiHandle, rc).text);
      abortTxn(apiHandle);
      return rc;
    }
  }
  kvdRemoteRefIn_t ref = remoteRef(filer::kOpRestore, dest);
  rc = kvdRemoteRef(apiHandle, &ref);
  if (rc != 0) {
    filer::failNas("nasget: kvdRemoteRef() failed: %s", ApiText(apiHandle, rc).text);
    abortTxn(apiHandle);
    return rc;
  }
  uint16_t reason = 0;
  rc = kvdEndTxn(apiHandle, filer::kVoteCommit, &reason);
  if (rc != 0) filer::failNas("nasget: kvdEndTxn() failed: %s", ApiText(apiHandle, rc).text);
  return rc;
}

// A restore of the one object id through a get.
int16_t retrieveById(uint32_t apiHandle, uint32_t idHi, uint32_t idLo, const char* dest) {
  auto* id = new (std::nothrow) dsStruct64_t{idHi, idLo};
  if (id == nullptr) {
    filer::failNas("nasget: new(dsStruct64_t) failed: %s",
                   ApiText(apiHandle, filer::kApiNoMemory).text);
    return filer::kApiNoMemory;
  }
  kvdGetList list{};
  list.stVersion = 1;
  list.numObjId = 1;
  list.objId = id;
  int16_t rc = kvdBeginGetData(apiHandle, 1, 0, &list);
  delete id;
  if (rc != 0) {
    filer::failNas("nasget: kvdBeginGetData() failed: %s", ApiText(apiHandle, rc).text);
    return rc;
  }
  kvdRemoteRefIn_t ref = remoteRef(filer::kOpRestore, dest);
  rc = kvdRemoteRef(apiHandle, &ref);
  if (rc != 0) {
    filer::failNas("nasget: kvdRemoteRef() failed: %s", ApiText(apiHandle, rc).text);
    kvdEndGetData(apiHandle);
    return rc;
  }
  rc = kvdEndGetData(apiHandle);
  if (rc != 0) filer::failNas("nasget: kvdEndGetData() failed: %s", ApiText(apiHandle, rc).text);
  return rc;
}

}  // namespace

int16_t piNasGet(piNasGetIn* in, piNasGetOut* out, piNasCallBack_t) {
  char text[kNasRcTextSize];
  if (in == nullptr || out == nullptr) {
    filer::failNas("nasget: piNasGet(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  out->stVersion = filer::kOutVersion;
  if (in->stVersion > filer::kNewestInVersion) {
    filer::failNas("nasget: piNasGet(): %s", filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nasCtrlObj(in->handle);
  if (ctrl == nullptr) {
    filer::failNas("nasget: GetItem() failed.  %s rc = %d",
                   filer::rcText(kNasRcNoControlObject, text), kNasRcNoControlObject);
    return kNasRcNoControlObject;
  }
  const uint32_t apiHandle = ctrl->apiHandle;
  char node[kNasNameSize], dest[kNasFsNameSize];
  filer::copyText(node, in->nodeName);
  filer::copyText(dest, in->destFsName);

  kvdRemoteInitIn_t init{};
  init.stVersion = filer::kRemoteInitVersion;
  init.remoteMoverType = filer::kMoverNdmp;
  init.operation = filer::kOpRestore;
  init.mountWait = 1;
  volume::putText(init.nodeName, node);
  kvdRemoteInitOut_t initOut{};
  initOut.stVersion = 1;
  int16_t rc = kvdRemoteInit(apiHandle, &init, &initOut);
  if (rc != 0) {
    filer::failNas("nasget: kvdRemoteInit() failed: %s", ApiText(apiHandle, rc).text);
    return rc;
  }
  if (initOut.resultCode != 0) {
    rc = static_cast<int16_t>(initOut.resultCode);
    filer::failNas("nasget: piNasGet(): %s", ApiText(apiHandle, rc).text);
    return rc;
  }
  const auto* chain = static_cast<const piNasRestoreEntry_t*>(in->restoreChain);
  rc = chain != nullptr ? retrieveList(apiHandle, chain, dest)
                        : retrieveById(apiHandle, in->objIdHi, in->objIdLo, dest);
  if (rc != 0) return rc;
  kvdRemoteBeginOut_t begin{};
  rc = beginRemote(apiHandle, node, &begin);
  if (rc != 0) {
    filer::failNas("nasget: kvdRemoteBegin() failed: %s", ApiText(apiHandle, rc).text);
    return rc;
  }
  copyBegin(begin, out);
  copyDest(begin, out);
  return 0;
}

int16_t piNasDelete(void* in, void* out) {
  filer::traceNas("piNasDelete() Entry:");
  if (out != nullptr) static_cast<piNasDeleteOut_t*>(out)->stVersion = filer::kOutVersion;
  const auto* delIn = static_cast<const piNasDeleteIn_t*>(in);
  char text[kNasRcTextSize];
  if (delIn == nullptr) {
    filer::failNas("piNasDelete(%d): %s", __LINE__, filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  if (delIn->stVersion > filer::kNewestInVersion) {
    filer::failNas("piNasDelete(%d): %s", __LINE__, filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasDelete", delIn->handle, &ctrl); rc != 0) return rc;
  int16_t rc = 0;
  if (delIn->deleteType == 0) {
    char fsName[kNasFsNameSize];
    filer::copyText(fsName, delIn->fsName);
    rc = kvdDeleteFS(ctrl->apiHandle, fsName, delIn->repository);
    if (rc != 0)
      filer::failNas("piNasDelete(): kvdDeleteFS() failed. %s", ApiText(ctrl->apiHandle, rc).text);
  }
  filer::traceNas("piNasDelete():  Exit.  rc = %d", rc);
  return rc;
}

int16_t piNasLoadToc(void* in, void* out) {
  filer::traceNas("piNasLoadToc() Entry:");
  auto* tocOut = static_cast<piNasLoadTocOut_t*>(out);
  const auto* tocIn = static_cast<const piNasLoadTocIn_t*>(in);
  char text[kNasRcTextSize];
  if (tocIn == nullptr || tocOut == nullptr) {
    filer::failNas("piNasLoadToc(%d): %s", __LINE__, filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  tocOut->stVersion = filer::kOutVersion;
  if (tocIn->stVersion > filer::kNewestInVersion) {
    filer::failNas("piNasLoadToc(%d): %s", __LINE__, filer::rcText(kNasRcStructVersion, text));
    return kNasRcStructVersion;
  }
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasLoadToc", tocIn->handle, &ctrl); rc != 0) return rc;
  kvdLoadTocIn_t apiIn{};
  apiIn.stVersion = filer::kLoadTocVersion;
  apiIn.action = tocIn->action;
  apiIn.idList = tocIn->list;
  apiIn.tocSetToken = tocIn->tocSetToken;
  apiIn.mergeActive = 0;
  kvdLoadTocOut_t apiOut{};
  apiOut.stVersion = 1;
  int16_t rc = kvdLoadToc(ctrl->apiHandle, &apiIn, &apiOut);
  if (rc != 0) {
    filer::failNas("piNasLoadToc(): kvdLoadToc()failed. %s", ApiText(ctrl->apiHandle, rc).text);
  } else {
    tocOut->tocSetToken = apiOut.tocSetToken;
    tocOut->status = apiOut.status;
    tocOut->abortReasonCode = apiOut.abortReasonCode;
    tocOut->percentComplete = apiOut.percentComplete;
    tocOut->statusQryDelay = apiOut.statusQryDelay;
  }
  filer::traceNas("piNasLoadToc():  Exit.  rc = %d", rc);
  return rc;
}
