#include "common/files/file_spec_names.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "common/core/cstring.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/platform/files.h"
#include "common/platform/fs_parse.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcInvalidParm = 109;

// Target-service types that change the directory path's prefix.
constexpr uint16_t kTsaServerNames = 0;
constexpr uint16_t kTsaDirectoryTree = 6;
constexpr uint16_t kTsaServerSpecific = 8;
// The dot-delimited name space whose names are stored reversed.
constexpr uint32_t kNameSpaceDotted = 8;

constexpr char kServerSpecificInfo[] = "SERVER SPECIFIC INFO:";
constexpr char kDirectoryTreeRoot[] = "NDS:";
constexpr char kEscape = '\\';

const char* text(const char* s) { return s != nullptr ? s : ""; }
bool isEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }
// Byte loops: the texts compared on every build are a delimiter or a star,
// a character or two, where a library call costs more than the comparison.
bool startsWith(const char* s, const char* prefix) {
  if (s == nullptr) return false;
  for (; *prefix != '\0'; ++s, ++prefix)
    if (*s != *prefix) return false;
  return true;
}
bool sameText(const char* s, const char* t) {
  for (; *t != '\0'; ++s, ++t)
    if (*s != *t) return false;
  return *s == '\0';
}
// Looks at no more than the first character: an ASCII byte is one character
// in every code set we run under, so only a longer first character asks the
// code set.
bool atMostOneChar(const char* s) {
  if (s[0] == '\0' || s[1] == '\0') return true;
  if (static_cast<unsigned char>(s[0]) < 0x80) return false;
  return *CharAdv(s) == '\0';
}

// The pieces of a name, joined once into the pool so that a builder makes one
// allocation. The drive prefix is held here, so a Pieces is never copied.
class Pieces {
 public:
  Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  void add(std::string_view s) { part_[count_++] = {s.data(), s.size()}; }
  void add(const char* s) { add(std::string_view(text(s))); }
  void addDrive(char letter) {
    drive_[0] = letter;
    drive_[1] = ':';
    add(std::string_view(drive_, 2));
  }
  void clear() { count_ = 0; }

  // Whether the pieces joined spell s exactly.
  bool spells(const char* s) const {
    for (size_t i = 0; i < count_; ++i)
      for (size_t k = 0; k < part_[i].size; ++k)
        if (*s++ != part_[i].data[k]) return false;
    return *s == '\0';
  }

  char* join(int pool) const {
    size_t length = 0;
    for (size_t i = 0; i < count_; ++i) length += part_[i].size;
    auto* out = static_cast<char*>(mpAlloc(pool, length + 1));
    if (out == nullptr) return nullptr;
    char* end = out;
    for (size_t i = 0; i < count_; ++i) {
      memcpy(end, part_[i].data, part_[i].size);
      end += part_[i].size;
    }
    *end = '\0';
    return out;
  }

 private:
  // Only the first count_ are set: a builder makes a Pieces on every call, and
  // clearing eight views each time cost more than the join.
  struct Part {
    const char* data;
    size_t size;
  };
  Part part_[8];
  size_t count_ = 0;
  char drive_[2] = {};
};

// The volume a name is built on: the record's own, or the real one saved
// while the alias is in use.
struct VolumeNames {
  const char* fs;
  const char* volume;
  char driveLetter;
  bool actual;
};

VolumeNames ownVolume(const fileSpec_t* spec) {
  return {text(spec->fs), text(spec->volume), spec->driveLetter, false};
}

VolumeNames actualVolume(const fileSpec_t* spec) {
  return {text(spec->actualVolName), text(spec->actualVolume), spec->actualDriveLetter, true};
}

// The file-space part of the ordinary names: a virtual mount point's volume
// with its second character made a slash, the drive prefix of a local file
// space, or the file space itself.
void addVolumePrefix(Pieces& pieces, const fileSpec_t* spec, const VolumeNames& names) {
  if (spec->fsIsVMP) {
    std::string_view volume(names.volume);
    // A volume too short to have a second character is taken as it is.
    if (volume.size() < 2) {
      pieces.add(volume);
    } else {
      pieces.add(volume.substr(0, 1));
      pieces.add("/");
      pieces.add(volume.substr(2));
    }
  } else if (spec->fsIsLocal && names.driveLetter != 0) {
    pieces.addDrive(names.driveLetter);
  } else {
    pieces.add(names.fs);
  }
}

// Dot-delimited names are reversed after they are joined; a failed reversal
// fails the builder.
bool reverseWhenDotted(const fileSpec_t* spec, char* name) {
  return spec->nameSpace != kNameSpaceDotted || fmNDSReverse(name) == 0;
}

// ---- Full name ----------------------------------------------------------------

// buildFullName's name for the ordinary record (its own volume, no alias, no
// virtual mount point or drive prefix, names not dotted, a delimiter of one
// character), the pieces held in locals: the same name in fewer steps on the
// path every object takes.
char* plainFullName(fileSpec_t* spec, const char* fs, const char* hl, const char* ll, char d) {
  const bool fsIsDelimiter = fs[0] == d && fs[1] == '\0';
  // A root file space shares its delimiter with a path that starts with it.
  const bool leftOut = fsIsDelimiter && hl[0] == d;
  const char* parts[3];
  size_t count = 0;
  if (fsIsDelimiter && !leftOut) {
    if (hl[0] == '\0' && ll[0] != '\0') {
      parts[count++] = ll;
    } else if (hl[0] == '\0') {
      parts[count++] = fs;  // the delimiter alone
    } else {
      parts[count++] = hl;
      parts[count++] = ll;
    }
  } else {
    if (!leftOut) parts[count++] = fs;
    // A star path in front of a name stands for the file space's own level.
    if (!(hl[0] == '*' && hl[1] == '\0' && ll[0] != '\0')) parts[count++] = hl;
    parts[count++] = ll;
  }
  // One to three pieces: the unused ones are empty.
  const char* second = count > 1 ? parts[1] : "";
  const char* third = count > 2 ? parts[2] : "";
  const size_t first = core::textLength(parts[0]), middle = core::textLength(second),
               last = core::textLength(third);
  auto* name = static_cast<char*>(mpAlloc(spec->memPool, first + middle + last + 1));
  if (name == nullptr) return nullptr;
  core::copyBytes(name, parts[0], first);
  core::copyBytes(name + first, second, middle);
  core::copyBytes(name + first + middle, third, last + 1);
  spec->fnIsRoot = atMostOneChar(hl) && atMostOneChar(ll) ? 1 : 0;
  return name;
}

// Whether the record's own full name is an ordinary one (plainFullName's).
bool plainNamed(const fileSpec_t* spec) {
  const char* delimiter = spec->dirDelimiterStr;
  return spec->useVolAlias != 1 && !spec->fsIsVMP && !(spec->fsIsLocal && spec->driveLetter != 0) &&
         spec->nameSpace != kNameSpaceDotted && delimiter[0] != '\0' && delimiter[1] == '\0';
}

char* buildFullName(fileSpec_t* spec, const VolumeNames& names) {
  const char* delimiter = spec->dirDelimiterStr;
  const char* hl = text(spec->hl);
  const char* ll = text(spec->ll);
  // A root file space shares its delimiter with a path that starts with it.
  bool leftOut = sameText(names.fs, delimiter) && startsWith(hl, delimiter) &&
                 !(hl[0] == '\0' && ll[0] == '\0');
  Pieces pieces;
  if (!names.actual && spec->useVolAlias == 1)
    pieces.add(names.fs);
  else if (!leftOut)
    addVolumePrefix(pieces, spec, names);
  if (pieces.spells(delimiter)) {
    pieces.clear();
    if (hl[0] == '\0' && ll[0] != '\0') {
      pieces.add(ll);
    } else if (hl[0] == '\0' && ll[0] == '\0') {
      pieces.add(delimiter);
    } else {
      pieces.add(hl);
      pieces.add(ll);
    }
  } else {
    // A star path in front of a name stands for the file space's own level.
    bool starPath = !names.actual && sameText(hl, "*") && ll[0] != '\0';
    if (!starPath) pieces.add(hl);
    pieces.add(ll);
  }
  char* name = pieces.join(spec->memPool);
  if (name == nullptr || !reverseWhenDotted(spec, name)) return nullptr;
  spec->fnIsRoot = atMostOneChar(hl) && atMostOneChar(ll) ? 1 : 0;
  return name;
}

// ---- Full path ----------------------------------------------------------------

void addServerPrefix(Pieces& pieces, const fileSpec_t* spec) {
  pieces.add(spec->serverName);
  pieces.add(spec->srvDelimiterStr);
}

char* buildFullPath(fileSpec_t* spec, const VolumeNames& names) {
  const char* delimiter = spec->dirDelimiterStr;
  const char* hl = text(spec->hl);
  bool leftOut = sameText(names.fs, delimiter) && startsWith(hl, delimiter) && hl[0] != '\0';
  Pieces pieces;
  if (!names.actual && spec->useVolAlias == 1) {
    pieces.add(names.fs);
  } else if (spec->tsaType == kTsaServerNames) {
    addServerPrefix(pieces, spec);
    if (!leftOut) pieces.add(names.fs);
  } else if (spec->tsaType == kTsaServerSpecific && !names.actual) {
    addServerPrefix(pieces, spec);
    pieces.add(kServerSpecificInfo);
  } else if (spec->tsaType == kTsaDirectoryTree) {
    addServerPrefix(pieces, spec);
    pieces.add(kDirectoryTreeRoot);
  } else if (!leftOut) {
    addVolumePrefix(pieces, spec, names);
  }
  if (pieces.spells(delimiter)) {
    pieces.clear();
    pieces.add(hl[0] != '\0' ? hl : delimiter);
  } else {
    pieces.add(hl);
  }
  char* path = pieces.join(spec->memPool);
  if (path == nullptr) return nullptr;
  spec->fnIsRoot = atMostOneChar(hl) ? 1 : 0;
  return path;
}

// ---- Edits ------------------------------------------------------------------

void clearCaches(fileSpec_t* spec) {
  spec->fullNameValid = 0;
  spec->fullPathValid = 0;
  spec->ntwFullNameValid = 0;
}

int concat(int pool, fileSpec_t* spec, const char* s, int which, bool everyKind) {
  if (spec == nullptr) return kRcInvalidParm;
  char** part = nullptr;
  bool pathChanges = false;
  Pieces pieces;
  switch (which) {
    case kConCatFileSpace:
      part = &spec->fs;
      pathChanges = true;
      break;
    case kConCatPathName:
      part = &spec->hl;
      pathChanges = true;
      break;
    case kConCatFileName:
      part = &spec->ll;
      break;
    case kConCatAltPathName:
      if (everyKind) part = &spec->altPathName;
      pathChanges = everyKind;
      break;
    case kConCatAltFileName:
      if (everyKind) part = &spec->altFileName;
      break;
    case kConCatServerFileSpace:
      if (everyKind) {
        part = &spec->fs;
        pathChanges = true;
        pieces.add(spec->dirDelimiterStr);
        pieces.add(spec->serverName);
        pieces.add(spec->srvDelimiterStr);
        pieces.add(spec->fs);
      }
      break;
    default:
      break;
  }
  if (part != nullptr) {
    if (which != kConCatServerFileSpace) {
      pieces.add(*part);
      pieces.add(s);
    }
    char* joined = pieces.join(pool);
    if (joined == nullptr) return kRcNoMemory;
    *part = joined;
  }
  if (pathChanges) spec->fullPathValid = 0;
  spec->fullNameValid = 0;
  spec->ntwFullNameValid = 0;
  return 0;
}

// A tracked copy of s; null when the heap is exhausted.
char* heapCopy(const char* s) {
  size_t size = strlen(s) + 1;
  auto* copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (copy != nullptr) memcpy(copy, s, size);
  return copy;
}

// The last counted delimiter of s, or null.
char* lastDelimiter(char* s, char delim, char esc) {
  return fmDirectoryAtCount(s, fmCountDelimiters(s, delim, esc), delim, esc);
}

int moveHLtoLLPlain(fileSpec_t* spec) {
  char* at = lastDelimiter(spec->hl, spec->dirDelimiter, spec->escapeChar);
  if (at == nullptr) return 0;
  if (int rc = fmSetFileName(spec, at); rc != 0) return rc;
  // hl is not empty here, so it is the record's own string and may be cut.
  *at = '\0';
  return 0;
}

// Dotted names are stored leaf first: the last directory is found on the
// reversed path and the rest turned back.
int moveHLtoLLDotted(fileSpec_t* spec) {
  char* work = heapCopy(spec->hl);
  if (work == nullptr) return kRcNoMemory;
  int rc = fmNDSReverse(work);
  char* at = rc == 0 ? lastDelimiter(work, spec->dirDelimiter, spec->escapeChar) : nullptr;
  if (at != nullptr) {
    rc = fmSetFileName(spec, at);
    if (rc == 0) {
      *at = '\0';
      rc = fmNDSReverse(work);
    }
    if (rc == 0) rc = fmSetPathName(spec, work);
  }
  vltFree(work, __FILE__, __LINE__);
  return rc;
}

void upperCase(char* s) {
  for (char* p = s; p != nullptr && *p != '\0';) {
    int size = CharSize(p);
    if (size > 1) {
      // A byte inside a multi-byte character is no character of its own.
      p += size;
      continue;
    }
    int c = static_cast<unsigned char>(*p);
    int upper = toupper(c);
    if ((islower(c) || upper != c) && tolower(upper) == c) *p = static_cast<char>(upper);
    ++p;
  }
}

// psParseLocalFS writes the file space and the remainder of the path, or of a
// link's target made absolute against the link's directory: room for the name
// and a whole link text covers both.
size_t parseBufferSize(const char* fs) { return strlen(fs) + kSymLinkTextMax + 2; }

void takeVolume(fileSpec_t* spec, const volSpec_t* vol, const char* parsedFs) {
  clientOptions* options = optGetThreadOptionP();
  if (options == nullptr || options->asNodeName[0] == '\0') fmSetFileSpace(spec, parsedFs);
  fmSetNTWServer(spec, vol->serverName);
  fmSetVolume(spec, vol->volume);
  fmSetDriveLetter(spec, vol->driveLetter);
  fmSetFsIsUncName(spec, vol->fsIsUncName);
  fmSetFsIsLocal(spec, vol->fsIsLocal);
  fmSetFsIsVMP(spec, vol->fsIsVMP);
  fmSetMntPntFlag(spec, vol->mntPntFlag);
  fmSetAfsDfsFS(spec, vol->afsDfsFS);
}

}  // namespace

// ---- Name builders ----------------------------------------------------------

char* fmGetFullName(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->fullNameValid == 1) return spec->fullName;
  char* name = plainNamed(spec) ? plainFullName(spec, text(spec->fs), text(spec->hl),
                                                text(spec->ll), spec->dirDelimiterStr[0])
                                 : buildFullName(spec, ownVolume(spec));
  if (name == nullptr) return nullptr;
  spec->fullName = name;
  spec->fullNameValid = 1;
  return name;
}

char* fmGetFullPath(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->fullPathValid == 1) return spec->fullPath;
  char* path = buildFullPath(spec, ownVolume(spec));
  if (path == nullptr) return nullptr;
  spec->fullPath = path;
  spec->fullPathValid = 1;
  return path;
}

char* fmGetNTWFullName(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->ntwFullNameValid == 1) return spec->ntwFullName;
  const char* fs = text(spec->fs);
  const char* hl = text(spec->hl);
  const char* ll = text(spec->ll);
  const char* server = text(spec->serverName);
  bool leftOut = strcmp(fs, spec->dirDelimiterStr) == 0 && (hl[0] != '\0' || ll[0] != '\0');
  Pieces pieces;
  if (fs[0] != '/') {
    pieces.add(server);
    pieces.add("\\");
  }
  if (!leftOut) pieces.add(spec->useVolAlias ? text(spec->actualVolName) : fs[0] == '/' ? fs + 1 : fs);
  pieces.add(hl);
  pieces.add(ll);
  char* name = pieces.join(spec->memPool);
  if (name == nullptr) return nullptr;
  if (spec->nameSpace == kNameSpaceDotted) {
    // The server's part stays in front; what follows it is reversed.
    size_t from = strlen(server) + 1;
    if (from <= strlen(name) && fmNDSReverse(name + from) != 0) return nullptr;
  }
  spec->ntwFullName = name;
  spec->ntwFullNameValid = 1;
  return name;
}

char* fmGetFullBracedName(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  Pieces pieces;
  pieces.add("{");
  addVolumePrefix(pieces, spec, ownVolume(spec));
  pieces.add("}");
  pieces.add(spec->hl);
  pieces.add(spec->ll);
  return pieces.join(spec->memPool);
}

char* fmGetActualFullName(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->useVolAlias == 0) return fmGetFullName(spec);
  char* name = buildFullName(spec, actualVolume(spec));
  if (name != nullptr) spec->actualFullName = name;
  return name;
}

char* fmGetActualFullPath(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  if (spec->useVolAlias == 0) return fmGetFullPath(spec);
  char* path = buildFullPath(spec, actualVolume(spec));
  if (path != nullptr) spec->actualFullPath = path;
  return path;
}

// ---- Name editing -------------------------------------------------------------

int fmConCat(fileSpec_t* spec, const char* s, int which) {
  if (spec == nullptr) return kRcInvalidParm;
  return concat(spec->memPool, spec, s, which, true);
}

int fmMPConCat(int pool, fileSpec_t* spec, const char* s, int which) {
  return concat(pool, spec, s, which, false);
}

int fmMoveHLtoLL(fileSpec_t* spec) {
  if (spec == nullptr) return kRcInvalidParm;
  if (isEmpty(spec->hl)) return 0;
  int rc = spec->nameSpace == kNameSpaceDotted ? moveHLtoLLDotted(spec) : moveHLtoLLPlain(spec);
  clearCaches(spec);
  return rc;
}

int fmSwapAltName(fileSpec_t* spec) {
  if (spec == nullptr) return kRcInvalidParm;
  // Every string is the pool's, so exchanging the pointers is the exchange of
  // copies.
  char* hl = spec->hl;
  char* ll = spec->ll;
  spec->hl = spec->altPathName;
  spec->ll = spec->altFileName;
  spec->altPathName = hl;
  spec->altFileName = ll;
  clearCaches(spec);
  return 0;
}

int fmSetSpecUseVolAlias(fileSpec_t* spec, uint32_t on) {
  if (spec == nullptr) return kRcInvalidParm;
  // The switch toggles: run for the state the record is in already, it would
  // move the names onto the alias (or off it) while the flag stays as it was.
  if ((spec->useVolAlias != 0) != (on != 0)) {
    if (int rc = fmUseVolNameAlias(spec); rc != 0) return rc;
  }
  spec->useVolAlias = on;
  clearCaches(spec);
  return 0;
}

int fmUpperCaseFullName(fileSpec_t* spec) {
  if (spec == nullptr) return kRcInvalidParm;
  upperCase(spec->hl);
  upperCase(spec->ll);
  return 0;
}

int fmParseUncName(fileSpec_t* spec, int followLinks) {
  if (spec == nullptr) return kRcInvalidParm;
  if (spec->fsNameGiven == 1 || spec->useVolAlias == 1 || !isEmpty(spec->volume) ||
      isEmpty(spec->fs))
    return 0;
  volSpec_t* vol = fmNewVolSpec("");
  if (vol == nullptr) return kRcNoMemory;
  size_t size = parseBufferSize(spec->fs);
  auto* parsedFs = static_cast<char*>(vltCalloc(2, size, __FILE__, __LINE__));
  if (parsedFs == nullptr) {
    fmDeleteVolSpec(vol);
    return kRcNoMemory;
  }
  char* remainder = parsedFs + size;
  psParseLocalFS(spec->fs, parsedFs, remainder, vol, followLinks, nullptr);
  if (!isEmpty(vol->volume)) takeVolume(spec, vol, parsedFs);
  vltFree(parsedFs, __FILE__, __LINE__);
  fmDeleteVolSpec(vol);
  return 0;
}

int fmNDSReverse(char* name) {
  if (name == nullptr) return kRcInvalidParm;
  char* work = heapCopy(name);
  if (work == nullptr) return kRcNoMemory;
  char* out = name;
  for (size_t at = strlen(work); at > 0;) {
    --at;
    if (at == 0 || fmIsDelimiterCheck(work, work + at, '.', kEscape)) {
      size_t length = strlen(work + at);
      memcpy(out, work + at, length);
      out += length;
      work[at] = '\0';
    }
  }
  *out = '\0';
  vltFree(work, __FILE__, __LINE__);
  return 0;
}

// ---- Delimiter recognition ----------------------------------------------------

int fmIsDelimiterCheck(const char* start, const char* p, char delim, char esc) {
  if (*p != delim) return 0;
  if (p == start || p[-1] != esc) return 1;
  if (p - 1 == start) return 1;
  return p[-2] == esc ? 1 : 0;
}

unsigned fmCountDelimiters(const char* s, char delim, char esc) {
  unsigned count = 0;
  for (const char* p = s; p != nullptr && *p != '\0';) {
    int size = CharSize(p);
    if (size <= 1) {
      count += static_cast<unsigned>(fmIsDelimiterCheck(s, p, delim, esc));
      size = 1;
    }
    p += size;
  }
  return count;
}

char* fmDirectoryAtCount(char* s, unsigned n, char delim, char esc) {
  if (s == nullptr) return nullptr;
  if (n == 0) return strchr(s, delim);
  unsigned seen = 0;
  for (char* p = s; *p != '\0';) {
    int size = CharSize(p);
    if (size <= 1) {
      if (fmIsDelimiterCheck(s, p, delim, esc) && ++seen == n) return p;
      size = 1;
    }
    p += size;
  }
  return nullptr;
}

int fmConvertCharacter(char* s, size_t len, char from, char to) {
  if (s == nullptr) return kRcInvalidParm;
  for (size_t i = 0; i < len && s[i] != '\0'; ++i)
    if (s[i] == from) s[i] = to;
  return 0;
}
