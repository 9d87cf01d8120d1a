// The instrumentation engine: per-thread wall-clock time charged to the
// innermost open category of work, reported when a class is stopped. One
// process-wide instance, instrObj, serves all threads. It is off (every call
// returns at once) unless start-up calls instrInit, which it does only when
// the test flag INSTRUMENT carries a class mask.
//
// Durations come from CLOCK_MONOTONIC, so a change of the wall clock never
// shows as work; the dates of the report come from the wall clock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstdio>

#include "common/messages/messages_constants.h"

inline constexpr int kInstrCategories = 30;
// The base entry of a thread's stack plus 29 open categories.
inline constexpr int kInstrStackEntries = 30;

// Category numbers that the platform thread layer marks.
inline constexpr int kInstrCategoryOther = 0;        // "Other", the stack's base
inline constexpr int kInstrCategorySleep = 17;       // "Sleep"
inline constexpr int kInstrCategoryThreadWait = 18;  // "Thread Wait"

// A numbered kind of work and its report name (21 characters, blank-padded).
struct category {
  int number;
  const char* name;
};
// The category table; instrInit sorts it by number.
extern category categories[kInstrCategories];
// The sort order of the category table: by number (qsort form).
int categoryCompare(const void* a, const void* b);

// A class of categories: its report name, the short name that the INSTRUMENT
// test flag takes, its bit, and its first and last category.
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

// The thread number printed in the report: the id unchanged.
int PrepTID(int threadId);

// One thread's times in one class.
struct threadList {
  struct stackEntry {
    int category;
    double since;  // microseconds (monotonic) at which it became the top
  };
  threadList* next;
  pthread_t threadId;
  int printedId;             // the kernel thread id, 0 until known
  unsigned short classBit;   // 0 until the thread first marks a category
  double startTime;          // microseconds (monotonic); 0 once ended
  double elapsed;            // microseconds
  double micros[kInstrCategories];
  unsigned entries[kInstrCategories];
  uint16_t depth;            // index of the top; 0 is the base entry
  stackEntry stack[kInstrStackEntries];
};

class instrObject {
 public:
  // Error kinds of the completion status.
  enum : uint16_t {
    kErrorNone = 0,
    kErrorStackOverflow = 1,
    kErrorInvalidEnd = 2,
    kErrorUnknown = messages::kInstrErrorNoRecord,
  };

  instrObject() = default;
  instrObject(const instrObject&) = delete;
  instrObject& operator=(const instrObject&) = delete;
  // Closes the report and frees what is left.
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
  unsigned enabledClasses() const { return classes_.load(std::memory_order_relaxed); }
  unsigned activeClasses() const { return active_.load(std::memory_order_relaxed); }
  bool suspended() const { return suspended_.load(std::memory_order_relaxed); }

  // Starts timing a class (nothing unless it is enabled); the caller's record
  // of that class is made.
  void instrStart(unsigned short classBit);
  // Stops a class and writes its report; once no class is active the
  // remaining records and the lines of addMiscData follow.
  void instrStop(unsigned short classBit);

  // Adds a record for a new thread (called by the platform's thread creation).
  void newThread(pthread_t threadId);
  // Closes the thread's record (called by the platform's thread exit).
  void endThread(pthread_t threadId);
  // Mark work of the calling thread: nothing while suspended or while the
  // category's class is not active. They sit on the file I/O and verb paths,
  // so the engine being off costs one load here.
  void beginCategory(int category) {
    if (classes_.load(std::memory_order_relaxed) != 0) markBegin(category);
  }
  void endCategory(int category) {
    if (classes_.load(std::memory_order_relaxed) != 0) markEnd(category);
  }
  void chgCategory(int category) {
    if (classes_.load(std::memory_order_relaxed) != 0) markChange(category);
  }

  // Writes the text to the report while the engine is enabled.
  void writeToReport(const char* text);
  // With TEST_INSTRUMENT set to a nonzero value, keeps a copy of the text for
  // the end of the report.
  void addMiscData(const char* text);

 private:
  void markBegin(int category);
  void markEnd(int category);
  void markChange(int category);
  bool marking(int category) const;
  threadList* recordOf(pthread_t self, unsigned short classBit);
  threadList* newRecord(pthread_t threadId, unsigned short classBit, double now);
  void enter(threadList* record, int category, double now);
  bool leave(threadList* record, int category, double now);
  void suspend(uint16_t kind);
  void logChange(const char* format, int threadId, int first, int second);
  void reportClass(const iClass& cls);
  void reportRecord(const iClass& cls, const threadList* record);
  void finishReport();
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::atomic<unsigned short> classes_{0};
  std::atomic<unsigned short> active_{0};
  uint8_t logChanges_ = 0;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  double now_ = 0;            // microseconds (monotonic) of the current event
  time_t reportStart_ = 0;    // calendar seconds
  threadList* threads_ = nullptr;
  threadList* current_ = nullptr;
  FILE* report_ = nullptr;
  char** miscData_ = nullptr;
  uint16_t miscCapacity_ = 0;
  uint16_t miscCount_ = 0;
  uint16_t errorKind_ = kErrorNone;
  std::atomic<bool> suspended_{false};
  unsigned short categoryClass_[kInstrCategories] = {};
  char name_[1100] = "";
};

extern instrObject instrObj;

namespace messages {
// Where thread records come from (null: the tracked allocator), so that a
// test can refuse one.
using instrRecordAlloc_t = void* (*)(size_t size);
void setInstrRecordAllocator(instrRecordAlloc_t allocator);
}  // namespace messages
