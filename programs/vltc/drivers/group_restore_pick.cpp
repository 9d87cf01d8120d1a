// RESTORE GROUP with PICK: the group leaders of the operand's file space as
// a pick list.
#include "programs/vltc/drivers/group_restore_pick.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/core/arith64.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/group_members.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/pick_handlers.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Numbers of the session's string attributes: the first gives the node name used for parsing and
// for the query, the second the owner passed to the query.
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kLeaderQueryType = 251;
// The state sent with the query: 1 asks for active leaders, 255 is used when INACTIVE was given.
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateAll = 255;
constexpr uint8_t kOrderUnordered = 2;
constexpr int kRcUserQuit = 101;
constexpr int kRcNoMemory = 102;
constexpr size_t kFsNameSize = 1025;

// Deletes the list on each way out of the function that holds it, the early returns included.
struct ListOwner {
  LinkedList_t* list;
  ~ListOwner() { delete_LinkedList(list); }
};

// Null comes back both for a null text and when memory runs out. A caller has to compare with the
// source to tell the two apart, as copyMember does.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// The chosen item into the caller's record, texts and records duplicated.
int copyMember(const groupMember_t* from, groupMember_t* to) {
  // What the record held before is overwritten, not freed, so the caller must pass one that owns
  // nothing.
  std::memset(to, 0, sizeof *to);
  to->fileName = copyText(from->fileName);
  to->pathName = copyText(from->pathName);
  to->groupId = from->groupId;
  to->objId = from->objId;
  to->isGroupLeader = from->isGroupLeader;
  to->srvAttrib = static_cast<ServerAttrib*>(vltMalloc(sizeof(ServerAttrib), __FILE__, __LINE__));
  to->attrib = static_cast<Attrib*>(vltMalloc(sizeof(Attrib), __FILE__, __LINE__));
  // A missing text counts as a failure only if the source had one. On failure the parts already
  // made are released and the record is zeroed, so the caller has nothing to free after 102.
  if (to->srvAttrib == nullptr || to->attrib == nullptr ||
      (from->fileName != nullptr && to->fileName == nullptr) ||
      (from->pathName != nullptr && to->pathName == nullptr)) {
    vltFree(to->fileName, __FILE__, __LINE__);
    vltFree(to->pathName, __FILE__, __LINE__);
    vltFree(to->srvAttrib, __FILE__, __LINE__);
    vltFree(to->attrib, __FILE__, __LINE__);
    std::memset(to, 0, sizeof *to);
    return kRcNoMemory;
  }
  *to->srvAttrib = *from->srvAttrib;
  // The attributes go through fioCopyAttrib, while the server record above is a plain struct copy.
  // That copy is sound because readLeaders cleared groupList, the pointer it frees itself, before
  // the item was made.
  fioCopyAttrib(to->attrib, from->attrib);
  return 0;
}

// Step 4: the answers as list items, those without members passed over.
// The code that ended the answers (121 at their normal end).
int readLeaders(Sess_o* sess, fileSpec_t* spec, LinkedList_t* list) {
  // Static, so the next answer overwrites both names and two runs at the same time would share
  // them.
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  for (;;) {
    Attrib attrib{};
    ServerAttrib server{};
    uint32_t fsId = 0;
    int caseSensitive = 0, isLeader = 0;
    int rc = cuGetBackQryResp(sess, &fsId, hl, ll, &attrib, nullptr, &server, spec->fsCsType,
                              &caseSensitive, &isLeader, 0, static_cast<int>(spec->bIsMacHfsFS),
                              nullptr, nullptr, nullptr);
    // Freed before the result is looked at, so the last, ending answer is covered too. The pointer
    // is then cleared because server is handed on to the new item, which would otherwise carry an
    // address already freed.
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    server.groupList = nullptr;
    if (rc != 0) return rc;
    // The answer carries no member count of its own: an answer that leads
    // no group has no members to restore.
    if (isLeader == 0) {
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "Unexpected entry returned from cuGetBackQryResp\n");
      continue;
    }
    // Also passed over, but without a trace entry: a leader with an empty ll.
    if (ll[0] == '\0') continue;
    groupMember_t* item = sources::gtNewGroupItem(hl, ll, 0, isLeader, server, attrib);
    if (item == nullptr || llInsertAtBottom(list, item) == nullptr) {
      // The list does not own the item until the insert succeeds, so it is deleted here. The
      // answers still to come are then flushed, or the next exchange on the session would run into
      // them.
      gtDeleteGroupItem(item);
      cuFlushServerStream(sess);
      return kRcNoMemory;
    }
  }
}

}  // namespace

namespace drivers {
uint64_t (*pickTopGroup)(LinkedList_t* list, const char* fsName, char* outName) = pkPickTopGroup;
}  // namespace drivers

int WqcRestoreGroupPick(Sess_o* sess, const char* operand, dsStruct64_t* leaderId,
                        std::string* groupName, groupMember_t* member) {
  VltcGlobalCB_t* cb = &vltcCB;
  // Cleared before the first check, so a refusal or an abandoned pick leaves no old values behind.
  // member is different: it is written only after a group was chosen.
  if (leaderId != nullptr) *leaderId = dsStruct64_t{};
  if (groupName != nullptr) groupName->clear();
  const char* node = sess->sessGetString(kAttrFromNode);
  char fsName[kFsNameSize] = {};
  fileSpec_t* spec = operand != nullptr
                         ? parseRestOperand(operand, node, fsName, cb->corrTable, sess)
                         : nullptr;
  if (spec == nullptr) {
    // A null operand takes the same path as one that does not parse, with empty text in the
    // message.
    clErrPrintf(1081, operand != nullptr ? operand : "");
    return -1;
  }
  // From here on the file spec is released on each return.
  fileSpecPtr owner(spec);
  // The parser looks the file space up only for a name below it.
  if (spec->fsID == 0 && spec->fs != nullptr && cb->corrTable != nullptr &&
      (spec->hl == nullptr || spec->hl[0] == '\0') &&
      (spec->ll == nullptr || spec->ll[0] == '\0')) {
    // For an operand such as /VFS alone the id is still 0 at this point. If the name is not in the
    // table it stays 0, and the next check reports 1084.
    corrSInfo_t* item = cb->corrTable->ctFindItem(cb->corrTable, 0, spec->fs);
    if (item != nullptr) fmSetfsID(spec, cb->corrTable->ctGetfsID(cb->corrTable, item));
  }
  if (spec->fsID == 0) {
    clErrPrintf(1084, operand);
    return -1;
  }
  fmSetFileSpace(spec, fsName);
  const uint8_t state = cb->inactive ? kStateAll : kStateActive;
  nfDate minusInfinity;
  // The earliest possible date stands for no point in time.
  dateSetMinusInfinite(&minusInfinity);
  cuBeginTxn(sess);
  if (cuBackQry(sess, node, spec, kLeaderQueryType, 0, 0, sess->sessGetString(kAttrFromOwner),
                state, kOrderUnordered, &minusInfinity, 0) != 0) {
    clErrPrintf(1091);
    return -1;
  }
  ListOwner items{new_LinkedList(gtDeleteGroupItemData, 0)};
  if (items.list == nullptr) {
    // The query has already been sent, so its answers must be drained before giving up.
    cuFlushServerStream(sess);
    return kRcNoMemory;
  }
  int rc = readLeaders(sess, spec, items.list);
  // An ending other than the normal one is returned as it is, and a partly filled list is not
  // offered to the user.
  if (rc != kQryRcFinished) return rc;
  char chosenName[kPickNameSize] = {};
  const uint64_t chosen = drivers::pickTopGroup(items.list, fsName, chosenName);
  // 0 is the pick's way of saying that nothing was chosen, so it cannot stand for a group.
  if (chosen == 0) return kRcUserQuit;
  // The id is split into two 32-bit halves: 52 becomes 0 and 52.
  if (leaderId != nullptr) *leaderId = dsStruct64_t{pkGet64Hi(chosen), pkGet64Lo(chosen)};
  if (groupName != nullptr) *groupName = chosenName;
  if (member != nullptr) {
    for (llNode_t* n = llGetNextItem(items.list, nullptr); n != nullptr;
         n = llGetNextItem(items.list, n)) {
      auto* item = static_cast<groupMember_t*>(llGetData(items.list, n));
      // The list and its items go away when this function returns, so the caller gets a copy. If
      // copying fails, 102 is returned with the id and the name already set.
      if (item->objId == chosen) return copyMember(item, member);
    }
  }
  return 0;
}
