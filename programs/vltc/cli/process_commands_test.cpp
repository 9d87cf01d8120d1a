// CANCEL PROCESS and MONITOR PROCESS: the listing of the server's remote
// operations, the choice on scripted input, and the two commands over
// recording server calls and a recording backup controller.
#include "programs/vltc/cli/process_commands.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/core/common_startup.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/operations/backup_controller.h"
#include "common/options/client_options.h"
#include "common/sources/process_list.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"

namespace {

// Runs the listing, the choice and both commands against fake server calls and a recording backup
// controller, with answers fed through a pipe on descriptor 0 and stdout captured. Most checks
// compare message identifiers cut out of the printed text, so they do not depend on the wording.
// The fakes share file-level state such as serverList, cancelled and rec, which SetUp resets
// before it installs them; TearDown puts the default calls back. A test that runs the monitor
// several times has to reset rec itself between runs.
template <int Severity>
void toStdout(char* text) {
  std::fputs(text, stdout);
}
// Every severity goes to stdout, so one capture sees errors and listing lines in their printed
// order. The array is static because the pointer is used after the function returns.
nlsOutFunc_t* stdoutCallbacks() {
  static nlsOutFunc_t callbacks[kNlsSeverities] = {toStdout<0>, toStdout<1>, toStdout<2>,
                                                   toStdout<3>, toStdout<4>, toStdout<5>,
                                                   toStdout<6>, toStdout<7>, toStdout<8>};
  return callbacks;
}

// A fixed size keeps the pager's behaviour independent of the terminal the tests run on.
void wideScreen(int* rows, int* columns) {
  *rows = 200;
  *columns = 200;
}


// The message identifiers in the order they were printed.
std::vector<int> idsIn(const std::string& out) {
  std::vector<int> ids;
  // The search resumes after each "VLM" and takes the digits that follow, so a text with VLM2003
  // and then VLM1325 gives {2003, 1325}. Leading zeros vanish in the conversion.
  for (size_t at = out.find("VLM"); at != std::string::npos; at = out.find("VLM", at + 3)) {
    size_t end = at + 3;
    while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
    // A "VLM" without digits is skipped; std::stoi would throw on the empty string.
    if (end > at + 3) ids.push_back(std::stoi(out.substr(at + 3, end - at - 3)));
  }
  return ids;
}

int countOf(const std::vector<int>& ids, int id) {
  int n = 0;
  for (int i : ids) n += i == id;
  return n;
}

// Builds one server entry whose varying parts are the arguments; the rest is fixed so that the
// tests can look for known text.
ProcessInfo_t info(uint32_t id, const char* token, uint8_t type, uint8_t status,
                   const char* dest, uint8_t ignore) {
  ProcessInfo_t i{};
  i.processID = id;
  // The token carries its length in the first byte: "tokA" is stored as 4 followed by the four
  // letters. fakeCancel reads it back the same way.
  i.procToken[0] = static_cast<uint8_t>(std::strlen(token));
  std::memcpy(i.procToken + 1, token, std::strlen(token));
  i.operationType = type;
  i.status = status;
  i.remoteMoverType = 7;
  std::snprintf(i.sourceFsName, sizeof i.sourceFsName, "/nas/vol1");
  std::snprintf(i.sourceHL, sizeof i.sourceHL, "/dir");
  std::snprintf(i.sourceLL, sizeof i.sourceLL, "/f");
  // Without a destination the zeroed field stays empty, which makes the listing leave out 2010.
  if (dest != nullptr) std::snprintf(i.destFsName, sizeof i.destFsName, "%s", dest);
  std::snprintf(i.nodeName, sizeof i.nodeName, "NASNODE");
  std::snprintf(i.initiatingAdmin, sizeof i.initiatingAdmin, "ADMIN1");
  i.elapsedTime = 3725;
  i.bytesMoved = 2048;
  i.percentComplete = 42;
  i.valuesToIgnore = ignore;
  return i;
}

// The server side the commands see.
int signOnRc = 0;
int listRc = 0;
int signOns = 0;
std::vector<std::string> cancelled;
std::vector<ProcessInfo_t> serverList;

// Counts failed attempts as well, since the counter moves before the code is returned.
int fakeSignOn(Sess_o*) {
  ++signOns;
  return signOnRc;
}
int fakeList(Sess_o*, ProcessList_t* list) {
  // A set listRc wins over the contents of serverList. An empty list gives 2, which loadList turns
  // into message 1324 and 121.
  if (listRc != 0) return listRc;
  if (serverList.empty()) return 2;
  for (auto& i : serverList) list->pmAddProcessItem(list, &i);
  return 0;
}
int fakeCancel(Sess_o*, const uint8_t* token) {
  cancelled.emplace_back(reinterpret_cast<const char*>(token + 1), token[0]);
  return 0;
}

// The recording backup controller of the monitor.
struct Recorded {
  int controllers = 0, deleted = 0, initRc = 0, requests = 0, waits = 0, specsComplete = 0;
  bool newFails = false;
  cliFuncState_t state{};
  backupSpec request;
  std::string fs;
  bool fieldsSetDuringWait = false;
  bool finished = false;  // a controller that was waited for has finished
} rec;

DccBackupController* recNew() {
  // A refused creation is not counted, so controllers equal to deleted means that each one made
  // was released.
  if (rec.newFails) return nullptr;
  ++rec.controllers;
  return new DccBackupController();
}
void recDelete(DccBackupController* c) {
  ++rec.deleted;
  delete c;
}
int recInit(DccBackupController*, Thread_o*, std::atomic<int>*, Sess_o*, Sess_o*, uint32_t, int,
            cliFuncState_t state, int) {
  rec.state = state;
  return rec.initRc;
}
void recSetOutput(DccBackupController*, DccStatusOutput*, int, int, int) {}
// Plays the controller's part as owner of the file specification: it saves the name first, deletes
// the specification, then clears the pointer in the saved copy so that it does not dangle.
int recRequest(DccBackupController*, Sess_o*, backupSpec* spec) {
  ++rec.requests;
  rec.request = *spec;
  rec.fs = spec->fileSpecP != nullptr && spec->fileSpecP->fs != nullptr ? spec->fileSpecP->fs : "";
  fmDeleteFileSpec(spec->fileSpecP);
  rec.request.fileSpecP = nullptr;
  return 0;
}
int recBool(DccBackupController*, baCtype_t code) {
  // The answer follows recWait: a controller that was waited for counts as finished, one abandoned
  // earlier does not.
  if (code == bacGetFinished) return rec.finished ? 1 : 0;
  if (code == bacSetSpecsComplete) ++rec.specsComplete;
  return 0;
}
int recWait(DccBackupController*, int) {
  ++rec.waits;
  rec.finished = true;
  // Looked at during the wait because both fields are cleared again before WqcMonitorProcess
  // returns.
  rec.fieldsSetDuringWait = vltcCB.backupController != nullptr && vltcCB.statusOutput != nullptr;
  return 0;
}

class ProcessCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(stdoutCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    optionsP = options;
    InitVltcCB(&vltcCB, 0);
    cli::screenSizeSource = wideScreen;
    clcResetPagedOutput();
    // answers() replaces descriptor 0, so the original is kept here for TearDown.
    savedStdin = dup(0);
    signOnRc = listRc = signOns = 0;
    cancelled.clear();
    serverList.clear();
    rec = Recorded{};
    cli::ProcessCalls calls{fakeSignOn, fakeList, fakeCancel};
    cli::setProcessCalls(&calls);
    // Begins with the default calls and replaces seven of them. newOutput is left at its default,
    // so the monitor works with the output object that one makes.
    drivers::BackupCalls b = drivers::defaultBackupCalls();
    b.newController = recNew;
    b.deleteController = recDelete;
    b.init = recInit;
    b.setOutput = recSetOutput;
    b.request = recRequest;
    b.boolRequest = recBool;
    b.wait = recWait;
    drivers::setBackupCalls(&b);
  }
  void TearDown() override {
    drivers::setBackupCalls(nullptr);
    cli::setProcessCalls(nullptr);
    dup2(savedStdin, 0);
    close(savedStdin);
    // The end-of-file mark belongs to the stream and survives the change of descriptor; left set,
    // it would make a later answer of 0 look like a quit.
    clearerr(stdin);
    cli::screenSizeSource = clcGetScreenSize;
    InitVltcCB(&vltcCB, 0);
    // The global pointer is cleared before the object it refers to is deleted.
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  // Text is written before anyone reads, so it must fit the pipe's buffer. Closing the write end
  // makes a read past the text see the end of input instead of blocking.
  void answers(const std::string& text) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    clearerr(stdin);
  }
  // The caller owns the list and deletes it.
  ProcessList_t* listOf(std::vector<ProcessInfo_t> infos) {
    ProcessList_t* list = new_ProcessList();
    for (auto& i : infos) EXPECT_NE(list->pmAddProcessItem(list, &i), nullptr);
    return list;
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  int savedStdin = -1;
};

// The first entry shows all twelve lines. The second has no destination and ignores 3, so 2010,
// 2011 and 2012 are missing and nine remain.
TEST_F(ProcessCommands, ListingPrintsTheLinesInOrderAndLeavesOutWhatIsIgnored) {
  ProcessList_t* list = listOf({info(11, "tokA", 1, 3, "/nas/vol2", 0),
                                info(12, "tokB", 9, 2, nullptr, 3)});
  testing::internal::CaptureStdout();
  PrintProcQryResp(list);
  std::string out = testing::internal::GetCapturedStdout();
  delete_ProcessList(list);
  std::vector<int> ids = idsIn(out);
  std::vector<int> want = {2003, 1325, 2005, 2004, 2006, 2007, 2008, 2009, 2010, 2018, 2011, 2012,
                           2003, 1325, 2005, 2004, 2006, 2028, 2008, 2009, 2017};
  EXPECT_EQ(ids, want) << out;
  EXPECT_NE(out.find("Entry 1:"), std::string::npos);
  EXPECT_NE(out.find("Entry 2:"), std::string::npos);
  EXPECT_NE(out.find("1:02:05"), std::string::npos) << "elapsed time as hours, minutes, seconds";
  EXPECT_NE(out.find("/nas/vol1/dir/f"), std::string::npos);
  EXPECT_NE(out.find("ADMIN1"), std::string::npos);
  EXPECT_NE(out.find("42%"), std::string::npos);
}

// Types 7, 0, 5 and 8 all reach the default text 2016, statuses 7 and 8 share 2022, and status 9
// stands for the unknown ones. Ignoring 3 keeps the byte and percentage lines out.
TEST_F(ProcessCommands, OperationAndStatusTypesPickTheirMessages) {
  struct Row {
    uint8_t type, status;
    int typeMsg, statusMsg;
  } rows[] = {{1, 1, 2007, 303}, {2, 2, 2013, 2017}, {3, 3, 2014, 2018}, {4, 4, 2015, 2019},
              {9, 5, 2028, 2020}, {7, 6, 2016, 2021}, {0, 7, 2016, 2022}, {5, 8, 2016, 2022},
              {8, 9, 2016, 2023}};
  for (const Row& r : rows) {
    ProcessList_t* list = listOf({info(1, "t", r.type, r.status, nullptr, 3)});
    testing::internal::CaptureStdout();
    PrintProcQryResp(list);
    std::vector<int> ids = idsIn(testing::internal::GetCapturedStdout());
    delete_ProcessList(list);
    EXPECT_EQ(countOf(ids, r.typeMsg), 1) << int(r.type);
    EXPECT_EQ(countOf(ids, r.statusMsg), 1) << int(r.status);
  }
}

// With three lines to a page the prompt falls inside the entry, and the "q" must stop it before
// the destination line and the percentage.
TEST_F(ProcessCommands, PagerQuitEndsTheEntryAtOnce) {
  options->scrollPrompt = 1;
  options->scrollLines = 3;
  ProcessList_t* list = listOf({info(11, "tokA", 1, 3, "/nas/vol2", 0)});
  answers("q\n");
  testing::internal::CaptureStdout();
  int lines = 0;
  int rc = PrintProcessEntry(list->pmGetItemAt(list, 0), 1, &lines);
  std::vector<int> ids = idsIn(testing::internal::GetCapturedStdout());
  delete_ProcessList(list);
  EXPECT_EQ(rc, 101);
  EXPECT_EQ(countOf(ids, 2010), 0);
  EXPECT_EQ(countOf(ids, 2012), 0);
}

// Each refusal prints 1212 and asks again, so there is one question more than there are retries:
// "0\n3\n1\n" gives two refusals, three questions and entry 1.
TEST_F(ProcessCommands, ChoiceAsksAgainForUnusableAnswersAndQuitsAtEndOfInput) {
  struct Row {
    const char* input;
    int rc, chosen, retries;
  } rows[] = {
      {"2\n", 0, 2, 0},
      {"0\n3\n1\n", 0, 1, 2},  // 0 and past the count are no entries
      {"q\n", 101, 0, 0},
      {"", 101, 0, 0},         // end of input is quit
      {"0\n", 101, 0, 1},      // one refusal, then the end of input
  };
  for (const Row& r : rows) {
    ProcessList_t* list = listOf({info(11, "tokA", 1, 2, nullptr, 0),
                                  info(12, "tokB", 2, 2, nullptr, 0)});
    answers(r.input);
    testing::internal::CaptureStdout();
    ProcessEntry_t* entry = nullptr;
    int number = 0;
    int rc = ChooseProcess(list, &entry, kChooseMonitor, &number);
    std::vector<int> ids = idsIn(testing::internal::GetCapturedStdout());
    EXPECT_EQ(rc, r.rc) << r.input;
    EXPECT_EQ(countOf(ids, 1212), r.retries) << r.input;
    EXPECT_EQ(countOf(ids, 1074), r.rc == 101 ? 1 : 0) << r.input;
    EXPECT_EQ(countOf(ids, 1210), r.retries + 1) << r.input;
    if (r.rc == 0) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(number, r.chosen);
      // The entries have the identifiers 11 and 12, so choice 2 must be 10 + 2 = 12.
      EXPECT_EQ(entry->processID, 10u + static_cast<uint32_t>(r.chosen));
    } else {
      EXPECT_EQ(entry, nullptr);
    }
    delete_ProcessList(list);
  }
}

// SetUp leaves serverList empty, which is all this case needs.
TEST_F(ProcessCommands, WithoutRemoteOperationsBothCommandsPrint1324AndGive121) {
  for (auto command : {WqcCancelProcess, WqcMonitorProcess}) {
    testing::internal::CaptureStdout();
    int rc = command();
    std::vector<int> ids = idsIn(testing::internal::GetCapturedStdout());
    EXPECT_EQ(rc, 121);
    EXPECT_EQ(countOf(ids, 1324), 1);
    EXPECT_EQ(vltcCB.backupController, nullptr);
  }
  EXPECT_EQ(signOns, 2);
  EXPECT_TRUE(cancelled.empty());
  // The monitor creates its controller before it loads the list, so even this early return has one
  // to delete.
  EXPECT_EQ(rec.controllers, rec.deleted);
}

// Picking the second of two entries would expose an index that is off by one, as "tokA" would be
// sent instead.
TEST_F(ProcessCommands, CancelSendsTheChosenEntrysToken) {
  serverList = {info(11, "tokA", 1, 2, nullptr, 0), info(12, "tokB", 2, 2, nullptr, 0)};
  answers("2\n");
  testing::internal::CaptureStdout();
  int rc = WqcCancelProcess();
  std::vector<int> ids = idsIn(testing::internal::GetCapturedStdout());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(countOf(ids, 1211), 1);
  EXPECT_EQ(cancelled, std::vector<std::string>{"tokB"});
}

// The command gives -1 although the choice itself returned 101.
TEST_F(ProcessCommands, CancelQuitGives1074ThenFails) {
  serverList = {info(11, "tokA", 1, 2, nullptr, 0)};
  answers("q\n");
  testing::internal::CaptureStdout();
  int rc = WqcCancelProcess();
  std::vector<int> ids = idsIn(testing::internal::GetCapturedStdout());
  EXPECT_EQ(rc, -1);
  // The choice's own, then ProcessError2's for 101.
  EXPECT_EQ(countOf(ids, 1074), 2);
  EXPECT_TRUE(cancelled.empty());
}

TEST_F(ProcessCommands, SignOnFailureEndsBothCommandsBeforeTheList) {
  signOnRc = 137;
  // An entry is present, so the failures can only come from the sign-on. No controller may exist
  // afterwards, because it is made later than that call.
  serverList = {info(11, "tokA", 1, 2, nullptr, 0)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(WqcCancelProcess(), -1);
  EXPECT_EQ(WqcMonitorProcess(), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec.controllers, 0);
  EXPECT_TRUE(cancelled.empty());
}

TEST_F(ProcessCommands, MonitorRunsOneType26RequestWithTheStateOfTheOperation) {
  struct Row {
    uint8_t type;
    int state;
  } rows[] = {{1, 17}, {6, 17}, {8, 17}, {3, 20}, {4, 20}, {9, 28}, {0, 33}, {10, 33}};
  for (const Row& r : rows) {
    rec = Recorded{};
    // The chosen second entry ignores 2, the bytes bit, so each run also goes through the step
    // that turns the byte count off.
    serverList = {info(11, "tokA", r.type, 2, nullptr, 0), info(12, "tokB", r.type, 2, nullptr, 2)};
    answers("2\n");
    testing::internal::CaptureStdout();
    int rc = WqcMonitorProcess();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(static_cast<int>(rec.state), r.state) << int(r.type);
    EXPECT_EQ(rec.requests, 1);
    EXPECT_EQ(rec.request.backType, 26u);
    EXPECT_EQ(rec.request.remoteOpFlags, 0x80000u);
    EXPECT_EQ(rec.request.remoteOpMoverType, 7);
    // The request carries the token with its length byte, 4 for "tokB", not the bare text.
    EXPECT_EQ(rec.request.remoteOpToken[0], 4);
    EXPECT_EQ(std::memcmp(rec.request.remoteOpToken + 1, "tokB", 4), 0);
    EXPECT_EQ(rec.request.corrSTableP, nullptr);
    EXPECT_EQ(rec.fs, "/nas/vol1");
    EXPECT_EQ(rec.specsComplete, 1);
    EXPECT_EQ(rec.waits, 1);
    EXPECT_TRUE(rec.fieldsSetDuringWait);
    EXPECT_EQ(vltcCB.backupController, nullptr);
    EXPECT_EQ(vltcCB.statusOutput, nullptr);
    EXPECT_EQ(rec.deleted, 1);
  }
}

// Each row stops the monitor at a different step before the request. The control block must be
// empty afterwards and as many controllers deleted as were made.
TEST_F(ProcessCommands, MonitorFailurePathsClearTheControlBlockAndDeleteWhatTheyMade) {
  serverList = {info(11, "tokA", 1, 2, nullptr, 0)};
  struct Row {
    const char* name;
    bool newFails;
    int initRc, listRc;
    const char* input;
    int rc, controllers;
  } rows[] = {
      {"no controller", true, 0, 0, "1\n", -1, 0},
      {"init fails", false, 3030, 0, "1\n", -1, 1},
      {"list fails", false, 0, 136, "1\n", 136, 1},
      {"user quits", false, 0, 0, "q\n", 101, 1},
  };
  for (const Row& r : rows) {
    rec = Recorded{};
    rec.newFails = r.newFails;
    rec.initRc = r.initRc;
    listRc = r.listRc;
    // Rows that fail before the choice do not read their input; the next call replaces the pipe
    // along with it.
    answers(r.input);
    testing::internal::CaptureStdout();
    int rc = WqcMonitorProcess();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(rec.controllers, r.controllers) << r.name;
    EXPECT_EQ(rec.deleted, r.controllers) << r.name;
    EXPECT_EQ(rec.requests, 0) << r.name;
    EXPECT_EQ(vltcCB.backupController, nullptr) << r.name;
    EXPECT_EQ(vltcCB.statusOutput, nullptr) << r.name;
  }
}

}  // namespace
