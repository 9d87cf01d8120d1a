// The options that exist only on the command line of vltc (clcTable) and
// the callbacks that validate them into the control block.
#pragma once

#include <cstdint>

#include "common/options/option_table.h"

struct clientOptions;

// Ids of the shared keyword table that the parser names.
inline constexpr int kIdAll = 401;
// In schedule mode processOption treats this id apart: it raises asNodeInSchedule, and schCallBack
// then hands the name to the session for that one command.
inline constexpr int kIdAsNodeName = 700;
inline constexpr int kIdBackupSetName = 730;
inline constexpr int kIdDescription = 404;
inline constexpr int kIdDynamicImage = 753;
inline constexpr int kIdFileList = 429;
inline constexpr int kIdFromDate = 408;
inline constexpr int kIdFromNode = 409;
inline constexpr int kIdFromTime = 411;
inline constexpr int kIdGroupName = 588;
// Known to the keyword table but refused on a command line: processOption answers it with message
// 1107, as it does an unknown word.
inline constexpr int kIdLanguage = 242;
inline constexpr int kIdMode = 450;
inline constexpr int kIdPitDate = 426;
inline constexpr int kIdPitTime = 427;
inline constexpr int kIdSnapshotRoot = 593;
inline constexpr int kIdSubdir = 356;
inline constexpr int kIdToDate = 423;
inline constexpr int kIdToTime = 424;
inline constexpr int kIdVirtualFsName = 589;
inline constexpr int kIdDatabase = 720;
inline constexpr int kIdAdLocation = 773;
// Stands for a name that the lookup did not find. processOption compares it with the absolute id,
// so no real option may use 999.
inline constexpr int kIdNoMatch = 999;

// 73 rows and ZZZLASTENTRY.
inline constexpr int kClcTableRows = 74;
// Declared without a bound, so code that walks it needs kClcTableRows or the ZZZLASTENTRY row to
// know where to stop.
extern const optionEntry clcTable[];

// The callbacks from here on share one signature; change one and the others have to follow.
int clcGeneralCallback(clientOptions* unused, char* value, const char* name, int lineNumber,
                       const optionEntry* row, int store, uint8_t source);
int tocCallback(clientOptions* unused, char* value, const char* name, int lineNumber,
                const optionEntry* row, int store, uint8_t source);
int optTypeCallback(clientOptions* unused, char* value, const char* name, int lineNumber,
                    const optionEntry* row, int store, uint8_t source);
int traceCallback(clientOptions* unused, char* value, const char* name, int lineNumber,
                  const optionEntry* row, int store, uint8_t source);
int filenameCallback(clientOptions* unused, char* value, const char* name, int lineNumber,
                     const optionEntry* row, int store, uint8_t source);
int optSnapshotIDCallback(clientOptions* unused, char* value, const char* name, int lineNumber,
                          const optionEntry* row, int store, uint8_t source);
