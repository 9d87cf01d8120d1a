/*
 * Holds the single control block of vltc and gives its fields their starting values, once in full
 * and then again before each further command. The constructor sets up the option machinery over
 * clcTable and runs the full initialisation; parsed values reach their fields through the address
 * computed from a row's descriptor. Operands and the command text are heap memory owned by the
 * block, so they have to be released through the functions here before a full initialisation
 * overwrites the pointers.
 */
#include "programs/vltc/cli/vltc_control_block.h"

#include <cstring>

#include "common/core/environment_table.h"
#include "common/core/tracked_memory.h"
#include "common/options/keyword_table.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_line_options.h"
#include "programs/vltc/cli/console_hooks.h"
#include "programs/vltc/cli/paged_output.h"

VltcGlobalCB_t vltcCB;

namespace {

constexpr const char* kInfoFileName = "vltinfo.txt";
constexpr const char* kPreviewFileName = "vltprev.txt";

// Clearing the whole record leaves the date part zero, so only the time of day carries a value.
void setTime(nfDate* date, int hour, int minute, int second) {
  memset(date, 0, sizeof *date);
  date->hour = static_cast<unsigned char>(hour);
  date->min = static_cast<unsigned char>(minute);
  date->sec = static_cast<unsigned char>(second);
}

// The installation directory, "/" when it is not empty, and the name.
void buildInfoFile(char* field) {
  // An unset directory leaves the bare file name, relative to the current directory. "/opt/v" and
  // "/opt/v/" both give "/opt/v/vltinfo.txt"; a result that is too long is cut to the field.
  const char* dir = envVLT_DIR != nullptr ? envVLT_DIR : "";
  size_t length = strlen(dir);
  const char* separator = length > 0 && dir[length - 1] != '/' ? "/" : "";
  snprintf(field, kInfoFileSize, "%s%s%s", dir, separator, kInfoFileName);
}

}  // namespace

// The braces zero every field first, which covers those that InitVltcCB does not set, such as
// macroFiles.
VltcGlobalCB_t::VltcGlobalCB_t()
    : VltcGlobalFields{}, optionObject(clcTable, kOptHighestId, optSharedOptionTable, nullptr) {
  optSetValidMode(kOptModeNone);  // the command line of vltc: context 32
  clientClass = kOptClassCLBackup;
  InitVltcCB(this, 0);
}

void* clcFieldAddress(VltcGlobalCB_t* cb, uint32_t descriptor) {
  if (cb == nullptr || descriptor == 0) return nullptr;
  // Descriptors are the offset plus one, so that 0 can mean no field: the field at offset 0 has
  // descriptor 1. The cast to the base comes first because offsets count from VltcGlobalFields.
  // The upper range is not checked, so the descriptor must come from a table row.
  return reinterpret_cast<unsigned char*>(static_cast<VltcGlobalFields*>(cb)) + descriptor - 1;
}

// The old text is freed before the new one is read, so text must not point into the current
// commandText. If the allocation fails, the field stays null.
void clcSetCommandText(VltcGlobalCB_t* cb, const char* text) {
  if (cb->commandText != nullptr) vltFree(cb->commandText, __FILE__, __LINE__);
  cb->commandText = nullptr;
  if (text == nullptr) return;
  size_t length = strlen(text);
  cb->commandText = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (cb->commandText != nullptr) memcpy(cb->commandText, text, length + 1);
}

void InitVltcCB(VltcGlobalCB_t* cb, int reinit) {
  VltcGlobalFields& f = *cb;
  // These fields carry the session, the input nesting and the operand storage across commands. The
  // pointers are overwritten without being freed.
  if (!reinit) {
    f.loopMode = 0;
    f.verbose = 1;
    f.sess = nullptr;
    f.secondSess = nullptr;
    f.command = 0;
    f.subCommand = 0;
    f.editor = nullptr;
    f.currentInput = stdin;
    f.macroDepth = 0;
    f.scheduler = nullptr;
    f.sleepCallback = clcSleepCallbackFunc;
    f.sleepArgument = cb;
    f.shadowOptions = nullptr;
    f.corrTable = nullptr;
    f.commandRunning = 0;
    f.parsed = 0;
    f.backupController = nullptr;
    f.backupPool = nullptr;
    f.statusOutput = nullptr;
    f.operandArray = nullptr;
    f.operandList = nullptr;
    f.operandCapacity = 0;
    f.commandLine = nullptr;
    f.commandText = nullptr;
    f.adminSignedOn = 0;
    f.fileList[0] = '\0';
    f.groupName[0] = '\0';
    f.snapshotRoot[0] = '\0';
    f.writerName[0] = f.componentName[0] = f.rmsList[0] = '\0';
    f.instantRestore = 0;
    f.snapshotId[0] = '\0';
    f.snapshotIdKeyword = 0;
    f.trustedInterface = 0;
    f.subdirGiven = 0;
  }
  f.continuousScroll = 0;
  f.canPrintInCleanUp = clUtCanPrintInCleanUp();
  f.preservePath = 1;
  f.description[0] = '\0';
  // The count is reset on every call while operandList survives a reinit, so clcFreeOperands has
  // to run first; with a count of 0 it would not reach the strings.
  f.numOperands = 0;
  f.removeOperandLimit = 0;
  setTime(&f.fromDate, 0, 0, 0);
  // The end dates default to the last second of the day and fromDate to the first, so a range
  // given by dates alone covers whole days.
  setTime(&f.toDate, 23, 59, 59);
  setTime(&f.pitDate, 23, 59, 59);
  f.fromNode[0] = '\0';
  f.fromOwner[0] = '\0';
  f.mode = 0;
  f.tocGiven = 0;
  f.tocValue = 2;
  f.tocSet = 0;
  f.incremental = f.imageRestoreVariant = f.classValue = f.adLocation = f.nodeType = 0;
  f.inactive = f.dirsOnly = f.filesOnly = f.latest = f.pick = f.restartRequested = f.detail = 0;
  f.traceKeyword = kTraceKwAll;
  f.descriptionGiven = f.fileListGiven = f.snapshotRootGiven = 0;
  f.fromDateGiven = f.toDateGiven = f.pitDateGiven = 0;
  f.ifNewer = f.deleteFiles = f.incrByDate = f.snapDiff = f.volInformation = 0;
  f.noPrompt = f.noJournal = f.adLocationGiven = f.querySummary = f.queryDetail = 0;
  buildInfoFile(f.infoFile);
  f.scheduleLogging = 0;
  f.scheduledRun = 0;
  f.outputRedirected = clUtIsStdoutRedirected();
  clUtGetScreenSize(&f.screenRows, &f.screenColumns);
  f.restart = 0;
  f.location = kLocationServer;
  f.backupSetName[0] = '\0';
  f.v2Archive = 0;
  f.monitor = 1;
  f.dynamicImage = 2;
  f.dynamicImageGiven = f.imageToFile = f.verifyImage = f.showMembers = f.groupNameGiven = 0;
  f.virtualFsNameGiven = 0;
  f.groupOperation = f.groupState = f.eventType = 0;
  f.filter = 0;
  snprintf(f.previewFile, sizeof f.previewFile, "%s", kPreviewFileName);
  f.traverse = 1;
  f.databaseGiven = 0;
  f.database[0] = f.dbHostName[0] = f.dbPartitionName[0] = '\0';
  f.backupDestination = 1;
  f.backupType = 38;
  f.copyType = 1;
  f.preview = 0;
  f.diffSnapshot = f.objType = f.delType = 0;
  f.asNodeInSchedule = f.fromNodeGiven = f.fromTimeGiven = f.toTimeGiven = f.pitTimeGiven = 0;
  f.scrollPromptOff = 0;
  clcResetPagedOutput();
}

void clcFreeOperands(VltcGlobalCB_t* cb) {
  // A separate list owns its strings one by one. When it is the operand array itself, the strings
  // point into commandLine and only the array is freed.
  if (cb->operandList != nullptr && cb->operandList != cb->operandArray) {
    for (int i = cb->numOperands - 1; i >= 0; --i)
      if (cb->operandList[i] != nullptr) vltFree(cb->operandList[i], __FILE__, __LINE__);
    vltFree(cb->operandList, __FILE__, __LINE__);
  }
  // Clearing the pointers makes a second call harmless.
  cb->operandList = nullptr;
  if (cb->operandArray != nullptr) vltFree(cb->operandArray, __FILE__, __LINE__);
  cb->operandArray = nullptr;
  cb->operandCapacity = 0;
}
