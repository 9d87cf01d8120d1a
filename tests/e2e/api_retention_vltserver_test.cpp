// Retention events of the client API library against a vltserver whose
// transactions take two objects: more ids than that are refused before
// anything is sent, exactly that many are held.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::nameOf;
using api_e2e::sendOne;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

// The ids of the archive copies under /apifs/r.
std::vector<dsStruct64_t> archiveIds(vltHandle_t h) {
  std::vector<dsStruct64_t> ids;
  for (const kvdQryRespArchiveData& r : api_e2e::archiveCopies(h, "/r", "/*")) ids.push_back(r.objId);
  return ids;
}

int16_t hold(vltHandle_t h, std::vector<dsStruct64_t>& ids) {
  kvdRetentionEventIn_t ev{};
  ev.stVersion = 1;
  ev.handle = h;
  ev.eventType = VLT_EVENT_HOLD;
  ev.numObjId = static_cast<uint32_t>(ids.size());
  ev.objIdList = ids.data();
  return kvdRetentionEvent(&ev);
}

TEST_F(ApiSessionCase, ARetentionEventTakesAsManyIdsAsTheServersTransactions) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--txn-group-limit", "2"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    CHILD_CHECK(sendOne(h, nameOf("/r", "/a"), stArchive) == 0, 4);
    CHILD_CHECK(sendOne(h, nameOf("/r", "/b"), stArchive) == 0, 5);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 6);
    std::vector<dsStruct64_t> ids = archiveIds(h);
    CHILD_CHECK(ids.size() == 2, 7);

    std::vector<dsStruct64_t> tooMany = {ids[0], ids[1], ids[0]};
    CHILD_CHECK(kvdBeginTxn(h) == 0, 8);
    CHILD_CHECK(hold(h, tooMany) == 249, 9);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 10);
    // Nothing was held: a copy is deleted.
    CHILD_CHECK(kvdBeginTxn(h) == 0, 11);
    kvdDelInfo del{};
    del.archInfo.stVersion = 1;
    del.archInfo.objId = ids[0];
    CHILD_CHECK(kvdDeleteObj(h, dtArchive, del) == 0, 12);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 13);

    // Exactly the limit is sent: the held copy stays.
    ids = archiveIds(h);
    CHILD_CHECK(ids.size() == 1, 14);
    ids.push_back(ids[0]);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 15);
    int16_t rc = hold(h, ids);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 16);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 17);
    del.archInfo.objId = ids[0];
    CHILD_CHECK(kvdDeleteObj(h, dtArchive, del) == 0, 18);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 2302, 19);
    CHILD_CHECK(archiveIds(h).size() == 1, 20);
    CHILD_CHECK(kvdTerminate(h) == 0, 21);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

}  // namespace
