// The per-volume statistics of a query answer: entries in the order their
// volumes are first met, directories apart from files, name bytes, the
// memory estimate, the media classes and the failed allocations.
#include "programs/vltc/cli/query_statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/message_catalog.h"

namespace {

// The arguments of one addObjectVolumeEntry call, apart from the file space name, which is the
// same for all cases.
struct Obj {
  uint32_t volume;
  uint8_t media;
  const char* path;
  const char* name;
  uint8_t type;
  uint64_t size;
};

// Expected values of one entry, in the field order of objectVolumeInfo.
struct Want {
  uint32_t volume, mediaClass, files, directories;
  uint64_t dataBytes, nameBytes;
};

struct Case {
  const char* what;
  std::vector<Obj> objects;
  std::vector<Want> volumes;
};

// Copies the entries out in list order. Each entry is passed back to get the next, and the null
// that ends the list ends the loop.
std::vector<Want> entries(queryBaStatisticsObject& s) {
  std::vector<Want> out;
  for (objectVolumeInfo* e = s.getNextObjectVolumeEntry(nullptr); e != nullptr;
       e = s.getNextObjectVolumeEntry(e))
    out.push_back({e->volumeNumber, e->mediaClass, e->files, e->directories, e->dataBytes,
                   e->nameBytes});
  return out;
}

TEST(QueryStatistics, CountsByVolumeInFirstMetOrder) {
  // In the first case volume 5 gets 10 + 5 = 15 data bytes and four two-byte strings, 8 name
  // bytes, while volume 7 gets 2 + 3 = 5. In the last case volume 2 returns when 3 is the newest
  // entry, so it has to be found by the list search; it ends with one file, one directory and 4
  // name bytes.
  const Case cases[] = {
      {"volumes 5, 7, 5",
       {{5, 0x10, "/a", "/b", 1, 10}, {7, 0x20, "/c", "/dd", 1, 20}, {5, 0x10, "/e", "/f", 1, 5}},
       {{5, 0, 2, 0, 15, 8}, {7, 1, 1, 0, 20, 5}}},
      {"a directory counts as one directory, with its size and names",
       {{3, 0x30, "/dir", "/sub", 2, 4096}},
       {{3, 2, 0, 1, 4096, 8}}},
      {"no path or name adds no name bytes",
       {{9, 0xF0, nullptr, nullptr, 1, 1}, {9, 0xF0, "", "", 1, 1}},
       {{9, 5, 2, 0, 2, 0}}},
      {"an unknown media class byte",
       {{1, 0x35, "/x", "/y", 1, 0}},
       {{1, 6, 1, 0, 0, 4}}},
      {"a volume met again after others joins its first entry",
       {{1, 0x40, "/p", "", 1, 1}, {2, 0x50, "/q", "", 1, 1}, {3, 0x10, "/r", "", 1, 1},
        {2, 0x50, "/s", "", 2, 1}},
       {{1, 3, 1, 0, 1, 2}, {2, 4, 1, 1, 2, 4}, {3, 0, 1, 0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case starts the totals and the list from nothing.
    queryBaStatisticsObject s(0);
    // Sums over the entries, compared below with the totals the object keeps separately.
    uint32_t files = 0, dirs = 0;
    uint64_t data = 0, names = 0;
    for (const Obj& o : c.objects)
      ASSERT_EQ(s.addObjectVolumeEntry(o.volume, o.media, "/fs", o.path, o.name, o.type, o.size), 0);
    std::vector<Want> got = entries(s);
    // The sizes must agree before the loop indexes both vectors, so a mismatch ends the test here.
    ASSERT_EQ(got.size(), c.volumes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].volume, c.volumes[i].volume) << i;
      EXPECT_EQ(got[i].mediaClass, c.volumes[i].mediaClass) << i;
      EXPECT_EQ(got[i].files, c.volumes[i].files) << i;
      EXPECT_EQ(got[i].directories, c.volumes[i].directories) << i;
      EXPECT_EQ(got[i].dataBytes, c.volumes[i].dataBytes) << i;
      EXPECT_EQ(got[i].nameBytes, c.volumes[i].nameBytes) << i;
      files += got[i].files;
      dirs += got[i].directories;
      data += got[i].dataBytes;
      names += got[i].nameBytes;
    }
    EXPECT_EQ(s.numVolumes, c.volumes.size());
    EXPECT_EQ(s.totalFiles, files);
    EXPECT_EQ(s.totalDirectories, dirs);
    EXPECT_EQ(s.totalDataBytes, data);
    EXPECT_EQ(s.totalNameBytes, names);
  }
}

TEST(QueryStatistics, EstimatesNameBytesPlusAFixedCostPerObject) {
  // 12 + 168 * 3 = 516. Without name bytes the result is 0 however many objects are given.
  EXPECT_EQ(queryBaStatisticsObject::estimateMemoryUtilization(12, 3), 516u);
  EXPECT_EQ(queryBaStatisticsObject::estimateMemoryUtilization(0, 1000), 0u);
  // 64-bit arithmetic: no wrap at 32 bits.
  EXPECT_EQ(queryBaStatisticsObject::estimateMemoryUtilization(1ull << 33, 0xFFFFFFFFu),
            (1ull << 33) + 168ull * 0xFFFFFFFFull);
  // Two files and one directory make 3 objects with 12 name bytes, the same sum as above; the 100
  // data bytes play no part.
  objectVolumeInfo v{5, 0, 2, 1, 100, 12};
  EXPECT_EQ(queryBaStatisticsObject::estimateMemoryUtilization(v), 516u);
}

TEST(QueryStatistics, SearchComparesTheEntrysNumberWithTheKey) {
  objectVolumeInfo e{7, 0, 0, 0, 0, 0};
  uint32_t k = 7;
  EXPECT_EQ(queryBaStatisticsObject::SearchOnVolumeID(&e, &k), dsEQUAL);
  // The entry holds 7, so a key of 3 makes the entry the greater one and a key of 9 the lesser.
  k = 3;
  EXPECT_EQ(queryBaStatisticsObject::SearchOnVolumeID(&e, &k), dsGREATER);
  k = 9;
  EXPECT_EQ(queryBaStatisticsObject::SearchOnVolumeID(&e, &k), dsLESS);
}

TEST(QueryStatistics, EmptyObjectIteratesToNull) {
  queryBaStatisticsObject s(1);
  // Here the list exists but has no items, unlike the failed-list case further down, where there
  // is no list at all.
  EXPECT_EQ(s.getNextObjectVolumeEntry(nullptr), nullptr);
  EXPECT_EQ(s.isArchive, 1);
}

// The real catalogue, for the class names and the logged message.
class QueryStatisticsTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue has to be in the directory before initMsgSys is given that path.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
  }
  // Runs before the fixture's members are destroyed, so the message system ends while the install
  // directory still exists.
  void TearDown() override { nlterm(); }
  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
};

TEST_F(QueryStatisticsTexts, MediaClassNamesComeFromTheCatalogue) {
  struct Row {
    uint8_t byte;
    uint32_t mediaClass;
    const char* name;
  };
  // The last two bytes have no row in the class table; their name is a literal in the code and not
  // a catalogue text.
  const Row rows[] = {{0x10, 0, "Disk"},          {0x20, 1, "Tape"},
                      {0x30, 2, "Network"},       {0x40, 3, "Shared disk"},
                      {0x50, 4, "Virtual volume"}, {0xF0, 5, "Optical"},
                      {0x35, 6, "Unknown"},       {0x00, 6, "Unknown"}};
  for (const Row& r : rows) {
    char name[64] = "";
    EXPECT_EQ(queryBaStatisticsObject::mapMediaClassByte(r.byte, name), r.mediaClass) << int(r.byte);
    EXPECT_STREQ(name, r.name) << int(r.byte);
    // Without a buffer the same class comes back and no text is fetched.
    EXPECT_EQ(queryBaStatisticsObject::mapMediaClassByte(r.byte), r.mediaClass);
  }
}

// This and the next function have the exact signatures of the two hooks, so they can be assigned
// to them directly.
void* failingCalloc(size_t, size_t, const char*, int) { return nullptr; }
LinkedList_t* failingList(llItemDestructor_t, int) { return nullptr; }

TEST_F(QueryStatisticsTexts, FailedAllocationsAreLoggedOnly) {
  // Declared outside both blocks, so it collects the messages of both failures.
  log_capture::ErrorLogCapture log;
  {
    // Only the entry allocation fails here; the list is made as usual. The add therefore reaches
    // its 102 exit with the counters untouched.
    cli::statsCalloc = failingCalloc;
    queryBaStatisticsObject s(0);
    EXPECT_EQ(s.addObjectVolumeEntry(5, 0x10, "/fs", "/a", "/b", 1, 10), 102);
    EXPECT_EQ(s.numVolumes, 0u);
    EXPECT_EQ(s.totalFiles, 0u);
    EXPECT_EQ(s.getNextObjectVolumeEntry(nullptr), nullptr);
    // The hook is global and must be reset for later tests. The checks above are EXPECTs, which do
    // not return, so a failed one still gets here.
    cli::statsCalloc = vltCalloc;
  }
  EXPECT_NE(log.text().find("VLM5250E"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("addObjectVolumeEntry"), std::string::npos);
  {
    cli::statsNewList = failingList;
    queryBaStatisticsObject s(0);
    // Only the constructor uses this hook, so it can be reset at once. The object keeps its null
    // list, and adding to it returns 0, not 102.
    cli::statsNewList = new_LinkedList;
    EXPECT_EQ(s.addObjectVolumeEntry(5, 0x10, "/fs", "/a", "/b", 1, 10), 0);
    EXPECT_EQ(s.getNextObjectVolumeEntry(nullptr), nullptr);
  }
  EXPECT_NE(log.text().find("queryBaStatisticsObject::queryBaStatisticsObject():"),
            std::string::npos)
      << log.text();
}

}  // namespace
