#include "common/verbs/client_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/secure_wipe.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/options/client_options.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr uint32_t kVerifierRef = 13;
constexpr uint32_t kRecordRef = 17;
constexpr size_t kVerifierMax = 64;

// A character field of the record: the value cut to the field's room less its
// terminator (the record is zeroed first, so the terminator is there).
template <size_t N>
void putText(char (&field)[N], const char* value) {
  if (value != nullptr) core::copyBounded(field, N, value);
}

void fillFromOptions(lanFreeOptions* record, const clientOptions* options) {
  putText(record->passwordDir, options->passwordDir);
  putText(record->installDir, options->dsDir);
  putText(record->serverName, options->serverName);
  putText(record->language, options->language);
  putText(record->errorLogName, options->errorLogName);
  record->tcpPort = options->tcpPort;
  record->tcpClientPort = options->tcpClientPort;
  record->tcpWindowSize = options->tcpWindowSize;
  record->tcpDebug = options->tcpDebug;
  record->tcpNoDelay = options->tcpNoDelay;
  record->tcpBuffSize = options->tcpBuffSize;
  // Eight characters without a terminator of their own.
  memcpy(record->icssName, options->icssName, strnlen(options->icssName, sizeof record->icssName));
  putText(record->tcpServerAddress, options->tcpServerAddress);
  putText(record->tcpClientAddress, options->tcpClientAddress);
  record->commMethod = options->commMethod;
  record->enableLanFree = options->enableLanFree;
  record->lanFreeCommMethod = options->lanFreeCommMethod;
  record->lanFreeTcpPort = options->lanFreeTcpPort;
  putText(record->lanFreeTcpServerAddress, options->lanFreeTcpServerAddress);
  record->lanFreeShmPort = options->lanFreeShmPort;
}

}  // namespace

int cuSendGetClientInfoResp(Sess_o* sess, const char* verifier, const lanFreeOptions* record) {
  size_t verifierLength = verifier != nullptr ? strnlen(verifier, kVerifierMax + 1) : 0;
  if (verifierLength > kVerifierMax || record == nullptr) return verbs::kVerbRcProtocol;
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return verbs::kVerbRcProtocol;
  char work[kVerifierMax + 1] = {};
  if (verifierLength > 0) memcpy(work, verifier, verifierLength);
  verbs::VerbBuild build{buffer, kSessVerbBufferSize, kGetClientInfoRespLength};
  int rc = verbs::beginVerb(&build);
  if (rc == 0) {
    buffer[12] = kGetClientInfoRespVersion;
    rc = verbs::appendString(&build, kVerifierRef, kFieldName, NOENCODE, work, sess, 0);
  }
  core::secureWipe(work, sizeof work);
  if (rc == 0) {
    rc = verbs::appendBinary(&build, kRecordRef, reinterpret_cast<const uint8_t*>(record),
                             sizeof *record);
  }
  if (rc == 0) rc = verbs::finishVerb(&build, kGetClientInfoRespType);
  if (rc != 0) {
    core::secureWipe(buffer, build.dataStart + build.dataLength);
    sess->sessRetBuffer(buffer);
    return rc;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, buffer);
  rc = sess->sessSendVerb(buffer);
  // The session's own buffer keeps the verb until the next one: the
  // password goes with it (a pooled buffer has gone back to the method).
  if (!sess->sessGetBool(66)) core::secureWipe(buffer + build.dataStart, build.dataLength);
  if (rc != 0) {
    LogMsgf("cuSendGetClientInfoResp: Received rc: %d trying to send GetClientInfoResp verb\n",
            rc);
  }
  return rc;
}

int sendClientInfo(Sess_o* sess) {
  lanFreeOptions record;
  memset(&record, 0, sizeof record);
  record.useTrustedAgent = sess->sessGetBool(24);
  record.clientType = static_cast<int32_t>(cuGetClientType(sess));
  const clientOptions* options = sess->sessOptions != nullptr ? sess->sessOptions : optionsP;
  if (options != nullptr) fillFromOptions(&record, options);
  return cuSendGetClientInfoResp(sess, sess->sessPasswordBuffer(), &record);
}

int answerGetClientInfo(Sess_o* sess, const uint8_t* verb) {
  if (sess->sessGetUint8(61) != 1) {
    // Only the in-process relay of a LAN-free path may have the password; a
    // server or anyone else asking for it gets nothing.
    LogMsgf("answerGetClientInfo: GetClientInfo refused on a session that is not LAN-free\n");
    if (verb != nullptr && (TR_VERBDETAIL || TR_GENERAL)) trPrintVerb(__FILE__, __LINE__, verb);
    return verbs::kVerbRcProtocol;
  }
  uint8_t serverCS = sess->sessGetUint8(10);
  if (serverCS != 21 && serverCS != 22) sess->sessSetUint8(10, 21);
  int rc = sendClientInfo(sess);
  sess->sessSetUint8(10, serverCS);
  return rc;
}
