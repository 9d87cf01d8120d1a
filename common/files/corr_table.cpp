#include "common/files/corr_table.h"

void ctTempSetFromNode(corrSTable_t* table, const char* nodeName) {
  std::lock_guard<std::mutex> hold(table->lock);
  table->nodeName = nodeName != nullptr ? nodeName : "";
}

int ctGetTable(Sess_o* sess, corrSTable_t* table) {
  return table->load != nullptr ? table->load(sess, table) : 0;
}

int ctGetNumEntries(corrSTable_t* table) { return static_cast<int>(table->items.size()); }

void ctAddItem(corrSTable_t* table, uint32_t fsID, const char* fsName, const char* fsType,
               uint16_t codeSet) {
  table->items.push_back({fsID, fsName != nullptr ? fsName : "", fsType != nullptr ? fsType : "",
                          codeSet});
}

corrSTableItem_t* ctFindItem(corrSTable_t* table, uint32_t fsID, const char* fsName) {
  for (corrSTableItem_t& item : table->items) {
    if (fsID != 0 ? item.fsID == fsID : (fsName != nullptr && item.fsName == fsName))
      return &item;
  }
  return nullptr;
}

uint32_t ctGetfsID(corrSTable_t* /*table*/, const corrSTableItem_t* item) {
  return item != nullptr ? item->fsID : 0;
}

const char* ctGetFilespaceType(corrSTable_t* /*table*/, const corrSTableItem_t* item) {
  return item != nullptr ? item->fsType.c_str() : nullptr;
}

int ctGetFsCsType(corrSTable_t* /*table*/, const corrSTableItem_t* item) {
  return item != nullptr && item->codeSet == kCtUnicodeCodeSet ? 1 : 0;
}
