// QUERY FILESPACE, DELETE FILESPACE, QUERY MGMTCLASS, QUERY RESTORE and
// CANCEL RESTORE: the node's server-side state other than its objects.
#include "programs/vltc/cli/server_state_commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/file_systems.h"
#include "common/platform/setuid.h"
#include "common/restore/restart_list.h"
#include "common/verbs/restore_verbs.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/catalogue_text.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/filespace_table.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/restart_listing.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/restart_restore.h"

namespace cli {
int (*authorisedUser)(void) = psGetpswdA;
}  // namespace cli

namespace {

constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr int kRcNoMemory = 102;
constexpr int kRcNone = 121;
constexpr int kRcNoMatch = 2;
constexpr int kRcBackupSetTable = 42;
// Tested for equality alone: 10000 prints the no-limit text, while 9999 still prints as a number.
constexpr uint16_t kNoLimit = 10000;
constexpr psqCallType kActiveSet = 1;

void report(int rc, const char* text = nullptr) {
  ProcessError2(rc, vltcCB.sess, text, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// Records a message number in the GlobalRC instance; when there is no instance the number is
// dropped.
void raise(int msgNum) {
  if (GlobalRC* rc = GlobalRC::Instance(); rc != nullptr) rc->set(msgNum);
}

// A missing session or attribute becomes an empty string, so callers can hand the result on
// without a null check.
const char* fromNode() {
  const char* node = vltcCB.sess != nullptr ? vltcCB.sess->sessGetString(kAttrFromNode) : nullptr;
  return node != nullptr ? node : "";
}

// Steps shared by the file-space commands: the node's file spaces read into
// the correlation table. 0 with entries; 1 with none (11318 written); -1
// when the table cannot be read.
int readFileSpaces(bool reportBackupSet) {
  corrSTable_t* table = vltcCB.corrTable;
  if (table == nullptr) return -1;
  ctTempSetFromNode(table, fromNode());
  int rc = table->ctGetTable(vltcCB.sess, table);
  if (rc != 0) {
    // Only QueryFilespace asks for 4213 on code 42. DeleteFilespace gets the same -1 without it,
    // and other read failures are not reported here.
    if (reportBackupSet && rc == kRcBackupSetTable) report(4213, vltcCB.backupSetName);
    return -1;
  }
  if (table->ctGetNumEntries(table) == 0) {
    nlprintf(11318, fromNode());
    raise(11318);
    // 1 is not a failure: both callers turn it into 0, and the number recorded here is what
    // remains of the empty result.
    return 1;
  }
  return 0;
}

// Values 1 to 4 map to indexes 0 to 3, so 3 prints 11191. Any other value writes no line, which
// also keeps the index inside the table.
void serialization(FILE* out, uint8_t value) {
  static const int kTexts[] = {11189, 11190, 11191, 11192};
  if (value >= 1 && value <= 4) nlfprintf(out, kTexts[value - 1]);
}

void copyMode(FILE* out, uint8_t value) {
  if (value == 1) nlfprintf(out, 11193);
  if (value == 2) nlfprintf(out, 11194);
}

// The two messages take different arguments, an int for the number and a string for the no-limit
// text, hence one message number for each.
void countOrNoLimit(FILE* out, int numberMsg, int noLimitMsg, uint16_t value,
                    const std::string& noLimit) {
  if (value == kNoLimit)
    nlfprintf(out, noLimitMsg, noLimit.c_str());
  else
    nlfprintf(out, numberMsg, static_cast<int>(value));
}

}  // namespace

int QueryFilespace(const char* pattern) {
  // Delimiters are removed in place, so this works on a copy and leaves the caller's pattern as it
  // was.
  std::string filter = pattern != nullptr ? pattern : "";
  if (!filter.empty()) psRemoveUnnecessaryDelimiters(filter.data());
  // The edit can shorten the text without the string noticing, so the length is taken again from
  // the terminator: "//data///x" becomes "/data/x" and the size goes from 10 to 7.
  filter.resize(std::char_traits<char>::length(filter.c_str()));
  if (int rc = cli::checkSession(vltcCB.sess, 0); rc != 0) {
    report(rc);
    return rc;
  }
  int rc = readFileSpaces(true);
  if (rc != 0) return rc < 0 ? -1 : 0;
  // An empty filter is passed as null, meaning no filter. The printer's result is not handed on,
  // so a pattern that matches nothing still ends the query with 0.
  PrintFilespaceTable(vltcCB.corrTable, filter.empty() ? nullptr : filter.c_str(), kFsTableQuery);
  return 0;
}

int DeleteFilespace(void) {
  // Refused only when both conditions hold: a virtual node name lets a user through whom
  // authorisedUser turns down, and a null optionsP counts as having none. Testing this before the
  // session check means a refusal sends nothing.
  if (cli::authorisedUser() == 0 && (optionsP == nullptr || optionsP->virtualNodeName == 0)) {
    clErrPrintf(1507);
    return 1;
  }
  if (int rc = cli::checkSession(vltcCB.sess, 0); rc != 0) {
    report(rc);
    return rc;
  }
  int rc = readFileSpaces(false);
  if (rc != 0) return rc < 0 ? -1 : 0;
  // Unlike in the query, the printer's result is the command's result, which is how the server's
  // refusal reason reaches the caller.
  return PrintFilespaceTable(vltcCB.corrTable, nullptr, kFsTableDelete);
}

int DisplayMC(S_mclass* mc, FILE* out) {
  if (mc == nullptr) {
    clErrPrintf(1103);
    return -1;
  }
  nlfprintf(out, 11175, mc->name != nullptr ? mc->name : "");
  nlfprintf(out, 11176, mc->description != nullptr ? mc->description : "");
  if (!vltcCB.detail) return 0;
  const int technique = mc->spaceMgTech == 1   ? 11211
                        : mc->spaceMgTech == 2 ? 11212
                        : mc->spaceMgTech == 3 ? 11213
                                               : 11214;
  nlfprintf(out, 11207, clcCatalogueText(technique).c_str());
  nlfprintf(out, 11208, static_cast<int>(mc->autoMigNonUse));
  nlfprintf(out, 11209, clcCatalogueText(mc->migReqBackup ? 11088 : 11089).c_str());
  nlfprintf(out, 11210, mc->migDest != nullptr ? mc->migDest : "<NULL>");
  // Fetched once here because both loops below pass it to countOrNoLimit.
  const std::string noLimit = clcCatalogueText(11206);
  nlfprintf(out, 11177);
  for (S_copyGroup* cg = mc->backupCG; cg != nullptr; cg = cg->next) {
    nlfprintf(out, 11178, cg->name != nullptr ? cg->name : "");
    nlfprintf(out, 11179);
    nlfprintf(out, 11180, static_cast<int>(cg->frequency));
    countOrNoLimit(out, 11181, 11182, cg->verDataExists, noLimit);
    countOrNoLimit(out, 11183, 11184, cg->verDataDeleted, noLimit);
    countOrNoLimit(out, 11185, 11186, cg->retainExtra, noLimit);
    countOrNoLimit(out, 11187, 11188, cg->retainOnly, noLimit);
    serialization(out, cg->copySerial);
    copyMode(out, cg->copyMode);
    nlfprintf(out, 11195, cg->destination != nullptr ? cg->destination : "");
  }
  // Archive groups have one retention limit where backup groups have four, and write two values of
  // their own between the copy mode and the destination.
  for (S_copyGroup* cg = mc->archiveCG; cg != nullptr; cg = cg->next) {
    nlfprintf(out, 11178, cg->name != nullptr ? cg->name : "");
    nlfprintf(out, 11196);
    nlfprintf(out, 11197);
    countOrNoLimit(out, 11198, 11199, cg->retainVers, noLimit);
    serialization(out, cg->copySerial);
    copyMode(out, cg->copyMode);
    nlfprintf(out, cg->value4140 == 1 ? 11274 : 11220);
    nlfprintf(out, 11275, static_cast<int>(cg->value4150));
    nlfprintf(out, 11195, cg->destination != nullptr ? cg->destination : "");
  }
  return 0;
}

int QueryMC(FILE* out) {
  Sess_o* sess = vltcCB.sess;
  // A 0 from checkSession has to mean a usable session, since sess is dereferenced right after.
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc);
    return rc;
  }
  policyObject_t* policy = sess->policyObject;
  pmPolicyHdr* hdr = policy != nullptr ? policy->psqGetPolHdr(policy, kActiveSet) : nullptr;
  // The header is optional: without it the domain lines are left out and the classes still follow.
  // A missing policy or class list ends the command with 102 instead.
  if (hdr != nullptr) {
    char date[32] = "", time[32] = "";
    dateFmt(&hdr->activationDate, date, time);
    nlfprintf(out, 11200, hdr->domainName != nullptr ? hdr->domainName : "");
    nlfprintf(out, 11201, hdr->policySetName != nullptr ? hdr->policySetName : "");
    nlfprintf(out, 11202, date, time);
    nlfprintf(out, 11203, hdr->defaultMCName != nullptr ? hdr->defaultMCName : "");
    nlfprintf(out, 11204, static_cast<int>(hdr->graceBackRetention));
    nlfprintf(out, 11205, static_cast<int>(hdr->graceArchRetention));
  }
  char** names = policy != nullptr ? policy->psqGetMCList(policy, kActiveSet) : nullptr;
  if (names == nullptr) return kRcNoMemory;
  int rc = 0;
  // The list ends at a null pointer. The first class that fails stops the loop and gives the
  // command its result; leaving by break keeps the free below on that path.
  for (char** name = names; *name != nullptr; ++name) {
    rc = DisplayMC(policy->psqGetMC(policy, *name, kActiveSet), out);
    if (rc != 0) break;
  }
  std::free(names);  // the list's own allocation
  return rc;
}

namespace {

// Steps 1 to 3 of QUERY RESTORE and CANCEL RESTORE: the list of restartable
// restores in *list (0), or the command's result.
int restartList(RestartList_t** list, int signOnFailure) {
  Sess_o* sess = vltcCB.sess;
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc);
    // QUERY RESTORE passes 1 and so answers 1 for a failed session check of any kind; CANCEL
    // RESTORE passes 0 and gets the check's own code.
    return signOnFailure != 0 ? signOnFailure : rc;
  }
  *list = new_RestartList();
  if (*list == nullptr) return kRcNoMemory;
  const char* owner = sess->sessGetString(kAttrFromOwner);
  int rc = rmGetRestartList(sess, fromNode(), owner != nullptr ? owner : "", *list);
  if (rc == 0) return 0;
  // A failure leaves the caller's pointer null, so only a result of 0 hands over a list that the
  // caller must delete.
  if (rc != -1) delete_RestartList(*list);  // -1: the list is deleted already
  *list = nullptr;
  // Code 2 means that nothing matched: 11046 is written and recorded, and the command answers 121.
  // Other codes go back unchanged.
  if (rc == kRcNoMatch) {
    nlprintf(11046);
    raise(11046);
    return kRcNone;
  }
  return rc;
}

}  // namespace

// The printer returns nothing, so a listing that the user quits also ends with 0 and has its list
// deleted.
int QueryRE(void) {
  RestartList_t* list = nullptr;
  if (int rc = restartList(&list, 1); rc != 0) return rc;
  WqcPrintRestQryResp(list);
  delete_RestartList(list);
  return 0;
}

int CancelRestore(void) {
  RestartList_t* list = nullptr;
  if (int rc = restartList(&list, 0); rc != 0) return rc;
  RestartEntry_t* entry = nullptr;
  int rc = ChooseRestartSession(list, &entry, kChooseCancel);
  // A choice that fails, or gives no entry, cancels nothing. The list is deleted after the cancel
  // because the entry was chosen from it.
  if (rc == 0 && entry != nullptr) rc = cuCancelRestore(vltcCB.sess, entry);
  delete_RestartList(list);
  return rc;
}
