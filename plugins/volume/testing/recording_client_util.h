// A services object that records the catalogue messages a plug-in issues
// through suNlsprintf: the number and the first insert, read as a text.
#pragma once

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/client_util.h"

namespace volume_test {

class RecordingClientUtil : public ClientUtil {
 public:
  struct Message {
    int msgNum;
    std::string insert;
  };
  int suNlsprintf(char* out, int msgNum, ...) override {
    va_list args;
    va_start(args, msgNum);
    const char* insert = va_arg(args, const char*);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({msgNum, insert != nullptr ? insert : ""});
    if (out != nullptr) out[0] = '\0';
    return 0;
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace volume_test
