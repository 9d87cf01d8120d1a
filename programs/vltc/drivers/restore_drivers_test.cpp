// The restore-family drivers against a recording restore engine: which
// requests the operands, options and server capabilities make (one table of
// cases), the refusals with their messages and results, file lists read
// from small fixture files, the prompts answered from scripted standard
// input, and the restartable-restore chooser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/platform/tape_device.h"
#include "common/restore/restart_list.h"
#include "common/restore/restore_spec.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restart_restore.h"
#include "programs/vltc/drivers/restore_helpers.h"
#include "programs/vltc/drivers/restore_engine_test_support.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace {

using namespace drivers_test;

// Every row starts from the same command state and server bits, changes one thing through set, and
// runs the driver against the recording engine. The first request it made is then compared field
// by field.
TEST_F(RestoreDrivers, SourcesDestinationsOptionsAndCapabilities) {
  const std::string to = "@/";  // stands for the destination directory with its "/"
  // The columns from nqr to dest are compared when a request was made, so a refused row fills them
  // with zeros that nobody reads. The checkFs column is compared for refused rows as well.
  struct Row {
    const char* name;
    std::vector<std::string> ops;
    std::function<void(RestoreDrivers*)> set;
    int result;
    const char* message;  // shown, or null
    int requests;
    int nqr, type, wholeDir, wildcard;
    bool dest;
    int checkFs;  // calls of checkDestinationFS
  };
  auto none = [](RestoreDrivers*) {};
  const Row rows[] = {
      {"a file alone restores in place", {"/data/u/a.txt"}, none, 0, nullptr, 1, 0, 1, 0, 0,
       false, 1},
      {"a directory's files to a directory are no-query", {"/data/u/*", to}, none, 0, nullptr, 1,
       1, 2, 1, 1, true, 0},
      {"a whole file space is no-query of type 4", {"/data", to}, none, 0, nullptr, 1, 1, 4, 1, 0,
       true, 0},
      {"a name pattern stays classic", {"/data/u/a*", to}, none, 0, nullptr, 1, 0, 1, 0, 1, true,
       0},
      {"a server without no-query restore", {"/data/u/*", to},
       [](RestoreDrivers* t) { t->bits({29}); }, 0, nullptr, 1, 0, 1, 1, 1, true, 0},
      {"INACTIVE", {"/data/u/*", to}, [](RestoreDrivers*) { vltcCB.inactive = 1; }, 0, nullptr,
       1, 0, 1, 1, 1, true, 0},
      {"LATEST", {"/data/u/*", to}, [](RestoreDrivers*) { vltcCB.latest = 1; }, 0, nullptr, 1, 0,
       1, 1, 1, true, 0},
      {"PICK", {"/data/u/*", to}, [](RestoreDrivers*) { vltcCB.pick = 1; }, 0, nullptr, 1, 0, 1,
       1, 1, true, 0},
      {"FROMDATE", {"/data/u/*", to}, [](RestoreDrivers*) { vltcCB.fromDateGiven = 1; }, 0,
       nullptr, 1, 0, 1, 1, 1, true, 0},
      {"TODATE", {"/data/u/*", to}, [](RestoreDrivers*) { vltcCB.toDateGiven = 1; }, 0, nullptr,
       1, 0, 1, 1, 1, true, 0},
      {"VOLINFORMATION", {"/data/u/*", to}, [](RestoreDrivers*) { vltcCB.volInformation = 1; }, 0,
       nullptr, 1, 0, 1, 1, 1, true, 0},
      {"DISABLENQR", {"/data/u/*", to}, [](RestoreDrivers* t) { t->options->disableNQR = 1; }, 0,
       nullptr, 1, 0, 1, 1, 1, true, 0},
      {"PITDATE with no-query restore", {"/data/u/*", to},
       [](RestoreDrivers*) { vltcCB.pitDateGiven = 1; }, 0, nullptr, 1, 1, 2, 1, 1, true, 0},
      {"PITDATE without it is refused first", {"/data/u/*", to},
       [](RestoreDrivers* t) {
         // The list {29} leaves bit 6 out but keeps the group bit, so the refusal can come from
         // the point in time alone.
         vltcCB.pitDateGiven = 1;
         t->bits({29});
       },
       -1, "VLM1093E", 0, 0, 0, 0, 0, false, 0},
      {"a file name destination for a pattern", {"/data/u/*", "@/x"}, none, -1, "VLM1082E", 0, 0,
       0, 0, 0, false, 0},
      {"a file name destination for one file", {"/data/u/a.txt", "@/b.txt"}, none, 0, nullptr, 1,
       0, 1, 0, 0, true, 0},
      {"a wildcard in the directory part", {"/data/*/a.txt"}, none, -1, "VLM1081E", 0, 0, 0, 0, 0,
       false, 0},
      {"another node's data without destination", {"/data/u/a.txt"},
       [](RestoreDrivers*) { std::snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "OTHER"); },
       -1, "VLM1906E", 0, 0, 0, 0, 0, false, 0},
      {"another node's data with a destination", {"/data/u/a.txt", to},
       [](RestoreDrivers*) { std::snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "OTHER"); },
       0, nullptr, 1, 0, 1, 0, 0, true, 0},
      {"a file system that is not there", {"/data/u/a.txt"},
       [](RestoreDrivers*) { rec.checkFsRc = 124; }, -1, "VLM1395E", 0, 0, 0, 0, 0, false, 1},
      {"a restricted server", {"/data/u/a.txt"}, [](RestoreDrivers* t) { t->bits({6, 31}); }, 929,
       "VLM1448E", 0, 0, 0, 0, 0, false, 0},
      {"no operand", {}, none, -1, "VLM1079E", 0, 0, 0, 0, 0, false, 0},
      {"the controller's failure", {"/data/u/a.txt"}, [](RestoreDrivers*) { rec.waitRc = 12; }, 4,
       nullptr, 1, 0, 1, 0, 0, false, 1},
      {"failed objects", {"/data/u/a.txt"}, [](RestoreDrivers*) { rec.failed = 3; }, 4, nullptr,
       1, 0, 1, 0, 0, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> ops = row.ops;
    // The rows are built before the directory's name is put in, so "@/x" turns into that directory
    // followed by "/x". The work is done on a copy because the rows are const.
    for (std::string& o : ops)
      if (o[0] == '@') o = dst + o.substr(1);
    // This call also puts the command's options and the engine's record back. Without that the
    // PITDATE row would still see the INACTIVE and LATEST of rows before it, and the request
    // counts would add up. It therefore has to come before set.
    command(kCmdRestore, kSubNoSubcommand, ops);
    bits({6, 29});
    // The DISABLENQR row changes the client options and not the command state, so the option is
    // cleared here for the rows that follow.
    options->disableNQR = 0;
    row.set(this);
    EXPECT_EQ(WqcRestore(sess), row.result) << allShown();
    if (row.message != nullptr) {
      EXPECT_EQ(shown(row.message), 1) << allShown();
    }
    // An ASSERT and not an EXPECT, because the code below indexes the first request.
    ASSERT_EQ(static_cast<int>(rec.requests.size()), row.requests) << allShown();
    EXPECT_EQ(rec.checkFsCalls, row.checkFs);
    if (row.requests == 0) continue;
    const Taken& t = rec.requests[0];
    EXPECT_EQ(t.func, kFuncRestore);
    EXPECT_EQ(t.noQueryRestore, row.nqr);
    EXPECT_EQ(t.specType, row.type);
    EXPECT_EQ(t.wholeDir, row.wholeDir);
    EXPECT_EQ(t.hasWildcard, row.wildcard);
    EXPECT_EQ(t.hasDest, row.dest);
    EXPECT_EQ(t.procSubDirs, 1);
    // WqcRestore passes 0 as the second argument of addRequest even for a single source; the end
    // of the stream is told apart from the requests.
    EXPECT_EQ(t.last, 0);
    EXPECT_EQ(t.description, "*");
    // The stream ends with the done token, once.
    EXPECT_EQ(rec.doneTokens, 1);
    // These are the function state and the restore type that WqcRestore hands to RestoreInit.
    EXPECT_EQ(rec.funcState, 5);
    EXPECT_EQ(rec.restType, 0);
  }
}

TEST_F(RestoreDrivers, DestinationDirectoryAndDatesReachTheRequest) {
  command(kCmdRestore, kSubNoSubcommand, {"/data/u/*", dst + "/"});
  vltcCB.pitDateGiven = 1;
  // The year is two bytes with the high one first: 0x07E9 is 2025.
  vltcCB.pitDate = nfDate{{0x07, 0xE9}, 3, 4, 5, 6, 7};
  // A verbose level is needed for the opening message 11151, which is checked below.
  options->verbose = 4;
  EXPECT_EQ(WqcRestore(sess), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  const Taken& t = rec.requests[0];
  // Each part keeps its leading delimiter, so fs, hl and ll put together give the operand back.
  EXPECT_EQ(t.fs, "/data");
  EXPECT_EQ(t.hl, "/u");
  EXPECT_EQ(t.ll, "/*");
  EXPECT_EQ(t.destHl, dst);
  EXPECT_EQ(t.destLl, "");  // a destination ending in "/" is a directory
  EXPECT_EQ(t.pitDateSet, 1);
  EXPECT_EQ(shown("VLM11151I"), 1);
  EXPECT_EQ(rec.quiet, 0);
}

TEST_F(RestoreDrivers, GroupRestoreRules) {
  // The destination is judged by its last character: without the closing "/" it is refused,
  // whatever is on the disk under that name.
  command(kCmdRestore, kSubGroup, {"/data/g1", dst});
  EXPECT_EQ(WqcRestore(sess), -1);
  EXPECT_EQ(shown("VLM1082E"), 1) << allShown();
  EXPECT_TRUE(rec.requests.empty());

  command(kCmdRestore, kSubGroup, {"/data/g1", dst + "/"});
  EXPECT_EQ(WqcRestore(sess), 0) << allShown();
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].groupRestore, 1);

  // A group is named exactly, so a pattern is refused here although an ordinary restore takes one.
  command(kCmdRestore, kSubGroup, {"/data/g*", dst + "/"});
  EXPECT_EQ(WqcRestore(sess), -1);
  EXPECT_EQ(shown("VLM0994E"), 1) << allShown();

  // Bit 29 is missing now. The result is the downlevel code 58, and no engine is made because the
  // test comes before RestoreInit.
  bits({6});
  command(kCmdRestore, kSubGroup, {"/data/g1", dst + "/"});
  EXPECT_EQ(WqcRestore(sess), 58);
  EXPECT_EQ(rec.engines, 0);
}

TEST_F(RestoreDrivers, SignOnFailureEndsBeforeAnything) {
  // The sign-on is a replaceable function; this one refuses, and WqcRestore turns the refusal into
  // -1 before it builds a controller.
  cli::checkSession = refusedSignOn;
  command(kCmdRestore, kSubNoSubcommand, {"/data/u/a.txt"});
  EXPECT_EQ(WqcRestore(sess), -1);
  EXPECT_EQ(rec.engines, 0);
}

TEST_F(RestoreDrivers, RestartRestoreLooksAtNoOperandNorFileList) {
  // No server answers here: the restart list cannot be read, and nothing of
  // the command line was looked at before.
  command(kCmdRestore, kSubNoSubcommand, {"/data/*/a.txt"});
  // Both traps are set at once: the operand has a wildcard in its directory part, which would give
  // 1081, and the file list does not exist, which would give 104. Restart has to win over both.
  vltcCB.restartRequested = 1;
  vltcCB.fileListGiven = 1;
  std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s/missing.txt", install.path().c_str());
  testing::internal::CaptureStderr();
  int rc = WqcRestore(sess);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 104);
  // A file list that cannot be opened reports 1081 on standard error, while a bad source reports
  // it through the message callbacks, so both places are searched.
  EXPECT_EQ(err.find("VLM1081E"), std::string::npos) << err;
  EXPECT_EQ(shown("VLM1081E"), 0) << allShown();
  // The controller was initialised, which shows that the failure came from the restart branch and
  // not from an earlier refusal.
  EXPECT_EQ(rec.inits, 1);
  EXPECT_TRUE(rec.requests.empty());
}

TEST_F(RestoreDrivers, FileListsOfRestore) {
  // Quoted tokens keep their blanks; comments, blank lines and CR LF ends.
  command(kCmdRestore, kSubNoSubcommand, {dst + "/"});
  // Of these seven lines four name a source. Words after the first token are ignored, an unquoted
  // token ends at its first blank, and the last line counts although no line end follows it.
  fileList("good.txt",
           "* a comment\r\n\r\n  \"/data/u/a b.txt\" trailing words\r\n'/data/u/c d'\n"
           "/data/u/e.txt more\n   \n/home/x");
  EXPECT_EQ(WqcRestore(sess), 0) << allShown();
  ASSERT_EQ(rec.requests.size(), 4u);
  EXPECT_EQ(rec.requests[0].ll, "/a b.txt");
  EXPECT_EQ(rec.requests[1].ll, "/c d");
  EXPECT_EQ(rec.requests[2].ll, "/e.txt");
  EXPECT_EQ(rec.requests[3].fs, "/home");
  // The single operand is the destination here, since the sources come from the list, and it
  // applies to every entry.
  for (const Taken& t : rec.requests) {
    EXPECT_EQ(t.fromFileList, 1u);
    EXPECT_EQ(t.noQueryRestore, 0);  // a file list is always the classic road
    EXPECT_TRUE(t.hasDest);
  }

  // Comments only: 1092 and 4, nothing queued.
  command(kCmdRestore, kSubNoSubcommand, {});
  // No entry reaches the loop, so the count stays 0. That is what separates this case from a list
  // whose entries are all bad.
  fileList("comments.txt", "* one\n\n*two\r\n");
  EXPECT_EQ(WqcRestore(sess), 4);
  EXPECT_EQ(shown("VLM1092E"), 1) << allShown();
  EXPECT_TRUE(rec.requests.empty());

  // One bad entry among good ones: the good ones go, the run gives 4.
  command(kCmdRestore, kSubNoSubcommand, {});
  // The wildcard in the directory part makes the second line unusable. It is skipped, and the
  // third line is still read.
  fileList("mixed.txt", "/data/u/a.txt\n/data/*/b.txt\n/data/u/c.txt\n");
  EXPECT_EQ(WqcRestore(sess), 4);
  EXPECT_EQ(rec.requests.size(), 2u);
  // Both queued requests went through; the 1 is the skipped line, which the driver adds to the
  // failures.
  EXPECT_EQ(rec.failed, 1u);
  EXPECT_EQ(shown("VLM1081E"), 1) << allShown();

  // A pattern in a file list is refused, as is a file-name destination.
  command(kCmdRestore, kSubNoSubcommand, {});
  // The same pattern is accepted as an operand. In a list it counts as a skipped entry, hence 4
  // and not -1.
  fileList("pattern.txt", "/data/u/*\n");
  EXPECT_EQ(WqcRestore(sess), 4);
  EXPECT_TRUE(rec.requests.empty());
  // A bad destination would be wrong for every entry, so it ends the command with -1 where a bad
  // source would just be skipped.
  command(kCmdRestore, kSubNoSubcommand, {dst + "/name"});
  fileList("one.txt", "/data/u/a.txt\n");
  EXPECT_EQ(WqcRestore(sess), -1);
  EXPECT_EQ(shown("VLM1082E"), 1) << allShown();
}

TEST_F(RestoreDrivers, AFileListLineLongerThanItsBufferIsRefusedWhole) {
  // A path that fills the buffer to its last byte.
  std::string fits = "/data/u";
  // Adds ten characters at a time as long as at least one is left over, then fills up with "c".
  // The path ends at exactly one less than the buffer size, which leaves the last byte for the
  // closing NUL, and its directory names stay short.
  while (fits.size() + 10 < static_cast<size_t>(drivers::kFileListLineSize) - 1)
    fits += "/bbbbbbbbb";
  fits += std::string(drivers::kFileListLineSize - 1 - fits.size(), 'c');
  ASSERT_EQ(fits.size(), static_cast<size_t>(drivers::kFileListLineSize - 1));

  // Split at the buffer, this line would name two sources the user never
  // gave: the buffer's path and "/data/u/victim".
  std::string longLine = fits + "/data/u/victim";
  command(kCmdRestore, kSubNoSubcommand, {});
  // The good lines on both sides show that reading goes on at the right place: the rest of the
  // long line must be used up and not taken for the next entry.
  fileList("long.txt", "/data/u/first\n" + longLine + "\n/data/u/last\n");
  EXPECT_EQ(WqcRestore(sess), 4);
  ASSERT_EQ(rec.requests.size(), 2u) << allShown();
  EXPECT_EQ(rec.requests[0].ll, "/first");
  EXPECT_EQ(rec.requests[1].ll, "/last");
  // The long line counts as one failure, not as two for its two halves.
  EXPECT_EQ(rec.failed, 1u);
  EXPECT_EQ(shown("VLM1081E"), 1);
  // The message quotes the first 64 characters of the line and then a blank, so a huge line does
  // not flood the output.
  EXPECT_NE(allShown().find(longLine.substr(0, 64) + " "), std::string::npos) << allShown();

  // The path alone is still read, with its end just behind the buffer, also
  // as CR LF, or at the end of the file.
  command(kCmdRestore, kSubNoSubcommand, {});
  // The same path three times, ended by LF, by CR LF and by the end of the file. In all three the
  // line end lies outside the buffer and must not be mistaken for more of the path.
  fileList("fits.txt", fits + "\n" + fits + "\r\n" + fits);
  EXPECT_EQ(WqcRestore(sess), 0) << allShown();
  ASSERT_EQ(rec.requests.size(), 3u);
  // Cutting the five characters of "/data" leaves the directory and name parts.
  for (const Taken& t : rec.requests) EXPECT_EQ(t.hl + t.ll, fits.substr(5));
}

TEST_F(RestoreDrivers, FileListThatCannotBeOpened) {
  command(kCmdRestore, kSubNoSubcommand, {});
  vltcCB.fileListGiven = 1;
  std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s/missing.txt", install.path().c_str());
  // The refusal is printed straight to standard error, so it is caught there and not through the
  // message callbacks.
  testing::internal::CaptureStderr();
  // The code for a list that cannot be opened, not the general 4, and it is given before any pool
  // or engine is made.
  EXPECT_EQ(WqcRestore(sess), 104);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VLM1081E"), std::string::npos) << err;
  EXPECT_NE(err.find("missing.txt"), std::string::npos) << err;
}

TEST_F(RestoreDrivers, Retrieve) {
  // Bit 6 offers no-query restore and the source would qualify for it in RESTORE. The request
  // below still has to stay classic with type 1, which shows that RETRIEVE does not use the bit.
  bits({6, 29});
  options->verbose = 4;
  command(kCmdRetrieve, kSubNoSubcommand, {"/data/u/*", dst + "/"});
  EXPECT_EQ(WqcRetrieve(sess), 0) << allShown();
  EXPECT_EQ(shown("VLM11152I"), 1);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].func, kFuncRetrieve);
  // Without a description the request matches all of them.
  EXPECT_EQ(rec.requests[0].description, "*");
  EXPECT_EQ(rec.requests[0].noQueryRestore, 0);
  EXPECT_EQ(rec.requests[0].specType, 1);
  EXPECT_EQ(rec.funcState, 6);
  EXPECT_EQ(rec.restType, 1);

  command(kCmdRetrieve, kSubNoSubcommand, {"/data/u/*", dst + "/"});
  // The flag and the text are separate fields, and both are set here for the description to reach
  // the request.
  vltcCB.descriptionGiven = 1;
  std::snprintf(vltcCB.description, sizeof vltcCB.description, "d1");
  EXPECT_EQ(WqcRetrieve(sess), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].description, "d1");

  // As in RESTORE, data of another node is not put back in place without a destination.
  command(kCmdRetrieve, kSubNoSubcommand, {"/data/u/a.txt"});
  std::snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "OTHER");
  EXPECT_EQ(WqcRetrieve(sess), -1);
  EXPECT_EQ(shown("VLM1906E"), 1) << allShown();

  command(kCmdRetrieve, kSubNoSubcommand, {"/data/u/a.txt"});
  // Set after the command, which resets the record. With no destination given the file system
  // check runs and its failure ends the command.
  rec.checkFsRc = 124;
  EXPECT_EQ(WqcRetrieve(sess), -1);
  EXPECT_EQ(shown("VLM1395E"), 1) << allShown();
}

TEST_F(RestoreDrivers, DeleteArchiveAndDeleteBackup) {
  // The driver is a column, so the archive and the backup form share one table. In refused rows
  // func, prompt and delType are zeros that are not compared.
  struct Row {
    const char* name;
    int (*driver)(Sess_o*);
    std::vector<std::string> ops;
    std::function<void(RestoreDrivers*)> set;
    int result;
    const char* message;
    int requests;
    func_t func;
    int prompt;
    uint32_t delType;
  };
  auto none = [](RestoreDrivers*) {};
  const Row rows[] = {
      {"archive delete asks by default", WqcDeleteArchive, {"/data/u/*"}, none, 0, nullptr, 1,
       kFuncArchDelete, 1, 0},
      {"archive delete without prompt", WqcDeleteArchive, {"/data/u/a.txt"},
       [](RestoreDrivers*) { vltcCB.noPrompt = 1; }, 0, nullptr, 1, kFuncArchDelete, 0, 0},
      {"archive delete not permitted", WqcDeleteArchive, {"/data/u/a.txt"},
       [](RestoreDrivers* t) { t->sess->sessSetUint8(13, 2); }, -1, "VLM1127E", 0, 0, 0, 0},
      {"another node's archive needs no destination", WqcDeleteArchive, {"/data/u/a.txt"},
       [](RestoreDrivers*) { std::snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "OTHER"); },
       0, nullptr, 1, kFuncArchDelete, 1, 0},
      {"backup delete of the active versions", WqcDeleteBackup, {"/data/u/a.txt"}, none, 0,
       nullptr, 1, kFuncBackDelete, 1, 0},
      {"DELTYPE ALL below a directory", WqcDeleteBackup, {"/data/u/*"},
       [](RestoreDrivers*) {
         vltcCB.delType = 2;
         vltcCB.noPrompt = 1;
       },
       0, nullptr, 1, kFuncBackDelete, 0, 2},
      {"DELTYPE ALL of a single file", WqcDeleteBackup, {"/data/u/a.txt"},
       [](RestoreDrivers*) { vltcCB.delType = 2; }, -1, "VLM1598E", 0, 0, 0, 0},
      {"DELTYPE ALL of a name pattern", WqcDeleteBackup, {"/data/u/a*"},
       [](RestoreDrivers*) { vltcCB.delType = 2; }, -1, "VLM1598E", 0, 0, 0, 0},
      {"a whole file space is not a delete source", WqcDeleteBackup, {"/data"}, none, -1,
       "VLM1081E", 0, 0, 0, 0},
      {"backup delete not permitted", WqcDeleteBackup, {"/data/u/a.txt"},
       [](RestoreDrivers* t) { t->sess->sessSetUint8(14, 2); }, -1, "VLM1519E", 0, 0, 0, 0},
      {"backup delete on a restricted server", WqcDeleteBackup, {"/data/u/a.txt"},
       [](RestoreDrivers* t) { t->bits({31}); }, 929, "VLM1448E", 0, 0, 0, 0},
      {"no operand", WqcDeleteArchive, {}, none, -1, "VLM1079E", 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    command(kCmdDelete, kSubNoSubcommand, row.ops);
    // Attributes 13 and 14 are the archive and backup delete permissions. Rows that set one of
    // them to 2 expect a refusal, so both go back to 1 before each row, as they belong to the
    // session and not to the command.
    sess->sessSetUint8(13, 1);
    sess->sessSetUint8(14, 1);
    bits({6, 29});
    row.set(this);
    EXPECT_EQ(row.driver(sess), row.result) << allShown();
    if (row.message != nullptr) {
      EXPECT_EQ(shown(row.message), 1) << allShown();
    }
    ASSERT_EQ(static_cast<int>(rec.requests.size()), row.requests);
    if (row.requests == 0) continue;
    // The prompt flag travels in the request: 1 unless NOPROMPT was given. These drivers do not
    // ask the question themselves.
    EXPECT_EQ(rec.requests[0].func, row.func);
    EXPECT_EQ(rec.requests[0].prompt, row.prompt);
    EXPECT_EQ(rec.requests[0].deleteSelect, row.delType);
    EXPECT_EQ(rec.requests[0].hasDest, false);
    // Each driver starts its engine with its own function state, 4 for archive and 36 for backup.
    // The restore type is 1 for archive data, as with RETRIEVE, and 0 for backup data.
    EXPECT_EQ(rec.funcState, row.func == kFuncArchDelete ? 4 : 36);
    EXPECT_EQ(rec.restType, row.func == kFuncArchDelete ? 1 : 0);
  }
}

TEST_F(RestoreDrivers, DeleteFromAnEmptyFileList) {
  command(kCmdDelete, kSubArchive, {});
  // An empty list gives 1081 here, where RESTORE has its own message 1092 for it. The result is 4
  // in both.
  fileList("empty.txt", "* nothing\n");
  EXPECT_EQ(WqcDeleteArchive(sess), 4);
  EXPECT_EQ(shown("VLM1081E"), 1) << allShown();
}

TEST_F(RestoreDrivers, ExpireAsksUnlessNoPrompt) {
  // "no": 1074, 0 and nothing queued.
  command(kCmdExpire, kSubNoSubcommand, {"/data/u/a.txt"});
  options->verbose = 4;
  {
    // The scripted input lives for this block only, so the answer cannot leak into the second run
    // below.
    ScriptedStdin answers("n\n");
    // Declining is a valid answer and not a failure, hence 0 although nothing was expired.
    EXPECT_EQ(WqcBackExpire(sess), 0);
  }
  EXPECT_EQ(shown("VLM1883I"), 1);
  EXPECT_EQ(shown("VLM1887W"), 1);
  EXPECT_EQ(shown("VLM1074E"), 1);
  EXPECT_TRUE(rec.requests.empty());

  // "yes": one request standing alone, and the summary.
  command(kCmdExpire, kSubNoSubcommand, {"/data/u/a.txt"});
  {
    ScriptedStdin answers("y\n");
    EXPECT_EQ(WqcBackExpire(sess), 0) << allShown();
  }
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].func, kFuncBackExpire);
  // Unlike the requests of RESTORE, this one is marked as the last.
  EXPECT_EQ(rec.requests[0].last, 1);
  EXPECT_EQ(rec.funcState, 16);
  EXPECT_EQ(shown("VLM1884I"), 1) << allShown();

  // NOPROMPT asks nothing.
  command(kCmdExpire, kSubNoSubcommand, {"/data/u/a.txt"});
  // No input is scripted for this run, as the driver must not reach for an answer at all.
  vltcCB.noPrompt = 1;
  EXPECT_EQ(WqcBackExpire(sess), 0);
  EXPECT_EQ(shown("VLM1887W"), 0);
  EXPECT_EQ(rec.requests.size(), 1u);
}

TEST_F(RestoreDrivers, ExpireSkipsWhatItCannotUseAndCountsIt) {
  command(kCmdExpire, kSubNoSubcommand, {});
  vltcCB.noPrompt = 1;
  // Two of the four lines are unusable: the pattern, and a path that belongs to no known file
  // system. Each gives one 1081, and the good lines around them are still queued.
  fileList("expire.txt", "/data/u/a.txt\n/data/u/*\n/nowhere\n/data/u/b.txt\n");
  // Skipped sources alone leave the result 0; the summary counts them.
  EXPECT_EQ(WqcBackExpire(sess), 0) << allShown();
  ASSERT_EQ(rec.requests.size(), 2u);
  EXPECT_EQ(rec.requests[0].pick, 0);
  EXPECT_EQ(rec.requests[0].fromFileList, 1u);
  EXPECT_EQ(shown("VLM1081E"), 2) << allShown();
  // The summary names the list and the number of skipped sources. It is the one place where the
  // user learns of them, since the result stays 0.
  EXPECT_NE(allShown().find("expire.txt finished with 2 failures"), std::string::npos)
      << allShown();

  // Objects that fail make it 4.
  command(kCmdExpire, kSubNoSubcommand, {"/data/u/a.txt"});
  vltcCB.noPrompt = 1;
  // Here an object fails in the engine, and that, unlike a skipped source, does change the result
  // to 4.
  rec.failed = 1;
  EXPECT_EQ(WqcBackExpire(sess), 4);
  EXPECT_EQ(shown("VLM1885W"), 1) << allShown();
}

// A client table in which every file system is journaled.
_CorrCInfo journaledEntry{};
// Loading reports success without contacting a server or filling in anything; the lookup below
// makes up the entry.
int emptyLoad(corrCTable_t*, uint16_t, const char*, const char*, Comm_p*, int) { return 0; }
// The same static entry answers every name, so whichever file space the driver asks for is found.
ctEntry_p anyEntry(corrCTable_t*, void*, const char*, const char*) { return &journaledEntry; }
uint32_t journaled(corrCTable_t*, ctEntry_p) { return 1; }
corrCTable_t* journaledTable() {
  corrCTable_t* t = new_CorrCTable();
  // The table is a real one in which three of the function pointers are exchanged. A null table is
  // passed on for the caller to deal with.
  if (t != nullptr) {
    t->ctGetTable = emptyLoad;
    t->ctFindItem = anyEntry;
    t->ctIsJournaled = journaled;
  }
  return t;
}

TEST_F(RestoreDrivers, ExpireSkipsAJournaledFileSpace) {
  // The hook is global to the process, so the real constructor is put back straight after the
  // call, ahead of the checks.
  drivers::newClientTable = journaledTable;
  command(kCmdExpire, kSubNoSubcommand, {"/data/u/a.txt"});
  vltcCB.noPrompt = 1;
  EXPECT_EQ(WqcBackExpire(sess), 0);
  drivers::newClientTable = new_CorrCTable;
  // The source was readable and no prompt was due, so the journal answer alone kept it from being
  // queued.
  EXPECT_TRUE(rec.requests.empty());
  EXPECT_EQ(shown("VLM1892W"), 1) << allShown();
  EXPECT_NE(allShown().find("file space /data"), std::string::npos) << allShown();
  EXPECT_EQ(shown("VLM1885W"), 1) << allShown();
}

// One restartable restore's option block as the server sends it: preserve
// path, replace, subdirectories, the source, the destination, if-newer and
// the subfile path (each string with its two-byte length and its NUL).
std::string restartBlock(const std::string& source, const std::string& dest) {
  // The length counts the closing NUL and goes high byte first: "ab" becomes 00 03 'a' 'b' 00. An
  // empty value is just 00 00, without a NUL.
  auto field = [](const std::string& v) {
    std::string z = v.empty() ? std::string() : v + std::string(1, '\0');
    return std::string(1, static_cast<char>(z.size() >> 8)) +
           std::string(1, static_cast<char>(z.size() & 0xFF)) + z;
  };
  // The explicit length 3 is needed because the block starts with a zero byte, at which a plain
  // literal would end as an empty string.
  return std::string("\x00\x02\x01", 3) + field(source) + field(dest) + std::string("\x01", 1) +
         field("");
}

// Supplies a list with two entries, the first without a destination and the second with one, so
// that the listing shows both wordings and the numbers 1 and 2 are the valid answers.
class RestartChooser : public RestoreDrivers {
 protected:
  void SetUp() override {
    // The base fixture comes first here and last in TearDown, so the list lives inside the
    // fixture's own lifetime.
    RestoreDrivers::SetUp();
    list = new_RestartList();
    ASSERT_NE(list, nullptr);
    for (auto [source, dest] : {std::pair<std::string, std::string>{"/data/u/*", ""},
                                {"/home/v/*", "/restore/here/"}}) {
      std::string block = restartBlock(source, dest);
      RestartOpts_t opts{};
      ASSERT_NE(AddRestartItem(list, &opts, reinterpret_cast<const uint8_t*>(block.data()),
                               static_cast<uint16_t>(block.size()), "ALPHA", "bob"),
                nullptr);
    }
    // Messages from building the list are dropped, so a test counts just what the chooser shows.
    messages_test::captured().clear();
  }
  void TearDown() override {
    delete_RestartList(list);
    RestoreDrivers::TearDown();
  }
  RestartList_t* list = nullptr;
};

TEST_F(RestartChooser, NumbersOutOfRangeAskAgainAndQuitEnds) {
  // With two entries, "0" and "3" are out of range and each gives one 1511 before "q" ends the
  // loop with 101. In the fourth row "x" is no number and gives no 1511, and then "2" picks index
  // 1, the /home entry. Empty input ends the chooser as "q" does; otherwise it would ask forever.
  const struct {
    const char* answers;
    int result;
    int refusals;  // 1511
    const char* source;  // of the chosen entry, or null
  } rows[] = {
      {"0\n3\nq\n", 101, 2, nullptr},
      {"Q\n", 101, 0, nullptr},
      {"", 101, 0, nullptr},  // the end of the input quits
      {"x\n2\n", 0, 0, "/home/v/*"},
      {"1\n", 0, 0, "/data/u/*"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answers);
    // All rows run in one test, so the messages are emptied for each of them; otherwise the counts
    // of 1511 and 1074 would carry over.
    messages_test::captured().clear();
    RestartEntry_t* entry = nullptr;
    testing::internal::CaptureStdout();
    int rc;
    {
      ScriptedStdin answers(row.answers);
      rc = ChooseRestartSession(list, &entry, kChooseRestart);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, row.result) << allShown();
    EXPECT_EQ(shown("VLM1511E"), row.refusals) << allShown();
    EXPECT_EQ(shown("VLM1074E"), row.result == 101 ? 1 : 0);
    // At least one and not exactly one, because the question is shown again after each refused
    // answer.
    EXPECT_GE(shown("restore to restart"), 1);
    if (row.source != nullptr) {
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(entry->source, row.source);
    } else {
      // After quitting the caller must not find an entry left over from the choice.
      EXPECT_EQ(entry, nullptr);
    }
    // The listing: one numbered block per entry.
    EXPECT_NE(out.find("Restartable restore 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Restartable restore 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Source:      /home/v/*"), std::string::npos) << out;
    EXPECT_NE(out.find("Destination: /restore/here/"), std::string::npos) << out;
    EXPECT_NE(out.find("Destination: where the objects were backed up from"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Owner:       bob"), std::string::npos) << out;
  }
}

TEST_F(RestartChooser, CancelAsksItsOwnQuestion) {
  RestartEntry_t* entry = nullptr;
  // The listing is printed as in the restart case and is of no interest here; it is caught and
  // dropped.
  testing::internal::CaptureStdout();
  {
    ScriptedStdin answers("2\n");
    EXPECT_EQ(ChooseRestartSession(list, &entry, kChooseCancel), 0);
  }
  testing::internal::GetCapturedStdout();
  // The type argument changes the question alone, 11328 in place of 11327. The numbering and the
  // result stay the same.
  EXPECT_EQ(shown("restore to cancel"), 1);
  EXPECT_EQ(shown("restore to restart"), 0);
}

// ---- RESTORE BACKUPSET ------------------------------------------------------------------------

constexpr int kSubBackupSetRestore = 22;

// The driver's result, with what it printed on both streams and through
// the message callbacks in *printed.
int backupSetRestore(Sess_o* sess, std::string* printed) {
  // Both streams are caught around the call. The message texts are then appended, so a test can
  // search one string without knowing which way a message was printed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = WqcBackupsetRestore(sess);
  *printed = testing::internal::GetCapturedStdout();
  *printed += testing::internal::GetCapturedStderr();
  for (const auto& c : messages_test::captured()) *printed += c.text;
  return rc;
}

TEST_F(RestoreDrivers, BackupSetNamesAreRefusedBeforeAnySession) {
  const std::string missing = install.path() + "/nosuchset";
  struct Row {
    const char* what;
    int location;
    std::vector<std::string> ops;
    const char* message;
  };
  // The rows cover a missing name, names that are too long and a wildcard, for server and local
  // sets. The last row expects the path itself in the output instead of a message number.
  const Row rows[] = {
      {"no name, server", kLocationServer, {}, "VLM11569E"},
      {"no name, file", kLocationFile, {}, "VLM11589E"},
      {"a server name of 56", kLocationServer, {std::string(56, 'S')}, "VLM11570E"},
      {"a server wildcard", kLocationServer, {"SET*"}, "VLM11570E"},
      {"a local name of 1281", kLocationFile, {std::string(1281, 'F')}, "VLM9161E"},
      {"a local name longer than the field", kLocationTape, {std::string(1280, 'T')}, "VLM9161E"},
      {"a missing local file", kLocationFile, {missing}, missing.c_str()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    command(kCmdRestore, kSubBackupSetRestore, r.ops);
    // The location decides which rules apply to the name, and it is set after the command so that
    // it is not reset.
    vltcCB.location = r.location;
    std::string printed;
    EXPECT_EQ(backupSetRestore(sess, &printed), -1);
    EXPECT_NE(printed.find(r.message), std::string::npos) << printed;
    EXPECT_EQ(vltcCB.secondSess, nullptr);  // the virtual server never opened
    // No controller was initialised either, so the name is judged before anything is opened.
    EXPECT_EQ(rec.inits, 0);
  }
}

TEST_F(RestoreDrivers, BackupSetOnTheServerNeedsItsFunction) {
  // The fixture's own server bits are kept here. The tests below that get a server set restored
  // switch bit 10 on themselves.
  command(kCmdRestore, kSubBackupSetRestore, {"SET1"});
  std::string printed;
  EXPECT_EQ(backupSetRestore(sess, &printed), -1);
  EXPECT_NE(printed.find("VLM1358E"), std::string::npos) << printed;
  EXPECT_EQ(rec.inits, 0);
}

TEST_F(RestoreDrivers, TheSetNameAloneRestoresTheWholeSetWithSubdirectories) {
  bits({6, 10, 29});
  // Subdirectories are switched off on purpose: the 1 found in the request can then come only from
  // the driver.
  options->subdir = 0;
  command(kCmdRestore, kSubBackupSetRestore, {"SET1"});
  EXPECT_EQ(WqcBackupsetRestore(sess), 0) << allShown();
  ASSERT_EQ(rec.requests.size(), 1u);
  const Taken& t = rec.requests[0];
  EXPECT_EQ(t.func, kFuncBackupSet);
  EXPECT_EQ(t.noQueryRestore, 1);
  EXPECT_EQ(t.objectSetType, 7);
  EXPECT_EQ(t.objectSetLocation, 1);
  EXPECT_EQ(t.objectSetName, "SET1");
  EXPECT_EQ(t.procSubDirs, 1);
  // An empty source stands for the whole set; no file space, directory or name narrows it down.
  EXPECT_EQ(t.fs + t.hl + t.ll, "");
  EXPECT_EQ(options->subdir, 0);  // put back
}

TEST_F(RestoreDrivers, BackupSetSourcesAndDestinations) {
  // Bit 19: the source resolves against the server's file spaces.
  bits({6, 10, 19, 29});
  command(kCmdRestore, kSubBackupSetRestore, {"SET1", "/data/u/*", dst + "/"});
  EXPECT_EQ(WqcBackupsetRestore(sess), 0) << allShown();
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].fs, "/data");
  EXPECT_TRUE(rec.requests[0].hasDest);

  // Operand 0 is the set's name, so the source and the destination each move up by one. The rule
  // of RESTORE still holds: a pattern cannot go into a single file name.
  command(kCmdRestore, kSubBackupSetRestore, {"SET1", "/data/u/a*", dst + "/onefile"});
  EXPECT_EQ(WqcBackupsetRestore(sess), -1);
  EXPECT_EQ(shown("VLM1082E"), 1) << allShown();
  EXPECT_TRUE(rec.requests.empty());

  // A bare "*" is a pattern as well and needs a directory as its destination.
  command(kCmdRestore, kSubBackupSetRestore, {"SET1", "*", dst + "/onefile"});
  EXPECT_EQ(WqcBackupsetRestore(sess), -1);
  EXPECT_EQ(shown("VLM1082E"), 1) << allShown();
}

TEST_F(RestoreDrivers, NoMatchInAServerSetIsTheSetsOwnMessage) {
  bits({6, 10, 29});
  command(kCmdRestore, kSubBackupSetRestore, {"SET1", "*", dst + "/"});
  // The engine reports that nothing matched. The driver gives its own message for a server set and
  // the general result 4.
  rec.waitRc = 42;
  std::string printed;
  EXPECT_EQ(backupSetRestore(sess, &printed), 4);
  EXPECT_NE(printed.find("VLM1510E"), std::string::npos) << printed;
}

// A local set is read through the virtual server: the request names the
// volume's kind (TAPE 2, FILE 1), and no match in it is the local set's
// message (4212), naming the set.
TEST_F(RestoreDrivers, ALocalSetGoesThroughTheVirtualServerWithItsLocationKind) {
  const std::string volume = install.path() + "/set.vol";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the driver looks for it.
  std::ofstream(volume) << "volume";
  const struct {
    int location;
    uint8_t kind;
  } rows[] = {{kLocationTape, 2}, {kLocationFile, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.location);
    command(kCmdRestore, kSubBackupSetRestore, {volume, "/data/u/*", dst + "/"});
    vltcCB.location = row.location;
    // Set anew in each pass, because the command above resets the record.
    rec.waitRc = 42;
    std::string printed;
    EXPECT_EQ(backupSetRestore(sess, &printed), 4);
    ASSERT_EQ(rec.requests.size(), 1u);
    const Taken& t = rec.requests[0];
    EXPECT_EQ(t.func, kFuncBackupSet);
    EXPECT_EQ(t.noQueryRestore, 1);
    EXPECT_EQ(t.objectSetType, 7);
    // The kind follows the location keyword and not the file, which is the same ordinary file in
    // both rows.
    EXPECT_EQ(t.objectSetLocation, row.kind);
    EXPECT_EQ(t.objectSetName, volume);
    EXPECT_NE(printed.find("VLM9807E"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("VLM1510E"), std::string::npos) << printed;
    EXPECT_NE(printed.find(volume), std::string::npos) << printed;
    // The virtual-server session stays for the next command.
    EXPECT_NE(vltcCB.secondSess, nullptr);
    // The session is kept past the command, so the test ends it and clears the pointer. The next
    // row then starts without one and has to open its own.
    if (vltcCB.secondSess != nullptr) delete_SessionObject(vltcCB.secondSess);
    vltcCB.secondSess = nullptr;
  }
}

// In ASR mode the operand KVDASR stands for the set's volume, asked for
// until the answer names an existing file or tape device; the end of the
// input stops the command before any session opens.
TEST_F(RestoreDrivers, TheAsrQuestionAsksUntilTheVolumeExists) {
  const std::string volume = install.path() + "/asr.vol";
  std::ofstream(volume) << "volume";
  // With this switch an ordinary file passes as a tape device, so the tape row needs no hardware.
  platform::setFakeTape(true);
  // The destructor resets the switch also when an ASSERT below leaves the test early.
  struct Restore {
    ~Restore() { platform::setFakeTape(false); }
  } fakeTape;
  options->asrMode = 1;
  const std::string missing = install.path() + "/missing.vol";
  // Every answer takes one question, and every unusable one adds a refusal. In the second row the
  // missing file, the empty line and the 1300 characters are refused and the fourth answer is
  // taken: 4 questions, 3 refusals. In the last row the second question meets the end of the
  // input, which is no refusal.
  const struct {
    const char* what;
    int location;
    std::string answers;
    int result;
    int questions;  // 1844
    int refusals;   // 9161
  } rows[] = {
      {"a file at once", kLocationFile, volume + "\n", 0, 1, 0},
      {"a missing file, an empty line, a name too long, then a file", kLocationFile,
       missing + "\n\n" + std::string(1300, 'x') + "\n" + volume + "\n", 0, 4, 3},
      {"a tape device", kLocationTape, missing + "\n" + volume + "\n", 0, 2, 1},
      {"the end of the input", kLocationFile, missing + "\n", -1, 2, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The word is given in lower case, so it has to be recognised whatever its case.
    command(kCmdRestore, kSubBackupSetRestore, {"kvdasr"});
    vltcCB.location = row.location;
    int rc;
    std::string printed;
    {
      ScriptedStdin answers(row.answers);
      rc = backupSetRestore(sess, &printed);
    }
    // Counts in the joined output and not with shown, since the questions and refusals may come
    // out on either stream or through the callbacks.
    auto count = [&](const std::string& id) {
      int n = 0;
      for (size_t at = printed.find(id); at != std::string::npos; at = printed.find(id, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(rc, row.result) << printed;
    EXPECT_EQ(count("VLM1844I"), row.questions) << printed;
    EXPECT_EQ(count("VLM9161E"), row.refusals) << printed;
    if (row.result == 0) {
      ASSERT_EQ(rec.requests.size(), 1u);
      // The request carries the volume that was finally accepted, not the word the user typed.
      EXPECT_EQ(rec.requests[0].objectSetName, volume);
      EXPECT_EQ(rec.requests[0].procSubDirs, 1);  // the whole set
    } else {
      // Giving up shows the same message as quitting a prompt does, and neither the controller nor
      // the virtual server was started.
      EXPECT_EQ(count("VLM1074E"), 1) << printed;
      EXPECT_EQ(rec.inits, 0);
      EXPECT_EQ(vltcCB.secondSess, nullptr);
    }
    // The operand is the user's again.
    EXPECT_STREQ(vltcCB.operandList[0], "kvdasr");
    // Only rows that succeed leave a session behind, hence the test for null before it is deleted.
    if (vltcCB.secondSess != nullptr) delete_SessionObject(vltcCB.secondSess);
    vltcCB.secondSess = nullptr;
  }
}

}  // namespace
