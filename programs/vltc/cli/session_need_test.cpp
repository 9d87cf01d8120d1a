// Which commands need a signed-on session, and the scheduler's wait
// callback with its console writers.
#include "programs/vltc/cli/session_need.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "programs/vltagent/console_relay.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/console_hooks.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

struct Need {
  int command;
  int subCommand;
  int classValue;
  int location;
  int needed;
};

TEST(SessionNeed, ByCommandSubcommandAndLocation) {
  const Need table[] = {
      {kCmdHelp, kSubNoSubcommand, 0, kLocationServer, 0},
      {kCmdList, kSubNoSubcommand, 0, kLocationServer, 0},
      {kCmdQuit, kSubNoSubcommand, 0, kLocationServer, 0},
      {kCmdEscape, 0, 0, kLocationServer, 0},
      {kCmdQuery, kSubTraceStatus, 0, kLocationServer, 0},
      {kCmdQuery, kSubTsa, 0, kLocationServer, 0},
      {kCmdQuery, kSubBackupSetContents, 0, kLocationServer, 0},
      {kCmdQuery, kSubDiskInfo, 0, kLocationServer, 0},
      {kCmdQuery, kSubNode, 1, kLocationServer, 0},
      {kCmdQuery, kSubNode, 0, kLocationServer, 1},
      {kCmdQuery, kSubBackupSet, 0, kLocationFile, 0},
      {kCmdQuery, kSubBackupSet, 0, kLocationServer, 1},
      {kCmdQuery, kSubBackup, 0, kLocationServer, 1},
      {kCmdShow, kSubOptions, 0, kLocationServer, 0},
      {kCmdShow, kSubVersion, 0, kLocationServer, 0},
      {kCmdShow, kSubCluster, 0, kLocationServer, 0},
      {kCmdShow, kSubSession, 0, kLocationServer, 1},
      {kCmdRestore, kSubNoSubcommand, 0, kLocationTape, 0},
      {kCmdRestore, kSubBackupSet, 0, kLocationFile, 0},
      {kCmdRestore, kSubFile, 0, kLocationServer, 1},
      {kCmdRestore, kSubImage, 0, kLocationFile, 1},
      {kCmdIncremental, kSubNoSubcommand, 0, kLocationServer, 1},
      {kCmdLoop, kSubNoSubcommand, 0, kLocationServer, 1},
  };
  for (const Need& n : table) {
    vltcCB.command = n.command;
    vltcCB.subCommand = n.subCommand;
    vltcCB.classValue = n.classValue;
    vltcCB.location = n.location;
    EXPECT_EQ(commandNeedsServerSession(), n.needed)
        << n.command << " " << n.subCommand << " " << n.location;
  }
  InitVltcCB(&vltcCB, 0);
}

std::string captureStdout(void (*body)()) {
  fflush(stdout);
  FILE* file = tmpfile();
  int saved = dup(1);
  dup2(fileno(file), 1);
  body();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  rewind(file);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  fclose(file);
  return text;
}

TEST(ConsoleRelay, PutStringCountsAndBackSpaceErases) {
  static int written = 0;
  std::string text = captureStdout([] {
    written = putString("12:00");
    doBackSpace(written, 0);
    doBackSpace(2, 1);
  });
  EXPECT_EQ(written, 5);
  EXPECT_EQ(text, "12:00\b\b\b\b\b\b \b\b \b");
  EXPECT_EQ(putString(nullptr), 0);
}

TEST(SleepCallback, RedirectedOutputShowsNoCountdown) {
  VltcGlobalCB_t* cb = &vltcCB;
  cb->outputRedirected = 1;
  cb->verbose = 1;
  static VltcGlobalCB_t* block = cb;
  std::string text = captureStdout([] {
    for (uint16_t event : {0, 1, 2, 3, 4})
      EXPECT_EQ(clcSleepCallbackFunc(event, nullptr, block), 140);
  });
  EXPECT_EQ(text, "");
  InitVltcCB(cb, 0);
}

}  // namespace

#include "common/core/common_startup.h"
#include "common/options/client_options.h"
#include "programs/vltc/cli/instr_options.h"

namespace {

TEST(InstrOptions, LinesByKindOfValue) {
  clientOptions options(CLBackup);
  options.commMethod = 1;
  options.tcpBuffSize = 32 * 1024;
  options.encryptionType = 1;
  options.memoryEfficientBackup = 2;
  options.subdir = 1;
  EXPECT_EQ(clcInstrOptionLine(&options, 144), std::string(20, ' ') + "COMMMETHOD: TCP/IP\n");
  EXPECT_EQ(clcInstrOptionLine(&options, 362), std::string(19, ' ') + "TCPBUFFSIZE: 32 KB\n");
  EXPECT_EQ(clcInstrOptionLine(&options, 467), std::string(16, ' ') + "ENCRYPTIONTYPE: AES128\n");
  EXPECT_EQ(clcInstrOptionLine(&options, 264),
            std::string(9, ' ') + "MEMORYEFFICIENTBACKUP: DISKCACHEMETHOD\n");
  options.commMethod = 42;
  EXPECT_EQ(clcInstrOptionLine(&options, 144), std::string(20, ' ') + "COMMMETHOD: Unknown\n");
}

}  // namespace
