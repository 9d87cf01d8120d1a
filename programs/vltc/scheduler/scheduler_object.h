// The client scheduler of the SCHEDULE command.
#pragma once

#include <cstddef>
#include <cstdint>

class Sess_o;
struct SchedObj_t;

typedef int (*schCommandCallback_t)(char* command, void* argument);
typedef int (*schSleepCallback_t)(uint16_t event, void* timer, void* argument);

// The scheduler object, or null.
SchedObj_t* new_SchedObj(Sess_o* sess, schCommandCallback_t command, void* controlBlock,
                         schSleepCallback_t sleep, void* sleepArgument);
void delete_SchedObj(SchedObj_t* scheduler);
int InitScheduler(SchedObj_t* scheduler);
int Scheduler(SchedObj_t* scheduler);
int UseExternalTimer(SchedObj_t* scheduler, const char* timerFile);
// The current scheduled command's name and its start date and time as text.
void GetCurrentSchedule(SchedObj_t* scheduler, char* name, size_t nameSize, char* startText);
