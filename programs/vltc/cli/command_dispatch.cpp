// The macro command, SET PASSWORD and the least forms of the other
// dispatchers.
#include "programs/vltc/cli/command_dispatch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

const char* commandWord() {
  const cmdtab* row = clcCommandRow(vltcCB.command);
  return row != nullptr ? row->keyword : "";
}

const char* objectWord() {
  const cmdtab* row = clcSubCommandRow(clcCommandRow(vltcCB.command), vltcCB.subCommand);
  return row != nullptr ? row->keyword : "";
}

// Least form: the dispatchers of the command are not built yet.
int notYet() { return clcUnsupported(commandWord(), objectWord()); }

int macroFailed(int msgNum, const char* name) {
  if (name != nullptr)
    clErrPrintf(msgNum, name);
  else
    clErrPrintf(msgNum);
  if (!TEST_DISABLECONSISTENTRC.on) {
    GlobalRC* rc = GlobalRC::Instance();
    long code = rc != nullptr ? rc->get() : 12;
    nlprintf(1900, static_cast<int>(code));
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "External RC is %ld\n", code);
  }
  return -1;
}

}  // namespace

int clcUnsupported(const char* command, const char* object) {
  std::string function = command != nullptr ? command : "";
  if (object != nullptr && *object != '\0') function += std::string(" ") + object;
  clErrPrintf(1184, function.c_str());
  return kRcUnsupported;
}

int WqcMacro(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->macroDepth >= kMacroDepthMax) return macroFailed(1145, nullptr);
  if (cb->numOperands < 1 || cb->operandList == nullptr || cb->operandList[0] == nullptr)
    return macroFailed(1079, nullptr);
  const char* name = cb->operandList[0];
  FILE* file = pkFopen(name, "r");
  if (file == nullptr) return macroFailed(1146, name);
  cb->macroFiles[cb->macroDepth++] = file;
  cb->currentInput = file;
  return 0;
}

int WqcSetTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->subCommand == kSubPassword)
    return SetPassword(0, cb->operandList, static_cast<uint16_t>(cb->numOperands), cb->sess);
  return notYet();
}

int WqcQueryTop(void) { return notYet(); }
int WqcRestoreTop(Sess_o*) { return notYet(); }
int WqcBackupTop(Sess_o*) { return notYet(); }
int WqcArchiveTop(Sess_o*) { return notYet(); }
int WqcDeleteTop(void) { return notYet(); }
int WqcCancelTop(void) { return notYet(); }
int WqcMonitorTop(void) { return notYet(); }
int WqcShowTop(void) { return notYet(); }
int WqcRestartTop(void) { return notYet(); }
int WqcWithdrawTop(Sess_o*) { return notYet(); }
int WqcTestTop(void) { return notYet(); }
int WqcListTop(void) { return notYet(); }
int WqcCreateTop(void) { return 0; }
int WqcReleaseTop(void) { return 0; }
