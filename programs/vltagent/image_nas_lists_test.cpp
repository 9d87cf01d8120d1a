// The image and NAS listers over faked fronts: which file spaces the image
// list asks for and which answers it sends, the date filter, the names a NAS
// image query asks for, the NAS volumes in both tables, and the NAS object's
// end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/server_table_test_support.h"
#include "common/platform/file_systems.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/image_nas_lists.h"
#include "programs/vltagent/query_backup.h"
#include "programs/vltagent/query_corrtab.h"
#include "programs/vltagent/scripted_session_test_support.h"

namespace {

using verb_test::Bytes;

constexpr size_t kBackRespData = 209;
constexpr size_t kCorrEntryData = 129;

// What the faked fronts were asked and answer.
struct Script {
  corrSTable_t* table = nullptr;
  std::vector<std::string> imageFileSpaces;  // one per imgMakeImageList
  std::vector<uint32_t> imageFsIds;
  std::string imagesOf;  // the file space that has images
  std::vector<piImgGetQueryRespOut> images;
  int closeRc = 0;
  int closes = 0;
  uint32_t queryType = 0;
  std::vector<piImgGetQueryRespOut> raws;
  size_t nextRaw = 0;
  // NAS
  std::vector<piNasGetQueryRespOut> nasAnswers;
  int nasListRc = 0;
  int32_t nasQueryType = 0;
  std::string nasFs, nasHl, nasLl;
  int nasCloses = 0;
  int nasDeletes = 0;
};
Script* gScript = nullptr;

imageObject_t* fakeNewImage(Sess_o* sess, int*, int, char*, uint32_t token) {
  auto* image = static_cast<imageObject_t*>(calloc(1, sizeof(imageObject_t)));
  image->sess = sess;
  image->corrSTable = gScript->table;
  image->tocSetToken = token;
  return image;
}
void fakeDeleteImage(imageObject_t* image) { free(image); }
int fakeOpen(imageObject_t* image) {
  gScript->queryType = image->queryType;
  return 0;
}
int fakeClose(imageObject_t*) {
  ++gScript->closes;
  return gScript->closeRc;
}
int fakeBegin(imageObject_t*) { return 0; }
int fakeNext(imageObject_t*, piImgGetQueryRespOut* resp) {
  if (gScript->nextRaw >= gScript->raws.size()) return kImgRcFinished;
  *resp = gScript->raws[gScript->nextRaw++];
  return kImgRcMoreData;
}
int fakeEnd(imageObject_t*) { return 0; }
int fakeStatFS(fileSpec_t* spec, fioStatFSInfo* info) {
  snprintf(info->fsName, sizeof info->fsName, "%s", spec->fs);
  snprintf(info->fsTypeName, sizeof info->fsTypeName, "%s", "RAW");
  info->dirDelimiter = '/';
  return 0;
}

template <typename Entry, typename Resp>
void append(LinkedList_t** list, const Resp& resp) {
  if (*list == nullptr) *list = new_LinkedList(StandardFreeDestructor, 0);
  auto* e = static_cast<Entry*>(vltMalloc(sizeof(Entry), __FILE__, __LINE__));
  e->mark = 0;
  e->resp = resp;
  (*list)->InsertAtBottom(*list, e);
}

int fakeMakeImageList(imageObject_t* image, LinkedList_t** list) {
  std::string fs = image->fileSpec->fs != nullptr ? image->fileSpec->fs : "";
  gScript->imageFileSpaces.push_back(fs);
  gScript->imageFsIds.push_back(image->fsID);
  if (*list == nullptr) *list = new_LinkedList(StandardFreeDestructor, 0);
  if (fs != gScript->imagesOf) return 2;
  for (const auto& r : gScript->images) append<imgListEntry_t>(list, r);
  return 0;
}

int fakeMakeNasList(nasObject_t* nas, LinkedList_t** list) {
  gScript->nasQueryType = nas->queryType;
  gScript->nasFs = nas->fileSpec->fs != nullptr ? nas->fileSpec->fs : "";
  gScript->nasHl = nas->fileSpec->hl != nullptr ? nas->fileSpec->hl : "";
  gScript->nasLl = nas->fileSpec->ll != nullptr ? nas->fileSpec->ll : "";
  if (gScript->nasListRc != 0) return gScript->nasListRc;
  if (*list == nullptr) *list = new_LinkedList(StandardFreeDestructor, 0);
  for (const auto& r : gScript->nasAnswers) append<nasListEntry_t>(list, r);
  return 0;
}
int fakeNasClose(nasObject_t*) {
  ++gScript->nasCloses;
  return 0;
}
void fakeDeleteNas(nasObject_t* nas) {
  ++gScript->nasDeletes;
  fmDeleteFileSpec(nas->fileSpec);
  free(nas);
}

piImgGetQueryRespOut image(const char* fs, uint32_t id, uint16_t year) {
  piImgGetQueryRespOut r{};
  snprintf(r.fsName, sizeof r.fsName, "%s", fs);
  r.objIdLo = id;
  r.objState = 1;
  r.insYear = year;
  r.insMonth = 6;
  r.insDay = 1;
  return r;
}

piNasGetQueryRespOut nasAnswer(const char* fs, uint32_t occupancy) {
  piNasGetQueryRespOut r{};
  snprintf(r.fsName, sizeof r.fsName, "%s", fs);
  snprintf(r.hlName, sizeof r.hlName, "%s", "/NAS");
  snprintf(r.llName, sizeof r.llName, "%s", "/IMAGE");
  snprintf(r.fsType, sizeof r.fsType, "%s", "WAFL");
  r.fsOccupancyLo = occupancy;
  r.fsCapacityLo = 2 * occupancy;
  r.fullBackupDate = {2026, 3, 4, 5, 6, 7};
  return r;
}

class ImageNasLists : public agent_test::ScriptedSessionCase {
 protected:
  void SetUp() override {
    ScriptedSessionCase::SetUp();
    if (HasFatalFailure()) return;
    gScript = &script;
    static const agent::ListerFronts fronts = {
        fakeNewImage, fakeDeleteImage, fakeOpen,        fakeClose,    fakeBegin,     fakeNext,
        fakeEnd,      fakeMakeImageList, fakeMakeNasList, fakeNasClose, fakeDeleteNas, fakeStatFS,
        nullptr};
    agent::setListerFronts(&fronts);
  }
  void TearDown() override {
    agent::setListerFronts(nullptr);
    agent::ConnectionMarks& marks = agent::connectionMarks();
    if (marks.nas != nullptr) fakeDeleteNas(marks.nas);
    marks.nas = nullptr;
    gScript = nullptr;
    ScriptedSessionCase::TearDown();
  }

  void holdNasObject() {
    auto* nas = static_cast<nasObject_t*>(calloc(1, sizeof(nasObject_t)));
    nas->fileSpec = fmNewFileSpec("", "", "");
    agent::connectionMarks().nas = nas;
  }

  std::vector<Bytes> sent() {
    EXPECT_EQ(agentSess->sessFlushVerb(), 0);
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = guiPeer.readVerb(300);
      if (v.size() < 12) break;
      out.push_back(v);
    }
    return out;
  }
  static std::string field(const Bytes& v, size_t at, size_t base) {
    size_t offset = (static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]);
    size_t length = (static_cast<uint8_t>(v[at + 2]) << 8) | static_cast<uint8_t>(v[at + 3]);
    std::string out;
    for (size_t i = 1; i < length; i += 2) out += v[base + offset + i];
    return out;
  }
  static uint32_t u32(const Bytes& v, size_t at) {
    uint32_t x = 0;
    for (size_t i = 0; i < 4; ++i) x = (x << 8) | static_cast<uint8_t>(v[at + i]);
    return x;
  }

  Script script;
};

TEST_F(ImageNasLists, ImageListAsksEveryFileSpaceAndSendsOnlyWhatHasImages) {
  server_table_test::ServedSession served;
  ASSERT_TRUE(served.open());
  server_table_test::TablePtr table = server_table_test::newTable("ALPHA");
  ASSERT_EQ(served.fill(table.get(), {{"/first", 1}, {"/second", 2}, {"/third", 3}}), 0);
  script.table = table.get();
  script.imagesOf = "/second";
  script.images = {image("/second", 11, 2025), image("/second", 12, 2026)};
  script.closeRc = 0;
  int rc = GetImageList(serverSess.get(), agentSess, "ALPHA", nullptr, 1, nfDate{}, 6, 0, 0,
                        nfDate{}, nfDate{}, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(script.imageFileSpaces, (std::vector<std::string>{"/first", "/second", "/third"}));
  EXPECT_EQ(script.imageFsIds, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(script.queryType, 1u);
  EXPECT_EQ(script.closes, 1);
  std::vector<Bytes> verbs = sent();
  ASSERT_EQ(verbs.size(), 2u);
  for (size_t i = 0; i < verbs.size(); ++i) {
    EXPECT_EQ(field(verbs[i], 14, kBackRespData), "ALPHA");
    EXPECT_EQ(field(verbs[i], 18, kBackRespData), "/second");
    EXPECT_EQ(u32(verbs[i], 22), 2u);  // the file space's number by its name
    EXPECT_EQ(field(verbs[i], 32, kBackRespData), "/second");
    EXPECT_EQ(u32(verbs[i], 52), 11u + i);
    EXPECT_EQ(static_cast<uint8_t>(verbs[i][112]), 3);  // inexstat
  }
}

TEST_F(ImageNasLists, ImageListWithoutFileSpacesOrImagesIsEmpty) {
  server_table_test::ServedSession served;
  ASSERT_TRUE(served.open());
  server_table_test::TablePtr empty = server_table_test::newTable("ALPHA");
  ASSERT_EQ(served.fill(empty.get(), {}), 0);
  script.table = empty.get();
  EXPECT_EQ(GetImageList(serverSess.get(), agentSess, "ALPHA", nullptr, 1, nfDate{}, 6, 0, 0,
                         nfDate{}, nfDate{}, 0),
            2);
  server_table_test::TablePtr one = server_table_test::newTable("ALPHA");
  ASSERT_EQ(served.fill(one.get(), {{"/first", 1}}), 0);
  script.table = one.get();
  script.imagesOf = "/none";
  EXPECT_EQ(GetImageList(serverSess.get(), agentSess, "ALPHA", nullptr, 1, nfDate{}, 6, 0, 0,
                         nfDate{}, nfDate{}, 0),
            2);
  EXPECT_TRUE(sent().empty());
}

// The date filter keeps the images inserted between the two dates (the
// request's object type 2 is never filtered).
TEST_F(ImageNasLists, DateFilterKeepsTheImagesInTheRange) {
  server_table_test::ServedSession served;
  ASSERT_TRUE(served.open());
  server_table_test::TablePtr table = server_table_test::newTable("ALPHA");
  ASSERT_EQ(served.fill(table.get(), {{"/v", 1}}), 0);
  script.table = table.get();
  script.imagesOf = "/v";
  script.images = {image("/v", 1, 2020), image("/v", 2, 2024), image("/v", 3, 2030)};
  nfDate from{}, to{};
  dsDate_t f = {2023, 1, 1, 0, 0, 0}, t = {2025, 1, 1, 0, 0, 0};
  dateDsdateToNfdate(&f, &from);
  dateDsdateToNfdate(&t, &to);
  struct Case {
    uint8_t type;
    uint8_t filter;
    std::vector<uint32_t> ids;
  } cases[] = {{6, 1, {2}}, {6, 0, {1, 2, 3}}, {2, 1, {1, 2, 3}}};
  for (const Case& c : cases) {
    ASSERT_EQ(GetImageList(serverSess.get(), agentSess, "ALPHA", nullptr, 1, nfDate{}, c.type, 0,
                           0, from, to, c.filter),
              0);
    std::vector<uint32_t> ids;
    for (const Bytes& v : sent()) ids.push_back(u32(v, 52));
    EXPECT_EQ(ids, c.ids) << int(c.type) << " " << int(c.filter);
  }
}

TEST_F(ImageNasLists, RawLogicalVolumes) {
  script.closeRc = 77;
  EXPECT_EQ(DoRawLogical(serverSess.get(), agentSess, nullptr, "ALPHA"), 77);
  EXPECT_EQ(script.queryType, 4u);
  EXPECT_TRUE(sent().empty());
  script.closeRc = 0;
  script.raws = {image("/dev/sdb1", 1, 2026)};
  script.nextRaw = 0;
  EXPECT_EQ(DoRawLogical(serverSess.get(), agentSess, nullptr, "ALPHA"), 0);
  std::vector<Bytes> verbs = sent();
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(field(verbs[0], 18, kCorrEntryData), "/dev/sdb1");
  EXPECT_EQ(static_cast<uint8_t>(verbs[0][110]), 0);  // not NAS
}

TEST_F(ImageNasLists, NasVolumesOfBothTablesEndTheNasObject) {
  script.nasAnswers = {nasAnswer("/vol/a", 10), nasAnswer("/vol/b", 20)};
  struct Case {
    uint8_t selector;
    int32_t queryType;
    std::string fs;
  } cases[] = {{0, 2, "*"}, {1, 7, ""}};
  for (const Case& c : cases) {
    script.nasCloses = script.nasDeletes = 0;
    holdNasObject();
    ASSERT_EQ(DoNasVolume(serverSess.get(), agentSess, nullptr, "ALPHA", c.selector), 0);
    EXPECT_EQ(script.nasQueryType, c.queryType);
    EXPECT_EQ(script.nasFs, c.fs);
    EXPECT_EQ(script.nasCloses, 1);
    EXPECT_EQ(script.nasDeletes, 1);
    EXPECT_EQ(agent::connectionMarks().nas, nullptr);
    std::vector<Bytes> verbs = sent();
    ASSERT_EQ(verbs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Bytes& v = verbs[i];
      EXPECT_EQ(field(v, 18, kCorrEntryData), i == 0 ? "/vol/a" : "/vol/b");
      EXPECT_EQ(static_cast<uint8_t>(v[110]), 1) << int(c.selector);  // bIsNAS
      EXPECT_EQ(u32(v, 59), (i + 1) * 10) << int(c.selector);           // occupancy low word
      if (c.selector == 0) {
        EXPECT_EQ(static_cast<char>(v[38]), '/');
        EXPECT_EQ(static_cast<uint8_t>(v[39]), 0);
        EXPECT_EQ(static_cast<uint8_t>(v[40]), 0);  // code page 0
        EXPECT_EQ(field(v, 30, kCorrEntryData), "WAFL");
      }
    }
  }
}

TEST_F(ImageNasLists, NasListsWithoutNasObjectAnswerTwo) {
  EXPECT_EQ(DoNasVolume(serverSess.get(), agentSess, nullptr, "ALPHA", 0), 2);
  EXPECT_EQ(GetNasList(serverSess.get(), agentSess, "ALPHA", "/vol/a", "/x", "/y", nullptr, 1,
                       nfDate{}, 13, 0),
            2);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ImageNasLists, NasImagesWithoutTokenAskForTheImageNames) {
  struct Case {
    uint32_t token;
    int32_t queryType;
    std::string hl, ll;
  } cases[] = {{0, 1, "/NAS", "/IMAGE"}, {7, 9, "/dir", "/file"}};
  for (const Case& c : cases) {
    holdNasObject();
    script.nasAnswers = {nasAnswer("/vol/a", 1)};
    ASSERT_EQ(GetNasList(serverSess.get(), agentSess, "ALPHA", "/vol/a", "/dir", "/file", nullptr,
                         1, nfDate{}, 13, c.token),
              0);
    EXPECT_EQ(script.nasQueryType, c.queryType);
    EXPECT_EQ(script.nasFs, "/vol/a");
    EXPECT_EQ(script.nasHl, c.hl);
    EXPECT_EQ(script.nasLl, c.ll);
    EXPECT_EQ(agent::connectionMarks().nas, nullptr);
    std::vector<Bytes> verbs = sent();
    ASSERT_EQ(verbs.size(), 1u);
    EXPECT_EQ(field(verbs[0], 18, kBackRespData), "/vol/a");
  }
  holdNasObject();
  script.nasAnswers.clear();
  EXPECT_EQ(GetNasList(serverSess.get(), agentSess, "ALPHA", "/vol/a", "", "", nullptr, 1,
                       nfDate{}, 13, 0),
            2);
}

}  // namespace
