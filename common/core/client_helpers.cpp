/*
 * Answers whether a kind of object may take part in a client function, and holds small independent
 * helpers for passwords, wildcards, signals and the archive description. clmCheckNodeType runs its
 * rules in a fixed order and returns the first refusal: system information, the row of the node
 * type, the proxy flag, then the include/exclude list. The rows ask the platform through wrappers
 * that prefer a function in the shared seams variable and otherwise make the real call.
 */
#include "common/core/client_helpers.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_subsystem.h"
#include "common/files/system_object_support.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/file_hooks.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"

// The header's extern declarations give both arrays external linkage, which a const array at
// namespace scope would otherwise lack. The narrow and wide texts must stay the same, or the two
// isValidEncryptPwd overloads would disagree.
const char validEncryptPwdChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";
const wchar_t validEncryptPwdCharsW[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";

namespace {

constexpr int kMsgArchiveDate = 11174;

int realSupportArray(uint8_t* support, int* count) {
  return piGetSupportArray(getPiGlobalTableHandle(), support, count);
}
int realIsRootUser() { return getuid() == 0 ? 1 : 0; }
int realClusterEnabled() { return fsubIsClusterEnabled() ? 1 : 0; }

// Value-initialised, so the members start null and the wrappers below make the real calls. No lock
// guards it: replace it only while no check is running.
core::clmPlatformSeams seams{};

osSystemInfo_t* systemInfo() {
  return seams.systemInfo != nullptr ? seams.systemInfo() : dsGetSystemInfo();
}
int supportsImage() { return seams.supportsImage != nullptr ? seams.supportsImage() : psSupportsImage(); }
int rawImageSupported() {
  return seams.rawImageSupported != nullptr ? seams.rawImageSupported() : psRawImgSupported();
}
int isRootUser() { return seams.isRootUser != nullptr ? seams.isRootUser() : realIsRootUser(); }
int supportArray(uint8_t* support, int* count) {
  return seams.supportArray != nullptr ? seams.supportArray(support, count)
                                       : realSupportArray(support, count);
}
int clusterEnabled() {
  return seams.clusterEnabled != nullptr ? seams.clusterEnabled() : realClusterEnabled();
}
// The fallback asks isRootUser in turn, so a replaced root answer reaches it even when this seam
// is null.
int snapImageAvailable(Sess_o* sess) {
  return seams.snapImageAvailable != nullptr ? seams.snapImageAvailable(sess, 0)
                                             : clmCheckSnapImageAvailable(sess, 0);
}

// Without a session the answer is 0, so a rule that needs a server bit refuses.
int testFuncMap(Sess_o* sess, uint8_t bit) {
  return sess != nullptr ? sess->sessTestFuncMap(bit) : 0;
}

bool functionIn(int function, std::initializer_list<int> set) {
  for (int f : set)
    if (f == function) return true;
  return false;
}

// ---- The rows of the node-type table ----------------------------------------

// Image node types (9, 16, 22, 23).
int checkImageNode(uint8_t nodeType, int function, Sess_o* sess, const osSystemInfo_t* info) {
  // Function 21 is settled by the snapshot check and skips the plug-in and server rules below. 665
  // passes through; another refusal, such as 906 from a platform without snapshots, becomes 4312.
  if (function == 21) {
    int rc = snapImageAvailable(sess);
    if (rc == kClmRcSnapImagePending) return rc;
    return rc != 0 ? kClmRcNotApplicable : 0;
  }
  if (!functionIn(function, {0, 1, 2, 5, 14, 15, 17, 22, 25, 26, 27, 36, 41}))
    return kClmRcNotApplicable;
  if (supportsImage() == 0 || isRootUser() == 0) return kClmRcNotApplicable;
  // Filling the slots with the unused mark and starting the count at 0 makes an answer that writes
  // nothing read as no image plug-in. The count is tested before the slot because a slot at or
  // past it is not part of the answer.
  uint8_t support[kPiSupportSlots];
  memset(support, kPiSupportUnused, sizeof support);
  int count = 0;
  supportArray(support, &count);
  if (count <= kPiTypeImage || support[kPiTypeImage] == kPiSupportUnused)
    return kClmRcNotApplicable;
  // The flagged bit replaces the ordinary one and is not an addition: with imageFlag set, a server
  // with bit 10 but not 23 is refused.
  uint8_t bit = info->imageFlag != 0 ? kClmFuncMapImageFlagged : kClmFuncMapImage;
  if (testFuncMap(sess, bit) == 0) return kClmRcNotApplicable;
  if (nodeType == 9 && rawImageSupported() == 0) return kClmRcNotApplicable;
  return 0;
}

// A system-object row: the object is supported, the function is not one of
// those the row forbids, no cluster when the row asks, and the server has
// the row's function-map bit (0 for none).
int checkSystemObjectNode(uint8_t index, int function, std::initializer_list<int> forbidden,
                          bool noCluster, uint8_t bit, Sess_o* sess) {
  // Local reasons are tested before the server's, so an unsupported object gives 4312 even when
  // the server's bit is missing too.
  if (clmIsSupported(index) == 0 || functionIn(function, forbidden)) return kClmRcNotApplicable;
  if (noCluster && clusterEnabled() != 0) return kClmRcNotApplicable;
  if (bit != 0 && testFuncMap(sess, bit) == 0) return kClmRcServerLacksFunction;
  return 0;
}

int checkByNodeType(uint8_t n, int f, Sess_o* sess, const osSystemInfo_t* info) {
  // State rows also refuse function 36. The arrays behind these lists live as long as the two
  // locals, which covers the calls below.
  const std::initializer_list<int> objectFunctions = {3, 13, 30, 31, 32};
  const std::initializer_list<int> stateFunctions = {3, 13, 30, 31, 32, 36};
  switch (n) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 18:
      return 0;
    case 9: case 16: case 22: case 23:
      return checkImageNode(n, f, sess, info);
    case 10: return checkSystemObjectNode(3, f, objectFunctions, false, 0, sess);
    case 14: return checkSystemObjectNode(1, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 15: return checkSystemObjectNode(5, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 17: return checkSystemObjectNode(2, f, objectFunctions, false, 0, sess);
    case 28: return checkSystemObjectNode(9, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 29: return checkSystemObjectNode(8, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 33: return checkSystemObjectNode(12, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 34: return checkSystemObjectNode(13, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 35: return checkSystemObjectNode(14, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 11: return checkSystemObjectNode(4, f, objectFunctions, false, kClmFuncMapSystemObjects, sess);
    case 13: return checkSystemObjectNode(0, f, stateFunctions, true, 0, sess);
    case 30: return checkSystemObjectNode(10, f, stateFunctions, false, kClmFuncMapSystemObjects, sess);
    case 31: return checkSystemObjectNode(11, f, stateFunctions, false, kClmFuncMapSystemObjects, sess);
    case 36: return checkSystemObjectNode(15, f, stateFunctions, false, kClmFuncMapSystemObjects, sess);
    case 39: return checkSystemObjectNode(17, f, stateFunctions, true, kClmFuncMapSystemState, sess);
    // Function 31 is left out of this row's list and so is allowed, unlike in the other
    // system-object rows.
    case 41: return checkSystemObjectNode(18, f, {3, 13, 30, 32, 36}, true, kClmFuncMapSystemState, sess);
    case 12: case 19: case 21:
      return functionIn(f, {13, 30, 31, 32, 36, 41}) ? kClmRcNotApplicable : 0;
    case 20:
      if (functionIn(f, {13, 30, 32})) return kClmRcNotApplicable;
      // A missing bit gives 4312 here, not the 3030 of the system-object rows.
      return testFuncMap(sess, kClmFuncMapImage) != 0 ? 0 : kClmRcNotApplicable;
    default:  // 0, 24-27, 32, 37, 38, 40 and above 41
      return kClmRcNotApplicable;
  }
}

// Lists the same node types that checkByNodeType sends to checkSystemObjectNode; a new row there
// needs its case here, or a proxy operation would let it through.
bool isProxyRefused(uint8_t n) {
  switch (n) {
    case 10: case 11: case 13: case 14: case 15: case 17: case 28: case 29: case 30: case 31:
    case 33: case 34: case 35: case 36: case 39: case 41:
      return true;
    default:
      return false;
  }
}

// These are the rows that need kClmFuncMapSystemObjects. Types 10, 13, 17, 39 and 41 are system
// objects too, but the include/exclude list is not asked about them.
bool isExcludable(uint8_t n) {
  switch (n) {
    case 11: case 14: case 15: case 28: case 29: case 30: case 31: case 33: case 34: case 35:
    case 36:
      return true;
    default:
      return false;
  }
}

const inclExclObj* sessionLists(Sess_o* sess) {
  if (sess == nullptr || sess->sessOptions == nullptr) return nullptr;
  return sess->sessOptions->inclExcl;
}

// The include/exclude answers treat a missing list as excluding: a session
// whose options were never read must not reach a system object by default.
bool sysObjExcluded(Sess_o* sess, uint32_t type) {
  const inclExclObj* lists = sessionLists(sess);
  return lists == nullptr || lists->CheckSysObjExclude(type) == 0;
}

}  // namespace

namespace core {
// Copies the struct, so the caller's own need not outlive the call.
void clmSetPlatformSeams(const clmPlatformSeams* newSeams) {
  seams = newSeams != nullptr ? *newSeams : clmPlatformSeams{};
}
}  // namespace core

void GenDefaultArchDescription(char* description) {
  if (description == nullptr) return;
  nfDate today;
  dateLocal(&today);
  char dateText[kDateTextSize] = "";
  dateFmt(&today, dateText, nullptr);
  // Still null after nlsprintf means that the message could not be built; otherwise the text is
  // this function's to free.
  char* text = nullptr;
  nlsprintf(text, kMsgArchiveDate, dateText);
  core::copyBounded(description, kClmArchDescriptionSize, text != nullptr ? text : dateText);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

int install_sig_handler(int signalNumber, void (*handler)(int), int /*flags*/) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART is not set, so a blocking system call that the handler interrupts can fail with
  // EINTR.
  action.sa_flags = SA_NOCLDSTOP;
  return sigaction(signalNumber, &action, nullptr);
}

int clmAnyWildCards(const char* name) {
  if (name == nullptr) return 0;
  return strpbrk(name, "*?\x18\x19") != nullptr ? 1 : 0;
}

int isValidEncryptPwd(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  // strspn gives the length of the leading run of accepted characters, so the character at that
  // index is the terminator just when the whole text passed. For "two words" the index is 3, the
  // space, and the answer is 0.
  return text[strspn(text, validEncryptPwdChars)] == '\0' ? 1 : 0;
}

int isValidEncryptPwd(const wchar_t* text) {
  if (text == nullptr || text[0] == L'\0') return 0;
  return text[wcsspn(text, validEncryptPwdCharsW)] == L'\0' ? 1 : 0;
}

int clmCheckNodeType(uint8_t nodeType, int function, Sess_o* sess) {
  const osSystemInfo_t* info = systemInfo();
  if (info == nullptr) return kClmRcNoMemory;
  int rc = checkByNodeType(nodeType, function, sess, info);
  if (rc != 0) return rc;
  // The proxy comes before the list: a type that is both refused under a proxy and excluded gives
  // 5749, not 196.
  if (sess != nullptr && sess->sessGetBool(kClmSessProxyActive) != 0 && isProxyRefused(nodeType)) {
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_PROXY, "clmCheckNodeType: Proxy on. Cannot backup system object type: %d\n", nodeType);
    return kClmRcProxySystemObject;
  }
  if (isExcludable(nodeType) && sysObjExcluded(sess, MapNodeToSysObjType(nodeType)))
    return kClmRcExcluded;
  return 0;
}

int clmIsSupported(uint8_t index) {
  return seams.systemObjectSupported != nullptr ? seams.systemObjectSupported(index)
                                                : IsSupportedSystemObjType(index);
}

// A mask is not split into its types: 0x60 is no single type, maps to node type 13 and is checked
// as that.
int clmCheckSysObjectType(uint32_t typeBit, Sess_o* sess) {
  return clmCheckNodeType(MapSysObjTypeToNode(typeBit), 2, sess);
}

// No path returns 0, so by way of checkImageNode the real check ends as 4312 for function 21.
int clmCheckSnapImageAvailable(Sess_o* /*sess*/, int /*flag*/) {
  if (psSupportsSnapshot() == 0) return kClmRcNoSnapshots;
  return isRootUser() != 0 ? kClmRcRootSnapImage : kClmRcNotRoot;
}

int clmCheckValidSystemWriter(const char* writerName, Sess_o* sess) {
  const inclExclObj* lists = sessionLists(sess);
  if (lists == nullptr || lists->CheckSysWriterExclude(writerName) == 0) return kClmRcExcluded;
  return 0;
}
