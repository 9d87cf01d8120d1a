// The return-code map: the number of the catalogue message that explains a
// return code.
// Incomplete: only the codes 102, 113, 146, 148, 149, 400, 411, 412 and 426;
// every other code gives 11574 without the error-log message 11573, until
// the full table is built.
#pragma once

#include <cstdint>

class DccRCMap {
 public:
  // The message number for the code; 11574 for a code without one.
  static uint16_t ccMap(int rc);
};
