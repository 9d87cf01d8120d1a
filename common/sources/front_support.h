// What the plug-in fronts (image, NAS, mail database) share: the options in
// force for a session, the options file a plug-in's session reads, and the
// unexpected-error message of a front.
#pragma once

class Sess_o;
struct clientOptions;

namespace sources {

// The session's options in force, else the thread's; may be null.
const clientOptions* frontOptions(const Sess_o* sess);
// The options file a plug-in's session reads: VLT_CONFIG when set, else the
// file this client read (in the installation directory) rather than the
// library's default; null when there is neither.
const char* frontOptionsFile(const clientOptions* options);
// Message 5250 (where, what, rc, file, line) to the error log, and its text
// to the trace class (a trace flag's value).
void frontLogUnexpected(unsigned char traceClass, const char* where, const char* what, int rc,
                        const char* file, int line);

}  // namespace sources
