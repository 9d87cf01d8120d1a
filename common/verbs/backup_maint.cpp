/*
 * Builds and sends the verbs that delete, update, rebind, rename and group backup objects. The
 * builders share one path: check the arguments and, for the enhanced rename and the group verb,
 * the server's function map, trace the request, start a Build on the session, write the fixed
 * fields at their offsets, append names and other data whose references sit in the fixed part,
 * then send. Refusals come before start() where possible and simply return; once start() has
 * succeeded, a failure to add data must leave through abandon(). The helpers in the unnamed
 * namespace hold the checks and the name handling that several builders share.
 */
#include "common/verbs/backup_maint.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/ps_string.h"
#include "common/verbs/backup_verb_support.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"

using backup_verbs::Build;
using backup_verbs::Names;

namespace {

// Each pair is a verb code and the length of its fixed part; appended data comes after that
// length. A builder's fixed offsets must end within it: BackDel's last field starts at 17, takes
// four bytes and so ends exactly at 21.
constexpr uint32_t kBackDel = 140, kBackDelLength = 21;
constexpr uint32_t kBackRebind = 144, kBackRebindLength = 25;
constexpr uint32_t kBackUpd = 145, kBackUpdLength = 31;
constexpr uint32_t kBackRename = 150, kBackRenameLength = 25;
constexpr uint32_t kBackRenameEnhanced = 151, kBackRenameEnhancedLength = 43;
constexpr uint32_t kGroupHandler = 0x3E00, kGroupHandlerLength = 47;

constexpr uint8_t kServerBitGrouping = 15;      // server version 3.7.3, logical file grouping
constexpr uint8_t kServerBitRenameEnhanced = 18;  // server version 3.7.4.0
constexpr uint8_t kServerBitGroupLeader = 23;   // server version 5.1
constexpr uint8_t kServerBitForceMerge = 25;    // force rename merge

// A rename carries two pairs of names in one verb; these kinds mark the new pair, while the old
// pair goes with kFieldHl and kFieldLl.
constexpr uint8_t kFieldNewHl = 6;
constexpr uint8_t kFieldNewLl = 7;
constexpr uint32_t kIdBytes = 8;
constexpr uint8_t kGroupVersionLeader = 1;

// A Unicode file space's names once converted: the path with 9 and the name
// with 7 bytes of the server's own must stay within these.
constexpr int32_t kFsCsUnicode = 1;
constexpr int kConvertCodePage = 8;
constexpr size_t kMaxConvertedPath = 8192;
constexpr size_t kMaxConvertedName = 512;
constexpr size_t kPathOverhead = 9;
constexpr size_t kNameOverhead = 7;

// Trace messages: names, type and group before the build; the failed send.
constexpr int kMsgBackDelNames = 20083;
constexpr int kMsgBackDelSendFailed = 20084;
constexpr int kMsgBackDelType = 20088;
constexpr int kMsgBackRebindNames = 20093;
constexpr int kMsgBackRebindType = 20094;
constexpr int kMsgBackRebindSendFailed = 20096;
constexpr int kMsgBackUpdNames = 20097;
constexpr int kMsgBackUpdType = 20098;
constexpr int kMsgBackUpdSendFailed = 20099;

// The order must follow the kGroupAction and kGroupType constants, because both tables are indexed
// by value. Actions start at 1 and are looked up at action - 1; types start at 0 and are used
// directly. A longer name than IMAGEDELTA (10 characters) must still fit kGroupNameSize with its
// terminator.
const char* const kGroupActionNames[] = {"BEGIN", "OPEN", "CLOSE", "ADD", "ASSIGNTO", "REMOVE"};
const char* const kGroupTypeNames[] = {"NONE", "DELTA", "PEER", "IMAGEDELTA", "ATTR"};

// A caller's guarantee, refused instead of trusted.
int refuseBroken(const char* who, const char* broken) {
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the request breaks %s\n", who, broken);
  return kVerbRcBadParm;
}

// Shared by the verbs whose failed send has a numbered message; the renames and the group verb
// write their own text. The send's code goes back to the caller unchanged.
int sendLogged(Build* build, int msgNum) {
  int rc = build->send();
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, msgNum, rc);
  return rc;
}

// The byte length of a name once converted from wide characters, or -1 when
// the conversion fails (always, on this platform).
long convertedLength(const char* name) {
  // With a null target mbstowcs only counts, and leaves the terminator out of the count; that is
  // why the buffer below gets one element more. It gives -1 for bytes that are no valid character
  // in the current locale.
  size_t wide = mbstowcs(nullptr, name, 0);
  if (wide == static_cast<size_t>(-1)) return -1;
  std::vector<wchar_t> text(wide + 1, L'\0');
  mbstowcs(text.data(), name, wide + 1);
  // MB_LEN_MAX bounds the bytes one wide character can need, so the buffer is sized for the worst
  // case before the real length is known.
  std::vector<char> out(wide * MB_LEN_MAX + 1, '\0');
  // Goes in as the size of the buffer and is read back after the call as the converted length.
  uint32_t length = static_cast<uint32_t>(out.size());
  if (cvtFromWide(kConvertCodePage, text.data(), out.data(), &length) != 0) return -1;
  return static_cast<long>(length);
}

// Applies only to Unicode file spaces, where both names must be set because mbstowcs reads them.
// If either name cannot be converted there is no length to judge, and the pair passes.
int checkConvertedNames(const fileSpec_t* spec) {
  if (spec->fsCsType != kFsCsUnicode) return 0;
  long hl = convertedLength(spec->hl);
  long ll = convertedLength(spec->ll);
  if (hl < 0 || ll < 0) return 0;
  // The server's own bytes count towards the limits. A converted path of 8183 bytes gives 8192 and
  // passes, 8184 gives 8193 and is refused; for the name the last good length is 505, which gives
  // 512.
  size_t hlSum = static_cast<size_t>(hl) + kPathOverhead;
  size_t llSum = static_cast<size_t>(ll) + kNameOverhead;
  if (hlSum <= kMaxConvertedPath && llSum <= kMaxConvertedName) return 0;
  // The lengths traced are the sums with the overhead included. The refusal itself does not depend
  // on tracing.
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "cuBackDel(): The filename for '%s%s%s'  is too long (hl=%d ll=%d).\n", spec->fs,
             spec->hl, spec->ll, static_cast<int>(hlSum), static_cast<int>(llSum));
  return kFieldRcNameTooLong;
}

// The names of a rename, old or new: inserted only when either exists.
int renameNames(Build* build, uint32_t hlRef, uint32_t llRef, const char* hl, const char* ll,
                char delimiter, int32_t fsCsType, uint8_t hlKind, uint8_t llKind,
                encode_t llMode) {
  // This form of Names gets neither session nor file specification, so no file space's case rule
  // is applied to a rename. When neither name exists, returning 0 lets the caller go on with both
  // references unset.
  Names names(hl, ll, delimiter);
  if (!names.present) return 0;
  return build->names(hlRef, llRef, names, fsCsType, hlKind, llKind, llMode);
}

// strcmp and %s both need a real string, so a null name is compared and traced as an empty one.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Both parts must match for a rename to count as unchanged. A null name equals an empty one, but
// case counts: renaming /a to /A is a real change and is sent.
bool sameRename(const char* oldHl, const char* oldLl, const char* newHl, const char* newLl) {
  return strcmp(orEmpty(oldHl), orEmpty(newHl)) == 0 &&
         strcmp(orEmpty(oldLl), orEmpty(newLl)) == 0;
}

void traceRenameNames(const char* oldHl, const char* oldLl, const char* newHl,
                      const char* newLl) {
  trPrintf(__FILE__, __LINE__, "              Old Path: %s Old Name: %s\n", orEmpty(oldHl),
           orEmpty(oldLl));
  trPrintf(__FILE__, __LINE__, "              New Path: %s New Name: %s\n", orEmpty(newHl),
           orEmpty(newLl));
}

}  // namespace

int cuBackDel(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup) {
  if (spec->fsID == 0) return refuseBroken("cuBackDel", "fileSpec->fsID != NULL_FSID");
  if (copyGroup == 0) return refuseBroken("cuBackDel", "copyGroup != NULL_COPYGROUP");
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trNlsPrintf(__FILE__, __LINE__, kMsgBackDelNames, spec->fsID, spec->hl, spec->ll);
    trNlsPrintf(__FILE__, __LINE__, kMsgBackDelType, cuObjTypeName(typeName, objType), copyGroup);
  }
  // Runs before the Build exists, so a name that is too long can be returned directly with nothing
  // to abandon.
  int rc = checkConvertedNames(spec);
  if (rc != 0) return rc;
  // Passing the session and the specification lets Names apply the case rule. On a
  // case-insensitive file space the backup client's /User and /a.Txt travel as /USER/ and A.TXT,
  // while the specification keeps its own spelling.
  Names names(spec->hl, spec->ll, spec->dirDelimiter, sess, spec);
  Build build(sess, kBackDel, kBackDelLength, "cuBackDel");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetFour(verb + 4, spec->fsID);
  verb[8] = objType;
  SetFour(verb + 17, copyGroup);
  // The references take four bytes each, hl at 9 to 12 and ll at 13 to 16, right before the copy
  // group at 17. Without names both stay zero.
  if (names.present) rc = build.names(9, 13, names, spec->fsCsType);
  if (rc != 0) return build.abandon(rc);
  return sendLogged(&build, kMsgBackDelSendFailed);
}

int cuBackUpd(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
              const char* owner, const uint8_t* objInfo, uint32_t objInfoLength,
              uint16_t actionVector) {
  if (spec->fsID == 0) return refuseBroken("cuBackUpd", "fileSpec->fsID != NULL_FSID");
  if (copyGroup == 0) return refuseBroken("cuBackUpd", "copyGroup != NULL_COPYGROUP");
  // The length counts only together with a pointer; with a null objInfo any length is ignored.
  int rc = objInfo != nullptr
               ? backup_verbs::checkFieldLength("cuBackUpd", "objInfo", objInfoLength)
               : 0;
  if (rc != 0) return rc;
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trNlsPrintf(__FILE__, __LINE__, kMsgBackUpdNames, spec->fsID, spec->hl, spec->ll,
                owner != nullptr ? "UPDATING" : "-");
    trNlsPrintf(__FILE__, __LINE__, kMsgBackUpdType, cuObjTypeName(typeName, objType), copyGroup,
                objInfo != nullptr ? "UPDATING" : "-", actionVector);
  }
  // Unlike delete and rebind, no session or specification is passed, so the names go out in the
  // case they were given.
  Names names(spec->hl, spec->ll, spec->dirDelimiter);
  Build build(sess, kBackUpd, kBackUpdLength, "cuBackUpd");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetFour(verb + 4, spec->fsID);
  verb[8] = objType;
  SetFour(verb + 17, copyGroup);
  SetTwo(verb + 21, actionVector);
  if (names.present) rc = build.names(9, 13, names, spec->fsCsType);
  // Each optional field is added only while rc is still 0, so the first failure is the one handed
  // to abandon() and nothing is appended after it.
  if (rc == 0 && owner != nullptr)
    rc = build.text(23, kFieldOwner, NOENCODE, owner, spec->fsCsType);
  if (rc == 0 && objInfo != nullptr) rc = build.binary(27, objInfo, objInfoLength);
  if (rc != 0) return build.abandon(rc);
  return sendLogged(&build, kMsgBackUpdSendFailed);
}

int cuBackRebind(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                 uint32_t newMgmtClass) {
  if (spec->fsID == 0) return refuseBroken("cuBackRebind", "fileSpec->fsID != NULL_FSID");
  if (copyGroup == 0) return refuseBroken("cuBackRebind", "copyGroup != NULL_COPYGROUP");
  if (newMgmtClass == 0) return refuseBroken("cuBackRebind", "newMgmtClass != NULL_MGMTCLASS");
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trNlsPrintf(__FILE__, __LINE__, kMsgBackRebindNames, spec->fsID, spec->hl, spec->ll);
    trNlsPrintf(__FILE__, __LINE__, kMsgBackRebindType, cuObjTypeName(typeName, objType),
                copyGroup, newMgmtClass);
  }
  // Uses the same case rule as cuBackDel, so both verbs name an object in the same spelling.
  Names names(spec->hl, spec->ll, spec->dirDelimiter, sess, spec);
  Build build(sess, kBackRebind, kBackRebindLength, "cuBackRebind");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetFour(verb + 4, spec->fsID);
  verb[8] = objType;
  SetFour(verb + 17, copyGroup);
  // The new class follows the copy group and fills bytes 21 to 24, the end of the 25-byte fixed
  // part.
  SetFour(verb + 21, newMgmtClass);
  int rc = names.present ? build.names(9, 13, names, spec->fsCsType) : 0;
  if (rc != 0) return build.abandon(rc);
  return sendLogged(&build, kMsgBackRebindSendFailed);
}

int cuBackRename(Sess_o* sess, uint32_t fsID, uint8_t objType, const char* oldHl,
                 const char* oldLl, const char* newHl, const char* newLl) {
  if (fsID == 0) return refuseBroken("cuBackRename", "fsID != NULL_FSID");
  // Comes after the file-space check, so a zero fsID is refused even when the names are equal. The
  // 0 returned here looks the same as a successful send.
  if (sameRename(oldHl, oldLl, newHl, newLl)) return 0;
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trPrintf(__FILE__, __LINE__, "cuBackRename: fsID: %lu, objType: %s\n",
             static_cast<unsigned long>(fsID), cuObjTypeName(typeName, objType));
    traceRenameNames(oldHl, oldLl, newHl, newLl);
  }
  Build build(sess, kBackRename, kBackRenameLength, "cuBackRename");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetFour(verb + 4, fsID);
  verb[8] = objType;
  // This form has no parameter for delimiter or code set, so it always uses '/' and 0. ENCODE
  // turns a '*' in the old name into the byte 0x18, so x*y travels as x, 0x18, y; the new name
  // below keeps its '*'.
  int rc = renameNames(&build, 9, 13, oldHl, oldLl, '/', 0, kFieldHl, kFieldLl, ENCODE);
  if (rc == 0)
    rc = renameNames(&build, 17, 21, newHl, newLl, '/', 0, kFieldNewHl, kFieldNewLl, NOENCODE);
  if (rc != 0) return build.abandon(rc);
  rc = build.send();
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "cuBackRename: Received rc: %d trying to send BackRename verb\n", rc);
  return rc;
}

int cuBackRenameEnhanced(Sess_o* sess, uint8_t fsCsType, uint32_t fsID, uint8_t objType,
                         const char* oldHl, const char* oldLl, const char* newHl,
                         const char* newLl, int merge, char dirDelimiter) {
  // Tested before everything else: a server without the bit gives 58 even for a zero fsID or an
  // unchanged name.
  if (!sess->sessTestFuncMap(kServerBitRenameEnhanced)) return kVerbRcNotSupported;
  if (fsID == 0) return refuseBroken("cuBackRenameEnhanced", "fsID != NULL_FSID");
  if (sameRename(oldHl, oldLl, newHl, newLl)) return 0;
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trPrintf(__FILE__, __LINE__, "cuBackRenameEnhanced: fsID: %lu, merge: %s objType: %s\n",
             static_cast<unsigned long>(fsID), merge ? "TRUE" : "FALSE",
             cuObjTypeName(typeName, objType));
    traceRenameNames(oldHl, oldLl, newHl, newLl);
  }
  Build build(sess, kBackRenameEnhanced, kBackRenameEnhancedLength, "cuBackRenameEnhanced");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  // Decides which of two bytes carries merge, and the version byte must agree with it. With merge
  // 1, a forced request writes 1 at 4, 0 at 26 and 1 at 27; any other writes 0, 1 and 0.
  bool forced = sess->sessTestFuncMap(kServerBitForceMerge) && cuGetClientType(sess) != CLAPI;
  verb[4] = forced ? 1 : 0;
  SetFour(verb + 5, fsID);
  verb[9] = objType;
  verb[26] = forced ? 0 : static_cast<uint8_t>(merge);
  verb[27] = forced ? static_cast<uint8_t>(merge) : 0;
  // The offsets lie one higher than in BackRename because byte 4 holds the version. Neither pair
  // is encoded, so a '*' in the old name stays as it is.
  int rc = renameNames(&build, 10, 14, oldHl, oldLl, dirDelimiter, fsCsType, kFieldHl, kFieldLl,
                       NOENCODE);
  if (rc == 0)
    rc = renameNames(&build, 18, 22, newHl, newLl, dirDelimiter, fsCsType, kFieldNewHl,
                     kFieldNewLl, NOENCODE);
  if (rc != 0) return build.abandon(rc);
  rc = build.send();
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "cuBackRenameEnhanced: Received rc: %d trying to send BackRenameEnhanced verb\n",
                rc);
  return rc;
}

int cuGroupHandler(Sess_o* sess, uint16_t action, uint8_t groupType, const uint64_t* leaderId,
                   LinkedList_t* members) {
  // Arguments are judged before the server's bits, so a bad action or type gives 109 whatever the
  // server supports. The range check also keeps both values within the name tables.
  if (action < kGroupActionBegin || action > kGroupActionRemove || groupType > kGroupTypeAttr)
    return kVerbRcBadParm;
  if (!sess->sessTestFuncMap(kServerBitGrouping)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "cuGroupHandler: server downlevel.\n");
    return kVerbRcNotSupported;
  }
  char actionName[kGroupNameSize], typeName[kGroupNameSize];
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "cuGroupHandler: action: %s, type: %s\n",
             GroupActionString(action, actionName), GroupTypeString(groupType, typeName));
  // OPEN and CLOSE carry only action and type; a leader or member list passed with them is ignored
  // and needs no function-map bit 23.
  bool leaderAction = action != kGroupActionOpen && action != kGroupActionClose;
  // The ids are collected before the Build starts, so a member without data can still be refused
  // by a plain return.
  std::vector<uint8_t> ids;
  uint32_t count = 0;
  if (leaderAction) {
    if (!sess->sessTestFuncMap(kServerBitGroupLeader)) {
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "cuGroupHandler: server downlevel.\n");
      return kVerbRcNotSupported;
    }
    if (leaderId == nullptr) return refuseBroken("cuGroupHandler", "a leader id for the action");
    // A null list and an empty one both give 0 and lead to the same verb.
    count = members != nullptr ? llGetNumItems(members) : 0;
    // A list the 16-bit reference cannot describe is refused, not wrapped.
    if (count > backup_verbs::kMaxFieldLength / kIdBytes)
      return backup_verbs::checkFieldLength("cuGroupHandler", "objList", count * kIdBytes);
    ids.resize(static_cast<size_t>(count) * kIdBytes);
    uint32_t at = 0;
    // Stops at the end of the list or at count, whichever comes first, so the writes stay inside
    // ids, which was sized from count.
    for (llNode_t* node = count > 0 ? llGetNextItem(members, nullptr) : nullptr;
         node != nullptr && at < count;
         node = llGetNextItem(members, node), ++at) {
      const auto* id = static_cast<const uint64_t*>(llGetData(members, node));
      if (id == nullptr) return refuseBroken("cuGroupHandler", "an id for every member");
      // Each id is split into two words, the high one first: 0x100000002 is written as 1 and then
      // 2.
      SetFour(&ids[at * kIdBytes], static_cast<uint32_t>(*id >> 32));
      SetFour(&ids[at * kIdBytes + 4], static_cast<uint32_t>(*id));
    }
  }
  Build build(sess, kGroupHandler, kGroupHandlerLength, "cuGroupHandler");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetTwo(verb + 12, action);
  verb[14] = groupType;
  int rc = 0;
  if (leaderAction) {
    // Written only together with a leader; for OPEN and CLOSE the version stays zero like the rest
    // of the leader fields.
    verb[15] = kGroupVersionLeader;
    SetFour(verb + 16, static_cast<uint32_t>(*leaderId >> 32));
    SetFour(verb + 20, static_cast<uint32_t>(*leaderId));
    // With no members the count and the list reference stay zero and the verb keeps its 47 bytes.
    if (count > 0) {
      SetFour(verb + 24, count);
      // Can still fail although count passed the check above, since the verb itself has a size
      // limit: without large verbs 4090 ids end at byte 32767, while 4091 are refused here and the
      // verb is abandoned.
      rc = build.binary(28, ids.data(), static_cast<uint32_t>(ids.size()));
    }
  }
  if (rc != 0) return build.abandon(rc);
  rc = build.send();
  if (rc != 0 && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "Received rc: %d trying to send VB_GroupHandler\n", rc);
  return rc;
}

char* GroupTypeString(uint8_t groupType, char* buffer) {
  // The type is unsigned, so one upper bound is enough to keep the index inside the table.
  const char* name = groupType <= kGroupTypeAttr ? kGroupTypeNames[groupType] : "UNKNOWN";
  snprintf(buffer, kGroupNameSize, "%s", name);
  return buffer;
}

char* GroupActionString(uint16_t action, char* buffer) {
  // Both bounds are needed: action 0 would otherwise index the table at -1. Action 4 reads entry
  // 3, ADD.
  const char* name = action >= kGroupActionBegin && action <= kGroupActionRemove
                         ? kGroupActionNames[action - 1]
                         : "UNKNOWN";
  snprintf(buffer, kGroupNameSize, "%s", name);
  return buffer;
}
