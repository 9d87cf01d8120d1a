// The query-response readers against a raw verb peer on loopback: responses
// built byte by byte from the layout tables, queued by the peer before the
// reader runs, and every end of a stream.
#include "common/verbs/query_resp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/verb_log_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

// Six bytes: the length in two, the verb code, the 0xA5 mark, the vote and the reason. Vote 1
// commits and ends the query normally; vote 2 aborts, and the reader returns the reason as its
// result.
Bytes endTxn(int vote, int reason) {
  return Bytes{0, 6, 0x13, static_cast<char>(0xA5), static_cast<char>(vote),
               static_cast<char>(reason)};
}

const nfDate kInsDate = {{0x07, 0xEA}, 1, 2, 3, 4, 5};  // 2026-01-02 03:04:05
// Year bytes 0x07EB are 2027, so the date reads 2027-06-07 08:09:10. It differs from the insert
// date in the last six bytes, which makes an exchange of the two visible.
const nfDate kExpDate = {{0x07, 0xEB}, 6, 7, 8, 9, 10};

// A response: the fixed part of the table's length, then the data area
// that the references point into (offsets from the data area's start).
class Resp {
 public:
  // The fixed part starts zeroed, so a field that a test doesn't set reads as 0 and an unset
  // reference as offset 0, length 0. Bytes 0 and 1 wait for the total length, which bytes() fills
  // in.
  Resp(uint8_t code, size_t fixed) : verb_(fixed, '\0') {
    verb_[2] = static_cast<char>(code);
    verb_[3] = static_cast<char>(0xA5);
  }
  Resp& u8(size_t at, uint8_t v) {
    verb_[at] = static_cast<char>(v);
    return *this;
  }
  // Numbers travel with the highest byte first: 0x01020304 is stored as 01 02 03 04 from the given
  // position on.
  Resp& u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) verb_[at + i] = static_cast<char>(v >> (24 - 8 * i));
    return *this;
  }
  Resp& date(size_t at, const nfDate& d) {
    memcpy(&verb_[at], &d, sizeof d);
    return *this;
  }
  // A reference is a two-byte offset and a two-byte length. The offset has to be taken before the
  // field is appended: with "/d/" and then "f", the first gets offset 0, length 3 and the second
  // offset 3, length 1. The data therefore lies in the order of the calls, not of the positions.
  Resp& ref(size_t at, const Bytes& field) {
    size_t offset = data_.size();
    verb_[at] = static_cast<char>(offset >> 8);
    verb_[at + 1] = static_cast<char>(offset);
    verb_[at + 2] = static_cast<char>(field.size() >> 8);
    verb_[at + 3] = static_cast<char>(field.size());
    data_ += field;
    return *this;
  }
  // The length covers the fixed part and the data, and is written into a copy, so the builder can
  // still be extended afterwards. A backup response with names "/d/" and "f", owner "owner1" and a
  // record of 136 bytes has 66 + 3 + 1 + 6 + 136 = 212 bytes, stored as 00 D4.
  Bytes bytes() const {
    Bytes out = verb_ + data_;
    out[0] = static_cast<char>(out.size() >> 8);
    out[1] = static_cast<char>(out.size());
    return out;
  }

 private:
  Bytes verb_;
  Bytes data_;
};

// An attribute record of the current form with a platform part of form 8
// (inode 0x01020304): major, os and client as given.
Bytes attribRecord(uint8_t major = 8, uint8_t os = 12, uint8_t client = 1,
                   uint32_t sizeLow = 4096) {
  // Twelve bytes here, four of size and six more make the header of 22 bytes; the platform part of
  // 114 brings the record to 136. Tests change the major number to get a record that is newer (9)
  // or unreadable (3 or 4).
  Bytes r = {static_cast<char>(major), 9, 22, 0, 114, static_cast<char>(os), 7,
             static_cast<char>(client), 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) r += static_cast<char>(sizeLow >> (24 - 8 * i));
  r += Bytes{0, 1, 0x20, 0, 0, 0};  // type 1, compressed
  Bytes dep(114, '\0');
  dep[0] = 8;
  dep[1] = 1, dep[2] = 2, dep[3] = 3, dep[4] = 4;
  return r + dep;
}

// BackQryResp (14, fixed 66) of object versId 0:id in file space fsId.
Resp backQryResp(const Bytes& hl, const Bytes& ll, uint32_t id, const Bytes& objInfo,
                 uint32_t fsId = 5) {
  // The positions are those of the fixed layout and the small numbers are what the tests expect
  // back: copy group 3, management class 4, restore order words 5 and 7, media class 0x30 for
  // network and state 2 for inactive.
  Resp r(0x0E, 66);
  r.u32(4, fsId).u8(8, 1).ref(9, hl).ref(13, ll).u32(17, 3).u32(21, 4).ref(25, "owner1");
  r.u32(29, 0).u32(33, id).u32(37, 5).u32(41, 7).u8(45, 0x30).u8(46, 2);
  r.date(47, kInsDate).date(54, kExpDate).u8(61, 0).ref(62, objInfo);
  return r;
}

// BackQryRespEnhanced3 (77, fixed 131).
Resp enhanced3(uint8_t objType, uint8_t groupType, const Bytes& objInfo,
               const Bytes& baseObjInfo = Bytes(), const Bytes& groupInfo = Bytes(),
               const Bytes& ll = "a.txt") {
  // The neighbouring numbers differ on purpose: object id 0x11 and 0x22, group id 0x33 and 0x44,
  // restore order 10 to 14, base order 20 to 24. A reader that takes a word from the wrong
  // position gives a value that the checks reject.
  Resp r(0x4D, 131);
  r.u32(4, 6).u8(8, objType).ref(9, "/home/u/").ref(13, ll).u32(17, 3).u32(21, 4);
  r.ref(25, "owner1").u32(29, 0x11).u32(33, 0x22);
  for (int i = 0; i < 5; ++i) r.u32(37 + 4 * i, 10 + i);
  r.u8(57, 0x20).u8(58, 1).date(59, kInsDate).date(66, kExpDate).u8(73, 0).ref(74, objInfo);
  r.u8(78, groupType).u32(79, 0x33).u32(83, 0x44);
  for (int i = 0; i < 5; ++i) r.u32(87 + 4 * i, 20 + i);
  r.ref(107, baseObjInfo).u8(111, 1).u8(112, 9).ref(113, groupInfo);
  return r;
}

// Entry i has type i + 1 and the words 0x10 + i and 0x20 + i, nine bytes in all. The first entry
// is thus type 1 with member id 0x0000001000000020.
Bytes groupEntries(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    out += static_cast<char>(i + 1);
    out += Bytes{0, 0, 0, static_cast<char>(0x10 + i), 0, 0, 0, static_cast<char>(0x20 + i)};
  }
  return out;
}

// Holds a connected session and one set of output variables that the short reader calls below
// share. A test queues its answers with send() and then calls a reader once per expected result;
// the outputs keep the last result until the next call.
class QueryResp : public verb_log_test::LoggedVerbCase {
 protected:
  void SetUp() override {
    LoggedVerbCase::SetUp();
    // A fatal check in the base class leaves only the base SetUp, so its failure has to be tested
    // here before a connection is tried.
    if (HasFatalFailure()) return;
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
  }
  // The version switch is global and would change the names in later tests if it stayed on. The
  // group list is released before the base class tears down.
  void TearDown() override {
    freeGroups();
    TEST_GETALLVERSIONS.on = 0;
    LoggedVerbCase::TearDown();
  }
  // Clearing the pointer after the free lets the function run again, which happens whenever
  // TearDown follows a read.
  void freeGroups() {
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    server.groupList = nullptr;
  }
  // The list of the previous call is released first, since the reader fills the same structure
  // again and the old pointer would be lost.
  int back(int wantGroups = 0) {
    freeGroups();
    return cuGetBackQryResp(sess.get(), &fsId, hl, ll, &attrib, &base, &server, 0, &caseSensitive,
                            &groupLeader, wantGroups, 0, rawDep, &rawDepLength, &mediaClass);
  }
  int arch() {
    return cuGetArchQryResp(sess.get(), &fsId, hl, ll, &attrib, &server, descr, 0, 0,
                            &mediaClass);
  }
  // The last two arguments are the sizes of the caller's name buffers with room for the
  // terminator. Here they are the large fixture buffers; the test of long names passes 1025 and
  // 257 instead.
  int pit() {
    return cuGetPitReconQryResp(sess.get(), &fsId, hl, ll, &attrib, &base, &server, &action, 0,
                                &caseSensitive, 0, sizeof hl, sizeof ll);
  }
  int16_t apiBack(int wantGroups = 0) {
    freeGroups();
    return apicuGetBackQryResp(sess.get(), &fsId, hl, ll, &apiAttrib, &server, &resp, 0,
                               &apiBase, &groupLeader, &tocStatus, wantGroups);
  }
  // ASSERT_TRUE needs a function that returns void, and on failure it leaves just this helper: the
  // test records the failure and goes on with its next line.
  void send(const Bytes& bytes) { ASSERT_TRUE(peer.sendBytes(bytes)); }

  VerbPeer peer;
  SessionPtr sess;
  uint32_t fsId = 0;
  char hl[kQryHlMax + 1] = {};
  char ll[kQryLlMax + 1] = {};
  char descr[kQryDescrMax + 1] = {};
  Attrib attrib{}, base{};
  ServerAttrib server{};
  // The starting values of -1 and 0xFF differ from the results the tests expect, so an output that
  // the reader leaves untouched does not pass as a result.
  int caseSensitive = -1, groupLeader = -1;
  uint8_t rawDep[kMaxObjInfoSize] = {};
  uint16_t rawDepLength = 0xFFFF;
  uint8_t mediaClass = 0xFF, action = 0xFF, tocStatus = 0xFF;
  uint8_t objInfoBuffer[kMaxObjInfoSize] = {}, baseInfoBuffer[kMaxObjInfoSize] = {};
  // The structure points at the fixture's own buffer, where the API reader puts the object
  // information, so a test compares the buffer and takes the length from the structure.
  ApiReturnAttrib apiAttrib{objInfoBuffer, 0, 0, 0, 0, 0, 0};
  ApiReturnAttrib apiBase{baseInfoBuffer, 0, 0, 0, 0, 0, 0};
  ApiQueryResp resp{};
};

// Everything is queued before the first read. Each call takes one response, and the commit turns
// the third call into kQryRcFinished.
TEST_F(QueryResp, TwoBackQryRespAndACommitGive0_0_121) {
  send(backQryResp("/home/u/", "a.txt", 1, attribRecord()).bytes() +
       backQryResp("/home/u/", "b.txt", 2, attribRecord()).bytes() + endTxn(1, 0));
  ASSERT_EQ(back(), 0);
  EXPECT_EQ(fsId, 5u);
  EXPECT_STREQ(hl, "/home/u");  // the delimiter moved back to the file name
  EXPECT_STREQ(ll, "/a.txt");
  EXPECT_EQ(server.objId, 1u);
  EXPECT_EQ(server.objState, kObjStateInactive);
  EXPECT_EQ(server.objType, 1);
  EXPECT_EQ(memcmp(&server.insDate, &kInsDate, 7), 0);
  EXPECT_EQ(memcmp(&server.expDate, &kExpDate, 7), 0);
  EXPECT_EQ(mediaClass, kMediaNetwork);
  EXPECT_EQ(attrib.copyGroup, 3u);
  EXPECT_EQ(attrib.mgmtClass, 4u);
  EXPECT_EQ(attrib.inclExcl, 3u);
  EXPECT_EQ(memcmp(&attrib.insDate, &kInsDate, 7), 0);
  EXPECT_EQ(attrib.size, 4096u);
  EXPECT_EQ(attrib.dep.inode, 0x01020304u);
  EXPECT_EQ(caseSensitive, 1);
  EXPECT_EQ(rawDepLength, 0);  // only the third form hands the raw part out

  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/b.txt");
  EXPECT_EQ(server.objId, 2u);
  EXPECT_EQ(back(), kQryRcFinished);
}

// The older response carries two order words, 5 and 7, where the enhanced one has five. They
// become the lowest words and the upper three are zero.
TEST_F(QueryResp, TwoWordRestoreOrderIsTheLastTwoOfFive) {
  send(backQryResp("/d/", "f", 1, attribRecord()).bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_EQ(server.restoreOrder, Set160(0, 0, 0, 5, 7));
}

TEST_F(QueryResp, OnlyADeltaObjectFillsTheBaseRecord) {
  // The base size of 777 differs from the object's 4096, so the check tells the two records apart.
  Bytes baseRecord = attribRecord(8, 12, 1, 777);
  send(enhanced3(9, kGroupDelta, attribRecord(), baseRecord).bytes() +
       enhanced3(1, kGroupDelta, attribRecord(), baseRecord).bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_EQ(server.groupType, kGroupDelta);
  EXPECT_EQ(server.groupObjId, 0x0000003300000044ull);
  EXPECT_EQ(server.restoreOrder, Set160(10, 11, 12, 13, 14));
  EXPECT_EQ(server.baseRestoreOrder, Set160(20, 21, 22, 23, 24));
  EXPECT_EQ(base.size, 777u);
  EXPECT_EQ(base.mgmtClass, 4u);
  EXPECT_EQ(base.copyGroup, 3u);
  EXPECT_EQ(base.insDate.year[1], 0);  // the base takes the zero date
  EXPECT_EQ(groupLeader, 1);
  EXPECT_EQ(rawDepLength, 114);
  EXPECT_EQ(rawDep[0], 8);
  EXPECT_EQ(rawDep[4], 4);

  // The second response carries the same base record and order words but has object type 1. Both
  // outputs have to be zero, which also shows that the first object's values do not linger.
  ASSERT_EQ(back(), 0);
  EXPECT_EQ(server.baseRestoreOrder, Set160(0, 0, 0, 0, 0));
  EXPECT_EQ(base.size, 0u);
}

// The backup walk and the queries for one object give no base record: a
// delta object is delivered without its base, with the space-management
// trace on as well.
TEST_F(QueryResp, DeltaObjectWithoutABaseRecordIsReadWithoutIt) {
  Bytes baseRecord = attribRecord(8, 12, 1, 777);
  Resp pitDelta(0x4C, 99);
  pitDelta.u8(4, 2).ref(5, "/p/").ref(9, "delta").u32(13, 0).u32(17, 5).ref(41, attribRecord());
  pitDelta.u8(45, 9).u8(46, kGroupDelta).u32(47, 0).u32(51, 6);
  for (int i = 0; i < 5; ++i) pitDelta.u32(55 + 4 * i, 30 + i);
  pitDelta.ref(75, baseRecord);
  send(enhanced3(9, kGroupDelta, attribRecord(), baseRecord).bytes() + pitDelta.bytes());
  // Tracing has its own use of the base record, so the null pointer is tried with the trace on.
  // The result is kept in a variable and checked after the switch is off again, because a failed
  // ASSERT would leave the test with the global flag still set.
  TR_SM = 1;
  int backRc = cuGetBackQryResp(sess.get(), &fsId, hl, ll, &attrib, nullptr, &server, 0,
                                &caseSensitive, nullptr, 0, 0, nullptr, nullptr, nullptr);
  TR_SM = 0;
  ASSERT_EQ(backRc, 0);
  EXPECT_STREQ(ll, "/a.txt");
  EXPECT_EQ(server.groupType, kGroupDelta);
  EXPECT_EQ(server.baseRestoreOrder, Set160(20, 21, 22, 23, 24));
  EXPECT_EQ(attrib.size, 4096u);

  ASSERT_EQ(cuGetPitReconQryResp(sess.get(), &fsId, hl, ll, &attrib, nullptr, &server, &action,
                                 0, nullptr, 0, sizeof hl, sizeof ll),
            0);
  EXPECT_STREQ(ll, "/delta");
  EXPECT_EQ(server.baseRestoreOrder, Set160(30, 31, 32, 33, 34));
  EXPECT_EQ(attrib.size, 4096u);
}

TEST_F(QueryResp, GroupListHasOneEntryPerWhole9Bytes) {
  setServerBits(sess.get(), {29});
  Bytes three = groupEntries(3);
  // Three entries take 27 bytes. Cut to 26, the field holds two whole entries and eight bytes
  // over, and the count is 26 / 9 = 2; the incomplete entry is dropped without an error.
  send(enhanced3(1, kGroupPeer, attribRecord(), Bytes(), three).bytes() +
       enhanced3(1, kGroupPeer, attribRecord(), Bytes(), three.substr(0, 26)).bytes() +
       enhanced3(1, kGroupPeer, attribRecord(), Bytes(), three).bytes());
  ASSERT_EQ(back(1), 0);
  ASSERT_EQ(server.groupCount, 3);
  ASSERT_NE(server.groupList, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(server.groupList[i].groupType, i + 1);
    EXPECT_EQ(server.groupList[i].memberId, (uint64_t(0x10 + i) << 32) | (0x20 + i));
  }
  ASSERT_EQ(back(1), 0);
  EXPECT_EQ(server.groupCount, 2);
  ASSERT_EQ(back(0), 0);  // not wanted
  EXPECT_EQ(server.groupCount, 0);
  EXPECT_EQ(server.groupList, nullptr);
}

TEST_F(QueryResp, GroupListNeedsTheServersBit29) {
  // The server bit is left unset, so the two entries in the response are ignored although the
  // caller wants them, and the call still succeeds.
  send(enhanced3(1, kGroupPeer, attribRecord(), Bytes(), groupEntries(2)).bytes());
  ASSERT_EQ(back(1), 0);
  EXPECT_EQ(server.groupCount, 0);
  EXPECT_EQ(server.groupList, nullptr);
}

TEST_F(QueryResp, AbortReason2IsSilentAndOthersAreLogged) {
  send(endTxn(2, 2) + endTxn(2, 41));
  EXPECT_EQ(back(), 2);
  // The log has to be searched before the next read, since that read writes this very text for
  // reason 41.
  EXPECT_EQ(log().find("The server ended the backup query"), std::string::npos);
  EXPECT_EQ(back(), 41);
  EXPECT_NE(log().find("The server ended the backup query, reason 41."), std::string::npos);
}

// An abort vote without a reason would come back as 0, an object delivered.
TEST_F(QueryResp, AbortWithoutAReasonIsAProtocolError) {
  send(endTxn(2, 0));
  EXPECT_EQ(back(), kQryRcProtocol);
}

TEST_F(QueryResp, NewerRecordIsDeliveredAndAnUnreadableOneSkipped) {
  traceToConsole();  // the diagnostic needs a trace to write to
  // Three objects give two results. Major 9 is delivered with the newer-format type and the size
  // from its header; major 4 is passed over inside the second call, which goes on to the third
  // response.
  send(backQryResp("/d/", "new", 1, attribRecord(9)).bytes() +
       backQryResp("/d/", "old", 2, attribRecord(4)).bytes() +
       backQryResp("/d/", "next", 3, attribRecord()).bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/new");
  EXPECT_EQ(attrib.type, kAttribTypeNewerFormat);
  EXPECT_EQ(attrib.size, 4096u);
  ASSERT_EQ(back(), 0);  // major 4 skipped with a diagnostic
  EXPECT_STREQ(ll, "/next");
  EXPECT_EQ(server.objId, 3u);
  EXPECT_NE(log().find("Unknown attribs format for '/d/old'"), std::string::npos);
}

TEST_F(QueryResp, ApiReaderRefusesANewerRecordAndReadsApplicationInformation) {
  // The API reader returns the three bytes behind the four-byte head, "app", as object information
  // with length 3.
  Bytes appInfo = {4, 0, 0, 3, 'a', 'p', 'p'};
  send(backQryResp("/d/", "new", 1, attribRecord(9, 12, 2)).bytes() +
       backQryResp("/d/", "app", 2, appInfo).bytes());
  // Here a newer record is an error and not a delivery as in the client's reader. The response is
  // used up all the same, so the next call gets the second object.
  EXPECT_EQ(apiBack(), kQryRcUnknownFormat);
  ASSERT_EQ(apiBack(), 0);
  EXPECT_STREQ(ll, "/app");
  EXPECT_EQ(apiAttrib.objInfoLength, 3);
  EXPECT_EQ(memcmp(objInfoBuffer, "app", 3), 0);
}

TEST_F(QueryResp, ApiReaderFillsTheQueryAnswer) {
  setServerBits(sess.get(), {29});
  Bytes api = attribRecord(8, 12, 2, 0x1234);
  // An object of type 13 has a base too, although it belongs to no group: its base order words and
  // the base size of 55 are filled in, while for type 1 the client's reader leaves them zero.
  send(enhanced3(13, kGroupNone, api, attribRecord(8, 12, 3, 55)).bytes() + endTxn(1, 0));
  ASSERT_EQ(apiBack(), 0);
  EXPECT_EQ(fsId, 6u);
  EXPECT_STREQ(resp.owner, "owner1");
  EXPECT_EQ(resp.copyGroup, 3u);
  EXPECT_EQ(resp.mgmtClass, 4u);
  EXPECT_EQ(resp.mediaClass, kMediaLibrary);
  EXPECT_EQ(resp.flags & 0x700, 0x300u);
  EXPECT_EQ(resp.sizeLo, 0x1234u);
  EXPECT_EQ(resp.sizeHi, 0u);
  EXPECT_EQ(apiAttrib.objInfoLength, 114);
  EXPECT_EQ(apiAttrib.compressed, kApiCompressed);
  EXPECT_EQ(server.groupObjId, 0x0000003300000044ull);
  EXPECT_EQ(server.groupType, 0);
  EXPECT_EQ(server.baseRestoreOrder, Set160(20, 21, 22, 23, 24));  // image base
  EXPECT_EQ(apiBase.size, 55u);
  EXPECT_EQ(tocStatus, 9);
  EXPECT_EQ(groupLeader, 1);
  EXPECT_EQ(apiBack(), kQryRcFinished);
}

TEST_F(QueryResp, AllVersionsNamesCarryTheInsertDate) {
  TEST_GETALLVERSIONS.on = 1;
  Bytes longName(500, 'n');
  // Four names, one per rule: the date goes in front of the extension, or at the end if there is
  // none; type 2 is not a file and keeps its name; and a name that would grow too long is
  // shortened.
  send(enhanced3(1, 0, attribRecord()).bytes() +
       enhanced3(1, 0, attribRecord(), "", "", "noext").bytes() +
       enhanced3(2, 0, attribRecord(), "", "", "dir.d").bytes() +
       enhanced3(1, 0, attribRecord(), "", "", longName + ".txt").bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/a.txt-SM[20260102030405].txt");
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/noext-SM[20260102030405]");
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/dir.d");  // not a file
  ASSERT_EQ(back(), 0);
  // The delimiter, 484 letters, three dots, 19 characters of date mark and the extension of four
  // make 1 + 484 + 3 + 19 + 4 = 511. The letters are cut, never the date or the extension.
  std::string expected = "/" + std::string(484, 'n') + "...-SM[20260102030405].txt";
  EXPECT_EQ(std::string(ll), expected);
  EXPECT_LE(strlen(ll), kQryLlMax);
}

// The limits are tried at the last length that fits and one above it. The moved delimiter counts
// for the file name: 511 letters and the delimiter are 512 and pass, 512 letters make 513 and
// fail. The last case brings its own delimiter, so nothing moves, and the limit still holds.
TEST_F(QueryResp, NamesLongerThanTheCallersBuffersAre136) {
  struct Case {
    const char* what;
    Bytes hl, ll;
    int rc;
  } cases[] = {
      {"path of 8,192", "/" + Bytes(8190, 'p') + "/", "f", 0},
      {"path of 8,193", "/" + Bytes(8191, 'p') + "/", "f", kQryRcProtocol},
      {"file name of 512 with its delimiter", "/d/", Bytes(511, 'f'), 0},
      {"file name of 513 with its delimiter", "/d/", Bytes(512, 'f'), kQryRcProtocol},
      {"file name field of 513", "/d", "/" + Bytes(512, 'f'), kQryRcProtocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused response is taken from the stream whole, which is why one session can serve all
    // the cases, good and bad in turn.
    send(backQryResp(c.hl, c.ll, 1, attribRecord()).bytes());
    EXPECT_EQ(back(), c.rc);
  }
}

// A PITReconQryResp (75, fixed 61) of an object to restore.
Bytes pitAnswer(const Bytes& hl, const Bytes& ll, uint32_t id) {
  // Action 2 stands for an object to restore, for which the reader needs a readable attribute
  // record. The id goes into the low word, with the high word zero.
  Resp r(0x4B, 61);
  r.u8(4, 2).ref(5, hl).ref(9, ll).u32(13, 0).u32(17, id);
  for (int i = 0; i < 5; ++i) r.u32(21 + 4 * i, i + 1);
  return r.ref(41, attribRecord()).bytes();
}

// A path field as the server sends it: the path of the given length, which
// begins with the delimiter, and the delimiter it moves to the file name.
Bytes pathField(size_t pathLength) { return "/" + Bytes(pathLength - 1, 'p') + "/"; }

// The point-in-time reconcile keeps 1,024 bytes of path and 256 of file
// name. A longer name fails its object alone, within the buffers, and the
// answer behind it is read on; a field longer than a response carries and
// a name holding a NUL byte are protocol errors.
TEST_F(QueryResp, PointInTimeNamesLongerThanTheCallersRecordFailTheirObject) {
  // The lengths are those expected in the caller's buffers after the call. A path field of 1,024
  // and its trailing delimiter gives path 1024 and name "/f", length 2; a name that is too long
  // leaves both strings empty.
  struct Case {
    const char* what;
    Bytes hl, ll;
    int rc;
    size_t pathLength, nameLength;
  } cases[] = {
      {"path of 1,024", pathField(1024), "f", 0, 1024, 2},
      {"path of 1,025", pathField(1025), "f", kQryRcNameTooLong, 0, 0},
      {"path field of 8,192, the longest a response carries", pathField(8191), "f",
       kQryRcNameTooLong, 0, 0},
      {"path field of 8,193", pathField(8192), "f", kQryRcProtocol, 0, 0},
      {"file name of 256 with its delimiter", "/d/", Bytes(255, 'f'), 0, 2, 256},
      {"file name of 257 with its delimiter", "/d/", Bytes(256, 'f'), kQryRcNameTooLong, 0, 0},
      {"file name holding a NUL", "/d/", Bytes("one\0txt", 7), kQryRcProtocol, 0, 0},
      {"path holding a NUL", Bytes("/d\0e/", 5), "f", kQryRcProtocol, 0, 0},
  };
  // Buffers of exactly the record's sizes, so that a byte past them shows.
  std::vector<char> path(1025, 'x'), name(257, 'x');
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every answer gets a new id, so a successful read can be matched to its own case and not to
    // an answer left over from an earlier one.
    send(pitAnswer(c.hl, c.ll, ++id));
    // The sizes include the terminator: 1025 holds a path of 1024 characters, 257 a file name of
    // 256 with its delimiter.
    int rc = cuGetPitReconQryResp(sess.get(), &fsId, path.data(), name.data(), &attrib, &base,
                                  &server, &action, 0, &caseSensitive, 0, 1025, 257);
    EXPECT_EQ(rc, c.rc);
    // After a protocol error the contents of the name buffers are not checked; a name that is too
    // long must still leave two terminated strings.
    if (rc == 0 || rc == kQryRcNameTooLong) {
      EXPECT_EQ(strlen(path.data()), c.pathLength);
      EXPECT_EQ(strlen(name.data()), c.nameLength);
    }
    if (rc == 0) {
      EXPECT_EQ(server.objId, id);
    }
  }
  // The message has the full name, although neither buffer could hold it: a delimiter and 1,024
  // letters of path, then "/f".
  EXPECT_NE(log().find("The name of /" + Bytes(1024, 'p') + "/f is too long."),
            std::string::npos);
  // One more object and the commit show that the failed answers have left the stream at a verb
  // boundary.
  send(pitAnswer("/d/", "last", ++id) + endTxn(1, 0));
  ASSERT_EQ(cuGetPitReconQryResp(sess.get(), &fsId, path.data(), name.data(), &attrib, &base,
                                 &server, &action, 0, &caseSensitive, 0, 1025, 257),
            0);
  EXPECT_STREQ(name.data(), "/last");
  EXPECT_EQ(cuGetPitReconQryResp(sess.get(), &fsId, path.data(), name.data(), &attrib, &base,
                                 &server, &action, 0, &caseSensitive, 0, 1025, 257),
            kQryRcFinished);
}

// A NUL in a name the server sends would cut it to another object's name.
TEST_F(QueryResp, NamesHoldingANulAre136InEveryReader) {
  // The explicit length matters: built from the literal alone, the string would end at the NUL and
  // be the valid name "one".
  Bytes cut("one\0txt", 7);
  // The order of the responses fits the calls below: two for the client's reader, with the NUL
  // first in the file name and then in the path, and the third for the API reader.
  send(backQryResp("/d/", cut, 1, attribRecord()).bytes() +
       backQryResp(Bytes("/d\0/e/", 6), "f", 2, attribRecord()).bytes() +
       backQryResp("/d/", cut, 3, attribRecord()).bytes());
  EXPECT_EQ(back(), kQryRcProtocol);
  EXPECT_EQ(back(), kQryRcProtocol);
  EXPECT_EQ(apiBack(), kQryRcProtocol);
  Resp archAnswer(0x0D, 69);
  archAnswer.u32(4, 2).u8(8, 1).ref(9, "/a/").ref(13, cut).u32(17, 3).u32(21, 4).ref(25, "o");
  archAnswer.ref(60, "descr").ref(65, attribRecord());
  // The NUL is in the file space name here, and the call asks for that name while passing null for
  // the description, the id and the owner.
  Resp descrAnswer(0x0F, 44);
  descrAnswer.ref(4, "monthly").ref(8, Bytes("/fs\0x", 5)).u32(12, 3).ref(16, "own");
  send(archAnswer.bytes() + descrAnswer.bytes());
  EXPECT_EQ(arch(), kQryRcProtocol);
  char fsName[kQryFsNameMax + 1];
  nfDate date{};
  uint8_t version = 0, ucs2 = 0;
  EXPECT_EQ(cuGetArchDescQryResp(sess.get(), nullptr, fsName, nullptr, nullptr, &date, &version,
                                 1, &ucs2),
            kQryRcProtocol);
}

TEST_F(QueryResp, MalformedResponsesAre136) {
  Bytes good = backQryResp("/d/", "f", 1, attribRecord()).bytes();
  // The length byte is set to the 60 bytes that remain, so the verb arrives complete and is
  // refused for being shorter than its fixed part of 66, not for a broken length.
  Bytes shortFixed = good.substr(0, 60);
  shortFixed[1] = 60;
  Bytes badRef = good;
  // The offset was 10, behind "/d/", "f" and "owner1". With the new high byte it is 0x7F0A, or
  // 32522, in a verb of 212 bytes.
  badRef[62] = 0x7F;  // objInfo offset far past the verb
  struct Case {
    const char* what;
    Bytes verb;
  } cases[] = {
      {"shorter than its fixed part", shortFixed},
      {"reference past the verb", badRef},
      {"a verb of another kind", hex("00 04 18 A5")},
      {"an EndTxn without its vote", hex("00 04 13 A5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(c.verb);
    EXPECT_EQ(back(), kQryRcProtocol);
  }
  EXPECT_NE(log().find("The backup query received the unexpected verb"), std::string::npos);
}

TEST_F(QueryResp, ActiveResponsesFillOnlyNamesAndAttributesAndSkipNewerRecords) {
  // The layout has 36 fixed bytes with no object id, media class or restore order, so the reader
  // has to report those as zero.
  auto active = [](const Bytes& ll, const Bytes& objInfo) {
    Resp r(0x61, 36);
    r.ref(4, "/d/").ref(8, ll).u32(12, 3).u32(16, 4).ref(20, "o").date(24, kInsDate);
    return r.ref(32, objInfo).bytes();
  };
  // The newer record is skipped here, while the same record in an ordinary backup response is
  // delivered. One call therefore returns the second object.
  send(active("newer", attribRecord(9)) + active("f", attribRecord()));
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/f");
  EXPECT_EQ(attrib.mgmtClass, 4u);
  EXPECT_EQ(attrib.size, 4096u);
  // The variable starts as 0xFF, so 0 shows that the reader cleared it.
  EXPECT_EQ(mediaClass, 0);
  EXPECT_EQ(server.objId, 0u);
  EXPECT_EQ(server.insDate.year[0], 0);
  EXPECT_NE(log().find("cannot be read; the object is skipped"), std::string::npos);
}

TEST_F(QueryResp, ObjectInformationUnder22BytesGivesNoRawPlatformPart) {
  // Ten bytes are too few for the 22-byte header, yet the size 9 in bytes 4 to 7 is read. With no
  // platform part behind a full header, the raw length is 0.
  Bytes tiny = {2, 0, 3, 4, 0, 0, 0, 9, 0, 1};  // old form of another platform
  send(enhanced3(1, 0, tiny).bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_EQ(attrib.size, 9u);
  EXPECT_EQ(rawDepLength, 0);
}

TEST_F(QueryResp, RecordOfOs14UpperCasesTheNames) {
  // The upper case comes from the record's os value 14, not from the session: the same names with
  // os 12 keep their case.
  send(backQryResp("/Home/", "File.txt", 1, attribRecord(8, 14)).bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(hl, "/HOME");
  EXPECT_STREQ(ll, "/FILE.TXT");
}

TEST_F(QueryResp, ArchiveResponsesAreAlwaysActiveAndCarryTheirDescription) {
  // The response has no state byte, so the active state is the reader's own addition. The five
  // order words at 37 to 56 are left zero, and bytes 81 and 82 come back as the retention and hold
  // marks.
  Resp r(0xC3, 97);
  r.u32(4, 8).u8(8, 1).ref(9, "/a/").ref(13, "b").u32(17, 3).u32(21, 4).ref(25, "o");
  r.u32(29, 0).u32(33, 9).u8(57, 0x10).date(58, kInsDate).date(65, kExpDate);
  r.ref(72, "yearly").ref(77, attribRecord()).u8(81, 1).u8(82, 1);
  send(r.bytes() + endTxn(2, 41));
  ASSERT_EQ(arch(), 0);
  EXPECT_EQ(fsId, 8u);
  EXPECT_STREQ(ll, "/b");
  EXPECT_STREQ(descr, "yearly");
  EXPECT_EQ(server.objState, kObjStateActive);
  EXPECT_EQ(server.objId, 9u);
  EXPECT_EQ(server.retentionInitiated, 1);
  EXPECT_EQ(server.objHeld, 1);
  EXPECT_EQ(mediaClass, kMediaFixed);
  EXPECT_EQ(arch(), 41);
  EXPECT_NE(log().find("The server ended the archive query, reason 41."), std::string::npos);
}

TEST_F(QueryResp, PointInTimeRemovalIsDeliveredWithoutItsRecord) {
  auto pitResp = [](uint8_t act, const Bytes& ll, const Bytes& objInfo) {
    Resp r(0x4B, 61);
    r.u8(4, act).ref(5, "/p/").ref(9, ll).u32(13, 0).u32(17, 77);
    for (int i = 0; i < 5; ++i) r.u32(21 + 4 * i, i + 1);
    return r.ref(41, objInfo).bytes();
  };
  // Action 1 removes an object, so its two bytes of object information, which are no attribute
  // record, must not stop the delivery. With action 2 the record counts, and the one of major 3 is
  // passed over.
  send(pitResp(1, "gone", Bytes{9, 9}) + pitResp(2, "bad", attribRecord(3)) +
       pitResp(2, "kept", attribRecord()) + endTxn(1, 0));
  ASSERT_EQ(pit(), 0);
  EXPECT_EQ(action, 1);
  EXPECT_STREQ(ll, "/gone");
  EXPECT_EQ(server.objId, 77u);
  EXPECT_EQ(server.restoreOrder, Set160(1, 2, 3, 4, 5));
  EXPECT_EQ(attrib.size, 0u);
  ASSERT_EQ(pit(), 0);  // the unreadable record is skipped
  EXPECT_STREQ(ll, "/kept");
  EXPECT_EQ(attrib.size, 4096u);
  EXPECT_NE(log().find("cannot be read; the object is skipped"), std::string::npos);
  EXPECT_EQ(pit(), kQryRcFinished);
}

TEST_F(QueryResp, EnhancedPointInTimeDeltaReadsItsBaseAndAnUnreadableBaseSkips) {
  // Type 9 and the delta group make the reader use the base record. The object's own record is
  // good in both responses, so the base alone decides whether the object is delivered.
  auto pitEnh = [](const Bytes& ll, const Bytes& baseObjInfo) {
    Resp r(0x4C, 99);
    r.u8(4, 2).ref(5, "/p/").ref(9, ll).u32(13, 0).u32(17, 5).ref(41, attribRecord());
    r.u8(45, 9).u8(46, kGroupDelta).u32(47, 0).u32(51, 6);
    for (int i = 0; i < 5; ++i) r.u32(55 + 4 * i, 30 + i);
    return r.ref(75, baseObjInfo).bytes();
  };
  send(pitEnh("badbase", attribRecord(4)) + pitEnh("delta", attribRecord(8, 12, 1, 64)));
  caseSensitive = -1;
  ASSERT_EQ(pit(), 0);
  EXPECT_STREQ(ll, "/delta");
  EXPECT_EQ(action, 2);
  EXPECT_EQ(server.objType, 9);
  EXPECT_EQ(server.groupType, kGroupDelta);
  EXPECT_EQ(server.groupObjId, 6u);
  EXPECT_EQ(server.baseRestoreOrder, Set160(30, 31, 32, 33, 34));
  EXPECT_EQ(base.size, 64u);
  EXPECT_EQ(caseSensitive, 1);
  EXPECT_NE(log().find("/p/badbase"), std::string::npos);
}

TEST_F(QueryResp, UnreadableBaseRecordSkipsTheDeltaObject) {
  // A delta object without a readable base is passed over in the same call, even though its own
  // record is good, and the first result is already the second object.
  send(enhanced3(9, kGroupDelta, attribRecord(), attribRecord(4), "", "skipped").bytes() +
       enhanced3(9, kGroupDelta, attribRecord(), attribRecord(), "", "kept").bytes());
  ASSERT_EQ(back(), 0);
  EXPECT_STREQ(ll, "/kept");
}

TEST_F(QueryResp, ApiArchiveReaderFillsTheAnswerAndRefusesAnUnreadableRecord) {
  auto archResp = [](const Bytes& objInfo) {
    Resp r(0x0D, 69);
    r.u32(4, 2).u8(8, 1).ref(9, "/a/").ref(13, "b").u32(17, 3).u32(21, 4).ref(25, "o");
    r.u32(29, 0).u32(33, 9).u32(37, 0).u32(41, 8).u8(45, 0x40).date(46, kInsDate);
    return r.ref(60, "descr").ref(65, objInfo).bytes();
  };
  // The two records differ in the client number, 3 and then 1. Both give their size, 99 and 77,
  // but the second yields no object information.
  send(archResp(attribRecord(8, 12, 3, 99)) + archResp(attribRecord(8, 12, 1, 77)) + endTxn(2, 41));
  ASSERT_EQ(apicuGetArchQryResp(sess.get(), &fsId, hl, ll, &apiAttrib, &server, descr, &resp, 0),
            0);
  EXPECT_EQ(fsId, 2u);
  EXPECT_STREQ(descr, "descr");
  EXPECT_STREQ(resp.owner, "o");
  EXPECT_EQ(resp.mediaClass, kMediaShelf);
  EXPECT_EQ(resp.sizeLo, 99u);
  EXPECT_EQ(server.objState, kObjStateActive);
  EXPECT_EQ(server.restoreOrder, Set160(0, 0, 0, 0, 8));
  // A backup-archive client's record: its size, no application information.
  EXPECT_EQ(apicuGetArchQryResp(sess.get(), &fsId, hl, ll, &apiAttrib, &server, descr, &resp, 0),
            0);
  EXPECT_EQ(resp.sizeLo, 77u);
  EXPECT_EQ(apiAttrib.objInfoLength, 0);
  EXPECT_EQ(apicuGetArchQryResp(sess.get(), &fsId, hl, ll, &apiAttrib, &server, descr, &resp, 0),
            41);
}

// The class record comes from the session's policy object: call type 1 for
// the client's reader, 0 for the API's.
S_mclass boundClass{};
uint32_t askedNumber = 0;
// Starts at -1, which is neither of the two call types, so a reader that never asks the policy
// object is noticed.
int askedCallType = -1;
// Stands in for the policy lookup: it keeps the arguments for the checks and returns one fixed
// address, so the tests can compare pointers without filling in a class.
S_mclass* fakeGetMC_N(policyObject_t*, uint32_t number, psqCallType callType) {
  askedNumber = number;
  askedCallType = callType;
  return &boundClass;
}

TEST_F(QueryResp, ClassRecordComesFromThePolicyObjectByCallType) {
  policyObject_t policy{};
  policy.psqGetMC_N = fakeGetMC_N;
  // The policy object is a local of the test, while the session belongs to the fixture and lives
  // on into TearDown. The old pointer has to be put back at the end, and the checks in between are
  // EXPECTs so that a failure does not skip that step.
  policyObject_t* saved = sess->policyObject;
  sess->policyObject = &policy;
  send(backQryResp("/d/", "f", 1, attribRecord()).bytes() +
       backQryResp("/d/", "g", 2, attribRecord(8, 12, 2)).bytes());
  EXPECT_EQ(back(), 0);
  EXPECT_EQ(attrib.boundClass, &boundClass);
  // Class number 4 is what backQryResp() writes into each response.
  EXPECT_EQ(askedNumber, 4u);
  EXPECT_EQ(askedCallType, 1);
  EXPECT_EQ(apiBack(), 0);
  EXPECT_EQ(resp.mcP, &boundClass);
  EXPECT_EQ(askedCallType, 0);
  sess->policyObject = saved;
}

TEST_F(QueryResp, RefusedConfirmationInADescriptionQueryEndsWith907) {
  // The server asks for a confirmation first. With the argument 0 the reader answers no and
  // returns kQryRcConfirmRefused, although a commit that would otherwise end the query normally is
  // queued behind the question.
  send(hex("00 04 09 A5") + endTxn(1, 0));
  char description[kQryDescrMax + 1];
  nfDate date{};
  uint8_t version = 0xFF, ucs2 = 0xFF;
  EXPECT_EQ(cuGetArchDescQryResp(sess.get(), description, nullptr, nullptr, nullptr, &date,
                                 &version, 0, &ucs2),
            kQryRcConfirmRefused);
  EXPECT_EQ(peer.readVerb(), hex("00 05 0A A5 02"));  // ConfirmResp no
}

TEST_F(QueryResp, DescriptionResponseAfterAnAcceptedConfirmation) {
  Resp r(0x0F, 44);
  r.ref(4, "monthly").ref(8, "/fs").u32(12, 3).ref(16, "own").date(20, kInsDate).u8(27, 2);
  // Confirmation, response and commit are queued together. The first call answers yes and reads on
  // to the response, so the confirmation never shows as a result of its own.
  send(hex("00 04 09 A5") + r.bytes() + endTxn(1, 0));
  char description[kQryDescrMax + 1], fsName[kQryFsNameMax + 1], owner[kQryOwnerMax + 1];
  uint32_t id = 0;
  nfDate date{};
  uint8_t version = 0, ucs2 = 0xFF;
  ASSERT_EQ(cuGetArchDescQryResp(sess.get(), description, fsName, &id, owner, &date, &version, 1,
                                 &ucs2),
            0);
  EXPECT_EQ(peer.readVerb(), hex("00 05 0A A5 01"));  // ConfirmResp yes
  EXPECT_STREQ(description, "monthly");
  EXPECT_STREQ(fsName, "/fs");
  EXPECT_STREQ(owner, "own");
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(memcmp(&date, &kInsDate, 7), 0);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(ucs2, 0);
  // Null is allowed for the outputs the caller does not want; the commit ends the query.
  EXPECT_EQ(cuGetArchDescQryResp(sess.get(), description, nullptr, nullptr, nullptr, &date,
                                 &version, 1, &ucs2),
            kQryRcFinished);
}

// Every trace line of the readers, with its inserts, as verb-information,
// space-management and API tracing show them.
TEST_F(QueryResp, TracedResponsesShowTheirFields) {
  traceToConsole();
  TR_VERBINFO = 1;
  TR_SM = 1;
  TR_API = 1;
  TR_API_DETAIL = 1;
  TR_SESSION = 1;
  setServerBits(sess.get(), {29});
  // Four answers for four calls: a delta object with one group entry, a newer record, an object
  // for the API reader and an abort with reason 41. Together they reach the expected lines further
  // down.
  send(enhanced3(9, kGroupDelta, attribRecord(), attribRecord(), groupEntries(1)).bytes() +
       enhanced3(1, 0, attribRecord(9)).bytes() +
       backQryResp("/d/", "f", 1, attribRecord(8, 12, 2)).bytes() + endTxn(2, 41));
  EXPECT_EQ(back(1), 0);
  EXPECT_EQ(back(), 0);
  EXPECT_EQ(apiBack(), 0);
  EXPECT_EQ(apiBack(), 41);
  // The trace flags are global, so they are switched off before the text is searched. The reads
  // above use EXPECT, which lets a failed one still reach this line.
  TR_VERBINFO = TR_SM = TR_API = TR_API_DETAIL = TR_SESSION = 0;
  const std::string& text = trace_test::consoleText();
  // The lines are looked up one by one, so their order in the trace is not tested. Numbers appear
  // in decimal: the group id words 0x33 and 0x44 as 51 68, the member id words 0x10 and 0x20 as 16
  // 32.
  for (const char* line :
       {"Query response: file space 6, object /home/u/a.txt, owner 'owner1', defunct: false",
        "restore order: 10 11 12 13 14, media class: library",
        "group type: 1, group object id: 51 68", "objInfoSize: 136",
        "maximum objInfoSize supported: 1536", " i = 0 group Type 1 ID 16 32",
        "NetToAttrib(): maj: 8, min: 9, os: 12, fs: 7, client: 1, fileSize: 4096",
        " compressed: YES, encrypted: NO, encrAlg: NONE realFSInHL: NO",
        "TIERWIN - cuGetBackQryResp: base attribs migrState: 0",
        "NetToAttrib(): Unknown Attrib format, maj: 9, min: 9, client: 1",
        "cuGetBackQryResp: Unknown objInfo header format: fsID = 6, hl = /home/u, ll = /a.txt",
        "ApiNetToAttrib: obj compressed: >YES< encrypt type :>NO< encryptAlg >UNKNOWN<",
        "cuGetBackQryResp: Server aborted txn, reason = 41"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// The whole byte has to match: 0x30 is the network class, but 0x31, with the same upper half, is
// unknown, as is 0.
TEST(MediaClassName, EachCodeAndTheRest) {
  struct Case {
    uint8_t code;
    const char* name;
  } cases[] = {{0x10, "fixed"},   {0x20, "library"}, {0x30, "network"},     {0x40, "shelf"},
               {0x50, "offsite"}, {0xF0, "unavailable"}, {0x31, "UNKNOWN"}, {0x00, "UNKNOWN"}};
  for (const Case& c : cases) EXPECT_STREQ(GetMediaClassName(c.code), c.name);
}

}  // namespace
