// The option manager of start-up: it creates the options object, reads the
// option files into it, remembers which files were read and reports option
// errors through the program's hook.
#pragma once

#include <cstdint>

struct clientOptions;
struct optError;

typedef void (*optOverrideHook_t)(clientOptions* options);
typedef void (*optReportHook_t)(optError* error);

struct Optmgr_t {
  optOverrideHook_t overrideHook;  // after each option file; may be null
  optReportHook_t reportHook;      // shows an option error
  int32_t clientType;              // a cliType_t
  clientOptions* optionsBlock;     // the process options
  char* optFileName;               // user options file (owned), or null
  char* sysOptFileName;            // system options file read (owned), or null

  // A new options object for the client type, filled from the environment;
  // null when it cannot be allocated. Freed with optmgrCleanUpOpt.
  clientOptions* optmgrInit_opts(void);
  // nlinit from the process options; writes the settled language and
  // formats back. msgText (1320 bytes) receives the text the message system
  // left to report. The result of nlinit.
  int optmgrNlinit(char* msgText);
  int optmgrRead_opt(clientOptions* options, int flag = 0);
  int optmgrRead_sys(clientOptions* options, int flag = 0);
  // store 1 user, 2 system; errors other than 406 go to the report hook.
  int optmgrReadoptions(clientOptions* options, int store, int flag);
  clientOptions* optmgrReturnOptBlock(void) { return optionsBlock; }
  // The names, "" when none is kept.
  const char* optmgrGetOptFileName(void) { return optFileName != nullptr ? optFileName : ""; }
  const char* optmgrGetSysOptFileName(void) {
    return sysOptFileName != nullptr ? sysOptFileName : "";
  }
  // Keeps a copy of a non-empty name; null or empty clears it.
  void optmgrSetOptFileName(const char* name);
  void optmgrSetSysOptFileName(const char* name);
};

// The manager with the process options (also optionsP), or null.
Optmgr_t* new_OptionMgrObject(int32_t clientType, optOverrideHook_t overrideHook,
                              optReportHook_t reportHook);
// Frees the names and the manager, not the options; null does nothing.
void delete_OptionMgrObject(Optmgr_t* mgr);

// Traces the address under TR_THREAD, destroys and frees an options object
// (made with vltMalloc and constructed in place). Null does nothing. It is
// the clean-up function of thread-data key index 1, hence the untyped
// argument.
void optmgrCleanUpOpt(void* options);
