// The databases' frame: the entry header as its table gives it, the
// control record's layout, and the node names that may become file names.
#include "common/repository/fm_db_frame.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages/trace_classes.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FmDbFrame, EntryHeaderGoldenBytes) {
  fmDBRecord r;
  // The 0xAA fill shows that initEntry clears the whole entry: a reserved or payload byte it
  // missed would differ from the zeros in expected.
  memset(&r, 0xAA, sizeof r);
  repository::initEntry(&r, fmDbFsidEntry);
  // The key table is set after initEntry, which zeroes it. Length 8 and offset 8 become bytes 08
  // 00 08 00 at offset 16.
  r.keyComp[0] = {8, 8};
  Bytes b(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
  Bytes expected(1768, 0);
  const uint8_t head[20] = {0x0E, 0xB0, 0xBA, 0xBA, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00};
  memcpy(expected.data(), head, sizeof head);
  EXPECT_EQ(b, expected);
  EXPECT_TRUE(repository::entryValid(&r));
  r.version[1] = 0;
  EXPECT_FALSE(repository::entryValid(&r));
}

TEST(FmDbFrame, ControlRecordFieldsAtTheirOffsets) {
  fmDbCntrlRecord c{};
  c.dbType = 2;
  c.magic = repository::kFmDbMagic;
  c.reclaimInterval = 7;
  c.saveInterval = 1;
  c.creationMark = repository::kFmDbCreationMark;
  // Four different bytes make the byte order visible: 0x11223344 must be stored as 44 33 22 11 at
  // offset 52, and counter 1 follows at 56.
  repository::setCtrlCounter32(c, 0, 0x11223344);
  repository::setCtrlCounter32(c, 1, 5);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(b[0], 2);
  const uint8_t magic[4] = {0x0E, 0xB0, 0xBA, 0xBA};
  EXPECT_EQ(memcmp(b + 12, magic, 4), 0);
  EXPECT_EQ(b[34], 7);
  EXPECT_EQ(b[44], 1);
  const uint8_t counters[8] = {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0};
  EXPECT_EQ(memcmp(b + 52, counters, 8), 0);
  EXPECT_EQ(b[72], 0x00);
  EXPECT_EQ(b[73], 0x01);
  EXPECT_EQ(offsetof(fmDbCntrlRecord, lastAccessDate), 20u);
  EXPECT_EQ(offsetof(fmDbCntrlRecord, lastReclaimDate), 27u);
  EXPECT_EQ(offsetof(fmDbCntrlRecord, lastSaveDate), 36u);
  EXPECT_EQ(offsetof(fmDbCntrlRecord, names), 74u);
  EXPECT_EQ(repository::ctrlCounter32(c, 0), 0x11223344u);
}

// The limits are tested from both sides: 63 characters pass and 64 fail, "..x" passes while "."
// and ".." fail, and separators and control characters, 0x7F included, are refused anywhere in the
// name.
TEST(FmDbFrame, NodeNamesThatBecomeFileNames) {
  struct Case {
    std::string name;
    int rc;
  } cases[] = {
      {"NODE1", 0},           {"node.with-dots", 0}, {"..x", 0},      {std::string(63, 'n'), 0},
      {"", -1},               {".", -1},             {"..", -1},      {"../x", -1},
      {"a/b", -1},            {"a\\b", -1},          {"a\nb", -1},    {std::string("a\x7f", 2), -1},
      {std::string(64, 'n'), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(repository::fmDbCheckNodeName(c.name.c_str(), "test", TR_FMDB), c.rc) << c.name;
  EXPECT_EQ(repository::fmDbCheckNodeName(nullptr, "test", TR_FMDB), -1);
}

}  // namespace
