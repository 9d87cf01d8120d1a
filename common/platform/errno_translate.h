// Translation of operating-system error numbers into the client's return
// codes, used by the file, directory, device and socket layers.
//
// The table is keyed by the errno symbols of this system, never by another
// system's numbers; it covers the numbers 0 to kErrnoTableSize - 1 and every
// number in that range without a row of its own gives 131. It ends with the
// largest number the C library defines (EHWPOISON): any number above it is
// "larger than errno".
#pragma once

#include <cerrno>

inline constexpr int kErrnoTableSize = EHWPOISON + 1;

inline constexpr int kRcErrnoUnexpected = 131;
inline constexpr int kRcErrnoUnknown = 114;
inline constexpr int kRcErrnoRemapped = 106;   // under CONTINUEWITHUNKNOWNRC
inline constexpr int kRcErrnoOverflow = 434;   // EOVERFLOW
inline constexpr int kRcErrnoBadSeek = 815;    // ESPIPE on a read or write
inline constexpr int kRcErrnoAborted = 816;    // ECONNABORTED or ESRCH on a read or write

// The code of the table for error (after the special cases of "read" and
// "write"); an unexpected or out-of-range number is written to the error
// log. Never fails; a null call name is taken as "".
int psTransErrno(int error, const char* callName);

// psTransErrno, then the remapping of the test flag CONTINUEWITHUNKNOWNRC
// (131 and 114 become 106) or, without the flag, of EOVERFLOW (434).
int TransErrno(int error, const char* callName);
