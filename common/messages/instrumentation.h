// The instrumentation engine: per-thread wall-clock time charged to the
// innermost open category of work, reported when a class is stopped. One
// process-wide instance, instrObj, serves all threads.
// Incomplete: instrInit opens the report and enables the classes; the
// categories, thread records and the report's contents are still missing, so
// every other operation does nothing (the instrumentation issue completes it).
#pragma once

#include <pthread.h>

#include <cstdio>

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
  instrObject() = default;
  instrObject(const instrObject&) = delete;
  instrObject& operator=(const instrObject&) = delete;
  // Closes the report.
  ~instrObject();
  // Opens the report "vltinstr.report.p<pid>" in the directory part of path
  // (the working directory when it has no "/"), appending and unbuffered, and
  // enables the classes of the mask; logChanges asks for a line per category
  // change. A report that cannot be opened gives message 9178 and leaves the
  // engine off. A second call reopens the report.
  void instrInit(const char* path, unsigned classMask, int logChanges);
  // The report's name ("" before instrInit) and the enabled classes (0 while
  // the engine is off).
  const char* reportName() const { return name_; }
  unsigned enabledClasses() const { return classes_; }

  // Adds a record for a new thread (called by the platform's thread creation).
  void newThread(pthread_t threadId);
  // Closes the thread's record (called by the platform's thread exit).
  void endThread(pthread_t threadId);
  // Mark work of the calling thread.
  void beginCategory(int category);
  void endCategory(int category);

 private:
  char name_[1100] = "";
  FILE* report_ = nullptr;
  unsigned classes_ = 0;
  int logChanges_ = 0;
};

extern instrObject instrObj;
