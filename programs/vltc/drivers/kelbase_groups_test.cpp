// The database-product groups: the query list over a raw peer's answers
// (the four levels, the CONFIG and BACKUP_STATE members, the host and
// partition filters), the list filters over tables of entries, the leader
// names and attribute records over a recording group layer, and the
// helpers of the restore driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/messages/trace_classes.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/files/server_table_test_support.h"
#include "common/platform/file_systems.h"
#include "common/sources/group_leader.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"
#include "programs/vltc/drivers/group_answer_test_support.h"
#include "programs/vltc/drivers/kelbase_drivers.h"
#include "programs/vltc/drivers/kelbase_group_create.h"
#include "programs/vltc/drivers/kelbase_query_list.h"
#include "programs/vltc/drivers/leader_calls.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

using verb_test::Bytes;

using group_answer_test::day;
using group_answer_test::form;

// Checks the group code by feeding it raw server answers, hand-built lists and a recording layer.
// The QueryList fixture gathers answers in one byte script, which build sends before it runs the
// list builder. The script must therefore follow the order of the builder's queries: file space,
// database entries, then hosts, partitions and objects. The filter tests need no session: listOf
// builds entries numbered in row order, and ids reads back which of them survive. The leader tests
// swap in recording functions that append each creation to the shared created vector.
struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

// Collects the entry pointers in list order. The list still owns them, so a filter that deletes
// entries leaves stale pointers in an earlier result, and a test must call this again before it
// touches anything that may have been removed.
template <typename T>
std::vector<T*> items(LinkedList_t* list) {
  std::vector<T*> out;
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n))
    out.push_back(static_cast<T*>(llGetData(list, n)));
  return out;
}

// ---- The query list over a raw peer ------------------------------------------------

class QueryList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served.open());
    verb_session_test::setServerBits(served.sess.get(), {15, 19, 29});
    table = server_table_test::newTable("NODE1");
    // The file space answer has to open the script because the builder looks up the file space
    // before it sends its first query. The id 7 given here is what object entries later report as
    // fsID.
    Bytes fs = server_table_test::fsAnswer(server_table_test::FsRow("/DB1", 7)) +
               server_table_test::kEndTxnCommit();
    script += fs;
  }

  // One member or leader as the server answers a query for it.
  void answer(const std::string& hl, const std::string& ll, uint64_t id,
              const localBkupDepAttrib_t& lb, uint8_t objType = 1, uint8_t state = 1) {
    group_answer_test::Row row;
    row.hl = hl;
    row.ll = ll;
    row.id = id;
    row.lb = lb;
    row.objType = objType;
    row.state = state;
    script += group_answer_test::answer(row);
  }
  // Ends the answers to one query. Each query the builder sends needs its own end, also when no
  // members precede it, or the answers to the next query would be read as part of this one.
  void end() { script += backup_verbs_test::endTxn(1, 0); }

  // Runs the builder against the finished script. A null pit stands for minus infinity, that is,
  // no point in time. A missing or surplus answer in the script shifts everything that the later
  // levels read.
  int build(const char* host, const char* partition, int withHosts, const nfDate* pit,
            uint8_t destination = 3, uint8_t state = 1) {
    EXPECT_TRUE(served.peer.sendBytes(script));
    nfDate minus;
    dateSetMinusInfinite(&minus);
    LinkedList_t* out = nullptr;
    int rc = kelbaseGroupBuildQueryList("DB1", host, partition, served.sess.get(), state, withHosts,
                                        pit != nullptr ? pit : &minus, destination, table.get(),
                                        &out, 0, nullptr);
    // The builder can hand back a list together with a failing code, so ownership is taken before
    // the code is looked at. NothingMatches relies on this to inspect the empty list.
    list.reset(out);
    return rc;
  }

  server_table_test::ServedSession served;
  server_table_test::TablePtr table;
  Bytes script;
  ListPtr list;
};

// The entries are sorted before their hosts are queried. Entry 13 of day 12 therefore gets its
// host answer before entry 11 of day 10, although 11 arrived first. Had the CONFIG member become
// an entry, a third host query would find no answer in the script. With withHosts 0 the builder
// stops after the host level, so no partition answers are scripted.
TEST_F(QueryList, BothLocationsComeBackNewestFirstWithoutTheConfigurationObject) {
  answer("/INST1/SAMPLE", "/LOCAL", 11, form(day(10), 100, 1), 20);
  answer("/INST1/SAMPLE", "/CONFIG", 12, form(day(11), 5, 2), 20);
  answer("/INST1/SAMPLE", "/KVD", 13, form(day(12), 200, 2, 0, 2), 20);
  end();
  // Host level of each database entry, newest (13) first.
  answer("/KVD", "/HOSTNAME_0", 21, form(day(12), 7, 2));
  end();
  answer("/LOCAL", "/HOSTNAME_0", 22, form(day(10), 8, 1));
  end();
  ASSERT_EQ(build(nullptr, nullptr, 0, nullptr), 0);
  auto dbs = items<kelbaseDatabaseGroupQuery_t>(list.get());
  ASSERT_EQ(dbs.size(), 2u);
  EXPECT_EQ(dbs[0]->objId, 13u);
  EXPECT_EQ(dbs[0]->location, 2);
  EXPECT_STREQ(dbs[0]->locationName, "KVD");
  EXPECT_STREQ(dbs[0]->instanceName, "INST1");
  EXPECT_STREQ(dbs[0]->dbName, "SAMPLE");
  EXPECT_STREQ(dbs[0]->fsName, "DB1");
  EXPECT_EQ(dbs[0]->size, 200u);
  EXPECT_EQ(dbs[0]->functionCode, 2u);
  EXPECT_EQ(dbs[1]->objId, 11u);
  EXPECT_EQ(dbs[1]->location, 1);
  ASSERT_EQ(llGetNumItems(dbs[0]->hostList), 1u);
  EXPECT_STREQ(items<kelbaseHostGroupQuery_t>(dbs[0]->hostList)[0]->name, "HOSTNAME_0");
  EXPECT_EQ(items<kelbaseHostGroupQuery_t>(dbs[0]->hostList)[0]->size, 7u);
}

// The host filter HOSTNAME_0 drops the lower-case hostname_0, so only id 32 remains, while the
// BACKUP_STATE member is still recorded on the database entry. The partition filter then leaves
// one partition, which is why the script holds answers to a single object query.
TEST_F(QueryList, TheBackupStateIsReadDespiteTheHostFilterWhichComparesExactly) {
  answer("/I/D", "/KVD", 13, form(day(12), 200, 2), 20);
  end();
  answer("/BACKUP_STATE/KVD", "/20261212120000", 30, form(day(12), 0, 2, 0x5));
  answer("/KVD", "/hostname_0", 31, form(day(12), 1, 2));
  answer("/KVD", "/HOSTNAME_0", 32, form(day(12), 2, 2));
  answer("/KVD", "/CONFIG", 33, form(day(12), 3, 2));
  end();
  answer("/KVD/HOSTNAME_0", "/PARTITIONNAME_0", 41, form(day(12), 4, 2));
  answer("/KVD/HOSTNAME_0", "/PARTITIONNAME_1", 42, form(day(12), 5, 2));
  end();
  answer("/PARTITIONNAME_1", "/f", 51, form(day(12), 6, 2), 23);
  end();
  ASSERT_EQ(build("HOSTNAME_0", "PARTITIONNAME_1", 1, nullptr), 0);
  auto dbs = items<kelbaseDatabaseGroupQuery_t>(list.get());
  ASSERT_EQ(dbs.size(), 1u);
  EXPECT_EQ(dbs[0]->backupStateObjId, 30u);
  EXPECT_STREQ(dbs[0]->backupStateHl, "/BACKUP_STATE/KVD");
  EXPECT_STREQ(dbs[0]->backupStateLl, "/20261212120000");
  EXPECT_EQ(dbs[0]->stateFlags, 0x5);
  auto hosts = items<kelbaseHostGroupQuery_t>(dbs[0]->hostList);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0]->objId, 32u);
  auto parts = items<kelbasePartitionGroupQuery_t>(hosts[0]->partitionList);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_STREQ(parts[0]->name, "PARTITIONNAME_1");
  auto objects = items<kelbaseObjectGroupQuery_t>(parts[0]->objectList);
  ASSERT_EQ(objects.size(), 1u);
  // The object name is the file space, the high-level name and the low-level name joined: "/DB1" +
  // "/PARTITIONNAME_1" + "/f".
  EXPECT_STREQ(objects[0]->name, "/DB1/PARTITIONNAME_1/f");
  EXPECT_EQ(objects[0]->objType, 23);
  EXPECT_EQ(objects[0]->fsID, 7u);
}

TEST_F(QueryList, NothingMatches) {
  // An early point in time: no backup was taken before it.
  answer("/I/D", "/KVD", 13, form(day(12), 200, 2), 20);
  end();
  const nfDate early = day(1);
  // The only backup is of day 12, so the point of day 1 empties the list and no host query
  // follows. Code 2 comes from withHosts being 1; with 0, an empty list is returned with code 0.
  EXPECT_EQ(build(nullptr, nullptr, 1, &early), 2);
  EXPECT_EQ(llGetNumItems(list.get()), 0u);
}

TEST_F(QueryList, AHostFilterThatMatchesNoHost) {
  answer("/I/D", "/KVD", 13, form(day(12), 200, 2), 20);
  end();
  answer("/KVD", "/HOSTNAME_0", 32, form(day(12), 2, 2));
  end();
  // The one host is read and filtered out, so the builder stops with code 2 before it queries
  // partitions. That is why the script ends after the host level.
  EXPECT_EQ(build("HOSTNAME_9", nullptr, 1, nullptr), 2);
}

// The first two responses fail in the entry builder, one for its location and one for its path,
// yet the loop goes on and the call still succeeds. Only id 15 becomes an entry, so a single host
// query has to be answered.
TEST_F(QueryList, AResponseThatBuildsNoEntryIsSkipped) {
  answer("/I/D", "/ELSEWHERE", 13, form(day(12), 200, 2), 20);  // no known location
  answer("/SINGLE", "/KVD", 14, form(day(12), 200, 2), 20);     // no instance name
  answer("/I/D", "/KVD", 15, form(day(12), 200, 2), 20);
  end();
  answer("/KVD", "/HOSTNAME_0", 32, form(day(12), 2, 2));
  end();
  ASSERT_EQ(build(nullptr, nullptr, 0, nullptr), 0);
  auto dbs = items<kelbaseDatabaseGroupQuery_t>(list.get());
  ASSERT_EQ(dbs.size(), 1u);
  EXPECT_EQ(dbs[0]->objId, 15u);
}

// An empty database name counts as missing, and so do the null session and table when no group
// object id is given. The check runs before the list is created, so out stays null.
TEST(QueryListArguments, MissingOnesAre109) {
  LinkedList_t* out = nullptr;
  nfDate minus;
  dateSetMinusInfinite(&minus);
  EXPECT_EQ(kelbaseGroupBuildQueryList("", nullptr, nullptr, nullptr, 1, 0, &minus, 3, nullptr, &out,
                                       0, nullptr),
            109);
  EXPECT_EQ(out, nullptr);
}

// ---- The filters ---------------------------------------------------------------------

struct Row {
  // A braced row reads location, day, flags, function. For example {2, 3, 2, 1} is a server backup
  // of day 3 with flags 2 and function 1.
  uint8_t location;
  int day;
  uint16_t flags = 0;
  uint32_t function = 1;
};

// Builds a list whose object ids are the row positions counted from 1, so an expected result such
// as {2, 1} names the second and the first row. The list is left in row order and is not sorted by
// date.
ListPtr listOf(const std::vector<Row>& rows) {
  ListPtr l(new_LinkedList(kelbaseDbListDestructorData, 0));
  uint64_t id = 1;
  for (const Row& r : rows) {
    int rc = 0;
    nfDate d = day(r.day);
    kelbaseDatabaseGroupQuery_t* e =
        kelbaseGroupCreateDatabaseQueryEntry("DB", "I", "D", r.location, &d, &rc);
    // The short form of the entry builder sets only the names, the location and the date, so the
    // remaining values that the filters look at are filled in here.
    e->objId = id++;
    e->stateFlags = r.flags;
    e->functionCode = r.function;
    llInsertAtBottom(l.get(), e);
  }
  return l;
}

std::vector<uint64_t> ids(LinkedList_t* l) {
  std::vector<uint64_t> out;
  for (auto* e : items<kelbaseDatabaseGroupQuery_t>(l)) out.push_back(e->objId);
  return out;
}

// The expected ids are in sorted order, newest first. In the case with the point at day 10, the
// sort gives ids 3 (day 16), 2 (day 15) and 1 (day 3). The first two are later than the point and
// are dropped without using up their location, so id 1 is kept as the newest server backup that
// fits.
TEST(KelbaseFilters, PointInTime) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    int pitDay;  // 0: minus infinity
    std::vector<uint64_t> kept;
  } cases[] = {
      {"no point in time: sorted, nothing removed", {{2, 3}, {2, 9}, {1, 5}}, 0, {2, 3, 1}},
      {"the newer of two server backups", {{2, 3}, {2, 5}}, 20, {2}},
      {"a local and a server backup both stay", {{2, 3}, {1, 5}}, 20, {2, 1}},
      {"backups after the point are dropped", {{2, 3}, {2, 15}, {1, 16}}, 10, {1}},
      {"before every backup", {{2, 13}, {1, 15}}, 10, {}},
      {"an empty list", {}, 10, {}},
  };
  for (const Case& c : cases) {
    ListPtr l = listOf(c.rows);
    nfDate pit;
    if (c.pitDay == 0)
      dateSetMinusInfinite(&pit);
    else
      pit = day(c.pitDay);
    // The location argument does not influence the filter; the locations are told apart by the
    // entries themselves.
    FilterPitDate(l.get(), 3, &pit);
    EXPECT_EQ(ids(l.get()), c.kept) << c.what;
  }
}

// The filters run one after another on the same list. Withdraw drops id 3 (flags 2, function 1)
// but spares ids 4 and 5, whose function is 2. Restore then drops ids 2 and 5 for their odd flags,
// 1 and 3, which leaves 1 and 4. The backup state filter applies the restore rule again and so
// changes nothing.
TEST(KelbaseFilters, FunctionStateAndInactive) {
  ListPtr l = listOf({{2, 1, 0}, {2, 2, 1}, {2, 3, 2, 1}, {2, 4, 2, 2}, {2, 5, 3, 2}});
  uint32_t count = 0;
  kelbaseGroupFuncBasedFilter(l.get(), 1, &count);  // withdraw: bit 1 unless function 2
  EXPECT_EQ(ids(l.get()), (std::vector<uint64_t>{1, 2, 4, 5}));
  EXPECT_EQ(count, 4u);
  kelbaseGroupFuncBasedFilter(l.get(), 0, &count);  // restore: bit 0
  EXPECT_EQ(ids(l.get()), (std::vector<uint64_t>{1, 4}));
  EXPECT_EQ(count, 2u);
  kelbaseGroupBackupStateFilter(l.get(), &count);
  EXPECT_EQ(count, 2u);
  // This filter keeps whichever entry stands first. The list was never sorted here, so the
  // survivor is id 1 even though it has the oldest date.
  kelbaseGroupInactiveFilter(l.get());
  EXPECT_EQ(ids(l.get()), (std::vector<uint64_t>{1}));
  kelbaseGroupInactiveFilter(l.get());  // one entry: nothing changes
  EXPECT_EQ(ids(l.get()), (std::vector<uint64_t>{1}));
}

// Builds two databases, each with hosts H0 and H1 and partitions P0 and P1, so that each pick
// level has something to keep and something to drop.
TEST(KelbaseFilters, PickKeepsWhatTheLevelPicked) {
  ListPtr l = listOf({{2, 1}, {2, 2}});
  auto dbs = items<kelbaseDatabaseGroupQuery_t>(l.get());
  int rc = 0;
  for (auto* db : dbs) {
    db->hostList = new_LinkedList(kelbaseHostListDestructorData, 0);
    for (const char* h : {"H0", "H1"}) {
      kelbaseHostGroupQuery_t* host = kelbaseGroupCreateHostQueryEntry(h, &rc);
      host->partitionList = new_LinkedList(kelbasePartitionListDestructorData, 0);
      for (const char* p : {"P0", "P1"})
        llInsertAtBottom(host->partitionList, kelbaseGroupCreatePartitionQueryEntry(p, nullptr, &rc));
      llInsertAtBottom(db->hostList, host);
    }
  }
  // The first database picked at database level keeps everything; the
  // second is not picked.
  dbs[0]->selected = 1;
  // Level 1 ends the filtering at the database entry, so both hosts stay although neither is
  // selected.
  dbs[0]->pickLevel = 1;
  kelbaseGroupPickFilter(l.get());
  ASSERT_EQ(ids(l.get()), std::vector<uint64_t>{1});
  EXPECT_EQ(llGetNumItems(dbs[0]->hostList), 2u);
  // At partition level: the picked host, and in it the picked partition.
  auto hosts = items<kelbaseHostGroupQuery_t>(dbs[0]->hostList);
  hosts[1]->selected = 1;
  items<kelbasePartitionGroupQuery_t>(hosts[1]->partitionList)[0]->selected = 1;
  // dbs[0] is still selected from the first pass, so the second pass keeps it and goes down to
  // level 3. H0 goes because it is not selected, and then P1 goes inside H1. dbs[1] was freed by
  // the first pass and must not be used any more.
  dbs[0]->pickLevel = 3;
  kelbaseGroupPickFilter(l.get());
  // H0 has been deleted, so the earlier vector holds a stale pointer and the hosts are read again.
  hosts = items<kelbaseHostGroupQuery_t>(dbs[0]->hostList);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_STREQ(hosts[0]->name, "H1");
  auto parts = items<kelbasePartitionGroupQuery_t>(hosts[0]->partitionList);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_STREQ(parts[0]->name, "P0");
}

TEST(KelbaseEntries, NamesAndLimits) {
  int rc = 0;
  localBkupDepAttrib_t lb = form(day(3), 9, 1);
  kelbaseDatabaseGroupQuery_t* e =
      kelbaseGroupCreateDatabaseQueryEntry("/DB", "/INST1/SAMPLE", 5, 1, "/LOCAL", &lb, &rc);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->instanceName, "INST1");
  EXPECT_STREQ(e->dbName, "SAMPLE");
  EXPECT_STREQ(e->fsName, "DB");
  kelbaseDbListDestructor(e);
  // An unknown location gives 109, while a path without an instance part gives 102, the code that
  // the entry builder also uses when memory runs out.
  EXPECT_EQ(kelbaseGroupCreateDatabaseQueryEntry("/DB", "/I/D", 5, 1, "/ELSE", &lb, &rc), nullptr);
  EXPECT_EQ(rc, 109);
  EXPECT_EQ(kelbaseGroupCreateDatabaseQueryEntry("/DB", "NOSLASH", 5, 1, "/KVD", &lb, &rc), nullptr);
  EXPECT_EQ(rc, 102);

  // The number is what follows the prefix. A name no longer than the prefix gives 0, whether it is
  // the bare prefix or something short such as P1.
  EXPECT_EQ(kelbaseGetPartitionId("PARTITIONNAME_12"), 12);
  EXPECT_EQ(kelbaseGetPartitionId("PARTITIONNAME_"), 0);
  EXPECT_EQ(kelbaseGetPartitionId("P1"), 0);

  // The source is larger than the room in an entry, so a length of 2000 can be passed without
  // reading past the array, and the clamp to 1536 is what the test sees.
  uint8_t info[2000];
  std::memset(info, 0xAB, sizeof info);
  struct Case {
    int16_t length;
    uint16_t kept;
  } cases[] = {{-5, 0}, {0, 0}, {100, 100}, {1536, 1536}, {2000, 1536}};
  for (const Case& c : cases) {
    kelbaseObjectGroupQuery_t* o =
        kelbaseGroupCreateObjectQueryEntry("n", 1, 1, nullptr, nullptr, 7, info, c.length, &rc);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->objInfoLength, c.kept) << c.length;
    kelbaseObjectListDestructor(o);
  }
}

// ---- Leader names and attribute records -------------------------------------------------

struct Created {
  std::string hl, ll;
  uint8_t objType;
  uint64_t parent;
  // The os, fs and client bytes of the attribute record, in that order.
  uint8_t head[3];
  uint8_t depVersion;
  uint32_t mgmtClass, copyGroup;
};
std::vector<Created> created;
// Not reset between tests. The expected state id 104 is the fifth number from 100, so it holds
// only while no earlier test in the same run creates leaders through recordCreate.
uint64_t nextId = 100;

// Stands in for the creation call: it copies the names out of the spec as they are at that moment,
// hands out the next id and reports success. The copy matters because every creation in a test
// goes through the same spec object.
int recordCreate(Sess_o*, fileSpec_t* spec, Attrib* attrib, uint64_t parent, uint64_t* id,
                 uint8_t objType) {
  created.push_back({spec->hl, spec->ll, objType, parent, {attrib->os, attrib->fs, attrib->client},
                     attrib->dep.depVersion, attrib->mgmtClass, attrib->copyGroup});
  *id = nextId++;
  return 0;
}
int recordClose(Sess_o*, fileSpec_t*, uint8_t, uint64_t, uint32_t, uint32_t) { return 0; }
int recordAssign(Sess_o*, uint8_t, uint64_t*, LinkedList_t*) { return 0; }
const drivers::LeaderCalls kRecording = {recordCreate, recordClose, recordAssign};

class LeaderNames : public ::testing::Test {
 protected:
  void SetUp() override {
    created.clear();
    // The recording table is set for the whole process, not for one fixture, so TearDown has to
    // take it out again or later tests would run against it.
    drivers::setLeaderCalls(&kRecording);
    spec = fmNewFileSpec("/DB", "", "");
    kelbaseGroupInitializeLbAttribs(&dep);
  }
  void TearDown() override {
    drivers::setLeaderCalls(nullptr);
    fmDeleteFileSpec(spec);
  }
  fileSpec_t* spec = nullptr;
  localBkupDepAttrib_t dep{};
};

// Each create type is called with just the names it needs. The parent ids 100 to 102 are passed by
// hand and match the ids that the recorder gives to the preceding leaders.
TEST_F(LeaderNames, EachCreateTypeNamesItsLeader) {
  // The year is stored as two bytes, high byte first: 0x07 and 0xEA give 7 * 256 + 234 = 2026.
  // With the remaining fields the state leader is named "/20261227220000".
  const nfDate date = {{0x07, 0xEA}, 12, 27, 22, 0, 0};
  uint64_t id = 0;
  kelbaseBackupStateInfo_t state{};
  ASSERT_EQ(kelbaseGroupCreateGroupLeader(1, 2, "myInstance", "myDBName", nullptr, nullptr, nullptr,
                                          &dep, spec, 0, &id, 1, 1, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(kelbaseGroupCreateGroupLeader(2, 2, nullptr, nullptr, "HOSTNAME_0", nullptr, nullptr,
                                          &dep, spec, 100, &id, 1, 1, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(kelbaseGroupCreateGroupLeader(3, 2, nullptr, nullptr, "HOSTNAME_0", "PARTITIONNAME_0",
                                          nullptr, &dep, spec, 101, &id, 1, 1, nullptr, nullptr,
                                          nullptr),
            0);
  ASSERT_EQ(kelbaseGroupCreateGroupLeader(4, 2, nullptr, nullptr, "HOSTNAME_0", "PARTITIONNAME_0",
                                          "f", &dep, spec, 102, &id, 1, 1, nullptr, nullptr,
                                          nullptr),
            0);
  // The numbers 3 and 4 differ from the 1 and 1 of the other calls, so a mix-up of management
  // class and copy group would show in the record or in the state.
  ASSERT_EQ(kelbaseGroupCreateGroupLeader(5, 2, nullptr, nullptr, nullptr, nullptr, nullptr, &dep,
                                          spec, 100, &id, 3, 4, &date, &state, nullptr),
            0);
  const Created expected[] = {
      {"/myInstance/myDBName", "/KVD", 20, 0, {12, 54, 1}, 201, 1, 1},
      {"/KVD", "/HOSTNAME_0", 1, 100, {12, 54, 1}, 201, 1, 1},
      {"/KVD/HOSTNAME_0", "/PARTITIONNAME_0", 1, 101, {12, 54, 1}, 201, 1, 1},
      {"/PARTITIONNAME_0", "/f", 23, 102, {12, 54, 1}, 201, 1, 1},
      {"/BACKUP_STATE/KVD", "/20261227220000", 1, 100, {12, 54, 1}, 201, 3, 4},
  };
  ASSERT_EQ(created.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(created[i].hl, expected[i].hl) << i;
    EXPECT_EQ(created[i].ll, expected[i].ll) << i;
    EXPECT_EQ(created[i].objType, expected[i].objType) << i;
    EXPECT_EQ(created[i].parent, expected[i].parent) << i;
    EXPECT_EQ(std::memcmp(created[i].head, expected[i].head, 3), 0) << i;
    EXPECT_EQ(created[i].depVersion, expected[i].depVersion) << i;
    EXPECT_EQ(created[i].mgmtClass, expected[i].mgmtClass) << i;
    EXPECT_EQ(created[i].copyGroup, expected[i].copyGroup) << i;
  }
  EXPECT_STREQ(state.hl, "/BACKUP_STATE/KVD");
  EXPECT_STREQ(state.ll, "/20261227220000");
  EXPECT_EQ(state.objId, 104u);
  EXPECT_EQ(state.mgmtClass, 3u);
  EXPECT_EQ(dep.lbByte2, 2) << "the database leader records its location";
  // LOCAL for location 1.
  ASSERT_EQ(kelbaseGroupCreateGroupLeader(2, 1, nullptr, nullptr, "H", nullptr, nullptr, &dep, spec,
                                          1, &id, 1, 1, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(created.back().hl, "/LOCAL");
}

// Each row leaves out or adds something that its create type does not allow. The type 2 row has a
// valid host and fails only because a state record comes with it, which type 5 alone may receive.
TEST_F(LeaderNames, MissingArgumentsMakeNoServerCall) {
  uint64_t id = 0;
  kelbaseBackupStateInfo_t state{};
  struct Case {
    const char* what;
    uint8_t type;
    const char *instance, *database, *host, *partition, *file;
    bool withDep, withState, withDate;
  } cases[] = {
      {"state without a date", 5, nullptr, nullptr, nullptr, nullptr, nullptr, true, false, false},
      {"a state record with type 2", 2, nullptr, nullptr, "H", nullptr, nullptr, true, true, true},
      {"database without dependent attributes", 1, "I", "D", nullptr, nullptr, nullptr, false,
       false, false},
      {"database without an instance", 1, "", "D", nullptr, nullptr, nullptr, true, false, false},
      {"host without a name", 2, nullptr, nullptr, "", nullptr, nullptr, true, false, false},
      {"partition without a host", 3, nullptr, nullptr, nullptr, "P", nullptr, true, false, false},
      {"object without a file", 4, nullptr, nullptr, "H", "P", "", true, false, false},
      {"an unknown type", 9, "I", "D", "H", "P", "F", true, false, true},
  };
  const nfDate date = day(1);
  for (const Case& c : cases) {
    EXPECT_EQ(kelbaseGroupCreateGroupLeader(c.type, 2, c.instance, c.database, c.host, c.partition,
                                            c.file, c.withDep ? &dep : nullptr, spec, 0, &id, 1, 1,
                                            c.withDate ? &date : nullptr,
                                            c.withState ? &state : nullptr, nullptr),
              109)
        << c.what;
  }
  // The code alone would not show when the refusal happened; the empty vector shows that none of
  // the calls got as far as creating a leader.
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(kelbaseGroupInitializeAttribs(nullptr, nullptr), 109);
  EXPECT_EQ(kelbaseGroupInitializeLbAttribs(nullptr), 109);
}

TEST(KelbaseTestDriver, NoDatabaseIsRefused) {
  // The mask 3 asks for both locations, so the refusal is due to the empty name and not to a lack
  // of work. The null session requires that the name be checked before any server call.
  EXPECT_EQ(kelbaseGroupTest(nullptr, "", 3), -1);
}

// One object is attached to each of the two partitions and then handed out in list order together
// with the id of its partition. Once both are out, the answer stays 121 however often it is asked.
// A null entry gives 109, as does a test list without entries.
TEST(KelbaseFileEntries, EveryObjectOnceThen121) {
  ListPtr l = listOf({{2, 1}});
  auto* db = items<kelbaseDatabaseGroupQuery_t>(l.get())[0];
  int rc = 0;
  db->hostList = new_LinkedList(kelbaseHostListDestructorData, 0);
  kelbaseHostGroupQuery_t* host = kelbaseGroupCreateHostQueryEntry("H", &rc);
  host->partitionList = new_LinkedList(kelbasePartitionListDestructorData, 0);
  for (const char* p : {"P0", "P1"}) {
    kelbasePartitionGroupQuery_t* part = kelbaseGroupCreatePartitionQueryEntry(p, nullptr, &rc);
    // The ids come from the last character of the name, P0 giving 70 and P1 giving 71, so the test
    // can tell which partition an object was handed out for.
    part->objId = p[1] == '0' ? 70 : 71;
    llInsertAtBottom(host->partitionList, part);
  }
  llInsertAtBottom(db->hostList, host);
  ASSERT_EQ(kelbaseGroupTestFiles(l.get()), 0);
  char name[1024];
  uint64_t partition = 0;
  ASSERT_EQ(kelbaseGroupGetNextFileEntry(db, name, &partition), 0);
  EXPECT_STREQ(name, "/kelbasetest/file0");
  EXPECT_EQ(partition, 70u);
  ASSERT_EQ(kelbaseGroupGetNextFileEntry(db, name, &partition), 0);
  EXPECT_STREQ(name, "/kelbasetest/file1");
  EXPECT_EQ(partition, 71u);
  EXPECT_EQ(kelbaseGroupGetNextFileEntry(db, name, &partition), 121);
  EXPECT_EQ(kelbaseGroupGetNextFileEntry(db, name, &partition), 121);
  EXPECT_EQ(kelbaseGroupGetNextFileEntry(nullptr, name, &partition), 109);
  ListPtr empty(new_LinkedList(kelbaseDbListDestructorData, 0));
  EXPECT_EQ(kelbaseGroupTestFiles(empty.get()), 109);
}

// ---- The restore driver's helpers ------------------------------------------------------

TEST(KelbaseRestoreHelpers, PartitionFilterAndConfigurationDestination) {
  struct Case {
    const char* name;
    const char* filter;
  } filters[] = {{"12", "NODE0012"}, {"3", "NODE0003"}, {"p1", "p1"}, {"", ""}};
  for (const Case& c : filters) {
    char out[64];
    kelbasePartitionFilter(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.filter) << c.name;
  }
  char dir[1100];
  psGetBADir(dir, sizeof dir);
  char out[2048];
  kelbaseConfigDestination("/db2.cfg", out, sizeof out);
  // The leading "/" of the name is dropped and the rest is appended directly to the directory,
  // with no separator added in between.
  EXPECT_EQ(std::string(out), std::string(dir) + "db2.cfg");
  // Names with a further directory part, dot names and an empty name have no destination, which is
  // reported as an empty string.
  for (const char* refused : {"/../vlt.opt", "/a/b", "/.", "/..", "..", ""}) {
    kelbaseConfigDestination(refused, out, sizeof out);
    EXPECT_STREQ(out, "") << refused;
  }
}

}  // namespace
