// The instrumentation engine: per-thread wall-clock time charged to the
// innermost open category of work, reported when a class is stopped. One
// process-wide instance, instrObj, serves all threads.
// Incomplete: no categories, classes, thread records or report yet; every
// operation does nothing.
#pragma once

#include <pthread.h>

// Category numbers that the platform thread layer marks.
inline constexpr int kInstrCategorySleep = 17;       // "Sleep"
inline constexpr int kInstrCategoryThreadWait = 18;  // "Thread Wait"

class instrObject {
 public:
  // Adds a record for a new thread (called by the platform's thread creation).
  void newThread(pthread_t threadId);
  // Closes the thread's record (called by the platform's thread exit).
  void endThread(pthread_t threadId);
  // Mark work of the calling thread.
  void beginCategory(int category);
  void endCategory(int category);
};

extern instrObject instrObj;
