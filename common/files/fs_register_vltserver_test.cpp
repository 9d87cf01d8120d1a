// Registration and its updates against vltserver (a child process on port 0
// with a fresh data directory): a new file space is added and found again
// with its id, a known one is brought up to date by the full update, an
// information block of another size is left alone, backup dates are read
// back as the server recorded them, and the single updates and the renames
// change what they name.
#include "common/files/fs_register.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_systems.h"
#include "common/verbs/fs_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::SignedOnCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

using SpecPtr = fileSpecPtr;

// What the platform reports of the file system, as the seam hands it out.
fioStatFSInfo platformInfo;
// fakeStatFS returns this code. The description is copied out whatever its value, so a test that
// sets it nonzero exercises the failure path alone. SetUp puts it back to 0.
int platformRc = 0;
int platformCalls = 0;
// Ignores the file spec and hands the same platformInfo to every caller. It reads the global
// afresh on each call, so a test changes what the next registration sees by editing platformInfo
// just before it.
int fakeStatFS(fileSpec_t*, fioStatFSInfo* info) {
  ++platformCalls;
  *info = platformInfo;
  return platformRc;
}
// Answers yes for any session, so the Unicode paths can be tested without negotiating Unicode with
// the server.
int unicodeOn(Sess_o*) { return 1; }

// A record with the buffers the Part gives it, each followed by guard bytes
// that no reader may touch.
struct Record {
  static constexpr size_t kGuard = 16;
  char name[1025 + kGuard];
  char type[31 + kGuard];
  char info[513 + kGuard];
  char hfs[1025 + kGuard];
  fileSpaceInfo_t r{};
  // The pointers in r lead into this object's own arrays, so a Record must stay where it was
  // built: the r of a copy would still point into the buffers of the original.
  explicit Record(const char* fsName, char driveLetter = 0) {
    // The 0x5A fill comes first and covers the guards as well. The later writes stay inside the
    // usable part: snprintf is bounded to 1025 bytes, that is 1024 characters and the terminator,
    // so it cannot touch the guard at name + 1025.
    memset(name, 0x5A, sizeof name);
    memset(type, 0x5A, sizeof type);
    memset(info, 0x5A, sizeof info);
    // Zeroed to its end, guard included, so the name starts out empty. There is no 0x5A pattern
    // behind it, which is why guardsIntact leaves this buffer out.
    memset(hfs, 0, sizeof hfs);
    snprintf(name, 1025, "%s", fsName);
    type[0] = 0;
    r.fsName = name;
    r.fsType = type;
    r.fsInfo = info;
    r.macHfsFsName = hfs;
    r.driveLetter = driveLetter;
    r.delimiter = '/';
    // Dates that registration must clear.
    memset(&r.backStartDate, 0x11, sizeof r.backStartDate);
    memset(&r.backCompleteDate, 0x11, sizeof r.backCompleteDate);
    memset(&r.incrImageDate, 0x11, sizeof r.incrImageDate);
    // Neither 0 nor 1, so a test that finds 0 (already known) or 1 (newly added) knows that
    // registration wrote the field.
    r.added = 7;
  }
  // Checks the 16 bytes behind each usable size: from 1025 in name, 31 in type and 513 in info.
  // One changed byte means that a reader wrote past the size it was meant to respect.
  bool guardsIntact() const {
    auto intact = [](const char* from, size_t n) {
      for (size_t i = 0; i < n; ++i)
        if (from[i] != 0x5A) return false;
      return true;
    };
    return intact(name + 1025, kGuard) && intact(type + 31, kGuard) &&
           intact(info + 513, kGuard);
  }
};

// What list() found. The initial rc of -1 is neither success (0) nor "no such file space" (2).
// With a nonzero rc the strings, the occupancy and the capacity keep their defaults, so tests look
// at rc before they trust the rest.
struct Listed {
  int rc = -1;
  uint32_t fsId = 0;
  std::string name, type, info;
  uint64_t occupancy = 0, capacity = 0;
  nfDate start{}, complete{}, image{};
  uint8_t renameState = 0;
};

// Compares the whole structure byte by byte, so a date counts as zero only if none of its fields
// was filled.
bool isZero(const nfDate& d) {
  static const nfDate zero{};
  return memcmp(&d, &zero, sizeof d) == 0;
}

// Each test starts with a platform that answers from platformInfo and with an error log of its
// own, which errorLog() reads back. Tests that need other seams install them over these, and
// TearDown removes whatever is in place.
class FsRegisterAgainstVltserver : public SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // fixture would go on setting up after a failed start or sign-on.
    if (HasFatalFailure()) return;
    platformInfo = fioStatFSInfo{};
    platformInfo.dirDelimiter = '/';
    platformInfo.codeWord = 0;
    // Both 32-bit halves are nonzero and differ (5 and 6), so a capacity that loses its upper half
    // or has the halves swapped on the way to the server does not compare equal.
    platformInfo.fsCapacity = 0x0000000500000006ULL;
    platformInfo.fsOccupancy = 1000;
    platformInfo.labelPresent = 1;
    platformInfo.nameValid = 1;
    platformInfo.bIsFSCaseSensitive = 1;
    snprintf(platformInfo.fsTypeName, sizeof platformInfo.fsTypeName, "EXT4");
    platformRc = 0;
    platformCalls = 0;
    files::fsRegisterSeams seams{};
    seams.statFS = fakeStatFS;
    files::fsSetRegisterSeams(&seams);
    logPath = root.file("error.log");
    log_capture::ensureMessageSystem();
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    files::fsSetRegisterSeams(nullptr);
    TEST_DISABLEUNICODEFLAG.on = 0;
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    // Cleared after the close so that neither a later message nor the next TearDown uses a closed
    // stream.
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    sess.reset();
    SignedOnCase::TearDown();
  }
  std::string errorLog() {
    // The log is written through a buffered stream but read by path, so pending text must reach
    // the file first. The result holds everything since SetUp, including messages from earlier
    // steps of the same test.
    fflush(errorLogFile.stream);
    return serve_test::readFile(logPath);
  }

  SpecPtr spec(const char* fs) { return SpecPtr(fmNewFileSpec(fs, "/dir", "/file")); }

  // The one file space the server lists under name (rc 2 when none), and
  // the end of the list checked.
  Listed list(const char* name) {
    // Asks the server twice: one answer gives the id, type, information block and dates, the other
    // the occupancy and capacity. Each answer is read until 121, the end of the list, so that a
    // second match fails the test and no unread response is left for the next query.
    Listed l;
    char n[kFsNameMax + 1] = {}, t[kFsTypeMax + 1] = {};
    uint8_t info[64] = {};
    uint16_t infoLength = 0;
    nfDate deleted{};
    uint32_t maxPath = 0, objects = 0;
    char delimiter = 0;
    uint16_t codePage = 0;
    EXPECT_EQ(cuFSQry(sess.get(), nullptr, name, 0), 0);
    l.rc = cuGetFSQryResp(sess.get(), n, &l.fsId, t, info, sizeof info, &infoLength, &delimiter,
                          &codePage, &l.start, &l.complete, &l.image, &l.renameState, &deleted,
                          &maxPath, &objects);
    // Without a record there is nothing more to read, so the second query is skipped and the
    // caller judges rc.
    if (l.rc != 0) return l;
    l.name = n;
    l.type = t;
    // The reported length can exceed the buffer: for a block of 600 bytes infoLength is 600 and
    // only 64 are taken. Passing a length also keeps zero bytes, at which a plain C string would
    // end.
    l.info = std::string(reinterpret_cast<char*>(info), std::min<size_t>(infoLength, sizeof info));
    EXPECT_EQ(cuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              121);
    EXPECT_EQ(cuFSQry(sess.get(), nullptr, name, 0), 0);
    EXPECT_EQ(apicuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                &l.occupancy, &l.capacity, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
              0);
    EXPECT_EQ(apicuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              121);
    return l;
  }

  std::string logPath;
};

// Built with a count because the content is all zero bytes; a literal converted to a string would
// come out empty.
const std::string kEightZeros(8, '\0');

TEST_F(FsRegisterAgainstVltserver, ANewFileSpaceIsAddedAndItsIdQueried) {
  Record rec("/data", 3);
  SpecPtr s = spec("/data");
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  Listed l = list("/data");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.type, "EXT4");
  // The block is eight bytes with the record's drive letter in the last one: seven zeros, then 3.
  // The zeros are built by count because a literal would stop at the first of them.
  EXPECT_EQ(l.info, std::string(7, '\0') + "\x03");
  EXPECT_EQ(l.capacity, 0x0000000500000006ULL);
  EXPECT_EQ(l.occupancy, 1000u);

  EXPECT_EQ(rec.r.added, 1u);
  EXPECT_EQ(rec.r.fsID, l.fsId);
  EXPECT_NE(rec.r.fsID, 0u);
  EXPECT_STREQ(rec.r.fsType, "EXT4");
  EXPECT_EQ(rec.r.fsInfoLen, 8);
  EXPECT_EQ(std::string(rec.r.fsInfo, 8), l.info);
  // The constructor filled the three dates with 0x11, so zeros here show that registration cleared
  // them.
  EXPECT_TRUE(isZero(rec.r.backStartDate));
  EXPECT_TRUE(isZero(rec.r.backCompleteDate));
  EXPECT_TRUE(isZero(rec.r.incrImageDate));
  EXPECT_EQ(s->fsID, l.fsId);
  EXPECT_STREQ(s->fsServerCorr, "/data");
  EXPECT_EQ(s->fsCsType, 0);
  EXPECT_TRUE(rec.guardsIntact());
}

// The type changes in one combination only: the server holds UNKNOWN and the platform reports NSS
// (/b). A known type stays even when the platform disagrees (/a), and UNKNOWN stays when the
// platform reports EXT4 (/c).
TEST_F(FsRegisterAgainstVltserver, AKnownFileSpaceGetsTheFullUpdateAndKeepsItsType) {
  struct Case {
    const char* name;
    const char* serverType;
    const char* localType;
    const char* typeAfter;  // 0xE6 also replaces the type, 0xE4 does not
  } cases[] = {
      {"/a", "XFS", "EXT4", "XFS"},
      {"/b", "UNKNOWN", "NSS", "NSS"},
      {"/c", "UNKNOWN", "EXT4", "UNKNOWN"},
      {"/d", "NSS", "NSS", "NSS"},
  };
  // Eight bytes, the size registration itself writes, so the block is accepted for the update. The
  // letters differ from the expected result, which shows that the content was replaced.
  const uint8_t old[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cuFSAdd(sess.get(), c.name, c.serverType, old, 8, '/', 0, 1, 1), 0);
    // Read before the registration, so that the comparisons below prove that the existing file
    // space was updated and not a second one added.
    uint32_t id = list(c.name).fsId;
    snprintf(platformInfo.fsTypeName, sizeof platformInfo.fsTypeName, "%s", c.localType);
    Record rec(c.name, 2);
    SpecPtr s = spec(c.name);
    ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
    EXPECT_EQ(rec.r.added, 0u);
    EXPECT_EQ(rec.r.fsID, id);
    EXPECT_EQ(s->fsID, id);
    Listed l = list(c.name);
    EXPECT_EQ(l.type, c.typeAfter);
    EXPECT_EQ(l.info, std::string(7, '\0') + "\x02");
    EXPECT_EQ(l.capacity, 0x0000000500000006ULL);
    EXPECT_EQ(l.occupancy, 1000u);
  }
}

// A block that is not eight bytes long makes registration return an error and leave the server's
// record as it is: 289 in general, 918 for the type that begins with API:. The 600-byte case also
// exceeds the record's 513-byte buffer.
TEST_F(FsRegisterAgainstVltserver, AnInformationBlockOfAnotherSizeIsLeftAlone) {
  struct Case {
    const char* name;
    const char* type;
    uint16_t infoLength;
    int rc;
  } cases[] = {
      {"/four", "EXT4", 4, 289},
      {"/api", "API:ORACLE", 4, 918},
      {"/none", "EXT4", 0, 289},
      {"/long", "EXT4", 600, 289},
  };
  uint8_t info[600];
  memset(info, 'i', sizeof info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cuFSAdd(sess.get(), c.name, c.type, info, c.infoLength, '/', 0, 1, 1), 0);
    Record rec(c.name);
    SpecPtr s = spec(c.name);
    EXPECT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), c.rc);
    // The length the server sent is reported whole, the bytes kept to the buffer.
    EXPECT_EQ(rec.r.fsInfoLen, c.infoLength);
    EXPECT_TRUE(rec.guardsIntact());
    Listed l = list(c.name);
    // The file space was added with a capacity of 1 while the platform reports 0x500000006, so a 1
    // here proves that no update went out.
    EXPECT_EQ(l.capacity, 1u);
    EXPECT_EQ(l.type, c.type);
  }
}

TEST_F(FsRegisterAgainstVltserver, ATypeLongerThanTheRecordsBufferIsAProtocolError) {
  // Thirty bytes fit the record's 31.
  const std::string fits(30, 'T');
  ASSERT_EQ(cuFSAdd(sess.get(), "/u", fits.c_str(), nullptr, 0, '/', 0, 1, 1), 0);
  Record ok("/u");
  SpecPtr u = spec("/u");
  // The 289 comes from the empty information block, as for /none above. The type itself was read
  // without an error, which the next check confirms.
  EXPECT_EQ(fsCheckAdd(sess.get(), &ok.r, u.get()), 289);
  EXPECT_EQ(std::string(ok.r.fsType), fits);
  EXPECT_TRUE(ok.guardsIntact());
  // One more is a protocol error (the session is not used after it).
  const std::string longType(31, 'T');
  ASSERT_EQ(cuFSAdd(sess.get(), "/t", longType.c_str(), nullptr, 0, '/', 0, 1, 1), 0);
  Record rec("/t");
  SpecPtr s = spec("/t");
  EXPECT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 136);
  EXPECT_TRUE(rec.guardsIntact());
}

// 1024 characters and the terminator fill the 1025 bytes of the record exactly. The first call
// takes the path that adds the file space, the second the path that finds it, so both are tried at
// the limit.
TEST_F(FsRegisterAgainstVltserver, ANameOfTheFullLengthFitsTheRecord) {
  std::string name(1024, 'n');
  name[0] = '/';
  Record rec(name.c_str());
  SpecPtr s = spec(name.c_str());
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  EXPECT_EQ(std::string(rec.r.fsName), name);
  EXPECT_TRUE(rec.guardsIntact());
  Record again(name.c_str());
  ASSERT_EQ(fsCheckAdd(sess.get(), &again.r, s.get()), 0);
  EXPECT_EQ(again.r.added, 0u);
  EXPECT_EQ(again.r.fsID, rec.r.fsID);
  EXPECT_TRUE(again.guardsIntact());
}

TEST_F(FsRegisterAgainstVltserver, APlatformFailureIsLoggedAndReturned) {
  platformRc = 158;
  Record rec("/gone");
  SpecPtr s = spec("/gone");
  EXPECT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 158);
  EXPECT_NE(errorLog().find("information of /gone could not be read: rc 158"), std::string::npos)
      << errorLog();
  // The failure comes before anything is registered, so the server must not know the name.
  EXPECT_EQ(list("/gone").rc, 2);
}

TEST_F(FsRegisterAgainstVltserver, TheRealPlatformDescribesATemporaryDirectory) {
  // Without seams the real platform call is used, so this must precede the registration. The file
  // system under the temporary directory differs between machines, hence the loose checks on type
  // and capacity.
  files::fsSetRegisterSeams(nullptr);
  SpecPtr s = spec(root.path().c_str());
  Record rec(root.path().c_str());
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  Listed l = list(root.path().c_str());
  ASSERT_EQ(l.rc, 0);
  EXPECT_FALSE(l.type.empty());
  EXPECT_NE(l.type, "UNKNOWN");
  EXPECT_GT(l.capacity, 0u);
}

TEST_F(FsRegisterAgainstVltserver, DateUpdatesGiveBackTheServersDates) {
  Record rec("/data");
  SpecPtr s = spec("/data");
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  char name[] = "/data";
  nfDate start{}, complete{}, image{}, saved;
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID, name, FSUPD_BACKSTARTDATE, &start), 0);
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID, name, FSUPD_BACKCOMPLETEDATE, &complete), 0);
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID, name, FSUPD_INCRIMAGEDATE, &image), 0);
  // Filled with a pattern first, so that the zeros expected below can only come from the call. The
  // other three dates start as zero and are compared with what the server lists.
  memset(&saved, 0x33, sizeof saved);
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID, name, FSUPD_SAVETIMESTAMP, &saved), 0);
  Listed l = list("/data");
  EXPECT_FALSE(isZero(start));
  // The date handed back must be, byte for byte, the one the server lists afterwards, not a time
  // taken on the client.
  EXPECT_EQ(memcmp(&start, &l.start, sizeof start), 0);
  EXPECT_EQ(memcmp(&complete, &l.complete, sizeof complete), 0);
  EXPECT_EQ(memcmp(&image, &l.image, sizeof image), 0);
  EXPECT_TRUE(isZero(saved));  // minus infinity

  // Without an output only the update goes out.
  EXPECT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID, name, FSUPD_BACKSTARTDATE, nullptr), 0);
}

TEST_F(FsRegisterAgainstVltserver, AKindThatRecordsNoDateGives113AndSendsNothing) {
  Record rec("/data");
  SpecPtr s = spec("/data");
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  char name[] = "/data";
  nfDate date{};
  EXPECT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID, name, FSUPD_OCCUPANCY, &date), 113);
  EXPECT_NE(errorLog().find("the update kind 0x20 records no date"), std::string::npos)
      << errorLog();
  // The server's occupancy was not replaced by a zero field.
  EXPECT_EQ(list("/data").occupancy, 1000u);
  // A file space the server does not have: its refusal is returned.
  EXPECT_EQ(fsIncrDateUpdate(sess.get(), rec.r.fsID + 100, name, FSUPD_BACKSTARTDATE, &date), 2);
  EXPECT_NE(errorLog().find("the date of /data could not be updated: rc 2"), std::string::npos)
      << errorLog();
}

// Covers the updates that change one property each. An unknown name gives 133 for the type and the
// delimiter, while an id that does not belong to the name gives 124 for the name update.
TEST_F(FsRegisterAgainstVltserver, SingleUpdatesChangeWhatTheyName) {
  ASSERT_EQ(cuFSAdd(sess.get(), "/s", "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
  uint32_t id = list("/s").fsId;
  char s[] = "/s", xfs[] = "XFS", missing[] = "/missing";
  EXPECT_EQ(fsTypeUpdate(sess.get(), s, xfs, nullptr), 0);
  EXPECT_EQ(list("/s").type, "XFS");
  EXPECT_EQ(fsTypeUpdate(sess.get(), missing, xfs, nullptr), 133);
  char hfs[] = "/s";
  // The same unknown name that just gave 133 now succeeds, because the fourth argument names an
  // existing file space and is used in its place.
  EXPECT_EQ(fsTypeUpdate(sess.get(), missing, xfs, hfs), 0);
  EXPECT_EQ(fsDirDelimiterUpdate(sess.get(), s, '\\'), 0);
  EXPECT_EQ(fsDirDelimiterUpdate(sess.get(), missing, '/'), 133);
  EXPECT_EQ(fsNameUpdate(sess.get(), id + 1, s), 124);
  EXPECT_NE(errorLog().find("the file space /s is not file space"), std::string::npos)
      << errorLog();
  EXPECT_EQ(fsNameUpdate(sess.get(), id, s), 0);
  // Refused with 131 although the id and the name belong together.
  EXPECT_EQ(fsDriveUpdate(sess.get(), id, s, 'C'), 131);
}

TEST_F(FsRegisterAgainstVltserver, ALabelNamedFileSpaceTakesTheMountName) {
  // The server knows the file system by its label, with drive number 0.
  ASSERT_EQ(cuFSAdd(sess.get(), "LABEL1", "EXT4", reinterpret_cast<const uint8_t*>(kEightZeros.data()),
                    8, '/', 0, 1, 1),
            0);
  uint32_t id = list("LABEL1").fsId;
  // The label the platform reports is what links the mount point /mnt/disk to the file space the
  // server holds as LABEL1.
  snprintf(platformInfo.fsLabel, sizeof platformInfo.fsLabel, "LABEL1");
  SpecPtr s = spec("/mnt/disk");
  s->fsIsUncName = 1;
  Record rec("/mnt/disk");
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  // The old name is gone and the new one has the old id, so the file space was renamed and its
  // backups stay with it; added remains 0 for the same reason.
  EXPECT_EQ(list("LABEL1").rc, 2);
  Listed moved = list("/mnt/disk");
  ASSERT_EQ(moved.rc, 0);
  EXPECT_EQ(moved.fsId, id);
  EXPECT_EQ(rec.r.added, 0u);

  // Another drive on the server: message 1055, nothing renamed.
  const uint8_t driveC[8] = {0, 0, 0, 0, 0, 0, 0, 3};
  // The last byte of the block gives drive number 3, where LABEL1 had 0. That difference alone
  // stops the rename.
  ASSERT_EQ(cuFSAdd(sess.get(), "LABEL2", "EXT4", driveC, 8, '/', 0, 1, 1), 0);
  snprintf(platformInfo.fsLabel, sizeof platformInfo.fsLabel, "LABEL2");
  SpecPtr other = spec("/mnt/other");
  // The return code is 0 although nothing was renamed, so the outcome has to be read from the
  // server's list and the log.
  EXPECT_EQ(fsNameMigrate(sess.get(), other.get(), &platformInfo), 0);
  EXPECT_EQ(list("LABEL2").rc, 0);
  EXPECT_NE(errorLog().find("VLM1055W"), std::string::npos) << errorLog();
}

TEST_F(FsRegisterAgainstVltserver, UnicodeRenamesOnATestSession) {
  files::fsRegisterSeams seams{};
  seams.statFS = fakeStatFS;
  seams.unicodeEnabled = unicodeOn;
  files::fsSetRegisterSeams(&seams);
  ASSERT_EQ(cuFSAdd(sess.get(), "/old", "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
  uint32_t id = list("/old").fsId;
  char old[] = "/old";
  EXPECT_EQ(fsUpdFsRenameState(sess.get(), kFsUpdRenameForUnicode, id, old), 0);
  // An id of 0 is accepted together with the name of an existing file space.
  EXPECT_EQ(fsUpdFsRenameState(sess.get(), kFsUpdRenameForUnicode, 0, old), 0);
  files::fsSetRegisterSeams(nullptr);
  // Not Unicode enabled: nothing is sent, not even for a file space the
  // server does not have.
  EXPECT_EQ(fsUpdFsRenameState(sess.get(), kFsUpdRenameForUnicode, id + 50, old), 0);
}

}  // namespace

namespace {

// The table comes from new_CorrSTable and has to go back through delete_CorrSTable, not through
// plain delete.
struct TableDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTable(t); }
};
using TablePtr = std::unique_ptr<corrSTable_t, TableDeleter>;

// A client table of one entry that the platform seam describes.
struct OneEntryClient : corrCTable_t {
  // The table is a structure of function pointers, so the lambdas capture nothing and reach the
  // entry through the table pointer. Slots not set here stay as corrCTable_t{} leaves them; code
  // that needs another one must have it added here first.
  OneEntryClient() : corrCTable_t{} {
    ctCheckAddFileSpace = [](corrCTable_t* t, fileSpec_t* spec, void** id) {
      auto* c = static_cast<OneEntryClient*>(t);
      // The first spec names the entry and later ones do not change it. entry.fsName points into
      // this string, so the string must not be altered or the object moved while the entry is in
      // use.
      if (c->name.empty()) c->name = spec->fs;
      c->entry.fsName = c->name.data();
      *id = &c->entry;
      return 0;
    };
    ctFindItem = [](corrCTable_t* t, void* id, const char*, const char*) -> _CorrCInfo* {
      // Returns the entry it is given, or the single entry when the id is null. The names are not
      // compared, so this table never reports a miss.
      return id != nullptr ? static_cast<_CorrCInfo*>(id) : &static_cast<OneEntryClient*>(t)->entry;
    };
    ctGetFilespaceName = [](corrCTable_t*, _CorrCInfo* e) { return e->fsName; };
    ctIsClusterDisk = [](corrCTable_t*, _CorrCInfo* e) { return e->isClusterDisk; };
    ctGetAssociatedFsID = [](corrCTable_t*, _CorrCInfo* e) { return e->associatedFsID; };
    ctSetAssociatedFsID = [](corrCTable_t*, _CorrCInfo* e, uint32_t id) { e->associatedFsID = id; };
    ctGetAssociatedFsCsType = [](corrCTable_t*, _CorrCInfo* e) { return e->associatedFsCsType; };
    ctSetAssociatedFsCsType = [](corrCTable_t*, _CorrCInfo* e, uint8_t c) {
      e->associatedFsCsType = c;
    };
    ctSetBIsMacHfsFS = [](corrCTable_t*, _CorrCInfo* e, uint32_t f) {
      e->bIsMacHfsFS = f;
      return 0;
    };
    ctSetMacHfsFsName = [](corrCTable_t*, _CorrCInfo*, const char*) { return 0; };
  }
  _CorrCInfo entry{};
  std::string name;
};

// Adds server-side tables to the fixture. table() gives one that has not been loaded, filled() one
// loaded from the server's current list.
class FsRegisterWithTables : public FsRegisterAgainstVltserver {
 protected:
  TablePtr table() {
    TablePtr t(new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0));
    // EXPECT, since ASSERT may only be used in functions that return void. The caller therefore
    // can get a null pointer, which filled() checks before loading.
    EXPECT_NE(t, nullptr);
    return t;
  }
  TablePtr filled() {
    TablePtr t = table();
    if (t != nullptr) {
      EXPECT_EQ(t->ctGetTable(sess.get(), t.get()), 0);
    }
    return t;
  }
};

TEST_F(FsRegisterWithTables, AClientEntryRegistersItsFileSpaceOnce) {
  TablePtr st = table();
  OneEntryClient ct;
  SpecPtr s = spec("/data");
  char out[1025] = {}, op[] = "Incremental";
  ASSERT_EQ(fsPrepareFilespace(sess.get(), &ct, st.get(), s.get(), out, op), 0);
  EXPECT_STREQ(out, "/data");
  Listed l = list("/data");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(s->fsID, l.fsId);
  // The id is remembered in the client entry, which is what spares the second call below a new
  // registration.
  EXPECT_EQ(ct.entry.associatedFsID, l.fsId);
  EXPECT_STREQ(s->fsServerCorr, "/data");
  EXPECT_EQ(s->corrEntry, &ct.entry);
  corrSInfo_t* e = st->ctFindItem(st.get(), l.fsId, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(st->ctGetFilespaceType(st.get(), e), "EXT4");

  // The server forgets the file space; the entry keeps its id, and nothing
  // is registered again.
  ASSERT_EQ(cuFSDel(sess.get(), l.fsId, 1), 0);
  SpecPtr next = spec("/data");
  ASSERT_EQ(fsPrepareFilespace(sess.get(), &ct, st.get(), next.get(), out, op), 0);
  EXPECT_EQ(next->fsID, l.fsId);
  EXPECT_EQ(list("/data").rc, 2);
}

// The suffix goes before a trailing slash: /data/ becomes /data_OLD/. While the candidate is taken
// a number is appended, so the loop sees /data_OLD0/ and then /data_OLD1/.
TEST_F(FsRegisterWithTables, AFreeNameForTheOldFileSpaceCountsUp) {
  char name[] = "/data/", out[1025];
  TablePtr st = filled();
  ASSERT_EQ(fsPrepareNewFsName(out, name, st.get()), 0);
  EXPECT_STREQ(out, "/data_OLD/");
  for (const char* next : {"/data_OLD0/", "/data_OLD1/"}) {
    ASSERT_EQ(cuFSAdd(sess.get(), out, "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
    // Loaded again after each add, because the search for a free name looks in the table it is
    // given and the old one does not hold the name just added.
    st = filled();
    ASSERT_EQ(fsPrepareNewFsName(out, name, st.get()), 0);
    EXPECT_STREQ(out, next);
  }
  char plain[] = "/home";
  ASSERT_EQ(fsPrepareNewFsName(out, plain, st.get()), 0);
  EXPECT_STREQ(out, "/home_OLD");
  EXPECT_EQ(fsPrepareNewFsName(nullptr, plain, st.get()), 102);
  EXPECT_EQ(fsPrepareNewFsName(out, plain, nullptr), 102);

  // A name near the limit is cut so that the result still fits.
  std::string longName(1100, 'n');
  longName[0] = '/';
  ASSERT_EQ(fsPrepareNewFsName(out, longName.data(), st.get()), 0);
  // out holds 1025 bytes, so 1024 characters at most. The name of 1100 is shortened, never the
  // suffix, since without the suffix the result could equal an existing name.
  EXPECT_LE(strlen(out), 1024u);
  EXPECT_EQ(std::string(out).substr(strlen(out) - 4), "_OLD");
}

TEST_F(FsRegisterWithTables, RenamingForUnicodeMovesTheOldFileSpaceToAFreeName) {
  files::fsRegisterSeams seams{};
  seams.statFS = fakeStatFS;
  seams.unicodeEnabled = unicodeOn;
  files::fsSetRegisterSeams(&seams);
  ASSERT_EQ(cuFSAdd(sess.get(), "/old", "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
  // Occupies the first candidate, so the rename has to end at /old_OLD0.
  ASSERT_EQ(cuFSAdd(sess.get(), "/old_OLD", "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
  uint32_t id = list("/old").fsId;
  TablePtr st = table();
  SpecPtr s = spec("/old");
  uint32_t found = 0;
  int present = 0;
  fsRenameState_t state = FSRS_NONE;
  ASSERT_EQ(fsGetFsRenameId(sess.get(), s.get(), &found, st.get(), &present, &state), 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(found, id);
  EXPECT_EQ(state, FSRS_MB_NO_RENAME);

  // The skip and never-prompt states succeed without touching the server. Only the rename state
  // moves the file space, which keeps its id.
  EXPECT_EQ(fsUpdFilespace(sess.get(), s.get(), id, st.get(), FSRS_SKIP), 0);
  EXPECT_EQ(list("/old").fsId, id);
  EXPECT_EQ(fsUpdFilespace(sess.get(), s.get(), id, st.get(), FSRS_NEVER_PROMPT_1), 0);
  EXPECT_EQ(list("/old").fsId, id);
  ASSERT_EQ(fsUpdFilespace(sess.get(), s.get(), id, st.get(), FSRS_RENAME_5), 0);
  EXPECT_EQ(list("/old").rc, 2);
  EXPECT_EQ(list("/old_OLD0").fsId, id);

  // Not a Unicode session: nothing is asked or sent.
  seams.unicodeEnabled = nullptr;
  files::fsSetRegisterSeams(&seams);
  SpecPtr gone = spec("/old_OLD0");
  // found and present still hold the id and 1 from the first call, and /old_OLD0 does exist on the
  // server. Zeros afterwards show that the call resets its outputs even when it asks nothing.
  ASSERT_EQ(fsGetFsRenameId(sess.get(), gone.get(), &found, st.get(), &present, &state), 0);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(found, 0u);
  char name[] = "/old_OLD0";
  EXPECT_EQ(fsUpdFsRenameState(sess.get(), kFsUpdRenameForUnicode, id + 50, name), 0);
}

TEST_F(FsRegisterWithTables, TheLowerCaseNameMovesOntoTheMostRecentlyBackedUpVariant) {
  ASSERT_EQ(cuFSAdd(sess.get(), "/Vmp", "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
  ASSERT_EQ(cuFSAdd(sess.get(), "/VMP", "EXT4", nullptr, 0, '/', 0, 1, 1), 0);
  // Both ids are taken before the migration, since afterwards they are the only way to tell which
  // file space went where.
  uint32_t older = list("/Vmp").fsId, recent = list("/VMP").fsId;
  char name[] = "/VMP";
  // Gives /VMP a backup start date while /Vmp has none, so /VMP counts as the most recent and
  // takes the name /vmp. The other is set aside as /vmp_save_00.
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), recent, name, FSUPD_BACKSTARTDATE, nullptr), 0);
  SpecPtr s = spec("/vmp");
  ASSERT_EQ(fsNameMigrateVMP(sess.get(), s.get(), &platformInfo), 0);
  EXPECT_EQ(list("/vmp").fsId, recent);
  EXPECT_EQ(list("/vmp_save_00").fsId, older);
  EXPECT_EQ(list("/Vmp").rc, 2);
  EXPECT_EQ(list("/VMP").rc, 2);

  // Now the lower-case name is the most recent one: nothing changes.
  ASSERT_EQ(fsNameMigrateVMP(sess.get(), s.get(), &platformInfo), 0);
  EXPECT_EQ(list("/vmp").fsId, recent);
  // A name with capitals is left alone.
  SpecPtr upper = spec("/Upper");
  EXPECT_EQ(fsNameMigrateVMP(sess.get(), upper.get(), &platformInfo), 0);
}

}  // namespace
