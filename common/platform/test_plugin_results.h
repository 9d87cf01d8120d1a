// Test support: what the in-tree test plug-in (test_plugin.cpp) reports back
// from its services entry, slot 2 of every type it is built as.
#pragma once

#include <cstdint>
#include <cwchar>

#include "common/platform/plugin_interface.h"

// The services entry's request.
struct testPluginRequest_t {
  uint8_t createType;      // for suCreatePluginObj
  uint32_t stackPosition;  // for suCreateSnapshotPluginObj
};

// What the services entry saw, slot by slot.
struct testPluginResults_t {
  int sawServices;                 // 1 when the query input carried the object
  uint32_t narrowLength;           // slot 37 of "abc"
  uint32_t wideLength;             // slot 36 of L"abcd"
  wchar_t widened[16];             // slot 4 of "Plug"
  int caseCompare;                 // slot 26 of "ABC", "abc"
  char upper[16];                  // slot 44 of "abcdef", 3
  int64_t parsed;                  // slot 51 of "-9000000000"
  void* block;                     // slot 58 of 100 bytes, filled with 0x5A
  int mutexRc[4];                  // slots 73 to 76
  unsigned char trSnapshot;        // trace switch 6
  unsigned char trSnapshotDetail;  // trace switch 7
  uint8_t nasOfsSet;               // test flag 10
  uint32_t nasOfsValue;
  int available;                  // slot 79 of the request's type
  int createCode;                 // slot 77
  int created;                    // 1 when slot 77 gave an object
  char createdName[kPiNameSize];  // the object's plug-in name (then slot 78)
  int snapshotCode;               // slot 86
  int snapshotCreated;
};
