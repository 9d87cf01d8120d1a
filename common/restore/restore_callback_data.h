// The record a restore worker hands to the restore status callback with
// every status code: the object's names on the server and at the
// destination, its attributes, the replace and prompt settings, and the
// fields a question's answer is written back to. In-memory record of our own
// 64-bit layout; name and text pointers are the worker's (borrowed).
//
// Incomplete: only the fields the restore status handlers read and write;
// the restore object's own working fields come with restore request
// processing.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

struct Attrib;
struct fileSpec_t;
class Sess_o;

// Room of the backup-set volume name, terminator included.
inline constexpr int kRcbVolNameSize = 1280;
// Room of the writer's own and temporary names, terminator included.
inline constexpr int kRcbOwnNameSize = 1025;
inline constexpr int kRcbTempNameSize = 1025;

// Replace settings: 1 ask; 2 and 4 keep an existing destination; any other
// value replaces it.
inline constexpr uint8_t kRcbReplaceAsk = 1;
inline constexpr uint8_t kRcbReplaceNo = 2;
inline constexpr uint8_t kRcbReplaceAll = 3;
inline constexpr uint8_t kRcbReplaceNoAll = 4;

struct rCallBackData {
  uint32_t fsID;  // the server's file-space id of the object
  const char* srcFs;
  const char* srcHl;
  const char* srcLl;
  const char* destFs;  // the names shown
  const char* destHl;
  const char* destLl;
  Attrib* attrib;  // the server version's attributes; may be null
  uint8_t replace;
  int32_t promptMode;     // 1: do not ask
  int32_t restoredValue;  // copied into restored messages
  Sess_o* sess;
  int32_t jnlNotify;  // 1: tell the journal daemon of restored objects
  void* jnlConn;      // the journal connection; cleared when a notification fails
  const char* reopenText;
  int32_t fileErrValue1;  // copied into file-error messages
  int32_t fileErrValue2;
  fileSpec_t* localSpec;  // the destination object
  // The backup-set volume question writes its answer here.
  int32_t volAnswer;
  char volName[kRcbVolNameSize];
  int32_t volKind;
  int32_t volFlag;
  char* extraName;  // a buffer of the worker's; the restored handler empties it
  const char* msgText;
  int32_t objKind;  // the restored object's kind, 0 to 3
  // The remote-operation report.
  int32_t opNumber;
  nfDate opStartDate;
  const uint8_t* opBlock;  // kRemoteOpBlockSize bytes
  uint8_t opBytes1[2];
  uint64_t opCount;
  const char* opTexts[2];
  uint8_t opBytes2[3];
  uint8_t percent;  // progress percentage
  int32_t auditLevel;  // the AUDITLOGGING option value
  uint64_t lanFreeBytes[4];  // LAN-free bytes sent, received, data sent, data received
  void* encrKey;  // the key record of a key question; not owned
  uint64_t filesProcessed;
  int32_t mediaValue;  // media waits
  const char* volText1;
  const char* volText2;
  // The restore file writer's questions and their answers: the object is in
  // use (not only read-only), it is written under tempName and renamed over
  // ownName at close, no-to-all was answered, and the key being tried (a key
  // ring entry or the ring's key buffer during a prompt; not owned).
  int32_t inUse;
  int32_t rebootReplace;
  int32_t noToAll;
  char ownName[kRcbOwnNameSize];
  char tempName[kRcbTempNameSize];
  char* key;
};
