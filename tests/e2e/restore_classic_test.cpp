// A classic restore end to end: a fixture tree backed up through the real
// backup controller into a vltserver child, then restored latest through
// the restore controller (list built from the server's answers, worked in
// media order in batches) into an empty directory, and compared entry by
// entry: kind, name, bytes, mode, owner (as root), modification time (to
// the second, directories too), link target, hard-link group and ACL.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/core/anchor.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/operations/backup_controller.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/restore_controller.h"
#include "common/operations/restore_threads.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/txn_producer.h"
#include "common/operations/txn_threads.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/comm/logon.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_spec.h"
#include "tests/e2e/objectstore_query_test_support.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "common/platform/privilege_test_support.h"
#include "tests/e2e/controller_case_support.h"
#include "tests/e2e/restore_classic_support.h"

namespace {

using namespace objectstore_test;
using namespace restore_classic_test;

// ---- The tree and its comparison ---------------------------------------------

struct Entry {
  struct stat st {};
  std::string data;    // file bytes, or a link's target
  std::string acl;     // the access ACL as text, for a directory or file
};

std::string aclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* t = acl_to_any_text(acl, nullptr, ',', 0);
  std::string s = t != nullptr ? t : "";
  acl_free(t);
  acl_free(acl);
  return s;
}

// Reads the tree below root; what cannot be read goes to *problems.
void readTree(const std::string& root, const std::string& rel, std::map<std::string, Entry>* out,
              std::string* problems) {
  DIR* d = opendir((root + rel).c_str());
  if (d == nullptr) {
    *problems += "cannot list " + root + rel + "\n";
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    std::string r = rel + "/" + name, p = root + r;
    Entry e;
    if (lstat(p.c_str(), &e.st) != 0) {
      *problems += "cannot stat " + p + "\n";
      continue;
    }
    if (S_ISLNK(e.st.st_mode)) {
      char buf[4096];
      ssize_t n = readlink(p.c_str(), buf, sizeof buf);
      if (n >= 0) e.data.assign(buf, static_cast<size_t>(n));
    } else if (S_ISREG(e.st.st_mode)) {
      int fd = open(p.c_str(), O_RDONLY);
      if (fd < 0) {
        *problems += "cannot read " + p + "\n";
      } else {
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
          e.data.append(buf, static_cast<size_t>(n));
        close(fd);
      }
      e.acl = aclText(p);
    } else if (S_ISDIR(e.st.st_mode)) {
      e.acl = aclText(p);
    }
    (*out)[r] = e;
    if (S_ISDIR(e.st.st_mode)) readTree(root, r, out, problems);
  }
}

// Hard-link groups as sets of names by inode.
std::map<ino_t, std::vector<std::string>> linkGroups(const std::map<std::string, Entry>& t) {
  std::map<ino_t, std::vector<std::string>> g;
  for (const auto& [name, e] : t)
    if (S_ISREG(e.st.st_mode) && e.st.st_nlink > 1) g[e.st.st_ino].push_back(name);
  return g;
}

// Every difference between the trees, one line each; empty when they agree.
std::string differences(const std::string& a, const std::string& b, bool owners) {
  std::map<std::string, Entry> ta, tb;
  std::string out;
  readTree(a, "", &ta, &out);
  readTree(b, "", &tb, &out);
  auto differ = [&out](const std::string& name, const char* what, long long x, long long y) {
    if (x != y)
      out += name + ": " + what + " " + std::to_string(x) + " against " + std::to_string(y) + "\n";
  };
  for (const auto& [name, e] : ta) {
    auto it = tb.find(name);
    if (it == tb.end()) {
      out += name + ": not restored\n";
      continue;
    }
    const Entry& r = it->second;
    differ(name, "kind", e.st.st_mode & S_IFMT, r.st.st_mode & S_IFMT);
    if (!S_ISLNK(e.st.st_mode)) {
      differ(name, "mode", e.st.st_mode & 07777, r.st.st_mode & 07777);
      differ(name, "mtime", e.st.st_mtim.tv_sec, r.st.st_mtim.tv_sec);
    }
    if (owners) {
      differ(name, "uid", e.st.st_uid, r.st.st_uid);
      differ(name, "gid", e.st.st_gid, r.st.st_gid);
    }
    differ(name, "size", e.st.st_size, r.st.st_size);
    if (e.data != r.data) out += name + ": contents or target differ\n";
    if (e.acl != r.acl) out += name + ": ACL " + e.acl + " against " + r.acl + "\n";
  }
  for (const auto& [name, e] : tb)
    if (ta.count(name) == 0) out += name + ": not in the tree\n";
  std::vector<std::vector<std::string>> ga, gb;
  for (auto& [ino, names] : linkGroups(ta)) ga.push_back(names);
  for (auto& [ino, names] : linkGroups(tb)) gb.push_back(names);
  std::sort(ga.begin(), ga.end());
  std::sort(gb.begin(), gb.end());
  if (ga != gb) out += "the hard-link groups differ\n";
  return out;
}

// ---- The case ------------------------------------------------------------------

struct Variant {
  const char* name;
  uint8_t compression;
  std::vector<std::string> switches;  // of the server
  int tapePrompt = 0;                 // TAPEPROMPT
  bool generatedKey = false;          // ENCRYPTKEY GENERATE, AES, every object
  bool archive = false;               // archived and retrieved
  int mountAnswer = 0;                // the status output's answer to a mount question
};

// A front end that answers every mount question with one answer and keeps
// what the loop showed it: the questions, and each object reported failed
// with its code. Called by one processing thread at a time; the test reads
// it after the loop ended.
class MountAnswers : public DccStatusOutput {
 public:
  explicit MountAnswers(int answer) : answer(answer) {}
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    if (msg->msgID == kMsgWaitRs) {
      questions++;
      static_cast<DccTaskletMsgWait*>(msg)->answer = answer;
    } else if (msg->msgID == kMsgFailedRs) {
      auto* failed = static_cast<DccTaskletMsgFailed*>(msg);
      std::string name = std::string(failed->fsName != nullptr ? failed->fsName : "") +
                         (failed->hlName != nullptr ? failed->hlName : "") +
                         (failed->llName != nullptr ? failed->llName : "");
      failures[name] = failed->rc;
    }
    return 140;
  }
  const int answer;
  std::atomic<int> questions{0};
  std::map<std::string, int> failures;  // the destination's path, code
};

// Encryption applies to every object (the include/exclude list says so).
uint16_t encryptAll(const char*, uint8_t function, const Attrib*) {
  return function == kIEFuncEncrypt ? kIEModeInclude : 0;
}
bool notByTheFileSystem(fileSpec_t*, Attrib*) { return false; }

class RestoreClassic : public ControllerCase, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    ControllerCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.file("tree");
    dest = root.file("dest");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  }
  void TearDown() override {
    operations::setProducerSeams(nullptr);
    ControllerCase::TearDown();
  }

  void put(const std::string& rel, const std::string& bytes, mode_t mode = 0640) {
    int fd = ::open((tree + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    ASSERT_EQ(chmod((tree + rel).c_str(), mode), 0);
  }
  void dir(const std::string& rel, mode_t mode = 0755) {
    ASSERT_EQ(mkdir((tree + rel).c_str(), 0700), 0) << rel;
    ASSERT_EQ(chmod((tree + rel).c_str(), mode), 0);
  }
  void times(const std::string& rel, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree + rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }

  void makeTree() {
    put("/empty", "");
    put("/one", "x");
    put("/verb", noise(32744, 3));
    put("/random", noise(3 * 1048576 + 17, 5));
    std::string text;
    while (text.size() < 2 * 1048576) text += "a line of text that repeats, as logs do\n";
    put("/text", text);
    put("/with blanks  here", "b");
    put("/new\nline", "n");
    put("/two\\\\backslashes", "bs");
    put("/-leading dash", "d");
    put("/star*", "s");
    put("/what?", "q");
    put("/na\xc3\xafve \xe2\x82\xac", "utf-8");
    put("/bad\xff\xfe utf", "invalid utf-8");
    put("/" + std::string(250, 'L'), "long name");
    std::string deep;
    for (int i = 0; i < 40; i++) {
      deep += "/l" + std::to_string(i);
      dir(deep);
    }
    put(deep + "/bottom", "deep");
    dir("/d", 0750);
    put("/d/ro", "read only", 0444);
    put("/d/suid", "set-uid", 04755);
    dir("/sticky", 01777);
    put("/sticky/f", "in sticky");
    if (!GetParam().archive) {
      ASSERT_EQ(symlink("one", (tree + "/to-file").c_str()), 0);
      ASSERT_EQ(symlink("d", (tree + "/to-dir").c_str()), 0);
      ASSERT_EQ(symlink("/etc/hostname", (tree + "/absolute").c_str()), 0);
      ASSERT_EQ(symlink("nowhere/at all", (tree + "/dangling").c_str()), 0);
      // A link in a directory whose times are compared.
      ASSERT_EQ(symlink("ro", (tree + "/d/to-ro").c_str()), 0);
    }
    put("/h1", "one file, three names");
    ASSERT_EQ(link((tree + "/h1").c_str(), (tree + "/h2").c_str()), 0);
    ASSERT_EQ(link((tree + "/h1").c_str(), (tree + "/d/h3").c_str()), 0);
    dir("/acl", 0750);
    put("/acl/file", "with an acl");
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    ASSERT_EQ(acl_set_file((tree + "/acl/file").c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    if (getuid() == 0) {
      put("/nobody", "owned by 65534");
      ASSERT_EQ(chown((tree + "/nobody").c_str(), 65534, 65534), 0);
    }
    times("/one", 915148800 + 86400 * 30);   // 1999
    times("/verb", 2240524800);               // 2041
    times("/d/ro", 946684799);
    // Directories last, once their contents are in place.
    times("/d", 1000000000);
    times("/acl", 2200000000);
  }

  void everyByteAndAttribute();
  int backUp() {
    if (GetParam().generatedKey) {
      // The key the server generated for the node, as the session keeps it.
      operations::ProducerSeams seams = operations::producerSeams();
      seams.verdict = encryptAll;
      seams.osEncrypted = notByTheFileSystem;
      operations::setProducerSeams(&seams);
      options.encryptKey = 2;
      options.encryptionType = 1;
      sess->sessSetString(93, "the server's key for the node");
    }
    sc.archive = GetParam().archive;
    return backUpTree(sess.get(), tree, addFileSpace(sess.get(), tree.c_str()),
                      GetParam().compression, &sc);
  }
  int restore(DccStatusOutput* output = nullptr) { return restore(sess.get(), output); }
  int restore(Sess_o* rs, DccStatusOutput* output = nullptr) {
    return restoreTree(rs, tree, sc.fsId, dest, GetParam().archive, output);
  }

  std::string tree, dest;
  // Past the sign-on and the list's queries: the cut falls among the
  // retrievals.
  uint32_t dropAfter = 16;
  Scan sc;
};

// Backs the tree up (or archives it), restores (or retrieves) it into an
// empty directory and compares the two.
void RestoreClassic::everyByteAndAttribute() {
  serve(GetParam().switches);
  ASSERT_FALSE(HasFatalFailure());
  makeTree();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUp(), 0);
  ASSERT_EQ(sc.rc, 0);
  if (GetParam().generatedKey) {
    // The server keeps each file's key; the restore gets it back with the
    // object, under the session key.
    std::string error;
    std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    std::unique_ptr<server::ObjectStore> store =
        server::ObjectStore::open(*catalogue, dataDir, &error);
    ASSERT_NE(store, nullptr) << error;
    int keyed = 0;
    store->forEachObject([&](const server::ObjectRecord& r) {
      keyed += r.fsId == sc.fsId && r.hasKey ? 1 : 0;
      return true;
    });
    EXPECT_GT(keyed, 10);
  }
  options.tapePrompt = GetParam().tapePrompt;
  EXPECT_EQ(restore(), 0);
  options.tapePrompt = 0;
  EXPECT_EQ(differences(tree, dest, getuid() == 0), "");
  if (!GetParam().switches.empty()) {
    // With TAPEPROMPT the first retrieval may not wait: it is refused, the
    // media dialogue answers, and the retry that waits has the volume
    // mounted. Without it the first retrieval waits.
    std::string log = serve_test::readFile(dataDir + "/vltserver.log");
    EXPECT_EQ(log.find("not mounted, and may not wait") != std::string::npos,
              GetParam().tapePrompt == 1)
        << log;
    EXPECT_NE(log.find("mounting volume"), std::string::npos) << log;
  }
}

TEST_P(RestoreClassic, EveryByteAndAttributeComesBack) { everyByteAndAttribute(); }

// With TAPEPROMPT on, a retrieval of an object on a volume that is not
// mounted is refused and the front end is asked (status 8, answered through
// the message loop). 908: the retrieval is sent again, allowed to wait, and
// everything comes back. 910: the object is reported (159), the walk goes
// on and the next such object is asked about again. 912: reported the same,
// but asked once only.
using RestoreClassicMountPrompt = RestoreClassic;

TEST_P(RestoreClassicMountPrompt, TheAnswerDecidesWhatComesBack) {
  serve(GetParam().switches);
  ASSERT_FALSE(HasFatalFailure());
  makeTree();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUp(), 0);
  ASSERT_EQ(sc.rc, 0);
  MountAnswers output(GetParam().mountAnswer);
  options.tapePrompt = 1;
  const int rc = restore(&output);
  options.tapePrompt = 0;
  const std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_NE(log.find("not mounted, and may not wait"), std::string::npos) << log;
  int skipped = 0;
  std::string others;
  for (const auto& [name, code] : output.failures) {
    if (code == 159) {
      skipped++;
      struct stat st {};
      EXPECT_NE(lstat(name.c_str(), &st), 0) << name << " was skipped but is there";
    } else {
      others += name + ": " + std::to_string(code) + "\n";
    }
  }
  EXPECT_EQ(others, "");
  switch (GetParam().mountAnswer) {
    case 908:
      EXPECT_EQ(rc, 0);
      EXPECT_GE(output.questions.load(), 1);
      EXPECT_EQ(skipped, 0);
      EXPECT_EQ(differences(tree, dest, getuid() == 0), "");
      EXPECT_NE(log.find("mounting volume"), std::string::npos) << log;
      break;
    case 910:
      // Every object on a volume is its own question, and the walk goes past
      // the first one skipped.
      EXPECT_GT(skipped, 1);
      EXPECT_EQ(output.questions.load(), skipped);
      EXPECT_EQ(log.find("mounting volume"), std::string::npos) << log;
      break;
    default:  // 912
      EXPECT_GT(skipped, 1);
      EXPECT_EQ(output.questions.load(), 1);
      EXPECT_EQ(log.find("mounting volume"), std::string::npos) << log;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestoreClassicMountPrompt,
    ::testing::Values(
        Variant{"retry", 0, {"--volumes", "2", "--mount-delay", "200"}, 1, false, false, 908},
        Variant{"skip", 0, {"--volumes", "2", "--mount-delay", "200"}, 1, false, false, 910},
        Variant{"stopAsking", 0, {"--volumes", "2", "--mount-delay", "200"}, 1, false, false,
                912}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// Archive copies retrieved. An archive stores the file a symbolic link
// names, not the link (the archive's rule for links): the tree holds none.
using RetrieveClassic = RestoreClassic;
TEST_P(RetrieveClassic, EveryArchivedByteAndAttributeComesBack) { everyByteAndAttribute(); }

INSTANTIATE_TEST_SUITE_P(
    Archived, RetrieveClassic, ::testing::Values(Variant{"archived", 0, {}, 0, false, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// The server cuts the restore's session once, after a retrieval's answer
// went out whole: the session is reopened (a real sign-on from the
// options), the object in hand retried, and the tree still comes back whole.
TEST_P(RestoreClassic, ADroppedSessionIsReopenedAndEverythingComesBack) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  makeTree();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUp(), 0);
  ASSERT_EQ(sc.rc, 0);
  sess.reset();
  server.reset();
  server = std::make_unique<serve_test::ServerProcess>(dataDir);
  ASSERT_TRUE(server->start({"--drop-after", std::to_string(dropAfter), "--once"}));
  extPerms* savedPerms = platform::replaceExtPerms(nullptr);
  psSetpswdA();
  clientOptions ro{CLBackup};
  ro.tcpBuffSize = 32768;
  ro.commMethod = kCommMethodTcpIp;
  snprintf(ro.tcpServerAddress, sizeof ro.tcpServerAddress, "127.0.0.1");
  ro.tcpPort = server->port();
  snprintf(ro.nodeName, sizeof ro.nodeName, "ALPHA");
  snprintf(ro.password, sizeof ro.password, "Secret1");
  ro.passwordAccess = kPwPrompt;
  ro.commRestartDuration = 1;
  ro.commRestartInterval = 1;
  optionsP = &ro;
  Sess_o* rs = new_SessionObject(&ro, 1);
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(CheckSession(rs, 0), 0);
  EXPECT_EQ(restore(rs), 0);
  delete_SessionObject(rs);
  optionsP = &options;
  vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_NE(log.find("dropping the connection"), std::string::npos) << log;
  EXPECT_EQ(differences(tree, dest, getuid() == 0), "");
}

// The same run as the non-root test user, in a child process of its own
// (as the current user when the tests do not run as root): the tree is the
// user's, the restore writes as the user.
using RestoreClassicAsTestUser = RestoreClassic;

TEST_P(RestoreClassicAsTestUser, EveryByteAndAttributeComesBack) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  platform_test::TestUser user = platform_test::testUser();
  const bool root = geteuid() == 0;
  ASSERT_TRUE(!root || user.found) << "the test user " << platform_test::kTestUserName;
  core_test::TempDir reachable{platform_test::kTestUserDirMode};
  const std::string home = reachable.path() + "/user";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  if (root) {
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
  }
  tree = home + "/tree";
  dest = home + "/dest";
  auto body = [this]() -> std::string {
    if (mkdir(tree.c_str(), 0755) != 0 || mkdir(dest.c_str(), 0755) != 0) return "no directories";
    makeTree();
    if (::testing::Test::HasFailure()) return "the tree could not be made";
    sess = signedOn(*server, "ALPHA", "Secret1");
    if (sess == nullptr) return "no session";
    int rc = backUp();
    if (rc != 0 || sc.rc != 0) return "backup " + std::to_string(rc) + "/" + std::to_string(sc.rc);
    rc = restore();
    return "rc " + std::to_string(rc) + "\n" + differences(tree, dest, true);
  };
  if (!root) {
    EXPECT_EQ(body(), "rc 0\n");
    return;
  }
  platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, body);
  EXPECT_TRUE(child.exitedWith(0)) << child.status;
  EXPECT_EQ(child.output, "rc 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Plain, RestoreClassicAsTestUser, ::testing::Values(Variant{"plain", 0, {}}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Variants, RestoreClassic,
    ::testing::Values(Variant{"plain", 0, {}}, Variant{"compressed", 1, {}},
                      // Objects on removable volumes the server mounts when
                      // a retrieval may wait for them.
                      Variant{"volumes", 0, {"--volumes", "2", "--mount-delay", "200"}},
                      Variant{"generatedKey", 1, {}, 0, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
