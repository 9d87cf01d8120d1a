/*
 * Creates the object through which a volume is backed up by the image plug-in, runs one such
 * backup, and builds the file specifications for it. Creation loads the plug-in and then the file
 * space tables; a backup opens a plug-in session, fills a send request in stages, calls the
 * plug-in and closes the session again. The stages are ordered: option defaults first, then the
 * snapshot provider, then a matching include statement, and last the limits of the platform, which
 * override what came before. Progress and results reach the caller through the callback stored in
 * the object, while the plug-in's own reports come in through ImageCallback. The byte counters of
 * the transaction item are shared with that callback and guarded by the object's mutex.
 */
#include "common/sources/image_object.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/files/fs_register.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/option_ids.h"
#include "common/core/environment_table.h"
#include "common/operations/txn_block.h"
#include "common/platform/client_util.h"
#include "common/platform/file_hooks.h"
#include "common/platform/file_systems.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/sources/front_support.h"
#include "common/sources/sources_constants.h"

namespace {

using namespace sources;

// The replaceable outside calls in their normal form. The order of the initialisers must match the
// fields of ImageCalls.
const ImageCalls kRealCalls = {fsPrepareFilespace, CheckSession, fsIncrDateUpdate, psIsValidLVPath};
ImageCalls gCalls = kRealCalls;

// Takes the size from the array type, so the bound cannot drift from the field. It accepts only
// real arrays; a char pointer will not compile.
template <size_t N>
void putText(char (&field)[N], const char* src) {
  core::copyBounded(field, N, src);
}

void logUnexpected(const char* where, const char* what, int rc, const char* file, int line) {
  sources::frontLogUnexpected(static_cast<unsigned char>(TR_IMAGE), where, what, rc, file, line);
}

const clientOptions* optionsOf(const imageObject_t* image) {
  return sources::frontOptions(image->sess);
}

// Clears both pointers after the deletion, so a second call does nothing.
void releaseTables(imageObject_t* image) {
  if (image->corrSTable != nullptr) delete_CorrSTable(image->corrSTable);
  if (image->corrCTable != nullptr) delete_CorrCTable(image->corrCTable);
  image->corrSTable = nullptr;
  image->corrCTable = nullptr;
}

// Also takes a half-built object: the memory starts zeroed, so whatever was not reached is null or
// 0 and is skipped. The mutex is destroyed only if its creation succeeded.
void freeObject(imageObject_t* image) {
  releaseTables(image);
  if (image->pluginObj != nullptr) destroy_PiObj(image->pluginObj);
  if (image->mutexMade != 0) pthread_mutex_destroy(&image->counterMutex);
  vltFree(image, __FILE__, __LINE__);
}

// Steps 4 to 6 of the creation: the plug-in found, loaded and initialised.
int loadPlugin(imageObject_t* image) {
  piImgInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = kImgClientVersion;
  init.clientRelease = kImgClientRelease;
  init.clientLevel = kImgClientLevel;
  putText(init.installDir, image->installDir);
  putText(init.userOptionsFile, image->userOptionsFile);
  putText(init.logDir, image->logDir);
  putText(init.errorLogName, image->errorLogName);
  init.argv = dsGetSystemInfo()->argv;
  SetImageTraceFlags(&init);
  init.clientUtil = ClientUtilP;
  // The image-specific block travels inside the generic one by address. Both are locals that end
  // with this function.
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = ClientUtilP;
  generic.initArg = &init;
  piInitOut_t out{};

  piTable* table = getPiGlobalTableHandle();
  uint16_t handles[kPiMaxPlugins];
  if (piGetPluginEntries(table, 0, kPiTypeImage, handles) == 0) {
    logUnexpected("new_ImageObject", "image plugin could not be loaded", kImagePluginMissing,
                  __FILE__, __LINE__);
    return kImagePluginMissing;
  }
  int code = 0;
  // When several image plug-ins are present, the first one listed is used.
  image->pluginObj = new_PiObj(table, handles[0], &generic, &out, &code);
  if (image->pluginObj == nullptr) {
    logUnexpected("new_ImageObject", "image plugin could not be initialized", code, __FILE__,
                  __LINE__);
    // A null object with code 0 must still be reported as a failure, otherwise new_ImageObject
    // would go on without a plug-in.
    return code != 0 ? code : kPiRcNoSuchPlugin;
  }
  return 0;
}

// Steps 8 and 9: the client table, then the server's.
int loadTables(imageObject_t* image, int noServerTable, char* owner) {
  image->corrCTable = new_CorrCTable();
  if (image->corrCTable == nullptr ||
      image->corrCTable->ctGetTable(image->corrCTable, 1, nullptr, nullptr, nullptr, 0) != 0)
    return kImageRcNoMemory;
  // The client table is needed in either case; without a server table corrSTable stays null, and
  // isRawVolume then answers false for a volume that has no virtual name.
  if (noServerTable != 0) return 0;
  image->corrSTable =
      new_CorrSTable(image->sess->sessGetString(5), owner, image->tocSetToken, 1, nullptr, 0);
  if (image->corrSTable == nullptr) return kImageRcNoMemory;
  // The node has to be set before the table is fetched on the next line, so that the query is made
  // for it. new_ImageObject fills fromNode before it calls this function.
  if (image->fromNode[0] != '\0') ctTempSetFromNode(image->corrSTable, image->fromNode);
  return image->corrSTable->ctGetTable(image->sess, image->corrSTable);
}

}  // namespace

namespace sources {

// Starts from the real calls each time, so replacements do not pile up over several calls: null
// restores all of them, and a null member keeps the real routine for that call alone.
void imgSetCalls(const ImageCalls* calls) {
  gCalls = kRealCalls;
  if (calls == nullptr) return;
  if (calls->prepareFilespace != nullptr) gCalls.prepareFilespace = calls->prepareFilespace;
  if (calls->checkSession != nullptr) gCalls.checkSession = calls->checkSession;
  if (calls->incrDateUpdate != nullptr) gCalls.incrDateUpdate = calls->incrDateUpdate;
  if (calls->isValidLVPath != nullptr) gCalls.isValidLVPath = calls->isValidLVPath;
}

const ImageCalls& imgCalls() { return gCalls; }

// The single place where a plug-in function is looked up. A missing image, plug-in or function and
// a slot out of range all give null, so callers need one test before they cast and call.
void* imgEntry(imageObject_t* image, int slot) {
  if (image == nullptr || image->pluginObj == nullptr || slot < 0 || slot >= kPiFunctionSlots)
    return nullptr;
  return reinterpret_cast<void*>(image->pluginObj->funcs.slot[slot]);
}

}  // namespace sources

// Copies the values of the trace switches at the time of the call; the plug-in gets no reference
// to the switches themselves.
int SetImageTraceFlags(piImgInitIn_t* in) {
  if (in == nullptr) return kImageRcNoMemory;
  in->trAppl = static_cast<unsigned char>(TR_APPL);
  in->trImage = static_cast<unsigned char>(TR_IMAGE);
  in->trImageThread = static_cast<unsigned char>(TR_IMAGE_THREAD);
  in->trImageDetail = static_cast<unsigned char>(TR_IMAGE_DETAIL);
  return 0;
}

// Returns a complete object or null with the reason in rc; rc itself may be null. The checks that
// need no memory come first, and any later failure goes through freeObject. The session is
// borrowed: it must outlive the object and is not closed with it.
imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int noServerTable, char* owner,
                               uint32_t tocSetToken) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  // Image operations read and write raw volumes: the real user must be root.
  if (getuid() != 0) {
    *rc = kImageRcNotRoot;
    return nullptr;
  }
  if (sess == nullptr) {
    *rc = kImageRcBadArgument;
    return nullptr;
  }
  // The server's capability matters only when its file space table will be read, so callers that
  // pass noServerTable skip the test.
  if (noServerTable == 0 && sess->sessTestFuncMap(10) == 0) {
    *rc = kImageRcServerTooOld;
    return nullptr;
  }
  auto* image =
      static_cast<imageObject_t*>(vltCalloc(1, sizeof(imageObject_t), __FILE__, __LINE__));
  if (image == nullptr) {
    *rc = kImageRcNoMemory;
    return nullptr;
  }
  image->mutexMade = pthread_mutex_init(&image->counterMutex, nullptr) == 0 ? 1 : 0;
  // Must precede optionsOf, which reads the options through the object's session.
  image->sess = sess;
  const clientOptions* o = optionsOf(image);
  if (o != nullptr) {
    putText(image->errorLogName, o->errorLogName);
    putText(image->logDir, o->logDir);
  }
  putText(image->installDir, envVLT_DIR);
  if (const char* file = sources::frontOptionsFile(o); file != nullptr)
    putText(image->userOptionsFile, file);
  // settleSnapshot reacts to the value 1 alone, so 2 leaves the choice between static and snapshot
  // to the options.
  image->imageOpts.dynamicImage = 2;
  image->imageOpts.dynamicImageByUser = 0;
  image->tocSetToken = tocSetToken;

  int code = loadPlugin(image);
  if (code == 0) {
    putText(image->fromNode, sess->sessGetString(38));
    putText(image->fromOwner, sess->sessGetString(39));
    code = loadTables(image, noServerTable, owner);
  }
  if (code != 0) {
    freeObject(image);
    *rc = code;
    return nullptr;
  }
  *rc = 0;
  return image;
}

void delete_ImageObject(imageObject_t* image) {
  if (image != nullptr) freeObject(image);
}

void imgSetCallback(imageObject_t* image, imgBackupCallback_t callback) {
  if (image != nullptr) image->callback = callback;
}

void imgSetCBData(imageObject_t* image, void* data) {
  if (image != nullptr) image->callbackContext = data;
}

// ---- The plug-in session ------------------------------------------------------------

namespace {

// The option string of the open request, or false when it would not fit.
bool buildOptionString(const imageObject_t* image, std::string* out) {
  std::string s = "-IGNOREFAIL=YES ";
  const osSystemInfo_t* info = dsGetSystemInfo();
  char** argv = info->argv;
  // Starts at 1 to skip the program name. Only arguments of the form -name=value are passed on;
  // plain words and switches without a value are dropped.
  for (int i = 1; argv != nullptr && argv[i] != nullptr; ++i) {
    const char* arg = argv[i];
    const char* eq = strchr(arg, '=');
    if (arg[0] != '-' || eq == nullptr) continue;
    if (strlen(arg) >= kImgArgumentRoom) return false;
    s += ' ';
    // A value with a blank is quoted so that it stays one option: the argument -DESC=two words
    // becomes -DESC="two words". The append copies up to and including the equals sign, and the
    // value follows between the quotes.
    if (strchr(eq, ' ') != nullptr) {
      s.append(arg, static_cast<size_t>(eq - arg) + 1);
      s += '"';
      s += eq + 1;
      s += '"';
    } else {
      s += arg;
    }
  }
  s += " -TAPEPROMPT=NO";
  Sess_o* sess = image->sess;
  const char* target = sess->sessGetString(75);
  // Acting as a target node replaces both the FROMNODE and the FROMOWNER options; the two forms
  // are not sent together.
  if (sess->sessGetBool(74) != 0 && target != nullptr && target[0] != '\0') {
    s += " -ASNODE=";
    s += target;
  } else {
    if (image->fromNode[0] != '\0') s += std::string(" -FROMNODE=") + image->fromNode;
    if (image->fromOwner[0] != '\0') s += std::string(" -FROMOWNER=") + image->fromOwner;
  }
  // A length equal to the room is refused as well, which leaves a byte for the terminator.
  // Refusing is preferred to cutting, since putText would otherwise shorten the string and lose
  // the last options. On failure out is left untouched.
  if (s.size() >= kImgOptionRoom) return false;
  *out = s;
  return true;
}

}  // namespace

// Opens the plug-in's own session with the server under the identity of the image's session. On
// success the handle is stored for the send and close requests; a failed open leaves nothing for
// the caller to close.
int imgOpen(imageObject_t* image) {
  if (image == nullptr || image->sess == nullptr) return kImageRcBadArgument;
  auto open = reinterpret_cast<piFunc_t>(sources::imgEntry(image, image_slot::kOpen));
  if (open == nullptr) return kPiRcNoSuchPlugin;
  std::string options;
  if (!buildOptionString(image, &options)) {
    logUnexpected("imgOpen", "the plug-in option string is too long", kImageRcBadArgument,
                  __FILE__, __LINE__);
    return kImageRcBadArgument;
  }
  Sess_o* sess = image->sess;
  piImgOpenIn in{};
  in.stVersion = 1;
  const clientOptions* o = optionsOf(image);
  const char* password = sess->sessPasswordBuffer();
  // With PASSWORDACCESS GENERATE the plug-in's session reads the password file.
  if (o == nullptr || o->passwordAccess != 1) {
    putText(in.clientNode, sess->sessGetString(5));
    putText(in.clientOwner, sess->sessGetString(8));
    putText(in.clientPassword, password);
  }
  // Independent of the password mode above: a session with a user name passes that name and the
  // password buffer even when the node fields stay empty.
  const char* user = sess->sessGetString(57);
  if (user != nullptr && user[0] != '\0') {
    putText(in.userName, user);
    putText(in.userPassword, password);
  }
  putText(in.appType, "KVDIMG");
  putText(in.options, options.c_str());
  in.serverFunc23 = sess->sessTestFuncMap(23) != 0 ? 1 : 0;
  // Neither password is traced, nor the option string, which may carry one
  // given on the command line.
  TRACE_Fkt(__FILE__, __LINE__)(TR_IMAGE, "imgOpen(): node '%s' owner '%s' user '%s', %zu option bytes\n",
                                in.clientNode, in.clientOwner, in.userName, strlen(in.options));
  piImgOpenOut out{};
  int rc = open(&in, &out);
  if (rc == 0) image->pluginHandle = out.handle;
  // Done after the call whether it succeeded or not. explicit_bzero is used because a compiler may
  // drop a plain memset on a local that is not read again.
  explicit_bzero(in.clientPassword, sizeof in.clientPassword);
  explicit_bzero(in.userPassword, sizeof in.userPassword);
  return rc;
}

// Takes a null image as well, because imgEntry answers null for it. The stored handle is not
// cleared, so each successful imgOpen should be matched by a single close.
int imgClose(imageObject_t* image) {
  auto close = reinterpret_cast<piFunc_t>(sources::imgEntry(image, image_slot::kClose));
  if (close == nullptr) return kPiRcNoSuchPlugin;
  piImgCloseIn in{};
  in.stVersion = 1;
  in.handle = image->pluginHandle;
  piImgCloseOut out{};
  return close(&in, &out);
}

// ---- Backing up one volume ------------------------------------------------------------

namespace {

// Without a callback the answer is 140, which ImageCallback's verdict accepts like 0. The callers
// in this file do not look at the result.
int post(imageObject_t* image, int code) {
  if (image->callback == nullptr) return 140;
  return image->callback(code, image->item, image->callbackContext);
}

// Resets the whole attribute record, not just the size, so nothing from an earlier object is
// carried over.
void setAttribSize(TxnBlock* item, uint64_t size) {
  item->attrib = Attrib{};
  item->attrib.size = size;
}

void storeRequest(imageObject_t* image) {
  TxnBlock* item = image->item;
  txnSetFailInfo(item, image->info);
  item->fileSpec = image->fileSpec;
}

// The code and the failure details have to be in the item before code 66 is posted, because the
// item is what the callback receives.
void failWith(imageObject_t* image, int rc) {
  image->item->rc = rc;
  storeRequest(image);
  post(image, 66);
}

struct Counters {
  uint64_t sent, compressed, third;
};

// Copies the three counters under the mutex that the plug-in callback takes when it adds to them,
// so the values belong together.
Counters takeCounters(imageObject_t* image) {
  pthread_mutex_lock(&image->counterMutex);
  TxnBlock* item = image->item;
  Counters c{item->bytesSent, item->bytesCompressed, item->serverStats[2]};
  pthread_mutex_unlock(&image->counterMutex);
  return c;
}

void putCounters(imageObject_t* image, const Counters& c) {
  pthread_mutex_lock(&image->counterMutex);
  TxnBlock* item = image->item;
  item->bytesSent = c.sent;
  item->bytesCompressed = c.compressed;
  item->serverStats[2] = c.third;
  pthread_mutex_unlock(&image->counterMutex);
}

// The value is widened to 64 bits before the multiplication, so a huge setting cannot wrap round
// and slip under the limit. A value of 64 gives 65536 if that is within kImgIoSizeMax; a larger
// product falls back to the default instead of being capped.
int32_t ioSize(const TestFlag_t& flag) {
  if (flag.on && uint64_t{flag.value} * 1024 <= kImgIoSizeMax)
    return static_cast<int32_t>(flag.value * 1024);
  return kImgIoSizeDefault;
}

// A volume with a virtual name is judged by its local file system type, any other by the type the
// server's table records for the file space. If the type cannot be found out, the volume counts as
// not raw.
bool isRawVolume(imageObject_t* image) {
  fileSpec_t* spec = image->fileSpec;
  if (spec->virtualFSName != nullptr && spec->virtualFSName[0] != '\0') {
    fioStatFSInfo info{};
    return fioStatFS(spec, &info) == 0 && strcmp(info.fsTypeName, "RAW") == 0;
  }
  corrSTable_t* st = image->corrSTable;
  if (st == nullptr) return false;
  corrSInfo_t* e = st->ctFindItem(st, 0, spec->fs);
  const char* type = e != nullptr ? st->ctGetFilespaceType(st, e) : nullptr;
  return type != nullptr && strcmp(type, "RAW") == 0;
}

// Step 4 to 8: the request's names and option defaults.
void fillSendRequest(imageObject_t* image, const clientOptions* o, piImgSendIn* in) {
  fileSpec_t* spec = image->fileSpec;
  in->stVersion = 4;
  in->handle = image->pluginHandle;
  in->tocMode = image->tocMode;
  in->compress = image->compress != 0 ? 1 : 0;
  in->compressAlways = image->sendArg;
  putText(in->fsName, spec->fs);
  putText(in->hlName, spec->hl);
  putText(in->fromNode, image->fromNode);
  in->objType = 6;
  if (image->info != nullptr) putText(in->mgmtClass, image->info->text);
  in->isRaw = isRawVolume(image) ? 1 : 0;
  in->readSize = ioSize(TEST_IMGREADSIZE);
  in->cbData = image->callbackContext;
  in->cbKind = kImgCbBackup;
  in->progressInterval = 1;
  // ImageCallback recovers the image from this pointer, and cbKind above makes it take the backup
  // branch.
  in->imageObj = image;
  if (spec->virtualFSName != nullptr) putText(in->virtualFsName, spec->virtualFSName);
  if (spec->virtualHLName != nullptr) putText(in->virtualHlName, spec->virtualHLName);
  // An id with both halves 0 means the volume belongs to no group, so either half alone is enough
  // to count as set.
  if (spec->groupObjId.hi != 0 || spec->groupObjId.lo != 0) {
    in->groupLeaderHi = spec->groupObjId.hi;
    in->groupLeaderLo = spec->groupObjId.lo;
  }
  // This switch and fillBadSectors below are inverted: turning the test flag on turns the request
  // field off.
  in->bUseCondition = TEST_IMGTHREADSIGNAL.on ? 0 : 1;
  in->buildVolumeTable = TEST_IMGBUILDVOLUMETABLE.on ? 1 : 0;
  in->fillBadSectors = TEST_IMGFILLBADSECTORS.on ? 0 : 1;
  // Without options only the gap size needs a value; the snapshot fields remain zero.
  if (o == nullptr) {
    in->imageGapSize = kImgGapSizeDefault;
    return;
  }
  in->imageGapSize = o->imageGapSizeGiven != 0 ? static_cast<int32_t>(o->imageGapSize)
                                               : kImgGapSizeDefault;
  in->cacheSize = o->snapshotCacheSize;
  putText(in->preSnapCmd, o->preSnapshotCmd);
  putText(in->postSnapCmd, o->postSnapshotCmd);
  putText(in->cacheLoc, o->snapshotCacheLocation);
  in->preSnapBlocked = o->preSnapshotCmdBlocked;
  in->postSnapBlocked = o->postSnapshotCmdBlocked;
  in->FsIdleRetries = o->snapshotFsIdleRetries;
  in->FsIdleWait = o->snapshotFsIdleWait;
  in->FsIdleWaitMin = o->snapshotFsIdleWaitMin;
  in->FsIdleMinSet = o->snapshotFsIdleWaitMinGiven;
}

// The snapshot type and flags of a SNAPSHOTPROVIDERIMAGE value.
void setProvider(piImgSendIn* in, int32_t provider) {
  switch (provider) {
    case kImgProviderQuasnap:
      in->snapType = kImgSnapQuasnap;
      in->snapFlag1 = TEST_IMAGEVV.on ? 1 : 0;
      in->vssFlag = 0;
      break;
    case kImgProviderVss:
      in->snapType = kImgSnapVss;
      in->snapFlag1 = 1;
      in->vssFlag = 1;
      break;
    case kImgProviderLinuxLvm:
      in->snapType = kImgSnapLinuxLvm;
      in->snapFlag1 = 1;
      in->vssFlag = 0;
      break;
    case kImgProviderZfx2:
      in->snapType = kImgSnapZfx2;
      in->snapFlag1 = 1;
      in->vssFlag = 0;
      break;
    default:
      in->snapType = kImgSnapNone;
      in->snapFlag1 = 0;
      in->vssFlag = 0;
      break;
  }
}

const char* providerName(int32_t snapType) {
  switch (snapType) {
    case kImgSnapQuasnap: return "Quasnap";
    case kImgSnapVss: return "VSS";
    case kImgSnapZfx2: return "ZFX2";
    case kImgSnapLinuxLvm: return "LINUX LVM";
    default: return "Unknown";
  }
}

// Step 9: the provider of the options, or NONE for an existing snapshot.
int32_t chooseProvider(imageObject_t* image, const clientOptions* o, piImgSendIn* in) {
  int32_t provider = o != nullptr ? o->snapshotProviderImage : kImgProviderNone;
  if ((provider == kImgProviderVss || provider == kImgProviderZfx2) &&
      image->imageOpts.snapshotName[0] != '\0') {
    in->useExistingSnapshot = 1;
    putText(in->snapshotName, image->imageOpts.snapshotName);
    in->snapshotNameKind = image->imageOpts.snapshotNameKind;
    provider = kImgProviderNone;
  }
  setProvider(in, provider);
  in->isStatic = provider == kImgProviderNone ? 1 : 0;
  return provider;
}

// Step 10: an INCLUDE.IMAGE statement of the volume; its merge result.
int mergeInclude(imageObject_t* image, clientOptions* o, piImgSendIn* in, int32_t* provider) {
  if (o == nullptr || o->inclExcl == nullptr) return 0;
  fileSpec_t* spec = image->fileSpec;
  const char delimiter = spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
  // Include statements are matched against a full object name, so fixed path and file parts are
  // added to the volume: "/home" is looked up as "/home/IMGHL/IMGLL".
  std::string key = std::string(spec->fs != nullptr ? spec->fs : "") + delimiter + "IMGHL" +
                    delimiter + "IMGLL";
  int found = 0;
  void* values =
      o->inclExcl->checkIncludeExcludeForOptValues(o->inclExcl->fileInExList, key.c_str(), kIEFuncImage, 1, &found);
  if (found == 0) return 0;
  int rc = GetInclImageOptions(in, static_cast<DccIEOptValFs*>(values), o,
                               image->imageOpts.dynamicImageByUser, provider);
  // Released after a failed merge too. The merge copies strings into the request's own arrays, so
  // the request does not depend on these values afterwards.
  if (values != nullptr) options::ieReleaseOptValues(kIEFuncImage, values);
  return rc;
}

// Steps 11 to 13: the user's dynamic image, the gap size and what this
// platform cannot do.
void settleSnapshot(imageObject_t* image, piImgSendIn* in, int32_t* provider) {
  // A dynamic image requested by the user wins over any snapshot. It must be handled before the
  // provider check below: with snapType already none, that check is skipped and isStatic stays 0.
  if (image->imageOpts.dynamicImage == 1) {
    in->isStatic = 0;
    *provider = kImgProviderNone;
    in->snapType = kImgSnapNone;
  }
  if (in->imageGapSize != 0 && psValidOsLevel() == 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_IMAGE, 1505, in->fsName,
                   static_cast<unsigned>(in->imageGapSize));
    in->imageGapSize = 0;
  }
  // On return snapType is therefore none in every case. For example, an include statement that
  // chose VSS arrives with isStatic 0 and leaves with a message and isStatic 1.
  if (in->snapType != kImgSnapNone) {
    // No snapshot provider serves images on this platform.
    nlprintf(11487, providerName(in->snapType), in->fsName);
    *provider = kImgProviderNone;
    in->snapType = kImgSnapNone;
    in->isStatic = 1;
  }
}

// Turns the plug-in's answer into reports and closes its session on each path. After a success the
// result of the close is returned, so a failing close makes the whole backup fail.
int sendOutcome(imageObject_t* image, int rc, const piImgSendOut& out) {
  if (rc == 0) {
    // The counters are saved before code 69 is posted and put back before 65, so changes made to
    // them during the first report do not reach the second.
    Counters saved = takeCounters(image);
    storeRequest(image);
    // The volume size comes in two 32-bit halves: high 1 and low 0 give 4294967296 bytes. The high
    // half is widened before the shift, otherwise its bits would be lost.
    setAttribSize(image->item, (uint64_t{out.volumeSizeHi} << 32) | out.volumeSizeLo);
    image->item->rc = 0;
    post(image, 69);
    putCounters(image, saved);
    post(image, 65);
    return imgClose(image);
  }
  if (rc == kImageRcNoMountPoint) {
    // Not posted as a failure, since the volume is to be tried again; the state bit stays in the
    // item to tell its owner so.
    image->item->state |= kImgRetryElsewhere;
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_IMAGE, "No mount point is available. Image backup will be retried by another consumer\n");
    imgClose(image);
    return rc;
  }
  if (rc == kImageRcRetry) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_IMAGE, "imgSelective(): piImgSend returned %d, retry\n", rc);
    imgClose(image);
    return rc;
  }
  failWith(image, rc);
  imgClose(image);
  return rc;
}

}  // namespace

// Backs up the volume in image->fileSpec and reports through image->item; both must be set
// beforehand. Codes 68 and 64 announce the object before its outcome is reported, also when the
// open or the include merge failed.
int imgSelective(imageObject_t* image) {
  if (image == nullptr || image->fileSpec == nullptr || image->item == nullptr)
    return kImageRcBadArgument;
  fileSpec_t* spec = image->fileSpec;
  char fsName[kImgFsNameSize] = {};
  int rc = sources::imgCalls().prepareFilespace(image->sess, image->corrCTable, image->corrSTable,
                                                spec, fsName, nullptr);
  if (rc != 0) return rc;
  // The name found by the preparation replaces the one in the specification unless a virtual name
  // is set. The table lookups further down use spec->fs and so depend on this step.
  if ((spec->virtualFSName == nullptr || spec->virtualFSName[0] == '\0') && fsName[0] != '\0')
    fmSetFileSpace(spec, fsName);

  rc = imgOpen(image);
  if (rc != 0) {
    // Nothing is known to have been sent, so the object is announced with size 0 before the
    // failure is reported.
    setAttribSize(image->item, 0);
    post(image, 68);
    post(image, 64);
    failWith(image, rc);
    return rc;
  }
  // The include merge takes non-const options; the functions here only read them.
  auto* o = const_cast<clientOptions*>(optionsOf(image));
  piImgSendIn* in = static_cast<piImgSendIn*>(vltCalloc(1, sizeof(piImgSendIn), __FILE__, __LINE__));
  if (in == nullptr) {
    imgClose(image);
    return kImageRcNoMemory;
  }
  fillSendRequest(image, o, in);
  int32_t provider = chooseProvider(image, o, in);
  // The result is kept rather than acted on at once, because a failure may be reported only after
  // the object has been announced below.
  const int includeRc = mergeInclude(image, o, in, &provider);
  settleSnapshot(image, in, &provider);

  corrCTable_t* ct = image->corrCTable;
  // The entry supplies the capacity used as the expected size and the drive letter. It is looked
  // up by name after prepareFilespace has run.
  ctEntry_p entry = ct != nullptr ? ct->ctFindItem(ct, nullptr, spec->fs, nullptr) : nullptr;
  if (entry == nullptr) {
    imgClose(image);
    vltFree(in, __FILE__, __LINE__);
    return -1;
  }
  setAttribSize(image->item, entry->fsCapacity);
  post(image, 68);
  post(image, 64);
  if (includeRc != 0) {
    failWith(image, includeRc);
    imgClose(image);
    vltFree(in, __FILE__, __LINE__);
    return includeRc;
  }
  // Clears the counters before the plug-in starts, because its reports add to them. Doing it after
  // the send would discard the real totals.
  putCounters(image, Counters{0, 0, 0});
  char drive[3] = {};
  ct->ctGetDriveLetter(ct, entry, drive);
  in->driveLetter = drive[0];
  // Both test settings are required; one without the other has no effect.
  if (TEST_REMOUNTATTEMPTS.on && TEST_REMOUNTINTERVAL.on) {
    in->remountAttempts = static_cast<int32_t>(TEST_REMOUNTATTEMPTS.value);
    in->remountInterval = static_cast<int32_t>(TEST_REMOUNTINTERVAL.value);
  }
  auto send = reinterpret_cast<piImgSendFunc_t>(sources::imgEntry(image, image_slot::kSend));
  piImgSendOut out{};
  // A plug-in without a send function takes the same path as a failed send, so the session is
  // still closed and the failure posted.
  rc = send != nullptr ? send(in, &out, ImageCallback) : kPiRcNoSuchPlugin;
  // The request can go now: the outcome needs only the code and the separate out structure.
  vltFree(in, __FILE__, __LINE__);
  return sendOutcome(image, rc, out);
}

// ---- The INCLUDE.IMAGE merge ------------------------------------------------------------

namespace {

// True when the option's recorded source is exactly the user interface. Such a choice outranks an
// include statement in the merge below.
bool overridden(const clientOptions* o, int id) {
  uint8_t source = 0;
  return o->optGetSourceEntry(id, &source) != 0 && source == kImgSourceUserInterface;
}

// Tests the bit instead of equality, so for the provider a source that carries further bits also
// counts as the user's choice.
bool providerOverridden(const clientOptions* o) {
  uint8_t source = 0;
  return o->optGetSourceEntry(kImgOptSnapshotProviderImage, &source) != 0 &&
         (source & kImgSourceUserInterface) != 0;
}

}  // namespace

// Merges the values of an include statement into a request that already holds the option defaults.
// A value is taken if the statement sets it and the user interface did not. The checks at the top
// also mean that a statement found without values makes the backup fail.
int GetInclImageOptions(piImgSendIn* in, DccIEOptValFs* values, clientOptions* o, int dynamicByUser,
                        int32_t* provider) {
  if (in == nullptr || values == nullptr || o == nullptr) return kImageRcNoMemory;
  const bool providerByUser = providerOverridden(o);
  if (values->snapshotProviderImageOverride != 0 && !providerByUser) {
    if (provider != nullptr) *provider = values->snapshotProviderImage;
    setProvider(in, values->snapshotProviderImage);
  }
  // Derived from snapType, not from the provider, so it is right whether or not the statement
  // changed the provider.
  in->isStatic = in->snapType == kImgSnapNone ? 1 : 0;
  // The statement's dynamic image gives way to a provider or a dynamic setting chosen by the user.
  // If it applies, it cancels the snapshot type set just above, so it has to come after it.
  if (values->dynamicImageOverride != 0 && !providerByUser && dynamicByUser != 1 &&
      values->dynamicImage == kIEDynamicImageYes) {
    in->isStatic = 0;
    in->snapType = kImgSnapNone;
  }
  const clientOptions* s = values->options;
  // The provider and dynamic settings stand on their own; a statement without further options is
  // complete here.
  if (s == nullptr) return 0;
  if (values->postSnapshotCmdOverride != 0 && !overridden(o, kImgOptPostSnapshotCmd)) {
    // A blocked command sets only the flag; its text is not copied into the request. The command
    // before the snapshot is treated likewise.
    if (s->postSnapshotCmdBlocked != 0)
      in->postSnapBlocked = 1;
    else
      putText(in->postSnapCmd, s->postSnapshotCmd);
  }
  if (values->preSnapshotCmdOverride != 0 && !overridden(o, kImgOptPreSnapshotCmd)) {
    if (s->preSnapshotCmdBlocked != 0)
      in->preSnapBlocked = 1;
    else
      putText(in->preSnapCmd, s->preSnapshotCmd);
  }
  if (values->snapshotCacheLocationOverride != 0 &&
      !overridden(o, options::kOptIdSnapshotCacheLocation))
    putText(in->cacheLoc, s->snapshotCacheLocation);
  if (values->snapshotCacheSizeOverride != 0 && !overridden(o, options::kOptIdSnapshotCacheSize))
    in->cacheSize = s->snapshotCacheSize;
  if (values->imageGapSizeOverride != 0 && !overridden(o, options::kOptIdImageGapSize))
    in->imageGapSize = static_cast<int32_t>(s->imageGapSize);
  if (values->snapshotFsIdleRetriesOverride != 0 &&
      !overridden(o, options::kOptIdSnapshotFsIdleRetries))
    in->FsIdleRetries = s->snapshotFsIdleRetries;
  // The wait, its minimum and the flag that tells whether a minimum was given move together, since
  // a minimum from another source would not fit the new wait.
  if (values->snapshotFsIdleWaitOverride != 0 && !overridden(o, kImgOptSnapshotFsIdleWait)) {
    in->FsIdleWait = s->snapshotFsIdleWait;
    in->FsIdleWaitMin = s->snapshotFsIdleWaitMin;
    in->FsIdleMinSet = s->snapshotFsIdleWaitMinGiven;
  }
  return 0;
}

// ---- Image file specifications ---------------------------------------------------------

int PrepareImgBackup(char* device, backupSpec* spec) {
  if (device == nullptr || spec == nullptr) return kImageRcNoMemory;
  // Changes the caller's buffer in place, so device must be writable. The cast to unsigned char is
  // needed because tolower is undefined for negative char values.
  for (char* p = device; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  fileSpec_t* fs = psCreateImgFileSpec(device);
  if (fs == nullptr) return kImageRcNoMemory;
  // The volume name also becomes the file name, and the match-all pattern is then appended to the
  // specification.
  fmSetFileName(fs, fs->fs);
  fmConCat(fs, gStrOSAnyMatch, 2);
  spec->fileSpecP = fs;
  return 0;
}

int PrepareDRImgBackup(char* name, backupSpec* spec) {
  if (name == nullptr || spec == nullptr) return kImageRcNoMemory;
  // The file space name is built in a local copy, because psConstructDRFSName rewrites its buffer
  // and the original name is needed again for the path.
  char fsName[kImgFsNameSize] = {};
  putText(fsName, name);
  psConstructDRFSName(fsName);
  fileSpec_t* fs = fmNewFileSpec(fsName, "", "");
  if (fs == nullptr) return kImageRcNoMemory;
  // The delimiter comes from the new specification, so the path can be set only after that has
  // been created.
  std::string path = std::string(name) + fs->dirDelimiterStr;
  fmSetPathName(fs, path.c_str());
  spec->fileSpecP = fs;
  return 0;
}
