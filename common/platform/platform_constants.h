// Choices of the platform thread layer that were made once and must not
// change: the other subsystems are written against them.
//
// - psThreadSelf returns the full pthread_t (an address on glibc, never
//   truncated to 32 bits); 0 is the null thread id, and MutexDesc's owner is a
//   pthread_t with 0 for none.
// - Trace tags and the "%u"/"%d" thread texts show the kernel thread id
//   (gettid), not the pthread_t (platform::traceThreadId).
// - psMutexInit without attributes makes an error-checking mutex: the
//   holder's second lock reports 936 instead of hanging.
// - Conditions wait on the monotonic clock; the time of day (GetTod) is never
//   used for a deadline.
// - Signals are named by their symbols, never by Solaris numbers. x86-64
//   Linux has no SIGEMT, so the trap table has six rows.
// - ThreadCreate holds 64-bit pointers and the full pthread_t.
#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace platform {

inline constexpr pthread_t kNullThreadId = 0;

// The mutex kind psMutexInit makes when it is given no attributes.
inline constexpr int kDefaultMutexType = PTHREAD_MUTEX_ERRORCHECK;

// The clock of every condition made by psCreateCondition.
inline constexpr clockid_t kConditionClock = CLOCK_MONOTONIC;

// Threads created without caller attributes (Solaris THR_DETACHED, 0x40).
inline constexpr int kDefaultDetachState = PTHREAD_CREATE_DETACHED;

// The signal psThreadKill sends; its handler ends the receiving thread.
inline constexpr int kThreadKillSignal = SIGUSR1;

// Return codes of the layer.
inline constexpr int kRcNullParameter = 109;
inline constexpr int kRcLockFailed = 102;
inline constexpr int kRcDeadlock = 936;
inline constexpr int kRcMutexHeld = 932;
inline constexpr int kRcTimedOut = 964;
inline constexpr int kRcWaitFailed = 131;

}  // namespace platform
