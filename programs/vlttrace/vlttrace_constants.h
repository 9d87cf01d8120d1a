// Settings of the trace utility that are chosen once.
#pragma once

namespace vlttrace {

// The longest wait for the target, in seconds: for a reader on its In pipe,
// for the target to open our Out pipe, and for each reply.
inline constexpr int kTargetWaitSeconds = 30;

// The installation directory when VLT_DIR is not set.
inline constexpr char kDefaultInstallDir[] = "/opt/morvane/kvd/client/ba/bin";
inline constexpr int kInstallDirSize = 1025;
inline constexpr unsigned kMessageCacheSize = 10;

// The utility's own diagnostic trace (-DEBUG), in the working directory.
inline constexpr char kDebugTraceFile[] = "vlttrace.dbg";
inline constexpr char kDebugTraceClasses[] = "UTIL COMM NAMEDPIPES";

// The banner's year insert of the notice line.
inline constexpr char kNoticeYear[] = "2011";

// The target-flag list is at most this long, its closing zero included.
inline constexpr unsigned kTargetFlagsMax = 2048;

// The reply buffer; the target's command response fills it exactly.
inline constexpr unsigned kReplyBufferSize = 1048576;

// QUERY PIDS: the process status command (":32" keeps user names of up to 32
// characters whole where "user" would cut them at 8) and the longest line
// of its output that is read; the rest of a longer line is dropped.
inline constexpr char kProcessStatusCommand[] = "ps -eopid,user:32,args";
inline constexpr int kProcessLineMax = 1024;

// The paragraph that closes the usage text.
inline constexpr const char* kUsageClosing[] = {
    "       Tracing a running client is meant for problem determination. The",
    "       trace options are those of the client's TRACEFILE, TRACEFLAGS,",
    "       TRACEMAX and TRACESEGSIZE options; see the problem determination",
    "       guide of the backup-archive client before you switch a trace on.",
};

}  // namespace vlttrace
