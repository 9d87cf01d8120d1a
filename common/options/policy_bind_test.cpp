// Management-class binding over statement lists linked by hand and classes
// of a policy set filled from policy-set items: the binding table (function
// state, statements, name, flags -> state, class, copy group, source), the
// size binding and its message, directories, the exclusion test and the
// previews.
#include "common/options/policy_bind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/threads.h"

namespace {

using Bytes = std::string;

// The high byte goes first and the casts drop any bits above the low sixteen, so two(2010) gives
// the bytes 07 DA. The brace form builds a string of exactly two characters and therefore keeps
// zero bytes.
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
// The length counts the four header bytes too: item(4020, four(11)) is 00 08 0F B4 00 00 00 0B. It
// has sixteen bits, so the data, nested items included, must stay below 65532 bytes.
Bytes item(uint16_t code, const Bytes& data) {
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}
// The name goes in without a terminator; its end follows from the item's length. group(4000, "B",
// 11) nests a 5-byte name item and an 8-byte number item, which makes 17 bytes with its own
// header.
Bytes group(uint16_t kind, const char* name, uint32_t number) {
  return item(kind, item(4010, name) + item(4020, four(number)));
}

// STANDARD (the default, number 1: backup group 11, archive group 12),
// BKONLY (2: backup 21), ARONLY (3: archive 32), BIG (4: backup 41,
// archive 42).
const Bytes kPolicyItems =
    item(2010, "DOM") + item(2040, "STANDARD") + item(2050, four(1)) + item(2060, four(9)) +
    item(3000, item(3010, "STANDARD") + item(3020, four(1)) + group(4000, "B", 11) +
                   group(4001, "A", 12)) +
    item(3000, item(3010, "BKONLY") + item(3020, four(2)) + group(4000, "B", 21)) +
    item(3000, item(3010, "ARONLY") + item(3020, four(3)) + group(4001, "A", 32)) +
    item(3000, item(3010, "BIG") + item(3020, four(4)) + group(4000, "B", 41) +
                   group(4001, "A", 42));

constexpr uint16_t I = kIEModeInclude;
constexpr uint16_t X = kIEModeExclude;

// One statement as the lists hold it; mc names a class of the set (or null).
struct Stmt {
  uint16_t mode;
  uint8_t function;
  const char* pattern;
  // Binding copies just the low three bits into ruleKind, so a tag of 13 shows up as 5. The
  // previews hand out the tag through their own output argument.
  uint32_t tag = kIESrcOptFile;
  const char* mc = nullptr;
  // Compared with the objectType of the bind: an object of type 0x100 takes a statement of type
  // 0x100 or kPbSysObjAll, but not one of type 0x80.
  uint32_t sysObjType = 0;
  // The threshold of a size statement in bytes. Reaching it is enough: 100 binds an object of 100
  // bytes but not one of 99.
  uint64_t size = 0;
};

// Sentinels: fields the binding must leave alone in some cases.
constexpr uint32_t kOldClass = 77;
constexpr uint32_t kOldGroup = 88;
// The value fits the three bits of ruleKind, and no row of the binding table expects a deciding
// tag to produce it, so a 6 in a result shows that the field was not written.
constexpr uint32_t kOldRule = 6;

// A policy object wired to lists and class overrides that live in the fixture. The policy is given
// the addresses of the list heads and override slots, so a test can relink a list or change an
// override between two binds without registering anything again.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The policy is created by the member initializer, where no assertion can stop the test, so
    // the check comes here, before the first use.
    ASSERT_NE(policy, nullptr);
    // The size is passed in sixteen bits, so the whole item string must stay below 65536 bytes if
    // classes are added to it.
    ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(
                  policy, 21, reinterpret_cast<const uint8_t*>(kPolicyItems.data()),
                  static_cast<uint16_t>(kPolicyItems.size()), 0),
              0);
    // The buffer fills the secondary set; binding reads the node's own.
    std::swap(policy->primary, policy->secondary);
    // The lookup works only once the filled set is the primary one. The entry is named DEFAULT but
    // carries the numbers of STANDARD, which is why the tables below expect the name "DEFAULT"
    // together with class 1 and groups 11 and 12.
    ASSERT_NE(mc("DEFAULT"), nullptr);
    // The walks take walkLock from this object, so a test that locks lists.walkLock holds up every
    // walk made through this policy.
    policy->ieObject = &lists;
    // The address of the head pointer is registered, not the head itself: link() later frees the
    // entries and puts a new head in the same place, and the next bind must find it.
    policy->psqSetInclExcl(policy, kPsqFileInExList, &lists.fileInExList);
    policy->psqSetInclExcl(policy, kPsqDfsInExList, &lists.dfsFileInExList);
    policy->psqSetDirExcl(policy, kPsqDirExclList, &lists.dirExList);
    policy->psqSetSizeIncl(policy, &lists.sizeInclList);
    // The slot of a kind is its distance from kPsqOverRideArchMC. This needs the kinds from there
    // to kPsqOverRideBackMC to be consecutive and to fit the four slots of overrides;
    // setOverride() uses the same arithmetic.
    for (int kind = kPsqOverRideArchMC; kind <= kPsqOverRideBackMC; ++kind)
      policy->psqSetOverRideMC(policy, kind, &overrides[kind - kPsqOverRideArchMC]);
  }
  // The entries were allocated by the fixture and are freed here, and the heads are set to null
  // before the policy object that knows their addresses is deleted.
  void TearDown() override {
    freeList(lists.fileInExList);
    freeList(lists.dfsFileInExList);
    freeList(lists.sizeInclList);
    // An entry made by linkDir() is a single block without a separate pattern text, so one free()
    // per entry is enough, unlike in freeList(). The next pointer is read before its entry goes.
    for (mxDirExcl* e = lists.dirExList; e != nullptr;) {
      mxDirExcl* next = e->next;
      free(e);
      e = next;
    }
    lists.dirExList = nullptr;
    delete_PolicyObject(policy);
  }
  // Takes the head by reference and leaves it null, so the list can be filled again at once and a
  // second call does nothing. It frees the entry and its pattern copy; mcName points to a string
  // literal and mcBound into the policy set, so both are left alone.
  static void freeList(mxInclExcl*& list) {
    for (mxInclExcl* e = list; e != nullptr;) {
      mxInclExcl* next = e->next;
      free(e->iePattern);
      free(e);
      e = next;
    }
    list = nullptr;
  }

  // The pointer belongs to the policy set and is good only as long as that set. An unknown name
  // such as "NOSUCH" gives null, which the tables use for an include whose class does not exist.
  S_mclass* mc(const char* name) { return policy->psqGetMC(policy, name, 0); }

  // Builds one list entry the way the walk reads it: the pattern is compiled into a scratch buffer
  // first, because the size of the entry depends on the length of the compiled program. The caller
  // links the entry and freeList() releases it.
  mxInclExcl* compiled(const Stmt& s) {
    alignas(8) unsigned char program[kIEProgramSize];
    int length = 0;
    specialchars set{};
    // A pattern for the NAS function must be compiled with the special characters that the NAS
    // walk matches with; patterns of the other functions use selector 0, also when a NAS walk
    // later reads them.
    unsigned char selector = s.function == kIEFuncNas ? kMxSelectNas : 0;
    // The function returns a pointer, so the ASSERT macros, which return without a value, cannot
    // be used here.
    EXPECT_EQ(mxCompile(s.pattern, program, sizeof program, &length, &set, selector), 0)
        << s.pattern;
    // Entry and program share one block, so a single free() releases both. The zeroed memory also
    // gives a null next pointer and a null mcBound, which an exclude keeps.
    auto* e = static_cast<mxInclExcl*>(calloc(1, sizeof(mxInclExcl) + length));
    memcpy(e->program(), program, length);
    e->mode = s.mode;
    e->function = s.function;
    e->sourceTag = s.tag;
    // A heap copy is required because freeList() frees this pointer.
    e->iePattern = strdup(s.pattern);
    e->ownText = 1;
    e->sysObjType = s.sysObjType;
    e->sizeThreshold = s.size;
    // The cast only satisfies the field's type. The text is a literal and must not be written to
    // or freed through the entry.
    e->mcName = const_cast<char*>(s.mc);
    if (s.mode == I) e->mcBound = mc(s.mc);  // as the policy-set query binds them
    return e;
  }
  // Replaces a list by the statements, the first one at the head.
  void link(mxInclExcl*& list, const std::vector<Stmt>& stmts) {
    // The old entries go first, so a loop over table rows can call this for each row without
    // leaking the previous row's list.
    freeList(list);
    // Each entry is put in front of the list, so walking the statements backwards restores their
    // order: for {A, B}, B is linked first and A ends up at the head, where the walk tries it
    // first.
    for (auto s = stmts.rbegin(); s != stmts.rend(); ++s) {
      mxInclExcl* e = compiled(*s);
      e->next = list;
      list = e;
    }
  }
  // Puts the statement in front, so the one linked last is tried first. Only the program and the
  // tag are stored, not the pattern text, so what the directory preview shows has to be recovered
  // from the program.
  void linkDir(const char* pattern, uint32_t tag) {
    alignas(8) unsigned char program[kIEProgramSize];
    int length = 0;
    ASSERT_EQ(mxCompile(pattern, program, sizeof program, &length, nullptr, 0), 0);
    auto* e = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
    memcpy(e->program(), program, length);
    e->sourceTag = tag;
    e->next = lists.dirExList;
    lists.dirExList = e;
  }
  // A null name clears the override. The policy object holds the slot's address, so the change
  // counts from the next bind on, and a loop over rows must set or clear each kind it uses.
  void setOverride(int kind, const char* name) {
    overrides[kind - kPsqOverRideArchMC].mcP = name == nullptr ? nullptr : mc(name);
  }
  // The class the binding left: none, or the one of this name.
  static void expectBoundClass(const Attrib& a, const char* name) {
    if (name == nullptr) {
      EXPECT_EQ(a.boundClass, nullptr);
    } else {
      // A failed assertion leaves only this helper; the calling test goes on with its remaining
      // checks. The test for null must come first because the next line reads the class.
      ASSERT_NE(a.boundClass, nullptr);
      EXPECT_STREQ(a.boundClass->name, name);
    }
  }
  // Returns a record filled with values that show whether binding wrote a field: 77 still in
  // mgmtClass means that the number was left alone, while 0 means that it was set to none.
  static Attrib fresh(uint16_t flags = 0, uint64_t size = 0) {
    Attrib a{};
    a.type = flags;
    a.size = size;
    a.mgmtClass = kOldClass;
    a.copyGroup = kOldGroup;
    a.ruleKind = kOldRule;
    // pbFileBind ends in state 0, 1, 2 or 4, so a 3 left after a file bind means that no state was
    // stored.
    a.inclExcl = 3;
    return a;
  }

  inclExclObj lists;
  // A null class pointer in a slot means no override, which is the state in which each test
  // starts.
  overRideMC overrides[4] = {};
  // Created without an options object, so the lists that SetUp registers are the ones the walks
  // read.
  policyObject_t* policy = new_PolicyObject(nullptr);
};

// ---- The binding table --------------------------------------------------------

struct BindCase {
  const char* what;
  std::vector<Stmt> stmts;
  // Besides the choice of statements, the function decides what a match means. For 25, 26 and 27 a
  // matching generic or backup exclude ends the walk in state 2 with the default class, so an
  // INCLUDE for BIG behind it is not reached; compression and archive excludes are passed over.
  int funcState;
  const char* name;
  // Placement sits in bits 3 to 5, so 0x10 | 6 is still a link while 0x08 is not. For a virtual
  // file system both bits of 0x600 must be set: with 0x200 alone an exclude with tag 2 stays in
  // force.
  uint16_t flags;
  // With 1, a matching exclude ends the walk in state 2 and the default class is bound, even when
  // an include follows it in the list; ruleKind is not written.
  int bypass;
  // A nonzero type ignores the name: EXCLUDE "*" does not touch such an object, and just
  // INCLUDE.SYSTEMOBJECT statements are compared by type. Types 0x20 and 0x40 take none, not even
  // one for kPbSysObjAll.
  uint32_t objectType;
  // Expected.
  uint32_t state;
  const char* boundClass;  // name of the bound class, null for none
  // kOldClass marks rows where the number must not be written: objects excluded for functions such
  // as 0, 2, 7 or 14. Functions 1 and 3 store the numbers for an excluded object as well.
  uint32_t mgmtClass;
  // The group depends on the function: class BIG gives 41 for a backup and 42 for an archive.
  // Functions 7, 14 and 21 leave the field as it was, while image function 15 stores the backup
  // group.
  uint32_t copyGroup;
  // For a virtual-file-system object that stays excluded because a later exclude with tag 0 or 1
  // matches, this is still the tag of the first exclude, 2 in those rows.
  uint32_t ruleKind;
};

// Each row links its statements, binds one name and compares all five output fields. With the
// first list below, a backup of /d/f stops at EXCLUDE.BACKUP: state 0, tag 4, numbers untouched.
// An archive passes over that statement and takes the INCLUDE: state 1, class 4, group 42, tag 5.
TEST_F(Binding, TheFunctionStateChoosesWhichStatementsDecide) {
  // The tags 4 and 5 differ so that ruleKind tells which of the two statements decided.
  const std::vector<Stmt> backupThenAll = {{X, kIEFuncBackup, "/d/*", 4}, {I, kIEFuncAll, "/d/*", 5, "BIG"}};
  const BindCase cases[] = {
      // Backup: the newer EXCLUDE.BACKUP decides; an excluded object keeps its numbers.
      {"exclude.backup for backup", backupThenAll, 0, "/d/f", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 4},
      {"exclude.backup passed over by archive", backupThenAll, 3, "/d/f", 0, 0, 0, 1, "BIG", 4, 42, 5},
      {"incremental backup stores the numbers of an excluded object", backupThenAll, 1, "/d/f", 0, 0, 0, 0, "DEFAULT", 1, 11, 4},
      {"generic exclude does not exclude for archive", {{X, kIEFuncAll, "/d/*"}}, 3, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 12, kOldRule},
      {"exclude.archive excludes for archive", {{X, kIEFuncArchive, "/d/*", 7}}, 3, "/d/f", 0, 0, 0, 0, "DEFAULT", 1, 12, 7},
      {"include.archive only for archive", {{I, kIEFuncArchive, "/d/*", 0, "ARONLY"}}, 0, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"include.backup for backup", {{I, kIEFuncBackup, "/d/*", 0, "BKONLY"}}, 0, "/d/f", 0, 0, 0, 1, "BKONLY", 2, 21, 0},
      {"include.file for incremental", {{I, kIEFuncFile, "/d/*", 0, "BKONLY"}}, 1, "/d/f", 0, 0, 0, 1, "BKONLY", 2, 21, 0},
      {"only generic statements for function 2", {{X, kIEFuncBackup, "/d/*"}, {I, kIEFuncBackup, "/d/*", 0, "BIG"}}, 2, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"generic exclude for function 2", {{X, kIEFuncAll, "/d/*", 3}}, 2, "/d/f", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 3},
      {"archive-type function takes generic statements", {{X, kIEFuncArchive, "/d/*"}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 4, "/d/f", 0, 0, 0, 1, "BIG", 4, 42, 0},
      {"no statement matches", backupThenAll, 0, "/e/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"an include without a bound class binds to none", {{I, kIEFuncAll, "/d/*", 0, "NOSUCH"}}, 0, "/d/f", 0, 0, 0, 1, nullptr, 0, 0, 0},
      {"the decision source keeps the tag's low three bits", {{X, kIEFuncAll, "/d/*", 13}}, 0, "/d/f", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 5},
      // Group members: excludes never exclude.
      {"group member excluded is implicitly included", {{X, kIEFuncAll, "/d/*", 4}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 25, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"group member and exclude.backup", {{X, kIEFuncBackup, "/d/*"}}, 27, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"group member include.backup", {{I, kIEFuncBackup, "/d/*", 0, "BKONLY"}}, 26, "/d/f", 0, 0, 0, 1, "BKONLY", 2, 21, 0},
      {"group member: a compression exclude is no inclusion decision", {{X, kIEFuncCompress, "/d/*"}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 25, "/d/f", 0, 0, 0, 1, "BIG", 4, 41, 0},
      {"group member: an archive exclude is no inclusion decision", {{X, kIEFuncArchive, "/d/*"}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 25, "/d/f", 0, 0, 0, 1, "BIG", 4, 41, 0},
      // Bypass.
      {"bypass turns an exclude into an implicit include", {{X, kIEFuncAll, "/d/*", 4}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 0, "/d/f", 0, 1, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"bypass leaves an include alone", {{I, kIEFuncAll, "/d/*", 0, "BIG"}}, 0, "/d/f", 0, 1, 0, 1, "BIG", 4, 41, 0},
      // Space management.
      {"exclude.spacemgmt for space management", {{X, kIEFuncHsm, "/d/*", 1}}, 7, "/d/f", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 1},
      {"exclude.file.spacemgmt for space management", {{X, kIEFuncFileSpaceMgmt, "/d/*", 1}}, 7, "/d/f", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 1},
      {"implicit space-management exclude", {{X, kIEFuncHsmImplicit, "/d/*", 3}}, 7, "/d/f", 0, 0, 0, 4, "DEFAULT", kOldClass, kOldGroup, 3},
      {"implicit space-management exclude only there", {{X, kIEFuncHsmImplicit, "/d/*", 3}}, 0, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"exclude.spacemgmt not for backup", {{X, kIEFuncHsm, "/d/*"}}, 0, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"space management stores only the class number", {{I, kIEFuncAll, "/d/*", 0, "BIG"}}, 7, "/d/f", 0, 0, 0, 1, "BIG", 4, kOldGroup, 0},
      // Images.
      {"images take only image statements", {{I, kIEFuncAll, "/d/*", 0, "BIG"}, {X, kIEFuncAll, "/d/*"}}, 14, "/d/f", 0, 0, 0, 2, "DEFAULT", 1, kOldGroup, kOldRule},
      {"include.image", {{I, kIEFuncImage, "/d/*", 0, "BIG"}}, 21, "/d/f", 0, 0, 0, 1, "BIG", 4, kOldGroup, 0},
      {"exclude.image", {{X, kIEFuncImage, "/d/*", 2}}, 15, "/d/f", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 2},
      {"image function 15 stores the backup group", {{I, kIEFuncImage, "/d/*", 0, "BIG"}}, 15, "/d/f", 0, 0, 0, 1, "BIG", 4, 41, 0},
      // NAS: set 24 and no case.
      {"include.fs.nas for NAS", {{I, kIEFuncNas, "/vol/*", 0, "BIG"}}, 17, "/VOL/x", 0, 0, 0, 1, "BIG", 4, 41, 0},
      {"exclude.fs.nas for NAS", {{X, kIEFuncNas, "/vol/*", 1}}, 17, "/vol/x", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 1},
      {"NAS statements not for backup", {{I, kIEFuncNas, "/vol/*", 0, "BIG"}}, 0, "/vol/x", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"backup matches with the file system's case", {{X, kIEFuncAll, "/d/*"}}, 0, "/D/f", 0, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"relative pattern in any directory for backup", {{X, kIEFuncAll, "core", 4}}, 0, "/u/src/core", 0, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 4},
      // Symbolic links (placement 2 in bits 3-5).
      {"exclude.attribute.symlink for a link", {{X, kIEFuncSymlink, "/d/*", 5}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 0, "/d/l", 0x10 | 6, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 5},
      {"include.attribute.symlink for a link", {{I, kIEFuncSymlink, "/d/*", 0, "BKONLY"}, {X, kIEFuncAll, "/d/*"}}, 1, "/d/l", 0x10, 0, 0, 1, "BKONLY", 2, 21, 0},
      {"symlink statements only for backups", {{X, kIEFuncSymlink, "/d/*"}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 3, "/d/l", 0x10, 0, 0, 1, "BIG", 4, 42, 0},
      {"symlink statements only for links", {{X, kIEFuncSymlink, "/d/*"}, {I, kIEFuncAll, "/d/*", 0, "BIG"}}, 0, "/d/l", 0x08, 0, 0, 1, "BIG", 4, 41, 0},
      {"a link no symlink statement matches", {{X, kIEFuncSymlink, "/e/*"}, {X, kIEFuncAll, "/d/*", 4}}, 0, "/d/l", 0x10, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 4},
      // Objects of a virtual file system (both bits of 0x600).
      {"a system exclude yields for a virtual-file-system object", {{X, kIEFuncAll, "/d/*", 2}}, 0, "/d/f", 0x600, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"unless an options-file exclude matches further on", {{X, kIEFuncAll, "/d/*", 2}, {I, kIEFuncAll, "/d/*", 0, "BIG"}, {X, kIEFuncBackup, "/d/*", 0}}, 0, "/d/f", 0x600, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 2},
      {"or a server exclude", {{X, kIEFuncAll, "/d/*", 2}, {X, kIEFuncAll, "/d/*", 1}}, 0, "/d/f", 0x600, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 2},
      {"an exclude of another function does not keep it excluded", {{X, kIEFuncAll, "/d/*", 2}, {X, kIEFuncArchive, "/d/*", 0}}, 0, "/d/f", 0x600, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"a file-tag exclude does not keep it excluded", {{X, kIEFuncAll, "/d/*", 2}, {X, kIEFuncAll, "/d/*", 4}}, 0, "/d/f", 0x600, 0, 0, 2, "DEFAULT", 1, 11, kOldRule},
      {"one bit of 0x600 is no virtual file system", {{X, kIEFuncAll, "/d/*", 2}}, 0, "/d/f", 0x200, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 2},
      {"a client exclude of a virtual-file-system object stays", {{X, kIEFuncAll, "/d/*", 3}}, 0, "/d/f", 0x600, 0, 0, 0, "DEFAULT", kOldClass, kOldGroup, 3},
      // System objects: no pattern, only INCLUDE.SYSTEMOBJECT.
      {"system object of any type", {{X, kIEFuncAll, "*"}, {I, kIEFuncSystemObject, "ALL", 0, "BIG", kPbSysObjAll}}, 0, "x", 0, 0, 0x100, 1, "BIG", 4, 41, 0},
      {"system object of its type", {{I, kIEFuncSystemObject, "CLUSTERDB", 0, "BKONLY", 0x100}}, 0, "x", 0, 0, 0x100, 1, "BKONLY", 2, 21, 0},
      {"system object of another type", {{I, kIEFuncSystemObject, "RSM", 0, "BIG", 0x80}}, 0, "x", 0, 0, 0x100, 2, "DEFAULT", 1, 11, kOldRule},
      {"system-state types bind as system objects here", {{I, kIEFuncSystemState, "ALL", 0, "ARONLY", 0x4000000}, {I, kIEFuncSystemObject, "ALL", 0, "BIG", kPbSysObjAll}}, 0, "x", 0, 0, 0x4000000, 1, "BIG", 4, 41, 0},
      {"types 0x20 and 0x40 take no statement", {{I, kIEFuncSystemObject, "ALL", 0, "BIG", kPbSysObjAll}}, 0, "x", 0, 0, 0x20, 2, "DEFAULT", 1, 11, kOldRule},
  };
  // All rows share one policy object. Nothing may carry over between them, which is why both the
  // list and the attribute record are made anew in every round.
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.what);
    link(lists.fileInExList, c.stmts);
    Attrib a = fresh(c.flags);
    pbFileBind(policy, c.name, &a, static_cast<cliFuncState_t>(c.funcState), c.objectType, c.bypass);
    EXPECT_EQ(a.inclExcl, c.state);
    expectBoundClass(a, c.boundClass);
    EXPECT_EQ(a.mgmtClass, c.mgmtClass);
    EXPECT_EQ(a.copyGroup, c.copyGroup);
    EXPECT_EQ(a.ruleKind, c.ruleKind);
  }
}

// An override replaces the class after the statements have decided, and the numbers follow the new
// class. If that class lacks the needed group, copyGroup becomes 0 instead of keeping its old
// value: an archive with BKONLY ends with class 2 and group 0.
TEST_F(Binding, ArchmcAndBackmcReplaceTheClassOfTheirFunctions) {
  link(lists.fileInExList, {{I, kIEFuncAll, "/d/*", 0, "BIG"}, {X, kIEFuncAll, "/x/*"}});
  struct Case {
    const char* what;
    int funcState;
    const char* name;
    const char* archMC;
    const char* backMC;
    const char* boundClass;
    uint32_t mgmtClass;
    uint32_t copyGroup;
  } cases[] = {
      {"ARCHMC for archive", 3, "/d/f", "ARONLY", nullptr, "ARONLY", 3, 32},
      {"ARCHMC for an archive-type function", 4, "/d/f", "ARONLY", nullptr, "ARONLY", 3, 32},
      {"ARCHMC without an archive group", 3, "/d/f", "BKONLY", nullptr, "BKONLY", 2, 0},
      {"ARCHMC not for backup", 0, "/d/f", "ARONLY", nullptr, "BIG", 4, 41},
      {"BACKMC for incremental", 1, "/d/f", nullptr, "BKONLY", "BKONLY", 2, 21},
      {"BACKMC without a backup group", 1, "/d/f", nullptr, "ARONLY", "ARONLY", 3, 0},
      {"BACKMC also for an excluded object", 1, "/x/f", nullptr, "BKONLY", "BKONLY", 2, 21},
      {"BACKMC not for selective backup", 0, "/d/f", nullptr, "BKONLY", "BIG", 4, 41},
      {"no override: the statement's class", 3, "/d/f", nullptr, nullptr, "BIG", 4, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both kinds are set in every round, since a null name has to clear what the previous row left
    // behind.
    setOverride(kPsqOverRideArchMC, c.archMC);
    setOverride(kPsqOverRideBackMC, c.backMC);
    Attrib a = fresh();
    pbFileBind(policy, c.name, &a, static_cast<cliFuncState_t>(c.funcState), 0, 0);
    ASSERT_NE(a.boundClass, nullptr);
    EXPECT_STREQ(a.boundClass->name, c.boundClass);
    EXPECT_EQ(a.mgmtClass, c.mgmtClass);
    EXPECT_EQ(a.copyGroup, c.copyGroup);
  }
}

TEST_F(Binding, WithoutAPolicySetOrPolicyNothingIsBound) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/x/*", 4}});
  // Undoes the swap of SetUp, so no class can be found any more, not even DEFAULT. The statement
  // list does not depend on the set and still decides, as the second bind shows.
  std::swap(policy->primary, policy->secondary);  // the node's own set is gone
  Attrib a = fresh();
  pbFileBind(policy, "/d/f", &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 2u);
  EXPECT_EQ(a.boundClass, nullptr);
  EXPECT_EQ(a.mgmtClass, 0u);
  EXPECT_EQ(a.copyGroup, 0u);
  a = fresh();
  pbFileBind(policy, "/x/f", &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 0u);
  EXPECT_EQ(a.ruleKind, 4u);
  EXPECT_EQ(a.boundClass, nullptr);

  a = fresh();
  // Without a policy no list can be reached, so the same name that was just excluded is now
  // implicitly included and gets class number 0.
  pbFileBind(nullptr, "/x/f", &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 2u);
  EXPECT_EQ(a.boundClass, nullptr);
  EXPECT_EQ(a.mgmtClass, 0u);
  // There is no result to compare; the call has to return without touching a record.
  pbFileBind(policy, "/x/f", nullptr, kCliFuncBackup, 0, 0);  // nothing to fill
}

// The special characters and the case rule belong to each call: a NAS walk
// first must not leave later backup walks matching without case.
TEST_F(Binding, EachCallChoosesItsOwnCaseRule) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/d/*", 4}, {I, kIEFuncNas, "/vol/*", 0, "BIG"}});
  // The second round runs after a backup walk as well as a NAS walk, so a case rule left over from
  // either kind would change one of the results.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Attrib nas = fresh();
    pbFileBind(policy, "/D/F", &nas, kCliFuncNas, 0, 0);
    EXPECT_EQ(nas.inclExcl, 0u);  // generic exclude, no case
    Attrib backup = fresh();
    pbFileBind(policy, "/D/F", &backup, kCliFuncBackup, 0, 0);
    EXPECT_EQ(backup.inclExcl, 2u);
    Attrib nasInclude = fresh();
    pbFileBind(policy, "/Vol/a", &nasInclude, kCliFuncNas, 0, 0);
    EXPECT_EQ(nasInclude.inclExcl, 1u);
  }
}

// Both lists hold a statement for the same name, but with opposite modes and different tags, so
// state and ruleKind together prove which list was walked: 1 and 5 come from the DFS list, 0 from
// the ordinary one.
TEST_F(Binding, TheDfsFileSystemWalksItsOwnList) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/d/*", 4}});
  link(lists.dfsFileInExList, {{I, kIEFuncAll, "/d/*", 5, "BIG"}});
  Attrib a = fresh();
  a.fs = 7;
  pbFileBind(policy, "/d/f", &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 1u);
  EXPECT_EQ(a.ruleKind, 5u);
  a = fresh();
  a.fs = 1;
  pbFileBind(policy, "/d/f", &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 0u);
}

TEST_F(Binding, PathsFarLongerThanAnyFixedBufferMatchWhole) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/top/.../leaf", 4}});
  // The loop stops at 8704 characters, which are the 4 of "/top" and 870 times the 10 of
  // "/component". The file name is added after that, so it lies at the far end of the path.
  std::string deep = "/top";
  while (deep.size() < 8192 + 512) deep += "/component";
  Attrib a = fresh();
  pbFileBind(policy, (deep + "/leaf").c_str(), &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 0u);
  a = fresh();
  // The only difference is the last character. A match that ignored the tail of the name would
  // exclude this file too.
  pbFileBind(policy, (deep + "/leaf2").c_str(), &a, kCliFuncBackup, 0, 0);
  EXPECT_EQ(a.inclExcl, 2u);
}

// A name beyond ASCII is matched character by character in the locale's
// code set: '?' takes the whole two-byte character.
TEST_F(Binding, NamesBeyondAsciiAreMatchedByCharacter) {
  // The text is copied because a later setlocale call may overwrite the string that this one
  // returns.
  std::string saved = setlocale(LC_CTYPE, nullptr);
  // A failed call leaves the locale unchanged, so the test can be skipped here without restoring
  // anything.
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  link(lists.fileInExList, {{X, kIEFuncAll, "/d/?", 4}});
  Attrib one = fresh();
  // The bytes C3 BC form one character in UTF-8, so '?' covers both and the name is excluded.
  pbFileBind(policy, "/d/\xC3\xBC", &one, kCliFuncBackup, 0, 0);
  Attrib two = fresh();
  // Here two characters follow the slash, u and the two-byte one, so a single '?' does not reach
  // the end of the name.
  pbFileBind(policy, "/d/u\xC3\xBC", &two, kCliFuncBackup, 0, 0);
  Attrib broken = fresh();
  pbFileBind(policy, "/d/\xC3", &broken, kCliFuncBackup, 0, 0);  // starts no character
  // The locale belongs to the whole process, so it is put back before the results are checked.
  setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(one.inclExcl, 0u);
  EXPECT_EQ(two.inclExcl, 2u);
  EXPECT_EQ(broken.inclExcl, 2u);
}

// With the switch at 2, an object of 2097152 bytes is still included and one of 2097153 bytes is
// excluded although an INCLUDE matches it. The excluded object is bound to DEFAULT and not to the
// statement's class BIG.
TEST_F(Binding, TestSwitchExcludesObjectsAboveItsSize) {
  link(lists.fileInExList, {{I, kIEFuncAll, "/d/*", 4, "BIG"}});
  TEST_EXCLUDESIZE.on = 1;
  TEST_EXCLUDESIZE.value = 2;  // MiB
  Attrib atLimit = fresh(0, 2u << 20);
  pbFileBind(policy, "/d/f", &atLimit, kCliFuncBackup, 0, 0);
  Attrib above = fresh(0, (2u << 20) + 1);
  pbFileBind(policy, "/d/f", &above, kCliFuncBackup, 0, 0);
  // The switch is global and would affect later tests, so it is turned off before any assertion
  // can leave this one.
  TEST_EXCLUDESIZE.on = 0;
  TEST_EXCLUDESIZE.value = 0;
  EXPECT_EQ(atLimit.inclExcl, 1u);
  EXPECT_EQ(above.inclExcl, 0u);
  ASSERT_NE(above.boundClass, nullptr);
  EXPECT_STREQ(above.boundClass->name, "DEFAULT");
}

// A walk holds the lists shared: a reload holding them exclusively keeps it
// waiting, and it goes on once the reload lets go.
TEST_F(Binding, AWalkWaitsWhileTheListsAreSwapped) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/d/*", 4}});
  // Stands in for a reload: as long as this exclusive lock is held, the shared lock of the walk
  // cannot be granted.
  std::unique_lock<std::shared_mutex> reload(lists.walkLock);
  std::atomic<bool> released{false};
  std::atomic<bool> bindSawRelease{false};
  // The async policy forces a thread of its own. A deferred call would not run until get(), and
  // wait_for() would then report deferred instead of timeout.
  auto bind = std::async(std::launch::async, [&] {
    Attrib a = fresh();
    pbFileBind(policy, "/d/f", &a, kCliFuncBackup, 0, 0);
    // Read after the bind has returned. Since the flag is set before the lock is released, a bind
    // that waited for the lock must see true here.
    bindSawRelease = released.load();
    return a.inclExcl;
  });
  // A thread that is slow to start also gives a timeout, so a loaded machine cannot make this
  // check fail.
  EXPECT_EQ(bind.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The flag has to be set before unlock(); the other way round, the bind could finish in between
  // and read false.
  released = true;
  reload.unlock();
  ASSERT_EQ(bind.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(bind.get(), 0u);
  EXPECT_TRUE(bindSawRelease.load());
}

// Every trace point of the walk and the previews, with its arguments.
class TracedBinding : public Binding {
 protected:
  void SetUp() override {
    Binding::SetUp();
    // Any trace object left by earlier code is removed first, so that the trace switches and the
    // console output belong to the object created next.
    delete_TraceObject();
    new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
    trace_test::consoleText().clear();
    // The callback must be in place before tracing begins, because the test reads its text from
    // what the callback collects.
    trInstallConsoleCallback(trace_test::captureConsole, nullptr);
    ::testing::internal::CaptureStdout();  // "Tracing to stderr"
    ASSERT_EQ(trBegin("CONSOLE", 0), 0);
    ::testing::internal::GetCapturedStdout();
    // Without time stamps and prefixes the trace lines are the same on every run and can be
    // compared as plain text.
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
    TR_INCLEXCL = 1;
  }
  // Tracing is switched off and closed before the base class frees the lists and the policy
  // object.
  void TearDown() override {
    TR_INCLEXCL = 0;
    trClose(1);
    delete_TraceObject();
    Binding::TearDown();
  }
};

// Checks the trace text and not the bound fields. The statements are chosen so that each name ends
// in a different branch: /d/f passes EXCLUDE.BACKUP "/d/x*" and reaches the INCLUDE, while /v/f
// meets an exclude with tag 2, finds no further exclude that matches, and is included.
TEST_F(TracedBinding, EachDecisionIsTracedWithItsStatement) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/v/*", 2},
                            {X, kIEFuncSymlink, "/d/l*", 0},
                            {X, kIEFuncBackup, "/d/x*", 4},
                            {I, kIEFuncAll, "/d/*", 0, "BIG"},
                            {X, kIEFuncHsmImplicit, "/h/*", 3},
                            {X, kIEFuncAll, "/g/*", 0},
                            {I, kIEFuncSystemObject, "ALL", 0, "BKONLY", kPbSysObjAll}});
  // A threshold of 1 is reached by the 10-byte records below, so /d/f is first included with class
  // BIG and then bound again to BKONLY; both steps have a line in the expected text.
  link(lists.sizeInclList, {{I, kIEFuncSize, "/d/*", 0, "BKONLY", 0, 1}});
  linkDir("/d/cache", 5);
  struct Bind {
    int funcState;
    const char* name;
    uint16_t flags;
    int bypass;
    uint32_t objectType;
  } binds[] = {
      {0, "/d/f", 0, 0, 0},  {0, "/d/xf", 0, 0, 0}, {0, "/d/link", 0x10, 0, 0},
      {0, "/v/f", 0x600, 0, 0}, {25, "/g/f", 0, 0, 0}, {0, "/g/f", 0, 1, 0},
      {7, "/h/f", 0, 0, 0},  {0, "/none", 0, 0, 0},  {0, "sysobj", 0, 0, 0x100},
  };
  for (const Bind& b : binds) {
    Attrib a = fresh(b.flags, 10);
    pbFileBind(policy, b.name, &a, static_cast<cliFuncState_t>(b.funcState), b.objectType, b.bypass);
  }
  char out[128];
  uint32_t tag = 0;
  // The returned text and tag are not looked at here; the calls are made for the lines they trace.
  pbGetIEFilePattern(policy, "/d/f", kCliFuncBackup, 0, 0, out, sizeof out, &tag);
  pbGetIEDirPattern(policy, "/d/cache", kCliFuncBackup, 0, 0, out, sizeof out, &tag);
  const std::string& text = trace_test::consoleText();
  // Each line is searched for in the whole output, so neither order nor additional lines matter.
  // The newline at the end makes sure that nothing follows the expected text on its line.
  for (const char* line : {
           "IncludeObj: File system type is 0\n",
           "File '/d/f' is included by pattern 'Include All /d/*', mc='BIG'\n",
           "File '/d/xf' is excluded by pattern 'Exclude Backup /d/x*'\n",
           "File '/d/link' is excluded by pattern 'Exclude Symlink /d/l*'\n",
           "Backup VM: found OS dictated EXCLUDE, will try to search opt file\n",
           "Include file '/v/f', it's from virtual FS\n",
           "Group object '/g/f' is implicitly included, mc='DEFAULT'\n",
           "bypassExclude enabled exclude will be ignored\n",
           "File '/h/f' implicitly excluded.\n",
           "File '/none' implicitly included.\n",
           "System object 'sysobj(0x00000100)' is explicitly included, mc='BKONLY'\n",
           "IncludeSizeObj(): Binding file '/d/f' to mgmtclass 'BKONLY' based on file size.\n",
           "pbGetIEFilePattern(): Getting pattern for object '/d/f' \n",
           "=== File: /d/f ===\n",
           "   Comparing pattern: /v/*\n",
           "File '/d/f' is included by pattern '/d/*', mc='BIG'\n",
           "pbGetIEDirPattern: fsType is 0\n",
           "Checking pattern /d/cache for match...\n",
           "Directory '/d/cache' explicitly excluded by pattern '/d/cache'\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
}

// ---- Size binding ---------------------------------------------------------------

class SizeBinding : public Binding {
 protected:
  // A size statement whose class lacks the copy group issues a message, so beyond the policy these
  // tests need a message catalog, an error log on disk and the global return code, all set up
  // before the first bind.
  void SetUp() override {
    Binding::SetUp();
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
    logPath = dir.file("error.log");
    errorLogFile.stream = fopen(logPath.c_str(), "w+");
    ASSERT_NE(errorLogFile.stream, nullptr);
    errorLogFile.enabled = 1;
    gRC = GlobalRC::Instance();
    // The return-code object is shared by the whole process and may still hold a code from an
    // earlier test.
    gRC->clearAllRC();
  }
  // Runs even when SetUp stopped at a failed assertion, hence the test for an open stream. The
  // pointer is set to null after closing so that nothing can write to the closed file.
  void TearDown() override {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    gRC->clearAllRC();
    nlterm();
    destroyNlsGlobalObject();
    Binding::TearDown();
  }
  std::string logText() {
    // The file is read back by its path, not through the stream, so buffered text has to be
    // written out first.
    fflush(errorLogFile.stream);
    return trace_test::fileBytes(logPath);
  }
  core_test::TempDir dir;
  std::string logPath;
};

TEST_F(SizeBinding, TheFirstStatementWhoseClassHasTheGroupBindsAtItsThreshold) {
  link(lists.fileInExList, {{X, kIEFuncAll, "/d/x*", 4}});
  link(lists.sizeInclList, {{I, kIEFuncSize, "/d/*", 0, "ARONLY", 0, 100},
                            {I, kIEFuncSize, "/d/*", 0, "NOSUCH", 0, 10},
                            {I, kIEFuncSize, "/d/*", 0, "BKONLY", 0, 100},
                            {I, kIEFuncSize, "/d/*", 0, "BIG", 0, 50}});
  struct Case {
    const char* what;
    int funcState;
    const char* name;
    // The largest size in the table, 2^40 + 1, would be 1 if cut to 32 bits and reach no threshold
    // at all, so the row shows that the whole value is compared.
    uint64_t size;
    // Size binding changes class and numbers but not the state: /d/xf stays excluded with 0 and
    // still gets class 2 and group 21.
    uint32_t state;
    const char* boundClass;
    uint32_t mgmtClass;
    uint32_t copyGroup;
    int messages;  // 7500 in the error log
  } cases[] = {
      {"at the threshold, past a class without the backup group", 0, "/d/f", 100, 2, "BKONLY", 2, 21, 1},
      {"archive takes the class with the archive group", 3, "/d/f", 100, 2, "ARONLY", 3, 32, 0},
      {"below the first threshold only the later statement", 0, "/d/f", 99, 2, "BIG", 4, 41, 0},
      {"below every threshold", 0, "/d/f", 49, 2, "DEFAULT", 1, 11, 0},
      {"the pattern must match", 0, "/e/f", 1000, 2, "DEFAULT", 1, 11, 0},
      {"the state is kept", 0, "/d/xf", 1000, 0, "BKONLY", 2, 21, 1},
      {"not for space management", 7, "/d/f", 1000, 2, "DEFAULT", 1, kOldGroup, 0},
      {"unsigned comparison of the whole size", 2, "/d/f", (1ull << 40) + 1, 2, "BKONLY", 2, 21, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows from row to row, so the old text is kept to separate what this bind adds.
    std::string before = logText();
    gRC->clearAllRC();
    Attrib a = fresh(0, c.size);
    pbFileBind(policy, c.name, &a, static_cast<cliFuncState_t>(c.funcState), 0, 0);
    EXPECT_EQ(a.inclExcl, c.state);
    ASSERT_NE(a.boundClass, nullptr);
    EXPECT_STREQ(a.boundClass->name, c.boundClass);
    EXPECT_EQ(a.mgmtClass, c.mgmtClass);
    EXPECT_EQ(a.copyGroup, c.copyGroup);
    std::string added = logText().substr(before.size());
    // Without a message both the log and the return code must stay as they were; with one, the
    // text must name the object and the refused class, and the code becomes 8.
    if (c.messages == 0) {
      EXPECT_EQ(added, "");
      EXPECT_EQ(gRC->get(), 0);
    } else {
      EXPECT_NE(added.find("VLM7500W The object " + std::string(c.name) +
                           " is not bound to management class ARONLY of its INCLUDE.SIZE "
                           "statement"),
                std::string::npos)
          << added;
      EXPECT_EQ(gRC->get(), 8);
    }
  }
}

// ---- Directories ------------------------------------------------------------------

TEST_F(Binding, DirectoriesBindToTheDirectoryClassOfTheirFunction) {
  struct Case {
    const char* what;
    int funcState;
    const char* dirMC;
    const char* archDirMC;
    // A directory that has a class gets state 2, even when the class lacks the copy group. Without
    // a class it is excluded with numbers 0, so the old values are overwritten here and not kept.
    uint32_t state;
    const char* boundClass;
    uint32_t mgmtClass;
    uint32_t copyGroup;
    // Shows the two reasons for skipping a directory: state 0, or a class such as ARONLY that has
    // no group for a backup.
    int skipped;  // pbIsConsideredExcluded afterwards
  } cases[] = {
      {"backup: the directory class", 0, "BKONLY", "ARONLY", 2, "BKONLY", 2, 21, 0},
      {"archive: the archive directory class", 3, "BKONLY", "ARONLY", 2, "ARONLY", 3, 32, 0},
      {"archive-type function", 4, "BKONLY", "BIG", 2, "BIG", 4, 42, 0},
      {"directory class without a backup group", 0, "ARONLY", nullptr, 2, "ARONLY", 3, 0, 1},
      {"no directory class: excluded", 0, nullptr, "ARONLY", 0, nullptr, 0, 0, 1},
      {"no archive directory class: excluded", 3, "BKONLY", nullptr, 0, nullptr, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setOverride(kPsqOverRideDirMC, c.dirMC);
    setOverride(kPsqOverRideArchDirMC, c.archDirMC);
    Attrib a = fresh();
    pbDirBind(policy, &a, static_cast<cliFuncState_t>(c.funcState));
    EXPECT_EQ(a.inclExcl, c.state);
    expectBoundClass(a, c.boundClass);
    EXPECT_EQ(a.mgmtClass, c.mgmtClass);
    EXPECT_EQ(a.copyGroup, c.copyGroup);
    EXPECT_EQ(pbIsConsideredExcluded(&a, static_cast<cliFuncState_t>(c.funcState)), c.skipped);
  }
}

// State 3 means that the directory excludes were asked and none matched, while 2 means that they
// were not asked at all, as in the archive row, where /d/cache is not excluded despite its
// statement.
TEST_F(Binding, ANamedDirectoryTakesTheDirectoryExcludesForBackupOnly) {
  linkDir("/d/cache", 5);
  setOverride(kPsqOverRideDirMC, "BKONLY");
  setOverride(kPsqOverRideArchDirMC, "ARONLY");
  struct Case {
    const char* what;
    int funcState;
    const char* name;
    uint32_t state;
    uint32_t ruleKind;
    uint32_t mgmtClass;
  } cases[] = {
      {"excluded by EXCLUDE.DIR", 0, "/d/cache", 0, 5, 2},
      {"not excluded", 0, "/d/other", 3, kOldRule, 2},
      {"archive ignores EXCLUDE.DIR", 3, "/d/cache", 2, kOldRule, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attrib a = fresh();
    pbDirBindWithName(policy, c.name, &a, static_cast<cliFuncState_t>(c.funcState), 0);
    EXPECT_EQ(a.inclExcl, c.state);
    EXPECT_EQ(a.ruleKind, c.ruleKind);
    EXPECT_EQ(a.mgmtClass, c.mgmtClass);
  }
  // The directory class is cleared while the archive one stays set, so the backup below finds
  // none. No statement matches /d/other; the state 0 comes from the lack of a class alone.
  setOverride(kPsqOverRideDirMC, nullptr);
  Attrib a = fresh();
  pbDirBindWithName(policy, "/d/other", &a, kCliFuncBackup, 0);
  EXPECT_EQ(a.inclExcl, 0u);  // no class: excluded, whatever the statements
  EXPECT_EQ(a.boundClass, nullptr);
}

// States 0 and 4 skip the object whatever its class; for the others the class is asked for the
// group. A null class does not lead to a skip, and functions 4 and 7 ask for no group, so
// backupOnly passes for 4 and archiveOnly for 7.
TEST_F(Binding, AnObjectIsSkippedWhenExcludedOrItsClassLacksTheGroup) {
  S_mclass* both = mc("BIG");
  S_mclass* backupOnly = mc("BKONLY");
  S_mclass* archiveOnly = mc("ARONLY");
  struct Case {
    uint32_t state;
    S_mclass* mc;
    int funcState;
    int skipped;
  } cases[] = {
      {0, both, 0, 1},        {4, both, 3, 1},         {1, both, 0, 0},
      {2, archiveOnly, 0, 1}, {2, archiveOnly, 1, 1},  {2, archiveOnly, 2, 1},
      {2, archiveOnly, 14, 1}, {2, archiveOnly, 15, 1}, {2, archiveOnly, 21, 1},
      {2, archiveOnly, 25, 1}, {2, archiveOnly, 26, 1}, {2, archiveOnly, 27, 1},
      {2, archiveOnly, 32, 1}, {2, archiveOnly, 3, 0},  {2, backupOnly, 3, 1},
      {1, backupOnly, 0, 0},  {2, archiveOnly, 7, 0},  {2, backupOnly, 4, 0},
      {2, nullptr, 0, 0},     {3, archiveOnly, 0, 1},  {3, both, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " function " << c.funcState);
    Attrib a = fresh();
    a.inclExcl = c.state;
    // The record is filled by hand, and copyGroup keeps 88 in every row, so the differing answers
    // must come from the groups of the class and not from the stored number.
    a.boundClass = c.mc;
    EXPECT_EQ(pbIsConsideredExcluded(&a, static_cast<cliFuncState_t>(c.funcState)), c.skipped);
  }
  EXPECT_EQ(pbIsConsideredExcluded(nullptr, kCliFuncBackup), 0);
}

// ---- Previews ---------------------------------------------------------------------

TEST_F(Binding, TheFilePreviewShowsTheDecidingStatement) {
  // The preview does not ask the same statements as binding. For an archive the generic INCLUDE is
  // left out, so /e/f has no preview there. The restore row prints plain EXCLUDE, and a symlink
  // statement is shown in a form of its own, without quotes.
  link(lists.fileInExList, {{X, kIEFuncBackup, "/d/*", 4},
                            {I, kIEFuncArchive, "/d/*", 5, "ARONLY"},
                            {X, kIEFuncSymlink, "/d/l*", 1},
                            {X, kIEFuncFileBackup, "/f/*", 6},
                            {X, kIEFuncRestore, "/r/*", 7},
                            {I, kIEFuncAll, "/*/*", 0, "BIG"}});
  struct Case {
    const char* what;
    int funcState;
    const char* name;
    uint16_t flags;
    const char* text;  // null: none decides
    uint32_t tag;
  } cases[] = {
      {"backup", 0, "/d/f", 0, "EXCLUDE.BACKUP \"/d/*\"", 4},
      {"archive asks the archive statements only", 3, "/d/f", 0, "INCLUDE.ARCHIVE \"/d/*\"", 5},
      {"a generic statement has no function word", 0, "/e/f", 0, "INCLUDE \"/*/*\"", 0},
      {"exclude.file.backup", 1, "/f/x", 0, "EXCLUDE.FILE.BACKUP \"/f/*\"", 6},
      {"restore asks EXCLUDE.RESTORE only", 5, "/r/x", 0, "EXCLUDE \"/r/*\"", 7},
      {"a link for a backup", 2, "/d/link", 0x10, "Exclude Symlink /d/l*", 1},
      {"a link for archive", 3, "/d/link", 0x10, "INCLUDE.ARCHIVE \"/d/*\"", 5},
      {"archive with no archive statement", 3, "/e/f", 0, nullptr, 0},
      {"nothing matches", 0, "/top", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text and the 99 below are set anew for every row, so the rows where nothing decides can
    // show that neither output was written.
    char out[64] = "untouched";
    uint32_t tag = 99;
    int found = pbGetIEFilePattern(policy, c.name, static_cast<cliFuncState_t>(c.funcState), 0,
                                   c.flags, out, sizeof out, &tag);
    if (c.text == nullptr) {
      EXPECT_EQ(found, 0);
      EXPECT_STREQ(out, "untouched");
      EXPECT_EQ(tag, 99u);
    } else {
      EXPECT_EQ(found, 1);
      EXPECT_STREQ(out, c.text);
      EXPECT_EQ(tag, c.tag);
    }
  }
  // Eight bytes leave room for seven characters and the terminator, so the text ends after
  // EXCLUDE. Cutting is not an error; the call still returns 1.
  char small[8];
  uint32_t tag = 0;
  EXPECT_EQ(pbGetIEFilePattern(policy, "/d/f", kCliFuncBackup, 0, 0, small, sizeof small, &tag), 1);
  EXPECT_STREQ(small, "EXCLUDE");  // cut to fit
}

TEST_F(Binding, TheDirectoryPreviewShowsTheDecidingExcludeDir) {
  linkDir("/d/cache", 5);
  // This entry becomes the head of the list, so the first query below has to pass over it before
  // it finds /d/cache.
  linkDir("tmp", 2);  // relative: shown with its implicit prefix
  char out[64] = "untouched";
  uint32_t tag = 99;
  EXPECT_EQ(pbGetIEDirPattern(policy, "/d/cache", kCliFuncBackup, 0, 0, out, sizeof out, &tag), 1);
  EXPECT_STREQ(out, "EXCLUDE.DIR \"/d/cache\"");
  EXPECT_EQ(tag, 5u);
  EXPECT_EQ(pbGetIEDirPattern(policy, "/u/x/tmp", kCliFuncBackup, 0, 0, out, sizeof out, &tag), 1);
  EXPECT_STREQ(out, "EXCLUDE.DIR \"/.../tmp\"");
  EXPECT_EQ(tag, 2u);
  // The buffer and the tag still hold the previous answer, so they are reset to show that a query
  // without a match leaves them alone.
  strcpy(out, "untouched");
  tag = 99;
  EXPECT_EQ(pbGetIEDirPattern(policy, "/d/other", kCliFuncBackup, 0, 0, out, sizeof out, &tag), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(tag, 99u);
  EXPECT_EQ(pbGetIEDirPattern(nullptr, "/d/cache", kCliFuncBackup, 0, 0, out, sizeof out, &tag), 0);
}

// Statements as the options object keeps them, reached through the anchors
// the policy object takes from it.
TEST(BindingOfReadStatements, TheOptionsListsDecideAndShowTheirStatements) {
  clientOptions* o = new clientOptions(CLBackup);
  ASSERT_NE(o->optGetShTabP(), nullptr);
  // The previews below expect tag 0 from the statements that are read after this line.
  o->ieSourceTag = 0;
  // Newest first: the EXCLUDE.BACKUP written last is tried first.
  ASSERT_EQ(o->optValidateOptionCL("/d/*", "INCLUDE", 0, 1, kOptSrcFile), 0);
  // Written after the INCLUDE, this statement ends up in front of it. In the opposite order the
  // INCLUDE would be met first, and the backup checked below would not be excluded.
  ASSERT_EQ(o->optValidateOptionCL("/d/*", "EXCLUDE.BACKUP", 0, 1, kOptSrcFile), 0);
  ASSERT_EQ(o->optValidateOptionCL("/d/cache", "EXCLUDE.DIR", 0, 1, kOptSrcFile), 0);
  // The policy object reaches the lists that belong to the options object, so the options must
  // outlive it; the deletions at the end keep that order.
  policyObject_t* policy = new_PolicyObject(o);
  ASSERT_NE(policy, nullptr);

  // No policy set is loaded in this test, so only the states are compared, not classes or numbers.
  // The two functions read the same list and come to opposite answers.
  Attrib backup{};
  pbFileBind(policy, "/d/f", &backup, kCliFuncBackup, 0, 0);
  Attrib archive{};
  pbFileBind(policy, "/d/f", &archive, kCliFuncArchive, 0, 0);
  EXPECT_EQ(backup.inclExcl, 0u);
  EXPECT_EQ(archive.inclExcl, 1u);

  char out[64] = "";
  uint32_t tag = 99;
  EXPECT_EQ(pbGetIEFilePattern(policy, "/d/f", kCliFuncBackup, 0, 0, out, sizeof out, &tag), 1);
  EXPECT_STREQ(out, "EXCLUDE.BACKUP \"/d/*\"");
  EXPECT_EQ(tag, 0u);
  EXPECT_EQ(pbGetIEDirPattern(policy, "/d/cache", kCliFuncBackup, 0, 0, out, sizeof out, &tag), 1);
  EXPECT_STREQ(out, "EXCLUDE.DIR \"/d/cache\"");
  delete_PolicyObject(policy);
  delete o;
}

}  // namespace
