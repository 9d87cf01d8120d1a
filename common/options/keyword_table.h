// The keyword table: every word that names an option or a command
// parameter, with its minimum abbreviation, its id and its class. The rows
// stand in their stored order (alphabetical but for a few rows), which is
// the order of every search, and end with ZZZLASTENTRY (999). Several
// keywords may share an id (PP and PRESERVEPATH both 421).
//
// The retired-keyword table (option help of the command-line client) is
// kept beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Keyword classes.
inline constexpr uint16_t kKwClassOption = 0;     // an option
inline constexpr uint16_t kKwClassServer = 1;     // an option the server's option set may carry
inline constexpr uint16_t kKwClassParameter = 2;  // a command parameter: lookups negate its id

struct optSharedOptionTableEntry_t {
  const char* keyword;  // upper case
  uint16_t minAbbrev;   // one more than the length: only the whole word
  uint16_t id;
  uint16_t keywordClass;  // kKwClass...
  uint16_t platformNote;  // 1 only on FILELEVELTYPE (message 1832 when the server sends it)
};

inline constexpr int kKeywordRowCount = 331;  // with ZZZLASTENTRY

extern const optSharedOptionTableEntry_t optSharedOptionTable[];

// A retired keyword.
struct optExpiredOptionTableEntry_t {
  const char* keyword;
  uint16_t minAbbrev;
  uint16_t id;                  // the former id
  uint16_t serverAdministered;  // non-zero: shown as administered by the server
  uint16_t one;                 // always 1
  uint16_t version;             // retired at version.release
  uint16_t release;
};

inline constexpr int kExpiredRowCount = 41;  // 40 retired keywords and ZZZLASTENTRY

extern const optExpiredOptionTableEntry_t optExpiredOptionTable[];

// The help text of one retired keyword:
// "Option Name         : %s\nServer administered : %s\n*** This option retired
// at version %d release %d ***\n\n".
extern const char* const kExpiredOptionHelpFormat;

// The keyword table of an options object, with an index of its rows by id
// (for an id with several keywords the row that comes last in table order).
class optSharedTable {
 public:
  // initialized stays 0 when the index cannot be allocated.
  optSharedTable(const optSharedOptionTableEntry_t* table, int highestId);
  ~optSharedTable();
  optSharedTable(const optSharedTable&) = delete;
  optSharedTable& operator=(const optSharedTable&) = delete;

  // Searches the rows in table order with Abbrev and each row's minimum
  // abbreviation: the first matching row's id, negated for a command
  // parameter; highestId when no row matches (also for an empty name). The
  // comparison is case-sensitive: callers upper-case first.
  int optSTStringToId(const char* name) const;
  // The row of id; null for an id at or above highestId or without a row.
  const optSharedOptionTableEntry_t* optSTGetEntry(int id) const;
  // The row's keyword, null when there is none.
  const char* optSTGetKeyWord(int id) const;
  // True when input abbreviates the keyword of id (false from 999 up and for
  // ids without a row).
  bool optSTAbbrev(const char* input, int id) const;

  int initialized = 0;
  const optSharedOptionTableEntry_t* table;
  int highestId;

 private:
  const optSharedOptionTableEntry_t** index = nullptr;  // highestId + 1 entries
  // The searched rows grouped by the first byte of their keyword, each group
  // in table order: rows byFirst[firstStart[b]] up to byFirst[firstStart[b + 1]]
  // start with byte b. Empty when it could not be built (the search then
  // walks the whole table).
  std::vector<const optSharedOptionTableEntry_t*> byFirst;
  uint32_t firstStart[257] = {};
  // The search's answers to the names asked for so far (option files name
  // the same few keywords over and over), up to kRemembered of them.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  static constexpr size_t kRemembered = 512;
  mutable std::mutex answersLock;
  mutable std::unordered_map<std::string, int, NameHash, std::equal_to<>> answers;
  // Tells this table's answers in a thread's recent ones from those of a
  // table destroyed before it at the same address.
  const uint64_t serial;
  int scan(const char* name) const;
  int remembered(const char* name) const;
};

// The same search over the static keyword table, returning the id without
// negation; 999 when nothing matches.
int optGetOptionId(const char* name);
// The first row in table order that carries id, null when none.
const optSharedOptionTableEntry_t* optFirstKeywordOfId(int id);
