// Test support: the scripted server's answer of a group's version of the
// member /a/b (or another path hl; a plain file of class 1, mode 0644, 100 bytes, backed up on
// 2026-12-18, unless another attribute record is given), member of the
// groups given, ending the answers with a commit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"

namespace backup_test {

inline verb_test::Bytes groupMemberAnswer(DccVirtualServerCU& cu,
                                         vs_codec_test::ScriptedSession& server,
                                         const std::vector<uint64_t>& groups,
                                         const std::string& attributes = "",
                                         const char* hl = "/a/") {
  uint8_t record[136] = {8, 9, 22, 0, 114, 12, 7, 1};
  record[15] = 100;   // size, low byte
  record[17] = 0x49;  // supported plain file
  record[22] = 8;     // platform part, form 8
  record[29] = 0x81;  // mode 0100644, big-endian at 5 in the platform part
  record[30] = 0xA4;
  const uint32_t fsID = 7, copyGroup = 11, mgmtClass = 1;
  const uint8_t objType = 1, mediaClass = 0x10, objState = 1, defunct = 0, groupType = 0;
  const uint8_t leader = 0, toc = 0;
  const uint32_t order[5] = {1, 2, 3, 4, 5}, baseOrder[5] = {};
  const uint64_t groupObjId = 0, versId = 5;
  const nfDate ins = {{0x07, 0xEA}, 12, 18, 9, 0, 0};
  const nfDate exp = {{0x07, 0xEB}, 1, 1, 0, 0, 0};
  verb_test::Bytes groupInfo;
  for (uint64_t id : groups)
    groupInfo += verb_test::Bytes(1, '\1') + backup_verbs_test::four(static_cast<uint32_t>(id >> 32)) +
                 backup_verbs_test::four(static_cast<uint32_t>(id));
  DccVirtualServerCU::vscuBackQryResp_t r;
  r.fsID = &fsID;
  r.objType = &objType;
  r.hl = hl;
  r.ll = "b";
  r.copyGroup = &copyGroup;
  r.mgmtClass = &mgmtClass;
  r.owner = "";
  r.versId = &versId;
  r.restoreOrder = order;
  r.mediaClass = &mediaClass;
  r.objState = &objState;
  r.insDate = &ins;
  r.expDate = &exp;
  r.defunct = &defunct;
  r.objInfo = attributes.empty() ? record : reinterpret_cast<const uint8_t*>(attributes.data());
  r.objInfoLength = static_cast<uint16_t>(attributes.empty() ? sizeof record : attributes.size());
  r.groupType = &groupType;
  r.groupObjId = &groupObjId;
  r.baseRestoreOrder = baseOrder;
  r.isGroupLeader = &leader;
  r.tocStatus = &toc;
  r.groupInfo = reinterpret_cast<const uint8_t*>(groupInfo.data());
  r.groupInfoLength = static_cast<uint16_t>(groupInfo.size());
  EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(server, r), 0);
  return server.sent.back() + backup_verbs_test::endTxn(1, 0);
}

}  // namespace backup_test
