// Inserting object versions, tying them into groups and renaming objects
// (see object_db.h). An insert or a rename that fails part-way writes back
// what it had changed, so that the names and the counters stay as they were.
#include <cstring>
#include <string>
#include <vector>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/object_db.h"

using namespace repository;

namespace {

// Used when a query returns no record. The rename also compares lookup results with it, to tell a
// free target name from a real failure.
constexpr int kRcNotFound = 104;
constexpr int kRcKeyTooLong = 119;
// The version count is kept in 16 bits, so one more than 65535 would wrap to 0. Insert and rename
// both check this limit before they change anything.
constexpr uint16_t kMaxVersions = UINT16_MAX;

bool noText(const char* text) { return text == nullptr || text[0] == '\0'; }

// Clears the whole field and copies at most width - 1 characters, so the field always ends in a
// zero byte. A 40-character text in a 30-byte field keeps its first 29. A null text leaves the
// field all zero; width must be at least 1.
void setField(char* field, size_t width, const char* text) {
  memset(field, 0, width);
  if (text != nullptr) strncpy(field, text, width - 1);
}

std::string fieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// These two return a view into the entry's payload, not a copy. Writing through the pointer
// changes the entry, and the pointer is good only as long as the entry lives. The entry must be of
// the matching type.
objectVersionsDbInfo* versionsOf(fmDBRecord& entry) { return reinterpret_cast<objectVersionsDbInfo*>(entry.payload); }
objectDbInfo* objectOf(fmDBRecord& entry) { return reinterpret_cast<objectDbInfo*>(entry.payload); }

}  // namespace

// What a rename changed, to be written back when a later step fails.
struct fmDbRenameUndo {
  // One version's keys under the old and new name, the key of its id entry, and both entries as
  // they were before the rename touched them.
  struct moved {
    std::string oldKey, newKey, idKey;
    fmDBRecord object, id;
  };
  std::vector<moved> versions;
  // Set only once the target's former active version has been written as inactive; until then the
  // key and entry below are not used.
  bool deactivated = false;
  std::string deactivatedKey;
  fmDBRecord deactivatedEntry;
};

// Traces the entry, then stores it under k. Success leaves lastCode alone; failure puts the
// store's code in lastCode and returns it, so callers can undo earlier steps and still report the
// first error.
int fmDbObjectDatabase::writeEntry(const std::string& k, const fmDBRecord* entry, const char* caller) {
  TRACEDBENTRY(caller, entry);
  if (dbUpdEntry(k.c_str(), entry) == 0) return 0;
  int rc = storeCode();
  trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "%s(): db update failed, db result code=%d .\n", caller, rc);
  return lastCode = rc;
}

// Takes back what createObjId did: removes the id entry and resets both counters. The two "before"
// values must have been read before createObjId was called, with other inserts kept out since
// then.
void fmDbObjectDatabase::undoObjId(uint64_t objId, uint64_t lastBefore, uint64_t countBefore) {
  std::lock_guard<std::recursive_mutex> hold(objIdMutex);
  char k[kFmDbKeySize];
  if (buildOBJIDKey(objId, k) != nullptr) dbDelEntry(k);
  lastObjId = lastBefore;
  numObjects = countBefore;
  // Called after both counters are reset and while objIdMutex is still held, so it works on the
  // restored pair.
  updateObjInfo();
}

// Turns the names into numbers and starts the rebind. The order is management class, copy group
// within that class, then filespace; the first failing lookup ends the method before anything is
// rebound. It returns the code without setting lastCode itself, which is left to the caller.
int fmDbObjectDatabase::rebindName(const char* fs, const char* hl, const char* ll, const char* domain,
                                   const char* mgmtClass, const char* copyGroup, const char* caller) {
  policyDbInfo mc, cg;
  int rc = getPolicyInfo(domain, mgmtClass, nullptr, fmDbMgmtClassEntry, &mc);
  if (rc == 0) rc = getPolicyInfo(domain, mgmtClass, copyGroup, fmDbCopyGroupEntry, &cg);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "%s():  GetPolicyInfo(): rc=%d .\n", caller, rc);
    return rc;
  }
  fsDbInfo info;
  rc = getFSInfo(fs, &info);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "%s():  getFSInfo(): rc=%d .\n", caller, rc);
    return rc;
  }
  rc = fmDbObjDbRebind(info.fsId, hl, ll, 254, cg.cgNum, mc.mcNum);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "%s(): fmDbObjDbRebind(): rc=%d .\n", caller, rc);
  return rc;
}

// ---- insert ----

uint64_t fmDbObjectDatabase::fmDbObjDbInsertObject(const char* fs, const char* hl, const char* ll, uint8_t objType,
                                                   uint8_t groupType, uint8_t groupLeader, uint64_t groupId,
                                                   uint16_t objInfoLen, const char* owner, const char* domain,
                                                   const char* mgmtClass, const char* copyGroup,
                                                   const uint8_t* objInfo) {
  // The three name parts must hold text. Owner, domain and the two policy names may be empty but
  // not null, and objInfo may be null only when its length is 0.
  if (noText(fs) || noText(hl) || noText(ll) || owner == nullptr || domain == nullptr || mgmtClass == nullptr ||
      copyGroup == nullptr || (objInfo == nullptr && objInfoLen != 0)) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject(): NULL or empty string specified .\n");
    lastCode = -1;
    return 0;
  }
  // Keeps the later memcpy of objInfo within the entry's fixed array.
  if (objInfoLen > sizeof(objectDbInfo::objInfo)) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject(): Null objinfo or invalid objinfo length\n");
    lastCode = -1;
    return 0;
  }
  // These two outlive the locked block below, because the rebind runs after this method has
  // released operationMutex.
  bool rebind = false;
  uint64_t id = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(operationMutex);
    char versionsKey[kFmDbKeySize], objectKey[kFmDbKeySize];
    fmDBRecord versions, object, previous, previousBefore;
    // A key built with id 0 belongs to the name's versions entry; the versions themselves use
    // their own ids, which are never 0 here because 0 from createObjId means failure. The call
    // also fills the entry's component table.
    if (buildObjectKey(fs, hl, ll, 0, versionsKey, versions.keyComp) == nullptr) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject(): the key of '%s%s' is too long .\n", hl,
                  ll);
      lastCode = kRcKeyTooLong;
      return 0;
    }
    // Null means that the name has no entry yet and this is its first version. dbErrorRecord means
    // that the query itself failed and must not be taken for a record.
    void* r = dbQueryEntry(versionsKey);
    bool first = r == nullptr;
    if (r == dbErrorRecord) {
      int rc = storeCode();
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject(): query failure, db result = %d .\n", rc);
      lastCode = rc;
      return 0;
    }
    // The table just built is kept aside, because the copy of the stored record below overwrites
    // the whole entry, table included. It is put back once the entry is filled.
    keyCompInfo table[4];
    memcpy(table, versions.keyComp, sizeof table);
    if (first) {
      initEntry(&versions, fmDbObjectVersionsEntry);
    } else {
      // The work is done on a copy, so the changes below reach the store only through writeEntry.
      memcpy(&versions, r, sizeof versions);
      std::string active = fieldText(versionsOf(versions)->activeMgmtClass, 33);
      // An empty class name asks for no rebind. Otherwise a name active under class A that is now
      // inserted with class B has its versions rebound at the end.
      if (mgmtClass[0] != '\0' && active != mgmtClass) {
        rebind = true;
        if (TR_FMDB_OBJDB)
          trPrintf(__FILE__, __LINE__,
                   "fmDbObjDbInsertObject(): specified mngmnt class %s differs from active mngmnt class %s, object "
                   "will be rebound.\n",
                   mgmtClass, active.c_str());
      }
    }
    memcpy(versions.keyComp, table, sizeof table);
    objectVersionsDbInfo* v = versionsOf(versions);
    // Checked before an id is created, so a refusal here has nothing to undo.
    if (v->numVersions == kMaxVersions) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject(): '%s%s' has %u versions already .\n",
                  hl, ll, unsigned(kMaxVersions));
      lastCode = -1;
      return 0;
    }
    // Both counters are read before createObjId changes them; each later failure resets them to
    // these values.
    uint64_t lastBefore = lastObjId, countBefore = numObjects;
    id = createObjId(fs, hl, ll);
    if (id == 0) {
      // An id entry written before the global entry failed goes again.
      if (lastObjId != lastBefore) undoObjId(lastObjId, lastBefore, countBefore);
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject():  error creating object id .\n");
      lastCode = -1;
      return 0;
    }
    // One date serves the whole insert, so the new version's insert date and the former version's
    // expiry date are the same.
    nfDate now;
    fmDbObjDbToday(&now);
    initEntry(&object, fmDbObjectEntry);
    objectDbInfo* o = objectOf(object);
    o->objState = 1;
    o->insertDate = now;
    o->objInfoLen = objInfoLen;
    o->objType = objType;
    o->objId = id;
    o->groupId = groupId;
    // Membership in a group overrides the type given: groupId 7 with groupType 1 stores 2, while
    // groupId 0 with groupType 1 stores 1. fmDbObjDbAssignToGroup stores the same 2 for a member.
    o->groupType = groupId != 0 ? 2 : groupType;
    o->groupLeader = groupLeader;
    setField(o->owner, sizeof o->owner, owner);
    setField(o->domain, sizeof o->domain, domain);
    setField(o->mgmtClass, sizeof o->mgmtClass, mgmtClass);
    setField(o->copyGroup, sizeof o->copyGroup, copyGroup);
    if (objInfoLen != 0) memcpy(o->objInfo, objInfo, objInfoLen);
    buildObjectKey(fs, hl, ll, id, objectKey, object.keyComp);
    // Common exit for failures after the id exists. objectWritten says whether the object entry is
    // in the store and has to be deleted. lastCode is set last, so that no undo step can replace
    // the code being reported.
    auto fail = [&](int rc, bool objectWritten) {
      if (objectWritten) dbDelEntry(objectKey);
      undoObjId(id, lastBefore, countBefore);
      lastCode = rc;
      return uint64_t(0);
    };
    int rc = writeEntry(objectKey, &object, "fmDbObjDbInsertObject");
    if (rc != 0) return fail(rc, false);

    char previousKey[kFmDbKeySize];
    bool deactivated = false;
    // A first version, or a name whose versions are all inactive, has no former active version to
    // change.
    if (!first && v->activeObjId != 0) {
      buildObjectKey(fs, hl, ll, v->activeObjId, previousKey, nullptr);
      r = dbQueryEntry(previousKey);
      if (r == nullptr || r == dbErrorRecord) {
        rc = r == nullptr ? kRcNotFound : storeCode();
        trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                    "fmDbObjDbInsertObject(): error locating the active version '%s', rc=%d .\n", previousKey, rc);
        return fail(rc, true);
      }
      memcpy(&previous, r, sizeof previous);
      // Kept unchanged so that the former version can be made active again if the versions entry
      // cannot be written.
      previousBefore = previous;
      objectOf(previous)->objState = 2;
      objectOf(previous)->expiryDate = now;
      rc = writeEntry(previousKey, &previous, "fmDbObjDbInsertObject");
      if (rc != 0) return fail(rc, true);
      deactivated = true;
    }
    // A versions entry may exist with a count of 0; the new version is then the oldest too, as
    // with a new name.
    if (first || v->numVersions == 0) {
      v->oldestObjId = id;
      v->oldestInsertDate = now;
    }
    // With 3 versions and id 7 active, inserting id 12 gives 4 versions with 12 active, and the
    // oldest stays as it was. The limit check above keeps the sum within 16 bits.
    v->numVersions = uint16_t(v->numVersions + 1);
    v->activeObjId = id;
    setField(v->activeMgmtClass, sizeof v->activeMgmtClass, mgmtClass);
    rc = writeEntry(versionsKey, &versions, "fmDbObjDbInsertObject");
    if (rc != 0) {
      // The former version is restored first, then fail removes the new object entry and its id.
      if (deactivated) dbUpdEntry(previousKey, &previousBefore);
      return fail(rc, true);
    }
  }
  // A failed rebind is only logged. The version is already stored, so the insert still returns its
  // id with lastCode 0.
  if (rebind && rebindName(fs, hl, ll, domain, mgmtClass, copyGroup, "fmDbObjDbInsertObject") != 0)
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInsertObject(): rebind failed .\n");
  lastCode = 0;
  return id;
}

// ---- groups ----

int fmDbObjectDatabase::fmDbObjDbAssignToGroup(uint64_t leaderId, uint64_t objId, uint8_t groupType) {
  // The delete/rename lock comes before the operation lock, as in the rename below. Taking them in
  // the other order elsewhere could deadlock.
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  // Relies on lastCode as left by the failed QueryObjectVersion, so no other call that sets it may
  // come in between.
  auto notFound = [&](uint64_t which) {
    int rc = lastCode;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbAssignToGroup(): Error locating db entry for objid %d.%d, rc=%d .\n", int(which >> 32),
                int(which & 0xFFFFFFFFu), rc);
    return rc;
  };
  if (leaderId == objId) {
    // A version in its own group would be reached twice by every walk of it.
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbAssignToGroup(): object id %d.%d cannot be a member of its own group .\n",
                int(objId >> 32), int(objId & 0xFFFFFFFFu));
    return lastCode = -1;
  }
  fmbDObjectQueryResults* leader = QueryObjectVersion(leaderId, nullptr, nullptr, nullptr, nullptr);
  if (leader == nullptr) return notFound(leaderId);
  // The flag is copied out because the result is freed on the next line, before the test.
  bool isLeader = leader->objInfo.groupLeader != 0;
  freeQueryResult(leader);
  if (!isLeader) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbAssignToGroup(): Entry for specified groupid %d.%d is not a group leader .\n",
                int(leaderId >> 32), int(leaderId & 0xFFFFFFFFu));
    return lastCode = -1;
  }
  std::string k;
  fmDBRecord entry;
  // Only the key and the stored entry are needed for the rewrite, so the query result is freed at
  // once.
  fmbDObjectQueryResults* member = QueryObjectVersion(objId, &k, &entry, nullptr, nullptr);
  if (member == nullptr) return notFound(objId);
  freeQueryResult(member);
  if (TR_FMDB_OBJDB)
    trPrintf(__FILE__, __LINE__, "fmDbObjDbAssignToGroup(): object %llu joins group %llu (group type %d given) .\n",
             static_cast<unsigned long long>(objId), static_cast<unsigned long long>(leaderId), int(groupType));
  // Any group the object belonged to before is replaced without a check. The stored type is always
  // 2; the groupType argument appears only in the trace.
  objectOf(entry)->groupId = leaderId;
  objectOf(entry)->groupType = 2;
  int rc = writeEntry(k, &entry, "fmDbObjDbAssignToGroup");
  return lastCode = rc;
}

// ---- rename ----

void fmDbObjectDatabase::undoRename(const fmDbRenameUndo& undo) {
  if (undo.deactivated) dbUpdEntry(undo.deactivatedKey.c_str(), &undo.deactivatedEntry);
  for (auto it = undo.versions.rbegin(); it != undo.versions.rend(); ++it) {
    dbDelEntry(it->newKey.c_str());
    dbUpdEntry(it->oldKey.c_str(), &it->object);
    dbUpdEntry(it->idKey.c_str(), &it->id);
  }
}

// Moves every version of one name to another within a filespace. If the new name exists, the two
// are merged. Checks come first, then the versions one by one, then the versions entry of the new
// name, and last the removal of the old one.
int fmDbObjectDatabase::fmDbObjDbRenameObject(const char* fs, uint32_t fsId, const char* oldHl, const char* oldLl,
                                              const char* newHl, const char* newLl) {
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  if (noText(oldHl) || noText(oldLl) || noText(newHl) || noText(newLl) || (noText(fs) && fsId == 0)) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): invalid fsid or empty/NULL string.\n");
    return lastCode = -1;
  }
  char fsName[kFmDbKeySize];
  int rc;
  // A non-zero fsId decides the filespace and fs is ignored; fs is used only when fsId is 0.
  if (fsId != 0) {
    rc = getFSName(fsId, fsName);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): error locating fsname for fsid %d .\n",
                  int(fsId));
      return lastCode = rc;
    }
  } else {
    // The rebind at the end is addressed by id: take it from the name.
    snprintf(fsName, sizeof fsName, "%s", fs);
    fsDbInfo info;
    rc = getFSInfo(fsName, &info);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): error locating fsid for fs '%s' .\n",
                  fsName);
      return lastCode = rc;
    }
    fsId = info.fsId;
  }
  // Onto itself every entry would be renamed onto its own key, which the
  // store's rename removes afterwards.
  if (strcmp(oldHl, newHl) == 0 && strcmp(oldLl, newLl) == 0) return lastCode = 0;

  objectVersionsDbInfo oldInfo, newInfo;
  std::string oldKey, newKey;
  fmDBRecord oldEntry, newEntry;
  rc = QueryObjectVersionInfo(fsName, oldHl, oldLl, &oldInfo, &oldKey, &oldEntry);
  if (rc != 0) {
    if (rc == kRcNotFound)
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject():specified object not found .\n");
    return lastCode = rc;
  }
  char k[kFmDbKeySize];
  keyCompInfo newTable[4];
  // Tests the length of the new key before anything changes. newTable is kept for the versions
  // entry written at the end.
  if (buildObjectKey(fsName, newHl, newLl, 0, k, newTable) == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): the key of '%s%s' is too long .\n", newHl,
                newLl);
    return lastCode = kRcKeyTooLong;
  }
  // Three outcomes: 0 means that the new name exists and the two are merged, 104 means a plain
  // rename, and any other code ends the method with nothing changed.
  rc = QueryObjectVersionInfo(fsName, newHl, newLl, &newInfo, &newKey, &newEntry);
  bool merging = rc == 0;
  if (rc != 0 && rc != kRcNotFound) return lastCode = rc;
  // Set from the built key in both cases, so it does not depend on what the lookup left there. It
  // is a copy, since k is reused in the loop.
  newKey = k;
  // Added as unsigned so that the sum cannot wrap before the test: 40000 and 30000 make 70000 and
  // are refused, where 16 bits would have stored 4464.
  if (merging && unsigned(oldInfo.numVersions) + newInfo.numVersions > kMaxVersions) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): '%s%s' would have more than %u versions .\n",
                newHl, newLl, unsigned(kMaxVersions));
    return lastCode = -1;
  }
  std::string oldMc = fieldText(oldInfo.activeMgmtClass, 33);
  // Needed only when an active version moves to an existing name whose active class differs; a
  // plain rename keeps its class.
  bool rebind = merging && oldInfo.activeObjId != 0 && oldMc != fieldText(newInfo.activeMgmtClass, 33);

  // The ids are collected before the first change, because the loop below alters the keys of the
  // very entries being listed. The list belongs to this method and is freed on every later exit.
  LinkedList_t* list = fmDbObjDbLoadObjectVersionList(fsName, oldHl, oldLl, nullptr);
  if (list == nullptr) {
    rc = lastCode;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): error loading object list, rc=%d .\n", rc);
    return lastCode = rc;
  }
  fmDbRenameUndo undo;
  // To be used only from here on, when the list exists. The code is passed by value, so the undo
  // calls cannot alter what is reported.
  auto fail = [&](int code) {
    undoRename(undo);
    delete_LinkedList(list);
    return lastCode = code;
  };
  // Starting point for the search for the oldest version. The result is used only when merging; a
  // plain rename keeps the values already in its entry.
  uint64_t oldestId = merging ? newInfo.oldestObjId : oldInfo.oldestObjId;
  nfDate oldestDate = merging ? newInfo.oldestInsertDate : oldInfo.oldestInsertDate;
  objectDbInfo activeMoved{};
  bool haveActiveMoved = false;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    uint64_t id = static_cast<fmbDObjectQueryResults*>(n->data)->objInfo.objId;
    fmDbRenameUndo::moved step;
    fmbDObjectQueryResults* r = QueryObjectVersion(id, &step.oldKey, &step.object, &step.idKey, &step.id);
    if (r == nullptr) {
      rc = lastCode;
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): QueryObjectVersion(): rc=%d .\n", rc);
      return fail(rc);
    }
    freeQueryResult(r);
    // The changes go into these copies, while step keeps the entries as read, for undoRename.
    fmDBRecord object = step.object, idEntry = step.id;
    const objectDbInfo* o = objectOf(object);
    // Remembers the moved active version, whose domain, class and copy group are needed for the
    // rebind after the loop.
    if (o->objState == 1 && merging) {
      activeMoved = *o;
      haveActiveMoved = true;
    }
    buildObjectKey(fsName, newHl, newLl, id, k, object.keyComp);
    step.newKey = k;
    // Recorded before the first store change of this version, so a failure in any of the three
    // writes below also takes this version back.
    undo.versions.push_back(step);
    rc = dbRenEntry(step.oldKey.c_str(), step.newKey.c_str(), 1);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): dbRenEntry: rc=%d .\n", rc);
      return fail(rc);
    }
    // The store rename moves the entry under its new key, but the component table for the new
    // names is only in the local copy and has to be written afterwards.
    if ((rc = writeEntry(step.newKey, &object, "fmDbObjDbRenameObject")) != 0) return fail(rc);
    // The id entry leads from an object id to its filespace and names, so it must follow the move,
    // or a lookup by id would go to the old name.
    objectIdDbInfo* where = reinterpret_cast<objectIdDbInfo*>(idEntry.payload);
    where->fsId = fsId;
    setField(where->hl, sizeof where->hl, newHl);
    setField(where->ll, sizeof where->ll, newLl);
    if ((rc = writeEntry(step.idKey, &idEntry, "fmDbObjDbRenameObject")) != 0) return fail(rc);
    // The oldest of the two names is the one with the smaller id.
    if (merging && (oldestId == 0 || id < oldestId)) {
      // With 9 as the target's oldest and 4 and 12 moving in, 4 is taken and 12 is not.
      oldestId = id;
      oldestDate = o->insertDate;
    }
  }

  // A merge builds on the target's entry, a plain rename on the old name's own entry, which then
  // needs only a new table and key.
  fmDBRecord versions = merging ? newEntry : oldEntry;
  objectVersionsDbInfo* v = versionsOf(versions);
  if (merging) {
    // The moved active version becomes the name's active one; a moved name
    // without one leaves the existing active version as it is.
    if (oldInfo.activeObjId != 0 && newInfo.activeObjId != 0) {
      // Two active versions would meet under one name. If 20 is active at the target and 15 is
      // moved in as active, 20 becomes inactive and expires today, although its id is higher.
      buildObjectKey(fsName, newHl, newLl, newInfo.activeObjId, k, nullptr);
      if (TR_FMDB_OBJDB)
        trPrintf(__FILE__, __LINE__, "fmDbObjDbRenameObject(): Looking up previously active object version %d.%d ...\n",
                 int(newInfo.activeObjId >> 32), int(newInfo.activeObjId & 0xFFFFFFFFu));
      void* r = dbQueryEntry(k);
      if (r == nullptr || r == dbErrorRecord) return fail(r == nullptr ? kRcNotFound : storeCode());
      fmDBRecord previous;
      memcpy(&previous, r, sizeof previous);
      // Key and unchanged entry are saved before the edit; the flag follows only after the write
      // has succeeded.
      undo.deactivatedKey = k;
      undo.deactivatedEntry = previous;
      objectOf(previous)->objState = 2;
      fmDbObjDbToday(&objectOf(previous)->expiryDate);
      if (TR_FMDB_OBJDB)
        trPrintf(__FILE__, __LINE__, "fmDbObjDbRenameObject(): Setting previous active version to inactive .\n");
      if ((rc = writeEntry(undo.deactivatedKey, &previous, "fmDbObjDbRenameObject")) != 0) return fail(rc);
      undo.deactivated = true;
    }
    v->oldestObjId = oldestId;
    v->oldestInsertDate = oldestDate;
    // Without an active version in the moved name, the target keeps its active id and class.
    if (oldInfo.activeObjId != 0) {
      v->activeObjId = oldInfo.activeObjId;
      memcpy(v->activeMgmtClass, oldInfo.activeMgmtClass, sizeof v->activeMgmtClass);
    }
    v->numVersions = uint16_t(oldInfo.numVersions + newInfo.numVersions);
  }
  // The entry still carries the table of the record it was copied from, which after a plain rename
  // describes the old name.
  memcpy(versions.keyComp, newTable, sizeof newTable);
  // Written before the old versions entry is deleted, so the old one is still there if this write
  // fails.
  if ((rc = writeEntry(newKey, &versions, "fmDbObjDbRenameObject")) != 0) return fail(rc);
  if (dbDelEntry(oldKey.c_str()) != 0) {
    // The store's code is read before the undo calls below use the store again.
    rc = storeCode();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): db delete entry failed, db result code=%d .\n",
                rc);
    // undoRename knows nothing of the versions entries, so the new name's entry is dealt with
    // here: a merge puts back the target's former entry, a plain rename deletes the new one.
    if (merging)
      dbUpdEntry(newKey.c_str(), &newEntry);
    else
      dbDelEntry(newKey.c_str());
    return fail(rc);
  }
  delete_LinkedList(list);
  // By now the rename is complete. If the rebind fails, its code is returned but the versions stay
  // under the new name.
  if (rebind && haveActiveMoved) {
    std::string domain = fieldText(activeMoved.domain, 30), mc = fieldText(activeMoved.mgmtClass, 30),
                cg = fieldText(activeMoved.copyGroup, 30);
    // Unlike the rebind after an insert, this one runs with both of this method's locks held.
    rc = rebindName(fsName, newHl, newLl, domain.c_str(), mc.c_str(), cg.c_str(), "fmDbObjDbRenameObject");
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRenameObject(): rebind failed .\n");
      return lastCode = rc;
    }
  }
  return lastCode = 0;
}
