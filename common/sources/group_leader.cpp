/*
 * Runs the server transactions that build, finish, update and delete object groups. A top-level
 * group starts in beginGroup, which reads the active full group, clears leftovers under the
 * temporary name and inserts a new leader there; closeGroupLeader renames that leader once the
 * group is complete. A subgroup gets its final name at once and is then assigned to its parent by
 * baCreateGroupLeader. The steps share one pattern: begin a transaction, send a verb, then end it,
 * or abandon it when the verb failed. A transaction can fail in transport or by the server's vote,
 * and endTxn folds both into one code.
 */
#include "common/sources/group_leader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/net_attrib_header.h"
#include "common/backup/object_sender.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/string_utils.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/group_leader_internal.h"
#include "common/sources/group_members.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"

namespace sources {

// Ends the open transaction with an abort vote. The outcome is dropped on purpose: callers are
// already returning the failure that led here, and a second code must not replace it.
void abandonTxn(Sess_o* sess) {
  uint8_t vote = kVoteAbort, reason = 0;
  cuEndTxn(sess, &vote, &reason);
}

}  // namespace sources

namespace {

constexpr uint8_t kRepositoryBackup = 11;
constexpr uint16_t kActionVectorAttributes = 2;
constexpr uint8_t kQueryOrderingName = 1;
constexpr uint8_t kQueryOrderingLeader = 2;
constexpr int kMsgLeaderRemoved = 1959;
constexpr int kMsgRecoveryFailed = 1974;
constexpr int kMsgRenameRefused = 1975;

using sources::hiOf;
using sources::loOf;
// Turns a null name part into an empty string, because building a std::string from null or passing
// null to strcmp is undefined.
const char* text(const char* s) { return s != nullptr ? s : ""; }

// The answer read, and the verdict of a vote: 0 for commit, else the
// server's reason (never 0: an abort without a reason is still a failure).
int verdict(uint8_t vote, int reason) {
  if (vote == kVoteCommit) return 0;
  // For example, an abort with reason 11 gives 11, and an abort with reason 0 gives 990.
  return reason != 0 ? reason : kRcGroupChanged;
}

using sources::abandonTxn;

// EndTxn with the client's commit vote: the transport's code, else the
// verdict of the server's vote.
int endTxn(Sess_o* sess, const char* what) {
  // vote goes in as the client's wish and comes back as the server's decision, so it is judged
  // only after cuEndTxn has returned 0.
  uint8_t vote = kVoteCommit, reason = 0;
  int rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "%s: EndTxn failed rc=%d\n", what, rc);
    return rc;
  }
  rc = verdict(vote, reason);
  if (rc != 0 && TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "%s: aborted by server: vote %d reason %d\n", what, vote, reason);
  return rc;
}

// A one-item list of ids that does not own its item.
struct IdList {
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  explicit IdList(uint64_t* id) {
    // The list holds the caller's pointer, so the id variable must outlive this object. list is
    // null when the allocation failed, which callers test before they use it.
    if (list != nullptr) list->InsertAtBottom(list, id);
  }
  ~IdList() { delete_LinkedList(list); }
  // A copy would delete the same list a second time.
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;
};

// BeginTxn, GroupHandler and EndTxn: the first failure or the verdict.
int groupAction(Sess_o* sess, uint16_t action, uint8_t groupType, uint64_t* groupId,
                LinkedList_t* members, const char* who) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "%s(): BeginTxn failed rc=%d\n", who, rc);
    return rc;
  }
  rc = cuGroupHandler(sess, action, groupType, groupId, members);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "%s(): cuGroupHandler failed rc=%d\n", who, rc);
    // The transaction is open at this point and has to be closed before the verb's code is
    // returned. A failed BeginTxn above leaves nothing to abandon.
    abandonTxn(sess);
    return rc;
  }
  return endTxn(sess, who);
}

const char* queryNode(Sess_o* sess) { return sess->sessGetString(sources::kSessQueryNode); }
const char* queryOwner(Sess_o* sess) { return sess->sessGetString(sources::kSessQueryOwner); }

// The name 1959 shows for a temporary leader: its file name, or for a
// specification named ".../null" the last part of a file space with '/'.
std::string displayName(const fileSpec_t* spec, const char* answeredLl) {
  const std::string ll = text(spec->ll), fs = text(spec->fs);
  const size_t slash = fs.rfind('/');
  // With the file space "/srv/data" and the name "/null" this gives "data". A file space without a
  // slash falls through to the name the server answered.
  if (ll.size() >= 5 && ll.compare(ll.size() - 5, 5, "/null") == 0 && slash != std::string::npos)
    return fs.substr(slash + 1);
  return answeredLl;
}

// Deletes the groups an earlier run left under the temporary name of copy.
void recoverIncompleteGroups(Sess_o* sess, fileSpec_t* spec, fileSpec_t* copy) {
  const std::string temp = std::string(text(spec->hl)) + kTempLeaderSuffix;
  // Recovery is best effort: the function returns nothing, and a failure at any step lets
  // beginGroup carry on. copy keeps the temporary path afterwards, so beginGroup sets the path
  // again before it inserts.
  if (fmSetPathName(copy, temp.c_str()) != 0) return;
  if (cuBeginTxnEnhanced(sess, 0, 0) != 0) return;
  int rc = cuBackQry(sess, queryNode(sess), copy, kObjTypeTempLeaders, 0, 0, "", kQryStateAny,
                     kQueryOrderingName, nullptr, 0);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "beginGroup: recovery query failed with %d\n", rc);
    abandonTxn(sess);
    return;
  }
  struct Found {
    fileSpec_t* spec;
    std::vector<uint64_t> ids;
  } found{spec, {}};
  rc = sources::readGroupQueryAnswers(
      sess, copy->fsCsType, fmIsCaseSensitive(copy),
      [](const sources::GroupQueryAnswer& a, void* context) {
        auto* f = static_cast<Found*>(context);
        const uint64_t id = a.server->objId;
        // Ids are only collected while answers are read. Each deletion opens a transaction of its
        // own on the same session, so it has to wait until the query is finished.
        f->ids.push_back(id);
        // Printed when the leader is found, before its deletion is tried; message 1974 follows if
        // that deletion fails.
        nlfprintf(stderr, kMsgLeaderRemoved, displayName(f->spec, a.ll).c_str(), hiOf(id), loOf(id));
        return true;
      },
      &found);
  // A query that broke off does not stop the recovery: the ids gathered up to then are still
  // deleted below.
  if (rc != 0 && TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "beginGroup: the recovery query broke off with %d\n", rc);
  for (uint64_t id : found.ids) {
    if (GroupRecoveryProcess(sess, id) != 0) nlfprintf(stderr, kMsgRecoveryFailed, hiOf(id), loOf(id));
  }
}

// The active leader of the group's full version: its id, 0 when there is
// none; the query's failure as the result.
int activeBaseLeader(Sess_o* sess, fileSpec_t* spec, uint64_t* baseId) {
  *baseId = 0;
  int rc = cuBeginTxnEnhanced(sess, 0, 0);
  if (rc != 0) return rc;
  // Asks for the full group's type under the spec's own path, whatever type of leader is being
  // created. The temporary path is not used, so an unfinished group is not taken for the base.
  rc = cuBackQry(sess, queryNode(sess), spec, kObjTypeGroupBase, 0, 0, queryOwner(sess),
                 kQryStateActive, kQueryOrderingName, nullptr, 0);
  if (rc != 0) {
    abandonTxn(sess);
    return rc;
  }
  return sources::readGroupQueryAnswers(
      sess, spec->fsCsType, fmIsCaseSensitive(spec),
      [](const sources::GroupQueryAnswer& a, void* context) {
        auto* id = static_cast<uint64_t*>(context);
        // Each answer overwrites the one before. A leader with id 5 followed by an object that is
        // no leader leaves 0, which the caller reads as no full group.
        if (a.server->objId == 0 || a.isGroupLeader == 0) {
          if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "%s is NOT a group leader\n", a.ll);
          *id = 0;
        } else {
          *id = a.server->objId;
        }
        return true;
      },
      baseId);
}

// The parent's existing subgroup of spec's name: its id, 0 when it has none.
int existingSubgroup(Sess_o* sess, fileSpec_t* spec, uint64_t parentId, uint64_t* found) {
  *found = 0;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  // The server is asked for the parent's members of any type and state; picking the one with the
  // right name is done here, in the callback.
  rc = cuBackQryGroups(sess, queryNode(sess), queryOwner(sess), spec->fsID, kGroupTypePeer,
                       parentId, sources::kObjTypeAnyMember, nullptr, kQryStateAny, 0);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "beginGroup: BackQryGroups failed with %d\n", rc);
    abandonTxn(sess);
    return rc;
  }
  struct Looking {
    fileSpec_t* spec;
    uint64_t* found;
  } looking{spec, found};
  return sources::readGroupQueryAnswers(
      sess, spec->fsCsType, fmIsCaseSensitive(spec),
      [](const sources::GroupQueryAnswer& a, void* context) {
        auto* l = static_cast<Looking*>(context);
        // The subgroup is named by the file space it stands for.
        if (std::strcmp(a.ll, text(l->spec->fs)) == 0 || std::strcmp(a.ll, text(l->spec->ll)) == 0)
          *l->found = a.server->objId;
        // Reading goes on after a match, so if several members match, the last one's id is kept.
        return true;
      },
      &looking);
}

// Inserts the leader of copy in a group of its own: its id into *leaderId.
int createLeader(Sess_o* sess, fileSpec_t* copy, Attrib* attrib, uint64_t* leaderId,
                 uint8_t objType) {
  const char* name = text(copy->ll);
  int rc = cuBeginTxnEnhanced(sess, 0, 0);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "beginGroup: beginTxn failed with %d\n", rc);
    return rc;
  }
  // leaderId is passed twice: here with the value it had on entry, and again to cuEndTxnEnhanced
  // below. The BEGIN and the insert share one transaction, so an abort after a failed insert also
  // withdraws the BEGIN.
  rc = cuGroupHandler(sess, kGroupActionBegin, kGroupTypePeer, leaderId, nullptr);
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "GROUP_ACTION_BEGIN for %s failed with %d\n", name, rc);
    abandonTxn(sess);
    return rc;
  }
  uint8_t block[kMaxObjInfoSize];
  uint32_t length = 0;
  rc = baGroupObjInfo(copy, attrib, block, &length);
  if (rc == 0)
    rc = cuBackInsEnh(sess, copy, objType, attrib->mgmtClass, attrib->copyGroup,
                      sess->sessGetString(sources::kSessOwnerName), block, length, 0, 0, nullptr,
                      nullptr, 0, nullptr, 0);
  // A block that could not be built and an insert that failed both arrive here, since the insert
  // is skipped when baGroupObjInfo returns a code.
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "BackInsEnh for %s failed with %d\n", name, rc);
    abandonTxn(sess);
    return rc;
  }
  uint8_t vote = kVoteCommit, deferredVote = 0;
  uint16_t reason = 0, deferredReason = 0;
  rc = cuEndTxnEnhanced(sess, &vote, &reason, &deferredVote, &deferredReason, leaderId);
  if (rc != 0) return rc;
  // A return of 0 from the call says only that the exchange worked; the leader exists only if the
  // server voted commit as well.
  rc = verdict(vote, reason);
  if (rc != 0 && TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "BackInsEnh for %s failed with server error %d\n", name, reason);
  return rc;
}

}  // namespace

// Builds the block first and upper-cases afterwards. The order matters: the case maps in the block
// record the original spelling, which is lost once the names are changed. Because copy is
// modified, callers that need their names intact pass a duplicate.
int baGroupObjInfo(fileSpec_t* copy, const Attrib* attrib, uint8_t* block, uint32_t* length) {
  if (copy == nullptr || attrib == nullptr || block == nullptr || length == nullptr)
    return kRcGroupBadArg;
  int rc = sdBuildObjInfo(copy, attrib, 0, block, length);
  // A case-sensitive file space keeps its names as they are, so the work ends here, as it does on
  // a failure.
  if (rc != 0 || fmIsCaseSensitive(copy) != 0) return rc;
  // The leader is inserted under the names its maps were made from.
  for (char* name : {copy->hl, copy->ll}) {
    if (name == nullptr || name[0] == '\0') continue;
    // One byte per eight characters plus two: a name of 20 characters gets 20 / 8 + 2 = 4 bytes.
    // The mask is thrown away, as only the change made to name itself is wanted.
    std::vector<uint8_t> mask(std::strlen(name) / 8 + 2);
    UpperCase(name, mask.data(), nullptr, 0);
  }
  return 0;
}

int beginGroup(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t parentId,
               uint64_t* leaderId, uint8_t objType, LinkedList_t* members) {
  if (sess == nullptr || spec == nullptr || attrib == nullptr || leaderId == nullptr)
    return kRcGroupBadArg;
  // The path is replaced and the names may be upper-cased further on, so the work is done on a
  // duplicate and spec keeps the caller's names.
  fileSpecPtr copy(fmFileSpecDup(spec));
  if (copy == nullptr) return kRcGroupNoMemory;
  int rc;
  if (parentId == 0) {
    uint64_t baseId = 0;
    rc = activeBaseLeader(sess, spec, &baseId);
    // Unlike the recovery further down, a failed base query ends the call: going on would treat an
    // unknown full group as a missing one.
    if (rc != 0) return rc;
    // Without a full group the id is 0 and the caller's list is left as it was.
    if (members != nullptr && baseId != 0) {
      rc = baQueryGroupLeaders(sess, queryNode(sess), queryOwner(sess), spec->fsID, baseId,
                               spec->fsCsType, fmIsCaseSensitive(spec), sources::kObjTypeAnyMember, members,
                               0, 0);
      if (rc != 0) return rc;
    }
    // Has to come before createLeader. The recovery finds groups by the temporary name, so a
    // leader inserted earlier would be deleted as a leftover.
    recoverIncompleteGroups(sess, spec, copy.get());
  } else {
    uint64_t found = 0;
    rc = existingSubgroup(sess, spec, parentId, &found);
    if (rc != 0) return rc;
    if (found != 0) {
      *leaderId = found;
      return 0;
    }
  }
  // A top-level leader is built under its temporary name, a subgroup under
  // its own.
  if (fmSetPathName(copy.get(), parentId == 0 ? (std::string(text(spec->hl)) + kTempLeaderSuffix).c_str()
                                              : text(spec->hl)) != 0)
    return kRcGroupNoMemory;
  return createLeader(sess, copy.get(), attrib, leaderId, objType);
}

int baCreateGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t parentId,
                        uint64_t* leaderId, uint8_t objType) {
  if (spec == nullptr) return kRcGroupBadArg;
  // The remaining pointers are checked in beginGroup, which returns 109 before anything is sent.
  int rc = beginGroup(sess, spec, attrib, parentId, leaderId, objType, nullptr);
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "baCreateGroupLeader(): beginGroup failed with rc=%d\n", rc);
    return rc;
  }
  // A top-level group has no parent to be assigned to.
  if (parentId == 0) return 0;
  // Also reached when beginGroup found an existing subgroup, which is then assigned to the parent
  // again. The list points at the caller's leaderId, which by now holds the subgroup's id.
  IdList one(leaderId);
  if (one.list == nullptr) return kRcGroupNoMemory;
  // The assignment is confirmed or the leader is reported as not made: a
  // subgroup outside its parent would be lost to the group.
  return groupAction(sess, kGroupActionAssignTo, kGroupTypePeer, &parentId, one.list,
                     "baCreateGroupLeader");
}

namespace sources {

int closeGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t leaderId,
                     uint32_t mgmtClass, uint32_t copyGroup) {
  const std::string finalPath = text(spec->hl);
  // Must match the name beginGroup used: the path "/weekly" gives
  // "/weekly///KVD_TEMP_GROUP_LEADER".
  const std::string tempPath = finalPath + kTempLeaderSuffix;
  // spec itself is switched to the temporary path for the first query. It has to be switched back
  // before the class query and the rebind, which address the group by its final path.
  if (fmSetPathName(spec, tempPath.c_str()) != 0) return kRcGroupNoMemory;
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuBackQry(sess, queryNode(sess), spec, objType, 0, 0, queryOwner(sess), kQryStateActive,
                   kQueryOrderingLeader, nullptr, 0);
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "backup query for %s failed rc=%d \n", text(spec->ll), rc);
    abandonTxn(sess);
    fmSetPathName(spec, finalPath.c_str());
    return rc;
  }
  struct Checking {
    uint64_t want;
    uint64_t other;
  } checking{leaderId, 0};
  rc = readGroupQueryAnswers(
      sess, spec->fsCsType, fmIsCaseSensitive(spec),
      [](const GroupQueryAnswer& a, void* context) {
        auto* c = static_cast<Checking*>(context);
        // Only the first foreign id is kept. If 7 is wanted and 7, 9 and 12 are answered, other
        // becomes 9 and the close ends with 990. With no answers other stays 0 and the check
        // passes.
        if (a.server->objId != c->want && c->other == 0) c->other = a.server->objId;
        return true;
      },
      &checking);
  // The path is restored before the query's result is examined, so the caller gets its final path
  // back after a failed read too.
  if (fmSetPathName(spec, finalPath.c_str()) != 0) return kRcGroupNoMemory;
  if (rc != 0) return rc;
  if (checking.other != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "Temp group ID %lu-%lu does not match  %lu-%lu\n",
               hiOf(checking.other), loOf(checking.other), hiOf(leaderId), loOf(leaderId));
    return kRcGroupChanged;
  }
  // The leader's class on the server, from its version under the final name.
  rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuBackQry(sess, queryNode(sess), spec, objType, 0, 0, queryOwner(sess), kQryStateActive,
                   kQueryOrderingLeader, nullptr, 0);
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "backup query for %s failed rc=%d \n", text(spec->ll), rc);
    abandonTxn(sess);
    return rc;
  }
  uint32_t serverClass = 0;
  rc = readGroupQueryAnswers(
      sess, spec->fsCsType, fmIsCaseSensitive(spec),
      [](const GroupQueryAnswer& a, void* context) {
        *static_cast<uint32_t*>(context) = a.attrib->mgmtClass;
        return true;
      },
      &serverClass);
  if (rc != 0) return rc;
  // serverClass stays 0 when no active version exists under the final name, as for a group's first
  // backup, and there is then nothing to rebind. A server class of 3 against a wanted class of 5
  // leads to a rebind.
  if (serverClass != 0 && serverClass != mgmtClass) {
    // The rebind has a transaction of its own and is finished before the rename starts. If it
    // fails, the function returns and the leader stays under its temporary name.
    rc = cuBeginTxn(sess);
    if (rc == 0) {
      rc = cuBackRebind(sess, spec, objType, copyGroup, mgmtClass);
      if (rc != 0) abandonTxn(sess);
    }
    if (rc == 0) rc = endTxn(sess, "ba rebind group");
    if (rc != 0) {
      if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "ba rebind group server error %d on rebind\n", rc);
      return rc;
    }
  }
  // The leader moves to its final name: only now is the group complete.
  if (TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "Renaming %s%s to %s%s\n", tempPath.c_str(), text(spec->ll),
             finalPath.c_str(), text(spec->ll));
  rc = cuBeginTxnEnhanced(sess, 0, 1);
  if (rc == 0) {
    // Only the path differs between the two sides; the file name is passed unchanged for both.
    rc = cuBackRenameEnhanced(sess, spec->fsCsType, spec->fsID, objType, tempPath.c_str(),
                              text(spec->ll), finalPath.c_str(), text(spec->ll), 1, '/');
    if (rc != 0) abandonTxn(sess);
  }
  if (rc == 0) {
    uint8_t vote = kVoteCommit, reason = 0;
    // cuEndTxn is called directly instead of through endTxn, because a refusal by the server must
    // be shown to the user with its reason, while a transport failure is only traced below.
    rc = cuEndTxn(sess, &vote, &reason);
    if (rc == 0 && vote != kVoteCommit) {
      nlfprintf(stderr, kMsgRenameRefused, static_cast<int>(reason));
      if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "baCloseGroup server error %d on rename\n", reason);
      // The message shows the server's reason as it came, but the result is never 0: a refusal
      // with reason 0 prints 0 and returns 990.
      return verdict(vote, reason);
    }
  }
  if (rc != 0 && TR_GROUPS) trPrintf(__FILE__, __LINE__, "baCloseGroup error %d on rename\n", rc);
  return rc;
}

// Takes a finished information block and sends it in a transaction of its own, so how the block is
// built stays with the caller; baUpdateGroupLeader makes its block with baGroupObjInfo.
int updateLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                 const uint8_t* block, uint32_t length, const char* who) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  rc = cuBackUpd(sess, spec, objType, copyGroup, nullptr, block, length, kActionVectorAttributes);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "%s(): cuBackUpd failed rc=%d\n", who, rc);
    abandonTxn(sess);
    return rc;
  }
  return endTxn(sess, who);
}

// Packs the attributes alone, without the case maps that baGroupObjInfo provides for. No size is
// passed, so record must have room for everything sdPackAttributes writes. The result is 0 in
// every case.
int attribRecord(const Attrib* attrib, uint8_t* record, uint32_t* length) {
  *length = sdPackAttributes(attrib, record);
  return 0;
}

}  // namespace sources

// Checks the pointers before sources::closeGroupLeader, which uses them without a test. spec is
// the caller's own object and not a duplicate: its path is the temporary one for part of the call,
// so nothing else may read it meanwhile.
int baCloseGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t leaderId,
                       uint32_t mgmtClass, uint32_t copyGroup) {
  if (spec == nullptr) return kRcGroupBadArg;
  if (sess == nullptr) return kRcGroupBadArg;
  return sources::closeGroupLeader(sess, spec, objType, leaderId, mgmtClass, copyGroup);
}

int baUpdateGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, Attrib* attrib) {
  if (sess == nullptr || spec == nullptr || attrib == nullptr) return kRcGroupBadArg;
  // baGroupObjInfo may upper-case the names. The update has to address the leader by those same
  // names, because createLeader inserted it under them, so the duplicate is used for both steps.
  fileSpecPtr copy(fmFileSpecDup(spec));
  if (copy == nullptr) return kRcGroupNoMemory;
  uint8_t block[kMaxObjInfoSize];
  uint32_t length = 0;
  int rc = baGroupObjInfo(copy.get(), attrib, block, &length);
  if (rc != 0) return rc;
  return sources::updateLeader(sess, copy.get(), objType, attrib->copyGroup, block, length,
                               "baUpdateGroupLeader");
}

int baAssignMembersToGroup(Sess_o* sess, uint8_t groupType, uint64_t* groupId,
                           LinkedList_t* members) {
  if (sess == nullptr || groupId == nullptr || members == nullptr) return kRcGroupBadArg;
  // The whole list goes out in one GroupHandler call and one transaction, so a single result
  // stands for all its members.
  return groupAction(sess, kGroupActionAssignTo, groupType, groupId, members,
                     "baAssignMembersToGroup");
}

int baRemoveMemberFromGroup(Sess_o* sess, uint8_t groupType, uint64_t* parentId,
                            uint64_t* memberId) {
  if (sess == nullptr || parentId == nullptr || memberId == nullptr) return kRcGroupBadArg;
  // Wraps the one id in the list form that groupAction expects. The list refers to the caller's
  // variable and is gone when this function returns.
  IdList one(memberId);
  if (one.list == nullptr) return kRcGroupNoMemory;
  return groupAction(sess, kGroupActionRemove, groupType, parentId, one.list,
                     "baRemoveMemberFromGroup");
}

// Deletes by leader id, so no names are needed. Each call is a complete transaction, which lets
// recoverIncompleteGroups go on to the next group when one deletion fails.
int GroupRecoveryProcess(Sess_o* sess, uint64_t leaderId) {
  if (sess == nullptr) return kRcGroupBadArg;
  int rc = CheckSession(sess, 0);
  // Each step runs only if the one before returned 0, so rc ends up as the first failure.
  if (rc == 0) rc = cuBeginTxn(sess);
  if (rc == 0) {
    rc = cuObjectDel(sess, kRepositoryBackup, leaderId);
    // Abandoning belongs inside this block: after a failed session check or BeginTxn there is no
    // open transaction to abort.
    if (rc != 0) abandonTxn(sess);
  }
  if (rc == 0) rc = endTxn(sess, "GroupRecoveryProcess");
  // One trace covers every step above, so the code shown may also come from the session check,
  // BeginTxn or the server's vote.
  if (rc != 0 && TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "GroupRecoveryProcess ObjDel error %d\n", rc);
  return rc;
}
