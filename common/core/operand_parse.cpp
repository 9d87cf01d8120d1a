/*
 * Turns operand text into heap or pool records of type fileSpec_t. The backup, restore and
 * destination parsers share one path: complete a relative name with the working directory,
 * canonicalize it, let psParseLocalFS or psParseServerFS cut off the file space and fill a volume
 * record, split the remainder with splitNames, then copy the pieces into the specification. The
 * fully qualified and mail-server parsers take shorter routes through the same splitNames step. A
 * Parts object holds the half-built records, so an early return frees them and only release() lets
 * the specification out. The path helpers DoCanon and parsePath step by whole multibyte
 * characters, so a delimiter byte inside one does not split it.
 */
#include "common/core/operand_parse.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/client_helpers.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/file_systems.h"
#include "common/platform/fs_parse.h"

namespace {

constexpr size_t kCwdSize = 1026;
constexpr size_t kBackupPathMax = 1279;
// Counts the leading delimiter that splitNames puts on a low-level name, so "/" plus 255 bytes
// passes and "/" plus 256 is refused.
constexpr size_t kBackupNameMax = 256;
constexpr size_t kRestNameMax = 512;
constexpr size_t kRestPathMax = 8192;
// Measured in characters of the current locale, unlike the neighbouring limits, which are compared
// with byte sizes.
constexpr size_t kDestCharsMax = 2302;
constexpr size_t kDestPathMax = 1024;
constexpr size_t kDestComponentMax = 255;
constexpr int kParsingSpaceStep = 20;
constexpr uint16_t kVdmFsType = 9;
constexpr char kSystemStateMark[] = "\\SystemState\\NULL\\";
constexpr char kLongPrefix[] = "\\\\?\\";
constexpr char kVolumePrefix[] = "\\\\?\\Volume";

// The working directory's errno as a parseBackOperand code.
int cwdCode(int error) {
  // ERANGE is getcwd finding the buffer too small: kCwdSize includes the terminating null, so a
  // directory of 1025 bytes fits and one of 1026 ends as kRcOperandPathTooLong.
  switch (error) {
    case ENOMEM:
      return kRcOperandNoMemory;
    case EACCES:
      return kRcOperandAccess;
    case EINVAL:
      return kRcOperandBadArgument;
    case ERANGE:
      return kRcOperandPathTooLong;
    default:
      return kRcOperandDirFailed;
  }
}

// Owns the specifications under construction until they are handed out.
struct Parts {
  fileSpec_t* spec = nullptr;
  volSpec_t* vol = nullptr;
  bool ownPool = true;  // false: the record lives in the caller's pool, which outlives it
  ~Parts() {
    // A record from the caller's pool is left alone here even on a failed parse; it goes when the
    // pool goes.
    if (ownPool) fmDeleteFileSpec(spec);
    fmDeleteVolSpec(vol);
  }
  // Clearing spec keeps the destructor from deleting the record just handed out. The volume record
  // is still deleted when the Parts object goes out of scope.
  fileSpec_t* release() {
    fileSpec_t* made = spec;
    spec = nullptr;
    return made;
  }
};

// Pool number -1 stands for "no caller pool" and makes the Parts object the owner. If just one of
// the two records can be made, the result is false and the destructor disposes of the other.
bool makeParts(Parts* parts, int memPool) {
  parts->ownPool = memPool == -1;
  parts->spec =
      memPool == -1 ? fmNewFileSpec("", "", "") : fmMPNewFileSpec(memPool, "", "", "", "");
  parts->vol = fmNewVolSpec("");
  return parts->spec != nullptr && parts->vol != nullptr;
}

std::string canonical(const std::string& path, char delimiter) {
  // DoCanon edits in place and needs a terminated, writable buffer, hence the copy. The result
  // never outgrows the input, so no spare room is needed.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  DoCanon(buffer.data(), delimiter);
  return buffer.data();
}

// Splits a remainder at its last delimiter: ll from it on (given a leading
// delimiter when there is none), hl what precedes (given a leading delimiter,
// losing a trailing one).
void splitNames(const std::string& remainder, char delimiter, std::string* hl, std::string* ll) {
  std::string text = remainder;
  unsigned count = fmCountDelimiters(text.c_str(), delimiter, '\0');
  const char* last = count > 0 ? fmDirectoryAtCount(&text[0], count, delimiter, '\0') : nullptr;
  size_t at = last != nullptr ? static_cast<size_t>(last - text.c_str()) : 0;
  if (last == nullptr) {
    *ll = std::string(1, delimiter) + text;
    hl->clear();
  } else {
    *ll = text.substr(at);
    *hl = text.substr(0, at);
  }
  if (!hl->empty() && (*hl)[0] != delimiter) hl->insert(hl->begin(), delimiter);
  // Matters for a doubled delimiter in text that was not canonicalized: "/docs//a.txt" splits into
  // "/docs/" and "/a.txt", and the high-level name must end without one. An hl of just "/" becomes
  // empty.
  if (!hl->empty() && hl->back() == delimiter) hl->pop_back();
}

// Has to follow the parse that fills vol. It also writes the name space and the delimiters, so a
// caller wanting another name space must set it afterwards, as parseDestOperand does.
void copyVolume(fileSpec_t* spec, const volSpec_t* vol) {
  fmSetNTWServer(spec, vol->serverName);
  fmSetNTWAgent(spec, vol->targetService);
  fmSetTsaType(spec, vol->tsaType);
  fmSetNameSpace(spec, vol->nameSpace);
  fmSetFSCaseSensitivity(spec, static_cast<int>(vol->bIsFSCaseSensitive));
  fmSetDelimiters(spec, vol->nameSpace);
  fmSetVolume(spec, vol->volume);
  fmSetConnection(spec, vol->connection);
}

void setFlags(fileSpec_t* spec, const volSpec_t* vol) {
  fmSetDriveLetter(spec, vol->driveLetter);
  fmSetFsIsUncName(spec, vol->fsIsUncName);
  fmSetFsIsLocal(spec, vol->fsIsLocal);
  fmSetFsIsVMP(spec, vol->fsIsVMP);
}

// psParseLocalFS with buffers sized for the path.
void parseLocal(const std::string& path, volSpec_t* vol, char*** cache, std::string* fs,
                std::string* remainder) {
  // Both buffers get the path's length plus kOperandPathMax plus one, so either output can hold
  // the whole path with room to spare. The call fills vol as well, which is why copyVolume and
  // setFlags come after it.
  std::vector<char> fsBuf(path.size() + kOperandPathMax + 1);
  std::vector<char> restBuf(path.size() + kOperandPathMax + 1);
  psParseLocalFS(path.c_str(), fsBuf.data(), restBuf.data(), vol, 0, cache);
  *fs = fsBuf.data();
  *remainder = restBuf.data();
}

bool hasWildcards(const std::string& fs) {
  const char* test = fs.c_str();
  // The '?' in the long-path prefix would itself count as a wildcard, so the test starts behind
  // the prefix.
  if (fs.compare(0, sizeof kLongPrefix - 1, kLongPrefix) == 0) test += sizeof kLongPrefix - 1;
  return clmAnyWildCards(test) != 0;
}

void traceSpec(const char* heading, const fileSpec_t* spec) {
  if (TR_GENERAL || TR_FILEOPS) trPrintf(__FILE__, __LINE__, "%s", heading);
  fmPrintFileSpec(spec);
}

// Callers pass the text of the part that broke a limit and empty strings for the other two. Note
// that the message takes the destination first.
void destTooLong(const char* path, const char* name, const char* destination) {
  trNlsLogPrintf(__FILE__, __LINE__, TR_GENERAL, 14031, destination, path, name);
}

}  // namespace

// ---- Canonical form and components ---------------------------------------------------

void DoCanon(char* path, char delimiter) {
  // Works in two passes. "//a/./b/../c/" first collapses to "/a/./b/../c/"; then a and b are kept,
  // ".." removes b, c is added, and the result is "/a/c/".
  if (path == nullptr || path[0] == '\0') return;
  // Collapse runs of the delimiter.
  char* out = path;
  for (const char* in = path; *in != '\0';) {
    int size = CharSize(in);
    if (size <= 0) size = 1;
    // Only a one-byte character may match the delimiter, because the second byte of a multibyte
    // character can have the same value.
    if (size == 1 && *in == delimiter && out != path && out[-1] == delimiter) {
      ++in;
      continue;
    }
    for (int i = 0; i < size && *in != '\0'; ++i) *out++ = *in++;
  }
  *out = '\0';
  size_t length = static_cast<size_t>(out - path);
  // Both flags are taken after the collapse and before the rebuild, which discards delimiters. A
  // lone "/" counts as leading only, otherwise it would come back doubled.
  bool leading = path[0] == delimiter;
  bool trailing = length > 1 && path[length - 1] == delimiter;

  std::vector<std::string> kept;
  std::string component;
  auto endComponent = [&]() {
    if (component == ".") {
    } else if (component == "..") {
      // A ".." with nothing before it vanishes, in relative paths too: "/../x" becomes "/x" and
      // "../x" becomes "x". That is why callers put the working directory in front before
      // canonicalizing.
      if (!kept.empty()) kept.pop_back();
    } else if (!component.empty()) {
      kept.push_back(component);
    }
    component.clear();
  };
  for (const char* p = path + (leading ? 1 : 0); *p != '\0';) {
    int size = CharSize(p);
    if (size <= 0) size = 1;
    if (size == 1 && *p == delimiter) {
      endComponent();
      ++p;
      continue;
    }
    component.append(p, static_cast<size_t>(size));
    p += size;
  }
  // The last component has no delimiter behind it to close it, so it is closed here.
  endComponent();

  std::string result = leading ? std::string(1, delimiter) : std::string();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += delimiter;
    result += kept[i];
  }
  // With no component left the leading delimiter is enough: "/a/../" becomes "/", not "//".
  if (trailing && !kept.empty()) result += delimiter;
  memcpy(path, result.c_str(), result.size() + 1);
}

// The state carries everything between calls, so separate states can be walked side by side. The
// returned pointer is to state->component, which the next step overwrites; a caller that needs the
// text longer must copy it.
char* parsePath(pathParse_t* state, const char* path) {
  if (path != nullptr) {
    if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "parsePath: path: '%s'\n", path);
    // A path over 1024 bytes is cut without notice, so callers check lengths first. The cut also
    // bounds a component to what its buffer holds.
    size_t n = strnlen(path, sizeof state->path - 1);
    memcpy(state->path, path, n);
    state->path[n] = '\0';
    state->delimiter = state->path[0];
    // The first character is taken as the delimiter whatever it is and then skipped. For an empty
    // path the cursor stays on the null, so the first step already returns null.
    state->cursor = n > 0 ? state->path + 1 : state->path;
    return nullptr;
  }
  if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "parsePath: path: '%s'\n", "Null");
  if (state->cursor == nullptr || *state->cursor == '\0') return nullptr;
  char* out = state->component;
  *out++ = state->delimiter;
  char* p = state->cursor;
  while (*p != '\0' && *p != state->delimiter) {
    // The escape stays in the output: with '\' as escape, "/a\/b/c" yields "/a\/b" and then "/c".
    if (state->escape != '\0' && *p == state->escape && p[1] == state->delimiter) {
      *out++ = *p++;
      *out++ = *p++;
      continue;
    }
    int size = CharSize(p);
    if (size <= 0) size = 1;
    for (int i = 0; i < size && *p != '\0'; ++i) *out++ = *p++;
  }
  *out = '\0';
  // Steps over the delimiter, which the next call writes back from the state. A trailing one
  // therefore yields no extra component: "/a/" gives "/a" and then null.
  state->cursor = *p != '\0' ? p + 1 : p;
  if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "parsePath: Returning '%s'\n", state->component);
  return state->component;
}

// "SRV/Share/Dir" gives "srv" and "share" with *rest at "/Dir", which points into name and keeps
// its case. With rest null the share becomes "share/dir".
void parseUncName(const char* name, char* server, char* share, const char** rest) {
  const char* slash = strchr(name, '/');
  size_t n = slash != nullptr ? static_cast<size_t>(slash - name) : strlen(name);
  memcpy(server, name, n);
  server[n] = '\0';
  StrLower(server);
  share[0] = '\0';
  if (rest != nullptr) *rest = nullptr;
  // Without a slash the whole name is the server; share is already empty and *rest already null.
  if (slash == nullptr) return;
  const char* shareStart = slash + 1;
  if (rest == nullptr) {
    strcpy(share, shareStart);
  } else {
    const char* next = strchr(shareStart, '/');
    size_t m = next != nullptr ? static_cast<size_t>(next - shareStart) : strlen(shareStart);
    memcpy(share, shareStart, m);
    share[m] = '\0';
    *rest = next;
  }
  StrLower(share);
}

// Only makes room: the caller stores the entry and raises *used itself. *used must be 0 when the
// array is null, because a successful first allocation does not set it.
int getParsingSpace(char*** array, int* used, int* capacity) {
  if (*array == nullptr) {
    *array = static_cast<char**>(vltCalloc(kParsingSpaceStep, sizeof(char*), __FILE__, __LINE__));
    if (*array == nullptr) {
      *used = 0;
      return kRcOperandNoMemory;
    }
    *capacity = kParsingSpaceStep;
    return 0;
  }
  if (*used < *capacity) return 0;
  size_t grown = static_cast<size_t>(*capacity) + kParsingSpaceStep;
  auto** bigger =
      static_cast<char**>(vltRealloc(*array, grown * sizeof(char*), __FILE__, __LINE__));
  if (bigger == nullptr) {
    // A failed reallocation leaves the old block allocated, so it is released before the pointer
    // is cleared.
    vltFree(*array, __FILE__, __LINE__);
    *array = nullptr;
    *used = 0;
    return kRcOperandNoMemory;
  }
  // A reallocation does not clear the added part. Going from 20 to 40 entries, slots 20 to 39 are
  // set to null here, matching the zeroed first block.
  for (size_t i = static_cast<size_t>(*capacity); i < grown; ++i) bigger[i] = nullptr;
  *array = bigger;
  *capacity = static_cast<int>(grown);
  return 0;
}

int isOtherType(uint8_t type) { return type >= 3 && type <= 5 ? 1 : 0; }

// ---- Backup operands ----------------------------------------------------------------

fileSpec_t* parseBackOperand(const char* operand, int* rc, int lite) {
  int local = 0;
  // Lets the rest of the function write *rc without testing for a null pointer.
  if (rc == nullptr) rc = &local;
  *rc = 0;
  if (TR_GENERAL || TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "%s(): enter with operand '%s'; bParseLite = '%s'\n",
             "parseBackOperand", operand != nullptr ? operand : "", lite ? "YES" : "NO");
  Parts parts;
  if (!makeParts(&parts, -1)) {
    *rc = kRcOperandNoMemory;
    return nullptr;
  }
  if (operand == nullptr) {
    *rc = kRcOperandBadArgument;
    return nullptr;
  }
  char cwd[kCwdSize];
  // Done for absolute operands as well, so a working directory that cannot be read fails those
  // too.
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    *rc = cwdCode(errno);
    return nullptr;
  }
  volSpec_t* vol = parts.vol;
  const char d = vol->dirDelimiter;
  std::string path = operand;
  if (operand[0] != '/' && operand[0] != '{') {
    path = std::string(cwd) + "/" + operand;
    // Measured before "." and ".." are resolved, so a long relative operand is refused even if its
    // canonical form would fit. An absolute operand first meets the limit after canonical().
    if (path.size() > kBackupPathMax) {
      *rc = kRcOperandPathTooLong;
      return nullptr;
    }
  }
  path = canonical(path, d);
  if (path.size() > kBackupPathMax) {
    *rc = kRcOperandPathTooLong;
    return nullptr;
  }
  std::string fs, remainder;
  parseLocal(path, vol, nullptr, &fs, &remainder);
  if (remainder.size() > kBackupPathMax) {
    *rc = kRcOperandPathTooLong;
    return nullptr;
  }
  fileSpec_t* spec = parts.spec;
  copyVolume(spec, vol);
  std::string hl, ll;
  splitNames(remainder, d, &hl, &ll);
  if (ll.size() > kBackupNameMax) {
    *rc = kRcOperandNameTooLong;
    return nullptr;
  }
  if (hasWildcards(fs)) {
    *rc = kRcOperandWildcardFs;
    return nullptr;
  }
  if (ll.size() == 1 && ll[0] == d) ll += '*';
  if (fmSetFileSpace(spec, fs.c_str()) != 0 || fmSetPathName(spec, hl.c_str()) != 0 ||
      fmSetFileName(spec, ll.c_str()) != 0) {
    *rc = kRcOperandNoMemory;
    return nullptr;
  }
  setFlags(spec, vol);
  traceSpec("ParseBackOperand fileSpec:\n", spec);
  // Set before the lookup so that both lite mode and a failed fioStatFS leave a defined type.
  fmSetFsBasicType(spec, kFsTypeUndetermined);
  if (!lite) {
    fioStatFSInfo info;
    int statRc = fioStatFS(spec, &info);
    if (statRc == 0) {
      fmSetFsBasicType(spec, info.fsBasicType);
    } else {
      if (TR_FS || TR_GENERAL)
        trPrintf(__FILE__, __LINE__,
                 "parseBackOperand(): type of the file system(%s) is unknown!\n", spec->fs);
      // The specification is still returned here, so a nonzero code does not imply a null result.
      // Other lookup failures are only traced and leave the code 0.
      if (statRc == kRcOperandNotMounted) *rc = kRcOperandNotMounted;
    }
  }
  return parts.release();
}

// ---- Restore operands ----------------------------------------------------------------

fileSpec_t* parseRestOperand(const char* operand, const char* nodeName, char* fsName,
                             corrSTable_t* table, Sess_o* sess, int memPool, int load, int* rc) {
  if (TR_ENTER && TR_DEBUG)
    trPrintf(__FILE__, __LINE__, "parseRestOperand: enter with '%s'\n",
             operand != nullptr ? operand : "");
  // Only a positive psParseServerFS code and a table load failure are reported later. The other
  // null returns leave 0, so callers must test the pointer and not the code.
  if (rc != nullptr) *rc = 0;
  Parts parts;
  if (operand == nullptr || table == nullptr || !makeParts(&parts, memPool)) return nullptr;
  char cwd[kCwdSize];
  if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
  fileSpec_t* spec = parts.spec;
  volSpec_t* vol = parts.vol;
  const char d = vol->dirDelimiter;

  std::string name;
  bool systemObject = false;
  if (StrniCmp(operand, "SYSTEMOBJECT", 7) == 0) {
    name = "SYSTEM OBJECT";
    systemObject = true;
  } else if (StrniCmp(operand, "SYSTEMSTATE", 8) == 0) {
    name = "";
    systemObject = true;
  } else if (operand[0] != '/' && operand[0] != '{') {
    name = std::string(cwd) + "/" + operand;
  } else {
    name = operand;
  }
  bool systemState = name.find(kSystemStateMark) != std::string::npos;
  // A name holding the system-state mark goes to psParseServerFS exactly as built, without its
  // components being resolved.
  if (!systemState) name = canonical(name, d);

  std::vector<char> fsBuf(name.size() + 1), volBuf(name.size() + 1), restBuf(name.size() + 1);
  int parseRc = psParseServerFS(vol, sess, table, nodeName, name.c_str(), fsBuf.data(),
                                volBuf.data(), restBuf.data(), load);
  if (parseRc != 0) {
    if (rc != nullptr && parseRc > 0) *rc = parseRc;
    return nullptr;
  }
  // Parsing may already have filled the table; a table with entries is not loaded a second time
  // below.
  if (table->ctGetNumEntries(table) > 0) load = 0;
  std::string fs = fsBuf.data();
  std::string remainder = restBuf.data();

  // copyVolume is not used here because the volume name comes from volBuf and the case sensitivity
  // is worked out separately, possibly from the server's table.
  fmSetNTWServer(spec, vol->serverName);
  fmSetNTWAgent(spec, vol->targetService);
  fmSetTsaType(spec, vol->tsaType);
  fmSetNameSpace(spec, vol->nameSpace);
  fmSetDelimiters(spec, vol->nameSpace);
  fmSetVolume(spec, volBuf.data());
  int caseSensitive =
      vol->tsaType != 0 ? static_cast<int>(vol->bIsFSCaseSensitive) : fmIsCaseSensitive(spec);

  uint32_t fsID = 0;
  int csType = 0;
  std::string hl, ll;
  if (!remainder.empty()) {
    if (load == 1) {
      ctTempSetFromNode(table, nodeName);
      int loadRc = table->ctGetTable(sess, table);
      if (loadRc != 0) {
        if (rc != nullptr) *rc = loadRc;
        return nullptr;
      }
    }
    // A file space missing from the table is no error: the ID and type stay 0 and the case
    // sensitivity chosen above stands.
    corrSInfo_t* item = table->ctFindItem(table, 0, fs.c_str());
    if (item != nullptr) {
      fsID = table->ctGetfsID(table, item);
      csType = table->ctGetFsCsType(table, item);
      caseSensitive =
          fioFsIsCaseSensitive(kFsTypeUndetermined, table->ctGetFilespaceType(table, item));
    }
    if (hasWildcards(fs)) return nullptr;
    // Added before the length check, so the delimiter counts towards kRestPathMax.
    if (remainder[0] != d) remainder.insert(remainder.begin(), d);
    if (remainder.size() > kRestPathMax) return nullptr;
    splitNames(remainder, d, &hl, &ll);
    if (ll.size() > kRestNameMax) return nullptr;
  }
  std::string starName = std::string(1, d) + "*";
  if (ll.size() == 1 && ll[0] == d) ll += '*';
  // With a backslash delimiter, hl "\\s\a" and ll "\b" become hl "\\s\a\b|" and ll "\*". An hl
  // that already holds '|' or an ll that is already the star pattern is left as it is.
  if (systemState && hl.find('|') == std::string::npos && hl.compare(0, 2, "\\\\") == 0 &&
      ll != starName) {
    hl += ll + "|";
    ll = starName;
  }
  fmSetfsID(spec, fsID);
  fmSetFsCsType(spec, csType);
  fmSetFSCaseSensitivity(spec, caseSensitive);
  if (fmSetFileSpace(spec, fs.c_str()) != 0 || fmSetPathName(spec, hl.c_str()) != 0 ||
      fmSetFileName(spec, ll.c_str()) != 0)
    return nullptr;
  setFlags(spec, vol);
  spec->bIsSystemObject = systemObject ? 1 : 0;
  // Written only on success, and cut to kOperandPathMax bytes including the null. After a null
  // return the caller's buffer is untouched.
  if (fsName != nullptr) snprintf(fsName, kOperandPathMax, "%s", fs.c_str());
  traceSpec("parseRestOperand fileSpec:\n", spec);
  return parts.release();
}

fileSpec_t* parseRestOperand(const char* operand, const char* nodeName, char* fsName,
                             corrSTable_t* table, Sess_o* sess) {
  return parseRestOperand(operand, nodeName, fsName, table, sess, -1, 1, nullptr);
}

// ---- Destination operands ------------------------------------------------------------

fileSpec_t* parseDestOperand(const fileSpec_t* source, const char* destination, int memPool) {
  if (source == nullptr || destination == nullptr || destination[0] == '\0') return nullptr;
  // A null target makes mbstowcs count the characters without storing them. The result depends on
  // the current locale, and bytes invalid in it give -1.
  size_t characters = mbstowcs(nullptr, destination, 0);
  if (characters == static_cast<size_t>(-1) || characters == 0) return nullptr;
  if (TR_GENERAL || TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "parseDestOperand: enter with '%s'\n", destination);
  Parts parts;
  if (!makeParts(&parts, memPool)) return nullptr;
  if (characters > kDestCharsMax) {
    destTooLong("", "", destination);
    return nullptr;
  }
  // A volume name starting with this prefix contains '?', so the wildcard test is skipped for the
  // whole destination.
  if (strncmp(destination, kVolumePrefix, sizeof kVolumePrefix - 1) != 0 &&
      clmAnyWildCards(destination))
    return nullptr;
  fileSpec_t* spec = parts.spec;
  volSpec_t* vol = parts.vol;
  const char d = vol->dirDelimiter;
  fmSetVolNameSpace(vol, source->nameSpace);
  std::string path = destination;
  char cwd[kCwdSize] = "";
  int type = optionsP != nullptr ? optionsP->clientType : 0;
  bool readCwd = type != 7 && type != 12;  // not the web client nor the browser GUI
  if (readCwd) {
    if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    if (path[0] != d) path = std::string(cwd) + d + path;
  }
  path = canonical(path, d);
  std::string fs, remainder;
  parseLocal(path, vol, nullptr, &fs, &remainder);
  copyVolume(spec, vol);
  // Comes after copyVolume, which has just stored the volume's name space; in the other order the
  // source's would be overwritten.
  fmSetNameSpace(spec, source->nameSpace);
  fmSetServerNameSpace(spec, source->serverNameSpace);
  std::string hl, ll;
  splitNames(remainder, d, &hl, &ll);
  if (ll.size() > kRestNameMax) return nullptr;
  // When no file space was found for the path, the one holding the working directory is used. The
  // names were already split from the path, so cwdRest is dropped.
  if (fs.empty() && readCwd) {
    std::string cwdRest;
    parseLocal(cwd, vol, nullptr, &fs, &cwdRest);
  }
  if (hl.size() > kDestPathMax) {
    destTooLong(hl.c_str(), "", "");
    return nullptr;
  }
  // A fresh zeroed state for each part means no escape character. An empty hl yields no component
  // and passes.
  for (const std::string* part : {&hl, &ll}) {
    pathParse_t walk{};
    parsePath(&walk, part->c_str());
    for (char* c = parsePath(&walk, nullptr); c != nullptr; c = parsePath(&walk, nullptr)) {
      // Subtracting one leaves out the delimiter that parsePath puts in front: 255 bytes pass, 256
      // do not.
      if (strlen(c) - 1 > kDestComponentMax) {
        destTooLong("", ll.c_str(), "");
        return nullptr;
      }
    }
  }
  if (fmSetFileSpace(spec, fs.c_str()) != 0 || fmSetPathName(spec, hl.c_str()) != 0 ||
      fmSetFileName(spec, ll.c_str()) != 0)
    return nullptr;
  fmSetFSCaseSensitivity(spec, static_cast<int>(vol->bIsFSCaseSensitive));
  setFlags(spec, vol);
  spec->restoreDestFlag = 1;
  traceSpec("ParseDestOperand fileSpec:\n", spec);
  return parts.release();
}

fileSpec_t* parseDestOperand(const fileSpec_t* source, const wchar_t* destination, int memPool) {
  if (destination == nullptr) return nullptr;
  // The first call only measures, without the terminating null; the extra byte lets the second
  // call write it.
  size_t bytes = wcstombs(nullptr, destination, 0);
  if (bytes == static_cast<size_t>(-1)) return nullptr;
  std::vector<char> narrow(bytes + 1);
  wcstombs(narrow.data(), destination, bytes + 1);
  return parseDestOperand(source, narrow.data(), memPool);
}

// ---- Fully qualified and mail-server names -------------------------------------------

fileSpec_t* parseFullQName(const char* fullName, char*** mountList) {
  if (fullName == nullptr) return nullptr;
  if (TR_GENERAL || TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "Enter parseFullQName with %s\n", fullName);
  Parts parts;
  if (!makeParts(&parts, -1)) return nullptr;
  volSpec_t* vol = parts.vol;
  fileSpec_t* spec = parts.spec;
  std::string fs, remainder;
  // mountList is handed through to psParseLocalFS, so a caller parsing many names can pass the
  // same list each time. The name must already be absolute and canonical, since neither step is
  // done here.
  parseLocal(fullName, vol, mountList, &fs, &remainder);
  std::string hl, ll;
  splitNames(remainder, vol->dirDelimiter, &hl, &ll);
  if (ll.size() > kRestNameMax) return nullptr;
  if (fmSetFileSpace(spec, fs.c_str()) != 0 || fmSetPathName(spec, hl.c_str()) != 0 ||
      fmSetFileName(spec, ll.c_str()) != 0 || fmSetVolume(spec, vol->volume) != 0)
    return nullptr;
  setFlags(spec, vol);
  traceSpec("ParseBackOperand fileSpec:\n", spec);
  return parts.release();
}

fileSpec_t* parseVdmOperand(const char* name) {
  if (name == nullptr) return nullptr;
  if (TR_GENERAL || TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "Enter ParseVdmOperand with %s\n", name);
  // No Parts object guards this record, so each failure below has to delete it before returning.
  fileSpec_t* spec = fmNewFileSpec("VERDMAIL", "", "");
  if (spec == nullptr) return nullptr;
  fmSetTsaType(spec, kVdmFsType);
  fmSetNameSpace(spec, 0);
  std::string hl, ll;
  splitNames(name, spec->dirDelimiter, &hl, &ll);
  if (ll.size() > kRestNameMax) {
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  if (ll == "/") ll = "/*";
  if (fmSetPathName(spec, hl.c_str()) != 0 || fmSetFileName(spec, ll.c_str()) != 0) {
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  traceSpec("ParseVdmOperand fileSpec:\n", spec);
  return spec;
}
