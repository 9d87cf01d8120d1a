// The mounting tool as a script that logs its arguments, one per line, and
// fails as often as the case asks: the argument vectors of a mount, its one
// retry over network block-device access, a full export and an unmount; the
// password only in the vector, never in a message; no shell in between.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/options/client_options.h"
#include "common/sources/sources_test_support.h"
#include "common/sources/vm_offload.h"

namespace {

class VmMount : public sources_test::MessagesCase {
 protected:
  void SetUp() override {
    MessagesCase::SetUp();
    if (HasFatalFailure()) return;
    tool = dir.file("vcbMounter");
    logFile = dir.file("calls.log");
    failFile = dir.file("failures");
    // Each run appends its arguments and a separator; it fails while the
    // failure count (a file of that many lines) lasts.
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << logFile << "'; done\n"
                        << "echo ---- >> '" << logFile << "'\n"
                        << "if [ -s '" << failFile << "' ]; then sed -i 1d '" << failFile
                        << "'; exit 3; fi\n"
                        << "exit 0\n";
    chmod(tool.c_str(), 0700);
    sources::VmCalls calls{tool.c_str(), nullptr, nullptr};
    sources::vmSetCalls(&calls);
    snprintf(options.vmcHost, sizeof options.vmcHost, "vc.example");
    snprintf(options.vmcUser, sizeof options.vmcUser, "admin");
    snprintf(options.vmcPw, sizeof options.vmcPw, "S3cret;rm");
    entry = dsVmNewEntry();
    ASSERT_NE(entry, nullptr);
    snprintf(entry->vmName, sizeof entry->vmName, "vm1");
    snprintf(entry->vmHostAddress, sizeof entry->vmHostAddress, "10.0.0.5");
    snprintf(entry->vmMountpointDirString, sizeof entry->vmMountpointDirString, "%s",
             (dir.file("mount point") + ";touch " + dir.file("injected")).c_str());
    snprintf(entry->vmMountpointDirStringFullVm, sizeof entry->vmMountpointDirStringFullVm, "%s",
             dir.file("full").c_str());
  }
  void TearDown() override {
    dsVmVMEntryFreeEnum(entry);
    sources::vmSetCalls(nullptr);
    MessagesCase::TearDown();
  }
  void failTimes(int n) {
    std::ofstream out(failFile);
    for (int i = 0; i < n; ++i) out << "x\n";
  }
  // The argument vectors of the runs so far.
  std::vector<std::vector<std::string>> runs() {
    std::vector<std::vector<std::string>> out(1);
    std::ifstream in(logFile);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "----") {
        out.emplace_back();
      } else {
        out.back().push_back(line);
      }
    }
    out.pop_back();
    return out;
  }
  std::vector<std::string> credentials() {
    return {"-h", "vc.example", "-u", "admin", "-p", "S3cret;rm"};
  }
  static std::vector<std::string> plus(std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  core_test::TempDir dir;
  std::string tool, logFile, failFile;
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  dsVmEntry_t* entry = nullptr;
};

TEST_F(VmMount, AFailingMountRunsOnceMoreOverNbd) {
  failTimes(1);
  EXPECT_EQ(vmStartOffloadMount(&sess, entry, 0), 0);
  EXPECT_EQ(entry->vmBackupType, 0);
  const std::vector<std::string> mount =
      plus(credentials(), {"-a", "ipaddr:10.0.0.5", "-r", entry->vmMountpointDirString, "-t", "file"});
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[0], mount);
  EXPECT_EQ(runs()[1], plus(mount, {"-m", "nbd"}));
  struct stat st {};
  EXPECT_NE(stat(dir.file("injected").c_str(), &st), 0) << "no shell read the arguments";

  const std::string out = printed();
  EXPECT_NE(out.find("VLM12087I"), std::string::npos);
  EXPECT_NE(out.find("-p **** -a ipaddr:10.0.0.5 -r \"" + std::string(entry->vmMountpointDirString) +
                     "\" -t file -m nbd "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("return code 3"), std::string::npos);
  EXPECT_NE(out.find("return code 0"), std::string::npos);
  EXPECT_EQ(out.find("S3cret"), std::string::npos) << "the password is never shown";
  EXPECT_EQ(errorLog().find("S3cret"), std::string::npos);
}

TEST_F(VmMount, ASecondFailureMarksTheMountFailed) {
  failTimes(2);
  EXPECT_EQ(vmStartOffloadMount(&sess, entry, 0), 3);
  EXPECT_EQ(entry->vmBackupType, 2);
  EXPECT_EQ(runs().size(), 2u) << "exactly one retry";
}

TEST_F(VmMount, AFullExportAndTheUnmounts) {
  EXPECT_EQ(vmStartOffloadMount(&sess, entry, 1), 0);
  EXPECT_EQ(entry->vmBackupType, 1);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], plus(credentials(), {"-a", "ipaddr:10.0.0.5", "-r",
                                            dir.file("full") + "/BACKUP_CURRENT", "-t", "fullvm"}));
  struct stat st {};
  EXPECT_EQ(stat(dir.file("full").c_str(), &st), 0) << "the staging directory is made";

  EXPECT_EQ(vmEndOffloadMount(&sess, entry), 0);
  EXPECT_EQ(runs().size(), 1u) << "a full export unmounts nothing";

  entry->vmBackupType = 0;
  failTimes(1);
  EXPECT_EQ(vmEndOffloadMount(&sess, entry), 3) << "the tool's exit code";
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1], plus(credentials(), {"-U", entry->vmMountpointDirString}));
  EXPECT_NE(printed().find("VLM12091I"), std::string::npos);
  EXPECT_EQ(printed().find("S3cret"), std::string::npos);
}

TEST_F(VmMount, AMissingToolIsAFailureOfItsOwn) {
  sources::VmCalls calls{"/nonexistent/vcbMounter", nullptr, nullptr};
  sources::vmSetCalls(&calls);
  EXPECT_NE(vmStartOffloadMount(&sess, entry, 0), 0);
  EXPECT_EQ(entry->vmBackupType, 2);
}

}  // namespace
