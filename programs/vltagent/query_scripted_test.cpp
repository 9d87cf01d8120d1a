// The query handlers between a scripted GUI and a scripted server, both raw
// verb peers on loopback: what vltserver never answers (system-service
// names, the latest insertion's type, group leaders, the virtual-machine
// query, file spaces this client cannot hold) and what the handlers make
// of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/platform/file_systems.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/query_archive.h"
#include "programs/vltagent/query_backup.h"
#include "programs/vltagent/query_corrtab.h"
#include "programs/vltagent/query_frame.h"
#include "programs/vltagent/query_nodeaccess.h"
#include "programs/vltagent/query_objset.h"
#include "programs/vltagent/scripted_session_test_support.h"
#include "standins/server/server_verbs.h"

namespace {

using ic_test::VerbBytes;
using verb_test::Bytes;
using verb_test::hex;

// Verb codes as they stand in byte 2 of a short verb. The reply scripts switch on that byte, and
// receivedOf picks verbs by the same code.
constexpr uint8_t kPing = 0x18, kBeginTxn = 0x12, kFSQry = 0xB3, kBackQry = 71,
                  kBackQryGroups = 78;
// Start of the text area in a backup answer. The offsets stored in the answer's text descriptors
// count from here, not from the start of the verb.
constexpr size_t kBackRespData = 209;

// The length in the header is 6: four header bytes plus the vote and the reason. endTxn(1, 0)
// closes a list normally, while endTxn(2, 42) refuses the query with reason 42.
Bytes endTxn(uint8_t vote, uint8_t reason) {
  Bytes v = hex("00 06 13 A5");
  v += static_cast<char>(vote);
  v += static_cast<char>(reason);
  return v;
}

// A regular file's attribute record in network form (8.9, platform part 8).
std::basic_string<uint8_t> record() {
  // Bytes not set here stay zero. The length is passed to the string explicitly because the record
  // contains zero bytes.
  uint8_t r[136] = {8, 9, 22, 0, 114, 12, 7, 1};
  r[15] = 16;
  r[17] = 1;
  r[22] = 8;
  return std::basic_string<uint8_t>(r, sizeof r);
}

// One answer of the server's backup list.
struct Obj {
  // The tests fill this struct by position, so the order of the members matters: names, type,
  // insertion date, id, group id, leader flag. The year is held as two bytes, high byte first:
  // 0x07 0xEA is 2026.
  std::string hl, ll;
  uint8_t type = 1;
  nfDate ins = {{0x07, 0xEA}, 1, 1, 0, 0, 0};
  uint64_t id = 1;
  uint64_t groupId = 0;
  uint8_t leader = 0;
};

// Adds to the scripted session builders for the server's answers and readers for the fields of the
// verbs that reach the GUI. A test passes run() a handler, a request and a script; the script gets
// a verb the handler sent and returns the server's answers to it.
class ScriptedQuery : public agent_test::ScriptedSessionCase {
 protected:
  void SetUp() override {
    ScriptedSessionCase::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be tested here
    // before serverSess is used.
    if (HasFatalFailure()) return;
    verb_session_test::setServerBits(serverSess.get(), {29});
  }

  // The answer is made by the server's own codec: it sends into a scripted session, and the bytes
  // recorded there become the reply. The response struct holds pointers, so the attribute record,
  // the constants and the caller's Obj must stay alive until the send has returned.
  Bytes backQryResp(const Obj& o) {
    vs_codec_test::ScriptedSession scripted;
    static const uint32_t fsID = 5, cg = 1, mc = 1;
    static const uint8_t state = 1, group = 0, toc = 0, media = 0, defunct = 0;
    static const uint32_t order[5] = {1, 2, 3, 4, 5};
    static const nfDate exp = {};
    std::basic_string<uint8_t> info = record();
    DccVirtualServerCU::vscuBackQryResp_t r;
    r.fsID = &fsID;
    r.objType = &o.type;
    r.hl = o.hl.c_str();
    r.ll = o.ll.c_str();
    r.copyGroup = &cg;
    r.mgmtClass = &mc;
    r.owner = "";
    r.versId = &o.id;
    r.restoreOrder = order;
    r.mediaClass = &media;
    r.objState = &state;
    r.insDate = &o.ins;
    r.expDate = &exp;
    r.defunct = &defunct;
    r.objInfo = info.data();
    r.objInfoLength = static_cast<uint16_t>(info.size());
    r.groupType = &group;
    r.groupObjId = &o.groupId;
    r.baseRestoreOrder = order;
    r.isGroupLeader = &o.leader;
    r.tocStatus = &toc;
    EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(scripted, r), 0);
    // A failed send may have recorded nothing. The empty result lets the test go on to report that
    // instead of calling back() on an empty list.
    return scripted.sent.empty() ? Bytes() : scripted.sent.back();
  }

  // The file space answer is built in a buffer larger than needed and then cut to the length the
  // verb itself states, so no trailing zeros follow it on the wire.
  static Bytes fsAnswer(const std::string& name, uint32_t id, const std::string& type,
                        char delimiter = '/') {
    server::FsQueryAnswer a;
    a.fsName = name;
    a.fsId = id;
    a.fsType = type;
    a.dirDelimiter = static_cast<uint8_t>(delimiter);
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(server::buildFSQryRespEnhanced(buffer.data(), 4096, a), 0);
    return Bytes(reinterpret_cast<char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
  }

  // Reads a text through its descriptor at the given position: a two-byte offset and a two-byte
  // length in bytes, both high byte first. Characters take two bytes and the loop keeps the low
  // one, so "/lead" has length 10 and is read at i = 1, 3, 5, 7 and 9. This suits plain ASCII
  // names only.
  static std::string field(const Bytes& v, size_t at) {
    size_t offset = (static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]);
    size_t length = (static_cast<uint8_t>(v[at + 2]) << 8) | static_cast<uint8_t>(v[at + 3]);
    std::string out;
    for (size_t i = 1; i < length; i += 2) out += v[kBackRespData + offset + i];
    return out;
  }
  // Four bytes, high byte first: 00 00 3A D6 gives 15062.
  static uint32_t u32(const Bytes& v, size_t at) {
    uint32_t x = 0;
    for (size_t i = 0; i < 4; ++i) x = (x << 8) | static_cast<uint8_t>(v[at + i]);
    return x;
  }

  DccVirtualServerCU cu;
};

VerbBytes backQry(uint8_t objType, uint32_t vssType, const std::string& hl = "/d/",
                  const std::string& ll = "*") {
  // Names node ALPHA and file space "/fs" with number 5, which the scripts answer with
  // fsAnswer("/fs", 5, ...). The builder is returned rather than its bytes, so a test can set
  // further fields or overwrite these before calling str().
  VerbBytes v(0x11300, 119, 119);
  v.u16(12, 1).ucs(16, "ALPHA").ucs(20, "/fs").u32(24, 5).u8(28, objType).ucs(29, hl).ucs(33, ll);
  v.u8(49, 1).u32(75, vssType).u8(101, 1);
  return v;
}

// The file space 5 the queries name, then the list's end.
std::vector<Bytes> fileSpaces(const Bytes& fs5) { return {fs5, endTxn(1, 0)}; }

TEST_F(ScriptedQuery, SystemServiceNameTravelsAsItsMessage) {
  Bytes fs5 = fsAnswer("/fs", 5, "EXT4");
  // The handler looks up the file space before it lists backups, so the script answers two kinds
  // of verb. The same order holds in the other backup tests here.
  int rc = run(diBackQuery, backQry(1, 1, "/d/", "\\EVENTLOG").str(), [&](const Bytes& v) {
    if (static_cast<uint8_t>(v[2]) == kFSQry) return fileSpaces(fs5);
    // The service names lie below a path whose delimiter is the backslash.
    return std::vector<Bytes>{backQryResp({"\\SYSSVC\\", "EVENTLOG"}),
                              backQryResp({"\\SYSSVC\\", "NOSUCH"}), endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(u32(responses[0], 177), 15062u) << field(responses[0], 32);
  EXPECT_EQ(field(responses[0], 32), "Event Log");  // message 15062
  // An unknown name loses its backslash and keeps the number found so far.
  EXPECT_EQ(field(responses[1], 32), "NOSUCH");
  EXPECT_EQ(u32(responses[1], 177), 15062u);
  // A backup list that was sent through ends with vote 1 and reason 121, not with reason 0.
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 121u);
}

TEST_F(ScriptedQuery, LatestInsertionGivesTheTypeOfTheQuery) {
  Bytes fs5 = fsAnswer("/fs", 5, "EXT4");
  int queries = 0;
  // One object from January and two with the same June date. The latest date is found at the
  // second answer with type 4; the third has an equal date and type 1 and must not replace it. A
  // comparison that accepted equal dates would ask again with type 1.
  Obj older{"/d/", "/a", 1, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 1};
  Obj newer{"/d/", "/b", 4, {{0x07, 0xEA}, 6, 1, 0, 0, 0}, 2};
  Obj same{"/d/", "/c", 1, {{0x07, 0xEA}, 6, 1, 0, 0, 0}, 3};
  int rc = run(diBackQuery, backQry(251, 0).str(), [&](const Bytes& v) {
    if (static_cast<uint8_t>(v[2]) == kFSQry) return fileSpaces(fs5);
    // The first list serves only to find the type. The second, asked with that type, is the one
    // the GUI gets.
    if (++queries == 1)
      return std::vector<Bytes>{backQryResp(older), backQryResp(newer), backQryResp(same),
                                endTxn(1, 0)};
    return std::vector<Bytes>{backQryResp(newer), endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  std::vector<Bytes> asked = receivedOf(kBackQry);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(asked[0][12]), 251);
  EXPECT_EQ(static_cast<uint8_t>(asked[1][12]), 4);  // the first of the latest dates
  // One answer, not four: nothing of the first list is passed on.
  EXPECT_EQ(responses.size(), 1u);
  EXPECT_EQ(vote(), 1);
}

TEST_F(ScriptedQuery, GroupMembersSkipNonLeadersOnlyWhenAsked) {
  Bytes fs5 = fsAnswer("/fs", 5, "EXT4");
  for (uint8_t leadersOnly : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(leadersOnly));
    // Both passes use the same fixture, so the verbs of the first pass must go before those of the
    // second are counted.
    received.clear();
    Obj lead{"/d/", "/lead", 2, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 11, 0, 1};
    Obj member{"/d/", "/member", 2, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 12, 0, 0};
    // Positions 66 and 70 hold the high and low half of a group number, here 77. With it set the
    // handler asks with the group verb and sends no ordinary backup query.
    Bytes request = backQry(2, 0).u32(66, 0).u32(70, 77).u8(74, leadersOnly).str();
    int rc = run(diBackQuery, request, [&](const Bytes& v) {
      if (static_cast<uint8_t>(v[2]) == kFSQry) return fileSpaces(fs5);
      return std::vector<Bytes>{backQryResp(lead), backQryResp(member), endTxn(1, 0)};
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(receivedOf(kBackQryGroups).size(), 1u);
    EXPECT_TRUE(receivedOf(kBackQry).empty());
    // "/member" has leader flag 0. It is passed on when the flag at 74 is 0 and dropped when it is
    // 1, leaving "/lead" alone.
    ASSERT_EQ(responses.size(), leadersOnly ? 1u : 2u);
    EXPECT_EQ(field(responses[0], 32), "/lead");
    EXPECT_EQ(vote(), 1);
    EXPECT_EQ(reason(), 121u);
  }
}

// A group leader of vssType 2 listed with the match-all name is not sent
// itself: its members that lead groups of their own are, each under its own
// names with the leader's id.
TEST_F(ScriptedQuery, GroupLeaderIsExpandedIntoItsMembers) {
  Bytes fs5 = fsAnswer("/fs", 5, "EXT4");
  // The leader has id 11, and the three members name 11 as their group. Two of them lead groups
  // themselves; "/three" does not.
  Obj lead{"/d/", "/lead", 1, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 11, 0, 1};
  Obj first{"/m/", "/one", 1, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 21, 11, 1};
  Obj second{"/m/", "/two", 1, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 22, 11, 1};
  Obj plain{"/m/", "/three", 1, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 23, 11, 0};
  int rc = run(diBackQuery, backQry(1, 2).str(), [&](const Bytes& v) {
    uint8_t code = static_cast<uint8_t>(v[2]);
    if (code == kFSQry) return fileSpaces(fs5);
    // The member without a group of its own stands between the other two, so the test also shows
    // that skipping it does not end the list.
    if (code == kBackQryGroups)
      return std::vector<Bytes>{backQryResp(first), backQryResp(plain), backQryResp(second),
                                endTxn(1, 0)};
    return std::vector<Bytes>{backQryResp(lead), endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(receivedOf(kBackQryGroups).size(), 1u);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(field(responses[0], 32), "/one");
  EXPECT_EQ(field(responses[1], 32), "/two");
  // The members' own ids are 21 and 22. Both answers must carry 11 instead, the id of the group
  // they were found through.
  for (const Bytes& r : responses) EXPECT_EQ(u32(r, 52), 11u);  // the leader's id
  EXPECT_EQ(vote(), 1);
}

TEST_F(ScriptedQuery, VirtualMachineQueryNamesEachBackupByItsDetail) {
  Bytes vmfull = fsAnswer("VMFULL", 9, "VMFULL");
  // The detail object belongs to group 40, and 40 is the id of the full backup below. That number
  // ties the two answers together.
  Obj detail{"/vm/disk/", "/detail", 23, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 30, 40};
  Obj full{"\\KVD\\VMFULL\\", "/vm1", 1, {{0x07, 0xEA}, 1, 1, 0, 0, 0}, 40};
  int queries = 0;
  // File space number 0 and match-all names leave the file space open, so the handler has to find
  // VMFULL itself in the server's list.
  Bytes request = backQry(1, 99, "*", "*").u32(24, 0).ucs(82, "detail").str();
  int rc = run(diBackQuery, request, [&](const Bytes& v) {
    if (static_cast<uint8_t>(v[2]) == kFSQry) return fileSpaces(vmfull);
    // The first backup query returns the detail object, the second the full backup it belongs to.
    if (++queries == 1) return std::vector<Bytes>{backQryResp(detail), endTxn(1, 0)};
    return std::vector<Bytes>{backQryResp(full), endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  std::vector<Bytes> asked = receivedOf(kBackQry);
  ASSERT_EQ(asked.size(), 2u);
  // The request carried type 1. The handler puts 23 in its place for the first query and fills in
  // the number 9 it learned from the file space answer.
  EXPECT_EQ(static_cast<uint8_t>(asked[0][12]), 23);
  EXPECT_EQ(u32(asked[0], 8), 9u);  // the number of VMFULL
  ASSERT_EQ(responses.size(), 1u);
  // The detail's hl is "/vm/disk/"; the trailing delimiter is not shown.
  EXPECT_EQ(field(responses[0], 192), "/vm/disk");  // displayStr: the detail's hl
  EXPECT_EQ(field(responses[0], 188), "detail");    // requestToken
  Bytes plus = hex("FF FF");
  EXPECT_EQ(responses[0].substr(113, 2), plus);  // createDate: plus infinity
  // The word at 100 is read whole and masked, so this tests the two bytes at 102 and 103.
  EXPECT_EQ(u32(responses[0], 100) & 0xFFFF, 0u);  // no objInfo
  // Vote 2 comes even though an answer was sent, so here it does not mean that the query failed.
  EXPECT_EQ(vote(), 2);  // always the last code
  EXPECT_EQ(reason(), 121u);
}

TEST_F(ScriptedQuery, VirtualMachineQueryWithoutVmFull) {
  Bytes other = fsAnswer("/fs", 5, "EXT4");
  Bytes request = backQry(1, 99, "*", "*").u32(24, 0).str();
  int rc = run(diBackQuery, request, [&](const Bytes& v) {
    // The list holds a file space but none named VMFULL. The handler then asks for no backups and
    // ends just as it does after a successful query.
    if (static_cast<uint8_t>(v[2]) == kFSQry) return fileSpaces(other);
    return std::vector<Bytes>{endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(receivedOf(kBackQry).empty());
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 121u);
}

TEST_F(ScriptedQuery, ServerTableLeavesOutFileSpacesThisClientCannotHold) {
  Bytes request = VerbBytes(0x11500, 47, 47).u16(12, 1).ucs(14, "*").ucs(23, "ALPHA").str();
  // The five answers mix local types with two NetWare ones and an NTFS share. File space 5 follows
  // the three left out, so the handler must go on after skipping them.
  int rc = run(diGetCorrTable, request, [&](const Bytes&) {
    return std::vector<Bytes>{fsAnswer("/home", 1, "EXT4"), fsAnswer("SYS:", 2, "NTW:LONG"),
                              fsAnswer("\\\\srv\\c$", 3, "NTFS", '\\'), fsAnswer("VOL1:", 4, "NDS"),
                              fsAnswer("/data", 5, "XFS"), endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(responses.size(), 2u);
  // Same descriptor form as in field(), but in this verb the descriptor is at byte 18 and the text
  // area starts at byte 129.
  auto name = [](const Bytes& v) {
    size_t offset = (static_cast<uint8_t>(v[18]) << 8) | static_cast<uint8_t>(v[19]);
    size_t length = (static_cast<uint8_t>(v[20]) << 8) | static_cast<uint8_t>(v[21]);
    std::string out;
    for (size_t i = 1; i < length; i += 2) out += v[129 + offset + i];
    return out;
  };
  EXPECT_EQ(name(responses[0]), "/home");
  EXPECT_EQ(name(responses[1]), "/data");
  EXPECT_EQ(vote(), 1);
  // This list ends with reason 0, unlike the backup lists with their 121.
  EXPECT_EQ(reason(), 0u);
}

TEST_F(ScriptedQuery, ObjectSetQueryMarksTheConnectionWaitingWhileItRuns) {
  verb_session_test::setServerBits(serverSess.get(), {10, 29});
  struct Case {
    const char* what;
    std::vector<Bytes> answers;
    unsigned reason;
  };
  // Reason 0 in a case stands for "some nonzero reason": the broken answer has to fail, but its
  // exact code is not fixed here.
  const Case cases[] = {
      {"no set", {endTxn(2, 42)}, 42},
      {"a broken answer", {hex("00 05 77 A5 00")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received.clear();
    // Starts at a value that is neither set nor clear, so the test also fails if the handler never
    // asks the server and the script does not run.
    int markDuringQuery = -1;
    Bytes request = VerbBytes(0x15100, 86, 86).u16(12, 1).ucs(24, "*").ucs(33, "*").str();
    int rc = run(diObjSetQuery, request, [&](const Bytes&) {
      // Read while the handler waits for the server's answer, which is when the mark has to be
      // set.
      markDuringQuery = agentSess->sessGetBool(50);
      return c.answers;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(markDuringQuery, 1);
    // The mark has to be cleared after a failed query too, not just after an orderly end.
    EXPECT_EQ(agentSess->sessGetBool(50), 0);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(vote(), 2);
    if (c.reason != 0) {
      EXPECT_EQ(reason(), c.reason);
    } else {
      EXPECT_NE(reason(), 0u);
    }
    // Cases placed after the broken answer would not run, so it has to stay last.
    if (std::string(c.what) == "a broken answer") break;  // the server session is spent
  }
}

TEST_F(ScriptedQuery, LocalFileSystemWithoutNameOrLabelIsShownAsUnlabeled) {
  fioStatFSInfo info = {};
  // Everything else in the structure is zero, so neither it nor the empty file specification
  // offers a name or a label.
  info.dirDelimiter = '/';
  snprintf(info.fsTypeName, sizeof info.fsTypeName, "%s", "EXT4");
  info.bIsFSCaseSensitive = 1;
  fileSpecPtr spec(fmNewFileSpec("", "", ""));
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(dicuSendCorrCTabResp(agentSess, "ALPHA", spec.get(), info, 0), 0);
  // The answer has to be flushed before the GUI peer can read it.
  ASSERT_EQ(agentSess->sessFlushVerb(), 0);
  Bytes v = guiPeer.readVerb();
  // The name is read from byte 129 on, so a shorter verb must stop the test here.
  ASSERT_GT(v.size(), 129u);
  size_t offset = (static_cast<uint8_t>(v[18]) << 8) | static_cast<uint8_t>(v[19]);
  size_t length = (static_cast<uint8_t>(v[20]) << 8) | static_cast<uint8_t>(v[21]);
  std::string name;
  for (size_t i = 1; i < length; i += 2) name += v[129 + offset + i];
  EXPECT_EQ(name, "UNLABELED_FS") << name;
  EXPECT_EQ(static_cast<uint8_t>(v[106]), 0);  // no valid label
  EXPECT_EQ(static_cast<uint8_t>(v[74]), 1);   // available
}

}  // namespace

namespace {

// The server gone before the rules are asked for: the query's code ends the
// conversation, without diEndTxn.
TEST_F(ScriptedQuery, NodeAccessWithTheServerGoneEndsWithoutAnswer) {
  int rc = run(diNodeAccessQuery, VerbBytes(0x18700, 12, 12).str(), [&](const Bytes&) {
    // The connection closes in reply to the first verb the handler sends, so the answer it waits
    // for never comes.
    serverPeer.closeConnection();
    return std::vector<Bytes>{};
  });
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(endVerb.empty());
  EXPECT_TRUE(responses.empty());
}

// No memory pool, list or confirmation timer for the archive queries: vote 2,
// reason 102, and the server is never asked.
TEST_F(ScriptedQuery, ArchiveQueriesWithoutMemoryEndWithNoMemory) {
  VerbBytes descriptions(0x11100, 60, 60);
  descriptions.ucs(20, "*");
  VerbBytes copies(0x10F00, 99, 99);
  copies.ucs(25, "/*").ucs(29, "*");
  struct Case {
    const char* what;
    diHandler_t handler;
    Bytes request;
    bool pool;
  } cases[] = {
      {"descriptions, pool", diArchDescQuery, descriptions.str(), true},
      {"descriptions, timer", diArchDescQuery, descriptions.str(), false},
      {"copies, timer", diArchQuery, copies.str(), false},
      {"descriptions, list", diArchDescQuery, descriptions.str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received.clear();
    // The case name decides which failure is armed: the pool flag comes first, then the word
    // "list" in the name, and otherwise the timer fails. A new case has to be named accordingly.
    const bool list = std::string(c.what).find("list") != std::string::npos;
    if (c.pool)
      core::failNextPoolCreates(1);
    else if (list)
      agent::failNextQueryLists(1);
    else
      agent::failNextQueryTimers(1);
    int rc = run(c.handler, c.request, [&](const Bytes&) { return std::vector<Bytes>{}; });
    // The counters are global. Clearing them after the run keeps a failure that was not used up
    // from hitting the next case or test.
    core::failNextPoolCreates(0);
    agent::failNextQueryLists(0);
    agent::failNextQueryTimers(0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(vote(), 2);
    EXPECT_EQ(reason(), 102u);
    EXPECT_TRUE(receivedOf(kBeginTxn).empty()) << "the server is never asked";
  }
}

// The server's transaction of an archive query cannot begin: the handler
// returns the code and sends no diEndTxn, which ends the conversation.
TEST_F(ScriptedQuery, ArchiveQueryWhoseTransactionCannotBeginEndsTheConversation) {
  VerbBytes request(0x10F00, 99, 99);
  // The request gives the file space by its number 5 and not by name, which makes the handler look
  // it up at the server first.
  request.u32(20, 5).ucs(25, "/*").ucs(29, "*");
  Bytes fs5 = fsAnswer("/fs", 5, "EXT4");
  // The look-up's transaction still reaches the server, so the armed failure falls on the one the
  // query itself needs.
  agent::failNextBeginTxns(1);
  int rc = run(diArchQuery, request.str(), [&](const Bytes& v) {
    if (static_cast<uint8_t>(v[2]) == kFSQry) return fileSpaces(fs5);
    return std::vector<Bytes>{};
  });
  agent::failNextBeginTxns(0);
  EXPECT_EQ(rc, kVerbRcNoBuffer);
  EXPECT_TRUE(endVerb.empty()) << "no diEndTxn";
  EXPECT_TRUE(responses.empty());
  // The file space was looked up in a transaction of its own; the query's
  // never began and nothing of it followed.
  for (const Bytes& v : received) {
    // A backup or archive query among the received verbs would mean that the handler went on after
    // the failed begin.
    const uint8_t code = static_cast<uint8_t>(v[2]);
    EXPECT_TRUE(code == kPing || code == kFSQry || code == kBeginTxn)
        << "verb " << static_cast<int>(code);
  }
  EXPECT_EQ(receivedOf(kFSQry).size(), 1u);
  EXPECT_EQ(receivedOf(kBeginTxn).size(), 1u) << "only the look-up's transaction";
}

// The session check fails (a proxy session is pending and the server
// cannot take one): vote 2 with the check's code, and no query reaches the
// server.
TEST_F(ScriptedQuery, ArchiveQueryWithAFailedSessionCheckEndsWithItsCode) {
  VerbBytes request(0x10F00, 99, 99);
  request.ucs(25, "/*").ucs(29, "*");
  serverSess->sessSetBool(73, 1);  // a proxy session pending
  int rc = run(diArchQuery, request.str(), [&](const Bytes&) { return std::vector<Bytes>{}; });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  // The capability code of the missing proxy function, not an end of list.
  EXPECT_GE(reason(), 900u);
  EXPECT_LT(reason(), 1000u);
  EXPECT_TRUE(receivedOf(kBeginTxn).empty()) << "no query transaction";
}

}  // namespace
