/*
 * Checks the request handling on real files, comparing their contents to the byte, and checks the
 * path and list helpers directly. The fixture points VLT_CONFIG and VLT_DIR into a temporary
 * directory, so a request writes there and Opt and Sys read the result back. Request builds the
 * XML around the panel contents that a test gives. The tests of the helpers do without the fixture
 * and set the environment themselves.
 */
#include "libraries/guiopts/minimal_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/options/option_lines.h"

namespace {

// A file that is missing reads as "", just like an empty one, so a test that needs to tell the two
// apart uses stat. Binary mode keeps the line ends as they were written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before the next call reads or replaces it.
  std::ofstream(path, std::ios::binary) << text;
}

// The two option files in a directory of the test's own.
class MinimalConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: with an empty directory path the variables would name files outside the
    // test's own directory. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(dir.path().empty());
    setenv("VLT_CONFIG", dir.file("vlt.opt").c_str(), 1);
    setenv("VLT_DIR", dir.path().c_str(), 1);
  }
  // The variables belong to the whole process, so they are taken away again for the tests that
  // expect the installation defaults.
  void TearDown() override {
    unsetenv("VLT_CONFIG");
    unsetenv("VLT_DIR");
  }
  std::string Opt() const { return ReadFile(dir.file("vlt.opt")); }
  std::string Sys() const { return ReadFile(dir.file("vlt.sys")); }

  // The framework builds a new fixture object for each test, so no test sees files left by
  // another.
  core_test::TempDir dir;
};

// "EXCLUDE /scratch/*" in Base64.
const char kExcludeB64[] = "RVhDTFVERSAvc2NyYXRjaC8q";

// Both panels are present even when their contents are empty; rest is put behind them at the same
// level, which is where the include/exclude and backup panels go.
std::string Request(const std::string& general, const std::string& comm, const std::string& rest = "") {
  return "<Options><GeneralPanel>" + general + "</GeneralPanel><CommPanel>" + comm + "</CommPanel>" + rest +
         "</Options>";
}

// Follows one value of each kind through to its line. Port 1501 differs from the default, so
// TCPPORT has to appear, and the encoded entry has to come out as plain text.
TEST_F(MinimalConfig, WritesTheUserLineAndTheSystemStanza) {
  const std::string request = Request(
      "<ServerName>SRV1</ServerName><NodeName>NODE1</NodeName>",
      "<CommMethodListItemSelected>0</CommMethodListItemSelected>"
      "<TcpipPanel><ServerAddress>10.0.0.5</ServerAddress><Port>1501</Port></TcpipPanel>",
      std::string("<InclExclPanel><InclExclOutList><ListEntry encoding=\"base64\">") + kExcludeB64 +
          "</ListEntry></InclExclOutList></InclExclPanel>"
          "<BackupPanel><DomainList><ListEntry>/users</ListEntry></DomainList>"
          "<ImgDomainList><ListEntry>/data</ListEntry></ImgDomainList></BackupPanel>");
  ASSERT_EQ(CreateMinmalConfig(request.c_str()), 0);
  EXPECT_EQ(Opt(), "SERVERNAME SRV1\n");
  EXPECT_EQ(Sys(),
            "SERVERNAME SRV1\n"
            "   NODENAME         NODE1\n"
            "   TCPSERVERADDRESS 10.0.0.5\n"
            "   TCPPORT          1501\n"
            "EXCLUDE /scratch/*\n"
            "DOMAIN          /users\n"
            "DOMAIN.IMAGE          /data\n");
}

TEST_F(MinimalConfig, MethodLinesByTheSelectedMethod) {
  // The name goes to SCOPED_TRACE, so a failure in the loop tells which row it came from.
  struct Case {
    const char* name;
    std::string comm;
    std::string lines;  // after the SERVERNAME line
  };
  // The last two rows reach the same text in different ways: 1500 is the default port itself, and
  // "abc" falls back to it, so neither gives a TCPPORT line.
  const Case cases[] = {
      {"v6", "<CommMethodListItemSelected>1</CommMethodListItemSelected>"
             "<TcpipPanel><ServerAddress>h</ServerAddress></TcpipPanel>",
       "   TCPSERVERADDRESS h\n   COMMMETHOD       V6TCPIP\n"},
      {"pipes", "<CommMethodListItemSelected>2</CommMethodListItemSelected><NamedPipeName>p1</NamedPipeName>",
       "   COMMMETHOD       NAMEDPIPES\n   NAMEDPIPENAME    p1\n"},
      {"shm", "<CommMethodListItemSelected>3</CommMethodListItemSelected><ShmPort>1520</ShmPort>",
       "   COMMMETHOD       SHAREDMEM\n   SHMPORT          1520\n"},
      {"shm default port", "<CommMethodListItemSelected>3</CommMethodListItemSelected><ShmPort>1510</ShmPort>",
       "   COMMMETHOD       SHAREDMEM\n"},
      {"no method, no address", "", "   USEDIRECTORY       YES\n"},
      {"method not a number", "<CommMethodListItemSelected>x</CommMethodListItemSelected>",
       "   USEDIRECTORY       YES\n"},
      {"port 1500 given", "<CommMethodListItemSelected>0</CommMethodListItemSelected>"
                          "<TcpipPanel><ServerAddress>h</ServerAddress><Port>1500</Port></TcpipPanel>",
       "   TCPSERVERADDRESS h\n"},
      {"port not a number", "<CommMethodListItemSelected>0</CommMethodListItemSelected>"
                            "<TcpipPanel><ServerAddress>h</ServerAddress><Port>abc</Port></TcpipPanel>",
       "   TCPSERVERADDRESS h\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows write to the same directory, so from the second one on an existing file is
    // replaced. The exact comparison would show lines left from the row before.
    ASSERT_EQ(CreateMinmalConfig(Request("<ServerName>S</ServerName>", c.comm).c_str()), 0);
    EXPECT_EQ(Sys(), "SERVERNAME S\n" + c.lines);
  }
}

// The missing DomainList must not turn /data into a DOMAIN line, and the empty ListEntry between
// the two images must add no line of its own.
TEST_F(MinimalConfig, BackupPanelWithoutDomainListKeepsItsImageDomains) {
  const std::string request =
      Request("<ServerName>S</ServerName>", "",
              "<BackupPanel><ImgDomainList><ListEntry>/data</ListEntry><ListEntry/>"
              "<ListEntry>/img2</ListEntry></ImgDomainList></BackupPanel>");
  ASSERT_EQ(CreateMinmalConfig(request.c_str()), 0);
  EXPECT_EQ(Sys(), "SERVERNAME S\n   USEDIRECTORY       YES\nDOMAIN.IMAGE          /data\n"
                   "DOMAIN.IMAGE          /img2\n");
}

TEST_F(MinimalConfig, MissingGeneralPanelStillFindsLaterPanels) {
  // Without the panel the server name is looked for below the root itself;
  // the later panels are still read at the right level.
  const std::string request =
      "<Options><ServerName>S</ServerName><CommPanel><CommMethodListItemSelected>3"
      "</CommMethodListItemSelected></CommPanel></Options>";
  ASSERT_EQ(CreateMinmalConfig(request.c_str()), 0);
  EXPECT_EQ(Sys(), "SERVERNAME S\n   COMMMETHOD       SHAREDMEM\n");
}

TEST_F(MinimalConfig, RefusedRequestsLeaveBothFilesUntouched) {
  const char* kOld = "SERVERNAME OLD\n";
  struct Case {
    const char* name;
    std::string request;
  };
  const std::string tcp0 = "<CommMethodListItemSelected>0</CommMethodListItemSelected>";
  // The rows fail at different steps: a missing required value, a text that does not parse, or a
  // value that checkTexts refuses. The references &#10; and &#13; are valid XML and become real
  // line breaks in parsing. In the Base64 row the break exists only after decoding.
  const Case cases[] = {
      {"no server name", Request("<NodeName>N</NodeName>", "")},
      {"empty server name", Request("<ServerName></ServerName>", "")},
      {"method 0 without address", Request("<ServerName>S</ServerName>", tcp0)},
      {"method 1 with empty address",
       Request("<ServerName>S</ServerName>", "<CommMethodListItemSelected>1</CommMethodListItemSelected>"
                                             "<TcpipPanel><ServerAddress/></TcpipPanel>")},
      {"method 2 without pipe name",
       Request("<ServerName>S</ServerName>", "<CommMethodListItemSelected>2</CommMethodListItemSelected>")},
      {"not XML", "SERVERNAME S"},
      {"unclosed element", "<Options><GeneralPanel><ServerName>S</ServerName>"},
      {"LF in the node name", Request("<ServerName>S</ServerName><NodeName>N&#10;PRESCHEDULECMD x</NodeName>", "")},
      {"CR in the server name", Request("<ServerName>S&#13;</ServerName>", "")},
      {"LF in a domain",
       Request("<ServerName>S</ServerName>", "",
               "<BackupPanel><DomainList><ListEntry>/a&#10;PRESCHEDULECMD x</ListEntry></DomainList></BackupPanel>")},
      {"a statement that is none",
       Request("<ServerName>S</ServerName>", "",
               "<InclExclPanel><InclExclOutList><ListEntry>PRESCHEDULECMD rm</ListEntry>"
               "</InclExclOutList></InclExclPanel>")},
      {"a Base64 statement with a line break",
       Request("<ServerName>S</ServerName>", "",
               // "EXCLUDE /a\nPOSTSCHEDULECMD x"
               "<InclExclPanel><InclExclOutList><ListEntry encoding=\"base64\">RVhDTFVERSAvYQpQT1NUU0NIRURVTEVDTUQgeA=="
               "</ListEntry></InclExclOutList></InclExclPanel>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each row, so a row that changed one cannot affect the check
    // of the next.
    WriteFile(dir.file("vlt.opt"), kOld);
    WriteFile(dir.file("vlt.sys"), kOld);
    EXPECT_EQ(CreateMinmalConfig(c.request.c_str()), 136);
    EXPECT_EQ(Opt(), kOld);
    EXPECT_EQ(Sys(), kOld);
  }
}

TEST_F(MinimalConfig, ExistingSystemFileKeepsItsModeAndNewFilesFollowTheUmask) {
  WriteFile(dir.file("vlt.sys"), "old\n");
  // The mode 0640 differs from what a new file gets under the umask set below: 0666 without 022 is
  // 0644. A result of 0640 can therefore only come from the old file.
  chmod(dir.file("vlt.sys").c_str(), 0640);
  core_test::UmaskScope mask(022);
  ASSERT_EQ(CreateMinmalConfig(Request("<ServerName>S</ServerName>", "").c_str()), 0);
  struct stat sysStat {}, optStat {};
  ASSERT_EQ(stat(dir.file("vlt.sys").c_str(), &sysStat), 0);
  ASSERT_EQ(stat(dir.file("vlt.opt").c_str(), &optStat), 0);
  EXPECT_EQ(sysStat.st_mode & 07777, 0640u);
  EXPECT_EQ(optStat.st_mode & 07777, 0644u);
}

TEST_F(MinimalConfig, UnwritableDirectoryGives136AndWritesNeither) {
  // Only the system file's directory is missing. The user file could be created, so finding none
  // shows that the failure came before anything was put in place.
  setenv("VLT_DIR", dir.file("missing").c_str(), 1);
  EXPECT_EQ(CreateMinmalConfig(Request("<ServerName>S</ServerName>", "").c_str()), 136);
  struct stat st {};
  // stat has to fail here; reading the file would give "" for an empty file as well.
  EXPECT_NE(stat(dir.file("vlt.opt").c_str(), &st), 0);
}

// Goes through each variable set and unset, and leaves both unset at the end.
TEST(MinimalConfigPaths, OptionFilePathsFromTheEnvironment) {
  setenv("VLT_DIR", "/a/b/", 1);
  EXPECT_EQ(GetOptionFileWithPath("vlt.sys"), "/a/b/vlt.sys");
  setenv("VLT_DIR", "/a/b", 1);
  EXPECT_EQ(GetOptionFileWithPath("vlt.sys"), "/a/b/vlt.sys");
  unsetenv("VLT_DIR");
  EXPECT_EQ(GetOptionFileWithPath("vlt.sys"), "/opt/morvane/kvd/client/ba/bin/vlt.sys");
  setenv("VLT_CONFIG", "/c/my.opt", 1);
  EXPECT_EQ(GetOptionFileWithPath("vlt.opt"), "/c/my.opt");
  unsetenv("VLT_CONFIG");
  EXPECT_EQ(GetOptionFileWithPath("vlt.opt"), "/opt/morvane/kvd/client/ba/bin/vlt.opt");
  EXPECT_EQ(GetOptionFileWithPath("other.sys"), "");
}

std::vector<std::string> Texts(const listElement_t* head) {
  std::vector<std::string> out;
  // Each element needs a text, as a std::string cannot be built from null.
  for (; head != nullptr; head = head->next) out.push_back(head->text);
  return out;
}

TEST(MinimalConfigPaths, ReversedListIsANewCopy) {
  EXPECT_EQ(getReversedList(nullptr), nullptr);
  listElement_t* a = newElement("A");
  a->next = newElement("B");
  a->next->next = newElement("C");
  listElement_t* reversed = getReversedList(a);
  EXPECT_EQ(Texts(reversed), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"A", "B", "C"}));
  // The third element of the reversed list is the copy of "A". Comparing the pointers, not the
  // characters, shows that it has its own text, so both lists can be freed below.
  EXPECT_NE(reversed->next->next->text, a->text);
  listElementListDelete(reversed);
  listElementListDelete(a);
}

}  // namespace
