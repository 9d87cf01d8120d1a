// One item of a backup transaction (TxnBlock) and the record that ties the
// transactions of one backup specification together (funcSpecInfo_t). Both
// are in-memory records of our own 64-bit layout, fields in the system's
// order.
//
// Incomplete: only the fields that the status callbacks read; the producer's
// batch pool, the file specification template and the consumer's working fields
// come with the transaction producer.
#pragma once

#include <cstdint>

#include "common/core/mutex_wrappers.h"
#include "common/files/attrib.h"

struct fileSpec_t;

// Marks a live funcSpecInfo_t; the consumer refuses a record without it.
inline constexpr uint32_t kFuncSpecInfoEye = 0x43068E0F;

struct funcSpecInfo_t {
  uint32_t eyeCatcher;  // kFuncSpecInfoEye
  int32_t rc;           // return code of the file specification
  fileSpec_t* fileSpec;  // owned
  int32_t txnCount;     // transactions queued and not yet post-processed
  int32_t failCount;    // objects that failed; written under mutex
  int32_t prodFinished;
  MutexDesc* mutex;     // guards the counts, shared by producer and consumers
};

struct TxnBlock {
  int32_t action;   // the item kind
  int32_t retries;  // sends so far; for kind 49 the member count
  fileSpec_t* fileSpec;  // not owned; may be null in a failure report
  Attrib attrib;
  int32_t auditLevel;  // the AUDITLOGGING option value
  int32_t extraArg;
  uint32_t rebindArg;
  int32_t rc;
  // While a failure is reported, the funcSpecInfo_t the failure counts
  // against (as a pointer value, 0 when none; see txnFailInfo); on a group
  // item the member count; otherwise bytes sent.
  uint64_t bytesSent;
  uint64_t bytesCompressed;
  uint64_t serverStats[4];  // LAN-free statistics
  char* description;
  uint64_t objId;
  uint8_t compress;
  uint8_t encrType;
  void* key;  // the object's key from the key ring; not owned
  uint32_t state;
  int32_t mountWait;
  int32_t changeRetries;
  uint8_t serialization;
  int32_t sizeExceeded;
  void* srvAttrib;
};

// The per-specification record that a failure report carries in bytesSent,
// or null. A record whose eye-catcher is wrong is not one.
inline funcSpecInfo_t* txnFailInfo(const TxnBlock* item) {
  auto* info = reinterpret_cast<funcSpecInfo_t*>(static_cast<uintptr_t>(item->bytesSent));
  return info != nullptr && info->eyeCatcher == kFuncSpecInfoEye ? info : nullptr;
}
inline void txnSetFailInfo(TxnBlock* item, funcSpecInfo_t* info) {
  item->bytesSent = reinterpret_cast<uintptr_t>(info);
}
