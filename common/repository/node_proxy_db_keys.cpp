// Keys of the node, policy and proxy-rule database and their component
// tables (see node_proxy_db.h).
#include "common/repository/node_proxy_db.h"

using repository::fmDbBuildKey;
using repository::fmDbParseKey;

namespace {

// Gives each kind of entry its own key prefix and wraps the shared key builder and parser with it.
// A builder joins prefix and names with "::" and can fill a component table; the matching parser
// takes the key apart again, by that table when one is passed. Both must keep the same prefix and
// order of names, or stored keys can no longer be found or split. Domain D with policy set P, for
// example, gives ::POLICYSET::D::P.
constexpr const char* kDomainPrefix = "::POLICYDOM::";
constexpr const char* kPSPrefix = "::POLICYSET::";
constexpr const char* kMCPrefix = "::POLICYMC::";
constexpr const char* kCGPrefix = "::POLICYCG::";
constexpr const char* kProxyRulePrefix = "::PROXYRULE::";
constexpr const char* kUserPrefix = "::USERNODE::";

}  // namespace

// Returns the built key, or null when a name is null or empty or the key does not fit. The table
// may be null when only the text is wanted.
char* buildDomainKey(const char* domain, char* key, keyCompInfo* table) {
  return fmDbBuildKey(kDomainPrefix, {domain}, key, table);
}

char* buildPSKey(const char* domain, const char* policySet, char* key, keyCompInfo* table) {
  return fmDbBuildKey(kPSPrefix, {domain, policySet}, key, table);
}

char* buildMCKey(const char* domain, const char* policySet, const char* mgmtClass, char* key, keyCompInfo* table) {
  return fmDbBuildKey(kMCPrefix, {domain, policySet, mgmtClass}, key, table);
}

char* buildCGKey(const char* domain, const char* policySet, const char* mgmtClass, const char* copyGroup, char* key,
                 keyCompInfo* table) {
  return fmDbBuildKey(kCGPrefix, {domain, policySet, mgmtClass, copyGroup}, key, table);
}

char* buildUserKey(const char* node, char* key, keyCompInfo* table) {
  return fmDbBuildKey(kUserPrefix, {node}, key, table);
}

char* buildProxyRuleKey(const char* target, const char* agent, char* key, keyCompInfo* table) {
  return fmDbBuildKey(kProxyRulePrefix, {target, agent}, key, table);
}

int parseDomainKey(const char* key, char* domain, const keyCompInfo* table) {
  // The destinations stand in key order, and the count passed on must equal their number.
  char* out[] = {domain};
  return fmDbParseKey(key, kDomainPrefix, out, 1, table);
}

int parsePSKey(const char* key, char* domain, char* policySet, const keyCompInfo* table) {
  char* out[] = {domain, policySet};
  return fmDbParseKey(key, kPSPrefix, out, 2, table);
}

int parseMCKey(const char* key, char* domain, char* policySet, char* mgmtClass, const keyCompInfo* table) {
  char* out[] = {domain, policySet, mgmtClass};
  return fmDbParseKey(key, kMCPrefix, out, 3, table);
}

int parseCGKey(const char* key, char* domain, char* policySet, char* mgmtClass, char* copyGroup,
               const keyCompInfo* table) {
  char* out[] = {domain, policySet, mgmtClass, copyGroup};
  return fmDbParseKey(key, kCGPrefix, out, 4, table);
}

int parseUserKey(const char* key, char* node, const keyCompInfo* table) {
  char* out[] = {node};
  return fmDbParseKey(key, kUserPrefix, out, 1, table);
}

int parseProxyRuleKey(const char* key, char* target, char* agent, const keyCompInfo* table) {
  char* out[] = {target, agent};
  return fmDbParseKey(key, kProxyRulePrefix, out, 2, table);
}
