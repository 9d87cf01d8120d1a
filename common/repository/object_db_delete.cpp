// Deleting, expiring, updating and rebinding object versions, whole groups
// included (see object_db.h). Every write that a later step's failure would
// leave half done is written back, so that a name's versions entry always
// describes the versions it has.
#include <cstring>
#include <string>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/object_db.h"

using namespace repository;

namespace {

// The answer for an entry that is not there. The code below keeps it apart from store failures: a
// missing object is in several places just traced, or tolerated, where another code is logged and
// ends the operation.
constexpr int kRcNotFound = 104;

bool noText(const char* text) { return text == nullptr || text[0] == '\0'; }

// Stops at the width because a fixed field filled to its last byte has no terminating null: a
// 30-byte copyGroup holding 30 characters gives all 30 and reads nothing of the field behind it.
std::string fieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Both views lay a packed struct over the payload behind the 40-byte header. Nothing here checks
// the entry type, so the caller must pick the view that fits the key it read: versions entry or
// object entry.
objectVersionsDbInfo* versionsOf(fmDBRecord& entry) { return reinterpret_cast<objectVersionsDbInfo*>(entry.payload); }
objectDbInfo* objectOf(fmDBRecord& entry) { return reinterpret_cast<objectDbInfo*>(entry.payload); }

// The update and the rebind also take type 0 for every type.
bool typeSelected(uint8_t type, uint8_t mask) { return mask == 0 || matchObjectType(type, mask) != 0; }

// Entries hold the copy group by name, so callers turn the number into a name first. With cgNum 0
// every version passes and cgName is not looked at; callers leave it empty then.
bool copyGroupSelected(const objectDbInfo& info, uint32_t cgNum, const std::string& cgName) {
  return cgNum == 0 || fieldText(info.copyGroup, sizeof info.copyGroup) == cgName;
}

// The names and the file space of expire, update and rebind: 0, or -1 after
// the caller's line for an empty name or file-space id 0.
int checkNamesAndFs(const char* hl, const char* ll, uint32_t fsId, const char* emptyText, const char* fsIdText) {
  // The names are tested before the file-space id, so a call wrong in both gets the line about the
  // names.
  if (noText(hl) || noText(ll)) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "%s", emptyText);
    return -1;
  }
  if (fsId == 0) {
    // fsIdText is itself the format string and must hold exactly one %d; emptyText goes through
    // "%s" and is printed as it stands.
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, fsIdText, int(fsId));
    return -1;
  }
  return 0;
}

}  // namespace

// ---- delete ----

int fmDbObjectDatabase::fmDbObjDbDeleteObjectVersion(uint64_t objId, int) {
  // Held over the whole group walk, so that no other delete, expire, update or rebind comes
  // between loading the member list and deleting the last member. The mutex is recursive because
  // DeleteObjectVersion takes it again on the same thread.
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  if (objId == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbDeleteObjectVersion(): Invalid object id \n");
    return lastCode = -1;
  }
  // This read just finds out whether the id exists and leads a group; DeleteObjectVersion reads
  // the entries again for itself.
  fmbDObjectQueryResults* r = QueryObjectVersion(objId, nullptr, nullptr, nullptr, nullptr);
  if (r == nullptr) {
    int rc = lastCode;
    if (rc == kRcNotFound) {
      if (TR_FMDB_OBJDB)
        trPrintf(__FILE__, __LINE__, "fmDbObjDbDeleteObjectVersion(): specified object version doesn't exist.\n");
    } else {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbDeleteObjectVersion(): QueryObjectVersion(): rc=%d .\n",
                  rc);
    }
    return rc;
  }
  bool leader = r->objInfo.groupLeader != 0;
  freeQueryResult(r);
  // A version that leads no group goes alone, and the newest version left under its name takes
  // over if it was the active one.
  if (!leader) return DeleteObjectVersion(objId, 1);
  // Level 0 loads the list at level 1, where the leader itself comes first. That is why
  // DeleteGroup needs no separate step for the leader.
  LinkedList_t* members = LoadGroupMemberList(objId, 0);
  if (members == nullptr) {
    int rc = lastCode;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbDeleteObjectVersion(): LoadGroupMemberList(): rc=%d.\n",
                rc);
    return rc;
  }
  int rc = DeleteGroup(members, 0);
  freeGroupMemberList(members);
  return lastCode = rc;
}

// Removes a version's object and id entries, brings the name's versions entry up to date and
// lowers the object count. All new contents are worked out first on copies, so a failure before
// the first dbDelEntry needs no undo; after it, each failing step puts back what the earlier steps
// changed. makeNewActive 1 lets the newest remaining version take over from a deleted active one;
// with another value the name is left without an active version.
int fmDbObjectDatabase::DeleteObjectVersion(uint64_t objId, int makeNewActive) {
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  // Taken after deleteRenameMutex, as in every function here that takes both. Keep this order: two
  // threads taking them the other way round could block each other for good.
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  if (objId == 0) return lastCode = -1;
  std::string objKey, idKey;
  fmDBRecord object, id;
  // The full copies of both entries and their keys are kept to the end, since they are what
  // restore writes back.
  fmbDObjectQueryResults* r = QueryObjectVersion(objId, &objKey, &object, &idKey, &id);
  if (r == nullptr) return lastCode;
  std::string fs = r->fsName, hl = r->hlName, ll = r->llName;
  freeQueryResult(r);

  // The name's versions entry as it will be, from the versions that remain.
  objectVersionsDbInfo info;
  std::string versionsKey;
  fmDBRecord versions;
  int rc = QueryObjectVersionInfo(fs.c_str(), hl.c_str(), ll.c_str(), &info, &versionsKey, &versions);
  // A name without a versions entry does not stop the delete: haveVersions stays false, and just
  // the object entry, the id entry and the count are dealt with.
  if (rc != 0 && rc != kRcNotFound) return lastCode = rc;
  bool haveVersions = rc == 0;
  // Copied before versions is edited below; the undo after a failed count update needs the entry
  // as it was.
  const fmDBRecord versionsBefore = versions;
  bool dropVersions = false;
  std::string activeKey;
  fmDBRecord active, activeBefore;
  if (haveVersions) {
    LinkedList_t* list = fmDbObjDbLoadObjectVersionList(fs.c_str(), hl.c_str(), ll.c_str(), nullptr);
    if (list == nullptr) {
      rc = lastCode;
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                  "fmDbObjDbDeleteObjectVersion(): error loading the versions of '%s%s', rc=%d .\n", hl.c_str(),
                  ll.c_str(), rc);
      return lastCode = rc;
    }
    // In id order: the first remaining is the oldest, the last the newest.
    const fmbDObjectQueryResults* oldest = nullptr;
    const fmbDObjectQueryResults* newest = nullptr;
    uint16_t remaining = 0;
    // Works out the entry from the list without the deleted id. With versions 5, 8 and 12 and 12
    // active, deleting 12 leaves 2 versions, oldest 5, newest 8, and 8 may become active. Deleting
    // 5 leaves 2 versions, oldest 8, and 12 stays active.
    for (llNode_t* n = list->head; n != nullptr; n = n->next) {
      const fmbDObjectQueryResults* v = static_cast<const fmbDObjectQueryResults*>(n->data);
      if (v->objInfo.objId == objId) continue;
      if (oldest == nullptr) oldest = v;
      newest = v;
      ++remaining;
    }
    objectVersionsDbInfo* v = versionsOf(versions);
    // The deleted version was the name's last, so the versions entry goes too instead of staying
    // with a count of 0.
    if (remaining == 0) {
      dropVersions = true;
    } else {
      v->numVersions = remaining;
      v->oldestObjId = oldest->objInfo.objId;
      v->oldestInsertDate = oldest->objInfo.insertDate;
      // Deleting an inactive version leaves the active id alone; only the count and the oldest
      // version's fields change.
      if (v->activeObjId == objId) {
        v->activeObjId = 0;
        if (makeNewActive == 1) {
          char k[kFmDbKeySize];
          buildObjectKey(fs.c_str(), hl.c_str(), ll.c_str(), newest->objInfo.objId, k, nullptr);
          // Null means that the entry is missing and dbErrorRecord that the read failed, so the
          // two get different codes. The list is freed on this way out as well.
          void* e = dbQueryEntry(k);
          if (e == nullptr || e == dbErrorRecord) {
            rc = e == nullptr ? kRcNotFound : storeCode();
            trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                        "fmDbObjDbDeleteObjectVersion(): error reading the new active version '%s', rc=%d .\n", k, rc);
            delete_LinkedList(list);
            return lastCode = rc;
          }
          activeKey = k;
          // Two copies: one is edited to be written later, the other stays as read for the undo. A
          // filled activeKey is the sign for the steps below that there is a version to activate.
          memcpy(&active, e, sizeof active);
          activeBefore = active;
          objectOf(active)->objState = 1;
          // An active version has a zero expiry date, so the date set when this one became
          // inactive must go together with its state.
          memset(&objectOf(active)->expiryDate, 0, sizeof(nfDate));
          v->activeObjId = newest->objInfo.objId;
        }
      }
    }
    delete_LinkedList(list);
  }

  // Writes the deleted entries back from their copies, relying on dbUpdEntry to store an entry
  // whose key is gone. idDeleted tells whether the id entry had been removed too.
  auto restore = [&](bool idDeleted) {
    dbUpdEntry(objKey.c_str(), &object);
    if (idDeleted) dbUpdEntry(idKey.c_str(), &id);
  };
  if (dbDelEntry(objKey.c_str()) != 0) {
    rc = storeCode();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                " fmDbObjDbDeleteObjectVersion(): db delete entry failed, db result code=%d .\n", rc);
    return lastCode = rc;
  }
  if (dbDelEntry(idKey.c_str()) != 0) {
    rc = storeCode();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                " fmDbObjDbDeleteObjectVersion(): db delete entry failed, db result code=%d .\n", rc);
    // The id entry could not be deleted, so the object entry is the one to put back.
    restore(false);
    return lastCode = rc;
  }
  // Short-circuits when there is no version to activate. If the write fails, both deleted entries
  // return and the versions entry has not been touched yet.
  if (!activeKey.empty() && (rc = writeEntry(activeKey, &active, "fmDbObjDbDeleteObjectVersion")) != 0) {
    restore(true);
    return lastCode = rc;
  }
  if (haveVersions) {
    if (dropVersions) {
      if (TR_FMDB_OBJDB)
        trPrintf(__FILE__, __LINE__,
                 "mDbObjDbDeleteObjectVersion(): Deleted last version, deleting version entry, dbkey='%s' .\n",
                 versionsKey.c_str());
      rc = dbDelEntry(versionsKey.c_str()) != 0 ? storeCode() : 0;
    } else {
      rc = writeEntry(versionsKey, &versions, "fmDbObjDbDeleteObjectVersion");
    }
    if (rc != 0) {
      // The versions entry is the step that failed, so what has to be undone is the activation and
      // the two deletes.
      if (!activeKey.empty()) dbUpdEntry(activeKey.c_str(), &activeBefore);
      restore(true);
      return lastCode = rc;
    }
  }
  // Taken last of the three mutexes and held from the change of the count until it is stored or
  // put back, so that another holder of this mutex does not see a count that is later withdrawn.
  std::lock_guard<std::recursive_mutex> holdIds(objIdMutex);
  uint64_t countBefore = numObjects;
  // The count is unsigned: lowering 0 would wrap round to the largest 64-bit number.
  if (numObjects > 0) --numObjects;
  if (updateObjInfo() != 0) {
    rc = lastCode;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbDeleteObjectVersion(): error updating objinfo.\n");
    // The count stays as stored, and so does the version.
    numObjects = countBefore;
    if (haveVersions) dbUpdEntry(versionsKey.c_str(), &versionsBefore);
    if (!activeKey.empty()) dbUpdEntry(activeKey.c_str(), &activeBefore);
    restore(true);
    return lastCode = rc;
  }
  return lastCode = 0;
}

// Deletes the listed versions in list order and goes down into the group a member leads right
// after the member itself. For a list of 10, 11 and 12, where 12 leads 20 and 21, the order is 10,
// 11, 12, 20, 21. This works because the whole tree was loaded beforehand and does not depend on
// the entries being deleted. The list stays the caller's to free.
int fmDbObjectDatabase::DeleteGroup(LinkedList_t* members, uint16_t level) {
  if (members == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "DeleteGroup(): NULL group list, returning (level %d) .\n",
                int(level));
    return lastCode = -1;
  }
  for (llNode_t* n = members->head; n != nullptr; n = n->next) {
    const fmDbGroupMember* m = static_cast<const fmDbGroupMember*>(n->data);
    int rc = DeleteObjectVersion(m->result->objInfo.objId, 1);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "DeleteGroup(): DeleteObjectVersion(): rc=%d .\n", rc);
      return lastCode = rc;
    }
    // The level serves the log line for a null list and nothing else. The first failure at any
    // depth ends the walk, and its code goes up through every level.
    if (m->subGroup != nullptr && (rc = DeleteGroup(m->subGroup, uint16_t(level + 1))) != 0) return rc;
  }
  return lastCode = 0;
}

// ---- expire ----

int fmDbObjectDatabase::fmDbObjDbExpireObject(uint32_t fsId, const char* hl, const char* ll, uint32_t cgNum,
                                              uint8_t objType) {
  // Turns the name's active version into an inactive one. No version is removed, so neither the
  // number of versions nor the object count changes.
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  if (checkNamesAndFs(hl, ll, fsId, "fmDbObjDbExpireObject(): NULL or empty string specified.\n",
                      "fmDbObjDbExpireObject(): Invalid fsid %d specified .\n") != 0)
    return lastCode = -1;
  char fs[kFmDbKeySize], cg[31] = "";
  int rc = getFSName(fsId, fs);
  if (rc != 0) return lastCode = rc;
  // Looked up only when a copy group was asked for; otherwise cg stays empty and copyGroupSelected
  // does not read it.
  if (cgNum != 0 && (rc = getPolNameByNumber(cgNum, cg, fmDbCopyGroupEntry)) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbExireObject(): Error %d looking up copy group %d .\n", rc,
                int(cgNum));
    return lastCode = rc;
  }
  objectVersionsDbInfo info;
  std::string versionsKey;
  fmDBRecord versions;
  rc = QueryObjectVersionInfo(fs, hl, ll, &info, &versionsKey, &versions);
  if (rc != 0) {
    if (rc == kRcNotFound && TR_FMDB_OBJDB)
      trPrintf(__FILE__, __LINE__, "fmDbObjDbExpireObject(): Specified object not found.\n");
    return lastCode = rc;
  }
  // A name whose versions are all inactive counts as expired already, so expiring it again
  // succeeds and writes nothing.
  if (info.activeObjId == 0) {
    if (TR_FMDB_OBJDB) trPrintf(__FILE__, __LINE__, "fmDbObjDbExpireObject(): An active version doesn't exist .\n");
    return lastCode = 0;
  }
  char k[kFmDbKeySize];
  buildObjectKey(fs, hl, ll, info.activeObjId, k, nullptr);
  void* e = dbQueryEntry(k);
  if (e == nullptr || e == dbErrorRecord) return lastCode = e == nullptr ? kRcNotFound : storeCode();
  fmDBRecord object, before;
  memcpy(&object, e, sizeof object);
  before = object;
  objectDbInfo* o = objectOf(object);
  // A mismatch gives the same 104 as a missing object, although the name does have an active
  // version. The type goes straight to matchObjectType here, without the rule that 0 selects every
  // type.
  if (!copyGroupSelected(*o, cgNum, cg) || matchObjectType(o->objType, objType) == 0) {
    if (TR_FMDB_OBJDB) trPrintf(__FILE__, __LINE__, "fmDbObjDbExpireObject(): Specified object type doesn't match .\n");
    return lastCode = kRcNotFound;
  }
  o->objState = 2;
  // Dated now: the inactive version's age is counted from here.
  fmDbObjDbToday(&o->expiryDate);
  // The entry's active id and the version's state must change together: an id left here would
  // still name a version that is now in state 2.
  versionsOf(versions)->activeObjId = 0;
  // The object is written first. If that fails the versions entry is untouched; if the versions
  // entry then fails, the object goes back to its active state from the copy.
  if ((rc = writeEntry(k, &object, "fmDbObjDbExpireObject")) != 0) return rc;
  if ((rc = writeEntry(versionsKey, &versions, "fmDbObjDbExpireObject")) != 0) {
    dbUpdEntry(k, &before);
    return rc;
  }
  return lastCode = 0;
}

// ---- update ----

int fmDbObjectDatabase::fmDbObjDbUpdateObject(uint32_t fsId, const char* hl, const char* ll, uint8_t objType,
                                              uint32_t cgNum, uint16_t action, const char* owner, uint16_t objInfoLen,
                                              const uint8_t* objInfo) {
  // Changes the owner, the object information or both in every selected version of the name,
  // active and inactive. The versions entry holds neither of them and so is not written.
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  if (checkNamesAndFs(hl, ll, fsId, "fmDbObjDbUpdateObject(): NULL or empty string specified .\n",
                      "fmDbObjDbUpdateObject(): Invalid fsid %d specified .\n") != 0)
    return lastCode = -1;
  // Bits above the lowest two are ignored as long as one of those is set: 1 changes the owner, 2
  // the information, 3 both, while 4 alone is refused.
  if ((action & 3) == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): Invalid action vector 02x%02x.\n",
                unsigned(action));
    return lastCode = -1;
  }
  if ((action & 1) != 0 && owner == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): Null owner specified\n");
    return lastCode = -1;
  }
  // The length must be from 1 to 1536, the size of the field, because it is used unchecked in the
  // memcpy below. This also means that the information cannot be emptied through this call.
  if ((action & 2) != 0 && (objInfo == nullptr || objInfoLen == 0 || objInfoLen > sizeof(objectDbInfo::objInfo))) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): Null objinfo or invalid objinfo length\n");
    return lastCode = -1;
  }
  char fs[kFmDbKeySize], cg[31] = "";
  int rc = getFSName(fsId, fs);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): Error %d looking up fsid %d .\n", rc,
                int(fsId));
    return lastCode = rc;
  }
  if (cgNum != 0 && (rc = getPolNameByNumber(cgNum, cg, fmDbCopyGroupEntry)) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): Error %d looking up copy group %d .\n", rc,
                int(cgNum));
    return lastCode = rc;
  }
  // No versions information is needed here, hence the null. A name that does not exist ends here
  // with the loader's code.
  LinkedList_t* list = fmDbObjDbLoadObjectVersionList(fs, hl, ll, nullptr);
  if (list == nullptr) {
    rc = lastCode;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): Error %d looking loading versions list .\n",
                rc);
    return lastCode = rc;
  }
  rc = 0;
  for (llNode_t* n = list->head; n != nullptr && rc == 0; n = n->next) {
    const fmbDObjectQueryResults* v = static_cast<const fmbDObjectQueryResults*>(n->data);
    if (!typeSelected(v->objInfo.objType, objType) || !copyGroupSelected(v->objInfo, cgNum, cg)) {
      if (TR_FMDB_OBJDB)
        trPrintf(__FILE__, __LINE__,
                 "fmDbObjDbUpdateObject(): Object version doesn't match specified search criteria .\n");
      // A version passed over is no error: rc stays 0, so a call that selects nothing still gives
      // 0.
      continue;
    }
    std::string k;
    fmDBRecord entry;
    // The version is read again because a list result is valid only up to the information bytes it
    // uses. Writing an entry back takes the whole record, which this call copies into entry.
    fmbDObjectQueryResults* r = QueryObjectVersion(v->objInfo.objId, &k, &entry, nullptr, nullptr);
    if (r == nullptr) {
      rc = lastCode;
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbUpdateObject(): QueryObjectVersion: rc=%d.\n", rc);
      break;
    }
    freeQueryResult(r);
    objectDbInfo* o = objectOf(entry);
    if ((action & 1) != 0) {
      // Clearing first removes the rest of a longer old owner, and copying at most 63 characters
      // keeps the last byte as the terminating null.
      memset(o->owner, 0, sizeof o->owner);
      strncpy(o->owner, owner, sizeof o->owner - 1);
    }
    if ((action & 2) != 0) {
      o->objInfoLen = objInfoLen;
      // The field is cleared before the copy so that no old bytes stay behind the new length: when
      // 50 bytes replace 200, bytes 50 to 199 become zero.
      memset(o->objInfo, 0, sizeof o->objInfo);
      memcpy(o->objInfo, objInfo, objInfoLen);
    }
    rc = writeEntry(k, &entry, "fmDbObjDbUpdateObject");
  }
  delete_LinkedList(list);
  return lastCode = rc;
}

// ---- rebind ----

int fmDbObjectDatabase::fmDbObjDbRebind(uint32_t fsId, const char* hl, const char* ll, uint8_t objType, uint32_t cgNum,
                                        uint32_t mcNum) {
  // Gives the selected versions of the name another management class. A selected version that
  // leads a group takes its whole group along.
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  if (checkNamesAndFs(hl, ll, fsId, "fmDbObjDbRebind(): NULL or empty string specified .\n",
                      "fmDbObjDbRebind(): Invalid fsid %d specified .\n") != 0)
    return lastCode = -1;
  // In a query 0 stands for every class, but here the number names the class to bind to, so it
  // must be a real one.
  if (mcNum == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRebind(): Invalid mcnum %d specified .\n", int(mcNum));
    return lastCode = -1;
  }
  char fs[kFmDbKeySize], cg[31] = "", mc[31] = "";
  int rc = getFSName(fsId, fs);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRebind(): Error %d looking up fsid %d .\n", rc, int(fsId));
    return lastCode = rc;
  }
  if (cgNum != 0 && (rc = getPolNameByNumber(cgNum, cg, fmDbCopyGroupEntry)) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRebind(): Error %d looking up copy group %d .\n", rc,
                int(cgNum));
    return lastCode = rc;
  }
  // The class is resolved to its name before any version is touched, so an unknown number changes
  // nothing.
  if ((rc = getPolNameByNumber(mcNum, mc, fmDbMgmtClassEntry)) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbRebind(): Error %d looking up copy group %d .\n", rc,
                int(mcNum));
    return lastCode = rc;
  }
  LinkedList_t* list = fmDbObjDbLoadObjectVersionList(fs, hl, ll, nullptr);
  if (list == nullptr) {
    if (lastCode == kRcNotFound && TR_FMDB_OBJDB) trPrintf(__FILE__, __LINE__, "fmDbObjDbRebind(): Object not found .\n");
    return lastCode;
  }
  rc = 0;
  // The condition on rc ends the walk at the first failure, while the list is still freed below.
  for (llNode_t* n = list->head; n != nullptr && rc == 0; n = n->next) {
    const fmbDObjectQueryResults* v = static_cast<const fmbDObjectQueryResults*>(n->data);
    if (!typeSelected(v->objInfo.objType, objType) || !copyGroupSelected(v->objInfo, cgNum, cg)) {
      if (TR_FMDB_OBJDB)
        trPrintf(__FILE__, __LINE__,
                 "fmDbObjDbRebind(): object version doesn't match search criteria, mc not updated.\n");
      continue;
    }
    // The type and copy-group choice was made on the leader alone: members get the new class
    // without being tested, whatever they are. Level 0 again puts the leader first in its own
    // list.
    if (v->objInfo.groupLeader != 0) {
      LinkedList_t* members = LoadGroupMemberList(v->objInfo.objId, 0);
      rc = members == nullptr ? lastCode.load() : RebindGroup(members, mc, 0);
      freeGroupMemberList(members);
    } else {
      rc = RebindObjectVersion(v->objInfo.objId, mc);
    }
  }
  delete_LinkedList(list);
  return lastCode = rc;
}

// Writes the class into the version's entry and, for the active version, also into the name's
// versions entry, which carries a copy of the active version's class.
int fmDbObjectDatabase::RebindObjectVersion(uint64_t objId, const char* mgmtClass) {
  std::lock_guard<std::recursive_mutex> hold(deleteRenameMutex);
  std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
  if (objId == 0 || noText(mgmtClass)) return lastCode = -1;
  std::string k;
  fmDBRecord entry;
  fmbDObjectQueryResults* r = QueryObjectVersion(objId, &k, &entry, nullptr, nullptr);
  if (r == nullptr) {
    if (lastCode == kRcNotFound && TR_FMDB_OBJDB)
      trPrintf(__FILE__, __LINE__, "RebindObjectVersion(): Specified object doesn't exist.\n");
    return lastCode;
  }
  // The names point into the result's single allocation, so they are copied before it is freed;
  // the versions lookup below needs them.
  std::string fs = r->fsName, hl = r->hlName, ll = r->llName;
  freeQueryResult(r);
  objectDbInfo* o = objectOf(entry);
  // A version that already has the class needs no write.
  if (fieldText(o->mgmtClass, sizeof o->mgmtClass) == mgmtClass) return lastCode = 0;
  memset(o->mgmtClass, 0, sizeof o->mgmtClass);
  strncpy(o->mgmtClass, mgmtClass, sizeof o->mgmtClass - 1);
  int rc = writeEntry(k, &entry, "RebindObjectVersion");
  // An inactive version is finished here, since the versions entry records the class of the active
  // one alone.
  if (rc != 0 || o->objState != 1) return lastCode = rc;
  objectVersionsDbInfo info;
  std::string versionsKey;
  fmDBRecord versions;
  rc = QueryObjectVersionInfo(fs.c_str(), hl.c_str(), ll.c_str(), &info, &versionsKey, &versions);
  if (rc != 0) return lastCode = rc;
  objectVersionsDbInfo* v = versionsOf(versions);
  // This field is 33 bytes wide against 30 in the object entry, so each copy is bounded by the
  // size of its own field.
  memset(v->activeMgmtClass, 0, sizeof v->activeMgmtClass);
  strncpy(v->activeMgmtClass, mgmtClass, sizeof v->activeMgmtClass - 1);
  return lastCode = writeEntry(versionsKey, &versions, "RebindObjectVersion");
}

// Same walk as DeleteGroup: each member first, then the group it leads, with the list left to the
// caller. A member already bound to the class counts as a success and the walk goes on.
int fmDbObjectDatabase::RebindGroup(LinkedList_t* members, const char* mgmtClass, uint16_t level) {
  if (members == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "RebindGroup(): NULL group list, returning (level %d) .\n",
                int(level));
    return lastCode = -1;
  }
  for (llNode_t* n = members->head; n != nullptr; n = n->next) {
    const fmDbGroupMember* m = static_cast<const fmDbGroupMember*>(n->data);
    int rc = RebindObjectVersion(m->result->objInfo.objId, mgmtClass);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "RebindGroup(): RebindObjectVersion(): rc=%d .\n", rc);
      return lastCode = rc;
    }
    if (m->subGroup != nullptr && (rc = RebindGroup(m->subGroup, mgmtClass, uint16_t(level + 1))) != 0) return rc;
  }
  return lastCode = 0;
}
