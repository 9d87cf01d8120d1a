// The restart list: entries built from the server's option blocks (golden
// blocks laid out from the no-query restore's option-block table, with
// lengths that overrun the entry's fields or the block refused), and the
// list read from a raw verb peer answering the restartable-restore query.
#include "common/restore/restart_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/memory_pool.h"
#include "common/files/server_table_test_support.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/restore_verbs.h"

namespace {

using backup_verbs_test::endTxn;
using backup_verbs_test::four;
using backup_verbs_test::two;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::VerbPeer;

const nfDate kPit = {{0x07, 0xE9}, 3, 4, 5, 6, 7};
const nfDate kStamp = {{0x07, 0xEA}, 1, 2, 3, 4, 5};

// A string field of the option block: big-endian length, then the bytes.
Bytes field(const Bytes& s) { return two(static_cast<uint32_t>(s.size())) + s; }
Bytes z(const std::string& s) { return Bytes(s.c_str(), s.size() + 1); }

struct RestartListDeleter {
  void operator()(RestartList_t* list) const { delete_RestartList(list); }
};
using ListPtr = std::unique_ptr<RestartList_t, RestartListDeleter>;

RestartEntry_t* add(RestartList_t* list, const Bytes& block, const char* node = "NODE1",
                    const char* owner = "bob") {
  RestartOpts_t opts{};
  opts.sessionNum = 9;
  return AddRestartItem(list, &opts, reinterpret_cast<const uint8_t*>(block.data()),
                        static_cast<uint16_t>(block.size()), node, owner);
}

class RestartListCase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
};

TEST_F(RestartListCase, OptionBlocksFillTheEntry) {
  ListPtr list(new_RestartList());
  ASSERT_NE(list, nullptr);
  // No destination, no subfile path: 10 + n bytes with both lengths 0.
  Bytes plain = Bytes("\x00\x02\x01", 3) + Bytes("\x00\x05", 2) + Bytes("/a/b\0", 5) +
                Bytes("\x00\x00", 2) + Bytes("\x01", 1) + Bytes("\x00\x00", 2);
  RestartEntry_t* e = add(list.get(), plain);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->preservePath, 0);
  EXPECT_EQ(e->replaceFile, 2);
  EXPECT_EQ(e->procSubDirs, 1);
  EXPECT_STREQ(e->source, "/a/b");
  EXPECT_STREQ(e->destination, "");
  EXPECT_EQ(e->restoreIfNewer, 1);
  EXPECT_STREQ(e->dcSubPath, "");
  EXPECT_STREQ(e->node, "NODE1");
  EXPECT_STREQ(e->owner, "bob");
  EXPECT_EQ(e->sessionNum, 9u);
  EXPECT_NE(e->listItem, nullptr);
  // Destination and subfile path.
  Bytes full = Bytes("\x02\x04\x02", 3) + Bytes("\x00\x03/s\0", 5) + Bytes("\x00\x04/d/\0", 6) +
               Bytes("\x00", 1) + Bytes("\x00\x05/tmp\0", 7);
  e = add(list.get(), full);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->preservePath, 2);
  EXPECT_EQ(e->replaceFile, 4);
  EXPECT_EQ(e->procSubDirs, 2);
  EXPECT_STREQ(e->source, "/s");
  EXPECT_STREQ(e->destination, "/d/");
  EXPECT_EQ(e->restoreIfNewer, 0);
  EXPECT_STREQ(e->dcSubPath, "/tmp");
  // A block that ends after restoreIfNewer has no subfile path.
  e = add(list.get(), plain.substr(0, plain.size() - 2));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->dcSubPath, "");
  EXPECT_EQ(GetNumEntries(list.get()), 3);
  EXPECT_EQ(GetItemAt(list.get(), 1)->replaceFile, 4);
  EXPECT_EQ(GetItemAt(list.get(), 3), nullptr);
}

TEST_F(RestartListCase, LengthsThatOverrunTheEntryOrTheBlockAreRefused) {
  std::string operand(2048, 'x');  // with its zero byte exactly fills the field
  std::string subPath(1025, 'p');
  auto block = [](const Bytes& src, const Bytes& dest, const Bytes& sub) {
    return Bytes("\x01\x01\x01", 3) + field(src) + field(dest) + Bytes("\x01", 1) + field(sub);
  };
  struct Row {
    const char* name;
    Bytes block;
    std::string node;
    bool fits;
  } rows[] = {
      {"the longest source, destination and subfile path",
       block(z(operand), z(operand), z(subPath)), "NODE1", true},
      {"a source over 2048 bytes", block(z(operand + "x"), z("/d"), z("")), "NODE1", false},
      {"a source over 2048 bytes without its zero byte", block(operand + "x", z("/d"), z("")),
       "NODE1", false},
      {"a destination over 2048 bytes", block(z("/s"), z(operand + "x"), z("")), "NODE1", false},
      {"a subfile path over 1025 bytes", block(z("/s"), z("/d"), z(subPath + "p")), "NODE1",
       false},
      {"a node over 64 bytes", block(z("/s"), z("/d"), z("")), std::string(65, 'n'), false},
      {"a node of 64 bytes", block(z("/s"), z("/d"), z("")), std::string(64, 'n'), true},
      {"a source length past the block", Bytes("\x01\x01\x01\x00\x09/s\0", 8), "NODE1", false},
      {"a destination length past the block",
       Bytes("\x01\x01\x01", 3) + field(z("/s")) + Bytes("\x01\x00", 2), "NODE1", false},
      {"no restoreIfNewer byte", Bytes("\x01\x01\x01", 3) + field(z("/s")) + field(z("")),
       "NODE1", false},
      {"a subfile length past the block",
       Bytes("\x01\x01\x01", 3) + field(z("/s")) + field(z("")) + Bytes("\x01\x00\x05/a", 5),
       "NODE1", false},
      {"three bytes only", Bytes("\x01\x01\x01", 3), "NODE1", false},
  };
  for (const Row& r : rows) {
    ListPtr list(new_RestartList());
    ASSERT_NE(list, nullptr);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(r.block.data());
    auto length = static_cast<uint16_t>(r.block.size());
    EXPECT_EQ(reOptionBlockFits(bytes, length, r.node.c_str(), "bob"), r.fits) << r.name;
    RestartEntry_t* e = add(list.get(), r.block, r.node.c_str());
    EXPECT_EQ(e != nullptr, r.fits) << r.name;
    if (e != nullptr) {
      EXPECT_EQ(std::string(e->node), r.node) << r.name;
    }
  }
}

// One answer of the restartable-restore list (the short form), as the
// query reader takes it.
Bytes restoreEntry(const Bytes& node, const Bytes& owner, const Bytes& options) {
  Bytes v(65, '\0');
  auto put = [&](size_t at, const Bytes& b) { v.replace(at, b.size(), b); };
  put(4, two(0) + two(static_cast<uint32_t>(node.size())));
  put(13, two(static_cast<uint32_t>(node.size())) + two(static_cast<uint32_t>(owner.size())));
  v[12] = 1;
  put(17, Bytes(reinterpret_cast<const char*>(&kStamp), 7));
  put(24, Bytes(reinterpret_cast<const char*>(&kPit), 7));
  v[31] = 1;
  v[32] = 2;
  v[33] = 1;
  v[34] = 1;  // mountWait
  v[39] = 1;
  put(41, four(0x01020304));
  put(45, four(0x0A0B0C0D));
  put(49, two(static_cast<uint32_t>(node.size() + owner.size())) +
              two(static_cast<uint32_t>(options.size())));
  put(53, four(4711));
  Bytes all = v + node + owner + options;
  all.replace(0, 4, two(static_cast<uint32_t>(all.size())) + Bytes{99, static_cast<char>(0xA5)});
  return all;
}

class RestartListPeer : public backup_verbs_test::BackupVerbCase {
 protected:
  void SetUp() override {
    BackupVerbCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    sess = connectWithBits(peer, {});
    ASSERT_NE(sess, nullptr);
  }
  VerbPeer peer;
  SessionPtr sess;
};

const Bytes kBlockA = Bytes("\x01\x02\x01", 3) + field(z("/home/a")) + field(z("/tmp/x/")) +
                      Bytes("\x01", 1) + field(z("/cache"));
const Bytes kBlockB = Bytes("\x00\x04\x02", 3) + field(z("/home/b")) + field(Bytes()) +
                      Bytes("\x00", 1) + field(Bytes());

TEST_F(RestartListPeer, EntriesUpToTheFirstFailureAreKept) {
  Bytes tooLong = Bytes("\x01\x01\x01", 3) + field(z(std::string(2049, 'q'))) + field(Bytes()) +
                  Bytes("\x00", 1) + field(Bytes());
  ASSERT_TRUE(peer.sendBytes(restoreEntry("NODE1", "bob", kBlockA) +
                             restoreEntry("NODE1", "bob", tooLong) +
                             restoreEntry("NODE2", "eve", kBlockB) + endTxn(2, 5)));
  ListPtr list(new_RestartList());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(rmGetRestartList(sess.get(), "NODE1", "bob", list.get()), 0);
  ASSERT_EQ(GetNumEntries(list.get()), 2) << "the entry that does not fit is left out";
  RestartEntry_t* a = GetItemAt(list.get(), 0);
  EXPECT_STREQ(a->node, "NODE1");
  EXPECT_STREQ(a->owner, "bob");
  EXPECT_EQ(std::memcmp(&a->restoreDate, &kStamp, 7), 0);
  EXPECT_EQ(std::memcmp(&a->pitDate, &kPit, 7), 0);
  EXPECT_EQ(a->mountWait, 1);
  EXPECT_EQ(a->maxTxnByteLimit, 0x01020304u);
  EXPECT_EQ(a->minFileSize, 0x0A0B0C0Du);
  EXPECT_EQ(a->sessionNum, 4711u);
  EXPECT_EQ(a->replaceFile, 2);
  EXPECT_STREQ(a->source, "/home/a");
  EXPECT_STREQ(a->destination, "/tmp/x/");
  EXPECT_STREQ(a->dcSubPath, "/cache");
  RestartEntry_t* b = GetItemAt(list.get(), 1);
  EXPECT_STREQ(b->node, "NODE2");
  EXPECT_STREQ(b->source, "/home/b");
  EXPECT_STREQ(b->destination, "");
  EXPECT_EQ(b->replaceFile, 4);
  EXPECT_NE(log().find("VLM5250E"), std::string::npos);
}

TEST_F(RestartListPeer, NoRestartableRestoreGives2AndAnEmptyList) {
  ASSERT_TRUE(peer.sendBytes(endTxn(1, 0)));
  ListPtr list(new_RestartList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(rmGetRestartList(sess.get(), "NODE1", "bob", list.get()), 2);
  EXPECT_EQ(GetNumEntries(list.get()), 0);
}

TEST_F(RestartListPeer, AnExhaustedPoolDeletesTheList) {
  ASSERT_TRUE(peer.sendBytes(restoreEntry("NODE1", "bob", kBlockA) + endTxn(1, 0)));
  RestartList_t* list = new_RestartList();
  ASSERT_NE(list, nullptr);
  RemTable(list);  // the entries' pool is gone: no entry can be had
  // The list is deleted by the call (the leak check tells otherwise).
  EXPECT_EQ(rmGetRestartList(sess.get(), "NODE1", "bob", list), -1);
}

}  // namespace

namespace {

// Resuming an entry against the node's file spaces as a served table holds them.
class RestartResume : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    ASSERT_TRUE(served.open());
    table = server_table_test::newTable("NODE1");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(served.fill(table.get(), {{"/data", 7}}), 0);
  }
  RestartEntry_t entry(const char* source, const char* dest, uint8_t preservePath,
                       uint8_t replaceFile) {
    RestartEntry_t e{};
    std::strcpy(e.node, "NODE1");
    std::strcpy(e.owner, "bob");
    std::strcpy(e.source, source);
    std::strcpy(e.destination, dest);
    e.preservePath = preservePath;
    e.replaceFile = replaceFile;
    e.procSubDirs = 1;
    e.restoreIfNewer = 2;  // only 1 means yes
    e.mountWait = 1;
    dateSetMinusInfinite(&e.pitDate);
    return e;
  }
  server_table_test::ServedSession served;
  server_table_test::TablePtr table;
};

TEST_F(RestartResume, AnEntryBecomesARestartedNoQueryRequest) {
  struct Row {
    const char* dest;
    uint8_t preservePath, replaceFile;
    bool hasDest;
    const char* destLl;
    int32_t filesOnly;
    uint8_t answer;
  } rows[] = {
      {"", 1, 2, false, nullptr, 0, 1},
      {"/", 1, 4, true, "", 0, 2},
      {"/tmp/out/", 0, 3, true, nullptr, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dest);
    RestartEntry_t e = entry("{/data}/dir/f", r.dest, r.preservePath, r.replaceFile);
    std::strcpy(e.dcSubPath, "/cache/sub");
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    DccRestoreGlobalData global;
    char subPath[1025] = {};
    ASSERT_EQ(rmInitRestartObjs(served.sess.get(), &global, spec, &e, table.get(), subPath), 0);
    EXPECT_STREQ(spec->nodeName, "NODE1");
    EXPECT_STREQ(spec->owner, "bob");
    ASSERT_NE(spec->fileSpec, nullptr);
    EXPECT_EQ(spec->fileSpec->fsID, 7u);
    EXPECT_STREQ(spec->fsName, "/data");
    EXPECT_EQ(spec->destFileSpec != nullptr, r.hasDest);
    if (r.destLl != nullptr && spec->destFileSpec != nullptr) {
      EXPECT_STREQ(spec->destFileSpec->ll, r.destLl);
    }
    EXPECT_EQ(spec->pitDateSet, 0);
    EXPECT_EQ(spec->procSubDirs, 1);
    EXPECT_EQ(spec->restoreIfNewer, 0);
    EXPECT_EQ(spec->filesOnly, r.filesOnly);
    EXPECT_EQ(spec->restart, 1);
    EXPECT_EQ(spec->noQueryRestore, 1);
    EXPECT_EQ(global.replaceMode.load(), r.replaceFile);
    EXPECT_EQ(global.replaceAnswer.load(), r.answer);
    EXPECT_EQ(global.tapePrompt.load(), 1);
    EXPECT_STREQ(subPath, "/cache/sub");
    delete_RestoreSpec(spec);
  }
}

TEST_F(RestartResume, TheRestoreObjectFormSetsTheObjectTypeAndTheMediaWait) {
  for (uint8_t mountWait : {1, 2}) {
    RestartEntry_t e = entry("{/data}/dir/f", "/", 0, 2);
    e.mountWait = mountWait;
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    DccRestoreGlobalData global;
    RestorePrivObject_t ro{};
    ro.sess = served.sess.get();
    ro.restGlobalData = &global;
    ASSERT_EQ(rmInitRestartObjs(&ro, spec, &e, table.get()), 0);
    EXPECT_EQ(ro.objType, 1) << "preservePath 0 runs files-only";
    EXPECT_EQ(ro.mountWaitState, mountWait == 1 ? 908 : 909);
    EXPECT_EQ(served.sess->sessGetBool(43), mountWait == 1 ? 1 : 0);
    EXPECT_EQ(spec->noQueryRestore, 0);
    EXPECT_EQ(spec->restart, 1);
    ASSERT_NE(spec->destFileSpec, nullptr);
    EXPECT_STRNE(spec->destFileSpec->ll, "") << "the name stays as parsed";
    EXPECT_EQ(global.replaceAnswer.load(), 1);
    delete_RestoreSpec(spec);
  }
}

TEST_F(RestartResume, ALostFileSpaceOrABadDestinationIsRefused) {
  struct Row {
    const char* source;
    const char* dest;
    int rc;
  } rows[] = {{"{/gone}/f", "", 133}, {"{/data}/f", "/tmp/*/x", 109}};
  for (const Row& r : rows) {
    RestartEntry_t e = entry(r.source, r.dest, 1, 1);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    DccRestoreGlobalData global;
    EXPECT_EQ(rmInitRestartObjs(served.sess.get(), &global, spec, &e, table.get(), nullptr), r.rc)
        << r.source << " " << r.dest;
    delete_RestoreSpec(spec);
  }
}

}  // namespace
