// The NAS plug-in's return codes and their texts. Codes are 16-bit: 0, an
// API code (below 4000) passed through, or one of the plug-in's own.
#pragma once

#include <cstdint>

inline constexpr int16_t kNasRcNoText = 4100;
inline constexpr int16_t kNasRcNoBuffer = 4101;
inline constexpr int16_t kNasRcInternal = 4103;
inline constexpr int16_t kNasRcLibVersion = 4104;
inline constexpr int16_t kNasRcStructVersion = 4105;
inline constexpr int16_t kNasRcBadHandle = 4106;
inline constexpr int16_t kNasRcApiLevel = 4107;
inline constexpr int16_t kNasRcRespBeforeBegin = 4120;
inline constexpr int16_t kNasRcEndBeforeBegin = 4121;
inline constexpr int16_t kNasRcQueryFinished = 4122;
inline constexpr int16_t kNasRcQueryMore = 4123;
inline constexpr int16_t kNasRcNoControlObject = 4137;
inline constexpr int16_t kNasRcDeadlock = 4156;
inline constexpr int16_t kNasRcNoMemory = 4169;

// Room for the longest text, terminator included.
inline constexpr int kNasRcTextSize = 96;

// Copies the code's text into text: 0; 4101 for a null text; "Invalid return
// code." and 4100 for a code without a text.
int16_t nasRCMsg(uint16_t code, char* text);
