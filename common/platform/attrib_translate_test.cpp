/*
 * Checks the attribute translation against byte sequences written by hand, so that a mistake made
 * alike in packing and unpacking still shows. depFixture() is the record behind kGolden and
 * depReadBack() is what survives the trip; most reading tests change one thing in those bytes, the
 * header or the length and compare the result field by field. The part is filled with 0xA5 before
 * a read, which exposes anything left uncleared. Further tests cover the seven-word form, the
 * local-backup codec, refused lengths and null pointers, and the display form, which runs with the
 * time zone set to UTC.
 */
#include "common/platform/attrib_translate.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/net_attrib_header.h"
#include "common/files/attrib.h"
#include "common/messages/trace_test_support.h"

namespace {

// The network form of depFixture(), written by hand from the table of the
// form: big-endian words, the 28 bytes at 37 as three 64-bit values and a
// 32-bit value lie in x86 memory (little-endian), zeros at 82.
const std::vector<uint8_t> kGolden = {
    0x08,                                            //   0 form version
    0x01, 0x02, 0x03, 0x04,                          //   1 inode
    0x00, 0x00, 0x81, 0xA4,                          //   5 mode 0100644
    0x00, 0x00, 0x03, 0xE8,                          //   9 uid 1000
    0x00, 0x00, 0x00, 0x64,                          //  13 gid 100
    0x5F, 0x5E, 0x10, 0x00,                          //  17 mtime
    0x5F, 0x5E, 0x10, 0x01,                          //  21 ctime
    0x00, 0x00, 0x00, 0xA8,                          //  25 ACL stream length 168
    0x5F, 0x5E, 0x10, 0x02,                          //  29 atime
    0x00, 0x00, 0x00, 0x21,                          //  33 KiB, low half only
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //  37 depBytes, verbatim
    0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  //
    0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,  //
    0x34, 0x33, 0x32, 0x31,                          //
    0x0B, 0xAD, 0xF0, 0x0D,                          //  65 ACL checksum
    0x00, 0x00, 0x00, 0x11,                          //  69 major device
    0x00, 0x00, 0x00, 0x22,                          //  73 minor device
    0x5A,                                            //  77 8-bit field
    0xA1, 0xB2,                                      //  78 first 16-bit field
    0xC3, 0xD4,                                      //  80 second 16-bit field
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //  82 zero
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  //  90 xattr size
    0xFE, 0xED, 0xFA, 0xCE,                          //  98 xattr checksum
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // 102 64-bit field of form 8
    0x99, 0xAA, 0xBB, 0xCC,                          // 110 32-bit field of form 8
};

// The multi-byte fields have distinct values, many with a different value in each byte, so a
// swapped field or a wrong byte order changes the packed result. A change here needs the same
// change in kGolden.
AttribDep depFixture() {
  AttribDep dep{};
  dep.depVersion = 8;
  dep.inode = 0x01020304;
  dep.mode = 0100644;
  dep.uid = 1000;
  dep.gid = 100;
  dep.mtime = 0x5F5E1000;
  dep.ctime = 0x5F5E1001;
  dep.aclSize = 168;
  dep.depReserved = 0xDEADBEEF;  // never travels
  dep.atime = 0x5F5E1002;
  dep.allocKB = 0x0000000700000021ULL;  // the high half never travels
  dep.altSize = 0x1122334455667788ULL;
  dep.altChecksum = 0x99AABBCC;
  dep.depReserved2 = 0xCAFEBABE;  // never travels
  // Copied as host integers: on a little-endian machine 0x0102030405060708 lies in memory as 08 07
  // 06 05 04 03 02 01, which is the order kGolden has from offset 37. The packer must copy these
  // bytes without swapping them.
  const uint64_t wide[3] = {0x0102030405060708ULL, 0x1112131415161718ULL,
                            0x2122232425262728ULL};
  const uint32_t narrow = 0x31323334;
  memcpy(dep.depBytes, wide, sizeof wide);
  memcpy(dep.depBytes + sizeof wide, &narrow, sizeof narrow);
  dep.aclChecksum = 0x0BADF00D;
  dep.rdevMajor = 0x11;
  dep.rdevMinor = 0x22;
  dep.extAttr = 0x5A;
  dep.fileTag1 = 0xA1B2;
  dep.fileTag2 = 0xC3D4;
  dep.xattrSize = 0x0000000100000002ULL;
  dep.xattrChecksum = 0xFEEDFACE;
  return dep;
}

// What a reader of form 8 gets back from kGolden.
AttribDep depReadBack() {
  AttribDep dep = depFixture();
  dep.depReserved = 0;
  dep.depReserved2 = 0;
  // Only the low 32 bits of 0x0000000700000021 are sent, so the 7 in the high half is lost and
  // 0x21 comes back.
  dep.allocKB = 0x21;
  return dep;
}

// transSrvAttribDep() chooses the form by majorVersion and client alone; the other two fields are
// just filled in.
NetAttribHdr header(uint8_t majorVersion, uint8_t client) {
  NetAttribHdr hdr{};
  hdr.majorVersion = majorVersion;
  hdr.minorVersion = 9;
  hdr.hdrLength = 22;
  hdr.client = client;
  return hdr;
}

// An Attrib whose platform part is all 0xA5, so that what the reader leaves
// uncleared shows.
Attrib dirtyAttrib(uint64_t size = 0) {
  // Only the platform part is dirtied. oldFormat stays 0 from the initialisation, so a test can
  // tell whether the reader set it.
  Attrib attrib{};
  memset(&attrib.dep, 0xA5, sizeof attrib.dep);
  attrib.size = size;
  return attrib;
}

// Compares field by field, so a failure names the field that differs. The reserved fields are
// compared as well, which proves that the reader cleared the 0xA5 filling there.
void expectDepEq(const AttribDep& got, const AttribDep& want) {
  EXPECT_EQ(got.depVersion, want.depVersion);
  EXPECT_EQ(got.inode, want.inode);
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.uid, want.uid);
  EXPECT_EQ(got.gid, want.gid);
  EXPECT_EQ(got.mtime, want.mtime);
  EXPECT_EQ(got.ctime, want.ctime);
  EXPECT_EQ(got.aclSize, want.aclSize);
  EXPECT_EQ(got.depReserved, want.depReserved);
  EXPECT_EQ(got.atime, want.atime);
  EXPECT_EQ(got.allocKB, want.allocKB);
  EXPECT_EQ(got.altSize, want.altSize);
  EXPECT_EQ(got.altChecksum, want.altChecksum);
  EXPECT_EQ(got.depReserved2, want.depReserved2);
  EXPECT_EQ(memcmp(got.depBytes, want.depBytes, sizeof got.depBytes), 0);
  EXPECT_EQ(got.aclChecksum, want.aclChecksum);
  EXPECT_EQ(got.rdevMajor, want.rdevMajor);
  EXPECT_EQ(got.rdevMinor, want.rdevMinor);
  EXPECT_EQ(got.extAttr, want.extAttr);
  EXPECT_EQ(got.fileTag1, want.fileTag1);
  EXPECT_EQ(got.fileTag2, want.fileTag2);
  EXPECT_EQ(got.xattrSize, want.xattrSize);
  EXPECT_EQ(got.xattrChecksum, want.xattrChecksum);
}

// ---- Packing ------------------------------------------------------------------

TEST(AttribPack, WritesTheTableByteForByte) {
  AttribDep dep = depFixture();
  // Four bytes longer than the form, so that a write past byte 113 would overwrite the 0xEE
  // checked at the end.
  std::vector<uint8_t> out(kGolden.size() + 4, 0xEE);  // 0xEE also fills the zero field
  EXPECT_EQ(transCliAttribDep(out.data(), &dep), 114);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 114), kGolden);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 114, out.end()),
            std::vector<uint8_t>(4, 0xEE));  // nothing past the form
}

TEST(AttribPack, NullPointersWriteNothing) {
  AttribDep dep = depFixture();
  uint8_t out[114];
  EXPECT_EQ(transCliAttribDep(nullptr, &dep), 0);
  EXPECT_EQ(transCliAttribDep(out, nullptr), 0);
}

// ---- Reading the table form ---------------------------------------------------

TEST(AttribUnpack, Form8GivesBackEveryTransmittedField) {
  NetAttribHdr hdr = header(8, 1);
  Attrib attrib = dirtyAttrib();
  ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, kGolden.data(), 114), 0);
  expectDepEq(attrib.dep, depReadBack());
  EXPECT_EQ(attrib.oldFormat, 0u);

  // And packing what was read gives the same bytes again.
  uint8_t again[114];
  // The bytes can match although the record lost data on the way: the reserved fields and the high
  // half of allocKB are not packed in the first place.
  ASSERT_EQ(transCliAttribDep(again, &attrib.dep), 114);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 114), kGolden);
}

TEST(AttribUnpack, EachFormReadsOnlyTheFieldsItCarries) {
  struct Case {
    uint8_t version;
    bool devices, tags, xattr, alt;
  };
  // The versions lie on both sides of each step in the reader: 1 and 2 for the device numbers, 4
  // and 5 for the tags, 6 and 7 for the xattr fields, 7 and 8 for the last two.
  const Case cases[] = {
      {0, false, false, false, false}, {1, false, false, false, false},
      {2, true, false, false, false},  {4, true, false, false, false},
      {5, true, true, false, false},   {6, true, true, false, false},
      {7, true, true, true, false},    {8, true, true, true, true},
  };
  NetAttribHdr hdr = header(8, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE("form " + std::to_string(c.version));
    std::vector<uint8_t> data = kGolden;
    // Only the version byte changes. The later fields keep their non-zero bytes, so one that is
    // read in too low a form shows up as a value where zero is expected.
    data[0] = c.version;
    Attrib attrib = dirtyAttrib();
    ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, data.data(), 114), 0);
    AttribDep want = depReadBack();
    want.depVersion = c.version;
    if (!c.devices) want.rdevMajor = want.rdevMinor = 0;
    if (!c.tags) want.fileTag1 = want.fileTag2 = 0;
    if (!c.xattr) want.xattrSize = want.xattrChecksum = 0;
    if (!c.alt) want.altSize = want.altChecksum = 0;
    expectDepEq(attrib.dep, want);
  }
}

TEST(AttribUnpack, TheZeroFieldIsNeverRead) {
  NetAttribHdr hdr = header(8, 1);
  std::vector<uint8_t> data = kGolden;
  // With 0xFF in place of the zeros, a reader that took the gap into some field would no longer
  // match depReadBack().
  memset(data.data() + 82, 0xFF, 8);
  Attrib attrib = dirtyAttrib();
  ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, data.data(), 114), 0);
  expectDepEq(attrib.dep, depReadBack());
}

TEST(AttribUnpack, LongerDataIsReadAsFarAsTheFormReaches) {
  NetAttribHdr hdr = header(8, 1);
  std::vector<uint8_t> data = kGolden;
  // The 86 added bytes are 0x77, a filling that must not turn up in the record; surplus length is
  // accepted, not refused.
  data.resize(200, 0x77);
  Attrib attrib = dirtyAttrib();
  ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, data.data(), 200), 0);
  expectDepEq(attrib.dep, depReadBack());
}

// The trace flags are globals that outlive a test, so they are switched off here before the base
// class takes down its own part. Otherwise later tests would run with tracing on.
class AttribUnpackTrace : public trace_test::TraceCase {
 protected:
  void TearDown() override {
    TR_GENERAL = 0;
    TR_FIOATTRIBS = 0;
    TraceCase::TearDown();
  }
};

TEST_F(AttribUnpackTrace, NewerFormsReadAsForm8WithATraceLine) {
  traceToConsole();
  NetAttribHdr hdr = header(8, 1);
  // 201 is left out on purpose: it selects the local-backup codec and does not reach the table
  // reader. Its neighbours 200 and 202 show that only that one value is special.
  for (uint8_t version : {9, 200, 202, 255}) {
    SCOPED_TRACE("form " + std::to_string(version));
    // Turns on one flag at a time, since either alone must be enough to produce the line.
    for (trFlag_t* flag : {&TR_GENERAL, &TR_FIOATTRIBS}) {
      TR_GENERAL = 0;
      TR_FIOATTRIBS = 0;
      *flag = 1;
      // Emptied for each pass, so the comparison below sees the output of a single call and would
      // also notice a line printed twice.
      trace_test::consoleText().clear();
      std::vector<uint8_t> data = kGolden;
      data[0] = version;
      Attrib attrib = dirtyAttrib();
      ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, data.data(), 114), 0);
      expectDepEq(attrib.dep, depReadBack());  // form 8, every field of it
      EXPECT_EQ(trace_test::consoleText(),
                "transSrvAttribDep(): ==============>Attrib type unknown (" +
                    std::to_string(version) + "): continuing <==============\n");
    }
  }
  // Form 8 itself is not remarked on.
  trace_test::consoleText().clear();
  // TR_FIOATTRIBS is still on from the last pass of the loop, so the empty text comes from the
  // version being known and not from tracing being off.
  Attrib attrib = dirtyAttrib();
  ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, kGolden.data(), 114), 0);
  EXPECT_EQ(trace_test::consoleText(), "");
}

// ---- The oldest form ----------------------------------------------------------

const std::vector<uint8_t> kOldForm = {
    0x00, 0x00, 0x00, 0x2A,  // inode 42
    0x00, 0x00, 0x41, 0xED,  // mode 040755
    0x00, 0x00, 0x00, 0x00,  // uid 0
    0x00, 0x00, 0x00, 0x03,  // gid 3
    0x3B, 0x9A, 0xCA, 0x00,  // mtime
    0x3B, 0x9A, 0xCA, 0x01,  // ctime
    0x00, 0x00, 0x00, 0x60,  // ACL stream length 96
};

TEST(AttribUnpackOldForm, SevenWordsMarkTheRecordAndRoundTheSizeUp) {
  struct Case {
    uint8_t majorVersion, client;
    uint64_t size, allocKB;
  };
  // The sizes cover zero, an exact multiple and a remainder: 5000 / 1024 is 4 with 904 left over,
  // hence 5. For UINT64_MAX the quotient is 2^54 - 1 with 1023 left over, hence 2^54; adding 1023
  // before dividing would have wrapped round to a tiny number.
  const Case cases[] = {
      {4, 1, 0, 0},          {4, 1, 1, 1},
      {4, 1, 1024, 1},       {4, 1, 1025, 2},
      {1, 1, 1048576, 1024}, {8, 2, 5000, 5},  // another client kind
      {8, 0, 2048, 2},       {4, 1, UINT64_MAX, 1ULL << 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.majorVersion) + " client " +
                 std::to_string(c.client) + " size " + std::to_string(c.size));
    NetAttribHdr hdr = header(c.majorVersion, c.client);
    // The size has to be in the record before the call, because the reader derives allocKB from
    // it; the seven words do not carry it.
    Attrib attrib = dirtyAttrib(c.size);
    ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, kOldForm.data(), 28), 0);
    // Starts from zero, so uid and the fields absent from the seven words, such as atime and the
    // checksums, are expected to be cleared.
    AttribDep want{};
    want.depVersion = 8;
    want.inode = 42;
    want.mode = 040755;
    want.gid = 3;
    want.mtime = 0x3B9ACA00;
    want.ctime = 0x3B9ACA01;
    want.aclSize = 96;
    want.allocKB = c.allocKB;
    expectDepEq(attrib.dep, want);
    EXPECT_EQ(attrib.oldFormat, 1u);
  }
}

// The lower edge of the table form: major version 5 with client 1 goes by the data's own version
// byte, while 4 in the test above still gives the seven words.
TEST(AttribUnpackOldForm, HeaderVersion5OfTheClientReadsTheTable) {
  NetAttribHdr hdr = header(5, 1);
  Attrib attrib = dirtyAttrib();
  ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, kGolden.data(), 114), 0);
  expectDepEq(attrib.dep, depReadBack());
  EXPECT_EQ(attrib.oldFormat, 0u);
}

// ---- The local-backup form ----------------------------------------------------

TEST(AttribLocalBackup, Form201GoesToTheLocalBackupCodecBothWays) {
  // The local-backup form over the platform part: version 201, seven bytes,
  // then its 64-, 16- and 32-bit values in host order.
  localBkupDepAttrib_t lb{};
  lb.lbVersion = 201;
  // Gives the bytes 0x31 to 0x37, so that a shifted or reversed copy would show.
  for (int i = 0; i < 7; ++i) lb.lbBytes[i] = static_cast<uint8_t>(0x31 + i);
  lb.lbValue64 = 0x0102030405060708ULL;
  lb.lbByte1 = 0x41;
  lb.lbByte2 = 0x42;
  lb.lbValue16 = 0x5152;
  lb.lbValue32 = 0x61626364;
  AttribDep dep{};
  // Lays the codec's structure over the start of the part. transCliAttribDep() looks at
  // depVersion, so this copy must put lbVersion's 201 there for the codec to be chosen.
  memcpy(&dep, &lb, sizeof lb);

  // 0xC9 is 201. The wide values are big-endian here, so 0x5152 becomes 51 52, and the lengths add
  // up to 1 + 7 + 8 + 1 + 1 + 2 + 4 = 24.
  const std::vector<uint8_t> golden = {0xC9, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                       0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                       0x41, 0x42, 0x51, 0x52, 0x61, 0x62, 0x63, 0x64};
  std::vector<uint8_t> out(114, 0xEE);
  ASSERT_EQ(transCliAttribDep(out.data(), &dep), 24);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 24), golden);
  EXPECT_EQ(out[24], 0xEE);  // the table form was not written

  NetAttribHdr hdr = header(8, 1);
  Attrib attrib = dirtyAttrib();
  ASSERT_EQ(transSrvAttribDep(&hdr, &attrib, golden.data(), 24), 0);
  // Compared as raw memory because the reader copies the whole structure back over the part, the
  // reverse of the copy made above.
  EXPECT_EQ(memcmp(&attrib.dep, &lb, sizeof lb), 0);
  // The rest of the platform part was cleared.
  const uint8_t* rest = reinterpret_cast<const uint8_t*>(&attrib.dep) + sizeof lb;
  EXPECT_EQ(std::vector<uint8_t>(rest, rest + (sizeof(AttribDep) - sizeof lb)),
            std::vector<uint8_t>(sizeof(AttribDep) - sizeof lb, 0));
}

// ---- Lengths and pointers from the peer ---------------------------------------

TEST(AttribUnpackChecks, DataShortOfWhatTheFormReadsIsRefusedAndLeavesThePartClear) {
  struct Case {
    uint8_t majorVersion, client, form;
    int length, rc;
  };
  // Most forms appear with the exact length they need and with one byte less, for example 102 and
  // 101 for form 7. Form 9 with 113 bytes fails because it is read as form 8. Zero and negative
  // lengths must also give 136, in the table form and in the seven-word form.
  const Case cases[] = {
      {8, 1, 8, 114, 0},    {8, 1, 8, 113, 136},   {8, 1, 9, 113, 136},
      {8, 1, 7, 102, 0},    {8, 1, 7, 101, 136},   {8, 1, 5, 82, 0},
      {8, 1, 6, 81, 136},   {8, 1, 4, 78, 0},      {8, 1, 1, 77, 136},
      {8, 1, 201, 24, 0},   {8, 1, 201, 23, 136},  {8, 1, 8, 0, 136},
      {8, 1, 8, -1, 136},   {4, 1, 0, 28, 0},      {4, 1, 0, 27, 136},
      {8, 2, 0, 0, 136},    {4, 1, 0, -5, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("header " + std::to_string(c.majorVersion) + " form " +
                 std::to_string(c.form) + " length " + std::to_string(c.length));
    // Exactly the bytes the peer sent, so that a read past them is caught by
    // the address sanitizer.
    std::vector<uint8_t> source = c.form == 201 ? std::vector<uint8_t>(24, 0x11) : kGolden;
    // Under header version 4 this is no version byte but the top byte of the inode, so its value
    // does not affect the result.
    source[0] = c.form;
    size_t sent = static_cast<size_t>(std::max(c.length, 0));
    // A length of zero or below copies nothing but still passes a non-null pointer, so the answer
    // is 136 from the length check and not 109 from the null check.
    std::unique_ptr<uint8_t[]> data(new uint8_t[std::max<size_t>(sent, 1)]);
    memcpy(data.get(), source.data(), sent);
    NetAttribHdr hdr = header(c.majorVersion, c.client);
    Attrib attrib = dirtyAttrib(4096);
    EXPECT_EQ(transSrvAttribDep(&hdr, &attrib, data.get(), c.length), c.rc);
    // The part must be zero throughout, not just unread, as it held 0xA5 before the call.
    // oldFormat must be 0 even where the header chose the seven-word form, since that reader
    // checks the length before it marks the record.
    if (c.rc != 0) {
      EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&attrib.dep),
                                     reinterpret_cast<uint8_t*>(&attrib.dep) + sizeof attrib.dep),
                std::vector<uint8_t>(sizeof attrib.dep, 0));
      EXPECT_EQ(attrib.oldFormat, 0u);
    }
  }
}

TEST(AttribUnpackChecks, NullPointersGive109) {
  NetAttribHdr hdr = header(8, 1);
  Attrib attrib = dirtyAttrib();
  EXPECT_EQ(transSrvAttribDep(&hdr, nullptr, kGolden.data(), 114), 109);
  EXPECT_EQ(transSrvAttribDep(&hdr, &attrib, nullptr, 114), 109);
  EXPECT_EQ(attrib.dep.inode, 0u);  // cleared before the refusal
  // Dirtied again because the refusal above has already cleared the part; without this the next
  // check would pass even if nothing were cleared.
  attrib = dirtyAttrib();
  EXPECT_EQ(transSrvAttribDep(nullptr, &attrib, kGolden.data(), 114), 109);
  EXPECT_EQ(attrib.dep.inode, 0u);
}

// ---- Other platforms ----------------------------------------------------------

TEST(AttribForeign, AnotherPlatformsPartIsClearedAnd922) {
  AttribDep dep = depFixture();
  // The bytes are a valid form 8 part, yet the answer is 922: the function looks at neither the
  // data nor the other arguments.
  EXPECT_EQ(psCrossClientCnvtAttribs(&dep, kGolden.data(), 114, 4096, 3, 8), 922);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&dep);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof dep),
            std::vector<uint8_t>(sizeof dep, 0));
  EXPECT_EQ(psCrossClientCnvtAttribs(nullptr, nullptr, 0, 0, 0, 0), 922);
}

// ---- Display form -------------------------------------------------------------

class ObjAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz = tz != nullptr;
    // The value is copied because the pointer from getenv() may no longer hold it once setenv()
    // has replaced the variable.
    if (hadTz) savedTz = tz;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; localtime_r(), for one, need not look at the
    // variable again by itself.
    tzset();
  }
  void TearDown() override {
    // hadTz separates a TZ that was set but empty from one that was not set, so the environment
    // ends up as it was found.
    if (hadTz)
      setenv("TZ", savedTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool hadTz = false;
  std::string savedTz;
};

TEST_F(ObjAttributes, NamesOfTheIdsAndTheChangeDateInLocalTime) {
  AttribDep dep{};
  dep.uid = 0;
  dep.gid = 0;
  // A different number for each part that could be confused would not fit the first day, so one
  // day, hour, minute and second are added to the epoch: 90061 seconds in all.
  dep.ctime = 86400 + 3600 + 60 + 1;  // 1970-01-02 01:01:01 UTC
  dep.mtime = 999;                    // not the date shown
  PSObjInfo info{};
  ASSERT_EQ(psGetObjAttributes(&dep, &info), 0);
  EXPECT_STREQ(info.userName, "root");
  char group0[kIdNameSize];
  // The expected group name is looked up and not spelled out, because group 0 has different names
  // on different systems.
  GidToName(0, group0);
  EXPECT_STREQ(info.groupName, group0);
  // The year takes two bytes, high byte first: 0x07B2 is 1970. Month, day, hour, minute and second
  // follow with one byte each.
  const uint8_t date[7] = {0x07, 0xB2, 1, 2, 1, 1, 1};
  EXPECT_EQ(memcmp(&info.changeDate, date, sizeof date), 0);
}

TEST_F(ObjAttributes, IdsWithoutAnEntryShowAsTheirNumbers) {
  const uint32_t unknown = 1987654321u;
  // The test needs an id that this machine's user and group databases do not know; if either has
  // an entry, it stops here and not with a misleading name mismatch.
  ASSERT_EQ(getpwuid(unknown), nullptr);
  ASSERT_EQ(getgrgid(unknown), nullptr);
  AttribDep dep{};
  dep.uid = unknown;
  dep.gid = unknown;
  PSObjInfo info{};
  ASSERT_EQ(psGetObjAttributes(&dep, &info), 0);
  EXPECT_STREQ(info.userName, "1987654321");
  EXPECT_STREQ(info.groupName, "1987654321");
  EXPECT_EQ(psGetObjAttributes(nullptr, &info), 109);
  EXPECT_EQ(psGetObjAttributes(&dep, nullptr), 109);
}

}  // namespace
