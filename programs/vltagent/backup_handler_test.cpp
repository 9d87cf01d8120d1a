// The backup, preview and small requests of the agent: their verbs against
// the layout tables, and the handlers over a recording fake controller with
// a loopback GUI reading what they answer.
#include "programs/vltagent/backup_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/inter_client_verbs.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/linked_list.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/core/dates.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/options/policy_object.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/backup_kinds.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/backup_verbs.h"
#include "programs/vltagent/preview_request.h"
#include "programs/vltagent/return_code_map.h"
#include "programs/vltagent/service_requests.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;
using verb_test::hex;
using verb_test::VerbPeer;

const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
// Cuts the buffer to the length the verb states in its own header, so a header claiming too much
// lets the tests' fill bytes into the comparison, and one claiming too little drops real data.
Bytes packed(const std::vector<uint8_t>& buffer) {
  return Bytes(reinterpret_cast<const char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
}
// Input shorter than 12 bytes counts as type 0, which keeps the header look-up from reading past
// an empty or truncated reply.
uint32_t typeOf(const Bytes& b) { return b.size() >= 12 ? dicu::verbTypeOf(u(b), nullptr) : 0; }
// Reads two bytes, high byte first: 0B BB gives 3003. The casts to uint8_t matter because a signed
// char such as BB would otherwise widen to a negative number. The offset is not checked, so the
// caller must know the verb is long enough.
uint16_t u16At(const Bytes& b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}
Bytes ucs(const std::string& text) { return VerbBytes::ucs2(text); }

// ---- The verbs --------------------------------------------------------------------

TEST(BackupVerbs, BeginBackupRespWithoutDomainPutsTheDateAtOffsetZero) {
  // The buffer starts out as 0xEE, not zero, so a fixed byte the packer forgets to write differs
  // from the zeros expected below.
  std::vector<uint8_t> buffer(dicu::kMaxAgentVerb, 0xEE);
  dicu::BeginBackupResp resp;
  resp.archDescription = "12/29/2026";
  // The forced flags start at byte 25 of the verb, so index 7 is the lone 01 expected at byte 32,
  // directly before the date's reference.
  resp.forced[7] = 1;
  ASSERT_EQ(dicu::dicuPackBeginBackupResp(buffer.data(), resp), 0);
  // 52 fixed bytes and the 20 of the date; incrSpeed 1 and archSymLink 1
  // by default; the domain reference (0, 0), the date's (0, 20).
  Bytes want = hex("00 00 08 A5 00 01 24 00 00 00 00 48 00 01") + Bytes(4, '\0') +
               hex("01 00 00 00 00 00 00") + Bytes(7, '\0') + hex("01") + hex("00 00 00 14") +
               hex("01 00 00") + Bytes(12, '\0') + ucs("12/29/2026");
  EXPECT_EQ(ic_test::hexOf(packed(buffer)), ic_test::hexOf(want));
}

TEST(BackupVerbs, BeginBackupRespPutsTheDomainListFirstAndTheDateBehindIt) {
  std::vector<uint8_t> buffer(dicu::kMaxAgentVerb, 0xEE);
  dicu::BeginBackupResp resp;
  resp.domainList = "/srv\\//data\\/";
  resp.archDescription = "1/2/2027";
  resp.incrSpeed = 2;
  resp.archSymLink = 0;
  ASSERT_EQ(dicu::dicuPackBeginBackupResp(buffer.data(), resp), 0);
  Bytes verb = packed(buffer);
  // Text travels as two bytes a character: the 13 characters of the domain list take 26 bytes and
  // the 8 of the date 16, behind the 52 fixed bytes.
  ASSERT_EQ(verb.size(), 52u + 26u + 16u);
  EXPECT_EQ(ic_test::hexOf(verb.substr(21, 4)), ic_test::hexOf(hex("00 00 00 1A")));
  // A reference is a two-byte offset and a two-byte length, the offset counted from the end of the
  // fixed part. The date therefore starts at 0x1A (26), right after the domain list, and is 0x10
  // (16) bytes long.
  EXPECT_EQ(ic_test::hexOf(verb.substr(33, 4)), ic_test::hexOf(hex("00 1A 00 10")));
  EXPECT_EQ(verb.substr(52, 26), ucs("/srv\\//data\\/"));
  EXPECT_EQ(verb.substr(78), ucs("1/2/2027"));
  EXPECT_EQ(verb[18], 2);
  EXPECT_EQ(verb[37], 0);
}

TEST(BackupVerbs, BackupDbRespIsTwentyThreeBytesOfZeroTotal) {
  std::vector<uint8_t> buffer(64, 0xEE);
  ASSERT_EQ(dicu::dicuPackBackupDbResp(buffer.data(), 0), 0);
  // The stated length 0x17 is 23: the 14 bytes up to here and nine zeros, although the buffer was
  // filled with 0xEE.
  Bytes want = hex("00 00 08 A5 00 01 A1 00 00 00 00 17 00 01") + Bytes(9, '\0');
  EXPECT_EQ(ic_test::hexOf(packed(buffer)), ic_test::hexOf(want));
}

TEST(BackupVerbs, GetIEInfoRespClaimsOnlyWhatItCarries) {
  std::vector<uint8_t> buffer(dicu::kMaxAgentVerb, 0xEE);
  ASSERT_EQ(dicu::dicuPackGetIEInfoResp(buffer.data(), "EXCLUDE /tmp/*", "/opt/vlt.sys"), 0);
  Bytes verb = packed(buffer);
  ASSERT_EQ(verb.size(), 38u + 28u + 24u);
  // The length 0x5A is 90, the sum of 38 fixed bytes, 28 for the statement and 24 for the path.
  // The first reference follows at byte 14 with offset 0 and length 0x1C.
  EXPECT_EQ(ic_test::hexOf(verb.substr(0, 18)),
            ic_test::hexOf(hex("00 00 08 A5 00 01 59 00 00 00 00 5A 00 01 00 00 00 1C")));
  EXPECT_EQ(ic_test::hexOf(verb.substr(18, 4)), ic_test::hexOf(hex("00 1C 00 18")));
  // The rest of the fixed part has to be cleared by the packer, because the buffer came in filled
  // with 0xEE.
  EXPECT_EQ(verb.substr(22, 16), Bytes(16, '\0'));
  EXPECT_EQ(verb.substr(38, 28), ucs("EXCLUDE /tmp/*"));
}

// A round trip through two separate pieces of code, the client's packer and the agent's unpacker,
// so an offset changed in one but not in the other shows up as a wrong field here.
TEST(BackupVerbs, ABackupPackedByTheClientHalfUnpacksIntoItsFields) {
  diBackupReq_t r = {};
  r.confirms = 30;
  r.node = "ALPHA";
  r.fs = "/home";
  r.hl = "/user";
  r.ll = "/*";
  r.backupType = 4;
  r.isSubdirsIncluded = 1;
  r.archDescription = "monthly";
  r.compression = 1;
  r.overrideInclExclList = "MONTHLY";
  // This value needs more than 16 bits, so a field packed or read as two bytes would come back as
  // 0.
  r.objectType = 0x20000;
  r.archSymLink = 2;
  r.finished = 1;
  r.actionType = 7;
  r.vdmCfgPath = "/etc/mail.cfg";
  r.parentGroupIdHi = 1;
  r.parentGroupIdLo = 2;
  // Both the highest and the lowest bit are set, which exposes a truncated or byte-swapped field.
  r.vssBitMap = 0x80000001u;
  r.diffSnapshotType = 3;
  std::vector<uint8_t> buffer(dicu::kMaxAgentVerb, 0);
  ASSERT_EQ(iccuPackDiBackup(buffer.data(), &r), 0);
  dicu::BackupRequest got;
  ASSERT_EQ(dicu::dicuUnpackBackupRequest(buffer.data(), &got), 0);
  EXPECT_EQ(got.confirms, 30);
  EXPECT_EQ(got.node, "ALPHA");
  EXPECT_EQ(got.fs, "/home");
  EXPECT_EQ(got.hl, "/user");
  EXPECT_EQ(got.ll, "/*");
  EXPECT_EQ(got.backupType, 4);
  EXPECT_EQ(got.isSubdirsIncluded, 1);
  EXPECT_EQ(got.archDescription, "monthly");
  EXPECT_EQ(got.compression, 1);
  EXPECT_EQ(got.overrideInclExclList, "MONTHLY");
  EXPECT_EQ(got.objectType, 0x20000u);
  EXPECT_EQ(got.archSymLink, 2);
  EXPECT_EQ(got.finished, 1);
  EXPECT_EQ(got.actionType, 7u);
  EXPECT_EQ(got.vdmCfgPath, "/etc/mail.cfg");
  EXPECT_EQ(got.parentGroupIdHi, 1u);
  EXPECT_EQ(got.parentGroupIdLo, 2u);
  EXPECT_EQ(got.vssBitMap, 0x80000001u);
  EXPECT_EQ(got.diffSnapshotType, 3);
}

TEST(BackupVerbs, MalformedBackupsAreRefused) {
  Bytes good = VerbBytes(0x12500, 186, 186).ucs(20, "/h").str();
  dicu::BackupRequest got;
  ASSERT_EQ(dicu::dicuUnpackBackupRequest(u(good), &got), 0);
  // The reference claims 40 bytes behind the fixed part, but no data was appended there, so
  // following it would read past the end of the verb.
  Bytes outside = VerbBytes(0x12500, 186, 186).ref(20, 0, 40).str();
  EXPECT_EQ(dicu::dicuUnpackBackupRequest(u(outside), &got), 136);
  // 32 characters are too many for the class name at offset 54, even though the reference itself
  // lies inside the verb.
  Bytes longClass = VerbBytes(0x12500, 186, 186).ucs(54, std::string(32, 'M')).str();
  EXPECT_EQ(dicu::dicuUnpackBackupRequest(u(longClass), &got), 136);
  // With 100 bytes the verb ends before the 186 of the fixed part, so the later fields do not
  // exist.
  Bytes shortVerb = VerbBytes(0x12500, 100, 100).str();
  EXPECT_EQ(dicu::dicuUnpackBackupRequest(u(shortVerb), &got), 136);
}

TEST(BackupVerbs, FinalMessagesFollowTheirTable) {
  struct Case {
    int rc;
    int msg;
  } cases[] = {{0, 0}, {11, 5012}, {124, 1071}, {170, 1135}, {3008, 1135}, {601, 1072},
               {3018, 1151}, {3019, 1151}, {3020, 1153}, {3021, 1153}};
  for (const Case& c : cases) EXPECT_EQ(finalMessageNumber(c.rc), c.msg) << c.rc;
  // Codes without an entry of their own in the table get their number from diMap, so the
  // expectation is computed, not written out.
  EXPECT_EQ(finalMessageNumber(3000), diMap(3000));
  EXPECT_EQ(finalMessageNumber(934), diMap(934));
}

// ---- The handlers over a recording fake controller --------------------------------

struct Queued {
  // The strings are copies, because the fake request deletes the file specification as soon as it
  // has recorded it.
  std::string fs, hl, ll;
  uint32_t backType;
  std::string description;
  std::vector<std::string> names;  // a mail-server request's object names
};
// Holds both directions of the fakes' traffic: counters and lists they write, and the return codes
// a test sets beforehand to steer the handlers.
struct Record {
  int controllersMade = 0;
  int controllersDeleted = 0;
  int waits = 0;
  int waitRc = 0;
  int checkRc = 0;
  int forcedRc = 0;
  bool waitedBeforeFirstAnswer = false;
  std::vector<Queued> queued;
  std::vector<int> funcStates;
  std::vector<std::string> previewed;
};
// The members of BackupCalls are plain function pointers, so the lambdas in fakeCalls cannot
// capture anything and reach the running test's record through this global. It has to be set
// whenever the fakes are installed.
Record* rec = nullptr;
// Stand-ins for controllers: never dereferenced by the fakes.
alignas(DccBackupController) char fakeControllers[8][sizeof(void*)];

// Starts from the defaults and replaces the members one by one. A member added to BackupCalls
// later will call the real function in these tests until it gets a fake here.
agent::BackupCalls fakeCalls() {
  agent::BackupCalls c = agent::defaultBackupCalls();
  c.newController = [] {
    // The address serves merely as a non-null handle. The index wraps, so the ninth controller of
    // a test would get the first one's address again, while the count goes on.
    return reinterpret_cast<DccBackupController*>(fakeControllers[rec->controllersMade++ % 8]);
  };
  c.init = [](DccBackupController*, Thread_o*, std::atomic<int>*, Sess_o*, Sess_o*, uint32_t, int,
              cliFuncState_t state, int) {
    rec->funcStates.push_back(state);
    return 0;
  };
  c.setOutput = [](DccBackupController*, DccStatusOutput*) {};
  c.request = [](DccBackupController*, Sess_o*, backupSpec* spec) {
    fileSpec_t* fs = spec->fileSpecP;
    Queued q{fs != nullptr && fs->fs ? fs->fs : "", fs != nullptr && fs->hl ? fs->hl : "",
             fs != nullptr && fs->ll ? fs->ll : "", spec->backType,
             spec->archDescription ? spec->archDescription : "", {}};
    // Walks the list from null, which asks for the first node, until null comes back. The names
    // are copied out, since the list belongs to the request.
    if (LinkedList_t* list = spec->objEnumGroupList; list != nullptr)
      for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
        q.names.push_back(static_cast<const char*>(list->GetData(list, n)));
    rec->queued.push_back(q);
    // A queued request hands its file specification over.
    fmDeleteFileSpec(fs);
    return 0;
  };
  c.boolRequest = [](DccBackupController*, baCtype_t code) {
    // Reports the controller as finished from the start and answers 0 to every other query, so a
    // handler asking for its state sees a backup that is done.
    return code == bacGetFinished ? 1 : 0;
  };
  c.wait = [](DccBackupController*, int) {
    ++rec->waits;
    return rec->waitRc;
  };
  c.errorFileSpec = [](DccBackupController*) -> fileSpec_t* { return nullptr; };
  c.taskObject = [](DccBackupController*) -> DccTaskStatus* { return nullptr; };
  // Counts and frees nothing, as the handle points into a static array.
  c.deleteController = [](DccBackupController*) { ++rec->controllersDeleted; };
  c.mountEntries = [](fsMountEntry_t** list, int) {
    *list = nullptr;
    return 0;
  };
  c.loadClientTable = [](corrCTable_t*, uint16_t) { return 0; };
  c.checkSession = [](Sess_o*, int) { return rec->checkRc; };
  c.isForced = [](clientOptions*, int, int* forced) {
    *forced = 0;
    return rec->forcedRc;
  };
  c.preview = [](Sess_o*, backupSpec* spec, FILE* file) {
    fileSpec_t* fs = spec->fileSpecP;
    std::string name = std::string(fs->fs) + "|" + (fs->hl ? fs->hl : "") + "|" + (fs->ll ? fs->ll : "");
    rec->previewed.push_back(name);
    // Writes to the file the handler opened, which lets a test check that several selections ended
    // up in one listing.
    fprintf(file, "%s\n", name.c_str());
    return 0;
  };
  c.signedOn = [](Sess_o*) { return 1; };
  return c;
}

// High byte first. The braces matter: with parentheses the two values would be taken as a count
// and a fill character, as in Bytes(4, '\0').
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
// The length in front includes its own two bytes and the two of the code. item(3010, "BKONLY") is
// therefore 10 bytes long and starts with 00 0A 0B C2.
Bytes item(uint16_t code, const Bytes& data) {
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}
// Items nest by using packed items as the data of an outer one. For the name "B" the inner items
// take 5 and 8 bytes, so the whole group is 17 bytes.
Bytes group(uint16_t kind, const char* name, uint32_t number) {
  return item(kind, item(4010, name) + item(4020, four(number)));
}
// STANDARD: the default class with both groups and ARONLY with an archive
// group; BKONLY and ARONLY alone: sets of that one class.
Bytes policyItems(const std::string& set) {
  const Bytes bkonly = item(3000, item(3010, "BKONLY") + item(3020, four(2)) + group(4000, "B", 21));
  const Bytes aronly = item(3000, item(3010, "ARONLY") + item(3020, four(3)) + group(4001, "A", 32));
  const Bytes head = item(2010, "DOM") + item(2060, four(9));
  if (set == "BKONLY") return head + item(2040, "BKONLY") + item(2050, four(2)) + bkonly;
  if (set == "ARONLY") return head + item(2040, "ARONLY") + item(2050, four(3)) + aronly;
  // Reached for any other name too, so a misspelt set silently becomes STANDARD. The set carries
  // ARONLY as a second class, which the override test needs: it names that class while STANDARD is
  // the default.
  return head + item(2040, "STANDARD") + item(2050, four(1)) +
         item(3000, item(3010, "STANDARD") + item(3020, four(1)) + group(4000, "B", 11) +
                        group(4001, "A", 12)) +
         aronly;
}

// Runs the handlers directly on the test's thread, with agentSess connected to the peer that plays
// the GUI. A test puts a verb in the session's buffer, calls the handler, flushes, and reads the
// answer from the peer. The record tells what reached the controller, and the server session
// exists without a server behind it.
class AgentBackup : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal assertion in the base class returns from its own SetUp but not from this one, so the
    // failure has to be checked before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(slots.start());
    // The record comes before the fakes are installed, because they dereference rec without a
    // check.
    rec = &record;
    calls = fakeCalls();
    agent::setBackupCalls(&calls);
    agentSess = agent_test::openGuiSession(guiOptions, peer);
    ASSERT_NE(agentSess, nullptr);
    serverOptions.compression = 0;
    serverOptions.backupRegistry = 1;
    serverSess = new_SessionObject(&serverOptions, 0);
    ASSERT_NE(serverSess, nullptr);
    // The session shares the fixture's options object, so a test can change an option before a
    // verb and read back what the handler did to it.
    serverSess->sessOptions = &serverOptions;
    loadPolicy("STANDARD");
  }
  // Runs even when SetUp stopped early, hence the null checks. The order matters: the record left
  // in key 6 is released while the fakes are still installed, since the real controller code must
  // not get a fake handle, and rec is cleared after they are gone.
  void TearDown() override {
    if (Thread_o* mgr = slots.mgr; mgr != nullptr) {
      diCleanUpControllerInfo(mgr->returnTSD(mgr, agent::kKeyControllerInfo));
      // Empties the slot whatever the clean-up did, so that stopping the slots finds no pointer to
      // a released record.
      mgr->setTSD(mgr, nullptr, agent::kKeyControllerInfo);
    }
    agent::setBackupCalls(nullptr);
    rec = nullptr;
    if (serverSess != nullptr) delete_SessionObject(serverSess);
    if (agentSess != nullptr) delete_SessionObject(agentSess);
    slots.stop();
    comm_test::CatalogueCase::TearDown();
  }
  // Fills the session's own policy object from canned items.
  void loadPolicy(const char* defaultClass) {
    // Borrowed from the session, which goes on owning it; the fixture does not free it.
    policy = serverSess->policyObject;
    ASSERT_NE(policy, nullptr);
    Bytes items = policyItems(defaultClass);
    ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(policy, 21, u(items),
                                                    static_cast<uint16_t>(items.size()), 0),
              0);
    // The object holds two policy sets, and the two are exchanged after the fill. This makes a
    // repeated call within one test take effect, as MissingCopyGroupsEndTheTransaction relies on.
    std::swap(policy->primary, policy->secondary);
  }
  // Puts the verb in the agent session's buffer, as received.
  void received(const Bytes& verb) {
    // Overwrites whatever the buffer held and does not check the size, so it belongs directly
    // before the handler call, with a verb that fits the session's buffer.
    std::memcpy(agentSess->sessGetBufferP(), verb.data(), verb.size());
  }
  // Returns the handler's own code, which is not the result the GUI sees: a refused backup can
  // return 0 here and still vote 2 in its diEndTxn, which endTxn reads.
  int backup(const Bytes& verb) {
    received(verb);
    int rc = diBackup(serverSess, agentSess, &userData);
    agentSess->sessFlushVerb();
    return rc;
  }
  // The verbs the GUI received up to its diEndTxn: vote and reason.
  std::pair<int, int> endTxn(std::vector<Bytes>* before = nullptr) {
    // The bound and the empty read keep a handler that does not answer from hanging the test or
    // looping on other verbs.
    for (int i = 0; i < 20; ++i) {
      Bytes verb = peer.readVerb(10000);
      if (verb.empty()) break;
      // The vote is the byte at 14 and the reason the two bytes after it. The reason is read
      // unsigned, so -1 comes back as 0xFFFF.
      if (typeOf(verb) == 0x10C00u) return {static_cast<uint8_t>(verb[14]), u16At(verb, 15)};
      if (before != nullptr) before->push_back(verb);
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a pair returned that no real answer can equal.
    ADD_FAILURE() << "no diEndTxn";
    return {-1, -1};
  }
  static Bytes diBackupVerb(const std::string& fs, const std::string& hl, const std::string& ll,
                            uint8_t type, uint8_t finished) {
    VerbBytes v(0x12500, 186, 186);
    v.ucs(20, fs).u8(32, type).u8(69, finished);
    // An empty part is left out altogether, so its reference stays zero. The file space above is
    // written even when empty.
    if (!hl.empty()) v.ucs(24, hl);
    if (!ll.empty()) v.ucs(28, ll);
    return v.str();
  }

  agent_test::ThreadSlots slots;
  Record record;
  agent::BackupCalls calls{};
  VerbPeer peer;
  clientOptions guiOptions = {};
  clientOptions serverOptions = {};
  Sess_o* agentSess = nullptr;
  Sess_o* serverSess = nullptr;
  policyObject_t* policy = nullptr;
  // Carries the process record from one verb to the next. Tests reset it to play a new transaction
  // and leave it alone where a kill must still find the running backup.
  diUserData userData;
};

TEST_F(AgentBackup, TwoVerbsOfOneTransactionShareOneControllerAndTheFirstIsAnsweredAtOnce) {
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 0)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(record.waits, 0) << "the first verb waited";
  EXPECT_EQ(userData.kind, kDiUserDataProcessRecord);
  userData = diUserData{};  // diBeginTxn
  EXPECT_EQ(backup(diBackupVerb("/h", "/b", "/y", 2, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(record.controllersMade, 1);
  EXPECT_EQ(record.controllersDeleted, 1);
  EXPECT_EQ(record.waits, 1);
  ASSERT_EQ(record.queued.size(), 2u);
  EXPECT_EQ(record.queued[1].hl, "/b");
  // One entry for two verbs: the second found the record in key 6 and did not initialise a
  // controller again.
  EXPECT_EQ(record.funcStates, std::vector<int>{kCliFuncBackup});
}

TEST_F(AgentBackup, ABackupAfterAFailedOneStartsANewController) {
  record.waitRc = 3021;
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 1)), 0);
  // A failure reported by the controller's wait travels in the reason, while the vote stays 1 and
  // the handler returns 0.
  EXPECT_EQ(endTxn(), std::make_pair(1, 3021));
  record.waitRc = 0;
  userData = diUserData{};
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(record.controllersMade, 2);
  EXPECT_EQ(record.controllersDeleted, 2);
}

TEST_F(AgentBackup, ASnapshotDifferenceOpeningATransactionIsRefused) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(backup(diBackupVerb("/h", "", "", 44, 1)), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VLM2835E"), std::string::npos) << out;
  // The reason is -1 cut to 16 bits.
  EXPECT_EQ(endTxn(), std::make_pair(2, 0xFFFF));
  EXPECT_TRUE(record.queued.empty());
  // Compares the two counts instead of naming a number, so the test holds whether the refusal
  // comes before or after a controller is made, as long as none is left over.
  EXPECT_EQ(record.controllersDeleted, record.controllersMade);
  // In an open transaction a later one is an incremental of its file space.
  userData = diUserData{};
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 0)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  userData = diUserData{};
  EXPECT_EQ(backup(diBackupVerb("/h", "", "", 44, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  ASSERT_EQ(record.queued.size(), 2u);
  EXPECT_EQ(record.queued[1].backType, 44u);
  EXPECT_EQ(record.queued[1].fs, "/h");
}

TEST_F(AgentBackup, MissingCopyGroupsEndTheTransaction) {
  // This set's class has just an archive group, so a selective backup (type 2) ends with 3000.
  // BKONLY below is the reverse: an archive (type 4) finds no archive group and ends with 3001.
  loadPolicy("ARONLY");
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 3000));
  loadPolicy("BKONLY");
  userData = diUserData{};
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 4, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 3001));
  EXPECT_TRUE(record.queued.empty());
  EXPECT_EQ(record.controllersDeleted, record.controllersMade);
}

TEST_F(AgentBackup, AKillAfterTheFirstVerbAbortsWithItsCodeAndReleasesTheController) {
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 0)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  // The kill carries its code, 5, at byte 14. It reaches the backup through userData, which is why
  // that is not reset after the first verb here.
  received(VerbBytes(0x14D00, 30, 30).u16(14, 5).str());
  EXPECT_EQ(diEndProc(serverSess, agentSess, &userData), 5);
  agentSess->sessFlushVerb();
  EXPECT_EQ(endTxn(), std::make_pair(2, 5));
  EXPECT_EQ(record.controllersDeleted, 1);
  EXPECT_EQ(agent::controllerInfoOfThread(), nullptr);
}

TEST_F(AgentBackup, TheOptionsOfTheRequestApply) {
  serverOptions.compression = 1;
  // compression 0 leaves COMPRESSION on; a file space turns BACKUPREGISTRY off.
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(serverOptions.compression, 1);
  EXPECT_EQ(serverOptions.backupRegistry, 0);
}

TEST_F(AgentBackup, AnArchiveClassIsPutBackAfterTheVerbAndDefaultLeavesThePairs) {
  // The pairs are recognised by address: the test compares pointers to find out whether the
  // handler put back the ones it met.
  overRideMC own6 = {nullptr, nullptr}, own8 = {nullptr, nullptr};
  policy->psqSetOverRideMC(policy, kPsqOverRideArchMC, &own6);
  policy->psqSetOverRideMC(policy, kPsqOverRideArchDirMC, &own8);
  // Runs once with a successful backup and once with a failing one, because the pairs must be
  // restored on both paths.
  for (uint32_t waitRc : {0u, 3021u}) {
    record.waitRc = static_cast<int>(waitRc);
    userData = diUserData{};
    Bytes verb = VerbBytes(0x12500, 186, 186).ucs(20, "/h").ucs(28, "/x").u8(32, 4).u8(69, 1)
                     .ucs(54, "ARONLY").str();
    EXPECT_EQ(backup(verb), 0);
    EXPECT_EQ(endTxn().first, 1);
    EXPECT_EQ(policy->psqGetOverRideMC(policy, kPsqOverRideArchMC), &own6) << waitRc;
    EXPECT_EQ(policy->psqGetOverRideMC(policy, kPsqOverRideArchDirMC), &own8) << waitRc;
  }
  userData = diUserData{};
  record.waitRc = 0;
  Bytes verb = VerbBytes(0x12500, 186, 186).ucs(20, "/h").ucs(28, "/x").u8(32, 4).u8(69, 1)
                   .ucs(54, "DEFAULT").str();
  EXPECT_EQ(backup(verb), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(policy->psqGetOverRideMC(policy, kPsqOverRideArchMC), &own6);
  // With DEFAULT the caller's pair stays in place, but its class pointer now equals what a look-up
  // without a name returns, the set's default class.
  EXPECT_EQ(own6.mcP, policy->psqGetMC(policy, nullptr, 0));
}

TEST_F(AgentBackup, ARefusedRequestIsReportedForItsFileSpace) {
  fileSpec_t* fs = fmNewFileSpec("/h", "", "");
  ASSERT_NE(fs, nullptr);
  backupSpec spec = baInitDefaultSpec(fs, 0);
  EXPECT_EQ(agent::reportRefusedRequest(agentSess, &spec, 3003, nullptr), 0);
  fmDeleteFileSpec(fs);
  // The expected 0x46 (70) bytes are 66 fixed ones and the four of "/h". Bytes 35 and 36 hold 0B
  // BB, the code 3003.
  Bytes want = hex("00 00 08 A5 00 01 26 00 00 00 00 46 00 01 00 00 00 04") + Bytes(16, '\0') +
               hex("FF 0B BB 42") + Bytes(28, '\0') + hex("00 2F 00 68");
  EXPECT_EQ(ic_test::hexOf(peer.readVerb()), ic_test::hexOf(want));
}

TEST_F(AgentBackup, TheKindsShapeWhatIsQueued) {
  // An incremental without file space and without a domain: 3003, reported
  // first with diBackupResp.
  serverOptions.implicitLocal = 0;
  std::vector<Bytes> before;
  EXPECT_EQ(backup(diBackupVerb("", "", "", 0, 1)), 0);
  // The report for the refused request goes out ahead of the diEndTxn, so it is collected in
  // before on the way there.
  EXPECT_EQ(endTxn(&before), std::make_pair(2, 3003));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(typeOf(before[0]), 0x12600u);
  EXPECT_EQ(u16At(before[0], 35), 3003);

  // The root alone becomes "/*"; another file space alone keeps its name.
  userData = diUserData{};
  EXPECT_EQ(backup(diBackupVerb("/", "", "", 2, 0)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  userData = diUserData{};
  EXPECT_EQ(backup(diBackupVerb("/srv", "", "", 2, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  // Two requests out of three verbs, since the refused incremental did not reach the controller.
  ASSERT_EQ(record.queued.size(), 2u);
  EXPECT_EQ(record.queued[0].ll, "/*");
  EXPECT_EQ(record.queued[1].ll, "");
}

TEST_F(AgentBackup, ADomainSkipsSystemKeywordsAndEntriesWithAPath) {
  serverOptions.implicitLocal = 0;
  // Two keywords to skip, one entry with a path that fails, and two usable file systems. The
  // usable ones stand between and after the others, so stopping at a skipped or failed entry would
  // lose /proc.
  for (const char* name : {"SYSTEMSTATE", "/", "SYSTEMOBJECT", "/no/such/fs/entry", "/proc"})
    ASSERT_EQ(optAddDomainEntry(name, &serverOptions.domainList), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(backup(diBackupVerb("", "", "", 0, 1)), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The entry with a path: 1071 and 163, and the loop went on.
  EXPECT_NE(out.find("VLM1071E"), std::string::npos) << out;
  std::vector<Bytes> before;
  auto end = endTxn(&before);
  ASSERT_EQ(record.queued.size(), 2u);
  EXPECT_EQ(record.queued[0].fs, "/");
  EXPECT_EQ(record.queued[1].fs, "/proc");
  EXPECT_EQ(record.queued[1].ll, "/*");
  EXPECT_EQ(end, std::make_pair(1, 0)) << "the last entry decides";
  // The test added these entries to the fixture's options itself, so it also frees them.
  optFreeDomainList(&serverOptions.domainList);
}

TEST_F(AgentBackup, TheConsistencyCheckRefusesSnapshotDifferencesWithVirtualMountPoints) {
  ASSERT_EQ(optAddDomainEntry("/vmp", &serverOptions.virtualMountPoints), 1);
  backupSpec spec = baInitDefaultSpec(nullptr, 44);
  std::string generic;
  EXPECT_EQ(CheckOptionsConsistency(serverSess, &spec, &generic), -1);
  EXPECT_EQ(generic, "VIRTUALMOUNTPOINT");
  ASSERT_NE(spec.errMsgId, nullptr);
  EXPECT_STREQ(spec.errMsgId, "CLI_InconsistentOptions");
  // The check allocates the message id and the holder of the spec frees it. The pointer is set to
  // null below, before the spec is used again, so the freed id is not met a second time.
  vltFree(spec.errMsgId, __FILE__, __LINE__);
  // An incremental with the same virtual mount point passes, which shows that the refusal depends
  // on the combination. The name left in generic by the first call has to be emptied by this one.
  spec.backType = 0;
  spec.errMsgId = nullptr;
  EXPECT_EQ(CheckOptionsConsistency(serverSess, &spec, &generic), 0);
  EXPECT_EQ(generic, "");
  optFreeDomainList(&serverOptions.virtualMountPoints);
}

TEST_F(AgentBackup, AMailServerTransactionQueuesOneRequestHoldingEveryName) {
  // A record on the stack, handed over directly and not stored in key 6. No clean-up will find it,
  // so the test deletes its name list at the end.
  controllerInfo_t info;
  auto* controller = reinterpret_cast<DccBackupController*>(fakeControllers[0]);
  const char* names[][3] = {{"/db", "/a", "/one"}, {"/db", "", "/two"}, {"/db", "/b", "/three"}};
  for (int i = 0; i < 3; ++i) {
    fileSpec_t* fs = fmNewFileSpec(names[i][0], names[i][1], names[i][2]);
    ASSERT_NE(fs, nullptr);
    backupSpec spec = baInitDefaultSpec(fs, 34);
    EXPECT_EQ(BackVerdmail(serverSess, agentSess, &spec, controller, &info, i == 2 ? 1 : 0), 0);
    if (i < 2) {
      EXPECT_TRUE(record.queued.empty()) << "queued before the last verb";
      // Until the last call the file specification still belongs to the caller. The last one is
      // queued, and the fake request deletes it, so freeing it here as well would be a double
      // free.
      fmDeleteFileSpec(fs);
    }
  }
  ASSERT_EQ(record.queued.size(), 1u);
  // A name is the middle and last part joined, without the file space: "/a" and "/one" give
  // "/a/one", and an empty middle part leaves "/two". The order of the verbs is kept.
  EXPECT_EQ(record.queued[0].names, (std::vector<std::string>{"/a/one", "/two", "/b/three"}));
  delete_LinkedList(info.vdmList);
}

TEST_F(AgentBackup, ANasRequestWithoutTheConnectionsNasObjectAnswersTwo) {
  std::vector<Bytes> before;
  EXPECT_EQ(backup(diBackupVerb("/vol", "", "", 24, 1)), 0);
  EXPECT_EQ(endTxn(&before), std::make_pair(2, agent::kRcNoNasObject));
  EXPECT_TRUE(record.queued.empty());
}

TEST_F(AgentBackup, BeginBackupFailsQuietlyWhenAForcedLookUpFails) {
  record.forcedRc = 400;
  // The look-up's 400 comes back multiplied by 8, that is 3200. The GUI gets nothing at all, which
  // the read for a single byte below confirms.
  EXPECT_EQ(diBeginBackup(serverSess, agentSess, &userData), 8 * 400);
  agentSess->sessFlushVerb();
  EXPECT_TRUE(peer.readExactly(1, 500).empty());
  record.forcedRc = 0;
  serverOptions.memoryEfficientBackup = 1;
  serverOptions.archSymLinkAsFile = 2;
  EXPECT_EQ(diBeginBackup(serverSess, agentSess, &userData), 0);
  Bytes verb = peer.readVerb();
  ASSERT_EQ(typeOf(verb), 0x12400u);
  // The option memoryEfficientBackup 1 is answered as incrSpeed 2 at byte 18, and
  // archSymLinkAsFile 2 as archSymLink 0 at byte 37; neither is passed on unchanged.
  EXPECT_EQ(verb[18], 2);
  EXPECT_EQ(verb[37], 0);
  EXPECT_EQ(ic_test::hexOf(verb.substr(21, 4)), ic_test::hexOf(hex("00 00 00 00")));
  nfDate today{};
  dateLocal(&today);
  char date[64] = {}, time[64] = {};
  dateFmt(&today, date, time);
  // With no domain list the date is the first text, so it starts right behind the 52 fixed bytes.
  EXPECT_EQ(verb.substr(52), ucs(date));
}

TEST_F(AgentBackup, ADisconnectAfterTheFirstVerbLeavesNoController) {
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 0)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  // The unfinished transaction must really be open at this point, or the checks after the clean-up
  // would hold without it having done anything.
  ASSERT_NE(agent::controllerInfoOfThread(), nullptr);
  // What the session thread's end runs for key 6.
  diCleanUpControllerInfo(agent::controllerInfoOfThread());
  EXPECT_EQ(record.controllersDeleted, 1);
  EXPECT_EQ(agent::controllerInfoOfThread(), nullptr);
}

TEST_F(AgentBackup, ASnapshotReleasesTheBackupLeftOpen) {
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 0)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  userData = diUserData{};
  testing::internal::CaptureStdout();
  // userData was reset above, so the open backup can be found through key 6 alone.
  EXPECT_EQ(diSnapshot(serverSess, agentSess, &userData), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VLM2835E"), std::string::npos);
  EXPECT_EQ(endTxn(), std::make_pair(2, 0xFFFF));
  EXPECT_EQ(record.controllersDeleted, 1);
  EXPECT_EQ(agent::controllerInfoOfThread(), nullptr);
  // The next backup is a transaction of its own.
  EXPECT_EQ(backup(diBackupVerb("/h", "/a", "/x", 2, 1)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  // A second controller was made because the snapshot had released the first. Had the old record
  // survived, this verb would have joined its transaction.
  EXPECT_EQ(record.controllersMade, 2);
}

TEST_F(AgentBackup, ServiceRequestsAnswerWithoutTheServer) {
  record.checkRc = 137;  // any server request would fail
  EXPECT_EQ(diQryADObjects(serverSess, agentSess, &userData), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 906));
  EXPECT_EQ(diSetupServices(serverSess, agentSess, &userData), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 906));
  received(VerbBytes(0x1A000, 21, 21).ucs(14, "cfg").u8(18, 1).u8(20, 7).str());
  EXPECT_EQ(diBackupDb(serverSess, agentSess, &userData), 0);
  std::vector<Bytes> before;
  EXPECT_EQ(endTxn(&before), std::make_pair(1, 0));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0], hex("00 00 08 A5 00 01 A1 00 00 00 00 17 00 01") + Bytes(9, '\0'));
}

TEST_F(AgentBackup, IncludeExcludeRequestsOnASessionThatCannotSignOn) {
  record.checkRc = 137;
  received(VerbBytes(0x15800, 38, 38).ucs(18, "/h/a").str());
  EXPECT_EQ(diGetIEInfo(serverSess, agentSess, &userData), 0);
  Bytes info = peer.readVerb();
  ASSERT_EQ(typeOf(info), 0x15900u);
  EXPECT_EQ(ic_test::hexOf(info.substr(14, 4)), ic_test::hexOf(hex("00 00 00 00")));
  // The stated length must match what arrived even with no list to send, so an empty text may not
  // leave a length counted for it.
  EXPECT_EQ(dicu::verbLengthOf(u(info)), info.size());
  // A failing statement shows only in resp.
  received(VerbBytes(0x14800, 36, 36).u8(14, 2).u8(15, 1).ucs(16, "/tmp/*").str());
  // The handler returns 0 although the statement failed, so the conversation goes on and the GUI
  // learns of the 137 from the verb.
  EXPECT_EQ(diInclExcl(serverSess, agentSess, &userData), 0);
  Bytes resp = peer.readVerb();
  ASSERT_EQ(typeOf(resp), 0x12000u);
  EXPECT_EQ(u16At(resp, 14), 137);
  // A control character would start another option line: 109.
  record.checkRc = 0;
  received(VerbBytes(0x14800, 36, 36).u8(14, 2).u8(15, 1).ucs(16, "/tmp/*\nPASSWORDACCESS GENERATE")
               .str());
  EXPECT_EQ(diInclExcl(serverSess, agentSess, &userData), 0);
  resp = peer.readVerb();
  ASSERT_EQ(typeOf(resp), 0x12000u);
  // The session check passes this time, so the 109 comes from the line break in the text and not
  // from the session.
  EXPECT_EQ(u16At(resp, 14), 109);
}

// ---- The preview ------------------------------------------------------------------

class AgentPreview : public AgentBackup {
 protected:
  // The offsets differ from those of diBackup: the file space is at 18, the type at 30, finished
  // at 42 and first at 48. Without a name the reference at 49 stays zero and the handler picks the
  // file.
  Bytes previewVerb(const std::string& fs, const std::string& hl, const std::string& ll,
                    uint8_t type, uint8_t first, uint8_t finished, const std::string& name) {
    VerbBytes v(0x14A00, 69, 69);
    v.ucs(18, fs).u8(30, type).u8(42, finished).u8(48, first);
    if (!hl.empty()) v.ucs(22, hl);
    if (!ll.empty()) v.ucs(26, ll);
    if (!name.empty()) v.ucs(49, name);
    return v.str();
  }
  // diPreview: the resp of its diResponse, or -(vote*100000+reason) for a
  // diEndTxn.
  int preview(const Bytes& verb) {
    received(verb);
    handlerRc = diPreview(serverSess, agentSess, &userData);
    agentSess->sessFlushVerb();
    Bytes answer = peer.readVerb();
    // The two kinds of answer stay apart by sign: vote 2 with reason 184 becomes -200184, while a
    // diResponse gives its code as it is, 0 or above.
    if (typeOf(answer) == 0x10C00u) return -(static_cast<uint8_t>(answer[14]) * 100000 + u16At(answer, 15));
    EXPECT_EQ(typeOf(answer), 0x12000u);
    EXPECT_EQ(handlerRc, 0);
    return u16At(answer, 14);
  }
  // Kept separately because preview() returns what the GUI received, and the two can differ: a
  // refused append returns 164 while the GUI is sent reason 0.
  int handlerRc = 0;
  // A file that cannot be opened reads as an empty string, so a missing listing fails the caller's
  // comparison instead of stopping here.
  std::string text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  core_test::TempDir dir;
};

TEST_F(AgentPreview, ThreeSelectionsShareOneFileAndOneController) {
  const std::string file = dir.path() + "/prev.txt";
  testing::internal::CaptureStdout();
  EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 2, 1, 0, file)), 0);
  EXPECT_EQ(preview(previewVerb("/h", "/b", "/y", 2, 0, 0, file)), 0);
  EXPECT_EQ(record.controllersMade, 1);
  EXPECT_EQ(record.controllersDeleted, 0);
  EXPECT_EQ(preview(previewVerb("/h", "/c", "/z", 2, 0, 1, file)), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VLM10010I"), std::string::npos) << out;
  EXPECT_EQ(record.controllersMade, 1);
  EXPECT_EQ(record.controllersDeleted, 1);
  EXPECT_EQ(agent::controllerInfoOfThread(), nullptr);
  // Read after the verb with finished 1, once the record and its open file are gone, so buffered
  // rows have reached the disk.
  const std::string listing = text(file);
  for (const char* row : {"/h|/a|/x", "/h|/b|/y", "/h|/c|/z"})
    EXPECT_NE(listing.find(row), std::string::npos) << row << "\n" << listing;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Other users get no access to the listing, which contains file names.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentPreview, ABareFileSpaceIsPreviewedWhole) {
  EXPECT_EQ(preview(previewVerb("/", "", "", 2, 1, 1, dir.path() + "/p")), 0);
  ASSERT_EQ(record.previewed.size(), 1u);
  EXPECT_EQ(record.previewed[0], "/||/*");
}

TEST_F(AgentPreview, KindsAndCopyGroupsAreChecked) {
  // An unsupported kind is answered with a diResponse holding 4321, unlike a missing copy group,
  // which ends the conversation with a diEndTxn: 184 for the backup group, 186 for the archive
  // group.
  EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 1, 1, 1, dir.path() + "/p")), 4321);
  loadPolicy("ARONLY");
  EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 2, 1, 1, dir.path() + "/p")), -(200000 + 184));
  loadPolicy("BKONLY");
  EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 4, 1, 1, dir.path() + "/p")), -(200000 + 186));
  EXPECT_EQ(record.controllersDeleted, record.controllersMade);
}

TEST_F(AgentPreview, TheFileNameFollowsTheLogDirectory) {
  EXPECT_EQ(agent::previewFileName("", nullptr), "vltprev.txt");
  EXPECT_EQ(agent::previewFileName("", "/var/log/vlt"), "/var/log/vlt/vltprev.txt");
  // A slash at the end of the directory is not doubled, and the absolute name below ignores the
  // directory altogether.
  EXPECT_EQ(agent::previewFileName("mine.txt", "/var/log/vlt/"), "/var/log/vlt/mine.txt");
  EXPECT_EQ(agent::previewFileName("/tmp/mine.txt", "/var/log/vlt"), "/tmp/mine.txt");
  // No log directory: the working directory.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end; later tests, and the removal of the temporary directory, should not run from inside it.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  serverOptions.logDir[0] = '\0';
  EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 2, 1, 1, "")), 0);
  EXPECT_EQ(access((dir.path() + "/vltprev.txt").c_str(), F_OK), 0);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(AgentPreview, ALinkOrAFifoIsNeverOpened) {
  const std::string target = dir.path() + "/target";
  std::ofstream(target) << "keep\n";
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.path() + "/fifo";
  // Opening a FIFO for writing normally blocks until a reader appears, so a handler that opened it
  // would hang instead of answering.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {link, fifo}) {
    // Refused as the first verb's file: 109, which ends the conversation.
    EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 2, 1, 1, name)), -(200000 + 109)) << name;
    EXPECT_EQ(handlerRc, 109);
    // As a later verb's file the open fails as an append does: 164.
    EXPECT_EQ(preview(previewVerb("/h", "/a", "/x", 2, 0, 1, name)), -(200000 + 0)) << name;
    // The GUI sees reason 0 here, so the handler's return code is the one place where the cause is
    // visible.
    EXPECT_EQ(handlerRc, 164);
  }
  // The target still holds its old text, so the link was neither truncated nor appended through.
  EXPECT_EQ(text(target), "keep\n");
  EXPECT_TRUE(record.previewed.empty());
}

}  // namespace
