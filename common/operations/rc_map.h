// The return-code map: the number of the catalogue message that explains a
// return code.
#pragma once

#include <cstdint>
#include <span>

class DccRCMap {
 public:
  // The message number for the code. A code without one gives 11574 and
  // leaves message 11573 naming the code in the error log (which also raises
  // the process return code to a warning). No state: any thread may call it.
  static uint16_t ccMap(int rc);
};

namespace operations {

struct RcMessage {
  int32_t rc;
  uint16_t msgNum;
};

// The map's rows, in ascending order of return code.
std::span<const RcMessage> rcMapRows();

}  // namespace operations
