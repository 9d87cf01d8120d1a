// The network attribute header against the bytes of its layout table, and
// the caller-owned fields that survive a fresh attribute read.
#include "common/backup/net_attrib_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/files/attrib.h"

namespace {

std::vector<uint8_t> bytesOf(const NetAttribHdr& hdr) {
  const auto* p = reinterpret_cast<const uint8_t*>(&hdr);
  return std::vector<uint8_t>(p, p + sizeof hdr);
}

// The two halves of the size differ, as do the two bytes of the type, so a swapped word or byte
// order shows up in the comparison.
Attrib fileRecord() {
  Attrib a{};
  a.os = 12;
  a.fs = 27;
  a.client = 1;
  a.size = 0x0000000100000002ULL;
  a.type = 0x0209;
  a.build = 0x22;
  a.mod = 0;
  return a;
}

TEST(NetAttribHeader, FieldsSitWhereTheTableSays) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint32_t attrOnly;
    uint8_t flags1, flags2, mod;
  } cases[] = {
      {"plain", 0x0000, 0, 0x00, 0x00, 0x00},
      {"compressed: bit 5 of byte 18", 0x0020, 0, 0x20, 0x00, 0x00},
      {"AES: bit 7 of 18, bits 0 and 1 of 19", 0x03A0, 0, 0xA0, 0x03, 0x00},
      {"DES: bit 7 of 18, bit 0 of 19", 0x0180, 0, 0x80, 0x01, 0x00},
      {"real file space in the path: bit 2 of 19", 0x0400, 0, 0x00, 0x04, 0x00},
      {"flag bit 0 never travels, bits 12-15 neither", 0xF001, 0, 0x00, 0x00, 0x00},
      {"attribute-only: bit 7 of byte 21", 0x0000, 1, 0x00, 0x00, 0x80},
  };
  for (const Case& c : cases) {
    // Names the table row in the failure message, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    Attrib a = fileRecord();
    a.flags = c.flags;
    a.attrOnly = c.attrOnly;
    NetAttribHdr hdr;
    // Filled with a pattern first, so that a byte AttribToNet failed to write would show as 0xEE
    // instead of passing for zero.
    memset(&hdr, 0xEE, sizeof hdr);
    AttribToNet(&hdr, &a);
    // 0x16 is the header length of 22, and 0x00 0x72 is the platform part's 114 in big-endian
    // order.
    std::vector<uint8_t> expected = {0x08, 0x09, 0x16, 0x00, 0x72, 0x0C, 0x1B, 0x01,
                                     0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                                     0x02, 0x09, c.flags1, c.flags2, 0x22, c.mod};
    EXPECT_EQ(bytesOf(hdr), expected);
  }
}

TEST(NetAttribHeader, AnotherPlatformPartLengthGoesAtOffsetThree) {
  Attrib a = fileRecord();
  NetAttribHdr hdr;
  AttribToNet(&hdr, &a);
  // 0x0118 is 280; its two bytes differ and neither is zero, so both the position and the order
  // are checked.
  AttribSetDepAttribSize(&hdr, 0x0118);
  EXPECT_EQ(bytesOf(hdr)[3], 0x01);
  EXPECT_EQ(bytesOf(hdr)[4], 0x18);
}

TEST(NetAttribHeader, ThePlatformPartIs114Bytes) {
  Attrib a = fileRecord();
  a.dep.depVersion = 8;
  // Larger than the 114 bytes expected. The test checks the returned length, not the bytes
  // written.
  uint8_t out[200];
  EXPECT_EQ(AttribDepToNetDep(out, &a.dep), 114);
}

TEST(NetAttribHeader, AFreshReadKeepsTheCallersFieldsAndTakesTheRest) {
  Attrib before = fileRecord();
  // An arbitrary address that is compared but not dereferenced.
  before.boundClass = reinterpret_cast<S_mclass*>(0x1234);
  before.mgmtClass = 3;
  before.copyGroup = 11;
  before.insDate.day = 24;
  before.inclExcl = 2;
  // Sets every bit that the snapshot covers: 0x0004, 0x0018 and 0x0780.
  before.flags = 0x079C;  // sparse, migration state, cipher bits 7-10
  SdAttrSave_t saved;
  SaveAttrState(&saved, &before);

  Attrib fresh{};
  fresh.size = 77;
  fresh.flags = 0x0021;  // the reader's own bits 0 and 5
  fresh.dep.mtime = 999;
  RestoreAttrState(&fresh, &saved);
  EXPECT_EQ(fresh.boundClass, before.boundClass);
  EXPECT_EQ(fresh.mgmtClass, 3u);
  EXPECT_EQ(fresh.copyGroup, 11u);
  EXPECT_EQ(fresh.insDate.day, 24);
  EXPECT_EQ(fresh.inclExcl, 2u);
  // The reader's 0x0021 joined with the saved 0x079C. Bits 0 and 5 lie outside the saved set and
  // so survive the restore.
  EXPECT_EQ(fresh.flags, 0x07BD);
  EXPECT_EQ(fresh.size, 77u);
  EXPECT_EQ(fresh.dep.mtime, 999u);
}

}  // namespace
