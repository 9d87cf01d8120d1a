/*
 * Translates between a build number and its version, release, level and product by scanning one
 * constant table from the top. Both lookups stop at the row whose build is 0, so 0 is never found
 * as a build and can serve as the answer for an unknown level. The start-up check is the reverse
 * lookup applied to this client's own level.
 */
#include "common/core/product_level.h"

#include <cassert>
#include <cstring>

// A new row goes before the closing zeros, since the scans never get past them.
const vrlmEntry vrlmTable[] = {
    {1, 5, 1, 0, 3},  {2, 5, 1, 1, 3},  {3, 5, 1, 5, 3},  {4, 5, 1, 6, 3},  {5, 5, 2, 0, 4},
    {6, 5, 2, 2, 4},  {7, 5, 1, 7, 3},  {8, 5, 2, 3, 4},  {9, 5, 3, 0, 4},  {10, 5, 2, 4, 4},
    {11, 5, 3, 2, 4}, {12, 5, 3, 3, 4}, {13, 5, 2, 5, 4}, {14, 5, 3, 4, 4}, {15, 5, 4, 0, 4},
    {16, 5, 3, 5, 4}, {17, 5, 4, 1, 4}, {18, 5, 5, 0, 4}, {19, 5, 4, 2, 4}, {20, 5, 5, 1, 4},
    {21, 6, 1, 0, 4}, {22, 5, 5, 2, 4}, {23, 6, 1, 1, 4}, {24, 5, 4, 3, 4}, {25, 6, 2, 0, 4},
    {26, 6, 1, 2, 4}, {27, 5, 5, 3, 4}, {28, 6, 1, 3, 4}, {29, 6, 2, 1, 4}, {30, 6, 2, 2, 4},
    {31, 6, 1, 4, 4}, {32, 6, 2, 3, 4}, {33, 6, 3, 0, 4}, {34, 6, 1, 5, 4}, {0, 0, 0, 0, 0},
};

namespace {

constexpr uint8_t kSubLevelMask = 0x7F;
constexpr uint8_t kFlagBit = 0x80;

// This client's own level, which start-up expects in the table.
constexpr uint8_t kOwnVersion = 6, kOwnRelease = 1, kOwnLevel = 5, kOwnProduct = 4;

const char* productName(uint8_t code) {
  switch (code) {
    case 1: return "DFVLT";
    case 2: return "OVRA";
    case 3: return "KVD";
    case 4: return "ZNX KVD";
    default: return "INVALID";
  }
}

}  // namespace

void vrlmGetInfo(uint8_t build, uint8_t subLevel, vrlmInfo* info) {
  if (info == nullptr) return;
  // Cleared before the search, so that a build without a row leaves zeros behind.
  memset(info, 0, sizeof *info);
  for (const vrlmEntry* row = vrlmTable; row->build != 0; ++row) {
    if (row->build != build) continue;
    info->version = row->version;
    info->release = row->release;
    info->level = row->level;
    info->productCode = row->productCode;
    info->subLevel = subLevel & kSubLevelMask;
    info->flag = (subLevel & kFlagBit) != 0 ? 1 : 0;
    // Copies at most 10 characters; the eleventh byte keeps its zero from the memset and ends the
    // name.
    strncpy(info->productName, productName(row->productCode), kVrlmProductNameSize - 1);
    return;
  }
}

uint8_t vrlmGetBuild(uint8_t version, uint8_t release, uint8_t level, uint8_t productCode) {
  for (const vrlmEntry* row = vrlmTable; row->build != 0; ++row)
    if (row->version == version && row->release == release && row->level == level &&
        row->productCode == productCode)
      return row->build;
  return 0;
}

void vrlmVerify(void) {
  // 6.1.5 of product 4 is the row of build 34, so build becomes 34 here.
  [[maybe_unused]] uint8_t build = vrlmGetBuild(kOwnVersion, kOwnRelease, kOwnLevel, kOwnProduct);
  assert(build > 0);
}
