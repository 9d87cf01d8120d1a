// The access rules a node grants: which nodes (and owners on them) may read
// which of its objects. Each rule is numbered when it is stored; numbers are
// never reused, even after the rule is deleted.
//
//   AuthDef             193  25  4 repository (1), 5 node, 9 owner,
//                                13 fsId (4), 17 hl, 21 ll
//   AuthDefEnhanced     200  44  4 repository (1), 5 version (1), 6 codePage (2),
//                                8 node, 12 owner, 16 fsId (4), 20 hl, 24 ll
//   AuthDel               3   8  4 ruleNum (4)
//   AuthQryResp         194  29  4 ruleNum (4), 8 repository (1), 9 node,
//                                13 owner, 17 fsId (4), 21 hl, 25 ll
//
// Node (kind 9), owner (kind 8), hl (kind 1) and ll (kind 2) are kept as
// they came on the wire, and answered back the same; their texts serve the
// checks of reads by other nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace server {

class Catalogue;

struct AccessRuleRecord {
  int64_t ruleNum = 0;
  int64_t ownerNodeId = 0;  // the node whose objects the rule grants
  uint8_t repository = 0;   // 11 backup, 10 archive
  std::string nodeWire, ownerWire, hlWire, llWire;
  std::string node, owner, hl, ll;  // the texts ("*" patterns)
  uint32_t fsId = 0;                // 0: every file space
};

// The rule of an AuthDef or AuthDefEnhanced: 0, or kAbortInvalid.
int parseAuthDef(const uint8_t* verb, uint32_t received, bool enhanced, AccessRuleRecord* rule);
// The rule number of an AuthDel: 0, or kAbortInvalid.
int parseAuthDel(const uint8_t* verb, uint32_t received, uint32_t* ruleNum);
// Lays out AuthQryResp for the rule in buffer: 0, or -1 when it does not fit.
int buildAuthQryResp(uint8_t* buffer, uint32_t capacity, const AccessRuleRecord& rule);

// True when text matches pattern, '*' standing for any run of characters
// and '?' for one.
bool accessPatternMatches(const std::string& pattern, const std::string& text);

// True when one of the rules of repository covers the object (file space
// id, path and name as the object store keeps them).
bool rulesAllow(const std::vector<AccessRuleRecord>& rules, uint8_t repository, uint32_t fsId,
                const std::string& hl, const std::string& ll);

// The writes on a connection already held (a transaction's staged step).
int addAccessRule(sqlite3* db, AccessRuleRecord* rule);
int removeAccessRule(sqlite3* db, int64_t ownerNodeId, int64_t ruleNum);

class AccessRules {
 public:
  explicit AccessRules(Catalogue& catalogue) : catalogue(catalogue) {}
  // Stores the rule under the next number (written to rule->ruleNum).
  int add(AccessRuleRecord* rule);
  int list(int64_t ownerNodeId, std::vector<AccessRuleRecord>* rules);
  // kCatNotFound when the node has no rule of that number.
  int remove(int64_t ownerNodeId, int64_t ruleNum);
  // The rules of ownerNodeId for repository that grant node (its stored
  // name) and owner.
  int grants(int64_t ownerNodeId, uint8_t repository, const std::string& node,
             const std::string& owner, std::vector<AccessRuleRecord>* rules);

 private:
  Catalogue& catalogue;
};

}  // namespace server
