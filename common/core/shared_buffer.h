// The text buffers under DString: a reference-counted buffer that holds the
// text in two forms, narrow (multi-byte text of the current locale) and wide
// (wchar_t), and converts one form into the other only when the second is
// asked for after a change.
//
// Layers, from the bottom: DBuffer (an array of one unit size; DCharBuffer
// counts bytes, DWCharBuffer wchar_t units), DSyncBuffer (the two forms and
// which of them is current), DSharedBuffer (adds the reference count and
// copy on write). An unlocked buffer always has the narrow form as its
// master; a lock makes one form writable until the matching unlock.
//
// Nothing here is thread-safe: a buffer and every string that shares it
// belong to one thread at a time.
//
// Misuse (a lock for the wrong form, a move outside the text, a reference
// count below zero ...) is a program error: the process stops after showing
// the failed condition and the source position, in every build.
//
// An unlocked buffer keeps the byte length and the character count of its
// narrow text, so that lengths cost nothing once counted. A change either
// carries them over or drops them: an append keeps the count of the text
// before it, and the next request counts only what was appended; other
// changes leave the whole text to be counted again on the next request.
// Characters are counted exactly as CharAdv steps, in the code set of the
// current locale; a count made in another code set is not used (an all-ASCII
// text counts the same in all). While the buffer is locked a writer may
// change the text under its pointer, so every length is then counted afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace core {

[[noreturn]] void programError(const char* condition, const char* file, int line,
                               const char* function);

// Converts the characters of src, at most srcBytes bytes of it, into dst of
// dstUnits units: at most dstUnits - 1 characters, then the terminator. The
// conversion ends at the terminator of src or at bytes that start no
// character. A null dst only counts. Returns the characters stored; consumed
// (when given) receives the bytes of src that were converted.
size_t narrowToWide(wchar_t* dst, size_t dstUnits, const char* src, size_t srcBytes,
                    size_t* consumed = nullptr);
// Converts at most srcUnits characters of src into dst of dstBytes bytes,
// never splitting a character, and terminates it. The conversion ends at the
// terminator of src or at a character that the code set cannot represent. A
// null dst only counts. Returns the bytes stored.
size_t wideToNarrow(char* dst, size_t dstBytes, const wchar_t* src, size_t srcUnits);

// A character position in narrow text: its byte offset and the number of
// characters before it.
struct CharPos {
  int32_t byte;
  int32_t chars;
};

// How CharAdv steps through narrow text in one code set, for walks that must
// land where it lands but run faster: one byte at a time where every
// character is one byte, whole well-formed UTF-8 sequences at once, and
// CharAdv itself for everything else.
struct CharSteps {
  static constexpr int kOneByte = 0;
  static constexpr int kUtf8 = 1;
  static constexpr int kAny = 2;

  const char* codeSet;  // nl_langinfo(CODESET) of the locale they were made in
  int kind;
  int lookahead;  // MB_CUR_MAX: how many bytes one step of CharAdv may look at
};

// The code set of the calling thread's locale; cheap, for comparing with
// CharSteps::codeSet.
const char* currentCodeSet();
// The steps of the current locale.
CharSteps currentCharSteps();
// The bytes of the well-formed UTF-8 character at p (1 to 4), or 0 when p does
// not start one; reads no further than the first byte that does not fit.
int utf8CharBytes(const char* p);
// The character after the one at p (p not at the terminator): CharAdv(p).
const char* charStep(const char* p, const CharSteps& steps);
// Walks from the character position from to the terminator of text, which is
// bytes long, and returns the position of the terminator. settled receives the
// first position from which the walk must be repeated when bytes are appended
// to the text: every step before it looked only at bytes of the text. ascii
// receives whether every byte walked is below 0x80.
CharPos walkToEnd(const char* text, int32_t bytes, const CharSteps& steps, CharPos from,
                  CharPos* settled, bool* ascii);

}  // namespace core

// The condition text is passed separately so that it reads as documented,
// whatever formatting the expression gets.
#define VLT_PROGRAM_CHECK(cond, text) \
  ((cond) ? (void)0 : core::programError(text, __FILE__, __LINE__, __func__))

class DBuffer {
 public:
  DBuffer() : capacity(0) {}
  DBuffer(const DBuffer&) = delete;
  virtual ~DBuffer() = default;

  // 1 for an array of narrow units, 0 for wide.
  virtual int isChar() const = 0;
  // Makes the array hold at least minCapacity units; the old contents survive
  // only with keepContents set. Nothing happens when the array is already
  // large enough.
  virtual void grow(int minCapacity, int keepContents) = 0;
  // Fills the array from text (null counts as empty). Counted, with a length
  // other than -1: the first length units of the text (bytes of narrow text,
  // characters of wide text), never more than it holds. Otherwise the whole
  // text, and length only reserves room. The result is always terminated; a
  // conversion stops at a character that the other form cannot hold.
  virtual DBuffer& assign(const char* text, int length, int counted) = 0;
  virtual DBuffer& assign(const wchar_t* text, int length, int counted) = 0;

  // Fills this array with the text of other, of either form.
  DBuffer& operator=(const DBuffer& other);

  // 16 below 17, else the smallest of 32, 64, 128 ... that is not below n.
  static int calcNewCapacity(int n);

  int getCapacity() const { return capacity; }

 protected:
  virtual const void* rawData() const = 0;

  int32_t capacity;  // in units of the array
};

class DCharBuffer : public DBuffer {
 public:
  DCharBuffer() : array(nullptr) {}
  DCharBuffer& operator=(const DCharBuffer& other) {
    DBuffer::operator=(other);
    return *this;
  }
  ~DCharBuffer() override;

  int isChar() const override { return 1; }
  void grow(int minCapacity, int keepContents) override;
  DCharBuffer& assign(const char* text, int length, int counted) override;
  DCharBuffer& assign(const wchar_t* text, int length, int counted) override;
  using DBuffer::operator=;

  char* data() { return array; }
  const char* data() const { return array; }

 protected:
  const void* rawData() const override { return array; }

 private:
  char* array;
};

class DWCharBuffer : public DBuffer {
 public:
  DWCharBuffer() : array(nullptr) {}
  DWCharBuffer& operator=(const DWCharBuffer& other) {
    DBuffer::operator=(other);
    return *this;
  }
  ~DWCharBuffer() override;

  int isChar() const override { return 0; }
  void grow(int minCapacity, int keepContents) override;
  DWCharBuffer& assign(const char* text, int length, int counted) override;
  DWCharBuffer& assign(const wchar_t* text, int length, int counted) override;
  using DBuffer::operator=;

  wchar_t* data() { return array; }
  const wchar_t* data() const { return array; }

 protected:
  const void* rawData() const override { return array; }

 private:
  wchar_t* array;
};

// What an unlocked buffer knows of its narrow text (see the top of this file).
struct NarrowCount {
  int32_t bytes;  // -1 when not known
  int32_t chars;  // of the whole text; -1 when not counted to its end
  // How far the text has been counted (byte -1: not at all). Every step
  // before it stays as it is whatever is appended (see core::walkToEnd).
  core::CharPos counted;
  bool ascii;  // every byte before counted (all of them once chars is known) is below 0x80
  core::CharSteps steps;  // the code set of the count (codeSet null: none yet)
  core::CharPos cursor;   // the character position found last by index

  static NarrowCount unknown() { return NarrowCount{-1, -1, {-1, 0}, false, {}, {0, 0}}; }
};

class DSyncBuffer {
 public:
  static constexpr int kNarrow = 0;
  static constexpr int kWide = 1;

  // The narrow array is grown to capacity when that is above 0.
  explicit DSyncBuffer(int capacity);
  // Copies the text of each form that exists; the copy is unlocked.
  DSyncBuffer(const DSyncBuffer& other);
  DSyncBuffer& operator=(const DSyncBuffer&) = delete;
  virtual ~DSyncBuffer() = default;

  // The first lock brings the form up to date and makes it current; nested
  // locks must ask for the current form.
  void lock(int form);
  // The last unlock makes narrow the master again (converting back from wide
  // when the wide form was locked).
  void unlock();
  // Brings the form up to date from the current one; the text is unchanged.
  void synchronize(int form);
  // Writable narrow text; requires a narrow lock.
  char* getData();
  // Narrow text for reading; valid until the next change.
  const char* getConstData() {
    if (current != kNarrow) synchronize(kNarrow);
    return narrow.data() != nullptr ? narrow.data() : "";
  }
  // Wide text for reading, converted from narrow when out of date.
  const wchar_t* getConstWData();

  int isLocked() const { return lockCount > 0; }

  // The arrays for the accessors of DString: each requires a lock of its form.
  char* lockedCharData();
  wchar_t* lockedWCharData();

 protected:
  // Changes the array of the current form; the other form is then out of date.
  void fillCurrent(const char* text, int length, int counted);
  void fillCurrent(const wchar_t* text, int length, int counted);
  DCharBuffer& narrowArray() { return narrow; }

  // The count of the narrow text; unknown while the buffer is locked.
  const NarrowCount& knownCount() const { return count; }
  NarrowCount& knownCount() { return count; }
  // Appends addBytes bytes of text (which may lie in this buffer's own text)
  // to the narrow text of an unlocked buffer: what a narrow lock, a growth
  // keeping the contents, a copy and the unlock would do, without the steps
  // that change nothing when narrow is already the master.
  void appendUnlocked(const char* text, int addBytes) {
    const char* own = narrow.data() != nullptr ? narrow.data() : "";
    size_t ownBytes = count.bytes >= 0 ? static_cast<size_t>(count.bytes) : strlen(own);
    // The text may be this buffer's own, which the growth may move; it is
    // found again by its offset.
    size_t offset = reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(own);
    bool inside = narrow.data() != nullptr && offset <= ownBytes;
    size_t newBytes = ownBytes + static_cast<size_t>(addBytes);
    VLT_PROGRAM_CHECK(newBytes < static_cast<size_t>(INT32_MAX), "length < INT32_MAX");
    if (static_cast<int64_t>(newBytes) >= narrow.getCapacity()) {
      narrow.grow(static_cast<int>(newBytes + 1), 1);
    }
    char* data = narrow.data();
    memmove(data + ownBytes, inside ? data + offset : text, static_cast<size_t>(addBytes));
    data[newBytes] = '\0';
    outOfDate = 1;
    // What was counted of the text before stays counted.
    count.bytes = static_cast<int32_t>(newBytes);
    count.chars = -1;
  }
  // Records what is known of the narrow text; ignored while locked.
  void setCount(const NarrowCount& known);
  void forgetCount() {
    count.bytes = -1;
    count.chars = -1;
    count.counted.byte = -1;
  }

 private:
  int32_t current;  // kNarrow or kWide
  DCharBuffer narrow;
  DWCharBuffer wide;
  int32_t lockCount;
  int32_t outOfDate;  // the form that is not current may not hold the text
  NarrowCount count;
};

class DSharedBuffer : public DSyncBuffer {
 public:
  // An empty text in a narrow array of at least minCapacity bytes (at least 1).
  explicit DSharedBuffer(int minCapacity);
  // An unlocked, unshared copy of the other buffer's text.
  DSharedBuffer(const DSharedBuffer& other);
  // The first byteLen bytes of text (-1: all of it); charLen is the number of
  // characters in them, a hint for the first capacity (-1 when unknown).
  DSharedBuffer(const char* text, int byteLen, int charLen);
  // The first charLen characters of wide text (-1: all of it).
  DSharedBuffer(const wchar_t* text, int charLen);
  ~DSharedBuffer() override;

  // Each of these returns the buffer that the caller must use from then on:
  // this one when the caller was its only user, else a private copy (the
  // caller's reference to this one is then released).
  DSharedBuffer* lock(int form);
  DSharedBuffer* assign(const char* text, int byteLen, int charLen);
  DSharedBuffer* assign(const wchar_t* text, int charLen);
  // Requires an unshared buffer.
  void unlock();

  // Appends addBytes bytes of text, which may be a part of this buffer's own
  // text; returns the buffer to use from then on, as lock does.
  DSharedBuffer* append(const char* text, int addBytes) {
    if (addBytes <= 0) return this;
    if (refcount != 1 || isLocked()) return appendLocking(text, addBytes);
    appendUnlocked(text, addBytes);
    return this;
  }

  // Another reference to this buffer, or a private copy while it is locked
  // (a writer is active).
  DSharedBuffer* getReference();
  // Deletes the buffer when the last reference goes.
  void releaseReference();

  // Characters and bytes of the narrow text: constant time while the buffer
  // knows them, else counted (and kept when the buffer is unlocked).
  int getCharLen();
  int getByteLen() {
    return !isLocked() && knownCount().bytes >= 0 ? knownCount().bytes : countBytes();
  }
  int getRefCount() const { return refcount; }
  // Grows the narrow array, keeping the text (requires a narrow lock).
  void growNarrow(int minBytes);

  // The narrow text at character index (DStringPrivUtils::IncrementN of the
  // text): the text itself for 0, its terminator for the character count,
  // null beyond it or for a negative index. Walks on from the position found
  // last when that lies before index, so that ascending indexes cost one step
  // each.
  const char* charPointer(int index);
  // What the buffer knows now, for carrying it over a change that keeps or
  // only extends the text (unknown while locked).
  NarrowCount countNow();
  // After a change that left the text as before described it.
  void keepCount(const NarrowCount& before);
  // Moves count narrow bytes from index by offset (requires a lock). A count
  // of -1 takes everything from index through the terminator. A positive
  // offset first grows the array to index + count + offset + 1 bytes.
  void move(int index, int offset, int count);

 private:
  // The byte length when it is not known yet, or when the buffer is locked.
  int countBytes();
  // append through a lock: the buffer is shared (the lock copies it) or has
  // a writer, which may have changed the text under its pointer.
  DSharedBuffer* appendLocking(const char* text, int addBytes);
  // After bytes were appended to the text that before described, making it
  // newBytes long: what was counted of it still holds, and the next request
  // counts on from there. Nothing is kept while the buffer is locked.
  void countAppended(const NarrowCount& before, int newBytes);
  // The character count of the whole text is there and holds in the current
  // code set.
  bool countHolds() const;
  // Counts what is not counted yet (the buffer is unlocked).
  void countToEnd();

  int32_t refcount;
};
