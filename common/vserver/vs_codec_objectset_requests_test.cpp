// The server codec's halves of a backup-set restore: the file-space query
// of a set and the set's no-query restore read, and the end of its stream
// built, byte for byte as the verbs' layouts give them.
#include <gtest/gtest.h>

#include <string>

#include "common/core/dstring.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_volume_records.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using namespace vs_codec_test;

std::string text(const DString& s) { return s.getAsString(); }

class ObjectSetRequests : public CodecCase {
 protected:
  // ObjectNoQueryRestore: 12 version, 13 setNode, 17 setOwner, 21 set name,
  // 25 set type, 26 node, 30 owner, 34 objType, 35 fsName, 39 hl, 43 ll,
  // 47 pitDate, 54 includeTopDir, 55 confirms, 56 minFileSize, 60
  // maxTxnByteLimit, 64 lastRequested, 65 tocSetToken, 69 dataType, 70..104.
  Bytes objectNqr(uint8_t objType, const Bytes& ll, uint8_t last) {
    DataArea a;
    Bytes body = "\x02" + a.ref("SETNODE") + a.ref("\x18") + a.ref("WEEKLY") + "\x07" +
                 a.ref("ALPHA") + a.ref("\x18") + one(objType) + a.ref("/data") +
                 a.ref("/u/\x18") + a.ref(ll) + zeros(7) + "\x01\x01" + four(1024) +
                 four(0x10000) + one(last) + four(9) + "\x03" + zeros(35);
    return extendedVerb(0x1600, body + a.data);
  }
  DString s1{"untouched"}, s2{"untouched"}, s3{"untouched"};
};

TEST_F(ObjectSetRequests, TheFileSpaceQueryOfASetGivesItsNamesTypesAndNoTag) {
  DataArea a;
  // 4 node, 8 fsName, 12 objSetName, 16 volType, 17 dataType, 18..48.
  Bytes body = a.ref("ALPHA") + a.ref("/da\x18") + a.ref("SET1") + "\x02\x04" + zeros(31);
  uint8_t volType = 0, dataType = 0;
  int tagged = 7;
  uint8_t* v = received(shortVerb(0xBA, body + a.data));
  ASSERT_EQ(cu.vscuGetObjectSetFsQueryRequest(sess.get(), v, &s1, &s2, &s3, &volType, &dataType,
                                              &tagged),
            0);
  EXPECT_EQ(text(s1), "ALPHA");
  EXPECT_EQ(text(s2), "/da*");
  EXPECT_EQ(text(s3), "SET1");
  EXPECT_EQ(volType, 2);
  EXPECT_EQ(dataType, 4);
  EXPECT_EQ(tagged, 0);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectSetRequests, TheSetsNoQueryRestoreKeepsTheFieldsItNames) {
  const struct {
    uint8_t wire, kept;
  } types[] = {{5, 0xFF}, {2, 2}, {1, 1}};
  for (const auto& t : types) {
    SCOPED_TRACE(static_cast<int>(t.wire));
    ObjectNoQueryRestoreData d{};
    d.status = 77;
    uint8_t* v = received(objectNqr(t.wire, "\x19.txt", 1));
    ASSERT_EQ(cu.vscuGetObjectNoQueryRestoreRequest(sess.get(), v, &d), 0);
    EXPECT_STREQ(d.objectSetName, "WEEKLY");
    EXPECT_STREQ(d.node, "ALPHA");
    EXPECT_STREQ(d.owner, "\x18");  // the owner as it came, wildcard code and all
    EXPECT_EQ(d.objType, t.kept);
    EXPECT_STREQ(d.fsName, "/data");
    EXPECT_STREQ(d.hl, "/u/*");
    EXPECT_STREQ(d.ll, "?.txt");
    EXPECT_EQ(d.lastRequested, 1);
    EXPECT_EQ(d.dataType, 3);
    EXPECT_EQ(d.status, 0u);
  }
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectSetRequests, RequestsThatCannotBeReadGive136AndKeepNothing) {
  ObjectNoQueryRestoreData d{};
  d.objType = 0x42;
  // A low-level name longer than its field, another verb, a reference past
  // the verb.
  uint8_t* v = received(objectNqr(1, "/" + std::string(255, 'n'), 1));
  EXPECT_EQ(cu.vscuGetObjectNoQueryRestoreRequest(sess.get(), v, &d), 136);
  EXPECT_EQ(d.objType, 0x42);
  v = received(shortVerb(0xBA, zeros(45)));
  EXPECT_EQ(cu.vscuGetObjectNoQueryRestoreRequest(sess.get(), v, &d), 136);
  // The data area cut to one byte: the names reach past the verb.
  Bytes cut = objectNqr(1, "/a", 0);
  cut.resize(105 + 1);
  cut[10] = static_cast<char>(cut.size() >> 8);
  cut[11] = static_cast<char>(cut.size());
  v = received(cut);
  EXPECT_EQ(cu.vscuGetObjectNoQueryRestoreRequest(sess.get(), v, &d), 136);
  EXPECT_EQ(d.objType, 0x42);
  v = received(objectNqr(1, "/a", 0));
  EXPECT_EQ(cu.vscuGetObjectSetFsQueryRequest(sess.get(), v, &s1, &s2, &s3, nullptr, nullptr,
                                              nullptr),
            136);
  EXPECT_EQ(text(s1), "untouched");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectSetRequests, TheSetsStreamEndsWithItsReason) {
  ASSERT_EQ(cu.vscuSendEndObjectNoQueryResp(sess.get(), 42), 0);
  // Extended header of type 0x1700 and length 29; 12 abortReasonCode,
  // 13..28 zero.
  EXPECT_EQ(sent(), hex("00 00 08 A5  00 00 17 00  00 00 00 1D  2A") + zeros(16));
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

}  // namespace
