/*
 * Copies fields out of received verbs and builds the verbs that are sent, working in session
 * buffers. A parser opens a verb with vsOpenChecked and passes the resulting view to the extract
 * functions, whose results are copies and so outlive the buffer. A sender calls begin, the appends
 * and send of VsAnswer in that order; the data length kept in the build ties the appends together.
 * A buffer leaves by being sent or through vsHandBack, and in both cases the session's buffer
 * object is first made to forget it.
 */
#include "common/vserver/vs_codec_fields.h"

#include <cstring>
#include <new>

#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

namespace vserver {

// A length equal to fixedLength passes and leaves an empty data area. The view is filled only on
// success.
int vsOpenVerb(uint8_t* verb, uint32_t fixedLength, verbs::VerbView* view) {
  if (verb == nullptr) return kVsRcSessionError;
  uint32_t type = 0;
  uint32_t length = 0;
  // A received verb lies in one pool buffer, so its header may claim no more.
  if (verbs::checkVerbHeader(verb, kLargeVerbLimit, kLargeVerbLimit, &type, &length) != 0 ||
      length < fixedLength)
    return kVsRcSessionError;
  *view = verbs::VerbView{verb, length, fixedLength};
  return 0;
}

uint32_t vsVerbCode(const uint8_t* verb) { return verbs::verbType(verb); }

int vsCheckRefs(const verbs::VerbView& view, std::initializer_list<VsRef> refs) {
  for (const VsRef& ref : refs) {
    uint8_t* field = nullptr;
    uint16_t length = 0;
    if (verbs::getVerbRef(view, ref.offset, ref.capacity, &field, &length) != 0)
      return kVsRcSessionError;
  }
  return 0;
}

int vsOpenChecked(uint8_t* verb, uint32_t fixed, std::initializer_list<VsRef> refs,
                  verbs::VerbView* view) {
  if (vsOpenVerb(verb, fixed, view) != 0) return kVsRcSessionError;
  // The header comes first because this check measures the references against the view that
  // vsOpenVerb fills.
  if (vsCheckRefs(*view, refs) != 0) return kVsRcSessionError;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return 0;
}

namespace {

int extractField(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, uint8_t cs,
                 DString* out, uint32_t capacity, bool decode) {
  if (out == nullptr) return 0;
  uint8_t* field = nullptr;
  uint16_t length = 0;
  // The bounds are resolved again here, so the result does not depend on an earlier vsCheckRefs.
  if (verbs::getVerbRef(view, refOffset, capacity, &field, &length) != 0) return kVsRcSessionError;
  char work[kVsStringMax + 1];
  int rc = cuExtractVerb(kind, work, field, length, 0, cs);
  if (rc != 0) return rc;
  if (decode) cuDecode(work);
  *out = work;
  return 0;
}

}  // namespace

int vsExtractString(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, uint8_t cs,
                    DString* out, uint32_t capacity) {
  return extractField(view, refOffset, kind, cs, out, capacity, false);
}

int vsExtractPattern(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, uint8_t cs,
                     DString* out) {
  return extractField(view, refOffset, kind, cs, out, kVsStringMax, true);
}

int vsExtractBinary(const verbs::VerbView& view, uint32_t refOffset, DFccBuffer** out) {
  if (out == nullptr) return 0;
  uint8_t* field = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, refOffset, 0xFFFF, &field, &length) != 0) return kVsRcSessionError;
  auto* buffer = new (std::nothrow) DFccBuffer(length);
  // An object without a data area counts as out of memory, except for an empty field, which needs
  // none.
  if (buffer == nullptr || (length > 0 && buffer->dataStart == nullptr)) {
    delete buffer;
    return kVsRcNoMemory;
  }
  if (length > 0) memcpy(buffer->dataStart, field, length);
  buffer->dataLen = length;
  buffer->curPos = buffer->dataStart + length;
  *out = buffer;
  return 0;
}

uint64_t vsGetHiLo(const uint8_t* field) {
  // The high word is widened before the shift, as a 32-bit value cannot be shifted by 32. Words 1
  // and 2 give 4294967298.
  return (static_cast<uint64_t>(GetFour(field)) << 32) | GetFour(field + 4);
}

void vsSetHiLo(uint8_t* field, uint64_t value) {
  SetFour(field, static_cast<uint32_t>(value >> 32));
  SetFour(field + 4, static_cast<uint32_t>(value));
}

void vsLetGo(DccVirtualServerSession* sess, const uint8_t* verb) {
  DFccBuffer* object = sess->getSessionBufferObject();
  // An object that already names another buffer keeps it.
  if (object != nullptr && object->dataStart == verb) {
    object->dataStart = nullptr;
    object->curPos = nullptr;
    object->dataLen = 0;
  }
}

void vsHandBack(DccVirtualServerSession* sess, uint8_t* verb) {
  if (sess == nullptr || verb == nullptr) return;
  vsLetGo(sess, verb);
  sess->returnSessionBuffer(verb);
}

uint32_t vsSendCapacity(DccVirtualServerSession* sess) {
  return sess->sessGetBool(vsSessLargeVerbs) ? kLargeVerbLimit : kSmallVerbLimit;
}

VsAnswer::~VsAnswer() {
  if (build_.verb != nullptr) vsHandBack(sess_, build_.verb);
}

int VsAnswer::begin(uint32_t fixedLength, uint32_t zeroBytes, int noBufferRc) {
  uint8_t* buffer = nullptr;
  if (inPlace_) {
    DFccBuffer* object = sess_->getSessionBufferObject();
    if (object != nullptr) buffer = object->dataStart;
  }
  if (buffer == nullptr) buffer = sess_->getSessionBuffer();
  if (buffer == nullptr) return noBufferRc;
  // Stored before the size test, so that the destructor gives the buffer back when that test
  // fails.
  build_ = verbs::VerbBuild{buffer, vsSendCapacity(sess_), fixedLength};
  if (zeroBytes > build_.capacity) return kVsRcSessionError;
  memset(buffer, 0, zeroBytes);
  return 0;
}

int VsAnswer::appendString(uint32_t refOffset, uint8_t kind, uint8_t cs, const char* text,
                           uint32_t maxBytes) {
  return vsAppendString(&build_, refOffset, kind, cs, text, maxBytes);
}

int VsAnswer::send(uint32_t type) {
  // On failure build_.verb is still set, and the destructor returns the buffer.
  if (verbs::finishVerb(&build_, type) != 0) return kVsRcSessionError;
  uint8_t* verb = build_.verb;
  // Cleared before sending, or the destructor would hand back a buffer that is already given away.
  build_.verb = nullptr;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  // Sent, the buffer is the peer's or back in the pool.
  vsLetGo(sess_, verb);
  return sess_->sessSendVerb(verb);
}

int vsAppendString(verbs::VerbBuild* build, uint32_t refOffset, uint8_t kind, uint8_t cs,
                   const char* text, uint32_t maxBytes) {
  // Text longer than maxBytes is cut there, not refused.
  uint32_t length = text == nullptr ? 0 : static_cast<uint32_t>(strnlen(text, maxBytes));
  uint32_t end = build->dataStart + build->dataLength;
  // A reference holds its offset and length in two bytes each, so the data area may not pass
  // 65535: with 65000 bytes used, 600 more are refused.
  if (length > build->capacity - end || build->dataLength + length > 0xFFFF)
    return kVsRcSessionError;
  uint16_t inserted = 0;
  if (length > 0) {
    char work[kVsStringMax + 1];
    if (length > kVsStringMax) return kVsRcSessionError;
    memcpy(work, text, length);
    work[length] = 0;
    int rc = cuInsertVerb(kind, NOENCODE, work, build->verb + end, &inserted, 0, cs);
    if (rc != 0) return rc;
  }
  // The reference takes the offset from before the growth. Inserting 10 and then 4 bytes into an
  // empty data area gives offsets 0 and 10.
  verbs::setVerbRef(build->verb + refOffset, static_cast<uint16_t>(build->dataLength), inserted);
  build->dataLength += inserted;
  return 0;
}

}  // namespace vserver
