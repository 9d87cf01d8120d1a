// The record a restore worker hands to the restore status callback with
// every status code: the object's names on the server and at the
// destination, its attributes, the replace and prompt settings, and the
// fields a question's answer is written back to. In-memory record of our own
// 64-bit layout; name and text pointers are the worker's (borrowed). The
// restore routines fill the first group of fields; the fields between them
// that the restore routines leave zero belong to the status handlers.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

struct Attrib;
struct Comm_p;
struct fileSpec_t;
class Sess_o;

// Room of the backup-set volume name, terminator included.
inline constexpr int kRcbVolNameSize = 1280;
// Room of the writer's own and temporary names, terminator included: a full
// local name, not the 256 bytes a name of one component would need, so that
// a deep path is never cut.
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
  const char* fsName;  // the object's names on the server
  const char* hl;
  const char* ll;
  const char* destFsName;  // the names shown
  const char* destHl;
  const char* destLl;
  Attrib* attrib;  // the server version's attributes; may be null
  uint64_t filesCount;  // objects examined so far (files processed)
  uint8_t replaceMode;
  // Set when no-to-all was answered: later access questions are answered
  // with a skip, unasked.
  int32_t noToAll;
  int32_t restoredValue;  // copied into restored messages
  // 1 when the no-query restore filled the record; the media-wait status
  // passes it on with the mount's device class and volume names.
  int32_t noQueryMount;
  const char* mediaName1;
  const char* mediaName2;
  // The key being tried (a key ring entry or the ring's key buffer during a
  // prompt; not owned).
  char* key;
  Sess_o* sess;
  int32_t active;  // an active version: the journal daemon hears of it
  // The request's journal connection; cleared when a notification fails, and
  // copied back into the request by the caller.
  Comm_p* jnlComm;
  char driveLetter;  // of the request's source specification
  const char* reopenText;
  int32_t hasDest;  // the request has a destination
  // The restore file writer's questions and their answers: the object is in
  // use (not only read-only), and it is written under tempName and renamed
  // over ownName at close. Both travel in the file-error messages.
  int32_t inUse;
  int32_t rebootReplace;
  fileSpec_t* destSpec;  // the destination object
  // The backup-set volume question writes its answer here: whether the
  // volume named is a file, its name, and the order and number asked for.
  int32_t volumeIsFile;
  char volumeName[kRcbVolNameSize];
  int32_t volumeOrder;
  int32_t volumeNumber;
  char ownName[kRcbOwnNameSize];
  char tempName[kRcbTempNameSize];
  char* extraName;  // a buffer of the worker's; the restored handler empties it
  const char* msgText;
  int32_t subfilePiece;  // the object is the base or the delta of a subfile pair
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
  int32_t auditLogging;  // the AUDITLOGGING option value
  // The storage agent's LAN-free counters.
  uint64_t lfBytesSent;
  uint64_t lfBytesRecv;
  uint64_t lfDataBytesSent;
  uint64_t lfDataBytesRecv;
  void* encrKey;  // the key record of a key question; not owned
  // The seconds a remote operation has run and its end time, from its
  // progress answer.
  uint32_t opElapsedTime;
  nfDate opEndDate;
};
