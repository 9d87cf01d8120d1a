// The option string of a session start: its tokens, the options it handles
// itself, IGNOREFAIL, quotes, the masking of secrets, and the DOMAIN value
// query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "libraries/api/api_internal.h"

namespace {

struct OptionsCase : ::testing::Test {
  clientOptions options{CLAPI};
  optError error{};

  int16_t parse(const std::string& text) {
    std::string copy = text;
    optErrorReset(&error);
    return ParseOptString(&options, copy.data(), &error);
  }
};

TEST_F(OptionsCase, TheStringsCodesFollowTheTable) {
  struct Case {
    const char* text;
    int16_t rc;
  };
  const Case cases[] = {
      {"-TCPPORT=0", 400},
      {"-TCPPORT=40000", 400},
      {"-TCPPORT=32767", 0},
      {"-TCPPORT=1", 0},
      {"-TCPPORT=12x", 400},
      {"-ENABLELANFREE=y", 0},
      {"-ENABLELANFREE=maybe", 400},
      {"-ENABLELANFREE", 400},
      {"-FASTQUERYBACKUP=Yes", 400},
      {"-FASTQUERYBACKUP=yes", 0},
      {"-FASTQUERYBACKUP=NO", 0},
      {"-NOSUCHOPTION=1 -IGNOREFAIL", 400},
      {"-IGNOREFAIL -NOSUCHOPTION=1", 0},
      {"-TCPSERVERADDRESS=", 400},
      {"-ASNODENAME=abc", 0},
      {"-NODENAME='open", 177},
      {"   ", 0},
      {"-tcpport=1500   ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.rc) << c.text;
}

TEST_F(OptionsCase, ValuesReachTheOptions) {
  ASSERT_EQ(parse("-ENABLELANFREE=y -TCPPORT=1501 -TCPSERVERADDRESS=host.example"), 0);
  EXPECT_EQ(options.enableLanFree, 1);
  EXPECT_EQ(options.tcpPort, 1501);
  EXPECT_STREQ(options.tcpServerAddress, "host.example");
  ASSERT_EQ(parse("-ENABLELANFREE=NO -FASTQUERYBACKUP=no"), 0);
  EXPECT_EQ(options.enableLanFree, 0);
  EXPECT_EQ(options.fastQueryBackup, 2);
  EXPECT_EQ(parse("-TCPSERVERADDRESS=" + std::string(64, 'h')), 400) << "shorter than 64";
}

TEST_F(OptionsCase, AnErrorNamesTheOptionAndKeepsNoSecret) {
  ASSERT_EQ(parse("-PASSWORD=TopSecret1 -TCPPORT=0"), 400);
  EXPECT_EQ(error.lineNumber, 1u);
  EXPECT_STREQ(error.optionName, "TCPPORT");
  EXPECT_EQ(std::string(error.line).find("TopSecret1"), std::string::npos) << error.line;
  EXPECT_NE(std::string(error.line).find("-PASSWORD=****"), std::string::npos) << error.line;
}

TEST(OptionMask, SecretValuesBecomeStars) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"-password=abc -tcpport=1", "-password=**** -tcpport=1"},
      {"-PASSWORD='a b c'", "-PASSWORD=****"},
      {"-nodename=x", "-nodename=x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[256];
    apiMaskOptionString(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(FullToken, QuotesRunToTheSameQuoteAndAnOpenOneIs177) {
  struct Case {
    const char* text;
    const char* token;
    int16_t rc;
    const char* rest;
  };
  const Case cases[] = {
      {"  -a=b -c", "-a=b", 0, " -c"},
      {"-a='x y' -c", "-a='x y'", 0, " -c"},
      {"-a=\"x 'y\" z", "-a=\"x 'y\"", 0, " z"},
      {"-a='x y", "-a='x y", 177, ""},
      {"   ", "", 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    char* position = text.data();
    std::vector<char> token(1400);
    EXPECT_EQ(GetFullToken(&position, token.data()), c.rc) << c.text;
    EXPECT_STREQ(token.data(), c.token) << c.text;
    EXPECT_STREQ(position, c.rest) << c.text;
  }
}

DomainEntryList* domainEntry(const char* name, DomainEntryList* next) {
  auto* e = static_cast<DomainEntryList*>(calloc(1, sizeof(DomainEntryList) + strlen(name) + 1));
  strcpy(e->name, name);
  e->next = next;
  return e;
}

TEST(OptionValueQuery, DomainEntriesThenNoneLeftAndASmallBuffer) {
  clientOptions options{CLAPI};
  DomainEntryList* second = domainEntry("/home", nullptr);
  DomainEntryList* first = domainEntry("/", second);
  DomainEntryList* saved = options.domainList;
  options.domainList = first;
  S_DSANCHOR anchor{};
  DSDATA data{};
  data.options = &options;
  anchor.dsData = &data;
  EXPECT_EQ(beginQueryOption(&anchor, "LANGUAGE"), 400);
  EXPECT_EQ(beginQueryOption(&anchor, "NOSUCHOPTION"), 400);
  ASSERT_EQ(beginQueryOption(&anchor, "domain"), 0);
  std::vector<char> buffer(1282);
  EXPECT_EQ(getNextOptionValue(&anchor, buffer.data(), 1281), 2210) << "below 1282 bytes";
  ASSERT_EQ(getNextOptionValue(&anchor, buffer.data(), 1282), 0);
  EXPECT_STREQ(buffer.data() + 2, "/");
  ASSERT_EQ(getNextOptionValue(&anchor, buffer.data(), 1282), 0);
  EXPECT_STREQ(buffer.data() + 2, "/home");
  EXPECT_EQ(getNextOptionValue(&anchor, buffer.data(), 1282), 121);
  EXPECT_EQ(getNextOptionValue(&anchor, nullptr, 1282), 2001);
  ASSERT_EQ(beginQueryOption(&anchor, "TCPPORT"), 0);
  EXPECT_EQ(getNextOptionValue(&anchor, buffer.data(), 1282), 0) << "nothing to copy";
  options.domainList = saved;
  free(first);
  free(second);
  free(data.queryBlock);
}

}  // namespace
