/*
 * Converts text between the local code set, wide characters and UTF-8, and between single-byte
 * code pages and 16-bit values. psNlsInit builds one process-wide record that picks the route: the
 * C library's multibyte calls, or two iconv passes through UTF-8 when twoStep is set. The record's
 * own handles only show which conversions are possible; the iconv work runs on handles each thread
 * opens for itself, because an iconv handle carries state. A generation number ties those handles
 * to the record they were opened for. The table functions at the end need no record.
 */
#include "common/messages/code_set.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/messages/locale.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

// Null until psNlsInit succeeds and again after psNlsTerm. It is read and replaced without a lock,
// so set-up and termination must not overlap with conversions in other threads.
psNlsInfo_t* psNlsInfo = nullptr;

namespace {

// The value iconv_open returns on failure, so its result can be stored unchecked and compared
// later.
const iconv_t kNotOpen = reinterpret_cast<iconv_t>(-1);
const iconv_t kNotNeeded = reinterpret_cast<iconv_t>(0);

// Work areas on the stack for texts of ordinary length (a path of a few
// hundred bytes); longer texts take theirs from the heap.
constexpr size_t kStackUtf8Bytes = 2048;
constexpr size_t kStackWideChars = 512;

// The first record gets generation 1, which leaves 0 free to mean that a thread has no handles for
// a record yet.
std::atomic<uint64_t> lastGeneration{0};
std::atomic<int> threadHandlesOpen{0};

// The handles of the record, by position (handle number - 1).
enum Handle { kLocalToUcs, kUcsToLocal, kUtf8ToUcs, kUcsToUtf8, kUtf8ToLocal, kHandles };

// A new iconv handle between the code sets of the given handle of the
// record (its set-up and its local code set decide them).
iconv_t openHandle(const psNlsInfo_t* info, int handle) {
  // The result depends on codeSet and twoStep, so both must be set in the record before the first
  // call. In two-step mode the "Ucs" side of the local handles is really UTF-8, and the wide
  // characters come from the second pair.
  const char* local = info->codeSet;
  // UCS-2 on the wire is big-endian; "WCHAR_T" is glibc's name for the
  // host's four-byte wide characters.
  const char* ucs = info->twoStep ? "UTF-8" : "UCS-2BE";
  switch (handle) {
    case kLocalToUcs: return iconv_open(ucs, local);
    case kUcsToLocal: return iconv_open(local, ucs);
    case kUtf8ToUcs: return iconv_open("WCHAR_T", "UTF-8");
    case kUcsToUtf8: return iconv_open("UTF-8", "WCHAR_T");
    default: return iconv_open(local, "UTF-8");
  }
}

// The calling thread's own handles, of one record at a time.
struct ThreadConverters {
  uint64_t generation = 0;  // of the record the handles were opened for; 0 none
  iconv_t cd[kHandles] = {kNotOpen, kNotOpen, kNotOpen, kNotOpen, kNotOpen};

  // Runs when the thread ends, so its handles are closed and leave the count without a call from
  // the thread.
  ~ThreadConverters() { closeAll(); }
  void closeAll() {
    for (iconv_t& h : cd)
      if (h != kNotOpen) {
        iconv_close(h);
        h = kNotOpen;
        threadHandlesOpen.fetch_sub(1, std::memory_order_relaxed);
      }
  }
};

thread_local ThreadConverters threadConverters;

// The calling thread's handle for the given handle of the record (which the
// caller found open), opened on first use; kNotOpen when iconv refuses it.
iconv_t threadHandle(const psNlsInfo_t* info, int handle) {
  ThreadConverters& own = threadConverters;
  // Generations are compared, not record addresses, since a new record may be allocated where the
  // old one was. Handles of a replaced record stay open until this point or until the thread ends;
  // psNlsTerm does not reach them.
  if (own.generation != info->generation) {
    own.closeAll();
    own.generation = info->generation;
  }
  iconv_t& cd = own.cd[handle];
  // A refused open leaves kNotOpen in the slot, so the next call tries again.
  if (cd == kNotOpen) {
    cd = openHandle(info, handle);
    if (cd != kNotOpen) threadHandlesOpen.fetch_add(1, std::memory_order_relaxed);
  }
  return cd;
}

// A new zeroed record for the current code set with a generation of its own;
// null when it cannot be allocated.
psNlsInfo_t* newRecord(void) {
  auto* info = static_cast<psNlsInfo_t*>(vltCalloc(1, sizeof(psNlsInfo_t), __FILE__, __LINE__));
  if (info == nullptr) return nullptr;
  info->generation = lastGeneration.fetch_add(1) + 1;
  // Cuts a longer name to the size of codeSet and keeps one byte for the terminator.
  size_t n = strnlen(CodePage, sizeof info->codeSet - 1);
  memcpy(info->codeSet, CodePage, n);
  info->codeSet[n] = '\0';
  return info;
}

// Leaves kNotOpen behind, so closing the same field twice does no harm and later checks see the
// conversion as unavailable.
void closeHandle(iconv_t& cd) {
  if (psHandleOpen(cd)) iconv_close(cd);
  cd = kNotOpen;
}

bool isUtf8Name(const char* name) {
  return strcmp(name, "UTF-8") == 0 || strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0;
}

int codePageNumber(const char* name) {
  if (strcmp(name, "ISO8859-1") == 0 || strcmp(name, "ISO-8859-1") == 0) return 819;
  if (strcmp(name, "ZNX-850") == 0 || strcmp(name, "CP850") == 0) return 850;
  // Every other name, UTF-8 included, is given the US-ASCII number.
  return 367;
}

// One iconv pass of a whole text; false when input is left over.
bool convertAll(iconv_t cd, const char* in, size_t inLen, char* out, size_t outCap,
                size_t* outLen) {
  // Puts the handle back in its initial shift state; an earlier text that failed halfway could
  // otherwise affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inP = const_cast<char*>(in);
  char* outP = out;
  size_t inLeft = inLen;
  size_t outLeft = outCap;
  size_t r = iconv(cd, &inP, &inLeft, &outP, &outLeft);
  if (r != static_cast<size_t>(-1)) {
    // Writes the closing shift sequence that a stateful code set may need. It needs room in out
    // too, so a text can fail here although all its input was consumed.
    r = iconv(cd, nullptr, nullptr, &outP, &outLeft);
  }
  *outLen = static_cast<size_t>(outP - out);
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

// A work area of count elements: the stack one when it is large enough.
template <typename T, size_t N>
T* workArea(T (&stack)[N], std::vector<T>& heap, size_t count) {
  if (count <= N) return stack;
  heap.resize(count);
  return heap.data();
}

}  // namespace

// Returns -1 only when the record cannot be allocated. If a converter is missing it still returns
// 0 with all four handles closed, and the two-step conversions then fail one by one with -1. An
// existing record is always torn down and built anew.
int psNlsInitSolConverters(void) {
  if (psNlsInfo != nullptr) psNlsTerm();
  psNlsInfo = newRecord();
  if (psNlsInfo == nullptr) return -1;
  // Has to precede the openHandle calls, which would otherwise open the local pair against
  // UCS-2BE.
  psNlsInfo->twoStep = 1;
  psNlsInfo->codePageNum = codePageNumber(CodePage);
  psNlsInfo->cdLocalToUcs = openHandle(psNlsInfo, kLocalToUcs);
  psNlsInfo->cdUcsToLocal = openHandle(psNlsInfo, kUcsToLocal);
  psNlsInfo->cdUtf8ToUcs = kNotOpen;
  psNlsInfo->cdUcsToUtf8 = kNotOpen;
  psNlsInfo->cdUtf8ToLocal = kNotNeeded;
  if (psNlsInfo->cdLocalToUcs == kNotOpen || psNlsInfo->cdUcsToLocal == kNotOpen) {
    closeHandle(psNlsInfo->cdLocalToUcs);
    closeHandle(psNlsInfo->cdUcsToLocal);
    return 0;
  }
  psNlsInfo->cdUtf8ToUcs = openHandle(psNlsInfo, kUtf8ToUcs);
  psNlsInfo->cdUcsToUtf8 = openHandle(psNlsInfo, kUcsToUtf8);
  // Both directions are given up together: with one wide converter missing, the pair already
  // opened is closed as well.
  if (psNlsInfo->cdUtf8ToUcs == kNotOpen || psNlsInfo->cdUcsToUtf8 == kNotOpen) {
    closeHandle(psNlsInfo->cdLocalToUcs);
    closeHandle(psNlsInfo->cdUcsToLocal);
    closeHandle(psNlsInfo->cdUtf8ToUcs);
    closeHandle(psNlsInfo->cdUcsToUtf8);
  }
  return 0;
}

// The four listed languages take the two-step route unless the code set is UTF-8, and there each
// call rebuilds the record. On the other route a record that exists is kept as it is, so a changed
// CodePage or Language takes effect only after psNlsTerm.
int psNlsInit(void) {
  if (!isUtf8Name(CodePage) && (strcmp(Language, "ja_JP") == 0 || strcmp(Language, "ko_KR") == 0 ||
                                strcmp(Language, "zh_TW") == 0 || strcmp(Language, "zh_CN") == 0))
    return psNlsInitSolConverters();
  if (psNlsInfo != nullptr) return 0;
  psNlsInfo = newRecord();
  if (psNlsInfo == nullptr) return -1;
  psNlsInfo->cdLocalToUcs = openHandle(psNlsInfo, kLocalToUcs);
  psNlsInfo->cdUcsToLocal = openHandle(psNlsInfo, kUcsToLocal);
  psNlsInfo->cdUtf8ToUcs = kNotOpen;
  psNlsInfo->cdUcsToUtf8 = kNotOpen;
  psNlsInfo->cdUtf8ToLocal = isUtf8Name(CodePage) || strcmp(Language, "en_US") == 0
                                 ? kNotNeeded
                                 : openHandle(psNlsInfo, kUtf8ToLocal);
  psNlsInfo->codePageNum = codePageNumber(CodePage);
  return 0;
}

// Can be called without a record. The calling order is terminate, then initialise: threads notice
// the new generation at their next conversion and reopen their handles.
int psNlsTerm(void) {
  if (psNlsInfo == nullptr) return 0;
  closeHandle(psNlsInfo->cdLocalToUcs);
  closeHandle(psNlsInfo->cdUcsToLocal);
  closeHandle(psNlsInfo->cdUtf8ToUcs);
  closeHandle(psNlsInfo->cdUcsToUtf8);
  closeHandle(psNlsInfo->cdUtf8ToLocal);
  vltFree(psNlsInfo, __FILE__, __LINE__);
  psNlsInfo = nullptr;
  return 0;
}

// ---- Local text and wide text ---------------------------------------------------

int psLocalToUcs(const char* local, size_t len, wchar_t* out, size_t capBytes,
                 size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (psNlsInfo != nullptr && psNlsInfo->twoStep)
    return psLocalToUcsSolIconv(local, len, out, capBytes, bytesWritten);
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  // Capacity is given in bytes. With four-byte wide characters, 16 bytes hold 3 characters and the
  // terminator.
  const size_t maxChars = capBytes / sizeof(wchar_t) - 1;  // room for the terminator
  out[0] = L'\0';
  if (local == nullptr) return len == 0 ? 0 : -1;
  mbstate_t state{};
  size_t chars = 0;
  size_t left = strnlen(local, len);
  while (left > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, local, left, &state);
    // The value -2 means the text ends inside a character. That, an invalid sequence and a full
    // buffer all fail with an empty out, never a shortened text. A text of exactly maxChars
    // passes, because the loop ends before this test is made again.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || chars == maxChars) {
      out[0] = L'\0';
      return -1;
    }
    out[chars++] = wc;
    local += n;
    left -= n;
  }
  out[chars] = L'\0';
  if (bytesWritten != nullptr) *bytesWritten = chars * sizeof(wchar_t);
  return 0;
}

// Wide text needs no conversion and is copied up to its terminator or len. Text that does not fit
// is an error here, while the wide psUcsToLocal cuts it and returns 0.
int psLocalToUcs(const wchar_t* text, size_t len, wchar_t* out, size_t capBytes,
                 size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  size_t n = text != nullptr ? wcsnlen(text, len) : 0;
  if (n > capBytes / sizeof(wchar_t) - 1) {
    out[0] = L'\0';
    return -1;
  }
  if (n > 0) wmemcpy(out, text, n);
  out[n] = L'\0';
  if (bytesWritten != nullptr) *bytesWritten = n * sizeof(wchar_t);
  return 0;
}

int psUcsToLocal(const wchar_t* text, size_t len, char* out, size_t capBytes) {
  if (psNlsInfo != nullptr && psNlsInfo->twoStep)
    return psUcsToLocalSolIconv(text, len, out, capBytes);
  if (out == nullptr || capBytes == 0) return -1;
  out[0] = '\0';
  if (text == nullptr) return 0;
  mbstate_t state{};
  size_t used = 0;
  char bytes[MB_LEN_MAX];
  for (size_t i = 0; i < len && text[i] != L'\0'; ++i) {
    mbstate_t before = state;
    // Converted into a separate array first, so a character that does not fit is never partly
    // written to out. With capBytes 6 and 4 bytes used, a two-byte character would need 6 of the 5
    // usable bytes; the result is the first 4 and the return code 0.
    size_t n = wcrtomb(bytes, text[i], &state);
    if (n == static_cast<size_t>(-1)) {
      // A character the locale cannot express fails the call, but the text before it stays in out.
      out[used] = '\0';
      return -1;
    }
    if (used + n > capBytes - 1) {  // cut at the last whole character
      state = before;
      break;
    }
    memcpy(out + used, bytes, n);
    used += n;
  }
  out[used] = '\0';
  return 0;
}

int psUcsToLocal(const wchar_t* text, size_t len, wchar_t* out, size_t capBytes) {
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  size_t n = text != nullptr ? wcsnlen(text, len) : 0;
  size_t room = capBytes / sizeof(wchar_t) - 1;
  if (n > room) n = room;
  if (n > 0) wmemcpy(out, text, n);
  out[n] = L'\0';
  return 0;
}

int psUTF8ToLocal(const char* utf8, size_t len, char* out, size_t capBytes, size_t* count) {
  if (count != nullptr) *count = 0;
  if (out == nullptr || capBytes == 0) return -1;
  out[0] = '\0';
  if (utf8 == nullptr || len == 0) return 0;
  // With no converter open the bytes are copied unchanged. For len 10 and capBytes 8, 7 bytes are
  // copied, count is 7 and the result is -1.
  if (psNlsInfo == nullptr || !psHandleOpen(psNlsInfo->cdUtf8ToLocal)) {
    size_t n = len < capBytes - 1 ? len : capBytes - 1;
    memcpy(out, utf8, n);
    out[n] = '\0';
    if (count != nullptr) *count = n;
    return n == len ? 0 : -1;
  }
  iconv_t cd = threadHandle(psNlsInfo, kUtf8ToLocal);
  if (cd == kNotOpen) {
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, " No converter to %s for this thread, errno %d\n",
               psNlsInfo->codeSet, errno);
    return -1;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inP = const_cast<char*>(utf8);
  size_t inLeft = len;
  char* outP = out;
  // One byte is held back, so the terminator below fits even when iconv fills the rest.
  size_t outLeft = capBytes - 1;
  size_t irreversible = iconv(cd, &inP, &inLeft, &outP, &outLeft);
  if (irreversible == static_cast<size_t>(-1)) irreversible = 0;
  *outP = '\0';
  if (count != nullptr) *count = len - irreversible;
  // Input is left over when out is full or the UTF-8 is invalid or incomplete. The call fails
  // then, yet out keeps the terminated part converted so far.
  if (inLeft != 0) {
    if (TR_NLS) {
      trPrintf(__FILE__, __LINE__,
               " In remainder %d Out count %d \n   InBuf '%s', \n  outBuf '%s'\n",
               static_cast<int>(inLeft), static_cast<int>(outP - out), inP, out);
      trPrintf(__FILE__, __LINE__, " inBuf is not completely consumed\n");
    }
    return -1;
  }
  return 0;
}

int psLocalToUcsSolIconv(const char* local, size_t len, wchar_t* out, size_t capBytes,
                         size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  iconv_t toUtf8 = kNotOpen;
  iconv_t toWide = kNotOpen;
  // The record's handles are checked first because threadHandle would open a converter even where
  // set-up had closed the whole group.
  if (psNlsInfo != nullptr && psHandleOpen(psNlsInfo->cdLocalToUcs) &&
      psHandleOpen(psNlsInfo->cdUtf8ToUcs)) {
    toUtf8 = threadHandle(psNlsInfo, kLocalToUcs);
    toWide = threadHandle(psNlsInfo, kUtf8ToUcs);
  }
  if (toUtf8 == kNotOpen || toWide == kNotOpen) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE, "-->>cdLocalToUcs converter does not exist!\n");
    return -1;
  }
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  out[0] = L'\0';
  len = local != nullptr ? strnlen(local, len) : 0;
  if (len == 0) return 0;

  char utf8Stack[kStackUtf8Bytes];
  std::vector<char> utf8Heap;
  // Allows four UTF-8 bytes for each local byte, plus four. A text of 511 bytes needs 2048 and
  // still fits the stack area; 512 bytes need 2052 and go to the heap.
  const size_t utf8Size = 4 * len + 4;
  char* utf8 = workArea(utf8Stack, utf8Heap, utf8Size);
  size_t utf8Len = 0;
  if (!convertAll(toUtf8, local, len, utf8, utf8Size, &utf8Len)) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE,
                "-->>iconv(cdLocalToUcs) conversion failed.  errno = [%d]:%s\n", errno,
                strerror(errno));
    return -1;
  }
  wchar_t wideStack[kStackWideChars];
  std::vector<wchar_t> wideHeap;
  // A wide character comes from at least one UTF-8 byte, so utf8Len elements are enough, with one
  // to spare.
  const size_t wideSize = utf8Len + 1;
  wchar_t* wide = workArea(wideStack, wideHeap, wideSize);
  size_t wideBytes = 0;
  if (!convertAll(toWide, utf8, utf8Len, reinterpret_cast<char*>(wide),
                  wideSize * sizeof(wchar_t), &wideBytes)) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE,
                "-->>iconv(cdUtf8ToUcs2) conversion failed.  errno = [%d]:%s\n", errno,
                strerror(errno));
    return -1;
  }
  const wchar_t* chars = wide;
  size_t n = wideBytes / sizeof(wchar_t);
  if (n > 0 && chars[0] == 0xFEFF) {  // a byte-order mark
    ++chars;
    --n;
  }
  // Checked after the byte-order mark is dropped, so the mark takes no room. On failure out is
  // still the empty string set above.
  if (n > capBytes / sizeof(wchar_t) - 1) return -1;
  wmemcpy(out, chars, n);
  out[n] = L'\0';
  if (bytesWritten != nullptr) *bytesWritten = n * sizeof(wchar_t);
  return 0;
}

// Goes from wide characters to UTF-8 and then to the local code set. Unlike the route through
// wcrtomb, it returns -1 when the text does not fit, though out then holds the terminated part
// that did.
int psUcsToLocalSolIconv(const wchar_t* text, size_t len, char* out, size_t capBytes) {
  iconv_t toUtf8 = kNotOpen;
  iconv_t toLocal = kNotOpen;
  if (psNlsInfo != nullptr && psHandleOpen(psNlsInfo->cdUcsToUtf8) &&
      psHandleOpen(psNlsInfo->cdUcsToLocal)) {
    toUtf8 = threadHandle(psNlsInfo, kUcsToUtf8);
    toLocal = threadHandle(psNlsInfo, kUcsToLocal);
  }
  if (toUtf8 == kNotOpen || toLocal == kNotOpen) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE, "-->>cdUcs2ToUtf8 converter does not exist!\n");
    return -1;
  }
  if (out == nullptr || capBytes == 0) return -1;
  out[0] = '\0';
  len = text != nullptr ? wcsnlen(text, len) : 0;
  if (len == 0) return 0;

  char utf8Stack[kStackUtf8Bytes];
  std::vector<char> utf8Heap;
  const size_t utf8Size = 4 * len + 4;
  char* utf8 = workArea(utf8Stack, utf8Heap, utf8Size);
  size_t utf8Len = 0;
  if (!convertAll(toUtf8, reinterpret_cast<const char*>(text), len * sizeof(wchar_t), utf8,
                  utf8Size, &utf8Len))
    return -1;
  size_t outLen = 0;
  // The capacity passed leaves one byte, so outLen is at most capBytes - 1 and the terminator
  // stays inside out. convertAll sets outLen on failure too.
  bool whole = convertAll(toLocal, utf8, utf8Len, out, capBytes - 1, &outLen);
  out[outLen] = '\0';
  return whole ? 0 : -1;
}

// ---- The single-byte tables --------------------------------------------------------

const uint16_t* nlsGetUCSTable(int codePage) {
  switch (codePage) {
    case 367:
      return ucsUSASCII;
    case 819:
      return ucsISO88591;
    case 437:
      return ucsZNX437;
    case 850:
      return ucsZNX850;
    default:
      return nullptr;
  }
}

// Converts exactly len bytes, zero bytes included, and adds no terminator. The result is -1 for an
// unknown code page and -2 for a stop midway, with bytesWritten telling how far it got.
int nlsLocalToUcs(int codePage, const unsigned char* bytes, size_t len, uint16_t* out,
                  size_t capBytes, size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  const uint16_t* table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  size_t written = 0;
  for (size_t i = 0; i < len; ++i) {
    uint16_t v = table[bytes[i]];
    // The table value 0xFFFF marks a byte without a mapping. With capBytes 5, two values are
    // written and the third stops, as 4 + 2 exceeds 5.
    if (v == 0xFFFF || written + 2 > capBytes) {
      if (bytesWritten != nullptr) *bytesWritten = written;
      return -2;
    }
    out[written / 2] = v;
    written += 2;
  }
  if (bytesWritten != nullptr) *bytesWritten = written;
  return 0;
}

int nlsUcsToLocal(int codePage, const uint16_t* values, size_t lenBytes, char* out, size_t capBytes,
                  size_t* chars) {
  if (chars != nullptr) *chars = 0;
  const uint16_t* table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  if (out == nullptr || capBytes == 0) return -2;
  size_t n = 0;
  int rc = 0;
  // lenBytes counts bytes, so an odd last byte is ignored.
  for (size_t i = 0; i < lenBytes / 2; ++i) {
    uint16_t v = values[i];
    int byte = -1;
    if (v != 0xFFFF) {
      // Printable ASCII maps to itself in every supported page. Control codes and 127 match no
      // branch and end the conversion with -2.
      if (v >= 32 && v <= 126)
        byte = v;
      else if (codePage == 819 && v >= 160 && v <= 255)
        byte = v;
      else if ((codePage == 437 || codePage == 850) && v >= 128)
        for (int b = 128; b < 256; ++b)
          if (table[b] == v) {
            byte = b;
            break;
          }
    }
    // Keeps one byte for the terminator, so out is terminated on this path as well and holds the
    // characters before the stop.
    if (byte < 0 || n + 1 >= capBytes) {
      rc = -2;
      break;
    }
    out[n++] = static_cast<char>(byte);
  }
  out[n] = '\0';
  if (chars != nullptr) *chars = n;
  return rc;
}

namespace messages {

// Counts handles over all threads, not threads: one that has used both two-step directions adds
// four. The value may be out of date as soon as it is read.
int threadConvertersOpen(void) { return threadHandlesOpen.load(std::memory_order_relaxed); }

}  // namespace messages
