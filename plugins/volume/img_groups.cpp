// The image's object group: open with its leader, close, the enclosing
// group, and the removal of groups left open.
#include "plugins/volume/img_groups.h"

#include <cstdio>
#include <cstring>

#include "common/platform/client_util.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_sender.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/volume_constants.h"

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. {1,
// 5} gives 4294967301.
uint64_t to64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }

void traceApiText(uint32_t apiHandle, const char* routine, const char* what, int16_t rc) {
  char text[kImgRcTextSize * 4];
  // Ended in advance, so that the trace prints an empty text if kvdRCMsg writes none.
  text[0] = '\0';
  kvdRCMsg(apiHandle, rc, text);
  volume::imgTracef(apiHandle, kTrAppl, "%s(): %s failed: %s rc = %d", routine, what, text, rc);
}

// Fills what the group calls share. The caller adds what its action needs: tag and name to open or
// close a group, leader id and member list to assign or remove a member.
kvdGroupHandlerIn_t groupRequest(CtrlObject* ctrl, uint8_t action, uint8_t memberType) {
  kvdGroupHandlerIn_t group{};
  group.stVersion = volume::kGroupHandlerVersion;
  group.handle = ctrl->apiHandle;
  group.groupType = volume::kImgGroupType;
  group.actionType = action;
  group.memberType = memberType;
  group.memberObjList.stVersion = volume::kGroupListVersion;
  return group;
}

int16_t endTxn(CtrlObject* ctrl, uint8_t vote) {
  uint16_t reason = 0;
  int16_t rc = kvdEndTxn(ctrl->apiHandle, vote, &reason);
  // An aborted transaction is reported with a general code; the reason says why, so it is returned
  // in its place and callers can test for a certain cause.
  if (rc == volume::kApiTxnAbortedRc) rc = static_cast<int16_t>(reason);
  return rc;
}

// The open, the close and the search for groups left open all take the leader's name from here, so
// that they mean the same object. A change to one of the parts changes all three together.
void leaderName(piImgSendIn* in, kvdObjName* name) {
  fillObjName(in->virtualFsName, in->virtualHlName, in->fsName, volume::kImageSuffix, "FULL",
              VLT_OBJ_IMAGE, name);
}

// fsName is stored as a pointer and not copied, so the text must outlive the query. A leader of
// {0, 0} is passed where groups are searched for and none is known yet.
kvdQryBackupGroups groupQuery(uint16_t version, const char* fsName, dsStruct64_t leader,
                              uint8_t objType) {
  kvdQryBackupGroups query{};
  query.stVersion = version;
  query.groupType = volume::kImgGroupType;
  query.fsName = fsName;
  query.owner = nullptr;
  query.groupLeaderObjId = leader;
  query.objType = objType;
  return query;
}

int16_t fetch(CtrlObject* ctrl, kvdQryRespBackupData* record, DataBlk* block) {
  // Both records are cleared before each fetch, so numBytes and the fields describe this answer
  // and nothing is left of the one before.
  memset(record, 0, sizeof *record);
  record->stVersion = volume::kQryRespBackupVersion;
  memset(block, 0, sizeof *block);
  block->stVersion = volume::kSendDataVersion;
  block->bufferLen = sizeof *record;
  block->bufferPtr = reinterpret_cast<char*>(record);
  return kvdGetNextQObj(ctrl->apiHandle, block);
}

}  // namespace

// Looks for one group left open by an earlier backup of this image. Returns kApiNotFound when
// there is none; kApiMoreData or kApiNoMoreData, with *leaderId set, when one was found; any other
// code is a failure. A caller must therefore not take a code other than 0 for an error.
int16_t CheckForOpenGroups(CtrlObject* ctrl, piImgSendIn* in, dsStruct64_t* leaderId) {
  const char* name = "CheckForOpenGroups";
  const bool fsGiven = in->virtualFsName[0] != '\0';
  kvdQryBackupGroups query = groupQuery(volume::kOpenGroupsQueryVersion,
                                        fsGiven ? in->virtualFsName : in->fsName, dsStruct64_t{0, 0},
                                        VLT_OBJ_IMAGE);
  int16_t rc = kvdBeginQuery(ctrl->apiHandle, qtOpenGroups, &query);
  if (rc != 0) {
    traceApiText(ctrl->apiHandle, name, "kvdBeginQuery", rc);
    return rc;
  }
  // A group of another volume whose name holds this one (/data2 for /data)
  // is another backup's: only this image's own leader name matches.
  kvdObjName own{};
  leaderName(in, &own);
  kvdQryRespBackupData record{};
  DataBlk block{};
  rc = fetch(ctrl, &record, &block);
  int16_t result;
  // kApiNoMoreData has two meanings, told apart by numBytes: with 0 bytes the answer is empty,
  // with bytes it carries the last record, which still has to be looked at.
  if ((rc == volume::kApiNoMoreData && block.numBytes == 0) || rc == volume::kApiNotFound) {
    result = volume::kApiNotFound;
  } else if (rc != volume::kApiMoreData && rc != volume::kApiNoMoreData) {
    traceApiText(ctrl->apiHandle, name, "kvdGetNextQObj", rc);
    // The query is ended before the failure is returned.
    kvdEndQuery(ctrl->apiHandle);
    return rc;
  } else {
    // Stays so unless a record matches or a fetch fails, so running out of records ends in "not
    // found".
    result = volume::kApiNotFound;
    for (;;) {
      bool match = false;
      if (record.bIsOpenGroup == 0) {
        volume::imgTracef(ctrl->apiHandle, kTrAppl, "CheckForOpenGroups: isOpenGroup != bTrue??");
      } else if (!fsGiven) {
        match = true;
      } else {
        match = strcmp(record.objName.hl, own.hl) == 0;
      }
      if (match) {
        *leaderId = record.objId;
        volume::imgTracef(ctrl->apiHandle, kTrAppl, "CheckForOpenGroups(): Leader obj id %u %u",
                          record.objId.hi, record.objId.lo);
        // rc is the code of the fetch that brought the match, so it says whether more records
        // would have followed. The rest are not read: after deleting this group the caller asks
        // again.
        result = rc;
        break;
      }
      // The record just examined was the last one; another fetch would have nothing to return.
      if (rc != volume::kApiMoreData) break;
      rc = fetch(ctrl, &record, &block);
      if (rc == volume::kApiNoMoreData && block.numBytes == 0) break;
      if (rc != volume::kApiMoreData && rc != volume::kApiNoMoreData) {
        result = rc;
        break;
      }
    }
  }
  // Reached after a match, an empty answer and a failure inside the loop alike. The query has to
  // be over before the caller begins a transaction on the same handle. If ending it fails, that
  // code replaces the result, even after a match.
  int16_t endRc = kvdEndQuery(ctrl->apiHandle);
  if (endRc != 0) {
    traceApiText(ctrl->apiHandle, name, "kvdEndQuery", endRc);
    return endRc;
  }
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "CheckForOpenGroups(): Exit ok, rc1 = %d", result);
  return result;
}

// Deletes a group through the object id of its leader, in a transaction of its own, so it must not
// be called inside another one.
int16_t deleteOpenGroup(CtrlObject* ctrl, dsStruct64_t leaderId) {
  if (ctrl == nullptr) return kImgRcNoMemory;
  volume::traceApi("deleteOpenGroup entered");
  volume::traceApi("deleteOpenGroup: deleting obj id %u %u", leaderId.hi, leaderId.lo);
  char text[kImgRcTextSize * 4];
  int16_t rc = kvdBeginTxn(ctrl->apiHandle);
  if (rc != 0) {
    kvdRCMsg(ctrl->apiHandle, rc, text);
    volume::traceApi("deleteOpenGroup: kvdBeginTxn: %s", text);
    return rc;
  }
  kvdDelInfo info{};
  info.backIDInfo.stVersion = 1;
  info.backIDInfo.objId = leaderId;
  rc = kvdDeleteObj(ctrl->apiHandle, dtBackupID, info);
  if (rc != 0) {
    kvdRCMsg(ctrl->apiHandle, rc, text);
    volume::traceApi("deleteOpenGroup: kvdDeleteObj: %s", text);
    // The result of the abort is dropped on purpose: the caller needs the code of the delete that
    // failed.
    endTxn(ctrl, volume::kVoteAbort);
    return rc;
  }
  rc = endTxn(ctrl, volume::kVoteCommit);
  if (rc != 0) {
    kvdRCMsg(ctrl->apiHandle, rc, text);
    volume::traceApi("deleteOpenGroup: kvdEndTxn: %s", text);
    if (rc == volume::kApiNoAuthority) {
      char message[kSuNlsBufferSize];
      volume::formatMessage(message, volume::kMsgGroupNotDeleted, nullptr);
    }
  }
  ctrl->groupTag[0] = '\0';
  volume::traceApi("deleteOpenGroup(): Exiting, rc = %d", rc);
  return rc;
}

// Clears away groups left open for this image, then opens a new one and sends its leader. On
// success ctrl holds the tag and the leader's object id, which CloseGroupLeader needs later.
int16_t SendGroupLeader(CtrlObject* ctrl, piImgSendIn* in, piImgSendOut*, piImgCallBack_t callback,
                        kvdObjAttr* imageAttr) {
  const char* name = "SendGroupLeader";
  if (ctrl == nullptr || in == nullptr || imageAttr == nullptr) return kImgRcNoMemory;
  // The leader gets its own attributes, so the image's are not changed here. objInfo and mcNameP
  // are shared pointers into the caller's data, which must last until the send is done.
  kvdObjAttr leader{};
  leader.stVersion = imageAttr->stVersion;
  memcpy(leader.owner, imageAttr->owner, sizeof leader.owner);
  leader.objCompressed = imageAttr->objCompressed;
  leader.objInfoLength = imageAttr->objInfoLength;
  leader.objInfo = imageAttr->objInfo;
  leader.mcNameP = imageAttr->mcNameP;
  leader.compressOverride = imageAttr->compressOverride;
  leader.compressAlwaysOverride = imageAttr->compressAlwaysOverride;
  // The total isn't known yet; CloseGroupLeader writes it to the leader at the end.
  leader.sizeEstimate = dsStruct64_t{0, 0};

  dsStruct64_t found{0, 0};
  int16_t rc = CheckForOpenGroups(ctrl, in, &found);
  // One group is deleted per round, followed by a new search. With two left over, the search runs
  // three times and the third answers kApiNotFound.
  while (rc != volume::kApiNotFound) {
    if (rc != 0 && rc != volume::kApiNoMoreData && rc != volume::kApiMoreData) {
      traceApiText(ctrl->apiHandle, name, "CheckForOpenGroups", rc);
      return rc;
    }
    int16_t drc = deleteOpenGroup(ctrl, found);
    // A group that may not be deleted would be found again by the next search, and the loop would
    // never end. It is left in place and the backup goes on.
    if (drc == volume::kApiNoAuthority) break;
    if (drc != 0) {
      traceApiText(ctrl->apiHandle, name, "deleteOpenGroup", drc);
      return drc;
    }
    rc = CheckForOpenGroups(ctrl, in, &found);
  }

  // The lambda is one complete attempt: it begins a transaction and ends it by abort or commit
  // whichever way it leaves, so it can be run again from the start.
  return volume::retryFrame(
      ctrl, in, callback, name,
      [&](int, bool*) -> int16_t {
        int16_t arc = kvdBeginTxn(ctrl->apiHandle);
        if (arc != 0) return arc;
        kvdObjName objName{};
        leaderName(in, &objName);
        // Each attempt gets a new tag. It is kept in ctrl because the close must present the same
        // tag as the open.
        getCurTime(ctrl->groupTag);
        kvdGroupHandlerIn_t group = groupRequest(ctrl, volume::kGroupOpen, volume::kImgGroupLeader);
        group.uniqueGroupTagP = ctrl->groupTag;
        group.objNameP = &objName;
        arc = kvdGroupHandler(&group);
        if (arc == 0) {
          kvdMcBindKey key{};
          key.stVersion = volume::kBindKeyVersion;
          // The leader is bound to its management class before it is sent; kvdBindMC fills key,
          // from which the trace takes the class name.
          arc = kvdBindMC(ctrl->apiHandle, &objName, stBackup, &key);
          volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Management Class Name : %s\n", name,
                            key.mcName);
        }
        // Each step runs only if the one before it gave 0, so the first failure falls through to
        // the single abort below with its code intact. No data block is passed: the leader is an
        // object without data of its own.
        if (arc == 0) arc = kvdSendObj(ctrl->apiHandle, stBackup, nullptr, &objName, &leader, nullptr);
        if (arc == 0) arc = kvdEndSendObj(ctrl->apiHandle);
        if (arc != 0) {
          traceApiText(ctrl->apiHandle, name, "the group open", arc);
          volume::endTxnEx(ctrl, volume::kVoteAbort, nullptr);
          return arc;
        }
        dsStruct64_t id{0, 0};
        // The object id is handed out by the commit, so it can't be stored any earlier.
        arc = volume::endTxnEx(ctrl, volume::kVoteCommit, &id);
        if (arc != 0) return arc;
        ctrl->groupLeaderId = id;
        volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Exit ok; Leader obj id %u %u", name, id.hi,
                          id.lo);
        return 0;
      },
      [](int16_t) {});
}

// Works in a fixed order: bind the leader to its class, close the group, write the total size,
// then add the leader to an enclosing group if the request names one. The caller's imageAttr is
// changed on the way, in mcNameP and sizeEstimate.
int16_t CloseGroupLeader(CtrlObject* ctrl, piImgSendIn* in, kvdObjAttr* imageAttr) {
  const char* name = "CloseGroupLeader";
  if (ctrl == nullptr || in == nullptr || imageAttr == nullptr) return kImgRcNoMemory;
  kvdObjName objName{};
  leaderName(in, &objName);
  // Points into the request, so in must live as long as imageAttr is used.
  imageAttr->mcNameP = in->mgmtClass;
  int16_t rc = kvdUpdateObj(ctrl->apiHandle, stBackup, nullptr, &objName, imageAttr,
                            volume::kUpdateClass);
  // Before the close the leader still has its temporary name: the API
  // finds no copy group of the final one and refuses the rebind's argument
  // (109) where a server answering by name says 2. The leader was bound to
  // this class when it was sent.
  if (rc == volume::kApiBadArgument) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "CloseGroupLeader(): the leader is not yet under its name, rc = %d", rc);
    rc = 0;
  }
  // A leader that isn't found under its name is no reason to stop, since the group still has to be
  // closed.
  if (rc != 0 && rc != volume::kApiNotFound) {
    traceApiText(ctrl->apiHandle, name, "kvdUpdateObj(class)", rc);
    return rc;
  }
  rc = kvdBeginTxn(ctrl->apiHandle);
  if (rc != 0) return rc;
  kvdGroupHandlerIn_t group = groupRequest(ctrl, volume::kGroupClose, volume::kImgGroupLeader);
  // Must be the tag the group was opened with, so it may not be cleared before this call.
  group.uniqueGroupTagP = ctrl->groupTag;
  group.objNameP = &objName;
  rc = kvdGroupHandler(&group);
  if (rc != 0) {
    traceApiText(ctrl->apiHandle, name, "kvdGroupHandler(close)", rc);
    volume::endTxnEx(ctrl, volume::kVoteAbort, nullptr);
    return rc;
  }
  rc = volume::endTxnEx(ctrl, volume::kVoteCommit, nullptr);
  if (rc != 0) return rc;
  // Replaces the estimate of 0 with which the leader was sent. This comes after the commit, when
  // the leader can be found under its final name.
  imageAttr->sizeEstimate = ctrl->groupSizeTotal;
  int16_t updateRc = kvdUpdateObj(ctrl->apiHandle, stBackup, nullptr, &objName, imageAttr,
                                  volume::kUpdateObjInfo);
  if (updateRc != 0 && updateRc != volume::kApiNotFound) {
    traceApiText(ctrl->apiHandle, name, "kvdUpdateObj(objinfo)", updateRc);
    return updateRc;
  }
  volume::imgTracef(ctrl->apiHandle, kTrAppl,
                    "CloseGroupLeader(): group leader's sizeEstimate:  Hi (%u) : Lo (%u).",
                    ctrl->groupSizeTotal.hi, ctrl->groupSizeTotal.lo);
  if (piImgLockMutex() == 0) {
    ctrl->groupTag[0] = '\0';
    piImgUnlockMutex();
  } else {
    ctrl->groupTag[0] = '\0';
  }
  dsStruct64_t top{static_cast<uint32_t>(in->groupLeaderHi), static_cast<uint32_t>(in->groupLeaderLo)};
  // An id of 0 in both halves means that the request names no enclosing group, and the work ends
  // here. updateRc is then 0 or kApiNotFound.
  if (to64(top) == 0) return updateRc;
  rc = kvdBeginTxn(ctrl->apiHandle);
  if (rc != 0) {
    traceApiText(ctrl->apiHandle, name, "kvdBeginTxn", rc);
    return rc;
  }
  // The member list takes a pointer, so this copy has to stay in scope until kvdGroupHandler has
  // returned. The leader of the group just closed becomes an ordinary member of the group above
  // it.
  dsStruct64_t member = ctrl->groupLeaderId;
  group = groupRequest(ctrl, volume::kGroupAssign, volume::kImgGroupMember);
  group.leaderObjId = top;
  group.memberObjList.numObjId = 1;
  group.memberObjList.objId = &member;
  rc = kvdGroupHandler(&group);
  volume::imgTracef(ctrl->apiHandle, kTrAppl,
                    "Add GroupLeader to another group rc top group id %u-%u  rc %d", top.hi, top.lo, rc);
  if (rc != 0) {
    volume::endTxnEx(ctrl, volume::kVoteAbort, nullptr);
    return rc;
  }
  return volume::endTxnEx(ctrl, volume::kVoteCommit, nullptr);
}

// Takes one member of the given type out of a group: the first that the query returns. Further
// members stay in it, so a caller who wants them out has to call again, until kApiNotFound says
// that none is left.
int16_t DeleteGroupMember(CtrlObject* ctrl, const char* fsName, dsStruct64_t leaderId, uint8_t objType) {
  if (ctrl == nullptr) return kImgRcNoMemory;
  kvdQryBackupGroups query = groupQuery(volume::kBackupGroupsQueryVersion, fsName, leaderId, objType);
  int16_t rc = kvdBeginQuery(ctrl->apiHandle, qtBackupGroups, &query);
  if (rc != 0) return rc;
  kvdQryRespBackupData record{};
  DataBlk block{};
  rc = fetch(ctrl, &record, &block);
  // The same test as in CheckForOpenGroups: kApiNoMoreData counts as empty only with 0 bytes, so a
  // group with a single member still gets through.
  if ((rc == volume::kApiNoMoreData && block.numBytes == 0) || rc == volume::kApiNotFound) {
    kvdEndQuery(ctrl->apiHandle);
    return volume::kApiNotFound;
  }
  if (rc != volume::kApiMoreData && rc != volume::kApiNoMoreData) {
    kvdEndQuery(ctrl->apiHandle);
    return rc;
  }
  dsStruct64_t member = record.objId;
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "DeleteExtObj(): Extent obj id %u %u", member.hi,
                    member.lo);
  // One record is enough, so the query is ended early; the transaction for the removal begins only
  // after that.
  rc = kvdEndQuery(ctrl->apiHandle);
  if (rc != 0) return rc;
  rc = kvdBeginTxn(ctrl->apiHandle);
  if (rc != 0) return rc;
  kvdGroupHandlerIn_t group = groupRequest(ctrl, volume::kGroupRemove, volume::kImgGroupMember);
  group.leaderObjId = leaderId;
  group.memberObjList.numObjId = 1;
  group.memberObjList.objId = &member;
  rc = kvdGroupHandler(&group);
  if (rc != 0) {
    endTxn(ctrl, volume::kVoteAbort);
    return rc;
  }
  // The removal takes effect with this commit, so its code is the result; if the server aborts,
  // endTxn returns the reason in its place.
  return endTxn(ctrl, volume::kVoteCommit);
}
