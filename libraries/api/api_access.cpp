// Access rules: which other node (and owner on it) may restore this node's
// backup objects or retrieve its archive copies, as the server keeps them
// under rule numbers.
#include <cstdlib>
#include <cstring>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/access_check.h"
#include "common/verbs/access_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"

namespace {

// Defines, deletes and lists access rules over the signed-on session of a handle. The kvd
// functions do the work; the vlt functions translate the caller's structures and forward to them.
// Before a verb goes out, a kvd call finds the anchor, checks the session and has the state
// machine accept its event, and it finishes the state machine only on success, so a failure leaves
// the handle's state unchanged. The rule list a query builds belongs to the handle and lives until
// a later query replaces it or the handle ends.
constexpr int16_t kRcBackupRuleNoMatch = 2112;
constexpr int16_t kRcArchiveRuleNoMatch = 2113;
constexpr int16_t kRcRuleQueryFailed = 2111;
constexpr int16_t kRcRuleRefused = 2114;
// Both kinds go to the server as they stand when a rule is defined; in a query's answer only 11 is
// told apart, and every other value reads as an archive rule.
constexpr uint8_t kRuleArchive = 10;
constexpr uint8_t kRuleBackup = 11;
// The name that matches every file space, path and name.
constexpr char kMatchAny[] = "*";
// With these two values a list grows 10, 15, 20 and so on.
constexpr uint16_t kFirstCapacity = 10;
constexpr uint16_t kGrowth = 5;

// The handle's rule list: one allocation, which the end of the handle frees.
struct apiAccessList {
  uint16_t capacity;
  uint16_t count;
  // The first of capacity entries that run on past the end of the struct. One is already counted
  // in sizeof, which is why the allocations add capacity - 1: room for 10 rules is the struct plus
  // 9 entries.
  kvdQryRespAccessData entries[1];
};

// The capacity must be at least 1, since one entry is subtracted from it. calloc leaves count at
// 0.
apiAccessList* newList(uint16_t capacity) {
  size_t size = sizeof(apiAccessList) + (capacity - 1) * sizeof(kvdQryRespAccessData);
  auto* list = static_cast<apiAccessList*>(calloc(1, size));
  if (list != nullptr) list->capacity = capacity;
  return list;
}

// On failure the old list is untouched and still the caller's to free. The entries added by
// realloc hold arbitrary bytes, so each must be cleared before it is filled.
apiAccessList* grown(apiAccessList* list) {
  const uint16_t capacity = static_cast<uint16_t>(list->capacity + kGrowth);
  size_t size = sizeof(apiAccessList) + (capacity - 1) * sizeof(kvdQryRespAccessData);
  auto* bigger = static_cast<apiAccessList*>(realloc(list, size));
  if (bigger == nullptr) return nullptr;
  bigger->capacity = capacity;
  return bigger;
}

// A new anchor has no session yet although its state is already stSignedOn, so the state machine
// alone does not prove that there is a server to talk to.
int16_t signedOn(S_DSANCHOR* a) {
  if (a->dsData->sess == nullptr) return api::kRcNoSession;
  return static_cast<int16_t>(CheckSession(a->dsData->sess, 0));
}

// Passing null to strcmp or to a %s conversion is undefined, so optional strings go through here
// first.
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The rule's object as the caller reads it (see kvdQueryAccess).
void normaliseName(DSDATA* d, const fileSpec_t* spec, kvdQryRespAccessData* e) {
  const char* hl = orEmpty(spec->hl);
  const char* ll = orEmpty(spec->ll);
  e->objName.dirDelimiter = d->dirDelimiter;
  // A nonzero fsID means the file space is known by number and its name comes from the handle's
  // table. If the table lacks the number, fs stays empty, because the caller has zeroed the entry.
  if (spec->fsID != 0) {
    corrSInfo_t* item = d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, spec->fsID, nullptr) : nullptr;
    if (item != nullptr) core::copyBounded(e->objName.fs, sizeof e->objName.fs, d->corrTable->ctGetFilespaceName(d->corrTable, item));
    // A path of "*" is reported as empty, and so is a bare "/" when that is the delimiter: hl "/"
    // with ll "/a" comes back as "" and "/a".
    const bool hlEmpty = strcmp(hl, kMatchAny) == 0 || (d->dirDelimiter == '/' && strcmp(hl, "/") == 0);
    core::copyBounded(e->objName.hl, sizeof e->objName.hl, hlEmpty ? "" : hl);
    core::copyBounded(e->objName.ll, sizeof e->objName.ll, ll);
    return;
  }
  if (strcmp(hl, kMatchAny) == 0 && ll[0] == '/' && strcmp(ll + 1, kMatchAny) == 0) {
    core::copyBounded(e->objName.hl, sizeof e->objName.hl, kMatchAny);
    return;
  }
  core::copyBounded(e->objName.fs, sizeof e->objName.fs, orEmpty(spec->fs));
  core::copyBounded(e->objName.ll, sizeof e->objName.ll, ll);
}

// The file specification of a rule; *rc 124 for a file space the node lacks,
// 102 without memory.
fileSpec_t* ruleSpec(DSDATA* d, const kvdObjName* name, bool matchAny, int16_t* rc) {
  fileSpec_t* spec = nullptr;
  if (matchAny) {
    char ll[sizeof kMatchAny + 1] = "/";
    strcat(ll, kMatchAny);
    spec = fmNewFileSpec("", kMatchAny, ll);
    if (spec == nullptr) *rc = api::kRcNoMemory;
    return spec;
  }
  // An empty file space name is looked up as "/", while the specification built below keeps the
  // name as the caller gave it.
  const char* fs = name->fs[0] != '\0' ? name->fs : "/";
  corrSInfo_t* item = d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, 0, fs) : nullptr;
  if (item == nullptr) {
    *rc = api::kRcFsUnknown;
    return nullptr;
  }
  spec = fmNewFileSpec(name->fs, name->hl, name->ll);
  if (spec == nullptr) {
    *rc = api::kRcNoMemory;
    return nullptr;
  }
  // The number and type come from the table entry found above, so the specification carries the
  // file space's identity as well as its name. The caller owns the result and releases it with
  // fmDeleteFileSpec.
  fmSetfsID(spec, d->corrTable->ctGetfsID(d->corrTable, item));
  fmSetFsCsType(spec, static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, item)));
  return spec;
}

// The same "no match" answer becomes 2112 for a backup rule and 2113 for an archive rule. An
// answer not listed here counts as a refusal, 2114, so no unknown value lets a rule through.
int16_t validationCode(int answer, uint8_t kind) {
  switch (answer) {
    case kAccessMatch: return 0;
    case kAccessUnknownFs: return api::kRcFsUnknown;
    case kAccessNoMatch: return kind == kRuleBackup ? kRcBackupRuleNoMatch : kRcArchiveRuleNoMatch;
    case kAccessQueryFailed: return kRcRuleQueryFailed;
    default: return kRcRuleRefused;
  }
}

}  // namespace

extern "C" {

// The rule is checked against the server's data before it is defined, so one that matches nothing
// is reported instead of stored. The caller's objName is not only read: its dirDelimiter is
// overwritten unless fs is "*".
VLTAPI_EXPORT vltRC_t kvdSetAccess(vltHandle_t handle, uint32_t accessType, kvdObjName* objName,
                                   const char* node, const char* owner) {
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "vltSetAccess ENTRY: vltHandle=%d accessType=%u node=>%s< owner=>%s<\n",
             static_cast<int>(handle), accessType, orEmpty(node), orEmpty(owner));
  // Only the two kinds of rule exist; another type grants nothing.
  if (accessType != VLT_ACCESS_BACKUP && accessType != VLT_ACCESS_ARCHIVE) return api::kRcBadArgument;
  if (objName == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evSetAccess);
  if (rc == 0) rc = signedOn(a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  // Only an fs of exactly "*" selects everything; hl and ll are then ignored, and neither the
  // delimiter check nor the file space lookup takes place.
  const bool matchAny = strcmp(objName->fs, kMatchAny) == 0;
  if (!matchAny) {
    objName->dirDelimiter = d->dirDelimiter;
    if (rc = checkDirDel(objName); rc != 0) return rc;
  }
  const uint8_t kind = accessType == VLT_ACCESS_BACKUP ? kRuleBackup : kRuleArchive;
  // The owner "root" is sent as no owner at all. kvdQueryAccess does the reverse and shows an
  // empty owner as "root".
  if (owner != nullptr && strcmp(owner, "root") == 0) owner = nullptr;
  // A null node and an empty one are the same here, which vltSetAccess relies on, since it turns
  // null into an empty string. Nothing has been allocated yet, so a plain return is enough.
  if (node == nullptr || node[0] == '\0') return kRcRuleRefused;
  // From here on spec is owned by this function, and every exit below has to delete it.
  fileSpec_t* spec = ruleSpec(d, objName, matchAny, &rc);
  if (spec == nullptr) return rc;
  char joined[2308] = {};
  if (matchAny) {
    strcpy(joined, kMatchAny);
  } else if (rc = getFullPath(joined, objName, a, 1); rc != 0) {
    fmDeleteFileSpec(spec);
    return rc;
  }
  // The specification goes by address, so the variable is read again afterwards: whatever it holds
  // after the call is what gets defined and deleted.
  rc = validationCode(buValidateAccess(d->sess, static_cast<char>(kind), &spec, d->corrTable, joined), kind);
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    return rc;
  }
  rc = static_cast<int16_t>(cuAuthDefEnh(d->sess, kind, node, owner, spec));
  // Deleted before the result is looked at, so success and refusal share one release.
  fmDeleteFileSpec(spec);
  if (rc != 0) {
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "vltSetAccess: rule for node %s owner %s refused: rc = %d\n", node,
               orEmpty(owner), static_cast<int>(rc));
    return rc;
  }
  rc = anFinishStateMachine(a);
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltSetAccess: completed. \n");
  return rc;
}

VLTAPI_EXPORT vltRC_t vltSetAccess(vltHandle_t handle, uint32_t accessType, S_vltObjName* objName,
                                   const char* node, const char* owner) {
  if (objName == nullptr) return api::kRcBadArgument;
  char nodeCopy[65] = {};
  char ownerCopy[65] = {};
  core::copyBounded(nodeCopy, sizeof nodeCopy, orEmpty(node));
  core::copyBounded(ownerCopy, sizeof ownerCopy, orEmpty(owner));
  // The conversion works on a local copy, so the delimiter kvdSetAccess writes never reaches the
  // caller's structure.
  kvdObjName name{};
  if (int16_t rc = objName2kvdObjName(&name, objName); rc != 0) return rc;
  // A null owner stays null instead of becoming an empty string, so kvdSetAccess can still tell
  // the two apart.
  return kvdSetAccess(handle, accessType, &name, nodeCopy, owner != nullptr ? ownerCopy : nullptr);
}

// The rule number is the one kvdQueryAccess reports in ruleNumber.
VLTAPI_EXPORT vltRC_t kvdDeleteAccess(vltHandle_t handle, uint32_t ruleNumber) {
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "vltDeleteAccess ENTRY: vltHandle=%d ruleNum=%d \n",
             static_cast<int>(handle), static_cast<int>(ruleNumber));
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  // The session is checked before the sequence, so a handle without a session hears kRcNoSession
  // whatever its state is.
  if (rc == 0) rc = signedOn(a);
  if (rc == 0) rc = anRunStateMachine(a, evDeleteAccess);
  if (rc != 0) return rc;
  rc = static_cast<int16_t>(cuAuthDel(a->dsData->sess, ruleNumber));
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltDeleteAccess: rule %u: rc = %d\n", ruleNumber, static_cast<int>(rc));
    return rc;
  }
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltDeleteAccess(vltHandle_t handle, uint32_t ruleNumber) {
  return kvdDeleteAccess(handle, ruleNumber);
}

VLTAPI_EXPORT vltRC_t kvdQueryAccess(vltHandle_t handle, kvdQryRespAccessData** rules,
                                     uint16_t* count) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltQueryAccess ENTRY: vltHandle=%d\n", static_cast<int>(handle));
  if (rules == nullptr || count == nullptr) return api::kRcBadArgument;
  *count = 0;
  *rules = nullptr;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = signedOn(a);
  if (rc == 0) rc = anRunStateMachine(a, evQueryAccess);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  rc = static_cast<int16_t>(cuAuthQry(d->sess));
  if (rc != 0) return rc;
  // Entries returned by an earlier query on this handle become invalid here. A query the server
  // refuses has already returned above and keeps the old list.
  free(d->accessRules);
  // Without this, a return for lack of memory below would leave a freed pointer that the end of
  // the handle frees again.
  d->accessRules = nullptr;
  apiAccessList* list = newList(kFirstCapacity);
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (list == nullptr || spec == nullptr) {
    free(list);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    return api::kRcNoMemory;
  }
  for (;;) {
    uint32_t ruleNum = 0;
    uint8_t kind = 0;
    char node[65] = {};
    char owner[65] = {};
    // One specification serves all responses. Resetting it keeps a field that a response does not
    // set from showing the previous rule's value.
    fmSetfsID(spec, 0);
    fmSetFileSpace(spec, "");
    fmSetPathName(spec, "");
    fmSetFileName(spec, "");
    rc = static_cast<int16_t>(cuGetAuthQryResp(d->sess, &ruleNum, &kind, node, owner, spec));
    // The normal end of the list also arrives as a nonzero code; good and bad endings are told
    // apart after the loop.
    if (rc != 0) break;
    // The 11th rule finds count 10 equal to capacity 10 and grows the list to 15; the 16th grows
    // it to 20.
    if (list->count == list->capacity) {
      apiAccessList* bigger = grown(list);
      if (bigger == nullptr) {
        free(list);
        fmDeleteFileSpec(spec);
        return api::kRcNoMemory;
      }
      // realloc may have moved the block, so the entry pointer is taken only after this.
      list = bigger;
    }
    kvdQryRespAccessData* e = &list->entries[list->count];
    memset(e, 0, sizeof *e);
    e->stVersion = VLTAPI_ACCESS_ENTRY_VERSION;
    core::copyBounded(e->node, sizeof e->node, node);
    core::copyBounded(e->owner, sizeof e->owner, owner[0] != '\0' ? owner : "root");
    normaliseName(d, spec, e);
    e->accessType = kind == kRuleBackup ? VLT_ACCESS_BACKUP : VLT_ACCESS_ARCHIVE;
    e->ruleNumber = ruleNum;
    list->count++;
  }
  fmDeleteFileSpec(spec);
  // The list is attached before the result is judged, so after a failed transfer the rules read so
  // far are still freed with the handle, while the caller keeps a null pointer and a count of 0.
  d->accessRules = list;
  // The server's "no rules" is an empty list.
  if (rc != api::kRcMoreNone && !(rc == api::kRcNoMatch && list->count == 0)) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltQueryAccess: rc = %d\n", static_cast<int>(rc));
    return rc;
  }
  *rules = list->count > 0 ? list->entries : nullptr;
  *count = list->count;
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltQueryAccess(vltHandle_t handle, vltQryRespAccessData** rules,
                                     uint16_t* count) {
  if (rules == nullptr || count == nullptr) return api::kRcBadArgument;
  *count = 0;
  *rules = nullptr;
  kvdQryRespAccessData* inner = nullptr;
  uint16_t n = 0;
  int16_t rc = kvdQueryAccess(handle, &inner, &n);
  if (rc != 0) return rc;
  // The answer is a block of its own, not the handle's list, so a later query does not invalidate
  // it. At least one element is allocated, so that with no rules the caller gets a non-null
  // pointer with a count of 0, where kvdQueryAccess gives null.
  auto* out = static_cast<vltQryRespAccessData*>(calloc(n > 0 ? n : 1, sizeof(vltQryRespAccessData)));
  if (out == nullptr) return api::kRcNoMemory;
  for (uint16_t i = 0; i < n; ++i) {
    out[i].stVersion = inner[i].stVersion;
    memcpy(out[i].node, inner[i].node, sizeof out[i].node);
    memcpy(out[i].owner, inner[i].owner, sizeof out[i].owner);
    kvdObjName2objName(&out[i].objName, &inner[i].objName);
    out[i].accessType = inner[i].accessType;
    out[i].ruleNumber = inner[i].ruleNumber;
  }
  *rules = out;
  *count = n;
  return 0;
}

}  // extern "C"
