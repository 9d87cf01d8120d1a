/*
 * Builds message texts from a number and its inserts and sends them to the user, to the logs or
 * back to the caller. The printing calls record the number in GlobalRC, copy the text to the
 * schedule and error logs, and then hand it to the output function of its severity or to a stream.
 * The formatting calls return allocated text that the caller frees with vltFree. Code that touches
 * the object's one-shot English request or its shared buffer holds nls_mutex throughout. System
 * log lines take their own path, through a replaceable writer.
 */
#include "common/messages/message_output.h"

#include <syslog.h>

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_build.h"
#include "common/messages/message_catalog.h"

int ScheduleMode = 0;

namespace {

constexpr int kClientApi = 4;         // the API library: no console
constexpr size_t kMsgOutArea = 4861;  // msgOut's copy, grown for longer texts
constexpr size_t kSysLogArea = 2304;  // psLogMsg's copy; longer texts are cut

// The fixed "%s" keeps percent signs in a message from being read as formats.
void writeSysLog(int priority, const char* text) { syslog(priority, "%s", text); }

psSysLogWriter_t sysLogWriter = writeSysLog;

bool inScheduleMode() {
  return ScheduleMode == 1 && schedLogFile.enabled && schedLogFile.stream != nullptr;
}

bool errorLogOpen() { return errorLogFile.enabled && errorLogFile.stream != nullptr; }

// The logs a printed message reaches besides its destination.
void copyToLogs(const char* text, int severity) {
  if (inScheduleMode()) LogSchedMsg(text);
  // From W (5) upwards, which takes in E, S and also L (8). A text can go to both logs.
  if (severity >= 5 && errorLogOpen()) LogMsg(text);
}

// Works on a copy of the argument list, so the caller's list is not consumed. Null means no object
// or no text; otherwise the caller frees the result.
char* build(int msgNum, va_list args, uint8_t* severity) {
  char* text = nullptr;
  *severity = 0;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return nullptr;
  va_list ap;
  va_copy(ap, args);
  obj->nlVmessage(msgNum, text, ap, severity);
  va_end(ap);
  return text;
}

}  // namespace

void psSetSysLogWriter(psSysLogWriter_t writer) {
  // Null brings back the standard syslog writer.
  sysLogWriter = writer != nullptr ? writer : writeSysLog;
}

void msgOut(int severity, const char* text) {
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  // The severity indexes the callback table, so a value such as the 255 of nlGetMsgSev must stop
  // here.
  if (obj == nullptr || text == nullptr || severity < 0 || severity >= kNlsSeverities) return;
  size_t len = strlen(text);
  // A short text still gets the full 4861 bytes, which leaves the output function room to change
  // it; a text of 5000 bytes gets 5001.
  size_t size = len + 1 > kMsgOutArea ? len + 1 : kMsgOutArea;
  char* copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (copy == nullptr) return;
  memcpy(copy, text, len + 1);
  nlsOutFunc_t out = obj->outputCallbacks[severity];
  (out != nullptr ? out : outDeflt)(copy);
  // The copy ends with the call, so an output function must not keep the pointer.
  vltFree(copy, __FILE__, __LINE__);
}

// The stream is ignored; the severity's output function decides where the text goes. The number is
// recorded only when there is a text.
int nlvfprintf(FILE* /*stream*/, int msgNum, va_list args) {
  uint8_t severity = 0;
  char* text = build(msgNum, args, &severity);
  if (text == nullptr) return 0;
  GlobalRC::Instance()->set(msgNum);
  copyToLogs(text, severity);
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  // For the API library nothing is shown, but the logs above have already received the text.
  if (obj != nullptr && obj->clientType != kClientApi) msgOut(severity, text);
  vltFree(text, __FILE__, __LINE__);
  return 0;
}

int nlprintf(int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  nlvfprintf(stdout, msgNum, args);
  va_end(args);
  return 0;
}

int nlfprintf(FILE* stream, int msgNum, ...) {
  // Recorded before the text is built, so the number is kept even when the message has no entry.
  GlobalRC::Instance()->set(msgNum);
  va_list args;
  va_start(args, msgNum);
  uint8_t severity = 0;
  char* text = build(msgNum, args, &severity);
  va_end(args);
  if (text == nullptr) return 0;
  copyToLogs(text, severity);
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  // The API library is silent only on the two console streams; any other file still gets the text.
  bool silent =
      obj != nullptr && obj->clientType == kClientApi && (stream == stdout || stream == stderr);
  if (!silent && stream != nullptr) pkFputs(text, stream);
  vltFree(text, __FILE__, __LINE__);
  return 0;
}

char* nlMessage(char*& result, int msgNum, ...) {
  // Cleared first, so the caller sees null on every failure. An earlier text in it is not freed.
  result = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return nullptr;
  va_list args;
  va_start(args, msgNum);
  obj->nlVmessage(msgNum, result, args, nullptr);
  va_end(args);
  return result;
}

wchar_t* nlMessage(wchar_t*& result, int msgNum, ...) {
  result = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return nullptr;
  va_list args;
  va_start(args, msgNum);
  obj->nlVmessage(msgNum, result, args, nullptr);
  va_end(args);
  return result;
}

int nlvsprintf(char*& result, int msgNum, va_list args) {
  result = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return 0;
  obj->nlVmessage(msgNum, result, args, nullptr);
  return result != nullptr ? static_cast<int>(strlen(result)) : 0;
}

int nlvsprintf(wchar_t*& result, int msgNum, va_list args) {
  result = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return 0;
  obj->nlVmessage(msgNum, result, args, nullptr);
  // The length is in bytes, not characters: five characters of four bytes each give 20.
  return result != nullptr ? static_cast<int>(wcslen(result) * sizeof(wchar_t)) : 0;
}

int nlsprintf(char*& result, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int n = nlvsprintf(result, msgNum, args);
  va_end(args);
  return n;
}

int nlsprintf(wchar_t*& result, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int n = nlvsprintf(result, msgNum, args);
  va_end(args);
  return n;
}

int nlEngvsprintf(char*& result, int msgNum, va_list args) {
  result = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  // The request is set under the mutex so that no other thread's lookup
  // takes it; the lookup clears it.
  if (obj == nullptr || nls_mutex == nullptr || pkAcquireMutexNested(nls_mutex) != 0) return 0;
  obj->useEnglish = 1;
  // nls_mutex is recursive, so the lookup inside can lock it again.
  obj->nlVmessage(msgNum, result, args, nullptr);
  // Cleared here too, so that a request no lookup has used up cannot turn a later message English.
  obj->useEnglish = 0;
  pkReleaseMutexNested(nls_mutex);
  return result != nullptr ? static_cast<int>(strlen(result)) : 0;
}

int nlEngsprintf(char*& result, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int n = nlEngvsprintf(result, msgNum, args);
  va_end(args);
  return n;
}

void nlapimsg(int msgNum, char* output, int english) {
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr || output == nullptr || nls_mutex == nullptr) return;
  if (pkAcquireMutexNested(nls_mutex) != 0) return;
  if (english == 1) obj->useEnglish = 1;
  // The entry is valid only until the next lookup and msgBuffer is shared, so the lock is held
  // until the text has been copied out. Without an entry, output stays as it was.
  nlsMsg* msg = obj->GetMsg(msgNum);
  if (msg != nullptr) {
    // Entries without an identifier (Z T R L) have no first nine characters
    // to take: their insert-free text stands alone.
    size_t at = messages::bodyOffset(msg);
    // Copies the identifier and its blank, ten bytes for "VLM11313I "; the body is then added
    // behind it with its inserts replaced.
    memcpy(obj->msgBuffer, msg->text, at);
    obj->msgBuffer[at] = '\0';
    nlAPIOrderInsert(obj->msgBuffer + at, msg->text + at, msg->textLen - at);
    strcpy(output, obj->msgBuffer);
  }
  pkReleaseMutexNested(nls_mutex);
}

int psLogNlsMsg(int msgNum, int severity, int enabled, ...) {
  // Recorded even when logging is switched off.
  if (gRC != nullptr) gRC->set(msgNum);
  if (enabled == 0) return -1;
  char* text = nullptr;
  va_list args;
  va_start(args, enabled);
  int n = nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (text == nullptr || n == 0) {
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return -1;
  }
  // psLogMsg writes only severity 7, so the 0 returned below means that a text was built, not that
  // it was logged.
  psLogMsg(static_cast<uint16_t>(severity), text, enabled);
  vltFree(text, __FILE__, __LINE__);
  return 0;
}

void psLogMsg(uint16_t severity, const char* text, int enabled) {
  if (!enabled || severity != 7 || text == nullptr) return;
  char area[kSysLogArea];
  core::copyBounded(area, sizeof area, text);
  sysLogWriter(LOG_ERR, area);
}

int psLogFinalStats(DccStatusBlock* /*status*/, Sess_o* /*sess*/) { return 0; }
