// The file-space verbs: registration, selective update, deletion and the
// query of a node's file spaces, with the two readers of the answers.
// Offsets from the verb's first byte; references are 2 bytes of offset into
// the data area (which starts at the fixed length) and 2 of length; integers
// big-endian; 64-bit figures two words, high first; dates 7-byte nfDate.
//
//   FSAdd          176  35  4 fsName (kind 0, wildcards encoded), 8 fsType
//                           (kind 9, encoded; zero without a type), 12 fsInfo
//                           (bytes), 16 dirDelimiter, 17 codePage (2),
//                           19 occupancyHi, 23 occupancyLo, 27 capacityHi,
//                           31 capacityLo (4 each)
//   FSUpd          177  39  4 fsID (4), 8 actionVector (2), 10 fsName,
//                           14 fsType, 18 fsInfo (each zero when not given),
//                           22 dirDelimiter, 23 occupancyHi, 27 occupancyLo,
//                           31 capacityHi, 35 capacityLo
//   FSUpdEx        135  63  4..38 as FSUpd, 39 dateTimeStamp (7, zero),
//                           46 dateTimeInGMT (0), 47 maxPathLength (4),
//                           51 objectCount (4), 55..62 zero
//   FSDel          178   9  4 fsID (4), 8 repository (1)
//   FSQry          179  12  4 node (kind 9, upper-cased 7-bit), 8 fsName
//                           (kind 0, encoded, may be a pattern)
//   FSQryEnhanced 0x2F100 41 12 version = 1, 13 node, 17 fsName (as FSQry),
//                           21 tocSetToken (4), 25..40 zero
//   FSQryResp      180  53  4 fsName, 8 fsID (4), 12 fsType, 16 fsInfo,
//                           20 dirDelimiter, 21 codePage (2),
//                           23 backStartDate, 30 backCompleteDate,
//                           37 occupancyHi, 41 occupancyLo, 45 capacityHi,
//                           49 capacityLo
//   FSQryRespEnhanced 181 76 4..52 as FSQryResp, 53 incrImageDate,
//                           60 fsRenameState (1), 61 deletionDate,
//                           68 maxPathLength (4), 72 objectCount (4)
// Data order: fsName, fsType, fsInfo; the queries node, then fsName.
//
// The builders and readers run on the thread that holds the session and keep
// no state; a caller sharing the session takes its lock around the whole
// exchange.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;

// Bits of the action vector of FSUpd and FSUpdEx: each asks the server to
// take one field over or to set one of its own time stamps.
inline constexpr uint16_t FSUPD_RENAME = 0x0001;
inline constexpr uint16_t FSUPD_FSTYPE = 0x0002;
inline constexpr uint16_t FSUPD_FSINFO = 0x0004;
inline constexpr uint16_t FSUPD_BACKSTARTDATE = 0x0008;
inline constexpr uint16_t FSUPD_BACKCOMPLETEDATE = 0x0010;
inline constexpr uint16_t FSUPD_OCCUPANCY = 0x0020;
inline constexpr uint16_t FSUPD_CAPACITY = 0x0040;
inline constexpr uint16_t FSUPD_DIRDELIMITER = 0x0080;
inline constexpr uint16_t FSUPD_INCRIMAGEDATE = 0x0100;
inline constexpr uint16_t FSUPD_RENAMESTATE = 0x0200;
inline constexpr uint16_t FSUPD_SAVETIMESTAMP = 0x0400;
inline constexpr uint16_t FSUPD_MAXPATHLENGTH = 0x0800;  // FSUpdEx only
inline constexpr uint16_t FSUPD_OBJECTCOUNT = 0x1000;    // FSUpdEx only

// The code page of a file space whose names the server keeps in Unicode.
inline constexpr uint16_t kFsCodePageUnicode = 0x7000;

// Room of the readers' name buffers, terminator not counted: a longer field
// in an answer is a protocol error (136).
inline constexpr uint32_t kFsNameMax = 1024;
inline constexpr uint32_t kFsTypeMax = 64;

// Return codes beside 0, -72 (no verb buffer; the transaction is open by
// then), 121 (end of a list), 136, the server's abort reason and the
// transport's codes.
inline constexpr int kFsRcEmptyName = 935;

// Registers a file space in a transaction of its own. fsName is required:
// 935 (traced) without sending anything, not even BeginTxn. fsType may be
// null; fsInfo (fsInfoLength bytes) is sent byte for byte. 0, or the server's
// abort reason.
int cuFSAdd(Sess_o* sess, const char* fsName, const char* fsType, const uint8_t* fsInfo,
            uint16_t fsInfoLength, char dirDelimiter, uint16_t codePage, uint64_t capacity,
            uint64_t occupancy);
// Updates the fields the mask names in a transaction of its own; every
// pointer may be null (the field then travels as zero). A mask that renames
// (0x0001 or 0x0200) without a name gives 935 before anything is sent. A
// file space number of 0 is refused with 109. csType goes with every string.
int cuFSUpd(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
            const char* fsType, const uint8_t* fsInfo, uint16_t fsInfoLength,
            const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
            uint8_t csType);
int cuFSUpdEx(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
              const char* fsType, const uint8_t* fsInfo, uint16_t fsInfoLength,
              const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
              uint8_t csType, const uint32_t* maxPathLength, const uint32_t* objectCount);
// Deletes a file space of the repository (1 all, 10 archive, 11 backup, 12
// any, 13 disaster backup) in a transaction of its own; fsID 0 gives 109.
int cuFSDel(Sess_o* sess, uint32_t fsID, uint8_t repository);
// Open a transaction and send the query; node and fsName may be null. The
// answers are then read with cuGetFSQryResp or apicuGetFSQryResp until 121.
int cuFSQry(Sess_o* sess, const char* node, const char* fsName, uint8_t csType);
int cuFSQryEnhanced(Sess_o* sess, const char* node, const char* fsName, uint8_t csType,
                    uint32_t tocSetToken);

// One file space of the answer. Every output may be null. fsName holds
// kFsNameMax characters and the terminator, fsType kFsTypeMax; fsInfo takes
// at most fsInfoCapacity bytes while *fsInfoLength reports the length the
// server sent. An FSQryResp carries no later fields: incrImageDate and
// deletionDate become the earliest date (all zero), maxPathLength and
// objectCount 0, fsRenameState stays as it was; it also stays without
// function-map bit 19. 0 one file space; 121 the end of the list; the abort
// reason (2: no file space matched, not logged); 136 another verb (logged),
// a field past its buffer or the verb, or a name holding a NUL byte; the
// receive's code (logged).
int cuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType, uint8_t* fsInfo,
                   uint16_t fsInfoCapacity, uint16_t* fsInfoLength, char* dirDelimiter,
                   uint16_t* codePage, nfDate* backStartDate, nfDate* backCompleteDate,
                   nfDate* incrImageDate, uint8_t* fsRenameState, nfDate* deletionDate,
                   uint32_t* maxPathLength, uint32_t* objectCount);
// The API library's reader: occupancy and capacity from both forms; the
// Unicode flag (1 for code page 0x7000, else 0) and fsRenameState (bit 19)
// only from FSQryRespEnhanced; an FSQryResp clears incrImageDate and
// deletionDate. Codes as cuGetFSQryResp; nothing is logged.
int16_t apicuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                          uint8_t* fsInfo, uint16_t fsInfoCapacity, uint16_t* fsInfoLength,
                          uint64_t* occupancy, uint64_t* capacity, nfDate* backStartDate,
                          nfDate* backCompleteDate, nfDate* incrImageDate,
                          uint8_t* fsRenameState, int* unicode, nfDate* deletionDate);
