// The option values an INCLUDE.FS, INCLUDE.IMAGE, INCLUDE.FS.NAS or
// INCLUDE.SIZE statement carries behind its pattern (and its class), as
// name=value pairs.
//
// A name is looked up in the keyword table by its minimum abbreviation and
// must be one that the statement allows (ieOptTab). INCLUDE.FS and
// INCLUDE.IMAGE keep their values in a DccIEOptValFs attached to the entry,
// INCLUDE.FS.NAS in a DccIEOptValNAS; INCLUDE.SIZE writes its threshold into
// the entry and attaches nothing. A value's object is made by the first pair
// of the statement and freed with the entry (CleanUpOptValues).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

struct clientOptions;
struct mxInclExcl;

// ---- names allowed per statement -----------------------------------------------

// One row of ieOptTab: the statement's mode and function and the ids of the
// options it may carry, the list ending with 0. A row with mode 0 ends the
// table.
struct ieOptTab_t {
  uint16_t mode;
  uint8_t function;
  const int* optIds;
};

extern const int inclImageOpts[];
extern const int inclFSOpts[];
extern const int inclNASOpts[];
extern const int inclSizeOpts[];
extern const ieOptTab_t ieOptTab[];

// The index of table's row for mode and function into *row: 0, or 400 when
// no row has them (also for a null table or out).
int GetIEIndex(uint16_t mode, uint8_t function, const ieOptTab_t* table, int* row);
// 1 when id is in the zero-ended list, else 0.
int InIETable(const int* optIds, int id);

// ---- the values kept ------------------------------------------------------------

// Snapshot providers as the statements give them.
inline constexpr uint8_t kIESnapNone = 0;
inline constexpr uint8_t kIESnapQuasnap = 1;
inline constexpr uint8_t kIESnapVss = 2;
inline constexpr uint8_t kIESnapLinuxLvm = 3;  // images only
inline constexpr uint8_t kIESnapZfx2 = 4;

inline constexpr uint8_t kIEDynamicImageYes = 1;
inline constexpr uint8_t kIEDynamicImageNo = 2;

inline constexpr uint8_t kIETocNo = 0;
inline constexpr uint8_t kIETocYes = 1;
inline constexpr uint8_t kIETocPreferred = 2;

inline constexpr int kIEDiskCacheLocSize = 1280;

// The base of the values of INCLUDE.FS and INCLUDE.IMAGE: a private options
// object of the given client type over the process's option table, into
// which the values that are ordinary options are validated and from which
// they are read.
class DccIEOptVal {
 public:
  explicit DccIEOptVal(int32_t clientType);
  virtual ~DccIEOptVal();
  DccIEOptVal(const DccIEOptVal&) = delete;
  DccIEOptVal& operator=(const DccIEOptVal&) = delete;

  clientOptions* options = nullptr;  // owned
  int valid = 0;                     // 1 when the private object was built
  std::atomic<int> holds{1};         // the entry's, and its lookups' (see ieHoldOptValues)
};

// The values of one INCLUDE.FS or INCLUDE.IMAGE statement. A value counts
// only where its override flag is 1 (given in the statement); METHOD and
// SNAPSHOTPOLICY have no flag and live only in the private options object,
// as do IMAGEGAPSIZE, the snapshot commands, cache size and location and the
// idle retries and wait.
class DccIEOptValFs : public DccIEOptVal {
 public:
  DccIEOptValFs() : DccIEOptVal(0) {}

  // Checks one pair of a statement of function 10 or 11 and stores it,
  // making the entry's object on its first pair. 0; 109 for a missing
  // argument; 102 when the object cannot be made; 400 for an exclude, another
  // function, an empty or unknown value or a snapshot provider this platform
  // cannot serve; or the code of the ordinary validation of the option.
  // value may be changed in place.
  static int validateOptVal(int optId, const char* name, char* value, mxInclExcl* entry);
  // Sets the override flag of the option (both words of
  // MEMORYEFFICIENTBACKUP); options without a flag are left alone.
  void setOverrideFlag(int optId, uint32_t value);

  uint32_t memEfficient = 0;     // MEMORYEFFICIENTBACKUP: 0 no, 1 yes
  uint32_t diskCacheMethod = 0;  // 1: MEMORYEFFICIENTBACKUP DISKCACHEMETHOD
  char diskCacheLocation[kIEDiskCacheLocSize] = {};
  uint8_t snapshotProviderFs = kIESnapNone;
  uint8_t dynamicImage = kIEDynamicImageNo;
  uint8_t snapshotProviderImage = kIESnapNone;

  uint32_t memEfficientOverride = 0;
  uint32_t diskCacheMethodOverride = 0;
  uint32_t diskCacheLocationOverride = 0;
  uint32_t snapshotProviderFsOverride = 0;
  uint32_t dynamicImageOverride = 0;
  uint32_t imageGapSizeOverride = 0;
  uint32_t snapshotProviderImageOverride = 0;
  uint32_t preSnapshotCmdOverride = 0;
  uint32_t postSnapshotCmdOverride = 0;
  uint32_t snapshotCacheLocationOverride = 0;
  uint32_t snapshotCacheSizeOverride = 0;
  uint32_t snapshotFsIdleRetriesOverride = 0;
  uint32_t snapshotFsIdleWaitOverride = 0;
};

// The value of one INCLUDE.FS.NAS statement.
class DccIEOptValNAS {
 public:
  // Checks a TOC pair of a statement of function 16 and stores it, making
  // the entry's object on its first pair. 0; 109; 102; 400 for an exclude,
  // another function or option, an empty or unknown value.
  static int validateOptVal(int optId, const char* name, char* value, mxInclExcl* entry);

  uint32_t entered = 0;     // 1 when TOC was given
  uint8_t toc = kIETocNo;   // kIEToc...
  uint8_t optSource = 0;    // the statement's option source byte
  std::atomic<int> holds{1};  // the entry's, and its lookups' (see ieHoldOptValues)
};

// INCLUDE.SIZE keeps its value in the entry's size threshold.
class DccIEOptValSize {
 public:
  // The value converted by numFormatStringToUint64 into the entry's size
  // threshold: the conversion's result; 109 for a missing argument; 400 for
  // an exclude or an empty value.
  static int validateOptVal(int optId, const char* name, char* value, mxInclExcl* entry);
};

// ---- parsing ----------------------------------------------------------------------

// Parses the pairs left at *cursor into the entry's option values, adding
// each pair to the statement text. 0 when nothing is left, else the first
// error: 102, 400, 402, or the code of the validation of a value. The pairs
// before a failing one stay stored. The text grows by at most one byte more
// than the rest at *cursor holds, so a text buffer sized for the whole
// statement and one more byte never overflows.
int mxParseOptionValues(char** cursor, mxInclExcl* entry, char* statementText);
// Splits one token name=value: appends a blank and the token to the
// statement text, then ends the name at the first '=' in token and points
// *name and *value into it. 0; 402 for no rest; 102 for a missing buffer;
// 400 for a token without '='.
int mxParseOptionValueBuffer(char** cursor, char* token, char** name, char** value,
                             char* statementText);
// Checks that the statement may carry the option and stores the value: 0;
// 109 for a missing argument; 400 for an unknown name, a name the statement
// does not allow; or the result of the statement's validateOptVal. value may
// be changed in place.
int mxValidateOptionValue(const char* name, char* value, mxInclExcl* entry);

// ---- freeing, trace, listing -------------------------------------------------------

// Gives back the entry's hold on its option values (which frees them unless
// a lookup still holds them) and detaches them; 0.
int CleanUpOptValues(mxInclExcl* entry);

namespace options {

// A statement's option values are held by its entry from their making, and
// by every caller that checkIncludeExcludeForOptValues handed them to; the
// last hold given back frees them. So the values a caller holds stay whole
// when a reload of the server's statements frees their entry. function is
// the statement's (10 and 11: DccIEOptValFs, 16: DccIEOptValNAS); null
// values, or a function without values, do nothing.
void ieHoldOptValues(uint8_t function, void* values);
void ieReleaseOptValues(uint8_t function, void* values);

}  // namespace options
// Traces the entry's values when traceFlag is set; 0, or 102 for no entry.
int TraceIEOptValues(int traceFlag, const mxInclExcl* entry);
// Writes the entry's values below its line in the detailed listing; 0, or
// 102 for no entry or stream.
int PrintIEDetails(const mxInclExcl* entry, FILE* out);
