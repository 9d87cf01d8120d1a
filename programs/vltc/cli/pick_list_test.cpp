// The pick list: selection answers as a table of marks, whole dialogues on
// scripted input, the screen of an 80 by 24 console byte for byte, and the
// restore-list pick over a small list.
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/core/linked_list.h"
#include "common/sources/group_members.h"
#include "common/verbs/query_resp.h"
#include "common/restore/restore_list_order.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "programs/vltc/cli/console_case_test_support.h"
#include "programs/vltc/cli/image_nas_pick.h"
#include "programs/vltc/cli/kelbase_pick.h"
#include "programs/vltc/cli/pick_handlers.h"
#include "programs/vltc/drivers/kelbase_query_list.h"
#include "programs/vltc/cli/pick_list.h"

namespace {

// Builds n lines that are unmarked, unlocked and without text. The vector owns the array, so it
// must not be handed to DeletePickArray, which frees the array itself.
std::vector<pickTextEntry> lines(int n) {
  std::vector<pickTextEntry> v(static_cast<size_t>(n));
  for (auto& e : v) e = {0, 0, nullptr};
  return v;
}

std::string marks(const std::vector<pickTextEntry>& v) {
  std::string s;
  for (const auto& e : v) s += e.selected ? 'x' : '.';
  return s;
}

TEST(PickAnswers, RangesTogglesAndLocks) {
  struct Row {
    const char* before;
    const char* answer;
    int single;
    const char* after;
    int result;
  };
  const std::vector<Row> rows = {
      {"..........", "3:7+", 0, "..xxxxx...", 0},
      {"xxxxxxxxxx", "3:7-", 0, "xx.....xxx", 0},
      {"..........", "3:7+ 9+", 0, "..xxxxx.x.", 0},
      {"..........", "2:4+ 8+", 0, ".xxx...x..", 0},
      {"....x.....", "5 9", 0, "........x.", 0},
      {"..........", "4-", 0, "..........", 0},
      {"x.x.......", "4", 1, "...x......", 0},
      {"..........", "11", 0, "..........", 1},
      {"..........", "3:11+", 0, "..........", 1},
      {"..........", "0 abc", 0, "..........", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    auto v = lines(10);
    for (size_t i = 0; i < v.size(); ++i) v[i].selected = row.before[i] == 'x';
    // The previous result handed in is 0, so a 1 coming back can stem from this answer alone.
    EXPECT_EQ(ProcessAnswer(v.data(), 10, row.answer, row.single, 0), row.result);
    EXPECT_EQ(marks(v), row.after);
  }
  // A locked line ignores a bare number, not a range.
  auto v = lines(5);
  v[1].locked = 1;
  ProcessAnswer(v.data(), 5, "2 3", 0, 0);
  EXPECT_EQ(marks(v), "..x..");
  ProcessAnswer(v.data(), 5, "1:2+", 0, 0);
  EXPECT_EQ(marks(v), "xxx..");
}

TEST(PickAnswers, FittingCountsTwoColumnsForAWideCharacter) {
  // Splitting text into characters depends on the LC_CTYPE locale, and the two bytes c3 a9 form
  // one character only under UTF-8. setlocale returns null when the locale is not available, which
  // ends the test here before anything has changed; otherwise the last line goes back to "C" for
  // the tests that follow.
  const char* saved = setlocale(LC_CTYPE, "C.UTF-8");
  ASSERT_NE(saved, nullptr);
  char out[64];
  EXPECT_STREQ(FitStringToScreenSize(out, "abcdef", 2, 3), "cde");
  EXPECT_STREQ(FitStringToScreenSize(out, "ab", 5, 3), " ");
  EXPECT_STREQ(FitStringToScreenSize(out, nullptr, 0, 3), "");
  // The accented letter counts as two columns, so "a" and it fill the width of 3 and "z" is left
  // out. The z also ends the hex escape: a letter from a to f in its place would be read as part
  // of the escape.
  EXPECT_STREQ(FitStringToScreenSize(out, "a\xc3\xa9z", 0, 3), "a\xc3\xa9");
  // After "a" one column is left and the next character needs two, so it is dropped whole instead
  // of being cut between its bytes.
  EXPECT_STREQ(FitStringToScreenSize(out, "a\xc3\xa9z", 0, 2), "a");
  // The start counts characters, not bytes or columns: 1 skips "a" and begins on the first byte of
  // the accented letter. Two columns for it and one for "z" stay within the width of 4.
  EXPECT_STREQ(FitStringToScreenSize(out, "a\xc3\xa9z", 1, 4), "\xc3\xa9z");
  setlocale(LC_CTYPE, "C");
}

TEST(PickLines, SizesAndGroupTypes) {
  Attrib attrib{};
  char out[1024];
  // With client 2 a size of 0xFFFFFFFF is expected to print as unknown, not as a number. The
  // client goes back to 1 before the ordinary size of 100 further down.
  attrib.client = 2;
  attrib.size = 0xFFFFFFFFull;
  pkFormatEntry(0, 1, &attrib, "", "/fs", "/d", "/f", out, 0);
  EXPECT_NE(std::string(out).find("API UNKNOWN "), std::string::npos) << out;
  attrib.size = ~0ull;
  // The size column is formatted on its own here. The result keeps its trailing blank, so the text
  // has the 12 characters of the column.
  ScaleFileSizeForPick(attrib.size, out);
  EXPECT_STREQ(out, "API UNKNOWN ");
  attrib.client = 1;
  attrib.size = 100;
  pkFormatEntry(6, 0, &attrib, "", "/fs", "/d", "/f", out, 21);
  EXPECT_NE(std::string(out).find("  I   DIFF /fs/d/f"), std::string::npos) << out;
  pkFormatEntry(7, 1, &attrib, "", "/fs", "/d", "/f", out, 20);
  EXPECT_NE(std::string(out).find("  A   FULL /fs/d/f"), std::string::npos) << out;
}

// Fixture for whole dialogues. A test calls start with the answers, runs a pick and then reads
// screen(). The tests do this inside inFreshProcess, because start redirects the standard streams
// of the process it runs in.
class PickDialogue : public cli_test::ConsoleCase {
 protected:
  // The catalogue, the answers on standard input and the screen in a file.
  void start(const std::string& input) {
    startConsole(input);
    // Capturing descriptor 1 makes standard output a file instead of a terminal, which also
    // settles the screen size the dialogue works with.
    out = std::make_unique<cli_test::StreamCapture>(1);
  }
  std::string screen() { return out->text(); }
  // Null until start has run, so screen() must not be called before it. A test that needs a real
  // terminal as its output calls startConsole directly and leaves this unset.
  std::unique_ptr<cli_test::StreamCapture> out;
};

TEST_F(PickDialogue, AnswersGiveResultsAndMarks) {
  struct Row {
    const char* input;
    int mode;
    int result;
    const char* after;
  };
  // Cancelling by C, Q or end of input gives 0 but leaves the marks in the array, so a caller has
  // to look at the result before it uses them. Modes 1 and 2 ignore attempts to mark. E ends the
  // dialogue with 2 in modes 3 and 5, yet in mode 0 it is passed over and the O after it accepts.
  // The last row shows that scrolling, even to places out of range, neither ends the dialogue nor
  // touches a mark.
  const std::vector<Row> rows = {
      {"+\nO\n", 0, 1, "xxxxx"},
      {"+\n-\n2\nO\n", 0, 1, ".x..."},
      {"2\nC\n", 0, 0, ".x..."},
      {"2\nQ\n", 0, 0, ".x..."},
      {"2\n", 0, 0, ".x..."},  // end of input cancels
      {"+\nO\n", 1, 1, "....."},
      {"E\nO\n", 0, 1, "....."},
      {"E\n", 3, 2, "....."},
      {"E\n", 5, 2, "....."},
      {"O\n", 6, 2, "....."},
      {"3\nO\n", 2, 1, "....."},
      {"D\nU\nT\nB\nG 3\nL\nR 5000\nL 7\nL -3\nO\n", 0, 1, "....."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      auto v = lines(5);
      pickHeader_t header{};
      EXPECT_EQ(ProcessPick(v.data(), 5, &header, row.mode, 0), row.result);
      EXPECT_EQ(marks(v), row.after);
    });
  }
}

TEST_F(PickDialogue, NumbersPastTheListAreReportedInTheDeleteMode) {
  messages_test::inFreshProcess([&] {
    start("9\nO\n");
    auto v = lines(5);
    pickHeader_t header{};
    EXPECT_EQ(ProcessPick(v.data(), 5, &header, kScrollFsDelete, 0), 1);
    std::string text = screen();
    EXPECT_NE(text.find("VLM10896W"), std::string::npos);
    // Standard output is captured at this point, so the screen of a failed run goes to standard
    // error, where it can be seen.
    if (HasFailure()) fprintf(stderr, "%s\n", text.c_str());
  });
}

TEST_F(PickDialogue, ScrollingKeepsItsBounds) {
  // Standard output is a file: 23 rows, so 14 list rows a screen.
  struct Row {
    const char* input;
    int count;
    const char* firstRow;  // the first list row of the last screen
    const char* ruler;     // the start of its ruler
  };
  const std::vector<Row> rows = {
      {"D\nO\n", 5, "     1. | ", "        0---------10"},      // one page: D stays
      {"U\nO\n", 40, "     1. | ", "        0---------10"},     // U on the first page stays
      {"D\nO\n", 40, "    15. | ", "        0---------10"},     // 14 rows a page here
      {"D\nD\nD\nO\n", 40, "    29. | ", "        0"},          // the last page stays
      {"B\nO\n", 40, "    27. | ", "        0"},
      {"G 7\nO\n", 40, "     7. | ", "        0"},
      // Stops at 1,280, past the last number of the ruler (1,270).
      {"R 5000\nO\n", 5, "     1. | ", "        ----------"},
      {"R 30\nL\nO\n", 5, "     1. | ", "        10--------20"},   // L alone moves 20
      {"R 30\nL -5\nO\n", 5, "     1. | ", "        30--------40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      auto v = lines(row.count);
      pickHeader_t header{};
      int rc = ProcessPick(v.data(), static_cast<uint32_t>(row.count), &header, 0, 0);
      EXPECT_EQ(rc, 1);
      std::string text = screen();
      if (rc != 1) fprintf(stderr, "rc %d\n", rc);
      // Each redraw starts by homing the cursor and clearing the screen, so the text after the
      // last such sequence is the final screen. Were the sequence missing, substr would throw on
      // the position npos.
      std::string last = text.substr(text.rfind("\033[H\033[2J"));
      // The first line of eight blanks and dashes is the rule under the column titles. A ruler
      // scrolled past its last number looks the same but comes after the list, so the search has
      // to run forwards.
      size_t dashes = last.find("\n        ---");
      ASSERT_NE(dashes, std::string::npos);
      // Looks for the line end past the rule and steps over it, to the first character of the
      // first list row.
      size_t firstRow = last.find('\n', dashes + 1) + 1;
      EXPECT_EQ(last.compare(firstRow, strlen(row.firstRow), row.firstRow), 0)
          << last.substr(firstRow, 20);
      // Found backwards from the instruction message, since the filler rows also begin with eight
      // blanks and the ruler is the last such line before it. Adding 1 skips the newline that was
      // part of the search.
      size_t ruler = last.rfind("\n        ", last.find("VLM11300I")) + 1;
      EXPECT_EQ(last.compare(ruler, strlen(row.ruler), row.ruler), 0) << last.substr(ruler, 30);
      if (HasFailure())
        fprintf(stderr, "row [%s] ruler [%s]\n", last.substr(firstRow, 10).c_str(),
                last.substr(ruler, 24).c_str());
    });
  }
}

TEST_F(PickDialogue, TooSmallAConsoleCancelsWithItsMessage) {
  // Each case fails on one dimension only: 24 rows are enough but 19 columns are not, and 80
  // columns are enough but 9 rows are not.
  for (auto [rows, columns] : std::vector<std::pair<int, int>>{{24, 19}, {9, 80}}) {
    messages_test::inFreshProcess([&] {
      // Calls startConsole and not start: with the output captured in a file there would be no
      // terminal to take the size from.
      startConsole("O\n");
      winsize size{};
      size.ws_row = static_cast<unsigned short>(rows);
      size.ws_col = static_cast<unsigned short>(columns);
      int master = -1, slave = -1;
      // The pseudo-terminal is created with the wanted window size, so asking the terminal for its
      // size gives these rows and columns.
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
      // Text still buffered for the old output is written out first; after dup2 it would end up on
      // the pseudo-terminal.
      fflush(stdout);
      dup2(slave, 1);
      auto v = lines(3);
      pickHeader_t header{};
      // The input holds an O that would accept with 1, so 0 shows that the size check came before
      // any answer was acted on.
      EXPECT_EQ(ProcessPick(v.data(), 3, &header, 0, 0), 0);
      EXPECT_EQ(messages_test::countCaptured("VLM1828E"), 1);
    });
  }
}

TEST_F(PickDialogue, ScreenAtEightyByTwentyFour) {
  messages_test::inFreshProcess([&] {
    // No answers are needed, because DisplayList is called directly and reads none.
    start("");
    std::vector<std::string> texts = {"first line", "second \xc3\xa9 line", "third"};
    auto v = lines(3);
    // The lines borrow the strings of texts, which therefore has to outlive them and stay
    // unchanged. They did not come from vltMalloc and must not be freed through DeletePickArray.
    for (size_t i = 0; i < 3; ++i) v[i].text = const_cast<char*>(texts[i].c_str());
    v[1].selected = 1;
    pickHeader_t header{};
    strcpy(header.title, "The title");
    strcpy(header.columns, "Columns");
    int drawn = DisplayList(v.data(), 3, 0, 23, 80, 0, &header, 0, 0);
    // The count covers fillers as well as entries: 3 lines and 12 empty rows make 15.
    EXPECT_EQ(drawn, 15);
    std::string text = screen();
    // The comparison starts at the title, so what is sent before it, such as the clearing of the
    // screen, plays no part.
    size_t at = text.find("The title");
    ASSERT_NE(at, std::string::npos);
    // The margin of 8 and the 72 dashes fill exactly 80 columns.
    std::string expected = "The title\n\n     #    Columns\n        " + std::string(72, '-') + "\n";
    expected += "     1. | first line\n";
    // The mark sits in the first column, ahead of the right-aligned line number, so marking a line
    // does not shift its text.
    expected += "x    2. | second \xc3\xa9 line\n";
    expected += "     3. | third\n";
    for (int i = 0; i < 12; ++i) expected += "        | \n";
    // Each number begins at the column it names, so a step takes ten characters: "0" with nine
    // dashes, then "10" with eight. The string is written longer than needed and cut to 72, which
    // makes the ruler end right after "70".
    std::string ruler = "0---------10--------20--------30--------40--------50--------60--------70------";
    ASSERT_GE(ruler.size(), 72u);
    expected += "        " + ruler.substr(0, 72) + "\n";
    // Compares as many bytes as were built up, so the instructions below the ruler are not checked
    // here.
    EXPECT_EQ(text.substr(at, expected.size()), expected);
    if (HasFailure()) fprintf(stderr, "[%s]\n", text.c_str());
  });
}

// A restore list of three entries, two versions of one file among them.
struct SmallList {
  // The pointers and restObj refer to members of this same object, so it has to stay where it was
  // built: a copy would still point into the first one. The names and paths are string literals
  // and must not be written to or freed.
  SmallList() {
    const char* names[] = {"/a", "/b", "/b"};
    for (int i = 0; i < 3; ++i) {
      entries[i] = RestEntry_t{};
      entries[i].fsName = const_cast<char*>("/fs");
      entries[i].hl = const_cast<char*>("/dir");
      entries[i].ll = const_cast<char*>(names[i]);
      // The second "/b" is the inactive version, so the two lines of that name differ in state and
      // size (20 and 30).
      entries[i].active = i != 2;
      entries[i].attrib.size = 10u * static_cast<unsigned>(i + 1);
      pointers[i] = &entries[i];
    }
    restObj.restList = pointers;
    restObj.listSize = 3;
  }
  RestEntry_t entries[3];
  RestEntry_t* pointers[3];
  RestorePrivObject_t restObj{};
};

TEST_F(PickDialogue, RestoreListPickMarksWhatIsWorked) {
  struct Row {
    const char* input;
    int result;
    int done[3];  // by the entry's order in the list after the pick
  };
  const std::vector<Row> rows = {
      {"2\nO\n", 0, {1, 0, 1}},
      {"O\n", 0, {1, 1, 1}},
      {"+\nO\n", 0, {0, 0, 0}},
      {"C\n", 101, {0, 0, 0}},
      {"", 101, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      SmallList list;
      EXPECT_EQ(clcPickHandler(&list.restObj, "/fs", 0), row.result);
      EXPECT_EQ(list.restObj.restList, list.pointers);
      // Read through restList and not through entries, because the pick may reorder the pointers
      // and the expected flags go by position after that.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(list.restObj.restList[i]->done, row.done[i]) << i;
      std::string text = screen();
      // Each version is a line of its own.
      EXPECT_NE(text.find("    3. | "), std::string::npos);
    });
  }
  messages_test::inFreshProcess([&] {
    start("");
    RestorePrivObject_t empty{};
    // The input is empty, so a dialogue would have been cancelled with 101. The 0 means that an
    // empty list returns without asking.
    EXPECT_EQ(clcPickHandler(&empty, "/fs", 0), 0);
  });
}

// Two databases; the first has two hosts, the first host three partitions.
struct KelbaseList {
  // Builds the tree the pick walks down. The lists refer to elements that are members of this
  // object, so it must not be copied or moved while they are in use.
  KelbaseList() {
    list = new_LinkedList(nullptr, 0);
    hosts = new_LinkedList(nullptr, 0);
    parts = new_LinkedList(nullptr, 0);
    for (int i = 0; i < 2; ++i) {
      db[i] = kelbaseDatabaseGroupQuery_t{};
      db[i].dbName = const_cast<char*>(i == 0 ? "SALES" : "STOCK");
      db[i].locationName = const_cast<char*>("KVD");
      db[i].objState = 1;
      list->InsertAtBottom(list, &db[i]);
      host[i] = kelbaseHostGroupQuery_t{};
      host[i].name = const_cast<char*>(i == 0 ? "hosta" : "hostb");
      hosts->InsertAtBottom(hosts, &host[i]);
    }
    db[0].hostList = hosts;
    for (int i = 0; i < 3; ++i) {
      part[i] = kelbasePartitionGroupQuery_t{};
      part[i].name = const_cast<char*>("part");
      parts->InsertAtBottom(parts, &part[i]);
    }
    host[0].partitionList = parts;
  }
  ~KelbaseList() {
    delete_LinkedList(parts);
    delete_LinkedList(hosts);
    delete_LinkedList(list);
  }
  // Packs the outcome into one string: selected and pickLevel for each database, then the selected
  // flags of the hosts and of the partitions. "1300/10/110" reads as first database picked at
  // level 3, second untouched, first host, first two partitions.
  std::string picked() const {
    std::string s;
    for (const auto& d : db) s += std::to_string(d.selected) + std::to_string(d.pickLevel);
    s += "/";
    for (const auto& h : host) s += std::to_string(h.selected);
    s += "/";
    for (const auto& p : part) s += std::to_string(p.selected);
    return s;
  }
  LinkedList_t* list;
  LinkedList_t* hosts;
  LinkedList_t* parts;
  kelbaseDatabaseGroupQuery_t db[2];
  kelbaseHostGroupQuery_t host[2];
  kelbasePartitionGroupQuery_t part[3];
};

TEST_F(PickDialogue, DatabasePickDrillsDownThreeLevels) {
  struct Row {
    const char* input;
    int databaseOnly;
    int result;
    const char* picked;
  };
  // pickLevel tells how deep the choice went: 1 for the database, 2 for hosts, 3 for partitions.
  // The parents on the way down are selected too. With databaseOnly set, E does not go down to the
  // hosts, and the O after it accepts the database at level 1.
  const std::vector<Row> rows = {
      {"2\nO\n", 0, 1, "0011/00/000"},
      {"1\nE\n1\nE\n1:2+\nO\n", 0, 1, "1300/10/110"},
      {"1\nE\n2\nO\n", 0, 1, "1200/01/000"},
      {"C\n", 0, 0, "0000/00/000"},
      {"1\nE\nO\n", 1, 1, "1100/00/000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      KelbaseList k;
      EXPECT_EQ(pkKelbasePickHandler(k.list, row.databaseOnly), row.result);
      EXPECT_EQ(k.picked(), row.picked);
      std::string text = screen();
      EXPECT_NE(text.find(row.databaseOnly ? "Database withdraw" : "Database restore"),
                std::string::npos);
      EXPECT_NE(text.find("KVD"), std::string::npos);
    });
  }
}

TEST_F(PickDialogue, GroupPickTakesExactlyOneMember) {
  struct Row {
    const char* input;
    uint64_t id;
    const char* name;
  };
  // Sorted: /a/one (2021), /a/one (2020), /b/two.
  const std::vector<Row> rows = {
      {"1\nO\n", 12, "/one"},
      {"+\nO\n3\nO\n", 30, "/two"},
      {"2\nO\n", 11, "/one"},
      {"O\n", 0, ""},
      {"C\n", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      Attrib attribs[3] = {};
      ServerAttrib servers[3] = {};
      groupMember_t members[3] = {};
      const char* hl[] = {"/b", "/a", "/a"};
      const char* ll[] = {"/two", "/one", "/one"};
      const uint64_t ids[] = {30, 11, 12};
      // The members go in unsorted, "/b" ahead of the two "/a", so the expected line numbers hold
      // only if the pick sorts them itself.
      LinkedList_t* list = new_LinkedList(nullptr, 0);
      for (int i = 0; i < 3; ++i) {
        attribs[i].insDate.year[0] = 0x07;
        attribs[i].insDate.year[1] = static_cast<unsigned char>(0xE4 + i);  // 2020 + i
        attribs[i].insDate.mon = 1;
        attribs[i].insDate.day = 1;
        // Type 21 goes to "/b/two" alone, which ties the DIFF looked for on the screen to that
        // line.
        servers[i].groupType = i == 0 ? 21 : 20;
        members[i].pathName = const_cast<char*>(hl[i]);
        members[i].fileName = const_cast<char*>(ll[i]);
        members[i].objId = ids[i];
        members[i].attrib = &attribs[i];
        members[i].srvAttrib = &servers[i];
        list->InsertAtBottom(list, &members[i]);
      }
      char name[kPickNameSize];
      EXPECT_EQ(pkPickTopGroup(list, "/fs", name), row.id);
      EXPECT_STREQ(name, row.name);
      std::string text = screen();
      EXPECT_NE(text.find("DIFF /fs/b/two"), std::string::npos) << text;
      delete_LinkedList(list);
    });
  }
}

// The title and the line form follow the pick type the restore engine
// passes (a retention event's 9, 10 and 11 by its action).
TEST_F(PickDialogue, RestoreListTitleAndLinesByPickType) {
  struct Row {
    int pickType;
    const char* title;
    const char* columns;  // empty: none
    bool showsState;      // the line has the A/I column
  };
  // The columns and the A/I state go together: types that show a state have it in the heading as
  // well as in the line, and the others start the name right after the size. Type 6 adds the group
  // type between the state and the name.
  const std::vector<Row> rows = {
      {0, "Restore: pick the objects to restore", "A/I Name", true},
      {1, "Retrieve: pick the objects to retrieve", "Size   Name", false},
      {2, "Archive delete: pick the objects to delete", "Size   Name", false},
      {4, "Backup expire: pick the objects to expire", "A/I Name", true},
      {6, "Group delete: pick the groups to delete", "A/I Type Name", true},
      {9, "Retention event ACTIVATE: pick the objects", "Size   Name", false},
      {10, "Retention event HOLD: pick the objects", "Size   Name", false},
      {11, "Retention event RELEASE: pick the objects", "Size   Name", false},
      {12, "Backup delete: pick the objects to delete", "A/I Name", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pickType);
    messages_test::inFreshProcess([&] {
      start("1\nO\n");
      SmallList list;
      EXPECT_EQ(clcPickHandler(&list.restObj, "/fs", row.pickType), 0);
      std::string text = screen();
      EXPECT_NE(text.find(row.title), std::string::npos) << text;
      EXPECT_NE(text.find(row.columns), std::string::npos) << text;
      // /a is active: "  A   " before its name (or its group type) with the
      // state, "   /fs/dir/a" without.
      EXPECT_EQ(text.find("  A   ") != std::string::npos, row.showsState) << text;
      // These entries are given no group type, and the group pick is expected to print them as
      // FULL.
      EXPECT_NE(text.find(row.pickType == 6 ? "   FULL /fs/dir/a" : "   /fs/dir/a"),
                std::string::npos) << text;
      // Only the group pick names the group backup type.
      EXPECT_EQ(text.find("FULL /fs/dir/a") != std::string::npos, row.pickType == 6) << text;
      if (HasFailure()) fprintf(stderr, "[%s]\n", text.c_str());
    });
  }
}

TEST_F(PickDialogue, AcceptingWithNoneMarkedSkipsEveryEntry) {
  messages_test::inFreshProcess([&] {
    // A bare number toggles, so giving 2 twice leaves nothing marked. The result must match a list
    // that was never marked: accepted, with each entry skipped.
    start("2\n2\nO\n");  // marked, then cleared again
    SmallList list;
    EXPECT_EQ(clcPickHandler(&list.restObj, "/fs", 0), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.entries[i].done, 1) << i;
  });
}

// Versions chained to an entry are lines of their own while the pick lasts;
// the list's own array and count are back afterwards.
TEST_F(PickDialogue, ChainedVersionsAreLinesAndTheListIsPutBack) {
  for (const char* input : {"4\nO\n", "C\n"}) {
    SCOPED_TRACE(input);
    messages_test::inFreshProcess([&] {
      start(input);
      SmallList list;
      // The copy is taken before the link is set, so its own nextVersion stays null. Copied
      // afterwards, it would point to itself and the chain would have no end.
      RestEntry_t older = list.entries[2];
      older.ll = const_cast<char*>("/c");
      list.entries[2].ll = const_cast<char*>("/c");
      list.entries[2].nextVersion = &older;
      EXPECT_EQ(clcPickHandler(&list.restObj, "/fs", 0), input[0] == 'C' ? 101 : 0);
      // While the dialogue runs there are four lines for three list entries. Afterwards the same
      // array and the count of 3 must be in place again, after a cancel too.
      EXPECT_EQ(list.restObj.restList, list.pointers);
      EXPECT_EQ(list.restObj.listSize, 3u);
      std::string text = screen();
      EXPECT_NE(text.find("    4. | "), std::string::npos) << text;
      EXPECT_EQ(text.find("    5. | "), std::string::npos) << text;
      if (input[0] == 'C') return;
      // Sorted by name, /c's two versions are lines 3 and 4 (active first).
      EXPECT_EQ(list.entries[0].done, 1);
      EXPECT_EQ(list.entries[1].done, 1);
      EXPECT_EQ(list.entries[2].done + older.done, 1) << "one of /c's versions is worked";
    });
  }
}

// A group leader's skip flag goes to the group object and to the first
// member entry its link names, wherever the sort put it; members have no
// line of their own.
struct GroupList {
  struct Call {
    uint64_t id;
    int32_t skip;
  };
  // Stands behind the group object's setLeaderSkip and appends each call to the vector that data
  // points to. It is static so that it can be stored as a plain function pointer, and it gets at
  // the fixture through the group object alone.
  static void record(rpGroupObj_t* g, uint64_t id, int32_t skip) {
    static_cast<std::vector<Call>*>(g->data)->push_back({id, skip});
  }
  // /g leads; /m and /n are members with the id its link names (only the
  // first is reached); /p is a plain file. With memberFirst the first
  // member is /a, which the sort puts before its leader.
  explicit GroupList(bool memberFirst = false) {
    const char* names[] = {"/g", memberFirst ? "/a" : "/m", "/n", "/p"};
    for (int i = 0; i < 4; ++i) {
      entries[i] = RestEntry_t{};
      entries[i].fsName = const_cast<char*>("/fs");
      entries[i].hl = const_cast<char*>("/dir");
      entries[i].ll = const_cast<char*>(names[i]);
      entries[i].active = 1;
      entries[i].objId = 100u + static_cast<unsigned>(i);
      // The value 7 is neither of the flags the pick writes, so an entry still holding 7 was not
      // touched.
      entries[i].done = 7;
      pointers[i] = &entries[i];
    }
    entries[0].groupLeader = 1;
    // The link matches members by object id. Both member entries are given 555 below, replacing
    // their running numbers 101 and 102, so that reaching just the first of them can be observed.
    entries[0].memberLink = 555;
    entries[1].groupMember = entries[2].groupMember = 1;
    entries[1].objId = entries[2].objId = 555;
    group.memberCount = 2;
    group.setLeaderSkip = record;
    // Holds the address of a member of this object, as do restList and groupObj, so the object
    // must not be copied or moved once built.
    group.data = &calls;
    restObj.restList = pointers;
    restObj.listSize = 4;
    restObj.groupObj = &group;
  }
  RestEntry_t entries[4];
  RestEntry_t* pointers[4];
  RestorePrivObject_t restObj{};
  rpGroupObj_t group{};
  std::vector<Call> calls;
};

TEST_F(PickDialogue, LeaderSkipFlagReachesItsMember) {
  struct Row {
    const char* input;
    bool withGroup;
    int32_t done[4];  // /g /m /n /p
    int calls;
    bool memberFirst = false;
  };
  const std::vector<Row> rows = {
      {"1\nO\n", true, {0, 0, 7, 1}, 1},
      {"2\nO\n", true, {1, 1, 7, 0}, 1},
      {"O\n", true, {1, 1, 7, 1}, 1},
      {"1\nO\n", false, {0, 7, 7, 1}, 0},
      {"C\n", true, {7, 7, 7, 7}, 0},
      {"1\nO\n", true, {0, 0, 7, 1}, 1, true},
      {"2\nO\n", true, {1, 1, 7, 0}, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + (row.withGroup ? " group" : " no group") +
                 (row.memberFirst ? " member first" : ""));
    messages_test::inFreshProcess([&] {
      start(row.input);
      GroupList list(row.memberFirst);
      if (!row.withGroup) list.restObj.groupObj = nullptr;
      clcPickHandler(&list.restObj, "/fs", 0);
      // Read from the entries in the order they were built, not through restList, whose order may
      // have changed with the sort.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(list.entries[i].done, row.done[i]) << i;
      // Each visited flag has to be 0 again when the pick returns, whether it was accepted or
      // cancelled.
      for (const auto& e : list.entries) EXPECT_EQ(e.visited, 0);
      ASSERT_EQ(list.calls.size(), static_cast<size_t>(row.calls));
      if (row.calls == 1) {
        // The group object is told the leader's own id, 100, and the same skip value that was put
        // in the leader's done flag.
        EXPECT_EQ(list.calls[0].id, 100u);
        EXPECT_EQ(list.calls[0].skip, row.done[0]);
      }
      std::string text = screen();
      EXPECT_NE(text.find("    2. | "), std::string::npos) << text;
      EXPECT_EQ(text.find("    3. | "), std::string::npos) << "members have no line\n" << text;
      EXPECT_EQ(text.find("/dir/m"), std::string::npos) << text;
      EXPECT_EQ(text.find("/dir/a"), std::string::npos) << text;
    });
  }
}

// Two images (the second inactive with no used size) and two NAS images.
struct ImageNasLists {
  ImageNasLists() {
    images = new_LinkedList(nullptr, 0);
    nas = new_LinkedList(nullptr, 0);
    const char* names[] = {"/vol/a", "/vol/b"};
    for (int i = 0; i < 2; ++i) {
      img[i] = imgListEntry_t{};
      snprintf(img[i].resp.fsName, sizeof img[i].resp.fsName, "%s", names[i]);
      // State 1 is shown as A and 2 as I. The NAS images below are set the other way round, so the
      // first line is active in one list and inactive in the other.
      img[i].resp.objState = i == 0 ? 1 : 2;
      img[i].resp.imageSizeLo = 4096;
      img[i].resp.storedSizeLo = i == 0 ? 2048 : 0;
      img[i].resp.insYear = 2021;
      img[i].resp.insMonth = 3;
      img[i].resp.insDay = 4;
      // A starting value the picks do not write: a 9 left in the marks would mean that an element
      // was never updated.
      img[i].mark = 9;
      images->InsertAtBottom(images, &img[i]);
      filer[i] = nasListEntry_t{};
      snprintf(filer[i].resp.fsName, sizeof filer[i].resp.fsName, "%s",
               i == 0 ? "/filer/vol0" : "/filer/vol1");
      filer[i].resp.objState = i == 0 ? 2 : 1;
      filer[i].resp.sizeEstimateLo = 100;
      filer[i].resp.fullBackupDate = {2022, 5, 6, 7, 8, 9};
      filer[i].mark = 9;
      nas->InsertAtBottom(nas, &filer[i]);
    }
  }
  ~ImageNasLists() {
    delete_LinkedList(images);
    delete_LinkedList(nas);
  }
  std::string imageMarks() const { return std::to_string(img[0].mark) + std::to_string(img[1].mark); }
  std::string nasMarks() const {
    return std::to_string(filer[0].mark) + std::to_string(filer[1].mark);
  }
  LinkedList_t* images;
  LinkedList_t* nas;
  imgListEntry_t img[2];
  nasListEntry_t filer[2];
};

TEST_F(PickDialogue, ImageAndNasPicksMarkTheAcceptedLines) {
  struct Row {
    const char* input;
    int result;  // the number marked
    const char* marks;
  };
  // The result is the number of marked lines, so 0 stands for a cancel as well as for accepting
  // none. The marks go from 9 to 0 on a cancel too, so nothing marked before C is carried over.
  const std::vector<Row> rows = {
      {"2\nO\n", 1, "01"}, {"+\nO\n", 2, "11"}, {"O\n", 0, "00"}, {"1\nC\n", 0, "00"}, {"", 0, "00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // For the image pick the number is also its second argument: 0 gives the restore title and 1
    // the delete title.
    for (int kind : {0, 1, 2}) {  // image restore, image delete, NAS
      SCOPED_TRACE(kind);
      messages_test::inFreshProcess([&] {
        start(row.input);
        ImageNasLists lists;
        if (kind < 2) {
          EXPECT_EQ(pkImgPickHandler(lists.images, kind), row.result);
          EXPECT_EQ(lists.imageMarks(), row.marks);
        } else {
          EXPECT_EQ(pkNasPickHandler(lists.nas), row.result);
          EXPECT_EQ(lists.nasMarks(), row.marks);
        }
        std::string text = screen();
        // Leaves the function run for this row, not the test. When the input ends at once, the
        // titles and lines are not checked.
        if (row.input[0] == '\0') return;
        const char* titles[] = {"Image restore: pick the images to restore",
                                "Image delete: pick the images to delete",
                                "NAS restore: pick the file system images to restore"};
        EXPECT_NE(text.find(titles[kind]), std::string::npos) << text;
        if (kind < 2) {
          EXPECT_NE(text.find("Volume size   Used size  A/I Volume name"), std::string::npos);
          EXPECT_NE(text.find("  A   /vol/a"), std::string::npos) << text;
          // No used size: an empty extra column of 11.
          EXPECT_NE(text.find(std::string(14, ' ') + "I   /vol/b"), std::string::npos) << text;
        } else {
          EXPECT_NE(text.find("  A/I File space"), std::string::npos) << text;
          EXPECT_NE(text.find("  I   /filer/vol0"), std::string::npos) << text;
          EXPECT_NE(text.find("  A   /filer/vol1"), std::string::npos) << text;
        }
      });
    }
  }
  // Nothing to pick: no dialogue, nothing marked.
  messages_test::inFreshProcess([&] {
    // These answers would mark and accept whatever was listed, so a result of 0 with an empty
    // screen shows that no dialogue was opened for an empty list, or for a null one.
    start("+\nO\n");
    LinkedList_t* empty = new_LinkedList(nullptr, 0);
    EXPECT_EQ(pkImgPickHandler(empty, 0), 0);
    EXPECT_EQ(pkNasPickHandler(empty), 0);
    EXPECT_EQ(pkImgPickHandler(nullptr, 0), 0);
    EXPECT_EQ(screen(), "");
    delete_LinkedList(empty);
  });
}

// Two system objects, the second inactive: the restore title and columns,
// a line each, and the marks carried back only when the pick is accepted.
TEST_F(PickDialogue, SystemObjectPickMarksTheAcceptedLines) {
  struct Row {
    const char* input;
    int result;
    const char* marks;
  };
  // Here the result tells accepted from cancelled: O without a mark gives 1 with both marks 0,
  // where the image and NAS picks would give 0. A cancel also turns the initial 9 into 0.
  const std::vector<Row> rows = {
      {"2\nO\n", 1, "01"}, {"1 2\nO\n", 1, "11"}, {"O\n", 1, "00"},
      {"1\nC\n", 0, "00"}, {"", 0, "00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      sysObjPickEntry_t objs[2] = {};
      const char* names[] = {"REGISTRY", "EVENTLOG"};
      LinkedList_t* list = new_LinkedList(nullptr, 0);
      for (int i = 0; i < 2; ++i) {
        objs[i].mark = 9;
        objs[i].active = i == 0;
        objs[i].attrib.size = 512;
        objs[i].fsName = "SYSTEM OBJECT";
        objs[i].hl = "/";
        objs[i].ll = names[i];
        list->InsertAtBottom(list, &objs[i]);
      }
      EXPECT_EQ(pkSysObjPickHandler(list), row.result);
      EXPECT_EQ(std::to_string(objs[0].mark) + std::to_string(objs[1].mark), row.marks);
      // Freed before the early return below, so the row without input releases its list too.
      delete_LinkedList(list);
      if (row.input[0] == '\0') return;
      std::string text = screen();
      EXPECT_NE(text.find("Restore: pick the objects to restore"), std::string::npos) << text;
      EXPECT_NE(text.find("Date       Time              Size  A/I Name"), std::string::npos) << text;
      EXPECT_NE(text.find("  A   SYSTEM OBJECT/REGISTRY"), std::string::npos) << text;
      EXPECT_NE(text.find("  I   SYSTEM OBJECT/EVENTLOG"), std::string::npos) << text;
    });
  }
  messages_test::inFreshProcess([&] {
    start("+\nO\n");
    LinkedList_t* empty = new_LinkedList(nullptr, 0);
    EXPECT_EQ(pkSysObjPickHandler(empty), 0);
    EXPECT_EQ(pkSysObjPickHandler(nullptr), 0);
    EXPECT_EQ(screen(), "");
    delete_LinkedList(empty);
  });
}

TEST_F(PickDialogue, BootableVssComponentIsLocked) {
  struct Row {
    const char* input;
    int result;
    const char* picked;  // Bootable, System
  };
  const std::vector<Row> rows = {
      {"1 2\nO\n", 1, "01"},
      {"1\nO\n", 1, "00"},
      {"C\n", 0, "00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      vssPickComponent_t comps[2] = {};
      snprintf(comps[0].writerName, kVssPickNameSize, "Bootable");
      snprintf(comps[0].componentName, kVssPickNameSize, "Bootable");
      snprintf(comps[0].caption, kVssPickNameSize, "Boot files");
      snprintf(comps[1].writerName, kVssPickNameSize, "System Writer");
      // Names are cut to the 20 columns of their field: "A component name lon" is what remains of
      // this one.
      snprintf(comps[1].componentName, kVssPickNameSize, "A component name longer than twenty");
      snprintf(comps[1].caption, kVssPickNameSize, "System files");
      comps[0].selectable = comps[1].selectable = 1;
      comps[1].level = 1;
      LinkedList_t* list = new_LinkedList(nullptr, 0);
      for (auto& c : comps) list->InsertAtBottom(list, &c);
      EXPECT_EQ(pkVssPickHandler(list), row.result);
      EXPECT_EQ(std::to_string(comps[0].picked) + std::to_string(comps[1].picked), row.picked);
      // Both components were handed in as selectable. The pick itself clears the flag of the
      // Bootable one, and the change stays in the caller's element even after a cancel.
      EXPECT_EQ(comps[0].selectable, 0);
      std::string text = screen();
      EXPECT_NE(text.find("KVD Scrollable PICK Window - Backup using Volume Shadow Copy Services"),
                std::string::npos) << text;
      EXPECT_NE(text.find("S L Writer Name          Component Name       Caption             "),
                std::string::npos) << text;
      // The column under S is blank for the locked component and Y for the other. The digit after
      // it is the component's level.
      EXPECT_NE(text.find("| " "  0 Bootable             Bootable             Boot files          "),
                std::string::npos) << text;
      EXPECT_NE(text.find("| Y 1 System Writer        A component name lon System files        "),
                std::string::npos) << text;
      delete_LinkedList(list);
    });
  }
}

// The VSS restore pick by level: the components (O drills down), the
// versions of one component and the sub-components of one version.
TEST_F(PickDialogue, VssRestorePickLevels) {
  struct Row {
    unsigned level;
    const char* input;
    int result;
    const char* picked;  // per item
    int anyPicked;
    std::vector<std::string> shown;
  };
  // O at level 0 gives 2, the sign to go down a level, and at the other levels 1. E at level 1
  // gives 2 as well, with nothing picked. At level 1 the second version is locked, so "1 2 3"
  // picks the first and third, while at level 2 the range "1:3+" takes the locked one along.
  const std::vector<Row> rows = {
      {0, "2\nO\n", 2, "01", 1,
       {"KVD Scrollable PICK Window - Restore VSS Filespace",
        "S L Writer Name          Component Name       Component Caption   ",
        "| Y 0 Writer One           Comp One             Caption One         "}},
      {0, "C\n", 0, "00", 0, {}},
      {1, "1 2 3\nO\n", 1, "101", 1,
       {"KVD Scrollable PICK Window - Restore VSS Component 'Comp One'",
        "S L Backup Date/Time     Size       Dest/Type    A/I Component Name",
        "LOCAL - Full A   SecondPart", "KVD - Incr   I   ThirdPart",
        "UNKNOWN - Diff A   Last"}},
      {1, "E\n", 2, "000", 0, {}},
      {2, "1:3+\nO\n", 1, "111", 1,
       {"KVD Scrollable PICK Window - Restore VSS Sub-component of 'Parent Third'",
        "S L Size       Component Name", "| N 2 "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.level) + " " + row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      vssPickComponent_t comps[2] = {};
      snprintf(comps[0].writerName, kVssPickNameSize, "Writer One");
      snprintf(comps[0].componentName, kVssPickNameSize, "Comp One");
      snprintf(comps[0].caption, kVssPickNameSize, "Caption One");
      snprintf(comps[1].writerName, kVssPickNameSize, "Writer Two");
      snprintf(comps[1].componentName, kVssPickNameSize, "Comp Two");
      vssPickVersion_t versions[3] = {};
      // The text consists of parts separated by bars. The list shows the second part, or the third
      // when the second is empty, as in the next line. The title for a parent version uses the
      // third part, "Parent Third".
      snprintf(versions[0].displayText, kVssPickNameSize, "first|SecondPart|third");
      snprintf(versions[1].displayText, kVssPickNameSize, "first||ThirdPart");
      snprintf(versions[2].displayText, kVssPickNameSize, "a|Last");
      // Destination 1 shows as LOCAL, 2 as KVD and 7 as UNKNOWN. Backup types 20, 21 and 22 show
      // as Full, Incr and Diff, so 21 does not mean here what it means as a group type, where it
      // prints DIFF.
      const uint8_t dests[] = {1, 2, 7}, types[] = {20, 21, 22}, active[] = {1, 0, 1};
      for (int i = 0; i < 3; ++i) {
        versions[i].destination = dests[i];
        versions[i].backupType = types[i];
        versions[i].active = active[i];
        versions[i].selectable = i != 1;
        versions[i].size = 1000;
      }
      vssPickVersion_t parentVersion{};
      snprintf(parentVersion.displayText, kVssPickNameSize, "x|y|Parent Third");
      LinkedList_t* list = new_LinkedList(nullptr, 0);
      if (row.level == 0) {
        for (auto& c : comps) list->InsertAtBottom(list, &c);
      } else {
        for (auto& v : versions) list->InsertAtBottom(list, &v);
      }
      // The pick takes the parent as an untyped pointer, so its real type has to fit the level: a
      // component at level 1 and a version at level 2. At level 0 a parent is passed as well, but
      // the expected title names none.
      const void* parent = row.level == 1 ? static_cast<const void*>(&comps[0])
                                          : static_cast<const void*>(&parentVersion);
      // Starts at -1, a value the pick does not report, so the comparison with 0 in the cancelled
      // row proves that it was written.
      int any = -1;
      EXPECT_EQ(pkVssQueryPickHandler(parent, list, row.level, &any), row.result);
      EXPECT_EQ(any, row.anyPicked);
      std::string picked;
      // The element type follows the level, as it did when the list was filled, so the flags are
      // read from the array that was in use.
      if (row.level == 0) {
        for (const auto& c : comps) picked += std::to_string(c.picked);
      } else {
        for (const auto& v : versions) picked += std::to_string(v.picked);
      }
      // A range marks a locked line; a bare number does not.
      EXPECT_EQ(picked, row.picked);
      std::string text = screen();
      for (const std::string& s : row.shown) EXPECT_NE(text.find(s), std::string::npos) << s;
      if (HasFailure()) fprintf(stderr, "[%s]\n", text.c_str());
      delete_LinkedList(list);
    });
  }
}

}  // namespace
