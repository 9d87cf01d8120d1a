// Queries of the client API library against vltserver: the checks of a
// query's start, the one query a handle runs at a time, the file-space
// query in its four record versions and the end of a query before its
// answers are read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "common/files/corr_table.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_test_support.h"
#include "common/platform/privilege_test_support.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

// The parts are copied without a length check, so each must fit its field with its terminator;
// whatever is not set here stays zero.
kvdObjName objName(const char* fs, const char* hl, const char* ll, uint8_t type) {
  kvdObjName n{};
  strcpy(n.fs, fs);
  strcpy(n.hl, hl);
  strcpy(n.ll, ll);
  n.objType = type;
  return n;
}


// One file-space record of the given version for the query of name; the
// query is ended. Returns the first kvdGetNextQObj code and the second's.
struct FsAnswer {
  // Stays -1 when the query's start is refused. No library code the tests compare with is
  // negative, so a failed start cannot pass as an answer.
  int16_t first = -1;
  int16_t second = -1;
  uint32_t numBytes = 0;
  kvdQryRespFSData record{};
};
// bufferLen is only the length told to the library; the bytes go into a whole kvdQryRespFSData
// whatever it says. That lets a test claim a buffer one byte short, such as 1579 for version 1.
FsAnswer queryFs(vltHandle_t h, const char* name, uint16_t version, uint32_t bufferLen) {
  FsAnswer out;
  kvdQryFSData q{1, name};
  if (kvdBeginQuery(h, qtFilespace, &q) != 0) return out;
  out.record.stVersion = version;
  DataBlk b{};
  b.stVersion = 1;
  b.bufferLen = bufferLen;
  b.bufferPtr = reinterpret_cast<char*>(&out.record);
  out.first = kvdGetNextQObj(h, &b);
  out.numBytes = b.numBytes;
  // Read again only after a first answer. A second code of 121 then proves that exactly one file
  // space matched, while after a refusal second stays -1.
  if (out.first == 2200) out.second = kvdGetNextQObj(h, &b);
  // The query is ended even when its record was refused, because the handle would take no further
  // query otherwise. A failing end replaces the first code with -2, so callers need no check of
  // their own.
  if (kvdEndQuery(h) != 0) out.first = -2;
  return out;
}

// Each case breaks one thing in an otherwise usable query and names the code expected from
// kvdBeginQuery. Afterwards the same handle must still run a good query to its end.
TEST_F(ApiSessionCase, QueryStartsCheckTheirRecordBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    kvdObjName file = objName("/apifs", "/dir", "/f", 1);
    kvdObjName image = objName("/apifs", "/dir", "/f", 6);
    kvdObjName elsewhere = objName("/nosuch", "/dir", "/f", 1);
    struct Case {
      const char* what;
      kvdQueryType type;
      uint16_t version;
      kvdObjName* name;
      uint8_t state;
      int16_t rc;
    } cases[] = {
        {"backup version 1", qtBackup, 1, &file, 0xFF, 2065},
        {"backup version 4", qtBackup, 4, &file, 0xFF, 2065},
        {"backup state 3", qtBackup, 2, &file, 3, 2024},
        {"backup of an unknown file space", qtBackup, 2, &elsewhere, 0xFF, 124},
        {"archive of type 6", qtArchive, 1, &image, 0, 2010},
        {"archive of an unknown file space", qtArchive, 1, &elsewhere, 0, 124},
        {"an unknown query type", static_cast<kvdQueryType>(16), 1, &file, 0, 2090},
    };
    // Codes 1 and 2 belong to the set-up, so the seven cases report 3 to 9; the fourth, the
    // unknown file space of a backup, returns 6.
    int step = 3;
    for (const Case& c : cases) {
      kvdQryBackupData back{};
      back.stVersion = c.version;
      back.objName = c.name;
      back.objState = c.state;
      kvdQryArchiveData arch{};
      arch.stVersion = c.version;
      arch.objName = c.name;
      // Both records are filled for each case, but just the one that fits the type is passed. The
      // unknown type 16 gets the backup record.
      void* record = c.type == qtArchive ? static_cast<void*>(&arch) : static_cast<void*>(&back);
      int16_t rc = kvdBeginQuery(s.handle, c.type, record);
      if (rc != c.rc) {
        fprintf(stderr, "%s: %d\n", c.what, rc);
        return step;
      }
      ++step;
    }
    // After each refusal the handle is still signed on and takes a query.
    S_DSANCHOR* a = nullptr;
    // The state is read from the library's own anchor, because a refusal that had left the handle
    // half inside a query would not show in its return code.
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0 && a->dsData->state == stSignedOn, 20);
    kvdQryBackupData back{};
    back.stVersion = 2;
    // Object type 6, refused with 2010 for the archive query above, is accepted by a backup query.
    back.objName = &image;
    back.objState = 0xFF;
    CHILD_CHECK(kvdBeginQuery(s.handle, qtBackup, &back) == 0, 21);
    kvdQryRespBackupData r{};
    r.stVersion = 4;
    DataBlk b{};
    b.stVersion = 1;
    b.bufferLen = sizeof r;
    b.bufferPtr = reinterpret_cast<char*>(&r);
    int16_t rc = kvdGetNextQObj(s.handle, &b);
    // With nothing to list, the first read may end the query with either 2 or 121. In both cases
    // no bytes may be reported.
    CHILD_CHECK((rc == 2 || rc == 121) && b.numBytes == 0, 22);
    CHILD_CHECK(kvdEndQuery(s.handle) == 0, 23);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 24);
    return 0;
  });
}

// Runs one file-space query, tries to start other work in the middle of it, and then reads the
// first query to its end. The refusals must neither close the open query nor use up its answer.
TEST_F(ApiSessionCase, ASecondQueryIsRefusedAndTheFirstStaysReadable) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    kvdQryFSData all{1, "*"};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtFilespace, &all) == 0, 3);
    CHILD_CHECK(kvdBeginQuery(s.handle, qtFilespace, &all) == 2041, 4);
    // A table-of-contents load would mix its verbs with the open answers.
    kvdLoadTocIn_t load{};
    load.stVersion = 1;
    load.action = 2;
    kvdLoadTocOut_t loaded{};
    CHILD_CHECK(kvdLoadToc(s.handle, &load, &loaded) == 2041, 40);
    // The missing input gives 109 although a query is open, so the arguments are checked before
    // the state of the handle.
    CHILD_CHECK(kvdLoadToc(s.handle, nullptr, &loaded) == 109, 41);
    kvdQryRespFSData r{};
    r.stVersion = 4;
    DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 2200, 5);
    CHILD_CHECK(std::string(r.fsName) == "/apifs" && b.numBytes == 1612, 6);
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 121 && b.numBytes == 0, 7);
    CHILD_CHECK(kvdEndQuery(s.handle) == 0, 8);
    // Ended before its answers were read, a query leaves nothing behind.
    CHILD_CHECK(kvdBeginQuery(s.handle, qtFilespace, &all) == 0, 9);
    CHILD_CHECK(kvdEndQuery(s.handle) == 0, 10);
    // Answers left over from the abandoned query would be read here in place of this query's own.
    // One record followed by 121 shows that the stream is in step again.
    FsAnswer again = queryFs(s.handle, "*", 1, 1580);
    CHILD_CHECK(again.first == 2200 && again.second == 121, 11);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 12);
    return 0;
  });
}

// Reads the same file space in each record version, with a buffer one byte short and with one of
// the exact size. It then updates the file space's information and goes through the classic calls
// on the same handle.
TEST_F(ApiSessionCase, FileSpaceQueriesByRecordVersion) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    struct Case {
      uint16_t version;
      uint32_t size;
      const char* type;
    } cases[] = {{1, 1580, "APP"}, {2, 1596, "API:APP"}, {3, 1604, "API:APP"}, {4, 1612, "API:APP"}};
    // Each version uses five codes: version 1 has 3 to 7, version 2 has 8 to 12 and version 4 ends
    // at 22. Keep the step of 5 in line with the checks in the loop, and below the 30 used after
    // it.
    int step = 3;
    for (const Case& c : cases) {
      // For version 2 this claims 1595 bytes of the 1596 needed. The record must be refused whole,
      // with no bytes counted, rather than cut off.
      FsAnswer small = queryFs(s.handle, "*", c.version, c.size - 1);
      CHILD_CHECK(small.first == 2210 && small.numBytes == 0, step);
      FsAnswer got = queryFs(s.handle, "*", c.version, c.size);
      if (got.first != 2200 || got.second != 121 || got.numBytes != c.size)
        fprintf(stderr, "version %u: %d %d %u\n", c.version, got.first, got.second, got.numBytes);
      CHILD_CHECK(got.first == 2200 && got.second == 121 && got.numBytes == c.size, step + 1);
      CHILD_CHECK(std::string(got.record.fsName) == "/apifs", step + 2);
      // The version decides how the type is reported: version 1 gives "APP", the later ones
      // "API:APP" for the same file space.
      CHILD_CHECK(std::string(got.record.fsType) == c.type, step + 3);
      // The information is compared by its length of 480, not as a terminated string, so a zero
      // byte within it would be noticed.
      CHILD_CHECK(got.record.fsInfolen == 480 &&
                      std::string(got.record.fsInfo, 480) == std::string(480, 'i'),
                  step + 4);
      step += 5;
    }
    FsAnswer v4 = queryFs(s.handle, "/apifs", 4, 1612);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0, 30);
    corrSTable_t* t = a->dsData->corrTable;
    // The id is looked up in the session's own table as a second source for the record's fsID. The
    // check against zero rules out that both merely agree on an unset value.
    uint32_t id = t->ctGetfsID(t, t->ctFindItem(t, 0, "/apifs"));
    CHILD_CHECK(v4.first == 2200 && v4.record.fsID == id && id != 0 && v4.record.bIsUnicode == 0, 31);
    // The buffer is as long as version 4 needs, so the refusal with 2065 is about the version
    // number and not about the length.
    FsAnswer bad = queryFs(s.handle, "*", 5, 1612);
    CHILD_CHECK(bad.first == 2065, 32);
    // 500 bytes of information written by an update read back whole.
    kvdFSUpd upd{};
    upd.stVersion = 1;
    upd.fsType = "APP";
    // Both the length and the letter differ from the 480 bytes of 'i' read before, so neither an
    // old length nor old contents could pass the check below.
    upd.fsInfoLength = 500;
    memset(upd.fsInfo, 'u', 500);
    CHILD_CHECK(kvdUpdateFS(s.handle, "/apifs", &upd, 0x04) == 0, 33);
    FsAnswer updated = queryFs(s.handle, "/apifs", 1, 1580);
    CHILD_CHECK(updated.first == 2200 && updated.record.fsInfolen == 500 &&
                    std::string(updated.record.fsInfo, 500) == std::string(500, 'u'),
                34);
    // The classic forms: a file-space record of version 4 is not one of
    // them; a type they do not know starts nothing.
    vltQryFSData classicAll{1, "*"};
    CHILD_CHECK(vltBeginQuery(s.handle, qtFilespace, &classicAll) == 0, 40);
    vltQryRespFSData classic{};
    classic.stVersion = 4;
    DataBlk cb{1, sizeof classic, 0, reinterpret_cast<char*>(&classic), 0};
    // The refused version does not use up the answer: the calls below get it once the record asks
    // for version 3.
    CHILD_CHECK(vltGetNextQObj(s.handle, &cb) == 2065 && cb.numBytes == 0, 41);
    classic.stVersion = 3;
    // One byte less than the 1604 that version 3 needs.
    cb.bufferLen = 1603;
    CHILD_CHECK(vltGetNextQObj(s.handle, &cb) == 2210, 42);
    // The short buffer lost nothing: the answer is still there.
    cb.bufferLen = 1604;
    CHILD_CHECK(vltGetNextQObj(s.handle, &cb) == 2200 && cb.numBytes == 1604, 43);
    CHILD_CHECK(std::string(classic.fsName) == "/apifs" && classic.fsInfolen == 500, 44);
    CHILD_CHECK(vltGetNextQObj(s.handle, &cb) == 121 && vltEndQuery(s.handle) == 0, 45);
    // The classic start returns 0 for a type it does not know, so the caller learns of it only
    // from the 2041 of the next read. No end call is needed: the query after it starts normally.
    CHILD_CHECK(vltBeginQuery(s.handle, 5, &classicAll) == 0, 46);
    CHILD_CHECK(vltGetNextQObj(s.handle, &cb) == 2041, 47);
    // A file-space query for an unknown name starts without error and simply has no answers,
    // whereas a backup or archive query naming an unknown file space is refused with 124 at its
    // start.
    FsAnswer none = queryFs(s.handle, "/nosuch", 1, 1580);
    CHILD_CHECK(none.first == 2 || none.first == 121, 35);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 36);
    return 0;
  });
}

// Deleting a file space needs the password access of root: the test user's
// process is refused, and the file space stays.
TEST_F(ApiSessionCase, OnlyAProcessWithPasswordAccessDeletesAFileSpace) {
  const platform_test::TestUser user = platform_test::testUser();
  // Root is needed to hand over the logs and to change to the test user's ids; without either the
  // test is skipped rather than failed.
  if (geteuid() != 0 || !user.found) GTEST_SKIP() << "needs root and the test user vlttest";
  ASSERT_NO_FATAL_FAILURE(startServer());
  // Registers the file space as root and signs off, so that the second session finds it already
  // there and has only the deletion to try.
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 3);
    return 0;
  });
  // The test user writes the library's logs.
  for (const auto& entry : std::filesystem::directory_iterator(logDir))
    ASSERT_EQ(chown(entry.path().c_str(), user.uid, user.gid), 0);
  // The directory itself is handed over too, because creating a new log file takes write access to
  // the directory and not just to the files in it.
  ASSERT_EQ(chown(logDir.c_str(), user.uid, user.gid), 0);
  expectChild([user] {
    // The group is changed first: once the user id is no longer root's, the process may not change
    // its group freely.
    CHILD_CHECK(setgid(user.gid) == 0 && setuid(user.uid) == 0, 1);
    int16_t setUp = multiThreadedSetUp();
    if (setUp != 0) fprintf(stderr, "set-up as the test user: %d\n", setUp);
    CHILD_CHECK(setUp == 0, 2);
    Start s;
    CHILD_CHECK(s.run() == 0, 3);
    CHILD_CHECK(kvdDeleteFS(s.handle, "/apifs", 1) == 2300, 4);
    // Asked in the same session after the refusal, this shows both that the file space is still
    // there and that the handle still works.
    FsAnswer still = queryFs(s.handle, "/apifs", 1, 1580);
    CHILD_CHECK(still.first == 2200, 5);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 6);
    return 0;
  });
}

// vltc's backups and archives of the fixture tree, listed through the API.
class ApiListingCase : public api_e2e::ApiCase<backup_test::BackupCase> {};

// The versions a backup query of a pattern answers, by path below the tree.
struct Listed {
  // 121 or 2 after a complete listing, the code of kvdBeginQuery if that was refused, the code of
  // a read that failed, or -2 when the query could not be ended.
  int16_t end = -1;
  std::map<std::string, kvdQryRespBackupData> byPath;
};
Listed listBackups(vltHandle_t h, kvdObjName* name, uint8_t state) {
  Listed out;
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = name;
  q.objState = state;
  if ((out.end = kvdBeginQuery(h, qtBackup, &q)) != 0) return out;
  // One record is reused for all answers, and the map keeps a copy of each. The key is the
  // high-level and low-level name joined, so two versions of one path would leave a single entry:
  // byPath.size() counts paths, not versions.
  kvdQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  while ((out.end = kvdGetNextQObj(h, &b)) == 2200) out.byPath[std::string(r.objName.hl) + r.objName.ll] = r;
  if (kvdEndQuery(h) != 0) out.end = -2;
  return out;
}

TEST_F(ApiListingCase, TheApiListsWhatVltcStored) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_NO_FATAL_FAILURE(makeFixtureTree());
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  ASSERT_EQ(vltc({"archive", tree + "/a/*", "-subdir=yes", "-description=apidesc"}, &out, &err), 0)
      << out << err;
  // A local copy that the lambda can capture by value, since tree is not a local variable here.
  const std::string treePath = tree;
  expectChild([treePath] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    // vltc's file space: its 8-byte record is not the application's.
    kvdQryFSData all{1, "*"};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtFilespace, &all) == 0, 3);
    kvdQryRespFSData fs{};
    fs.stVersion = 4;
    DataBlk b{1, sizeof fs, 0, reinterpret_cast<char*>(&fs), 0};
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 2200, 4);
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 121 && kvdEndQuery(s.handle) == 0, 5);
    const std::string fsName = fs.fsName;
    CHILD_CHECK(fs.fsInfolen == 0 && treePath.compare(0, fsName.size(), fsName) == 0, 6);
    // Names in a file space start with a slash. With the file space "/home", "/home/u/t" becomes
    // "/u/t"; with "/" nothing may be cut, because dropping one character would give "home/u/t".
    const std::string below = fsName == "/" ? treePath : treePath.substr(fsName.size());

    // The pattern's high-level part needs something below the tree's top, so files directly in the
    // top are not matched; they turn up in the query of the whole file space further down.
    kvdObjName files = objName(fsName.c_str(), (below + "/*").c_str(), "/*", 1);
    Listed active = listBackups(s.handle, &files, 1);
    if (active.end != 121) fprintf(stderr, "backup query of %s %s%s: %d\n", fsName.c_str(), files.hl, files.ll, active.end);
    CHILD_CHECK(active.end == 121, 7);
    auto text = active.byPath.find(below + "/a/b/text.txt");
    auto odd = active.byPath.find(below + "/a/odd");
    CHILD_CHECK(text != active.byPath.end() && odd != active.byPath.end(), 8);
    CHILD_CHECK(odd->second.sizeEstimate.lo == 32769 && odd->second.objState == 1, 9);
    CHILD_CHECK(std::string(odd->second.objName.fs) == fsName && odd->second.objName.objType == 1, 10);
    CHILD_CHECK(odd->second.objId.lo != 0 || odd->second.objId.hi != 0, 11);
    CHILD_CHECK(odd->second.mcName[0] != '\0' && odd->second.fsID != 0, 12);
    // Two different files must not report the same id, which a record left over from the previous
    // answer would do.
    CHILD_CHECK(text->second.objId.lo != odd->second.objId.lo, 13);
    kvdObjName dirs = objName(fsName.c_str(), (below + "/*").c_str(), "/*", 2);
    Listed directories = listBackups(s.handle, &dirs, 0xFF);
    CHILD_CHECK(directories.end == 121 && directories.byPath.count(below + "/a/b") == 1, 14);

    // The active versions of the whole file space, named as the query.
    kvdObjName whole = objName(fsName.c_str(), "/*", "/*", 1);
    // This query's record holds just a version and a name; unlike qtBackup there is no state to
    // choose.
    kvdQryABackupData aq{1, &whole};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtBackupActive, &aq) == 0, 15);
    kvdQryARespBackupData ar{};
    ar.stVersion = 1;
    DataBlk ab{1, sizeof ar, 0, reinterpret_cast<char*>(&ar), 0};
    int count = 0;
    bool sawOdd = false;
    int16_t rc;
    while ((rc = kvdGetNextQObj(s.handle, &ab)) == 2200) {
      ++count;
      CHILD_CHECK(ab.numBytes == 2680 && std::string(ar.objName.fs) == fsName, 16);
      if (std::string(ar.objName.hl) + ar.objName.ll == below + "/a/odd") sawOdd = true;
    }
    CHILD_CHECK(rc == 121 && kvdEndQuery(s.handle) == 0, 17);
    // The pattern's six below the tree's top, and its two files and a link.
    CHILD_CHECK(sawOdd && active.byPath.size() == 6 && count == 9, 18);

    // The archive copies of the description.
    kvdQryArchiveData arq{};
    arq.stVersion = 1;
    arq.objName = &files;
    // The lower bounds stay zero and the upper ones get the highest year, so that dates do not
    // narrow the answer and the description alone selects the copies.
    arq.insDateUpperBound.year = 0xFFFF;
    arq.expDateUpperBound.year = 0xFFFF;
    arq.descr = "apidesc";
    CHILD_CHECK(kvdBeginQuery(s.handle, qtArchive, &arq) == 0, 19);
    kvdQryRespArchiveData cr{};
    cr.stVersion = 5;
    DataBlk cb{1, sizeof cr, 0, reinterpret_cast<char*>(&cr), 0};
    bool sawArchived = false;
    count = 0;
    while ((rc = kvdGetNextQObj(s.handle, &cb)) == 2200) {
      ++count;
      CHILD_CHECK(std::string(cr.descr) == "apidesc" && cb.numBytes == 2992, 20);
      if (std::string(cr.objName.hl) + cr.objName.ll == below + "/a/odd")
        sawArchived = cr.sizeEstimate.lo == 32769;
    }
    CHILD_CHECK(rc == 121 && kvdEndQuery(s.handle) == 0 && sawArchived && count >= 3, 21);
    // The same query with another description starts normally but lists nothing, which proves that
    // the copies above were selected by it.
    arq.descr = "other";
    CHILD_CHECK(kvdBeginQuery(s.handle, qtArchive, &arq) == 0, 22);
    rc = kvdGetNextQObj(s.handle, &cb);
    CHILD_CHECK((rc == 2 || rc == 121) && kvdEndQuery(s.handle) == 0, 23);

    // The same through the classic calls: version 1 records.
    S_vltObjName classicName{};
    strcpy(classicName.fs, fsName.c_str());
    strcpy(classicName.hl, (below + "/a/*").c_str());
    strcpy(classicName.ll, "/*");
    classicName.objType = 1;
    vltQryBackupData cq{};
    cq.stVersion = 1;
    cq.objName = &classicName;
    cq.objState = 1;
    CHILD_CHECK(vltBeginQuery(s.handle, qtBackup, &cq) == 0, 25);
    vltQryRespBackupData vr{};
    vr.stVersion = 3;
    DataBlk vb{1, sizeof vr, 0, reinterpret_cast<char*>(&vr), 0};
    // A wrong record version must leave the query open with its answers intact; the count of 2
    // after the loop would be short if this call had consumed one.
    CHILD_CHECK(vltGetNextQObj(s.handle, &vb) == 2065, 26);
    vr.stVersion = 1;
    count = 0;
    while ((rc = vltGetNextQObj(s.handle, &vb)) == 2200) {
      ++count;
      CHILD_CHECK(vb.numBytes == 2704 && vr.objName.dirDelimiter == 0 && vr.objState == 1, 27);
    }
    // text.txt and deep lie below /a/ (its own files have the path /a).
    CHILD_CHECK(rc == 121 && vltEndQuery(s.handle) == 0 && count == 2, 28);
    vltQryArchiveData ca{};
    ca.stVersion = 1;
    ca.objName = &classicName;
    ca.insDateUpperBound.year = 0xFFFF;
    ca.expDateUpperBound.year = 0xFFFF;
    ca.descr = "apidesc";
    CHILD_CHECK(vltBeginQuery(s.handle, qtArchive, &ca) == 0, 29);
    vltQryRespArchiveData va{};
    va.stVersion = 1;
    // The length is written out as exactly what a version 1 archive record needs, so this also
    // shows that 2960 bytes are enough.
    DataBlk vab{1, 2960, 0, reinterpret_cast<char*>(&va), 0};
    CHILD_CHECK(vltGetNextQObj(s.handle, &vab) == 2200 && vab.numBytes == 2960, 30);
    // The version 1 record leaves the size at the zero it was cleared to, although version 5 gave
    // 32769 for a/odd above. Do not read a size of 0 here as an empty copy.
    CHILD_CHECK(std::string(va.descr) == "apidesc" && va.sizeEstimate.lo == 0, 31);
    // Ended after one answer, without reading on to the end code; the session must still close
    // normally.
    CHILD_CHECK(vltEndQuery(s.handle) == 0, 32);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 33);
    return 0;
  });
}

}  // namespace
