#include "common/core/stanza_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/cstring.h"
#include "common/core/replacement_file.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

using core::kStanzaLineBufferSize;
using core::kStanzaLineMax;

enum class LineRead { kLine, kTooLong, kEnd };

// Reads one line without its line end into line (kStanzaLineBufferSize
// bytes). A line of more than kStanzaLineMax characters is too long; the
// stream then stands somewhere inside it. kEnd at the end of the file and on
// a read error (ferror tells them apart).
LineRead readLine(FILE* file, char* line) {
  int length = 0;
  int c;
  while ((c = getc(file)) != EOF) {
    if (c == '\n') {
      line[length] = '\0';
      return LineRead::kLine;
    }
    if (length == kStanzaLineMax) {
      line[length] = '\0';
      return LineRead::kTooLong;
    }
    line[length++] = static_cast<char>(c);
  }
  line[length] = '\0';
  return length > 0 && !ferror(file) ? LineRead::kLine : LineRead::kEnd;
}

const char* skipSpace(const char* p) {
  while (*p != '\0' && IsSpace(*p)) ++p;
  return p;
}

void trimTrailingSpace(char* text) {
  size_t length = strlen(text);
  while (length > 0 && IsSpace(text[length - 1])) text[--length] = '\0';
}

bool isBlankOrComment(const char* start) { return *start == '\0' || *start == ';'; }

bool startsStanza(const char* start) { return *start == '['; }

// Whether the line (from its first non-blank character) is an entry of that
// name: the text up to the first "=" equals the name without regard to case.
bool isEntryOf(const char* start, const char* name) {
  if (isBlankOrComment(start) || startsStanza(start)) return false;
  const char* equals = strchr(start, '=');
  if (equals == nullptr) return false;
  std::string entryName(start, equals);
  return StriCmp(entryName.c_str(), name) == 0;
}

// Copies at most size - 1 bytes of text and terminates; the length copied.
size_t copyBounded(char* result, const char* text, size_t size) {
  size_t length = text == nullptr ? 0 : strnlen(text, size - 1);
  if (length > 0) memcpy(result, text, length);
  result[length] = '\0';
  return length;
}

void reportTooLong(const char* consoleFormat, const char* traceFormat, const char* stanza) {
  pkPrintf(0, consoleFormat, kStanzaLineMax, stanza);
  if (TR_ERROR) TRACE_Fkt(__FILE__, __LINE__)(TR_ERROR, traceFormat, stanza);
}

void freeLines(char** array, int count) {
  for (int i = 0; i < count; ++i) {
    vltFree(array[i], __FILE__, __LINE__);
    array[i] = nullptr;
  }
  array[0] = nullptr;
}

// ---- Writing ----------------------------------------------------------------

// An entry or a line that the readers could not read back: longer than a
// line may be, or breaking into several lines.
bool fitsOneLine(const char* text, size_t extra) {
  return strlen(text) + extra <= static_cast<size_t>(kStanzaLineMax) &&
         strchr(text, '\n') == nullptr;
}

bool arrayFits(const char* const* array) {
  for (; array != nullptr && *array != nullptr; ++array) {
    if (!fitsOneLine(*array, 0)) return false;
  }
  return true;
}

// A file that does not exist yet: the stanza's header and the content. A file
// that someone else creates meanwhile is left alone.
int createStanzaFile(const char* fileName, const char* stanza, const char* name,
                     const void* content, stanzaWriter_t writer) {
  int fd = open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    unlink(fileName);
    return 0;
  }
  int rc = fprintf(out, "[%s]\n", stanza) >= 0 ? writer(out, name, content) : 0;
  bool written = rc != 0 && fflush(out) == 0 && !ferror(out) && fsync(fileno(out)) == 0;
  if (fclose(out) != 0) written = false;
  if (!written) {
    unlink(fileName);
    return 0;
  }
  return rc;
}

// The whole content of the open file, from its start.
bool readAll(FILE* file, std::string& bytes) {
  rewind(file);
  char chunk[8192];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  return !ferror(file);
}

// The old body of the stanza (bytes from its first line on) as the rewrite
// keeps it: from the next stanza on everything; before it, in an array write
// the lines beginning with ";", in a value write every line but the first
// entry of that name.
void writeOldBody(FILE* out, const std::string& bytes, size_t position, const char* name) {
  while (position < bytes.size()) {
    size_t end = bytes.find('\n', position);
    size_t next = end == std::string::npos ? bytes.size() : end + 1;
    std::string text = bytes.substr(position, (end == std::string::npos ? next : end) - position);
    const char* start = skipSpace(text.c_str());
    if (startsStanza(start)) break;
    bool entry = name != nullptr && isEntryOf(start, name);
    bool keep = name == nullptr ? bytes[position] == ';' : !entry;
    if (keep) fwrite(bytes.data() + position, 1, next - position, out);
    position = next;
    if (entry) break;
  }
  fwrite(bytes.data() + position, 1, bytes.size() - position, out);
}

int putStanza(const char* fileName, const char* stanza, const char* name, const void* content,
              stanzaWriter_t writer) {
  FILE* in = pkFopen(fileName, "r");
  if (in == nullptr) {
    // Only a file that is not there is made anew; one that cannot be read
    // stays as it is.
    return errno == ENOENT ? createStanzaFile(fileName, stanza, name, content, writer) : 0;
  }
  return InsertStanzaStuff(fileName, stanza, in, name, content, writer);
}

}  // namespace

// ---- Reading ----------------------------------------------------------------

int FindStanza(const char* stanza, FILE* file) {
  if (stanza == nullptr || file == nullptr) return 0;
  std::string header = std::string("[") + stanza + "]";
  StrUpper7Bit(header.data());
  char line[kStanzaLineBufferSize];
  for (;;) {
    switch (readLine(file, line)) {
      case LineRead::kEnd:
        return 0;
      case LineRead::kTooLong:
        reportTooLong(
            "A line longer than %d was found while searching for stanza %s. "
            "Processing for that stanza terminated.\n",
            "FindStanza(): input line too long in stanza %s\n", stanza);
        return 0;
      case LineRead::kLine:
        break;
    }
    StrUpper7Bit(line);
    const char* start = skipSpace(line);
    if (!isBlankOrComment(start) && strstr(start, header.c_str()) != nullptr) return 1;
  }
}

void ExpandEnvironmentStrings(const char* text, char* result, size_t size) {
  if (result == nullptr || size == 0) return;
  size_t used = 0;
  auto append = [&](const char* from, size_t length) {
    size_t room = size - 1 - used;
    if (length > room) length = room;
    memcpy(result + used, from, length);
    used += length;
  };
  for (const char* p = text; p != nullptr && *p != '\0' && used < size - 1;) {
    if (p[0] == '$' && p[1] == '{') {
      const char* close = strchr(p + 2, '}');
      std::string variable = close == nullptr ? std::string(p + 2) : std::string(p + 2, close);
      const char* value = getenv(variable.c_str());
      if (value != nullptr) append(value, strlen(value));
      p = close == nullptr ? p + strlen(p) : close + 1;
    } else {
      append(p++, 1);
    }
  }
  result[used] = '\0';
}

int GetPrivateProfileString(const char* stanza, const char* name, const char* defaultValue,
                            char* result, const char* file) {
  if (result == nullptr) return 0;
  int length = static_cast<int>(copyBounded(result, defaultValue, kStanzaLineBufferSize));
  if (stanza == nullptr || name == nullptr || file == nullptr) return length;
  FILE* in = pkFopen(file, "r");
  if (in == nullptr) return length;
  if (FindStanza(stanza, in) == 1) {
    char line[kStanzaLineBufferSize];
    for (;;) {
      LineRead read = readLine(in, line);
      if (read == LineRead::kEnd) break;
      if (read == LineRead::kTooLong) {
        reportTooLong(
            "A line longer than %d was found in stanza %s. "
            "Processing of the stanza terminated.\n",
            "GetPrivateProfileString(): input line too long in stanza %s\n", stanza);
        result[0] = '\0';
        length = 0;
        break;
      }
      const char* start = skipSpace(line);
      if (startsStanza(start)) break;
      if (!isEntryOf(start, name)) continue;
      char* value = strchr(line, '=') + 1;
      trimTrailingSpace(value);
      length = static_cast<int>(copyBounded(result, value, kStanzaLineBufferSize));
      break;
    }
    if (ferror(in)) {
      result[0] = '\0';
      length = 0;
    }
  }
  fclose(in);
  return length;
}

int GetPrivateProfileSection(const char* stanza, char** array, const char* file, int maximum) {
  if (array == nullptr) return 0;
  array[0] = nullptr;
  if (stanza == nullptr || file == nullptr) return 0;
  if (maximum < 0) maximum = 0;
  FILE* in = pkFopen(file, "r");
  if (in == nullptr) return 0;
  int count = 0;
  if (FindStanza(stanza, in) == 1) {
    char line[kStanzaLineBufferSize];
    for (;;) {
      LineRead read = readLine(in, line);
      if (read == LineRead::kEnd) break;
      if (read == LineRead::kTooLong) {
        reportTooLong("A line longer than %d was found in stanza %s. Processing terminated.\n",
                      "GetPrivateProfileSection(): input line too long in stanza %s\n", stanza);
        freeLines(array, count);
        count = 0;
        break;
      }
      char* start = line + (skipSpace(line) - line);
      if (isBlankOrComment(start)) continue;
      if (startsStanza(start)) break;
      trimTrailingSpace(start);
      if (count == maximum) {
        freeLines(array, count);
        count = maximum + 1;
        break;
      }
      char* copy = StrDup(start);
      if (copy == nullptr) {
        freeLines(array, count);
        count = -1;
        break;
      }
      array[count++] = copy;
      array[count] = nullptr;
    }
    if (ferror(in) && count > 0 && count <= maximum) {
      freeLines(array, count);
      count = 0;
    }
  }
  fclose(in);
  return count;
}

char* psGetStanzaStringValue(const char* stanza, const char* name, const char* defaultValue,
                             const char* file) {
  if (TR_ENTER)
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_ENTER, "psGetStanzaStringValue(): Entry, file: %s, stanza: %s, value name: %s\n",
        file != nullptr ? file : "", stanza != nullptr ? stanza : "", name != nullptr ? name : "");
  char value[kStanzaLineBufferSize];
  if (GetPrivateProfileString(stanza, name, defaultValue, value, file) == 0) return nullptr;
  static_assert(core::kStanzaExpandBufferSize <= 16384, "the expansion buffer lives on the stack");
  char expanded[core::kStanzaExpandBufferSize];
  ExpandEnvironmentStrings(value, expanded, sizeof expanded);
  return expanded[0] == '\0' ? nullptr : StrDup(expanded);
}

int psGetStanzaStrings(const char* file, const char* stanza, char** array, int* count,
                       int maximum) {
  if (TR_ENTER)
    TRACE_Fkt(__FILE__, __LINE__)(TR_ENTER, "psGetStanzaStrings(): Entry, file: %s, stanza: %s\n",
                                  file != nullptr ? file : "", stanza != nullptr ? stanza : "");
  if (count != nullptr) *count = 0;
  if (array == nullptr) return core::kStanzaRcNotFound;
  int found = GetPrivateProfileSection(stanza, array, file, maximum);
  if (found < 0) return core::kStanzaRcNoMemory;
  if (found == 0) return core::kStanzaRcNotFound;
  if (found > maximum) return core::kStanzaRcTooManyLines;
  char expanded[core::kStanzaExpandBufferSize];
  for (int i = 0; i < found; ++i) {
    ExpandEnvironmentStrings(array[i], expanded, sizeof expanded);
    char* copy = StrDup(expanded);
    if (copy == nullptr) {
      freeLines(array, found);
      return core::kStanzaRcNoMemory;
    }
    vltFree(array[i], __FILE__, __LINE__);
    array[i] = copy;
  }
  if (count != nullptr) *count = found;
  return 0;
}

// ---- Writing ----------------------------------------------------------------

int ArrayInsert(FILE* file, const char* /*ignored*/, const void* array) {
  for (auto lines = static_cast<const char* const*>(array); lines != nullptr && *lines != nullptr;
       ++lines)
    fprintf(file, "%s\n", *lines);
  return 1;
}

int ValueInsert(FILE* file, const char* name, const void* value) {
  fprintf(file, "%s=%s\n", name, static_cast<const char*>(value));
  return 1;
}

int InsertStanzaStuff(const char* fileName, const char* stanza, FILE* file, const char* name,
                      const void* content, stanzaWriter_t writer) {
  if (file == nullptr) return 0;
  bool found = fileName != nullptr && stanza != nullptr && writer != nullptr &&
               FindStanza(stanza, file) == 1;
  long body = found ? ftell(file) : -1;
  std::string bytes;
  bool read = fileName != nullptr && stanza != nullptr && writer != nullptr &&
              (!found || body >= 0) && readAll(file, bytes);
  fclose(file);
  if (!read) return 0;

  core::ReplacementFile replacement(fileName);
  FILE* out = replacement.file();
  if (out == nullptr) return 0;
  int rc;
  if (!found) {
    // The stanza goes at the end, on a line of its own.
    fwrite(bytes.data(), 1, bytes.size(), out);
    if (!bytes.empty() && bytes.back() != '\n') fputc('\n', out);
    fprintf(out, "[%s]\n", stanza);
    rc = writer(out, name, content);
  } else {
    size_t position =
        static_cast<size_t>(body) < bytes.size() ? static_cast<size_t>(body) : bytes.size();
    fwrite(bytes.data(), 1, position, out);
    if (position > 0 && bytes[position - 1] != '\n') fputc('\n', out);
    rc = writer(out, name, content);
    writeOldBody(out, bytes, position, name);
  }
  if (rc == 0 || ferror(out) || !replacement.commit()) return 0;
  return rc;
}

int psPutStanzaStringValue(const char* stanza, const char* name, const char* value,
                           const char* file) {
  if (TR_ENTER)
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_ENTER, "psPutStanzaStringValue(): Entry, file: %s, stanza: %s value Name: %s\n",
        file != nullptr ? file : "", stanza != nullptr ? stanza : "", name != nullptr ? name : "");
  if (name == nullptr || *name == '\0' || value == nullptr || *value == '\0') return 0;
  if (stanza == nullptr || *stanza == '\0' || file == nullptr || *file == '\0') return 0;
  if (!fitsOneLine(stanza, 2) || !fitsOneLine(name, strlen(value) + 1) || !fitsOneLine(value, 0))
    return 0;
  return putStanza(file, stanza, name, value, ValueInsert);
}

int psPutStanzaStrings(const char* file, const char* stanza, const char* const* array) {
  if (TR_ENTER)
    TRACE_Fkt(__FILE__, __LINE__)(TR_ENTER, "psPutStanzaStrings(): Entry, file: %s, stanza: %s\n",
                                  file != nullptr ? file : "", stanza != nullptr ? stanza : "");
  if (stanza == nullptr || *stanza == '\0' || file == nullptr || *file == '\0') return 0;
  if (!fitsOneLine(stanza, 2) || !arrayFits(array)) return 0;
  return putStanza(file, stanza, nullptr, array, ArrayInsert);
}
