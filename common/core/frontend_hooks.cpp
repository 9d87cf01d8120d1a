#include "common/core/frontend_hooks.h"

namespace {
FrontEndHooks registered = {};
}  // namespace

void feRegisterHooks(const FrontEndHooks* hooks) { registered = hooks ? *hooks : FrontEndHooks{}; }

int clConsoleInit(dsInitInfo* info) {
  return registered.clConsoleInit ? registered.clConsoleInit(info) : 0;
}

void clOutOfMemory(int line) {
  if (registered.clOutOfMemory) registered.clOutOfMemory(line);
}

void clOverrideOptions(clientOptions* options) {
  if (registered.clOverrideOptions) registered.clOverrideOptions(options);
}

void clReportOptionError(optError* error) {
  if (registered.clReportOptionError) registered.clReportOptionError(error);
}

int clBetweenFiles(int argc, char** argv) {
  return registered.clBetweenFiles ? registered.clBetweenFiles(argc, argv) : 0;
}

int clConsoleReset(dsInitInfo* info) {
  return registered.clConsoleReset ? registered.clConsoleReset(info) : 0;
}

void clConsoleTerm(void) {
  if (registered.clConsoleTerm) registered.clConsoleTerm();
}

void SwitchProcess(uint8_t reason) {
  if (registered.SwitchProcess) registered.SwitchProcess(reason);
}

int gsLoginCallback(int request, loginStruct_t* login) {
  return registered.gsLoginCallback ? registered.gsLoginCallback(request, login) : 0;
}
