/*
 * Readies names and a client key for backup verbs and assembles each verb in a buffer borrowed
 * from the session. A Build has to get true from start before any field is appended, because start
 * supplies the buffer and the capacity the appends work against. The append methods pass the verb
 * layer's result through refused and return a code, and the build ends in send or abandon. held_
 * tells whether the buffer still has to be handed back, so the destructor covers a caller that
 * leaves early.
 */
#include "common/verbs/backup_verb_support.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/verbs/txn_verbs.h"

namespace backup_verbs {

namespace {

constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrSessionKeyUsed = 23;
constexpr uint8_t kServerBitClientKey = 33;  // server version 5.3, client encrypt key

constexpr uint8_t kKeyMarker = 0xA5;
constexpr uint32_t kKeyMarkerLength = 4;
// The longest key fills 4 + 76 = 80 bytes, and the last byte stays zero.
constexpr uint32_t kKeyWorkSize = kKeyMarkerLength + kMaxClientKeyLength + 1;
// A key refused because it would travel in clear.
constexpr int kMsgKeyInClear = 2230;

// What one verb of the type may hold on this session: its largest verb, and
// for a short header the 65,535 bytes the header can state.
uint32_t verbCapacity(Sess_o* sess, uint32_t type) {
  uint32_t maximum =
      sess->sessGetBool(kAttrLargeVerbs) ? verbs::kMaxLargeVerbLength : verbs::kMaxVerbLength;
  // Type 0, types from 256 up and the extended code itself keep the session's full maximum; the
  // rest are capped by their short header.
  bool shortHeader = type >= 1 && type <= 255 && type != verbs::kExtendedVerbCode;
  if (shortHeader && maximum > verbs::kMaxShortVerbLength) maximum = verbs::kMaxShortVerbLength;
  return maximum;
}

std::vector<char> copyWithRoom(const char* text) {
  size_t length = text != nullptr ? strlen(text) : 0;
  // Even a null text yields two zero bytes, so callers can read the first character and let the
  // text grow by one delimiter.
  std::vector<char> copy(length + 2, '\0');  // the moved delimiter and the terminator
  if (length > 0) memcpy(copy.data(), text, length);
  return copy;
}

}  // namespace

ClientKeyField::~ClientKeyField() { core::secureWipe(bytes, sizeof bytes); }

int prepareClientKey(Sess_o* sess, fileSpec_t* spec, const char* who, ClientKeyField* field) {
  const char* key = spec->clientEncrKey;
  // field is left untouched here, so it reads as empty only if the caller passed a fresh one.
  if (!sess->sessTestFuncMap(kServerBitClientKey) || key == nullptr || key[0] == '\0') return 0;
  size_t keyLength = strlen(key);
  if (keyLength > kMaxClientKeyLength) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "%s: the client encryption key is longer than %u characters\n", who,
                kMaxClientKeyLength);
    return kVerbRcBadParm;
  }
  if (sess->sessGetUint8(kAttrSessionKeyUsed) != 1) {
    // Without a session key the key would travel in clear.
    char* text = nullptr;
    const char* name = fmGetFullName(spec);
    nlLogsprintf(text, kMsgKeyInClear, name != nullptr ? name : "");
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return kVerbRcInvalidValue;
  }
  uint8_t work[kKeyWorkSize] = {};
  memset(work, kKeyMarker, kKeyMarkerLength);
  memcpy(work + kKeyMarkerLength, key, keyLength);
  // The length goes in as the room, 128 bytes, and comes back as the enciphered size.
  field->length = sizeof field->bytes;
  sessCryptHook_t encrypt = sess->encryptHook;
  int rc = encrypt != nullptr
               ? encrypt(sess, work, static_cast<uint32_t>(kKeyMarkerLength + keyLength),
                         field->bytes, &field->length, 0, nullptr)
               : kVerbRcInvalidValue;
  // Wiped before the result is looked at, so the clear key is gone from work on success and
  // failure alike.
  core::secureWipe(work, sizeof work);
  // A hook that returns 0 but reports more than 128 bytes is refused too, and the field is emptied
  // so no partial cipher text is left in it.
  if (rc != 0 || field->length > sizeof field->bytes) {
    core::secureWipe(field->bytes, sizeof field->bytes);
    field->length = 0;
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "%s: enciphering the client encryption key gave %d\n", who,
               rc);
    return rc != 0 ? rc : kVerbRcInvalidValue;
  }
  return 0;
}

int checkFieldLength(const char* who, const char* field, uint32_t length) {
  if (length <= kMaxFieldLength) return 0;
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
              "%s: the %s field of %u bytes is longer than a verb can describe\n", who, field,
              length);
  return kVerbRcBadParm;
}

Names::Names(const char* hlText, const char* llText, char delimiter) {
  prepare(hlText, llText, nullptr, nullptr, false, delimiter);
}

Names::Names(const char* hlText, const char* llText, char delimiter, Sess_o* sess,
             fileSpec_t* spec) {
  prepare(hlText, llText, sess, spec, true, delimiter);
}

void Names::prepare(const char* hlText, const char* llText, Sess_o* sess, fileSpec_t* spec,
                    bool upper, char delimiter) {
  hl = copyWithRoom(hlText);
  ll = copyWithRoom(llText);
  // Taken from the copies and before the delimiter moves, so null and empty texts count the same.
  present = hl[0] != '\0' || ll[0] != '\0';
  if (upper) {
    cuUpper(hl.data(), cuGetClientType(sess), spec);
    cuUpper(ll.data(), cuGetClientType(sess), spec);
  }
  // Points into ll's own storage, so ll must not be resized afterwards; a copied Names would still
  // aim at the old object.
  llStart = ll.data();
  if (present) cuInsertSlashHack(hl.data(), &llStart, delimiter);
}

Build::Build(Sess_o* sess, uint32_t type, uint32_t fixedLength, const char* who)
    : sess_(sess), type_(type), who_(who), build_{nullptr, 0, fixedLength} {}

Build::~Build() {
  if (held_) sess_->sessRetBuffer(build_.verb);
}

bool Build::start() {
  uint8_t* buffer = sess_->sessGetBufferP();
  if (buffer == nullptr) return false;
  build_.verb = buffer;
  build_.capacity = verbCapacity(sess_, type_);
  // Set before beginVerb, so if that call fails the buffer is still returned by abandon or the
  // destructor.
  held_ = true;
  return verbs::beginVerb(&build_) == 0;
}

int Build::refused(int rc) {
  if (rc != verbs::kVerbRcProtocol) return rc;
  // The verb layer's refusal of a field that does not fit: a request too
  // large for one verb, not a broken peer.
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
              "%s: the verb would be longer than the %u bytes the session can send\n", who_,
              build_.capacity);
  return kVerbRcBadParm;
}

int Build::text(uint32_t ref, uint8_t kind, encode_t mode, const char* value, int32_t fsCsType) {
  std::vector<char> copy = copyWithRoom(value);
  return refused(verbs::appendString(&build_, ref, kind, mode, copy.data(), sess_, fsCsType));
}

int Build::binary(uint32_t ref, const uint8_t* data, uint32_t length) {
  return refused(verbs::appendBinary(&build_, ref, data, length));
}

int Build::names(uint32_t hlRef, uint32_t llRef, Names& names, int32_t fsCsType, uint8_t hlKind,
                 uint8_t llKind, encode_t llMode) {
  int rc = verbs::appendString(&build_, hlRef, hlKind, NOENCODE, names.hl.data(), sess_, fsCsType);
  // Starts at llStart rather than at the beginning of ll, or the moved delimiter would be sent in
  // both names.
  if (rc == 0)
    rc = verbs::appendString(&build_, llRef, llKind, llMode, names.llStart, sess_, fsCsType);
  return refused(rc);
}

int Build::send() {
  int rc = verbs::finishVerb(&build_, type_);
  if (rc != 0) return refused(rc);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build_.verb);
  // Cleared before the send whatever its outcome, or the destructor would return a buffer the
  // transport already has.
  held_ = false;
  return sess_->sessSendVerb(build_.verb);
}

void Build::wipeData() {
  // Only the address is compared, because memory from the pool may already serve another verb.
  if (build_.verb == sess_->verbBuffer)
    core::secureWipe(build_.verb + build_.dataStart, build_.dataLength);
}

int Build::abandon(int rc) {
  if (held_) sess_->sessRetBuffer(build_.verb);
  held_ = false;
  return rc;
}

}  // namespace backup_verbs
