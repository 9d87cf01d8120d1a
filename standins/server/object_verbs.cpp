/*
 * Turns the raw bytes of insert, delete and data verbs into request structs, ids or a payload
 * pointer. An insert is dispatched on its verb code to one of two parsers, for the numbered or the
 * normalised layout. The struct parsers first have the code and fixed length checked by viewOf,
 * then read integers at fixed offsets and follow references through the view. A result reaches the
 * caller's output only once the whole verb has been accepted, and a refusal returns kProtocol.
 */
#include "standins/server/object_verbs.h"

#include <cstring>
#include <vector>

#include "common/core/secure_wipe.h"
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

constexpr int kProtocol = verbs::kVerbRcProtocol;
// An upper bound, not a required size: a verb whose token reference is empty still parses.
constexpr uint32_t kRecogTokenBytes = 32;

// Fills r field by field, so a failure can leave it half written; parseInsert hands in a local and
// drops it in that case.
int parseNumbered(const uint8_t* verb, uint32_t received, uint32_t code, InsertRequest* r) {
  bool archive = code == kArchInsCode;
  bool enhanced = code == kBackInsEnhancedCode;
  uint32_t fixed = archive ? kArchInsLength : enhanced ? kBackInsEnhancedLength : kBackInsLength;
  verbs::VerbView view{};
  if (!viewOf(verb, received, code, fixed, &view)) return kProtocol;
  r->fsId = GetFour(verb + 4);
  r->objType = verb[8];
  r->copyGroup = GetFour(verb + 17);
  r->mgmtClass = GetFour(verb + 21);
  if (!textAt(view, 9, kFieldHl, kMaxHlLength, &r->hl) ||
      !textAt(view, 13, kFieldLl, kMaxLlLength, &r->ll) ||
      !textAt(view, 25, kFieldOwner, kMaxOwnerLength, &r->owner))
    return kProtocol;
  // The archive form has a description reference at 29, which pushes the rest back by four bytes.
  // Size and mount wait are read relative to at: 33 and 42 for a backup, 37 and 46 for an archive.
  uint32_t at = 29;
  if (archive) {
    if (!textAt(view, 29, kFieldDescr, kMaxDescriptionLength, &r->description)) return kProtocol;
    at = 33;
  }
  if (!bytesAt(view, at, kMaxObjInfoLength, &r->objInfo)) return kProtocol;
  r->sizeEstimate = eightAt(verb + at + 4);
  r->mountWait = verb[at + 13];
  // Byte 47 announces the client header; unless it is 1, the reference at 48 is not followed.
  if (enhanced && verb[47] == 1 &&
      !bytesAt(view, 48, kMaxObjInfoLength, &r->clientDataHeader))
    return kProtocol;
  if (enhanced && !bytesAt(view, 43, kRecogTokenBytes, &r->recogToken)) return kProtocol;
  return 0;
}

int parseNormalised(const uint8_t* verb, uint32_t received, uint32_t code, InsertRequest* r) {
  bool archive = code == kArchInsNormCode;
  bool enhanced = code == kBackInsNormEnhancedCode;
  // The version byte at 4 is read before viewOf has checked anything, so five bytes must be there
  // first.
  if (verb == nullptr || received < 5) return kProtocol;
  uint32_t fixed = 0;
  if (archive) {
    // The version byte says which of the two forms arrived.
    fixed = verb[4] == 2 ? kArchInsNorm2Length : kArchInsNormLength;
  } else {
    fixed = enhanced ? kBackInsNormEnhancedLength : kBackInsNormLength;
  }
  verbs::VerbView view{};
  if (!viewOf(verb, received, code, fixed, &view)) return kProtocol;
  r->version = verb[4];
  // Read only so that a bad reference at 9 refuses the verb; the value is then dropped.
  std::string platform;
  if (!textAt(view, 5, kFieldName, 64, &r->nodeName) ||
      !textAt(view, 9, kFieldName, 64, &platform) ||
      !textAt(view, 13, kFieldName, 64, &r->domainName) ||
      !textAt(view, 17, kFieldFsName, kMaxHlLength, &r->fsName) ||
      !textAt(view, 22, kFieldHl, kMaxHlLength, &r->hl) ||
      !textAt(view, 26, kFieldLl, kMaxLlLength, &r->ll) ||
      !textAt(view, 30, kFieldName, 64, &r->copyGroupName) ||
      !textAt(view, 34, kFieldName, 64, &r->mgmtClassName) ||
      !textAt(view, 38, kFieldOwner, kMaxOwnerLength, &r->owner))
    return kProtocol;
  // Decoding works on the string's own buffer and cannot change its size, so the string is cut at
  // the first NUL afterwards.
  cuDecode(r->fsName.data());
  r->fsName.resize(strlen(r->fsName.c_str()));
  r->objType = verb[21];
  // Same shift as in the numbered forms: objInfo is at 42 or 46, which puts mount wait at 62 or
  // 66.
  uint32_t at = 42;
  if (archive) {
    if (!textAt(view, 42, kFieldDescr, kMaxDescriptionLength, &r->description)) return kProtocol;
    at = 46;
  }
  if (!bytesAt(view, at, kMaxObjInfoLength, &r->objInfo)) return kProtocol;
  r->sizeEstimate = eightAt(verb + at + 4);
  r->mountWait = verb[at + 20];
  // The 70-byte form has no key reference at 67, so clientEncrKey stays empty there.
  if (archive && fixed == kArchInsNorm2Length &&
      !bytesAt(view, 67, kMaxObjInfoLength, &r->clientEncrKey))
    return kProtocol;
  if (enhanced) {
    r->groupType = verb[63];
    r->groupObjId = eightAt(verb + 64);
    if ((verb[73] == 1 && !bytesAt(view, 74, kMaxObjInfoLength, &r->clientDataHeader)) ||
        !bytesAt(view, 82, kMaxObjInfoLength, &r->clientEncrKey) ||
        !bytesAt(view, 78, kRecogTokenBytes, &r->recogToken))
      return kProtocol;
    // A token the client withheld (bypassRecogToken) names no base.
    if (verb[86] == 1) r->recogToken.clear();
  }
  return 0;
}

}  // namespace

// Wipes the key bytes of each request as it dies, including parseInsert's local on failure.
// Declaring the destructor also means there is no implicit move, so assigning a request copies the
// key.
InsertRequest::~InsertRequest() { core::secureWipe(clientEncrKey.data(), clientEncrKey.size()); }

int parseInsert(const uint8_t* verb, uint32_t received, InsertRequest* out) {
  if (verb == nullptr || received < verbs::kShortHeaderLength) return kProtocol;
  uint32_t code = verbs::verbType(verb);
  InsertRequest r;
  r.code = code;
  r.archive = code == kArchInsCode || code == kArchInsNormCode;
  // Stays in force for a code that matches no case.
  int rc = kProtocol;
  switch (code) {
    case kBackInsCode:
    case kBackInsEnhancedCode:
    case kArchInsCode:
      rc = parseNumbered(verb, received, code, &r);
      break;
    case kBackInsNormCode:
    case kBackInsNormEnhancedCode:
    case kArchInsNormCode:
      r.normalised = true;
      rc = parseNormalised(verb, received, code, &r);
      break;
    default:
      break;
  }
  if (rc != 0) return rc;
  *out = r;
  return 0;
}

int parseBackDel(const uint8_t* verb, uint32_t received, BackDelRequest* out) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kBackDelCode, kBackDelLength, &view)) return kProtocol;
  BackDelRequest r;
  r.fsId = GetFour(verb + 4);
  r.objType = verb[8];
  r.copyGroup = GetFour(verb + 17);
  if (!textAt(view, 9, kFieldHl, kMaxHlLength, &r.hl) ||
      !textAt(view, 13, kFieldLl, kMaxLlLength, &r.ll))
    return kProtocol;
  *out = std::move(r);
  return 0;
}

// Only the code and fixed part are checked; no field is read out.
int checkStreamMarker(const uint8_t* verb, uint32_t received) {
  verbs::VerbView view{};
  return viewOf(verb, received, kStreamMarkerCode, kStreamMarkerLength, &view) ? 0 : kProtocol;
}

int parseArchDel(const uint8_t* verb, uint32_t received, uint64_t* objId) {
  verbs::VerbView view{};
  if (!viewOf(verb, received, kArchDelCode, kArchDelLength, &view)) return kProtocol;
  *objId = eightAt(verb + 4);
  return 0;
}

// The payload is not copied: the pointer leads into verb, so the caller must keep that buffer
// while using it.
int dataPayload(const uint8_t* verb, uint32_t received, const uint8_t** payload, size_t* length) {
  if (verb == nullptr || received < verbs::kShortHeaderLength) return kProtocol;
  uint32_t type = 0, total = 0;
  if (verbs::checkVerbHeader(verb, received, verbs::kMaxLargeVerbLength, &type, &total) != 0 ||
      total > received)
    return kProtocol;
  // Zero marks a type that is neither Data nor ExtData.
  uint32_t header = type == kDataCode ? verbs::kShortHeaderLength
                    : type == kExtDataCode ? verbs::kExtendedHeaderLength
                                           : 0;
  // Keeps the unsigned subtraction below from wrapping. An ExtData of 15 bytes yields 15 - 12 = 3;
  // a total of 12 yields an empty payload.
  if (header == 0 || total < header) return kProtocol;
  *payload = verb + header;
  *length = total - header;
  return 0;
}

}  // namespace server
