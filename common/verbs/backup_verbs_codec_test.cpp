// The backup insert and maintenance builders against the server codec that
// vltserver parses them with: every field the client sends, the codec reads
// back to the same value. The client talks to a raw verb peer on loopback;
// what the peer reads goes into a buffer of the server's pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/verb_codec_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using backup_verbs_test::ListDeleter;
using backup_verbs_test::SpecPtr;
using verb_codec_test::BufferPtr;
using verb_codec_test::text;
using verb_session_test::setServerBits;
using namespace vs_codec_test;


// Pairs a client session that sends with a server codec that reads, and adds the file
// specification the tests draw on. Its names mix upper and lower case, so a request that folds
// case can be told from one that keeps it.
class BackupVerbsCodec
    : public verb_codec_test::ClientToCodecCase<backup_verbs_test::BackupVerbCase> {
 protected:
  void SetUp() override {
    ClientToCodecCase::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so this check keeps the
    // lines below from using a client that was never made.
    if (HasFatalFailure()) return;
    nameThePolicy(client.get());
    spec.reset(fmNewFileSpec("/home", "/User", "/a.Txt"));
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
  }
  void TearDown() override {
    spec.reset();
    ClientToCodecCase::TearDown();
  }

  SpecPtr spec;
};

TEST_F(BackupVerbsCodec, BackInsNormEnhancedReadsBackFieldByField) {
  setServerBits(client.get(), {15, 29, 33});
  const uint8_t token[32] = {9};
  const uint8_t header[2] = {0xAB, 0xCD};
  const Bytes attributes = hex("01 02 03 04 05");
  TEST_BYPASS_RECOGTOKEN.on = 1;
  // The class number 3 and the copy group number 11 go in; the codec gives back the names MC3 and
  // CG11.
  ASSERT_EQ(cuBackInsEnh(client.get(), spec.get(), 2, 3, 11, "bob",
                         reinterpret_cast<const uint8_t*>(attributes.data()),
                         static_cast<uint32_t>(attributes.size()), 0x0000000500000006ULL, 2,
                         token, nullptr, 0, header, 2),
            0);
  DString node, platform, domain, fsName, hl, ll, cgName, mcName, owner;
  // These bytes start at a value other than the one expected, 9 where 0 is due and 0 elsewhere, so
  // a field the codec leaves unwritten fails its check.
  uint8_t objType = 0, spaceWait = 9, mountWait = 0, groupType = 9, state = 9, sendHdr = 0,
          bypass = 0;
  uint64_t size = 0, groupId = 9;
  nfDate date{};
  DFccBuffer* info = nullptr;
  ASSERT_EQ(cu.vscuGetBackInsNormEnhanced(sess.get(), fromClient(), &node, &platform, &domain,
                                          &fsName, &objType, &hl, &ll, &cgName, &mcName, &owner,
                                          &info, &size, &date, &spaceWait, &mountWait,
                                          &groupType, &groupId, &state, &sendHdr, &bypass),
            0);
  // The codec hands over the attribute buffer; owning it before the checks frees it even when a
  // later assertion ends the test.
  BufferPtr owned(info);
  EXPECT_EQ(text(node), "NODE1");
  EXPECT_EQ(text(platform), "Linux86");
  EXPECT_EQ(text(domain), "DOM");
  EXPECT_EQ(text(fsName), "/home");
  EXPECT_EQ(objType, 2);
  // /User and /a.Txt went in: the delimiter has moved from the file name to the path, and the case
  // is unchanged.
  EXPECT_EQ(text(hl), "/User/");
  EXPECT_EQ(text(ll), "a.Txt");
  EXPECT_EQ(text(cgName), "CG11");
  EXPECT_EQ(text(mcName), "MC3");
  EXPECT_EQ(text(owner), "bob");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info->dataStart), info->dataLen), attributes);
  // The halves differ, 5 and 6, so a lost or swapped half would show.
  EXPECT_EQ(size, 0x0000000500000006ULL);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(&date), 7), zeros(7));
  EXPECT_EQ(spaceWait, 0);
  EXPECT_EQ(mountWait, 2);
  EXPECT_EQ(groupType, 0);
  EXPECT_EQ(groupId, 0u);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(sendHdr, 1);
  EXPECT_EQ(bypass, 1);
}

TEST_F(BackupVerbsCodec, MaintenanceRequestsReadBackFieldByField) {
  setServerBits(client.get(), {18, 25});
  // Zero makes the file space case-insensitive, which is why the delete and the rebind below read
  // back in upper case.
  fmSetFSCaseSensitivity(spec.get(), 0);
  DString hl, ll, newHl, newLl, owner;
  uint32_t fsID = 0, cg = 0, newMc = 0;
  uint8_t objType = 0, merge = 9, force = 9;
  uint16_t action = 0;

  ASSERT_EQ(cuBackDel(client.get(), spec.get(), 1, 11), 0);
  ASSERT_EQ(cu.vscuGetBackDel(sess.get(), fromClient(), &fsID, &objType, &hl, &ll, &cg), 0);
  EXPECT_EQ(fsID, 7u);
  EXPECT_EQ(objType, 1);
  EXPECT_EQ(text(hl), "/USER/");
  EXPECT_EQ(text(ll), "A.TXT");
  EXPECT_EQ(cg, 11u);

  const uint8_t attributes[3] = {7, 8, 9};
  // The two bytes of 0x0102 differ, so a byte-order slip would read back as 0x0201.
  ASSERT_EQ(cuBackUpd(client.get(), spec.get(), 2, 12, "eve", attributes, 3, 0x0102), 0);
  DFccBuffer* info = nullptr;
  ASSERT_EQ(cu.vscuGetBackUpd(sess.get(), fromClient(), &fsID, &objType, &hl, &ll, &cg, &action,
                              &owner, &info),
            0);
  BufferPtr owned(info);
  EXPECT_EQ(objType, 2);
  // The update keeps the original case although the file space is still case-insensitive. It also
  // shows that the delete upper-cased copies and left the specification alone.
  EXPECT_EQ(text(hl), "/User/");
  EXPECT_EQ(text(ll), "a.Txt");
  EXPECT_EQ(cg, 12u);
  EXPECT_EQ(action, 0x0102);
  EXPECT_EQ(text(owner), "eve");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info->dataStart), info->dataLen), Bytes("\x07\x08\x09"));

  ASSERT_EQ(cuBackRebind(client.get(), spec.get(), 1, 11, 5), 0);
  ASSERT_EQ(cu.vscuGetBackRebind(sess.get(), fromClient(), &fsID, &objType, &hl, &ll, &cg, &newMc),
            0);
  EXPECT_EQ(text(hl), "/USER/");
  EXPECT_EQ(text(ll), "A.TXT");
  EXPECT_EQ(newMc, 5u);

  // Rename takes its names as plain arguments, not from the specification, and the asterisk in
  // /x*y has to arrive as an ordinary character.
  ASSERT_EQ(cuBackRenameEnhanced(client.get(), 0, 7, 2, "/a", "/x*y", "/b", "/z", 1, '/'), 0);
  ASSERT_EQ(cu.vscuGetBackRenameEnhanced(sess.get(), fromClient(), &fsID, &objType, &hl, &ll,
                                         &newHl, &newLl, &merge, &force),
            0);
  EXPECT_EQ(fsID, 7u);
  EXPECT_EQ(objType, 2);
  EXPECT_EQ(text(hl), "/a/");
  EXPECT_EQ(text(ll), "x*y");
  EXPECT_EQ(text(newHl), "/b/");
  EXPECT_EQ(text(newLl), "z");
  EXPECT_EQ(merge, 0);
  EXPECT_EQ(force, 1);
}

TEST_F(BackupVerbsCodec, GroupHandlerMembersReadBackInReverse) {
  setServerBits(client.get(), {15, 23});
  std::vector<uint64_t> ids = {0x100000002ULL, 3, 0xFFFFFFFF00000001ULL};
  std::unique_ptr<LinkedList_t, ListDeleter> members(new_LinkedList(nullptr, 0));
  // The reference matters: the list is given the address of each element, so a copy in the loop
  // would leave it pointing at a dead variable. For the same reason ids must not grow while the
  // list is in use.
  for (uint64_t& id : ids) llInsertAtBottom(members.get(), &id);
  uint64_t leader = 0x0000000A0000000BULL;
  ASSERT_EQ(cuGroupHandler(client.get(), kGroupActionAdd, kGroupTypeDelta, &leader,
                           members.get()),
            0);
  // This list, unlike the first, owns its entries and deletes each 64-bit number the codec adds.
  std::unique_ptr<LinkedList_t, ListDeleter> list(
      new_LinkedList([](void* d) { delete static_cast<uint64_t*>(d); }, 0));
  uint16_t action = 0;
  uint8_t type = 0;
  uint64_t readLeader = 0;
  uint32_t count = 0;
  ASSERT_EQ(cu.vscuGetGroupHandler(sess.get(), fromClient(), &action, &type, &readLeader, &count,
                                   list.get()),
            0);
  EXPECT_EQ(action, kGroupActionAdd);
  EXPECT_EQ(type, kGroupTypeDelta);
  EXPECT_EQ(readLeader, leader);
  EXPECT_EQ(count, 3u);
  std::vector<uint64_t> read;
  for (llNode_t* n = list->head; n != nullptr; n = n->next)
    read.push_back(*static_cast<uint64_t*>(n->data));
  // Sent as ids 0, 1, 2 and read as 2, 1, 0; code that depends on member order must allow for the
  // reversal.
  EXPECT_EQ(read, (std::vector<uint64_t>{ids[2], ids[1], ids[0]}));
}

}  // namespace
