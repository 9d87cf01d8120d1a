// Test support of the mount table: fixture mountinfo and fstab files written
// by the test, their mount points made as directories below a temporary
// directory so that the status calls on them succeed, and the real message
// catalogue for the messages the walk shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/automount.h"
#include "common/platform/mount_table.h"

namespace mount_test {

// mountinfo's octal escapes for the characters it escapes.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') out += "\\040";
    else if (c == '\t') out += "\\011";
    else if (c == '\n') out += "\\012";
    else if (c == '\\') out += "\\134";
    else out += c;
  }
  return out;
}

inline std::string mountInfoLine(int id, const std::string& mountPoint, const std::string& type,
                                 const std::string& source = "none",
                                 const std::string& root = "/",
                                 const std::string& superOptions = "rw") {
  return std::to_string(id) + " 1 0:" + std::to_string(id) + " " + escaped(root) + " " +
         escaped(mountPoint) + " rw,relatime shared:" + std::to_string(id) + " - " + type + " " +
         escaped(source) + " " + superOptions;
}

inline int noAutomounter(const char*) { return 1; }

// A trace to the console, the real catalogue, an options object of its own
// and fixture tables that the walk reads instead of the system's.
class MountCase : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    saved = optionsP;
    optionsP = &options;
    options.nfsTimeout = 0;
    options.followSymbolic = 0;
    optFreeDomainList(&options.virtualMountPoints);
    optFreeDomainList(&options.autoMounts);
    platform::setAutomountCommandRunner(noAutomounter);
    mountInfo = dir.file("mountinfo");
    fsTab = dir.file("fstab");
  }
  void TearDown() override {
    platform::setMountTablePaths(nullptr, nullptr);
    platform::setAutomountCommandRunner(nullptr);
    optFreeDomainList(&options.virtualMountPoints);
    optFreeDomainList(&options.autoMounts);
    optionsP = saved;
    nlterm();
    destroyNlsGlobalObject();
    TR_FSPS = 0;
    TR_FS = 0;
    TraceCase::TearDown();
  }

  // A directory below the temporary directory (made), for a mount point.
  std::string mp(const std::string& relative) {
    std::string path = dir.path() + "/" + relative;
    for (size_t at = 0; at != std::string::npos;) {
      at = relative.find('/', at + 1);
      mkdir((dir.path() + "/" + relative.substr(0, at)).c_str(), 0700);
    }
    return path;
  }
  void addLine(const std::string& line) { lines.push_back(line); }
  void add(const std::string& mountPoint, const std::string& type,
           const std::string& source = "none", const std::string& root = "/",
           const std::string& superOptions = "rw") {
    lines.push_back(mountInfoLine(static_cast<int>(lines.size()) + 20, mountPoint, type, source,
                                  root, superOptions));
  }
  void writeTables(const std::vector<std::string>& fsTabLines = {}) {
    {
      std::ofstream out(mountInfo);
      for (const std::string& l : lines) out << l << "\n";
    }
    {
      std::ofstream out(fsTab);
      for (const std::string& l : fsTabLines) out << l << "\n";
    }
    platform::setMountTablePaths(mountInfo.c_str(), fsTab.c_str());
  }
  // Appends a name to an option list (VIRTUALMOUNTPOINT, AUTOMOUNT).
  void addName(optNameList_t** list, const std::string& name) {
    ASSERT_EQ(optAddDomainEntry(name.c_str(), list), 1);
  }
  // The captured message texts that contain the fragment.
  int shown(const std::string& fragment) { return messages_test::countCaptured(fragment); }

  clientOptions options;
  clientOptions* saved = nullptr;
  std::string mountInfo, fsTab;
  std::vector<std::string> lines;
};

}  // namespace mount_test
