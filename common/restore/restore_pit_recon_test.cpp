// The deletion order of the reconcile's directories: the array of list
// nodes sorted with nodeCompare is deleted from its last element to its
// first, so deeper directories go before their parents.
#include "common/restore/restore_pit_recon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"

namespace {

// The names in the order the reconcile deletes them.
std::vector<std::string> deletionOrder(const std::vector<std::pair<std::string, std::string>>& dirs) {
  LinkedList_t* list = new_LinkedList([](void* p) { fmDeleteFileSpec(static_cast<fileSpec_t*>(p)); }, 0);
  for (const auto& [hl, ll] : dirs) list->InsertAtBottom(list, fmNewFileSpec("/r", hl.c_str(), ll.c_str()));
  std::vector<llNode_t*> nodes;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) nodes.push_back(n);
  qsort(nodes.data(), nodes.size(), sizeof(llNode_t*), nodeCompare);
  std::vector<std::string> out;
  for (size_t i = nodes.size(); i-- > 0;) {
    auto* s = static_cast<fileSpec_t*>(nodes[i]->data);
    out.push_back(std::string(s->hl) + s->ll);
  }
  delete_LinkedList(list);
  return out;
}

TEST(NodeCompare, DeeperDirectoriesFirstAndEqualDepthsByName) {
  mpPoolInit();
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> dirs;
    std::vector<std::string> order;
  } rows[] = {
      {"a chain given top first", {{"", "/a"}, {"/a/b", "/c"}, {"/a", "/b"}}, {"/a/b/c", "/a/b", "/a"}},
      {"equal depth: the greater name first", {{"", "/x"}, {"", "/y"}}, {"/y", "/x"}},
      {"mixed", {{"", "/y"}, {"/x", "/z"}, {"", "/x"}, {"/y", "/a"}},
       {"/y/a", "/x/z", "/y", "/x"}},
      {"a prefix is shallower", {{"", "/ab"}, {"/a", "/b"}, {"", "/a"}}, {"/a/b", "/ab", "/a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(deletionOrder(row.dirs), row.order);
  }
}

}  // namespace
