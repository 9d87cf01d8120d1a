// The product level table: the one-byte build number that the client
// carries (for example with each object it stores), and the version,
// release, level and product under which that build was shipped.
#pragma once

#include <cstdint>

// One row of vrlmTable; a row of zeros ends the table.
struct vrlmEntry {
  uint8_t build;
  uint8_t version;
  uint8_t release;
  uint8_t level;
  uint8_t productCode;
};
extern const vrlmEntry vrlmTable[];

inline constexpr int kVrlmProductNameSize = 11;  // 10 characters and the terminator

struct vrlmInfo {
  uint8_t version;
  uint8_t release;
  uint8_t level;
  uint8_t subLevel;
  uint8_t productCode;
  char productName[kVrlmProductNameSize];
  uint32_t flag;  // 1 when the sub-level byte had its top bit set
};

// Clears the record, then fills it from the build's row: the sub-level is
// subLevel & 0x7F, the flag its top bit, and the product name follows the
// product code ("INVALID" for a code without a name). A build number not in
// the table (0 included) leaves the record all zero; a null record is
// ignored.
void vrlmGetInfo(uint8_t build, uint8_t subLevel, vrlmInfo* info);
// The build number of the first row with all four values, or 0.
uint8_t vrlmGetBuild(uint8_t version, uint8_t release, uint8_t level, uint8_t productCode);
// Start-up's check that the table knows this client's own level (6.1.5 of
// product 4): stops the process with the failed assertion when it does not.
void vrlmVerify(void);
