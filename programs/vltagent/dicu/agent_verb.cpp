#include "programs/vltagent/dicu/agent_verb.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/messages/code_set.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"

namespace dicu {

namespace {
constexpr uint8_t kExtended = 8;
constexpr uint8_t kMagic = 0xA5;
constexpr int kTextDidNotConvert = -1;
}  // namespace

uint32_t verbTypeOf(const uint8_t* verb, bool* extended) {
  bool ext = verb[2] == kExtended;
  if (extended != nullptr) *extended = ext;
  return ext ? GetFour(verb + 4) : verb[2];
}

uint32_t verbLengthOf(const uint8_t* verb) {
  return verb[2] == kExtended ? GetFour(verb + 8) : GetTwo(verb);
}

AgentVerbWriter::AgentVerbWriter(uint8_t* verb, uint32_t fixedLength, uint32_t dataStart,
                                 uint32_t clearLength)
    : verb_(verb), fixed_(fixedLength), dataStart_(dataStart) {
  memset(verb_, 0, clearLength > fixedLength ? clearLength : fixedLength);
}

void AgentVerbWriter::u16(uint32_t at, uint16_t value) { SetTwo(verb_ + at, value); }
void AgentVerbWriter::u32(uint32_t at, uint32_t value) { SetFour(verb_ + at, value); }
void AgentVerbWriter::date(uint32_t at, const nfDate& value) {
  memcpy(verb_ + at, &value, sizeof value);
}
void AgentVerbWriter::raw(uint32_t at, const void* bytes, uint32_t length) {
  memcpy(verb_ + at, bytes, length);
}

void AgentVerbWriter::bytes(uint32_t at, const void* data, uint32_t length) {
  if (rc_ != 0) return;
  if (data == nullptr) length = 0;
  if (dataStart_ + used_ + length > kMaxAgentVerb) {
    rc_ = 113;
    return;
  }
  SetTwo(verb_ + at, static_cast<uint16_t>(used_));
  SetTwo(verb_ + at + 2, static_cast<uint16_t>(length));
  if (length > 0) memcpy(verb_ + dataStart_ + used_, data, length);
  used_ += length;
}

void AgentVerbWriter::text(uint32_t at, const char* local) {
  if (rc_ != 0) return;
  if (local == nullptr || local[0] == '\0') {
    bytes(at, nullptr, 0);
    return;
  }
  size_t length = strlen(local);
  if (length > kMaxAgentVerb) {
    rc_ = 113;
    return;
  }
  std::vector<wchar_t> wide(length + 1);
  size_t written = 0;
  if (psLocalToUcs(local, length, wide.data(), wide.size() * sizeof(wchar_t), &written) != 0) {
    rc_ = kTextDidNotConvert;
    return;
  }
  size_t chars = written / sizeof(wchar_t);
  // Cvt2NfUcs narrows the wide characters in place to big-endian units.
  std::vector<uint8_t> scratch(2 * chars + 2);
  Cvt2NfUcs(wide.data(), scratch.data());
  bytes(at, wide.data(), static_cast<uint32_t>(2 * chars));
}

int AgentVerbWriter::finish(uint32_t type, uint32_t totalOverride) {
  if (rc_ == kTextDidNotConvert) return 109;
  if (rc_ != 0) return rc_;
  uint32_t total = totalOverride != 0 ? totalOverride : fixed_ + used_;
  if (totalOverride == 0 && dataStart_ + used_ > total) total = dataStart_ + used_;
  if (total > kMaxAgentVerb) return 113;
  verb_[0] = 0;
  verb_[1] = 0;
  verb_[2] = kExtended;
  verb_[3] = kMagic;
  SetFour(verb_ + 4, type);
  SetFour(verb_ + 8, total);
  SetTwo(verb_ + 12, 1);
  return 0;
}

AgentVerbReader::AgentVerbReader(const uint8_t* verb, uint32_t type, uint32_t fixedLength,
                                 uint32_t dataStart)
    : verb_(verb), dataStart_(dataStart) {
  if (verb == nullptr) {
    fail();
    return;
  }
  bool extended = false;
  received_ = verbTypeOf(verb, &extended);
  length_ = verbLengthOf(verb);
  if (!extended || received_ != type || verb[3] != kMagic || length_ < fixedLength ||
      length_ < dataStart || length_ > kMaxAgentVerb)
    fail();
}

uint16_t AgentVerbReader::u16(uint32_t at) const { return ok() ? GetTwo(verb_ + at) : 0; }

nfDate AgentVerbReader::date(uint32_t at) const {
  nfDate out = {};
  if (ok()) memcpy(&out, verb_ + at, sizeof out);
  return out;
}

const uint8_t* AgentVerbReader::ref(uint32_t at, uint16_t* length) {
  if (!ok()) return nullptr;
  uint32_t offset = GetTwo(verb_ + at);
  *length = GetTwo(verb_ + at + 2);
  if (dataStart_ + offset + *length > length_) {
    fail();
    return nullptr;
  }
  return verb_ + dataStart_ + offset;
}

void AgentVerbReader::bytes(uint32_t at, uint8_t* out, uint32_t room, uint32_t* length) {
  uint16_t n = 0;
  const uint8_t* field = ref(at, &n);
  if (field == nullptr) return;
  if (n > room) {
    fail();
    return;
  }
  if (n > 0) memcpy(out, field, n);
  *length = n;
}

void AgentVerbReader::text(uint32_t at, std::string* out, uint32_t maxChars) {
  uint16_t n = 0;
  const uint8_t* field = ref(at, &n);
  if (field == nullptr) return;
  if (n % 2 != 0 || n / 2u > maxChars) {
    fail();
    return;
  }
  uint32_t units = n / 2u;
  std::vector<wchar_t> wide(units + 1, 0);
  memcpy(wide.data(), field, n);
  Cvt2PsUcs(wide.data());
  size_t chars = wcsnlen(wide.data(), units);
  std::vector<char> local(chars * MB_LEN_MAX + 1);
  if (psUcsToLocal(wide.data(), chars, local.data(), local.size()) != 0) {
    fail();
    return;
  }
  out->assign(local.data());
}

}  // namespace dicu
