// What the controller's and the monitor's tests share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/core/fifo_queue.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/operations/backup_controller.h"

namespace op_test {

// Counts the death tokens on a queue and leaves its other entries in order.
inline int deathTokens(fifoObject* q) {
  int tokens = 0;
  const uint32_t n = q->fifoQreturnNumEntries(q);
  for (uint32_t i = 0; i < n; ++i) {
    void* item = nullptr;
    q->fifoQFlushing(q, &item);
    if (item == kDeathToken)
      ++tokens;
    else
      q->fifoQinsertB4DT(q, item);
  }
  return tokens;
}

// Points the error log at a temporary file while the object lives, so that a
// case can read what an operation wrote there.
using ErrorLogCapture = log_capture::ErrorLogCapture;

inline constexpr char kNullFreeLine[] = "Attempt to free NULL pointer";

}  // namespace op_test
