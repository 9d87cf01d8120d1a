// The restore file writer over hand-built verb sequences into a temporary
// directory: data header forms and splits, compression and ciphers, the
// stream protocol's two parts, keys, and the opening decisions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/backup/send_marker_state.h"
#include "common/comm/session.h"
#include "common/files/file_data.h"
#include "common/files/object_stream.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_writer_test_support.h"

namespace {

using namespace restore_test;

char zcxDirectory[] = VLT_ZCX_DIR;

void loadAes() {
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = zcxDirectory;
  ASSERT_EQ(zcxGlobalInit(), 0);
}

class Writer : public WriterFixture {
 protected:
  void SetUp() override {
    WriterFixture::SetUp();
    sess.sessSetString(5, "NODE1");
    keyInitGlobalKeyRing();
  }
  void TearDown() override {
    WriterFixture::TearDown();
    if (ring != nullptr) delete_keyRingObject(ring);
    keyDestroyGlobalKeyRing();
    zcxGlobalCleanUp();
    TEST_LOCALZCX.on = 0;
    TEST_LOCALZCX.text = nullptr;
  }

  // A ring holding the texts in order; runAsService keeps it from prompting.
  void makeRing(std::vector<const char*> keys, int runAsService = 0) {
    int rc = -1;
    ring = new_keyRingObject(&sess, 0, runAsService, &rc);
    ASSERT_EQ(rc, 0);
    for (const char* k : keys) {
      snprintf(ring->keyBuffer, kKeyTextSize, "%s", k);
      ASSERT_NE(ring->keyAddKeyToRing(ring), nullptr);
    }
  }

  Sess_o sess;
};

struct FormCase {
  const char* name;
  int headerVersion;
  bool lzw;
  uint8_t cipher;
};

// Every header form, split at every byte of the header, with and without
// compression and each cipher: the same file comes back.
TEST_F(Writer, EveryHeaderFormSplitAtEveryByteGivesTheSameFile) {
  loadAes();
  makeRing({"sesame"});
  const FormCase cases[] = {
      {"one-byte plain", 0, false, 0}, {"one-byte LZW", 0, true, 0}, {"v3 plain", 3, false, 0},
      {"v3 LZW", 3, true, 0},          {"v3 DES", 3, false, 1},      {"v3 AES", 3, false, 2},
      {"v3 LZW AES", 3, true, 2},      {"v2 plain", 2, false, 0},    {"v2 LZW DES", 2, true, 1},
      {"v2 AES", 2, false, 2},
  };
  Bytes content = sampleContent(5000);
  Bytes stream = fileStream(content);
  for (const FormCase& c : cases) {
    PartForm form;
    form.headerVersion = c.headerVersion;
    form.lzw = c.lzw;
    form.cipher = c.cipher;
    Bytes part = wirePart(stream, form);
    size_t headerLen = c.headerVersion == 0 ? 1 : c.headerVersion == 3 ? 10 : 13;
    for (size_t split = 0; split <= headerLen; split++) {
      SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(split));
      std::string ll = "/f" + std::to_string(split) + "_" + std::to_string(&c - cases);
      destination("", ll, fileAttrib(0604, 1600000000));
      std::vector<Verb> verbs;
      appendDataVerbs(verbs, part, split, 1500);
      verbs.push_back(endVerb());
      ASSERT_EQ(runObject(verbs), 0);
      EXPECT_EQ(readFile(path(ll)), content);
      struct stat st {};
      ASSERT_EQ(stat(path(ll).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0604u);
      EXPECT_EQ(st.st_mtime, 1600000000);
    }
  }
  EXPECT_EQ(countOf(83) + countOf(84), 0);
}

// A header continued over several verbs of a byte each is still gathered.
TEST_F(Writer, AHeaderGatheredOverManyShortVerbs) {
  Bytes content = sampleContent(300);
  Bytes part = wirePart(fileStream(content), PartForm{3, true, 0});
  destination("", "/short", fileAttrib());
  std::vector<Verb> verbs;
  for (size_t i = 0; i < 6; i++) verbs.push_back(dataVerb(part.data() + i, 1));
  verbs.push_back(dataVerb(part.data() + 6, part.size() - 6));
  verbs.push_back(endVerb());
  ASSERT_EQ(runObject(verbs), 0);
  EXPECT_EQ(readFile(path("/short")), content);
}

TEST_F(Writer, AnUnknownHeaderVersionIsRefusedBeforeAnythingIsMade) {
  for (uint8_t version : {1, 4, 0x7f}) {
    Bytes part{0x80, version, 0, 0, 0x22, 0, 0, 0, 0, 0, 5, 2};
    destination("", "/bad", fileAttrib());
    std::vector<Verb> verbs{dataVerb(part.data(), part.size()), endVerb()};
    EXPECT_EQ(runObject(verbs), 150) << int(version);
    // Split after the flag byte: the version comes in the next verb.
    rd.fdbPartial = 0;
    std::vector<Verb> split{dataVerb(part.data(), 1), dataVerb(part.data() + 1, part.size() - 1)};
    EXPECT_EQ(runObject(split), 150) << int(version);
    EXPECT_NE(access(path("/bad").c_str(), F_OK), 0);
  }
}

// The stream protocol: a metadata part, the data-start marker, then the data
// part with its own header; compressed and encrypted parts are drained at
// the marker.
TEST_F(Writer, MetadataAndDataPartsSplitByTheMarkerComeBackWhole) {
  loadAes();
  makeRing({"sesame"});
  Bytes content = sampleContent(70000, 3);
  const FormCase cases[] = {{"plain", 3, false, 0}, {"LZW", 3, true, 0}, {"DES", 3, false, 1},
                            {"AES", 3, false, 2},   {"LZW AES", 3, true, 2}};
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    PartForm form{c.headerVersion, c.lzw, c.cipher};
    std::string ll = std::string("/split_") + std::to_string(&c - cases);
    destination("/d", ll, fileAttrib(0600, 1234567890));
    std::vector<Verb> verbs;
    verbs.push_back(markerVerb(1));
    appendDataVerbs(verbs, wirePart(metadataPart(), form), 0, 4000);
    verbs.push_back(markerVerb(2));
    appendDataVerbs(verbs, wirePart(fileStream(content), form), 0, 16000);
    verbs.push_back(endVerb());
    ASSERT_EQ(runObject(verbs), 0);
    EXPECT_EQ(readFile(path("/d" + ll)), content);
  }
}

// The whole compressed object fits the expander's buffer: nothing reaches
// the file until the end verb, which carries no data, drains it.
TEST_F(Writer, TheEndOfACompressedObjectDrainsTheExpander) {
  Bytes content = sampleContent(20000);
  Bytes part = wirePart(fileStream(content), PartForm{3, true, 0});
  destination("", "/drained", fileAttrib());
  std::vector<Verb> verbs;
  appendDataVerbs(verbs, part, 0, 60000);
  ASSERT_EQ(runObject(verbs), 0);
  EXPECT_TRUE(readFile(path("/drained")).empty());
  verbs = {endVerb()};
  fill(verbs[0]);
  rd.lastBuff = 1;
  ASSERT_EQ(rcWriteFile(o, nullptr, &rd, nullptr, nullptr), 0);
  ASSERT_EQ(rcCloseFileHandle(o, &rd), 0);
  EXPECT_EQ(readFile(path("/drained")), content);
}

// Each data verb reports its length and the wait for it, in the callback's
// microseconds; a wait whose stamps run backwards (never set, or the clock
// set back) counts as none, so that the operation's transfer time summed
// from them never goes negative.
TEST_F(Writer, ProgressCarriesTheVerbsWaitInMicrosecondsAndNeverLess) {
  struct Case {
    const char* what;
    timeval start, done;
    double micros;
  };
  timeval now{};
  gettimeofday(&now, nullptr);
  const Case cases[] = {
      {"a wait of a second and a half", {100, 250000}, {101, 750000}, 1.5e6},
      {"no wait", {100, 5}, {100, 5}, 0},
      {"the arrival never stamped", now, {0, 0}, 0},
      {"the clock set back", {200, 0}, {199, 999999}, 0},
  };
  Bytes part = wirePart(fileStream(sampleContent(3000)), PartForm{3, false, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    destination("", std::string("/timed_") + std::to_string(&c - cases), fileAttrib());
    rd.recvStartTime = c.start;
    rd.recvDoneTime = c.done;
    std::vector<Verb> verbs;
    appendDataVerbs(verbs, part, 0, 1000);
    verbs.push_back(endVerb());
    std::vector<uint64_t> lengths;
    for (const Verb& v : verbs)
      if (v.type == 7) lengths.push_back(v.bytes.size());
    ASSERT_EQ(runObject(verbs), 0);
    std::vector<uint64_t> reported;
    for (const CallRecord& r : calls) {
      // The opening's progress call carries no figures.
      if (r.code != 10 || r.kind == 0) continue;
      reported.push_back(r.bytes);
      EXPECT_EQ(r.kind, 1);
      EXPECT_DOUBLE_EQ(r.time, c.micros);
    }
    EXPECT_EQ(reported, lengths);
    EXPECT_GE(rd.dataSecs, 0.0);
  }
}

// ---- Keys ----------------------------------------------------------------------

TEST_F(Writer, AWrongKeyInTheRingIsPassedOverSilently) {
  makeRing({"wrong", "sesame"});
  Bytes content = sampleContent(4000);
  destination("", "/k", fileAttrib());
  std::vector<Verb> verbs;
  appendDataVerbs(verbs, wirePart(fileStream(content), PartForm{3, false, 1, "sesame"}), 0, 2000);
  verbs.push_back(endVerb());
  ASSERT_EQ(runObject(verbs), 0);
  EXPECT_EQ(readFile(path("/k")), content);
  EXPECT_EQ(countOf(83), 0);
  EXPECT_EQ(countOf(84), 0);
}

TEST_F(Writer, AnExhaustedRingTellsThenAsksAndEitherAnswerCanEndTheObject) {
  Bytes content = sampleContent(4000);
  Bytes part = wirePart(fileStream(content), PartForm{3, false, 1, "sesame"});
  struct Row {
    const char* name;
    int answer83;
    int answer84;
    int expected;
  } rows[] = {{"the user gives the key", 140, 140, 0},
              {"cancelled at the wrong-key notice", 101, 140, 101},
              {"cancelled at the prompt", 140, 101, 101}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    keyDestroyGlobalKeyRing();
    keyInitGlobalKeyRing();
    if (ring != nullptr) delete_keyRingObject(ring);
    ring = nullptr;
    makeRing({"wrong"});
    calls.clear();
    answers[83] = {r.answer83};
    answers[84] = {r.answer84};
    onCall = [](int code, rCallBackData* data) {
      if (code == 84 && data->encrKey != nullptr) snprintf(static_cast<char*>(data->encrKey), kKeyTextSize, "sesame");
    };
    destination("", "/p", fileAttrib());
    std::vector<Verb> verbs;
    appendDataVerbs(verbs, part, 0, 2000);
    verbs.push_back(endVerb());
    EXPECT_EQ(runObject(verbs), r.expected);
    std::vector<int> keyCalls;
    for (const CallRecord& c : calls)
      if (c.code == 83 || c.code == 84) keyCalls.push_back(c.code);
    std::vector<int> expectedCalls{83};
    if (r.answer83 == 140) expectedCalls.push_back(84);
    EXPECT_EQ(keyCalls, expectedCalls);
    if (r.expected == 0) {
      EXPECT_EQ(readFile(path("/p")), content);
    }
    delete_Crypto(crypto);
    crypto = nullptr;
    if (rd.outHandle != nullptr) rcCloseFileHandle(o, &rd);
    unlink(path("/p").c_str());
  }
}

TEST_F(Writer, KeyProblemsGiveTheirCodesWithoutAsking) {
  Bytes part = wirePart(fileStream(sampleContent(1000)), PartForm{3, false, 1, "sesame"});
  // A ring that may not prompt and has no key: 4581, nobody asked.
  makeRing({}, 1);
  destination("", "/nokey", fileAttrib());
  std::vector<Verb> verbs{dataVerb(part.data(), part.size()), endVerb()};
  EXPECT_EQ(runObject(verbs), 4581);
  // A ring that may not prompt, holding only a wrong key: 4581 at the check.
  delete_keyRingObject(ring);
  makeRing({"wrong"}, 1);
  delete_Crypto(crypto);
  crypto = nullptr;
  EXPECT_EQ(runObject(verbs), 4581);
  EXPECT_EQ(countOf(83) + countOf(84), 0);
  // An empty key from the prompt ends the search.
  delete_keyRingObject(ring);
  makeRing({"wrong"});
  delete_Crypto(crypto);
  crypto = nullptr;
  EXPECT_EQ(runObject(verbs), 4580);
  EXPECT_EQ(countOf(84), 1);
  EXPECT_NE(access(path("/nokey").c_str(), F_OK), 0);
}

TEST_F(Writer, AesWithoutTheLibraryIsRefused) {
  Bytes part{0x80, 3, 0, 0x82, 0x22, 0, 1, 2, 3, 4, 9, 9, 9};
  destination("", "/aes", fileAttrib());
  std::vector<Verb> verbs{dataVerb(part.data(), part.size()), endVerb()};
  EXPECT_EQ(runObject(verbs), 4584);
  EXPECT_NE(access(path("/aes").c_str(), F_OK), 0);
}

// Under 26 bytes of AES data after the header the key cannot be checked: the
// data is written with the ring's key, and when it then does not parse the
// object ends with 4583.
TEST_F(Writer, AShortFirstAesVerbIsWrittenUncheckedAndFailsWhenItDoesNotParse) {
  loadAes();
  Bytes content = sampleContent(3000);
  Bytes part = wirePart(fileStream(content), PartForm{3, false, 2, "sesame"});
  makeRing({"sesame"});
  destination("", "/good", fileAttrib());
  std::vector<Verb> verbs;
  appendDataVerbs(verbs, part, 10 + 20, 1000);
  verbs.push_back(endVerb());
  ASSERT_EQ(runObject(verbs), 0);
  EXPECT_EQ(readFile(path("/good")), content);

  delete_keyRingObject(ring);
  makeRing({"not the key"});
  destination("", "/bad", fileAttrib());
  EXPECT_EQ(runObject(verbs), 4583);
  EXPECT_EQ(countOf(83) + countOf(84), 0);
}

// ---- Opening -------------------------------------------------------------------

TEST_F(Writer, TheOverwriteDecisionChoosesTheOpen) {
  Bytes content = textBytes("restored bytes");
  Bytes part = wirePart(fileStream(content), PartForm{3, false, 0});
  struct Row {
    uint8_t overWrite;
    mode_t existingMode;
    int expected;
    bool replaced;
  } rows[] = {{0, 0644, 108, false}, {1, 0644, 0, true}, {1, 0444, 159, false}, {2, 0444, 0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.overWrite) + " over mode " + std::to_string(r.existingMode));
    writeFile(path("/existing"), "old");
    chmod(path("/existing").c_str(), r.existingMode);
    o->overWrite = r.overWrite;
    global.replaceMode = r.overWrite == 1 ? 2 : r.overWrite == 2 ? 4 : 1;
    answers[7] = {144};  // skip a read-only file when asked
    destination("", "/existing", fileAttrib(0600));
    std::vector<Verb> verbs{dataVerb(part.data(), part.size()), endVerb()};
    EXPECT_EQ(runObject(verbs), r.expected);
    EXPECT_EQ(readFile(path("/existing")), r.replaced ? content : textBytes("old"));
    if (rd.outHandle != nullptr) rcCloseFileHandle(o, &rd);
    unlink(path("/existing").c_str());
  }
}

TEST_F(Writer, ALinkAtTheDestinationIsRemovedNeverWrittenThrough) {
  core_test::TempDir outside;
  std::string sentinel = outside.path() + "/sentinel";
  writeFile(sentinel, "keep");
  ASSERT_EQ(symlink(sentinel.c_str(), path("/target").c_str()), 0);
  Bytes content = textBytes("new file");
  Bytes part = wirePart(fileStream(content), PartForm{3, false, 0});
  o->overWrite = 1;
  global.replaceMode = 2;
  destination("", "/target", fileAttrib());
  std::vector<Verb> verbs{dataVerb(part.data(), part.size()), endVerb()};
  ASSERT_EQ(runObject(verbs), 0);
  struct stat st {};
  ASSERT_EQ(lstat(path("/target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(path("/target")), content);
  EXPECT_EQ(readFile(sentinel), textBytes("keep"));
}

TEST_F(Writer, ADirectoryBehindAPlainFileIsSkipped) {
  writeFile(path("/plain"), "x");
  destination("/plain", "/dir", dirAttrib());
  Bytes part = wirePart(metadataPart(), PartForm{3, false, 0});
  std::vector<Verb> verbs{dataVerb(part.data(), part.size())};
  EXPECT_EQ(runObject(verbs), 144);
  EXPECT_EQ(rd.skipped, 1u);
  EXPECT_EQ(readFile(path("/plain")), textBytes("x"));
}

TEST_F(Writer, TheApiLibrarysRestoreTypeIsRefused) {
  rmSetrpType(o, 3);
  Bytes part = wirePart(fileStream(textBytes("x")), PartForm{3, false, 0});
  destination("", "/api", fileAttrib());
  std::vector<Verb> verbs{dataVerb(part.data(), part.size())};
  EXPECT_EQ(runObject(verbs), 906);
  EXPECT_TRUE(calls.empty());
}

// ---- Short objects ---------------------------------------------------------------

// The names in the destination directory.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An object whose data stops short: its close removes what it wrote (an
// existing file it replaces stays as it was) and gives 165; only a close at
// the object's end verb reports it failed, an earlier one abandons it for
// its caller. Whole objects replace an existing file and leave no other
// name behind.
TEST_F(Writer, AShortObjectLeavesNothingAndFailsOnlyAtItsEnd) {
  Bytes content = sampleContent(5000);
  Bytes part = wirePart(fileStream(content), PartForm{3, false, 0});
  struct Row {
    const char* name;
    bool existing;
    bool whole;
    bool atTheEnd;
  } rows[] = {
      {"short, at the end", false, false, true},
      {"short, abandoned", false, false, false},
      {"short over a file, at the end", true, false, true},
      {"short over a file, abandoned", true, false, false},
      {"whole", false, true, true},
      {"whole over a file", true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    calls.clear();
    if (r.existing) {
      writeFile(path("/f"), "old");
      chmod(path("/f").c_str(), 0644);
    }
    o->overWrite = r.existing ? 1 : 0;
    global.replaceMode = r.existing ? 2 : 1;
    Attrib a = fileAttrib(0600);
    a.size = content.size();
    destination("", "/f", a);
    std::vector<Verb> verbs{dataVerb(part.data(), r.whole ? part.size() : 2000)};
    if (r.atTheEnd) verbs.push_back(endVerb());
    int rc = runObject(verbs);
    if (!r.atTheEnd) {
      ASSERT_EQ(rc, 0);
      rc = rcCloseFileHandle(o, &rd);
      // A caller that gives the object up removes its destination.
      fioDelete(rd.destSpec);
    }
    EXPECT_EQ(rc, r.whole ? 0 : 165);
    EXPECT_EQ(countOf(4), r.whole || !r.atTheEnd ? 0 : 1);
    if (r.whole) {
      EXPECT_EQ(readFile(path("/f")), content);
      struct stat st {};
      ASSERT_EQ(stat(path("/f").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else if (r.existing) {
      EXPECT_EQ(readFile(path("/f")), textBytes("old"));
    } else {
      EXPECT_EQ(access(path("/f").c_str(), F_OK), -1);
    }
    EXPECT_EQ(namesIn(root), r.whole || r.existing ? std::vector<std::string>{"f"}
                                                   : std::vector<std::string>{});
    unlink(path("/f").c_str());
  }
}

// An object that ends without any data verb is made empty only when its
// attributes announce no data; a file that announces data fails and nothing
// is made, an existing file kept.
TEST_F(Writer, AnObjectWithoutTheDataItsAttributesAnnounceIsNotMade) {
  struct Row {
    const char* name;
    Attrib attrib;
    uint64_t size;
    bool existing;
    int rc;
    bool made;
  } rows[] = {
      {"empty file", fileAttrib(), 0, false, 140, true},
      {"file announcing data", fileAttrib(), 10, false, 165, false},
      {"file announcing data over a file", fileAttrib(), 10, true, 165, false},
      {"directory", dirAttrib(), 4096, false, 140, true},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    calls.clear();
    if (r.existing) writeFile(path("/z"), "old");
    o->overWrite = r.existing ? 1 : 0;
    global.replaceMode = r.existing ? 2 : 1;
    r.attrib.size = r.size;
    destination("", "/z", r.attrib);
    Verb end = endVerb();
    fill(end);
    EXPECT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), r.rc);
    EXPECT_EQ(countOf(4), r.rc == 165 ? 1 : 0);
    struct stat st {};
    if (r.existing) {
      EXPECT_EQ(readFile(path("/z")), textBytes("old"));
    } else {
      EXPECT_EQ(lstat(path("/z").c_str(), &st) == 0, r.made);
    }
    std::filesystem::remove_all(path("/z"));
  }
}

}  // namespace

namespace {

using namespace restore_test;

// The backup road's own stream reader gives the parts; each goes out behind
// its header and marker, compressed and encrypted as the sender would.
class BackupRoad : public Writer {
 protected:
  // The parts of a local file's stream as fioRead hands them out under the
  // stream protocol: a new part starts where a marker flag is raised.
  std::vector<std::pair<uint8_t, Bytes>> readParts(const std::string& name) {
    fileSpec_t* src = fmNewFileSpec(root.c_str(), "", name.c_str());
    Attrib attr{};
    EXPECT_EQ(fioGetAttrib(src, &attr, 0), 0);
    void* handle = nullptr;
    EXPECT_EQ(fioOpen(src, &attr, 1, nullptr, &handle), 0);
    sendMarkerState sms{};
    sms.StreamProtocol = 1;
    std::vector<std::pair<uint8_t, Bytes>> parts;
    Bytes buf(7000);
    for (;;) {
      uint32_t got = 0;
      int rc = fioRead(handle, buf.data(), static_cast<uint32_t>(buf.size()), &got, &sms);
      uint8_t marker = 0;
      if (sms.DataMarker) marker = 2;
      if (sms.MetadataMarker) marker = 1;
      sms.DataMarker = sms.MetadataMarker = 0;
      if (got > 0) {
        if (parts.empty() || marker == 2) parts.push_back({marker, {}});
        parts.back().second.insert(parts.back().second.end(), buf.begin(), buf.begin() + got);
      }
      if (rc == 121) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
    }
    EXPECT_EQ(fioClose(handle), 0);
    fmDeleteFileSpec(src);
    return parts;
  }
};

TEST_F(BackupRoad, FilesReadForBackupComeBackWithTheirBytesAndAttributes) {
  loadAes();
  makeRing({"sesame"});
  Bytes content = sampleContent(200000, 11);
  writeFile(path("/source"), std::string(content.begin(), content.end()));
  chmod(path("/source").c_str(), 0751);
  struct timespec times[2] = {{1333333333, 0}, {1444444444, 0}};
  utimensat(AT_FDCWD, path("/source").c_str(), times, 0);
  auto parts = readParts("/source");
  ASSERT_FALSE(parts.empty());
  Attrib attr{};
  fileSpec_t* src = fmNewFileSpec(root.c_str(), "", "/source");
  ASSERT_EQ(fioGetAttrib(src, &attr, 0), 0);
  fmDeleteFileSpec(src);
  const FormCase cases[] = {{"plain", 3, false, 0}, {"LZW", 3, true, 0}, {"DES", 3, false, 1},
                            {"AES", 3, false, 2},   {"LZW AES", 3, true, 2}};
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ll = std::string("/copy_") + std::to_string(&c - cases);
    destination("/back", ll, attr);
    std::vector<Verb> verbs;
    for (auto& [marker, bytes] : parts) {
      if (marker != 0) verbs.push_back(markerVerb(marker));
      appendDataVerbs(verbs, wirePart(bytes, PartForm{c.headerVersion, c.lzw, c.cipher}), 0, 32768);
    }
    verbs.push_back(endVerb());
    ASSERT_EQ(runObject(verbs), 0);
    EXPECT_EQ(readFile(path("/back" + ll)), content);
    struct stat st {};
    ASSERT_EQ(stat(path("/back" + ll).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtime, 1444444444);
  }
}

}  // namespace
