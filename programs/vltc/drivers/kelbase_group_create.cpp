// Database-product group creation and its hidden test driver.
#include "programs/vltc/drivers/kelbase_group_create.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/fs_register.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/group_leader.h"
#include "programs/vltc/drivers/leader_calls.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

// Index of the session string that kelbaseGroupTest() passes on when it makes the server table.
constexpr uint8_t kAttrNodeName = 5;
constexpr uint16_t kAllFsKinds = 0xFFFF;
// Besides failed allocations, kelbaseGroupCreateFileSpec() returns this when a table or file space
// call fails; the code of that call is then found only in the trace.
constexpr int kRcNoMemory = 102;
constexpr int kRcBadArg = 109;
constexpr uint64_t kTestSize = 752353777;
// Also the size kelbaseGroupCreateGroups() assumes for its caller's file space name buffer.
constexpr size_t kFsNameSize = 1025;

// The loop form makes the macro a single statement, so it can stand in an if without braces. The
// arguments are evaluated only when the trace class is on, so they must have no side effects the
// code relies on.
#define KTRACE(...)                                            \
  do {                                                         \
    if (TR_KELBASE) trPrintf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

const drivers::LeaderCalls kRealCalls = {baCreateGroupLeader, baCloseGroupLeader,
                                         baAssignMembersToGroup};
// Points to the table in use and doesn't copy it, so a table given to setLeaderCalls() must live
// until it is replaced.
std::atomic<const drivers::LeaderCalls*> calls{&kRealCalls};

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }
// Puts one slash in front without looking for an existing one: "DB1" gives "/DB1", "/DB1" gives
// "//DB1", and null gives "/".
std::string slash(const char* text) { return std::string("/") + (text != nullptr ? text : ""); }

// The year is held in two bytes, high byte first: 7 and 232 give 7 * 256 + 232 = 2024. With 5
// March, 09:07:02 the result is "20240305090702". The fixed width makes the names sort by time.
std::string stateDate(const nfDate& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", d.year[0] << 8 | d.year[1],
                d.mon, d.day, d.hour, d.min, d.sec);
  return text;
}

// Cuts a text that is too long without reporting it; the result is terminated in either case.
void copyBounded(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

namespace drivers {
// Null puts the real calls back.
void setLeaderCalls(const LeaderCalls* c) { calls.store(c != nullptr ? c : &kRealCalls); }
const LeaderCalls& leaderCalls(void) { return *calls.load(); }
}  // namespace drivers

// Makes the file spec the leader calls work with. With registerIt set, the file space is prepared
// through both tables; otherwise it is only looked up in the server table. The caller owns the
// result and frees it with fmDeleteFileSpec(). Null means failure, with the reason in rc.
fileSpec_t* kelbaseGroupCreateFileSpec(const char* database, corrCTable_t* clientTable,
                                       corrSTable_t* serverTable, Sess_o* sess, int registerIt,
                                       int* rc) {
  *rc = 0;
  // The client table is needed only for registering, so kelbaseGroupCloseGroups() may pass null
  // for it.
  if (!given(database) || sess == nullptr || serverTable == nullptr ||
      (registerIt && clientTable == nullptr)) {
    KTRACE("%s(): invalid parameter.\n", "kelbaseGroupCreateFileSpec");
    *rc = kRcBadArg;
    return nullptr;
  }
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) {
    KTRACE("kelbaseGroupCreateFileSpec(): no memory.\n");
    *rc = kRcNoMemory;
    return nullptr;
  }
  std::string fs = slash(database);
  fmSetFileSpace(spec, fs.c_str());
  fmSetVirtualFSName(spec, fs.c_str());
  if (!registerIt) {
    int lrc = serverTable->ctGetTable(sess, serverTable);
    if (lrc != 0) {
      KTRACE("kelbaseGroupCreateFileSpec(): can't obtain server corrtab rc=%d.\n", lrc);
      fmDeleteFileSpec(spec);
      *rc = kRcNoMemory;
      return nullptr;
    }
    corrSInfo_t* item = serverTable->ctFindItem(serverTable, 0, fs.c_str());
    // A file space that isn't in the table is no error here: the spec is returned with rc 0, but
    // without the ID and fsCsType set from the table.
    if (item != nullptr) {
      fmSetfsID(spec, serverTable->ctGetfsID(serverTable, item));
      spec->fsCsType = static_cast<uint8_t>(serverTable->ctGetFsCsType(serverTable, item));
    }
    return spec;
  }
  // The call needs a buffer for the name, but its content is not used afterwards.
  char fsName[kFsNameSize] = "";
  int prc = fsPrepareFilespace(sess, clientTable, serverTable, spec, fsName,
                               const_cast<char*>("kelbaseGroupCreateFileSpec"));
  if (prc != 0) {
    KTRACE("kelbaseGroupCreateFileSpec(): fsPrepareFilespace returned rc=%d.\n", prc);
    fmDeleteFileSpec(spec);
    *rc = kRcNoMemory;
    return nullptr;
  }
  return spec;
}

// Clears the whole structure, so it must run before any other field is filled in.
int kelbaseGroupInitializeLbAttribs(localBkupDepAttrib_t* dep) {
  if (dep == nullptr) {
    KTRACE("kelbaseGroupInitializeLbAttribs(): invalid attrib struct.\n");
    return kRcBadArg;
  }
  std::memset(dep, 0, sizeof *dep);
  dep->lbVersion = kKelbaseLbVersion;
  return 0;
}

// Clears the attributes and copies dep into them by value, so one dep can serve several leaders
// and be changed between them. A null dep leaves that part zero.
int kelbaseGroupInitializeAttribs(Attrib* attrib, const localBkupDepAttrib_t* dep) {
  if (attrib == nullptr) {
    KTRACE("kelbaseGroupInitializeAttribs(): invalid attrib struct.\n");
    return kRcBadArg;
  }
  std::memset(static_cast<void*>(attrib), 0, sizeof *attrib);
  attrib->os = 12;
  attrib->fs = 54;
  attrib->client = 1;
  if (dep != nullptr) std::memcpy(&attrib->dep, dep, sizeof *dep);
  return 0;
}

// Creates one leader of the tree; createType selects its names, its object type and the arguments
// it requires. For location name KVD the pairs are "/INST/DB" and "/KVD" for the database, "/KVD"
// and "/HOST" for a host, "/KVD/HOST" and "/PART" for a partition, "/PART" and "/FILE" for an
// object. Queries find a level by these names, so they must stay in step with the readers.
// parentId ties the leader to the level above; the database has 0.
int kelbaseGroupCreateGroupLeader(uint8_t createType, uint8_t location, const char* instance,
                                  const char* database, const char* host, const char* partition,
                                  const char* fileName, localBkupDepAttrib_t* dep,
                                  fileSpec_t* spec, uint64_t parentId, uint64_t* newId,
                                  uint32_t mgmtClass, uint32_t copyGroup, const nfDate* date,
                                  kelbaseBackupStateInfo_t* state, Sess_o* sess) {
  // Only the state type may fill a state record. The reverse is allowed: a state leader can be
  // created without one.
  if (state != nullptr && createType != kKelbaseCreateState) {
    KTRACE("invalid parm for create type %d\n", createType);
    return kRcBadArg;
  }
  const std::string loc = kelbaseLocationName(location);
  std::string hl, ll;
  // Host, partition and state keep this type; database and object replace it in the switch.
  uint8_t objType = kKelbaseMemberObjType;
  // Every case adds its own conditions to this result, so the check after the switch covers both.
  // The names may be built from null arguments before that check, which slash() allows.
  bool ok = spec != nullptr && newId != nullptr;
  switch (createType) {
    case kKelbaseCreateDatabase:
      ok = ok && given(instance) && given(database) && dep != nullptr;
      hl = slash(instance) + slash(database);
      ll = slash(loc.c_str());
      objType = kKelbaseDatabaseObjType;
      break;
    case kKelbaseCreateHost:
      ok = ok && given(host);
      hl = slash(loc.c_str());
      ll = slash(host);
      break;
    case kKelbaseCreatePartition:
      ok = ok && given(host) && given(partition);
      hl = slash(loc.c_str()) + slash(host);
      ll = slash(partition);
      break;
    case kKelbaseCreateObject:
      ok = ok && given(partition) && given(fileName);
      hl = slash(partition);
      ll = slash(fileName);
      objType = kKelbaseContainerObjType;
      break;
    case kKelbaseCreateState:
      ok = ok && date != nullptr;
      // Unlike slash(), stateDate() reads through its argument, so the names are built only once
      // date is known to be there.
      if (ok) {
        hl = slash(kKelbaseStateName) + slash(loc.c_str());
        ll = slash(stateDate(*date).c_str());
      }
      break;
    default:
      KTRACE("kelbaseGroupCreateGroupLeader(): invalid create type %d.\n", createType);
      return kRcBadArg;
  }
  if (!ok) {
    KTRACE("invalid parm for create type %d\n", createType);
    return kRcBadArg;
  }
  // This writes into the caller's structure, so leaders created later from the same dep carry the
  // location too. It has to come before the attributes are built below, because they take a copy.
  // Other location values leave the byte as it is.
  if (createType == kKelbaseCreateDatabase && (location == 1 || location == 2))
    dep->lbByte2 = location;
  // The caller's spec is reused for every leader: only the path and file names change, while the
  // file space stays.
  fmSetPathName(spec, hl.c_str());
  fmSetFileName(spec, ll.c_str());
  Attrib attrib;
  kelbaseGroupInitializeAttribs(&attrib, dep);
  attrib.mgmtClass = mgmtClass;
  attrib.copyGroup = copyGroup;
  int rc = drivers::leaderCalls().createLeader(sess, spec, &attrib, parentId, newId, objType);
  // The record is filled whatever rc is, so the caller must check the return code before using it.
  if (state != nullptr) {
    copyBounded(state->hl, sizeof state->hl, hl);
    copyBounded(state->ll, sizeof state->ll, ll);
    state->objId = *newId;
    state->mgmtClass = mgmtClass;
    state->copyGroup = copyGroup;
  }
  return rc;
}

// Creates the whole tree top down: database, state, then each host with its partitions and their
// optional object. A level needs the ID of the one above, so the order is fixed; the IDs are
// stored in the entry for later calls. The first failure ends the run, and leaders already created
// stay, as do their IDs in the entry. The database leader is left open for
// kelbaseGroupCloseGroups().
int kelbaseGroupCreateGroups(kelbaseDatabaseGroupQuery_t* entry, char* fsNameOut,
                             corrCTable_t* clientTable, corrSTable_t* serverTable,
                             uint32_t* fsIdOut, uint32_t mgmtClass, uint32_t copyGroup,
                             uint16_t stateFlags, kelbaseBackupStateInfo_t* state, Sess_o* sess) {
  const char* fn = "kelbaseGroupCreateGroups";
  if (entry == nullptr || fsNameOut == nullptr || fsIdOut == nullptr || clientTable == nullptr ||
      serverTable == nullptr) {
    KTRACE("%s(): invalid parameter.\n", fn);
    return kRcBadArg;
  }
  localBkupDepAttrib_t dep;
  // Must come before kelbaseDepToLocal(), as it would wipe the converted values.
  kelbaseGroupInitializeLbAttribs(&dep);
  kelbaseDepAttrib_t d{};
  d.size = entry->size;
  d.backupDate = entry->backupDate;
  d.depType = entry->depType;
  d.functionCode = entry->functionCode;
  d.stateFlags = stateFlags;
  kelbaseDepToLocal(d, &dep);
  int rc = 0;
  fileSpec_t* spec =
      kelbaseGroupCreateFileSpec(entry->fsName, clientTable, serverTable, sess, 1, &rc);
  if (spec == nullptr) {
    KTRACE("%s(): cannot create filespec; rc=%d\n", fn, rc);
    return rc;
  }
  // Every exit after this point that reports a failure goes through here, so that the spec is
  // freed once.
  auto fail = [&](int code) {
    KTRACE("%s(): kelbaseGroupCreateGroupLeader failed rc = %d\n", fn, code);
    fmDeleteFileSpec(spec);
    return code;
  };
  rc = kelbaseGroupCreateGroupLeader(kKelbaseCreateDatabase, entry->location, entry->instanceName,
                                     entry->dbName, nullptr, nullptr, nullptr, &dep, spec, 0,
                                     &entry->objId, mgmtClass, copyGroup, nullptr, nullptr, sess);
  if (rc != 0) return fail(rc);
  // The same dep serves all leaders. Without this reset the state leader would carry the value
  // meant for the database.
  dep.lbValue64 = 0;
  // Needed because a null ID pointer is refused; the value reaches the caller only through the
  // state record.
  uint64_t stateId = 0;
  rc = kelbaseGroupCreateGroupLeader(kKelbaseCreateState, entry->location, entry->instanceName,
                                     entry->dbName, nullptr, nullptr, nullptr, &dep, spec,
                                     entry->objId, &stateId, mgmtClass, copyGroup,
                                     &entry->backupDate, state, sess);
  if (rc != 0) return fail(rc);
  for (llNode_t* hn = llGetNextItem(entry->hostList, nullptr); hn != nullptr;
       hn = llGetNextItem(entry->hostList, hn)) {
    auto* h = static_cast<kelbaseHostGroupQuery_t*>(llGetData(entry->hostList, hn));
    // Replaced before each leader, so that a host carries its own size and not that of the leader
    // created before it.
    dep.lbValue64 = h->size;
    rc = kelbaseGroupCreateGroupLeader(kKelbaseCreateHost, entry->location, nullptr, nullptr,
                                       h->name, nullptr, nullptr, &dep, spec, entry->objId,
                                       &h->objId, mgmtClass, copyGroup, nullptr, nullptr, sess);
    if (rc != 0) return fail(rc);
    for (llNode_t* pn = llGetNextItem(h->partitionList, nullptr); pn != nullptr;
         pn = llGetNextItem(h->partitionList, pn)) {
      auto* p = static_cast<kelbasePartitionGroupQuery_t*>(llGetData(h->partitionList, pn));
      dep.lbValue64 = p->size;
      rc = kelbaseGroupCreateGroupLeader(kKelbaseCreatePartition, entry->location, nullptr,
                                         nullptr, h->name, p->name, nullptr, &dep, spec, h->objId,
                                         &p->objId, mgmtClass, copyGroup, nullptr, nullptr, sess);
      if (rc != 0) return fail(rc);
      // The file name is optional; a partition without one simply gets no object below it.
      if (given(p->fileName)) {
        dep.lbValue64 = 0;
        // Not kept in the entry, unlike the IDs of database, hosts and partitions.
        uint64_t objectId = 0;
        rc = kelbaseGroupCreateGroupLeader(kKelbaseCreateObject, entry->location, nullptr,
                                           nullptr, h->name, p->name, p->fileName, &dep, spec,
                                           p->objId, &objectId, mgmtClass, copyGroup, nullptr,
                                           nullptr, sess);
        if (rc != 0) return fail(rc);
      }
    }
  }
  // The caller's buffer must hold 1025 bytes. Name and ID are read from the spec, so this has to
  // happen before it is freed.
  std::snprintf(fsNameOut, kFsNameSize, "%s", spec->fs != nullptr ? spec->fs : "");
  *fsIdOut = spec->fsID;
  KTRACE("%s(): returning filespace '%s' fsID '%d'\n", fn, fsNameOut, static_cast<int>(*fsIdOut));
  fmDeleteFileSpec(spec);
  return 0;
}

// Closes the database leader, whose names are built again exactly as
// kelbaseGroupCreateGroupLeader() built them: path "/INST/DB", file name the location. A change to
// the names there must be made here too. The first argument has no effect.
int kelbaseGroupCloseGroupLeader(uint8_t, uint8_t location, const char* instance,
                                 const char* database, fileSpec_t* spec, uint64_t leaderId,
                                 uint32_t mgmtClass, uint32_t copyGroup, Sess_o* sess) {
  if (spec == nullptr) return kRcBadArg;
  fmSetPathName(spec, (slash(instance) + slash(database)).c_str());
  fmSetFileName(spec, slash(kelbaseLocationName(location)).c_str());
  return drivers::leaderCalls().closeLeader(sess, spec, kKelbaseDatabaseObjType, leaderId, mgmtClass, copyGroup);
}

// Expects in the entry the database ID that kelbaseGroupCreateGroups() stored there. Only the
// database leader is closed; no call is made for hosts or partitions.
int kelbaseGroupCloseGroups(kelbaseDatabaseGroupQuery_t* entry, corrSTable_t* serverTable,
                            uint32_t mgmtClass, uint32_t copyGroup, Sess_o* sess) {
  const char* fn = "kelbaseGroupCloseGroups";
  KTRACE("%s(): Entering...\n", fn);
  if (entry == nullptr) return kRcBadArg;
  int rc = 0;
  // Registering is switched off, since creating the groups has already prepared the file space;
  // only its ID is looked up.
  fileSpec_t* spec = kelbaseGroupCreateFileSpec(entry->fsName, nullptr, serverTable, sess, 0, &rc);
  if (spec == nullptr) {
    KTRACE("%s(): cannot create filespec; rc=%d\n", fn, rc);
    return rc;
  }
  rc = kelbaseGroupCloseGroupLeader(kKelbaseCreateDatabase, entry->location, entry->instanceName,
                                    entry->dbName, spec, entry->objId, mgmtClass, copyGroup, sess);
  if (rc != 0) KTRACE("%s(): kelbaseGroupCloseGroupLeader failed rc = %d\n", fn, rc);
  // Reached after success and failure alike, so the spec is freed in both cases.
  fmDeleteFileSpec(spec);
  return rc;
}

// Hands out one file for each call. The position is kept in the entries' doneFlag, not in a
// cursor, so each call searches from the first host again. With two open objects, two calls return
// 0 and the third returns kKelbaseRcFinished. Calls on the same entry must not overlap, because
// the flag is tested and set without a lock.
int kelbaseGroupGetNextFileEntry(kelbaseDatabaseGroupQuery_t* entry, char* nameOut,
                                 uint64_t* partitionId) {
  const char* fn = "kelbaseGroupGetNextFileEntry";
  if (entry == nullptr) return kRcBadArg;
  for (llNode_t* hn = llGetNextItem(entry->hostList, nullptr); hn != nullptr;
       hn = llGetNextItem(entry->hostList, hn)) {
    auto* h = static_cast<kelbaseHostGroupQuery_t*>(llGetData(entry->hostList, hn));
    for (llNode_t* pn = llGetNextItem(h->partitionList, nullptr); pn != nullptr;
         pn = llGetNextItem(h->partitionList, pn)) {
      auto* p = static_cast<kelbasePartitionGroupQuery_t*>(llGetData(h->partitionList, pn));
      for (llNode_t* on = llGetNextItem(p->objectList, nullptr); on != nullptr;
           on = llGetNextItem(p->objectList, on)) {
        auto* o = static_cast<kelbaseObjectGroupQuery_t*>(llGetData(p->objectList, on));
        if (o->doneFlag != 0) continue;
        // Set before the caller has done anything with the file, so a file whose processing fails
        // is not handed out again.
        o->doneFlag = 1;
        // The caller's buffer must hold 1024 bytes; a longer name is cut.
        if (nameOut != nullptr) std::snprintf(nameOut, 1024, "%s", o->name != nullptr ? o->name : "");
        // This is the ID of the partition that holds the file, not of the file itself.
        if (partitionId != nullptr) *partitionId = p->objId;
        KTRACE("%s(): found file %s (%lld)\n", fn, o->name, static_cast<long long>(p->objId));
        return 0;
      }
    }
  }
  KTRACE("%s(): finished.\n", fn);
  return kKelbaseRcFinished;
}

// Adds one made-up object to each partition of each database in the list. If it fails midway, the
// objects added so far stay in their lists.
int kelbaseGroupTestFiles(LinkedList_t* list) {
  if (list == nullptr || llIsEmpty(list)) {
    KTRACE("%s(): no entries in list.\n", "kelbaseGroupTestFiles");
    return kRcBadArg;
  }
  // Runs on across partitions, hosts and databases, so no two names repeat: three hosts with two
  // partitions each get the numbers 0 to 5.
  int number = 0;
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* db = static_cast<kelbaseDatabaseGroupQuery_t*>(llGetData(list, n));
    for (llNode_t* hn = llGetNextItem(db->hostList, nullptr); hn != nullptr;
         hn = llGetNextItem(db->hostList, hn)) {
      auto* h = static_cast<kelbaseHostGroupQuery_t*>(llGetData(db->hostList, hn));
      for (llNode_t* pn = llGetNextItem(h->partitionList, nullptr); pn != nullptr;
           pn = llGetNextItem(h->partitionList, pn)) {
        auto* p = static_cast<kelbasePartitionGroupQuery_t*>(llGetData(h->partitionList, pn));
        // An existing list is extended. A new one is given the destructor for its entries, so they
        // are freed along with it.
        if (p->objectList == nullptr) p->objectList = new_LinkedList(kelbaseObjectListDestructorData, 0);
        if (p->objectList == nullptr) return kRcNoMemory;
        std::string name = kKelbaseTestFilePrefix + std::to_string(number++);
        int rc = 0;
        kelbaseObjectGroupQuery_t* o = kelbaseGroupCreateObjectQueryEntry(
            name.c_str(), 0, 0, nullptr, nullptr, 0, nullptr, 0, &rc);
        if (o == nullptr) return rc;
        // The list owns the object only after a successful insert; until then it must be freed
        // here.
        if (llInsertAtBottom(p->objectList, o) == nullptr) {
          kelbaseObjectListDestructor(o);
          return kRcNoMemory;
        }
      }
    }
  }
  return 0;
}

// Builds a fixed tree in each chosen location, one database with three hosts and two partitions
// per host, then closes it. It goes straight to the leader functions with its own names; the
// database argument names only the file space.
int kelbaseGroupTest(Sess_o* sess, const char* database, uint8_t destination) {
  const char* fn = "kelbaseGroupTest";
  if (!given(database)) {
    std::fputs("-DATABASE option not specified.\n", stdout);
    // The fixed text has no number of its own: the return code is that of
    // the missing option's message.
    GlobalRC::Instance()->set(2700);
    return -1;
  }
  std::fputs("kelbase group test driver.\n", stdout);
  corrCTable_t* clientTable = new_CorrCTable();
  corrSTable_t* serverTable =
      new_CorrSTable(sess->sessGetString(kAttrNodeName), nullptr, 0, 0, nullptr, 0);
  // Either table may be null, because this also runs when just one of the two could be made.
  auto freeTables = [&] {
    if (clientTable != nullptr) delete_CorrCTable(clientTable);
    if (serverTable != nullptr) delete_CorrSTable(serverTable);
  };
  if (clientTable == nullptr || serverTable == nullptr) {
    KTRACE("%s(): unable to allocate memory for corr tables.\n", fn);
    freeTables();
    return kRcNoMemory;
  }
  // Fills the client table before the file space is registered with it below.
  int rc = clientTable->ctGetTable(clientTable, kAllFsKinds, nullptr, nullptr, nullptr, 0);
  if (rc != 0) {
    KTRACE("%s(): can't obtain client corrtab rc=%d.\n", fn, rc);
    freeTables();
    return rc;
  }
  std::printf("+ creating filespace '%s'\n", slash(database).c_str());
  fileSpec_t* spec = kelbaseGroupCreateFileSpec(database, clientTable, serverTable, sess, 1, &rc);
  if (spec == nullptr) {
    std::printf("Exit line %d rc %d\n", __LINE__, rc);
    freeTables();
    return rc;
  }
  localBkupDepAttrib_t dep;
  kelbaseGroupInitializeLbAttribs(&dep);
  nfDate now;
  GetTimeOfDay(&now, nullptr);
  // The length is that of the target, so nfDate must be at least as large as lbBytes.
  std::memcpy(dep.lbBytes, &now, sizeof dep.lbBytes);
  dep.lbValue64 = kTestSize;
  // For failures once the spec exists. The line is passed in because __LINE__ inside the lambda
  // would give the same number for every caller.
  auto failAt = [&](int line, int code) {
    std::printf("Exit line %d rc %d\n", line, code);
    fmDeleteFileSpec(spec);
    freeTables();
    return code;
  };
  const char* instance = "myInstance";
  const char* dbName = "myDBName";
  // The values 1 and 2 serve both as location numbers and as bits of destination: 3 runs both, 2
  // only the second. With neither bit set no leader is created and the result is still 0. A third
  // location could not simply be number 3, which would match either bit.
  for (uint8_t location = 1; location <= 2; ++location) {
    if ((destination & location) == 0) continue;
    std::printf("  + creating group leader '%s': '%s' '%s'\n", kelbaseLocationName(location),
                instance, dbName);
    uint64_t dbId = 0;
    rc = kelbaseGroupCreateGroupLeader(kKelbaseCreateDatabase, location, instance, dbName, nullptr,
                                       nullptr, nullptr, &dep, spec, 0, &dbId, 1, 1, nullptr,
                                       nullptr, sess);
    if (rc != 0) return failAt(__LINE__, rc);
    for (int hostNo = 0; hostNo < 3; ++hostNo) {
      char host[32];
      std::snprintf(host, sizeof host, "%s%d", "HOSTNAME_", hostNo);
      std::printf("    + creating group leader '%s'\n", host);
      uint64_t hostId = 0;
      rc = kelbaseGroupCreateGroupLeader(kKelbaseCreateHost, location, nullptr, nullptr, host,
                                         nullptr, nullptr, &dep, spec, dbId, &hostId, 1, 1,
                                         nullptr, nullptr, sess);
      if (rc != 0) return failAt(__LINE__, rc);
      for (int partNo = 0; partNo < 2; ++partNo) {
        char part[40];
        // Numbers run on across the hosts: host 0 has 0 and 1, host 2 has 4 and 5. The factor 2
        // must equal the number of partitions in the inner loop, or numbers would repeat or leave
        // gaps.
        std::snprintf(part, sizeof part, "%s%d", kKelbasePartitionPrefix, partNo + 2 * hostNo);
        std::printf("      + creating group leader '%s'\n", part);
        uint64_t partId = 0;
        rc = kelbaseGroupCreateGroupLeader(kKelbaseCreatePartition, location, nullptr, nullptr,
                                           host, part, nullptr, &dep, spec, hostId, &partId, 1, 1,
                                           nullptr, nullptr, sess);
        if (rc != 0) return failAt(__LINE__, rc);
      }
    }
    // Comes after all hosts and partitions have been added. An earlier failure returns without
    // closing the leader.
    rc = kelbaseGroupCloseGroupLeader(kKelbaseCreateDatabase, location, instance, dbName, spec,
                                      dbId, 1, 1, sess);
    if (rc != 0) return failAt(__LINE__, rc);
  }
  std::fputs("Exiting kelbase group test driver.\n", stdout);
  fmDeleteFileSpec(spec);
  freeTables();
  return 0;
}
