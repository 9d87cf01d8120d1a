// DUMP and RECLAIMSPACE of the repository: the dump file in the working
// directory section by section against each database's own dump, the names
// a dump may be given, the object database taken under the owner's lock,
// and the space reclamation that reports success past a node it cannot open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "common/repository/admin_test_support.h"
#include "common/repository/object_db.h"

namespace {

using namespace repository_admin_test;

const std::string kNodeSection = "\n\nBlink Manager Node Proxy Database Dump\n\n";
const std::string kFilespaceSection = "\n\nBlink Manager Filespace Database Dump\n\n";
const std::string kObjectSection = "\n\nBlink Manager Objects Database Dump\n\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The section headings of a dump in order, by their first letters.
std::string sectionOrder(const std::string& dump) {
  std::string order;
  for (size_t at = dump.find("\n\nBlink Manager "); at != std::string::npos;
       at = dump.find("\n\nBlink Manager ", at + 1))
    order += dump.substr(at + 16, 1);
  return order;
}

// A dump without its last access dates, which every open sets anew.
std::string withoutAccessDates(const std::string& dump) {
  std::string out;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size() - 1;
    std::string line = dump.substr(at, end + 1 - at);
    if (line.find("ast access") == std::string::npos) out += line;
    at = end + 1;
  }
  return out;
}

class AdminMaintenance : public AdminCase {
 protected:
  void SetUp() override {
    AdminCase::SetUp();
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    cwd = here;
    work = dir.path() + "/work";
    mkdir(work.c_str(), 0700);
    ASSERT_EQ(chdir(work.c_str()), 0);
  }
  void TearDown() override {
    if (!cwd.empty()) {
      EXPECT_EQ(chdir(cwd.c_str()), 0);
    }
    AdminCase::TearDown();
  }
  // One object of the node, inserted as a session would: under the owner's
  // lock.
  void addObject(const char* node, const char* ll) {
    ASSERT_EQ(owner->ObjDbLockAndOpen(node), 0);
    const std::string info = "info";
    EXPECT_NE(owner->getObjectDb()->fmDbObjDbInsertObject("/fs", "/dir", ll, 1, 0, 0, 0, uint16_t(info.size()),
                                                          "owner", "STANDARD", "STANDARD", "STANDARD",
                                                          reinterpret_cast<const uint8_t*>(info.data())),
              0u);
    owner->ObjDbUnlock();
  }
  // Two nodes with a file space and an object each.
  void twoNodes() {
    ok("REGISTER NODE N1");
    ok("REGISTER NODE N2");
    addFilespace("N1", "/fs");
    addFilespace("N2", "/fs");
    addObject("N1", "/file-of-n1");
    addObject("N2", "/file-of-n2");
  }
  // What the databases' own dumps give, in the command's order.
  std::string ownDumps(const std::vector<const char*>& nodes) {
    const std::string file = work + "/reference.txt";
    unlink(file.c_str());
    fmDbNodeProxyDatabase* np = owner->getNodeProxyDb();
    EXPECT_EQ(np->fmDbNodeProxyDbOpen(1, 10, 0), 0);
    np->fmDbNodeProxyDbDumpDatabase(file.c_str());
    np->fmDbNodeProxyDbClose(0, 0);
    for (const char* node : nodes) {
      fmDbFilespaceDatabase* fs = owner->getFilespaceDb();
      EXPECT_EQ(fs->fmDbFSDbOpen(node, 1, 10, 0), 0);
      fs->dumpDatabase(file.c_str());
      fs->fmDbFSDbClose(0, 0);
      EXPECT_EQ(owner->ObjDbLockAndOpen(node), 0);
      owner->getObjectDb()->dumpDatabase(file.c_str());
      owner->ObjDbUnlock();
    }
    return readFile(file);
  }
  std::string cwd, work;
};

TEST_F(AdminMaintenance, DumpAppendsEverySectionInOrderAsTheDatabasesDumpThemselves) {
  twoNodes();
  Reply r = command("*KVD* DUMP");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.lines(), std::vector<std::string>{
                           "\nDumping KVD Client Virtual Server databases to file 'VSDBDUMP.TXT'...\n"});
  EXPECT_EQ(r.closing(), kSuccess);
  const std::string first = readFile(work + "/VSDBDUMP.TXT");
  EXPECT_EQ(sectionOrder(first), "NFOFO");
  EXPECT_EQ(first.find(kNodeSection), 0u);
  // Each node's object section lists that node's own objects.
  const size_t n2Objects = first.rfind(kObjectSection);
  const size_t n1Objects = first.rfind(kObjectSection, n2Objects - 1);
  const std::string n1 = first.substr(n1Objects, first.find(kFilespaceSection, n1Objects) - n1Objects);
  const std::string n2 = first.substr(n2Objects);
  EXPECT_NE(n1.find("/file-of-n1"), std::string::npos) << n1;
  EXPECT_EQ(n1.find("/file-of-n2"), std::string::npos) << n1;
  EXPECT_NE(n2.find("/file-of-n2"), std::string::npos) << n2;
  EXPECT_EQ(n2.find("/file-of-n1"), std::string::npos) << n2;
  EXPECT_EQ(withoutAccessDates(first), withoutAccessDates(ownDumps({"N1", "N2"})));

  // A second DUMP appends a second copy.
  EXPECT_EQ(command("*KVD* DU").result, 0);
  const std::string both = readFile(work + "/VSDBDUMP.TXT");
  EXPECT_EQ(sectionOrder(both), "NFOFONFOFO");
  EXPECT_EQ(both.substr(0, first.size()), first);
  struct stat st {};
  ASSERT_EQ(stat((work + "/VSDBDUMP.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AdminMaintenance, TheObjectsOfEveryNodeAreDumpedWhileASessionHoldsItsOwn) {
  twoNodes();
  // A session of N1 left the object database open for its node.
  ASSERT_EQ(owner->ObjDbLockAndOpen("N1"), 0);
  owner->ObjDbUnlock();
  EXPECT_EQ(command("*KVD* DUMP").result, 0);
  const std::string dump = readFile(work + "/VSDBDUMP.TXT");
  const std::string n2 = dump.substr(dump.rfind(kObjectSection));
  EXPECT_NE(n2.find("/file-of-n2"), std::string::npos) << n2;
  EXPECT_EQ(n2.find("/file-of-n1"), std::string::npos) << n2;
  // The owner's lock is free again and the database serves the next node.
  ASSERT_EQ(owner->ObjDbLockAndOpen("N1"), 0);
  owner->ObjDbUnlock();
  EXPECT_EQ(owner->openNodeName(), "N1");
}

TEST_F(AdminMaintenance, DumpWritesTheUpperCasedNameAndOnlyTheNodeSectionWithoutNodes) {
  Reply r = command("*KVD* dump out.txt");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.lines(), std::vector<std::string>{
                           "\nDumping KVD Client Virtual Server databases to file 'OUT.TXT'...\n"});
  EXPECT_EQ(sectionOrder(readFile(work + "/OUT.TXT")), "N");
  EXPECT_NE(access((work + "/out.txt").c_str(), F_OK), 0);
  EXPECT_NE(access((work + "/VSDBDUMP.TXT").c_str(), F_OK), 0);
}

TEST_F(AdminMaintenance, ADumpNameMustBeAPlainFileNameOfTheWorkingDirectory) {
  ok("REGISTER NODE N1");
  mkdir((work + "/SUB").c_str(), 0700);
  for (const char* name : {"../X", "/ETC/VLTX", "SUB/X", "SUB\\X", ".", ".."}) {
    SCOPED_TRACE(name);
    Reply r = command(std::string("*KVD* DUMP ") + name);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.texts, std::vector<std::string>{"\n"});
  }
  EXPECT_NE(access((dir.path() + "/X").c_str(), F_OK), 0);
  EXPECT_NE(access("/ETC/VLTX", F_OK), 0);
  EXPECT_NE(access((work + "/SUB/X").c_str(), F_OK), 0);
  EXPECT_NE(access((work + "/SUB\\X").c_str(), F_OK), 0);
  // A link in the working directory is not followed.
  const std::string target = dir.path() + "/target";
  std::ofstream(target) << "kept\n";
  ASSERT_EQ(symlink(target.c_str(), (work + "/LINKED").c_str()), 0);
  EXPECT_EQ(command("*KVD* DUMP LINKED").rc, 0);
  EXPECT_EQ(readFile(target), "kept\n");
}

TEST_F(AdminMaintenance, ReclaimSpaceAnnouncesItselfAndSucceedsPastANodeItCannotOpen) {
  twoNodes();
  // A node whose name can be no database file: its databases never open.
  ok("REGISTER NODE BAD/NAME");
  Reply r = command("*KVD* RECLAIMSPACE");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.lines(), std::vector<std::string>{"\nReclaiming space in the VSDB files, please wait...\n"});
  EXPECT_EQ(r.closing(), kSuccess);
  // Nothing was lost by the rebuild.
  EXPECT_EQ(filespaces("N1"), std::vector<std::string>{"/fs"});
  for (const char* node : {"N1", "N2"}) {
    ASSERT_EQ(owner->ObjDbLockAndOpen(node), 0);
    EXPECT_EQ(owner->getObjectDb()->getNumObjects(), 1u) << node;
    owner->ObjDbUnlock();
  }
  EXPECT_TRUE(nodeExists("N2"));
}

}  // namespace
