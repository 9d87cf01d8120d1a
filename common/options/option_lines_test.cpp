// Option file line lists: byte-exact round trips, editing single lines, the
// text helpers, and the checker of an edited file image.
#include "common/options/option_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"

namespace {

// Exercises the option line lists against real files in a temporary directory: a test writes
// bytes, loads them into the four list variables the fixture owns, edits or walks the elements,
// saves the list and compares the bytes. The same fixture then feeds loaded images to the checker
// of clientOptions, which resumes from a cursor and a line number that the test passes back in on
// each call. Other tests cover the comma and uniqueness helpers, the masking of traced lines and
// the wiping of password lines. The fixture's teardown frees whatever list a test leaves behind.
class LineList : public trace_test::TraceCase {
 protected:
  void TearDown() override {
    // A test that already freed its list left the four variables cleared, so this second call
    // finds an empty list.
    freeResources(&head, &tail, &cursor, &count);
    trace_test::TraceCase::TearDown();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
    // before the path is returned and opened again. Binary mode keeps CR and LF as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  int load(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    int rc = optGetFile(f, &head, &tail, &cursor, &count);
    // optGetFile leaves the stream open, so it is closed here; fclose must not be given a null
    // stream.
    if (f != nullptr) fclose(f);
    return rc;
  }
  // No fclose here: optSetFile closes the stream itself, and gives 0 when fopen failed and
  // returned null.
  int save(const std::string& path) { return optSetFile(fopen(path.c_str(), "wb"), head); }

  core_test::TempDir dir;
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  osListElement_t* cursor = nullptr;
  int count = 0;
};

TEST_F(LineList, FilesRoundTripByteForByte) {
  const std::string files[] = {
      "SERVERNAME a\n  TCPPORT 1500\n\n* comment\nlast line without end",
      "dos line\r\nsecond\r\n",
      "mac\rlines\r",
      "",
      "\n\n\n",
      std::string(5000, 'x') + "\nshort\n",  // a line longer than one read
  };
  // The line of 5000 bytes exceeds kOptLineChunk, 3584, so it arrives as pieces of 3584 and 1416
  // bytes. The first piece has terminator 0, so saving puts no byte between them.
  for (const std::string& bytes : files) {
    std::string in = write("in.opt", bytes);
    ASSERT_EQ(load(in), 1);
    EXPECT_EQ(cursor, head);
    std::string out = dir.file("out.opt");
    ASSERT_EQ(save(out), 1);
    EXPECT_EQ(trace_test::fileBytes(out), bytes);
  }
}

TEST_F(LineList, ElementsKeepTheirOwnTerminators) {
  ASSERT_EQ(load(write("in.opt", "a\nb\r\nc")), 1);
  EXPECT_EQ(count, 3);
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->text, "a");
  EXPECT_EQ(head->terminator, '\n');
  // Only one character is taken off the end of a line: of CR LF the LF becomes the terminator and
  // the CR stays in the text.
  EXPECT_STREQ(head->next->text, "b\r");
  EXPECT_EQ(head->next->terminator, '\n');
  EXPECT_STREQ(tail->text, "c");
  EXPECT_EQ(tail->terminator, 0);
  EXPECT_EQ(tail->next, nullptr);

  // Loading again frees the old list first (the leak checker watches).
  ASSERT_EQ(load(write("in2.opt", "only\n")), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(head, tail);
  // A null file still empties the list loaded before, as the next two checks show.
  EXPECT_EQ(optGetFile(nullptr, &head, &tail, &cursor, &count), 0);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(optSetFile(nullptr, head), 0);
}

TEST_F(LineList, CommentingOutChangesOnlyThatLine) {
  std::string bytes = "SERVERNAME a\r\n  TCPPORT 1500\r\nlast";
  ASSERT_EQ(load(write("in.opt", bytes)), 1);
  osListElement_t* second = head->next;
  // second is a local copy of the link, but the element it points to is the one in the list, so
  // saving from head sees the new text.
  char* text = optCommentOutString(&second);
  ASSERT_NE(text, nullptr);
  // The star goes before the old indentation, and the CR that belongs to the text is kept.
  EXPECT_STREQ(text, "*  TCPPORT 1500\r");
  std::string out = dir.file("out.opt");
  ASSERT_EQ(save(out), 1);
  EXPECT_EQ(trace_test::fileBytes(out), "SERVERNAME a\r\n*  TCPPORT 1500\r\nlast");
  EXPECT_EQ(optCommentOutString(nullptr), nullptr);
  osListElement_t* none = nullptr;
  EXPECT_EQ(optCommentOutString(&none), nullptr);
}

TEST_F(LineList, NewElementsAndWalking) {
  osListElement_t* e = newElement("DOMAIN /home");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->terminator, '\n');
  EXPECT_EQ(e->next, nullptr);
  // newElement does not link anything, so the test joins the elements and sets the count by hand;
  // teardown then frees them like a loaded list.
  head = tail = e;
  tail->next = newElement("DOMAIN /usr");
  tail = tail->next;
  count = 2;
  osListElement_t* at = nullptr;
  EXPECT_STREQ(getNextString(head, &at), "DOMAIN /home");
  EXPECT_EQ(at, head);
  EXPECT_STREQ(getNextString(head, &at), "DOMAIN /usr");
  // At the end the result is null and the cursor stays on the last element instead of becoming
  // null, which would restart the walk at the head.
  EXPECT_EQ(getNextString(head, &at), nullptr);
  EXPECT_EQ(at, tail);
  osListElement_t* none = nullptr;
  EXPECT_EQ(getNextString(nullptr, &none), nullptr);
  std::string out = dir.file("new.opt");
  ASSERT_EQ(save(out), 1);
  EXPECT_EQ(trace_test::fileBytes(out), "DOMAIN /home\nDOMAIN /usr\n");
}

TEST_F(LineList, TracesNeverShowPasswords) {
  traceToConsole();
  TR_CONFIG = 1;
  osListElement_t* e = newElement("PASSWORD hunter2");
  ASSERT_NE(e, nullptr);
  head = tail = e;
  ASSERT_EQ(save(dir.file("pw.opt")), 1);
  TR_CONFIG = 0;
  // Masking concerns the trace alone: the file must still receive the real value.
  EXPECT_EQ(trace_test::fileBytes(dir.file("pw.opt")), "PASSWORD hunter2\n");
  const std::string& traced = trace_test::consoleText();
  EXPECT_NE(traced.find("newElement(): Added: 'PASSWORD ****'"), std::string::npos) << traced;
  EXPECT_NE(traced.find("setFile(): Wrote: 'PASSWORD ****'"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("hunter2"), std::string::npos) << traced;
}

// Buffers wiped before release, seen through the options' wipe seam.
std::vector<std::pair<size_t, bool>> wipes;  // size, all zero
// Called with a buffer and its size; records whether each byte is already zero at that moment, so
// a call made before the clearing would be recorded as false.
void recordWipe(const void* buffer, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  bool zero = true;
  for (size_t i = 0; i < size; ++i) zero = zero && p[i] == 0;
  wipes.emplace_back(size, zero);
}

TEST_F(LineList, PasswordLinesAreWipedBeforeTheirMemoryIsReleased) {
  const std::string secretLine = "PASSWORD hunter2hunter2";
  ASSERT_EQ(load(write("pw.opt", "TCPPORT 1500\n" + secretLine + "\nSCROLLLINES 4\n")), 1);
  wipes.clear();
  optSetWipeObserver(recordWipe);
  // Commenting the line out replaces its text: the old one goes.
  osListElement_t* second = head->next;
  ASSERT_NE(optCommentOutString(&second), nullptr);
  // One entry is expected: the 23 characters of the old text and its closing null, 24 bytes.
  EXPECT_EQ(wipes, (std::vector<std::pair<size_t, bool>>{{secretLine.size() + 1, true}}));
  wipes.clear();
  freeResources(&head, &tail, &cursor, &count);  // "*PASSWORD ..." is a comment now
  EXPECT_TRUE(wipes.empty());

  ASSERT_EQ(load(write("pw.opt", secretLine + "\nTCPPORT 1500\n")), 1);
  // The read buffer held the line too.
  EXPECT_EQ(wipes, (std::vector<std::pair<size_t, bool>>{{kOptLineChunk + 1, true}}));
  wipes.clear();
  freeResources(&head, &tail, &cursor, &count);
  optSetWipeObserver(nullptr);
  // Of the two elements just freed only the password line is recorded; TCPPORT goes without a
  // wipe.
  EXPECT_EQ(wipes, (std::vector<std::pair<size_t, bool>>{{secretLine.size() + 1, true}}));
}

TEST(OptionLineText, CommasOutsideQuotesBecomeBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/home,/usr", "/home /usr"},
               {"\"/a,b\",/c", "\"/a,b\" /c"},
               {"'x,y',z", "'x,y' z"},
               {"\"it's,\",q", "\"it's,\" q"},
               {",,", "  "},
               {"", ""}};
  for (const Case& c : cases) {
    // The replacement works in place, so each literal is first copied into a writable buffer. In
    // the fourth case the apostrophe inside double quotes must not open a section of its own.
    char text[32];
    strcpy(text, c.in);
    replaceNonQuotedCommas(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  replaceNonQuotedCommas(nullptr);
}

// Copies onto the tracked heap, because the lists are built with StandardFreeDestructor and
// release their items themselves; a string literal could not be handed to them.
char* dup(const char* text) {
  char* copy = static_cast<char*>(vltMalloc(strlen(text) + 1, __FILE__, __LINE__));
  strcpy(copy, text);
  return copy;
}

TEST(OptionLineText, ListsAreMadeUnique) {
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  ASSERT_NE(list, nullptr);
  for (const char* s : {"b", "a", "b", "c", "a", "b"}) list->InsertAtBottom(list, dup(s));
  // Sorting gives a a b b b c, which puts equal strings side by side; deleting each item equal to
  // its successor leaves a b c.
  OptMakeListUnique(list);
  std::vector<std::string> left;
  for (llNode_t* n = list->head; n != nullptr; n = n->next)
    left.push_back(static_cast<char*>(n->data));
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "c"}));
  delete_LinkedList(list);

  LinkedList_t* one = new_LinkedList(StandardFreeDestructor, 0);
  one->InsertAtBottom(one, dup("z"));
  OptMakeListUnique(one);
  EXPECT_EQ(one->GetNumItems(one), 1u);
  delete_LinkedList(one);
  OptMakeListUnique(nullptr);
}

// ---- checking an edited image ---------------------------------------------------------

class ImageCheck : public LineList {
 protected:
  // The options object is made after the base setup and released before the base teardown, the
  // reverse order.
  void SetUp() override {
    LineList::SetUp();
    o = std::make_unique<clientOptions>(CLBackup);
  }
  void TearDown() override {
    o.reset();
    LineList::TearDown();
  }
  std::unique_ptr<clientOptions> o;
};

TEST_F(ImageCheck, UserImageReportsEachBadLineInTurn) {
  ASSERT_EQ(load(write("user.opt",
                       "SCROLLLINES 10\n"
                       "* BADWORD in a comment\n"
                       "BADWORD 1\n"
                       "\n"
                       "SUBDIR   yes\n"
                       "SUBDIR sometimes\n"
                       "SCROLLLINES 12\n")),
            1);
  osListElement_t* at = nullptr;
  int line = 0;
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 0), 400);
  ASSERT_NE(at, nullptr);
  EXPECT_STREQ(at->text, "BADWORD 1");
  EXPECT_EQ(line, 3);
  EXPECT_EQ(o->scrollLines, 10);
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 0), 400);
  EXPECT_STREQ(at->text, "SUBDIR sometimes");
  EXPECT_EQ(line, 6);
  EXPECT_EQ(o->subdir, 1);
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 0), 0);
  EXPECT_EQ(o->scrollLines, 12);
  EXPECT_EQ(line, 7);
  // Asking again after the end gives 0 again instead of starting over.
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 0), 0);
  EXPECT_EQ(o->validMode, kOptModeUserFile);
}

TEST_F(ImageCheck, SystemImageChecksGlobalsAndTheChosenStanza) {
  ASSERT_EQ(load(write("sys.opt",
                       "DEFAULTSERVER b\n"
                       "SERVERNAME a\n"
                       "  TCPPORT 1\n"
                       "SERVERNAME b\n"
                       "  TCPPORT 70000\n"
                       "  TCPPORT 1602\n"
                       "  BOGUS 1\n"
                       "SERVERNAME c\n"
                       "  BOGUS 2\n")),
            1);
  osListElement_t* at = nullptr;
  int line = 0;
  // The 1 as last argument selects the system image. DEFAULTSERVER picks stanza b, and 70000 lies
  // above the TCPPORT maximum of 32767.
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 1), 400);
  EXPECT_STREQ(at->text, "  TCPPORT 70000");
  EXPECT_EQ(line, 5);
  EXPECT_STREQ(o->serverName, "B");
  EXPECT_STREQ(o->migrateServer, "B");
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 1), 400);
  EXPECT_STREQ(at->text, "  BOGUS 1");
  EXPECT_EQ(o->tcpPort, 1602);
  // The bad line in stanza c is not reported, since only the chosen stanza is checked.
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 1), 0);

  freeResources(&head, &tail, &cursor, &count);
  ASSERT_EQ(load(write("sys2.opt", "TCPPORT 1\nSERVERNAME a\n")), 1);
  // The cursor pointed into the list just freed, so it must be reset before a new scan.
  at = nullptr;
  line = 0;
  // An option standing before the first SERVERNAME gets its own code, 410, not the 400 of a bad
  // value.
  EXPECT_EQ(o->optGetNextErrorString(head, tail, &at, &line, 0, 1), 410);
  EXPECT_EQ(line, 1);

  // The first object already carries server name B from the earlier image, so a new one is given a
  // name that has no stanza. That is reported once as 409, and the next call gives 0.
  std::unique_ptr<clientOptions> fresh = std::make_unique<clientOptions>(CLBackup);
  strcpy(fresh->serverName, "NOWHERE");
  at = nullptr;
  line = 0;
  freeResources(&head, &tail, &cursor, &count);
  ASSERT_EQ(load(write("sys3.opt", "SERVERNAME a\n TCPPORT 5\n")), 1);
  EXPECT_EQ(fresh->optGetNextErrorString(head, tail, &at, &line, 0, 1), 409);
  EXPECT_EQ(fresh->optGetNextErrorString(head, tail, &at, &line, 0, 1), 0);
}

}  // namespace
