// What the restore-family drivers of vltc (restore, restart, retrieve, the
// deletes and expiry) share: signing on for another node, the restore
// controller with the console status output, the requests built from the
// command's operands or a file list, and the end of the run.
//
// The drivers reach the restore controller only through RestoreEngine, so
// that a test can take the requests in place of the restore processing.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/operations/restore_controller.h"
#include "common/restore/restore_spec.h"

class DccRestoreGlobalData;
class DccStatusOutput;
class Sess_o;
struct Comm_p;
struct Thread_o;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;

namespace drivers {

// The restore controller as the drivers use it.
class RestoreEngine {
 public:
  virtual ~RestoreEngine() = default;
  virtual int init(Sess_o* firstSess, Sess_o* restSess, Thread_o* threadMgr, int threaded,
                   std::atomic<int>* stopFlag, cliFuncState_t funcState, rpType_t restType,
                   corrSTable_t* table) = 0;
  virtual void setOutputObject(DccStatusOutput* output, int printFlag, int quietFlag,
                               int schedLogFlag) = 0;
  // The engine owns spec from the call on, whatever it answers.
  virtual int addRequest(RestoreSpec_t* spec, int last) = 0;
  virtual int boolRequest(rCtype_t code) = 0;
  virtual int waitTillComplete() = 0;
  virtual int checkDestinationFS(fileSpec_t* spec, int followSymbolic) = 0;
  virtual DccRestoreGlobalData* getRestGlobalDataObject() = 0;
  virtual int getRebootMsg() = 0;
  // The subfile-cache path buffer (1025 bytes at least).
  virtual char* getDcSubPath() = 0;
  virtual Comm_p* getJournalP() = 0;
  // The task status's failed-object count, and adding to it (nothing
  // without a task status).
  virtual uint32_t failedObjects() = 0;
  virtual void addFailedObjects(uint32_t count) = 0;
  // The system-object types that need a restart to complete (a type mask).
  virtual uint32_t getRestartMsg() { return 0; }

  // The session of the in-process virtual server a local backup set is
  // read through.
  virtual void setVSSessP(Sess_o* sess) { (void)sess; }
};

// Makes the engine RestoreInit sets up; null when memory is short. Tests
// replace it.
extern RestoreEngine* (*newRestoreEngine)(void);
// The engine over a real DccRestoreController.
RestoreEngine* newControllerEngine(void);
// Makes the client file-space table EXPIRE loads (new_CorrCTable); tests
// replace it.
extern corrCTable_t* (*newClientTable)(void);

// The buffer a file-list line is read into: 1279 bytes and the NUL; the
// line's end may follow just behind it.
inline constexpr int kFileListLineSize = 1280;
// Characters of an overlong line that its refusal shows.
inline constexpr int kFileListShownPrefix = 64;

// What ReadNextFileEntry reads into.
struct FileListEntry {
  char entry[kFileListLineSize];
  // Set when the last entry returned stands for a line longer than the
  // buffer: entry then holds the line's first 64 characters, for the
  // refusal, and is no source.
  int tooLong;
};

}  // namespace drivers

// Signs on for the from-node and from-owner (either may be empty): 0 or
// the sign-on's code.
int SessionOpen(Sess_o* sess, const char* fromNode, const char* fromOwner);
// The controller and the console status output of one run: 0, -1 when
// either cannot be made, or the controller's initialisation code (both are
// still returned, for WqcRestCleanup).
int RestoreInit(Sess_o* sess, Sess_o* secondSess, int taskStatusFlag, std::atomic<int>* stopFlag,
                cliFuncState_t funcState, rpType_t restType, corrSTable_t* table,
                int displayFlag, int quietFlag, int schedLogFlag,
                drivers::RestoreEngine** controller, DccStatusOutput** output);
// REPLACE and TAPEPROMPT into the controller's shared settings.
void InitRestGlobalData(DccRestoreGlobalData* global);
// The request's fields from the command's options and the resolved file
// space; the selection flags from its source.
void InitRestSpec(RestoreSpec_t* spec, const char* fsName);
// One source operand as a server specification (reported and null when it
// cannot serve for function func).
fileSpec_t* ProcessSource(const char* operand, int numOperands, const char* fromNode,
                          const char* ownNode, char* fsName, corrSTable_t* table, Sess_o* sess,
                          int pool, int firstOperand, int fileList, func_t func);
// The destination operand for the source (reported and null when refused).
fileSpec_t* ProcessDestination(fileSpec_t* source, const char* operand, int pool, int fileList,
                               drivers::RestoreEngine* controller);
// The next entry of the file list into out->entry: out->entry, or null at
// its end. *lineNumber counts the lines read.
char* ReadNextFileEntry(FILE* file, int wide, int* lineNumber, drivers::FileListEntry* out);
// Reports the controller's result for the request: 0.
int HandleRequestErrors(int rc, fileSpec_t* source, RestoreSpec_t* spec);
// Ends the run: with wait set, finishes the controller's work unless it was
// stopped; then deletes both (either may be null).
void WqcRestCleanup(drivers::RestoreEngine* controller, DccStatusOutput* output, int wait = 1);

namespace drivers {

// What one driver run holds, released on every way out.
struct DriverRun {
  DriverRun() = default;
  DriverRun(const DriverRun&) = delete;
  DriverRun& operator=(const DriverRun&) = delete;
  ~DriverRun() { finish(); }

  // Opens the FILELIST file ("r"): false when it cannot be opened.
  bool openFileList(const char* name);
  void closeFileList();
  // The first source: the first file-list entry, or the first operand.
  const char* firstSource();
  // The next source: the next file-list entry, or none without a list.
  const char* nextSource();
  // The last entry returned stands for a line longer than the buffer.
  bool entryTooLong() const { return fileList != nullptr && entry.tooLong != 0; }
  // WqcRestCleanup, the pool and the file list, each once.
  void finish();
  void destroyPool();

  FILE* fileList = nullptr;
  int pool = -1;
  RestoreEngine* controller = nullptr;
  DccStatusOutput* output = nullptr;
  std::atomic<int> stopFlag{0};
  FileListEntry entry{};
  int lineNumber = 0;
};

// What the drivers keep of the last request for the report of the
// controller's result: the request itself belongs to the controller once
// queued.
struct LastRequest {
  char fsName[1025] = {};
  char destFsName[1025] = {};
  char objectSetName[1280] = {};
  bool hasDest = false;
  bool any = false;
  void keep(const RestoreSpec_t* spec);
};
// HandleRequestErrors for the kept request (withSource: with its source's
// file space).
void reportResult(int rc, const LastRequest& last, bool withSource);

// Ends a restore or retrieve run once its requests are queued: the skipped
// entries counted failed, the end of input, the wait for the controller with
// its result reported, the file list closed and the reboot message shown.
// True when anything failed (failed as given, or the run's own failures).
bool waitForQueuedRequests(DriverRun& run, RestoreEngine* controller, const LastRequest& last,
                           int skipped, bool failed);

// 1 when the name holds a wildcard ("*", "?" or their encoded bytes).
bool hasWildcard(const char* name);
// The verbose field is set (VERBOSE).
bool verbose(void);
// Refuses an overlong line: message 1081 with its first 64 characters.
void refuseLongLine(const FileListEntry& entry);

}  // namespace drivers
