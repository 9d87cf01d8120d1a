// The server-side correlation table: the file spaces that the server holds
// for a node (id, name, type text, code-set field).
// Incomplete: the table is filled by its load operation, which a caller (or a
// test) installs; the fetch from the server (the file-space query verbs), the
// local side of the table and its other operations are still missing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Sess_o;

inline constexpr uint16_t kCtUnicodeCodeSet = 0x7000;

struct corrSTableItem_t {
  uint32_t fsID;
  std::string fsName;
  std::string fsType;   // the file space's type text ("EXT4", "ZFS", ...)
  uint16_t codeSet;     // kCtUnicodeCodeSet for Unicode names
};

struct corrSTable_t;
// Fetches the node's file spaces into the table: 0 or a return code.
typedef int (*ctLoad_t)(Sess_o* sess, corrSTable_t* table);

struct corrSTable_t {
  std::mutex lock;                    // guards nodeName
  std::string nodeName;               // whose file spaces the next load fetches
  std::vector<corrSTableItem_t> items;
  ctLoad_t load = nullptr;            // null: a load adds nothing and gives 0
};

// Keeps a copy of the node name, under the table's lock.
void ctTempSetFromNode(corrSTable_t* table, const char* nodeName);
// Runs the table's load operation: 0 or its code.
int ctGetTable(Sess_o* sess, corrSTable_t* table);
int ctGetNumEntries(corrSTable_t* table);
// Adds a file space (what a load does for each one the server names).
void ctAddItem(corrSTable_t* table, uint32_t fsID, const char* fsName, const char* fsType,
               uint16_t codeSet);
// The entry of that id (when not 0) or of exactly that name; null when none.
corrSTableItem_t* ctFindItem(corrSTable_t* table, uint32_t fsID, const char* fsName);
// 0 for a null entry.
uint32_t ctGetfsID(corrSTable_t* table, const corrSTableItem_t* item);
// Null for a null entry.
const char* ctGetFilespaceType(corrSTable_t* table, const corrSTableItem_t* item);
// 1 when the entry's code-set field is 0x7000, else 0.
int ctGetFsCsType(corrSTable_t* table, const corrSTableItem_t* item);
