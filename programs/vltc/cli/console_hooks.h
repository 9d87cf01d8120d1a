// The hooks vltc hands the common library, the scheduler's wait callback and
// the text-mode sign-on dialogs.
#pragma once

#include <cstdint>

struct dsInitInfo;
struct loginStruct_t;

// Registers the hooks below with feRegisterHooks (before dsCommonInit).
void clRegisterVltcHooks(void);
int clcConsoleInitHook(dsInitInfo* info);
void clcConsoleTermHook(void);
// The scheduler's wait: 140 to go on, 101 to stop waiting (Q pressed).
int clcSleepCallbackFunc(uint16_t event, void* timer, void* controlBlock);
