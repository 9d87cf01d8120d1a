// The mail-server queries between a scripted GUI (a raw verb peer on
// loopback) and faked mail-database fronts: the verbs' bytes against their
// layout tables, the request reader, the configurations of the node query,
// each query type's answer, the failures of the fronts, and the real front
// on a machine without the mail-server plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/text_files_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/sources/mail_front.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/mail_verbs.h"
#include "programs/vltagent/mail_queries.h"
#include "programs/vltagent/scripted_session_test_support.h"

namespace {

using ic_test::VerbBytes;
using verb_test::Bytes;
using verb_test::hex;

// Fixed part of a database answer in bytes. The texts and the backup record follow it, and each
// reference in the answer counts its offset from here. The node answer has a shorter fixed part,
// so its tests pass 46 to field() instead.
constexpr size_t kRespData = 106;

// One answer of the faked plug-in to vdmGetNextQObj.
struct Answer {
  // Returned by fakeNext after it has filled in the records below, so a failing answer can carry
  // data too.
  int rc = 0;
  vdmApiSessInfo sess{};
  vdmServerInfo_t server{};
  vdmDbInfoEnt_t db{};
  vdmqryRespBackupData backup{};
  vdmKelbaseInfo_t kelbase{};
};

// What the faked fronts answer and were asked.
struct Script {
  std::vector<int> openRcs;  // by open, 0 past the end
  int newRc = 0;             // non-zero: no object
  int beginRc = 0;
  int endRc = 0;
  std::vector<Answer> answers;  // then 121
  // asked
  std::vector<std::string> configs;  // "(null)" for none
  std::vector<Sess_o*> sessions;
  int opens = 0, begins = 0, nexts = 0, ends = 0, closes = 0, deletes = 0;
  vdmQueryType beginType = 0;
  // The -1 tells an argument that was never passed from one passed as 0, when begin was not
  // reached.
  int arg1 = -1, arg2 = -1, arg3 = -1, arg4 = -1, arg5 = -1;
  std::vector<std::string> names;
  bool nameList = false;
  std::string serverName;
  piDate date{};
};
// The fronts are plain function pointers without a context argument, so the fakes find their
// script here. SetUp points it at the fixture's script and TearDown clears it.
Script* gScript = nullptr;
// The one object handed out for every configuration. The fakes do not look inside it, and
// fakeDelete just counts, so reusing it across passes is harmless.
vdmObject_t gObject{};

// A non-zero newRc gives both the code and a null object. The failure table expects neither close
// nor delete after that.
vdmObject_t* fakeNew(Sess_o* sess, char* cfg, int* rc) {
  gScript->configs.push_back(cfg != nullptr ? cfg : "(null)");
  gScript->sessions.push_back(sess);
  *rc = gScript->newRc;
  return gScript->newRc != 0 ? nullptr : &gObject;
}
void fakeDelete(vdmObject_t*) { ++gScript->deletes; }
int fakeOpen(vdmObject_t*, int, char*) {
  // One entry is used per open, across all configurations of a query: {0, 17, 0} fails the second
  // open and lets the first and third succeed.
  size_t i = static_cast<size_t>(gScript->opens++);
  return i < gScript->openRcs.size() ? gScript->openRcs[i] : 0;
}
int fakeClose(vdmObject_t*) {
  ++gScript->closes;
  return 0;
}
int fakeBegin(vdmObject_t*, vdmQueryType type, int arg1, int arg2, int, char*,
              std::stack<nameString_t>* names, char* name, piDate date, int arg3, int arg4,
              int arg5) {
  Script& s = *gScript;
  ++s.begins;
  s.beginType = type;
  s.arg1 = arg1;
  s.arg2 = arg2;
  s.arg3 = arg3;
  s.arg4 = arg4;
  s.arg5 = arg5;
  s.nameList = names != nullptr;
  if (names != nullptr) {
    // std::stack cannot be iterated, so a copy is emptied and the caller's list stays as it was.
    // Names are recorded from the top down, the reverse of the order in which they were pushed.
    std::stack<nameString_t> copy = *names;
    for (; !copy.empty(); copy.pop()) s.names.push_back(copy.top().name);
  }
  s.serverName = name != nullptr ? name : "(null)";
  s.date = date;
  return s.beginRc;
}
int fakeEnd(vdmObject_t*, vdmQueryType) {
  ++gScript->ends;
  return gScript->endRc;
}
// Hands out the scripted answers in order. The position runs on over the whole script and does not
// restart with a new begin, so in the node query the second configuration that opens gets
// answers[1]. The record pointers are written without a check, so the caller has to pass all five;
// the version pointer is ignored.
int fakeNext(vdmObject_t*, vdmQueryType, vdmApiSessInfo* sess, vdmvltApiVersion*,
             vdmServerInfo_t* server, vdmDbInfoEnt_t* db, vdmqryRespBackupData* backup,
             vdmKelbaseInfo_t* kelbase) {
  size_t i = static_cast<size_t>(gScript->nexts++);
  // Past the last answer the caller's records are left untouched, so whatever is sent for the end
  // of the list shows what the caller had put in them.
  if (i >= gScript->answers.size()) return 121;
  const Answer& a = gScript->answers[i];
  *sess = a.sess;
  *server = a.server;
  *db = a.db;
  *backup = a.backup;
  *kelbase = a.kelbase;
  return a.rc;
}

// N is deduced from the array, so this accepts real arrays and no pointers. A text that is too
// long is cut to N - 1 characters and still terminated.
template <size_t N>
void put(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text);
}

uint32_t u32(const Bytes& v, size_t at) {
  uint32_t x = 0;
  // Most significant byte first. The cast to uint8_t matters where char is signed: a byte such as
  // 0xAA would otherwise be sign-extended and set all the higher bits.
  for (size_t i = 0; i < 4; ++i) x = (x << 8) | static_cast<uint8_t>(v[at + i]);
  return x;
}
uint16_t u16(const Bytes& v, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]));
}
// A referenced UCS-2 text of an answer.
std::string field(const Bytes& v, size_t at, size_t base = kRespData) {
  // A reference is a two-byte offset followed by a two-byte length, the length counted in bytes
  // and not in characters.
  size_t offset = u16(v, at), length = u16(v, at + 2);
  std::string out;
  // Takes the second byte of each pair: 00 4E 00 31 with length 4 gives "N1". This suits the texts
  // used here, whose high bytes are zero. A length of 0 gives an empty string.
  for (size_t i = 1; i < length; i += 2) out += v[base + offset + i];
  return out;
}

// Builds a database request with a fixed part of 52 bytes. The defaults give a request with no
// database name, one configuration and the active flag set, so a test names just what it varies.
VerbBytes dbQuery(int32_t type, const std::string& db = "", const std::string& cfg = "/etc/m.cfg",
                  uint8_t active = 1) {
  VerbBytes v(VB_diQueryDataBase, 52, 52);
  v.u16(12, 1).u32(14, static_cast<uint32_t>(type)).u8(18, 1).u8(19, 0).u8(20, active);
  // Without a name the reference stays unset, which the query must treat as "no name list" and not
  // as a list holding an empty name.
  if (!db.empty()) v.ucs(21, db);
  v.ucs(25, cfg).ucs(29, "/ignored.opt").ucs(33, "MAILSRV");
  // The date 2026-03-04 05:06:07, with a two-byte year. All its parts differ, so two swapped
  // fields would show in the tests.
  v.raw(37, hex("07 EA 03 04 05 06 07"));
  return v;
}

// Runs a query against the scripted GUI with the fakes installed, the messages captured and the
// error log sent to a temporary file. Each test gets a new fixture, and so a new script.
class MailQueries : public agent_test::ScriptedSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    // A fatal assertion inside a called function ends just that function, so SetUp has to ask for
    // itself whether to go on.
    if (HasFatalFailure()) return;
    messages_test::captured().clear();
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    logPath = dir.file("error.log");
    // The error log is a process-wide object. Its stream and flag are kept so that TearDown can
    // put them back for the tests that follow.
    savedLog = errorLogFile.stream;
    savedEnabled = errorLogFile.enabled;
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
    openSessions();
    if (HasFatalFailure()) return;
    // Set before the fakes are installed, because each of them dereferences it.
    gScript = &script;
    // Static, so the table stays valid for as long as it is installed. The entries are positional
    // and must follow the member order of MailFronts.
    static const agent::MailFronts fronts = {fakeNew, fakeDelete, fakeOpen, fakeClose,
                                             fakeBegin, fakeEnd, fakeNext};
    agent::setMailFronts(&fronts);
  }
  void TearDown() override {
    // The real fronts go back before the script pointer is cleared, so no fake can be reached with
    // a null gScript.
    agent::setMailFronts(nullptr);
    gScript = nullptr;
    closeSessions();
    // fopen gives null if the log could not be created, and fclose must not be called with that.
    if (errorLogFile.stream != nullptr && errorLogFile.stream != savedLog)
      fclose(errorLogFile.stream);
    errorLogFile.stream = savedLog;
    errorLogFile.enabled = savedEnabled;
    VerbSessionCase::TearDown();
  }

  std::string errorLog() {
    // The log is still open for writing here. Without the flush, text held in the stream's buffer
    // would be missing from the file that is read back.
    fflush(errorLogFile.stream);
    return text_files_test::readFile(logPath);
  }
  std::string console() const {
    std::string all;
    for (const messages_test::Captured& c : messages_test::captured()) all += c.text;
    return all;
  }

  // Appends a configuration to the server session's options, at the tail, so the node query meets
  // the configurations in the order of the calls.
  void addOption(const char* cfg) {
    // The options free the list with the tracked allocator.
    auto* e = static_cast<optTextList_t*>(vltMalloc(sizeof(optTextList_t), __FILE__, __LINE__));
    e->next = nullptr;
    e->text = static_cast<char*>(vltMalloc(strlen(cfg) + 1, __FILE__, __LINE__));
    memcpy(e->text, cfg, strlen(cfg) + 1);
    optTextList_t** at = &guiServerOptions()->vdmNodeList;
    while (*at != nullptr) at = &(*at)->next;
    *at = e;
  }
  clientOptions* guiServerOptions() { return serverSess->sessOptions; }

  // As a member it outlives TearDown, so the log inside it is closed before the directory object
  // is destroyed.
  core_test::TempDir dir;
  std::string logPath;
  FILE* savedLog = nullptr;
  int savedEnabled = 0;
  Script script;
};

// ---- The verbs' bytes ---------------------------------------------------------

TEST(MailVerbs, NodeAnswerFollowsItsTable) {
  // Three texts of two characters take 4 bytes each, so their offsets are 0, 4 and 8 after the 46
  // fixed bytes, and the whole verb is 58 bytes (0x3A).
  uint8_t buffer[dicu::kMaxAgentVerb] = {};
  ASSERT_EQ(dicu::dicuPackVdmNodeQryResp(buffer, "N1", "S1", "/c"), 0);
  Bytes want = hex("00 00 08 A5 00 01 A3 00 00 00 00 3A 00 01") +
               hex("00 00 00 04 00 04 00 04 00 08 00 04 00 00 00 00") + Bytes(16, '\0') +
               hex("00 4E 00 31 00 53 00 31 00 2F 00 63");
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), dicu::verbLengthOf(buffer)), want);
}

TEST(MailVerbs, DatabaseAnswerOfABackupFollowsItsTable) {
  vdmqryRespBackupData record{};
  record.sizeLo = 0xAABBCCDD;
  dicu::VdmQryRespInfo in;
  in.queryType = 3;
  in.databaseName = "D";
  in.lastBackupDate = {{0x07, 0xEA}, 3, 4, 5, 6, 7};
  // Non-zero in both halves: the answer carries the size as two 32-bit words, high word first,
  // here 1 and 2.
  in.size = 0x0000000100000002ull;
  in.active = 1;
  in.logged = 0x0102;
  in.databaseTitle = "T";
  in.serverName = "not sent";
  in.backupData = &record;
  in.isDir = 1;
  in.mcName = "M";
  in.kelbaseDatabaseName = "not sent";
  uint8_t buffer[dicu::kMaxAgentVerb] = {};
  ASSERT_EQ(dicu::dicuPackVdmQryResp(buffer, in), 0);
  Bytes got(reinterpret_cast<char*>(buffer), dicu::verbLengthOf(buffer));
  const size_t total = kRespData + 2 + 2 + sizeof record + 2;
  Bytes head = hex("00 00 08 A5 00 01 8E 00") + hex("00 00 0C 60") + hex("00 01 00 00 00 03");
  // Ties the literal length in the expected bytes to the size of the structure: 106 + 2 + 2 + 3056
  // + 2 = 3168 = 0xC60. If vdmqryRespBackupData changes size, this fails first, and the literals
  // for the length, the record and the text after it have to follow.
  ASSERT_EQ(total, 0xC60u);
  Bytes fixed = head + hex("00 00 00 02") + hex("07 EA 03 04 05 06 07") + hex("00 00 00 01") +
                hex("00 00 00 02") + hex("01") + hex("01 02") + hex("00 02 00 02") +
                Bytes(20, '\0') + hex("00 04 0B F0") + hex("01") + hex("0B F4 00 02") +
                Bytes(33, '\0');
  ASSERT_EQ(fixed.size(), kRespData);
  ASSERT_EQ(got.size(), total);
  EXPECT_EQ(got.substr(0, kRespData), fixed);
  EXPECT_EQ(got.substr(kRespData, 4), hex("00 44 00 54"));
  // The record is compared with its image in memory, so it travels as it stands, without the
  // byte-order conversion that the answer's own numbers get.
  EXPECT_EQ(got.substr(kRespData + 4, sizeof record),
            Bytes(reinterpret_cast<const char*>(&record), sizeof record));
  EXPECT_EQ(got.substr(kRespData + 4 + sizeof record), hex("00 4D"));
}

// Which fields each query type writes: every field set, the references and
// numbers that come out non-zero.
TEST(MailVerbs, EachTypeWritesOnlyItsFields) {
  vdmqryRespBackupData record{};
  dicu::VdmQryRespInfo in;
  in.databaseName = "D";
  in.lastBackupDate = {{0x07, 0xEA}, 3, 4, 5, 6, 7};
  in.size = 5;
  in.active = 1;
  in.logged = 1;
  in.databaseTitle = in.serverName = in.serverBuild = in.mcName = "x";
  in.serverLevel = in.serverLogged = 1;
  in.backupData = &record;
  in.isDir = in.kelbaseEnabled = 1;
  in.kelbaseDatabaseName = in.kelbaseInstanceName = in.kelbaseClassName = in.kelbaseGroupName = "k";
  // Offsets: 18 name, 22 date, 33 size, 37 active, 38 logged, 40 title, 44 server,
  // 48 build, 52 level, 54 logging, 64 record, 68 isDir, 69 class, 73 product flag,
  // 74 product database, 78 instance, 82 class, 86 group.
  const std::vector<size_t> all = {18, 22, 33, 37, 38, 40, 44, 48, 52, 54,
                                   64, 68, 69, 73, 74, 78, 82, 86};
  struct Case {
    int32_t type;
    std::vector<size_t> written;
  } cases[] = {
      {1, {18, 22, 33, 37, 38, 40, 44, 48, 52, 54, 68, 73, 74, 78}},
      {8, {18, 22, 33, 37, 38, 40, 44, 48, 52, 54, 68, 73, 74, 78, 82, 86}},
      {2, {}},
      {3, {18, 22, 33, 37, 38, 40, 64, 68, 69}},
      {5, {18, 22, 33, 37, 38, 40, 64, 68, 69}},
      {10, {18, 22, 33, 37, 38, 40, 64, 68, 69, 74, 82, 86}},
      {12, {18, 22, 33, 37, 38, 40, 64, 68, 69, 74, 82, 86}},
      {6, {44}},
      {13, {}},
  };
  for (const Case& c : cases) {
    // Just the type changes between cases while all the inputs stay set, so a field that comes out
    // zero was left out by the packer.
    in.queryType = c.type;
    uint8_t buffer[dicu::kMaxAgentVerb] = {};
    ASSERT_EQ(dicu::dicuPackVdmQryResp(buffer, in), 0) << c.type;
    Bytes v(reinterpret_cast<char*>(buffer), dicu::verbLengthOf(buffer));
    EXPECT_EQ(u32(v, 14), static_cast<uint32_t>(c.type));
    for (size_t at : all) {
      // How a field is probed depends on its kind: the first year byte for the date at 22, one
      // byte for the flags, two bytes for the short numbers, and the low word at 33 for the size.
      // All other offsets are references and count as written when their length, two bytes further
      // on, is not zero.
      bool nonZero = at == 22 ? v[22] != 0 : (at == 37 || at == 68 || at == 73) ? v[at] != 0
                     : (at == 38 || at == 52 || at == 54) ? u16(v, at) != 0
                     : at == 33 ? u32(v, at) != 0 : u16(v, at + 2) != 0;
      bool want = std::find(c.written.begin(), c.written.end(), at) != c.written.end();
      EXPECT_EQ(nonZero, want) << "type " << c.type << " offset " << at;
    }
    // From the end of the last reference (86 + 4 = 90) up to the fixed part's end at 106, no type
    // may write.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer) + 90, 16), Bytes(16, '\0')) << c.type;
  }
}

TEST(MailVerbs, RequestReaderAndItsMalformedForms) {
  Bytes good = dbQuery(9, "inbox.nsf", "/etc/m.cfg", 0).str();
  dicu::VdmQryRequest req;
  ASSERT_EQ(dicu::dicuGetVdmQryRequest(reinterpret_cast<const uint8_t*>(good.data()), &req), 0);
  EXPECT_EQ(req.queryType, 9);
  EXPECT_EQ(req.bsubdir, 1);
  EXPECT_EQ(req.bfilterlist, 0);
  EXPECT_EQ(req.active, 0);
  EXPECT_EQ(req.databaseName, "inbox.nsf");
  EXPECT_EQ(req.cfgPath, "/etc/m.cfg");
  EXPECT_EQ(req.serverName, "MAILSRV");
  EXPECT_EQ(req.pitDate.mon, 3);
  EXPECT_EQ(req.pitDate.sec, 7);

  Bytes shortVerb = good.substr(0, 40);
  // The length field is shortened as well, so the verb agrees with itself and is refused for being
  // shorter than the 52 fixed bytes. The full request is 128 bytes long, so its length fits in
  // this one byte.
  shortVerb[11] = 40;
  // The configuration reference claims 400 bytes in a verb that has no data after its fixed part.
  Bytes badRef = VerbBytes(VB_diQueryDataBase, 52, 52).ref(25, 0, 400).str();
  // The size is right but the verb type is that of the node query.
  Bytes otherType = VerbBytes(VB_diQueryVdmNodes, 52, 52).str();
  for (const Bytes& bad : {shortVerb, badRef, otherType}) {
    dicu::VdmQryRequest untouched;
    EXPECT_EQ(dicu::dicuGetVdmQryRequest(reinterpret_cast<const uint8_t*>(bad.data()), &untouched),
              136);
  }
}

// ---- The node query ----------------------------------------------------------------

Answer sessionOf(const char* node, const char* server) {
  Answer a;
  put(a.sess.nodeName, node);
  put(a.sess.serverName, server);
  return a;
}

TEST_F(MailQueries, NoConfigurationOptionMakesOnePassWithTheEmptyOne) {
  script.answers = {sessionOf("MAILNODE", "SRV1")};
  EXPECT_EQ(run(diQueryVdmNodes, VerbBytes(VB_diQueryVdmNodes, 14, 14).str()), 0);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(field(responses[0], 14, 46), "MAILNODE");
  EXPECT_EQ(field(responses[0], 18, 46), "SRV1");
  // The length half of the configuration reference at 22.
  EXPECT_EQ(u16(responses[0], 24), 0);  // no configuration
  EXPECT_EQ(script.configs, std::vector<std::string>{"(null)"});
  EXPECT_EQ(script.sessions, std::vector<Sess_o*>{agentSess});
  EXPECT_EQ(script.beginType, 2);
  EXPECT_FALSE(script.nameList);
  EXPECT_EQ(script.serverName, "");
  EXPECT_EQ(script.arg3, 0);
  EXPECT_EQ(script.arg4, 1);
  EXPECT_EQ(script.arg5, 1);
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 0u);
  EXPECT_EQ(script.closes, 1);
  EXPECT_EQ(script.deletes, 1);
}

TEST_F(MailQueries, AnUnopenableConfigurationIsSkippedAndLogged) {
  addOption("/etc/a.cfg");
  addOption("/etc/b.cfg");
  addOption("/etc/c.cfg");
  // Only the second open fails, so a.cfg takes the first answer and c.cfg the second.
  script.openRcs = {0, 17, 0};
  script.answers = {sessionOf("A", "S"), sessionOf("C", "S")};
  EXPECT_EQ(run(diQueryVdmNodes, VerbBytes(VB_diQueryVdmNodes, 14, 14).str()), 0);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(field(responses[0], 22, 46), "/etc/a.cfg");
  EXPECT_EQ(field(responses[1], 22, 46), "/etc/c.cfg");
  EXPECT_EQ(field(responses[1], 14, 46), "C");
  // One configuration that cannot be opened does not fail the query as long as others answer. It
  // shows in the log alone.
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 0u);
  std::string log = errorLog();
  EXPECT_NE(log.find("VLM1620W"), std::string::npos) << log;
  EXPECT_NE(log.find("/etc/b.cfg"), std::string::npos) << log;
  EXPECT_EQ(log.find("/etc/a.cfg"), std::string::npos) << log;
  EXPECT_EQ(script.deletes, 3);
  EXPECT_EQ(script.closes, 2);  // the unopened one is only deleted
}

TEST_F(MailQueries, NoConfigurationAnsweredEndsWithTheLastFailure) {
  addOption("/etc/a.cfg");
  // No answers are scripted, so the read returns 121. The node query still sends its one response
  // and does not count 121 as a failure; the code that reaches the GUI is that of the end.
  script.endRc = 23;
  EXPECT_EQ(run(diQueryVdmNodes, VerbBytes(VB_diQueryVdmNodes, 14, 14).str()), 0);
  EXPECT_EQ(responses.size(), 1u);  // the object was read; its end failed
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 23u);
}

// ---- The database query --------------------------------------------------------------

TEST_F(MailQueries, RequestReachesThePluginQuery) {
  EXPECT_EQ(run(diQueryDatabase, dbQuery(3, "mail/inbox.nsf", "/etc/m.cfg", 1).str()), 0);
  EXPECT_EQ(script.configs, std::vector<std::string>{"/etc/m.cfg"});
  // The database query works on the server session, whereas the node query hands its agent session
  // to the front.
  EXPECT_EQ(script.sessions, std::vector<Sess_o*>{serverSess.get()});
  EXPECT_EQ(script.beginType, 3);
  EXPECT_EQ(script.arg1, 1);
  EXPECT_EQ(script.arg2, 0);
  EXPECT_EQ(script.names, std::vector<std::string>{"mail/inbox.nsf"});
  EXPECT_EQ(script.serverName, "MAILSRV");
  EXPECT_EQ(script.date.year, 2026);
  EXPECT_EQ(script.date.month, 3);
  EXPECT_EQ(script.date.second, 7);
  EXPECT_EQ(script.arg3, 0);  // active asked: not the inactive ones
  EXPECT_EQ(script.arg4, 1);
  EXPECT_EQ(script.arg5, 1);
  EXPECT_EQ(vote(), 1);

  // Assigning in place resets the counters and records while gScript keeps pointing at the same
  // object.
  script = Script{};
  EXPECT_EQ(run(diQueryDatabase, dbQuery(3, "", "/etc/m.cfg", 0).str()), 0);
  EXPECT_FALSE(script.nameList);
  EXPECT_EQ(script.arg3, 1);
}

TEST_F(MailQueries, TypeTwoReadsAndSendsNothing) {
  // Scripted so that a read would have something to send. Begin and end still run for this type,
  // but the answer must stay unused.
  script.answers = {Answer{}};
  EXPECT_EQ(run(diQueryDatabase, dbQuery(2).str()), 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(script.nexts, 0);
  EXPECT_EQ(script.ends, 1);
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 0u);
}

TEST_F(MailQueries, BackupsWithAndWithoutAnObjectName) {
  Answer dir, file;
  put(dir.backup.path, "/mail/");
  put(dir.backup.mcName, "MAILMC");
  dir.backup.active = 1;
  dir.backup.backupDate = {2026, 3, 4, 5, 6, 7, 0};
  dir.backup.sizeHi = 1;
  dir.backup.sizeLo = 2;
  put(dir.db.title, "Mail");
  dir.db.logged = 3;
  // The same record apart from the object name, so the differences between the two responses come
  // from that name alone.
  file = dir;
  put(file.backup.objName, "inbox.nsf");
  script.answers = {dir, file};
  EXPECT_EQ(run(diQueryDatabase, dbQuery(3).str()), 0);
  ASSERT_EQ(responses.size(), 2u);
  // The name sent is the path followed by the object name. With no object name the path stands
  // alone and the entry is marked as a directory.
  EXPECT_EQ(field(responses[0], 18), "/mail/");
  EXPECT_EQ(responses[0][68], 1);
  EXPECT_EQ(field(responses[1], 18), "/mail/inbox.nsf");
  EXPECT_EQ(responses[1][68], 0);
  EXPECT_EQ(responses[0].substr(22, 7), hex("07 EA 03 04 05 06 07"));
  EXPECT_EQ(u32(responses[0], 29), 1u);
  EXPECT_EQ(u32(responses[0], 33), 2u);
  EXPECT_EQ(u16(responses[0], 38), 3);
  EXPECT_EQ(field(responses[0], 40), "Mail");
  EXPECT_EQ(field(responses[0], 69), "MAILMC");
  // The length half of the record reference at 64.
  EXPECT_EQ(u16(responses[0], 66), sizeof(vdmqryRespBackupData));
  EXPECT_EQ(vote(), 1);

  // Types 4 and 5 never mark a directory.
  script = Script{};
  script.answers = {dir};
  EXPECT_EQ(run(diQueryDatabase, dbQuery(4).str()), 0);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0][68], 0);
}

// The change date arrives as month/day/year text. A text without a time is accepted and gives
// 00:00:00.
TEST_F(MailQueries, DatabasesOfANamedQueryCarryTheirChangeDate) {
  struct Case {
    const char* text;
    Bytes date;
  } cases[] = {
      {"03/04/2026 10:20:30", hex("07 EA 03 04 0A 14 1E")},
      {"03/04/2026", hex("07 EA 03 04 00 00 00")},
  };
  for (const Case& c : cases) {
    script = Script{};
    Answer a;
    put(a.db.fileName, "inbox.nsf");
    put(a.db.title, "Inbox");
    put(a.db.lastChange, c.text);
    a.db.sizeKB = 3;
    a.db.isDir = 1;
    put(a.server.serverName, "MAILSRV");
    script.answers = {a};
    EXPECT_EQ(run(diQueryDatabase, dbQuery(1, "inbox.nsf").str()), 0);
    ASSERT_EQ(responses.size(), 1u) << c.text;  // the end of the list is not answered
    EXPECT_EQ(responses[0].substr(22, 7), c.date) << c.text;
    EXPECT_EQ(field(responses[0], 18), "inbox.nsf");
    // The database size is given in kilobytes and sent in bytes: 3 becomes 3072.
    EXPECT_EQ(u32(responses[0], 33), 3u * 1024u);
    EXPECT_EQ(responses[0][68], 1);
    EXPECT_EQ(field(responses[0], 44), "MAILSRV");
    EXPECT_EQ(vote(), 1);
  }
}

TEST_F(MailQueries, ServerListAnswersTheEndTooAndKeepsTheLastProductNames) {
  Answer flagged, plain;
  put(flagged.server.serverName, "ONE");
  flagged.server.kelbaseEnabled = 1;
  put(flagged.server.kelbaseDatabaseName, "KDB");
  put(flagged.server.kelbaseInstanceName, "KINST");
  put(flagged.db.fileName, "not sent");
  // This server has no product flag and no product names, which shows what is carried over from
  // the one before it.
  put(plain.server.serverName, "TWO");
  script.answers = {flagged, plain};
  EXPECT_EQ(run(diQueryDatabase, dbQuery(1).str()), 0);
  // Two objects and the end of the list (121, empty records).
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(field(responses[0], 44), "ONE");
  EXPECT_EQ(responses[0][73], 1);
  EXPECT_EQ(field(responses[0], 74), "KDB");
  EXPECT_EQ(field(responses[1], 44), "TWO");
  EXPECT_EQ(responses[1][73], 0);
  // The flag follows the current server, but the names are replaced only by a server that brings
  // its own, so the second response still holds KINST.
  EXPECT_EQ(field(responses[1], 78), "KINST");
  EXPECT_EQ(u16(responses[0], 20), 0);  // no database name without a name asked
  EXPECT_EQ(responses[2][37], 1);
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 0u);
}

// Walks through the failure points in turn. An object that was created must be deleted, and one
// that was opened must also be closed, whichever later step fails. The first failure is the one
// reported: with 5 from the read and 7 from the end, the GUI gets 5.
TEST_F(MailQueries, FailuresReachTheGuiAsTheEndsReason) {
  struct Case {
    const char* what;
    int32_t type;
    int newRc, openRc, beginRc, nextRc, endRc;
    unsigned reason;
    int closes, deletes;
  } cases[] = {
      {"unknown type", 13, 0, 0, 0, 0, 0, 0xFFFF, 1, 1},
      {"no object", 3, 102, 0, 0, 0, 0, 102, 0, 0},
      {"open", 3, 0, 17, 0, 0, 0, 17, 0, 1},
      {"begin", 3, 0, 0, 9, 0, 0, 9, 1, 1},
      {"begin at the end is no failure", 3, 0, 0, 121, 0, 0, 0, 1, 1},
      {"next", 3, 0, 0, 0, 5, 0, 5, 1, 1},
      {"end", 3, 0, 0, 0, 0, 7, 7, 1, 1},
      {"next before end", 3, 0, 0, 0, 5, 7, 5, 1, 1},
  };
  for (const Case& c : cases) {
    script = Script{};
    script.newRc = c.newRc;
    script.openRcs = {c.openRc};
    script.beginRc = c.beginRc;
    script.endRc = c.endRc;
    // Without a scripted code the first read returns 121, an empty list, so the case tests its own
    // step and nothing else.
    if (c.nextRc != 0) {
      Answer a;
      a.rc = c.nextRc;
      script.answers = {a};
    }
    EXPECT_EQ(run(diQueryDatabase, dbQuery(c.type).str()), 0) << c.what;
    EXPECT_TRUE(responses.empty()) << c.what;
    // Vote 1 goes with reason 0, and vote 2 with any failure.
    EXPECT_EQ(vote(), c.reason == 0 ? 1 : 2) << c.what;
    EXPECT_EQ(reason(), c.reason) << c.what;
    EXPECT_EQ(script.closes, c.closes) << c.what;
    EXPECT_EQ(script.deletes, c.deletes) << c.what;
  }
}

TEST_F(MailQueries, MalformedRequestIsRefusedWithoutAnObject) {
  Bytes bad = VerbBytes(VB_diQueryDataBase, 52, 52).ref(25, 0, 400).str();
  EXPECT_EQ(run(diQueryDatabase, bad), 0);
  // The request is refused while it is being read, before the front is asked for an object, so
  // there is nothing to close or delete.
  EXPECT_TRUE(script.configs.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 136u);
}

// This machine has no mail-server plug-in: the real front's code, with the
// numbered message on the console.
TEST_F(MailQueries, WithoutTheMailPluginBothQueriesAnswerItsCode) {
  agent::setMailFronts(nullptr);
  EXPECT_EQ(run(diQueryDatabase, dbQuery(3).str()), 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), static_cast<unsigned>(kVdmRcNoPlugin));
  EXPECT_EQ(messages_test::countCaptured("VLM1619E"), 1) << console();

  EXPECT_EQ(run(diQueryVdmNodes, VerbBytes(VB_diQueryVdmNodes, 14, 14).str()), 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), static_cast<unsigned>(kVdmRcNoPlugin));
  // The captured messages add up over the test, so 2 means one message from each query.
  EXPECT_EQ(messages_test::countCaptured("VLM1619E"), 2) << console();
}

}  // namespace
