#include "common/verbs/attrib_net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/files/attrib.h"
#include "common/core/common_startup.h"
#include "common/options/client_options.h"
#include "common/platform/attrib_translate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The current header, byte by byte from its table (integers big-endian).
struct Header {
  uint8_t major = 8, minor = 9, hdrLength = 22;
  uint16_t depLength = 114;
  uint8_t os = 12, fs = 7, client = 1;
  uint64_t size = 0x0000000100000002ull;
  uint16_t type = 0x0009;
  uint8_t flags1 = 0, flags2 = 0, build = 0x33, mod = 0x05;
};

Bytes headerBytes(const Header& h) {
  return Bytes{h.major,
               h.minor,
               h.hdrLength,
               static_cast<uint8_t>(h.depLength >> 8),
               static_cast<uint8_t>(h.depLength),
               h.os,
               h.fs,
               h.client,
               0x00, 0x00, 0x00, 0x01,  // size high word
               0x00, 0x00, 0x00, 0x02,  // size low word
               static_cast<uint8_t>(h.type >> 8),
               static_cast<uint8_t>(h.type),
               h.flags1,
               h.flags2,
               h.build,
               h.mod};
}

// A platform part of form 8: the version byte, inode 0x01020304 and mode
// 0100644 at its front, zeros behind.
Bytes platformPart(size_t length = 114) {
  Bytes dep(length, 0);
  dep[0] = 8;
  dep[1] = 0x01, dep[2] = 0x02, dep[3] = 0x03, dep[4] = 0x04;
  dep[5] = 0x00, dep[6] = 0x00, dep[7] = 0x81, dep[8] = 0xA4;
  return dep;
}

Bytes record(const Header& h, const Bytes& dep) {
  Bytes out = headerBytes(h);
  out.resize(h.hdrLength, 0xEE);  // a longer header's unknown bytes
  out.insert(out.end(), dep.begin(), dep.end());
  return out;
}
Bytes record(const Header& h) { return record(h, platformPart(h.depLength)); }

// Runs with the process's options of the given client type.
class AttribNet : public ::testing::Test {
 protected:
  void SetUp() override { saved = optionsP; }
  void TearDown() override { optionsP = saved; }
  void useClientType(cliType_t type) {
    options = std::make_unique<clientOptions>(type);
    optionsP = options.get();
  }
  int read(const Bytes& bytes) {
    memset(&attrib, 0, sizeof attrib);
    return NetToAttrib(&attrib, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  clientOptions* saved = nullptr;
  std::unique_ptr<clientOptions> options;
  Attrib attrib{};
};

bool platformPartIsZero(const Attrib& a) {
  static const AttribDep zero{};
  return memcmp(&a.dep, &zero, sizeof zero) == 0;
}

TEST_F(AttribNet, CurrentRecordFillsTheHeaderFieldsAndHandsThePlatformPartOn) {
  Header h;
  h.flags1 = 0x20;
  ASSERT_EQ(read(record(h)), 0);
  EXPECT_EQ(attrib.os, 12);
  EXPECT_EQ(attrib.fs, 7);
  EXPECT_EQ(attrib.client, 1);
  EXPECT_EQ(attrib.size, 0x0000000100000002ull);
  EXPECT_EQ(attrib.type, 9);
  EXPECT_EQ(attrib.flags, kAttribFlagCompressed);
  EXPECT_EQ(attrib.build, 0x33);
  EXPECT_EQ(attrib.mod, 5);
  EXPECT_EQ(attrib.attrOnly, 0u);
  EXPECT_EQ(attrib.oldFormat, 0u);
  // The 114 bytes at 22 reached the platform reader.
  EXPECT_EQ(attrib.dep.depVersion, 8);
  EXPECT_EQ(attrib.dep.inode, 0x01020304u);
  EXPECT_EQ(attrib.dep.mode, 0100644u);
}

// Which flag bits each version reads, and build, mod and attrOnly.
TEST_F(AttribNet, FlagBitsBuildModAndAttrOnlyFollowTheVersion) {
  struct Case {
    uint8_t major, minor, flags1, flags2, mod;
    uint16_t flags;
    uint8_t build, wantMod;
    uint32_t attrOnly;
  } cases[] = {
      {8, 9, 0xFF, 0xFF, 0x85, 0x0FFF, 0x33, 5, 1},  // everything; flag byte 2 bits 4-7 dropped
      {8, 8, 0xFF, 0xFF, 0x85, 0x007F, 0x33, 5, 1},  // minor 8: no bit 7, no flag byte 2
      {7, 9, 0xA1, 0x03, 0x05, 0x03A1, 0x33, 5, 0},  // encrypted AES, client key
      {6, 9, 0x7F, 0xFF, 0x85, 0x003F, 0, 0, 0},     // major 6: no bit 6, bytes 20 and 21 ignored
      {5, 0, 0x18, 0x00, 0x00, 0x0018, 0, 0, 0},     // migration state only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "major " << int(c.major) << " minor " << int(c.minor));
    Header h;
    h.major = c.major, h.minor = c.minor, h.flags1 = c.flags1, h.flags2 = c.flags2, h.mod = c.mod;
    ASSERT_EQ(read(record(h)), 0);
    EXPECT_EQ(attrib.flags, c.flags);
    EXPECT_EQ(attrib.build, c.build);
    EXPECT_EQ(attrib.mod, c.wantMod);
    EXPECT_EQ(attrib.attrOnly, c.attrOnly);
  }
}

TEST_F(AttribNet, NewerMajorIsRefusedButKeepsWhatTheQueryReadersShow) {
  Header h;
  h.major = 9;
  ASSERT_EQ(read(record(h)), kRcUnknownAttribFormat);
  EXPECT_EQ(attrib.type, kAttribTypeNewerFormat);
  EXPECT_EQ(attrib.flags & kAttribFlagBadFormat, kAttribFlagBadFormat);
  EXPECT_EQ(attrib.size, 0x0000000100000002ull);
  EXPECT_EQ(attrib.os, 12);
  EXPECT_EQ(attrib.fs, 7);
  EXPECT_EQ(attrib.client, 1);
  EXPECT_TRUE(platformPartIsZero(attrib));
}

TEST_F(AttribNet, ApiRecordIsReadUnlessTheLocalClientTypeIs2) {
  Header h;
  h.client = 2;
  useClientType(CLBackup);
  ASSERT_EQ(read(record(h)), 0);
  EXPECT_EQ(attrib.client, 2);
  EXPECT_EQ(attrib.size, 0x0000000100000002ull);
  EXPECT_TRUE(platformPartIsZero(attrib));

  useClientType(GUIBackup);
  EXPECT_EQ(read(record(h)), kRcUnknownAttribFormat);
  EXPECT_EQ(attrib.size, 0u);  // nothing filled
}

TEST_F(AttribNet, ClientKindsOtherThan1And2AndUnknownMajorsAre122) {
  for (auto [major, client] : {std::pair<uint8_t, uint8_t>{8, 3}, {8, 0}, {3, 1}, {4, 1}, {0, 1}}) {
    Header h;
    h.major = major, h.client = client;
    SCOPED_TRACE(testing::Message() << "major " << int(major) << " client " << int(client));
    EXPECT_EQ(read(record(h)), kRcUnknownAttribFormat);
    EXPECT_NE(attrib.type, kAttribTypeNewerFormat);
  }
}

TEST_F(AttribNet, AnotherPlatformsRecordIsReadWithAnEmptyPlatformPart) {
  Header h;
  h.os = 3;
  ASSERT_EQ(read(record(h)), 0);
  EXPECT_EQ(attrib.os, 3);
  EXPECT_EQ(attrib.size, 0x0000000100000002ull);
  EXPECT_TRUE(platformPartIsZero(attrib));
}

TEST_F(AttribNet, OldRecordIsMarkedAndReadWithItsShortHeader) {
  // Major 2: dependent length 28, os 12, fs 4, size 0x00012345, type 2, then
  // the oldest platform part: seven big-endian words.
  Bytes bytes = {2, 28, 12, 4, 0x00, 0x01, 0x23, 0x45, 0x00, 0x02};
  Bytes dep(28, 0);
  dep[0] = 0x0A, dep[1] = 0x0B, dep[2] = 0x0C, dep[3] = 0x0D;  // inode
  bytes.insert(bytes.end(), dep.begin(), dep.end());
  ASSERT_EQ(read(bytes), 0);
  EXPECT_EQ(attrib.oldFormat, 1u);
  EXPECT_EQ(attrib.os, 12);
  EXPECT_EQ(attrib.fs, 4);
  EXPECT_EQ(attrib.client, 1);
  EXPECT_EQ(attrib.size, 0x12345u);
  EXPECT_EQ(attrib.type, 2);
  EXPECT_EQ(attrib.dep.inode, 0x0A0B0C0Du);

  bytes[2] = 3;  // another platform: read, the part left empty
  ASSERT_EQ(read(bytes), 0);
  EXPECT_TRUE(platformPartIsZero(attrib));
}

// Stated lengths are checked against the field the verb carried.
TEST_F(AttribNet, LengthsPastTheFieldAre122) {
  Header h;
  Bytes whole = record(h);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty field", {}},
      {"header cut at 21 bytes", Bytes(whole.begin(), whole.begin() + 21)},
      {"platform part one byte short", Bytes(whole.begin(), whole.end() - 1)},
      {"header length past the field", [&] {
         Bytes b = whole;
         b[2] = 200;
         return b;
       }()},
      {"old form's part past the field", Bytes{2, 28, 12, 4, 0, 0, 0, 1, 0, 2, 0, 0}},
      {"old form shorter than its header", Bytes{2, 0, 12, 4, 0}},
      {"major 6 shorter than flag byte 1", Bytes(whole.begin(), whole.begin() + 18)},
      // Nothing behind the major byte, not even the dependent length.
      {"old form 1 of its major byte alone", Bytes{1}},
      {"old form 2 of its major byte alone", Bytes{2}},
  };
  cases[6].bytes[0] = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.bytes), kRcUnknownAttribFormat);
    EXPECT_TRUE(platformPartIsZero(attrib));
  }
}

// A part the field holds but the platform reader finds short is its answer.
TEST_F(AttribNet, ShortPlatformPartGivesThePlatformReadersCode) {
  Header h;
  h.depLength = 20;
  EXPECT_EQ(read(record(h)), kRcAttribBadLength);
  EXPECT_TRUE(platformPartIsZero(attrib));
}

class ApiNet : public ::testing::Test {
 protected:
  int read(const Bytes& bytes) {
    attrib = ApiReturnAttrib{};
    attrib.objInfo = buffer.data();
    return ApiNetToAttrib(&attrib, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Exactly the size the API keeps, so that a copy past it trips the sanitizer.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxObjInfoSize);
  ApiReturnAttrib attrib{};
};

TEST_F(ApiNet, EncryptionByteByKeyTypeAndAlgorithm) {
  struct Case {
    uint8_t flags1, flags2, encrypt, compressed;
  } cases[] = {
      {0x80, 0x03, 0xC2, 2},  // AES with the client key
      {0x80, 0x02, 0x82, 2},
      {0x80, 0x01, 0xC1, 2},
      {0xA0, 0x00, 0x81, 1},  // DES, compressed
      {0x20, 0x03, 0x00, 1},  // not encrypted: flag byte 2 means nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.flags1) << " " << int(c.flags2));
    Header h;
    h.client = 2, h.flags1 = c.flags1, h.flags2 = c.flags2, h.mod = 0x85, h.depLength = 5;
    ASSERT_EQ(read(record(h, Bytes{1, 2, 3, 4, 5})), 0);
    EXPECT_EQ(attrib.encrypt, c.encrypt);
    EXPECT_EQ(attrib.compressed, c.compressed);
    EXPECT_EQ(attrib.mod, 0x85);  // the whole byte
    EXPECT_EQ(attrib.build, 0x33);
    EXPECT_EQ(attrib.size, 0x0000000100000002ull);
    EXPECT_EQ(attrib.objInfoLength, 5);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{1, 2, 3, 4, 5}));
  }
}

TEST_F(ApiNet, ApplicationInformationAndMajor5And6CopyFromTheirFixedOffsets) {
  // Major 4: length at 2, data at 4.
  ASSERT_EQ(read(Bytes{4, 0, 0, 3, 'a', 'b', 'c'}), 0);
  EXPECT_EQ(attrib.objInfoLength, 3);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "abc");
  EXPECT_EQ(attrib.compressed, 0);

  // Major 6 of client 3: length at 3, data at 20 whatever the header length.
  Header h;
  h.major = 6, h.client = 3, h.hdrLength = 22, h.depLength = 2;
  Bytes bytes = headerBytes(h);
  bytes.resize(20);
  bytes.push_back('x');
  bytes.push_back('y');
  ASSERT_EQ(read(bytes), 0);
  EXPECT_EQ(attrib.objInfoLength, 2);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "xy");
  EXPECT_EQ(attrib.size, 0x0000000100000002ull);
}

TEST_F(ApiNet, ABackupArchiveClientsRecordGivesItsSizeAlone) {
  Header h;
  h.depLength = 6;
  ASSERT_EQ(read(record(h, Bytes(6, 9))), 0);
  EXPECT_EQ(attrib.size, 0x0000000100000002ull);
  EXPECT_EQ(attrib.objInfoLength, 0);
  EXPECT_EQ(attrib.encrypt, 0);
  Bytes cut = record(h, Bytes(6, 9));
  cut.resize(12);
  EXPECT_EQ(read(cut), kRcUnknownAttribFormat);
}

TEST_F(ApiNet, RefusedRecords) {
  Header api;
  api.client = 2, api.depLength = 4;
  Bytes good = record(api, Bytes(4, 1));
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"newer major", [&] { Bytes b = good; b[0] = 9; return b; }()},
      {"old major", [&] { Bytes b = good; b[0] = 2; return b; }()},
      {"object information past the field", Bytes(good.begin(), good.end() - 1)},
      {"application data past the field", Bytes{3, 0, 0, 9, 1, 2}},
      {"more than the API keeps", [] {
         Bytes b{4, 0, 0x06, 0x01};  // 1,537 bytes
         b.resize(4 + kMaxObjInfoSize + 1, 7);
         return b;
       }()},
      {"empty field", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.bytes), kRcUnknownAttribFormat);
    EXPECT_EQ(attrib.encrypt, 0);
  }
}

TEST(CnvtName, Os14UpperCasesBothNamesAndOthersStayAsTheyAre) {
  Bytes bytes = record(Header{});
  // A case map behind the platform part: length 1, all lower case.
  bytes.push_back(1);
  bytes.push_back(0x01);
  bytes.push_back(0x01);
  char hl[] = "/Home/Dir";
  char ll[] = "/File.txt";
  CnvtName(bytes.data(), static_cast<uint32_t>(bytes.size()), hl, ll, 14);
  EXPECT_STREQ(hl, "/HOME/DIR");
  EXPECT_STREQ(ll, "/FILE.TXT");

  char hl2[] = "/Home/Dir";
  char ll2[] = "/File.txt";
  CnvtName(bytes.data(), static_cast<uint32_t>(bytes.size()), hl2, ll2, 12);
  EXPECT_STREQ(hl2, "/Home/Dir");  // every file system here is case-sensitive
  EXPECT_STREQ(ll2, "/File.txt");
  // A record cut short of its own header is never read past.
  CnvtName(bytes.data(), 3, hl2, ll2, 12);
  EXPECT_STREQ(hl2, "/Home/Dir");
}

}  // namespace
