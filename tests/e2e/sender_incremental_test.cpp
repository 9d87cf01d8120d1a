// A whole-file-space backup of a fixture tree through the real backup
// controller, producer and consumer against a vltserver child: a scan of
// the test's own walks the tree and queues every object with tlBackObj, the
// consumer's sender puts them on the wire, and every stored object, read
// back with ObjRtrv, is the data header and exactly the object's stream
// (expanded and deciphered as its headers say). Plain, compressed and
// AES-encrypted, with and without large verbs, with and without the stream
// markers of function-map bit 43.
#include "tests/e2e/backup_controller_test_support.h"

namespace {

using namespace backup_controller_test;
using namespace objectstore_test;

TEST_P(SenderIncremental, EveryStoredObjectReadsBackAsItsStream) {
  if (!GetParam().streamMarkers) {
    // The default map without bit 43.
    std::string hex;
    char two[3];
    for (uint8_t b : vserver::fmDbFuncBitmapDefault) {
      snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    serve({"--funcmap", hex});
  } else {
    serve({});
  }
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(sess->sessTestFuncMap(43) != 0, GetParam().streamMarkers);
  EXPECT_EQ(backUp(), 0);
  EXPECT_EQ(fx.scanRc, 0);
  ASSERT_EQ(fx.queued.size(), 17u);

  // Every queued object is stored once, by its names.
  std::string error;
  std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  std::map<std::string, uint64_t> ids;
  std::unique_ptr<server::ObjectStore> store = server::ObjectStore::open(*catalogue, dataDir, &error);
  ASSERT_NE(store, nullptr) << error;
  store->forEachObject([&](const server::ObjectRecord& r) {
    if (r.fsId == fx.fsId) ids[r.hl + r.ll] = r.objId;
    return true;
  });
  std::string stored;
  for (const auto& [name, id] : ids) stored += "[" + name + "] ";
  for (const std::string& path : fx.queued) EXPECT_EQ(ids.count(path), 1u) << path << " of " << stored;

  const uint32_t split = GetParam().streamMarkers ? 1 : 0;
  const uint8_t encr = GetParam().aes ? 0x82 : 0;
  int compressedParts = 0;
  for (const std::string& path : fx.queued) {
    SCOPED_TRACE(path);
    if (ids.count(path) == 0) continue;
    uint64_t id = ids[path];
    ASSERT_EQ(cuObjRtrv(sess.get(), &id, 1, kBackupRepository, 1), 0);
    std::vector<Verb> verbs = receiveList(sess.get());
    EXPECT_EQ(endOf(verbs), "1/0");
    struct stat st {};
    ASSERT_EQ(lstat((tree + path).c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      ASSERT_GT(readlink((tree + path).c_str(), target, sizeof target), 0);
      Bytes data;
      for (const Verb& v : verbs)
        if (v.type() == 0x07) data += v.bytes.substr(4);
      Bytes expected = target[0] == 0x01 ? Bytes(1, '\0') + target : Bytes(target);
      EXPECT_EQ(data, expected);
      continue;
    }
    int parts = 0;
    Bytes back =
        readBack(verbs, GetParam().compression != 0 ? 2 : 0, encr, &parts, &compressedParts);
    if (path == "/acl dir") {
      // Metadata only: one part, behind its marker when the server takes them.
      bool marker = false;
      for (const Verb& v : verbs) marker = marker || v.type() == 0x400;
      EXPECT_EQ(marker, GetParam().streamMarkers);
      EXPECT_EQ(parts, 1);
    }
    Bytes stream = streamOf(tree, path, split);
    if (stream.empty()) {
      EXPECT_EQ(parts, 0);  // an empty file or a FIFO: the insert alone
      continue;
    }
    EXPECT_EQ(back.size(), stream.size());
    EXPECT_TRUE(back == stream);
  }
  // The repeating text stays compressed; what grows went plain.
  if (GetParam().compression != 0)
    EXPECT_GE(compressedParts, 1);
  else
    EXPECT_EQ(compressedParts, 0);
}

// The same backup at several resource utilisations, the producers and
// consumers signing on sessions of their own: every object is stored once,
// and the node never holds more sessions at a time than the threshold
// allows (read from the server's log of sign-ons and session ends).
using BackupThreadsAgainstVltserver = SenderIncremental;

size_t mostSessionsAtOnce(const std::string& log, const std::string& node) {
  std::set<unsigned> live;
  size_t most = 0;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    unsigned number = 0;
    size_t s = line.find("session ");
    if (s == std::string::npos || sscanf(line.c_str() + s, "session %u:", &number) != 1) continue;
    if (line.find(": " + node + " signed on") != std::string::npos) live.insert(number);
    if (line.find(": ended (") != std::string::npos) live.erase(number);
    most = std::max(most, live.size());
  }
  return most;
}

TEST_P(BackupThreadsAgainstVltserver, EveryObjectOnceWithinTheSessionThreshold) {
  serve({"--max-sessions", "20"});
  ASSERT_FALSE(HasFatalFailure());
  current = this;
  ownSessions = true;
  for (int ru : {1, 2, 5, 10}) {
    SCOPED_TRACE("RESOURCEUTILIZATION " + std::to_string(ru));
    resourceUtil = ru;
    tree = root.file("tree" + std::to_string(ru));
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    makeTree();
    fx = Fixture{};
    finished = 0;
    const std::string before = log();
    EXPECT_EQ(backUp(), 0);
    EXPECT_EQ(fx.scanRc, 0);
    ASSERT_EQ(fx.queued.size(), 17u);
    // Sessions of this run only: the log's lines after the earlier runs'.
    const std::string runLog = log().substr(before.size());
    // The test's own session is signed on before the run and counts too.
    EXPECT_LE(mostSessionsAtOnce(runLog, "ALPHA") + 1, static_cast<size_t>(getsessionThreshold()))
        << runLog;

    std::string error;
    std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    std::unique_ptr<server::ObjectStore> store = server::ObjectStore::open(*catalogue, dataDir, &error);
    ASSERT_NE(store, nullptr) << error;
    std::map<std::string, int> stored;
    store->forEachObject([&](const server::ObjectRecord& r) {
      if (r.fsId == fx.fsId) stored[r.hl + r.ll]++;
      return true;
    });
    for (const std::string& path : fx.queued) EXPECT_EQ(stored[path], 1) << path;
    EXPECT_EQ(stored.size(), fx.queued.size());
  }
  current = nullptr;
}

// The real incremental walk of the tree, run again after changes: only
// what changed reaches the server.
using IncrementalAgainstVltserver = SenderIncremental;

TEST_P(IncrementalAgainstVltserver, ARerunSendsOnlyWhatChanged) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  walkTheTree = true;
  // The file space is a directory of the test, not a mounted file system:
  // the availability check would refuse it.
  backup::IncrScanCalls calls{};
  calls.availability = [](fileSpec_t*) { return 0; };
  backup::setIncrScanCalls(&calls);
  struct Version {
    uint8_t state;
    int64_t insertedAt;
    std::string objInfo;
  };
  auto versions = [&]() {
    std::map<std::string, std::vector<Version>> out;
    std::string error;
    std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
    EXPECT_NE(catalogue, nullptr) << error;
    if (catalogue == nullptr) return out;
    std::unique_ptr<server::ObjectStore> store = server::ObjectStore::open(*catalogue, dataDir, &error);
    EXPECT_NE(store, nullptr) << error;
    if (store == nullptr) return out;
    store->forEachObject([&](const server::ObjectRecord& r) {
      if (r.fsId == fx.fsId) {
        // The names as stored: the path with its closing delimiter.
        std::string hl = r.hl;
        if (!hl.empty() && hl.back() == '/') hl.pop_back();
        out[hl + "/" + r.ll].push_back({r.state, r.insertedAt, r.objInfo});
      }
      return true;
    });
    return out;
  };
  auto active = [](const std::vector<Version>& v) {
    int n = 0;
    for (const Version& x : v) n += x.state == server::kObjectActive ? 1 : 0;
    return n;
  };

  EXPECT_EQ(backUp(), 0);
  EXPECT_EQ(fx.scanRc, 0);
  auto first = versions();
  ASSERT_GE(first.size(), 17u);
  for (const auto& [name, v] : first) EXPECT_EQ(v.size(), 1u) << name;

  // Nothing changed: nothing is sent.
  EXPECT_EQ(backUp(), 0);
  auto second = versions();
  EXPECT_EQ(second.size(), first.size());
  for (const auto& [name, v] : second) EXPECT_EQ(v.size(), 1u) << name;

  // A touched file is sent once; a chmod updates the stored attributes
  // without a new version; a deleted file and a deleted directory with its
  // contents become inactive.
  writeFile("/one", "y, and longer");
  ASSERT_EQ(chmod((tree + "/text").c_str(), 0600), 0);
  ASSERT_EQ(unlink((tree + "/size32743").c_str()), 0);
  ASSERT_EQ(unlink((tree + "/acl dir/inner file").c_str()), 0);
  ASSERT_EQ(rmdir((tree + "/acl dir").c_str()), 0);
  EXPECT_EQ(backUp(), 0);
  auto third = versions();
  EXPECT_EQ(third["/one"].size(), 2u);
  EXPECT_EQ(active(third["/one"]), 1);
  ASSERT_EQ(third["/text"].size(), 1u);
  EXPECT_NE(third["/text"][0].objInfo, first["/text"][0].objInfo) << "the new mode is stored";
  for (const char* gone : {"/size32743", "/acl dir/inner file", "/acl dir"}) {
    SCOPED_TRACE(gone);
    ASSERT_EQ(third[gone].size(), 1u);
    EXPECT_EQ(active(third[gone]), 0);
  }
  for (const auto& [name, v] : third) {
    if (name == "/one" || name == "/size32743" || name == "/acl dir" || name == "/acl dir/inner file") continue;
    EXPECT_EQ(v.size(), 1u) << name;
    EXPECT_EQ(active(v), 1) << name;
  }
  backup::setIncrScanCalls(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Plain, IncrementalAgainstVltserver,
    ::testing::Values(Variant{"plain", 0, false, false, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Plain, BackupThreadsAgainstVltserver,
    ::testing::Values(Variant{"plain", 0, false, false, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Variants, SenderIncremental,
    ::testing::Values(Variant{"plain", 0, false, false, true},
                      Variant{"plainWithoutMarkers", 0, false, false, false},
                      Variant{"compressed", 1, false, false, true},
                      Variant{"aes", 0, true, false, true},
                      Variant{"compressedAes", 1, true, false, true},
                      Variant{"largeVerbs", 0, false, true, true},
                      Variant{"compressedAesLargeVerbsWithoutMarkers", 1, true, true, false}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
