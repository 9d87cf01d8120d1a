#include "common/sources/group_members.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/core/linked_list.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/sources/group_leader.h"
#include "common/sources/group_table.h"
#include "common/verbs/attrib_net.h"

namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real catalogue, and a trace of the group classes the case reads back.
class WithErrorLog : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    ASSERT_EQ(trEnable("GROUPS", 1), 0);
    ASSERT_EQ(trEnable("FS", 1), 0);
    ASSERT_EQ(trBegin((dir.path() + "/trace.out").c_str(), 0), 0);
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    log_capture::ensureMessageSystem();
    logPath = dir.path() + "/error.log";
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    nlterm();
    destroyNlsGlobalObject();
    TraceCase::TearDown();
  }
  // What was traced: the numbered messages of the group classes among it.
  std::string logged() {
    return fileBytes(dir.path() + "/trace.out");
  }
  nlsObject_t* obj = nullptr;
  std::string logPath;
};

TEST(GroupMembers, TheGroupSpecificationNamesTheVirtualFileSpaceAndTheMember) {
  fileSpec_t* spec = fmNewFileSpec("/old", "/some/path", "/name");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(baSetGroupFileSpecName(spec, "/VFS", nullptr, "GROUP1"), 0);
  EXPECT_STREQ(spec->fs, "/VFS");
  EXPECT_STREQ(spec->hl, "");
  EXPECT_STREQ(spec->ll, "/GROUP1");
  // A member group of a file space: its name follows the delimiter.
  ASSERT_EQ(baSetGroupFileSpecName(spec, "/VFS", "/p", "/home"), 0);
  EXPECT_STREQ(spec->hl, "/p");
  EXPECT_STREQ(spec->ll, "//home");
  EXPECT_EQ(baSetGroupFileSpecName(nullptr, "/VFS", nullptr, "G"), 109);
  EXPECT_EQ(baSetGroupFileSpecName(spec, nullptr, nullptr, "G"), 109);
  fmDeleteFileSpec(spec);
}

// ---- The check of a group's file list ------------------------------------------

class FileListCheck : public WithErrorLog {
 protected:
  void SetUp() override {
    WithErrorLog::SetUp();
    for (int i = 0; i < 10; ++i) {
      std::string name = dir.path() + "/f" + std::to_string(i);
      std::ofstream(name) << "content " << i;
      files.push_back(name);
    }
    listName = dir.path() + "/list";
  }
  void writeList(const std::vector<std::string>& names) {
    std::ofstream out(listName);
    for (const std::string& n : names) out << n << "\n";
  }
  std::vector<std::string> files;
  std::string listName;
};

TEST_F(FileListCheck, AnyChangeOfTheListOrItsFilesKeepsTheGroupFromClosing) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&, const std::vector<std::string>&)> change;
    int want;
    const char* reported;  // a message the error log must hold, or ""
  } cases[] = {
      {"unchanged", [](auto&, auto&) {}, 0, ""},
      {"a file deleted in the middle",
       [](auto& names, auto&) { names.erase(names.begin() + 4); }, 990, "VLM9065"},
      {"the last file lost", [](auto& names, auto&) { names.pop_back(); }, 990, ""},
      {"every file lost", [](auto& names, auto&) { names.clear(); }, 990, ""},
      {"a file gained that sorts last",
       [this](auto& names, auto&) {
         std::ofstream(dir.path() + "/zz") << "new";
         names.push_back(dir.path() + "/zz");
       },
       990, ""},
      {"a file's modification time changed",
       [](auto&, auto& all) {
         struct utimbuf t = {1000000000, 1000000000};
         ASSERT_EQ(utime(all[2].c_str(), &t), 0);
       },
       990, "VLM9062"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names = files;
    writeList(names);
    LinkedList_t* snapshot = new_LinkedList(StandardFreeDestructor, 0);
    ASSERT_EQ(BuildAttribList(listName.c_str(), snapshot), 0);
    EXPECT_EQ(snapshot->GetNumItems(snapshot), 10u);
    c.change(names, files);
    writeList(names);
    EXPECT_EQ(CompareLists(snapshot, listName.c_str()), c.want);
    if (c.reported[0] != '\0') {
      EXPECT_NE(logged().find(c.reported), std::string::npos) << logged();
    }
    delete_LinkedList(snapshot);
    // Put the files back as they were for the next case.
    for (size_t i = 0; i < files.size(); ++i) std::ofstream(files[i]) << "content " << i;
  }
}

TEST_F(FileListCheck, AListThatCannotBeReadIsNoSnapshot) {
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  EXPECT_EQ(BuildAttribList((dir.path() + "/none").c_str(), list), 104);
  writeList({files[0], dir.path() + "/missing", files[1]});
  EXPECT_EQ(BuildAttribList(listName.c_str(), list), 104);  // stops at the missing file
  EXPECT_EQ(list->GetNumItems(list), 1u);
  EXPECT_EQ(CompareLists(list, (dir.path() + "/none").c_str()), 104);
  delete_LinkedList(list);
}

// ---- The group table and the steps that need no server -------------------------

TEST_F(WithErrorLog, TheTableFindsEntriesByIdOrNameAndNeitherIsAMistake) {
  groupTable_t table;
  ASSERT_EQ(table.isConstructed(), 1);
  EXPECT_EQ(table.gtFindItem(7, nullptr), nullptr);  // empty
  auto* a = new groupEntry_t("home", 1, 7, table.pool());
  auto* b = new groupEntry_t("data", 1, 8, table.pool());
  table.gtAddToTable(a);
  table.gtAddToTable(b);
  EXPECT_EQ(table.gtFindItem(8, "home"), b);  // the id wins
  EXPECT_EQ(table.gtFindItem(0, "home"), a);
  EXPECT_EQ(table.gtFindItem(0, "HOME"), nullptr);  // exact bytes
  EXPECT_EQ(table.gtFindGroup(&table, "data"), b);
  EXPECT_EQ(table.gtGetNextItem(nullptr), a);
  EXPECT_EQ(table.gtGetNextItem(a), b);
  EXPECT_EQ(table.gtGetNextItem(b), nullptr);
  EXPECT_EQ(table.gtFindItem(0, nullptr), nullptr);
  EXPECT_NE(logged().find("gtFindItem: no group id and no name given."), std::string::npos) << logged();
  delete a;
  delete b;
}

TEST(GroupRun, StepsThatEndBeforeTheServer) {
  // The file space SYSTEM STATE, in any case, of no system object.
  fileSpecPtr spec(fmNewFileSpec("System State", "", "/G"));
  backupSpec* none = nullptr;
  Attrib attr{};
  EXPECT_EQ(baOpenGroup(nullptr, none, spec.get(), &attr, kObjTypeGroupBase, nullptr, nullptr),
            kRcGroupSystemState);
  // A close of no open group has nothing to do.
  LinkedList_t* requests = new_LinkedList(DeleteGroupReqEntryData, 0);
  EXPECT_EQ(DoCloseGroup(nullptr, requests), 0);
  EXPECT_EQ(DoRemoveGroup(nullptr, requests), 0);
  delete_LinkedList(requests);
}

// ---- The object information of a leader -----------------------------------------

// The first bytes of the block: the attribute header as the wire carries it.
void expectHeader(const uint8_t* b, const Attrib& a) {
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[1], 9);
  EXPECT_EQ(b[2], 22);
  EXPECT_EQ((b[3] << 8) | b[4], 114);  // the platform part's length
  EXPECT_EQ(b[7], a.client);
  EXPECT_EQ(b[15], a.size & 0xFF);
  EXPECT_EQ((b[16] << 8) | b[17], a.type);
}

TEST(GroupObjectInfo, CaseMapsFollowOnlyOnAFileSpaceThatIgnoresCase) {
  Attrib a{};
  a.client = 1;
  a.size = 0x1234;
  a.type = 2;
  struct Case {
    const char* what;
    size_t pathLength;
    bool caseSensitive;
    std::vector<uint8_t> behindRecord;  // the bytes behind the 136-byte record, up to the maps
    size_t length;
  } cases[] = {
      // A name of small letters only maps to one byte.
      {"case-sensitive", 1024, true, {}, 136},
      {"a path of 1,024 bytes", 1024, false, {1}, 136 + 1 + 1 + 1},
      {"a path of 1,025 bytes", 1025, false, {0xFF, 0, 0, 0, 1}, 136 + 5 + 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "/" + std::string(c.pathLength - 1, 'a');
    fileSpecPtr spec(fmNewFileSpec("/VFS", path.c_str(), "/f"));
    spec->tsaType = 0;
    spec->nameSpace = c.caseSensitive ? 2 : 1;
    uint8_t block[kMaxObjInfoSize];
    uint32_t length = 0;
    ASSERT_EQ(baGroupObjInfo(spec.get(), &a, block, &length), 0);
    EXPECT_EQ(length, c.length);
    expectHeader(block, a);
    for (size_t i = 0; i < c.behindRecord.size(); ++i) {
      EXPECT_EQ(block[136 + i], c.behindRecord[i]) << i;
    }
    // The leader goes under the names its maps were made from.
    EXPECT_EQ(spec->ll[1], c.caseSensitive ? 'f' : 'F');
  }
}

}  // namespace
