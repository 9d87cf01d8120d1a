// The read side of the backup-object database: lookups by id and by name,
// the criteria query and its queue, version and group member lists, and the
// matching rules (see object_db.h).
//
// Lock order of the whole database: delete-rename, operation, walk, object
// id, object count, then the store's own locks. A walk's callbacks run under
// the store's record lock and look up the file-space and policy lists under
// the operation mutex, so every walk takes the operation mutex first.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/core/fifo_queue.h"
#include "common/core/keyword_match.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/object_db.h"

using namespace repository;

namespace {

// These three codes reach callers through return values or lastCode, next to -1 for bad arguments
// and entries of the wrong kind. 947 is no failure: it marks the end of a query's queue.
constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcNoMore = 947;
constexpr const char* kObjectPrefix = "::OBJECT::";
constexpr int kGroupDepthMax = 64;

bool noText(const char* text) { return text == nullptr || text[0] == '\0'; }

// The object query's handle: the frame's part, then what the walk needs.
struct fmObjectQueryHandle : fmQueryHandle {
  // The walk's callback gets one argument only, so the pattern states and lengths are worked out
  // once in fmDbObjDbQueryBegin and kept here instead of being found again for each key.
  wildCardState_t hlState;
  wildCardState_t llState;
  uint16_t hlLength;
  uint16_t llLength;
  bool fsReached;
  bool hlMatched;
  bool llMatched;
  fmDbObjectDatabase* db;
  std::string prefix;  // every key the walk may take starts with it
};

// A view of one component of an object key, by the entry's table.
struct keyPart {
  // Points into the key itself and is not terminated there, so it must be used with its length and
  // only while the key is valid.
  const char* text;
  size_t length;
};

// The three names of an object entry's key, by its component table; false
// when the table does not fit the key.
bool keyNames(const char* key, const fmDBRecord* entry, keyPart* parts) {
  size_t keyLength = strlen(key);
  for (int i = 0; i < 3; ++i) {
    size_t offset = entry->keyComp[i].offset, length = entry->keyComp[i].length;
    // Rejects a component that is empty or runs past the key's end, so the parts can be read
    // without a further bounds check. With a key of 20 characters, offset 15 and length 6 give 21
    // and the entry is refused.
    if (offset + length > keyLength || length == 0) return false;
    parts[i] = {key + offset, length};
  }
  return true;
}

bool partEquals(const keyPart& part, const char* text) {
  return strlen(text) == part.length && memcmp(part.text, text, part.length) == 0;
}

int matchNamePart(const keyPart& name, const char* pattern, uint16_t patternLength, wildCardState_t state) {
  switch (state) {
    case fullyWildcarded:
      return 1;
    case partiallyWilcarded:
      // The name goes in with its own length because the text behind it is the rest of the key.
      return Match(name.text, int(name.length), pattern, int(patternLength), '*', '?', 1) != 0 ? 1 : 0;
    default:
      // Comparing lengths first keeps "/doc" from matching "/docs" and keeps memcmp inside both
      // texts.
      return name.length == patternLength && memcmp(name.text, pattern, patternLength) == 0 ? 1 : 0;
  }
}

// The sort hands over the list's nodes.
int compareById(const void* a, const void* b, void*) {
  // The ids are compared rather than subtracted, since a 64-bit difference would not fit the int
  // result. Sorting by number matters because as text "100000000" comes before "99999999".
  uint64_t x = static_cast<const fmbDObjectQueryResults*>(static_cast<const llNode_t*>(a)->data)->objInfo.objId;
  uint64_t y = static_cast<const fmbDObjectQueryResults*>(static_cast<const llNode_t*>(b)->data)->objInfo.objId;
  return x < y ? -1 : x > y ? 1 : 0;
}

void ObjListDestructor(void* item) { fmDbObjectDatabase::freeQueryResult(static_cast<fmbDObjectQueryResults*>(item)); }

// Frees a whole subtree: deleting the subgroup's list brings each of its members back here. The
// member goes last because both of its pointers are read first.
void MemberListDestructor(void* item) {
  fmDbGroupMember* member = static_cast<fmDbGroupMember*>(item);
  if (member == nullptr) return;
  fmDbObjectDatabase::freeQueryResult(member->result);
  freeGroupMemberList(member->subGroup);
  delete member;
}

void freeQueueEntry(fmQueryResultEntry* entry) {
  if (entry == nullptr) return;
  // End and error entries carry a null result, which freeQueryResult accepts because free does.
  fmDbObjectDatabase::freeQueryResult(static_cast<fmbDObjectQueryResults*>(entry->result));
  delete entry;
}

// What the version list's walk collects.
struct versionWalk {
  // The name pointers are borrowed from the caller of fmDbObjDbLoadObjectVersionList and are used
  // only while its walk runs. rc keeps the callback's own failure apart from what the walk
  // returns.
  fmDbObjectDatabase* db;
  std::string prefix;
  const char* fs;
  const char* hl;
  const char* ll;
  LinkedList_t* list;
  int rc;
};

}  // namespace

// ---- matching ----

wildCardState_t getWildCardState(const char* pattern, uint16_t* length) {
  // A null pattern counts as an empty one: its length is 0 and it matches every name, so criteria
  // with blank names select the whole file space.
  size_t n = pattern == nullptr ? 0 : strlen(pattern);
  if (length != nullptr) *length = uint16_t(n);
  if (n == 0 || strcmp(pattern, "*") == 0 || strcmp(pattern, "/*") == 0 || strcmp(pattern, "*/") == 0 ||
      strcmp(pattern, "/*/") == 0)
    return fullyWildcarded;
  // The first character is not looked at: a star there alone is a name.
  if (strpbrk(pattern + 1, "*?") != nullptr) return partiallyWilcarded;
  // Reached by plain names, and also by a pattern such as "*abc", which is then compared
  // literally, star included.
  return notWildcarded;
}

// Serves terminated names; the walk calls matchNamePart directly because its names lie inside a
// key. A null pattern matches only in the fully wildcarded state.
int matchName(const char* name, const char* pattern, uint16_t patternLength, wildCardState_t state) {
  if (name == nullptr) return 0;
  if (pattern == nullptr) return state == fullyWildcarded ? 1 : 0;
  return matchNamePart({name, strlen(name)}, pattern, patternLength, state);
}

// 255 accepts any state; any other mask must be equal.
int matchObjectState(uint8_t state, uint8_t mask) { return mask == 255 || state == mask ? 1 : 0; }

int matchObjectType(uint8_t type, uint8_t mask) {
  // Three masks stand for sets: 254 takes every type, 255 takes 1 and 2, 251 takes 20 and 21. Type
  // 20 therefore passes 251 and 254 but not 255, and any other mask takes only its own value.
  switch (mask) {
    case 254:
      return 1;
    case 255:
      return type == 1 || type == 2 ? 1 : 0;
    case 251:
      return type == 20 || type == 21 ? 1 : 0;
    default:
      return type == mask ? 1 : 0;
  }
}

int matchGroupType(uint8_t type, uint8_t mask) { return mask == 255 || type == mask ? 1 : 0; }

int matchPitRestoreDate(const nfDate*, const nfDate*) { return 1; }

// Objects store their class by name while the criteria hold a number, so the name is looked up to
// compare numbers. 0 means no filter, and a class that cannot be looked up does not exclude the
// object.
int fmDbObjectDatabase::matchMC(const char* domain, const char* mgmtClass, uint32_t mcNum) {
  if (mcNum == 0) return 1;
  policyDbInfo info;
  if (getPolicyInfo(domain, mgmtClass, nullptr, fmDbMgmtClassEntry, &info) != 0) return 1;
  return info.mcNum == mcNum ? 1 : 0;
}

// Same rules as matchMC, with the copy group found under its domain and management class.
int fmDbObjectDatabase::matchCG(const char* domain, const char* mgmtClass, const char* copyGroup, uint32_t cgNum) {
  if (cgNum == 0) return 1;
  policyDbInfo info;
  if (getPolicyInfo(domain, mgmtClass, copyGroup, fmDbCopyGroupEntry, &info) != 0) return 1;
  return info.cgNum == cgNum ? 1 : 0;
}

// All criteria must hold. The plain number comparisons come first, so an object of the wrong state
// or type costs no policy lookup.
int fmDbObjectDatabase::objQueryCompare(const objectDbInfo* info, const fmDbObjectQueryCriteria* criteria) {
  char domain[31], mc[31], cg[31];
  // The stored names are fixed-width fields that may fill their whole width without a terminator;
  // the precision stops the read at the field's end.
  snprintf(domain, sizeof domain, "%.*s", int(sizeof info->domain), info->domain);
  snprintf(mc, sizeof mc, "%.*s", int(sizeof info->mgmtClass), info->mgmtClass);
  snprintf(cg, sizeof cg, "%.*s", int(sizeof info->copyGroup), info->copyGroup);
  return matchObjectState(info->objState, criteria->objState) && matchObjectType(info->objType, criteria->objType) &&
                 matchMC(domain, mc, criteria->mcNum) && matchCG(domain, mc, cg, criteria->cgNum) &&
                 matchPitRestoreDate(&info->insertDate, &criteria->pitDate)
             ? 1
             : 0;
}

// ---- results ----

fmbDObjectQueryResults* fmDbObjectDatabase::allocQueryResult(const char* fs, const char* hl, const char* ll,
                                                             const objectDbInfo* info) {
  // A result needs all three names and an info record. On refusal the caller gets null and finds
  // the reason in lastCode.
  if (noText(fs) || noText(hl) || noText(ll) || info == nullptr) {
    lastCode = -1;
    return nullptr;
  }
  // Only the used part of the variable info is copied, capped at the field's size so that a larger
  // stored length cannot read past the record.
  size_t used = std::min<size_t>(info->objInfoLen, sizeof info->objInfo);
  // The block ends its fixed part right after the used info bytes and puts the names there, so
  // nobody may touch objInfo beyond that length. For "/home", "/docs" and "/a.txt" the tail is 6 +
  // 6 + 7 = 19 bytes, with hlName at head + 6 and llName at head + 12.
  size_t head = offsetof(fmbDObjectQueryResults, objInfo) + offsetof(objectDbInfo, objInfo) + used;
  size_t fsLength = strlen(fs) + 1, hlLength = strlen(hl) + 1, llLength = strlen(ll) + 1;
  char* block = static_cast<char*>(malloc(head + fsLength + hlLength + llLength));
  if (block == nullptr) {
    lastCode = kRcNoMemory;
    return nullptr;
  }
  // malloc leaves the memory unset. Clearing the fields ahead of objInfo makes the file-space and
  // policy numbers read 0 when the lookups below find nothing.
  memset(block, 0, offsetof(fmbDObjectQueryResults, objInfo));
  fmbDObjectQueryResults* r = reinterpret_cast<fmbDObjectQueryResults*>(block);
  memcpy(&r->objInfo, info, offsetof(objectDbInfo, objInfo) + used);
  r->fsName = block + head;
  r->hlName = r->fsName + fsLength;
  r->llName = r->hlName + hlLength;
  memcpy(r->fsName, fs, fsLength);
  memcpy(r->hlName, hl, hlLength);
  memcpy(r->llName, ll, llLength);
  fsDbInfo fsInfo;
  // A failed lookup here does not fail the result; the id and code page just stay 0.
  if (getFSInfo(fs, &fsInfo) == 0) {
    r->fsId = fsInfo.fsId;
    r->codePage = fsInfo.codePage;
  }
  char domain[31], mc[31], cg[31];
  snprintf(domain, sizeof domain, "%.*s", int(sizeof info->domain), info->domain);
  snprintf(mc, sizeof mc, "%.*s", int(sizeof info->mgmtClass), info->mgmtClass);
  snprintf(cg, sizeof cg, "%.*s", int(sizeof info->copyGroup), info->copyGroup);
  // The policy numbers are filled in only for objects that name all three levels. A lookup that
  // fails is traced and leaves its number at 0, so the object is still returned.
  if (domain[0] != '\0' && mc[0] != '\0' && cg[0] != '\0') {
    policyDbInfo p;
    int rc = getPolicyInfo(domain, mc, nullptr, fmDbMgmtClassEntry, &p);
    if (rc == 0)
      r->mcNum = p.mcNum;
    else
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                  "allocQueryResult(): Unable to locate management class '%s', getPolicyInfo(): rc=%d.\n", mc, rc);
    rc = getPolicyInfo(domain, mc, cg, fmDbCopyGroupEntry, &p);
    if (rc == 0)
      r->cgNum = p.cgNum;
    else
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                  "allocQueryResult(): Unable to locate copy group '%s:%s', getPolicyInfo(): rc=%d.\n", mc, cg, rc);
  }
  return r;
}

// One free is enough because the three names live in the same block. Results come from malloc, so
// they must be released here and never with delete.
void fmDbObjectDatabase::freeQueryResult(fmbDObjectQueryResults* result) { free(result); }

void freeGroupMemberList(LinkedList_t* list) { delete_LinkedList(list); }

// The code picks the kind of entry: 0 queues an object, 947 the end mark, anything else an error.
// The queue owns the result only when this returns 0; otherwise the caller must free it.
int fmDbObjectDatabase::queueQueryResult(fmQueryHandle* handle, fmbDObjectQueryResults* result, int code) {
  int kind = code == 0 ? kFmQueueObjects : code == kRcNoMore ? kFmQueueEnd : kFmQueueError;
  fmQueryResultEntry* entry = new (std::nothrow) fmQueryResultEntry{uint32_t(kind), code, result};
  if (entry == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "queueQueryResult(): memory allocation error .\n");
    return kRcNoMemory;
  }
  int rc = handle->fifo->fifoQinsert(handle->fifo, entry);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "queueQueryResult(): fifoQInsert: rc=%d .\n", rc);
    delete entry;  // the result stays the caller's
  }
  return rc;
}

// ---- lookups ----

int fmDbObjectDatabase::storeCode() {
  // Callers take 0 for success, so a store failure that left no code is turned into -1.
  int rc = dbGetLastError();
  return rc != 0 ? rc : -1;
}

// Reads the entry that covers all versions of one name, whose key is built with object id 0. The
// returned code is also kept in lastCode on failure, and info is written only on success. The key
// and raw entry are optional outputs.
int fmDbObjectDatabase::QueryObjectVersionInfo(const char* fs, const char* hl, const char* ll,
                                               objectVersionsDbInfo* info, std::string* versionsKey,
                                               fmDBRecord* versionsEntry) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (noText(fs) || noText(hl) || noText(ll) || info == nullptr) return lastCode = -1;
  char k[kFmDbKeySize];
  // A key the store cannot hold is never found.
  if (buildObjectKey(fs, hl, ll, 0, k, nullptr) == nullptr) return lastCode = kRcNotFound;
  void* r = dbQueryEntry(k);
  // The store gives two different answers: null means no such entry, while dbErrorRecord means the
  // read itself failed and the store's own code is passed on.
  if (r == nullptr) return lastCode = kRcNotFound;
  if (r == dbErrorRecord) return lastCode = storeCode();
  const fmDBRecord* entry = static_cast<const fmDBRecord*>(r);
  if (!entryValid(entry) || entry->entryType != fmDbObjectVersionsEntry) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "QueryObjectVersionInfo(): '%s' is not a versions entry .\n", k);
    return lastCode = -1;
  }
  memcpy(info, entry->payload, sizeof *info);
  if (versionsKey != nullptr) *versionsKey = k;
  if (versionsEntry != nullptr) memcpy(versionsEntry, entry, sizeof *versionsEntry);
  return 0;
}

// Finds an object by id in two steps: the id entry gives the file-space id and the two names, and
// these with the id build the key of the object entry. The caller owns the result and releases it
// with freeQueryResult; null means a failure.
fmbDObjectQueryResults* fmDbObjectDatabase::QueryObjectVersion(uint64_t objId, std::string* objKey,
                                                               fmDBRecord* objEntry, std::string* idKey,
                                                               fmDBRecord* idEntry) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (objId == 0) {
    lastCode = -1;
    return nullptr;
  }
  char k[kFmDbKeySize];
  buildOBJIDKey(objId, k);
  void* r = dbQueryEntry(k);
  if (r == nullptr || r == dbErrorRecord) {
    lastCode = r == nullptr ? kRcNotFound : storeCode();
    return nullptr;
  }
  fmDBRecord id;
  // Copied because the names below are read through a pointer into this entry, which must not
  // depend on the store's record once the second lookup runs.
  memcpy(&id, r, sizeof id);
  if (!entryValid(&id) || id.entryType != fmDbObjectIdEntry) {
    lastCode = -1;
    return nullptr;
  }
  // The id key must be handed out now, since k is overwritten with the object key further down.
  // These two outputs may thus be set even when the function later returns null.
  if (idKey != nullptr) *idKey = k;
  if (idEntry != nullptr) memcpy(idEntry, &id, sizeof id);
  const objectIdDbInfo* where = reinterpret_cast<const objectIdDbInfo*>(id.payload);
  // Each name buffer is one longer than its stored field, so a name that fills the field still
  // gets its terminator.
  char fsName[kFmDbKeySize], hl[sizeof where->hl + 1], ll[sizeof where->ll + 1];
  snprintf(hl, sizeof hl, "%.*s", int(sizeof where->hl), where->hl);
  snprintf(ll, sizeof ll, "%.*s", int(sizeof where->ll), where->ll);
  if (getFSName(where->fsId, fsName) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "QueryObjectVersion(): error locating fsid %d.\n",
                int(where->fsId));
    return nullptr;
  }
  if (buildObjectKey(fsName, hl, ll, objId, k, nullptr) == nullptr) {
    lastCode = kRcNotFound;
    return nullptr;
  }
  r = dbQueryEntry(k);
  if (r == nullptr || r == dbErrorRecord) {
    lastCode = r == nullptr ? kRcNotFound : storeCode();
    return nullptr;
  }
  fmDBRecord object;
  memcpy(&object, r, sizeof object);
  if (!entryValid(&object) || object.entryType != fmDbObjectEntry) {
    lastCode = -1;
    return nullptr;
  }
  if (objKey != nullptr) *objKey = k;
  if (objEntry != nullptr) memcpy(objEntry, &object, sizeof object);
  fmbDObjectQueryResults* result =
      allocQueryResult(fsName, hl, ll, reinterpret_cast<const objectDbInfo*>(object.payload));
  // On failure allocQueryResult has already set lastCode, which is left as it is.
  if (result != nullptr) lastCode = 0;
  return result;
}

// Goes from the name to its versions entry, then by the active id to the object. The recursive
// mutex lets both inner calls take the lock again while it is held across them, so the id and the
// object belong together.
fmbDObjectQueryResults* fmDbObjectDatabase::QueryActiveObject(const char* fs, const char* hl, const char* ll) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  objectVersionsDbInfo info;
  if (QueryObjectVersionInfo(fs, hl, ll, &info, nullptr, nullptr) != 0) return nullptr;
  // Versions can exist without an active one; that is reported as not found.
  if (info.activeObjId == 0) {
    if (TR_FMDB_OBJDB) trPrintf(__FILE__, __LINE__, "QueryActiveObject(): no active version exists .\n");
    lastCode = kRcNotFound;
    return nullptr;
  }
  return QueryObjectVersion(info.activeObjId, nullptr, nullptr, nullptr, nullptr);
}

// ---- the criteria query ----

int fmDbObjectDatabase::objectQueryCallback(const char* key, void* record, void* arg) {
  // Returning 0 goes on to the next key, kDbWalkStop ends the walk normally, and any other value
  // ends it as an error that fails the query.
  fmObjectQueryHandle* h = static_cast<fmObjectQueryHandle*>(arg);
  if (strncmp(key, h->prefix.c_str(), h->prefix.size()) != 0) return localdb::kDbWalkStop;  // past the file space or name
  const fmDBRecord* entry = static_cast<const fmDBRecord*>(record);
  if (!entryValid(entry) || entry->entryType != fmDbObjectEntry) return 0;
  const fmDbObjectQueryCriteria* c = static_cast<const fmDbObjectQueryCriteria*>(h->criteria);
  keyPart names[3];
  // The prefix alone does not settle the file space: for "/a" it also fits a key of a file space
  // named "/a::b". The entry's component table tells the two apart.
  if (!keyNames(key, entry, names) || !partEquals(names[0], c->fsName)) return 0;
  h->fsReached = true;
  h->hlMatched = matchNamePart(names[1], c->hlName, h->hlLength, h->hlState) != 0;
  // The low-level name is tested only when the high-level one matched, so a mismatch there skips
  // the second comparison.
  h->llMatched = h->hlMatched && matchNamePart(names[2], c->llName, h->llLength, h->llState) != 0;
  if (!h->llMatched) return 0;
  const objectDbInfo* info = reinterpret_cast<const objectDbInfo*>(entry->payload);
  // A group query looks at group id, group type and object type only; state, management class and
  // copy group in the criteria play no part in it.
  bool take = c->groupId != 0 ? info->groupId == c->groupId && matchGroupType(info->groupType, c->groupType) &&
                                    matchObjectType(info->objType, c->objType)
                              : h->db->objQueryCompare(info, c) != 0;
  if (!take) return 0;
  // The key parts are not terminated, so allocQueryResult needs copies that are.
  std::string hl(names[1].text, names[1].length), ll(names[2].text, names[2].length);
  fmbDObjectQueryResults* result = h->db->allocQueryResult(c->fsName, hl.c_str(), ll.c_str(), info);
  if (result == nullptr) return kRcNoMemory;
  int rc = h->db->queueQueryResult(h, result, 0);
  // A result that was not queued still belongs to this callback.
  if (rc != 0) freeQueryResult(result);
  return rc;
}

// Runs the whole query before it returns, so reading results later needs neither the walk nor its
// locks. The criteria stay the caller's: the handle keeps a pointer to them, and a blank fsName is
// filled in from fsId. A non-null handle must be given to fmDbObjDbQueryEnd.
fmQueryHandle* fmDbObjectDatabase::fmDbObjDbQueryBegin(fmDbObjectQueryCriteria* c) {
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  std::lock_guard<std::recursive_mutex> holdWalk(walkMutex);
  if (c == nullptr || (c->fsName[0] == '\0' && c->fsId == 0)) {
    lastCode = -1;
    return nullptr;
  }
  if (c->fsName[0] == '\0') {
    char name[kFmDbKeySize];
    // The name must fit with its terminator, hence >= and not >.
    if (getFSName(c->fsId, name) != 0 || strlen(name) >= sizeof c->fsName) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbQueryBegin(): Unable to locate fsname for fsid %d.\n",
                  int(c->fsId));
      lastCode = -1;
      return nullptr;
    }
    memcpy(c->fsName, name, strlen(name) + 1);
  }
  fmObjectQueryHandle* h = new (std::nothrow) fmObjectQueryHandle{};
  if (h != nullptr) h->fifo = newfifoObject();
  if (h == nullptr || h->fifo == nullptr) {
    delete h;
    lastCode = kRcNoMemory;
    return nullptr;
  }
  // Every result is queued before the caller can read one: the queue must
  // never wait for a reader.
  h->fifo->fifoQchangeMaxQSize(h->fifo, INT32_MAX - h->fifo->fifoQreturnMaxQSize(h->fifo));
  h->criteria = c;
  h->queryType = kFmQueryObjects;
  h->db = this;
  h->hlState = getWildCardState(c->hlName, &h->hlLength);
  h->llState = getWildCardState(c->llName, &h->llLength);
  // The walk takes the whole file space, or one high-level name, from its
  // first key on: every name the patterns may match lies behind the start.
  h->prefix = std::string(kObjectPrefix) + c->fsName + "::";
  // An exact high-level name narrows the walk. For "/home" and "/docs" the prefix is
  // "::OBJECT::/home::/docs::"; for "/d*" it stays "::OBJECT::/home::" and the callback sorts out
  // the names.
  if (h->hlState == notWildcarded) h->prefix += std::string(c->hlName) + "::";

  bool done = false;
  // With both names exact and state 1 asked for, the versions entry leads straight to the active
  // object and no walk is needed. The type and policy criteria are still checked; if nothing is
  // queued here, the walk decides.
  if (c->objId == 0 && h->hlState == notWildcarded && h->llState == notWildcarded && c->objState == 1 &&
      c->groupId == 0) {
    fmbDObjectQueryResults* active = QueryActiveObject(c->fsName, c->hlName, c->llName);
    if (active != nullptr && objQueryCompare(&active->objInfo, c)) {
      done = queueQueryResult(h, active, 0) == 0;
      if (!done) freeQueryResult(active);
    } else {
      freeQueryResult(active);
    }
  } else if (c->objId != 0) {
    fmbDObjectQueryResults* one = QueryObjectVersion(c->objId, nullptr, nullptr, nullptr, nullptr);
    if (one != nullptr && one->objInfo.groupType == c->groupType) {
      done = queueQueryResult(h, one, 0) == 0;
      if (!done) freeQueryResult(one);
    } else {
      freeQueryResult(one);
    }
  }
  int rc = 0;
  if (!done) {
    rc = dbQuery(objectQueryCallback, h->prefix.c_str(), h);
    // Leaving the prefix range is the usual way for a walk to finish, not an error.
    if (rc == localdb::kDbWalkStop) rc = 0;
  }
  if (rc == 0) {
    if (TR_FMDB_OBJDB)
      trPrintf(__FILE__, __LINE__,
               "fmDbObjDbQueryBegin(): Query successfully completed, queueing NO_MORE_FILES entry.\n");
    // The end mark goes in last, behind all objects, so the reader meets it only after every
    // result.
    rc = queueQueryResult(h, nullptr, kRcNoMore);
  }
  if (rc != 0) {
    // Frees whatever was queued before the failure. lastCode is set afterwards so that it holds
    // the query's own error.
    fmDbObjDbQueryEnd(h);
    lastCode = rc;
    return nullptr;
  }
  lastCode = 0;
  return h;
}

// Returns 0 with a result that the caller must free, 947 at the end, or an error code; without a
// result *result is null.
int fmDbObjectDatabase::fmDbObjDbGetNextQueryResult(fmQueryHandle* handle, fmbDObjectQueryResults** result) {
  if (handle == nullptr || result == nullptr || handle->fifo == nullptr) return -1;
  *result = nullptr;
  void* item = nullptr;
  int rc = handle->fifo->fifoQFlushing(handle->fifo, &item);
  fmQueryResultEntry* entry = static_cast<fmQueryResultEntry*>(item);
  if (rc != 0 || entry == nullptr) return rc != 0 ? rc : kRcNoMore;
  if (entry->kind == uint32_t(kFmQueueObjects)) {
    *result = static_cast<fmbDObjectQueryResults*>(entry->result);
    // Only the wrapper is deleted; the result has passed to the caller.
    delete entry;
    TRACEQUERYRESULT(*result);
    return 0;
  }
  // Saved now because the entry is freed before the code is returned.
  int code = entry->code;
  if (entry->kind == uint32_t(kFmQueueEnd)) {
    handle->fifo->fifoQpush(handle->fifo, entry, 1);  // every later call ends too
    return kRcNoMore;
  }
  trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbGetNextQueryResult(): query processing error, rc=%d .\n",
              code);
  freeQueueEntry(entry);
  return code;
}

// May be called before all results are read: those still queued are freed with their entries.
// Results already handed out are not touched and stay the caller's.
void fmDbObjectDatabase::fmDbObjDbQueryEnd(fmQueryHandle* handle) {
  if (handle == nullptr) return;
  if (handle->fifo != nullptr) {
    void* item = nullptr;
    while (handle->fifo->fifoQFlushing(handle->fifo, &item) == 0 && item != nullptr) {
      freeQueueEntry(static_cast<fmQueryResultEntry*>(item));
      item = nullptr;
    }
    deletefifoObject(handle->fifo);
  }
  // The cast makes delete run the full handle's destructor, which releases the prefix string.
  delete static_cast<fmObjectQueryHandle*>(handle);
}

// ---- lists ----

// The version list reads the name's own entries: a name that holds "*" or
// "?" is a name here, never a pattern for its neighbours.
LinkedList_t* fmDbObjectDatabase::fmDbObjDbLoadObjectVersionList(const char* fs, const char* hl, const char* ll,
                                                                 objectVersionsDbInfo* info) {
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  std::lock_guard<std::recursive_mutex> holdWalk(walkMutex);
  if (noText(fs) || noText(hl) || noText(ll)) {
    lastCode = -1;
    return nullptr;
  }
  objectVersionsDbInfo own;
  if (info == nullptr) info = &own;
  // Without a versions entry there is no list: the caller gets null and lastCode from this lookup,
  // not an empty list.
  int rc = QueryObjectVersionInfo(fs, hl, ll, info, nullptr, nullptr);
  if (rc != 0) return nullptr;
  LinkedList_t* list = new_LinkedList(ObjListDestructor, 0);
  if (list == nullptr) {
    lastCode = kRcNoMemory;
    return nullptr;
  }
  // The closing "::" keeps the walk to this very name; without it "/a.txt" would also run through
  // the keys of "/a.txt2".
  versionWalk walk{this, std::string(kObjectPrefix) + fs + "::" + hl + "::" + ll + "::", fs, hl, ll, list, 0};
  auto callback = [](const char* key, void* record, void* arg) -> int {
    versionWalk* w = static_cast<versionWalk*>(arg);
    if (strncmp(key, w->prefix.c_str(), w->prefix.size()) != 0) return localdb::kDbWalkStop;
    const fmDBRecord* entry = static_cast<const fmDBRecord*>(record);
    if (!entryValid(entry) || entry->entryType != fmDbObjectEntry) return 0;
    keyPart names[3];
    if (!keyNames(key, entry, names) || !partEquals(names[0], w->fs) || !partEquals(names[1], w->hl) ||
        !partEquals(names[2], w->ll))
      return 0;
    fmbDObjectQueryResults* r =
        w->db->allocQueryResult(w->fs, w->hl, w->ll, reinterpret_cast<const objectDbInfo*>(entry->payload));
    if (r == nullptr) return w->rc = kRcNoMemory;
    if (w->list->InsertAtBottom(w->list, r) == nullptr) {
      // A result the list did not take has no other owner.
      freeQueryResult(r);
      return w->rc = kRcNoMemory;
    }
    return 0;
  };
  rc = dbQuery(callback, walk.prefix.c_str(), &walk);
  if (rc == localdb::kDbWalkStop) rc = 0;
  if (rc != 0) {
    delete_LinkedList(list);
    // The callback's own code is preferred, as it names the cause more closely than the walk's
    // return value.
    lastCode = walk.rc != 0 ? walk.rc : rc;
    return nullptr;
  }
  // Key order stops being id order at 10^8; the list is the ids' order.
  list->SortList(list, compareById, nullptr);
  lastCode = 0;
  return list;
}

// Loads a group as a tree, calling itself for members that lead groups. At level 0 the leader
// comes first in the list; deeper lists leave it out because the parent list already holds it. If
// 10 leads 11 and 12, and 12 leads 13, the list is 10, 11, 12 at level 1, and 12 has a subgroup
// with 13 at level 2.
LinkedList_t* fmDbObjectDatabase::LoadGroupMemberList(uint64_t leaderId, uint16_t level) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (leaderId == 0) {
    lastCode = -1;
    return nullptr;
  }
  fmbDObjectQueryResults* leader = QueryObjectVersion(leaderId, nullptr, nullptr, nullptr, nullptr);
  if (leader == nullptr) return nullptr;
  if (leader->objInfo.groupLeader == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "LoadGroupMemberList(): The specified object isn't a group leader .\n");
    freeQueryResult(leader);
    lastCode = -1;
    return nullptr;
  }
  // Levels 0 to 63 load. Reaching 64 fails the whole tree, since a null subgroup makes each caller
  // up the chain give up as well.
  if (level >= kGroupDepthMax) {
    // Groups nest as a tree; deeper than this they point back into themselves.
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "LoadGroupMemberList(): groups nest deeper than %d levels below object id %llu .\n", kGroupDepthMax,
                static_cast<unsigned long long>(leaderId));
    freeQueryResult(leader);
    lastCode = -1;
    return nullptr;
  }
  fmDbObjectQueryCriteria c{};
  // Copied before the leader is freed below; the members are searched in the leader's file space
  // only.
  snprintf(c.fsName, sizeof c.fsName, "%s", leader->fsName);
  LinkedList_t* list = new_LinkedList(MemberListDestructor, 0);
  // Takes over the result in either case: the list owns it on success, and it is freed here on
  // failure, so callers must not free it.
  auto append = [&](fmbDObjectQueryResults* r) {
    fmDbGroupMember* m = new (std::nothrow) fmDbGroupMember{r, uint16_t(level + 1), nullptr};
    if (m == nullptr || list->InsertAtBottom(list, m) == nullptr) {
      delete m;
      freeQueryResult(r);
      return false;
    }
    return true;
  };
  if (list == nullptr) {
    freeQueryResult(leader);
    lastCode = kRcNoMemory;
    return nullptr;
  }
  if (level != 0) {
    freeQueryResult(leader);
  } else if (!append(leader)) {
    delete_LinkedList(list);
    lastCode = kRcNoMemory;
    return nullptr;
  }
  // The masks let every state, group type and object type through, and the blank names match
  // everything, so the group id alone selects.
  c.groupId = leaderId;
  c.objState = 255;
  c.groupType = 255;
  c.objType = 254;
  fmQueryHandle* q = fmDbObjDbQueryBegin(&c);
  if (q == nullptr) {
    delete_LinkedList(list);
    return nullptr;
  }
  fmbDObjectQueryResults* r = nullptr;
  int rc;
  // The loop keeps reading after a failed append so that each result finds an owner. append stands
  // before && so that it runs every time, and ok stays false once it has failed.
  bool ok = true;
  while ((rc = fmDbObjDbGetNextQueryResult(q, &r)) == 0) ok = append(r) && ok;
  fmDbObjDbQueryEnd(q);
  // 947 is the only proper end; any other code means the member list is incomplete and it is
  // dropped.
  if (rc != kRcNoMore || !ok) {
    delete_LinkedList(list);
    lastCode = ok ? rc : kRcNoMemory;
    return nullptr;
  }
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    fmDbGroupMember* m = static_cast<fmDbGroupMember*>(n->data);
    // The leader is skipped because loading it again would start the same group over, level after
    // level, until the depth limit failed the load.
    if (m->result->objInfo.groupLeader == 0 || m->result->objInfo.objId == leaderId) continue;
    m->subGroup = LoadGroupMemberList(m->result->objInfo.objId, uint16_t(level + 1));
    // lastCode already holds the reason from the inner call. Deleting the list also frees the
    // subgroups loaded so far.
    if (m->subGroup == nullptr) {
      delete_LinkedList(list);
      return nullptr;
    }
  }
  lastCode = 0;
  return list;
}
