// The system information report's primitives and its host part: section
// headers, copies of files into the report (secret option values masked),
// the environment, host and operating-system identification with seven
// resource limits, and file-information records of a path and everything
// below it.
//
// The walk below a directory enters at most kSiMaxDepth levels and never a
// directory that is already on its own path (same device and inode); each
// refusal is a report line "ERROR: '<path>' not entered: <reason>".
#pragma once

#include <sys/stat.h>

#include <cstdio>

inline constexpr int kSiMaxDepth = 64;
inline constexpr int kSiSeparatorCount = 79;
inline constexpr size_t kSiCopyBufferSize = 32768;

// prefix, text repeated count times, suffix (null: none) and a newline.
void siWriteSeparatorLine(const char* text, int count, const char* prefix, const char* suffix,
                          FILE* out);
// A separator line of 79 "=", the name, a second separator line.
void siWriteHeader(const char* name, FILE* out);
// Copies the file into the report, then one newline; a line whose first word
// names a secret option shows "****" for its value. A file that cannot be
// opened gives the line "Unable to open file '%s' (it may not exist)".
void siWriteFile(const char* path, const char* mode, FILE* out);

// The environment strings of the process, one a line; a secret option's
// value as "****".
void psQuerySystemInfoENV(const char* section, FILE* out);
// Host name, uname and the seven limits.
void psQuerySystemInfoOSINFO(const char* section, FILE* out);
// The installation directory's vlt.sys, copied.
void psQuerySystemInfoVLTSYSFILE(const char* section, FILE* out);
// "Cluster name=%s" when the platform found a cluster (never here).
void psQuerySystemInfoCLUSTER(const char* section, FILE* out);
// The records of path and everything below it (null: the installation
// directory).
void psQuerySystemInfoFILE(const char* path, const char* section, FILE* out);
// The items without a source on this platform: nothing is written.
void psQuerySystemInfoFILESNOTTOBACKUP(const char* section, FILE* out);
void psQuerySystemInfoKEYSNOTTORESTORE(const char* section, FILE* out);
void psQuerySystemInfoTOKENPRIVILEGES(const char* section, FILE* out);
void psQuerySystemInfoMSINFO(const char* section, FILE* out);
void psQuerySystemInfoREGISTRY(const char* section, FILE* out);
void psQuerySystemInfoSFP(const char* path, const char* section, FILE* out);
void psQuerySystemInfoSYSTEMOBJECT(const char* section, FILE* out);

// One resource limit: its name, current and maximum ("infinite" for
// RLIM_INFINITY), an empty line.
void siShowLimit(const char* name, int resource, FILE* out);
// The record of dir "/" name (name alone when dir is empty) and, for a
// directory, of its entries depth first.
void siGetFileInfo(const char* dir, const char* name, FILE* out);
void siWriteFileInfo(const char* path, const struct stat* st, FILE* out);

namespace platform {
// The permission text of a mode: nine of r, w, x, s, S, t, T and "-".
void siPermissionText(mode_t mode, char text[10]);
}  // namespace platform
