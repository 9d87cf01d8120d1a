// What main does first: every PASSWORD value is taken into private memory and
// blanked where /proc/<pid>/cmdline would show it; nothing else is touched.
#include "programs/vltadmc/admin_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/vltadmc/admin_options.h"

namespace {

TEST(AdminProgram, PasswordValuesAreTakenAndBlankedInPlace) {
  struct Case {
    const char* arg;
    const char* after;     // the argument as the process then shows it
    const char* password;  // what is kept ("" when nothing)
  } cases[] = {
      {"-pa=secret", "-pa=      ", "SECRET"},
      {"/PASSWORD=Ab'c'", "/PASSWORD=     ", "AB'c'"},
      {"-passw=x", "-passw= ", "X"},
      {"-p=secret", "-p=secret", ""},          // P alone is not PASSWORD
      {"-pa", "-pa", ""},                      // no value
      {"-id=admin", "-id=admin", ""},
      {"pa=secret", "pa=secret", ""},          // a command word
      {"-password=", "-password=", ""},
  };
  for (const Case& c : cases) {
    admcWipePassword();
    std::string arg = c.arg;
    std::vector<char*> argv = {const_cast<char*>("vltadmc"), arg.data(), nullptr};
    int blanked = admcHidePasswords(2, argv.data());
    EXPECT_EQ(std::string(argv[1]), c.after) << c.arg;
    EXPECT_EQ(std::string(admcPassword()), c.password) << c.arg;
    EXPECT_EQ(blanked, std::string(c.after) != c.arg || std::string(c.arg) == "-password=" ? 1 : 0) << c.arg;
  }
  // The blanked argument still parses as PASSWORD and keeps what was taken.
  admcWipePassword();
  admc = AdmcState();
  std::string id = "-id=admin1", pa = "-pa=secret2", word = "query";
  std::vector<char*> argv = {const_cast<char*>("vltadmc"), id.data(), pa.data(), word.data(), nullptr};
  admcHidePasswords(4, argv.data());
  EXPECT_EQ(ParseCommandLine(4, argv.data(), [](const std::string&, const std::string&) { return -1; }), 0);
  EXPECT_STREQ(admcPassword(), "SECRET2");
  EXPECT_EQ(admc.adminName, "ADMIN1");
  EXPECT_EQ(admc.fullcmd, "query");
  admcWipePassword();
}

}  // namespace
