// The file-space verbs end to end against vltserver (a child process on
// port 0 with a fresh data directory): a registered file space is listed
// with the id the server gave it, a second registration of the name is
// refused, an update changes only what its mask names, and a deleted file
// space is no longer found.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/verbs/fs_verbs.h"
#include "common/verbs/session_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::SignedOnCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

struct Listed {
  int rc = -1;
  std::string name;
  uint32_t fsId = 0;
  std::string type;
  std::string info;
  char delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
  uint32_t maxPath = 0;
};

class FsVerbsAgainstVltserver : public SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    if (HasFatalFailure()) return;
  }

  // The first file space the query lists, read by both readers in turn
  // (the API reader for the figures), and the code that ends the list.
  Listed query(const char* pattern, int* endRc) {
    Listed l;
    char name[kFsNameMax + 1] = {}, type[kFsTypeMax + 1] = {};
    uint8_t info[64] = {};
    uint16_t infoLength = 0;
    nfDate dates[5] = {};
    uint8_t renameState = 0;
    uint32_t objects = 0;
    EXPECT_EQ(cuFSQry(sess.get(), nullptr, pattern, 0), 0);
    l.rc = cuGetFSQryResp(sess.get(), name, &l.fsId, type, info, sizeof info, &infoLength,
                          &l.delimiter, &l.codePage, &dates[0], &dates[1], &dates[2],
                          &renameState, &dates[3], &l.maxPath, &objects);
    if (l.rc != 0) {
      *endRc = l.rc;
      return l;
    }
    l.name = name;
    l.type = type;
    l.info = std::string(reinterpret_cast<char*>(info), infoLength);
    *endRc = cuGetFSQryResp(sess.get(), name, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
    EXPECT_EQ(cuFSQry(sess.get(), nullptr, pattern, 0), 0);
    int unicode = 0;
    EXPECT_EQ(apicuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                &l.occupancy, &l.capacity, nullptr, nullptr, nullptr, nullptr,
                                &unicode, nullptr),
              0);
    EXPECT_EQ(apicuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              121);
    return l;
  }

};

TEST_F(FsVerbsAgainstVltserver, RegisterListUpdateAndDelete) {
  const uint8_t record[8] = {'R', 'E', 'C', 'O', 'R', 'D', '0', '1'};
  ASSERT_EQ(cuFSAdd(sess.get(), "/data", "EXT4", record, 8, '/', 819, 5000, 1000), 0);
  int end = -1;
  Listed first = query("/data", &end);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(end, 121);
  EXPECT_EQ(first.name, "/data");
  EXPECT_NE(first.fsId, 0u);
  EXPECT_EQ(first.type, "EXT4");
  EXPECT_EQ(first.info, "RECORD01");
  EXPECT_EQ(first.delimiter, '/');
  EXPECT_EQ(first.codePage, 819);
  EXPECT_EQ(first.occupancy, 1000u);
  EXPECT_EQ(first.capacity, 5000u);

  // The name is taken.
  EXPECT_EQ(cuFSAdd(sess.get(), "/data", "EXT4", record, 8, '/', 819, 5000, 1000), 19);

  // Type and occupancy named by the mask; the record and the capacity sent
  // beside them are not taken.
  const uint8_t other[4] = {'N', 'E', 'W', '!'};
  const uint64_t occupancy = 2500, capacity = 9999;
  ASSERT_EQ(cuFSUpd(sess.get(), first.fsId, FSUPD_FSTYPE | FSUPD_OCCUPANCY, nullptr, "XFS", other,
                    4, &capacity, &occupancy, nullptr, 0),
            0);
  const uint32_t maxPath = 4096;
  ASSERT_EQ(cuFSUpdEx(sess.get(), first.fsId, FSUPD_MAXPATHLENGTH, nullptr, nullptr, nullptr, 0,
                      nullptr, nullptr, nullptr, 0, &maxPath, nullptr),
            0);
  Listed updated = query("/d*", &end);
  ASSERT_EQ(updated.rc, 0);
  EXPECT_EQ(end, 121);
  EXPECT_EQ(updated.fsId, first.fsId);
  EXPECT_EQ(updated.type, "XFS");
  EXPECT_EQ(updated.occupancy, 2500u);
  EXPECT_EQ(updated.info, "RECORD01");
  EXPECT_EQ(updated.capacity, 5000u);
  EXPECT_EQ(updated.maxPath, 4096u);

  // A rename moves the file space to its new name under the same id.
  ASSERT_EQ(cuFSUpd(sess.get(), first.fsId, FSUPD_RENAME, "/data2", nullptr, nullptr, 0, nullptr,
                    nullptr, nullptr, 0),
            0);
  EXPECT_EQ(query("/data", &end).rc, 2);
  Listed renamed = query("/data2", &end);
  ASSERT_EQ(renamed.rc, 0);
  EXPECT_EQ(renamed.fsId, first.fsId);

  ASSERT_EQ(cuFSDel(sess.get(), first.fsId, 1), 0);
  EXPECT_EQ(query("*", &end).rc, 2);
  // The session is still in step with the server.
  EXPECT_EQ(cuPing(sess.get()), 0);
}

}  // namespace
