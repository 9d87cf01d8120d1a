// The machine GUID file: one 16-byte identifier per host, which every client
// program reports to the server as the host's identity.
//
// File (path a setting, default /etc/MRVGUID):
//   the header line "This is the Morvane GUID file do not change or delete.\n"
//   16 bytes: an RFC 4122 version 1 UUID as the generator holds it, fields
//     in order time_low (4), time_mid (2), time_hi_and_version (2),
//     clock_seq_hi_and_reserved (1), clock_seq_low (1), node (6), the
//     multi-byte fields in the host's byte order (little-endian here)
// and nothing after them. Sixteen zero bytes count as no GUID.
//
// The file is replaced by writing a new file beside it and renaming that over
// it, so a reader sees the old file or the new one, never a part.
#pragma once

#include <string>

inline constexpr int kRcGuidReadFailed = 231628950;   // missing or not valid
inline constexpr int kRcGuidWriteFailed = 231628951;  // cannot be written

inline constexpr char kGuidFileHeader[] =
    "This is the Morvane GUID file do not change or delete.\n";
inline constexpr char kGuidDefaultFile[] = "/etc/MRVGUID";
inline constexpr char kGuidInstallPath[] = "/opt/morvane/guid/";
inline constexpr int kGuidSize = 16;

// Each returns 0.
int mrv_guid_init(void);
int mrv_guid_terminate(void);
// psReadGuid, psWriteGuid and psGenerateGuid; the callee's code.
int mrv_guid_read(unsigned char* guid);
int mrv_guid_write(const unsigned char* guid);
int mrv_guid_generate(unsigned char* guid);

// A new time-based GUID into the 16 bytes (cleared first); the generator's
// status, 0 on success.
int psGenerateGuid(unsigned char* guid);
// 0, or 231628951 when the file's directory cannot be examined or the file
// cannot be written.
int psWriteGuid(const unsigned char* guid);
// 0, or 231628950 for a missing file, another header line, fewer than 16
// bytes or 16 zero bytes.
int psReadGuid(unsigned char* guid);
// LANG from the message locale ("en_US" for none or "C") and NLSPATH with
// the GUID module's catalogues in front; -1 when the environment cannot
// take them, else 0.
int psSetNlsPath(void);
// Copies "/opt/morvane/guid/" into the buffer; 0.
int psGetInstallPath(char* buffer);

namespace comm {
// The GUID file's path: /etc/MRVGUID unless set (tests use their own).
std::string guidFilePath();
void setGuidFilePath(const std::string& path);
}  // namespace comm
