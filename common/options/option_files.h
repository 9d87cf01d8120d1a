// Reading the option files into the options object: the user options file
// (vlt.opt), the system options file (vlt.sys) with its server stanzas, the
// two prescans and the post-processing. The readers are members of
// clientOptions (client_options.h); this header holds what the line-list
// checker (option_lines.cpp) shares with them.
//
// Option file syntax: a line holds an option keyword (any abbreviation the
// keyword table allows, any case, ended by white space) and its value; blank
// lines and lines whose first non-blank character is '*' are comments; one
// trailing LF or CR is removed. A line is read whole (option_file_reader.h):
// one longer than 3584 bytes, or with a NUL byte, ends the reading with 400
// and nothing of it is used; a file that is not a regular file is not read
// (401). In the system options file a SERVERNAME line opens a stanza that
// runs to the next SERVERNAME line; before the first stanza only the sixteen
// global options may stand.
#pragma once

#include <cstddef>
#include <cstdint>

struct LinkedList_t;

namespace options {

inline constexpr int kStanzaNameMax = 64;

// One of the sixteen options allowed before the first stanza.
bool optIsGlobalSysOption(int id);
// The stanza name of a SERVERNAME value: upper-cased into out (at least 65
// bytes); false when empty or longer than 64 characters.
bool optStanzaName(const char* value, char* out);
// Splits an option line in place: *keyword receives the first word
// upper-cased (at most keywordSize - 1 bytes), *value points at the rest
// with leading and trailing white space removed.
void optSplitLine(char* line, char* keyword, size_t keywordSize, char** value);
// In a value that does not begin with a double quote, every run of white
// space before the first double quote becomes one blank (in place).
void optReduceBlanks(char* value);

// Seams of the post-processing. The source of the platform's system
// exclusions (null restores psGetSystemExcludeList), and an observer that
// sees every exclusion statement handed over, with the statement origin in
// force (2 system, 3 the client's own files); null by default.
typedef int (*optSystemExcludeSource_t)(LinkedList_t* list);
void setSystemExcludeSource(optSystemExcludeSource_t source);
typedef void (*optExclusionObserver_t)(const char* statement, uint32_t origin);
void setExclusionObserver(optExclusionObserver_t observer);

}  // namespace options
