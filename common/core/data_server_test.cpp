/*
 * Runs DcgBaseDataServer against real files in a temporary directory. A typical test writes
 * agent.dat, loads it, calls getters or setters, then saves and compares the file's whole text. To
 * prove that a save wrote nothing, a test removes the file first and checks that it has not come
 * back.
 */
#include "common/core/data_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/core/text_files_test_support.h"

namespace {

namespace fs = std::filesystem;
using text_files_test::readFile;
using text_files_test::writeFile;

class DataServerTest : public ::testing::Test {
 protected:
  // An empty path means that there is no directory to work in, so the test stops before it touches
  // any file.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  std::string file() const { return dir.file("agent.dat"); }
  // Google Test builds a new fixture for each test, so no test sees the files of another.
  core_test::TempDir dir;
};

TEST_F(DataServerTest, ANameFindsTheLineThatBeginsWithIt) {
  writeFile(file(), "count=5\n");
  DcgBaseDataServer data(file().c_str());
  int value = -1;
  EXPECT_EQ(data.getInt("count", &value), 1);
  EXPECT_EQ(value, 5);
  // "coun" finds the same line; its value text then begins with "t".
  value = -1;
  EXPECT_EQ(data.getInt("coun", &value), 1);
  EXPECT_EQ(value, 0);
  value = -1;
  EXPECT_EQ(data.getInt("Count", &value), 0);  // with case
  EXPECT_EQ(data.getInt(nullptr, &value), 0);
  EXPECT_EQ(data.getInt("count", nullptr), 0);
  // The three failed calls must not store anything, so the -1 set above is still there.
  EXPECT_EQ(value, -1);
}

TEST_F(DataServerTest, TheValueFollowsBlanksAndOneEquals) {
  // "bare" has no "=" and its value follows the blank directly. "twice" keeps its second "=", so
  // the number parser finds no digits and gives 0.
  writeFile(file(), "spaced \t= 42\nbare 17\ntwice==3\nratio=2.5\ntext=some words\n");
  DcgBaseDataServer data(file().c_str());
  int value = 0;
  EXPECT_EQ(data.getInt("spaced", &value), 1);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(data.getInt("bare", &value), 1);
  EXPECT_EQ(value, 17);
  EXPECT_EQ(data.getInt("twice", &value), 1);
  EXPECT_EQ(value, 0);
  double ratio = 0;
  EXPECT_EQ(data.getDouble("ratio", &ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 2.5);
  char text[DcgBaseDataServer::kStringMax];
  EXPECT_EQ(data.getString("text", text), 1);
  EXPECT_STREQ(text, "some words");
  // Five bytes hold "some" and the terminator, so the value is cut at four characters.
  char small[5];
  EXPECT_EQ(data.getString("text", small, sizeof small), 1);
  EXPECT_STREQ(small, "some");
  EXPECT_EQ(data.getString("absent", text), 0);
}

// An exact name comes before a longer one that begins with it, and setting
// or deleting a name never touches a longer name's line.
TEST_F(DataServerTest, SettersTouchOnlyTheirOwnName) {
  writeFile(file(), "counter=3\ncount=5\n");
  DcgBaseDataServer data(file().c_str());
  int value = 0;
  // "counter=3" comes first and also begins with the name, yet the exact second line wins.
  EXPECT_EQ(data.getInt("count", &value), 1);
  EXPECT_EQ(value, 5);
  // Both lines begin with "coun" but neither is exactly that name, so the setter appends a third
  // line.
  EXPECT_EQ(data.setInt("coun", 1), 1);
  EXPECT_EQ(data.getInt("coun", &value), 1);
  EXPECT_EQ(value, 1);
  // Three lines begin with "cou" and none matches exactly: the call reports 1 but removes nothing,
  // as the saved text below shows. The changed flag comes from setInt.
  EXPECT_EQ(data.cgDeleteItem("cou"), 1);
  EXPECT_EQ(data.hasDataChanged(), 1);
  EXPECT_EQ(data.saveAllData(), 0);
  EXPECT_EQ(readFile(file()), "counter=3\ncount=5\ncoun=1\n");
  EXPECT_EQ(data.cgDeleteItem("count"), 1);
  EXPECT_EQ(data.cgDeleteItem(nullptr), 0);
  EXPECT_EQ(data.saveAllData(), 0);
  EXPECT_EQ(readFile(file()), "counter=3\ncoun=1\n");
}

TEST_F(DataServerTest, OnlyAChangeSetsTheFlagAndSavesOnce) {
  writeFile(file(), "count=5\n");
  DcgBaseDataServer data(file().c_str());
  // The new line would equal the stored one, so the flag stays 0.
  EXPECT_EQ(data.setInt("count", 5), 1);
  EXPECT_EQ(data.hasDataChanged(), 0);
  // With the file gone, even a save of identical text would be noticed.
  fs::remove(file());
  EXPECT_EQ(data.saveAllData(), 0);
  EXPECT_FALSE(fs::exists(file())) << "an unchanged store was saved";

  EXPECT_EQ(data.setInt("count", 6), 1);
  EXPECT_EQ(data.hasDataChanged(), 1);
  EXPECT_EQ(data.saveAllData(), 0);
  EXPECT_EQ(readFile(file()), "count=6\n");
  EXPECT_EQ(data.hasDataChanged(), 0);
  fs::remove(file());
  EXPECT_EQ(data.saveAllData(), 0);
  EXPECT_FALSE(fs::exists(file())) << "the store was saved twice";
}

TEST_F(DataServerTest, SettersFormatTheirLines) {
  // agent.dat does not exist yet, so the store starts empty and the lines appear in the order they
  // are set.
  DcgBaseDataServer data(file().c_str());
  EXPECT_EQ(data.setInt("i", -12), 1);
  EXPECT_EQ(data.setDouble("d", 0.25), 1);
  EXPECT_EQ(data.setString("s", "a b"), 1);
  EXPECT_EQ(data.setInt(nullptr, 1), 0);
  EXPECT_EQ(data.setDouble(nullptr, 1), 0);
  EXPECT_EQ(data.setString("s", nullptr), 0);
  // A name and a value of 490 bytes together are refused, 489 taken.
  EXPECT_EQ(data.setString("long", std::string(486, 'v').c_str()), 0);
  // "long" has four bytes: 4 + 485 = 489 is just below the limit, and 4 + 486 reaches it.
  EXPECT_EQ(data.setString("long", std::string(485, 'v').c_str()), 1);
  EXPECT_EQ(data.saveAllData(dir.file("other.dat").c_str()), 0);
  EXPECT_EQ(readFile(dir.file("other.dat")),
            "i=-12\nd=0.25\ns=a b\nlong=" + std::string(485, 'v') + "\n");
  // Saving to another name must not create the file whose name the object keeps.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DataServerTest, TheRangedFormClampsAtBothEnds) {
  writeFile(file(), "low=3\nhigh=25\ninside=15\nedge=10\n");
  DcgBaseDataServer data(file().c_str());
  struct Case {
    const char* name;
    int rc;
    int stored;
  } cases[] = {
      {"missing", 0, 7},  // the default, even below the minimum
      {"low", 1, 10},    {"high", 1, 20}, {"inside", 1, 15}, {"edge", 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so that a value left by the previous row cannot pass for a stored one.
    int value = -1;
    EXPECT_EQ(data.getInt(c.name, &value, 7, 10, 20), c.rc);
    EXPECT_EQ(value, c.stored);
  }
  int value = -1;
  EXPECT_EQ(data.getInt("missing", &value, 7), 0);
  EXPECT_EQ(value, 7);
}

TEST_F(DataServerTest, WithoutAFileNameNothingIsSaved) {
  DcgBaseDataServer data(nullptr);
  EXPECT_EQ(data.getDataFilename(), nullptr);
  EXPECT_EQ(data.setInt("a", 1), 1);
  EXPECT_EQ(data.saveAllData(), 0);
  // Returning 0 does not mean saved here: the flag stays set because nothing was written.
  EXPECT_EQ(data.hasDataChanged(), 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(DataServerTest, AFailedSaveKeepsTheChangedFlag) {
  // The directory "no-dir" is never created, so loading finds no file and saving cannot open one.
  // The object still keeps the name and accepts settings.
  DcgBaseDataServer data(dir.file("no-dir/agent.dat").c_str());
  EXPECT_STREQ(data.getDataFilename(), dir.file("no-dir/agent.dat").c_str());
  EXPECT_EQ(data.setInt("a", 1), 1);
  EXPECT_EQ(data.saveAllData(), -1);
  EXPECT_EQ(data.hasDataChanged(), 1);
}

}  // namespace
