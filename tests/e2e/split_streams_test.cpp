// Objects with an access control list go to vltserver as two stream parts,
// the ACL first, with marker verbs between them: a selective backup through
// vltc of a file with a named-user ACL, a file without one and an empty file
// with one, checked in the data files vltserver keeps (the bytes as the data
// header and stream tables lay them out) and restored elsewhere by vltc
// with their bytes, modes and ACLs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform/acl.h"
#include "common/platform/platform_constants.h"
#include "common/platform/privilege_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"
#include "tests/e2e/stored_data_test_support.h"

namespace vltc_test {
namespace {

using Bytes = std::string;

constexpr size_t kBigSize = 100 * 1024;

// The data header in front of each stream part of an uncompressed,
// unencrypted object.
Bytes dataHeader() {
  return Bytes("\x80"       // marker
               "\x03"       // version
               "\x00"       // compression: none
               "\x00"       // encryption type: none
               "\x22"       // build 34
               "\x00"       // modification level
               "\x00\x00\x00\x00",  // key check value, u32 big-endian: 0 unencrypted
               10);
}

// A stream block header: the type, then the 64-bit length big-endian.
Bytes blockHeader(uint8_t type, uint64_t length) {
  Bytes b(1, static_cast<char>(type));
  for (int shift = 56; shift >= 0; shift -= 8) b += static_cast<char>((length >> shift) & 0xFF);
  return b;
}

Bytes le64(uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// One ACL entry in the platform's 12-byte form, machine byte order.
Bytes aclEntry(int32_t type, uint32_t id, uint16_t perm) {
  aclent_t e{type, id, perm, 0};
  return Bytes(reinterpret_cast<const char*>(&e), sizeof e);
}

// The structured ACL buffer of a file with mode 0644, owner, group and one
// named user with read access; the sub-block's OsVersion and FsType depend
// on the host and its file system, so they are taken from the buffer seen.
Bytes aclBuffer(uid_t owner, gid_t group, uid_t named, const Bytes& seen) {
  using namespace platform;
  Bytes entries = aclEntry(kAclUserObj, owner, kAclPermRead | kAclPermWrite) +
                  aclEntry(kAclUser, named, kAclPermRead) +
                  aclEntry(kAclGroupObj, group, kAclPermRead) + aclEntry(kAclMask, 0, kAclPermRead) +
                  aclEntry(kAclOtherObj, 0, kAclPermRead);
  const uint64_t aclSize = entries.size();           // 5 entries of 12 bytes: 60
  const uint64_t padded = (aclSize + 7) / 8 * 8;     // 64
  const uint64_t subLength = 72 + padded;            // 136
  const uint64_t total = 24 + subLength;             // 160
  Bytes hostWords = seen.size() >= 24 + 32 ? seen.substr(24 + 16, 16) : Bytes(16, '?');
  return le64(1)               // buffer version
         + le64(total)         // total length
         + le64(1)             // one sub-block
         + le64(subLength)     // sub-block length
         + le64(2)             // OsId: this platform
         + hostWords           // OsVersion, FsType
         + le64(0)             // reserved
         + le64(0)             // AclType: POSIX
         + le64(0) + le64(0)   // reserved
         + le64(aclSize)       // AclSize
         + entries + Bytes(padded - aclSize, '\0');
}

// The 13-byte marker verb: u16 0, code 8, magic 0xA5, u32 type 0x400, u32
// length 13, then 1 (metadata ends) or 2 (data starts).
Bytes markerVerb(uint8_t which) {
  return Bytes("\x00\x00\x08\xA5\x00\x00\x04\x00\x00\x00\x00\x0D", 12) +
         Bytes(1, static_cast<char>(which));
}

// A data file of vltserver as its records: kind 1 payload, kind 2 a marker
// verb kept whole; each record a kind byte and a 32-bit big-endian length.
struct Record {
  uint8_t kind;
  Bytes bytes;
};

std::vector<Record> recordsOf(const Bytes& file) {
  std::vector<Record> records;
  size_t at = 0;
  while (at + 5 <= file.size()) {
    uint32_t length = 0;
    for (int i = 1; i <= 4; ++i) length = (length << 8) | static_cast<uint8_t>(file[at + i]);
    if (at + 5 + length > file.size()) break;
    records.push_back({static_cast<uint8_t>(file[at]), file.substr(at + 5, length)});
    at += 5 + length;
  }
  EXPECT_EQ(at, file.size()) << "a data file ends inside a record";
  return records;
}

// The records as kind-2 markers shown whole and payload runs joined: what
// vltserver keeps, in order, with the payload between markers in one piece.
std::vector<Bytes> runsOf(const std::vector<Record>& records) {
  std::vector<Bytes> runs;
  bool inPayload = false;
  for (const Record& r : records) {
    if (r.kind == 1 && inPayload) {
      runs.back() += r.bytes;
    } else {
      runs.push_back(r.kind == 1 ? r.bytes : "marker:" + r.bytes);
      inPayload = r.kind == 1;
    }
  }
  return runs;
}

Bytes hexOf(const Bytes& b, size_t most = 64) {
  Bytes out;
  char two[4];
  for (size_t i = 0; i < b.size() && i < most; ++i) {
    std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(b[i]));
    out += two;
  }
  return out + (b.size() > most ? "..." : "");
}

// What a shell command wrote to its standard output; its exit status in *status.
Bytes commandOutput(const std::string& command, int* status) {
  Bytes out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
  *status = pclose(p);
  return out;
}

// The non-trivial ACLs of a tree as getfacl lists them, owner and group
// lines left out (the comparison of the demo script).
Bytes aclListing(const std::string& dir) {
  int status = 0;
  Bytes all = commandOutput("cd '" + dir + "' && getfacl -R -P -s . 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << dir;
  std::istringstream in(all);
  Bytes kept, line;
  while (std::getline(in, line))
    if (line.rfind("# owner:", 0) != 0 && line.rfind("# group:", 0) != 0) kept += line + "\n";
  return kept;
}

class SplitStreams : public SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    user = platform_test::testUser();
    ASSERT_TRUE(user.found) << "needs the test user vlttest (scripts/install_deps.sh)";
    tree = root.path() + "/tree";
    dst = root.path() + "/dst";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    std::mt19937 random(30);
    big.resize(kBigSize);
    for (char& c : big) c = static_cast<char>(random());
    writeFile(tree + "/with acl.bin", big, 0644, 1700001000);
    writeFile(tree + "/plain.txt", "no acl on this one\n", 0640, 1700001100);
    writeFile(tree + "/empty with acl", "", 0644, 1700001200);
    for (const char* name : {"/with acl.bin", "/empty with acl"}) {
      int status = 0;
      commandOutput("setfacl -m u:" + std::string(platform_test::kTestUserName) + ":r '" + tree +
                        name + "' 2>&1",
                    &status);
      ASSERT_EQ(status, 0) << "the temporary directory takes no ACLs (or no setfacl)";
    }
    startServer();
  }
  int vltc(std::vector<std::string> args) {
    args.push_back("-password=secret1");
    return run(args, "", &out, &err);
  }
  // The stored data of the backup object whose low-level name ends in name.
  Bytes storedData(const std::string& name) {
    std::string listing;
    EXPECT_EQ(runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    std::istringstream lines(listing);
    std::string line, id;
    int found = 0;
    while (std::getline(lines, line))
      if (line.find(name + "\" owner=") != std::string::npos &&
          line.find(" repo=backup ") != std::string::npos) {
        id = line.substr(0, 16);
        ++found;
      }
    EXPECT_EQ(found, 1) << listing;
    if (found != 1) return "";
    return stored_data_test::storedBytes(dataDir, std::stoull(id, nullptr, 16));
  }

  platform_test::TestUser user;
  std::string tree, dst, out, err;
  Bytes big;
};

TEST_F(SplitStreams, TheACLTravelsAsItsOwnPartAndComesBackWithTheFiles) {
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;

  struct stat st {};
  ASSERT_EQ(stat((tree + "/with acl.bin").c_str(), &st), 0);
  const Bytes metadataEnd = blockHeader(0x63, 0);

  {
    SCOPED_TRACE("the file with an ACL");
    std::vector<Bytes> runs = runsOf(recordsOf(storedData("with acl.bin")));
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0], "marker:" + markerVerb(1));
    // Header, version 5, the structured ACL block of 160 bytes, the end of
    // the metadata part.
    const Bytes& meta = runs[1];
    ASSERT_GE(meta.size(), 20u) << hexOf(meta);
    Bytes acl = aclBuffer(st.st_uid, st.st_gid, user.uid, meta.substr(20));
    EXPECT_EQ(hexOf(meta, 400),
              hexOf(dataHeader() + "\x05" + blockHeader(0x23, acl.size()) + acl + metadataEnd, 400));
    EXPECT_EQ(runs[2], "marker:" + markerVerb(2));
    // The data part: its own header and version byte, then the file data.
    const Bytes dataPart = dataHeader() + "\x05" + blockHeader(0x02, kBigSize);
    EXPECT_EQ(hexOf(runs[3].substr(0, dataPart.size())), hexOf(dataPart));
    EXPECT_EQ(runs[3].size(), dataPart.size() + kBigSize);
    EXPECT_TRUE(runs[3].substr(dataPart.size()) == big) << "the file data is not kept in order";
  }
  {
    SCOPED_TRACE("the file without an ACL");
    std::vector<Bytes> runs = runsOf(recordsOf(storedData("plain.txt")));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], "marker:" + markerVerb(2));
    const Bytes content = "no acl on this one\n";
    EXPECT_EQ(hexOf(runs[1]),
              hexOf(dataHeader() + "\x05" + blockHeader(0x02, content.size()) + content));
  }
  {
    SCOPED_TRACE("the empty file with an ACL");
    ASSERT_EQ(stat((tree + "/empty with acl").c_str(), &st), 0);
    std::vector<Bytes> runs = runsOf(recordsOf(storedData("empty with acl")));
    // No data part: neither a second marker nor a second header.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], "marker:" + markerVerb(1));
    ASSERT_GE(runs[1].size(), 20u) << hexOf(runs[1]);
    Bytes acl = aclBuffer(st.st_uid, st.st_gid, user.uid, runs[1].substr(20));
    EXPECT_EQ(hexOf(runs[1], 400),
              hexOf(dataHeader() + "\x05" + blockHeader(0x23, acl.size()) + acl + metadataEnd, 400));
  }

  const Bytes acls = aclListing(tree);
  ASSERT_EQ(countOf(acls, "user:" + std::string(platform_test::kTestUserName) + ":r--"), 2)
      << acls;
  for (const char* road : {"-disablenqr=no", "-disablenqr=yes"}) {
    SCOPED_TRACE(road);
    std::string into = dst + "/" + (road + 1);
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    ASSERT_EQ(vltc({"restore", tree + "/*", into + "/", "-subdir=yes", road}), 0) << out << err;
    expectSameTree(tree, into + "/tree");
    EXPECT_EQ(aclListing(into + "/tree"), acls);
  }
}

}  // namespace
}  // namespace vltc_test
