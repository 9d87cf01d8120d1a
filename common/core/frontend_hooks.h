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
