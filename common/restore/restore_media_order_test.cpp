// rpDoIt against a scripted server on loopback: the test thread reads each
// BeginTxn and ObjRtrv the restore sends, records the ids asked for, and
// answers with the stream it is scripted to give.

#include "common/restore/restore_media_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/core/memory_pool.h"
#include "common/verbs/access_verbs.h"
#include "common/platform/threads.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_hard_links.h"
#include "common/localdb/dc_list_obj.h"
#include "common/localdb/subfile_test_support.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_subfile_pairs.h"
#include "common/restore/restore_writer_test_support.h"
#include "common/options/incl_excl.h"

namespace {

using restore_test::Bytes;
using verb_session_test::ClientCall;
using verb_test::VerbPeer;

verb_test::Bytes toWire(const Bytes& b) { return verb_test::Bytes(b.begin(), b.end()); }

void putId(Bytes& b, uint64_t id) {
  restore_test::putBE32(b, static_cast<uint32_t>(id >> 32));
  restore_test::putBE32(b, static_cast<uint32_t>(id));
}

Bytes beginVerb(uint64_t id) {
  Bytes b{0, 12, 0x50, 0xA5};
  putId(b, id);
  return b;
}
Bytes endVerb(uint64_t id, uint8_t reason = 0) {
  Bytes b{0, 16, 0x51, 0xA5};
  putId(b, id);
  b.insert(b.end(), {reason, 0, 0, 0});
  return b;
}
// The server's settings as a proxy-operation answer hands them to the
// session; only the transaction group limit (the batch limit) matters here.
verb_test::Bytes settingsWithGroupLimit(uint16_t limit) {
  const std::string node = "N", platform = "Linux86";
  const std::string vector(kSessEventVectorSize, '\0');
  Bytes body{1, 1, 0, 0};
  auto ref = [&body](uint16_t off, uint16_t len) {
    body.insert(body.end(), {static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off),
                             static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  };
  ref(0, static_cast<uint16_t>(node.size()));
  ref(static_cast<uint16_t>(node.size()), static_cast<uint16_t>(platform.size()));
  body.insert(body.end(), {0, 0, 0, 0, 0, static_cast<uint8_t>(limit >> 8),
                           static_cast<uint8_t>(limit), 0, 0, 0, 0, 0});
  ref(static_cast<uint16_t>(node.size() + platform.size()), static_cast<uint16_t>(vector.size()));
  body.insert(body.end(), 10, 0);
  std::string data = node + platform + vector;
  body.insert(body.end(), data.begin(), data.end());
  uint32_t total = static_cast<uint32_t>(12 + body.size());
  Bytes v{0, 0, 8, 0xA5, 0, 3, 0x12, 0};
  restore_test::putBE32(v, total);
  v.insert(v.end(), body.begin(), body.end());
  return toWire(v);
}

Bytes endTxn(uint8_t vote = 1, uint8_t reason = 0) { return Bytes{0, 6, 0x13, 0xA5, vote, reason}; }

class RestoreMediaOrder : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    verb_session_test::VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    psSetThreadMode(1);
    restore::rsStopRecording();
  }
  void TearDown() override {
    reset();
    psSetThreadMode(0);
    verb_session_test::VerbSessionCase::TearDown();
  }
  // Back to no session and no list, for the next row of a table.
  void reset() {
    if (o != nullptr) delete_RestoreObj(o);
    o = nullptr;
    delete_RestoreSpec(spec);
    spec = nullptr;
    sess.reset();
    retrievals.clear();
    cutAfter = 0;
    mountWaits.clear();
    sizes.clear();
    calls.clear();
    answers.clear();
  }

  // A session to the peer with the server's batch limit, and an empty list.
  void open(uint16_t batchLimit, uint32_t txnByteLimit = 0) {
    options.txnByteLimit = txnByteLimit;
    root = tmp.path() + "/run" + std::to_string(++runs);
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    peerP = std::make_unique<VerbPeer>();
    sess = connect(*peerP);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peerP->sendBytes(settingsWithGroupLimit(batchLimit)));
    ASSERT_EQ(cuGetProxyNodeOpResp(sess.get()), 0);
    ASSERT_EQ(sess->sessGetUint16(25), batchLimit);
    o = new_RestoreObj(sess.get(), 0, callback, this);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
  }

  // Adds a file of size bytes (its content made from its id), or a link.
  void add(uint64_t id, uint64_t size, bool link = false, const char* hl = "/d",
           uint64_t inode = 0) {
    Attrib a = restore_test::fileAttrib();
    if (link) a.type = kAttrTypeSymLink;
    if (inode != 0) {
      a.type |= kAttrTypeHardLinked;
      a.dep.inode = inode;
    }
    a.size = size;
    dsUint160_t order{};
    order.word[4] = static_cast<uint32_t>(id);
    ServerAttrib s = restore_test::srvAttr(id, 1, 1, order);
    std::string ll = "/f" + std::to_string(id);
    // A local destination, as the list builder files one.
    ASSERT_EQ(rpAdd(o, spec, 1, "/fs", hl, ll.c_str(), nullptr, kTsaLocal, 0, root.c_str(), hl,
                    ll.c_str(), &a, &s, 0),
              0);
    sizes[id] = size;
  }

  Bytes content(uint64_t id) { return restore_test::sampleContent(16 + id % 7, static_cast<uint32_t>(id)); }

  // What the server sends for one object of a retrieval.
  std::function<Bytes(uint64_t id)> objectStream = [this](uint64_t id) {
    Bytes out = beginVerb(id);
    Bytes part = restore_test::wirePart(restore_test::fileStream(content(id)), {});
    Bytes data = restore_test::dataVerb(part.data(), part.size()).bytes;
    out.insert(out.end(), data.begin(), data.end());
    Bytes end = endVerb(id);
    out.insert(out.end(), end.begin(), end.end());
    return out;
  };
  // What ends a retrieval of ids.
  std::function<Bytes(const std::vector<uint64_t>&)> txnEnd = [](const std::vector<uint64_t>&) {
    return endTxn();
  };

  // Plays the server until the client closes or stops asking: every
  // retrieval recorded, its objects streamed.
  void serve(ClientCall& call) {
    for (;;) {
      verb_test::Bytes v = peerP->readVerb(20000);
      if (v.size() < 4) break;
      if (v.size() >= 8 && static_cast<uint8_t>(v[2]) == 8 && static_cast<uint8_t>(v[6]) == 0 &&
          static_cast<uint8_t>(v[7]) == 4 && static_cast<uint8_t>(v[5]) == 1) {
        // GetStats: the storage agent's counters, the first two 300 and 20.
        Bytes body{1};
        for (uint32_t w : {0u, 300u, 0u, 20u, 0u, 0u, 0u, 0u}) restore_test::putBE32(body, w);
        body.resize(69, 0);
        Bytes resp{0, 0, 8, 0xA5, 0, 1, 0, 5};
        restore_test::putBE32(resp, static_cast<uint32_t>(12 + body.size()));
        resp.insert(resp.end(), body.begin(), body.end());
        if (!peerP->sendBytes(toWire(resp))) break;
        continue;
      }
      if (static_cast<uint8_t>(v[2]) != 72) continue;  // BeginTxn, ConfirmResp
      uint32_t len = (static_cast<uint8_t>(v[0]) << 8) | static_cast<uint8_t>(v[1]);
      std::vector<uint64_t> ids;
      for (uint32_t at = 10; at + 8 <= len; at += 8) {
        uint64_t id = 0;
        for (int k = 0; k < 8; k++) id = (id << 8) | static_cast<uint8_t>(v[at + k]);
        ids.push_back(id);
      }
      retrievals.push_back(ids);
      mountWaits.push_back(static_cast<uint8_t>(v[5]));
      Bytes out;
      for (uint64_t id : ids) {
        Bytes one = objectStream(id);
        out.insert(out.end(), one.begin(), one.end());
      }
      Bytes end = txnEnd(ids);
      out.insert(out.end(), end.begin(), end.end());
      if (!peerP->sendBytes(toWire(out))) break;
      if (cutAfter != 0 && retrievals.size() == cutAfter) {
        peerP->closeConnection();  // the session is lost inside this stream
        break;
      }
    }
    (void)call;
  }

  int run() {
    ClientCall call([this] {
      int rc = rpDoIt(o, spec);
      sess->sessClose();
      return rc;
    });
    serve(call);
    return call.result();
  }

  static int callback(int code, rCallBackData*, void* user, int value, uint64_t, double, int) {
    auto* self = static_cast<RestoreMediaOrder*>(user);
    self->calls.push_back({code, value});
    auto it = self->answers.find(code);
    if (it == self->answers.end() || it->second.empty()) return 140;
    int a = it->second.front();
    it->second.pop_front();
    return a;
  }
  int countOf(int code) const {
    int n = 0;
    for (const auto& c : calls) n += c.first == code;
    return n;
  }
  std::string path(uint64_t id) const { return root + "/d/f" + std::to_string(id); }

  core_test::TempDir tmp{0755};
  std::string root;
  std::unique_ptr<VerbPeer> peerP;
  int runs = 0;
  verb_session_test::SessionPtr sess;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
  std::map<uint64_t, uint64_t> sizes;
  std::vector<std::vector<uint64_t>> retrievals;
  size_t cutAfter = 0;  // the connection is cut after this retrieval's bytes
  std::vector<uint8_t> mountWaits;
  std::vector<std::pair<int, int>> calls;
  std::map<int, std::deque<int>> answers;
};

TEST_F(RestoreMediaOrder, EmptyListGivesZeroWithoutAStatusCall) {
  open(3);
  EXPECT_EQ(rpDoIt(o, spec), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(o->listCursor, 0);
}

TEST_F(RestoreMediaOrder, ListInWorkIsRefused) {
  open(3);
  add(1, 10);
  o->listCursor = 1;
  EXPECT_EQ(rpDoIt(o, spec), 113);
  EXPECT_EQ(rpAbort(o, spec), 113);
  o->listCursor = 0;
  EXPECT_TRUE(calls.empty());
}

TEST_F(RestoreMediaOrder, AbortAtStartProcessesNothingAndEndsTheList) {
  open(3);
  add(1, 10);
  add(2, 10);
  answers[1] = {101};
  EXPECT_EQ(rpDoIt(o, spec), 980);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_EQ(o->listCursor, 0);
  EXPECT_EQ(o->listSize, 0u);
  EXPECT_EQ(o->restList, nullptr);
}

// How a list is cut into retrievals.
TEST_F(RestoreMediaOrder, BatchesFollowTheLimits) {
  struct Row {
    const char* name;
    uint16_t limit;
    uint32_t txnBytes;
    std::vector<uint64_t> sizes;
    std::vector<size_t> unknown;   // positions of entries of an unknown format
    std::vector<size_t> excluded;  // positions excluded by EXCLUDE.RESTORE
    std::vector<size_t> expected;
  } rows[] = {
      {"limit 3", 3, 0, {10, 10, 10, 10, 10, 10, 10}, {}, {}, {3, 3, 1}},
      {"limit 0", 0, 0, {10, 10, 10}, {}, {}, {1, 1, 1}},
      {"bytes", 10, 1000, {600, 300, 200, 900, 2000, 5}, {}, {}, {2, 1, 1, 1, 1}},
      {"first above the byte limit", 10, 1000, {5000, 10, 10}, {}, {}, {1, 2}},
      {"unknown format", 10, 0, {10, 10, 10, 10}, {1}, {}, {1, 2}},
      {"excluded", 10, 0, {10, 10, 10, 10, 10}, {}, {1, 3}, {1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    open(row.limit, row.txnBytes);
    ASSERT_NE(options.inclExcl, nullptr);
    options.inclExcl->restoreExclude = row.excluded.empty() ? 0 : 1;
    for (size_t i = 0; i < row.sizes.size(); i++) add(i + 1, row.sizes[i]);
    for (size_t at : row.unknown) o->restList[at]->attrib.type = 0xFFFF;
    // The list builder leaves 3 for an included entry, 0 for an excluded one.
    for (size_t i = 0; i < row.sizes.size(); i++) o->restList[i]->attrib.inclExcl = 3;
    for (size_t at : row.excluded) o->restList[at]->attrib.inclExcl = 0;
    EXPECT_EQ(run(), 0);
    options.inclExcl->restoreExclude = 0;
    std::vector<size_t> got;
    for (const auto& r : retrievals) got.push_back(r.size());
    EXPECT_EQ(got, row.expected);
    auto in = [](const std::vector<size_t>& v, size_t i) {
      return std::find(v.begin(), v.end(), i) != v.end();
    };
    for (size_t i = 0; i < row.sizes.size(); i++) {
      bool skipped = in(row.unknown, i) || in(row.excluded, i);
      EXPECT_EQ(restore_test::readFile(path(i + 1)), skipped ? Bytes{} : content(i + 1)) << i + 1;
    }
    EXPECT_EQ(countOf(3),
              static_cast<int>(row.sizes.size() - row.unknown.size() - row.excluded.size()));
    // Excluded entries go silently; unknown formats are reported.
    EXPECT_EQ(countOf(4), static_cast<int>(row.unknown.size()));
    EXPECT_EQ(calls.back().first, 9);
  }
}

// Through a storage agent the walk's end reports the agent's counters once
// (status 87, before the final status); any other path asks nothing.
TEST_F(RestoreMediaOrder, ALanFreeSessionReportsTheAgentsCounters) {
  for (bool lanFree : {false, true}) {
    SCOPED_TRACE(lanFree ? "LAN-free" : "LAN");
    reset();
    open(3);
    sess->sessSetUint8(kSessPathAttribute, lanFree ? kSessPathLanFree : 0);
    add(1, 10);
    add(2, 10);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(countOf(87), lanFree ? 1 : 0);
    EXPECT_EQ(calls.back().first, 9);
    if (lanFree) {
      EXPECT_EQ(o->cbData->lfBytesSent, 300u);
      EXPECT_EQ(o->cbData->lfBytesRecv, 20u);
    }
  }
}

// The connection is lost in the middle of a batch's stream (the second
// object's data begun, no end): the half-written file is deleted; the reopen
// gives up (no reconnection time is set), and the lost session's code ends
// the walk, the list ended.
TEST_F(RestoreMediaOrder, ASessionLostMidBatchLeavesNoPartialFile) {
  open(3);
  add(1, 10);
  add(2, 40);
  add(3, 10);
  objectStream = [this](uint64_t id) {
    Bytes out = beginVerb(id);
    Bytes part = restore_test::wirePart(restore_test::fileStream(content(id)), {});
    Bytes data = restore_test::dataVerb(part.data(), id == 2 ? part.size() / 2 : part.size()).bytes;
    out.insert(out.end(), data.begin(), data.end());
    if (id != 2) {
      Bytes end = endVerb(id);
      out.insert(out.end(), end.begin(), end.end());
    }
    return out;
  };
  txnEnd = [](const std::vector<uint64_t>&) { return Bytes{}; };
  cutAfter = 1;
  int rc = run();
  EXPECT_LT(rc, 0);
  EXPECT_EQ(retrievals.size(), 1u);
  EXPECT_EQ(restore_test::readFile(path(1)), content(1));
  struct stat st;
  EXPECT_NE(lstat(path(2).c_str(), &st), 0) << "the partial file is left";
  EXPECT_NE(lstat(path(3).c_str(), &st), 0);
  EXPECT_EQ(o->listCursor, 0);
}

// A limit of 10,000 objects: the retrieval verb's size counter (8 a header,
// 8 an id, at most 32,758) cuts the batch at 4,093 ids.
TEST_F(RestoreMediaOrder, TheVerbSizeCutsABatchOfSmallFiles) {
  open(10000);
  for (uint64_t id = 1; id <= 4100; id++) add(id, 0);
  objectStream = [](uint64_t id) {
    Bytes out = beginVerb(id);
    Bytes end = endVerb(id, 5);
    out.insert(out.end(), end.begin(), end.end());
    return out;
  };
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(retrievals.size(), 2u);
  EXPECT_EQ(retrievals[0].size(), 4093u);
  EXPECT_EQ(retrievals[1].size(), 7u);
}

// The stream names an object the batch does not hold, or ends another one.
TEST_F(RestoreMediaOrder, AVerbNamingAnotherObjectEndsTheWalkWith136) {
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "end verb" : "begin verb");
    reset();
    open(3);
    add(1, 100);
    add(2, 100);
    add(3, 100);
    objectStream = [this, atEnd](uint64_t id) {
      if (id != 2) {
        Bytes out = beginVerb(id);
        Bytes part = restore_test::wirePart(restore_test::fileStream(content(id)), {});
        Bytes data = restore_test::dataVerb(part.data(), part.size()).bytes;
        out.insert(out.end(), data.begin(), data.end());
        Bytes end = endVerb(id);
        out.insert(out.end(), end.begin(), end.end());
        return out;
      }
      Bytes out = beginVerb(atEnd ? 2 : 77);
      Bytes part = restore_test::wirePart(restore_test::fileStream(content(2)), {});
      Bytes data = restore_test::dataVerb(part.data(), part.size()).bytes;
      out.insert(out.end(), data.begin(), data.end());
      Bytes end = endVerb(atEnd ? 3 : 77);
      out.insert(out.end(), end.begin(), end.end());
      return out;
    };
    EXPECT_EQ(run(), 136);
    ASSERT_EQ(retrievals.size(), 1u);
    EXPECT_EQ(restore_test::readFile(path(1)), content(1));
    struct stat st;
    EXPECT_NE(stat(path(2).c_str(), &st), 0) << "the partial file is deleted";
    EXPECT_EQ(o->listCursor, 0);
  }
}

// An aborted batch: reason 5 marks the last entry done, the rest go alone.
TEST_F(RestoreMediaOrder, AnAbortedBatchFallsBackToOneObjectAtATime) {
  open(3);
  add(1, 100);
  add(2, 100);
  add(3, 100);
  int round = 0;
  objectStream = [this, &round](uint64_t id) {
    if (round == 0) return Bytes{};
    Bytes out = beginVerb(id);
    Bytes part = restore_test::wirePart(restore_test::fileStream(content(id)), {});
    Bytes data = restore_test::dataVerb(part.data(), part.size()).bytes;
    out.insert(out.end(), data.begin(), data.end());
    Bytes end = endVerb(id);
    out.insert(out.end(), end.begin(), end.end());
    return out;
  };
  txnEnd = [&round](const std::vector<uint64_t>&) { return round++ == 0 ? endTxn(2, 5) : endTxn(); };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(retrievals, (std::vector<std::vector<uint64_t>>{{1, 2, 3}, {1}, {2}}));
  EXPECT_EQ(restore_test::readFile(path(2)), content(2));
}

// A link entry is retrieved alone: its data verbs carry the target.
TEST_F(RestoreMediaOrder, SymbolicLinksComeBackWithTheirTargets) {
  struct Row {
    const char* name;
    uint64_t size;
    std::string data;
    const char* hl;
    int failed;          // the code reported with status 4, 0 for none
    const char* target;  // null: no link made
  } rows[] = {
      {"exact size", 5, "abcde", "/d", 0, "abcde"},
      {"one byte more", 4, "abcde", "/d", 115, nullptr},
      {"leading zero dropped", 2, std::string("\0\x01", 2), "/d", 0, "\x01"},
      {"missing directories", 4, "../x", "/d/e/f", 0, "../x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    open(3);
    add(1, 10);
    add(2, row.size, true, row.hl);
    add(3, 10);
    objectStream = [this, &row](uint64_t id) {
      if (id != 2) {
        Bytes out = beginVerb(id);
        Bytes part = restore_test::wirePart(restore_test::fileStream(content(id)), {});
        Bytes data = restore_test::dataVerb(part.data(), part.size()).bytes;
        out.insert(out.end(), data.begin(), data.end());
        Bytes end = endVerb(id);
        out.insert(out.end(), end.begin(), end.end());
        return out;
      }
      Bytes out = beginVerb(id);
      Bytes data = restore_test::dataVerb(reinterpret_cast<const uint8_t*>(row.data.data()),
                                          row.data.size()).bytes;
      out.insert(out.end(), data.begin(), data.end());
      Bytes end = endVerb(id);
      out.insert(out.end(), end.begin(), end.end());
      return out;
    };
    EXPECT_EQ(run(), 0);
    // The link ends the batch before it and goes alone.
    EXPECT_EQ(retrievals, (std::vector<std::vector<uint64_t>>{{1}, {2}, {3}}));
    std::string link = root + row.hl + "/f2";
    char buf[64] = {};
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (row.target == nullptr) {
      EXPECT_EQ(n, -1);
    } else {
      EXPECT_STREQ(buf, row.target);
    }
    int failedWith = 0;
    for (const auto& c : calls)
      if (c.first == 4) failedWith = c.second;
    EXPECT_EQ(failedWith, row.failed);
    EXPECT_EQ(restore_test::readFile(path(3)), content(3));
  }
}

// A link of size 0 has no target this platform can hold: reported as a null
// link, nothing retrieved, the walk goes on.
TEST_F(RestoreMediaOrder, AnEmptyLinkIsReportedAsANullLink) {
  open(3);
  add(1, 0, true);
  add(2, 10);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(retrievals, (std::vector<std::vector<uint64_t>>{{2}}));
  EXPECT_EQ(countOf(19), 1);
  struct stat st;
  EXPECT_NE(lstat(path(1).c_str(), &st), 0);
}

// Three names of one file: the data comes once, the others are links to it.
TEST_F(RestoreMediaOrder, HardLinkedNamesComeBackAsOneInode) {
  open(10);
  add(1, 10, false, "/d", 4242);
  add(2, 10, false, "/d", 4242);
  add(3, 10, false, "/d", 4242);
  add(4, 10);
  EXPECT_EQ(o->listSize, 2u);
  EXPECT_EQ(o->listExtra, 2);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(retrievals, (std::vector<std::vector<uint64_t>>{{1, 4}}));
  struct stat a, b, c;
  ASSERT_EQ(stat(path(1).c_str(), &a), 0);
  ASSERT_EQ(stat(path(2).c_str(), &b), 0);
  ASSERT_EQ(stat(path(3).c_str(), &c), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_ino, c.st_ino);
  EXPECT_EQ(a.st_nlink, 3u);
  EXPECT_EQ(restore_test::readFile(path(2)), content(1));
  EXPECT_EQ(countOf(3), 4);
}

// The first name of a chain cannot be written (a directory stands at its
// name): the next name gets the data with its own retrieval, the last is
// linked to it.
TEST_F(RestoreMediaOrder, AFirstNameThatCannotBeWrittenPassesTheDataOn) {
  open(10);
  global.replaceMode = 2;  // replace existing files: the directory refuses
  global.replaceAnswer = 1;
  add(1, 10, false, "/d", 4242);
  add(2, 10, false, "/d", 4242);
  add(3, 10, false, "/d", 4242);
  ASSERT_EQ(mkdir(path(1).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((path(1) + "/inside").c_str(), 0755), 0);
  EXPECT_EQ(run(), 0);
  struct stat b, c;
  ASSERT_EQ(stat(path(2).c_str(), &b), 0);
  ASSERT_EQ(stat(path(3).c_str(), &c), 0);
  EXPECT_EQ(b.st_ino, c.st_ino);
  EXPECT_EQ(b.st_nlink, 2u);
  // One later name took the data with a retrieval of its own; the other
  // links to it.
  ASSERT_EQ(retrievals.size(), 2u);
  EXPECT_EQ(retrievals[0], std::vector<uint64_t>{1});
  EXPECT_EQ(restore_test::readFile(path(2)), content(retrievals.back()[0]));
  EXPECT_GE(countOf(4), 1);
}

// A later name that already is a link to the first (one inode) is counted as
// restored: no retrieval, no new link.
TEST_F(RestoreMediaOrder, ANameAlreadyLinkedToTheFirstCountsAsRestored) {
  open(10);
  global.replaceMode = 2;  // replace existing files
  global.replaceAnswer = 1;
  add(1, 10, false, "/d", 4242);
  add(2, 10, false, "/d", 4242);
  restore_test::writeFile(path(1), "old");
  ASSERT_EQ(link(path(1).c_str(), path(2).c_str()), 0);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(retrievals, (std::vector<std::vector<uint64_t>>{{1}}));
  struct stat a, b;
  ASSERT_EQ(stat(path(1).c_str(), &a), 0);
  ASSERT_EQ(stat(path(2).c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(restore_test::readFile(path(2)), content(1));
  EXPECT_EQ(countOf(3), 2);
}

// A later name whose destination lies on another file space cannot be a
// link: it gets its own copy, retrieved for it.
TEST_F(RestoreMediaOrder, ANameOnAnotherFileSpaceGetsItsOwnCopy) {
  open(10);
  add(1, 10, false, "/d", 4242);
  const std::string other = root + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  Attrib a = restore_test::fileAttrib();
  a.type |= kAttrTypeHardLinked;
  a.dep.inode = 4242;
  a.size = 10;
  dsUint160_t order{};
  order.word[4] = 2;
  ServerAttrib s = restore_test::srvAttr(2, 1, 1, order);
  ASSERT_EQ(rpAdd(o, spec, 1, "/fs", "/d", "/f2", nullptr, kTsaLocal, 0, other.c_str(), "/d",
                  "/f2", &a, &s, 0),
            0);
  EXPECT_EQ(o->listExtra, 1);  // one chain
  EXPECT_EQ(run(), 0);
  struct stat first, second;
  ASSERT_EQ(stat(path(1).c_str(), &first), 0);
  ASSERT_EQ(stat((other + "/d/f2").c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ(restore_test::readFile(other + "/d/f2"), content(2));
  EXPECT_EQ(retrievals, (std::vector<std::vector<uint64_t>>{{1}, {2}}));
}

// As root a restored link gets the owner of its attributes; otherwise the
// process's own.
TEST_F(RestoreMediaOrder, ALinkGetsItsOwnerOnlyAsRoot) {
  open(3);
  add(1, 4, true);
  o->restList[0]->attrib.dep.uid = 65534;
  o->restList[0]->attrib.dep.gid = 65534;
  objectStream = [](uint64_t id) {
    Bytes out = beginVerb(id);
    Bytes data = restore_test::dataVerb(reinterpret_cast<const uint8_t*>("../t"), 4).bytes;
    out.insert(out.end(), data.begin(), data.end());
    Bytes end = endVerb(id);
    out.insert(out.end(), end.begin(), end.end());
    return out;
  };
  EXPECT_EQ(run(), 0);
  struct stat st;
  ASSERT_EQ(lstat((root + "/d/f1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid() == 0 ? 65534u : getuid());
}

// The media-wait dialogue: the state kept in the restore object, the
// answers asked for, what the caller gets.
TEST_F(RestoreMediaOrder, TheMediaWaitDialogue) {
  struct Row {
    int32_t state;
    std::vector<int> mediaAnswers;  // to status 8
    int result;
    int32_t stateAfter;
    std::vector<int> statuses;
  } rows[] = {
      {908, {908}, 907, 908, {8, 15}},  {908, {909}, 907, 909, {8, 15}},
      {909, {}, 907, 909, {15}},        {908, {910}, 144, 910, {8, 4}},
      {908, {912}, 144, 912, {8, 4}},   {912, {}, 144, 912, {4}},
      {908, {101}, 101, 101, {8}},      {0, {}, 907, 908, {}},
  };
  open(3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    calls.clear();
    answers.clear();
    answers[8] = std::deque<int>(row.mediaAnswers.begin(), row.mediaAnswers.end());
    o->mountWaitState = row.state;
    EXPECT_EQ(HandleMediaWaitCallBack(o, 9), row.result);
    EXPECT_EQ(o->mountWaitState, row.stateAfter);
    std::vector<int> got;
    for (const auto& c : calls) got.push_back(c.first);
    EXPECT_EQ(got, row.statuses);
  }
}

// An unmounted volume: the server ends the retrieval with 9; "wait" asks
// again with mount wait 2 and the file comes back, "skip" reports 159.
TEST_F(RestoreMediaOrder, AnUnmountedVolumeIsWaitedForOrSkipped) {
  for (int answer : {908, 910}) {
    SCOPED_TRACE(answer);
    reset();
    options.tapePrompt = 1;
    open(3);
    o->mountWaitState = 908;
    answers[8] = {answer};
    add(1, 10);
    bool first = true;
    auto normal = objectStream;
    objectStream = [&first, normal](uint64_t id) { return first ? Bytes{} : normal(id); };
    txnEnd = [&first](const std::vector<uint64_t>&) {
      if (first) {
        first = false;
        return endTxn(2, 9);
      }
      return endTxn();
    };
    EXPECT_EQ(run(), 0);
    if (answer == 908) {
      EXPECT_EQ(mountWaits, (std::vector<uint8_t>{1, 2}));
      EXPECT_EQ(restore_test::readFile(path(1)), content(1));
      EXPECT_EQ(countOf(3), 1);
    } else {
      EXPECT_EQ(mountWaits, (std::vector<uint8_t>{1}));
      ASSERT_EQ(countOf(4), 1);
      for (const auto& c : calls)
        if (c.first == 4) {
          EXPECT_EQ(c.second, 159);
        }
    }
    objectStream = normal;
    txnEnd = [](const std::vector<uint64_t>&) { return endTxn(); };
  }
}

// A key block on a TCP/IP session without a session key would travel in
// clear: refused with 4580, the file not written, the walk goes on.
TEST_F(RestoreMediaOrder, AKeyInClearIsRefused) {
  open(3);
  add(1, 10);
  add(2, 10);
  auto normal = objectStream;
  objectStream = [normal](uint64_t id) {
    if (id != 1) return normal(id);
    Bytes v{0, 0, 8, 0xA5, 0, 5, 1, 0};
    const Bytes key{0xA5, 0xA5, 0xA5, 0xA5, 's', 'e', 'c'};
    restore_test::putBE32(v, static_cast<uint32_t>(41 + key.size()));
    v.push_back(1);
    putId(v, id);
    v.insert(v.end(), {0, 0, 0, static_cast<uint8_t>(key.size())});
    v.insert(v.end(), 16, 0);
    v.insert(v.end(), key.begin(), key.end());
    Bytes end = endVerb(id);
    v.insert(v.end(), end.begin(), end.end());
    return v;
  };
  EXPECT_EQ(run(), 0);
  struct stat st;
  EXPECT_NE(stat(path(1).c_str(), &st), 0);
  EXPECT_EQ(restore_test::readFile(path(2)), content(2));
  int failedWith = 0;
  for (const auto& c : calls)
    if (c.first == 4) failedWith = c.second;
  EXPECT_EQ(failedWith, 4580);
}

TEST(RestoreLinkErrors, MapByErrnoName) {
  struct Row {
    int error;
    const char* target;
    int rc;
  } rows[] = {{ENOENT, "t", 105}, {ENOTDIR, "t", 105}, {EACCES, "t", 106}, {EEXIST, "t", 106},
              {ETXTBSY, "t", 106}, {EROFS, "t", 106}, {ENFILE, "t", 107}, {ENOSPC, "t", 111},
              {ENAMETOOLONG, "t", 128}, {ENAMETOOLONG, "", 115}, {ENOSYS, "t", 180},
              {ELOOP, "t", 118}, {EIO, "t", 115}};
  for (const Row& row : rows) EXPECT_EQ(rpLinkErrno(row.error, row.target), row.rc) << row.error;
}

// A batch result and what becomes of the batch.
TEST(RestoreMediaOrderMaps, BatchResults) {
  using restore::rpBatchOutcomeOf;
  struct Row {
    int rc;
    restore::rpBatchOutcome outcome;
  } rows[] = {
      {0, restore::kBatchReturn},         {101, restore::kBatchReturn},
      {126, restore::kBatchReturn},       {196, restore::kBatchReport0},
      {4581, restore::kBatchReportAnswer}, {144, restore::kBatchMarkFirstAlone},
      {4580, restore::kBatchMarkFirstAlone}, {159, restore::kBatchReportAlone},
      {5, restore::kBatchAlone},          {-250, restore::kBatchAlone},
      {105, restore::kBatchAlone},        {112, restore::kBatchAlone},
      {113, restore::kBatchReturn},       {116, restore::kBatchAlone},
      {128, restore::kBatchAlone},        {143, restore::kBatchAlone},
      {165, restore::kBatchAlone},        {136, restore::kBatchReturn},
      {645, restore::kBatchAlone},        {999, restore::kBatchReturn},
  };
  for (const Row& row : rows) EXPECT_EQ(rpBatchOutcomeOf(row.rc), row.outcome) << row.rc;
}

TEST(RestoreMediaOrderMaps, OnlyANetworkSharePathLosesABackslash) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"\\\\host\\share", "\\host\\share"}, {"/a\\\\b", "/a\\\\b"}, {"/d", "/d"},
              {"", ""}};
  for (const Row& row : rows) {
    std::string s = row.in;
    restore::rpFixUncPath(s.data());
    EXPECT_STREQ(s.c_str(), row.out) << row.in;
  }
}

}  // namespace

namespace {

// The traces of the media-order walk, as the real catalogue words them.
class RestoreMediaOrderMessages : public comm_test::CatalogueCase {
 protected:
  template <typename... Inserts>
  std::string text(int number, Inserts... inserts) {
    char* t = nullptr;
    nlMessage(t, number, inserts...);
    std::string s = t != nullptr ? t : "";
    vltFree(t, __FILE__, __LINE__);
    return s;
  }
};

TEST_F(RestoreMediaOrderMessages, EveryTraceHasItsTextAndInserts) {
  // Traces show the text alone, without the identifier.
  struct Row {
    std::string got;
    const char* start;
    const char* inserted;
  } rows[] = {
      {text(20324, 7u), "rpDoIt: ", "7 objects"},
      {text(20325, 136), "rpDoIt: ", "return code 136"},
      {text(20331, "/fs", "/d", "/f", 106), "ProcessFile: ", "/fs/d/f ended with return code 106"},
      {text(20332, "RestoreFile", -50), "RestoreFile: ", "return code -50"},
      {text(20333, "ProcessBatchList", 3, 2), "ProcessBatchList: ", "3 objects"},
      {text(20334, -50), "ReceiveAndProcessVerbs: ", "return code -50"},
      {text(20338, "/fs", "/d", "/f", 111), "ReceiveAndProcessVerbs: ", "/fs/d/f"},
      {text(20339, 5), "ReceiveAndProcessVerbs: ", "reason code 5"},
      {text(20345, 0x1234u), "VLM", "unexpected verb of type 0x1234"},
      {text(21771, "/fs", "/d", "/f"), "ProcessFile: ", "/fs/d/f waits"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.inserted);
    EXPECT_EQ(r.got.rfind(r.start, 0), 0u) << r.got;
    EXPECT_NE(r.got.find(r.inserted), std::string::npos) << r.got;
  }
}

}  // namespace

namespace {

// No-query streams share the subfile list: a pair one stream still reads
// is left alone when another ends; the last stream's end settles it
// (a base without its delta reported once, status 41).
TEST_F(RestoreMediaOrder, TheSubfileListIsSettledWhenItsLastStreamEnds) {
  subfile_test::SeamScope seam;
  open(10);
  dcListObj_t* list = new_dcListObj();
  ASSERT_NE(list, nullptr);
  rmSetDcListObj(o, list);
  Attrib a = restore_test::fileAttrib();
  dsUint160_t order{};
  ServerAttrib s = restore_test::srvAttr(50, 9, 1, order, 40);
  ASSERT_EQ(list->addListItem(list, &s, &a, 0, 0), 0);
  int pair = kDcPairNone;
  dcListItem_t* item = list->findListItem(list, 40, &pair);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(list->updListItemStatus(list, item, kDcPairBase, 1, 0), 0);
  restore::rsSubfileStreamBegin(o);
  restore::rsSubfileStreamBegin(o);
  restore::rsSubfileStreamEnd(o);
  EXPECT_EQ(item->synchronised, 0) << "settled while a stream still reads";
  EXPECT_EQ(countOf(41), 0);
  restore::rsSubfileStreamEnd(o);
  EXPECT_EQ(item->synchronised, 1);
  EXPECT_EQ(countOf(41), 1);
  // A stream that begins after the list was settled settles it again at its
  // end, and reports nothing twice.
  restore::rsSubfileStreamBegin(o);
  restore::rsSubfileStreamEnd(o);
  EXPECT_EQ(countOf(41), 1);
  rmSetDcListObj(o, nullptr);
  delete_dcListObj(list);
}

// A file backed up as a delta comes back as its delta and its base and is
// rebuilt in its place, whichever piece the server sends first.
TEST_F(RestoreMediaOrder, ASubfilePairIsRebuiltInItsPlace) {
  subfile_test::SeamScope seam;
  const Bytes base = restore_test::sampleContent(20000, 3);
  Bytes fresh = base;
  fresh.insert(fresh.begin() + 5000, {'n', 'e', 'w'});
  // COPY (0, 5000), ADD "new", COPY (5000, 15000), END.
  const Bytes delta = {0xC5, 0x01, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x03, 'n',
                       'e',  'w',  0xF8, 0x00, 0x00, 0x13, 0x88, 0x00, 0x01, 0xD4, 0x00};
  for (bool deltaFirst : {true, false}) {
    SCOPED_TRACE(deltaFirst ? "delta first" : "base first");
    open(10);
    dcListObj_t* list = new_dcListObj();
    ASSERT_NE(list, nullptr);
    rmSetDcListObj(o, list);
    const uint64_t deltaId = 50, baseId = 40;
    Attrib a = restore_test::fileAttrib();
    a.size = fresh.size();
    dsUint160_t order{};
    ServerAttrib s = restore_test::srvAttr(deltaId, 9, 1, order, baseId);
    ASSERT_EQ(list->addListItem(list, &s, &a, 0, 0), 0);
    ASSERT_EQ(rpAdd(o, spec, 1, "/fs", "/d", "/f", nullptr, kTsaLocal, 0, root.c_str(), "/d", "/f",
                    &a, &s, 0),
              0);
    Attrib b = a;
    b.size = base.size();
    ASSERT_EQ(rpAdd(o, spec, 1, "/fs", "/d", "/f", nullptr, kTsaLocal, 0, root.c_str(), "/d", "/f",
                    &b, &s, 1),
              0);
    std::map<uint64_t, Bytes> data = {{deltaId, delta}, {baseId, base}};
    auto one = [&data](uint64_t id) {
      Bytes out = beginVerb(id);
      Bytes part = restore_test::wirePart(restore_test::fileStream(data[id]), {});
      Bytes v = restore_test::dataVerb(part.data(), part.size()).bytes;
      out.insert(out.end(), v.begin(), v.end());
      Bytes end = endVerb(id);
      out.insert(out.end(), end.begin(), end.end());
      return out;
    };
    // Both pieces go out at the first object asked for, in the order wanted.
    bool sent = false;
    objectStream = [&, one](uint64_t) {
      if (sent) return Bytes{};
      sent = true;
      Bytes out = one(deltaFirst ? deltaId : baseId);
      Bytes second = one(deltaFirst ? baseId : deltaId);
      out.insert(out.end(), second.begin(), second.end());
      return out;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(countOf(4), 0);
    EXPECT_EQ(restore_test::readFile(root + "/d/f"), fresh);
    EXPECT_EQ(std::system(("test -z \"$(find '" + root + "' -path '*kvdtemp*')\"").c_str()), 0);
    rmSetDcListObj(o, nullptr);
    delete_dcListObj(list);
    reset();
  }
}

}  // namespace
