// The line reader and the opener of option files: lines are whole up to the
// limit and refused past it or with a NUL byte, and only a regular file is
// opened, without waiting on a FIFO.
#include "common/options/option_file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"

namespace {

using namespace options;

// One byte more than the limit, because the reader keeps size - 1 bytes of a line and needs the
// last place for its terminator. With 3585 here the reader's limit is exactly 3584, the length the
// cases below are built around.
constexpr size_t kBuffer = kOptFileLineMax + 1;

// What one call gave.
struct Got {
  int result;
  std::string text;
  // The running total for the file after this call, not the lines this call read: blank lines and
  // comments passed over on the way are in it.
  int lineCount;
  bool operator==(const Got& o) const {
    return result == o.result && text == o.text && lineCount == o.lineCount;
  }
};
// Shows only the first 20 characters of the text, since a line can be 3584 bytes long. The size
// printed before them tells apart lines that start alike.
std::ostream& operator<<(std::ostream& out, const Got& g) {
  return out << "{" << g.result << ", " << g.text.size() << " bytes \""
             << g.text.substr(0, 20) << "\", line " << g.lineCount << "}";
}

class OptionFileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::captured().clear();
    // The catalog has to be loaded before a test runs, as the opener's test compares the text of
    // message 1694 and not just its number. If loading fails, the ASSERT keeps the test body from
    // running.
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  }
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a reader opens the path. The string is written by its length, which lets NUL bytes
    // through.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Every call until the end of the file or the first refused line.
  std::vector<Got> readAll(const std::string& bytes) {
    std::string path = write("lines", bytes);
    FILE* file = optOpenRegularFile(path.c_str());
    // EXPECT and not ASSERT, as ASSERT can't be used in a function that returns a value. The empty
    // list then returned matches no case, since each expected list has at least one entry.
    EXPECT_NE(file, nullptr);
    std::vector<Got> all;
    if (file == nullptr) return all;
    char buffer[kBuffer];
    int lineCount = 0;
    for (;;) {
      // Without this fill a missing terminator could go unnoticed; with it, the text would run on
      // into the Zs.
      memset(buffer, 'Z', sizeof buffer);
      int result = optReadFileLine(file, buffer, sizeof buffer, &lineCount);
      all.push_back({result, result == optLineEnd ? "" : std::string(buffer), lineCount});
      // A refusal ends the loop too: the rest of that line is still unread, and another call would
      // take it for a line of its own.
      if (result != optLineRead) break;
    }
    fclose(file);
    return all;
  }

  core_test::TempDir dir;
};

TEST_F(OptionFileReader, LinesAreWholeUpToTheLimitAndRefusedPastIt) {
  const std::string full(kOptFileLineMax, 'y');
  // Exactly 3584 bytes with its star, so anything added puts it past the limit. The reader checks
  // length before it looks for a comment, so such a line is refused and not passed over.
  const std::string comment = "*" + std::string(kOptFileLineMax - 1, 'c');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Got> expected;
  };
  const std::vector<Case> cases = {
      {"blank lines and comments are passed over and counted",
       "a\n\n  \t\n  * note\nb c \n", {{optLineRead, "a", 1}, {optLineRead, "b c ", 5},
                                       {optLineEnd, "", 5}}},
      {"a line of exactly the limit", full + "\nz\n",
       {{optLineRead, full, 1}, {optLineRead, "z", 2}, {optLineEnd, "", 2}}},
      {"a carriage return past the limit before the line feed", full + "\r\nz\n",
       {{optLineRead, full, 1}, {optLineRead, "z", 2}, {optLineEnd, "", 2}}},
      {"a carriage return past the limit at the end of the file", full + "\r",
       {{optLineRead, full, 1}, {optLineEnd, "", 1}}},
      {"one byte past the limit", "x\n" + full + "y\nz\n",
       {{optLineRead, "x", 1}, {optLineTooLong, full, 2}}},
      {"a comment past the limit", comment + " NODENAME OTHER\nz\n",
       {{optLineTooLong, comment, 1}}},
      {"a carriage return past the limit that does not end the line", full + "\rz\n",
       {{optLineTooLong, full, 1}}},
      {"a NUL byte in a value", std::string("NODENAME BE\0NCH\nz\n", 18),
       {{optLineHasNul, "NODENAME BE", 1}}},
      {"a NUL byte in a comment", std::string("x\n* a\0b\n", 8),
       {{optLineRead, "x", 1}, {optLineHasNul, "* a", 2}}},
      {"a NUL byte alone", std::string("\0\0\0", 3), {{optLineHasNul, "", 1}}},
      {"the last line without a line feed loses a final carriage return", "a\r\nb\r",
       {{optLineRead, "a\r", 1}, {optLineRead, "b", 2}, {optLineEnd, "", 2}}},
      {"an empty file", "", {{optLineEnd, "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readAll(c.bytes), c.expected);
  }
}

// The stream reads the file a block at a time (4 KiB here): lines, the
// limit and a NUL byte that fall across a block's end read as they do inside
// one, and after a refusal the rest of the line is still there to be read.
TEST_F(OptionFileReader, LinesAcrossTheStreamsBlocksReadAsInsideOne) {
  std::string many;
  std::vector<Got> manyRead;
  // Lines of 77 to 85 bytes before their endings, 9887 bytes in all, so the text passes 8192 and
  // ends in the third block.
  for (int i = 0; i < 120; ++i) {
    std::string line = "EXCLUDE /home/u" + std::to_string(i) + "/" + std::string(60 + i % 7, 'q');
    many += line + (i % 3 == 0 ? "\r\n" : "\n");
    // The carriage return stays in the expected text: within the limit the reader drops one only
    // when the file ends without a line feed.
    manyRead.push_back({optLineRead, line + (i % 3 == 0 ? "\r" : ""), i + 1});
  }
  std::vector<Got> manyThenEnd = manyRead;
  manyThenEnd.push_back({optLineEnd, "", 120});
  std::vector<Got> manyThenNul = manyRead;
  manyThenNul.push_back({optLineHasNul, "after", 121});

  const std::string full(kOptFileLineMax, 'y');
  // With its line feed this takes 1001 bytes, so the full line after it has 3095 bytes in the
  // first block and 489 in the second.
  const std::string lead(1000, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Got> expected;
  };
  const std::vector<Case> cases = {
      {"120 lines over three blocks", many, manyThenEnd},
      {"a NUL byte in the third block", many + std::string("after\0more\n", 11), manyThenNul},
      {"a line of exactly the limit across a block's end", lead + "\n" + full + "\nz",
       {{optLineRead, lead, 1}, {optLineRead, full, 2}, {optLineRead, "z", 3},
        {optLineEnd, "", 3}}},
      {"a line past the limit across a block's end", lead + "\n" + full + "yy\nz\n",
       {{optLineRead, lead, 1}, {optLineTooLong, full, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readAll(c.bytes), c.expected);
  }

  // What a refusal leaves unread: the byte after the one past the limit.
  std::string path = write("rest", full + "yz\n");
  FILE* file = optOpenRegularFile(path.c_str());
  ASSERT_NE(file, nullptr);
  char buffer[kBuffer];
  int lineCount = 0;
  EXPECT_EQ(optReadFileLine(file, buffer, sizeof buffer, &lineCount), optLineTooLong);
  // The reader had to consume the 'y' to see that the line was too long; as it is no carriage
  // return, no further byte was taken.
  EXPECT_EQ(fgetc(file), 'z');
  fclose(file);
}

TEST_F(OptionFileReader, OnlyARegularFileIsOpened) {
  std::string regular = write("regular", "a\n");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string linkToFifo = dir.file("linkToFifo");
  // Links are judged by what they lead to, so this one must be refused while the link to the
  // regular file is accepted.
  ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);

  for (const std::string& name : {regular, link}) {
    SCOPED_TRACE(name);
    FILE* file = optOpenRegularFile(name.c_str());
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_TRUE(optCheckRegularFile(name.c_str()));
  }
  EXPECT_EQ(messages_test::countCaptured("VLM1694E"), 0);

  // Refused without waiting for a writer or reading a device.
  for (const std::string& name : {fifo, linkToFifo, dir.path(), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    messages_test::captured().clear();
    // Cleared so that the EINVAL checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(optOpenRegularFile(name.c_str()), nullptr);
    EXPECT_TRUE(optFileWasRefused(errno));
    EXPECT_FALSE(optCheckRegularFile(name.c_str()));
    // Two messages for each name: one from the opener and one from the check, which both report a
    // refusal themselves.
    EXPECT_EQ(messages_test::countCaptured("VLM1694E The file " + name +
                                           " is not a regular file and is not read."),
              2);
  }

  // A name that is not there is missing, not refused, and has no message.
  messages_test::captured().clear();
  std::string missing = dir.file("missing");
  errno = 0;
  EXPECT_EQ(optOpenRegularFile(missing.c_str()), nullptr);
  EXPECT_FALSE(optFileWasRefused(errno));
  // True although nothing is there: the check objects only to a name that exists and is not a
  // regular file.
  EXPECT_TRUE(optCheckRegularFile(missing.c_str()));
  EXPECT_EQ(messages_test::captured().size(), 0u);
}

}  // namespace
