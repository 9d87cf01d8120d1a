/*
 * Checks the values of command options and stores them in the global control block vltcCB, driven
 * by the rows of clcTable. A row names its target field, value type, kind and callback;
 * clcGeneralCallback serves the flag, keyword, text and date rows, while options that depend on
 * the command or touch several fields have callbacks of their own. Those for TYPE, FILENAME and
 * SNAPSHOTID read vltcCB.command, so the command must be in place before its options are handled.
 * A zero store argument asks for a check without storing the value, though some callbacks still
 * change state then.
 */
#include "programs/vltc/cli/command_line_options.h"

#include <cstddef>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/keyword_match.h"
#include "common/core/token_scan.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "programs/vltc/cli/command_parser.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// The offset is raised by one so that 0 stays free for rows without a field, which is what Call
// passes; a member at offset 0 is written as 1.
#define CB_FIELD(member) static_cast<uint32_t>(offsetof(VltcGlobalFields, member) + 1)

// Row kinds of this table, carried in the row's validation kind.
constexpr uint32_t kClcFlag = kOptKindNoValue;    // stores minimum (1)
// These three kinds choose the branch in clcGeneralCallback, which refuses a row of another kind.
constexpr uint32_t kClcKeyword = kOptKindKeyword;  // a word of the row's list
constexpr uint32_t kClcText = kOptKindByType;      // text, date or time by value type

// The one place that knows the member order of optionEntry. The initialiser is positional and its
// order differs from the parameters', with fixed zeros in between, so a change to the structure
// must be matched here or values land in the wrong member.
constexpr optionEntry Row(uint16_t id, uint32_t field, uint32_t type, uint32_t length,
                          uint32_t platform, uint32_t kind, uint64_t minimum, uint32_t modifier,
                          optCallback_t callback, const keywordListEntry* words = nullptr) {
  return optionEntry{id,      0,       field,    type,     length, platform, kOptClassCLBackup,
                     kOptModeAny, 0,   kind,     minimum,  0,      modifier, callback,
                     0,       words,   0,        nullptr};
}

// The type must suit the width of the field, since storeInt goes by it. DYNAMICIMAGE passes
// kOptTypeU8 for that reason instead of taking the default.
constexpr optionEntry Flag(uint16_t id, uint32_t field, uint32_t platform = kOptPlatformAll,
                           uint32_t type = kOptTypeBool) {
  return Row(id, field, type, 0, platform, kClcFlag, 1, kOptModNoValue, clcGeneralCallback);
}

// The list must end with a null keyword, where matchWord stops, and the type decides how many
// bytes of the field the word's number fills.
constexpr optionEntry Words(uint16_t id, uint32_t field, uint32_t type,
                            const keywordListEntry* words, uint32_t platform = kOptPlatformAll) {
  return Row(id, field, type, 0, platform, kClcKeyword, 0, kOptModPlain, clcGeneralCallback,
             words);
}

// The size is that of the whole field with its terminator, so FROMNODE with 65 takes at most 64
// characters.
constexpr optionEntry Text(uint16_t id, uint32_t field, uint32_t size,
                           uint32_t platform = kOptPlatformAll) {
  return Row(id, field, kOptTypeChars, size, platform, kClcText, 0, kOptModKeepCase,
             clcGeneralCallback);
}

// Date and time options come in pairs on one nfDate field, such as FROMDATE and FROMTIME on
// fromDate; the modifier tells which half the row sets.
constexpr optionEntry When(uint16_t id, uint32_t field, uint32_t modifier) {
  return Row(id, field, kOptTypeDate, 0, kOptPlatformAll, kClcText, 0, modifier,
             clcGeneralCallback);
}

// A row whose callback does all. With modifier kOptModNoValue no value is
// taken; kind kOptKindNoValue hands an empty value to the callback too.
constexpr optionEntry Call(uint16_t id, optCallback_t callback, uint32_t modifier,
                           uint32_t kind = kOptKindSpecial, uint32_t platform = kOptPlatformAll) {
  // The field is 0, so the callback must find its own target and such a row cannot be served by
  // clcGeneralCallback.
  return Row(id, 0, kOptTypeChars, 0, platform, kind, 0, modifier, callback);
}

// A flag row that stores the given value instead of 1. ALL, OFF, ON and BASIC share traceKeyword,
// so the last one given stays.
constexpr optionEntry Const(uint16_t id, uint64_t value) {
  return Row(id, CB_FIELD(traceKeyword), kOptTypeS32, 0, kOptPlatformAll, kClcFlag, value,
             kOptModNoValue, clcGeneralCallback);
}

// Entries in these lists are the word in capitals, the shortest abbreviation taken and the number
// stored. Numbers must not be negative, because matchWord answers -1 for no match, and the first
// entry that matches wins, so the abbreviations of words in one list must not overlap.
constexpr keywordListEntry kAdLocationWords[] = {{"LOCAL", 1, 0}, {"SERVER", 1, 1}, {nullptr, 0, 0}};
constexpr keywordListEntry kBackupDestinationWords[] = {
    {"LOCAL", 1, 1}, {"KVD", 1, 2}, {"BOTH", 1, 3}, {nullptr, 0, 0}};
// LOCAL is 1 here but 0 in kAdLocationWords; the numbers have meaning only within their own list
// and field.
constexpr keywordListEntry kBackupTypeWords[] = {{"FULL", 4, 38},        {"COPY", 4, 43},
                                                 {"DIFFERENTIAL", 4, 40}, {"INCREMENTAL", 4, 39},
                                                 {"LOG", 3, 42},          {nullptr, 0, 0}};
constexpr keywordListEntry kClassWords[] = {{"CLIENT", 1, 0}, {"NAS", 1, 1}, {nullptr, 0, 0}};
constexpr keywordListEntry kCopyTypeWords[] = {
    {"INCR", 4, 2}, {"NOINCR", 6, 3}, {"ANY", 3, 1}, {nullptr, 0, 0}};
constexpr keywordListEntry kDelTypeWords[] = {
    {"ACTIVE", 6, 0}, {"INACTIVE", 7, 1}, {"ALL", 3, 2}, {nullptr, 0, 0}};
constexpr keywordListEntry kDiffSnapshotWords[] = {
    {"CREATE", 3, 0}, {"LATEST", 3, 1}, {nullptr, 0, 0}};
constexpr keywordListEntry kFilterWords[] = {
    {"INCLUDE", 4, 1}, {"EXCLUDE", 4, 2}, {"ALL", 1, 0}, {nullptr, 0, 0}};
constexpr keywordListEntry kGroupOperationWords[] = {{"CREATE", 6, 0}, {nullptr, 0, 0}};
constexpr keywordListEntry kGroupStateWords[] = {{"OPEN", 4, 1}, {"CLOSED", 5, 0}, {nullptr, 0, 0}};
constexpr keywordListEntry kLocationWords[] = {
    {"SERVER", 1, 1}, {"FILE", 1, 2}, {"TAPE", 1, 3}, {nullptr, 0, 0}};
// The least lengths differ: "I" is enough for INCREMENTAL and gives 1, while DIFFERENTIAL needs
// "DIFF" for 4 and "DIF" matches nothing.
constexpr keywordListEntry kModeWords[] = {{"FULL", 4, 3},        {"DIFFERENTIAL", 4, 4},
                                           {"INCREMENTAL", 1, 1}, {"SELECTIVE", 1, 2},
                                           {nullptr, 0, 0}};
// IMG and IMAGE are two spellings of the value 1. Each least length equals the word's length, so
// none of them may be shortened.
constexpr keywordListEntry kObjTypeWords[] = {
    {"FILE", 4, 0}, {"IMG", 3, 1}, {"IMAGE", 5, 1}, {nullptr, 0, 0}};
// Several words share a number: COMPLETE and ALL give 2, PARTIAL and SUBTREE 1, NONE and FLATTEN
// 0. NOBASE and NONE need three letters because "NO" would fit both; "NOB" gives 3 and "NON" gives
// 0.
constexpr keywordListEntry kPreservePathWords[] = {
    {"COMPLETE", 1, 2}, {"ALL", 1, 2},  {"PARTIAL", 1, 1}, {"SUBTREE", 1, 1},
    {"NOBASE", 3, 3},   {"NONE", 3, 0}, {"FLATTEN", 1, 0}, {nullptr, 0, 0}};

// Platform masks for the rows below. This one holds bits 0x2 and 0x4.
constexpr uint32_t kMaskSnapshot = 0x6;
constexpr uint32_t kMaskOtherOnly = 0x4;
constexpr uint32_t kMaskDynamicImage = 0x982;
// Every bit but 0x4, so a row with this mask and one with kMaskOtherOnly have no platform in
// common.
constexpr uint32_t kMaskNotBit4 = 0xFFFFFFFB;   // -5
constexpr uint32_t kMaskNotBit32 = 0xFFFFFFDF;  // -33

VltcGlobalCB_t& cb() { return vltcCB; }

void* fieldOf(const optionEntry* row) { return clcFieldAddress(&cb(), row->fieldDescriptor); }

// Writes as many bytes as the row's type says: one, two, or four for all other types. The field is
// an untyped address, so nothing here can check the width; a one-byte field on a row of a
// four-byte type would have the three bytes after it overwritten.
void storeInt(const optionEntry* row, void* field, uint32_t value) {
  switch (row->valueType) {
    case kOptTypeU8: {
      uint8_t b = static_cast<uint8_t>(value);
      memcpy(field, &b, 1);
      break;
    }
    case kOptTypeS16:
    case kOptTypeU16: {
      uint16_t h = static_cast<uint16_t>(value);
      memcpy(field, &h, 2);
      break;
    }
    default:
      memcpy(field, &value, 4);
      break;
  }
}

// The matched word's value, or -1.
long matchWord(const keywordListEntry* words, const char* value) {
  char upper[kMaxQuotedToken + 1];
  // The length is tested before the copy, so a value longer than the buffer counts as no match and
  // is not cut short.
  if (words == nullptr || strlen(value) > kMaxQuotedToken) return -1;
  strcpy(upper, value);
  StrUpper7Bit(upper);
  // The value was put into capitals because the lists are. With kCopyTypeWords "incr" becomes
  // "INCR" and gives 2, while "noinc" falls short of the six letters NOINCR needs and gives -1.
  for (const keywordListEntry* w = words; w->keyword != nullptr; ++w)
    if (Abbrev(upper, w->keyword, static_cast<int>(w->minAbbrev))) return w->value;
  return -1;
}

bool isQuery() { return cb().command == kCmdQuery; }

}  // namespace

// Finds the field from the row, then goes by the row's kind: flags and keywords finish inside the
// switch, text and dates go on below it. The value is checked in full before anything is written,
// so a refused value leaves the field as it was.
int clcGeneralCallback(clientOptions*, char* value, const char*, int, const optionEntry* row,
                       int store, uint8_t) {
  // A flag also needs a non-null value pointer, although its text is not read.
  if (row == nullptr || value == nullptr) return kOptRcInvalid;
  void* field = fieldOf(row);
  if (field == nullptr) return kOptRcInvalid;
  switch (row->validKind) {
    case kClcFlag:
      // For a Flag row the minimum is 1, for a Const row it is the trace keyword's number.
      if (store) storeInt(row, field, static_cast<uint32_t>(row->minimum));
      return 0;
    case kClcKeyword: {
      long v = matchWord(row->keywordList, value);
      // Zero is a proper value, for instance NONE or CLOSED, so only a negative result means no
      // match.
      if (v < 0) return kOptRcInvalid;
      if (store) storeInt(row, field, static_cast<uint32_t>(v));
      return 0;
    }
    case kClcText:
      break;
    default:
      return kOptRcInvalid;
  }
  if (row->valueType == kOptTypeDate) {
    nfDate when;
    memset(&when, 0, sizeof when);
    // The modifier picks the parser here and the half that is copied below, so the two tests must
    // agree.
    int rc = row->modifier == kOptModDate ? dateParse(value, &when) : timeParse(value, &when);
    if (rc != 0) return kOptRcInvalid;
    if (!store) return 0;
    // As only one half is copied, FROMDATE and FROMTIME can come in either order and neither
    // undoes the other.
    nfDate* target = static_cast<nfDate*>(field);
    // A date keeps the field's time, a time the field's date.
    if (row->modifier == kOptModDate) {
      memcpy(target->year, when.year, sizeof when.year);
      target->mon = when.mon;
      target->day = when.day;
    } else {
      target->hour = when.hour;
      target->min = when.min;
      target->sec = when.sec;
    }
    return 0;
  }
  // DESCRIPTION keeps its quotes for the post-processing, which tells an
  // explicitly empty description from none; every other text is unquoted.
  char token[kMaxQuotedToken + 1];
  // Points at the caller's value or, after unquoting, at the local token, so the length check
  // below applies to the text that is really stored. For DESCRIPTION that length includes the
  // quotes.
  const char* text = value;
  if (row->id != kIdDescription && (value[0] == '"' || value[0] == '\'')) {
    // GetQuotedToken takes the address of its pointer, so it gets a copy and value itself stays
    // put.
    char* position = value;
    if (GetQuotedToken(&position, token) != 0) return kOptRcQuotes;
    text = token;
  }
  size_t length = strlen(text);
  // Zero is tested first because 0 - 1 in unsigned arithmetic would become a huge limit. With a
  // size of 65, 64 characters pass and 65 are refused, which leaves room for the terminator.
  if (row->maxLength == 0 || length > row->maxLength - 1) return kOptRcInvalid;
  if (store) {
    memcpy(field, text, length);
    static_cast<char*>(field)[length] = '\0';
  }
  return 0;
}

// Keeps two marks: tocGiven is set as soon as the option is seen, even with a bad value, and
// tocSet only once the value is recognised. Both are set whatever store says; only tocValue
// depends on it.
int tocCallback(clientOptions*, char* value, const char*, int, const optionEntry*, int store,
                uint8_t) {
  cb().tocGiven = 1;
  char upper[16];
  // Up to 15 characters fit with the terminator. That is longer than any of the words, so a longer
  // value could not match anyway.
  if (value == nullptr || strlen(value) >= sizeof upper) return kOptRcInvalid;
  strcpy(upper, value);
  StrUpper7Bit(upper);
  int v;
  // PREFERRED needs three letters while YES and NO need one: "pre" gives 2, "pr" is refused and
  // "n" gives 0.
  if (Abbrev(upper, "PREFERRED", 3))
    v = 2;
  else if (Abbrev(upper, "YES", 1))
    v = 1;
  else if (Abbrev(upper, "NO", 1))
    v = 0;
  else
    return kOptRcInvalid;
  if (store) cb().tocValue = static_cast<uint8_t>(v);
  cb().tocSet = 1;
  return 0;
}

// TYPE means different things to different commands: a node type for QUERY NODE, an event type for
// SET EVENT. Anywhere else the option is refused, so the command and subcommand codes decide which
// words are even looked at.
int optTypeCallback(clientOptions*, char* value, const char*, int, const optionEntry*, int store,
                    uint8_t) {
  if (value == nullptr || *value == '\0') {
    nlprintf(1107, "<NULL>");
    return kOptRcInvalid;
  }
  VltcGlobalCB_t& c = cb();
  char upper[32];
  // A value that is too long is not refused at once, because the answer and the message depend on
  // the command. Until then fits guards each look at upper, which is left unset in that case.
  bool fits = strlen(value) < sizeof upper;
  if (fits) {
    strcpy(upper, value);
    StrUpper7Bit(upper);
  }
  if (c.command == kCmdQuery && c.subCommand == kSubNode) {
    // Starts at -1 because 0 is the number of ANY. The four words begin with different letters, so
    // one letter is enough: "s" gives 3.
    int v = -1;
    if (fits && Abbrev(upper, "CLIENT", 1)) v = 2;
    else if (fits && Abbrev(upper, "NAS", 1)) v = 1;
    else if (fits && Abbrev(upper, "SERVER", 1)) v = 3;
    else if (fits && Abbrev(upper, "ANY", 1)) v = 0;
    if (v < 0) return kOptRcInvalid;
    if (store) c.nodeType = v;
    return 0;
  }
  if (c.command == kCmdSet && c.subCommand == kSubEvent) {
    // One letter is enough here too: "h" gives 2, "r" gives 3 and "a" gives 1.
    int v = -1;
    if (fits && Abbrev(upper, "HOLD", 1)) v = 2;
    else if (fits && Abbrev(upper, "RELEASE", 1)) v = 3;
    else if (fits && Abbrev(upper, "ACTIVATERETENTION", 1)) v = 1;
    if (v < 0) return kOptRcInvalid;
    if (store) c.eventType = v;
    return 0;
  }
  // Refused without message 1107, unlike the commands that reach the end of the function.
  if (c.command == kCmdSet && c.subCommand == kSubPassword) return kOptRcInvalid;
  nlprintf(1107, value);
  HandleConsistentRC(__FILE__, __LINE__, 1107);
  // The message is the same for all remaining commands but the code is not: a QUERY gets
  // kOptRcInvalid and any other command -1.
  return isQuery() ? kOptRcInvalid : -1;
}

// Acts at once and does not look at store, so a call that only checks also switches tracing. Id
// 417 stops it; any other row, or none, starts it.
int traceCallback(clientOptions*, char*, const char* name, int, const optionEntry* row, int,
                  uint8_t) {
  if (row != nullptr && row->id == 417)
    trStopTracing();
  else
    trStartTracing();
  (void)name;
  return 0;
}

// CONSOLE takes no value: the report or the preview goes to the console
// (the target text "<console>", compared without regard to case).
int consoleCallback(clientOptions*, char*, const char*, int, const optionEntry*, int store,
                    uint8_t) {
  // The marker goes into infoFile, which filenameCallback also fills for commands other than
  // PREVIEW, so there the later of the two options wins.
  VltcGlobalCB_t& c = cb();
  if (store) snprintf(c.infoFile, sizeof c.infoFile, "%s", "<console>");
  return 0;
}

// The command decides between previewFile and infoFile. Field, size and default name all follow
// from the same test, so the bound always belongs to the buffer that is written.
int filenameCallback(clientOptions*, char* value, const char*, int, const optionEntry*, int store,
                     uint8_t) {
  VltcGlobalCB_t& c = cb();
  bool preview = c.command == kCmdPreview;
  char* field = preview ? c.previewFile : c.infoFile;
  size_t size = preview ? sizeof c.previewFile : sizeof c.infoFile;
  // An empty value is not an error: the default name is stored, message 1450 tells the user which
  // one, and the answer is 0. The table row has kind kOptKindNoValue so that empty values get this
  // far.
  if (value == nullptr || *value == '\0') {
    const char* name = preview ? "vltprev.txt" : "vltinfo.txt";
    if (store) snprintf(field, size, "%s", name);
    nlprintf(1450, name);
    HandleConsistentRC(__FILE__, __LINE__, 1450);
    return 0;
  }
  char token[kMaxQuotedToken + 1];
  const char* text = value;
  if (value[0] == '"' || value[0] == '\'') {
    char* position = value;
    if (GetQuotedToken(&position, token) != 0) return kOptRcQuotes;
    text = token;
  }
  size_t length = strlen(text);
  // A length equal to the size is refused as well, since the terminator needs the last byte.
  if (length >= size) return kOptRcInvalid;
  if (store) {
    memcpy(field, text, length);
    field[length] = '\0';
  }
  return 0;
}

// Takes either a keyword (LATEST, CREATE, ALL) or a snapshot id. Keywords count only for the five
// snapshot commands; under any other command the word goes on to the id check, where "LATEST"
// fails for want of "KVD".
int optSnapshotIDCallback(clientOptions*, char* value, const char*, int, const optionEntry*,
                          int store, uint8_t) {
  if (value == nullptr || *value == '\0') {
    nlprintf(1107, "<NULL>");
    return kOptRcInvalid;
  }
  VltcGlobalCB_t& c = cb();
  char upper[kNodeFieldSize];
  if (strlen(value) >= sizeof upper) {
    nlprintf(1107, value);
    return -1;
  }
  strcpy(upper, value);
  StrUpper7Bit(upper);
  // Three letters are enough for each keyword, so "lat" gives 1; 0 means the text is not a
  // keyword.
  int keyword = Abbrev(upper, "LATEST", 3) ? 1 : Abbrev(upper, "CREATE", 3) ? 2
              : Abbrev(upper, "ALL", 3)  ? 3 : 0;
  bool snapshotCommand = c.command == kCmdBackup || c.command == kCmdQuery ||
                         c.command == kCmdRestore || c.command == kCmdRelease ||
                         c.command == kCmdDelete;
  if (keyword != 0 && snapshotCommand) {
    if (c.subCommand != kSubSnapshot) {
      nlprintf(1107, value);
      return kOptRcInvalid;
    }
    // BACKUP takes LATEST or CREATE, DELETE takes LATEST or ALL, and the other three only LATEST.
    // QUERY SNAPSHOT with ALL is therefore refused, and without a message from here.
    bool taken = c.command == kCmdBackup ? (keyword == 1 || keyword == 2)
                 : c.command == kCmdDelete ? (keyword == 1 || keyword == 3)
                                           : keyword == 1;
    if (!taken) return kOptRcInvalid;
    if (store) {
      // The number is what identifies the keyword. The text beside it is only what was typed, in
      // capitals, so "lat" is kept as "LAT" and should not be compared with the full word.
      c.snapshotIdKeyword = keyword;
      snprintf(c.snapshotId, sizeof c.snapshotId, "%s", upper);
    }
    return 0;
  }
  // An id must contain KVD at some position; the search runs on the capitalised copy, so "kvd" is
  // accepted too.
  if (strstr(upper, "KVD") == nullptr) {
    nlprintf(1107, value);
    return -1;
  }
  if (store) {
    // Resets the keyword so that an earlier LATEST does not stay in force beside an explicit id.
    c.snapshotIdKeyword = 0;
    snprintf(c.snapshotId, sizeof c.snapshotId, "%s", upper);
  }
  return 0;
}

// In ascending id order; the last row is ZZZLASTENTRY.
const optionEntry clcTable[] = {
    Const(401, kTraceKwAll),                                        // ALL
    Call(400, traceCallback, kOptModNoValue),                       // TRACE
    Call(152, consoleCallback, kOptModNoValue),                     // CONSOLE
    Call(200, filenameCallback, kOptModPlain, kOptKindNoValue),                    // FILENAME
    Flag(206, CB_FIELD(traverse)),                                  // TRAVERSE
    Words(207, CB_FIELD(filter), kOptTypeU8, kFilterWords),         // FILTER
    Flag(270, CB_FIELD(removeOperandLimit), kMaskNotBit4),          // REMOVEOPERANDLIMIT
    Flag(403, CB_FIELD(deleteFiles)),                               // DELETEFILES
    Text(404, CB_FIELD(description), kDescriptionSize),             // DESCRIPTION
    Flag(405, CB_FIELD(detail)),                                    // DETAIL
    Flag(406, CB_FIELD(dirsOnly)),                                  // DIRSONLY
    Flag(407, CB_FIELD(filesOnly)),                                 // FILESONLY
    When(408, CB_FIELD(fromDate), kOptModDate),                     // FROMDATE
    Text(409, CB_FIELD(fromNode), 65),                              // FROMNODE
    Text(410, CB_FIELD(fromOwner), 65, kMaskNotBit4),               // FROMOWNER
    When(411, CB_FIELD(fromDate), kOptModTime),                     // FROMTIME
    Flag(412, CB_FIELD(ifNewer)),                                   // IFNEWER
    Flag(413, CB_FIELD(inactive)),                                  // INACTIVE
    Flag(414, CB_FIELD(incrByDate)),                                // INCRBYDATE
    Flag(415, CB_FIELD(latest)),                                    // LATEST
    Flag(416, CB_FIELD(noPrompt)),                                  // NOPROMPT
    Call(417, traceCallback, kOptModNoValue),                       // NOTRACE
    Const(418, kTraceKwOff),                                        // OFF
    Const(419, kTraceKwOn),                                         // ON
    Flag(420, CB_FIELD(pick)),                                      // PICK
    Words(421, CB_FIELD(preservePath), kOptTypeU16, kPreservePathWords),  // PRESERVEPATH, PP
    Flag(422, CB_FIELD(restart)),                                   // RESTART
    When(423, CB_FIELD(toDate), kOptModDate),                       // TODATE
    When(424, CB_FIELD(toDate), kOptModTime),                       // TOTIME
    Flag(425, CB_FIELD(volInformation)),                            // VOLINFORMATION
    When(426, CB_FIELD(pitDate), kOptModDate),                      // PITDATE
    When(427, CB_FIELD(pitDate), kOptModTime),                      // PITTIME
    Text(429, CB_FIELD(fileList), kFileListSize),                   // FILELIST
    Const(442, kTraceKwBasic),                                      // BASIC
    Words(450, CB_FIELD(mode), kOptTypeS32, kModeWords),            // MODE
    Call(451, tocCallback, kOptModPlain),                           // TOC
    Flag(453, CB_FIELD(incremental)),                               // INCREMENTAL
    Words(454, CB_FIELD(location), kOptTypeS32, kLocationWords),    // LOCATION
    Flag(459, CB_FIELD(noJournal)),                                 // NOJOURNAL
    Flag(492, CB_FIELD(v2Archive)),                                 // V2ARCHIVE
    Flag(495, CB_FIELD(monitor)),                                   // MONITOR
    Words(500, CB_FIELD(classValue), kOptTypeS32, kClassWords),     // CLASS
    Call(551, optTypeCallback, kOptModPlain, kOptKindNoValue),                       // TYPE
    Flag(585, CB_FIELD(imageToFile)),                               // IMAGETOFILE
    Flag(586, CB_FIELD(verifyImage)),                               // VERIFYIMAGE
    Text(588, CB_FIELD(groupName), kGroupNameSize),                 // GROUPNAME
    Text(589, CB_FIELD(snapshotRoot), 1024, kMaskNotBit32),         // VIRTUALFSNAME
    Flag(590, CB_FIELD(showMembers)),                               // SHOWMEMBERS
    Words(591, CB_FIELD(groupOperation), kOptTypeS32, kGroupOperationWords),  // GROUPOPERATION
    Words(592, CB_FIELD(groupState), kOptTypeS32, kGroupStateWords),          // GROUPSTATE
    Text(593, CB_FIELD(snapshotRoot), 1024),                        // SNAPSHOTROOT
    Words(612, CB_FIELD(delType), kOptTypeS32, kDelTypeWords),      // DELTYPE
    Words(613, CB_FIELD(objType), kOptTypeS32, kObjTypeWords),      // OBJTYPE
    Flag(625, CB_FIELD(snapDiff), kMaskSnapshot),                   // SNAPDIFF
    Words(626, CB_FIELD(diffSnapshot), kOptTypeS32, kDiffSnapshotWords, kMaskSnapshot),  // DIFFSNAPSHOT
    Words(717, CB_FIELD(backupType), kOptTypeS32, kBackupTypeWords),  // BACKUPTYPE
    Text(718, CB_FIELD(dbPartitionName), kShortTextSize),           // DBPARTITIONNAME
    Text(719, CB_FIELD(dbHostName), kShortTextSize),                // DBHOSTNAME
    Text(720, CB_FIELD(database), kShortTextSize),                  // DATABASE
    Words(721, CB_FIELD(backupDestination), kOptTypeU8, kBackupDestinationWords),  // BACKUPDESTINATION
    Words(722, CB_FIELD(copyType), kOptTypeU8, kCopyTypeWords),     // COPYTYPE
    Flag(723, CB_FIELD(preview)),                                   // PREVIEW
    Text(727, CB_FIELD(writerName), kShortTextSize),                // WRITERNAME
    Text(728, CB_FIELD(componentName), kShortTextSize),             // COMPONENTNAME
    Text(730, CB_FIELD(backupSetName), kBackupSetNameSize),         // BACKUPSETNAME
    Flag(731, CB_FIELD(trustedInterface)),                          // TRUSTEDINTERFACE
    Flag(753, CB_FIELD(dynamicImage), kMaskDynamicImage, kOptTypeU8),  // DYNAMICIMAGE
    Text(762, CB_FIELD(rmsList), kShortTextSize),                   // RMSLIST
    Flag(766, CB_FIELD(instantRestore), kMaskSnapshot),             // INSTANTRESTORE
    Call(769, optSnapshotIDCallback, kOptModPlain, kOptKindNoValue, kMaskSnapshot),  // SNAPSHOTID
    Words(773, CB_FIELD(adLocation), kOptTypeS32, kAdLocationWords, kMaskOtherOnly),  // ADLOCATION
    Flag(777, CB_FIELD(querySummary)),                              // QUERYSUMMARY
    Flag(778, CB_FIELD(queryDetail)),                               // QUERYDETAIL
    Row(999, 0, 0, 0, kOptPlatformAll, 0, 0, 0, nullptr),           // ZZZLASTENTRY
};

// Ties the table to the row count declared outside it. The closing ZZZLASTENTRY row is part of the
// count, so adding or removing an option means changing kClcTableRows too, or the build stops
// here.
static_assert(sizeof clcTable / sizeof clcTable[0] == kClcTableRows);
