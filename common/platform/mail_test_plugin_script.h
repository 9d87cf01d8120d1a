// Test support: the script and the record of the scripted mail-database
// plug-in (mail_test_plugin.cpp), reached through its entry
// piTestVdmScript as the NAS plug-in's script is.
#pragma once

#include <cstdint>

#include "common/sources/mail_records.h"

inline constexpr int kVdmTestNotices = 16;
inline constexpr int kVdmTestNameSize = 256;
inline constexpr char kVdmTestScriptEntry[] = "piTestVdmScript";

// One notice the plug-in makes during piVdmSendUNX or piVdmRecvUNX.
struct vdmTestNotice_t {
  int32_t direction;
  int32_t noticeType;
  char objName[kVdmTestNameSize];
  int32_t objectsInspected;
  int32_t objectsAttempted;
  uint64_t bytesProcessed;
  uint64_t bytes;
  uint64_t objSize;
  int32_t rc;
  char msgText[kVdmTestNameSize];  // empty: no text
  int32_t abortSeen;  // written back: the front's answer
};

struct vdmTestScript_t {
  // ---- Answers -----------------------------------------------------------------
  int16_t initRc;
  int16_t openRc;
  int16_t closeRc;
  int16_t beginQueryRc;
  int16_t endQueryRc;
  int16_t nextRc;
  int16_t sendRc;
  int16_t recvRc;
  uint32_t handle;      // the init answer's handle
  int32_t closeStatus;  // the close answer's status
  int32_t beginStatus;  // the begin-query answer's status
  int32_t recvCount;    // objects the receive answer counts
  char initErrorText[kVdmTestNameSize];  // written into the init error buffer
  char msgFileName[kVdmTestNameSize];    // the init answer's message file
  // The text open, begin query, send and receive write into the message
  // buffer; with fillMessage the whole buffer but its terminator.
  char message[kVdmTestNameSize];
  int32_t fillMessage;
  int32_t noticeCount;
  vdmTestNotice_t notices[kVdmTestNotices];

  // ---- What the entries were asked ------------------------------------------------
  int32_t calls[kPiFunctionSlots];
  int32_t order[64];
  int32_t orderCount;
  vdm::piInitIn_t init;
  piVdmBeginQueryIn query;
  char queryName[kVdmTestNameSize];
  piVdmSendIn send;
  char sendDbName[kVdmTestNameSize];
  piVdmRecvIn recv;
  char recvDbName[kVdmTestNameSize];
  int32_t recvName2Null;
  uint32_t closeHandle;
  uint32_t termHandle;
};

typedef vdmTestScript_t* (*vdmTestScriptFunc_t)();
