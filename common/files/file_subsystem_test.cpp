/*
 * Exercises the file subsystem record, the system-object bitmap lookup and the redundancy check
 * against the real platform layer, and swaps in seams where a call has to be seen or its result
 * chosen. The cases share the process-wide record and one log of seam calls, so the base fixture
 * saves the record, initialises it afresh and empties the log before each case. The derived
 * fixture adds a list of names and owns the file specs that its cases create.
 */
#include "common/files/file_subsystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/system_object_support.h"
#include "common/messages/trace_test_support.h"

namespace {

// Every case starts from the record as start-up leaves it and puts the
// platform's real answers back afterwards.
class FileSubsystemInfo : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    saved = *getFileSubsystemInfoHandle();
    // A failed init ends SetUp here, and the case body is then not run on a half-prepared record.
    ASSERT_EQ(FileSubsystemInit(), 0);
    calls().clear();
  }
  void TearDown() override {
    // Undone in reverse order of SetUp: seams and record go back before the trace fixture closes
    // down.
    files::fsubSetPlatformSeams(nullptr);
    *getFileSubsystemInfoHandle() = saved;
    trace_test::TraceCase::TearDown();
  }
  // Static, so the seam lambdas can reach the log without capturing anything; a lambda with
  // captures would not convert to the plain function pointers of the seam table.
  static std::vector<std::string>& calls() {
    static std::vector<std::string> seen;
    return seen;
  }
  fileSybsystemInfo_t saved{};
};

TEST_F(FileSubsystemInfo, ClusterIsEnabledOnlyAsANodeWithServicesAvailable) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  ASSERT_EQ(info, getFileSubsystemInfoHandle());
  struct Case {
    int node;
    uint32_t available;
    bool enabled;
  };
  // The last row, 7 and 3, shows that any non-zero value counts as set, while the getters still
  // hand back the number itself.
  const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}, {7, 3, true}};
  for (const Case& c : cases) {
    fsubSetClusterNodeFlag(c.node);
    info->clusterAvailable = c.available;
    EXPECT_EQ(fsubIsClusterEnabled(), c.enabled) << c.node << " " << c.available;
    EXPECT_EQ(fsubIsClusterAvailable(), static_cast<int>(c.available));
    EXPECT_EQ(IsClusterNode(), c.node);
  }
  info->clusterRC = 4605;
  info->clusterRS = -3;
  strcpy(info->clusterName, "NodeA");
  EXPECT_EQ(fsubGetClusterRC(), 4605);
  EXPECT_EQ(fsubGetClusterRS(), -3);
  EXPECT_EQ(fsubGetClusterName(), info->clusterName);
}

TEST_F(FileSubsystemInfo, InitClearsTheWholeRecordAndMarksItDone) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  // A non-zero fill makes a field that the init forgot show up in the comparison below.
  memset(info, 0x5A, sizeof *info);
  ASSERT_EQ(FileSubsystemInit(), 0);
  fileSybsystemInfo_t expected;
  // Filled with memset and not by an initialiser, because memcmp also compares padding bytes and
  // those must be zero on both sides.
  memset(&expected, 0, sizeof expected);
  expected.initDone = 1;
  // Cluster start-up is deferred here: the platform initialisation sets up
  // nothing, so every other byte is clear.
  EXPECT_EQ(memcmp(info, &expected, sizeof expected), 0);
  EXPECT_EQ(fsubIsCaseSensitiveAware(), 0);
  EXPECT_EQ(FileSubsystemPostInit(), 0);
  EXPECT_EQ(FileSubsystemTerm(), 0);
}

TEST_F(FileSubsystemInfo, ClusterEnvironmentIsSetUpOnlyByTheFirstCheck) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  ASSERT_EQ(fsubCheckClusterInit(), 0);
  EXPECT_EQ(info->clusterInitDone, 1u);
  // Comes from the platform's own set-up, which runs here since no seam is in place.
  EXPECT_EQ(fsubGetClusterRC(), 4605);
  EXPECT_EQ(fsubIsClusterAvailable(), 0);
  EXPECT_EQ(info->clusterHandle, nullptr);
  EXPECT_FALSE(fsubIsClusterEnabled());

  // A second check asks the platform nothing: what the first left stays.
  info->clusterRC = 77;
  EXPECT_EQ(fsubCheckClusterInit(), 0);
  EXPECT_EQ(fsubGetClusterRC(), 77);

  // The first check gives the set-up's own result; later ones give 0.
  ASSERT_EQ(FileSubsystemInit(), 0);
  files::fsubPlatformSeams seams{};
  seams.initClusterEnv = [] {
    calls().push_back("init");
    // Any non-zero result would do; it must differ from the 0 that later checks give.
    return 5;
  };
  files::fsubSetPlatformSeams(&seams);
  EXPECT_EQ(fsubCheckClusterInit(), 5);
  EXPECT_EQ(fsubCheckClusterInit(), 0);
  EXPECT_EQ(fsubCheckClusterInit(), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"init"});
}

TEST_F(FileSubsystemInfo, ClusterNameIsGivenLowerCased) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  strcpy(info->clusterName, "NodeA");
  char out[68];
  // With the filler in place a missing terminator would read as "nodea" followed by x's and fail
  // the comparison.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(GetClusterName(out), 0);
  EXPECT_STREQ(out, "nodea");
  EXPECT_STREQ(fsubGetClusterName(), "NodeA");

  // A name that fills the field without its terminator is cut, not read past.
  memset(info->clusterName, 'Q', sizeof info->clusterName);
  memset(out, 'x', sizeof out);
  EXPECT_EQ(GetClusterName(out), 0);
  // All 68 bytes hold 'Q', so 67 letters and a terminator are what fit into out.
  EXPECT_EQ(std::string(out), std::string(67, 'q'));
}

TEST_F(FileSubsystemInfo, EachSetterWritesItsOwnFieldOnly) {
  struct Case {
    void (*set)(int);
    int (*get)(void);
    // The member pointer lets one loop check setter, getter and field together, so a pair that
    // agreed on a wrong field would still be caught.
    uint32_t fileSybsystemInfo_t::*field;
  };
  const Case cases[] = {
      {fsubSetClusterNodeFlag, IsClusterNode, &fileSybsystemInfo_t::clusterNode},
      {fsubSetClusterDisksOnlyFlag, fsubClusterDisksOnly, &fileSybsystemInfo_t::clusterDisksOnly},
      {fsubSetCaseSensitiveAware, fsubIsCaseSensitiveAware,
       &fileSybsystemInfo_t::caseSensitiveAware},
      {SetLogicalFileGroupingFlag, nullptr, &fileSybsystemInfo_t::logicalGrouping},
  };
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  for (const Case& c : cases) {
    fileSybsystemInfo_t before;
    memcpy(&before, info, sizeof before);
    c.set(1);
    EXPECT_EQ(info->*c.field, 1u);
    // Logical grouping has no getter in the table, so its row checks the field alone.
    if (c.get != nullptr) {
      EXPECT_EQ(c.get(), 1);
    }
    fileSybsystemInfo_t others;
    memcpy(&others, info, sizeof others);
    // Zero is what the field held before, as the init cleared it and each earlier row set its own
    // back to 0. With it blanked, any remaining difference means the setter touched something
    // else.
    others.*c.field = 0;
    EXPECT_EQ(memcmp(&others, &before, sizeof before), 0);
    c.set(0);
    EXPECT_EQ(memcmp(info, &before, sizeof before), 0);
  }
  EXPECT_EQ(GetSupportedObjTypes(), 0u);
  EXPECT_EQ(IsSupportedObjType(1), 0);
}

TEST_F(FileSubsystemInfo, SystemObjectTypeAsksThePlatformOnlyWhenItsBitIsSet) {
  files::fsubPlatformSeams seams{};
  seams.sysObjAvailable = [](uint8_t type) {
    calls().push_back(std::to_string(type));
    return 3;
  };
  files::fsubSetPlatformSeams(&seams);
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  struct Case {
    uint8_t type;
    int byte;
    uint8_t bit;
  };
  // Type 9 lies in byte 9 / 8 = 1 with bit 0x80 >> 1 = 0x40; type 20 lies in byte 2 with 0x80 >> 4
  // = 0x08. Types 0, 7 and 31 take the ends of the range.
  const Case cases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {9, 1, 0x40}, {20, 2, 0x08}, {31, 3, 0x01}};
  for (const Case& c : cases) {
    memset(info->sysObjBitmap, 0xFF, sizeof info->sysObjBitmap);
    // Every bit but the type's own is set, so a lookup that used a wrong byte or bit would get
    // through to the seam.
    info->sysObjBitmap[c.byte] = static_cast<uint8_t>(~c.bit);
    calls().clear();
    EXPECT_EQ(IsSupportedSystemObjType(c.type), 0) << int(c.type);
    EXPECT_TRUE(calls().empty()) << int(c.type);

    memset(info->sysObjBitmap, 0, sizeof info->sysObjBitmap);
    // The reverse: its own bit alone is enough, and the platform's 3 comes back unchanged.
    info->sysObjBitmap[c.byte] = c.bit;
    EXPECT_EQ(IsSupportedSystemObjType(c.type), 3) << int(c.type);
    EXPECT_EQ(calls(), std::vector<std::string>{std::to_string(c.type)});
  }

  // Types past the bitmap have no bit, whatever the bytes after it hold.
  memset(info->sysObjBitmap, 0xFF, sizeof info->sysObjBitmap);
  // The handle directly follows the four bitmap bytes in a 64-bit layout, so an unchecked lookup
  // of type 32 would read byte 4 and find its bit set.
  info->clusterHandle = reinterpret_cast<void*>(~uintptr_t{0});
  calls().clear();
  for (int type : {32, 33, 40, 63, 255})
    EXPECT_EQ(IsSupportedSystemObjType(static_cast<uint8_t>(type)), 0) << type;
  EXPECT_TRUE(calls().empty());
  info->clusterHandle = nullptr;

  // The platform itself has no system object available.
  files::fsubSetPlatformSeams(nullptr);
  // The bitmap is still all ones, so this 0 is the platform's answer and not a missing bit.
  EXPECT_EQ(IsSupportedSystemObjType(0), 0);
}

// ---- the redundancy check -------------------------------------------------------------------

char* dupName(const std::string& text) {
  char* copy = static_cast<char*>(vltMalloc(text.size() + 1, __FILE__, __LINE__));
  // The text may be a temporary that ends with the call, so the list gets a copy of its own,
  // terminator included.
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

class Redundancy : public FileSubsystemInfo {
 protected:
  void SetUp() override {
    FileSubsystemInfo::SetUp();
    names = new_LinkedList(StandardFreeDestructor, 0);
    ASSERT_NE(names, nullptr);
  }
  void TearDown() override {
    for (fileSpec_t* spec : specs) fmDeleteFileSpec(spec);
    delete_LinkedList(names);
    FileSubsystemInfo::TearDown();
  }
  void list(const std::string& name) { names->InsertAtBottom(names, dupName(name)); }
  // Keeps each spec for TearDown to delete, so cases can create one inside a call and forget it.
  // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  fileSpec_t* spec(const std::string& fs, const std::string& hl, const std::string& ll) {
    fileSpec_t* made = fmNewFileSpec(fs.c_str(), hl.c_str(), ll.c_str());
    EXPECT_NE(made, nullptr);
    specs.push_back(made);
    return made;
  }
  LinkedList_t* names = nullptr;
  std::vector<fileSpec_t*> specs;
};

TEST_F(Redundancy, AListedNameIsSkippedAndANewOneGetsThePlatformsAnswer) {
  list("/etc/passwd");
  list("/usr/bin/ls");
  EXPECT_EQ(CheckRedundancy(spec("/", "/usr/bin", "/ls"), names), 144);
  // Byte for byte: another case or a longer name is another file.
  EXPECT_EQ(CheckRedundancy(spec("/", "/usr/bin", "/LS"), names), 0);
  EXPECT_EQ(CheckRedundancy(spec("/", "/usr/bin", "/lsof"), names), 0);
  // "/usr" and "/bin" join to "/usr/bin", the start of a listed name, which is not a match.
  EXPECT_EQ(CheckRedundancy(spec("/", "/usr", "/bin"), names), 0);
  EXPECT_EQ(names->GetNumItems(names), 2u);  // the platform adds nothing here

  files::fsubPlatformSeams seams{};
  seams.isHardLink = [](fileSpec_t* spec, void* list) {
    // Logs the joined name with the item count, which shows that the caller's own list reached the
    // seam.
    calls().push_back(std::string(spec->hl) + spec->ll + " " +
                      std::to_string(static_cast<LinkedList_t*>(list)->GetNumItems(
                          static_cast<LinkedList_t*>(list))));
    return 7;
  };
  files::fsubSetPlatformSeams(&seams);
  EXPECT_EQ(CheckRedundancy(spec("/", "/usr/bin", "/cp"), names), 7);
  EXPECT_EQ(CheckRedundancy(spec("/", "/etc", "/passwd"), names), 144);
  // One entry for two checks: "/etc/passwd" was found in the list, so the hard-link question was
  // not asked for it.
  EXPECT_EQ(calls(), std::vector<std::string>{"/usr/bin/cp 2"});
}

TEST_F(Redundancy, LongNamesAreComparedWhole) {
  // Far past the 1,291 bytes of a fixed area: two names alike in their first
  // 3,000 bytes stay two files.
  const std::string hl = "/" + std::string(2999, 'd');
  // The listed name has 3,000 + 1 + 1,500 + 1 = 4,502 bytes. The first check differs from it in
  // the last byte alone, the second is one byte shorter.
  list(hl + "/" + std::string(1500, 'f') + "A");
  EXPECT_EQ(CheckRedundancy(spec("/", hl, "/" + std::string(1500, 'f') + "B"), names), 0);
  EXPECT_EQ(CheckRedundancy(spec("/", hl, "/" + std::string(1500, 'f')), names), 0);
  EXPECT_EQ(CheckRedundancy(spec("/", hl, "/" + std::string(1500, 'f') + "A"), names), 144);
}

TEST_F(Redundancy, TracesTheFileAndTheOutcome) {
  traceToConsole();
  TR_FILELINK = 1;
  list("/d/x");
  // The file space "/data" shows in the first trace line but not in the match, so this spec equals
  // the listed "/d/x".
  EXPECT_EQ(CheckRedundancy(spec("/data", "/d", "/x"), names), 144);
  EXPECT_EQ(CheckRedundancy(spec("/data", "/d", "/y"), names), 0);
  // Switched off before the text is compared, so tracing does not carry over into later cases.
  TR_FILELINK = 0;
  EXPECT_EQ(trace_test::consoleText(),
            "Working with file </data/d/x>\n"
            "Skip file </d/x>\n"
            "Working with file </data/d/y>\n"
            "psIsHardLink for </d/y> returned <0>\n");
}

TEST_F(Redundancy, AnEmptyListHoldsNothingAndNullIsRefused) {
  EXPECT_EQ(CheckRedundancy(spec("/", "/a", "/b"), names), 0);
  // Both null checks come before the trace and the join, so neither argument is touched first.
  EXPECT_EQ(CheckRedundancy(nullptr, names), 109);
  EXPECT_EQ(CheckRedundancy(spec("/", "/a", "/b"), nullptr), 109);
}

}  // namespace
