// The image plug-in's return codes and their texts, the maps from the
// snapshot plug-in's and the disk mapper's codes into them, the codes after
// which an operation is not retried, and the reading of a handle's snapshot
// status. Codes are 16-bit: 0, an API code (below 4000) passed through, or
// one of the plug-in's own.
#pragma once

#include <cstdint>

#include "plugins/volume/volume_types.h"

class ClientUtil;
struct CtrlObject;

inline constexpr int16_t kImgRcOk = 0;
inline constexpr int16_t kImgRcNoText = 4100;
inline constexpr int16_t kImgRcNoBuffer = 4101;
inline constexpr int16_t kImgRcInternal = 4103;
inline constexpr int16_t kImgRcLibVersion = 4104;
inline constexpr int16_t kImgRcStructVersion = 4105;
inline constexpr int16_t kImgRcBadHandle = 4106;
inline constexpr int16_t kImgRcApiLevel = 4107;
inline constexpr int16_t kImgRcSnapshotStopped = 4152;
inline constexpr int16_t kImgRcTimedOut = 4155;
inline constexpr int16_t kImgRcDeadlock = 4156;
inline constexpr int16_t kImgRcSystemCall = 4157;
inline constexpr int16_t kImgRcNoMemory = 4169;
inline constexpr int16_t kImgRcSnapshotUnmapped = 4199;

// Room for the longest text, terminator included.
inline constexpr int kImgRcTextSize = 80;

// Copies the code's text into text: 0; 4101 for a null text; "Invalid return
// code." and 4100 for a code without a text.
int16_t imgRCMsg(uint16_t code, char* text);

// The plug-in code of a snapshot plug-in code. An unmapped code is 4199 and,
// with a services object, also message 1259 through its formatter.
int16_t imgMapSnapshotRc(int32_t snapRc, ClientUtil* clientUtil);
// The plug-in code of a disk mapper code; -1 for an unknown one.
int16_t imgMapDMRc(int32_t dmRc);
// False for the codes after which an operation is not tried again.
bool retryPossible(int16_t code);

// The snapshot status block a control object carries.
struct imgSnapStatus {
  uint16_t stVersion;
  uint32_t status;  // 0 none, 2 done, anything else an error
  int32_t snapRc;
};

// Reads the handle's snapshot status into goOn (1 go on, 0 stop) and rc; 0,
// or 4103 when the control object, an output or the block is missing.
int16_t imgHandleSnapshotStatus(CtrlObject* ctrl, vltBool_t* goOn, int16_t* rc);
