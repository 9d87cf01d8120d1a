/*
 * Builds, copies, changes and releases fileSpec_t and volSpec_t records, whose strings lie in the
 * memory pool that the record names. A setter carves a new copy and swaps the pointer; the
 * replaced string stays in the pool until that is destroyed. Three joined names are cached in
 * fileSpec_t, each with a valid flag that setters clear when a part changes. Creation and copying
 * have two ways, a traced one through the setters and a quicker one under a single hold of the
 * pool. Both must give the same record, so a rule changed in a setter also has to change in
 * copyHeld.
 */
#include "common/files/file_spec.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/secure_wipe.h"
#include "common/files/client_corr_table.h"
#include "common/files/files_constants.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/platform/file_systems.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadParm = 109;
constexpr int kMsgNoMemory = 1075;
constexpr uint16_t kTsaDirectoryTree = 6;

// The name spaces whose case rule is fixed for tsaType 0.
constexpr uint32_t kNameSpaceCaseSensitive = 2;
constexpr uint32_t kNameSpaceColon = 1;
constexpr uint32_t kNameSpaceDots = 8;

// A null text becomes an empty string, so a null result can only mean that the pool gave no
// memory.
char* dupIn(int pool, const char* text) { return mpStrDup(pool, text != nullptr ? text : ""); }

// Lowers the flags and leaves the strings alone; a cached name may be used only while its flag is
// 1.
void clearCaches(fileSpec_t* spec) {
  spec->fullNameValid = 0;
  spec->fullPathValid = 0;
  spec->ntwFullNameValid = 0;
}

// Which cache flags a setter clears.
enum Clears { kNone = 0, kNtw = 1, kName = 2, kPath = 4, kAll = kNtw | kName | kPath };

void clearFlags(fileSpec_t* spec, int clears) {
  if (clears & kName) spec->fullNameValid = 0;
  if (clears & kPath) spec->fullPathValid = 0;
  if (clears & kNtw) spec->ntwFullNameValid = 0;
}

// The copy is made before the field changes. Without memory the old value and its cache flags
// therefore stand, and text may be the field's own present string. The pool may differ from the
// record's own, in which case it has to live as long as the record uses the string.
int storeIn(int pool, fileSpec_t* spec, char** field, const char* text, int clears) {
  if (spec == nullptr) return kRcBadParm;
  char* copy = dupIn(pool, text);
  if (copy == nullptr) return kRcNoMemory;
  *field = copy;
  clearFlags(spec, clears);
  return 0;
}

// Tests the record before reading its pool, which is why the null check is made here as well as in
// storeIn.
int store(fileSpec_t* spec, char** field, const char* text, int clears) {
  if (spec == nullptr) return kRcBadParm;
  return storeIn(spec->memPool, spec, field, text, clears);
}

// Exactly len bytes and a NUL.
int storeBytes(fileSpec_t* spec, char** field, const char* text, size_t len) {
  // For names that need not end in a NUL. Bytes are taken as they are, so a NUL inside the range
  // is stored too and ends the name for later string calls. A null text is accepted with length 0
  // and gives an empty string.
  if (spec == nullptr || (text == nullptr && len != 0)) return kRcBadParm;
  auto* copy = static_cast<char*>(mpAlloc(spec->memPool, len + 1));
  if (copy == nullptr) return kRcNoMemory;
  if (len != 0) memcpy(copy, text, len);
  copy[len] = '\0';
  *field = copy;
  clearCaches(spec);
  return 0;
}

// The wide name in the local code set, in a buffer sized from the name; false
// when it does not convert.
bool toLocal(const wchar_t* wide, size_t len, std::string* out) {
  // The input need not be terminated, while wcstombs reads up to a terminator, hence the copy. A
  // wide NUL within len ends the converted name early.
  std::wstring whole(wide, len);
  // With a null destination wcstombs returns the bytes needed without the terminator. Two
  // characters of three UTF-8 bytes each give 6, so the buffer gets 7 and is cut back to 6
  // afterwards.
  size_t bytes = wcstombs(nullptr, whole.c_str(), 0);
  if (bytes == static_cast<size_t>(-1)) return false;
  out->assign(bytes + 1, '\0');
  wcstombs(&(*out)[0], whole.c_str(), bytes + 1);
  out->resize(bytes);
  return true;
}

template <typename Setter>
int storeWide(fileSpec_t* spec, const wchar_t* wide, Setter set) {
  if (spec == nullptr) return kRcBadParm;
  // Null goes on to the narrow setter, so wide and narrow callers get the same treatment of a
  // missing name.
  if (wide == nullptr) return set(static_cast<const char*>(nullptr));
  std::string local;
  // A name that does not convert leaves the field and the cache flags untouched.
  if (!toLocal(wide, wcslen(wide), &local)) return files::kRcWideNameNotConverted;
  return set(local.c_str());
}

// Marks the pool to be wiped when it is destroyed. A null or empty key leaves the pool unmarked.
void noteKey(int pool, const char* key) {
  if (key != nullptr && key[0] != '\0') mpSetWipeOnDestroy(pool);
}

void reportNoPool(const char* file, int line) { nlfprintf(stderr, kMsgNoMemory, file, line); }

// The string fields that fmFileSpecDup duplicates (systemObjectName and the
// actual-name results are not carried).
char* fileSpec_t::*const kDupStrings[] = {
    &fileSpec_t::aggrName,       &fileSpec_t::fs,            &fileSpec_t::hl,
    &fileSpec_t::ll,             &fileSpec_t::volume,        &fileSpec_t::serverName,
    &fileSpec_t::targetService,  &fileSpec_t::fullName,      &fileSpec_t::ntwFullName,
    &fileSpec_t::fullPath,       &fileSpec_t::deltaFileName, &fileSpec_t::tempRawEfsFileName,
    &fileSpec_t::altPathName,    &fileSpec_t::altFileName,   &fileSpec_t::newPathName,
    &fileSpec_t::newFileName,    &fileSpec_t::macHfsFsName,  &fileSpec_t::volNameAlias,
    &fileSpec_t::actualVolName,  &fileSpec_t::actualVolume,  &fileSpec_t::virtualFSName,
    &fileSpec_t::fsServerCorr,   &fileSpec_t::clientEncrKey, &fileSpec_t::virtualHLName,
    &fileSpec_t::ntdsPath,
};

// A null string stays null.
bool dupField(int pool, char** field) {
  // Used after a whole record was copied, when the field still points at the source's string. Here
  // null is kept apart from empty, unlike in dupIn; false means that a string was there and could
  // not be copied.
  if (*field == nullptr) return true;
  *field = mpStrDup(pool, *field);
  return *field != nullptr;
}

// extraNames rebuilt in pool, items in source order; false on a failure.
bool copyExtraNames(int pool, const fileSpec_t* src, fileSpec_t* dst) {
  // Cleared first, because after a record copy this still points at the source's list. An empty
  // list ends up as null in the copy.
  dst->extraNames = nullptr;
  LinkedList_t* from = src->extraNames;
  if (from == nullptr || llIsEmpty(from)) return true;
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, pool);
  if (list == nullptr) return false;
  for (llNode_t* n = llGetNextItem(from, nullptr); n != nullptr; n = llGetNextItem(from, n)) {
    char* item = mpStrDup(pool, static_cast<const char*>(llGetData(from, n)));
    if (item == nullptr || llInsertAtBottom(list, item) == nullptr) return false;
  }
  // Attached only once complete, so a failure leaves the target without a list rather than with
  // part of one.
  dst->extraNames = list;
  return true;
}

// No letter (0) stays 0 without asking the locale.
char upper(char c) {
  // The cast matters for letters above 127: toupper is undefined for a negative value other than
  // EOF.
  return c == '\0' ? c : static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

// s with one trailing '/' removed.
std::string withoutTrailingSlash(const char* s) {
  // Takes off one slash and no more: "vol/" gives "vol", "vol//" gives "vol/" and "/" gives an
  // empty string.
  std::string text = s != nullptr ? s : "";
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Keeps the character and its one-character string in step; writing one of them without the other
// would let them disagree.
void setDelimiterChar(char* c, char* str, char delimiter) {
  *c = delimiter;
  str[0] = delimiter;
  str[1] = '\0';
}

void setVolDelimiterText(char* field, const char* text) {
  // Takes at most two characters, so the field needs three bytes: "/" gives 1, "::" gives 2 and a
  // longer text is cut to 2. The second character is read only when the first is not the
  // terminator.
  size_t n = text == nullptr || text[0] == '\0' ? 0 : text[1] == '\0' ? 1 : 2;
  if (n != 0) memcpy(field, text, n);
  field[n] = '\0';
}

void traceRecord(const char* text, const fileSpec_t* spec) {
  if (!TR_FS) return;
  trPrintf(__FILE__, __LINE__, "%s", text);
  fmPrintFileSpec(spec);
}

}  // namespace

// ---- Creation, copy and release ------------------------------------------------------

namespace {

// A whole record's bytes. The length is hidden from the compiler, which would
// otherwise inline the copy of a known 600 bytes as a string instruction
// that costs several times the library's vector copy on the machines we run.
void copyRecord(fileSpec_t* to, const fileSpec_t* from) {
  // A shallow copy: pool number and string pointers are still the source's afterwards. The caller
  // has to replace what must not be shared.
  size_t bytes = sizeof *to;
  asm("" : "+r"(bytes));
  memcpy(static_cast<void*>(to), from, bytes);
}

// The defaults of the data model, with the given empty string.
void fillDefaults(fileSpec_t* spec, char* empty) {
  // Expects a cleared record and writes only what is not zero or null by default. The pool, the
  // three names and the caches are left to the caller.
  spec->aggrName = empty;
  setDelimiterChar(&spec->dirDelimiter, spec->dirDelimiterStr, '/');
  setVolDelimiterText(spec->volDelimiter, "/");
  setDelimiterChar(&spec->srvDelimiter, spec->srvDelimiterStr, '\\');
  spec->volume = empty;
  spec->serverName = empty;
  spec->targetService = empty;
  spec->tsaType = kTsaLocal;
  spec->mntPntFlag = 1;
  spec->fsBasicType = kFsTypeUndetermined;
  spec->journalNotify = 1;
  spec->bIsFSCaseSensitive = 1;
  spec->altPathName = empty;
  spec->altFileName = empty;
  spec->newPathName = empty;
  spec->newFileName = empty;
  spec->groupKind = kGroupKindDefault;
  spec->groupByte = 1;
  spec->virtualFSName = empty;
  spec->backupDest = 2;
  spec->fsServerCorr = empty;
  spec->clientEncrKey = empty;
  spec->virtualHLName = empty;
  spec->ntdsPath = empty;
}

// A record of the defaults whose strings are the pools' shared empty string
// (every byte else zero, padding included): a new record is one copy of it,
// where clearing 600 bytes and storing each default cost several times that.
struct DefaultRecord {
  fileSpec_t record;
  DefaultRecord() {
    // Clearing comes before the defaults, and fills the padding too, so that whole-record copies
    // never carry stray bytes.
    memset(static_cast<void*>(&record), 0, sizeof record);
    fillDefaults(&record, core::sharedEmptyString());
  }
};

const fileSpec_t* sharedDefaults() {
  // Built once at first use, which the language makes thread-safe, and constant from then on. Its
  // pool number is 0, so whoever copies it has to store the real one.
  static const DefaultRecord defaults;
  return &defaults.record;
}

// InitFileSpec's record with the given empty string.
void initDefaults(fileSpec_t* spec, char* empty) {
  // These four fields are saved over the overwrite below. They must hold valid values on entry,
  // since they are read even from a newly carved record.
  int pool = spec->memPool;
  char* fs = spec->fs;
  char* hl = spec->hl;
  char* ll = spec->ll;
  // Compares addresses, not contents: the prepared record can stand in only if its strings are the
  // very string this pool hands out.
  if (empty == core::sharedEmptyString()) {
    copyRecord(spec, sharedDefaults());
  } else {
    // No empty string could be had (no pool): the strings are that null.
    memset(static_cast<void*>(spec), 0, sizeof *spec);
    fillDefaults(spec, empty);
  }
  spec->memPool = pool;
  spec->fs = fs;
  spec->hl = hl;
  spec->ll = ll;
}

}  // namespace

// Resets a record whose pool and three names are already set; those stay and the rest goes back to
// the defaults, cache flags included. The encryption key's pointer is dropped as well, without the
// key being wiped here.
void InitFileSpec(fileSpec_t* spec) {
  if (spec == nullptr) return;
  initDefaults(spec, mpStrDup(spec->memPool, ""));
  if (TR_FS) trPrintf(__FILE__, __LINE__, "InitFileSpec(): data initialized to defaults.\n");
  if (TR_FS) fmPrintFileSpec(spec);
}

void fmInitFileSpec(fileSpec_t* spec) { InitFileSpec(spec); }

namespace {

// The longest name carved in one run with its record: a longer one goes the
// way of the string copy, with its messages.
constexpr size_t kRunNameBytes = 64 * 1024;

// The new record under the hold of its pool: the items of the traced way
// below, in its order, for one lock. In line, so that fmNewFileSpec's copy
// drops the aggregate name's steps.
__attribute__((always_inline)) inline fileSpec_t* newIn(core::PoolHold& hold, int pool,
                                                        const char* aggrName, const char* fs,
                                                        const char* hl, const char* ll) {
  // The record and its names in one run: the same items in the same places
  // as the carves one by one below, for one call. An empty name is the
  // shared empty string, as the copy gives it.
  const char* names[4] = {aggrName, fs != nullptr ? fs : "", hl != nullptr ? hl : "",
                          ll != nullptr ? ll : ""};
  // Names of length 0 get no item of their own. With no aggregate name, fs "/home", hl "" and ll
  // "/a" the lengths are 0, 5, 0 and 2; sizes holds the record, 6 and 3, and count is 3.
  size_t lengths[4];
  size_t sizes[5] = {sizeof(fileSpec_t)};
  char** fields[4];
  size_t count = 1;
  bool allShort = true;
  for (size_t i = 0; i < 4; ++i) {
    lengths[i] = names[i] != nullptr ? core::textLength(names[i]) : 0;
    // A name of 65536 bytes or more sends the whole record down the slower way below.
    allShort = allShort && lengths[i] < kRunNameBytes;
    if (lengths[i] != 0) sizes[count++] = lengths[i] + 1;
  }
  if (allShort) {
    void* items[5];
    // Nothing is given back on failure; the pool's owner decides what happens to the pool.
    if (!hold.allocRun(sizes, items, count)) return nullptr;
    auto* spec = static_cast<fileSpec_t*>(items[0]);
    // initDefaults' record; the pool here, the names below (an aggregate
    // name not given keeps the default).
    copyRecord(spec, sharedDefaults());
    // Has to follow the record copy, which would overwrite it with the prepared record's 0.
    spec->memPool = pool;
    char* empty = core::sharedEmptyString();
    fields[0] = &spec->aggrName;
    fields[1] = &spec->fs;
    fields[2] = &spec->hl;
    fields[3] = &spec->ll;
    // Steps through the items in the order in which the first loop listed them. Both loops must
    // skip the same names, or a text would land in an item sized for another one.
    size_t item = 1;
    for (size_t i = 0; i < 4; ++i) {
      if (names[i] == nullptr) continue;  // no aggregate name given: the default
      if (lengths[i] == 0) {
        *fields[i] = empty;
        continue;
      }
      auto* copy = static_cast<char*>(items[item++]);
      // The length plus one takes the terminator along.
      core::copyBytes(copy, names[i], lengths[i] + 1);
      *fields[i] = copy;
    }
    return spec;
  }
  auto* spec = static_cast<fileSpec_t*>(hold.alloc(sizeof(fileSpec_t)));
  if (spec == nullptr) return nullptr;
  // Pool and names are set before initDefaults because it reads and keeps them; the names are
  // replaced by the real ones afterwards.
  spec->memPool = pool;
  char* empty = hold.strDup("");
  spec->fs = spec->hl = spec->ll = empty;
  initDefaults(spec, empty);
  auto dup = [&hold](const char* text) { return hold.strDup(text != nullptr ? text : ""); };
  // Without an aggregate name the default empty string stays; the other three names turn null into
  // empty.
  if (aggrName != nullptr && (spec->aggrName = dup(aggrName)) == nullptr) return nullptr;
  if ((spec->fs = dup(fs)) == nullptr || (spec->hl = dup(hl)) == nullptr ||
      (spec->ll = dup(ll)) == nullptr)
    return nullptr;
  return spec;
}

// The hold ends when this returns, so the caller may use the pool's ordinary calls again.
fileSpec_t* newHeld(int pool, const char* aggrName, const char* fs, const char* hl, const char* ll) {
  core::PoolHold hold(pool);
  return newIn(hold, pool, aggrName, fs, hl, ll);
}

}  // namespace

fileSpec_t* fmMPNewFileSpec(int pool, const char* aggrName, const char* fs, const char* hl,
                            const char* ll) {
  // Null becomes an empty string here, as the traced way's setter makes it. On failure either way,
  // items already carved stay in the caller's pool.
  if (!TR_FS) return newHeld(pool, aggrName != nullptr ? aggrName : "", fs, hl, ll);
  auto* spec = static_cast<fileSpec_t*>(mpAlloc(pool, sizeof(fileSpec_t)));
  if (spec == nullptr) return nullptr;
  // InitFileSpec clears the record but for these four.
  spec->memPool = pool;
  // InitFileSpec keeps these pointers, so they must be valid before it runs.
  spec->fs = spec->hl = spec->ll = mpStrDup(pool, "");
  InitFileSpec(spec);
  // The setters run after the defaults here, since InitFileSpec would reset the aggregate name.
  if (fmMPSetAggrName(pool, spec, aggrName) != 0 || fmMPSetFileSpace(pool, spec, fs) != 0 ||
      fmMPSetPathName(pool, spec, hl) != 0 || fmMPSetFileName(pool, spec, ll) != 0)
    return nullptr;
  return spec;
}

fileSpec_t* fmNewFileSpec(const char* fs, const char* hl, const char* ll) {
  if (!TR_FS) {
    // The pool is held from its creation on. The record's defaults come
    // before its names here, which carves the same items as the setters'
    // order below.
    int pool;
    fileSpec_t* spec;
    {
      // The inner block ends the hold before the pool can be destroyed further down.
      core::PoolHold hold(files::kFileSpecPoolKB, __FILE__, __LINE__);
      pool = hold.handle();
      // -1 is the pool calls' answer for failure; there is no pool to destroy in that case.
      if (pool == -1) {
        reportNoPool(__FILE__, __LINE__);
        return nullptr;
      }
      spec = newIn(hold, pool, nullptr, fs, hl, ll);
    }
    // The pool was made for this record alone, so a failed record takes the pool with it.
    if (spec == nullptr) vltpDestroy(pool, __FILE__, __LINE__);
    return spec;
  }
  int pool = vltpCreate(files::kFileSpecPoolKB, __FILE__, __LINE__);
  if (pool == -1) {
    reportNoPool(__FILE__, __LINE__);
    return nullptr;
  }
  auto* spec = static_cast<fileSpec_t*>(mpAlloc(pool, sizeof(fileSpec_t)));
  if (spec == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  // The setters only write their fields and flags, and InitFileSpec then
  // clears the record but for the pool and the three names.
  spec->memPool = pool;
  if (fmSetFileSpace(spec, fs) != 0 || fmSetPathName(spec, hl) != 0 ||
      fmSetFileName(spec, ll) != 0) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  InitFileSpec(spec);
  return spec;
}

fileSpec_t* fmNewFileSpec(const wchar_t* fs, const wchar_t* hl, const wchar_t* ll) {
  // The names are converted before any pool exists, so a failure needs no undoing. A name that
  // does not convert gives null, just as a lack of memory does.
  std::string parts[3];
  const wchar_t* wide[3] = {fs, hl, ll};
  for (int i = 0; i < 3; ++i)
    if (wide[i] != nullptr && !toLocal(wide[i], wcslen(wide[i]), &parts[i])) return nullptr;
  // A null argument is passed on as null rather than as its unused, empty conversion.
  return fmNewFileSpec(fs != nullptr ? parts[0].c_str() : nullptr,
                       hl != nullptr ? parts[1].c_str() : nullptr,
                       ll != nullptr ? parts[2].c_str() : nullptr);
}

// Destroys the whole pool the record lies in, not just the record. Anything else carved there goes
// too, such as a copy made by fmCopyFileSpec, so records sharing a pool are released once, through
// one of them.
void fmDeleteFileSpec(fileSpec_t* spec) {
  if (spec == nullptr) return;
  if (spec->clientEncrKey != nullptr && spec->clientEncrKey[0] != '\0')
    core::secureWipe(spec->clientEncrKey, strlen(spec->clientEncrKey));
  vltpDestroy(spec->memPool, __FILE__, __LINE__);
}

namespace {

// The fields a copy takes over as they stand.
void copyScalars(fileSpec_t* dst, const fileSpec_t* src) {
  // Pointers such as connection, corrEntry and mountEntry are shared with the source, not
  // duplicated. The traced copy carries a new plain field only if it is listed here, while
  // copyHeld takes it along unless it is reset there.
  dst->fsID = src->fsID;
  dst->connection = src->connection;
  dst->tsaType = src->tsaType;
  dst->nameSpace = src->nameSpace;
  dst->restoreDestFlag = src->restoreDestFlag;
  dst->dotDelimited = src->dotDelimited;
  dst->reserved1 = src->reserved1;
  dst->reserved2 = src->reserved2;
  dst->reserved3 = src->reserved3;
  dst->groupMember = src->groupMember;
  dst->deltaSent = src->deltaSent;
  dst->deltaSize = src->deltaSize;
  dst->deltaCacheKey = src->deltaCacheKey;
  dst->nwremoteSrv = src->nwremoteSrv;
  dst->corrEntry = src->corrEntry;
  dst->mountEntry = src->mountEntry;
  dst->fsIsUncName = src->fsIsUncName;
  dst->fsIsLocal = src->fsIsLocal;
  dst->fnIsRoot = src->fnIsRoot;
  dst->longNameInfo = src->longNameInfo;
  dst->serverNameSpace = src->serverNameSpace;
  dst->useAltName = src->useAltName;
  dst->doRename = src->doRename;
  dst->doRenameAlways = src->doRenameAlways;
  dst->renameToNameSpace = src->renameToNameSpace;
  dst->fsNameGiven = src->fsNameGiven;
  dst->systemObjectSpec = src->systemObjectSpec;
  dst->fsIsVMP = src->fsIsVMP;
  dst->afsDfsFS = src->afsDfsFS;
  dst->mntPntFlag = src->mntPntFlag;
  dst->netAppNfsFlag = src->netAppNfsFlag;
  dst->fsBasicType = src->fsBasicType;
  dst->systemObjectType = src->systemObjectType;
  dst->fsCsType = src->fsCsType;
  dst->escapeChar = src->escapeChar;
  dst->reserved9 = src->reserved9;
  dst->failCountsProcessed = src->failCountsProcessed;
  dst->journalEnd = src->journalEnd;
  dst->keepExcludedDirs = src->keepExcludedDirs;
  dst->journalNotify = src->journalNotify;
  dst->reserved14 = src->reserved14;
  dst->notCountedProcessed = src->notCountedProcessed;
  dst->bIsMacHfsFS = src->bIsMacHfsFS;
  dst->bIsFSCaseSensitive = src->bIsFSCaseSensitive;
  dst->snapshotRootSet = src->snapshotRootSet;
  dst->scanTypeBits = src->scanTypeBits;
  dst->snapHandle = src->snapHandle;
  dst->useVolAlias = src->useVolAlias;
  dst->groupKind = src->groupKind;
  dst->groupByte = src->groupByte;
  dst->groupRedrive = src->groupRedrive;
  dst->groupSkipped = src->groupSkipped;
  dst->groupEnumerated = src->groupEnumerated;
  dst->groupObjId = src->groupObjId;
  dst->groupLeaderObjId = src->groupLeaderObjId;
  dst->backupDest = src->backupDest;
  dst->reserved20 = src->reserved20;
  dst->reserved21 = src->reserved21;
  dst->bIsSystemObject = src->bIsSystemObject;
  dst->destRootLen = src->destRootLen;
  dst->fromJournal = src->fromJournal;
  dst->jnlAttribChange = src->jnlAttribChange;
  dst->fromFileList = src->fromFileList;
  dst->notFoundReport = src->notFoundReport;
}

// fmMPCopyFileSpec under one hold of the pool: the same record, with its
// strings carved in the same order as the setters carve them, but for one
// lock. The extra names, which go through the list class, follow once the
// hold is let go.
fileSpec_t* copyHeld(int pool, const fileSpec_t* src) {
  fileSpec_t* dst = nullptr;
  {
    core::PoolHold hold(pool);
    dst = static_cast<fileSpec_t*>(hold.alloc(sizeof(fileSpec_t)));
    if (dst == nullptr) return nullptr;
    // The fields the copy takes as they stand (copyScalars' list) come over
    // in one move with the rest; every string, every field a rule sets and
    // every field the copy does not carry is written below.
    copyRecord(dst, src);
    // The record copy brought the source's pool number; setters used later would otherwise carve
    // from the wrong pool.
    dst->memPool = pool;
    // The copy starts without a write check. HlOpen in mode 2 then creates and truncates instead
    // of relying on the source's size.
    dst->accessChecked = dst->accessResult1 = dst->accessResult2 = 0;
    dst->reserved7 = dst->reserved8 = dst->reserved16 = 0;
    dst->systemObjectName = nullptr;
    dst->actualFullPath = dst->actualFullName = nullptr;
    dst->actualDriveLetter = 0;
    // The caches are dropped here and taken again below, and only those whose flag is set.
    dst->fullName = dst->ntwFullName = dst->fullPath = nullptr;
    dst->fullNameValid = dst->fullPathValid = dst->ntwFullNameValid = 0;
    dst->extraNames = nullptr;
    // An empty name is the shared empty string, which strDup would give.
    char* const empty = core::sharedEmptyString();
    // Null and empty both give the shared empty string, so a null result always means a failed
    // copy.
    auto dup = [&hold, empty](const char* text) {
      return text == nullptr || text[0] == '\0' ? empty : hold.strDup(text);
    };
    if ((dst->aggrName = dup(src->aggrName)) == nullptr || (dst->fs = dup(src->fs)) == nullptr ||
        (dst->hl = dup(src->hl)) == nullptr || (dst->ll = dup(src->ll)) == nullptr)
      return nullptr;

    // The setters' rules: delimiters, the volume without its trailing '/'
    // (unless a directory tree's), server and agent without a leading '/',
    // the drive letter upper-cased.
    setDelimiterChar(&dst->dirDelimiter, dst->dirDelimiterStr, src->dirDelimiter);
    setDelimiterChar(&dst->srvDelimiter, dst->srvDelimiterStr, src->srvDelimiter);
    // The volume delimiter's two characters at most, cleared after its end:
    // stored byte by byte from registers (a copy through a stack buffer
    // waits for its byte stores to be read back as a word).
    const char first = src->volDelimiter[0];
    // Read only if the first character is not the terminator. "/" is stored as the slash and two
    // NULs, "::" as two colons and a NUL.
    const char second = first != '\0' ? src->volDelimiter[1] : '\0';
    dst->volDelimiter[0] = first;
    dst->volDelimiter[1] = second;
    dst->volDelimiter[2] = '\0';
    const char* volume = src->volume != nullptr ? src->volume : "";
    size_t volumeLength = volume[0] != '\0' ? core::textLength(volume) : 0;
    // The type came over with the record copy, so the rule can be applied here as in fmSetVolume.
    // "vol1/" has length 5 and is stored from its first 4 characters; a volume of "/" becomes
    // empty.
    if (dst->tsaType != kTsaDirectoryTree && volumeLength != 0 && volume[volumeLength - 1] == '/') {
      std::string cut(volume, volumeLength - 1);
      dst->volume = dup(cut.c_str());
    } else {
      dst->volume = dup(volume);
    }
    const char* server = src->serverName;
    // Skips one slash at most: "/srv" becomes "srv" and "//srv" becomes "/srv".
    if (server != nullptr && server[0] == '/') ++server;
    const char* agent = src->targetService;
    if (agent != nullptr && agent[0] == '/') ++agent;
    if (dst->volume == nullptr || (dst->serverName = dup(server)) == nullptr ||
        (dst->targetService = dup(agent)) == nullptr)
      return nullptr;
    dst->driveLetter = upper(src->driveLetter);
    if ((dst->altPathName = dup(src->altPathName)) == nullptr ||
        (dst->altFileName = dup(src->altFileName)) == nullptr ||
        (dst->newPathName = dup(src->newPathName)) == nullptr ||
        (dst->newFileName = dup(src->newFileName)) == nullptr)
      return nullptr;

    // Marked before the loop below carves the key, so the pool is wiped even if the copy fails
    // after that.
    if (src->clientEncrKey != nullptr && src->clientEncrKey[0] != '\0') hold.markWipe();
    // Reset to 0 above and taken over only while the alias is in use, in line with the last two
    // strings of the table.
    if (src->useVolAlias == 1) dst->actualDriveLetter = src->actualDriveLetter;
    // The last two are taken only while the alias is in use. Static tables:
    // built on the stack they cost the copy a block clear each time.
    static constexpr char* fileSpec_t::*kCopied[] = {
        &fileSpec_t::deltaFileName, &fileSpec_t::tempRawEfsFileName, &fileSpec_t::macHfsFsName,
        &fileSpec_t::volNameAlias,  &fileSpec_t::virtualFSName,      &fileSpec_t::fsServerCorr,
        &fileSpec_t::virtualHLName, &fileSpec_t::ntdsPath,           &fileSpec_t::clientEncrKey,
        &fileSpec_t::actualVolName, &fileSpec_t::actualVolume,
    };
    // Counts the entries ahead of the two that depend on the alias. A new string that is copied
    // unconditionally goes before those two, and this number grows with it.
    constexpr size_t kCopiedAlways = 9;
    for (size_t i = 0; i < sizeof kCopied / sizeof kCopied[0]; ++i) {
      const bool taken = i < kCopiedAlways || src->useVolAlias == 1;
      const char* from = taken ? src->*kCopied[i] : nullptr;
      // A null string stays null here, unlike in dup above. The next line therefore takes a null
      // result as a failure only when the source had a string.
      dst->*kCopied[i] = from == nullptr ? nullptr : from[0] == '\0' ? empty : hold.strDup(from);
      if (from != nullptr && dst->*kCopied[i] == nullptr) return nullptr;
    }

    static constexpr struct {
      char* fileSpec_t::*field;
      uint32_t fileSpec_t::*valid;
    } kCaches[] = {
        {&fileSpec_t::fullName, &fileSpec_t::fullNameValid},
        {&fileSpec_t::fullPath, &fileSpec_t::fullPathValid},
        {&fileSpec_t::ntwFullName, &fileSpec_t::ntwFullNameValid},
    };
    for (const auto& c : kCaches) {
      // A flag other than 1 leaves the copy's name null and its flag 0, so an outdated name is
      // never carried over.
      if (src->*c.valid != 1) continue;
      if ((dst->*c.field = dup(src->*c.field)) == nullptr) return nullptr;
      dst->*c.valid = 1;
    }
  }
  // Left with a null result on failure, while what was already carved stays in the pool for its
  // owner.
  if (src->extraNames != nullptr && !copyExtraNames(pool, src, dst)) return nullptr;
  return dst;
}

}  // namespace

fileSpec_t* fmMPCopyFileSpec(int pool, const fileSpec_t* src) {
  // -1 is what a failed pool creation returns, so its result may be passed straight in.
  if (src == nullptr || pool == -1) return nullptr;
  // Traced, the record is built by its setters, each tracing as it goes.
  if (!TR_FS) return copyHeld(pool, src);
  fileSpec_t* dst = fmMPNewFileSpec(pool, src->aggrName, src->fs, src->hl, src->ll);
  if (dst == nullptr) return nullptr;
  // Has to come before the setters: fmSetVolume reads tsaType to decide whether the trailing slash
  // goes.
  copyScalars(dst, src);

  // The setters apply their rules again (upper-casing, slash removal).
  if (fmSetDirDelimiter(dst, src->dirDelimiter) != 0 ||
      fmSetSrvDelimiter(dst, src->srvDelimiter) != 0 ||
      fmSetVolDelimiter(dst, src->volDelimiter) != 0 || fmSetVolume(dst, src->volume) != 0 ||
      fmSetNTWServer(dst, src->serverName) != 0 || fmSetNTWAgent(dst, src->targetService) != 0 ||
      fmSetDriveLetter(dst, src->driveLetter) != 0 ||
      fmSetAltPathName(dst, src->altPathName) != 0 ||
      fmSetAltFileName(dst, src->altFileName) != 0 ||
      fmSetNewPathName(dst, src->newPathName) != 0 ||
      fmSetNewFileName(dst, src->newFileName) != 0)
    return nullptr;

  // For now these are the source's own pointers; the loop below turns each of them into a copy in
  // this pool.
  dst->deltaFileName = src->deltaFileName;
  dst->tempRawEfsFileName = src->tempRawEfsFileName;
  dst->macHfsFsName = src->macHfsFsName;
  dst->volNameAlias = src->volNameAlias;
  dst->virtualFSName = src->virtualFSName;
  dst->fsServerCorr = src->fsServerCorr;
  dst->virtualHLName = src->virtualHLName;
  dst->ntdsPath = src->ntdsPath;
  dst->clientEncrKey = src->clientEncrKey;
  // The pool is marked before dupField copies the key into it.
  noteKey(pool, dst->clientEncrKey);
  if (src->useVolAlias == 1) {
    dst->actualVolName = src->actualVolName;
    dst->actualVolume = src->actualVolume;
    dst->actualDriveLetter = src->actualDriveLetter;
  }
  // Includes the two alias strings, which are null and stay so when no alias is in use.
  for (char** field : {&dst->deltaFileName, &dst->tempRawEfsFileName, &dst->macHfsFsName,
                       &dst->volNameAlias, &dst->virtualFSName, &dst->fsServerCorr,
                       &dst->virtualHLName, &dst->ntdsPath, &dst->clientEncrKey,
                       &dst->actualVolName, &dst->actualVolume})
    if (!dupField(pool, field)) return nullptr;

  // The caches last: the setters above clear their flags.
  if (src->fullNameValid == 1) {
    dst->fullName = dupIn(pool, src->fullName);
    if (dst->fullName == nullptr) return nullptr;
    dst->fullNameValid = 1;
  }
  if (src->fullPathValid == 1) {
    dst->fullPath = dupIn(pool, src->fullPath);
    if (dst->fullPath == nullptr) return nullptr;
    dst->fullPathValid = 1;
  }
  if (src->ntwFullNameValid == 1) {
    dst->ntwFullName = dupIn(pool, src->ntwFullName);
    if (dst->ntwFullName == nullptr) return nullptr;
    dst->ntwFullNameValid = 1;
  }
  if (!copyExtraNames(pool, src, dst)) return nullptr;
  traceRecord("fmMPCopyFileSpec(): data copied.\n", dst);
  return dst;
}

fileSpec_t* fmCopyFileSpec(const fileSpec_t* src) {
  // The copy shares the source's pool and is valid only as long as that pool. A copy that has to
  // outlive the source is made with fmFileSpecDup.
  return src != nullptr ? fmMPCopyFileSpec(src->memPool, src) : nullptr;
}

fileSpec_t* fmFileSpecDup(const fileSpec_t* src) {
  if (src == nullptr) return nullptr;
  int pool = vltpCreate(files::kFileSpecPoolKB, __FILE__, __LINE__);
  if (pool == -1) {
    reportNoPool(__FILE__, __LINE__);
    return nullptr;
  }
  // Marked before the key is copied in, so that a failure below wipes it too.
  noteKey(pool, src->clientEncrKey);
  auto* dst = static_cast<fileSpec_t*>(mpAlloc(pool, sizeof(fileSpec_t)));
  bool made = dst != nullptr;
  if (made) {
    // Fields are taken as they stand, without the setters' rules. Unlike fmMPCopyFileSpec, this
    // keeps the write check's results, the cache flags and the actual volume names whether or not
    // an alias is in use.
    copyRecord(dst, src);
    dst->memPool = pool;
    dst->reserved7 = dst->reserved8 = dst->reserved16 = 0;
    // Cleared here, whereas fmMPCopyFileSpec carries this field over.
    dst->keepExcludedDirs = 0;
    dst->systemObjectName = nullptr;
    dst->actualFullPath = dst->actualFullName = nullptr;
    // After a first failure the remaining fields are not duplicated and still point at the
    // source's strings. That does no harm, since the new pool is destroyed below and the source
    // keeps its own.
    for (char* fileSpec_t::*field : kDupStrings) made = made && dupField(pool, &(dst->*field));
    made = made && copyExtraNames(pool, src, dst);
  }
  if (!made) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  traceRecord("fmFileSpecDup(): data copied.\n", dst);
  return dst;
}

// ---- Setters of fileSpec_t -----------------------------------------------------------

int fmSetAggrName(fileSpec_t* spec, const char* name) {
  // The aggregate name clears no cache flag. The address is formed only for a real record; store
  // answers 109 for a null one.
  return store(spec, spec != nullptr ? &spec->aggrName : nullptr, name, kNone);
}
int fmMPSetAggrName(int pool, fileSpec_t* spec, const char* name) {
  return spec != nullptr ? storeIn(pool, spec, &spec->aggrName, name, kNone) : kRcBadParm;
}

int fmSetFileSpace(fileSpec_t* spec, const char* name) {
  // The file space has a part in the three cached names, so their flags all drop.
  return spec != nullptr ? store(spec, &spec->fs, name, kAll) : kRcBadParm;
}
int fmSetFileSpace(fileSpec_t* spec, const wchar_t* name) {
  return storeWide(spec, name, [spec](const char* s) { return fmSetFileSpace(spec, s); });
}
int fmMPSetFileSpace(int pool, fileSpec_t* spec, const char* name) {
  // The given pool may be another than the record's, but the flags are cleared as in the plain
  // setter.
  return spec != nullptr ? storeIn(pool, spec, &spec->fs, name, kAll) : kRcBadParm;
}

int fmSetPathName(fileSpec_t* spec, const char* hl) {
  return spec != nullptr ? store(spec, &spec->hl, hl, kAll) : kRcBadParm;
}
int fmSetPathName(fileSpec_t* spec, const wchar_t* hl) {
  return storeWide(spec, hl, [spec](const char* s) { return fmSetPathName(spec, s); });
}
int fmMPSetPathName(int pool, fileSpec_t* spec, const char* hl) {
  return spec != nullptr ? storeIn(pool, spec, &spec->hl, hl, kAll) : kRcBadParm;
}

int fmSetFileName(fileSpec_t* spec, const char* ll) {
  // The full path stays valid, since the file name has no part in it; the two full names are
  // cleared.
  return spec != nullptr ? store(spec, &spec->ll, ll, kName | kNtw) : kRcBadParm;
}
int fmSetFileName(fileSpec_t* spec, const wchar_t* ll) {
  return storeWide(spec, ll, [spec](const char* s) { return fmSetFileName(spec, s); });
}
int fmMPSetFileName(int pool, fileSpec_t* spec, const char* ll) {
  return spec != nullptr ? storeIn(pool, spec, &spec->ll, ll, kName | kNtw) : kRcBadParm;
}

int fmzSetPathName(fileSpec_t* spec, const char* hl, size_t len) {
  // For a name that is part of a longer text: len decides where it ends, not a terminator.
  return spec != nullptr ? storeBytes(spec, &spec->hl, hl, len) : kRcBadParm;
}
int fmzSetFileName(fileSpec_t* spec, const char* ll, size_t len) {
  // Goes through storeBytes, so unlike fmSetFileName this also clears the full path's flag.
  return spec != nullptr ? storeBytes(spec, &spec->ll, ll, len) : kRcBadParm;
}
int fmzSetPathName(fileSpec_t* spec, const wchar_t* hl, size_t len) {
  if (spec == nullptr || (hl == nullptr && len != 0)) return kRcBadParm;
  std::string local;
  // A null name of length 0 is replaced by an empty one, since toLocal needs a real pointer.
  if (!toLocal(hl != nullptr ? hl : L"", len, &local)) return files::kRcWideNameNotConverted;
  return storeBytes(spec, &spec->hl, local.data(), local.size());
}
int fmzSetFileName(fileSpec_t* spec, const wchar_t* ll, size_t len) {
  if (spec == nullptr || (ll == nullptr && len != 0)) return kRcBadParm;
  std::string local;
  if (!toLocal(ll != nullptr ? ll : L"", len, &local)) return files::kRcWideNameNotConverted;
  return storeBytes(spec, &spec->ll, local.data(), local.size());
}

int fmSetVolume(fileSpec_t* spec, const char* volume) {
  if (spec == nullptr) return kRcBadParm;
  std::string value = volume != nullptr ? volume : "";
  // Depends on tsaType, which must be set before the volume. "vol1/" is stored as "vol1", but for
  // a directory tree it stays "vol1/".
  if (spec->tsaType != kTsaDirectoryTree) value = withoutTrailingSlash(value.c_str());
  return store(spec, &spec->volume, value.c_str(), kNtw);
}
int fmMPSetVolume(int pool, fileSpec_t* spec, const char* volume) {
  // Stores the volume as given: the trailing slash is not removed here, whatever the type.
  return spec != nullptr ? storeIn(pool, spec, &spec->volume, volume, kNtw) : kRcBadParm;
}

int fmSetNTWServer(fileSpec_t* spec, const char* server) {
  if (spec == nullptr) return kRcBadParm;
  // One leading slash is dropped, so "/srv" and "srv" store the same server name.
  if (server != nullptr && server[0] == '/') ++server;
  return store(spec, &spec->serverName, server, kNtw);
}
int fmSetNTWAgent(fileSpec_t* spec, const char* agent) {
  if (spec == nullptr) return kRcBadParm;
  if (agent != nullptr && agent[0] == '/') ++agent;
  return store(spec, &spec->targetService, agent, kNtw);
}
int fmMPSetNTWServer(int pool, fileSpec_t* spec, const char* server) {
  // Unlike fmSetNTWServer, this keeps a leading slash.
  return spec != nullptr ? storeIn(pool, spec, &spec->serverName, server, kNtw) : kRcBadParm;
}
int fmMPSetNTWAgent(int pool, fileSpec_t* spec, const char* agent) {
  return spec != nullptr ? storeIn(pool, spec, &spec->targetService, agent, kNtw) : kRcBadParm;
}

int fmSetDirDelimiter(fileSpec_t* spec, char delimiter) {
  if (spec == nullptr) return kRcBadParm;
  // The joined names were built with the old delimiter, hence the clearing of the three flags that
  // follows.
  setDelimiterChar(&spec->dirDelimiter, spec->dirDelimiterStr, delimiter);
  clearCaches(spec);
  return 0;
}
int fmSetSrvDelimiter(fileSpec_t* spec, char delimiter) {
  if (spec == nullptr) return kRcBadParm;
  setDelimiterChar(&spec->srvDelimiter, spec->srvDelimiterStr, delimiter);
  clearCaches(spec);
  return 0;
}
int fmSetVolDelimiter(fileSpec_t* spec, const char* delimiter) {
  if (spec == nullptr) return kRcBadParm;
  char text[3];
  setVolDelimiterText(text, delimiter);  // the source may be the field itself
  memcpy(spec->volDelimiter, text, sizeof text);
  clearCaches(spec);
  return 0;
}

int fmSetDelimiters(fileSpec_t* spec, uint32_t nameSpace) {
  if (spec == nullptr) return kRcBadParm;
  // A local record keeps its delimiters and reports success.
  if (spec->tsaType == kTsaLocal) return 0;
  if (nameSpace == kNameSpaceColon) {
    setDelimiterChar(&spec->dirDelimiter, spec->dirDelimiterStr, ':');
    setVolDelimiterText(spec->volDelimiter, "::");
    spec->dotDelimited = 0;
  } else if (nameSpace == kNameSpaceDots) {
    setDelimiterChar(&spec->dirDelimiter, spec->dirDelimiterStr, '.');
    setVolDelimiterText(spec->volDelimiter, ".");
    spec->dotDelimited = 1;
    // Only the dotted form sets the escape character; the other two branches leave it as it is.
    spec->escapeChar = '\\';
  } else {
    setDelimiterChar(&spec->dirDelimiter, spec->dirDelimiterStr, '/');
    setVolDelimiterText(spec->volDelimiter, ":");
    spec->dotDelimited = 0;
    // Looks at the name space still stored in the record, while the parameter is the new one. This
    // function does not store the new value, so fmSetNameSpace has to be called after it, or the
    // names would not be converted.
    if (spec->nameSpace == kNameSpaceColon) {
      // Names written in the colon name space take the slash form.
      const char* ll = spec->ll != nullptr ? spec->ll : "";
      std::string newLl = ll;
      // Drops a colon that stands before a slash, which would otherwise turn into a second slash.
      // The name ":/a:b" becomes "/a:b" here and "/a/b" after the loop.
      if (ll[0] == ':' && (ll[1] == '\\' || ll[1] == '/')) newLl.erase(0, 1);
      std::string newHl = spec->hl != nullptr ? spec->hl : "";
      for (std::string* part : {&newHl, &newLl})
        for (char& c : *part)
          if (c == '\\' || c == ':') c = '/';
      // Both names were worked out in local strings first, because the setters replace the
      // pointers they were read from.
      if (int rc = fmSetFileName(spec, newLl.c_str()); rc != 0) return rc;
      if (int rc = fmSetPathName(spec, newHl.c_str()); rc != 0) return rc;
    }
  }
  clearCaches(spec);
  return 0;
}

int fmSetfsID(fileSpec_t* spec, uint32_t fsID) {
  if (spec == nullptr) return kRcBadParm;
  spec->fsID = fsID;
  return 0;
}

// Makes a setter that stores the value as it is and answers 109 for a null record. None of them
// clears a cache flag. Pointers are stored without a copy, so their targets must outlive the
// record's use of them.
#define FM_PLAIN_STORE(function, type, field) \
  int function(fileSpec_t* spec, type value) { \
    if (spec == nullptr) return kRcBadParm;    \
    spec->field = value;                       \
    return 0;                                  \
  }

FM_PLAIN_STORE(fmSetTsaType, uint16_t, tsaType)
FM_PLAIN_STORE(fmSetNameSpace, uint32_t, nameSpace)
FM_PLAIN_STORE(fmSetLocalNameSpace, uint32_t, nameSpace)
FM_PLAIN_STORE(fmSetConnection, void*, connection)
FM_PLAIN_STORE(fmSetCorrEntry, _CorrCInfo*, corrEntry)
FM_PLAIN_STORE(fmSetMountEntry, void*, mountEntry)
FM_PLAIN_STORE(fmSetFsIsUncName, uint32_t, fsIsUncName)
FM_PLAIN_STORE(fmSetFsIsLocal, uint32_t, fsIsLocal)
FM_PLAIN_STORE(fmSetFnIsRoot, uint32_t, fnIsRoot)
FM_PLAIN_STORE(fmSetnwremoteSrv, uint32_t, nwremoteSrv)
FM_PLAIN_STORE(fmSetFsIsVMP, uint32_t, fsIsVMP)
FM_PLAIN_STORE(fmSetMntPntFlag, uint32_t, mntPntFlag)
FM_PLAIN_STORE(fmSetNetAppNfsFlag, uint32_t, netAppNfsFlag)
FM_PLAIN_STORE(fmSetAfsDfsFS, uint32_t, afsDfsFS)
FM_PLAIN_STORE(fmSetBIsMacHfsFS, uint32_t, bIsMacHfsFS)
FM_PLAIN_STORE(fmSetLongNameInfo, dsLNInfo_t, longNameInfo)
FM_PLAIN_STORE(fmSetServerNameSpace, uint32_t, serverNameSpace)
FM_PLAIN_STORE(fmSetUseAltName, uint32_t, useAltName)
FM_PLAIN_STORE(fmSetDoRename, uint32_t, doRename)
FM_PLAIN_STORE(fmSetDoRenameAlways, uint32_t, doRenameAlways)
FM_PLAIN_STORE(fmSetRenameToNameSpace, uint32_t, renameToNameSpace)

#undef FM_PLAIN_STORE

void fmSetFsBasicType(fileSpec_t* spec, uint32_t type) {
  // Returns nothing, so a null record shows up just in the trace.
  if (spec == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fmSetFsBasicType: fileSpec is NULL!\n");
    return;
  }
  spec->fsBasicType = type;
}

int fmSetDriveLetter(fileSpec_t* spec, char letter) {
  if (spec == nullptr) return kRcBadParm;
  // Stored in upper case so that later comparisons need not care; 0 stays 0 and means no letter.
  spec->driveLetter = upper(letter);
  return 0;
}

int fmSetAltPathName(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->altPathName, name, kNone) : kRcBadParm;
}
int fmSetAltFileName(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->altFileName, name, kNone) : kRcBadParm;
}
int fmSetNewPathName(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->newPathName, name, kNone) : kRcBadParm;
}
int fmSetNewFileName(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->newFileName, name, kNone) : kRcBadParm;
}
int fmSetFsServerCorr(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->fsServerCorr, name, kNone) : kRcBadParm;
}

int fmSetMacHfsFsName(fileSpec_t* spec, const char* name) {
  if (spec == nullptr) return kRcBadParm;
  // An empty name is stored as null, so null alone stands for no name in this field.
  if (name == nullptr || name[0] == '\0') {
    spec->macHfsFsName = nullptr;
    return 0;
  }
  return store(spec, &spec->macHfsFsName, name, kNone);
}

int fmSetSystemObjectName(fileSpec_t* spec, const char* name) {
  // Null is refused here rather than stored as an empty string, and the old name stays.
  if (spec == nullptr || name == nullptr) return kRcBadParm;
  return store(spec, &spec->systemObjectName, name, kNone);
}
int fmSetDeltaFileName(fileSpec_t* spec, const char* name) {
  // Null is refused, yet an empty name is accepted; HlOpen then reads the file itself even when
  // deltaSent is 1.
  if (spec == nullptr || name == nullptr) return kRcBadParm;
  return store(spec, &spec->deltaFileName, name, kNone);
}
int fmSetTempRawEfsFileName(fileSpec_t* spec, const char* name) {
  if (spec == nullptr || name == nullptr) return kRcBadParm;
  return store(spec, &spec->tempRawEfsFileName, name, kNone);
}

void fmSetSystemObjectType(fileSpec_t* spec, uint32_t type) {
  if (spec != nullptr) spec->systemObjectType = type;
}

int fmSetSystemObjectSpec(fileSpec_t* spec, void* objectSpec) {
  if (spec == nullptr) return kRcBadParm;
  // The work is left to the platform layer, and its return code is passed on unchanged.
  return psSetSystemObjectSpec(spec, objectSpec);
}

void fmSetFsCsType(fileSpec_t* spec, uint8_t csType) {
  if (spec != nullptr) spec->fsCsType = csType;
}

int fmSetVirtualFSName(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->virtualFSName, name, kNone) : kRcBadParm;
}
int fmSetVirtualFSName(fileSpec_t* spec, const wchar_t* name) {
  return storeWide(spec, name, [spec](const char* s) { return fmSetVirtualFSName(spec, s); });
}
int fmSetVirtualHLName(fileSpec_t* spec, const char* name) {
  return spec != nullptr ? store(spec, &spec->virtualHLName, name, kNone) : kRcBadParm;
}
int fmSetVirtualHLName(fileSpec_t* spec, const wchar_t* name) {
  return storeWide(spec, name, [spec](const char* s) { return fmSetVirtualHLName(spec, s); });
}
int fmSetNTDSPath(fileSpec_t* spec, const char* path) {
  return spec != nullptr ? store(spec, &spec->ntdsPath, path, kNone) : kRcBadParm;
}
int fmSetNTDSPath(fileSpec_t* spec, const wchar_t* path) {
  return storeWide(spec, path, [spec](const char* s) { return fmSetNTDSPath(spec, s); });
}

int fmSetClientEncrKey(fileSpec_t* spec, const char* key) {
  if (spec == nullptr) return kRcBadParm;
  // Marked first: the copy below already lies in the pool.
  noteKey(spec->memPool, key);
  // Copied before the old key is wiped. The old key survives a lack of memory, and key may even
  // point at the record's present one.
  char* copy = dupIn(spec->memPool, key);
  if (copy == nullptr) return kRcNoMemory;
  // Wiped in place because the pool keeps replaced strings until it is destroyed, which may be
  // much later.
  if (spec->clientEncrKey != nullptr && spec->clientEncrKey[0] != '\0')
    core::secureWipe(spec->clientEncrKey, strlen(spec->clientEncrKey));
  spec->clientEncrKey = copy;
  return 0;
}

int fmSetSnapHandle(fileSpec_t* spec, uint32_t handle) {
  // A null record gives 102 here, as in fmSetVolNameAlias and fmSetActualVolName, where most
  // setters give 109.
  if (spec == nullptr) return kRcNoMemory;
  spec->snapHandle = handle;
  return 0;
}
uint32_t fmGetSnapHandle(const fileSpec_t* spec) { return spec != nullptr ? spec->snapHandle : 0; }

int fmSetVolNameAlias(fileSpec_t* spec, const char* alias) {
  if (spec == nullptr) return kRcNoMemory;
  return store(spec, &spec->volNameAlias, alias, kNone);
}
char* fmGetVolNameAlias(const fileSpec_t* spec) {
  return spec != nullptr ? spec->volNameAlias : nullptr;
}

int fmSetActualVolName(fileSpec_t* spec, const char* name) {
  if (spec == nullptr) return kRcNoMemory;
  return store(spec, &spec->actualVolName, name, kNone);
}
int fmSetActualVolume(fileSpec_t* spec, const char* volume) {
  if (spec == nullptr) return kRcBadParm;
  // Unlike fmSetVolume, this cuts the slash for every type. The temporary string lives until the
  // call has returned, so the pointer into it is good for the copy.
  return store(spec, &spec->actualVolume, withoutTrailingSlash(volume).c_str(), kNone);
}
int fmSetActualDriveLetter(fileSpec_t* spec, char letter) {
  if (spec == nullptr) return kRcBadParm;
  spec->actualDriveLetter = upper(letter);
  return 0;
}

int fmSetFSCaseSensitivity(fileSpec_t* spec) {
  if (spec == nullptr) return kRcBadParm;
  if (TR_FS) trPrintf(__FILE__, __LINE__, "fmSetFSCaseSensitivity is calling fioStatFS\n");
  fioStatFSInfo info{};
  // Asks the file system; when that fails, the record keeps the value it had.
  int rc = fioStatFS(spec, &info);
  if (rc != 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fmSetFSCaseSensitivity failed!\n");
    return rc;
  }
  spec->bIsFSCaseSensitive = info.bIsFSCaseSensitive;
  return 0;
}

int fmSetFSCaseSensitivity(fileSpec_t* spec, _CorrCInfo* entry) {
  // Takes the answer already kept in the entry and so spares the file system query. Without an
  // entry the query is made, and a null record gets its 109 from there.
  if (entry == nullptr || spec == nullptr) return fmSetFSCaseSensitivity(spec);
  spec->bIsFSCaseSensitive = entry->bIsFSCaseSensitive;
  return 0;
}

int fmSetFSCaseSensitivity(fileSpec_t* spec, int value) {
  if (spec == nullptr) return kRcBadParm;
  if (TR_FS)
    trPrintf(__FILE__, __LINE__,
             "=========> Entering fmSetFSCaseSensitivity(fileSpec , bIsFSCaseSensitive = %d)\n",
             value);
  // Stored unchecked; a value above 1 is traced when fmGetbIsCaseSensitive reads it.
  spec->bIsFSCaseSensitive = static_cast<uint32_t>(value);
  return 0;
}

// A switch: one call puts the alias in place, the next restores the real name. With fs "A" and
// alias "B", the first call saves "A" in actualVolName and sets fs to "B"; the second sets fs back
// to "A" and clears the saved values.
int fmUseVolNameAlias(fileSpec_t* spec) {
  if (spec == nullptr) return kRcBadParm;
  int rc = 0;
  if (spec->useVolAlias == 0) {
    // Run while fs still holds the real name, and before the volume and the drive letter are saved
    // from the record.
    fmParseUncName(spec, 0);
    char letter = spec->driveLetter;
    // The saving steps come first, because the two that follow overwrite fs and volume. On a
    // failure the flag stays 0, so the record still counts as not switched.
    if ((rc = fmSetActualVolName(spec, spec->fs)) != 0 ||
        (rc = fmSetActualVolume(spec, spec->volume)) != 0 ||
        (rc = fmSetFileSpace(spec, spec->volNameAlias)) != 0 || (rc = fmSetVolume(spec, "")) != 0)
      return rc;
    spec->actualDriveLetter = letter;
    spec->driveLetter = 0;
    spec->useVolAlias = 1;
  } else {
    // The volume is emptied rather than restored from actualVolume; fmParseUncName runs on the
    // real name once that is back.
    if ((rc = fmSetFileSpace(spec, spec->actualVolName)) != 0 ||
        (rc = fmSetVolume(spec, "")) != 0)
      return rc;
    spec->driveLetter = spec->actualDriveLetter;
    // Cleared only after fmSetFileSpace has copied the name. The strings themselves stay in the
    // pool.
    spec->actualVolName = nullptr;
    spec->actualVolume = nullptr;
    spec->actualDriveLetter = 0;
    spec->useVolAlias = 0;
    // Comes last because it needs the real name in fs again.
    fmParseUncName(spec, 0);
  }
  // Letter and flag are written directly, past the setters, so the caches are dropped here for
  // both directions.
  clearCaches(spec);
  return 0;
}

// ---- volSpec_t -----------------------------------------------------------------------

volSpec_t* fmNewVolSpec(const char* fs) {
  // Each volume record gets a pool of its own, which also holds the record itself.
  int pool = vltpCreate(files::kVolSpecPoolKB, __FILE__, __LINE__);
  if (pool == -1) {
    reportNoPool(__FILE__, __LINE__);
    return nullptr;
  }
  auto* vol = static_cast<volSpec_t*>(mpAlloc(pool, sizeof(volSpec_t)));
  char* empty = mpStrDup(pool, "");
  // One test covers both requests, since destroying the pool releases whichever of them succeeded.
  if (vol == nullptr || empty == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  // Clears what gets no default below, among it the drive letter and macHfsFsName.
  memset(vol, 0, sizeof *vol);
  vol->memPool = pool;
  vol->fs = dupIn(pool, fs);
  if (vol->fs == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  setDelimiterChar(&vol->dirDelimiter, vol->dirDelimiterStr, '/');
  setVolDelimiterText(vol->volDelimiter, "/");
  vol->volume = empty;
  vol->serverName = empty;
  vol->targetService = empty;
  vol->tsaType = kTsaLocal;
  vol->mntPntFlag = 1;
  vol->bIsFSCaseSensitive = 1;
  return vol;
}

void fmDeleteVolSpec(volSpec_t* vol) {
  // The record lies in its pool, so this frees the record and its strings together; the pointer is
  // dead afterwards.
  if (vol != nullptr) vltpDestroy(vol->memPool, __FILE__, __LINE__);
}

namespace {

// The counterpart of storeIn for volume records, without cache flags to clear. The old string
// stays in place if there is no memory.
int storeVol(volSpec_t* vol, char** field, const char* text) {
  if (vol == nullptr) return kRcBadParm;
  char* copy = dupIn(vol->memPool, text);
  if (copy == nullptr) return kRcNoMemory;
  *field = copy;
  return 0;
}

}  // namespace

int fmSetVolFileSpace(volSpec_t* vol, const char* name) {
  return vol != nullptr ? storeVol(vol, &vol->fs, name) : kRcBadParm;
}
int fmSetVolumeName(volSpec_t* vol, const char* name) {
  return vol != nullptr ? storeVol(vol, &vol->volume, name) : kRcBadParm;
}
int fmSetVolNTWServer(volSpec_t* vol, const char* name) {
  return vol != nullptr ? storeVol(vol, &vol->serverName, name) : kRcBadParm;
}
int fmSetVolNTWAgent(volSpec_t* vol, const char* name) {
  return vol != nullptr ? storeVol(vol, &vol->targetService, name) : kRcBadParm;
}
int fmSetVolMacHfsFsName(volSpec_t* vol, const char* name) {
  if (vol == nullptr) return kRcBadParm;
  // As in the file record, an empty name is kept as null.
  if (name == nullptr || name[0] == '\0') {
    vol->macHfsFsName = nullptr;
    return 0;
  }
  return storeVol(vol, &vol->macHfsFsName, name);
}

// Makes the plain setters of the volume record, with 109 for a null record and the value stored as
// it is.
#define FM_VOL_STORE(function, type, field)   \
  int function(volSpec_t* vol, type value) { \
    if (vol == nullptr) return kRcBadParm;   \
    vol->field = value;                      \
    return 0;                                \
  }

FM_VOL_STORE(fmSetVolConnection, void*, connection)
FM_VOL_STORE(fmSetVolTsaType, uint16_t, tsaType)
FM_VOL_STORE(fmSetVolNameSpace, uint32_t, nameSpace)
FM_VOL_STORE(fmSetVolFsIsUncName, uint32_t, fsIsUncName)
FM_VOL_STORE(fmSetVolFsIsLocal, uint32_t, fsIsLocal)
FM_VOL_STORE(fmSetVolFsIsVMP, uint32_t, fsIsVMP)
FM_VOL_STORE(fmSetVolMntPntFlag, uint32_t, mntPntFlag)
FM_VOL_STORE(fmSetVolAfsDfsFS, uint32_t, afsDfsFS)
FM_VOL_STORE(fmSetVolBIsMacHfsFS, uint32_t, bIsMacHfsFS)
FM_VOL_STORE(fmSetVolBIsFSCaseSensitive, uint32_t, bIsFSCaseSensitive)

#undef FM_VOL_STORE

int fmSetVolDriveLetter(volSpec_t* vol, char letter) {
  if (vol == nullptr) return kRcBadParm;
  vol->driveLetter = upper(letter);
  return 0;
}
int fmSetVolDirDelimiter(volSpec_t* vol, char delimiter) {
  if (vol == nullptr) return kRcBadParm;
  setDelimiterChar(&vol->dirDelimiter, vol->dirDelimiterStr, delimiter);
  return 0;
}
int fmSetVolVolDelimiter(volSpec_t* vol, const char* delimiter) {
  if (vol == nullptr) return kRcBadParm;
  char text[3];
  // Built in a local buffer first, so the source may be the record's own field.
  setVolDelimiterText(text, delimiter);
  memcpy(vol->volDelimiter, text, sizeof text);
  return 0;
}

int fmSetVolDelimiters(volSpec_t* vol, uint32_t nameSpace) {
  if (vol == nullptr) return kRcBadParm;
  // Must choose the same delimiters as fmSetDelimiters. Names and escape character are not touched
  // here, so a change to the delimiter table belongs in both functions.
  if (vol->tsaType == kTsaLocal) return 0;
  if (nameSpace == kNameSpaceColon) {
    setDelimiterChar(&vol->dirDelimiter, vol->dirDelimiterStr, ':');
    setVolDelimiterText(vol->volDelimiter, "::");
    vol->dotDelimited = 0;
  } else if (nameSpace == kNameSpaceDots) {
    setDelimiterChar(&vol->dirDelimiter, vol->dirDelimiterStr, '.');
    setVolDelimiterText(vol->volDelimiter, ".");
    vol->dotDelimited = 1;
  } else {
    setDelimiterChar(&vol->dirDelimiter, vol->dirDelimiterStr, '/');
    setVolDelimiterText(vol->volDelimiter, ":");
    vol->dotDelimited = 0;
  }
  return 0;
}

// ---- Queries -------------------------------------------------------------------------

char* fmGetActualFileSpace(const fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  // Order matters: while the alias is in use fs holds the alias, so the saved name is given.
  // Otherwise a directory tree answers with its volume and other types with fs. The result points
  // into the record and is not the caller's to free.
  if (spec->useVolAlias == 1) return spec->actualVolName;
  if (spec->tsaType == kTsaDirectoryTree) return spec->volume;
  return spec->fs;
}

char* fmGetRealVolume(fileSpec_t* spec) {
  return spec != nullptr ? psGetRealVolume(spec) : nullptr;
}

int fmIsCaseSensitive(const fileSpec_t* spec) {
  // Leaves the null case to fmGetbIsCaseSensitive, which traces it and answers 1.
  if (spec == nullptr) return fmGetbIsCaseSensitive(spec);
  // For this type the name space decides: 2 gives 1, and the other values up to 10 give 0. Name
  // space 4 is thus not case-sensitive, while 12 falls through to the record's own flag.
  if (spec->tsaType == 0) {
    if (spec->nameSpace == kNameSpaceCaseSensitive) return 1;
    if (spec->nameSpace <= 10) return 0;
  }
  return static_cast<int>(spec->bIsFSCaseSensitive);
}

int fmGetbIsCaseSensitive(const fileSpec_t* spec) {
  // A missing record is a caller's fault: answer the default of a new record.
  if (spec == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fmGetbIsCaseSensitive: fileSpec is NULL!\n");
    return 1;
  }
  // Only traced; the value is still returned as it stands, so callers may see more than 1.
  if (spec->bIsFSCaseSensitive > 1 && TR_FS)
    trPrintf(__FILE__, __LINE__, "fmIsCaseInSensitive given an Un-initialized fileSpec!\n");
  return static_cast<int>(spec->bIsFSCaseSensitive);
}

int fmSetFSStatusFlagBits(fileSpec_t* spec) {
  // -1 stands for a missing record; otherwise the platform call's answer is passed on.
  return spec != nullptr ? psSetVolStatusBits(spec) : -1;
}

// Without a record the answer is 1, the same as for a volume the platform call confirms.
int fmIsFileSizeChecked(fileSpec_t* spec) { return spec != nullptr ? psIsNSSVolume(spec) : 1; }

void fmPrintFileSpec(const fileSpec_t* spec) {
  if (!TR_FS || spec == nullptr) return;
  // Null strings print as empty, since %s must not be given a null pointer.
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  trPrintf(__FILE__, __LINE__, "FileSpec\n\n");
  // The connection is a handle: the block shows whether one is attached.
  trPrintf(__FILE__, __LINE__,
           "fsID          : %d\nfs            : %s\nhl            : %s\nll            : %s\n"
           "volume        : %s\nserverName    : %s\ntargetService : %s\nconnection    : %d\n"
           "tsaType       : %d\nfsBasicType   : %d\nbIsMacHfsFS   : %s\n",
           static_cast<int>(spec->fsID), text(spec->fs), text(spec->hl), text(spec->ll),
           text(spec->volume), text(spec->serverName), text(spec->targetService),
           spec->connection != nullptr ? 1 : 0, spec->tsaType, static_cast<int>(spec->fsBasicType),
           spec->bIsMacHfsFS ? "True" : "False");
  if (spec->macHfsFsName != nullptr && spec->macHfsFsName[0] != '\0')
    trPrintf(__FILE__, __LINE__, "macHfsFsName  : %s\n", spec->macHfsFsName);
  trPrintf(__FILE__, __LINE__, "bIsFSCaseSensitive : %s\n",
           spec->bIsFSCaseSensitive ? "True" : "False");
}

// Gives back the pointer it was given, so the result has the same owner and lifetime as the
// argument.
char* fmStripNTWServerName(char* name) { return name; }

// Changes nothing and reports success on this platform, so callers must not expect the record's
// server or file space to be filled by it.
int fmSplitServerFS(fileSpec_t* /*spec*/, const char* /*name*/) { return 0; }
