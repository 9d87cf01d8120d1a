// The timer file's two forms byte for byte, each read back as its reader
// reads it, and the file access that refuses links and other kinds of file.
#include "programs/vltc/scheduler/timer_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/core/temp_dir_test_support.h"

namespace {

using timerfile::DaemonView;
using timerfile::SchedulerAnswer;

TEST(TimerFileDaemonForm, WrittenAsTheDaemonWritesIt) {
  EXPECT_EQ(timerfile::daemonLine(false, "1600", "10.0.0.1"), "PROMPTED 1600 10.0.0.1");
  EXPECT_EQ(timerfile::daemonLine(true, "1600", "10.0.0.1"), "EXECUTE PROMPTED 1600 10.0.0.1");
  // Without an address the line ends in the port and one blank.
  EXPECT_EQ(timerfile::daemonLine(false, "1501", ""), "PROMPTED 1501 ");
}

TEST(TimerFileDaemonForm, FirstTokenAndSocketDetails) {
  struct Case {
    const char* line;
    bool execute;    // UseExternalTimer's reading
    bool details;    // ReadSocketDetails succeeds
    const char* port;
    const char* address;
  } cases[] = {
      {"EXECUTE PROMPTED 1600 10.0.0.1", true, true, "1600", "10.0.0.1"},
      {"PROMPTED 1600 10.0.0.1", false, true, "1600", "10.0.0.1"},
      // Upper-cased for the first token, exact for the details.
      {"execute PROMPTED 1600 10.0.0.1", true, false, "", ""},
      {"PROMPTED 1501 ", false, true, "1501", ""},
      {"EXECUTE", true, false, "", ""},
      {"PROMPTED", false, false, "", ""},
      {"SLEEP 1600 10.0.0.1", false, false, "", ""},
      {"", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(timerfile::firstTokenIsExecute(c.line), c.execute);
    std::string port = "", address = "";
    EXPECT_EQ(timerfile::parseSocketDetails(c.line, &port, &address), c.details);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(address, c.address);
  }
}

TEST(TimerFileDaemonForm, OverlongPortOrAddressFailsInsteadOfBeingCut) {
  std::string port, address;
  std::string longPort(33, '1'), longAddress(65, 'a');
  EXPECT_FALSE(timerfile::parseSocketDetails("PROMPTED " + longPort + " h", &port, &address));
  EXPECT_FALSE(timerfile::parseSocketDetails("PROMPTED 1 " + longAddress, &port, &address));
  EXPECT_TRUE(timerfile::parseSocketDetails("PROMPTED " + std::string(32, '1') + " " +
                                                std::string(64, 'a'),
                                            &port, &address));
  EXPECT_EQ(port.size(), 32u);
  EXPECT_EQ(address.size(), 64u);
}

TEST(TimerFileSchedulerForm, GoldenTexts) {
  SchedulerAnswer idle;
  idle.sleepMinutes = 720;
  EXPECT_EQ(timerfile::schedulerText(idle), "VALID\n720\n\n\n\n\n\n");

  SchedulerAnswer due;
  due.sleepMinutes = 30;
  due.execute = true;
  due.name = "DAILY";
  due.action = "Incremental";
  due.objects = "/data/";
  due.options = "-subdir=yes";
  due.start = "22:00:00 12/27/2026";
  EXPECT_EQ(timerfile::schedulerText(due),
            "VALID\n30 EXECUTE\nDAILY\nIncremental\n/data/\n-subdir=yes\n22:00:00 12/27/2026\n");

  SchedulerAnswer prompted;
  prompted.prompted = true;
  prompted.execute = true;
  EXPECT_EQ(timerfile::schedulerText(prompted), "VALID\nPROMPTED  EXECUTE\n\n\n\n\n\n");
  prompted.execute = false;
  EXPECT_EQ(timerfile::schedulerText(prompted), "VALID\nPROMPTED \n\n\n\n\n\n");
}

TEST(TimerFileSchedulerForm, EachFormReadsBackAsTheDaemonReadsIt) {
  DaemonView view;
  ASSERT_TRUE(timerfile::parseSchedulerText("VALID\n720\n\n\n\n\n\n", &view));
  EXPECT_FALSE(view.prompted);
  EXPECT_EQ(view.sleepMinutes, 720);
  EXPECT_FALSE(view.execute);
  EXPECT_EQ(view.name, "");

  view = DaemonView{};
  ASSERT_TRUE(timerfile::parseSchedulerText(
      "VALID\n30 EXECUTE\nDAILY\nIncremental\n/data/\n-subdir=yes\n22:00:00 12/27/2026\n", &view));
  EXPECT_EQ(view.sleepMinutes, 30);
  EXPECT_TRUE(view.execute);
  EXPECT_EQ(view.name, "DAILY");
  EXPECT_EQ(view.action, "Incremental");
  EXPECT_EQ(view.objects, "/data/");
  EXPECT_EQ(view.options, "-subdir=yes");
  EXPECT_EQ(view.start, "22:00:00 12/27/2026");

  view = DaemonView{};
  ASSERT_TRUE(timerfile::parseSchedulerText("VALID\nPROMPTED  EXECUTE\n\n\n\n\n\n", &view));
  EXPECT_TRUE(view.prompted);
  EXPECT_TRUE(view.execute);
  view = DaemonView{};
  ASSERT_TRUE(timerfile::parseSchedulerText("VALID\nPROMPTED \n\n\n\n\n\n", &view));
  EXPECT_TRUE(view.prompted);
  EXPECT_FALSE(view.execute);

  // A sleep of 0 counts as one minute.
  view = DaemonView{};
  ASSERT_TRUE(timerfile::parseSchedulerText("VALID\n0\n", &view));
  EXPECT_EQ(view.sleepMinutes, 1);
}

TEST(TimerFileSchedulerForm, DaemonRefusesWhatIsNotValid) {
  DaemonView view;
  view.name = "KEPT";
  for (const char* text : {"", "INVALID\n30\n", "VALID\n", "VALID\nsoon\n", "\n30\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(timerfile::parseSchedulerText(text, &view));
    EXPECT_EQ(view.name, "KEPT");
  }
  // Missing lines leave their fields; long ones are cut to the record's widths.
  view = DaemonView{};
  view.options = "OLD";
  ASSERT_TRUE(timerfile::parseSchedulerText(
      "VALID\n5\n" + std::string(40, 'N') + "\n" + std::string(20, 'A') + "\n/x\n", &view));
  EXPECT_EQ(view.name, std::string(30, 'N'));
  EXPECT_EQ(view.action, std::string(13, 'A'));
  EXPECT_EQ(view.objects, "/x");
  EXPECT_EQ(view.options, "OLD");
}

class TimerFileAccess : public ::testing::Test {
 protected:
  std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  core_test::TempDir dir;
};

TEST_F(TimerFileAccess, FirstLineIsBoundedAndEndsAtTheLineFeed) {
  std::string path = dir.file("timer");
  std::ofstream(path) << "EXECUTE PROMPTED 1600 10.0.0.1\nsecond";
  std::string line;
  ASSERT_EQ(timerfile::readFirstLine(path.c_str(), timerfile::kFirstTokenRead, &line), 0);
  EXPECT_EQ(line, "EXECUTE P");
  ASSERT_EQ(timerfile::readFirstLine(path.c_str(), timerfile::kSocketLineRead, &line), 0);
  EXPECT_EQ(line, "EXECUTE PROMPTED 1600 10.0.0.1");
  std::ofstream(dir.file("empty"));
  EXPECT_NE(timerfile::readFirstLine(dir.file("empty").c_str(), 9, &line), 0);
  EXPECT_EQ(timerfile::readFirstLine(dir.file("missing").c_str(), 9, &line), ENOENT);
}

TEST_F(TimerFileAccess, LinksAndOtherKindsOfFileAreRefused) {
  std::string target = dir.file("target");
  std::ofstream(target) << "PROMPTED 1 h";
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string line;
  EXPECT_EQ(timerfile::readFirstLine(link.c_str(), 100, &line), ELOOP);
  EXPECT_EQ(timerfile::readFirstLine(dir.path().c_str(), 100, &line), EINVAL);
  EXPECT_EQ(timerfile::replaceFile(link.c_str(), "VALID\n"), ELOOP);
  EXPECT_EQ(slurp(target), "PROMPTED 1 h");
  EXPECT_EQ(timerfile::replaceFile(dir.path().c_str(), "VALID\n"), EINVAL);
}

TEST_F(TimerFileAccess, ReplacedWholeWithAPrivateFile) {
  std::string path = dir.file("timer");
  std::ofstream(path) << "EXECUTE PROMPTED 1600 10.0.0.1 and a longer old text";
  chmod(path.c_str(), 0644);
  ASSERT_EQ(timerfile::replaceFile(path.c_str(), "VALID\n720\n\n\n\n\n\n"), 0);
  EXPECT_EQ(slurp(path), "VALID\n720\n\n\n\n\n\n");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  std::string text;
  ASSERT_EQ(timerfile::readWhole(path.c_str(), 1 << 16, &text), 0);
  EXPECT_EQ(text, "VALID\n720\n\n\n\n\n\n");
}

}  // namespace
