/*
 * Builds the archive verbs and sends them on a session: insert, delete, update, rename, two
 * queries and a signal for a list of objects. After its checks, a function takes a verb buffer
 * through Build, writes the fixed fields at their byte offsets, appends the variable fields
 * through references in the fixed part, and sends. The first field that fails stops the rest, and
 * the build is abandoned with that code. cuArchIns gathers its arguments in an Insert and picks
 * the insert verb by file-space name and server abilities.
 */
#include "common/verbs/archive_verbs.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/arith64.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/verbs/backup_verb_support.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"

using backup_verbs::Build;
using backup_verbs::Names;

namespace {

// Each pair is a verb code and the size of the verb's fixed part, and the offsets used below must
// stay inside it. For ArchDel, 4 header bytes and an 8-byte id make 12.
constexpr uint32_t kArchDel = 136, kArchDelLength = 12;
constexpr uint32_t kArchIns = 137, kArchInsLength = 47;
constexpr uint32_t kArchUpd = 138, kArchUpdLength = 26;
// Only the longer form has room for the key: its 4-byte reference at 67 would run past the 70
// bytes of the shorter one.
constexpr uint32_t kArchInsNorm = 146, kArchInsNormLength = 83, kArchInsNormOldLength = 70;
constexpr uint32_t kArchRename = 152, kArchRenameLength = 42;
constexpr uint32_t kArchQry = 70, kArchQryLength = 67;
constexpr uint32_t kArchDescQry = 69, kArchDescQryLength = 46;
// A code this large needs the 12-byte extended header, so the fields of this verb start at 12, not
// at 4.
constexpr uint32_t kObjectSignal = 0x50000, kObjectSignalLength = 38;

constexpr uint8_t kServerBitGrouping = 15;       // server version 3.7.3, logical file grouping
constexpr uint8_t kServerBitEventPolicy = 29;    // server version 5.2, Event based Policy
constexpr uint8_t kServerBitSignals = 30;        // server version 5.2.2
constexpr uint8_t kServerBitRetentionProt = 31;  // Archive Retention Protection
constexpr uint8_t kServerBitClientKey = 33;      // server version 5.3, client encrypt key

constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrPlatform = 7;
constexpr uint8_t kAttrTxnGroupMax = 25;

constexpr uint8_t kNormVersionOld = 0;
constexpr uint8_t kNormVersionClientKey = 2;
constexpr uint8_t kFieldNewHl = 6;
constexpr uint8_t kFieldNewLl = 7;
constexpr uint32_t kIdBytes = 8;
// ArchUpd needs server level 3.1.2.1.
constexpr uint32_t kMinUpdateLevel = 3121;

// Catalogue trace messages (verb information), and of the failed sends
// (session class).
constexpr int kMsgArchDelId = 20053;
constexpr int kMsgArchQryNames = 20054;
constexpr int kMsgArchDelSendFailed = 20055;
constexpr int kMsgArchInsNames = 20056;
constexpr int kMsgArchOwnerDescr = 20057;
constexpr int kMsgArchInsSizes = 20058;
constexpr int kMsgArchQryNumbers = 20059;
constexpr int kMsgArchQryInsDates = 20060;
constexpr int kMsgArchInsSendFailed = 20061;
constexpr int kMsgArchQryExpDates = 20062;
constexpr int kMsgArchQrySendFailed = 20063;

const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// An owner that matches every owner when none is given.
const char* queryOwner(const char* owner) {
  // An empty owner counts as none. The inserts pass the owner on unchanged; the wildcard is for
  // searches only.
  return owner != nullptr && owner[0] != '\0' ? owner : "*";
}

const char* fileDirAggr(uint8_t objType) {
  if (objType == 1) return "FILE";
  if (objType == 2) return "DIR";
  return "AGGR";
}

const char* signalName(uint8_t signalType) {
  if (signalType == kSignalEvent) return "EVENT";
  if (signalType == kSignalHold) return "HOLD";
  return "RELEASE";
}

// A caller's guarantee, refused instead of trusted.
int refuseBroken(const char* who, const char* broken) {
  // The text names the condition that should hold, as in "cuArchRename: the request breaks fsID !=
  // NULL_FSID". The callers return this code before a verb buffer is taken, so nothing has to be
  // abandoned.
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the request breaks %s\n", who, broken);
  return kVerbRcBadParm;
}

// High word first: id 0x0000000100000002 is written as 00 00 00 01 00 00 00 02. The caller must
// have eight bytes of room at the address.
void putId(uint8_t* at, uint64_t id) {
  SetFour(at, pkGet64Hi(id));
  SetFour(at + 4, static_cast<uint32_t>(id));
}

// No date is sent as zero bytes. The queries place their dates 7 bytes apart (34, 41, 48, 55), so
// nfDate must stay 7 bytes long or a date would overwrite the next field.
void putDate(uint8_t* at, const nfDate* date) {
  if (date == nullptr)
    memset(at, 0, sizeof(nfDate));
  else
    memcpy(at, date, sizeof(nfDate));
}

std::string dateText(const nfDate* date) {
  if (date == nullptr) return "-";
  char text[kDateTimeTextSize];
  return dateNfDateToString(date, text);
}

// A node name as the queries send it: upper-cased in 7 bits.
std::vector<char> queryNode(const char* node) {
  std::string text = textOf(node);
  std::vector<char> copy(text.begin(), text.end());
  // The terminator is pushed even for a null or empty node, so callers can test element 0 to learn
  // whether a node was given.
  copy.push_back('\0');
  StrUpper7Bit(copy.data());
  return copy;
}

int sendLogged(Build* build, int msgNum) {
  int rc = build->send();
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, msgNum, rc);
  return rc;
}

int sendLoggedText(Build* build, const char* format) {
  int rc = build->send();
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_SESSION, format, rc);
  return rc;
}

// ---- Inserts ----------------------------------------------------------------

// What the insert forms share.
struct Insert {
  // cuArchIns fills the members by position, so a change of order here must be made there too. The
  // pointers are borrowed for that one call; nothing is copied or freed through them.
  Sess_o* sess;
  fileSpec_t* spec;
  const char* fsName;  // of the normalised form
  uint8_t objType;
  uint32_t mgmtClass;
  uint32_t copyGroup;
  const char* owner;
  const char* descr;
  const uint8_t* objInfo;
  uint32_t objInfoLength;
  uint64_t sizeEstimate;
  uint8_t mountWait;
  Names* names;
};

constexpr const char* kInsertWho = "cuArchIns";

// The file-space name of the normalised form.
const char* normalisedFsName(const fileSpec_t* spec) {
  // The Mac HFS name wins when its flag is set, even if it is empty; then comes a non-empty
  // fsServerCorr, then fs. The result is never null, and an empty one matters: it sends cuArchIns
  // to the plain ArchIns form.
  if (spec->bIsMacHfsFS == 1) return textOf(spec->macHfsFsName);
  if (spec->fsServerCorr != nullptr && spec->fsServerCorr[0] != '\0') return spec->fsServerCorr;
  return textOf(spec->fs);
}

void putSizeEstimate(uint8_t* at, uint64_t size) {
  SetFour(at, pkGet64Hi(size));
  SetFour(at + 4, static_cast<uint32_t>(size));
}

int checkInsert(const Insert& in) {
  if (in.spec->fsID == 0) return refuseBroken(kInsertWho, "fileSpec->fsID != NULL_FSID");
  if (in.mgmtClass == 0) return refuseBroken(kInsertWho, "mgmtClass != NULL_MGMTCLASS");
  if (in.copyGroup == 0) return refuseBroken(kInsertWho, "copyGroup != NULL_COPYGROUP");
  return backup_verbs::checkFieldLength(kInsertWho, "objInfo", in.objInfoLength);
}

void traceInsert(const Insert& in) {
  if (!TR_VERBINFO) return;
  trNlsPrintf(__FILE__, __LINE__, kMsgArchInsNames, in.spec->fsID, textOf(in.spec->hl),
              textOf(in.spec->ll));
  trNlsPrintf(__FILE__, __LINE__, kMsgArchOwnerDescr, textOf(in.owner), textOf(in.descr));
  trNlsPrintf(__FILE__, __LINE__, kMsgArchInsSizes,
              in.mountWait == kArchMountWait ? "true" : "false", pkGet64Hi(in.sizeEstimate),
              static_cast<uint32_t>(in.sizeEstimate), in.mgmtClass, in.copyGroup);
}

// The names of the normalised form from the session's policy set: 0, or
// 109 when the set names no archive copy group of the class.
int policyNames(const Insert& in, const char** domain, const char** mgmtClassName,
                const char** copyGroupName) {
  // A session without a policy set, or a set without the class, leaves null pointers here. The one
  // test below turns these cases into 109, so the steps in between must check before they
  // dereference.
  policyObject_t* policy = in.sess->policyObject;
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  S_mclass* mc = policy != nullptr ? policy->psqGetMC_N(policy, in.mgmtClass, 0) : nullptr;
  const char* className = mc != nullptr ? mc->name : nullptr;
  // The policy object's copy of the default class is named DEFAULT; a server
  // that protects archive retention wants the class's real name.
  if (className != nullptr && strcasecmp(className, "DEFAULT") == 0 &&
      in.sess->sessTestFuncMap(kServerBitRetentionProt))
    className = header != nullptr ? header->defaultMCName : nullptr;
  // The order of the tests matters: className starts from mc->name and is non-null only if mc is,
  // which is what allows mc->archiveCG to be read. The outputs are set only once all parts are
  // found.
  if (header == nullptr || header->domainName == nullptr || className == nullptr ||
      mc->archiveCG == nullptr || mc->archiveCG->name == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "%s: the policy set names no archive copy group of management class %u\n",
                kInsertWho, in.mgmtClass);
    return kVerbRcBadParm;
  }
  *domain = header->domainName;
  *mgmtClassName = className;
  *copyGroupName = mc->archiveCG->name;
  return 0;
}

// The flag says that the data holds the client key. The wipe comes after the send, which still
// needs the bytes, and before the result is looked at, so the key is also cleared when the send
// fails.
int finishInsert(Build* build, bool secret) {
  int rc = build->send();
  // A buffer that carried the key keeps no copy of it.
  if (secret) build->wipeData();
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgArchInsSendFailed, rc);
  return rc;
}

// The plain form names the file space by its number. Its fields fit closely: copy group at 17,
// class at 21, references for owner, descr and objInfo at 25, 29 and 33, the 8-byte size at 37,
// and the byte at 46 completes the 47.
int sendArchIns(const Insert& in) {
  Build build(in.sess, kArchIns, kArchInsLength, kInsertWho);
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  int32_t cs = in.spec->fsCsType;
  SetFour(verb + 4, in.spec->fsID);
  verb[8] = in.objType;
  SetFour(verb + 17, in.copyGroup);
  SetFour(verb + 21, in.mgmtClass);
  putSizeEstimate(verb + 37, in.sizeEstimate);
  verb[45] = 0;  // spaceWait
  verb[46] = in.mountWait;
  // rc is carried through the chain, so no later field is written after the first failure. Without
  // names, both references stay as Build left them.
  int rc = in.names->present ? build.names(9, 13, *in.names, cs) : 0;
  if (rc == 0) rc = build.text(25, kFieldOwner, NOENCODE, in.owner, cs);
  if (rc == 0) rc = build.text(29, kFieldDescr, NOENCODE, in.descr, cs);
  if (rc == 0) rc = build.binary(33, in.objInfo, in.objInfoLength);
  if (rc != 0) return build.abandon(rc);
  return finishInsert(&build, false);
}

// ArchInsNorm: version 2 (83 bytes, with the key) or version 0 (70 bytes).
int sendArchInsNorm(const Insert& in, bool withKey) {
  const char* domain = nullptr;
  const char* mgmtClassName = nullptr;
  const char* copyGroupName = nullptr;
  // Policy names and key are fetched before a buffer is taken, so these failures can return
  // directly with nothing to abandon.
  int rc = policyNames(in, &domain, &mgmtClassName, &copyGroupName);
  if (rc != 0) return rc;
  backup_verbs::ClientKeyField key;
  if (withKey) {
    rc = backup_verbs::prepareClientKey(in.sess, in.spec, kInsertWho, &key);
    if (rc != 0) return rc;
  }
  Build build(in.sess, kArchInsNorm, withKey ? kArchInsNormLength : kArchInsNormOldLength,
              kInsertWho);
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  int32_t cs = in.spec->fsCsType;
  verb[4] = withKey ? kNormVersionClientKey : kNormVersionOld;
  verb[21] = in.objType;
  putSizeEstimate(verb + 50, in.sizeEstimate);
  verb[65] = 0;  // spaceWait; archiveDate at 58 stays zero
  verb[66] = in.mountWait;
  // This form carries names where ArchIns carries numbers: file space, copy group and class go as
  // text, joined by node, platform and policy domain. Node and platform come from the session, the
  // policy texts from policyNames.
  rc = build.text(5, kFieldName, NOENCODE, in.sess->sessGetString(kAttrNodeName), cs);
  if (rc == 0) rc = build.text(9, kFieldName, NOENCODE, in.sess->sessGetString(kAttrPlatform), cs);
  if (rc == 0) rc = build.text(13, kFieldName, NOENCODE, domain, cs);
  if (rc == 0) rc = build.text(17, kFieldFsName, NOENCODE, in.fsName, cs);
  if (rc == 0 && in.names->present) rc = build.names(22, 26, *in.names, cs);
  if (rc == 0) rc = build.text(30, kFieldName, NOENCODE, copyGroupName, cs);
  if (rc == 0) rc = build.text(34, kFieldName, NOENCODE, mgmtClassName, cs);
  if (rc == 0) rc = build.text(38, kFieldOwner, NOENCODE, in.owner, cs);
  if (rc == 0) rc = build.text(42, kFieldDescr, NOENCODE, in.descr, cs);
  if (rc == 0) rc = build.binary(46, in.objInfo, in.objInfoLength);
  // The key can be empty even with withKey set; then version 2 goes out without key data, and
  // finishInsert is not asked to wipe.
  if (rc == 0 && key.length > 0) rc = build.binary(67, key.bytes, key.length);
  if (rc != 0) return build.abandon(rc);
  return finishInsert(&build, key.length > 0);
}

// ---- Queries ----------------------------------------------------------------

void traceQuery(fileSpec_t* spec, uint32_t mgmtClass, uint32_t copyGroup, const char* owner,
                uint8_t ordering, const nfDate* insLow, const nfDate* insHigh,
                const nfDate* expLow, const nfDate* expHigh, const char* descr) {
  if (!TR_VERBINFO) return;
  trNlsPrintf(__FILE__, __LINE__, kMsgArchQryNames, spec->fsID, textOf(spec->hl),
              textOf(spec->ll));
  trNlsPrintf(__FILE__, __LINE__, kMsgArchOwnerDescr, queryOwner(owner), textOf(descr));
  trNlsPrintf(__FILE__, __LINE__, kMsgArchQryNumbers, mgmtClass, copyGroup,
              ordering == 1 ? "true" : "false");
  trNlsPrintf(__FILE__, __LINE__, kMsgArchQryInsDates, dateText(insLow).c_str(),
              dateText(insHigh).c_str());
  trNlsPrintf(__FILE__, __LINE__, kMsgArchQryExpDates, dateText(expLow).c_str(),
              dateText(expHigh).c_str());
}

// Ids of a signal list, 8 bytes each, high word first: 0 or 109.
int collectIds(LinkedList_t* list, uint32_t count, std::vector<uint8_t>* ids) {
  // Sized up front and filled by index: the item at index 2 goes to bytes 16 to 23. The loop stops
  // at count, so a list with more nodes cannot write past the end.
  ids->assign(static_cast<size_t>(count) * kIdBytes, 0);
  uint32_t at = 0;
  for (llNode_t* node = llGetNextItem(list, nullptr); node != nullptr && at < count;
       node = llGetNextItem(list, node), ++at) {
    const auto* id = static_cast<const uint64_t*>(llGetData(list, node));
    if (id == nullptr) return refuseBroken("cuSignalObj", "an id for every item");
    putId(&(*ids)[static_cast<size_t>(at) * kIdBytes], *id);
  }
  // A list that ends early, say after 2 of 3 counted items, would otherwise send a zero id in the
  // last slot.
  if (at != count) return refuseBroken("cuSignalObj", "as many items as the list counts");
  return 0;
}

}  // namespace

int cuArchIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const char* descr, const uint8_t* objInfo,
              uint32_t objInfoLength, uint64_t sizeEstimate, uint8_t mountWait) {
  // spec is read before any check, so it must not be null. The names object lives on this frame,
  // and Insert merely points at it.
  Names names(spec->hl, spec->ll, spec->dirDelimiter);
  const char* fsName = normalisedFsName(spec);
  Insert in{sess,  spec,    fsName,  objType,       mgmtClass,    copyGroup, owner,
            descr, objInfo, objInfoLength, sizeEstimate, mountWait, &names};
  int rc = checkInsert(in);
  if (rc != 0) return rc;
  traceInsert(in);
  // Without a file-space name the normalised form cannot say where the object belongs, so the
  // plain verb with fsID is used whatever the server supports.
  if (fsName[0] == '\0') return sendArchIns(in);
  // The key form is tried first and ignores TEST_NORMVERB.on. A server with bit 33 gets the
  // 83-byte version; one with bit 29 but not 33 gets the 70-byte version, or the plain ArchIns
  // when the switch is on.
  if (sess->sessTestFuncMap(kServerBitClientKey)) return sendArchInsNorm(in, true);
  if (!TEST_NORMVERB.on && sess->sessTestFuncMap(kServerBitEventPolicy))
    return sendArchInsNorm(in, false);
  return sendArchIns(in);
}

int cuArchDel(Sess_o* sess, uint64_t objId) {
  if (TR_VERBINFO)
    trNlsPrintf(__FILE__, __LINE__, kMsgArchDelId, pkGet64Hi(objId),
                static_cast<uint32_t>(objId));
  Build build(sess, kArchDel, kArchDelLength, "cuArchDel");
  if (!build.start()) return kVerbRcNoBuffer;
  putId(build.verb() + 4, objId);
  return sendLogged(&build, kMsgArchDelSendFailed);
}

int cuArchUpd(Sess_o* sess, uint8_t fsCsType, uint64_t objId, const char* owner,
              const uint8_t* objInfo, uint32_t objInfoLength, const char* descr,
              uint16_t actionVector) {
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  sess->sessGetServerLevel(&version, &release, &level, &sublevel);
  // Counted in 32 bits: a level kept in 16 would wrap for a version above 65.
  uint32_t serverLevel = version * 1000u + release * 100u + level * 10u + sublevel;
  if (serverLevel < kMinUpdateLevel) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "cuArchUpd: server level %u is below %u\n", serverLevel,
               kMinUpdateLevel);
    return kVerbRcNotSupported;
  }
  // A null pointer means that the field is not to be updated, so objInfoLength is ignored when
  // objInfo is null.
  int rc = objInfo != nullptr
               ? backup_verbs::checkFieldLength("cuArchUpd", "objInfo", objInfoLength)
               : 0;
  if (rc != 0) return rc;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "cuArchUpd: attributes: %s, owner: %s\n",
             objInfo != nullptr ? "UPDATING" : "-", owner != nullptr ? "UPDATING" : "-");
  Build build(sess, kArchUpd, kArchUpdLength, "cuArchUpd");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  putId(verb + 4, objId);
  // The vector goes out as given. It is not derived from which pointers are set, so the caller has
  // to keep the two in step.
  SetTwo(verb + 12, actionVector);
  if (owner != nullptr) rc = build.text(14, kFieldOwner, NOENCODE, owner, fsCsType);
  if (rc == 0 && objInfo != nullptr) rc = build.binary(18, objInfo, objInfoLength);
  if (rc == 0 && descr != nullptr) rc = build.text(22, kFieldDescr, ENCODE, descr, fsCsType);
  if (rc != 0) return build.abandon(rc);
  return sendLoggedText(&build, "cuArchUpd: the ArchUpd verb could not be sent: rc %d\n");
}

int cuArchRename(Sess_o* sess, uint8_t fsCsType, uint32_t fsID, uint8_t objType, uint64_t objId,
                 const char* newHl, const char* newLl, char dirDelimiter) {
  // This test comes before the fsID check: a server without the ability yields kVerbRcNotSupported
  // even when fsID is 0.
  if (!sess->sessTestFuncMap(kServerBitGrouping)) return kVerbRcNotSupported;
  if (fsID == 0) return refuseBroken("cuArchRename", "fsID != NULL_FSID");
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "cuArchRename: fsID: %lu, objType: %s\n",
             static_cast<unsigned long>(fsID), fileDirAggr(objType));
  Names names(newHl, newLl, dirDelimiter);
  Build build(sess, kArchRename, kArchRenameLength, "cuArchRename");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  verb[4] = 0;  // version
  SetFour(verb + 5, fsID);
  verb[9] = objType;
  putId(verb + 10, objId);
  // The new-name field kinds are passed explicitly here, where the inserts rely on the defaults of
  // build.names. The id fills bytes 10 to 17, so the two references follow at 18 and 22.
  int rc = names.present
               ? build.names(18, 22, names, fsCsType, kFieldNewHl, kFieldNewLl, NOENCODE)
               : 0;
  if (rc != 0) return build.abandon(rc);
  return sendLoggedText(&build, "cuArchRename: Received rc: %d trying to send ArchRename verb\n");
}

int cuArchQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t ordering,
              const nfDate* insDateLowerBound, const nfDate* insDateUpperBound,
              const nfDate* expDateLowerBound, const nfDate* expDateUpperBound,
              const char* descr) {
  // Only the file space is required. A management class or copy group of 0, which the inserts
  // refuse, goes out here as given.
  if (spec->fsID == 0) return refuseBroken("cuArchQry", "fileSpec->fsID != NULL_FSID");
  traceQuery(spec, mgmtClass, copyGroup, owner, ordering, insDateLowerBound, insDateUpperBound,
             expDateLowerBound, expDateUpperBound, descr);
  std::vector<char> nodeName = queryNode(node);
  // Upper-cased only where the file space ignores case.
  Names names(spec->hl, spec->ll, spec->dirDelimiter, sess, spec);
  Build build(sess, kArchQry, kArchQryLength, "cuArchQry");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  int32_t cs = spec->fsCsType;
  SetFour(verb + 8, spec->fsID);
  verb[12] = objType;
  SetFour(verb + 21, copyGroup);
  SetFour(verb + 25, mgmtClass);
  verb[33] = ordering;
  putDate(verb + 34, insDateLowerBound);
  putDate(verb + 41, insDateUpperBound);
  putDate(verb + 48, expDateLowerBound);
  putDate(verb + 55, expDateUpperBound);
  verb[66] = 0;  // defunct
  // With no node the field is skipped altogether, and its reference stays as Build left it.
  int rc = nodeName[0] != '\0' ? build.text(4, kFieldName, NOENCODE, nodeName.data(), cs) : 0;
  if (rc == 0 && names.present) {
    rc = build.text(13, kFieldHl, ENCODE, names.hl.data(), cs);
    if (rc == 0) rc = build.text(17, kFieldLl, ENCODE, names.llStart, cs);
  }
  if (rc == 0) rc = build.text(29, kFieldOwner, ENCODE, queryOwner(owner), cs);
  if (rc == 0) rc = build.text(62, kFieldDescr, ENCODE, descr, cs);
  if (rc != 0) return build.abandon(rc);
  return sendLogged(&build, kMsgArchQrySendFailed);
}

int cuArchDescQry(Sess_o* sess, const char* node, const char* owner,
                  const nfDate* insDateLowerBound, const nfDate* insDateUpperBound,
                  const char* descr, uint8_t fsCsType) {
  // No file space takes part in this query, so the character set comes as its own argument and
  // there is no fsID to check. The date bounds fill bytes 16 to 22 and 23 to 29.
  std::vector<char> nodeName = queryNode(node);
  Build build(sess, kArchDescQry, kArchDescQryLength, "cuArchDescQry");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  putDate(verb + 16, insDateLowerBound);
  putDate(verb + 23, insDateUpperBound);
  int rc =
      nodeName[0] != '\0' ? build.text(4, kFieldName, NOENCODE, nodeName.data(), fsCsType) : 0;
  if (rc == 0) rc = build.text(8, kFieldDescr, ENCODE, descr, fsCsType);
  if (rc == 0) rc = build.text(12, kFieldOwner, ENCODE, queryOwner(owner), fsCsType);
  if (rc != 0) return build.abandon(rc);
  return sendLoggedText(&build, "cuArchDescQry: Received rc: %d trying to send ArchQry verb\n");
}

int cuSignalObj(Sess_o* sess, uint8_t signalType, LinkedList_t* ids) {
  // The order of the checks decides the code: a bad type, a missing list or too many ids give
  // kVerbRcBadParm before the server's abilities are looked at. This first refusal is not traced.
  if (signalType < kSignalEvent || signalType > kSignalRelease) return kVerbRcBadParm;
  if (ids == nullptr) return refuseBroken("cuSignalObj", "a list of ids");
  uint32_t count = llGetNumItems(ids);
  uint16_t groupMax = sess->sessGetUint16(kAttrTxnGroupMax);
  // A count equal to the limit passes. The limit has 16 bits, so count is at most 65535 from here
  // on, and count * kIdBytes, at most 524280, cannot overflow.
  if (count > groupMax) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "cuSignalObj: %u ids are more than the group limit %u\n",
               count, groupMax);
    return kVerbRcBadParm;
  }
  if (!sess->sessTestFuncMap(kServerBitSignals)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "cuSignalobj: server downlevel.\n");
    return kVerbRcNotSupported;
  }
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "cuSignalObj: num Objects %d signalType: >%s<\n",
             static_cast<int>(count), signalName(signalType));
  // A list the 16-bit reference cannot describe is refused, not wrapped.
  if (count > backup_verbs::kMaxFieldLength / kIdBytes)
    return backup_verbs::checkFieldLength("cuSignalObj", "versIdList", count * kIdBytes);
  // An empty list gets this far: with count 0 there is nothing to collect, and the field is built
  // with length 0.
  std::vector<uint8_t> idBytes;
  int rc = collectIds(ids, count, &idBytes);
  if (rc != 0) return rc;
  Build build(sess, kObjectSignal, kObjectSignalLength, "cuSignalObj");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  verb[12] = 0;  // version
  verb[13] = signalType;
  rc = build.binary(14, idBytes.data(), static_cast<uint32_t>(idBytes.size()));
  if (rc != 0) return build.abandon(rc);
  rc = build.send();
  // Unlike in sendLogged, the failure is reported only while TR_VERBINFO is on; the caller gets
  // the code either way.
  if (rc != 0 && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "Received rc: %d trying to send VB_ObjectSignal\n", rc);
  return rc;
}
