// Removable volumes under --volumes: committed transactions go round the
// volumes, and a retrieval from one not mounted in the session fails at once
// (mount wait 1) or waits for the mount (mount wait 2, --mount-delay).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/file_spec.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/retrieval_verbs.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;
using objectstore_test::endOf;
using objectstore_test::receiveList;
using objectstore_test::Verb;

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};

class Volumes : public MaintCase {
 protected:
  std::vector<std::string> switches() override {
    return {"--volumes", "3", "--mount-delay", "20"};
  }
  // One transaction: an insert and its data.
  void commitOne(const std::string& ll, const std::string& payload) {
    std::unique_ptr<fileSpec_t, SpecDeleter> spec(fmNewFileSpec("", "/v", ll.c_str()));
    fmSetfsID(spec.get(), fs);
    fmSetFSCaseSensitivity(spec.get(), 1);
    EXPECT_EQ(inTxn([&] {
                EXPECT_EQ(cuBackIns(sess.get(), spec.get(), 1, 1, 1, "ann", nullptr, 0, 0, 1), 0);
                // Data: length, type 0x07, 0xA5, the payload.
                Bytes verb = {char((payload.size() + 4) >> 8), char(payload.size() + 4), 0x07,
                              char(0xA5)};
                sendRaw(verb + payload);
              }),
              "1/0");
  }
  // The retrieval's stream: B for a start, D for data, E,reason for an
  // end, then "| vote/reason".
  std::string retrieve(uint64_t n, uint8_t mountWait) {
    uint64_t id = kBase + n;
    EXPECT_EQ(cuObjRtrv(sess.get(), &id, 1, server::kRepositoryBackup, mountWait), 0);
    std::string out;
    std::vector<Verb> verbs = receiveList(sess.get());
    for (const Verb& v : verbs) {
      if (v.type() == 0x50) out += "B ";
      if (v.type() == 0x07) out += "D" + std::to_string(v.length() - 4) + " ";
      if (v.type() == 0x51) out += "E," + std::to_string(v.byte(12)) + " ";
    }
    return out + "| " + endOf(verbs);
  }
};

TEST_F(Volumes, TransactionsGoRoundTheVolumes) {
  for (int k = 1; k <= 4; ++k) commitOne("/f" + std::to_string(k), "data");
  // k-th transaction on (k mod 3) + 1, mediaClass 0x20.
  EXPECT_EQ(rows->select("SELECT volume, media_class FROM objects ORDER BY obj_id"),
            "2 32\n3 32\n1 32\n2 32\n");
  EXPECT_EQ(server::ObjectStore::volumeName(1), "VLT0001");
}

TEST_F(Volumes, ARetrievalWaitsForTheMountOrFailsAtOnce) {
  commitOne("/f1", "hello");  // on volume 2
  commitOne("/f2", "world");  // on volume 3
  // Not mounted, no wait: EndTxn 2 reason 9 and nothing before it.
  EXPECT_EQ(retrieve(0, server::kMountNoWait), "| 2/9");
  // With a wait it is mounted, then served.
  EXPECT_EQ(retrieve(0, server::kMountWait), "B D5 E,0 | 1/0");
  EXPECT_NE(log().find("mounting volume VLT0002"), std::string::npos) << log();
  // Mounted now for the session: no wait needed.
  EXPECT_EQ(retrieve(0, server::kMountNoWait), "B D5 E,0 | 1/0");
  // Another volume is not.
  EXPECT_EQ(retrieve(1, server::kMountNoWait), "| 2/9");
}

class DiskVolume : public Volumes {
 protected:
  std::vector<std::string> switches() override { return {}; }
};

TEST_F(DiskVolume, WithoutVolumesEverythingIsOnTheDiskAndNeedsNoMount) {
  commitOne("/f1", "hello");
  EXPECT_EQ(rows->select("SELECT volume, media_class FROM objects"), "1 16\n");
  EXPECT_EQ(retrieve(0, server::kMountNoWait), "B D5 E,0 | 1/0");
}

}  // namespace
