// The offload's strings and option checks: the stored credentials that
// replace an empty or "****" password, the options reported missing, the
// detail string of a full export with and without its catalog, the restore
// destinations and the access path of a mounted file space.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/sources/sources_test_support.h"
#include "common/sources/vm_offload.h"

namespace {

struct Stored {
  std::string entity;
  int type = -1;
  int calls = 0;
  int rc = 0;
  const char* user = "saved";
  const char* password = "savedPw";
};
Stored gStored;

int storedPswd(Sess_o*, const char* entity, char* user, char* password, unsigned char type) {
  ++gStored.calls;
  gStored.entity = entity;
  gStored.type = type;
  if (gStored.rc != 0) return gStored.rc;
  snprintf(user, 65, "%s", gStored.user);
  snprintf(password, 65, "%s", gStored.password);
  return 0;
}

// 2026-12-27 01:02:03 local time.
time_t fixedNow() {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 27;
  t.tm_hour = 1;
  t.tm_min = 2;
  t.tm_sec = 3;
  t.tm_isdst = -1;
  return mktime(&t);
}

class VmOffload : public sources_test::MessagesCase {
 protected:
  void SetUp() override {
    MessagesCase::SetUp();
    if (HasFatalFailure()) return;
    gStored = Stored{};
    sources::VmCalls calls{nullptr, storedPswd, fixedNow};
    sources::vmSetCalls(&calls);
    set(options.vmcHost, "vc.example");
    set(options.vmcUser, "admin");
    set(options.vmcPw, "pw");
    set(options.vmBackDir, dir.path().c_str());
  }
  void TearDown() override {
    sources::vmSetCalls(nullptr);
    MessagesCase::TearDown();
  }
  static void set(char* field, const char* value) { snprintf(field, 65, "%s", value); }

  core_test::TempDir dir;
  clientOptions options{CLBackup};
  Sess_o sess{&options};
};

TEST_F(VmOffload, AHiddenOrEmptyPasswordTakesTheStoredCredentials) {
  for (const char* pw : {"****", ""}) {
    SCOPED_TRACE(pw);
    set(options.vmcPw, pw);
    set(options.vmcUser, "admin");
    gStored.calls = 0;
    EXPECT_EQ(vmBackupInit(&sess, kVmTypeFile, kVmOpBackup), 0);
    EXPECT_EQ(gStored.calls, 1);
    EXPECT_EQ(gStored.entity, "VC.EXAMPLE") << "the host in upper case";
    EXPECT_EQ(gStored.type, 4);
    EXPECT_STREQ(options.vmcUser, "saved");
    EXPECT_STREQ(options.vmcPw, "savedPw");
  }
  set(options.vmcPw, "given");
  gStored.calls = 0;
  EXPECT_EQ(vmBackupInit(&sess, kVmTypeFile, kVmOpBackup), 0);
  EXPECT_EQ(gStored.calls, 0) << "a given password is used as it is";
  EXPECT_STREQ(options.vmcPw, "given");
  EXPECT_EQ(printed().find("given"), std::string::npos);
  EXPECT_EQ(errorLog().find("given"), std::string::npos);
}

TEST_F(VmOffload, TheFirstEmptyOptionIsReported) {
  struct Case {
    const char* host;
    const char* user;
    const char* pw;
    int storedRc;
    const char* named;
  };
  const Case cases[] = {
      {"", "admin", "pw", 0, "VMCHOST"},
      {"vc", "", "pw", 0, "VMCUSER"},
      {"vc", "admin", "****", 5, "VMCPW"},
      {"vc", "admin", "", 5, "VMCPW"},
      {"", "", "", 5, "VMCHOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    set(options.vmcHost, c.host);
    set(options.vmcUser, c.user);
    set(options.vmcPw, c.pw);
    gStored.rc = c.storedRc;
    messages_test::captured().clear();
    EXPECT_EQ(vmBackupInit(&sess, kVmTypeFullVm, kVmOpBackup), 109);
    const std::string out = printed();
    EXPECT_NE(out.find("VLM9280E"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(" ") + c.named + " "), std::string::npos) << out;
  }
  EXPECT_NE(errorLog().find("could not be read from encrypted pwd file"), std::string::npos);
}

TEST_F(VmOffload, UndefinedTypesBecomeFileAndAnEmptyDirectoryTheDefault) {
  options.vmBackupType = kVmTypeUndefined;
  options.vmBackDir[0] = '\0';
  EXPECT_EQ(vmBackupInit(&sess, kVmTypeUndefined, kVmOpQuery), 0);
  EXPECT_EQ(options.vmBackupType, kVmTypeFile);
  EXPECT_STREQ(options.vmBackDir, "/mnt/kvdvmbackup");
  set(options.vmBackDir, dir.path().c_str());
  EXPECT_EQ(vmBackupInit(&sess, kVmTypeFullVm, kVmOpBackup), 0);
  struct stat st {};
  EXPECT_EQ(stat(dir.file("fullvm").c_str(), &st), 0) << "the staging subdirectory";
}

class VmDetail : public VmOffload {
 protected:
  void SetUp() override {
    VmOffload::SetUp();
    entry = dsVmNewEntry();
    ASSERT_NE(entry, nullptr);
    snprintf(entry->vmHostAddress, sizeof entry->vmHostAddress, "10.0.0.5");
    snprintf(entry->vmMountpointDirStringFullVm, sizeof entry->vmMountpointDirStringFullVm, "%s",
             dir.file("vm1").c_str());
  }
  void TearDown() override {
    dsVmVMEntryFreeEnum(entry);
    VmOffload::TearDown();
  }
  std::string detail() {
    char* text = nullptr;
    EXPECT_EQ(vmGetVmDetailInfo(entry, &text), 0);
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return out;
  }
  dsVmEntry_t* entry = nullptr;
};

TEST_F(VmDetail, AMissingCatalogGivesTheDefaults) {
  EXPECT_EQ(detail(), "\\1\\1\\KVD\\FULL\\VMNAME\\10.0.0.5\\HOSTSERVER\\0000\\VMID\\TIMESTAMP\\");
  char* text = nullptr;
  EXPECT_EQ(vmGetVmDetailInfo(nullptr, &text), 109);
  EXPECT_EQ(entry->vmFinalRC, -1);
  EXPECT_EQ(entry->vmFinalRCInternal, -1);
}

TEST_F(VmDetail, CatalogEntriesByContainedNames) {
  std::filesystem::create_directories(dir.file("vm1") + "/BACKUP_CURRENT");
  std::ofstream(dir.file("vm1") + "/BACKUP_CURRENT/catalog")
      << "\"config.hostname\" \"esx7\"\n"
      << "\"uuid.bios\" \"42-17\"\n"
      << "not a quoted line\n"
      << "\"only one token\"\n"
      << "\"vm.display_name\" \"web server\"\n"
      << "\"timestamp\" \"2026-12-27\"\n"
      << "\"ignored\" \"x\"\n";
  EXPECT_EQ(detail(),
            "\\1\\1\\KVD\\FULL\\web server\\10.0.0.5\\esx7\\0000\\42-17\\2026-12-27\\");
}

TEST_F(VmOffload, RestoreDestinations) {
  char path[1025] = "/restore/here/";
  EXPECT_EQ(vmGetRestoreDestination(&sess, "/vm1", path, 0), 0);
  EXPECT_STREQ(path, "/restore/here/fullvm/vm1/RESTORE_DATE_2026_12_27[01-02-03]/");
  snprintf(path, sizeof path, "/restore//");
  EXPECT_EQ(vmGetRestoreDestination(&sess, "vm1", path, 1), 0);
  EXPECT_STREQ(path, "/restore//fullvm/vm1/") << "one trailing / removed, no date";
  path[0] = '\0';
  EXPECT_EQ(vmGetRestoreDestination(&sess, "vm1", path, 0), 0);
  EXPECT_EQ(std::string(path), dir.path() + "/fullvm/vm1/RESTORE_DATE_2026_12_27[01-02-03]/");
  EXPECT_EQ(vmGetRestoreDestination(&sess, nullptr, path, 0), 109);
  EXPECT_EQ(vmGetRestoreDestination(&sess, "vm1", nullptr, 0), 109);
}

TEST_F(VmDetail, TheLastFileSystemOfTheNameGivesTheAccessPath) {
  char* access = nullptr;
  EXPECT_EQ(vmGetVmFsAccess(entry, "/c", &access), 109) << "no list";
  entry->vmFSListP = new_LinkedList(StandardFreeDestructor, 0);
  ASSERT_NE(entry->vmFSListP, nullptr);
  for (const char* a : {"/mnt/a", "/mnt/b"}) {
    auto* fs = static_cast<dsVmFsEntry_t*>(vltCalloc(1, sizeof(dsVmFsEntry_t), __FILE__, __LINE__));
    snprintf(fs->fsSpaceName, sizeof fs->fsSpaceName, "/C");
    snprintf(fs->fsAccess, sizeof fs->fsAccess, "%s", a);
    entry->vmFSListP->InsertAtBottom(entry->vmFSListP, fs);
  }
  EXPECT_EQ(vmGetVmFsAccess(entry, "/c", &access), 0);
  EXPECT_STREQ(access, "/mnt/b");
  EXPECT_EQ(vmGetVmFsAccess(entry, "/d", &access), 124);
  EXPECT_EQ(vmGetVmFsAccess(nullptr, "/c", &access), 109);
}

}  // namespace
