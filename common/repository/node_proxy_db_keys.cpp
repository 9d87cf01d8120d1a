// Keys of the node, policy and proxy-rule database and their component
// tables (see node_proxy_db.h).
#include <cstring>
#include <initializer_list>

#include "common/repository/node_proxy_db.h"

using repository::kFmDbKeySize;

namespace {

constexpr const char* kDomainPrefix = "::POLICYDOM::";
constexpr const char* kPSPrefix = "::POLICYSET::";
constexpr const char* kMCPrefix = "::POLICYMC::";
constexpr const char* kCGPrefix = "::POLICYCG::";
constexpr const char* kProxyRulePrefix = "::PROXYRULE::";
constexpr const char* kUserPrefix = "::USERNODE::";
constexpr const char* kSeparator = "::";
constexpr size_t kSeparatorLength = 2;

// prefix + names joined by "::" into key, with the table of the names'
// (length, offset) pairs; null when a name is missing or empty or the key
// (with its terminator) would reach the store's key size.
char* buildKey(const char* prefix, std::initializer_list<const char*> names, char* key, keyCompInfo* table) {
  if (key == nullptr) return nullptr;
  size_t length = strlen(prefix);
  keyCompInfo pairs[4] = {};
  size_t n = 0;
  for (const char* name : names) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    size_t l = strlen(name);
    if (n > 0) length += kSeparatorLength;
    if (length + l >= kFmDbKeySize || l > UINT16_MAX) return nullptr;
    pairs[n++] = {uint16_t(l), uint16_t(length)};
    length += l;
  }
  size_t at = strlen(prefix);
  memcpy(key, prefix, at);
  n = 0;
  for (const char* name : names) {
    if (n > 0) {
      memcpy(key + at, kSeparator, kSeparatorLength);
      at += kSeparatorLength;
    }
    memcpy(key + at, name, pairs[n].length);
    at += pairs[n++].length;
  }
  key[at] = '\0';
  if (table != nullptr) memcpy(table, pairs, sizeof pairs);
  return key;
}

// Cuts the key after prefix into count outputs: by the table when given,
// else at each "::" (the last output takes the rest).
int parseKey(const char* key, const char* prefix, char* const* outputs, size_t count, const keyCompInfo* table) {
  if (key == nullptr || key[0] == '\0') return -1;
  for (size_t i = 0; i < count; ++i)
    if (outputs[i] == nullptr) return -1;
  size_t prefixLength = strlen(prefix);
  size_t keyLength = strlen(key);
  if (keyLength < prefixLength || memcmp(key, prefix, prefixLength) != 0 || keyLength >= kFmDbKeySize) return -1;
  if (table != nullptr && count > 1) {
    size_t end = prefixLength;
    for (size_t i = 0; i < count; ++i) {
      size_t offset = table[i].offset;
      size_t length = i + 1 == count ? keyLength - offset : table[i].length;
      // Components follow each other, each after its separator, inside the key.
      if (offset < end || offset > keyLength || length > keyLength - offset) return -1;
      memcpy(outputs[i], key + offset, length);
      outputs[i][length] = '\0';
      end = offset + length;
    }
    return 0;
  }
  const char* at = key + prefixLength;
  for (size_t i = 0; i < count; ++i) {
    const char* next = i + 1 == count ? nullptr : strstr(at, kSeparator);
    size_t length = next == nullptr ? strlen(at) : size_t(next - at);
    memcpy(outputs[i], at, length);
    outputs[i][length] = '\0';
    at = next == nullptr ? at + length : next + kSeparatorLength;
  }
  return 0;
}

}  // namespace

char* buildDomainKey(const char* domain, char* key, keyCompInfo* table) {
  return buildKey(kDomainPrefix, {domain}, key, table);
}

char* buildPSKey(const char* domain, const char* policySet, char* key, keyCompInfo* table) {
  return buildKey(kPSPrefix, {domain, policySet}, key, table);
}

char* buildMCKey(const char* domain, const char* policySet, const char* mgmtClass, char* key, keyCompInfo* table) {
  return buildKey(kMCPrefix, {domain, policySet, mgmtClass}, key, table);
}

char* buildCGKey(const char* domain, const char* policySet, const char* mgmtClass, const char* copyGroup, char* key,
                 keyCompInfo* table) {
  return buildKey(kCGPrefix, {domain, policySet, mgmtClass, copyGroup}, key, table);
}

char* buildUserKey(const char* node, char* key, keyCompInfo* table) {
  return buildKey(kUserPrefix, {node}, key, table);
}

char* buildProxyRuleKey(const char* target, const char* agent, char* key, keyCompInfo* table) {
  return buildKey(kProxyRulePrefix, {target, agent}, key, table);
}

int parseDomainKey(const char* key, char* domain, const keyCompInfo* table) {
  char* out[] = {domain};
  return parseKey(key, kDomainPrefix, out, 1, table);
}

int parsePSKey(const char* key, char* domain, char* policySet, const keyCompInfo* table) {
  char* out[] = {domain, policySet};
  return parseKey(key, kPSPrefix, out, 2, table);
}

int parseMCKey(const char* key, char* domain, char* policySet, char* mgmtClass, const keyCompInfo* table) {
  char* out[] = {domain, policySet, mgmtClass};
  return parseKey(key, kMCPrefix, out, 3, table);
}

int parseCGKey(const char* key, char* domain, char* policySet, char* mgmtClass, char* copyGroup,
               const keyCompInfo* table) {
  char* out[] = {domain, policySet, mgmtClass, copyGroup};
  return parseKey(key, kCGPrefix, out, 4, table);
}

int parseUserKey(const char* key, char* node, const keyCompInfo* table) {
  char* out[] = {node};
  return parseKey(key, kUserPrefix, out, 1, table);
}

int parseProxyRuleKey(const char* key, char* target, char* agent, const keyCompInfo* table) {
  char* out[] = {target, agent};
  return parseKey(key, kProxyRulePrefix, out, 2, table);
}
