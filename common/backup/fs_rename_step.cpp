/*
 * Settles whether a file space known to the server is to be renamed, and passes the chosen state
 * to the update call. baHandleFsRename reads the client's state, looks up the server's, asks
 * through the callback only if the client's state is FSRS_PROMPT, and then updates. The three
 * calls go through one table shared by the process, which setFsRenameCalls resets before it
 * applies replacements.
 */
#include "common/backup/fs_rename_step.h"

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_spec.h"
#include "common/operations/txn_block.h"

namespace {

constexpr int kStatusRenamePrompt = 86;
constexpr int kRcCancelled = 101;

const backup::FsRenameCalls kRealCalls = {fsGetFsRenameState, fsGetFsRenameId, fsUpdFilespace};
backup::FsRenameCalls current = kRealCalls;

}  // namespace

namespace backup {

void setFsRenameCalls(const FsRenameCalls* calls) {
  current = kRealCalls;
  if (calls == nullptr) return;
  if (calls->renameState != nullptr) current.renameState = calls->renameState;
  if (calls->renameId != nullptr) current.renameId = calls->renameId;
  if (calls->update != nullptr) current.update = calls->update;
}

}  // namespace backup

int baHandleFsRename(Sess_o* sess, backupSpec* bs, txnCallback_t callback, void* cbData) {
  fsRenameState_t client = FSRS_NONE;
  int rc = current.renameState(sess, &client);
  if (rc != 0) return rc;
  if (client == FSRS_NON_INTERACTIVE || client == FSRS_SERVER_NO_RENAME_NOW) return 0;
  uint32_t fsId = 0;
  int found = 0;
  fsRenameState_t server = FSRS_NONE;
  rc = current.renameId(sess, bs->fileSpecP, &fsId, bs->corrSTableP, &found, &server);
  // A lookup that succeeds but finds no file space returns 0 here, so preparation carries on.
  if (rc != 0 || !found) return rc;
  const bool due = server == FSRS_MB_CHECK ||
                   (server == FSRS_MB_NO_RENAME && client == FSRS_RENAME_6);
  if (!due) return 0;
  fsRenameState_t state = client;
  if (client == FSRS_PROMPT) {
    // Without a callback the cancel code stands as the answer and is translated like a given one.
    int answer = kRcCancelled;
    if (callback != nullptr) {
      TxnBlock item{};
      item.action = 1;
      item.fileSpec = bs->fileSpecP;
      answer = callback(kStatusRenamePrompt, &item, cbData);
    }
    state = fsSwitchRcToFsrs(answer);
  }
  if (state == FSRS_SKIP) return kRcCancelled;
  return current.update(sess, bs->fileSpecP, fsId, bs->corrSTableP, state);
}
