// The name builders as far as the record's own operations and their callers
// need them. Incomplete: name spaces 1 and 8, the server-qualified and braced
// names, the actual-volume names and the volume information of the platform's
// parse are still missing.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/cstring.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"

namespace {

const char* text(const char* s) { return s != nullptr ? s : ""; }

// The field and its flag change only once the copy exists, so a failed allocation returns null and
// leaves the cache as it was.
char* keep(fileSpec_t* spec, const std::string& name, char** field, uint32_t* valid) {
  auto* copy = static_cast<char*>(mpAlloc(spec->memPool, name.size() + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, name.c_str(), name.size() + 1);
  *field = copy;
  *valid = 1;
  return copy;
}

}  // namespace

char* fmGetFullName(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->fullNameValid == 1) return spec->fullName;
  const char* fs = text(spec->fs);
  const char* hl = text(spec->hl);
  const char* ll = text(spec->ll);
  const char* d = spec->dirDelimiterStr;
  size_t dn = strlen(d);
  // With fs "/", hl "/home" and ll "/a" the prefix is empty and the name is "/home/a".
  bool leaveOut = strcmp(fs, d) == 0 && strncmp(hl, d, dn) == 0 && (hl[0] != '\0' || ll[0] != '\0');
  std::string prefix = leaveOut && spec->useVolAlias != 1 ? "" : fs;
  std::string name;
  if (prefix == d) {
    // The root delimiter is not put in front of ll: hl "" and ll "/a" give "/a", and only when
    // both are empty is the delimiter itself the name.
    if (hl[0] == '\0' && ll[0] != '\0')
      name = ll;
    else if (hl[0] == '\0' && ll[0] == '\0')
      name = d;
    else
      name = std::string(hl) + ll;
  } else {
    name = prefix;
    // fs "/home", hl "*" and ll "/a" give "/home/a"; with an empty ll the star stays in the name.
    if (!(strcmp(hl, "*") == 0 && ll[0] != '\0')) name += hl;
    name += ll;
  }
  char* made = keep(spec, name, &spec->fullName, &spec->fullNameValid);
  // fmGetFullPath sets the same flag from hl alone, so the builder that last made a name decides:
  // hl "" and ll "/abc" give 0 here and 1 there. A cached return leaves the flag untouched.
  if (made != nullptr) spec->fnIsRoot = strlen(hl) <= 1 && strlen(ll) <= 1 ? 1 : 0;
  return made;
}

char* fmGetFullPath(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->fullPathValid == 1) return spec->fullPath;
  const char* fs = text(spec->fs);
  const char* hl = text(spec->hl);
  const char* d = spec->dirDelimiterStr;
  bool leaveOut = strcmp(fs, d) == 0 && strncmp(hl, d, strlen(d)) == 0 && hl[0] != '\0';
  std::string prefix = leaveOut && spec->useVolAlias != 1 ? "" : fs;
  std::string path = prefix == d ? (hl[0] != '\0' ? std::string(hl) : std::string(d))
                                 : prefix + hl;
  char* made = keep(spec, path, &spec->fullPath, &spec->fullPathValid);
  if (made != nullptr) spec->fnIsRoot = strlen(hl) <= 1 ? 1 : 0;
  return made;
}

char* fmGetActualFullName(fileSpec_t* spec) { return fmGetFullName(spec); }

int fmSetSpecUseVolAlias(fileSpec_t* spec, uint32_t on) {
  if (spec == nullptr) return 109;
  spec->useVolAlias = on;
  // Both builders choose their prefix by useVolAlias, so names cached under the old value must be
  // rebuilt.
  spec->fullNameValid = spec->fullPathValid = spec->ntwFullNameValid = 0;
  return 0;
}

// This platform's parse fills only the file space, so nothing is taken over.
int fmParseUncName(fileSpec_t* /*spec*/, int /*followLinks*/) { return 0; }

unsigned fmCountDelimiters(const char* text, char delimiter, char escape) {
  unsigned count = 0;
  char previous = '\0';
  for (const char* p = text; p != nullptr && *p != '\0';) {
    int size = CharSize(p);
    if (size <= 0) size = 1;
    // An escape of '\0' means none; without that test the initial previous would match it and hide
    // a delimiter in first place.
    if (size == 1 && *p == delimiter && (escape == '\0' || previous != escape)) ++count;
    // A multi-byte character never counts as the escape, whatever its last byte is.
    previous = size == 1 ? *p : '\0';
    p += size;
  }
  return count;
}

// Walks as fmCountDelimiters does, so passing its nonzero count finds the last delimiter: "/a/b/c"
// counts 3 and gives "/c". A larger count gives null.
char* fmDirectoryAtCount(char* text, unsigned count, char delimiter, char escape) {
  // Count 0 gives the first delimiter byte, escaped or not.
  if (count == 0) return text != nullptr ? strchr(text, delimiter) : nullptr;
  unsigned seen = 0;
  char previous = '\0';
  for (char* p = text; p != nullptr && *p != '\0';) {
    int size = CharSize(p);
    if (size <= 0) size = 1;
    if (size == 1 && *p == delimiter && (escape == '\0' || previous != escape) && ++seen == count)
      return p;
    previous = size == 1 ? *p : '\0';
    p += size;
  }
  return nullptr;
}
