// vltserver's side of the verbs whose server half the virtual server does not
// have: the requests it parses and the answers it builds. Offsets count from
// the first byte of the verb; the fixed length (second number) includes the
// header and is where the data area starts; a reference is 2 bytes of offset
// into the data area and 2 of length. All integers big-endian.
//
//   EndTxn        19   6  4 vote (1), 5 abortReasonCode (1)      (the client's)
//   FSDel        178   9  4 fsID (4), 8 repository (1)
//   FSUpdEx      135  63  4 fsID (4), 8 actionVector (2), 10 fsName (kind 0),
//                         14 fsType (kind 9), 18 fsInfo (bytes), 22 dirDelimiter,
//                         23 occupancyHi, 27 occupancyLo, 31 capacityHi,
//                         35 capacityLo (4 each), 39 dateTimeStamp (7),
//                         46 dateTimeInGMT (1), 47 maxPathLength (4),
//                         51 objectCount (4), 55..62 zero
//   OptQryResp   163  20  4 optData (bytes), 8..19 zero
//   VerUpd       218  12  4 oldVerifier, 8 newVerifier (bytes, under the session key)
//   OpenReg      221  12  4 verifier, 8 contact (text, kind 9; the verifier in clear)
//   TimeQryResp  183  18  4 serverDate (7), 11 gmtDate (7)
//   FSQryRespEnhanced 181 76  4 fsName (text), 8 fsID (4), 12 fsType (text),
//                         16 fsInfo (bytes), 20 dirDelimiter, 21 codePage (2),
//                         23 backStartDate (7), 30 backCompleteDate (7),
//                         37 occupancyHi, 41 occupancyLo, 45 capacityHi,
//                         49 capacityLo (4 each), 53 incrImageDate (7),
//                         60 fsRenameState, 61 deletionDate (7),
//                         68 maxPathLength (4), 72 objectCount (4);
//                         data: fsName, fsType, fsInfo
//   EventLog     224  30  4 eventNum (2), 6 severity (1), 7 numInserts (2),
//                         9 charSet (1), 10 inserts (bytes), 14 msgText (text),
//                         18 sourceTrail (text), 22..29 zero
//
// Every parser checks the code, the fixed length and each reference against
// the bytes received before it writes any output: 136 otherwise, the output
// untouched. Builders give 136 when the verb does not fit the buffer.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"

namespace server {

inline constexpr uint8_t kEndTxnCode = 19;
inline constexpr uint8_t kFSDelCode = 178;
inline constexpr uint8_t kFSUpdExCode = 135;
inline constexpr uint8_t kOptQryRespCode = 163;
inline constexpr uint8_t kVerUpdCode = 218;
inline constexpr uint8_t kOpenRegCode = 221;
inline constexpr uint8_t kTimeQryRespCode = 183;
inline constexpr uint8_t kEventLogCode = 224;
inline constexpr uint8_t kFSQryRespEnhancedCode = 181;

inline constexpr uint32_t kEndTxnLength = 6;
inline constexpr uint32_t kFSDelLength = 9;
inline constexpr uint32_t kFSUpdExLength = 63;
inline constexpr uint32_t kOptQryRespLength = 20;
inline constexpr uint32_t kVerUpdLength = 12;
inline constexpr uint32_t kOpenRegLength = 12;
inline constexpr uint32_t kTimeQryRespLength = 18;
inline constexpr uint32_t kEventLogLength = 30;
inline constexpr uint32_t kFSQryRespEnhancedLength = 76;

// Names and texts a parser accepts, terminator not counted.
inline constexpr uint32_t kServerNameMax = 64;
inline constexpr uint32_t kServerFsNameMax = 8192;
inline constexpr uint32_t kServerContactMax = 255;
inline constexpr uint32_t kServerVerifierMax = 64;
inline constexpr uint32_t kServerFsInfoMax = 512;
inline constexpr uint32_t kServerEventTextMax = 3512;

struct ClientEndTxn {
  uint8_t vote = 0;
  uint8_t reason = 0;
};
int parseEndTxn(const uint8_t* verb, uint32_t received, ClientEndTxn* out);

struct FsDelRequest {
  uint32_t fsId = 0;
  uint8_t repository = 0;
};
int parseFSDel(const uint8_t* verb, uint32_t received, FsDelRequest* out);

struct FsUpdRequest {
  uint32_t fsId = 0;
  uint16_t actionVector = 0;
  std::string fsName;
  std::string fsType;
  std::string fsInfo;  // raw bytes
  uint8_t dirDelimiter = 0;
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
  uint32_t maxPathLength = 0;  // FSUpdEx only
  uint32_t objectCount = 0;    // FSUpdEx only
};
int parseFSUpdEx(const uint8_t* verb, uint32_t received, FsUpdRequest* out);

// The two verifiers exactly as they arrived (still under the session key).
struct VerUpdRequest {
  std::string oldVerifier;
  std::string newVerifier;
};
int parseVerUpd(const uint8_t* verb, uint32_t received, VerUpdRequest* out);

struct OpenRegRequest {
  std::string verifier;
  std::string contact;
};
int parseOpenReg(const uint8_t* verb, uint32_t received, OpenRegRequest* out);

struct EventLogRecord {
  uint16_t eventNum = 0;
  uint8_t severity = 0;
  uint16_t numInserts = 0;
  std::string text;
};
int parseEventLog(const uint8_t* verb, uint32_t received, EventLogRecord* out);

struct FsQueryAnswer {
  std::string fsName;
  uint32_t fsId = 0;
  std::string fsType;
  std::string fsInfo;
  uint8_t dirDelimiter = 0;
  uint16_t codePage = 0;
  nfDate backStartDate = {};
  nfDate backCompleteDate = {};
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
  nfDate incrImageDate = {};
  uint8_t fsRenameState = 0;
  nfDate deletionDate = {};
  uint32_t maxPathLength = 0;
  uint32_t objectCount = 0;
};

// Builders: 0 with the verb in buffer (its header gives the length), or 136.
int buildOptQryResp(uint8_t* buffer, uint32_t capacity, const uint8_t* data, uint32_t length);
int buildFSQryRespEnhanced(uint8_t* buffer, uint32_t capacity, const FsQueryAnswer& answer);
int buildTimeQryResp(uint8_t* buffer, uint32_t capacity, const nfDate& serverDate,
                     const nfDate& gmtDate);

}  // namespace server
