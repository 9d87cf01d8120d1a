// The repository session manager's backup-object and group verbs.
#include <cstring>
#include <memory>
#include <string>

#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_enforcer.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/session_manager_support.h"
#include "common/repository/vsfm.h"
#include "common/vserver/vs_codec.h"

using namespace repository;

namespace {

constexpr uint16_t kGroupBegin = 1, kGroupAdd = 4, kGroupAssignTo = 5;
constexpr uint8_t kAnyObjectType = 0xFE, kActiveState = 1, kAnyState = 0xFF, kAnyGroupType = 0xFF;

void deleteId(void* item) { delete static_cast<uint64_t*>(item); }

struct ListScope {
  LinkedList_t* list;
  ~ListScope() { delete_LinkedList(list); }
};

// One change of the session node's objects under the owner's lock: the
// open's code, or the change's.
template <typename Change>
int underObjectLock(VSFM* owner, DccVirtualServerSession* sess, Change change) {
  std::string node = sessionNode(sess);
  int rc = owner->ObjDbLockAndOpen(node.c_str());
  if (rc != 0) return rc;
  rc = change();
  owner->ObjDbUnlock();
  return rc;
}

void copyText(char* out, size_t size, const char* text) {
  if (size == 0) return;
  strncpy(out, text != nullptr ? text : "", size - 1);
  out[size - 1] = '\0';
}

}  // namespace

// ---- insert --------------------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoBackInsNormEnhanced(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  DString node, platform, domain, fsName, hl, ll, copyGroup, mgmtClass, owner;
  uint8_t objType = 0, verbGroupType = 0;
  uint64_t verbGroupId = 0;
  DFccBuffer* info = nullptr;
  int rc = cu->vscuGetBackInsNormEnhanced(sess, currentVerb(sess), &node, &platform, &domain,
                                          &fsName, &objType, &hl, &ll, &copyGroup, &mgmtClass,
                                          &owner, &info, nullptr, nullptr, nullptr, nullptr,
                                          &verbGroupType, &verbGroupId, nullptr, nullptr, nullptr);
  std::unique_ptr<DFccBuffer> infoScope(info);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoBackInsNormEnhanced failure getting message data vscuGetBackInsNormEnhanced "
               "rc=%d\n",
               rc);
    recordVote(rc);
    return rc;
  }
  uint8_t useGroupType = verbGroupType;
  uint64_t useGroupId = verbGroupId;
  bool leader = false;
  switch (groupAction) {
    case 0:
      break;
    case kGroupBegin:
      if (!groupLeaderSet) {
        leader = true;
        useGroupId = groupId;
        useGroupType = groupType;
      } else {
        useGroupId = groupLeaderId;
        useGroupType = groupType;
      }
      break;
    case kGroupAdd:
      useGroupId = groupId;
      break;
    default:
      if (TR_FMDB)
        trPrintf(__FILE__, __LINE__, "DoBackInsNormEnhanced - insert after unexpected group action %d\n",
                 groupAction);
      break;
  }
  // Only the session's own node, or the one it acts for, takes objects.
  if (!mayActFor(sess, node)) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackInsNormEnhanced refuses an insert for node %s\n",
               node.getAsString());
    recordVote(kRcWrongState);
    return kRcWrongState;
  }
  std::string nodeName = upperCased(node.getAsString(), kNodeNameMax);
  rc = vsfm->ObjDbLockAndOpen(nodeName.c_str());
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoBackInsNormEnhanced failed to open object database for node %s, rc=%d\n",
               nodeName.c_str(), rc);
    recordVote(rc);
    return rc;
  }
  char useClass[65] = {};
  rc = GetMCToUse(domain.getAsString(), mgmtClass.getAsString(), useClass, sizeof useClass);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoBackInsNormEnhanced failed to GetMCToUse for node %s,domain %s,mc %s,name to use "
               "%s rc=%d\n",
               nodeName.c_str(), domain.getAsString(), mgmtClass.getAsString(), useClass, rc);
    recordVote(rc);
    vsfm->ObjDbUnlock();
    return rc;
  }
  const uint16_t infoLength = info != nullptr ? static_cast<uint16_t>(info->dataLen) : 0;
  uint64_t objId = objectDb->fmDbObjDbInsertObject(
      fsName.getAsString(), hl.getAsString(), ll.getAsString(), objType, useGroupType,
      leader ? 1 : 0, useGroupId, infoLength, owner.getAsString(), domain.getAsString(), useClass,
      copyGroup.getAsString(), info != nullptr ? info->dataStart : nullptr);
  if (objId == 0) {
    // An object that was not stored votes the transaction down.
    int insertRc = objectDb->getLastCode() != 0 ? objectDb->getLastCode() : -1;
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackInsNormEnhanced insert failed for node %s, rc=%d\n",
               nodeName.c_str(), insertRc);
    recordVote(insertRc);
    vsfm->ObjDbUnlock();
    return insertRc;
  }
  if (leader) {
    groupLeaderSet = 1;
    groupLeaderId = objId;
  }
  if (useGroupType == 0 && useGroupId == 0 && sessionEnforcer != nullptr) {
    int listRc = sessionEnforcer->AddObjectToPolicyList(objId);
    if (listRc != 0 && TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackInsNormEnhanced - failed to AddObjectToPolicyList, rc=%d\n",
               listRc);
  }
  vsfm->ObjDbUnlock();
  return 0;
}

int DccFMVirtualServerSessionManager::GetMCToUse(const char* domain, const char* mgmtClass,
                                                 char* result, size_t size) {
  static const char* const fn = "GetMCToUse";
  if (mgmtClass == nullptr || mgmtClass[0] == '\0' || result == nullptr || size == 0) {
    if (TR_FMDB) trPrintf(__FILE__, __LINE__, "%s(): Invalid Paramenters Entered. Exiting\n", fn);
    return kRcBadParameter;
  }
  if (strcmp(mgmtClass, "DEFAULT") != 0) {
    copyText(result, size, mgmtClass);
    return 0;
  }
  int rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_FMDB) trPrintf(__FILE__, __LINE__, "%s(): Cannot open proxy node data base rc=%d\n", fn, rc);
    return rc;
  }
  fmDbPolicyQueryCriteria criteria{};
  copyText(criteria.domain, sizeof criteria.domain, domain);
  fmQueryHandle* query = nodeProxyDb->fmDbNodeProxyDbQueryBegin(fmDbQueryMgmtClass, &criteria);
  std::string found;
  if (query == nullptr) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "%s(): Error in fmDbNodeProxyDbQueryBegin, qhp is NULL\n", fn);
  } else {
    void* item = nullptr;
    while (nodeProxyDb->fmDbNodeProxyDbGetNextQueryResult(query, &item) == 0 && item != nullptr) {
      auto* r = static_cast<fmDbPolicyQueryResults*>(item);
      if (r->info.isDefault == 1 && r->mgmtClass != nullptr) found = r->mgmtClass;
      nodeProxyDb->fmDbNodeProxyDbFreeQueryResult(fmDbQueryMgmtClass, item);
      item = nullptr;
    }
    nodeProxyDb->fmDbNodeProxyDbQueryEnd(query);
  }
  nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  if (found.empty()) return -1;
  copyText(result, size < 65 ? size : 65, found.c_str());
  return 0;
}

// ---- groups --------------------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoGroupHandler(DccVirtualServerSession* sess) {
  if (!signedOn) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__,
               "DoGroupHandler protocol violation , received verb outside of signon\n");
    return kRcWrongState;
  }
  if (!inTxn) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__,
               "DoGroupHandler protocol violation , received verb outside of transaction\n");
    return kRcWrongState;
  }
  ListScope ids{new_LinkedList(deleteId, 0)};
  uint16_t action = 0;
  uint8_t type = 0;
  uint64_t id = 0;
  uint32_t count = 0;
  int rc = ids.list == nullptr ? kRcNoMemory
                               : cu->vscuGetGroupHandler(sess, currentVerb(sess), &action, &type,
                                                         &id, &count, ids.list);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "DoGroupHandler failure getting message data vscuGetGroupHandler rc=%d\n",
               rc);
    SendEndTxn(sess, rc);
    inTxn = 0;
    return rc;
  }
  switch (action) {
    case kGroupBegin:
    case kGroupAdd:
      groupAction = action;
      groupId = id;
      groupType = type;
      groupLeaderId = 0;
      break;
    case kGroupAssignTo:
      rc = DoGroupActionAssignTo(sess, type, id, count, ids.list);
      if (rc != 0) {
        SendEndTxn(sess, rc);
        inTxn = 0;
      }
      break;
    default:
      break;
  }
  return rc;
}

int DccFMVirtualServerSessionManager::DoGroupActionAssignTo(DccVirtualServerSession* sess,
                                                            uint8_t type, uint64_t id,
                                                            uint32_t count, LinkedList_t* objList) {
  if (objList == nullptr) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "DoGroupActionAssignTo - objListP is null, invalid parameter\n");
    return kRcBadParameter;
  }
  std::string node = sessionNode(sess);
  int rc = vsfm->ObjDbLockAndOpen(node.c_str());
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__,
               "DoGroupActionAssignTo failed to open backup object database for node %s, rc=%d\n",
               node.c_str(), rc);
    return rc;
  }
  uint32_t assigned = 0;
  for (llNode_t* n = objList->head; n != nullptr; n = objList->GetNextItem(objList, n)) {
    uint64_t member = *static_cast<uint64_t*>(objList->GetData(objList, n));
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "DoGroupActionAssignTo Assign object %lld to group %lld group type %d\n",
               static_cast<long long>(member), static_cast<long long>(id), type);
    rc = objectDb->fmDbObjDbAssignToGroup(id, member, type);
    if (rc != 0) {
      if (TR_GROUPS)
        trPrintf(__FILE__, __LINE__,
                 "DoGroupActionAssignTo Assign failed object %lld to group %lld group type %d rc=%d\n",
                 static_cast<long long>(member), static_cast<long long>(id), type, rc);
      break;
    }
    ++assigned;
  }
  if (assigned != count)
    trLogPrintf(__FILE__, __LINE__, TR_GROUPS,
                "DoGroupActionAssignTo object count in verb indicates %d objects but only %d were in "
                "the list\n",
                static_cast<int>(count), static_cast<int>(assigned));
  vsfm->ObjDbUnlock();
  return rc;
}

// ---- queries -------------------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoBackQry(DccVirtualServerSession* sess) {
  return runBackupQuery(sess, 0);
}

int DccFMVirtualServerSessionManager::DoBackQryEnhanced3(DccVirtualServerSession* sess) {
  return runBackupQuery(sess, 1);
}

int DccFMVirtualServerSessionManager::DoBackQryGroups(DccVirtualServerSession* sess) {
  return runBackupQuery(sess, 2);
}

int DccFMVirtualServerSessionManager::runBackupQuery(DccVirtualServerSession* sess, int kind) {
  static const char* const names[] = {"DoBackQry", "DoBackQryEnhanced3", "DoBackQryGroups"};
  static const char* const readers[] = {"vscuGetBackQry", "vscuGetBackQryEnhanced3",
                                        "vscuGetBackQryGroups"};
  const char* fn = names[kind];
  if (!signedOn || !inTxn) return kRcWrongState;
  auto criteria = std::make_unique<fmDbObjectQueryCriteria>();
  memset(criteria.get(), 0, sizeof *criteria);
  DString node, hl, ll, owner;
  uint32_t fsId = 0, copyGroupNum = 0, mgmtClassNum = 0, token = 0;
  uint8_t objType = 0, objState = 0, defunct = 0, ordering = 0, qGroupType = 0;
  uint64_t versId = 0, leader = 0;
  nfDate pit{};
  int rc = 0;
  uint8_t* verb = currentVerb(sess);
  if (kind == 0) {
    rc = cu->vscuGetBackQry(sess, verb, &node, &fsId, &objType, &hl, &ll, &copyGroupNum,
                            &mgmtClassNum, &owner, &objState, &defunct, &ordering, &pit);
    qGroupType = kAnyGroupType;
  } else if (kind == 1) {
    rc = cu->vscuGetBackQryEnhanced3(sess, verb, &node, &fsId, &objType, &hl, &ll, &copyGroupNum,
                                     &mgmtClassNum, &owner, &objState, &pit, &versId, &qGroupType,
                                     &defunct, &ordering, &token);
  } else {
    rc = cu->vscuGetBackQryGroups(sess, verb, &node, &fsId, &owner, &qGroupType, &leader, &objType,
                                  &hl, &objState, &token);
  }
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "%s failure getting message data %s rc=%d\n", fn, readers[kind], rc);
    return rc;
  }
  int sent = 0;
  if (mayActFor(sess, node)) {
    std::string nodeName = upperCased(node.getAsString(), kNodeNameMax);
    rc = vsfm->ObjDbLockAndOpen(nodeName.c_str());
    if (rc != 0) {
      if (TR_FMDB)
        trPrintf(__FILE__, __LINE__, "%s failed to open backup object database for node %s, rc=%d\n",
                 fn, nodeName.c_str(), rc);
    } else {
      int expireRc = policyEnforcer->PerformDataStoreExpiration();
      if (expireRc == 0) {
        policyEnforcer->expirationRequired = 0;
      } else if (TR_FMDB) {
        trPrintf(__FILE__, __LINE__, "%s failed to PerformDataStoreExpiration, rc=%d\n", fn, expireRc);
      }
      criteria->fsId = fsId;
      copyText(criteria->hlName, 1025, hl.getAsString());
      copyText(criteria->llName, 256, kind == 2 ? "*" : ll.getAsString());
      criteria->objState = objState;
      criteria->mcNum = mgmtClassNum;
      criteria->cgNum = copyGroupNum;
      criteria->groupType = qGroupType;
      criteria->groupId = leader;
      criteria->objType = objType;
      criteria->pitDate = pit;
      criteria->objId = versId;
      fmQueryHandle* query = objectDb->fmDbObjDbQueryBegin(criteria.get());
      if (query == nullptr) {
        rc = objectDb->getLastCode() != 0 ? objectDb->getLastCode() : kRcQueryFailed;
        if (TR_FMDB)
          trPrintf(__FILE__, __LINE__, "%s fmDbObjDbQueryBegin failed for node %s\n", fn,
                   nodeName.c_str());
      } else {
        for (;;) {
          fmbDObjectQueryResults* r = nullptr;
          int next = objectDb->fmDbObjDbGetNextQueryResult(query, &r);
          if (next != 0 || r == nullptr) {
            if (next != kRcQueryDone && next != 0) rc = next;
            break;
          }
          int bufferRc = fetchSendBuffer(sess);
          if (bufferRc != 0) {
            if (TR_FMDB) trPrintf(__FILE__, __LINE__, "%s failed to get new buffer %d\n", fn, bufferRc);
            fmDbObjectDatabase::freeQueryResult(r);
            rc = kRcNoSendBuffer;
            break;
          }
          const objectDbInfo& o = r->objInfo;
          const uint64_t objId = o.objId, gid = o.groupId;
          const uint8_t type = o.objType, state = o.objState, gtype = o.groupType,
                        isLeader = o.groupLeader != 0 ? 1 : 0;
          const nfDate ins = o.insertDate, exp = o.expiryDate;
          DccVirtualServerCU::vscuBackQryResp_t resp;
          resp.fsID = &r->fsId;
          resp.objType = &type;
          resp.hl = r->hlName;
          resp.ll = r->llName;
          resp.mgmtClass = &r->mcNum;
          resp.copyGroup = &r->cgNum;
          resp.owner = o.owner;
          resp.versId = &objId;
          resp.objState = &state;
          resp.insDate = &ins;
          resp.expDate = &exp;
          resp.objInfo = o.objInfo;
          resp.objInfoLength = o.objInfoLen;
          resp.groupType = &gtype;
          resp.groupObjId = &gid;
          resp.isGroupLeader = &isLeader;
          int sendRc = cu->vscuSendBackQryRespEnhanced3(sess, resp);
          fmDbObjectDatabase::freeQueryResult(r);
          if (sendRc != 0) {
            if (TR_FMDB) trPrintf(__FILE__, __LINE__, "%s failed to send vscuSendBackQryRespEnhanced3\n", fn);
            rc = sendRc;
            break;
          }
          ++sent;
        }
        objectDb->fmDbObjDbQueryEnd(query);
      }
      vsfm->ObjDbUnlock();
    }
  }
  if (sent == 0 && rc == 0) rc = kRcNothingFound;
  SendEndTxn(sess, rc);
  inTxn = 0;
  return rc;
}

// ---- changes -------------------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoBackUpd(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  uint32_t fsId = 0, cg = 0;
  uint8_t type = 0;
  uint16_t action = 0;
  DString hl, ll, owner;
  DFccBuffer* info = nullptr;
  int rc = cu->vscuGetBackUpd(sess, currentVerb(sess), &fsId, &type, &hl, &ll, &cg, &action, &owner,
                              &info);
  std::unique_ptr<DFccBuffer> infoScope(info);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackUpd failure getting message data vscuGetBackUpd rc=%d\n", rc);
    return rc;
  }
  rc = underObjectLock(vsfm, sess, [&] {
    int changed = objectDb->fmDbObjDbUpdateObject(
        fsId, hl.getAsString(), ll.getAsString(), type, cg, action, owner.getAsString(),
        info != nullptr ? static_cast<uint16_t>(info->dataLen) : 0,
        info != nullptr ? info->dataStart : nullptr);
    if (changed != 0 && TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackUpd fmDbObjDbUpdateObject failed t, rc=%d\n", changed);
    return changed;
  });
  recordVote(rc);
  return rc;
}

int DccFMVirtualServerSessionManager::DoBackRebind(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  uint32_t fsId = 0, cg = 0, mc = 0;
  uint8_t type = 0;
  DString hl, ll;
  int rc = cu->vscuGetBackRebind(sess, currentVerb(sess), &fsId, &type, &hl, &ll, &cg, &mc);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackRebind failure getting message data vscuGetBackRebind rc=%d\n",
               rc);
    return rc;
  }
  rc = underObjectLock(vsfm, sess, [&] {
    int changed = objectDb->fmDbObjDbRebind(fsId, hl.getAsString(), ll.getAsString(), type, cg, mc);
    if (changed == kRcRebindNothing) changed = 0;
    if (changed != 0 && TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoBackRebind failure returned from fmDbObjDbRebind rc=%d hl[%s] ll[%s] objType:%d "
               "copyGroup:%d newMgmtClass:%d\n",
               changed, hl.getAsString(), ll.getAsString(), type, static_cast<int>(cg),
               static_cast<int>(mc));
    return changed;
  });
  recordVote(rc);
  return rc;
}

int DccFMVirtualServerSessionManager::DoBackRenameEnhanced(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  uint32_t fsId = 0;
  uint8_t type = 0, merge = 0, force = 0;
  DString hl, ll, newHl, newLl;
  int rc = cu->vscuGetBackRenameEnhanced(sess, currentVerb(sess), &fsId, &type, &hl, &ll, &newHl,
                                         &newLl, &merge, &force);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "DoBackRenameEnhanced failure getting message data vscuGetBackRenameEnhanced rc=%d\n", rc);
    return rc;
  }
  rc = underObjectLock(vsfm, sess, [&] {
    int changed = objectDb->fmDbObjDbRenameObject("", fsId, hl.getAsString(), ll.getAsString(),
                                                  newHl.getAsString(), newLl.getAsString());
    if (changed == 0)
      DoAddObjIdToPolListAfterRename(nullptr, fsId, newHl.getAsString(), newLl.getAsString());
    return changed;
  });
  recordVote(rc);
  return rc;
}

void DccFMVirtualServerSessionManager::DoAddObjIdToPolListAfterRename(const char* fsName,
                                                                      uint32_t fsId, const char* hl,
                                                                      const char* ll) {
  static const char* const fn = "DoAddObjIdToPolListAfterRename";
  if (((fsName == nullptr || fsName[0] == '\0') && fsId == 0) || hl == nullptr || ll == nullptr) {
    if (TR_FMDB) trPrintf(__FILE__, __LINE__, "%s(): Invalid Paramenters Entered. Exiting\n", fn);
    return;
  }
  auto criteria = std::make_unique<fmDbObjectQueryCriteria>();
  memset(criteria.get(), 0, sizeof *criteria);
  if (fsName != nullptr && fsName[0] != '\0')
    copyText(criteria->fsName, sizeof criteria->fsName, fsName);
  else
    criteria->fsId = fsId;
  copyText(criteria->hlName, sizeof criteria->hlName, hl);
  copyText(criteria->llName, sizeof criteria->llName, ll);
  criteria->objState = kActiveState;
  criteria->objType = kAnyObjectType;
  criteria->groupType = kAnyGroupType;
  fmQueryHandle* query = objectDb->fmDbObjDbQueryBegin(criteria.get());
  if (query == nullptr) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "%s(): fmDbObjDbQueryBegin failed with rc = <%d>.\n", fn,
               objectDb->getLastCode());
    return;
  }
  for (;;) {
    fmbDObjectQueryResults* r = nullptr;
    if (objectDb->fmDbObjDbGetNextQueryResult(query, &r) != 0 || r == nullptr) break;
    uint64_t objId = r->objInfo.objId;
    fmDbObjectDatabase::freeQueryResult(r);
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "%s(): Adding objId = %lld to our Policy List.\n", fn,
               static_cast<long long>(objId));
    int rc = sessionEnforcer != nullptr ? sessionEnforcer->AddObjectToPolicyList(objId) : kRcNoMemory;
    if (rc != 0 && TR_FMDB)
      trPrintf(__FILE__, __LINE__, "%s() - failed to AddObjectToPolicyList, rc=%d\n", fn, rc);
  }
  objectDb->fmDbObjDbQueryEnd(query);
}

int DccFMVirtualServerSessionManager::DoObjectDel(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  uint8_t repository = 0;
  uint64_t versId = 0;
  int rc = cu->vscuGetObjectDel(sess, currentVerb(sess), &repository, &versId);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoObjectDel failure getting message data vscuGetObjectDel rc=%d\n", rc);
    return rc;
  }
  rc = underObjectLock(vsfm, sess, [&] {
    int changed = objectDb->fmDbObjDbDeleteObjectVersion(versId, 1);
    if (changed != 0 && TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoObjectDel fmDbObjDbDeleteObjectVersion failed t, rc=%d\n", changed);
    return changed;
  });
  recordVote(rc);
  return rc;
}

int DccFMVirtualServerSessionManager::DoBackDel(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  uint32_t fsId = 0, cg = 0;
  uint8_t type = 0;
  DString hl, ll;
  int rc = cu->vscuGetBackDel(sess, currentVerb(sess), &fsId, &type, &hl, &ll, &cg);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackDel failure getting message data vscuGetBackDel rc=%d\n", rc);
    return rc;
  }
  rc = underObjectLock(vsfm, sess, [&] {
    int changed = objectDb->fmDbObjDbExpireObject(fsId, hl.getAsString(), ll.getAsString(), cg, type);
    if (changed != 0 && TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoBackDel fmDbObjDbExpireObject failed rc=%d\n", changed);
    return changed;
  });
  recordVote(rc);
  return rc;
}

int DccFMVirtualServerSessionManager::DoObjRtrv(DccVirtualServerSession* sess) {
  if (!signedOn || !inTxn) return kRcWrongState;
  uint8_t repository = 0, mountWait = 0;
  int rc = cu->vscuGetObjRtrv(sess, currentVerb(sess), &repository, &mountWait, nullptr);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "DoObjRtrv failure getting message data vscuGetObjRtrv rc=%d\n", rc);
    return rc;
  }
  // The repository keeps no object data.
  SendEndTxn(sess, kRcNoObjectData);
  inTxn = 0;
  return kRcNoObjectData;
}
