// RESTART RESTORE: the server's restartable restores of the node are listed,
// the user picks one by number and it is queued as the only request of the
// restore driver's controller.
#include "programs/vltc/drivers/restart_restore.h"

#include <cstdio>
#include <string>

#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/restore/restart_list.h"
#include "common/restore/restore_spec.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/restart_listing.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcUserQuit = 101;
constexpr int kRcNothingToRestart = 121;
constexpr int kRcNoRestartable = 2;
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;

const char* fsOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->fs != nullptr ? spec->fs : "";
}

}  // namespace

int ChooseRestartSession(RestartList_t* list, RestartEntry_t** entry, dsChooseRestartType_t type) {
  *entry = nullptr;
  uint16_t count = list->GetNumEntries(list);
  WqcPrintRestQryResp(list);
  int prompt = type == kChooseRestart ? 11327 : 11328;
  for (;;) {
    nlprintf(prompt, static_cast<int>(count));
    std::fflush(stdout);
    int answer = CheckResp(prompt);
    // The first response letter is quit; so is the end of the input, where
    // no answer can come any more (the number 0 is an answer like others).
    if (answer == 1 || (answer == 0 && std::feof(stdin))) {
      nlprintf(1074);
      return kRcUserQuit;
    }
    int number = -answer;
    if (answer < 0 && number >= 1 && number <= count) {
      *entry = list->GetItemAt(list, static_cast<uint16_t>(number - 1));
      return *entry != nullptr ? 0 : -1;
    }
    nlprintf(1511, static_cast<int>(count));
  }
}

int HandleRestartRestore(Sess_o* sess, drivers::RestoreEngine* controller, int pool) {
  RestoreSpec_t* spec = new_RestoreSpec(pool);
  if (spec == nullptr) {
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  RestartList_t* list = new_RestartList();
  if (list == nullptr) {
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  spec->initDefaultSpec(spec, sess, nullptr, nullptr, kFuncRestore, 1);
  int rc = rmGetRestartList(sess, sess->sessGetString(kAttrFromNode),
                            sess->sessGetString(kAttrFromOwner), list);
  if (rc != 0) {
    // A list the reader could not fill is deleted by it already.
    if (rc != -1) delete_RestartList(list);
    if (rc == kRcNoRestartable) {
      nlprintf(11046);
      return kRcNothingToRestart;
    }
    return rc;
  }
  RestartEntry_t* entry = nullptr;
  rc = ChooseRestartSession(list, &entry, kChooseRestart);
  if (rc != 0) {
    delete_RestartList(list);
    return rc;
  }
  rc = rmInitRestartObjs(sess, controller->getRestGlobalDataObject(), spec, entry,
                         vltcCB.corrTable, controller->getDcSubPath());
  if (rc != 0) {
    delete_RestartList(list);
    const char* name = spec->fileSpec != nullptr ? fsOf(spec->fileSpec) : nullptr;
    ProcessError2(rc, sess, name, nullptr, nullptr, 0, __FILE__, __LINE__);
    return rc;
  }
  // The objects go back into the stored destination, or where they came from.
  fileSpec_t* target = spec->destFileSpec != nullptr ? spec->destFileSpec : spec->fileSpec;
  rc = target != nullptr ? controller->checkDestinationFS(target, 0) : 0;
  if (rc != 0) {
    delete_RestartList(list);
    ProcessError2(rc, sess, fsOf(target), nullptr, nullptr, 0, __FILE__, __LINE__);
    return rc;
  }
  std::string sourceFs = fsOf(spec->fileSpec);
  rc = controller->addRequest(spec, 1);
  if (rc != 0) {
    ProcessError2(rc, sess, sourceFs.c_str(), nullptr, nullptr, 0, __FILE__, __LINE__);
  } else {
    controller->boolRequest(kRcSetInputComplete);
    controller->waitTillComplete();
  }
  delete_RestartList(list);
  return rc;
}
