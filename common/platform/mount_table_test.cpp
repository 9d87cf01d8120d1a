// The mount table: lines of mountinfo, the walk and its kinds, automounted
// and loopback file systems, the domain selection and virtual mount points.
#include "common/platform/mount_table.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/platform/automount.h"
#include "common/platform/mount_test_support.h"

namespace {

using mount_test::MountCase;
using platform::MountLine;

// A row is a bind mount when its root field is not "/" and, for btrfs, differs from "subvol=" as
// well: root /@home with subvol=/@home is an ordinary mount, while root /@snap/1 with
// subvol=/@snap is a bind.
TEST(MountInfoLine, FieldsEscapesAndBindMounts) {
  const struct {
    const char* line;
    bool ok;
    const char* mountPoint;
    const char* type;
    const char* special;
    bool bind;
  } cases[] = {
      {"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro", true, "/", "ext4",
       "/dev/sda1", false},
      {"23 22 0:5 / /mnt/my\\040disk rw - vfat /dev/sdb1 rw", true, "/mnt/my disk", "vfat",
       "/dev/sdb1", false},
      {"24 22 0:6 / /a rw master:3 propagate_from:2 unbindable - nfs4 srv:/x rw", true, "/a",
       "nfs4", "srv:/x", false},
      {"25 22 8:1 /home/u /srv/u rw - ext4 /dev/sda1 rw", true, "/srv/u", "ext4", "/dev/sda1",
       true},
      {"26 22 0:40 /@home /home rw - btrfs /dev/sdc rw,subvol=/@home", true, "/home", "btrfs",
       "/dev/sdc", false},
      {"27 22 0:40 /@snap/1 /snap rw - btrfs /dev/sdc rw,subvol=/@snap", true, "/snap", "btrfs",
       "/dev/sdc", true},
      {"28 22 0:7 / /x rw shared:1 ext4 /dev/sda1 rw", false, "", "", "", false},
      {"29 22 0:7 / /x", false, "", "", "", false},
      {"", false, "", "", "", false},
  };
  for (const auto& c : cases) {
    MountLine line;
    ASSERT_EQ(platform::parseMountInfoLine(c.line, &line), c.ok) << c.line;
    // For a rejected line only the return value counts; the empty strings in those rows are
    // fillers and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(line.mountPoint, c.mountPoint) << c.line;
    EXPECT_EQ(line.type, c.type) << c.line;
    EXPECT_EQ(line.special, c.special) << c.line;
    EXPECT_EQ(line.bind, c.bind) << c.line;
  }
  MountLine line;
  // 1100 characters exceed kMntFieldMax (1024), the size of the psMntent fields, so an otherwise
  // well-formed line is refused rather than cut short.
  std::string longMount(1100, 'm');
  EXPECT_FALSE(platform::parseMountInfoLine(
      ("30 22 0:8 / /" + longMount + " rw - ext4 /dev/x rw").c_str(), &line));
}

// Fixture with four mounts: a local root, a local ZFS, an autofs, and an NFS mount below the
// autofs. The tables are written by each test through writeTables, so a test can add or clear
// lines first.
class MountWalk : public MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    exportMp = mp("export");
    netMp = mp("net");
    hostMp = mp("net/host/x");
    add("/", "ext4", "/dev/sda1");
    add(exportMp, "zfs", "pool/export");
    add(netMp, "autofs", "-hosts");
    // Lying below the autofs mount point is what makes this entry count as automounted and covered
    // in the tests. The order of the add calls is the table order that the list comparisons rely
    // on.
    add(hostMp, "nfs4", "host:/x");
  }
  // The walk's file spaces with their information.
  std::map<std::string, fioStatFSInfo> walk(uint16_t mask) {
    std::map<std::string, fioStatFSInfo> found;
    FileSystemQuery_t* query = new_FileSpaceList(mask);
    // No query means no matching file system, which the callers see as an empty map.
    if (query == nullptr) return found;
    // The walk hands back the name of a file space through the spec, so one is needed here to key
    // the map by spec->fs.
    fileSpec_t* spec = fmNewFileSpec("", "", "");
    fioStatFSInfo info;
    while (query->fsGetNextFileSpace(query, &info, spec) == 0) found[spec->fs] = info;
    fmDeleteFileSpec(spec);
    delete_FileSpaceList(query);
    return found;
  }
  // Copies the names into strings before the array is freed and keeps their order. A null array
  // gives an empty vector, so tests can compare "nothing selected" directly.
  std::vector<std::string> domain(int mask) {
    std::vector<std::string> names;
    char** list = GetFSList(mask);
    for (char** p = list; p != nullptr && *p != nullptr; ++p) names.push_back(*p);
    platform::freeFSList(list);
    return names;
  }
  std::string exportMp, netMp, hostMp;
};

TEST_F(MountWalk, EveryKindMarksTheAutomountedFileSystem) {
  writeTables();
  auto found = walk(kMntAll);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_STREQ(found["/"].fsTypeName, "EXT4");
  EXPECT_EQ(found["/"].fsBasicType, 52);
  EXPECT_STREQ(found[exportMp].fsTypeName, "ZFS");
  EXPECT_EQ(found[exportMp].fsBasicType, 59);
  EXPECT_STREQ(found[netMp].fsTypeName, "AUTOFS");
  EXPECT_EQ(found[netMp].bIsBound, 1u);
  // The table says nfs4, yet the reported name is plain NFS: the type name is that of the family,
  // not the text of the line.
  const fioStatFSInfo& host = found[hostMp];
  EXPECT_STREQ(host.fsTypeName, "NFS");
  EXPECT_EQ(host.bIsRemote, 1u);
  EXPECT_EQ(host.bAutomounted, 1u);
  EXPECT_EQ(host.bIsBound, 1u);
  EXPECT_EQ(host.bCoveredByAutomounter, 1u);
  EXPECT_EQ(found["/"].bAutomounted, 0u);

  // Kind masks: local only; NFS only; the excluded autofs line counts as
  // "other" unless 512 keeps its kind (it is kind 256 anyway).
  auto local = walk(kMntLocal);
  // These are "/" and the ZFS mount; the NFS and autofs entries are of other kinds.
  EXPECT_EQ(local.size(), 2u);
  EXPECT_EQ(walk(kMntNfs).count(hostMp), 1u);
  EXPECT_EQ(walk(kMntOther).count(netMp), 1u);
}

TEST_F(MountWalk, DomainBitsSelectAutomountedNfsApart) {
  writeTables();
  auto nfs = domain(kDomAllNfs);
  // The table does hold an NFS mount, but it is automounted, so the plain NFS bit must miss it and
  // only kDomAutoNfs finds it.
  EXPECT_TRUE(nfs.empty());
  EXPECT_EQ(domain(kDomAutoNfs), std::vector<std::string>{hostMp});
  EXPECT_EQ(domain(kDomLocal), (std::vector<std::string>{"/", exportMp}));
  // kMntAll is a kind mask, but 65535 also has every domain bit set, so it selects everything
  // here.
  auto all = domain(kMntAll);
  EXPECT_EQ(all, (std::vector<std::string>{"/", exportMp, netMp, hostMp}));
}

TEST_F(MountWalk, ABindMountIsLoopbackAndPseudoFileSystemsAreExcluded) {
  std::string bind = mp("bind");
  add(bind, "ext4", "/dev/sda1", "/var/data");
  add(mp("proc"), "proc", "proc");
  add(mp("sys"), "sysfs", "sysfs");
  add(mp("devpts"), "devpts", "devpts");
  add(mp("cg"), "cgroup2", "cgroup2");
  writeTables();

  privFsQuery_t query{};
  // -1 tells GetMountList that there is no pool yet; the zero left by the initializer would not
  // say that.
  query.pool = -1;
  // Four lines from the fixture plus the bind mount and four pseudo file systems make 9; excluded
  // entries stay in the list.
  ASSERT_EQ(GetMountList(&query), 9);
  std::map<std::string, psMntent*> byName;
  for (int i = 0; i < query.count; ++i) byName[query.entries[i]->mountPoint] = query.entries[i];
  EXPECT_EQ(byName[bind]->bLoopback, 1);
  EXPECT_EQ(byName[bind]->bBound, 1);
  EXPECT_EQ(byName[bind]->mntType, kMntLocal);
  EXPECT_EQ(byName[bind]->bExcluded, 0);
  for (const char* pseudo : {"proc", "sys", "devpts", "cg"}) {
    psMntent* e = byName[dir.path() + "/" + pseudo];
    // Indexing the map with a missing name inserts a null pointer, so this check must come before
    // the entry is read.
    ASSERT_NE(e, nullptr) << pseudo;
    EXPECT_EQ(e->bExcluded, 1) << pseudo;
    EXPECT_EQ(DetermineMntType(e, 0), kMntOther) << pseudo;
  }
  EXPECT_EQ(DetermineMntType(byName[exportMp], 0), kMntLocal);
  // The entries, and so the pointers in byName, live in this pool and must not be used after this
  // line.
  vltpDestroy(query.pool, __FILE__, __LINE__);

  EXPECT_EQ(domain(kDomLoopback), std::vector<std::string>{bind});
  auto local = domain(kDomLocal);
  // The bind mount has kind kMntLocal, yet the local domain bit leaves it out: loopback mounts are
  // selected by their own bit alone.
  EXPECT_EQ(std::count(local.begin(), local.end(), bind), 0);
  fioStatFSInfo info;
  ASSERT_EQ(GetFSInfo(bind.c_str(), &info), 0);
  EXPECT_STREQ(info.fsTypeName, "LOFS");
  EXPECT_EQ(info.fsBasicType, 0);
}

TEST_F(MountWalk, AnUnknownTypeIsUnknownAndTraced) {
  std::string odd = mp("odd");
  add(odd, "weirdfs", "x");
  writeTables();
  // Tracing has to be on before GetFSInfo runs, because the message is written during that call.
  // The call still succeeds for an unknown type and reports 65535.
  traceToConsole();
  TR_FS = 1;
  fioStatFSInfo info;
  ASSERT_EQ(GetFSInfo(odd.c_str(), &info), 0);
  EXPECT_STREQ(info.fsTypeName, "UNKNOWN");
  EXPECT_EQ(info.fsBasicType, 65535);
  EXPECT_NE(trace_test::consoleText().find("GetFSInfo(" + odd +
                                           "): fsType(weirdfs) is unknown to KVD client!"),
            std::string::npos);
}

TEST_F(MountWalk, MountEntriesListEveryReadableFileSpace) {
  add(dir.path() + "/gone", "ext4", "/dev/sdz");  // no such directory: passed over
  writeTables();
  fsMountEntry_t* list = nullptr;
  ASSERT_EQ(fsGetMountEntries(&list, -1), 0);
  std::vector<std::string> names;
  for (fsMountEntry_t* e = list; e != nullptr;) {
    names.push_back(e->fsName);
    if (e->fsName == hostMp) {
      EXPECT_EQ(e->bAutomounted, 1);
      EXPECT_EQ(e->bIsRemote, 1);
      EXPECT_EQ(e->fsType, 2);
    }
    // The link is read before the record is freed. With pool -1 each record is its own allocation,
    // so the caller frees them one by one.
    fsMountEntry_t* next = e->next;
    vltFree(e, __FILE__, __LINE__);
    e = next;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/", exportMp, netMp, hostMp}));
}

TEST_F(MountWalk, AnUnreadableTableGivesNoList) {
  platform::setMountTablePaths(dir.file("none").c_str(), fsTab.c_str());
  EXPECT_EQ(new_FileSpaceList(kMntAll), nullptr);
  EXPECT_EQ(GetFSList(kMntAll), nullptr);
  EXPECT_EQ(GetMountNumber(), 0);
  // Starts as a non-null junk pointer so that the null seen afterwards must have been stored by
  // the call. An empty walk is a success, not an error.
  fsMountEntry_t* list = reinterpret_cast<fsMountEntry_t*>(1);
  EXPECT_EQ(fsGetMountEntries(&list, -1), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(MountWalk, VirtualMountPoints) {
  std::string home = mp("export/home");
  std::string lonely = mp("net/spare");
  std::string link = dir.file("vmplink");
  ASSERT_EQ(symlink(home.c_str(), link.c_str()), 0);
  addName(&options.virtualMountPoints, home);
  addName(&options.virtualMountPoints, exportMp);          // already a file system
  addName(&options.virtualMountPoints, lonely);            // below the automounter
  addName(&options.virtualMountPoints, link);              // a link, not followed
  addName(&options.virtualMountPoints, dir.file("nope"));  // missing
  writeTables();

  privFsQuery_t query{};
  query.pool = -1;
  // Four table lines plus one: of the five names given, only home passes the checks.
  ASSERT_EQ(GetMountList(&query), 5);
  psMntent* vmp = query.entries[4];
  EXPECT_STREQ(vmp->mountPoint, home.c_str());
  EXPECT_EQ(vmp->mntType, kMntLocal);
  EXPECT_EQ(vmp->bIsVMP, 1);
  EXPECT_EQ(vmp->bBound, 1);
  // The virtual mount point takes the type of the file system that holds it, here the ZFS mount at
  // exportMp, its longest matching mount point.
  EXPECT_STREQ(vmp->type, "zfs");
  vltpDestroy(query.pool, __FILE__, __LINE__);
  // The messages are counted before the walks below, since each walk builds the mount list again
  // and checks the names anew.
  EXPECT_EQ(shown("VLM1278W"), 1);
  EXPECT_EQ(shown(exportMp + " is already a file system"), 1);
  EXPECT_EQ(shown("VLM1279W"), 1);
  EXPECT_EQ(shown("VLM1494W"), 1);
  EXPECT_EQ(shown("VLM1492W"), 1);

  auto found = walk(kMntLocal);
  ASSERT_EQ(found.count(home), 1u);
  EXPECT_EQ(found[home].bIsVMP, 1u);
  EXPECT_EQ(domain(kDomLocal).back(), home);  // virtual mount points come last
}

TEST_F(MountWalk, AFollowedLinkIsAddedUnderItsOwnName) {
  std::string home = mp("export/home");
  std::string link = dir.file("vmplink");
  ASSERT_EQ(symlink(home.c_str(), link.c_str()), 0);
  options.followSymbolic = 1;
  addName(&options.virtualMountPoints, link);
  writeTables();
  auto found = walk(kMntLocal);
  ASSERT_EQ(found.count(link), 1u);
  EXPECT_EQ(found[link].bIsVMP, 1u);
  // The prefix covers messages 1492 to 1495, so no complaint about the link was shown.
  EXPECT_EQ(shown("VLM14"), 0);
}

TEST_F(MountWalk, AVirtualMountPointOnNoFileSystemIsReported) {
  // With "/" in the table every absolute path would lie on some file system; only without it can a
  // directory be on none.
  lines.clear();
  add(exportMp, "zfs", "pool/export");
  std::string elsewhere = mp("elsewhere");
  addName(&options.virtualMountPoints, elsewhere);
  writeTables();
  EXPECT_EQ(domain(kMntAll), std::vector<std::string>{exportMp});
  EXPECT_EQ(shown(elsewhere + " lies on no mounted file system"), 1);
}

TEST_F(MountWalk, AutomountNamesAreTriggeredAndChecked) {
  // The lambda below captures nothing and reaches these two because they are static. They outlive
  // the test, hence the clearing and the fresh status before use.
  static std::vector<std::string> commands;
  static int daemonStatus = 0;
  commands.clear();
  platform::setAutomountCommandRunner([](const char* command) {
    commands.push_back(command);
    return daemonStatus;
  });
  addName(&options.autoMounts, exportMp);
  writeTables();
  EXPECT_EQ(isAutomountedFS(exportMp.c_str()), 1);
  // The answer follows the AUTOMOUNT option, not the type: the autofs mount is not listed there,
  // the ZFS one is.
  EXPECT_EQ(isAutomountedFS(netMp.c_str()), 0);
  daemonStatus = 0;
  EXPECT_EQ(mountAutoFS(exportMp.c_str()), 0);
  EXPECT_EQ(mountAutoFS((exportMp + "/").c_str()), 0);
  // The daemon check passes here, so the failure comes from the directory itself and has a
  // different code from a missing automounter.
  EXPECT_EQ(mountAutoFS(dir.file("absent").c_str()), kRcAutomountFailed);
  EXPECT_EQ(mountAutoFS(""), 109);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], "ps -e | grep automoun > /dev/null");
  // A non-zero status from the command, as grep gives without a match, means that no automounter
  // is running.
  daemonStatus = 1;
  EXPECT_EQ(mountAutoFS(exportMp.c_str()), kRcNoAutomounter);
  EXPECT_EQ(look4AutomountDemon(), kRcNoAutomounter);

  // Mounted, but not by the automounter: message 11108.
  traceToConsole();
  TR_FSPS = 1;
  char** list = GetFSList(kMntAll);
  platform::freeFSList(list);
  EXPECT_NE(trace_test::consoleText().find("AUTOMOUNT file system " + exportMp +
                                           " is not under the control of the automounter"),
            std::string::npos);
}

TEST(MountTableSmoke, TheMachinesOwnTableCanBeWalked) {
  platform::setMountTablePaths(nullptr, nullptr);
  clientOptions* saved = optionsP;
  // The walk must also work without any client options.
  optionsP = nullptr;
  char** list = GetFSList(kMntAll);
  ASSERT_NE(list, nullptr);
  bool root = false;
  for (char** p = list; *p != nullptr; ++p) root = root || strcmp(*p, "/") == 0;
  platform::freeFSList(list);
  EXPECT_TRUE(root);
  FileSystemQuery_t* query = new_FileSpaceList(kMntAll);
  ASSERT_NE(query, nullptr);
  fioStatFSInfo info;
  int readable = 0;
  while (fsGetNextFileSpace(query, &info, nullptr) == 0) ++readable;
  delete_FileSpaceList(query);
  // The count depends on the machine, so only "at least one" can be required.
  EXPECT_GT(readable, 0);
  optionsP = saved;
}

// The machine's table is kept between reads and read again after a mount
// or an unmount: in a child with a mount namespace of its own, a tmpfs
// mounted on a directory after a first read is seen, and so is its unmount.
int mountChangesAreSeen(const char* dir) {
  if (unshare(CLONE_NEWNS) != 0) return 77;
  // Makes all mounts private, so that the tmpfs below does not propagate back to the parent's
  // namespace. Code 77 means the setup was not possible; the small codes name the failed check.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  const std::string before = platform::mountTypeOf(dir);
  if (before.empty()) return 1;
  // With no mount in between, a repeated read must give the same answer.
  if (platform::mountTypeOf(dir) != before) return 2;
  if (mount("vlttest", dir, "tmpfs", 0, "size=64k") != 0) return 77;
  if (platform::mountTypeOf(dir) != "tmpfs") return 3;
  std::vector<MountLine> lines;
  if (!platform::readMountTable(&lines)) return 4;
  // If dir already lies on a tmpfs, the type check above passes without a new reading; looking for
  // the mount point itself still detects a stale table.
  if (std::none_of(lines.begin(), lines.end(), [&](const MountLine& l) { return l.mountPoint == dir; }))
    return 5;
  if (umount(dir) != 0) return 6;
  if (platform::mountTypeOf(dir) != before) return 7;
  return 0;
}

TEST(MountTableCache, AMountAndAnUnmountAreSeenAfterTheFirstRead) {
  platform::setMountTablePaths(nullptr, nullptr);
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/vlt_mount_cache.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The parent reads first: the child must not take the parent's copy.
  ASSERT_FALSE(platform::mountTypeOf(dir).empty());
  // Empties the buffers so that the child does not inherit pending output and print it a second
  // time.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit ends the child without running the test framework's remaining work or exit handlers, and
  // carries the result as its status.
  if (pid == 0) _exit(mountChangesAreSeen(dir));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
