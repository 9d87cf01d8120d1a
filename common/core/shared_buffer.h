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
#pragma once

#include <cstddef>
#include <cstdint>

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
  const char* getConstData();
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

 private:
  int32_t current;  // kNarrow or kWide
  DCharBuffer narrow;
  DWCharBuffer wide;
  int32_t lockCount;
  int32_t outOfDate;  // the form that is not current may not hold the text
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

  // Another reference to this buffer, or a private copy while it is locked
  // (a writer is active).
  DSharedBuffer* getReference();
  // Deletes the buffer when the last reference goes.
  void releaseReference();

  int getCharLen();
  int getByteLen();
  int getRefCount() const { return refcount; }
  // Grows the narrow array, keeping the text (requires a narrow lock).
  void growNarrow(int minBytes);

  // Moves count narrow bytes from index by offset (requires a lock). A count
  // of -1 takes everything from index through the terminator. A positive
  // offset first grows the array to index + count + offset + 1 bytes.
  void move(int index, int offset, int count);

 private:
  int32_t refcount;
};
