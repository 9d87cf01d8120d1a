/*
 * Connects the console front end to the common library and answers the scheduler while it waits.
 * clRegisterVltcHooks gathers the console, error, sign-on and pick functions in one structure and
 * hands them over in a single call. During a wait, clcSleepCallbackFunc receives an event number
 * and the control block, prints, polls the keyboard or suspends, and tells the scheduler whether
 * to go on; only event 1 can stop it.
 */
#include "programs/vltc/cli/console_hooks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/platform/files.h"
#include "common/platform/process.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "programs/vltagent/console_relay.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/login_dialogs.h"
#include "programs/vltc/cli/pick_handlers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace {

constexpr int kGoOn = 140;
constexpr int kStopWaiting = 101;

}  // namespace

int clcConsoleInitHook(dsInitInfo*) { return clUtConsoleInit(); }

void clcConsoleTermHook(void) { clUtConsoleTerm(); }

void clRegisterVltcHooks(void) {
  // The braces zero the structure, so a hook not set below is null.
  FrontEndHooks hooks{};
  hooks.clConsoleInit = clcConsoleInitHook;
  hooks.clConsoleTerm = clcConsoleTermHook;
  hooks.clReportOptionError = clUtReportOptionError;
  hooks.clOutOfMemory = clUtOutOfMemory;
  hooks.gsLoginCallback = vltcLoginCallback;
  hooks.pkPickHandler = clcPickHandler;
  feRegisterHooks(&hooks);
}

int clcSleepCallbackFunc(uint16_t event, void* timer, void* controlBlock) {
  const VltcGlobalCB_t* cb = static_cast<const VltcGlobalCB_t*>(controlBlock);
  // Without a control block nothing is shown.
  bool show = cb != nullptr && !cb->outputRedirected && cb->verbose;
  switch (event) {
    case 0:
      if (show) {
        nlprintf(11073);
        fflush(stdout);
      }
      return kGoOn;
    case 1: {
      char key = 0;
      // The keyboard is not polled when output is redirected; verbose has no influence here.
      if (cb != nullptr && !cb->outputRedirected && psKeyhit(&key) && (key == 'q' || key == 'Q'))
        return kStopWaiting;
      return kGoOn;
    }
    case 2: {
      if (!show || timer == nullptr) return kGoOn;
      int hours = 0, minutes = 0, seconds = 0;
      dsFormatTime(dsTimeRemaining(static_cast<dsTimer_t*>(timer)), &hours, &minutes, &seconds);
      char* text = nullptr;
      if (nlMessage(text, 11074, hours, minutes, seconds) != nullptr) {
        int written = putString(text);
        // Moves back over the characters just written, so the next text overwrites the remaining
        // time in place.
        doBackSpace(written, 0);
        vltFree(text, __FILE__, __LINE__);
      }
      fflush(stdout);
      return kGoOn;
    }
    case 3:
      if (show) {
        nlprintf(11347);
        fflush(stdout);
      }
      return kGoOn;
    case 5:
      psSuspendCPU(1);
      return kGoOn;
    default:
      return kGoOn;
  }
}
