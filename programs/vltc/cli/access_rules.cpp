// The access-rule commands and the other-server logon entries.
#include "programs/vltc/cli/access_rules.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/platform/password_file.h"
#include "common/sources/access_check.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace cli {
// SetAccess and SetLogonInfo call through these two pointers, so another function can be put in
// place of the operand check or the password prompt.
int (*validateAccess)(Sess_o* sess, char repository, fileSpec_t** spec, corrSTable_t* table,
                      char* operand) = buValidateAccess;
int (*readPassword)(char* buffer, uint16_t size) = clUtReadPasswordCS;
}  // namespace cli

namespace {

constexpr uint8_t kRepoBackup = 11;
constexpr uint8_t kRepoArchive = 10;
constexpr uint8_t kSessAsNode = 74;
constexpr uint8_t kSessNodeName = 5;
constexpr int kRcAsNode = 5749;
constexpr int kRcNotKnown = 28;
// Ends the server's list of rules, and is also what deleteChosen returns when it deleted nothing.
// PrintAccess treats the two cases differently.
constexpr int kRcDone = 121;
constexpr int kRcQuit = 101;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadPassword = 173;
constexpr size_t kRulesStep = 100;
constexpr size_t kAnswerMax = 128;
constexpr size_t kLogonFieldMax = 64;
// Room for kLogonFieldMax characters and the terminating zero.
constexpr size_t kPasswordBuffer = 65;
constexpr int kLogonRounds = 3;

// A null text becomes an empty string, so a null result can only mean that memory ran out. The
// caller frees the copy with vltFree.
char* copyText(const char* text) {
  const size_t n = std::strlen(text != nullptr ? text : "") + 1;
  char* out = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (out != nullptr) std::memcpy(out, text != nullptr ? text : "", n);
  return out;
}

// A message's text without its inserts, for the type words.
std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return out;
}

// Accepts any non-empty leading part of the keyword: "B" and "BACK" match "BACKUP", "BACKUPS" does
// not. The comparison is case-sensitive, so the word must already be in upper case.
bool abbreviates(const char* word, const char* keyword) {
  const size_t n = std::strlen(word);
  return n > 0 && n <= std::strlen(keyword) && std::strncmp(word, keyword, n) == 0;
}

// Step 6 of SET ACCESS: what the operand check answered.
int reportValidation(int rc, uint8_t repository, const char* operand, fileSpec_t* spec) {
  const bool backup = repository == kRepoBackup;
  switch (rc) {
    case kAccessUnknownFs:
      clErrPrintf(backup ? 1084 : 1083, operand);
      return 1;
    case kAccessNoMatch: {
      const char* full = spec != nullptr ? fmGetFullName(spec) : operand;
      if (full == nullptr) full = operand;
      // A name that ends in the delimiter gets the same message as an unknown file space. For
      // backup with '/' as delimiter, "/home/" gives 1084 and "/home/x" gives 1100.
      if (isADirectory(operand, spec))
        clErrPrintf(backup ? 1084 : 1083, full);
      else
        clErrPrintf(backup ? 1100 : 1099, full);
      return 1;
    }
    case kAccessQueryFailed:
      clErrPrintf(1091);
      return 1;
    default:
      clErrPrintf(1140);
      return 1;
  }
}

// The records of PrintAccess, grown kRulesStep at a time.
struct RuleArray {
  accessRule* rules = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  // On failure the old block, count and capacity stay as they were, so the destructor can still
  // free everything. The records are moved as raw bytes, so accessRule must stay a plain
  // structure.
  bool grow() {
    const size_t want = capacity + kRulesStep;
    void* more = std::realloc(rules, want * sizeof(accessRule));
    if (more == nullptr) return false;
    rules = static_cast<accessRule*>(more);
    capacity = want;
    return true;
  }
  // Owns the texts and number lists of the first count records as well as the array. Pass the
  // object by reference, since a copy would free the same memory again.
  ~RuleArray() {
    for (size_t i = 0; i < count; ++i) freeTheRule(&rules[i]);
    std::free(rules);
  }
};

// Adds one more server rule number to a record that already stands for the same displayed rule.
// Numbers 4, 9 and 12 end up as ruleNum 4, secondRuleNum 9 and moreRuleNums {12}. When memory runs
// out the record is unchanged and the result is false.
bool addRuleNumber(accessRule* into, uint32_t number) {
  if (into->secondRuleNum == kNoRuleNum) {
    into->secondRuleNum = number;
    return true;
  }
  void* more = vltRealloc(into->moreRuleNums, (into->moreCount + 1) * sizeof(uint32_t), __FILE__,
                          __LINE__);
  if (more == nullptr) return false;
  into->moreRuleNums = static_cast<uint32_t*>(more);
  into->moreRuleNums[into->moreCount++] = number;
  return true;
}

// Step 4b: the names of the objects a server rule covers.
void nameCoveredObjects(fileSpec_t* spec, corrSTable_t* table) {
  // The test is complete before the setters below change the fields it reads.
  const bool everything = spec->fsID == 0 && spec->hl != nullptr &&
                          std::strcmp(spec->hl, "*") == 0 && spec->ll != nullptr &&
                          std::strcmp(spec->ll, "/*") == 0;
  if (everything) {
    fmSetFileSpace(spec, "");
    fmSetFileName(spec, "");
    fmSetPathName(spec, "*");
    return;
  }
  if (spec->fsID == 0) {
    fmSetFileSpace(spec, "");
    fmSetPathName(spec, "*");
  } else {
    // The server rule carries only the file space's number; its name and type come from the local
    // table. Without a table or a matching entry the name is left empty, and the rule is still
    // listed.
    corrSInfo_t* item = table != nullptr ? table->ctFindItem(table, spec->fsID, nullptr) : nullptr;
    if (item != nullptr) {
      fmSetFileSpace(spec, item->fsName);
      fmSetFSCaseSensitivity(spec, psIsFSCaseInsensitive(item->fsType) ? 0 : 1);
      fmSetMacHfsFsName(spec, item->macHfsFsName);
      spec->bIsMacHfsFS = item->bIsMacHfsFS;
    } else {
      fmSetFileSpace(spec, "");
    }
  }
  if (spec->hl != nullptr && (std::strcmp(spec->hl, "*") == 0 || std::strcmp(spec->hl, "/") == 0))
    fmSetPathName(spec, "");
}

// Quitting counts as a normal completion and gets message 1148, yet the code is returned
// unchanged. The line is the caller's __LINE__, so an error report points to the exit that was
// taken.
int finish(int code, int line, int mode) {
  if (code == 0 || code == kRcQuit)
    nlprintf(1148, mode == 0 ? "Query Access" : "Delete Access");
  else
    ProcessError2(code, vltcCB.sess, "", nullptr, nullptr, 0, __FILE__, static_cast<uint16_t>(line));
  return code;
}

// The common exit of PrintAccess: the completion or the error, then the
// rule memory and the fileSpec_t go.
int PrintAccessExit(int code, int line, RuleArray* rules, fileSpec_t* spec, int mode) {
  finish(code, line, mode);
  (void)rules;  // freed by its owner's destructor
  if (spec != nullptr) fmDeleteFileSpec(spec);
  return code;
}

// Used where PrintAccess gives up after the query went out, when answer records may still be
// waiting on the session.
void flushListing(Sess_o* sess) {
  nlprintf(11323);
  cuFlushServerStream(sess);
  nlprintf(11324);
}

// In mode 1 each line starts with its index plus one, the number deleteChosen takes back as an
// index. Any nonzero result from WqcDisplayResp ends the listing and is handed to the caller.
int showRules(const RuleArray& rules, int mode, int* lines) {
  const std::string backup = messageText(11013), archive = messageText(11014);
  for (size_t i = 0; i < rules.count; ++i) {
    const accessRule& r = rules.rules[i];
    char line[9000];
    char number[16] = "";
    if (mode == 1) std::snprintf(number, sizeof number, "%3d   ", static_cast<int>(i + 1));
    std::snprintf(line, sizeof line, "%s%-8s %-10s  %-10s  %s", number,
                  (r.repository == kRepoBackup ? backup : archive).c_str(), r.node, r.owner,
                  r.fullName);
    int rc = WqcDisplayResp(line, lines);
    if (rc != 0) return rc;
  }
  std::fputs("\n", stdout);
  return 0;
}

// Reads the whole answer line; false at the end of input. Only the first
// kAnswerMax characters are the answer: the rest is read so that it is not
// taken as the next command.
bool readAnswer(char* answer) {
  std::string line;
  int c;
  bool any = false;
  // An empty line is an answer with no text, and a last line without a newline is still accepted.
  // Only input that ends before the first character gives false.
  while ((c = std::fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  std::snprintf(answer, kAnswerMax + 1, "%s", line.c_str());
  return true;
}

// Removes every server rule that was merged into this one record. It stops at the first failure,
// and the numbers deleted before that stay deleted.
int deleteRecord(Sess_o* sess, const accessRule& r) {
  int rc = cuAuthDel(sess, r.ruleNum);
  if (rc == 0 && r.secondRuleNum != kNoRuleNum) rc = cuAuthDel(sess, r.secondRuleNum);
  for (uint32_t i = 0; rc == 0 && i < r.moreCount; ++i) rc = cuAuthDel(sess, r.moreRuleNums[i]);
  return rc;
}

// Step 7 of DELETE ACCESS: the answer and the deletions.
int deleteChosen(Sess_o* sess, const RuleArray& rules) {
  nlprintf(11319);
  std::fflush(stdout);
  char answer[kAnswerMax + 1] = "";
  if (!readAnswer(answer)) {
    clErrPrintf(1116);
    return kRcDone;
  }
  // Stays at this value until a rule is deleted. With three rules, "2 9 x" deletes rule 2, reports
  // 9 and x with message 1137 and returns 0, while "9" alone returns kRcDone.
  int code = kRcDone;
  char* save = nullptr;
  for (char* token = strtok_r(answer, " ,\t\n", &save); token != nullptr;
       token = strtok_r(nullptr, " ,\t\n", &save)) {
    // Any word that begins with q stops the run, but deletions already made stand: "1 q 2" deletes
    // only rule 1.
    if (token[0] == 'q' || token[0] == 'Q') {
      clErrPrintf(1074);
      return kRcQuit;
    }
    // end stays null unless the word starts with a digit, which rejects "-1" and "+2"; "2x" fails
    // because end does not reach the terminator. A number too large for long becomes the largest
    // long and fails the range test.
    char* end = nullptr;
    const long n = std::isdigit(static_cast<unsigned char>(token[0])) ? std::strtol(token, &end, 10) : 0;
    if (end == nullptr || *end != '\0' || n < 1 || static_cast<size_t>(n) > rules.count) {
      clErrPrintf(1137, token);
      continue;
    }
    code = deleteRecord(sess, rules.rules[n - 1]);
    if (code != 0) return code;
  }
  return code;
}

// Wipes what a password buffer held; the compiler may not drop it.
void wipe(char* buffer, size_t size) {
  volatile char* p = buffer;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// Tells only equal (0) from different (1) and gives no order, so it cannot serve for sorting. Rule
// numbers are left out on purpose of the match: records alike in these four fields print the same
// line. None of the texts may be null.
int compareRule(const accessRule* a, const accessRule* b) {
  if (a->repository != b->repository) return 1;
  if (std::strcmp(a->node, b->node) != 0) return 1;
  if (std::strcmp(a->owner, b->owner) != 0) return 1;
  return std::strcmp(a->fullName, b->fullName) != 0 ? 1 : 0;
}

// Frees what the record points to, not the record itself. The pointers are cleared, so a second
// call on the same record does nothing.
void freeTheRule(accessRule* rule) {
  if (rule == nullptr) return;
  for (char** text : {&rule->node, &rule->owner, &rule->fullName}) {
    if (*text != nullptr) vltFree(*text, __FILE__, __LINE__);
    *text = nullptr;
  }
  if (rule->moreRuleNums != nullptr) vltFree(rule->moreRuleNums, __FILE__, __LINE__);
  rule->moreRuleNums = nullptr;
  rule->moreCount = 0;
}

// Looks only at the last character of the name and never at the file system. With '/' as
// delimiter, "/home/" gives 1 and "/home" gives 0; a null or empty name gives 0.
int isADirectory(const char* name, fileSpec_t* spec) {
  if (name == nullptr || name[0] == '\0') return 0;
  const char delimiter = spec != nullptr && spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
  return name[std::strlen(name) - 1] == delimiter ? 1 : 0;
}

// The operands are the type, the object, the node and an optional user, in that order. A result of
// 1 means a message was already given; a failure of checkSession, or one of cuAuthDefEnh other
// than kRcNotKnown, is passed on without a message from here.
int SetAccess(void) {
  VltcGlobalCB_t& cb = vltcCB;
  Sess_o* sess = cb.sess;
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) return rc;
  if (sess->sessGetBool(kSessAsNode)) {
    nlprintf(1538);
    std::fputs("\n", stdout);
    return kRcAsNode;
  }
  if (cb.numOperands < 3) {
    clErrPrintf(1140);
    return 1;
  }
  char type[64];
  std::snprintf(type, sizeof type, "%s", cb.operandList[0]);
  // abbreviates is case-sensitive, so "back" has to become "BACK" first.
  StrUpper(type);
  uint8_t repository;
  if (abbreviates(type, "BACKUP"))
    repository = kRepoBackup;
  else if (abbreviates(type, "ARCHIVE"))
    repository = kRepoArchive;
  else {
    clErrPrintf(1140);
    return 1;
  }
  const char* node = cb.operandList[2];
  const char* user = cb.numOperands > 3 ? cb.operandList[3] : "*";
  // The rule for root is sent with an empty owner, and PrintAccess turns an empty owner back into
  // "root". An omitted user is sent as "*".
  if (std::strcmp(user, "root") == 0) user = "";

  fileSpec_t* spec = nullptr;
  char* operand = cb.operandList[1];
  // The check may hand back a fileSpec_t even when it does not match. reportValidation takes the
  // full name from it, so it is deleted only after both branches.
  const int check = cli::validateAccess(sess, static_cast<char>(repository), &spec, cb.corrTable,
                                        operand);
  int result;
  if (check == kAccessMatch) {
    rc = cuAuthDefEnh(sess, repository, node, user, spec);
    if (rc == kRcNotKnown) {
      clErrPrintf(1132, repository == kRepoBackup ? "Backup" : "Archive", node);
      result = 1;
    } else if (rc == 0) {
      nlprintf(1148, "Set Access");
      result = 0;
    } else {
      result = rc;
    }
  } else {
    result = reportValidation(check, repository, operand, spec);
  }
  if (spec != nullptr) fmDeleteFileSpec(spec);
  return result;
}

// Serves both commands: mode 0 lists the rules, mode 1 numbers them and then asks which to delete.
// Nothing is shown until the whole answer has been read, because a later record may be merged into
// an earlier one and because deletions use the same session.
int PrintAccess(int mode) {
  VltcGlobalCB_t& cb = vltcCB;
  Sess_o* sess = cb.sess;
  RuleArray rules;
  int rc = cli::checkSession(sess, 0);
  if (rc != 0) return PrintAccessExit(rc, __LINE__, &rules, nullptr, mode);
  corrSTable_t* table = cb.corrTable;
  if (table != nullptr) {
    // The table has to be filled before the query, as nameCoveredObjects looks up file spaces in
    // it while the rules are being read.
    ctTempSetFromNode(table, sess->sessGetString(kSessNodeName));
    if (table->ctGetTable(sess, table) != 0) return PrintAccessExit(0, __LINE__, &rules, nullptr, mode);
  }
  rc = cuAuthQry(sess);
  if (rc != 0) return PrintAccessExit(rc, __LINE__, &rules, nullptr, mode);
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  // The query has already been sent here, so running out of memory also has to clear the stream.
  if (!rules.grow() || spec == nullptr) {
    flushListing(sess);
    return PrintAccessExit(kRcNoMemory, __LINE__, &rules, spec, mode);
  }
  uint32_t ruleNum = 0;
  uint8_t repository = 0;
  char node[kAccessNameMax + 1], owner[kAccessNameMax + 1];
  // One spec is refilled for each record, so what is kept must be copied out of it before the next
  // round. The loop ends on any nonzero code, and whether that was the normal end is decided after
  // it.
  while ((rc = cuGetAuthQryResp(sess, &ruleNum, &repository, node, owner, spec)) == 0) {
    if (owner[0] == '\0') std::snprintf(owner, sizeof owner, "%s", "root");
    // Has to run before fmGetFullName below, because the adjusted fields form the name that is
    // shown and compared.
    nameCoveredObjects(spec, table);
    if (spec->bIsMacHfsFS) {
      if (spec->hl != nullptr) psCuUtConvertFromHFS(spec->hl, 1);
      if (spec->ll != nullptr) psCuUtConvertFromHFS(spec->ll, 2);
    }
    accessRule r{copyText(node), copyText(owner), copyText(fmGetFullName(spec)), ruleNum,
                 kNoRuleNum, repository, nullptr, 0};
    if (r.node == nullptr || r.owner == nullptr || r.fullName == nullptr) {
      freeTheRule(&r);
      flushListing(sess);
      return PrintAccessExit(kRcNoMemory, __LINE__, &rules, spec, mode);
    }
    accessRule* same = nullptr;
    for (size_t i = 0; i < rules.count && same == nullptr; ++i)
      if (compareRule(&rules.rules[i], &r) == 0) same = &rules.rules[i];
    // Several server rules can read the same once named. They share one line, and the new number
    // joins the record already there, so choosing that line deletes them all.
    if (same != nullptr) {
      const bool kept = addRuleNumber(same, ruleNum);
      freeTheRule(&r);
      if (!kept) {
        flushListing(sess);
        return PrintAccessExit(kRcNoMemory, __LINE__, &rules, spec, mode);
      }
      continue;
    }
    // Copies the pointers, so the array now owns the texts and r must not be freed after this.
    rules.rules[rules.count++] = r;
    // Keeps a free slot ready for the next record: with a capacity of 100, storing the 99th record
    // grows the array to 200.
    if (rules.count == rules.capacity - 1 && !rules.grow()) {
      flushListing(sess);
      return PrintAccessExit(kRcNoMemory, __LINE__, &rules, spec, mode);
    }
  }
  // 2 is the server's way of saying that there are no rules.
  int lines = 0;
  if (rc == kRcDone || rc == 2) {
    if (rc == 2) rc = kRcDone;
    const int shown = showRules(rules, mode, &lines);
    // Quitting the listing also skips the deletion prompt, since that needs rc to be kRcDone.
    if (shown == kRcQuit) rc = kRcQuit;
  }
  // Deletion needs at least one rule. An empty list, or mode 0, ends with 0 and so with the
  // completion message.
  if (mode == 1 && rc == kRcDone && rules.count > 0) rc = deleteChosen(sess, rules);
  else if (rc == kRcDone) rc = 0;
  // Only deleteChosen can leave this code here: the input ended or no valid number was given.
  // Neither a completion nor an error is reported, so the spec is deleted here instead of in
  // PrintAccessExit.
  if (rc == kRcDone) {
    fmDeleteFileSpec(spec);
    return kRcDone;
  }
  return PrintAccessExit(rc, __LINE__, &rules, spec, mode);
}

// Stores the logon for another server in the password file. The operands are server, user and an
// optional password; without the password it is asked for twice. The buffers are static and
// outlive the call, so their contents have to be overwritten before returning.
int SetLogonInfo(char** operands, int count, Sess_o* sess, uint8_t type) {
  static char password[kPasswordBuffer];
  static char again[kPasswordBuffer];
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "SetLogonInfo: entry, %d operands\n", count);
  if (count != 2 && count != 3) {
    clErrPrintf(2830);
    return -1;
  }
  const char* server = operands[0];
  const char* user = operands[1];
  // The limit of 64 characters also guarantees that the server name fits the buffer it is
  // upper-cased in later.
  for (const char* field : {server, user}) {
    if (field == nullptr || field[0] == '\0' || std::strlen(field) > kLogonFieldMax) {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "SetLogonInfo: bad server or user name\n");
      ProcessError2(-1, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return -1;
    }
  }
  int rc = 0;
  if (count == 3) {
    if (std::strlen(operands[2]) > kLogonFieldMax) {
      ProcessError2(kRcBadPassword, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return kRcBadPassword;
    }
    std::snprintf(password, sizeof password, "%s", operands[2]);
  } else {
    const std::string who = std::string(user) + "@" + server;
    bool entered = false;
    // A mismatch or an empty password uses up a round, and after the third the result is -1 and
    // nothing is stored. A failed read ends the command at once with kRcBadPassword.
    for (int round = 0; round < kLogonRounds && !entered; ++round) {
      clErrPrintf(11219, who.c_str());
      if (cli::readPassword(password, kPasswordBuffer) != 0) {
        std::fputs("\n", stderr);
        wipe(password, sizeof password);
        ProcessError2(kRcBadPassword, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
        return kRcBadPassword;
      }
      std::fputs("\n", stderr);
      clErrPrintf(25560);
      if (cli::readPassword(again, kPasswordBuffer) != 0) {
        std::fputs("\n", stderr);
        wipe(password, sizeof password);
        wipe(again, sizeof again);
        ProcessError2(kRcBadPassword, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
        return kRcBadPassword;
      }
      std::fputs("\n", stderr);
      if (std::strcmp(password, again) != 0)
        clErrPrintf(11311);
      else if (password[0] == '\0')
        clErrPrintf(1051);
      else
        entered = true;
    }
    if (!entered) rc = -1;
  }
  if (rc == 0) {
    char upper[kLogonFieldMax + 1];
    std::snprintf(upper, sizeof upper, "%s", server);
    StrUpper(upper);
    // The entry is stored under the upper-case server name, while the user name and password go in
    // as typed.
    rc = pswdFSetOtherPswd(sess, upper, user, password, type);
    if (rc == 0) {
      nlprintf(302);
    } else {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "SetLogonInfo: password file rc %d\n", rc);
      ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    }
  }
  std::fputs("\n", stderr);
  // Reached on success, on a failed store and after three bad rounds alike.
  wipe(password, sizeof password);
  wipe(again, sizeof again);
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "SetLogonInfo: exit, rc %d\n", rc);
  return rc;
}
