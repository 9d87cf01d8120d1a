// The wizard option store: the options that one configuration-wizard
// instance shows and edits (its current working set, a list of option
// entries with their texts and value sets), and the process-wide table of
// 256 working sets whose slot index is the instance handle the GUI sees.
//
// Every operation returns 0, 66 for a bad argument or a missing item, or
// 102 when memory runs out. Texts and value sets of an entry are owned
// copies from the tracked allocator and are released with the entry.
//
// A slot belongs to the owner that opened it (the connection's server
// session); an owner given to a lookup or a deletion must match, so one
// connection never reaches another's instance. Null is an owner like any
// other.
#pragma once

#include <cstdint>

inline constexpr int MAX_OPTION_PARTS = 256;
inline constexpr int kCWSTableSlots = 256;

// One value set: a value of up to 256 parts; next chains the possible sets.
struct optionValue {
  int16_t numParts;
  char* valueString[MAX_OPTION_PARTS];
  uint32_t valueMsgID[MAX_OPTION_PARTS];  // 0 when the part was given as text
  uint16_t valueOrder[MAX_OPTION_PARTS];
  optionValue* next;
};

// One option of a working set.
struct optionEntryCW {
  uint32_t spare32;
  char* optionName;     // the key of the GUI's NAME attribute (exact)
  uint16_t optionType;  // 1 boolean, 2 unsigned, 3 string, 4 enciphered string
  uint32_t minimum;
  uint32_t maximum;
  uint16_t spare16;
  uint32_t required;
  uint32_t available;
  uint32_t multipleAllowed;
  uint32_t componentID;
  int16_t environment;
  uint32_t labelMsgID;
  char* labelText;
  uint32_t shortHelpMsgID;
  char* shortHelpText;
  uint32_t longHelpMsgID;
  char* longHelpText;
  int16_t errorNumber;
  uint32_t errorMsgID;
  char* errorText;
  optionValue* defaultValue;
  optionValue* currentValue;
  optionValue* possibleValues;
  optionEntryCW* next;
};

struct cwCWSTableEntry {
  optionEntryCW* entries;
  int32_t inUse;
  int32_t cwID;         // -1 when free
  const void* owner;    // who opened the slot
};

int ObtainOptionValueStorage(optionValue** value);
int ObtainOptionEntryStorage(optionEntryCW** entry);

// Appends one part to the first set of the chain (made when *value is null).
// With a message number the part is that message's text and text is ignored.
int opt_addOptionValue(optionValue** value, const char* text, uint32_t msgID, uint16_t order);
// Releases the whole chain and nulls the pointer; always 0.
int opt_releaseAllOptionValueStorage(optionValue** value);
// Releases the chain *slot holds and stores value there.
int opt_replaceValueInOptionsEntry(optionValue** slot, optionValue* value);
// Releases every entry of the list from first; always 0.
int ReleaseCWSStorage(optionEntryCW* first);
// Pushes an entry for each table record at the head of the list, so the list
// reads the table backwards. Value sets of the records are not copied.
int opt_loadDefaultOptionsTableIntoCWS(const optionEntryCW* table, uint16_t count, optionEntryCW** list);
// The first entry named exactly name; 66 with *found null when none.
int opt_locateOptionInfoInCWS(const char* name, optionEntryCW* list, optionEntryCW** found);

// The lowest free slot for the wizard, owned by owner: handle and the
// address of its entry-list head; 66 with handle -1 when the table is full.
int opt_getNewCWS(int32_t cwID, int32_t& handle, optionEntryCW*** list, const void* owner = nullptr);
// An in-use slot of this owner: its wizard and entry-list head.
int opt_getCWS(int32_t handle, int32_t& cwID, optionEntryCW*** list, const void* owner = nullptr);
// Releases the slot and its entries; a free slot gives 0, another owner's 66.
int opt_deleteCWS(int32_t handle, const void* owner = nullptr);
// Releases every slot of the owner (a connection that ends); the count.
int opt_deleteCWSOfOwner(const void* owner);

namespace guiopts {
// The slot as it stands, for tests; -1 cwID and 0 inUse when never set up.
cwCWSTableEntry cwsSlotForTest(int32_t handle);
// How often the table was set up in this process.
int cwsSetUpCountForTest();
}  // namespace guiopts
