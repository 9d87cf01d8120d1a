// The object-information, node-access and archive verbs against bytes
// written from their layout tables, the request readers fed malformed
// verbs, and the display strings of the node's access rules.
#include "programs/vltagent/dicu/object_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/code_set.h"
#include "common/platform/attrib_translate.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/query_nodeaccess.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;

// Gives each test its own output buffer and the helpers that turn written hex into bytes and a
// packed verb back into a comparable string.
class ObjectVerbs : public ::testing::Test {
 protected:
  // Runs once before the suite's tests; the null check avoids a second initialization when
  // psNlsInfo is already set.
  static void SetUpTestSuite() {
    if (psNlsInfo == nullptr) psNlsInit();
  }
  // Filled with 0xEE instead of zero, so that a byte the packer forgets to clear differs from the
  // expected zero.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(40000, 0xEE);
  uint8_t* out() { return buffer.data(); }
  // Takes the length from the verb's own header, so it makes sense only after a successful pack. A
  // wrong length in the header then shows up as a size or content mismatch.
  Bytes sent() const {
    return Bytes(reinterpret_cast<const char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
  }
  // Two digits make a byte, so "5F" gives 5 * 16 + 15 = 95. Whatever is not 0-9 or A-F is skipped,
  // lower-case letters included, and a single digit left at the end is dropped.
  static Bytes hex(const std::string& text) {
    Bytes b;
    int high = -1;
    for (char c : text) {
      int v = isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'A' && c <= 'F')               ? c - 'A' + 10
                                                     : -1;
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        b += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    return b;
  }
  // Only borrows the bytes. Passing a temporary works inside one call expression, since it lives
  // until that expression ends; a pointer kept longer needs a named Bytes, like info in the
  // archive test.
  static const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
};

TEST_F(ObjectVerbs, ObjInfoQryRespOfOwnerAndGroupRoot) {
  PSObjInfo info = {};
  strcpy(info.userName, "root");
  strcpy(info.groupName, "root");
  // The year is two bytes, high first: 0x07EA is 2026.
  info.changeDate = {{0x07, 0xEA}, 12, 29, 23, 30, 1};
  ASSERT_EQ(dicu::dicuPackObjInfoQryResp(out(), info), 0);
  Bytes got = sent();
  // 79 fixed bytes plus two names of four characters at two bytes each.
  ASSERT_EQ(got.size(), 95u);
  // The header's length is 5F, or 95, and its version bytes at 12 are zero. Sixteen zero bytes
  // lead to the references at 30 and 34, each an offset from the end of the fixed part and a byte
  // length: 0 and 8, then 8 and 8. The date fills 38 to 44, and 34 more zero bytes complete the
  // 79.
  Bytes want = hex("00 00 08 A5 00 01 39 00 00 00 00 5F 00 00") + Bytes(16, '\0') +
               hex("00 00 00 08 00 08 00 08 07 EA 0C 1D 17 1E 01") + Bytes(34, '\0') +
               hex("00 72 00 6F 00 6F 00 74 00 72 00 6F 00 6F 00 74");
  EXPECT_EQ(ic_test::hexOf(got), ic_test::hexOf(want));
}

TEST_F(ObjectVerbs, ObjInfoQryRespWithoutNamesLeavesTheirReferencesZero) {
  PSObjInfo info = {};
  ASSERT_EQ(dicu::dicuPackObjInfoQryResp(out(), info), 0);
  Bytes got = sent();
  ASSERT_EQ(got.size(), 79u);
  // From the version at 12 to the end of the fixed part, 79 - 12 = 67 bytes. As the buffer held
  // 0xEE before, the zeros come from the packer.
  EXPECT_EQ(got.substr(12), Bytes(67, '\0'));
}

// The node reference sits where other verbs have their version, so this fails if finishing the
// verb leaves its version there. fileName is not set and must give a zero reference between those
// of dirName and type.
TEST_F(ObjectVerbs, NodeAccessQryRespHasNoVerbVersion) {
  dicu::NodeAccessRespInfo r;
  r.node = "N2";
  r.user = "root";
  r.fileSpace = "*";
  r.dirName = "*";
  r.type = "Backup";
  r.ruleNum = 1;
  ASSERT_EQ(dicu::dicuPackNodeAccessQryResp(out(), r), 0);
  // The texts take 4, 8, 2, 2 and 12 bytes, together 28, so the length is 56 + 28 = 84, or 54 in
  // hex. Their offsets add up in the same way: 0, 4, 0C, 0E and 10.
  Bytes want = hex("00 00 08 A5 00 01 88 00 00 00 00 54") +
               hex("00 00 00 04 00 04 00 08 00 0C 00 02 00 0E 00 02 00 00 00 00 00 10 00 0C "
                   "00 00 00 01") +
               Bytes(16, '\0') + VerbBytes::ucs2("N2") + VerbBytes::ucs2("root") +
               VerbBytes::ucs2("*") + VerbBytes::ucs2("*") + VerbBytes::ucs2("Backup");
  EXPECT_EQ(sent().size(), 84u);
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(ObjectVerbs, ArchQryRespFromItsTable) {
  dicu::ArchQryRespInfo r;
  r.fsID = 2;
  r.type = 1;
  r.hl = "/a";
  r.ll = "/f";
  r.copyGroup = 3;
  r.mgmtClass = 4;
  // Different halves, so that swapped words would be noticed; fileSize below does the same with 7
  // and 8.
  r.versId = 0x0000000500000006ULL;
  for (int i = 0; i < 5; ++i) r.restoreOrder.word[i] = static_cast<uint32_t>(i + 1);
  r.insDate = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
  r.expDate = {{0x07, 0xEB}, 1, 2, 3, 4, 5};
  r.descr = "d1";
  Bytes info = hex("01 02 03 04");
  r.objInfo = u(info);
  r.objInfoLength = 4;
  r.fileSize = 0x0000000700000008ULL;
  r.inexstat = 1;
  // createDate is left unset before this one, so a date written at 101 instead of 108 would fail
  // the comparison.
  r.lastAccessDate = {{0x07, 0xE9}, 1, 1, 1, 1, 1};
  r.retentionInitiated = 1;
  r.objHeld = 1;
  ASSERT_EQ(dicu::dicuPackArchQryResp(out(), r), 0);
  Bytes order;
  // Each word of restoreOrder is expected with its high byte first: three zero bytes, then 1 to 5.
  for (int i = 1; i <= 5; ++i) order += hex("00 00 00") + static_cast<char>(i);
  // The variable parts are listed in the order in which the packer adds them: hl, ll, descr, then
  // the object information. The two bytes at 12 are the version, 1 here, unlike in the two verbs
  // tested above.
  Bytes want = VerbBytes(0x11000, 140, 140)
                   .u16(12, 1)
                   .u32(14, 2)
                   .u16(18, 1)
                   .ucs(20, "/a")
                   .ucs(24, "/f")
                   .u32(28, 3)
                   .u32(32, 4)
                   .u32(40, 5)
                   .u32(44, 6)
                   .raw(48, order)
                   .raw(69, hex("07 EA 01 02 03 04 05"))
                   .raw(76, hex("07 EB 01 02 03 04 05"))
                   .ucs(83, "d1")
                   .bytes(88, info)
                   .u32(92, 7)
                   .u32(96, 8)
                   .u8(100, 1)
                   .raw(108, hex("07 E9 01 01 01 01 01"))
                   .u8(122, 1)
                   .u8(123, 1)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(ObjectVerbs, ArchDescQryRespOfASecondTypeFileSpace) {
  dicu::ArchDescRespInfo r;
  r.descr = "monthly";
  r.fsName = "/home";
  r.fsID = 9;
  r.owner = "ann";
  r.insDate = {{0x07, 0xEA}, 3, 4, 5, 6, 7};
  r.descrVer = 2;
  // Its two bytes differ, so the raw 70 00 expected at 38 also proves the byte order.
  r.codePage = 0x7000;
  ASSERT_EQ(dicu::dicuPackArchDescQryResp(out(), r), 0);
  Bytes want = VerbBytes(0x11200, 56, 56)
                   .u16(12, 1)
                   .ucs(14, "monthly")
                   .ucs(18, "/home")
                   .u32(22, 9)
                   .ucs(26, "ann")
                   .raw(30, hex("07 EA 03 04 05 06 07"))
                   .u8(37, 2)
                   .raw(38, hex("70 00"))
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

// A refusal is 136 whether the data is too long, a reference points past the end or the verb is
// too short. Each reader is also given a well-formed verb, to show that the refusal comes from the
// damage.
TEST_F(ObjectVerbs, RequestReadersRefuseWhatDoesNotFit) {
  uint8_t room[dicu::kObjInfoQryRoom];
  uint32_t length = 0;
  uint16_t confirms = 0;
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
  };
  // The first two cases sit on both sides of kObjInfoQryRoom. The third claims ten bytes where no
  // data follows, and the last has a fixed part of 20 bytes instead of 36. The good case must stay
  // first, because the checks after the loop rely on its values.
  const Case objInfo[] = {
      {"1556 bytes", VerbBytes(0x13800, 36, 36).u16(14, 4).bytes(16, Bytes(1556, 'x')).str(), 0},
      {"1557 bytes", VerbBytes(0x13800, 36, 36).bytes(16, Bytes(1557, 'x')).str(), 136},
      {"past the verb", VerbBytes(0x13800, 36, 36).ref(16, 0, 10).str(), 136},
      {"short", VerbBytes(0x13800, 20, 20).str(), 136},
  };
  for (const Case& c : objInfo) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dicu::dicuGetObjInfoQryRequest(u(c.verb), &confirms, room, &length), c.rc);
  }
  // Three refused verbs came after the good one, so these values show that a failed read leaves
  // the caller's length and confirms alone.
  EXPECT_EQ(length, 1556u);
  EXPECT_EQ(confirms, 4);

  dicu::ArchQryRequest a;
  // Only the second date, at 53, is given; reading insUpper from a neighbouring offset would miss
  // its year.
  Bytes arch = VerbBytes(0x10F00, 99, 99)
                   .u16(14, 5)
                   .ucs(16, "N")
                   .u32(20, 3)
                   .u8(24, 1)
                   .ucs(25, "/h")
                   .ucs(29, "/*")
                   .ucs(41, "ann")
                   .u8(45, 1)
                   .raw(53, hex("07 EA 01 01 00 00 00"))
                   .ucs(74, "d")
                   .u16(79, 0x7000)
                   .u8(81, 1)
                   .u8(82, 1)
                   .str();
  ASSERT_EQ(dicu::dicuGetArchQryRequest(u(arch), &a), 0);
  EXPECT_EQ(a.confirms, 5);
  EXPECT_EQ(a.node, "N");
  EXPECT_EQ(a.fsID, 3u);
  EXPECT_EQ(a.hl, "/h");
  EXPECT_EQ(a.ll, "/*");
  EXPECT_EQ(a.owner, "ann");
  EXPECT_EQ(a.insUpper.year[1], 0xEA);
  EXPECT_EQ(a.descr, "d");
  EXPECT_EQ(a.codePage, 0x7000);
  EXPECT_EQ(a.bIsMacHfsFS, 1);
  // The reference of descr claims two bytes of data in a verb that has none.
  EXPECT_EQ(dicu::dicuGetArchQryRequest(u(VerbBytes(0x10F00, 99, 99).ref(74, 0, 2).str()), &a), 136);
  dicu::ArchDescQryRequest d;
  Bytes desc = VerbBytes(0x11100, 60, 60).ucs(16, "N").ucs(20, "*").ucs(24, "o").u16(42, 0x7000).str();
  ASSERT_EQ(dicu::dicuGetArchDescQryRequest(u(desc), &d), 0);
  EXPECT_EQ(d.descr, "*");
  EXPECT_EQ(d.codePage, 0x7000);
  // Here the offset is not zero either: two bytes at 2, again with nothing behind the fixed part.
  EXPECT_EQ(dicu::dicuGetArchDescQryRequest(u(VerbBytes(0x11100, 60, 60).ref(24, 2, 2).str()), &d),
            136);
}

// The expected verb sets nothing at 26 and 38, the owner and the data type, so both must come out
// as zero.
TEST_F(ObjectVerbs, ObjSetDescQryRespFromItsTable) {
  dicu::ObjSetDescRespInfo r;
  r.descr = "weekly";
  r.fsName = "/";
  r.fsID = 1;
  r.insDate = {{0x07, 0xEA}, 2, 3, 4, 5, 6};
  r.descrVer = 3;
  ASSERT_EQ(dicu::dicuPackObjSetDescQryResp(out(), r), 0);
  Bytes want = VerbBytes(0x15000, 55, 55)
                   .u16(12, 1)
                   .ucs(14, "weekly")
                   .ucs(18, "/")
                   .u32(22, 1)
                   .raw(30, hex("07 EA 02 03 04 05 06"))
                   .u8(37, 3)
                   .str();
  // "weekly" and "/" are seven characters, 14 bytes behind the fixed part.
  EXPECT_EQ(sent().size(), 55u + 14u);
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(ObjectVerbs, ObjSetQryRespFromItsTableProtocolBeforeDescr) {
  dicu::ObjSetRespInfo r;
  r.objectSetName = "SET1";
  r.objectSetType = 1;
  r.tocExists = 1;
  // The list is one text, commas included; the packer does not split it.
  r.fsNameList = "/,/home";
  r.command = "gen";
  r.langAttr = "en";
  r.retention = 365;
  r.objectSetDataType = 2;
  r.generationDate = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
  // The halves of objId and baseObjId are 1, 2, 3 and 4, so a swap within or between the two
  // numbers would show.
  r.objId = 0x0000000100000002ULL;
  r.baseObjId = 0x0000000300000004ULL;
  r.nodeNmList = "ALPHA";
  r.baseDataType = 5;
  r.owner = "o";
  r.serverName = "S";
  r.descr = "weekly";
  r.protocol = 1;
  ASSERT_EQ(dicu::dicuPackObjSetQryResp(out(), r), 0);
  // The reference of descr covers 73 to 76 and protocol is the single byte at 77, although the
  // data of descr comes after the whole fixed part.
  Bytes want = VerbBytes(0x15200, 94, 94)
                   .u16(12, 1)
                   .ucs(14, "SET1")
                   .u8(18, 1)
                   .u8(19, 1)
                   .ucs(20, "/,/home")
                   .ucs(24, "gen")
                   .ucs(28, "en")
                   .u32(32, 365)
                   .u8(36, 2)
                   .raw(37, hex("07 EA 01 02 03 04 05"))
                   .u32(44, 1)
                   .u32(48, 2)
                   .u32(52, 3)
                   .u32(56, 4)
                   .ucs(60, "ALPHA")
                   .u8(64, 5)
                   .ucs(65, "o")
                   .ucs(69, "S")
                   .ucs(73, "weekly")
                   .u8(77, 1)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(ObjectVerbs, ObjSetDescRequestChecksAFileLocation) {
  // Builds a request that differs only in location and device type, so the results below depend on
  // those two alone.
  auto request = [](const std::string& location, uint8_t deviceType) {
    return VerbBytes(0x14900, 67, 67)
        .ucs(20, "*")
        .ucs(24, location)
        .u8(30, deviceType)
        .u8(31, 8)
        .str();
  };
  dicu::ObjSetDescQryRequest r;
  // The same missing path is refused for device type 1 and accepted for 2, where it is not looked
  // up.
  EXPECT_EQ(dicu::dicuGetObjSetDescQryRequest(u(request("/no/such/set.file", 1)), &r), 104);
  EXPECT_EQ(dicu::dicuGetObjSetDescQryRequest(u(request("/no/such/set.file", 2)), &r), 0);
  // A file that Linux provides for every process, so the success case needs no file of its own.
  EXPECT_EQ(dicu::dicuGetObjSetDescQryRequest(u(request("/proc/self/status", 1)), &r), 0);
  EXPECT_EQ(r.queryType, 8);
  // Broken framing is reported before any location is looked at, hence 136 and not 104.
  EXPECT_EQ(dicu::dicuGetObjSetDescQryRequest(u(VerbBytes(0x14900, 67, 67).ref(24, 0, 4).str()), &r),
            136);
  dicu::ObjSetQryRequest q;
  EXPECT_EQ(dicu::dicuGetObjSetQryRequest(u(VerbBytes(0x15100, 86, 86).ref(33, 0, 2).str()), &q),
            136);
  // The name has 60 characters, more than its buffer holds. It is shortened and the verb still
  // accepted, unlike object information that is too long, which is refused.
  Bytes setQry = VerbBytes(0x15100, 86, 86)
                     .ucs(33, std::string(60, 's'))
                     .u16(37, 1)
                     .u8(39, 1)
                     .u8(68, 2)
                     .u8(69, 1)
                     .str();
  ASSERT_EQ(dicu::dicuGetObjSetQryRequest(u(setQry), &q), 0);
  EXPECT_EQ(q.objectSetName.size(), 53u);  // a 54-byte buffer
  EXPECT_EQ(q.nodeType, 1);
  EXPECT_EQ(q.objectSetDataType, 2);
  EXPECT_EQ(q.tocReqd, 1);
}

TEST(NodeAccessStrings, RulesAsTheGuiShowsThem) {
  struct Case {
    const char* what;
    const char* fs;
    const char* hl;
    const char* ll;
    const char* fsName;  // null: the rule has no file-space number
    const char* owner;
    // In the cases below 11 is shown as "Backup" and 10 as "Archive".
    uint8_t repository;
    const char* fileSpace;
    const char* dirName;
    const char* fileName;
    const char* user;
    const char* type;
    // The default lets the rows without HFS names leave this value out.
    uint32_t hfs = 0;  // the file space holds HFS names
  };
  const Case cases[] = {
      {"every file of every space", "", "*", "/*", nullptr, "", 11, "*", "*", "", "root", "Backup"},
      {"a directory of the root space", "", "/data", "/*", "/", "ann", 10, "/", "/data", "*", "ann",
       "Archive"},
      {"a file of another space", "", "/sub/", "/f.txt", "/home", "bob", 11, "/home", "/sub/",
       "f.txt", "bob", "Backup"},
      {"the root directory of a space", "", "/", "/x", "/home", "", 11, "/home", "", "x", "root",
       "Backup"},
      {"no number, a named path", "", "/etc", "/*", nullptr, "", 11, "*", "", "*", "root",
       "Backup"},
      // HFS names are converted to this platform's form (the same names
      // here), nothing of the conversion's room is left on them.
      {"an HFS file", "", "/Docs/", "/a b.txt", "/Volumes/Mac", "", 11, "/Volumes/Mac", "/Docs/",
       "a b.txt", "root", "Backup", 1},
      {"an HFS directory of the root space", "", "/Users", "/*", "/", "", 10, "/", "/Users", "*",
       "root", "Archive", 1},
      {"every file of an HFS space", "", "*", "/*", "/Volumes/Mac", "", 11, "/Volumes/Mac", "",
       "*", "root", "Backup", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The test owns the spec and deletes it at the end of each round; the strings in the result
    // are compared before that.
    fileSpec_t* spec = fmNewFileSpec(c.fs, c.hl, c.ll);
    ASSERT_NE(spec, nullptr);
    dicu::NodeAccessRespInfo r = nodeAccessStrings(7, c.repository, "N2", c.owner, spec, c.fsName, c.hfs);
    EXPECT_EQ(r.node, "N2");
    EXPECT_EQ(r.user, c.user);
    EXPECT_EQ(r.fileSpace, c.fileSpace);
    EXPECT_EQ(r.dirName, c.dirName);
    // The length is compared as well, so that padding left behind by the HFS conversion shows as a
    // plain number.
    EXPECT_EQ(r.dirName.size(), strlen(c.dirName));
    EXPECT_EQ(r.fileName, c.fileName);
    EXPECT_EQ(r.fileName.size(), strlen(c.fileName));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.ruleNum, 7u);
    fmDeleteFileSpec(spec);
  }
}

}  // namespace
