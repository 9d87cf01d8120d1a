/*
 * Keeps the process-wide return code that messages raise. set() maps a message number to a code
 * and, under the mutex, raises the current code and two maxima that outlast it. The three clear
 * methods reset one, two or all three values, which keeps rc <= rcMacroMax <= rcMax. A failure of
 * the mutex is itself reported as a message, so a per-thread flag stops that report from feeding
 * back into the object.
 */
#include "common/core/return_code.h"

#include <algorithm>
#include <array>

#include "common/core/mutex_wrappers.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

GlobalRC* GlobalRC::instanceP = nullptr;
GlobalRC* gRC = nullptr;

namespace {

// Messages that report a skipped object: they raise the code to 4.
constexpr std::array<int, 38> kSkippedObjectMessages = {
    326,   1086,  1115,  1136,  1147,  1154,  1159,  1228,  1242,  1243,
    1269,  1413,  1469,  1753,  1754,  1802,  1803,  1804,  1946,  1947,
    3008,  5154,  5279,  5823,  14005, 14007, 14008, 14017, 14018, 14025,
    14037, 14042, 14044, 14045, 14084, 14091, 14973, 14987};

constexpr int kAuditLogFailedMsg = 2046;
constexpr int kInternalErrorMsg = 9999;

// Set while this thread reports a lock failure of the object: the report is a
// message, which comes back into set(); that nested call must not report again.
thread_local bool reportingLockFailure = false;

// The flag is up for the whole nlprintf call, since the nested set() happens inside it. Being per
// thread, it does not suppress messages that other threads issue meanwhile.
void reportLockFailure(const char* text) {
  reportingLockFailure = true;
  nlprintf(kInternalErrorMsg, __FILE__, __LINE__, text);
  reportingLockFailure = false;
}

}  // namespace

GlobalRC::GlobalRC() : rc(0), rcMacroMax(0), rcMax(0), mutex(pkCreateMutex()) {}

GlobalRC::~GlobalRC() {
  pkDestroyMutex(mutex);
  mutex = nullptr;
  // Both global pointers are reset if they name this object, so neither dangles; Instance() then
  // makes a new one on its next call.
  if (instanceP == this) instanceP = nullptr;
  if (gRC == this) gRC = nullptr;
}

GlobalRC* GlobalRC::Instance() {
  if (instanceP == nullptr) instanceP = new GlobalRC();
  return instanceP;
}

// The order of the tests matters: a listed message gives 4 whatever its severity, and the two
// special numbers are settled before the catalog is asked. A severity without a case gives 0,
// which never raises the code.
int GlobalRC::codeForMessage(int msgNum) {
  if (std::find(kSkippedObjectMessages.begin(), kSkippedObjectMessages.end(), msgNum) !=
      kSkippedObjectMessages.end())
    return 4;
  if (msgNum == kAuditLogFailedMsg) {
    if (!TEST_AUDITLOGRC.on) return 12;
    int value = static_cast<int>(TEST_AUDITLOGRC.value);
    // With the test class on, its value becomes the code: 4 gives 4, while 0 or a negative value
    // gives 8.
    return value < 1 ? 8 : value;
  }
  if (msgNum == kInternalErrorMsg) return 12;
  switch (nlGetMsgSev(msgNum)) {
    case 3:  // K
    case 6:  // E
    case 7:  // S
      return 12;
    case 5:  // W
      return 8;
    default:
      return 0;
  }
}

int GlobalRC::acquire() {
  int result = pkAcquireMutex(mutex);
  if (result != 0) {
    if (TR_EXTRC) trPrintf(__FILE__, __LINE__, "Unable to acquire global rc mutex\n");
    // Without the flag test, a lock failure during the report would start another report, and so
    // on without end.
    if (!reportingLockFailure) reportLockFailure("Unable to acquire global rc mutex\n");
  }
  return result;
}

int GlobalRC::release() {
  int result = pkReleaseMutex(mutex);
  if (result != 0 && !reportingLockFailure) reportLockFailure("Unable to release global rc mutex\n");
  return result;
}

int GlobalRC::set(int msgNum) {
  // Comes before the tracing and the mutex, so the nested call returns at once and does not try
  // the failing lock again.
  if (reportingLockFailure) return 0;
  if (TR_EXTRC_DETAIL) {
    trPrintf(__FILE__, __LINE__, "GlobalrC::set() entry.\n");
    trPrintf(__FILE__, __LINE__, "msgNum = %d.\n", msgNum);
  }
  // Without the mutex the message is not counted and the three values stay as they are.
  if (acquire() != 0) return 0;

  if (TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "Before processing, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
             rcMacroMax, rcMax);
  int code = codeForMessage(msgNum);
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "msgRC = %d.\n", code);

  int raised = 0;
  // Strictly greater, so the code only rises between clears: at 8, a message worth 4 or another
  // worth 8 changes nothing and set() returns 0.
  if (code > rc) {
    if (TR_EXTRC) {
      trPrintf(__FILE__, __LINE__, "msgNum = %d changed the Global RC.\n", msgNum);
      trPrintf(__FILE__, __LINE__, "Old values: rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
               rcMacroMax, rcMax);
    }
    rc = code;
    // The maxima can lie above rc after a clearRC. After a 12 and a clearRC, a message worth 8
    // makes rc 8 and leaves both maxima at 12.
    rcMacroMax = std::max(rcMacroMax, code);
    rcMax = std::max(rcMax, code);
    raised = 1;
    if (TR_EXTRC)
      trPrintf(__FILE__, __LINE__, "New values: rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
               rcMacroMax, rcMax);
  }
  if (TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "After processing, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
             rcMacroMax, rcMax);

  bool releaseFailed = release() != 0;
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "GlobalRC::set() exit, rc = %d.\n", raised);
  // 1 means that this message raised the code and the mutex was given back.
  return releaseFailed ? 0 : raised;
}

int GlobalRC::get() {
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "rc = %d.\n", rc);
  return rc;
}

// The highest code since the last clearMacroRC or clearAllRC; clearRC does not lower it.
int GlobalRC::getMacroMax() {
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "rcMacroMax = %d.\n", rcMacroMax);
  return rcMacroMax;
}

// Of the clear methods only clearAllRC lowers this value.
int GlobalRC::getMax() {
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "rcMax = %d.\n", rcMax);
  return rcMax;
}

int GlobalRC::clearRC() {
  // The outcome is kept so that release() runs only for a mutex this call acquired.
  bool locked = acquire() == 0;
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "Before clearRC, rc = %d.\n", rc);
  rc = 0;
  if (TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "After clearRC, rc = %d.\n", rc);
  if (locked) release();
  return 1;
}

// Starts a new span for rcMacroMax while rcMax goes on: values of 8, 8 and 12 become 0, 0 and 12.
int GlobalRC::clearMacroRC() {
  bool locked = acquire() == 0;
  if (TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "Before clearMacroRC, rc = %d, rcMacroMax = %d.\n", rc, rcMacroMax);
  rc = 0;
  rcMacroMax = 0;
  if (TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "After clearMacroRC, rc = %d, rcMacroMax = %d.\n", rc, rcMacroMax);
  if (locked) release();
  return 1;
}

// Puts all three values back to their state after construction.
int GlobalRC::clearAllRC() {
  bool locked = acquire() == 0;
  if (TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "Before clearAllRC, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
             rcMacroMax, rcMax);
  rc = 0;
  rcMacroMax = 0;
  rcMax = 0;
  if (TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "After clearAllRC, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
             rcMacroMax, rcMax);
  if (locked) release();
  return 1;
}
