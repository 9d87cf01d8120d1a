// The option table and the validation machinery of the options object.
//
// Every option is one row of optionTable (ascending ids, the last row
// ZZZLASTENTRY 999). A row names its field by a descriptor: the byte offset
// of the field inside the option-field record of clientOptions
// (clientOptionFields, option_fields.h, a standard-layout record) plus one;
// 0 means the option has no field of its own and its callback stores it
// elsewhere. Every value of every source (option files, command line, the
// web GUI, the server's option set) is validated and stored through the row:
// where it may appear, for which program, how its text is parsed, and its
// default.
//
// Value types (how a field is stored; the default written into it):
//   0 u8 (low byte)   1 s16   2 u16   3 s32   4 u32   5 u64   6 bool in 32 bits
//   7 char[maxLength] (the default string or empty)   8 char* (nothing written)
//   9 nfDate, 7 bytes (zero)   10 list pointer (null)   11 byte[maxLength] (zero)
//   12 32-bit enumeration value
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/options/keyword_table.h"

struct clientOptions;
struct optionEntry;

// The validation-and-store routine of a row: options object, value text
// (stripped copy; the callback may change it in place), option name as
// given, line number, the row, store flag (1 store, 0 check only: the object
// is not changed) and the source byte. 0 or a result code.
typedef int (*optCallback_t)(clientOptions* options, char* value, const char* name, int lineNumber,
                             const optionEntry* row, int store, uint8_t source);

// A word of a kind-12 row's list; the list ends with a null keyword.
struct keywordListEntry {
  const char* keyword;
  uint32_t minAbbrev;
  uint32_t value;
};

struct optionEntry {
  uint16_t id;
  uint16_t reserved;         // always 0
  uint32_t fieldDescriptor;  // offset in clientOptionFields plus one; 0 none
  uint32_t valueType;        // kOptType...
  uint32_t maxLength;        // size of a character or byte array field
  uint32_t platformMask;     // 0xFFFFFFFF all platforms
  uint16_t classMask;        // kOptClass... bits, 0xFFFF all programs
  uint8_t whereAllowed;      // kOptMode... bits, 0xFF anywhere
  uint8_t reserved2;         // always 0
  uint32_t validKind;        // kOptKind...
  uint64_t minimum;          // lower bound; for toggles the value stored for yes
  uint64_t maximum;          // upper bound; for toggles the value stored for no
  uint32_t modifier;         // kOptMod...; 0 = no table default
  optCallback_t callback;
  uint32_t prescan;                     // non-zero: read in the prescans, kept by a partial reset
  const keywordListEntry* keywordList;  // kind 12
  uint64_t defaultValue;                // numeric types
  const char* defaultString;            // type 7; null = empty
};

// Value types.
inline constexpr uint32_t kOptTypeU8 = 0;
inline constexpr uint32_t kOptTypeS16 = 1;
inline constexpr uint32_t kOptTypeU16 = 2;
inline constexpr uint32_t kOptTypeS32 = 3;
inline constexpr uint32_t kOptTypeU32 = 4;
inline constexpr uint32_t kOptTypeU64 = 5;
inline constexpr uint32_t kOptTypeBool = 6;
inline constexpr uint32_t kOptTypeChars = 7;
inline constexpr uint32_t kOptTypeString = 8;
inline constexpr uint32_t kOptTypeDate = 9;
inline constexpr uint32_t kOptTypeList = 10;
inline constexpr uint32_t kOptTypeBytes = 11;
inline constexpr uint32_t kOptTypeEnum = 12;

// Validation kinds of optGeneralCallback.
inline constexpr uint32_t kOptKindByType = 0;     // string, date or time by value type
inline constexpr uint32_t kOptKindToggle = 1;     // yes/no word
inline constexpr uint32_t kOptKindToggleOpt = 2;  // yes/no, value only from the server
inline constexpr uint32_t kOptKindToken = 3;      // one token, upper-cased
inline constexpr uint32_t kOptKindTokenCase = 4;  // one token as given
inline constexpr uint32_t kOptKindInteger = 5;    // C-notation integer
inline constexpr uint32_t kOptKindRange = 6;      // number within minimum..maximum
inline constexpr uint32_t kOptKindPath = 7;       // absolute path or empty
inline constexpr uint32_t kOptKindName = 8;       // non-empty token, minimum..maximum characters
inline constexpr uint32_t kOptKindInclExcl = 9;   // include/exclude statement (own callback)
inline constexpr uint32_t kOptKindSize = 10;      // number with K/M/G suffix
inline constexpr uint32_t kOptKindSpecial = 11;   // option-specific callback
inline constexpr uint32_t kOptKindKeyword = 12;   // word of the row's keyword list
inline constexpr uint32_t kOptKindNoValue = 13;   // no value: stores the minimum

// Modifiers.
inline constexpr uint32_t kOptModNoDefault = 0;
inline constexpr uint32_t kOptModPlain = 1;
inline constexpr uint32_t kOptModKilo = 2;
inline constexpr uint32_t kOptModMega = 3;
inline constexpr uint32_t kOptModKeepCase = 4;
inline constexpr uint32_t kOptModDate = 5;
inline constexpr uint32_t kOptModTime = 6;
inline constexpr uint32_t kOptModNoValue = 7;
inline constexpr uint32_t kOptModPath = 8;

// Client classes (client-class mask bits).
inline constexpr uint16_t kOptClassCLBackup = 0x001;
inline constexpr uint16_t kOptClassCLAdmin = 0x002;
inline constexpr uint16_t kOptClassGUIBackup = 0x004;
inline constexpr uint16_t kOptClassODBCDriver = 0x008;
inline constexpr uint16_t kOptClassCLSpaceMGT = 0x020;
inline constexpr uint16_t kOptClassCLAPI = 0x040;
inline constexpr uint16_t kOptClassDICAD = 0x080;
inline constexpr uint16_t kOptClassDIWebClient = 0x100;
inline constexpr uint16_t kOptClassDIJavaGUI = 0x200;
inline constexpr uint16_t kOptClassAll = 0xFFFF;

// Validation modes (where-allowed mask bits).
inline constexpr uint8_t kOptModeWholeFile = 0x01;    // one options file read on its own
inline constexpr uint8_t kOptModeSysFile = 0x02;      // the system options file
inline constexpr uint8_t kOptModeUserFile = 0x04;     // the user options file; outside reading
inline constexpr uint8_t kOptModeInclExcl = 0x08;     // an INCLEXCL file
inline constexpr uint8_t kOptModeDfsInclExcl = 0x10;  // a DFSINCLEXCL file
inline constexpr uint8_t kOptModeNone = 0x20;         // set by no reader
inline constexpr uint8_t kOptModeAny = 0xFF;          // command line, GUI, server option set

inline constexpr uint32_t kOptPlatformAll = 0xFFFFFFFF;
// This build's platform mask.
inline constexpr uint32_t kOptBuildPlatformMask = 0x10000482;
// The one mask given to rows that exist on other platforms only: every
// platform bit but this build's.
inline constexpr uint32_t kOptPlatformOther = ~kOptBuildPlatformMask;

// Source bits of an option value.
inline constexpr uint8_t kOptSrcFile = 0x01;
inline constexpr uint8_t kOptSrcServer = 0x02;
inline constexpr uint8_t kOptSrcServerForced = 0x04;
inline constexpr uint8_t kOptSrcAppl = 0x08;
inline constexpr uint8_t kOptSrcEditor = 0x10;
inline constexpr uint8_t kOptSrcUpdUser = 0x20;
inline constexpr uint8_t kOptSrcUpdSys = 0x40;
inline constexpr uint8_t kOptSrcNone = 0x80;  // current source: none; readers use 1

// Result codes of option processing.
inline constexpr int kOptRcInvalid = 400;
inline constexpr int kOptRcQuotes = 402;
inline constexpr int kOptRcNotHere = 429;
inline constexpr int kOptRcNoMemory = 102;
inline constexpr int kOptRcBadParm = 109;

// The highest option id (ZZZLASTENTRY).
inline constexpr int kOptHighestId = 999;
inline constexpr int kOptionRowCount = 256;  // rows with ZZZLASTENTRY

extern const optionEntry optionTable[];

// The standard callback: parses the value by the row's validation kind and,
// with store 1, writes it into the row's field.
int optGeneralCallback(clientOptions* options, char* value, const char* name, int lineNumber,
                       const optionEntry* row, int store, uint8_t source);

// The keyword of a keyword list that carries value; "Unknown" when none does.
const char* getKeywordString(const keywordListEntry* list, uint32_t value);

// The base of clientOptions: the tables, the index of rows by id, the
// validation mode, the program type and class, and the validator. It does not
// hold the option fields: its owner (the clientOptions that derives from it)
// carries them in its clientOptionFields record, into which rows are stored.
// That record must be constructed before this base, so clientOptions lists
// clientOptionFields first among its bases (else the record's own
// initialisation would overwrite the table defaults).
class optionObject {
 public:
  // Stores the tables, builds the keyword-table object and the index (rows
  // from the first one up to the row whose id is highestId), writes every
  // table default into the owner's record and sets the platform mask;
  // initialized is 1 only when all of that succeeded.
  optionObject(const optionEntry* table, int highestId, const optSharedOptionTableEntry_t* keywords,
               clientOptions* owner);
  // The base of a shadow copy: the master's tables, mode, type, class and
  // platform mask, an index and keyword-table object of its own, no defaults
  // written (the caller copies the record).
  optionObject(const optionObject& master, clientOptions* owner);
  optionObject(const optionObject&) = delete;
  optionObject& operator=(const optionObject&) = delete;
  ~optionObject();

  // The owner's record address plus descriptor minus one; null for 0.
  void* GetFieldAddress(uint32_t descriptor) const;
  // The row of an id, null for an id without a row.
  const optionEntry* optGetOptEntry(int id) const;
  // optSharedTable::optSTStringToId on the object's keyword table: the id,
  // negated for a command parameter; highestId when nothing matches.
  int optGetOptionId(const char* name) const;
  // The full keyword of an abbreviated name, "ZZZLASTENTRY" when none.
  const char* optGetFullOptName(const char* name) const;
  // The first keyword in table order that carries id (or "ZZZLASTENTRY"),
  // with the row's value type and field address (null when there is none).
  const char* optGetOptionInfo(int id, uint32_t* valueType, void** fieldAddress) const;
  int optGetValidMode(uint8_t* mode) const;
  // 109 for a mode that is neither 0xFF nor has any of bits 0x3F.
  int optSetValidMode(uint8_t mode);
  optSharedTable* optGetShTabP(void) const { return sharedTable; }

  // Upper-cases the name (7-bit), looks it up and validates with line 0 and
  // source 0x80.
  int ValidateOption(const char* value, const char* name, int store);
  // The common validation: 0, 400 or 429, or the callback's result.
  int optValidateOption2(const char* value, const char* name, int lineNumber, int store,
                         uint8_t source, int id);
  // Writes table defaults into the record: every row with full 1, all but
  // the prescan rows with full 0.
  void setDefaults(int full);
  // The table default of one row as the full default pass writes it. Type 8
  // strings are left alone, as in the default pass (the owner frees them).
  void setRowDefault(const optionEntry* row);

  int initialized = 0;
  const optionEntry* optTable = nullptr;
  int highestId = 0;
  const optSharedOptionTableEntry_t* keywordTable = nullptr;
  optSharedTable* sharedTable = nullptr;
  const optionEntry** rowIndex = nullptr;  // highestId + 1 entries
  uint8_t validMode = kOptModeUserFile;
  int32_t clientType = 0;  // the program type, a cliType_t
  uint16_t clientClass = kOptClassCLBackup;
  uint32_t platformMask = kOptBuildPlatformMask;
  clientOptions* owner = nullptr;  // the object whose record rows name

 private:
  bool buildIndex(void);
};
