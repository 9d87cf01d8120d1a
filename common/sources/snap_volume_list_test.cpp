/*
 * Checks the list functions on nodes built on the stack from string literals, and on heap copies
 * made from them. Lists are compared as "source>target" strings, so one comparison covers both
 * content and order. Only copies go to freeSnapList, because the literal nodes own neither their
 * memory nor their texts.
 */
#include "common/sources/snap_volume_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/sources/sources_constants.h"

namespace {

// A node whose texts are string literals: the caller's, never freed here.
kvdSnapVolumeList_t node(const char* src, const char* tgt) {
  kvdSnapVolumeList_t n;
  // Also sets next to null, so a single node is already a complete list.
  initSnapList(&n);
  n.srcVolName = const_cast<char*>(src);
  n.tgtVolName = const_cast<char*>(tgt);
  return n;
}

std::vector<std::string> sources(const kvdSnapVolumeList_t* list) {
  std::vector<std::string> names;
  for (; list != nullptr; list = list->next)
    names.push_back(std::string(list->srcVolName ? list->srcVolName : "(null)") + ">" +
                    (list->tgtVolName ? list->tgtVolName : "(null)"));
  return names;
}

// A list of copies to start from.
kvdSnapVolumeList_t* copied(std::vector<kvdSnapVolumeList_t> nodes) {
  // The vector is a parameter by value, so the links point into this function's own copy and hold
  // until it returns. Writing i + 1 < size keeps an empty vector from wrapping round.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  kvdSnapVolumeList_t* out = nullptr;
  EXPECT_EQ(CopySnapList(nodes.empty() ? nullptr : &nodes[0], &out, 0), 0);
  return out;
}

TEST(SnapVolumeList, AppendRulesSkipIdenticalNodesAndRefuseAConflictWholesale) {
  // Every row starts from the list /a>/s1, /b>/s2 and gives the expected code and the list
  // afterwards; for 6054 that is the unchanged list.
  const struct {
    std::vector<kvdSnapVolumeList_t> add;
    int rc;
    std::vector<std::string> after;
    const char* why;
  } cases[] = {
      {{node("/a", "/s1")}, 0, {"/a>/s1", "/b>/s2"}, "present already: nothing added"},
      {{node("/a", "/other")}, 6054, {"/a>/s1", "/b>/s2"}, "same source, another target"},
      {{node("/c", "/s2")}, 6054, {"/a>/s1", "/b>/s2"}, "same target, another source"},
      {{node("/c", "/s3"), node("/c", "/s3")}, 0, {"/a>/s1", "/b>/s2", "/c>/s3"},
       "a duplicate within the request is skipped"},
      {{node("/c", "/s3"), node("/c", "/s4")}, 6054, {"/a>/s1", "/b>/s2"},
       "a conflict within the request drops the whole request"},
      {{node("/c", nullptr)}, 0, {"/a>/s1", "/b>/s2", "/c>(null)"}, "no target: the default"},
  };
  for (const auto& c : cases) {
    kvdSnapVolumeList_t* list = copied({node("/a", "/s1"), node("/b", "/s2")});
    // The row is const, and the links must point to elements of the same vector, so the nodes are
    // copied before they are linked.
    std::vector<kvdSnapVolumeList_t> add = c.add;
    for (size_t i = 0; i + 1 < add.size(); ++i) add[i].next = &add[i + 1];
    EXPECT_EQ(CopySnapList(&add[0], &list, 1), c.rc) << c.why;
    EXPECT_EQ(sources(list), c.after) << c.why;
    freeSnapList(list, 1);
  }
}

TEST(SnapVolumeList, WithoutAppendEveryNodeIsCopiedAndANullSourceLeavesTheResult) {
  // Appending these two would give 6054, as they share a source but differ in target; append 0
  // makes no such check.
  std::vector<kvdSnapVolumeList_t> nodes = {node("/a", "/s"), node("/a", "/t")};
  nodes[0].next = &nodes[1];
  kvdSnapVolumeList_t* out = nullptr;
  EXPECT_EQ(CopySnapList(&nodes[0], &out, 0), 0);
  EXPECT_EQ(sources(out), (std::vector<std::string>{"/a>/s", "/a>/t"}));
  kvdSnapVolumeList_t* kept = out;
  // The null source returns before the result is touched, even though append is 0.
  EXPECT_EQ(CopySnapList(nullptr, &out, 0), 0);
  EXPECT_EQ(out, kept);
  freeSnapList(out, 1);
}

TEST(SnapVolumeList, ACopyOwnsItsTextsTurnsEmptyOnesToNullAndTakesTheThirdPairOnlyWithText4) {
  kvdSnapVolumeList_t n = node("/src", "");
  char mount[] = "/mnt";
  n.mountPointName = mount;
  n.srcText2 = const_cast<char*>("");
  n.version = 3;
  n.pair1[1] = 11;
  n.number1 = 12;
  n.number4 = 13;
  n.pair3[0] = 99;
  kvdSnapVolumeList_t other = node("/x", nullptr);
  // Gives the source a successor, so that the null next checked below shows the copy stands alone.
  n.next = &other;
  kvdSnapVolumeList_t* copy = nullptr;
  ASSERT_EQ(copyOneSnapElement(&n, &copy), 0);
  ASSERT_NE(copy, nullptr);
  // A different address with the same text: the copy has its own memory.
  EXPECT_NE(copy->srcVolName, n.srcVolName);
  EXPECT_STREQ(copy->srcVolName, "/src");
  EXPECT_STREQ(copy->mountPointName, "/mnt");
  EXPECT_EQ(copy->tgtVolName, nullptr);
  EXPECT_EQ(copy->srcText2, nullptr);
  EXPECT_EQ(copy->next, nullptr);
  EXPECT_EQ(copy->version, 3);
  EXPECT_EQ(copy->pair1[1], 11u);
  EXPECT_EQ(copy->number1, 12u);
  EXPECT_EQ(copy->number4, 13);
  // 99 was set in the source but is not taken over while text4 is null; once text4 is set below,
  // it is.
  EXPECT_EQ(copy->pair3[0], 0u);
  freeSnapList(copy, 1);

  n.text4 = const_cast<char*>("t4");
  ASSERT_EQ(copyOneSnapElement(&n, &copy), 0);
  EXPECT_EQ(copy->pair3[0], 99u);
  EXPECT_STREQ(copy->text4, "t4");
  freeSnapList(copy, 1);

  // Any recognisable non-null value would do here; it shows that a null node leaves *copy as it
  // was.
  kvdSnapVolumeList_t* untouched = reinterpret_cast<kvdSnapVolumeList_t*>(&n);
  EXPECT_EQ(copyOneSnapElement(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, &n);
}

TEST(SnapVolumeList, FreeWithoutNodesFreesTheTextsAndKeepsTheNodes) {
  kvdSnapVolumeList_t* list = copied({node("/a", "/s"), node("/b", "/t")});
  kvdSnapVolumeList_t* second = list->next;
  freeSnapList(list, 0);
  EXPECT_EQ(list->srcVolName, nullptr);
  EXPECT_EQ(list->tgtVolName, nullptr);
  EXPECT_EQ(second->srcVolName, nullptr);
  EXPECT_EQ(list->next, second);
  // The nodes outlived freeSnapList with freeNodes 0, so they are released one by one here.
  vltFree(second, __FILE__, __LINE__);
  vltFree(list, __FILE__, __LINE__);
}

TEST(SnapVolumeList, MembershipNeedsBothNamesAndFlagsAHalfMatch) {
  kvdSnapVolumeList_t* list = copied({node("/a", "/s"), node("/b", nullptr)});
  const struct {
    kvdSnapVolumeList_t probe;
    // /b has no target on either side, which is a half match and not an identical node: 0 with
    // conflict 1.
    int in, conflict;
  } cases[] = {{node("/a", "/s"), 1, 0}, {node("/a", "/t"), 0, 1}, {node("/z", "/s"), 0, 1},
               {node("/b", nullptr), 0, 1}, {node("/z", "/y"), 0, 0}};
  for (const auto& c : cases) {
    // Starts at -1, a value the function does not set, so a 0 shows that it was really written.
    int conflict = -1;
    EXPECT_EQ(IsSnapNodeInList(list, &c.probe, &conflict), c.in) << c.probe.srcVolName;
    EXPECT_EQ(conflict, c.conflict) << c.probe.srcVolName;
  }
  freeSnapList(list, 1);
}

TEST(SnapVolumeList, ConcatAndAppendHangTheSecondBehindTheLastNode) {
  // These nodes live on the stack and are only linked, so the lists must not be freed.
  kvdSnapVolumeList_t a = node("/a", nullptr), b = node("/b", nullptr), c = node("/c", nullptr);
  EXPECT_EQ(concatSnapList(nullptr, &a), &a);
  EXPECT_EQ(concatSnapList(&a, &b), &a);
  kvdSnapVolumeList_t* head = &a;
  EXPECT_EQ(appendElementToSnapList(&c, &head), 0);
  // The append had to walk past /b to reach the end, and the head stayed /a.
  EXPECT_EQ(sources(head), (std::vector<std::string>{"/a>(null)", "/b>(null)", "/c>(null)"}));
  kvdSnapVolumeList_t* empty = nullptr;
  appendElementToSnapList(&c, &empty);
  EXPECT_EQ(empty, &c);
}

}  // namespace
