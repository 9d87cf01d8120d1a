// Sending one object inside a transaction: the checks of the caller's name
// and attributes, the class override, the owner and file space, the
// transaction's limits, the choice of encryption and compression, and the
// calls that carry the object's data and end it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/backup/confirm_settings.h"
#include "common/backup/data_stream.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/client_helpers.h"
#include "common/core/cstring.h"
#include "common/core/lzw.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/verbs/agent_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

namespace {

// Attribute numbers for the session getters. Each is read with the getter of its type below: the
// owner as a string, the transaction limit as 16 bits, the other two as 8 bits.
constexpr uint8_t kAttrOwner = 8;
constexpr uint8_t kAttrCompression = 20;
constexpr uint8_t kAttrTxnGroupLimit = 25;
constexpr uint8_t kAttrPath = 61;
// The two server settings that can lead to compression. With any other value decideCompression
// leaves the object uncompressed, whatever the client wishes.
constexpr uint8_t kServerCompressAlways = 1;
constexpr uint8_t kServerClientDecides = 3;
constexpr uint64_t kNeverCompressedUpTo = 2038;
// Field sizes with the terminating zero counted, so the longest accepted file space or high-level
// name has 1024 characters and the longest low-level name 256.
constexpr size_t kFsField = 1025, kHlField = 1025, kLlField = 257;
constexpr size_t kDescrMax = 255, kClassNameMax = 30;
constexpr psqCallType kPolicyCallApi = 0;

bool isArchive(uint32_t sendType) { return sendType == stArchive || sendType == stArchiveMountWait; }
bool isBackup(uint32_t sendType) { return sendType == stBackup || sendType == stBackupMountWait; }
bool backupType(uint8_t t) { return t == 1 || t == 2 || t == 6 || (t >= 13 && t <= 18); }
// The object types whose objects carry data.
bool dataType(uint8_t t) { return t == 1 || t == 6 || (t >= 15 && t <= 18); }
using api::join64;
using api::split64;
bool isNas(const DSDATA* d) { return strcmp(d->applType, "KVDNAS") == 0; }

// Returns at the first failing check, so the order decides which code a caller sees. Each name
// part is measured within its field before the wildcard scan reads it as a string; swapping the
// two would let the scan run past an unterminated field. Nothing is sent and no handle state
// changes here, but the caller's name record gets the handle's delimiter.
int16_t ParmSyntaxCheck(DSDATA* d, uint32_t sendType, const void* sendBuff, kvdObjName* name,
                        const kvdObjAttr* attr) {
  if (name == nullptr) return api::kRcNoName;
  // Counted within their fields: a name that fills its field has no end.
  if (strnlen(name->fs, kFsField) >= kFsField) return api::kRcFsTooLong;
  if (clmAnyWildCards(name->fs)) return api::kRcWildcard;
  if (strnlen(name->hl, kHlField) >= kHlField) return api::kRcHlTooLong;
  // Wildcards in the high-level name pass when the option allows them, or when the handle has no
  // options. In the file space and low-level name they are refused regardless of the option.
  if (d->options != nullptr && d->options->allowWildcardCh != 1 && clmAnyWildCards(name->hl))
    return api::kRcWildcard;
  if (strnlen(name->ll, kLlField) >= kLlField) return api::kRcLlTooLong;
  // Set before checkDirDel, which is given the whole record, so that it sees the handle's
  // delimiter and not whatever the caller left there.
  name->dirDelimiter = d->dirDelimiter;
  if (int16_t rc = checkDirDel(name); rc != 0) return rc;
  if (clmAnyWildCards(name->ll)) return api::kRcWildcard;
  if (attr == nullptr) return api::kRcNoAttributes;
  if (attr->stVersion != 2 && attr->stVersion != 3) return api::kRcNoVersion;
  if (attr->objInfoLength > 255) return api::kRcObjInfoTooLong;
  if (isBackup(sendType)) {
    if (!backupType(name->objType)) return api::kRcBadObjType;
  } else if (isArchive(sendType)) {
    if (name->objType != 1 && name->objType != 2) return api::kRcBadObjType;
    const auto* buf = static_cast<const kvdArchiveSendBuf*>(sendBuff);
    // The count stops at 256 characters, so an endless description is not read further: 255
    // characters pass, 256 give kRcDescrTooLong.
    if (buf != nullptr && buf->descr != nullptr && strnlen(buf->descr, kDescrMax + 1) > kDescrMax)
      return api::kRcDescrTooLong;
  } else {
    return api::kRcSendType;
  }
  return 0;
}

// Replaces the class that the bind chose with the one named in the attributes. The bind block is
// written only after the class and the copy group for this send type are found, so a failure
// leaves the earlier binding whole. No name, or an empty one, keeps the binding and returns 0.
int16_t CheckMcOverride(DSDATA* d, uint32_t sendType, const kvdObjAttr* attr) {
  if (attr->stVersion < 2 || attr->mcNameP == nullptr || attr->mcNameP[0] == '\0') return 0;
  if (strnlen(attr->mcNameP, kClassNameMax + 1) > kClassNameMax) return api::kRcNoClass;
  char upper[kClassNameMax + 1] = "";
  core::copyBounded(upper, sizeof upper, attr->mcNameP);
  // The lookup is made with the upper-case form, so a caller may write the class name in either
  // case.
  StrUpper7Bit(upper);
  policyObject_t* policy = d->sess != nullptr ? d->sess->policyObject : nullptr;
  S_mclass* mc = policy != nullptr ? policy->psqGetMC(policy, upper, kPolicyCallApi) : nullptr;
  if (mc == nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Mgmt class (%s) not found\n", upper);
    return api::kRcNoClass;
  }
  const S_copyGroup* cg = nullptr;
  if (isBackup(sendType)) {
    cg = mc->backupCG;
    if (cg == nullptr) return api::kRcNoBackupGroup;
  } else if (isArchive(sendType)) {
    cg = mc->archiveCG;
    if (cg == nullptr) return api::kRcNoArchiveGroup;
  } else {
    return api::kRcSendType;
  }
  apiBindBlock* b = d->bindBlock;
  // From here on the bind block describes the new class. checkTxnLimits compares its destination
  // and the insert verb takes its two numbers, so this must happen before ProcessObj.
  b->mcNumber = mc->number;
  core::copyBounded(b->mcName, sizeof b->mcName, mc->name != nullptr ? mc->name : "");
  b->cgNumber = cg->number;
  core::copyBounded(b->cgName, sizeof b->cgName, cg->name != nullptr ? cg->name : "");
  core::copyBounded(b->cgDest, sizeof b->cgDest, cg->destination != nullptr ? cg->destination : "");
  // apiArchObj refuses an object of type 1 while this is 0; a class override with a copy group
  // lifts that refusal.
  b->hasCopyGroup = 1;
  return 0;
}

// TEST_APIDATAFILE: the object's data verbs in a file of the error log's
// directory named by the last component of the low-level name. The name
// cannot climb out of the directory, and a link there is not followed.
void openTestFile(DSDATA* d, apiSendState* st, const kvdObjName* name) {
  if (!TEST_APIDATAFILE.on || d->options == nullptr) return;
  std::string dir = d->options->errorLogName;
  const size_t slash = dir.rfind('/');
  // A log name without a slash has no directory part, so the log directory option is used instead.
  dir = slash == std::string::npos ? std::string(d->options->logDir) : dir.substr(0, slash);
  std::string base = name->ll;
  // Cuts at the last slash or handle delimiter, whichever comes later: "/a/b.txt" leaves "b.txt",
  // and the file becomes "b.txt.SEND". A name ending in a separator leaves nothing and gets no
  // file.
  const size_t cut = base.find_last_of(std::string("/") + d->dirDelimiter);
  if (cut != std::string::npos) base = base.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") {
    if (TR_API) trPrintf(__FILE__, __LINE__, "TEST_APIDATAFILE: no file for the name >%s<\n", name->ll);
    return;
  }
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + base + ".SEND";
  // An existing file is emptied, so it holds the latest send of that name. A failed open leaves
  // testFd negative and the send goes on without the test output.
  st->testFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (st->testFd < 0 && TR_API) trPrintf(__FILE__, __LINE__, "TEST_APIDATAFILE: cannot open %s\n", path.c_str());
}

// Whether the object is enciphered: a configured handle and the
// include/exclude list's verdict for the object's path.
bool decideEncryption(S_DSANCHOR* anchor, const kvdObjName* name, bool anyType) {
  DSDATA* d = anchor->dsData;
  if (d->encryptionChoice == 0) return false;
  const bool imageTest = TEST_ENABLEIMAGEENCRYPT.on && d->options->encryptKey == 2;
  // Backups pass anyType as false, so among them types 1 and 2 can be enciphered, and others just
  // under the image test setting. Archives pass true, but ProcessObj has by then limited them to
  // types 1 and 2.
  if (!anyType && name->objType != 1 && name->objType != 2 && !imageTest) return false;
  // After ParmSyntaxCheck the three name parts hold at most 1024, 1024 and 256 characters, 2304
  // together, which leaves room for the terminating zero.
  char full[2308];
  if (getFullPath(full, name, anchor, 0) != 0) return false;
  // The list is asked with slashes as separators, so a handle with another delimiter has its path
  // rewritten first. This changes the local copy, not the caller's name.
  if (d->dirDelimiter != '/')
    for (char* c = full; *c != '\0'; ++c)
      if (*c == d->dirDelimiter) *c = '/';
  inclExclObj* ie = d->options->inclExcl;
  const uint16_t verdict = ie != nullptr ? ie->checkIncludeExclude(ie->fileInExList, full, kIEFuncEncrypt, 1) : 0;
  if (verdict == kIEModeInclude) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "apiBackObj: file %s has been included for encryption\n", full);
    return true;
  }
  if (TR_API) trPrintf(__FILE__, __LINE__, "apiBackObj: file %s has been excluded for encryption\n", full);
  return false;
}

// The compression of the object: the client's wish against the server's
// setting, then the include/exclude list.
uint8_t decideCompression(S_DSANCHOR* anchor, const kvdObjName* name, const kvdObjAttr* attr,
                          uint64_t sizeEstimate, bool withOverride) {
  DSDATA* d = anchor->dsData;
  // Data the caller has already compressed is left as it is, and library-owned buffers are not
  // compressed either.
  if (attr->objCompressed != 0 || d->useKvdBuffers != 0) return 0;
  // An estimate of 2038 ends here with no compression; 2039 goes on to the settings. The decision
  // rests on the caller's estimate, not on the bytes that later arrive.
  if ((sizeEstimate >> 32) == 0 && sizeEstimate <= kNeverCompressedUpTo) return 0;
  bool wish = d->options->compression != 0;
  // The object's own override beats the client option: 1 turns the wish on, 2 turns it off, any
  // other value leaves the option's answer. Version 2 records do not have the field, and archives
  // pass withOverride as false.
  if (withOverride && attr->stVersion >= 3 && attr->compressOverride == 1) wish = true;
  if (withOverride && attr->stVersion >= 3 && attr->compressOverride == 2) wish = false;
  const uint8_t server = d->sess->sessGetUint8(kAttrCompression);
  // The wish counts only when the server leaves the choice to the client. If the server demands
  // compression, a wish of false is ignored.
  const bool compress = server == kServerClientDecides ? wish : server == kServerCompressAlways;
  if (!compress) return 0;
  char full[2308];
  if (getFullPath(full, name, anchor, 0) == 0) {
    inclExclObj* ie = d->options->inclExcl;
    // An exclude verdict wins even over a server that demands compression. If the path cannot be
    // built, the list is not asked and the object stays compressed.
    if (ie != nullptr && ie->checkIncludeExclude(ie->fileInExList, full, kIEFuncCompress, 1) == kIEModeExclude) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "file (%s%s%s) excluded from compression.\n", name->fs, name->hl, name->ll);
      return 0;
    }
  }
  return kCompressLzw;
}

// The transaction limits: the count of objects, and one destination for
// every object with data.
int16_t checkTxnLimits(DSDATA* d, bool withData) {
  apiTxnBlock* txn = txnOf(d);
  const uint16_t limit = d->sess->sessGetUint16(kAttrTxnGroupLimit);
  // The count holds objects already finished, so with a limit of 10 and a count of 9 one more is
  // accepted, and at 10 it is refused.
  if (txn->objCount >= limit) return api::kRcTxnFull;
  // A second destination gives the same code as a full transaction. An empty destination means no
  // object with data has been sent yet, so the first one is free to set it.
  if (withData && txn->destination[0] != '\0' && strcmp(txn->destination, d->bindBlock->cgDest) != 0)
    return api::kRcTxnFull;
  return 0;
}

// Runs after a successful send only. It reports how much of the first buffer was taken and, for
// the first object with a nonzero estimate, records the destination that checkTxnLimits holds
// later objects to.
void afterSend(DSDATA* d, apiSendState* st, DataBlk* block) {
  if (block != nullptr) block->numBytes = st->callerTaken;
  apiTxnBlock* txn = txnOf(d);
  if (st->sizeEstimate != 0 && txn->destination[0] == '\0')
    core::copyBounded(txn->destination, sizeof txn->destination, d->bindBlock->cgDest);
}

// Makes every choice that shapes the object before apiSendObj, because that call sends the insert
// verb and the first data, after which encryption and compression can no longer change. The limits
// come first, so a refused object has sent nothing.
int16_t apiBackObj(S_DSANCHOR* anchor, apiSendState* st, kvdObjName* name, fileSpec_t* spec,
                   const char* owner, DataBlk* block) {
  DSDATA* d = anchor->dsData;
  if (int16_t rc = checkTxnLimits(d, dataType(name->objType) && st->sizeEstimate != 0); rc != 0) return rc;
  // 1 needs both the plain backup send type and the tape prompt option; the mount-wait send type
  // gives 2 whatever the option says.
  st->mountWait = st->sendType == stBackup && d->options->tapePrompt != 0 ? 1 : 2;
  if (decideEncryption(anchor, name, false)) {
    st->encrypt = 1;
    // The first data verb must now leave room for the 10-byte data header in place of the single
    // marker byte that kvdSendObj assumed.
    st->reserveOwed = kDataHeaderLength;
  }
  st->compressType = decideCompression(anchor, name, &st->attr, st->sizeEstimate, true);
  if (st->compressType != 0 && st->attr.stVersion >= 3)
    st->compressAlwaysOverride = st->attr.compressAlwaysOverride;
  st->callerTaken = 0;
  const apiBindBlock* b = d->bindBlock;
  int16_t rc = apiSendObj(anchor, st, spec, b->mcNumber, b->cgNumber, owner, block);
  if (TR_API) trPrintf(__FILE__, __LINE__, "apiBackObj: ApiSendIt rc = %d\n", rc);
  if (rc != 0) return rc;
  // Types 13 and 14 count once here and once when they end.
  if (!dataType(name->objType) && name->objType != 2) txnOf(d)->objCount++;
  afterSend(d, st, block);
  return 0;
}

// Follows the same path as apiBackObj, with a copy group check and a description added. The
// object's compression overrides are not applied to archives: the wish comes from the client
// option alone.
int16_t apiArchObj(S_DSANCHOR* anchor, apiSendState* st, kvdObjName* name, fileSpec_t* spec,
                   const char* owner, const char* descr, DataBlk* block) {
  DSDATA* d = anchor->dsData;
  if (name->objType == 1 && d->bindBlock->hasCopyGroup == 0) return api::kRcNoArchiveCopyGroup;
  if (int16_t rc = checkTxnLimits(d, name->objType == 1 && st->sizeEstimate != 0); rc != 0) return rc;
  // The send state keeps its own copy, since the caller's text need not outlive the call;
  // apiFreeSendState releases it. No description becomes an empty string.
  st->descr = strdup(descr != nullptr ? descr : "");
  if (st->descr == nullptr) return api::kRcNoMemory;
  st->mountWait = st->sendType == stArchive && d->options->tapePrompt != 0 ? 1 : 2;
  if (decideEncryption(anchor, name, true)) {
    st->encrypt = 1;
    st->reserveOwed = kDataHeaderLength;
  }
  st->compressType = decideCompression(anchor, name, &st->attr, st->sizeEstimate, false);
  st->compressAlwaysOverride = 0;
  st->callerTaken = 0;
  const apiBindBlock* b = d->bindBlock;
  int16_t rc = apiSendObj(anchor, st, spec, b->mcNumber, b->cgNumber, owner, block);
  if (rc != 0) return rc;
  afterSend(d, st, block);
  return 0;
}

// Settles owner and file space, builds the file specification and hands it to the backup or
// archive routine. The early returns all come before the specification exists; past that point
// every path must reach the delete at the end. The send state is left to kvdSendObj to free.
int16_t ProcessObj(S_DSANCHOR* anchor, apiSendState* st, uint32_t sendType, void* sendBuff,
                   kvdObjName* name, DataBlk* block) {
  DSDATA* d = anchor->dsData;
  char owner[65] = "";
  core::copyBounded(owner, sizeof owner, st->attr.owner);
  const char* sessOwner = d->sess->sessGetString(kAttrOwner);
  if (sessOwner != nullptr && sessOwner[0] != '\0' && !isNas(d)) {
    // With a session owner set, an empty owner takes the session's and a different one is refused.
    // Without a session owner, or for a KVDNAS handle, the caller's owner stands as given.
    if (owner[0] == '\0') core::copyBounded(owner, sizeof owner, sessOwner);
    if (strcmp(owner, sessOwner) != 0) return api::kRcOwnerDiffers;
  }
  // The file space must already be in the handle's table, which supplies the ID and code set type
  // for the specification. An empty name is treated as not found without a lookup.
  corrSInfo_t* entry = name->fs[0] != '\0' && d->corrTable != nullptr
                           ? d->corrTable->ctFindItem(d->corrTable, 0, name->fs)
                           : nullptr;
  if (entry == nullptr) return api::kRcFsNotFoundUpdate;
  fileSpec_t* spec = fmNewFileSpec(name->fs, name->hl, name->ll);
  if (spec == nullptr) return api::kRcNoMemory;
  fmSetfsID(spec, d->corrTable->ctGetfsID(d->corrTable, entry));
  fmSetFsCsType(spec, static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry)));
  fmSetDirDelimiter(spec, d->dirDelimiter);
  int16_t rc = 0;
  const bool backup = isBackup(sendType);
  if (backup) {
    rc = backupType(name->objType) ? apiBackObj(anchor, st, name, spec, owner, block) : api::kRcBadObjType;
  } else if (name->objType != 1 && name->objType != 2) {
    rc = api::kRcBadObjType;
  } else {
    const auto* buf = static_cast<const kvdArchiveSendBuf*>(sendBuff);
    if (buf != nullptr && buf->stVersion != 1)
      rc = api::kRcNoVersion;
    else
      rc = apiArchObj(anchor, st, name, spec, owner, buf != nullptr ? buf->descr : nullptr, block);
  }
  if (rc != 0 && TR_API)
    trPrintf(__FILE__, __LINE__, "Error %d from ProcessObj of %s file '%s%s%s'\n", rc,
             backup ? "Backup" : "Archive", name->fs, name->hl, name->ll);
  fmDeleteFileSpec(spec);
  return rc;
}

// Compares within the field sizes, and leaves the delimiter out because the handle sets it.
bool sameName(const kvdObjName& a, const kvdObjName& b) {
  return strncmp(a.fs, b.fs, sizeof a.fs) == 0 && strncmp(a.hl, b.hl, sizeof a.hl) == 0 &&
         strncmp(a.ll, b.ll, sizeof a.ll) == 0 && a.objType == b.objType;
}

// The caller's attributes as far as its version has them; the later fields 0.
void copyAttributes(kvdObjAttr* out, const kvdObjAttr* in) {
  memset(out, 0, sizeof *out);
  // A version 2 caller's record ends at the classic size, and copying the full structure would
  // read past it. Pointers are copied as pointers: mcNameP still refers to the caller's memory and
  // must not be followed once kvdSendObj has returned.
  memcpy(out, in, in->stVersion >= 3 ? sizeof *out : VLTAPI_CLASSIC_ATTR_SIZE);
  out->owner[sizeof out->owner - 1] = '\0';
}

const char* keyName(uint8_t choice) { return (choice & kEncrGeneratedKey) != 0 ? "CLIENTENCRKEY" : "USER"; }

}  // namespace

// Gives code outside this file the same checks that kvdSendObj applies, since the function itself
// is local.
int16_t apiParmSyntaxCheck(DSDATA* d, uint32_t sendType, const void* sendBuff, kvdObjName* name,
                           const kvdObjAttr* attr) {
  return ParmSyntaxCheck(d, sendType, sendBuff, name, attr);
}

extern "C" {

// Checks run from cheap to costly: block, syntax, state machine, bound name, class override. Only
// then is a send state made and ProcessObj called. On success the state stays on the handle for
// kvdSendData and is freed by kvdEndSendObjEx.
VLTAPI_EXPORT vltRC_t kvdSendObj(vltHandle_t handle, kvdSendType sendType, void* sendBuff,
                                 kvdObjName* objName, kvdObjAttr* objAttr, DataBlk* block) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (block != nullptr) {
    if (block->stVersion != 1 && block->stVersion != 2) return api::kRcNoVersion;
    if (d->useKvdBuffers != 0) return api::kRcDataBlkWithBuffers;
    // Cleared early, so a call that fails later reports no bytes taken.
    block->numBytes = 0;
  }
  if (objName != nullptr) objName->dirDelimiter = d->dirDelimiter;
  const uint32_t send = static_cast<uint32_t>(sendType);
  if ((rc = ParmSyntaxCheck(d, send, sendBuff, objName, objAttr)) != 0) return rc;
  if ((rc = anRunStateMachine(a, evSendObj)) != 0) return rc;
  // The object must be the one that was bound, in all three name parts and the type, because the
  // class in the bind block was chosen for that name.
  if (d->bindBlock == nullptr || !sameName(d->bindBlock->name, *objName)) return api::kRcNotBound;
  if ((rc = CheckMcOverride(d, send, objAttr)) != 0) return rc;
  if (d->sess == nullptr || d->txnBlock == nullptr) return api::kRcSequence;
  // Releases whatever an earlier object left behind, so the pointer is not overwritten while it
  // still owns buffers.
  apiFreeSendState(d);
  auto* st = static_cast<apiSendState*>(calloc(1, sizeof(apiSendState)));
  if (st == nullptr) return api::kRcNoMemory;
  // Zeroed memory would mean descriptor 0, a valid one that apiFreeSendState would close.
  st->testFd = -1;
  st->sendType = send;
  st->objType = objName->objType;
  copyAttributes(&st->attr, objAttr);
  st->sizeEstimate = join64(objAttr->sizeEstimate);
  st->reserveOwed = 1;
  // Attached before any step that can allocate into it, so the failure path below can release
  // everything through the handle.
  d->sendState = st;
  openTestFile(d, st, objName);
  rc = ProcessObj(a, st, send, sendBuff, objName, block);
  if (rc != 0) {
    apiFreeSendState(d);
    // Drops the state change prepared by anRunStateMachine; only a successful send reaches
    // anFinishStateMachine.
    d->pendingState = 0;
    return rc;
  }
  return anFinishStateMachine(a);
}

// Rebuilds the older records as the current ones on the stack and calls kvdSendObj, which makes
// the checks. A null name or attribute record is passed on as null, so it gets the usual code.
VLTAPI_EXPORT vltRC_t vltSendObj(vltHandle_t handle, kvdSendType sendType, void* sendBuff,
                                 S_vltObjName* objName, vltObjAttr* objAttr, DataBlk* block) {
  kvdObjName name{};
  kvdObjName* np = nullptr;
  if (objName != nullptr) {
    if (int16_t rc = objName2kvdObjName(&name, objName); rc != 0) return rc;
    np = &name;
  }
  kvdObjAttr attr{};
  kvdObjAttr* ap = nullptr;
  if (objAttr != nullptr) {
    // Relies on the older record being laid out as the beginning of the newer one; the fields
    // beyond it stay 0.
    memcpy(&attr, objAttr, sizeof *objAttr);
    ap = &attr;
  }
  char descr[kDescrMax + 2] = "";
  kvdArchiveSendBuf buf{1, nullptr};
  void* bp = nullptr;
  // For other send types the buffer is not looked at and null is passed on.
  if (sendBuff != nullptr && isArchive(static_cast<uint32_t>(sendType))) {
    const auto* in = static_cast<const kvdArchiveSendBuf*>(sendBuff);
    buf.stVersion = in->stVersion;
    // One character more than allowed keeps a too long description too long.
    if (in->descr != nullptr) {
      core::copyBounded(descr, sizeof descr, in->descr);
      buf.descr = descr;
    }
    bp = &buf;
  }
  // Room for 31 characters, one above the limit of 30, so an overlong class name is still refused
  // after the copy instead of being cut to one that might exist.
  char mcName[kClassNameMax + 2] = "";
  if (ap != nullptr && objAttr->mcNameP != nullptr) {
    core::copyBounded(mcName, sizeof mcName, objAttr->mcNameP);
    attr.mcNameP = mcName;
  }
  return kvdSendObj(handle, sendType, bp, np, ap, block);
}

// Passes one buffer to apiSendData and may be called repeatedly between kvdSendObj and the end
// call. The object's framing, compression and cipher state carry over in the send state.
VLTAPI_EXPORT vltRC_t kvdSendData(vltHandle_t handle, DataBlk* block) {
  if (block != nullptr) {
    if (block->stVersion != 1 && block->stVersion != 2) return api::kRcNoVersion;
    block->numBytes = 0;
    // An empty buffer succeeds before the handle is looked up, so this result says nothing about
    // the handle or its state.
    if (block->bufferLen == 0 || block->bufferPtr == nullptr) return 0;
  }
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evSendData);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  // This call has no anFinishStateMachine, so the pending state is cleared here, ahead of all
  // later returns.
  d->pendingState = 0;
  if (d->useKvdBuffers != 0) return api::kRcSequence;
  apiSendState* st = d->sendState;
  if (st == nullptr) return api::kRcSequence;
  // An estimate of 0 declared an object without data, so bytes for it are refused.
  if (st->sizeEstimate == 0) return api::kRcNoData;
  if (d->options != nullptr && d->options->optIsBlinkcopyManager() && !TEST_ENABLEVS.on) return api::kRcSequence;
  if (block == nullptr) return api::kRcNoDataBlk;
  // Reset for each buffer, so numBytesCompressed describes this call and not the whole object.
  st->bytesCompressed = 0;
  uint32_t taken = 0;
  rc = apiSendData(a, st, reinterpret_cast<const uint8_t*>(block->bufferPtr), block->bufferLen, &taken);
  // On failure numBytes keeps the 0 set above, even if part of the buffer was taken.
  if (rc == 0) {
    block->numBytes = taken;
    if (block->stVersion >= 2) block->numBytesCompressed = st->bytesCompressed;
  }
  return rc;
}

VLTAPI_EXPORT vltRC_t vltSendData(vltHandle_t handle, DataBlk* block) { return kvdSendData(handle, block); }

// Flushes the object, fills the totals from the send state, frees it and then moves the handle on.
// The object counts toward the transaction limit even when the flush fails.
VLTAPI_EXPORT vltRC_t kvdEndSendObjEx(kvdEndSendObjExIn_t* in, kvdEndSendObjExOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evEndSendObj);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  apiSendState* st = d->sendState;
  apiTxnBlock* txn = txnOf(d);
  if (st == nullptr || txn == nullptr) return api::kRcSequence;
  txn->objCount++;
  int16_t result = 0;
  // Library buffers carry their data themselves; an object without data has
  // nothing to flush.
  if (d->useKvdBuffers == 0 && st->sizeEstimate != 0) {
    uint32_t taken = 0;
    result = apiSendData(a, st, nullptr, 0, &taken);
  }
  // The version belongs to the caller and has to survive the clearing of the record.
  const uint16_t version = out->stVersion;
  memset(out, 0, sizeof *out);
  out->stVersion = version;
  out->objCompressed = st->compressType != 0 ? 1 : 0;
  out->totalCompressSize = split64(st->outTotal);
  // Framing bytes to take off inTotal. Plain data carries 1 marker byte and the 10-byte stream
  // header, so an inTotal of 111 reports 100 bytes sent. The other combinations take off 10 when
  // compressed, 20 when enciphered and nothing when both.
  uint64_t overhead = 11;
  if (st->encrypt != 0)
    overhead = st->compressType != 0 ? 0 : 20;
  else if (st->compressType != 0)
    overhead = 10;
  // An object whose framing never went out has sent none of the caller's bytes.
  out->totalBytesSent = split64(st->inTotal > overhead ? st->inTotal - overhead : 0);
  const uint8_t choice = d->encryptionChoice;
  // Adds the key source, 1 or 2, to the cipher, 4 or 8: a generated key with AES gives 10, a user
  // key with DES gives 5. Without encryption the field stays 0.
  if (st->encrypt != 0)
    out->encryptionType = static_cast<uint8_t>(((choice & kEncrGeneratedKey) != 0 ? 2 : 1) |
                                               ((choice & kEncrAes) != 0 ? 8 : 4));
  // Fetching these figures is optional: if either call fails, totalLFBytesSent stays 0 and the end
  // of the object is not affected.
  if (d->sess->sessGetUint8(kAttrPath) == 1 && cuGetStats(d->sess) == 0) {
    uint64_t sent = 0, recv = 0, dataSent = 0, dataRecv = 0;
    if (cuGetStatsRespVerb(d->sess, &sent, &recv, &dataSent, &dataRecv) == 0)
      out->totalLFBytesSent = split64(dataSent > overhead ? dataSent - overhead : 0);
  }
  if (TR_API)
    trPrintf(__FILE__, __LINE__,
             "kvdEndSendObjEx: Total bytes send %u %u, encryptType is %s encryptAlg is %s compress is %d, "
             "totalCompress is %u %u totalLFBytesSent %u %u\n",
             out->totalBytesSent.hi, out->totalBytesSent.lo, st->encrypt != 0 ? keyName(choice) : "NONE",
             st->encrypt == 0 ? "NONE" : (choice & kEncrAes) != 0 ? "AES_128BIT" : "DES_56BIT",
             static_cast<int>(st->compressType), out->totalCompressSize.hi, out->totalCompressSize.lo,
             out->totalLFBytesSent.hi, out->totalLFBytesSent.lo);
  // Must follow the trace and the output fields, which still read the send state.
  apiFreeSendState(d);
  // The send a database application's backup-set query waited for has ended.
  d->SQLinBackup = 0;
  // Finished even after a failed flush, since the send state is gone and the object is over. The
  // flush's code takes precedence in the result.
  rc = anFinishStateMachine(a);
  return result != 0 ? result : rc;
}

// Collects into a full local record first, then restores the caller's version. A version 1 caller
// also gets its encryptionType back unchanged. The record is overwritten even when the call fails.
VLTAPI_EXPORT vltRC_t vltEndSendObjEx(vltEndSendObjExIn_t* in, vltEndSendObjExOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  kvdEndSendObjExOut_t full{};
  full.stVersion = 2;
  int16_t rc = kvdEndSendObjEx(in, &full);
  const uint16_t version = out->stVersion;
  const uint8_t encryption = out->encryptionType;
  *out = full;
  out->stVersion = version;
  out->encryptionType = version >= 2 ? full.encryptionType : encryption;
  return rc;
}

// For callers that do not want the totals: they are collected into a local record and dropped.
VLTAPI_EXPORT vltRC_t kvdEndSendObj(vltHandle_t handle) {
  kvdEndSendObjExIn_t in{1, handle};
  kvdEndSendObjExOut_t out{};
  out.stVersion = 2;
  return kvdEndSendObjEx(&in, &out);
}

VLTAPI_EXPORT vltRC_t vltEndSendObj(vltHandle_t handle) { return kvdEndSendObj(handle); }

}  // extern "C"

// Can be called at any time, including twice in a row, because a missing send state is ignored and
// the pointer is cleared at the end.
void apiFreeSendState(DSDATA* d) {
  apiSendState* st = d->sendState;
  if (st == nullptr) return;
  if (st->testFd >= 0) close(st->testFd);
  // The verb buffer belongs to the session and goes back to it, not to free. This has to run while
  // the handle still has its session, or the buffer is not returned.
  if (st->verb != nullptr && d->sess != nullptr) d->sess->sessRetBuffer(st->verb);
  free(st->staging);
  if (st->cm != nullptr) cmDeleteCompression(st->cm);
  if (st->crypto != nullptr) delete_Crypto(st->crypto);
  free(st->encBuffer);
  free(st->objInfo);
  free(st->descr);
  free(st);
  d->sendState = nullptr;
}
