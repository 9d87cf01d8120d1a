/*
 * Builds and sends the verb that inserts one backup object, in one of four layouts. Both entry
 * points gather their arguments into an Insert, check and trace it, and then pick the layout: the
 * normalised forms name file space, policy domain, class and group in text, while the plain forms
 * carry their numbers. A Build writes the fixed part into the session's verb buffer and adds the
 * variable fields by reference. The first step that fails sets rc, the later ones are skipped, and
 * the verb is abandoned instead of sent.
 */
#include "common/verbs/backup_insert.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/arith64.h"
#include "common/core/cstring.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/verbs/backup_verb_support.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"

using backup_verbs::Names;

namespace {

// Each code is paired with the length of its fixed part, which Build needs to know where the
// variable data starts. In BackIns the last fixed byte is mountWait at 42, hence 43.
constexpr uint32_t kBackIns = 141, kBackInsLength = 43;
constexpr uint32_t kBackInsNorm = 143, kBackInsNormLength = 66;
constexpr uint32_t kBackInsNormEnhanced = 197, kBackInsNormEnhancedLength = 104;
constexpr uint32_t kBackInsEnhanced = 198, kBackInsEnhancedLength = 79;

constexpr uint8_t kServerBitGrouping = 15;     // server version 3.7.3, logical file grouping
constexpr uint8_t kServerBitEventPolicy = 29;  // server version 5.2, event based policy
constexpr uint8_t kServerBitClientKey = 33;    // server version 5.3, client encrypt key

constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrPlatform = 7;

constexpr uint8_t kNormVersionPlain = 0;
constexpr uint8_t kNormVersionClientKey = 3;
// Applied by the enhanced normalised form only: a low-level name of 512 bytes passes and one of
// 513 is refused.
constexpr uint32_t kMaxInsertedLowLevel = 512;
constexpr int32_t kGroupKindRealFsFirst = 31;
constexpr int32_t kGroupKindRealFsLast = 33;

// Trace messages of the insert: names, type and owner, sizes; the failed send.
constexpr int kMsgInsertNames = 20085;
constexpr int kMsgInsertType = 20086;
constexpr int kMsgInsertSizes = 20087;
constexpr int kMsgInsertSendFailed = 20090;

// What the four forms share.
struct Insert {
  // The pointers are borrowed from the caller or its locals, so an Insert must not outlive the
  // call that made it. Both entry points fill it by position; a field that is added or moved has
  // to change in both lists.
  Sess_o* sess;
  fileSpec_t* spec;      // names, delimiter and key
  uint32_t fsID;
  const char* fsName;    // of the normalised forms
  uint8_t objType;
  uint32_t mgmtClass;
  uint32_t copyGroup;
  const char* owner;
  const uint8_t* objInfo;
  uint32_t objInfoLength;
  uint64_t sizeEstimate;
  uint8_t mountWait;
  bool enhanced;
  const uint8_t* recogToken;  // null when empty
  const uint8_t* clientDataHdr;
  uint16_t hdrLength;
  Names* names;
  const char* who;
};

// The high half goes first: an estimate of 5 GiB, 0x140000000, is written as 1 followed by
// 0x40000000.
void putSizeEstimate(uint8_t* at, const Insert& in) {
  SetFour(at, pkGet64Hi(in.sizeEstimate));
  SetFour(at + 4, static_cast<uint32_t>(in.sizeEstimate));
}

// The file-space name the normalised forms send for a spec.
const char* normalisedFsName(const fileSpec_t* spec) {
  // The order decides when several names are set: the virtual name wins over the HFS name, that
  // over fsServerCorr, and fs is the last resort. The result points into the spec and may be
  // empty.
  if (spec->virtualFSName[0] != '\0') return spec->virtualFSName;
  if (spec->bIsMacHfsFS == 1) return spec->macHfsFsName;
  if (spec->fsServerCorr[0] != '\0') return spec->fsServerCorr;
  return spec->fs;
}

// An empty name cannot identify a file space by text, so such an object goes out in a plain form,
// which carries fsID. The test switch forces the plain forms even on a server with the event
// policy bit.
bool normalisedForm(Sess_o* sess, const char* fsName) {
  return !TEST_NORMVERB.on && fsName[0] != '\0' && sess->sessTestFuncMap(kServerBitEventPolicy);
}

// A virtual mount point of a real-file-space class names its objects under
// the real file space: the path gets that prefix.
std::string enhancedPath(const fileSpec_t* spec) {
  // The virtual name must be set, differ from fs and not have been given explicitly, and the group
  // kind must lie in 31 to 33, both ends included. In all other cases the path is just hl.
  bool prefixed = spec->virtualFSName[0] != '\0' && spec->fsNameGiven == 0 &&
                  strcmp(spec->virtualFSName, spec->fs) != 0 &&
                  spec->groupKind >= kGroupKindRealFsFirst &&
                  spec->groupKind <= kGroupKindRealFsLast;
  if (!prefixed) return spec->hl;
  // With fs "/home" and hl "/a" the path becomes "/home/a". A volume alias or a group member uses
  // actualVolName instead, and a null there counts as an empty prefix, since a std::string must
  // not be built from null.
  const char* source =
      spec->useVolAlias == 1 || spec->groupMember == 1 ? spec->actualVolName : spec->fs;
  std::string prefix = source != nullptr ? source : "";
  if (spec->fsIsUncName != 0) {
    // StrUpper changes a terminated string in place, so it gets a writable copy. Only the prefix
    // is upper-cased; hl keeps its case.
    std::vector<char> upper(prefix.begin(), prefix.end());
    upper.push_back('\0');
    StrUpper(upper.data());
    prefix = upper.data();
  }
  return prefix + spec->hl;
}

void traceBefore(const Insert& in, bool plainNames) {
  if (!TR_VERBINFO) return;
  // Declared at function level because type may point into it until the trace call below.
  char typeName[kObjTypeNameSize];
  const char* type = typeName;
  if (plainNames)
    type = in.objType == 1 ? "FILE" : in.objType == 2 ? "DIR" : "AGGR";
  else
    cuObjTypeName(typeName, in.objType);
  // Shows the names as they stand in the spec, without the prefix that enhancedPath may have put
  // in front of hl for the verb.
  trNlsPrintf(__FILE__, __LINE__, kMsgInsertNames, in.fsID, in.spec->hl, in.spec->ll);
  trNlsPrintf(__FILE__, __LINE__, kMsgInsertType, type, in.owner != nullptr ? in.owner : "");
  trNlsPrintf(__FILE__, __LINE__, kMsgInsertSizes,
              in.mountWait == kBackInsMountWait ? "true" : "false",
              pkGet64Hi(in.sizeEstimate), static_cast<uint32_t>(in.sizeEstimate),
              in.mgmtClass, in.copyGroup);
}

// The caller's guarantees, refused instead of trusted.
int checkNumbers(const Insert& in) {
  // Zero is the null value of all three numbers. The first one broken is reported, and the length
  // of objInfo is checked only when all three are set.
  const char* broken = in.fsID == 0        ? "fsID != NULL_FSID"
                       : in.mgmtClass == 0 ? "mgmtClass != NULL_MGMTCLASS"
                       : in.copyGroup == 0 ? "copyGroup != NULL_COPYGROUP"
                                           : nullptr;
  if (broken == nullptr) return backup_verbs::checkFieldLength(in.who, "objInfo", in.objInfoLength);
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the request breaks %s\n", in.who, broken);
  return kVerbRcBadParm;
}

// The class and group names of the normalised forms, from the session's
// policy set: 0, or 109 when the set cannot name them.
int policyNames(const Insert& in, const char** domain, const char** mgmtClassName,
                const char** copyGroupName) {
  // Every link is tested before it is followed, because a session may have no policy object and a
  // class may have no backup copy group. The names handed back are not copied; they belong to the
  // policy set and are used up by the build that follows.
  policyObject_t* policy = in.sess->policyObject;
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  S_mclass* mc = policy != nullptr ? policy->psqGetMC_N(policy, in.mgmtClass, 0) : nullptr;
  if (header == nullptr || header->domainName == nullptr || mc == nullptr ||
      mc->name == nullptr || mc->backupCG == nullptr || mc->backupCG->name == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "%s: the policy set names no backup copy group of management class %u\n",
                in.who, in.mgmtClass);
    return kVerbRcBadParm;
  }
  *domain = header->domainName;
  *mgmtClassName = mc->name;
  *copyGroupName = mc->backupCG->name;
  return 0;
}

// A buffer that carried the key keeps no copy of it.
int sendInsert(backup_verbs::Build* build, bool secret) {
  int rc = build->send();
  // The wipe comes after the send, which still needs the data, and before the result is looked at,
  // so a failed send leaves no key behind either.
  if (secret) build->wipeData();
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgInsertSendFailed, rc);
  return rc;
}

// BackIns or BackInsEnhanced.
int sendPlain(const Insert& in) {
  uint32_t fixed = in.enhanced ? kBackInsEnhancedLength : kBackInsLength;
  // From here on the session's verb buffer is in use, so every error after start leaves through
  // abandon.
  backup_verbs::Build build(in.sess, in.enhanced ? kBackInsEnhanced : kBackIns, fixed, in.who);
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetFour(verb + 4, in.fsID);
  verb[8] = in.objType;
  SetFour(verb + 17, in.copyGroup);
  SetFour(verb + 21, in.mgmtClass);
  putSizeEstimate(verb + 33, in);
  verb[41] = 0;  // spaceWait
  verb[42] = in.mountWait;
  int rc = 0;
  // The simple form leaves both name references alone when the spec has no names; the enhanced
  // form always writes them.
  if (in.names->present || in.enhanced) rc = build.names(9, 13, *in.names, in.spec->fsCsType);
  // A null owner leaves its reference as start prepared it. An empty string is different: it is
  // written as a field.
  if (rc == 0 && in.owner != nullptr) rc = build.text(25, kFieldOwner, NOENCODE, in.owner, 0);
  if (rc == 0) rc = build.binary(29, in.objInfo, in.objInfoLength);
  if (rc == 0 && in.enhanced) {
    if (in.recogToken != nullptr) rc = build.binary(43, in.recogToken, kRecogTokenLength);
    // The header counts as present only with both a pointer and a length. The flag byte and the
    // field are derived from this one value, so they cannot contradict each other; without a
    // header the field is written with length 0.
    bool header = in.clientDataHdr != nullptr && in.hdrLength > 0;
    verb[47] = header ? 1 : 0;
    if (rc == 0)
      rc = build.binary(48, header ? in.clientDataHdr : nullptr, header ? in.hdrLength : 0);
  }
  if (rc != 0) return build.abandon(rc);
  return sendInsert(&build, false);
}

// BackInsNorm or BackInsNormEnhanced.
int sendNormalised(const Insert& in) {
  const char* domain = nullptr;
  const char* mgmtClassName = nullptr;
  const char* copyGroupName = nullptr;
  // The policy names and the client key are fetched before the build starts, so a failure here
  // returns without having touched the verb buffer.
  int rc = policyNames(in, &domain, &mgmtClassName, &copyGroupName);
  if (rc != 0) return rc;
  backup_verbs::ClientKeyField key;
  if (in.enhanced) {
    rc = backup_verbs::prepareClientKey(in.sess, in.spec, in.who, &key);
    if (rc != 0) return rc;
  }
  uint32_t fixed = in.enhanced ? kBackInsNormEnhancedLength : kBackInsNormLength;
  backup_verbs::Build build(in.sess, in.enhanced ? kBackInsNormEnhanced : kBackInsNorm, fixed,
                            in.who);
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  // The version byte tells the server which layout to expect: 3 only for the enhanced form on a
  // server with the client key bit, otherwise 0.
  verb[4] = in.enhanced && in.sess->sessTestFuncMap(kServerBitClientKey) ? kNormVersionClientKey
                                                                         : kNormVersionPlain;
  verb[21] = in.objType;
  putSizeEstimate(verb + 46, in);
  verb[61] = 0;  // spaceWait; backupDate at 54 stays zero
  verb[62] = in.mountWait;
  int32_t cs = in.spec->fsCsType;
  rc = build.text(5, kFieldName, NOENCODE, in.sess->sessGetString(kAttrNodeName), cs);
  if (rc == 0) rc = build.text(9, kFieldName, NOENCODE, in.sess->sessGetString(kAttrPlatform), cs);
  if (rc == 0) rc = build.text(13, kFieldName, NOENCODE, domain, cs);
  if (rc == 0) rc = build.text(17, kFieldFsName, NOENCODE, in.fsName, cs);
  if (rc == 0 && (in.names->present || in.enhanced)) {
    rc = build.names(22, 26, *in.names, cs);
    // The low-level reference stands at 26, two bytes of offset and then two of length, so 28
    // holds the length as encoded. The check can therefore only come after names has written the
    // field.
    if (rc == 0 && in.enhanced && GetTwo(verb + 28) > kMaxInsertedLowLevel) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "%s: the low-level name is longer than %u bytes\n", in.who,
                 kMaxInsertedLowLevel);
      rc = kFieldRcNameTooLong;
    }
  }
  if (rc == 0) rc = build.text(30, kFieldName, NOENCODE, copyGroupName, cs);
  if (rc == 0) rc = build.text(34, kFieldName, NOENCODE, mgmtClassName, cs);
  if (rc == 0 && in.owner != nullptr) rc = build.text(38, kFieldOwner, NOENCODE, in.owner, cs);
  if (rc == 0) rc = build.binary(42, in.objInfo, in.objInfoLength);
  if (rc == 0 && in.enhanced) {
    if (in.recogToken != nullptr) {
      // With the test switch on, the token's field stays unwritten and byte 86 is set in its
      // place.
      if (TEST_BYPASS_RECOGTOKEN.on) {
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Bypassing subfile recognition token.\n");
        verb[86] = 1;
      } else {
        rc = build.binary(78, in.recogToken, kRecogTokenLength);
      }
    }
    bool header = in.clientDataHdr != nullptr && in.hdrLength > 0;
    verb[73] = header ? 1 : 0;
    if (rc == 0)
      rc = build.binary(74, header ? in.clientDataHdr : nullptr, header ? in.hdrLength : 0);
    // Written only if prepareClientKey produced bytes. The same condition later makes sendInsert
    // wipe the buffer.
    if (rc == 0 && key.length > 0) rc = build.binary(82, key.bytes, key.length);
  }
  if (rc != 0) return build.abandon(rc);
  return sendInsert(&build, key.length > 0);
}

}  // namespace

// Null and a token of only zero bytes mean the same, so callers can pass a cleared buffer when
// they have no token.
bool CuIsEmptyRecogToken(const uint8_t* token) {
  if (token == nullptr) return true;
  for (uint32_t i = 0; i < kRecogTokenLength; ++i)
    if (token[i] != 0) return false;
  return true;
}

int cuBackIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const uint8_t* objInfo,
              uint32_t objInfoLength, uint64_t sizeEstimate, uint8_t mountWait) {
  // The Insert keeps a pointer to this object, so it has to live until the send has returned.
  Names names(spec->hl, spec->ll, spec->dirDelimiter);
  const char* fsName = normalisedFsName(spec);
  Insert in{sess, spec, spec->fsID, fsName, objType, mgmtClass, copyGroup, owner, objInfo,
            objInfoLength, sizeEstimate, mountWait, false, nullptr, nullptr, 0, &names,
            "cuBackIns"};
  // The numbers are checked before the form is chosen, so the normalised forms refuse a zero fsID
  // too, although they send the file space by name.
  int rc = checkNumbers(in);
  if (rc != 0) return rc;
  traceBefore(in, true);
  return normalisedForm(sess, fsName) ? sendNormalised(in) : sendPlain(in);
}

int cuBackInsEnh(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
                 uint32_t copyGroup, const char* owner, const uint8_t* objInfo,
                 uint32_t objInfoLength, uint64_t sizeEstimate, uint8_t mountWait,
                 const uint8_t* recogToken, fileSpec_t* alternateSpec, int useAlternate,
                 const uint8_t* clientDataHdr, uint16_t hdrLength) {
  // A server without the grouping bit gets the simple insert. The recognition token, the alternate
  // spec and the client data header are dropped without an error.
  if (!sess->sessTestFuncMap(kServerBitGrouping)) {
    return cuBackIns(sess, spec, objType, mgmtClass, copyGroup, owner, objInfo, objInfoLength,
                     sizeEstimate, mountWait);
  }
  // The flag without a spec counts as no alternate. The alternate supplies only the file space's
  // number and its name, taken straight from fs; path, delimiter, character set and key still come
  // from spec.
  bool alternate = useAlternate != 0 && alternateSpec != nullptr;
  uint32_t fsID = alternate ? alternateSpec->fsID : spec->fsID;
  const char* fsName = alternate ? alternateSpec->fs : normalisedFsName(spec);
  // Held in a local because Names receives a pointer into this string and is used until the verb
  // has been sent.
  std::string path = enhancedPath(spec);
  Names names(path.c_str(), spec->ll, spec->dirDelimiter);
  Insert in{sess, spec, fsID, fsName, objType, mgmtClass, copyGroup, owner, objInfo,
            objInfoLength, sizeEstimate, mountWait, true,
            CuIsEmptyRecogToken(recogToken) ? nullptr : recogToken, clientDataHdr, hdrLength,
            &names, "cuBackInsEnh"};
  int rc = checkNumbers(in);
  if (rc != 0) return rc;
  traceBefore(in, false);
  return normalisedForm(sess, fsName) ? sendNormalised(in) : sendPlain(in);
}
