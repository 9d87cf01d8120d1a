// The GUI record derived from the option files: values as the panels show
// them, the masks that say which file may change each value, the read-only
// probe and the trace dump.
#include "libraries/guiopts/gui_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/messages/display_formats.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl_test_support.h"
#include "common/options/keyword_table.h"
#include "common/options/option_ids.h"
#include "common/options/option_table.h"

namespace {

using guiopts::SOURCE_UPDATE_SYSTEM;
using guiopts::SOURCE_UPDATE_USER;

// Fixture for tests that need real option files. The objects depend on each other: the option
// object is built over source, and source is created after the message catalogue, so TearDown
// releases them in the reverse order.
class GuiData : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    catalogue.setUp(dir.path());
    // A fatal assertion inside setUp() only leaves that helper, so its failure has to be asked for
    // here before the options are built.
    ASSERT_FALSE(HasFatalFailure());
    source = std::make_unique<clientOptions>(CLBackup);
    source->optEnvVarInit();
    error = new_optError();
    ASSERT_NE(error, nullptr);
  }
  void TearDown() override {
    // The option object was given a raw pointer to source, so it has to go before source does.
    common.reset();
    source.reset();
    delete_optError(error);
    catalogue.tearDown();
    TraceCase::TearDown();
  }
  void write(const std::string& name, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any reader opens it. Binary mode keeps the bytes as given.
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
  }
  // The record of the two files, or null.
  optCommonGuiData* read(const std::string& user, const std::string& sys) {
    // Both files must be on disk before the option object is built. A second call replaces the
    // earlier object; the tests hand the record they get back to freeCommonGuiData().
    write("vlt.opt", user);
    write("vlt.sys", sys);
    common = std::make_unique<optionCommonClass>(1, source.get(), 0);
    return common->getCommonGuiData(error);
  }

  incl_excl_test::CatalogueOverDir catalogue;
  std::unique_ptr<clientOptions> source;
  std::unique_ptr<optionCommonClass> common;
  optError* error = nullptr;
};

// One stanza for alpha, with its options indented. Tests add options to the same stanza by
// appending lines to this text.
const char* const kSys = "SERVERNAME alpha\n   TCPSERVERADDRESS 127.0.0.1\n   TCPPORT 1500\n";

// ---- values ------------------------------------------------------------------------------

struct DeriveCase {
  // Shown through SCOPED_TRACE, so a failed check names its row.
  const char* name;
  // Changes just the options the row is about; the rest keep what the clientOptions constructor
  // gave them.
  std::function<void(clientOptions&)> set;
  std::function<void(const optCommonGuiData&)> check;
};

// Each row sets options in their internal form and checks the shown form. 26214400 bytes are 25600
// kilobytes, and 33793 bytes are 33 kilobytes and one byte, which must show as 34.
TEST_F(GuiData, ValuesAreShownAsThePanelsShowThem) {
  const DeriveCase cases[] = {
      {"transaction size in kilobytes", [](clientOptions& o) { o.txnByteLimit = 26214400; },
       [](const optCommonGuiData& d) { EXPECT_EQ(d.transactionSize.value, 25600); }},
      {"buffer size rounded up", [](clientOptions& o) { o.tcpBuffSize = 33793; },
       [](const optCommonGuiData& d) { EXPECT_EQ(d.tcpBuffSize.value, 34); }},
      {"no pruning",
       [](clientOptions& o) { o.errorLogRetention = 10000; },
       [](const optCommonGuiData& d) {
         // A retention of 10000 is the value for no pruning: the panel gets the switch off and 0
         // days, not 10000.
         EXPECT_EQ(d.errorLog.retentionOn, 0);
         EXPECT_EQ(d.errorLog.retentionDays, 0);
       }},
      {"seven days saved",
       [](clientOptions& o) {
         o.errorLogRetention = 7;
         // The disposition is a text of its own beside the day count; "S" is what turns savePruned
         // on.
         strcpy(o.errorLogRetentionDisp, "S");
       },
       [](const optCommonGuiData& d) {
         EXPECT_EQ(d.errorLog.retentionOn, 1);
         EXPECT_EQ(d.errorLog.retentionDays, 7);
         EXPECT_EQ(d.errorLog.savePruned, 1);
       }},
      {"wrapping at 5 megabytes", [](clientOptions& o) { o.errorLogMax = 5 * 1048576; },
       [](const optCommonGuiData& d) {
         EXPECT_EQ(d.errorLog.wrappingOn, 1);
         EXPECT_EQ(d.errorLog.maxSize, 5);
       }},
      {"empty client address", [](clientOptions& o) { o.tcpClientAddress[0] = '\0'; },
       [](const optCommonGuiData& d) { EXPECT_STREQ(d.tcpClientAddress.text, "localhost"); }},
      {"delays in their own fields",
       [](clientOptions& o) {
         // Two different values, so that a mix-up of the two fields would be noticed.
         o.tcpSendDelay = 10;
         o.tcpRecvDelay = 20;
       },
       [](const optCommonGuiData& d) {
         EXPECT_EQ(d.tcpSendDelay.value, 10);
         EXPECT_EQ(d.tcpRecvDelay.value, 20);
       }},
      {"method V6TCPIP is index 1", [](clientOptions& o) { o.commMethod = 6; },
       [](const optCommonGuiData& d) { EXPECT_EQ(d.commMethod.value, 1); }},
      {"methods of this build",
       [](clientOptions&) {},
       [](const optCommonGuiData& d) {
         const int expected[5] = {1, 1, 0, 1, 0};
         for (int i = 0; i < 5; ++i) EXPECT_EQ(d.methodAvailable[i], expected[i]) << i;
       }},
      {"verbose", [](clientOptions& o) { o.verbose = 4; },
       [](const optCommonGuiData& d) { EXPECT_EQ(d.verbose.value, 1); }},
      {"subfile cache in megabytes", [](clientOptions& o) { o.subfileCacheSize = 3u * 1048576u; },
       [](const optCommonGuiData& d) { EXPECT_EQ(d.subfileCacheSize.value, 3); }},
      {"pre-schedule command without wait",
       [](clientOptions& o) {
         o.preCmdWaitOpt = 0;
         strcpy(o.preNSchedCmd, "/bin/true");
       },
       [](const optCommonGuiData& d) {
         EXPECT_STREQ(d.preScheduleCmd, "/bin/true");
         EXPECT_EQ(d.preScheduleCmdWaits, 0);
       }},
  };
  for (const DeriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options for each row, so one row's settings cannot leak into the next.
    clientOptions o(CLBackup);
    c.set(o);
    optionCommonClass common(1, &o, 0);
    optCommonGuiData d;
    // The record lives on the stack and is filled in place, so its lists and texts are released
    // one by one below instead of through freeCommonGuiData().
    ASSERT_EQ(common.deriveGuiData(&o, &d), 1);
    c.check(d);
    EXPECT_EQ(d.valid, 1);
    // The record's own copies go with it.
    listElementListDelete(d.virtualMountPoints);
    listElementListDelete(d.rawVolumes);
    listElementListDelete(d.mcList);
    vltFree(d.defaultMC, __FILE__, __LINE__);
    if (d.dirMC) vltFree(d.dirMC, __FILE__, __LINE__);
    if (d.users) vltFree(d.users, __FILE__, __LINE__);
    if (d.groups) vltFree(d.groups, __FILE__, __LINE__);
  }
}

TEST_F(GuiData, EnumerationsMapToThePanelChoices) {
  // Indexed by the option value: provider 1 is shown as choice 3, 2 as 4, 3 as 2 and 4 as 1.
  const int image[5] = {0, 3, 4, 2, 1};
  // Element 0 is a filler, since the loop starts at 1. Options 2 and 4 both give choice 2 and
  // differ in the read-only flag alone.
  const int replace[5] = {0, 0, 2, 1, 2};  // option 1..4
  clientOptions o(CLBackup);
  optionCommonClass common(1, &o, 0);
  // Derives into a new record for every value and frees its allocations after the check, so the
  // loops below hold nothing over.
  auto derive = [&](auto&& check) {
    optCommonGuiData d;
    ASSERT_EQ(common.deriveGuiData(&o, &d), 1);
    check(d);
    listElementListDelete(d.virtualMountPoints);
    vltFree(d.defaultMC, __FILE__, __LINE__);
  };
  for (int v = 0; v <= 4; ++v) {
    o.snapshotProviderImage = v;
    derive([&](const optCommonGuiData& d) { EXPECT_EQ(d.snapProviderImage.value, image[v]) << v; });
  }
  for (int v = 1; v <= 4; ++v) {
    o.replace = v;
    derive([&](const optCommonGuiData& d) {
      EXPECT_EQ(d.replace.value, replace[v]) << v;
      EXPECT_EQ(d.replaceReadOnly.value, v == 4 ? 1 : 0) << v;
    });
  }
}

TEST_F(GuiData, FormatsZeroComeFromTheLocale) {
  char savedDate[kFmtStrSize];
  // The date format and the separators are global, so they are saved here and put back once the
  // record is derived.
  core::copyBounded(savedDate, sizeof savedDate, date_fmt_str);
  char savedThousands = thousand_sep, savedDecimal = decimal_sep;
  clientOptions o(CLBackup);
  o.dateFormat = 0;
  o.numberFormat = 0;
  // With both option values at 0 the derivation has to read these globals: this pattern must give
  // date choice 2, and '.' with ',' must give number choice 1.
  core::copyBounded(date_fmt_str, sizeof date_fmt_str, "%Y-%m-%d");
  thousand_sep = '.';
  decimal_sep = ',';
  optionCommonClass common(1, &o, 0);
  optCommonGuiData d;
  ASSERT_EQ(common.deriveGuiData(&o, &d), 1);
  core::copyBounded(date_fmt_str, sizeof date_fmt_str, savedDate);
  thousand_sep = savedThousands;
  decimal_sep = savedDecimal;
  EXPECT_EQ(d.dateFormat.value, 2);
  EXPECT_EQ(d.numberFormat.value, 1);
  listElementListDelete(d.virtualMountPoints);
  vltFree(d.defaultMC, __FILE__, __LINE__);
}

TEST_F(GuiData, TheRecordComesFromBothFiles) {
  optCommonGuiData* d = read("SERVERNAME alpha\nSCROLLLINES 40\nVERBOSE\n",
                             std::string(kSys) + "   TXNBYTELIMIT 25600\n");
  ASSERT_NE(d, nullptr) << error->rc << " " << error->line;
  // The files say alpha; the record holds the server name in upper case.
  EXPECT_STREQ(d->currentServer, "ALPHA");
  EXPECT_EQ(d->tcpPort.value, 1500);
  // The option is already given in kilobytes, so 25600 in the file shows as 25600, the same figure
  // the derivation test gets from 26214400 bytes.
  EXPECT_EQ(d->transactionSize.value, 25600);
  EXPECT_EQ(d->scrollLines.value, 40);
  EXPECT_EQ(d->verbose.value, 1);
  EXPECT_EQ(d->valid, 1);
  EXPECT_EQ(error->rc, 0u);
  freeCommonGuiData(d);
}

// ---- masks -------------------------------------------------------------------------------

// The options of the user file, as the panels' tables mark them; every other
// option of the record belongs in the system file.
const std::set<std::string> kUserFileOptions = {
    "GUITREEVIEWAFTERBACKUP", "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC", "TAPEPROMPT",
    "CLIENTVIEW", "STAGINGDIRECTORY", "VERBOSE", "SCROLLPROMPT", "SCROLLLINES",
    "COMPRESSALWAYS", "DOMAIN", "DOMAIN.IMAGE", "MEMORYEFFICIENTBACKUP", "BACKUPREGISTRY",
    "PRESERVELASTACCESSDATE", "RESETARCHIVEATTRIBUTE", "EFSDECRYPT", "AFSBACKUPMNTPNT",
    "DFSBACKUPMNTPNT", "ARCHSYMLINKASFILE", "REPLACE", "MAKESPARSEFILE", "RUNASSERVICE",
    "SNAPSHOTFSIDLERETRIES", "SNAPSHOTFSIDLEWAIT", "SNAPSHOTCACHELOCATION", "USEDIRECTORY",
    "TCPSENDDELAY", "TCPRECVDELAY", "LANGUAGE", "DATEFORMAT", "TIMEFORMAT", "NUMBERFORMAT",
    "TRACEFILE", "TRACEFLAGS", "TRACEMAX", "TRACESEGSIZE", "PASSWORD", "CHECKTHRESHOLDS",
    "RECONCILEINTERVAL", "MAXRECALLDAEMONS", "MINRECALLDAEMONS", "MAXRECONCILEPROC",
    "MAXTHRESHOLDPROC", "MIGFILEEXPIRATION", "OPTIONFORMAT", "KERNELMESSAGES",
    "RESTOREMIGSTATE", "SKIPMIGRATED"};

uint8_t maskOf(const optCommonGuiData* d, const optOffsetEntry& e) {
  // The table stores byte offsets into the record, so one loop can reach every mask without naming
  // the fields.
  return reinterpret_cast<const uint8_t*>(d)[e.maskOffset];
}

bool otherPlatform(const clientOptions& o, int id) {
  const optionEntry* row = o.optGetOptEntry(id);
  // A row for all platforms, or no row at all, does not count as foreign. Otherwise the option is
  // foreign when its platform bits share none with this build's.
  return row != nullptr && row->platformMask != kOptPlatformAll &&
         (row->platformMask & kOptBuildPlatformMask) == 0;
}

TEST_F(GuiData, EachMaskNamesTheFileOfItsOption) {
  int count = 0;
  while (optOffsetTable[count].optionId != 0) ++count;
  // A fixed count, so an entry added to or dropped from the table has to be noticed here.
  ASSERT_EQ(count, 157);
  optCommonGuiData* d = read("SERVERNAME alpha\n", kSys);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < count; ++i) {
    const optOffsetEntry& e = optOffsetTable[i];
    SCOPED_TRACE(e.keyword);
    // An entry with id 999 has a keyword that was not found, and its mask would say nothing about
    // a real option.
    ASSERT_NE(e.optionId, 999) << "not in the keyword table";
    uint8_t mask = maskOf(d, e);
    // The 24 statements share one mask: the last of them stands.
    if (e.maskOffset == offsetof(optCommonGuiData, statementMask)) continue;
    if (otherPlatform(*common->privateOptions(), e.optionId)) {
      // An option of another platform may be changed in neither file, so both update bits must be
      // clear.
      EXPECT_EQ(mask & 0x60, 0);
    } else if (kUserFileOptions.count(e.keyword)) {
      EXPECT_EQ(mask & 0x60, SOURCE_UPDATE_USER);
    } else {
      EXPECT_EQ(mask & 0x60, SOURCE_UPDATE_SYSTEM);
    }
  }
  // The statements of this platform may be written even though the last
  // statement keyword of the table is another platform's.
  EXPECT_EQ(d->statementMask & 0x60, SOURCE_UPDATE_SYSTEM);
  freeCommonGuiData(d);
}

TEST_F(GuiData, AReadOnlySystemFileLeavesOnlyTheUserOptionsEditable) {
  write("vlt.sys", kSys);
  // The mode has to change before the option object is built, which is why this test writes the
  // files itself instead of calling read().
  chmod(dir.file("vlt.sys").c_str(), 0444);
  write("vlt.opt", "SERVERNAME alpha\n");
  common = std::make_unique<optionCommonClass>(1, source.get(), 0);
  optCommonGuiData* d = common->getCommonGuiData(error);
  ASSERT_NE(d, nullptr);
  // The read-only file is reported through code 420, yet the record is still returned and can be
  // used for the user options.
  EXPECT_EQ(error->rc, 420u);
  // Keeps the loop from passing on a record in which nothing at all may be changed.
  bool anyUser = false;
  for (const optOffsetEntry* e = optOffsetTable; e->optionId != 0; ++e) {
    EXPECT_EQ(maskOf(d, *e) & SOURCE_UPDATE_SYSTEM, 0) << e->keyword;
    if (maskOf(d, *e) & SOURCE_UPDATE_USER) anyUser = true;
  }
  EXPECT_TRUE(anyUser);
  EXPECT_EQ(d->scrollLines.mask & 0x60, SOURCE_UPDATE_USER);
  freeCommonGuiData(d);
}

TEST_F(GuiData, AServerForcedOptionCannotBeChanged) {
  optCommonGuiData* d = read("SERVERNAME alpha\n", kSys);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tcpPort.mask & 0x60, SOURCE_UPDATE_SYSTEM);
  // The low five bits tell where the value came from, the two bits of 0x60 which file may change
  // it.
  EXPECT_EQ(d->tcpPort.mask & 0x1F, 0x10);  // read from the option files
  // The forced flag is added to the source bits by hand; getBitMasks() then has to work the masks
  // out again and drop the update bits while keeping the flag.
  common->privateOptions()->optSource[options::kOptIdTcpPort] |= kOptSrcServerForced;
  ASSERT_EQ(common->getBitMasks(d), 1);
  EXPECT_EQ(d->tcpPort.mask & 0x60, 0);
  EXPECT_EQ(d->tcpPort.mask & kOptSrcServerForced, kOptSrcServerForced);
  EXPECT_EQ(common->getBitMasks(nullptr), 0);
  freeCommonGuiData(d);
}

// ---- the trace dump ----------------------------------------------------------------------

TEST_F(GuiData, TheDumpNeverShowsThePassword) {
  traceToConsole();
  TR_CONFIG = 1;
  optCommonGuiData* d = read("SERVERNAME alpha\n",
                             std::string(kSys) + "   PASSWORDACCESS GENERATE\n");
  ASSERT_NE(d, nullptr);
  // The passwords are planted after the record was read, so the search below looks for texts known
  // to be in it.
  core::copyBounded(d->password.text, sizeof d->password.text, "s3cretPw");
  core::copyBounded(d->vmPassword.text, sizeof d->vmPassword.text, "vmS3cret");
  common->printCommonGuiData(d);
  TR_CONFIG = 0;
  const std::string dump = trace_test::consoleText();
  // Finding the headings proves the dump was written; without them the missing passwords would
  // prove nothing.
  EXPECT_NE(dump.find("General Panel:"), std::string::npos);
  EXPECT_NE(dump.find("VM Backup Panel:"), std::string::npos);
  EXPECT_NE(dump.find("Tracing client options follows:"), std::string::npos);
  EXPECT_EQ(dump.find("s3cretPw"), std::string::npos);
  EXPECT_EQ(dump.find("vmS3cret"), std::string::npos);
  freeCommonGuiData(d);
}

TEST_F(GuiData, NullArgumentsGiveZero) {
  clientOptions o(CLBackup);
  optionCommonClass common(1, &o, 0);
  optCommonGuiData d;
  EXPECT_EQ(common.deriveGuiData(nullptr, &d), 0);
  EXPECT_EQ(common.deriveGuiData(&o, nullptr), 0);
  EXPECT_EQ(common.updateClientData(nullptr, &d), 0);
  // Here the null argument is the error object, and the answer is a null record instead of 0.
  EXPECT_EQ(common.getCommonGuiData(nullptr), nullptr);
}

// Values go from options to the record and back into a second option object. Those picked here
// pass through a conversion, such as bytes to kilobytes or option value to panel index.
TEST_F(GuiData, UpdateClientDataInvertsTheDerivation) {
  clientOptions from(CLBackup);
  from.txnByteLimit = 26214400;
  from.errorLogRetention = 7;
  strcpy(from.errorLogRetentionDisp, "S");
  from.replace = 4;
  from.snapshotProviderImage = 2;
  from.commMethod = 6;
  // A whole number of kilobytes survives the trip. 33793 would not: it shows as 34 and would come
  // back as 34816.
  from.tcpBuffSize = 34 * 1024;
  optionCommonClass common(1, &from, 0);
  optCommonGuiData d;
  ASSERT_EQ(common.deriveGuiData(&from, &d), 1);
  // A second object of its own, so the expected values have to come out of the record and cannot
  // be left over from the source.
  clientOptions to(CLBackup);
  ASSERT_EQ(common.updateClientData(&to, &d), 1);
  EXPECT_EQ(to.txnByteLimit, 26214400u);
  EXPECT_EQ(to.errorLogRetention, 7);
  EXPECT_STREQ(to.errorLogRetentionDisp, "S");
  EXPECT_EQ(to.replace, 4);
  EXPECT_EQ(to.snapshotProviderImage, 2);
  EXPECT_EQ(to.commMethod, 6);
  EXPECT_EQ(to.tcpBuffSize, 34u * 1024u);
  listElementListDelete(d.virtualMountPoints);
  vltFree(d.defaultMC, __FILE__, __LINE__);
}

}  // namespace
