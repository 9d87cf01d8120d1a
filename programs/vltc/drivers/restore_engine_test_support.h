// Test support of the restore-family drivers: a recording restore engine
// in place of the restore controller, and the fixture that gives the
// drivers a session with two file spaces (/data and /home), the real
// catalogue with its messages captured, and scripted standard input.
#pragma once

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
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace drivers_test {

// What the engine was given of one request.
struct Taken {
  func_t func;
  int32_t noQueryRestore, specType, wholeDir, hasWildcard, pick, prompt, pitDateSet;
  int32_t fromDateSet, procSubDirs, restoreDirTree;
  uint32_t deleteSelect;
  int32_t groupRestore;
  // Strings are held by value because addRequest deletes the spec once it has been copied, so a
  // test reads them long after the originals are gone.
  std::string fs, hl, ll, description;
  bool hasDest;
  std::string destHl, destLl;
  uint32_t fromFileList;
  int last;
  uint8_t objectSetType, objectSetLocation;
  std::string objectSetName;
  uint8_t retEventType;
};

// Shared by the engine the driver makes and the test.
struct Recorder {
  // Requests in the order they were added; the closing null request is counted in doneTokens
  // instead, so requests.size() is the number of real specs.
  std::vector<Taken> requests;
  int doneTokens = 0;
  int inits = 0;
  // The -1 values mark settings that no engine has been given yet, which lets a test tell "init
  // was not reached" from a real value of 0.
  int funcState = -1;
  rpType_t restType = -1;
  int quiet = -1;
  // checkFsRc, waitRc and failed are scripted by the test and handed back by the engine; command()
  // resets the whole recorder, so set them after calling it.
  int checkFsRc = 0;
  int checkFsCalls = 0;
  int waitRc = 0;
  uint32_t failed = 0;
  int engines = 0;
};
// Global because the driver makes the engine through a plain function pointer and the test has no
// handle on it.
inline Recorder rec;

// Null and empty strings both come out as "", so a recorded empty field does not show which of the
// two the driver passed.
inline std::string text(const char* s) { return s != nullptr ? s : ""; }

// Stands in for the restore controller: it moves no data, copies what it is told into rec and
// answers from the values scripted there.
class RecordingEngine : public drivers::RestoreEngine {
 public:
  RecordingEngine() { ++rec.engines; }
  int init(Sess_o*, Sess_o*, Thread_o*, int, std::atomic<int>* stop, cliFuncState_t state,
           rpType_t type, corrSTable_t*) override {
    ++rec.inits;
    rec.funcState = state;
    rec.restType = type;
    // The flag belongs to the caller of init and is only borrowed here; waitTillComplete sets it
    // and boolRequest reads it.
    stopFlag = stop;
    return 0;
  }
  void setOutputObject(DccStatusOutput*, int, int quiet, int) override { rec.quiet = quiet; }
  int addRequest(RestoreSpec_t* spec, int last) override {
    // A null spec means that no more requests follow. It must be handled before any field is read.
    if (spec == nullptr) {
      ++rec.doneTokens;
      return 0;
    }
    // Value initialization leaves fromFileList at 0 and the names empty when the spec has no
    // fileSpec or destFileSpec.
    Taken t{};
    t.func = spec->func;
    t.noQueryRestore = spec->noQueryRestore;
    t.specType = static_cast<int32_t>(spec->specType);
    t.wholeDir = spec->wholeDir;
    t.hasWildcard = spec->hasWildcard;
    t.pick = spec->pick;
    t.prompt = spec->prompt;
    t.pitDateSet = spec->pitDateSet;
    t.fromDateSet = spec->fromDateSet;
    t.procSubDirs = spec->procSubDirs;
    t.restoreDirTree = spec->restoreDirTree;
    t.deleteSelect = spec->deleteSelect;
    t.groupRestore = spec->groupRestore;
    t.description = text(spec->description);
    if (spec->fileSpec != nullptr) {
      t.fs = text(spec->fileSpec->fs);
      t.hl = text(spec->fileSpec->hl);
      t.ll = text(spec->fileSpec->ll);
      t.fromFileList = spec->fileSpec->fromFileList;
    }
    t.hasDest = spec->destFileSpec != nullptr;
    if (t.hasDest) {
      t.destHl = text(spec->destFileSpec->hl);
      t.destLl = text(spec->destFileSpec->ll);
    }
    t.last = last;
    t.objectSetType = spec->objectSetType;
    t.objectSetLocation = spec->objectSetLocation;
    t.objectSetName = text(spec->objectSetName);
    t.retEventType = spec->retEventType;
    rec.requests.push_back(t);
    // The engine takes ownership of each spec it accepts, so this must come after the last read
    // from it.
    delete_RestoreSpec(spec);
    return 0;
  }
  int boolRequest(rCtype_t code) override {
    // Reports 0 until waitTillComplete has run and 1 afterwards, or 0 if init supplied no flag.
    // Any other code is answered with 1.
    if (code == kRcGetDone) return stopFlag != nullptr ? stopFlag->load() : 0;
    return 1;
  }
  int waitTillComplete() override {
    // Completion is immediate: the flag is raised even when waitRc scripts a failure, so a driver
    // that polls for the end does not hang.
    if (stopFlag != nullptr) stopFlag->store(1);
    return rec.waitRc;
  }
  int checkDestinationFS(fileSpec_t*, int) override {
    ++rec.checkFsCalls;
    return rec.checkFsRc;
  }
  DccRestoreGlobalData* getRestGlobalDataObject() override { return &global; }
  int getRebootMsg() override { return 0; }
  char* getDcSubPath() override { return subPath; }
  Comm_p* getJournalP() override { return nullptr; }
  uint32_t failedObjects() override { return rec.failed; }
  // Adds to the same counter that failedObjects returns, so a count preset by the test and those
  // added by the driver are summed.
  void addFailedObjects(uint32_t count) override { rec.failed += count; }

  DccRestoreGlobalData global;

 private:
  std::atomic<int>* stopFlag = nullptr;
  char subPath[1028] = {};
};

inline drivers::RestoreEngine* newRecordingEngine() { return new RecordingEngine(); }
inline int signedOn(Sess_o*, int) { return 0; }
inline int refusedSignOn(Sess_o*, int) { return 137; }


// A server table that holds the node's file spaces without asking a server.
inline int noReload(Sess_o*, corrSTable_t*) { return 0; }

class RestoreDrivers : public ::testing::Test {
 public:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    // The global options pointer shares this object; TearDown clears it before the delete.
    optionsP = options;
    options->subdir = 1;
    options->replace = 4;
    options->verbose = 0;
    options->followSymbolic = 1;
    sess = new Sess_o(options);
    ASSERT_TRUE(sess->sessConstructed());
    sess->sessSetString(5, "ALPHA");
    bits({6, 29});
    table = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(table, nullptr);
    addFileSpace("/data", 7);
    addFileSpace("/home", 8);
    // Replaces the table's fetch function with one that reports success and changes nothing, so
    // the two entries added above stay as they are.
    table->ctGetTable = noReload;
    ASSERT_EQ(mkdir((install.path() + "/dst").c_str(), 0755), 0);
    dst = install.path() + "/dst";
    cli::checkSession = signedOn;
    drivers::newRestoreEngine = newRecordingEngine;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    drivers::newRestoreEngine = drivers::newControllerEngine;
    cli::checkSession = CheckSession;
    // The control block outlives the fixture, so its borrowed pointers to the operands and the
    // table are dropped before it is reinitialized and the table deleted.
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    vltcCB.corrTable = nullptr;
    InitVltcCB(&vltcCB, 0);
    delete_CorrSTable(table);
    // The session was built on options, so it goes first.
    delete sess;
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  void bits(std::initializer_list<int> on) {
    unsigned char map[16] = {};
    // Bits are numbered from the high end of each byte: 6 sets 0x02 in byte 0, and 29 sets 0x04 in
    // byte 3. Numbers must stay within 0 to 127. The map starts at zero, so each call must list
    // every bit wanted.
    for (int bit : on) map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    sess->sessCopyFuncMap(map);
  }
  void addFileSpace(const char* name, uint32_t id) {
    char fsName[1025], type[32] = "EXT4", info[256] = {};
    std::snprintf(fsName, sizeof fsName, "%s", name);
    fileSpaceInfo_t fs{};
    fs.fsName = fsName;
    fs.fsID = id;
    fs.fsType = type;
    fs.fsInfo = info;
    fs.delimiter = '/';
    // A failed assertion here leaves only this helper; SetUp carries on, though the test is marked
    // as failed.
    ASSERT_EQ(ctAppendCorrItem(table->privData->memPool, table->privData->tableHandle, 0, &fs), 0);
  }
  // A fresh command: its code, subcommand and operands.
  void command(int code, int sub, std::vector<std::string> ops) {
    InitVltcCB(&vltcCB, 0);
    vltcCB.command = code;
    vltcCB.subCommand = sub;
    vltcCB.sess = sess;
    vltcCB.corrTable = table;
    operands = std::move(ops);
    pointers.clear();
    // The pointers refer into the strings of operands, so they are rebuilt after the move and stay
    // valid only while that vector is unchanged.
    for (std::string& o : operands) pointers.push_back(o.data());
    // The closing null is not counted: two operands give three pointers and numOperands 2.
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
    rec = Recorder();
    messages_test::captured().clear();
  }
  void fileList(const std::string& name, const std::string& content) {
    std::string path = install.path() + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // driver opens the file.
    std::ofstream(path, std::ios::binary) << content;
    // Call this after command(), which reinitializes the control block.
    vltcCB.fileListGiven = 1;
    std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s", path.c_str());
  }
  static int shown(const char* id) { return messages_test::countCaptured(id); }
  static std::string allShown() {
    std::string all;
    // Texts are joined in capture order with no separator, so a search can also match across two
    // neighbouring messages.
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }

  // Holds the message files, the dst directory and the file lists; declared first, it is destroyed
  // after the other members.
  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  Sess_o* sess = nullptr;
  corrSTable_t* table = nullptr;
  std::string dst;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
};

}  // namespace drivers_test
