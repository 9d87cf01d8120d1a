// The least image and NAS pick handlers: until the full-screen dialogue
// over these lists is built, the entries a test seam names are marked.
#include "programs/vltc/cli/image_nas_pick.h"

#include "common/core/linked_list.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"

namespace cli {
int (*pickSeam)(const char* fsName, int objState) = nullptr;
}  // namespace cli

namespace {

template <typename T>
int markNamed(LinkedList_t* list) {
  const uint32_t n = list != nullptr ? list->GetNumItems(list) : 0;
  int marked = 0;
  for (uint32_t i = 0; i < n; ++i) {
    llNode_t* node = list->GetItemAt(list, i);
    if (node == nullptr) break;
    auto* e = static_cast<T*>(list->GetData(list, node));
    e->mark = cli::pickSeam != nullptr && cli::pickSeam(e->resp.fsName, e->resp.objState) == 1;
    marked += e->mark != 0 ? 1 : 0;
  }
  return marked;
}

}  // namespace

int pkImgPickHandler(LinkedList_t* list, int) { return markNamed<imgListEntry_t>(list); }
int pkNasPickHandler(LinkedList_t* list) { return markNamed<nasListEntry_t>(list); }
