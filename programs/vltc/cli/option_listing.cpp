// QUERY OPTIONS and SHOW OPTIONS: the effective value of every option, or of
// those whose keyword matches a pattern, one line each, multi-valued options
// with continuation lines under their values.
#include "programs/vltc/cli/option_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/keyword_match.h"
#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_callbacks.h"
#include "common/options/option_table.h"
#include "programs/vltc/cli/catalogue_text.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"

namespace {

// Names are right-aligned in this many columns. With ": " after them values start in column 28,
// and the continuation lines use the same width to land below.
constexpr int kWidth = 25;
// The display's answer when the user quits. It is the one result that makes QueryOptions end the
// listing early.
constexpr int kRcUserQuit = 101;
constexpr uint16_t kNoPruning = 10000;
constexpr int32_t kUnitSeconds = 4;

// Keywords that are left out even when the pattern names them outright.
constexpr const char* kHidden[] = {
    "LOCALBACKUPSET",
    "WEBPORTS",
    "HTTPPORT",
    "NWIPCPORT",
    "SKIPMIGRATED",
    "TCPCADADDRESS",
    "E2AOBJNAME",
    "ICSSNAME",
    "INCLEXCL",
    "DFSINCLEXCL",
    "LOGO",
    "TCPDEBUG",
    "USEUNICODEFILENAMES",
    "REVOKEREMOTEACCESS",
    "PASSWORD",
    "NWUSER",
    "FILESPACE",
    "VERBOSE",
    "TFLAGS",
    "USELARGEBUFFERS",
    "HSMEVENTDESTROY",
    "HSMEXTOBJIDATTR",
    "HSMGROUPEDMIGRATE",
    "HSMIMMUTABLEFILES",
    "ENABLESPMRETENTIONPROTECTION",
};

// Hiding works by id, not by spelling: each name is looked up in the shared table and its id is
// compared, so another keyword with the same id is hidden too. A name that the table lacks runs to
// the closing row, id 999, and hides nothing.
bool hiddenId(int id) {
  for (const char* name : kHidden) {
    const optSharedOptionTableEntry_t* kw = optSharedOptionTable;
    for (; kw->id != 999; ++kw)
      if (std::strcmp(kw->keyword, name) == 0) break;
    if (kw->id != 999 && kw->id == id) return true;
  }
  return false;
}

bool is(const char* keyword, const char* name) { return std::strcmp(keyword, name) == 0; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes, the first to measure and the second to write. The measuring pass uses up
// its va_list, hence the copy. A formatting error (negative length) gives an empty string.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// Reads the field at the width its type declares and widens it to 64 bits signed. A type that is
// not a number gives 0. A 64-bit value above the signed maximum would come out negative, so
// optionLines reads that type directly when printing it.
int64_t numberAt(const void* field, uint32_t type) {
  switch (type) {
    case kOptTypeU8:
      return *static_cast<const uint8_t*>(field);
    case kOptTypeS16:
      return *static_cast<const int16_t*>(field);
    case kOptTypeU16:
      return *static_cast<const uint16_t*>(field);
    case kOptTypeS32:
    case kOptTypeBool:
      return *static_cast<const int32_t*>(field);
    case kOptTypeU32:
    case kOptTypeEnum:
      return *static_cast<const uint32_t*>(field);
    case kOptTypeU64:
      return static_cast<int64_t>(*static_cast<const uint64_t*>(field));
    default:
      return 0;
  }
}

// A Chars field holds the text itself, while a String field holds a pointer to it. A null pointer
// and any other type give "", so callers may look at the first character without a null check.
const char* textAt(const void* field, uint32_t type) {
  if (type == kOptTypeChars) return static_cast<const char*>(field);
  if (type == kOptTypeString) {
    const char* p = *static_cast<const char* const*>(field);
    return p != nullptr ? p : "";
  }
  return "";
}

// The writer of one listing: its stream and the caller's line counter.
class Listing {
 public:
  Listing(FILE* out, int* lines) : out_(out), lines_(lines) {}
  int write(const std::string& line) { return WriteResp(line.c_str(), lines_, out_); }
  // The name is padded, never cut: QUIET/VERBOSE has 13 characters and gets 12 blanks before it,
  // while a name over 25 characters pushes its value to the right.
  int value(const char* name, const std::string& v) {
    return write(format("%*s: %s", kWidth, name, v.c_str()));
  }
  int* lines() { return lines_; }
  FILE* out() { return out_; }

 private:
  FILE* out_;
  int* lines_;
};

// Writes one keyword line per ALL- flag that is set, then the listed domains, then the excluded
// ones.
int domainLines(const clientOptions& o, const char* keyword, Listing& l) {
  struct AllKw {
    int32_t clientOptionFields::*flag;
    const char* word;
  };
  static const AllKw kAll[] = {
      {&clientOptionFields::allLocal, "ALL-LOCAL"},
      {&clientOptionFields::allNfs, "ALL-NFS"},
      {&clientOptionFields::allAutoNfs, "ALL-AUTO-NFS"},
      {&clientOptionFields::allLofs, "ALL-LOFS"},
      {&clientOptionFields::allAutoLofs, "ALL-AUTO-LOFS"},
  };
  bool any = false;
  for (const AllKw& a : kAll) {
    if (!(o.*a.flag)) continue;
    any = true;
    // A quit skips the other ALL- lines; the entries still follow.
    if (l.value(keyword, a.word) == kRcUserQuit) break;
  }
  // Without an ALL- flag the keyword still needs its own line, or the entries below would seem to
  // belong to the option before.
  if (!any) {
    int rc = o.implicitLocal ? l.value(keyword, clcCatalogueText(11155)) : l.value(keyword, "");
    if (rc != 0) return rc;
  }
  // Excluded entries follow the plain ones and carry a '-', so /tmp is shown as -/tmp.
  if (int rc = PrintDomainList(o.domainList, l.lines(), kWidth, l.out(), ' '); rc != 0) return rc;
  return PrintDomainList(o.domainExclList, l.lines(), kWidth, l.out(), '-');
}

// An empty list leaves the heading alone on its line.
int listLines(const char* keyword, const DomainEntryList* list, Listing& l) {
  if (int rc = l.write(format("%*s:", kWidth, keyword)); rc != 0) return rc;
  return PrintDomainList(list, l.lines(), kWidth, l.out(), ' ');
}

// The stored time is in milliseconds whatever the unit; the unit only picks the display. 2500
// shows as 2S with the seconds unit, since the division drops the rest, and otherwise as 2500MS.
std::string waitText(int32_t ms, int32_t unit) {
  if (unit == kUnitSeconds) return std::to_string(static_cast<uint32_t>(ms) / 1000) + "S";
  return std::to_string(static_cast<uint32_t>(ms)) + "MS";
}

// One option's lines; the first non-zero result of the writer.
int optionLines(const clientOptions& o, const optSharedOptionTableEntry_t& kw,
                const optionEntry& row, Listing& l) {
  // The first branch that fits decides the output: secrets, then options with a format of their
  // own or a special value kind, and last the plain value types. A new special case must stand
  // before the type switch at the end.
  const char* k = kw.keyword;
  const void* field = o.GetFieldAddress(row.fieldDescriptor);
  const uint32_t type = row.valueType;
  // This test has to stay first, because a later branch would print the value in clear. The mask
  // shows that a text is set, not how long it is.
  if (optIsSecretOption(row.id)) {
    const char* t = field != nullptr ? textAt(field, type) : "";
    return l.value(k, t[0] != '\0' ? "****" : "");
  }
  if (is(k, "COMMMETHOD") || is(k, "LANFREECOMMMETHOD")) {
    const optCommMethodEntry* table =
        is(k, "COMMMETHOD") ? optCommMethodTable : optLanFreeCommMethodTable;
    int32_t method = is(k, "COMMMETHOD") ? o.commMethod : o.lanFreeCommMethod;
    const char* name = "INVALID";
    // The scan stops at a row with index 5 or after six rows. A method found in no row keeps the
    // name INVALID.
    for (int i = 0; i < 6 && table[i].index != 5; ++i)
      if (static_cast<int32_t>(table[i].method) == method) {
        name = table[i].displayName;
        break;
      }
    return l.value(k, name);
  }
  if (is(k, "MEMORYEFFICIENTBACKUP")) {
    static const char* const kWords[] = {"NO", "YES", "DISKCACHEMETHOD"};
    // Two fields fold into one word index limited to 0 through 2. Disk caching alone gives 0 + 2 =
    // 2; with the memory option at 1 as well the sum is 3 and is cut to 2, so both show
    // DISKCACHEMETHOD.
    int64_t v = std::min<int64_t>(
        2, o.memoryEfficientBackup + 2 * static_cast<int64_t>(o.diskCacheMethod));
    return l.value(k, kWords[v < 0 ? 0 : v]);
  }
  // One line stands for both keywords, as VERBOSE itself is on the hidden list. The pattern is
  // still compared with QUIET, not with this label.
  if (is(k, "QUIET")) return l.value("QUIET/VERBOSE", o.verbose == 0 ? "QUIET" : "VERBOSE");
  // Toggles kept in a number use 1 for yes and 2 for no, so 0 shows as INVALID. Those of type Bool
  // are left to the type switch, where any non-zero value is YES.
  if ((row.validKind == kOptKindToggle || row.validKind == kOptKindToggleOpt) &&
      type != kOptTypeBool && field != nullptr) {
    int64_t v = numberAt(field, type);
    return l.value(k, v == 1 ? "YES" : v == 2 ? "NO" : "INVALID");
  }
  // Without a keyword list or a field the option falls through to the branches below.
  if (row.validKind == kOptKindKeyword && row.keywordList != nullptr && field != nullptr) {
    uint32_t v = (type == kOptTypeS16 || type == kOptTypeU16)
                     ? *static_cast<const uint16_t*>(field)
                     : *static_cast<const uint32_t*>(field);
    return l.value(k, getKeywordString(row.keywordList, v));
  }
  if (is(k, "ERRORLOGMAX") || is(k, "SCHEDLOGMAX") || is(k, "SUBFILECACHESIZE")) {
    int64_t v = field != nullptr ? numberAt(field, type) : 0;
    // Shown in units of 1048576: a stored 10485760 prints as 10, and anything smaller than one
    // unit prints as 0.
    return l.value(k, std::to_string(v >> 20));
  }
  if (is(k, "TESTFLAGS")) {
    if (int rc = l.write(format("%*s: ", kWidth, k)); rc != 0) return rc;
    int rc = PrintTestFlagList(l.lines(), kWidth, l.out());
    // A quit inside the flag list is turned into 0, so QueryOptions goes on with the next option.
    return rc == kRcUserQuit ? 0 : rc;
  }
  if (is(k, "TRACEFLAGS")) return l.value(k, o.traceFlags);
  if (is(k, "TRACEFILE")) return l.value(k, o.traceFile);
  if (is(k, "DIRMC"))
    return l.value(k, o.dirMC != nullptr && o.dirMC[0] != '\0' ? o.dirMC : "DEFAULT");
  if (is(k, "SNAPSHOTPOLICY"))
    return l.value(k, o.snapshotPolicy != nullptr && o.snapshotPolicy[0] != '\0' ? o.snapshotPolicy
                                                                                 : "DEFAULT");
  // 30 days without a stored disposition character print as "30, D"; the no-pruning value prints
  // as a lone N.
  if (is(k, "ERRORLOGRETENTION") || is(k, "SCHEDLOGRETENTION")) {
    bool err = is(k, "ERRORLOGRETENTION");
    uint16_t days = err ? o.errorLogRetention : o.schedLogRetention;
    char disp = err ? o.errorLogRetentionDisp[0] : o.schedLogRetentionDisp[0];
    if (days == kNoPruning) return l.write(format("%*s: %c", kWidth, k, 'N'));
    return l.write(
        format("%*s: %d, %c", kWidth, k, static_cast<int>(days), disp != '\0' ? disp : 'D'));
  }
  if (is(k, "VIRTUALMOUNTPOINT")) return listLines(k, o.virtualMountPoints, l);
  if (is(k, "AUTOMOUNT")) return listLines(k, o.autoMounts, l);
  if (is(k, "DOMAIN")) return domainLines(o, k, l);
  if (is(k, "DOMAIN.IMAGE")) return listLines(k, o.domainImageList, l);
  if (is(k, "DOMAIN.NAS")) return listLines(k, o.domainNasList, l);
  if (is(k, "DOMAIN.SNAPSHOT")) return listLines(k, o.domainSnapshotList, l);
  // Waits of 2000 in seconds and 500 in milliseconds, with the minimum given, print as "2S,500MS;
  // MINSET: 1".
  if (is(k, "SNAPSHOTFSIDLEWAIT"))
    return l.write(format("%*s: %s,%s; MINSET: %d", kWidth, k,
                          waitText(o.snapshotFsIdleWait, o.snapshotFsIdleWaitUnit).c_str(),
                          waitText(o.snapshotFsIdleWaitMin, o.snapshotFsIdleWaitMinUnit).c_str(),
                          o.snapshotFsIdleWaitMinGiven ? 1 : 0));
  if (is(k, "VDMNODE")) {
    if (int rc = l.write(format("%*s:", kWidth, k)); rc != 0) return rc;
    return PrintDPNodes(o.vdmNodeList, l.lines(), kWidth, l.out());
  }
  // An admin port of 0 means none was set, and the line shows the ordinary port instead.
  if (is(k, "TCPADMINPORT"))
    return l.write(format("%*s: %d", kWidth, k, o.tcpAdminPort != 0 ? o.tcpAdminPort : o.tcpPort));
  if (is(k, "SCHEDCMDEXCEPTION")) {
    // The first entry shares the line of the keyword and the others follow below it, each in
    // quotes. An empty list still prints a pair of quotes.
    const optTextList_t* e = o.schedCmdExceptionList;
    if (int rc = l.write(
            format("%*s: '%s'", kWidth, k, e != nullptr && e->text != nullptr ? e->text : ""));
        rc != 0)
      return rc;
    for (e = e != nullptr ? e->next : nullptr; e != nullptr; e = e->next)
      if (l.write(format("%*s  '%s'", kWidth, " ", e->text != nullptr ? e->text : "")) ==
          kRcUserQuit)
        break;  // the rest of this option is skipped; the listing goes on
    return 0;
  }
  // Has to come before the switch, whose cases read through the pointer.
  if (field == nullptr) return l.value(k, "");
  switch (type) {
    case kOptTypeS16:
    case kOptTypeS32:
      return l.write(format("%*s: %d", kWidth, k, static_cast<int>(numberAt(field, type))));
    case kOptTypeU8:
    case kOptTypeU16:
    case kOptTypeU32:
    case kOptTypeEnum:
      return l.write(format("%*s: %u", kWidth, k, static_cast<unsigned>(numberAt(field, type))));
    // Read without numberAt, so that the upper half of the unsigned range keeps its value.
    case kOptTypeU64:
      return l.value(k, std::to_string(*static_cast<const uint64_t*>(field)));
    case kOptTypeBool:
      return l.value(k, numberAt(field, type) != 0 ? "YES" : "NO");
    case kOptTypeChars:
    case kOptTypeString:
      return l.value(k, textAt(field, type));
    // Dates and byte fields, among others, end here unless a branch above has taken the option.
    default:
      return l.value(k, "Unknown data type");
  }
}

}  // namespace

// Paging applies to standard output alone: for another stream the line counter stays as it is and
// write errors are not reported. An empty line is written to such a stream, while the display
// refuses it with 999.
int WriteResp(const char* line, int* lines, FILE* out) {
  if (out == stdout) return WqcDisplayResp(line, lines);
  std::fputs(line, out);
  std::fputs("\n", out);
  return 0;
}

// With width 25 the prefix falls in column 27 and the name in column 28, right under the values of
// the keyword lines.
int PrintDomainList(const DomainEntryList* list, int* lines, int width, FILE* out, char prefix) {
  for (const DomainEntryList* e = list; e != nullptr; e = e->next)
    if (int rc = WriteResp(format("%*c %c%s", width, ' ', prefix, e->name).c_str(), lines, out);
        rc != 0)
      return rc;
  return 0;
}

int PrintDPNodes(const optTextList_t* list, int* lines, int width, FILE* out) {
  for (const optTextList_t* e = list; e != nullptr; e = e->next)
    if (int rc = WriteResp(format("%*s  %s", width, "", e->text != nullptr ? e->text : "").c_str(),
                           lines, out);
        rc != 0)
      return rc;
  return 0;
}

// Walks the table to the row with a null name, passing over rows without a flag and flags that are
// off. What follows the name depends on the flag: class names, its number, its text or nothing.
int PrintTestFlagList(int* lines, int width, FILE* out) {
  for (const TestClass* row = TestClassTable; row->name != nullptr; ++row) {
    const TestFlag_t* flag = row->flag;
    if (flag == nullptr || !flag->on) continue;
    std::string line;
    // The instrumentation switch (named INSTRUMENT in the table) lists its
    // class names in place of the mask.
    if (flag == &TEST_INSTRUMENT) {
      std::string names;
      for (const iClass& c : iClasses) {
        if (!(flag->value & c.bit)) continue;
        std::string next = std::string(c.shortName) + " ";
        // The names are held to 99 characters. With 95 collected and a next piece of 7, the sum of
        // 102 is too long, so 4 characters are added and the loop ends. The length never passes
        // 99, so the subtraction cannot wrap.
        if (names.size() + next.size() > 99) {
          names += next.substr(0, 99 - names.size());
          if (TR_GENERAL)
            trPrintf(__FILE__, __LINE__, "PrintTestFlagList: instrumentation names cut\n");
          break;
        }
        names += next;
      }
      line = format("%*c  %s:%s", width, ' ', row->name, names.c_str());
    } else if (flag->value != 0) {
      // A non-zero number takes precedence over a text, which is shown only when the number is 0.
      line = format("%*c  %s:%d", width, ' ', row->name, static_cast<int>(flag->value));
    } else if (flag->text != nullptr) {
      line = format("%*c  %s:%s", width, ' ', row->name, flag->text);
    } else {
      line = format("%*c  %s", width, ' ', row->name);
    }
    if (int rc = WriteResp(line.c_str(), lines, out); rc != 0) return rc;
  }
  return 0;
}

int QueryOptions(char** operands, int count, FILE* out) {
  // A missing or empty operand lists everything, and the no-match message is then never printed.
  const bool given =
      operands != nullptr && count > 0 && operands[0] != nullptr && operands[0][0] != '\0';
  const char* pattern = given ? operands[0] : "*";
  if (optionsP == nullptr) return 0;
  const clientOptions& o = *optionsP;
  // One counter runs through the whole listing, so the scroll prompt counts lines across options.
  int lines = 0;
  Listing listing(out, &lines);
  bool matched = false;
  for (const optSharedOptionTableEntry_t* kw = optSharedOptionTable; kw->id != 999; ++kw) {
    const optionEntry* row = o.optGetOptEntry(kw->id);
    // Comes before the pattern match, so a pattern that fits nothing but hidden keywords is
    // reported as matching none.
    if (row == nullptr || hiddenId(kw->id)) continue;
    if (!Match(kw->keyword, static_cast<int>(std::strlen(kw->keyword)), pattern,
               static_cast<int>(std::strlen(pattern)), '*', '?', 1))
      continue;
    // Set before the include-exclude test: such an option prints no line here, yet it counts as
    // found and holds back message 8503.
    matched = true;
    if (row->validKind == kOptKindInclExcl) continue;
    // A quit ends the listing but is no error for the caller. Other non-zero results cut short
    // just the one option.
    if (optionLines(o, *kw, *row, listing) == kRcUserQuit) return 0;
  }
  if (given && !matched) nlfprintf(out, 8503, pattern);
  return 0;
}
