// The names of a NAS backup: the file-space part of an option value, the
// search of a NAS list and the domain iterator over operands, a given file
// system or a server option list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/sources/nas_object.h"

namespace {

// A NAS list of entries whose option value (and file-space name) is each
// text, in order.
struct NasList {
  explicit NasList(const std::vector<std::string>& values) {
    list = new_LinkedList(StandardFreeDestructor, 0);
    for (const std::string& v : values) {
      auto* e = static_cast<nasListEntry_t*>(vltCalloc(1, sizeof(nasListEntry_t), __FILE__, __LINE__));
      snprintf(e->resp.optionValue, sizeof e->resp.optionValue, "%s", v.c_str());
      snprintf(e->resp.fsName, sizeof e->resp.fsName, "fs:%s", v.c_str());
      list->InsertAtBottom(list, e);
    }
  }
  ~NasList() { delete_LinkedList(list); }
  LinkedList_t* list;
};

std::string name(const char* value, const char* node) {
  char* v = value != nullptr ? strdup(value) : nullptr;
  char* n = node != nullptr ? strdup(node) : nullptr;
  char* got = getNasFSName(v, n);
  std::string out = got == nullptr ? "(null)" : got;
  free(v);
  free(n);
  return out;
}

TEST(NasNames, TheFileSpacePartOfAnOptionValue) {
  struct Case {
    const char* value;
    const char* node;
    const char* expected;
  } cases[] = {
      {"/vol/a", "nas1", "/vol/a"},      // absolute: the value itself
      {"NAS1/vol/b", "nas1", "/vol/b"},  // the node, in any case, then a path
      {"nas1/vol/b", "NAS1", "/vol/b"},
      {"NAS1", "nas1", "(null)"},        // the node without a path
      {"other/vol/c", "nas1", "(null)"},  // another node
      {nullptr, "nas1", "(null)"},
      {"/vol/a", nullptr, "(null)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name(c.value, c.node), c.expected) << (c.value ? c.value : "null");
}

TEST(NasNames, SearchFindsAnOptionValueCaseBlindOnlyWhenAsked) {
  NasList values({"/vol/x", "/all-nas"});
  char upper[] = "/ALL-NAS";
  EXPECT_EQ(SearchFSInList(values.list, upper, 1, kNasSearchOptionValue), 1);
  EXPECT_EQ(SearchFSInList(values.list, upper, 0, kNasSearchOptionValue), 0);
  char fs[] = "fs:/vol/x";
  EXPECT_EQ(SearchFSInList(values.list, fs, 0, kNasSearchFsName), 1);
  EXPECT_EQ(SearchFSInList(values.list, fs, 0, kNasSearchOptionValue), 0);
  char empty[] = "";
  EXPECT_EQ(SearchFSInList(values.list, empty, 1, kNasSearchOptionValue), 0);
  EXPECT_EQ(SearchFSInList(nullptr, upper, 1, kNasSearchOptionValue), 0);
}

TEST(NasNames, SearchOfPlainTexts) {
  LinkedList_t* texts = new_LinkedList(nullptr, 0);
  char a[] = "/vol/a", b[] = "/vol/b";
  texts->InsertAtBottom(texts, a);
  texts->InsertAtBottom(texts, b);
  char wanted[] = "/VOL/B";
  EXPECT_EQ(SearchFSInList(texts, wanted, 1, kNasSearchText), 1);
  delete_LinkedList(texts);
}

// Every name the iterator yields, then its last code.
struct Walk {
  std::vector<std::string> names;
  int last = 0;
};

Walk walk(unsigned count, cliType_t type, std::vector<std::string> operands, const char* fsName,
          LinkedList_t* list) {
  std::vector<char*> pointers;
  for (std::string& o : operands) pointers.push_back(o.data());
  nasDomainIterator_t it{};
  char node[] = "nas1";
  std::string fs = fsName;
  Walk w;
  int rc = StartNasDomainIterator(&it, count, type, pointers.empty() ? nullptr : pointers.data(),
                                  node, fs.data(), list, kNasSearchOptionValue);
  for (int guard = 0; guard < 20; ++guard) {
    if (rc != 0 && rc != kNasRcEmptyOperand) break;
    w.names.push_back(std::string(it.current) + (rc == kNasRcEmptyOperand ? " (935)" : ""));
    rc = GetNextNasDomain(&it);
  }
  w.last = rc;
  return w;
}

TEST(NasDomainIterator, AnOptionListIsWalkedFromItsEndSkippingOtherNodes) {
  NasList domain({"/vol/a", "NAS1/vol/b", "other/vol/c"});
  Walk w = walk(0, CLBackup, {}, "", domain.list);
  EXPECT_EQ(w.names, (std::vector<std::string>{"/vol/b", "/vol/a"}));
  EXPECT_EQ(w.last, kNasRcNoMore);
}

TEST(NasDomainIterator, OperandsOnTheCommandLineAnEmptyOneGives935WithItself) {
  Walk w = walk(2, CLBackup, {"/vol/x", ""}, "/vol/x", nullptr);
  EXPECT_EQ(w.names, (std::vector<std::string>{"/vol/x", " (935)"}));
  EXPECT_EQ(w.last, kNasRcNoMore);
}

TEST(NasDomainIterator, BracesAreNotParsedOnThisPlatform) {
  // The bracket parser copies: the whole operand is the name.
  Walk w = walk(1, CLBackup, {"{/vol/y}"}, "{/vol/y}", nullptr);
  EXPECT_EQ(w.names, (std::vector<std::string>{"{/vol/y}"}));
}

TEST(NasDomainIterator, TheWebClientGetsTheGivenNameOnly) {
  NasList domain({"/vol/a"});
  for (cliType_t type : {DIWebClient, DIJavaGUI}) {
    Walk w = walk(0, type, {}, "/vol/given", nullptr);
    EXPECT_EQ(w.names, (std::vector<std::string>{"/vol/given"}));
    EXPECT_EQ(w.last, kNasRcNoMore);
  }
}

TEST(NasDomainIterator, InvalidInputAndAListWithoutAName) {
  nasDomainIterator_t it{};
  char node[] = "nas1", empty[] = "";
  EXPECT_EQ(StartNasDomainIterator(&it, 0, CLBackup, nullptr, node, nullptr, nullptr,
                                   kNasSearchOptionValue), -1);
  EXPECT_EQ(StartNasDomainIterator(&it, 0, CLBackup, nullptr, node, empty, nullptr,
                                   kNasSearchOptionValue), -1);
  NasList none({});
  EXPECT_EQ(StartNasDomainIterator(&it, 0, CLBackup, nullptr, node, empty, none.list,
                                   kNasSearchOptionValue), -1);
  NasList others({"other/vol/c"});
  EXPECT_EQ(StartNasDomainIterator(&it, 0, CLBackup, nullptr, node, empty, others.list,
                                   kNasSearchOptionValue), -1);
}

}  // namespace
