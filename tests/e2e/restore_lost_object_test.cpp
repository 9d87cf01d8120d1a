// A restore through vltc of a tree one of whose objects lost its stored data
// on the server (the data file missing, or cut short): by the no-query road
// and by the classic one the object fails alone, with a message naming it,
// is counted failed and leaves nothing behind, every other object comes back
// whole, and the run ends with a non-zero code. vltserver logs the damaged
// object and goes on with the stream.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"
#include "tests/e2e/stored_data_test_support.h"

namespace vltc_test {
namespace {

using backup_test::kFailed;
using backup_test::kRestored;
using backup_test::parseObjects;
using backup_test::statistic;


// Bytes that differ from file to file; more than one data verb for the
// larger ones.
std::string contentOf(int seed, size_t size) {
  return noiseBytes(size, 2463534242u + static_cast<uint32_t>(seed) * 7919u);
}

struct Member {
  const char* name;
  size_t size;
};
// In the order both roads restore them; the damaged one is in the middle.
const Member kMembers[] = {{"a.bin", 1000},  {"b.bin", 70000}, {"c.bin", 50000},
                           {"d.bin", 20},    {"e.bin", 90000}, {"f.bin", 300}};
constexpr char kDamaged[] = "c.bin";

struct Road {
  const char* name;
  const char* option;
  // The objects restored besides the damaged one: the other files, and on
  // the classic road into another directory the tree's own directory too.
  int restored;
};
const Road kRoads[] = {{"no-query", "-disablenqr=no", 5}, {"classic", "-disablenqr=yes", 6}};

enum class Damage { kMissing, kShort };

class LostObject : public TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    int seed = 0;
    for (const Member& m : kMembers) {
      ++seed;
      writeFile(tree + "/" + m.name, contentOf(seed, m.size), 0640, 1700000000 + seed);
    }
    startServer();
    ASSERT_EQ(vltc({"selective", tree + "/*"}), 0) << out << err;
    std::string listing;
    ASSERT_EQ(runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    for (const auto& o : parseObjects(listing))
      if (o.ll == kDamaged) damagedId = o.id;
    ASSERT_EQ(damagedId.size(), 16u) << listing;
    ASSERT_FALSE(stored_data_test::storedBytes(dataDir, std::stoull(damagedId, nullptr, 16))
                     .empty());
  }
  void expectFailsAlone(Damage how);
  void damage(Damage how) {
    const uint64_t id = std::stoull(damagedId, nullptr, 16);
    if (how == Damage::kMissing) {
      ASSERT_TRUE(stored_data_test::loseData(dataDir, id));
    } else {
      ASSERT_TRUE(stored_data_test::cutData(dataDir, id));
    }
  }

  std::string damagedId;
};

// Both roads restore the tree into directories of their own: the damaged
// object fails alone.
void LostObject::expectFailsAlone(Damage how) {
  damage(how);
  if (HasFatalFailure()) return;
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const std::string into = root.path() + "/" + road.name;
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    int code = vltc({"restore", tree + "/*", into + "/", road.option});
    EXPECT_NE(code, 0) << out << err;
    EXPECT_EQ(statistic(out, kFailed), 1) << out;
    EXPECT_EQ(statistic(out, kRestored), road.restored) << out;
    // A numbered message names the object.
    const std::string all = out + err;
    size_t named = all.find(tree + "/" + kDamaged);
    ASSERT_NE(named, std::string::npos) << all;
    size_t line = all.rfind('\n', named);
    EXPECT_EQ(all.compare(line == std::string::npos ? 0 : line + 1, 3, "VLM"), 0) << all;
    int seed = 0;
    for (const Member& m : kMembers) {
      SCOPED_TRACE(m.name);
      ++seed;
      if (std::string(m.name) == kDamaged)
        EXPECT_EQ(access((into + "/tree/" + m.name).c_str(), F_OK), -1);
      else
        EXPECT_TRUE(readAll(into + "/tree/" + m.name) == contentOf(seed, m.size));
    }
  }
  // The server said which object it could not read.
  std::string log = readAll(dataDir + "/vltserver.log");
  EXPECT_NE(log.find("object " + std::to_string(std::stoull(damagedId, nullptr, 16))),
            std::string::npos)
      << log;
}

TEST_F(LostObject, AnObjectWhoseDataFileIsMissingFailsAlone) { expectFailsAlone(Damage::kMissing); }

TEST_F(LostObject, AnObjectWhoseDataFileIsCutShortFailsAlone) { expectFailsAlone(Damage::kShort); }

// Restored in place under -replace=all, the damaged object leaves the file
// that is there as it was, and the others are replaced.
TEST_F(LostObject, UnderReplaceAllTheExistingFileStaysAsItWas) {
  damage(Damage::kShort);
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    writeFile(tree + "/" + kDamaged, "the copy that is there\n", 0600, 1600000000);
    writeFile(tree + "/a.bin", "changed since the backup\n", 0600, 1600000000);
    EXPECT_NE(vltc({"restore", tree + "/*", "-replace=all", road.option}), 0) << out << err;
    EXPECT_EQ(statistic(out, kFailed), 1) << out;
    EXPECT_EQ(readAll(tree + "/" + kDamaged), "the copy that is there\n");
    struct stat st {};
    ASSERT_EQ(stat((tree + "/" + kDamaged).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_TRUE(readAll(tree + "/a.bin") == contentOf(1, kMembers[0].size));
    // Nothing is left beside them.
    EXPECT_EQ(namesIn(tree).size(), std::size(kMembers));
  }
}

}  // namespace
}  // namespace vltc_test
