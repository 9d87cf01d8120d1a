// RESTART RESTORE and the chooser of a restartable restore that CANCEL
// RESTORE shares.
#pragma once

struct RestartEntry_t;
struct RestartList_t;
class Sess_o;

namespace drivers {
class RestoreEngine;
}

// What the chooser is for.
enum dsChooseRestartType_t : int {
  kChooseRestart = 0,
  kChooseCancel = 1,
};

// The restart branch of the restore driver: 0, 121 with nothing to restart,
// 101 when the user quits, 102, -1 for a missing entry, or the failing
// step's code.
int HandleRestartRestore(Sess_o* sess, drivers::RestoreEngine* controller, int pool);
// Lists the entries and asks for one: 0 with *entry, 101 when the user
// quits, -1 when the list has no entry at the chosen position.
int ChooseRestartSession(RestartList_t* list, RestartEntry_t** entry, dsChooseRestartType_t type);
