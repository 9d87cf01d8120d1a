// Encoding of the string fields of verbs: the character set a field kind
// travels in, wildcard bytes of name patterns, the directory delimiter
// between path and file name, upper-casing, and the trace names of object
// types.
//
// A field kind (0 to 23) selects an entry of UnicodeVerbSet: the high nibble
// names the field's set on the wire (0x10 the server's, 0x20 or 0x40 ASCII,
// 0x80 EBCDIC, else none), the low nibble its form (1 or 2 bytes, 4 UCS-2).
// In name patterns '*' travels as 0x18 and '?' as 0x19.
#pragma once

#include <cstdint>
#include <cwchar>

#include "common/core/common_startup.h"

class Sess_o;
struct fileSpec_t;

// How a string is prepared for insertion.
enum encode_t : int {
  ENCODE = 0,        // every wildcard character becomes its byte
  NOENCODE = 1,      // sent as it is
  SELECTENCODE = 2,  // only a trailing pattern, see cuSelectiveEncodePattern
};

// Field kinds the verb builders and parsers name.
inline constexpr uint8_t kFieldFsName = 0;
inline constexpr uint8_t kFieldHl = 1;
inline constexpr uint8_t kFieldLl = 2;
inline constexpr uint8_t kFieldDescr = 3;
inline constexpr uint8_t kFieldOwner = 8;
inline constexpr uint8_t kFieldName = 9;
inline constexpr uint8_t kFieldObjSetDescr = 10;
inline constexpr uint8_t kFieldKinds = 24;

inline constexpr uint8_t kWildcardManyByte = 0x18;
inline constexpr uint8_t kWildcardOneByte = 0x19;

// Return codes of the helpers.
inline constexpr int kFieldRcNoMemory = 102;
inline constexpr int kFieldRcNameTooLong = 119;

extern const uint8_t UnicodeVerbSet[kFieldKinds];

// The character set of a field kind: a server-set kind reads the session's
// server set (attribute 10), or the given set. 0 for an unknown kind.
uint8_t GetFieldCS(uint8_t kind, Sess_o* sess);
uint8_t GetFieldCS(uint8_t kind, uint8_t serverCS);
// The character set a field of the kind uses on the wire. Paths and file
// names (kinds 1, 2) always travel as ASCII; kind 10 takes the set of kind 9
// when the session signs on as an administrator (attribute 22 is 1), or, in
// the second form, when adminFlag is 1.
uint8_t ConversionCheck(uint8_t kind, Sess_o* sess, cliType_t type);
uint8_t ConversionCheck(uint8_t kind, int adminFlag, uint8_t serverCS);

// Copies src (without terminator) into the data area at dest and converts it
// to the field's set; *outLength is the bytes written. src is changed in place
// by the encoding. An owner (kind 8) other than "*" becomes "*" while the
// session acts for another node (attribute 74). fsCsType and isMacHfs concern
// only wide fields, which narrow strings never are. 0; 136 for a string
// longer than any verb (nothing is written).
int cuInsertVerb(uint8_t kind, encode_t mode, char* src, uint8_t* dest, uint16_t* outLength,
                 Sess_o* sess, int32_t fsCsType, cliType_t type, int32_t isMacHfs);
// The form without a session (the in-process virtual server): only full
// encoding is applied and an owner is never replaced.
int cuInsertVerb(uint8_t kind, encode_t mode, char* src, uint8_t* dest, uint16_t* outLength,
                 int adminFlag, uint8_t serverCS);

// Converts length received bytes at src in place to ASCII, copies them to
// dest (room for length + 1) and terminates it: 0; 136 for the name of a
// file space or an object (kinds 0, 1, 2, 5, 6, 7) holding a NUL byte, which
// would cut it short (dest is then empty).
int cuExtractVerb(uint8_t kind, char* dest, uint8_t* src, uint16_t length, Sess_o* sess,
                  cliType_t type);
// The form without a session converts a copy and leaves src as it was: 0, or
// 102 when the copy cannot be made.
int cuExtractVerb(uint8_t kind, char* dest, const uint8_t* src, uint16_t length, int adminFlag,
                  uint8_t serverCS);

// Wide forms (no verb of this client calls them). Insertion treats the owner
// like the narrow form (the plain form never replaces it), passes an HFS name
// through psCuUtConvertToHFS and applies the mode (the plain form full
// encoding only). A field of a Unicode file space (fsCsType 1) whose kind has
// the UCS-2 form would travel as UCS-2 followed by the tag kUcs2FieldTag, but
// that conversion is not available here: such a field is written empty. Any
// other field is converted to the local multi-byte form (at most
// kMaxWideFieldBytes) and continues as a narrow one: 0, or 136 for a longer
// or unconvertible string (nothing written).
inline constexpr uint32_t kMaxWideFieldBytes = 2050;
inline constexpr uint8_t kUcs2FieldTag[8] = {0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};
int cuInsertVerb(uint8_t kind, encode_t mode, wchar_t* src, uint8_t* dest, uint16_t* outLength,
                 Sess_o* sess, int32_t fsCsType, cliType_t type, int32_t isMacHfs);
int cuInsertVerb(uint8_t kind, encode_t mode, wchar_t* src, uint8_t* dest, uint16_t* outLength,
                 int adminFlag, uint8_t serverCS, int32_t fsCsType);
// Extraction into a wide destination (room for length + 1 characters). A
// UCS-2 field drops its tag (a field shorter than the tag is taken whole) and
// cannot be converted here, so dest stays as it was; an empty field gives an
// empty string; any other field is converted like the narrow plain form and
// widened from the local multi-byte form (dest stays as it was when that
// fails). 0, or 102 when the work copy cannot be made; received bytes are
// never changed.
int cuExtractVerb(uint8_t kind, wchar_t* dest, const uint8_t* src, uint16_t length, Sess_o* sess,
                  cliType_t type, int32_t fsCsType);
int cuExtractVerb(uint8_t kind, wchar_t* dest, const uint8_t* src, uint16_t length, int adminFlag,
                  uint8_t serverCS, int32_t fsCsType);

// '*' to 0x18 and '?' to 0x19, and back.
void cuEncodePattern(char* str);
void cuEncodePattern(wchar_t* str);
void cuDecode(char* str);
void cuDecode(wchar_t* str);
// For length above 0, only a trailing '*' that is the whole string or
// follows '/', and the '*' of a trailing "/*/", become 0x18.
void cuSelectiveEncodePattern(char* str, int length);
void cuSelectiveEncodePattern(wchar_t* str, int length);

// Before sending: moves the delimiter from the start of *ll to the end of hl
// (which has room for one more character). The API client always appends it;
// others not when hl already ends with it. A missing or empty *ll changes
// nothing. The client type comes from the options.
void cuInsertSlashHack(char* hl, char** ll, char delimiter);
// After receiving: moves the delimiter from the end of hl to the start of ll
// (which has room for one more character); the API client always inserts it,
// others not when ll already begins with it. An hl that does not end with the
// delimiter changes nothing.
void cuExtractSlashHack(char* hl, char* ll, char delimiter);

// Upper-cases the name in place unless the client is the API client, no file
// specification is given or its file space is case-sensitive.
void cuUpper(char* str, cliType_t type, fileSpec_t* spec);
// The same walk without conditions.
void vscuUpper(char* str);
// Replaces the character by its upper-case form when that form differs and
// converts back to it; returns p.
char* testAndUpperCase(char* p);

// 119 when a narrow hl is longer than 8,192 bytes or ll longer than 512,
// else 0 (always 0 for wide names, which cannot be converted here).
int checkLengthPath(const char* hl, const char* ll, int wide);

// Room for the longest object type name and its terminator.
inline constexpr int kObjTypeNameSize = 18;
// Writes the trace name of an object type ("UNKNOWN" for an unlisted one)
// into buffer (kObjTypeNameSize bytes) and returns buffer.
char* cuObjTypeName(char* buffer, int objType);
// Whether object names need a character conversion: never on this platform.
int cuNeedObjNameCharConvert(Sess_o* sess);
