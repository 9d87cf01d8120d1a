/*
 * Keeps include and exclude statements as compiled patterns in linked lists and answers which
 * statement decides a name. A statement is first compiled into an entry outside any lock, then
 * linked into the list that its function and the platform call for. The questions walk from the
 * head and stop at the first match, so link order is precedence. They hold walkLock shared, while
 * linking and removal hold it exclusively; removed entries are cut out under the lock and freed
 * after it. A set of hashes for each list of file statements lets linking skip the search for
 * duplicates when none can exist.
 */
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_list.h"

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl_build.h"

using namespace options;

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadParm = 109;
constexpr int kRcPatternTooLarge = 411;
constexpr int kRcPatternUnterminated = 412;

constexpr int kMsgDuplicate = 1496;
constexpr int kMsgDuplicateServer = 1497;
constexpr int kMsgServerName = 15082;
constexpr int kMsgSystemName = 11567;
constexpr int kMsgClientName = 15640;
constexpr int kMsgNoMemory = 21318;

// The alternate lists serve a distributed file system: a platform mask with
// this bit, while a DFSINCLEXCL file is read.
constexpr uint32_t kDfsPlatformBit = 0x80000000;
constexpr uint32_t kDfsValidationMode = 0x10;

constexpr char kDefaultSysFile[] = "/opt/morvane/kvd/client/ba/bin/vlt.sys";
constexpr int kDisplaySize = 1280;

// A name that a system object statement may give, the type bits stored for it, and the one mode it
// is accepted with.
struct SysObjRow {
  const char* name;
  uint32_t type;
  uint16_t mode;
};

// Name and mode must both match a row. "ALL" is taken only as an include and the others only as
// excludes, so an include of REGISTRY finds no row and ieMakeEntry refuses it with 109.
constexpr SysObjRow kSysObjTable[] = {
    {"ALL", 0x80000000, kIEModeInclude},      {"ACTIVEDIRECTORY", 0x200, kIEModeExclude},
    {"CERTSERVERDB", 0x10000, kIEModeExclude}, {"CLUSTERDB", 0x100, kIEModeExclude},
    {"COMPLUSDB", 0x8000, kIEModeExclude},     {"EVENTLOG", 0x40000, kIEModeExclude},
    {"FRS", 0x1000, kIEModeExclude},           {"REGISTRY", 0x20000, kIEModeExclude},
    {"RSM", 0x80, kIEModeExclude},             {"SYSFILES", 0x4000, kIEModeExclude},
    {"SYSVOL", 0x2000, kIEModeExclude},        {"WMI", 0x200000, kIEModeExclude},
};
constexpr SysObjRow kSysStateTable[] = {{"ALL", 0x4000000, kIEModeInclude}};
constexpr SysObjRow kSysServiceTable[] = {{"ALL", 0x4000000, kIEModeInclude}};

bool isSystemObjectFunction(uint8_t f) {
  return f == kIEFuncSystemObject || f == kIEFuncSystemState || f == kIEFuncSystemService;
}

// The sets the questions match with, chosen per call: set 24 for NAS
// statements, set 12 for every other function.
const specialchars& setFor(uint8_t function) {
  // The result refers to a static set, so a question can keep using it for its whole walk without
  // a copy.
  return ieSpecialCharSet(function == kIEFuncNas ? 24 : 12);
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  // Tested before the text is formatted, so a switched-off trace class costs no formatting. The
  // arguments are still evaluated by the caller.
  if (!TR_INCLEXCL) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Passed through "%s": the finished line may hold a pattern with percent signs, which must not
  // be read as a format again.
  TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL, "%s", line);
}

// mxCompile's results as the statement readers report them.
int mapCompileResult(int rc) {
  switch (rc) {
    case 0:
      return 0;
    case kMxRcTooLong:
      return kRcPatternTooLarge;
    case kMxRcUnterminated:
      return kRcPatternUnterminated;
    case kMxRcDirWildNoDelimAfter:
    case kMxRcDirWildNoDelimBefore:
      // The two delimiter results go to the caller unchanged, unlike the others, which become this
      // module's own codes.
      return rc;
    case kMxRcNoMemory:
      return kRcNoMemory;
    default:
      trace("Unknown error from mxCompile, rc = %d\n", rc);
      return kRcPatternTooLarge;
  }
}

bool isAscii(const char* s) { return AsciiLength(s) != kNotAscii; }

// Uses the native allocator because ieFreeEntry releases an entry's text with vltNativeFree. Null
// when memory is short.
char* nativeStrDup(const char* s) {
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(vltNativeMalloc(n));
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

// The pattern as narrow text, in memory of its own size.
char* narrowPattern(const wchar_t* pattern) {
  // A pattern of ASCII characters is the same bytes in every locale.
  size_t length = 0;
  while (pattern[length] != L'\0' && pattern[length] > 0 && pattern[length] < 0x80) ++length;
  // The loop stopped at the terminator, so the whole pattern is ASCII. Otherwise it stopped at the
  // first character beyond it and the locale has to convert the text.
  if (pattern[length] == L'\0') {
    char* text = static_cast<char*>(vltNativeMalloc(length + 1));
    if (text == nullptr) return nullptr;
    for (size_t i = 0; i <= length; ++i) text[i] = static_cast<char>(pattern[i]);
    return text;
  }
  size_t need = wcstombs(nullptr, pattern, 0);
  // A character the locale cannot express also gives null. Callers cannot tell this from a
  // shortage of memory and return 102 for both.
  if (need == static_cast<size_t>(-1)) return nullptr;
  char* text = static_cast<char*>(vltNativeMalloc(need + 1));
  if (text != nullptr) wcstombs(text, pattern, need + 1);
  return text;
}

template <typename E>
void freeDirChain(E* e) {
  // The compiled program lies in the entry's own block, so one free releases both. next has to be
  // read before that.
  while (e != nullptr) {
    E* next = e->next;
    vltNativeFree(e);
    e = next;
  }
}

void freeFileChain(mxInclExcl* e) {
  while (e != nullptr) {
    mxInclExcl* next = e->next;
    // File entries can own a text, a class name and option values outside their block, so they go
    // through ieFreeEntry.
    ieFreeEntry(e);
    e = next;
  }
}

// Moves the entries keep() refuses from *list to the end of *removed,
// keeping the order of the rest.
template <typename E, typename Keep>
void unlinkUnless(E** list, E** removed, Keep keep) {
  // Starting at the end of *removed lets several lists be emptied into one chain by successive
  // calls.
  E** tail = removed;
  while (*tail != nullptr) tail = &(*tail)->next;
  // link is the address of the pointer that leads to the entry, so the head needs no special case.
  // With A, B, C and B refused, link stays at A's next, which then leads to C, and the loop goes
  // on with C.
  for (E** link = list; *link != nullptr;) {
    E* e = *link;
    if (keep(e)) {
      link = &e->next;
      continue;
    }
    *link = e->next;
    // Cleared after the list was joined around the entry; otherwise the removed chain would still
    // lead into entries that are kept.
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
  }
}

bool sameStatement(const mxInclExcl* old, const mxInclExcl* e, int exact) {
  if (old->ownText == 0 || old->iePattern == nullptr || e->iePattern == nullptr) return false;
  if (old->mode != e->mode || old->function != e->function) return false;
  // Two size includes for one pattern with different thresholds are different statements. The
  // management class is not compared, so the same pattern with another class still counts as given
  // twice.
  if (old->sizeThreshold != e->sizeThreshold) return false;
  return exact == 1 ? strcmp(old->iePattern, e->iePattern) == 0
                    : StriCmp(old->iePattern, e->iePattern) == 0;
}

// The key of a statement with a pattern: a hash of its mode, function,
// size and pattern with ASCII letters folded; false for one without. The
// pattern is taken eight bytes at a time, its capitals folded in the word.
bool statementKey(const mxInclExcl* e, uint64_t* key, bool* ascii) {
  if (e->iePattern == nullptr) return false;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto mix = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  // The mode takes the low 16 bits and the function the bits above, so neither can be mistaken for
  // the other in the hash.
  uint64_t hash = mix(mix(0x6A09E667F3BCC909ull, e->mode | uint64_t{e->function} << 16),
                      e->sizeThreshold);
  const char* text = e->iePattern;
  const size_t n = strlen(text);
  uint64_t high = 0;
  for (size_t at = 0; at < n; at += 8) {
    uint64_t w = 0;
    if (n - at >= 8) {
      memcpy(&w, text + at, 8);
    } else {
      // The last one to seven bytes are gathered with the first byte lowest, so "ab" gives 0x6261.
      // The bytes not filled stay zero, and the length mixed in at the end separates texts that
      // differ only in such zeros.
      for (size_t i = n - at; i-- > 0;)
        w = w << 8 | static_cast<unsigned char>(text[at + i]);
    }
    high |= w & kHighs;
    // Bytes 'A' to 'Z' (high bit clear) gain 0x20.
    const uint64_t low7 = w & ~kHighs;
    // Adding 0x3F to seven-bit values sets the high bit from 'A' on, and adding 0x25 sets it from
    // '[' on; neither sum carries into the next byte. For 'M' (0x4D) the sums are 0x8C and 0x72,
    // so only the first has the bit and M is a capital. The marker 0x80 shifted right by two is
    // the 0x20 that makes it 'm' (0x6D). For '[' both sums have the bit and the byte is left
    // alone.
    const uint64_t fromA = low7 + (0x80 - 'A') * kOnes;
    const uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    const uint64_t capitals = fromA & ~pastZ & ~w & kHighs;
    w |= capitals >> 2;
    hash = mix(hash, w);
  }
  *key = mix(hash, n);
  *ascii = high == 0;
  return true;
}

// Only a statement with its own text is ever found the same as a later one.
// True when the key may have been there already.
bool addStatementKey(ieStatementKeys* keys, const mxInclExcl* e, uint64_t key, bool ascii) {
  // A statement without its own text still asks whether an earlier one has its key, but is not
  // added, since sameStatement would refuse it as the older side.
  if (e->ownText == 0) return keys->keys.contains(key);
  if (!ascii) ++keys->nonAscii;
  return keys->keys.insert(key);
}

// The form used when a whole list is read again; entries without a pattern or without their own
// text add nothing.
void addStatementKey(ieStatementKeys* keys, const mxInclExcl* e) {
  uint64_t key = 0;
  bool ascii = true;
  if (e->ownText == 0 || !statementKey(e, &key, &ascii)) return;
  addStatementKey(keys, e, key, ascii);
}

// The keys of the list curList points to, read again when the list changed
// other than through ieLinkEntry; null for a list that has none.
ieStatementKeys* currentKeys(inclExclObj* lists) {
  // The position here is also the index into stmtKeys. curList is compared by address, so it must
  // already be set for the entry at hand.
  mxInclExcl** anchors[3] = {&lists->fileInExList, &lists->dfsFileInExList, &lists->sizeInclList};
  for (int i = 0; i < 3; ++i) {
    if (lists->curList != anchors[i]) continue;
    ieStatementKeys* keys = &lists->stmtKeys[i];
    // Only the head is compared. An entry cut out further down leaves its key and its nonAscii
    // count behind, which may cause a needless walk but cannot hide a duplicate.
    if (keys->head != *anchors[i]) {
      keys->keys.clear();
      keys->nonAscii = 0;
      for (const mxInclExcl* e = *anchors[i]; e != nullptr; e = e->next) addStatementKey(keys, e);
      keys->head = *anchors[i];
    }
    return keys;
  }
  return nullptr;
}

// Whether the list may hold a statement that sameStatement matches with
// the one whose key is key (null: it has none), given whether the keys held
// it before (known); never false when it does. nonAscii counts the list's
// patterns beyond ASCII, the new one's included.
bool mayBeDuplicate(const ieStatementKeys* keys, int exact, const uint64_t* key, bool ascii,
                    bool known) {
  // Without keys nothing is known, so the list has to be walked.
  if (keys == nullptr) return true;
  // A new statement without a pattern cannot match, because sameStatement needs a text on both
  // sides.
  if (key == nullptr) return false;
  // Beyond ASCII a case-blind comparison may join texts that fold apart.
  if (exact != 1 && (!ascii || keys->nonAscii != 0)) return true;
  return known;
}

// A statement given twice is reported, never refused.
void reportDuplicate(inclExclObj* lists, const ieStatementKeys* keys,
                     const clientOptions* options, const mxInclExcl* e, int exact,
                     const uint64_t* key, bool ascii, bool known) {
  if (!mayBeDuplicate(keys, exact, key, ascii, known)) return;
  // Runs before the new entry is linked, so it is not compared with itself. The first match ends
  // the walk, and a statement given three times is reported once for each repeat.
  for (const mxInclExcl* old = *lists->curList; old != nullptr; old = old->next) {
    if (!sameStatement(old, e, exact)) continue;
    // Clients of this class get no message; the statement is still linked by the caller.
    if (options != nullptr && options->clientClass == kOptClassCLAPI) return;
    int msg = (e->optSource & (kOptSrcServer | kOptSrcServerForced)) != 0 ? kMsgDuplicateServer
                                                                            : kMsgDuplicate;
    char* text = nullptr;
    nlLogMessage(text, msg, e->mode == kIEModeInclude ? "INCLUDE " : "EXCLUDE ", old->iePattern);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return;
  }
}

// Links entry into the current list: after the server's, the system's and
// the client's statements by file order, else at the head.
void linkIntoCurrent(inclExclObj* lists, mxInclExcl* entry, int fileOrder,
                     uint32_t fileOrderTag) {
  mxInclExcl** head = lists->curList;
  if (fileOrder == 1 && *head != nullptr) {
    entry->sourceTag = fileOrderTag;
    mxInclExcl** link = head;
    // Skips the leading entries of the server, the system and the client, which keep their
    // precedence. With S from the server and F1 from a file, a new F2 gives S, F2, F1. Later lines
    // of a file thus stand before earlier ones, and since the first match decides, the last
    // matching line of the file wins.
    while (*link != nullptr && (*link)->sourceTag >= kIESrcServer &&
           (*link)->sourceTag <= kIESrcClient)
      link = &(*link)->next;
    if (*link != nullptr)
      trace("AddIncludeExcludeEntry: Inserting iestatement into OPTFILE list.\n");
    else
      trace("AddIncludeExcludeEntry: Inserting iestatement at top of OPTFILE list.\n");
    entry->next = *link;
    *link = entry;
    return;
  }
  // Without file order the tag is left as the entry brought it; ieMakeEntry leaves it zero.
  if (fileOrder == 1) entry->sourceTag = fileOrderTag;
  entry->next = *head;
  *head = entry;
  trace("AddIncludeExcludeEntry: Inserted iestatement at top of list...\n");
}

// Cuts the text to size - 1 characters and ends it. size must be at least 1, as size - 1 would
// wrap around at 0.
void copyName(char* out, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// ---- Creation and removal -------------------------------------------------

inclExclObj* new_InclExclObject() {
  // Returns null when memory is short, and a failed file list takes the half-built object with it,
  // so callers test one pointer.
  inclExclObj* object = new (std::nothrow) inclExclObj();
  if (object == nullptr) return nullptr;
  object->ieFiles = new_LinkedList(StandardFreeDestructor, 0);
  if (object->ieFiles == nullptr) {
    delete object;
    return nullptr;
  }
  mxSetSpecialChars(12, &object->specialChars);
  return object;
}

// Empties the object but leaves it usable. The chains are moved into locals and the anchors
// cleared under the lock; freeing waits until no walk can be inside the entries.
void cleanUp_InclExclObject(inclExclObj* object) {
  if (object == nullptr) return;
  mxInclExcl* files[3];
  mxDirExcl* dirs[3];
  ieStmtText* texts;
  {
    std::unique_lock<std::shared_mutex> lock(object->walkLock);
    files[0] = object->fileInExList;
    files[1] = object->dfsFileInExList;
    files[2] = object->sizeInclList;
    dirs[0] = object->dirExList;
    dirs[1] = object->fsExList;
    dirs[2] = object->dfsDirExList;
    texts = object->stmtTexts;
    object->fileInExList = object->dfsFileInExList = object->sizeInclList = nullptr;
    object->dirExList = object->fsExList = object->dfsDirExList = nullptr;
    object->stmtTexts = nullptr;
    // The keys describe lists that are now empty. Their head pointers would otherwise name entries
    // about to be freed.
    for (ieStatementKeys& keys : object->stmtKeys) keys = ieStatementKeys{};
    object->curList = &object->fileInExList;
    object->fileLineFlag = 0;
    object->restoreExclude = 0;
    // Source tags from kIESrcFirstFile on are positions in this list, so it is emptied together
    // with the statements that carry such tags.
    if (object->ieFiles != nullptr) object->ieFiles->DeleteAllItems(object->ieFiles);
  }
  for (mxInclExcl* e : files) freeFileChain(e);
  for (mxDirExcl* e : dirs) freeDirChain(e);
  while (texts != nullptr) {
    ieStmtText* next = texts->next;
    vltNativeFree(texts);
    texts = next;
  }
}

void delete_InclExclObject(inclExclObj* object) {
  if (object == nullptr) return;
  // Empties the lists first, since the entries are not released by deleting the object itself.
  cleanUp_InclExclObject(object);
  delete_LinkedList(object->ieFiles);
  object->ieFiles = nullptr;
  delete object;
}

int inclExclObj::ResetIncludeExcludeList() {
  cleanUp_InclExclObject(this);
  return 0;
}

// By source byte the size list is emptied of the same entries as the
// alternate lists; by tag it is left alone.
void inclExclObj::TypeFreeInExList(uint16_t sourceMask, int tag) {
  constexpr uint16_t kAll = 0xFFF;
  const uint32_t anyTag = 0xFFFFFFFF;
  auto sharesBit = [sourceMask](uint8_t source) { return (source & sourceMask) != 0; };
  mxInclExcl* files = nullptr;
  mxDirExcl* dirs = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(walkLock);
    auto keepFile = [&](const mxInclExcl* e) { return !sharesBit(e->optSource); };
    auto keepDir = [&](const mxDirExcl* e) { return !sharesBit(e->optSource); };
    // For the two main lists, an entry without a source byte stays unless its tag is all ones.
    // mxAddExcludeEntry makes such entries, with source and tag both zero, so they outlive this
    // call. The other lists use the bit test, under which a zero source byte stays as well.
    if (tag == -1 && sourceMask == kAll) {
      unlinkUnless(&fileInExList, &files, [&](const mxInclExcl* e) {
        return e->optSource == 0 && e->sourceTag != anyTag;
      });
      unlinkUnless(&dirExList, &dirs, [&](const mxDirExcl* e) {
        return e->optSource == 0 && e->sourceTag != anyTag;
      });
      unlinkUnless(&dfsFileInExList, &files, keepFile);
      unlinkUnless(&dfsDirExList, &dirs, keepDir);
      unlinkUnless(&fsExList, &dirs, keepDir);
      unlinkUnless(&sizeInclList, &files, keepFile);
    } else if (tag == -1) {
      unlinkUnless(&fileInExList, &files, keepFile);
      unlinkUnless(&dfsFileInExList, &files, keepFile);
      unlinkUnless(&dirExList, &dirs, keepDir);
      unlinkUnless(&dfsDirExList, &dirs, keepDir);
      unlinkUnless(&fsExList, &dirs, keepDir);
      // The server's size includes go with its other statements, or a
      // threshold it no longer sets would bind classes until the next start.
      unlinkUnless(&sizeInclList, &files, keepFile);
    } else if (sourceMask == kAll) {
      // Only the main file and directory lists are searched by tag. All entries with the tag go,
      // wherever they stand.
      uint32_t wanted = static_cast<uint32_t>(tag);
      unlinkUnless(&fileInExList, &files,
                   [&](const mxInclExcl* e) { return e->sourceTag != wanted; });
      unlinkUnless(&dirExList, &dirs, [&](const mxDirExcl* e) { return e->sourceTag != wanted; });
    }
  }
  // Freed only now: no walk holds the lock, so none is inside these entries.
  freeFileChain(files);
  freeDirChain(dirs);
}

// Sets curList, which the key lookup, the duplicate check and the linking then work on, so it has
// to run before them and under the exclusive walk lock. The size function is tested first: a size
// include goes to its own list even while the alternate lists are in use.
void inclExclObj::SetFileAnchorList(uint8_t function, uint32_t platformMask,
                                    uint32_t validationMode) {
  if (function == kIEFuncSize)
    curList = &sizeInclList;
  else if ((platformMask & kDfsPlatformBit) != 0 && validationMode == kDfsValidationMode)
    curList = &dfsFileInExList;
  else
    curList = &fileInExList;
}

// ---- Building entries -----------------------------------------------------

namespace options {

// False means only that out is too short, and then *rc is not set. A text the locale cannot read
// gives true with *rc 109, so callers must look at both.
bool ieWidenInto(const char* pattern, wchar_t* out, size_t room, int* rc) {
  // ASCII bytes are the same characters in every locale.
  size_t length = 0;
  while (pattern[length] != '\0' && static_cast<unsigned char>(pattern[length]) < 0x80) ++length;
  if (pattern[length] == '\0') {
    if (length >= room) return false;
    // Copies the terminator too, hence the length >= room test above: four characters need room
    // for five.
    for (size_t i = 0; i <= length; ++i) out[i] = static_cast<unsigned char>(pattern[i]);
    *rc = 0;
    return true;
  }
  size_t need = mbstowcs(nullptr, pattern, 0);
  if (need == static_cast<size_t>(-1)) {
    *rc = kRcBadParm;
    return true;
  }
  if (need >= room) return false;
  mbstowcs(out, pattern, need + 1);
  *rc = 0;
  return true;
}

// The caller frees the result with vltFree. On failure it is null and *rc tells why.
wchar_t* ieWidePattern(const char* pattern, int* rc) {
  // A wide text never has more characters than its narrow one has bytes.
  const size_t room = strlen(pattern) + 1;
  auto* wide = static_cast<wchar_t*>(vltMalloc(room * sizeof(wchar_t), __FILE__, __LINE__));
  if (wide == nullptr) {
    *rc = kRcNoMemory;
    return nullptr;
  }
  int result = kRcBadParm;
  if (!ieWidenInto(pattern, wide, room, &result) || result != 0) {
    vltFree(wide, __FILE__, __LINE__);
    *rc = result != 0 ? result : kRcBadParm;
    return nullptr;
  }
  *rc = 0;
  return wide;
}

ieWideText::ieWideText(const char* pattern, int* rc) {
  static_assert(sizeof room_ / sizeof room_[0] == kIEMaxPattern + 8);
  if (ieWidenInto(pattern, room_, sizeof room_ / sizeof room_[0], rc)) {
    // Set only on success, so get() is the one test callers need before using the text.
    if (*rc == 0) text_ = room_;
    return;
  }
  // Reached only when the text does not fit room_. heap_ remembers the block for the destructor,
  // while text_ may point to either place.
  text_ = heap_ = ieWidePattern(pattern, rc);
}

ieWideText::~ieWideText() {
  if (heap_ != nullptr) vltFree(heap_, __FILE__, __LINE__);
}

// Frees an entry with what it owns. The inBlock bits mark a class or text that lies inside the
// entry's own block; such an address must not be given to the allocator. The entry goes last
// because its fields steer the other frees.
void ieFreeEntry(mxInclExcl* entry) {
  if (entry == nullptr) return;
  if (entry->mcName != nullptr && (entry->inBlock & kIEInBlockClass) == 0)
    vltNativeFree(entry->mcName);
  if (entry->ownText != 0 && entry->iePattern != nullptr &&
      (entry->inBlock & kIEInBlockPattern) == 0)
    vltNativeFree(entry->iePattern);
  if (entry->optVals != nullptr) CleanUpOptValues(entry);
  vltNativeFree(entry);
}

}  // namespace options

namespace {

// An entry of mode and function holding the program, with extra bytes
// behind it in the same block; null (traced) when memory is short.
mxInclExcl* newEntry(const void* program, int length, size_t extra, uint16_t mode,
                     uint8_t function) {
  // One block holds the entry, then the program, then the extra bytes. Only the entry is zeroed,
  // so whoever asked for extra bytes has to fill them.
  auto* e = static_cast<mxInclExcl*>(vltNativeMalloc(sizeof(mxInclExcl) + length + extra));
  if (e == nullptr) {
    if (TR_INCLEXCL) trNlsPrintf(__FILE__, __LINE__, kMsgNoMemory);
    return nullptr;
  }
  memset(e, 0, sizeof *e);
  e->mode = mode;
  e->function = function;
  memcpy(e->program(), program, length);
  return e;
}

int compileFailed(int rc) {
  rc = mapCompileResult(rc);
  trace("AddIncludeExcludeEntry: Pattern compilation failed, mxCompile rc= %d\n", rc);
  return rc;
}

}  // namespace

namespace options {

// Makes an unlinked entry that the caller owns until ieLinkEntry takes it. With classAt given,
// classRoom bytes are set aside behind the text for the class name. classAt stays null when the
// pattern goes through the wide form, so the caller must then store the class elsewhere.
int ieMakeEntry(const char* pattern, uint16_t mode, uint8_t function, mxInclExcl** entry,
                size_t classRoom, char** classAt) {
  *entry = nullptr;
  if (classAt != nullptr) *classAt = nullptr;
  if (pattern == nullptr) return kRcBadParm;
  const size_t n = AsciiLength(pattern);
  if (n == kNotAscii || isSystemObjectFunction(function)) {
    // Text beyond ASCII is compiled as its wide characters; system objects
    // keep their own kind of entry.
    int rc = 0;
    ieWideText wide(pattern, &rc);
    if (wide.get() == nullptr) return rc;
    return ieMakeEntry(wide.get(), mode, function, entry, pattern);
  }
  // ASCII bytes are their own characters: compiled as they stand, the text
  // and the class behind the program in one block.
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  int rc = mxCompileAscii(pattern, program, sizeof program, &length, nullptr,
                          function == kIEFuncNas ? kMxSelectNas : 0);
  if (rc != 0) return compileFailed(rc);
  if (classAt == nullptr) classRoom = 0;
  // Four characters of pattern and a classRoom of 10 ask for 5 + 10 bytes behind the program: the
  // text with its terminator, and the class from the fifth byte after the text's start.
  mxInclExcl* e = newEntry(program, length, n + 1 + classRoom, mode, function);
  if (e == nullptr) return kRcNoMemory;
  char* text = static_cast<char*>(e->program()) + length;
  memcpy(text, pattern, n + 1);
  e->iePattern = text;
  e->ownText = 1;
  // Tells ieFreeEntry that the text goes with the block.
  e->inBlock = kIEInBlockPattern;
  if (classRoom > 0) *classAt = text + n + 1;
  trace("AddIncludeExcludeEntry: Adding a raw iePattern...\n");
  *entry = e;
  return 0;
}

// The form for wide text and for system objects. narrow, when given, is the caller's own spelling
// and saves converting an ASCII pattern back.
int ieMakeEntry(const wchar_t* pattern, uint16_t mode, uint8_t function, mxInclExcl** entry,
                const char* narrow) {
  *entry = nullptr;
  if (pattern == nullptr) return kRcBadParm;
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  int rc = mxCompile(pattern, program, sizeof program, &length, &set,
                     function == kIEFuncNas ? kMxSelectNas : 0);
  if (rc != 0) return compileFailed(rc);
  mxInclExcl* e = newEntry(program, length, 0, mode, function);
  if (e == nullptr) return kRcNoMemory;

  if (isSystemObjectFunction(function)) {
    const SysObjRow* rows = kSysObjTable;
    // The function picks the table: the system state and system service functions know only "ALL",
    // the system object function the full list.
    size_t count = sizeof kSysObjTable / sizeof kSysObjTable[0];
    const char* kind = "SYSTEMOBJECT";
    if (function == kIEFuncSystemState) {
      rows = kSysStateTable;
      count = 1;
      kind = "SYSTEMSTATE";
    } else if (function == kIEFuncSystemService) {
      rows = kSysServiceTable;
      count = 1;
      kind = "SYSTEMSERVICE";
    }
    char* name = narrowPattern(pattern);
    if (name == nullptr) {
      vltNativeFree(e);
      return kRcNoMemory;
    }
    const SysObjRow* found = nullptr;
    for (size_t i = 0; i < count; ++i)
      if (strcasecmp(rows[i].name, name) == 0 && rows[i].mode == mode) found = &rows[i];
    if (found != nullptr) {
      // Such an entry keeps only its type bits. With no iePattern it gets no key and is not
      // reported as a duplicate.
      e->sysObjType = found->type;
      vltNativeFree(name);
    } else if (function == kIEFuncSystemService && mode == kIEModeExclude && name[0] != '\0') {
      // A service named by the writer it stands for, "ALL" aside.
      e->iePattern = name;
      e->ownText = 1;
    } else {
      vltNativeFree(name);
      vltNativeFree(e);
      return kRcBadParm;
    }
    trace("AddIncludeExcludeEntry: Adding an %s iePattern...\n", kind);
    *entry = e;
    return 0;
  }

  // The caller's text is the same bytes when it is ASCII.
  e->iePattern =
      narrow != nullptr && isAscii(narrow) ? nativeStrDup(narrow) : narrowPattern(pattern);
  if (e->iePattern == nullptr) {
    // The entry owns nothing outside its block yet, so the plain free is enough.
    vltNativeFree(e);
    return kRcNoMemory;
  }
  // inBlock stays 0 here: this text is a block of its own, which ieFreeEntry releases.
  e->ownText = 1;
  trace("AddIncludeExcludeEntry: Adding a raw iePattern...\n");
  *entry = e;
  return 0;
}

// Takes over the entry. The order matters: choose the list, bring its keys up to date, look for a
// duplicate, then link. All of it runs under one exclusive lock, so walks see the entry either
// fully linked or not at all.
void ieLinkEntry(inclExclObj* lists, const clientOptions* options, mxInclExcl* entry,
                 int fileOrder, uint32_t fileOrderTag, int exactDuplicate) {
  std::unique_lock<std::shared_mutex> lock(lists->walkLock);
  // Without options the platform mask of the build and mode 0 apply, and mode 0 leads to the main
  // lists.
  uint32_t platformMask = options != nullptr ? options->platformMask : kOptBuildPlatformMask;
  uint32_t validMode = options != nullptr ? options->validMode : 0;
  // System objects always go to the file list.
  if (isSystemObjectFunction(entry->function))
    lists->curList = &lists->fileInExList;
  else
    lists->SetFileAnchorList(entry->function, platformMask, validMode);
  if (lists->curList == &lists->fileInExList)
    trace("AddIncludeExcludeEntry: Using fileInExList...\n");
  ieStatementKeys* keys = currentKeys(lists);
  // The entry's key serves both the duplicate check and the list's keys.
  uint64_t key = 0;
  bool ascii = true;
  const bool keyed = keys != nullptr && statementKey(entry, &key, &ascii);
  // The entry's key goes in with the one look that tells whether it was
  // there: the walk below compares with the entries before it only.
  const bool known = keyed && addStatementKey(keys, entry, key, ascii);
  reportDuplicate(lists, keys, options, entry, exactDuplicate, keyed ? &key : nullptr, ascii,
                  known);
  // Set by includes and excludes of the restore function alike; only cleanUp_InclExclObject clears
  // it here.
  if (entry->function == kIEFuncRestore) lists->restoreExclude = 1;
  linkIntoCurrent(lists, entry, fileOrder, fileOrderTag);
  // Recorded after linking. With the old head kept, the next call would take the list for changed
  // and hash it all again.
  if (keys != nullptr) keys->head = *lists->curList;
}

namespace {

// The directory entry of a compiled program (or the compiler's result
// mapped when it failed).
int dirEntryOf(int rc, const unsigned char* program, int length, mxDirExcl** entry) {
  if (rc != 0) {
    rc = mapCompileResult(rc);
    trace("Pattern compilation failed, mxCompile rc= %d\n", rc);
    return rc;
  }
  // No text is stored with a directory entry. mxRemoveExcludeEntry therefore has to derive the
  // pattern from the program when it compares.
  auto* e = static_cast<mxDirExcl*>(vltNativeMalloc(sizeof(mxDirExcl) + length));
  if (e == nullptr) {
    if (TR_INCLEXCL) trNlsPrintf(__FILE__, __LINE__, kMsgNoMemory);
    return kRcNoMemory;
  }
  memset(e, 0, sizeof *e);
  memcpy(e->program(), program, length);
  *entry = e;
  return 0;
}

}  // namespace

int ieMakeDirEntry(const char* pattern, mxDirExcl** entry) {
  *entry = nullptr;
  if (pattern == nullptr) return kRcBadParm;
  // Text beyond ASCII is compiled from its wide characters; ASCII text skips the conversion and
  // its buffer.
  if (!isAscii(pattern)) {
    int rc = 0;
    ieWideText wide(pattern, &rc);
    if (wide.get() == nullptr) return rc;
    return ieMakeDirEntry(wide.get(), entry);
  }
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  int rc = mxCompileAscii(pattern, program, sizeof program, &length, nullptr, 0);
  return dirEntryOf(rc, program, length, entry);
}

int ieMakeDirEntry(const wchar_t* pattern, mxDirExcl** entry) {
  *entry = nullptr;
  if (pattern == nullptr) return kRcBadParm;
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  int rc = mxCompile(pattern, program, sizeof program, &length, &set, 0);
  return dirEntryOf(rc, program, length, entry);
}

void ieLinkDirEntry(inclExclObj* lists, const clientOptions* options, mxDirExcl* entry, int kind) {
  std::unique_lock<std::shared_mutex> lock(lists->walkLock);
  // Any kind but 1 goes to the file-space list. For kind 1 both the platform bit and the
  // validation mode are needed to reach the alternate list.
  mxDirExcl** head = &lists->fsExList;
  if (kind == 1) {
    uint32_t platformMask = options != nullptr ? options->platformMask : kOptBuildPlatformMask;
    uint32_t validMode = options != nullptr ? options->validMode : 0;
    head = (platformMask & kDfsPlatformBit) != 0 && validMode == kDfsValidationMode
               ? &lists->dfsDirExList
               : &lists->dirExList;
  }
  entry->next = *head;
  *head = entry;
}

// Keeps a copy of text for the life of the lists: the nodes are freed by cleanUp_InclExclObject
// and not when single statements are removed. The node is built before the lock is taken, so walks
// do not wait for the allocation.
int ieRecordText(inclExclObj* lists, const char* text) {
  // The text lives in the node's own block, freed with it.
  const size_t n = strlen(text) + 1;
  auto* node = static_cast<ieStmtText*>(vltNativeMalloc(sizeof(ieStmtText) + n));
  if (node == nullptr) return kRcNoMemory;
  node->text = reinterpret_cast<char*>(node + 1);
  memcpy(node->text, text, n);
  std::unique_lock<std::shared_mutex> lock(lists->walkLock);
  node->next = lists->stmtTexts;
  lists->stmtTexts = node;
  return 0;
}

}  // namespace options

int inclExclObj::AddIncludeExcludeEntry(clientOptions* options, int store, const wchar_t* pattern,
                                        uint16_t mode, uint8_t function, uint8_t optSource,
                                        int fileOrder, uint32_t fileOrderTag, int exactDuplicate) {
  if (TR_INCLEXCL && pattern != nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL, "====>Entering AddIncludeExcludeEntry...\n");
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL,
                                  L"AddIncludeExcludeEntry: pattern to compile '%ls'.\n", pattern);
  }
  mxInclExcl* entry = nullptr;
  int rc = ieMakeEntry(pattern, mode, function, &entry);
  if (rc != 0) return rc;
  // With store 0 the pattern is only checked: the caller gets the result the compilation would
  // have, and the lists are untouched.
  if (store == 0) {
    ieFreeEntry(entry);
    return 0;
  }
  // Has to be set before linking, because the duplicate report picks its message by it.
  entry->optSource = optSource;
  ieLinkEntry(this, options, entry, fileOrder, fileOrderTag, exactDuplicate);
  return 0;
}

int inclExclObj::AddIncludeExcludeEntry(clientOptions* options, int store, const char* pattern,
                                        uint16_t mode, uint8_t function, uint8_t optSource,
                                        int fileOrder, uint32_t fileOrderTag) {
  if (pattern == nullptr) return kRcBadParm;
  int rc = 0;
  wchar_t* wide = ieWidePattern(pattern, &rc);
  if (wide == nullptr) return rc;
  // The narrow form passes 1 for exactDuplicate, so "/A" after "/a" is not reported as given
  // twice.
  rc = AddIncludeExcludeEntry(options, store, wide, mode, function, optSource, fileOrder,
                              fileOrderTag, 1);
  vltFree(wide, __FILE__, __LINE__);
  return rc;
}

// ---- Directory and file-space excludes -----------------------------------

int mxAddExcludeEntry(clientOptions* options, const wchar_t* pattern, int kind) {
  if (options == nullptr || options->inclExcl == nullptr) return kRcBadParm;
  mxDirExcl* entry = nullptr;
  int rc = ieMakeDirEntry(pattern, &entry);
  if (rc != 0) return rc;
  ieLinkDirEntry(options->inclExcl, options, entry, kind);
  return 0;
}

int mxAddExcludeEntry(clientOptions* options, const char* pattern, int kind) {
  if (options == nullptr || pattern == nullptr) return kRcBadParm;
  int rc = 0;
  wchar_t* wide = ieWidePattern(pattern, &rc);
  if (wide == nullptr) return rc;
  rc = mxAddExcludeEntry(options, wide, kind);
  vltFree(wide, __FILE__, __LINE__);
  return rc;
}

// Removes all directory exclusions whose displayed pattern equals pattern without regard to case,
// from the main list only. The result is 0 whether or not one was found, so a caller that needs to
// know presets *sourceTag to a value no statement has.
int mxRemoveExcludeEntry(clientOptions* options, const wchar_t* pattern, int kind,
                         uint32_t* sourceTag) {
  trace("Entering mxRemoveExcludeEntry():\n");
  if (kind != 1 || options == nullptr || options->inclExcl == nullptr || pattern == nullptr) {
    trace("Exiting mxRemoveExcludeEntry():\n");
    return 0;
  }
  inclExclObj* lists = options->inclExcl;
  trace("mxRemoveExcludeEntry():  using dirExList.\n");
  mxDirExcl* removed = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(lists->walkLock);
    char shown[kDisplaySize];
    mxDirExcl** tail = &removed;
    for (mxDirExcl** link = &lists->dirExList; *link != nullptr;) {
      mxDirExcl* e = *link;
      // A program that cannot be turned back into text counts as no match and stays.
      if (mxDisplayPattern(e->program(), shown, sizeof shown) != 0 ||
          StriCmp(shown, pattern) != 0) {
        link = &e->next;
        continue;
      }
      trace(link == &lists->dirExList ? "mxRemoveExcludeEntry():  match found for %s. Case 1.\n"
                                      : "mxRemoveExcludeEntry():  match found for %s. Case 2.\n",
            shown);
      // With several matches the last one in list order remains here: entries with tags 4 and then
      // 0 leave 0.
      if (sourceTag != nullptr) *sourceTag = e->sourceTag;
      *link = e->next;
      e->next = nullptr;
      *tail = e;
      tail = &e->next;
    }
  }
  freeDirChain(removed);
  trace("Exiting mxRemoveExcludeEntry():\n");
  return 0;
}

int inclExclObj::AddExcludeDir(clientOptions* options, const wchar_t* pattern,
                               uint32_t sourceTag) {
  if (options == nullptr) return kRcBadParm;
  mxDirExcl* entry = nullptr;
  int rc = ieMakeDirEntry(pattern, &entry);
  if (rc != 0) return rc;
  // Tag and source are filled in before linking, since from then on other threads may read the
  // entry.
  entry->sourceTag = sourceTag;
  entry->optSource = kOptSrcAppl;
  ieLinkDirEntry(this, options, entry, 1);
  return 0;
}

int inclExclObj::AddExcludeDir(clientOptions* options, const char* pattern, uint32_t sourceTag) {
  if (pattern == nullptr) return kRcBadParm;
  int rc = 0;
  wchar_t* wide = ieWidePattern(pattern, &rc);
  if (wide == nullptr) return rc;
  rc = AddExcludeDir(options, wide, sourceTag);
  vltFree(wide, __FILE__, __LINE__);
  return rc;
}

int inclExclObj::RemoveExcludeDir(clientOptions* options, const wchar_t* pattern,
                                  uint32_t* sourceTag) {
  // Works on the lists of options, not on this object, so the two should belong together.
  return mxRemoveExcludeEntry(options, pattern, 1, sourceTag);
}

int inclExclObj::RemoveExcludeDir(clientOptions* options, const char* pattern,
                                  uint32_t* sourceTag) {
  if (pattern == nullptr) return kRcBadParm;
  int rc = 0;
  wchar_t* wide = ieWidePattern(pattern, &rc);
  if (wide == nullptr) return rc;
  rc = mxRemoveExcludeEntry(options, wide, 1, sourceTag);
  vltFree(wide, __FILE__, __LINE__);
  return rc;
}

// ---- Questions ------------------------------------------------------------

namespace {

// The head a question walks, read under the walk lock: the caller read the
// head it passes without the lock, and a reload of the server's statements
// may have freed that entry since. The alternate and size lists are walked
// when their current head is given, the file list for anything else.
const mxInclExcl* headNamed(const inclExclObj* lists, const mxInclExcl* given) {
  // given may name freed memory, so it is compared but not followed. An alternate list emptied in
  // the meantime no longer matches, and the file list is walked in its place.
  if (given != nullptr && given == lists->dfsFileInExList) return lists->dfsFileInExList;
  if (given != nullptr && given == lists->sizeInclList) return lists->sizeInclList;
  return lists->fileInExList;
}

}  // namespace

// Returns the mode of the first matching statement, or 0 when none matches. The function must be
// equal, so a statement for all functions does not answer a question about archive; the caller
// asks for each function in turn.
uint16_t inclExclObj::checkIncludeExclude(const mxInclExcl* list, const char* name,
                                          uint8_t function, int caseSensitive) const {
  if (name == nullptr) return 0;
  const specialchars& set = setFor(function);
  std::shared_lock<std::shared_mutex> walk(walkLock);
  for (const mxInclExcl* e = headNamed(this, list); e != nullptr; e = e->next)
    if (e->function == function && mxMatch(e->program(), name, set, caseSensitive) == 1)
      return e->mode;
  return 0;
}

void* inclExclObj::checkIncludeExcludeForOptValues(const mxInclExcl* list, const char* name,
                                                   uint8_t function, int caseSensitive,
                                                   int* found) const {
  if (found != nullptr) *found = 0;
  if (name == nullptr) return nullptr;
  const specialchars& set = setFor(function);
  std::shared_lock<std::shared_mutex> walk(walkLock);
  for (const mxInclExcl* e = headNamed(this, list); e != nullptr; e = e->next) {
    if (e->function == function && mxMatch(e->program(), name, set, caseSensitive) == 1) {
      // Tells a match without option values from no match at all, as both return null.
      if (found != nullptr) *found = 1;
      // Held under the walk lock, before a reload can free the entry.
      options::ieHoldOptValues(e->function, e->optVals);
      return e->optVals;
    }
  }
  return nullptr;
}

// The result reads the other way round from a truth value: 0 means excluded.
int inclExclObj::CheckFsExclude(const char* fsName, int caseSensitive) const {
  if (fsName == nullptr) return kInclExclNotExcluded;
  const specialchars& set = setFor(kIEFuncFs);
  std::shared_lock<std::shared_mutex> walk(walkLock);
  for (const mxDirExcl* e = fsExList; e != nullptr; e = e->next)
    if (mxMatch(e->program(), fsName, set, caseSensitive) == 1) return 0;
  return kInclExclNotExcluded;
}

int inclExclObj::CheckSysObjExclude(uint32_t objectType) const {
  std::shared_lock<std::shared_mutex> walk(walkLock);
  for (const mxInclExcl* e = fileInExList; e != nullptr; e = e->next) {
    // The first statement that shares a type bit decides, so an include standing before an exclude
    // keeps the object.
    if (!isSystemObjectFunction(e->function) || (e->sysObjType & objectType) == 0) continue;
    return e->mode == kIEModeExclude ? 0 : kInclExclNotExcluded;
  }
  return kInclExclNotExcluded;
}

int inclExclObj::CheckSysWriterExclude(const char* writerName) const {
  if (writerName == nullptr) return kInclExclNotExcluded;
  std::shared_lock<std::shared_mutex> walk(walkLock);
  for (const mxInclExcl* e = fileInExList; e != nullptr; e = e->next) {
    // A statement for "ALL" has type bits but no text and is passed over. The names are compared
    // whole and without regard to case, so wildcards have no effect here.
    if (e->function != kIEFuncSystemService || e->iePattern == nullptr) continue;
    if (StriCmp(e->iePattern, writerName) != 0) continue;
    return e->mode == kIEModeExclude ? 0 : kInclExclNotExcluded;
  }
  return kInclExclNotExcluded;
}

void inclExclObj::GetSystemStateMC(char* mcName) const {
  if (mcName == nullptr) return;
  mcName[0] = '\0';
  std::shared_lock<std::shared_mutex> walk(walkLock);
  for (const mxInclExcl* e = fileInExList; e != nullptr; e = e->next) {
    // The first system state statement decides even when it names no class; mcName is then empty.
    // The caller's buffer must hold the longest class name and its terminator.
    if (e->function != kIEFuncSystemState) continue;
    if (e->mcName != nullptr) strcpy(mcName, e->mcName);
    return;
  }
}

int sysObjDisplayPattern(uint32_t objectType, char* name) {
  if (name == nullptr) return 0;
  // Compares the whole type value, not single bits. For a type without a row name is left as it
  // was and the result is still 0, so callers set name beforehand.
  for (const SysObjRow& row : kSysObjTable)
    if (row.type == objectType) {
      strcpy(name, row.name);
      break;
    }
  return 0;
}

char* inclExclObj::GetIEFileName(uint32_t sourceTag) {
  // The result lies in the object's own buffer and lasts until the next call. Concurrent callers
  // use the form with a buffer of their own.
  return GetIEFileName(sourceTag, nameBuf, sizeof nameBuf);
}

char* inclExclObj::GetIEFileName(uint32_t sourceTag, char* out, size_t outSize) const {
  if (out == nullptr || outSize < 9) return nullptr;  // room for "/vlt.sys"
  int msg = 0;
  switch (sourceTag) {
    case kIESrcOptFile: {
      const clientOptions* options = optionsP;
      if (options != nullptr && options->dsDir[0] != '\0') {
        // Leaves 8 bytes for "/vlt.sys". With the least size of 9, the directory is cut to nothing
        // and name and terminator fill the buffer exactly.
        copyName(out, outSize - 8, options->dsDir);
        strcat(out, "/vlt.sys");
      } else {
        copyName(out, outSize, kDefaultSysFile);
      }
      return out;
    }
    case kIESrcServer:
      msg = kMsgServerName;
      break;
    case kIESrcSystem:
      msg = kMsgSystemName;
      break;
    case kIESrcClient:
      msg = kMsgClientName;
      break;
    default: {
      if (ieFiles == nullptr) return nullptr;
      // Walked by hand: the list's own positioned lookup caches its place in
      // the list, which concurrent listings must not share.
      llNode_t* node = ieFiles->head;
      // The tag kIESrcFirstFile names the first node, the next tag the second. A tag past the end
      // of the list gives null.
      for (uint32_t i = kIESrcFirstFile; node != nullptr && i < sourceTag; ++i) node = node->next;
      if (node == nullptr || node->data == nullptr) return nullptr;
      copyName(out, outSize, static_cast<const char*>(node->data));
      return out;
    }
  }
  char* text = nullptr;
  nlMessage(text, msg);
  // A message that cannot be had gives an empty name, not null, which is kept for a tag without a
  // file.
  if (text == nullptr) {
    out[0] = '\0';
    return out;
  }
  copyName(out, outSize, text);
  vltFree(text, __FILE__, __LINE__);
  // A catalogue text may end in a line feed; a source name never does.
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ')) out[--n] = '\0';
  return out;
}

// ---- Small answers --------------------------------------------------------

int mxSupportsOptionValues(uint16_t mode, uint8_t function) {
  if (mode != kIEModeInclude) return 0;
  return function == kIEFuncFs || function == kIEFuncImage || function == kIEFuncNas ||
                 function == kIEFuncSize
             ? 1
             : 0;
}

int mxVerifyFileInclExclEntry(uint16_t mode, uint8_t function, const mxInclExcl* entry) {
  // Only a size include is checked, which needs both a class and a threshold to have an effect;
  // other statements, and a null entry, pass with 0.
  if (mode != kIEModeInclude || function != kIEFuncSize || entry == nullptr) return 0;
  if (entry->mcName == nullptr || entry->mcName[0] == '\0') {
    trace("%s(): No management class specified for INCLUDE.SIZE", "mxVerifyFileInclExclEntry");
    return kOptRcInvalid;
  }
  if (entry->sizeThreshold == 0) {
    trace("%s(): No size specified for INCLUDE.SIZE", "mxVerifyFileInclExclEntry");
    return kOptRcInvalid;
  }
  return 0;
}

int mxIEFuncMatches(int functionState, uint8_t function) {
  // State 3 takes archive statements alone and 5 restore statements alone. Statements for all
  // functions count only in the remaining states, so a plain EXCLUDE does not decide an archive.
  if (functionState == 3) return function == kIEFuncArchive ? 1 : 0;
  if (functionState == 5) return function == kIEFuncRestore ? 1 : 0;
  return function == kIEFuncAll || function == kIEFuncBackup || function == kIEFuncDir ||
                 function == kIEFuncFile || function == kIEFuncFileBackup
             ? 1
             : 0;
}

const specialchars& ieSpecialCharSet(int number) {
  // Function statics are built once, on first use, and C++ makes that step thread-safe. References
  // to them stay good for the rest of the run.
  static const specialchars set12 = [] {
    specialchars s{};
    mxSetSpecialChars(12, &s);
    return s;
  }();
  static const specialchars set24 = [] {
    specialchars s{};
    mxSetSpecialChars(24, &s);
    return s;
  }();
  return number == 24 ? set24 : set12;
}

void mxGetDisplayMode(uint16_t mode, char* out) {
  if (out == nullptr) return;
  // out needs 8 bytes, for seven letters and the terminator.
  strcpy(out, mode == kIEModeInclude ? "Include" : mode == kIEModeExclude ? "Exclude" : "????");
}

void mxGetDisplayFunction(uint8_t function, char* out) {
  // Indexed by the function code, so the order is fixed and a new code needs its word here and a
  // higher limit in the test below. The longest word takes 15 bytes with its terminator.
  static const char* const kWords[] = {
      nullptr,   "All",        "Archive",      "Backup",  "HSM",           "HSM Impl",
      "Dir",     "File",       "File.Backup",  "File.Spacemgmt", "FS",     "Image",
      "Encrypt", "Compress",   "Subfile",      "SystemObject",   "NAS",    "Restore",
      "SystemState", "SystemService", "Symlink", "Size",          "DistDedup",
  };
  if (out == nullptr) return;
  const char* word = function >= 1 && function <= 22 ? kWords[function] : "unknown";
  strcpy(out, word);
}

// ---- The keys of a list -------------------------------------------------------

namespace {
// Takes the upper half of the product, where the bits of the key are well mixed. mask must be a
// power of two less one, which the table sizes keep to.
size_t slotOf(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

// Adds key and returns whether it may have been there already. 0 marks a free slot, so key 0 is
// stored as 1; sharing that place can only cause a needless walk of the list.
bool ieKeySet::insert(uint64_t key) {
  if (key == 0) key = 1;
  if (lost) return true;
  // Grows before the table would be more than half full: 64 slots hold 32 keys, and the 33rd
  // doubles them. The free slots are also what ends the probing loops.
  if ((used + 1) * 2 > slots.size()) {
    std::vector<uint64_t> grown;
    try {
      grown.assign(slots.empty() ? 64 : slots.size() * 2, 0);
    } catch (const std::bad_alloc&) {
      // Asked before lost is set, since contains answers true for everything afterwards. The key
      // itself is not stored, so from here on "may be there" is the only right answer.
      const bool had = contains(key);
      lost = true;
      return had;
    }
    const size_t mask = grown.size() - 1;
    for (uint64_t k : slots) {
      if (k == 0) continue;
      // A slot depends on the table size, so each key is placed anew. The keys are known to differ
      // and are not compared.
      size_t at = slotOf(k, mask);
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = k;
    }
    slots.swap(grown);
  }
  const size_t mask = slots.size() - 1;
  size_t at = slotOf(key, mask);
  while (slots[at] != 0) {
    if (slots[at] == key) return true;
    at = (at + 1) & mask;
  }
  slots[at] = key;
  ++used;
  return false;
}

bool ieKeySet::contains(uint64_t key) const {
  if (key == 0) key = 1;
  if (lost) return true;
  if (slots.empty()) return false;
  const size_t mask = slots.size() - 1;
  // Stopping at the first free slot is right because keys are not removed one by one; a gap would
  // cut off keys placed behind it.
  for (size_t at = slotOf(key, mask); slots[at] != 0; at = (at + 1) & mask)
    if (slots[at] == key) return true;
  return false;
}

void ieKeySet::clear() {
  slots.clear();
  used = 0;
  // Ends the lost state too, so a list read again after a shortage of memory gets exact answers
  // once more.
  lost = false;
}
