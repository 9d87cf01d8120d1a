// QUERY BACKUPSET: the backup sets the server keeps for a node, or the set
// on a local file or tape volume read through the in-process virtual server.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/backup/backup_set_query.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/core/frontend_hooks.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/cli/object_query_print.h"
#include "common/messages/message_output.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/backup_set_queries.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

// Holds for the name as given and again for the name with ".*" added to it.
constexpr size_t kServerSetNameMax = 55;
// One byte of the control block's buffer is kept for the terminator.
constexpr size_t kLocalSetNameMax = kBackupSetNameSize - 1;
constexpr uint8_t kSetTypeBackup = 7;
constexpr uint8_t kSrvFuncBackupSets = 10;
constexpr uint8_t kSessFromNode = 38;
constexpr uint8_t kSessFromOwner = 39;
constexpr uint8_t kSessLocalUser = 8;
constexpr uint8_t kSessVsMode = 61;
constexpr uint8_t kSessProxyNode = 75;
constexpr uint8_t kVsModeLocal = 2;
constexpr uint32_t kRetentionNoLimit = 10000;
constexpr int kRcNoMatch = 42;
constexpr int kRcQuit = 101;

void report(int rc, Sess_o* sess, const char* name) {
  ProcessError2(rc, sess, name, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// Step 3 for a local volume: the session of the virtual server, made on
// first use; null after a reported failure.
Sess_o* localSession(VltcGlobalCB_t& cb, const char* name) {
  // A local name stands for one volume, so a wildcard is refused. That includes the "*"
  // QueryBackupset falls back to: for a local volume the user has to give a name.
  if (std::strlen(name) > kLocalSetNameMax || drivers::hasWildcard(name)) {
    clErrPrintf(9161);
    return nullptr;
  }
  if (cb.location == kLocationFile) {
    int rc = 0;
    // rc tells a failed check from an absent file: a code from the check is reported as it is, and
    // 104 stands for a file that is not there. A tape volume is not looked for here.
    if (!fioFileExists(name, &rc) || rc != 0) {
      report(rc != 0 ? rc : 104, cb.sess, name);
      return nullptr;
    }
  }
  // The session is kept in the control block and used again by later commands. The caller closes
  // it when done but must not delete it.
  if (cb.secondSess == nullptr) cb.secondSess = CreateVSSession(cb.sess);
  if (cb.secondSess == nullptr) report(102, cb.sess, name);
  return cb.secondSess;
}

// The server asks for a later volume of the set: the user names it (the
// status output's volume question). The send's code, 102 without memory, or
// 101 when the user named none.
int askLaterVolume(Sess_o* sess, DccStatusOutput* output) {
  constexpr int kFuncStateBackupSet = 5;
  constexpr uint16_t kMsgBackupSet = 57;
  constexpr uint8_t kLaterVolume = 2;
  DccStatusBlock block(static_cast<cliFuncState_t>(kFuncStateBackupSet), nullptr);
  DccTaskletMsgBackupset msg(nullptr, kMsgBackupSet);
  DccBackupsetVolume* volume = msg.payload;
  // The payload is part of the message, so volume may be used only while msg lives.
  if (volume == nullptr) return 102;
  volume->volKind = kLaterVolume;
  volume->volFlag = 0;  // asked, not taken from BACKUPSETNAME
  // The answer comes back in the same structure, so the fields set above must be in place before
  // the call and the name is read after it.
  output->ccStatusOutput(&block, &msg);
  // Ends the name within its buffer before anything reads it as a string.
  volume->volName[sizeof volume->volName - 1] = '\0';
  if (volume->volName[0] == '\0') return 101;
  uint8_t specs[kCtVolumeRecSpecsSize] = {};
  ctVolumeRecSpecs(specs);
  // The same type codes as in the queries below: 2 for tape, 1 for a file.
  return cuSendGetVolumeInfoResp(sess, volume->answer != 0 ? 2 : 1, volume->volName, specs,
                                 sizeof specs);
}

}  // namespace

// Numbers the sets from 1 and sends each line through the paged output; lines carries the position
// on the page from one call to the next.
void WqcPrintObjectSetList(LinkedList_t* sets) {
  int lines = 0;
  int number = 0;
  for (llNode_t* n = llGetNextItem(sets, nullptr); n != nullptr; n = llGetNextItem(sets, n)) {
    auto* set = static_cast<backupSetInfo_t*>(llGetData(sets, n));
    char date[32] = "", time[32] = "", retention[32] = "";
    dateFmt(&set->generationDate, date, time);
    // A retention of 30 is printed as "30", while 10000 is the value for no limit and is printed
    // as NOLIMIT.
    if (set->retention == kRetentionNoLimit) {
      std::snprintf(retention, sizeof retention, "%s", "NOLIMIT");
    } else {
      char digits[32] = "";
      const char* text = numFormatUint32ToString(set->retention, digits, 16, 0);
      std::snprintf(retention, sizeof retention, "%s", text != nullptr ? text : "");
    }
    char line[4096];
    // The widths pad but do not cut, so a name over 30 characters moves the later columns to the
    // right. Missing names and descriptions are printed as empty text.
    std::snprintf(line, sizeof line, "%2d %-30s %5s %5s %-10s %s", ++number,
                  set->name != nullptr ? set->name : "", date, time, retention,
                  set->description != nullptr ? set->description : "");
    // Quitting ends the listing early but is no error: nothing is returned, and QueryBackupset
    // still gives 0.
    if (WqcDisplayResp(line, &lines) == kRcQuit) return;
  }
}

// Runs one query in two forms. For the server, the set name selects and the volume is "*"; for a
// local file or tape, the volume selects and the set name is "*". The result is 0 when the query
// succeeded, even with nothing to list, 1 when the session check or the server's function test
// fails, and -1 otherwise.
int QueryBackupset(void) {
  VltcGlobalCB_t& cb = vltcCB;
  DclBStatusOutput output;
  const bool server = cb.location != kLocationFile && cb.location != kLocationTape;
  // BACKUPSETNAME wins over the operand, and with neither every set is asked for. This is a copy
  // of its own, so it can be written back to the control block's buffer further down, even when it
  // came from there.
  std::string given = cb.backupSetName[0] != '\0' ? cb.backupSetName
                      : cb.numOperands > 0 && cb.operandList != nullptr ? cb.operandList[0]
                                                                        : "*";
  Sess_o* sess = nullptr;
  if (server) {
    if (given.size() > kServerSetNameMax) {
      clErrPrintf(11570);
      return -1;
    }
    sess = cb.sess;
  } else {
    sess = localSession(cb, given.c_str());
    if (sess == nullptr) return -1;
  }
  sess->sessSetString(kSessFromNode, cb.fromNode);
  // Without FROMOWNER an owner already in the session is kept; the local user fills in only when
  // there is none.
  if (cb.fromOwner[0] != '\0') sess->sessSetString(kSessFromOwner, cb.fromOwner);
  const char* owner = sess->sessGetString(kSessFromOwner);
  if (owner == nullptr || owner[0] == '\0')
    sess->sessSetString(kSessFromOwner, sess->sessGetString(kSessLocalUser));

  int rc = cli::checkSession(sess, server ? 1 : 0);
  if (rc != 0) {
    report(rc, sess, nullptr);
    // From here on each way out closes the local session, while the server's session stays open
    // for the next command.
    if (!server) sess->sessClose();
    return 1;
  }
  if (server && !sess->sessTestFuncMap(kSrvFuncBackupSets)) {
    report(58, sess, nullptr);
    return 1;
  }
  std::string setName = server ? given : "*";
  if (!server) std::snprintf(cb.backupSetName, sizeof cb.backupSetName, "%s", given.c_str());
  const char* volume = server ? "*" : cb.backupSetName;
  const uint8_t volumeType = cb.location == kLocationTape ? 2 : 1;
  const uint8_t dataType = server ? 0xFF : 0;
  const char* description = cb.descriptionGiven ? cb.description : "*";

  int pool = vltpCreate(1, __FILE__, __LINE__);
  LinkedList_t* sets = new_LinkedList(nullptr, pool);
  const char* proxy = sess->sessGetString(kSessProxyNode);
  // The proxy node is used only in local mode and only when one is set; otherwise the sets of the
  // from-node are queried.
  const char* node = sess->sessGetUint8(kSessVsMode) == kVsModeLocal && proxy != nullptr &&
                             proxy[0] != '\0'
                         ? proxy
                         : sess->sessGetString(kSessFromNode);
  // Stays -1 on every path but a successful query.
  int result = -1;
  // Runs at most twice, because only the first "no match" from the server continues. "weekly" is
  // tried as "weekly.*" the second time. A name of 54 characters would grow to 56, past the limit
  // of 55, so it is reported at once.
  for (int attempt = 0; sets != nullptr; ++attempt) {
    rc = hlQryBackupSet(sess, sets, pool, node, sess->sessGetString(kSessFromOwner),
                        setName.c_str(), kSetTypeBackup, description, nullptr, nullptr, nullptr,
                        nullptr, volume, volumeType, dataType, 0, &output);
    if (rc == kRcNoMatch && !server) {
      report(4212, sess, cb.backupSetName);
    } else if (rc == kRcNoMatch && attempt == 0) {
      setName += ".*";
      if (setName.size() <= kServerSetNameMax) continue;
      report(4213, sess, given.c_str());
    } else if (rc == kRcNoMatch) {
      // The message names the set as the user gave it, without the added ".*".
      report(4213, sess, given.c_str());
    } else if (rc == 0 || rc == 2) {
      std::fputs("\n", stdout);
      if (llGetNumItems(sets) == 0)
        clErrPrintf(1092);
      else
        WqcPrintObjectSetList(sets);
      result = 0;
    } else {
      report(rc, sess, server ? given.c_str() : cb.backupSetName);
    }
    break;
  }
  // Without a list the loop is never entered, so the lack of memory is reported here.
  if (sets == nullptr) report(102, sess, nullptr);
  if (!server) sess->sessClose();
  // The list was made from the pool, so it has to go before the pool does.
  if (sets != nullptr) delete_LinkedList(sets);
  if (pool != 0) vltpDestroy(pool, __FILE__, __LINE__);
  return result;
}

// Lists the objects in a set on a local volume. One loop reads the server's answers and also
// serves its requests in between, for volumes and confirmations, until a code other than these
// ends it.
int QueryBackupsetContents(void) {
  VltcGlobalCB_t& cb = vltcCB;
  if (cb.location != kLocationFile && cb.location != kLocationTape) {
    std::fputs("Query BackupsetContents not supported to server.\n", stdout);
    return -1;
  }
  // The volume is named by BACKUPSETNAME or, as for QUERY BACKUPSET, by the
  // command's operand.
  if (cb.backupSetName[0] == '\0' && cb.numOperands > 0 && cb.operandList != nullptr) {
    // The operand is copied to the control block because the query, the volume answer and the
    // error report all take the name from there.
    const char* given = cb.operandList[0];
    if (std::strlen(given) > kLocalSetNameMax || drivers::hasWildcard(given)) {
      clErrPrintf(9161);
      return -1;
    }
    std::snprintf(cb.backupSetName, sizeof cb.backupSetName, "%s", given);
  }
  Sess_o* sess = cb.sess;
  if (int rc = cli::checkSession(sess, 0); rc != 0) {
    report(rc, sess, nullptr);
    return 1;
  }
  fileSpec_t* spec = fmNewFileSpec("*", "*", "*");
  if (spec == nullptr) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "QueryBackupsetContents: no file specification\n");
    return -1;
  }
  if (cb.description[0] == '\0' && !cb.descriptionGiven)
    std::snprintf(cb.description, sizeof cb.description, "%s", "*");
  const char* node = sess->sessGetString(kSessFromNode);
  const char* owner = sess->sessGetString(kSessFromOwner);
  const uint8_t volumeType = cb.location == kLocationTape ? 2 : 1;
  // A failure here or in the query skips the loop and is reported at the end, so both still reach
  // the common exit that frees spec.
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuObjectSetContentsQuery(sess, node, owner, cb.backupSetName, kSetTypeBackup, node, owner,
                                  0xFF, spec);
  int shown = 0;
  int lines = 0;
  int result = 0;
  int volumesAsked = 0;
  DclBStatusOutput output;
  // Static, so these large buffers stay off the stack. Each answer overwrites them, and the
  // function must not be entered twice at the same time.
  static char fsName[kObjSetFsNameMax + 1], hl[kObjSetHlMax + 1], ll[kObjSetLlMax + 1];
  while (rc == 0) {
    Attrib attrib{};
    ServerAttrib server{};
    rc = cuGetObjectSetTOCResp(sess, fsName, hl, ll, &attrib, &server, spec->fsCsType);
    // Freed before rc is looked at, so none of the ways out of the loop below can leave the list
    // behind.
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    // The counter moves only on a volume request. The first finds 0 and is answered with the name
    // already known; the second finds 1 and falls through to the question to the user.
    if (rc == kObjSetRcVolumeOrder1 && volumesAsked++ == 0) {
      uint8_t specs[kCtVolumeRecSpecsSize] = {};
      ctVolumeRecSpecs(specs);
      rc = cuSendGetVolumeInfoResp(sess, volumeType, cb.backupSetName, specs, sizeof specs);
      continue;
    }
    // A set on several volumes: each later one is asked of the user, as a
    // restore of the set asks for it.
    if (rc == kObjSetRcVolumeOrder1) {
      // When the user names no volume this is 101, which ends the loop and is reported as a
      // failure, with the result -1.
      rc = askLaterVolume(sess, &output);
      continue;
    }
    if (rc == kObjSetRcConfirm) {
      rc = cuConfirmRespNum(sess, 1, 1);
      continue;
    }
    // Also the normal end of the listing, which arrives as 121 and is let through by the check
    // after the loop.
    if (rc != 0) break;
    if (++shown % 50 == 0) SwitchProcess();
    char date[32] = "", time[32] = "", size[64] = "";
    uint16_t width = 0;
    dateFmt(&server.insDate, date, time);
    FormatNumberBuffer(attrib.size, attrib.client, size, &width);
    // Room for the three names at their longest, and 256 more for the columns before them.
    static char line[kObjSetFsNameMax + kObjSetHlMax + kObjSetLlMax + 256];
    std::snprintf(line, sizeof line, "%*s  %10s %-10s  %-10.10s  %c  %s%s%s", width, size, date,
                  time, "<Unknown>", server.objState == kObjStateActive ? 'A' : 'I', fsName, hl,
                  ll);
    int drc = WqcDisplayResp(line, &lines);
    if (drc != 0) {
      nlprintf(11323);
      // The server may still be sending objects. They are read and dropped here, or the next
      // command on this session would take them for its own answer.
      cuFlushServerStream(sess);
      nlprintf(11324);
      // Quitting turns 101 into 121, and other display codes are returned unchanged. Either way
      // result is not 0, so the check below does not report rc, which is still 0 here.
      result = drc == kRcQuit ? 121 : drc;
      break;
    }
  }
  // A failed query or read is reported, not passed off as an empty listing.
  if (result == 0 && rc != 121) {
    report(rc, sess, cb.backupSetName);
    result = -1;
  }
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "QueryBackupsetContents: %d lines shown\n", shown);
  fmDeleteFileSpec(spec);
  return result;
}
