// The records of a backup-set volume and the object-set verbs of the server
// codec: answers against the bytes of their tables, records and requests
// built from their layouts, and malformed ones refused before anything is
// filled.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "common/core/dstring.h"
#include "common/vserver/vs_bset_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_volume_records.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using namespace vs_codec_test;
using bset_test::Record;
using vserver::kVsRcSessionError;

std::string text(const DString& s) { return s.getAsString(); }

class VolumeRecords : public CodecCase {
 protected:
  // A record as the volume session hands it out: in memory of the case's
  // own (the record parsers give nothing back).
  uint8_t* held(const Bytes& record) {
    records.push_back(record);
    return reinterpret_cast<uint8_t*>(records.back().data());
  }
  std::deque<Bytes> records;
};

TEST_F(VolumeRecords, AnswersCarryTheBytesOfTheirTables) {
  struct Case {
    const char* name;
    std::function<int()> build;
    Bytes golden;
  } cases[] = {
      {"EndObjectNoQueryRestore reason 42",
       [&] { return cu.vscuSendEndObjectNoQueryResp(sess.get(), 42); },
       hex("00 00 08 A5 00 00 17 00 00 00 00 1D 2A") + zeros(16)},
      {"ObjectDescQryResp of a 10-byte description",
       [&] { return cu.vscuSendObjectDescQryResp(sess.get(), "Weekly set"); },
       hex("00 30 B9 A5 00 00 00 00 0A 00 0A 00 00") + zeros(38 - 13) + "Weekly set"},
      {"ObjectSetTOC answer for fs, dir, file",
       [&] { return cu.vscuSendObjectSetTOCResp(sess.get(), "fs", "dir", "file"); },
       hex("00 00 08 A5 00 00 12 00 00 00 00 B3") + one(3) + zeros(13) +
           hex("00 00 00 02") + zeros(14) + hex("00 02 00 03 00 05 00 04") + zeros(118) +
           "fsdirfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.build(), 0);
    EXPECT_EQ(sent(), c.golden);
  }
}

TEST_F(VolumeRecords, ObjectSetHeaderAndObjectRecordsGiveTheirReadFields) {
  ObjectSetInsNormData set;
  Bytes header = Record(0x1100, 122).u8(12, 2).ref(13, "NODE1").ref(35, "descr").u8(82, 6).u8(83, 1);
  ASSERT_EQ(cu.vscuGetObjectSetInsNorm(held(header), &set), 0);
  EXPECT_EQ(set.version, 2);
  EXPECT_EQ(text(set.nodeName), "NODE1");
  EXPECT_EQ(set.protocol, 6);
  EXPECT_EQ(set.dataType, 1);
  DString descr;
  ASSERT_EQ(cu.vscuGetObjectSetDescription(held(header), &descr), 0);
  EXPECT_EQ(text(descr), "descr");

  // A file-space record leaves hl and ll empty, whatever its references say.
  for (uint8_t type : {uint8_t{8}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(type));
    ObjectInsNormData d;
    Bytes r = Record(0x1000, 149)
                  .u8(12, 2)
                  .ref(14, "NODE1")
                  .ref(26, "/fx")
                  .u8(35, type)
                  .ref(36, "/dir")
                  .ref(40, "/file")
                  .u16(118, 0x7000);
    ASSERT_EQ(cu.vscuGetObjectInsNorm(held(r), &d), 0);
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(text(d.nodeName), "NODE1");
    EXPECT_EQ(text(d.fsName), "/fx");
    EXPECT_EQ(d.objType, type);
    EXPECT_EQ(d.codepage, 0x7000);
    EXPECT_EQ(text(d.hl), type == 8 ? "" : "/dir");
    EXPECT_EQ(text(d.ll), type == 8 ? "" : "/file");
  }

  FramedDataData f;
  ASSERT_EQ(cu.vscuGetFramedData(held(Record(0x200, 51).u32(23, 7).u32(27, 9).data("xyz")), &f), 0);
  EXPECT_EQ(f.objIdHi, 7u);
  EXPECT_EQ(f.objIdLo, 9u);
  ASSERT_EQ(cu.vscuGetEndFramedData(held(Record(0x300, 52).u32(24, 3).u32(28, 4)), &f), 0);
  EXPECT_EQ(f.objIdHi, 3u);
  EXPECT_EQ(f.objIdLo, 4u);

  ObjectSetTOCIndexData index;
  ASSERT_EQ(cu.vscuGetObjectSetTOCIndex(held(Record(0x1300, 36).u32(12, 1).u32(16, 2)), &index), 0);
  EXPECT_EQ(index.indexHi, 1u);
  EXPECT_EQ(index.indexLo, 2u);
  ObjectSetMTOCData m;
  ASSERT_EQ(cu.vscuGetObjectSetMTOC(
                held(Record(0x1900, 77).ref(17, "B").u8(51, 1).u32(61, 5).u32(69, 6)), &m),
            0);
  EXPECT_EQ(text(m.nodeName), "B");
  EXPECT_EQ(m.dataType, 1);
  EXPECT_EQ(m.objectSetVolIdx, 5u);
  EXPECT_EQ(m.objSetTocVolIdx, 6u);
}

TEST_F(VolumeRecords, TableOfContentsEntryGivesItsFieldsAndTheUcs2Flag) {
  struct Case {
    const char* name;
    Bytes fs;
    uint8_t flag;
  } cases[] = {{"a plain name", "/fx", 0},
               {"a name ending in the marker", Bytes("/fx") + kUcs2Marker, 1},
               {"a marker cut short", Bytes("/fx") + kUcs2Marker.substr(0, 7), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectSetTOCData d;
    Bytes r = Record(0x1200, 170)
                  .u8(13, 4)
                  .ref(14, "NODE1")
                  .ref(26, c.fs)
                  .ref(30, "EXT4")
                  .u32(34, 0x11)
                  .u8(42, '/')
                  .u8(43, 2)
                  .ref(44, "/dir")
                  .ref(48, "/f")
                  .u32(93, 1)
                  .u32(97, 2)
                  .u32(142, 99);
    ASSERT_EQ(cu.vscuGetObjectSetTOC(held(r), &d), 0);
    EXPECT_EQ(d.ucs2, c.flag);
    EXPECT_EQ(d.entryType, 4);
    EXPECT_EQ(text(d.fsType), "EXT4");
    EXPECT_EQ(d.volumeID, 0x11u);
    EXPECT_EQ(d.dirDelim, '/');
    EXPECT_EQ(d.objType, 2);
    EXPECT_EQ(text(d.hl), "/dir");
    EXPECT_EQ(text(d.ll), "/f");
    EXPECT_EQ(d.objIdHi, 1u);
    EXPECT_EQ(d.objIdLo, 2u);
    EXPECT_EQ(d.sizeEstimateLo, 99u);
  }
}

TEST_F(VolumeRecords, MalformedRecordsAre136WithNothingFilled) {
  auto shortened = [](Bytes r, size_t length) {
    r.resize(length);
    r[8] = r[9] = 0;
    r[10] = static_cast<char>(length >> 8);
    r[11] = static_cast<char>(length);
    return r;
  };
  const Bytes object = bset_test::objectRecord("/fx", "/dir", "/file");
  Bytes pastEnd = object;
  pastEnd[40 + 2] = 0x7F;  // ll's length reaches past the record
  Bytes outsideFixed = object;
  outsideFixed[26] = 0x7F;  // fsName's offset beyond the data area
  Bytes tooLong = Record(0x1000, 149).ref(26, Bytes(8193, 'a'));
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {{"one byte short of the fixed part", shortened(object, 148)},
               {"a length past the record", pastEnd},
               {"an offset past the record", outsideFixed},
               {"a string over 8,192 bytes", tooLong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectInsNormData d;
    d.objType = 77;
    EXPECT_EQ(cu.vscuGetObjectInsNorm(held(c.record), &d), kVsRcSessionError);
    EXPECT_EQ(d.objType, 77);
  }
  ObjectSetInsNormData set;
  set.version = 9;
  EXPECT_EQ(cu.vscuGetObjectSetInsNorm(held(shortened(bset_test::objectSetInsNorm("N"), 121)), &set),
            kVsRcSessionError);
  EXPECT_EQ(set.version, 9);
  ObjectSetTOCData toc;
  toc.objType = 9;
  EXPECT_EQ(cu.vscuGetObjectSetTOC(held(shortened(bset_test::tocEntry("/fx"), 169)), &toc),
            kVsRcSessionError);
  EXPECT_EQ(toc.objType, 9);
  FramedDataData f;
  EXPECT_EQ(cu.vscuGetFramedData(held(shortened(bset_test::framedData("x"), 50)), &f),
            kVsRcSessionError);
  EXPECT_EQ(cu.vscuGetEndFramedData(held(shortened(bset_test::endFramedData(), 51)), &f),
            kVsRcSessionError);
}

// ---- Requests ------------------------------------------------------------------

Bytes noQueryRestore(uint8_t objType, const Bytes& setName = "SET1") {
  return Record(0x1600, 105)
      .u8(12, 2)
      .ref(13, "NODE1")
      .ref(17, "*")
      .ref(21, setName)
      .ref(26, "NODE1")
      .ref(30, "\x18")
      .u8(34, objType)
      .ref(35, "/fx")
      .ref(39, "/dir/\x18")
      .ref(43, "/a\x19")
      .u8(64, 1)
      .u8(69, 0);
}

TEST_F(VolumeRecords, NoQueryRestoreRequestGivesItsFieldsWithWildcardsDecoded) {
  struct Case {
    uint8_t sent;
    uint8_t read;
  } cases[] = {{5, 0xFF}, {2, 2}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sent));
    const int before = poolCount();
    ObjectNoQueryRestoreData d{};
    ASSERT_EQ(cu.vscuGetObjectNoQueryRestoreRequest(sess.get(), received(noQueryRestore(c.sent)), &d), 0);
    EXPECT_EQ(poolCount(), before) << "the request went back to the pool";
    EXPECT_EQ(d.objType, c.read);
    EXPECT_STREQ(d.objectSetName, "SET1");
    EXPECT_STREQ(d.node, "NODE1");
    EXPECT_STREQ(d.owner, "\x18") << "the owner is not a pattern field";
    EXPECT_STREQ(d.fsName, "/fx");
    EXPECT_STREQ(d.hl, "/dir/*");
    EXPECT_STREQ(d.ll, "/a?");
    EXPECT_EQ(d.lastRequested, 1);
    EXPECT_EQ(d.status, 0u);
  }
}

TEST_F(VolumeRecords, RequestsRefuseAnotherCodeAndStringsLongerThanTheirFields) {
  ObjectNoQueryRestoreData d{};
  d.objType = 77;
  struct Case {
    const char* name;
    Bytes verb;
    int rc;
  } cases[] = {
      {"another code", Bytes(noQueryRestore(2)).replace(6, 1, one(0x15)), kVsRcSessionError},
      {"a set name of 55 characters", noQueryRestore(2, Bytes(55, 'S')), kVsRcSessionError},
      {"a set name of 54 characters", noQueryRestore(2, Bytes(54, 'S')), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.objType = 77;
    EXPECT_EQ(cu.vscuGetObjectNoQueryRestoreRequest(sess.get(), received(c.verb), &d), c.rc);
    EXPECT_EQ(d.objType, c.rc == 0 ? 2 : 77);
  }

  // FSObjectSetQry: its fields, the tagged flag always 0; another verb 136.
  DataArea a;
  Bytes body = a.ref("NODE1") + a.ref("/f\x18") + a.ref("SET1") + one(2) + one(0xFF) + zeros(31);
  Bytes fsQuery = shortVerb(0xBA, body + a.data);
  DString node, fs, set;
  uint8_t volType = 0, dataType = 0;
  int tagged = 9;
  ASSERT_EQ(cu.vscuGetObjectSetFsQueryRequest(sess.get(), received(fsQuery), &node, &fs, &set,
                                               &volType, &dataType, &tagged),
            0);
  EXPECT_EQ(text(node), "NODE1");
  EXPECT_EQ(text(fs), "/f*");
  EXPECT_EQ(text(set), "SET1");
  EXPECT_EQ(volType, 2);
  EXPECT_EQ(dataType, 0xFF);
  EXPECT_EQ(tagged, 0);
  Bytes wrong = fsQuery;
  wrong[2] = static_cast<char>(0xB8);
  node = "untouched";
  EXPECT_EQ(cu.vscuGetObjectSetFsQueryRequest(sess.get(), received(wrong), &node, &fs, &set, &volType,
                                               &dataType, &tagged),
            kVsRcSessionError);
  EXPECT_EQ(text(node), "untouched");

  // ObjectSetContentsQuery: the names, decoded.
  Bytes contents = Record(0x1500, 79)
                       .ref(13, "NODE1")
                       .ref(17, "*")
                       .ref(21, "SET1")
                       .u8(25, 1)
                       .ref(26, "NODE1")
                       .ref(30, "ann")
                       .u8(34, 0xFE)
                       .ref(35, "/fx")
                       .ref(39, "/d\x18")
                       .ref(43, "/\x19");
  DString s[8];
  uint8_t setType = 0, objType = 0;
  ASSERT_EQ(cu.vscuGetObjectSetContentsQueryRequest(sess.get(), received(contents), &s[0], &s[1],
                                                     &s[2], &setType, &s[3], &s[4], &objType,
                                                     &s[5], &s[6], &s[7]),
            0);
  EXPECT_EQ(text(s[2]), "SET1");
  EXPECT_EQ(text(s[4]), "ann");
  EXPECT_EQ(setType, 1);
  EXPECT_EQ(objType, 0xFE);
  EXPECT_EQ(text(s[6]), "/d*");
  EXPECT_EQ(text(s[7]), "/?");
}

}  // namespace
