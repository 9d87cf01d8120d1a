// The backup insert verbs against a raw verb peer on loopback: the form the
// server's capabilities pick (bytes laid out from the verb tables, one row
// per combination), the file-space name and path the normalised and enhanced
// forms send, the token, header and key fields, and every refusal, which
// sends nothing.
#include "common/verbs/backup_insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

using backup_verbs_test::fakeEncrypt;
using backup_verbs_test::fieldOf;
using backup_verbs_test::HookCall;
using backup_verbs_test::hookCall;
using backup_verbs_test::Layout;
using backup_verbs_test::newSpec;
using backup_verbs_test::SpecPtr;
using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::VerbPeer;

// Four bytes; they are the 4 that the offset sum in TokenAndHeaderFields adds for objInfo.
const Bytes kObjInfo = "ATTR";
// Every byte is non-zero and different, so the token never counts as empty, and a shifted or
// shortened copy would fail the comparison.
const uint8_t kToken[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kHeader[3] = {0xC1, 0xC2, 0xC3};
// The two halves differ, so a swap would show: the high word is 1 and the low word is 2, which the
// layouts expect at 33 and 37, or at 46 and 50 in the normalised forms.
constexpr uint64_t kSize = 0x0000000100000002ULL;

// The fields BackIns and BackInsEnhanced share, for the file specification newSpec.
Layout plainLayout(uint32_t type, uint32_t fixed) {
  // Each field call adds its bytes to the data area, so the calls must follow the data order and
  // not merely the order of the references. The copy group (11) stands before the management class
  // (3) on the wire, while the builders take the class first.
  Layout l(type, fixed);
  l.word(4, 7).byte(8, 1).field(9, "/user/").field(13, "a.txt").word(17, 11).word(21, 3);
  l.field(25, "bob").field(29, kObjInfo).word(33, 1).word(37, 2).byte(41, 0).byte(42, 2);
  return l;
}

// The fields the normalised pair shares up to objInfo.
Layout normLayout(uint32_t type, uint32_t fixed, uint8_t version) {
  // The normalised forms carry names where the plain ones carry numbers: CG11 stands for copy
  // group 11 and MC3 for class 3, as the session's policy names them. Both come behind the
  // low-level name in the data area, so their field calls must stay between ll and owner.
  Layout l(type, fixed);
  l.byte(4, version).field(5, "NODE1").field(9, "Linux86").field(13, "DOM").field(17, "/home");
  l.byte(21, 1).field(22, "/user/").field(26, "a.txt").field(30, "CG11").field(34, "MC3");
  // The backup date at 54 to 60 gets no value here, because the verb goes out with zeros there.
  l.field(38, "bob").field(42, kObjInfo).word(46, 1).word(50, 2).byte(61, 0).byte(62, 2);
  return l;
}

Bytes backIns() { return plainLayout(141, 43).verb(); }
Bytes backInsNorm() { return normLayout(143, 66, 0).verb(); }
Bytes backInsEnhanced() {
  // Token and header follow objInfo, the last field plainLayout adds, so they can simply be
  // appended. Byte 47 tells the server that a client header travels.
  Layout l = plainLayout(198, 79);
  l.field(43, Bytes(reinterpret_cast<const char*>(kToken), 32)).byte(47, 1);
  l.field(48, Bytes(reinterpret_cast<const char*>(kHeader), 3));
  return l.verb();
}
Bytes backInsNormEnhanced(uint8_t version) {
  // The data order puts the header behind the token.
  Layout ordered = normLayout(197, 104, version);
  // The group fields at 63 to 72 and the key reference at 82 are left unset: an insert with
  // neither a group nor a key must send them as zeros.
  ordered.byte(73, 1);
  ordered.field(78, Bytes(reinterpret_cast<const char*>(kToken), 32));
  ordered.field(74, Bytes(reinterpret_cast<const char*>(kHeader), 3));
  return ordered.verb();
}

// Shared set-up for the cases: open gives a session whose server has the chosen function-map bits,
// and insert calls either builder with the arguments the expected layouts are written for.
class BackupInsertTest : public backup_verbs_test::BackupVerbCase {
 protected:
  SessionPtr open(VerbPeer& peer, std::initializer_list<int> bits, int largeVerbs = 0) {
    SessionPtr sess = connectWithBits(peer, bits, largeVerbs);
    // The normalised verbs need the names of class and copy group, so the policy is set before a
    // test can insert. A failed connection comes back as null, which the callers assert on.
    if (sess != nullptr) nameThePolicy(sess.get());
    return sess;
  }
  // Arguments match the layouts: object type 1, class 3, group 11, owner bob and mount wait 2. The
  // plain builder has no token or header parameters, so those arguments count only when enhanced
  // is true, and no alternate specification is passed.
  int insert(Sess_o* sess, fileSpec_t* spec, bool enhanced, const uint8_t* token = kToken,
             const uint8_t* header = kHeader, uint16_t headerLength = 3,
             const Bytes& objInfo = kObjInfo) {
    const auto* info = reinterpret_cast<const uint8_t*>(objInfo.data());
    auto length = static_cast<uint32_t>(objInfo.size());
    if (!enhanced) return cuBackIns(sess, spec, 1, 3, 11, "bob", info, length, kSize, 2);
    return cuBackInsEnh(sess, spec, 1, 3, 11, "bob", info, length, kSize, 2, token, nullptr, 0,
                        header, headerLength);
  }
};

TEST_F(BackupInsertTest, TheServersCapabilitiesPickTheForm) {
  // The bits column only points at its numbers. They live as long as the cases array, so a row
  // must not be kept beyond the test.
  struct Case {
    const char* name;
    bool enhanced;
    std::initializer_list<int> bits;
    bool normVerbTest;
    Bytes expected;
  } cases[] = {
      {"plain builder, old server: BackIns", false, {}, false, backIns()},
      {"plain builder, bit 29: BackInsNorm", false, {29}, false, backInsNorm()},
      {"plain builder, bit 29 under TEST_NORMVERB: BackIns", false, {29}, true, backIns()},
      {"enhanced builder without bit 15: BackIns, no token or header", true, {}, false, backIns()},
      {"enhanced builder, bit 29 without 15: BackInsNorm", true, {29, 33}, false, backInsNorm()},
      {"bit 15: BackInsEnhanced", true, {15}, false, backInsEnhanced()},
      {"bits 15, 29: BackInsNormEnhanced version 0", true, {15, 29}, false,
       backInsNormEnhanced(0)},
      {"bits 15, 29, 33: version 3", true, {15, 29, 33}, false, backInsNormEnhanced(3)},
      {"bits 15, 29 under TEST_NORMVERB: BackInsEnhanced", true, {15, 29}, true,
       backInsEnhanced()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec();
    // The switch is global, so it is written in both directions on every pass; otherwise the row
    // under TEST_NORMVERB would change the form picked for the rows after it.
    TEST_NORMVERB.on = c.normVerbTest ? 1 : 0;
    ASSERT_EQ(insert(sess.get(), spec.get(), c.enhanced), 0);
    // The whole verb is compared, so a stray value in a reserved byte fails as surely as a wrong
    // field. The row with bits 29 and 33 expects version 0 in BackInsNorm; version 3 appears only
    // in BackInsNormEnhanced.
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

// Lower-ranked names stay filled in where possible, so a row proves precedence and not just
// presence. In the correlation row the HFS name is still set, but its flag is 0 and it must be
// passed over.
TEST_F(BackupInsertTest, NormalisedFormsNameTheFileSpaceByPreference) {
  struct Case {
    const char* name;
    const char* fs;
    const char* virtualName;
    int hfs;
    const char* hfsName;
    const char* corr;
    bool alternate;
    const char* sent;  // null: the non-normalised verb goes
  } cases[] = {
      {"virtual first", "/home", "/vmp", 1, "HFS", "/corr", false, "/vmp"},
      {"then HFS", "/home", "", 1, "HFS", "/corr", false, "HFS"},
      {"then correlation", "/home", "", 0, "HFS", "/corr", false, "/corr"},
      {"then its own", "/home", "", 0, "", "", false, "/home"},
      {"alternate as it stands", "/home", "/vmp", 0, "", "/corr", true, "/other"},
      {"all empty: not normalised", "", "", 0, "", "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {15, 29});
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec(c.fs, "", "/f");
    fmSetVirtualFSName(spec.get(), c.virtualName);
    fmSetBIsMacHfsFS(spec.get(), c.hfs);
    fmSetMacHfsFsName(spec.get(), c.hfsName);
    fmSetFsServerCorr(spec.get(), c.corr);
    // The alternate differs from the main specification in number and name. In its row the main
    // one still has a virtual name, which must not win over /other.
    SpecPtr other = newSpec("/other");
    other->fsID = 9;
    // Owner, objInfo, token and header are all null here, so the rows also show that both enhanced
    // forms can be built without them.
    ASSERT_EQ(cuBackInsEnh(sess.get(), spec.get(), 1, 3, 11, nullptr, nullptr, 0, 0, 1, nullptr,
                           other.get(), c.alternate ? 1 : 0, nullptr, 0),
              0);
    Bytes verb = sentVerb(peer, sess.get());
    // The non-normalised verb holds the copy-group number at 17, not a reference, so reading a
    // name there would be meaningless; checking the type is enough. The cast matters because 198
    // can be negative as a plain char.
    if (c.sent == nullptr) {
      EXPECT_EQ(static_cast<uint8_t>(verb[2]), 198);
      continue;
    }
    ASSERT_EQ(static_cast<uint8_t>(verb[2]), 197);
    EXPECT_EQ(fieldOf(verb, 17, 104), c.sent);
  }
}

// Each row without a prefix changes one condition of the first: the class, fsNameGiven, or the
// virtual name. A virtual name equal to the file space, or an empty one, adds nothing. The alias
// and groupMember rows show that the actual volume replaces the file space as prefix.
TEST_F(BackupInsertTest, EnhancedPathCarriesTheRealFileSpaceOfAVirtualMountPoint) {
  struct Case {
    const char* name;
    int32_t objClass;
    const char* virtualName;
    int fsNameGiven, useAlias, useActual, unc;
    const char* hl;
  } cases[] = {
      {"class 31: the file space", 31, "/vmp", 0, 0, 0, 0, "/home/dir/"},
      {"class 33 with an alias: the actual volume", 33, "/vmp", 0, 1, 0, 0, "/vol/dir/"},
      {"groupMember", 32, "/vmp", 0, 0, 1, 0, "/vol/dir/"},
      {"UNC: the prefix upper-cased", 31, "/vmp", 0, 0, 0, 1, "/HOME/dir/"},
      {"class 2: no prefix", 2, "/vmp", 0, 0, 0, 0, "/dir/"},
      {"fsNameGiven", 31, "/vmp", 1, 0, 0, 0, "/dir/"},
      {"virtual equals the file space", 31, "/home", 0, 0, 0, 0, "/dir/"},
      {"no virtual name", 31, "", 0, 0, 0, 0, "/dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {15});
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec("/home", "/dir", "/f");
    // The class column goes into groupKind and the useActual column into groupMember; the row
    // names speak of the values as the builder reads them.
    spec->groupKind = c.objClass;
    spec->fsNameGiven = c.fsNameGiven;
    spec->groupMember = c.useActual;
    fmSetVirtualFSName(spec.get(), c.virtualName);
    fmSetSpecUseVolAlias(spec.get(), c.useAlias);
    fmSetActualVolName(spec.get(), "/vol");
    fmSetFsIsUncName(spec.get(), c.unc);
    ASSERT_EQ(insert(sess.get(), spec.get(), true), 0);
    Bytes verb = sentVerb(peer, sess.get());
    // With bit 15 alone the verb is BackInsEnhanced, hence the fixed length of 79. For the first
    // row, /home in front of /dir/ gives /home/dir/, while the low-level name stays f without its
    // slash.
    EXPECT_EQ(fieldOf(verb, 9, 79), c.hl);
    EXPECT_EQ(fieldOf(verb, 13, 79), "f");
  }
  // The plain builder sends the path as it is.
  VerbPeer peer;
  // No bits means BackIns with its fixed length of 43. The specification repeats the first row,
  // which did get the prefix, so the difference comes from the builder alone.
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec("/home", "/dir", "/f");
  spec->groupKind = 31;
  fmSetVirtualFSName(spec.get(), "/vmp");
  ASSERT_EQ(insert(sess.get(), spec.get(), false), 0);
  EXPECT_EQ(fieldOf(sentVerb(peer, sess.get()), 9, 43), "/dir/");
}

TEST_F(BackupInsertTest, TokenAndHeaderFields) {
  const uint8_t zeroToken[32] = {};
  // The fixed column also says which form is expected: 79 is BackInsEnhanced with the token at 43
  // and the header at 48, 104 is BackInsNormEnhanced with them at 78 and 74.
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    const uint8_t* token;
    bool bypass;
    uint16_t headerLength;
    uint32_t tokenRef, hdrRef, fixed;
    Bytes token_, header;
    uint8_t sendHdr, bypassByte;
  } cases[] = {
      {"all-zero token: empty reference", {15}, zeroToken, false, 3, 43, 48, 79, "",
       Bytes("\xC1\xC2\xC3", 3), 1, 0},
      {"null token", {15, 29}, nullptr, false, 3, 78, 74, 104, "", Bytes("\xC1\xC2\xC3", 3), 1,
       0},
      {"header of length 0", {15}, kToken, false, 0, 43, 48, 79,
       Bytes(reinterpret_cast<const char*>(kToken), 32), "", 0, 0},
      {"bypass in the normalised form: byte 86, no token", {15, 29}, kToken, true, 3, 78, 74, 104,
       "", Bytes("\xC1\xC2\xC3", 3), 1, 1},
      {"bypass plays no part in BackInsEnhanced", {15}, kToken, true, 3, 43, 48, 79,
       Bytes(reinterpret_cast<const char*>(kToken), 32), Bytes("\xC1\xC2\xC3", 3), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec();
    TEST_BYPASS_RECOGTOKEN.on = c.bypass ? 1 : 0;
    // The header pointer is never null in these rows, so it is the length of 0 that must clear the
    // send byte.
    ASSERT_EQ(insert(sess.get(), spec.get(), true, c.token, kHeader, c.headerLength), 0);
    Bytes verb = sentVerb(peer, sess.get());
    EXPECT_EQ(fieldOf(verb, c.tokenRef, c.fixed), c.token_);
    if (c.token_.empty()) {
      // An unsent token must leave offset as well as length at zero. An empty field alone would
      // not show that, since a running offset with length 0 also reads as empty.
      EXPECT_EQ(verb.substr(c.tokenRef, 4), Bytes(4, '\0'));
    }
    EXPECT_EQ(fieldOf(verb, c.hdrRef, c.fixed), c.header);
    EXPECT_EQ(static_cast<uint8_t>(verb[c.fixed == 79 ? 47 : 73]), c.sendHdr);
    if (c.fixed == 104) {
      EXPECT_EQ(static_cast<uint8_t>(verb[86]), c.bypassByte);
    }
    // The header reference, even empty, takes the running offset: behind
    // hl, ll, owner, objInfo and a token.
    size_t hdrOffset = (static_cast<uint8_t>(verb[c.hdrRef]) << 8) |
                       static_cast<uint8_t>(verb[c.hdrRef + 1]);
    // In BackInsEnhanced the names take 6 + 5 = 11 bytes, owner and objInfo 7 more: 18 without a
    // token and 50 with one. In the normalised form the eight names take 38, so the header starts
    // at 45.
    size_t expectedOffset = (c.fixed == 79 ? 6 + 5 : 5 + 7 + 3 + 5 + 6 + 5 + 4 + 3) + 3 + 4 +
                            c.token_.size();
    EXPECT_EQ(hdrOffset, expectedOffset);
  }
}

TEST_F(BackupInsertTest, LowLevelNameOver512BytesIsRefusedInTheNormalisedEnhancedFormOnly) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    size_t nameLength;
    int rc;
  } cases[] = {
      {"BackInsNormEnhanced, 512 bytes", {15, 29}, 512, 0},
      {"BackInsNormEnhanced, 513 bytes", {15, 29}, 513, 119},
      {"BackInsEnhanced, 513 bytes", {15}, 513, 0},
      {"BackInsNorm, 513 bytes", {29}, 513, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    // The slash is the separator and does not count towards the limit: 512 letters behind it are
    // still accepted, 513 are not.
    std::string ll = "/" + std::string(c.nameLength, 'n');
    SpecPtr spec = newSpec("/home", "/d", ll.c_str());
    EXPECT_EQ(insert(sess.get(), spec.get(), true), c.rc);
    if (c.rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      // The last choice, 66, is BackInsNorm, which the enhanced builder falls back to without bit
      // 15. Both normalised forms keep the low-level reference at 26, and only the 79-byte form
      // has it at 13. Both sides are char, so the sign does not matter.
      size_t fixed = verb[2] == char(197) ? 104 : verb[2] == char(198) ? 79 : 66;
      EXPECT_EQ(fieldOf(verb, fixed == 79 ? 13 : 26, fixed), std::string(c.nameLength, 'n'));
    }
    expectNothingMoreSent(peer, sess.get());
  }
}

// ---- The client encryption key ---------------------------------------------------

TEST_F(BackupInsertTest, ClientKeyTravelsOnlyEnciphered) {
  // Two rows succeed with a session key value of 0: without bit 33, or without a client key, there
  // is nothing to encipher and the missing session key must not cause a refusal.
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint8_t sessionKey;
    const char* key;
    int hookRc;
    int rc;
    Bytes field;  // of a sent verb
  } cases[] = {
      {"enciphered under the session key", {15, 29, 33}, 1, "abc", 0, 0,
       Bytes("\x5A\x5A\x5A\x5A\x9E\x9D\x9C\x77", 8)},
      {"no session key: refused, never in clear", {15, 29, 33}, 0, "abc", 0, 113, ""},
      {"the hook fails: its code", {15, 29, 33}, 1, "abc", 41, 41, ""},
      {"a key of 77 characters does not fit the work string", {15, 29, 33}, 1,
       "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", 0, 109,
       ""},
      {"without bit 33 the key stays home", {15, 29}, 0, "abc", 0, 0, ""},
      {"no key", {15, 29, 33}, 0, "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    sess->encryptHook = fakeEncrypt;
    sess->sessSetUint8(23, c.sessionKey);
    // The record is shared by all rows and must be cleared first, or the input of an earlier call
    // could satisfy the checks below. The hook's return code is set afterwards because the reset
    // would wipe it.
    hookCall = HookCall{};
    hookCall.rc = c.hookRc;
    SpecPtr spec = newSpec();
    fmSetClientEncrKey(spec.get(), c.key);
    EXPECT_EQ(insert(sess.get(), spec.get(), true), c.rc);
    if (c.rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      EXPECT_EQ(fieldOf(verb, 82, 104), c.field);
      if (c.field.empty()) {
        EXPECT_EQ(verb.substr(82, 4), Bytes(4, '\0'));
      }
      // Searching the whole verb, not just the key field, catches a clear copy left anywhere, also
      // in the row where the key is not sent at all.
      EXPECT_EQ(verb.find("abc"), std::string::npos);
    }
    // The over-long key is left out because it is refused for its length. The row with the failing
    // hook stays in, as the hook must have received the right input before it returned 41.
    if (c.sessionKey == 1 && c.rc != 109) {
      // The literal is split on purpose: a, b and c are hex digits, and joined to the last escape
      // they would be read as part of it. The work string is four 0xA5 bytes and the key, 7 bytes
      // here.
      EXPECT_EQ(hookCall.in, Bytes("\xA5\xA5\xA5\xA5" "abc", 7));
      EXPECT_EQ(hookCall.flag, 0);
      EXPECT_TRUE(hookCall.nullKey);
      // The longest key accepted, 76 characters, makes a work string of 80 bytes, so the room
      // checked here is larger than the longest input.
      EXPECT_GE(hookCall.outRoom, 96u);
    }
    if (c.rc == 113) {
      EXPECT_NE(log().find("VLM2230E"), std::string::npos) << log();
    }
    if (c.rc != 0) expectNothingMoreSent(peer, sess.get());
  }
}

// No hook is installed by this test, so the key goes through the session's own cipher and is read
// back with the same session. That shows the field can be deciphered, which the fixed bytes of the
// hook cases cannot.
TEST_F(BackupInsertTest, ClientKeyUnderTheSessionCipherDeciphersToTheWorkString) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {15, 29, 33});
  ASSERT_NE(sess, nullptr);
  sess->sessSetPassword("SECRET1");
  sess->sessSetUint8(23, 1);
  SpecPtr spec = newSpec();
  const char key[] = "0123456789abcdefghij";
  fmSetClientEncrKey(spec.get(), key);
  ASSERT_EQ(insert(sess.get(), spec.get(), true), 0);
  Bytes field = fieldOf(sentVerb(peer, sess.get()), 82, 104);
  ASSERT_FALSE(field.empty());
  EXPECT_EQ(field.find("0123456789"), std::string::npos);
  Bytes plain;
  ASSERT_EQ(backup_verbs_test::decipherKeyField(sess.get(), field, &plain), 0);
  // The result must be exactly 24 bytes, four of prefix and 20 of key; leftover padding or a
  // terminating zero would fail the comparison.
  EXPECT_EQ(plain, Bytes("\xA5\xA5\xA5\xA5") + key);
}

// ---- Refusals --------------------------------------------------------------------

TEST_F(BackupInsertTest, LengthsTheWireCannotCarryAreRefusedWith109) {
  // Lengths are written as limit minus fixed part, 14 bytes of names and, for the enhanced form,
  // 32 of token and 3 of header. BackIns thus takes 32,711 bytes of objInfo and refuses 32,712;
  // with large verbs the enhanced form takes 65,407 and refuses 65,408.
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    int largeVerbs;
    size_t objInfoLength;
    int rc;
  } cases[] = {
      {"objInfo of 65,536 bytes would wrap its length", {}, 1, 65536, 109},
      {"BackIns one byte past 32,768", {}, 0, 32768 - 43 - 14 + 1, 109},
      {"BackIns of 32,768 bytes", {}, 0, 32768 - 43 - 14, 0},
      {"large verbs: the short header's 65,535", {15}, 1, 65535 - 79 - 14 - 32 - 3, 0},
      {"large verbs: one byte past the short header", {15}, 1, 65535 - 79 - 14 - 32 - 3 + 1,
       109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits, c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec("/home", "/user", "/a.txt");
    Bytes objInfo(c.objInfoLength, 'o');
    // hl "/user/" and ll "a.txt", owner "bob": 14 bytes of names.
    int rc = insert(sess.get(), spec.get(), c.bits.size() > 0, kToken, kHeader, 3, objInfo);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      EXPECT_EQ(fieldOf(verb, 29, verb[2] == char(141) ? 43 : 79), objInfo);
    }
    expectNothingMoreSent(peer, sess.get());
  }
}

// Bits 15 and 29 lead to the normalised forms, which carry the class by name; that is what makes
// class 4 fail although its number is not zero.
TEST_F(BackupInsertTest, ZeroNumbersAndAnUnnamedClassAreRefused) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {15, 29});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec();
  EXPECT_EQ(cuBackIns(sess.get(), spec.get(), 1, 0, 11, nullptr, nullptr, 0, 0, 1), 109);
  EXPECT_EQ(cuBackInsEnh(sess.get(), spec.get(), 1, 3, 0, nullptr, nullptr, 0, 0, 1, nullptr,
                         nullptr, 0, nullptr, 0),
            109);
  // Class 4 is not in the set: its unknown class has no copy-group name.
  EXPECT_EQ(cuBackInsEnh(sess.get(), spec.get(), 1, 4, 11, nullptr, nullptr, 0, 0, 1, nullptr,
                         nullptr, 0, nullptr, 0),
            109);
  // The zero number comes last because it stays in the specification: any later insert would be
  // refused for it, and the earlier checks would prove nothing. The single check below then covers
  // all four calls.
  spec->fsID = 0;
  EXPECT_EQ(cuBackIns(sess.get(), spec.get(), 1, 3, 11, nullptr, nullptr, 0, 0, 1), 109);
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(BackupInsertTest, NoBufferGivesMinus72AndAFailedSendIsLogged) {
  traceToConsole();
  verb_call_test::PooledSession pooled;
  ASSERT_TRUE(pooled.open(0));
  setServerBits(pooled.get(), {15});
  SpecPtr spec = newSpec();
  EXPECT_EQ(insert(pooled.get(), spec.get(), true), -72);

  verb_call_test::PooledSession failing;
  ASSERT_TRUE(failing.open(2));
  setServerBits(failing.get(), {15});
  // The write failure is set once the session is open, so that it meets the insert. Its code must
  // come back unchanged and also appear in the session trace, which is why TR_SESSION is switched
  // on first.
  session_test::wire().writeRc = -50;
  TR_SESSION = 1;
  EXPECT_EQ(insert(failing.get(), spec.get(), true), -50);
  EXPECT_NE(trace_test::consoleText().find("the insert verb could not be sent: rc -50"),
            std::string::npos)
      << trace_test::consoleText();
}

// With no bits the verb is BackIns, so the mount wait is byte 42. The byte travels as given, while
// the trace reduces it to true for 2 and false for 1.
TEST_F(BackupInsertTest, TracesNameTheMountWaitAndTheType) {
  traceToConsole();
  TR_VERBINFO = 1;
  struct Case {
    bool enhanced;
    uint8_t mountWait, objType;
    const char* wait;
    const char* type;
  } cases[] = {
      {false, 2, 1, "mount wait: true", "object type: FILE"},
      {false, 1, 2, "mount wait: false", "object type: DIR"},
      {false, 1, 9, "mount wait: false", "object type: AGGR"},
  };
  for (const auto& c : cases) {
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec();
    // The text is cleared after the session is opened and just before the insert, so only this
    // call's trace is searched. Otherwise the "mount wait: false" of the second row would also
    // satisfy the third.
    trace_test::consoleText().clear();
    ASSERT_EQ(cuBackIns(sess.get(), spec.get(), c.objType, 3, 11, nullptr, nullptr, 0, kSize,
                        c.mountWait),
              0);
    Bytes verb = sentVerb(peer, sess.get());
    EXPECT_EQ(static_cast<uint8_t>(verb[42]), c.mountWait);
    const std::string& text = trace_test::consoleText();
    EXPECT_NE(text.find(c.wait), std::string::npos) << text;
    EXPECT_NE(text.find(c.type), std::string::npos) << text;
    // The size appears as its high and low words, so 0x0000000100000002 is traced as 1 2.
    EXPECT_NE(text.find("size estimate: 1 2, management class: 3, copy group: 11"),
              std::string::npos)
        << text;
  }
}

TEST(RecogToken, EmptyWhenNullOrAllZero) {
  uint8_t token[32] = {};
  EXPECT_TRUE(CuIsEmptyRecogToken(nullptr));
  EXPECT_TRUE(CuIsEmptyRecogToken(token));
  // Only the last of the 32 bytes is set, so a test that stopped early or looked at the first byte
  // alone would wrongly call the token empty.
  token[31] = 1;
  EXPECT_FALSE(CuIsEmptyRecogToken(token));
}

}  // namespace
