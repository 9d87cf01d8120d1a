// Adds, updates and deletes of the node, policy and proxy-rule database, the
// policy numbers, the default entries and the proxy rules of a node (see
// node_proxy_db.h).
#include <cstring>
#include <mutex>

#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/node_proxy_db.h"

using namespace repository;

namespace {

// Changes the store's entries. An add builds the entry in recordBuffer and its key in a member
// buffer, decides whether it may be written, and stores it; a delete needs only the key. Both hold
// operationMutex while they use these shared buffers, and it is recursive because operations call
// one another. New management classes and copy groups draw numbers from two counters, which
// updatePolicyNumbers then records. Results are 0, 104 for not found, 108 for already there, and
// -1 or a store code for other failures.
constexpr const char* kStandard = "STANDARD";
constexpr int kRcNotFound = 104;
constexpr int kRcExists = 108;
// The counters are 16 bits wide and numbers are never reused.
constexpr uint16_t kLastPolicyNumber = UINT16_MAX;

bool missing(const char* text) { return text == nullptr || text[0] == '\0'; }
bool given(const char* text) { return !missing(text); }

// Writes at most width - 1 characters and a terminator, so a longer text is cut: width 4 turns
// ABCDEF into ABC. A null text becomes an empty one.
void setText(char* field, size_t width, const char* text) { snprintf(field, width, "%s", text != nullptr ? text : ""); }

// -1 with the frame's line when a required name is missing or empty, or
// with a line of its own when it is longer than the criteria can hold.
int checkNames(const char* caller, std::initializer_list<const char*> names, size_t maxLength) {
  // The whole list is checked for missing names before the second loop calls strlen, which must
  // not be given a null.
  for (const char* name : names)
    if (missing(name)) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): NULL or empty string .\n", caller);
      return -1;
    }
  for (const char* name : names)
    if (strlen(name) > maxLength) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                  "%s(): name '%.*s...' is longer than %d characters; it could never be queried .\n", caller,
                  int(maxLength), name, int(maxLength));
      return -1;
    }
  return 0;
}

// What the existence rule makes of an add: kWriteNew, kWriteUpdate, 108 or
// 104 (nothing written), or -1 for an unknown kind.
constexpr int kWriteNew = 0;
constexpr int kWriteUpdate = 1;
int existenceOutcome(int honourKind, polOperationType_t kind, bool exists) {
  // Only negative kinds are refused; a value other than define or update is handled like
  // define-or-replace.
  if (int(kind) < 0) return -1;
  // Without honourKind nothing is replaced: an existing entry gives 108 whatever the kind, and a
  // missing one is written unless the kind is update.
  if (honourKind == 0) {
    if (exists) return kRcExists;
    return kind == polOpUpdate ? kRcNotFound : kWriteNew;
  }
  if (kind == polOpDefine) return exists ? kRcExists : kWriteNew;
  if (kind == polOpUpdate) return exists ? kWriteUpdate : kRcNotFound;
  return exists ? kWriteUpdate : kWriteNew;
}

// Raises the counter and gives the new number; false, with a logged line,
// when the counter stands at its last number.
bool nextNumber(const char* caller, uint16_t* counter, const char* kind, const char* entry, const char* name,
                uint16_t* number) {
  // The counter holds the last number given out. From 0 the first number is 1; from 65534 it is
  // 65535, and the next call is refused, because raising the counter again would wrap it to 0.
  if (*counter == kLastPolicyNumber) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "%s(): all %u %s numbers have been handed out and none is reused; %s '%s' is not defined .\n", caller,
                unsigned(kLastPolicyNumber), kind, entry, name);
    return false;
  }
  *number = ++*counter;
  return true;
}

// Both views lie over the same payload bytes, so the right one depends on the entry type given to
// initEntry.
policyDbInfo* policyOf(fmDBRecord* r) { return reinterpret_cast<policyDbInfo*>(r->payload); }
nodeDbInfo* nodeInfoOf(fmDBRecord* r) { return reinterpret_cast<nodeDbInfo*>(r->payload); }

// Holds only if every name matches: set OTHER in domain STANDARD is not a default entry.
bool isStandard(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (StriCmp(name, kStandard) != 0) return false;
  return true;
}

}  // namespace

// ---- shared steps ----

int fmDbNodeProxyDatabase::writeEntry(const char* caller, const char* key) {
  // Stores recordBuffer under key, whether or not the entry exists. The caller must hold
  // operationMutex and have filled the buffer.
  if (dbUpdEntry(key, recordBuffer) == 0) return lastCode = 0;
  lastCode = dbGetLastError();
  // A failed write must not come back as 0, which callers take for success.
  if (lastCode == 0) lastCode = -1;
  trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): updated failed, result code = %d.\n", caller, lastCode.load());
  return lastCode;
}

// Reads the entry of key into existing (when given): 0 with *exists set, or
// the store's code after a logged query failure.
int fmDbNodeProxyDatabase::existingPolicyEntry(const char* caller, const char* key, fmDBRecord* existing,
                                               bool* exists) {
  // The store answers dbErrorRecord for a failed lookup and null for a missing entry. The two must
  // stay apart, or a read error would look like a free name and an existing class would get a new
  // number.
  void* found = dbQueryEntry(key);
  if (found == dbErrorRecord) {
    lastCode = dbGetLastError();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): query failure, db result = %d .\n", caller, lastCode.load());
    return lastCode != 0 ? lastCode.load() : -1;
  }
  *exists = found != nullptr;
  if (found != nullptr && existing != nullptr) memcpy(existing, found, sizeof *existing);
  return 0;
}

int fmDbNodeProxyDatabase::deletePolicyEntry(const char* caller, const char* key, bool isDefault,
                                             const char* defaultText) {
  // This test comes before the lookup, so a default entry gives -1 whether or not it is stored.
  // defaultText is read only here, so callers that pass false may pass null for it.
  if (isDefault) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): %s\n", caller, defaultText);
    return lastCode = -1;
  }
  if (!dbEntryExists(key)) return lastCode = kRcNotFound;
  if (dbDelEntry(key) != 0) {
    lastCode = dbGetLastError();
    if (lastCode == 0) lastCode = -1;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): Delete failed, result code = %d.\n", caller, lastCode.load());
    return lastCode;
  }
  return lastCode = 0;
}

// ---- policy adds ----

int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddDomain(const char* domain, uint16_t backRetDays, const char* description,
                                                    polOperationType_t kind, int honourKind) {
  static const char* const op = "fmDbNodeProxyDbAddDomain";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {domain}, kFmDbPolicyNameMax) != 0) return lastCode = -1;
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbPolicyDomainEntry);
  // The builder's result is not tested, so the name limit checked above has to keep the key within
  // its size. Anyone raising kFmDbPolicyNameMax must check this for the four names of a copy group
  // too.
  buildDomainKey(domain, policyKey, r->keyComp);
  int outcome = existenceOutcome(honourKind, kind, dbEntryExists(policyKey));
  if (outcome != kWriteNew && outcome != kWriteUpdate) return lastCode = outcome;
  // The stored entry is not read here: a replace writes the record afresh from the arguments.
  policyOf(r)->backRetDays = backRetDays;
  if (given(description)) setText(policyOf(r)->description, sizeof policyOf(r)->description, description);
  return writeEntry(op, policyKey);
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddPS(const char* domain, const char* policySet, int active,
                                                const char* description, polOperationType_t kind, int honourKind) {
  static const char* const op = "fmDbNodeProxyDbAddPS";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {domain, policySet}, kFmDbPolicyNameMax) != 0) return lastCode = -1;
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbPolicySetEntry);
  buildPSKey(domain, policySet, policyKey, r->keyComp);
  int outcome = existenceOutcome(honourKind, kind, dbEntryExists(policyKey));
  if (outcome != kWriteNew && outcome != kWriteUpdate) return lastCode = outcome;
  policyOf(r)->active = active;
  setText(policyOf(r)->description, sizeof policyOf(r)->description, description);
  return writeEntry(op, policyKey);
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddMC(const char* domain, const char* policySet, const char* mgmtClass,
                                                int isDefault, const char* description, polOperationType_t kind,
                                                int honourKind, uint16_t* mcNum) {
  static const char* const op = "fmDbNodeProxyDbAddMC";
  uint16_t number = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(operationMutex);
    if (checkNames(op, {domain, policySet, mgmtClass}, kFmDbPolicyNameMax) != 0) return lastCode = -1;
    fmDBRecord* r = recordBuffer;
    initEntry(r, fmDbMgmtClassEntry);
    buildMCKey(domain, policySet, mgmtClass, policyKey, r->keyComp);
    fmDBRecord existing;
    bool exists = false;
    int rc = existingPolicyEntry(op, policyKey, &existing, &exists);
    if (rc != 0) return rc;
    int outcome = existenceOutcome(honourKind, kind, exists);
    if (outcome != kWriteNew && outcome != kWriteUpdate) return lastCode = outcome;
    if (outcome == kWriteUpdate) {
      // A replaced class keeps its number: class 5 stays 5, and the counter does not move.
      policyOf(r)->mcNum = policyOf(&existing)->mcNum;
    } else {
      // The counter is raised before the write and not lowered when the write fails, so a failed
      // add leaves a gap in the numbers.
      if (!nextNumber(op, &lastMCNum, "management-class", "class", mgmtClass, &number)) return lastCode = -1;
      policyOf(r)->mcNum = number;
    }
    policyOf(r)->isDefault = isDefault;
    if (given(description)) setText(policyOf(r)->description, sizeof policyOf(r)->description, description);
    rc = writeEntry(op, policyKey);
    // An update ends here with *mcNum untouched, since it drew no number. Only a new class goes on
    // to record the counters.
    if (rc != 0 || outcome == kWriteUpdate) return rc;
  }
  // This call reuses recordBuffer for the global entry, so it must come after the class has been
  // written.
  int rc = updatePolicyNumbers();
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "updatePolicyNumbers(): failed .\n");
    return lastCode = rc;
  }
  if (mcNum != nullptr) *mcNum = number;
  return lastCode = 0;
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddCG(const char* domain, const char* policySet, const char* mgmtClass,
                                                const char* copyGroup, uint16_t verDataExists,
                                                uint16_t verDataDeleted, uint16_t verRetainExtra,
                                                uint16_t verRetainOnly, const char* description,
                                                polOperationType_t kind, int honourKind, uint16_t* cgNum) {
  static const char* const op = "fmDbNodeProxyDbAddCG";
  uint16_t number = 0;
  {
    // Follows the same course as fmDbNodeProxyDbAddMC with lastCGNum as its counter, except that
    // an update starts from the stored payload.
    std::lock_guard<std::recursive_mutex> hold(operationMutex);
    if (checkNames(op, {domain, policySet, mgmtClass, copyGroup}, kFmDbPolicyNameMax) != 0) return lastCode = -1;
    fmDBRecord* r = recordBuffer;
    initEntry(r, fmDbCopyGroupEntry);
    buildCGKey(domain, policySet, mgmtClass, copyGroup, policyKey, r->keyComp);
    fmDBRecord existing;
    bool exists = false;
    int rc = existingPolicyEntry(op, policyKey, &existing, &exists);
    if (rc != 0) return rc;
    int outcome = existenceOutcome(honourKind, kind, exists);
    if (outcome != kWriteNew && outcome != kWriteUpdate) return lastCode = outcome;
    if (outcome == kWriteUpdate) {
      // Carries the number and the description over from the stored entry. It has to come before
      // the assignments below, which it would otherwise undo.
      memcpy(r->payload, existing.payload, sizeof r->payload);
    } else {
      if (!nextNumber(op, &lastCGNum, "copy-group", "copy group", copyGroup, &number)) return lastCode = -1;
      policyOf(r)->cgNum = number;
    }
    policyDbInfo* info = policyOf(r);
    info->verDataExists = verDataExists;
    info->verDataDeleted = verDataDeleted;
    info->verRetainExtra = verRetainExtra;
    info->verRetainOnly = verRetainOnly;
    if (given(description)) {
      // Clearing first keeps the tail of a longer old text out of the record: Gold written over
      // Default Copy Group would otherwise leave "lt Copy Group" behind its terminator.
      memset(info->description, 0, sizeof info->description);
      setText(info->description, sizeof info->description, description);
    }
    rc = writeEntry(op, policyKey);
    if (rc != 0 || outcome == kWriteUpdate) return rc;
  }
  int rc = updatePolicyNumbers();
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbAddCG(): updatePolicyNumbers(): failed .\n");
    return lastCode = rc;
  }
  if (cgNum != nullptr) *cgNum = number;
  return lastCode = 0;
}

// ---- nodes and proxy rules ----

int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddUser(const char* node, int setAccessTime, const char* platform,
                                                  const char* ipAddress, const char* port, const char* domain,
                                                  int isAdmin) {
  static const char* const op = "fmDbNodeProxyDbAddUser";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {node}, kFmDbNodeNameMax) != 0) return lastCode = -1;
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbNodeEntry);
  buildUserKey(node, nodeKey, r->keyComp);
  // There is no operation kind here: a known node is updated and a missing one created, so the
  // lookup only decides where the starting payload comes from.
  void* found = dbQueryEntry(nodeKey);
  if (found == dbErrorRecord) {
    lastCode = dbGetLastError();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): query failure, db result = %d .\n", op, lastCode.load());
    return lastCode != 0 ? lastCode.load() : -1;
  }
  nodeDbInfo* info = nodeInfoOf(r);
  // A text is set when it is given and not already stored.
  auto setField = [](char* field, size_t width, const char* text) {
    // A null or empty text means that the stored one stays, so a field cannot be emptied through
    // this call.
    if (given(text) && strncmp(field, text, width) != 0) {
      memset(field, 0, width);
      setText(field, width, text);
    }
  };
  if (found != nullptr) {
    // Must come before the setField calls, which compare with this payload and write into it.
    memcpy(r->payload, static_cast<fmDBRecord*>(found)->payload, sizeof r->payload);
  } else {
    // Starting values for a new node only; a known node keeps what it has stored.
    info->reserved1 = 0;
    info->mark1 = 1;
    info->compression = 3;
    info->encryption = 3;
    info->archDel = 1;
    info->backDel = 1;
    info->disasterBackDel = 2;
    info->mark2 = 1;
  }
  setField(info->platform, sizeof info->platform, platform);
  setField(info->ipAddress, sizeof info->ipAddress, ipAddress);
  setField(info->port, sizeof info->port, port);
  setField(info->domain, sizeof info->domain, domain);
  // Unlike the texts, this is overwritten on each call, so a caller that only changes an address
  // must still pass the right value.
  info->isAdmin = isAdmin;
  // With any value but 1 a known node keeps its stored time.
  if (setAccessTime == 1) dateLocal(&info->lastAccess);
  if (dbUpdEntry(nodeKey, r) != 0) {
    lastCode = dbGetLastError();
    if (lastCode == 0) lastCode = -1;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): update failed, db result = %d .\n", op, lastCode.load());
    return lastCode;
  }
  return lastCode = 0;
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddProxyRule(const char* target, const char* agent) {
  static const char* const op = "fmDbNodeProxyDbAddProxyRule";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {target, agent}, kFmDbNodeNameMax) != 0) return lastCode = -1;
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbProxyRuleEntry);
  // The two names in the key make up the whole rule; this code sets no payload fields. Adding a
  // rule again therefore rewrites the same entry and is not an error.
  buildProxyRuleKey(target, agent, proxyRuleKey, r->keyComp);
  if (dbUpdEntry(proxyRuleKey, r) != 0) {
    lastCode = dbGetLastError();
    if (lastCode == 0) lastCode = -1;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s(): update failed, db result = %d .\n", op, lastCode.load());
    return lastCode;
  }
  return lastCode = 0;
}

// Pairs the node with the nodes already stored. With A, B and C stored and node A,
// createTargetRules adds (A,B) and (A,C), createAgentRules adds (B,A) and (C,A), and
// createBothRules adds all four, target first.
int fmDbNodeProxyDatabase::fmDbNodeProxyDbAddProxyRulesForUser(const char* node, createUserProxyRules_t mode) {
  if (missing(node)) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbAddProxyRulesForUser(): NULL/empty string .\n");
    return lastCode = -1;
  }
  fmDbNodeQueryCriteria all{};
  fmQueryHandle* handle = fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &all);
  if (handle == nullptr) return 0;
  void* item = nullptr;
  while (fmDbNodeProxyDbGetNextQueryResult(handle, &item) == 0) {
    fmDbNodeQueryResults* other = static_cast<fmDbNodeQueryResults*>(item);
    // A node gets no rule with itself. The comparison is exact, including case.
    if (strcmp(other->nodeName, node) != 0) {
      if (mode == createTargetRules || mode == createBothRules) fmDbNodeProxyDbAddProxyRule(node, other->nodeName);
      if (mode == createAgentRules || mode == createBothRules) fmDbNodeProxyDbAddProxyRule(other->nodeName, node);
    }
    // Freed at the end of the round, because other->nodeName belongs to the item.
    fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, item);
  }
  fmDbNodeProxyDbQueryEnd(handle);
  return 0;
}

// ---- numbering and defaults ----

int fmDbNodeProxyDatabase::updatePolicyNumbers() {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  fmDBRecord* r = recordBuffer;
  // This overwrites recordBuffer, so no caller may still have an unwritten entry in it.
  initEntry(r, fmDbGlobalInfo);
  memcpy(r->payload, &lastMCNum, 2);
  memcpy(r->payload + 2, &lastCGNum, 2);
  int rc = 0;
  if (dbUpdEntry(kFmDbGlobalKey, r) != 0) {
    rc = dbGetLastError();
    if (rc == 0) rc = -1;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "UpdatePolicyNumbers():  update failed, db result code=%d .\n", rc);
  }
  // The control record gets the counters even if the entry could not be written. An open reads
  // them from there, not from the global entry.
  memcpy(ctrl.counters, &lastMCNum, 2);
  memcpy(ctrl.counters + 2, &lastCGNum, 2);
  return rc;
}

int fmDbNodeProxyDatabase::addDefaultDBEntries() {
  // Define-or-replace with honourKind 1 means that a default entry already present is rewritten
  // instead of being refused with 108.
  fmDbNodeProxyDbAddDomain(kStandard, 30, "Default Domain", polOpDefineOrReplace, 1);
  fmDbNodeProxyDbAddPS(kStandard, kStandard, 1, "Default Policy Set", polOpDefineOrReplace, 1);
  // In a new store both counters start at 0, so this class gets number 1, as does the copy group
  // from its own counter.
  fmDbNodeProxyDbAddMC(kStandard, kStandard, kStandard, 1, "Default Management Class", polOpDefineOrReplace, 1,
                       nullptr);
  fmDbNodeProxyDbAddCG(kStandard, kStandard, kStandard, kStandard, 2, 1, 30, 60, "Default Copy Group",
                       polOpDefineOrReplace, 1, nullptr);
  return 0;
}

// ---- deletes ----

int fmDbNodeProxyDatabase::fmDbNodeProxyDbDeleteDomain(const char* domain) {
  static const char* const op = "fmDbNodeProxyDbDeleteDomain";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  // The limit is the key size and not the one for adds, so a name too long to have been added here
  // is reported as not found; only one beyond the key size gives -1.
  if (checkNames(op, {domain}, kFmDbKeySize) != 0) return lastCode = -1;
  // A name can pass the check above and still not fit once the prefix is added. No entry can have
  // such a key, hence 104.
  if (buildDomainKey(domain, policyKey, nullptr) == nullptr) return lastCode = kRcNotFound;
  return deletePolicyEntry(op, policyKey, isStandard({domain}), "Do NOT delete the default domain.");
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbDeletePS(const char* domain, const char* policySet) {
  static const char* const op = "fmDbNodeProxyDbDeletePS";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {domain, policySet}, kFmDbKeySize) != 0) return lastCode = -1;
  // Two names that each pass the limit can still be too long together, which also counts as not
  // found.
  if (buildPSKey(domain, policySet, policyKey, nullptr) == nullptr) return lastCode = kRcNotFound;
  return deletePolicyEntry(op, policyKey, isStandard({domain, policySet}), "Do NOT delete the default policy set.");
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbDeleteMC(const char* domain, const char* policySet,
                                                   const char* mgmtClass) {
  static const char* const op = "fmDbNodeProxyDbDeleteMC";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {domain, policySet, mgmtClass}, kFmDbKeySize) != 0) return lastCode = -1;
  if (buildMCKey(domain, policySet, mgmtClass, policyKey, nullptr) == nullptr) return lastCode = kRcNotFound;
  // All three names must match for the guard to apply, so a class STANDARD in a policy set TEST
  // can be deleted.
  return deletePolicyEntry(op, policyKey, isStandard({domain, policySet, mgmtClass}),
                           "Do NOT delete the default management class.");
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbDeleteCG(const char* domain, const char* policySet, const char* mgmtClass,
                                                   const char* copyGroup) {
  static const char* const op = "fmDbNodeProxyDbDeleteCG";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {domain, policySet, mgmtClass, copyGroup}, kFmDbKeySize) != 0) return lastCode = -1;
  if (buildCGKey(domain, policySet, mgmtClass, copyGroup, policyKey, nullptr) == nullptr) return lastCode = kRcNotFound;
  return deletePolicyEntry(op, policyKey, isStandard({domain, policySet, mgmtClass, copyGroup}),
                           "Do NOT delete the default copygroup.");
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbDeleteProxyRule(const char* target, const char* agent) {
  static const char* const op = "fmDbNodeProxyDbDeleteProxyRule";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {target, agent}, kFmDbKeySize) != 0) return lastCode = -1;
  if (buildProxyRuleKey(target, agent, proxyRuleKey, nullptr) == nullptr) return lastCode = kRcNotFound;
  return deletePolicyEntry(op, proxyRuleKey, false, nullptr);
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbDeleteUser(const char* node) {
  static const char* const op = "fmDbNodeProxyDbDeleteUser";
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (checkNames(op, {node}, kFmDbKeySize) != 0) return lastCode = -1;
  // Checked before any rule is touched, so naming a node that is not stored removes no rules.
  if (buildUserKey(node, nodeKey, nullptr) == nullptr || !dbEntryExists(nodeKey)) return lastCode = kRcNotFound;
  // The node's rules go first, under the same mutex.
  fmDbProxyRuleQueryCriteria all{};
  // A rule's key starts with its target, so a key prefix made from the node could not find the
  // rules where it is the agent. The walk looks at both names instead.
  fmQueryHandle* handle = fmDbNodeProxyDbQueryBegin(fmDbQueryProxyRule, &all);
  if (handle != nullptr) {
    void* item = nullptr;
    while (fmDbNodeProxyDbGetNextQueryResult(handle, &item) == 0) {
      fmDbProxyRuleQueryResults* rule = static_cast<fmDbProxyRuleQueryResults*>(item);
      // The nested delete locks operationMutex again, which works because the mutex is recursive.
      if (StriCmp(rule->targetNode, node) == 0 || StriCmp(rule->agentNode, node) == 0)
        fmDbNodeProxyDbDeleteProxyRule(rule->targetNode, rule->agentNode);
      fmDbNodeProxyDbFreeQueryResult(fmDbQueryProxyRule, item);
    }
    fmDbNodeProxyDbQueryEnd(handle);
  }
  // nodeKey still holds this node's key, because the rule deletes above build theirs in
  // proxyRuleKey. The two buffers must stay separate.
  return deletePolicyEntry(op, nodeKey, false, nullptr);
}
