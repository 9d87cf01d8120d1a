#include "programs/vltc/scheduler/scheduler_object.h"

#include <new>

#include "programs/vltc/cli/command_dispatch.h"

// Least form: there is no client scheduler yet. The object exists so that
// SCHEDULE reaches InitScheduler, which refuses the command (1184, 4321);
// the client scheduler completes it.
struct SchedObj_t {};

SchedObj_t* new_SchedObj(Sess_o*, schCommandCallback_t, void*, schSleepCallback_t, void*) {
  return new (std::nothrow) SchedObj_t{};
}

void delete_SchedObj(SchedObj_t* scheduler) { delete scheduler; }
int InitScheduler(SchedObj_t*) { return clcUnsupported("SCHEDULE", nullptr); }
int Scheduler(SchedObj_t*) { return clcUnsupported("SCHEDULE", nullptr); }
// The timer file is read by the scheduler; until it exists the refusal is
// InitScheduler's.
int UseExternalTimer(SchedObj_t*, const char*) { return 0; }

void GetCurrentSchedule(SchedObj_t*, char* name, size_t nameSize, char* startText) {
  if (name != nullptr && nameSize > 0) name[0] = '\0';
  if (startText != nullptr) startText[0] = '\0';
}
