/*
 * Pins down the attribute-record helpers with literal expected values: the 24-byte local-backup
 * network form, the comparison that yields equal, update or backup, and the smaller helpers for
 * dates, copying, file type and stream size. Small builder functions supply known records, and
 * each test alters a field or two to see which result follows. The comparison tests depend on
 * global state, the options pointer and a test flag, so they run in a fixture that puts both back
 * afterwards.
 */
#include "common/files/attrib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/files/file_io.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

namespace {

// The 24-byte local-backup form written from its layout: version, seven bytes
// verbatim, a big-endian 64-bit value, two bytes, a big-endian 16-bit and a
// big-endian 32-bit value.
const std::vector<uint8_t> kLocalBackupGolden = {
    0xC9,                                            // 201
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,        // verbatim
    0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,  // 64-bit
    0xA1, 0xA2,                                      // two bytes
    0xB1, 0xB2,                                      // 16-bit
    0xC1, 0xC2, 0xC3, 0xC4,                          // 32-bit
};

// Host-order twin of kLocalBackupGolden, shared by the write and read tests. The bytes inside each
// multi-byte value differ from one another, so a swapped or shifted byte cannot go unnoticed.
localBkupDepAttrib_t localBackupFixture() {
  localBkupDepAttrib_t lb{};
  lb.lbVersion = 201;
  const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  memcpy(lb.lbBytes, bytes, sizeof bytes);
  // The form wants 0x10 first. A little-endian host keeps 0x80 first in memory, so a writer that
  // copied the field raw would fail there.
  lb.lbValue64 = 0x1020304050607080ULL;
  lb.lbByte1 = 0xA1;
  lb.lbByte2 = 0xA2;
  lb.lbValue16 = 0xB1B2;
  lb.lbValue32 = 0xC1C2C3C4;
  return lb;
}

TEST(LocalBackupForm, WritesTheLayoutByteForByte) {
  localBkupDepAttrib_t lb = localBackupFixture();
  // Two bytes longer than the form and filled with 0xEE, so an overrun of one or two bytes changes
  // net[24] or net[25].
  std::vector<uint8_t> net(26, 0xEE);
  EXPECT_EQ(lbDepAttibToNet(net.data(), &lb), 24);
  EXPECT_EQ(std::vector<uint8_t>(net.begin(), net.begin() + 24), kLocalBackupGolden);
  EXPECT_EQ(net[24], 0xEE);  // nothing past the form
  EXPECT_EQ(net[25], 0xEE);
}

TEST(LocalBackupForm, ReadsTheLayoutIntoHostOrder) {
  localBkupDepAttrib_t lb{};
  ASSERT_EQ(lbNetToDepAttib(&lb, kLocalBackupGolden.data(), 201), 0);
  localBkupDepAttrib_t expected = localBackupFixture();
  // Compares the whole struct, so a field added to it later is covered here without a new
  // expectation.
  EXPECT_EQ(memcmp(&lb, &expected, sizeof lb), 0);
}

TEST(LocalBackupForm, AnotherVersionOrANullPointerIsRefusedAndTouchesNothing) {
  localBkupDepAttrib_t lb;
  // A non-zero pattern, because a refused call that cleared the record would go unnoticed if the
  // record were zero already.
  memset(&lb, 0x5A, sizeof lb);
  localBkupDepAttrib_t before = lb;
  // The buffer still starts with 201 here, so the refusal must come from the version argument and
  // not from the first byte of the data.
  EXPECT_EQ(lbNetToDepAttib(&lb, kLocalBackupGolden.data(), 200), 109);
  EXPECT_EQ(lbNetToDepAttib(&lb, kLocalBackupGolden.data(), 8), 109);
  EXPECT_EQ(lbNetToDepAttib(&lb, nullptr, 201), 109);
  EXPECT_EQ(lbNetToDepAttib(nullptr, kLocalBackupGolden.data(), 201), 109);
  EXPECT_EQ(memcmp(&lb, &before, sizeof lb), 0);
}

// ---- The comparison -------------------------------------------------------------

// A file as fioGetAttrib leaves it, with an ACL, stamped by another level than
// the local record so that fioAttrOnlyUpdate's copy shows.
Attrib fileRecord() {
  Attrib a{};
  a.os = 12;
  a.client = 1;
  a.size = 4096;
  a.type = 0x249;
  // The table test stamps the local record 34/0. Both numbers differ from 30/2, so a copy of
  // either one is visible.
  a.build = 30;
  a.mod = 2;
  a.dep.depVersion = 8;
  a.dep.inode = 77;
  a.dep.mode = 0100644;
  a.dep.uid = 1000;
  a.dep.gid = 100;
  a.dep.mtime = 1000000;
  a.dep.ctime = 1000100;
  a.dep.atime = 1000200;
  // Must stay non-zero: the table has file rows where a checksum difference counts only because an
  // ACL is present.
  a.dep.aclSize = 40;
  a.dep.aclChecksum = 0xABCD;
  return a;
}

// Derived from the file record, so times, owner and ACL are the same and only type and mode set a
// directory apart.
Attrib directoryRecord() {
  Attrib a = fileRecord();
  a.type = 0x24A;
  a.size = 4096;
  a.dep.mode = 040755;
  return a;
}

// Selects at most one of the two ACL options for a row; the table therefore does not cover both
// being on together.
enum Skip { kNone, kSkipAcl, kSkipAclUpdateCheck };

// One row of the comparison table. Both records come from the same base, so apart from the build
// stamp they differ only by what change does to them.
struct CmpCase {
  const char* name;
  Attrib (*base)();
  // Gets both records because some rows alter the server's side or both, for example to remove the
  // ACL from each.
  std::function<void(Attrib& server, Attrib& local)> change;
  Skip skip;
  bool dirByMtime;
  int verdict;
};

// Points the global optionsP at an options object owned by the test, so that a row can switch
// options without touching the process-wide ones.
class Comparison : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = optionsP;
    optionsP = &options;
  }
  void TearDown() override {
    optionsP = saved;
    // The last rows run may have left the flag on, and it is global, so it is cleared here for the
    // tests that follow.
    TEST_BACKUPDIRBYMTIME.on = 0;
  }
  clientOptions options;
  clientOptions* saved = nullptr;
};

TEST_F(Comparison, TableOfRecordsOptionsAndVerdicts) {
  // For plain files, size, mtime, ACL or extended-attribute differences mean backup, while uid,
  // gid, mode or inode mean update only. For directories, mode and uid mean backup, and size and
  // mtime are ignored unless the test flag is on. With fs 41 the ctime replaces the ACL checksum:
  // 0xABCD against 1 is equal, but ctime 1000100 against 1000101 is a backup.
  const CmpCase cases[] = {
      {"identical files", fileRecord, [](Attrib&, Attrib&) {}, kNone, false, ATTRIBS_EQUAL},
      {"only atime", fileRecord, [](Attrib&, Attrib& l) { l.dep.atime += 5; }, kNone, false, ATTRIBS_EQUAL},
      {"only ctime", fileRecord, [](Attrib&, Attrib& l) { l.dep.ctime += 5; }, kNone, false, ATTRIBS_EQUAL},
      {"only uid", fileRecord, [](Attrib&, Attrib& l) { l.dep.uid = 1001; }, kNone, false, ATTRIBS_UPDATE},
      {"only gid", fileRecord, [](Attrib&, Attrib& l) { l.dep.gid = 101; }, kNone, false, ATTRIBS_UPDATE},
      {"only mode", fileRecord, [](Attrib&, Attrib& l) { l.dep.mode = 0100600; }, kNone, false, ATTRIBS_UPDATE},
      {"only inode", fileRecord, [](Attrib&, Attrib& l) { l.dep.inode = 78; }, kNone, false, ATTRIBS_UPDATE},
      {"size", fileRecord, [](Attrib&, Attrib& l) { l.size = 4097; }, kNone, false, ATTRIBS_BACKUP},
      {"mtime", fileRecord, [](Attrib&, Attrib& l) { l.dep.mtime += 1; }, kNone, false, ATTRIBS_BACKUP},
      {"size wins over uid", fileRecord,
       [](Attrib&, Attrib& l) { l.size = 1; l.dep.uid = 1001; }, kNone, false, ATTRIBS_BACKUP},
      {"old-format server record", fileRecord, [](Attrib& s, Attrib&) { s.oldFormat = 1; }, kNone, false,
       ATTRIBS_UPDATE},
      {"ACL checksum", fileRecord, [](Attrib&, Attrib& l) { l.dep.aclChecksum = 1; }, kNone, false,
       ATTRIBS_BACKUP},
      {"ACL size", fileRecord, [](Attrib&, Attrib& l) { l.dep.aclSize = 52; }, kNone, false, ATTRIBS_BACKUP},
      {"ACL gone", fileRecord, [](Attrib&, Attrib& l) { l.dep.aclSize = 0; }, kNone, false, ATTRIBS_BACKUP},
      {"checksums of no ACL", fileRecord,
       [](Attrib& s, Attrib& l) { s.dep.aclSize = l.dep.aclSize = 0; l.dep.aclChecksum = 1; }, kNone, false,
       ATTRIBS_EQUAL},
      {"xattr size", fileRecord, [](Attrib&, Attrib& l) { l.dep.xattrSize = 9; }, kNone, false, ATTRIBS_BACKUP},
      {"xattr checksum without ACL", fileRecord,
       [](Attrib& s, Attrib& l) { s.dep.aclSize = l.dep.aclSize = 0; l.dep.xattrChecksum = 9; }, kNone, false,
       ATTRIBS_BACKUP},
      {"fs 41: checksum moves, ctime stays", fileRecord,
       [](Attrib& s, Attrib& l) { s.fs = l.fs = 41; l.dep.aclChecksum = 1; }, kNone, false, ATTRIBS_EQUAL},
      {"fs 41: ctime moves, checksum stays", fileRecord,
       [](Attrib& s, Attrib& l) { s.fs = l.fs = 41; l.dep.ctime += 1; }, kNone, false, ATTRIBS_BACKUP},
      {"fs 41 of the local record decides", fileRecord,
       [](Attrib&, Attrib& l) { l.fs = 41; l.dep.aclChecksum = 1; }, kNone, false, ATTRIBS_EQUAL},
      {"SKIPACL drops the ACL", fileRecord, [](Attrib&, Attrib& l) { l.dep.aclChecksum = 1; }, kSkipAcl, false,
       ATTRIBS_EQUAL},
      {"SKIPACLUPDATECHECK drops the ACL", fileRecord, [](Attrib&, Attrib& l) { l.dep.aclSize = 0; },
       kSkipAclUpdateCheck, false, ATTRIBS_EQUAL},
      {"SKIPACL keeps mtime", fileRecord, [](Attrib&, Attrib& l) { l.dep.mtime += 1; }, kSkipAcl, false,
       ATTRIBS_BACKUP},
      {"SKIPACL keeps uid", fileRecord, [](Attrib&, Attrib& l) { l.dep.uid = 1; }, kSkipAcl, false,
       ATTRIBS_UPDATE},
      {"identical directories", directoryRecord, [](Attrib&, Attrib&) {}, kNone, false, ATTRIBS_EQUAL},
      {"directory mtime", directoryRecord, [](Attrib&, Attrib& l) { l.dep.mtime += 1; }, kNone, false,
       ATTRIBS_EQUAL},
      {"directory mtime under the test flag", directoryRecord, [](Attrib&, Attrib& l) { l.dep.mtime += 1; },
       kNone, true, ATTRIBS_BACKUP},
      {"directory size", directoryRecord, [](Attrib&, Attrib& l) { l.size = 8192; }, kNone, false,
       ATTRIBS_EQUAL},
      {"directory mode is a backup", directoryRecord, [](Attrib&, Attrib& l) { l.dep.mode = 040700; }, kNone,
       false, ATTRIBS_BACKUP},
      {"directory uid is a backup", directoryRecord, [](Attrib&, Attrib& l) { l.dep.uid = 1; }, kNone, false,
       ATTRIBS_BACKUP},
      {"old-format directory", directoryRecord, [](Attrib& s, Attrib&) { s.oldFormat = 1; }, kNone, false,
       ATTRIBS_UPDATE},
      {"directory ACL checksum", directoryRecord, [](Attrib&, Attrib& l) { l.dep.aclChecksum = 1; }, kNone,
       false, ATTRIBS_BACKUP},
      {"directory checksum counts without an ACL", directoryRecord,
       [](Attrib& s, Attrib& l) { s.dep.aclSize = l.dep.aclSize = 0; l.dep.aclChecksum = 1; }, kNone, false,
       ATTRIBS_BACKUP},
      {"directory ACL under SKIPACL", directoryRecord, [](Attrib&, Attrib& l) { l.dep.aclChecksum = 1; },
       kSkipAcl, false, ATTRIBS_EQUAL},
      {"directory mode under SKIPACL", directoryRecord, [](Attrib&, Attrib& l) { l.dep.mode = 040700; },
       kSkipAcl, false, ATTRIBS_BACKUP},
      {"fs 41 directory: ctime", directoryRecord,
       [](Attrib& s, Attrib& l) { s.fs = l.fs = 41; l.dep.ctime += 1; }, kNone, false, ATTRIBS_BACKUP},
      {"mount-point directory follows the object rules", directoryRecord,
       [](Attrib& s, Attrib& l) { s.type = l.type = 0x25A; l.size = 8192; }, kNone, false, ATTRIBS_BACKUP},
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both options and the flag are assigned on every row, so nothing set for one row carries over
    // into the next.
    options.skipACL = c.skip == kSkipAcl;
    options.skipACLUpdateCheck = c.skip == kSkipAclUpdateCheck;
    TEST_BACKUPDIRBYMTIME.on = c.dirByMtime;
    Attrib server = c.base();
    Attrib local = c.base();
    // Stamped before change runs, so a row could still override the build numbers.
    local.build = 34;
    local.mod = 0;
    c.change(server, local);
    // Taken after change has run, so the later memcmp sees only what the comparison itself wrote.
    Attrib serverBefore = server;
    EXPECT_EQ(fioCmpAttribs(&server, &local, nullptr), c.verdict);
    EXPECT_EQ(memcmp(&server, &serverBefore, sizeof server), 0) << "the server's record is only read";
    // An update verdict also rewrites the local record: attrOnly becomes 1 and the stamp goes from
    // 34/0 to the server's 30/2. The other two verdicts must leave both alone.
    if (c.verdict == ATTRIBS_UPDATE) {
      EXPECT_EQ(local.attrOnly, 1u);
      EXPECT_EQ(local.build, server.build);
      EXPECT_EQ(local.mod, server.mod);
    } else {
      EXPECT_EQ(local.attrOnly, 0u);
      EXPECT_EQ(local.build, 34);
      EXPECT_EQ(local.mod, 0);
    }
  }
}

TEST_F(Comparison, RootChangesByClassByRecordOrByDate) {
  Attrib server = directoryRecord();
  Attrib local = directoryRecord();
  EXPECT_FALSE(fioCmpRoot(&server, &local, nullptr));
  local.mgmtClass = 3;
  EXPECT_TRUE(fioCmpRoot(&server, &local, nullptr));
  // Puts the class back so that the next result can come from the mode alone.
  local.mgmtClass = server.mgmtClass;
  local.dep.mode = 040700;
  EXPECT_TRUE(fioCmpRoot(&server, &local, nullptr));

  nfDate modified{};
  ASSERT_EQ(fioAttrToNfdate(&local, &modified, 1, 0), 0);
  // The mode still differs, 040700 against 040755, and gave true a moment ago without a date. With
  // a date, only the time decides.
  EXPECT_FALSE(fioCmpRoot(&server, &local, &modified)) << "not later than its own mtime";
  nfDate earlier{};
  // Steps mtime back to 999999 just long enough to derive a date from it; at 1000000 again, the
  // record is one second later than that date.
  local.dep.mtime -= 1;
  fioAttrToNfdate(&local, &earlier, 1, 0);
  local.dep.mtime += 1;
  EXPECT_TRUE(fioCmpRoot(&server, &local, &earlier));
}

// Selector 1 takes mtime, 3 takes atime, 2 gives minus infinity, and 4 returns 0 but leaves the
// output as it was.
TEST(AttribDates, WhichSelectsMtimeAtimeMinusInfinityOrNothing) {
  Attrib a{};
  a.dep.mtime = 946684800;  // 2000-01-01 00:00:00 UTC
  a.dep.atime = 1893456000;  // 2030-01-01 00:00:00 UTC
  // Converts through localtime_r, so the expected date follows the time zone of the machine that
  // runs the test.
  auto expected = [](uint32_t seconds) {
    time_t t = seconds;
    struct tm fields {};
    localtime_r(&t, &fields);
    nfDate d{};
    dateConvert(&fields, &d);
    return d;
  };
  nfDate out{};
  fioAttrToNfdate(&a, &out, 1, 0);
  nfDate want = expected(a.dep.mtime);
  EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
  fioAttrToNfdate(&a, &out, 3, 0);
  want = expected(a.dep.atime);
  EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
  fioAttrToNfdate(&a, &out, 2, 0);
  dateSetMinusInfinite(&want);
  EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
  nfDate untouched;
  memset(&untouched, 0x33, sizeof untouched);
  out = untouched;
  EXPECT_EQ(fioAttrToNfdate(&a, &out, 4, 0), 0);
  EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0);
}

TEST(AttribCompare, NewerByMtimeOrCtimeSigned) {
  Attrib a{};
  Attrib b{};
  a.dep.mtime = b.dep.mtime = 100;
  a.dep.ctime = b.dep.ctime = 100;
  EXPECT_FALSE(fioCmpforNewer(&a, &b));
  b.dep.ctime = 99;
  EXPECT_TRUE(fioCmpforNewer(&a, &b));
  b.dep.ctime = 100;
  // As a signed 32-bit value this is -2147483648, less than 100, so a is newer. Read unsigned it
  // would be 2147483648 and the result would turn round.
  b.dep.mtime = 0x80000000u;  // before 1970 when read signed
  EXPECT_TRUE(fioCmpforNewer(&a, &b));
  EXPECT_FALSE(fioCmpforNewer(&b, &a));
}

TEST(AttribRecord, CopyRefusesNullAndCopiesEveryByte) {
  Attrib src = fileRecord();
  // fileRecord does not set depBytes by name and dst starts zeroed, so 0x7E can arrive only
  // through the copy.
  src.dep.depBytes[27] = 0x7E;
  Attrib dst{};
  EXPECT_EQ(fioCopyAttrib(nullptr, &src), 109);
  EXPECT_EQ(fioCopyAttrib(&dst, nullptr), 109);
  EXPECT_EQ(fioCopyAttrib(&dst, &src), 0);
  EXPECT_EQ(dst.dep.depBytes[27], 0x7E);
  EXPECT_EQ(dst.dep.aclChecksum, src.dep.aclChecksum);
}

TEST(AttribRecord, FileTypeOfEachModeKind) {
  // Devices and FIFOs share kind 4. A socket and a mode without type bits both end in 6, the value
  // for whatever has no kind of its own here.
  const struct {
    uint32_t mode;
    uint16_t kind;
  } cases[] = {{S_IFREG | 0644, 1}, {S_IFDIR, 2}, {S_IFCHR, 4}, {S_IFBLK, 4},
               {S_IFIFO, 4},        {S_IFLNK, 16}, {S_IFSOCK, 6}, {0, 6}};
  for (const auto& c : cases) EXPECT_EQ(GetFileType(c.mode), c.kind) << std::oct << c.mode;
}

// Block header 9 per part and one version byte for a non-empty stream.
TEST(AttribRecord, ApproxSizeOfTheStream) {
  // The version byte is counted once per stream, not per part: 100 + 40 + 2 * 9 + 1 = 159, while
  // the file alone gives 100 + 9 + 1 = 110. A directory's own size of 4096 does not count, so its
  // 40-byte ACL gives 40 + 9 + 1 = 50.
  const struct {
    const char* name;
    uint16_t type;
    uint64_t size;
    uint32_t aclSize;
    uint64_t expected;
  } cases[] = {
      {"empty file, no ACL", 0x249, 0, 0, 0},
      {"100-byte file, 40-byte ACL", 0x249, 100, 40, 159},
      {"directory with a 40-byte ACL", 0x24A, 4096, 40, 50},
      {"directory without ACL", 0x24A, 4096, 0, 0},
      {"100-byte file", 0x249, 100, 0, 110},
      {"empty file with an ACL", 0x249, 0, 40, 50},
  };
  for (const auto& c : cases) {
    Attrib a{};
    a.type = c.type;
    a.size = c.size;
    a.dep.aclSize = c.aclSize;
    EXPECT_EQ(fioApproxSize(&a), c.expected) << c.name;
  }
}

TEST(LocalBackupForm, TheVersionByteIsAlways201) {
  localBkupDepAttrib_t lb = localBackupFixture();
  // The writer must ignore this 7 and still emit 0xC9, since the reader refuses versions other
  // than 201 that these tests try.
  lb.lbVersion = 7;
  uint8_t net[24];
  ASSERT_EQ(lbDepAttibToNet(net, &lb), 24);
  EXPECT_EQ(std::vector<uint8_t>(net, net + 24), kLocalBackupGolden);
}

}  // namespace
