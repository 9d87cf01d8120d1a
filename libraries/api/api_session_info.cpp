// The library's version, the facts of an open session, and the end of a
// handle.
#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"

namespace {

constexpr uint8_t kAttrArchDelete = 13;
constexpr uint8_t kAttrBackDelete = 14;
constexpr uint8_t kAttrCompression = 20;
constexpr uint8_t kAttrTxnGroupLimit = 25;
constexpr uint8_t kAttrServerDate = 27;
constexpr uint8_t kAttrPlatform = 7;
constexpr uint8_t kAttrOwner = 8;
constexpr uint8_t kAttrConnAddress = 9;
constexpr uint8_t kAttrServerType = 33;
constexpr uint8_t kAttrServerName = 0x22;
constexpr uint8_t kAttrAuthNode = 76;
constexpr uint8_t kFuncArchiveRetention = 31;
constexpr int kInstrWaitingOnApp = 24;

void writeVersion(kvdApiVersionEx* v) {
  if (v == nullptr) return;
  v->version = VLTAPI_VERSION;
  v->release = VLTAPI_RELEASE;
  v->level = VLTAPI_LEVEL;
  v->subLevel = VLTAPI_SUBLEVEL;
  if (v->stVersion > 1) v->reserved = 0;
}

int16_t fillSessInfo(vltHandle_t handle, kvdApiSessInfo* info) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  Sess_o* sess = d->sess;
  if (sess == nullptr) return api::kRcNoSession;
  policyObject_t* policy = sess->policyObject;
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  if (header == nullptr) return api::kRcNoPolicySet;

  core::copyBounded(info->serverAddress, sizeof info->serverAddress, sess->sessGetString(kAttrConnAddress));
  info->serverPort = static_cast<uint16_t>(d->options->tcpPort);
  nfDate serverDate = sess->sessGetDate(kAttrServerDate);
  Date2VltDate(&info->serverDate, &serverDate);
  core::copyBounded(info->serverType, sizeof info->serverType, sess->sessGetString(kAttrServerType));
  sess->sessGetServerLevel(&info->serverVer, &info->serverRel, &info->serverLev,
                           &info->serverSubLev);
  core::copyBounded(info->applType, sizeof info->applType, sess->sessGetString(kAttrPlatform));
  info->fsDelimiter = '/';
  info->dirDelimiter = d->dirDelimiter;
  info->compression = sess->sessGetUint8(kAttrCompression);
  info->archiveDelete = sess->sessGetUint8(kAttrArchDelete);
  info->backupDelete = sess->sessGetUint8(kAttrBackDelete);
  info->txnByteLimit = d->options->txnByteLimit;
  info->txnObjectLimit = sess->sessGetUint16(kAttrTxnGroupLimit);
  core::copyBounded(info->authNodeName, sizeof info->authNodeName, sess->sessGetString(kAttrAuthNode));
  core::copyBounded(info->owner, sizeof info->owner, sess->sessGetString(kAttrOwner));
  info->text[0] = '\0';
  if (d->text != nullptr) core::copyBounded(info->text, sizeof info->text, d->text);
  info->reservedZero = 0;
  core::copyBounded(info->domainName, sizeof info->domainName,
                    header->domainName != nullptr ? header->domainName : "");
  core::copyBounded(info->policySetName, sizeof info->policySetName,
                    header->policySetName != nullptr ? header->policySetName : "");
  Date2VltDate(&info->policyActivationDate, &header->activationDate);
  core::copyBounded(info->defaultMCName, sizeof info->defaultMCName,
                    header->defaultMCName != nullptr ? header->defaultMCName : "");
  info->policyValue1 = header->graceBackRetention;
  info->policyValue2 = header->graceArchRetention;
  core::copyBounded(info->serverName, sizeof info->serverName,
                    sess->sessGetString(kAttrServerName));
  if (info->stVersion > 2)
    info->archiveRetentionProtection = sess->sessTestFuncMap(kFuncArchiveRetention) ? 1 : 0;
  if (TR_API)
    trPrintf(__FILE__, __LINE__,
             "vltQuerySessInfo: completed\n server ver/rel/lev/sublev %d/%d/%d/%d archive retention %d\n",
             info->serverVer, info->serverRel, info->serverLev, info->serverSubLev,
             static_cast<int>(info->archiveRetentionProtection));
  return 0;
}

}  // namespace

extern "C" {

VLTAPI_EXPORT void vltQueryApiVersion(vltApiVersion* version) {
  if (version == nullptr) return;
  version->version = VLTAPI_VERSION;
  version->release = VLTAPI_RELEASE;
  version->level = VLTAPI_LEVEL;
}

VLTAPI_EXPORT void vltQueryApiVersionEx(kvdApiVersionEx* version) { writeVersion(version); }

VLTAPI_EXPORT void kvdQueryApiVersionEx(kvdApiVersionEx* version) { writeVersion(version); }

VLTAPI_EXPORT vltRC_t kvdQuerySessInfo(vltHandle_t handle, kvdApiSessInfo* info) {
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "vltQuerySessInfo ENTRY: vltHandle=%d, apiInfoP:>%p<\n",
             static_cast<int>(handle), static_cast<void*>(info));
  if (info == nullptr) return api::kRcBadArgument;
  int16_t rc = fillSessInfo(handle, info);
  instrObj.chgCategory(kInstrWaitingOnApp);
  return rc;
}

VLTAPI_EXPORT vltRC_t vltQuerySessInfo(vltHandle_t handle, vltApiSessInfo* info) {
  if (info == nullptr) return api::kRcBadArgument;
  kvdApiSessInfo full;
  memset(&full, 0, sizeof full);
  full.stVersion = 3;
  int16_t rc = kvdQuerySessInfo(handle, &full);
  const uint16_t callerVersion = info->stVersion;
  // Everything before the server name, then what the caller's version holds.
  memcpy(reinterpret_cast<char*>(info) + sizeof info->stVersion,
         reinterpret_cast<const char*>(&full) + sizeof full.stVersion,
         offsetof(kvdApiSessInfo, serverName) - sizeof full.stVersion);
  if (callerVersion >= 2) memcpy(info->serverName, full.serverName, sizeof info->serverName);
  if (callerVersion >= 3) info->archiveRetentionProtection = full.archiveRetentionProtection;
  return rc;
}

VLTAPI_EXPORT vltRC_t kvdTerminate(vltHandle_t handle) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltTerminate ENTRY: vltHandle is %d\n", static_cast<int>(handle));
  if (apiIsSingleThread() && (optionsP == nullptr || anListEmpty())) {
    ApiCleanUp(nullptr, 0);
    return 0;
  }
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (d->useKvdBuffers != 0 && d->buffArray != nullptr && d->buffArray->numFree < d->numKvdBuffers) {
    rc = anRunStateMachine(a, evTerminateBuffersHeld);
    if (rc != 0) return rc;
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "vltTerminate: Need to release buffers numBuff %d numFree: %d. rc = %d\n",
               d->numKvdBuffers, d->buffArray->numFree, api::kRcBuffersHeld);
    d->pendingState = 0;
    return api::kRcBuffersHeld;
  }
  rc = anRunStateMachine(a, evTerminate);
  if (rc != 0) return rc;
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltTerminate: call ApiCleanUp . rc = %d\n", rc);
  vltHandle_t h = handle;
  rc = ApiCleanUp(&h, 0);
  instrObj.chgCategory(kInstrWaitingOnApp);
  if (TR_API && optionsP != nullptr) trPrintf(__FILE__, __LINE__, "vltTerminate EXIT: rc = >%d<.\n", rc);
  return rc;
}

VLTAPI_EXPORT vltRC_t vltTerminate(vltHandle_t handle) { return kvdTerminate(handle); }

}  // extern "C"
