// Retrieval against vltserver: the client's ObjRtrv and ObjRtrvEnhanced on
// a signed-on session, the stream read verb by verb. Each object comes as
// its start verb, its payload in Data verbs of at most 32,768 bytes with
// the stream markers in place, and its end verb; a list the node may not
// read gives nothing but the EndTxn; a stored key travels only enciphered
// under the retrieving session's key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/session_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;
constexpr uint64_t kWithMarker = kBase + 10, kLarge = kBase + 11, kNoData = kBase + 12,
                   kTheirs = kBase + 13, kKeyed = kBase + 14, kArchived = kBase + 15;
constexpr uint8_t kArchive = 10, kBackup = 11;

// A StreamMarker verb as the client sends it (extended type 0x400, 13 bytes,
// the marker type at 12), kept whole by the store.
const Bytes kMarker = verb_test::extendedVerb(0x400, "\x02");

Bytes bigPayload() {
  Bytes b(70000, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + i / 251);
  return b;
}

class Retrieval : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    start({});
  }
  void start(const std::vector<std::string>& switches) {
    serve(switches);
    if (HasFatalFailure()) return;
    fsId = addFileSpace(sess.get(), "/data");
    Seeder seeder(dataDir);
    auto seed = [&](const char* node, uint64_t id, const char* ll,
                    std::vector<std::pair<uint8_t, Bytes>> records, const std::string& key = "",
                    uint8_t repository = kBackup) {
      Seed s;
      s.repository = repository;
      s.id = id;
      s.fsId = fsId;
      s.hl = "/data/";
      s.ll = ll;
      s.records = std::move(records);
      s.key = key;
      ASSERT_TRUE(seeder.add(node, s));
    };
    const uint8_t data = server::kDataRecordData, marker = server::kDataRecordMarker;
    seed("ALPHA", kWithMarker, "m", {{data, "hello "}, {marker, kMarker}, {data, "world"}});
    seed("ALPHA", kLarge, "big", {{data, bigPayload()}});
    seed("ALPHA", kNoData, "empty", {});
    seed("BETA", kTheirs, "theirs", {{data, "not yours"}});
    seed("ALPHA", kKeyed, "keyed", {{data, "sealed data"}}, "k3y");
    seed("ALPHA", kArchived, "copy", {{data, "archived"}}, "", kArchive);
  }

  std::vector<Verb> retrieve(std::vector<uint64_t> ids, bool enhanced = false,
                             uint8_t repository = kBackup) {
    int rc = enhanced ? cuObjRtrvEnhanced(sess.get(), ids.data(),
                                          static_cast<uint16_t>(ids.size()), repository, 1, 0)
                      : cuObjRtrv(sess.get(), ids.data(), static_cast<uint16_t>(ids.size()),
                                  repository, 1);
    EXPECT_EQ(rc, 0);
    return receiveList(sess.get());
  }

  uint32_t fsId = 0;
};

// The stream as a readable line: B(id) for a start, D(n) for n bytes of
// data, M for a marker, E(id,reason) for an end; then the EndTxn.
std::string shape(const std::vector<Verb>& verbs) {
  std::string out;
  for (const Verb& v : verbs) {
    switch (v.type()) {
      case 0x50: out += "B" + std::to_string(v.id(4) - kBase) + " "; break;
      case 0x50100: out += "K" + std::to_string(v.id(13) - kBase) + " "; break;
      case 0x07: out += "D" + std::to_string(v.length() - 4) + " "; break;
      case 0x100: out += "X" + std::to_string(v.length() - 12) + " "; break;
      case 0x400: out += "M "; break;
      case 0x51:
        out += "E" + std::to_string(v.id(4) - kBase) + "," + std::to_string(v.byte(12)) + " ";
        break;
      case kEndTxnCode: out += "| " + endOf(verbs); break;
      default: out += "?" + std::to_string(v.type()) + " ";
    }
  }
  return out;
}

Bytes dataOf(const std::vector<Verb>& verbs) {
  Bytes out;
  for (const Verb& v : verbs) {
    if (v.type() == 0x07) out += v.bytes.substr(4);
    if (v.type() == 0x100) out += v.bytes.substr(12);
  }
  return out;
}

TEST_F(Retrieval, EachObjectComesWholeInTheListsOrderWithItsMarkersInPlace) {
  std::vector<Verb> verbs = retrieve({kWithMarker, kLarge});
  EXPECT_EQ(shape(verbs), "B10 D6 M D5 E10,0 B11 D32764 D32764 D4472 E11,0 | 1/0");
  ASSERT_EQ(verbs.size(), 11u);
  EXPECT_EQ(verbs[2].bytes, kMarker);
  EXPECT_EQ(dataOf({verbs[1], verbs[3]}), "hello world");
  EXPECT_EQ(dataOf(verbs).substr(11), bigPayload());
  for (const Verb& v : verbs) EXPECT_LE(v.length(), 32768u);

  // The enhanced request streams the same, here in the other order.
  verbs = retrieve({kLarge, kWithMarker}, true);
  EXPECT_EQ(shape(verbs), "B11 D32764 D32764 D4472 E11,0 B10 D6 M D5 E10,0 | 1/0");
}

TEST_F(Retrieval, AnObjectWithoutDataEndsWithReasonFive) {
  EXPECT_EQ(shape(retrieve({kNoData, kWithMarker})), "B12 E12,5 B10 D6 M D5 E10,0 | 1/0");
}

TEST_F(Retrieval, AListWithAnIdTheNodeMayNotReadGivesOnlyTheEndTxn) {
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"an unknown id", {kBase + 999}},
      {"an unknown id behind a good one", {kWithMarker, kBase + 999}},
      {"another node's object", {kTheirs}},
      {"id 0", {0}},
      {"an archive copy asked for among the backups", {kArchived}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shape(retrieve(c.ids)), "| 2/2");
  }
  EXPECT_EQ(shape(retrieve({kArchived}, false, kArchive)), "B15 D8 E15,0 | 1/0");
  // Granted, the other node's object is retrieved.
  std::string output;
  ASSERT_NO_FATAL_FAILURE(whileStopped(
      [&] { ASSERT_EQ(command({"grant-proxy", "BETA", "ALPHA"}, "", &output), 0) << output; }));
  std::vector<Verb> verbs = retrieve({kTheirs});
  EXPECT_EQ(shape(verbs), "B13 D9 E13,0 | 1/0");
  EXPECT_EQ(dataOf(verbs), "not yours");
}

TEST_F(Retrieval, AStoredKeyTravelsEncipheredUnderTheSessionsKey) {
  std::vector<Verb> verbs = retrieve({kKeyed});
  ASSERT_EQ(shape(verbs), "K14 D11 E14,0 | 1/0");
  const Verb& begin = verbs[0];
  // The key block: reference at 21 into the data area at 41.
  Bytes sealed = begin.field(21, 41);
  ASSERT_EQ(sealed.size(), 7u);
  EXPECT_EQ(sealed.find("k3y"), std::string::npos);
  unsigned char plain[64] = {};
  uint32_t plainLength = sizeof plain;
  ASSERT_EQ(scPswdDecrypt(sess.get(), reinterpret_cast<unsigned char*>(sealed.data()),
                          static_cast<uint32_t>(sealed.size()), plain, &plainLength, 0, nullptr),
            0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(plain), plainLength), "\xA5\xA5\xA5\xA5k3y");
  EXPECT_EQ(dataOf(verbs), "sealed data");
  // The key reaches no log.
  EXPECT_EQ(log().find("k3y"), std::string::npos);
}

// Data the store cannot give back whole is never passed off as the object:
// the object ends as unavailable (reason 14), whatever of it went out, and
// the list goes on with the next object. The log names the object.
TEST_F(Retrieval, DataThatCannotBeReadEndsItsObjectAsUnavailable) {
  const std::string withMarker = dataDir + "/" + server::ObjectStore::dataFileName(kWithMarker);
  const std::string large = dataDir + "/" + server::ObjectStore::dataFileName(kLarge);
  // Cut after its first record: the file ends well, but short of the 11
  // bytes the catalogue records.
  ASSERT_EQ(truncate(withMarker.c_str(), 5 + 6), 0);
  EXPECT_EQ(shape(retrieve({kWithMarker, kNoData})), "B10 D6 E10,14 B12 E12,5 | 1/0");
  EXPECT_NE(log().find("its data file holds 6 of 11 bytes"), std::string::npos) << log();
  ASSERT_EQ(unlink(withMarker.c_str()), 0);
  EXPECT_EQ(shape(retrieve({kNoData, kWithMarker, kLarge})),
            "B12 E12,5 B10 E10,14 B11 D32764 D32764 D4472 E11,0 | 1/0");
  EXPECT_NE(log().find("its data file is missing"), std::string::npos) << log();
  // The large object's record claims 70,000 bytes; 1,000 are left.
  ASSERT_EQ(truncate(large.c_str(), 5 + 1000), 0);
  EXPECT_EQ(shape(retrieve({kLarge, kNoData})), "B11 E11,14 B12 E12,5 | 1/0");
  EXPECT_NE(log().find("its data file is damaged"), std::string::npos) << log();
}

class RetrievalWithoutAuthentication : public Retrieval {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({"--auth", "off"}));
    sess = open(*server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
    nfDate last;
    ASSERT_EQ(cuGetAuthResult(sess.get(), &last), 0);
    fsId = addFileSpace(sess.get(), "/data");
    Seeder seeder(dataDir);
    Seed keyed;
    keyed.id = kKeyed;
    keyed.fsId = fsId;
    keyed.hl = "/data/";
    keyed.ll = "keyed";
    keyed.records = {{server::kDataRecordData, "x"}};
    keyed.key = "k3y";
    ASSERT_TRUE(seeder.add("ALPHA", keyed));
    Seed plain = keyed;
    plain.id = kWithMarker;
    plain.key.clear();
    ASSERT_TRUE(seeder.add("ALPHA", plain));
  }
};

TEST_F(RetrievalWithoutAuthentication, AStoredKeyIsNotSentWithoutASessionKey) {
  // Refused before the first object, so nothing of the list goes out.
  EXPECT_EQ(shape(retrieve({kWithMarker, kKeyed})), "| 2/1");
  EXPECT_EQ(shape(retrieve({kWithMarker})), "B10 D1 E10,0 | 1/0");
}

}  // namespace
