// The backup insert verbs, which announce an object inside an open
// transaction before its data travels. Offsets count the header; references
// are offset and length into the data area, which starts at the fixed length.
//
//   BackIns             141  43  4 fsID (4), 8 objType, 9 hl, 13 ll,
//                                17 copyGroup (4), 21 mgmtClass (4), 25 owner,
//                                29 objInfo, 33 sizeEstimateHi (4),
//                                37 sizeEstimateLo (4), 41 spaceWait, 42 mountWait
//   BackInsEnhanced     198  79  4..42 as BackIns, 43 recogToken,
//                                47 sendClientHdr, 48 clientDataHdr, 52..78 zero
//   BackInsNorm         143  66  4 version, 5 nodeName, 9 platform,
//                                13 domainName, 17 fsName, 21 objType, 22 hl,
//                                26 ll, 30 copyGroupName, 34 mgmtClassName,
//                                38 owner, 42 objInfo, 46 sizeEstimateHi (4),
//                                50 sizeEstimateLo (4), 54 backupDate (7, zero),
//                                61 spaceWait, 62 mountWait, 63..65 zero
//   BackInsNormEnhanced 197 104  4..62 as BackInsNorm, 63 groupType,
//                                64 groupObjId (8), 72 objBackState,
//                                73 sendClientHdr, 74 clientDataHdr,
//                                78 recogToken, 82 clientEncrKey,
//                                86 bypassRecogToken, 87..103 zero
//
// Data order: hl, ll, owner, objInfo, recogToken, clientDataHdr; the
// normalised verbs begin with nodeName, platform, domainName, fsName and put
// copyGroupName and mgmtClassName behind ll, and end with clientEncrKey. A
// field not sent keeps a zero reference; objInfo and clientDataHdr always
// take the running offset.
//
// The builders run on the thread that holds the session and keep no state.
#pragma once

#include <cstdint>

class Sess_o;
struct fileSpec_t;

inline constexpr uint32_t kRecogTokenLength = 32;
// The mountWait byte that lets the server wait for a mount.
inline constexpr uint8_t kBackInsMountWait = 2;

// True for a null token or one of 32 zero bytes.
bool CuIsEmptyRecogToken(const uint8_t* token);

// BackIns, or BackInsNorm when TEST_NORMVERB is off, the file-space name of
// the normalised form is not empty and the server has function-map bit 29.
// owner may be null; objInfo is objInfoLength bytes (at most 65,535). 0, -72
// without a verb buffer, 109 for a zero fsID, class or group, an objInfo or a
// verb too long to describe, or a class the policy set cannot name; the
// send's code otherwise.
int cuBackIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const uint8_t* objInfo,
              uint32_t objInfoLength, uint64_t sizeEstimate, uint8_t mountWait);

// Without function-map bit 15, cuBackIns with the first ten arguments.
// Otherwise BackInsNormEnhanced (under the same three conditions as
// cuBackIns) or BackInsEnhanced. With useAlternate set, the file-space
// number and name come from the alternate spec. recogToken is 32 bytes or
// null; clientDataHdr is hdrLength bytes or null. Return codes as cuBackIns,
// and in BackInsNormEnhanced: 119 for a low-level name over 512 bytes, 113
// (logged) for a client encryption key on a session without a session key,
// 109 for a key longer than 76 characters, the encrypt hook's code.
int cuBackInsEnh(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
                 uint32_t copyGroup, const char* owner, const uint8_t* objInfo,
                 uint32_t objInfoLength, uint64_t sizeEstimate, uint8_t mountWait,
                 const uint8_t* recogToken, fileSpec_t* alternateSpec, int useAlternate,
                 const uint8_t* clientDataHdr, uint16_t hdrLength);
