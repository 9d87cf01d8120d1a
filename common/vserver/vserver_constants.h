// Constants of the in-process virtual server, fixed once: the peer and the
// stored backup sets depend on them.
#pragma once

#include <cstdint>

namespace vserver {

// Verb header (big-endian): 16-bit length, code byte, magic; an extended
// verb (code 8) carries its 32-bit type at byte 4 and its 32-bit length at
// byte 8.
inline constexpr uint32_t kVerbHeaderSize = 4;
inline constexpr uint32_t kExtVerbHeaderSize = 12;
inline constexpr uint8_t kVerbMagic = 0xA5;
inline constexpr uint8_t kExtVerbCode = 8;

// Longest verb a stream session reads: with the large-verb attribute, and
// without it.
inline constexpr uint32_t kLargeVerbLimit = 1048576;
inline constexpr uint32_t kSmallVerbLimit = 32768;

// The size argument the session threads give to a session (not used by it).
inline constexpr uint32_t kSessionSize = 1048576;

// Results.
inline constexpr int kVsRcNoMemory = 102;
inline constexpr int kVsRcBadParameter = 109;
inline constexpr int kVsRcWrongState = 113;
inline constexpr int kVsRcNoRepository = 131;
inline constexpr int kVsRcSessionError = 136;
inline constexpr int kVsRcAuthFailed = 137;
inline constexpr int kVsRcNotStarted = -72;

// The pool queue's end token.
inline constexpr uintptr_t kPoolEndToken = 0xDEADBEEF;

// The function map a server session announces until a manager sets its own:
// bits 0, 1, 2, 3, 5, 6, 7, 9, 10, 12, 30 and 126 (bit 0 the most
// significant of byte 0).
inline constexpr uint8_t kVsServerFuncMapDefault[16] = {0xF7, 0x68, 0x00, 0x02, 0, 0, 0, 0,
                                                        0,    0,    0,    0,    0, 0, 0, 0x02};
// The repository's map (fmDbFuncBitmapDefault), which the server stand-in
// announces as well.
inline constexpr uint8_t fmDbFuncBitmapDefault[16] = {0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0,
                                                      0,    0,    0,    0,    0,    0,    0, 0x02};

// Listen names of the three modes and the names of the server's threads.
inline constexpr const char* kObjectSetModeName = "VS_ObjectSetMode";
inline constexpr const char* kLanFreeModeName = "VS_LANFreeMode";
inline constexpr const char* kFMModeName = "VS_FMMode";
inline constexpr const char* kServerThreadName = "Virtual Server";
inline constexpr const char* kAcceptThreadName = "Virtual Server KVD Acceptor";

// Bytes of an acceptor's communication information (the listen name).
inline constexpr int kKvdCommInfoSize = 64;

// Bounds of the waits on the server's own threads, in milliseconds: the
// start and stop hand-shakes, the end of an accept loop after its listener
// was terminated, and the end of the sessions whose connections a stop
// aborted.
inline constexpr int kStartWaitMs = 60000;
inline constexpr int kStopWaitMs = 60000;
inline constexpr int kAcceptLoopEndWaitMs = 30000;
inline constexpr int kSessionsEndWaitMs = 30000;

// Bound of a session's wait for a free buffer of its pool, in milliseconds:
// a buffer the peer or another thread of the session never gives back ends
// the session with its session error instead of holding its thread.
inline constexpr int kSessionBufferWaitMs = 60000;

// Sessions served at once: every session is a thread, and the process's
// thread manager allows 60 live threads in all.
inline constexpr int kMaxLiveSessions = 64;

}  // namespace vserver

// ---- The LAN-free relay.
namespace vserver {

// A copy group sends its LAN-free destination setting as the flag of policy
// item 4120 (1: the storage agent), and a management class its migration
// setting as the flag of item 3080; the relay reads them from the server's
// policy set.
inline constexpr uint8_t kLanFreeDestinationOn = 1;

// Waits of the relay, in milliseconds: the step of each timed wait, a
// listener's start, the agent listener's end after the sign-off, both
// listeners' end after the client loop, and the destructor's last wait.
inline constexpr int kLanFreeWaitStepMs = 250;
inline constexpr int kLanFreeListenerStartMs = 15000;
inline constexpr int kLanFreeAgentEndMs = 250;
inline constexpr int kLanFreeListenersEndMs = 15000;
inline constexpr int kLanFreeDestructorMs = 60000;

// Buffers of each outbound session (stream mode): one for the listener's
// receive, the others for the verbs the client loop sends.
inline constexpr int kLanFreeSessionBuffers = 4;

// The client's default TCP window, which the agent connection widens.
inline constexpr int kLanFreeDefaultWindow = 64512;
inline constexpr int kLanFreeAgentWindow = 65536;

// The sign-on the relay makes for the client: SignOn's version byte for an
// administrator and for a node, and the level SignOnEnhanced announces.
inline constexpr uint8_t kLanFreeSignOnVersionAdmin = 'g';
inline constexpr uint8_t kLanFreeSignOnVersionNode = 'f';
inline constexpr uint16_t kLanFreeClientVersion = 6;
inline constexpr uint16_t kLanFreeClientRelease = 1;
inline constexpr uint16_t kLanFreeClientLevel = 5;
inline constexpr uint16_t kLanFreeClientSubLevel = 0;

// The pipe name of LANFREECOMMMETHOD 2, which this platform does not offer.
inline constexpr const char* kLanFreePipeName = "\\\\.\\pipe\\lanfree";

// Room for the policy data of one PSQryResp.
inline constexpr uint32_t kLanFreePolicyBuffer = 32736;

}  // namespace vserver

// ---- The backup-set server.
namespace vserver {

// Sizes a volume's reader takes from the client's answer at most: larger
// blocks or more buffers are refused (109) before anything is allocated.
inline constexpr int64_t kPvrMaxBlockSize = 16 * 1048576;
inline constexpr int64_t kPvrMaxBuffers = 64;
// A mount or rewind whose read-thread bundle cannot be made.
inline constexpr int kPvrRcNoBundle = 102;

// The file-space query's first answer, sent before anything of the volume
// is known: all fields zero but its delimiter, a backslash, so that the
// client's table fill skips it as a file space this platform cannot
// restore into instead of adding a nameless one.
inline constexpr char kFsQueryFirstDelimiter = '\\';

// Work buffers of the object-set handlers.
inline constexpr uint32_t kBsetWorkBufferSize = 2303;

// The export's FramedData records hold at most this many data bytes.
inline constexpr uint32_t kExportFramedDataMax = 262144;

}  // namespace vserver
