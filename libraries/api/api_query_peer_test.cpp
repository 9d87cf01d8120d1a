// The proxy-node and backup-set queries of a handle and the load of every
// backup set's table of contents before a backup query of inactive versions,
// against a raw verb peer that plays the server: what the handle sends, what
// it makes of the answers, and the token the later queries carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/backup/group_member_answer_test_support.h"
#include "common/files/corr_table.h"
#include "common/files/server_table_test_support.h"
#include "common/messages/trace_classes.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_peer_test_support.h"
#include "libraries/api/api_query.h"
#include "libraries/api/api_send.h"
#include "libraries/api/vltapi.h"

namespace {

using backup_verbs_test::fieldOf;
using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using server_table_test::backupSet;
using server_table_test::kEndTxnCommit;
using server_table_test::loadTocResp;
using verb_test::Bytes;
using verb_test::hex;

constexpr Bytes::size_type kLoadTocData = 55;
const Bytes kPing = api_peer_test::ping();
using api_peer_test::verbType;

// A ProxyNodeQryResp with the four names.
Bytes proxyAnswer(const Bytes& target, const Bytes& peer, const Bytes& hl, const Bytes& ll) {
  Layout l(0x31500, 48);
  l.byte(12, 1).put(13, two(0)).field(15, target).field(19, peer).field(23, hl).field(27, ll);
  l.byte(31, 1);
  return l.verb();
}

std::vector<int> waits;
void recordWait(int milliseconds) { waits.push_back(milliseconds); }

class QueryPeerCase : public api_peer_test::PeerHandleCase {
 protected:
  void SetUp() override {
    PeerHandleCase::SetUp();
    if (HasFatalFailure()) return;
    waits.clear();
    ctSetTocDelayForTest(recordWait);
  }
  void TearDown() override {
    ctSetTocDelayForTest(nullptr);
    TEST_BACKUPSET_APPL_LOAD_TOC.on = 0;
    TEST_BACKUPSET_APPL_LOAD_TOC.value = 0;
    PeerHandleCase::TearDown();
  }
  Bytes sent() { return sentPastPings(); }
};

TEST_F(QueryPeerCase, ProxyQueriesNeedTheServersProxyOperations) {
  kvdQryProxyNodeData q{};
  q.stVersion = 1;
  q.targetNodeName = "TARGET";
  queue(kPing);
  EXPECT_EQ(kvdBeginQuery(handle, qtProxyNodeTarget, &q), api::kRcNoProxyOperations);
  EXPECT_EQ(anchor->dsData->state, stSignedOn);

  verb_session_test::setServerBits(sess(), {19, 33});
  queue(kPing + proxyAnswer("NODEA", "", "host-a", "1500") + proxyAnswer("NODEB", "PEER", "", "") +
        kEndTxnCommit());
  ASSERT_EQ(kvdBeginQuery(handle, qtProxyNodePeer, &q), 0);
  EXPECT_EQ(anchor->dsData->state, stInQuery);
  kvdQryRespProxyNodeData r{};
  r.stVersion = 1;
  EXPECT_EQ(next(&r, sizeof r - 1), api::kRcSmallBuffer);
  ASSERT_EQ(next(&r, sizeof r), api::kRcMoreData);
  EXPECT_STREQ(r.targetNodeName, "NODEA");
  EXPECT_STREQ(r.hlAddress, "host-a");
  EXPECT_STREQ(r.llAddress, "1500");
  ASSERT_EQ(next(&r, sizeof r), api::kRcMoreData);
  EXPECT_STREQ(r.targetNodeName, "NODEB");
  EXPECT_STREQ(r.peerNodeName, "PEER");
  EXPECT_EQ(next(&r, sizeof r), api::kRcMoreNone);
  EXPECT_EQ(kvdEndQuery(handle), 0);
  EXPECT_EQ(anchor->dsData->state, stSignedOn);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));  // BeginTxn
  Bytes query = sent();
  EXPECT_EQ(verbType(query), 0x31400u);
  EXPECT_EQ(query.find("TARGET") != Bytes::npos, true) << "type 13 names its target";
}

TEST_F(QueryPeerCase, BackupSetsAreListedWithTheirIdsAndNoneMatchedIsTwo) {
  queue(kPing + backupSet("SET1", 1, 0x0000000100000002ULL) + backupSet("SET2", 0, 7) +
        kEndTxnCommit());
  kvdQryBackupSetData q{};
  q.stVersion = 1;
  q.bkSetName = "*";
  q.descr = "*";
  q.insDateUpperBound.year = 0xFFFF;
  q.expDateUpperBound.year = 0xFFFF;
  q.objectSetDataType = 2;
  ASSERT_EQ(kvdBeginQuery(handle, qtBackupSet, &q), 0);
  kvdQryRespBackupSetData r{};
  r.stVersion = 2;
  EXPECT_EQ(next(&r, sizeof r), api::kRcNoVersion);
  r.stVersion = 1;
  ASSERT_EQ(next(&r, sizeof r), api::kRcMoreData);
  EXPECT_STREQ(r.bkSetName, "SET1");
  EXPECT_EQ(r.tocExists, 1u);
  EXPECT_EQ(r.objId.hi, 1u);
  EXPECT_EQ(r.objId.lo, 2u);
  ASSERT_EQ(next(&r, sizeof r), api::kRcMoreData);
  EXPECT_STREQ(r.bkSetName, "SET2");
  EXPECT_EQ(r.tocExists, 0u);
  EXPECT_EQ(next(&r, sizeof r), api::kRcMoreNone);
  EXPECT_EQ(kvdEndQuery(handle), 0);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  Bytes query = sent();
  EXPECT_EQ(verbType(query), 0x1400u);
  EXPECT_EQ(query[25], 7) << "the backup-set object-set type";
  EXPECT_EQ(query[58], 2);

  // The server's "no object set" (abort reason 42) is no match.
  queue(kPing + backup_verbs_test::endTxn(2, 42));
  ASSERT_EQ(kvdBeginQuery(handle, qtBackupSet, &q), 0);
  EXPECT_EQ(next(&r, sizeof r), api::kRcNoMatch);
  EXPECT_EQ(kvdEndQuery(handle), 0);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  EXPECT_EQ(verbType(sent()), 0x1400u);

  // The file spaces the sets hold answer in the same record.
  queue(kPing + backupSet("SET3", 1, 11) + kEndTxnCommit());
  kvdQryFSData fs{};
  fs.stVersion = 1;
  fs.fsName = "*";
  ASSERT_EQ(kvdBeginQuery(handle, qtFSinBackupSet, &fs), 0);
  ASSERT_EQ(next(&r, sizeof r), api::kRcMoreData);
  EXPECT_STREQ(r.bkSetName, "SET3");
  EXPECT_EQ(next(&r, sizeof r), api::kRcMoreNone);
  EXPECT_EQ(kvdEndQuery(handle), 0);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  Bytes forFs = sent();
  EXPECT_EQ(verbType(forFs), 0x2F000u);
  EXPECT_EQ(fieldOf(forFs, 18, 38), "\x18") << "the encoded match-all";
}

// A backup query of inactive versions on a server that keeps backup sets
// first loads every set's table of contents through a nested set query,
// polls the load, and then asks for the file space inside the loaded
// tables and queries with their token.
TEST_F(QueryPeerCase, AnInactiveBackupQueryLoadsTheBackupSetTablesFirst) {
  // Bits 36 and 37: the server keeps backup sets as transparent object sets.
  verb_session_test::setServerBits(sess(), {15, 19, 36, 37});
  queue(kPing + backupSet("SET1", 1, 0x0000000100000002ULL) + backupSet("SET2", 1, 9) +
        kEndTxnCommit());
  queue(kPing + loadTocResp(0, 1, 0, 0) + kPing + loadTocResp(55, 1, 0, 90) + kPing +
        loadTocResp(77, 2, 0, 0));
  queue(kPing + server_table_test::fsAnswer({"/fs", 12}) + kEndTxnCommit());
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/*");
  name.objType = 1;
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &name;
  q.objState = 2;
  ASSERT_EQ(kvdBeginQuery(handle, qtBackup, &q), 0);
  EXPECT_EQ(anchor->dsData->tocSetToken, 77u);
  EXPECT_EQ(globalTocSetToken.load(), 77u);
  EXPECT_EQ(waits, (std::vector<int>{1000, 60000})) << "each wait held within 1-60 s";
  queue(kEndTxnCommit());
  EXPECT_EQ(kvdEndQuery(handle), 0);

  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  EXPECT_EQ(verbType(sent()), 0x1400u);
  Bytes load = sent();
  ASSERT_EQ(verbType(load), 0x22200u);
  EXPECT_EQ(load[14], 5);
  EXPECT_EQ(fieldOf(load, 15, kLoadTocData), hex("00000001 00000002 00000000 00000009"));
  EXPECT_EQ(load[23], 1) << "merged with the active versions";
  for (uint32_t token : {0u, 55u}) {
    Bytes poll = sent();
    ASSERT_EQ(verbType(poll), 0x22200u);
    EXPECT_EQ(poll[14], 2);
    EXPECT_EQ(poll.substr(19, 4), four(token));
  }
  // The file space's id inside the loaded tables, then the query with it.
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  Bytes fsQuery = sent();
  EXPECT_EQ(verbType(fsQuery), 0x2F100u);
  EXPECT_EQ(fsQuery.substr(21, 4), four(77));
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  Bytes backQry = sent();
  ASSERT_EQ(verbType(backQry), 0x3F00u);
  EXPECT_EQ(backQry.substr(16, 4), four(12)) << "the file space's id in the tables";
  EXPECT_EQ(backQry.substr(60, 4), four(77)) << "the query carries the token";
}

TEST_F(QueryPeerCase, WhatStopsOrSkipsTheLoad) {
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/*");
  name.objType = 1;
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &name;
  q.objState = 0xFF;
  // A query that runs without a load: its BeginTxn and BackQry only.
  auto plainQuery = [&](const char* what) {
    SCOPED_TRACE(what);
    queue(kPing);
    ASSERT_EQ(kvdBeginQuery(handle, qtBackup, &q), 0);
    queue(kEndTxnCommit());
    EXPECT_EQ(kvdEndQuery(handle), 0);
    EXPECT_EQ(sent(), hex("00 04 12 A5"));
    EXPECT_EQ(verbType(sent()), 71u);
  };

  // The switch set to 0 loads nothing.
  TEST_BACKUPSET_APPL_LOAD_TOC.on = 1;
  TEST_BACKUPSET_APPL_LOAD_TOC.value = 0;
  plainQuery("switch 0");

  // No backup set: no load, token 0.
  TEST_BACKUPSET_APPL_LOAD_TOC.value = 1;
  queue(kPing + backup_verbs_test::endTxn(2, 42) + kPing);
  ASSERT_EQ(kvdBeginQuery(handle, qtBackup, &q), 0);
  EXPECT_EQ(anchor->dsData->tocSetToken, 0u);
  queue(kEndTxnCommit());
  EXPECT_EQ(kvdEndQuery(handle), 0);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  EXPECT_EQ(verbType(sent()), 0x1400u);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  EXPECT_EQ(verbType(sent()), 71u);

  // An abort reason of the load is the query's result; the state stays.
  queue(kPing + backupSet("SET1", 1, 3) + kEndTxnCommit() + kPing + loadTocResp(0, 1, 9, 0));
  EXPECT_EQ(kvdBeginQuery(handle, qtBackup, &q), 9);
  EXPECT_EQ(anchor->dsData->state, stSignedOn);
  EXPECT_EQ(anchor->dsData->tocSetToken, 0u);
  sent();
  sent();
  EXPECT_EQ(verbType(sent()), 0x22200u);

  // Active versions only: nothing to load.
  q.objState = 1;
  plainQuery("active versions");

  // A database application naming its backup-set objects marks the
  // handle: its queries load nothing until the next send ends. (Names here
  // begin their levels with "/", so that name itself is refused, 2018, with
  // nothing sent.)
  strcpy(anchor->dsData->applType, "DGX MSSQL");
  strcpy(name.ll, ("\\full." + std::string(22, '?')).c_str());
  q.objState = 2;
  queue(kPing);
  EXPECT_EQ(kvdBeginQuery(handle, qtBackup, &q), api::kRcBadLlName);
  EXPECT_EQ(anchor->dsData->SQLinBackup, 1u);
  strcpy(name.ll, "/*");
  plainQuery("marked until the next send");
}

// FROMNODE names the node whose objects a query lists; FROMOWNER replaces
// the owner, and "root" asks for every owner's objects.
TEST_F(QueryPeerCase, FromNodeAndFromOwnerNameTheQuerysNodeAndOwner) {
  anchor->dsData->options = &served.options;
  // FASTQUERYBACKUP yes: the table is not read again before each query.
  served.options.fastQueryBackup = 1;
  sess()->sessSetString(5, "MINE");
  sess()->sessSetString(8, "alice");
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/*");
  name.objType = 1;
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &name;
  q.objState = 1;
  struct Case {
    const char* node;
    const char* owner;
    Bytes sentNode, sentOwner;
  } cases[] = {
      {"", "", "MINE", "alice"},
      {"OTHER", "bob", "OTHER", "bob"},
      {"OTHER", "root", "OTHER", "\x18"},  // any owner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + "/" + c.owner);
    apiForgetFromValues(&served.options);
    sess()->sessSetString(38, "");
    apiSetFromValues(&served.options, c.node, c.owner);
    queue(kPing);
    ASSERT_EQ(kvdBeginQuery(handle, qtBackup, &q), 0);
    queue(kEndTxnCommit());
    EXPECT_EQ(kvdEndQuery(handle), 0);
    EXPECT_EQ(sent(), hex("00 04 12 A5"));
    Bytes query = sent();
    ASSERT_EQ(verbType(query), 71u);
    EXPECT_EQ(fieldOf(query, 4, 43), c.sentNode);
    EXPECT_EQ(fieldOf(query, 29, 43), c.sentOwner);
  }
}

// The answers of a group member query: an open group's members come with
// the leader's temporary marker in their path, which is cut off; the group
// query skips them, the open-group query keeps only them. A backup query
// asking for group information gets each answer's array.
TEST_F(QueryPeerCase, OpenGroupsAreCutAtTheirMarkerAndTheFiltersReadPastTheOthers) {
  DccVirtualServerCU cu;
  vs_codec_test::ScriptedSession server;
  const Bytes end = kEndTxnCommit();
  auto answer = [&](const char* hl, std::vector<uint64_t> groups = {}) {
    Bytes a = backup_test::groupMemberAnswer(cu, server, groups, "", hl);
    return a.substr(0, a.size() - end.size());
  };
  // The server's names end the path with its delimiter; the reader moves it
  // to the front of the name.
  const char* kOpen = "/dir///KVD_TEMP_GROUP_LEADERt1/";
  kvdQryBackupGroups q{};
  q.stVersion = 1;
  q.groupType = 1;
  q.fsName = "/fs";
  q.objType = 1;
  kvdQryRespBackupData r{};
  auto read = [&](kvdQueryType type, const Bytes& answers, int expectedRecords) {
    queue(kPing + answers + end);
    ASSERT_EQ(kvdBeginQuery(handle, type, &q), 0);
    for (int i = 0; i < expectedRecords; ++i) {
      memset(&r, 0, sizeof r);
      r.stVersion = 4;
      ASSERT_EQ(next(&r, sizeof r), api::kRcMoreData);
    }
    kvdQryRespBackupData last{};
    last.stVersion = 4;
    EXPECT_EQ(next(&last, sizeof last), api::kRcMoreNone);
    EXPECT_EQ(kvdEndQuery(handle), 0);
    EXPECT_EQ(sent(), hex("00 04 12 A5"));
    EXPECT_EQ(verbType(sent()), 78u);
  };
  {
    SCOPED_TRACE("open groups only");
    read(qtOpenGroups, answer("/dir/") + answer(kOpen), 1);
    EXPECT_STREQ(r.objName.hl, "/dir");
    EXPECT_STREQ(r.objName.ll, "/b");
    EXPECT_EQ(r.bIsOpenGroup, 1u);
  }
  {
    SCOPED_TRACE("closed groups only");
    read(qtBackupGroups, answer(kOpen) + answer("/dir/"), 1);
    EXPECT_STREQ(r.objName.hl, "/dir");
    EXPECT_EQ(r.bIsOpenGroup, 0u);
  }
  {
    SCOPED_TRACE("no open group: the end at once");
    read(qtOpenGroups, answer("/dir/") + answer("/other/"), 0);
  }

  // Group information, asked for by a version-5 record from a server that
  // keeps groups, per answer.
  verb_session_test::setServerBits(sess(), {19, 29});
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/a");
  strcpy(name.ll, "/*");
  name.objType = 1;
  kvdQryBackupData b{};
  b.stVersion = 2;
  b.objName = &name;
  b.objState = 1;
  queue(kPing + answer("/a/", {5, 0x0000000100000006ULL}) + answer("/a/", {9}) + end);
  ASSERT_EQ(kvdBeginQuery(handle, qtBackup, &b), 0);
  kvdQryRespBackupData one{};
  one.stVersion = 5;
  one.requestGroupInfo = 1;
  ASSERT_EQ(next(&one, sizeof one), api::kRcMoreData);
  ASSERT_EQ(one.numGroupInfo, 2u);
  ASSERT_NE(one.groupInfo, nullptr);
  EXPECT_EQ(one.groupInfo[0].objId.lo, 5u);
  EXPECT_EQ(one.groupInfo[1].objId.hi, 1u);
  EXPECT_EQ(one.groupInfo[1].objId.lo, 6u);
  ASSERT_EQ(next(&one, sizeof one), api::kRcMoreData);
  ASSERT_EQ(one.numGroupInfo, 1u);
  EXPECT_EQ(one.groupInfo[0].objId.lo, 9u);
  EXPECT_EQ(next(&one, sizeof one), api::kRcMoreNone);
  EXPECT_EQ(kvdEndQuery(handle), 0);
}

}  // namespace
