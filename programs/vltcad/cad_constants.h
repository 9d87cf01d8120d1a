// Choices of the acceptor daemon that the system leaves open, made once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cad {

// The timer file lives in this directory under the log directory, made 0700
// and refused when another user owns it or others may write it.
inline constexpr const char* kTimerDirName = "cad";
inline constexpr const char* kTimerFilePattern = "KvdTimerXXXXXX";
// Used when no unique name can be made in that directory.
inline constexpr const char* kTimerFallbackName = "KvdTimer.txt";

// A verb connection that sends no complete verb within this time ends
// unanswered, so that silent peers cannot hold the threads.
inline constexpr int kVerbReceiveSeconds = 30;

// The scheduler timer's poll and minute (fields of DccSchedulerTimer that
// tests shorten).
inline constexpr int kPollSeconds = 10;
inline constexpr int kMinuteSeconds = 60;
inline constexpr int16_t kRetrySleepMinutes = 10;

// TEST_DISABLE_TCPIPV4 without V6TCPIP leaves no TCP verb listener: the
// start-up ends as for a listener that cannot be built.
inline constexpr int kNoListenerReason = 4;
inline constexpr int kNoListenerRc = -1;

// Client type of the daemon in the common start-up.
inline constexpr int kClientTypeCad = 6;

// Not-loaded reasons as the process control numbers them.
inline constexpr int kReasonRootOnly = 3;
inline constexpr int kReasonInit = 2;
inline constexpr int kReasonOptions = 1;
inline constexpr int kReasonListener = 4;
inline constexpr int kReasonThread = 5;

// Return codes.
inline constexpr int kRcNoMemory = 102;
inline constexpr int kRcBadVerb = 136;
inline constexpr int kRcBadPing = 307;
inline constexpr int kRcAgentNotStarted = 3026;
inline constexpr int kRcHttpNotBuilt = 131;

// Listener settings.
inline constexpr int32_t kHttpServerPort = 0;
inline constexpr int32_t kHttpDefaultPort = 2121;
inline constexpr int32_t kHttpWindowSize = 32768;
inline constexpr int32_t kHttpBufferSize = 31744;

}  // namespace cad

namespace cad {

// The HTTP front.
inline constexpr size_t kHttpIoBufferSize = 32768;
inline constexpr size_t kUrlMax = 1280;
inline constexpr size_t kHostMax = 69;
inline constexpr size_t kAgentMachineMax = 64;
inline constexpr size_t kMemberNameMax = 255;
// A request must be complete within this time, and its header block within
// this size.
inline constexpr int kRequestWaitSeconds = 30;
inline constexpr size_t kHeaderBlockMax = 64 * 1024;
inline constexpr int kRcUrlTooLong = 119;
inline constexpr int kRcHostTooLong = -53;
inline constexpr int kRcBadHost = -54;
inline constexpr int kRcHeaderTooLarge = -55;
inline constexpr int kRcNoRequest = -1;     // nothing complete in time: closed unanswered
inline constexpr int kRcUnreadable = -2;     // the peer ended or the read failed

// Where the backup-archive hub sends a browser for the Java installer and
// the plug-in pages: files on the daemon itself.
inline constexpr const char* kJavaInstallerWindows = "/FILE/plugins/java-installer-windows.cab";
inline constexpr const char* kPluginPageIxora = "/FILE/plugins/ixora.htm";
inline constexpr const char* kPluginPageHpux = "/FILE/plugins/hpux.htm";
inline constexpr const char* kPluginPageIrix = "/FILE/plugins/irix.htm";
inline constexpr const char* kPluginPageOrvex = "/FILE/plugins/orvex.htm";
inline constexpr const char* kPluginPageGeneral = "/FILE/plugins/java.htm";

}  // namespace cad
