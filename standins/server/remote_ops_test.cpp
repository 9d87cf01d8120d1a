// vltserver's simulated remote operations, fed requests laid out byte by byte
// as the client sends them: the answers' fields at their offsets, the ends
// of the lists, the processes' numbers, tokens and states, and requests too
// short to read.
#include "standins/server/remote_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/server_settings.h"

namespace {

using namespace server;

std::string two(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }

// An extended request: the 12-byte header (0, 8, 0xA5, type, total length),
// verbVersion at 12, the fixed bytes given, and the data area starting at
// dataStart; references are offset and length from that start.
struct Request {
  Request(uint32_t type, uint32_t fixedLength, uint32_t dataStart, uint16_t version = 1)
      : type(type), fixed(fixedLength, '\0'), dataStart(dataStart) {
    at(12, two(version));
  }
  Request& at(size_t offset, const std::string& bytes) {
    fixed.replace(offset, bytes.size(), bytes);
    return *this;
  }
  Request& ref(size_t offset, const std::string& bytes) {
    at(offset, two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(bytes.size())));
    data += bytes;
    return *this;
  }
  std::string bytes() const {
    std::string out = fixed.substr(0, dataStart) + data;
    // The whole fixed part is counted: zeros follow a data area that starts
    // inside it.
    out.resize(fixed.size() + data.size(), '\0');
    out.replace(0, 12, two(0) + "\x08\xA5" + four(type) + four(static_cast<uint32_t>(out.size())));
    return out;
  }
  uint32_t type;
  std::string fixed;
  uint32_t dataStart;
  std::string data;
};

uint8_t byteAt(const std::string& v, size_t at) { return static_cast<uint8_t>(v[at]); }
uint32_t twoAt(const std::string& v, size_t at) {
  return static_cast<uint32_t>(byteAt(v, at)) << 8 | byteAt(v, at + 1);
}
uint32_t fourAt(const std::string& v, size_t at) { return twoAt(v, at) << 16 | twoAt(v, at + 2); }

// The field a reference at offset names, the data area at dataStart.
std::string field(const std::string& v, size_t offset, size_t dataStart) {
  const uint32_t from = twoAt(v, offset), length = twoAt(v, offset + 2);
  if (dataStart + from + length > v.size()) return "<outside>";
  return v.substr(dataStart + from, length);
}

class RemoteVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRemoteProcesses();
    dir = tmp.file("data");
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    log = ServerLog::open(dir, &error);
    ASSERT_NE(log, nullptr) << error;
    ASSERT_EQ(catalogue->registerNode("ALPHA", "pw", 2, false, "", &alpha), kCatOk);
    hooks.settings = &settings;
    hooks.catalogue = catalogue.get();
    hooks.log = log.get();
    hooks.number = 1;
    hooks.nodeId = alpha;
    hooks.node = "ALPHA";
    hooks.current = [this] { return reinterpret_cast<uint8_t*>(received.data()); };
    hooks.send = [this](const std::string& verb) {
      sent.push_back(verb);
      return 0;
    };
    hooks.endList = [this](int reason) {
      ends.push_back(reason);
      return 0;
    };
  }
  void TearDown() override { resetRemoteProcesses(); }

  int serve(const Request& r) {
    received = r.bytes();
    sent.clear();
    ends.clear();
    return serveRemoteVerb(r.type, hooks);
  }
  // RemoteOpEndDef for the node: the answer, or empty.
  std::string endDef(const std::string& node) {
    if (serve(Request(kVbRemoteOpEndDef, 51, 50).ref(14, node)) != 0 || sent.size() != 1) return "";
    return sent[0];
  }
  std::string token(const std::string& endDefAnswer) { return field(endDefAnswer, 25, 105); }

  core_test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<ServerLog> log;
  int64_t alpha = 0;
  ServeSettings settings;
  RemoteVerbHooks hooks;
  std::string received;
  std::vector<std::string> sent;
  std::vector<int> ends;
};

TEST_F(RemoteVerbs, AnInitIsAcceptedForTheNdmpMoverAlone) {
  const struct {
    uint8_t mover;
    uint16_t result;
  } cases[] = {{1, 0}, {2, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mover));
    Request init(kVbRemoteOpInit, 57, 57, 2);
    init.at(14, std::string{static_cast<char>(c.mover), 8, 1}).ref(21, "ALPHA");
    ASSERT_EQ(serve(init), 0);
    ASSERT_EQ(sent.size(), 1u);
    const std::string& a = sent[0];
    EXPECT_EQ(a.size(), 49u);
    EXPECT_EQ(a.substr(0, 12), two(0) + "\x08\xA5" + four(0x20500) + four(49));
    EXPECT_EQ(twoAt(a, 12), 2u) << "the answer of a server with the NAS modes";
    EXPECT_EQ(twoAt(a, 14), c.result);
    EXPECT_EQ(twoAt(a, 18), 0u) << "no handle list";
    EXPECT_TRUE(ends.empty());
  }
}

TEST_F(RemoteVerbs, AnEndedDefinitionStartsNumberedProcessesOfTheLastAcceptedInit) {
  Request init(kVbRemoteOpInit, 57, 57, 2);
  init.at(14, std::string{1, 8, 1});
  ASSERT_EQ(serve(init), 0);
  Request refused(kVbRemoteOpInit, 57, 57, 2);
  refused.at(14, std::string{2, 3, 1});
  ASSERT_EQ(serve(refused), 0);  // not accepted: the operation stays the first init's

  const std::string first = endDef("alpha");
  ASSERT_GE(first.size(), 106u);
  EXPECT_EQ(fourAt(first, 4), 0x20700u);
  EXPECT_EQ(fourAt(first, 8), first.size());
  EXPECT_EQ(twoAt(first, 12), 1u);
  EXPECT_EQ(fourAt(first, 14), 1u);
  EXPECT_EQ(token(first), "VLTRP00000001");
  EXPECT_EQ(byteAt(first, 29), 1u);
  EXPECT_EQ(byteAt(first, 30), 8u) << "the operation as the client sent it";
  for (size_t name = 31; name <= 51; name += 4)
    EXPECT_EQ(field(first, name, 105), "") << "no verb named a source or destination";
  EXPECT_EQ(field(first, 63, 105), "ALPHA") << "the node upper-cased";
  EXPECT_EQ(field(first, 67, 105), "SERVER");
  EXPECT_EQ(byteAt(first, 71), kRemoteStatusComplete);
  EXPECT_EQ(byteAt(first, 72), 0u);

  const std::string second = endDef("");
  EXPECT_EQ(fourAt(second, 14), 2u);
  EXPECT_EQ(token(second), "VLTRP00000002");
  EXPECT_EQ(field(second, 63, 105), "ALPHA") << "no node: the session's";
}

// The operation and the names a process reports are those its client
// sent: the operation code as given (the NAS modes' codes 5 to 8 too, which
// the client reads as backups), a restore's destination from its
// RemoteRefNDMPRst.
TEST_F(RemoteVerbs, AProcessReportsTheOperationAndTheDestinationItsClientSent) {
  const struct {
    uint8_t sent, reported;
  } cases[] = {{1, 1}, {2, 2}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {3, 3}, {4, 4}, {9, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sent));
    Request init(kVbRemoteOpInit, 57, 57, 2);
    init.at(14, std::string{1, static_cast<char>(c.sent), 1});
    ASSERT_EQ(serve(init), 0);
    const std::string answer = endDef("");
    ASSERT_GE(answer.size(), 106u);
    EXPECT_EQ(byteAt(answer, 30), c.reported);
  }

  Request init(kVbRemoteOpInit, 57, 57, 2);
  init.at(14, std::string{1, 3, 1});
  ASSERT_EQ(serve(init), 0);
  ASSERT_EQ(serve(Request(kVbRemoteRefNDMPRst, 58, 58)
                      .ref(14, "/vol/restored")
                      .ref(18, "/home")
                      .ref(22, "/file.txt")),
            0);
  EXPECT_TRUE(sent.empty());
  const std::string answer = endDef("");
  ASSERT_GE(answer.size(), 106u);
  EXPECT_EQ(byteAt(answer, 30), 3u);
  EXPECT_EQ(field(answer, 31, 105), "");
  EXPECT_EQ(field(answer, 43, 105), "/vol/restored");
  EXPECT_EQ(field(answer, 47, 105), "/home");
  EXPECT_EQ(field(answer, 51, 105), "/file.txt");

  // The process list answers the same.
  Request query(kVbRemoteOpQry, 51, 51);
  ASSERT_EQ(serve(query), 0);
  ASSERT_FALSE(sent.empty());
  const std::string& listed = sent.back();
  EXPECT_EQ(byteAt(listed, 30), 3u);
  EXPECT_EQ(field(listed, 43, 117), "/vol/restored");
  EXPECT_EQ(field(listed, 51, 117), "/file.txt");
}

TEST_F(RemoteVerbs, TheStatusSwitchNamesHowEveryProcessEnds) {
  settings.remoteStatusGiven = true;
  settings.remoteStatus = kRemoteStatusFailed;
  settings.remoteReason = 42;
  const std::string answer = endDef("ALPHA");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(byteAt(answer, 71), kRemoteStatusFailed);
  EXPECT_EQ(byteAt(answer, 72), 42u);
  ASSERT_EQ(serve(Request(kVbRemoteOpProgress, 51, 50).ref(14, token(answer))), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(byteAt(sent[0], 37), kRemoteStatusFailed);
  EXPECT_EQ(byteAt(sent[0], 38), 42u);
}

TEST_F(RemoteVerbs, ProgressIsReportedByTokenAndAnUnknownTokenReadsAsFailed) {
  const std::string t = token(endDef("ALPHA"));
  ASSERT_EQ(serve(Request(kVbRemoteOpProgress, 51, 50).ref(14, t)), 0);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& p = sent[0];
  EXPECT_EQ(p.size(), 73u);
  EXPECT_EQ(fourAt(p, 4), 0x20900u);
  EXPECT_EQ(twoAt(p, 12), 1u);
  EXPECT_EQ(fourAt(p, 14), 1u);
  EXPECT_EQ(byteAt(p, 37), kRemoteStatusComplete);
  EXPECT_EQ(byteAt(p, 38), 0u);
  EXPECT_EQ(byteAt(p, 39), 100u);
  EXPECT_EQ(twoAt(p, 40), 1u) << "the status query delay";

  ASSERT_EQ(serve(Request(kVbRemoteOpProgress, 51, 50).ref(14, "VLTRP99999999")), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(byteAt(sent[0], 37), kRemoteStatusFailed);
  EXPECT_EQ(byteAt(sent[0], 38), 2u);
}

TEST_F(RemoteVerbs, ACancelledProcessIsListedAsCancelled) {
  const std::string t = token(endDef("ALPHA"));
  ASSERT_EQ(serve(Request(kVbRemoteOpCancel, 51, 50).ref(14, t)), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(ends, std::vector<int>{0});
  ASSERT_EQ(serve(Request(kVbRemoteOpCancel, 51, 50).ref(14, "VLTRP99999999")), 0);
  EXPECT_EQ(ends, std::vector<int>{2}) << "nothing to cancel: no match";

  ASSERT_EQ(serve(Request(kVbRemoteOpQry, 51, 51).ref(14, "ALPHA").at(18, "\x01")), 0);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& q = sent[0];
  EXPECT_EQ(fourAt(q, 4), 0x20B00u);
  EXPECT_EQ(field(q, 14, 117), t);
  EXPECT_EQ(fourAt(q, 18), 1u);
  EXPECT_EQ(field(q, 75, 117), "ALPHA");
  EXPECT_EQ(byteAt(q, 79), kRemoteStatusCancelled);
  EXPECT_EQ(byteAt(q, 80), 100u);
  EXPECT_EQ(ends, std::vector<int>{0});
}

// The node of RemoteOpQry travels as a pattern: '*' as 0x18, '?' as 0x19.
TEST_F(RemoteVerbs, TheProcessListTakesANodePattern) {
  ASSERT_FALSE(endDef("ALPHA").empty());
  ASSERT_FALSE(endDef("BETA").empty());
  const struct {
    std::string pattern;
    size_t listed;
  } cases[] = {{"ALPHA", 1}, {"alpha", 1}, {"", 2},     {"\x18", 2}, {"AL\x18", 1},
               {"\x18" "A", 2}, {"BET\x19", 1}, {"GAMMA", 0}, {"ALPH", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    ASSERT_EQ(serve(Request(kVbRemoteOpQry, 51, 51).ref(14, c.pattern)), 0);
    EXPECT_EQ(sent.size(), c.listed);
    EXPECT_EQ(ends, std::vector<int>{c.listed == 0 ? 2 : 0});
  }
}

TEST_F(RemoteVerbs, TheFileSpacesOfTheNamedNodeAreListed) {
  FileSpaceRecord fs;
  fs.name = "/nas/vol1";
  fs.type = "NAS";
  fs.capacity = 0x100000002ull;
  fs.occupancy = 7;
  CatalogueTxn t(*catalogue);
  t.addFileSpace(alpha, fs);
  ASSERT_EQ(t.commit(), kCatOk);

  ASSERT_EQ(serve(Request(kVbQryRemoteFS, 51, 50).ref(14, "alpha")), 0);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& a = sent[0];
  EXPECT_EQ(fourAt(a, 4), 0x20300u);
  EXPECT_EQ(field(a, 14, 70), "/nas/vol1");
  EXPECT_EQ(field(a, 18, 70), "NAS");
  EXPECT_EQ(fourAt(a, 22), 1u);
  EXPECT_EQ(fourAt(a, 26), 2u);
  EXPECT_EQ(fourAt(a, 30), 0u);
  EXPECT_EQ(fourAt(a, 34), 7u);
  EXPECT_EQ(ends, std::vector<int>{0});

  for (const char* node : {"NOSUCH", ""}) {
    SCOPED_TRACE(node);
    ASSERT_EQ(serve(Request(kVbQryRemoteFS, 51, 50).ref(14, node)), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ends, std::vector<int>{2});
  }
}

TEST_F(RemoteVerbs, TheNodesThatGrantedProxyAuthorityAreListed) {
  ASSERT_EQ(serve(Request(kVbQryAuthNodes, 48, 48)), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(ends, std::vector<int>{2});

  for (const char* target : {"NASB", "NASA"}) {
    ASSERT_EQ(catalogue->registerNode(target, "pw", 2, false), kCatOk);
    ASSERT_EQ(catalogue->grantProxy(target, "ALPHA"), kCatOk);
  }
  ASSERT_EQ(catalogue->registerNode("OTHER", "pw", 2, false), kCatOk);
  ASSERT_EQ(catalogue->grantProxy("NASA", "OTHER"), kCatOk);  // granted to another agent
  ASSERT_EQ(serve(Request(kVbQryAuthNodes, 48, 48)), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(field(sent[0], 14, 67), "NASA");
  EXPECT_EQ(field(sent[1], 14, 67), "NASB");
  EXPECT_EQ(fourAt(sent[0], 4), 0x20100u);
  EXPECT_EQ(field(sent[0], 18, 67), "Linux");
  EXPECT_FALSE(field(sent[0], 22, 67).empty()) << "the policy domain";
  EXPECT_EQ(byteAt(sent[0], 34), 0u) << "not locked";
  EXPECT_EQ(ends, std::vector<int>{0});
}

TEST_F(RemoteVerbs, ALoadOfTablesOfContentsIsCompleteAtOnce) {
  const struct {
    uint8_t action;
    uint32_t token, answered;
  } cases[] = {{5, 0, 1}, {2, 7, 7}, {6, 9, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    Request load(kVbLoadToc, 56, 55, 2);
    load.at(14, std::string(1, static_cast<char>(c.action))).at(19, four(c.token));
    ASSERT_EQ(serve(load), 0);
    ASSERT_EQ(sent.size(), 1u);
    const std::string& a = sent[0];
    EXPECT_EQ(a.size(), 56u);
    EXPECT_EQ(fourAt(a, 4), 0x22300u);
    EXPECT_EQ(fourAt(a, 14), c.answered);
    EXPECT_EQ(byteAt(a, 18), kTocStatusComplete);
    EXPECT_EQ(twoAt(a, 19), 0u);
    EXPECT_EQ(byteAt(a, 21), 100u);
  }
}

TEST_F(RemoteVerbs, RecordedVerbsAreNotAnswered) {
  for (uint32_t type : {kVbRemoteRefNDMPBck, kVbRemoteRefNDMPRst, kVbImageObjRtrv}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(serve(Request(type, 73, 72)), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(ends.empty());
  }
}

// A verb shorter than its fixed part, or of another type than it claims,
// is unreadable: 113 and no answer.
TEST_F(RemoteVerbs, AVerbThatCannotBeReadIsRefusedUnanswered) {
  const struct {
    uint32_t type, fixed;
  } cases[] = {{kVbRemoteOpInit, 57}, {kVbRemoteOpEndDef, 51}, {kVbRemoteOpProgress, 51},
               {kVbRemoteOpQry, 51},  {kVbRemoteOpCancel, 51}, {kVbQryRemoteFS, 51},
               {kVbQryAuthNodes, 48}, {kVbLoadToc, 56}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Request shortOne(c.type, c.fixed - 1, c.fixed - 1);
    EXPECT_EQ(serve(shortOne), 113);
    Request other(kVbRemoteOpQry == c.type ? kVbRemoteOpCancel : kVbRemoteOpQry, c.fixed, c.fixed);
    received = other.bytes();
    sent.clear();
    ends.clear();
    EXPECT_EQ(serveRemoteVerb(c.type, hooks), 113);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(ends.empty());
  }
}

}  // namespace
