/*
 * Gathers the plug-in's helpers for timers, 64-bit values kept as two 32-bit halves, object names,
 * local time and the packed form of the image object information. Timers and time stamps read
 * their clocks through two replaceable function pointers, so setting another clock affects every
 * later reading. The arithmetic goes through toU64 and fromU64, which the packing code shares.
 * GetNFImgObjInfo and GetImgObjInfo mirror each other byte for byte, so a change to an offset or
 * width in one must be made in the other.
 */
#include "plugins/volume/img_utilities.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/volume_constants.h"

namespace {

time_t realMonotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}
time_t realWall() { return time(nullptr); }

// Timers run on the monotonic clock, so that setting the system time does not disturb them; the
// wall clock serves the dates in fillTime.
time_t (*gMonotonic)() = realMonotonic;
time_t (*gWall)() = realWall;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t toU64(dsStruct64_t a) { return (static_cast<uint64_t>(a.hi) << 32) | a.lo; }
dsStruct64_t fromU64(uint64_t v) {
  return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// Writes from the last byte back, taking the lowest eight bits each time: 0x1234 in two bytes
// becomes 0x12, 0x34. Bits above the given width are dropped.
void putBE(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    at[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}
uint64_t getBE(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  // Undoes putBE: 0x12 and then 0x34 give (0x12 << 8) | 0x34 = 0x1234.
  for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  return value;
}

// The date as the host lays it out: the year's bytes in memory order.
void putDate(uint8_t* at, const vltDate& d) {
  memcpy(at, &d.year, 2);
  at[2] = d.month;
  at[3] = d.day;
  at[4] = d.hour;
  at[5] = d.minute;
  at[6] = d.second;
}
void getDate(const uint8_t* at, vltDate* d) {
  memcpy(&d->year, at, 2);
  d->month = at[2];
  d->day = at[3];
  d->hour = at[4];
  d->minute = at[5];
  d->second = at[6];
}

// The array's size is deduced, so only real arrays are accepted and the limit follows the field.
// Null becomes an empty text, and a long text is cut with its terminator kept.
template <size_t N>
void putText(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text != nullptr ? text : "");
}

}  // namespace

namespace volume {

// Null puts the real clock back.
void setMonotonicSeconds(time_t (*clock)()) { gMonotonic = clock != nullptr ? clock : realMonotonic; }
void setWallClock(time_t (*clock)()) { gWall = clock != nullptr ? clock : realWall; }
time_t monotonicSeconds() { return gMonotonic(); }
time_t wallClock() { return gWall(); }

// Returns a timer that is not running and has no interval, or null when either allocation fails.
// The caller frees it with dsFreeTimer.
DFcgTimer* dsCreateTimer() {
  auto* timer = new (std::nothrow) DFcgTimer{nullptr};
  if (timer == nullptr) return nullptr;
  timer->record = new (std::nothrow) DFcgTimerRecord{monotonicSeconds(), 0.0, 0};
  if (timer->record == nullptr) {
    delete timer;
    return nullptr;
  }
  return timer;
}

// Also restarts a running timer: the interval and the starting point are both replaced.
void dsStartTimer(DFcgTimer* timer, uint32_t seconds) {
  if (timer == nullptr || timer->record == nullptr) return;
  timer->record->start = monotonicSeconds();
  timer->record->interval = seconds;
  timer->record->running = 1;
}

void dsStopTimer(DFcgTimer* timer) {
  if (timer != nullptr && timer->record != nullptr) timer->record->running = 0;
}

// Ignores the running flag, so the time goes on counting after dsStopTimer. The clock gives whole
// seconds, and so does the result.
double dsElapsedTime(DFcgTimer* timer) {
  if (timer == nullptr || timer->record == nullptr) return 0.0;
  return static_cast<double>(monotonicSeconds() - timer->record->start);
}

// Answers true once per interval and rearms itself from the moment of the call, not from the
// moment it was due. With a start of 100 and an interval of 10, a call at 112 returns true and the
// next is due at 122, not 120. A stopped timer or one without a positive interval never pops.
bool dsHasTimerPopped(DFcgTimer* timer) {
  if (timer == nullptr || timer->record == nullptr || timer->record->running == 0) return false;
  double interval = timer->record->interval;
  if (std::isnan(interval) || interval <= 0.0) return false;
  if (dsElapsedTime(timer) < interval) return false;
  timer->record->start = monotonicSeconds();
  return true;
}

// Gives 0 for a timer that is overdue as well as for one that is not running. Unlike
// dsHasTimerPopped it changes nothing, so it can be called at will.
double dsTimeRemaining(DFcgTimer* timer) {
  if (timer == nullptr || timer->record == nullptr || timer->record->running == 0) return 0.0;
  double left = timer->record->interval - dsElapsedTime(timer);
  return left > 0.0 ? left : 0.0;
}

void dsFormatTime(double seconds, int* hours, int* minutes, int* secs) {
  // Fractions are dropped and negative values or NaN count as 0. For 3725.9 the whole part is
  // 3725: 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds.
  long long whole = seconds > 0.0 ? static_cast<long long>(seconds) : 0;
  if (hours != nullptr) *hours = static_cast<int>(whole / 3600);
  if (minutes != nullptr) *minutes = static_cast<int>(whole / 60 % 60);
  if (secs != nullptr) *secs = static_cast<int>(whole % 60);
}

void dsFreeTimer(DFcgTimer* timer) {
  if (timer == nullptr) return;
  delete timer->record;
  delete timer;
}

struct tm* psLocalTime(const time_t* clock, struct tm* out) { return localtime_r(clock, out); }

}  // namespace volume

// ---- 64-bit arithmetic -----------------------------------------------------

dsStruct64_t dMake64(uint32_t value) { return dsStruct64_t{0, value}; }
// Sums and differences wrap modulo 2^64 with no report: adding 1 to hi 0, lo 0xFFFFFFFF carries to
// hi 1, lo 0, and taking 1 from zero sets all 64 bits.
dsStruct64_t dIncr64(dsStruct64_t a, uint32_t n) { return fromU64(toU64(a) + n); }
dsStruct64_t dDecr64(dsStruct64_t a, uint32_t n) { return fromU64(toU64(a) - n); }
dsStruct64_t dAdd64(dsStruct64_t a, dsStruct64_t b) { return fromU64(toU64(a) + toU64(b)); }
dsStruct64_t dSub64(dsStruct64_t a, dsStruct64_t b) { return fromU64(toU64(a) - toU64(b)); }

void dShiftL64(dsStruct64_t* a, uint32_t n) {
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts leave the value
  // unchanged, not zero. dShiftR64 has the same limit.
  if (a != nullptr && n > 0 && n < 64) *a = fromU64(toU64(*a) << n);
}

void dShiftR64(dsStruct64_t* a, uint32_t n) {
  if (a != nullptr && n > 0 && n < 64) *a = fromU64(toU64(*a) >> n);
}

dsStruct64_t dMul64(dsStruct64_t a, dsStruct64_t b, vltBool_t* overflow) {
  // The full 128-bit product makes overflow visible in its upper half. 2^32 times 2^32 is 2^64, so
  // the flag becomes 1 and the returned low half is 0.
  unsigned __int128 product = static_cast<unsigned __int128>(toU64(a)) * toU64(b);
  if (overflow != nullptr) *overflow = (product >> 64) != 0 ? 1 : 0;
  return fromU64(static_cast<uint64_t>(product));
}

dsStruct64_t dDiv64(dsStruct64_t a, dsStruct64_t b, dsStruct64_t* remainder) {
  uint64_t dividend = toU64(a), divisor = toU64(b);
  // Division by zero yields a zero quotient and remainder, so a caller who must tell this from a
  // real result has to test the divisor first.
  if (divisor == 0) {
    if (remainder != nullptr) *remainder = dsStruct64_t{0, 0};
    return dsStruct64_t{0, 0};
  }
  if (remainder != nullptr) *remainder = fromU64(dividend % divisor);
  return fromU64(dividend / divisor);
}

// Writes decimal only; any other base returns null and leaves text untouched. The largest value
// has 20 digits, so text needs room for 21 bytes.
char* dI64toCh(dsStruct64_t a, char* text, uint32_t base) {
  if (text == nullptr || base != 10) return nullptr;
  char scratch[40];
  int at = sizeof scratch - 1;
  scratch[at] = '\0';
  uint64_t value = toU64(a);
  // Digits come out lowest first and so fill the scratch area from its end. The body runs at least
  // once, which makes zero print as "0".
  do {
    scratch[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  strcpy(text, scratch + at);
  return text;
}

dsStruct64_t dChtoI64(const char* text, uint32_t base) {
  if (text == nullptr || base < 2) return dsStruct64_t{0, 0};
  uint64_t value = 0, power = 1;
  // Works from the last digit up with a growing power: "12" in base 8 is 2 * 1 + 1 * 8 = 10. A
  // character outside the base, a sign or a space included, makes the whole result 0, the same as
  // for the text "0". Values too large wrap modulo 2^64.
  for (size_t i = strlen(text); i > 0; --i) {
    int digit = text[i - 1] - '0';
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) return dsStruct64_t{0, 0};
    value += static_cast<uint64_t>(digit) * power;
    power *= base;
  }
  return fromU64(value);
}

// ---- Names and times -------------------------------------------------------

// Rows: no file-space name: the volume name, "/" suffix. A file-space name
// and no prefix: volume "/" suffix. Both: "/" prefix volume "/" suffix. The
// low-level name is "/" and the word. Texts too long for a field are cut.
void fillObjName(const char* fsName, const char* hlPrefix, const char* volName, const char* suffix,
                 const char* llWord, uint8_t objType, kvdObjName* out) {
  if (out == nullptr) return;
  const char* vol = volName != nullptr ? volName : "";
  const char* sfx = suffix != nullptr ? suffix : "";
  // With volume "/data" and suffix "S", no file-space name gives fs "/data" and hl "/S". With a
  // file-space name and prefix "P", hl becomes "/P/data/S"; nothing is put between prefix and
  // volume, so the separator there is the volume's own leading slash.
  if (fsName == nullptr || fsName[0] == '\0') {
    putText(out->fs, vol);
    snprintf(out->hl, sizeof out->hl, "/%s", sfx);
  } else {
    putText(out->fs, fsName);
    if (hlPrefix == nullptr || hlPrefix[0] == '\0')
      snprintf(out->hl, sizeof out->hl, "%s/%s", vol, sfx);
    else
      snprintf(out->hl, sizeof out->hl, "/%s%s/%s", hlPrefix, vol, sfx);
  }
  snprintf(out->ll, sizeof out->ll, "/%s", llWord != nullptr ? llWord : "");
  out->objType = objType;
}

int16_t imgFillObjName(const char* fsName, const char* hlPrefix, const char* volName,
                       uint8_t objType, kvdObjName* out) {
  if (volName == nullptr || out == nullptr) return kImgRcNoMemory;
  // The word is looked up before out is touched, so an unknown object type leaves the caller's
  // name unchanged.
  const char* word = volume::imgObjLlWord(objType);
  if (word == nullptr) return kImgRcInternal;
  fillObjName(fsName, hlPrefix, volName, volume::kImageSuffix, word, objType, out);
  return 0;
}

void parseObjName(char* fsName, char* hlName, char* llName, uint8_t* objType,
                  const kvdObjName* name) {
  if (name == nullptr) return;
  // The limit is the size of the source field, so each buffer passed in must be at least as large
  // as the field it receives. Parts passed as null are skipped.
  if (fsName != nullptr) snprintf(fsName, sizeof name->fs, "%s", name->fs);
  if (hlName != nullptr) snprintf(hlName, sizeof name->hl, "%s", name->hl);
  if (llName != nullptr) snprintf(llName, sizeof name->ll, "%s", name->ll);
  if (objType != nullptr) *objType = name->objType;
}

void fillTime(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
              uint8_t* second) {
  time_t now = volume::wallClock();
  struct tm local{};
  volume::psLocalTime(&now, &local);
  // struct tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
  if (year != nullptr) *year = static_cast<uint16_t>(local.tm_year + 1900);
  if (month != nullptr) *month = static_cast<uint8_t>(local.tm_mon + 1);
  if (day != nullptr) *day = static_cast<uint8_t>(local.tm_mday);
  if (hour != nullptr) *hour = static_cast<uint8_t>(local.tm_hour);
  if (minute != nullptr) *minute = static_cast<uint8_t>(local.tm_min);
  if (second != nullptr) *second = static_cast<uint8_t>(local.tm_sec);
}

void getCurTime(char* text) {
  if (text == nullptr) return;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  fillTime(&year, &month, &day, &hour, &minute, &second);
  char line[40];
  // The remainders bound each number's width, so the text is always 19 characters, as in
  // "01/31/2024 09:05:00". The caller's buffer must hold 20 bytes with the terminator.
  snprintf(line, sizeof line, "%02u/%02u/%04u %02u:%02u:%02u", month % 100u, day % 100u,
           year % 10000u, hour % 100u, minute % 100u, second % 100u);
  memcpy(text, line, 20);
  text[19] = '\0';
}

// Takes the address of the pointer to test, and treats a null address like a null pointer. The
// caller's source and line go into the trace.
int imgCheckNullPter(const char* source, int line, void** pointer, const char* name) {
  if (pointer != nullptr && *pointer != nullptr) return 0;
  volume::traceApi("%s(%d): %s is NULL", source != nullptr ? source : "", line,
                   name != nullptr ? name : "");
  return -1;
}

// ---- Image object information ---------------------------------------------

void GetNFImgObjInfo(const ImgObjInfo* in, nfImgObjInfo* out) {
  if (in == nullptr || out == nullptr) return;
  uint8_t* b = out->bytes;
  // Clearing first gives the bytes that no field writes, 66 and 77, and the unused ends of short
  // texts a fixed value of zero.
  memset(b, 0, kNfImgObjInfoSize);
  putBE(b + 0, in->version, 2);
  b[2] = static_cast<uint8_t>(in->isStatic);
  putBE(b + 3, in->readOnly, 4);
  putBE(b + 7, in->fsType, 4);
  putBE(b + 11, toU64(in->volSize), 8);
  putDate(b + 19, in->backupTime);
  b[26] = static_cast<uint8_t>(in->isRaw);
  putBE(b + 27, toU64(in->reserved64), 8);
  b[35] = static_cast<uint8_t>(in->reserved1);
  // At most 30 characters are copied, so byte 66 stays zero and ends the text; the short text at
  // 75 has its terminator at 77 in the same way.
  memcpy(b + 36, in->mcName, strnlen(in->mcName, 30));
  putDate(b + 67, in->secondTime);
  b[74] = static_cast<uint8_t>(in->reserved2);
  memcpy(b + 75, in->shortText, strnlen(in->shortText, 2));
  b[78] = in->reserved3;
  putBE(b + 79, in->volWord1, 4);
  putBE(b + 83, in->volWord2, 4);
  putBE(b + 87, in->volWord3, 4);
  b[91] = static_cast<uint8_t>(in->volByte);
}

void GetImgObjInfo(const nfImgObjInfo* in, ImgObjInfo* out) {
  if (in == nullptr || out == nullptr) return;
  const uint8_t* b = in->bytes;
  // Also clears any padding in the structure, so equal records unpack to equal bytes.
  memset(out, 0, sizeof *out);
  out->version = static_cast<uint16_t>(getBE(b + 0, 2));
  out->isStatic = b[2];
  out->readOnly = static_cast<uint32_t>(getBE(b + 3, 4));
  out->fsType = static_cast<uint32_t>(getBE(b + 7, 4));
  out->volSize = fromU64(getBE(b + 11, 8));
  getDate(b + 19, &out->backupTime);
  out->isRaw = b[26];
  out->reserved64 = fromU64(getBE(b + 27, 8));
  out->reserved1 = b[35];
  memcpy(out->mcName, b + 36, 30);
  // The terminator is set here and not taken from the packed record, so the name ends even if all
  // 30 bytes are in use.
  out->mcName[30] = '\0';
  getDate(b + 67, &out->secondTime);
  out->reserved2 = b[74];
  memcpy(out->shortText, b + 75, 2);
  out->shortText[2] = '\0';
  out->reserved3 = b[78];
  out->volWord1 = static_cast<uint32_t>(getBE(b + 79, 4));
  out->volWord2 = static_cast<uint32_t>(getBE(b + 83, 4));
  out->volWord3 = static_cast<uint32_t>(getBE(b + 87, 4));
  out->volByte = b[91];
}
