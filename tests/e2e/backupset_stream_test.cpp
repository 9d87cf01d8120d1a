// vltserver's stream of a backup-set restore as the raw verbs show it: the
// requests before the last one wait for it and are answered together, a set
// the node does not have ends the stream with reason 42, and a client that
// never sends its last request is cut off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/verb_framing.h"
#include "tests/e2e/controller_case_support.h"

namespace {

using namespace restore_classic_test;

constexpr uint32_t kVbBackInsNorm = 0x8F, kVbBackInsNormEnh = 0xC5, kVbEndObjectNqr = 0x1700;

class BackupSetStream : public ControllerCase {
 protected:
  void SetUp() override {
    ControllerCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.file("tree");
    for (const std::string dir : {"", "/a", "/b"})
      ASSERT_EQ(mkdir((tree + dir).c_str(), 0755), 0);
    for (const std::string name : {"/a/1", "/a/2", "/b/1", "/top"})
      std::ofstream(tree + name) << "bytes of " << name << "\n";
    serve();
    ASSERT_FALSE(HasFatalFailure());
    fsId = addFileSpace(sess.get(), tree.c_str());
    Scan sc;
    ASSERT_EQ(backUpTree(sess.get(), tree, fsId, 0, &sc), 0);
    whileStopped([&] {
      std::string output;
      ASSERT_EQ(command({"generate-backupset", "ALPHA", "SET1"}, "", &output), 0) << output;
    });
  }
  // One request for the files below dir of the set: the send's code.
  int request(const char* set, const std::string& dir, uint8_t last) {
    fileSpecPtr spec(fmNewFileSpec(tree.c_str(), dir.c_str(), "/*"));
    int rc = cuObjNoQryRestore(sess.get(), "ALPHA", nullptr, set, 7, "ALPHA", nullptr, 1,
                               spec.get(), 1, 0, 0, 0, last, 0);
    return rc == 0 ? sess->sessFlushVerb() : rc;
  }
  // The stream up to its end: the object starts counted, the end's reason;
  // false when the session broke first.
  bool readStream(int* objects, int* reason) {
    *objects = 0;
    for (int verbs = 0; verbs < 10000; ++verbs) {
      uint8_t* verb = nullptr;
      if (sess->sessRecvVerb(&verb) != 0) return false;
      const uint32_t type = verbs::verbType(verb);
      if (type == kVbBackInsNorm || type == kVbBackInsNormEnh) ++*objects;
      if (type == kVbEndObjectNqr) {
        *reason = verbs::verbLength(verb) > 12 ? verb[12] : -1;
        return true;
      }
    }
    return false;
  }

  std::string tree;
  uint32_t fsId = 0;
};

TEST_F(BackupSetStream, RequestsBeforeTheLastAreAnsweredWithIt) {
  ASSERT_EQ(request("SET1", "/a", 0), 0);
  ASSERT_EQ(request("SET1", "/b", 1), 0);
  int objects = 0, reason = -1;
  ASSERT_TRUE(readStream(&objects, &reason)) << log();
  EXPECT_EQ(objects, 3);  // a/1, a/2 and b/1
  EXPECT_EQ(reason, 0);
  // The session goes on: the next stream is one request of its own, the
  // files of the top directory.
  ASSERT_EQ(request("SET1", "", 1), 0);
  ASSERT_TRUE(readStream(&objects, &reason)) << log();
  EXPECT_EQ(objects, 1);
  EXPECT_EQ(reason, 0);
}

TEST_F(BackupSetStream, NoSuchSetIsReason42AndNothingMatchingReason2) {
  const struct {
    const char* set;
    std::string dir;
    int reason;
  } rows[] = {{"NOSET", "/a", 42}, {"SET1", "/c", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.set + row.dir);
    ASSERT_EQ(request(row.set, row.dir, 1), 0);
    int objects = -1, reason = -1;
    ASSERT_TRUE(readStream(&objects, &reason)) << log();
    EXPECT_EQ(objects, 0);
    EXPECT_EQ(reason, row.reason);
  }
}

TEST_F(BackupSetStream, AClientThatNeverEndsItsRequestsIsCutOff) {
  int rc = 0;
  for (int i = 0; i < 300 && rc == 0; ++i) rc = request("SET1", "/a", 0);
  int objects = 0, reason = -1;
  EXPECT_FALSE(rc == 0 && readStream(&objects, &reason));
  EXPECT_NE(log().find("more than 256 backup-set restore requests"), std::string::npos) << log();
}

}  // namespace
