// The subfile restore list: pairing of the base and delta components, their
// temporary files, the rebuild, the move to the final path and the cleanup.
#include "common/localdb/dc_list_obj.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/localdb/delta_codec.h"
#include "common/localdb/subfile_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_hooks.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/query_resp.h"

namespace {

// Joins a restored file from two parts, a base and a delta, which may arrive in either order. An
// item is queued per delta, calculatePath redirects the caller's file specification to a temporary
// file, and updListItemStatus records what came in. Once both parts are there,
// reconstructDeltaBase writes the full file over the delta, and renameToFinalLocation moves it
// into place. cleanUp then reports halves without a partner and removes leftovers and directories.
// Items, directory records and their strings live in one memory pool, so they are valid only until
// destroyMemPool; callers reach the functions here through the pointers that new_dcListObj fills
// in.
constexpr int kRcNoMemory = 102;
constexpr int kRcDiskFull = 111;
constexpr int kRcPairFailed = 645;
constexpr int kRcPathMissing = 646;
constexpr int kStatusIncomplete = 41;
constexpr size_t kPathRoom = 4200;

// Holds the list's nested mutex for one scope and traces it.
class ListHold {
 public:
  // The mutex is taken here and released in the destructor, so early returns in the list
  // operations cannot leave it held. The zeros in the trace are fixed arguments, not the mutex's
  // real id or holder.
  ListHold(dcListObj_t* list, const char* who) : list_(list) {
    pkAcquireMutexNested(list_->mutex);
    SUBFILE_TRACE("%s: mutexId[%d] holder[%d] locks[%d]\n", who, 0, 0, 1);
  }
  ~ListHold() { pkReleaseMutexNested(list_->mutex); }
  // A copy would release the same mutex a second time when it went out of scope.
  ListHold(const ListHold&) = delete;
  ListHold& operator=(const ListHold&) = delete;

 private:
  dcListObj_t* list_;
};

// destroyMemPool sets memPool to -1, so this test makes the operations that use it fail early
// instead of touching freed items.
bool poolUsable(const dcListObj_t* list) { return list != nullptr && list->memPool != -1; }

// The copy belongs to the pool and is not freed singly. A null result means either a null text or
// no memory, so callers that require the string check it.
char* poolDup(dcListObj_t* list, const char* text) {
  return text != nullptr ? mpStrDup(list->memPool, text) : nullptr;
}

dcListItem_t* itemOf(dcListObj_t* list, llNode_t* node) {
  return static_cast<dcListItem_t*>(llGetData(list->items, node));
}

// The component file name: "<dir>/<letter><hi>.<lo>".
std::string componentName(const char* dir, char letter, uint64_t baseId) {
  char leaf[64];
  // The upper 32 bits of the id come before the dot and the lower 32 after it: letter B with id
  // 0x0000000100000002 gives "/B1.2". Both halves are printed as signed int, so a lower half of
  // 0xFFFFFFFF prints as -1. The name depends only on letter and id, which is what lets a
  // restarted restore find files of an earlier run.
  std::snprintf(leaf, sizeof leaf, "%c%c%d.%d%s", '/', letter, static_cast<int>(baseId >> 32),
                static_cast<int>(baseId & 0xFFFFFFFFu), "");
  return std::string(dir) + leaf;
}

// mkdir -p; the directories made hold copies of users' files: owner only.
int makeDirs(const std::string& path, mode_t mode) {
  std::string work;
  for (size_t i = 0; i <= path.size(); ++i) {
    // A prefix ends at each slash but the leading one, and at the end of the text: "/a/b" makes
    // "/a" and then "/a/b".
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      work = path.substr(0, i);
      if (mkdir(work.c_str(), mode) != 0 && errno != EEXIST) return TransErrno(errno, "mkdir");
    }
  }
  // EEXIST was accepted above even if a plain file has that name, so the result is checked to be a
  // directory. stat follows links, so a link to a directory passes.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return TransErrno(ENOTDIR, "mkdir");
  return 0;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as an existing name.
  return lstat(path.c_str(), &st) == 0;
}

std::string fsOf(fileSpec_t* spec) {
  // Trailing slashes go because callers append paths that start with one: "/home/" becomes
  // "/home", and "/" becomes an empty string.
  std::string fs = spec->fs != nullptr ? spec->fs : "";
  while (!fs.empty() && fs.back() == '/') fs.pop_back();
  return fs;
}

char kindLetter(int kind) {
  switch (kind) {
    case 1: return 'C';
    case 2: return 'N';
    case 3: return 'B';
    default: return 'U';
  }
}

// SetFinalPath: the final path of the item, once.
int setFinalPath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, int pairType) {
  // For a delta the target directory is created now, as the later rename into it needs it to
  // exist. This happens even if the final path was already recorded.
  if (pairType == kDcPairDelta) {
    const char* dir = fmGetFullPath(spec);
    if (dir != nullptr && dir[0] != '\0' && !exists(dir)) {
      SUBFILE_TRACE("SetDeltaPath: Creating Path '%s'\n", dir);
      int rc = makeDirs(dir, 0755);
      if (rc != 0) {
        SUBFILE_TRACE("SetFinalPath: rc = %d\n", rc);
        return rc;
      }
    }
  }
  // Whichever component comes first fixes the final path. It is read from the specification before
  // createReconDirPath and the component setters point that specification at a temporary file; a
  // later call does not replace it.
  if (item->finalPathSet == 0) {
    const char* full = fmGetFullName(spec);
    if (full == nullptr) return kRcNoMemory;
    item->finalPath = poolDup(list, full);
    if (item->finalPath == nullptr) return kRcNoMemory;
    item->finalPathSet = 1;
  }
  return 0;
}

// CheckFsList: remembers a reconstruction directory once.
int checkFsList(dcListObj_t* list, const std::string& dir) {
  // The key is the full path including the file system, so a directory is recorded once and
  // cleanUp handles it once, however many items used it.
  llNode_t* found = llFindItem(list->dirs, dir.c_str(), list->compareFsListItem);
  if (found != nullptr) return 0;
  auto* d = static_cast<dcListDir_t*>(mpAlloc(list->memPool, sizeof(dcListDir_t)));
  if (d == nullptr) return kRcNoMemory;
  d->path = poolDup(list, dir.c_str());
  d->removed = 0;
  if (d->path == nullptr || llInsertAtBottom(list->dirs, d) == nullptr) return kRcNoMemory;
  return 0;
}

// CreateReconDirPath: chooses the directory once per list and points the
// specification's path at it.
int createReconDirPath(dcListObj_t* list, fileSpec_t* spec) {
  std::string fs = fsOf(spec);
  // The first attempt builds the name without a seed, later ones with "SUBFILE1", "SUBFILE2" and
  // so on, until a name is free on this file system. After attempt 1001 the name is taken even if
  // it exists, so the loop ends. The choice then holds for the whole list; setListObjReconDir sets
  // dirChosen too and so skips this search.
  if (list->dirChosen == 0) {
    char sub[1100];
    char suffix[2] = {kindLetter(list->reconKind), '\0'};
    for (int attempt = 0;; ++attempt) {
      char seed[64];
      std::snprintf(seed, sizeof seed, "SUBFILE%d", attempt);
      if (rcBuildDcSubPath(sub, sizeof sub, attempt == 0 ? nullptr : seed, suffix) != 0)
        return kRcNoMemory;
      if (!exists(fs + sub) || attempt > 1000) break;
    }
    list->reconDir = poolDup(list, sub);
    if (list->reconDir == nullptr) return kRcNoMemory;
    list->dirChosen = 1;
  }
  // Only the part below the file system is shared by the list. Items on different file systems get
  // the same subpath under their own root, and each such directory is created and recorded
  // separately.
  std::string dir = fs + list->reconDir;
  if (!exists(dir)) {
    SUBFILE_TRACE("CreateReconDirPath: Creating Path '%s'\n", dir.c_str());
    int rc = makeDirs(dir, 0700);
    if (rc != 0) {
      SUBFILE_TRACE("CreateReconDirPath: rc = %d\n", rc);
      return rc;
    }
  }
  // From here on the specification no longer names the user's directory, so the final path must
  // already have been saved.
  if (fmSetPathName(spec, list->reconDir) != 0) return kRcNoMemory;
  return checkFsList(list, dir);
}

std::string reconDirOf(dcListObj_t* list, fileSpec_t* spec) { return fsOf(spec) + list->reconDir; }

int setDeltaPath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec) {
  std::string dir = reconDirOf(list, spec);
  // After a restart the base may already be on disk from the earlier run although this new item
  // knows nothing of it. If the file is found, it counts as received and its paths are filled in,
  // so the pair can complete with the delta alone. bothReceived is not touched here; the next
  // updListItemStatus call works it out.
  if (list->restart != 0 && item->baseReceived == 0) {
    std::string base = componentName(dir.c_str(), 'B', item->baseId);
    if (exists(base)) {
      std::string rebuild = componentName(dir.c_str(), 'R', item->baseId);
      item->basePath = poolDup(list, base.c_str());
      item->rebuildPath = poolDup(list, rebuild.c_str());
      item->baseReceived = 1;
      SUBFILE_TRACE("setDeltaPath (Restart): Rebuild file '%s'.\n", rebuild.c_str());
      SUBFILE_TRACE("setDeltaPath (Restart): Base    file '%s'.\n", base.c_str());
    }
  }
  // An empty directory yields just the leaf with its slash, for example "/D1.2", which serves both
  // as the file name in the specification and as the tail of the full path. The delta is named by
  // the base id, not by its own, so both halves of a pair share one number.
  std::string delta = componentName("", 'D', item->baseId);
  if (fmSetFileName(spec, delta.c_str()) != 0) return kRcNoMemory;
  std::string full = dir + delta;
  item->deltaPath = poolDup(list, full.c_str());
  SUBFILE_TRACE("setDeltaPath: file '%s'.\n", full.c_str());
  return item->deltaPath != nullptr ? 0 : kRcNoMemory;
}

int setBasePath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec) {
  std::string dir = reconDirOf(list, spec);
  std::string rebuild = componentName(dir.c_str(), 'R', item->baseId);
  // The rebuild path is set along with the base, not the delta, so reconstructDeltaBase finds it
  // missing if no base was ever prepared or found on restart.
  item->rebuildPath = poolDup(list, rebuild.c_str());
  SUBFILE_TRACE("setBasePath: Rebuild file '%s'.\n", rebuild.c_str());
  // The mirror case of setDeltaPath: a delta left by an earlier run is adopted, so that only the
  // base has to arrive.
  if (list->restart != 0 && item->deltaReceived == 0) {
    std::string delta = componentName(dir.c_str(), 'D', item->baseId);
    if (exists(delta)) {
      item->deltaPath = poolDup(list, delta.c_str());
      item->deltaReceived = 1;
      SUBFILE_TRACE("setBasePath (Restart): Delta file '%s'.\n", delta.c_str());
    }
  }
  std::string base = componentName("", 'B', item->baseId);
  if (fmSetFileName(spec, base.c_str()) != 0) return kRcNoMemory;
  std::string full = dir + base;
  if (item->encrypted != 0) fmSetTempRawEfsFileName(spec, full.c_str());
  item->basePath = poolDup(list, full.c_str());
  SUBFILE_TRACE("setBasePath: Base    file '%s'.\n", full.c_str());
  return item->basePath != nullptr && item->rebuildPath != nullptr ? 0 : kRcNoMemory;
}

bool matchesFailedFile(const char* name) {
  if (!TEST_FAILEDFILE.on || TEST_FAILEDFILE.text == nullptr || name == nullptr) return false;
  return std::strstr(name, TEST_FAILEDFILE.text) != nullptr;
}

// Removes a component file and clears its path; false when it stays.
bool removeComponent(char** path, const char* what) {
  if (*path == nullptr) return true;
  // A file that is already gone counts as removed. Clearing the path makes a second call do
  // nothing; the string itself stays in the pool.
  if (unlink(*path) != 0 && errno != ENOENT) {
    SUBFILE_TRACE("%s%s\n", what, *path);
    return false;
  }
  *path = nullptr;
  return true;
}

// ---- Slots -----------------------------------------------------------------------

int addListItem(dcListObj_t* list, const ServerAttrib* srv, Attrib* attr, int value1,
                int spaceManaged) {
  if (!poolUsable(list) || srv == nullptr) return kRcNoMemory;
  ListHold hold(list, "addListItem");
  auto* item = static_cast<dcListItem_t*>(mpAlloc(list->memPool, sizeof(dcListItem_t)));
  if (item == nullptr) return kRcNoMemory;
  // Zero is the starting state of all flags and paths: nothing received, nothing restored, no path
  // chosen.
  std::memset(item, 0, sizeof *item);
  item->deltaId = srv->objId;
  item->baseId = srv->groupObjId;
  item->orderKey = srv->restoreOrder;
  item->encrypted = attr != nullptr && fioIsEncrypted(attr) != 0 ? 1 : 0;
  item->callerValue1 = value1;
  item->spaceManaged = spaceManaged;
  return llInsertAtBottom(list->items, item) != nullptr ? 0 : kRcNoMemory;
}

dcListItem_t* addListItemNqr(dcListObj_t* list, uint64_t baseId) {
  if (!poolUsable(list)) return nullptr;
  ListHold hold(list, "addListItemNqr");
  auto* item = static_cast<dcListItem_t*>(mpAlloc(list->memPool, sizeof(dcListItem_t)));
  if (item == nullptr) return nullptr;
  std::memset(item, 0, sizeof *item);
  // Only the base id is known here, so deltaId stays 0. The item goes to the top of the list,
  // whereas addListItem appends at the bottom.
  item->baseId = baseId;
  return llInsertAtTop(list->items, item) != nullptr ? item : nullptr;
}

dcListItem_t* findListItem(dcListObj_t* list, uint64_t id, int* pairType) {
  // Set before the first return, so a caller that ignores a null result still reads a defined pair
  // type.
  if (pairType != nullptr) *pairType = kDcPairNone;
  if (!poolUsable(list)) return nullptr;
  ListHold hold(list, "findListItem");
  // The comparison matches only components still awaited. With delta id 7 and base id 5 and
  // nothing received, 7 gives the delta and 5 the base; once the delta is recorded, 7 finds
  // nothing.
  llNode_t* node = llFindItem(list->items, &id, list->compareBothIds);
  if (node == nullptr) return nullptr;
  dcListItem_t* item = itemOf(list, node);
  if (pairType != nullptr)
    *pairType = item->deltaId == id && item->deltaReceived == 0 ? kDcPairDelta : kDcPairBase;
  return item;
}

dcListItem_t* findListItemByBase(dcListObj_t* list, const void* key) {
  if (!poolUsable(list) || key == nullptr) return nullptr;
  ListHold hold(list, "findListItemByBase");
  llNode_t* node = llFindItem(list->items, key, list->compareBaseId);
  return node != nullptr ? itemOf(list, node) : nullptr;
}

// Returns 1 when an item with this delta id was found and 0 otherwise, also when the pool is gone.
// A nonzero value takes the item out of the base and both-id searches and makes deleteListItem
// leave its files alone.
int synchEntry(dcListObj_t* list, uint64_t deltaId, int value) {
  if (!poolUsable(list)) return 0;
  ListHold hold(list, "synchEntry");
  for (llNode_t* n = llGetNextItem(list->items, nullptr); n != nullptr;
       n = llGetNextItem(list->items, n)) {
    dcListItem_t* item = itemOf(list, n);
    if (item->deltaId == deltaId) {
      item->synchronised = value;
      return 1;
    }
  }
  return 0;
}

int calculatePath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, int pairType) {
  if (!poolUsable(list) || item == nullptr || spec == nullptr) return kRcNoMemory;
  ListHold hold(list, "calculatePath");
  // This test switch must look at the name first, since the steps below rewrite the specification.
  // It fails with the configured code, or 646 if none is set, before any path or directory is
  // made.
  if (pairType == kDcPairDelta && matchesFailedFile(fmGetFullName(spec))) {
    int rc = TEST_FAILEDRC.on ? static_cast<int>(TEST_FAILEDRC.value) : kRcPathMissing;
    SUBFILE_TRACE("calculatePath(%s): TESTFLAG FAILEDFILE return error <%d> for pattern <%s>\n",
           fmGetFullName(spec), rc, TEST_FAILEDFILE.text);
    return rc;
  }
  // The order matters: save the final path, then redirect the directory, then set the component's
  // file name. Any other order would record a temporary path as the final one. The first failure
  // stops the chain.
  int rc = setFinalPath(list, item, spec, pairType);
  if (rc == 0) rc = createReconDirPath(list, spec);
  if (rc == 0) rc = pairType == kDcPairDelta ? setDeltaPath(list, item, spec)
                                             : setBasePath(list, item, spec);
  return rc;
}

int updListItemStatus(dcListObj_t* list, dcListItem_t* item, int pairType, int status, int flag) {
  if (!poolUsable(list) || item == nullptr) return kRcNoMemory;
  ListHold hold(list, "updListItemStatus");
  if (pairType == kDcPairDelta) {
    item->deltaReceived = status;
  } else if (pairType == kDcPairBase) {
    item->baseReceived = status;
    item->baseFlag = flag != 0 ? 1 : 0;
  }
  // Only a status of exactly 1 counts as complete here, while deleteListItem and cleanUp treat any
  // nonzero status as received. Since the flag is computed anew on each call, a component set back
  // to 0 also clears it.
  item->bothReceived = item->deltaReceived == 1 && item->baseReceived == 1 ? 1 : 0;
  return 0;
}

// Neither this nor renameToFinalLocation takes the list's mutex; they work on the item alone.
int reconstructDeltaBase(dcListObj_t*, dcListItem_t* item) {
  if (item == nullptr) return kRcPathMissing;
  SUBFILE_TRACE("reconstructDeltaBase: Reconstructing DELTA/BASE pair\n");
  SUBFILE_TRACE("reconstructDeltaBase: Delta   Path: '%s'\n", item->deltaPath ? item->deltaPath : "");
  SUBFILE_TRACE("reconstructDeltaBase: Base    Path: '%s'\n", item->basePath ? item->basePath : "");
  SUBFILE_TRACE("reconstructDeltaBase: Rebuild Path: '%s'\n", item->rebuildPath ? item->rebuildPath : "");
  int rc = 0;
  if (item->deltaPath == nullptr || item->basePath == nullptr || item->rebuildPath == nullptr) {
    rc = kRcPathMissing;
  } else {
    // The output goes to the delta's own path, so the delta is first copied to the rebuild path
    // and read from there. Without the copy the rebuild would overwrite its own input.
    rc = dcReconCopyToTemplate(item->deltaPath, item->rebuildPath);
    if (rc == 0) {
      uint64_t written = 0;
      rc = dcReconstruct(item->basePath, item->rebuildPath, item->deltaPath, &written);
      if (rc != 0) {
        SUBFILE_TRACE("reconstructDeltaBase: Failed to reconstruct delta encoded file: rc = %d\n", rc);
        SUBFILE_TRACE("reconstructDeltaBase: Failed Delta Path: '%s'\n", item->deltaPath);
        // A full disk (111) is passed on as it is, so the caller can tell it apart; other rebuild
        // errors become 645.
        if (rc != kRcDiskFull) rc = kRcPairFailed;
      }
    } else {
      rc = kRcPairFailed;
    }
  }
  // This only adds trace lines, but it tests whether the rebuild file exists and so has to run
  // before the removals below.
  if (rc == kRcPathMissing || (rc == kRcPairFailed && item->deltaPath != nullptr &&
                               item->basePath != nullptr && item->rebuildPath != nullptr &&
                               !exists(item->rebuildPath))) {
    SUBFILE_TRACE(
        "reconstructDeltaBase: Failed to restore reconstructed delta encoded file: rc = %d\n",
        rc);
    SUBFILE_TRACE("reconstructDeltaBase: Failed Delta Path: '%s'\n",
           item->deltaPath ? item->deltaPath : "");
  }
  // Base and copied delta are used up whether or not the rebuild worked. The delta path is kept on
  // success, because it now holds the full file that renameToFinalLocation moves; on failure it
  // goes too.
  removeComponent(&item->basePath, "reconstructDeltaBase: Couldn't remove base file: ");
  removeComponent(&item->rebuildPath, "reconstructDeltaBase: Couldn't remove rebuild file: ");
  if (rc != 0)
    removeComponent(&item->deltaPath, "reconstructDeltaBase: Couldn't remove delta file: ");
  return rc;
}

// Fails for whatever item it is given, with 646 if there is no delta path and 645 otherwise, and
// touches no file.
int reconstructTierWinDeltaBase(dcListObj_t*, dcListItem_t* item) {
  // Files of the space-management product do not exist on this platform;
  // the restore code never rebuilds them.
  return item == nullptr || item->deltaPath == nullptr ? kRcPathMissing : kRcPairFailed;
}

int renameToFinalLocation(dcListObj_t*, dcListItem_t* item) {
  if (item == nullptr || item->deltaPath == nullptr || item->finalPath == nullptr)
    return kRcPathMissing;
  SUBFILE_TRACE("renameToFinalLocation: Renaming to final location\n");
  SUBFILE_TRACE("renameToFinalLocation: From Path: '%s'\n", item->deltaPath);
  SUBFILE_TRACE("renameToFinalLocation: To   Path: '%s'\n", item->finalPath);
  // An encrypted item is not renamed at all: the code is set to -1, which leads into the failure
  // branch, where the rebuilt file is removed and 645 returned.
  int rc = item->encrypted != 0 ? -1 : psFileRenameEx(item->deltaPath, item->finalPath, 1);
  if (rc == 0) {
    item->restored = 1;
    SUBFILE_TRACE("renameToFinalLocation: Restored reconstructed DELTA/BASE pair\n");
    SUBFILE_TRACE("renameToFinalLocation: Path: '%s'\n", item->finalPath);
    return 0;
  }
  if (item->encrypted != 0)
    SUBFILE_TRACE(
        "renameToFinalLocation: Failed to reconstruct EFS file from delta encoded file: rc == "
        "%d.\n",
        rc);
  else
    SUBFILE_TRACE("renameToFinalLocation: Failed to rename reconstructed delta encoded file: rc == %d.\n",
           rc);
  SUBFILE_TRACE("renameToFinalLocation: Failed Final Path: '%s'\n", item->finalPath);
  // A failed move leaves the final path as it was, which may be the user's
  // own file: only the rebuilt file goes.
  removeComponent(&item->deltaPath, "renameToFinalLocation: Couldn't remove delta file: ");
  item->restored = 0;
  return kRcPairFailed;
}

// DoNotify: marks 1, 2 and 4 say the restore code handled the file.
bool handledOtherwise(const dcListItem_t* item) {
  // The array counts from zero, so these are elements 0, 1 and 3; a value in element 2 has no
  // effect here.
  return item->marks[0] != 0 || item->marks[1] != 0 || item->marks[3] != 0;
}

void reportFailed(RestorePrivObject_t* o, dcListItem_t* item) {
  if (o == nullptr) return;
  rCallBackData* cb = o->cbData;
  if (cb == nullptr) {
    restore::rcCallBack(o, kStatusIncomplete, kRcPathMissing);
    return;
  }
  // The callback data is borrowed: the whole final path is put in the last name part and the other
  // parts are blanked, so the parts joined still give that path. Afterwards only these six
  // pointers are put back, which keeps other fields the callback may have changed and leaves no
  // pointer into the pool behind.
  rCallBackData keep = *cb;
  cb->fsName = cb->destFsName = "";
  cb->hl = cb->destHl = "";
  cb->ll = cb->destLl = item->finalPath != nullptr ? item->finalPath : "";
  restore::rcCallBack(o, kStatusIncomplete, kRcPathMissing);
  cb->fsName = keep.fsName;
  cb->destFsName = keep.destFsName;
  cb->hl = keep.hl;
  cb->destHl = keep.destHl;
  cb->ll = keep.ll;
  cb->destLl = keep.destLl;
}

// deleteListItem: the leftovers of an item that was not restored.
void deleteListItem(dcListItem_t* item) {
  // A restored item has had its delta file renamed to the final path, and a synchronised one is
  // settled, so neither has leftovers to remove.
  if (item->restored != 0 || item->synchronised != 0) return;
  if (item->baseReceived != 0) {
    removeComponent(&item->rebuildPath, "deleteListItem: Couldn't remove rebuild file: ");
    removeComponent(&item->basePath, "deleteListItem: Couldn't remove base file: ");
  }
  if (item->deltaReceived != 0)
    removeComponent(&item->deltaPath, "deleteListItem: Couldn't remove delta file: ");
  // From here on there is only tracing, for items of which something arrived and which no other
  // code handled.
  if (handledOtherwise(item) || (item->baseReceived == 0 && item->deltaReceived == 0)) return;
  if (TR_GENERAL || TR_DELTA) {
    trPrintf(__FILE__, __LINE__, "deleteListItem: File '%s' was not restored\n",
             item->finalPath != nullptr ? item->finalPath : "");
    if (item->baseReceived != 0 && item->deltaReceived != 0)
      trPrintf(__FILE__, __LINE__,
               "deleteListItem: Both base and delta components were received, but were not "
               "reconstructed properly.\n");
    else if (item->deltaReceived != 0)
      trPrintf(__FILE__, __LINE__,
               "deleteListItem: Delta component was received, but not base file.\n");
    else
      trPrintf(__FILE__, __LINE__,
               "deleteListItem: Base component was received, but not delta file.\n");
  }
}

int cleanUp(RestorePrivObject_t* o, dcListObj_t* list) {
  if (!poolUsable(list)) return kRcNoMemory;
  // With neither items nor directories there is nothing to do, and the mutex is not taken.
  if (llGetNumItems(list->items) == 0 && llGetNumItems(list->dirs) == 0) return 0;
  ListHold hold(list, "cleanUp");
  for (llNode_t* n = llGetNextItem(list->items, nullptr); n != nullptr;
       n = llGetNextItem(list->items, n)) {
    dcListItem_t* item = itemOf(list, n);
    // True for exactly one half: base 1 and delta 0 is reported, base 1 and delta 1 is not. The
    // callback runs with the list's mutex held.
    bool oneOnly = (item->baseReceived != 0) != (item->deltaReceived != 0);
    if (oneOnly && item->restored == 0 && item->synchronised == 0 && !handledOtherwise(item))
      reportFailed(o, item);
    deleteListItem(item);
    // Settled: a later cleanup of the same list neither reports nor removes
    // it again.
    if (item->restored == 0) item->synchronised = 1;
  }
  // Directories come after the items because rmdir removes only empty ones, and the component
  // files were in them.
  for (llNode_t* n = llGetNextItem(list->dirs, nullptr); n != nullptr;
       n = llGetNextItem(list->dirs, n)) {
    auto* d = static_cast<dcListDir_t*>(llGetData(list->dirs, n));
    if (d->removed != 0) continue;
    SUBFILE_TRACE("cleanUp: Removing subfile restore directory: %s\n", d->path);
    if (rmdir(d->path) != 0)
      SUBFILE_TRACE("cleanUp: Couldn't remove subfile restore directory '%s': rc = %d\n", d->path, errno);
    // Its parent goes only when nothing else is left in it (rmdir's rule).
    std::string parent = d->path;
    size_t slash = parent.find_last_of('/');
    // For "/fs/a/b" the parent tried is "/fs/a". A slash at position 0 means the parent is the
    // root, which is skipped.
    if (slash != std::string::npos && slash > 0) rmdir(parent.substr(0, slash).c_str());
    // Set even if rmdir failed, so a later cleanup does not try this directory again. Such a
    // failure is traced but does not change the return value.
    d->removed = 1;
  }
  return 0;
}

int destroyMemPool(dcListObj_t* list) {
  if (!poolUsable(list)) return kRcNoMemory;
  ListHold hold(list, "destroyMemPool");
  // The nodes point to items in the pool, so the lists are emptied before the pool is destroyed.
  // The list object, its mutex and the empty lists remain until delete_dcListObj.
  llDeleteAllItems(list->items);
  llDeleteAllItems(list->dirs);
  vltpDestroy(list->memPool, __FILE__, __LINE__);
  list->memPool = -1;
  list->reconDir = nullptr;
  return 0;
}

// The path is appended directly to the file system name, so it has to start with a slash. A
// previous value stays in the pool until that is destroyed.
int setListObjReconDir(dcListObj_t* list, const char* path) {
  if (!poolUsable(list) || path == nullptr) return kRcNoMemory;
  list->reconDir = poolDup(list, path);
  if (list->reconDir == nullptr) return kRcNoMemory;
  list->dirChosen = 1;
  return 0;
}

// This and the two id comparisons below answer dsLESS for any mismatch, so they serve for
// searching and not for sorting. This one skips restored items but still matches synchronised
// ones.
dsCompare_t compareDeltaId(const void* data, const void* key) {
  const auto* item = static_cast<const dcListItem_t*>(data);
  return item->restored == 0 && item->deltaId == *static_cast<const uint64_t*>(key) ? dsEQUAL
                                                                                    : dsLESS;
}

dsCompare_t compareBaseId(const void* data, const void* key) {
  const auto* item = static_cast<const dcListItem_t*>(data);
  // Here it is the reverse: a synchronised item is skipped, a restored one still matches.
  return item->synchronised == 0 && item->baseId == *static_cast<const uint64_t*>(key) ? dsEQUAL
                                                                                        : dsLESS;
}

dsCompare_t compareBothIds(const void* data, const void* key) {
  const auto* item = static_cast<const dcListItem_t*>(data);
  uint64_t id = *static_cast<const uint64_t*>(key);
  if (item->restored != 0 || item->synchronised != 0) return dsLESS;
  // An id matches only while its component is missing, which keeps a second object with the same
  // id from landing on a half that is already filled.
  if (item->baseId == id && item->baseReceived == 0) return dsEQUAL;
  if (item->deltaId == id && item->deltaReceived == 0) return dsEQUAL;
  return dsLESS;
}

dsCompare_t compareFsListItem(const void* data, const void* key) {
  const auto* dir = static_cast<const dcListDir_t*>(data);
  int c = std::strcmp(dir->path, static_cast<const char*>(key));
  return c == 0 ? dsEQUAL : (c > 0 ? dsGREATER : dsLESS);
}

// The arguments are list nodes, not items. The five words are compared from index 0, and the first
// difference decides: 1,9 sorts before 2,0. Equal keys give 0.
int sortCompare(const void* a, const void* b, void*) {
  const auto* x = static_cast<const dcListItem_t*>(static_cast<const llNode_t*>(a)->data);
  const auto* y = static_cast<const dcListItem_t*>(static_cast<const llNode_t*>(b)->data);
  for (int i = 0; i < 5; ++i) {
    if (x->orderKey.word[i] != y->orderKey.word[i])
      return x->orderKey.word[i] < y->orderKey.word[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

dcListObj_t* new_dcListObj(void) {
  auto* list = static_cast<dcListObj_t*>(vltCalloc(1, sizeof(dcListObj_t), __FILE__, __LINE__));
  if (list == nullptr) return nullptr;
  list->memPool = vltpCreate(4, __FILE__, __LINE__);
  list->items = new_LinkedList(nullptr, 0);
  list->dirs = new_LinkedList(nullptr, 0);
  list->mutex = pkCreateMutex();
  // The list was zeroed at allocation, so delete_dcListObj can tell which parts were made and free
  // just those.
  if (list->memPool == -1 || list->items == nullptr || list->dirs == nullptr ||
      list->mutex == nullptr) {
    delete_dcListObj(list);
    return nullptr;
  }
  list->addListItem = addListItem;
  list->addListItemNqr = addListItemNqr;
  list->findListItem = findListItem;
  list->findListItemByBase = findListItemByBase;
  list->synchEntry = synchEntry;
  list->calculatePath = calculatePath;
  list->updListItemStatus = updListItemStatus;
  list->cleanUp = cleanUp;
  list->destroyMemPool = destroyMemPool;
  list->reconstructDeltaBase = reconstructDeltaBase;
  list->reconstructTierWinDeltaBase = reconstructTierWinDeltaBase;
  list->renameToFinalLocation = renameToFinalLocation;
  list->setListObjReconDir = setListObjReconDir;
  list->compareDeltaId = compareDeltaId;
  list->compareBaseId = compareBaseId;
  list->compareBothIds = compareBothIds;
  list->compareFsListItem = compareFsListItem;
  list->sortCompare = sortCompare;
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "new_dcListObj: New dcListObj_t created\n");
  return list;
}

// Takes no lock, so no other thread may still be using the list. Null is accepted.
void delete_dcListObj(dcListObj_t* list) {
  if (list == nullptr) return;
  if (list->items != nullptr) delete_LinkedList(list->items);
  if (list->dirs != nullptr) delete_LinkedList(list->dirs);
  if (list->mutex != nullptr) pkDestroyMutex(list->mutex);
  // -1 means the pool failed to be created or was already destroyed by destroyMemPool, so it is
  // not destroyed twice. It goes after the lists, whose nodes point into it.
  if (list->memPool != -1 && list->memPool != 0) vltpDestroy(list->memPool, __FILE__, __LINE__);
  vltFree(list, __FILE__, __LINE__);
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "delete_dcListObj: dcListObj_t deleted\n");
}
