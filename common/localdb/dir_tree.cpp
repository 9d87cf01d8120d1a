#include "common/localdb/dir_tree.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/query_resp.h"

namespace {

constexpr int kMsgNoPool = 20465;
constexpr int kMsgNoHandle = 20466;
constexpr int kMsgNoRoot = 20467;
constexpr int kMsgBadNextKind = 20472;
constexpr int kMsgNoSubDirState = 20475;
constexpr int kMsgNoFileMemory = 20478;
constexpr int kMsgNoServerMemory = 20479;
constexpr int kMsgNoDirEntry = 20480;

constexpr int kRcNotFound = 1;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int kRcMissingDir = 105;
constexpr int kRcDone = 121;

constexpr int kModeFind = 1;
constexpr int kModeCreate = 2;

// Pool chunks of 64 KB: a tree of a large file space holds many entries.
constexpr int kPoolKB = 64;

int defaultCaseRule(uint16_t fsType) { return fioFsIsCaseSensitive(fsType, nullptr); }
std::atomic<localdb::dtCaseRule_t> caseRule{defaultCaseRule};

bool caseSensitiveFor(const Attrib* attr) {
  if (attr == nullptr) return true;
  return caseRule.load()(attr->fs) != 0;
}

int cmpName(const char* a, const char* b, bool caseSensitive) {
  return caseSensitive ? strcmp(a, b) : strcasecmp(a, b);
}

}  // namespace

struct PrivDirTree {
  S_DirEntry* root = nullptr;
  int curPool = -1;
  int ownPool = -1;
  S_DirEntry* subCursor = nullptr;  // dtStrtExam / dtGetNext kind 1
  S_FNEntry* fileCursor = nullptr;
  S_DirEntry* fileCursorDir = nullptr;  // the directory dtFindFile last looked in
  bool remembered = false;
  std::string rememberedPath;
  S_DirEntry* rememberedEntry = nullptr;
  S_DirEntry* rememberedParent = nullptr;
  uint32_t fsID = 0;
  std::string name;
  int useAltName = 0;
  std::string altPath;
  char secondDelim = 0;
};

namespace {

void forgetPath(PrivDirTree* t) {
  t->remembered = false;
  t->rememberedPath.clear();
  t->rememberedEntry = nullptr;
  t->rememberedParent = nullptr;
}

// The components of a path, each with its leading delimiter. The first
// character is the delimiter; a tree of the ".[Root]" name also splits at
// "\". Empty components (doubled or trailing delimiters) are dropped.
std::vector<std::string_view> splitPath(const PrivDirTree* t, std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.size() <= 1) return parts;
  const char delim = path[0];
  auto isDelim = [&](char c) { return c == delim || (t->secondDelim != 0 && c == t->secondDelim); };
  size_t start = 0;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || isDelim(path[i])) {
      if (i - start > 1) parts.push_back(path.substr(start, i - start));
      start = i;
    }
  }
  return parts;
}

S_DirEntry* newEntry(PrivDirTree* t, std::string_view name) {
  auto* e = static_cast<S_DirEntry*>(mpAlloc(t->ownPool, sizeof(S_DirEntry) + name.size() + 1));
  if (e == nullptr) {
    const std::string n(name);
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoDirEntry, n.c_str());
    return nullptr;
  }
  memset(static_cast<void*>(e), 0, sizeof(S_DirEntry));
  char* n = reinterpret_cast<char*>(e + 1);
  memcpy(n, name.data(), name.size());
  n[name.size()] = '\0';
  return e;
}

const char* altNameOf(S_DirEntry* e) {
  // This platform has no alternate names: a directory answers to its own.
  return dtEntryName(e);
}

// Finds (or, in create mode, makes) the child of parent named name. The
// list's first entry carries the hints that let names in ascending order go
// straight to the tail and lookups in ascending order continue where the
// previous one stopped. 0, kRcNotFound or kRcNoMemory.
int findChild(PrivDirTree* t, S_DirEntry* parent, const std::string& name, int mode, bool cs,
              S_DirEntry** out) {
  S_DirEntry* head = parent->child;
  if (head == nullptr) {
    if (mode != kModeCreate) return kRcNotFound;
    S_DirEntry* e = newEntry(t, name);
    if (e == nullptr) return kRcNoMemory;
    parent->child = e;
    e->lastEntry = e;
    e->recent = e;
    e->lastName = e->recentName = dtEntryName(e);
    *out = e;
    return 0;
  }

  S_DirEntry* prev = nullptr;
  S_DirEntry* cur = nullptr;
  bool found = false;
  if (t->useAltName) {
    // Alternate names are not in name order: search to the end.
    for (S_DirEntry* p = nullptr, *c = head; c != nullptr; p = c, c = c->next) {
      if (cmpName(altNameOf(c), name.c_str(), cs) == 0) {
        prev = p;
        cur = c;
        found = true;
        break;
      }
      prev = c;
    }
  } else {
    const int vsLast = cmpName(name.c_str(), head->lastName, cs);
    if (vsLast > 0) {
      prev = head->lastEntry;
    } else if (vsLast == 0) {
      prev = head->lastPrev;
      cur = head->lastEntry;
      found = true;
    } else {
      S_DirEntry* start = head;
      S_DirEntry* startPrev = nullptr;
      if (head->recentName != nullptr) {
        const int vsRecent = cmpName(name.c_str(), head->recentName, cs);
        if (vsRecent == 0) {
          startPrev = head->recentPrev;
          start = head->recent;
        } else if (vsRecent > 0) {
          startPrev = head->recent;
          start = head->recent->next;
        }
      }
      prev = startPrev;
      cur = start;
      int c = 1;
      while (cur != nullptr && (c = cmpName(dtEntryName(cur), name.c_str(), cs)) < 0) {
        prev = cur;
        cur = cur->next;
      }
      found = cur != nullptr && c == 0;
    }
  }

  if (!found) {
    if (mode != kModeCreate) return kRcNotFound;
    S_DirEntry* e = newEntry(t, name);
    if (e == nullptr) return kRcNoMemory;
    if (t->useAltName) {
      // Appended: an unsorted list keeps its order of arrival.
      prev = head->lastEntry;
    }
    if (prev == nullptr) {
      // A new first entry takes over the list's hints.
      e->next = head;
      e->lastEntry = head->lastEntry;
      e->lastPrev = head->lastPrev == nullptr ? e : head->lastPrev;
      if (head->lastEntry == head) e->lastPrev = e;
      e->lastName = head->lastName;
      e->recent = head->recent;
      e->recentPrev = head->recentPrev;
      e->recentName = head->recentName;
      head->lastEntry = head->lastPrev = head->recent = head->recentPrev = nullptr;
      head->lastName = head->recentName = nullptr;
      parent->child = e;
      head = e;
    } else {
      e->next = prev->next;
      prev->next = e;
      if (e->next == nullptr) {
        head->lastPrev = head->lastEntry;
        head->lastEntry = e;
        head->lastName = dtEntryName(e);
      } else if (e->next == head->lastEntry) {
        head->lastPrev = e;
      }
    }
    cur = e;
  }
  // The alternate path names every directory of the lookup, a new one too.
  if (t->useAltName) t->altPath += dtEntryName(cur);
  head->recent = cur;
  head->recentPrev = prev;
  head->recentName = dtEntryName(cur);
  *out = cur;
  return 0;
}

// The directory a path names. 0, kRcNotFound (find mode) or kRcNoMemory.
int privFindDir(PrivDirTree* t, const char* path, S_DirEntry** out, int mode, bool remember,
                bool cs) {
  std::string_view p = path == nullptr ? std::string_view() : std::string_view(path);
  if (p.size() <= 1) {
    forgetPath(t);
    t->altPath.clear();
    *out = t->root;
    return 0;
  }
  std::vector<std::string_view> parts = splitPath(t, p);
  if (parts.empty()) {
    forgetPath(t);
    t->altPath.clear();
    *out = t->root;
    return 0;
  }

  S_DirEntry* dir = t->root;
  size_t first = 0;
  if (t->useAltName) {
    t->altPath.clear();
  } else if (remember && t->remembered && t->rememberedEntry != nullptr) {
    if (p == t->rememberedPath) {
      *out = t->rememberedEntry;
      return 0;
    }
    // A sibling of the remembered directory: start at their common parent.
    std::string_view parentOfPath = p.substr(0, p.size() - parts.back().size());
    std::string_view remembered = t->rememberedPath;
    std::vector<std::string_view> rparts = splitPath(t, remembered);
    if (!rparts.empty() && t->rememberedParent != nullptr) {
      std::string_view parentOfRemembered =
          remembered.substr(0, remembered.size() - rparts.back().size());
      if (parentOfPath == parentOfRemembered) {
        dir = t->rememberedParent;
        first = parts.size() - 1;
      }
    }
  }

  S_DirEntry* parent = dir;
  std::string component;
  for (size_t i = first; i < parts.size(); ++i) {
    component.assign(parts[i]);
    parent = dir;
    int rc = findChild(t, dir, component, mode, cs, &dir);
    if (rc != 0) return rc;
  }
  if (remember) {
    t->remembered = true;
    t->rememberedPath.assign(p);
    t->rememberedEntry = dir;
    t->rememberedParent = parent;
  }
  *out = dir;
  return 0;
}

S_FNEntry* newFile(PrivDirTree* t, const char* name, const Attrib* attr, uint64_t value) {
  size_t len = strlen(name);
  auto* f = static_cast<S_FNEntry*>(mpAlloc(t->curPool, sizeof(S_FNEntry) + len + 1));
  if (f == nullptr) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoFileMemory, name);
    return nullptr;
  }
  memset(static_cast<void*>(f), 0, sizeof(S_FNEntry));
  if (attr != nullptr) f->attrib = *attr;
  f->value = value;
  memcpy(reinterpret_cast<char*>(f + 1), name, len + 1);
  return f;
}

int addFN(PrivDirTree* t, S_DirEntry* dir, const char* name, const Attrib* attr, uint64_t value,
          bool cs) {
  if (dir->firstFile == nullptr) {
    S_FNEntry* f = newFile(t, name, attr, value);
    if (f == nullptr) return -1;
    dir->firstFile = dir->lastFile = f;
    return 0;
  }
  if (cmpName(name, dtFileName(dir->lastFile), cs) > 0) {
    S_FNEntry* f = newFile(t, name, attr, value);
    if (f == nullptr) return -1;
    dir->lastFile->next = f;
    dir->lastFile = f;
    return 0;
  }
  S_FNEntry* prev = nullptr;
  for (S_FNEntry* cur = dir->firstFile; cur != nullptr; prev = cur, cur = cur->next) {
    int c = cmpName(dtFileName(cur), name, cs);
    if (c == 0) {
      if (attr != nullptr) cur->attrib = *attr;
      return 0;
    }
    if (c > 0) {
      S_FNEntry* f = newFile(t, name, attr, value);
      if (f == nullptr) return -1;
      f->next = cur;
      if (prev == nullptr) {
        dir->firstFile = f;
      } else {
        prev->next = f;
      }
      return 0;
    }
  }
  return 0;  // not reached: a name not above the last one meets one not below it
}

// The calling thread's dtGetSubDir enumeration.
struct SubDirWalk {
  PrivDirTree* tree = nullptr;
  std::vector<S_DirEntry*> levels;  // next entry to give at each depth
  std::vector<size_t> pathLens;     // path length before each level's parent name
  std::string path;
};
thread_local SubDirWalk subDirWalk;

void resetWalk(SubDirWalk& w) {
  w.tree = nullptr;
  w.levels.clear();
  w.pathLens.clear();
  w.path.clear();
}

struct WalkContext {
  fileSpec_t* copy;
  dtWalkCallback_t callback;
  void* arg;
  backupSpec* bs;
};

int privWalk(WalkContext& w, S_DirEntry* dir, std::string& path) {
  for (S_FNEntry* f = dir->firstFile; f != nullptr; f = f->next) {
    fmSetPathName(w.copy, path.c_str());
    fmSetFileName(w.copy, dtFileName(f));
    int rc = w.callback(w.arg, w.bs, &f->attrib, w.copy);
    if (rc != 0) return rc;
  }
  for (S_DirEntry* sub = dir->child; sub != nullptr; sub = sub->next) {
    const size_t len = path.size();
    path += dtEntryName(sub);
    int rc = privWalk(w, sub, path);
    path.resize(len);
    if (rc != 0) return rc;
    if (sub->flags & kDirEntryInserted) {
      fmSetPathName(w.copy, path.c_str());
      fmSetFileName(w.copy, dtEntryName(sub));
      rc = w.callback(w.arg, w.bs, &sub->attrib, w.copy);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

PrivDirTree* dtCreate(uint32_t fsID, const char* name) {
  int pool = vltpCreate(kPoolKB, __FILE__, __LINE__);
  if (pool == -1) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoPool, fsID);
    return nullptr;
  }
  void* mem = mpAlloc(pool, sizeof(PrivDirTree));
  if (mem == nullptr) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoHandle, fsID);
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  PrivDirTree* t = nullptr;
  try {
    t = new (mem) PrivDirTree();
    t->name = name == nullptr ? "" : name;
  } catch (const std::bad_alloc&) {
    if (t != nullptr) t->~PrivDirTree();
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoHandle, fsID);
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  t->ownPool = t->curPool = pool;
  t->fsID = fsID;
  t->secondDelim = t->name == ".[Root]" ? '\\' : 0;
  t->root = newEntry(t, "");
  if (t->root == nullptr) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoRoot, fsID);
    t->~PrivDirTree();
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  return t;
}

void dtDestroy(PrivDirTree* tree) {
  if (tree == nullptr) return;
  if (subDirWalk.tree == tree) resetWalk(subDirWalk);
  const int pool = tree->ownPool;
  tree->~PrivDirTree();
  vltpDestroy(pool, __FILE__, __LINE__);
}

int dtChgMemPool(PrivDirTree* tree, int pool) {
  if (tree == nullptr) return -1;
  const int previous = tree->curPool;
  tree->curPool = pool;
  return previous;
}

int dtInsDir(PrivDirTree* tree, const char* path, const Attrib* local, const ServerAttrib* srv,
             uint64_t value) {
  if (tree == nullptr) return kRcBadArgument;
  S_DirEntry* e = nullptr;
  int rc = privFindDir(tree, path, &e, kModeCreate, true, caseSensitiveFor(local));
  if (rc != 0) return rc;

  auto copyServer = [&]() -> ServerAttrib* {
    auto* copy = static_cast<ServerAttrib*>(mpAlloc(tree->curPool, sizeof(ServerAttrib)));
    if (copy == nullptr) {
      trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoServerMemory, path == nullptr ? "" : path);
      return nullptr;
    }
    *copy = *srv;
    // The caller frees the group list it was given; the copy never owns one.
    copy->groupCount = 0;
    copy->groupList = nullptr;
    return copy;
  };

  if (!(e->flags & kDirEntryInserted)) {
    ServerAttrib* copy = nullptr;
    if (srv != nullptr) {
      copy = copyServer();
      if (copy == nullptr) return -1;
    }
    e->srvAttrib = copy;
    e->value = value;
    if (local != nullptr) {
      e->attrib = *local;
      e->flags |= kDirEntryInserted;
    } else {
      e->flags &= ~kDirEntryInserted;
    }
    return 0;
  }
  if (srv == nullptr) return 1;
  if (e->srvAttrib == nullptr ||
      memcmp(&srv->insDate, &e->srvAttrib->insDate, sizeof(nfDate)) > 0) {
    ServerAttrib* copy = copyServer();
    if (copy == nullptr) return -1;
    e->srvAttrib = copy;
  }
  return 0;
}

int dtInsFile(PrivDirTree* tree, const char* dirPath, const char* fileName, const Attrib* attr,
              uint64_t value) {
  if (tree == nullptr || fileName == nullptr) return kRcBadArgument;
  const bool cs = caseSensitiveFor(attr);
  S_DirEntry* dir = nullptr;
  const char* p = dirPath == nullptr ? "" : dirPath;
  if (tree->remembered && tree->rememberedEntry != nullptr && tree->rememberedPath == p) {
    dir = tree->rememberedEntry;
  } else {
    forgetPath(tree);
    int rc = privFindDir(tree, p, &dir, kModeCreate, true, cs);
    if (rc != 0) return rc;
  }
  return addFN(tree, dir, fileName, attr, value, cs);
}

int dtStrtExam(PrivDirTree* tree, const char* path, int caseSensitive) {
  if (tree == nullptr) return 0;
  if (path == nullptr) {
    tree->subCursor = tree->root;
    tree->fileCursor = nullptr;
    return 1;
  }
  S_DirEntry* e = nullptr;
  if (privFindDir(tree, path, &e, kModeFind, false, caseSensitive != 0) != 0) {
    tree->subCursor = nullptr;
    tree->fileCursor = nullptr;
    return 0;
  }
  tree->subCursor = e->child;
  tree->fileCursor = e->firstFile;
  tree->fileCursorDir = e;
  return 1;
}

const char* dtGetNext(PrivDirTree* tree, int kind, Attrib* attr, uint64_t* value) {
  if (tree == nullptr) return nullptr;
  if (kind == kDtNextSubDir) {
    S_DirEntry* e = tree->subCursor;
    if (e == nullptr) return nullptr;
    if (attr != nullptr) *attr = e->attrib;
    if (value != nullptr) *value = e->value;
    tree->subCursor = e->next;
    return dtEntryName(e);
  }
  if (kind == kDtNextFile) {
    S_FNEntry* f = tree->fileCursor;
    if (f == nullptr) return nullptr;
    if (attr != nullptr) *attr = f->attrib;
    if (value != nullptr) *value = f->value;
    tree->fileCursor = f->next;
    return dtFileName(f);
  }
  trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgBadNextKind, kind);
  return nullptr;
}

void dtInitFindFile(PrivDirTree* tree) {
  if (tree == nullptr) return;
  tree->subCursor = nullptr;
  tree->fileCursor = nullptr;
  tree->fileCursorDir = nullptr;
}

int dtFindFile(PrivDirTree* tree, const char* dirPath, const char* fileName, Attrib* attr,
               int rememberPath) {
  if (tree == nullptr || fileName == nullptr) return 0;
  const bool cs = caseSensitiveFor(attr);
  const char* p = dirPath == nullptr ? "" : dirPath;
  S_DirEntry* dir = nullptr;
  if (tree->remembered && tree->rememberedEntry != nullptr && tree->rememberedPath == p) {
    dir = tree->rememberedEntry;
  } else if (privFindDir(tree, p, &dir, kModeFind, rememberPath != 0, cs) != 0) {
    return 0;
  }
  S_FNEntry* start = dir->firstFile;
  if (dir == tree->fileCursorDir && tree->fileCursor != nullptr &&
      cmpName(fileName, dtFileName(tree->fileCursor), cs) > 0) {
    start = tree->fileCursor->next;
  }
  tree->fileCursorDir = dir;
  for (S_FNEntry* f = start; f != nullptr; f = f->next) {
    int c = cmpName(dtFileName(f), fileName, cs);
    if (c == 0) {
      tree->fileCursor = f;
      if (attr != nullptr) *attr = f->attrib;
      if (TR_DIROPS) TRACE_Fkt(__FILE__, __LINE__)(TR_DIROPS, "dtFindFile: found '%s%s'\n", p, fileName);
      return 1;
    }
    if (c > 0) break;
  }
  tree->fileCursor = nullptr;
  return 0;
}

int dtWalk(PrivDirTree* tree, fileSpec_t* spec, dtWalkCallback_t callback, void* arg,
           backupSpec* bs) {
  if (tree == nullptr || spec == nullptr || callback == nullptr) return 0;
  std::string path = spec->hl == nullptr ? "" : spec->hl;
  if (spec->ll != nullptr) path += spec->ll;
  S_DirEntry* dir = nullptr;
  if (privFindDir(tree, path.c_str(), &dir, kModeFind, false, fmIsCaseSensitive(spec) != 0) != 0)
    return 0;
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return kRcNoMemory;
  WalkContext w{copy, callback, arg, bs};
  int rc = privWalk(w, dir, path);
  fmDeleteFileSpec(copy);
  return rc;
}

int dtGetSubDir(PrivDirTree* tree, std::string* parentPath, std::string* name, Attrib** local,
                ServerAttrib** srv, int* depth, int* lastSibling) {
  SubDirWalk& w = subDirWalk;
  try {
    if (tree != nullptr) {
      resetWalk(w);
      w.tree = tree;
      w.levels.push_back(tree->root);
    }
    if (w.tree == nullptr) return kRcDone;
    while (!w.levels.empty() && w.levels.back() == nullptr) {
      w.levels.pop_back();
      if (!w.pathLens.empty()) {
        w.path.resize(w.pathLens.back());
        w.pathLens.pop_back();
      }
    }
    if (w.levels.empty()) {
      resetWalk(w);
      return kRcDone;
    }
    S_DirEntry* e = w.levels.back();
    const bool inserted = (e->flags & kDirEntryInserted) != 0;
    if (parentPath != nullptr) *parentPath = w.path;
    if (name != nullptr) *name = dtEntryName(e);
    if (local != nullptr) *local = inserted ? &e->attrib : nullptr;
    if (srv != nullptr) *srv = inserted ? e->srvAttrib : nullptr;
    if (depth != nullptr) *depth = static_cast<int>(w.levels.size()) - 1;
    if (lastSibling != nullptr) *lastSibling = e->next == nullptr ? 1 : 0;
    w.levels.back() = e->next;
    w.pathLens.push_back(w.path.size());
    w.path += dtEntryName(e);
    w.levels.push_back(e->child);
    return 0;
  } catch (const std::bad_alloc&) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_DIRDETAIL, kMsgNoSubDirState);
    resetWalk(w);
    return kRcNoMemory;
  }
}

int dtCountSubDirs(PrivDirTree* tree) {
  if (tree == nullptr) return 0;
  int count = 0;
  std::vector<S_DirEntry*> pending{tree->root};
  while (!pending.empty()) {
    S_DirEntry* e = pending.back();
    pending.pop_back();
    ++count;
    for (S_DirEntry* c = e->child; c != nullptr; c = c->next) pending.push_back(c);
  }
  return count;
}

int dtFindMissingDir(PrivDirTree* tree, const char* path, std::string* missing, int caseSensitive) {
  if (tree == nullptr || missing == nullptr) return kRcBadArgument;
  missing->clear();
  const bool cs = caseSensitive != 0;
  S_DirEntry* dir = tree->root;
  std::string component;
  for (std::string_view part : splitPath(tree, path == nullptr ? "" : path)) {
    missing->append(part);
    component.assign(part);
    S_DirEntry* found = nullptr;
    for (S_DirEntry* c = dir->child; c != nullptr; c = c->next) {
      int r = cmpName(dtEntryName(c), component.c_str(), cs);
      if (r == 0) {
        found = c;
        break;
      }
      if (r > 0) break;
    }
    if (found == nullptr || !(found->flags & kDirEntryInserted)) return kRcMissingDir;
    dir = found;
  }
  missing->clear();
  return 0;
}

int dtDirPath(PrivDirTree* tree, std::string* path) {
  if (tree == nullptr || path == nullptr) return kRcBadArgument;
  *path = tree->useAltName ? tree->altPath : tree->rememberedPath;
  return 0;
}

int dtSetUseAltName(PrivDirTree* tree, int flag) {
  if (tree == nullptr) return kRcBadArgument;
  tree->useAltName = flag;
  return 0;
}

void dtPrintDirTree(PrivDirTree* tree) {
  if (tree == nullptr || !TR_DIRDETAIL) return;
  struct Item {
    S_DirEntry* e;
    int depth;
  };
  std::vector<Item> pending{{tree->root, 0}};
  while (!pending.empty()) {
    Item it = pending.back();
    pending.pop_back();
    // The name goes in as an argument, never as the format, so a "%" in it
    // is printed as it is.
    TRACE_Fkt(__FILE__, __LINE__)(TR_DIRDETAIL, "%*s%s\n", 3 * it.depth, "", dtEntryName(it.e));
    std::vector<S_DirEntry*> children;
    for (S_DirEntry* c = it.e->child; c != nullptr; c = c->next) children.push_back(c);
    for (auto c = children.rbegin(); c != children.rend(); ++c) pending.push_back({*c, it.depth + 1});
  }
}

namespace localdb {

void dtSetCaseRule(dtCaseRule_t rule) { caseRule.store(rule == nullptr ? defaultCaseRule : rule); }

const S_DirEntry* dtRoot(const PrivDirTree* tree) { return tree == nullptr ? nullptr : tree->root; }

}  // namespace localdb
