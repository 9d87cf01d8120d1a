#include "common/localdb/dc_list_obj.h"

#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

dcListObj_t* new_dcListObj(void) {
  auto* list = static_cast<dcListObj_t*>(vltCalloc(1, sizeof(dcListObj_t), __FILE__, __LINE__));
  if (list == nullptr) return nullptr;
  list->memPool = vltpCreate(4, __FILE__, __LINE__);
  list->items = new_LinkedList(nullptr, 0);
  list->dirs = new_LinkedList(nullptr, 0);
  list->mutex = pkCreateMutex();
  if (list->memPool == -1 || list->items == nullptr || list->dirs == nullptr ||
      list->mutex == nullptr) {
    delete_dcListObj(list);
    return nullptr;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "new_dcListObj: New dcListObj_t created\n");
  return list;
}

void delete_dcListObj(dcListObj_t* list) {
  if (list == nullptr) return;
  if (list->items != nullptr) delete_LinkedList(list->items);
  if (list->dirs != nullptr) delete_LinkedList(list->dirs);
  if (list->mutex != nullptr) pkDestroyMutex(list->mutex);
  if (list->memPool != -1 && list->memPool != 0) vltpDestroy(list->memPool, __FILE__, __LINE__);
  vltFree(list, __FILE__, __LINE__);
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "delete_dcListObj: dcListObj_t deleted\n");
}
