// The identity that the server verb codec announces when its caller sets no
// identity of its own (the in-process virtual server): the texts and numbers
// of IdentifyResp, SignOnResp and SignOnEResp, chosen once (clients compare
// the level and take up the limits). A server with an identity of its own
// (vltserver) passes a vscuServerIdentity, made from these defaults, to the
// builders.
#pragma once

#include <cstdint>

// The codec's declarations name these.
class DFccBuffer;
class DString;
struct nfDate;

namespace vserver {

// IdentifyResp.
inline constexpr uint8_t kIdentifyVersion = 102;
inline constexpr uint8_t kIdentifyCharSet = 21;
inline constexpr char kDefaultServerName[] = "Virtual Server";
inline constexpr char kDefaultServerType[] = "Virtual Platform";
inline constexpr uint16_t kDefaultServerVer = 6;
inline constexpr uint16_t kDefaultServerRel = 1;
inline constexpr uint16_t kDefaultServerLev = 5;
inline constexpr uint16_t kDefaultServerSubLev = 0;

// SignOnResp.
inline constexpr char kDefaultPlatform[] = "null_platform";
inline constexpr uint8_t kDefaultRegMethod = 2;
inline constexpr uint8_t kDefaultCompression = 3;
inline constexpr uint8_t kDefaultEncryption = 3;
inline constexpr uint8_t kDefaultArchDel = 1;
inline constexpr uint8_t kDefaultBackDel = 2;
inline constexpr uint8_t kDefaultDisasterBackDel = 2;
inline constexpr uint16_t kDefaultTxnGroupLimit = 40;

// SignOnEResp (the event vector is empty by default).
inline constexpr uint32_t kDefaultCommTimeout = 60000;
inline constexpr uint16_t kDefaultUseridAuths = 0xFFFF;
inline constexpr uint16_t kDefaultServerAffinityID = 0;
inline constexpr uint8_t kDefaultSubfileBackup = 0;
inline constexpr uint8_t kDefaultAutoFsRename = 0;
inline constexpr uint8_t kDefaultProtocol = 0;
inline constexpr uint16_t kDefaultMaxNumMP = 0;

// The longest texts the client keeps of an identity (its buffers are one byte
// larger): a longer one would be refused by every client, so the builders
// refuse it first.
inline constexpr uint32_t kMaxServerNameLength = 64;
inline constexpr uint32_t kMaxServerTypeLength = 32;
inline constexpr uint32_t kMaxPlatformLength = 16;
inline constexpr uint32_t kMaxEventVectorLength = 313;

}  // namespace vserver

// How a receive-and-parse operation of the codec takes its verb. Only
// vsReceiveNow is defined; any other mode gives 109 with nothing received.
enum receiveVerb_t : int { vsReceiveNow = 1 };

// What a server announces of itself in IdentifyResp, SignOnResp and
// SignOnEResp. A builder given none uses these defaults; texts longer than
// the vserver::kMax... limits, or an event vector of more than 313 bytes,
// give 136 with nothing sent.
struct vscuServerIdentity {
  const char* serverName = vserver::kDefaultServerName;
  const char* serverType = vserver::kDefaultServerType;
  uint16_t serverVer = vserver::kDefaultServerVer;
  uint16_t serverRel = vserver::kDefaultServerRel;
  uint16_t serverLev = vserver::kDefaultServerLev;
  uint16_t serverSubLev = vserver::kDefaultServerSubLev;
  const char* platform = vserver::kDefaultPlatform;
  uint8_t regMethod = vserver::kDefaultRegMethod;
  uint8_t compression = vserver::kDefaultCompression;
  uint8_t encryption = vserver::kDefaultEncryption;
  uint8_t archDel = vserver::kDefaultArchDel;
  uint8_t backDel = vserver::kDefaultBackDel;
  uint8_t disasterBackDel = vserver::kDefaultDisasterBackDel;
  uint16_t txnGroupLimit = vserver::kDefaultTxnGroupLimit;
  const uint8_t* eventVector = nullptr;  // eventVectorLength bytes
  uint16_t eventVectorLength = 0;
  uint32_t commTimeout = vserver::kDefaultCommTimeout;
  uint16_t useridAuths = vserver::kDefaultUseridAuths;
  uint16_t serverAffinityID = vserver::kDefaultServerAffinityID;
  uint8_t subfileBackup = vserver::kDefaultSubfileBackup;
  uint8_t autofsrename = vserver::kDefaultAutoFsRename;
  uint8_t protocol = vserver::kDefaultProtocol;  // the CRC mode the client takes up
  uint16_t maxNumMP = vserver::kDefaultMaxNumMP;
};

