/*
 * Each function returns a constant at once and keeps no state between calls.
 */
#include "common/platform/power_management.h"

int psSupportsPowerMgmt(void) { return 0; }

uint32_t psPwrMgmtGetTotalTimeSlept(void) { return 0; }

int psSetTimeToWakeUp(uint32_t /*seconds*/) { return 0; }

void* psPowerThread(void* /*argument*/) { return nullptr; }
