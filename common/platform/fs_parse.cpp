/*
 * Finds the file space holding a name by longest match and splits the name there. The local split
 * walks the whole mount list and keeps the longest entry that fits; the server split tries ever
 * shorter leading parts and stops at the first the table knows. Both write into buffers the caller
 * sizes, without a length check here.
 */
#include "common/platform/fs_parse.h"

#include <cstring>
#include <string>

#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"
#include "common/platform/mount_table.h"

int psParseLocalFS(const char* path, char* fs, char* remainder, volSpec_t* vol, int resolveLink,
                   char*** cache) {
  char target[kSymLinkTextMax + 1];
  std::string resolvedTarget;
  const char* work = path;
  bool resolved = false;
  // The link text is followed one level: a target that is itself a link is not resolved again.
  if (resolveLink && psIsFSSymLink(path, target)) {
    resolvedTarget = target;
    // A relative link text is relative to the link's directory.
    if (target[0] != '/') {
      const char* slash = strrchr(path, '/');
      // For a link "/data/cur" with text "v2" the directory is "/data" and the result "/data/v2".
      std::string directory = slash != nullptr ? std::string(path, slash) : std::string(".");
      resolvedTarget = directory + "/" + target;
    }
    work = resolvedTarget.c_str();
    resolved = true;
  }
  char** list = nullptr;
  bool fresh = cache == nullptr;
  if (fresh) {
    list = GetFSList(kMntAll);
  } else {
    if (*cache == nullptr) *cache = GetFSList(kMntAll);
    list = *cache;
  }
  char delimiter = vol != nullptr ? vol->dirDelimiter : '/';
  if (list == nullptr) {
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "File System list is NULL: Using %s\n", work);
    strcpy(fs, work);
    remainder[0] = '\0';
  } else {
    const char* best = nullptr;
    size_t bestLength = 0;
    for (char** p = list; *p != nullptr; ++p) {
      size_t n = strlen(*p);
      // The root needs its own test, since in "/home" the byte after "/" is 'h', no delimiter. For
      // "/home" against "/homes/x" the five bytes match, but the next is 's', so it does not hold.
      bool holds = n == 1 ? work[0] == (*p)[0]
                          : strncmp(work, *p, n) == 0 && (work[n] == '\0' || work[n] == delimiter);
      if (holds && n > bestLength) {
        best = *p;
        bestLength = n;
      }
    }
    if (best == nullptr) {
      fs[0] = '\0';
      strcpy(remainder, work);
    } else {
      strcpy(fs, best);
      strcpy(remainder, bestLength == 1 ? work : work + bestLength);
    }
    if (resolved && best != nullptr && strcmp(best, work) == 0) {
      if (TR_FS)
        trPrintf(__FILE__, __LINE__, "psParseLocalFS: SymLink was found, fs = %s to fs %s \n",
                 path, best);
      strcpy(fs, path);
    }
  }
  if (fresh) platform::freeFSList(list);
  // Set last, so the volume specification gets the link path when that replaced the mount point.
  if (vol != nullptr) fmSetVolFileSpace(vol, fs);
  return 0;
}

int psParseServerFS(volSpec_t* vol, Sess_o* sess, corrSTable_t* table, const char* node,
                    const char* name, char* fs, char* volume, char* remainder, int load) {
  fs[0] = '\0';
  volume[0] = '\0';
  remainder[0] = '\0';
  if (name[0] == '{') {
    const char* close = strchr(name + 1, '}');
    if (close == nullptr) return -1;
    size_t n = static_cast<size_t>(close - (name + 1));
    memcpy(fs, name + 1, n);
    fs[n] = '\0';
    strcpy(volume, fs);
    const char* rest = close + 1;
    if (*rest == ':') ++rest;
    strcpy(remainder, rest);
    return 0;
  }
  if (load == 1) {
    ctTempSetFromNode(table, node);
    int rc = table->ctGetTable(sess, table);
    if (rc != 0) return rc;
  }
  char delimiter = vol != nullptr ? vol->dirDelimiter : '/';
  size_t length = strlen(name);
  std::string candidate;
  for (size_t n = length; n > 0; --n) {
    // "/home/u*" is tried as "/home/u*", "/home/u", "/home" and "/".
    bool boundary = n == length || n == 1 || name[n] == delimiter || name[n] == '*';
    if (!boundary) continue;
    candidate.assign(name, n);
    if (table->ctFindItem(table, 0, candidate.c_str()) == nullptr) continue;
    strcpy(fs, candidate.c_str());
    strcpy(volume, fs);
    strcpy(remainder, n == 1 && name[0] == delimiter ? name : name + n);
    break;
  }
  if (fs[0] == '\0') strcpy(remainder, name);
  return 0;
}
