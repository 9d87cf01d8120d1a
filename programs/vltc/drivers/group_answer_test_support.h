// Test support: the answers of a scripted server to the backup and group
// queries of the group commands, one BackQryRespEnhanced3 per object, laid
// out by the virtual server's own codec; and the local-backup form of the
// database product's leaders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/core/dates.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/server_table_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/files/file_spec.h"
#include "common/sources/group_leader.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"
#include "programs/vltc/drivers/kelbase_group_create.h"
#include "programs/vltc/drivers/kelbase_query_list.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace group_answer_test {

using verb_test::Bytes;

inline nfDate day(int d, int hour = 12) {
  return nfDate{{0x07, 0xEA}, 12, static_cast<unsigned char>(d), static_cast<unsigned char>(hour),
                0, 0};
}

inline localBkupDepAttrib_t form(const nfDate& date, uint64_t size, uint8_t location,
                                 uint16_t flags = 0, uint32_t function = 1) {
  kelbaseDepAttrib_t d{};
  d.backupDate = date;
  d.size = size;
  d.location = location;
  d.stateFlags = flags;
  d.functionCode = function;
  localBkupDepAttrib_t lb{};
  kelbaseDepToLocal(d, &lb);
  return lb;
}

// One object of an answer. Names as the client sees them ("/path",
// "/name"); on the wire the path keeps the delimiter and the name goes
// without it.
struct Row {
  std::string hl, ll;
  uint64_t id = 0;
  localBkupDepAttrib_t lb{};
  uint8_t objType = 1;
  uint8_t state = 1;
  nfDate inserted = day(20);
  uint64_t groupObjId = 0;  // the group the object is a member of, 0 none
  uint8_t isLeader = 1;
};

inline Bytes answer(const Row& row) {
  Attrib a;
  kelbaseGroupInitializeAttribs(&a, &row.lb);
  a.size = row.lb.lbValue64;
  fileSpec_t* copy = fmNewFileSpec("/DB1", row.hl.c_str(), row.ll.c_str());
  uint8_t block[1536];
  uint32_t length = 0;
  EXPECT_EQ(baGroupObjInfo(copy, &a, block, &length), 0);
  fmDeleteFileSpec(copy);
  const uint32_t fsID = 7, copyGroup = 1, mgmtClass = 1;
  const uint8_t media = 0x10, defunct = 0, groupType = row.groupObjId != 0 ? 2 : 0, toc = 0;
  const uint32_t order[5] = {}, baseOrder[5] = {};
  const nfDate exp = {{0xFF, 0xFF}, 0, 0, 0, 0, 0};
  const std::string wireHl = row.hl + "/", wireLl = row.ll.substr(1);
  DccVirtualServerCU::vscuBackQryResp_t r;
  r.fsID = &fsID;
  r.objType = &row.objType;
  r.hl = wireHl.c_str();
  r.ll = wireLl.c_str();
  r.copyGroup = &copyGroup;
  r.mgmtClass = &mgmtClass;
  r.owner = "";
  r.versId = &row.id;
  r.restoreOrder = order;
  r.mediaClass = &media;
  r.objState = &row.state;
  r.insDate = &row.inserted;
  r.expDate = &exp;
  r.defunct = &defunct;
  r.objInfo = block;
  r.objInfoLength = static_cast<uint16_t>(length);
  r.groupType = &groupType;
  r.groupObjId = row.groupObjId != 0 ? &row.groupObjId : nullptr;
  r.baseRestoreOrder = baseOrder;
  r.isGroupLeader = &row.isLeader;
  r.tocStatus = &toc;
  r.groupInfo = nullptr;
  r.groupInfoLength = 0;
  vs_codec_test::ScriptedSession scripted;
  DccVirtualServerCU cu;
  EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(scripted, r), 0);
  return scripted.sent.back();
}

inline Bytes endOfList() { return backup_verbs_test::endTxn(1, 0); }

// A command of vltc against a raw peer: the real catalogue (messages to the
// console are captured), a signed-on session with the group bits, the
// process options and a fresh control block whose session it is.
class ServedCommandCase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    messages_test::captured().clear();
    ASSERT_TRUE(served.open());
    verb_session_test::setServerBits(served.sess.get(), {6, 15, 19, 29});
    savedOptions = optionsP;
    optionsP = &options;
    options.scrollPrompt = 0;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = served.sess.get();
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    InitVltcCB(&vltcCB, 0);
    optionsP = savedOptions;
    nlterm();
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  server_table_test::ServedSession served;
  clientOptions options{CLBackup};
  clientOptions* savedOptions = nullptr;
};

}  // namespace group_answer_test
