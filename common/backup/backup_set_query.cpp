#include "common/backup/backup_set_query.h"

#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/txn_verbs.h"

void backupSetInfoDestructor(void* data) {
  backupSetInfo_t* set = static_cast<backupSetInfo_t*>(data);
  if (set == nullptr) return;
  if (set->name != nullptr) vltFree(set->name, __FILE__, __LINE__);
  vltFree(set, __FILE__, __LINE__);
}

int hlQryBackupSet(Sess_o* sess, const char* node, const char* owner, const char* setName,
                   uint8_t setType, const char* /*volumeName*/, uint8_t /*objSetDataType*/,
                   uint8_t dataType, LinkedList_t* sets) {
  if (sess == nullptr || sets == nullptr) return 109;
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuObjectSetQuery(sess, node, owner, setName, setType, nullptr, nullptr, nullptr,
                          nullptr, nullptr, dataType, 1);
  if (rc != 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "hlQryBackupSet: the query failed, rc = %d\n", rc);
    return rc;
  }
  objSetQryResp_t resp = {};
  for (;;) {
    rc = cuGetObjectSetQryResp(sess, &resp);
    if (resp.fsNameList != nullptr) {
      vltFree(resp.fsNameList, __FILE__, __LINE__);
      resp.fsNameList = nullptr;
    }
    if (rc == 121) return 0;
    if (rc != 0) return rc;
    backupSetInfo_t* set =
        static_cast<backupSetInfo_t*>(vltCalloc(1, sizeof(backupSetInfo_t), __FILE__, __LINE__));
    if (set == nullptr) return 102;
    set->name = StrDup(resp.objectSetName);
    set->tocExists = resp.tocExists;
    set->objId = resp.objId;
    if (set->name == nullptr || sets->InsertAtBottom(sets, set) == nullptr) {
      backupSetInfoDestructor(set);
      return 102;
    }
  }
}
