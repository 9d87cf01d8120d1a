// QUERY IMAGE, the NAS queries and DELETE FILESPACE CLASS=NAS over scripted
// image and NAS fronts: the lines printed, the questions asked from a
// scripted standard input, the calls made and the result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/platform/mount_test_support.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/image_nas_queries.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/server_state_commands.h"
#include "programs/vltc/cli/stdin_answers_test_support.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// ---- Scripted fronts ------------------------------------------------------------------

struct Script {
  // Default values stand for a front that works and finds nothing. reset() assigns a fresh Script,
  // so a case states only what differs. A nonzero newRc makes newImage return null with that code.
  int plugin = 1, signOnRc = 0, newRc = 0, nasInitRc = 0, deleteRc = 0;
  std::vector<piImgGetQueryRespOut> images;    // answered for a listing (kind 1)
  std::vector<piImgGetQueryRespOut> contents;  // answered for a table of contents (kind 3)
  std::vector<piNasGetQueryRespOut> fileSpaces;  // NAS kind 2
  std::vector<piNasGetQueryRespOut> nasImages;   // NAS kind 1, per file space asked
  // The fakes raise these counters and the tests read them after a run. They show how far a query
  // got, for example that it stopped before signing on.
  int signOns = 0, imageLists = 0, tocLists = 0, deletes = 0;
  // File space names in the order in which the NAS images were asked for, so a test can check both
  // the set and the sequence.
  std::vector<std::string> nasAsked;
  // Starts at -1 because 0 is the delete type the tests expect, so a delete that did not run
  // cannot pass for one that did.
  int deleteType = -1;
  int repository = -1;
  std::string deleted;
};
// The fronts are plain function pointers with no context argument, so they reach the running
// test's script through this pointer. SetUp points it at the fixture's member and TearDown clears
// it.
Script* s = nullptr;

int available(uint8_t) { return s->plugin; }
int signOn(Sess_o*, int) {
  ++s->signOns;
  return s->signOnRc;
}
// The object comes back zeroed, with none of the real front's methods in it. The query has to set
// queryType and fileSpec before it lists, because imageList reads both.
imageObject_t* newImage(Sess_o*, int* rc, int, char*, uint32_t) {
  *rc = s->newRc;
  return s->newRc != 0 ? nullptr : static_cast<imageObject_t*>(calloc(1, sizeof(imageObject_t)));
}
void freeImage(imageObject_t* image) { free(image); }
int openOrClose(imageObject_t*) { return 0; }
void freeItem(void* p) { free(p); }
// Appends to the caller's list, or makes one when the pointer is null, so several calls can gather
// into one listing. Query type 3 answers from contents and any other type from images.
int imageList(imageObject_t* image, LinkedList_t** list) {
  const bool toc = image->queryType == 3;
  ++(toc ? s->tocLists : s->imageLists);
  if (*list == nullptr) *list = new_LinkedList(freeItem, 0);
  for (const piImgGetQueryRespOut& r : toc ? s->contents : s->images) {
    // Listings are narrowed to the file space asked for. Contents are not, since their names are
    // paths such as /data/a.txt and would not equal a file space name.
    if (!toc && strcmp(r.fsName, image->fileSpec->fs) != 0) continue;
    // Allocated with calloc because the list was made with freeItem, which releases its entries
    // with free.
    auto* e = static_cast<imgListEntry_t*>(calloc(1, sizeof(imgListEntry_t)));
    e->resp = r;
    (*list)->InsertAtBottom(*list, e);
  }
  // The result depends on the whole list and not on what this call added: a second call that
  // matches nothing still gives 0 if the first one left an entry.
  return (*list)->GetNumItems(*list) == 0 ? 2 : 0;
}
int nasInit(Sess_o*) { return s->nasInitRc; }
// Creation succeeds here whatever newRc says; that code scripts newImage alone.
nasObject_t* newNas(Sess_o*, int* rc) {
  *rc = 0;
  return static_cast<nasObject_t*>(calloc(1, sizeof(nasObject_t)));
}
void freeNas(nasObject_t* nas) { free(nas); }
int nasOpenOrClose(nasObject_t*) { return 0; }
// A query for images notes the file space and answers only with its records; any other type
// answers with all the file spaces. Unlike imageList, an empty list still gives 0, so the query
// has to notice emptiness itself.
int nasList(nasObject_t* nas, LinkedList_t** list) {
  if (*list == nullptr) *list = new_LinkedList(freeItem, 0);
  const bool images = nas->queryType == kNasQueryImages;
  if (images) s->nasAsked.push_back(nas->fileSpec->fs);
  for (const piNasGetQueryRespOut& r : images ? s->nasImages : s->fileSpaces) {
    if (images && strcmp(r.fsName, nas->fileSpec->fs) != 0) continue;
    auto* e = static_cast<nasListEntry_t*>(calloc(1, sizeof(nasListEntry_t)));
    e->resp = r;
    (*list)->InsertAtBottom(*list, e);
  }
  return 0;
}
// The request is copied before the scripted code is returned, so a test can check what was asked
// for even when the delete is made to fail.
int nasDel(nasObject_t* nas) {
  ++s->deletes;
  s->deleteType = nas->deleteType;
  s->repository = nas->repository;
  s->deleted = nas->fileSpec->fs;
  return s->deleteRc;
}
// The initialisers are positional and must keep the member order of ImageNasQueryCalls. One
// function serves both open and close in each front, since neither has anything to do.
const cli::ImageNasQueryCalls kScripted = {available, newImage, freeImage,  openOrClose,
                                           openOrClose, imageList, nasInit, newNas,
                                           freeNas,   nasOpenOrClose, nasOpenOrClose, nasList,
                                           nasDel};

// Builds one image answer. The 64-bit sizes are split into the high and low words the record
// holds: 2097152 becomes high 0 and low 2097152.
piImgGetQueryRespOut img(const char* fs, uint64_t size, uint64_t stored, uint8_t state, bool toc) {
  piImgGetQueryRespOut r{};
  snprintf(r.fsName, sizeof r.fsName, "%s", fs);
  r.imageSizeHi = static_cast<uint32_t>(size >> 32);
  r.imageSizeLo = static_cast<uint32_t>(size);
  r.storedSizeHi = static_cast<uint32_t>(stored >> 32);
  r.storedSizeLo = static_cast<uint32_t>(stored);
  r.objState = state;
  snprintf(r.mgmtClass, sizeof r.mgmtClass, "STANDARD");
  snprintf(r.fsType, sizeof r.fsType, "EXT4");
  r.insYear = 2026;
  r.insMonth = 2;
  r.insDay = 3;
  // An image with contents carries 4 bytes of object information whose first byte is 1; one
  // without has length 0, so both the length and the byte tell them apart.
  r.objInfoLen = toc ? 4 : 0;
  r.objInfo[0] = toc ? 1 : 0;
  return r;
}

// Builds one NAS record that serves both as a file space and as an image: file spaces pass an
// empty ll name, images pass one such as /IMAGE. The id is the number the detailed file space
// listing shows.
piNasGetQueryRespOut nasRec(const char* fs, const char* ll, uint32_t id, bool unicode) {
  piNasGetQueryRespOut r{};
  snprintf(r.fsName, sizeof r.fsName, "%s", fs);
  snprintf(r.llName, sizeof r.llName, "%s", ll);
  snprintf(r.fsType, sizeof r.fsType, "WAFL");
  r.objState = 1;
  r.objIdLo = id;
  r.objInfoLen = unicode ? 1 : 0;
  r.objInfo[0] = unicode ? 1 : 0;
  r.fullBackupDate.year = 2026;
  r.fullBackupDate.month = 1;
  r.fullBackupDate.day = 2;
  return r;
}

// ---- A server table -------------------------------------------------------------------

struct FakeTable {
  // SetUp fills in six function members of this table. A query that starts to use another one
  // needs a fake for it there.
  corrSTable_t table{};
  std::vector<std::string> names;
  uint32_t token = 0;
};
FakeTable* t = nullptr;
// Stands behind the table's opaque entry pointer. Its address is cast to corrSInfo_t* on the way
// out and back again in nameOf and idOf, so an entry may only be used through the table's
// functions.
struct Entry {
  int index;
};
// Kept outside the functions so that entry pointers stay valid after they return. The vector is
// never resized, and a table can hold at most 64 names.
std::vector<Entry> entries(64);
unsigned numEntries(corrSTable_t*) { return static_cast<unsigned>(t->names.size()); }
// One slot more than there are names is allocated and stays null from the zeroed memory, so even
// an empty table yields an array with one null slot.
corrSInfo_t** indexArray(corrSTable_t*) {
  auto** a = static_cast<corrSInfo_t**>(
      vltCalloc(t->names.size() + 1, sizeof(corrSInfo_t*), __FILE__, __LINE__));
  for (size_t i = 0; i < t->names.size(); ++i) {
    entries[i].index = static_cast<int>(i);
    a[i] = reinterpret_cast<corrSInfo_t*>(&entries[i]);
  }
  return a;
}
// The pointer leads into the string held in names and is good only until names is assigned again,
// as reset() does.
char* nameOf(corrSTable_t*, corrSInfo_t* e) {
  return t->names[static_cast<size_t>(reinterpret_cast<Entry*>(e)->index)].data();
}
// Ids are the position plus one: /data is 1 and /home is 2, which leaves 0 unused.
uint32_t idOf(corrSTable_t*, corrSInfo_t* e) {
  return static_cast<uint32_t>(reinterpret_cast<Entry*>(e)->index + 1);
}
// Looks up by exact name and ignores the number passed with it. An unknown name gives null.
corrSInfo_t* findIn(corrSTable_t*, uint32_t, const char* name) {
  for (size_t i = 0; i < t->names.size(); ++i)
    if (t->names[i] == name) {
      entries[i].index = static_cast<int>(i);
      return reinterpret_cast<corrSInfo_t*>(&entries[i]);
    }
  return nullptr;
}
uint32_t tokenOf(corrSTable_t*) { return t->token; }

// Far larger than the few lines a case prints, so the expected text does not depend on the
// terminal the tests run in.
void wide(int* rows, int* columns) {
  *rows = 1000;
  *columns = 200;
}
int authorised = 1;
int isAuthorised() { return authorised; }

// Joins the scripted fronts, the fake table and a real session object. A test fills script, sets
// the control block and operands, then calls run(); tables of cases call reset() before each case
// so that nothing carries over.
class ImageNasQueries : public mount_test::MountCase {
 public:
  void SetUp() override {
    MountCase::SetUp();
    sess = new Sess_o(&options);
    // A failure here skips the test body, but TearDown still runs, which is why sess starts as
    // null.
    ASSERT_TRUE(sess->sessConstructed());
    s = &script;
    t = &table;
    table.table.ctGetNumEntries = numEntries;
    table.table.ctMakeIndexArray = indexArray;
    table.table.ctGetFilespaceName = nameOf;
    table.table.ctGetfsID = idOf;
    table.table.ctFindItem = findIn;
    table.table.ctGetTocSetToken = tokenOf;
    cli::setImageNasQueryCalls(&kScripted);
    cli::checkSession = signOn;
    cli::screenSizeSource = wide;
    cli::authorisedUser = isAuthorised;
    options.scrollPrompt = 0;
    // Comes last because it uses the session and the table set up above.
    reset();
  }
  // Puts the control block, script, table and session abilities back to a known start. The operand
  // list goes first because it points into the fixture's own vectors, and the session and table
  // are set after InitVltcCB so that it cannot undo them.
  void reset() {
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = sess;
    vltcCB.corrTable = &table.table;
    script = Script{};
    table.names = {"/data", "/home"};
    table.token = 0;
    authorised = 1;
    // Turns every function bit on, so a case that needs a missing ability clears just that bit.
    // The vector is a temporary that ends with this statement.
    sess->sessCopyFuncMap(std::vector<unsigned char>(kSessFuncMapSize, 0xFF).data());
    clcResetPagedOutput();
    GlobalRC::Instance()->clearAllRC();
  }
  // Puts back the real fronts, sign-on and screen size for later tests, and detaches the control
  // block from the operands and table before the session is deleted.
  void TearDown() override {
    cli::setImageNasQueryCalls(nullptr);
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    vltcCB.corrTable = nullptr;
    InitVltcCB(&vltcCB, 0);
    delete sess;
    s = nullptr;
    t = nullptr;
    MountCase::TearDown();
  }
  // Presents strings as an argument vector. The pointers are taken only after ops_ holds its final
  // strings, and both vectors are members so that they outlive the call. The closing null is not
  // counted in numOperands.
  void operands(std::vector<std::string> ops) {
    ops_ = std::move(ops);
    ptrs.clear();
    for (std::string& o : ops_) ptrs.push_back(o.data());
    ptrs.push_back(nullptr);
    vltcCB.operandList = ptrs.data();
    vltcCB.numOperands = static_cast<int>(ops_.size());
  }
  template <typename F>
  int run(F query, const std::string& answers = "") {
    // Has to be in place before the query asks anything. With no answers given, the first question
    // meets end of input.
    cli_test::answerStdin(answers);
    messages_test::captured().clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = query();
    // Joins standard output, standard error and the captured messages into one text. The order
    // between the three is lost, so tests look for pieces of text and not for their sequence.
    out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    for (const auto& c : messages_test::captured()) out += c.text;
    return rc;
  }
  // The search resumes one character after each hit, so overlapping matches count separately.
  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  Sess_o* sess = nullptr;
  Script script;
  FakeTable table;
  std::vector<std::string> ops_;
  std::vector<char*> ptrs;
  std::string out;
};

// ---- QUERY IMAGE ------------------------------------------------------------------------

TEST_F(ImageNasQueries, QueryImagePreconditions) {
  struct Case {
    const char* name;
    std::function<void(ImageNasQueries*)> given;
    int result;
    const char* shown;
    int signOns;
  };
  // The sign-on count places each check: the plug-in is tested before the session is used, the
  // others after it. Results separate errors, -1, from nothing found, 2.
  const std::vector<Case> cases = {
      {"no image plug-in: 1168, nothing signed on", [](ImageNasQueries*) { s->plugin = 0; }, -1,
       "VLM1168E", 0},
      {"PITDATE without point-in-time support: 1093",
       [](ImageNasQueries* q) {
         vltcCB.pitDateGiven = 1;
         unsigned char map[kSessFuncMapSize];
         memset(map, 0xFF, sizeof map);
         // Clears one ability bit, counted from the most significant: 0x80 >> 6 is 0x02, so the
         // first byte goes from 0xFF to 0xFD and the rest stay on.
         map[0] &= static_cast<unsigned char>(~(0x80 >> 6));
         q->sess->sessCopyFuncMap(map);
       },
       -1, "VLM1093E", 1},
      {"no file space: 2", [](ImageNasQueries*) { t->names.clear(); }, 2, "", 1},
      {"a wildcard operand: 1081", [](ImageNasQueries* q) { q->operands({"/da*"}); }, -1,
       "VLM1081E", 1},
      {"no image: 2", [](ImageNasQueries*) {}, 2, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.given(this);
    EXPECT_EQ(run(QueryImage), c.result) << out;
    // The cases that end in 2 name no message, so only their result and sign-on count are checked.
    if (c.shown[0] != '\0') {
      EXPECT_EQ(count(c.shown), 1) << out;
    }
    EXPECT_EQ(script.signOns, c.signOns);
  }
}

TEST_F(ImageNasQueries, QueryImageLines) {
  // The two records differ in state and stored size: state 1 is shown as A and 2 as I, and a
  // stored size of 0 becomes a dash.
  script.images = {img("/data", 1048576, 0, 1, false), img("/home", 2097152, 4096, 2, false)};
  ASSERT_EQ(run(QueryImage), 0) << out;
  EXPECT_EQ(script.imageLists, 2);  // one per file space of the table
  const std::string first = " 1 ";
  EXPECT_NE(out.find("  -  EXT4 "), std::string::npos) << out;  // a stored size of 0
  EXPECT_NE(out.find("STANDARD    A  /data"), std::string::npos) << out;
  EXPECT_NE(out.find("STANDARD    I  /home"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 1 "), out.find(first));
  EXPECT_NE(out.find(" 2 "), std::string::npos);
  // A backup set: no class name.
  reset();
  script.images = {img("/data", 1048576, 4096, 1, false)};
  // A nonzero token is what makes the class column a dash here, although the record still carries
  // STANDARD. It is set after reset(), which puts it back to 0.
  table.token = 5;
  operands({"/data"});
  ASSERT_EQ(run(QueryImage), 0) << out;
  EXPECT_NE(out.find("     -       A  /data"), std::string::npos) << out;
  EXPECT_EQ(out.find("STANDARD"), std::string::npos) << out;
}

TEST_F(ImageNasQueries, QueryImageTableOfContents) {
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    std::string answers;
    int result;
    int tocLists;
    int questions;
    int invalid;
    bool quit;
  };
  // Only images with contents can be chosen. Three are listed but two have contents, so 3 is
  // refused just like 0, and the answers 0, 3, 2 give three questions and two error messages.
  const std::vector<Case> cases = {
      {"one operand, one image with contents: listed unasked", {"/data"}, "", 0, 1, 0, 0, false},
      {"no operand: the choice is asked; 0 and 3 are refused", {}, "0\n3\n2\n", 0, 1, 3, 2, false},
      {"q quits", {}, "q\n", 1, 0, 1, 0, true},
      {"end of input quits", {}, "", 1, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    vltcCB.tocGiven = 1;
    // /home has one image with contents and one without.
    script.images = {img("/data", 1, 1, 1, true), img("/home", 1, 1, 1, true),
                     img("/home", 1, 1, 2, false)};
    script.contents = {img("/data/a.txt", 1, 12345, 1, false)};
    operands(c.ops);
    EXPECT_EQ(run(QueryImage, c.answers), c.result) << out;
    EXPECT_EQ(script.tocLists, c.tocLists);
    EXPECT_EQ(count("VLM11006I"), c.questions) << out;
    EXPECT_EQ(count("VLM1170E"), c.invalid) << out;
    EXPECT_EQ(count("VLM1074E"), c.quit ? 1 : 0) << out;
    // 12345 occurs only in the contents record, so the grouped number proves that the table of
    // contents was printed and not just the image list.
    if (c.tocLists == 1) {
      EXPECT_NE(out.find("12,345"), std::string::npos) << out;
    }
  }
}

// ---- The NAS queries -----------------------------------------------------------------------

TEST_F(ImageNasQueries, NasImagesOfEveryFileSpaceInOneListing) {
  script.fileSpaces = {nasRec("/vol/a", "", 1, false), nasRec("/vol/b", "", 2, false)};
  // Each file space has one image, so the list must be gathered over two calls before it is
  // printed for the numbering to run to 2.
  script.nasImages = {nasRec("/vol/a", "/IMAGE", 0, false), nasRec("/vol/b", "/IMAGE", 0, false)};
  ASSERT_EQ(run([] { return QueryNas(1); }), 0) << out;
  EXPECT_EQ(script.nasAsked, (std::vector<std::string>{"/vol/a", "/vol/b"}));
  EXPECT_NE(out.find(" 1 "), std::string::npos);
  EXPECT_NE(out.find(" 2 "), std::string::npos) << out;  // numbered across both
  // The search is case-sensitive, so the name /IMAGE does not add to the count.
  EXPECT_EQ(count("Image"), 2) << out;
  // The NAS preparation's failure is the result.
  reset();
  script.nasInitRc = 1445;
  EXPECT_EQ(run([] { return QueryNas(1); }), 1445);
}

TEST_F(ImageNasQueries, NasFileSpacesShowTheUnicodeColumnOnlyWithDetail) {
  script.fileSpaces = {nasRec("/vol/a", "", 7, true), nasRec("/vol/b", "", 8, false)};
  ASSERT_EQ(run([] { return QueryNas(2); }), 0) << out;
  EXPECT_EQ(count("Yes"), 0) << out;
  EXPECT_EQ(count(" No "), 0) << out;
  // The same script is asked again with only this switch changed, so the new column can come from
  // nothing else.
  vltcCB.detail = 1;
  ASSERT_EQ(run([] { return QueryNas(2); }), 0) << out;
  EXPECT_NE(out.find("   7      Yes       /vol/a"), std::string::npos) << out;
  EXPECT_NE(out.find("   8      No        /vol/b"), std::string::npos) << out;
}

TEST_F(ImageNasQueries, DeleteNasFileSpace) {
  struct Case {
    const char* name;
    int authorised;
    std::string answers;
    int deleteRc;
    int deletes;
    std::vector<std::string> shown;
    int result;
  };
  // The first answer picks the file space by number and the second confirms. Codes 27 and 20 make
  // the delete fail, yet the command's result stays 0, so the messages are what tells the outcomes
  // apart.
  const std::vector<Case> cases = {
      {"not authorised: 1507", 0, "", 0, 0, {"VLM1507E"}, -1},
      {"yes: deleted", 1, "2\ny\n", 0, 1, {"VLM11317I", "VLM1119I", "VLM1121I"}, 0},
      {"no: stopped", 1, "1\nn\n", 0, 0, {"VLM1074E"}, 0},
      {"not allowed to delete", 1, "1\ny\n", 27, 1, {"VLM1120E", "VLM1126E"}, 0},
      {"not found", 1, "1\ny\n", 20, 1, {"VLM1120E", "VLM1122E"}, 0},
      {"a number out of range, then quit", 1, "5\nq\n", 0, 0, {"VLM1118E", "VLM1074E"}, 0},
      {"end of input quits", 1, "", 0, 0, {"VLM1074E"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Set after reset(), which grants authority again.
    authorised = c.authorised;
    script.fileSpaces = {nasRec("/vol/a", "", 1, false), nasRec("/vol/b", "", 2, false)};
    script.deleteRc = c.deleteRc;
    EXPECT_EQ(run(DeleteNasFilespace, c.answers), c.result) << out;
    EXPECT_EQ(script.deletes, c.deletes);
    for (const std::string& id : c.shown) EXPECT_NE(out.find(id), std::string::npos) << id << out;
    // The name is checked against the number typed: 2 must delete /vol/b and 1 /vol/a. The type
    // and repository are checked too, since they go along with the name in the request.
    if (c.deletes == 1) {
      EXPECT_EQ(script.deleteType, 0);
      EXPECT_EQ(script.repository, 11);
      EXPECT_EQ(script.deleted, c.answers[0] == '2' ? "/vol/b" : "/vol/a");
    }
  }
}

}  // namespace
