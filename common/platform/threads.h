// The platform thread layer over POSIX threads: thread mode, raw mutexes and
// thread identity.
// Incomplete: conditions, thread creation, signals and the fixed-answer entry
// points are still missing.
#pragma once

#include <pthread.h>

typedef pthread_t psThread_t;
typedef pthread_mutex_t psMutex_t;

extern int bIsSingleThread;  // 1 until multi-threaded mode is selected
extern int bInSignalExit;    // 1 once the shutdown signal has been taken

// Nonzero selects multi-threaded mode, zero single-thread mode; returns 0.
int psSetThreadMode(int multi);

// In single-thread mode and during signal exit these return 0 untouched.
int psMutexInit(psMutex_t* mutex, const pthread_mutexattr_t* attributes, const char* name);
int psMutexDestroy(psMutex_t* mutex);
// 0, 936 on deadlock, 102 on any other error.
int psMutexLock(psMutex_t* mutex, unsigned short flags);
int psMutexUnlock(psMutex_t* mutex);
// 0 when taken, 932 when held by another thread, -1 on any other error.
int psMutexTryLock(psMutex_t* mutex);

// Nothing to release on this platform.
void psDestroyAllMutex(void);

psThread_t psThreadSelf(void);
int psThreadEqual(psThread_t a, psThread_t b);
