/*
 * Lets another process switch the tracing of this one on and off and query it, over a pair of
 * named pipes. A listener thread creates its In pipe, reads a sign-on, opens the Out pipe,
 * answers, serves one command and closes both pipes before it listens again. Handlers collect a
 * text and a response code in the listener's state, and the send functions turn these into the
 * answer. Starter and stopper wait on condition bundles that the listener posts to, with gHandOver
 * guarding the flags that say whether a waiter is still there. The last functions build and read
 * the same verbs for the requesting side.
 */
#include "common/messages/trace_listener.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/comm/comm_object.h"
#include "common/comm/np_method.h"
#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/options/keyword_table.h"
#include "common/options/option_lines.h"
#include "common/platform/big_endian.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"

// Each bundle is usable only between pkInitCb and pkDeleteCb of one starter or stopper call. The
// listener posts to them through postReady and postShutdown, which check that first.
conditionBundle vlttraceWaitCb;
conditionBundle vlttraceShutdownCb;

namespace {

// A failed write on a trace pipe, to the error log (and the trace under
// TR_UTIL), with errno as the write left it.
void logWriteFailure() {
  // Copied before anything else is called, since the logging itself may change errno.
  int error = errno;
  trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): NpWrite() failed, errno: %d \"%s\".\n",
              __FILE__, __LINE__, error, strerror(error));
}

// Option ids of the keywords the listener understands.
constexpr int kOptTraceFile = 374;
// The ids below are what optGetOptionId returns for a keyword. Those for file, flags, maximum and
// segment size belong to the Enable verb, the other four to the Query verb.
constexpr int kOptTraceFlags = 375;
constexpr int kOptTraceMax = 376;
constexpr int kOptTraceSegSize = 380;
constexpr int kOptAll = 401;
constexpr int kOptOff = 418;
constexpr int kOptOn = 419;
constexpr int kOptBasic = 442;

// A larger segment size in an Enable verb is refused as an invalid option, not cut down to this
// value.
constexpr uint32_t kTraceSegSizeMax = 1000;
constexpr int kRcNoMemory = 102;
constexpr int kRcInvalid = 400;
constexpr int kRcOverflow = 151;
constexpr int kRcProtocol = 113;
constexpr int kRcTraceOpen = 426;
constexpr int kPoolKB = 8;
constexpr uint16_t kVersion[4] = {6, 1, 5, 0};
constexpr uint32_t kNameLength = sizeof kTracePlatformName - 1;  // 11

// The In pipe belongs to the listener's user alone; the Out pipe must be
// writable by a target of any user.
constexpr int kInPipeMode = 0600;

// ---- Starter and stopper hand-over -------------------------------------------------
// A waiter may give up (time-out) and delete its bundle; the guard makes sure
// the listener posts only to a bundle whose waiter is still there.

std::mutex gHandOver;
// True while a listener of this process runs: its In pipe is missing only
// for a moment between two conversations.
std::atomic<bool> gListenerRunning{false};
// These three are read and written under gHandOver. The first two tell whether a bundle has a
// waiter, and gListenerUp carries the listener's report to startListener.
bool gWaitActive = false;
bool gShutdownActive = false;
int gListenerUp = 0;

// The report is stored before the post, so a woken starter finds it. Check and post happen under
// one lock; otherwise a starter that timed out could delete the bundle between the two.
void postReady(int up) {
  std::lock_guard<std::mutex> lock(gHandOver);
  gListenerUp = up;
  if (gWaitActive) pkPostCb(&vlttraceWaitCb);
}

// Works like postReady, but carries no value: the stopper only needs to know that the listener has
// ended.
void postShutdown() {
  std::lock_guard<std::mutex> lock(gHandOver);
  if (gShutdownActive) pkPostCb(&vlttraceShutdownCb);
}

// ---- Verb building -------------------------------------------------------------------

void putHeader(uint8_t* verb, uint32_t type, uint32_t total) {
  // Fills bytes 0 to 13: header length, class, magic, type at 4, total length at 8 and the verb
  // version at 12. The caller's block needs at least 14 bytes, and all numbers are big-endian.
  SetTwo(verb, kTraceHeaderLength);
  verb[2] = kTraceVerbClass;
  verb[3] = kTraceVerbMagic;
  SetFour(verb + 4, type);
  SetFour(verb + 8, total);
  SetTwo(verb + 12, 1);
}

// Writes four two-byte numbers, eight bytes in all, here 6, 1, 5 and 0.
void putVersion(uint8_t* at) {
  for (int i = 0; i < 4; ++i) SetTwo(at + 2 * i, kVersion[i]);
}

// The structure is copied as it lies in memory. Readers expect a two-byte year and five single
// bytes, and in both sign-on verbs the next field starts seven bytes later, so nfDate must keep
// that size and layout.
void putDate(uint8_t* at) {
  nfDate now;
  GetTimeOfDay(&now, nullptr);
  memcpy(at, &now, sizeof now);
}

uint32_t verbTotal(const uint8_t* verb) { return GetFour(verb + 8); }
uint32_t verbType(const uint8_t* verb) { return GetFour(verb + 4); }

// The text of the message that explains rc, appended to the response.
int appendMessage(char** text, int msgNum, ...) {
  char* message = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlvsprintf(message, msgNum, args);
  va_end(args);
  // A message without text counts as success, and the response then goes out without the
  // explanation. Otherwise the result is that of AppendText: 0, 102 or 151.
  if (message == nullptr) return 0;
  int rc = AppendText(text, message);
  vltFree(message, __FILE__, __LINE__);
  return rc;
}

// Appends the message that the return-code map gives for rc. Its texts may
// name an object (file space, path, name): they get empty names here.
int appendMappedMessage(char** text, int rc) {
  return appendMessage(text, DccRCMap::ccMap(rc), "", "", "");
}

// The flag list of an Enable or Query verb, when it lies within the verb.
bool flagList(const uint8_t* verb, const uint8_t** list, uint32_t* length) {
  // Offset and length are relative to the fixed part of the verb, which is 50 bytes long. An
  // offset of 0 and a length of 20 need a total of at least 70. The length is set even when the
  // answer is false, because ProcessEnableCmd logs it.
  uint32_t offset = GetTwo(verb + 14);
  *length = GetTwo(verb + 16);
  // Added up in 64 bits, so that the sum cannot wrap round and pass the comparison.
  uint64_t end = static_cast<uint64_t>(kTraceCmdListOffset) + offset + *length;
  if (verbTotal(verb) < kTraceCmdListOffset || end > verbTotal(verb)) return false;
  *list = verb + kTraceCmdListOffset + offset;
  return true;
}

// The next item of a list: null at the end; *bad when an item is not ended
// by a zero within the list.
const char* nextItem(const uint8_t** cursor, const uint8_t* end, bool* bad) {
  *bad = false;
  // An empty item ends the list as well as its last byte does: "a", "b" and an extra zero give two
  // items, and whatever follows is not looked at. Returned items point into the verb buffer and
  // are valid until the next verb is read.
  if (*cursor >= end || **cursor == 0) return nullptr;
  // The search stops at the end of the list, so an item without its zero cannot lead into bytes
  // left behind the verb.
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(*cursor, 0, end - *cursor));
  if (zero == nullptr) {
    *bad = true;
    return nullptr;
  }
  const char* item = reinterpret_cast<const char*>(*cursor);
  *cursor = zero + 1;
  return item;
}

// All decimal digits, below 2^32, nothing behind them.
bool parseSize(const char* value, uint32_t* out) {
  if (value == nullptr || *value == '\0') return false;
  uint64_t number = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit, so number stays below 2^32 before the next multiplication and 64
    // bits are enough. "4294967295" is accepted, "4294967296" refused with *out untouched.
    if (number > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(number);
  return true;
}

// A copy of an item without its leading "-", upper-cased; null without
// memory.
char* keywordOf(const char* item) {
  // One "-" is dropped, no more: "--on" becomes "-ON". The caller frees the copy.
  const char* start = item[0] == '-' ? item + 1 : item;
  size_t length = strlen(start);
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy == nullptr) return nullptr;
  memcpy(copy, start, length + 1);
  StrUpper7Bit(copy);
  return copy;
}

// The pointer is cleared, so AppendText starts a new text afterwards and a second call does
// nothing.
void freeText(char** text) {
  if (*text != nullptr) vltFree(*text, __FILE__, __LINE__);
  *text = nullptr;
}

// The command response: a zeroed 1 MiB block with the code and the text.
int sendCmdResp(Comm_p* out, const char* text, int8_t code, const char* which) {
  uint8_t* verb = static_cast<uint8_t*>(vltCalloc(1, kTraceVerbMax, __FILE__, __LINE__));
  if (verb == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): Out of memory allocating %s response verb.\n", __FILE__, __LINE__,
                which);
    return kRcNoMemory;
  }
  putHeader(verb, VB_ClientTraceCmdResp, kTraceVerbMax);
  verb[14] = static_cast<uint8_t>(code);
  size_t length = text != nullptr ? strlen(text) : 0;
  // A longer text is cut, since its length has to fit the two-byte field at 30. The text goes out
  // without its closing zero; the length tells where it ends.
  if (length > static_cast<size_t>(kTraceTextMax)) length = kTraceTextMax;
  SetTwo(verb + 28, 0);
  SetTwo(verb + 30, static_cast<uint16_t>(length));
  if (length > 0) memcpy(verb + kTraceCmdRespTextOffset, text, length);
  int rc = NpWrite(out, verb, kTraceVerbMax);
  // Has to come before vltFree, because logWriteFailure reads errno as the write left it.
  if (rc != 0) logWriteFailure();
  vltFree(verb, __FILE__, __LINE__);
  return rc;
}

// A failed write of a requester helper, told on the console or logged.
void reportWriteFailure(int logMode) {
  // Mode 0 tells the user on the console; other modes write to the log and leave 1235 in the
  // global return code.
  if (logMode == 0) {
    int error = errno;
    pkPrintf(0, "VLM9999E %s(%d): NpWrite() failed, errno: %d \"%s\".\n", __FILE__, __LINE__, error,
             strerror(error));
    nlprintf(1235);
  } else {
    logWriteFailure();
    GlobalRC::Instance()->set(1235);
  }
}

// Reports nothing itself. stopListener can therefore try again quietly after a failed write, while
// sendShutdown adds the report.
int writeShutdown(Comm_p* comm) {
  uint8_t verb[kTraceShortVerbLength] = {};
  putHeader(verb, VB_ClientTraceShutdown, kTraceShortVerbLength);
  return NpWrite(comm, verb, kTraceShortVerbLength);
}

// The name must fit together with its closing zero. When it does not, the object keeps its old
// name and the caller gets false.
bool setPipeName(Comm_p* comm, const char* name) {
  size_t length = strlen(name);
  if (length >= sizeof comm->commInfo.np.pipeName) return false;
  memcpy(comm->commInfo.np.pipeName, name, length + 1);
  return true;
}

// ---- The listener's state and steps ----------------------------------------------------

struct Listener {
  // A copy of the starter's argument, so the thread does not depend on how long the original
  // lives.
  traceListenArg_t arg;
  uint8_t* buffer = nullptr;
  char* nameIn = nullptr;
  char* nameOut = nullptr;
  // Handles count as created when they are above 0; the start value -1 makes tearDown skip them.
  int poolIn = -1;
  int poolOut = -1;
  // Both objects are made from the pools above and must not be used once those are destroyed.
  Comm_p* in = nullptr;
  Comm_p* out = nullptr;
  // Text and code of the response being prepared. The handlers add to them, and converse resets
  // both between sign-on and command.
  char* text = nullptr;
  int8_t code = 0;
  // Set once the first In pipe exists and the starter has been told.
  bool ready = false;
  // Set when a shutdown verb ended the loop; only then is the stopper posted.
  bool requested = false;
};

// Step 1: 0, 102 or the failing result.
int setUp(Listener& l) {
  // The steps below return at the first failure and leave what they have made in l. The caller
  // runs tearDown in either case, so nothing is freed here.
  l.buffer = static_cast<uint8_t*>(vltMalloc(kTraceVerbMax, __FILE__, __LINE__));
  if (l.buffer == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): Unable to allocate memory for bufP.\n", __FILE__, __LINE__);
    return kRcNoMemory;
  }
  char pid[32];
  if (snprintf(pid, sizeof pid, "%d", l.arg.pid) < 0) {
    int error = errno;
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): sprintf() failed, errno: %d \"%s\".\n", __FILE__, __LINE__, error,
                strerror(error));
    return kRcNoMemory;
  }
  int rc = createPipeName(&l.nameIn, pipeIn, pid, l.arg.prefix);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): CreatePipeName() for pipeNameIn returned %d\n", __FILE__,
                __LINE__, rc);
    return rc;
  }
  rc = createPipeName(&l.nameOut, pipeOut, pid, l.arg.prefix);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): CreatePipeName() for pipeNameOut returned %d\n", __FILE__,
                __LINE__, rc);
    return rc;
  }
  if (TR_UTIL) {
    trPrintf(__FILE__, __LINE__, "pipeNameIn = '%s'\n", l.nameIn);
    trPrintf(__FILE__, __LINE__, "pipeNameOut = '%s'\n", l.nameOut);
  }
  l.poolIn = vltpCreate(kPoolKB, __FILE__, __LINE__);
  // commNewCommMethod is called only with a valid pool. A null object therefore stands for either
  // failure, and one message covers both.
  l.in = l.poolIn > 0 ? commNewCommMethod(l.poolIn) : nullptr;
  if (l.in == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): mpCreate() failed for commMemPoolIn.\n", __FILE__, __LINE__);
    return kRcNoMemory;
  }
  l.poolOut = vltpCreate(kPoolKB, __FILE__, __LINE__);
  l.out = l.poolOut > 0 ? commNewCommMethod(l.poolOut) : nullptr;
  if (l.out == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): mpCreate() failed for commMemPoolOut.\n", __FILE__, __LINE__);
    return kRcNoMemory;
  }
  // The name field in the communication object has a fixed size, while a caller's prefix can have
  // any length.
  if (!setPipeName(l.in, l.nameIn) || !setPipeName(l.out, l.nameOut)) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): pipe name exceeds %d characters.\n",
                __FILE__, __LINE__, kTracePipeNameMax - 1);
    return -1;
  }
  // Limits how long opening the Out pipe may wait for the requester to read from it. Without a
  // limit, a requester that has gone away would hold up all later ones.
  l.out->commInfo.np.openWaitSeconds = static_cast<int32_t>(l.arg.openWaitSeconds);
  // A requester that stalls inside a verb is given up, and the next one
  // served.
  l.in->np.readWaitSeconds = static_cast<int>(l.arg.readWaitSeconds);
  return 0;
}

// Copes with a setUp that stopped half-way, since each member is tested first. The In pipe's file
// is removed while its name still exists. The Out pipe's file is left to the requester, which
// unlinks its own inbound name in cleanUpCommObjsAndPipes.
void tearDown(Listener& l) {
  if (l.nameIn != nullptr) unlink(l.nameIn);
  freeText(&l.text);
  if (l.buffer != nullptr) vltFree(l.buffer, __FILE__, __LINE__);
  if (l.nameIn != nullptr) vltFree(l.nameIn, __FILE__, __LINE__);
  if (l.nameOut != nullptr) vltFree(l.nameOut, __FILE__, __LINE__);
  if (l.poolIn > 0) vltpDestroy(l.poolIn, __FILE__, __LINE__);
  if (l.poolOut > 0) vltpDestroy(l.poolOut, __FILE__, __LINE__);
}

void logGetVerb(int rc, unsigned seconds) {
  trLogPrintf(__FILE__, __LINE__, TR_UTIL,
              "VLM9999E %s(%d): getVerb() returned %d. Pipes will be closed, then reopened in %lu "
              "seconds.\n",
              __FILE__, __LINE__, rc, static_cast<unsigned long>(seconds));
}

// What the loop does after a conversation step.
enum Next { kListenAgain, kEnd };

// Step 8: a first verb other than the sign-on.
Next refuseFirstVerb(Listener& l, uint32_t type, int* rc) {
  // The Out pipe is already open here, so the requester is told why it is turned away.
  SetRespCode(&l.code, kTraceRespError);
  trLogPrintf(__FILE__, __LINE__, TR_UTIL,
              "VLM9999E %s(%d): Trace listener thread expected ClientTraceSignOn verb, but instead "
              "received verb %#08x. Pipes will be closed then reopened in %lu seconds.\n",
              __FILE__, __LINE__, type, static_cast<unsigned long>(l.arg.failWaitSeconds));
  // Only a lack of memory ends the listener. A text that would be too long is dropped, and the
  // refusal goes out without it.
  bool outOfMemory = appendMappedMessage(&l.text, kRcProtocol) == kRcNoMemory;
  if (outOfMemory)
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): AppendText() failed due to a memory allocation failure. Ending "
                "trace listener thread.\n",
                __FILE__, __LINE__);
  // Sent even when memory ran out, with whatever text there is, because the requester is waiting
  // for an answer.
  int sent = SendSignOnResp(l.out, l.text, l.code);
  if (sent != 0)
    trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): sendSignOnResp() returned %d.\n",
                __FILE__, __LINE__, sent);
  if (outOfMemory) {
    ClosePipes(1, 0, l.in, l.out);
    *rc = kRcNoMemory;
    return kEnd;
  }
  // The pause for failWaitSeconds happens inside ClosePipes, after the pipes are closed, and so
  // delays the next In pipe.
  if (ClosePipes(1, l.arg.failWaitSeconds, l.in, l.out) != 0) {
    *rc = -1;
    return kEnd;
  }
  return kListenAgain;
}

// Step 10: the command verb, its handler and its response.
Next serveCommand(Listener& l, int* rc) {
  int got = getVerb(l.in, l.buffer);
  // Running out of memory ends the listener. Other read errors, such as a bad header or a
  // requester that stalls, cost only this conversation.
  if (got == kRcNoMemory) {
    ClosePipes(1, 0, l.in, l.out);
    *rc = got;
    return kEnd;
  }
  if (got != 0) {
    logGetVerb(got, l.arg.failWaitSeconds);
    if (ClosePipes(1, l.arg.failWaitSeconds, l.in, l.out) != 0) {
      *rc = -1;
      return kEnd;
    }
    return kListenAgain;
  }
  uint32_t type = verbType(l.buffer);
  // The handler's result matters here only when it is 102. Other failures are already in l.code
  // and l.text, and the requester learns of them through the response.
  int handled = 0;
  int sent = 0;
  switch (type) {
    case VB_ClientTraceEnableCmd:
      if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Verb is ClientTraceEnableCmd.\n");
      handled = ProcessEnableCmd(l.buffer, &l.text, &l.code);
      // After a lack of memory no response is attempted, since building one takes another 1 MiB
      // block. The pipes are closed below instead.
      sent = handled == kRcNoMemory ? 0 : SendEnableCmdResp(l.out, l.text, l.code);
      break;
    case VB_ClientTraceDisableCmd:
      if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Verb is ClientTraceDisableCmd.\n");
      handled = ProcessDisableCmd(l.buffer, &l.text, &l.code);
      sent = handled == kRcNoMemory ? 0 : SendDisableCmdResp(l.out, l.text, l.code);
      break;
    case VB_ClientTraceQueryCmd:
      if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Verb is ClientTraceQueryCmd.\n");
      handled = ProcessQueryCmd(l.buffer, &l.text, &l.code);
      sent = handled == kRcNoMemory ? 0 : SendQueryCmdResp(l.out, l.text, l.code);
      break;
    default:
      SetRespCode(&l.code, kTraceRespError);
      if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Verb is unknown.\n");
      trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): Invalid verb = %#08x received.\n",
                  __FILE__, __LINE__, type);
      // An unknown verb is answered too, so that the requester does not wait in vain. The three
      // command responses share one layout, and the disable variant differs only in the word used
      // for logging.
      sent = SendDisableCmdResp(l.out, l.text, l.code);
      break;
  }
  // A response that could not be written for another reason is logged by sendCmdResp, and the
  // listener carries on.
  if (handled == kRcNoMemory || sent == kRcNoMemory) {
    ClosePipes(1, 0, l.in, l.out);
    *rc = kRcNoMemory;
    return kEnd;
  }
  // Step 11: the requester has time to read the response.
  if (l.arg.closeWaitSeconds > 0) psThreadDelay(static_cast<int>(l.arg.closeWaitSeconds * 1000));
  // No pause is passed here, because the wait for the requester has just been made, while the
  // pipes were still open.
  if (ClosePipes(1, 0, l.in, l.out) != 0) {
    *rc = -1;
    return kEnd;
  }
  return kListenAgain;
}

// One pass of step 2: kEnd with *rc set when the listener is to end.
Next converse(Listener& l, int* rc) {
  // Leftovers of the previous conversation must go first: AppendText would extend the old text,
  // and SetRespCode cannot lower an old code.
  freeText(&l.text);
  l.code = 0;

  // The In pipe is made anew for each conversation. If that fails nobody could reach the listener,
  // so it ends.
  int created = NpInitInbound(l.in, kInPipeMode);
  if (created != 0) {
    int error = errno;
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): NpInitInbound() failed, errno: %d \"%s\".\n", __FILE__, __LINE__,
                error, strerror(error));
    *rc = created;
    return kEnd;
  }
  // Reported once, and only when the In pipe exists. A requester or stopper that acts right after
  // the start then finds a pipe to open.
  if (!l.ready) {
    l.ready = true;
    postReady(1);
  }
  int accepted = NpAcceptInbound(l.in);
  if (accepted != 0) {
    int error = errno;
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): NpAcceptInbound() failed, errno: %d \"%s\".\n", __FILE__,
                __LINE__, error, strerror(error));
    // The first argument is 0 because the Out pipe has not been opened yet.
    ClosePipes(0, 0, l.in, l.out);
    *rc = accepted;
    return kEnd;
  }

  int got = getVerb(l.in, l.buffer);
  if (got != 0) {
    logGetVerb(got, l.arg.failWaitSeconds);
    if (ClosePipes(1, l.arg.failWaitSeconds, l.in, l.out) != 0) {
      *rc = -1;
      return kEnd;
    }
    return kListenAgain;
  }
  uint32_t type = verbType(l.buffer);
  // Tested before the Out pipe is opened: the stopper uses the In pipe alone, and an open would
  // wait for a reader that does not come.
  if (type == VB_ClientTraceShutdown) {
    ClosePipes(1, 0, l.in, l.out);
    l.requested = true;
    *rc = 0;
    return kEnd;
  }

  if (NpOpen(l.out) != 0) {
    int error = errno;
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): errno %d \"%s\" creating outbound pipe. Inbound pipe will be "
                "closed, then reopened in %lu seconds.\n",
                __FILE__, __LINE__, error, strerror(error),
                static_cast<unsigned long>(l.arg.failWaitSeconds));
    if (ClosePipes(0, l.arg.failWaitSeconds, l.in, l.out) != 0) {
      *rc = -1;
      return kEnd;
    }
    return kListenAgain;
  }
  // Other verbs are refused only now, since the refusal needs the open Out pipe.
  if (type != VB_ClientTraceSignOn) return refuseFirstVerb(l, type, rc);

  // The result is not looked at, as ProcessSignOn returns 0 on each path.
  ProcessSignOn(l.buffer, &l.text, &l.code);
  int sent = SendSignOnResp(l.out, l.text, l.code);
  if (sent == kRcNoMemory) {
    ClosePipes(1, 0, l.in, l.out);
    *rc = sent;
    return kEnd;
  }
  if (sent != 0) {
    trLogPrintf(
        __FILE__, __LINE__, TR_UTIL,
        "VLM9999E %s(%d): sendSignOnResp() returned %d. Pipes will be closed, then reopened "
        "in %lu seconds.\n",
        __FILE__, __LINE__, sent, static_cast<unsigned long>(l.arg.failWaitSeconds));
    if (ClosePipes(1, l.arg.failWaitSeconds, l.in, l.out) != 0) {
      *rc = -1;
      return kEnd;
    }
    return kListenAgain;
  }
  // The command's response must start from an empty text and code 0, or it would repeat what the
  // sign-on left behind.
  freeText(&l.text);
  l.code = 0;
  return serveCommand(l, rc);
}

// The common part of the two starters: 1 when the listener reported that it
// is up within the bound.
template <typename Create>
int startListener(Create create) {
  // The bundle is set up, locked and marked as active before the thread is created, because the
  // new thread may report at once. It is taken down in the reverse order. The result is 0 when any
  // step fails, when the thread does not start or when no report comes in time.
  int rc = pkInitCb(&vlttraceWaitCb, 0);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): pkInitCb() for wait cb failed, rc = %d.\n", __FILE__, __LINE__,
                rc);
    return 0;
  }
  rc = pkAcquireMutex(vlttraceWaitCb.mutex);
  if (rc != 0) {
    if (TR_UTIL)
      trPrintf(
          __FILE__, __LINE__,
          "Unable to acquire vlttraceWaitCb mutex, rc = %d.\nlistenForTraceNotification thread "
          "cannot start.\n",
          rc);
    pkDeleteCb(&vlttraceWaitCb);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(gHandOver);
    // The old report is cleared in the same step; otherwise an earlier listener's 1 could be taken
    // for the new one's.
    gWaitActive = true;
    gListenerUp = 0;
  }
  rc = create();
  if (rc != 0) {
    if (TR_UTIL)
      trPrintf(__FILE__, __LINE__, "listenForTraceNotification thread did not start, rc = %d.\n",
               rc);
  } else {
    // The result is not needed. After a time-out gListenerUp is still 0 and the caller gets 0,
    // although the thread may come up later.
    pkTimedWaitCb(&vlttraceWaitCb, platform::kTraceListenerBoundSeconds * 1000);
  }
  pkReleaseMutex(vlttraceWaitCb.mutex);
  int up;
  {
    std::lock_guard<std::mutex> lock(gHandOver);
    // From here on postReady no longer touches the bundle, so it can be deleted.
    gWaitActive = false;
    up = rc == 0 ? gListenerUp : 0;
  }
  pkDeleteCb(&vlttraceWaitCb);
  return up;
}

// Not a local variable of the starter: after a time-out the starter has returned, and the thread
// may still have to copy its argument.
traceListenArg_t gProcessListenArg;

using StopClock = std::chrono::steady_clock;

// How long the stopper waits for the listener to end before it sends the
// shutdown verb again, in milliseconds.
constexpr int kShutdownResendMs = 500;

// shutdownTraceListenThread's open of the In pipe: a reader must come before
// the deadline. While the listener runs, an open that fails is tried again
// until the same deadline: between two conversations the listener closes
// its In pipe, removes it and makes it anew, and an open that falls into
// that moment finds no pipe, or a pipe without a reader.
int openListenerPipe(Comm_p* comm, StopClock::time_point end) {
  for (;;) {
    // Whole seconds, rounded down: 14.7 seconds left count as 14, and less than one second counts
    // as 0, which makes the next open the last one.
    long left = std::chrono::duration_cast<std::chrono::seconds>(end - StopClock::now()).count();
    // Decided before the open. When the listener ends or the time runs out, one more open follows,
    // and its result is final.
    bool waitForPipe = gListenerRunning && left > 0;
    // At least 1 is passed, even when the deadline has gone by and left is negative.
    comm->commInfo.np.openWaitSeconds = static_cast<int32_t>(left > 1 ? left : 1);
    comm->commInfo.np.quietWhenMissing = waitForPipe ? 1 : 0;
    int rc = NpOpen(comm);
    if (rc == 0 || !waitForPipe) return rc;
    // A short pause, so that the retries do not keep the processor busy while the listener makes
    // its pipe anew.
    psThreadDelay(10);
  }
}

// Sends the shutdown verb and waits, under the bundle's mutex, until the
// listener has ended or the deadline passed. A verb written while the
// listener was closing the pipe of a conversation is lost with that pipe, so
// it is sent again on the pipe the listener listens on then. 0 when the
// listener ended.
int stopListener(Comm_p* comm, int logMode, StopClock::time_point end) {
  // The caller holds the bundle's mutex and has set gShutdownActive, so the listener's post finds
  // a waiter. Each round writes the verb and waits half a second, then opens the pipe afresh,
  // until the listener has ended or the deadline has passed.
  for (;;) {
    int rc = writeShutdown(comm);
    if (rc != 0 && gListenerRunning && StopClock::now() < end) {
      // The pipe was closed under the write: the listener listens anew.
      NpClose(comm);
      rc = openListenerPipe(comm, end);
      // No pipe to open and no listener running means that it ended in the meantime, which is what
      // was wanted.
      if (rc != 0) return gListenerRunning ? rc : 0;
      continue;
    }
    // Reached when no listener of this process runs or the deadline is over; only then is a failed
    // write reported.
    if (rc != 0) {
      reportWriteFailure(logMode);
      if (logMode == 0)
        pkPrintf(0, "sendShutdown() failed, rc = %d\n", rc);
      else
        trLogPrintf(__FILE__, __LINE__, TR_UTIL, "sendShutdown() failed, rc = %d\n", rc);
      GlobalRC::Instance()->set(2803);
      return rc;
    }
    rc = pkTimedWaitCb(&vlttraceShutdownCb, kShutdownResendMs);
    // A listener that ended because of an error posts nothing, so the running flag is asked as
    // well as the wait's result.
    if (rc == 0 || !gListenerRunning) return 0;
    if (StopClock::now() >= end) {
      if (TR_UTIL)
        trPrintf(__FILE__, __LINE__,
                 "shutdownTraceListenThread(): the listener did not end within %d seconds.\n",
                 platform::kTraceListenerBoundSeconds);
      return rc;
    }
    // A fresh open is needed, because the old descriptor may belong to a pipe the listener has
    // already closed and removed.
    NpClose(comm);
    rc = openListenerPipe(comm, end);
    if (rc != 0) return gListenerRunning ? rc : 0;
  }
}

}  // namespace

// ---- Target side ----------------------------------------------------------------------------

int startTraceListenThread(Thread_o* mgr) {
  // Returns 0 for "no listener", the same value as for a failed start.
  if (mgr == nullptr) return 0;
  // Resets the argument to its defaults, so prefix and waiting times of an earlier use do not
  // carry over. Only the process id is filled in, which becomes part of both pipe names.
  gProcessListenArg = traceListenArg_t{};
  gProcessListenArg.pid = static_cast<int>(getpid());
  return startListener([mgr]() {
    return mgr->BeginNamedThread(mgr, listenForTraceNotification, &gProcessListenArg, nullptr,
                                 "psListenForTraceNotification", 0);
  });
}

// The caller supplies the thread block, and with it the listener's argument. Result and waiting
// are those of startTraceListenThread.
int startAPITraceListenThread(ThreadCreate* block, const char* threadName) {
  if (block == nullptr) return 0;
  return startListener([block, threadName]() { return psAPIthreadCreate(block, threadName); });
}

// Gives the listener the signature of a thread entry that returns a pointer; its return code is
// dropped.
void* listenForTraceNotificationEntry(void* argument) {
  listenForTraceNotification(argument);
  return nullptr;
}

int listenForTraceNotification(void* argument) {
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Entering listenForTraceNotification().\n");
  Listener l;
  // Copied at once. Without an argument the listener runs with the defaults of the structure.
  if (argument != nullptr) l.arg = *static_cast<const traceListenArg_t*>(argument);
  pkTSD_setDonotSignal();
  // Set before the pipes exist and cleared after tearDown has removed them. A stopper that sees
  // false can therefore rely on the In pipe being gone.
  gListenerRunning = true;
  int rc = setUp(l);
  if (rc == 0) {
    while (converse(l, &rc) == kListenAgain) {
    }
  }
  tearDown(l);
  gListenerRunning = false;
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Exiting listenForTraceNotification(), rc = %d.\n", rc);
  // Last: a stopper that was waiting may end the process at once.
  if (!l.ready) postReady(0);
  // Only a shutdown verb leads to this post. After other endings stopListener notices the cleared
  // running flag at its next half-second check.
  if (l.requested) postShutdown();
  return rc;
}

// The prefix must be the one the listener was started with, since both sides build the pipe name
// from it and the process id. A null prefix stands for the default. With logMode 0 most failures
// are told to the user; otherwise they are logged.
int shutdownTraceListenThread(const char* prefix, int logMode) {
  char pid[32];
  snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  char* name = nullptr;
  int rc = createPipeName(&name, pipeIn, pid, prefix);
  if (rc != 0) {
    if (logMode == 0) nlprintf(1075, __FILE__, __LINE__);
    return rc;
  }
  if (strlen(name) > static_cast<size_t>(kTracePipeNameMax - 1)) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): pipeNameOut exceeds %d characters.\n", __FILE__, __LINE__,
                kTracePipeNameMax);
    GlobalRC::Instance()->set(9999);
    vltFree(name, __FILE__, __LINE__);
    return -1;
  }
  int pool = vltpCreate(kPoolKB, __FILE__, __LINE__);
  Comm_p* comm = pool > 0 ? commNewCommMethod(pool) : nullptr;
  if (comm == nullptr) {
    if (logMode == 0) nlprintf(1075, __FILE__, __LINE__);
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
    vltFree(name, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  setPipeName(comm, name);
  bool ok = false;
  // One deadline for opening, resending and waiting together, so the retries cannot add up to a
  // longer stop.
  StopClock::time_point end =
      StopClock::now() + std::chrono::seconds(platform::kTraceListenerBoundSeconds);
  rc = openListenerPipe(comm, end);
  if (rc != 0) {
    // Saved before any output, which could change errno.
    int error = errno;
    if (logMode == 0) {
      nlprintf(1235);
    } else {
      trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                  "VLM9999E %s(%d): NpOpen() failed, errno: %d \"%s\".\n", __FILE__, __LINE__,
                  error, strerror(error));
      GlobalRC::Instance()->set(1235);
    }
  } else if ((rc = pkInitCb(&vlttraceShutdownCb, 0)) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): pkInitCb() for shutdown cb failed, rc = %d.\n", __FILE__,
                __LINE__, rc);
  } else {
    rc = pkAcquireMutex(vlttraceShutdownCb.mutex);
    if (rc != 0) {
      if (TR_UTIL)
        trPrintf(__FILE__, __LINE__,
                 "Unable to acquire vlttraceShutdownCb mutex, rc = %d.\nlistenForTraceNotification "
                 "thread cannot be stopped.\n",
                 rc);
    } else {
      {
        std::lock_guard<std::mutex> lock(gHandOver);
        // Set before the first verb is written: the listener may end and post before the stopper
        // has begun to wait.
        gShutdownActive = true;
      }
      rc = stopListener(comm, logMode, end);
      ok = rc == 0;
      pkReleaseMutex(vlttraceShutdownCb.mutex);
      // The lock lasts to the end of this block. A post under way finishes first, and later ones
      // see the flag cleared before the bundle is deleted below.
      std::lock_guard<std::mutex> lock(gHandOver);
      gShutdownActive = false;
    }
    pkDeleteCb(&vlttraceShutdownCb);
  }
  NpClose(comm);
  // Comes after NpClose, because the communication object was made from this pool.
  vltpDestroy(pool, __FILE__, __LINE__);
  vltFree(name, __FILE__, __LINE__);
  if (TR_UTIL)
    trPrintf(__FILE__, __LINE__, "Exiting shutdownTraceListenThread() %s.\n",
             ok ? "successfully" : "with failure");
  return ok ? 0 : rc;
}

// ---- Handlers ------------------------------------------------------------------------------

int ProcessSignOn(const uint8_t* verb, char** /*text*/, int8_t* code) {
  uint32_t total = verbTotal(verb);
  // The fixed part takes 50 bytes, up to the end of the 16-byte function map at 34. A shorter
  // sign-on is accepted without showing its fields, which serve the trace only.
  if (TR_UTIL && total >= kTraceCmdListOffset) {
    trPrintf(__FILE__, __LINE__, "requester charSet:      0x%02x\n", verb[14]);
    trPrintf(__FILE__, __LINE__, "requester verb version: 0x%04x\n", GetTwo(verb + 12));
    trPrintf(__FILE__, __LINE__, "requester time:         %04u/%02u/%02u %02u:%02u:%02u\n",
             GetTwo(verb + 15), verb[17], verb[18], verb[19], verb[20], verb[21]);
    uint64_t start = static_cast<uint64_t>(kTraceCmdListOffset) + GetTwo(verb + 22);
    uint64_t stop = start + GetTwo(verb + 24);
    // Offset and length come from the requester, so the end is held within the verb. A start
    // behind it shows an empty name.
    if (stop > total) stop = total;
    const char* name = "";
    int shown = 0;
    if (start < stop) {
      name = reinterpret_cast<const char*>(verb + start);
      // sendSignOn counts the closing zero in the length, 12 for a name of 11 characters. strnlen
      // leaves it out and also copes with a name that has none.
      shown = static_cast<int>(strnlen(name, static_cast<size_t>(stop - start)));
    }
    trPrintf(__FILE__, __LINE__, "requester type:         %.*s\n", shown, name);
    trPrintf(__FILE__, __LINE__, "requester version:      %u.%u.%u.%u\n", GetTwo(verb + 26),
             GetTwo(verb + 28), GetTwo(verb + 30), GetTwo(verb + 32));
    trPrintf(__FILE__, __LINE__, "requester function map: ");
    trPrintStr(verb + 34, 16, kCharFormHex);
    trPrint("\n");
  }
  SetRespCode(code, kTraceRespOk);
  return 0;
}

// Reads the whole list before it changes anything, so one bad item leaves tracing as it was. The
// result is 0 or an error code, and the same error is put into text and code for the requester.
// serveCommand acts on 102 only.
int ProcessEnableCmd(const uint8_t* verb, char** text, int8_t* code) {
  const uint8_t* list = nullptr;
  uint32_t length = 0;
  if (!flagList(verb, &list, &length)) {
    SetRespCode(code, kTraceRespError);
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): the flag list of %u bytes does not fit the verb of %u bytes.\n",
                __FILE__, __LINE__, length, verbTotal(verb));
    appendMappedMessage(text, kRcInvalid);
    return kRcInvalid;
  }
  // Unlike a query, which has a default, an enable without options asks for nothing and is
  // refused.
  if (length == 0) {
    SetRespCode(code, kTraceRespError);
    if (TR_UTIL) trPrintf(__FILE__, __LINE__, "flagsLen is 0, no trace options specified.\n");
    appendMappedMessage(text, kRcInvalid);
    return kRcInvalid;
  }

  // Both texts are taken over from getFlagAndValue and freed at the end, whether or not an item
  // failed.
  char* fileName = nullptr;
  char* flags = nullptr;
  const char* flagsItem = nullptr;
  uint32_t traceMax = 0;
  uint32_t segSize = 0;
  bool maxGiven = false;
  bool segGiven = false;
  int rc = 0;
  const uint8_t* cursor = list;
  const uint8_t* end = list + length;
  for (;;) {
    bool bad = false;
    const char* item = nextItem(&cursor, end, &bad);
    if (bad) {
      SetRespCode(code, kTraceRespError);
      appendMappedMessage(text, kRcInvalid);
      rc = kRcInvalid;
      break;
    }
    if (item == nullptr) break;
    if (TR_UTIL) trPrintf(__FILE__, __LINE__, "flagString='%s'\n", item);
    char* name = nullptr;
    char* value = nullptr;
    int split = getFlagAndValue(item[0] == '-' ? item + 1 : item, &name, &value);
    if (split != 0) {
      SetRespCode(code, kTraceRespError);
      appendMappedMessage(text, split);
      // On a failed split getFlagAndValue has left nothing to free. A 102 from it ends the
      // listener.
      rc = split;
      break;
    }
    StrUpper7Bit(name);
    int id = optGetOptionId(name);
    bool valid = value != nullptr;
    if (valid && id == kOptTraceFile) {
      // When an option is given twice the last one counts, and the earlier copy is freed.
      if (fileName != nullptr) vltFree(fileName, __FILE__, __LINE__);
      fileName = value;
      // Ownership has moved to fileName; clearing value keeps the free below from releasing it.
      value = nullptr;
    } else if (valid && id == kOptTraceFlags) {
      if (flags != nullptr) vltFree(flags, __FILE__, __LINE__);
      flags = value;
      // Kept as the requester sent it, for the message in case trEnable refuses the classes. It
      // points into the verb and is not freed.
      flagsItem = item;
      value = nullptr;
    } else if (valid && id == kOptTraceMax) {
      valid = parseSize(value, &traceMax);
      maxGiven = valid;
    } else if (valid && id == kOptTraceSegSize) {
      // 1000 is accepted and 1001 refused. As value is known to be present, an option without "="
      // or with nothing behind it has already failed.
      valid = parseSize(value, &segSize) && segSize <= kTraceSegSizeMax;
      segGiven = valid;
    } else {
      valid = false;
    }
    vltFree(name, __FILE__, __LINE__);
    if (value != nullptr) vltFree(value, __FILE__, __LINE__);
    if (!valid) {
      SetRespCode(code, kTraceRespError);
      appendMessage(text, 1107, item);
      rc = kRcInvalid;
      break;
    }
  }

  if (rc == 0) {
    if (TR_UTIL) {
      trPrintf(__FILE__, __LINE__, "tfFlags.traceFileName='%s'\n",
               fileName != nullptr ? fileName : "");
      trPrintf(__FILE__, __LINE__, "tfFlags.traceFlags   ='%s'\n", flags != nullptr ? flags : "");
      trPrintf(__FILE__, __LINE__, "tfFlags.traceMax     =%lu\n",
               static_cast<unsigned long>(traceMax));
      trPrintf(__FILE__, __LINE__, "tfFlags.traceSegSize =%lu\n",
               static_cast<unsigned long>(segSize));
    }
    bool running = trTraceIsRunning() != 0;
    if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Tracing is%srunning.\n", running ? " " : " not ");
    if (flags != nullptr) replaceNonQuotedCommas(flags);
    if (!running) {
      // The sizes must be in place before trBegin opens the file. An option that was not given
      // passes 0, which stands for no limit.
      trSetMaxTraceSegSize(segSize);
      trSetMaxTraceSize(traceMax);
      if (fileName != nullptr) {
        int begun = trBegin(fileName, 1);
        if (begun != 0) {
          // The text is the one for 426, the failed open, whatever trBegin returned; the code
          // itself goes back as the result.
          SetRespCode(code, kTraceRespError);
          appendMappedMessage(text, kRcTraceOpen);
          rc = begun;
        }
      }
    } else if (fileName != nullptr || maxGiven || segGiven) {
      // File and sizes cannot change while tracing runs. They are ignored with a warning, and the
      // flags of the same command still take effect below.
      SetRespCode(code, kTraceRespWarning);
      appendMessage(text, 2804);
    }
    // Skipped when the start failed. Without a file name it is done all the same, so classes can
    // be enabled before tracing starts.
    if (rc == 0 && flags != nullptr && trEnable(flags, 1) != 0) {
      SetRespCode(code, kTraceRespError);
      appendMessage(text, 1107, flagsItem);
      rc = kRcInvalid;
    }
  }
  if (fileName != nullptr) vltFree(fileName, __FILE__, __LINE__);
  if (flags != nullptr) vltFree(flags, __FILE__, __LINE__);
  return rc;
}

// The verb's content plays no part; tracing is reset as a whole and the answer is OK.
int ProcessDisableCmd(const uint8_t* /*verb*/, char** /*text*/, int8_t* code) {
  trReset(1);
  SetRespCode(code, kTraceRespOk);
  return 0;
}

// Appends the status text chosen by the options. An empty list means all, and of several options
// the last one counts.
int ProcessQueryCmd(const uint8_t* verb, char** text, int8_t* code) {
  const uint8_t* list = nullptr;
  uint32_t length = 0;
  if (!flagList(verb, &list, &length)) {
    SetRespCode(code, kTraceRespError);
    appendMappedMessage(text, kRcInvalid);
    return kRcInvalid;
  }
  int mode = kTrStatusAll;
  const char* modeName = "-ALL";
  const uint8_t* cursor = list;
  const uint8_t* end = list + length;
  for (;;) {
    bool bad = false;
    const char* item = nextItem(&cursor, end, &bad);
    if (bad) {
      SetRespCode(code, kTraceRespError);
      appendMappedMessage(text, kRcInvalid);
      return kRcInvalid;
    }
    if (item == nullptr) break;
    char* name = keywordOf(item);
    if (name == nullptr) {
      SetRespCode(code, kTraceRespError);
      appendMappedMessage(text, kRcNoMemory);
      return kRcNoMemory;
    }
    int id = optGetOptionId(name);
    // Only the id is needed from here on, and freeing the name now spares each branch below from
    // doing it.
    vltFree(name, __FILE__, __LINE__);
    switch (id) {
      case kOptOff:
        mode = kTrStatusOff;
        modeName = "-OFF";
        break;
      case kOptOn:
        mode = kTrStatusOn;
        modeName = "-ON";
        break;
      case kOptBasic:
        mode = kTrStatusBasic;
        modeName = "-BASIC";
        break;
      case kOptAll:
        mode = kTrStatusAll;
        modeName = "-ALL";
        break;
      default:
        SetRespCode(code, kTraceRespError);
        appendMessage(text, 1107, item);
        return kRcInvalid;
    }
  }
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Using flag %s.\n", modeName);
  char* status = static_cast<char*>(vltCalloc(1, kTrStatusBufferSize, __FILE__, __LINE__));
  if (status == nullptr) {
    SetRespCode(code, kTraceRespError);
    if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Unable to allocate memory for msg, exiting.\n");
    return kRcNoMemory;
  }
  int rc = trStatus(mode, status);
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "trStatus() returned %d.\n", rc);
  // An empty status is not appended, so text stays as it was and the response carries no status
  // text.
  int appended = status[0] != '\0' ? AppendText(text, status) : 0;
  vltFree(status, __FILE__, __LINE__);
  if (appended == kRcNoMemory) return kRcNoMemory;
  return rc;
}

int SendSignOnResp(Comm_p* out, const char* text, int8_t code) {
  size_t textLength = text != nullptr ? strlen(text) : 0;
  if (textLength > static_cast<size_t>(kTraceTextMax)) textLength = kTraceTextMax;
  // Name and text start at 55, so the total is one byte more than they need. With 20 characters of
  // text it is 87, the text fills 66 to 85 and byte 86 stays zero.
  uint32_t total = 56 + kNameLength + static_cast<uint32_t>(textLength);
  uint8_t* verb = static_cast<uint8_t*>(vltCalloc(1, total, __FILE__, __LINE__));
  if (verb == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): Out of memory allocating sign-on response verb.\n", __FILE__,
                __LINE__);
    return kRcNoMemory;
  }
  putHeader(verb, VB_ClientTraceSignOnResp, total);
  verb[14] = static_cast<uint8_t>(code);
  // Offsets count from byte 55. The text follows the 11-byte name directly, so its offset is 11,
  // or 0 when there is no text.
  SetTwo(verb + 15, textLength > 0 ? static_cast<uint16_t>(kNameLength) : 0);
  SetTwo(verb + 17, static_cast<uint16_t>(textLength));
  verb[19] = kTraceCharSet;
  putDate(verb + 20);
  SetTwo(verb + 27, 0);
  SetTwo(verb + 29, static_cast<uint16_t>(kNameLength));
  // The version fills bytes 31 to 38. The 16 bytes after it, which processSignOnResp shows as the
  // function map, stay zero from the allocation.
  putVersion(verb + 31);
  memcpy(verb + 55, kTracePlatformName, kNameLength);
  if (textLength > 0) memcpy(verb + 55 + kNameLength, text, textLength);
  int rc = NpWrite(out, verb, total);
  if (rc != 0) logWriteFailure();
  vltFree(verb, __FILE__, __LINE__);
  return rc;
}

// The three command responses differ only in the word that names them when memory runs out.
int SendEnableCmdResp(Comm_p* out, const char* text, int8_t code) {
  return sendCmdResp(out, text, code, "enable");
}

int SendDisableCmdResp(Comm_p* out, const char* text, int8_t code) {
  return sendCmdResp(out, text, code, "disable");
}

int SendQueryCmdResp(Comm_p* out, const char* text, int8_t code) {
  return sendCmdResp(out, text, code, "query");
}

// Extends *text, which may be null at first, and keeps it closed by a zero. The caller owns it and
// frees it with freeText. When this fails, the old text is unchanged and can still be sent.
int AppendText(char** text, const char* item) {
  size_t old = *text != nullptr ? strlen(*text) : 0;
  size_t add = item != nullptr ? strlen(item) : 0;
  // The closing zero is counted, so a text together with its zero does not exceed kTraceTextMax.
  // Nothing is appended in part.
  if (old + 1 + add > static_cast<size_t>(kTraceTextMax)) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): Trace listener thread buffer overflow.\n", __FILE__, __LINE__);
    return kRcOverflow;
  }
  // Held in its own variable: on failure *text must still point to the old block, or that would be
  // lost.
  char* grown = static_cast<char*>(vltRealloc(*text, old + add + 1, __FILE__, __LINE__));
  if (grown == nullptr) {
    if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Unable to allocate memory for buf, exiting.\n");
    return kRcNoMemory;
  }
  if (add > 0) memcpy(grown + old, item, add);
  grown[old + add] = '\0';
  *text = grown;
  return 0;
}

// The code can only rise. In an enable, a warning about ignored options becomes an error when the
// flags fail, and a later OK cannot hide either. Each new response therefore has to begin at 0.
void SetRespCode(int8_t* code, int8_t value) {
  if (value > *code) *code = value;
}

// Both pipes are closed even if the first close fails, and -1 tells of either failure. The pause
// comes last, so the requester sees the pipes closed at once.
int ClosePipes(int closeOut, unsigned seconds, Comm_p* in, Comm_p* out) {
  int result = 0;
  if (closeOut) {
    int rc = NpClose(out);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                  "VLM9999E %s(%d): NpClose() for commObjOut returned %d.\n", __FILE__, __LINE__,
                  rc);
      result = -1;
    }
  }
  int rc = NpClose(in);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): NpClose() for commObjIn returned %d.\n", __FILE__, __LINE__, rc);
    result = -1;
  }
  if (seconds > 0) psThreadDelay(static_cast<int>(seconds * 1000));
  return result;
}

// ---- Shared by target and requester ------------------------------------------------------

int createPipeName(char** name, pipeDirection direction, const char* pid, const char* prefix) {
  if (name == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): pipeName is NULL.\n", __FILE__,
                __LINE__);
    return -1;
  }
  if (pid == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): pid is NULL.\n", __FILE__, __LINE__);
    return -1;
  }
  // The prefix is everything in front of the direction word. Listener, stopper and requester must
  // use the same one to meet.
  if (prefix == nullptr) prefix = kTracePipePrefix;
  const char* word = direction == pipeIn ? "In_" : "Out_";
  // Prefix, direction word, process id and the closing zero: "In_" and "4711" add 3 + 4 + 1 bytes
  // to the prefix. The caller frees the name.
  size_t size = strlen(prefix) + strlen(word) + strlen(pid) + 1;
  *name = static_cast<char*>(vltCalloc(1, size, __FILE__, __LINE__));
  if (*name == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): dsCalloc() error allocating pipeName.\n", __FILE__, __LINE__);
    return kRcNoMemory;
  }
  snprintf(*name, size, "%s%s%s", prefix, word, pid);
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "pipeName = '%s'.\n", *name);
  return 0;
}

// Reads the header first, because only that tells how much more will come. The buffer must hold
// kTraceVerbMax bytes. What lies behind the verb's own length can be left from an earlier verb, so
// handlers have to go by the total.
int getVerb(Comm_p* comm, uint8_t* buffer) {
  int rc = NpRead(comm, buffer, kTraceHeaderLength);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): NpRead() errno %d.\n", __FILE__,
                __LINE__, errno);
    return rc;
  }
  if (buffer[2] != kTraceVerbClass || buffer[3] != kTraceVerbMagic) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): Invalid verb = 0x%02x, magic = 0x%02x received.\n", __FILE__,
                __LINE__, buffer[2], buffer[3]);
    return platform::kTraceRcBadVerb;
  }
  uint32_t total = verbTotal(buffer);
  // The lower bound keeps the subtraction below from going under zero, the upper one keeps the
  // second read within the buffer.
  if (total < kTraceHeaderLength || total > kTraceVerbMax) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): Invalid verb length %u received (%u to %u allowed).\n", __FILE__,
                __LINE__, total, kTraceHeaderLength, kTraceVerbMax);
    return platform::kTraceRcBadVerb;
  }
  // A verb that is only a header is complete; no read for zero bytes is made.
  if (total == kTraceHeaderLength) return 0;
  rc = NpRead(comm, buffer + kTraceHeaderLength, total - kTraceHeaderLength);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_UTIL, "VLM9999E %s(%d): NpRead() errno %d.\n", __FILE__,
                __LINE__, errno);
  return rc;
}

// Splits an item into two copies that the caller frees. "a=b=c" gives "a" and "b=c", while "a" and
// "a=" give no value. An item beginning with "=" keeps it as part of the name. On failure both
// pointers are null.
int getFlagAndValue(const char* item, char** name, char** value) {
  *name = nullptr;
  *value = nullptr;
  if (item == nullptr) {
    if (TR_UTIL) trPrintf(__FILE__, __LINE__, "flagString is NULL.\n");
    return kRcInvalid;
  }
  size_t length = strlen(item);
  // The "=" that splits is the first one after the first character.
  const char* equals = length > 1 ? strchr(item + 1, '=') : nullptr;
  size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - item) : length;
  *name = static_cast<char*>(vltMalloc(nameLength + 1, __FILE__, __LINE__));
  if (*name == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                "VLM9999E %s(%d): StrDup() error duplicating flagName.\n", __FILE__, __LINE__);
    return kRcNoMemory;
  }
  memcpy(*name, item, nameLength);
  (*name)[nameLength] = '\0';
  if (equals != nullptr && equals[1] != '\0') {
    size_t valueLength = strlen(equals + 1);
    *value = static_cast<char*>(vltMalloc(valueLength + 1, __FILE__, __LINE__));
    if (*value == nullptr) {
      trLogPrintf(__FILE__, __LINE__, TR_UTIL,
                  "VLM9999E %s(%d): StrDup() error duplicating flag value.\n", __FILE__, __LINE__);
      // The name is released as well, so a caller that sees an error has nothing to clean up.
      vltFree(*name, __FILE__, __LINE__);
      *name = nullptr;
      return kRcNoMemory;
    }
    memcpy(*value, equals + 1, valueLength + 1);
  }
  if (TR_UTIL)
    trPrintf(__FILE__, __LINE__, "flagName='%s', value='%s'.\n", *name,
             *value != nullptr ? *value : "<null>");
  return 0;
}

// The name goes out with its closing zero, 50 + 12 = 62 bytes in all. The character set stands at
// 14, the place where responses carry their code.
int sendSignOn(Comm_p* out, int logMode) {
  constexpr uint32_t kNameWithZero = kNameLength + 1;
  constexpr uint32_t kTotal = kTraceCmdListOffset + kNameWithZero;  // 62
  uint8_t verb[kTotal] = {};
  putHeader(verb, VB_ClientTraceSignOn, kTotal);
  verb[14] = kTraceCharSet;
  putDate(verb + 15);
  SetTwo(verb + 22, 0);
  SetTwo(verb + 24, static_cast<uint16_t>(kNameWithZero));
  putVersion(verb + 26);
  memcpy(verb + kTraceCmdListOffset, kTracePlatformName, kNameWithZero);
  int rc = NpWrite(out, verb, kTotal);
  if (rc != 0) reportWriteFailure(logMode);
  return rc;
}

int processSignOnResp(const uint8_t* verb) {
  uint32_t total = verbTotal(verb);
  // 55 bytes make up the fixed part. A shorter response is not shown, but its code is still used
  // below.
  if (TR_UTIL && total >= 55) {
    trPrintf(__FILE__, __LINE__, "Verb is VB_ClientTraceSignOnResp.\n");
    trPrintf(__FILE__, __LINE__, "target charSet:      %#02x\n", verb[19]);
    trPrintf(__FILE__, __LINE__, "target verb version: %#04x\n", GetTwo(verb + 12));
    trPrintf(__FILE__, __LINE__, "target time:         %04u/%02u/%02u %02u:%02u:%02u\n",
             GetTwo(verb + 20), verb[22], verb[23], verb[24], verb[25], verb[26]);
    uint64_t start = 55ull + GetTwo(verb + 27);
    uint64_t stop = start + GetTwo(verb + 29);
    if (stop > total) stop = total;
    const char* name = "";
    int shown = 0;
    if (start < stop) {
      name = reinterpret_cast<const char*>(verb + start);
      // The name has no zero of its own here, as the message text can follow it directly. The
      // length given to "%.*s" is what ends it.
      shown = static_cast<int>(stop - start);
    }
    trPrintf(__FILE__, __LINE__, "target type:         %.*s\n", shown, name);
    trPrintf(__FILE__, __LINE__, "target version:      %u.%u.%u.%u\n", GetTwo(verb + 31),
             GetTwo(verb + 33), GetTwo(verb + 35), GetTwo(verb + 37));
    trPrintf(__FILE__, __LINE__, "target function map: ");
    trPrintStr(verb + 39, 16, kCharFormHex);
    trPrint("\n");
  }
  // Read as a signed byte, the way the sender stored it. A verb too short to hold a code counts as
  // an error.
  return total > 14 ? static_cast<int8_t>(verb[14]) : kTraceRespError;
}

int sendShutdown(Comm_p* comm, int logMode) {
  int rc = writeShutdown(comm);
  if (rc != 0) reportWriteFailure(logMode);
  return rc;
}

// A code other than 0 also puts 2803 into the global return code. quiet suppresses only the
// output, not that.
int processShutdownResp(const uint8_t* verb, int quiet) {
  int code = static_cast<int8_t>(verb[14]);
  if (code == 0) {
    if (!quiet) pkPrintf(0, "Listen thread shutdown command received.\n");
  } else {
    if (!quiet) pkPrintf(0, "Listen thread not shut down.\n");
    GlobalRC::Instance()->set(2803);
  }
  return code;
}

// Takes over both names and both objects, each of which may be null. Only the inbound pipe is
// unlinked, after it was closed; the other one is the listener's In pipe, which the listener
// removes itself.
void cleanUpCommObjsAndPipes(Comm_p* in, Comm_p* out, char* inboundName, char* otherName,
                             int /*logMode*/) {
  for (Comm_p* comm : {in, out}) {
    if (comm == nullptr) continue;
    // Read while the object is still there, since destroying the pool takes the object with it.
    int pool = comm->poolHandle;
    NpClose(comm);
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
  }
  if (inboundName != nullptr) {
    unlink(inboundName);
    vltFree(inboundName, __FILE__, __LINE__);
  }
  if (otherName != nullptr) vltFree(otherName, __FILE__, __LINE__);
}
