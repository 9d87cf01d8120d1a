// Updates and renames of stored objects through the client API library
// against vltserver: a backup version rebound to a class the server defined
// (and nothing else changed with it), and archive copies updated by name (the
// last of three) and by id (that one); an update of a name without an
// active version; a backup rename moving every version of a name, with and
// without merging onto versions already there; an archive rename by id.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::archiveCopies;
using api_e2e::multiThreadedSetUp;
using api_e2e::nameOf;
using api_e2e::sendOne;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

// The active backup version of the name: its class and owner; 0 when found.
int activeVersion(vltHandle_t h, kvdObjName n, std::string* mc, std::string* owner) {
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &n;
  q.objState = VLT_ACTIVE;
  if (kvdBeginQuery(h, qtBackup, &q) != 0) return 1;
  kvdQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  int rc = kvdGetNextQObj(h, &b);
  kvdEndQuery(h);
  if (rc != 2200) return 2;
  *mc = r.mcName;
  *owner = r.owner;
  return 0;
}

int16_t stored(vltHandle_t h, kvdObjName n, kvdSendType type) {
  if (int16_t rc = kvdBeginTxn(h); rc != 0) return rc;
  if (int16_t rc = sendOne(h, n, type); rc != 0) return rc;
  uint16_t reason = 0;
  return kvdEndTxn(h, 1, &reason);
}

uint64_t idOf(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

// Every backup version of the name, active or not, by id; *rc the query's
// end (0 when it ended as expected).
std::map<uint64_t, uint8_t> versionsOf(vltHandle_t h, kvdObjName n, int* rc) {
  std::map<uint64_t, uint8_t> out;
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &n;
  q.objState = VLT_ANY_MATCH;
  if ((*rc = kvdBeginQuery(h, qtBackup, &q)) != 0) return out;
  kvdQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  while ((*rc = kvdGetNextQObj(h, &b)) == 2200) out[idOf(r.objId)] = r.objState;
  kvdEndQuery(h);
  if (*rc == 121 || *rc == 2) *rc = 0;
  return out;
}

kvdRenameIn_t renameOf(vltHandle_t h, uint8_t repository, kvdObjName* n, const char* hl, const char* ll) {
  kvdRenameIn_t ren{};
  ren.stVersion = 1;
  ren.handle = h;
  ren.repository = repository;
  ren.objName = n;
  strcpy(ren.newHl, hl);
  strcpy(ren.newLl, ll);
  return ren;
}

TEST_F(ApiSessionCase, ARebindTakesTheNewClassAndChangesNothingElse) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"define-class", "--data-dir", dataDir, "TAPECLASS", "--backup", "TAPEPOOL"},
                                    "", &output),
            0)
      << output;
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName n = nameOf("/u", "/a");
    CHILD_CHECK(stored(h, n, stBackup) == 0, 3);
    std::string mc, owner;
    CHILD_CHECK(activeVersion(h, n, &mc, &owner) == 0, 4);
    const std::string firstClass = mc, firstOwner = owner;
    CHILD_CHECK(firstClass != "TAPECLASS", 5);

    kvdObjAttr attr{};
    attr.stVersion = 3;
    strcpy(attr.owner, "NEWOWNER");
    attr.mcNameP = "tapeclass";
    int16_t rc = kvdUpdateObj(h, stBackup, nullptr, &n, &attr, VLT_UPDATE_MGMTCLASS | VLT_UPDATE_OWNER);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(activeVersion(h, n, &mc, &owner) == 0, 6);
    CHILD_CHECK(mc == "TAPECLASS" && owner == firstOwner, 7);

    // A class the server does not know rebinds nothing.
    attr.mcNameP = "NOSUCHCLASS";
    CHILD_CHECK(kvdUpdateObj(h, stBackup, nullptr, &n, &attr, VLT_UPDATE_MGMTCLASS) != 0, 8);
    CHILD_CHECK(activeVersion(h, n, &mc, &owner) == 0 && mc == "TAPECLASS", 9);
    CHILD_CHECK(kvdTerminate(h) == 0, 10);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

// Without an active version the update changes nothing: a rebind would go
// with copy group 0, which its verb refuses before it is sent; an owner
// update reaches the server, which finds nothing to change and aborts.
TEST_F(ApiSessionCase, AnUpdateOfANameWithoutAnActiveVersionChangesNothing) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"define-class", "--data-dir", dataDir, "TAPECLASS", "--backup", "TAPEPOOL"},
                                    "", &output),
            0)
      << output;
  ASSERT_NO_FATAL_FAILURE(startServer({"--backup-delete"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName n = nameOf("/u", "/gone");
    CHILD_CHECK(stored(h, n, stBackup) == 0, 3);
    kvdQryBackupData q{};
    q.stVersion = 2;
    q.objName = &n;
    q.objState = VLT_ACTIVE;
    CHILD_CHECK(kvdBeginQuery(h, qtBackup, &q) == 0, 4);
    kvdQryRespBackupData r{};
    r.stVersion = 6;
    DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
    CHILD_CHECK(kvdGetNextQObj(h, &b) == 2200, 5);
    kvdEndQuery(h);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 6);
    kvdDelInfo del{};
    del.backInfo.stVersion = 1;
    del.backInfo.objName = &n;
    del.backInfo.copyGroup = r.copyGroup;
    CHILD_CHECK(kvdDeleteObj(h, dtBackup, del) == 0, 7);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 8);
    std::string mc, owner;
    CHILD_CHECK(activeVersion(h, n, &mc, &owner) == 2, 9);

    kvdObjAttr attr{};
    attr.stVersion = 3;
    strcpy(attr.owner, "NEWOWNER");
    attr.mcNameP = "TAPECLASS";
    // The rebind verb carries no copy group 0: refused before it is sent.
    CHILD_CHECK(kvdUpdateObj(h, stBackup, nullptr, &n, &attr, VLT_UPDATE_MGMTCLASS) == 109, 10);
    int16_t rc = kvdUpdateObj(h, stBackup, nullptr, &n, &attr, VLT_UPDATE_OWNER);
    if (rc != 2302) return 100 + rc % 100;
    // Nothing changed the inactive version.
    q.objState = VLT_INACTIVE;
    CHILD_CHECK(kvdBeginQuery(h, qtBackup, &q) == 0, 11);
    CHILD_CHECK(kvdGetNextQObj(h, &b) == 2200, 12);
    kvdEndQuery(h);
    CHILD_CHECK(strcmp(r.owner, "NEWOWNER") != 0 && strcmp(r.mcName, "TAPECLASS") != 0, 13);
    CHILD_CHECK(kvdTerminate(h) == 0, 14);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

TEST_F(ApiSessionCase, AnArchiveUpdateByNameTakesTheLastCopyAndByIdThatOne) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName n = nameOf("/ar", "/a");
    for (int i = 0; i < 3; ++i) CHILD_CHECK(stored(h, n, stArchive) == 0, 3);
    std::vector<kvdQryRespArchiveData> copies = archiveCopies(h, "/ar", "/a");
    CHILD_CHECK(copies.size() == 3, 4);

    kvdUpdateObjExIn_t in{};
    in.stVersion = 1;
    in.handle = h;
    in.sendType = stArchive;
    in.objName = &n;
    kvdObjAttr attr{};
    attr.stVersion = 3;
    in.objAttr = &attr;
    in.objUpdAct = VLT_UPDATE_OWNER;
    kvdUpdateObjExOut_t out{};
    strcpy(attr.owner, "BYNAME");
    int16_t rc = kvdUpdateObjEx(&in, &out);
    if (rc != 0) return 100 + rc % 100;
    strcpy(attr.owner, "BYID");
    in.objId = copies[0].objId;
    CHILD_CHECK(kvdUpdateObjEx(&in, &out) == 0, 5);

    std::vector<kvdQryRespArchiveData> after = archiveCopies(h, "/ar", "/a");
    CHILD_CHECK(after.size() == 3, 6);
    for (size_t i = 0; i < after.size(); ++i) {
      CHILD_CHECK(after[i].objId.lo == copies[i].objId.lo && after[i].objId.hi == copies[i].objId.hi, 7);
      const char* expected = i == 0 ? "BYID" : i == 2 ? "BYNAME" : copies[1].owner;
      if (strcmp(after[i].owner, expected) != 0) return 20 + static_cast<int>(i);
    }

    // A name without copies, and an id the name does not have.
    kvdObjName none = nameOf("/ar", "/none");
    in.objName = &none;
    in.objId = {0, 0};
    CHILD_CHECK(kvdUpdateObjEx(&in, &out) == 2, 8);
    in.objName = &n;
    in.objId = {0xFFFF, 1};
    CHILD_CHECK(kvdUpdateObjEx(&in, &out) == 2, 9);
    CHILD_CHECK(kvdTerminate(h) == 0, 10);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

// Three versions of /u/a renamed onto /u/b, which has one of its own: without
// merging the server refuses the whole rename; merging moves every version,
// and the name keeps one active version, the one stored last.
TEST_F(ApiSessionCase, ABackupRenameMovesEveryVersionAndMergesOnlyWhenAsked) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"set-copygroup", "--data-dir", dataDir, "VEREXISTS=5"}, "", &output), 0)
      << output;
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName a = nameOf("/u", "/a"), b = nameOf("/u", "/b");
    CHILD_CHECK(stored(h, b, stBackup) == 0, 3);
    for (int i = 0; i < 3; ++i) CHILD_CHECK(stored(h, a, stBackup) == 0, 4);
    int end = 0;
    const std::map<uint64_t, uint8_t> ofA = versionsOf(h, a, &end);
    CHILD_CHECK(end == 0 && ofA.size() == 3, 5);
    const std::map<uint64_t, uint8_t> ofB = versionsOf(h, b, &end);
    CHILD_CHECK(end == 0 && ofB.size() == 1, 6);
    const uint64_t lastOfA = ofA.rbegin()->first;
    CHILD_CHECK(ofA.at(lastOfA) == VLT_ACTIVE, 7);

    uint16_t reason = 0;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 8);
    kvdRenameIn_t ren = renameOf(h, 11, &a, "/u", "/b");
    CHILD_CHECK(kvdRenameObj(&ren) == 0, 9);
    int16_t rc = kvdEndTxn(h, 1, &reason);
    if (rc != 2302) return 100 + rc % 100;
    CHILD_CHECK(versionsOf(h, a, &end) == ofA && end == 0, 10);
    CHILD_CHECK(versionsOf(h, b, &end) == ofB && end == 0, 11);

    CHILD_CHECK(kvdBeginTxn(h) == 0, 12);
    ren.merge = 1;
    rc = kvdRenameObj(&ren);
    if (rc != 0) return 120 + rc % 100;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 13);
    CHILD_CHECK(versionsOf(h, a, &end).empty() && end == 0, 14);
    const std::map<uint64_t, uint8_t> merged = versionsOf(h, b, &end);
    CHILD_CHECK(end == 0 && merged.size() == 4, 15);
    int active = 0;
    for (const auto& [id, state] : merged) {
      CHILD_CHECK(ofA.count(id) == 1 || ofB.count(id) == 1, 16);
      if (state == VLT_ACTIVE) {
        ++active;
        CHILD_CHECK(id == lastOfA, 17);
      }
    }
    CHILD_CHECK(active == 1, 18);
    CHILD_CHECK(kvdTerminate(h) == 0, 19);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

// An archive rename names its copy by id: that copy alone takes the new
// names, the other copy of the name keeps them; an id the node does not
// have ends the transaction aborted and renames nothing.
TEST_F(ApiSessionCase, AnArchiveRenameByIdMovesThatCopyAlone) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName n = nameOf("/ar", "/a");
    for (int i = 0; i < 2; ++i) CHILD_CHECK(stored(h, n, stArchive) == 0, 3);
    std::vector<kvdQryRespArchiveData> copies = archiveCopies(h, "/ar", "/a");
    CHILD_CHECK(copies.size() == 2, 4);

    uint16_t reason = 0;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 5);
    kvdRenameIn_t ren = renameOf(h, 10, &n, "/moved", "/z");
    ren.objId = copies[0].objId;
    int16_t rc = kvdRenameObj(&ren);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 6);
    std::vector<kvdQryRespArchiveData> moved = archiveCopies(h, "/moved", "/z");
    CHILD_CHECK(moved.size() == 1 && idOf(moved[0].objId) == idOf(copies[0].objId), 7);
    std::vector<kvdQryRespArchiveData> left = archiveCopies(h, "/ar", "/a");
    CHILD_CHECK(left.size() == 1 && idOf(left[0].objId) == idOf(copies[1].objId), 8);

    CHILD_CHECK(kvdBeginTxn(h) == 0, 9);
    ren = renameOf(h, 10, &n, "/elsewhere", "/y");
    ren.objId = {0xFFFF, 1};
    CHILD_CHECK(kvdRenameObj(&ren) == 0, 10);
    rc = kvdEndTxn(h, 1, &reason);
    if (rc != 2302) return 120 + rc % 100;
    CHILD_CHECK(archiveCopies(h, "/elsewhere", "/y").empty(), 11);
    CHILD_CHECK(archiveCopies(h, "/ar", "/a").size() == 1 && archiveCopies(h, "/moved", "/z").size() == 1, 12);
    CHILD_CHECK(kvdTerminate(h) == 0, 13);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

}  // namespace
