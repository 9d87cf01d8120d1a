// DString: the string class of the class-based modules. A DString is a handle
// on a reference-counted DSharedBuffer (shared_buffer.h); copies share one
// buffer until one of them changes it (copy on write), and the wide form of
// the text is made only when someone asks for it.
//
// Every position, length and count below is a number of characters of the
// narrow (multi-byte) text, also for text with multi-byte characters; byte
// counts appear only where a member says so. The buffer keeps the length of
// its text (see shared_buffer.h): length() costs nothing once counted, after
// an append it counts only the appended bytes, and charAt walks on from the
// character it found last, so a loop over every index is linear.
//
// A DString and every string sharing its buffer belong to one thread at a
// time. Members that change the string return the string itself; members
// that make a string return a new one by value.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/core/shared_buffer.h"

class DString {
 public:
  // Empty (a buffer of capacity 1).
  DString();
  // Empty, with a narrow array of at least minCapacity bytes (at least 1).
  explicit DString(int minCapacity);
  // Shares the other string's buffer.
  DString(const DString& other);
  // Copies the whole text; null gives an empty string.
  DString(const char* text);
  DString(const wchar_t* text);
  // The characters from character start on, at most count of them; a count of
  // -1 (or any negative count), or one that runs past the end, takes the
  // rest. A start that is negative or past the end gives an empty string.
  DString(const char* text, int start, int count);
  // The same for wide text, start counting wide units.
  DString(const wchar_t* text, int start, int count);
  // Adopts the buffer and its one reference.
  explicit DString(DSharedBuffer* buffer);
  virtual ~DString();

  int length() const;
  // 1 when the text has no bytes.
  int isEmpty() const;
  // Makes the buffer this string's own, with room for n bytes of narrow text.
  void ensureCapacity(int n);
  // Releases the buffer and takes a new, empty one.
  void clear();

  // The first byte of character index; NUL at or past the end.
  char charAt(int index) const;
  // Writes the byte over the first byte of character index and returns 1, or
  // returns 0 and changes nothing when index is not a character position.
  int setCharAt(int index, char byte);

  // The narrow text; valid until the string is changed or destroyed.
  const char* getAsString() const { return buffer->getConstData(); }

  // Appends; an empty operand changes nothing, a string appended to itself is
  // doubled.
  DString& concat(const DString& other);
  DString& concat(const char* text);

  // Copies the text into this string's own buffer: assignment never shares.
  DString& operator=(const DString& other);
  DString& operator=(const char* text);

  // Copies the whole text and returns 1 when size is greater than its byte
  // length; else copies size - 1 bytes, terminates and returns 0. A size
  // below 1 (or a null destination) copies nothing and returns 0.
  int copyTo(char* destination, int size) const;
  // Converts at most size characters; when they fill all size places, ends the
  // text in the last of them and returns 0, else returns 1. A text that does
  // not convert whole is ended where the conversion stopped, returning 0.
  int copyTo(wchar_t* destination, int size) const;

  // StrCmp and StriCmp of the narrow texts; 0 at once for a shared buffer.
  int compareTo(const DString& other) const;
  int compareNoCase(const DString& other) const;

  // 1 when the count characters from start equal, byte for byte (or, with
  // ignoreCase, regardless of case), the count characters from otherStart of
  // other; 0 when either string has fewer.
  int regionMatches(int start, const DString& other, int otherStart, int count) const;
  int regionMatches(int ignoreCase, int start, const DString& other, int otherStart,
                    int count) const;

  DString substring(int start, int count = -1) const;
  // The first or the last n characters (the whole string when n is not below
  // the length; an empty string for a negative n).
  DString left(int n) const;
  DString right(int n) const;

  // The index of the first occurrence of sub at or after from; -1 when sub is
  // empty, from lies past the end, or there is none.
  int indexOf(const DString& sub, int from = 0) const;
  // The greatest index i at which sub occurs with i + sub.length() not above
  // end; -1 when there is none, sub is empty or end is below its length.
  int lastIndexOf(const DString& sub, int end = INT32_MAX) const;
  // The index of the first character at or after from that is in set; the
  // length when there is none.
  int indexOfOneOf(const DString& set, int from = 0) const;
  int startsWith(const DString& prefix, int offset = 0) const;
  int endsWith(const DString& ending) const;

  // Replaces every occurrence of what, from left to right; the search goes on
  // behind each inserted text. An empty what changes nothing.
  DString& replace(const DString& what, const DString& with);
  // Removes every occurrence of what.
  DString& remove(const DString& what);
  // White space is a character whose first byte IsSpace accepts.
  DString& trimLeft();
  DString& trimRight();
  DString& trim();
  DString& toUpper();
  DString& toLower();

  // printf-style; the result holds at most 1023 bytes.
  static DString format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  template <typename S, typename... Args>
    requires std::is_same_v<S, DString>
  static DString format(const S& format, Args... args) {
    return DString::formatText(format.getAsString(), args...);
  }

  static DString valueOf(char c);
  static DString valueOf(wchar_t c);
  static DString valueOf(int n);
  static DString valueOf(long n);
  static DString valueOf(unsigned long n);
  static DString valueOf(unsigned n);
  static DString valueOf(float f);
  static DString valueOf(double d);

  // The buffer, for the accessors and for tests that look at sharing.
  const DSharedBuffer* sharedBuffer() const { return buffer; }

 private:
  friend class DChar;
  friend class DWChar;
  friend class DWCharConst;

  static DString formatText(const char* format, ...);
  DString& replaceAll(const char* what, const char* with);

  DSharedBuffer* buffer;
};

// Writable narrow text of a string for the accessor's lifetime. The string's
// buffer becomes its own (copied when it was shared) and stays locked, so a
// copy made meanwhile gets a buffer of its own at once.
class DChar {
 public:
  explicit DChar(DString& string);
  ~DChar();
  DChar(const DChar&) = delete;
  DChar& operator=(const DChar&) = delete;
  operator char*();

 private:
  DString& str;
};

// The same for the wide form; on destruction the wide text is converted back
// into the narrow form.
class DWChar {
 public:
  explicit DWChar(DString& string);
  ~DWChar();
  DWChar(const DWChar&) = delete;
  DWChar& operator=(const DWChar&) = delete;
  operator wchar_t*();

 private:
  DString& str;
};

// Read-only text of a string; each holds a copy that shares the buffer.
class DCharConst {
 public:
  explicit DCharConst(const DString& string) : str(string) {}
  operator const char*() const { return str.getAsString(); }

 private:
  DString str;
};

class DWCharConst {
 public:
  explicit DWCharConst(const DString& string) : str(string) {}
  // Converted from the narrow form when that changed since the last request.
  operator const wchar_t*() const;

 private:
  DString str;
};

class DStringPrivUtils {
 public:
  // The pointer n characters further on: text itself for n 0 or a null text,
  // the terminator when n is the number of characters, null when the text
  // ends sooner or n is negative.
  static char* IncrementN(const char* text, int n);
};
