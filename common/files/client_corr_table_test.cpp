/*
 * Runs the client correlation table against a prepared mount table and a fake journal daemon,
 * checking its builds, lookups, additions, setters, locking and removal. The fixture writes the
 * mount table, installs the fake daemon's functions and makes an empty table, so a test that needs
 * entries first calls ctGetTable with the mount kinds it wants. The fakes are plain functions and
 * reach the fixture's FakeJournal through the global journal pointer, which SetUp sets and
 * TearDown clears. Results are read through the table's operations and, where no operation shows
 * the value, straight from the entry's fields or the private mutex.
 */
#include "common/files/client_corr_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/backup/journal_client.h"
#include "common/core/cstring.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_register.h"
#include "common/platform/mount_test_support.h"

namespace {

// A journal daemon of the test's own: the state it answers per file space,
// and what it was asked.
struct FakeJournal {
  // A path that is not in the map leaves the state variable of the caller as it was, so the
  // inactive value comes from the code under test and not from this fake.
  std::map<std::string, int> states;  // missing: state 2 (inactive)
  int signons = 0;
  int closes = 0;
  std::vector<std::string> asked;
  Comm_p* lastConnection = nullptr;
  bool refuseSignon = false;
};
// The seams are plain function pointers without a context argument, so the fakes find the current
// test's record here. It must be set before a build that names a server and a node, as the fakes
// dereference it unchecked.
FakeJournal* journal = nullptr;
int connectionToken = 0;
// The address of an int stands in for a connection. The fakes compare the pointer and never
// dereference it, so no Comm_p object has to exist.
Comm_p* const kOpened = reinterpret_cast<Comm_p*>(&connectionToken);

Comm_p* fakeSignon(Comm_p*) {
  ++journal->signons;
  return journal->refuseSignon ? nullptr : kOpened;
}
// Counts just the connection that fakeSignon handed out, which ties the number of closes to the
// number of sign-ons.
int fakeClose(Comm_p* connection) {
  if (connection == kOpened) ++journal->closes;
  return 0;
}
int fakeContact(Comm_p* outbound, Comm_p*, const char*, const char*, fileSpec_t* spec, int,
                int& state) {
  // Keeps the connection the question came in on, so a test can tell a connection passed to
  // ctGetTable from one the call opened itself.
  journal->lastConnection = outbound;
  journal->asked.push_back(spec->fs);
  auto it = journal->states.find(spec->fs);
  if (it != journal->states.end()) state = it->second;
  return 0;
}

constexpr uint16_t kLocalNfsRemovable = kMntLocal | kMntNfs | kMntRemovable;

// The fixture mount table: / ext4, <tmp>/data xfs, <tmp>/mnt/n nfs4,
// <tmp>/media/cd iso9660 and /proc.
class ClientTable : public mount_test::MountCase {
 protected:
  // The base SetUp runs first because the mount paths and the table files depend on it. The seams
  // and the journal pointer are in place before the table is made, so no operation can run with
  // the real daemon functions.
  void SetUp() override {
    MountCase::SetUp();
    dataMp = mp("data");
    nfsMp = mp("mnt/n");
    cdMp = mp("media/cd");
    add("/", "ext4", "/dev/sda1");
    add(dataMp, "xfs", "/dev/sdb1");
    add(nfsMp, "nfs4", "host:/export");
    add(cdMp, "iso9660", "/dev/sr0");
    add("/proc", "proc", "proc");
    writeTables();
    backup::jnlClientSeams seams{fakeSignon, fakeClose, fakeContact};
    backup::jnlSetClientSeams(&seams);
    journal = &fake;
    t = new_CorrCTable();
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    // The table goes first, while the fixture's files and the fake daemon still exist; then the
    // seams are reset before the pointer they read through becomes null.
    delete_CorrCTable(t);
    backup::jnlSetClientSeams(nullptr);
    journal = nullptr;
    MountCase::TearDown();
  }
  // Walks the table the way callers do, handing the previous entry back until null, so the result
  // also shows the order of the entries.
  std::vector<std::string> names(uint16_t filter) {
    std::vector<std::string> out;
    for (_CorrCInfo* e = t->ctGetNextItem(t, nullptr, filter); e != nullptr;
         e = t->ctGetNextItem(t, e, filter))
      out.push_back(t->ctGetFilespaceName(t, e));
    return out;
  }
  _CorrCInfo* byName(const std::string& name) {
    return t->ctFindItem(t, nullptr, name.c_str(), nullptr);
  }
  // Checks both the nesting count and the ownership of the calling thread: a count left at 1 by a
  // missed release would show up here even though the same thread could still enter again.
  bool mutexFree() { return t->priv->mutex->count == 0 && pkDoIhaveMutex(t->priv->mutex) == 0; }

  FakeJournal fake;
  corrCTable_t* t = nullptr;
  std::string dataMp, nfsMp, cdMp;
};

TEST_F(ClientTable, BuildsOneEntryPerFileSystemAndFiltersByKind) {
  ASSERT_EQ(t->ctGetTable(t, kLocalNfsRemovable, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 4u);
  EXPECT_EQ(names(kCtFilterAll), (std::vector<std::string>{"/", dataMp, nfsMp, cdMp}));
  EXPECT_EQ(byName("/proc"), nullptr);

  struct Case {
    uint16_t filter;
    std::vector<std::string> names;
  } cases[] = {
      {kCtFilterLocal, {"/", dataMp}},
      {kCtFilterRemote, {nfsMp}},
      {kCtFilterRemovable, {cdMp}},
      {kCtFilterRemote | kCtFilterRemovable, {nfsMp, cdMp}},
      {kCtFilterSpecial, {}},
  };
  // Filter bits add up: remote with removable returns the union of both kinds, in table order. The
  // special bit matches nothing, because the entries carry 0 in specialFs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(names(c.filter), c.names);
  }

  struct Entry {
    std::string name;
    const char* type;
    uint32_t basic, remote, removable;
  } entries[] = {
      {"/", "EXT4", 52, 0, 0},
      {dataMp, "XFS", 38, 0, 0},
      {nfsMp, "NFS", 2, 1, 0},
      {cdMp, "CDROM", 5, 0, 1},
  };
  // The expected type names are the table's own and not the mount table's spelling: nfs4 is
  // reported as NFS and iso9660 as CDROM. Name and access path are the same string for these
  // entries.
  for (const Entry& want : entries) {
    SCOPED_TRACE(want.name);
    _CorrCInfo* e = byName(want.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(t->ctGetcorrCID(t, e), e);
    EXPECT_STREQ(t->ctGetFilespaceType(t, e), want.type);
    EXPECT_STREQ(t->ctGetFilespaceAccess(t, e), want.name.c_str());
    EXPECT_EQ(e->fsBasicType, want.basic);
    EXPECT_EQ(e->isRemote, want.remote);
    EXPECT_EQ(e->isRemovable, want.removable);
    EXPECT_EQ(e->delimiter, '/');
    EXPECT_GT(e->fsCapacity, 0u);
    EXPECT_EQ(e->isJournaled, 0u);
    EXPECT_EQ(e->associatedFsID, 0u);
    EXPECT_EQ(t->ctGetMountPath(t, e), nullptr);
  }
  EXPECT_TRUE(fake.asked.empty());
  EXPECT_EQ(fake.signons, 0);

  // A second build replaces the entries instead of adding to them.
  ASSERT_EQ(t->ctGetTable(t, kMntLocal, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(names(kCtFilterAll), (std::vector<std::string>{"/", dataMp}));
}

TEST_F(ClientTable, TheJournalIsAskedOnlyWithBothNames) {
  fake.states["/"] = 0;
  fake.states[dataMp] = 3;  // not journaled
  struct Case {
    const char* server;
    const char* node;
  } without[] = {{"SRV", nullptr}, {nullptr, "NODE"}, {"SRV", ""}};
  // An empty node name counts as missing, just like a null one, so none of the three cases may
  // sign on or ask about a file system.
  for (const Case& c : without) {
    ASSERT_EQ(t->ctGetTable(t, kLocalNfsRemovable, c.server, c.node, nullptr, 0), 0);
    EXPECT_EQ(t->ctGetNumEntries(t), 4u);
  }
  EXPECT_EQ(fake.signons, 0);
  EXPECT_TRUE(fake.asked.empty());

  // One sign-on serves the whole build: four file systems are asked about over a single
  // connection, in the order of the mount table.
  ASSERT_EQ(t->ctGetTable(t, kLocalNfsRemovable, "SRV", "NODE", nullptr, 0), 0);
  EXPECT_EQ(fake.signons, 1);
  EXPECT_EQ(fake.closes, 1);  // the connection this call opened
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"/", dataMp, nfsMp, cdMp}));
  EXPECT_EQ(t->ctIsJournaled(t, byName("/")), 1u);
  EXPECT_EQ(t->ctIsJournaled(t, byName(dataMp)), 0u);
  EXPECT_EQ(t->ctIsJournaled(t, byName(nfsMp)), 1u);  // answered, state 2 is not 3

  // A connection given is used and left open.
  int given = 0;
  Comm_p* mine = reinterpret_cast<Comm_p*>(&given);
  ASSERT_EQ(t->ctGetTable(t, kMntLocal, "SRV", "NODE", mine, 0), 0);
  EXPECT_EQ(fake.signons, 1);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(fake.lastConnection, mine);

  // An unreachable daemon: the table without journal information.
  fake.refuseSignon = true;
  fake.asked.clear();
  ASSERT_EQ(t->ctGetTable(t, kLocalNfsRemovable, "SRV", "NODE", nullptr, 0), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 4u);
  EXPECT_TRUE(fake.asked.empty());
  EXPECT_EQ(t->ctIsJournaled(t, byName("/")), 0u);
}

TEST_F(ClientTable, FindsByNameOrAccessAndHandsAnIdBackUnchanged) {
  EXPECT_EQ(byName("/"), nullptr);  // empty table
  ASSERT_EQ(t->ctGetTable(t, kLocalNfsRemovable, nullptr, nullptr, nullptr, 0), 0);
  _CorrCInfo* data = byName(dataMp);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(t->ctFindItem(t, nullptr, nullptr, dataMp.c_str()), data);
  int foreign = 0;
  // The id wins over the name: "/" would match an entry, yet the unknown pointer comes back. It is
  // not looked up in the list, so a caller must pass an id it got from this table.
  EXPECT_EQ(t->ctFindItem(t, &foreign, "/", nullptr), reinterpret_cast<_CorrCInfo*>(&foreign));
  EXPECT_EQ(t->ctFindItem(t, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(t->ctFindItem(t, nullptr, "/nowhere", nullptr), nullptr);

  // The entry's own case rule decides.
  std::string upper = dataMp;
  // The cast to unsigned char matters because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(byName(upper), nullptr);
  data->bIsFSCaseSensitive = 0;
  EXPECT_EQ(byName(upper), data);
  EXPECT_EQ(t->ctFindItem(t, nullptr, nullptr, upper.c_str()), data);
}

TEST_F(ClientTable, CheckAddFindsAPresentNameWithoutAskingThePlatform) {
  ASSERT_EQ(t->ctGetTable(t, kLocalNfsRemovable, nullptr, nullptr, nullptr, 0), 0);
  _CorrCInfo* data = byName(dataMp);
  // The mount point is gone: only the table can answer now.
  ASSERT_EQ(rmdir(dataMp.c_str()), 0);
  fileSpec_t* spec = fmNewFileSpec(dataMp.c_str(), "/", "x");
  void* id = nullptr;
  EXPECT_EQ(t->ctCheckAddFileSpace(t, spec, &id), 0);
  EXPECT_EQ(id, data);
  EXPECT_EQ(t->ctGetNumEntries(t), 4u);

  // A name the table lacks and the platform cannot describe.
  void* untouched = &id;
  fmSetFileSpace(spec, (dir.path() + "/missing").c_str());
  id = untouched;
  EXPECT_EQ(t->ctCheckAddFileSpace(t, spec, &id), 124);
  EXPECT_EQ(id, untouched);
  EXPECT_EQ(t->ctGetNumEntries(t), 4u);

  // A new one is added at the bottom and tied to the file specification.
  std::string fresh = mp("fresh");
  fmSetFileSpace(spec, fresh.c_str());
  // Both fields are cleared so that the values checked afterwards can have come from this call
  // alone.
  spec->corrEntry = nullptr;
  spec->bIsFSCaseSensitive = 0;
  ASSERT_EQ(t->ctCheckAddFileSpace(t, spec, &id), 0);
  _CorrCInfo* added = static_cast<_CorrCInfo*>(id);
  EXPECT_EQ(spec->corrEntry, added);
  EXPECT_EQ(spec->bIsFSCaseSensitive, 1u);
  EXPECT_EQ(names(kCtFilterAll).back(), fresh);
  EXPECT_STREQ(added->fsType, "EXT4");  // held by the fixture's "/"
  EXPECT_EQ(added->isJournaled, 0u);
  fmDeleteFileSpec(spec);
}

TEST_F(ClientTable, AnAvailabilityCheckWithoutATableBuildsOneFromTheMountList) {
  fileSpec_t* spec = fmNewFileSpec(dataMp.c_str(), "/", "x");
  // The fixture's own table is not passed. The null argument makes the function build one of the
  // given mount kinds, and the path must equal a mount point found there.
  EXPECT_EQ(fsCheckAvailability(spec, nullptr, kLocalNfsRemovable, 0), 0);
  // Below a mount point, but not one itself: not a file space of the table.
  fmSetFileSpace(spec, mp("data/sub").c_str());
  EXPECT_EQ(fsCheckAvailability(spec, nullptr, kLocalNfsRemovable, 0), 124);
  fmDeleteFileSpec(spec);
}

TEST_F(ClientTable, ASpecificationTakesItsCaseRuleFromItsEntry) {
  ASSERT_EQ(t->ctGetTable(t, kMntLocal, nullptr, nullptr, nullptr, 0), 0);
  _CorrCInfo* data = byName(dataMp);
  // The flag is set against what the platform reports for this path, which is 1. The two calls
  // below therefore give different results, and each result tells which source was used.
  data->bIsFSCaseSensitive = 0;
  fileSpec_t* spec = fmNewFileSpec(dataMp.c_str(), "/", "x");
  ASSERT_EQ(fmSetFSCaseSensitivity(spec, data), 0);
  EXPECT_EQ(spec->bIsFSCaseSensitive, 0u);
  // Without an entry the platform answers.
  ASSERT_EQ(fmSetFSCaseSensitivity(spec, static_cast<_CorrCInfo*>(nullptr)), 0);
  EXPECT_EQ(spec->bIsFSCaseSensitive, 1u);
  fmDeleteFileSpec(spec);
}

TEST_F(ClientTable, AVirtualMountPointIsNamedByItsSpecification) {
  fileSpec_t* spec = fmNewFileSpec("/virtual/fs", "/", "x");
  ASSERT_EQ(fmSetVirtualFSName(spec, "/virtual/fs"), 0);
  void* id = nullptr;
  // No build comes first: adding to an empty table works, and the path is not in the fixture's
  // mount table, so the details must come from the specification.
  ASSERT_EQ(t->ctCheckAddFileSpace(t, spec, &id), 0);
  _CorrCInfo* e = static_cast<_CorrCInfo*>(id);
  EXPECT_STREQ(e->fsName, "/virtual/fs");
  EXPECT_STREQ(e->fsType, "KVDVFS");
  EXPECT_EQ(e->fsBasicType, 48u);
  EXPECT_EQ(e->driveLetter, 'z');
  fmDeleteFileSpec(spec);
}

// The steps run in order on one table and share spec and id, so moving one changes what the later
// ones meet. The specification's file space, for example, stays at "new" from the step "added" up
// to the end, and "add after remove" uses it.
TEST_F(ClientTable, EveryExitOfALockedOperationReleasesTheMutex) {
  fileSpec_t* spec = fmNewFileSpec("/", "/", "x");
  void* id = nullptr;
  struct Step {
    const char* what;
    std::function<int()> run;
    int rc;
  } steps[] = {
      {"build", [&] { return t->ctGetTable(t, kLocalNfsRemovable, nullptr, nullptr, nullptr, 0); }, 0},
      {"present", [&] { return t->ctCheckAddFileSpace(t, spec, &id); }, 0},
      {"unknown", [&] {
         fmSetFileSpace(spec, (dir.path() + "/missing").c_str());
         return t->ctCheckAddFileSpace(t, spec, &id);
       }, 124},
      {"added", [&] {
         fmSetFileSpace(spec, mp("new").c_str());
         return t->ctCheckAddFileSpace(t, spec, &id);
       }, 0},
      {"unreadable table", [&] {
         platform::setMountTablePaths(dir.file("no-such-mountinfo").c_str(), fsTab.c_str());
         return t->ctGetTable(t, kLocalNfsRemovable, nullptr, nullptr, nullptr, 0);
       }, 102},
      {"remove", [&] { return t->ctRemTable(t); }, 0},
      {"build after remove", [&] {
         // The readable mount table is put back first, so the 102 that follows comes from the
         // destroyed pool and not from the missing file of the earlier step.
         platform::setMountTablePaths(mountInfo.c_str(), fsTab.c_str());
         return t->ctGetTable(t, kLocalNfsRemovable, nullptr, nullptr, nullptr, 0);
       }, 102},
      {"add after remove", [&] { return t->ctCheckAddFileSpace(t, spec, &id); }, 102},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.run(), s.rc);
    EXPECT_TRUE(mutexFree());
  }
  fmDeleteFileSpec(spec);
}

TEST_F(ClientTable, ALockedOperationNestsInsideTheCallersHold) {
  // The outer hold takes the count to 1. Both operations enter and leave on top of it, so it must
  // be 1 again before the final release; a 0 would mean that one of them gave up the caller's
  // hold.
  ASSERT_EQ(pkAcquireMutexNested(t->priv->mutex), 0);
  ASSERT_EQ(t->ctGetTable(t, kMntLocal, nullptr, nullptr, nullptr, 0), 0);
  fileSpec_t* spec = fmNewFileSpec(mp("nested").c_str(), "/", "x");
  void* id = nullptr;
  EXPECT_EQ(t->ctCheckAddFileSpace(t, spec, &id), 0);
  EXPECT_EQ(t->priv->mutex->count, 1u);
  pkReleaseMutexNested(t->priv->mutex);
  EXPECT_TRUE(mutexFree());
  fmDeleteFileSpec(spec);
}

TEST_F(ClientTable, SettersCopyIntoThePoolAndClearOnEmpty) {
  ASSERT_EQ(t->ctGetTable(t, kMntLocal, nullptr, nullptr, nullptr, 0), 0);
  _CorrCInfo* e = byName("/");
  using Setter = int (*)(corrCTable_t*, _CorrCInfo*, const char*);
  using Getter = char* (*)(corrCTable_t*, _CorrCInfo*);
  // Pairs each string setter with its getter so that six fields go through the same checks: own
  // copy, clearing with null, and 102 for a null entry.
  struct Field {
    const char* what;
    Setter set;
    Getter get;
  } fields[] = {
      {"server", t->ctSetRemoteServer, t->ctGetRemoteServer},
      {"volume", t->ctSetRemoteVolume, t->ctGetRemoteVolume},
      {"export", t->ctSetRemoteExportPath, t->ctGetRemoteExportPath},
      {"options", t->ctSetRemoteMntOptions, t->ctGetRemoteMntOptions},
      {"hfs", t->ctSetMacHfsFsName, t->ctGetMacHfsFsName},
      {"alt", t->ctSetAltName, t->ctGetAltName},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.what);
    char value[] = "value";
    ASSERT_EQ(f.set(t, e, value), 0);
    value[0] = 'X';  // the entry holds its own copy
    EXPECT_STREQ(f.get(t, e), "value");
    EXPECT_EQ(f.set(t, e, nullptr), 0);
    EXPECT_EQ(f.get(t, e), nullptr);
    EXPECT_EQ(f.set(t, nullptr, "value"), 102);
  }
  EXPECT_EQ(t->ctSetMacHfsFsName(t, e, "hfs"), 0);
  EXPECT_EQ(t->ctSetBIsMacHfsFS(t, e, 1), 0);
  // Clearing the name also takes the flag back from 1 to 0, so the flag cannot outlive the name it
  // belongs to.
  EXPECT_EQ(t->ctSetMacHfsFsName(t, e, ""), 0);
  EXPECT_EQ(t->ctGetBIsMacHfsFS(t, e), 0u);

  t->ctSetAssociatedFsID(t, e, 77);
  t->ctSetAssociatedFsCsType(t, e, 1);
  EXPECT_EQ(t->ctGetAssociatedFsID(t, e), 77u);
  EXPECT_EQ(t->ctGetAssociatedFsCsType(t, e), 1);
  EXPECT_EQ(t->ctSetIsSnapActive(t, e, 1), 0);
  EXPECT_EQ(t->ctSetSnapHandle(t, e, 9), 0);
  EXPECT_EQ(t->ctSetPsDiskMapRC(t, e, -4), 0);
  EXPECT_EQ(t->ctGetIsSnapActive(t, e), 1u);
  EXPECT_EQ(t->ctGetSnapHandle(t, e), 9u);
  EXPECT_EQ(t->ctGetPsDiskMapRC(t, e), -4);
  EXPECT_EQ(t->ctSetIsSnapActive(t, nullptr, 1), 102);
  EXPECT_EQ(t->ctSetSnapHandle(t, nullptr, 1), 102);
  EXPECT_EQ(t->ctGetIsSnapActive(t, nullptr), 0u);
  EXPECT_EQ(t->ctGetAltName(t, nullptr), nullptr);
  EXPECT_EQ(t->ctGetMountPath(t, nullptr), nullptr);

  char drive[4];
  // Four bytes are prefilled and three are written, so the fourth must still be 'X'. The
  // comparison passes an explicit length because the text contains a NUL in the middle.
  memset(drive, 'X', sizeof drive);
  e->driveLetter = 'D';
  t->ctGetDriveLetter(t, e, drive);
  EXPECT_EQ(std::string(drive, 4), std::string("D:\0X", 4));

  // Once removed, the entries are gone with the pool.
  ASSERT_EQ(t->ctRemTable(t), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  EXPECT_EQ(byName("/"), nullptr);
}

TEST_F(ClientTable, ATableThatCannotGetItsPoolIsNotMade) {
  // The fixture's table already has its pool, so the forced failure hits the table made on the
  // next line.
  core::failNextPoolCreates(1);
  EXPECT_EQ(new_CorrCTable(), nullptr);
  delete_CorrCTable(nullptr);
}

}  // namespace
