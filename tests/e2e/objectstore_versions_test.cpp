// Versions and retention end to end: inserts, BackDel, ObjectDel, ArchDel,
// `set-copygroup` and `expire --now` against a vltserver child, one table
// of cases, each on a fresh data directory. Whole days count from the
// version's inactivation (backups) or insert (archive copies).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Bytes;
using objectstore_test::Names;
using objectstore_test::ObjectStoreCase;

// Runs short scripts of steps through a client session and command-line runs, then compares the
// versions left in the catalogue with the expected ones. A script begins with fresh(), which
// replaces the data directory, the server and the session. After that, step() carries out one step
// at a time, either sending a transaction through commit() or running a command inside
// whileStopped(), which ends with a new session. versions() reads the result from the catalogue
// beside the running server. Steps name objects by insert number, which relies on ids running
// consecutively from kFirstObjectId in a new catalogue.
constexpr int64_t kDay = 86400;

class ObjectStoreVersions : public ObjectStoreCase {
 protected:
  // Bypasses ObjectStoreCase::SetUp(), so sess and server stay null until fresh() is called; a
  // test must call it before sending anything.
  void SetUp() override {
    serve_test::ServeCase::SetUp();  // each case starts its own server
  }

  // The node is registered before the server starts, because catalogue changes are refused while a
  // server serves the directory. A new number gives a new directory, so copy group settings and
  // object ids of an earlier case cannot carry over; startServer() then finds no file space and
  // adds "/data".
  void fresh(int number) {
    sess.reset();
    server.reset();
    dataDir = root.file("data" + std::to_string(number));
    registerNode("ALPHA", "Secret1");
    startServer({});
  }

  // Sends all the verbs in one transaction. A failed ASSERT returns from this helper alone, so the
  // caller has to look at HasFatalFailure() before going on.
  void commit(const std::vector<Bytes>& verbs) {
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    for (const Bytes& v : verbs) ASSERT_EQ(send(v), 0);
    EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  }

  // The latest time the catalogue holds: expiry counts from there.
  int64_t latest() {
    // Stored times, not the test's clock, let a limit be hit to the second: after two backups the
    // latest time is that of the second commit, which inactivated version 1, so "expire +30" lands
    // 30 * 86400 = 2592000 seconds later. With no objects the result is 0.
    int64_t t = 0;
    for (const auto& o : look().objects) t = std::max({t, o.insertedAt, o.inactivatedAt});
    return t;
  }

  // Runs one step of a case: "backup", "archive", "nodata" (a backup without
  // data), "backdel", "objdel N" (the N-th insert, from 1), "archdel N",
  // "expire +D" (D whole days after the latest time), "set K=V ...".
  void step(const std::string& s) {
    // The default names are used throughout, so repeated backups and a backdel address the same
    // object and build up its versions.
    Names n;
    if (s == "backup" || s == "nodata") {
      std::vector<Bytes> verbs = {objectstore_test::backIns(n)};
      // Inserts without data count too, which keeps the number in step with the object ids; it
      // also makes the payloads differ, "v1", "v2" and so on.
      ++inserts;
      if (s == "backup") verbs.push_back(objectstore_test::dataVerb("v" + std::to_string(inserts)));
      commit(verbs);
    } else if (s == "archive") {
      ++inserts;
      commit({objectstore_test::archIns(n), objectstore_test::dataVerb("archived")});
    } else if (s == "backdel") {
      commit({objectstore_test::backDel(1, n.objType, n.hl, n.ll)});
    } else if (s.rfind("objdel ", 0) == 0) {
      // "objdel 1" gives kFirstObjectId + 1 - 1, the first id. Backups and archive copies share
      // this numbering.
      uint64_t id = server::kFirstObjectId + std::stoul(s.substr(7)) - 1;
      commit({objectstore_test::objectDel(server::kRepositoryBackup, id)});
    } else if (s.rfind("archdel ", 0) == 0) {
      uint64_t id = server::kFirstObjectId + std::stoul(s.substr(8)) - 1;
      commit({objectstore_test::archDel(id)});
    } else if (s.rfind("expire +", 0) == 0) {
      int64_t when = latest() + std::stoll(s.substr(8)) * kDay;
      std::string output;
      // A failed ASSERT leaves only the lambda; whileStopped() then sees the failure and does not
      // restart the server, and the outer macro makes step() return.
      ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
        ASSERT_EQ(command({"expire", "--now", std::to_string(when)}, "", &output), 0) << output;
      }));
    } else if (s.rfind("set ", 0) == 0) {
      std::vector<std::string> args = {"set-copygroup"};
      size_t at = 4;
      // Splits at single spaces: in "set VEREXISTS=0 VERDELETED=0" the first argument runs from 4
      // up to the space at 15 and the next starts at 16. The last one finds no space and ends the
      // loop.
      while (at < s.size()) {
        size_t end = s.find(' ', at);
        args.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? s.size() : end + 1;
      }
      std::string output;
      ASSERT_NO_FATAL_FAILURE(
          whileStopped([&] { ASSERT_EQ(command(args, "", &output), 0) << output; }));
    } else {
      FAIL() << "no such step " << s;
    }
  }

  // The versions left, by insert number: "1I 3A" (I inactive, A active),
  // archive copies before backups.
  std::string versions() {
    std::string out;
    auto l = look();
    for (const auto& o : l.objects) {
      if (!out.empty()) out += ' ';
      out += std::to_string(o.objId - server::kFirstObjectId + 1);
      out += o.state == server::kObjectActive ? 'A' : 'I';
      // Every inactive version carries the date of the commit that made it so.
      if (o.state == server::kObjectInactive) {
        // EXPECT is needed here, as the bare return in ASSERT does not compile in a function
        // returning a string. Equal times pass, since both commits can fall in the same second.
        EXPECT_GE(o.inactivatedAt, o.insertedAt);
      } else {
        EXPECT_EQ(o.inactivatedAt, 0);
      }
    }
    return out;
  }

  int inserts = 0;
};

TEST_F(ObjectStoreVersions, TheCopyGroupRulesWhichVersionsStay) {
  // The age limits are tested in pairs, one day short and exactly on the day (29 and 30, 59 and
  // 60, 364 and 365), which pins down that a version goes once its full period has passed, not a
  // day later.
  const struct {
    const char* what;
    std::vector<std::string> steps;
    std::string left;
  } cases[] = {
      {"a new version inactivates the active one", {"backup", "backup"}, "1I 2A"},
      {"a third insert deletes the oldest inactive one (VEREXISTS 2)",
       {"backup", "backup", "backup"}, "2I 3A"},
      {"BackDel inactivates and trims to VERDELETED 1", {"backup", "backup", "backdel"}, "2I"},
      {"an extra version stays 29 whole days", {"backup", "backup", "expire +29"}, "1I 2A"},
      {"an extra version goes after RETEXTRA 30 days", {"backup", "backup", "expire +30"}, "2A"},
      {"the active version never expires", {"backup", "expire +9999"}, "1A"},
      {"the only version of a deleted object stays 59 days", {"backup", "backdel", "expire +59"},
       "1I"},
      {"the only version of a deleted object goes after RETONLY 60 days",
       {"backup", "backdel", "expire +60"}, ""},
      {"an archive copy stays 364 days", {"archive", "expire +364"}, "1A"},
      {"an archive copy goes RETVER 365 days after its insert", {"archive", "expire +365"}, ""},
      {"NOLIMIT keeps what it covers",
       {"set RETEXTRA=NOLIMIT RETONLY=NOLIMIT RETVER=NOLIMIT", "backup", "backup", "archive",
        "backdel", "expire +20000"},
       "3A 2I"},  // archive copies list first; version 1 went by VERDELETED, not by age
      {"VEREXISTS NOLIMIT keeps every version", {"set VEREXISTS=NOLIMIT", "backup", "backup",
                                                 "backup", "backup"},
       "1I 2I 3I 4A"},
      {"limit 0 deletes the inactive versions, never the active one",
       {"set VEREXISTS=0 VERDELETED=0 RETEXTRA=0 RETONLY=0", "backup", "backup", "expire +0"},
       "2A"},
      {"BackDel under VERDELETED 0 deletes every version", {"set VERDELETED=0", "backup",
                                                             "backup", "backdel"},
       ""},
      {"ObjectDel removes the version it names", {"backup", "backup", "objdel 1"}, "2A"},
      {"ArchDel removes the copy", {"archive", "archive", "archdel 1"}, "2A"},
      {"an object without data keeps its versions the same way", {"nodata", "nodata", "nodata"},
       "2I 3A"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh(++number);
    if (HasFatalFailure()) return;
    // Must restart with each new directory, where the ids begin again at kFirstObjectId.
    inserts = 0;
    for (const std::string& s : c.steps) {
      step(s);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(versions(), c.left);
    // A data file for each row that has data, and no other.
    size_t withData = 0;
    // The range refers to a member of the temporary Look, which keeps the whole Look alive until
    // the loop ends.
    for (const auto& o : look().objects) withData += o.hasData ? 1 : 0;
    // dataFiles() also lists volume files with unclaimed bytes after their last object, so such a
    // leftover breaks the equality as well.
    EXPECT_EQ(objectstore_test::dataFiles(dataDir).size(), withData);
  }
}

TEST_F(ObjectStoreVersions, DeletionsDateTheFileSpaceAndTheQueryReturnsIt) {
  fresh(1);
  ASSERT_FALSE(HasFatalFailure());
  // FSUpdEx stores the two figures the query returns (masks 0x800, 0x1000).
  const uint32_t maxPathLength = 4096, objectCount = 17;
  ASSERT_EQ(cuFSUpdEx(sess.get(), 1, 0x1800, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                      nullptr, 0, &maxPathLength, &objectCount),
            0);
  step("backup");
  step("backup");
  // One day past the 30 days of RETEXTRA, so version 1 is deleted while the active version 2
  // stays.
  int64_t when = latest() + 31 * kDay;
  std::string output;
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
    ASSERT_EQ(command({"expire", "--now", std::to_string(when)}, "", &output), 0) << output;
  }));
  server::NodeRecord node;
  server::FileSpaceRecord fs;
  auto c = catalogue();
  ASSERT_EQ(c->findNode("ALPHA", &node), server::kCatOk);
  ASSERT_EQ(c->fileSpace(node.nodeId, 1, &fs), server::kCatOk);
  // The deletion is dated with the --now value, not the clock of the machine, so the exact second
  // can be compared.
  EXPECT_EQ(fs.deletedAt, when);

  char name[kFsNameMax + 1] = {}, type[kFsTypeMax + 1] = {};
  nfDate dates[4] = {};
  uint8_t renameState = 0;
  uint32_t maxPath = 0, objects = 0;
  // This runs on the session opened after the restart, so the two figures must have been kept in
  // the catalogue.
  ASSERT_EQ(cuFSQry(sess.get(), nullptr, "/data", 0), 0);
  ASSERT_EQ(cuGetFSQryResp(sess.get(), name, nullptr, type, nullptr, 0, nullptr, nullptr, nullptr,
                           &dates[0], &dates[1], &dates[2], &renameState, &dates[3], &maxPath,
                           &objects),
            0);
  // Both dates start zero-filled, so memcmp finds no stray difference in bytes left unwritten. The
  // expected date is built in local time.
  nfDate expected = {};
  time_t t = static_cast<time_t>(when);
  struct tm fields;
  localtime_r(&t, &fields);
  dateConvert(&fields, &expected);
  EXPECT_EQ(memcmp(&dates[3], &expected, sizeof expected), 0);
  EXPECT_EQ(maxPath, 4096u);
  EXPECT_EQ(objects, 17u);
  // The query named a single file space, so once its answer is taken the next call must return 121
  // instead of another entry.
  EXPECT_EQ(cuGetFSQryResp(sess.get(), name, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            121);
}

// Arguments that cannot be read exit with 2, while a well-formed setting for an unknown class
// exits with 1. The server is stopped first, since otherwise a command could be refused for the
// running server and not for its arguments.
TEST_F(ObjectStoreVersions, SetCopyGroupRefusesWhatItCannotMean) {
  fresh(1);
  ASSERT_FALSE(HasFatalFailure());
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"set-copygroup", "RETEXTRA=10001"}, 2, "VLS0031E"},
      {{"set-copygroup", "RETAIN=5"}, 2, "VLS0031E"},
      {{"set-copygroup", "RETEXTRA"}, 2, "VLS0031E"},
      {{"set-copygroup", "--class", "NOSUCH", "RETEXTRA=5"}, 1, "VLS0032E"},
      {{"expire", "--now", "yesterday"}, 2, "VLS0030E"},
  };
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.args[1]);
      std::string output;
      // EXPECT lets the remaining rows run after a mismatch, and whileStopped() still restarts the
      // server.
      EXPECT_EQ(command(c.args, "", &output), c.exitCode);
      EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
  }));
}

}  // namespace
