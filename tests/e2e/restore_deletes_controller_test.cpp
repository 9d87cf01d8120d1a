// Deletes and expiry worked by the restore controller against a vltserver
// child, as a front end asks for them: a request naming a pattern, its list
// built from the server's answers by the consumer, the walk sent on the
// consumer's session; the served catalogue read back afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_test_support.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "common/restore/restore_list_test_support.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

// Runs delete and expiry requests end to end and judges them by the rows left in the server's
// database. Each test seeds objects straight into the server's data directory, hands one pattern
// to the controller through work(), then compares the text from states() with the expected rows.
// Every seeded set holds one object the pattern doesn't match, so a request that reaches too far
// shows up as a missing or changed row.
constexpr char kNode[] = "DELNODE";
constexpr char kPassword[] = "SECRET9";
// 4294967297, one past what 32 bits can hold before any offset is added, so every seeded object id
// needs the full 64-bit width on its way through the request.
constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;

// Fixture that puts a real server process and a signed-on session under the base restore case. The
// order in SetUp matters: the node is registered before the server starts, the port is known only
// after the start, and the file space can be added only over a checked session.
class ControllerDeletes : public restore_test::RestoreCase {
 protected:
  void SetUp() override {
    // The previous value is kept in savedPerms; TearDown puts it back and frees the one used in
    // between.
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    snprintf(options.nodeName, sizeof options.nodeName, "%s", kNode);
    snprintf(options.password, sizeof options.password, "%s", kPassword);
    options.passwordAccess = kPwPrompt;
    options.commRestartDuration = 0;
    options.commRestartInterval = 1;
    RestoreCase::SetUp();
    if (HasFatalFailure()) return;
    // The sessions are real.
    operations::rcSetSessionSeams(nullptr);
    restore::rsStopRecording();
    options.resourceUtilization = 1;
    dataDir = data.path() + "/server";
    ASSERT_EQ(serve_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, kNode, "--password-file", "-"},
                  std::string(kPassword) + "\n"),
              0);
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    // The archive test deletes seven objects, more than this limit of three.
    ASSERT_TRUE(server->start({"--txn-group-limit", "3"})) << server->printed();
    options.tcpPort = server->port();
    // The session from the base set-up is replaced, since only now do the options carry the
    // server's port.
    delete_SessionObject(firstSess);
    firstSess = new_SessionObject(&options, 1);
    ASSERT_NE(firstSess, nullptr);
    ASSERT_EQ(CheckSession(firstSess, 0), 0);
    ASSERT_EQ(cuFSAdd(firstSess, "/data", "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    rows = std::make_unique<maint2_test::Rows>(dataDir);
    // There is no WHERE clause: this relies on /data being the sole file space on the freshly made
    // server.
    fsId = static_cast<uint32_t>(std::stoul(rows->select("SELECT fs_id FROM file_spaces")));
  }
  void TearDown() override {
    rows.reset();
    // The base tear-down runs while the server process is still up; the server goes only after it.
    RestoreCase::TearDown();
    server.reset();
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
  }

  // Object kBase + n named /data/d/<ll>, in the server's form.
  void seed(uint64_t n, uint8_t repository, const std::string& ll) {
    objectstore_test::Seeder seeder(dataDir);
    objectstore_test::Seed s;
    s.id = kBase + n;
    s.fsId = fsId;
    s.repository = repository;
    s.hl = "/d/";
    s.ll = ll;
    s.objInfo = restore_test::netAttrib(1, 1500000000);
    const char* owner = firstSess->sessGetString(39);  // the user the request names
    s.owner = owner != nullptr ? owner : "";
    if (repository == server::kRepositoryArchive) {
      s.description = "monthly";
      s.copyGroup = server::kDefaultArchiveGroupNumber;
      s.expiresAt = s.insertedAt + server::kDefaultArchiveRetainVersions * maint2_test::kDay;
    }
    s.records = {{server::kDataRecordData, "data of " + ll}};
    ASSERT_TRUE(seeder.add(kNode, s));
  }

  // Works one request for /data/d/<pattern> through the controller: its code.
  int work(func_t func, const char* pattern, rpType_t type, uint32_t deleteSelect = 0) {
    // The consumer deletes the request when it is done with it.
    RestoreSpec_t* s = new_RestoreSpec(-1);
    if (s == nullptr) return -1;
    fileSpecPtr source(fmNewFileSpec("/data", "/d", pattern));
    source->fsID = fsId;  // as the correlation table of a front end gives it
    // On failure the request was never handed to the controller, so it is deleted here.
    if (s->initDefaultSpec(s, firstSess, source.get(), nullptr, func, 1) != 0) {
      delete_RestoreSpec(s);
      return -1;
    }
    s->prompt = 0;
    s->objFound = 1;
    s->deleteSelect = deleteSelect;
    // A test may call work() more than once, so the controller of the previous call is dropped and
    // the done flag cleared first.
    delete controller;
    controller = new DccRestoreController();
    done.store(0);
    int rc = controller->init(firstSess, firstSess, mgr, 1, &done, kCliFuncRestore, type, nullptr);
    if (rc != 0) return rc;
    rc = controller->addRequest(s, 1);
    if (rc != 0) return rc;
    // -2 marks a walk that didn't finish, as distinct from the controller's own return code.
    if (!finish()) return -2;
    return controller->getRetCode();
  }

  // One line per object in id order, name then state: "b4 2" is an inactive version, "kept 1" an
  // active one.
  std::string states() {
    return rows->select("SELECT CAST(ll AS TEXT), state FROM objects ORDER BY obj_id");
  }

  core_test::TempDir data;
  std::string dataDir;
  std::unique_ptr<serve_test::ServerProcess> server;
  std::unique_ptr<maint2_test::Rows> rows;
  uint32_t fsId = 0;
  extPerms* savedPerms = nullptr;
};

// a1 to a7 match /a* and their rows vanish; the eighth stays in state 1.
TEST_F(ControllerDeletes, ArchiveDeleteRemovesTheCopiesTheRequestNames) {
  for (uint64_t n = 1; n <= 7; n++) seed(n, server::kRepositoryArchive, "a" + std::to_string(n));
  seed(8, server::kRepositoryArchive, "other");
  EXPECT_EQ(work(kFuncArchDelete, "/a*", 1), 0);
  EXPECT_EQ(states(), "other 1\n");
}

// Active versions only, or every version when the request selects them all.
TEST_F(ControllerDeletes, BackupDeleteRemovesTheVersionsTheRequestSelects) {
  struct Row {
    uint32_t deleteSelect;
    const char* left;
  } cases[] = {{0, "b4 2\nkept 1\n"}, {2, "kept 1\n"}};
  for (const Row& row : cases) {
    SCOPED_TRACE(row.deleteSelect);
    // Both passes seed the same ids, so the rows left by the first must go.
    rows->exec("DELETE FROM objects");
    for (uint64_t n = 1; n <= 4; n++) seed(n, server::kRepositoryBackup, "b" + std::to_string(n));
    // Makes b4 (id 4294967301) inactive. With deleteSelect 0 it survives while b1 to b3 go; with 2
    // it goes too.
    rows->exec("UPDATE objects SET state = 2, inactivated_at = 1700000100 WHERE obj_id = " +
               std::to_string(kBase + 4));
    seed(5, server::kRepositoryBackup, "kept");
    EXPECT_EQ(work(kFuncBackDelete, "/b*", 0, row.deleteSelect), 0);
    EXPECT_EQ(states(), row.left);
  }
}

// Unlike a delete, expiry keeps the rows: e1 to e3 move from state 1 to 2, and the unmatched
// object stays active.
TEST_F(ControllerDeletes, ExpiryInactivatesTheActiveVersions) {
  for (uint64_t n = 1; n <= 3; n++) seed(n, server::kRepositoryBackup, "e" + std::to_string(n));
  seed(4, server::kRepositoryBackup, "kept");
  EXPECT_EQ(work(kFuncBackExpire, "/e*", 0), 0);
  EXPECT_EQ(states(), "e1 2\ne2 2\ne3 2\nkept 1\n");
}

}  // namespace
