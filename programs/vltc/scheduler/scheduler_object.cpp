#include "programs/vltc/scheduler/scheduler_object.h"

// Least form: there is no scheduler yet, so SCHEDULE cannot start one
// (the caller reports 1075); the client scheduler completes it.
SchedObj_t* new_SchedObj(Sess_o*, schCommandCallback_t, void*, schSleepCallback_t, void*) {
  return nullptr;
}

void delete_SchedObj(SchedObj_t*) {}
int InitScheduler(SchedObj_t*) { return 12; }
int Scheduler(SchedObj_t*) { return 12; }
int UseExternalTimer(SchedObj_t*, const char*) { return 12; }

void GetCurrentSchedule(SchedObj_t*, char* name, size_t nameSize, char* startText) {
  if (name != nullptr && nameSize > 0) name[0] = '\0';
  if (startText != nullptr) startText[0] = '\0';
}
