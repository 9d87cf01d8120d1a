// Platform-neutral wrappers over the C library's stream and format calls, in
// narrow and wide forms, and two file copies: binary in chunks, and text line
// by line. The first argument of the print wrappers selects a character-set
// treatment on other platforms; here it is accepted and ignored.
//
// Wide file names are converted to the current locale's multibyte code set. A
// name that does not convert whole (a character without a multibyte form, or a
// result past the limit given below) is never shortened: the call fails with
// errno EILSEQ or ENAMETOOLONG and touches no file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace core {

// Longest converted wide name, in bytes without the terminator, that pkFopen
// and pkRemove accept, and that pkRename accepts for each of its names.
inline constexpr size_t kPkWideNameMax = 1024;
inline constexpr size_t kPkWideRenameNameMax = 255;

// Largest chunk pkBinCopyFile reads at once.
inline constexpr uint32_t kPkBinCopyMaxChunk = 65536;

// Return codes of pkBinCopyFile.
inline constexpr int kPkCopyOpenFailed = 942;   // source or destination not opened or replaced
inline constexpr int kPkCopyReadFailed = 152;   // read error, or a chunk size of 0
inline constexpr int kPkCopyWriteFailed = 165;  // short write, failed flush, sync or close

}  // namespace core

int pkPrintf(int flag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Unbounded, as vsprintf: the caller's buffer must hold the whole text.
int pkSprintf(int flag, char* buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int pkVsprintf(int flag, char* buffer, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// -1 for a null stream, else vfprintf's result.
int pkFprintf(int flag, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int pkFputs(const char* text, FILE* stream);
int pkFputs(const wchar_t* text, FILE* stream);
// The buffer, or null at the end of input or on a read error.
char* pkFgets(char* buffer, int size, FILE* stream);
wchar_t* pkFgets(wchar_t* buffer, int size, FILE* stream);

// The open stream, or null with errno set.
FILE* pkFopen(const char* name, const char* mode);
FILE* pkFopen(const wchar_t* name, const char* mode);

// 0, or -1 with errno set.
int16_t pkRemove(const char* name);
int16_t pkRemove(const wchar_t* name);
int16_t pkRename(const char* oldName, const char* newName);
int16_t pkRename(const wchar_t* oldName, const wchar_t* newName);

// Nothing is located on this platform: always 0, the outputs untouched.
int pkLocateFile(const char* path, const char* name, const char* extension, char* found,
                 int* count);

// Copies the source into a new file of mode 0600 beside the destination,
// reading min(chunkSize, 64 KiB) bytes at a time, and renames it over the
// destination once it is whole on disk: 0 when the whole file was copied,
// else one of the codes above, or 102 when the chunk buffer cannot be had.
// The destination holds its old content or the whole copy, never a part; a
// link of that name is replaced itself, never written through, and any other
// object that is no regular file (a device, a pipe, a directory) is refused
// with 942. On any failure the destination is untouched and no new file is
// left.
int pkBinCopyFile(const char* source, const char* destination, uint32_t chunkSize);
int pkBinCopyFile(const wchar_t* source, const wchar_t* destination, uint32_t chunkSize);

// Copies a text file line by line, calling SwitchProcess after each line:
// 1 when the copy is complete, 0 when either file could not be opened or a
// read, write, flush or close failed.
int pkCopyFile(const char* source, const char* destination);
int pkCopyFile(const wchar_t* source, const wchar_t* destination);

// A copy of the wide format in which, for each conversion k (counted from 0,
// "%%" included) whose bit k is set in mask, "%s" becomes "%ls" and "%c"
// becomes "%lc". The copy comes from vltMalloc (the caller frees it with
// vltFree); null when memory is short or the format is null.
wchar_t* scanstr(uint32_t mask, const wchar_t* format);
