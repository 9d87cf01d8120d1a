// The relay of a backup another client runs, against a fake agent: the
// client-to-client calls go through the driver's seam to a peer whose
// verbs are written byte by byte from the agent's layouts.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/remote_backup_driver.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/inter_client_verbs.h"
#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/options/client_options.h"
#include "common/core/temp_dir_test_support.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;

constexpr uint32_t kQuestion = 0x10D00;

Bytes endTxn(uint8_t vote, uint16_t reason) {
  return VerbBytes(VB_diEndTxn, 33, 33).u16(12, 1).u8(14, vote).u16(15, reason).str();
}
Bytes question() { return VerbBytes(kQuestion, 16, 16).u16(12, 1).str(); }
Bytes objectResult(const std::string& hl, uint16_t code) {
  return VerbBytes(VB_diBackupResp, 66, 66)
      .u16(12, 1)
      .ucs(14, "/home")
      .ucs(18, hl)
      .ucs(22, "/file")
      .u32(26, 0)
      .u32(30, 10)
      .u8(34, 1)
      .u16(35, code)
      .u8(37, 0)
      .ucs(38, "")
      .ucs(42, "")
      .ucs(46, "")
      .str();
}
// A statistics verb of the kind with the running byte total.
Bytes stats(uint8_t kind, uint32_t totalLo) {
  // The total goes out as two 32-bit words with the high one 0, so totalLo is the whole value the
  // driver sees.
  VerbBytes g(VB_diStatsNew, 457, 457);
  g.u16(12, 1).u8(14, 2);
  g.u32(62, 0).u32(66, totalLo);
  g.ucs(70, "").ucs(74, "summary");
  g.u32(83, 0);
  g.ucs(128, "");
  g.u8(184, kind);
  return g.str();
}

// The fake agent behind the seam.
struct Peer {
  // The verbs the agent will send, in order; next is the index of the one to be received next.
  std::vector<Bytes> incoming;
  size_t next = 0;
  // One buffer serves both directions, because the driver packs its answer over the verb it has
  // just received.
  uint8_t buffer[65536] = {};
  std::vector<Bytes> sent;
  int initRc = 0;
  int inits = 0, ends = 0, backups = 0, kills = 0;
  std::string requestFs, requestOptions;
  uint8_t requestType = 0;
  uint16_t killed = 0;
};
// The seam takes plain function pointers, so the lambdas cannot capture anything and reach the
// fake through this global.
Peer* peer = nullptr;

backup::RemoteCalls fakeCalls() {
  backup::RemoteCalls c{};
  c.initSession = [](C2C*, int16_t* handle, const char*, const char*, const char*, const char*,
                     const char*, clientOptions*, Sess_o*) {
    ++peer->inits;
    *handle = 3;
    // The handle is filled in even when initRc reports a failure, so a test can check that the
    // driver goes by the return code.
    return peer->initRc;
  };
  c.getVerbBuffer = [](C2C*, int16_t) { return peer->buffer; };
  c.putSessInRecvState = [](C2C*, int16_t) { return 0; };
  c.recvVerbBuffer = [](C2C*, int16_t handle) {
    EXPECT_EQ(handle, 3);
    // A script that has run out acts as a lost peer. A test without a closing endTxn therefore
    // gets 5851 instead of looping for ever.
    if (peer->next >= peer->incoming.size()) return 5851;
    const Bytes& v = peer->incoming[peer->next++];
    memcpy(peer->buffer, v.data(), v.size());
    return 0;
  };
  c.sendVerbBuffer = [](C2C*, int16_t) {
    const uint8_t* b = peer->buffer;
    // Bytes 8 to 11 hold the verb's length, high byte first: 0, 0, 0, 16 means that 16 bytes are
    // recorded.
    uint32_t length = (uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) | (uint32_t{b[10]} << 8) | b[11];
    peer->sent.push_back(Bytes(reinterpret_cast<const char*>(b), length));
    return 0;
  };
  c.endSession = [](C2C*, int16_t) {
    ++peer->ends;
    return 0;
  };
  c.backupSend = [](C2C*, int16_t, const diBackupReq_t* r) {
    ++peer->backups;
    peer->requestFs = r->fs;
    peer->requestType = r->backupType;
    peer->requestOptions = std::string(r->optFilePath) + "|" + r->overrideInclExclList;
    return 0;
  };
  c.killProcessSend = [](C2C*, int16_t, uint16_t pid) {
    ++peer->kills;
    peer->killed = pid;
    return 0;
  };
  return c;
}

struct Post {
  int code;
  int rc;
  std::string text;
  uint64_t bytes;
};
std::vector<Post>* posts = nullptr;
// What the status callback returns: 140 lets the relay go on, 101 makes it remember a user abort.
int answer = 140;
// Reads the record by its code: a statusRec_t for 83, a _TimerMsg for 67 and a TxnBlock for the
// rest. The values are copied out because the driver's records are gone once the callback returns.
int recordPost(int code, TxnBlock* item, void*) {
  Post p{code, 0, "", 0};
  if (code == 83) {
    const auto* s = reinterpret_cast<const statusRec_t*>(item);
    // For 83 the rc slot holds the kind, which lets a test tell a mapped message (37) from a
    // remote text (11).
    p.rc = s->kind;
    p.text = s->text != nullptr ? s->text : "";
  } else if (code == 67) {
    p.bytes = reinterpret_cast<const _TimerMsg*>(item)->byteCount;
  } else {
    p.rc = item->rc;
    if (item->fileSpec != nullptr && item->fileSpec->hl != nullptr) p.text = item->fileSpec->hl;
  }
  posts->push_back(p);
  return answer;
}

// Gives each test a driver wired to the fake agent, a recording status callback and an error log
// in a temporary directory. A test scripts fake.incoming, calls baHandleRemote and then checks
// seen, fake and log().
class RemoteRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::captured().clear();
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
    logPath = dir.file("error.log");
    // errorLogFile is global, so its stream and switch are saved here and put back in TearDown.
    savedStream = errorLogFile.stream;
    savedEnabled = errorLogFile.enabled;
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
    // The global points at the member itself, so assigning a new Peer to fake inside a test resets
    // the agent without breaking the link.
    peer = &fake;
    posts = &seen;
    answer = 140;
    calls = fakeCalls();
    backup::setRemoteCalls(&calls);
    sess = std::make_unique<Sess_o>(&options);
    // String 75 is the name that message 5281 shows in parentheses.
    sess->sessSetString(75, "TARGET");
    obj = baNewBackupObj(sess.get(), recordPost, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    fs = fmNewFileSpec("/home", "/", "*");
    spec = backupSpec(fs);
    spec.bRemote = 1;
    spec.backType = 2;
    strcpy(spec.remoteNodeName, "REMOTE1");
    strcpy(spec.remoteAddress, "10.0.0.9");
    strcpy(spec.remotePort, "1582");
    strcpy(spec.remoteOptions1, "-opt1");
    strcpy(spec.remoteOptions2, "-opt2");
  }
  void TearDown() override {
    // obj was made from the session, which is a member and outlives TearDown, so obj is deleted
    // while the session still exists.
    baDeleteBackupObj(obj);
    fmDeleteFileSpec(fs);
    // The fake calls dereference peer, so the real ones go back before peer is cleared.
    backup::setRemoteCalls(nullptr);
    fclose(errorLogFile.stream);
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
    peer = nullptr;
    posts = nullptr;
  }
  std::string log() {
    // The log is written through one buffered stream and read through another; text not yet
    // flushed would be missing.
    fflush(errorLogFile.stream);
    std::string text;
    if (FILE* f = fopen(logPath.c_str(), "r")) {
      char b[4096];
      size_t n;
      while ((n = fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
      fclose(f);
    }
    return text;
  }
  std::vector<int> codes() {
    std::vector<int> out;
    for (const Post& p : seen) out.push_back(p.code);
    return out;
  }

  core_test::TempDir dir;
  std::string logPath;
  FILE* savedStream = nullptr;
  int32_t savedEnabled = 0;
  Peer fake;
  std::vector<Post> seen;
  backup::RemoteCalls calls{};
  // Declared before sess, which is built from its address, so that it is destroyed after the
  // session.
  clientOptions options{CLBackup};
  std::unique_ptr<Sess_o> sess;
  backupPrivObject_t* obj = nullptr;
  fileSpec_t* fs = nullptr;
  backupSpec spec;
};

// The request gives 68, each object a 66 and an 83, and a good end posts nothing, which makes 68,
// 66, 83, 66, 83.
TEST_F(RemoteRelay, AllObjectsSucceedingGive0AndKeepTheSession) {
  fake.incoming = {objectResult("/a", 0), objectResult("/b", 0), endTxn(1, 0)};
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  EXPECT_EQ(fake.inits, 1);
  EXPECT_EQ(fake.ends, 0);
  EXPECT_EQ(obj->bRemoteSessOpen, 1u);
  EXPECT_EQ(fake.requestFs, "/home");
  EXPECT_EQ(fake.requestType, 2);
  EXPECT_EQ(fake.requestOptions, "-opt1|-opt2");
  EXPECT_EQ(codes(), (std::vector<int>{68, 66, 83, 66, 83}));
  EXPECT_EQ(seen[1].text, "/a");
  EXPECT_EQ(seen[2].rc, 37);
  // The next request reuses the session, and one that asks ends it.
  fake.incoming = {endTxn(1, 0)};
  // next stands at 3 after the first run. Without the reset the single new verb would be out of
  // reach and the receive would give 5851.
  fake.next = 0;
  spec.bEndRemoteSess = 1;
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  EXPECT_EQ(fake.inits, 1);
  EXPECT_EQ(fake.ends, 1);
  EXPECT_EQ(obj->bRemoteSessOpen, 0u);
}

// The closing vote is good, yet the result is 5750: the failure of one object outlasts a clean end
// of the transaction.
TEST_F(RemoteRelay, AFailedObjectIsPostedLoggedAndEndsWith5750) {
  fake.incoming = {objectResult("/bad", 12), endTxn(1, 0)};
  EXPECT_EQ(baHandleRemote(obj, &spec), 5750);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1].code, 66);
  EXPECT_EQ(seen[1].rc, 12);
  EXPECT_NE(log().find("VLM5281E The remote node REMOTE1 at 10.0.0.9 (TARGET) reported:"),
            std::string::npos)
      << log();
}

// An abort vote without a reason gives 140, while a reason gives 5750 whatever the vote is. The
// single 66 comes from the end itself and carries the reason.
TEST_F(RemoteRelay, EndOfTransactionVotes) {
  struct Case {
    uint8_t vote;
    uint16_t reason;
    int want;
  };
  for (Case c : {Case{2, 0, 140}, Case{1, 7, 5750}, Case{2, 9, 5750}}) {
    fake = Peer{};
    seen.clear();
    // No case asks for the session to be ended, so the flag is cleared by hand to make each one
    // open its own.
    obj->bRemoteSessOpen = 0;
    fake.incoming = {endTxn(c.vote, c.reason)};
    EXPECT_EQ(baHandleRemote(obj, &spec), c.want) << int(c.vote) << "/" << c.reason;
    EXPECT_EQ(codes(), (std::vector<int>{68, 66}));
    EXPECT_EQ(seen[1].rc, c.reason);
  }
}

// The abort travels only as answer 2 in bytes 14 and 15 of the response. The driver does not turn
// it into a return code, so the agent's closing vote of 1 still gives 0.
TEST_F(RemoteRelay, TheUsersAbortIsPassedOnAtTheNextQuestion) {
  answer = 101;  // the user stops at the first post (68)
  fake.incoming = {question(), endTxn(1, 0)};
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  ASSERT_EQ(fake.sent.size(), 1u);
  const Bytes& r = fake.sent[0];
  EXPECT_EQ(static_cast<uint8_t>(r[6]), 0x20);  // diResponse
  EXPECT_EQ(static_cast<uint8_t>(r[14]) * 256 + static_cast<uint8_t>(r[15]), 2);
  // Each call builds a new Relay, so the earlier abort is forgotten and the second answer is 1.
  answer = 140;
  fake = Peer{};
  fake.incoming = {question(), endTxn(1, 0)};
  obj->bRemoteSessOpen = 0;
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  ASSERT_EQ(fake.sent.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(fake.sent[0][15]), 1);
}

// Running totals of 1000 and 1500 are posted as 1000 and 500. The message verb has no list
// entries, so it adds a single 83 with the summary.
TEST_F(RemoteRelay, ProgressPostsTheBytesSinceTheLastReport) {
  fake.incoming = {stats(1, 1000), stats(1, 1500), stats(3, 0), endTxn(1, 0)};
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  EXPECT_EQ(codes(), (std::vector<int>{68, 67, 67, 83}));
  EXPECT_EQ(seen[1].bytes, 1000u);
  EXPECT_EQ(seen[2].bytes, 500u);
  EXPECT_EQ(seen[3].text, "summary");
}

TEST_F(RemoteRelay, MalformedConversationsEndWithoutACrash) {
  struct Case {
    Bytes verb;
    int want;
  };
  // Byte 2 is 0x12 instead of 8, so the verb is refused before its type is read.
  Bytes plain("\x00\x08\x12\xA5", 4);  // not an extended verb
  // Cut from 33 to 20 bytes with the low length byte set to match, so the verb agrees with itself
  // but is too short for an end of transaction.
  Bytes shortEnd = endTxn(1, 0).substr(0, 20);
  shortEnd[11] = 20;
  // The first two are refused by handleOne itself; the last two have a known type and fail while
  // being unpacked.
  const std::vector<Case> cases = {
      {plain, 113},
      {VerbBytes(0x10A00, 16, 16).u16(12, 1).str(), 113},  // a ping is not expected
      {shortEnd, 113},
      {VerbBytes(VB_diBackupResp, 66, 66).ref(14, 900, 900).str(), 113},
  };
  for (const Case& c : cases) {
    fake = Peer{};
    seen.clear();
    obj->bRemoteSessOpen = 0;
    fake.incoming = {c.verb};
    EXPECT_EQ(baHandleRemote(obj, &spec), c.want) << ic_test::hexOf(c.verb);
  }
  // The peer going away mid-conversation.
  fake = Peer{};
  obj->bRemoteSessOpen = 0;
  // With nothing scripted the first receive fails, and its code comes back unchanged.
  EXPECT_EQ(baHandleRemote(obj, &spec), 5851);
}

// The failure is posted with the start's own code, and there is no 68 because no request was sent.
TEST_F(RemoteRelay, AnUnreachableClientIsPostedAndReturned) {
  fake.initRc = 137;
  EXPECT_EQ(baHandleRemote(obj, &spec), 137);
  EXPECT_EQ(codes(), (std::vector<int>{66}));
  EXPECT_EQ(seen[0].rc, 137);
  EXPECT_EQ(obj->bRemoteSessOpen, 0u);
}

// bEndRemoteSess is not set here, yet the session ends. A kill request that goes well posts
// nothing, not even 68.
TEST_F(RemoteRelay, AKillRequestEndsTheSession) {
  spec.remoteKillPid = 4711;
  fake.incoming = {endTxn(1, 0)};
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  EXPECT_EQ(fake.killed, 4711);
  EXPECT_EQ(fake.backups, 0);
  EXPECT_EQ(fake.ends, 1);
  EXPECT_TRUE(codes().empty());
}

TEST_F(RemoteRelay, TheExportImportTestSwitchBypassesTheOffload) {
  TEST_VSS_EXPIMP.on = 1;
  TEST_VSS_EXPIMP.value = 3;
  EXPECT_EQ(baHandleRemote(obj, &spec), 0);
  // Clearing this one field is enough, since the driver tests both and the leftover 3 then has no
  // effect.
  TEST_VSS_EXPIMP.on = 0;
  EXPECT_EQ(fake.inits, 0);
  EXPECT_NE(log().find("VSSEXPIMP TESTFLAG - bypassing offload."), std::string::npos);
  EXPECT_EQ(baHandleRemote(nullptr, &spec), 109);
}

}  // namespace
