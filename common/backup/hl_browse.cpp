// Browsing the directories of a local file space, or those the server knows
// of one, one directory per call in the tree's depth-first walk. The tree
// is one per process; a browse runs from its first call to the next call
// that answers 121.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/hl_queries.h"
#include "common/backup/one_object_query.h"
#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/options/policy_bind.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

using namespace backup;

// The longest local path the browse walks (bytes, terminator not counted).
constexpr size_t kBrowsePathMax = kHlClntPathRoom - 1;
constexpr int kYieldEvery = 50;
constexpr uint8_t kObjTypeFile = 1;
constexpr uint8_t kObjTypeDirectory = 2;
constexpr uint32_t kNameSpaceDelimited = 7;
constexpr dsBackType_t kBackTypeSelective = 2;
constexpr int kRcEndOfWalk = 121;
constexpr int kRcNoMatch = 2;
constexpr uint8_t kSessOwnerName = 8;
constexpr int kTreeFull = -1;

// One directory of the walk, as dtGetSubDir gives it.
struct Entry {
  std::string parent, name;
  Attrib* local = nullptr;
  ServerAttrib* srv = nullptr;
  int depth = 0;
};

// The process's browse: the tree, the entry handed out last and the one
// read ahead to tell whether the last one has subdirectories.
struct Browse {
  // Held by the four First and Next functions for their whole run. The helpers that take a Browse
  // do not lock, so they must be called with it held.
  std::mutex mutex;
  PrivDirTree* tree = nullptr;
  Entry current;
  Entry ahead;
  // True while ahead holds an entry that was read but not yet handed out.
  bool haveAhead = false;
};

Browse& browse() {
  static Browse b;
  return b;
}

// Also works when no browse is open, so the First functions call it without a test to drop
// whatever an earlier browse left.
void endBrowse(Browse& b) {
  if (b.tree != nullptr) dtDestroy(b.tree);
  b.tree = nullptr;
  b.haveAhead = false;
}

// A tree starts the walk at its beginning; null goes on with the walk started last. The position
// is therefore not kept in Browse.
int readEntry(PrivDirTree* tree, Entry* e) {
  int last = 0;
  return dtGetSubDir(tree, &e->parent, &e->name, &e->local, &e->srv, &e->depth, &last);
}

// The next entry into current, with the one after it read ahead: 0 or 121
// (the tree is then gone).
int step(Browse& b, PrivDirTree* startTree) {
  // With entries A and B, the first call gives A and holds B ahead, the second gives B and finds
  // nothing ahead, and the third reads again, destroys the tree and returns that read's code.
  if (b.haveAhead) {
    b.current = b.ahead;
  } else if (int rc = readEntry(startTree, &b.current); rc != 0) {
    endBrowse(b);
    return rc;
  }
  // A failure here is not returned, because current is still a valid entry to hand out. It only
  // clears haveAhead.
  b.haveAhead = readEntry(nullptr, &b.ahead) == 0;
  return 0;
}

// The caller's path buffer holds room bytes (hl_queries.h); a longer path
// is cut, never written past it.
void handOut(Browse& b, char* path, size_t room, char** name, Attrib** attr, ServerAttrib** srv) {
  if (path != nullptr) {
    // room must be at least 1, or the subtraction wraps. With room 10 and a path of 12 bytes, 9
    // bytes and the terminator are written.
    const size_t n = std::min(b.current.parent.size(), room - 1);
    std::memcpy(path, b.current.parent.data(), n);
    path[n] = '\0';
  }
  // Points into current itself, not at a copy. The next step overwrites it, so the caller must use
  // or copy the name before asking for another entry.
  if (name != nullptr) *name = b.current.name.data();
  if (attr != nullptr) *attr = b.current.local;
  if (srv != nullptr) *srv = b.current.srv;
}

// In a depth-first walk a directory's first child comes right after it. Depth 1 followed by depth
// 2 is no leaf; depth 1 followed by depth 1 or by nothing is one.
bool isLeaf(const Browse& b) { return !(b.haveAhead && b.ahead.depth > b.current.depth); }

int insertDir(PrivDirTree* tree, const std::string& path, const Attrib* attr, const ServerAttrib* srv,
              uint64_t id) {
  // Both codes become the no-memory code, and any other answer of the tree counts as success, so
  // callers need to test only for non-zero.
  const int rc = dtInsDir(tree, path.c_str(), attr, srv, id);
  return rc == kTreeFull || rc == kRcNoMemory ? kRcNoMemory : 0;
}

// ---- The server's directories -------------------------------------------------------

const nfDate* pitFilter() { return hlGettoDate(); }

// Uses the date set through hlSettoDate, not the pit argument of the query. An object inserted
// exactly at that date is kept; only a later one is dropped, and without a date none is.
bool afterPointInTime(const ServerAttrib& s) {
  const nfDate* pit = pitFilter();
  return pit != nullptr && dateCmp(&s.insDate, pit) > 0;
}

struct ServWalk {
  Sess_o* sess;
  PrivDirTree* tree;
  fileSpec_t* spec;
  // Runs on over the passes of one walk, so that the yield comes at every fiftieth answer of the
  // walk and not of each pass.
  int answers = 0;
};

// One pass: the answers read to their end into the tree (paths only when
// withAttributes is false). 0, 2 when nothing matched, or the code.
int readPass(ServWalk& w, bool archive, bool withAttributes) {
  std::string hl(kQryHlMax + 1, '\0'), ll(kQryLlMax + 1, '\0');
  int rc;
  for (;;) {
    uint32_t fsId = 0;
    // Cleared for each answer, so that fields an answer does not fill cannot keep values from the
    // one before.
    Attrib a{};
    ServerAttrib s{};
    int caseSensitive = 0;
    rc = archive ? cuGetArchQryResp(w.sess, &fsId, hl.data(), ll.data(), &a, &s, nullptr,
                                    w.spec->fsCsType, 0, nullptr)
                 : cuGetBackQryResp(w.sess, &fsId, hl.data(), ll.data(), &a, nullptr, &s,
                                    w.spec->fsCsType, &caseSensitive, nullptr, 0, 0, nullptr,
                                    nullptr, nullptr);
    if (rc != 0) break;
    if (++w.answers % kYieldEvery == 0) SwitchProcess();
    if (afterPointInTime(s)) continue;
    // Taken through c_str so that the path ends at the terminator; the string hl itself always has
    // the full length of the buffer.
    std::string path = hl.c_str();
    // For a directory object both parts make up its path: /home and /bob give /home/bob. Without
    // attributes the first part alone is inserted, so a file /x below /home/bob still shows that
    // /home/bob exists.
    if (withAttributes) path += ll.c_str();
    rc = withAttributes ? insertDir(w.tree, path, &a, &s, s.objId)
                        : insertDir(w.tree, path, nullptr, nullptr, 0);
    if (rc != 0) return rc;
  }
  // Kept apart from success, so that the caller can count the passes that matched nothing.
  if (rc == kRcNoMatch) return kRcNoMatch;
  return rc == kQryRcFinished ? 0 : rc;
}

int backupPass(ServWalk& w, const std::string& path, const std::string& ll, uint8_t objType,
               uint8_t objState, uint8_t ordering, const char* node, const char* owner,
               nfDate* pit, bool withAttributes) {
  // The passes share one specification, so both the path and the name have to be set anew each
  // time.
  int rc = fmSetPathName(w.spec, path.c_str());
  if (rc == 0) rc = fmSetFileName(w.spec, ll.c_str());
  if (rc != 0) return kRcNoMemory;
  rc = cuBeginTxn(w.sess);
  if (rc == 0) rc = cuBackQry(w.sess, node, w.spec, objType, 0, 0, owner, objState, ordering, pit, 0);
  if (rc != 0) return rc;
  return readPass(w, false, withAttributes);
}

// A fast walk leaves out the pass over file objects. It needs a backup query, a session without an
// owner name, and a node that is either not given or equal to the client's own.
bool isFastWalk(Sess_o* sess, int kind, const char* node) {
  if (kind != kQryOneBackup) return false;
  const char* ownerName = sess->sessGetString(kSessOwnerName);
  if (ownerName != nullptr && ownerName[0] != '\0') return false;
  clientOptions* options = optGetThreadOptionP();
  const char* own = options != nullptr ? options->nodeName : "";
  return node == nullptr || node[0] == '\0' || std::strcmp(node, own) == 0;
}

// ---- The local directories ---------------------------------------------------------------
// Paths are those below the file space (the file specification's path part),
// as the directory scan takes them.

int listLocal(policyObject_t* policy, PrivDirTree* tree, const char* fsName, std::string& path,
              int depth);

int descend(policyObject_t* policy, PrivDirTree* tree, const char* fsName, std::string& path,
            const S_DirEntNode* entry, int depth) {
  // path is one buffer shared by the whole recursion. The name is appended for the subtree and cut
  // off again at the end, on errors too; the length check comes before the append, so its early
  // return leaves the path as it was.
  const size_t keep = path.size();
  if (keep + std::strlen(entry->name) > kBrowsePathMax) return kRcPathTooLong;
  path += entry->name;
  int rc = insertDir(tree, path, &entry->attributes, nullptr, 0);
  if (rc == 0) rc = listLocal(policy, tree, fsName, path, depth + 1);
  path.resize(keep);
  return rc;
}

int listLocal(policyObject_t* policy, PrivDirTree* tree, const char* fsName, std::string& path,
              int depth) {
  // Each level has a pool of its own for its entry list. It must outlive the loop below, since the
  // list is still being read while the subdirectories are walked, so as many pools are open as the
  // walk is deep.
  const int pool = vltpCreate(4, __FILE__, __LINE__);
  if (pool <= 0) return kRcNoMemory;
  fileSpec_t* spec = fmMPNewFileSpec(pool, nullptr, fsName, path.c_str(), "");
  if (spec == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  S_DirEntNode* dirs = nullptr;
  int rc = fioGetDirEntries2(policy, pool, pool, spec, &dirs, nullptr, kCliFuncBackup, 1, nullptr, 0,
                             1, 0, 1, nullptr, CLBackup, nullptr);
  SwitchProcess();
  // The end-of-walk code from the scan is a normal finish here, and the entries collected so far
  // are still walked.
  if (rc == 0 || rc == kRcEndOfWalk) {
    rc = 0;
    for (const S_DirEntNode* e = dirs; e != nullptr && rc == 0; e = e->next) {
      rc = descend(policy, tree, fsName, path, e, depth);
      if (rc == 105 || rc == 106) rc = 0;  // vanished or not readable: passed over
      // These two codes stop the walk as other errors do, but without the trace message, which
      // would otherwise be repeated at every level on the way up.
      if (rc != 0 && rc != kRcPathTooLong && rc != kRcNoMemory && TR_DIRDETAIL)
        trNlsPrintf(__FILE__, __LINE__, 21908, rc);
    }
  }
  vltpDestroy(pool, __FILE__, __LINE__);
  return rc;
}

}  // namespace

// ---- Local browse -----------------------------------------------------------------------

int hlGetClntSubDir(policyObject_t* policy, PrivDirTree* tree, const char* fsName, char* path) {
  if (tree == nullptr || fsName == nullptr || path == nullptr) return kRcBadArg;
  // The recursion grows and shrinks its path, so it works on a copy and the caller's buffer stays
  // unchanged.
  std::string walked = path;
  const int rc = listLocal(policy, tree, fsName, walked, 0);
  return rc;
}

// Scans the whole file space into the tree before the first entry is returned, so this call bears
// the cost and the Next calls only read. The local and server browse share one tree: starting
// either ends the other.
int hlGetFirstClntSubDir(policyObject_t* policy, const char* fsName, char* path, char** name,
                         Attrib** attr, int* count, char* /*unused1*/, char* /*unused2*/) {
  if (fsName == nullptr) return kRcBadArg;
  if (TR_DIRDETAIL) trNlsPrintf(__FILE__, __LINE__, 21900);
  Browse& b = browse();
  std::lock_guard<std::mutex> lock(b.mutex);
  endBrowse(b);
  b.tree = dtCreate(0, fsName);
  if (b.tree == nullptr) return kRcNoMemory;
  std::string root;  // the path below the file space: its root
  int rc = listLocal(policy, b.tree, fsName, root, 0);
  if (rc == 0) {
    // The root is not among the entries the scan inserts, so it is added separately. If its
    // specification or attributes cannot be had, the browse goes on without it.
    fileSpec_t* rootSpec = fmNewFileSpec(fsName, "", "/");
    Attrib rootAttr{};
    if (rootSpec != nullptr) {
      fmSetNameSpace(rootSpec, kNameSpaceDelimited);
      if (fioGetAttrib(rootSpec, &rootAttr, 0) == 0) rc = insertDir(b.tree, "", &rootAttr, nullptr, 0);
      fmDeleteFileSpec(rootSpec);
    }
  }
  if (rc == 0) rc = step(b, b.tree);
  if (rc != 0) {
    endBrowse(b);
    return rc;
  }
  handOut(b, path, kHlClntPathRoom, name, attr, nullptr);
  if (count != nullptr) *count = dtCountSubDirs(b.tree);
  return 0;
}

int hlGetNextClntSubDir(char* path, char** name, Attrib** attr, int* depth, int* leaf) {
  Browse& b = browse();
  std::lock_guard<std::mutex> lock(b.mutex);
  // No tree means that no browse was started or that the last one has ended, so calls after the
  // end keep answering 121.
  if (b.tree == nullptr) return kRcEndOfWalk;
  int rc = step(b, nullptr);
  if (rc != 0) return rc;
  handOut(b, path, kHlClntPathRoom, name, attr, nullptr);
  if (depth != nullptr) *depth = b.current.depth;
  if (leaf != nullptr) *leaf = isLeaf(b) ? 1 : 0;
  return 0;
}

// ---- Server browse ------------------------------------------------------------------------

int hlGetServSubDir(PrivDirTree* tree, Sess_o* sess, int kind, uint32_t fsId, const char* dir,
                    uint8_t objState, const char* node, const char* owner, nfDate* pit,
                    uint8_t csType) {
  // Fills the tree in up to three passes: directories right below dir, directories further down,
  // and, unless the walk is fast, the parent paths of files. The last finds directories that have
  // no object of their own in the answers. An archive query makes only one pass, for paths.
  if (tree == nullptr || sess == nullptr) return kRcBadArg;
  fileSpecPtr spec(fmNewFileSpec("", dir != nullptr ? dir : "", ""));
  if (spec == nullptr) return kRcNoMemory;
  fmSetfsID(spec.get(), fsId);
  fmSetFsCsType(spec.get(), csType);
  const bool backup = kind == kQryOneBackup;
  const bool fast = isFastWalk(sess, kind, node);
  if (TR_DIRDETAIL)
    trNlsPrintf(__FILE__, __LINE__, 21907, fast ? "Fast" : "Slow",
                backup ? "Backup" : kind == kQryOneArchive ? "Archive" : "ERROR");
  const std::string start = dir != nullptr ? dir : "";
  const std::string delim(1, spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/');
  const std::string anyName = delim + gStrOSAnyMatch;
  ServWalk w{sess, tree, spec.get()};
  int passes = 0, noMatch = 0;
  // Turns no match into 0, so that one empty pass does not stop the others, and keeps the tally
  // for the final answer.
  auto count = [&](int rc) {
    ++passes;
    if (rc == kRcNoMatch) ++noMatch;
    return rc == kRcNoMatch ? 0 : rc;
  };
  if (backup) {
    // From /home this pass asks for names directly below /home, and the next one for names below
    // any path under it. An empty start already matches any path, so it needs no second pass.
    int rc = count(backupPass(w, start.empty() ? gStrOSAnyMatch : start, anyName, kObjTypeDirectory,
                              objState, 1, node, owner, pit, true));
    if (rc != 0) return rc;
    if (!start.empty()) {
      rc = count(backupPass(w, start + anyName, anyName, kObjTypeDirectory, objState, 1, node, owner,
                            pit, true));
      if (rc != 0) return rc;
    }
  }
  if (!fast) {
    const std::string below = start.empty() ? std::string(gStrOSAnyMatch) : start + anyName;
    int rc;
    if (backup) {
      rc = count(backupPass(w, below, anyName, kObjTypeFile, objState, 2, node, owner, pit, false));
    } else {
      rc = fmSetPathName(spec.get(), below.c_str());
      if (rc == 0) rc = fmSetFileName(spec.get(), gStrOSAnyMatch);
      if (rc != 0) return kRcNoMemory;
      rc = cuBeginTxn(sess);
      if (rc == 0)
        rc = cuArchQry(sess, node, spec.get(), kObjTypeDirectory, 0, 0, owner, 2, nullptr, nullptr,
                       nullptr, nullptr, gStrOSAnyMatch);
      if (rc == 0) rc = count(readPass(w, true, false));
    }
    if (rc != 0) return rc;
  }
  // Only a backup walk from a given directory that is not fast makes three passes, so only that
  // one can answer 2. Other walks that match nothing return 0 with nothing inserted by them.
  return passes == 3 && noMatch == 3 ? kRcNoMatch : 0;
}

int hlGetFirstServSubDir(Sess_o* sess, int kind, uint32_t fsId, uint8_t objState, char* dir,
                         char** name, Attrib** attr, ServerAttrib** srv, int* count,
                         const char* node, const char* owner, nfDate* pit, uint8_t csType) {
  // dir is both input and output: the start directory going in, the first entry's parent path
  // coming out. It must have kHlServPathRoom bytes even if the start is short.
  if (sess == nullptr || dir == nullptr) return kRcBadArg;
  if (TR_DIRDETAIL) trNlsPrintf(__FILE__, __LINE__, 21901);
  Browse& b = browse();
  // Held during the server query as well, so a browse call from another thread waits until the
  // tree is filled.
  std::lock_guard<std::mutex> lock(b.mutex);
  endBrowse(b);
  b.tree = dtCreate(fsId, "");
  if (b.tree == nullptr) return kRcNoMemory;
  int rc = hlGetServSubDir(b.tree, sess, kind, fsId, dir, objState, node, owner, pit, csType);
  // Worked out while dir still holds the start directory; handOut overwrites it later.
  const bool root = dir[0] == '\0' || (kind == kQryOneBackup && std::strcmp(dir, "/") == 0);
  if (rc == 0 && root) {
    fileSpecPtr rootSpec(fmNewFileSpec("", "", "/*"));
    if (rootSpec == nullptr) {
      rc = kRcNoMemory;
    } else {
      fmSetfsID(rootSpec.get(), fsId);
      fmSetFsCsType(rootSpec.get(), csType);
      fmSetNameSpace(rootSpec.get(), kNameSpaceDelimited);
      Attrib rootAttr{};
      ServerAttrib rootSrv{};
      const int found = hlQryOneObj(sess, kQryOneBackup, rootSpec.get(), objState, node, owner, 1,
                                    &rootAttr, &rootSrv, nullptr, nullptr, kBackTypeSelective);
      // A root the server does not know is left out.
      if (found == 0 && rootSrv.objId != 0) rc = insertDir(b.tree, "", &rootAttr, &rootSrv, rootSrv.objId);
    }
  }
  if (rc == 0) rc = step(b, b.tree);
  if (rc != 0) {
    endBrowse(b);
    return rc;
  }
  handOut(b, dir, kHlServPathRoom, name, attr, srv);
  if (count != nullptr) *count = dtCountSubDirs(b.tree);
  return 0;
}

int hlGetNextServSubDir(char* path, char** name, Attrib** attr, ServerAttrib** srv, int* depth,
                        int* leaf) {
  Browse& b = browse();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.tree == nullptr) return kRcEndOfWalk;
  int rc = step(b, nullptr);
  if (rc != 0) return rc;
  handOut(b, path, kHlServPathRoom, name, attr, srv);
  if (depth != nullptr) *depth = b.current.depth;
  if (leaf != nullptr) *leaf = isLeaf(b) ? 1 : 0;
  return 0;
}
