// Constants of the message, log and trace subsystem that were chosen once and
// must not change: trace files, logs and the trusted agent carry them, and
// programs reading those files depend on them.
#pragma once

#include <cstdint>

// The build date and time shown in trace and log headers and by the trusted
// agent. Fixed texts, so that the header of a wrapping trace file keeps its
// length from one build to the next.
#define BUILDDATE "Jan 01 2026"
#define BUILDTIME "00:00:00"

namespace messages {

// A formatted trace line, prefix included, is built in this many bytes; a
// longer line is cut to fit.
inline constexpr int kTraceLineSize = 4862;

// Trace file header (wrap mode), at the start of the file:
//   offset  0, 12 bytes  kTraceEyeCatcher
//   offset 12, 12 bytes  next write offset, "%-12u"
//   offset 24, 10 bytes  maximum size in MB, "%-10u"
//   offset 34            kTraceHeaderTail, BUILDDATE, "\n", then an empty line
inline constexpr const char* kTraceEyeCatcher = "KVD Trace   ";
inline constexpr const char* kTraceHeaderTail = " ZNX Morvane Depot 6.1.5.00   Build date: ";
inline constexpr long kTraceNextWriteOffset = 12;
inline constexpr long kTraceMaxSizeOffset = 24;
inline constexpr uint32_t kTraceMegabyte = 1048576;
// Room kept behind a line for the end marker when deciding whether it fits.
inline constexpr uint32_t kTraceWrapReserve = 17;

// Work buffers of the verb dump: a text line, a UCS-2 text widened to four
// bytes a unit, and its local form.
inline constexpr int kVerbDumpLineSize = 4862;
inline constexpr int kVerbDumpWideSize = 19448;

// The instrumentation engine's error kind when a thread record cannot be
// allocated: it suspends, and the report's completion status says
// "Unknown error".
inline constexpr uint16_t kInstrErrorNoRecord = 3;

}  // namespace messages
