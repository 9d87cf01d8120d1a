// The include/exclude statements of the process: their lists, kept by the
// options object's include/exclude object, and the questions the backup,
// restore and image paths ask of them.
//
// Every list keeps the newest entry at its head and every question walks
// from the head, stopping at the first entry that applies: the server's
// statements (added at the head when a session applies its option set) are
// tried first, then the system's and the client's own, then the local ones.
//
// The lists are built on the thread that reads the options; walks from other
// threads hold walkLock shared for the whole walk. A session that applies the
// server's statements again swaps them in with walkLock held exclusively, so
// no walk sees an entry that is being freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/options/pattern_match.h"

struct clientOptions;
struct LinkedList_t;
struct S_mclass;

inline constexpr int kInclExclNotExcluded = 3;

// Statement modes.
inline constexpr uint16_t kIEModeInclude = 1;
inline constexpr uint16_t kIEModeExclude = 2;

// Statement functions (the maximum value of a statement's option row).
inline constexpr uint8_t kIEFuncAll = 1;
inline constexpr uint8_t kIEFuncArchive = 2;
inline constexpr uint8_t kIEFuncBackup = 3;
inline constexpr uint8_t kIEFuncHsm = 4;
inline constexpr uint8_t kIEFuncHsmImplicit = 5;  // no statement keyword
inline constexpr uint8_t kIEFuncDir = 6;
inline constexpr uint8_t kIEFuncFile = 7;
inline constexpr uint8_t kIEFuncFileBackup = 8;
inline constexpr uint8_t kIEFuncFileSpaceMgmt = 9;
inline constexpr uint8_t kIEFuncFs = 10;
inline constexpr uint8_t kIEFuncImage = 11;
inline constexpr uint8_t kIEFuncEncrypt = 12;
inline constexpr uint8_t kIEFuncCompress = 13;
inline constexpr uint8_t kIEFuncSubfile = 14;
inline constexpr uint8_t kIEFuncSystemObject = 15;
inline constexpr uint8_t kIEFuncNas = 16;
inline constexpr uint8_t kIEFuncRestore = 17;
inline constexpr uint8_t kIEFuncSystemState = 18;
inline constexpr uint8_t kIEFuncSystemService = 19;
inline constexpr uint8_t kIEFuncSymlink = 20;
inline constexpr uint8_t kIEFuncSize = 21;
inline constexpr uint8_t kIEFuncDistDedup = 22;  // no statement keyword

// Source tags of a statement: where it came from. Tags from
// kIESrcFirstFile on are the include/exclude files, tag - 3 being the file's
// number in the order the files were first read.
inline constexpr uint32_t kIESrcOptFile = 0;
inline constexpr uint32_t kIESrcServer = 1;
inline constexpr uint32_t kIESrcSystem = 2;
inline constexpr uint32_t kIESrcClient = 3;
inline constexpr uint32_t kIESrcFirstFile = 4;

// Size of the match program buffer a statement is compiled into.
inline constexpr int kIEProgramSize = 2048;
// Longest pattern text a statement may give.
inline constexpr int kIEMaxPattern = 1024;

// Which strings of an entry lie in the entry's own allocation (inBlock).
inline constexpr uint8_t kIEInBlockPattern = 0x01;
inline constexpr uint8_t kIEInBlockClass = 0x02;

// One statement of the file, alternate file or size list: this fixed part,
// followed in the same allocation by its match program and, as inBlock
// tells, by its pattern text and class name.
// Entries, their class names and own texts come from the plain C heap
// (vltNativeMalloc): whoever unlinks one releases it with ieFreeEntry
// (incl_excl_build.h), which frees with free() the strings that are not in
// the entry's block, and its option values with CleanUpOptValues.
struct mxInclExcl {
  mxInclExcl* next;
  // Upper case; "" when an include names no class; null on excludes and
  // when the first token behind the pattern is an option value.
  char* mcName;
  S_mclass* mcBound;  // bound by the policy-set query; not owned
  uint32_t sourceTag;
  uint16_t lineNumber;  // in its file; set for includes that name a class
  uint16_t mode;
  uint8_t function;
  uint8_t optSource;    // the source byte the statement was validated with
  uint8_t inBlock;      // kIEInBlockPattern, kIEInBlockClass
  uint32_t ownText;     // 1: iePattern is the entry's own copy
  uint64_t sizeThreshold;  // INCLUDE.SIZE only
  // The statement's option values: a DccIEOptValFs for functions 10 and 11,
  // a DccIEOptValNAS for 16, or null; freed by CleanUpOptValues.
  void* optVals;
  char* iePattern;      // narrow copy of the pattern
  uint32_t sysObjType;  // system-object statements: the type bit

  void* program() { return this + 1; }
  const void* program() const { return this + 1; }
};

// One EXCLUDE.DIR or EXCLUDE.FS statement, followed by its match program.
struct mxDirExcl {
  mxDirExcl* next;
  uint8_t optSource;
  uint32_t sourceTag;

  void* program() { return this + 1; }
  const void* program() const { return this + 1; }
};

// A statement's text as written, kept for the option editor.
struct ieStmtText {
  ieStmtText* next;
  char* text;
};

// A set of statement keys. After a key could not be kept (memory ran out)
// every key may be in it, so that it never misses one it was given.
class ieKeySet {
 public:
  // Adds the key: true when it may have been there already (contains()
  // would have answered true), false when it is new.
  bool insert(uint64_t key);
  bool contains(uint64_t key) const;
  void clear();

 private:
  // Open addressing: slots of keys, 0 for an empty slot (a key of 0 is kept
  // as 1, a false match being harmless); at most half of them full.
  std::vector<uint64_t> slots;
  size_t used = 0;
  bool lost = false;
};

// The statements already on one file list, by a hash of mode, function,
// size and pattern (ASCII letters folded), so that a new statement is
// checked for a duplicate without walking the whole list. A key found is
// only a hint: the list itself is then walked for the first statement that
// is the same. The keys stand for the list whose head was `head` after the
// last statement was linked; a list changed another way is read again.
struct ieStatementKeys {
  const mxInclExcl* head = nullptr;
  size_t nonAscii = 0;  // patterns beyond ASCII, which a folded key may miss
  ieKeySet keys;
};

class inclExclObj {
 public:
  mxInclExcl* fileInExList = nullptr;     // all but EXCLUDE.DIR, .FS, INCLUDE.SIZE
  mxInclExcl* dfsFileInExList = nullptr;  // distributed file systems; empty here
  mxInclExcl* sizeInclList = nullptr;     // INCLUDE.SIZE
  mxInclExcl** curList = &fileInExList;   // where a new statement goes
  ieStmtText* stmtTexts = nullptr;        // newest first
  int fileLineFlag = 0;  // the INCLEXCL line of the file being read is recorded
  mxDirExcl* dirExList = nullptr;         // EXCLUDE.DIR
  mxDirExcl* fsExList = nullptr;          // EXCLUDE.FS
  mxDirExcl* dfsDirExList = nullptr;      // distributed file systems; empty here
  // Names of the include/exclude files read, each in double quotes, in the
  // order first read.
  LinkedList_t* ieFiles = nullptr;
  uint32_t curSourceTag = kIESrcOptFile;
  char nameBuf[1024] = {};  // what GetIEFileName returns
  specialchars specialChars = {};  // set 12
  int restoreExclude = 0;  // an EXCLUDE.RESTORE statement was added
  mutable std::shared_mutex walkLock;
  // Of fileInExList, dfsFileInExList and sizeInclList; under walkLock.
  ieStatementKeys stmtKeys[3];

  // Empties every list, the statement texts and the file names; 0.
  int ResetIncludeExcludeList();
  // Removes entries by origin: sourceMask is matched against the entries'
  // source bytes, tag against their source tags (-1: any).
  void TypeFreeInExList(uint16_t sourceMask, int tag);
  // Selects the current list for a statement of the function.
  void SetFileAnchorList(uint8_t function, uint32_t platformMask, uint32_t validationMode);

  // Adds a statement to the current list. 0; 102; 109; 411; 412; 148; 149.
  int AddIncludeExcludeEntry(clientOptions* options, int store, const wchar_t* pattern,
                             uint16_t mode, uint8_t function, uint8_t optSource, int fileOrder,
                             uint32_t fileOrderTag, int exactDuplicate);
  int AddIncludeExcludeEntry(clientOptions* options, int store, const char* pattern,
                             uint16_t mode, uint8_t function, uint8_t optSource, int fileOrder,
                             uint32_t fileOrderTag);
  // Directory excludes of the include/exclude editor.
  int AddExcludeDir(clientOptions* options, const char* pattern, uint32_t sourceTag);
  int AddExcludeDir(clientOptions* options, const wchar_t* pattern, uint32_t sourceTag);
  int RemoveExcludeDir(clientOptions* options, const char* pattern, uint32_t* sourceTag);
  int RemoveExcludeDir(clientOptions* options, const wchar_t* pattern, uint32_t* sourceTag);

  // The mode of the first entry of list whose function is the one asked and
  // whose pattern matches name; 0 when none.
  // Both questions take walkLock shared and read the head again under it (a
  // head the caller read before a reload may have been freed): the
  // alternate or size list when list is its current head, else the file list.
  uint16_t checkIncludeExclude(const mxInclExcl* list, const char* name, uint8_t function,
                               int caseSensitive) const;
  // The option values of that entry (found 1), or null (found 0). Values
  // come held for the caller, who gives them back with
  // options::ieReleaseOptValues(function, values) (ie_option_values.h): a
  // reload of the server's statements may free the entry meanwhile.
  void* checkIncludeExcludeForOptValues(const mxInclExcl* list, const char* name,
                                        uint8_t function, int caseSensitive, int* found) const;
  // 0 when an EXCLUDE.FS statement matches the file space, else
  // kInclExclNotExcluded.
  int CheckFsExclude(const char* fsName, int caseSensitive) const;
  int CheckSysObjExclude(uint32_t objectType) const;
  int CheckSysWriterExclude(const char* writerName) const;
  void GetSystemStateMC(char* mcName) const;
  // The name shown as a statement's source, in nameBuf; null for a file tag
  // with no such file. Only for the thread that reads the options: nameBuf
  // is shared.
  char* GetIEFileName(uint32_t sourceTag);
  // The same into the caller's buffer (out, or null); safe beside walks.
  char* GetIEFileName(uint32_t sourceTag, char* out, size_t outSize) const;

  // The listing of every statement, or with pattern the rendering of that
  // one pattern.
  void DispInclExclList(const char* pattern, int detail, FILE* out);
};

inclExclObj* new_InclExclObject();
void cleanUp_InclExclObject(inclExclObj* object);
void delete_InclExclObject(inclExclObj* object);

// Directory (kind 1) or file-space (any other kind) excludes.
int mxAddExcludeEntry(clientOptions* options, const char* pattern, int kind);
int mxAddExcludeEntry(clientOptions* options, const wchar_t* pattern, int kind);
int mxRemoveExcludeEntry(clientOptions* options, const wchar_t* pattern, int kind,
                         uint32_t* sourceTag);

// 1 when the statement may carry option values, else 0.
int mxSupportsOptionValues(uint16_t mode, uint8_t function);
// 0, or 400 for an INCLUDE.SIZE entry without a class or a size.
int mxVerifyFileInclExclEntry(uint16_t mode, uint8_t function, const mxInclExcl* entry);
// Whether a statement of function f is asked for function state F by the
// include/exclude preview.
int mxIEFuncMatches(int functionState, uint8_t function);
void mxGetDisplayMode(uint16_t mode, char* out);
// Special-character set 24 (NAS names) or 12 (every other name), built on
// first use and shared by every caller after.
const specialchars& ieSpecialCharSet(int number);
void mxGetDisplayFunction(uint8_t function, char* out);

// Reads an include/exclude file (kind 0 INCLEXCL, 1 DFSINCLEXCL).
int ProcIEFile(clientOptions* options, int kind, char* fileName);
