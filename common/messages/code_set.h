// Code-set conversion between the local code set, UTF-8 (the catalogue's
// code set) and the wide form used inside the system (host wchar_t, four
// bytes), and the single-byte Unicode tables of four code pages.
//
// The conversion record holds five iconv handles, each (iconv_t)-1 when it
// failed to open and (iconv_t)0 when it is not needed:
//   handle  ordinary set-up             two-step set-up (EUC and other Asian
//                                       code sets except UTF-8)
//   1       local -> "UCS-2BE"          local -> "UTF-8"
//   2       "UCS-2BE" -> local          "UTF-8" -> local
//   3       -1                          "UTF-8" -> "WCHAR_T"
//   4       -1                          "WCHAR_T" -> "UTF-8"
//   5       "UTF-8" -> local, or 0      0
// Handle 5 converts catalogue texts; when it is -1 the local catalogue is not
// used.
//
// The record is set up on the main thread, and replaced (psNlsTerm, then
// psNlsInit) only while no other thread converts. Its handles say which
// conversions exist and are never converted through: an iconv handle keeps
// conversion state, so every thread converts through handles of its own,
// opened on the thread's first conversion of each kind with the record's
// pair of code sets, kept for its later ones (no lock is taken) and closed
// when the thread ends. Each record carries a generation number never used
// before; a thread whose handles belong to an earlier record closes them and
// opens new ones, so no thread converts with the pair of a record replaced
// since.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "common/messages/locale.h"

struct psNlsInfo_t {
  iconv_t cdLocalToUcs;   // 1
  iconv_t cdUcsToLocal;   // 2
  iconv_t cdUtf8ToUcs;    // 3
  iconv_t cdUcsToUtf8;    // 4
  iconv_t cdUtf8ToLocal;  // 5
  int codePageNum;        // 819, 850 or 367
  int twoStep;            // 1 for the two-step set-up
  uint64_t generation;    // this record's number, never 0 and never reused
  char codeSet[kLocaleNameSize];  // CodePage when the handles were opened
};

// The conversion record; null before psNlsInit.
extern psNlsInfo_t* psNlsInfo;

inline bool psHandleOpen(iconv_t cd) {
  return cd != reinterpret_cast<iconv_t>(-1) && cd != reinterpret_cast<iconv_t>(0);
}

// 0, or -1 when the record cannot be allocated.
int psNlsInit(void);
int psNlsInitSolConverters(void);
// Closes every open handle and frees the record; 0.
int psNlsTerm(void);

// Local text of len bytes to terminated wide text in out (capBytes bytes);
// bytesWritten = 4 x characters. 0, or -1 with 0 bytes when the text does not
// convert or does not fit.
int psLocalToUcs(const char* local, size_t len, wchar_t* out, size_t capBytes,
                 size_t* bytesWritten);
int psLocalToUcs(const wchar_t* text, size_t len, wchar_t* out, size_t capBytes,
                 size_t* bytesWritten);
// len wide characters to terminated local text in out (capBytes bytes),
// cut at the last whole character that fits. 0, or -1 when a character
// does not convert.
int psUcsToLocal(const wchar_t* text, size_t len, char* out, size_t capBytes);
int psUcsToLocal(const wchar_t* text, size_t len, wchar_t* out, size_t capBytes);
// UTF-8 text of len bytes to the local code set through handle 5; the output
// (capBytes bytes) is terminated where the conversion stopped. 0 when all
// the input converted, -1 otherwise; count = len less the irreversible
// conversions.
int psUTF8ToLocal(const char* utf8, size_t len, char* out, size_t capBytes, size_t* count);
// The two-step forms of psLocalToUcs and psUcsToLocal.
int psLocalToUcsSolIconv(const char* local, size_t len, wchar_t* out, size_t capBytes,
                         size_t* bytesWritten);
int psUcsToLocalSolIconv(const wchar_t* text, size_t len, char* out, size_t capBytes);

// The 256 Unicode values of the bytes of code page 367, 819, 437 or 850
// (0xFFFF: no character); null for other numbers.
const uint16_t* nlsGetUCSTable(int codePage);
// Bytes to 16-bit values (host order); bytesWritten counts 2 per character.
// 0, -1 for a code page without a table, -2 for a byte without a character
// or an output too small (capBytes bytes).
int nlsLocalToUcs(int codePage, const unsigned char* bytes, size_t len, uint16_t* out,
                  size_t capBytes, size_t* bytesWritten);
// 16-bit values (lenBytes bytes) to terminated bytes in out (capBytes);
// chars counts the bytes written. 0, -1 without a table, -2 for a value
// without a byte or an output too small.
int nlsUcsToLocal(int codePage, const uint16_t* values, size_t lenBytes, char* out, size_t capBytes,
                  size_t* chars);

namespace messages {

// The iconv handles that threads hold open for their own conversions, over
// the whole process (a thread's handles are closed when it ends).
int threadConvertersOpen(void);

}  // namespace messages

extern const uint16_t ucsUSASCII[256];
extern const uint16_t ucsISO88591[256];
extern const uint16_t ucsZNX437[256];
extern const uint16_t ucsZNX850[256];
