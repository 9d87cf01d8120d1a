/*
 * Keeps a process-wide list of option values that can be written back later. Saving appends a copy
 * of one field, found through its option row, and restoring walks the list from the newest entry
 * to the oldest and then empties it. Saving therefore has to happen before the field changes.
 */
#include "programs/vltc/cli/option_reset.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/options/client_options.h"
#include "common/options/option_table.h"

namespace {

struct SavedField {
  const optionEntry* row;
  std::vector<unsigned char> bytes;
  bool isString;
  bool wasNull;
  std::string text;
};

// Created on first use and never destroyed, so it stays usable during program exit.
std::vector<SavedField>& saved() {
  static std::vector<SavedField>* fields = new std::vector<SavedField>;
  return *fields;
}

// Must agree with the real width of the field, because this many bytes are copied out and later
// written back.
size_t fieldSize(const optionEntry* row) {
  switch (row->valueType) {
    case kOptTypeU8: return 1;
    case kOptTypeS16:
    case kOptTypeU16: return 2;
    case kOptTypeS32:
    case kOptTypeU32:
    case kOptTypeBool:
    case kOptTypeEnum: return 4;
    case kOptTypeU64: return 8;
    case kOptTypeDate: return 7;
    case kOptTypeChars:
    case kOptTypeBytes: return row->maxLength;
    default: return 0;  // lists are not taken back
  }
}

}  // namespace

void clcSaveOptionField(clientOptions* options, int id) {
  if (options == nullptr) return;
  const optionEntry* row = options->optGetOptEntry(id);
  if (row == nullptr) return;
  void* field = options->GetFieldAddress(row->fieldDescriptor);
  if (field == nullptr) return;
  SavedField entry{row, {}, false, false, {}};
  if (row->valueType == kOptTypeString) {
    char* text = *static_cast<char**>(field);
    entry.isString = true;
    entry.wasNull = text == nullptr;
    if (text != nullptr) entry.text = text;
  } else {
    size_t size = fieldSize(row);
    // Types without a fixed size, such as lists, are not recorded and keep their new value.
    if (size == 0) return;
    const unsigned char* p = static_cast<const unsigned char*>(field);
    entry.bytes.assign(p, p + size);
  }
  saved().push_back(std::move(entry));
}

void clcRestoreOptionFields(clientOptions* options) {
  // Without an options object the saved values are dropped unused.
  if (options == nullptr) {
    saved().clear();
    return;
  }
  // Order matters when an option is saved twice: with A saved first and B second, B is written and
  // then A, which leaves the oldest value.
  for (auto it = saved().rbegin(); it != saved().rend(); ++it) {
    void* field = options->GetFieldAddress(it->row->fieldDescriptor);
    if (field == nullptr) continue;
    if (it->isString) {
      char** slot = static_cast<char**>(field);
      if (it->wasNull) {
        if (*slot != nullptr) options->optStoreString(slot, "", 0);
      } else {
        options->optStoreString(slot, it->text.c_str(), 0);
      }
    } else {
      memcpy(field, it->bytes.data(), it->bytes.size());
    }
  }
  saved().clear();
}
