#include "programs/vltcad/help_library.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// The library in the EN_US directory beside the given one's, or empty when
// the path has no language directory, is EN_US already, or its file name
// does not fit the retry's area.
std::string defaultLanguagePath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string file = path.substr(slash + 1);
  const std::string dir = path.substr(0, slash);
  size_t up = dir.rfind('/');
  const std::string language = up == std::string::npos ? dir : dir.substr(up + 1);
  if (language == kDefaultHelpLanguage) return "";
  if (file.size() + 1 > kRetryNameArea) return "";
  const std::string parent = up == std::string::npos ? "" : dir.substr(0, up + 1);
  return parent + kDefaultHelpLanguage + "/" + file;
}

FILE* openTable(FILE* f, dsDirentry_t** table, int16_t* count) {
  struct stat st;
  int16_t n = 0;
  if (fstat(fileno(f), &st) != 0 || fread(&n, sizeof n, 1, f) != 1 || n < 0) return nullptr;
  const uint64_t tableBytes = static_cast<uint64_t>(n) * kTocEntrySize;
  if (sizeof n + tableBytes > static_cast<uint64_t>(st.st_size)) return nullptr;
  auto* entries = static_cast<dsDirentry_t*>(vltMalloc(tableBytes == 0 ? 1 : tableBytes, __FILE__, __LINE__));
  if (entries == nullptr) return nullptr;
  if (n > 0 && fread(entries, kTocEntrySize, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
    vltFree(entries, __FILE__, __LINE__);
    return nullptr;
  }
  for (int16_t i = 0; i < n; ++i) {
    if (memchr(entries[i].name, '\0', kTocNameSize) == nullptr) {
      vltFree(entries, __FILE__, __LINE__);
      return nullptr;
    }
  }
  *table = entries;
  *count = n;
  return f;
}

}  // namespace

FILE* htmlLibOpen(const char* path, dsDirentry_t** table, int16_t* count) {
  *table = nullptr;
  *count = 0;
  if (path == nullptr) return nullptr;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    LogMsgf("Error opening given input file %s\n", path);
    const std::string retry = defaultLanguagePath(path);
    if (retry.empty()) return nullptr;
    LogMsgf("Attempting to open the library in the default language (%s)\n", kDefaultHelpLanguage);
    f = fopen(retry.c_str(), "rb");
    if (f == nullptr) return nullptr;
  }
  if (openTable(f, table, count) == nullptr) {
    fclose(f);
    return nullptr;
  }
  return f;
}

int compareToc(const char* name, const dsDirentry_t* entry) { return strcmp(name, entry->name); }

const dsDirentry_t* htmlFindEntry(const char* name, const dsDirentry_t* table, int16_t count) {
  int low = 0, high = static_cast<int>(count) - 1;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    int order = compareToc(name, &table[middle]);
    if (order == 0) return &table[middle];
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}
