// QUERY GROUP, SHOW SYSTEMOBJECT and QUERY/SHOW VSS.
#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/client_helpers.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/messages/message_output.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/object_query_print.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Queries backup groups on the server and prints their leaders or members, lists the state of the
// system objects, and answers QUERY VSS with a fixed text. QueryGroups checks the options, the
// session and the server's function bits, parses the operand into a file specification and deletes
// it once queryGroups is done. queryGroups may first run a preliminary query for the newest
// leader, whose type and date then shape the main query. With showMembers the leader's id goes on
// to listMembers. All queries share one session, so the answers to one are read before the next is
// sent.
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kBitGroups = 29;
constexpr uint8_t kBitPointInTime = 6;
constexpr int kRcNoGroups = 3030;
constexpr uint8_t kLeaderQueryType = 251;
constexpr uint8_t kMembersAnyType = 254;
constexpr uint8_t kGroupTypePeer = 2;
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateAll = 255;
constexpr uint8_t kOrderUnordered = 2;
constexpr size_t kFsNameSize = 1025;
constexpr int kTypeArraySize = 33;

void report(int rc, Sess_o* sess, const char* text) {
  ProcessError2(rc, sess, text, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// The newest leader of the preliminary query: its insert date and type.
struct NewestLeader {
  bool found = false;
  nfDate date{};
  // Stays at 251 when no preliminary query ran or it found no leader, and the main query is then
  // sent with that type.
  uint8_t type = kLeaderQueryType;
};

int readNewestLeader(Sess_o* sess, fileSpec_t* spec, NewestLeader* newest) {
  // Static, so one pair of buffers serves all calls and the function is not reentrant. The names
  // read into them are not used.
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  int rc;
  for (;;) {
    // Fresh structures for each answer: groupList is null again, so the release below cannot meet
    // the list of an earlier round.
    Attrib attrib{};
    ServerAttrib server{};
    uint32_t fsId = 0;
    int caseSensitive = 0, isLeader = 0;
    rc = cuGetBackQryResp(sess, &fsId, hl, ll, &attrib, nullptr, &server, spec->fsCsType,
                          &caseSensitive, &isLeader, 0, static_cast<int>(spec->bIsMacHfsFS),
                          nullptr, nullptr, nullptr);
    // Released before the result is tested, so a list that came with the last answer is freed too.
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    if (rc != 0) break;
    // Strictly later, so the first of two equal dates stays. Leaders of day 10, 15 and 12 leave
    // the one of day 15.
    if (!newest->found || dateCmp(&server.insDate, &newest->date) > 0) {
      newest->found = true;
      newest->date = server.insDate;
      newest->type = server.objType;
    }
  }
  return rc == kQryRcFinished ? 0 : rc;
}

// Steps 9.2 to 9.6: the headings, the members that lead groups, and each
// one's members. Results of the member listings end only that listing.
int listMembers(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                uint64_t leaderId, int* lines, const char* fsName) {
  std::fputs("\n", stdout);
  nlprintf(11017);
  nlprintf(11018);
  if (cuBeginTxn(sess) != 0) return -1;
  int rc = cuBackQryGroups(sess, node, owner, spec->fsID, kGroupTypePeer, leaderId,
                           kMembersAnyType, nullptr, kStateAll, 0);
  if (rc != 0) {
    report(rc, sess, fsName);
    return -1;
  }
  // The ids are gathered while the first answer is read and queried afterwards, because each
  // nested query uses the same session.
  LinkedList_t* ids = new_LinkedList(StandardFreeDestructor, 0);
  if (ids == nullptr) {
    // The member query has already been sent, so its unread answer is cleared from the session
    // before leaving.
    cuFlushServerStream(sess);
    report(102, sess, fsName);
    return -1;
  }
  PrintQryResp(spec, kQryModeGroup, lines, kGroupFilterLeaders, nullptr, ids, nullptr);
  int result = 0;
  for (llNode_t* n = llGetNextItem(ids, nullptr); n != nullptr; n = llGetNextItem(ids, n)) {
    uint64_t id = *static_cast<uint64_t*>(llGetData(ids, n));
    if (cuBeginTxn(sess) != 0) {
      // Leaves the loop rather than the function, so the list is still deleted below.
      result = -1;
      break;
    }
    rc = cuBackQryGroups(sess, node, owner, spec->fsID, kGroupTypePeer, id, kMembersAnyType,
                         nullptr, kStateAll, 0);
    if (rc != 0) {
      report(rc, sess, fsName);
      result = -1;
      break;
    }
    PrintQryResp(spec, kQryModeGroup, lines, kGroupFilterEvery, nullptr, nullptr, nullptr);
  }
  delete_LinkedList(ids);
  return result;
}

int queryGroups(Sess_o* sess, fileSpec_t* spec, const char* operandText, const char* fsName) {
  VltcGlobalCB_t& cb = vltcCB;
  const char* node = sess->sessGetString(kAttrFromNode);
  const char* owner = sess->sessGetString(kAttrFromOwner);
  // The operand was parsed but its file space has no id on the server, so there is nothing to
  // query.
  if (spec->fsID == 0) {
    clErrPrintf(1084, operandText);
    return -1;
  }
  const uint8_t state = cb.inactive ? kStateAll : kStateActive;
  if (spec->hl == nullptr || spec->hl[0] == '\0') fmSetPathName(spec, "*");
  const bool wild = clmAnyWildCards(spec->ll) != 0;
  // Members are listed for one leader, which a wildcard cannot name.
  if (cb.showMembers && wild) {
    clErrPrintf(1081, operandText);
    return -1;
  }
  nfDate minusInfinity;
  // Stands for "no date given". Both pit and date may point at it, so it has to live through both
  // queries.
  dateSetMinusInfinite(&minusInfinity);
  const nfDate* pit = cb.pitDateGiven ? &cb.pitDate : &minusInfinity;

  NewestLeader newest;
  // Runs by default and with inactive plus a point in time; skipped for inactive alone, where all
  // versions are wanted, and for a wildcard, which may match several leaders.
  const bool preliminary = !(cb.inactive && !cb.pitDateGiven) && !wild;
  if (preliminary) {
    cuBeginTxn(sess);
    if (cuBackQry(sess, node, spec, kLeaderQueryType, 0, 0, owner, state, kOrderUnordered, pit, 0) !=
        0) {
      clErrPrintf(1091);
      return -1;
    }
    int rc = readNewestLeader(sess, spec, &newest);
    // A result of 2 is accepted: the main query goes on with whatever newest holds, which is type
    // 251 and no date if no leader was read.
    if (rc != 0 && rc != 2) {
      report(rc, sess, fsName);
      return -1;
    }
  }
  const nfDate* date = &minusInfinity;
  if (state == kStateActive) {
    // Ties the main query to the leader just found. Its type goes with it, so a newest leader of
    // type 21 is asked for as type 21 with its own date.
    if (newest.found) date = &newest.date;
  } else if (cb.pitDateGiven) {
    date = &cb.pitDate;
  }
  cuBeginTxn(sess);
  if (cuBackQry(sess, node, spec, newest.type, 0, 0, owner, state, kOrderUnordered, date, 0) != 0) {
    clErrPrintf(1091);
    return -1;
  }
  // One running count, handed by pointer to each PrintQryResp call of this command.
  int lines = 0;
  if (!cb.showMembers) {
    int rc = PrintQryResp(spec, kQryModeGroup, &lines, kGroupFilterTopLevel, nullptr, nullptr,
                          nullptr);
    if (rc != 0) {
      report(rc, sess, fsName);
      return -1;
    }
    return 0;
  }
  uint64_t leaderId = 0;
  int rc = PrintQryResp(spec, kQryModeGroup, &lines, kGroupFilterTopLevel, &leaderId, nullptr,
                        nullptr);
  if (rc != 0) {
    report(rc, sess, fsName);
    return -1;
  }
  // No leader was reported through leaderId, so there is no group whose members could be listed.
  if (leaderId == 0) {
    clErrPrintf(1084, operandText);
    return -1;
  }
  return listMembers(sess, spec, node, owner, leaderId, &lines, fsName);
}

}  // namespace

// Returns -1 for a refused option or failed query, 1 for a failed session check, 3030 when the
// server has no groups, and otherwise the result of queryGroups. The option checks come first
// because they need no session.
int QueryGroups(void) {
  VltcGlobalCB_t& cb = vltcCB;
  Sess_o* sess = cb.sess;
  if (cb.numOperands < 1 || cb.operandList == nullptr || cb.operandList[0] == nullptr) {
    clErrPrintf(1079);
    return -1;
  }
  if (cb.showMembers && cb.inactive) {
    clErrPrintf(1957);
    return -1;
  }
  // Must come before the function bits are read, since those describe the server of a checked
  // session.
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, sess, nullptr);
    return 1;
  }
  if (sess->sessTestFuncMap(kBitGroups) == 0) {
    clErrPrintf(1943);
    return kRcNoGroups;
  }
  if (cb.pitDateGiven && sess->sessTestFuncMap(kBitPointInTime) == 0) {
    clErrPrintf(1093);
    return -1;
  }
  const char* operandText = cb.operandList[0];
  char fsName[kFsNameSize] = "";
  fileSpec_t* spec = parseRestOperand(operandText, sess->sessGetString(kAttrFromNode), fsName,
                                      cb.corrTable, sess);
  if (spec == nullptr) {
    clErrPrintf(1092);
    return 0;
  }
  int result = queryGroups(sess, spec, operandText, fsName);
  // Reached for every result of queryGroups, which leaves the specification to its caller.
  fmDeleteFileSpec(spec);
  return result;
}

void ShowSystemObject(Sess_o* sess, FILE* out) {
  std::fputs("stat  rc    system object\n", out);
  std::fputs("----  ----  -------------\n", out);
  uint32_t types[kTypeArraySize];
  WqcBuildObjectTypeArray(40, types, kTypeArraySize);
  for (uint32_t type : types) {
    // Slots that the builder did not fill are zero and name no object type.
    if (type == 0) continue;
    char name[kClmSystemObjectNameSize] = "";
    clmGetSystemObjectName(name, type);
    int code = clmCheckSysObjectType(type, sess);
    const char* word = code == 0                    ? "OK  "
                       : code == 196                ? "excl"
                       : code == 3030               ? "srv "
                       : code == 4312 || code == 4340 ? "n/a "
                                                    : "??? ";
    // "%4.4d" pads with zeros: 196 prints as 0196.
    std::fprintf(out, "%s  %4.4d  %s\n", word, code, name);
  }
}

// Uses none of its arguments, so it works without a session.
int QueryVSS(Sess_o*, int, LinkedList_t*, int, int, int) {
  std::fputs("The QUERY VSS function is only implemented for Windows Server 2003.\n", stdout);
  return 0;
}
