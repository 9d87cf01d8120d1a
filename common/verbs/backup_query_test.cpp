// The backup queries against a raw verb peer on loopback: their bytes
// (written from the verb layouts), the state a point in time forces, the
// owner wildcard, full and selective wildcard encoding, the names of
// virtual mount points and of the system state, the node's case, the
// fallback of the enhanced query, and the refusals that send nothing.
#include "common/verbs/backup_query.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

using SpecPtr = fileSpecPtr;

SpecPtr makeSpec(const char* fs, const char* hl, const char* ll, uint32_t fsID,
                 bool caseSensitive) {
  SpecPtr spec(fmNewFileSpec(fs, hl, ll));
  if (spec != nullptr) {
    fmSetfsID(spec.get(), fsID);
    fmSetFSCaseSensitivity(spec.get(), caseSensitive ? 1 : 0);
  }
  return spec;
}

// The bytes a reference of a verb names (offset counted from the fixed part).
Bytes refBytes(const Bytes& verb, size_t refAt, size_t fixed) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(verb.at(i)); };
  size_t offset = (byte(refAt) << 8) | byte(refAt + 1);
  size_t length = (byte(refAt + 2) << 8) | byte(refAt + 3);
  return verb.substr(fixed + offset, length);
}

const nfDate kJan2004 = {{0x07, 0xD4}, 1, 1, 0, 0, 0};
const nfDate kZeroDate = {};

class BackupQueryTest : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
  }
  void TearDown() override {
    TR_VERBINFO = 0;
    TR_VERBDETAIL = 0;
    sess.reset();
    VerbSessionCase::TearDown();
  }
  Bytes sent() { return sentVerb(peer, sess.get()); }

  VerbPeer peer;
  SessionPtr sess;
};

// ---- BackActiveQry ------------------------------------------------------------------

TEST_F(BackupQueryTest, BackActiveQryIsExactlyNineBytes) {
  ASSERT_EQ(cuBackActiveQry(sess.get(), 0x01020304, 2), 0);
  EXPECT_EQ(sent(), hex("00 09 60 A5 01 02 03 04 02"));
}

// ---- BackQry --------------------------------------------------------------------------

TEST_F(BackupQueryTest, BackQryLaysOutItsTable) {
  struct Case {
    const char* name;
    const char* node;
    const char* hl;
    const char* ll;
    bool caseSensitive;
    const char* owner;
    uint8_t state;
    const nfDate* pit;
    int selective;
    Bytes expected;
  } cases[] = {
      {"no owner: the wildcard, case-insensitive names fully encoded", nullptr, "/dir", "/f*",
       false, nullptr, 1, nullptr, 0,
       hex("00 33 47 A5"
           "00 00 00 00"     // node: none
           "00 00 00 07 01"  // fsID, objType
           "00 00 00 05"     // hl
           "00 05 00 02"     // ll
           "00 00 00 06"     // copyGroup
           "00 00 00 05"     // mgmtClass
           "00 07 00 01"     // owner
           "01 00 01"        // objState, defunct, ordering
           "00 00 00 00 00 00 00") +
           "/DIR/F" + hex("18 18")},
      {"a point in time asks for every state; selective encoding keeps the path's '*'", "node1",
       "/a*b", "/*", true, "Joe", 1, &kJan2004, 1,
       hex("00 39 47 A5"
           "00 00 00 05"
           "00 00 00 07 01"
           "00 05 00 05"
           "00 0A 00 01"
           "00 00 00 06"
           "00 00 00 05"
           "00 0B 00 03"
           "FF 00 01"
           "07 D4 01 01 00 00 00") +
           "NODE1/a*b/" + hex("18") + "Joe"},
      {"an empty owner is the wildcard; full encoding of path and name", "", "/a*b", "/*", true, "",
       2, &kZeroDate, 0,
       hex("00 32 47 A5"
           "00 00 00 00"
           "00 00 00 07 01"
           "00 00 00 05"
           "00 05 00 01"
           "00 00 00 06"
           "00 00 00 05"
           "00 06 00 01"
           "02 00 01"
           "00 00 00 00 00 00 00") +
           "/a" + hex("18") + "b/" + hex("18 18")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecPtr spec = makeSpec("/home", c.hl, c.ll, 7, c.caseSensitive);
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(
        cuBackQry(sess.get(), c.node, spec.get(), 1, 5, 6, c.owner, c.state, 1, c.pit, c.selective),
        0);
    EXPECT_EQ(sent(), c.expected);
  }
}

TEST_F(BackupQueryTest, SelectiveEncodingEncodesOnlyATrailingPattern) {
  struct Case {
    const char* hl;
    const char* ll;
    Bytes hlSent, llSent;
  } cases[] = {
      {"/a*", "/*", "/a*/", hex("18")},
      {"/x/*", "/b*", "/x/" + hex("18") + "/", "b*"},
      {"/x", "/*/", "/x/", "*/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hl + std::string(c.ll));
    SpecPtr spec = makeSpec("/fs", c.hl, c.ll, 3, true);
    ASSERT_EQ(cuBackQry(sess.get(), nullptr, spec.get(), 1, 1, 1, "*", 1, 0, nullptr, 1), 0);
    Bytes verb = sent();
    EXPECT_EQ(refBytes(verb, 13, 43), c.hlSent);
    EXPECT_EQ(refBytes(verb, 17, 43), c.llSent);
  }
}

TEST_F(BackupQueryTest, AVirtualMountPointPutsTheRealFileSpaceBeforeThePath) {
  struct Case {
    const char* name;
    const char* virtualName;
    int fsNameGiven, useVolAlias, groupMember, snapshotRootSet;
    bool caseSensitive;
    Bytes hl;
  } cases[] = {
      {"no virtual name", "", 0, 0, 0, 0, true, "/d/"},
      {"the virtual name is the file space", "/fs", 0, 0, 0, 0, true, "/d/"},
      {"the path has no real file space", "/virt", 1, 0, 0, 0, true, "/d/"},
      {"the file space", "/virt", 0, 0, 0, 0, true, "/fs/d/"},
      {"the volume of an alias", "/virt", 0, 1, 0, 0, true, "Vol1/d/"},
      {"the actual volume", "/virt", 0, 0, 1, 0, true, "Vol1/d/"},
      {"the volume in the path keeps its case", "/virt", 0, 0, 1, 1, false, "Vol1|/D/"},
      // The volume name is laid only over itself: over the file-space
      // prefix it would make another path.
      {"the file space in the path", "/virt", 0, 0, 0, 1, false, "/FS|/D/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecPtr spec = makeSpec("/fs", "/d", "/x", 3, c.caseSensitive);
    ASSERT_EQ(fmSetVirtualFSName(spec.get(), c.virtualName), 0);
    ASSERT_EQ(fmSetActualVolName(spec.get(), "Vol1"), 0);
    // The state the alias switch leaves: the switch itself would save fs over
    // the actual volume name.
    spec->useVolAlias = c.useVolAlias;
    spec->fsNameGiven = c.fsNameGiven;
    spec->groupMember = c.groupMember;
    spec->snapshotRootSet = c.snapshotRootSet;
    ASSERT_EQ(cuBackQry(sess.get(), nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0), 0);
    EXPECT_EQ(refBytes(sent(), 13, 43), c.hl);

    // The enhanced query never carries the prefix.
    setServerBits(sess.get(), {15});
    ASSERT_EQ(cuBackQryEnh(sess.get(), nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0, 0),
              0);
    EXPECT_EQ(refBytes(sent(), 21, 80), c.caseSensitive ? "/d/" : "/D/");
    setServerBits(sess.get(), {});
  }
}

TEST_F(BackupQueryTest, TheSystemStateKeepsTheHeadOfItsNamesInLowerCase) {
  struct Case {
    const char* fs;
    const char* hl;
    Bytes sent;
  } cases[] = {
      {"\\\\Host\\SystemState\\NULL\\System State", "HostName|Sub", "hostname|SUB\\"},
      {"\\\\Host\\SystemState\\NULL\\System State", "\\\\Machine\\Part", "\\\\machine\\part\\"},
      {"\\\\Host\\SystemState\\NULL\\System State", "Abc", "ABC\\"},
      {"\\\\Host\\Data", "HostName|Sub", "HOSTNAME|SUB\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hl);
    SpecPtr spec = makeSpec(c.fs, c.hl, "\\file", 3, false);
    spec->dirDelimiter = '\\';
    ASSERT_EQ(cuBackQry(sess.get(), nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0), 0);
    Bytes verb = sent();
    EXPECT_EQ(refBytes(verb, 13, 43), c.sent);
    EXPECT_EQ(refBytes(verb, 17, 43), "FILE");
  }
}

TEST_F(BackupQueryTest, TheNodeIsUpperCased7BitByBackQryAndFullyByPITReconQry) {
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  SpecPtr spec = makeSpec("/fs", "/d", "/x", 3, true);
  ASSERT_EQ(cuBackQry(sess.get(),
                      "n\xC3\xB6"
                      "de",
                      spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0),
            0);
  EXPECT_EQ(refBytes(sent(), 4, 43),
            "N\xC3\xB6"
            "DE");

  nfDate to = {{0x07, 0xEA}, 12, 27, 8, 30, 45};
  ASSERT_EQ(cuPitReconQry(sess.get(),
                          "n\xC3\xB6"
                          "de",
                          4, 1, 1, &kJan2004, &to),
            0);
  EXPECT_EQ(sent(), hex("00 31 4A A5"
                        "00 00 00 05"              // node
                        "00 00 00 04 01 01"        // fsID, objType, action
                        "07 D4 01 01 00 00 00"     // fromDate
                        "07 EA 0C 1B 08 1E 2D") +  // toDate
                        Bytes(16, '\0') +
                        "N\xC3\x96"
                        "DE");
  setlocale(LC_ALL, "C");
}

TEST_F(BackupQueryTest, AnOwnerIsAskedForEveryOwnerWhileActingForAnotherNode) {
  sess->sessSetBool(74, 1);
  SpecPtr spec = makeSpec("/fs", "/d", "/x", 3, true);
  ASSERT_EQ(cuBackQry(sess.get(), "other", spec.get(), 1, 1, 1, "joe", 1, 0, nullptr, 0), 0);
  EXPECT_EQ(refBytes(sent(), 29, 43), hex("18"));
}

// ---- BackQryEnhanced3 ------------------------------------------------------------------

TEST_F(BackupQueryTest, BackQryEnhanced3LaysOutItsTable) {
  setServerBits(sess.get(), {15});
  struct Case {
    const char* name;
    uint8_t objType;
    const char* hl;
    const char* ll;
    const nfDate* pit;
    Bytes expected;
  } cases[] = {
      {"a group member: group type peer", 12, "/p", "/n", nullptr,
       hex("00 00 08 A5 00 00 3F 00 00 00 00 56"
           "00 00 00 00"     // node
           "00 00 00 09 0C"  // fsID, objType
           "00 00 00 03"     // hl
           "00 03 00 01"     // ll
           "00 00 00 06"     // copyGroup
           "00 00 00 05"     // mgmtClass
           "00 04 00 02"     // owner
           "02"              // objState
           "00 00 00 00 00 00 00"
           "00 00 00 01 00 00 00 02"  // versId
           "02 00 03"                 // groupType, defunct, ordering
           "0A 0B 0C 0D") +           // tocSetToken
           Bytes(16, '\0') +
           "/P/Nme"},
      {"a file at a point in time, no names", 1, "", "", &kJan2004,
       hex("00 00 08 A5 00 00 3F 00 00 00 00 52"
           "00 00 00 00"
           "00 00 00 09 01"
           "00 00 00 00"
           "00 00 00 00"
           "00 00 00 06"
           "00 00 00 05"
           "00 00 00 02"
           "FF"
           "07 D4 01 01 00 00 00"
           "00 00 00 01 00 00 00 02"
           "00 00 03"
           "0A 0B 0C 0D") +
           Bytes(16, '\0') + "me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecPtr spec = makeSpec("/fs", c.hl, c.ll, 9, false);
    ASSERT_EQ(cuBackQryEnh(sess.get(), nullptr, spec.get(), c.objType, 5, 6, "me", 2, 3, c.pit,
                           0x0000000100000002ULL, 0x0A0B0C0D),
              0);
    EXPECT_EQ(sent(), c.expected);
  }
}

TEST_F(BackupQueryTest, WithoutBit15TheEnhancedQuerySendsBackQry) {
  setServerBits(sess.get(), {14, 16, 29});
  SpecPtr spec = makeSpec("/fs", "/a*", "/*", 9, true);
  ASSERT_EQ(cuBackQryEnh(sess.get(), "n", spec.get(), 2, 5, 6, nullptr, 1, 0, nullptr,
                         0x0000000100000002ULL, 77),
            0);
  // Fully encoded, without version id and token.
  EXPECT_EQ(sent(), hex("00 32 47 A5"
                        "00 00 00 01"
                        "00 00 00 09 02"
                        "00 01 00 04"
                        "00 05 00 01"
                        "00 00 00 06"
                        "00 00 00 05"
                        "00 06 00 01"
                        "01 00 00"
                        "00 00 00 00 00 00 00") +
                        "N/a" + hex("18") + "/" + hex("18 18"));
}

// ---- BackQryGroups ----------------------------------------------------------------------

TEST_F(BackupQueryTest, BackQryGroupsLaysOutItsTable) {
  SpecPtr spec = makeSpec("/fs", "/grp", "", 3, true);
  ASSERT_EQ(
      cuBackQryGroups(sess.get(), "n1", nullptr, 3, 2, 0x0000000500000006ULL, 2, spec.get(), 1, 7),
      0);
  EXPECT_EQ(sent(), hex("00 32 4E A5"
                        "02"           // version
                        "00 00 00 02"  // node
                        "00 00 00 03"  // fsID
                        "00 00 00 00"  // owner: not given
                        "02"           // groupType
                        "00 00 00 05 00 00 00 06"
                        "02"           // objType
                        "00 02 00 05"  // hl
                        "01"           // objState
                        "00 00 00 07"  // tocSetToken
                        "00 00 00 00 00 00 00") +
                        "N1/grp/");
}

TEST_F(BackupQueryTest, BackQryGroupsAddsTheDelimiterOnlyWhenMissing) {
  struct Case {
    const char* name;
    const char* hl;
    bool withSpec;
    bool caseSensitive;
    const char* owner;
    Bytes hlSent, ownerSent;
  } cases[] = {
      {"a path without the delimiter", "/grp", true, false, "me", "/GRP/", "me"},
      {"a path ending with it", "/grp/", true, true, "", "/grp/", ""},
      {"an empty path", "", true, true, "*", "", hex("18")},
      {"no file specification", "", false, true, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecPtr spec = makeSpec("/fs", c.hl, "", 3, c.caseSensitive);
    ASSERT_EQ(cuBackQryGroups(sess.get(), nullptr, c.owner, 3, 1, 0, 1,
                              c.withSpec ? spec.get() : nullptr, 1, 0),
              0);
    Bytes verb = sent();
    EXPECT_EQ(refBytes(verb, 27, 43), c.hlSent);
    EXPECT_EQ(refBytes(verb, 13, 43), c.ownerSent);
  }
}

// ---- Refusals, failures and traces -----------------------------------------------------------

TEST_F(BackupQueryTest, BadArgumentsGive109AndSendNothing) {
  SpecPtr spec = makeSpec("/fs", "/d", "/x", 0, true);
  SpecPtr good = makeSpec("/fs", "/d", "/x", 3, true);
  SpecPtr longPath = makeSpec("/fs", ("/" + std::string(8192, 'p')).c_str(), "/x", 3, true);
  SpecPtr longName = makeSpec("/fs", "/d", ("/" + std::string(512, 'n')).c_str(), 3, true);
  std::string longOwner(65, 'o');
  setServerBits(sess.get(), {15});
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"BackActiveQry without a file space", [&] { return cuBackActiveQry(sess.get(), 0, 1); }},
      {"BackQry without a file space",
       [&] {
         return cuBackQry(sess.get(), nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0);
       }},
      {"BackQry without a file specification",
       [&] { return cuBackQry(sess.get(), nullptr, nullptr, 1, 1, 1, nullptr, 1, 0, nullptr, 0); }},
      {"BackQryEnhanced3 without a file space",
       [&] {
         return cuBackQryEnh(sess.get(), nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0,
                             0);
       }},
      {"PITReconQry without a file space",
       [&] { return cuPitReconQry(sess.get(), nullptr, 0, 1, 1, nullptr, nullptr); }},
      {"an owner of 65 characters",
       [&] {
         return cuBackQry(sess.get(), nullptr, good.get(), 1, 1, 1, longOwner.c_str(), 1, 0,
                          nullptr, 0);
       }},
      {"a node of 65 characters",
       [&] {
         return cuBackQryGroups(sess.get(), longOwner.c_str(), nullptr, 3, 1, 0, 1, nullptr, 1, 0);
       }},
      {"a path of 8,193 bytes",
       [&] {
         return cuBackQry(sess.get(), nullptr, longPath.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0);
       }},
      {"a file name of 513 bytes",
       [&] {
         return cuBackQryEnh(sess.get(), nullptr, longName.get(), 1, 1, 1, nullptr, 1, 0, nullptr,
                             0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), kVerbRcBadParm);
  }
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(BackupQueryTest, WithoutABufferEachBuilderGivesMinus72AndSendsNothing) {
  SpecPtr spec = makeSpec("/fs", "/d", "/x", 3, true);
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
  } cases[] = {
      {"BackActiveQry", [](Sess_o* s) { return cuBackActiveQry(s, 3, 1); }},
      {"BackQry",
       [&](Sess_o* s) {
         return cuBackQry(s, nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0);
       }},
      {"BackQryEnhanced3",
       [&](Sess_o* s) {
         setServerBits(s, {15});
         return cuBackQryEnh(s, nullptr, spec.get(), 1, 1, 1, nullptr, 1, 0, nullptr, 0, 0);
       }},
      {"BackQryGroups",
       [](Sess_o* s) { return cuBackQryGroups(s, nullptr, nullptr, 3, 1, 0, 1, nullptr, 1, 0); }},
      {"PITReconQry",
       [](Sess_o* s) { return cuPitReconQry(s, nullptr, 3, 1, 1, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_call_test::PooledSession pooled;
    ASSERT_TRUE(pooled.open(0));
    EXPECT_EQ(c.call(pooled.get()), kVerbRcNoBuffer);
    EXPECT_TRUE(pooled.written().empty());
  }
}

TEST_F(BackupQueryTest, AFailedSendIsReturnedAndLoggedWithItsMessage) {
  traceToConsole();
  TR_SESSION = 1;
  verb_call_test::PooledSession pooled;
  ASSERT_TRUE(pooled.open(2));
  session_test::wire().writeRc = -50;
  EXPECT_EQ(cuBackActiveQry(pooled.get(), 3, 1), -50);
  EXPECT_EQ(cuPitReconQry(pooled.get(), nullptr, 3, 1, 1, nullptr, nullptr), -50);
  std::string text = trace_test::consoleText();
  TR_SESSION = 0;
  EXPECT_NE(text.find("cuBackActiveQry: the query could not be sent, rc = -50."), std::string::npos)
      << text;
  EXPECT_NE(text.find("cuPitReconQry: the query could not be sent, rc = -50."), std::string::npos)
      << text;
}

TEST_F(BackupQueryTest, TheQueriesAreTracedUnderVerbInformation) {
  traceToConsole();
  TR_VERBINFO = 1;
  SpecPtr spec = makeSpec("/fs", "/d", "/x", 3, true);
  ASSERT_EQ(cuBackActiveQry(sess.get(), 3, 2), 0);
  ASSERT_EQ(cuBackQry(sess.get(), "n", spec.get(), 1, 4, 5, nullptr, 2, 1, nullptr, 1), 0);
  setServerBits(sess.get(), {15});
  ASSERT_EQ(cuBackQryEnh(sess.get(), nullptr, spec.get(), 2, 4, 5, "me", 1, 0, nullptr,
                         0x0000000100000002ULL, 9),
            0);
  std::string text = trace_test::consoleText();
  TR_VERBINFO = 0;
  for (const char* line : {
           "cuBackActiveQry: fsID: 3, objType: DIR\n",
           "cuBackQry: (I), fsID: 3, hl: '/d', ll: '/x'\n",
           "           objType: 'FILE', node: 'N', owner: '*'\n",
           "           mgmtClass: 4, copyGroup: 5, ordering: true\n",
           "cuBackQry(): SELECTENCODE for VF_HL /d/\n",
           "cuBackQry(): SELECTENCODE for VF_LL x\n",
           "cuBackQryEnh: (A), tocSet: 9,fsID: 3, hl: '/d', ll: '/x'\n",
           "              objType: DIRECTORY, node: '', owner: me\n",
           "              mgmtClass: 4, copyGroup: 5, ordering: false\n",
           "              versId: 1.2\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(BackupQueryTest, UnderVerbDetailTheSentVerbIsDumped) {
  traceToConsole();
  TR_VERBDETAIL = 1;
  SpecPtr spec = makeSpec("/fs", "/d", "/x", 3, true);
  ASSERT_EQ(cuBackQry(sess.get(), "n", spec.get(), 1, 4, 5, nullptr, 1, 0, &kJan2004, 0), 0);
  std::string text = trace_test::consoleText();
  TR_VERBDETAIL = 0;
  EXPECT_NE(text.find("\nContents of verb (0x47) BackQry, length: 49:\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("objState            : 0xff\n"), std::string::npos) << text;
  EXPECT_EQ(sent().size(), 49u);
}

}  // namespace
