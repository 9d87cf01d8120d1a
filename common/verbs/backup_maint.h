// The backup maintenance verbs, sent inside a transaction whose end carries
// the server's verdict: none has an answer of its own. Offsets count the
// header; references are offset and length into the data area.
//
//   BackDel            140  21  4 fsID (4), 8 objType, 9 hl, 13 ll, 17 copyGroup (4)
//   BackUpd            145  31  4 fsID (4), 8 objType, 9 hl, 13 ll,
//                               17 copyGroup (4), 21 actionVector (2), 23 owner,
//                               27 objInfo
//   BackRebind         144  25  4 fsID (4), 8 objType, 9 hl, 13 ll,
//                               17 copyGroup (4), 21 newMgmtClass (4)
//   BackRename         150  25  4 fsID (4), 8 objType, 9 hl, 13 ll (wildcards
//                               encoded), 17 newhl (kind 6), 21 newll (kind 7)
//   BackRenameEnhanced 151  43  4 version, 5 fsID (4), 9 objType, 10 hl, 14 ll,
//                               18 newhl, 22 newll, 26 merge, 27 forceMerge,
//                               28..42 zero
//   GroupHandler    0x3E00  47  12 action (2), 14 groupType, 15 version,
//                               16 leaderIdHi (4), 20 leaderIdLo (4),
//                               24 objCount (4), 28 objList (8 bytes an id,
//                               high word first), 32..46 zero
//
// The builders run on the thread that holds the session and keep no state.
// Each returns 0, -72 without a verb buffer, the send's code, or the codes
// given below; a zero file-space number, copy group or class is refused with
// 109 instead of being trusted.
#pragma once

#include <cstdint>

class Sess_o;
struct fileSpec_t;
struct LinkedList_t;

// Group actions and types.
inline constexpr uint16_t kGroupActionBegin = 1;
inline constexpr uint16_t kGroupActionOpen = 2;
inline constexpr uint16_t kGroupActionClose = 3;
inline constexpr uint16_t kGroupActionAdd = 4;
inline constexpr uint16_t kGroupActionAssignTo = 5;
inline constexpr uint16_t kGroupActionRemove = 6;
inline constexpr uint8_t kGroupTypeNone = 0;
inline constexpr uint8_t kGroupTypeDelta = 1;
inline constexpr uint8_t kGroupTypePeer = 2;
inline constexpr uint8_t kGroupTypeImageDelta = 3;
inline constexpr uint8_t kGroupTypeAttr = 4;
// Room for the longest group action or type name and its terminator.
inline constexpr int kGroupNameSize = 12;

// Names upper-cased (cuUpper) on a case-insensitive file space; 119 (traced)
// when the names of a Unicode file space are too long once converted.
int cuBackDel(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup);
// owner and objInfo are sent only when given (null: not updated).
int cuBackUpd(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
              const char* owner, const uint8_t* objInfo, uint32_t objInfoLength,
              uint16_t actionVector);
int cuBackRebind(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                 uint32_t newMgmtClass);
// Nothing is sent (0) when old and new names are equal.
int cuBackRename(Sess_o* sess, uint32_t fsID, uint8_t objType, const char* oldHl,
                 const char* oldLl, const char* newHl, const char* newLl);
// 58 without function-map bit 18; with bit 25 (and a client other than the
// API client) merge travels as forceMerge.
int cuBackRenameEnhanced(Sess_o* sess, uint8_t fsCsType, uint32_t fsID, uint8_t objType,
                         const char* oldHl, const char* oldLl, const char* newHl,
                         const char* newLl, int merge, char dirDelimiter);
// members: null, or a list whose items point to uint64_t object ids, sent
// for actions other than OPEN and CLOSE. 109 for an action outside 1 to 6, a
// type above 4, no leader for an action that carries one, or more members
// than one verb holds; 58 without function-map bit 15, or bit 23 for an
// action that carries a leader.
int cuGroupHandler(Sess_o* sess, uint16_t action, uint8_t groupType, const uint64_t* leaderId,
                   LinkedList_t* members);
// The trace names, written into buffer (kGroupNameSize bytes); buffer.
char* GroupTypeString(uint8_t groupType, char* buffer);
char* GroupActionString(uint16_t action, char* buffer);
