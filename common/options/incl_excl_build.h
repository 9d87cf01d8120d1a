// The two halves of adding a statement, for the statement callback: an entry
// is made and filled completely (class, line, option values, source) before
// it is linked, so that a walk on another thread never sees an entry that is
// still being stamped, and a statement that fails after its pattern compiled
// never reaches a list.
//
// Entries and their strings come from the plain C heap (vltNativeMalloc), so
// that whoever unlinks one can free it with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

struct clientOptions;
struct mxInclExcl;
struct mxDirExcl;
class inclExclObj;

namespace options {

// Compiles the pattern (set 24 for function 16, else set 12) and makes an
// unlinked entry with mode, function, program and pattern text. 0, 102,
// 109 (unknown system-object name), 411, 412, 148, 149; *entry is null on
// failure.
// narrow, when given, is the pattern as the caller read it in the process
// code page, of which pattern is the wide form.
int ieMakeEntry(const wchar_t* pattern, uint16_t mode, uint8_t function, mxInclExcl** entry,
                const char* narrow = nullptr);
// The same for a pattern in the process code page (109 for text that is not
// valid multibyte). The entry's block holds the pattern text and, when
// classRoom is above 0 and *classAt comes back non-null, room of classRoom
// bytes at *classAt for the class name (the caller fills it and sets
// mcName and kIEInBlockClass); a null *classAt leaves the class name to a
// block of its own.
int ieMakeEntry(const char* pattern, uint16_t mode, uint8_t function, mxInclExcl** entry,
                size_t classRoom, char** classAt);
// Reports a duplicate of the entry (messages 1496, 1497) and links it into
// the current list (the head, or behind the server's, system's and client's
// statements for fileOrder 1, which then gives it fileOrderTag). Takes
// walkLock exclusively; the caller must not hold it.
void ieLinkEntry(inclExclObj* lists, const clientOptions* options, mxInclExcl* entry,
                 int fileOrder, uint32_t fileOrderTag, int exactDuplicate);
// Frees an unlinked entry with its class name, own text and option values.
void ieFreeEntry(mxInclExcl* entry);

// Compiles a directory or file-space pattern (set 12) into an unlinked entry:
// 0, 102, 411, 412, 148, 149.
int ieMakeDirEntry(const wchar_t* pattern, mxDirExcl** entry);
// The same for a pattern in the process code page; 109 for text that is
// not valid multibyte.
int ieMakeDirEntry(const char* pattern, mxDirExcl** entry);
// Links the entry at the head of the directory list (kind 1; the alternate
// one while a DFSINCLEXCL file is read on a platform that has it) or of the
// file-space list. Takes walkLock exclusively.
void ieLinkDirEntry(inclExclObj* lists, const clientOptions* options, mxDirExcl* entry, int kind);

// Puts a copy of the statement text at the head of the statement texts
// (under walkLock): 0 or 102.
int ieRecordText(inclExclObj* lists, const char* text);

// The pattern in the process code page as a wide text of its own length
// (vltMalloc; the caller frees it with vltFree); null when it is not valid
// multibyte text or memory is short, with *rc 109 or 102.
wchar_t* ieWidePattern(const char* pattern, int* rc);
// The same into out, of room wide characters: false when it does not fit;
// else true, with *rc 0, or 109 for text that is not valid multibyte.
bool ieWidenInto(const char* pattern, wchar_t* out, size_t room, int* rc);

// A statement's pattern in wide characters: in the object's room when it
// fits (a pattern that passed the length check always does), else on the
// heap. get() is null, with *rc 109 or 102, when it cannot be had.
class ieWideText {
 public:
  ieWideText(const char* pattern, int* rc);
  ~ieWideText();
  ieWideText(const ieWideText&) = delete;
  ieWideText& operator=(const ieWideText&) = delete;
  const wchar_t* get() const { return text_; }

 private:
  // The longest pattern kept, widened to two more levels.
  wchar_t room_[1024 + 8];
  wchar_t* heap_ = nullptr;
  const wchar_t* text_ = nullptr;
};

}  // namespace options
