// The object-set verbs against a raw verb peer on loopback: the queries'
// bytes laid out from the verb tables, the codes every reader shares
// (confirmation, volume questions, the end of the stream, verbs out of
// place), and each reader fed answers built byte by byte, with strings
// longer than the caller's buffers.
#include "common/verbs/objset_verbs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/comm/session_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

using backup_verbs_test::dateBytes;
using backup_verbs_test::endTxn;
using backup_verbs_test::four;
using backup_verbs_test::SpecPtr;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

// The year is two big-endian bytes, so 0x07 0xE0 is 2016 and 0x07 0xEA is 2026. The three dates
// differ from one another, and kIns has a different value in each of its last five bytes, so a
// swapped or shifted date field shows in a comparison.
const nfDate kLow = {{0x07, 0xE0}, 1, 1, 0, 0, 0};
const nfDate kHigh = {{0x07, 0xEA}, 12, 31, 23, 59, 59};
const nfDate kIns = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
// The order goes to byte 13 and the number to byte 14. The tests give the two different values, so
// a reader that took one for the other would be caught.
Bytes getVolumeInfo(uint8_t order, uint8_t number) {
  return Layout(0x10000, 35).byte(12, 1).byte(13, order).byte(14, number).verb();
}

// An attribute record of the current form (major 8, this platform, the
// backup-archive client) whose platform part carries inode 0x01020304.
Bytes attribRecord() {
  // The record is 16 + 6 + 114 = 136 bytes long. The closing 0x10, 0 of this first run is what
  // ContentsEntries reads back as a size of 0x1000; changing it means changing that expectation
  // too.
  Bytes r = {8, 9, 22, 0, 114, 12, 7, 1, 0, 0, 0, 0, 0, 0, 0x10, 0};
  r += Bytes{0, 1, 0x20, 0, 0, 0};
  // The platform part is zero except for its first five bytes. Bytes 1 to 4 hold the inode
  // big-endian, so 1, 2, 3, 4 must come back as 0x01020304.
  Bytes dep(114, '\0');
  dep[0] = 8;
  dep[1] = 1, dep[2] = 2, dep[3] = 3, dep[4] = 4;
  return r + dep;
}

// ObjectInsNorm (0x1000, 149) of an object of the given type.
Bytes objectInsNorm(uint8_t objType, const Bytes& hl = "/home/u/", const Bytes& ll = "a.txt") {
  // Byte 12 says version 2, the first version to carry the codepage placed at 118. The default
  // path ends in the delimiter and the default name has none, which is the form in which the
  // reader has to move it. The two id words, 0x11 and 0x22, join to the object id
  // 0x0000001100000022.
  return Layout(0x1000, 149)
      .byte(12, 2)
      .field(26, "/home")
      .byte(34, '/')
      .byte(35, objType)
      .field(36, hl)
      .field(40, ll)
      .field(56, attribRecord())
      .put(68, dateBytes(kIns))
      .word(83, 0x11)
      .word(87, 0x22)
      .put(118, two(819))
      .byte(133, 1)
      .verb();
}

using ObjSetVerbs = backup_verbs_test::ConnectedVerbCase;

// Expected verbs are built from literal offsets and not from the builders' own definitions, so a
// field moved in a builder fails here. In the expected strings 0x18 stands for an encoded '*' and
// 0x19 for an encoded '?'.
TEST_F(ObjSetVerbs, QueriesAsTheTablesLayThemOut) {
  const uint8_t specs[16] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 4};
  // The length is given because the data begins with zero bytes; a copy that stopped at the first
  // zero would be empty.
  const Bytes specBytes(reinterpret_cast<const char*>(specs), 16);
  SpecPtr spec(fmNewFileSpec("/home", "/User", "/a*.Txt"));
  ASSERT_NE(spec, nullptr);
  // 0 marks the file space case-insensitive, so "/home", "/User" and "/a*.Txt" are expected as
  // "/HOME", "/USER" and "/A", 0x18, ".TXT". The second spec is marked 1 and its three names must
  // travel unchanged.
  fmSetFSCaseSensitivity(spec.get(), 0);
  SpecPtr kept(fmNewFileSpec("/home", "/User", "/a.Txt"));
  ASSERT_NE(kept, nullptr);
  fmSetFSCaseSensitivity(kept.get(), 1);
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    Bytes verb;
    // True for the calls that open a transaction themselves; the peer then sees another verb ahead
    // of the query.
    bool inOwnTxn;
  } cases[] = {
      {"ObjectDescQry without an owner: '*' as 0x18",
       [](Sess_o* s) { return cuObjectDescQry(s, 3, "node1", nullptr, &kLow, &kHigh, "daily*"); },
       Layout(184, 48).byte(4, 1).field(5, "NODE1").field(9, "daily\x18").field(13, "\x18")
           .put(17, dateBytes(kLow)).put(24, dateBytes(kHigh)).byte(31, 3).verb(),
       false},
      {"ObjectSetQuery: the set name upper-cased and encoded, the node only upper-cased",
       [](Sess_o* s) {
         // The empty owner must travel as '*', just as a null one does. The '*' in the node stays
         // a plain character, since the node is upper-cased but not encoded. In the expected set
         // name the literal is split before "A" because a hex escape takes all hex digits that
         // follow: "\x19A" would be read as one escape.
         return cuObjectSetQuery(s, "node*1", "", "set?a", 3, "d*", &kLow, &kHigh, &kIns, &kHigh,
                                 2, 1);
       },
       Layout(0x1400, 90).byte(12, 2).field(13, "NODE*1").field(17, "\x18")
           .field(21, "SET\x19" "A").byte(25, 3).field(26, "d\x18").put(30, dateBytes(kLow))
           .put(37, dateBytes(kHigh)).put(44, dateBytes(kIns)).put(51, dateBytes(kHigh))
           .byte(58, 2).byte(59, 1).verb(),
       false},
      {"ObjectSetContentsQuery, case-insensitive file space: names upper-cased",
       [&](Sess_o* s) {
         // The owner "bob" stays in lower case even here: the file space's case rule covers the
         // file space, path and name, not the owner.
         return cuObjectSetContentsQuery(s, "snode", nullptr, "set1", 3, "node1", "bob", 1,
                                         spec.get());
       },
       Layout(0x1500, 79).byte(12, 1).field(13, "SNODE").field(17, "\x18").field(21, "SET1")
           .byte(25, 3).field(26, "NODE1").field(30, "bob").byte(34, 1).field(35, "/HOME")
           .field(39, "/USER").field(43, "/A\x18.TXT").verb(),
       false},
      {"ObjectSetContentsQuery, case-sensitive file space: names kept",
       [&](Sess_o* s) {
         // A null node and a null owner are treated differently: the reference at 26 stays zero,
         // while the owner at 30 is sent as '*'.
         return cuObjectSetContentsQuery(s, "snode", "me", "set1", 3, nullptr, nullptr, 1,
                                         kept.get());
       },
       Layout(0x1500, 79).byte(12, 1).field(13, "SNODE").field(17, "me").field(21, "SET1")
           .byte(25, 3).field(30, "\x18").byte(34, 1).field(35, "/home").field(39, "/User")
           .field(43, "/a.Txt").verb(),
       false},
      {"FSObjectSetQry in a transaction of its own",
       [](Sess_o* s) { return cuFSObjSetQry(s, "node1", "/h*", "set1", 2, 0, 0); },
       Layout(186, 49).field(4, "NODE1").field(8, "/h\x18").field(12, "SET1").byte(16, 2).verb(),
       true},
      {"FSObjectSetQry keeping the set name's case",
       [](Sess_o* s) { return cuFSObjSetQry(s, "node1", "/h", "Set1", 2, 1, 0); },
       Layout(186, 49).field(4, "NODE1").field(8, "/h").field(12, "Set1").byte(16, 2).verb(),
       true},
      {"ObjectSetforFSQuery in a transaction of its own",
       [](Sess_o* s) { return cuObjectSetforFSQuery(s, "node1", "/*", 0); },
       Layout(0x2F000, 38).put(12, two(1)).field(14, "NODE1").field(18, "/\x18").verb(), true},
      {"GetVolumeInfoResp: the record specifications first, the name behind them",
       [&](Sess_o* s) { return cuSendGetVolumeInfoResp(s, 2, "VOL1", specs, 16); },
       Layout(0x10001, 38).byte(12, 2).byte(13, 2).field(18, specBytes).field(14, "VOL1").verb(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer and session for each case keep bytes left over from one call out of the
    // comparison for the next.
    VerbPeer casePeer;
    SessionPtr s = connect(casePeer);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(c.call(s.get()), 0);
    Bytes first = sentVerb(casePeer, s.get());
    if (c.inOwnTxn) {
      // A bare four-byte verb: length 4, type 0x12. The query follows as a verb of its own and
      // needs a second read.
      EXPECT_EQ(first, hex("00 04 12 A5"));
      first = casePeer.readVerb();
    }
    // The whole verb is compared, so the order of the strings in the data area counts as well as
    // the references. That is why the GetVolumeInfoResp case lists the field at 18 before the one
    // at 14.
    EXPECT_EQ(first, c.verb);
  }
}

TEST_F(ObjSetVerbs, TheSetNameIsUpperCasedFullyTheNodeOnlyInItsSevenBitLetters) {
  // The test needs a single-byte locale in which 0xE9 has the capital 0xC9. In the "C" locale
  // neither string would change beyond its 7-bit letters, and the two rules could not be told
  // apart.
  if (setlocale(LC_ALL, "de_DE.iso88591") == nullptr) {
    GTEST_SKIP() << "locale de_DE.iso88591 is missing; scripts/install_deps.sh makes it";
  }
  // The same bytes go in as node and as set name, so any difference in the result comes from the
  // builder: 0xE9 stays in the node and becomes 0xC9 in the set name.
  int rc = cuObjectSetQuery(sess.get(), "caf\xE9", "bob", "caf\xE9", 3, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0, 0);
  // The locale belongs to the whole process. It is put back before the first assertion, because a
  // failing ASSERT returns at once and would leave the German locale to later tests.
  setlocale(LC_ALL, "C");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(sentVerb(peer, sess.get()),
            Layout(0x1400, 90).byte(12, 2).field(13, "CAF\xE9").field(17, "bob")
                .field(21, "CAF\xC9").byte(25, 3).verb());
}

TEST_F(ObjSetVerbs, TheCodesEveryReaderShares) {
  char descr[kObjSetDescrMax + 1], owner[kObjSetNameMax + 1], fs[kObjSetFsNameMax + 1];
  char hl[kObjSetHlMax + 1], ll[kObjSetLlMax + 1];
  nfDate date{};
  uint8_t ver = 0, type = 0;
  objSetQryResp_t resp;
  Attrib attrib;
  ServerAttrib server;
  struct Reader {
    const char* name;
    std::function<int()> read;
    // Set for the reader that answers 4200 whatever the volume order is; the others tell orders 1,
    // 3 and the rest apart.
    bool contents;
  } readers[] = {
      {"description",
       [&] { return cuGetObjectDescQryResp(sess.get(), descr, owner, &date, &ver, &type); },
       false},
      {"object set", [&] { return cuGetObjectSetQryResp(sess.get(), &resp); }, false},
      {"contents",
       [&] { return cuGetObjectSetTOCResp(sess.get(), fs, hl, ll, &attrib, &server, 0); }, true},
      {"file spaces",
       [&] {
         return cuGetFSObjSetQryResp(sess.get(), fs, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       false},
  };
  // Four readers times ten verbs run over one session, so this also checks that a call takes
  // exactly one verb. A reader that took two, or left one behind, would put the following
  // expectations out of step.
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    // An abort's reason comes back unchanged, as 2, 42 and 7 show, whereas a commit gives the
    // fixed 121. A caller therefore has to treat an unfamiliar code as a possible abort reason.
    struct Case {
      Bytes verb;
      int rc;
    } cases[] = {
        {hex("00 04 09 A5"), 4219},
        {endTxn(1, 0), 121},
        {endTxn(2, 2), 2},
        {endTxn(2, 42), 42},
        {endTxn(2, 7), 7},
        {getVolumeInfo(1, 4), 4200},
        {getVolumeInfo(3, 4), r.contents ? 4200 : 4201},
        {getVolumeInfo(2, 4), r.contents ? 4200 : 4202},
        {hex("00 04 18 A5"), 136},
        {hex("00 05 13 A5 02"), 136},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.verb));
      send(c.verb);
      EXPECT_EQ(r.read(), c.rc);
    }
  }
}

TEST_F(ObjSetVerbs, DescriptionAnswers) {
  char descr[kObjSetDescrMax + 1] = "untouched";
  char owner[kObjSetNameMax + 1] = "untouched";
  nfDate date{};
  uint8_t ver = 0, type = 0;
  send(Layout(185, 38).field(5, "weekly set").field(9, "bob").put(13, dateBytes(kIns))
           .byte(20, 4).byte(21, 3).verb());
  ASSERT_EQ(cuGetObjectDescQryResp(sess.get(), descr, owner, &date, &ver, &type), 0);
  EXPECT_STREQ(descr, "weekly set");
  EXPECT_STREQ(owner, "bob");
  EXPECT_EQ(memcmp(&date, &kIns, 7), 0);
  EXPECT_EQ(ver, 4);
  EXPECT_EQ(type, 3);
  // An owner longer than its buffer: nothing written, not even the
  // description before it.
  strcpy(descr, "untouched");
  // The owner has 65 characters against room for 64, while the description before it is valid. For
  // descr to stay untouched, the reader has to check both strings before it copies the first.
  send(Layout(185, 38).field(5, "other").field(9, Bytes(kObjSetNameMax + 1, 'o')).verb());
  EXPECT_EQ(cuGetObjectDescQryResp(sess.get(), descr, owner, &date, &ver, &type), 136);
  EXPECT_STREQ(descr, "untouched");
  // 256 characters, one more than descr has room for beside its terminator.
  send(Layout(185, 38).field(5, Bytes(kObjSetDescrMax + 1, 'd')).verb());
  EXPECT_EQ(cuGetObjectDescQryResp(sess.get(), descr, owner, &date, &ver, &type), 136);
  // A fixed part that did not arrive whole.
  send(hex("00 0C B9 A5 00 00 00 00 00 00 00 00"));
  // The header says 12 bytes (0x0C) of type 185 (0xB9), where the fixed part alone needs 38. The
  // fields must not be read from beyond what arrived.
  EXPECT_EQ(cuGetObjectDescQryResp(sess.get(), descr, owner, &date, &ver, &type), 136);
}

TEST_F(ObjSetVerbs, ObjectSetAnswers) {
  // Neighbouring fields get different values where they could be confused: the id words are 1, 2,
  // 3 and 4, and protocol, data type and base data type are 6, 2 and 1.
  Bytes answer = Layout(0x1100, 122)
                     .field(13, "NODE1").field(17, "Linux86").field(21, "DOM")
                     .field(25, "SET1").byte(29, 3).byte(30, 1).field(31, "/home /data")
                     .field(35, "nightly").field(39, "backup set").field(43, "en_US")
                     .word(47, 30).put(51, dateBytes(kIns)).word(58, 1).word(62, 2)
                     .field(78, "SERVER1").byte(82, 6).byte(83, 2).word(84, 3).word(88, 4)
                     .field(92, "NODE1 NODE2").byte(96, 1).verb();
  send(answer);
  objSetQryResp_t resp;
  ASSERT_EQ(cuGetObjectSetQryResp(sess.get(), &resp), 0);
  EXPECT_STREQ(resp.nodeName, "NODE1");
  EXPECT_STREQ(resp.platform, "Linux86");
  EXPECT_STREQ(resp.domainName, "DOM");
  EXPECT_STREQ(resp.objectSetName, "SET1");
  EXPECT_EQ(resp.objectSetType, 3);
  EXPECT_EQ(resp.tocExists, 1);
  ASSERT_NE(resp.fsNameList, nullptr);
  EXPECT_STREQ(resp.fsNameList, "/home /data");
  EXPECT_EQ(resp.fsNameListLength, 11);
  // The list belongs to the caller. It is freed before resp is used again, because the next read
  // clears the structure and the pointer would be lost.
  vltFree(resp.fsNameList, __FILE__, __LINE__);
  EXPECT_STREQ(resp.descr, "nightly");
  EXPECT_STREQ(resp.command, "backup set");
  EXPECT_STREQ(resp.langAttr, "en_US");
  EXPECT_EQ(resp.retention, 30u);
  EXPECT_EQ(memcmp(&resp.generationDate, &kIns, 7), 0);
  // The high word is shifted up by 32 bits and joined with the low one: 1 and 2 give
  // 0x0000000100000002.
  EXPECT_EQ(resp.objId, 0x0000000100000002ULL);
  EXPECT_STREQ(resp.serverName, "SERVER1");
  EXPECT_EQ(resp.protocol, 6);
  EXPECT_EQ(resp.dataType, 2);
  EXPECT_EQ(resp.baseObjId, 0x0000000300000004ULL);
  EXPECT_STREQ(resp.nodeNmList, "NODE1 NODE2");
  EXPECT_EQ(resp.baseDataType, 1);

  send(Layout(0x1100, 122).field(13, Bytes(kObjSetNameMax + 1, 'N')).verb());
  EXPECT_EQ(cuGetObjectSetQryResp(sess.get(), &resp), 136);
  Bytes past = answer;
  // The reference at 31 holds its offset in bytes 31 and 32 and its length in 33 and 34. Changing
  // the high length byte turns 11 (0x000B) into 0x7F0B, which is 32523, while the offset stays
  // valid; the reader must check the end of the string and not just its start.
  past[33] = 0x7F;  // fsNameList longer than the verb
  send(past);
  EXPECT_EQ(cuGetObjectSetQryResp(sess.get(), &resp), 136);
}

TEST_F(ObjSetVerbs, ContentsEntries) {
  char fs[kObjSetFsNameMax + 1], hl[kObjSetHlMax + 1], ll[kObjSetLlMax + 1];
  Attrib attrib;
  ServerAttrib server;
  send(objectInsNorm(1));
  ASSERT_EQ(cuGetObjectSetTOCResp(sess.get(), fs, hl, ll, &attrib, &server, 0), 0);
  EXPECT_STREQ(fs, "/home");
  EXPECT_STREQ(hl, "/home/u");  // the delimiter moved back to the name
  EXPECT_STREQ(ll, "/a.txt");
  EXPECT_EQ(server.objType, 1);
  EXPECT_EQ(server.objId, 0x0000001100000022ULL);
  EXPECT_EQ(server.objState, 1);
  EXPECT_EQ(memcmp(&server.insDate, &kIns, 7), 0);
  EXPECT_EQ(memcmp(&attrib.insDate, &kIns, 7), 0);
  EXPECT_EQ(attrib.inclExcl, 3u);
  EXPECT_EQ(attrib.oldFormat, 0u);
  EXPECT_EQ(attrib.size, 0x1000u);
  EXPECT_EQ(attrib.dep.inode, 0x01020304u);

  // A file space entry carries no attributes; they stay clear.
  memset(&server, 0x55, sizeof server);
  // The entry still carries an attribute record and object id, so zeros here mean the reader left
  // them alone. Before the call server is filled with 0x55 and attrib holds the size 0x1000 of the
  // previous entry; both must be cleared, not merely left unwritten.
  send(objectInsNorm(8));
  ASSERT_EQ(cuGetObjectSetTOCResp(sess.get(), fs, hl, ll, &attrib, &server, 0), 0);
  EXPECT_EQ(server.objType, 0);
  EXPECT_EQ(server.objId, 0u);
  EXPECT_EQ(attrib.size, 0u);

  // An ObjectSetTOC supplies just the file space name. The marker shows that hl keeps its old
  // content, so a caller must not take hl or ll as belonging to this entry.
  strcpy(hl, "kept");
  send(Layout(0x1200, 170).field(26, "/data").verb());
  ASSERT_EQ(cuGetObjectSetTOCResp(sess.get(), fs, hl, ll, &attrib, &server, 0), 0);
  EXPECT_STREQ(fs, "/data");
  EXPECT_STREQ(hl, "kept");

  // A name that, with the delimiter moved back, no longer fits its buffer.
  send(objectInsNorm(1, "/home/u/", Bytes(kObjSetLlMax, 'l')));
  // The name's 512 characters would just fit on their own. The delimiter taken from the end of
  // "/home/u/" makes it 513, so the check has to count the moved character.
  EXPECT_EQ(cuGetObjectSetTOCResp(sess.get(), fs, hl, ll, &attrib, &server, 0), 136);
  // Here the path itself is one character too long, with no delimiter at its end to move away.
  send(objectInsNorm(1, Bytes(kObjSetHlMax + 1, 'h')));
  EXPECT_EQ(cuGetObjectSetTOCResp(sess.get(), fs, hl, ll, &attrib, &server, 0), 136);
}

TEST_F(ObjSetVerbs, FileSpaceAnswersCopyAtMost16BytesOfTheRecordAndReportItsLength) {
  auto answer = [](const Bytes& info) {
    // Byte 60 is 9 in both rounds, whether or not the session has bit 19; the difference expected
    // below comes from the session's bits and not from the answer.
    return Layout(181, 76).field(4, "/home").word(8, 6).field(12, "EXT4").field(16, info)
        .byte(20, '/').put(21, two(0x7000)).put(23, dateBytes(kLow)).put(30, dateBytes(kHigh))
        .put(53, dateBytes(kIns)).byte(60, 9).verb();
  };
  for (bool bit19 : {false, true}) {
    SCOPED_TRACE(bit19 ? "bit 19" : "no bit 19");
    setServerBits(sess.get(), bit19 ? std::initializer_list<int>{19}
                                    : std::initializer_list<int>{});
    char fs[kObjSetFsNameMax + 1], type[kObjSetFsTypeMax + 1];
    // Four spare bytes behind the 16 that may be written, all preset to 0xEE, make a copy that
    // runs too far visible without overrunning the array.
    uint8_t info[kObjSetFsInfoMax + 4];
    memset(info, 0xEE, sizeof info);
    uint16_t infoLength = 0, codePage = 0;
    uint32_t fsId = 0;
    char delimiter = 0;
    nfDate start{}, complete{}, image{};
    // A preset value that the answer does not contain: without bit 19 the output must be left as
    // it was, not set to zero. Callers should initialise it themselves.
    uint8_t renameState = 0x5A;
    send(answer("ABCDEFGHIJKLMNOPQRST"));
    ASSERT_EQ(cuGetFSObjSetQryResp(sess.get(), fs, &fsId, type, info, &infoLength, &delimiter,
                                   &codePage, &start, &complete, &image, &renameState),
              0);
    EXPECT_STREQ(fs, "/home");
    EXPECT_EQ(fsId, 6u);
    EXPECT_STREQ(type, "EXT4");
    // The reported length is the server's 20, although 16 bytes were copied. A caller that walks
    // info must stop at the smaller of infoLength and kObjSetFsInfoMax.
    EXPECT_EQ(infoLength, 20);
    // 17 bytes are compared: the 16 copied, 'A' to 'P', and the first guard byte, which must still
    // be 0xEE.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(info), 17), "ABCDEFGHIJKLMNOP\xEE");
    EXPECT_EQ(delimiter, '/');
    // The two bytes differ, so reading them in the wrong order would give 0x0070.
    EXPECT_EQ(codePage, 0x7000);
    EXPECT_EQ(memcmp(&start, &kLow, 7), 0);
    EXPECT_EQ(memcmp(&complete, &kHigh, 7), 0);
    EXPECT_EQ(memcmp(&image, &kIns, 7), 0);
    EXPECT_EQ(renameState, bit19 ? 9 : 0x5A);
  }
  send(Layout(181, 76).field(4, Bytes(kObjSetFsNameMax + 1, 'f')).verb());
  char fs[kObjSetFsNameMax + 1] = "untouched";
  // The name is 1025 characters long against room for 1024. The ten other outputs are null, which
  // the reader has to accept.
  EXPECT_EQ(cuGetFSObjSetQryResp(sess.get(), fs, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
            136);
  EXPECT_STREQ(fs, "untouched");
}

TEST_F(ObjSetVerbs, TheVolumeQuestion) {
  uint8_t order = 0, number = 0;
  send(getVolumeInfo(3, 7));
  // Here the volume question is the awaited answer, so order 3 gives 0 and is handed out through
  // the parameter, where the other readers would turn it into a code.
  ASSERT_EQ(cuGetVolumeInfoRequest(sess.get(), &order, &number), 0);
  EXPECT_EQ(order, 3);
  EXPECT_EQ(number, 7);
  send(endTxn(1, 0));
  // The end of the transaction gets no code of its own here: a commit gives 136, not the 121 of
  // the other readers.
  EXPECT_EQ(cuGetVolumeInfoRequest(sess.get(), &order, &number), 136);
  send(verb_test::extendedVerb(0x10000, "\x01\x03"));  // shorter than its fixed part
  EXPECT_EQ(cuGetVolumeInfoRequest(sess.get(), &order, &number), 136);
}

TEST_F(ObjSetVerbs, WithoutABufferTheBuildersGive136AndAFailedSendIsLogged) {
  traceToConsole();
  // The table holds the four builders that do not open a transaction themselves; in the two file
  // space queries that step would come before the builder's own verb. The null arguments also show
  // that node, owner, description, dates and spec may be missing.
  struct Case {
    std::function<int(Sess_o*)> call;
    const char* logged;
  } cases[] = {
      {[](Sess_o* s) { return cuObjectDescQry(s, 1, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "cuObjectDescQry: Received rc: -50 trying to send ObjectDescQry verb"},
      {[](Sess_o* s) {
         return cuObjectSetQuery(s, nullptr, nullptr, "S", 1, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, 0);
       },
       "cuObjectSetQuery: Received rc: -50 trying to send ObjectSetQuery verb"},
      {[](Sess_o* s) {
         return cuObjectSetContentsQuery(s, nullptr, nullptr, "S", 1, nullptr, nullptr, 1,
                                         nullptr);
       },
       "cuObjectSetContentsQuery: Received rc: -50 trying to send ObjectSetContentsQuery verb"},
      {[](Sess_o* s) { return cuSendGetVolumeInfoResp(s, 1, "V", nullptr, 0); },
       "cuSendGetVolumeInfoResp: Received rc: -50 trying to send GetVolumeInfoResp verb"},
  };
  TR_SESSION = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    {
      // The inner block ends this session before the second check runs. A session opened with 0
      // has no buffer to build in, so the builder must return 136 without sending.
      verb_call_test::PooledSession empty;
      ASSERT_TRUE(empty.open(0));
      EXPECT_EQ(c.call(empty.get()), 136);
    }
    // The same call runs again, now with a send that fails. The logged text is matched with its
    // function name, code -50 and verb name, so rewording the message in a builder means changing
    // the table.
    verb_call_test::expectFailedSendTraced(c.call, c.logged);
  }
}

}  // namespace
