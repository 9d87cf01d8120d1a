// Registration against a scripted verb peer (the verbs' bytes laid out from
// their tables, the answers built byte by byte) and the preparation of a
// file space against fake correlation tables: the checks in their order,
// the server name, one registration per client entry, the free name for an
// old file space, the rename decisions and the availability check.
#include "common/files/fs_register.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/file_systems.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/verb_log_test_support.h"

namespace {

using backup_verbs_test::eight;
using backup_verbs_test::endTxn;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::VerbPeer;

using SpecPtr = fileSpecPtr;

// The next six names hold the state behind the two platform seams. The fakes are plain functions
// without a context argument, so a test steers them through these globals and reads platformCalls
// to learn whether the platform was asked.
fioStatFSInfo platformInfo;
int platformRc = 0;
int platformCalls = 0;
// Fills the caller's structure even when platformRc announces a failure, so a failing case still
// hands over complete statistics. The call is counted before anything else happens.
int fakeStatFS(fileSpec_t*, fioStatFSInfo* info) {
  ++platformCalls;
  *info = platformInfo;
  return platformRc;
}
int unicodeFlag = 0;
int fakeUnicode(Sess_o*) { return unicodeFlag; }

// Brings the globals back to one known file system and installs both fakes. The two 64-bit sizes
// differ in their upper and lower halves, 7 and 8 against 3 and 4, and the code word has two
// different bytes. A swapped half, a swapped byte order or an exchange of capacity and occupancy
// therefore shows up in the expected verbs. virtualStatFS stays null here.
void resetPlatform() {
  platformInfo = fioStatFSInfo{};
  platformInfo.dirDelimiter = '/';
  platformInfo.codeWord = 0x0102;
  platformInfo.fsCapacity = 0x0000000700000008ULL;
  platformInfo.fsOccupancy = 0x0000000300000004ULL;
  platformInfo.labelPresent = 1;
  platformInfo.nameValid = 1;
  platformInfo.bIsFSCaseSensitive = 1;
  snprintf(platformInfo.fsTypeName, sizeof platformInfo.fsTypeName, "EXT4");
  platformRc = 0;
  platformCalls = 0;
  unicodeFlag = 0;
  files::fsRegisterSeams seams{};
  seams.statFS = fakeStatFS;
  seams.unicodeEnabled = fakeUnicode;
  files::fsSetRegisterSeams(&seams);
}

// Owns the buffers that the file space record only points to. The pointers in r refer to the
// arrays of this same object, so a copy of a Record would still point into the one it was copied
// from. Pass &rec.r and keep the Record alive for as long as the record is used.
struct Record {
  char name[1025] = {};
  char type[31] = {};
  char info[513] = {};
  char hfs[1025] = {};
  fileSpaceInfo_t r{};
  explicit Record(const char* fsName, char driveLetter = 0) {
    snprintf(name, sizeof name, "%s", fsName);
    r.fsName = name;
    r.fsType = type;
    r.fsInfo = info;
    r.macHfsFsName = hfs;
    r.driveLetter = driveLetter;
    r.delimiter = '/';
  }
};

// An FSQryResp as its table lays it out (fsName, fsType, fsInfo in the data
// area).
Bytes fsAnswer(const Bytes& name, uint32_t id, const Bytes& type, const Bytes& info,
               uint16_t codePage = 0) {
  // The numbers are byte offsets in the verb: name at 4, id at 8, type at 12, info block at 16,
  // delimiter at 20 and the two-byte code page at 21. The length of info matters to the tests,
  // because a virtual mount point is told apart by a block of 16 bytes.
  return Layout(180, 53).field(4, name).word(8, id).field(12, type).field(16, info).byte(20, '/')
      .put(21, two(codePage)).verb();
}

// The first two bytes give the length of the whole verb, 4 here and 6 in the commit below, and the
// byte at index 2 is its kind. The Unicode test further down relies on that index when it collects
// kinds.
const Bytes kBeginTxn = verb_test::hex("00 04 12 A5");
const Bytes kEndTxnCommit = verb_test::hex("00 06 13 A5 01 00");
// Ends a query with reason 2, which the registration takes as "not there yet" and goes on to add
// the file space. Another reason, such as 41 in a later test, ends the registration with that
// code.
const Bytes kNoSuchFileSpace = endTxn(2, 2);
// Closes a query that did find something. An answered query needs this after its fsAnswer, since
// the client reads on until the transaction ends.
const Bytes kEndOfList = endTxn(1, 0);

// Runs the registration on a real session whose other end is the peer. Answers are queued before
// the call under test, in the order in which the client will read them, and the verbs it sent are
// compared afterwards. A test must therefore queue one answer for each point at which the client
// waits.
class FsRegisterScripted : public verb_log_test::LoggedVerbCase {
 protected:
  void SetUp() override {
    LoggedVerbCase::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the
    // set-up would go on with a half-made fixture.
    if (HasFatalFailure()) return;
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    // String 5 is the node name that query() expects in its first field, so the two literals must
    // stay the same.
    sess->sessSetString(5, "NODE1");
    resetPlatform();
  }
  // Puts back the process-wide settings, so that neither the seams nor the Unicode switch reaches
  // the next test. The session goes before the base class tears down what lies beneath it.
  void TearDown() override {
    files::fsSetRegisterSeams(nullptr);
    TEST_DISABLEUNICODEFLAG.on = 0;
    sess.reset();
    LoggedVerbCase::TearDown();
  }
  // The ASSERT leaves only this helper. When sending fails the test is marked as failed but
  // continues with its next statement.
  void answer(const Bytes& bytes) { ASSERT_TRUE(peer.sendBytes(bytes)); }
  // The next verbs the client sent, then proof that nothing else went out.
  void expectSent(const std::vector<Bytes>& verbs) {
    // The marker travels on the same connection after the call has finished. A surplus verb would
    // be read in its place and fail the last comparison, and an empty list demands that the marker
    // is the first thing to arrive.
    sendMarker(sess.get());
    for (const Bytes& v : verbs) EXPECT_EQ(peer.readVerb(), v);
    EXPECT_EQ(peer.readVerb(), marker());
  }
  // Both the node name and the file space name are variable fields, entered at offsets 4 and 8.
  // Tests compare the whole verb, so a query for a wrong name fails as well as one of a wrong
  // kind.
  Bytes query(const Bytes& name) {
    return Layout(179, 12).field(4, "NODE1").field(8, name).verb();
  }

  VerbPeer peer;
  SessionPtr sess;
};

// The four answers serve three transactions: the first ends the query, the second commits the add,
// and the last two answer a second query. That query is needed because the commit carries no id;
// 42 is known only from its answer.
TEST_F(FsRegisterScripted, ANewFileSpaceIsAddedWithTheTablesBytes) {
  answer(kNoSuchFileSpace);
  answer(kEndTxnCommit);
  answer(fsAnswer("/data", 42, "EXT4", Bytes(7, '\0') + "\x05"));
  answer(kEndOfList);
  Record rec("/data", 5);
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  // The block has eight bytes, with the drive letter of the record in the last one. Drive letter 5
  // gives seven zero bytes and 05.
  const Bytes block = Bytes(7, '\0') + "\x05";
  // Occupancy stands at offset 19 and capacity at 27, the reverse of their order in resetPlatform.
  // The queries are followed directly by the next verb; only the add is closed with a commit from
  // the client.
  expectSent({kBeginTxn, query("/data"), kBeginTxn,
              Layout(176, 35).field(4, "/data").field(8, "EXT4").field(12, block).byte(16, '/')
                  .put(17, two(0x0102)).put(19, eight(0x0000000300000004ULL))
                  .put(27, eight(0x0000000700000008ULL)).verb(),
              kEndTxnCommit, kBeginTxn, query("/data")});
  EXPECT_EQ(rec.r.fsID, 42u);
  EXPECT_EQ(rec.r.added, 1u);
  EXPECT_EQ(s->fsID, 42u);
  EXPECT_STREQ(s->fsServerCorr, "/data");
}

// With the id already in the first answer there is no second query, so three answers are enough.
// The update does not echo the block ABCDEFGH from the server: it sends one built from the record,
// whose drive letter 1 ends seven zero bytes.
TEST_F(FsRegisterScripted, AKnownFileSpaceGetsFSUpd0xE4WithTheTablesBytes) {
  answer(fsAnswer("/data", 9, "EXT4", "ABCDEFGH"));
  answer(kEndOfList);
  answer(kEndTxnCommit);
  Record rec("/data", 1);
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  expectSent({kBeginTxn, query("/data"), kBeginTxn,
              Layout(177, 39).word(4, 9).put(8, two(0xE4)).field(14, "EXT4")
                  .field(18, Bytes(7, '\0') + "\x01").byte(22, '/')
                  .put(23, eight(0x0000000300000004ULL)).put(31, eight(0x0000000700000008ULL))
                  .verb(),
              kEndTxnCommit});
  EXPECT_EQ(rec.r.added, 0u);
  EXPECT_EQ(s->fsID, 9u);
}

// The second fsAnswer stands where kEndOfList is expected. The registration stops there, so no
// update transaction is begun and the specification keeps id 0 instead of taking 9 or 10.
TEST_F(FsRegisterScripted, ASecondAnswerWhereTheEndIsDueGives136) {
  answer(fsAnswer("/data", 9, "EXT4", "ABCDEFGH"));
  answer(fsAnswer("/data", 10, "EXT4", "ABCDEFGH"));
  Record rec("/data");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  EXPECT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 136);
  expectSent({kBeginTxn, query("/data")});
  EXPECT_NE(log().find("more than one file space answered for /data"), std::string::npos)
      << log();
  EXPECT_EQ(s->fsID, 0u);
}

// The switch is looked at before the platform statistics and before the first transaction, which
// is why both platformCalls and the list of sent verbs must be empty.
TEST_F(FsRegisterScripted, TheUnicodeSwitchStopsRegistrationBeforeAnyVerb) {
  TEST_DISABLEUNICODEFLAG.on = 1;
  Record rec("/data");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  EXPECT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 57);
  EXPECT_EQ(platformCalls, 0);
  expectSent({});
}

// When the name of the record is unknown, the HFS name reported by the platform is tried in a
// second query. A hit there counts as an existing file space, so its id 12 is taken over and an
// update follows instead of an add. The record receives the HFS name as well.
TEST_F(FsRegisterScripted, AFileSpaceFoundUnderItsHfsNameMarksTheSpecification) {
  snprintf(platformInfo.hfsName, sizeof platformInfo.hfsName, "MacHD");
  answer(kNoSuchFileSpace);
  answer(fsAnswer("MacHD", 12, "EXT4", Bytes(8, '\0')));
  answer(kEndOfList);
  answer(kEndTxnCommit);
  Record rec("/data");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  EXPECT_EQ(s->bIsMacHfsFS, 1u);
  EXPECT_EQ(s->fsID, 12u);
  EXPECT_STREQ(rec.r.macHfsFsName, "MacHD");
  // Only the first four verbs are compared, since the order of the two queries is the point here.
  // The update that follows them is left unread.
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), kBeginTxn);
  EXPECT_EQ(peer.readVerb(), query("/data"));
  EXPECT_EQ(peer.readVerb(), kBeginTxn);
  EXPECT_EQ(peer.readVerb(), query("MacHD"));
}

// The caller hands the statistics in, so the platform fake must stay at zero calls. Compared with
// an ordinary file space the info block is 16 zero bytes instead of eight ending in the drive
// letter; the rest of the add is laid out alike.
TEST_F(FsRegisterScripted, AVirtualMountPointSendsItsSixteenByteBlockAndTheFullUpdate) {
  // Registered anew: FSAdd with the 16-byte block.
  answer(kNoSuchFileSpace);
  answer(kEndTxnCommit);
  answer(fsAnswer("/vmp", 77, "KVDVFS", Bytes(16, '\0')));
  answer(kEndOfList);
  // Copying the prepared statistics keeps the delimiter, code word and sizes that the expected
  // verb contains. Only the type name differs.
  fioStatFSInfo virtualInfo = platformInfo;
  snprintf(virtualInfo.fsTypeName, sizeof virtualInfo.fsTypeName, "KVDVFS");
  Record rec("/vmp");
  SpecPtr s(fmNewFileSpec("/vmp", "/d", "/f"));
  ASSERT_EQ(virtualFSCheckAdd(sess.get(), &rec.r, s.get(), &virtualInfo), 0);
  expectSent({kBeginTxn, query("/vmp"), kBeginTxn,
              Layout(176, 35).field(4, "/vmp").field(8, "KVDVFS").field(12, Bytes(16, '\0'))
                  .byte(16, '/').put(17, two(0x0102)).put(19, eight(0x0000000300000004ULL))
                  .put(27, eight(0x0000000700000008ULL)).verb(),
              kEndTxnCommit, kBeginTxn, query("/vmp")});
  EXPECT_EQ(s->fsID, 77u);
  EXPECT_EQ(s->fsCsType, 0);
  // Only the id and the code set are set.
  EXPECT_STREQ(s->fsServerCorr != nullptr ? s->fsServerCorr : "", "");
  EXPECT_EQ(platformCalls, 0);
}

// The length of the block in the answer decides, not its content: 16 bytes of x are accepted and
// replaced by 16 zero bytes in the update, while 8 bytes under the same name and type give 289.
TEST_F(FsRegisterScripted, AKnownVirtualMountPointIsUpdatedWhenItsBlockHasSixteenBytes) {
  answer(fsAnswer("/vmp", 78, "KVDVFS", Bytes(16, 'x')));
  answer(kEndOfList);
  answer(kEndTxnCommit);
  fioStatFSInfo virtualInfo = platformInfo;
  snprintf(virtualInfo.fsTypeName, sizeof virtualInfo.fsTypeName, "KVDVFS");
  Record rec("/vmp");
  SpecPtr s(fmNewFileSpec("/vmp", "/d", "/f"));
  ASSERT_EQ(virtualFSCheckAdd(sess.get(), &rec.r, s.get(), &virtualInfo), 0);
  expectSent({kBeginTxn, query("/vmp"), kBeginTxn,
              Layout(177, 39).word(4, 78).put(8, two(0xE4)).field(14, "KVDVFS")
                  .field(18, Bytes(16, '\0')).byte(22, '/')
                  .put(23, eight(0x0000000300000004ULL)).put(31, eight(0x0000000700000008ULL))
                  .verb(),
              kEndTxnCommit});
  EXPECT_EQ(rec.r.added, 0u);

  // An 8-byte block is of another kind of file space.
  answer(fsAnswer("/vmp", 78, "KVDVFS", Bytes(8, 'x')));
  answer(kEndOfList);
  // A fresh record keeps what the first call wrote into rec out of the second one. The
  // specification is shared by both calls.
  Record other("/vmp");
  EXPECT_EQ(virtualFSCheckAdd(sess.get(), &other.r, s.get(), &virtualInfo), 289);
}

// Once the specification has a virtual file space name, the virtual seam supplies the statistics
// and statFS is not called, although both are installed. The seam leaves the sizes at zero, so the
// expected update names nothing at offsets 23 and 31.
TEST_F(FsRegisterScripted, AVirtualFileSpaceIsDescribedByTheVirtualStatistics) {
  files::fsRegisterSeams seams{};
  seams.statFS = fakeStatFS;
  seams.virtualStatFS = [](fileSpec_t*, fioStatFSInfo* info) {
    *info = fioStatFSInfo{};
    info->dirDelimiter = '/';
    snprintf(info->fsTypeName, sizeof info->fsTypeName, "KVDVFS");
    return 0;
  };
  files::fsSetRegisterSeams(&seams);
  answer(fsAnswer("/v", 5, "KVDVFS", Bytes(8, '\0')));
  answer(kEndOfList);
  answer(kEndTxnCommit);
  Record rec("/v");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  // The specification was made for /data, so the expected query for /v proves that the real file
  // space name is not what the server is asked for.
  fmSetVirtualFSName(s.get(), "/v");
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  EXPECT_EQ(platformCalls, 0);
  expectSent({kBeginTxn, query("/v"), kBeginTxn,
              Layout(177, 39).word(4, 5).put(8, two(0xE4)).field(14, "KVDVFS")
                  .field(18, Bytes(8, '\0')).byte(22, '/').verb(),
              kEndTxnCommit});
}

// Here virtualStatFS remains null and the built-in source has to step in. It must yield the same
// update as the seam in the test before: type KVDVFS, delimiter '/' and no sizes. The fake for
// real file systems must still not be called.
TEST_F(FsRegisterScripted, WithoutASeamTheStatisticsFileDescribesTheVirtualFileSpace) {
  files::fsRegisterSeams seams{};
  seams.statFS = fakeStatFS;
  files::fsSetRegisterSeams(&seams);
  answer(fsAnswer("/v", 5, "KVDVFS", Bytes(8, '\0')));
  answer(kEndOfList);
  answer(kEndTxnCommit);
  Record rec("/v");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  fmSetVirtualFSName(s.get(), "/v");
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  EXPECT_EQ(platformCalls, 0);
  expectSent({kBeginTxn, query("/v"), kBeginTxn,
              Layout(177, 39).word(4, 5).put(8, two(0xE4)).field(14, "KVDVFS")
                  .field(18, Bytes(8, '\0')).byte(22, '/').verb(),
              kEndTxnCommit});
}

// Two queries come back empty before the add, hence two kNoSuchFileSpace answers. The answer that
// brings id 43 leaves its code page at 0, so the 0x7000 in the record and the code set 1 in the
// specification come from the decision to add a Unicode file space and not from the server.
TEST_F(FsRegisterScripted, AUnicodeSessionAsksTwiceAndAddsAUnicodeFileSpace) {
  unicodeFlag = 1;
  answer(kNoSuchFileSpace);
  answer(kNoSuchFileSpace);
  answer(kEndTxnCommit);
  answer(fsAnswer("/data", 43, "EXT4", Bytes(8, '\0')));
  answer(kEndOfList);
  Record rec("/data");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  ASSERT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 0);
  EXPECT_EQ(rec.r.added, 1u);
  EXPECT_EQ(rec.r.codePage, 0x7000);
  EXPECT_EQ(s->fsCsType, 1);
  EXPECT_EQ(s->fsID, 43u);
  sendMarker(sess.get());
  // Two queries, the add, and the query for the id.
  std::vector<uint8_t> kinds;
  // The size test guards v[2] and also ends the loop when a read yields less than a verb header,
  // so a lost connection fails the comparison instead of looping on. The kinds are 0x12 for begin,
  // 179 for query, 176 for add and 0x13 for end.
  for (Bytes v = peer.readVerb(); v != marker() && v.size() >= 4; v = peer.readVerb())
    kinds.push_back(static_cast<uint8_t>(v[2]));
  EXPECT_EQ(kinds, (std::vector<uint8_t>{0x12, 179, 0x12, 179, 0x12, 176, 0x13, 0x12, 179}));
}

// Reason 41 differs from the reason 2 of an unknown file space, so it must not lead to an add. The
// call returns it unchanged, and nothing follows the one query.
TEST_F(FsRegisterScripted, AFailedFirstQueryIsLoggedAndReturned) {
  answer(endTxn(2, 41));
  Record rec("/data");
  SpecPtr s(fmNewFileSpec("/data", "/d", "/f"));
  EXPECT_EQ(fsCheckAdd(sess.get(), &rec.r, s.get()), 41);
  EXPECT_NE(log().find("the query of /data failed: rc 41"), std::string::npos) << log();
  expectSent({kBeginTxn, query("/data")});
}

// ---- Fake client table ------------------------------------------------------------------

// A client table of one entry at most, made by its check-and-add from the
// platform seam; it counts what it is asked.
struct FakeClient : corrCTable_t {
  // The entry keeps raw pointers into the strings of this object, so a FakeClient must stay where
  // it is and must not be copied once it has an entry.
  FakeClient() : corrCTable_t{} {}
  _CorrCInfo entry{};
  bool present = false;
  int addRc = 0;
  int adds = 0;
  std::string name;
  std::string asked;  // the last name ctFindItem was given
  std::string hfsName;
  std::string remoteServer, remoteVolume;
};
// The cast is unchecked. The functions below may therefore be installed only in a table that
// really is a FakeClient.
FakeClient* client(corrCTable_t* t) { return static_cast<FakeClient*>(t); }

// A set addRc returns before anything is changed. Otherwise the first specification creates the
// entry, and later calls get that same entry whatever file space they name, which is why tests
// with several file spaces use one table for each. The entry serves as its own id, so fcFind can
// turn the id back into an entry with a cast.
int fcCheckAdd(corrCTable_t* t, fileSpec_t* spec, void** corrId) {
  FakeClient* c = client(t);
  ++c->adds;
  if (c->addRc != 0) return c->addRc;
  if (!c->present) {
    c->present = true;
    c->name = spec->fs;
    c->entry.fsName = c->name.data();
    c->entry.corrCID = &c->entry;
  }
  *corrId = &c->entry;
  spec->corrEntry = &c->entry;
  return 0;
}
// An id wins over a name and is returned without a check. In that case asked keeps its old value,
// so it records only searches by name; a null name is recorded as empty and finds nothing.
_CorrCInfo* fcFind(corrCTable_t* t, void* corrId, const char* fsName, const char*) {
  FakeClient* c = client(t);
  if (corrId != nullptr) return static_cast<_CorrCInfo*>(corrId);
  c->asked = fsName != nullptr ? fsName : "";
  return c->present && fsName != nullptr && c->name == fsName ? &c->entry : nullptr;
}
char* fcName(corrCTable_t*, _CorrCInfo* e) { return e->fsName; }
uint32_t fcClusterDisk(corrCTable_t*, _CorrCInfo* e) { return e->isClusterDisk; }
uint32_t fcGetId(corrCTable_t*, _CorrCInfo* e) { return e->associatedFsID; }
void fcSetId(corrCTable_t*, _CorrCInfo* e, uint32_t id) { e->associatedFsID = id; }
uint8_t fcGetCs(corrCTable_t*, _CorrCInfo* e) { return e->associatedFsCsType; }
void fcSetCs(corrCTable_t*, _CorrCInfo* e, uint8_t cs) { e->associatedFsCsType = cs; }
int fcSetHfs(corrCTable_t*, _CorrCInfo* e, uint32_t flag) {
  e->bIsMacHfsFS = flag;
  return 0;
}
// The entry stores just a pointer, so the text is first kept in the table. Setting another name
// may invalidate the pointer handed out before, which is why the entry is pointed at the string
// again each time.
int fcSetHfsName(corrCTable_t* t, _CorrCInfo* e, const char* name) {
  client(t)->hfsName = name != nullptr ? name : "";
  e->macHfsFsName = client(t)->hfsName.data();
  return 0;
}
char* fcRemoteServer(corrCTable_t* t, _CorrCInfo*) { return client(t)->remoteServer.data(); }
char* fcRemoteVolume(corrCTable_t* t, _CorrCInfo*) { return client(t)->remoteVolume.data(); }

// Fills the slots that these tests need. If the code under test starts to use another slot of the
// table, a fake for it has to be added here.
void makeFakeClient(FakeClient* c) {
  c->ctCheckAddFileSpace = fcCheckAdd;
  c->ctFindItem = fcFind;
  c->ctGetFilespaceName = fcName;
  c->ctIsClusterDisk = fcClusterDisk;
  c->ctGetAssociatedFsID = fcGetId;
  c->ctSetAssociatedFsID = fcSetId;
  c->ctGetAssociatedFsCsType = fcGetCs;
  c->ctSetAssociatedFsCsType = fcSetCs;
  c->ctSetBIsMacHfsFS = fcSetHfs;
  c->ctSetMacHfsFsName = fcSetHfsName;
  c->ctGetRemoteServer = fcRemoteServer;
  c->ctGetRemoteVolume = fcRemoteVolume;
}

// A server table whose check-and-add hands out ids without a server; it
// counts the registrations.
struct FakeServer : corrSTable_t {
  FakeServer() : corrSTable_t{} {}
  // Entries are held by pointer so that their addresses stay valid while the vector grows; add()
  // and fsFindFake hand those addresses out.
  std::vector<std::unique_ptr<corrSInfo_t>> entries;
  std::vector<std::string> names;
  uint32_t nextId = 1;
  int adds = 0;
  int tables = 0;
  bool loseEntries = false;  // registrations leave no entry behind
  // Places an entry directly, as if the server had listed it, without counting a registration. An
  // id of 0 stands for an entry the server gave no id, and code page 0x7000 makes it a Unicode
  // file space.
  corrSInfo_t* add(const char* name, uint32_t id, uint16_t codePage = 0, uint8_t renameState = 0) {
    // The entries point into the strings of this vector. Growing it would move the strings and
    // leave those pointers dangling, so room for 64 names is kept from the start. A test that adds
    // more than 64 must raise the number.
    names.reserve(64);
    names.emplace_back(name);
    auto e = std::make_unique<corrSInfo_t>();
    e->fsID = id;
    e->fsName = names.back().data();
    e->codePage = codePage;
    e->renameState = renameState;
    entries.push_back(std::move(e));
    return entries.back().get();
  }
};
FakeServer* server(corrSTable_t* t) { return static_cast<FakeServer*>(t); }

// Ids are handed out in sequence from nextId, so a test that sets it to 31 sees 31 and then 32.
// With loseEntries the call still succeeds and returns an id, but a later search for it finds
// nothing.
int fsCheckAddFake(Sess_o*, corrSTable_t* t, const char* fsName, char, uint32_t* fsIdOut,
                   fileSpec_t*) {
  FakeServer* s = server(t);
  ++s->adds;
  uint32_t id = s->nextId++;
  if (!s->loseEntries) s->add(fsName, id);
  *fsIdOut = id;
  return 0;
}
corrSInfo_t* fsFindFake(corrSTable_t* t, uint32_t fsID, const char* fsName) {
  for (auto& e : server(t)->entries) {
    // A nonzero id decides alone and the name is then ignored; only id 0 leads to a comparison of
    // names. Of several entries with the same name the first one added is returned.
    if (fsID != 0 ? e->fsID == fsID : fsName != nullptr && strcmp(e->fsName, fsName) == 0)
      return e.get();
  }
  return nullptr;
}
// Leaves the entries as the test placed them and only counts the request, so that a test can check
// how often the table was asked for.
int fsGetTableFake(Sess_o*, corrSTable_t* t) {
  ++server(t)->tables;
  return 0;
}

// Only adding, finding and fetching the table are faked. The getters are the ones declared with
// the real table, so the values of an entry are read through the normal code.
void makeFakeServer(FakeServer* s) {
  s->ctCheckAddFileSpace = fsCheckAddFake;
  s->ctFindItem = fsFindFake;
  s->ctGetTable = fsGetTableFake;
  s->ctGetfsID = ctGetfsID;
  s->ctGetFilespaceName = ctGetFilespaceName;
  s->ctGetMacHfsFsName = ctGetMacHfsFsName;
  s->ctGetBIsMacHfsFS = ctGetBIsMacHfsFS;
  s->ctGetFsCsType = ctGetFsCsType;
  s->ctGetFsRenameState = ctGetFsRenameState;
}
}  // namespace

namespace {

// ---- Preparing a file space ------------------------------------------------------------

class FsPrepare : public verb_log_test::LoggedVerbCase {
 protected:
  // No peer is connected here, since the fake server table takes the place of the server. Server
  // bit 12 is the one for long names: with it longNameInfo stays 0, and the test that clears it
  // gets 5.
  void SetUp() override {
    LoggedVerbCase::SetUp();
    if (HasFatalFailure()) return;
    sess.reset(new_SessionObject(&options, 1));
    ASSERT_NE(sess, nullptr);
    verb_session_test::setServerBits(sess.get(), {12});
    makeFakeClient(&ct);
    makeFakeServer(&st);
    spec.reset(fmNewFileSpec("/data", "/dir", "/file"));
    ASSERT_NE(spec, nullptr);
    resetPlatform();
    // The subsystem information is shared by the whole process and the cluster cases overwrite it,
    // so a copy is taken here for TearDown to put back.
    saved = *getFileSubsystemInfoHandle();
  }
  void TearDown() override {
    *getFileSubsystemInfoHandle() = saved;
    files::fsSetRegisterSeams(nullptr);
    sess.reset();
    LoggedVerbCase::TearDown();
  }
  int prepare() {
    char op[] = "Incremental";
    return fsPrepareFilespace(sess.get(), &ct, &st, spec.get(), out, op);
  }
  // Makes the client entry, then lets the test change it.
  _CorrCInfo* entry() {
    // Because the fake returns an existing entry unchanged, flags set on it now are still there
    // when prepare() does its own check-and-add.
    void* id = nullptr;
    EXPECT_EQ(ct.ctCheckAddFileSpace(&ct, spec.get(), &id), 0);
    ct.adds = 0;
    return &ct.entry;
  }

  SessionPtr sess;
  FakeClient ct;
  FakeServer st;
  SpecPtr spec;
  char out[1025] = {};
  fileSybsystemInfo_t saved{};
};

// The id has to arrive in both the specification and the client entry. The copy in the entry is
// what spares later calls a registration.
TEST_F(FsPrepare, RegistersOncePerClientEntryAndFillsTheSpecification) {
  st.nextId = 31;
  ASSERT_EQ(prepare(), 0);
  EXPECT_STREQ(out, "/data");
  EXPECT_EQ(st.adds, 1);
  EXPECT_EQ(spec->fsID, 31u);
  EXPECT_EQ(spec->corrEntry, &ct.entry);
  EXPECT_STREQ(spec->fsServerCorr, "/data");
  EXPECT_EQ(ct.entry.associatedFsID, 31u);
  EXPECT_EQ(spec->longNameInfo, 0u);

  // The entry now carries the id: nothing more is registered.
  SpecPtr again(fmNewFileSpec("/data", "/other", "/name"));
  // The new specification starts without an id, so 31 can only come from the client entry. A
  // second registration would have given 32.
  spec = std::move(again);
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(st.adds, 1);
  EXPECT_EQ(spec->fsID, 31u);
}

// Each refusal has its own code, and the cluster disk checks have a pair of them: 3020 with a
// drive letter and 3021 without, 3018 and 3019 likewise. A cluster counts only if clusterNode and
// clusterAvailable are both set. The last row breaks three rules at once, drive naming, missing
// label and duplicate name, and must report 3008, the first of them.
TEST_F(FsPrepare, TheChecksOfTheEntryAndTheClusterInTheirOrder) {
  struct Case {
    const char* name;
    uint32_t clusterNode, clusterAvailable, disksOnly;
    uint32_t clusterDisk, remote, removable, label, driveFlag, dupName;
    char drive;
    int rc;
  } cases[] = {
      {"no cluster: a cluster disk", 0, 0, 0, 1, 0, 0, 1, 0, 0, 'C', 3020},
      {"no cluster: a cluster disk without drive", 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3021},
      {"cluster, all disks: a remote file system", 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 3024},
      {"cluster disks only: no cluster disk", 1, 1, 1, 0, 0, 0, 1, 0, 0, 'C', 3018},
      {"cluster disks only: no cluster disk, no drive", 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 3019},
      {"cluster disks only: a cluster disk passes", 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0},
      {"a cluster node without cluster services is no cluster", 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
      {"drive naming of a local file system", 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 3008},
      {"drive naming of a remote file system passes", 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0},
      {"removable without label", 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 601},
      {"removable with label", 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
      {"a duplicate name", 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 600},
      {"the drive check comes before the label", 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 3008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing present makes the fake build a new entry. Clearing the entry also removes the id
    // stored by an earlier passing case; with that id still there nothing would be registered and
    // the count below would be 0.
    ct.present = false;
    ct.entry = _CorrCInfo{};
    st.adds = 0;
    fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
    info->clusterNode = c.clusterNode;
    info->clusterAvailable = c.clusterAvailable;
    info->clusterDisksOnly = c.disksOnly;
    spec->driveLetter = c.drive;
    _CorrCInfo* e = entry();
    e->isClusterDisk = c.clusterDisk;
    e->isRemote = c.remote;
    e->isRemovable = c.removable;
    e->hasLabel = c.label;
    e->driveFlag = c.driveFlag;
    e->dupName = c.dupName;
    EXPECT_EQ(prepare(), c.rc);
    // A refused file space must not reach the server: the count is 1 for a case that passes and 0
    // for the others.
    EXPECT_EQ(st.adds, c.rc == 0 ? 1 : 0);
  }
}

// Only 124 from the client table is translated, to 3007. Another code such as 102 passes through
// as it is, and neither leads to a registration.
TEST_F(FsPrepare, AFileSystemThePlatformCannotDescribeGives3007) {
  ct.addRc = 124;
  EXPECT_EQ(prepare(), 3007);
  ct.addRc = 102;
  EXPECT_EQ(prepare(), 102);
  EXPECT_EQ(st.adds, 0);
}

// Clearing the server bits removes bit 12 set by SetUp. The preparation still succeeds; only the
// specification is marked.
TEST_F(FsPrepare, WithoutLongNamesTheSpecificationGetsLongNameInfo5) {
  verb_session_test::setServerBits(sess.get(), {});
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(spec->longNameInfo, 5u);
}

// Follows the name from the specification to the server through its three sources. A virtual name
// replaces /data, a snapshot root takes its actual volume /real, and with a target service the
// name is joined from SERVER1, the delimiter string and VOL1.
TEST_F(FsPrepare, TheServerNameOfVirtualAndSnapshotFileSpaces) {
  fmSetVirtualFSName(spec.get(), "/virtual");
  ASSERT_EQ(prepare(), 0);
  EXPECT_STREQ(out, "/virtual");
  EXPECT_STREQ(spec->fsServerCorr, "/virtual");

  // A snapshot root without a target service: the actual volume.
  FakeClient fresh;
  // The table of the fixture already holds its single entry, with an id. Reusing it would return
  // that entry for /snap too, so each further specification gets a table of its own.
  makeFakeClient(&fresh);
  SpecPtr snap(fmNewFileSpec("/snap", "/dir", "/file"));
  snap->snapshotRootSet = 1;
  fmSetActualVolName(snap.get(), "/real");
  char op[] = "Incremental";
  ASSERT_EQ(fsPrepareFilespace(sess.get(), &fresh, &st, snap.get(), out, op), 0);
  EXPECT_STREQ(out, "/real");

  // With a target service: server name, delimiter, volume; refused for the
  // directory-tree and server-information types.
  FakeClient third;
  makeFakeClient(&third);
  SpecPtr remote(fmNewFileSpec("/snap2", "/dir", "/file"));
  remote->snapshotRootSet = 1;
  fmSetActualVolName(remote.get(), "VOL1");
  fmSetNTWServer(remote.get(), "SERVER1");
  fmSetNTWAgent(remote.get(), "TSA");
  fmSetSrvDelimiter(remote.get(), '\\');
  ASSERT_EQ(fsPrepareFilespace(sess.get(), &third, &st, remote.get(), out, op), 0);
  EXPECT_EQ(std::string(out), std::string("SERVER1") + remote->srvDelimiterStr + "VOL1");
  // Types 6 and 8 are refused with -1 for the same specification that passed just before, so the
  // type alone makes the difference. The new table in each round keeps an id left by the earlier
  // call from deciding the result.
  for (uint16_t type : {6, 8}) {
    FakeClient other;
    makeFakeClient(&other);
    remote->tsaType = type;
    EXPECT_EQ(fsPrepareFilespace(sess.get(), &other, &st, remote.get(), out, op), -1);
  }
}

// The registration reports success and an id, yet the entry cannot be found afterwards. The
// preparation depends on that entry, so it gives 124 instead of going on with the bare id.
TEST_F(FsPrepare, AServerTableWithoutTheIdGives124) {
  st.loseEntries = true;
  EXPECT_EQ(prepare(), 124);
}

TEST_F(FsPrepare, ForRestoreTheServerEntryGivesIdCodeSetAndName) {
  st.add("/data", 4, 0x7000);
  st.add("/noid", 0);
  // A start value that is neither null nor a usable name shows whether the call writes the
  // pointer. It must not be read before the first call has succeeded.
  char* name = reinterpret_cast<char*>(1);
  // By the file specification's file space.
  ASSERT_EQ(fsPrepareFilespaceForRestore(sess.get(), &st, nullptr, spec.get(), &name), 0);
  EXPECT_STREQ(name, "/data");
  EXPECT_EQ(spec->fsID, 4u);
  EXPECT_EQ(spec->fsCsType, 1);
  // By its id, which wins over the name.
  SpecPtr byId(fmNewFileSpec("/elsewhere", "/d", "/f"));
  // No entry is called /elsewhere, so a search by name would fail. The name /data coming back
  // shows that id 4 was used.
  byId->fsID = 4;
  ASSERT_EQ(fsPrepareFilespaceForRestore(sess.get(), &st, nullptr, byId.get(), &name), 0);
  EXPECT_STREQ(name, "/data");
  // An entry without id, or none at all: 2 and no name.
  SpecPtr noId(fmNewFileSpec("/noid", "/d", "/f"));
  // The pointer still holds /data from the call before, so the null checked next proves that a
  // failure clears it.
  EXPECT_EQ(fsPrepareFilespaceForRestore(sess.get(), &st, nullptr, noId.get(), &name), 2);
  EXPECT_EQ(name, nullptr);
  SpecPtr none(fmNewFileSpec("/none", "/d", "/f"));
  EXPECT_EQ(fsPrepareFilespaceForRestore(sess.get(), &st, nullptr, none.get(), &name), 2);
  // No table: nothing to do.
  EXPECT_EQ(fsPrepareFilespaceForRestore(sess.get(), nullptr, nullptr, none.get(), &name), 0);
  EXPECT_EQ(name, nullptr);
}

// The code page is looked at first: 0x7000 means Unicode, whatever the rename state. Without it,
// rename state 1 gives FSRS_MB_CHECK and 0 gives FSRS_MB_NO_RENAME. A file space missing from the
// table is no error; the call returns 0 with found, id and state all cleared.
TEST_F(FsPrepare, TheRenameStateOfAFileSpaceFollowsItsCodeSet) {
  files::fsRegisterSeams seams{};
  seams.unicodeEnabled = fakeUnicode;
  files::fsSetRegisterSeams(&seams);
  unicodeFlag = 1;
  st.add("/uni", 1, 0x7000);
  st.add("/check", 2, 0, 1);
  st.add("/mb", 3, 0, 0);
  struct Case {
    const char* fs;
    int found;
    uint32_t id;
    fsRenameState_t state;
  } cases[] = {{"/uni", 1, 1, FSRS_UNICODE},
               {"/check", 1, 2, FSRS_MB_CHECK},
               {"/mb", 1, 3, FSRS_MB_NO_RENAME},
               {"/none", 0, 0, FSRS_NONE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fs);
    SpecPtr s(fmNewFileSpec(c.fs, "/d", "/f"));
    // The start values 99, 9 and FSRS_SKIP are not expected by any case, so an output the call
    // fails to write is noticed.
    uint32_t id = 99;
    int found = 9;
    fsRenameState_t state = FSRS_SKIP;
    ASSERT_EQ(fsGetFsRenameId(sess.get(), s.get(), &id, &st, &found, &state), 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(state, c.state);
  }
  // One fetch of the table for each of the four calls, including the one that finds nothing.
  EXPECT_EQ(st.tables, 4);
  // Server names: tsaType 0 looks for server, delimiter and file space.
  st.add("SRV/vol", 8);
  SpecPtr named(fmNewFileSpec("vol", "/d", "/f"));
  // With type 0 the search uses the joined name: SRV, then '/', then vol gives SRV/vol, the entry
  // with id 8. The plain name vol is not in the table.
  fmSetTsaType(named.get(), 0);
  fmSetNTWServer(named.get(), "SRV");
  fmSetSrvDelimiter(named.get(), '/');
  uint32_t id = 0;
  int found = 0;
  fsRenameState_t state = FSRS_NONE;
  ASSERT_EQ(fsGetFsRenameId(sess.get(), named.get(), &id, &st, &found, &state), 0);
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(fsGetFsRenameId(sess.get(), nullptr, &id, &st, &found, &state), 102);
}

// Everything before the last component moves from the low-level to the high-level name: /top with
// /a/b/c becomes /top/a/b and /c. The change is made in the specification itself, so the caller
// sees it after the call.
TEST_F(FsPrepare, ALowLevelNameOfSeveralComponentsKeepsTheLastForServerNames) {
  fmSetTsaType(spec.get(), 0);
  fmSetPathName(spec.get(), "/top");
  fmSetFileName(spec.get(), "/a/b/c");
  ASSERT_EQ(prepare(), 0);
  EXPECT_STREQ(spec->hl, "/top/a/b");
  EXPECT_STREQ(spec->ll, "/c");
}

}  // namespace

namespace {

// ---- Availability ------------------------------------------------------------------------

class FsAvailability : public verb_log_test::LoggedVerbCase {
 protected:
  // Availability is judged from the client table and the platform alone, so this fixture makes no
  // session and no server table.
  void SetUp() override {
    LoggedVerbCase::SetUp();
    if (HasFatalFailure()) return;
    makeFakeClient(&ct);
    resetPlatform();
  }
  void TearDown() override {
    files::fsSetRegisterSeams(nullptr);
    LoggedVerbCase::TearDown();
  }
  // A client table that holds name.
  void holds(const char* name) {
    // The specification is gone when this helper returns; the entry survives because the fake
    // copies the name into the table. Since the fake holds one entry, a second call would not add
    // another name.
    SpecPtr s(fmNewFileSpec(name, "", ""));
    void* id = nullptr;
    ASSERT_EQ(ct.ctCheckAddFileSpace(&ct, s.get(), &id), 0);
  }

  FakeClient ct;
  core_test::TempDir temp;
};

TEST_F(FsAvailability, ANullSpecificationGives109) {
  EXPECT_EQ(fsCheckAvailability(nullptr, &ct, 0xFFFF, 0), 109);
}

// The table is searched first, and a miss ends the check there. That is why the platform has not
// been asked although the call reports a problem with the file system.
TEST_F(FsAvailability, AFileSystemMissingFromTheTableGives124AndMessage1088) {
  holds("/data");
  SpecPtr s(fmNewFileSpec("/other", "/dir", "/file"));
  EXPECT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 0), 124);
  EXPECT_EQ(ct.asked, "/other");
  EXPECT_NE(log().find("VLM1088E"), std::string::npos) << log();
  EXPECT_NE(log().find("/other"), std::string::npos);
  EXPECT_EQ(platformCalls, 0);
}

// The platform's code is returned unchanged, and the message depends on it. Code 5 has no message
// of its own here: it is logged as VLM1088E, the same one a file system missing from the table
// gets.
TEST_F(FsAvailability, APresentFileSystemIsAskedOfThePlatformAndItsFailureLoggedByCode) {
  holds("/data");
  struct Case {
    int platform;
    const char* logged;
  } cases[] = {{0, nullptr},          {120, "VLM1244E"}, {158, "VLM1226E"},
               {162, "VLM1251E"},     {163, "VLM14022E The file space /data could not be read."}, {5, "VLM1088E"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    platformRc = c.platform;
    // Opening the file again with "w" empties it, so each case sees only its own messages. Without
    // this a message from an earlier case could satisfy or spoil the search.
    fclose(errorLogFile.stream);
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    SpecPtr s(fmNewFileSpec("/data", "/dir", "/file"));
    EXPECT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 0), c.platform);
    if (c.logged == nullptr)
      EXPECT_EQ(log().find("VLM"), std::string::npos) << log();
    else
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  }
}

// Both remote names are needed. With the server alone the flag stays 0; once the volume is known
// as well, the same specification is marked.
TEST_F(FsAvailability, ARemoteNfsEntryMarksTheSpecification) {
  holds("/data");
  ct.remoteServer = "filer";
  SpecPtr s(fmNewFileSpec("/data", "/dir", "/file"));
  ASSERT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 0), 0);
  EXPECT_EQ(s->netAppNfsFlag, 0u);
  ct.remoteVolume = "/vol/data";
  ASSERT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 0), 0);
  EXPECT_EQ(s->netAppNfsFlag, 1u);
}

// The last argument decides whether links are followed. With 0 the link's own name is searched for
// and missed, giving 124; with 1 the target is searched for and found. Following works on a
// resolved name and leaves the one in the specification alone.
TEST_F(FsAvailability, ALinkedFileSpaceIsLookedUpByItsTargetWhenLinksAreFollowed) {
  std::string target = temp.file("target"), link = temp.file("link");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  holds(target.c_str());
  SpecPtr s(fmNewFileSpec(link.c_str(), "/dir", "/file"));
  EXPECT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 0), 124);
  EXPECT_EQ(ct.asked, link);
  EXPECT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 1), 0);
  EXPECT_EQ(ct.asked, target);
  // The caller's specification keeps its name.
  EXPECT_EQ(std::string(s->fs), link);
}

// With useVolAlias set, /alias is only a label. The table holds just /real, so the check could not
// succeed if the alias were looked up.
TEST_F(FsAvailability, UnderTheVolumeAliasTheActualVolumeIsLookedFor) {
  holds("/real");
  SpecPtr s(fmNewFileSpec("/alias", "/dir", "/file"));
  fmSetActualVolName(s.get(), "/real");
  s->useVolAlias = 1;
  EXPECT_EQ(fsCheckAvailability(s.get(), &ct, 0xFFFF, 0), 0);
  EXPECT_EQ(ct.asked, "/real");
}

}  // namespace

namespace {

// ---- Rename decisions -------------------------------------------------------------------

TEST(FsRenameDecision, PromptAnswersMapToRenameStates) {
  const std::pair<int, fsRenameState_t> cases[] = {
      {101, FSRS_SKIP},          {952, FSRS_RENAME_4},       {953, FSRS_RENAME_5},
      {954, FSRS_NEVER_PROMPT_1}, {955, FSRS_NEVER_PROMPT_2}, {12345, FSRS_SKIP},
      {0, FSRS_SKIP}};
  // A code outside the known answers falls back to skipping: 12345 and 0 end up in the same state
  // as 101. A new prompt answer therefore needs its own mapping or it is treated as a skip.
  for (const auto& [rc, state] : cases) EXPECT_EQ(fsSwitchRcToFsrs(rc), state) << rc;
}

class FsRenameState : public verb_log_test::LoggedVerbCase {
 protected:
  void TearDown() override {
    files::fsSetRegisterSeams(nullptr);
    LoggedVerbCase::TearDown();
  }
};

// The conditions are settled from the outside in. A session without Unicode or of type CLAPI gets
// FSRS_NON_INTERACTIVE at once. Then server setting 1 or 2 decides against the client's option, as
// the rows pairing 1 with option 0 and 2 with option 1 show. Only setting 3 consults the option,
// and a prompt also needs session type 4; with 5 it turns non-interactive.
TEST_F(FsRenameState, TheServersSettingAndTheClientsOptionDecide) {
  struct Case {
    const char* name;
    int unicode;
    cliType_t type;
    uint8_t serverSetting;
    int32_t option;
    uint8_t sessionType;
    fsRenameState_t state;
  } cases[] = {
      {"not Unicode enabled", 0, CLBackup, 1, 1, 4, FSRS_NON_INTERACTIVE},
      {"an API session", 1, CLAPI, 1, 1, 4, FSRS_NON_INTERACTIVE},
      {"server forces renaming", 1, CLBackup, 1, 0, 4, FSRS_RENAME_6},
      {"server forbids renaming now", 1, CLBackup, 2, 1, 4, FSRS_SERVER_NO_RENAME_NOW},
      {"client says no", 1, CLBackup, 3, 0, 4, FSRS_NEVER_PROMPT_2},
      {"client says yes", 1, CLBackup, 3, 1, 4, FSRS_RENAME_5},
      {"client prompts", 1, CLBackup, 3, 2, 4, FSRS_PROMPT},
      {"client prompts, session not interactive", 1, CLBackup, 3, 2, 5, FSRS_NON_INTERACTIVE},
      {"client option out of range", 1, CLBackup, 3, 9, 4, FSRS_NEVER_PROMPT_2},
      {"server setting unknown", 1, CLBackup, 0, 1, 4, FSRS_NON_INTERACTIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unicodeFlag = c.unicode;
    files::fsRegisterSeams seams{};
    seams.unicodeEnabled = fakeUnicode;
    files::fsSetRegisterSeams(&seams);
    options.autoFsRename = c.option;
    SessionPtr sess(new_SessionObject(&options, 1));
    ASSERT_NE(sess, nullptr);
    sess->clientType = c.type;
    // Value 62 of the session holds the server's setting and value 19 the session type, which are
    // the two columns the table varies beside the option.
    sess->sessSetUint8(62, c.serverSetting);
    sess->sessSetUint8(19, c.sessionType);
    // No case expects FSRS_NONE, so a state the call leaves unwritten fails the comparison.
    fsRenameState_t state = FSRS_NONE;
    ASSERT_EQ(fsGetFsRenameState(sess.get(), &state), 0);
    EXPECT_EQ(state, c.state);
  }
}

// Each missing piece is tried alone: session, output pointer, then options. Setting 3 is needed
// for the last one, because it is the setting under which the client's option is read.
TEST_F(FsRenameState, MissingArgumentsAndOptionsGive102) {
  unicodeFlag = 1;
  files::fsRegisterSeams seams{};
  seams.unicodeEnabled = fakeUnicode;
  files::fsSetRegisterSeams(&seams);
  fsRenameState_t state = FSRS_NONE;
  EXPECT_EQ(fsGetFsRenameState(nullptr, &state), 102);
  SessionPtr sess(new_SessionObject(&options, 1));
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(fsGetFsRenameState(sess.get(), nullptr), 102);
  sess->sessSetUint8(62, 3);
  sess->sessOptions = nullptr;
  EXPECT_EQ(fsGetFsRenameState(sess.get(), &state), 102);
  // The options are put back before the session is destroyed, so its cleanup finds the same
  // pointer it was made with.
  sess->sessOptions = &options;
}

}  // namespace
