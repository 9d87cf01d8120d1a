/*
 * Keeps wizard option lists in a fixed table of slots and builds, searches and frees those lists.
 * A caller opens a slot with opt_getNewCWS, fills the returned list head through
 * opt_loadDefaultOptionsTableIntoCWS, then finds entries by name and passes their value pointers
 * to the value functions. Deleting the slot frees the whole list. One mutex guards the table; the
 * list and value functions take no lock and work on the pointers given to them. Whatever is linked
 * into an entry must come from the tracked allocator, because releasing the entry hands it to
 * vltFree.
 */
#include "libraries/guiopts/wizard_store.h"

#include <cstring>
#include <mutex>

#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/guiopts/guiopts_constants.h"

namespace {

constexpr int kRcOk = 0;
constexpr int kRcInvalid = guiopts::kWizRcInvalid;
constexpr int kRcNoMemory = guiopts::kWizRcNoMemory;

// Slots are read and written under cwCWSTable_Mutex. inUse alone decides whether a slot is free;
// the owner cannot, since null is a valid owner.
cwCWSTableEntry cwCWSTable[kCWSTableSlots];
// Lets the functions that do not set the table up themselves tell, under the mutex, that no slot
// was ever opened.
int cwCWSTableInitialized = 0;
std::mutex cwCWSTable_Mutex;
std::once_flag cwCWSTableOnce;
int setUpCount = 0;

// Takes the mutex inside the once-call, so it must be called before the caller locks that mutex;
// std::mutex is not recursive and the first call would block on itself.
void setUpTable() {
  std::call_once(cwCWSTableOnce, [] {
    std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
    // Static storage starts with cwID 0, which is also a usable wizard number, so free slots are
    // marked -1 explicitly.
    for (auto& slot : cwCWSTable) slot = cwCWSTableEntry{nullptr, 0, -1, nullptr};
    cwCWSTableInitialized = 1;
    ++setUpCount;
  });
}

// The cast folds both bounds into one comparison: -1 becomes 4294967295 and fails, 255 passes, 256
// fails.
bool handleInRange(int32_t handle) { return static_cast<uint32_t>(handle) < kCWSTableSlots; }

// An owned copy of the text; null when it cannot be allocated.
char* copyText(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

void freeText(char*& text) {
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  text = nullptr;
}

// The catalogue text of the message as an owned copy; 102 when it cannot be
// stored.
int messageCopy(uint32_t msgID, char*& out) {
  out = nullptr;
  char* formatted = nullptr;
  nlsprintf(formatted, static_cast<int>(msgID));
  // A message without text is stored as an empty string, so a null out means that the allocation
  // failed and nothing else.
  out = copyText(formatted != nullptr ? formatted : "");
  if (formatted != nullptr) vltFree(formatted, __FILE__, __LINE__);
  return out != nullptr ? kRcOk : kRcNoMemory;
}

// The caller holds the mutex. The reset drops the list head along with the owner, so the freed
// entries cannot be reached through the slot.
void releaseSlot(cwCWSTableEntry& slot) {
  if (slot.entries != nullptr) ReleaseCWSStorage(slot.entries);
  slot = cwCWSTableEntry{nullptr, 0, -1, nullptr};
}

}  // namespace

int ObtainOptionValueStorage(optionValue** value) {
  if (value == nullptr) return kRcInvalid;
  *value = nullptr;
  // Zeroed memory gives numParts 0 and null links, which the append and release functions rely on.
  auto* made = static_cast<optionValue*>(vltCalloc(1, sizeof(optionValue), __FILE__, __LINE__));
  if (made == nullptr) return kRcNoMemory;
  *value = made;
  return kRcOk;
}

int ObtainOptionEntryStorage(optionEntryCW** entry) {
  if (entry == nullptr) return kRcInvalid;
  *entry = nullptr;
  auto* made = static_cast<optionEntryCW*>(vltCalloc(1, sizeof(optionEntryCW), __FILE__, __LINE__));
  if (made == nullptr) return kRcNoMemory;
  *entry = made;
  return kRcOk;
}

int opt_addOptionValue(optionValue** value, const char* text, uint32_t msgID, uint16_t order) {
  if (value == nullptr) return kRcInvalid;
  if (text == nullptr && msgID == 0) return kRcInvalid;
  // A set made here stays in *value even if copying the text then fails; it has numParts 0 and is
  // released like any other.
  if (*value == nullptr) {
    int rc = ObtainOptionValueStorage(value);
    if (rc != kRcOk) return rc;
  }
  optionValue* set = *value;
  // The last accepted part goes to index 255 and leaves numParts at 256; the next call is refused
  // before anything is copied.
  if (set->numParts >= MAX_OPTION_PARTS) return kRcInvalid;
  char* part = nullptr;
  if (msgID != 0) {
    if (messageCopy(msgID, part) != kRcOk) return kRcNoMemory;
  } else {
    part = copyText(text);
    if (part == nullptr) return kRcNoMemory;
  }
  set->valueString[set->numParts] = part;
  set->valueMsgID[set->numParts] = msgID;
  set->valueOrder[set->numParts] = order;
  // Counted only after the three arrays are filled, so a failed copy leaves the set as it was.
  ++set->numParts;
  return kRcOk;
}

int opt_releaseAllOptionValueStorage(optionValue** value) {
  if (value == nullptr) return kRcOk;
  while (*value != nullptr) {
    // The head is moved to the next set before this one is freed, so *value never points at
    // released memory and ends as null.
    optionValue* set = *value;
    for (int i = set->numParts - 1; i >= 0; --i) {
      freeText(set->valueString[i]);
      set->valueMsgID[i] = 0;
      set->valueOrder[i] = 0;
    }
    *value = set->next;
    vltFree(set, __FILE__, __LINE__);
  }
  return kRcOk;
}

int opt_replaceValueInOptionsEntry(optionValue** slot, optionValue* value) {
  if (slot == nullptr || value == nullptr) return kRcInvalid;
  // Storing the value a slot already holds must do nothing: the release below would free it and
  // the slot would then keep a dangling pointer.
  if (*slot == value) return kRcOk;
  opt_releaseAllOptionValueStorage(slot);
  *slot = value;
  return kRcOk;
}

// The head is passed by value, so the caller's own pointer is unchanged and must be reset or
// dropped afterwards. A null head is an empty list.
int ReleaseCWSStorage(optionEntryCW* first) {
  while (first != nullptr) {
    optionEntryCW* next = first->next;
    freeText(first->optionName);
    freeText(first->labelText);
    freeText(first->shortHelpText);
    freeText(first->longHelpText);
    freeText(first->errorText);
    opt_releaseAllOptionValueStorage(&first->defaultValue);
    opt_releaseAllOptionValueStorage(&first->currentValue);
    opt_releaseAllOptionValueStorage(&first->possibleValues);
    vltFree(first, __FILE__, __LINE__);
    first = next;
  }
  return kRcOk;
}

// Each entry is completed before it is linked, so the list never holds a half-built one. On a
// memory failure the entries from earlier records stay linked, and the caller still has to release
// them.
int opt_loadDefaultOptionsTableIntoCWS(const optionEntryCW* table, uint16_t count, optionEntryCW** list) {
  if (table == nullptr || list == nullptr || count == 0) return kRcInvalid;
  for (uint16_t i = 0; i < count; ++i) {
    const optionEntryCW& record = table[i];
    optionEntryCW* entry = nullptr;
    int rc = ObtainOptionEntryStorage(&entry);
    if (rc != kRcOk) return rc;
    entry->optionName = copyText(record.optionName != nullptr ? record.optionName : "");
    bool failed = entry->optionName == nullptr;
    entry->spare32 = record.spare32;
    entry->optionType = record.optionType;
    entry->minimum = record.minimum;
    entry->maximum = record.maximum;
    entry->spare16 = record.spare16;
    entry->required = record.required;
    entry->available = record.available;
    entry->multipleAllowed = record.multipleAllowed;
    entry->componentID = record.componentID;
    entry->environment = record.environment;
    entry->labelMsgID = record.labelMsgID;
    entry->shortHelpMsgID = record.shortHelpMsgID;
    entry->longHelpMsgID = record.longHelpMsgID;
    entry->errorNumber = record.errorNumber;
    entry->errorMsgID = record.errorMsgID;
    // Pairs each message number with the field that receives its text. Number 0 means no text and
    // leaves the field null.
    const struct {
      uint32_t msgID;
      char** text;
    } texts[] = {{record.labelMsgID, &entry->labelText},
                 {record.shortHelpMsgID, &entry->shortHelpText},
                 {record.longHelpMsgID, &entry->longHelpText},
                 {record.errorMsgID, &entry->errorText}};
    // After one failure the remaining texts are skipped; their null pointers are harmless to the
    // release below.
    for (const auto& t : texts)
      if (!failed && t.msgID != 0) failed = messageCopy(t.msgID, *t.text) != kRcOk;
    if (failed) {
      ReleaseCWSStorage(entry);  // the entry being built is not linked
      return kRcNoMemory;
    }
    entry->next = *list;
    *list = entry;
  }
  return kRcOk;
}

int opt_locateOptionInfoInCWS(const char* name, optionEntryCW* list, optionEntryCW** found) {
  if (found == nullptr) return kRcInvalid;
  *found = nullptr;
  if (name == nullptr) return kRcInvalid;
  // With duplicate names the entry nearest the head wins, which after a table load is the later
  // record.
  for (optionEntryCW* entry = list; entry != nullptr; entry = entry->next) {
    if (entry->optionName != nullptr && std::strcmp(entry->optionName, name) == 0) {
      *found = entry;
      return kRcOk;
    }
  }
  return kRcInvalid;
}

int opt_getNewCWS(int32_t cwID, int32_t& handle, optionEntryCW*** list, const void* owner) {
  if (list == nullptr) return kRcInvalid;
  // Must come before the lock, because the set-up takes the same mutex.
  setUpTable();
  std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
  // Set before the search, so a full table leaves -1 and null rather than the caller's old values.
  handle = -1;
  *list = nullptr;
  for (int32_t i = 0; i < kCWSTableSlots; ++i) {
    cwCWSTableEntry& slot = cwCWSTable[i];
    if (slot.inUse) continue;
    slot.entries = nullptr;
    slot.inUse = 1;
    slot.cwID = cwID;
    slot.owner = owner;
    handle = i;
    *list = &slot.entries;
    return kRcOk;
  }
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "cwCWSTable is COMPLETELY FULL.\n");
  return kRcInvalid;
}

int opt_getCWS(int32_t handle, int32_t& cwID, optionEntryCW*** list, const void* owner) {
  if (!handleInRange(handle) || list == nullptr) return kRcInvalid;
  std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
  if (!cwCWSTableInitialized) return kRcInvalid;
  cwCWSTableEntry& slot = cwCWSTable[handle];
  // A wrong owner gets the same answer as a free slot, and the outputs are left untouched.
  if (!slot.inUse || slot.owner != owner) return kRcInvalid;
  *list = &slot.entries;
  cwID = slot.cwID;
  return kRcOk;
}

int opt_deleteCWS(int32_t handle, const void* owner) {
  if (!handleInRange(handle)) return kRcInvalid;
  std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
  // Before the first slot is opened even a valid handle gives 66; once the table exists, deleting
  // a free slot gives 0.
  if (!cwCWSTableInitialized) return kRcInvalid;
  cwCWSTableEntry& slot = cwCWSTable[handle];
  if (!slot.inUse) return kRcOk;
  if (slot.owner != owner) return kRcInvalid;
  releaseSlot(slot);
  return kRcOk;
}

int opt_deleteCWSOfOwner(const void* owner) {
  // The mutex is held across the whole sweep, so no slot can be opened or deleted between two
  // steps of it.
  std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
  if (!cwCWSTableInitialized) return 0;
  int released = 0;
  for (auto& slot : cwCWSTable) {
    if (!slot.inUse || slot.owner != owner) continue;
    releaseSlot(slot);
    ++released;
  }
  return released;
}

namespace guiopts {

cwCWSTableEntry cwsSlotForTest(int32_t handle) {
  std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
  // Both conditions yield the same image as a free slot, so the caller cannot tell them apart.
  if (!cwCWSTableInitialized || !handleInRange(handle)) return cwCWSTableEntry{nullptr, 0, -1, nullptr};
  return cwCWSTable[handle];
}

int cwsSetUpCountForTest() {
  std::lock_guard<std::mutex> hold(cwCWSTable_Mutex);
  return setUpCount;
}

}  // namespace guiopts
