// Updates of stored objects through the client API library against
// vltserver: a backup version rebound to a class the server defined (and
// nothing else changed with it), and archive copies updated by name (the
// last of three) and by id (that one); an update of a name without an
// active version.
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
