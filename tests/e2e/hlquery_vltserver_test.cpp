// The high-level queries and the request handler's session check against a
// vltserver child: objects inserted through the insert verbs by one session
// (or another node), looked up by another; a server that drops the
// connection under the session check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_set_query.h"
#include "common/backup/one_object_query.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/files/corr_table.h"
#include "common/files/fs_register.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_producer.h"
#include "common/verbs/fs_verbs.h"
#include "common/comm/session_check.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/linked_list.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Names;

// Fixture for queries against objects that another session stored. The stored name and the queried
// name split the path differently: directory("mine") holds "/data/u/" and "mine", while
// spec("/mine") holds "/data/u" and "/mine". A new case has to keep the slash on the right side in
// both.
class HlQueryServer : public objectstore_test::ObjectStoreCase {
 protected:
  // Inserts the directory through a session of its own, in a transaction of
  // its own, committed before the query runs.
  void insertDirectory(const std::string& node, const std::string& password, const Names& n,
                       bool archive) {
    serve_test::SessionPtr other = signedOn(*server, node, password);
    ASSERT_NE(other, nullptr);
    // ALPHA is taken to have /data already. Another node needs a file space of its own before it
    // can insert into it.
    if (node != "ALPHA") {
      ASSERT_EQ(cuFSAdd(other.get(), "/data", "EXT4", nullptr, 0, '/', 819, 5000, 1000), 0);
    }
    ASSERT_EQ(cuBeginTxn(other.get()), 0);
    const objectstore_test::Bytes verb =
        archive ? objectstore_test::archIns(n) : objectstore_test::backIns(n);
    // The verb is built apart from the session and then copied into the session's own buffer,
    // which is what gets sent.
    uint8_t* buffer = other->sessGetBufferP();
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, verb.data(), verb.size());
    ASSERT_EQ(other->sessSendVerb(buffer), 0);
    // The vote goes in as 1 and must still be 1 after the end of the transaction, or the insert
    // was not committed. The reason is cast to int below so that a failure prints a number and not
    // a character.
    uint8_t vote = 1, reason = 0;
    ASSERT_EQ(cuEndTxn(other.get(), &vote, &reason), 0);
    ASSERT_EQ(vote, 1) << int(reason);
  }
  // A directory with an attribute record the client reads (a record it
  // cannot read is passed over by the query's reader).
  static Names directory(const char* ll) {
    // The record is made with an explicit length, so its zero bytes count and objInfo stays 136
    // bytes long. Only the bytes set below differ from zero.
    Names n;
    std::string record(136, '\0');
    const unsigned char head[] = {8, 9, 22, 0, 114, 12, 7, 1};
    for (size_t i = 0; i < sizeof head; ++i) record[i] = static_cast<char>(head[i]);
    record[17] = 2;
    record[22] = 8;
    n.objInfo = record;
    n.objType = 2;
    n.hl = "/data/u/";
    n.ll = ll;
    return n;
  }
  // The file space id is set by hand because no file space lookup runs here; 1 is the server's id
  // for /data. The low-level name must be passed with its leading slash.
  fileSpecPtr spec(const char* ll) {
    fileSpecPtr s(fmNewFileSpec("/data", "/data/u", ll));
    fmSetfsID(s.get(), 1);
    fmSetFSCaseSensitivity(s.get(), 1);
    return s;
  }
};

TEST_F(HlQueryServer, FindsADirectoryAnotherTransactionInsertedAndNotAnotherNodes) {
  // BETA has to be registered before insertDirectory can sign on as it. The macro is needed
  // because a fatal assertion inside a helper leaves just the helper, not the test.
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] { registerNode("BETA", "Secret2"); }));
  insertDirectory("ALPHA", "Secret1", directory("mine"), false);
  insertDirectory("BETA", "Secret2", directory("theirs"), false);

  Attrib attr{};
  ServerAttrib srv{};
  fileSpecPtr mine = spec("/mine");
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, mine.get(), kObjStateActive, nullptr, "*", 1, &attr,
                        &srv, nullptr, nullptr, 2),
            0);
  // srv starts zeroed, so a nonzero id shows that the query filled it in.
  EXPECT_NE(srv.objId, 0u);
  EXPECT_EQ(srv.objType, 2);
  // This directory was committed in the same way as the first, with the same high-level name and
  // type but under BETA. The 2 therefore means that the query does not reach another node's
  // objects.
  fileSpecPtr theirs = spec("/theirs");
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, theirs.get(), kObjStateActive, nullptr, "*", 1,
                        &attr, &srv, nullptr, nullptr, 2),
            2);
}

TEST_F(HlQueryServer, AnArchiveQueryFindsADirectoryByItsDescription) {
  Names n = directory("kept");
  n.description = "monthly";
  insertDirectory("ALPHA", "Secret1", n, true);
  ServerAttrib srv{};
  fileSpecPtr kept = spec("/kept");
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneArchive, kept.get(), 1, nullptr, "*", 2, nullptr, &srv,
                        "monthly", nullptr, 2),
            0);
  EXPECT_NE(srv.objId, 0u);
  // Everything but the description is the same as in the query above, so the description alone
  // turns the result from 0 into 2.
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneArchive, kept.get(), 1, nullptr, "*", 2, nullptr, &srv,
                        "yearly", nullptr, 2),
            2);
}

TEST_F(HlQueryServer, TheServerListsNoBackupSets) {
  LinkedList_t* sets = new_LinkedList(backupSetInfoDestructor, 0);
  const int rc = hlQryBackupSet(sess.get(), sets, 0, "ALPHA", "", "*", 7, nullptr, nullptr, nullptr,
                                nullptr, nullptr, "", 0, 0, 0, nullptr);
  EXPECT_EQ(rc, 42);  // the server's reason when no backup set matches
  EXPECT_EQ(sets->GetNumItems(sets), 0u);
  delete_LinkedList(sets);
  // The conversation ended: the session answers the next verb.
  EXPECT_EQ(cuPing(sess.get()), 0);
}

// ---- The session check against a server that drops the connection ------------------------

std::atomic<int> pings{0};
// The hooks below are lambdas without captures, so what they count has to live outside the test
// body.
std::atomic<int> reopens{0};
std::atomic<int> driverCalls{0};

// The session check reports 5, which leads the handler to ping. The connection is already gone, so
// that ping fails; the handler reopens, is told it worked, and pings again. After four reopens and
// 1 + 4 = 5 pings it gives up with a negative result.
TEST_F(HlQueryServer, ADroppedConnectionIsReopenedAtMostFourTimes) {
  // The case's own server and session are dropped first, because the new server is started on the
  // same data directory.
  server.reset();
  sess.reset();
  server = std::make_unique<serve_test::ServerProcess>(dataDir);
  ASSERT_TRUE(server->start({"--drop-after", "1"}));
  serve_test::SessionPtr dropped = open(*server);
  ASSERT_NE(dropped, nullptr);
  ASSERT_EQ(cuPing(dropped.get()), 0);  // the one verb the server answers

  backup::baPrepareCalls calls{};
  calls.checkSession = [](Sess_o*, int) { return 5; };  // not signed on as the check wants
  calls.ping = [](Sess_o* s) {
    ++pings;
    return cuPing(s);
  };
  calls.reopen = [](Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
    ++reopens;
    return 0;  // said to be reopened; the connection stays gone
  };
  backup::baSetPrepareCalls(&calls);
  backup::baDriverTable drivers{};
  drivers.fileListSelective = [](backupPrivObject_t*, backupSpec*) {
    ++driverCalls;
    return 0;
  };
  backup::baSetDriverTable(&drivers);

  fifoObject* q = newfifoObject();
  ASSERT_NE(q, nullptr);
  backupPrivObject_t* obj =
      baNewBackupObj(dropped.get(), [](int, TxnBlock*, void*) { return 140; }, nullptr, nullptr, nullptr);
  ASSERT_NE(obj, nullptr);
  baSetTxnQ(obj, q);
  fileSpecPtr list(fmNewFileSpec("/data", "/", "/list.txt"));
  backupSpec request = baInitDefaultSpec(list.get(), 2);
  request.fileListKind = kFileListNames;  // no preparation: the result is the session's
  const int rc = baRequestHandler(obj, &request);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(reopens.load(), 4);
  EXPECT_EQ(pings.load(), 5);  // the first, then one after each reopen

  // The hooks and the driver table are set for the process, not for this object, so they are taken
  // back before another test runs.
  backup::baSetPrepareCalls(nullptr);
  backup::baSetDriverTable(nullptr);
  // item is cleared on each round, so a call that returns 0 without delivering anything ends the
  // loop.
  void* item = nullptr;
  while (q->fifoQFlushing(q, &item) == 0 && item != nullptr) item = nullptr;
  // The backup object goes before the queue it was given.
  baDeleteBackupObj(obj);
  deletefifoObject(q);
}

}  // namespace

namespace {

// ---- Preparation against the server's file-space table ------------------------------------

struct Seen {
  // Counts the requests that got through preparation to the incremental driver.
  int calls = 0;
  uint32_t integrityRc = 0, integral = 0;
  nfDate lastBackup{};
  std::vector<int> failed;  // codes of status 66
};
Seen seen;

// Three requests go through one backup object: a file space without a completed backup, the same
// one after its dates are set, and one with an id the server does not know.
TEST_F(HlQueryServer, PreparationReadsTheServersDatesAndIntegrity) {
  seen = Seen{};
  backup::baPrepareCalls calls{};
  calls.checkSession = [](Sess_o*, int) { return 0; };
  // Registration stands in for the client table: the file space is the
  // server's id 1 ("/data"), or one it does not know.
  calls.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* s, char*) {
    // "/data/gone" gets id 99 and other names get id 1, so the high-level name passed to run()
    // decides whether the server's table has a matching entry.
    return fmSetfsID(s, std::strcmp(s->hl, "/data/gone") == 0 ? 99 : 1);
  };
  backup::baSetPrepareCalls(&calls);
  backup::baDriverTable drivers{};
  drivers.incremental = [](backupPrivObject_t*, backupSpec* s) {
    ++seen.calls;
    // The values are copied out here because the request is a local of run() and is gone when the
    // checks are made.
    seen.integrityRc = s->fsIntegrityRc;
    seen.integral = s->bFsIntegral;
    seen.lastBackup = s->lastBackupDate;
    return 0;
  };
  backup::baSetDriverTable(&drivers);
  fifoObject* q = newfifoObject();
  ASSERT_NE(q, nullptr);
  backupPrivObject_t* obj = baNewBackupObj(
      sess.get(),
      [](int code, TxnBlock* item, void*) {
        if (code == 66) seen.failed.push_back(item->rc);
        return 140;
      },
      nullptr, nullptr, nullptr);
  ASSERT_NE(obj, nullptr);
  baSetTxnQ(obj, q);

  // The server table is loaded afresh for each request, so dates changed on the server between two
  // runs are seen by the second. Request type 0 is the one that ends in the incremental driver.
  auto run = [&](const char* hl) {
    corrSTable_t* table = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(table->ctGetTable(sess.get(), table), 0);
    fileSpecPtr fs(fmNewFileSpec("/data", hl, "/x"));
    backupSpec request = baInitDefaultSpec(fs.get(), 0);
    request.corrSTableP = table;
    const int rc = baRequestHandler(obj, &request);
    // The request points at this table, so it may be deleted only once the handler has returned.
    delete_CorrSTable(table);
    void* item = nullptr;
    // No consumer takes what the handler queued, so it is released here. The info goes first, as
    // txn is not read again after its pool is destroyed.
    while (q->fifoQFlushing(q, &item) == 0 && item != nullptr) {
      auto* txn = static_cast<txnSpec_t*>(item);
      if (txn->info != nullptr) operations::deleteFuncSpecInfo(txn->info);
      vltpDestroy(txn->pool, __FILE__, __LINE__);
      item = nullptr;
    }
    return rc;
  };

  // Never backed up: not integral (the last incremental never completed).
  EXPECT_EQ(run("/data/u"), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.integrityRc, 2u);
  EXPECT_EQ(seen.integral, 0u);

  // An incremental that started and completed: its completion date.
  nfDate started{}, completed{};
  // Two updates in order: bit 8 sets the start date, then 0x10 the completion date.
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), 1, const_cast<char*>("/data"), 8, &started), 0);
  ASSERT_EQ(fsIncrDateUpdate(sess.get(), 1, const_cast<char*>("/data"), 0x10, &completed), 0);
  EXPECT_EQ(run("/data/u"), 0);
  EXPECT_EQ(seen.calls, 2);
  // Without this check, two zeroed dates would compare equal below and prove nothing.
  EXPECT_NE(completed.year[0] | completed.year[1], 0);
  EXPECT_EQ(std::memcmp(&seen.lastBackup, &completed, sizeof(nfDate)), 0);

  // A file space the server does not list: reported with 133 and skipped.
  EXPECT_EQ(run("/data/gone"), 0);
  // The count stays at 2, so the driver did not run, although the request itself returned 0. The
  // failure shows only in the status callback, and the single entry also proves that the two
  // earlier runs reported none.
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.failed, std::vector<int>{133});

  backup::baSetPrepareCalls(nullptr);
  backup::baSetDriverTable(nullptr);
  baDeleteBackupObj(obj);
  deletefifoObject(q);
}

}  // namespace

namespace {

// ---- The producer's sparse parents, found with hlQryOneObj ---------------------------------

std::vector<std::string> sentParents;

// The directory b exists locally but not on the server, while its parents are on both. The real
// query runs for the parents of a file in b, and the replaced send function records which of them
// would be sent.
TEST_F(HlQueryServer, TheSparseTreeAsksTheServerForEachParentAndSendsOnlyTheMissing) {
  core_test::TempDir local;
  ASSERT_EQ(mkdir((local.path() + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((local.path() + "/a/b").c_str(), 0700), 0);
  // The file space the temporary directory lies on, and the path below it.
  std::string mount = local.path();
  struct stat here {};
  ASSERT_EQ(stat(local.path().c_str(), &here), 0);
  // Climbs while the parent lies on the same device. For /tmp/x with /tmp mounted separately it
  // stops at /tmp; with /tmp on the root device it reaches "/". The test for "/" is needed because
  // the root is its own parent and the loop would not end.
  for (;;) {
    const size_t slash = mount.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
    struct stat up {};
    if (mount == "/" || stat(parent.c_str(), &up) != 0 || up.st_dev != here.st_dev) break;
    mount = parent;
  }
  // With the mount at "/", cutting off its one character would lose the leading slash, so the
  // whole path is kept. With /tmp as the mount, /tmp/x becomes /x.
  const std::string below = mount == "/" ? local.path() : local.path().substr(mount.size());

  ASSERT_EQ(cuFSAdd(sess.get(), mount.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
  ASSERT_EQ(cuFSQry(sess.get(), nullptr, mount.c_str(), 0), 0);
  char fsName[kFsNameMax + 1] = {};
  uint32_t fsId = 0;
  ASSERT_EQ(cuGetFSQryResp(sess.get(), fsName, &fsId, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // Reads the remaining responses until the query ends, so that the session is free for the next
  // verb. The id is passed as null here to keep the one from the first response.
  while (cuGetFSQryResp(sess.get(), fsName, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) {
  }
  // The server holds every directory down to a, not b.
  std::vector<std::string> known;
  // The search starts at 1 to skip the leading slash. For /tmp/x this adds /tmp; the lines after
  // it add /tmp/x and /tmp/x/a.
  for (size_t at = below.find('/', 1); at != std::string::npos; at = below.find('/', at + 1))
    known.push_back(below.substr(0, at));
  known.push_back(below);
  known.push_back(below + "/a");
  for (const std::string& dir : known) {
    // /tmp/x/a is split into "/tmp/x/" and "a", the form in which names are inserted. The id and
    // high-level name that directory() supplies are replaced to suit this file space.
    const size_t cut = dir.find_last_of('/');
    Names n = directory(dir.substr(cut + 1).c_str());
    n.fsId = fsId;
    n.hl = dir.substr(0, cut + 1);
    insertDirectory("ALPHA", "Secret1", n, false);
  }

  // The query is the real one. The null slot is for the send function, which is filled in next
  // with one that records the path and reports success without sending.
  operations::SparseTreeCalls calls{hlQryOneObj, ReopenSess, nullptr, tlArchFile, tlInsertObjId};
  calls.backObj = [](txnProducerObject_t*, int, backupSpec*, Attrib*, fileSpec_t* s) {
    sentParents.push_back(std::string(s->hl) + s->ll);
    return 0;
  };
  operations::spSetCalls(&calls);
  sentParents.clear();
  sess->sessSetString(5, "ALPHA");
  fifoObject* q = newfifoObject();
  txnProducerObject_t* prod = tlNewProducerTxn(sess.get(), [](int, TxnBlock*, void*) { return 140; }, 1,
                                               nullptr);
  ASSERT_NE(prod, nullptr);
  tlSetTxnQ(prod, q);
  // The file f is not created on disk; it just gives the tree a path whose parents have to be
  // resolved.
  fileSpecPtr file(fmNewFileSpec(mount.c_str(), (below + "/a/b").c_str(), "/f"));
  fmSetfsID(file.get(), fsId);
  fmSetFSCaseSensitivity(file.get(), 1);
  backupSpec request = baInitDefaultSpec(file.get(), 2);
  EXPECT_EQ(tlSolveSparseTree(prod, sess.get(), &request, kQryOneBackup, nullptr, file.get()), 0);
  operations::spSetCalls(nullptr);
  EXPECT_NE(std::find(sentParents.begin(), sentParents.end(), below + "/a/b"), sentParents.end());
  EXPECT_EQ(std::find(sentParents.begin(), sentParents.end(), below + "/a"), sentParents.end());
  EXPECT_EQ(std::find(sentParents.begin(), sentParents.end(), below), sentParents.end());
  tlDeleteProducerTxn(prod);
  deletefifoObject(q);
}

}  // namespace
