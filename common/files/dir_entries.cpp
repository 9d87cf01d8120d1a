/*
 * Reads directories entry by entry and sorts what it finds into a list of directories and a list
 * of objects. A scan handle yields one filled node per call; the listing functions above it turn
 * the scan's code into a decision to keep, drop or stop, apply exclude rules and policy binding,
 * and copy kept nodes into the caller's pools. fioScanBegin comes first and fioScanEnd last; the
 * directory is opened by the first fioScanDirEntry. The scan path, node and specification's
 * low-level name are overwritten for each entry, so anything to be kept must be copied first.
 */
#include "common/files/dir_entries.h"

#include <dirent.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/event_collector.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/files/file_subsystem.h"
#include "common/files/files_constants.h"
#include "common/files/fs_register.h"
#include "common/files/fs_statistics.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/dir_scan.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_systems.h"

namespace {

// Codes passed between the scan and the lists. CheckAddDirEntry decides which of them concern one
// entry and which stop the listing: 121, 205 and 206 are a normal end and become 0, while a code
// it does not name, such as 102, 105 or 162, ends the listing and is returned as it is.
constexpr int kRcOk = 0;
constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcVanished = 105;
constexpr int kRcAccessDenied = 106;
constexpr int kRcBadParm = 109;
constexpr int kRcLoopedLink = 118;
constexpr int kRcNameTooLong = 119;
constexpr int kRcEnd = 121;
constexpr int kRcAccessOther = 144;
constexpr int kRcFsUnavailable = 162;
constexpr int kRcTooLarge = 166;
constexpr int kRcTreatedAsOk = 171;
constexpr int kRcSkip = 196;
constexpr int kRcCorrupted = 199;
constexpr int kRcEndOther1 = 205;
constexpr int kRcEndOther2 = 206;
constexpr int kRcUnicodeName = 434;
constexpr int kRcAclFailed = 438;
constexpr int kRcAclFailed41 = 439;
constexpr int kRcLocaleName = 935;

// Names of 256 bytes or more are cut to this many.
constexpr size_t kNameCut = 253;
// A name of 255 bytes is kept whole; one of 256 becomes 253 bytes in the node and is reported as
// 119.
constexpr size_t kNameTooLongAt = 256;
// The longest path the limits allow.
constexpr size_t kPathLimit = 1024;

// One set for the whole process, read by every scan; a null member means the real call is made.
files::dirScanSeams seams{};

// Returns 0 with a name, -1 at the end of the directory, or a positive errno. A negative error
// from psReadDir becomes EBADF so that -1 keeps its one meaning.
int readDirReal(void* dir, char* name, size_t room, unsigned char* type) {
  struct dirent entry {};
  struct dirent* result = nullptr;
  int error = psReadDir(static_cast<DIR*>(dir), &entry, &result);
  if (error != 0) return error < 0 ? EBADF : error;
  if (result == nullptr) return -1;
  // One byte of the room is kept for the NUL, so a longer name is shortened here without an error.
  size_t length = strnlen(result->d_name, room - 1);
  memcpy(name, result->d_name, length);
  name[length] = '\0';
  *type = result->d_type;
  return 0;
}

// A listing of directories alone passes over an entry the directory itself
// names as something else, without reading its attributes: only a directory,
// a link that is followed or an entry of unknown kind can be one.
bool cannotBeWantedDirectory(const ScanHandle_t* scan) {
  // As soon as objects are wanted too, nothing can be ruled out by its kind and the attributes
  // must be read.
  if ((scan->scanFlags & (kScanDirs | kScanObjects)) != kScanDirs) return false;
  switch (scan->entryType) {
    case DT_UNKNOWN:
    case DT_DIR:
      return false;
    case DT_LNK:
      return (scan->scanFlags & kScanFollowLinks) == 0;
    default:
      return true;
  }
}

// The entry being read: its name in the scan's open directory, when the
// specification's full name is that directory's path and this name (the
// attributes are then read relative to the directory), and what the scan
// learnt of its entries' ACL support.
struct EntryAt {
  // The descriptor and the leaf go together: -1 and null mean that the attributes are read by the
  // full name.
  int dirFd = -1;
  const char* leaf = nullptr;
  files::AclSupportNote* note = nullptr;
};

int getAttrib(fileSpec_t* spec, Attrib* attr, int follow, const EntryAt& at) {
  return seams.getAttrib != nullptr ? seams.getAttrib(spec, attr, follow)
                                    : fioGetAttribAt(spec, attr, follow, at.dirFd, at.leaf, at.note);
}

// The entry's place in the open directory when the full name the attribute
// reader takes is the directory's path, the delimiter and the name; else
// none (the reader walks the full name).
EntryAt entryAt(fileSpec_t* spec, ScanHandle_t* scan, const char* name) {
  EntryAt at;
  // Before the directory is open there is no descriptor to lend, and a replaced attribute reader
  // takes no place at all.
  if (scan->dirStream == nullptr || seams.getAttrib != nullptr) return at;
  // Set before the names are compared, so the note is shared even by an entry that is then read
  // through its full name.
  at.note = &scan->aclNote;
  const char* full = fmGetFullName(spec);
  // With path "/usr" and name "lib" the full name must be exactly "/usr/lib". For the root the
  // path length is 0, the prefix test compares nothing, and "/lib" matches from its first byte.
  if (full == nullptr || strncmp(full, scan->path.data(), scan->pathLength) != 0 ||
      full[scan->pathLength] != '/' || strcmp(full + scan->pathLength + 1, name) != 0)
    return at;
  // The descriptor belongs to the directory stream: it must not be closed here and is good only
  // until fioCloseDir.
  at.dirFd = dirfd(static_cast<DIR*>(scan->dirStream));
  at.leaf = at.dirFd >= 0 ? name : nullptr;
  return at;
}

// Asked after a failure, to tell a file system that has gone from a fault of the single object;
// any nonzero answer counts as gone.
bool unavailable(fileSpec_t* spec) {
  if (seams.availability != nullptr) return seams.availability(spec) != 0;
  return fsCheckAvailability(spec, nullptr, 0xFFFF, 0) != 0;
}

// glibc's C locale refuses every byte above 0x7F, where the single-byte C
// locale of a POSIX platform takes all 256: in the ASCII code set every name
// passes, elsewhere the conversion decides. A name of ASCII bytes alone reads
// in every code set the platform runs with, without a conversion.
bool localeReads(const char* path) {
  if (AsciiLength(path) != kNotAscii) return true;
  const char* codeSet = nl_langinfo(CODESET);
  if (codeSet != nullptr && strcmp(codeSet, "ANSI_X3.4-1968") == 0) return true;
  return mbstowcs(nullptr, path, 0) != static_cast<size_t>(-1);
}

// Two hex digits for each byte, for traces of names the locale cannot show: the bytes 41 C3 A9
// give "41C3A9".
std::string hexName(const char* name) {
  std::string out;
  char pair[4];
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    snprintf(pair, sizeof pair, "%02X", *p);
    out += pair;
  }
  return out;
}

// Both the kind and the place bits must agree, so a directory that is a mount point is not
// ordinary and is handled as an object by the callers.
bool isOrdinaryDirectory(const Attrib& a) {
  return (a.type & kAttrKindMask) == kAttrKindDirectory &&
         (a.type & kAttrPlaceMask) == kAttrPlaceOrdinary;
}

// Fills the node with the entry's attributes and delimiter + name (cut to
// 253 bytes from 256 on), appends the same to the scan's path and reports
// the node's size. True when the name had to be cut.
bool fillNode(fileSpec_t* spec, ScanHandle_t* scan, S_DirEntNode* node, const Attrib& attr,
              const char* name, int* nodeSize) {
  // The node's size counts only the bytes in use: the head, the delimiter, the name and the NUL.
  // For "abc" that is the head plus 5, and InsertNodeInList copies just that much.
  size_t length = strlen(name);
  bool cut = length >= kNameTooLongAt;
  if (cut) length = kNameCut;
  node->attributes = attr;
  node->name[0] = spec->dirDelimiter;
  memcpy(node->name + 1, name, length);
  node->name[1 + length] = '\0';
  *nodeSize = static_cast<int>(kDirEntNodeHead + length + 2);
  // Cutting back to the directory's own length removes the name of the entry before. For the root
  // that length is 0, so "/" followed by "/etc" gives "/etc" and not "//etc".
  scan->path.resize(scan->pathLength);
  scan->path += node->name;
  return cut;
}

// Steps 5 and 6 of a scan: the node, then the locale and limit checks.
int finishEntry(fileSpec_t* spec, ScanHandle_t* scan, S_DirEntNode* node, const Attrib& attr,
                const char* name, int rc, int* nodeSize, fileNameLimits* limits, int noLimits) {
  // The node is filled before any check, so that even a refused entry reaches the caller with its
  // name. A cut name outranks whatever code the attributes gave.
  if (fillNode(spec, scan, node, attr, name, nodeSize)) {
    if (TR_DIROPS)
      trPrintf(__FILE__, __LINE__,
               "fioScanDirEntry(): The name of the object '%s' is too long. Skipping object ...\n",
               node->name + 1);
    return kRcNameTooLong;
  }
  // Entries that failed already keep their own code.
  if (rc != kRcOk && rc != kRcAclFailed && rc != kRcAclFailed41) return rc;
  if (!localeReads(scan->path.c_str())) {
    if (TR_DIROPS)
      trPrintf(__FILE__, __LINE__,
               "fioScanDirEntry(): Object '%s' contains unrecognized symbols for current locale, "
               "skipping...\n",
               scan->path.c_str());
    if (TR_FILEOPS) {
      const char* lang = getenv("LANG");
      const char* all = getenv("LC_ALL");
      trPrintf(__FILE__, __LINE__, "fioScanDirEntry(): LANG=%s LC_ALL=%s code set %s name %s\n",
               lang != nullptr ? lang : "", all != nullptr ? all : "", nl_langinfo(CODESET),
               hexName(node->name + 1).c_str());
    }
    // The code 196 alone would make the listing drop the entry. This bit lets CheckAddDirEntry
    // recognise the locale case and turn it into 935, which keeps the entry.
    node->attributes.type |= kAttrTypeLocaleFailed;
    return kRcSkip;
  }
  // The path limit is fixed at 1024 bytes, the name limit comes from the caller, and a
  // maxNameLength of 0 means no name limit. Without a limits record neither is checked.
  if (limits != nullptr && noLimits == 0) {
    size_t nameLength = strlen(node->name + 1);
    if (scan->path.size() > kPathLimit ||
        (limits->maxNameLength != 0 && nameLength > limits->maxNameLength)) {
      if (TR_DIROPS)
        trPrintf(__FILE__, __LINE__,
                 "fioScanDirEntry(): The filename for '%s%s%s' is too long.  Skipping file... ",
                 spec->fs != nullptr ? spec->fs : "", spec->hl != nullptr ? spec->hl : "",
                 node->name);
      return kRcNameTooLong;
    }
  }
  return rc;
}

// Step 3: the attributes of the entry the file specification names now. *rc is the
// entry's code; false when the scan must end with *rc instead (162).
bool readEntryAttributes(fileSpec_t* spec, int follow, Attrib* attr, int* rc, const EntryAt& at = {}) {
  *rc = getAttrib(spec, attr, follow, at);
  // Order matters below: a missing link target is retried first, a refused access is taken as it
  // is, and only the remaining failures cost a question about the file system.
  if (*rc == kRcOk) return true;
  if (follow && *rc == kRcNotFound) {
    // A dangling link is listed as the link itself.
    *rc = getAttrib(spec, attr, 0, at);
    if (*rc != kRcOk && TR_DIROPS)
      trPrintf(__FILE__, __LINE__, "fioScanDirEntry(%s): returned rc(%d).\n", fmGetFullName(spec),
               *rc);
    return true;
  }
  if (*rc == kRcAccessDenied) return true;
  if (unavailable(spec)) {
    *rc = kRcFsUnavailable;
    return false;
  }
  // This code from the reader counts as success, but only after the file system was found
  // available.
  if (*rc == kRcTreatedAsOk) *rc = kRcOk;
  return true;
}

// The basic type the attribute reader would ask for each entry of the
// directory. It is that of the file space named by the file spec, the
// same for every entry, so it is asked once per directory: a mount change
// meanwhile is seen at the next directory. A specification without its own
// file space (asked by each entry's path) or with a volume alias keeps the
// question for each entry, and so does one whose question failed.
uint16_t lentFsType(const fileSpec_t* spec, ScanHandle_t* scan) {
  // A type the specification already has is handed back unchanged, so the caller may assign the
  // result in every case.
  if (spec->fsBasicType != kFsTypeUndetermined || spec->useVolAlias || spec->fs == nullptr ||
      spec->fs[0] == '\0')
    return spec->fsBasicType;
  // Asked once, fsTypeOf names a file space (never empty here).
  if (scan->fsTypeOf != spec->fs) {
    // Noted before the question is asked: when it fails, the undetermined answer is kept too and
    // this function does not ask again for the same file space.
    scan->fsTypeOf = spec->fs;
    uint16_t code = kFsTypeUndetermined;
    scan->fsType = fioStatFSBasicType(const_cast<fileSpec_t*>(spec), &code) == 0 ? code
                                                                               : kFsTypeUndetermined;
  }
  return scan->fsType;
}

// The delimiter and the name (at most kDirNameRoom bytes with its NUL, as
// the scan reads it) become the low-level name, built on the stack.
int setEntryName(fileSpec_t* spec, const char* name) {
  // Room for the delimiter, up to kDirNameRoom - 1 bytes of name and the NUL, which fills the
  // array exactly at the longest name.
  char ll[kDirNameRoom + 1];
  size_t length = strnlen(name, kDirNameRoom - 1);
  ll[0] = spec->dirDelimiter;
  memcpy(ll + 1, name, length);
  ll[1 + length] = '\0';
  return fmSetFileName(spec, ll);
}

// Scans the one object that the specification names (dirMode 0): the first call gives the entry,
// the next one 121. No directory is opened, so the attributes are read by the full name.
int scanObject(fileSpec_t* spec, S_DirEntNode* node, int* nodeSize, ScanHandle_t* scan,
               fileNameLimits* limits, int noLimits) {
  if (!scan->first) return kRcEnd;
  scan->first = 0;
  Attrib attr{};
  int rc = kRcOk;
  if (!readEntryAttributes(spec, scan->scanFlags & kScanFollowLinks, &attr, &rc)) return rc;
  // With neither directories nor objects asked for and no other flag set, an ordinary directory
  // counts as nothing found.
  if (rc == kRcOk && scan->scanFlags == 0 && isOrdinaryDirectory(attr)) return kRcEnd;
  // fillNode puts the delimiter in front itself, so one already leading the low-level name is
  // dropped: "/file" is passed on as "file".
  const char* ll = spec->ll != nullptr ? spec->ll : "";
  if (*ll == spec->dirDelimiter) ++ll;
  return finishEntry(spec, scan, node, attr, ll, rc, nodeSize, limits, noLimits);
}

// pathconf gives -1 both for no limit and for a failure, so -1 in this trace is not a length.
void traceOpened(const char* path) {
  if (!TR_DIROPS) return;
  long maxName = pathconf(path, _PC_NAME_MAX);
  long maxPath = pathconf(path, _PC_PATH_MAX);
  trPrintf(__FILE__, __LINE__, "fioScanDirEntry: fullName=%s [MaxNameLength=%d, MaxPathLenght=%d]\n",
           path, static_cast<int>(maxName), static_cast<int>(maxPath));
}

// ---- The lists --------------------------------------------------------------

constexpr bool skipsDirExclude(cliFuncState_t kind) {
  // For these function kinds an ordinary directory is not tested against the directory excludes in
  // CheckAddDirEntry.
  switch (static_cast<int>(kind)) {
    case 3: case 7: case 8: case 25: case 26: case 27: case 33:
      return true;
    default:
      return false;
  }
}

constexpr bool isGroupKind(cliFuncState_t kind) {
  return kind == 25 || kind == 26 || kind == 27;
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

// The entry's full name: the directory's path and the node's delimiter and
// name, in the listing's own string (its room stays from entry to entry).
const std::string& entryName(GetDirEntryData* data, const S_DirEntNode* node) {
  // The result refers to the listing's own string: it changes with the next entry and is emptied
  // by releasePaths, so it must not be used after either.
  std::string& name = data->entryPath;
  name.assign(data->fullPath, 0, data->fullPathLen);
  // A root path is emptied first, so that "/" and "/etc" join to "/etc".
  if (name == text(data->fileSpec->dirDelimiterStr)) name.clear();
  name += node->name;
  return name;
}

// The list in the byte order of the names. The names of one directory differ,
// so any sort gives this order; this one compares the first 16 bytes of each
// name as two numbers kept beside the node, and reads the names themselves
// only where those agree. Without memory for the keys the list is merged in
// place.
struct NameKey {
  uint64_t high;
  uint64_t low;
  S_DirEntNode* node;
};

// The first byte becomes the highest, so comparing two words as numbers orders them as comparing
// their bytes would. "/ab" padded with zeros gives 0x2F61620000000000.
uint64_t bigEndianWord(const unsigned char* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
  return word;
}

// Returns the new head; the count only sizes the key array. The tail pointers of a listing are not
// adjusted, so nothing may be appended after a sort.
S_DirEntNode* sortByName(S_DirEntNode* head, size_t count) {
  if (head == nullptr || head->next == nullptr) return head;
  std::vector<NameKey> keys;
  try {
    keys.reserve(count);
    for (S_DirEntNode* n = head; n != nullptr; n = n->next) {
      // Shorter names are padded with zeros, which sorts "/a" before "/ab" just as strcmp does.
      unsigned char first[16] = {};
      memcpy(first, n->name, strnlen(n->name, sizeof first));
      keys.push_back(NameKey{bigEndianWord(first), bigEndianWord(first + 8), n});
    }
  } catch (const std::bad_alloc&) {
    // No link has been changed yet at this point, so the list is still whole for the merge.
    return static_cast<S_DirEntNode*>(sortBinMerge(head, CmpDirEntNode, nullptr));
  }
  std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return strcmp(a.node->name, b.node->name) < 0;
  });
  // The nodes stay where they are in their pool; only the links between them are rewritten, and
  // the last one must be ended by hand since it may have stood in the middle before.
  for (size_t i = 0; i + 1 < keys.size(); ++i) keys[i].node->next = keys[i + 1].node;
  keys.back().node->next = nullptr;
  return keys.front().node;
}

// Keeps the largest count and the directory it belongs to. Calling it twice for one directory
// changes nothing, because only a strictly greater count is taken; on a tie the earlier directory
// stays.
void carryDirCount(fsStatsObject* stats) {
  if (stats != nullptr && stats->workDirCount > stats->maxDirCount) {
    stats->maxDirCount = stats->workDirCount;
    memcpy(stats->maxDirName, stats->workDirName, sizeof stats->maxDirName);
  }
}

// Ends the scan and frees the working node. Both pointers are cleared, so a second call does
// nothing; the copies in the lists live in the pools and are untouched.
void releaseScan(GetDirEntryData* data) {
  fioScanEnd(data->scanHandle);
  data->scanHandle = nullptr;
  free(data->node);
  data->node = nullptr;
}

void releasePaths(GetDirEntryData* data) {
  // Swapping with an empty string gives the memory back, where clear() would keep the capacity.
  std::string().swap(data->fullPath);
  std::string().swap(data->actualFullPath);
  std::string().swap(data->entryPath);
}

void addEvent(GetDirEntryData* data, int msgNum) {
  fileSpec_t* spec = data->fileSpec;
  if (data->eventCollector == nullptr) {
    if (TR_DIROPS)
      trPrintf(__FILE__, __LINE__,
               "Unable to log this event to the server. No message collector is available.\n");
    return;
  }
  // The name is taken from the working node, so an event must be added before releaseScan.
  data->eventCollector->AddEvent(msgNum, text(spec->fs), text(spec->hl), data->node->name);
}

void raiseRC(int msgNum) {
  GlobalRC* rc = gRC != nullptr ? gRC : GlobalRC::Instance();
  rc->set(msgNum);
}

// Appends a copy of the node; 102 ends the listing.
int append(GetDirEntryData* data, int pool, S_DirEntNode** head, S_DirEntNode** tail) {
  int rc = InsertNodeInList(pool, head, tail, data->node, data->nodeSize);
  // Counted by list, not by kind: when both kinds share one list, its directories are counted in
  // objCount as well.
  if (rc == kRcOk) ++(head == data->objList ? data->objCount : data->dirCount);
  return rc;
}

int appendDir(GetDirEntryData* data) {
  // With one list for both kinds the directory goes through the object pool and the object tail,
  // so that entries keep the order of the scan. lastDir then follows lastObj, because the
  // comparison of names without case relies on it.
  if (data->dirList == data->objList) {
    int rc = append(data, data->memPoolObj, data->objList, &data->lastObj);
    if (rc == kRcOk) data->lastDir = data->lastObj;
    return rc;
  }
  return append(data, data->memPoolDir, data->dirList, &data->lastDir);
}

// Ends the listing when a copy could not be made. Entries added before stay in the caller's lists,
// unsorted.
int failAppend(GetDirEntryData* data, int* status) {
  releaseScan(data);
  releasePaths(data);
  *status = kRcEnd;
  return kRcNoMemory;
}

// lastDir is the copy of the last directory added.
bool sameNameIgnoringCase(const S_DirEntNode* a, const S_DirEntNode* b) {
  // Null on either side is no match, as for lastDir before the first directory has been added.
  return a != nullptr && b != nullptr && strcasecmp(a->name, b->name) == 0;
}

}  // namespace

namespace files {

// The record is copied, so the caller's need not outlive the call; null brings back the real
// calls.
void dirScanSetSeams(const dirScanSeams* s) { seams = s != nullptr ? *s : dirScanSeams{}; }

}  // namespace files

// ---- The scan -------------------------------------------------------------------

int fioScanBegin(fileSpec_t* spec, int dirMode, const char* path, uint16_t pathLen, int scanFlags,
                 int flag, void** handle, int /*unused*/, const char* /*actualPath*/,
                 uint16_t /*actualLen*/) {
  // The handle is cleared before anything can fail, so after an error the caller may still pass it
  // to fioScanEnd.
  if (handle == nullptr) return kRcBadParm;
  *handle = nullptr;
  if (spec == nullptr || path == nullptr) return kRcBadParm;
  auto* scan = new (std::nothrow) ScanHandle_t{};
  if (scan == nullptr) return kRcNoMemory;
  try {
    scan->path.assign(path, strnlen(path, pathLen));
  } catch (const std::bad_alloc&) {
    delete scan;
    return kRcNoMemory;
  }
  // Length 0 marks the root: the string still reads "/", but entry names are appended from
  // position 0. "/usr" has length 4 and "/lib" is appended behind it.
  scan->pathLength = scan->path == spec->dirDelimiterStr ? 0 : static_cast<uint16_t>(scan->path.size());
  // A path longer than 65,535 bytes cannot be named by the 16-bit length;
  // the string keeps it whole.
  if (scan->path.size() > UINT16_MAX) scan->path.resize(UINT16_MAX);
  // Only the low eight bits of the flags are kept.
  scan->scanFlags = static_cast<uint8_t>(scanFlags);
  scan->dirMode = dirMode;
  // Nothing is opened yet, so an unreadable directory shows up as the code of the first
  // fioScanDirEntry and not here.
  scan->first = 1;
  scan->flag = flag;
  scan->dirStream = nullptr;
  *handle = scan;
  return kRcOk;
}

void fioScanEnd(void* handle) {
  auto* scan = static_cast<ScanHandle_t*>(handle);
  if (scan == nullptr) return;
  fioCloseDir(scan);
  delete scan;
}

int fioOpenDir(ScanHandle_t* scan) {
  // Length 0 stands for the delimiter alone (the root).
  std::string own;
  // Built from the first pathLength bytes only, since the scan's path may carry an entry's name
  // behind them.
  const char* dir = "/";
  if (scan->pathLength != 0) {
    own.assign(scan->path, 0, scan->pathLength);
    dir = own.c_str();
  }
  DIR* stream = opendir(dir);
  if (stream == nullptr) return -1;
  scan->dirStream = stream;
  return 0;
}

void fioCloseDir(ScanHandle_t* scan) {
  if (scan->dirStream != nullptr) closedir(static_cast<DIR*>(scan->dirStream));
  scan->dirStream = nullptr;
}

int fioReadDir(ScanHandle_t* scan, char* name) {
  // Reset for each entry: a replaced reader reports no kind, and an unknown kind makes the scan
  // read the attributes instead of trusting the one before.
  scan->entryType = DT_UNKNOWN;
  int rc = seams.readDir != nullptr ? seams.readDir(scan->dirStream, name, kDirNameRoom)
                                    : readDirReal(scan->dirStream, name, kDirNameRoom, &scan->entryType);
  if (rc == 0) return 0;
  // Both the end and a failure return -1; errno tells them apart, being 0 at the end. The caller
  // has to read it before making any other call.
  errno = rc < 0 ? 0 : rc;
  return -1;
}

// Gives the next wanted entry in *nodeP, which the caller allocates with room for the longest
// name. The code belongs to the entry when the node has a name; 121 means there are no more. In
// directory mode the specification is left naming the last entry looked at.
int fioScanDirEntry(fileSpec_t* spec, S_DirEntNode** nodeP, int* nodeSize, void* handle,
                    fileNameLimits* limits, int noLimits) {
  auto* scan = static_cast<ScanHandle_t*>(handle);
  if (spec == nullptr || nodeP == nullptr || *nodeP == nullptr || nodeSize == nullptr ||
      scan == nullptr)
    return kRcBadParm;
  S_DirEntNode* node = *nodeP;
  if (scan->dirMode == 0) return scanObject(spec, node, nodeSize, scan, limits, noLimits);

  if (scan->first) {
    // Cleared before opening: if that fails, a later call finds no stream and answers 121 instead
    // of trying again.
    scan->first = 0;
    if (fioOpenDir(scan) != 0) {
      // Saved at once, because the trace and the calls below may change errno.
      int error = errno;
      if (error == EINVAL) {
        if (TR_DIROPS)
          trPrintf(__FILE__, __LINE__,
                   "fioScanDirEntry: opendir() returned EINVAL. Mapping to RC_ACCESS_DENIED\n");
        return kRcAccessDenied;
      }
      int rc = TransErrno(error, "opendir");
      if (rc == kRcAccessDenied) return rc;
      if (unavailable(spec)) return kRcFsUnavailable;
      // The directory itself is missing, which 105 keeps apart from 104, the code for a missing
      // entry.
      return rc == kRcNotFound ? kRcVanished : rc;
    }
    traceOpened(scan->path.c_str());
  }
  if (scan->dirStream == nullptr) return kRcEnd;

  char name[kDirNameRoom];
  for (;;) {
    if (fioReadDir(scan, name) != 0) {
      int error = errno;
      if (error == 0) return kRcEnd;
      if (TR_DIROPS)
        trPrintf(__FILE__, __LINE__, "fioScanDirEntry: readdir(%s) failed due to errno(%d), reason(%s)\n",
                 scan->path.c_str(), error, strerror(error));
      return unavailable(spec) ? kRcFsUnavailable : kRcEnd;
    }
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // Tested before the name is set and the attributes are read, which spares both for each file
    // in a listing of directories alone.
    if (cannotBeWantedDirectory(scan)) continue;
    if (setEntryName(spec, name) != 0) return kRcNoMemory;
    Attrib attr{};
    int rc = kRcOk;
    // The directory's type is only lent to the specification for this one read; without putting
    // the old value back, a later use for another place would take it as determined.
    const uint16_t ownType = spec->fsBasicType;
    spec->fsBasicType = lentFsType(spec, scan);
    const bool listed =
        readEntryAttributes(spec, scan->scanFlags & kScanFollowLinks, &attr, &rc, entryAt(spec, scan, name));
    spec->fsBasicType = ownType;
    if (!listed) return rc;
    // Only an entry whose attributes were read can be filtered by kind. One that failed, say with
    // 106, is passed on whatever was asked for, and the caller decides.
    if (rc == kRcOk || rc == kRcAclFailed || rc == kRcAclFailed41) {
      int wanted = isOrdinaryDirectory(attr) ? kScanDirs : kScanObjects;
      if ((scan->scanFlags & wanted) == 0) continue;
    }
    return finishEntry(spec, scan, node, attr, name, rc, nodeSize, limits, noLimits);
  }
}

// ---- The lists ------------------------------------------------------------------

int InsertNodeInList(int pool, S_DirEntNode** head, S_DirEntNode** tail, S_DirEntNode* node,
                     int size) {
  if (head == nullptr || tail == nullptr || node == nullptr || size < static_cast<int>(kDirEntNodeHead))
    return kRcBadParm;
  // The copy is only as long as the name needs, so a node in a list must not be copied or cleared
  // as a whole S_DirEntNode.
  auto* copy = static_cast<S_DirEntNode*>(mpAlloc(pool, static_cast<size_t>(size)));
  if (copy == nullptr) return kRcNoMemory;
  memcpy(static_cast<void*>(copy), node, static_cast<size_t>(size));
  // The memcpy brought the working node's link along, which must not end up in the list.
  copy->next = nullptr;
  // The tail is read only when there is a head, so a caller that empties the list need not have a
  // valid tail, but head and tail must otherwise belong together.
  if (*head == nullptr) *head = copy;
  else (*tail)->next = copy;
  *tail = copy;
  return kRcOk;
}

// Compares by bytes, case included, delimiter first; the third argument is there for the merge
// sort's signature.
int CmpDirEntNode(const void* a, const void* b, void* /*argument*/) {
  return strcmp(static_cast<const S_DirEntNode*>(a)->name, static_cast<const S_DirEntNode*>(b)->name);
}

// Prepares the record and delivers the first entry; fioGetNextDirEntry delivers the rest. The
// listing is over once *status is 121, and the return value then tells why. The lists given decide
// what is scanned for; flags already in the record are added to, not replaced.
int fioGetFirstDirEntry(GetDirEntryData* data, int* status) {
  if (data == nullptr || status == nullptr || data->fileSpec == nullptr) {
    if (status != nullptr) *status = kRcEnd;
    return kRcBadParm;
  }
  // A list without a pool is the caller's fault: refused, never written.
  if (data->dirList != nullptr) {
    // The directory pool is required even when both kinds share one list, although the copies then
    // come from the object pool.
    if (data->memPoolDir == MEMPOOL_INVALID) {
      trPrintf(__FILE__, __LINE__, "assertion failed: dataP->memPoolDir != MEMPOOL_INVALID\n");
      *status = kRcEnd;
      return kRcBadParm;
    }
    data->scanFlags |= kScanDirs;
    *data->dirList = nullptr;
  }
  if (data->objList != nullptr) {
    if (data->memPoolObj == MEMPOOL_INVALID) {
      trPrintf(__FILE__, __LINE__, "assertion failed: dataP->memPoolObj != MEMPOOL_INVALID\n");
      *status = kRcEnd;
      return kRcBadParm;
    }
    data->scanFlags |= kScanObjects;
    *data->objList = nullptr;
  }
  // An archive that takes symbolic links as files needs the attributes of their targets, so links
  // are followed.
  clientOptions* options = optGetThreadOptionP();
  if (options != nullptr && options->archSymLinkAsFile == 1 && data->funcState == kCliFuncArchive)
    data->scanFlags |= kScanFollowLinks;
  data->lastDir = data->lastObj = nullptr;
  data->objCount = data->dirCount = 0;
  data->entryReady = 0;

  // One full-sized node serves the whole listing. It starts zeroed, and its empty name shows
  // further down that no entry was reached.
  data->node = static_cast<S_DirEntNode*>(calloc(1, sizeof(S_DirEntNode)));
  const char* full = fmGetFullPath(data->fileSpec);
  const char* actual = fmGetActualFullPath(data->fileSpec);
  if (data->node == nullptr || full == nullptr || actual == nullptr) {
    free(data->node);
    data->node = nullptr;
    *status = kRcEnd;
    return kRcNoMemory;
  }
  try {
    // An empty path stands for the root and is replaced by the delimiter, which entryName and
    // fioScanBegin recognise.
    data->fullPath = *full != '\0' ? full : text(data->fileSpec->dirDelimiterStr);
    data->actualFullPath = *actual != '\0' ? actual : text(data->fileSpec->dirDelimiterStr);
  } catch (const std::bad_alloc&) {
    releaseScan(data);
    *status = kRcEnd;
    return kRcNoMemory;
  }
  // The lengths stay 16-bit, as the record has them; the strings hold the
  // whole path.
  data->fullPathLen = static_cast<uint16_t>(std::min<size_t>(data->fullPath.size(), UINT16_MAX));
  data->actualFullPathLen =
      static_cast<uint16_t>(std::min<size_t>(data->actualFullPath.size(), UINT16_MAX));
  if (data->stats != nullptr) {
    // The count of the directory before must be carried over before it is reset.
    carryDirCount(data->stats);
    data->stats->workDirCount = 0;
    snprintf(data->stats->workDirName, sizeof data->stats->workDirName, "%s",
             data->actualFullPath.c_str());
  }

  int rc = fioScanBegin(data->fileSpec, data->dirMode, data->fullPath.c_str(), data->fullPathLen,
                        data->scanFlags, data->flag, &data->scanHandle, 0,
                        data->actualFullPath.c_str(), data->actualFullPathLen);
  if (rc != kRcOk) {
    releaseScan(data);
    releasePaths(data);
    *status = kRcEnd;
    return rc;
  }
  rc = fioScanDirEntry(data->fileSpec, &data->node, &data->nodeSize, data->scanHandle, data->limits,
                       data->noExclude);
  if (TR_DIROPS)
    trPrintf(__FILE__, __LINE__, "fioGetFirstDirEntry(): fioScanDirEntry returns rc(%d) for fullpath(%s)\n",
             rc, data->fullPath.c_str());
  // These codes can mean the directory or its first entry. An empty name means that the directory
  // could not be read, which ends the listing; with a name, only that entry failed and it is
  // handled like any other.
  if (rc == kRcAccessDenied || rc == kRcNotFound || rc == kRcCorrupted) {
    if (data->node->name[0] == '\0') {
      if (TR_DIROPS) trPrintf(__FILE__, __LINE__, "fioGetFirstDirEntry(): stop scanning upon rc(%d)\n", rc);
      releaseScan(data);
      releasePaths(data);
      *status = kRcEnd;
      return rc;
    }
    if (TR_DIROPS)
      trPrintf(__FILE__, __LINE__, "fioGetFirstDirEntry(): continue upon rc(%d), name(%s)\n", rc,
               data->node->name);
  }
  *status = rc;
  return CheckAddDirEntry(status, data);
}

int fioGetNextDirEntry(GetDirEntryData* data, int* status) {
  if (data == nullptr || status == nullptr) return kRcBadParm;
  // Reached after the end, and also after an unreadable entry was handed back with its scan
  // closed; the node is then left as it is for the caller.
  if (data->node == nullptr || data->scanHandle == nullptr) {
    *status = kRcEnd;
    return kRcOk;
  }
  // fillNode does not touch the flags, so without this an entry would inherit the unreadable mark
  // of the one before.
  memset(static_cast<void*>(data->node), 0, sizeof(S_DirEntNode));
  *status = fioScanDirEntry(data->fileSpec, &data->node, &data->nodeSize, data->scanHandle,
                            data->limits, data->noExclude);
  return CheckAddDirEntry(status, data);
}

// Takes the scan's code in *status and decides about the entry in data->node. A return of 0 with
// *status other than 121 means go on, whether the entry was kept or dropped; entryReady tells
// whether the node itself is meant for the caller.
int CheckAddDirEntry(int* status, GetDirEntryData* data) {
  data->entryReady = 0;
  int rc = *status;
  switch (rc) {
    case kRcOk: case kRcNotFound: case kRcAccessDenied: case kRcLoopedLink: case kRcNameTooLong:
    case kRcAccessOther: case kRcTooLarge: case kRcSkip: case kRcCorrupted: case kRcUnicodeName:
    case kRcAclFailed: case kRcAclFailed41:
      break;
    default: {
      // The lists hold copies, so the node can go before they are sorted.
      releaseScan(data);
      // Only a normal end sorts the lists; after a failure they hold what was read so far in scan
      // order.
      if (rc == kRcEnd || rc == kRcEndOther1 || rc == kRcEndOther2) {
        rc = kRcOk;
        if (data->objList != nullptr && data->sortObjs == 1)
          *data->objList = sortByName(*data->objList, data->objCount);
        // A shared list was already sorted as the object list, under sortObjs and with objCount.
        if (data->dirList != nullptr && data->dirList != data->objList && data->sortDirs == 1)
          *data->dirList = sortByName(*data->dirList, data->dirCount);
      }
      // The last directory's count goes into the largest-directory figure
      // now, not only when the next listing begins.
      carryDirCount(data->stats);
      releasePaths(data);
      *status = kRcEnd;
      return rc;
    }
  }

  fileSpec_t* spec = data->fileSpec;
  S_DirEntNode* node = data->node;
  Attrib& attr = node->attributes;
  // Such an entry arrives with 196, which would drop it further down; with 935 it raises its
  // message and is still listed.
  if (attr.type & kAttrTypeLocaleFailed) rc = kRcLocaleName;
  if (rc == kRcAccessOther) rc = kRcAccessDenied;
  if (rc == kRcUnicodeName) {
    raiseRC(14084);
    addEvent(data, 14084);
  }

  // Back to the directory's own length. For the root, "/etc" is cut to "/" again, which the next
  // line empties so that the new name does not follow two delimiters.
  data->actualFullPath.resize(data->actualFullPathLen);
  if (data->actualFullPath == text(spec->dirDelimiterStr)) data->actualFullPath.clear();
  data->actualFullPath += node->name;
  SwitchProcess();
  // Counted before the excludes and the codes below, so the figures include entries that end up in
  // no list.
  if (fsStatsObject* stats = data->stats) {
    stats->maxPath = std::max<uint32_t>(stats->maxPath, static_cast<uint32_t>(data->actualFullPath.size()));
    if ((attr.type & kAttrKindMask) == kAttrKindDirectory) ++stats->totalLocalDirs;
    else ++stats->totalLocalFiles;
    ++stats->workDirCount;
  }

  const std::string& name = entryName(data, node);
  bool directory = isOrdinaryDirectory(attr);
  bool keptExcluded = false;
  if (data->noExclude == 0) {
    uint16_t placement = attr.type & kAttrPlaceMask;
    bool check = (directory && !skipsDirExclude(data->funcState)) ||
                 (placement == 0x28 && (attr.fs == 4 || attr.fs == 7) && !isGroupKind(data->funcState));
    uint32_t ruleTag = 0;
    // An answer of 0 means excluded. The entry is then dropped before its code is looked at,
    // unless the specification keeps excluded directories.
    if (check && fioCheckDirExclude(data->policy, name.c_str(), attr.fs, spec->systemObjectType, &ruleTag) == 0) {
      if (spec->keepExcludedDirs == 0) return kRcOk;
      keptExcluded = true;
    }
  }

  switch (rc) {
    case kRcTooLarge:
      nlfprintf(stderr, 1806, text(spec->fs), text(spec->hl), node->name, ">2GB");
      return kRcOk;
    case kRcCorrupted:
      if (TR_DIROPS)
        trPrintf(__FILE__, __LINE__, "fioGetDirEntries2(): The object '%s%s%s' is corrupted.\n",
                 text(spec->fs), text(spec->hl), node->name);
      node->flags |= kDirEntCorrupted;
      // Unlike the other codes of a single entry, this one stops the whole listing.
      releaseScan(data);
      releasePaths(data);
      *status = kRcEnd;
      return kRcCorrupted;
    default:
      break;
  }
  // The comparison is with the last directory added, whose copy in the pool outlives the working
  // node. After "/docs" an entry "/Docs" is reported and dropped; without a directory list nothing
  // matches.
  if (fsubIsCaseSensitiveAware() && sameNameIgnoringCase(node, data->lastDir)) {
    if (TR_DIROPS)
      trPrintf(__FILE__, __LINE__,
               "fioGetDirEntries2(): Found case sensitive match in '%s' and '%s' in directory '%s'\n",
               data->lastDir->name, node->name, data->fullPath.c_str());
    addEvent(data, 14045);
    raiseRC(14045);
    rc = kRcSkip;
  }
  if (rc == kRcSkip) return kRcOk;
  if (rc == kRcNameTooLong) {
    attr.type |= kAttrTypeNameTooLong;
    raiseRC(14018);
    addEvent(data, 14018);
    return kRcOk;
  }

  // The attributes are missing, so the kind is unknown. An archive, or a listing without objects,
  // records the entry in a separate directory list if there is one and otherwise drops it.
  if (rc == kRcNotFound || rc == kRcAccessDenied) {
    node->flags |= kDirEntUnreadable;
    bool separateDirs = data->dirList != nullptr && data->dirList != data->objList;
    if (data->funcState == kCliFuncArchive || data->objList == nullptr) {
      if (separateDirs && appendDir(data) != kRcOk) return failAppend(data, status);
      return kRcOk;
    }
    // Since it could be either kind, the entry is put into both lists, marked as unreadable, and
    // the listing goes on.
    if (data->listMode == 1) {
      if (append(data, data->memPoolObj, data->objList, &data->lastObj) != kRcOk)
        return failAppend(data, status);
      if (separateDirs && appendDir(data) != kRcOk) return failAppend(data, status);
      return kRcOk;
    }
    // The node is handed back: only the scan ends.
    data->entryReady = 1;
    fioScanEnd(data->scanHandle);
    data->scanHandle = nullptr;
    releasePaths(data);
    *status = kRcEnd;
    return rc;
  }

  switch (rc) {
    case kRcLoopedLink:
      // The place bits are replaced, not added to, because they are compared as one value.
      attr.type = static_cast<uint16_t>((attr.type & ~kAttrPlaceMask) | kAttrPlaceLoopedLink);
      nlfprintf(stderr, 3008, name.c_str());
      break;
    case kRcAclFailed:
      raiseRC(1740);
      attr.type |= kAttrTypeAclFailed;
      break;
    case kRcAclFailed41:
      raiseRC(1741);
      attr.type |= kAttrTypeAclFailed41;
      break;
    case kRcLocaleName:
      raiseRC(14042);
      break;
    default:
      break;
  }
  node->flags &= static_cast<uint8_t>(~kDirEntUnreadable);

  if (directory) {
    // Set even when the directory is also listed, so a caller working entry by entry sees it.
    data->entryReady = 1;
    if (data->dirList == nullptr) return kRcOk;
    // Binding works on the node's attributes and has to come before appendDir, which copies the
    // node; a later change would not reach the list.
    pbDirBindWithName(data->policy, name.c_str(), &attr, data->funcState, spec->systemObjectType);
    // After the binding, so that an excluded directory that is kept stays marked as excluded
    // whatever the binding made of it.
    if (keptExcluded) attr.inclExcl = 0;
    if (appendDir(data) != kRcOk) return failAppend(data, status);
    return kRcOk;
  }
  // Read again, because the looped-link case above may have changed it. Mount points are neither
  // listed nor handed back.
  uint16_t placement = attr.type & kAttrPlaceMask;
  if (placement == kAttrPlaceMountPoint || placement == kAttrPlaceMountPoint4) return kRcOk;

  if ((data->objList != nullptr || data->listMode == 2) && static_cast<int>(data->funcState) != 33) {
    // Has to be set before the binding, which is given these attributes.
    if (spec->scanTypeBits) attr.type |= 0x600;
    pbFileBind(data->policy, name.c_str(), &attr, data->funcState, spec->systemObjectType, 0);
    // Excluded objects go to the audit log from level 4 on; they are still listed, with inclExcl
    // telling the caller.
    if (attr.inclExcl == 0 && data->policy != nullptr &&
        data->policy->psqPolicyGetAuditLogging(data->policy) > 3) {
      char* line = nullptr;
      nlsprintf(line, 1660, text(spec->fs), text(spec->hl), node->name);
      if (line != nullptr) {
        LogAuditMsg(line);
        vltFree(line, __FILE__, __LINE__);
      }
    }
  }
  // In list mode 1 objects only go to the list; in the other modes the node is handed to the
  // caller instead.
  if (data->listMode == 1) {
    if (data->objList != nullptr &&
        append(data, data->memPoolObj, data->objList, &data->lastObj) != kRcOk)
      return failAppend(data, status);
  } else {
    data->entryReady = 1;
  }
  return kRcOk;
}

int fioGetDirEntries2(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                      S_DirEntNode** dirList, S_DirEntNode** objList, cliFuncState_t funcState,
                      int scanFlag, fileNameLimits* limits, int sortObjs, int sortDirs, int flag,
                      int noExclude, DEventCollector* events, cliType_t clientType,
                      fsStatsObject* stats) {
  // Runs a whole listing with a record of its own. The lists must be empty or disposable, since
  // their heads are reset, and the entries live as long as the caller's pools.
  GetDirEntryData data;
  data.policy = policy;
  data.memPoolDir = dirPool;
  data.memPoolObj = objPool;
  data.fileSpec = spec;
  data.dirList = dirList;
  data.objList = objList;
  data.funcState = funcState;
  data.dirMode = 1;
  data.limits = limits;
  data.sortObjs = sortObjs;
  data.sortDirs = sortDirs;
  data.flag = flag;
  data.noExclude = noExclude;
  data.eventCollector = events;
  data.clientType = clientType;
  data.scanFlags = scanFlag;
  data.listMode = 1;
  data.stats = stats;
  int status = 0;
  // Every failure in the first call sets the status to 121 too, so the loop is then skipped and rc
  // keeps the reason.
  int rc = fioGetFirstDirEntry(&data, &status);
  while (status != kRcEnd) rc = fioGetNextDirEntry(&data, &status);
  // Needed where the listing ended without giving up the node; otherwise there is nothing left to
  // release.
  releaseScan(&data);
  return rc;
}

// Stops at the first entry that could be read, so a large directory is not read to its end. With
// withObjects any object counts, not just a directory. The specification is left naming the last
// entry looked at.
bool fioDoSubdirsExist(fileSpec_t* spec, int withObjects, cliFuncState_t funcState,
                       fileNameLimits* limits, int noLimits) {
  if (spec == nullptr) return false;
  int flags = kScanDirs | (withObjects ? kScanObjects : 0);
  clientOptions* options = optGetThreadOptionP();
  if (options != nullptr && options->archSymLinkAsFile == 1 && funcState == kCliFuncArchive)
    flags |= kScanFollowLinks;
  const char* full = fmGetFullPath(spec);
  // An empty or missing path is taken as the root.
  std::string path = full != nullptr && *full != '\0' ? full : "/";
  void* handle = nullptr;
  if (fioScanBegin(spec, 1, path.c_str(), static_cast<uint16_t>(std::min<size_t>(path.size(), UINT16_MAX)),
                   flags, 0, &handle, 0, path.c_str(), 0) != kRcOk)
    return false;
  auto* node = static_cast<S_DirEntNode*>(calloc(1, sizeof(S_DirEntNode)));
  if (node == nullptr) {
    fioScanEnd(handle);
    return false;
  }
  int size = 0;
  int rc;
  for (;;) {
    // The scan does not clear the node itself, so each round starts with a blank one.
    memset(static_cast<void*>(node), 0, sizeof *node);
    rc = fioScanDirEntry(spec, &node, &size, handle, limits, noLimits);
    if (rc == kRcLoopedLink) {
      if (TR_DIROPS) trPrintf(__FILE__, __LINE__, "fioDoSubdirsExist: fioScanDirEntry: RC_LOOPED_SYM_LINK\n");
      continue;
    }
    // An entry that cannot be used or read proves nothing, so the search goes on with the next
    // one; 121 ends it with false.
    if (rc == kRcSkip || rc == kRcNameTooLong || rc == kRcAccessDenied) continue;
    break;
  }
  free(node);
  fioScanEnd(handle);
  return rc == kRcOk;
}
