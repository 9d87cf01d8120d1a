// The object group of an image on a server that keeps groups: the leader
// (type 6, "/FULL", no data) opens it, the object sender adds the members,
// the close updates the leader and may put the group into an enclosing one.
// Groups that a failed backup left open are deleted: by the next backup of
// the same image before it opens its own, and by the clean-up of a handle
// closed while its group is open.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_types.h"

struct CtrlObject;

int16_t SendGroupLeader(CtrlObject* ctrl, piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback,
                        kvdObjAttr* imageAttr);
int16_t CloseGroupLeader(CtrlObject* ctrl, piImgSendIn* in, kvdObjAttr* imageAttr);
// 2 when no open group of this image exists; else the fetch's code (2200,
// or 121 for the record that ended the list) with the leader's id in
// *leaderId; any other value is an error code.
int16_t CheckForOpenGroups(CtrlObject* ctrl, piImgSendIn* in, dsStruct64_t* leaderId);
// Deletes the open group's leader in a transaction of its own and clears
// groupTag.
int16_t deleteOpenGroup(CtrlObject* ctrl, dsStruct64_t leaderId);
// Removes the group's first member of the type: 2 when there is none.
int16_t DeleteGroupMember(CtrlObject* ctrl, const char* fsName, dsStruct64_t leaderId, uint8_t objType);

namespace volume {
inline constexpr int16_t kApiNoMoreData = kApiFinished;
inline constexpr int16_t kApiNotFound = 2;
inline constexpr int16_t kApiBadArgument = 109;
inline constexpr int16_t kApiNoAuthority = 27;
inline constexpr int kMsgGroupNotDeleted = 1414;
inline constexpr uint16_t kOpenGroupsQueryVersion = 2;
inline constexpr uint16_t kBackupGroupsQueryVersion = 1;
inline constexpr uint32_t kUpdateObjInfo = 2;
inline constexpr uint32_t kUpdateClass = 4;
}  // namespace volume
