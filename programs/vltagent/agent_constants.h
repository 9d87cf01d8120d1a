// Choices of the web-client agent made once: answers and flags the protocol
// leaves open, and the codes its handlers give.
#pragma once

#include <cstdint>

namespace agent {

// Return codes of the conversation.
inline constexpr int kRcOk = 0;
inline constexpr int kRcNoMemory = 102;
inline constexpr int kRcMissingArgument = 109;
inline constexpr int kRcProtocolViolation = 113;  // unknown verb for the state; nothing sent
inline constexpr int kRcNoWorkingDirectory = 114;
inline constexpr int kRcBadVerb = 136;            // wrong type, bad reference, text too long
inline constexpr int kRcDisconnected = 101;       // the GUI answered a prompt with diDisconnect
inline constexpr int kRcAuthFailed = 137;
inline constexpr int kRcMoreToCome = 3002;        // handler success with the alternative state
inline constexpr int kRcSetupFailed = 3026;       // no server session for the connection
inline constexpr int kRcPasswordRefused = 3028;   // 137 from the server at identify
inline constexpr int kRcLocalBackupSet = 3032;    // identify answered, conversation over
inline constexpr int kRcNotYetBuilt = 1184;

// The state that ends a conversation, and the number of states.
inline constexpr int kStateEnd = 11;
inline constexpr int kStates = 11;

// Identify answers that name this client.
inline constexpr const char* kAgentPlatformName = "SUN SOLARIS";
inline constexpr uint32_t kAgentPathMax = 1024;
inline constexpr uint32_t kAgentNameMax = 255;
inline constexpr uint32_t kAgentVolNameMax = 1024;
inline constexpr uint32_t kAgentFSNameMax = 1024;
inline constexpr uint16_t kAgentCharSet = 21;
inline constexpr uint8_t kAgentBuild = 34;
inline constexpr uint8_t kAgentMod = 0;

// Sizes of the sign-on fields (characters unless said otherwise).
inline constexpr uint32_t kNameMax = 64;
inline constexpr uint32_t kContactInfoMax = 255;
inline constexpr uint32_t kTokenMax = 32;
inline constexpr uint32_t kCertificateCapacity = 516;  // bytes
inline constexpr uint32_t kAuthMsgMax = 64;            // bytes
inline constexpr uint32_t kOptionTextSize = 65;        // buffer, terminator included
inline constexpr uint32_t kVerifierBufferSize = 65;

// Open flags of the identify answer on this platform: isRunningAsAdministrator
// follows the effective user id 0; isWin2000, isDotNET, bSupportVssAsr and
// the directory-service flags are 0.
inline constexpr uint8_t kIsWin2000 = 0;
inline constexpr uint8_t kIsDotNET = 0;
inline constexpr uint8_t kSupportVssAsr = 0;
inline constexpr uint8_t kDirectoryServiceFlag = 0;

// The setting file of the GUI's choices, in the working directory.
inline constexpr const char* kSettingFileName = "vlt.ini";
inline constexpr const char* kSupressPromptSuffix = ".supressPrompt";

// The session monitor: idle limit and wake-up interval in seconds. Under the
// test flag AGENTTIMEOUT the limit is its value in minutes and the interval a
// fifth of it, never below kMonitorMinInterval.
inline constexpr int kMonitorIdleLimit = 1200;
inline constexpr int kMonitorInterval = 5;
inline constexpr int kMonitorNoMemInterval = 240;  // once memory ran out
inline constexpr int kMonitorMinInterval = 1;
inline constexpr int kMonitorSlots = 60;           // the thread manager's slots

// How long the acceptor daemon waits for a started agent's hand-off
// ("6150 " and the port) before it ends the child: seconds.
inline constexpr int kForkAgentBoundSeconds = 60;

// The number line of an option-error report for code 410: the line number
// of the option record.


// The answer verbs. A diRemoteOpCancel token (its length byte and the bytes
// it counts) is held in kRemoteOpCancelTokenRoom bytes; a longer one is a
// protocol error and never reaches the server. An encryption key offered
// over a connection is refused with kRcKeyRefused when it is longer than
// kEncKeyMax bytes or travels in clear.
inline constexpr uint32_t kRemoteOpCancelTokenRoom = 32;
inline constexpr int kRcKeyRefused = 136;
inline constexpr uint32_t kEncKeyMax = 63;
inline constexpr uint32_t kEncKeyBufferSize = 64;
// The queries of the GUI. Request texts are read into buffers of these bytes
// (terminator counted), cutting what does not fit; response texts are cut
// to these characters before they travel as UCS-2. A response that would
// pass kMaxAgentVerb is not sent: the query ends with vote 2, reason 136.
inline constexpr uint32_t kQryNodeBuffer = 64;
inline constexpr uint32_t kQryFsBuffer = 1024;
inline constexpr uint32_t kQryHlBuffer = 1024;
inline constexpr uint32_t kQryLlBuffer = 255;
inline constexpr uint32_t kQryOwnerBuffer = 64;
inline constexpr uint32_t kQryTokenBuffer = 1024;
inline constexpr uint32_t kQryCorrFsBuffer = 8193;
inline constexpr uint32_t kRespNodeChars = 260;
inline constexpr uint32_t kRespNameChars = 4100;
inline constexpr uint32_t kRespMcNameChars = 124;
inline constexpr uint32_t kRespMcDescrChars = 256;
inline constexpr uint32_t kRespFsTypeChars = 132;
inline constexpr uint32_t kRespDirLlChars = 1024;
// The process flag that would give a backup or archive query TSA type 0 is
// never set on this platform.
inline constexpr int kQueryTsaTypeZero = 0;
// Reasons of the queries' diEndTxn.
inline constexpr int kRcListEnded = 121;     // the server's end of the list
inline constexpr int kRcServerEmptyList = 2; // the server's empty list, taken as its end
inline constexpr int kRcNotSupported = 906;
inline constexpr int kRcCancelled = 5008;

// The backup, preview and include/exclude requests. A preview file name the
// agent will not open (a link, a FIFO, any file not regular) and an
// include/exclude pattern holding a control character are refused with
// kRcRefusedName; a request that needs the connection's NAS object when
// none is held answers kRcNoNasObject. kRcNotOffered answers the requests
// this platform does not carry out.
inline constexpr int kRcRefusedName = 109;
inline constexpr int kRcNoNasObject = 2;
inline constexpr int kRcNotOffered = 906;
// Thread-data key of a connection's backup or preview record.
inline constexpr int kKeyControllerInfo = 6;

// Restores, table-of-contents loads and file-space deletes.
inline constexpr int kRcNasFsNotListed = 2;    // the NAS list lacks the number
inline constexpr int kRcFsMismatch = 163;      // file-space number or name missing
inline constexpr int kRcBadDestination = 3027;
inline constexpr int kRcDestinationLong = 128;
// A load step that reaches neither plug-in nor server (action 1 without a
// NAS object, and the later steps of that load) answers the request's token
// with these.
inline constexpr uint8_t kLoadTocQuietStatus = 0;
inline constexpr uint16_t kLoadTocQuietReason = 0;
inline constexpr uint8_t kLoadTocQuietPercent = 0;
inline constexpr uint16_t kLoadTocQuietDelay = 0;
// The sub-directory of the directory-database staging directory.
inline constexpr const char* kNtdsStagingSubDir = "agent";

}  // namespace agent
