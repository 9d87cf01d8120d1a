/*
 * Turns the verbs that define, delete and list a node's access grants into records and back, keeps
 * the records in a SQLite table, and decides what a grant covers. A parsed definition holds each
 * name and path twice: the raw wire bytes go back out in the list answer, the texts serve
 * matching. The AccessRules methods reach the table through the catalogue, and add and remove
 * share their SQL with the free functions that work on a connection already held. grants picks the
 * rules that fit a reading node and owner, and rulesAllow tests one object against such a list.
 */
#include "standins/server/access_rules.h"

#include <sqlite3.h>

#include <cstring>

#include "common/platform/big_endian.h"
#include "standins/server/catalogue.h"
#include "standins/server/serve_constants.h"
#include "standins/server/sqlite_stmt.h"
#include "standins/server/verb_fields.h"

namespace server {

using sqlite::Stmt;

namespace {

constexpr uint32_t kVbAuthDef = 193;
constexpr uint32_t kVbAuthDefEnhanced = 200;
constexpr uint32_t kVbAuthDel = 3;
constexpr uint32_t kVbAuthQryResp = 194;
constexpr uint32_t kAuthDefLength = 25;
constexpr uint32_t kAuthDefEnhancedLength = 44;
constexpr uint32_t kAuthDelLength = 8;
constexpr uint32_t kAuthQryRespLength = 29;
constexpr uint32_t kNameMax = 64;
constexpr uint32_t kHlMax = 8192;
constexpr uint32_t kLlMax = 512;
constexpr char kWireMany = 0x18;
constexpr char kWireOne = 0x19;

// AUTOINCREMENT is what keeps numbers from coming back: a plain integer key would give the highest
// number out again once its row was deleted. IF NOT EXISTS leaves an existing table as it is, so a
// column added here does not reach databases that already have the table.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS access_rules ("
    " rule_num INTEGER PRIMARY KEY AUTOINCREMENT, node_id INTEGER NOT NULL,"
    " repository INTEGER NOT NULL, fs_id INTEGER NOT NULL,"
    " node_wire BLOB NOT NULL, owner_wire BLOB NOT NULL, hl_wire BLOB NOT NULL,"
    " ll_wire BLOB NOT NULL, node TEXT NOT NULL, owner TEXT NOT NULL, hl TEXT NOT NULL,"
    " ll TEXT NOT NULL)";

// rowOf reads these columns by position, 0 to 11, so a change in their order must be made in both
// places.
constexpr const char* kColumns =
    "rule_num, node_id, repository, fs_id, node_wire, owner_wire, hl_wire, ll_wire, node, owner,"
    " hl, ll";

// SQLITE_ROW counts as a failure here, so a query has to be stepped past its last row before its
// code is passed in.
int catRc(int rc) { return rc == SQLITE_DONE || rc == SQLITE_OK ? kCatOk : kCatFailed; }

AccessRuleRecord rowOf(Stmt& s) {
  AccessRuleRecord r;
  r.ruleNum = s.i64(0);
  r.ownerNodeId = s.i64(1);
  r.repository = static_cast<uint8_t>(s.i64(2));
  r.fsId = static_cast<uint32_t>(s.i64(3));
  r.nodeWire = s.str(4);
  r.ownerWire = s.str(5);
  r.hlWire = s.str(6);
  r.llWire = s.str(7);
  r.node = s.str(8);
  r.owner = s.str(9);
  r.hl = s.str(10);
  r.ll = s.str(11);
  return r;
}

// byRepository must be true exactly when sql has a second placeholder. The table is created first,
// so a database that never held a rule gives an empty list and kCatOk. Rows are appended as they
// are read, so those read before a failing step stay in rules.
int readRules(sqlite3* db, const std::string& sql, int64_t ownerNodeId, uint8_t repository,
              bool byRepository, std::vector<AccessRuleRecord>* rules) {
  if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
  Stmt s(db, sql.c_str());
  s.bind(1, ownerNodeId);
  if (byRepository) s.bind(2, repository);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) rules->push_back(rowOf(s));
  return catRc(rc);
}

// One reference of the answer: its offset in the data area and length.
void putRef(uint8_t* verb, uint32_t refOffset, uint32_t fixedLength, uint32_t* used,
            const std::string& bytes) {
  // The offset counts from the end of the fixed part, not from the start of the verb, and used
  // moves on so the next field follows directly.
  SetTwo(verb + refOffset, static_cast<uint16_t>(*used));
  SetTwo(verb + refOffset + 2, static_cast<uint16_t>(bytes.size()));
  std::memcpy(verb + fixedLength + *used, bytes.data(), bytes.size());
  *used += static_cast<uint32_t>(bytes.size());
}

}  // namespace

// Each of the four variable fields is read twice from the same reference, once as raw bytes and
// once as text. On kAbortInvalid the record may already be partly filled, so the caller must not
// use it.
int parseAuthDef(const uint8_t* verb, uint32_t received, bool enhanced, AccessRuleRecord* rule) {
  using namespace verb_fields;
  verbs::VerbView view{};
  const uint32_t code = enhanced ? kVbAuthDefEnhanced : kVbAuthDef;
  const uint32_t fixed = enhanced ? kAuthDefEnhancedLength : kAuthDefLength;
  if (!viewOf(verb, received, code, fixed, &view)) return kAbortInvalid;
  // The enhanced layout has three more bytes, version and codePage, ahead of the node, so each
  // offset is three higher: node 5 becomes 8, ll 21 becomes 24.
  const uint32_t node = enhanced ? 8 : 5, owner = enhanced ? 12 : 9, fsId = enhanced ? 16 : 13,
                 hl = enhanced ? 20 : 17, ll = enhanced ? 24 : 21;
  rule->repository = verb[4];
  rule->fsId = GetFour(verb + fsId);
  if (!bytesAt(view, node, kNameMax, &rule->nodeWire) ||
      !bytesAt(view, owner, kNameMax, &rule->ownerWire) ||
      !bytesAt(view, hl, kHlMax, &rule->hlWire) || !bytesAt(view, ll, kLlMax, &rule->llWire) ||
      !textAt(view, node, kFieldName, kNameMax, &rule->node) ||
      !textAt(view, owner, kFieldOwner, kNameMax, &rule->owner) ||
      !textAt(view, hl, kFieldHl, kHlMax, &rule->hl) ||
      !textAt(view, ll, kFieldLl, kLlMax, &rule->ll))
    return kAbortInvalid;
  if (rule->repository != 10 && rule->repository != 11) return kAbortInvalid;
  // Names keep the wire's wildcard bytes; the texts take the pattern's.
  for (std::string* text : {&rule->node, &rule->owner, &rule->hl, &rule->ll})
    for (char& c : *text) {
      if (c == kWireMany) c = '*';
      if (c == kWireOne) c = '?';
    }
  return 0;
}

int parseAuthDel(const uint8_t* verb, uint32_t received, uint32_t* ruleNum) {
  verbs::VerbView view{};
  if (!verb_fields::viewOf(verb, received, kVbAuthDel, kAuthDelLength, &view)) return kAbortInvalid;
  *ruleNum = GetFour(verb + 4);
  return 0;
}

int buildAuthQryResp(uint8_t* buffer, uint32_t capacity, const AccessRuleRecord& rule) {
  const uint32_t total = kAuthQryRespLength + static_cast<uint32_t>(
                                                  rule.nodeWire.size() + rule.ownerWire.size() +
                                                  rule.hlWire.size() + rule.llWire.size());
  // The verb's length and the offsets are two-byte values, so 0xFFFF is the ceiling even in a
  // larger buffer. The test comes before the first write, so a refused rule leaves the buffer
  // untouched.
  if (total > capacity || total > 0xFFFF) return -1;
  std::memset(buffer, 0, kAuthQryRespLength);
  SetTwo(buffer, static_cast<uint16_t>(total));
  buffer[2] = static_cast<uint8_t>(kVbAuthQryResp);
  buffer[3] = 0xA5;
  SetFour(buffer + 4, static_cast<uint32_t>(rule.ruleNum));
  buffer[8] = rule.repository;
  SetFour(buffer + 17, rule.fsId);
  uint32_t used = 0;
  // With wire fields of 4, 0, 5 and 3 bytes the offsets come out as 0, 4, 4 and 9, and the total
  // is 29 + 12 = 41.
  putRef(buffer, 9, kAuthQryRespLength, &used, rule.nodeWire);
  putRef(buffer, 13, kAuthQryRespLength, &used, rule.ownerWire);
  putRef(buffer, 21, kAuthQryRespLength, &used, rule.hlWire);
  putRef(buffer, 25, kAuthQryRespLength, &used, rule.llWire);
  return 0;
}

// Greedy match that remembers only the latest star. For "*a*b" on "xaxxb", the first star takes
// "x", "a" matches, the second star grows over "xx", and "b" ends both strings.
bool accessPatternMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      // On a mismatch the latest star takes one more character and matching restarts just behind
      // it; earlier stars need no second try.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over at the end may stand for nothing, but any other leftover fails: "BETA" does
  // not match "BET".
  return p == pattern.size();
}

bool rulesAllow(const std::vector<AccessRuleRecord>& rules, uint8_t repository, uint32_t fsId,
                const std::string& hl, const std::string& ll) {
  for (const AccessRuleRecord& r : rules) {
    if (r.repository != repository || (r.fsId != 0 && r.fsId != fsId)) continue;
    // Path and name are joined on both sides before matching, so hl "/data" with ll "/x*" becomes
    // "/data/x*" and covers "/data" plus "/x1".
    if (accessPatternMatches(r.hl + r.ll, hl + ll)) return true;
  }
  return false;
}

int addAccessRule(sqlite3* db, AccessRuleRecord* rule) {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    Stmt s(db,
           "INSERT INTO access_rules (node_id, repository, fs_id, node_wire, owner_wire, hl_wire,"
           " ll_wire, node, owner, hl, ll) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, rule->ownerNodeId).bind(2, rule->repository).bind(3, rule->fsId);
    s.blob(4, rule->nodeWire).blob(5, rule->ownerWire).blob(6, rule->hlWire);
    s.blob(7, rule->llWire).text(8, rule->node).text(9, rule->owner).text(10, rule->hl);
    s.text(11, rule->ll);
    int rc = catRc(s.step());
    // The row id is kept per connection, so it must be read on this one before another insert.
    // ruleNum is left alone when the insert fails.
    if (rc == kCatOk) rule->ruleNum = sqlite3_last_insert_rowid(db);
    return rc;
}

int removeAccessRule(sqlite3* db, int64_t ownerNodeId, int64_t ruleNum) {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    Stmt s(db, "DELETE FROM access_rules WHERE node_id = ? AND rule_num = ?");
    s.bind(1, ownerNodeId).bind(2, ruleNum);
    int rc = catRc(s.step());
    // A DELETE that matches no row still ends in SQLITE_DONE, so only the change count tells a
    // missing rule from a removed one. A number belonging to another node ends here too, because
    // node_id is part of the condition.
    if (rc == kCatOk && sqlite3_changes(db) == 0) rc = kCatNotFound;
    return rc;
}

int AccessRules::add(AccessRuleRecord* rule) {
  return catalogue.withDatabase([rule](sqlite3* db) { return addAccessRule(db, rule); });
}

int AccessRules::list(int64_t ownerNodeId, std::vector<AccessRuleRecord>* rules) {
  return catalogue.withDatabase([&](sqlite3* db) {
    return readRules(db,
                     std::string("SELECT ") + kColumns +
                         " FROM access_rules WHERE node_id = ? ORDER BY rule_num",
                     ownerNodeId, 0, false, rules);
  });
}

int AccessRules::remove(int64_t ownerNodeId, int64_t ruleNum) {
  return catalogue.withDatabase(
      [&](sqlite3* db) { return removeAccessRule(db, ownerNodeId, ruleNum); });
}

int AccessRules::grants(int64_t ownerNodeId, uint8_t repository, const std::string& node,
                        const std::string& owner, std::vector<AccessRuleRecord>* rules) {
  // Read into a local list first, so a failed read adds nothing to the caller's rules.
  std::vector<AccessRuleRecord> all;
  int rc = catalogue.withDatabase([&](sqlite3* db) {
    return readRules(db,
                     std::string("SELECT ") + kColumns +
                         " FROM access_rules WHERE node_id = ? AND repository = ?"
                         " ORDER BY rule_num",
                     ownerNodeId, repository, true, &all);
  });
  if (rc != kCatOk) return rc;
  for (AccessRuleRecord& r : all) {
    // Node names are stored upper-cased; an empty owner means root.
    std::string ruleNode = r.node;
    // Only the copy is raised to upper case; the record handed back keeps the node text as stored.
    // A rule for "b*" is compared as "B*" and fits "BETA".
    for (char& c : ruleNode)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string ruleOwner = r.owner.empty() ? "root" : r.owner;
    const std::string who = owner.empty() ? "root" : owner;
    // Both must fit, and the owner is compared with its case as given. When no rule fits, the
    // result is still kCatOk with nothing added.
    if (accessPatternMatches(ruleNode, node) && accessPatternMatches(ruleOwner, who))
      rules->push_back(std::move(r));
  }
  return kCatOk;
}

}  // namespace server
