/*
 * Holds the text-mode sign-on conversation. A request number and a loginStruct_t enter at
 * vltcLoginCallback, which picks one dialog; answers go back through the caller's buffers in that
 * structure, and the return value carries the outcome. Names are read by readName, secrets by
 * DoPassword and GetNewPassword through the console's password reader. The node and user id
 * dialogs leave a buffer that already holds text alone, so a caller must empty it to have the
 * question asked again. clPromptForAdminUser works from the other side: it builds its own
 * structure, runs the same dialogs and stores the answers in the session.
 */
#include "programs/vltc/cli/login_dialogs.h"

#include <cstdio>
#include <cstring>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/process.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace cli {
// While this is null, psCanPrompt decides. canPrompt looks at it on each call, so a change takes
// effect at the next prompt.
int (*canPromptSeam)(void) = nullptr;
}  // namespace cli

namespace {

constexpr int kNoPassword = 137;
constexpr int kTerminalFailed = 173;
constexpr int kNotConfirmed = -1;
constexpr int kNodeNameLimit = 64;
constexpr int kContactLimit = 255;
constexpr int kConfirmSize = 65;
constexpr int kTries = 3;

constexpr uint8_t kAttrAuthIdentity = 54;
constexpr uint8_t kAttrUserAuth = 55;
constexpr uint8_t kAttrSignOnDetail = 56;
constexpr uint8_t kAttrUserId = 57;
constexpr uint8_t kAttrApiNode = 63;

int canPrompt() { return cli::canPromptSeam != nullptr ? cli::canPromptSeam() : psCanPrompt(); }

// Changes the letters a to z alone, without the locale, so bytes outside ASCII and the length of
// the text stay as they were.
void upper7Bit(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

// The volatile pointer keeps the stores in place even though nothing reads the buffer afterwards;
// a plain memset just before a return may be optimised away.
void wipe(volatile char* p, size_t n) {
  while (n-- > 0) *p++ = 0;
}

// Reads one line of at most limit characters, and never more than the
// buffer holds, into buffer; the rest of a longer line is dropped. End of
// input leaves it empty.
void readName(char* buffer, uint32_t capacity, int limit, bool upper) {
  fflush(stderr);
  if (buffer == nullptr || capacity == 0) return;
  int keep = limit;
  // One byte is kept back for the terminator: a 9-byte buffer with a limit of 64 gives keep = 8.
  if (capacity - 1 < static_cast<uint32_t>(keep)) keep = static_cast<int>(capacity - 1);
  char line[kContactLimit + 2] = "";
  if (pkFgets(line, keep + 1, stdin) == nullptr) line[0] = '\0';
  size_t length = strlen(line);
  // Three cases follow. A newline in the buffer is cut off; a full buffer without one means the
  // rest of the line still waits in stdin; a shorter text without one means the input ended, so
  // nothing is left to drain.
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
  } else if (length == static_cast<size_t>(keep)) {
    // With keep = 8 and a line of 100 characters, this loop takes the other 92 and the newline.
    // Without it they would answer the next prompt.
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  if (upper) upper7Bit(line);
  memcpy(buffer, line, length + 1);
  fputs("\n", stderr);
}

int cannotPrompt() {
  nlprintf(2050);
  if (TR_PASSWORD) trNlsPrintf(__FILE__, __LINE__, 2050);
  return kNoPassword;
}

// Clamps instead of truncating: a plain cast would turn 65536 into 0, which the password dialogs
// treat as having no buffer.
uint16_t size16(uint32_t capacity) {
  return capacity > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(capacity);
}

// Answers 0 for every status, known or not; a status without a case prints nothing.
int showNotice(const loginStruct_t* login) {
  switch (login->statusCode) {
    case 1: clErrPrintf(1801); clErrPrintf(1507); break;
    case 2: clErrPrintf(1801); break;
    case 4: clErrPrintf(3014); break;
    case 5: clErrPrintf(11313); break;
    case 6: clErrPrintf(1144); break;
    case 10:
      // Unlike the other notices, this one stays silent in a process that cannot prompt.
      if (canPrompt()) clErrPrintf(1051);
      break;
    case 11: clErrPrintf(1502); break;
    case 12: {
      const char* server = optionsP != nullptr ? optionsP->serverName : "";
      clErrPrintf(1503, server);
      break;
    }
    case 13: clErrPrintf(1507); break;
    case 14: clErrPrintf(1834, login->name != nullptr ? login->name : ""); break;
    case 15: clErrPrintf(1262); break;
    case 16: clErrPrintf(9201); break;  // printing it raises the return code to its level
    default: break;
  }
  return 0;
}

int showProxyResult(const loginStruct_t* login) {
  const char* node = login->name != nullptr ? login->name : "";
  nlprintf(login->proxyRc == 0 ? 1833 : 2031, node);
  fflush(stdout);
  return 0;
}

// One line of the sign-on summary: shown when asked, recorded for the
// instrumentation report under TEST_INSTRUMENT.
template <typename... Inserts>
void summaryLine(bool show, int msgNum, Inserts... inserts) {
  if (show) nlprintf(msgNum, inserts...);
  if (TEST_INSTRUMENT.on) {
    char* text = nullptr;
    // The text is released here once it has been recorded, and only if nlMessage produced one.
    if (nlMessage(text, msgNum, inserts...) != nullptr) {
      instrObj.addMiscData(text);
      vltFree(text, __FILE__, __LINE__);
    }
  }
}

}  // namespace

// The result is 0 whether a name was read, was already there or the input ended, so a caller has
// to look at the buffer to learn which.
int DoLoginDialogPI(loginStruct_t* login) {
  if (login->nodeBuffer == nullptr || login->nodeCapacity == 0) return 0;
  if (login->nodeBuffer[0] != '\0') return 0;
  clErrPrintf(11083);
  readName(login->nodeBuffer, login->nodeCapacity, kNodeNameLimit, true);
  return 0;
}

// Differs from DoLoginDialogPI only when the name is already set: it is then shown on standard
// output instead of being passed over in silence.
int DoLoginDialog(loginStruct_t* login) {
  if (login->nodeBuffer != nullptr && login->nodeBuffer[0] != '\0') {
    nlprintf(11084, login->nodeBuffer);
    fflush(stdout);
    return 0;
  }
  return DoLoginDialogPI(login);
}

int DoUserIdLoginDialog(loginStruct_t* login) {
  if (login->userIdBuffer == nullptr || login->userIdCapacity == 0) return 0;
  if (login->userIdBuffer[0] != '\0') return 0;
  clErrPrintf(11221, login->nodeBuffer != nullptr ? login->nodeBuffer : "");
  readName(login->userIdBuffer, login->userIdCapacity, static_cast<int>(login->userIdCapacity) - 1,
           true);
  return 0;
}

int DoNasUserIdLoginDialog(loginStruct_t* login) {
  if (login->userIdBuffer == nullptr || login->userIdCapacity == 0) return 0;
  if (login->userIdBuffer[0] != '\0') return 0;
  const char* nas = login->name != nullptr ? login->name : "";
  const char* node = login->nodeBuffer != nullptr ? login->nodeBuffer : "";
  fputs("\n", stderr);
  // The node name goes in twice because the message shows it in two places.
  clErrPrintf(11148, nas, node, node);
  readName(login->userIdBuffer, login->userIdCapacity, static_cast<int>(login->userIdCapacity) - 1,
           true);
  return 0;
}

// Reads one password into a cleared buffer. Being unable to prompt, having no buffer and getting
// an empty answer share the code 137, while a failed read gives 173.
int DoPassword(const char* userId, char* password, uint16_t size, int admin) {
  fflush(stdout);
  fflush(stderr);
  if (!canPrompt()) return cannotPrompt();
  if (password == nullptr || size == 0) return kNoPassword;
  memset(password, 0, size);
  const char* user = userId != nullptr ? userId : "";
  clErrPrintf(admin ? 11219 : 11085, user);
  int rc = clUtReadPassword(password, size);
  fputs("\n\n", stderr);
  fflush(stderr);
  if (rc != 0) {
    // A failed read may have left part of the secret behind, so the whole buffer is cleared, not
    // just its first byte.
    wipe(password, size);
    printf("\n");
    nlprintf(1839);
    return kTerminalFailed;
  }
  return password[0] != '\0' ? 0 : kNoPassword;
}

int GetNewPassword(char* password, uint16_t size, int promptMsg) {
  if (!canPrompt()) return cannotPrompt();
  if (password == nullptr || size == 0) return kNoPassword;
  char work[kConfirmSize];
  memset(work, 0, sizeof work);
  // The second entry is read into work, so the size passed is the smaller of the two: 64 for a
  // 64-byte password buffer, 65 for one of 500 bytes.
  uint16_t confirmSize = size < kConfirmSize ? size : kConfirmSize;
  int result = kTerminalFailed;
  clErrPrintf(promptMsg);
  if (clUtReadPassword(password, size) != 0) {
    wipe(password, size);
    return kTerminalFailed;
  }
  int failures = 0;
  // Each round compares one new password with one confirmation, and a failed round asks for both
  // again. The input new1, bad, new1, bad, new1, bad fails three times and ends with -1.
  for (;;) {
    fputs("\n", stderr);
    clErrPrintf(11346);
    if (clUtReadPassword(work, confirmSize) != 0) {
      result = kTerminalFailed;
      break;
    }
    fputs("\n", stderr);
    bool same = strcmp(work, password) == 0;
    // Two empty entries are equal as well, but they count as a failed round.
    if (same && password[0] != '\0') {
      result = 0;
      break;
    }
    if (++failures >= kTries) {
      clErrPrintf(3015);
      result = kNotConfirmed;
      break;
    }
    // If the entries are the same at this point, both were empty, which has its own message;
    // otherwise they differ.
    clErrPrintf(same ? 1051 : 11311);
    clErrPrintf(promptMsg);
    if (clUtReadPassword(password, size) != 0) {
      result = kTerminalFailed;
      break;
    }
  }
  // All exits from the loop meet here. The earlier returns need no wipe of work, because nothing
  // has been read into it by then.
  wipe(work, sizeof work);
  if (result != 0) wipe(password, size);
  return result;
}

int DoPasswordExpDialog(loginStruct_t* login) {
  clErrPrintf(11344);
  if (optionsP != nullptr && optionsP->passwordAccess == 1 && !optionsP->virtualNodeName)
    clErrPrintf(1835, optionsP->serverName);
  // The one size serves both reads below, so the current-password buffer must be at least as large
  // as newPasswordCapacity says.
  uint16_t size = size16(login->newPasswordCapacity);
  // The current password goes where the session layer keeps it for the change.
  char* current = const_cast<char*>(login->currentPassword);
  int rc = DoPassword(login->name, current, size, login->userIdFlag);
  if (rc != 0) return rc;
  return GetNewPassword(login->newPasswordBuffer, size, 11345);
}

// Asks only for what is missing. With both passwords present nothing is read; with just the new
// one present only the current one is asked; with just the current one present only the new one
// is.
int DoNewPassword(loginStruct_t* login) {
  uint16_t size = size16(login->newPasswordCapacity);
  bool haveNew = login->newPasswordBuffer != nullptr && login->newPasswordBuffer[0] != '\0';
  if (login->currentPassword == nullptr || login->currentPassword[0] == '\0') {
    char* current = const_cast<char*>(login->currentPassword);
    int rc = DoPassword(login->name, current, size, login->userIdFlag);
    // Ends the dialog on a failed read, and also on success when the new password was supplied
    // beforehand.
    if (rc != 0 || haveNew) return rc;
  } else if (haveNew) {
    return 0;
  }
  return GetNewPassword(login->newPasswordBuffer, size, 11345);
}

int DoOpenRegDialog(loginStruct_t* login) {
  clErrPrintf(11329, login->name != nullptr ? login->name : "");
  // The contact is asked only after the password has been confirmed, so a failure here leaves the
  // contact buffer untouched.
  int rc = GetNewPassword(login->passwordBuffer, size16(login->passwordCapacity), 11086);
  if (rc != 0) return rc;
  clErrPrintf(11087);
  // The contact buffer holds 256 bytes whatever its size field says.
  readName(login->contactBuffer, kContactLimit + 1, kContactLimit, false);
  return 0;
}

int DoLoginSuccessful(loginStruct_t* login) {
  bool show = login->connected == 1;
  // The dates and lines are built if either the user or the instrumentation report wants them.
  if (!show && !TEST_INSTRUMENT.on) return 0;
  char date[kDateTextSize], time[kDateTextSize], date2[kDateTextSize], time2[kDateTextSize];
  dateFmt(&login->serverDate, date, time);
  dateFmt(&login->lastAccessDate, date2, time2);
  const char* name = login->serverName != nullptr ? login->serverName : "";
  const char* platform = login->serverType != nullptr ? login->serverType : "";
  summaryLine(show, 11109);
  summaryLine(show, 11110, name, platform);
  summaryLine(show, 11111, static_cast<int>(login->serverVersion),
              static_cast<int>(login->serverRelease), static_cast<int>(login->serverLevel),
              static_cast<int>(login->serverSublevel));
  // Values other than 1 and 2 give no compression line, so the summary has six lines or five.
  if (login->compression == 1) summaryLine(show, 11114);
  if (login->compression == 2) summaryLine(show, 11115);
  summaryLine(show, 11112, static_cast<const char*>(date), static_cast<const char*>(time));
  summaryLine(show, 11113, static_cast<const char*>(date2), static_cast<const char*>(time2));
  if (show) fflush(stdout);
  return 0;
}

int vltcLoginCallback(int request, loginStruct_t* login) {
  if (login == nullptr) return 0;
  switch (request) {
    case kLoginLogIn:
      return DoLoginDialog(login);
    case kLoginPasswordExpired:
      return DoPasswordExpDialog(login);
    case kLoginAskPassword:
      return DoPassword(login->name, login->passwordBuffer, size16(login->passwordCapacity),
                        login->userIdFlag);
    case kLoginChangePassword:
      return DoNewPassword(login);
    case kLoginOpenRegistration:
      return DoOpenRegDialog(login);
    case kLoginReportStatus:
      return showNotice(login);
    case kLoginConnected:
      return DoLoginSuccessful(login);
    case kLoginConnectionInfo:
      return DoConnectionInfo(login);
    case kLoginWithUserId:
      // The node name comes first because the user id prompt displays it.
      DoLoginDialogPI(login);
      if (login->passwordPrompt == 1 || login->userIdFlag == 1) DoUserIdLoginDialog(login);
      return 0;
    case kLoginAgain:
      return DoLoginDialogPI(login);
    case kLoginNasUserId:
      if (login->passwordPrompt == 1 || login->userIdFlag == 1) DoNasUserIdLoginDialog(login);
      return 0;
    case kLoginProxyStatus:
      return showProxyResult(login);
    default:
      return 0;
  }
}

// Asks for the administrator's user id and password and puts them in the session. A caller that
// keeps the obtained flag between calls is prompted until one call succeeds; after that the call
// returns 0 at once.
int clPromptForAdminUser(Sess_o* sess, int* obtained) {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "=========> Entering clPromptForAdminUser()\n");
  if (obtained != nullptr && *obtained == 1) return 0;
  char node[kLoginNameCapacity + 1] = "";
  char user[kLoginNameCapacity + 1] = "";
  char password[kLoginPasswordCapacity + 1] = "";
  char nas[kLoginNameCapacity + 1] = "";
  if (optionsP != nullptr) snprintf(node, sizeof node, "%s", optionsP->nodeName);
  loginStruct_t login{};
  login.nodeBuffer = node;
  login.nodeCapacity = sizeof node;
  login.userIdBuffer = user;
  login.userIdCapacity = sizeof user;
  login.passwordBuffer = password;
  login.passwordCapacity = sizeof password;
  // This alone makes the callback ask for the user id, whatever userIdFlag turns out to be.
  login.passwordPrompt = 1;
  login.userIdFlag = sess != nullptr && sess->sessGetUint8(kAttrSignOnDetail) == 0 ? 1 : 0;
  const char* apiNode = sess != nullptr ? sess->sessGetString(kAttrApiNode) : "";
  if (apiNode != nullptr && apiNode[0] != '\0') {
    snprintf(nas, sizeof nas, "%s", apiNode);
    login.name = nas;
    vltcLoginCallback(kLoginNasUserId, &login);
  } else {
    vltcLoginCallback(kLoginWithUserId, &login);
  }
  // Pressing Enter at the user id prompt selects the node name: an empty answer on node NODEA
  // signs on as NODEA.
  if (user[0] == '\0') snprintf(user, sizeof user, "%s", node);
  if (sess != nullptr) {
    sess->sessSetBool(kAttrUserAuth, 1);
    sess->sessSetUint8(kAttrAuthIdentity, 2);
    sess->sessSetString(kAttrUserId, user);
  }
  int rc = DoPassword(user, password, sizeof password, 1);
  // Runs after a failed prompt too; the buffer is then empty, so the session receives an empty
  // password.
  if (sess != nullptr) sess->sessSetPassword(password);
  wipe(password, sizeof password);
  // Only a password actually read counts as obtained: a failed prompt must
  // be asked again at the next administrator sign-on.
  if (obtained != nullptr && rc == 0) *obtained = 1;
  return rc;
}
