// The console's questions, answered from a redirected standard input.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/tasklet_status.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// The severity parameter goes unused in the body; it exists so that the callback table can hold a
// separate function per severity. Writing to stdout puts the text where CaptureStdout can see it.
template <int Severity>
void toStdout(char* text) {
  std::fputs(text, stdout);
}
// The table is static because its address is handed to newNlsGlobalObject and must outlive this
// call. It needs one entry per severity: if kNlsSeverities grows past nine, the extra slots are
// null.
nlsOutFunc_t* stdoutCallbacks() {
  static nlsOutFunc_t callbacks[kNlsSeverities] = {toStdout<0>, toStdout<1>, toStdout<2>,
                                                   toStdout<3>, toStdout<4>, toStdout<5>,
                                                   toStdout<6>, toStdout<7>, toStdout<8>};
  return callbacks;
}
// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
// Stands in for the real terminal check. With 1 the output object neither holds the keyboard nor
// polls it for Q Q, so a test cannot be stopped by a key press.
int redirectedAlways() { return 1; }

// Gives a test its own message catalog, a freshly set control block and a standard input that it
// can script. What the tests change is process-wide (descriptor 0, the seams, ScheduleMode,
// vltcCB), so TearDown has to put it back for the next test.
class ConsolePrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalog must be in the directory before initMsgSys is given that path.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(stdoutCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    cli::consoleSeams = cli::defaultConsoleSeams();
    // Must be set before a test builds a DclBStatusOutput, because the constructor asks once and
    // keeps the answer.
    cli::consoleSeams.outputRedirected = redirectedAlways;
    InitVltcCB(&vltcCB, 0);
    // Keeps a second descriptor for the real input, since answers() replaces descriptor 0 with a
    // pipe.
    savedStdin = dup(0);
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    // A pipe read to its end leaves the end-of-file flag set on stdin, and restoring the
    // descriptor does not clear it.
    clearerr(stdin);
    cli::consoleSeams = cli::defaultConsoleSeams();
    ScheduleMode = 0;
    InitVltcCB(&vltcCB, 0);
    nlterm();
  }
  // Makes the text the whole of standard input. It is written before anything reads the pipe, so
  // it has to fit in the pipe's buffer or the write would block. An empty text gives end of input
  // at once.
  void answers(const std::string& text) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the last write end closed, the reader meets end of input after the text instead of
    // waiting for more.
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    // Clears the end-of-file flag left by an earlier row. Text already buffered in stdin is not
    // dropped, so a row should not supply more lines than its questions read.
    clearerr(stdin);
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  int savedStdin = -1;
};

// Checks the setting and the typed answer together, through the return value, the answer stored in
// the message, the text shown and the exit code.
TEST_F(ConsolePrompts, FileExistsBySettingAndAnswer) {
  struct Row {
    uint8_t setting;
    uint16_t type;
    const char* input;
    int answer;
    bool asked;
    const char* skipped;  // message shown for a skip, or null
  };
  // Setting 1 asks; 2 and 4 replace without asking (141); 0 and 3 skip without asking (142).
  // Replies 3 and 4 both show the skip warning although their codes differ, 142 and 905. Type 1 is
  // named by VLM1946W and type 2 by VLM1947W.
  const Row rows[] = {
      {1, 1, "1\n", 141, true, nullptr},  {1, 1, "2\n", 904, true, nullptr},
      {1, 1, "3\n", 142, true, "VLM1946W"}, {1, 1, "4\n", 905, true, "VLM1946W"},
      {1, 1, "a\n", 101, true, nullptr},  {1, 2, "3\n", 142, true, "VLM1947W"},
      {2, 1, "", 141, false, nullptr},    {4, 1, "", 141, false, nullptr},
      {0, 1, "", 142, false, "VLM1946W"}, {3, 2, "", 142, false, "VLM1947W"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.setting) + " " + r.input);
    // Without this, the warning of an earlier skip row would satisfy the exit code check of a
    // later one.
    GlobalRC::Instance()->clearAllRC();
    answers(r.input);
    // A new object per row, because an abort such as the one from "a" stays with the output object
    // that saw it.
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncRestore, nullptr);
    DccTaskletMsgFileError msg(nullptr, kMsgFileExists);
    ASSERT_EQ(msg.ccSetFullName("/fs", "/d/", "f"), 0);
    msg.replaceChoice = r.setting;
    msg.objTypeBits = r.type;
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), r.answer);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg.answer, r.answer);
    // Compared as two truth values, so the row fails both when a needed question is missing and
    // when an unneeded one appears.
    EXPECT_EQ(shown.find("User action is required") != std::string::npos, r.asked) << shown;
    if (r.skipped != nullptr) {
      EXPECT_NE(shown.find(r.skipped), std::string::npos) << shown;
      EXPECT_GE(GlobalRC::Instance()->get(), 4);
    } else if (!r.asked) {
      // A replace decided by the setting must be wholly silent, not merely free of the question.
      EXPECT_EQ(shown, "");
    }
  }
}

TEST_F(ConsolePrompts, AccessDeniedBothFormsAndSkipAll) {
  struct Row {
    int inUse, skipAll;
    const char* input;
    int answer;
  };
  // The same digit means different things in the two forms: "1" gives 143 when access is denied
  // but 144 when the file is in use, whose menu starts at the skip. Likewise 905 is "4" in the
  // first form and "2" in the second.
  const Row rows[] = {{0, 0, "1\n", 143}, {0, 0, "2\n", 904}, {0, 0, "3\n", 144},
                      {0, 0, "4\n", 905}, {0, 0, "a\n", 101}, {1, 0, "1\n", 144},
                      {1, 0, "2\n", 905}, {1, 0, "a\n", 101}, {0, 1, "", 144},
                      {1, 1, "", 144}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.inUse) + std::to_string(r.skipAll) + r.input);
    answers(r.input);
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncRestore, nullptr);
    DccTaskletMsgFileError msg(nullptr, kMsgAccessDenied);
    ASSERT_EQ(msg.ccSetFullName("/fs", "/d/", "f"), 0);
    msg.firstFlag = r.inUse;
    msg.secondFlag = r.skipAll;
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), r.answer);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg.answer, r.answer);
    if (r.skipAll) {
      // With skip-all set the question is left out, but a line end is still written.
      EXPECT_EQ(shown, "\n");
    } else {
      EXPECT_NE(shown.find(r.inUse ? "is in use" : "is denied"), std::string::npos) << shown;
    }
  }
}

// The return value and the stored answer are separate results: the disk-full message returns 140
// to go on while its answer field holds 111. The key message puts 4581 in both.
TEST_F(ConsolePrompts, ScheduleModeAnswersDiskFullAndKeySilently) {
  ScheduleMode = 1;
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  // The task status raises the disk-full question as a failure prompt.
  DccTaskletMsgFailedPrompt full(nullptr, kMsgDiskFull);
  DccTaskletMsgKey key(nullptr, kMsgKey);
  testing::internal::CaptureStdout();
  EXPECT_EQ(out.ccStatusOutput(&block, &full), 140);
  EXPECT_EQ(out.ccStatusOutput(&block, &key), 4581);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(full.answer, 111);
  EXPECT_EQ(key.answer, 4581);
  // Nobody was asked, so no waiting time may be recorded.
  EXPECT_EQ(full.answerTime, 0);
  // Outside schedule mode a redirected input answers the disk-full question.
  ScheduleMode = 0;
  // The question names what ran out: the disk, or a quota.
  struct Row {
    int rc;
    const char* said;
  } rows[] = {{111, "Restore: no space is left on the disk (ENOSPC) to write /fs/d/f"},
              {431, "Restore: the disk quota is used up (EDQUOT) while writing /fs/d/f"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rc);
    answers("1\n");
    DccTaskletMsgFailedPrompt asked(nullptr, kMsgDiskFull);
    // The code selects the wording: 111 must give the ENOSPC text and 431 the EDQUOT text, while
    // the answer is the same for both.
    asked.rc = r.rc;
    ASSERT_EQ(asked.ccSetFullName("/fs", "/d/", "f"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &asked), 140);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(asked.answer, 143);
    EXPECT_NE(shown.find(r.said), std::string::npos) << shown;
  }
}

TEST_F(ConsolePrompts, MountPromptRefusesWhatIsNotAllowed) {
  struct Row {
    int skip, fourth;
    const char* input;
    int answer;
    int prompts;
  };
  // In the first row 3 and 4 are refused because neither flag is set, so the menu shows for 3, for
  // 4 and for the accepted 1: three prompts. In the row "x\n2\n" the unknown x does not bring the
  // menu back, so one prompt is expected.
  const Row rows[] = {{0, 0, "3\n4\n1\n", 908, 3}, {1, 0, "3\n", 910, 1}, {0, 1, "4\n", 911, 1},
                      {0, 0, "x\n2\n", 909, 1},    {0, 0, "5\n", 912, 1}, {0, 0, "a\n", 101, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    answers(r.input);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ciDoMountPrompt("/fs/f", "VOL1", "TAPE0", r.skip, r.fourth), r.answer);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(shown, "Select a number, or A to abort"), r.prompts) << shown;
    EXPECT_NE(shown.find("VOL1"), std::string::npos);
  }
}

TEST_F(ConsolePrompts, BackupSetVolumeNames) {
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  // BACKUPSETNAME serves the first volume only.
  std::snprintf(vltcCB.backupSetName, sizeof vltcCB.backupSetName, "%s", "SET1");
  DccTaskletMsgBackupset first(nullptr, kMsgBackupSetGetVolume);
  ASSERT_NE(first.payload, nullptr);
  first.payload->volFlag = 1;
  EXPECT_EQ(out.ccStatusOutput(&block, &first), 140);
  EXPECT_STREQ(first.payload->volName, "SET1");
  // Using the name empties it, which is how the next volume request finds none.
  EXPECT_EQ(vltcCB.backupSetName[0], '\0');
  DccTaskletMsgBackupset second(nullptr, kMsgBackupSetGetVolume);
  second.payload->volFlag = 1;
  EXPECT_EQ(out.ccStatusOutput(&block, &second), 101);

  // Two empty answers stop asking.
  answers("\n\n");
  DccTaskletMsgBackupset empty(nullptr, kMsgBackupSetGetVolume);
  testing::internal::CaptureStderr();
  EXPECT_EQ(out.ccStatusOutput(&block, &empty), 101);
  testing::internal::GetCapturedStderr();

  // With LOCATION FILE a missing file is refused and asked again; an
  // earlier failure keeps its place in the exit code.
  GlobalRC::Instance()->set(1946);
  int before = GlobalRC::Instance()->get();
  ASSERT_GT(before, 0);
  const std::string file = install.path() + "/set.vbs";
  // The unnamed stream closes at the end of the statement, so the file is on disk before the
  // prompt looks for it.
  std::ofstream(file) << "x";
  vltcCB.location = kLocationFile;
  // The first path does not exist and must be refused with VLM0297; the second is the file just
  // written.
  answers(install.path() + "/missing.vbs\n" + file + "\n");
  DccTaskletMsgBackupset named(nullptr, kMsgBackupSetGetVolume);
  DclBStatusOutput fresh;  // the abort above stays with its output object
  testing::internal::CaptureStderr();
  EXPECT_EQ(fresh.ccStatusOutput(&block, &named), 140);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(named.payload->volName, file.c_str());
  EXPECT_EQ(named.payload->volKind, 0);
  EXPECT_NE(err.find("VLM0297"), std::string::npos) << err;
  EXPECT_GE(GlobalRC::Instance()->get(), before);
}

// The answer word carries the kind of the volume named (1 a tape, 0 a
// file), which every road turns into GetVolumeInfoResp's volume type; the
// volume's order stays where the question put it.
TEST_F(ConsolePrompts, BackupSetVolumeAnswerWordIsTheTapeFlag) {
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  const std::string file = install.path() + "/set.vbs";
  std::ofstream(file) << "x";
  struct Row {
    int location;
    int answerWord;
  } rows[] = {{kLocationFile, 0}, {kLocationTape, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.location);
    vltcCB.location = r.location;
    // Filled again for both rows, since answering from the name clears it. The name is the same in
    // both, so the location alone decides the answer word.
    std::snprintf(vltcCB.backupSetName, sizeof vltcCB.backupSetName, "%s", file.c_str());
    DccTaskletMsgBackupset msg(nullptr, kMsgBackupSetGetVolume);
    ASSERT_NE(msg.payload, nullptr);
    msg.payload->volFlag = 1;
    // 3 is neither of the two answer words, so an answer written into this field by mistake would
    // show.
    msg.payload->volKind = 3;
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), 140);
    EXPECT_EQ(msg.payload->answer, r.answerWord);
    EXPECT_EQ(msg.payload->volKind, 3);
  }
}

TEST_F(ConsolePrompts, ConfirmationsAnswerYesOrStop) {
  struct Row {
    uint16_t id;
    cliFuncState_t state;
    int delType, pick;
    const char* input;
    int answer;
    const char* text;
  };
  // The wording follows the state and the control block: state 41 speaks of images, and delete
  // type 2 changes from "Every inactive version" to "selected backup versions" when pick is 1.
  const Row rows[] = {
      {kMsgArchiveDeleteConfirm, kCliFuncArchive, 0, 0, "y\n", 140, "archived files"},
      {kMsgArchiveDeleteConfirm, kCliFuncArchive, 0, 0, "n\n", 101, "archived files"},
      {kMsgBackupDeleteConfirm, static_cast<cliFuncState_t>(41), 0, 0, "y\n", 140, "images"},
      {kMsgBackupDeleteConfirm, kCliFuncBackup, 2, 0, "n\n", 101, "Every inactive version"},
      {kMsgBackupDeleteConfirm, kCliFuncBackup, 2, 1, "y\n", 140, "selected backup versions"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Clears the delete type and pick of the row before, which would otherwise choose this row's
    // text.
    InitVltcCB(&vltcCB, 0);
    vltcCB.delType = r.delType;
    vltcCB.pick = r.pick;
    answers(r.input);
    DclBStatusOutput out;
    DccStatusBlock block(r.state, nullptr);
    DccTaskletMsgPrompt msg(nullptr, r.id);
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), r.answer);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg.answer, r.answer);
    EXPECT_NE(shown.find(r.text), std::string::npos) << shown;
    EXPECT_GE(msg.answerTime, 0);
  }
}

// The restore's own yes-or-no questions: the destination larger than its
// source, the restore of a snapshot-kept file space, and a question the
// engine words itself. Yes goes on (140), no stops (101).
TEST_F(ConsolePrompts, RestoreWarningsAndTheEnginesQuestionAnswerYesOrStop) {
  struct Row {
    uint16_t id;
    const char* input;
    int answer;
    std::vector<const char*> shown;
  };
  const std::vector<Row> rows = {
      // The image's size, 4 GiB, scaled.
      {kMsgDestLarger, "y\n", 140,
       {"Attention:",
        "VLM24318W The destination of file space /fs is larger than the 4.00 GB image being "
        "restored.\n",
        "Do you want to go on?"}},
      {kMsgDestLarger, "n\n", 101, {"Attention:", "is larger than the 4.00 GB image"}},
      {kMsgRKFRestWarning, "y\n", 140, {"Attention:", "Restoring file space /fs replaces"}},
      {kMsgRKFRestWarning, "n\n", 101, {"Attention:", "Do you want to go on?"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + r.input);
    answers(r.input);
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncRestore, nullptr);
    DccTaskletMsgNamePrompt msg(nullptr, r.id);
    ASSERT_EQ(msg.ccSetFullName("/fs", "", ""), 0);
    // The size is split in two words: high 1 and low 0 make 4,294,967,296 bytes, shown as 4.00 GB.
    msg.sizeHi = 1;
    msg.sizeLo = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), r.answer);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg.answer, r.answer);
    EXPECT_EQ(shown.substr(0, 2), "\n\n");
    size_t at = 0;
    for (const char* part : r.shown) {
      // Starts from the previous match, so the parts must appear in the listed order and not just
      // somewhere in the text.
      at = shown.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << " in order in " << shown;
      if (at == std::string::npos) break;
    }
    EXPECT_GE(msg.answerTime, 0);
  }

  // The engine's question is its tasklet's status text, shown unchanged
  // before the yes-or-no prompt; without one only the prompt shows.
  DccTaskletStatus tasklet(nullptr, nullptr);
  DccMiniStat mini;
  tasklet.miniStat = &mini;
  std::snprintf(mini.statusText, sizeof mini.statusText, "Overwrite the database log? ");
  for (const char* text : {"Overwrite the database log? ", ""}) {
    SCOPED_TRACE(text);
    std::snprintf(mini.statusText, sizeof mini.statusText, "%s", text);
    answers("n\n");
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncRestore, nullptr);
    DccTaskletMsgPrompt msg(&tasklet, kMsgYesNoPrompt);
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), 101);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg.answer, 101);
    // Searching backwards from position 0 tests for a prefix. For the empty text this holds
    // trivially, and the next check alone shows that the prompt appeared.
    EXPECT_EQ(shown.rfind(text, 0), 0u) << shown;
    EXPECT_NE(shown.find("Do you want to go on?", std::strlen(text)), std::string::npos) << shown;
  }
  // mini is declared after tasklet and so is destroyed first; clearing the pointer keeps the
  // tasklet from ending with a dangling one.
  tasklet.miniStat = nullptr;
}

TEST_F(ConsolePrompts, RestartAnswersWithoutAsking) {
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  DccTaskletMsgPrompt rsm(nullptr, kMsgRestartRsmPrompt);
  EXPECT_EQ(out.ccStatusOutput(&block, &rsm), 0);
  // The same message gives 0 or 272 depending on this field alone, with no input supplied.
  vltcCB.restart = 1;
  EXPECT_EQ(out.ccStatusOutput(&block, &rsm), 272);
  answers("n\n");
  DccTaskletMsgPrompt notPossible(nullptr, kMsgRestartNotPossible);
  testing::internal::CaptureStdout();
  EXPECT_EQ(out.ccStatusOutput(&block, &notPossible), 101);
  testing::internal::GetCapturedStdout();
}

// A restore that cannot restart where it stopped starts from the beginning
// on yes only: the end of input stops it, as no does.
TEST_F(ConsolePrompts, RestartNotPossibleStartsAgainOnYesOnly) {
  // Yes gives 143 here, not the 140 of the other yes-or-no questions. The empty input stands for a
  // script that ran out of answers.
  for (const auto& [input, expected] : {std::pair<const char*, int>{"y\n", 143}, {"", 101}}) {
    SCOPED_TRACE(input);
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncRestore, nullptr);
    answers(input);
    DccTaskletMsgPrompt notPossible(nullptr, kMsgRestartNotPossible);
    testing::internal::CaptureStdout();
    const int answer = out.ccStatusOutput(&block, &notPossible);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, expected) << shown;
  }
}

}  // namespace
