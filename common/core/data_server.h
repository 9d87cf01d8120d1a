// DcgBaseDataServer: a file of name=value settings, held in a text store,
// with typed getters and setters and a changed flag; the file is written
// only when something changed.
//
// File format: text lines, each ended by LF. This class writes a setting as
// "%s=%d", "%s=%g" or "%s=%s". A line belongs to a name when it begins with
// the name (byte by byte, with case); the value starts after the name, any
// blanks, and one "=" when present. A line whose name is exactly the name
// (followed by a blank, "=" or the end) comes before a line that only begins
// with it, and the setters and cgDeleteItem touch exact lines only, so that
// setting "time" never replaces "timeout=5".
//
// An object belongs to one thread at a time.
#pragma once

#include <cstddef>

#include "common/core/text_store.h"

class DcgBaseDataServer {
 public:
  // setString refuses a name and a value whose lengths add up to this or
  // more; getString's destination holds this many bytes unless told otherwise.
  static constexpr size_t kStringMax = 490;

  // Keeps a copy of the name and loads the file; a null name gives an empty
  // store and no file name.
  explicit DcgBaseDataServer(const char* fileName);
  virtual ~DcgBaseDataServer();
  DcgBaseDataServer(const DcgBaseDataServer&) = delete;
  DcgBaseDataServer& operator=(const DcgBaseDataServer&) = delete;

  // 1 with the value (decimal) stored; 0, storing nothing, for a null name or
  // destination or when no line belongs to the name.
  int getInt(const char* name, int* where);
  // As above, storing the default when there is no value.
  int getInt(const char* name, int* where, int defaultValue);
  // As the previous form, a value at or below the minimum stored as the
  // minimum and one above the maximum as the maximum; the default is stored
  // as it is.
  int getInt(const char* name, int* where, int defaultValue, int minimum, int maximum);
  int getDouble(const char* name, double* where);
  // Copies at most size - 1 bytes of the value text and terminates.
  int getString(const char* name, char* destination, size_t size = kStringMax);

  // Appends the setting, or replaces the name's line when its text differs;
  // either sets the changed flag. 1; 0 for a null name (setString: also a
  // null value, or lengths adding up to kStringMax or more).
  int setInt(const char* name, int value);
  int setDouble(const char* name, double value);
  int setString(const char* name, const char* value);
  // Removes the name's line (setting the changed flag when there was one):
  // 1, or 0 for a null name.
  int cgDeleteItem(const char* name);

  // When something changed: saves to the file name kept (nothing without
  // one), or to the given file, and clears the changed flag. 0 when saved or
  // nothing was to be saved, -1 when the save failed (the flag stays set).
  int saveAllData();
  int saveAllData(const char* fileName);

  const char* getDataFilename() const { return dataFilename; }
  int hasDataChanged() const { return dataChanged; }

 private:
  // The index of the name's line and, in *value, the start of its value
  // text; -1 when there is none. exactOnly skips lines that only begin with
  // the name.
  int findLine(const char* name, bool exactOnly, const char** value);
  int setLine(const char* name, const char* line);

  TextStoreClass* store;
  int loadedLines;  // the file had at least one line when loaded
  int dataChanged;
  char* dataFilename;
};
