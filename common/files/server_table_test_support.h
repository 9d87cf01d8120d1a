// Test support for the server correlation table and its callers: a session
// to a raw verb peer on loopback that answers the file-space query with the
// file spaces a test lists, so that a table is filled through its own
// ctGetTable slot exactly as a server would fill it.
//
// The answers (FSQryRespEnhanced verbs, then the server's EndTxn) are queued
// in the socket before the fill runs; the fill sends its BeginTxn and FSQry
// and reads them, and the test may then read what it sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/files/corr_table.h"
#include "common/options/client_options.h"
#include "common/operations/status_output.h"
#include "common/operations/status_messages.h"
#include "common/platform/threads.h"
#include "common/verbs/backup_verbs_test_support.h"

namespace server_table_test {

using backup_verbs_test::dateBytes;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::VerbPeer;

// One file space as the server reports it.
struct FsRow {
  FsRow(std::string name, uint32_t id, std::string type = "EXT4", uint16_t codePage = 0)
      : name(std::move(name)), id(id), type(std::move(type)), codePage(codePage) {}
  std::string name;
  uint32_t id = 0;
  std::string type = "EXT4";
  uint16_t codePage = 0;
  nfDate start = {};
  nfDate complete = {};
  nfDate deleted = {};
  std::string info;  // the information block (its eighth byte is the drive number)
  uint32_t maxPath = 0;
  uint32_t objects = 0;
  char delimiter = '/';
};

// An FSQryRespEnhanced (181, 76) laid out from its table.
inline Bytes fsAnswer(const FsRow& r) {
  Layout l(181, 76);
  l.field(4, r.name).word(8, r.id).field(12, r.type).field(16, r.info);
  l.byte(20, static_cast<uint8_t>(r.delimiter)).put(21, two(r.codePage));
  l.put(23, dateBytes(r.start)).put(30, dateBytes(r.complete)).put(61, dateBytes(r.deleted));
  l.word(68, r.maxPath).word(72, r.objects);
  return l.verb();
}

inline Bytes kEndTxnCommit() { return backup_verbs_test::endTxn(1, 0); }

struct TableDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTable(t); }
};
using TablePtr = std::unique_ptr<corrSTable_t, TableDeleter>;

inline TablePtr newTable(const char* node = "node") {
  return TablePtr(new_CorrSTable(node, nullptr, 0, 0, nullptr, 0));
}

// A session to a peer of its own, for fixtures that are not session cases.
class ServedSession {
 public:
  // False when the session could not be opened.
  bool open() {
    psSetThreadMode(1);
    commMutexInit();
    options.tcpBuffSize = 32768;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
    options.tcpPort = peer.port();
    sess.reset(new_SessionObject(&options, 1));
    if (sess == nullptr) return false;
    sess->sessSetUint16(26, kCommMethodTcpIp);
    sess->sessSetUint8(10, 21);
    if (sess->sessInit() != 0 || sess->sessOpen() != 0 || peer.acceptOne() < 0) return false;
    // Bit 19: the enhanced answer carries the rename state.
    verb_session_test::setServerBits(sess.get(), {19});
    return true;
  }

  // Queues the answers for one query: the rows, then the end of the list
  // (or, with abortReason, the server's abort with that reason).
  bool answer(const std::vector<FsRow>& rows, int abortReason = 0) {
    Bytes out;
    for (const FsRow& r : rows) out += fsAnswer(r);
    out += abortReason == 0 ? kEndTxnCommit() : backup_verbs_test::endTxn(2, abortReason);
    return peer.sendBytes(out);
  }

  // Fills the table through its slot from the rows.
  int fill(corrSTable_t* t, const std::vector<FsRow>& rows) {
    if (!answer(rows)) return -1;
    int rc = t->ctGetTable(sess.get(), t);
    // The fill's BeginTxn and FSQry.
    peer.readVerb();
    peer.readVerb();
    return rc;
  }

  clientOptions options{CLBackup};
  VerbPeer peer;
  SessionPtr sess;
};

// A backup set as the object-set query answers it (ObjectSetInsNorm).
inline Bytes backupSet(const Bytes& name, uint8_t toc, uint64_t id) {
  Layout l(0x1100, 122);
  l.field(25, name).byte(30, toc).word(58, uint32_t(id >> 32)).word(62, uint32_t(id));
  return l.verb();
}

// The state of a table-of-contents load (LoadTocResp).
inline Bytes loadTocResp(uint32_t token, uint8_t state, uint16_t abortReason, uint16_t delay) {
  Layout l(0x22300, 56);
  l.put(12, two(1)).word(14, token).byte(18, state).put(19, two(abortReason));
  l.put(22, two(delay));
  return l.verb();
}

// GetVolumeInfo as the server sends it.
inline Bytes getVolumeInfo(uint8_t order) {
  Layout l(0x10000, 35);
  l.byte(13, order).byte(14, 1);
  return l.verb();
}

// GetVolumeInfoResp as its table lays it out: the record specifications
// first in the data area, the volume name behind them.
inline Bytes volumeAnswer(uint8_t type, const Bytes& name, const Bytes& specs) {
  Layout l(0x10001, 38);
  l.byte(12, 2).byte(13, type).field(18, specs).field(14, name);
  return l.verb();
}

// Names the volume to mount when the server asks for one (mount: the
// answer), and keeps what it was asked.
class Volumes : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    ++calls;
    DccBackupsetVolume* v = static_cast<DccTaskletMsgBackupset*>(msg)->payload;
    kind = v->volKind;
    offered = v->answer;
    snprintf(v->volName, sizeof v->volName, "%s", "TAPE7");
    v->answer = mount;
    return 140;
  }
  int calls = 0;
  int kind = 0;
  int offered = -1;
  int mount = 1;
};

}  // namespace server_table_test
