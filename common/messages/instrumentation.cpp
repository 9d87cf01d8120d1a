#include "common/messages/instrumentation.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {
constexpr int kMsgInstrOpenFailed = 9178;
constexpr int kSeverityError = 6;
}  // namespace

const iClass iClasses[kInstrClasses] = {
    {"Client detail", "DETAIL", 1, 1, 18},
    {"API", "API", 2, 24, 29},
    {"DB Operations", "DBOPS", 4, 19, 23},
};

instrObject instrObj;

instrObject::~instrObject() {
  if (report_ != nullptr) fclose(report_);
}

void instrObject::instrInit(const char* path, unsigned classMask, int logChanges) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  int dirLength = slash != nullptr ? static_cast<int>(slash - path) + 1 : 0;
  int n = snprintf(name_, sizeof name_, "%.*svltinstr.report.p%d", dirLength,
                   dirLength > 0 ? path : "", static_cast<int>(getpid()));
  if (n < 0 || n >= static_cast<int>(sizeof name_)) name_[0] = '\0';
  if (TR_INSTRUMENT)
    trPrintf(__FILE__, __LINE__, "File name: '%s', instrumentaion class: %d\n", name_,
             static_cast<int>(classMask));
  if (report_ != nullptr) fclose(report_);
  classes_ = 0;
  report_ = name_[0] != '\0' ? fopen(name_, "a") : nullptr;
  if (report_ == nullptr) {
    int error = name_[0] != '\0' ? errno : ENAMETOOLONG;
    char* text = nullptr;
    nlLogMessage(text, kMsgInstrOpenFailed, "Instrumentation", name_, strerror(error));
    if (text != nullptr) {
      msgOut(kSeverityError, text);
      vltFree(text, __FILE__, __LINE__);
    }
    return;
  }
  setvbuf(report_, nullptr, _IONBF, 0);
  classes_ = classMask;
  logChanges_ = logChanges;
}

void instrObject::newThread(pthread_t /*threadId*/) {}

void instrObject::endThread(pthread_t /*threadId*/) {}

void instrObject::beginCategory(int /*category*/) {}

void instrObject::endCategory(int /*category*/) {}
