/*
 * Translates between the raw big-endian bytes of a verb and the plain structs the server works
 * with, and keeps no state between calls. A parser first has viewOf check the frame against the
 * bytes received, then copies the referenced strings into a local, then reads the fixed fields,
 * and assigns the caller's struct as its last step, so a refusal part way through cannot leave it
 * half filled. A builder runs the other way: beginVerb opens the frame, appendBinary adds variable
 * data and its references, fixed fields go in by offset, and finishVerb closes the frame with the
 * code.
 */
#include "standins/server/server_verbs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "standins/server/verb_fields.h"

namespace server {

namespace {

using verb_fields::bytesAt;
using verb_fields::eightAt;
using verb_fields::textAt;
using verb_fields::viewOf;

// The single refusal code of the parsers and builders here, so a caller cannot tell a bad frame
// from an oversized string or a short buffer.
constexpr int kProtocol = verbs::kVerbRcProtocol;

}  // namespace

int parseEndTxn(const uint8_t* verb, uint32_t received, ClientEndTxn* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kEndTxnCode, kEndTxnLength, &view)) return kProtocol;
  // The indexes need no check of their own, since viewOf has already required the 6-byte fixed
  // part. A null out makes the call a pure validity check.
  if (out != nullptr) *out = ClientEndTxn{verb[4], verb[5]};
  return 0;
}

int parseFSDel(const uint8_t* verb, uint32_t received, FsDelRequest* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kFSDelCode, kFSDelLength, &view)) return kProtocol;
  if (out != nullptr) *out = FsDelRequest{GetFour(verb + 4), verb[8]};
  return 0;
}

int parseFSUpdEx(const uint8_t* verb, uint32_t received, FsUpdRequest* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kFSUpdExCode, kFSUpdExLength, &view)) return kProtocol;
  FsUpdRequest request;
  // The numbers 10, 14 and 18 are where the 4-byte references sit in the fixed part, not where the
  // strings are. The limits refuse an overlong string even when it lies wholly inside the verb.
  if (!textAt(view, 10, kFieldFsName, kServerFsNameMax, &request.fsName) ||
      !textAt(view, 14, kFieldName, kServerNameMax, &request.fsType) ||
      !bytesAt(view, 18, kServerFsInfoMax, &request.fsInfo))
    return kProtocol;
  // Names travel wildcard-encoded; the catalogue keeps the plain text.
  cuDecode(request.fsName.data());
  cuDecode(request.fsType.data());
  request.fsId = GetFour(verb + 4);
  request.actionVector = GetTwo(verb + 8);
  request.dirDelimiter = verb[22];
  // Reads the Hi and Lo words as one number: 00000001 00000005 gives 2^32 + 5.
  request.occupancy = eightAt(verb + 23);
  request.capacity = eightAt(verb + 31);
  request.maxPathLength = GetFour(verb + 47);
  request.objectCount = GetFour(verb + 51);
  if (out != nullptr) *out = std::move(request);
  return 0;
}

int parseVerUpd(const uint8_t* verb, uint32_t received, VerUpdRequest* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kVerUpdCode, kVerUpdLength, &view)) return kProtocol;
  VerUpdRequest request;
  // Read as bytes rather than text because encrypted verifiers can hold any byte value, zero
  // included.
  if (!bytesAt(view, 4, kServerVerifierMax, &request.oldVerifier) ||
      !bytesAt(view, 8, kServerVerifierMax, &request.newVerifier))
    return kProtocol;
  if (out != nullptr) *out = std::move(request);
  return 0;
}

int parseOpenReg(const uint8_t* verb, uint32_t received, OpenRegRequest* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kOpenRegCode, kOpenRegLength, &view)) return kProtocol;
  OpenRegRequest request;
  // Both fields share a text kind but not a limit: 64 bytes for the verifier, 255 for the contact.
  if (!textAt(view, 4, kFieldName, kServerVerifierMax, &request.verifier) ||
      !textAt(view, 8, kFieldName, kServerContactMax, &request.contact))
    return kProtocol;
  if (out != nullptr) *out = std::move(request);
  return 0;
}

int parseEventLog(const uint8_t* verb, uint32_t received, EventLogRecord* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kEventLogCode, kEventLogLength, &view)) return kProtocol;
  EventLogRecord record;
  // Fetched only so that a bad inserts reference refuses the whole verb; the bytes are dropped on
  // return, and the record keeps just their count.
  std::string inserts;
  if (!bytesAt(view, 10, kServerEventTextMax, &inserts) ||
      !bytesAt(view, 14, kServerEventTextMax, &record.text))
    return kProtocol;
  // The formatter's text is ASCII already; a terminator it carried is no text.
  record.text.erase(std::find(record.text.begin(), record.text.end(), '\0'), record.text.end());
  record.eventNum = GetTwo(verb + 4);
  record.severity = verb[6];
  record.numInserts = GetTwo(verb + 7);
  if (out != nullptr) *out = std::move(record);
  return 0;
}

// Three data bytes give the reference 0000 0003 and a total of 20 + 3 = 23, so a capacity of 22 is
// refused.
int buildOptQryResp(uint8_t* buffer, uint32_t capacity, const uint8_t* data, uint32_t length) {
  verbs::VerbBuild build{buffer, capacity, kOptQryRespLength};
  if (buffer == nullptr || verbs::beginVerb(&build) != 0) return kProtocol;
  if (verbs::appendBinary(&build, 4, data, length) != 0) return kProtocol;
  return verbs::finishVerb(&build, kOptQryRespCode);
}

int buildFSQryRespEnhanced(uint8_t* buffer, uint32_t capacity, const FsQueryAnswer& answer) {
  verbs::VerbBuild build{buffer, capacity, kFSQryRespEnhancedLength};
  if (buffer == nullptr || verbs::beginVerb(&build) != 0) return kProtocol;
  // The names go out as the catalogue keeps them: ASCII, no wildcard bytes.
  auto bytesOf = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // The order of the appends fixes the order of the data area, and each reference starts where the
  // previous string ended. Lengths 5, 4 and 2 give offsets 0, 5 and 9.
  if (verbs::appendBinary(&build, 4, bytesOf(answer.fsName),
                          static_cast<uint32_t>(answer.fsName.size())) != 0 ||
      verbs::appendBinary(&build, 12, bytesOf(answer.fsType),
                          static_cast<uint32_t>(answer.fsType.size())) != 0 ||
      verbs::appendBinary(&build, 16, bytesOf(answer.fsInfo),
                          static_cast<uint32_t>(answer.fsInfo.size())) != 0)
    return kProtocol;
  // From here on the fields are stored straight into the buffer without a bounds check, so these
  // lines must stay behind the framing calls that can refuse the capacity.
  SetFour(buffer + 8, answer.fsId);
  buffer[20] = answer.dirDelimiter;
  SetTwo(buffer + 21, answer.codePage);
  memcpy(buffer + 23, &answer.backStartDate, 7);
  memcpy(buffer + 30, &answer.backCompleteDate, 7);
  // The high word goes first, and the cast on the next line keeps the low 32 bits: 2^32 + 2 is
  // sent as 1, then 2.
  SetFour(buffer + 37, static_cast<uint32_t>(answer.occupancy >> 32));
  SetFour(buffer + 41, static_cast<uint32_t>(answer.occupancy));
  SetFour(buffer + 45, static_cast<uint32_t>(answer.capacity >> 32));
  SetFour(buffer + 49, static_cast<uint32_t>(answer.capacity));
  memcpy(buffer + 53, &answer.incrImageDate, 7);
  buffer[60] = answer.fsRenameState;
  memcpy(buffer + 61, &answer.deletionDate, 7);
  SetFour(buffer + 68, answer.maxPathLength);
  SetFour(buffer + 72, answer.objectCount);
  return verbs::finishVerb(&build, kFSQryRespEnhancedCode);
}

int buildTimeQryResp(uint8_t* buffer, uint32_t capacity, const nfDate& serverDate,
                     const nfDate& gmtDate) {
  verbs::VerbBuild build{buffer, capacity, kTimeQryRespLength};
  if (buffer == nullptr || verbs::beginVerb(&build) != 0) return kProtocol;
  // The offsets assume that nfDate is exactly 7 bytes: 4 + 7 = 11 starts the second date and 11 +
  // 7 = 18 ends the verb, which has no data area.
  memcpy(buffer + 4, &serverDate, sizeof serverDate);
  memcpy(buffer + 11, &gmtDate, sizeof gmtDate);
  return verbs::finishVerb(&build, kTimeQryRespCode);
}

}  // namespace server
