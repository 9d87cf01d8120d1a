// Management classes through the client API library against vltserver: the
// binding of object names by include/exclude statements and copy groups,
// and the class query of the active policy set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;

// Three classes beside the default: both groups, archive only, backup only;
// the statements bind /apifs/c, /apifs/a and /apifs/b to them and exclude
// /apifs/x.
class ApiBindingCase : public ApiSessionCase {
 protected:
  // Each test calls startServer itself, so the classes are defined by running vltserver on the
  // data directory, and the statements are set, before the server is up.
  void SetUp() override {
    ApiSessionCase::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // classes would be defined on a data directory that may not be ready.
    if (HasFatalFailure()) return;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"CLASSB", "--backup", "BPOOL", "--archive", "APOOL"},
          std::vector<std::string>{"ONLYARCH", "--archive", "APOOL"},
          std::vector<std::string>{"ONLYBACK", "--backup", "BPOOL"}}) {
      // The loop variable is a copy and can be extended: the second list becomes define-class
      // --data-dir DIR ONLYARCH --archive APOOL.
      args.insert(args.begin(), {"define-class", "--data-dir", dataDir});
      std::string output;
      ASSERT_EQ(vltc_test::runVltserver(args, "", &output), 0) << output;
    }
    // Each statement names a directory of its own, so no object name matches two of them.
    sysExtra =
        "  INCLUDE /apifs/c/* CLASSB\n  EXCLUDE /apifs/x/*\n"
        "  INCLUDE /apifs/a/* ONLYARCH\n  INCLUDE /apifs/b/* ONLYBACK\n";
  }
};

kvdObjName nameOf(const char* hl, const char* ll, uint8_t type = 1) {
  kvdObjName n{};
  strcpy(n.fs, "/apifs");
  strcpy(n.hl, hl);
  strcpy(n.ll, ll);
  n.objType = type;
  return n;
}

// Clearing the key on each call keeps a check from passing on values of an earlier bind; the
// version must then be set again. The send type is a plain number so that a test can also pass one
// that is refused.
int16_t bind(vltHandle_t h, kvdObjName n, uint32_t send, kvdMcBindKey* key) {
  *key = kvdMcBindKey{};
  key->stVersion = 1;
  return kvdBindMC(h, &n, static_cast<kvdSendType>(send), key);
}

TEST_F(ApiBindingCase, ObjectsBindByStatementAndCopyGroup) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    kvdMcBindKey key{};
    // The name is bound for one send type, yet the key reports both copy groups of CLASSB and
    // their destinations.
    CHILD_CHECK(bind(s.handle, nameOf("/c", "/f"), 0, &key) == 0, 3);
    CHILD_CHECK(std::string(key.mcName) == "CLASSB" && key.backupCgExists == 1 &&
                    key.archiveCgExists == 1,
                4);
    CHILD_CHECK(std::string(key.backupCopyDest) == "BPOOL" &&
                    std::string(key.archiveCopyDest) == "APOOL",
                5);
    // This looks behind the public calls at the handle's own session data: a successful bind
    // leaves the state stSignedOnBound and the backup destination in the bind block. The anchor is
    // used again further down, so it must be read before kvdTerminate.
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0 && a->dsData->state == stSignedOnBound, 6);
    CHILD_CHECK(std::string(a->dsData->bindBlock->cgDest) == "BPOOL", 7);
    // Send type 2 binds as a backup; 4 is no send type.
    CHILD_CHECK(bind(s.handle, nameOf("/c", "/f"), 2, &key) == 0, 8);
    CHILD_CHECK(bind(s.handle, nameOf("/c", "/f"), 4, &key) == 2020, 9);
    CHILD_CHECK(bind(s.handle, nameOf("/c", "/f", 3), 0, &key) == 2010, 10);
    // Exclusion holds for backup only.
    CHILD_CHECK(bind(s.handle, nameOf("/x", "/f"), 0, &key) == 185, 11);
    CHILD_CHECK(bind(s.handle, nameOf("/x", "/f"), 1, &key) == 0, 12);
    // A class that lacks the group asked for refuses the bind with a result for each kind:
    // ONLYARCH gives 184 for a backup, ONLYBACK gives 186 for an archive.
    CHILD_CHECK(bind(s.handle, nameOf("/a", "/f"), 0, &key) == 184, 13);
    CHILD_CHECK(bind(s.handle, nameOf("/b", "/f"), 1, &key) == 186, 14);
    // This reads what the refused bind just above left in the session, so no other bind may come
    // between the two.
    CHILD_CHECK(a->dsData->bindBlock->hasCopyGroup == 0, 15);
    // The classic form overwrites the caller's key whatever the result.
    S_vltObjName classic{};
    strcpy(classic.fs, "/apifs");
    strcpy(classic.hl, "/a");
    strcpy(classic.ll, "/f");
    classic.objType = 1;
    vltMcBindKey ck;
    // With a key of zeros the check after the call would pass even if nothing had been written;
    // the fill of 'z' shows that the refused call itself cleared the fields.
    memset(&ck, 'z', sizeof ck);
    CHILD_CHECK(vltBindMC(s.handle, &classic, stBackup, &ck) == 184, 16);
    CHILD_CHECK(ck.mcName[0] == '\0' && ck.backupCopyDest[0] == '\0' &&
                    ck.archiveCopyDest[0] == '\0' && ck.backupCgExists == 0 &&
                    ck.archiveCgExists == 0,
                17);
    CHILD_CHECK(vltBindMC(s.handle, &classic, stArchive, &ck) == 0, 18);
    CHILD_CHECK(std::string(ck.mcName) == "ONLYARCH" && ck.archiveCgExists == 1, 19);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 20);
    return 0;
  });
}

TEST_F(ApiBindingCase, TheClassQueryReadsThePolicySet) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    // A literal name: the library upper-cases a copy.
    kvdQryMCData one{1, "classb", 0};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtMC, &one) == 0, 3);
    kvdQryRespMCData r{};
    r.stVersion = 1;
    // The room is one byte short of the 290 the entry takes. The call answers 2210 without using
    // the entry up, so the same query delivers it once bufferLen is raised.
    DataBlk b{1, 289, 0, reinterpret_cast<char*>(&r), 0};
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 2210, 4);
    b.bufferLen = sizeof r;
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 2200 && b.numBytes == 290, 5);
    CHILD_CHECK(std::string(r.mcName) == "CLASSB", 6);
    CHILD_CHECK(kvdGetNextQObj(s.handle, &b) == 121 && kvdEndQuery(s.handle) == 0, 7);

    // A null name asks for every class. The block and record of the first query are reused, with
    // bufferLen already at its full size.
    kvdQryMCData all{1, nullptr, 0};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtMC, &all) == 0, 8);
    std::vector<std::string> names;
    int16_t rc;
    while ((rc = kvdGetNextQObj(s.handle, &b)) == 2200) names.push_back(r.mcName);
    CHILD_CHECK(rc == 121 && kvdEndQuery(s.handle) == 0, 9);
    // The fourth entry is the default class; only its presence is checked, through the count.
    CHILD_CHECK(names.size() == 4 && names[0] == "CLASSB" && names[1] == "ONLYARCH" &&
                    names[2] == "ONLYBACK",
                10);

    // A version 1 detail of a class without an archive group leaves those bytes.
    kvdQryMCData detail{1, "ONLYBACK", 1};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtMC, &detail) == 0, 11);
    char record[VLTAPI_MC_DETAIL_V3_SIZE];
    // The fill makes untouched bytes visible. The array has room for version 3, while the block
    // below offers only the version 1 size.
    memset(record, 0x5A, sizeof record);
    uint16_t version = 1;
    memcpy(record, &version, 2);
    DataBlk db{1, VLTAPI_MC_DETAIL_V1_SIZE, 0, record, 0};
    CHILD_CHECK(kvdGetNextQObj(s.handle, &db) == 2200 && db.numBytes == 436, 12);
    // The archive part takes bytes 290 to 359, and its first and last byte still hold the fill.
    // The backup part follows at 360, with its destination at 404.
    CHILD_CHECK(record[290] == 0x5A && record[359] == 0x5A, 13);
    CHILD_CHECK(std::string(record + 360) == "STANDARD" && std::string(record + 404) == "BPOOL", 14);
    CHILD_CHECK(kvdEndQuery(s.handle) == 0, 15);
    kvdQryMCData v3{1, "CLASSB", 1};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtMC, &v3) == 0, 16);
    kvdQryRespMCDetailData d{};
    // The version set here selects the longer record: 460 bytes against the 436 of version 1.
    d.stVersion = 3;
    DataBlk d3{1, sizeof d, 0, reinterpret_cast<char*>(&d), 0};
    CHILD_CHECK(kvdGetNextQObj(s.handle, &d3) == 2200 && d3.numBytes == 460, 17);
    CHILD_CHECK(std::string(d.archDet.destName) == "APOOL" &&
                    std::string(d.backupDet.destName) == "BPOOL" && d.backupDet.verDataExst > 0,
                18);
    // Ended after its class, a class query sends nothing: the handle goes on.
    CHILD_CHECK(kvdEndQuery(s.handle) == 0, 19);
    kvdQryFSData fs{1, "*"};
    CHILD_CHECK(kvdBeginQuery(s.handle, qtFilespace, &fs) == 0 && kvdEndQuery(s.handle) == 0, 20);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 21);
    return 0;
  });
}

}  // namespace
