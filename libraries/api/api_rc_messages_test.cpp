// Return-code lines: the library's map against the catalogue source, the
// code's field, and the lines the real catalogue gives (one child process
// per case, since a line before set-up sets the library up and down).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/options/client_options.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_test_support.h"
#include "libraries/api/vltapi.h"
#include "messages/catalogue_scan_test_support.h"

namespace {

using api_test::runInChild;

// Checks single rows, both ends of several ranges, and codes just outside them: 19, 60 and 5808
// must give 0. An end such as 2419 proves the offset, 410 + 9 = 419.
TEST(RcMap, RowsOfThePartsTable) {
  struct Case {
    int rc;
    uint16_t msg;
  };
  const Case cases[] = {
      {0, 302},      {-452, 1475}, {-1, 1235},   {1, 1301},     {18, 1318},   {19, 0},
      {20, 1320},    {23, 1323},   {51, 1351},   {59, 1359},    {60, 0},      {109, 201},
      {113, 1234},   {115, 1236},  {163, 14022}, {177, 1043},   {238, 345},   {242, 349},
      {610, 315},    {615, 320},   {959, 1192},  {2041, 238},   {2042, 311},  {2045, 314},
      {2065, 245},   {2120, 14999}, {2230, 263}, {2419, 419},   {4606, 1482}, {5807, 1595},
      {5808, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(apiOwnRcMessage(c.rc), c.msg) << c.rc;
}

TEST(RcMap, EveryTargetHasItsOwnTextInTheCatalogue) {
  catalogue_scan::Checked checked =
      catalogue_scan::checkSource(catalogue_scan::readFile(catalogue_scan::catalogueSource()));
  // Seeded by hand because no row leads to 322; apiRcMessageNumber supplies it for codes without a
  // message.
  std::set<int> targets = {322};
  // The counter is an int, as an int16_t could never exceed 32767 and the loop would not end. The
  // range covers every code a caller can pass.
  for (int rc = -32768; rc <= 32767; ++rc) {
    uint16_t m = apiOwnRcMessage(rc);
    if (m != 0) targets.insert(m);
  }
  int missing = 0;
  for (int t : targets) {
    auto it = checked.bodies.find(t);
    if (it == checked.bodies.end()) {
      // Does not stop the test, so one run lists all the messages lacking a text.
      ADD_FAILURE() << "message " << t << " has no text";
      ++missing;
      continue;
    }
    EXPECT_EQ(it->second.find("The operation failed (condition"), std::string::npos)
        << "message " << t << " is a stand-in: " << it->second;
  }
  EXPECT_EQ(missing, 0);
}

TEST(RcLineField, CodeInBracketsPaddedToEight) {
  struct Case {
    int16_t rc;
    const char* field;
  };
  const Case cases[] = {{0, "(RC0)   "}, {2041, "(RC2041)"}, {-50, "(RC-50) "}, {2, "(RC2)   "},
                        {12345, "(RC12345)"}};
  for (const Case& c : cases) {
    // The longer old text shows that the field is terminated: without that, " rest" would still
    // follow it.
    char text[32] = "VLM0000E rest";
    SwapMsgNumWithRC(c.rc, text);
    EXPECT_STREQ(text, c.field) << c.rc;
    char digits[8];
    ItoA(c.rc, digits);
    EXPECT_EQ(std::to_string(c.rc), digits);
  }
}

class RcLineCase : public api_test::ApiInstallCase {};

// The line of rc in a fresh child, or "" with the code in *rc.
std::string lineOf(int16_t code, int16_t* rc) {
  std::string line;
  api_test::ChildResult r = runInChild([code] {
    char msg[1024];
    // Filled with a visible character, so the text and its terminator can only come from the call.
    memset(msg, 'x', sizeof msg);
    int16_t got = kvdRCMsg(0, code, msg);
    // 99 marks a library left set up after the call, apart from the 0 expected on success.
    if (optionsP != nullptr) return 99;  // set up for the call and torn down
    fputs(msg, stdout);
    return static_cast<int>(got);
  });
  *rc = static_cast<int16_t>(r.exitCode);
  return r.output;
}

TEST_F(RcLineCase, TheRealCatalogueGivesIdentifierCodeAndText) {
  struct Case {
    int16_t rc;
    const char* start;
  };
  // Covers a full field, padded fields, a code with no message that falls back to 322, and a
  // nine-character identifier, after which the field moves one place right.
  const Case cases[] = {
      {2041, "VLM0238E (RC2041) The call is out of sequence"},
      {0, "VLM0302I (RC0)    "},
      {2, "VLM1302E (RC2)    No objects on the server match"},
      {31999, "VLM0322E (RC31999) The return code has no message of its own."},
      {163, "VLM14022E (RC163)  The file space"},
  };
  for (const Case& c : cases) {
    int16_t rc = -1;
    std::string line = lineOf(c.rc, &rc);
    EXPECT_EQ(rc, 0) << c.rc;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind(c.start, 0), 0u) << c.rc << ": " << line;
    EXPECT_LT(line.size(), 1024u);
  }
  // Code 2 is an answer, not an event: the error log does not show it.
  EXPECT_EQ(errorLog().find("VLM1302E"), std::string::npos) << errorLog();
}

TEST_F(RcLineCase, WithoutACatalogueTheLineSaysSo) {
  // Set in the parent before the child starts, so the child inherits it and looks for its
  // catalogue in the test's root directory.
  setenv("VLTI_DIR", root.path().c_str(), 1);
  int16_t rc = -1;
  std::string line = lineOf(2041, &rc);
  // An exit status keeps only the low 8 bits, so 610 comes back as 98.
  EXPECT_EQ(rc, 610 % 256);
  EXPECT_EQ(line, "rc = 610,  Unable to open message text file");
}

TEST_F(RcLineCase, TheExtendedFormChecksItsFlagAndBuffer) {
  // Each check returns its own number, so the child's exit code names the first step that failed.
  api_test::ChildResult r = runInChild([] {
    char msg[1024] = "";
    vltRCMsgExIn_t in{};
    in.stVersion = 1;
    in.rc = 2041;
    // The buffer is valid here, so the refusal can only come from the flag.
    in.english = 2;
    vltRCMsgExOut_t out{};
    out.msg = msg;
    if (vltRCMsgEx(&in, &out) != 109) return 1;
    in.english = 1;
    out.msg = nullptr;
    if (vltRCMsgEx(&in, &out) != 2002) return 2;
    out.msg = msg;
    if (vltRCMsgEx(&in, &out) != 0) return 3;
    if (strncmp(msg, "VLM0238E (RC2041) ", 18) != 0) return 4;
    if (vltRCMsg(0, 2041, nullptr) != 2002) return 5;
    char classic[1024] = "";
    // Eighteen characters take in the identifier, its blank, the padded eight-character field and
    // the blank before the text.
    if (vltRCMsg(0, 109, classic) != 0 || strncmp(classic, "VLM0201E (RC109)  ", 18) != 0) return 6;
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
}

}  // namespace
