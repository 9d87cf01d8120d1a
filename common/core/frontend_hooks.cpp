#include "common/core/frontend_hooks.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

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

int pkPickHandler(void* restObj, const char* fsName, int pickCode) {
  if (registered.pkPickHandler != nullptr) return registered.pkPickHandler(restObj, fsName, pickCode);
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "pkPickHandler: no pick list for pick code %d; the request ends\n",
             pickCode);
  return 131;
}
