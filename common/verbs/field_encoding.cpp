/*
 * Moves text fields between the client's strings and the bytes of a verb. Going out, a field may
 * have its wildcards encoded in place and is then converted from ASCII to the set chosen for its
 * kind; coming in, the conversion runs the other way. Both directions consult UnicodeVerbSet,
 * through ConversionCheck for the set and isUcs2Field for the wide form, so a field reads back
 * correctly only with the same kind, server set and file space type it was written with. The
 * remaining helpers move path delimiters between the two name parts, fold case, check name lengths
 * and name object types.
 */
#include "common/verbs/field_encoding.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/file_hooks.h"
#include "common/platform/ps_string.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/verb_framing.h"

// Indexed by field kind, so the order of entries matters. The upper half picks the character set
// (0x10 the server's, 0x20 and 0x40 ASCII, 0x80 EBCDIC); a lower half of 4 lets the wide form
// travel as UCS-2. Kind 12 holds 0x14: the server's set as a narrow field, UCS-2 as a wide one
// when the file space type is 1.
const uint8_t UnicodeVerbSet[kFieldKinds] = {
    0x11, 0x41, 0x41, 0x41, 0x11, 0x41, 0x41, 0x41,  // 0-7
    0x11, 0x11, 0x21, 0x41, 0x14, 0x44, 0x44, 0x44,  // 8-15
    0x14, 0x44, 0x44, 0x44, 0x12, 0x12, 0x22, 0x42,  // 16-23
};

namespace {

// Session attributes the field rules read.
constexpr uint8_t kAttrServerCS = 10;
constexpr uint8_t kAttrIdentityType = 22;
constexpr uint8_t kAttrAsNodeActive = 74;
constexpr uint8_t kIdentityAdmin = 1;

constexpr size_t kMaxNarrowHl = 8192;
constexpr size_t kMaxNarrowLl = 512;

// The kinds beside kFieldFsName, kFieldHl and kFieldLl that name a file
// space or an object: the file space of object-set and no-query restore
// verbs, and the new names of a rename.
constexpr uint8_t kFieldFsNameRequest = 5;
constexpr uint8_t kFieldNewHl = 6;
constexpr uint8_t kFieldNewLl = 7;

// A local name ends at its first NUL byte, so a received name holding one
// would name another object than the server's.
bool namesAnObject(uint8_t kind) {
  return kind == kFieldFsName || kind == kFieldHl || kind == kFieldLl ||
         kind == kFieldFsNameRequest || kind == kFieldNewHl || kind == kFieldNewLl;
}

uint8_t setOfEntry(uint8_t kind, uint8_t serverCS) {
  // The range check must precede the lookup, since the kind is used as the index unchecked below.
  if (kind >= kFieldKinds) return CS_NONE;
  switch (UnicodeVerbSet[kind] & 0xF0) {
    case 0x10:
      return serverCS;
    case 0x20:
    case 0x40:
      return CS_ASCII;
    case 0x80:
      return CS_EBCDIC;
    default:
      return CS_NONE;
  }
}

// Without a session the server's set counts as 0, which is then also the result for kinds whose
// entry follows the server.
uint8_t serverCSOf(Sess_o* sess) { return sess != nullptr ? sess->sessGetUint8(kAttrServerCS) : 0; }

// A thread without options counts as a backup client, so the delimiter rules for API clients apply
// only when the options say so.
bool isApiClient() {
  clientOptions* options = optGetThreadOptionP();
  int32_t type = CLBackup;
  if (options != nullptr) options->optGetClientType(&type);
  return type == CLAPI;
}

// Encoding does not change the length and conversion is byte for byte, so
// what is written is the source's length.
int copyAndConvert(const char* src, uint8_t* dest, uint16_t* outLength, uint8_t to) {
  size_t length = strlen(src);
  // Tested before the copy, so an over-long field leaves dest untouched and the length at the 0
  // its callers have set.
  if (length > verbs::kMaxShortVerbLength) return verbs::kVerbRcProtocol;
  memcpy(dest, src, length);
  *outLength = static_cast<uint16_t>(length);
  cvtCharSet(CS_ASCII, to, dest, static_cast<uint32_t>(length));
  return 0;
}

template <typename Char>
void encodeAll(Char* str) {
  for (; *str != 0; ++str) {
    if (*str == '*') {
      *str = kWildcardManyByte;
    } else if (*str == '?') {
      *str = kWildcardOneByte;
    }
  }
}

template <typename Char>
void decodeAll(Char* str) {
  for (; *str != 0; ++str) {
    if (*str == kWildcardManyByte) {
      *str = '*';
    } else if (*str == kWildcardOneByte) {
      *str = '?';
    }
  }
}

template <typename Char>
void encodeSelective(Char* str, int length) {
  if (str == nullptr || length <= 0) return;
  if (str[length - 1] == '*' && (length == 1 || str[length - 2] == '/')) {
    str[length - 1] = kWildcardManyByte;
  }
  if (length >= 3 && str[length - 3] == '/' && str[length - 2] == '*' && str[length - 1] == '/') {
    str[length - 2] = kWildcardManyByte;
  }
}

// The numbered code page of UCS-2 big-endian for cvtFromWide and cvtToWide.
constexpr int kCodePageUcs2 = 1201;

// The bound on kind has to stand before the table access; the && order keeps an unknown kind from
// being used as an index.
bool isUcs2Field(uint8_t kind, int32_t fsCsType) {
  return fsCsType == 1 && kind < kFieldKinds && (UnicodeVerbSet[kind] & 0x0F) == 4;
}

// The UCS-2 form of a wide field: the units and the tag behind them. The
// platform's conversion reports failure here, and the field is then empty.
void insertUcs2(const wchar_t* src, uint8_t* dest, uint16_t* outLength) {
  // Goes in as the room for the units, with the tag's size held back, and comes back as the bytes
  // written, which is where the tag is placed.
  uint32_t length = verbs::kMaxShortVerbLength - sizeof kUcs2FieldTag;
  if (cvtFromWide(kCodePageUcs2, src, reinterpret_cast<char*>(dest), &length) < 0) return;
  memcpy(dest + length, kUcs2FieldTag, sizeof kUcs2FieldTag);
  *outLength = static_cast<uint16_t>(length + sizeof kUcs2FieldTag);
}

// The local multi-byte form of a wide field, then as a narrow one.
int insertLocal(const wchar_t* src, uint8_t* dest, uint16_t* outLength, uint8_t to) {
  char local[kMaxWideFieldBytes + 1];
  // The first call only measures, without the terminator; it gives -1 when a character has no form
  // in the current locale. Checking the size here guarantees that the second call fits local
  // together with its NUL.
  size_t needed = wcstombs(nullptr, src, 0);
  if (needed == static_cast<size_t>(-1) || needed > kMaxWideFieldBytes) {
    return verbs::kVerbRcProtocol;
  }
  wcstombs(local, src, sizeof local);
  return copyAndConvert(local, dest, outLength, to);
}

int extractWide(wchar_t* dest, const uint8_t* src, uint16_t length, uint8_t from, bool ucs2) {
  if (ucs2) {
    if (length < sizeof kUcs2FieldTag) {
      if (TR_VERBDETAIL) trPrintf(__FILE__, __LINE__, "Error in extractverb Length is less than tag\n");
    } else {
      // The tag is not text, so it is taken off before conversion; a field that holds nothing but
      // the tag becomes an empty string.
      length = static_cast<uint16_t>(length - sizeof kUcs2FieldTag);
    }
    if (length == 0) {
      dest[0] = 0;
      return 0;
    }
    cvtToWide(kCodePageUcs2, dest, reinterpret_cast<const char*>(src), length);
    return 0;
  }
  if (length == 0) {
    dest[0] = 0;
    return 0;
  }
  // The character set conversion works in place and src is read-only, so it runs on a copy. The
  // extra byte holds the NUL at which mbsrtowcs stops.
  auto* work = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (work == nullptr) return kFieldRcNoMemory;
  memcpy(work, src, length);
  work[length] = 0;
  cvtCharSet(from, CS_ASCII, reinterpret_cast<uint8_t*>(work), length);
  mbstate_t state{};
  const char* cursor = work;
  size_t chars = mbsrtowcs(nullptr, &cursor, 0, &state);
  if (chars != static_cast<size_t>(-1)) {
    // The measuring pass is followed by a second one from the same start and a fresh shift state,
    // so both see the same characters. For "abc" the first gives 3 and the second writes 4 wide
    // characters, the terminator included; dest must have room for that.
    cursor = work;
    state = mbstate_t{};
    mbsrtowcs(dest, &cursor, chars + 1, &state);
  }
  free(work);
  return 0;
}

void traceSlash(const char* text) {
  if (TR_VERBDETAIL) trPrintf(__FILE__, __LINE__, "%s\n", text);
}

}  // namespace

uint8_t GetFieldCS(uint8_t kind, Sess_o* sess) { return setOfEntry(kind, serverCSOf(sess)); }

uint8_t GetFieldCS(uint8_t kind, uint8_t serverCS) { return setOfEntry(kind, serverCS); }

uint8_t ConversionCheck(uint8_t kind, Sess_o* sess, cliType_t /*type*/) {
  uint8_t kindCS = GetFieldCS(kind, sess);
  // Directory and object names are ASCII whatever the server's set or the table says.
  if ((serverCSOf(sess) == CS_ASCII && kindCS == CS_ASCII) || kind == kFieldHl ||
      kind == kFieldLl) {
    return CS_ASCII;
  }
  // For an administrator's session this description takes the set of the name field instead of its
  // own entry.
  if (kind == kFieldObjSetDescr && sess != nullptr &&
      sess->sessGetUint8(kAttrIdentityType) == kIdentityAdmin) {
    return GetFieldCS(kFieldName, sess);
  }
  return kindCS;
}

// The form for callers without a session: the administrator flag and server set are passed in, and
// kFieldHl and kFieldLl get no special case but follow the table.
uint8_t ConversionCheck(uint8_t kind, int adminFlag, uint8_t serverCS) {
  if (kind == kFieldObjSetDescr && adminFlag == 1) return GetFieldCS(kFieldName, serverCS);
  return GetFieldCS(kind, serverCS);
}

// Encoding writes into src, so the caller's string keeps the wildcard bytes afterwards; cuDecode
// turns them back. The field gets no terminator: its size is only in outLength, and a null or
// empty src gives length 0 and success.
int cuInsertVerb(uint8_t kind, encode_t mode, char* src, uint8_t* dest, uint16_t* outLength,
                 Sess_o* sess, int32_t /*fsCsType*/, cliType_t type, int32_t /*isMacHfs*/) {
  *outLength = 0;
  if (src == nullptr || *src == 0) return 0;
  // A session acting for another node asks for every owner.
  char matchAll[2] = "*";
  // Pointing src at the local array leaves the caller's owner unchanged, and the array is writable
  // because the encoding below may replace its "*".
  if (kind == kFieldOwner && strcmp(src, "*") != 0 && sess != nullptr &&
      sess->sessGetBool(kAttrAsNodeActive)) {
    src = matchAll;
  }
  if (mode == ENCODE) {
    cuEncodePattern(src);
  } else if (mode == SELECTENCODE) {
    cuSelectiveEncodePattern(src, static_cast<int>(strlen(src)));
  }
  return copyAndConvert(src, dest, outLength, ConversionCheck(kind, sess, type));
}

// Of the modes only ENCODE has an effect here; with SELECTENCODE the text goes out as it is.
int cuInsertVerb(uint8_t kind, encode_t mode, char* src, uint8_t* dest, uint16_t* outLength,
                 int adminFlag, uint8_t serverCS) {
  *outLength = 0;
  if (src == nullptr || *src == 0) return 0;
  if (mode == ENCODE) cuEncodePattern(src);
  return copyAndConvert(src, dest, outLength, ConversionCheck(kind, adminFlag, serverCS));
}

int cuExtractVerb(uint8_t kind, char* dest, uint8_t* src, uint16_t length, Sess_o* sess,
                  cliType_t type) {
  // Converts the received bytes where they lie, so a field must be extracted only once from the
  // same buffer. The NUL search follows the conversion because it has to judge the bytes that will
  // make up the local name.
  cvtCharSet(ConversionCheck(kind, sess, type), CS_ASCII, src, length);
  if (length > 0 && namesAnObject(kind) && memchr(src, 0, length) != nullptr) {
    dest[0] = 0;
    return verbs::kVerbRcProtocol;
  }
  if (length > 0) memcpy(dest, src, length);
  // dest needs length + 1 bytes, as the field itself carries no terminator.
  dest[length] = 0;
  return 0;
}

int cuExtractVerb(uint8_t kind, char* dest, const uint8_t* src, uint16_t length, int adminFlag,
                  uint8_t serverCS) {
  // src stays unchanged here, unlike in the session form, so the conversion gets its own copy. The
  // added byte also keeps the request above zero for an empty field.
  auto* work = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
  if (work == nullptr) return kFieldRcNoMemory;
  if (length > 0) memcpy(work, src, length);
  cvtCharSet(ConversionCheck(kind, adminFlag, serverCS), CS_ASCII, work, length);
  if (length > 0) memcpy(dest, work, length);
  dest[length] = 0;
  free(work);
  return 0;
}

int cuInsertVerb(uint8_t kind, encode_t mode, wchar_t* src, uint8_t* dest, uint16_t* outLength,
                 Sess_o* sess, int32_t fsCsType, cliType_t type, int32_t isMacHfs) {
  *outLength = 0;
  if (src == nullptr || *src == 0) return 0;
  wchar_t matchAll[2] = L"*";
  if (kind == kFieldOwner && wcscmp(src, L"*") != 0 && sess != nullptr &&
      sess->sessGetBool(kAttrAsNodeActive)) {
    src = matchAll;
  }
  if (isMacHfs == 1) psCuUtConvertToHFS(src, 0);
  if (mode == ENCODE) {
    cuEncodePattern(src);
  } else if (mode == SELECTENCODE) {
    cuSelectiveEncodePattern(src, static_cast<int>(wcslen(src)));
  }
  // Pattern encoding is done on the wide characters before this choice, so both forms carry the
  // same wildcard codes. The UCS-2 form returns 0 even if its conversion fails; the caller sees
  // that only as a length of 0.
  if (isUcs2Field(kind, fsCsType)) {
    insertUcs2(src, dest, outLength);
    return 0;
  }
  return insertLocal(src, dest, outLength, ConversionCheck(kind, sess, type));
}

int cuInsertVerb(uint8_t kind, encode_t mode, wchar_t* src, uint8_t* dest, uint16_t* outLength,
                 int adminFlag, uint8_t serverCS, int32_t fsCsType) {
  *outLength = 0;
  if (src == nullptr || *src == 0) return 0;
  if (mode == ENCODE) cuEncodePattern(src);
  if (isUcs2Field(kind, fsCsType)) {
    insertUcs2(src, dest, outLength);
    return 0;
  }
  return insertLocal(src, dest, outLength, ConversionCheck(kind, adminFlag, serverCS));
}

int cuExtractVerb(uint8_t kind, wchar_t* dest, const uint8_t* src, uint16_t length, Sess_o* sess,
                  cliType_t type, int32_t fsCsType) {
  return extractWide(dest, src, length, ConversionCheck(kind, sess, type),
                     isUcs2Field(kind, fsCsType));
}

int cuExtractVerb(uint8_t kind, wchar_t* dest, const uint8_t* src, uint16_t length, int adminFlag,
                  uint8_t serverCS, int32_t fsCsType) {
  return extractWide(dest, src, length, ConversionCheck(kind, adminFlag, serverCS),
                     isUcs2Field(kind, fsCsType));
}

void cuEncodePattern(char* str) {
  if (str != nullptr) encodeAll(str);
}
void cuEncodePattern(wchar_t* str) {
  if (str != nullptr) encodeAll(str);
}
void cuDecode(char* str) {
  if (str != nullptr) decodeAll(str);
}
void cuDecode(wchar_t* str) {
  if (str != nullptr) decodeAll(str);
}
void cuSelectiveEncodePattern(char* str, int length) { encodeSelective(str, length); }
void cuSelectiveEncodePattern(wchar_t* str, int length) { encodeSelective(str, length); }

// Moves the delimiter from the front of ll to the end of hl: "/dir" and "/file" become "/dir/" and
// "file". ll is not rewritten, only the caller's pointer advances, while hl needs room for one
// more character. An empty ll returns before either is changed.
void cuInsertSlashHack(char* hl, char** ll, char delimiter) {
  if (hl == nullptr) return;
  if (ll == nullptr || *ll == nullptr) {
    traceSlash("ERROR: *llStrP == NULL in InsertSlashHack!");
    return;
  }
  if (**ll == 0) {
    traceSlash("ERROR: **llStrP == NULL in InsertSlashHack!");
    return;
  }
  if (**ll == delimiter) {
    ++*ll;
  } else {
    traceSlash("WARNING: InsertSlashHack missing dirDelimter, continuing...");
  }
  size_t hlLength = strlen(hl);
  bool endsWithDelimiter = hlLength > 0 && hl[hlLength - 1] == delimiter;
  // An API client gets the delimiter even when hl already ends with one, so "/dir/" becomes
  // "/dir//"; for other clients it is added only if absent.
  if (!endsWithDelimiter || isApiClient()) {
    hl[hlLength] = delimiter;
    hl[hlLength + 1] = 0;
  }
}

// Undoes cuInsertSlashHack: "/dir/" and "file" become "/dir" and "/file". If hl does not end with
// the delimiter, both strings stay as they are.
void cuExtractSlashHack(char* hl, char* ll, char delimiter) {
  if (hl == nullptr || ll == nullptr) return;
  size_t hlLength = strlen(hl);
  if (hlLength == 0) {
    traceSlash("ERROR: hl is empty in ExtractSlashHack!");
    return;
  }
  if (hl[hlLength - 1] != delimiter) return;
  hl[hlLength - 1] = 0;
  // The delimiter is already in place for other clients; an API client gets a second one, matching
  // the extra one added on insertion.
  if (ll[0] == delimiter && !isApiClient()) return;
  // The regions overlap, hence memmove; the + 1 takes the terminator along, and ll must have a
  // spare byte for the shift.
  memmove(ll + 1, ll, strlen(ll) + 1);
  ll[0] = delimiter;
}

char* testAndUpperCase(char* p) {
  int c = static_cast<unsigned char>(*p);
  int upper = toupper(c);
  // Changes the character only if lowering the result gives it back, so one whose case mapping is
  // not reversible in the current locale stays as it is. The cast to unsigned char above keeps
  // bytes over 127 valid for toupper.
  if (upper != c && tolower(upper) == c) *p = static_cast<char>(upper);
  return p;
}

void vscuUpper(char* str) {
  if (str == nullptr) return;
  while (*str != 0) {
    int size = CharSize(str);
    // A character of several bytes has no single-byte upper case.
    if (size >= 2) {
      // Steps byte by byte and stops at NUL, so a multi-byte character cut off at the end of the
      // string does not carry the scan past it.
      for (int i = 0; i < size && *str != 0; ++i) ++str;
      continue;
    }
    testAndUpperCase(str);
    ++str;
  }
}

void cuUpper(char* str, cliType_t type, fileSpec_t* spec) {
  // Without a file specification the case rule is unknown, and the name is left alone as for a
  // case-sensitive file space.
  if (type == CLAPI || spec == nullptr || spec->bIsFSCaseSensitive) return;
  vscuUpper(str);
}

// Each part has its own limit, and a null part counts as empty: 8192 and 512 bytes pass, while an
// ll of 513 fails however short hl is. Wide names are not checked.
int checkLengthPath(const char* hl, const char* ll, int wide) {
  if (wide) return 0;
  size_t hlLength = hl != nullptr ? strlen(hl) : 0;
  size_t llLength = ll != nullptr ? strlen(ll) : 0;
  if (hlLength <= kMaxNarrowHl && llLength <= kMaxNarrowLl) return 0;
  if (TR_VERBDETAIL) {
    trPrintf(__FILE__, __LINE__, "checkLengthPath(): The filename '%s%s'  is too long (hl=%d ll=%d).\n",
             hl, ll, static_cast<int>(hlLength), static_cast<int>(llLength));
  }
  return kFieldRcNameTooLong;
}

char* cuObjTypeName(char* buffer, int objType) {
  static const struct {
    int type;
    const char* name;
  } kNames[] = {
      {1, "FILE"},
      {2, "DIRECTORY"},
      {4, "VIRT VOLUME"},
      {5, "NQR FILES+DIRS"},
      {6, "IMAGE"},
      {7, "BACKUPSET"},
      {8, "FILESPACE"},
      {9, "DELTA"},
      {10, "BASE"},
      {11, "GROUP LEADER"},
      {12, "GROUP MEMBER"},
      {13, "IMAGE BASE"},
      {14, "IMAGE DELTA"},
      {15, "IMAGE VOL EXTENTS"},
      {16, "IMAGE VOL DATA"},
      {17, "IMAGE OBF EXTENTS"},
      {18, "IMAGE OBF DATA"},
      {20, "GROUP BASE"},
      {21, "GROUP DIFF"},
      {22, "GROUP LIST"},
      {23, "LOCAL DATA CONT"},
      {252, "IMAGE MULTIPART"},
      {254, "WILDCARD"},
      {255, "QRY FILES+DIRS"},
  };
  // Stands for types not in the table, such as 3 or 19.
  const char* name = "UNKNOWN";
  for (const auto& entry : kNames) {
    if (entry.type == objType) name = entry.name;
  }
  // The longest names have 17 characters, so buffer must hold at least 18 bytes.
  strcpy(buffer, name);
  return buffer;
}

int cuNeedObjNameCharConvert(Sess_o* /*sess*/) { return 0; }
