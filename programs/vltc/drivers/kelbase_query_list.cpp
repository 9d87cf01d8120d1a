// The database-product group query list and its filters.
#include "programs/vltc/drivers/kelbase_query_list.h"

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/drivers/kelbase_group_create.h"

namespace {

// Reads the backups of a database from the server into a tree of database, host, partition and
// object entries, and narrows that tree with filters. kelbaseGroupBuildQueryList finds the file
// space, reads the database entries, sorts and filters them by date, and then descends level by
// level, using the object ids of one level as the group leaders to query for the next. All levels
// share one Response buffer, which each read overwrites, so whatever an entry keeps is copied.
// Entries own their texts and child lists, and the lists carry matching destructor callbacks.
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kDatabaseObjType = 20;
constexpr uint8_t kMembersAnyType = 254;
constexpr uint8_t kGroupTypePeer = 2;
constexpr uint8_t kStateAny = 255;
constexpr uint8_t kOrderUnordered = 2;

// The arguments are evaluated only while the trace class is on, so they must not have effects the
// code relies on. The do/while form makes the macro one statement, which lets it follow an if
// without braces.
#define KTRACE(...)                                        \
  do {                                                     \
    if (TR_KELBASE) trPrintf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// A null text becomes an empty copy, so a null result can only mean that memory ran out. The entry
// builders test for exactly that.
char* copyText(const char* text) { return StrDup(text != nullptr ? text : ""); }
void freeText(char* text) {
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}
// The text without its leading "/" (the whole text when it has none).
const char* rest(const char* name) {
  if (name == nullptr) return "";
  // Only one slash is removed, so "/KVD" gives "KVD" and a name with two leading slashes keeps the
  // second.
  return name[0] == '/' ? name + 1 : name;
}
// A filter counts as given only when it is neither null nor empty; otherwise every name passes.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The zero fill is what the destructors depend on: they may run on a half-built entry, where the
// fields not yet set must be null. No constructor runs, so T has to be a type for which zeroed
// memory is a valid start.
template <typename T>
T* newEntry() {
  auto* e = static_cast<T*>(vltMalloc(sizeof(T), __FILE__, __LINE__));
  if (e != nullptr) std::memset(static_cast<void*>(e), 0, sizeof(T));
  return e;
}

// One response of a member query, with its names and records.
struct Response {
  char hl[kQryHlMax + 1];
  char ll[kQryLlMax + 1];
  Attrib attrib;
  ServerAttrib server;
  uint8_t objInfo[kKelbaseObjInfoSize];
  uint16_t objInfoLength;
};

// Reads the next response into the shared buffer and returns the code of the read; 0 means that a
// response is there. The levels call it in a loop until it returns something else.
int readResponse(Sess_o* sess, fileSpec_t* spec, Response* r) {
  uint32_t fsId = 0;
  int caseSensitive = 0, isLeader = 0;
  // The buffer still holds the previous response, or raw memory before the first one, so
  // everything is reset before the read.
  std::memset(&r->attrib, 0, sizeof r->attrib);
  std::memset(&r->server, 0, sizeof r->server);
  r->hl[0] = r->ll[0] = '\0';
  r->objInfoLength = 0;
  int rc = cuGetBackQryResp(sess, &fsId, r->hl, r->ll, &r->attrib, nullptr, &r->server,
                            spec->fsCsType, &caseSensitive, &isLeader, 0, 0, r->objInfo,
                            &r->objInfoLength, nullptr);
  // No level uses the group list, so it is released right after each read, whatever the code. The
  // pointer is cleared as well because the object level copies this structure into its entries.
  if (r->server.groupList != nullptr) {
    vltFree(r->server.groupList, __FILE__, __LINE__);
    r->server.groupList = nullptr;
    r->server.groupCount = 0;
  }
  return rc;
}

// Only starts a query for the members of one leader, in a transaction of its own. The caller has
// to read the responses to the end before it starts the next query on the same session.
int queryMembers(Sess_o* sess, fileSpec_t* spec, uint64_t leader, uint8_t state) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    KTRACE("kelbaseGroupBuildQueryList(): cuBeginTxn() rc=%d\n", rc);
    return rc;
  }
  rc = cuBackQryGroups(sess, sess->sessGetString(kAttrFromNode), sess->sessGetString(kAttrFromOwner),
                       spec->fsID, kGroupTypePeer, leader, kMembersAnyType, nullptr, state, 0);
  if (rc != 0) KTRACE("kelbaseGroupBuildQueryList(): cuBackQryGroups() rc=%d\n", rc);
  return rc;
}

// The cast is unchecked: T must be the entry type that the list was filled with.
template <typename T>
T* entryOf(LinkedList_t* list, llNode_t* node) {
  return static_cast<T*>(llGetData(list, node));
}

// Steps 7 and 8: the database entries.
int databaseLevel(Sess_o* sess, fileSpec_t* spec, LinkedList_t* list, uint8_t state,
                  const char* host, const char* partition, uint64_t groupObjId,
                  const localBkupDepAttrib_t* dep, Response* r) {
  // With a group object id the entry is built from the arguments and the server is not asked. Here
  // host carries the path, such as "/INST1/SAMPLE", and partition carries the location name, such
  // as "/KVD", since they are passed on as the path and file name of the entry.
  if (groupObjId != 0) {
    if (dep == nullptr) {
      KTRACE("kelbaseGroupBuildQueryList(): group object id without dependent attributes.\n");
      return kKelbaseRcBadArg;
    }
    int rc = 0;
    kelbaseDatabaseGroupQuery_t* e = kelbaseGroupCreateDatabaseQueryEntry(
        spec->fs, host, groupObjId, state, partition, dep, &rc);
    if (e == nullptr) return rc;
    // An entry that did not get into the list has no owner yet, so it has to be destroyed here.
    if (llInsertAtTop(list, e) == nullptr) {
      kelbaseDbListDestructor(e);
      return kKelbaseRcNoMemory;
    }
    return 0;
  }
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  // No date limit is sent to the server. All backups come back, and FilterPitDate picks among them
  // later.
  nfDate minusInfinity;
  dateSetMinusInfinite(&minusInfinity);
  rc = cuBackQry(sess, sess->sessGetString(kAttrFromNode), spec, kDatabaseObjType, 0, 0,
                 sess->sessGetString(kAttrFromOwner), state, kOrderUnordered, &minusInfinity, 0);
  if (rc != 0) {
    KTRACE("kelbaseGroupBuildQueryList(): cuBackQry() rc=%d\n", rc);
    return rc;
  }
  while ((rc = readResponse(sess, spec, r)) == 0) {
    // The configuration object has the same type as the database leaders. Its name is no location,
    // so the entry builder would refuse it too; leaving it out here keeps it from being traced as
    // a skipped response.
    if (std::strcmp(rest(r->ll), kKelbaseConfigName) == 0) continue;
    localBkupDepAttrib_t lb = kelbaseLocalForm(r->attrib);
    int erc = 0;
    kelbaseDatabaseGroupQuery_t* e = kelbaseGroupCreateDatabaseQueryEntry(
        spec->fs, r->hl, r->server.objId, r->server.objState, r->ll, &lb, &erc);
    if (e == nullptr) {
      // An entry that cannot be built is skipped.
      KTRACE("kelbaseGroupBuildQueryList(): response '%s%s' skipped, rc=%d\n", r->hl, r->ll, erc);
      continue;
    }
    if (llInsertAtTop(list, e) == nullptr) {
      kelbaseDbListDestructor(e);
      // Responses to this query are still waiting on the stream; without the flush, the next
      // request on the session would read them as its own.
      cuFlushServerStream(sess);
      return kKelbaseRcNoMemory;
    }
  }
  // The loop ends on any code other than 0, but only this one says that all responses were read.
  if (rc != kQryRcFinished) {
    KTRACE("%s(): unexpected rc=%d from cuGetBackQryResp().\n", "kelbaseGroupBuildQueryList", rc);
    return rc;
  }
  return 0;
}

// Step 11: hosts and the backup-state object of each database entry.
int hostLevel(Sess_o* sess, fileSpec_t* spec, LinkedList_t* list, uint8_t state, const char* host,
              Response* r, bool* found) {
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* db = entryOf<kelbaseDatabaseGroupQuery_t>(list, n);
    // Each entry gets its list even if no host turns up, so the later levels find an empty list to
    // walk.
    db->hostList = new_LinkedList(kelbaseHostListDestructorData, 0);
    if (db->hostList == nullptr) return kKelbaseRcNoMemory;
    int rc = queryMembers(sess, spec, db->objId, state);
    if (rc != 0) return rc;
    while (readResponse(sess, spec, r) == 0) {
      // Twelve characters are the length of BACKUP_STATE. Only this prefix is compared because the
      // location follows it, as in "/BACKUP_STATE/KVD".
      const bool isState = std::strncmp(rest(r->hl), kKelbaseStateName, 12) == 0;
      // The filter holds back hosts only. A state member has a timestamp as its low-level name,
      // which would not match a host filter, so isState is tested separately and the state is
      // recorded below in any case.
      const bool filtered = given(host) && std::strcmp(host, rest(r->ll)) != 0;
      if (!filtered && !isState && std::strcmp(rest(r->ll), kKelbaseConfigName) != 0) {
        int erc = 0;
        localBkupDepAttrib_t lb = kelbaseLocalForm(r->attrib);
        kelbaseDepAttrib_t d{};
        kelbaseDepFromLocal(lb, &d);
        kelbaseHostGroupQuery_t* h =
            kelbaseGroupCreateHostQueryEntry(r->ll, r->server.objId, d.size, &erc);
        // Either no entry was made or the list did not take it. In the second case the entry still
        // belongs to this function and is destroyed before the return.
        if (h == nullptr || llInsertAtBottom(db->hostList, h) == nullptr) {
          if (h != nullptr) kelbaseHostListDestructor(h);
          cuFlushServerStream(sess);
          return kKelbaseRcNoMemory;
        }
        *found = true;
        KTRACE("%s(): + added host entry '%s' objId '%lld'\n", "kelbaseGroupBuildQueryList",
               h->name, static_cast<long long>(h->objId));
        continue;
      }
      if (isState) {
        // If a leader has several state members, the last one read wins, and the texts of the one
        // before are released first.
        freeText(db->backupStateHl);
        freeText(db->backupStateLl);
        db->backupStateHl = copyText(r->hl);
        db->backupStateLl = copyText(r->ll);
        if (db->backupStateHl == nullptr || db->backupStateLl == nullptr) {
          KTRACE("%s(): no memory for hl and ll.\n", "kelbaseGroupBuildQueryList");
          cuFlushServerStream(sess);
          return kKelbaseRcNoMemory;
        }
        db->backupStateObjId = r->server.objId;
        kelbaseDepAttrib_t d{};
        kelbaseDepFromLocal(kelbaseLocalForm(r->attrib), &d);
        // Replaces the flags that came from the database leader's own record. The function and
        // state filters therefore judge an entry by its state object when there is one.
        db->stateFlags = d.stateFlags;
      }
    }
  }
  return 0;
}

// Step 13: the partitions of every host.
int partitionLevel(Sess_o* sess, fileSpec_t* spec, LinkedList_t* list, uint8_t state,
                   const char* partition, Response* r, bool* found) {
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* db = entryOf<kelbaseDatabaseGroupQuery_t>(list, n);
    for (llNode_t* hn = llGetNextItem(db->hostList, nullptr); hn != nullptr;
         hn = llGetNextItem(db->hostList, hn)) {
      auto* h = entryOf<kelbaseHostGroupQuery_t>(db->hostList, hn);
      // A list is created for each host, also for those without a matching partition; they stay in
      // the tree with an empty list.
      h->partitionList = new_LinkedList(kelbasePartitionListDestructorData, 0);
      if (h->partitionList == nullptr) {
        KTRACE("%s(): no memory for partition linked list.\n", "kelbaseGroupBuildQueryList");
        return kKelbaseRcNoMemory;
      }
      int rc = queryMembers(sess, spec, h->objId, state);
      if (rc != 0) return rc;
      while (readResponse(sess, spec, r) == 0) {
        // A filtered response has already been taken off the stream, so skipping it leaves the
        // reading order intact. The comparison is exact, including case.
        if (given(partition) && std::strcmp(partition, rest(r->ll)) != 0) continue;
        int erc = 0;
        kelbaseDepAttrib_t d{};
        kelbaseDepFromLocal(kelbaseLocalForm(r->attrib), &d);
        kelbasePartitionGroupQuery_t* p =
            kelbaseGroupCreatePartitionQueryEntry(r->ll, r->server.objId, d.size, &erc);
        if (p == nullptr || llInsertAtBottom(h->partitionList, p) == nullptr) {
          if (p != nullptr) kelbasePartitionListDestructor(p);
          cuFlushServerStream(sess);
          return kKelbaseRcNoMemory;
        }
        *found = true;
      }
    }
  }
  return 0;
}

// Step 15: the objects of every partition.
int objectLevel(Sess_o* sess, fileSpec_t* spec, LinkedList_t* list, uint8_t state, Response* r) {
  // Walks three nested lists and sends one query for each partition. No filter applies at this
  // level, and a partition without objects keeps an empty list.
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* db = entryOf<kelbaseDatabaseGroupQuery_t>(list, n);
    for (llNode_t* hn = llGetNextItem(db->hostList, nullptr); hn != nullptr;
         hn = llGetNextItem(db->hostList, hn)) {
      auto* h = entryOf<kelbaseHostGroupQuery_t>(db->hostList, hn);
      for (llNode_t* pn = llGetNextItem(h->partitionList, nullptr); pn != nullptr;
           pn = llGetNextItem(h->partitionList, pn)) {
        auto* p = entryOf<kelbasePartitionGroupQuery_t>(h->partitionList, pn);
        p->objectList = new_LinkedList(kelbaseObjectListDestructorData, 0);
        if (p->objectList == nullptr) {
          KTRACE("%s(): no memory for partition linked list.\n", "kelbaseGroupBuildQueryList");
          return kKelbaseRcNoMemory;
        }
        int rc = queryMembers(sess, spec, p->objId, state);
        if (rc != 0) return rc;
        while (readResponse(sess, spec, r) == 0) {
          // Joins the file space and both name parts, for example "/DB1", "/PARTITIONNAME_1" and
          // "/f" into "/DB1/PARTITIONNAME_1/f".
          std::string name = std::string(spec->fs != nullptr ? spec->fs : "") + r->hl + r->ll;
          int erc = 0;
          kelbaseObjectGroupQuery_t* o = kelbaseGroupCreateObjectQueryEntry(
              name.c_str(), r->server.objId, r->server.objType, &r->attrib, &r->server,
              spec->fsID, r->objInfo, static_cast<int16_t>(r->objInfoLength), &erc);
          if (o == nullptr || llInsertAtBottom(p->objectList, o) == nullptr) {
            if (o != nullptr) kelbaseObjectListDestructor(o);
            cuFlushServerStream(sess);
            return kKelbaseRcNoMemory;
          }
        }
      }
    }
  }
  return 0;
}

// Minus infinity is the mark for "no point in time", and a null date is taken the same way.
bool isMinusInfinity(const nfDate* date) {
  nfDate minus;
  dateSetMinusInfinite(&minus);
  return date == nullptr || dateCmp(date, &minus) == 0;
}

}  // namespace

// Unpacks the general local-backup fields into their meaning for this product. kelbaseDepToLocal
// is the reverse, so a field added or moved in one has to change in the other as well.
void kelbaseDepFromLocal(const localBkupDepAttrib_t& lb, kelbaseDepAttrib_t* out) {
  std::memcpy(&out->backupDate, lb.lbBytes, sizeof out->backupDate);
  out->size = lb.lbValue64;
  out->depType = lb.lbByte1;
  out->location = lb.lbByte2;
  out->stateFlags = lb.lbValue16;
  out->functionCode = lb.lbValue32;
}

void kelbaseDepToLocal(const kelbaseDepAttrib_t& dep, localBkupDepAttrib_t* lb) {
  // The version has to be set because kelbaseLocalForm recognises a record by it and ignores
  // records with any other.
  lb->lbVersion = kKelbaseLbVersion;
  std::memcpy(lb->lbBytes, &dep.backupDate, sizeof lb->lbBytes);
  lb->lbValue64 = dep.size;
  lb->lbByte1 = dep.depType;
  lb->lbByte2 = dep.location;
  lb->lbValue16 = dep.stateFlags;
  lb->lbValue32 = dep.functionCode;
}

// A record of another version yields an all-zero form: no size, no flags and location 0, which a
// database entry then turns into the server location.
localBkupDepAttrib_t kelbaseLocalForm(const Attrib& attrib) {
  localBkupDepAttrib_t lb{};
  if (attrib.dep.depVersion == kKelbaseLbVersion) std::memcpy(&lb, &attrib.dep, sizeof lb);
  return lb;
}

// The name used in a query. Anything but the two known locations asks for all of them, unlike
// kelbaseLocationName, where every value other than local means the server.
const char* kelbaseLocationQueryName(uint8_t destination) {
  if (destination == kKelbaseLocal) return kKelbaseLocalName;
  if (destination == kKelbaseServer) return kKelbaseServerName;
  return kKelbaseAnyLocation;
}

const char* kelbaseLocationName(uint8_t location) {
  return location == kKelbaseLocal ? kKelbaseLocalName : kKelbaseServerName;
}

int kelbaseGroupBuildQueryList(const char* database, const char* host, const char* partition,
                               Sess_o* sess, uint8_t state, int withHosts, const nfDate* pitDate,
                               uint8_t destination, corrSTable_t* table, LinkedList_t** list,
                               uint64_t groupObjId, const localBkupDepAttrib_t* dep) {
  const char* fn = "kelbaseGroupBuildQueryList";
  // Without a group object id, the database, session and table are required and *list must be
  // null, so that an existing tree is not overwritten and lost. With an id, only the list pointer
  // itself is checked here.
  if (list == nullptr ||
      (groupObjId == 0 && (!given(database) || *list != nullptr || sess == nullptr || table == nullptr))) {
    KTRACE("%s(): invalid parameter.\n", fn);
    return kKelbaseRcBadArg;
  }
  const char* location = kelbaseLocationQueryName(destination);
  KTRACE("%s(): database '%s' state %d hosts %s location '%s'\n", fn, database, state,
         withHosts ? "yes" : "no", location);
  // A backup that was current at the chosen time may have been replaced since, so a point in time
  // needs backups in every state, not just in the one requested.
  if (!isMinusInfinity(pitDate)) state = kStateAny;
  int rc = 0;
  // The 0 asks for a lookup without registration, so an unknown file space shows as fsID 0 instead
  // of being created.
  fileSpec_t* spec = kelbaseGroupCreateFileSpec(database, nullptr, table, sess, 0, &rc);
  if (spec == nullptr) {
    KTRACE("%s(): kelbaseGroupCreateFileSpec rc=%d\n", fn, rc);
    return rc;
  }
  if (spec->fsID == 0) {
    KTRACE("%s(): fsID = 0\n", fn);
    fmDeleteFileSpec(spec);
    return kKelbaseRcNotFound;
  }
  // The path pattern takes in every instance and database name; the location goes into the file
  // name, where the database leaders carry it.
  fmSetPathName(spec, "/*");
  fmSetFileName(spec, (std::string("/") + location).c_str());
  *list = new_LinkedList(kelbaseDbListDestructorData, 0);
  // From here on the list is left to the caller on every return, including failures, and may be
  // partly filled. The caller has to delete it whatever the code is.
  if (*list == nullptr) {
    fmDeleteFileSpec(spec);
    return kKelbaseRcNoMemory;
  }
  auto* r = static_cast<Response*>(vltMalloc(sizeof(Response), __FILE__, __LINE__));
  if (r == nullptr) {
    fmDeleteFileSpec(spec);
    return kKelbaseRcNoMemory;
  }
  rc = databaseLevel(sess, spec, *list, state, host, partition, groupObjId, dep, r);
  if (rc == 0) {
    nfDate minus;
    dateSetMinusInfinite(&minus);
    // Has to come before the host level: each remaining entry costs a query there, and the sort
    // done here sets the order in which the entries are queried.
    FilterPitDate(*list, destination, pitDate != nullptr ? pitDate : &minus);
    if (llIsEmpty(*list)) {
      if (withHosts) {
        KTRACE("%s(): Didn't find matching database host entries.\n", fn);
        rc = kKelbaseRcNotFound;
      }
    } else {
      bool hosts = false, partitions = false;
      // Runs even when no hosts are wanted, because this level also reads the backup state and its
      // flags into the database entries.
      rc = hostLevel(sess, spec, *list, state, host, r, &hosts);
      if (rc == 0 && withHosts) {
        if (!hosts) {
          KTRACE("%s(): Didn't find matching database host entries.\n", fn);
          rc = kKelbaseRcNotFound;
        } else {
          rc = partitionLevel(sess, spec, *list, state, partition, r, &partitions);
          // One match under any host is enough. Without a match the object level is not started,
          // and the hosts already read stay in the list.
          if (rc == 0 && !partitions) {
            KTRACE("%s(): Didn't find matching database partition entries.\n", fn);
            rc = kKelbaseRcNotFound;
          }
          if (rc == 0) rc = objectLevel(sess, spec, *list, state, r);
        }
      }
    }
  }
  vltFree(r, __FILE__, __LINE__);
  fmDeleteFileSpec(spec);
  return rc;
}

// The sort passes list nodes, so the entries are reached through their data pointer.
int kelbaseGroupSortCompare(const void* a, const void* b, void*) {
  auto* x = static_cast<const kelbaseDatabaseGroupQuery_t*>(static_cast<const llNode_t*>(a)->data);
  auto* y = static_cast<const kelbaseDatabaseGroupQuery_t*>(static_cast<const llNode_t*>(b)->data);
  // The operands are swapped on purpose: comparing y with x puts the newest backup first, which
  // the filters depend on.
  int c = dateCmp(&y->backupDate, &x->backupDate);
  if (c != 0) return c;
  // Equal dates: the object ids keep the order stable.
  return x->objId > y->objId ? -1 : x->objId < y->objId ? 1 : 0;
}

void FilterPitDate(LinkedList_t* list, uint8_t, const nfDate* pitDate) {
  if (list == nullptr) return;
  // Sorts even when no date is given, so callers can rely on newest first in either case. The loop
  // below needs the order too, as it takes the first fitting entry of a location for the newest.
  llSortList(list, kelbaseGroupSortCompare, nullptr);
  if (isMinusInfinity(pitDate)) {
    KTRACE("%s(): pitDate is minus infinite; return.\n", "FilterPitDate");
    return;
  }
  if (llIsEmpty(list)) {
    KTRACE("%s(): no items in list; return.\n", "FilterPitDate");
    return;
  }
  bool seen[3] = {false, false, false};
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* e = entryOf<kelbaseDatabaseGroupQuery_t>(list, n);
    int at = e->location == kKelbaseLocal ? 1 : 2;
    // Keeps, for each location, the newest backup that is not later than the point. With server
    // backups of days 15, 5 and 3 and the point at day 10, day 15 is marked as too late and does
    // not set seen, day 5 is kept and sets it, and day 3 is marked because of that.
    if (seen[at] || dateCmp(pitDate, &e->backupDate) < 0)
      e->removeMark = 1;
    else
      seen[at] = true;
  }
  RemoveListEntries(list);
}

void RemoveListEntries(LinkedList_t* list) {
  if (list == nullptr) return;
  llNode_t* n = llGetNextItem(list, nullptr);
  while (n != nullptr) {
    // The successor is fetched first because the node is gone after the deletion.
    llNode_t* next = llGetNextItem(list, n);
    if (entryOf<kelbaseDatabaseGroupQuery_t>(list, n)->removeMark == 1) llDeleteItem(list, n);
    n = next;
  }
}

namespace {
template <typename T>
void dropUnselected(LinkedList_t* list) {
  if (list == nullptr) return;
  llNode_t* n = llGetNextItem(list, nullptr);
  while (n != nullptr) {
    llNode_t* next = llGetNextItem(list, n);
    if (entryOf<T>(list, n)->selected == 0) llDeleteItem(list, n);
    n = next;
  }
}
}  // namespace

void kelbaseGroupPickFilter(LinkedList_t* list) {
  dropUnselected<kelbaseDatabaseGroupQuery_t>(list);
  if (list == nullptr) return;
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* db = entryOf<kelbaseDatabaseGroupQuery_t>(list, n);
    // The pick level tells how deep the selection goes. At 1 the whole database was picked and its
    // children stay, at 2 the hosts are narrowed, and above 2 the partitions of the remaining
    // hosts as well.
    if (db->pickLevel <= 1) continue;
    dropUnselected<kelbaseHostGroupQuery_t>(db->hostList);
    if (db->pickLevel <= 2 || db->hostList == nullptr) continue;
    for (llNode_t* hn = llGetNextItem(db->hostList, nullptr); hn != nullptr;
         hn = llGetNextItem(db->hostList, hn))
      dropUnselected<kelbasePartitionGroupQuery_t>(
          entryOf<kelbaseHostGroupQuery_t>(db->hostList, hn)->partitionList);
  }
}

// Keeps the first entry and removes the others, so the result depends on the order of the list.
// After FilterPitDate the first one is the newest.
void kelbaseGroupInactiveFilter(LinkedList_t* list) {
  if (list == nullptr || llGetNumItems(list) < 2) return;
  llNode_t* first = llGetNextItem(list, nullptr);
  for (llNode_t* n = llGetNextItem(list, first); n != nullptr; n = llGetNextItem(list, n))
    entryOf<kelbaseDatabaseGroupQuery_t>(list, n)->removeMark = 1;
  RemoveListEntries(list);
}

void kelbaseGroupFuncBasedFilter(LinkedList_t* list, int withdraw, uint32_t* count) {
  if (list != nullptr) {
    for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
      auto* e = entryOf<kelbaseDatabaseGroupQuery_t>(list, n);
      // Withdraw drops entries with flag 2 unless their function is 2; restore drops those with
      // flag 1. Flags 2 with function 2 pass both ways, flags 2 with function 1 pass only for
      // restore, and flags 1 pass only for withdraw.
      if (withdraw ? (e->functionCode != 2 && (e->stateFlags & 2) != 0) : (e->stateFlags & 1) != 0)
        e->removeMark = 1;
    }
    RemoveListEntries(list);
  }
  if (count != nullptr) *count = list != nullptr ? llGetNumItems(list) : 0;
}

// The same rule as a restore: entries with flag 1 set go.
void kelbaseGroupBackupStateFilter(LinkedList_t* list, uint32_t* count) {
  kelbaseGroupFuncBasedFilter(list, 0, count);
}

kelbaseDatabaseGroupQuery_t* kelbaseGroupCreateDatabaseQueryEntry(
    const char* fsName, const char* pathName, uint64_t objId, int32_t state, const char* fileName,
    const localBkupDepAttrib_t* dep, int* rc) {
  *rc = 0;
  // The location name is checked before anything is allocated, so a member that is no database
  // leader costs nothing but a trace line.
  const char* loc = rest(fileName);
  if (std::strcmp(loc, kKelbaseServerName) != 0 && std::strcmp(loc, kKelbaseLocalName) != 0) {
    KTRACE("kelbaseGroupCreateDatabaseQueryEntry(): invalid location '%s'\n", loc);
    *rc = kKelbaseRcBadArg;
    return nullptr;
  }
  std::string path = rest(pathName);
  // Splits at the last slash: "/INST1/SAMPLE" loses its leading slash and gives instance INST1 and
  // database SAMPLE. With more components, everything before the last one becomes the instance.
  size_t slash = path.rfind('/');
  // A path of one component leaves no instance name: refused like a path
  // without "/".
  if (slash == std::string::npos || slash == 0) {
    KTRACE("kelbaseGroupCreateDatabaseQueryEntry(): invalid name '%s'.\n",
           pathName != nullptr ? pathName : "");
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  auto* e = newEntry<kelbaseDatabaseGroupQuery_t>();
  if (e == nullptr) {
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->fsName = copyText(rest(fsName));
  e->instanceName = copyText(path.substr(0, slash).c_str());
  e->dbName = copyText(path.substr(slash + 1).c_str());
  e->locationName = copyText(loc);
  if (e->fsName == nullptr || e->instanceName == nullptr || e->dbName == nullptr ||
      e->locationName == nullptr) {
    // The destructor copes with the partly filled entry because newEntry zeroed it.
    kelbaseDbListDestructor(e);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->objId = objId;
  kelbaseDepAttrib_t d{};
  if (dep != nullptr) kelbaseDepFromLocal(*dep, &d);
  e->backupDate = d.backupDate;
  e->size = d.size;
  e->depType = d.depType;
  e->stateFlags = d.stateFlags;
  e->functionCode = d.functionCode;
  e->objState = state;
  // The number comes from the attribute record, while locationName comes from the file name. Any
  // value other than local, including the 0 of a missing record, becomes the server location.
  e->location = d.location == kKelbaseLocal ? kKelbaseLocal : kKelbaseServer;
  return e;
}

// Takes the names as they are, without splitting them or removing slashes, and does not check the
// location. locationName stays null, and without a date backupDate stays zero.
kelbaseDatabaseGroupQuery_t* kelbaseGroupCreateDatabaseQueryEntry(const char* fsName,
                                                                  const char* instanceName,
                                                                  const char* dbName,
                                                                  uint8_t location,
                                                                  const nfDate* date, int* rc) {
  *rc = 0;
  auto* e = newEntry<kelbaseDatabaseGroupQuery_t>();
  if (e == nullptr) {
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->fsName = copyText(fsName);
  e->instanceName = copyText(instanceName);
  e->dbName = copyText(dbName);
  if (e->fsName == nullptr || e->instanceName == nullptr || e->dbName == nullptr) {
    kelbaseDbListDestructor(e);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->location = location;
  if (date != nullptr) e->backupDate = *date;
  return e;
}

kelbaseHostGroupQuery_t* kelbaseGroupCreateHostQueryEntry(const char* fileName, uint64_t objId,
                                                          uint64_t size, int* rc) {
  *rc = 0;
  auto* e = newEntry<kelbaseHostGroupQuery_t>();
  if (e != nullptr) e->name = copyText(rest(fileName));
  if (e == nullptr || e->name == nullptr) {
    KTRACE("kelbaseGroupCreateHostQueryEntry(): no memory.\n");
    // The name is the only allocation an entry has at this point, and it is null here, so freeing
    // the entry itself is enough.
    if (e != nullptr) vltFree(e, __FILE__, __LINE__);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->objId = objId;
  e->size = size;
  return e;
}

// Goes through the other overload with an empty name and then replaces it, so the given name is
// stored whole, including a leading slash that the other overload would strip.
kelbaseHostGroupQuery_t* kelbaseGroupCreateHostQueryEntry(const char* hostName, int* rc) {
  kelbaseHostGroupQuery_t* e = kelbaseGroupCreateHostQueryEntry("", 0, 0, rc);
  if (e == nullptr) return nullptr;
  freeText(e->name);
  e->name = copyText(hostName);
  if (e->name == nullptr) {
    vltFree(e, __FILE__, __LINE__);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  return e;
}

kelbasePartitionGroupQuery_t* kelbaseGroupCreatePartitionQueryEntry(const char* fileName,
                                                                    uint64_t objId, uint64_t size,
                                                                    int* rc) {
  *rc = 0;
  auto* e = newEntry<kelbasePartitionGroupQuery_t>();
  if (e != nullptr) e->name = copyText(rest(fileName));
  if (e == nullptr || e->name == nullptr) {
    KTRACE("kelbaseGroupCreatePartitionQueryEntry(): no memory.\n");
    if (e != nullptr) vltFree(e, __FILE__, __LINE__);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->objId = objId;
  e->size = size;
  return e;
}

kelbasePartitionGroupQuery_t* kelbaseGroupCreatePartitionQueryEntry(const char* partitionName,
                                                                    const char* fileName, int* rc) {
  *rc = 0;
  auto* e = newEntry<kelbasePartitionGroupQuery_t>();
  if (e == nullptr) {
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->name = copyText(partitionName);
  // The file name is optional. It stays null when none was given, so the check below takes a null
  // as lack of memory only if there was something to copy.
  if (fileName != nullptr) e->fileName = copyText(fileName);
  if (e->name == nullptr || (fileName != nullptr && e->fileName == nullptr)) {
    KTRACE("kelbaseGroupCreatePartitionQueryEntry(): no memory.\n");
    kelbasePartitionListDestructor(e);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  return e;
}

// Builds an object entry with its own copies of both attribute records, because the caller's
// originals sit in the response buffer that the next read overwrites.
kelbaseObjectGroupQuery_t* kelbaseGroupCreateObjectQueryEntry(
    const char* name, uint64_t objId, uint8_t objType, const Attrib* attrib,
    const ServerAttrib* serverAttrib, uint32_t fsID, const uint8_t* objInfo, int16_t objInfoLength,
    int* rc) {
  *rc = 0;
  auto* e = newEntry<kelbaseObjectGroupQuery_t>();
  if (e == nullptr) {
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  e->name = copyText(name);
  e->attrib = newEntry<Attrib>();
  e->serverAttrib = newEntry<ServerAttrib>();
  if (e->name == nullptr || e->attrib == nullptr || e->serverAttrib == nullptr) {
    KTRACE("kelbaseGroupCreateObjectQueryEntry(): no memory.\n");
    kelbaseObjectListDestructor(e);
    *rc = kKelbaseRcNoMemory;
    return nullptr;
  }
  if (attrib != nullptr) *e->attrib = *attrib;
  if (serverAttrib != nullptr) {
    *e->serverAttrib = *serverAttrib;
    e->serverAttrib->groupList = nullptr;  // not owned here
    e->serverAttrib->groupCount = 0;
  }
  e->objId = objId;
  e->objType = objType;
  e->fsID = fsID;
  // The length is brought into the range from 0 to the size of the entry's buffer before copying:
  // -5 becomes 0, 100 stays, and 2000 becomes 1536. Without a source it is 0, whatever the caller
  // passed.
  int length = objInfoLength < 0 ? 0 : objInfoLength;
  if (length > static_cast<int>(kKelbaseObjInfoSize)) length = static_cast<int>(kKelbaseObjInfoSize);
  if (objInfo == nullptr) length = 0;
  if (length > 0) std::memcpy(e->objInfo, objInfo, static_cast<size_t>(length));
  e->objInfoLength = static_cast<uint16_t>(length);
  return e;
}

int kelbaseDbListDestructor(kelbaseDatabaseGroupQuery_t* e) {
  if (e == nullptr) return 0;
  // The host list carries its own destructor callback, so this one call also releases the hosts
  // with their partitions and objects.
  delete_LinkedList(e->hostList);
  freeText(e->fsName);
  freeText(e->instanceName);
  freeText(e->dbName);
  freeText(e->locationName);
  freeText(e->backupStateHl);
  freeText(e->backupStateLl);
  vltFree(e, __FILE__, __LINE__);
  return 0;
}

int kelbaseHostListDestructor(kelbaseHostGroupQuery_t* e) {
  if (e == nullptr) return 0;
  delete_LinkedList(e->partitionList);
  freeText(e->name);
  vltFree(e, __FILE__, __LINE__);
  return 0;
}

int kelbasePartitionListDestructor(kelbasePartitionGroupQuery_t* e) {
  if (e == nullptr) return 0;
  delete_LinkedList(e->objectList);
  freeText(e->name);
  freeText(e->fileName);
  vltFree(e, __FILE__, __LINE__);
  return 0;
}

int kelbaseObjectListDestructor(kelbaseObjectGroupQuery_t* e) {
  if (e == nullptr) return 0;
  freeText(e->name);
  if (e->attrib != nullptr) vltFree(e->attrib, __FILE__, __LINE__);
  // Frees only the structure itself; its group list pointer was cleared when the entry was built,
  // so nothing hangs below it.
  if (e->serverAttrib != nullptr) vltFree(e->serverAttrib, __FILE__, __LINE__);
  vltFree(e, __FILE__, __LINE__);
  return 0;
}

// This and the three functions like it give the destructors the untyped form that new_LinkedList
// takes. A list must be created with the one for its own entry type, since the cast is not
// checked.
void kelbaseDbListDestructorData(void* e) {
  kelbaseDbListDestructor(static_cast<kelbaseDatabaseGroupQuery_t*>(e));
}
void kelbaseHostListDestructorData(void* e) {
  kelbaseHostListDestructor(static_cast<kelbaseHostGroupQuery_t*>(e));
}
void kelbasePartitionListDestructorData(void* e) {
  kelbasePartitionListDestructor(static_cast<kelbasePartitionGroupQuery_t*>(e));
}
void kelbaseObjectListDestructorData(void* e) {
  kelbaseObjectListDestructor(static_cast<kelbaseObjectGroupQuery_t*>(e));
}

long kelbaseGetPartitionId(const char* partitionName) {
  // The array size includes the terminating zero, hence the minus one. The prefix is skipped by
  // its length and its text is not compared: PARTITIONNAME_12 leaves "12", which gives 12.
  const size_t prefix = sizeof kKelbasePartitionPrefix - 1;
  if (partitionName == nullptr || std::strlen(partitionName) <= prefix) return 0;
  return StrToL(partitionName + prefix, nullptr, 10);
}
