// Hooks through which the common library calls back into the program that
// links it (console set-up, option error reporting, the cooperative yield).
// Each program registers its own table once at start; until then, and for any
// entry left null, the defaults do nothing and return 0.
#pragma once

#include <cstdint>

struct dsInitInfo;
struct clientOptions;
struct optError;
struct loginStruct_t;

struct FrontEndHooks {
  int (*clConsoleInit)(dsInitInfo* info);
  void (*clOutOfMemory)(int line);
  void (*clOverrideOptions)(clientOptions* options);
  void (*clReportOptionError)(optError* error);
  int (*clBetweenFiles)(int argc, char** argv);
  int (*clConsoleReset)(dsInitInfo* info);
  void (*clConsoleTerm)(void);
  void (*SwitchProcess)(uint8_t reason);
  int (*gsLoginCallback)(int request, loginStruct_t* login);
  // The pick list of a restore-side request: the restore object, the source
  // file-space name and the pick code; non-zero ends the request with it.
  int (*pkPickHandler)(void* restObj, const char* fsName, int pickCode);
};

// Installs the program's hooks (copied); null restores the defaults.
void feRegisterHooks(const FrontEndHooks* hooks);

int clConsoleInit(dsInitInfo* info);
void clOutOfMemory(int line);
void clOverrideOptions(clientOptions* options);
void clReportOptionError(optError* error);
int clBetweenFiles(int argc, char** argv);
int clConsoleReset(dsInitInfo* info);
void clConsoleTerm(void);
void SwitchProcess(uint8_t reason = 0);
int gsLoginCallback(int request, loginStruct_t* login);
// Without a registered pick list the request ends with 131 (traced), so that
// no list is worked that the user was to pick from.
int pkPickHandler(void* restObj, const char* fsName, int pickCode);
