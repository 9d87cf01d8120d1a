// The options object of a program or of one agent connection.
// Incomplete: only the CLUSTERNODE field, the fields of the message system
// and the option manager (LANGUAGE, DATEFORMAT, TIMEFORMAT, NUMBERFORMAT, the
// client type, the installation and log directories, the user options file)
// and a reader of those four options; the option tables, defaults, the full
// parser, validation and the other fields are still missing.
#pragma once

#include <cstdint>

inline constexpr int kOptPathSize = 1280;   // option file names and paths
inline constexpr int kOptDirSize = 1025;    // directories

// An option error: where a bad option was found and its code.
// Incomplete: no function table (delete, reset, log) yet.
struct optError {
  char fileName[kOptPathSize];  // the option file concerned
  char optionText[256];         // the option's line, cut to fit
  int32_t lineNumber;
  int32_t rc;
};

// A zeroed record, or null.
optError* new_optError(void);
void delete_optError(optError* error);

struct clientOptions {
  int32_t clusterNode = 0;  // CLUSTERNODE: non-zero when the option is set

  int32_t clientType = 0;            // a cliType_t
  char language[kOptPathSize] = {};  // LANGUAGE
  int32_t dateFormat = 0;            // DATEFORMAT, 0 = the locale's
  int32_t timeFormat = 0;            // TIMEFORMAT
  int32_t numberFormat = 0;          // NUMBERFORMAT
  char dsDir[kOptDirSize] = {};      // installation directory
  char logDir[kOptDirSize] = {};     // log directory
  char optFileName[kOptPathSize] = {};  // the default user options file

  clientOptions() = default;
  // Incomplete: the option tables and their defaults are not yet taken.
  explicit clientOptions(int32_t type) : clientType(type) {}

  // Fills the directories and the user options file from the environment
  // table (VLTI_... for the API type 4, VLTODBC_DIR for type 3), each only
  // where still empty; the installation directory falls back to the fixed
  // one. 0.
  int optEnvVarInit(void);
  // The defaults that the option table does not hold.
  // Incomplete: only LANGUAGE, the default message repository, so far.
  void optSetOptionDefaults(void);
  // Reads one option file: store 1 the user options file, 2 the system
  // options file ("vlt.sys" in the installation directory). nameBuf
  // (kOptPathSize bytes) names the file, empty for the default, and receives
  // the name of the file read. 406 when the file cannot be opened, 109 for a
  // bad store, 400 for a bad value (recorded in error), else 0.
  int optProcessOptions(int store, char* nameBuf, int source, optError* error, int flag);
};

// The process's options object: null before start-up made it and after
// shutdown freed it.
extern clientOptions* optionsP;
