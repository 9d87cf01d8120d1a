// The vocabulary of vltc: the command table, one subcommand table per command
// that has subcommands, and the option lists that say which options go with
// which command.
//
// A row (cmdtab) carries the keyword in upper case, the least number of
// leading characters a user must type, the command or subcommand code, the
// ids of the options valid with it (16-bit ids of the shared keyword table,
// ending in 0; null for none), the platform mask of the listings (-1 every
// platform, 0 never listed; parsing ignores it), the subcommand kind and the
// subcommand table. Every table ends with an all-zero row. Rows are tried in
// table order and the first match wins.
#pragma once

#include <cstdint>

struct cmdtab {
  const char* keyword;
  uint8_t minAbbrev;
  int32_t code;
  const uint16_t* options;
  int32_t platformMask;
  int32_t subKind;  // kSubNone, kSubOptional, kSubRequired
  const cmdtab* subTable;
};

inline constexpr int32_t kSubNone = 0;
inline constexpr int32_t kSubOptional = 1;
inline constexpr int32_t kSubRequired = 2;

// Command codes.
inline constexpr int kCmdNone = 0;
inline constexpr int kCmdArchive = 1;
inline constexpr int kCmdHelp = 2;
inline constexpr int kCmdIncremental = 3;
inline constexpr int kCmdRestore = 4;
inline constexpr int kCmdRetrieve = 5;
inline constexpr int kCmdSelective = 6;
inline constexpr int kCmdQuery = 7;
inline constexpr int kCmdLoop = 9;
inline constexpr int kCmdDelete = 10;
inline constexpr int kCmdSet = 11;
inline constexpr int kCmdSchedule = 12;
inline constexpr int kCmdMacro = 24;
inline constexpr int kCmdCancel = 32;
inline constexpr int kCmdRestart = 33;
inline constexpr int kCmdShow = 36;
inline constexpr int kCmdBackup = 37;
inline constexpr int kCmdExpire = 38;
inline constexpr int kCmdMonitor = 40;
inline constexpr int kCmdList = 42;
inline constexpr int kCmdTest = 44;
inline constexpr int kCmdWithdraw = 45;
inline constexpr int kCmdCreate = 46;
inline constexpr int kCmdRelease = 47;
inline constexpr int kCmdPreview = 50;
inline constexpr int kCmdEscape = 98;
inline constexpr int kCmdQuit = 99;

// Subcommand codes the parser and the loop name.
inline constexpr int kSubNoSubcommand = 65;
inline constexpr int kSubAccess = 1;
inline constexpr int kSubArchive = 2;
inline constexpr int kSubBackup = 3;
inline constexpr int kSubEvent = 4;
inline constexpr int kSubFilespace = 5;
inline constexpr int kSubMgmtClass = 6;
inline constexpr int kSubOptions = 7;
inline constexpr int kSubPassword = 8;
inline constexpr int kSubRestore = 9;
inline constexpr int kSubSchedule = 10;
inline constexpr int kSubTraceStatus = 11;
inline constexpr int kSubSession = 12;
inline constexpr int kSubDevelopers = 13;
inline constexpr int kSubVersion = 14;
inline constexpr int kSubTsa = 16;
inline constexpr int kSubImage = 17;
inline constexpr int kSubNas = 18;
inline constexpr int kSubNode = 20;
inline constexpr int kSubBackupSet = 22;
inline constexpr int kSubBackupSetContents = 23;
inline constexpr int kSubPlugins = 26;
inline constexpr int kSubFile = 27;
inline constexpr int kSubCache = 28;
inline constexpr int kSubProcess = 29;
inline constexpr int kSubDiskInfo = 30;
inline constexpr int kSubKelbaseUdb = 31;
inline constexpr int kSubSystemInfo = 33;
inline constexpr int kSubKelbaseConfig = 38;
inline constexpr int kSubAdObjects = 39;
inline constexpr int kSubCluster = 45;
inline constexpr int kSubGroup = 53;
inline constexpr int kSubSystemState = 54;
inline constexpr int kSubTraceFlags = 56;
inline constexpr int kSubOptTable = 58;
inline constexpr int kSubSnapshot = 63;
inline constexpr int kSubRapidKeep = 64;

// The escape character: a line that begins with it is the escape command.
inline constexpr char kEscapeChar = 27;

extern const cmdtab cmdTable[];
extern const uint16_t commonOpts[];
extern const uint16_t schedOpts[];
extern const uint16_t initialOpts[];

// The command code the word abbreviates (the row's index in *index, -1 for
// none): 98 for a word that begins with the escape character, 0 for no
// match, and 0 for SCHEDULE while commandRunning is set.
int ParseCommand(const char* word, int* index, int commandRunning);
// The code of the first row of table the word abbreviates, 0 when none (and
// *index -1).
int ParseSubCommand(const char* word, const cmdtab* table, int* index);
// 1 when id is in the list (ending in 0); a null list holds nothing.
int InTable(const uint16_t* list, int id);
// The row of a command code in cmdTable, null when none.
const cmdtab* clcCommandRow(int code);
// The row of a subcommand code in a command's table, null when none.
const cmdtab* clcSubCommandRow(const cmdtab* command, int code);
