/*
 * Builds one request verb in the buffer borrowed from the session and sends it, or hands the
 * buffer back. start takes the buffer and fixes the capacity, the append methods advance a shared
 * data length, and send derives the total from that length. start must succeed before a field is
 * set or appended. held_ records who must return the buffer, so each way out, the destructor
 * included, returns it at most once. cancelVerdict stands apart and turns the server's EndTxn into
 * a return code.
 */
#include "common/verbs/request_verb.h"

#include <cstring>
#include <vector>

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/txn_verbs.h"

namespace verbs {

namespace {

constexpr uint8_t kAttrLargeVerbs = 40;
// The largest value a 2-byte length can hold.
constexpr uint32_t kMaxRef = 0xFFFF;

// Gives the insertion routines a terminated buffer of their own; a null text becomes a single zero
// byte, so the size less one is the text's length.
std::vector<char> copyOf(const char* text) {
  size_t length = text != nullptr ? strlen(text) : 0;
  std::vector<char> copy(length + 1, '\0');
  if (length > 0) memcpy(copy.data(), text, length);
  return copy;
}

}  // namespace

Request::Request(Sess_o* sess, uint32_t type, uint32_t fixedLength, uint32_t dataStart,
                 const char* who)
    : sess_(sess), type_(type), fixedLength_(fixedLength), who_(who),
      build_{nullptr, 0, dataStart} {}

Request::Request(Sess_o* sess, uint32_t type, uint32_t fixedLength, const char* who)
    : Request(sess, type, fixedLength, fixedLength, who) {}

Request::~Request() {
  // Covers callers that return between start and send.
  if (held_) sess_->sessRetBuffer(build_.verb);
}

bool Request::start(uint32_t clearLength) {
  uint8_t* buffer = sess_->sessGetBufferP();
  if (buffer == nullptr) return false;
  build_.verb = buffer;
  held_ = true;
  uint32_t maximum = sess_->sessGetBool(kAttrLargeVerbs) ? kMaxLargeVerbLength : kMaxVerbLength;
  // Types 1 to 255, except the code that marks an extended header, get the short header and its
  // smaller limit, even in a session with large verbs.
  bool shortHeader = type_ >= 1 && type_ <= 255 && type_ != kExtendedVerbCode;
  if (shortHeader && maximum > kMaxShortVerbLength) maximum = kMaxShortVerbLength;
  build_.capacity = maximum;
  if (beginVerb(&build_) != 0) return false;
  uint32_t clear = clearLength > fixedLength_ ? clearLength : fixedLength_;
  // A caller may ask for more than the session can send, so the clearing stops at the capacity.
  if (clear > build_.capacity) clear = build_.capacity;
  memset(buffer, 0, clear);
  return true;
}

// Room for length more bytes, with the zero bytes that follow an early data
// area still inside the session's largest verb.
bool Request::fits(uint32_t length) const {
  uint32_t used = fixedLength_ + build_.dataLength;
  // The first test keeps the subtraction from wrapping below zero, and the subtraction avoids a
  // sum that could overflow for a huge length.
  return used <= build_.capacity && length <= build_.capacity - used;
}

int Request::tooLong() {
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
              "%s: the verb would be longer than the %u bytes the session can send\n", who_,
              build_.capacity);
  return kVerbRcBadParm;
}

int Request::text(uint32_t ref, uint8_t kind, encode_t mode, const char* value,
                  int32_t fsCsType) {
  std::vector<char> copy = copyOf(value);
  if (!fits(static_cast<uint32_t>(copy.size() - 1))) return tooLong();
  int rc = appendString(&build_, ref, kind, mode, copy.data(), sess_, fsCsType);
  // After a successful start, a protocol code from the append is taken as lack of room and
  // reported as 109.
  return rc == kVerbRcProtocol ? tooLong() : rc;
}

int Request::binary(uint32_t ref, const uint8_t* data, uint32_t length) {
  if (!fits(length)) return tooLong();
  return appendBinary(&build_, ref, data, length) == 0 ? 0 : tooLong();
}

int Request::prefixedText(uint8_t kind, encode_t mode, const char* value, int32_t fsCsType) {
  std::vector<char> copy = copyOf(value);
  uint32_t length = static_cast<uint32_t>(copy.size() - 1);
  if (length > kMaxRef || !fits(2 + length)) return tooLong();
  uint8_t* at = build_.verb + build_.dataStart + build_.dataLength;
  uint16_t written = 0;
  int rc = cuInsertVerb(kind, mode, copy.data(), at + 2, &written, sess_, fsCsType,
                        cuGetClientType(sess_), 0);
  if (rc != 0) return rc;
  // The length is stored after the insertion because encoding decides how many bytes were written.
  SetTwo(at, written);
  build_.dataLength += 2 + written;
  return 0;
}

int Request::raw(const uint8_t* data, uint32_t length) {
  if (!fits(length)) return tooLong();
  if (length > 0) memcpy(build_.verb + build_.dataStart + build_.dataLength, data, length);
  build_.dataLength += length;
  return 0;
}

int Request::send() {
  uint32_t total = fixedLength_ + build_.dataLength;
  if (total > build_.capacity) return abandon(tooLong());
  // The bytes between the end of an early data area and the verb's length.
  memset(build_.verb + build_.dataStart + build_.dataLength, 0, fixedLength_ - build_.dataStart);
  if (setVerbHeader(build_.verb, type_, total) != 0) return abandon(tooLong());
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build_.verb);
  // From here the session has the buffer; the destructor must not return it again, even when the
  // send fails.
  held_ = false;
  return sess_->sessSendVerb(build_.verb);
}

int Request::abandon(int rc) {
  if (held_) sess_->sessRetBuffer(build_.verb);
  held_ = false;
  return rc;
}

int cancelVerdict(Sess_o* sess, const char* who, int noReason) {
  uint8_t vote = 0, reason = 0;
  int rc = cuGetEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "%s: Received rc: %d trying to read a EndTxn verb\n", who, rc);
    return rc;
  }
  // A vote other than abort counts as success, whatever the reason byte says.
  if (vote != kVoteAbort) return 0;
  return reason != 0 ? reason : noReason;
}

}  // namespace verbs
