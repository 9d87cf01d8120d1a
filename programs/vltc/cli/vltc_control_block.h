// The process-wide control block of vltc: the parsed command, its operands,
// the values of the options that exist only on the command line, and the
// objects the command loop keeps between commands.
//
// The command-line-only options are rows of clcTable (command_line_options.h)
// validated through the option machinery of the base optionObject; each
// row's field descriptor is the byte offset of its field in VltcGlobalFields
// plus one. The base has no clientOptions owner: the rows' callbacks store
// into the one control block, vltcCB.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/core/dates.h"
#include "common/options/option_table.h"

class Sess_o;
struct clientOptions;
struct corrSTable_t;
struct SchedObj_t;
class DccBackupController;
class DccStatusOutput;

inline constexpr int kMacroDepthMax = 10;
inline constexpr int kDescriptionSize = 256;
inline constexpr int kNodeFieldSize = 65;
inline constexpr int kInfoFileSize = 1025;
inline constexpr int kPreviewFileSize = 1024;
inline constexpr int kBackupSetNameSize = 1280;
inline constexpr int kFileListSize = 2304;
inline constexpr int kGroupNameSize = 2304;
inline constexpr int kSnapshotRootSize = 1025;
inline constexpr int kShortTextSize = 256;

// Values of the trace keyword of QUERY TRACESTATUS.
inline constexpr int kTraceKwOn = 101;
inline constexpr int kTraceKwOff = 102;
inline constexpr int kTraceKwAll = 103;
inline constexpr int kTraceKwBasic = 104;

// LOCATION values.
inline constexpr int kLocationServer = 1;
inline constexpr int kLocationFile = 2;
inline constexpr int kLocationTape = 3;

typedef int (*vltcSleepCallback_t)(uint16_t event, void* timer, void* argument);

// The fields, a standard-layout record so that clcTable can name them by
// offset.
struct VltcGlobalFields {
  clientOptions* shadowOptions;
  corrSTable_t* corrTable;
  int32_t loopMode;
  int32_t continuousScroll;
  int32_t verbose;
  int32_t commandRunning;
  int32_t parsed;
  Sess_o* sess;
  Sess_o* secondSess;
  int32_t command;
  int32_t subCommand;
  DccBackupController* backupController;
  void* backupPool;
  DccStatusOutput* statusOutput;
  void* editor;
  int32_t canPrintInCleanUp;
  uint16_t preservePath;
  char** operandArray;   // pointers into commandLine
  char** operandList;    // what the drivers read; may be a list of their own
  char description[kDescriptionSize];
  int32_t numOperands;
  int32_t operandCapacity;
  int32_t removeOperandLimit;
  FILE* macroFiles[kMacroDepthMax];
  FILE* currentInput;
  int32_t macroDepth;
  char* commandLine;
  char* commandText;  // the command line with its secrets masked, for messages and logs
  nfDate fromDate, toDate, pitDate;  // each also carries its time
  char fromNode[kNodeFieldSize];
  char fromOwner[kNodeFieldSize];
  int32_t mode;
  int32_t tocGiven;
  uint8_t tocValue;  // 0 NO, 1 YES, 2 PREFERRED
  int32_t tocSet;
  int32_t incremental;
  int32_t imageRestoreVariant;
  int32_t classValue;  // 0 CLIENT, 1 NAS
  int32_t adLocation;  // 0 LOCAL, 1 SERVER
  int32_t nodeType;
  int32_t inactive, dirsOnly, filesOnly, latest, pick, restartRequested, detail;
  int32_t traceKeyword;
  int32_t descriptionGiven, fileListGiven, snapshotRootGiven, fromDateGiven, toDateGiven,
      pitDateGiven;
  int32_t ifNewer, deleteFiles, incrByDate, snapDiff, volInformation, noPrompt, noJournal,
      adLocationGiven, querySummary, queryDetail;
  char infoFile[kInfoFileSize];
  SchedObj_t* scheduler;
  vltcSleepCallback_t sleepCallback;
  void* sleepArgument;
  int32_t scheduleLogging;
  int32_t scheduledRun;
  int32_t outputRedirected;
  int32_t screenRows, screenColumns;
  int32_t restart;
  int32_t location;
  char backupSetName[kBackupSetNameSize];
  int32_t v2Archive, monitor;
  char fileList[kFileListSize];
  int32_t adminSignedOn;
  uint8_t dynamicImage;
  int32_t dynamicImageGiven, imageToFile, verifyImage, showMembers, groupNameGiven;
  char groupName[kGroupNameSize];
  int32_t virtualFsNameGiven;
  char snapshotRoot[kSnapshotRootSize];  // also VIRTUALFSNAME
  int32_t groupOperation, groupState, eventType;
  uint8_t filter;  // 0 ALL, 1 INCLUDE, 2 EXCLUDE
  char previewFile[kPreviewFileSize];
  int32_t traverse;
  int32_t databaseGiven;
  char database[kShortTextSize];
  char dbHostName[kShortTextSize];
  char dbPartitionName[kShortTextSize];
  uint8_t backupDestination;
  int32_t backupType;
  uint8_t copyType;
  int32_t preview;
  int32_t diffSnapshot, objType, delType;
  int32_t asNodeInSchedule, fromNodeGiven, fromTimeGiven, toTimeGiven, pitTimeGiven;
  char writerName[kShortTextSize];
  char componentName[kShortTextSize];
  char rmsList[kShortTextSize];
  int32_t instantRestore;
  char snapshotId[kNodeFieldSize];
  int32_t snapshotIdKeyword;  // 1 LATEST, 2 CREATE, 3 ALL; 0 a literal id
  int32_t trustedInterface;
  int32_t subdirGiven;
  int32_t scrollPromptOff;
};

struct VltcGlobalCB_t : VltcGlobalFields, optionObject {
  VltcGlobalCB_t();
  VltcGlobalCB_t(const VltcGlobalCB_t&) = delete;
  VltcGlobalCB_t& operator=(const VltcGlobalCB_t&) = delete;
};

// The one control block.
extern VltcGlobalCB_t vltcCB;
// First initialisation (reinit 0) or the reset before every command read in
// loop, macro or schedule mode (reinit 1), which keeps the fields the loop
// carries from one command to the next.
void InitVltcCB(VltcGlobalCB_t* cb, int reinit);

// Frees the operand list (with its strings, when it is not the operand
// array itself) and the operand array.
void clcFreeOperands(VltcGlobalCB_t* cb);

// Replaces commandText by a heap copy of text.
void clcSetCommandText(VltcGlobalCB_t* cb, const char* text);

// The field of a clcTable row in cb; null for descriptor 0.
void* clcFieldAddress(VltcGlobalCB_t* cb, uint32_t descriptor);
