// vltc's PREVIEW, QUERY SYSTEMINFO and the refused system objects against a
// vltserver child.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SysinfoPreview : public SpineCase {};

TEST_F(SysinfoPreview, PreviewBackupQuietWritesTheFileItNames) {
  startServer();
  const std::string tree = root.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
  std::ofstream(tree + "/one.txt") << "one";
  std::ofstream(tree + "/sub/two.txt") << "two";
  const std::string listing = root.path() + "/preview.txt";
  std::string out, err;
  int code = run({"preview", "backup", tree + "/*", "-subdir=yes", "-quiet",
                  "-filename=" + listing, "-password=secret1"},
                 "", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_NE(out.find("VLM10010I The preview was written to " + listing), std::string::npos)
      << out << err;
  const std::string written = slurp(listing);
  EXPECT_NE(written.find(tree + "/one.txt"), std::string::npos) << written;
}

TEST_F(SysinfoPreview, QuerySystemInfoConsolePrintsTheWholeReport) {
  startServer();
  std::string out, err;
  run({"query", "systeminfo", "-console", "-password=secret1"}, "", &out, &err);
  EXPECT_NE(out.find("Full system information report generated"), std::string::npos) << out << err;
  const char* sections[] = {"KVDVERSION", "VLTSYSFILE", "VLTOPTFILE", "OPTIONS", "INCLEXCL",
                            "ENV",        "ERRORLOG",   "SCHEDLOG",   "POLICY",  "OSINFO",
                            "ENCRYPT",    "FILE"};
  size_t at = 0;
  const std::string bar(79, '=');
  for (const char* s : sections) {
    size_t next = out.find(bar + "\n" + s + "\n" + bar + "\n", at);
    ASSERT_NE(next, std::string::npos) << s << "\n" << out;
    at = next;
  }
  EXPECT_NE(out.find("Backup-archive command-line client, version 6, release 1, level 5.0"),
            std::string::npos);
  EXPECT_NE(out.find("build date: "), std::string::npos);
  // The options file is copied, the password of the command line is not.
  EXPECT_NE(out.find("SERVERNAME local"), std::string::npos);
  EXPECT_EQ(out.find("secret1"), std::string::npos);
}

TEST_F(SysinfoPreview, QuerySystemInfoItemsToAFileCreatedPrivately) {
  startServer();
  const std::string dir = root.path() + "/x";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/f") << "f";
  const std::string report = root.path() + "/report.txt";
  std::string out, err;
  int code = run({"query", "systeminfo", "osinfo", "file=" + dir, "env", "-filename=" + report,
                  "-password=secret1"},
                 "", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_NE(out.find("VLM1518I The report was written to " + report), std::string::npos) << out;
  const std::string text = slurp(report);
  size_t custom = text.find("Custom system information report generated");
  size_t version = text.find("\nKVDVERSION\n");
  size_t os = text.find("\nOSINFO\n");
  size_t file = text.find("\nFILE\n");
  size_t record = text.find("File name: " + dir + "/f\n");
  size_t env = text.find("\nENV\n");
  EXPECT_EQ(custom, 0u) << text;
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(os, std::string::npos);
  ASSERT_NE(file, std::string::npos);
  ASSERT_NE(record, std::string::npos);
  ASSERT_NE(env, std::string::npos);
  EXPECT_LT(version, os);
  EXPECT_LT(os, file);
  EXPECT_LT(file, record);
  EXPECT_LT(record, env);
  EXPECT_EQ(text.find("\nVLTOPTFILE\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SysinfoPreview, BackupSystemStateIsRefusedAndQueuesNothing) {
  startServer();
  std::string out, err;
  int code = run({"backup", "systemstate", "-password=secret1"}, "", &out, &err);
  EXPECT_NE(code, 0);
  EXPECT_NE((out + err).find("VLM1184E The function BACKUP SYSTEMSTATE is not supported"),
            std::string::npos)
      << out << err;
  std::string listing;
  run({"query", "filespace", "-password=secret1"}, "", &listing, &err);
  EXPECT_EQ(listing.find("SYSTEM"), std::string::npos) << listing;
}

}  // namespace
}  // namespace vltc_test
