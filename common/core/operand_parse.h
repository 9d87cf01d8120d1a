// Operand parsing: a file specification given as an operand (what to back
// up, the server objects to restore, the destination of a restore) becomes a
// fileSpec_t: file space, high-level name (the directory path, with a
// leading delimiter and none at its end) and low-level name (the delimiter
// and the last component or pattern; "/*" for every file of a directory).
// A relative operand is completed with the working directory, "." and ".."
// are resolved, and the file space is found among the local mount points or
// among the server's file spaces of the node.
//
// Limits (bytes): working directory 1026; a backup operand with the working
// directory 1279; a backup low-level name 256 with its delimiter; restore
// and destination low-level names 512; a restore path 8192; a destination
// 2302 characters, its path 1024 and each component 255.
#pragma once

#include <cstdint>
#include <cwchar>

class Sess_o;
struct corrSTable_t;
struct fileSpec_t;

inline constexpr int kOperandPathMax = 1025;

// The component iterator of parsePath. Zero it, and set escape (0 for
// none: a delimiter right after it belongs to the component) before the
// first call.
struct pathParse_t {
  char path[kOperandPathMax];            // copy of the path
  char component[kOperandPathMax + 1];   // delimiter + the component
  char* cursor;                          // into path
  char delimiter;                        // the path's first character
  char escape;
};

// Return codes of parseBackOperand.
inline constexpr int kRcOperandNoMemory = 102;
inline constexpr int kRcOperandAccess = 106;
inline constexpr int kRcOperandBadArgument = 109;
inline constexpr int kRcOperandDirFailed = 114;
inline constexpr int kRcOperandNameTooLong = 119;
inline constexpr int kRcOperandNotMounted = 124;
inline constexpr int kRcOperandPathTooLong = 128;
inline constexpr int kRcOperandWildcardFs = 135;

// A backup operand: a new specification (code 0, or 124 when the file
// system could not be examined), or null with the code. With lite the
// file-system type is left undetermined (65535) and not looked up.
fileSpec_t* parseBackOperand(const char* operand, int* rc, int lite);

// A restore operand against the server's file spaces of the node (table).
// SYSTEMOBJECT and SYSTEMSTATE operands are system objects. The file space
// found is copied to fsName (1025 bytes) when it is not null. memPool -1
// makes a pool of its own; load 1 loads the table for the node when it is
// needed; a load failure gives null with its code in *rc (when rc is not
// null). Null also for an unparsable name, a wildcard file space or names
// over the limits.
fileSpec_t* parseRestOperand(const char* operand, const char* nodeName, char* fsName,
                             corrSTable_t* table, Sess_o* sess, int memPool, int load, int* rc);
// The same with memPool -1, load 1 and no code out.
fileSpec_t* parseRestOperand(const char* operand, const char* nodeName, char* fsName,
                             corrSTable_t* table, Sess_o* sess);

// A restore destination for the source specification; null for an empty,
// unconvertible or wildcard destination, or names over the limits (message
// 14031 to the error log for the lengths).
fileSpec_t* parseDestOperand(const fileSpec_t* source, const char* destination, int memPool = -1);
fileSpec_t* parseDestOperand(const fileSpec_t* source, const wchar_t* destination,
                             int memPool = -1);

// A fully qualified local name against the caller's cached mount-point list
// (see psParseLocalFS); no completion or canonical form. Null on failure.
fileSpec_t* parseFullQName(const char* fullName, char*** mountList);
// A mail-server database name in the file space "VERDMAIL"; null on failure.
fileSpec_t* parseVdmOperand(const char* name);

// With a path: starts the iteration (null). With null: the next component
// (the delimiter and its characters, in the state's buffer), or null when
// none is left.
char* parsePath(pathParse_t* state, const char* path);

// The canonical form of the path, in place: runs of the delimiter collapsed,
// "." dropped, ".." and the component before it dropped (nothing before it:
// only the ".."), a leading and a trailing delimiter kept.
void DoCanon(char* path, char delimiter);

// Splits "server/share/rest": server and share lower-cased; *rest (when rest
// is not null) points at the delimiter before the rest, or the share takes
// the whole rest when rest is null. server and share need the name's length
// plus one bytes.
void parseUncName(const char* name, char* server, char* share, const char** rest);

// Makes room for one more entry: a missing array gets 20 null entries, a
// full one 20 more. 0, or 102 (the array is then freed and *array, *used
// become null and 0).
int getParsingSpace(char*** array, int* used, int* capacity);

// 1 for the object types 3, 4 and 5, else 0.
int isOtherType(uint8_t type);
