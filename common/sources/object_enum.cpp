/*
 * Hands out, one path per call, the objects named by the entries of an enumeration, and turns
 * wildcard or recursive entries into the names found on disk. A scan begins with objEnumScanBegin,
 * calls objEnumGetNextObj until it answers kObjEnumRcDone, and ends with objEnumScanEnd; the
 * handle carries the position between calls. Both overloads share the walk in nextObject, which
 * can move a path from its real volume to the snapshot volume, while ExcludeFile maps it back to
 * test the exclude patterns. The same volume matching also rewrites a list file on disk to
 * snapshot names. The remaining functions release the entries, enumerations and volumes.
 */
#include "common/sources/object_enum.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/replacement_file.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/platform/file_systems.h"

namespace {

constexpr int kMsgInternalError = 5250;
constexpr int kExpandModePlain = 1;
constexpr int kExpandModeFull = 3;

// The list is stored in names even when the call fails, so the caller must release it on both
// outcomes.
int platformExpansion(const char* dir, const char* pattern, int recursive, LinkedList_t** names,
                      int mode) {
  void* list = nullptr;
  int rc = psFileEnumEntries(dir, pattern, recursive, &list, mode);
  *names = static_cast<LinkedList_t*>(list);
  return rc;
}

// Atomic because objEnumSetExpansion may swap the function while a scan runs; nextObject loads it
// anew for each entry it expands.
std::atomic<sources::objEnumExpand_t> expansion{platformExpansion};

// Gives back the code it was passed, so a caller can report and return in one statement.
int internalError(const char* function, const std::string& text, int code, int line) {
  return sources::objEnumInternalError(function, text.c_str(), code, __FILE__, line);
}

// The format may hold at most three %s, and unused arguments are ignored. A result longer than the
// buffer is cut, not overrun.
std::string printed(const char* format, const char* a, const char* b = "", const char* c = "") {
  char buffer[4 * kObjEnumNameSize];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

// A null out is skipped, which is what lets callers pass null for outputs they don't want. Longer
// text is cut to size - 1 characters and still terminated.
void copyOut(char* out, const std::string& text, size_t size) {
  if (out == nullptr) return;
  std::snprintf(out, size, "%s", text.c_str());
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

// Null means the index is past the end, or the node carries no data; nextObject takes either as
// the end of the enumeration.
objEnumFile_t* entryAt(objEnum_t* e, uint32_t index) {
  LinkedList_t* list = e->fileList;
  if (list == nullptr) return nullptr;
  llNode_t* node = list->GetItemAt(list, index);
  return node != nullptr ? static_cast<objEnumFile_t*>(node->data) : nullptr;
}

// The name still belongs to the expansion list and is valid only until endExpansion releases that
// list.
const char* expandedAt(objEnumScanHandle_t* h, uint32_t index) {
  LinkedList_t* list = h->expandList;
  if (list == nullptr) return nullptr;
  llNode_t* node = list->GetItemAt(list, index);
  return node != nullptr ? static_cast<const char*>(node->data) : nullptr;
}

// The entry index moves on only here, not when the expansion starts, because destinationOf needs
// the current entry for every name expanded from it. The list pointer is cleared so that
// objEnumScanEnd does not release it a second time.
void endExpansion(objEnumScanHandle_t* h) {
  delete_LinkedList(h->expandList);
  h->expandList = nullptr;
  h->expanding = 0;
  h->expandIndex = 0;
  ++h->entryIndex;
}

// Only '*' counts as a wildcard in the copy variant. A non-recursive entry "a?.db" is therefore
// returned literally there, while the backup variant expands it.
bool copyVariantPattern(const char* name) { return std::strchr(name, '*') != nullptr; }
bool backupVariantPattern(const char* name) {
  return std::strchr(name, '*') != nullptr || std::strchr(name, '?') != nullptr;
}

// The volume of the list named exactly (without regard to case).
objEnumVolume_t* volumeNamed(LinkedList_t* volList, const char* name) {
  for (llNode_t* n = volList->GetNextItem(volList, nullptr); n != nullptr;
       n = volList->GetNextItem(volList, n))
    if (SearchOnVolume(n->data, name) == dsEQUAL) return static_cast<objEnumVolume_t*>(n->data);
  return nullptr;
}

// Translates base to the snapshot volume: 0 with the new base and the real
// volume, or the code (reported).
int toSnapshot(objEnumScanHandle_t* h, objEnum_t* e, bool copyVariant, const char* function,
               std::string* base, std::string* realVolume) {
  if (h->volList == nullptr)
    return internalError(function, "request for alt. volume scan but no volume list passeed.",
                         kObjEnumRcBadArg, __LINE__);
  char vol[kObjEnumNameSize], snap[kObjEnumNameSize], rest[kObjEnumNameSize];
  // For raw paths the whole path is matched against the volume names. With volume "/data" and
  // snapshot "/snap1", "/data/x" leaves the rest "/x" and becomes "/snap1/x".
  if (e->bRawPath != 0) {
    int rc = GetBestVolumeMatch(base->c_str(), h->volList, vol, snap, rest);
    if (rc != 0)
      return internalError(function, printed("GetBestVolumeMatch() for file '%s' failed.", base->c_str()),
                           rc, __LINE__);
    *realVolume = vol;
    *base = std::string(snap) + rest;
    return 0;
  }
  // Otherwise only the file space part of the path picks the volume, so the operand has to be
  // parsed first.
  int rc = 0;
  fileSpecPtr spec(parseBackOperand(base->c_str(), &rc, 1));
  if (spec == nullptr)
    return internalError(function, "Cannot allocate memory for filespec", kObjEnumRcNoMemory, __LINE__);
  const std::string fs = text(spec->fs);
  // The copy variant wants a volume named exactly like the file space, apart from case; the backup
  // variant takes the longest volume name that the file space begins with. The rest from that
  // match belongs to the file space alone, so the new base is cut from the full path by the length
  // of the volume name instead.
  if (copyVariant) {
    const objEnumVolume_t* v = volumeNamed(h->volList, fs.c_str());
    if (v == nullptr)
      return internalError(function,
                           printed("Unable to find volume '%s' for file '%s' in snap volume list",
                                   fs.c_str(), base->c_str()),
                           kObjEnumRcBadArg, __LINE__);
    std::snprintf(vol, sizeof vol, "%s", text(v->volName));
    std::snprintf(snap, sizeof snap, "%s", text(v->snapVolName));
  } else if (GetBestVolumeMatch(fs.c_str(), h->volList, vol, snap, rest) != 0) {
    return internalError(function,
                         printed("Unable to find volume '%s' for file '%s' in snap volume list",
                                 fs.c_str(), base->c_str()),
                         kObjEnumRcBadArg, __LINE__);
  }
  // The snapshot volume stands for the real one in front of the name.
  const size_t volLength = std::strlen(vol);
  *realVolume = vol;
  *base = std::string(snap) + (base->size() >= volLength ? base->substr(volLength) : "");
  return 0;
}

// The destination of an expanded name in the copy variant: the entry's
// destination with its last component replaced by the name's path below
// the entry.
std::string destinationOf(const objEnumFile_t* entry, const std::string& name) {
  // Example: if "/fs/dir/a" parses to the parts "/dir" and "/a", the destination is "/new/x" and
  // the name is "/fs/dir/a/sub/f", the text after "/dir/a/" is "sub/f" and the result is
  // "/new/sub/f".
  const std::string dest = text(entry->altLocation);
  int rc = 0;
  fileSpecPtr spec(parseBackOperand(text(entry->dirPath), &rc, 1));
  const std::string join = spec != nullptr ? std::string(text(spec->hl)) + text(spec->ll) : "";
  std::string relative;
  if (join.empty()) {
    // With no path parts to search for, only the last component of the name is kept.
    const size_t slash = name.rfind('/');
    relative = slash == std::string::npos ? name : name.substr(slash + 1);
  } else {
    // The parts are searched for inside the name rather than compared at its start, because the
    // name may begin with a snapshot volume instead of the entry's own file space. The extra 1
    // skips the slash after them, and the minimum keeps substr in range when the name ends right
    // there.
    const size_t at = name.find(join);
    relative = at == std::string::npos ? name : name.substr(std::min(name.size(), at + join.size() + 1));
  }
  if (TR_OBJENUM)
    trPrintf(__FILE__, __LINE__, "%s(): entry->pathName = '%s', HlLlPath = '%s'\n",
             "objEnumGetNextObj", text(entry->dirPath), join.c_str());
  // The last component of the destination is dropped but its slash kept; a destination without a
  // slash contributes nothing.
  const size_t last = dest.rfind('/');
  std::string out = (last == std::string::npos ? std::string() : dest.substr(0, last + 1)) + relative;
  if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): destFileName = '%s'\n", "objEnumGetNextObj", out.c_str());
  return out;
}

// The walk both variants share; destName is the copy variant's output.
int nextObject(objEnumScanHandle_t* h, objEnum_t* e, char* objPath, char* volName, uint8_t* kind,
               char* destName, bool copyVariant) {
  // Each pass of the loop either serves the next name of a running expansion or takes up the next
  // entry. Excluded names and finished expansions go round again, so a call returns only with a
  // path, an error or the end. The kind and the volume name are written only when an entry is
  // taken up: later calls that serve names of the same expansion leave them untouched, and the
  // caller must keep the earlier values.
  static const char kFunction[] = "objEnumGetNextObj";
  if (h == nullptr || e == nullptr || objPath == nullptr)
    return internalError(kFunction, "Invalid parameter passed", kObjEnumRcBadArg, __LINE__);
  // Cleared on every call, so an entry without a destination, or the end of the scan, leaves an
  // empty text and not the previous answer.
  if (destName != nullptr) destName[0] = '\0';
  for (;;) {
    if (h->expanding != 0) {
      const char* name = expandedAt(h, h->expandIndex);
      if (name == nullptr) {
        endExpansion(h);
        continue;
      }
      // Advanced before the exclude test, so that a skipped name is not met again on the next
      // pass.
      ++h->expandIndex;
      if (!copyVariant) {
        int excluded = 0;
        int rc = ExcludeFile(name, e, h->volList, &excluded);
        if (rc != 0)
          return internalError(kFunction, printed("ExcludeFile() failed for path '%s'", name), rc,
                               __LINE__);
        if (excluded != 0) {
          if (TR_OBJENUM)
            trPrintf(__FILE__, __LINE__, "%s(): Skipping excluded file '%s'\n", kFunction, name);
          continue;
        }
      } else if (destName != nullptr) {
        // The entry index still points at the entry being expanded, so its destination can be
        // combined with each name.
        const objEnumFile_t* entry = entryAt(e, h->entryIndex);
        if (entry != nullptr && text(entry->altLocation)[0] != '\0')
          copyOut(destName, destinationOf(entry, name), kObjEnumNameSize);
      }
      copyOut(objPath, name, kObjEnumNameSize);
      if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): returning file '%s'\n", kFunction, name);
      return 0;
    }
    objEnumFile_t* entry = entryAt(e, h->entryIndex);
    // Nothing moves at the end, so further calls with the same list give the same answer.
    if (entry == nullptr) return kObjEnumRcDone;
    if (kind != nullptr) *kind = entry->objKind;
    if (copyVariant && destName != nullptr) copyOut(destName, text(entry->altLocation), kObjEnumNameSize);
    std::string base = text(entry->dirPath);
    // The alternate location has two roles: in the backup variant it replaces the directory to
    // read from, in the copy variant it is the destination and the directory stays as it is.
    if (!copyVariant && text(entry->altLocation)[0] != '\0') {
      base = entry->altLocation;
      if (TR_OBJENUM)
        trPrintf(__FILE__, __LINE__, "%s(): Use alternate location '%s'\n", kFunction, base.c_str());
    }
    if (e->bAltVolume != 0) {
      std::string realVolume;
      int rc = toSnapshot(h, e, copyVariant, kFunction, &base, &realVolume);
      // The entry index has not moved yet, so a call repeated after this failure meets the same
      // entry again. The same holds when the expansion below fails.
      if (rc != 0) return rc;
      copyOut(volName, realVolume, kObjEnumVolumeSize);
    }
    const char* pattern = text(entry->fileName);
    const bool wild = copyVariant ? copyVariantPattern(pattern) : backupVariantPattern(pattern);
    // A plain name is returned as built, without looking whether it exists; only wildcards and
    // recursive entries go to the disk.
    if (!wild && entry->recursive == 0) {
      // Moved first, so the continue for an excluded path goes on to the next entry instead of
      // looping on this one.
      ++h->entryIndex;
      const std::string path = base + "/" + pattern;
      if (!copyVariant) {
        int excluded = 0;
        int rc = ExcludeFile(path.c_str(), e, h->volList, &excluded);
        if (rc != 0)
          return internalError(kFunction, printed("ExcludeFile() failed for path '%s'", path.c_str()),
                               rc, __LINE__);
        if (excluded != 0) {
          if (TR_OBJENUM)
            trPrintf(__FILE__, __LINE__, "%s(): Skipping excluded file '%s'\n", kFunction, path.c_str());
          continue;
        }
      }
      copyOut(objPath, path, kObjEnumNameSize);
      return 0;
    }
    LinkedList_t* names = nullptr;
    const int mode = e->bExpandMode != 0 ? kExpandModeFull : kExpandModePlain;
    int rc = expansion.load()(base.c_str(), pattern, static_cast<int>(entry->recursive), &names, mode);
    if (rc != 0) {
      delete_LinkedList(names);
      return internalError(kFunction,
                           printed(copyVariant
                                       ? "dsFileEnumEntries() failed for path '%s' file '%s' recursive '%s'"
                                       : "psFileEnumEntries() failed for path '%s' file '%s' recursive '%s'",
                                   base.c_str(), pattern, entry->recursive != 0 ? "YES" : "NO"),
                           rc, __LINE__);
    }
    if (names == nullptr || names->GetNumItems(names) == 0) {
      // Nothing matched: the pattern itself stands for the entry, once.
      delete_LinkedList(names);
      char count[64];
      std::snprintf(count, sizeof count, "Unable to get item '%d' in expand list", 0);
      // Code 0 makes this a logged message only; the call still succeeds with the pattern as its
      // path.
      internalError(kFunction, count, 0, __LINE__);
      ++h->entryIndex;
      copyOut(objPath, base + "/" + pattern, kObjEnumNameSize);
      return 0;
    }
    // The handle owns the list from here on. No name is returned yet: the loop starts over, and
    // the first name takes the same route through exclusion and destination as all later ones.
    h->expandList = names;
    h->expanding = 1;
    h->expandIndex = 0;
  }
}

}  // namespace

namespace sources {

// If no message text could be built, nothing is logged or traced, but the code still reaches the
// caller.
int objEnumInternalError(const char* function, const char* text, int code, const char* file,
                         int line) {
  char* message = nullptr;
  nlsprintf(message, kMsgInternalError, function, text, code, file, line);
  if (message != nullptr) {
    LogMsg(message);
    if (TR_OBJENUM) trPrintf(file, line, "%s", message);
    vltFree(message, __FILE__, __LINE__);
  }
  return code;
}

// Null puts the platform's own expansion back. An expansion already under way keeps the list it
// has.
void objEnumSetExpansion(objEnumExpand_t expand) {
  expansion.store(expand != nullptr ? expand : platformExpansion);
}

}  // namespace sources

// The volume list is borrowed: it must outlive the scan, and objEnumScanEnd does not release it.
// It may be null as long as the enumeration does not ask for the alternate volume.
int objEnumScanBegin(objEnumScanHandle_t** handle, LinkedList_t* volList) {
  if (handle == nullptr) return kObjEnumRcBadArg;
  auto* h = static_cast<objEnumScanHandle_t*>(vltMalloc(sizeof(objEnumScanHandle_t), __FILE__, __LINE__));
  *handle = h;
  if (h == nullptr) return kObjEnumRcNoMemory;
  // All zero is the starting state: first entry, no expansion running, no list held.
  std::memset(h, 0, sizeof *h);
  h->volList = volList;
  if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): being object enumeration scan.\n", "objEnumScanBegin");
  return 0;
}

// The backup variant, which applies the exclude list. The overloads differ only in the type of the
// last argument, so a bare nullptr there is ambiguous and needs a cast.
int objEnumGetNextObj(objEnumScanHandle_t* handle, objEnum_t* enumP, char* objPath, char* volName,
                      uint8_t* objKind) {
  return nextObject(handle, enumP, objPath, volName, objKind, nullptr, false);
}

// The copy variant: it ignores the exclude list and reports a destination in place of the object
// kind. A destName that is not null must hold kObjEnumNameSize characters.
int objEnumGetNextObj(objEnumScanHandle_t* handle, objEnum_t* enumP, char* objPath, char* volName,
                      char* destName) {
  return nextObject(handle, enumP, objPath, volName, nullptr, destName, true);
}

void objEnumScanEnd(objEnumScanHandle_t* handle) {
  if (handle == nullptr) return;
  // A scan given up in the middle of an expansion still holds its list here.
  delete_LinkedList(handle->expandList);
  vltFree(handle, __FILE__, __LINE__);
}

// The entry owns its four texts, so each must be its own tracked allocation, not shared with
// another entry or a literal.
int objEnumDeleteFileEntry(objEnumFile_t* entry) {
  if (entry == nullptr) return 0;
  for (char* t : {entry->dirPath, entry->fileName, entry->altLocation, entry->extra})
    if (t != nullptr) vltFree(t, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
  return 0;
}

void objEnumDeleteFileEntryData(void* entry) { objEnumDeleteFileEntry(static_cast<objEnumFile_t*>(entry)); }

// Releases the name, both lists and the block itself, so no scan may still be using the
// enumeration.
int objEnumDeleteEnumEntry(objEnum_t* enumP) {
  if (enumP == nullptr) return 0;
  if (enumP->enumName != nullptr) vltFree(enumP->enumName, __FILE__, __LINE__);
  delete_LinkedList(enumP->fileList);
  delete_LinkedList(enumP->excludeList);
  vltFree(enumP, __FILE__, __LINE__);
  return 0;
}

void objEnumDeleteEnumEntryData(void* enumP) { objEnumDeleteEnumEntry(static_cast<objEnum_t*>(enumP)); }

void objEnumDeleteVolumeData(void* volume) {
  auto* v = static_cast<objEnumVolume_t*>(volume);
  if (v == nullptr) return;
  if (v->volName != nullptr) vltFree(v->volName, __FILE__, __LINE__);
  if (v->snapVolName != nullptr) vltFree(v->snapVolName, __FILE__, __LINE__);
  vltFree(v, __FILE__, __LINE__);
}

// The result describes the item relative to volName: dsGREATER when the item's name sorts after
// it. An item without a name compares as empty text, but volName itself must not be null.
int SearchOnVolume(const void* item, const void* volName) {
  const int c = strcasecmp(text(static_cast<const objEnumVolume_t*>(item)->volName),
                           static_cast<const char*>(volName));
  return c == 0 ? dsEQUAL : c > 0 ? dsGREATER : dsLESS;
}

// Picks the longest volume name that path begins with, ignoring case. With volumes "/" and
// "/data", the path "/data/f" matches both; length 5 beats 1 and the rest is "/f". All three
// outputs must hold kObjEnumNameSize characters.
int GetBestVolumeMatch(const char* path, LinkedList_t* volList, char* volName, char* snapVolName,
                       char* rest) {
  static const char kFunction[] = "GetBestVolumeMatch";
  if (path == nullptr || volList == nullptr || volName == nullptr || snapVolName == nullptr ||
      rest == nullptr)
    return internalError(kFunction, "Invalid parameter passed", kObjEnumRcBadArg, __LINE__);
  // Only this output is cleared up front; without a match the other two keep whatever they held
  // and must not be read.
  volName[0] = '\0';
  size_t best = 0;
  bool found = false;
  for (llNode_t* n = volList->GetNextItem(volList, nullptr); n != nullptr;
       n = volList->GetNextItem(volList, n)) {
    const auto* v = static_cast<const objEnumVolume_t*>(n->data);
    const char* name = text(v->volName);
    const size_t length = std::strlen(name);
    // An empty name would match every path and is passed over. Of two equally long matches the
    // first in the list stays.
    if (length == 0 || strncasecmp(name, path, length) != 0 || (found && length <= best)) continue;
    best = length;
    found = true;
    copyOut(volName, name, kObjEnumNameSize);
    copyOut(snapVolName, text(v->snapVolName), kObjEnumNameSize);
    copyOut(rest, path + length, kObjEnumNameSize);
  }
  if (!found) {
    if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "%s(): did not find a match\n", kFunction);
    // A missing match is only traced here; the callers in this code log it themselves.
    return kObjEnumRcNoVolume;
  }
  if (TR_SNAPSHOT)
    trPrintf(__FILE__, __LINE__, "%s(): Found volume '%s' snapVol '%s' path '%s'\n", kFunction, volName,
             snapVolName, path);
  return 0;
}

int ExcludeFile(const char* path, objEnum_t* enumP, LinkedList_t* volList, int* excluded) {
  static const char kFunction[] = "ExcludeFile";
  if (excluded == nullptr || path == nullptr || enumP == nullptr)
    return internalError(kFunction, "Invalid parameter passed", kObjEnumRcBadArg, __LINE__);
  *excluded = 0;
  LinkedList_t* patterns = enumP->excludeList;
  // Checked before any volume lookup, so an enumeration without patterns needs no volume list
  // here.
  if (patterns == nullptr || patterns->GetNumItems(patterns) == 0) return 0;
  std::string real = path;
  if (enumP->bAltVolume != 0) {
    // The patterns are matched against real names, so a snapshot path is turned back first: with
    // snapshot "/snap1" of "/data", "/snap1/tmp/a" is tested as "/data/tmp/a". The first volume
    // whose snapshot name begins the path is taken, and volumes without a snapshot name are passed
    // over.
    const objEnumVolume_t* on = nullptr;
    if (volList != nullptr)
      for (llNode_t* n = volList->GetNextItem(volList, nullptr); n != nullptr && on == nullptr;
           n = volList->GetNextItem(volList, n)) {
        const auto* v = static_cast<const objEnumVolume_t*>(n->data);
        const size_t length = std::strlen(text(v->snapVolName));
        if (length != 0 && std::strncmp(text(v->snapVolName), path, length) == 0) on = v;
      }
    // Without the real name the patterns can't be tested, so this is an error rather than "not
    // excluded".
    if (on == nullptr)
      return internalError(kFunction, "request for alt. volume scan but no volume list passeed.",
                           kObjEnumRcBadArg, __LINE__);
    real = std::string(text(on->volName)) + (path + std::strlen(text(on->snapVolName)));
  }
  char name[kObjEnumNameSize];
  int unc = 0, longUnc = 0;
  // If the name can't be converted, the patterns are tested against the real path as it stands.
  if (psGetNonUncName(real.c_str(), name, sizeof name, &unc, &longUnc) != 0)
    copyOut(name, real, sizeof name);
  for (llNode_t* n = patterns->GetNextItem(patterns, nullptr); n != nullptr;
       n = patterns->GetNextItem(patterns, n)) {
    const auto* x = static_cast<const objEnumExclude_t*>(n->data);
    // Only the answer 1 counts as a match; any other leaves the file included. One matching
    // pattern is enough to end the search.
    if (mxMatch(x->program, name, x->set, 0) == 1) {
      *excluded = 1;
      if (TR_OBJENUM)
        trPrintf(__FILE__, __LINE__, "%s(): File '%s' excluded from object enumeration.\n", kFunction,
                 name);
      break;
    }
  }
  return 0;
}

int objEnumAuditFileSub(const char* listFile, uint8_t flags, LinkedList_t* volList) {
  static const char kFunction[] = "objEnumAuditFileSub";
  // Without this flag the list file is left as it is, and the other arguments are not even
  // checked.
  if ((flags & 0x01) == 0) return 0;
  if (listFile == nullptr || volList == nullptr)
    return internalError(kFunction, "Invalid parameter passed", kObjEnumRcBadArg, __LINE__);
  FILE* in = std::fopen(listFile, "r");
  if (in == nullptr)
    return internalError(kFunction, printed("Can't open temp file '%s' for read\n", listFile),
                         kObjEnumRcCannotOpen, __LINE__);
  // The rewritten list goes to a new file beside the old one and replaces it
  // only once it is whole: a failure part-way leaves the old list.
  core::ReplacementFile out(listFile);
  if (out.file() == nullptr) {
    std::fclose(in);
    return internalError(kFunction, printed("Can't open temp file '%s' for write\n", listFile),
                         kObjEnumRcCannotOpen, __LINE__);
  }
  char line[kObjEnumNameSize], vol[kObjEnumNameSize], snap[kObjEnumNameSize], rest[kObjEnumNameSize];
  int rc = 0;
  // fgets keeps the line end, so it travels in rest and the new line is terminated like the old
  // one: "/data/f" becomes "/snap1/f" with the same ending.
  while (std::fgets(line, sizeof line, in) != nullptr) {
    rc = GetBestVolumeMatch(line, volList, vol, snap, rest);
    if (rc != 0) {
      internalError(kFunction, printed("GetBestVolumeMatch() for file '%s' failed.", line), rc, __LINE__);
      // One line without a matching volume gives up the whole rewrite, since the code is returned
      // before the commit.
      break;
    }
    // The volume matched but has no snapshot name: the line is left out of the new list and the
    // loop goes on.
    if (snap[0] == '\0') {
      if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): can't find an entry for volume '%s'\n", kFunction, vol);
      continue;
    }
    if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): Substituting volume '%s'\n", kFunction, snap);
    if (std::fputs(snap, out.file()) < 0 || std::fputs(rest, out.file()) < 0) {
      rc = kObjEnumRcCannotOpen;
      break;
    }
    if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): Writing new entry: %s%s", kFunction, snap, rest);
  }
  // fgets returns null both at the end and on a read error, so the stream is asked before it is
  // closed. Otherwise a list read only in part would replace the full one.
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (rc == 0 && readFailed) rc = kObjEnumRcCannotOpen;
  if (rc != 0) return rc;
  if (!out.commit())
    return internalError(kFunction, printed("Can't open temp file '%s' for write\n", listFile),
                         kObjEnumRcCannotOpen, __LINE__);
  return 0;
}
