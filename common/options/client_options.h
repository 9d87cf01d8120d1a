// The options object of a program or of one agent connection.
//
// clientOptions is the option-table base (optionObject, option_table.h)
// over the option-field record (clientOptionFields, option_fields.h), plus
// the control state of the readers: the per-option source bytes, the current
// source, the error record of the reading in progress. It reads the option
// sources in a fixed order (environment, the two prescans, the user and the
// system options files, the command line) and post-processes them
// (option_files.cpp); copies, defaults and resets are in option_copies.cpp,
// the line lists of the option editors in option_lines.cpp, the domain lists
// and displays in domains.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/options/keyword_table.h"
#include "common/options/option_fields.h"
#include "common/options/option_table.h"

struct osListElement_t;

// ---- Option error record ----------------------------------------------------

inline constexpr int kOptErrNameSize = 2561;
inline constexpr int kOptErrLineSize = 3585;  // also the line buffer of the readers
inline constexpr int kOptErrFileSize = 2306;

struct optError;
typedef optError* (*optErrorNew_t)(void);
typedef void (*optErrorDelete_t)(optError* error);
typedef void (*optErrorReset_t)(optError* error);
typedef void (*optErrorLog_t)(optError* error);

// Where a reader failed. Secrets never reach it: the line of an option whose
// value is a password holds the keyword followed by "****".
struct optError {
  char optionName[kOptErrNameSize];  // the keyword (upper case), or the missing stanza's name
  char line[kOptErrLineSize];        // the whole line in error
  char fileName[kOptErrFileSize];    // the options file in error
  uint32_t lineNumber;               // line number in that file
  uint32_t rc;                       // the result; a 420 already there is kept
  optErrorNew_t newError;            // new_optError
  optErrorDelete_t deleteError;      // delete_optError
  optErrorReset_t reset;             // optErrorReset
  optErrorLog_t log;                 // optErrorLog
};

// A new reset record, null when memory is short.
optError* new_optError(void);
// Frees the record; null does nothing.
void delete_optError(optError* error);
// Zeroes the record and sets its four operations.
void optErrorReset(optError* error);
// Does nothing.
void optErrorLog(optError* error);

// ---- Secrets -----------------------------------------------------------------

// True for an option whose value is a password (PASSWORD, VMCPW,
// ICATPASSWORD): its value is never written to an error record or a trace.
bool optIsSecretOption(int id);
// True when the first word of an option-file line names a secret option.
bool optIsSecretLine(const char* line);
// Copies line into out (size bytes); when its first word names a secret
// option, the value after the keyword becomes "****".
void optMaskSecretLine(const char* line, char* out, size_t size);
// Zeros a buffer that held an option value or a secret option-file line,
// before its owner releases it (the compiler cannot leave the zeros out).
void optWipeSecret(void* buffer, size_t size);
// Seam for tests: an observer that sees each buffer optWipeSecret has just
// wiped, before it is released; null (the default) sees nothing.
typedef void (*optWipeObserver_t)(const void* buffer, size_t size);
void optSetWipeObserver(optWipeObserver_t observer);

// ---- Stores, sources, user check -----------------------------------------------

enum optionStore_e {
  optStoreWholeFile = 0,  // one options file read on its own (mode 0x01)
  optStoreUser = 1,       // the user options file (mode 0x04)
  optStoreSystem = 2,     // the system options file (mode 0x02 inside the stanza)
  optStoreUpdate = 3,     // update from a user options file, no reset to defaults
};

inline constexpr int kOptSourceCount = 1000;  // one source byte per option id below 999

// Results of optCheckUser.
inline constexpr int kOptUserAllowed = 403;
inline constexpr int kOptUserNotAllowed = 404;

struct clientOptions : clientOptionFields, optionObject {
  // The options of a program type over the given tables; the type without
  // tables uses optionTable and optSharedOptionTable; the default one is
  // CLBackup. Construction failed when optGetShTabP() is null afterwards.
  clientOptions(int32_t type, const optionEntry* table, int highest,
                const optSharedOptionTableEntry_t* keywords);
  explicit clientOptions(int32_t type);
  clientOptions();
  clientOptions(const clientOptions&) = delete;
  clientOptions& operator=(const clientOptions&) = delete;
  // optFreeOptions (never for a shadow copy), then the source array.
  ~clientOptions();

  // ---- control ----
  // Program type and its class (109 for a type without class), mode 0x04,
  // current source 0x80, the DOMAIN insertion flags and the system options
  // read flag cleared, a new zeroed source array (102).
  int initializeControlInfo(int32_t type);
  // initializeControlInfo with the current type, then the partial defaults.
  int optReset(void);
  int optGetClientType(int32_t* type) const;
  int optSetClientType(int32_t type);  // 109 for a type without class
  void optSetClientTypeAny(void) { clientClass = kOptClassAll; }

  void optSetPreparsedClusterNode(void) { preparsedClusterNode = 1; }
  void optSetPreparsedNodename(void) { preparsedNodeName = 1; }
  void optSetPreparsedServerName(void) { preparsedServerName = 1; }
  void optSetPreparsedErrLogName(void) { preparsedErrLogName = 1; }
  void optSetPreparsedSchLogName(void) { preparsedSchLogName = 1; }
  void optSetPreparsedAudLogName(void) { preparsedAudLogName = 1; }
  void optSetPreparsedLanguage(void) { preparsedLanguage = 1; }

  // ---- environment and file locations ----
  // optEnvVarInitialize with the program's path (none known here). 0.
  int optEnvVarInit(void);
  // Installation directory, log directory, the API's options file name, the
  // LANGUAGE field and the default log names from the environment. 0.
  int optEnvVarInitialize(const char* programPath);
  // Resolve the file name (written back into nameBuf, kOptPathSize bytes),
  // open it with mode and return the stream, or null.
  FILE* optOpenUserOptionFile(char* nameBuf, const char* mode);
  FILE* optOpenSystemOptionFile(char* nameBuf, const char* mode);

  // ---- readers (option_files.cpp) ----
  // Reads one store (optionStore_e); the name buffer (kOptPathSize bytes)
  // names the file, empty for the default, and receives the name read. 109
  // for a null record or a bad store; 406 when the file cannot be opened;
  // 400-429 for options in error (the record says where).
  int optProcessOptions(int store, char* nameBuf, int source, optError* error, int skip = 0);
  // Prescan of the user options file (null or empty: the default one, as
  // optOpenUserOptionFile resolves it; optFileName then names the file) for
  // the trace, log and language options, then trBegin(TRACEFILE, 1) when a
  // trace file is set. 406 when the file cannot be opened.
  int optPrescanTrOpt(const char* fileName, optError* error);
  int optPrescanTrOpt(const char* fileName);
  // Prescan of the chosen stanza of the system options file.
  int optPrescanSysOptFile(optError* error);
  // Derived values after all files were read: 424, 425, 421, a cluster
  // result or the system exclusions' failure; 0.
  int optPostProcessOptions(optError* error);
  // TCPPORT takes a non-zero TCPADMINPORT. 0.
  int optPostProcessAdminOptions(void);

  // ---- validation ----
  // One option for every reader: 0, or the result (429 prints message 1691
  // and gives 0).
  int optValidateOption(const char* value, const char* name, int lineNumber, int store,
                        uint8_t source);
  // The same in mode 0xFF (the command line); the mode is restored.
  int optValidateOptionCL(const char* value, const char* name, int lineNumber, int store,
                          uint8_t source);
  // "NAME value": the first token is the name, the rest the value.
  int optValidateOptionStr(const char* optionString, int store, uint8_t source);
  // optValidateOptionStr in mode 0xFF for class 0xFFFF, both restored.
  int optValidateAnyOptionStr(const char* optionString, int store, uint8_t source);
  int optValidateAnyOptionStr(const wchar_t* optionString, int store, uint8_t source);
  // One item of the server's option set (server_option_set.cpp): 0 when
  // applied or ignored, 417 when the server may not set the option, 418 when
  // the local value wins, or the validation's result (then logged with
  // message 2038). value is a terminated text the call may change.
  int optApplyServerOption(int id, char* value, int forced);

  // ---- sources ----
  // 1 and the source byte of id; 0 for ids from 999 up (nothing written).
  int optGetSourceEntry(int id, uint8_t* source) const;
  // flag = 1 when the server forces id (source bit 0x04); 400 for 999 and up.
  int optIsOptServerForced(int id, int* forced) const;
  int optRefreshLocal(void) const { return sysOptionsRead; }

  // ---- users, audit, misc ----
  // USERS and GROUPS: 403 allowed, 404 not; 109 on a platform without them.
  int optCheckUser(void);
  int optIsAuditLoggingEnabled(void) const { return auditLogging != 0; }
  int optIsAuditLoggingBasic(void) const { return auditLogging != 0; }
  int optIsAuditLoggingFull(void) const { return auditLogging == 4; }
  bool optIsBlinkcopyManager(void) const;
  // The three-letter language the user options file (given or default)
  // selects, into abbrev (27 bytes); true on success.
  bool optGetLanguage(char* abbrev, const char* optFileName);
  // LANGUAGE = installation directory "/" default repository (lower case).
  void optSetLanguage(void);
  const char* optAddNWServerName(const char* serverName) const { return serverName; }
  char* optAddNWServerName(char* serverName) const { return serverName; }

  // ---- defaults, copies, resets (option_copies.cpp) ----
  // Deletes the include/exclude object, writes the table defaults (full 0
  // spares the prescan options) and the defaults the table does not hold. 0.
  int optSetOptionDefaults(int full = 1);
  // Releases every list, string and object the options own (the password
  // fields are wiped). Never runs on a shadow copy.
  void optFreeOptions(void);
  // The server-stanza options back to their table defaults.
  void optResetServerStanza(void);

  // ---- domains and displays (domains.cpp) ----
  int optGetLocalFS(int flag);
  int optFSNotAllLocal(const char* name);
  void optDomainRemoveEntries(DomainEntryList* exclusions, DomainEntryList** list);
  void optDomainDisplay(void);
  void optDomainTrace(void);
  void optDisplay(void);
  void optPrintToScreen(int id, const char* value, int detailed);
  void optPrintToScreen(int id, const wchar_t* value, int detailed);

  // ---- an edited file image (option_lines.cpp) ----
  // Validates the lines after *cursor and stops at the next line in error:
  // 0 when there is none, else its result with *cursor on it and
  // *lineNumber counting the lines read.
  int optGetNextErrorString(osListElement_t* head, osListElement_t* tail,
                            osListElement_t** cursor, int* lineNumber, int keepMode,
                            int systemFile);

  // ---- control state (outside the option-field record) ----
  uint8_t* optSource = nullptr;         // kOptSourceCount source bytes, by option id
  uint8_t currentSource = kOptSrcNone;  // bits the reader in progress marks; 0x80 none
  optError* optErrorP = nullptr;        // record of the reading in progress
  int32_t internalFlag = 0;             // the "further internal flag" of the resets
  clientOptions* shadowMaster = nullptr;  // in a shadow copy: the master it shares with

  // The current source as the readers use it: 1 when none is set.
  uint8_t readerSource(void) const {
    return currentSource == kOptSrcNone ? kOptSrcFile : currentSource;
  }
  // A copy of value into *slot (upper-cased when upper is set): 0, or 102.
  // In a shadow copy the old string is freed only when the copy stored it
  // itself; the master's string is never freed through a copy.
  int optStoreString(char** slot, const char* value, int upper);

 private:
  struct shadowTag {};
  // A shadow copy of master (option_copies.cpp): its record copied byte for
  // byte, its own source array, no defaults written.
  clientOptions(const clientOptions& master, shadowTag);
  friend int ouCloneOptions(clientOptions* master, clientOptions** copy);

  int optProcOptions(optError* error, char* nameBuf, int skip, int reduceBlanks);
  int optProcUserOptions(optError* error, char* nameBuf, int skip);
  int optProcUpdateOptions(optError* error, char* nameBuf);
  int optProcSysOptions(optError* error, char* nameBuf, int skip);
  int optPrescanOptFile(char* nameBuf, optError* error);
  void construct(int32_t type);
};

// The process's options object: null before start-up made it and after
// shutdown freed it.
extern clientOptions* optionsP;

// ---- free helpers ------------------------------------------------------------

// Client class of a program type, 0 for a type without class.
uint16_t optClassOfType(int32_t type);

// directory, separator (when the directory is non-empty and does not end in
// it) and name into out (size bytes, cut to fit).
void optBuildFullName(const char* directory, const char* name, char separator, char* out,
                      size_t size);
// Creates the directory of path (its part before the last "/" when isFile,
// else path without one trailing "/"): 0, or -1 for an empty path, a path
// without "/" or a failure.
int optCreateDirPath(const char* path, int isFile);

// Language table: a name or abbreviation (any case) to its abbreviation (up
// to 26 bytes). 109 for a null argument; 400 when unknown and useDefault is
// 0; with useDefault the default abbreviation.
int optLangToken2Abbrev(const char* token, char* abbrev, int useDefault);
// With flag set, an abbreviation that is not three characters long becomes
// the default one. 109 for a null argument, else 0.
int optLangAbbrev2Radio(char* abbrev, int flag);

// ---- per-thread options (option_copies.cpp) ----------------------------------

// A shadow copy of master: 0, or 102 (the copy may be partly built and is
// then deleted again). *copy is null on failure.
int ouCloneOptions(clientOptions* master, clientOptions** copy);
// Frees the copy's two domain lists and the copy; *copy becomes null.
void ouDeleteShadowOpts(clientOptions** copy);
// Refreshes copy from master, keeping its NWUSER: 0 or 102; a null master
// changes nothing.
int ouResetOptions(clientOptions* copy, clientOptions* master);
// The calling thread's options, else the process's (optionsP).
clientOptions* optGetThreadOptionP(void);
