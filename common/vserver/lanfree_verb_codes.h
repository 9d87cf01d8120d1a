// The verb codes the LAN-free relay tells apart (the code byte, or the type
// of an extended verb), and the function-map bits it tests.
#pragma once

#include <cstdint>

namespace vserver::lanfree {

inline constexpr uint32_t kData = 0x07;
inline constexpr uint32_t kSignOffEnhanced = 0x10;
inline constexpr uint32_t kAuthResult = 0x11;
inline constexpr uint32_t kBeginTxn = 0x12;
inline constexpr uint32_t kEndTxn = 0x13;
inline constexpr uint32_t kSignOff = 0x14;
inline constexpr uint32_t kSignOnAuth = 0x16;
inline constexpr uint32_t kPing = 0x18;
inline constexpr uint32_t kSignOn = 0x1A;
inline constexpr uint32_t kSignOnEnhanced = 0x1B;
inline constexpr uint32_t kSignOnResp = 0x1C;
inline constexpr uint32_t kIdentify = 0x1D;
inline constexpr uint32_t kIdentifyResp = 0x1E;
inline constexpr uint32_t kSignOnEResp = 0x1F;
inline constexpr uint32_t kCSQryPending = 0x20;
inline constexpr uint32_t kSignOnEnhanced2 = 0x2A;
inline constexpr uint32_t kMigrIns = 0x30;
inline constexpr uint32_t kMigrRtrv = 0x37;
inline constexpr uint32_t kSignOnAuthEx = 0x3A;
inline constexpr uint32_t kAuthResultEx = 0x3B;
inline constexpr uint32_t kEndTxnEnhanced = 0x3C;
inline constexpr uint32_t kMigrRtrvPartial = 0x40;
inline constexpr uint32_t kObjRtrv = 0x48;
inline constexpr uint32_t kObjRtrvPartial = 0x49;
inline constexpr uint32_t kNoQueryRestore = 0x53;
inline constexpr uint32_t kEndTxnResp = 0x54;
inline constexpr uint32_t kEndNoQueryRestore = 0x55;
inline constexpr uint32_t kArchIns = 0x89;
inline constexpr uint32_t kBackIns = 0x8D;
inline constexpr uint32_t kBackInsNorm = 0x8F;
inline constexpr uint32_t kArchInsNorm = 0x92;
inline constexpr uint32_t kMigrInsNorm = 0x93;
inline constexpr uint32_t kPSQry = 0xA0;
inline constexpr uint32_t kPSQryResp = 0xA1;
inline constexpr uint32_t kBeginTxnEnhanced = 0xC4;
inline constexpr uint32_t kBackInsNormEnhanced = 0xC5;
inline constexpr uint32_t kBackInsEnhanced = 0xC6;
inline constexpr uint32_t kExtData = 0x100;
inline constexpr uint32_t kGroupHandler = 0x3E00;
inline constexpr uint32_t kRemoteOpInit = 0x20400;
inline constexpr uint32_t kCrc = 0x30000;
inline constexpr uint32_t kProxyNodeOpResp = 0x31200;
inline constexpr uint32_t kGetClientInfoResp = 0x10003;
inline constexpr uint32_t kGetStats = 0x10004;
inline constexpr uint32_t kVsTxnMcSetting = 0x10006;
inline constexpr uint32_t kNoQueryRestoreEnh = 0x65200;

// Function-map bits of a peer (its IdentifyResp).
inline constexpr int kMapServerV42 = 21;     // routes no-query restores to the agent
inline constexpr int kMapSignOffEnhanced = 23;
inline constexpr int kMapLanFreeMigrate = 30;

// GroupHandler actions that settle on the server.
inline constexpr uint16_t kGroupAssignTo = 5;
inline constexpr uint16_t kGroupRemove = 6;

// Where the CRC verb names the verb it announces.
inline constexpr uint32_t kCrcFollowingOffset = 17;
inline constexpr uint32_t kCrcLength = 21;

}  // namespace vserver::lanfree
