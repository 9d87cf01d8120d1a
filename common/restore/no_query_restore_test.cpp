// The no-query restore against a raw peer on loopback: the peer queues the
// stream a server would send, the restore reads it on the test thread, and
// the peer then reads back what the restore answered. Also the option block
// and the restart options from the byte tables, the failure map, the
// destinations and the object end.
#include "common/restore/no_query_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/backup/net_attrib_header.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/operations/restore_threads.h"
#include "common/platform/threads.h"
#include "common/restore/nqr_stream_state.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer.h"
#include "common/restore/restore_writer_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::VerbPeer;

// Numbers go on the wire high byte first whatever the host's byte order, so the shifts replace a
// memcpy. be16(0x0102) gives the bytes 01 02.
Bytes be16(uint16_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes be32(uint32_t v) {
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
}

// A verb's fixed part with its string and binary fields in the data area
// behind it, each field a 2-byte offset and a 2-byte length.
struct Layout {
  // The fixed part starts as zeros, so a field a test does not set reads as offset 0, length 0.
  // fixedLength counts from the first header byte, as do the positions passed to byte, word and
  // field.
  Layout(uint32_t code, size_t fixedLength, bool extended = false)
      : code(code), extended(extended), fixed(fixedLength, '\0') {}
  Layout& byte(size_t at, uint8_t v) {
    fixed[at] = static_cast<char>(v);
    return *this;
  }
  Layout& word(size_t at, uint32_t v) {
    fixed.replace(at, 4, be32(v));
    return *this;
  }
  // The offset stored is the size of the data area before v is appended, so it counts from the end
  // of the fixed part, and the order of the calls decides where each value lies. In backInsNorm
  // with "/d" and "/f", the first field gets offset 0, length 2, the second offset 2, length 2,
  // and "STANDARD" offset 4, length 8. An empty value still records the current offset, with
  // length 0.
  Layout& field(size_t at, const Bytes& v) {
    fixed.replace(at, 2, be16(static_cast<uint16_t>(data.size())));
    fixed.replace(at + 2, 2, be16(static_cast<uint16_t>(v.size())));
    data += v;
    return *this;
  }
  // The header is written last because its length counts the whole verb, data area included. The
  // short form takes 4 bytes: length, code, 0xA5. The extended form takes 12: a marker that ends
  // in 08 A5, then the code and the length in 4 bytes each. A mediaMount of "DC" and "V1" has 36
  // fixed and 8 data bytes, so its length is 44. Nothing may be placed inside the header bytes, as
  // this step overwrites them.
  Bytes verb() const {
    Bytes v = fixed + data;
    if (extended) {
      v.replace(0, 4, Bytes{0, 0, 8, static_cast<char>(0xA5)});
      v.replace(4, 4, be32(code));
      v.replace(8, 4, be32(static_cast<uint32_t>(v.size())));
    } else {
      v.replace(0, 2, be16(static_cast<uint16_t>(v.size())));
      v[2] = static_cast<char>(code);
      v[3] = static_cast<char>(0xA5);
    }
    return v;
  }
  uint32_t code;
  bool extended;
  Bytes fixed, data;
};

// The attribute record of an object as the sender writes it.
Bytes netAttrib(Attrib a) {
  // The record is a by-value copy, so the sender's marks set here do not reach the attributes the
  // test still holds. The dependent version has to be set before AttribDepToNetDep runs on it.
  a.os = 12;
  a.client = 1;
  a.dep.depVersion = kAttribDepVersionHere;
  NetAttribHdr hdr;
  AttribToNet(&hdr, &a);
  uint8_t dep[200];
  int n = AttribDepToNetDep(dep, &a.dep);
  // The dependent part follows the header directly, and only the n bytes the conversion reports
  // are sent, not the whole 200-byte buffer.
  return Bytes(reinterpret_cast<const char*>(&hdr), sizeof hdr) +
         Bytes(reinterpret_cast<const char*>(dep), static_cast<size_t>(n));
}

// One object as a test describes it, from which backInsNorm or objectInsNorm builds the start
// verb. The size in attrib is not derived from any content: a test sets it to match the data it
// sends afterwards.
struct Object {
  Object(std::string h, std::string l, Attrib a = restore_test::fileAttrib(), Bytes k = {})
      : hl(std::move(h)), ll(std::move(l)), attrib(a), key(std::move(k)) {}
  std::string hl, ll;
  Attrib attrib;
  Bytes key;  // clientEncrKey
  // Picks the start verb in backInsNorm: 0xC5 with 104 fixed bytes, or 0x8F with 66. objectInsNorm
  // ignores it.
  bool enhanced = true;
};

// This start verb carries no file space name, so the object belongs to the one the request names.
// The tests that need the name in the verb use objectInsNorm.
Bytes backInsNorm(const Object& ob) {
  Layout l(ob.enhanced ? 0xC5 : 0x8F, ob.enhanced ? 104 : 66);
  l.field(22, ob.hl).field(26, ob.ll).field(34, "STANDARD").field(42, netAttrib(ob.attrib));
  // The key field lies at byte 82, past the 66 bytes of the plain verb. Writing it there would
  // make std::string::replace throw, so only the enhanced verb gets a key.
  if (ob.enhanced) l.field(82, ob.key);
  return l.verb();
}

// The extended start verb names its own file space and carries the object's state: the default 1
// for a normal object, 2 for an inactive version. With the extended header its fields start at 12
// or later.
Bytes objectInsNorm(const std::string& fs, const Object& ob, uint8_t objState = 1) {
  Layout l(0x1000, 149, true);
  l.field(26, fs).field(30, "EXT4").byte(35, 1).field(36, ob.hl).field(40, ob.ll)
      .field(56, netAttrib(ob.attrib)).byte(133, objState).field(125, "").field(138, "");
  return l.verb();
}

// The whole content travels as one framed part in a single verb 7. Tests that need a cut or
// enciphered object build the part themselves.
Bytes dataVerbs(const restore_test::Bytes& content) {
  restore_test::Bytes part = restore_test::wirePart(restore_test::fileStream(content), {});
  return verb_test::shortVerb(7, Bytes(part.begin(), part.end()));
}
// The reason is the last byte, behind 8 zero bytes. Reason 0 ends an object that had data, 5 one
// that had none; other values fail or skip the object, as TheEndReasonDecidesAnObjectsOutcome
// shows.
Bytes endObjData(uint8_t reason = 0) { return verb_test::shortVerb(0x51, Bytes(8, '\0') + Bytes(1, static_cast<char>(reason))); }
Bytes endNqr(uint8_t reason = 0) { return verb_test::shortVerb(0x55, Bytes(1, static_cast<char>(reason))); }
Bytes confirm() { return verb_test::shortVerb(9, ""); }
Bytes endTxn() { return verb_test::shortVerb(0x13, Bytes{1, 0}); }
// The mount names an object as well as the device and the volume: always /d and /f, which lies
// outside a source directory such as /src/tree.
Bytes mediaMount(const std::string& dev, const std::string& vol) {
  return Layout(0x57, 36).field(4, dev).field(8, vol).field(12, "/d").field(16, "/f").verb();
}

// The restore object, the request and the scripted status callback over a
// session to the peer; everything under a temporary directory.
class NqrCase : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    verb_session_test::VerbSessionCase::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be checked here before the rest is built on it.
    if (HasFatalFailure()) return;
    mpPoolInit();
    psSetThreadMode(1);
    // The recording of restore calls is process-wide as far as this fixture can tell, so it is
    // stopped before each test rather than relied on to be off.
    restore::rsStopRecording();
    root = tmp.path();
  }
  void TearDown() override {
    // The restore object was built with the raw session pointer, so it goes before the session.
    // The specification's two file specs are released before the specification itself.
    if (o != nullptr) delete_RestoreObj(o);
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    sess.reset();
    // The two switches live outside the fixture. Left on, they would change the outcome of
    // whichever test runs next in the same process.
    TEST_NQRONESRVSESS.on = 0;
    TEST_CONT_RESTORE.on = 0;
    psSetThreadMode(0);
    verb_session_test::VerbSessionCase::TearDown();
  }

  // Builds the restore object and a request from root to everything below it, without a
  // destination. With connectPeer false the object takes whatever sess holds: null, or a session
  // the test made itself. The assertions here end only this helper, not the test that calls it.
  void open(bool connectPeer = true) {
    if (connectPeer) {
      sess = connect(peer);
      ASSERT_NE(sess, nullptr);
    }
    // The fixture itself is the user pointer, which the static callback casts back to reach calls,
    // answers and onCall.
    o = new_RestoreObj(sess.get(), 0, callback, this);
    ASSERT_NE(o, nullptr);
    // The object keeps a pointer to global, so a test can change replaceMode after open and the
    // next object follows it.
    rmSetRestGlobalData(o, &global);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    setSpecs(fmNewFileSpec(root.c_str(), "", "/*"), nullptr);
    ASSERT_NE(spec->fileSpec, nullptr);
    // The id belongs to the file spec, not to the request. A test that replaces the specs with
    // setSpecs and then runs a stream has to set it again.
    spec->fileSpec->fsID = 1;
    dateSetMinusInfinite(&spec->pitDate);
    dateSetMinusInfinite(&spec->nqrRestartDate);
    spec->procSubDirs = kNqrSubDirsYes;
  }

  // The request takes both specifications.
  void setSpecs(fileSpec_t* src, fileSpec_t* dst) {
    // The specs held so far are released first, so a pointer taken from spec->fileSpec before this
    // call is dead after it. From here on the request owns src and dst, and a test must not delete
    // them.
    rmDestroyRestSpec(spec);
    spec->fileSpec = src;
    spec->destFileSpec = dst;
  }

  // Stands in for the user's side of the restore. Each call is recorded, then onCall runs, then
  // the next scripted answer for that code is taken from the front of its queue. A code without a
  // script, or with its script used up, gets 140, which lets the restore go on.
  static int callback(int code, rCallBackData* data, void* user, int value, uint64_t, double,
                      int) {
    auto* self = static_cast<NqrCase*>(user);
    self->calls.push_back({code, value});
    // This runs inside the restore, between two steps of the loop, which lets a test change the
    // file system at an exact point of the stream.
    if (self->onCall) self->onCall(code);
    // A failure's report as the status handlers build it: the server's
    // names, then the names shown for the destination.
    if (code == 4 && data != nullptr) {
      // The names are copied while the call lasts, with null read as empty. A failed /d/first
      // gives "/d/first -> " followed by root and /d/first; the server's file space name is not
      // part of the text.
      auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
      self->failed.push_back(text(data->hl) + text(data->ll) + " -> " + text(data->destFsName) +
                             text(data->destHl) + text(data->destLl));
    }
    auto it = self->answers.find(code);
    if (it == self->answers.end() || it->second.empty()) return 140;
    int a = it->second.front();
    it->second.pop_front();
    return a;
  }
  // A negative value means any value: countOf(4) counts all failure reports, countOf(4, 136) only
  // those with code 136.
  int countOf(int code, int value = -1) const {
    int n = 0;
    for (const auto& c : calls) n += c.first == code && (value < 0 || c.second == value);
    return n;
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    // lstat does not follow links, so a link left at the name counts as existing even when its
    // target is gone.
    return lstat((root + rel).c_str(), &st) == 0;
  }
  // The verbs the restore sent, read back by the peer (none left: empty).
  std::vector<Bytes> answered(size_t n) {
    // The verbs come back in the order they were sent, and one that is not read here stays queued
    // for the next read. n is therefore the exact number of answers the test expects.
    std::vector<Bytes> out;
    for (size_t i = 0; i < n; ++i) out.push_back(peer.readVerb());
    return out;
  }
  // The whole stream is queued before the loop starts, so one thread can play both sides. The
  // stream has to contain its own end, as nobody sends more while RestoreFiles runs. restartItem
  // is the path and the name joined, such as "/d/b"; empty means no restart item.
  int runStream(const Bytes& stream, const char* restartItem = "") {
    EXPECT_TRUE(peer.sendBytes(stream));
    timeval start{};
    gettimeofday(&start, nullptr);
    snprintf(restartName, sizeof restartName, "%s", restartItem);
    return RestoreFiles(o, spec, &start, restartName);
  }

  core_test::TempDir tmp{0755};
  std::string root;
  VerbPeer peer;
  verb_session_test::SessionPtr sess;
  DccRestoreGlobalData global;
  // Raw pointers that the fixture owns: open fills both and TearDown frees them. A test that calls
  // open twice has to free them in between.
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
  std::vector<std::pair<int, int>> calls;
  std::vector<std::string> failed;  // the reports of code 4, in order
  std::map<int, std::deque<int>> answers;
  std::function<void(int code)> onCall;  // run at each status call, when set
  // The loop reads the restart item here and writes the object in hand on a failure, so the array
  // needs the full room of RestoreData_t's restartName.
  char restartName[8708] = {};
};

// ---- The option block and the restart options ------------------------------

TEST_F(NqrCase, TheOptionBlockFollowsTheByteTable) {
  open(false);
  struct Row {
    const char* what;
    uint32_t preserve;
    uint8_t replace;
    int32_t subdirs;
    const char* destHl;  // null: no destination
    Bytes want;
  } rows[] = {
      {"source only", 1, 2, kNqrSubDirsYes, nullptr,
       verb_test::hex("01 02 01 00 05 2F 61 2F 2A 00 00 00 00 00 00")},
      {"a destination without a name gains the delimiter", 2, 1, kNqrSubDirsYes, "/t",
       verb_test::hex("02 01 01 00 05 2F 61 2F 2A 00 00 04 2F 74 2F 00 00 00 00")},
      {"SUBDIR no", 0, 3, kNqrSubDirsNo, nullptr,
       verb_test::hex("00 03 02 00 05 2F 61 2F 2A 00 00 00 00 00 00")},
  };
  // The rows share one request: each replaces its specs and sets preservePath, procSubDirs and
  // replaceMode before the block is built, so no row depends on the one before.
  for (const Row& r : rows) {
    setSpecs(fmNewFileSpec("/a", "", "/*"),
             r.destHl != nullptr ? fmNewFileSpec("", r.destHl, "") : nullptr);
    spec->preservePath = r.preserve;
    spec->procSubDirs = r.subdirs;
    global.replaceMode = r.replace;
    uint8_t block[kNqrOptionBlockMax];
    uint16_t length = 0;
    ASSERT_EQ(buildOptionsInfo(o, spec, block, &length), 0) << r.what;
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(block), length), r.want) << r.what;
  }
  // A block that would not fit its buffer is refused and nothing is written
  // past it.
  setSpecs(fmNewFileSpec("/a", ("/" + std::string(3590, 'x')).c_str(), "/*"), nullptr);
  // The buffer has 16 bytes more than the block may take, all filled with 0xEE. Finding 0xEE still
  // in the first byte shows that the refusal comes before any part of the block is put there.
  std::vector<uint8_t> buffer(kNqrOptionBlockMax + 16, 0xEE);
  uint16_t length = 0;
  EXPECT_EQ(buildOptionsInfo(o, spec, buffer.data(), &length), kNqrRcBlockTooLong);
  EXPECT_EQ(buffer[0], 0xEE);
}

// The confirm column shows two independent triggers: restoreIfNewer 1, or replaceMode 3. The first
// two rows have neither and ask for none. Object type 255 is sent as 5, while the other types go
// out unchanged.
TEST_F(NqrCase, RestartOptionsComeFromTheRequestAndTheOptions) {
  struct Row {
    const char* what;
    uint8_t objType, tapePrompt, replace;
    int32_t filesOnly, ifNewer;
    RestartOpts_t want;
  } rows[] = {
      {"any object goes as 5; no prompt waits", 255, 0, 2, 0, 0, {{}, {}, 5, 2, 2, 0, 0, 0, 77, 0, 0}},
      {"TAPEPROMPT; files only", 1, 1, 2, 1, 0, {{}, {}, 1, 1, 0, 0, 0, 0, 77, 0, 0}},
      {"IFNEWER asks for confirms", 2, 0, 2, 0, 1, {{}, {}, 2, 2, 2, 1, 0, 0, 77, 0, 0}},
      {"REPLACE no asks for confirms", 5, 0, 3, 0, 0, {{}, {}, 5, 2, 2, 1, 0, 0, 77, 0, 0}},
  };
  // The limit is set before the session is built from the options, and no peer is needed:
  // open(false) picks up the session made here.
  options.txnByteLimit = 77;
  sess = verb_session_test::SessionPtr(new_SessionObject(&options, 1));
  ASSERT_NE(sess, nullptr);
  open(false);
  for (const Row& r : rows) {
    // The prompt changes after the session was built, and the result must still follow it, so
    // InitOptionsInfo has to look at the options at each call.
    options.tapePrompt = r.tapePrompt;
    o->objType = r.objType;
    global.replaceMode = r.replace;
    spec->filesOnly = r.filesOnly;
    spec->restoreIfNewer = r.ifNewer;
    RestartOpts_t got{};
    ASSERT_EQ(InitOptionsInfo(o, spec, &got), 0);
    EXPECT_EQ(got.objType, r.want.objType) << r.what;
    EXPECT_EQ(got.mountWait, r.want.mountWait) << r.what;
    EXPECT_EQ(got.inclTopDir, r.want.inclTopDir) << r.what;
    EXPECT_EQ(got.confirmReq, r.want.confirmReq) << r.what;
    EXPECT_EQ(got.reqMigr, 0) << r.what;
    EXPECT_EQ(got.aclReq, 0) << r.what;
    EXPECT_EQ(got.maxTxnByteLimit, 77u) << r.what;
    EXPECT_EQ(got.minFileSize, 0u) << r.what;
  }
}

// ---- The verb loop ------------------------------------------------------------

TEST_F(NqrCase, TheLoopWritesAnObjectAndAnswersConfirmAndEndTxn) {
  // The temporary directory starts empty, so /d does not exist yet and the restore has to create
  // it before it can write /d/f. The confirm comes between the start and the data, where the
  // server waits to learn whether the object is wanted.
  open();
  restore_test::Bytes content = restore_test::sampleContent(5000);
  Object f{"/d", "/f"};
  f.attrib.size = content.size();
  Bytes stream = backInsNorm(f) + confirm() + dataVerbs(content) + endObjData() + endTxn() + endNqr();
  ASSERT_EQ(runStream(stream), 0);
  std::vector<Bytes> sent = answered(2);
  EXPECT_EQ(sent[0], verb_test::hex("00 07 56 A5 01 00 01"));  // ConfirmRespNum yes, next 1
  // Only the header and the first byte behind it are compared; the test leaves the last byte of
  // the response open.
  EXPECT_EQ(sent[1].substr(0, 5), verb_test::hex("00 06 54 A5 01"));  // EndTxnResp 1
  EXPECT_EQ(restore_test::readFile(root + "/d/f"), content);
  EXPECT_EQ(countOf(3), 1);
}

// Each object's parent is walked below the root at its own start: a link
// that took the directory's name after the object before it was restored
// is refused, and nothing lands where the link leads nor in the directory
// the link displaced.
TEST_F(NqrCase, EachObjectsParentIsWalkedAfreshAtItsStart) {
  open();
  core_test::TempDir outside;
  restore_test::Bytes a = restore_test::sampleContent(300, 1), b = restore_test::sampleContent(400, 2);
  Object first{"/d", "/a"}, second{"/d", "/b"};
  first.attrib.size = a.size();
  second.attrib.size = b.size();
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  bool swapped = false;
  // Status 3 reports a restored object, so the swap happens after /a is complete and before the
  // start of /b is handled. The flag keeps a later report from swapping again.
  onCall = [&](int code) {
    if (code != 3 || swapped) return;
    swapped = true;
    ASSERT_EQ(rename((root + "/d").c_str(), (root + "/d.old").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/d").c_str()), 0);
  };
  Bytes stream = backInsNorm(first) + dataVerbs(a) + endObjData() + backInsNorm(second) + dataVerbs(b) +
                 endObjData() + endNqr();
  // The result is not checked on purpose: the test is about what lands on disk, not about the code
  // the loop ends with.
  runStream(stream);
  // The lambda holds references to this test's locals, so it is removed before they go out of
  // scope.
  onCall = nullptr;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(restore_test::readFile(root + "/d.old/a"), a);
  EXPECT_FALSE(exists("/d.old/b"));
  struct stat st {};
  EXPECT_NE(lstat((outside.path() + "/b").c_str(), &st), 0);
  EXPECT_EQ(countOf(3), 1);
}

TEST_F(NqrCase, ObjectsBeforeTheRestartItemAreDroppedAndItIsWritten) {
  open();
  // Restart 1 together with the item name makes the loop look for /d/b. Until it appears, each
  // object is confirmed with 3 and its data is read but not written; the item itself is confirmed
  // with 1 and restored.
  spec->restart = 1;
  restore_test::Bytes a = restore_test::sampleContent(300, 1), b = restore_test::sampleContent(400, 2);
  Object first{"/d", "/a"}, item{"/d", "/b"};
  first.attrib.size = a.size();
  item.attrib.size = b.size();
  Bytes stream = backInsNorm(first) + confirm() + dataVerbs(a) + endObjData() +
                 backInsNorm(item) + confirm() + dataVerbs(b) + endObjData() + endNqr();
  ASSERT_EQ(runStream(stream, "/d/b"), 0);
  std::vector<Bytes> sent = answered(2);
  EXPECT_EQ(sent[0][4], 3) << "the object before the restart item is skipped";
  EXPECT_EQ(sent[1][4], 1);
  EXPECT_FALSE(exists("/d/a"));
  EXPECT_EQ(restore_test::readFile(root + "/d/b"), b);
}

TEST_F(NqrCase, AStreamEndsOnAVerbItCannotTake) {
  struct Row {
    const char* what;
    Bytes verb;
    int rc;
  } rows[] = {
      {"an unknown verb", verb_test::shortVerb(0x77, "xx"), 131},
      {"an object set of a newer server",
       Layout(0x1100, 122, true).byte(82, 7).verb(), 4218},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row needs a fresh connection and fresh objects, since a stream that ended early cannot
    // carry the next row. That is why the row ends by freeing everything open made and closing the
    // peer's side.
    open();
    // The stream is drained to its end.
    EXPECT_EQ(runStream(r.verb + dataVerbs(restore_test::sampleContent(10)) + endNqr()), r.rc);
    delete_RestoreObj(o);
    o = nullptr;
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    spec = nullptr;
    sess.reset();
    peer.closeConnection();
  }
}

// The rows form four groups. 128, -250 and 285 go on in silence; 122, 287, 196 and 5751 go on
// after a status 4, and 4580 after a status 83. For 4581 and 4584 the user decides: 140 goes on,
// another answer such as 101 or 55 becomes the result. 102, -1 and 37 come back unchanged and end
// the stream.
TEST_F(NqrCase, TheFailureMapDecidesWhetherTheStreamGoesOn) {
  open(false);
  struct Row {
    int rc;
    int answer;   // to the report
    int mapped;
    int report;   // the status reported, 0 none
  } rows[] = {
      {128, 140, 0, 0},     {-250, 140, 0, 0},   {122, 140, 0, 4},  {287, 140, 0, 4},
      {196, 140, 0, 4},     {5751, 140, 0, 4},   {285, 140, 0, 0},  {4580, 140, 0, 83},
      {4581, 140, 0, 4},    {4581, 101, 101, 4}, {4584, 140, 0, 4}, {4584, 55, 55, 4},
      {102, 140, 102, 0},   {-1, 140, -1, 0},    {37, 140, 37, 0},
  };
  for (const Row& r : rows) {
    calls.clear();
    answers.clear();
    // The answer is queued under the status the row expects. Rows without a report put it under 4,
    // where it must stay unused.
    answers[r.report != 0 ? r.report : 4].push_back(r.answer);
    RestoreData_t rd;
    rd.fileOpen = 1;
    EXPECT_EQ(HandleMapRestoreRC(o, &rd, r.rc), r.mapped) << r.rc;
    // A row with a report needs exactly one call of that status. A row without one needs no status
    // call of any kind, so the total is compared with 0.
    EXPECT_EQ(r.report != 0 ? countOf(r.report) : static_cast<int>(calls.size()), r.report != 0 ? 1 : 0)
        << r.rc;
  }
  // With this switch on, 102, which ended the stream in the table above, lets it go on.
  TEST_CONT_RESTORE.on = 1;
  RestoreData_t rd;
  EXPECT_EQ(HandleMapRestoreRC(o, &rd, 102), 0);
}

// ---- The object start ----------------------------------------------------------

TEST_F(NqrCase, TheSlashRuleMovesTheDelimiterToTheName) {
  open();
  // Both spellings must give /a/b: the path's trailing slash moves to a name that lacks one, and
  // is not doubled for a name that already has it.
  for (const char* ll : {"b", "/b"}) {
    Object ob{"/a/", ll};
    ob.attrib.size = 0;
    Bytes stream = backInsNorm(ob) + endObjData(5) + endNqr();
    calls.clear();
    ASSERT_EQ(runStream(stream), 0) << ll;
    EXPECT_TRUE(exists("/a/b")) << ll;
    // Removed after each pass, or the file of the first spelling would satisfy the check of the
    // second.
    unlink((root + "/a/b").c_str());
  }
}

TEST_F(NqrCase, ATransparentKeyThatMayNotBeTakenDropsTheObjectUntouched) {
  open();
  restore_test::writeFile(root + "/keep", "old");
  // The key literals carry an explicit length because one of them contains a zero byte, at which a
  // plain C string would end. The third key has the form that
  // AnObjectStartWhileAnObjectIsOpenFailsTheOpenObject uses successfully with method 5; here
  // method 1 alone makes it unacceptable.
  struct Row {
    const char* what;
    Bytes key;
    uint16_t method;  // the session's communication method
  } rows[] = {
      {"82 bytes", Bytes(82, 'k'), 5},
      {"wrong check bytes", Bytes("\xA5\xA5\xA5\x00secret", 10), 5},
      {"in clear on a real wire", Bytes("\xA5\xA5\xA5\xA5secret", 10), 1},
  };
  for (const Row& r : rows) {
    calls.clear();
    sess->sessSetUint16(26, r.method);
    Object ob{"", "/keep", restore_test::fileAttrib(), r.key};
    restore_test::Bytes content = restore_test::sampleContent(100);
    ob.attrib.size = content.size();
    // The mode is not 3 (REPLACE no), so it is the refused key and not the replace option that
    // keeps the old file.
    global.replaceMode = 2;
    Bytes stream = backInsNorm(ob) + dataVerbs(content) + endObjData() + endNqr();
    EXPECT_EQ(runStream(stream), 0) << r.what;
    EXPECT_EQ(countOf(83), 1) << r.what;
    EXPECT_EQ(countOf(3), 0) << r.what;
    // The old content proves that the key is judged before the existing file is opened for writing
    // or removed.
    EXPECT_EQ(restore_test::readFile(root + "/keep"), restore_test::textBytes("old")) << r.what;
  }
}

TEST_F(NqrCase, RestoreIfNewerKeepsAFileOfTheSameTime) {
  open();
  restore_test::writeFile(root + "/same", "local");
  struct stat st;
  // The object's times are taken from the file just written, since a file's change time cannot be
  // set to a chosen value. Equal times count as not newer, so the object is skipped with status 5
  // and code 144 although replacing is allowed.
  ASSERT_EQ(stat((root + "/same").c_str(), &st), 0);
  spec->restoreIfNewer = 1;
  global.replaceMode = 2;
  Object ob{"", "/same", restore_test::fileAttrib(0640, static_cast<uint32_t>(st.st_mtime))};
  ob.attrib.dep.ctime = static_cast<uint32_t>(st.st_ctime);
  restore_test::Bytes content = restore_test::sampleContent(50);
  ob.attrib.size = content.size();
  ASSERT_EQ(runStream(backInsNorm(ob) + dataVerbs(content) + endObjData() + endNqr()), 0);
  EXPECT_EQ(countOf(5, 144), 1);
  EXPECT_EQ(restore_test::readFile(root + "/same"), restore_test::textBytes("local"));
}

TEST_F(NqrCase, AnInactiveVersionIsNeverRestoredAndDeletesOnlyWhenAsked) {
  open();
  // The file is written anew in each pass because the second pass deletes it. State 2 marks the
  // inactive version: with imgDeleteFiles 0 the local file stays, with 1 it goes, and neither pass
  // counts as a restore.
  for (int deleteFiles : {0, 1}) {
    restore_test::writeFile(root + "/old", "local");
    spec->imgDeleteFiles = deleteFiles;
    Object ob{"", "/old"};
    ASSERT_EQ(runStream(objectInsNorm(root, ob, 2) + endObjData(5) + endNqr()), 0);
    EXPECT_EQ(exists("/old"), deleteFiles == 0) << deleteFiles;
    EXPECT_EQ(countOf(3), 0);
  }
}

// The server's names are outside input: an inactive version named through
// ".." deletes nothing outside the destination, nor is anything written.
TEST_F(NqrCase, NamesThatLeaveTheDestinationTouchNothing) {
  open();
  // The file lies beside the temporary directory, not in it. The process id keeps runs at the same
  // time apart, and the test unlinks the file itself because removing the temporary directory
  // would not reach it.
  std::string outside = root + "/../nqr_outside_" + std::to_string(getpid());
  restore_test::writeFile(outside, "keep");
  spec->imgDeleteFiles = 1;
  std::string name = "/../" + outside.substr(outside.rfind('/') + 1);
  Object inactive{"", name};
  // The two objects carry the climb in different places. With a name of "/../nqr_outside_7", the
  // inactive one has it in the name, while the written one has the path "/.." and the name
  // "/nqr_outside_7", which is what substr(3) leaves.
  Object written{"/..", name.substr(3)};
  restore_test::Bytes content = restore_test::sampleContent(20);
  written.attrib.size = content.size();
  global.replaceMode = 2;
  ASSERT_EQ(runStream(objectInsNorm(root, inactive, 2) + endObjData(5) + backInsNorm(written) +
                      dataVerbs(content) + endObjData() + endNqr()),
            0);
  EXPECT_EQ(restore_test::readFile(outside), restore_test::textBytes("keep"));
  // Both attempts, the delete and the write, fail with 136, and the stream still ends with 0.
  EXPECT_EQ(countOf(4, 136), 2);
  EXPECT_EQ(countOf(3), 0);
  unlink(outside.c_str());
}

TEST_F(NqrCase, ABackupSetIntoADirectoryThatIsNoMountPointFailsFromTheCache) {
  open();
  // A backup set needs its destination to be a mount point, which a directory under the temporary
  // root is not. Each object is reported with 285, including the second, for which the answer is
  // already known. As 285 lets the stream go on, the loop ends with 0.
  spec->func = kFuncBackupSet;
  Object a{"/d", "/a"}, b{"/d", "/b"};
  a.attrib.size = b.attrib.size = 10;
  restore_test::Bytes content = restore_test::sampleContent(10);
  Bytes stream = backInsNorm(a) + dataVerbs(content) + endObjData() + backInsNorm(b) +
                 dataVerbs(content) + endObjData() + endNqr();
  ASSERT_EQ(runStream(stream), 0);
  EXPECT_EQ(countOf(4, 285), 2);
  EXPECT_FALSE(exists("/d/a"));
  EXPECT_FALSE(exists("/d/b"));
}

// ---- Destinations -----------------------------------------------------------------

TEST_F(NqrCase, DestinationsFollowThePreservePathAndTheLengthLimit) {
  open(false);
  setSpecs(fmNewFileSpec("/fs", "/src/top", "/*"), fmNewFileSpec("/t", "/dest", ""));
  Attrib attr = restore_test::fileAttrib();
  // With source /src/top and destination /dest, /src/top/sub keeps its complete path under 2,
  // loses /src under 1 and thus starts at top, and loses /src/top under 3. Under 0 nothing of the
  // server's path is kept and the object lands directly in /dest.
  struct Row {
    uint32_t preserve;
    const char* hl;
    const char* wantHl;
  } rows[] = {
      {2, "/src/top/sub", "/dest/src/top/sub"},
      {1, "/src/top/sub", "/dest/top/sub"},
      {3, "/src/top/sub", "/dest/sub"},
      {0, "/src/top/sub", "/dest"},
  };
  for (const Row& r : rows) {
    spec->preservePath = r.preserve;
    // The start value -7 is no result of SetDestination, so a 0 afterwards shows that the function
    // set it on success too.
    int rc = -7;
    fileSpec_t* d = SetDestination(spec, "/fs", r.hl, "/f", &attr, nullptr, 0, o, &rc);
    ASSERT_NE(d, nullptr) << r.preserve;
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(d->hl, r.wantHl) << r.preserve;
    EXPECT_STREQ(d->ll, "/f");
    EXPECT_STREQ(d->fs, "/t");
    fmDeleteFileSpec(d);
  }
  spec->preservePath = 2;
  for (size_t length : {size_t{1024}, size_t{1025}}) {
    // The p's fill the path so that it reaches the wanted length once /dest stands in front. For
    // 1024 that is a slash and 1018 p's, 1019 characters, plus 5 for /dest: still accepted. One
    // more is refused with 128. The file space and the name are not part of this count.
    std::string hl = "/" + std::string(length - 1 - strlen("/dest"), 'p');
    int rc = 0;
    fileSpec_t* d = SetDestination(spec, "/fs", hl.c_str(), "/f", &attr, nullptr, 0, o, &rc);
    EXPECT_EQ(d != nullptr, length == 1024) << length;
    EXPECT_EQ(rc, length == 1024 ? 0 : 128) << length;
    fmDeleteFileSpec(d);
  }
  // Without a destination, a joined name splits at its first '|'.
  setSpecs(fmNewFileSpec("/fs", "/src/top", "/*"), nullptr);
  // The file space name is passed as null, so it has to come out of the joined path. Only the
  // first '|' separates: "/other|/p/q|r" gives /other and /p/q|r, and the second bar stays part of
  // the path.
  attr.flags |= 0x0400;
  int rc = 0;
  fileSpec_t* d = SetDestination(spec, nullptr, "/other|/p/q|r", "/f", &attr, nullptr, 0, o, &rc);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->fs, "/other");
  EXPECT_STREQ(d->hl, "/p/q|r");
  EXPECT_STREQ(d->ll, "/f");
  fmDeleteFileSpec(d);
}

// Only a path that a cut can take keeps its place: the source directory's
// own objects and its own entry (its parent's path, its name); a sibling is
// refused with 136. A complete path is never cut and keeps every path.
TEST_F(NqrCase, ACutPathMustLieInTheSourceDirectory) {
  open(false);
  setSpecs(fmNewFileSpec("/fs", "/src/top", "/*"), fmNewFileSpec("/t", "/dest", ""));
  Attrib attr = restore_test::fileAttrib();
  // "/src" with "/top" is the source directory's own entry and lands as /dest/top. "/topx" and
  // "/src/topx" share the first bytes of /src/top but are other components, so a plain prefix
  // comparison would wrongly take them. The row with 2 accepts /elsewhere because nothing is cut
  // from a complete path.
  struct Row {
    uint32_t preserve;
    const char* hl;
    const char* ll;
    const char* wantHl;  // null: refused
  } rows[] = {
      {1, "/src/top", "/f", "/dest/top"},   {3, "/src/top", "/f", "/dest"},
      {1, "/src", "/top", "/dest"},         {3, "/src", "/top", "/dest"},
      {1, "/src", "/other", nullptr},       {3, "/src", "/topx", nullptr},
      {1, "/src/topx/a", "/f", nullptr},    {3, "/src/to", "/p", nullptr},
      {1, "/srcx/top", "/f", nullptr},      {2, "/elsewhere", "/f", "/dest/elsewhere"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.preserve) + " " + r.hl + r.ll);
    spec->preservePath = r.preserve;
    int rc = -7;
    fileSpec_t* d = SetDestination(spec, "/fs", r.hl, r.ll, &attr, nullptr, 0, o, &rc);
    EXPECT_EQ(d != nullptr, r.wantHl != nullptr);
    EXPECT_EQ(rc, r.wantHl != nullptr ? 0 : 136);
    if (d != nullptr && r.wantHl != nullptr) {
      EXPECT_STREQ(d->hl, r.wantHl);
      EXPECT_STREQ(d->ll, r.ll);
    }
    fmDeleteFileSpec(d);
  }
}

// The server's path of an object must begin with the request's source
// directory, component by component: a path that only shares its first
// bytes, or that names another directory, fails the object (136) and nothing
// is made for it, beside the destination or inside it; the source's objects
// around it come back.
TEST_F(NqrCase, AnObjectOutsideTheSourceDirectoryFailsAndNothingIsMadeForIt) {
  // The cut column is what removing a fixed number of bytes would give. With preserve 1 that is
  // the 4 bytes of /src: "/srctc/x" leaves "tc/x", which behind "/e" becomes /etc/x. With preserve
  // 3 it is the 9 bytes of /src/tree: "/src/treeX/sub" leaves "X/sub", hence /destX/sub.
  // "/src/tre" has only 8 bytes, so nothing is left and the object would land in /dest itself.
  struct Row {
    const char* what;
    uint32_t preserve;
    const char* dest;  // the request's destination, below the test's root
    const char* hl;    // the server's path of the stray object
    const char* cut;   // where cutting it at the source's length would put it
    const char* good;  // the directory where the source's own object lands
  } rows[] = {
      {"one byte changed", 1, "/dest", "/srcotree/sub", "/destotree/sub/stray",
       "/dest/tree/sub"},
      {"a short destination", 1, "/e", "/srctc/x", "/etc/x/stray", "/e/tree/sub"},
      {"another directory of the same length", 1, "/dest", "/srx/tree/sub",
       "/dest/tree/sub/stray", "/dest/tree/sub"},
      {"no base, one byte more", 3, "/dest", "/src/treeX/sub", "/destX/sub/stray",
       "/dest/sub"},
      {"no base, a path shorter than the source", 3, "/dest", "/src/tre", "/dest/stray",
       "/dest/sub"},
  };
  open();
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row has its own file name, as several rows restore into the same directory and an
    // earlier row's file must not pass for this one's.
    const std::string goodName = "/good" + std::to_string(++n);
    // The result is ignored because /dest already exists from the second row that uses it on.
    mkdir((root + r.dest).c_str(), 0755);
    setSpecs(fmNewFileSpec(root.c_str(), "/src/tree", "/*"),
             fmNewFileSpec(root.c_str(), r.dest, ""));
    spec->fileSpec->fsID = 1;
    spec->preservePath = r.preserve;
    calls.clear();
    failed.clear();
    restore_test::Bytes content = restore_test::sampleContent(700);
    Object stray{r.hl, "/stray"}, good{"/src/tree/sub", goodName};
    stray.attrib.size = good.attrib.size = content.size();
    Bytes stream = backInsNorm(stray) + confirm() + dataVerbs(content) + endObjData() +
                   backInsNorm(good) + confirm() + dataVerbs(content) + endObjData() + endNqr();
    ASSERT_EQ(runStream(stream), 0);
    std::vector<Bytes> sent = answered(2);
    EXPECT_EQ(sent[0][4], 3) << "the stray object's data is not wanted";
    EXPECT_FALSE(exists(r.cut));
    EXPECT_EQ(restore_test::readFile(root + r.good + goodName), content);
    EXPECT_EQ(countOf(4, 136), 1);
    EXPECT_EQ(countOf(3), 1);
    ASSERT_EQ(failed.size(), 1u);
    // The report has to show the path the server sent, unchanged, so that the user can tell which
    // object was refused.
    EXPECT_NE(failed[0].find(std::string(r.hl) + "/stray"), std::string::npos) << failed[0];
  }
}

// ---- The object end -------------------------------------------------------------

TEST_F(NqrCase, TheEndReasonDecidesAnObjectsOutcome) {
  open();
  restore_test::Bytes content = restore_test::sampleContent(3000);
  Object empty{"/e", "/empty"}, skipped{"/e", "/skipped"}, aborted{"/e", "/aborted"};
  empty.attrib.size = 0;
  skipped.attrib.size = aborted.attrib.size = content.size();
  restore_test::Bytes part = restore_test::wirePart(restore_test::fileStream(content), {});
  // The first 1500 bytes of the framed part of a 3000-byte object: enough that data has been
  // handled for it, not enough to complete it. The end reason then arrives with the object half
  // done.
  Bytes half = verb_test::shortVerb(7, Bytes(part.begin(), part.begin() + 1500));
  // The aborted object must not end the stream here, as the test expects the loop to read on to
  // endNqr and return 0.
  TEST_CONT_RESTORE.on = 1;
  Bytes stream = backInsNorm(empty) + endObjData(5) + backInsNorm(skipped) + half +
                 endObjData(40) + backInsNorm(aborted) + half + endObjData(13) + endNqr();
  ASSERT_EQ(runStream(stream), 0);
  struct stat st;
  ASSERT_EQ(stat((root + "/e/empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(countOf(3), 1) << "only the empty object is restored";
  EXPECT_FALSE(exists("/e/skipped"));
  EXPECT_EQ(countOf(36, 40), 1);
  // Both cut objects leave no file behind: the one ended with 40, which is also reported as status
  // 36, and the one ended with 13.
  EXPECT_FALSE(exists("/e/aborted"));
}

// A stream that skips an object's end: the next object start finds the
// object open. That object is removed and counted failed (136), the next
// one is restored whole and the stream goes on.
TEST_F(NqrCase, AnObjectStartWhileAnObjectIsOpenFailsTheOpenObject) {
  struct Row {
    const char* what;
    bool data;      // the open object got its data before the next start
    bool ciphered;  // that data came enciphered under its own key
  } rows[] = {{"after its data", true, false},
              {"before any data", false, false},
              {"after enciphered data", true, true}};
  open();
  // The in-process method: a key block may come in clear.
  sess->sessSetUint16(26, 5);
  global.replaceMode = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    calls.clear();
    failed.clear();
    restore_test::Bytes first = restore_test::sampleContent(8893, 1),
                        second = restore_test::sampleContent(4000, 2);
    Object unended{"/d", "/first"}, next{"/d", "/second"};
    unended.attrib.size = first.size();
    next.attrib.size = second.size();
    restore_test::PartForm form;
    Bytes data = dataVerbs(first);
    // The third row leaves the cipher state of the open object behind when the next start arrives.
    // /second has no key and comes in clear, so it is only restored correctly if nothing of
    // /first's key is applied to it.
    if (r.ciphered) {
      unended.key = Bytes("\xA5\xA5\xA5\xA5sesame", 10);
      form.cipher = 1;
      restore_test::Bytes part = restore_test::wirePart(restore_test::fileStream(first), form);
      data = verb_test::shortVerb(7, Bytes(part.begin(), part.end()));
    }
    Bytes stream = backInsNorm(unended) + (r.data ? data : Bytes()) + backInsNorm(next) +
                   dataVerbs(second) + endObjData() + endTxn() + endNqr();
    ASSERT_EQ(runStream(stream), 0);
    EXPECT_FALSE(exists("/d/first"));
    EXPECT_EQ(restore_test::readFile(root + "/d/second"), second);
    EXPECT_EQ(countOf(4, 136), 1);
    EXPECT_EQ(countOf(3), 1);
    ASSERT_EQ(failed.size(), 1u);
    // The report still needs the open object's destination names, so it must be made before they
    // are replaced by those of the next object.
    EXPECT_EQ(failed[0], "/d/first -> " + root + "/d/first");
    // Without this the next row could find /second from this one and pass without restoring it.
    unlink((root + "/d/second").c_str());
  }
}

// A refused name is reported with the refused object's own names, never
// with those of the object before it, whose destination is gone.
TEST_F(NqrCase, ARefusedNameAfterAGoodObjectIsReportedWithItsOwnNames) {
  open();
  restore_test::Bytes content = restore_test::sampleContent(300);
  // Resolved, /d/.. with /x would be /x directly below root, still inside the destination. The
  // climbing path is refused nevertheless, and the report shows it as it was sent, not resolved.
  Object good{"/d", "/good"}, climbing{"/d/..", "/x"};
  good.attrib.size = climbing.attrib.size = content.size();
  Bytes stream = backInsNorm(good) + dataVerbs(content) + endObjData() + backInsNorm(climbing) +
                 dataVerbs(content) + endObjData() + endNqr();
  ASSERT_EQ(runStream(stream), 0);
  EXPECT_EQ(restore_test::readFile(root + "/d/good"), content);
  EXPECT_FALSE(exists("/x"));
  EXPECT_EQ(countOf(4, 136), 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "/d/../x -> " + root + "/d/../x");
}

// ---- Mounts, volumes and the end signal -------------------------------------------

TEST_F(NqrCase, MountAnswersSkipAVolumeAndStopAsking) {
  options.tapePrompt = 1;
  open();
  o->mountWaitState = kRsMountWaitAsk;
  // The test supplies the stream state itself so that the tape prompt is on. The scope has to stay
  // alive while runStream works with it.
  restore::NqrStream stream;
  stream.tapePrompt = 1;
  restore::NqrStreamScope scope(&stream);
  // Two answers serve four mounts. V1 takes 911 and V2 takes 909; the second V1 and V3 must not
  // ask at all, which the count of 2 status calls at the end confirms.
  answers[8] = {911, 909};
  Bytes verbs = mediaMount("DC", "V1") + mediaMount("DC", "V1") + mediaMount("DC", "V2") +
                mediaMount("DC", "V3") + confirm() + endNqr();
  ASSERT_EQ(runStream(verbs), 0);
  std::vector<Bytes> sent = answered(4);
  EXPECT_EQ(sent[0][4], 3) << "911 skips";
  EXPECT_EQ(sent[1][4], 3) << "the same volume is skipped unasked";
  EXPECT_EQ(sent[2][4], 4) << "909 waits without asking again";
  // After 909 the tape prompt is off: the fourth mount gets no response,
  // the confirm behind it is the next answer.
  EXPECT_EQ(static_cast<uint8_t>(sent[3][2]), 0x56);
  EXPECT_EQ(countOf(8), 2);
}

// A mount named for an object outside the source directory is answered as
// any other (the object itself fails at its start); the stream goes on.
TEST_F(NqrCase, AMountForAnObjectOutsideTheSourceIsAnswered) {
  options.tapePrompt = 1;
  open();
  // The new specs make /src/tree the source, so the /d and /f of mediaMount lie outside it.
  // SetDestination would refuse such an object with 136, yet the server still needs its answer to
  // the mount: without one the confirm's 0x56 would come first.
  setSpecs(fmNewFileSpec(root.c_str(), "/src/tree", "/*"),
           fmNewFileSpec(root.c_str(), "/dest", ""));
  spec->fileSpec->fsID = 1;
  spec->preservePath = 1;
  o->mountWaitState = kRsMountWaitAsk;
  restore::NqrStream stream;
  stream.tapePrompt = 1;
  restore::NqrStreamScope scope(&stream);
  answers[8] = {909};
  ASSERT_EQ(runStream(mediaMount("DC", "V1") + confirm() + endNqr()), 0);
  std::vector<Bytes> sent = answered(2);
  EXPECT_EQ(sent[0][4], 4) << "909 waits";
  EXPECT_EQ(static_cast<uint8_t>(sent[1][2]), 0x56);
  EXPECT_EQ(countOf(8), 1);
}

// The callback's answer word is the tape flag: 1 (a tape) goes back as
// volume type 2, 0 (a file) as type 1.
TEST_F(NqrCase, TheVolumeTypeFollowsTheAnswerWordForAFileAndATape) {
  open();
  for (int word : {0, 1}) {
    SCOPED_TRACE(word);
    answers[30] = {140};
    // The scripted callback returns only a code and fills in nothing, so the word and the volume
    // name it would supply are placed in the callback record beforehand.
    o->cbData->volumeIsFile = word;
    snprintf(o->cbData->volumeName, sizeof o->cbData->volumeName, "%s", "/vol/bset1");
    Bytes q = verb_test::extendedVerb(0x10000, Bytes{2, 2, 2} + Bytes(20, '\0'));
    ASSERT_EQ(runStream(q + endNqr()), 0);
    Bytes resp = peer.readVerb();
    ASSERT_GE(resp.size(), 38u);
    EXPECT_EQ(resp[13], word == 1 ? 2 : 1);
  }
}

TEST_F(NqrCase, AVolumeQuestionIsAnsweredFromTheCallback) {
  open();
  answers[30] = {140};
  o->cbData->volumeIsFile = 1;
  snprintf(o->cbData->volumeName, sizeof o->cbData->volumeName, "%s", "/vol/bset1");
  Bytes q = verb_test::extendedVerb(0x10000, Bytes{2, 3, 9} + Bytes(20, '\0'));
  ASSERT_EQ(runStream(q + endNqr()), 0);
  EXPECT_EQ(countOf(30), 1);
  Bytes resp = peer.readVerb();
  ASSERT_GE(resp.size(), 38u);
  // An extended verb has its code in bytes 4 to 7. The answer's code is the question's plus one.
  EXPECT_EQ(resp.substr(4, 4), be32(0x10001));
  EXPECT_EQ(resp[13], 2) << "a file volume";
  EXPECT_NE(resp.find("/vol/bset1"), std::string::npos);
  EXPECT_NE(resp.find(Bytes(16, '\0')), std::string::npos);
}

TEST_F(NqrCase, TheEndSignalGoesOnlyAfterSuccessAndToAServerThatKnowsIt) {
  open();
  // The signal goes out for 0, 69 and 101 and only when the server's bit 21 is set. 5 keeps the
  // restart record, so that the restore can be restarted. In each row the restore's own code comes
  // back unchanged.
  struct Row {
    int rc;
    bool bit21;
    bool sent;
  } rows[] = {{0, true, true}, {69, true, true}, {101, true, true}, {5, true, false}, {0, false, false}};
  for (const Row& r : rows) {
    if (r.bit21) {
      verb_session_test::setServerBits(sess.get(), {21});
    } else {
      verb_session_test::setServerBits(sess.get(), {});
    }
    // The answer is queued before the call, which waits for it on this same thread. Rows that send
    // nothing must not queue one, as it would stay unread and be taken for the answer of a later
    // row.
    if (r.sent) {
      ASSERT_TRUE(peer.sendBytes(endNqr(0)));
    }
    EXPECT_EQ(nqrNotifyEndOfNoQryRestore(o, spec, r.rc, 0), r.rc) << r.rc;
    if (r.sent) {
      Bytes v = peer.readVerb();
      ASSERT_GE(v.size(), 34u) << r.rc;
      EXPECT_EQ(static_cast<uint8_t>(v[2]), 0x53);
      EXPECT_EQ(v[33], 2) << "restart 2 drops the record";
    }
  }
  // Another answer than EndNoQueryRestore is 113; a nonzero reason the result.
  verb_session_test::setServerBits(sess.get(), {21});
  ASSERT_TRUE(peer.sendBytes(endTxn()));
  EXPECT_EQ(nqrNotifyEndOfNoQryRestore(o, spec, 0, 0), 113);
  // Takes the signal of the call before off the wire, so that it does not stand in front of later
  // ones.
  peer.readVerb();
  ASSERT_TRUE(peer.sendBytes(endNqr(9)));
  EXPECT_EQ(nqrNotifyEndOfNoQryRestore(o, spec, 0, 1), 9);
  EXPECT_EQ(countOf(9, 9), 1);
}

TEST_F(NqrCase, RestoreObjectInfoKeepsTheStampAndAsksForASession) {
  open();
  fifoObject* queue = newfifoObject();
  ASSERT_NE(queue, nullptr);
  // The monitor's queue is supplied by the test and nobody else reads it, so the request for a
  // further session can be inspected after the loop.
  rmSetMonQueue(o, queue);
  Bytes info = verb_test::extendedVerb(0x7200, Bytes{0, 0, 1, 0, 3} + verb_test::hex("07 EA 0C 1B 0A 0B 0C") + Bytes(24, '\0'));
  ASSERT_EQ(runStream(info + endNqr()), 0);
  nfDate stamp = restore::nqrGetRestartDate(spec);
  EXPECT_EQ(stamp.mon, 12);
  EXPECT_EQ(stamp.sec, 12);
  ASSERT_EQ(fifoQreturnNumEntries(queue), 1u);
  void* item = nullptr;
  ASSERT_EQ(fifoQget(queue, &item), 0);
  auto* entry = static_cast<restMonQData_t*>(item);
  EXPECT_EQ(entry->spec, spec);
  EXPECT_EQ(entry->lanPaths, 3);
  EXPECT_EQ(entry->kind, kMonSubRequest);
  // The entry was allocated for whoever takes it off the queue, so the test frees it.
  delete entry;
  // With the single-session switch on, the same verb is still accepted but no further session is
  // asked for.
  TEST_NQRONESRVSESS.on = 1;
  ASSERT_EQ(runStream(info + endNqr()), 0);
  EXPECT_EQ(fifoQreturnNumEntries(queue), 0u);
  // The queue is detached before it is deleted, since the restore object lives on until TearDown
  // and would otherwise keep a dangling pointer.
  rmSetMonQueue(o, nullptr);
  deletefifoObject(queue);
  restore::nqrReleaseShare(spec);
}

}  // namespace

namespace {

// The server cannot restart the restore (its stream ends with 37): the user
// is asked (status 17); 143 sends the request again without restart, and
// the end signal follows the success.
TEST_F(NqrCase, ARestoreTheServerCannotRestartRunsAfreshWhenTheUserSaysSo) {
  open();
  // Without bit 21 the end signal would not be sent, and the third queued answer would have
  // nothing to answer.
  verb_session_test::setServerBits(sess.get(), {21});
  spec->restart = 1;
  o->objType = 255;
  answers[17] = {143};
  // Three exchanges, queued in advance: 37 answers the restarting request, the first 0 ends the
  // stream of the fresh one, and the second 0 answers the end signal.
  ASSERT_TRUE(peer.sendBytes(endNqr(37) + endNqr(0) + endNqr(0)));
  EXPECT_EQ(nqrNoQryRestore(o, spec), 0);
  EXPECT_EQ(countOf(17, 37), 1);
  std::vector<Bytes> sent = answered(3);
  EXPECT_EQ(sent[0][33], 1) << "the first request restarts";
  EXPECT_EQ(sent[1][33], 0) << "the request again, afresh";
  EXPECT_EQ(sent[2][33], 2) << "the end signal";
  EXPECT_EQ(countOf(9, 0), 1);
}

// Any other answer ends the restore with the server's 37 (the user's stop
// with 101), never with 0: nothing was restored.
TEST_F(NqrCase, ARestoreTheServerCannotRestartIsNeverASuccessUnlessRunAfresh) {
  struct Row {
    int answer, rc;
  } rows[] = {{140, 37}, {0, 37}, {2, 37}, {101, 101}};
  open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    spec->restart = 1;
    o->objType = 255;
    calls.clear();
    // Assigning replaces the whole queue, so an answer left over from an earlier row cannot be
    // taken here.
    answers[17] = {r.answer};
    // Only one end is queued. A restore that sent its request again for one of these answers would
    // find no stream to read, so the expected code also shows that it stopped after the first.
    ASSERT_TRUE(peer.sendBytes(endNqr(37)));
    EXPECT_EQ(nqrNoQryRestore(o, spec), r.rc);
    EXPECT_EQ(countOf(17, 37), 1);
  }
}

}  // namespace
