// The structured ACL stream: its bytes against the layout table, and the
// parser's refusal of every damaged length.
#include "common/files/acl_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Builds the bytes with shifts rather than with uint64ToBuffer, so that the expected streams do
// not depend on the code under test.
void le64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Entry bytes 1, 2, 3, ... so that misplaced bytes show.
Bytes entryBytes(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i + 1);
  return b;
}

// A sub-block written field by field from the layout table.
void subblock(Bytes& out, uint64_t length, uint64_t osId, uint64_t osVersion, uint64_t fsType,
              uint64_t aclType, const Bytes& entries, size_t fill) {
  // The length and the fill come from the caller and are not derived from the entries, which lets
  // a test write a sub-block whose length field is wrong.
  le64(out, length);
  le64(out, osId);
  le64(out, osVersion);
  le64(out, fsType);
  le64(out, 0);
  le64(out, aclType);
  le64(out, 0);
  le64(out, 0);
  le64(out, entries.size());
  out.insert(out.end(), entries.begin(), entries.end());
  out.insert(out.end(), fill, 0);
}

// Total and count are written as given, whether or not they match what is appended afterwards.
Bytes header(uint64_t format, uint64_t total, uint64_t count) {
  Bytes out;
  le64(out, format);
  le64(out, total);
  le64(out, count);
  return out;
}

TEST(AclStream, OneSubblockStreamIsTheTableByteForByte) {
  // entry bytes, stream length, sub-block length, fill
  struct Case { size_t entries; uint64_t total; uint64_t sub; size_t fill; };
  // The sub-block is 72 plus the rounded entries and the stream 24 more. 72 bytes need no fill; 12
  // round to 16, giving 88 and 112; 60 round to 64, giving 136 and 160; an empty ACL still takes
  // its 72-byte header.
  for (const Case& c : {Case{72, 168, 144, 0}, Case{12, 112, 88, 4}, Case{60, 160, 136, 4},
                        Case{0, 96, 72, 0}}) {
    SCOPED_TRACE(c.entries);
    Bytes entries = entryBytes(c.entries);
    Bytes expected = header(1, c.total, 1);
    subblock(expected, c.sub, 2, 0x050F00, 52, 0, entries, c.fill);

    // Zero initialisation matters here: the reserved fields are not set below, and the expected
    // bytes have 0 in their places.
    structuredAclSubblock_t sub{};
    sub.OsId = 2;
    sub.OsVersion = 0x050F00;
    sub.FsType = 52;
    sub.AclType = 0;
    sub.AclSize = c.entries;
    sub.entries = entries.data();
    unsigned char* buffer = nullptr;
    uint64_t length = 0;
    // An ASSERT and not an EXPECT, because the lines below read through the buffer, which is null
    // after a failure.
    ASSERT_EQ(psStructAcl_SingleSubblockToBuffer(&sub, &buffer, &length), 0);
    EXPECT_EQ(length, c.total);
    EXPECT_EQ(psStructAcl_SimpleLenght(c.entries), c.total);
    EXPECT_EQ(Bytes(buffer, buffer + length), expected);
    vltFree(buffer, __FILE__, __LINE__);
  }
}

TEST(AclStream, ParsingFindsEverySubblockByItsLength) {
  Bytes first = entryBytes(24), second = entryBytes(12);
  // The first sub-block is 72 + 24 = 96 bytes long, the second 72 + 16 = 88, so the second starts
  // at offset 120 and its entries at 192.
  Bytes stream = header(1, 24 + 96 + 88, 2);
  subblock(stream, 96, 2, 7, 31, 0, first, 0);
  subblock(stream, 88, 3, 8, 59, 1, second, 4);
  ASSERT_EQ(stream.size(), 24u + 96 + 88);

  LinkedList_t* list = nullptr;
  ASSERT_EQ(psStructAcl_BufferToSubblockList(stream.data(), stream.size(), &list), 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetNumItems(list), 2u);
  auto* a = static_cast<structuredAclSubblock_t*>(list->GetData(list, list->GetItemAt(list, 0)));
  auto* b = static_cast<structuredAclSubblock_t*>(list->GetData(list, list->GetItemAt(list, 1)));
  EXPECT_EQ(a->OsId, 2u);
  EXPECT_EQ(a->OsVersion, 7u);
  EXPECT_EQ(a->FsType, 31u);
  EXPECT_EQ(a->AclType, 0u);
  EXPECT_EQ(a->AclSize, 24u);
  // Comparing addresses rather than contents proves that the parser points into the stream instead
  // of copying the entries.
  EXPECT_EQ(a->entries, stream.data() + 24 + 72);
  EXPECT_EQ(b->OsId, 3u);
  EXPECT_EQ(b->FsType, 59u);
  EXPECT_EQ(b->AclType, 1u);
  EXPECT_EQ(b->AclSize, 12u);
  EXPECT_EQ(b->entries, stream.data() + 24 + 96 + 72);
  EXPECT_EQ(memcmp(b->entries, second.data(), 12), 0);
  // Frees the item structures alone; the entry bytes belong to the `stream` vector.
  delete_LinkedList(list);
}

TEST(AclStream, StreamCutAtEveryLengthIsRefusedInBounds) {
  Bytes stream = header(1, 24 + 96 + 88, 2);
  subblock(stream, 96, 2, 7, 31, 0, entryBytes(24), 0);
  subblock(stream, 88, 2, 8, 59, 0, entryBytes(12), 4);
  // Cuts 0 to 23 fail on the header's size. From 24 on the header can be read, but its total of
  // 208 is larger than the block.
  for (size_t cut = 0; cut < stream.size(); cut++) {
    SCOPED_TRACE(cut);
    Bytes exact(stream.begin(), stream.begin() + static_cast<long>(cut));
    // A non-null start value shows that the parser itself clears the output on failure. It is
    // never dereferenced.
    LinkedList_t* list = reinterpret_cast<LinkedList_t*>(1);
    // data() of an empty vector may be null: both answers are 131.
    EXPECT_EQ(psStructAcl_BufferToSubblockList(exact.data(), exact.size(), &list), 131);
    EXPECT_EQ(list, nullptr);
  }
}

TEST(AclStream, BlockLongerThanTheStreamIsAccepted) {
  // 96 + 16 = 112 bytes of stream are followed by 40 foreign ones. The parser is bounded by the
  // header's total, so it must neither read these as a sub-block nor reject the block for them.
  Bytes stream = header(1, 96 + 16, 1);
  subblock(stream, 88, 2, 0, 0, 0, entryBytes(12), 4);
  stream.resize(stream.size() + 40, 0xEE);  // what follows in the object data
  LinkedList_t* list = nullptr;
  ASSERT_EQ(psStructAcl_BufferToSubblockList(stream.data(), stream.size(), &list), 0);
  EXPECT_EQ(list->GetNumItems(list), 1u);
  delete_LinkedList(list);
}

TEST(AclStream, DamagedLengthsAreRefusedWithoutReadingPastTheBlock) {
  const uint64_t huge = ~uint64_t{0};
  struct Case {
    const char* what;
    Bytes stream;
    size_t block;  // bytes handed to the parser; 0 for the whole stream
  };
  // Lays out a header and one sub-block with 24 real entry bytes, 120 bytes in all, whatever the
  // arguments claim. The values 1, 120, 1, 96 and 24 would make a valid stream, so most cases
  // change just one or two of them.
  auto one = [](uint64_t format, uint64_t total, uint64_t count, uint64_t subLength, uint64_t aclSize) {
    Bytes s = header(format, total, count);
    Bytes entries = entryBytes(24);
    // The helper writes the true entry count as AclSize, which is why the field is overwritten
    // afterwards.
    subblock(s, subLength, 2, 0, 0, 0, entries, 0);
    // Replace AclSize (at 24 + 64) with the case's value.
    for (int i = 0; i < 8; i++) s[24 + 64 + i] = static_cast<unsigned char>(aclSize >> (8 * i));
    return s;
  };
  // Some cases sit right at a limit: a total of 121 against 120 bytes, an ACL size of 25 where 96
  // - 72 leaves 24. With a count of 2, the first sub-block ends at 120 and leaves 0 bytes for the
  // second header. The huge values would slip through checks that add before they compare.
  std::vector<Case> cases = {
      {"block shorter than the header", header(1, 24, 0), 23},
      {"format 2", one(2, 120, 1, 96, 24), 0},
      {"format 0", one(0, 120, 1, 96, 24), 0},
      {"total past the block", one(1, 121, 1, 96, 24), 0},
      {"total shorter than the header", one(1, 23, 0, 96, 24), 0},
      {"whole stream cut short", one(1, 120, 1, 96, 24), 100},
      {"count beyond the sub-blocks", one(1, 120, 2, 96, 24), 0},
      {"huge count", one(1, 120, huge, 96, 24), 0},
      {"sub-block below 72", one(1, 120, 1, 71, 0), 0},
      {"sub-block length 0", one(1, 120, 1, 0, 0), 0},
      {"sub-block length 0 with a count of many", one(1, 120, huge, 0, 0), 0},
      {"sub-block no multiple of 8", one(1, 120, 1, 92, 12), 0},
      {"sub-block past the total", one(1, 120, 1, 97, 24), 0},
      {"sub-block length that wraps", one(1, 120, 1, huge - 10, 24), 0},
      {"ACL size past its sub-block", one(1, 120, 1, 96, 25), 0},
      {"ACL size that wraps", one(1, 120, 1, 96, huge), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t block = c.block != 0 ? c.block : c.stream.size();
    // A copy of exactly the block's bytes, so that the sanitizer sees any
    // read past it.
    std::vector<unsigned char> exact(c.stream.begin(), c.stream.begin() + static_cast<long>(block));
    LinkedList_t* list = reinterpret_cast<LinkedList_t*>(1);
    EXPECT_EQ(psStructAcl_BufferToSubblockList(exact.data(), exact.size(), &list), 131);
    EXPECT_EQ(list, nullptr);
  }
  // A null stream of length 0 gets the same answer as a damaged one, with the output cleared as
  // well.
  LinkedList_t* list = reinterpret_cast<LinkedList_t*>(1);
  EXPECT_EQ(psStructAcl_BufferToSubblockList(nullptr, 0, &list), 131);
  EXPECT_EQ(list, nullptr);
}

TEST(AclStream, LengthsOfOneAndOfManyAcls) {
  struct Case { uint64_t entries; uint64_t total; };
  // 1 and 8 entry bytes both take 8 in the stream, 24 + 72 + 8 = 104; the ninth byte opens the
  // next group of 8 and gives 112.
  for (const Case& c : {Case{0, 96}, Case{1, 104}, Case{8, 104}, Case{9, 112}, Case{12, 112}}) {
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(psStructAcl_SimpleLenght(c.entries), c.total);
  }
  // 10 rounds to 16 and adds 88, 20 rounds to 24 and adds 96, and the zero length adds no
  // sub-block at all.
  const uint64_t mixed[] = {10, 0, 20};
  EXPECT_EQ(psStructAcl_MultipleLenght(mixed, 3), 24u + 88 + 96);
  const uint64_t zeros[] = {0, 0};
  // Without a single non-empty ACL the answer is 0 and not the bare header's 24.
  EXPECT_EQ(psStructAcl_MultipleLenght(zeros, 2), 0u);
  EXPECT_EQ(psStructAcl_MultipleLenght(mixed, 0), 0u);
}

TEST(AclStream, ListStreamIsTheTableAndParsesBackToItsItems) {
  Bytes first = entryBytes(24), second = entryBytes(12);
  Bytes expected = header(1, 24 + 96 + 88, 2);
  subblock(expected, 96, 2, 7, 31, 0, first, 0);
  subblock(expected, 88, 3, 8, 59, 1, second, 4);

  LinkedList_t* list = new_LinkedList(deleteSubblock, 0);
  const struct { uint64_t os, version, fs, type; Bytes* entries; } items[] = {
      {2, 7, 31, 0, &first}, {3, 8, 59, 1, &second}};
  for (const auto& item : items) {
    // The list's destructor releases items with vltFree, so they must come from the tracked
    // allocator. The zeroing also supplies the reserved fields that the expected bytes have as 0.
    auto* sub = static_cast<structuredAclSubblock_t*>(vltCalloc(1, sizeof(structuredAclSubblock_t), __FILE__, __LINE__));
    sub->OsId = item.os;
    sub->OsVersion = item.version;
    sub->FsType = item.fs;
    sub->AclType = item.type;
    sub->AclSize = item.entries->size();
    sub->entries = item.entries->data();
    ASSERT_NE(list->InsertAtBottom(list, sub), nullptr);
  }
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(psStructAcl_SubblockListToBuffer(list, &buffer, &length), 0);
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(Bytes(buffer, buffer + length), expected);
  // The buffer holds its own copy of the entries, so it can be parsed after the list it was
  // written from is gone.
  delete_LinkedList(list);

  // Parsed again, the items point into the buffer they came from.
  LinkedList_t* parsed = nullptr;
  ASSERT_EQ(psStructAcl_BufferToSubblockList(buffer, length, &parsed), 0);
  ASSERT_EQ(parsed->GetNumItems(parsed), 2u);
  auto* b = static_cast<structuredAclSubblock_t*>(parsed->GetData(parsed, parsed->GetItemAt(parsed, 1)));
  EXPECT_EQ(b->entries, buffer + 24 + 96 + 72);
  EXPECT_EQ(b->AclSize, 12u);
  delete_LinkedList(parsed);
  // Freed after the parsed list, whose items point into it.
  vltFree(buffer, __FILE__, __LINE__);

  // A start value other than null shows that the null-list path clears the output too.
  unsigned char* none = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(psStructAcl_SubblockListToBuffer(nullptr, &none, &length), 102);
  EXPECT_EQ(none, nullptr);
}

TEST(AclStream, NumbersAreLittleEndianWhateverTheHost) {
  unsigned char at[8];
  // Eight different byte values, so that any swapped pair would show.
  uint64ToBuffer(0x0102030405060708ull, at);
  const unsigned char expected[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(memcmp(at, expected, 8), 0);
  EXPECT_EQ(bufferToUint64(expected), 0x0102030405060708ull);
  EXPECT_EQ(AlignTo8Bytes(0), 0u);
  EXPECT_EQ(AlignTo8Bytes(13), 16u);
  EXPECT_EQ(AlignTo8Bytes(16), 16u);
}

// A total of exactly 24 with a count of 0 is valid. The result is an empty list and not a null
// one, so the caller still has to delete it.
TEST(AclStream, StreamWithoutSubblocksParsesEmpty) {
  Bytes stream = header(1, 24, 0);
  LinkedList_t* list = nullptr;
  ASSERT_EQ(psStructAcl_BufferToSubblockList(stream.data(), stream.size(), &list), 0);
  EXPECT_EQ(list->GetNumItems(list), 0u);
  delete_LinkedList(list);
}

}  // namespace
