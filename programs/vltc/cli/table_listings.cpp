// LIST (the command table, a command's subcommands and the options each
// accepts) and SHOW OPTTABLE (the keyword table with each option's
// definition row and the retired keywords). Both read only static tables.
#include "programs/vltc/cli/table_listings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_table.h"
#include "programs/vltc/cli/command_line_options.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

constexpr int kRcNoMemory = 102;
// The top four bits are cleared because they label features such as LargeBuffers and AFS_ACL; a
// row that shares only those bits does not count as belonging to this platform.
constexpr uint32_t kPlatform = kOptBuildPlatformMask & 0x0FFFFFFFu;  // 0x482
// The option tables walked here end in a row with this id. Command tables end in a null keyword
// instead, and option id lists in 0.
constexpr int kEndId = 999;

// A width of 0 or less means that no screen size is known. Passed on as it is, it would make
// ItemWriter break the line before every item.
int screenColumns() {
  int rows = 0, cols = 0;
  cli::screenSizeSource(&rows, &cols);
  return cols > 0 ? cols : 80;
}

// The items of one listing line after line, wrapped at the screen width.
class ItemWriter {
 public:
  ItemWriter() : width_(screenColumns()) {}
  void add(const char* spelling) {
    int len = static_cast<int>(std::strlen(spelling));
    // The 2 reserves room for a separator. At width 80 and column 70, an item of 7 characters
    // gives 79 and stays on the line; one of 8 gives 80 and wraps.
    if (column_ + len + 2 >= width_) {
      std::fputs(",\n", stdout);
      column_ = 0;
      // The comma was already written ahead of the line break, so resetting the count keeps the
      // next item from printing a second one.
      items_ = 0;
    }
    if (items_ > 0) {
      std::fputs(", ", stdout);
      column_ += 2;
    }
    std::fputs(spelling, stdout);
    column_ += len;
    ++items_;
  }

 private:
  int width_;
  int column_ = 0;
  int items_ = 0;
};

// The 65 bytes are the most PrintMinAbbrev writes, 64 characters and the terminator. Returning a
// string copies the text out before the local buffer goes away.
std::string spell(const char* keyword, int minAbbrev) {
  char buffer[65];
  return PrintMinAbbrev(keyword, minAbbrev, buffer);
}

// Algorithm of word matching: a prefix at least as long as the minimum.
bool wordMatches(const char* word, const cmdtab& row) {
  // Comparing at least minAbbrev characters makes a short word fail at its own terminator. With
  // BACKUP and a minimum of 3, "ba" compares 3 characters and fails, "back" compares 4 and
  // matches, and "backupx" compares 7 and fails at the x.
  uint32_t n = static_cast<uint32_t>(std::max<size_t>(std::strlen(word), row.minAbbrev));
  return StrniCmp(word, row.keyword, n) == 0;
}

// The live options object is asked first, if there is one; clcTable then supplies the options that
// exist only on the command line. Null means that neither has a row, and callers must allow for
// it.
const optionEntry* definitionRow(int id) {
  if (optionsP != nullptr)
    if (const optionEntry* row = optionsP->optGetOptEntry(id); row != nullptr) return row;
  for (const optionEntry* row = clcTable; row->id != kEndId; ++row)
    if (row->id == id) return row;
  return nullptr;
}

// A table that holds nothing but its terminating row counts as empty too.
bool emptyTable(const cmdtab* table) { return table == nullptr || table->keyword == nullptr; }

// Each label carries its own leading blank, so that any selection can be printed one after another
// behind the opening bracket.
struct MaskLabel {
  uint32_t bit;
  const char* label;
};
// Labels print in the order of this table, which is not strictly numeric: Linux (0x800) comes
// before SpaceMgt (0x200).
constexpr MaskLabel kPlatformLabels[] = {
    {0x1, " NetWare"},        {0x2, " Ixora"},
    {0x4, " Windows"},        {0x8, " MidOS"},
    {0x10, " ZQT"},           {0x20, " Macintosh"},
    {0x40, " OtherUnix"},     {0x80, " Solaris"},
    {0x100, " HP-UX"},        {0x800, " Linux"},
    {0x200, " SpaceMgt"},     {0x400, " Ixora_MBCS"},
    {0x1000, " OE-Corvos"},   {0x10000000, " LargeBuffers"},
    {0x20000000, " VX9000"},  {0x40000000, " AFS_ACL"},
    {0x80000000, " DFS_ACL"},
};
constexpr MaskLabel kClientLabels[] = {
    {0x1, " Backup"},     {0x2, " Admin"}, {0x4, " Backup_GUI"},      {0x8, " ODBC"},
    {0x20, " SpaceMgmt"}, {0x40, " API"},  {0x80, " ClientAcceptor"}, {0x100, " WebClient"},
    {0x200, " Java_GUI"},
};
constexpr MaskLabel kModeLabels[] = {
    {0x1, " vlt.opt(Intel)"}, {0x2, " vlt.sys(UNIX)"}, {0x4, " vlt.opt(UNIX)"},
    {0x8, " inclexcl_file"},  {0x10, " DFS_inclexcl"}, {0x20, " command-line"},
};
// The position is the validKind value, so a new name belongs at the end. There are 14 names, 0 to
// 13; a higher kind prints as Unknown.
constexpr const char* kRuleNames[] = {
    "None",    "Toggle",   "NullExcServer", "StringLength",     "QuotedStringLength",
    "IsDigit", "MinMax",   "AbsolutePath",  "QuotedPathLength", "IncludeExclude",
    "KMG",     "Function", "KeywordList",   "OptOnly",
};

// A set bit without a label prints nothing. Client mask 0x11 shows just " Backup", as 0x10 has no
// entry; the hexadecimal value printed before the labels still shows every bit.
template <size_t N>
void printLabels(uint32_t mask, const MaskLabel (&labels)[N]) {
  for (const MaskLabel& l : labels)
    if (mask & l.bit) std::fputs(l.label, stdout);
}

void printDefinition(const optionEntry& row) {
  std::printf("Option id           : %d\n", row.id);
  // The format pads to eight digits, so 2 prints as 0x00000002; the # flag adds no prefix to zero,
  // which prints as 00000000.
  std::printf("Environment         : %#8.8x [", row.platformMask);
  if (row.platformMask == 0xFFFFFFFFu)
    std::fputs(" All ]\n", stdout);
  else {
    printLabels(row.platformMask, kPlatformLabels);
    std::fputs(" ]\n", stdout);
  }
  std::printf("Client type         : %#8.8x [", row.classMask);
  // Here and for the valid mode, "All" or "Anywhere" is decided by a threshold, whereas the
  // platform mask must have all 32 bits set.
  if (row.classMask >= 0xFFFF)
    std::fputs(" All ]\n", stdout);
  else if (row.classMask == 0)
    std::fputs(" None ]\n", stdout);
  else {
    printLabels(row.classMask, kClientLabels);
    std::fputs(" ]\n", stdout);
  }
  std::printf("Valid mode          : %#8.8x [", row.whereAllowed);
  if (row.whereAllowed >= 0xFF)
    std::fputs(" Anywhere ]\n", stdout);
  else if (row.whereAllowed == 0)
    std::fputs(" None ]\n", stdout);
  else {
    printLabels(row.whereAllowed, kModeLabels);
    std::fputs(" ]\n", stdout);
  }
  if (row.validKind < std::size(kRuleNames))
    std::printf("Processing rule     : %s\n", kRuleNames[row.validKind]);
  else
    std::fputs("Processing rule     : Unknown\n", stdout);
  std::printf("Rule values         : PARM1=%lld, PARM2=%lld\n", static_cast<long long>(row.minimum),
              static_cast<long long>(row.maximum));
  std::printf("Integer default     : %lld\n", static_cast<long long>(row.defaultValue));
  std::fputs("String default      : ", stdout);
  std::printf("%s\n", row.defaultString != nullptr && row.defaultString[0] != '\0'
                          ? row.defaultString
                          : "None");
  std::fputs("Keyword list        : ", stdout);
  if (row.keywordList == nullptr) {
    std::fputs("None\n", stdout);
  } else {
    // The whole range is tried instead of stopping at the first miss, because the values of a
    // keyword list may have gaps. Values without a word come back as null or "Unknown", and both
    // are passed over.
    for (uint32_t i = 0; i <= 254; ++i) {
      const char* word = getKeywordString(row.keywordList, i);
      if (word != nullptr && std::strcmp(word, "Unknown") != 0) std::printf("%s ", word);
    }
    std::fputs("\n", stdout);
  }
  std::fputs("\n", stdout);
}

// A null pattern selects every keyword, which is how SHOW OPTTABLE without an argument lists
// everything.
bool patternMatches(const char* pattern, const char* keyword) {
  if (pattern == nullptr) return true;
  return Match(keyword, static_cast<int>(std::strlen(keyword)), pattern,
               static_cast<int>(std::strlen(pattern)), '*', '?', 1) != 0;
}

}  // namespace

// Both checks come before the copy, so out receives either the complete spelling or "<ERROR>".
// BACKUP with a minimum of 3 becomes "BACkup".
const char* PrintMinAbbrev(const char* keyword, int minAbbrev, char* out) {
  size_t len = std::strlen(keyword);
  if (len > 64) {
    std::printf("String %s too long!\n", keyword);
    std::strcpy(out, "<ERROR>");
    return out;
  }
  if (minAbbrev > static_cast<int>(len)) {
    std::printf("Min abbrev %d for %s is greater then string length!\n", minAbbrev, keyword);
    std::strcpy(out, "<ERROR>");
    return out;
  }
  for (size_t i = 0; i < len; ++i) {
    // The unsigned value is needed because toupper and tolower are undefined for negative
    // arguments. Bytes from 0x80 up are copied unchanged, which keeps multibyte characters whole.
    unsigned char c = static_cast<unsigned char>(keyword[i]);
    if (c < 0x80)
      c = static_cast<unsigned char>(static_cast<int>(i) < minAbbrev ? std::toupper(c)
                                                                     : std::tolower(c));
    out[i] = static_cast<char>(c);
  }
  out[len] = '\0';
  return out;
}

int CommandCompare(const cmdtab* a, const cmdtab* b) { return StriCmp(a->keyword, b->keyword); }

int SortAndPrintCmdTable(const cmdtab* table) {
  // The counter is 8 bits wide, so counting stops at 255 instead of wrapping to 0; rows after the
  // 255th are not listed. A null table counts 0 rows and prints just the newline.
  uint8_t count = 0;
  while (table != nullptr && table[count].keyword != nullptr && count < 255) ++count;
  std::vector<const cmdtab*> rows;
  try {
    // Reserving up front keeps the allocation inside the try block; the push_back calls below then
    // never have to grow the vector.
    rows.reserve(count);
  } catch (...) {
    return kRcNoMemory;
  }
  for (uint8_t i = 0; i < count; ++i) rows.push_back(&table[i]);
  // Pointers are sorted, so the static table stays in its own order, and rows whose keywords
  // compare equal keep that order in the listing.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const cmdtab* a, const cmdtab* b) { return CommandCompare(a, b) < 0; });
  ItemWriter writer;
  for (const cmdtab* row : rows) {
    if (!vltcCB.detail && (static_cast<uint32_t>(row->platformMask) & kPlatform) == 0) continue;
    writer.add(spell(row->keyword, row->minAbbrev).c_str());
  }
  std::fputs("\n", stdout);
  return 0;
}

int PrintOptTable(const uint16_t* ids) {
  if (ids == nullptr || ids[0] == 0) {
    std::fputs("\n", stdout);
    return 0;
  }
  ItemWriter writer;
  for (const uint16_t* id = ids; *id != 0; ++id) {
    // The full keyword table is scanned for each id, because synonyms are separate entries with
    // the same id. Ids appear in the order of the list, without sorting.
    for (const optSharedOptionTableEntry_t* kw = optSharedOptionTable; kw->id != kEndId; ++kw) {
      if (kw->id != *id) continue;
      const optionEntry* row = definitionRow(*id);
      bool shown = vltcCB.detail || (row != nullptr && (row->platformMask & kPlatform) != 0);
      // An option with no definition row is left out, unless DETAIL is set.
      if (shown) writer.add(spell(kw->keyword, kw->minAbbrev).c_str());
    }
  }
  std::fputs("\n", stdout);
  return 0;
}

// With no word this lists the commands, with one word a command's details, with two the options of
// a subcommand. A word that matches nothing is reported on standard output, and the result is
// still 0.
int clcPrintTable(const char* first, const char* second) {
  if (first == nullptr || first[0] == '\0') {
    std::fputs("Command Table: \n", stdout);
    return SortAndPrintCmdTable(cmdTable);
  }
  if (second == nullptr || second[0] == '\0') {
    // The first matching row in table order wins and ends the listing, so that order settles an
    // abbreviation that fits several commands.
    for (const cmdtab* cmd = cmdTable; cmd->keyword != nullptr; ++cmd) {
      if (!wordMatches(first, *cmd)) continue;
      std::string name = spell(cmd->keyword, cmd->minAbbrev);
      if (emptyTable(cmd->subTable)) {
        std::printf("No sub-commands for command: '%s'\n", name.c_str());
      } else {
        std::printf("Sub-command Table for Command '%s':\n", name.c_str());
        SortAndPrintCmdTable(cmd->subTable);
      }
      if (cmd->options == nullptr) {
        std::printf("\nNo options are valid for command: '%s'\n", name.c_str());
      } else {
        std::printf("\nValid Options for Command '%s':\n", name.c_str());
        PrintOptTable(cmd->options);
      }
      std::fputs("\n", stdout);
      return 0;
    }
    // Reached only when the word is no command. It is then looked up among all subcommands, and
    // each command that has it is named.
    bool any = false;
    for (const cmdtab* cmd = cmdTable; cmd->keyword != nullptr; ++cmd) {
      if (cmd->subTable == nullptr) continue;
      for (const cmdtab* sub = cmd->subTable; sub->keyword != nullptr; ++sub) {
        if (!wordMatches(first, *sub)) continue;
        any = true;
        std::printf("'%s' is a sub-command of command: '%s'\n",
                    spell(sub->keyword, sub->minAbbrev).c_str(),
                    spell(cmd->keyword, cmd->minAbbrev).c_str());
      }
    }
    if (!any) std::printf("'%s' is not a known command or sub-command.\n", first);
    return 0;
  }
  bool any = false;
  for (const cmdtab* cmd = cmdTable; cmd->keyword != nullptr; ++cmd) {
    // Unlike the one-word form, this does not stop at the first hit: abbreviations that fit
    // several pairs print the options of each pair.
    if (!wordMatches(first, *cmd) || cmd->subTable == nullptr) continue;
    for (const cmdtab* sub = cmd->subTable; sub->keyword != nullptr; ++sub) {
      if (!wordMatches(second, *sub)) continue;
      any = true;
      std::string c = spell(cmd->keyword, cmd->minAbbrev);
      std::string s = spell(sub->keyword, sub->minAbbrev);
      if (sub->options == nullptr) {
        std::printf("No options are valid for command: '%s %s'\n", c.c_str(), s.c_str());
      } else {
        std::printf("Valid Options for Command '%s %s':\n", c.c_str(), s.c_str());
        PrintOptTable(sub->options);
      }
    }
  }
  if (!any) std::printf("'%s %s' is not a known command.\n", first, second);
  return 0;
}

int clcShowOptTable(const char* pattern) {
  std::string copy;
  const char* pat = nullptr;
  if (pattern != nullptr && pattern[0] != '\0') {
    try {
      copy = pattern;
    } catch (...) {
      return kRcNoMemory;
    }
    pat = copy.c_str();
  }
  // The listing starts at the second entry, so entry 0 is never shown here, while PrintOptTable
  // does scan it.
  for (const optSharedOptionTableEntry_t* kw = optSharedOptionTable + 1; kw->id != kEndId; ++kw) {
    if (!patternMatches(pat, kw->keyword)) continue;
    std::printf("Option Name         : %s\nServer administered : %s\n",
                spell(kw->keyword, kw->minAbbrev).c_str(),
                kw->keywordClass == kKwClassServer ? "YES" : "NO");
    bool found = false;
    // Only optionTable is searched, and without stopping, so an id with several rows prints each
    // of them. An id found only in clcTable gets the "no option table entry" line.
    for (const optionEntry* row = optionTable; row->id != kEndId; ++row) {
      if (row->id != kw->id) continue;
      found = true;
      printDefinition(*row);
    }
    if (!found) std::printf("Option id           : %d (no option table entry)\n\n", kw->id);
  }
  // Retired keywords live in a table of their own and follow all current ones, filtered by the
  // same pattern.
  for (const optExpiredOptionTableEntry_t* ex = optExpiredOptionTable; ex->id != kEndId; ++ex) {
    if (!patternMatches(pat, ex->keyword)) continue;
    std::printf(kExpiredOptionHelpFormat, spell(ex->keyword, ex->minAbbrev).c_str(),
                ex->serverAdministered != 0 ? "YES" : "NO", ex->version, ex->release);
  }
  return 0;
}
