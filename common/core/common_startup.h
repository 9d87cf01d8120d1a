// Common start-up and shutdown of the client programs. A program fills a
// dsInitInfo and calls dsCommonInit; it ends with dsCommonExit, which copes
// with a start-up that stopped half way. The API library and the trusted
// agent use only dsCoreInit, dsMiscInit and dsCoreCleanUp.
#pragma once

#include <cstdint>

#include "common/messages/message_catalog.h"

class DccAnchor;

// The client program type (32 bits).
enum cliType_t : int32_t {
  CLBackup = 0,
  CLAdmin = 1,
  GUIBackup = 2,
  ODBCDriver = 3,
  CLAPI = 4,
  CLSpaceMGT = 5,
  DICAD = 6,
  DIWebClient = 7,
  JBBDaemon = 8,
  UtlAppl = 9,
  CLUtlAppl = 10,
  GUIUtlAppl = 11,
  DIJavaGUI = 12,
};

// The tag that trace lines show for a program type ("[ctCLBackup  ]"); null
// for a value outside the table.
const char* cliTypeTag(int32_t type);

typedef void (*tsdCleanUp_t)(void* value);

inline constexpr int kTsdCleanUpEntries = 14;
inline constexpr int kInitMsgTextSize = 1320;

// The start-up record; the caller owns it.
struct dsInitInfo {
  cliType_t clientType;           // in
  DccAnchor* anchorP;             // out: the process anchor
  int argc;                       // in
  char** argv;                    // in
  int initCrypto;                 // in: nonzero initialises the crypto library for AES128
  char msgText[kInitMsgTextSize]; // in/out: text for the error log once it is open
  int rc;                         // out: code of the step that failed, 0 when none
  int msgSysReady;                // out: 1 once the message catalogue is open
  int errorShown;                 // out: 1 when the failure was already reported
  tsdCleanUp_t* tsdCleanUpTable;  // in: kTsdCleanUpEntries entries
  char* optFileName;              // in/out; a name start-up puts here is its own, freed at shutdown
  nlsOutFunc_t* outputCallbacks;  // in: nine output functions, one per severity
};

// Full start-up: 0, or -1 (or the console reset hook's nonzero result) with
// rc, msgSysReady and errorShown telling what happened.
int dsCommonInit(dsInitInfo* info);
// Checks the type, sets the thread mode and runs dsCoreInit; -1 for a type
// that may not start this way.
int dsCommonInitCore(cliType_t type, nlsOutFunc_t* outputCallbacks);
int dsCommonInitRemaining(dsInitInfo* info);

// Pools, the return-code object and the message object: 0, or 102.
int dsCoreInit(nlsOutFunc_t* outputCallbacks, int flag);
// The process-wide globals of the other subsystems, once per process.
int dsMiscInit(void);

int dsCommonExit(void);
// Always 0.
int dsCommonExitEx(int fullCleanUp, int pluginsFirst);
// The inverse of dsCoreInit and dsMiscInit; the result of mpDestroyAll.
int dsCoreCleanUp(void);

// Appends a private copy of path to the temporary-file registry, whose paths
// shutdown removes: 0, or 102 when the copy cannot be made or the registry
// does not exist (outside dsCommonInit ... shutdown).
int dsSaveKvdTempFileOrDir(const char* path);
// Removes every registered path (a file, or an empty directory) and deletes
// the registry.
void dsRemoveKvdTempFilesOrDirs(void);

// An entry of the early-option list: the option id and the slot that
// receives a private copy of the raw value (vltMalloc). The list ends with id
// 999.
struct earlyOption_t {
  uint16_t id;
  char** value;
};
// Processes the command-line options of the list: 0, or the code with rc and
// errorShown set and message 1107 left in msgText. With strict, an option
// name the option table does not know gives -1.
int ProcEarlyOpts(dsInitInfo* info, const earlyOption_t* list, int strict);

// The Java GUI's temporary file (client type 12), null when none; freed at
// shutdown.
extern char* jgTempFileName;

// Does nothing on this platform and returns 1.
int dsPreProcessCommandLineOpts(int argc, char** argv, void* other, int* flag);

namespace core {
// Seam for tests: an observer told the name of each step of start-up as it
// completes, in the order they run (a step that a program type or a setting
// leaves out is not told); the program's console hooks are not reported (a
// test sees them through its own hooks). Null, the default, is told nothing.
using StartupStepObserver = void (*)(const char* step);
void dsSetStartupStepObserver(StartupStepObserver observer);
}  // namespace core
