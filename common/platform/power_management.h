// Power management: not available on this platform. The entry points exist
// for the scheduler's wait and answer that there is nothing to manage.
#pragma once

#include <cstdint>

// 0: the system does not support power management.
int psSupportsPowerMgmt(void);
// Seconds the system slept: always 0.
uint32_t psPwrMgmtGetTotalTimeSlept(void);
// Would set a wake-up time; does nothing and returns 0.
int psSetTimeToWakeUp(uint32_t seconds);
// The body of the power-management thread, which is never started here;
// returns at once with null.
void* psPowerThread(void* argument);
