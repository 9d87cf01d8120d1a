// The archive verbs against a raw verb peer on loopback: bytes laid out from
// the verb tables (one row per capability combination), the names each form
// sends and how, the client key of the normalised insert, the gates of the
// server's level and capabilities, and every refusal, which sends nothing.
#include "common/verbs/archive_verbs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

using backup_verbs_test::dateBytes;
using backup_verbs_test::fakeEncrypt;
using backup_verbs_test::fieldOf;
using backup_verbs_test::four;
using backup_verbs_test::HookCall;
using backup_verbs_test::hookCall;
using backup_verbs_test::idList;
using backup_verbs_test::Layout;
using backup_verbs_test::ListPtr;
using backup_verbs_test::newSpec;
using backup_verbs_test::SpecPtr;
using backup_verbs_test::two;
using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

// The four bytes are the default object record of the insert helper and the record that both
// insert layouts expect, so a change here moves the calls and the expected bytes together.
const Bytes kObjInfo = "ATTR";
// The two halves differ, high word 1 and low word 2, so a builder that swapped them would fail
// against the layouts, which put 1 at offset 37 and 2 at 41 (50 and 54 in the normalised form).
constexpr uint64_t kSize = 0x0000000100000002ULL;
// High word 10 and low word 11. The update and rename layouts write them as 0xA and 0xB, and the
// delete trace prints them as 10.11.
constexpr uint64_t kId = 0x0000000A0000000BULL;

// Splits the id by shifting the upper 32 bits down and by truncating to the lower 32, then joins
// them high word first. 0x0000000100000002 becomes the words 1 and 2. The signal tests build their
// expected id lists with it.
Bytes idBytes(uint64_t id) {
  return four(static_cast<uint32_t>(id >> 32)) + four(static_cast<uint32_t>(id));
}

// The transaction group limit the server gave at sign-on (attribute 25).
template <typename Session>
void setGroupLimit(Session& sess, uint16_t limit) {
  // The limit is the last of eight sign-on values and the other seven are set to zero. The
  // function is a template because some tests pass the owning session pointer and others a raw
  // Sess_o pointer.
  sess->sessFillSCBsignon(0, 0, 0, 0, 0, 0, 0, limit);
}

// The expected ArchIns for the default arguments of the insert helper. The delimiter has moved:
// path "/user" and name "/a.txt" of the file spec travel as "/user/" and "a.txt". The copy group
// number 13 comes before the class number 3. Keep the field calls in the data order of the verb
// table, hl, ll, owner, descr, objInfo, since the references depend on it.
Layout archIns() {
  Layout l(137, 47);
  l.word(4, 7).byte(8, 1).field(9, "/user/").field(13, "a.txt").word(17, 13).word(21, 3);
  l.field(25, "bob").field(29, "monthly").field(33, kObjInfo);
  l.word(37, 1).word(41, 2).byte(45, 0).byte(46, 2);
  return l;
}

// ArchInsNorm up to objInfo; version 2 is 83 bytes long, version 0 70.
Layout archInsNorm(uint8_t version, const char* mcName = "MC3", const char* cgName = "ACG13") {
  // The fixed length is also where the data area starts, so the same strings sit 13 bytes further
  // on in version 2. The key reference at 67 and the bytes up to the fixed length are not set
  // here, because the default insert has no client key.
  Layout l(146, version == 2 ? 83 : 70);
  l.byte(4, version).field(5, "NODE1").field(9, "Linux86").field(13, "DOM").field(17, "/home");
  // Here the class and copy group travel as names, the copy group again first. The names come from
  // the session's policy object, which is why a session must have its policy loaded before this
  // form can be expected.
  l.byte(21, 1).field(22, "/user/").field(26, "a.txt").field(30, cgName).field(34, mcName);
  l.field(38, "bob").field(42, "monthly").field(46, kObjInfo);
  l.word(50, 1).word(54, 2).byte(65, 0).byte(66, 2);
  return l;
}

// Adds to the shared backup case a session whose policy object can name archive classes, and an
// insert call with fixed arguments that match the two layouts above. Tests open a peer, open a
// session on it, call one builder and compare what the peer read.
class ArchiveVerbsTest : public backup_verbs_test::BackupVerbCase {
 protected:
  // Connects with the given function-map bits and loads the policy only when the connection came
  // up. A null result is passed on, so callers assert on it before they use the session. A nonzero
  // largeVerbs asks for a session that may send verbs above 32,768 bytes.
  SessionPtr open(VerbPeer& peer, std::initializer_list<int> bits, int largeVerbs = 0) {
    SessionPtr sess = connectWithBits(peer, bits, largeVerbs);
    if (sess != nullptr) nameTheArchivePolicy(sess.get());
    return sess;
  }

  // Node NODE1 on Linux86 in domain DOM, whose default class is STANDARD
  // (number 5; the policy object keeps its copy as DEFAULT). Classes: MC3 (3)
  // with archive group ACG13, STANDARD with ACG15, "default" (6) with ACG16,
  // BKONLY (4) with a backup group only.
  static Bytes archivePolicyItems() {
    // One policy item is a two-byte length, a two-byte code and the body, and the length counts
    // its own four header bytes. The item for "DOM" therefore has length 7, and one with a
    // four-byte number has length 8. Items nest, so an outer length includes the headers of the
    // inner ones.
    auto item = [](uint16_t code, const Bytes& body) {
      return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
    };
    // A class item holds its name, its number and a nested archive group, which has a name and a
    // number of its own. The nested code 4001 is what makes it an archive group; BKONLY below uses
    // 4000 instead.
    auto archClass = [&](const char* name, uint32_t number, const char* group, uint32_t cg) {
      return item(3000, item(3010, name) + item(3020, four(number)) +
                            item(4001, item(4010, group) + item(4020, four(cg))));
    };
    return item(2010, "DOM") + item(2040, "STANDARD") + item(2050, four(5)) +
           archClass("MC3", 3, "ACG13", 13) + archClass("STANDARD", 5, "ACG15", 15) +
           archClass("default", 6, "ACG16", 16) +
           item(3000, item(3010, "BKONLY") + item(3020, four(4)) +
                          item(4000, item(4010, "BCG") + item(4020, four(1))));
  }
  // Returns void because the fatal assertions of the test library can only be used in a function
  // without a result.
  void nameTheArchivePolicy(Sess_o* sess) {
    // These two session strings reappear as nodeName and platform in the normalised insert, at
    // references 5 and 9. The domain name at 13 comes from the policy items instead.
    sess->sessSetString(5, "NODE1");
    sess->sessSetString(7, "Linux86");
    Bytes items = archivePolicyItems();
    policyObject_t* policy = sess->policyObject;
    ASSERT_NE(policy, nullptr);
    // The item list is far shorter than 65,535 bytes, so narrowing its size to 16 bits loses
    // nothing. Keep that in mind when adding classes.
    ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(
                  policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                  static_cast<uint16_t>(items.size()), 0),
              0);
    // The fill loads the secondary set; the builders read the node's own.
    std::swap(policy->primary, policy->secondary);
  }

  // Object type 1, owner "bob", description "monthly", size kSize and mount wait 2 are fixed, and
  // the defaults give class 3 with its group 13. Changing one of them means changing archIns and
  // archInsNorm as well.
  int insert(Sess_o* sess, fileSpec_t* spec, uint32_t mgmtClass = 3, uint32_t copyGroup = 13,
             const Bytes& objInfo = kObjInfo) {
    return cuArchIns(sess, spec, 1, mgmtClass, copyGroup, "bob", "monthly",
                     reinterpret_cast<const uint8_t*>(objInfo.data()),
                     static_cast<uint32_t>(objInfo.size()), kSize, 2);
  }
};

// ---- Inserts ---------------------------------------------------------------------

TEST_F(ArchiveVerbsTest, TheServersCapabilitiesPickTheInsertForm) {
  // Each row gives the capability bits, the state of the test switch and the full expected verb.
  // The switch only holds back the version 0 form: with bit 29 it brings back ArchIns, while with
  // bit 33 version 2 goes regardless.
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    bool normVerbTest;
    Bytes expected;
  } cases[] = {
      {"old server: ArchIns", {}, false, archIns().verb()},
      {"bit 29: the 70-byte form, version 0, data at 70", {29}, false, archInsNorm(0).verb()},
      {"bit 29 under TEST_NORMVERB: ArchIns", {29}, true, archIns().verb()},
      {"bit 33 without 29: version 2", {33}, false, archInsNorm(2).verb()},
      {"bit 33 under TEST_NORMVERB: version 2", {33}, true, archInsNorm(2).verb()},
      {"bits 29 and 33: version 2", {29, 33}, false, archInsNorm(2).verb()},
      {"bit 15 alone changes nothing", {15}, false, archIns().verb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec();
    // The switch is global, so it is written for each row, off as well as on; otherwise the value
    // of one row would decide the form of the next.
    TEST_NORMVERB.on = c.normVerbTest ? 1 : 0;
    ASSERT_EQ(insert(sess.get(), spec.get()), 0);
    Bytes verb = sentVerb(peer, sess.get());
    EXPECT_EQ(verb, c.expected);
    // The comparison above already covers the length. This one puts the two sizes into a failure
    // report, where a wrong fixed length of 70 or 83 is easier to see than in the bytes.
    EXPECT_EQ(verb.size(), c.expected.size());
  }
}

// The choice of name is the same for both normalised versions, so the rows run once under bit 29
// and once under bit 33. The row also decides whether a normalised insert goes at all, since an
// empty name falls back to ArchIns.
TEST_F(ArchiveVerbsTest, NormalisedInsertNamesTheFileSpaceByPreference) {
  struct Case {
    const char* name;
    const char* fs;
    int hfs;
    const char* hfsName;
    const char* corr;
    const char* virtualName;
    const char* sent;  // null: ArchIns goes
  } cases[] = {
      {"HFS first", "/home", 1, "HFS", "/corr", "", "HFS"},
      {"then correlation", "/home", 0, "HFS", "/corr", "", "/corr"},
      {"then its own", "/home", 0, "", "", "", "/home"},
      {"a virtual name plays no part", "/home", 0, "", "", "/vmp", "/home"},
      {"an HFS space without an HFS name: ArchIns", "/home", 1, "", "/corr", "", nullptr},
      {"all empty: ArchIns", "", 0, "", "", "", nullptr},
  };
  for (std::initializer_list<int> bits : {std::initializer_list<int>{29},
                                          std::initializer_list<int>{33}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      VerbPeer peer;
      SessionPtr sess = open(peer, bits);
      ASSERT_NE(sess, nullptr);
      SpecPtr spec = newSpec(c.fs, "", "/f");
      // The HFS flag decides, not the HFS name. With the flag off the name "HFS" is passed over
      // for "/corr". With the flag on and an empty HFS name the search stops there: neither
      // "/corr" nor "/home" is tried, and ArchIns goes.
      fmSetBIsMacHfsFS(spec.get(), c.hfs);
      fmSetMacHfsFsName(spec.get(), c.hfsName);
      fmSetFsServerCorr(spec.get(), c.corr);
      fmSetVirtualFSName(spec.get(), c.virtualName);
      ASSERT_EQ(insert(sess.get(), spec.get()), 0);
      Bytes verb = sentVerb(peer, sess.get());
      if (c.sent == nullptr) {
        // The cast matters where char is signed: code 137 would otherwise read as -119 and 146 as
        // -110, and neither would equal the expected number.
        EXPECT_EQ(static_cast<uint8_t>(verb[2]), 137);
        continue;
      }
      ASSERT_EQ(static_cast<uint8_t>(verb[2]), 146);
      // Byte 4 tells the version, and with it where the data area starts. The file-space reference
      // stays at 17 in both versions, only the base it counts from changes.
      EXPECT_EQ(fieldOf(verb, 17, verb[4] == 2 ? 83 : 70), c.sent);
    }
  }
}

// Bit 31 changes how the default class is named. Without it class 5 goes as "DEFAULT", the name of
// the policy object's own copy; with it the set's default name "STANDARD" goes. The comparison
// ignores case: under bit 31 class 6, named "default", also goes as "STANDARD", yet keeps its own
// group ACG16.
TEST_F(ArchiveVerbsTest, ClassNameOfTheNormalisedInsert) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint32_t mgmtClass;
    const char* mcName;
    const char* cgName;
  } cases[] = {
      {"a named class", {29}, 3, "MC3", "ACG13"},
      {"a named class under bit 31", {29, 31}, 3, "MC3", "ACG13"},
      {"the default class: its copy's name", {29}, 5, "DEFAULT", "ACG15"},
      {"the default class under bit 31: the set's default name", {29, 31}, 5, "STANDARD",
       "ACG15"},
      {"a class named default in lower case", {33}, 6, "default", "ACG16"},
      {"default in lower case under bit 31", {31, 33}, 6, "STANDARD", "ACG16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec();
    // Copy group 99 belongs to no class in the policy. The expected group names still appear,
    // which shows that the normalised form finds the group through the class number and not
    // through the number passed in.
    ASSERT_EQ(insert(sess.get(), spec.get(), c.mgmtClass, 99), 0);
    Bytes verb = sentVerb(peer, sess.get());
    size_t dataStart = verb[4] == 2 ? 83 : 70;
    EXPECT_EQ(fieldOf(verb, 34, dataStart), c.mcName);
    EXPECT_EQ(fieldOf(verb, 30, dataStart), c.cgName);
  }
  // A class without an archive copy group cannot be named: nothing goes.
  VerbPeer peer;
  SessionPtr sess = open(peer, {29});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec();
  // Class 4 is known and the numbers are not zero, so the refusal comes from the missing archive
  // group alone. Without bit 29 the numbers could have gone as they are in ArchIns.
  EXPECT_EQ(insert(sess.get(), spec.get(), 4, 1), 109);
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(ArchiveVerbsTest, InsertNamesTravelAsGivenAndAbsentOnesStayZero) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    const char* hl;
    const char* ll;
    Bytes sentHl, sentLl;
  } cases[] = {
      {"case and wildcards kept in ArchIns", {}, "/Dir*", "/F?.txt", "/Dir*/", "F?.txt"},
      {"and in ArchInsNorm", {33}, "/Dir*", "/F?.txt", "/Dir*/", "F?.txt"},
      {"no path or name: ArchIns references zero", {}, "", "", "", ""},
      {"no path or name: ArchInsNorm references zero", {29}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec("/home", c.hl, c.ll);
    // The file space is marked as not case-sensitive on purpose. A query would upper-case "/Dir*"
    // and encode the asterisk, whereas an insert must store the name exactly as it is, so both
    // stay unchanged here.
    fmSetFSCaseSensitivity(spec.get(), 0);
    ASSERT_EQ(cuArchIns(sess.get(), spec.get(), 1, 3, 13, nullptr, nullptr, nullptr, 0, 0, 1), 0);
    Bytes verb = sentVerb(peer, sess.get());
    bool plain = static_cast<uint8_t>(verb[2]) == 137;
    // The path reference is at 9 in ArchIns and at 22 in ArchInsNorm, and the name reference
    // follows four bytes later in both forms, at 13 and 26.
    size_t hlRef = plain ? 9 : 22, dataStart = plain ? 47 : (verb[4] == 2 ? 83 : 70);
    EXPECT_EQ(fieldOf(verb, hlRef, dataStart), c.sentHl);
    EXPECT_EQ(fieldOf(verb, hlRef + 4, dataStart), c.sentLl);
    if (c.sentHl.empty()) {
      // An empty field could also have a running offset with length zero. Comparing all eight
      // bytes of the two references shows that for an absent path and name the offset is zero too,
      // unlike the null owner and description below.
      EXPECT_EQ(verb.substr(hlRef, 8), Bytes(8, '\0'));
    }
    // Null owner and description go as empty strings at the running offset.
    size_t ownerRef = plain ? 25 : 38;
    EXPECT_EQ(fieldOf(verb, ownerRef, dataStart), "");
    EXPECT_EQ(fieldOf(verb, ownerRef + 4, dataStart), "");
  }
}

// ---- The client encryption key ---------------------------------------------------

TEST_F(ArchiveVerbsTest, ClientKeyTravelsOnlyEncipheredInVersion2) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint8_t sessionKey;
    const char* key;
    int hookRc;
    int rc;
    // Four 0xA5 bytes and the three characters "abc" go into the hook, seven bytes in all, and
    // eight come out. The length in the reference therefore has to be the one the hook gives back,
    // not the length of the key.
    Bytes field;  // at 67 of a sent version 2
  } cases[] = {
      {"enciphered under the session key", {33}, 1, "abc", 0, 0,
       Bytes("\x5A\x5A\x5A\x5A\x9E\x9D\x9C\x77", 8)},
      {"no session key: refused, never in clear", {33}, 0, "abc", 0, 113, ""},
      {"the hook fails: its code", {33}, 1, "abc", 41, 41, ""},
      {"a key of 77 characters does not fit the work string", {33}, 1,
       "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", 0, 109,
       ""},
      {"no key: a zero reference", {33}, 0, "", 0, 0, ""},
      {"the 70-byte form has no key field", {29}, 0, "abc", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    sess->encryptHook = fakeEncrypt;
    // Attribute 23 says whether the session has a key. At 0 a version 2 insert with a client key
    // is refused with 113, while an insert without a client key, or in the 70-byte form, still
    // goes.
    sess->sessSetUint8(23, c.sessionKey);
    hookCall = HookCall{};
    hookCall.rc = c.hookRc;
    SpecPtr spec = newSpec();
    fmSetClientEncrKey(spec.get(), c.key);
    EXPECT_EQ(insert(sess.get(), spec.get()), c.rc);
    if (c.rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      // The search covers the whole verb, not just the key field, so the key may not turn up in
      // clear in any other place. This includes the 70-byte form, which drops the key.
      EXPECT_EQ(verb.find("abc"), std::string::npos);
      if (verb[4] == 2) {
        EXPECT_EQ(fieldOf(verb, 67, 83), c.field);
        if (c.field.empty()) {
          // Without a key both the offset and the length are zero, rather than an offset to an
          // empty string.
          EXPECT_EQ(verb.substr(67, 4), Bytes(4, '\0'));
        }
        // The key is the last field appended.
        EXPECT_EQ(verb.substr(verb.size() - c.field.size()), c.field);
      } else {
        // The file spec carries a key, but version 0 has no place for it. The verb has exactly the
        // size of the layout without one, and the hook is not called.
        EXPECT_EQ(verb.size(), archInsNorm(0).verb().size());
        EXPECT_EQ(hookCall.calls, 0);
      }
    }
    // This picks the two rows in which the hook is reached, the successful one and the one where
    // it returns 41. The overlong key is left out by its code, the remaining rows by their session
    // key of 0.
    if (c.sessionKey == 1 && c.rc != 109) {
      // The literal is split because a hexadecimal escape takes as many digits as follow, and a, b
      // and c are digits too. Joined, the last 0xA5 would swallow the key.
      EXPECT_EQ(hookCall.in, Bytes("\xA5\xA5\xA5\xA5" "abc", 7));
    }
    if (c.rc == 113) {
      EXPECT_NE(log().find("VLM2230E"), std::string::npos) << log();
      EXPECT_EQ(hookCall.calls, 0);
    }
    if (c.rc != 0) expectNothingMoreSent(peer, sess.get());
  }
}

// No hook is replaced here, so the session's own cipher runs. The field is deciphered again and
// must give four 0xA5 bytes followed by the key.
TEST_F(ArchiveVerbsTest, ClientKeyUnderTheSessionCipherDeciphersToTheWorkString) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {33});
  ASSERT_NE(sess, nullptr);
  sess->sessSetPassword("SECRET1");
  sess->sessSetUint8(23, 1);
  SpecPtr spec = newSpec();
  const char key[] = "0123456789abcdefghij";
  fmSetClientEncrKey(spec.get(), key);
  ASSERT_EQ(insert(sess.get(), spec.get()), 0);
  Bytes field = fieldOf(sentVerb(peer, sess.get()), 67, 83);
  // Needed before the next check: an empty field would contain no part of the key either, and the
  // search would pass without having shown anything.
  ASSERT_FALSE(field.empty());
  EXPECT_EQ(field.find("0123456789"), std::string::npos);
  Bytes plain;
  ASSERT_EQ(backup_verbs_test::decipherKeyField(sess.get(), field, &plain), 0);
  EXPECT_EQ(plain, Bytes("\xA5\xA5\xA5\xA5") + key);
}

TEST_F(ArchiveVerbsTest, VerbDumpHidesTheKeyField) {
  traceToConsole();
  TR_VERBDETAIL = 1;
  VerbPeer peer;
  SessionPtr sess = open(peer, {33});
  ASSERT_NE(sess, nullptr);
  sess->encryptHook = fakeEncrypt;
  sess->sessSetUint8(23, 1);
  hookCall = HookCall{};
  SpecPtr spec = newSpec();
  fmSetClientEncrKey(spec.get(), "abc");
  // Text traced while the session was opened is thrown away, so what is found below comes from the
  // insert.
  trace_test::consoleText().clear();
  ASSERT_EQ(insert(sess.get(), spec.get()), 0);
  sentVerb(peer, sess.get());
  const std::string& dump = trace_test::consoleText();
  size_t at = dump.find("clientEncrKey");
  ASSERT_NE(at, std::string::npos) << dump;
  // The search starts at the key's field name, so a mask printed for an earlier field cannot
  // satisfy it. The 8 is the enciphered length, one more than the seven bytes given to the hook.
  EXPECT_NE(dump.find("<8 bytes not shown>", at), std::string::npos) << dump;
  // The other fields must still be dumped by name; hiding the key may not suppress the whole verb.
  EXPECT_NE(dump.find("mgmtClassName"), std::string::npos) << dump;
}

// ---- Delete, update, rename ------------------------------------------------------

TEST_F(ArchiveVerbsTest, DeleteCarriesTheIdHighWordFirst) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(cuArchDel(sess.get(), 0xFFFFFFFE00000001ULL), 0);
  // Length 00 0C is 12 and code 88 is 136. The id has its top bit set and two unlike halves, so a
  // lost high word, a sign extension or a swapped order would show.
  EXPECT_EQ(sentVerb(peer, sess.get()), hex("00 0C 88 A5 FF FF FF FE 00 00 00 01"));
}

TEST_F(ArchiveVerbsTest, UpdateNeedsLevel3121AndSendsOnlyWhatIsGiven) {
  const uint8_t attributes[3] = {7, 8, 9};
  // The mask 0x0107 has two different bytes, which fixes their order on the wire. In the
  // description "a*b" the asterisk becomes 0x18; that literal is split because b would otherwise
  // count as a further digit of the escape.
  Bytes full = Layout(138, 26)
                   .word(4, 0xA)
                   .word(8, 0xB)
                   .put(12, two(0x0107))
                   .field(14, "eve")
                   .field(18, Bytes("\x07\x08\x09"))
                   .field(22, Bytes("a\x18" "b"))
                   .verb();
  // No field calls: owner, record and description were not given, so their references stay zero
  // and the verb ends after its 26 fixed bytes.
  Bytes bare = Layout(138, 26).word(4, 0xA).word(8, 0xB).put(12, two(8)).verb();
  struct Case {
    const char* name;
    uint16_t level[4];
    bool fields;
    int rc;
    Bytes expected;
  } cases[] = {
      {"3.1.2.0 is too old", {3, 1, 2, 0}, true, 58, ""},
      {"2.9.9.9 is too old", {2, 9, 9, 9}, true, 58, ""},
      {"3.1.2.1: owner, record and description (wildcards encoded)", {3, 1, 2, 1}, true, 0,
       full},
      {"5.1.0.0: mask 8 alone, every reference zero", {5, 1, 0, 0}, false, 0, bare},
      {"66.0.0.0 would wrap a 16-bit level to 464", {66, 0, 0, 0}, false, 0, bare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    sess->sessSetServerLevel(c.level[0], c.level[1], c.level[2], c.level[3]);
    int rc = c.fields ? cuArchUpd(sess.get(), 0, kId, "eve", attributes, 3, "a*b", 0x0107)
                      : cuArchUpd(sess.get(), 0, kId, nullptr, nullptr, 0, nullptr, 8);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
    } else {
      expectNothingMoreSent(peer, sess.get());
    }
  }
}

// With '/' as delimiter "/b" becomes "/b/" and "/Z*" becomes "Z*". The asterisk stays, because the
// new name is stored and not matched. A null name leaves its reference zero, and the missing
// capability gives 58 with nothing sent.
TEST_F(ArchiveVerbsTest, RenameNeedsBit15AndMovesTheDelimiter) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    const char* hl;
    const char* ll;
    int rc;
    Bytes expected;
  } cases[] = {
      {"no bit 15", {}, "/b", "/Z*", 58, ""},
      {"new names kept as they are", {15}, "/b", "/Z*", 0,
       Layout(152, 42).word(5, 7).byte(9, 2).word(10, 0xA).word(14, 0xB)
           .field(18, "/b/").field(22, "Z*").verb()},
      {"no names: zero references", {15}, nullptr, nullptr, 0,
       Layout(152, 42).word(5, 7).byte(9, 2).word(10, 0xA).word(14, 0xB).verb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    EXPECT_EQ(cuArchRename(sess.get(), 0, 7, 2, kId, c.hl, c.ll, '/'), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
    } else {
      expectNothingMoreSent(peer, sess.get());
    }
  }
}

// ---- Queries ---------------------------------------------------------------------

TEST_F(ArchiveVerbsTest, QueryBytesFromTheTable) {
  // Each date is seven bytes, a pair and five single ones. The four dates differ from one another,
  // so bounds that were swapped, or insert dates placed where expiry dates belong, would fail the
  // comparison.
  const nfDate insLow = {{0x07, 0xE9}, 1, 2, 3, 4, 5}, insHigh = {{0x07, 0xEA}, 6, 7, 8, 9, 10};
  const nfDate expLow = {{0x07, 0xEB}, 11, 12, 13, 14, 15},
               expHigh = {{0x07, 0xEC}, 12, 28, 23, 59, 59};
  // Sets only the parts that do not touch the data area, which lets the three layouts share it and
  // then add their strings in table order. The dates stand back to back from 34 to 61.
  auto fixed = [&](Layout& l) {
    l.word(8, 7).byte(12, 1).word(21, 13).word(25, 3).byte(33, 1);
    l.put(34, dateBytes(insLow)).put(41, dateBytes(insHigh));
    l.put(48, dateBytes(expLow)).put(55, dateBytes(expHigh));
  };
  struct Case {
    const char* name;
    const char* node;
    int caseSensitive;
    const char* hl;
    const char* ll;
    const char* owner;
    const char* descr;
    Bytes expected;
  };
  // The file space ignores case, so path and name are upper-cased as well as encoded, '*' to 0x18
  // and '?' to 0x19. The description is encoded but keeps its case, and a null owner becomes the
  // single byte 0x18, which matches any owner.
  Layout upper(70, 67);
  fixed(upper);
  upper.field(4, "NODE1").field(13, "/DIR\x18/").field(17, "F\x19.TXT");
  upper.field(29, "\x18").field(62, "Mon\x18");
  Layout kept(70, 67);
  fixed(kept);
  // The node is absent and has no field call, so its reference is all zero. The null description
  // does have one with an empty string: it gets the running offset and length 0. The two kinds of
  // empty are different bytes.
  kept.field(13, "/Dir\x18/").field(17, "F\x19.txt").field(29, "bob").field(62, "");
  Layout bare(70, 67);
  fixed(bare);
  // An empty owner is treated like a null one and goes as 0x18, while an empty path, name or node
  // leaves a zero reference.
  bare.field(29, "\x18").field(62, "");
  const Case cases[] = {
      {"case-insensitive space: names upper-cased, null owner 0x18", "node1", 0, "/Dir*",
       "/F?.txt", nullptr, "Mon*", upper.verb()},
      {"case-sensitive space, no node: names kept, node reference zero", nullptr, 1, "/Dir*",
       "/F?.txt", "bob", nullptr, kept.verb()},
      {"no path or name, empty owner: zero name references", "", 1, "", "", "", nullptr,
       bare.verb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec("/home", c.hl, c.ll);
    fmSetFSCaseSensitivity(spec.get(), c.caseSensitive);
    ASSERT_EQ(cuArchQry(sess.get(), c.node, spec.get(), 1, 3, 13, c.owner, 1, &insLow, &insHigh,
                        &expLow, &expHigh, c.descr),
              0);
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

TEST_F(ArchiveVerbsTest, QueryWithoutDatesSendsZeroDates) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec("/home", "", "");
  // Class 0 and copy group 0 are accepted here, although an insert refuses both. The file-space
  // number is still required.
  ASSERT_EQ(cuArchQry(sess.get(), nullptr, spec.get(), 2, 0, 0, nullptr, 2, nullptr, nullptr,
                      nullptr, nullptr, "*"),
            0);
  Bytes verb = sentVerb(peer, sess.get());
  // Four dates of seven bytes make the 28 bytes from 34 to 61.
  EXPECT_EQ(verb.substr(34, 28), Bytes(28, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(verb[33]), 2);
  EXPECT_EQ(fieldOf(verb, 62, 67), "\x18");
}

TEST_F(ArchiveVerbsTest, DescriptionQueryBytesFromTheTable) {
  const nfDate low = {{0x07, 0xE9}, 1, 2, 3, 4, 5}, high = {{0x07, 0xEA}, 6, 7, 8, 9, 10};
  Layout named(69, 46);
  // The node is upper-cased while the description keeps the case of "report". In this verb the
  // description comes before the owner in the data area, so the field calls must stay in that
  // order.
  named.field(4, "NODE9").field(8, "Q\x19 report\x18").field(12, "\x18");
  named.put(16, dateBytes(low)).put(23, dateBytes(high));
  Layout bare(69, 46);
  bare.field(8, "").field(12, "alice");
  bare.put(16, dateBytes(low)).put(23, dateBytes(high));
  struct Case {
    const char* name;
    const char* node;
    const char* owner;
    const char* descr;
    Bytes expected;
  } cases[] = {
      {"node upper-cased, null owner 0x18, description encoded", "node9", nullptr,
       "Q? report*", named.verb()},
      {"no node: zero reference; null description empty", nullptr, "alice", nullptr,
       bare.verb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(cuArchDescQry(sess.get(), c.node, c.owner, &low, &high, c.descr, 0), 0);
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

// ---- Signals ---------------------------------------------------------------------

Bytes objectSignal(uint8_t type, const Bytes& ids) {
  // The code 0x50000 is larger than the one-byte codes of the other verbs, and the fields of this
  // verb start at 12 instead of 4.
  Layout l(0x50000, 38);
  l.byte(12, 0).byte(13, type).field(14, ids);
  return l.verb();
}

TEST_F(ArchiveVerbsTest, SignalBytesFromTheTable) {
  // The second id has all bits of its high word set, so a builder that treated the words as signed
  // or dropped the high one would be caught.
  std::vector<uint64_t> pair = {0x0000000100000002ULL, 0xFFFFFFFF00000003ULL};
  std::vector<uint64_t> none;
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<uint64_t>* ids;
    Bytes expected;
  } cases[] = {
      {"two ids: 54 bytes, high word first", kSignalHold, &pair,
       objectSignal(2, idBytes(pair[0]) + idBytes(pair[1]))},
      {"no ids: 38 bytes, reference length 0", kSignalEvent, &none, objectSignal(1, "")},
      {"release", kSignalRelease, &pair, objectSignal(3, idBytes(pair[0]) + idBytes(pair[1]))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {30});
    ASSERT_NE(sess, nullptr);
    setGroupLimit(sess, 256);
    ListPtr list = idList(*c.ids);
    ASSERT_EQ(cuSignalObj(sess.get(), c.type, list.get()), 0);
    Bytes verb = sentVerb(peer, sess.get());
    EXPECT_EQ(verb, c.expected);
    // Two ids give 38 + 16 = 54 bytes and an empty list gives 38, the fixed part alone.
    EXPECT_EQ(verb.size(), 38 + 8 * c.ids->size());
  }
}

TEST_F(ArchiveVerbsTest, SignalRefusalsComeInTheirOrder) {
  std::vector<uint64_t> pair = {1, 2};
  ListPtr list = idList(pair);
  // The order of the checks shows in rows that break two rules at once. Type 4 without bit 30
  // gives 109, so the type is tested before the capability; two ids against a limit of 1 without
  // bit 30 also give 109, so the limit is too. Only a request that is otherwise valid reaches the
  // 58.
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint16_t groupMax;
    uint8_t type;
    bool nullList;
    int rc;
  } cases[] = {
      {"type 4 before any capability test", {}, 0, 4, false, 109},
      {"type 0", {30}, 256, 0, false, 109},
      {"no list", {30}, 256, 1, true, 109},
      {"more ids than the group limit, even without bit 30", {}, 1, 1, false, 109},
      {"no bit 30", {}, 256, 1, false, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    setGroupLimit(sess, c.groupMax);
    EXPECT_EQ(cuSignalObj(sess.get(), c.type, c.nullList ? nullptr : list.get()), c.rc);
    expectNothingMoreSent(peer, sess.get());
  }
}

TEST_F(ArchiveVerbsTest, SignalIdsBeyondOneVerbGive109WithinTheGroupLimit) {
  struct Case {
    const char* name;
    // Two different limits apply. Normally the verb size decides: 38 + 8 * 4,091 = 32,766 fits in
    // 32,768, and one more id makes 32,774. With large verbs the 16-bit length decides: 8 * 8,191
    // = 65,528 fits, while 8 * 8,192 = 65,536 would become 0.
    int largeVerbs;
    uint32_t count;
    int rc;
  } cases[] = {
      {"4,091 ids fill 32,766 bytes", 0, 4091, 0},
      {"4,092 ids pass 32,768", 0, 4092, 109},
      {"large verbs: 8,191 ids fill the reference", 1, 8191, 0},
      {"large verbs: 8,192 ids would wrap it", 1, 8192, 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {30}, c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    // Higher than any count in the table, so the group limit cannot be the cause of a 109 in this
    // test.
    setGroupLimit(sess, 65535);
    std::vector<uint64_t> ids(c.count);
    // High word 1 and a low word that counts up make each id distinct, so the last one in the verb
    // shows that the list went whole and in order.
    for (uint32_t i = 0; i < c.count; ++i) ids[i] = 0x100000000ULL + i;
    ListPtr list = idList(ids);
    EXPECT_EQ(cuSignalObj(sess.get(), kSignalEvent, list.get()), c.rc);
    if (c.rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      EXPECT_EQ(verb.size(), 38u + 8u * c.count);
      // The list starts the data area, hence offset 0, and the second half is the length in bytes,
      // not the number of ids.
      EXPECT_EQ(verb.substr(14, 4), two(0) + two(8 * c.count));
      EXPECT_EQ(verb.substr(verb.size() - 8), idBytes(ids.back()));
    }
    expectNothingMoreSent(peer, sess.get());
  }
}

// ---- Refusals, buffers and traces ------------------------------------------------

TEST_F(ArchiveVerbsTest, BrokenRequestsAndOverlongFieldsSendNothing) {
  struct Case {
    const char* name;
    // The call receives the file spec so that a row can spoil it, for example by setting fsID to
    // 0. The spec is built anew for each row, so the change does not reach the next one.
    std::function<int(Sess_o*, fileSpec_t*)> call;
    // Set to 1 for the two records of 65,536 bytes. A normal session would refuse them for the
    // size of the verb, and the test would say nothing about the 16-bit length of the field.
    int largeVerbs;
  } cases[] = {
      {"insert without a class",
       [](Sess_o* s, fileSpec_t* f) {
         return cuArchIns(s, f, 1, 0, 13, nullptr, nullptr, nullptr, 0, 0, 1);
       },
       0},
      {"insert without a copy group",
       [](Sess_o* s, fileSpec_t* f) {
         return cuArchIns(s, f, 1, 3, 0, nullptr, nullptr, nullptr, 0, 0, 1);
       },
       0},
      {"objInfo of 65,536 bytes would wrap its length",
       [](Sess_o* s, fileSpec_t* f) {
         Bytes big(65536, 'o');
         return cuArchIns(s, f, 1, 3, 13, nullptr, nullptr,
                          reinterpret_cast<const uint8_t*>(big.data()), 65536, 0, 1);
       },
       1},
      {"an insert past the session's 32,768 bytes",
       [](Sess_o* s, fileSpec_t* f) {
         // With the 47 fixed bytes of ArchIns the record alone fills 32,768, and the path and name
         // add 11 more. The longer normalised form, which this session's bit 29 selects, is
         // further over.
         Bytes big(32768 - 47, 'o');
         return cuArchIns(s, f, 1, 3, 13, nullptr, nullptr,
                          reinterpret_cast<const uint8_t*>(big.data()),
                          static_cast<uint32_t>(big.size()), 0, 1);
       },
       0},
      {"a description past the verb",
       [](Sess_o* s, fileSpec_t* f) {
         std::string descr(40000, 'd');
         return cuArchQry(s, nullptr, f, 1, 0, 0, nullptr, 1, nullptr, nullptr, nullptr,
                          nullptr, descr.c_str());
       },
       0},
      {"an update record of 65,536 bytes",
       [](Sess_o* s, fileSpec_t*) {
         Bytes big(65536, 'o');
         return cuArchUpd(s, 0, kId, nullptr, reinterpret_cast<const uint8_t*>(big.data()),
                          65536, nullptr, 1);
       },
       1},
      {"query without a file space",
       [](Sess_o* s, fileSpec_t* f) {
         f->fsID = 0;
         return cuArchQry(s, nullptr, f, 1, 0, 0, nullptr, 1, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
       },
       0},
      {"insert without a file space",
       [](Sess_o* s, fileSpec_t* f) {
         f->fsID = 0;
         return cuArchIns(s, f, 1, 3, 13, nullptr, nullptr, nullptr, 0, 0, 1);
       },
       0},
      {"rename without a file space",
       [](Sess_o* s, fileSpec_t*) { return cuArchRename(s, 0, 0, 1, kId, "/a", "/b", '/'); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {15, 29}, c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    sess->sessSetServerLevel(5, 1, 0, 0);
    SpecPtr spec = newSpec();
    EXPECT_EQ(c.call(sess.get(), spec.get()), 109);
    expectNothingMoreSent(peer, sess.get());
  }
  // The largest insert that fits goes whole.
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec();
  // The 11 bytes are "/user/" and "a.txt", the 10 are "bob" and "monthly". That leaves 32,700 for
  // the record and makes the verb exactly 32,768 bytes, so the limit itself is still allowed.
  Bytes fits(32768 - 47 - 11 - 10, 'o');  // names "/user/" "a.txt", owner and description
  ASSERT_EQ(insert(sess.get(), spec.get(), 3, 13, fits), 0);
  Bytes verb = sentVerb(peer, sess.get());
  EXPECT_EQ(verb.size(), 32768u);
  EXPECT_EQ(fieldOf(verb, 33, 47), fits);
}

TEST_F(ArchiveVerbsTest, NoBufferGivesMinus72AndFailedSendsAreLogged) {
  traceToConsole();
  SpecPtr spec = newSpec();
  std::vector<uint64_t> ids = {1};
  ListPtr list = idList(ids);
  // Gives a session all that the seven calls need to get past their own checks, so that what fails
  // is the buffer or the send. Bits 15 and 30 serve rename and signal, the level serves update,
  // and the limit of 10 covers the single id. Neither 29 nor 33 is set, so the insert goes by
  // numbers and needs no policy.
  auto prepare = [](Sess_o* s) {
    // On the LAN-free path the storage agent must offer the bits as well.
    setServerBits(s, {15, 30});
    unsigned char agentMap[16];
    verb_session_test::setBits(agentMap, {15, 30});
    s->sessCopySAFuncMap(agentMap);
    s->sessSetServerLevel(5, 1, 0, 0);
    setGroupLimit(s, 10);
  };
  struct Case {
    std::function<int(Sess_o*)> call;
    const char* logged;
  } cases[] = {
      {[&](Sess_o* s) { return cuArchIns(s, spec.get(), 1, 3, 13, nullptr, nullptr, nullptr, 0,
                                         0, 1); },
       "Archive insert: the insert verb could not be sent: rc -50"},
      {[](Sess_o* s) { return cuArchDel(s, kId); },
       "cuArchDel: the ArchDel verb could not be sent: rc -50"},
      {[](Sess_o* s) { return cuArchUpd(s, 0, kId, nullptr, nullptr, 0, nullptr, 8); },
       "cuArchUpd: the ArchUpd verb could not be sent: rc -50"},
      {[](Sess_o* s) { return cuArchRename(s, 0, 7, 1, kId, "/a", "/b", '/'); },
       "cuArchRename: Received rc: -50 trying to send ArchRename verb"},
      {[&](Sess_o* s) { return cuArchQry(s, nullptr, spec.get(), 1, 0, 0, nullptr, 1, nullptr,
                                         nullptr, nullptr, nullptr, nullptr); },
       "cuArchQry: the ArchQry verb could not be sent: rc -50"},
      {[](Sess_o* s) { return cuArchDescQry(s, nullptr, nullptr, nullptr, nullptr, "*", 0); },
       "cuArchDescQry: Received rc: -50 trying to send ArchQry verb"},
      {[&](Sess_o* s) { return cuSignalObj(s, kSignalHold, list.get()); },
       "Received rc: -50 trying to send VB_ObjectSignal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    verb_call_test::PooledSession empty;
    // The pool has no buffer, so the builder must return -72 before it writes anything.
    ASSERT_TRUE(empty.open(0));
    prepare(empty.get());
    EXPECT_EQ(c.call(empty.get()), -72);

    verb_call_test::PooledSession failing;
    ASSERT_TRUE(failing.open(2));
    prepare(failing.get());
    // Set only once the session is open, so that the failure hits the verb. The builder must hand
    // the -50 back unchanged and name it in the trace.
    session_test::wire().writeRc = -50;
    TR_SESSION = 1;
    TR_VERBINFO = 1;
    trace_test::consoleText().clear();
    EXPECT_EQ(c.call(failing.get()), -50);
    EXPECT_NE(trace_test::consoleText().find(c.logged), std::string::npos)
        << trace_test::consoleText();
    // The flags are global and are turned off again, so the next row sets up its sessions without
    // tracing.
    TR_SESSION = 0;
    TR_VERBINFO = 0;
  }
}

TEST_F(ArchiveVerbsTest, TracesNameWhatIsSent) {
  traceToConsole();
  TR_VERBINFO = 1;
  SpecPtr spec = newSpec();
  std::vector<uint64_t> ids = {1, 2};
  ListPtr list = idList(ids);
  const uint8_t attributes[1] = {1};
  struct Case {
    std::initializer_list<int> bits;
    std::function<int(Sess_o*)> call;
    // The traces show the values as the caller gave them: "/user" and "/a.txt" before the
    // delimiter moves, a null owner of a query as an asterisk, and the size as its two words, "1
    // 2". Most lines end in a line break, so extra text at the end of a traced line would fail the
    // match.
    std::vector<const char*> lines;
  } cases[] = {
      {{},
       [&](Sess_o* s) { return cuArchIns(s, spec.get(), 1, 3, 13, "bob", "monthly", nullptr, 0,
                                         kSize, 2); },
       {"Archive insert: fsID: 7, path: /user, name: /a.txt\n",
        "Archive: owner: bob, description: monthly\n",
        "Archive insert: mount wait: true, size estimate: 1 2, management class: 3, copy group: "
        "13\n"}},
      {{}, [](Sess_o* s) { return cuArchDel(s, kId); }, {"cuArchDel: object id: 10.11\n"}},
      {{},
       [&](Sess_o* s) { return cuArchUpd(s, 0, kId, nullptr, attributes, 1, nullptr, 1); },
       {"cuArchUpd: attributes: UPDATING, owner: -\n"}},
      {{15},
       [](Sess_o* s) { return cuArchRename(s, 0, 7, 2, kId, "/a", "/b", '/'); },
       {"cuArchRename: fsID: 7, objType: DIR\n"}},
      {{},
       [&](Sess_o* s) { return cuArchQry(s, nullptr, spec.get(), 1, 3, 13, nullptr, 1, nullptr,
                                         nullptr, nullptr, nullptr, "d"); },
       {"cuArchQry: fsID: 7, path: /user, name: /a.txt\n", "Archive: owner: *, description: d\n",
        "cuArchQry: management class: 3, copy group: 13, ordering: true\n"}},
      {{30},
       [&](Sess_o* s) { return cuSignalObj(s, kSignalHold, list.get()); },
       {"cuSignalObj: num Objects 2 signalType: >HOLD<\n"}},
      {{},
       [&](Sess_o* s) { return cuSignalObj(s, kSignalEvent, list.get()); },
       {"cuSignalobj: server downlevel.\n"}},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    sess->sessSetServerLevel(5, 1, 0, 0);
    setGroupLimit(sess, 10);
    trace_test::consoleText().clear();
    // The result is not checked, because the last row is meant to be refused: without bit 30 the
    // signal gives 58, and its trace line is what counts.
    c.call(sess.get());
    for (const char* line : c.lines)
      EXPECT_NE(trace_test::consoleText().find(line), std::string::npos)
          << line << " in " << trace_test::consoleText();
  }
}

}  // namespace
