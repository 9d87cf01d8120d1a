// Keys and entry layouts of the backup-object database: golden texts,
// component tables and entry bytes from the tables, the id text, and keys
// that cannot be built or parsed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/repository/object_db.h"
#include "common/messages/trace_test_support.h"
#include "common/repository/repository_test_support.h"

namespace {

using repository::kFmDbKeySize;
using repository_test::Bytes;

// Views four components of four bytes each as raw bytes, so that the test pins the stored layout
// and not just the field values.
Bytes tableBytes(const keyCompInfo* table) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(table);
  return Bytes(p, p + 16);
}

TEST(ObjectDbKeys, GoldenKeysAndComponentTables) {
  char key[kFmDbKeySize];
  keyCompInfo t[4];
  ASSERT_NE(buildObjectKey("/fs", "/dir", "/f", 5, key, t), nullptr);
  EXPECT_STREQ(key, "::OBJECT::/fs::/dir::/f::000000005");
  // Each component is a 16-bit length and a 16-bit offset, low byte first. The prefix takes 10
  // characters, so "/fs" is (3, 10); adding its length and the two-character separator puts "/dir"
  // at 15, "/f" at 21 and the nine-digit id at 25.
  EXPECT_EQ(tableBytes(t), (Bytes{0x03, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x0F, 0x00, 0x02, 0x00, 0x15, 0x00, 0x09, 0x00,
                                  0x19, 0x00}));
  ASSERT_NE(buildObjectKey("/fs", "/dir", "/f", 0, key, t), nullptr);
  EXPECT_STREQ(key, "::OBJECT::/fs::/dir::/f::0") << "the versions entry";
  EXPECT_EQ(tableBytes(t), (Bytes{3, 0, 10, 0, 4, 0, 15, 0, 2, 0, 21, 0, 1, 0, 25, 0}));
  ASSERT_NE(buildObjectKey("/fs", "0", "0", 0, key, t), nullptr);
  EXPECT_STREQ(key, "::OBJECT::/fs::0::0::0") << "the file-space start entry";
  EXPECT_STREQ(buildOBJIDKey(1, key), "::OBJID::000000001");
  EXPECT_EQ(buildOBJIDKey(0, key), nullptr);
  EXPECT_EQ(buildOBJIDKey(1, nullptr), nullptr);
  // The versions entry sorts just before every version of its name.
  char versions[kFmDbKeySize], first[kFmDbKeySize], other[kFmDbKeySize];
  // The keys differ only after the last separator, where "0" is a prefix of "000000001" and so
  // compares lower. "/g" differs earlier, in the name, and therefore follows every version of
  // "/f".
  buildObjectKey("/fs", "/d", "/f", 0, versions, nullptr);
  buildObjectKey("/fs", "/d", "/f", 1, first, nullptr);
  buildObjectKey("/fs", "/d", "/g", 0, other, nullptr);
  EXPECT_LT(strcmp(versions, first), 0);
  EXPECT_LT(strcmp(first, other), 0);
}

TEST(ObjectDbKeys, IdTextReadsBackBelowTwoToTheThirtySecond) {
  struct Row {
    uint64_t id;
    const char* text;
  };
  // The rows sit around the padding width: 99999999 just fills the eight low digits, 123456789
  // needs nine and gets no padding, and the largest id still has a high half of 0, which shows as
  // the leading "0".
  const std::vector<Row> rows = {
      {0, "0"},          {1, "000000001"},           {99999999, "099999999"},
      {123456789, "0123456789"}, {repository::kFmDbMaxObjId, "04294967295"},
  };
  char text[repository::kFmDbObjIdTextSize], key[kFmDbKeySize];
  char fs[kFmDbKeySize], hl[kFmDbKeySize], ll[kFmDbKeySize];
  for (const Row& row : rows) {
    EXPECT_STREQ(repository::fmDbObjIdText(row.id, text), row.text);
    keyCompInfo t[4];
    ASSERT_NE(buildObjectKey("/fs", "/d", "/f", row.id, key, t), nullptr);
    // No row has the id 7, so a parse that reported success without storing an id would be caught
    // below.
    uint64_t back = 7;
    ASSERT_EQ(parseObjectKey(key, fs, hl, ll, &back, t), 0) << key;
    EXPECT_EQ(back, row.id);
    if (row.id != 0) {
      ASSERT_NE(buildOBJIDKey(row.id, key), nullptr);
      ASSERT_EQ(parseOBJIDKey(key, &back), 0);
      EXPECT_EQ(back, row.id);
    }
  }
  // Past 2^32 - 1 the text no longer reads back as the id.
  uint64_t back = 0;
  // 2^32 splits into a high half of 1 and a low half of 0, giving "1" and "00000000". Read as one
  // decimal number that is 100000000, so the parse succeeds but returns a different id.
  ASSERT_NE(buildOBJIDKey(repository::kFmDbMaxObjId + 1, key), nullptr);
  EXPECT_STREQ(key, "::OBJID::100000000");
  ASSERT_EQ(parseOBJIDKey(key, &back), 0);
  EXPECT_NE(back, repository::kFmDbMaxObjId + 1);
}

TEST(ObjectDbKeys, NamesHoldingSeparatorsParseBackWithTheTable) {
  char key[kFmDbKeySize], fs[kFmDbKeySize], hl[kFmDbKeySize], ll[kFmDbKeySize];
  keyCompInfo t[4];
  uint64_t id = 0;
  // The separator appears inside, at the end and at the start of a name, so the text alone is
  // ambiguous; the lengths and offsets in t settle where each name ends.
  ASSERT_NE(buildObjectKey("/a::b", "/x::", "::y", 42, key, t), nullptr);
  ASSERT_EQ(parseObjectKey(key, fs, hl, ll, &id, t), 0);
  EXPECT_STREQ(fs, "/a::b");
  EXPECT_STREQ(hl, "/x::");
  EXPECT_STREQ(ll, "::y");
  EXPECT_EQ(id, 42u);
  // Without the table the first three separators cut it; the rest is no id.
  EXPECT_EQ(parseObjectKey(key, fs, hl, ll, &id, nullptr), -1);
  ASSERT_NE(buildObjectKey("/fs", "/d", "/f", 3, key, nullptr), nullptr);
  ASSERT_EQ(parseObjectKey(key, fs, hl, ll, &id, nullptr), 0);
  EXPECT_STREQ(hl, "/d");
  EXPECT_EQ(id, 3u);
}

TEST(ObjectDbKeys, WhatCannotBeBuiltOrParsed) {
  char key[kFmDbKeySize], fs[kFmDbKeySize], hl[kFmDbKeySize], ll[kFmDbKeySize];
  keyCompInfo t[4];
  uint64_t id = 0;
  EXPECT_EQ(buildObjectKey("", "/d", "/f", 1, key, t), nullptr);
  EXPECT_EQ(buildObjectKey("/fs", nullptr, "/f", 1, key, t), nullptr);
  EXPECT_EQ(buildObjectKey("/fs", "/d", "", 1, key, t), nullptr);
  EXPECT_EQ(buildObjectKey("/fs", "/d", "/f", 1, nullptr, t), nullptr);
  // 2,302 characters fit the store, one more never does.
  std::string fits(kFmDbKeySize - 1 - strlen("::OBJECT::/fs::/d::::000000001"), 'l');
  ASSERT_NE(buildObjectKey("/fs", "/d", fits.c_str(), 1, key, t), nullptr);
  EXPECT_EQ(strlen(key), size_t(kFmDbKeySize - 1));
  EXPECT_EQ(buildObjectKey("/fs", "/d", (fits + "l").c_str(), 1, key, t), nullptr);
  EXPECT_EQ(parseObjectKey(nullptr, fs, hl, ll, &id, t), -1);
  EXPECT_EQ(parseObjectKey("", fs, hl, ll, &id, t), -1);
  EXPECT_EQ(parseObjectKey("::OBJID::000000001", fs, hl, ll, &id, nullptr), -1);
  // One trailing letter spoils the whole id; the digits before it are not taken as 12.
  EXPECT_EQ(parseObjectKey("::OBJECT::/fs::/d::/f::12x", fs, hl, ll, &id, nullptr), -1);
  EXPECT_EQ(parseObjectKey("::OBJECT::/fs::/d::/f::1", fs, hl, ll, nullptr, nullptr), -1);
  EXPECT_EQ(parseOBJIDKey("::OBJECT::x", &id), -1);
  // A right prefix with nothing behind it fails as well, since an empty id text is no number.
  EXPECT_EQ(parseOBJIDKey("::OBJID::", &id), -1);
  EXPECT_EQ(parseOBJIDKey(nullptr, &id), -1);
}

// Entry payloads at the tabled offsets of the entry.
TEST(ObjectDbKeys, EntryPayloadsAtTheirOffsets) {
  fmDBRecord r;
  repository::initEntry(&r, fmDbObjectEntry);
  objectDbInfo* o = reinterpret_cast<objectDbInfo*>(r.payload);
  o->objState = 1;
  o->insertDate = nfDate{{0x07, 0xEA}, 12, 29, 18, 30, 5};
  o->objInfoLen = 3;
  o->objType = 1;
  o->objId = 5;
  // All eight bytes differ, so a swapped byte order or a shifted field would show up in the
  // comparison.
  o->groupId = 0x0102030405060708ull;
  o->groupType = 2;
  o->groupLeader = 1;
  strcpy(o->owner, "root");
  strcpy(o->domain, "STANDARD");
  strcpy(o->mgmtClass, "MC");
  strcpy(o->copyGroup, "CG");
  // The info is raw bytes counted by objInfoLen, not a terminated text, hence memcpy where the
  // names use strcpy.
  memcpy(o->objInfo, "abc", 3);
  Bytes got(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + 1768);
  Bytes want = repository_test::entryBytes(13, {});
  // The payload begins at byte 40 of the entry, so an offset below is 40 plus the field's place in
  // objectDbInfo.
  want[40] = 1;
  const uint8_t date[7] = {0x07, 0xEA, 12, 29, 18, 30, 5};
  repository_test::put(want, 41, date, 7);
  repository_test::put16(want, 56, 3);
  want[58] = 1;
  // The type at 58 is followed by one byte that no field sets, and the id starts at 60. The group
  // id follows at 68, which is no multiple of eight, so the struct must stay packed as it is.
  repository_test::put64(want, 60, 5);
  repository_test::put64(want, 68, 0x0102030405060708ull);
  want[76] = 2;
  want[77] = 1;
  // The gaps between the text offsets give the field widths: 142 - 78 = 64 for the owner and 30
  // each for domain, management class and copy group.
  repository_test::putText(want, 78, "root");
  repository_test::putText(want, 142, "STANDARD");
  repository_test::putText(want, 172, "MC");
  repository_test::putText(want, 202, "CG");
  repository_test::putText(want, 232, "abc");
  EXPECT_EQ(got, want);

  // The same record is used again and compared over all 1768 bytes, so leftovers of the object
  // payload would fail the test if initEntry() did not clear them.
  repository::initEntry(&r, fmDbObjectVersionsEntry);
  objectVersionsDbInfo* v = reinterpret_cast<objectVersionsDbInfo*>(r.payload);
  v->numVersions = 2;
  v->activeObjId = 9;
  v->oldestObjId = 4;
  v->oldestInsertDate = nfDate{{0x07, 0xEA}, 1, 2, 3, 4, 5};
  strcpy(v->activeMgmtClass, "STANDARD");
  got.assign(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + 1768);
  want = repository_test::entryBytes(12, {});
  repository_test::put16(want, 40, 2);
  repository_test::put64(want, 44, 9);
  repository_test::put64(want, 52, 4);
  const uint8_t oldest[7] = {0x07, 0xEA, 1, 2, 3, 4, 5};
  repository_test::put(want, 60, oldest, 7);
  repository_test::putText(want, 67, "STANDARD");
  EXPECT_EQ(got, want);

  repository::initEntry(&r, fmDbObjectIdEntry);
  objectIdDbInfo* i = reinterpret_cast<objectIdDbInfo*>(r.payload);
  i->fsId = 3;
  strcpy(i->hl, "/dir");
  strcpy(i->ll, "/f");
  got.assign(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + 1768);
  want = repository_test::entryBytes(14, {});
  repository_test::put32(want, 40, 3);
  repository_test::putText(want, 44, "/dir");
  // 1068 - 44 leaves 1024 bytes for hl before ll begins.
  repository_test::putText(want, 1068, "/f");
  EXPECT_EQ(got, want);
}

// One trace line per field of an entry, by its type, and nothing while the
// class is off.
class ObjectDbTraceTest : public trace_test::TraceCase {};

TEST_F(ObjectDbTraceTest, EntryTraceWritesOneLinePerField) {
  traceToConsole();
  Bytes raw = repository_test::entryBytes(13, {{3, 10}, {4, 15}, {2, 21}, {9, 25}});
  raw[40] = 2;
  repository_test::put64(raw, 60, 5);
  // The halves of an id are traced separately with a dot between them, so this value must appear
  // as "1.3", while the plain 5 above appears as "0.5".
  repository_test::put64(raw, 68, (uint64_t(1) << 32) | 3);
  repository_test::putText(raw, 78, "alice");
  repository_test::putText(raw, 172, "MC");
  repository_test::put16(raw, 56, 12);
  fmDBRecord entry;
  memcpy(&entry, raw.data(), sizeof entry);
  // The first call runs with the class off and must leave the console empty; otherwise the line
  // count at the end would include its output.
  TR_FMDB_OBJDB = 0;
  TRACEDBENTRY("caller", &entry);
  EXPECT_EQ(trace_test::consoleText(), "");
  TR_FMDB_OBJDB = 1;
  TRACEDBENTRY("caller", &entry);
  TR_FMDB_OBJDB = 0;
  const std::string text = trace_test::consoleText();
  for (const char* line : {"caller(): entry type    = 13\n", "caller(): object id     = 0.5\n",
                           "caller(): obj state     = 0x02\n", "caller(): group id      = 1.3\n",
                           "caller(): owner         = alice\n", "caller(): domain        = (not set)\n",
                           "caller(): mc name       = MC\n", "caller(): obj info len  = 12\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Only eight lines are checked by text. The total catches a field that is dropped, added or
  // traced twice among the others.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 14u) << text;
}

}  // namespace
