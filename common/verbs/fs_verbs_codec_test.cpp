// The file-space builders against the server codec that vltserver parses
// them with: every field cuFSAdd, cuFSQry and cuFSUpd send, the codec reads
// back to the same value, wildcard bytes turned back into '*'.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/verb_codec_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using verb_codec_test::BufferPtr;
using verb_codec_test::text;
using namespace vs_codec_test;

// The builders send on the client session, peer takes the raw bytes off the wire, and the codec
// parses them for the separate session sess.
class FsVerbsCodec
    : public verb_codec_test::ClientToCodecCase<backup_verbs_test::BackupVerbCase> {
 protected:
  // The verb behind the BeginTxn the client sent, in a pool buffer as the
  // server receives it.
  uint8_t* fromClient() {
    // The BeginTxn has to be read off first, since the next readVerb would otherwise return it in
    // place of the file-space verb. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_EQ(clientVerb(), hex("00 04 12 A5"));
    return received(peer.readVerb());
  }
};

TEST_F(FsVerbsCodec, FSAddReadsBackFieldByField) {
  const uint8_t record[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  // The commit vote is queued before the call: cuFSAdd ends its own transaction and reads the vote
  // before it returns, so on this single thread nobody could send it later.
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 01 00")));
  // Capacity comes before occupancy here, while the codec hands back occupancy first. The four
  // different words 5 to 8 expose swapped fields as well as swapped halves.
  ASSERT_EQ(cuFSAdd(client.get(), "/home*", "EXT4", record, 8, '/', 819, 0x0000000700000008ULL,
                    0x0000000500000006ULL),
            0);
  DString name, type;
  DFccBuffer* info = nullptr;
  char delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
  ASSERT_EQ(cu.vscuGetFSAdd(sess.get(), fromClient(), &name, &type, &info, &delimiter, &codePage,
                            &occupancy, &capacity),
            0);
  // Ownership is taken before the first check that could leave the test, so the buffer is released
  // on every path from here.
  BufferPtr owned(info);
  EXPECT_EQ(text(name), "/home*");
  EXPECT_EQ(text(type), "EXT4");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info->dataStart), info->dataLen),
            Bytes(reinterpret_cast<const char*>(record), 8));
  EXPECT_EQ(delimiter, '/');
  EXPECT_EQ(codePage, 819);
  EXPECT_EQ(occupancy, 0x0000000500000006ULL);
  EXPECT_EQ(capacity, 0x0000000700000008ULL);
}

TEST_F(FsVerbsCodec, FSQryReadsBackFieldByField) {
  // No vote is queued, because a query leaves its transaction open for the answers.
  ASSERT_EQ(cuFSQry(client.get(), "alpha", "/da*", 0), 0);
  DString node, name;
  ASSERT_EQ(cu.vscuGetFSQry(sess.get(), fromClient(), &node, &name), 0);
  EXPECT_EQ(text(node), "ALPHA");
  EXPECT_EQ(text(name), "/da*");
}

TEST_F(FsVerbsCodec, FSUpdReadsBackFieldByField) {
  const uint8_t record[4] = {1, 2, 3, 4};
  const uint64_t occupancy = 0x0000000100000002ULL, capacity = 0x0000000300000004ULL;
  const char delimiter = '/';
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 01 00")));
  // 0x00E7 is 0x01 + 0x02 + 0x04 + 0x20 + 0x40 + 0x80: name, type, info, occupancy, capacity and
  // delimiter, which are the fields passed.
  ASSERT_EQ(cuFSUpd(client.get(), 12, 0x00E7, "/new", "NSS", record, 4, &capacity, &occupancy,
                    &delimiter, 0),
            0);
  uint32_t fsId = 0;
  uint16_t mask = 0;
  DString name, type;
  DFccBuffer* info = nullptr;
  char gotDelimiter = 0;
  uint64_t gotOccupancy = 0, gotCapacity = 0;
  ASSERT_EQ(cu.vscuGetFSUpd(sess.get(), fromClient(), &fsId, &mask, &name, &type, &info,
                            &gotDelimiter, &gotOccupancy, &gotCapacity),
            0);
  BufferPtr owned(info);
  EXPECT_EQ(fsId, 12u);
  EXPECT_EQ(mask, 0x00E7);
  EXPECT_EQ(text(name), "/new");
  EXPECT_EQ(text(type), "NSS");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dataLen, 4u);
  EXPECT_EQ(gotDelimiter, '/');
  EXPECT_EQ(gotOccupancy, occupancy);
  EXPECT_EQ(gotCapacity, capacity);
}

}  // namespace
