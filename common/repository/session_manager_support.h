// What the handlers of the repository session manager share: verb codes,
// codes, and the buffer moves around the codec.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"

namespace repository {

constexpr uint32_t kVbData = 0x07, kVbConfirm = 0x09, kVbBeginTxn = 0x12, kVbEndTxn = 0x13,
                   kVbSignOff = 0x14, kVbPing = 0x18, kVbSignOn = 0x1A, kVbIdentify = 0x1D,
                   kVbSignOnAsAdmin = 0x27, kVbEndTxnEnhanced = 0x3C, kVbBackQry = 0x47,
                   kVbObjRtrv = 0x48, kVbBackQryGroups = 0x4E, kVbBackDel = 0x8C,
                   kVbBackRebind = 0x90, kVbBackUpd = 0x91, kVbBackRenameEnhanced = 0x97,
                   kVbObjectDel = 0x9A, kVbPSQry = 0xA0, kVbOptQry = 0xA2, kVbFSAdd = 0xB0,
                   kVbFSUpd = 0xB1, kVbFSQry = 0xB3, kVbBeginTxnEnhanced = 0xC4,
                   kVbBackInsNormEnhanced = 0xC5, kVbVerUpd = 0xDA, kVbAdmCmd = 0xF0,
                   kVbExtData = 0x100, kVbGroupHandler = 0x3E00, kVbBackQryEnhanced3 = 0x3F00,
                   kVbProxyNodeBegin = 0x31100, kVbProxyNodeQry = 0x31400,
                   kVbRegisterCad = 0x31600;

constexpr int kRcOk = 0, kRcNothingFound = 2, kRcNoObjectData = 14, kRcNoMemory = 102,
              kRcRebindNothing = 104, kRcBadParameter = 109, kRcUnknownVerb = 109,
              kRcWrongState = 113, kRcQueryFailed = 115, kRcEndOfQuery = 121,
              kRcNoSendBuffer = 136, kRcAuthFailed = 137, kRcQueryDone = 947,
              kRcProxyRefused = 5717, kRcProxyBase = 5701;
constexpr char kReasonRefused = 16;
constexpr uint8_t kLocalCS = 21;
constexpr uint16_t kUnicodeCodePage = 0x7000;
constexpr size_t kVsStringMaxName = 256;  // longer names are refused by the name check
constexpr uint8_t kCipherDes56 = 1;

// The verb the session's buffer object names (null when none).
inline uint8_t* currentVerb(DccVirtualServerSession* sess) {
  DFccBuffer* object = sess->getSessionBufferObject();
  return object != nullptr ? object->dataStart : nullptr;
}

// The verb in hand, if any, goes back to the pool.
inline void releaseVerb(DccVirtualServerSession* sess) {
  uint8_t* verb = currentVerb(sess);
  if (verb != nullptr) vserver::vsHandBack(sess, verb);
  DFccBuffer* object = sess->getSessionBufferObject();
  if (object != nullptr && object->dataStart == verb) {
    object->dataStart = nullptr;
    object->curPos = nullptr;
    object->dataLen = 0;
  }
}

// A fresh send buffer that the session's buffer object names, for the
// builders that answer in place: 0, or 136 when the pool has none.
inline int fetchSendBuffer(DccVirtualServerSession* sess) {
  releaseVerb(sess);
  uint8_t* buffer = sess->getSessionBuffer();
  if (buffer == nullptr) return kRcNoSendBuffer;
  DFccBuffer* object = sess->getSessionBufferObject();
  object->dataStart = buffer;
  object->curPos = buffer;
  object->dataLen = 0;
  return 0;
}

// The session's node name (string attribute 0).
inline std::string sessionNode(DccVirtualServerSession* sess) {
  DString* node = sess->sessGetString(vsSessNodeName);
  return node != nullptr ? std::string(node->getAsString()) : std::string();
}

inline std::string upperCased(const std::string& text, size_t max) {
  std::string out = text.substr(0, max);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace repository
