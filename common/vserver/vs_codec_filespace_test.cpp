// The file-space and backup-object verbs of the server codec: requests
// parsed from the layouts of their tables, the enhanced backup-query answer
// and the no-query restore information against the tables' bytes, and
// malformed or incomplete requests refused with the verb back in the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/linked_list.h"
#include "common/messages/trace_classes.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using namespace vs_codec_test;
using trace_test::consoleText;

const Bytes kDate = hex("07 EA 0C 1B 08 1E 2D");  // 2026-12-27 08:30:45

std::string text(const DString& s) { return s.getAsString(); }
Bytes bytesOf(const DFccBuffer* b) {
  return Bytes(reinterpret_cast<const char*>(b->dataStart), b->dataLen);
}

class FileSpaceCodec : public CodecCase {
 protected:
  // Outputs that a case expects untouched start as these.
  DString s1{"untouched"}, s2{"untouched"}, s3{"untouched"}, s4{"untouched"};
};

// The parse methods hand an information field back as a new DFccBuffer that the caller has to
// delete, so each test wraps a received pointer in BufferPtr straight after the call.
struct BufferDeleter {
  void operator()(DFccBuffer* b) const { delete b; }
};
using BufferPtr = std::unique_ptr<DFccBuffer, BufferDeleter>;

// ---- File-space requests ------------------------------------------------------------

Bytes fsAdd(const Bytes& name, const Bytes& type, const Bytes& info) {
  // Builds a request of 35 fixed bytes: a 4-byte header, three 4-byte references, the delimiter,
  // the code page and two 8-byte numbers. A reference is a 2-byte offset into the data area and a
  // 2-byte length.
  DataArea a;
  Bytes body = a.ref(name) + a.ref(type) + a.ref(info) + "/" + two(0x7000) +
               eight(0x0000000100000002ull) + eight(0x0000000300000004ull);
  // The data area is joined on in a statement of its own, because the ref calls that build body
  // are what fill a.data.
  return shortVerb(0xB0, body + a.data);
}

TEST_F(FileSpaceCodec, FSAddKeepsTheUcs2MarkerAndGivesEveryField) {
  DString name, type;
  DFccBuffer* info = nullptr;
  char delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
  int before = poolCount();
  // The name goes in with the 8-byte marker behind it and is expected back with the marker still
  // there, so the parse neither strips nor converts it.
  uint8_t* verb = received(fsAdd("/home" + kUcs2Marker, "EXT4", hex("01 02 03")));
  ASSERT_EQ(cu.vscuGetFSAdd(sess.get(), verb, &name, &type, &info, &delimiter, &codePage,
                            &occupancy, &capacity),
            0);
  BufferPtr owned(info);
  EXPECT_EQ(Bytes(name.getAsString()), "/home" + kUcs2Marker);
  EXPECT_EQ(text(type), "EXT4");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(bytesOf(info), hex("01 02 03"));
  // The buffer's position stands behind its last byte, as after writing: three bytes of data put
  // curPos at dataStart + 3.
  EXPECT_EQ(info->curPos, info->dataStart + 3);
  EXPECT_EQ(delimiter, '/');
  EXPECT_EQ(codePage, 0x7000);
  EXPECT_EQ(occupancy, 0x0000000100000002ull);
  EXPECT_EQ(capacity, 0x0000000300000004ull);
  // The count was taken before the request came in, so a parse that kept a pool buffer would show
  // here.
  EXPECT_EQ(poolCount(), before);

  // An empty information field is a buffer of no bytes.
  verb = received(fsAdd("/x", "EXT4", ""));
  // Outputs other than info are null here, which the call accepts as not wanted. It overwrites
  // info, while the first buffer stays held by owned.
  ASSERT_EQ(cu.vscuGetFSAdd(sess.get(), verb, nullptr, nullptr, &info, nullptr, nullptr, nullptr,
                            nullptr),
            0);
  BufferPtr empty(info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bufSize, 0u);
  EXPECT_EQ(info->dataLen, 0u);
}

// How a name was classed is not an output of vscuGetFSQry, so the test reads it from the trace on
// the console. The name has to come back unchanged whichever class it gets.
TEST_F(FileSpaceCodec, OnlyANameEndingWithTheWholeMarkerIsTakenAsTagged) {
  traceToConsole();
  TR_VERBDETAIL = 1;
  struct Case {
    const char* what;
    Bytes name;
    const char* kind;
  };
  // The marker counts only when all 8 of its bytes end the name. With its first byte cut off, the
  // remaining 7 are ordinary name bytes and give the same class as "/data".
  const Case cases[] = {
      {"the marker alone", kUcs2Marker, "DS_FS_CS_UCS2"},
      {"behind a name", "ab" + kUcs2Marker, "DS_FS_CS_UCS2"},
      {"its last 7 bytes", kUcs2Marker.substr(1), "DS_FS_CS_MB"},
      {"a plain name", "/data", "DS_FS_CS_MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, or the kind traced by the case before could satisfy the search below;
    // the first two cases expect the same text.
    consoleText().clear();
    DString name;
    // Six zero bytes are an empty node reference (offset 0, length 0) and the name's offset 0; the
    // two bytes behind them are the name's length.
    uint8_t* verb = received(shortVerb(0xB3, hex("00 00 00 00 00 00") +
                                                 two(static_cast<uint32_t>(c.name.size())) + c.name));
    ASSERT_EQ(cu.vscuGetFSQry(sess.get(), verb, nullptr, &name), 0);
    EXPECT_EQ(Bytes(name.getAsString()), c.name);  // the test changes nothing
    EXPECT_NE(consoleText().find(c.kind), std::string::npos);
  }
  // The trace flag outlives the test, so it is switched off again for the tests that run after
  // this one.
  TR_VERBDETAIL = 0;
}

TEST_F(FileSpaceCodec, FSQryAndFSUpdGiveTheirFieldsWithWildcardsDecoded) {
  DString node, name, type;
  // The node is 5 bytes at offset 0 and the name 4 bytes at offset 5. The name's last two bytes,
  // 0x18 and 0x19, are the wire form of the wildcards and come out as * and ?.
  uint8_t* verb = received(shortVerb(0xB3, hex("00 00 00 05 00 05 00 04") + "NODE1/h" +
                                               hex("18 19")));
  ASSERT_EQ(cu.vscuGetFSQry(sess.get(), verb, &node, &name), 0);
  EXPECT_EQ(text(node), "NODE1");
  EXPECT_EQ(text(name), "/h*?");

  uint32_t fsID = 0;
  uint16_t action = 0;
  DFccBuffer* info = nullptr;
  char delimiter = 0;
  uint64_t occupancy = 0, capacity = 0;
  DataArea a;
  // The capacity fills both 4-byte halves with different values, so swapped halves or a sign
  // carried over from the low half would change the result.
  Bytes body = four(7) + two(0x0005) + a.ref("/fs") + a.ref("XFS") + a.ref(hex("AA BB")) + "\\" +
               eight(10) + eight(0xFFFFFFFF00000001ull);
  verb = received(shortVerb(0xB1, body + a.data));
  ASSERT_EQ(cu.vscuGetFSUpd(sess.get(), verb, &fsID, &action, &name, &type, &info, &delimiter,
                            &occupancy, &capacity),
            0);
  BufferPtr owned(info);
  EXPECT_EQ(fsID, 7u);
  EXPECT_EQ(action, 5);
  EXPECT_EQ(text(name), "/fs");
  EXPECT_EQ(text(type), "XFS");
  EXPECT_EQ(bytesOf(info), hex("AA BB"));
  EXPECT_EQ(delimiter, '\\');
  EXPECT_EQ(occupancy, 10u);
  EXPECT_EQ(capacity, 0xFFFFFFFF00000001ull);
}

TEST_F(FileSpaceCodec, EndTxnEnhancedGivesItsVotesAndTheGroupLeader) {
  uint8_t vote = 0, deferred = 0;
  uint16_t reason = 0, deferredReason = 0, tune = 0;
  uint64_t leader = 0;
  // Behind the 4-byte header lie the vote (1 byte), reason (2), deferred vote (1), deferred reason
  // (2) and tune value (2). The two bytes 00 01 that follow have no output, and the leader id
  // starts after them at offset 14.
  uint8_t* verb = received(shortVerb(
      0x3C, hex("02 00 11 01 00 22 00 33 00 01") + eight(0x0000000500000006ull) + zeros(6)));
  ASSERT_EQ(cu.vscuGetEndTxnEnhanced(sess.get(), verb, &vote, &reason, &deferred, &deferredReason,
                                     &tune, &leader),
            0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 0x11);
  EXPECT_EQ(deferred, 1);
  EXPECT_EQ(deferredReason, 0x22);
  EXPECT_EQ(tune, 0x33);
  EXPECT_EQ(leader, 0x0000000500000006ull);
}

// ---- Backup-object requests ---------------------------------------------------------

TEST_F(FileSpaceCodec, BackQryFormsGiveEveryField) {
  // The three query forms below share these outputs. Neighbouring blocks send different values for
  // the fields they both check, so a field that a parse failed to set would still show the value
  // of the block before.
  DString node, hl, ll, owner;
  uint32_t fsID = 0, cg = 0, mc = 0, token = 0;
  uint8_t objType = 0, state = 0, defunct = 0, ordering = 0, groupType = 0;
  uint64_t versId = 0;
  nfDate pit{};
  {
    DataArea a;
    // State, defunct and ordering are given through hex because the middle one is zero, and a
    // plain string literal would end at that byte.
    Bytes body = a.ref("N") + four(3) + "\x02" + a.ref("/dir") + a.ref("/f" + hex("18")) +
                 four(1) + four(2) + a.ref("root") + hex("01 00 03") + kDate;
    uint8_t* verb = received(shortVerb(0x47, body + a.data));
    ASSERT_EQ(cu.vscuGetBackQry(sess.get(), verb, &node, &fsID, &objType, &hl, &ll, &cg, &mc,
                                &owner, &state, &defunct, &ordering, &pit),
              0);
    EXPECT_EQ(text(node), "N");
    EXPECT_EQ(fsID, 3u);
    EXPECT_EQ(objType, 2);
    EXPECT_EQ(text(hl), "/dir");
    EXPECT_EQ(text(ll), "/f*");
    EXPECT_EQ(cg, 1u);
    EXPECT_EQ(mc, 2u);
    EXPECT_EQ(text(owner), "root");
    EXPECT_EQ(state, 1);
    EXPECT_EQ(defunct, 0);
    EXPECT_EQ(ordering, 3);
    // The date is compared as its 7 raw bytes, since nfDate holds it in the same form as the verb
    // does.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(&pit), 7), kDate);
  }
  {
    DataArea a;
    // The order differs from the plain form: the date and the version id come directly behind the
    // state, and group type, defunct and ordering follow as three single bytes. The empty owner
    // must replace the "root" left from the first block.
    Bytes body = a.ref("N2") + four(4) + "\x01" + a.ref("/a") + a.ref("/b") + four(5) + four(6) +
                 a.ref("") + "\x02" + kDate + eight(0x0000000700000008ull) + "\x03\x01\x02" +
                 four(99) + zeros(16);
    uint8_t* verb = received(extendedVerb(0x3F00, body + a.data));
    ASSERT_EQ(cu.vscuGetBackQryEnhanced3(sess.get(), verb, &node, &fsID, &objType, &hl, &ll, &cg,
                                         &mc, &owner, &state, &pit, &versId, &groupType,
                                         &defunct, &ordering, &token),
              0);
    EXPECT_EQ(text(node), "N2");
    EXPECT_EQ(fsID, 4u);
    EXPECT_EQ(objType, 1);
    EXPECT_EQ(text(hl), "/a");
    EXPECT_EQ(text(ll), "/b");
    EXPECT_EQ(cg, 5u);
    EXPECT_EQ(mc, 6u);
    EXPECT_EQ(text(owner), "");
    EXPECT_EQ(state, 2);
    EXPECT_EQ(versId, 0x0000000700000008ull);
    EXPECT_EQ(groupType, 3);
    EXPECT_EQ(defunct, 1);
    EXPECT_EQ(ordering, 2);
    EXPECT_EQ(token, 99u);
  }
  {
    DataArea a;
    // The leading 0x01 has no output in this call. It moves the node reference to offset 5 and the
    // numbers behind it to unaligned places, such as fsID at 9 and the version id at 18.
    Bytes body = "\x01" + a.ref("N3") + four(8) + a.ref("me") + "\x04" +
                 eight(0x0000000900000001ull) + "\x02" + a.ref("/g") + "\x01" + four(12) +
                 zeros(7);
    uint8_t* verb = received(shortVerb(0x4E, body + a.data));
    ASSERT_EQ(cu.vscuGetBackQryGroups(sess.get(), verb, &node, &fsID, &owner, &groupType, &versId,
                                      &objType, &hl, &state, &token),
              0);
    EXPECT_EQ(text(node), "N3");
    EXPECT_EQ(fsID, 8u);
    EXPECT_EQ(text(owner), "me");
    EXPECT_EQ(groupType, 4);
    EXPECT_EQ(versId, 0x0000000900000001ull);
    EXPECT_EQ(objType, 2);
    EXPECT_EQ(text(hl), "/g");
    EXPECT_EQ(state, 1);
    EXPECT_EQ(token, 12u);
  }
}

// Frees a list through its own function, so that the item deleter given to new_LinkedList belongs
// to the list and not to the test.
struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};

TEST_F(FileSpaceCodec, GroupHandlerListsTheMemberIdsInReverseOrder) {
  // The count and the ids are separate arguments so that a case can make them disagree, as the
  // refused request further down does.
  auto groupHandler = [](uint32_t count, const Bytes& ids) {
    DataArea a;
    Bytes body = two(3) + "\x05\x01" + eight(0x0000000A0000000Bull) + four(count) + a.ref(ids) +
                 zeros(15);
    return extendedVerb(0x3E00, body + a.data);
  };
  // The ids differ in both halves, and C has an all-zero low half, so a parse that lost or swapped
  // four bytes would not match.
  const uint64_t A = 0x0000000100000002ull, B = 0x0000000300000004ull, C = 0xFFFFFFFF00000000ull;
  // The parser adds each id as a uint64_t allocated on its own, which is why the list is given a
  // callback that deletes that type.
  std::unique_ptr<LinkedList_t, ListDeleter> list(
      new_LinkedList([](void* d) { delete static_cast<uint64_t*>(d); }, 0));
  ASSERT_NE(list, nullptr);
  uint16_t action = 0;
  uint8_t type = 0;
  uint64_t leader = 0;
  uint32_t count = 0;
  uint8_t* verb = received(groupHandler(3, eight(A) + eight(B) + eight(C)));
  ASSERT_EQ(cu.vscuGetGroupHandler(sess.get(), verb, &action, &type, &leader, &count, list.get()),
            0);
  EXPECT_EQ(action, 3);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(leader, 0x0000000A0000000Bull);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(list->GetNumItems(list.get()), 3u);
  // The id that comes last in the verb stands at the head of the list. Code that walks the list
  // from its head therefore sees the members in the reverse of the order sent.
  const uint64_t want[] = {C, B, A};
  int i = 0;
  for (llNode_t* n = list->head; n != nullptr; n = n->next)
    EXPECT_EQ(*static_cast<uint64_t*>(n->data), want[i++]);

  // More ids than the list holds: refused, nothing added, the verb back.
  int before = poolCount();
  // A value that no request here carries, so the check below can tell an untouched count from one
  // written before the refusal.
  count = 77;
  // Four ids of 8 bytes need 32 bytes, but the reference covers only 24.
  verb = received(groupHandler(4, eight(A) + eight(B) + eight(C)));
  EXPECT_EQ(cu.vscuGetGroupHandler(sess.get(), verb, &action, &type, &leader, &count, list.get()),
            136);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(list->GetNumItems(list.get()), 3u);
  EXPECT_EQ(poolCount(), before);
}

TEST_F(FileSpaceCodec, BackInsNormEnhancedGivesEveryField) {
  DString node, platform, domain, fsName, hl, ll, cgName, mcName, owner;
  uint8_t objType = 0, spaceWait = 0, mountWait = 0, groupType = 0, state = 0, sendHdr = 0,
          bypass = 0;
  uint64_t size = 0, groupId = 0;
  nfDate date{};
  DFccBuffer* info = nullptr;
  DataArea a;
  // The header, token and key references near the end have no output in this call. They still take
  // 12 bytes, which puts the bypass flag behind them at offset 86.
  Bytes body = "\x01" + a.ref("NODE") + a.ref("Linux") + a.ref("STANDARD") + a.ref("/fs") +
               "\x01" + a.ref("/fs/d") + a.ref("/f") + a.ref("CG") + a.ref("MC") + a.ref("u") +
               a.ref(hex("01 02")) + eight(0x0000000100000000ull) + kDate + "\x01\x02\x03" +
               eight(42) + "\x04\x01" + a.ref("hdr") + a.ref("tok") + a.ref("key") + "\x01" +
               zeros(17);
  // Guards the test's own layout. References count from the end of the fixed part, here 4 + 100
  // bytes, so one field of the wrong width would shift every string read below.
  ASSERT_EQ(body.size(), 100u);
  uint8_t* verb = received(shortVerb(0xC5, body + a.data));
  ASSERT_EQ(cu.vscuGetBackInsNormEnhanced(sess.get(), verb, &node, &platform, &domain, &fsName,
                                          &objType, &hl, &ll, &cgName, &mcName, &owner, &info,
                                          &size, &date, &spaceWait, &mountWait, &groupType,
                                          &groupId, &state, &sendHdr, &bypass),
            0);
  BufferPtr owned(info);
  EXPECT_EQ(text(node), "NODE");
  EXPECT_EQ(text(platform), "Linux");
  EXPECT_EQ(text(domain), "STANDARD");
  EXPECT_EQ(text(fsName), "/fs");
  EXPECT_EQ(objType, 1);
  EXPECT_EQ(text(hl), "/fs/d");
  EXPECT_EQ(text(ll), "/f");
  EXPECT_EQ(text(cgName), "CG");
  EXPECT_EQ(text(mcName), "MC");
  EXPECT_EQ(text(owner), "u");
  EXPECT_EQ(bytesOf(info), hex("01 02"));
  EXPECT_EQ(size, 0x0000000100000000ull);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(&date), 7), kDate);
  EXPECT_EQ(spaceWait, 1);
  EXPECT_EQ(mountWait, 2);
  EXPECT_EQ(groupType, 3);
  EXPECT_EQ(groupId, 42u);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(sendHdr, 1);
  EXPECT_EQ(bypass, 1);
}

TEST_F(FileSpaceCodec, UpdateRebindRenameAndDeleteRequestsGiveTheirFields) {
  DString hl, ll, newHl, newLl, owner;
  uint32_t fsID = 0, cg = 0, newMc = 0;
  uint8_t objType = 0, merge = 0, force = 0, repository = 0, mountWait = 0;
  uint16_t action = 0;
  uint64_t versId = 0;
  DFccBuffer* info = nullptr;
  {
    DataArea a;
    // The 2-byte action stands between the copy group and the owner reference, and the information
    // field comes last. That field is returned in a buffer of its own, freed at the end of this
    // block.
    Bytes body = four(2) + "\x01" + a.ref("/h") + a.ref("/l") + four(9) + two(0x0003) +
                 a.ref("own") + a.ref(hex("FE"));
    uint8_t* verb = received(shortVerb(0x91, body + a.data));
    ASSERT_EQ(cu.vscuGetBackUpd(sess.get(), verb, &fsID, &objType, &hl, &ll, &cg, &action,
                                &owner, &info),
              0);
    BufferPtr owned(info);
    EXPECT_EQ(fsID, 2u);
    EXPECT_EQ(objType, 1);
    EXPECT_EQ(text(hl) + text(ll), "/h/l");
    EXPECT_EQ(cg, 9u);
    EXPECT_EQ(action, 3);
    EXPECT_EQ(text(owner), "own");
    EXPECT_EQ(bytesOf(info), hex("FE"));
  }
  {
    DataArea a;
    // The two numbers at the end are told apart by position alone: first the copy group, 1, then
    // the new management class, 4.
    Bytes body = four(3) + "\x02" + a.ref("/h2") + a.ref("/l2") + four(1) + four(4);
    uint8_t* verb = received(shortVerb(0x90, body + a.data));
    ASSERT_EQ(cu.vscuGetBackRebind(sess.get(), verb, &fsID, &objType, &hl, &ll, &cg, &newMc), 0);
    EXPECT_EQ(fsID, 3u);
    EXPECT_EQ(objType, 2);
    EXPECT_EQ(text(hl) + text(ll), "/h2/l2");
    EXPECT_EQ(cg, 1u);
    EXPECT_EQ(newMc, 4u);
  }
  {
    DataArea a;
    // The leading 0x01 is not given out. The new low-level name ends in 0x19, which shows that
    // wildcards are decoded in the new names as well.
    Bytes body = "\x01" + four(5) + "\x01" + a.ref("/o") + a.ref("/p") + a.ref("/n") +
                 a.ref("/q" + hex("19")) + hex("01 00") + zeros(15);
    uint8_t* verb = received(shortVerb(0x97, body + a.data));
    ASSERT_EQ(cu.vscuGetBackRenameEnhanced(sess.get(), verb, &fsID, &objType, &hl, &ll, &newHl,
                                           &newLl, &merge, &force),
              0);
    EXPECT_EQ(fsID, 5u);
    // Joining the four names checks their order too: two references read in each other's place
    // would give a different string.
    EXPECT_EQ(text(hl) + text(ll) + text(newHl) + text(newLl), "/o/p/n/q?");
    EXPECT_EQ(merge, 1);
    EXPECT_EQ(force, 0);
  }
  {
    DataArea a;
    Bytes body = four(6) + "\x02" + a.ref("/x") + a.ref("/y") + four(7);
    uint8_t* verb = received(shortVerb(0x8C, body + a.data));
    ASSERT_EQ(cu.vscuGetBackDel(sess.get(), verb, &fsID, &objType, &hl, &ll, &cg), 0);
    EXPECT_EQ(fsID, 6u);
    EXPECT_EQ(text(hl) + text(ll), "/x/y");
    EXPECT_EQ(cg, 7u);
  }
  // The first byte has no output; the repository is the second, 0x0B, which is 11. The 8-byte
  // object id follows it at offset 6.
  uint8_t* verb = received(shortVerb(0x9A, hex("01 0B") + eight(0x0000000C0000000Dull) + zeros(16)));
  ASSERT_EQ(cu.vscuGetObjectDel(sess.get(), verb, &repository, &versId), 0);
  EXPECT_EQ(repository, 11);
  EXPECT_EQ(versId, 0x0000000C0000000Dull);
  // Here the repository is the first byte behind the header, 0x0A or 10, and the mount wait the
  // second. The output for the rest is passed as null.
  verb = received(shortVerb(0x48, hex("0A 01 00 00 00 00")));
  ASSERT_EQ(cu.vscuGetObjRtrv(sess.get(), verb, &repository, &mountWait, nullptr), 0);
  EXPECT_EQ(repository, 10);
  EXPECT_EQ(mountWait, 1);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// A required pair of names not wanted: 109, nothing read, the verb back.
TEST_F(FileSpaceCodec, AMissingRequiredNameGives109WithTheVerbBackInThePool) {
  // Stands for the one required name that a case leaves out, to set it apart from the plain
  // nullptr arguments, which are optional outputs and must not cause the refusal.
  DString* none = nullptr;
  struct Case {
    const char* what;
    // The methods take different outputs, so each case wraps its call in a function of the verb
    // alone and one loop can run them all.
    std::function<int(uint8_t*)> parse;
  };
  const Case cases[] = {
      {"BackQry without ll",
       [&](uint8_t* v) {
         return cu.vscuGetBackQry(sess.get(), v, &s1, nullptr, nullptr, &s2, none, nullptr,
                                  nullptr, &s3, nullptr, nullptr, nullptr, nullptr);
       }},
      {"BackQryEnhanced3 without hl",
       [&](uint8_t* v) {
         return cu.vscuGetBackQryEnhanced3(sess.get(), v, &s1, nullptr, nullptr, none, &s2,
                                           nullptr, nullptr, &s3, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
       }},
      {"BackInsNormEnhanced without ll",
       [&](uint8_t* v) {
         // Takes more names than the fixture has strings, so s1 serves twice. That does no harm
         // because the refused call writes to neither.
         return cu.vscuGetBackInsNormEnhanced(sess.get(), v, &s1, &s2, &s3, &s4, nullptr, &s1,
                                              none, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
       }},
      {"BackUpd without hl",
       [&](uint8_t* v) {
         return cu.vscuGetBackUpd(sess.get(), v, nullptr, nullptr, none, &s1, nullptr, nullptr,
                                  &s2, nullptr);
       }},
      {"BackRebind without ll",
       [&](uint8_t* v) {
         return cu.vscuGetBackRebind(sess.get(), v, nullptr, nullptr, &s1, none, nullptr, nullptr);
       }},
      {"BackRenameEnhanced without the new ll",
       [&](uint8_t* v) {
         return cu.vscuGetBackRenameEnhanced(sess.get(), v, nullptr, nullptr, &s1, &s2, &s3, none,
                                             nullptr, nullptr);
       }},
      {"BackDel without hl",
       [&](uint8_t* v) {
         return cu.vscuGetBackDel(sess.get(), v, nullptr, nullptr, none, &s1, nullptr);
       }},
  };
  // Any verb will do: the check comes before the verb is read.
  const Bytes verb = shortVerb(0x47, hex("00 00 00 01") + zeros(39) + "N");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* v = received(verb);
    // Without this the check that dataStart ends up null would have nothing to prove, as the
    // session might never have pointed at the verb.
    sess->getSessionBufferObject()->dataStart = v;  // the verb being processed
    EXPECT_EQ(c.parse(v), 109);
    EXPECT_EQ(poolCount(), kPoolBuffers);
    // Given away, the verb is no longer where a builder would answer.
    EXPECT_EQ(sess->getSessionBufferObject()->dataStart, nullptr);
    for (DString* s : {&s1, &s2, &s3, &s4}) EXPECT_EQ(text(*s), "untouched");
  }
}

// Requests that must not be read: shorter than their fixed part, a reference
// outside the verb, a string over the 8,192-byte work area. Each gives 136
// with its outputs untouched and the verb back in the pool.
TEST_F(FileSpaceCodec, MalformedRequestsGive136BeforeAnyOutputWithTheVerbBack) {
  const Bytes big(8193, 'x');
  // Takes the high-level reference as raw bytes so that it can lie about its data, while the
  // low-level name is empty. The fixed part is 21 bytes, and the requests carry fsID 1.
  auto backDel = [](const Bytes& hlRef, const Bytes& data) {
    return shortVerb(0x8C, four(1) + "\x01" + hlRef + hex("00 00 00 00") + four(1) + data);
  };
  // Differs from the 1 that the BackDel requests carry, so fsID shows whether anything was written
  // before the refusal.
  uint32_t fsID = 0x5555;
  struct Case {
    const char* what;
    Bytes verb;
    std::function<int(uint8_t*)> parse;
  };
  auto del = [&](uint8_t* v) {
    return cu.vscuGetBackDel(sess.get(), v, &fsID, nullptr, &s1, &s2, nullptr);
  };
  // A failing call must not hand out a buffer either. If it does, the buffer is deleted and -1
  // returned, which the loop's check for 136 then reports.
  auto fsAddParse = [&](uint8_t* v) {
    DFccBuffer* info = nullptr;
    int rc = cu.vscuGetFSAdd(sess.get(), v, &s1, &s2, &info, nullptr, nullptr, nullptr, nullptr);
    delete info;
    return rc == 0 || info == nullptr ? rc : -1;
  };
  // The same idea for the vote: a failure that still changed 0x55 becomes -1.
  auto endTxn = [&](uint8_t* v) {
    uint8_t vote = 0x55;
    int rc = cu.vscuGetEndTxnEnhanced(sess.get(), v, &vote, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
    return rc == 0 || vote == 0x55 ? rc : -1;
  };
  Bytes fsAddInfoPast = fsAdd("/a", "T", "zz");
  // The header and two references fill bytes 0 to 11, so the information's offset is at 12 and its
  // length at 14. A 9 in the high byte turns length 2 into 0x0902, or 2306, in a data area of 5
  // bytes.
  fsAddInfoPast[14] = 9;  // the information field's length, past the data area
  // The first two cases break different limits: one asks for 3 bytes of a 2-byte area, the other
  // for no bytes at offset 3, so an offset past the end is refused even with length 0. The
  // 8193-byte name lies wholly inside its verb and fails on its size alone.
  const Case cases[] = {
      {"BackDel, hl past the end", backDel(hex("00 00 00 03"), "/a"), del},
      {"BackDel, hl offset past the end", backDel(hex("00 03 00 00"), "/a"), del},
      {"BackDel, an hl of 8193 bytes", backDel(hex("00 00 20 01"), big), del},
      {"BackDel, short", shortVerb(0x8C, zeros(10)), del},
      {"FSAdd, information past the end", fsAddInfoPast, fsAddParse},
      {"FSAdd, name past the end", shortVerb(0xB0, hex("00 00 00 09") + zeros(27)), fsAddParse},
      {"EndTxnEnhanced, short", shortVerb(0x3C, hex("01 00 00")), endTxn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* v = received(c.verb);
    EXPECT_EQ(c.parse(v), 136);
    EXPECT_EQ(poolCount(), kPoolBuffers);
    EXPECT_EQ(fsID, 0x5555u);
    for (DString* s : {&s1, &s2}) EXPECT_EQ(text(*s), "untouched");
  }
  // An hl of 8192 bytes is taken whole.
  uint8_t* v = received(backDel(hex("00 00 20 00"), big.substr(1)));
  // 0x2000 is 8192, one byte less than the refused case, which fixes the limit exactly: the work
  // area may be filled but not exceeded.
  EXPECT_EQ(del(v), 0);
  EXPECT_EQ(s1.length(), 8192);
  // Called directly with null as its first argument, the extraction gives 115, a code distinct
  // from the 136 of a malformed verb.
  EXPECT_EQ(cu.extractTaggedUnicodeStringAsDsChar(nullptr, v, v, 0, 1, 21), 115);
}

// ---- BackQryRespEnhanced3 -----------------------------------------------------------

TEST_F(FileSpaceCodec, BackQryRespEnhanced3PlacesEveryFieldAndItsVariableData) {
  const uint32_t fsID = 3, cg = 1, mc = 2;
  const uint8_t objType = 2, media = 1, state = 1, defunct = 0, groupType = 4, leader = 1,
                toc = 2;
  const uint64_t versId = 0x0000000500000006ull, groupId = 0x0000000700000008ull;
  const uint32_t order[5] = {1, 2, 3, 4, 5}, baseOrder[5] = {6, 7, 8, 9, 10};
  nfDate ins{}, exp{};
  memcpy(&ins, kDate.data(), 7);
  memcpy(&exp, hex("07 EB 01 02 03 04 05").data(), 7);
  const uint8_t info[] = {0xA1, 0xA2}, base[] = {0xB1}, group[] = {0xC1, 0xC2, 0xC3};
  // The response holds pointers, so a field can be left out by leaving its pointer unset. The
  // values above have to live until the send returns.
  DccVirtualServerCU::vscuBackQryResp_t r;
  r.fsID = &fsID;
  r.objType = &objType;
  r.hl = "/dir";
  r.ll = "/file";
  r.copyGroup = &cg;
  r.mgmtClass = &mc;
  r.owner = "root";
  r.versId = &versId;
  r.restoreOrder = order;
  r.mediaClass = &media;
  r.objState = &state;
  r.insDate = &ins;
  r.expDate = &exp;
  r.defunct = &defunct;
  r.objInfo = info;
  r.objInfoLength = 2;
  r.groupType = &groupType;
  r.groupObjId = &groupId;
  r.baseRestoreOrder = baseOrder;
  r.baseObjInfo = base;
  r.baseObjInfoLength = 1;
  r.isGroupLeader = &leader;
  r.tocStatus = &toc;
  r.groupInfo = group;
  r.groupInfoLength = 3;
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendBackQryRespEnhanced3(sess.get(), r), 0);
  // A restore order is five 4-byte numbers, written most significant byte first, so each takes 20
  // bytes in the fixed part.
  Bytes order20, base20;
  for (uint32_t v : order) order20 += four(v);
  for (uint32_t v : baseOrder) base20 += four(v);
  // The length is 131 fixed bytes plus 19 of data: 4 + 5 + 4 for the names and 2 + 1 + 3 for the
  // information fields. Data follows in the order of its references, at offsets 0, 4, 9, 13, 15
  // and 16, with nothing between the pieces.
  const Bytes want = two(131 + 19) + hex("4D A5") + four(3) + "\x02" + hex("00 00 00 04") +
                     hex("00 04 00 05") + four(1) + four(2) + hex("00 09 00 04") + eight(versId) +
                     order20 + "\x01\x01" + kDate + hex("07 EB 01 02 03 04 05") + zeros(1) +
                     hex("00 0D 00 02") + "\x04" + eight(groupId) + base20 + hex("00 0F 00 01") +
                     "\x01\x02" + hex("00 10 00 03") + zeros(14) + "/dir/fileroot" +
                     hex("A1 A2 B1 C1 C2 C3");
  EXPECT_EQ(sent(), want);
}

TEST_F(FileSpaceCodec, AGroupMemberOfType1GetsItsOwnNineByteGroupInfo) {
  const uint64_t groupId = 0x0000000100000002ull;
  struct Case {
    const char* what;
    uint8_t objType;
    Bytes groupInfo;  // what the verb carries
  };
  // With no group information supplied, an object of type 1 that has a group id gets a byte 0x02
  // followed by that id in 8 bytes, 1 + 8 = 9. Type 2 gets none.
  const Case cases[] = {
      {"type 1", 1, hex("02 00 00 00 01 00 00 00 02")},
      {"type 2", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DccVirtualServerCU::vscuBackQryResp_t r;
    r.objType = &c.objType;
    r.groupObjId = &groupId;
    answerInBufferObject();
    ASSERT_EQ(cu.vscuSendBackQryRespEnhanced3(sess.get(), r), 0);
    Bytes verb = sent();
    ASSERT_EQ(verb.size(), 131 + c.groupInfo.size());
    // Bytes 113 to 116 are the group information's reference. Its offset is 0 because no other
    // variable field was given.
    EXPECT_EQ(verb.substr(113, 4), hex("00 00") + two(static_cast<uint32_t>(c.groupInfo.size())));
    EXPECT_EQ(verb.substr(131), c.groupInfo);
    // The id stays in its fixed place at offset 79 for both types; the nine bytes are an addition
    // to it, not a replacement.
    EXPECT_EQ(verb.substr(79, 8), eight(groupId));
  }
  // Nothing given: all 131 bytes zero behind the header.
  DccVirtualServerCU::vscuBackQryResp_t none;
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendBackQryRespEnhanced3(sess.get(), none), 0);
  EXPECT_EQ(sent(), hex("00 83 4D A5") + zeros(127));
}

TEST_F(FileSpaceCodec, AnAnswerThatDoesNotFitGivesTheHeldVerbBack) {
  // Each name is 8192 bytes long, and the same names go through in the second half, so the first
  // refusal comes from the total: 131 + 24576 + 20000 = 44707 bytes.
  const std::string name(8192, 'n');
  std::string info(20000, 'i');
  DccVirtualServerCU::vscuBackQryResp_t r;
  r.hl = name.c_str();
  r.ll = name.c_str();
  r.owner = name.c_str();
  r.objInfo = reinterpret_cast<const uint8_t*>(info.data());
  r.objInfoLength = static_cast<uint16_t>(info.size());
  answerInBufferObject();
  EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(sess.get(), r), 136);  // past 32,768 bytes
  EXPECT_EQ(sess->getSessionBufferObject()->dataStart, nullptr);
  EXPECT_EQ(poolCount(), kPoolBuffers);
  EXPECT_EQ(sent(), "");
  // With large verbs it goes.
  sess->sessSetBool(vsSessLargeVerbs, 1);
  // The failed send gave the held verb away, so a new one must be put in place before the same
  // response can be tried again.
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendBackQryRespEnhanced3(sess.get(), r), 0);
  EXPECT_EQ(sent().size(), 131u + 3 * 8192 + 20000);
}

// ---- No-query restore information ---------------------------------------------------

TEST_F(FileSpaceCodec, RestoreInformationIsReadFromEitherFormAndDefaultsForOtherVerbs) {
  Bytes nqr = shortVerb(0x53, zeros(54));
  // In this form the restart byte is at 33, the LAN byte at 46 and the 7-byte date at 47.
  nqr[33] = 1;
  nqr[46] = 2;
  nqr.replace(47, 7, kDate);
  uint8_t lan = 0, restart = 0;
  nfDate stamp{};
  uint8_t* verb = received(nqr);
  ASSERT_EQ(cu.vscuReadRestInfoFromVerb(sess.get(), verb, &lan, &restart, &stamp), 0);
  EXPECT_EQ(lan, 2);
  EXPECT_EQ(restart, 1);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(&stamp), 7), kDate);

  Bytes enh = extendedVerb(0x65200, zeros(79));
  // The extended header is 12 bytes instead of 4 and the fields sit 9 bytes further on than in the
  // short form: 42, 55 and 56. Values 3 and 4 differ from those read before, so stale outputs
  // would show.
  enh[42] = 3;
  enh[55] = 4;
  enh.replace(56, 7, kDate);
  // Written over the verb read before, since the form is recognised from the header bytes at the
  // address passed in.
  memcpy(verb, enh.data(), enh.size());
  ASSERT_EQ(cu.vscuReadRestInfoFromVerb(sess.get(), verb, &lan, &restart, &stamp), 0);
  EXPECT_EQ(lan, 4);
  EXPECT_EQ(restart, 3);

  memcpy(verb, hex("00 04 18 A5").data(), 4);  // Ping
  // Any other verb still gives 0, but its outputs are treated differently: the LAN value becomes
  // 1, the date is cleared, and restart keeps whatever the caller had in it, here 9.
  restart = 9;
  ASSERT_EQ(cu.vscuReadRestInfoFromVerb(sess.get(), verb, &lan, &restart, &stamp), 0);
  EXPECT_EQ(lan, 1);
  EXPECT_EQ(restart, 9);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(&stamp), 7), zeros(7));
}

TEST_F(FileSpaceCodec, TheStorageAgentNameIsAppendedUpperCasedBehindTheVerb) {
  // A NoQueryRestore of 70 bytes: 12 bytes of client data behind the fixed part.
  Bytes nqr = shortVerb(0x53, zeros(54) + Bytes(12, 'c'));
  ASSERT_EQ(nqr.size(), 70u);
  uint8_t* verb = received(nqr);
  DString name("sta");
  const uint8_t lan = 0;
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(sess.get(), verb, 21, &lan, &name), 0);
  Bytes want = nqr;
  want[0] = 0;
  // The length grows from 70 to 73. The name's reference at 54 gets offset 12, behind the client
  // data already there, and length 3.
  want[1] = 73;
  want.replace(54, 4, hex("00 0C 00 03"));
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 73), want + "STA");
  // The caller's own string is changed to upper case too, not just the copy in the verb.
  EXPECT_EQ(text(name), "STA");

  Bytes enh = extendedVerb(0x65200, zeros(79));
  // No LAN value is passed this time, so this 1 has to survive in the verb.
  enh[55] = 1;
  memcpy(verb, enh.data(), enh.size());
  DString agent("Agent1");
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(sess.get(), verb, 21, nullptr, &agent), 0);
  want = enh;
  // The extended form keeps its length as 4 bytes at offset 8: 91 + 6 = 97. The name's reference
  // is at 63, with offset 0 because there is no client data.
  want.replace(8, 4, four(97));
  want.replace(63, 4, hex("00 00 00 06"));
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 97), want + "AGENT1");

  // A name that would take the verb past the session's largest verb.
  Bytes full = shortVerb(0x53, zeros(32760 - 4));
  memcpy(verb, full.data(), full.size());
  // Nine bytes behind a verb of 32,760 make 32,769, one more than the 32,768 allowed. The refusal
  // must leave the length in the header as it was.
  DString longName(std::string(9, 'n').c_str());
  EXPECT_EQ(cu.vscuInsertRestInfoIntoVerb(sess.get(), verb, 21, nullptr, &longName), 136);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 4), full.substr(0, 4));

  // Another verb is left as it was; so is a NoQueryRestore given nothing.
  memcpy(verb, hex("00 04 18 A5").data(), 4);
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(sess.get(), verb, 21, &lan, &agent), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 4), hex("00 04 18 A5"));
}

// ---- FSQryRespEnhanced --------------------------------------------------------------

TEST_F(FileSpaceCodec, FSQryRespEnhancedCarriesTheFileSpaceAndZeroCounts) {
  const uint32_t fsID = 2;
  const uint8_t info[] = {0x01, 0x02, 0x03};
  const uint16_t infoLength = 3, codePage = 0x7000;
  const char delimiter = '/';
  const uint8_t renameState = 1;
  nfDate start{}, complete{};
  memcpy(&start, kDate.data(), 7);
  memcpy(&complete, hex("07 EA 0C 1B 09 00 00").data(), 7);
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendObjectSetFsQueryResp(sess.get(), "/home", &fsID, "EXT4", info, &infoLength,
                                            &delimiter, &codePage, &start, &complete, nullptr,
                                            &renameState),
            0);
  // 0x58 is 88: 76 fixed bytes and 12 of data, with the name at offset 0, the type at 5 and the
  // information at 9. The 23 zero bytes between the dates and the rename state hold the counts and
  // what the null argument left out.
  EXPECT_EQ(sent(), hex("00 58 B5 A5 00 00 00 05") + four(2) + hex("00 05 00 04 00 09 00 03") +
                        "/" + two(0x7000) + kDate + hex("07 EA 0C 1B 09 00 00") + zeros(16) +
                        zeros(7) + "\x01" + zeros(15) + "/homeEXT4" + hex("01 02 03"));
}

}  // namespace
