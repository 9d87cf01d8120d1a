/*
 * Measures how long each thread spends in each category of work and writes the totals to a report
 * file. instrInit must come first, as it opens the file and enables the classes; instrStart and
 * instrStop then bracket the measuring of a class. In between, markBegin, markEnd and markChange
 * move a stack kept per thread and class, on which only the top category gathers time. Stopping a
 * class prints and frees its records, and stopping the last active one also prints what is left
 * over. The record list, now_ and current_ are used under mutex_, while atomic flags let callers
 * leave early without it.
 */
#include "common/messages/instrumentation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {
constexpr int kMsgInstrOpenFailed = 9178;
constexpr int kSeverityError = 6;
constexpr int kMiscGrowth = 100;
// Nothing was timed at all when a record's total stays at or below this.
constexpr double kNoTime = 2.220446049250313e-16;

constexpr const char* kDivider =
    "\n------------------------------------------------------------------\n";
constexpr const char* kCommence =
    "=======================> C O M M E N C E  N E W  R E P O R T <=======================\n";

// Null means that records come from vltMalloc. Records are released with vltFree in either case,
// so a replacement must return blocks that vltFree can take.
messages::instrRecordAlloc_t recordAllocator = nullptr;

// The monotonic clock is not moved when the wall clock is set, so differences stay valid. 2 s and
// 500000 ns give 2000500.
double nowMicros() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

const char* completionStatus(uint16_t kind) {
  switch (kind) {
    case instrObject::kErrorNone: return "Success";
    case instrObject::kErrorStackOverflow: return "Stack overflow";
    case instrObject::kErrorInvalidEnd: return "Invalid category end call";
    default: return "Unknown error";
  }
}

bool validCategory(int c) { return c >= 0 && c < kInstrCategories; }

// The name of a category once the table is sorted.
const char* nameOf(int c) { return categories[c].name; }

// Books the time since the last change on the top category and restarts its clock, so calling it
// twice counts nothing double. With since at 100 and now at 250, the category gains 150
// microseconds.
void chargeTop(threadList* record, double now) {
  threadList::stackEntry& top = record->stack[record->depth];
  record->micros[top.category] += now - top.since;
  top.since = now;
}

}  // namespace

namespace messages {
void setInstrRecordAllocator(instrRecordAlloc_t allocator) { recordAllocator = allocator; }
}  // namespace messages

// Stored grouped by class; instrInit sorts it by number, and every lookup
// afterwards indexes it by number.
category categories[kInstrCategories] = {
    {24, "Waiting on App       "}, {25, "API Send Data        "}, {26, "API Query            "},
    {27, "API Get Data         "}, {28, "API End Txn          "}, {29, "API Misc             "},
    {19, "DB Query             "}, {20, "DB Ins/Update        "}, {21, "DB Delete            "},
    {22, "DB Treewalk Callback "}, {23, "DB Treewalk          "}, {0, "Other                "},
    {1, "Query Server Dirs    "},  {2, "Query Server Files   "},  {3, "Process Dirs         "},
    {4, "Cache Examine        "},  {5, "Solve Tree           "},  {6, "Compute              "},
    {7, "BeginTxn Verb        "},  {8, "Transaction          "},  {9, "File I/O             "},
    {10, "Compression          "}, {11, "Encryption           "}, {12, "CRC                  "},
    {13, "Delta                "}, {14, "Data Verb            "}, {15, "Confirm Verb         "},
    {16, "EndTxn Verb          "}, {17, "Sleep                "}, {18, "Thread Wait          "},
};

// Comparing instead of subtracting cannot overflow: 24 against 0 gives 1, equal numbers give 0.
int categoryCompare(const void* a, const void* b) {
  int x = static_cast<const category*>(a)->number;
  int y = static_cast<const category*>(b)->number;
  return (x > y) - (x < y);
}

// The bit is what callers pass as class; the last two numbers are the first and last category,
// both included. Category 20 thus belongs to bit 4. The ranges must not overlap, since instrInit
// keeps one bit per category, and category 0 belongs to no class.
const iClass iClasses[kInstrClasses] = {
    {"Client detail", "DETAIL", 1, 1, 18},
    {"API", "API", 2, 24, 29},
    {"DB Operations", "DBOPS", 4, 19, 23},
};

int PrepTID(int threadId) { return threadId; }

instrObject instrObj;

instrObject::~instrObject() {
  // Cleared before the lock is taken, so that calls made from now on return early and do not touch
  // the lists being freed.
  classes_.store(0);
  pthread_mutex_lock(&mutex_);
  while (threads_ != nullptr) {
    threadList* next = threads_->next;
    vltFree(threads_, __FILE__, __LINE__);
    threads_ = next;
  }
  for (int i = 0; i < miscCount_; ++i) vltFree(miscData_[i], __FILE__, __LINE__);
  if (miscData_ != nullptr) vltFree(miscData_, __FILE__, __LINE__);
  if (report_ != nullptr) fclose(report_);
  report_ = nullptr;
  pthread_mutex_unlock(&mutex_);
}

// Opens the report in the directory of path, under a name that carries the process id, and enables
// the classes of classMask. When the file cannot be opened, classes_ stays 0, which turns the
// other calls into no-ops, and a message is shown.
void instrObject::instrInit(const char* path, unsigned classMask, int logChanges) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  // The slash is included: "/var/log/x.log" gives 9 and so "/var/log/". Without a slash the length
  // is 0 and the report goes to the current directory.
  int dirLength = slash != nullptr ? static_cast<int>(slash - path) + 1 : 0;
  int n = snprintf(name_, sizeof name_, "%.*svltinstr.report.p%d", dirLength,
                   dirLength > 0 ? path : "", static_cast<int>(getpid()));
  // A name that was cut short would denote another file, so it is emptied; the open is then
  // skipped and ENAMETOOLONG reported.
  if (n < 0 || n >= static_cast<int>(sizeof name_)) name_[0] = '\0';
  if (TR_INSTRUMENT)
    trPrintf(__FILE__, __LINE__, "File name: '%s', instrumentaion class: %d\n", name_,
             static_cast<int>(classMask));
  pthread_mutex_lock(&mutex_);
  if (report_ != nullptr) fclose(report_);
  classes_.store(0);
  report_ = name_[0] != '\0' ? fopen(name_, "a") : nullptr;
  // errno must be read directly after fopen, before another call can change it. It has a meaning
  // only when the open failed.
  int error = name_[0] != '\0' ? errno : ENAMETOOLONG;
  if (report_ != nullptr) {
    // Without buffering, what was written is in the file even if the process ends abruptly.
    setvbuf(report_, nullptr, _IONBF, 0);
    logChanges_ = static_cast<uint8_t>(logChanges);
    // Must precede any use of nameOf, which takes the category number as index. Sorting a table
    // that is already sorted by an earlier call does no harm.
    qsort(categories, kInstrCategories, sizeof categories[0], categoryCompare);
    for (unsigned short& bit : categoryClass_) bit = 0;
    for (const iClass& cls : iClasses)
      for (int c = cls.firstCategory; c <= cls.lastCategory; ++c) categoryClass_[c] = cls.bit;
    // Set as the last step, when the file is open, the table sorted and each category has its
    // class bit.
    classes_.store(static_cast<unsigned short>(classMask));
  }
  pthread_mutex_unlock(&mutex_);
  if (report_ == nullptr) {
    // The mutex is already released here, so the message output does not run under it.
    char* text = nullptr;
    nlLogMessage(text, kMsgInstrOpenFailed, "Instrumentation", name_, strerror(error));
    if (text != nullptr) {
      msgOut(kSeverityError, text);
      vltFree(text, __FILE__, __LINE__);
    }
  }
}

// Writes nothing without an open report, so callers need no check of their own.
void instrObject::report(const char* format, ...) {
  if (report_ == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(report_, format, args);
  va_end(args);
}

// ---- Classes ----------------------------------------------------------------

void instrObject::instrStart(unsigned short classBit) {
  if ((classes_.load() & classBit) == 0) return;
  pthread_mutex_lock(&mutex_);
  // Only the first class to become active starts a new report; a class started while another one
  // runs joins it under the same start time.
  if (active_.load() == 0) {
    reportStart_ = time(nullptr);
    report("\n\n%s", kCommence);
    report("%s\n", kCommence);
  }
  active_.fetch_or(classBit);
  // Must be set before recordOf, which uses now_ as the start time of a new record.
  now_ = nowMicros();
  threadList* record = recordOf(pthread_self(), classBit);
  if (record == nullptr) suspend(kErrorUnknown);
  pthread_mutex_unlock(&mutex_);
  if (TR_INSTRUMENT)
    trPrintf(__FILE__, __LINE__, "Started instrumentation for classes %d\n",
             static_cast<int>(active_.load()));
}

void instrObject::instrStop(unsigned short classBit) {
  if (TR_INSTRUMENT) {
    trPrintf(__FILE__, __LINE__, "instrStop ENTRY: Class=%#x\n", static_cast<unsigned>(classBit));
    trPrintf(__FILE__, __LINE__, "instrObj.active=%#x instrObj.classes=%#x\n",
             static_cast<unsigned>(active_.load()), static_cast<unsigned>(classes_.load()));
  }
  // Stopping a class that was not enabled or not started has no effect, so a second stop prints no
  // second report.
  if ((classes_.load() & classBit) == 0 || (active_.load() & classBit) == 0) return;
  const iClass* cls = nullptr;
  for (const iClass& c : iClasses)
    if (c.bit == classBit) cls = &c;
  pthread_mutex_lock(&mutex_);
  active_.fetch_and(static_cast<unsigned short>(~classBit));
  now_ = nowMicros();
  for (threadList* r = threads_; r != nullptr; r = r->next) {
    // A start time of 0 marks a thread that has ended; endThread has already fixed its times.
    if (r->classBit != classBit || r->startTime == 0) continue;
    // The category still open has time that was not booked yet; without this it would be missing
    // from the report.
    chargeTop(r, now_);
    r->elapsed = now_ - r->startTime;
  }
  // A mask of several bits stops them all but is reported under none.
  if (cls != nullptr) reportClass(*cls);
  if (active_.load() == 0) finishReport();
  pthread_mutex_unlock(&mutex_);
}

// Prints the records of one class and takes them out of the list, so a later start of the class
// begins with fresh ones. The caller holds mutex_.
void instrObject::reportClass(const iClass& cls) {
  char started[64] = "";
  ctime_r(&reportStart_, started);
  // ctime_r ends its text with a line end, which would break the heading in two.
  started[strcspn(started, "\n")] = '\0';
  report("%s", kDivider);
  report("KVD Client final instrumentation statistics: %s\nInstrumentation class: %s\n", started,
         cls.name);
  report("Completion status: %s\n", completionStatus(errorKind_));
  report("%s", kDivider);
  // Points at the link that leads to the record, so that the first record is unlinked like any
  // other. After a removal link stays where it is, because it already leads to the next record.
  threadList** link = &threads_;
  while (*link != nullptr) {
    threadList* record = *link;
    if (record->classBit != cls.bit) {
      link = &record->next;
      continue;
    }
    report("%s", kDivider);
    reportRecord(cls, record);
    *link = record->next;
    // Keeps current_ from pointing to freed memory.
    if (current_ == record) current_ = nullptr;
    vltFree(record, __FILE__, __LINE__);
  }
  report("%s", kDivider);
  if (TR_INSTRUMENT) trPrintf(__FILE__, __LINE__, "Finished writing the instrumentation report\n");
}

void instrObject::reportRecord(const iClass& cls, const threadList* record) {
  double total = 0;
  bool worked = false;
  for (int c = 0; c < kInstrCategories; ++c) {
    total += record->micros[c];
    // Sleeping and waiting do not count as activity: a thread with nothing but these two gets the
    // short line instead of a table.
    if (c != kInstrCategorySleep && c != kInstrCategoryThreadWait && record->entries[c] != 0)
      worked = true;
  }
  if (total <= kNoTime || !worked) {
    report("No instrumented activity reported for thread %d\n", PrepTID(record->printedId));
    return;
  }
  report("\nDetailed Instrumentation statistics for\n\nThread: %d  Elapsed time = %9.3f sec\n",
         PrepTID(record->printedId), record->elapsed / 1e6);
  report("\nSection                  Actual(sec)\t\tAverage(msec)\tFrequency used");
  report("%s", kDivider);
  auto row = [&](int c) {
    unsigned count = record->entries[c];
    // Microseconds become milliseconds per entry: 4 entries with 2000000 in all give 500.0, next
    // to 2.000 seconds. A category that was never entered shows 0.0 and avoids a division by zero.
    double average = count != 0 ? record->micros[c] / 1e3 / count : 0.0;
    report("%-25s%9.3f\t%9.1f\t\t\t%9u\n", nameOf(c), record->micros[c] / 1e6, average, count);
  };
  for (int c = cls.firstCategory; c <= cls.lastCategory; ++c) row(c);
  // Other lies outside the class ranges but holds the time spent in no marked category, so it gets
  // a row of its own.
  row(kInstrCategoryOther);
}

// Runs when no class is active any more. Records still listed are named and freed, then the
// collected texts are printed in the order they were added.
void instrObject::finishReport() {
  while (threads_ != nullptr) {
    threadList* next = threads_->next;
    report("No instrumented class associated with thread %d\n", PrepTID(threads_->printedId));
    vltFree(threads_, __FILE__, __LINE__);
    threads_ = next;
  }
  current_ = nullptr;
  for (int i = 0; i < miscCount_; ++i) {
    // Passed as an argument and not as the format, so a '%' in the text is printed as it stands.
    report("%s", miscData_[i]);
    vltFree(miscData_[i], __FILE__, __LINE__);
  }
  // Only the texts are gone; the pointer array and its capacity stay for the next report.
  miscCount_ = 0;
}

// ---- Threads ----------------------------------------------------------------

threadList* instrObject::newRecord(pthread_t threadId, unsigned short classBit, double now) {
  void* block = recordAllocator != nullptr ? recordAllocator(sizeof(threadList))
                                           : vltMalloc(sizeof(threadList), __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  auto* record = static_cast<threadList*>(block);
  // Zeroing sets depth, counters, times, printedId and the link to their start values. The bottom
  // entry set below is then the top of the stack, so time runs on Other from the start.
  memset(record, 0, sizeof *record);
  record->threadId = threadId;
  record->classBit = classBit;
  record->startTime = now;
  record->stack[0] = {kInstrCategoryOther, now};
  // Appended, so that the report keeps the order in which threads appeared.
  threadList** link = &threads_;
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
  return record;
}

// Finds the calling thread's record for a class. An exact match comes first, then a record that
// newThread made without a class, which is adopted with the time it has gathered, and last a new
// one. A thread that marks work of two classes thus has two records. Null only when memory is
// short; the caller must hold mutex_ and have set now_.
threadList* instrObject::recordOf(pthread_t self, unsigned short classBit) {
  threadList* classless = nullptr;
  threadList* found = nullptr;
  for (threadList* r = threads_; r != nullptr && found == nullptr; r = r->next) {
    if (!pthread_equal(r->threadId, self)) continue;
    if (r->classBit == classBit) found = r;
    else if (r->classBit == 0 && classless == nullptr) classless = r;
  }
  if (found == nullptr && classless != nullptr) {
    found = classless;
    found->classBit = classBit;
  }
  if (found == nullptr) found = newRecord(self, classBit, now_);
  // The id is that of the running thread, so it cannot be set in newThread, which may be called
  // for another thread. Callers of recordOf pass pthread_self().
  if (found != nullptr && found->printedId == 0)
    found->printedId = static_cast<int>(platform::traceThreadId());
  current_ = found;
  return found;
}

// Registers a thread before it marks any work. The record has class 0 until recordOf adopts it for
// the first class the thread marks.
void instrObject::newThread(pthread_t threadId) {
  if (classes_.load() == 0) return;
  pthread_mutex_lock(&mutex_);
  bool known = false;
  for (threadList* r = threads_; r != nullptr; r = r->next) known |= pthread_equal(r->threadId, threadId) != 0;
  // The new thread may have marked work (and made its record) already.
  if (!known && newRecord(threadId, 0, nowMicros()) == nullptr) suspend(kErrorUnknown);
  pthread_mutex_unlock(&mutex_);
}

void instrObject::endThread(pthread_t threadId) {
  if (classes_.load() == 0) return;
  pthread_mutex_lock(&mutex_);
  for (threadList* r = threads_; r != nullptr; r = r->next) {
    if (!pthread_equal(r->threadId, threadId)) continue;
    if (r->startTime != 0) {
      double now = nowMicros();
      // Has to come before depth is cleared, since it books the time on the entry that depth
      // selects.
      chargeTop(r, now);
      r->elapsed = now - r->startTime;
      // Tells instrStop that the times are final, so the time after the thread's end is not added.
      r->startTime = 0;
      r->depth = 0;
    }
    break;
  }
  pthread_mutex_unlock(&mutex_);
}

// ---- Categories -------------------------------------------------------------

bool instrObject::marking(int category) const {
  // The range check comes first because category is an index into categoryClass_. With only class
  // 1 active, category 20 has bit 4 and is turned away here, before any lock or clock call.
  return validCategory(category) && !suspended_.load(std::memory_order_relaxed) &&
         classes_.load(std::memory_order_relaxed) != 0 &&
         (active_.load(std::memory_order_relaxed) & categoryClass_[category]) != 0;
}

// Stops the marks of all threads, not just of the one that failed. The kind is kept for the
// completion status; instrStop still works and prints the totals gathered so far.
void instrObject::suspend(uint16_t kind) {
  errorKind_ = kind;
  suspended_.store(true);
}

void instrObject::logChange(const char* format, int threadId, int first, int second) {
  nfDate date;
  unsigned long micros = 0;
  GetTimeOfDay(&date, &micros);
  char dateText[kDateTextSize] = "";
  char timeText[kDateTextSize] = "";
  psDateFormat(&date, dateText, timeText);
  // The format must take two strings, an unsigned long, an int and two strings, in this order.
  // 123456 microseconds are passed as 123 milliseconds.
  report(format, dateText, timeText, micros / 1000, threadId, nameOf(first), nameOf(second));
}

void instrObject::enter(threadList* record, int category, double now) {
  // The new entry would have index depth + 1, and the last valid index is kInstrStackEntries - 1.
  // The check comes before any change, so a refused entry leaves the record as it was.
  if (record->depth + 1 >= kInstrStackEntries) {
    suspend(kErrorStackOverflow);
    report("ERROR: Stack overflow detected, Thread: %d, category being entered: %s\n"
           "Instrumentation engine suspends operation.\n",
           PrepTID(record->printedId), nameOf(category));
    return;
  }
  // The outer category is charged up to now and then stands still while the inner one runs, so no
  // time is counted twice.
  chargeTop(record, now);
  record->stack[++record->depth] = {category, now};
  ++record->entries[category];
}

// Categories must end in the reverse order of their begin. After begin 5, begin 6, an end of 5
// finds 6 on top: marking is suspended, the stack stays unchanged and the result is false.
bool instrObject::leave(threadList* record, int category, double now) {
  int top = record->stack[record->depth].category;
  if (top != category) {
    suspend(kErrorInvalidEnd);
    report("ERROR: Invalid category detected, Thread: %d, category being ended: %s\n"
           "Current category is: %s\nInstrumentation engine suspends operation.\n",
           PrepTID(record->printedId), nameOf(category), nameOf(top));
    return false;
  }
  chargeTop(record, now);
  --record->depth;
  // The outer category resumes now. Without this the time of the inner one would be charged to it
  // as well.
  record->stack[record->depth].since = now;
  return true;
}

void instrObject::markBegin(int category) {
  if (!marking(category)) return;
  pthread_mutex_lock(&mutex_);
  now_ = nowMicros();
  threadList* record = recordOf(pthread_self(), categoryClass_[category]);
  if (record == nullptr) {
    suspend(kErrorUnknown);
  } else {
    // Logged before enter, while the top is still the category about to be suspended.
    if (logChanges_ != 0)
      logChange("%s %s.%03lu TID: %d, Begin: %s, Suspend: %s\n", PrepTID(record->printedId),
                category, record->stack[record->depth].category);
    enter(record, category, now_);
  }
  pthread_mutex_unlock(&mutex_);
}

void instrObject::markEnd(int category) {
  if (!marking(category)) return;
  pthread_mutex_lock(&mutex_);
  now_ = nowMicros();
  threadList* record = recordOf(pthread_self(), categoryClass_[category]);
  if (record == nullptr) {
    suspend(kErrorUnknown);
  } else {
    // The bottom entry, Other, is never popped, so an end without a begin changes nothing in the
    // times.
    if (record->depth > 0) leave(record, category, now_);
    // Logged after leave, so the top is now the category that resumes.
    if (logChanges_ != 0)
      logChange("%s %s.%03lu TID: %d, End: %s, Resume: %s\n", PrepTID(record->printedId),
                category, record->stack[record->depth].category);
  }
  pthread_mutex_unlock(&mutex_);
}

// Ends the current category, whatever it is, and begins another with the same time stamp, so no
// time falls between them. The outer categories stay on the stack.
void instrObject::markChange(int category) {
  if (!marking(category)) return;
  pthread_mutex_lock(&mutex_);
  now_ = nowMicros();
  threadList* record = recordOf(pthread_self(), categoryClass_[category]);
  if (record == nullptr) {
    suspend(kErrorUnknown);
  } else {
    if (logChanges_ != 0)
      logChange("%s %s.%03lu TID: %d, Replace: %s, With: %s\n", PrepTID(record->printedId),
                record->stack[record->depth].category, category);
    // At depth 0 there is only Other, which stays as the base; the new category is then put on top
    // of it as in markBegin.
    if (record->depth > 0) leave(record, record->stack[record->depth].category, now_);
    enter(record, category, now_);
  }
  pthread_mutex_unlock(&mutex_);
}

// ---- Free text --------------------------------------------------------------

void instrObject::writeToReport(const char* text) {
  // Text goes out at once and unformatted, unlike that of addMiscData, which waits for the end of
  // the report.
  if (classes_.load() == 0 || report_ == nullptr || text == nullptr) return;
  fputs(text, report_);
}

// Keeps a copy of the text until finishReport prints it, so the caller may reuse its buffer. Texts
// are taken only while TEST_INSTRUMENT is on with a value other than 0.
void instrObject::addMiscData(const char* text) {
  if (TEST_INSTRUMENT.on == 0 || TEST_INSTRUMENT.value == 0 || text == nullptr) return;
  pthread_mutex_lock(&mutex_);
  // The capacity is a 16-bit number that grows in steps of 100; the limit of 65435 lets it go from
  // 65400 to 65500 and no further, so it cannot wrap.
  if (miscCount_ == miscCapacity_ && miscCapacity_ <= UINT16_MAX - kMiscGrowth) {
    auto* grown = static_cast<char**>(vltRealloc(
        miscData_, sizeof(char*) * (miscCapacity_ + kMiscGrowth), __FILE__, __LINE__));
    // The pointer is replaced only on success, so a failed growth does not lose the texts
    // collected so far.
    if (grown != nullptr) {
      miscData_ = grown;
      miscCapacity_ = static_cast<uint16_t>(miscCapacity_ + kMiscGrowth);
    }
  }
  // Still full after a failed or refused growth means that the new text is dropped silently.
  if (miscCount_ < miscCapacity_) {
    size_t length = strlen(text) + 1;
    auto* copy = static_cast<char*>(vltMalloc(length, __FILE__, __LINE__));
    if (copy != nullptr) {
      memcpy(copy, text, length);
      miscData_[miscCount_++] = copy;
    }
  }
  pthread_mutex_unlock(&mutex_);
}
