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

// A class of categories: its report name, the short name that the INSTRUMENT
// test flag takes, its bit, and its first and last category.
// Incomplete: the categories themselves are still missing.
struct iClass {
  const char* name;
  const char* shortName;
  unsigned short bit;
  int firstCategory;
  int lastCategory;
};

inline constexpr int kInstrClasses = 3;
// Client detail (DETAIL, 1), API (API, 2), DB Operations (DBOPS, 4).
extern const iClass iClasses[kInstrClasses];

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
