// The archive verbs: announcing a new archive copy inside an open
// transaction, deleting, updating and renaming one by its 64-bit object id,
// asking for copies or for the descriptions in use, and signalling retention
// events and holds. Offsets count the header; references are offset and
// length into the data area, which starts at the fixed length.
//
//   ArchIns       137  47  4 fsID (4), 8 objType, 9 hl, 13 ll,
//                          17 copyGroup (4), 21 mgmtClass (4), 25 owner,
//                          29 descr, 33 objInfo, 37 sizeEstimateHi (4),
//                          41 sizeEstimateLo (4), 45 spaceWait, 46 mountWait
//   ArchInsNorm   146  83  4 version = 2, 5 nodeName, 9 platform,
//                          13 domainName, 17 fsName, 21 objType, 22 hl,
//                          26 ll, 30 copyGroupName, 34 mgmtClassName,
//                          38 owner, 42 descr, 46 objInfo,
//                          50 sizeEstimateHi (4), 54 sizeEstimateLo (4),
//                          58 archiveDate (7, zero), 65 spaceWait,
//                          66 mountWait, 67 clientEncrKey, 71..82 zero
//                     70  the older form: version = 0, 4..66 as above,
//                          67..69 zero, no key
//   ArchDel       136  12  4 versIdHi (4), 8 versIdLo (4)
//   ArchUpd       138  26  4 versIdHi (4), 8 versIdLo (4), 12 actionVector (2),
//                          14 owner, 18 objInfo, 22 descr
//   ArchRename    152  42  4 version = 0, 5 fsID (4), 9 objType,
//                          10 versIdHi (4), 14 versIdLo (4), 18 newhl (kind 6),
//                          22 newll (kind 7), 26..41 zero
//   ArchQry        70  67  4 node, 8 fsID (4), 12 objType, 13 hl, 17 ll,
//                          21 copyGroup (4), 25 mgmtClass (4), 29 owner,
//                          33 ordering, 34 insDateLowerBound (7),
//                          41 insDateUpperBound (7), 48 expDateLowerBound (7),
//                          55 expDateUpperBound (7), 62 descr, 66 defunct = 0
//   ArchDescQry    69  46  4 node, 8 descr, 12 owner, 16 insDateLowerBound (7),
//                          23 insDateUpperBound (7), 30..45 zero
//   ObjectSignal 0x50000 38  12 version = 0, 13 signalType, 14 versIdList
//                          (8 bytes an id, high word first), 18..37 zero
//
// Unlisted fields are one byte. Data order: ArchIns hl, ll, owner, descr,
// objInfo; ArchInsNorm nodeName, platform, domainName, fsName, hl, ll,
// copyGroupName, mgmtClassName, owner, descr, objInfo, clientEncrKey; the
// others in the order of their table. Names of a query are wildcard-encoded
// ('*' as 0x18); names of an insert, update or rename travel as they are.
//
// The builders run on the thread that holds the session, inside a
// transaction the caller opens, and keep no state. Each returns 0, -72
// (nothing sent) without a verb buffer, the send's code, or the codes given
// below. A field or a verb longer than the wire can describe is refused with
// 109 instead of being wrapped, and so is a zero file-space number, class or
// copy group where the verb needs one.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct fileSpec_t;
struct LinkedList_t;

// The mountWait byte that lets the server wait for a mount.
inline constexpr uint8_t kArchMountWait = 2;
// Signal types of ObjectSignal.
inline constexpr uint8_t kSignalEvent = 1;
inline constexpr uint8_t kSignalHold = 2;
inline constexpr uint8_t kSignalRelease = 3;

// ArchInsNorm version 2 when the server has function-map bit 33 and the
// chosen file-space name (HFS name, else server correlation name, else the
// file space) is not empty; without bit 33 version 0 when TEST_NORMVERB is
// off, the name is not empty and the server has bit 29; ArchIns otherwise.
// owner and descr may be null (sent empty); objInfo is objInfoLength bytes.
// 109 also for a class the policy set cannot name with an archive group;
// in version 2 the codes of the client key (113 without a session key, never
// sent in clear; 109 for a key too long; the encrypt hook's code).
int cuArchIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const char* descr, const uint8_t* objInfo,
              uint32_t objInfoLength, uint64_t sizeEstimate, uint8_t mountWait);
int cuArchDel(Sess_o* sess, uint64_t objId);
// owner, objInfo and descr are sent only when given; actionVector travels
// unchanged. 58 for a server below level 3.1.2.1.
int cuArchUpd(Sess_o* sess, uint8_t fsCsType, uint64_t objId, const char* owner,
              const uint8_t* objInfo, uint32_t objInfoLength, const char* descr,
              uint16_t actionVector);
// The new names (either may be null) are sent as they are, the delimiter
// moved from the start of the name to the end of the path. 58 without
// function-map bit 15.
int cuArchRename(Sess_o* sess, uint8_t fsCsType, uint32_t fsID, uint8_t objType, uint64_t objId,
                 const char* newHl, const char* newLl, char dirDelimiter);
// node null or empty: the session's own; owner null or empty: any. Path and
// name are upper-cased on a file space that is not case-sensitive. A null
// date travels as the zero date.
int cuArchQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t ordering,
              const nfDate* insDateLowerBound, const nfDate* insDateUpperBound,
              const nfDate* expDateLowerBound, const nfDate* expDateUpperBound,
              const char* descr);
int cuArchDescQry(Sess_o* sess, const char* node, const char* owner,
                  const nfDate* insDateLowerBound, const nfDate* insDateUpperBound,
                  const char* descr, uint8_t fsCsType);
// ids: a list (may be empty, never null) whose items point to uint64_t object
// ids. 109 for a signal type outside 1 to 3, a null list or id, more ids than
// the session's transaction group limit (attribute 25), or more than one
// verb can carry (8 bytes an id in a 16-bit reference); 58 without
// function-map bit 30.
int cuSignalObj(Sess_o* sess, uint8_t signalType, LinkedList_t* ids);
