// The agent's return-code map against its table as it was given (runs
// a–b→c–d pairing codes and messages in order), expanded here and compared
// code by code; the codes it hands on to the general map; every message it
// yields formatted with the real catalogue.
#include "programs/vltagent/return_code_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/operations/rc_map.h"

namespace {

const char* const kTable =
    "-452→1475; -451→1474; -450→1473; -304→1404; -303→1403; -190→1865; -58→5053; -54→5105; -53→5104; -52→5103; -51→5102; -50→5101; 0–15→5028–5043; 16–17→5117–5118; 18→5121; 20–23→5122–5125; 24→1238; 25→1237; 26→5091; 27→1353; 29–30→5092–5093; 32→5150; 33–34→323–324; 38→5151; 41→326; 45→1907; 46→5212; 51–52→5044–5045; 53→1353; 54→5047; 55–58→5049–5052; 59→5109; 61→1361; 62–63→5093–5094; 64→5120; 65→5119; 66→1366; 67→5152; 69→1369; 70→5153; 74–75→1382–1383; 101–102→5053–5054; 104–111→5055–5062; 112→1147; 113–117→5063–5067; 118→5159; 119–125→5068–5074; 126→14029; 127–133→5076–5082; 135–137→5083–5085; 138→1501; 139→5080; 140–144→5086–5090; 145→5080; 146→5080; 147→5080; 149→1042; 150→5071; 151–155→5096–5100; 156–158→5111–5113; 159→5131; 160→1500; 161→1502; 162–163→5115–5116; 164→5110; 165–166→5107–5108; 167→1256; 168→5155; 171→1230; 173→1116; 174→1023; 175→5163; 176→5218; 178–179→1265–1266; 184→5128; 185→1115; 186→5129; 187→1103; 188→1096; 189–190→5003–5004; 191–192→1267–1268; 197→11555; 198→1014; 199→5223; 210–211→1410–1411; 255→1412; 267–268→1195–1196; 274→1485; 280→5220; 285→1058; 287→5071; 288→11655; 292→1504; 295→1506; 297–298→1508–1509; 400→1038; 402→1043; 404→1216; 405→1218; 406→1035; 407→5025; 408→1219; 409→1217; 410→1037; 411–412→1039–1040; 415→5026; 438–439→1740–1741; 440→14091; 500→1029; 600→5126; 601→1130; 645→1371; 816→1807; 821→5154; 828→1260; 913→1252; 924→1904; 925→5158; 933→15599; 963→1945; 980→24887; 981→15579; 986→5222; 987→5116; 993→5010; 3003→1149; 3024→1668; 4580→1469; 4581→1344; 5702→1534; 5705→1535; 5710→1533; 5717→1536; 5722→1532.";

struct Expanded {
  std::map<int, int> pairs;
  std::vector<int> repeated;
  std::vector<std::string> bad;
};

// "a" or "a–b" (an en dash between them; either may be negative).
void range(const std::string& text, long* first, long* last) {
  const std::string dash = "\u2013";
  size_t at = text.find(dash);
  *first = std::stol(text.substr(0, at));
  *last = at == std::string::npos ? *first : std::stol(text.substr(at + dash.size()));
}

Expanded expand(std::string table) {
  Expanded out;
  if (!table.empty() && table.back() == '.') table.pop_back();
  const std::string arrow = "\u2192";
  std::istringstream items(table);
  for (std::string item; std::getline(items, item, ';');) {
    while (!item.empty() && item[0] == ' ') item.erase(0, 1);
    size_t at = item.find(arrow);
    long a, b, m, n;
    range(item.substr(0, at), &a, &b);
    range(item.substr(at + arrow.size()), &m, &n);
    if (b < a || n - m != b - a) out.bad.push_back(item);
    for (long code = a; code <= b; ++code) {
      if (!out.pairs.emplace(static_cast<int>(code), static_cast<int>(m + (code - a))).second)
        out.repeated.push_back(static_cast<int>(code));
    }
  }
  return out;
}

TEST(DiMapTable, TheGivenTableHas207CodesEachOnce) {
  Expanded table = expand(kTable);
  EXPECT_EQ(table.pairs.size(), 207u);
  EXPECT_TRUE(table.repeated.empty());
  EXPECT_TRUE(table.bad.empty());
}

TEST(DiMapTable, TheMapHoldsExactlyTheGivenPairsAndLeavesTheReturnCode) {
  Expanded table = expand(kTable);
  std::map<int, int> rows;
  for (const operations::RcMessage& row : agent::diMapRows()) rows[row.rc] = row.msgNum;
  EXPECT_EQ(rows, table.pairs);
  GlobalRC::Instance()->clearAllRC();
  for (const auto& [code, msg] : table.pairs) EXPECT_EQ(diMap(code), msg) << code;
  EXPECT_EQ(GlobalRC::Instance()->get(), 0);
  EXPECT_EQ(GlobalRC::Instance()->getMax(), 0);
}

TEST(DiMapTable, NamedRowsAndSharedMessages) {
  struct Case {
    int rc;
    int msg;
  } cases[] = {
      {0, 5028},    {113, 5063},  {-452, 1475}, {-451, 1474}, {-450, 1473}, {139, 5080},
      {145, 5080},  {146, 5080},  {147, 5080},  {101, 5053},  {-58, 5053},  {62, 5093},
      {30, 5093},   {150, 5071},  {287, 5071},  {27, 1353},   {53, 1353},   {5722, 1532},
  };
  for (const Case& c : cases) EXPECT_EQ(diMap(c.rc), c.msg) << c.rc;
}

class DiMapCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(nullptr, 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    log_capture::ensureMessageSystem();
    log = tmpfile();
    ASSERT_NE(log, nullptr);
    errorLogFile.stream = log;
    errorLogFile.enabled = 1;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    errorLogFile.enabled = 0;
    errorLogFile.stream = nullptr;
    if (log != nullptr) fclose(log);
    GlobalRC::Instance()->clearAllRC();
    nlterm();
    destroyNlsGlobalObject();
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  FILE* log = nullptr;
};

TEST_F(DiMapCatalogue, ACodeOutsideTheTableGoesToTheGeneralMapAndRaisesTheReturnCode) {
  uint16_t general = DccRCMap::ccMap(3002);
  GlobalRC::Instance()->clearAllRC();
  uint16_t msg = diMap(3002);
  EXPECT_EQ(msg, general);
  int expected = GlobalRC::codeForMessage(msg);
  EXPECT_GT(expected, 0);
  EXPECT_EQ(GlobalRC::Instance()->get(), expected);
}

TEST_F(DiMapCatalogue, EveryMessageTheTableYieldsIsInTheCatalogue) {
  std::set<int> targets;
  for (const operations::RcMessage& row : agent::diMapRows()) targets.insert(row.msgNum);
  EXPECT_EQ(targets.size(), 197u);
  for (int msg : targets) {
    char* text = nullptr;
    nlsprintf(text, msg, "/fs", "/hl", "/ll");
    ASSERT_NE(text, nullptr) << msg;
    char id[16];
    snprintf(id, sizeof id, msg < 10000 ? "VLM%04d" : "VLM%05d", msg);
    EXPECT_EQ(std::string(text).rfind(id, 0), 0u) << msg << ": " << text;
    vltFree(text, __FILE__, __LINE__);
  }
}

}  // namespace
