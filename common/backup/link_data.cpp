/*
 * Sends a link's target text or a directory's mount-point description as one data verb built
 * directly in a buffer borrowed from the session. Both entry points write their payload behind the
 * space kept for the header, then hand the buffer to one helper that fills in the header, sends
 * the verb and reports to the status callback. Once a buffer is held, each exit before that helper
 * gives it back with sessRetBuffer; after sessSendVerb it is not touched again. *bytesSent is
 * zeroed once it is known to be non-null and gets a value only after a successful send, so a
 * return of 0 with a count of 0 means that nothing went out.
 */
#include "common/backup/link_data.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_answers.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr int kRcNoBuffer = -72;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int kRcTooLong = 128;
constexpr int kRcUnreadable = 152;
constexpr int kRcGoOn = 140;
constexpr uint32_t kDataVerbType = 7;
constexpr int kFsTypeAfs = 4;
constexpr int kFsTypeDfs = 7;

// Sends the payload already in verb behind its 4-byte header, then reports.
int sendAndReport(Sess_o* sess, uint8_t* verb, uint32_t payloadLength, sdStatusCallback_t callback,
                  void* callbackData, uint64_t* bytesSent) {
  // The length in the header counts the header itself: a 10-byte target gives 14, and the longest
  // allowed payload of 32,764 bytes gives 32,768, which still fits an unsigned 16-bit field.
  const uint32_t total = verbs::kShortHeaderLength + payloadLength;
  verbs::setVerbHeader(verb, kDataVerbType, total);
  const double start = GetTodSeconds();
  int rc = sess->sessSendVerb(verb);
  // A failed send leaves *bytesSent at the 0 set by the entry point, and the callback hears
  // nothing of it.
  if (rc != 0) return rc;
  *bytesSent = total;
  if (callback == nullptr) return 0;
  // The callback gets this message through a TxnBlock pointer, so code 67 is what tells it to read
  // a _TimerMsg instead. The message lives on this stack and is gone once the call returns.
  _TimerMsg msg{};
  msg.timerKind = kTimerDataSent;
  msg.byteCount = total;
  msg.elapsed = (GetTodSeconds() - start) * 1e6;  // microseconds
  msg.forCurrentObject = 1;
  rc = callback(67, reinterpret_cast<TxnBlock*>(&msg), callbackData);
  // 140 is the callback's answer for carrying on and becomes 0. Another answer is passed up as the
  // result although the verb has already gone out and *bytesSent holds its length.
  return rc == kRcGoOn ? 0 : rc;
}

}  // namespace

int SendSymData(Sess_o* sess, const char* fullName, sdStatusCallback_t callback,
                void* callbackData, uint64_t expectedLength, uint64_t* bytesSent) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) {
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "SendSymData: dataVerbP is NULL!\n");
    return kRcNoBuffer;
  }
  // Tested after the buffer is taken, so even this exit has to return it.
  if (fullName == nullptr || bytesSent == nullptr) {
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "SendSymData: missing name or counter\n");
    sess->sessRetBuffer(verb);
    return kRcBadArgument;
  }
  *bytesSent = 0;
  // Refusing long targets first also keeps the additions and the narrowing to 32 bits below within
  // range.
  if (expectedLength > kMaxLinkTarget) {
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__,
               "SendSymData(%s): fileSize(%llu) >= (MaxDataLength - 1)(%d)\n", fullName,
               static_cast<unsigned long long>(expectedLength), static_cast<int>(kMaxLinkTarget));
    sess->sessRetBuffer(verb);
    return kRcTooLong;
  }
  // For an expected length of 10, readlink may fill 11 bytes of a 12-byte block. readlink writes
  // no terminator, so the text is handled by its length from here on.
  const size_t room = static_cast<size_t>(expectedLength) + 1;
  auto* target = static_cast<char*>(vltMalloc(room + 1, __FILE__, __LINE__));
  if (target == nullptr) {
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "SendSymData(%s): no memory!\n", fullName);
    sess->sessRetBuffer(verb);
    return kRcNoMemory;
  }
  // One byte more than expected shows a target that grew since the scan.
  ssize_t got = readlink(fullName, target, room);
  if (got < 0) {
    // Kept at once, because the trace call may change errno before it is printed.
    int err = errno;
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__,
               "SendSymData(%s): readlink() failed due to errno(%d), reason(%s)\n", fullName, err,
               strerror(err));
    vltFree(target, __FILE__, __LINE__);
    sess->sessRetBuffer(verb);
    return kRcUnreadable;
  }
  auto length = static_cast<uint64_t>(got);
  // A single extra byte is forgiven when it is a NUL counted into the target. With 5 expected, 6
  // bytes ending in NUL count as 5, while 6 bytes ending in a letter, or only 4 bytes, fail the
  // next test.
  if (length == expectedLength + 1 && target[length - 1] == '\0') length--;
  if (length != expectedLength) {
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__,
               "SendSymData(%s): the contents have been changed! linkLen(%d) != fileSize(%llu)\n",
               fullName, static_cast<int>(got), static_cast<unsigned long long>(expectedLength));
    vltFree(target, __FILE__, __LINE__);
    sess->sessRetBuffer(verb);
    return kRcFileChanged;
  }
  uint8_t* payload = verb + verbs::kShortHeaderLength;
  uint32_t payloadLength = 0;
  // The target bytes 01 61 travel as 00 01 61. The length test comes first because an empty target
  // has no first byte to look at; it yields a verb of just the 4 header bytes.
  if (length > 0 && static_cast<uint8_t>(target[0]) == 0x01) payload[payloadLength++] = 0x00;
  memcpy(payload + payloadLength, target, length);
  payloadLength += static_cast<uint32_t>(length);
  vltFree(target, __FILE__, __LINE__);
  return sendAndReport(sess, verb, payloadLength, callback, callbackData, bytesSent);
}

int SendMntData(Sess_o* sess, const char* fsName, const char* pathName, const char* fileName,
                sdStatusCallback_t callback, void* callbackData, uint64_t* bytesSent, int fsType) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kRcNoBuffer;
  if (bytesSent == nullptr) {
    sess->sessRetBuffer(verb);
    return kRcBadArgument;
  }
  *bytesSent = 0;
  // The three parts are joined as they are, with no separator added, so they must bring their own
  // slashes. A null part counts as empty, since a std::string may not be built from a null
  // pointer.
  std::string full = std::string(fsName != nullptr ? fsName : "") +
                     (pathName != nullptr ? pathName : "") + (fileName != nullptr ? fileName : "");
  // The last slash divides parent from entry: "/fs/a/m" gives "/fs/a" and "m". With no slash the
  // directory is empty and the whole text is the name.
  size_t slash = full.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : full.substr(0, slash);
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  uint8_t* payload = verb + verbs::kShortHeaderLength;
  int length = 0;
  int rc;
  // The query writes straight into the verb's payload area, so nothing needs copying before the
  // send.
  if (fsType == kFsTypeAfs) {
    rc = getAfsMountPoint(dir.c_str(), name.c_str(), payload, &length);
  } else if (fsType == kFsTypeDfs) {
    rc = getDfsMountPoint(dir.c_str(), name.c_str(), reinterpret_cast<char*>(payload), &length);
  } else {
    sess->sessRetBuffer(verb);
    return 0;
  }
  // An empty description is no error: the buffer goes back and the query's 0 is returned with
  // *bytesSent at 0. The sign is tested before the cast, which would turn a negative length into a
  // huge one.
  if (rc != 0 || length <= 0 || static_cast<uint32_t>(length) > kClassicDataPayloadMax) {
    sess->sessRetBuffer(verb);
    return rc;
  }
  return sendAndReport(sess, verb, static_cast<uint32_t>(length), callback, callbackData,
                       bytesSent);
}
