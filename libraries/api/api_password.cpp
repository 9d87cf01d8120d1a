// The node's password: its change on the server and in the password file,
// and the password file read and written without a session. The events a
// caller sends to the server's activity log or to the client's own log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/password_file.h"
#include "common/verbs/event_log.h"
#include "libraries/api/api_internal.h"

namespace {

constexpr int16_t kRcNoNewPassword = 2030;
constexpr int16_t kRcNoOldPassword = 2031;
constexpr size_t kPasswordMax = 64;
constexpr uint8_t kAttrFromNode = 0x26;
// The server's function-map bits of events: numbered event messages, and
// the two application-licence severities.
constexpr uint8_t kFuncNumberedEvents = 10;
constexpr uint8_t kFuncLicenseEvent = 18;
constexpr uint8_t kFuncTryBuyEvent = 19;
// The event message of a free text, and of each severity.
constexpr int kMsgFreeText = 14990;
constexpr int kMsgSeverityBase = 14991;
// Where an event goes.
constexpr uint8_t kLogServer = kEventToServer | 0x01;
constexpr uint8_t kLogClient = kEventToLocalLog | 0x01;
constexpr uint8_t kLogBoth = kEventToServer | kEventToLocalLog | 0x01;

bool emptyText(const char* s) { return s == nullptr || s[0] == '\0'; }

int16_t passwordChecks(const char* oldPW, const char* newPW) {
  if (emptyText(oldPW)) return kRcNoOldPassword;
  if (emptyText(newPW)) return kRcNoNewPassword;
  if (strlen(oldPW) > kPasswordMax || strlen(newPW) > kPasswordMax) return api::kRcTooLong;
  return 0;
}

int16_t changeExit(int16_t rc) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "%s EXIT: rc = >%d<.\n", "vltChangePW", static_cast<int>(rc));
  return rc;
}

// The password file as the process options name it, the default directory
// without them.
void passwordFilePath(char* path) {
  psSetPswdFileOption(optionsP != nullptr ? optionsP->passwordDir : "", "", path);
}

void keyedFileInfo(pswdFileInfo* info, const unsigned char* key) {
  memset(info, 0, sizeof *info);
  memcpy(info->key, key, sizeof info->key);
  info->keyReady = 1;
}

int severityMessage(uint32_t severity) {
  return severity <= 5 ? kMsgSeverityBase + static_cast<int>(severity) : kMsgSeverityBase;
}

std::string threeTexts(const char* a, const char* b, const char* c) {
  char text[VLT_EVENT_MSG_MAX + 128];
  snprintf(text, sizeof text, "%s %s %s", a, b, c);
  return text;
}

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// The worker of the three event calls.
int16_t ApiLogEvent(vltHandle_t handle, kvdLogExIn_t* in, kvdLogExOut_t* /*out*/) {
  if (in == nullptr) return api::kRcBadArgument;
  const char* message = in->message != nullptr ? in->message : "";
  if (strlen(message) > VLT_EVENT_MSG_MAX) return api::kRcApplTypeTooLong;
  const std::string msgId = fieldText(in->appmsgID, sizeof in->appmsgID);
  const std::string appName = fieldText(in->appName, sizeof in->appName);
  const std::string platform = fieldText(in->osPlatform, sizeof in->osPlatform);
  const std::string version = fieldText(in->appVersion, sizeof in->appVersion);
  const bool licence = in->severity == VLT_SEV_LICENSE || in->severity == VLT_SEV_TRYBUY;
  if (TR_API) {
    trPrintf(__FILE__, __LINE__,
             "ApiLogEvent: handle=%d logFlags=%u severity=%u appmsgID=>%s< message=>%s<\n",
             static_cast<int>(handle), in->logFlags, in->severity, msgId.c_str(), message);
    if (licence)
      trPrintf(__FILE__, __LINE__, "ApiLogEvent: appName=>%s< osPlatform=>%s< appVersion=>%s<\n",
               appName.c_str(), platform.c_str(), version.c_str());
  }
  if (handle == 0 && in->logFlags == VLT_LOG_CLIENT) {
    if (globalSetup == 0) return api::kRcSequence;
    return static_cast<int16_t>(cuLogEvent(kLogClient, nullptr, kMsgFreeText, message));
  }
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evLogEvent);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (d->sess == nullptr) return api::kRcNoSession;
  rc = static_cast<int16_t>(CheckSession(d->sess, 0));
  if (rc != 0) return rc;
  const uint8_t kind = in->logFlags == VLT_LOG_SERVER ? kLogServer
                       : in->logFlags == VLT_LOG_CLIENT ? kLogClient
                                                        : kLogBoth;
  if (in->severity == VLT_SEV_LICENSE && !d->sess->sessTestFuncMap(kFuncLicenseEvent)) return 0;
  if (in->severity == VLT_SEV_TRYBUY && !d->sess->sessTestFuncMap(kFuncTryBuyEvent)) return 0;
  // The catalogue's event texts take one insert: the three parts go as one
  // text, in the order the server's readers expect.
  int msgNum = kMsgFreeText;
  std::string text;
  if (d->sess->sessTestFuncMap(kFuncNumberedEvents)) {
    msgNum = severityMessage(in->severity);
    if (licence) {
      if (in->stVersion < 2) return api::kRcNoVersion;
      text = threeTexts(appName.c_str(), platform.c_str(), version.c_str());
    } else {
      text = threeTexts(d->applType, msgId.c_str(), message);
    }
  } else if (in->severity == VLT_SEV_LICENSE && in->stVersion >= 2) {
    text = threeTexts(appName.c_str(), platform.c_str(), version.c_str());
  } else {
    text = threeTexts(d->applType, msgId.c_str(), message);
  }
  rc = static_cast<int16_t>(cuLogEvent(kind, d->sess, msgNum, text.c_str()));
  if (rc != 0) return rc;
  rc = static_cast<int16_t>(d->sess->sessFlushVerb());
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdChangePW(vltHandle_t handle, const char* oldPW, const char* newPW) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltChangePW ENTRY: vltHandle=%d\n", static_cast<int>(handle));
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evChangePW);
  if (rc != 0) return changeExit(rc);
  if (rc = passwordChecks(oldPW, newPW); rc != 0) return changeExit(rc);
  DSDATA* d = a->dsData;
  if (d->sess == nullptr) return changeExit(api::kRcNoSession);
  const bool virtualNode = d->options != nullptr && d->options->virtualNodeName == 1;
  if (psGetpswdA() == 0 && !virtualNode) return changeExit(api::kRcNoPasswordAccess);
  char oldCopy[kPasswordMax + 1] = {};
  char newCopy[kPasswordMax + 1] = {};
  core::copyBounded(oldCopy, sizeof oldCopy, oldPW);
  core::copyBounded(newCopy, sizeof newCopy, newPW);
  rc = static_cast<int16_t>(NewPassword(d->sess, oldCopy, newCopy));
  core::secureWipe(oldCopy, sizeof oldCopy);
  core::secureWipe(newCopy, sizeof newCopy);
  if (rc != 0) return changeExit(rc);
  // A start that ended with the expired password loaded no file spaces.
  if (d->corrTable == nullptr) {
    rc = GetMyFSTable(d);
    if (rc != 0) return changeExit(rc);
  }
  policyObject_t* policy = d->sess->policyObject;
  if (policy != nullptr) {
    rc = static_cast<int16_t>(policy->psqSendQuery(policy, d->sess, d->sess->sessGetString(kAttrFromNode)));
    if (rc != 0) return changeExit(rc);
  }
  return changeExit(anFinishStateMachine(a));
}

VLTAPI_EXPORT vltRC_t vltChangePW(vltHandle_t handle, const char* oldPW, const char* newPW) {
  if (int16_t rc = passwordChecks(oldPW, newPW); rc != 0) return rc;
  char oldCopy[kPasswordMax + 1] = {};
  char newCopy[kPasswordMax + 1] = {};
  core::copyBounded(oldCopy, sizeof oldCopy, oldPW);
  core::copyBounded(newCopy, sizeof newCopy, newPW);
  int16_t rc = kvdChangePW(handle, oldCopy, newCopy);
  core::secureWipe(oldCopy, sizeof oldCopy);
  core::secureWipe(newCopy, sizeof newCopy);
  return rc;
}

VLTAPI_EXPORT int vltGetPassword(const char* nodeName, const char* serverName,
                                 const unsigned char* key, char* password) {
  if (password == nullptr) return 0;
  memset(password, 0, kPswdPasswordSize);
  if (nodeName == nullptr || serverName == nullptr || key == nullptr) return 0;
  pswdFileInfo info;
  keyedFileInfo(&info, key);
  char path[kPswdPathSize];
  passwordFilePath(path);
  int rc = dsGetPassword(&info, kPswdTypeServer, nullptr, key, password, nodeName, serverName,
                         nullptr, nullptr, path, 0);
  core::secureWipe(info.key, sizeof info.key);
  if (rc != 0) memset(password, 0, kPswdPasswordSize);
  return rc == 0 ? 1 : 0;
}

VLTAPI_EXPORT int vltSetPassword(const char* nodeName, const char* serverName,
                                 const unsigned char* key, const char* password) {
  if (nodeName == nullptr || serverName == nullptr || key == nullptr || password == nullptr) return 0;
  pswdFileInfo info;
  keyedFileInfo(&info, key);
  char path[kPswdPathSize];
  passwordFilePath(path);
  int rc = dsSetPassword(&info, kPswdTypeServer, password, key, password, nodeName, serverName,
                         nullptr, nullptr, path);
  core::secureWipe(info.key, sizeof info.key);
  return rc == 0 ? 1 : 0;
}

VLTAPI_EXPORT vltRC_t kvdLogEventEx(vltHandle_t handle, kvdLogExIn_t* in, kvdLogExOut_t* out) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "kvdLogEventEx ENTRY: \n");
  return ApiLogEvent(handle, in, out);
}

VLTAPI_EXPORT vltRC_t vltLogEventEx(vltHandle_t handle, vltLogExIn_t* in, vltLogExOut_t* out) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltLogEventEx ENTRY: \n");
  if (in == nullptr) return api::kRcBadArgument;
  if (in->message != nullptr && strlen(in->message) > VLT_EVENT_MSG_MAX) return api::kRcApplTypeTooLong;
  kvdLogExIn_t record;
  memset(&record, 0, sizeof record);
  record.stVersion = 2;
  record.severity = in->severity;
  memcpy(record.appmsgID, in->appmsgID, sizeof record.appmsgID);
  record.appmsgID[sizeof record.appmsgID - 1] = '\0';
  record.logFlags = in->logFlags;
  std::string copy = in->message != nullptr ? in->message : "";
  record.message = emptyText(in->message) ? nullptr : copy.c_str();
  if (in->severity == VLT_SEV_LICENSE || in->severity == VLT_SEV_TRYBUY) {
    memcpy(record.appName, in->appName, sizeof record.appName);
    memcpy(record.osPlatform, in->osPlatform, sizeof record.osPlatform);
    memcpy(record.appVersion, in->appVersion, sizeof record.appVersion);
  }
  return ApiLogEvent(handle, &record, out);
}

VLTAPI_EXPORT vltRC_t vltLogEvent(vltHandle_t handle, vltLogInfo* info) {
  if (info == nullptr) return api::kRcBadArgument;
  if (info->message != nullptr && strlen(info->message) > VLT_EVENT_MSG_MAX) return api::kRcApplTypeTooLong;
  kvdLogExIn_t record;
  memset(&record, 0, sizeof record);
  record.stVersion = 2;
  record.severity = VLT_SEV_INFO;
  strcpy(record.appmsgID, "QNE4991");
  record.logFlags = info->logFlags;
  std::string copy = info->message != nullptr ? info->message : "";
  record.message = copy.c_str();
  kvdLogExOut_t out{};
  return ApiLogEvent(handle, &record, &out);
}

}  // extern "C"
