// The insert, delete and data verbs as vltserver reads them, from bytes laid
// out by their tables: every field lands where the table puts it, the two
// forms of ArchInsNorm are told apart by their version byte, and a verb whose
// reference or length does not fit what arrived gives 136.
#include "standins/server/object_verbs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using server::InsertRequest;
using Bytes = std::string;

// Big-endian, high byte first: 0x1234 gives 0x12, 0x34. The braces build the string from a list of
// chars, so zero bytes are kept.
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }

// A short verb: fixed part with fields put at offsets, data appended.
struct Verb {
  // Starts the fixed part all zero, so a field a test leaves out reads as 0 and a reference as
  // offset 0, length 0.
  Verb(uint8_t code, size_t fixed) : code(code), bytes(fixed, '\0') {}
  // Overwrites as many bytes as b holds, so later offsets do not move. A plain literal ends at its
  // first NUL: "\x00" converts to an empty string and changes nothing, which is why a zero is
  // sometimes passed as Bytes(1, '\0').
  Verb& at(size_t offset, const Bytes& b) {
    bytes.replace(offset, b.size(), b);
    return *this;
  }
  // The reference must be written before data grows, since its offset is the current size. In a
  // fresh verb, "/h/" gets offset 0, length 3, and a following "ll" gets offset 3, length 2. The
  // order of ref calls thus sets the layout of the data area.
  Verb& ref(size_t offset, const Bytes& b) {
    at(offset, two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(b.size())));
    data += b;
    return *this;
  }
  // Puts the total length, the code and 0xA5 over the first four bytes, so anything set there with
  // at() is lost. The length counts the header too: a fixed part of 43 with 11 bytes of data gives
  // 54.
  Bytes build() const {
    Bytes out = bytes + data;
    return out.replace(0, 4, two(static_cast<uint32_t>(out.size())) +
                                 Bytes{static_cast<char>(code), static_cast<char>(0xA5)});
  }
  uint8_t code;
  Bytes bytes;
  Bytes data;
};

int parse(const Bytes& b, InsertRequest* r) {
  return server::parseInsert(reinterpret_cast<const uint8_t*>(b.data()),
                             static_cast<uint32_t>(b.size()), r);
}

TEST(ObjectVerbs, EveryInsertFormYieldsItsFields) {
  // The explicit length keeps the NUL in the middle; without it the string would end after the
  // first byte.
  Bytes info("\x09\x00\x08", 3);
  // The size halves at 33 and 37 differ, 1 and 2, so that swapping them would show: 0x100000002 is
  // expected.
  Bytes backIns = Verb(141, 43).at(4, four(7)).at(8, "\x02").ref(9, "/h/").ref(13, "ll")
                      .at(17, four(11)).at(21, four(3)).ref(25, "own").ref(29, info)
                      .at(33, four(1)).at(37, four(2)).at(42, "\x02").build();
  InsertRequest r;
  ASSERT_EQ(parse(backIns, &r), 0);
  EXPECT_FALSE(r.normalised);
  EXPECT_FALSE(r.archive);
  EXPECT_EQ(r.fsId, 7u);
  EXPECT_EQ(r.objType, 2);
  EXPECT_EQ(r.hl, "/h/");
  EXPECT_EQ(r.ll, "ll");
  EXPECT_EQ(r.copyGroup, 11u);
  EXPECT_EQ(r.mgmtClass, 3u);
  EXPECT_EQ(r.owner, "own");
  EXPECT_EQ(r.objInfo, info);
  EXPECT_EQ(r.sizeEstimate, 0x100000002ULL);
  EXPECT_EQ(r.mountWait, 2);

  // Byte 47 is 1 here, so the reference at 48 is followed. The empty owner and objInfo references
  // must be accepted.
  Bytes enhanced = Verb(198, 79).at(4, four(7)).at(8, "\x01").ref(9, "/h/").ref(13, "ll")
                       .at(17, four(11)).at(21, four(3)).ref(25, "").ref(29, "")
                       .ref(43, Bytes(32, 'r')).at(47, "\x01").ref(48, "HDR").build();
  ASSERT_EQ(parse(enhanced, &r), 0);
  EXPECT_EQ(r.clientDataHeader, "HDR");

  Bytes archIns = Verb(137, 47).at(4, four(7)).at(8, "\x01").ref(9, "/h/").ref(13, "ll")
                      .at(17, four(12)).at(21, four(3)).ref(25, "o").ref(29, "descr")
                      .ref(33, info).at(37, four(0)).at(41, four(9)).at(46, "\x01").build();
  ASSERT_EQ(parse(archIns, &r), 0);
  EXPECT_TRUE(r.archive);
  EXPECT_EQ(r.description, "descr");
  EXPECT_EQ(r.objInfo, info);
  EXPECT_EQ(r.sizeEstimate, 9u);

  // Sets what the normalised forms share, offsets 4 to 38, and leaves the rest to each caller.
  // "Linux" at 9 has no expectation below because InsertRequest has no field for it.
  auto norm = [&](uint8_t code, size_t fixed, uint8_t version) {
    Verb v(code, fixed);
    v.at(4, Bytes(1, static_cast<char>(version))).ref(5, "NODE1").ref(9, "Linux")
        .ref(13, "DOM").ref(17, "/fs").at(21, "\x01").ref(22, "/h/").ref(26, "ll")
        .ref(30, "CG").ref(34, "MC").ref(38, "own");
    return v;
  };
  // Version 3 has no bearing on the length of a backup; the parser lets that byte choose only
  // between the archive forms.
  Verb backNorm = norm(197, 104, 3);
  backNorm.ref(42, info).at(46, four(0)).at(50, four(5)).at(62, "\x02").at(63, "\x01")
      .at(64, four(1)).at(68, four(2)).at(73, "\x00").ref(74, "").ref(78, "").ref(82, "KEYBLOCK");
  ASSERT_EQ(parse(backNorm.build(), &r), 0);
  EXPECT_TRUE(r.normalised);
  EXPECT_EQ(r.nodeName, "NODE1");
  EXPECT_EQ(r.domainName, "DOM");
  EXPECT_EQ(r.fsName, "/fs");
  EXPECT_EQ(r.copyGroupName, "CG");
  EXPECT_EQ(r.mgmtClassName, "MC");
  EXPECT_EQ(r.objInfo, info);
  EXPECT_EQ(r.sizeEstimate, 5u);
  EXPECT_EQ(r.mountWait, 2);
  EXPECT_EQ(r.groupType, 1);
  EXPECT_EQ(r.groupObjId, 0x100000002ULL);
  EXPECT_EQ(r.clientEncrKey, "KEYBLOCK");

  // The 70-byte form ends before the key; its data area starts at 70.
  for (bool version2 : {false, true}) {
    SCOPED_TRACE(version2 ? "83 bytes" : "70 bytes");
    Verb v = norm(146, version2 ? 83 : 70, version2 ? 2 : 0);
    v.ref(42, "descr").ref(46, info).at(50, four(0)).at(54, four(6)).at(66, "\x01");
    if (version2) v.ref(67, "KB");
    ASSERT_EQ(parse(v.build(), &r), 0);
    EXPECT_TRUE(r.archive);
    EXPECT_EQ(r.description, "descr");
    EXPECT_EQ(r.objInfo, info);
    EXPECT_EQ(r.sizeEstimate, 6u);
    EXPECT_EQ(r.mountWait, 1);
    // r is reused and still holds "KEYBLOCK" from the backup when the 70-byte form is parsed, so
    // the empty result also shows that a successful parse replaces the whole request.
    EXPECT_EQ(r.clientEncrKey, version2 ? "KB" : "");
  }
}

// The subfile recognition token: BackInsEnhanced carries it at 43,
// BackInsNormEnhanced at 78, where bypassRecogToken (86) 1 withholds it.
TEST(ObjectVerbs, TheRecognitionTokenOfTheEnhancedInserts) {
  // Exactly 32 characters, ten digits and 22 letters: the longest token that is accepted.
  const Bytes token = "0123456789abcdefghijklmnopqrstuv";
  InsertRequest r;
  Bytes enhanced = Verb(198, 79).at(4, four(7)).at(8, "\x09").ref(9, "/h/").ref(13, "ll")
                       .at(17, four(11)).at(21, four(3)).ref(25, "").ref(29, "")
                       .ref(43, token).at(47, "\x00").ref(48, "").build();
  ASSERT_EQ(parse(enhanced, &r), 0);
  EXPECT_EQ(r.objType, 9);
  EXPECT_EQ(r.recogToken, token);

  for (uint8_t bypass : {0, 1}) {
    SCOPED_TRACE(bypass);
    Verb v(197, 104);
    v.at(4, Bytes(1, '\0')).ref(5, "NODE1").ref(9, "Linux").ref(13, "DOM").ref(17, "/fs")
        .at(21, "\x09").ref(22, "/h/").ref(26, "ll").ref(30, "CG").ref(34, "MC").ref(38, "o")
        .ref(42, "").ref(74, "").ref(78, bypass ? "" : token).ref(82, "")
        .at(86, Bytes(1, static_cast<char>(bypass)));
    ASSERT_EQ(parse(v.build(), &r), 0);
    EXPECT_EQ(r.recogToken, bypass ? "" : token);
  }

  // A token reference longer than 32 bytes is refused.
  Bytes tooLong = Verb(198, 79).at(4, four(7)).at(8, "\x09").ref(9, "/h/").ref(13, "ll")
                      .ref(25, "").ref(29, "").ref(43, token + "w").ref(48, "").build();
  EXPECT_EQ(parse(tooLong, &r), 136);
}

TEST(ObjectVerbs, AVerbThatDoesNotFitWhatArrivedIs136AndYieldsNothing) {
  // The baseline: 43 fixed bytes plus the five of "/h/" and "ll", 48 in all. Three of the bad
  // verbs below are this one with a single byte changed, so each refusal comes from that byte.
  Bytes good = Verb(141, 43).at(4, four(7)).ref(9, "/h/").ref(13, "ll").ref(25, "")
                   .ref(29, "").build();
  Bytes reachesOut = good;
  // The ll reference is at 13, with its length in bytes 15 and 16. Offset 3 plus 64 runs far past
  // the five bytes of data.
  reachesOut[16] = 0x40;  // ll is now 64 bytes long
  // Its length field says 30 and 30 bytes arrive, so only the comparison with the fixed length of
  // 43 can refuse it.
  Bytes shortFixed = Verb(141, 30).build();
  Bytes lengthOverReceived = good;
  // Claims 49 bytes while 48 arrive; the low byte is enough because the total is below 256.
  lengthOverReceived[1] = static_cast<char>(good.size() + 1);
  Bytes otherVerb = good;
  // Byte 2 holds the verb code, and 0x13 is none of the six insert codes.
  otherVerb[2] = 0x13;
  const struct {
    const char* what;
    Bytes verb;
  } cases[] = {
      {"a reference past the data area", reachesOut},
      {"a fixed part shorter than the table's", shortFixed},
      {"a length over what arrived", lengthOverReceived},
      {"not an insert", otherVerb},
      {"fewer bytes than a header", Bytes("\x00\x04", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InsertRequest r;
    // A sentinel: it survives only if the parser leaves the output alone on failure.
    r.hl = "untouched";
    EXPECT_EQ(parse(c.verb, &r), 136);
    EXPECT_EQ(r.hl, "untouched");
  }
  // Shows that the unchanged baseline parses, without which the refusals above would prove little.
  InsertRequest r;
  EXPECT_EQ(parse(good, &r), 0);
}

TEST(ObjectVerbs, DeletesAndDataVerbs) {
  Bytes archDel = Verb(136, 12).at(4, four(1)).at(8, four(2)).build();
  uint64_t id = 0;
  ASSERT_EQ(server::parseArchDel(reinterpret_cast<const uint8_t*>(archDel.data()),
                                 static_cast<uint32_t>(archDel.size()), &id),
            0);
  EXPECT_EQ(id, 0x100000002ULL);
  // One byte short of the 12 the verb declares and needs.
  EXPECT_EQ(server::parseArchDel(reinterpret_cast<const uint8_t*>(archDel.data()), 11, &id), 136);

  Bytes backDel = Verb(140, 21).at(4, four(3)).at(8, "\x01").ref(9, "/h/").ref(13, "f")
                      .at(17, four(1)).build();
  server::BackDelRequest del;
  ASSERT_EQ(server::parseBackDel(reinterpret_cast<const uint8_t*>(backDel.data()),
                                 static_cast<uint32_t>(backDel.size()), &del),
            0);
  EXPECT_EQ(del.fsId, 3u);
  EXPECT_EQ(del.objType, 1);
  EXPECT_EQ(del.hl, "/h/");
  EXPECT_EQ(del.ll, "f");

  const uint8_t* payload = nullptr;
  size_t length = 0;
  // The length of 9 is the four header bytes plus the five of "hello".
  Bytes data = two(9) + Bytes{7, static_cast<char>(0xA5)} + "hello";
  ASSERT_EQ(server::dataPayload(reinterpret_cast<const uint8_t*>(data.data()),
                                static_cast<uint32_t>(data.size()), &payload, &length),
            0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(payload), length), "hello");
  // In the extended header the first two bytes are zero and byte 2 is 8; the real type is at 4 and
  // the total length at 8. Here 15 is 12 header bytes plus the three of "abc".
  Bytes ext = two(0) + Bytes{8, static_cast<char>(0xA5)} + four(0x100) + four(15) + "abc";
  ASSERT_EQ(server::dataPayload(reinterpret_cast<const uint8_t*>(ext.data()),
                                static_cast<uint32_t>(ext.size()), &payload, &length),
            0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(payload), length), "abc");
  // The same header with type 0x400; the one byte behind it makes up the fixed length of 13.
  Bytes marker = two(0) + Bytes{8, static_cast<char>(0xA5)} + four(0x400) + four(13) + "\x02";
  EXPECT_EQ(server::checkStreamMarker(reinterpret_cast<const uint8_t*>(marker.data()),
                                      static_cast<uint32_t>(marker.size())),
            0);
  EXPECT_EQ(server::checkStreamMarker(reinterpret_cast<const uint8_t*>(marker.data()), 12), 136);
  // The marker's header is well formed, but its type is not one that carries a payload, so
  // dataPayload must refuse it.
  EXPECT_EQ(server::dataPayload(reinterpret_cast<const uint8_t*>(marker.data()),
                                static_cast<uint32_t>(marker.size()), &payload, &length),
            136);
}

}  // namespace
