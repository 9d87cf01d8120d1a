// The in-memory directory tree: a hierarchy of directories, each with its
// sorted list of file entries and their attributes. An incremental backup
// loads a file space's active server objects into one and looks them up
// directory by directory; restore and browsing enumerate it; the transaction
// producer remembers the directories it has sent in one.
//
// Every entry lives in a memory pool, so a tree is freed by destroying its
// pool. A path starts with the directory delimiter and is split into
// components that each keep their leading delimiter ("/usr/local" is "/usr"
// and "/local"); an empty or one-character path names the root.
//
// A null tree gives 109 (or 0, null or -1 where the result is no code).
//
// A tree is used by one thread at a time. The enumeration state of
// dtGetSubDir belongs to the calling thread, so threads enumerating
// different trees do not disturb each other.
#pragma once

#include <cstdint>
#include <string>

#include "common/files/attrib.h"

struct fileSpec_t;
struct backupSpec;
struct ServerAttrib;

// One directory. The component name (with its leading delimiter) follows the
// fixed part in the same allocation; read it with dtEntryName.
struct S_DirEntry {
  S_DirEntry* next;        // next sibling, in ascending name order
  S_DirEntry* child;       // first subdirectory
  // Lookup hints, kept only in the first entry of each sibling list.
  S_DirEntry* lastEntry;
  S_DirEntry* lastPrev;    // the last entry's predecessor
  S_DirEntry* recent;      // most recently found or added
  S_DirEntry* recentPrev;  // its predecessor
  const char* recentName;
  const char* lastName;
  struct S_FNEntry* firstFile;
  struct S_FNEntry* lastFile;
  Attrib attrib;           // local attributes, valid when bit 0 of flags is set
  ServerAttrib* srvAttrib;  // copy of the server's record, or null
  uint32_t flags;
  uint64_t value;          // given at insertion
};

// One file of a directory; its name follows the fixed part (dtFileName).
struct S_FNEntry {
  S_FNEntry* next;
  Attrib attrib;
  uint64_t value;  // given at the first insertion; a later insertion keeps it
};

// S_DirEntry::flags bit 0: the directory itself was inserted with local
// attributes (an entry made only as the parent of a deeper path has it clear).
inline constexpr uint32_t kDirEntryInserted = 0x1;

inline const char* dtEntryName(const S_DirEntry* e) { return reinterpret_cast<const char*>(e + 1); }
inline const char* dtFileName(const S_FNEntry* f) { return reinterpret_cast<const char*>(f + 1); }

// The opaque tree handle.
struct PrivDirTree;

// dtGetNext kinds.
inline constexpr int kDtNextSubDir = 1;
inline constexpr int kDtNextFile = 2;

// A new empty tree in a pool of its own; the second delimiter is "\" when the
// name is ".[Root]". Null (with message 20465, 20466 or 20467) when the pool,
// the handle or the root cannot be had.
PrivDirTree* dtCreate(uint32_t fsID, const char* name);
// Frees the tree by destroying its own pool. A current pool the caller set
// with dtChgMemPool stays the caller's to destroy.
void dtDestroy(PrivDirTree* tree);
// Makes pool the current pool (file entries and server attributes); returns
// the previous one.
int dtChgMemPool(PrivDirTree* tree, int pool);

// Inserts the directory and any missing parents. local null leaves bit 0
// clear. 0; 1 when the directory was inserted already and srv is null; -1
// when the server record cannot be copied; 102 when an entry cannot be had.
// A stored server record is replaced only by one with a later insertion date.
int dtInsDir(PrivDirTree* tree, const char* path, const Attrib* local, const ServerAttrib* srv,
             uint64_t value);
// Adds the file to the directory (made when missing). A name already there
// takes the new attributes and keeps its first value. 0, -1 on allocation
// failure, or the directory lookup's 102.
int dtInsFile(PrivDirTree* tree, const char* dirPath, const char* fileName, const Attrib* attr,
              uint64_t value);

// Sets the cursors to the directory's first subdirectory and first file: 1
// when the directory exists, else 0 with both cleared. A null path sets the
// subdirectory cursor to the root itself.
int dtStrtExam(PrivDirTree* tree, const char* path, int caseSensitive);
// The name at the cursor of kind 1 (subdirectories) or 2 (files), with its
// attributes and value (either out may be null), advancing the cursor; null
// at the end, or for another kind (message 20472).
const char* dtGetNext(PrivDirTree* tree, int kind, Attrib* attr, uint64_t* value);

// Clears both cursors.
void dtInitFindFile(PrivDirTree* tree);
// Looks the file up: 1 with its attributes copied to attr, else 0. attr's fs
// gives the case rule. Lookups in ascending order continue from the cursor.
int dtFindFile(PrivDirTree* tree, const char* dirPath, const char* fileName, Attrib* attr,
               int rememberPath);

// Called by dtWalk for each file and each inserted subdirectory.
typedef int (*dtWalkCallback_t)(void* arg, backupSpec* bs, Attrib* attr, fileSpec_t* spec);
// Walks the directory that the file specification names (path part and name
// part): its files, then each subdirectory's contents followed by the
// subdirectory itself. 0 (also when the directory is not in the tree) or the
// first non-zero callback result, which ends the walk.
int dtWalk(PrivDirTree* tree, fileSpec_t* spec, dtWalkCallback_t callback, void* arg,
           backupSpec* bs);

// Enumerates every directory depth-first, the root first, each before its
// subdirectories. A call with a tree starts over on that tree; a call with
// null continues the calling thread's enumeration. Per directory: 0, the
// path that holds it, its name, its attributes (null unless it was inserted
// with them), its depth (root 0) and whether it is the last of its siblings.
// 121 when done (or when nothing was started), 102 when the state cannot
// grow (message 20475). Depth is limited only by memory.
int dtGetSubDir(PrivDirTree* tree, std::string* parentPath, std::string* name, Attrib** local,
                ServerAttrib** srv, int* depth, int* lastSibling);
// Directory entries in the tree, the root included.
int dtCountSubDirs(PrivDirTree* tree);
// 0 with missing emptied when every directory of path was inserted itself;
// else 105 with missing set to the path up to the first directory that is
// absent or only a parent.
int dtFindMissingDir(PrivDirTree* tree, const char* path, std::string* missing, int caseSensitive);
// The alternate path when alternate names are used, else the remembered
// path: 0.
int dtDirPath(PrivDirTree* tree, std::string* path);
int dtSetUseAltName(PrivDirTree* tree, int flag);
// Traces the directory names under DIRDETAIL, three spaces per level.
void dtPrintDirTree(PrivDirTree* tree);

namespace localdb {

// The case rule of insertions and file lookups: 1 when the file-system type
// compares names case-sensitively. The default asks fioFsIsCaseSensitive;
// tests set their own (null restores the default).
typedef int (*dtCaseRule_t)(uint16_t fsType);
void dtSetCaseRule(dtCaseRule_t rule);

// The tree's root entry, for inspection.
const S_DirEntry* dtRoot(const PrivDirTree* tree);

}  // namespace localdb
