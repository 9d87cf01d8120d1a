/*
 * Looks settings up and changes them as text lines in a TextStoreClass. The getters call findLine
 * with prefix matches allowed and convert the text it points to. The setters build a whole line
 * and pass it to setLine, which, like cgDeleteItem, accepts exact names only. Those two raise
 * dataChanged, and a successful saveAllData lowers it again.
 */
#include "common/core/data_server.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/core_constants.h"
#include "common/core/cstring.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The setting's line: name=value.
std::string settingLine(const char* name, const char* value) {
  return std::string(name) + "=" + value;
}

}  // namespace

DcgBaseDataServer::DcgBaseDataServer(const char* fileName)
    : store(nullptr), loadedLines(0), dataChanged(0), dataFilename(nullptr) {
  if (fileName == nullptr) {
    store = new TextStoreClass();
    return;
  }
  // The object owns this copy; the destructor releases it with delete[].
  dataFilename = NewString(fileName, "BaseDataClass/Filename");
  store = new TextStoreClass(dataFilename);
  loadedLines = store->getNumberOfLines() > 0 ? 1 : 0;
}

DcgBaseDataServer::~DcgBaseDataServer() {
  delete store;
  delete[] dataFilename;
}

int DcgBaseDataServer::findLine(const char* name, bool exactOnly, const char** value) {
  size_t length = strlen(name);
  int prefixLine = -1;
  const char* prefixValue = nullptr;
  for (int i = 0; i < store->getNumberOfLines(); ++i) {
    const char* text = store->getLine(i);
    if (strncmp(text, name, length) != 0) continue;
    const char* p = text + length;
    bool exact = *p == '\0' || *p == '=' || isBlank(*p);
    if (!exact && (exactOnly || prefixLine >= 0)) continue;
    while (isBlank(*p)) ++p;
    // Only one "=" is taken, so "twice==3" leaves "=3", which reads as the number 0.
    if (*p == '=') ++p;
    if (exact) {
      *value = p;
      return i;
    }
    prefixLine = i;
    prefixValue = p;
  }
  *value = prefixValue;
  return prefixLine;
}

int DcgBaseDataServer::getInt(const char* name, int* where) {
  if (name == nullptr || where == nullptr) return 0;
  const char* value = nullptr;
  if (findLine(name, false, &value) < 0) return 0;
  // Text without a number gives 0 and still counts as found.
  long number = StrToL(value, nullptr, 10);
  // Where long is wider than int, the cast alone would not keep a large value: 3000000000 is
  // stored as INT_MAX.
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  *where = static_cast<int>(number);
  return 1;
}

int DcgBaseDataServer::getInt(const char* name, int* where, int defaultValue) {
  if (where == nullptr) return 0;
  if (getInt(name, where) == 1) return 1;
  *where = defaultValue;
  return 0;
}

int DcgBaseDataServer::getInt(const char* name, int* where, int defaultValue, int minimum,
                              int maximum) {
  // Leaving here keeps the default out of the clamping: 7 stays 7 for the range 10 to 20.
  if (getInt(name, where, defaultValue) == 0) return 0;
  if (*where <= minimum) {
    *where = minimum;
  } else if (*where > maximum) {
    *where = core::kDcgRangedGetIntClampsToMaximum ? maximum : minimum;
  }
  return 1;
}

int DcgBaseDataServer::getDouble(const char* name, double* where) {
  if (name == nullptr || where == nullptr) return 0;
  const char* value = nullptr;
  if (findLine(name, false, &value) < 0) return 0;
  *where = strtod(value, nullptr);
  return 1;
}

int DcgBaseDataServer::getString(const char* name, char* destination, size_t size) {
  // A size of 0 must be refused here, since size - 1 would wrap to the largest size_t.
  if (name == nullptr || destination == nullptr || size == 0) return 0;
  const char* value = nullptr;
  if (findLine(name, false, &value) < 0) return 0;
  size_t length = strnlen(value, size - 1);
  memcpy(destination, value, length);
  destination[length] = '\0';
  return 1;
}

int DcgBaseDataServer::setLine(const char* name, const char* line) {
  const char* value = nullptr;
  int index = findLine(name, true, &value);
  if (index < 0) {
    store->addLine(line);
    dataChanged = 1;
  } else if (strcmp(store->getLine(index), line) != 0) {
    store->changeLine(index, line);
    dataChanged = 1;
  }
  return 1;
}

int DcgBaseDataServer::setInt(const char* name, int value) {
  if (name == nullptr) return 0;
  // Both temporary strings live until the full expression ends, so the pointers stay valid
  // throughout setLine.
  return setLine(name, settingLine(name, std::to_string(value).c_str()).c_str());
}

int DcgBaseDataServer::setDouble(const char* name, double value) {
  if (name == nullptr) return 0;
  char text[32];
  // %g keeps six significant digits: 1234567 is written as 1.23457e+06 and reads back as 1234570.
  snprintf(text, sizeof text, "%g", value);
  return setLine(name, settingLine(name, text).c_str());
}

int DcgBaseDataServer::setString(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || strlen(name) + strlen(value) >= kStringMax) return 0;
  return setLine(name, settingLine(name, value).c_str());
}

int DcgBaseDataServer::cgDeleteItem(const char* name) {
  if (name == nullptr) return 0;
  const char* value = nullptr;
  int index = findLine(name, true, &value);
  if (index >= 0) {
    store->deleteLine(index);
    dataChanged = 1;
  }
  return 1;
}

int DcgBaseDataServer::saveAllData() {
  // Without a file name the flag stays set, so a later save to a given file still writes.
  if (!dataChanged || dataFilename == nullptr) return 0;
  return saveAllData(dataFilename);
}

int DcgBaseDataServer::saveAllData(const char* fileName) {
  if (!dataChanged) return 0;
  if (store->saveToFile(fileName) != 0) return -1;
  dataChanged = 0;
  return 0;
}
