// Small building blocks of the image plug-in: the seconds timer, unsigned
// 64-bit arithmetic on the two-word dsStruct64_t (all wrapping modulo 2^64),
// image object names, time stamps, the null-pointer guard and the image
// object information in its memory and server forms.
//
// nfImgObjInfo, the server form (92 bytes, big-endian but for the year):
//   0 2 version          2 1 isStatic        3 4 readOnly       7 4 fsType
//   11 8 volSize         19 7 backupTime: year (2, low byte first), month,
//                             day, hour, minute, second
//   26 1 isRaw           27 8 reserved        35 1 reserved
//   36 31 mcName (NUL-ended, zero-filled)     67 7 second time (as 19)
//   74 1 reserved        75 3 short text      78 1 reserved
//   79 4, 83 4, 87 4 volume words 1-3         91 1 volume byte
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plugins/volume/volume_types.h"

namespace volume {

// Copies the text (null: none) into the field, cut to fit and ended.
template <size_t N>
void putText(char (&field)[N], const char* text) {
  const size_t n = text != nullptr ? strnlen(text, N - 1) : 0;
  if (n > 0) memcpy(field, text, n);
  field[n] = '\0';
}

// The seconds timer of the plug-in. It counts seconds of the monotonic clock.
struct DFcgTimerRecord {
  time_t start;
  double interval;  // seconds
  uint32_t running;
};
struct DFcgTimer {
  DFcgTimerRecord* record;
};

// A timer whose start is now, not running; null when memory is short.
DFcgTimer* dsCreateTimer();
void dsStartTimer(DFcgTimer* timer, uint32_t seconds);
void dsStopTimer(DFcgTimer* timer);
// Seconds since the start; 0 without a record.
double dsElapsedTime(DFcgTimer* timer);
// True once the interval has passed, and the next period starts now; never
// without a record, when stopped, or for an interval of 0, below or not a
// number.
bool dsHasTimerPopped(DFcgTimer* timer);
// The interval less the elapsed time, never below 0; 0 when not running.
double dsTimeRemaining(DFcgTimer* timer);
// The whole seconds as hours, minutes 0-59 and seconds 0-59.
void dsFormatTime(double seconds, int* hours, int* minutes, int* secs);
// Frees the record and the timer; null does nothing.
void dsFreeTimer(DFcgTimer* timer);

// The thread-safe local time conversion.
struct tm* psLocalTime(const time_t* clock, struct tm* out);

// Clock seams for the tests: null restores the real clocks.
void setMonotonicSeconds(time_t (*clock)());
void setWallClock(time_t (*clock)());
time_t monotonicSeconds();
time_t wallClock();

}  // namespace volume

dsStruct64_t dMake64(uint32_t value);
dsStruct64_t dIncr64(dsStruct64_t a, uint32_t n);
dsStruct64_t dDecr64(dsStruct64_t a, uint32_t n);
dsStruct64_t dAdd64(dsStruct64_t a, dsStruct64_t b);
dsStruct64_t dSub64(dsStruct64_t a, dsStruct64_t b);
// Shift counts of 1 to 63.
void dShiftL64(dsStruct64_t* a, uint32_t n);
void dShiftR64(dsStruct64_t* a, uint32_t n);
// The product modulo 2^64; *overflow 1 when the true product needs more than
// 64 bits, else 0.
dsStruct64_t dMul64(dsStruct64_t a, dsStruct64_t b, vltBool_t* overflow);
// The quotient with the remainder stored; a divisor of 0 gives 0 and 0.
dsStruct64_t dDiv64(dsStruct64_t a, dsStruct64_t b, dsStruct64_t* remainder);
// The decimal text of a in text (21 bytes suffice); null for another base.
char* dI64toCh(dsStruct64_t a, char* text, uint32_t base);
// The number the digits spell in the base; 0 when a character is not one of
// its digits, and for an empty or null text.
dsStruct64_t dChtoI64(const char* text, uint32_t base);

// Builds an image object's names: see the rows in the source.
void fillObjName(const char* fsName, const char* hlPrefix, const char* volName, const char* suffix,
                 const char* llWord, uint8_t objType, kvdObjName* out);
// The names of an image object of type 6, 15, 16, 17 or 18: 0; 4169 without
// a volume name or an output; 4103 for another type.
int16_t imgFillObjName(const char* fsName, const char* hlPrefix, const char* volName,
                       uint8_t objType, kvdObjName* out);
// Copies the names out: the outputs are as large as the name's fields.
void parseObjName(char* fsName, char* hlName, char* llName, uint8_t* objType,
                  const kvdObjName* name);

void fillTime(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
              uint8_t* second);
// "MM/DD/YYYY HH:MM:SS" of the local time into text (20 bytes).
void getCurTime(char* text);

// 0 when *pointer is set; else traces "%s(%d): %s is NULL" and gives -1.
int imgCheckNullPter(const char* source, int line, void** pointer, const char* name);

// The image object information in memory.
struct ImgObjInfo {
  uint16_t version;
  uint32_t isStatic;
  uint32_t readOnly;
  uint32_t fsType;
  dsStruct64_t volSize;
  vltDate backupTime;  // the API's date: 7 bytes and one of padding
  uint32_t isRaw;
  dsStruct64_t reserved64;
  uint32_t reserved1;
  char mcName[32];
  vltDate secondTime;
  uint32_t reserved2;
  char shortText[3];
  uint8_t reserved3;
  uint32_t volWord1;
  uint32_t volWord2;
  uint32_t volWord3;
  uint32_t volByte;
};

inline constexpr int kNfImgObjInfoSize = 92;
struct nfImgObjInfo {
  uint8_t bytes[kNfImgObjInfoSize];
};

void GetNFImgObjInfo(const ImgObjInfo* in, nfImgObjInfo* out);
void GetImgObjInfo(const nfImgObjInfo* in, ImgObjInfo* out);
