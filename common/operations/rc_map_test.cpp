// The return-code map against the table it was written from: the table is
// kept here as it was given (runs a..b:m..n, counting down when n is below m,
// and a..b:m), expanded by this test itself and compared with the map row by
// row; then every code outside the table, and every message the map yields
// against the real catalogue.
#include "common/operations/rc_map.h"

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

namespace {

// The text's layout is what expand() parses: each line has a head ending in "): ", then items
// separated by a comma and a space, then one full stop. The code counts in the heads are for the
// reader and are not parsed. The brackets inside the heads do not end the raw string, because only
// a closing bracket followed directly by a quote does.
const char* const kTable = R"(- Codes below 0 (22 codes): -452..-450:1475..1473, -366:1599, -365..-362:1595..1592, -361:1596, -304..-303:1404..1403, -254:1092, -191:1181, -190:1865, -72..-71:1235, -54..-51:1034..1031, -50:1017, -1:5283.
- Codes 1 to 999 (275 codes): 1..18:1301..1318, 20..23:1320..1323, 24:1384, 25:1237, 26:1326, 27:1353, 29:1329, 30:352, 32:1248, 33..34:323..324, 36:351, 38:1330, 40:11575, 41:326, 43:1944, 45:1907, 46:1319, 47..50:338..341, 51..59:1351..1359, 61..63:1361..1363, 64..65:1365..1364, 66:1366, 67:1368, 68:1015, 69:1369, 70:1367, 71:1370, 73:1372, 74..75:1382..1383, 78:1205, 79:5307, 80:298, 101:1074, 102:1030, 104..106:14005..14007, 107..108:14011..14012, 109:1062, 110:14013, 111..112:14009..14008, 113:1234, 114:14034, 115..116:14015..14016, 117:14009, 118..120:14017..14019, 122:14020, 124:14000, 125:1221, 126..130:14029..14033, 131:1028, 132:1220, 133:14001, 135:5083, 136..137:1026..1025, 138:1501, 139:14014, 144:5090, 145..146:14014, 147:1040, 148..149:1042, 150:14020, 151:14014, 152:14047, 153:14037, 154:1225, 155:1360, 156:1000, 157:14014, 158:14004, 160:1500, 161:1502, 162..166:14021..14025, 167:14028, 168:1503, 170:1135, 171:14010, 173:1116, 174:1023, 175:1136, 176:14039, 178..179:1265..1266, 184:1105, 185:1115, 186..187:1104..1103, 188:1096, 189..190:1128..1129, 191..192:1267..1268, 197:2048, 198:1010, 199:14046, 203..204:14054..14053, 207:1154, 208..209:14051..14052, 210..211:1410..1411, 231..235:333..337, 236..237:342..343, 238..242:345..349, 243:1499, 244:1515, 245:350, 247..250:1385..1388, 253:9161, 255:1412, 264:1056, 265:14036, 266:1058, 267..268:14973..14974, 269:1150, 270:1340, 271:1335, 274:1334, 280:1413, 281:14038, 282:1487, 285:1047, 287:14020, 288:2628, 289:14055, 292:1504, 295:1506, 297..298:1508..1509, 400:1038, 402:1043, 404:1216, 405:1218, 406:1035, 408:1219, 409:1217, 410:1037, 411..412:1039..1040, 419:262, 420:1838, 421:1156, 424..425:1465..1466, 426:1986, 427:1989, 428:1928, 435:1771, 438..439:1740..1741, 440:14091, 500:1029, 600..601:14003..14002, 612:317, 645:1371, 646:1300, 654:1378, 655:1214, 656..657:1379..1380, 658:1349, 659:1381, 660..661:3012..3011, 662..663:1399..1400, 665:5251, 668:1402, 670:3012, 671:1408, 672:1397, 673:1401, 674:1808, 700..702:2202..2204, 703:2206, 811:1060, 816:1807, 821:1269, 828:1260, 863:8010, 918:2219, 919:1751, 920:5280, 924:1904, 928:1331, 930:1061, 933:14987, 934:1229, 935:14042, 940:1353, 950:1177, 958:327, 960:1345, 961:1052, 963:1945, 965:1332, 980:24887, 981:14989, 986:5222, 987:5116, 990:9089, 992:5184, 993:14044, 996..998:1978..1980.
- Codes 1000 to 3999 (86 codes): 2000..2001:211..212, 2002:321, 2004:213, 2006..2011:214..219, 2012:285, 2014..2020:221..227, 2021:322, 2022..2027:228..233, 2028..2029:283..284, 2030..2033:234..237, 2034..2035:286..287, 2041:238, 2050:239, 2060..2065:240..245, 2070:246, 2080..2082:247..249, 2090:250, 2100..2106:251..257, 2107:344, 2110:330, 2111:1091, 2112..2113:331..332, 2114:1140, 2120:14999, 2200:258, 2210:259, 2228..2230:261..263, 2231:325, 2300..2302:264..266, 2400..2405:400..405, 3006:1523, 3007:1063, 3008:1135, 3018..3019:1151, 3020..3021:1153, 3024:1668, 3026:2619, 3030:1943, 3031:1487.
- Codes 4000 to 4999 (184 codes): 4001:1611, 4004:9054, 4005:1607, 4006..4007:1611, 4009:1611, 4011:5254, 4100..4101:1064, 4102:1030, 4103..4104:1064..1065, 4105..4106:1064, 4107:417, 4108:1584, 4109:9287, 4110:3013, 4119:2075, 4120..4121:1064, 4130:1066, 4132:14974, 4133:2220, 4135:1067, 4136:1064, 4140..4141:1214..1215, 4142:3012, 4144:3011, 4149:3011, 4150:1064, 4152:1350, 4153:1113, 4154:1808, 4156:1064, 4157..4158:1067..1068, 4159:1090, 4161..4162:1069..1070, 4163:1019, 4165..4166:1162..1163, 4167..4168:1067, 4169:1030, 4170..4174:1067, 4175:14009, 4176..4181:1067, 4182:1164, 4183:1067, 4184..4185:1165..1166, 4186:24318, 4187:1001, 4188:1188, 4189:1064, 4190:1287, 4192:1214, 4193..4194:1199..1200, 4195..4198:1346..1349, 4199:1258, 4212:9807, 4213:1934, 4218:9782, 4221:1753, 4222:1510, 4300..4314:1912..1926, 4315..4316:1936..1935, 4317..4318:1937..1938, 4319..4320:5191..5192, 4321:1184, 4323:1929, 4324..4325:1932..1931, 4328..4329:5193..5194, 4330..4333:1939..1942, 4336:1257, 4337:5211, 4338:1498, 4339:1489, 4341..4342:1949..1950, 4343:1950, 4344:1948, 4345..4346:1950..1951, 4347:1951, 4348:1973, 4349:1976, 4350..4351:1020..1021, 4353..4354:5258, 4358:14081, 4359:5285, 4401:24401, 4402..4403:24409, 4404..4405:24404, 4406..4407:24407, 4408..4414:24408..24414, 4415:24407, 4416..4421:24416..24421, 4422:24421, 4423..4425:24423..24425, 4426:24407, 4427..4431:24427..24431, 4432..4433:24430, 4434..4436:24434..24436, 4437:24407, 4580:1469, 4581:1344, 4582:1101, 4583:8052, 4584:1461, 4600..4606:1476..1482, 4607:1674, 4651:1472, 4654:1471, 4655:1468.
- Codes 5000 and above (49 codes): 5601:1619, 5602..5603:1600..1601, 5604..5608:1601..1605, 5609:1601, 5610:1606, 5611..5617:1612..1618, 5618:1623, 5702:1534, 5705:1535, 5710:1533, 5717:1536, 5722:1532, 5748..5749:1539..1538, 5750:5282, 5751:1754, 5801..5802:1463..1464, 5821..5822:5821..5822, 5824..5825:5824..5825, 5827:5830, 5828:5834, 5829:5836, 5830:5838, 5831..5832:5841..5842, 5850:2799, 6000:2701, 6004:2705, 6006..6007:2716..2717, 6050:2722, 6051:5267, 6052:5263, 6053:5265, 6054:5260.)";

// What expand() makes of the table. Irregularities are collected here rather than asserted during
// parsing, so one test can check that both lists are empty while the others simply use the pairs.
struct Expanded {
  std::map<int, int> pairs;
  // Codes met again after their first pair; the first message stays in pairs.
  std::vector<int> repeated;
  std::vector<std::string> bad;  // runs whose message run is not as long as its code run
};

// "a..b" or "a" as a first and last number.
void range(const std::string& text, long* first, long* last) {
  // The search is for two dots, so minus signs stay with their numbers: "-452..-450" gives -452
  // and -450. A lone "124" gives 124 for both ends. Text that does not start with a number makes
  // stol throw, which fails the test that is running.
  size_t dots = text.find("..");
  *first = std::stol(text.substr(0, dots));
  *last = dots == std::string::npos ? *first : std::stol(text.substr(dots + 2));
}

Expanded expand(const std::string& table) {
  Expanded out;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    // Skips the head by its first "): ". Each line needs one: without it find() gives npos, and
    // npos + 3 wraps round to 2, so a blank line would make substr throw.
    std::string body = line.substr(line.find("): ") + 3);
    // The closing full stop goes before the split, so that it does not end up in the last item.
    if (!body.empty() && body.back() == '.') body.pop_back();
    std::istringstream items(body);
    for (std::string item; std::getline(items, item, ',');) {
      // All items but a line's first begin with the space after the comma; dropping it keeps the
      // entries in bad tidy for a failure report.
      if (item[0] == ' ') item.erase(0, 1);
      size_t colon = item.find(':');
      long a, b, m, n;
      range(item.substr(0, colon), &a, &b);
      range(item.substr(colon + 1), &m, &n);
      // The direction comes from the message ends alone: 1 for a rising run, -1 for a falling one,
      // 0 when the whole code run shares one message.
      long step = n > m ? 1 : n < m ? -1 : 0;
      // A rising or falling message run must span as far as its code run. For
      // -452..-450:1475..1473 the step is -1, and (1473 - 1475) * -1 = 2 equals -450 - -452. A
      // shared message has no length to compare, so only the order of the codes is checked. A bad
      // item is still expanded below.
      if (b < a || (step != 0 && (n - m) * step != b - a)) out.bad.push_back(item);
      for (long code = a; code <= b; ++code) {
        // For 4315..4316:1936..1935, code 4316 gives 1936 + -1 * 1 = 1935.
        int msg = static_cast<int>(m + step * (code - a));
        // emplace leaves an existing pair alone and reports false, which is how a code listed
        // twice is noticed.
        if (!out.pairs.emplace(static_cast<int>(code), msg).second)
          out.repeated.push_back(static_cast<int>(code));
      }
    }
  }
  return out;
}

// Checks the parsed table itself, since the other tests take it as their reference. The heads'
// counts add up to the same figure: 22 + 275 + 86 + 184 + 49 = 616.
TEST(RcMapTable, TheGivenTableHas616CodesEachOnce) {
  Expanded table = expand(kTable);
  EXPECT_EQ(table.pairs.size(), 616u);
  EXPECT_TRUE(table.repeated.empty());
  EXPECT_TRUE(table.bad.empty());
}

TEST(RcMapTable, TheMapHoldsExactlyTheGivenPairs) {
  Expanded table = expand(kTable);
  std::map<int, int> rows;
  // Collecting the rows into a map makes the comparison independent of their order; a missing,
  // extra or differing pair makes it fail.
  for (const operations::RcMessage& row : operations::rcMapRows()) rows[row.rc] = row.msgNum;
  EXPECT_EQ(rows, table.pairs);
  // The row list and the lookup are separate entry points, so each code also goes through ccMap.
  for (const auto& [code, msg] : table.pairs) EXPECT_EQ(DccRCMap::ccMap(code), msg) << code;
}

// The expected numbers are written out here and do not pass through expand(), so a parsing mistake
// cannot hide itself. The cases sit mostly at the ends of runs, where an off-by-one would show:
// 4174 and 4176 both give 1067, but they belong to two runs, because 4175 between them has 14009.
TEST(RcMapTable, RunsUpDownAndToOneMessage) {
  struct Case {
    int rc;
    int msg;
  } cases[] = {
      {-452, 1475}, {-451, 1474}, {-450, 1473}, {-190, 1865}, {64, 1365},   {65, 1364},
      {863, 8010},  {4100, 1064}, {4101, 1064}, {4103, 1064}, {4104, 1065}, {4105, 1064},
      {4106, 1064}, {4120, 1064}, {4121, 1064}, {4136, 1064}, {4150, 1064}, {4156, 1064},
      {4189, 1064}, {4170, 1067}, {4174, 1067}, {4176, 1067}, {4181, 1067}, {4315, 1936},
      {4316, 1935}, {5604, 1601}, {5608, 1605}, {6054, 5260},
      // the rows the include/exclude display and the trace listener rely on
      {102, 1030},  {113, 1234},  {146, 14014}, {148, 1042}, {149, 1042},   {400, 1038},
      {411, 1039},  {412, 1040},  {426, 1986},  {122, 14020}, {287, 14020}, {920, 5280},
  };
  for (const Case& c : cases) EXPECT_EQ(DccRCMap::ccMap(c.rc), c.msg) << c.rc;
}

// The real catalogue and the error log in a temporary file.
class RcMapCatalogue : public ::testing::Test {
 protected:
  // The error log and the GlobalRC instance outlive a single test, so each test starts with its
  // own empty log file and cleared codes. The catalogue has to be copied into the install
  // directory before initMsgSys is given that path.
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
  // GoogleTest runs this even when an ASSERT in SetUp has failed, so log may still be null. The
  // shared errorLogFile lets go of the stream before fclose, so that no later message is written
  // to a closed file.
  void TearDown() override {
    errorLogFile.enabled = 0;
    errorLogFile.stream = nullptr;
    if (log != nullptr) fclose(log);
    GlobalRC::Instance()->clearAllRC();
    nlterm();
    destroyNlsGlobalObject();
  }
  // Returns everything logged since SetUp, not just what is new since the last call, with the
  // stamps taken out so that the text can be compared exactly.
  std::string errorLog() {
    fflush(log);
    std::string text;
    rewind(log);
    // The character is held as an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = fgetc(log)) != EOF;) text += static_cast<char>(c);
    return log_capture::withoutStamps(text);
  }

  core_test::TempDir install;
  // Created by newNlsGlobalObject and released through destroyNlsGlobalObject in TearDown, not
  // with delete.
  nlsObject_t* nls = nullptr;
  FILE* log = nullptr;
};

TEST_F(RcMapCatalogue, CodeZeroGives11574AndLogs11573NamingIt) {
  EXPECT_EQ(DccRCMap::ccMap(0), 11574);
  EXPECT_EQ(errorLog(), "VLM11573W Return code 0 has no message of its own.\n");
  EXPECT_EQ(GlobalRC::Instance()->get(), 8);  // a warning
}

TEST_F(RcMapCatalogue, EveryCodeOutsideTheTableGives11574AndOneLogLineEach) {
  Expanded table = expand(kTable);
  std::string expected;
  // The sweep covers 8,001 codes and includes all 616 of the table, which lie between -452 and
  // 6054. That leaves 7,385 codes to check here.
  for (int code = -1000; code <= 7000; ++code) {
    if (table.pairs.count(code) != 0) continue;
    // ASSERT stops at the first wrong code instead of reporting thousands of them.
    ASSERT_EQ(DccRCMap::ccMap(code), 11574) << code;
    expected += "VLM11573W Return code " + std::to_string(code) + " has no message of its own.\n";
  }
  // The extremes of the type, the first code past the sweep, and a number that the table holds
  // only as a message. INT32_MAX would also expose a lookup that narrowed the code to 16 bits: it
  // would become -1, which the table maps to 5283.
  for (int code : {INT32_MIN, 7001, 14014, INT32_MAX}) {
    EXPECT_EQ(DccRCMap::ccMap(code), 11574) << code;
    expected += "VLM11573W Return code " + std::to_string(code) + " has no message of its own.\n";
  }
  // One comparison of the whole log checks the number of lines and their order as well as their
  // wording.
  EXPECT_EQ(errorLog(), expected);
}

TEST_F(RcMapCatalogue, EveryMessageTheMapYieldsIsInTheCatalogue) {
  // The fallback is put in by hand because no code in the table maps to it. The set removes
  // duplicates, such as 1042 for both 148 and 149, so the expected 544 is well below the number of
  // codes.
  std::set<int> targets{11574};
  for (const operations::RcMessage& row : operations::rcMapRows()) targets.insert(row.msgNum);
  EXPECT_EQ(targets.size(), 544u);
  for (int msg : targets) {
    char* text = nullptr;
    // The inserts a failed object's message is formatted with; 14014 and
    // 14015 take the code first.
    if (msg == 14014 || msg == 14015)
      nlsprintf(text, msg, 146, "/fs", "/hl", "/ll");
    else
      nlsprintf(text, msg, "/fs", "/hl", "/ll");
    ASSERT_NE(text, nullptr) << msg;
    // The identifier as shown carries the whole number.
    char id[16];
    // Shorter numbers are padded to four digits: 211 gives VLM0211, while 14014 gives VLM14014. A
    // 16-bit message number has at most five digits, so the identifier and its terminator fit.
    snprintf(id, sizeof id, msg < 10000 ? "VLM%04d" : "VLM%05d", msg);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix and does not search the rest of the text.
    EXPECT_EQ(std::string(text).rfind(id, 0), 0u) << msg << ": " << text;
    // Each pass gets its own formatted text and has to release it.
    vltFree(text, __FILE__, __LINE__);
  }
}

}  // namespace
