// The backup queries: which versions the server holds of a file space
// (BackActiveQry), of a path and name pattern (BackQry, BackQryEnhanced3),
// of logical groups (BackQryGroups), and what changed between two points in
// time (PITReconQry). Each builder sends one verb; the server answers with a
// stream of responses that the query-response readers consume up to 121.
//
//   BackActiveQry     96    9  4 fsID (4), 8 objType
//   BackQry           71   43  4 node, 8 fsID (4), 12 objType, 13 hl, 17 ll,
//                              21 copyGroup (4), 25 mgmtClass (4), 29 owner,
//                              33 objState, 34 defunct = 0, 35 ordering,
//                              36 pitRestDate (7)
//   BackQryEnhanced3 0x3F00 80 12 node, 16 fsID (4), 20 objType, 21 hl,
//                              25 ll, 29 copyGroup (4), 33 mgmtClass (4),
//                              37 owner, 41 objState, 42 pitRestDate (7),
//                              49 versIdHi (4), 53 versIdLo (4),
//                              57 groupType, 58 defunct = 0, 59 ordering,
//                              60 tocSetToken (4), 64..79 zero
//   BackQryGroups     78   43  4 version = 2, 5 node, 9 fsID (4), 13 owner,
//                              17 groupType, 18 grpLeaderHi (4),
//                              22 grpLeaderLo (4), 26 objType, 27 hl,
//                              31 objState, 32 tocSetToken (4), 36..42 zero
//   PITReconQry       74   44  4 node, 8 fsID (4), 12 objType, 13 action,
//                              14 fromDate (7), 21 toDate (7), 28..43 zero
//
// Unlisted fields are one byte; node (kind 9), hl (kind 1), ll (kind 2) and
// owner (kind 8) are string references, filled in the data area in the order
// node, hl, ll, owner (BackQryGroups: node, owner, hl). Dates are 7-byte
// nfDates; the zero date means no point in time. 64-bit ids travel high word
// first. Every function runs on the thread that holds the session and keeps
// no state.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct fileSpec_t;

// objState: 1 active versions, 2 inactive, any other value both; a query
// with a point in time always asks for both (0xFF).
inline constexpr uint8_t kQryStateActive = 1;
inline constexpr uint8_t kQryStateInactive = 2;
inline constexpr uint8_t kQryStateAny = 0xFF;

// The longest names a query carries, terminator not counted: node and owner,
// the file-space prefix of a virtual mount point, path and file name.
inline constexpr uint32_t kQryNameMax = 64;
inline constexpr uint32_t kQryPrefixMax = 1024;
inline constexpr uint32_t kQryPathMax = 8192;
inline constexpr uint32_t kQryFileMax = 512;

// Every builder returns 0 or the send's code; -72 (nothing sent) without a
// verb buffer; 109 (nothing sent, reason traced) for a file space number of
// 0, a node or owner over 64 characters, or a name over the limits above;
// 136 when the names do not fit the session's largest verb.

// Asks for the active versions of a whole file space.
int cuBackActiveQry(Sess_o* sess, uint32_t fsID, uint8_t objType);
// Asks for the versions matching the file specification's path and name
// (patterns) for the node (null or empty: the session's own) and owner (null
// or empty: any). pitDate null or the zero date: no point in time. With
// selectiveEncode set only a trailing pattern of the names is wildcard-
// encoded, otherwise every '*' and '?'.
int cuBackQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, uint8_t objState, uint8_t ordering,
              const nfDate* pitDate, int selectiveEncode);
// BackQryEnhanced3 to a server with function-map bit 15; otherwise BackQry
// without version id and token, fully encoded.
int cuBackQryEnh(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t objState,
                 uint8_t ordering, const nfDate* pitDate, uint64_t versId, uint32_t tocSetToken);
// Asks for the members and leaders of groups; spec (may be null) gives the
// path, which travels only when it is not empty.
int cuBackQryGroups(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                    uint8_t groupType, uint64_t groupLeader, uint8_t objType, fileSpec_t* spec,
                    uint8_t objState, uint32_t tocSetToken);
// Asks for the changes of a file space between two points in time (null
// dates travel as the zero date); sent inside a transaction.
int cuPitReconQry(Sess_o* sess, const char* node, uint32_t fsID, uint8_t objType, uint8_t action,
                  const nfDate* fromDate, const nfDate* toDate);
