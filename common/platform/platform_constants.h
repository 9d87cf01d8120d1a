// Choices of the platform thread layer that were made once and must not
// change: the other subsystems are written against them.
//
// - psThreadSelf returns the full pthread_t (an address on glibc, never
//   truncated to 32 bits); 0 is the null thread id, and MutexDesc's owner is a
//   pthread_t with 0 for none.
// - Trace tags and the "%u"/"%d" thread texts show the kernel thread id
//   (gettid), not the pthread_t (platform::traceThreadId).
// - psMutexInit without attributes makes an error-checking mutex: the
//   holder's second lock reports 936 instead of hanging.
// - Conditions wait on the monotonic clock; the time of day (GetTod) is never
//   used for a deadline.
// - Signals are named by their symbols, never by Solaris numbers. x86-64
//   Linux has no SIGEMT, so the trap table has six rows.
// - ThreadCreate holds 64-bit pointers and the full pthread_t.
// - The password file, the trusted agent and the user-switching program: see
//   the block at the end.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace platform {

inline constexpr pthread_t kNullThreadId = 0;

// The mutex kind psMutexInit makes when it is given no attributes.
inline constexpr int kDefaultMutexType = PTHREAD_MUTEX_ERRORCHECK;

// The clock of every condition made by psCreateCondition.
inline constexpr clockid_t kConditionClock = CLOCK_MONOTONIC;

// Threads created without caller attributes (Solaris THR_DETACHED, 0x40).
inline constexpr int kDefaultDetachState = PTHREAD_CREATE_DETACHED;

// The signal psThreadKill sends; its handler ends the receiving thread.
inline constexpr int kThreadKillSignal = SIGUSR1;

// Return codes of the layer.
inline constexpr int kRcNullParameter = 109;
inline constexpr int kRcLockFailed = 102;
inline constexpr int kRcDeadlock = 936;
inline constexpr int kRcMutexHeld = 932;
inline constexpr int kRcTimedOut = 964;
inline constexpr int kRcWaitFailed = 131;

// ---- Password file, trusted agent and user switching ----------------------
// Stored files and the agent of the same build depend on these.

// Modulus of the password file's key derivation (psCreateCryptoKey).
inline constexpr uint32_t kPswdKeyModulus = 99999989u;
// The accumulator is printed with leading zeros: libcrypt refuses a blank in a
// DES salt, which a right-aligned value below 10 000 000 would begin with.
inline constexpr char kPswdKeyFormat[] = "%08u";
// The 71 header bytes of the password file: this message's text, cut or
// padded with blanks.
inline constexpr int kPswdHeaderMsg = 11342;
// Writers of the password file hold an exclusive flock on the file's name
// with this suffix (mode 0600) across each read-modify-write.
inline constexpr char kPswdLockSuffix[] = ".lck";

// Argument 2 of the trusted agent: proves that a client program started it.
inline constexpr char kTrustedAgentAlert[] = "5z4Bb520h6FF4ftzGLQvqDkxvCKgXQgB";
static_assert(sizeof kTrustedAgentAlert == 33, "the alert text is 32 bytes");
// The two password lengths of request 'C' are host-order longs (8 bytes on
// this build); the confirmation that follows them is a 4-byte int.
typedef long taLength_t;
static_assert(sizeof(taLength_t) == 8, "request 'C' lengths are 8 bytes");
inline constexpr int32_t kTaConfirmation = 0x43;
// Longest password the agent hands back in request 'C': 64 characters, and
// the 16 bytes of AES padding when they travel enciphered.
inline constexpr taLength_t kTaPasswordMax = 80;
// How long a client waits for the agent's answer, and for the agent to end
// once both pipes are closed, before it kills it (not with TEST_DSTA_STOP,
// under which the agent waits for a debugger). Tests shorten it with
// platform::setTaAnswerTimeoutMs (trusted_agent.h).
inline constexpr int kTaAnswerTimeoutMs = 120000;

// vltswitch (run as root with the command, the user name and the uid) checks
// that the name has that uid, takes the user's groups, gid and uid, runs the
// command with "/bin/sh -c" and ends with its status; when it cannot become
// the user it exits with this code.
inline constexpr int kSwitchUserFailed = 106;

}  // namespace platform

// ---- File-system type codes ------------------------------------------------
// The basic type codes of the file-system type table (fioStatFSInfo). They
// travel in stored ACL streams: never change them. The Linux rows are all
// mount kind 1 (local, backed up); vfat counts as PCFS, iso9660 as CDROM,
// udf as UDFS, nfs4 as NFS.
namespace platform {

inline constexpr uint16_t kFsCodeOther = 0;  // LOFS, PROC, FD, AUTOFS, MNTFS, RAW
inline constexpr uint16_t kFsCodeNfs = 2;
inline constexpr uint16_t kFsCodeCdrom = 5;
inline constexpr uint16_t kFsCodeUfs = 31;
inline constexpr uint16_t kFsCodeVxfs = 32;
inline constexpr uint16_t kFsCodePcfs = 33;
inline constexpr uint16_t kFsCodeTmpfs = 34;
inline constexpr uint16_t kFsCodeReiserfs = 35;
inline constexpr uint16_t kFsCodeExt3 = 37;
inline constexpr uint16_t kFsCodeXfs = 38;
inline constexpr uint16_t kFsCodeUdfs = 43;
inline constexpr uint16_t kFsCodeQfs = 46;
inline constexpr uint16_t kFsCodeExt4 = 52;
inline constexpr uint16_t kFsCodeZfs = 59;
inline constexpr uint16_t kFsCodeExt2 = 70;
inline constexpr uint16_t kFsCodeBtrfs = 71;
inline constexpr uint16_t kFsCodeJfs = 72;
inline constexpr uint16_t kFsCodeF2fs = 73;
inline constexpr uint16_t kFsCodeOverlay = 74;
inline constexpr uint16_t kFsCodeUnknown = 65535;

// ---- Transports and the trace listener ----------------------------------------

// getVerb's answer for a trace verb with a wrong class, magic or total length.
inline constexpr int kTraceRcBadVerb = 136;
// The longest the trace listener waits to open a requester's Out pipe, and
// shutdownTraceListenThread to open the listener's In pipe and then for the
// listener to end, in seconds.
inline constexpr int kTraceListenerBoundSeconds = 10;
// Connections psShmOpen makes while the server's first word asks for another.
inline constexpr int kShmMaxConnections = 10;
// The words of the shared-memory hand-shake are 4-byte integers in host byte
// order (shared_memory.h). How long psShmOpen waits for each of them, and
// psShmClose for the server's closing word, in milliseconds.
inline constexpr int kShmHandshakeTimeoutMs = 10000;
inline constexpr int kShmCloseWaitMs = 5000;
// How long a data read or write of the shared-memory transport waits for the
// server to post a buffer, in seconds, unless the connection sets its own
// (ShmSessInfo::dataWaitSeconds): as long as a server may keep a client
// waiting for a tape mount. A server whose end of the loopback connection
// has closed is not waited for at all.
inline constexpr int kShmDataWaitSeconds = 3600;

}  // namespace platform

// ---- POSIX ACL entries ---------------------------------------------------------
// The 12-byte entry form of the ACL layer (acl.h), over this system's POSIX
// ACLs. Entries travel inside stored ACL streams: never change these.
// - Types below; kAclDefault is added for a directory's default entries.
// - Permissions r 4, w 2, x 1.
// - The id is the named user's or group's for a named entry, the owner's for
//   kAclUserObj and the owning group's for kAclGroupObj, else 0.
// - Every list has a mask entry (the owning group's bits when the object has
//   none), so an object with only its mode bits reads as 4 entries.
// - Order: owner, named users, owning group, named groups, mask, other (named
//   entries by ascending id), then the default entries in the same order.
namespace platform {

inline constexpr int32_t kAclUserObj = 0x01;
inline constexpr int32_t kAclUser = 0x02;
inline constexpr int32_t kAclGroupObj = 0x04;
inline constexpr int32_t kAclGroup = 0x08;
inline constexpr int32_t kAclMask = 0x10;
inline constexpr int32_t kAclOtherObj = 0x20;
inline constexpr int32_t kAclDefault = 0x1000;
inline constexpr uint16_t kAclPermRead = 4;
inline constexpr uint16_t kAclPermWrite = 2;
inline constexpr uint16_t kAclPermExecute = 1;

}  // namespace platform

// ---- Plug-ins --------------------------------------------------------------
// The record layouts between host and plug-ins are pinned in
// plugin_interface.h; ClientUtil's slots are its virtual functions in
// declaration order (client_util.h).
namespace platform {

// The eye-catcher word of a plug-in table built by this code ("PITB").
inline constexpr uint32_t kPiTableEyeCatcher = 0x50495442u;
// Between the names of piGetSnapTypeStr.
inline constexpr char kPiSnapTypeSeparator[] = ", ";

}  // namespace platform
