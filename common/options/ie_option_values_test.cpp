// The name=value pairs of include statements, parsed into entries made
// here: which names each statement takes, what every value becomes, the
// pairs that stay when a later one fails, the statement text, and the trace
// and listing of what was kept.
#include "common/options/ie_option_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/return_code.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_reload.h"
#include "common/options/incl_excl_test_support.h"

namespace {

// A statement's entry as the statement parser leaves it before the values:
// mode, function and option source byte set, nothing attached.
struct Entry {
  // Members not named here keep the value-initialised state that e{} gives them. The source byte
  // matters to the NAS cases, because an accepted toc value carries it along.
  Entry(uint16_t mode, uint8_t function, uint8_t source = kOptSrcFile) {
    e.mode = mode;
    e.function = function;
    e.optSource = source;
  }
  // The parser attaches an allocated block to optVals, and the entry owns it until here. A case
  // may call CleanUpOptValues itself first, because a second call finds a null pointer and still
  // returns 0.
  ~Entry() { CleanUpOptValues(&e); }
  // A copy would share optVals with its source, and both destructors would then free the same
  // block.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // optVals is untyped, so the caller must pick the accessor by the entry's function: fs() for
  // kIEFuncFs and kIEFuncImage, nas() for kIEFuncNas. The result is null until the parser has
  // attached a block.
  DccIEOptValFs* fs() const { return static_cast<DccIEOptValFs*>(e.optVals); }
  DccIEOptValNAS* nas() const { return static_cast<DccIEOptValNAS*>(e.optVals); }

  mxInclExcl e{};
};

// How many override flags are set.
int flagsSet(const DccIEOptValFs& v) {
  // The memory-efficient choice and its disk cache method are two words of their own, so the
  // single pair memoryefficientbackup=diskcachemethod counts as two. A new override member has to
  // join this list, or the cases that expect a count of 0 or 3 would not notice it.
  const uint32_t flags[] = {v.memEfficientOverride,          v.diskCacheMethodOverride,
                            v.diskCacheLocationOverride,     v.snapshotProviderFsOverride,
                            v.dynamicImageOverride,          v.imageGapSizeOverride,
                            v.snapshotProviderImageOverride, v.preSnapshotCmdOverride,
                            v.postSnapshotCmdOverride,       v.snapshotCacheLocationOverride,
                            v.snapshotCacheSizeOverride,     v.snapshotFsIdleRetriesOverride,
                            v.snapshotFsIdleWaitOverride};
  int n = 0;
  for (uint32_t f : flags) n += f != 0 ? 1 : 0;
  return n;
}

// The real catalogue with captured output (message 1832), and a trace that
// goes to a captured console.
class IEOptionValues : public trace_test::TraceCase {
 protected:
  // The base is set up before the catalogue. A fatal assertion inside a called helper returns from
  // that helper alone, hence the HasFatalFailure check before going on. The return codes belong to
  // a process-wide object, so whatever an earlier case left there is cleared.
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    catalogue_.setUp(dir.path());
    if (HasFatalFailure()) return;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    GlobalRC::Instance()->clearAllRC();
    catalogue_.tearDown();
    trace_test::TraceCase::TearDown();
  }

  // Parses rest as the pairs of the statement whose text so far is head.
  // The text buffer has exactly the room the parser promises to need, so a
  // write past it is caught.
  int parse(Entry& entry, const std::string& rest, const std::string& head = "INCLUDE.FS \"/x\"") {
    std::vector<char> restCopy(rest.begin(), rest.end());
    restCopy.push_back('\0');
    // Room for head, rest, one joining blank and the terminator. With the default head of 15
    // characters and method=none, 11 characters, that is 15 + 11 + 2 = 28 bytes, exactly what the
    // finished text takes. Several blanks between pairs only leave room over, because each pair is
    // appended with a single one.
    std::unique_ptr<char[]> text(new char[head.size() + rest.size() + 2]);
    memcpy(text.get(), head.c_str(), head.size() + 1);
    char* cursor = restCopy.data();
    int rc = mxParseOptionValues(&cursor, &entry.e, text.get());
    // Taken over whatever the result, so that a case can also see which pairs had reached the text
    // before a failure.
    statementText = text.get();
    return rc;
  }

  std::string statementText;

 private:
  incl_excl_test::CatalogueOverDir catalogue_;
};

TEST_F(IEOptionValues, AProviderAndTheDiskCacheMethodGiveTwoFlaggedValues) {
  Entry entry(kIEModeInclude, kIEFuncFs);
  ASSERT_EQ(parse(entry, "snapshotproviderfs=none memoryefficientbackup=diskcachemethod",
                  "INCLUDE.FS \"/users\""),
            0);
  DccIEOptValFs* v = entry.fs();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->snapshotProviderFs, kIESnapNone);
  EXPECT_EQ(v->snapshotProviderFsOverride, 1u);
  EXPECT_EQ(v->memEfficient, 1u);
  EXPECT_EQ(v->diskCacheMethod, 1u);
  EXPECT_EQ(v->memEfficientOverride, 1u);
  EXPECT_EQ(v->diskCacheMethodOverride, 1u);
  EXPECT_EQ(flagsSet(*v), 3);  // the provider's and the two words of the method's
  EXPECT_EQ(statementText,
            "INCLUDE.FS \"/users\" snapshotproviderfs=none memoryefficientbackup=diskcachemethod");
}

// One pair on a fresh entry: the result, and what the entry shows afterwards.
TEST_F(IEOptionValues, EachPairByStatementAndValue) {
  using Show = std::string (*)(const Entry&);
  // Captureless lambdas convert to plain function pointers, which makes them comparable: the loop
  // below recognises this one by its address and then checks nothing but the result code.
  Show none = [](const Entry&) { return std::string(); };
  // Shown as value/override. NONE is stored as 0, which is also what an untouched block holds, so
  // only the flag tells them apart: 0/1 is an entered NONE, 0/0 a refused pair.
  Show fsProvider = [](const Entry& x) {
    return std::to_string(x.fs()->snapshotProviderFs) + "/" +
           std::to_string(x.fs()->snapshotProviderFsOverride);
  };
  Show imageProvider = [](const Entry& x) {
    return std::to_string(x.fs()->snapshotProviderImage) + "/" +
           std::to_string(x.fs()->snapshotProviderImageOverride);
  };
  // YES is stored as 1 and NO as 2. A refused pair shows 2/0, so 2 is also the value a fresh block
  // starts with.
  Show dynamic = [](const Entry& x) {
    return std::to_string(x.fs()->dynamicImage) + "/" +
           std::to_string(x.fs()->dynamicImageOverride);
  };
  Show memEff = [](const Entry& x) {
    return std::to_string(x.fs()->memEfficient) + " " + std::to_string(x.fs()->diskCacheMethod) +
           "/" + std::to_string(x.fs()->memEfficientOverride);
  };
  Show cacheLoc = [](const Entry& x) {
    return std::string(x.fs()->diskCacheLocation) + "/" +
           std::to_string(x.fs()->diskCacheLocationOverride);
  };
  // The gap size lies in the nested options block, its flag in the outer one. Both 64k and 64 are
  // kept as 64, and a refused pair leaves the initial 32.
  Show gap = [](const Entry& x) {
    return std::to_string(x.fs()->options->imageGapSize) + "/" +
           std::to_string(x.fs()->imageGapSizeOverride);
  };
  Show method = [](const Entry& x) { return std::to_string(x.fs()->options->method); };
  // Building a std::string from a null pointer is undefined, so an unset policy is spelled out.
  // The name is stored in upper case: weekly comes back as WEEKLY.
  Show policy = [](const Entry& x) {
    const char* p = x.fs()->options->snapshotPolicy;
    return std::string(p != nullptr ? p : "null");
  };
  // The entered word does for toc what the override flags do elsewhere, since "no" is stored as 0.
  // The source is filled in only when a value is accepted; a refused one leaves 0/0 src 0.
  Show toc = [](const Entry& x) {
    return std::to_string(x.nas()->toc) + "/" + std::to_string(x.nas()->entered) + " src " +
           std::to_string(x.nas()->optSource);
  };
  Show size = [](const Entry& x) { return std::to_string(x.e.sizeThreshold); };

  // One row is a statement function, a pair, the expected result and the expected picture from
  // show. Rows with none check the result only. The others, size rows aside, also assert that a
  // block is attached, which holds even for refused values such as snapshotproviderfs=vss.
  struct Case {
    uint8_t function;
    const char* pair;
    int rc;
    Show show;
    const char* shown;
  };
  // Some names and values may be shortened, others not: memoryef=d works as
  // memoryefficientbackup=diskcachemethod and toc=y as yes, but snapshotproviderfs=non and
  // dynamicimage=y are refused. Refusals give 400, except that a size that is no number gives 109.
  // An empty size is 400, so it is turned away before the conversion.
  const Case cases[] = {
      // INCLUDE.FS
      {kIEFuncFs, "snapshotproviderfs=none", 0, fsProvider, "0/1"},
      {kIEFuncFs, "SnapshotProviderFS=NONE", 0, fsProvider, "0/1"},
      {kIEFuncFs, "snapshotproviderfs=\"none\"", 0, fsProvider, "0/1"},
      // No snapshots on this platform: every real provider is refused.
      {kIEFuncFs, "snapshotproviderfs=quasnap", 400, fsProvider, "0/0"},
      {kIEFuncFs, "snapshotproviderfs=vss", 400, fsProvider, "0/0"},
      {kIEFuncFs, "snapshotproviderfs=zfx2", 400, fsProvider, "0/0"},
      {kIEFuncFs, "snapshotproviderfs=non", 400, fsProvider, "0/0"},
      {kIEFuncFs, "snapshotproviderfs=other", 400, fsProvider, "0/0"},
      {kIEFuncFs, "snapshotproviderfs=", 400, fsProvider, "0/0"},
      {kIEFuncFs, "snapshotproviderfs=\"\"", 400, fsProvider, "0/0"},
      {kIEFuncFs, "memoryefficientbackup=yes", 0, memEff, "1 0/1"},
      {kIEFuncFs, "memoryefficientbackup=no", 0, memEff, "0 0/1"},
      {kIEFuncFs, "memoryef=d", 0, memEff, "1 1/1"},
      {kIEFuncFs, "memoryefficientbackup=maybe", 400, memEff, "0 0/0"},
      {kIEFuncFs, "diskcachelocation=/var/cache", 0, cacheLoc, "/var/cache/1"},
      {kIEFuncFs, "diskcachel=\"/var/my cache\"", 0, cacheLoc, "/var/my cache/1"},
      {kIEFuncFs, "diskcachelocation='/var/my cache'", 0, cacheLoc, "/var/my cache/1"},
      {kIEFuncFs, "method=incremental", 0, method, "1"},
      {kIEFuncFs, "method=sometimes", 400, none, ""},
      {kIEFuncFs, "snapshotpolicy=weekly", 0, policy, "WEEKLY"},
      // Refused by the ordinary validation here: no snapshot support.
      {kIEFuncFs, "snapshotcachesize=40", 400, none, ""},
      {kIEFuncFs, "snapshotcaches=40", 400, none, ""},
      {kIEFuncFs, "presnapshotcmd=\"echo a b\"", 400, none, ""},
      {kIEFuncFs, "snapshotcachelocation=/snap", 400, none, ""},
      {kIEFuncFs, "snapshotfsidleretries=3", 400, none, ""},
      // Names the statement does not take, or no option at all.
      {kIEFuncFs, "snapshotproviderimage=none", 400, none, ""},
      {kIEFuncFs, "dynamicimage=yes", 400, none, ""},
      {kIEFuncFs, "toc=yes", 400, none, ""},
      {kIEFuncFs, "tcpport=1500", 400, none, ""},
      {kIEFuncFs, "nosuchoption=1", 400, none, ""},
      {kIEFuncFs, "=none", 400, none, ""},
      {kIEFuncFs, "snapshotproviderfs", 400, none, ""},
      // INCLUDE.IMAGE
      {kIEFuncImage, "snapshotproviderimage=none", 0, imageProvider, "0/1"},
      {kIEFuncImage, "snapshotproviderimage=linux_lvm", 400, imageProvider, "0/0"},
      {kIEFuncImage, "dynamicimage=yes", 0, dynamic, "1/1"},
      {kIEFuncImage, "dynamicimage=NO", 0, dynamic, "2/1"},
      {kIEFuncImage, "dynamicimage=y", 400, dynamic, "2/0"},
      {kIEFuncImage, "imagegapsize=64k", 0, gap, "64/1"},
      {kIEFuncImage, "imagegapsize=lots", 400, gap, "32/0"},
      {kIEFuncImage, "method=incremental", 400, none, ""},
      {kIEFuncImage, "snapshotproviderfs=none", 400, none, ""},
      {kIEFuncImage, "memoryefficientbackup=yes", 400, none, ""},
      // INCLUDE.FS.NAS: "p" abbreviates nothing, "pre" is preferred.
      {kIEFuncNas, "toc=p", 400, none, ""},
      {kIEFuncNas, "toc=pre", 0, toc, "2/1 src 1"},
      {kIEFuncNas, "toc=PREFERRED", 0, toc, "2/1 src 1"},
      {kIEFuncNas, "toc=y", 0, toc, "1/1 src 1"},
      {kIEFuncNas, "toc=n", 0, toc, "0/1 src 1"},
      {kIEFuncNas, "toc=sometimes", 400, toc, "0/0 src 0"},
      {kIEFuncNas, "toc=", 400, none, ""},
      {kIEFuncNas, "snapshotproviderfs=none", 400, none, ""},
      // INCLUDE.SIZE: the conversion's own result for a bad number.
      {kIEFuncSize, "size=512", 0, size, "512"},
      {kIEFuncSize, "size=2k", 0, size, "2048"},
      {kIEFuncSize, "size=0", 0, size, "0"},
      {kIEFuncSize, "size=many", 109, size, "0"},
      {kIEFuncSize, "size=", 400, size, "0"},
      {kIEFuncSize, "toc=yes", 400, size, "0"},
      // Statements that take no values.
      {kIEFuncAll, "snapshotproviderfs=none", 400, none, ""},
      {kIEFuncBackup, "size=10", 400, none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.function) + " " + c.pair);
    Entry entry(kIEModeInclude, c.function);
    EXPECT_EQ(parse(entry, c.pair), c.rc);
    if (c.show != none) {
      // The show functions dereference optVals unchecked, so a missing block must end the test
      // here rather than crash it.
      ASSERT_TRUE(c.function == kIEFuncSize || entry.e.optVals != nullptr);
      EXPECT_EQ(c.show(entry), c.shown);
    }
  }
}

// An exclude is refused with 400 and gets no block, even for a pair its include would take, such
// as toc=yes for NAS and size=1 for SIZE.
TEST_F(IEOptionValues, ExcludesTakeNoValues) {
  for (uint8_t function : {kIEFuncFs, kIEFuncImage, kIEFuncNas, kIEFuncSize}) {
    SCOPED_TRACE(function);
    Entry entry(kIEModeExclude, function);
    EXPECT_EQ(parse(entry, function == kIEFuncNas ? "toc=yes" : "size=1"), 400);
    EXPECT_EQ(entry.e.optVals, nullptr);
  }
  // Called directly, the value checks refuse an exclude as well.
  Entry entry(kIEModeExclude, kIEFuncFs);
  char value[] = "none";
  EXPECT_EQ(DccIEOptValFs::validateOptVal(751, "snapshotproviderfs", value, &entry.e), 400);
  EXPECT_EQ(DccIEOptValNAS::validateOptVal(451, "toc", value, &entry.e), 400);
  EXPECT_EQ(DccIEOptValSize::validateOptVal(456, "size", value, &entry.e), 400);
  // A null name or a null entry is reported as 109. The entry with the null name is an exclude and
  // still gives 109, so the argument check comes before the refusal of the mode.
  EXPECT_EQ(DccIEOptValFs::validateOptVal(751, nullptr, value, &entry.e), 109);
  EXPECT_EQ(DccIEOptValFs::validateOptVal(751, "snapshotproviderfs", value, nullptr), 109);
}

// The pair succeeds and attaches a block, but nothing in that block is marked as entered. What
// remains of it is message 1832, which names the option once.
TEST_F(IEOptionValues, FileLevelTypeIsReportedAndOtherwiseIgnored) {
  Entry entry(kIEModeInclude, kIEFuncFs);
  ASSERT_EQ(parse(entry, "fileleveltype=dynamic"), 0);
  EXPECT_EQ(messages_test::countCaptured("VLM1832I"), 1);
  EXPECT_EQ(messages_test::countCaptured("fileleveltype"), 1);
  ASSERT_NE(entry.fs(), nullptr);
  EXPECT_EQ(flagsSet(*entry.fs()), 0);
  EXPECT_EQ(entry.fs()->memEfficient + entry.fs()->diskCacheMethod, 0u);
  EXPECT_STREQ(entry.fs()->diskCacheLocation, "");
}

// Three pairs, of which the second fails: the first has taken effect and the third is not reached,
// so its location stays empty and its flag 0. The failing pair is in the text already, because a
// pair is appended before its value is checked. Dropping the half-filled entry is left to the
// caller of the parser.
TEST_F(IEOptionValues, ThePairsBeforeAFailingOneStay) {
  Entry entry(kIEModeInclude, kIEFuncFs);
  EXPECT_EQ(parse(entry, "memoryefficientbackup=yes snapshotcachesize=40 diskcachelocation=/x"),
            400);
  ASSERT_NE(entry.fs(), nullptr);
  EXPECT_EQ(entry.fs()->memEfficientOverride, 1u);
  EXPECT_EQ(entry.fs()->diskCacheLocationOverride, 0u);
  EXPECT_STREQ(entry.fs()->diskCacheLocation, "");
  EXPECT_EQ(statementText, "INCLUDE.FS \"/x\" memoryefficientbackup=yes snapshotcachesize=40");
}

// Pairs are split at blanks outside quotes and rejoined with one blank each, so runs of blanks
// vanish from the text. Quotes around a whole pair are removed, quotes around a value stay in the
// text. An unbalanced quote gives 402 and its token is not appended, unlike a pair with a bad
// value. The pairs before it are: method=none remains in the seventh row.
TEST_F(IEOptionValues, QuotesAndTheEndOfTheStatement) {
  struct Case {
    const char* rest;
    int rc;
    const char* text;  // appended to the statement text
  };
  const Case cases[] = {
      {"", 0, ""},
      {"   ", 0, ""},
      {"  method=none   memoryefficientbackup=no  ", 0, " method=none memoryefficientbackup=no"},
      {"diskcachelocation=\"/a b/c\" method=none", 0, " diskcachelocation=\"/a b/c\" method=none"},
      {"\"method=none\"", 0, " method=none"},
      {"diskcachelocation=\"/a b", 402, ""},
      {"method=none diskcachelocation='/a b", 402, " method=none"},
      {"\"method=none", 402, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    Entry entry(kIEModeInclude, kIEFuncFs);
    EXPECT_EQ(parse(entry, c.rest), c.rc);
    EXPECT_EQ(statementText, std::string("INCLUDE.FS \"/x\"") + c.text);
  }
  Entry entry(kIEModeInclude, kIEFuncFs);
  // No cursor, or a cursor that is null, means there is nothing to parse: the result is 0, and the
  // null text does not matter.
  char* cursor = nullptr;
  EXPECT_EQ(mxParseOptionValues(&cursor, &entry.e, nullptr), 0);
  EXPECT_EQ(mxParseOptionValues(nullptr, &entry.e, nullptr), 0);
}

// The splitter handles a token already cut out of the statement; cursor stands for the remainder,
// which may be empty but not null. The cut is at the first equals sign, so diskcachelocation=/a=b
// gives the value /a=b. The pair is appended to text, which grows to 13 + 1 + 22 characters and a
// terminator, 37 of its 64 bytes.
TEST_F(IEOptionValues, SplittingOneToken) {
  char rest[] = "";
  char* cursor = rest;
  char text[64] = "INCLUDE.FS /x";
  char token[] = "diskcachelocation=/a=b";
  char* name = nullptr;
  char* value = nullptr;
  ASSERT_EQ(mxParseOptionValueBuffer(&cursor, token, &name, &value, text), 0);
  EXPECT_STREQ(name, "diskcachelocation");
  EXPECT_STREQ(value, "/a=b");
  EXPECT_STREQ(text, "INCLUDE.FS /x diskcachelocation=/a=b");

  char noEquals[] = "method";
  // The codes tell the causes apart: 400 for a token without an equals sign, 402 for a missing
  // remainder, 102 for a missing token, name pointer or text.
  EXPECT_EQ(mxParseOptionValueBuffer(&cursor, noEquals, &name, &value, text), 400);
  EXPECT_EQ(mxParseOptionValueBuffer(nullptr, token, &name, &value, text), 402);
  char* noRest = nullptr;
  EXPECT_EQ(mxParseOptionValueBuffer(&noRest, token, &name, &value, text), 402);
  EXPECT_EQ(mxParseOptionValueBuffer(&cursor, nullptr, &name, &value, text), 102);
  EXPECT_EQ(mxParseOptionValueBuffer(&cursor, token, nullptr, &value, text), 102);
  EXPECT_EQ(mxParseOptionValueBuffer(&cursor, token, &name, &value, nullptr), 102);
}

// The longest location the option's row allows fits; one byte more does not.
TEST_F(IEOptionValues, TheDiskCacheLocationIsBoundedByItsRow) {
  // 1 + 1278 = 1279 characters, which with the terminator fill 1280 bytes. The longer value below
  // has 1280 characters and is refused.
  std::string longest = "/" + std::string(1278, 'd');
  Entry entry(kIEModeInclude, kIEFuncFs);
  std::vector<char> value(longest.begin(), longest.end());
  value.push_back('\0');
  // Goes to the validation directly, since the parser refuses the same value as part of a pair:
  // with the 18 characters of diskcachelocation= in front, the token has 1297.
  ASSERT_EQ(mxValidateOptionValue("diskcachelocation", value.data(), &entry.e), 0);
  EXPECT_EQ(std::string(entry.fs()->diskCacheLocation), longest);

  std::string over = longest + "d";
  std::vector<char> overValue(over.begin(), over.end());
  overValue.push_back('\0');
  Entry other(kIEModeInclude, kIEFuncFs);
  EXPECT_EQ(mxValidateOptionValue("diskcachelocation", overValue.data(), &other.e), 400);
  EXPECT_EQ(other.fs()->diskCacheLocationOverride, 0u);
  // As one pair the token is longer than any option value.
  EXPECT_EQ(parse(other, "diskcachelocation=" + longest), 400);
}

// A plain TEST, because looking at the tables needs neither catalogue nor captured trace. A row's
// optIds is a list ended by 0, and the counts leave that 0 out, so adding an option to a list
// means raising its count here.
TEST(IEOptionTable, EveryStatementWithValuesHasItsRow) {
  struct Case {
    uint8_t function;
    const int* list;
    int count;
  };
  const Case cases[] = {{kIEFuncImage, inclImageOpts, 9},
                        {kIEFuncFs, inclFSOpts, 12},
                        {kIEFuncNas, inclNASOpts, 1},
                        {kIEFuncSize, inclSizeOpts, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    int row = -1;
    ASSERT_EQ(GetIEIndex(kIEModeInclude, c.function, ieOptTab, &row), 0);
    EXPECT_EQ(ieOptTab[row].optIds, c.list);
    int n = 0;
    while (c.list[n] != 0) ++n;
    EXPECT_EQ(n, c.count);
  }
  int row = -1;
  // Excludes and functions without values have no row, and a null table is answered the same way,
  // with 400. InIETable answers 1 or 0 and takes a null list as an empty one.
  EXPECT_EQ(GetIEIndex(kIEModeExclude, kIEFuncFs, ieOptTab, &row), 400);
  EXPECT_EQ(GetIEIndex(kIEModeInclude, kIEFuncBackup, ieOptTab, &row), 400);
  EXPECT_EQ(GetIEIndex(kIEModeInclude, kIEFuncFs, nullptr, &row), 400);
  EXPECT_EQ(InIETable(inclNASOpts, 451), 1);
  EXPECT_EQ(InIETable(inclNASOpts, 456), 0);
  EXPECT_EQ(InIETable(nullptr, 451), 0);
  // Every name of the table is a keyword that names its id.
  for (const int* list : {inclImageOpts, inclFSOpts, inclNASOpts, inclSizeOpts})
    for (const int* id = list; *id != 0; ++id)
      EXPECT_NE(optFirstKeywordOfId(*id), nullptr) << *id;
}

// After the first call optVals is null for each kind, so the second call, and later the one in the
// Entry destructor, find nothing to free.
TEST_F(IEOptionValues, CleanUpFreesTheValuesOfEachKind) {
  Entry fs(kIEModeInclude, kIEFuncFs);
  ASSERT_EQ(parse(fs, "method=none"), 0);
  Entry nas(kIEModeInclude, kIEFuncNas);
  ASSERT_EQ(parse(nas, "toc=yes"), 0);
  Entry size(kIEModeInclude, kIEFuncSize);
  ASSERT_EQ(parse(size, "size=10"), 0);
  for (Entry* e : {&fs, &nas, &size}) {
    EXPECT_EQ(CleanUpOptValues(&e->e), 0);
    EXPECT_EQ(e->e.optVals, nullptr);
    EXPECT_EQ(CleanUpOptValues(&e->e), 0);  // twice is harmless
  }
  EXPECT_EQ(CleanUpOptValues(nullptr), 0);
}

// The console text adds up over the calls, so the long expectation follows their order: nas, bare,
// backup, image. It has no line for the null entry, whose call gives 102.
TEST_F(IEOptionValues, TheTraceShowsWhatTheStatementGave) {
  traceToConsole();
  Entry nas(kIEModeInclude, kIEFuncNas, kOptSrcServer);
  ASSERT_EQ(parse(nas, "toc=yes"), 0);
  Entry bare(kIEModeInclude, kIEFuncNas);
  Entry image(kIEModeInclude, kIEFuncImage);
  char pattern[] = "/dev/vg/lv/*/*";
  image.e.iePattern = pattern;
  ASSERT_EQ(parse(image, "dynamicimage=yes imagegapsize=64"), 0);
  Entry backup(kIEModeInclude, kIEFuncBackup);

  // With a first argument of 0 the function returns 0 and writes nothing. The empty console also
  // shows that the parsing above left no trace output.
  EXPECT_EQ(TraceIEOptValues(0, &nas.e), 0);
  EXPECT_EQ(trace_test::consoleText(), "");
  EXPECT_EQ(TraceIEOptValues(1, nullptr), 102);
  EXPECT_EQ(TraceIEOptValues(1, &nas.e), 0);
  EXPECT_EQ(TraceIEOptValues(1, &bare.e), 0);
  EXPECT_EQ(TraceIEOptValues(1, &backup.e), 0);
  EXPECT_EQ(TraceIEOptValues(1, &image.e), 0);
  // pattern was declared after image and so dies before image's destructor runs; the entry must
  // not keep pointing at it.
  image.e.iePattern = nullptr;
  EXPECT_EQ(trace_test::consoleText(),
            "TraceIEOptValue(): TOC = YES; Source = 2\n"
            "TraceIEOptValue(): No Option=Value found.\n"
            "TraceIEOptValue(): Option=Value not supported for FUNC_IE 3\n"
            "TraceIEOptValue(): INCLUDE.IMAGE\n"
            "TraceIEOptValue(): Options for RawForm: /dev/vg/lv/*/*\n"
            "TraceIEOptValue(): Snapshot Provider Fs = <not entered>\n"
            "TraceIEOptValue(): Snapshot Provider Image = <not entered>\n"
            "TraceIEOptValue(): Dynamic Image = YES\n"
            "TraceIEOptValue(): Image Gap Size = 64\n"
            "TraceIEOptValue(): Pre Snapshot Cmd = <not entered>\n"
            "TraceIEOptValue(): Post Snapshot Cmd = <not entered>\n"
            "TraceIEOptValue(): Snapshot Cache Size = <not entered>\n"
            "TraceIEOptValue(): Snapshot Cache Location = <not entered>\n"
            "TraceIEOptValue(): Snapshot Fs Idle Retries = <not entered>\n"
            "TraceIEOptValue(): Snapshot Fs Idle Wait = <not entered>\n"
            "TraceIEOptValue(): Snapshot Fs Idle Wait Min = <not entered>\n"
            "TraceIEOptValue(): Snapshot Fs Idle Min Set = <not entered>\n");
}

// With open_memstream, text and size are valid only once the stream is flushed or closed, so
// fclose comes before the string is built. The buffer is allocated by the library and must go back
// through free. The check is an EXPECT because a fatal assertion can only stand in a function that
// returns void.
std::string details(const mxInclExcl& entry) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  EXPECT_EQ(PrintIEDetails(&entry, out), 0);
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

// The lines below a statement in the detailed listing, from the listing's
// table.
TEST_F(IEOptionValues, TheDetailedListingOfEachKind) {
  char mc[] = "MYCLASS";
  char empty[] = "";

  Entry image(kIEModeInclude, kIEFuncImage);
  image.e.mcName = empty;
  ASSERT_EQ(parse(image, "snapshotproviderimage=none dynamicimage=no imagegapsize=128"), 0);
  // Labels are right-aligned to 24 columns before the colon: MC NAME, 7 characters, follows 17
  // blanks, and SNAPSHOT PROVIDER FS, 20 characters, follows 4.
  EXPECT_EQ(details(image.e),
            "                 MC NAME: <not entered>\n"
            "    SNAPSHOT PROVIDER FS: <not entered>\n"
            " SNAPSHOT PROVIDER IMAGE: NONE\n"
            "           DYNAMIC IMAGE: NO\n"
            "            IMAGEGAPSIZE: 128\n"
            "          PRESNAPSHOTCMD: <not entered>\n"
            "         POSTSNAPSHOTCMD: <not entered>\n"
            "       SNAPSHOTCACHESIZE: <not entered>\n"
            "   SNAPSHOTCACHELOCATION: <not entered>\n"
            "   SNAPSHOTFSIDLERETRIES: <not entered>\n"
            "      SNAPSHOTFSIDLEWAIT: <not entered>\n");
  image.e.mcName = nullptr;

  Entry fs(kIEModeInclude, kIEFuncFs);
  fs.e.mcName = mc;
  // Without a values block the listing has the class and a single OPTIONS line. Once a pair is
  // attached, the option lines take the place of that line.
  EXPECT_EQ(details(fs.e),
            "                 MC NAME: MYCLASS\n"
            "                 OPTIONS: <not entered>.\n");
  ASSERT_EQ(parse(fs, "snapshotproviderfs=none"), 0);
  // rfind with position 0 can match at the start only, which makes this a test of how the listing
  // begins.
  EXPECT_EQ(details(fs.e).rfind("                 MC NAME: MYCLASS\n"
                                 "    SNAPSHOT PROVIDER FS: NONE\n"
                                 " SNAPSHOT PROVIDER IMAGE: <not entered>\n",
                                 0),
            0u);
  fs.e.mcName = nullptr;

  Entry nas(kIEModeInclude, kIEFuncNas);
  EXPECT_EQ(details(nas.e),
            "                 MC NAME: <not entered>\n"
            "                 OPTIONS: <not entered>.\n");
  for (const auto& [pair, shown] : std::vector<std::pair<std::string, std::string>>{
           {"toc=no", "no"}, {"toc=yes", "yes"}, {"toc=pref", "preferred"}}) {
    Entry e(kIEModeInclude, kIEFuncNas);
    ASSERT_EQ(parse(e, pair), 0);
    EXPECT_EQ(details(e.e),
              "                 MC NAME: <not entered>\n"
              "                     TOC: " + shown + "\n");
  }

  Entry size(kIEModeInclude, kIEFuncSize);
  size.e.mcName = mc;
  // A size entry has no block, yet its listing does not fall back to the OPTIONS line: the number
  // comes from the threshold in the entry itself.
  ASSERT_EQ(parse(size, "size=512"), 0);
  EXPECT_EQ(details(size.e),
            "                 MC NAME: MYCLASS\n"
            "                    SIZE: 512\n");
  size.e.mcName = nullptr;

  // An exclude gets no class line: for NAS the OPTIONS line stands alone, and a backup exclude
  // prints nothing, though both calls return 0.
  Entry excl(kIEModeExclude, kIEFuncNas);
  EXPECT_EQ(details(excl.e), "                 OPTIONS: <not entered>.\n");
  Entry backup(kIEModeExclude, kIEFuncBackup);
  EXPECT_EQ(details(backup.e), "");
  EXPECT_EQ(PrintIEDetails(nullptr, stdout), 102);
}

}  // namespace

// Whole statements through the option validation, into the lists of an
// options object that is the process's: the values reach the entry the
// front ends find for a file space, and a statement whose value fails is
// not kept.
class IEStatementValues : public IEOptionValues {
 protected:
  // The old optionsP is saved and o put in its place while the case runs. The lists are asserted
  // first, since the cases read them without further checks.
  void SetUp() override {
    IEOptionValues::SetUp();
    o = new clientOptions(CLBackup);
    ASSERT_NE(o->optGetShTabP(), nullptr);
    ASSERT_NE(o->inclExcl, nullptr);
    o->ieSourceTag = 0;
    savedOptions_ = optionsP;
    optionsP = o;
  }
  // The order matters: values held from lookups go back first, then optionsP is restored so that
  // it does not point at a deleted object, then o is deleted, and the base with its catalogue and
  // trace comes last.
  void TearDown() override {
    for (const auto& [function, values] : held_) options::ieReleaseOptValues(function, values);
    optionsP = savedOptions_;
    delete o;
    IEOptionValues::TearDown();
  }
  // The keyword comes first here, but optValidateOptionCL takes the value before the keyword. Its
  // return code is passed on, 0 when the statement was taken.
  int stmt(const char* keyword, const char* value) {
    return o->optValidateOptionCL(value, keyword, 0, 1, kOptSrcFile);
  }
  // The values of the statement that decides name for the function, held
  // until the case ends.
  template <typename V>
  V* valuesFor(const char* name, uint8_t function) {
    // V has to fit function, as the cast from void* is unchecked: DccIEOptValFs for FS and IMAGE,
    // DccIEOptValNAS for NAS. A pointer that comes back is recorded for release even if found is
    // 0, together with its function, which ieReleaseOptValues needs as well.
    int found = 0;
    void* v = o->inclExcl->checkIncludeExcludeForOptValues(o->inclExcl->fileInExList, name,
                                                           function, 1, &found);
    if (v != nullptr) held_.push_back({function, v});
    return found ? static_cast<V*>(v) : nullptr;
  }
  // Counts the file list only; INCLUDE.SIZE statements are kept in sizeInclList and do not show
  // here.
  int entries() {
    int n = 0;
    for (const mxInclExcl* e = o->inclExcl->fileInExList; e != nullptr; e = e->next) ++n;
    return n;
  }

  clientOptions* o = nullptr;

 private:
  clientOptions* savedOptions_ = nullptr;
  std::vector<std::pair<uint8_t, void*>> held_;
};

// The file space /users is stored with a wildcard for each of two further levels, so a lookup of
// /users/a/b finds it. The three flags are the provider's and the two of the disk cache method,
// the same as when the pairs are parsed alone.
TEST_F(IEStatementValues, AFileSpaceIncludeCarriesItsValuesToItsEntry) {
  ASSERT_EQ(stmt("INCLUDE.FS", "/users snapshotproviderfs=none "
                               "memoryefficientbackup=diskcachemethod"),
            0);
  ASSERT_NE(o->inclExcl->fileInExList, nullptr);
  EXPECT_STREQ(o->inclExcl->fileInExList->iePattern, "/users/*/*");
  const DccIEOptValFs* v = valuesFor<DccIEOptValFs>("/users/a/b", kIEFuncFs);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(flagsSet(*v), 3);
  EXPECT_EQ(v->snapshotProviderFs, kIESnapNone);
  EXPECT_EQ(v->snapshotProviderFsOverride, 1u);
  EXPECT_EQ(v->memEfficient, 1u);
  EXPECT_EQ(v->diskCacheMethod, 1u);
  ASSERT_NE(o->inclExcl->stmtTexts, nullptr);
  // The pattern's closing quote brings its blank, and every pair its own.
  EXPECT_STREQ(o->inclExcl->stmtTexts->text,
               "INCLUDE.FS \"/users\"  snapshotproviderfs=none "
               "memoryefficientbackup=diskcachemethod");

  ASSERT_EQ(stmt("INCLUDE.FS", "/data diskcachelocation=\"/var/my cache\""), 0);
  v = valuesFor<DccIEOptValFs>("/data/a/b", kIEFuncFs);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->diskCacheLocation, "/var/my cache");
  EXPECT_EQ(v->diskCacheLocationOverride, 1u);
}

TEST_F(IEStatementValues, ValuesLookedUpStayWholeWhenAReloadFreesTheirStatement) {
  // Statements of the server's option set, which the next reading of that
  // set replaces.
  ASSERT_EQ(o->optValidateOptionCL("/users snapshotproviderfs=none", "INCLUDE.FS", 0, 1,
                                   kOptSrcServer),
            0);
  ASSERT_EQ(o->optValidateOptionCL("/nas1/vol1 toc=yes", "INCLUDE.FS.NAS", 0, 1, kOptSrcServer),
            0);
  ASSERT_EQ(entries(), 2);
  int found = 0;
  // Looked up directly rather than through valuesFor, because this case gives the values back
  // itself and TearDown would release them a second time.
  void* fs = o->inclExcl->checkIncludeExcludeForOptValues(o->inclExcl->fileInExList,
                                                          "/users/a/b", kIEFuncFs, 1, &found);
  ASSERT_EQ(found, 1);
  void* nas = o->inclExcl->checkIncludeExcludeForOptValues(o->inclExcl->fileInExList,
                                                           "/nas1/vol1", kIEFuncNas, 1, &found);
  ASSERT_EQ(found, 1);
  ASSERT_NE(fs, nullptr);
  ASSERT_NE(nas, nullptr);

  // The set is read again and has no statements: the old entries are freed.
  ieServerStatementStage stage;
  // A begin and an end with no statement between them replace the server's set by an empty one.
  // Both entries carry kOptSrcServer, so both go.
  ASSERT_EQ(ieBeginServerStatements(o, &stage), 0);
  ieEndServerStatements(o, &stage, 1);
  EXPECT_EQ(entries(), 0);

  // What the callers hold is still the statements' values (read under the
  // address sanitizer, which would see a freed block), until they give it
  // back.
  const auto* fsValues = static_cast<const DccIEOptValFs*>(fs);
  EXPECT_EQ(fsValues->snapshotProviderFs, kIESnapNone);
  EXPECT_EQ(fsValues->snapshotProviderFsOverride, 1u);
  ASSERT_NE(fsValues->options, nullptr);
  const auto* nasValues = static_cast<const DccIEOptValNAS*>(nas);
  EXPECT_EQ(nasValues->toc, kIETocYes);
  EXPECT_EQ(nasValues->entered, 1u);
  options::ieReleaseOptValues(kIEFuncFs, fs);
  options::ieReleaseOptValues(kIEFuncNas, nas);
}

// The parser alone keeps the pairs before a failing one, but here the whole statement is dropped:
// the third row has a good first pair and still leaves neither an entry nor a statement text.
TEST_F(IEStatementValues, AStatementWhoseValueFailsIsNotKept) {
  const char* refused[] = {
      "/users snapshotcachesize=40",        // no snapshot support here
      "/users snapshotproviderfs=vss",      // nor any provider but NONE
      "/users snapshotproviderfs=none snapshotcachesize=40",
      "/users toc=yes",                     // not a file-space value
      "/users method=none diskcachelocation=\"/a b",  // unbalanced
  };
  // Matched to the statements by index, so a new row needs its code at the same place.
  const int codes[] = {400, 400, 400, 400, 402};
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    SCOPED_TRACE(refused[i]);
    EXPECT_EQ(stmt("INCLUDE.FS", refused[i]), codes[i]);
  }
  EXPECT_EQ(entries(), 0);
  EXPECT_EQ(o->inclExcl->stmtTexts, nullptr);
}

TEST_F(IEStatementValues, TheNasTableOfContentsChoice) {
  EXPECT_EQ(stmt("INCLUDE.FS.NAS", "/nas1/vol1 toc=p"), 400);
  EXPECT_EQ(entries(), 0);
  ASSERT_EQ(stmt("INCLUDE.FS.NAS", "/nas1/vol1 toc=pre"), 0);
  const DccIEOptValNAS* v = valuesFor<DccIEOptValNAS>("/nas1/vol1", kIEFuncNas);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->toc, kIETocPreferred);
  EXPECT_EQ(v->entered, 1u);
  EXPECT_EQ(v->optSource, kOptSrcFile);
  ASSERT_EQ(stmt("INCLUDE.FS.NAS", "/nas1/vol2 NASCLASS toc=y"), 0);
  v = valuesFor<DccIEOptValNAS>("/nas1/vol2", kIEFuncNas);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->toc, kIETocYes);
  // The word between the pattern and the first pair becomes the entry's mcName. It is read from
  // the list head, which therefore holds the statement added last.
  EXPECT_STREQ(o->inclExcl->fileInExList->mcName, "NASCLASS");
}

TEST_F(IEStatementValues, FileLevelTypeInAStatementIsReportedAndIgnored) {
  ASSERT_EQ(stmt("INCLUDE.FS", "/users fileleveltype=dynamic"), 0);
  EXPECT_EQ(messages_test::countCaptured("VLM1832I"), 1);
  const DccIEOptValFs* v = valuesFor<DccIEOptValFs>("/users/a/b", kIEFuncFs);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(flagsSet(*v), 0);
}

TEST_F(IEStatementValues, ImageAndSizeIncludesKeepClassAndValues) {
  ASSERT_EQ(stmt("INCLUDE.IMAGE", "/dev/vg MYCLASS dynamicimage=yes imagegapsize=64"), 0);
  const mxInclExcl* e = o->inclExcl->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->mcName, "MYCLASS");
  const DccIEOptValFs* v = valuesFor<DccIEOptValFs>("/dev/vg/IMGHL/IMGLL", kIEFuncImage);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->dynamicImage, kIEDynamicImageYes);
  EXPECT_EQ(v->options->imageGapSize, 64u);
  EXPECT_EQ(v->imageGapSizeOverride, 1u);
  EXPECT_EQ(stmt("INCLUDE.IMAGE", "/dev/vg2 method=incremental"), 400);

  // The pair size=0 passes the value parser, so its refusal further down comes from the validation
  // of the whole statement.
  ASSERT_EQ(stmt("INCLUDE.SIZE", "/big/* BIGCLASS size=1024"), 0);
  // Size includes go to a list of their own. The threshold sits in the entry and optVals stays
  // null, so there is no block to look up or release.
  ASSERT_NE(o->inclExcl->sizeInclList, nullptr);
  EXPECT_EQ(o->inclExcl->sizeInclList->sizeThreshold, 1024u);
  EXPECT_EQ(o->inclExcl->sizeInclList->optVals, nullptr);
  // A threshold of 0 is no threshold: the statement is refused.
  EXPECT_EQ(stmt("INCLUDE.SIZE", "/big2/* BIGCLASS size=0"), 400);
  EXPECT_EQ(o->inclExcl->sizeInclList->next, nullptr);
}
