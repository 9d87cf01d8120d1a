/*
 * Drives the trace listener over real FIFOs in a temporary directory, with this one process
 * playing both target and requester. The fixture runs the listener on a second thread, and
 * converse() plays the requester's half: make the Out pipe, open the In pipe, send a verb, read
 * the answer. Expected bytes are spelled out by hand from the protocol's offsets, so a wrong
 * builder cannot confirm itself. After a conversation the listener makes its In pipe anew, so a
 * test that holds several takes the pipe's inode first and waits for a different one before
 * connecting again. The TR_ switches, the error log and GlobalRC are shared by both threads, which
 * is why a test can read directly what the listener changed.
 */
#include "common/messages/trace_listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/np_method.h"
#include "common/core/anchor.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/big_endian.h"
#include "common/platform/threads.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts sleeps of one millisecond in the polling loops, so a wait is given up after ten seconds
// at the earliest; sleeps that overrun make it longer.
constexpr int kWaitMs = 10000;
// A case that hangs ends its process instead of holding the test run.
constexpr unsigned kCaseLimitSeconds = 120;

// ---- Verbs written from the protocol's tables -------------------------------------

// Bytes from hexadecimal pairs; blanks and the text in brackets (an offset
// and a field name) are skipped.
Bytes hex(const std::string& text) {
  Bytes bytes;
  bool inNote = false;
  std::string pair;
  for (char c : text) {
    // Digits inside brackets must not become bytes: "[14 code] 0C" yields the single byte 0x0C,
    // not 0x14 and 0x0C.
    if (c == '[') inNote = true;
    if (inNote) {
      if (c == ']') inNote = false;
      continue;
    }
    // Skipping a blank leaves pair as it is, so the two digits of a byte may even stand apart. A
    // single digit left over at the end of the text yields no byte.
    if (!isxdigit(static_cast<unsigned char>(c))) continue;
    pair += c;
    if (pair.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
      pair.clear();
    }
  }
  return bytes;
}

// Total must be at least 14, since the version at 12 and 13 is written without a check. For
// header(0x60100, 46) the type becomes 00 06 01 00 and the length 00 00 00 2E; what follows the
// version stays zero, which already makes a complete Disable verb.
Bytes header(uint32_t type, uint32_t total) {
  Bytes v(total, 0);
  v[0] = 0x00;
  v[1] = 0x0C;
  v[2] = 0x08;
  v[3] = 0xA5;
  SetFour(v.data() + 4, type);
  SetFour(v.data() + 8, total);
  v[12] = 0x00;
  v[13] = 0x01;
  return v;
}

// {"-ON"} becomes five bytes: the three characters, the item's zero and the list's zero. No items
// at all still gives one zero byte, so such a list has length 1, not 0.
Bytes flagList(const std::vector<std::string>& items) {
  Bytes list;
  for (const std::string& item : items) {
    list.insert(list.end(), item.begin(), item.end());
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

// Enable: 50 + n; Query: 51 + n with the list still at 50.
Bytes command(uint32_t type, const std::vector<std::string>& items) {
  Bytes list = flagList(items);
  // An Enable of "-TRACEFLAGS=COMM" has 16 characters and two zeros, a list of 18 bytes and a
  // total of 68; the same list in a Query gives 69, and the extra byte at the end stays zero.
  uint32_t total = static_cast<uint32_t>(50 + list.size() + (type == 0x60200 ? 1 : 0));
  Bytes v = header(type, total);
  SetTwo(v.data() + 14, 0);
  SetTwo(v.data() + 16, static_cast<uint16_t>(list.size()));
  std::copy(list.begin(), list.end(), v.begin() + 50);
  return v;
}

Bytes enableVerb(const std::vector<std::string>& items) { return command(0x60000, items); }
Bytes queryVerb(const std::vector<std::string>& items) { return command(0x60200, items); }
Bytes disableVerb() { return header(0x60100, 46); }

// The text has no ending zero of its own, so its extent comes from the length field at 30.
std::string respText(const Bytes& resp) {
  uint16_t length = GetTwo(resp.data() + 30);
  return std::string(reinterpret_cast<const char*>(resp.data()) + 64, length);
}

// The expected text is computed in the same process the listener reports on, so it equals a
// query's answer only while no trace setting changes between the two.
std::string statusText(int kind) {
  std::vector<char> buffer(kTrStatusBufferSize, 0);
  trStatus(kind, buffer.data());
  return buffer.data();
}

// ---- Fixture ---------------------------------------------------------------------------

// The real catalogue, a fresh trace object and an error log of the case.
class ListenerTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);  // before any mutex is made: single-thread mode makes none
    // A write into a pipe whose reader has gone then fails with an error code instead of ending
    // the whole test process.
    signal(SIGPIPE, SIG_IGN);
    // SIGALRM is left at its default action, which terminates the process. TearDown cancels the
    // alarm only after the listener has been stopped, so a stop that hangs is covered as well.
    alarm(kCaseLimitSeconds);
    messages_test::clearLocaleEnvironment();
    ASSERT_TRUE(messages_test::copyRealEnglish(catalogDir.path()));
    newNlsGlobalObject(nullptr, 1);
    ASSERT_EQ(getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10,
                                                     catalogDir.path().c_str(), nullptr),
              0);
    nlInitMutex();
    mpPoolInit();
    logPath = dir.file("error.log");
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
    prefix = dir.file("KvdTraceTarget");
    pid = std::to_string(getpid());
    inName = prefix + "In_" + pid;
    outName = prefix + "Out_" + pid;
    arg.prefix = prefix.c_str();
    arg.pid = static_cast<int>(getpid());
    // With no pause after a failure or a response, the In pipe comes back at once. The one-second
    // open wait bounds the cases in which the requester never opens its Out pipe for reading.
    arg.failWaitSeconds = 0;
    arg.closeWaitSeconds = 0;
    arg.openWaitSeconds = 1;
  }
  void TearDown() override {
    // Destroying a joinable std::thread ends the process, so a listener that the test did not stop
    // is stopped here. This comes before the log is closed, because the shutdown reports its
    // failures there.
    if (listener.joinable()) {
      stopListener();
    }
    alarm(0);
    if (heldPipe >= 0) close(heldPipe);
    errorLogFile.enabled = 0;
    fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    nlterm();
    destroyNlsGlobalObject();
    GlobalRC::Instance()->clearAllRC();
    trace_test::TraceCase::TearDown();
  }

  std::string log() {
    // The log is read back through its path, so whatever the stream still buffers has to reach the
    // file first.
    fflush(errorLogFile.stream);
    return trace_test::fileBytes(logPath);
  }

  // The In pipe's inode. The pipe stays held (a path descriptor, which is
  // neither a reader nor a writer) until a newer one is seen, so that its
  // inode number cannot be given to the pipe made after it.
  ino_t inPipeInode() {
    // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing, and the S_ISFIFO
    // test below then turns it away. The result 0 therefore means that no FIFO stands under the
    // name.
    int fd = ::open(inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      close(fd);
      return 0;
    }
    // The new descriptor is already open when the old one is closed. Calling this again for an
    // unchanged pipe merely swaps one descriptor for another and returns the same number.
    if (heldPipe >= 0) close(heldPipe);
    heldPipe = fd;
    return st.st_ino;
  }

  // Waits until the listener's In pipe exists and is not the one given.
  bool waitForInPipe(ino_t old = 0) {
    for (int i = 0; i < kWaitMs; ++i) {
      ino_t now = inPipeInode();
      // With old at 0 any FIFO will do. Otherwise old must have been taken before the conversation
      // that makes the listener replace its pipe: an inode read afterwards may already be the new
      // pipe's, and the wait would then run out.
      if (now != 0 && now != old) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void startListener() {
    listenerDone = false;
    listener = std::thread([this] {
      // The result is stored before the atomic flag is set, so a thread that has seen listenerDone
      // may read listenerRc.
      listenerRc = listenForTraceNotification(&arg);
      listenerDone = true;
    });
    // The In pipe's existence is the sign that a requester can connect; before that an open would
    // find no such name.
    ASSERT_TRUE(waitForInPipe());
  }

  // Stops the listener as the process's shutdown does.
  void stopListener() {
    EXPECT_EQ(shutdownTraceListenThread(prefix.c_str(), 1), 0) << log();
    joinListener();
  }

  void joinListener() {
    // std::thread has no join with a time limit, so the flag is polled first and join() is called
    // only when the thread is about to return.
    for (int i = 0; i < kWaitMs && !listenerDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!listenerDone) {
      ADD_FAILURE() << "the listener did not end";
      // The thread still uses the fixture's arg and result fields, so the case cannot go on to
      // destroy them while it runs.
      abort();
    }
    listener.join();
  }

  // A communication object of its own pool, for the pipe of name.
  Comm_p* makeComm(const std::string& name) {
    // Each object needs a pool to itself, because cleanUpCommObjsAndPipes destroys the pool along
    // with the object; two objects sharing one would lose it twice.
    int pool = vltpCreate(8, __FILE__, __LINE__);
    Comm_p* comm = commNewCommMethod(pool);
    snprintf(comm->commInfo.np.pipeName, sizeof comm->commInfo.np.pipeName, "%s", name.c_str());
    return comm;
  }

  // The requester's side of one conversation: creates its Out pipe, opens the
  // listener's In pipe, sends the first verb and reads the answer; then, when
  // a command is given, sends it and reads the command response.
  struct Conversation {
    // Nonzero until the first step has run. From then on it holds the code of the step that
    // failed, and the steps after it are skipped.
    int rc = -1;
    Bytes first;  // the answer to the first verb
    Bytes response;
  };
  Conversation converse(const Bytes& firstVerb, const Bytes* cmd) {
    Conversation c;
    Comm_p* from = makeComm(outName);
    Comm_p* to = makeComm(inName);
    to->commInfo.np.openWaitSeconds = 5;
    std::vector<uint8_t> buffer(kTraceVerbMax);
    // The Out pipe has to exist before the first verb is sent, because the listener opens it by
    // name to answer that verb.
    c.rc = NpInitInbound(from, 0777);
    // Passing -1 as the group leaves it unchanged, so only the owner differs from a pipe made by
    // this user.
    if (c.rc == 0 && requesterUid >= 0) c.rc = chown(outName.c_str(), requesterUid, -1);
    if (c.rc == 0) c.rc = NpOpen(to);
    if (c.rc == 0)
      c.rc = NpWrite(to, const_cast<uint8_t*>(firstVerb.data()),
                     static_cast<uint32_t>(firstVerb.size()));
    // Accepting comes after the write, since the listener opens the Out pipe only once it has
    // received a verb to answer.
    if (c.rc == 0) c.rc = NpAcceptInbound(from);
    if (c.rc == 0) c.rc = getVerb(from, buffer.data());
    // getVerb has already held the total length to between 12 and 1 048 576, so the end taken from
    // it lies within the buffer.
    if (c.rc == 0) c.first.assign(buffer.begin(), buffer.begin() + GetFour(buffer.data() + 8));
    if (c.rc == 0 && cmd != nullptr) {
      c.rc = NpWrite(to, const_cast<uint8_t*>(cmd->data()), static_cast<uint32_t>(cmd->size()));
      if (c.rc == 0) c.rc = getVerb(from, buffer.data());
      if (c.rc == 0) c.response.assign(buffer.begin(), buffer.begin() + GetFour(buffer.data() + 8));
    }
    // The clean-up removes the pipe of this name and frees the name itself, so it must be a
    // tracked copy, including its zero, and not the fixture's string. The In pipe's name is not
    // handed over, as that pipe belongs to the listener.
    char* inbound = static_cast<char*>(vltMalloc(outName.size() + 1, __FILE__, __LINE__));
    memcpy(inbound, outName.c_str(), outName.size() + 1);
    cleanUpCommObjsAndPipes(from, to, inbound, nullptr, 1);
    return c;
  }

  Bytes signOnVerb() {
    // What sendSignOn writes, read back through a pipe of the case.
    Comm_p* reader = makeComm(dir.file("signon"));
    Comm_p* writer = makeComm(dir.file("signon"));
    // 50 fixed bytes and the 12 of "SUN SOLARIS" with its zero.
    Bytes verb(62);
    EXPECT_EQ(NpInitInbound(reader, 0600), 0);
    // Opening one end of a FIFO can wait for the other, so the two ends are opened from different
    // threads.
    std::thread opener([&] {
      EXPECT_EQ(NpOpen(writer), 0);
      EXPECT_EQ(sendSignOn(writer, 1), 0);
    });
    EXPECT_EQ(NpAcceptInbound(reader), 0);
    EXPECT_EQ(NpRead(reader, verb.data(), 62), 0);
    opener.join();
    cleanUpCommObjsAndPipes(reader, writer, nullptr, nullptr, 1);
    return verb;
  }

  // A full conversation: sign-on, one command, its response.
  Bytes commandResponse(const Bytes& cmd) {
    Conversation c = converse(signOnVerb(), &cmd);
    EXPECT_EQ(c.rc, 0);
    // Code 0 in a sign-on response shows that the listener accepted the requester; without that
    // the command response below would not mean anything.
    EXPECT_EQ(GetFour(c.first.data() + 4), 0x60500u);
    EXPECT_EQ(c.first[14], 0);
    EXPECT_EQ(c.response.size(), kTraceVerbMax);
    // The listener closes its pipes and makes the In pipe anew.
    return c.response;
  }

  core_test::TempDir catalogDir;
  std::string logPath;
  std::string prefix;
  std::string pid;
  std::string inName;
  std::string outName;
  traceListenArg_t arg;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  // A value no case expects, so that a result the listener never stored cannot pass for its 0 or
  // -190.
  int listenerRc = -12345;
  int heldPipe = -1;
  int requesterUid = -1;  // the owner given to the requester's Out pipe, -1: ours
};

// ---- Verbs, byte for byte -------------------------------------------------------------

TEST_F(ListenerTest, SignOnIsSixtyTwoBytesWithTheNameLengthTwelveAndTheNameAtFifty) {
  Bytes verb = signOnVerb();
  Bytes expected =
      hex("[0 header] 000C 08 A5 00060400 0000003E [12 version] 0001 [14 character set] 15"
          "[15 date] 00000000000000 [22 name offset] 0000 [24 name length] 000C"
          "[26 version] 0006 0001 0005 0000 [34 function map] 00000000000000000000000000000000"
          "[50 name] 53554E20534F4C41524953 00");
  ASSERT_EQ(expected.size(), 62u);
  Bytes date(verb.begin() + 15, verb.begin() + 22);
  // The date changes from run to run. It is kept aside for the range checks and zeroed here, so
  // the remaining bytes can be compared as a whole.
  std::fill(verb.begin() + 15, verb.begin() + 22, 0);
  EXPECT_EQ(verb, expected);
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  uint16_t year = GetTwo(date.data());
  // The verb was built before the clock was read here, so at the turn of a year its year may be
  // one behind.
  EXPECT_GE(year, local.tm_year + 1900 - 1);
  EXPECT_LE(year, local.tm_year + 1900);
  EXPECT_GE(date[2], 1);
  EXPECT_LE(date[2], 12);
}

TEST_F(ListenerTest, ResponsesHaveTheLayoutsOfTheProtocol) {
  Comm_p* reader = makeComm(dir.file("resp"));
  Comm_p* writer = makeComm(dir.file("resp"));
  ASSERT_EQ(NpInitInbound(reader, 0600), 0);
  // The command response of 1 MiB is larger than a pipe holds by default, so the writes can finish
  // only while another thread is reading.
  std::thread opener([&] {
    EXPECT_EQ(NpOpen(writer), 0);
    // Totals to expect: 56 + 11 + 3 = 70 with "abc", 56 + 11 = 67 without text. A pipe keeps no
    // borders between verbs, so the reads below must take exactly these sizes in this order.
    EXPECT_EQ(SendSignOnResp(writer, "abc", 12), 0);
    EXPECT_EQ(SendSignOnResp(writer, nullptr, 0), 0);
    EXPECT_EQ(SendQueryCmdResp(writer, "hello", 8), 0);
    EXPECT_EQ(sendShutdown(writer, 1), 0);
  });
  ASSERT_EQ(NpAcceptInbound(reader), 0);

  Bytes withText(70);
  ASSERT_EQ(NpRead(reader, withText.data(), 70), 0);
  Bytes expected =
      hex("[0 header] 000C 08 A5 00060500 00000046 [12 version] 0001 [14 code] 0C"
          "[15 text offset] 000B [17 text length] 0003 [19 character set] 15"
          "[20 date] 00000000000000 [27 name offset] 0000 [29 name length] 000B"
          "[31 version] 0006 0001 0005 0000 [39 function map] 00000000000000000000000000000000"
          "[55 name] 53554E20534F4C41524953 [66 text] 616263 00");
  ASSERT_EQ(expected.size(), 70u);
  std::fill(withText.begin() + 20, withText.begin() + 27, 0);
  EXPECT_EQ(withText, expected);

  Bytes withoutText(67);
  ASSERT_EQ(NpRead(reader, withoutText.data(), 67), 0);
  EXPECT_EQ(GetFour(withoutText.data() + 8), 67u);
  EXPECT_EQ(withoutText[14], 0);
  // Without a text its offset is 0 too, not the 11 that follows from the name length in the verb
  // before.
  EXPECT_EQ(GetTwo(withoutText.data() + 15), 0);
  EXPECT_EQ(GetTwo(withoutText.data() + 17), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(withoutText.data()) + 55, 11), "SUN SOLARIS");
  EXPECT_EQ(withoutText[66], 0);

  Bytes resp(kTraceVerbMax);
  ASSERT_EQ(NpRead(reader, resp.data(), kTraceVerbMax), 0);
  Bytes expectedResp(kTraceVerbMax, 0);
  // 00100000 is 1 048 576: the response has its full size although the text is only five bytes
  // long.
  Bytes head = hex("[0 header] 000C 08 A5 00060300 00100000 [12 version] 0001 [14 code] 08");
  std::copy(head.begin(), head.end(), expectedResp.begin());
  expectedResp[30] = 0x00;  // text length
  expectedResp[31] = 0x05;
  memcpy(expectedResp.data() + 64, "hello", 5);
  EXPECT_TRUE(resp == expectedResp);

  Bytes shutdownVerb(46);
  ASSERT_EQ(NpRead(reader, shutdownVerb.data(), 46), 0);
  Bytes expectedShutdown(46, 0);
  Bytes shutdownHead = hex("[0 header] 000C 08 A5 00060600 0000002E [12 version] 0001");
  std::copy(shutdownHead.begin(), shutdownHead.end(), expectedShutdown.begin());
  EXPECT_EQ(shutdownVerb, expectedShutdown);
  opener.join();
  cleanUpCommObjsAndPipes(reader, writer, nullptr, nullptr, 1);
}

TEST_F(ListenerTest, GetVerbRefusesAWrongClassMagicOrLengthWithoutReadingFurther) {
  struct Case {
    const char* name;
    Bytes verb;
  };
  // Each case spoils one field of an otherwise valid verb, so the refusal can come from that field
  // alone. The two lengths lie just outside the range: 11 is one below the header, and the other
  // is one above the maximum.
  Bytes badMagic = disableVerb();
  badMagic[3] = 0xA4;
  Bytes badClass = disableVerb();
  badClass[2] = 0x07;
  Bytes tooShort = disableVerb();
  SetFour(tooShort.data() + 8, 11);
  Bytes tooLong = disableVerb();
  SetFour(tooLong.data() + 8, kTraceVerbMax + 1);
  const Case cases[] = {
      {"magic", badMagic}, {"class", badClass}, {"short", tooShort}, {"long", tooLong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = dir.file(std::string("verb-") + c.name);
    Comm_p* reader = makeComm(name);
    Comm_p* writer = makeComm(name);
    ASSERT_EQ(NpInitInbound(reader, 0600), 0);
    std::thread opener([&] {
      EXPECT_EQ(NpOpen(writer), 0);
      EXPECT_EQ(NpWrite(writer, const_cast<uint8_t*>(c.verb.data()), 46), 0);
    });
    ASSERT_EQ(NpAcceptInbound(reader), 0);
    // Joining before anything is read works because 46 bytes fit into the pipe's buffer and the
    // write does not have to wait for the reader.
    opener.join();
    Bytes buffer(kTraceVerbMax);
    EXPECT_EQ(getVerb(reader, buffer.data()), 136);
    // The rest of the verb is still in the pipe.
    Bytes rest(34);
    // getVerb took only the 12 bytes of the header, and 46 - 12 leaves these 34. Had it read on,
    // this read would not get its bytes.
    EXPECT_EQ(NpRead(reader, rest.data(), 34), 0);
    cleanUpCommObjsAndPipes(reader, writer, nullptr, nullptr, 1);
  }
  EXPECT_NE(log().find("Invalid verb = 0x08, magic = 0xa4 received."), std::string::npos);
}

// ---- Helpers ------------------------------------------------------------------------------

TEST_F(ListenerTest, PipeNamesAreThePrefixTheDirectionWordAndTheProcessId) {
  char* name = nullptr;
  ASSERT_EQ(createPipeName(&name, pipeIn, "4711", nullptr), 0);
  EXPECT_STREQ(name, "/tmp/KvdTraceTargetIn_4711");
  vltFree(name, __FILE__, __LINE__);
  // Nothing is put between the prefix and the word, so "/var/tmp/x" runs straight into "Out_"; a
  // separator would have to be part of the prefix.
  ASSERT_EQ(createPipeName(&name, pipeOut, "4711", "/var/tmp/x"), 0);
  EXPECT_STREQ(name, "/var/tmp/xOut_4711");
  vltFree(name, __FILE__, __LINE__);
  EXPECT_EQ(createPipeName(nullptr, pipeIn, "4711", nullptr), -1);
  EXPECT_EQ(createPipeName(&name, pipeIn, nullptr, nullptr), -1);
}

TEST_F(ListenerTest, FlagAndValueSplitAtTheFirstEqualsSignAfterTheFirstCharacter) {
  struct Row {
    const char* item;
    const char* name;
    const char* value;  // null: none
  };
  // The search for "=" starts at the second character. That is why "=x" is a name without a value,
  // while "==x" splits at its second sign into "=" and "x". "A=" gives no value at all, not an
  // empty one.
  const Row rows[] = {{"TRACEFILE=/tmp/t", "TRACEFILE", "/tmp/t"},
                      {"A=b=c", "A", "b=c"},
                      {"A=", "A", nullptr},
                      {"ON", "ON", nullptr},
                      {"=x", "=x", nullptr},
                      {"==x", "=", "x"}};
  for (const Row& row : rows) {
    char* name = nullptr;
    // It must be null before the call: the function leaves it alone when there is no value, and
    // the check and the release below rely on that.
    char* value = nullptr;
    ASSERT_EQ(getFlagAndValue(row.item, &name, &value), 0) << row.item;
    EXPECT_STREQ(name, row.name) << row.item;
    if (row.value == nullptr)
      EXPECT_EQ(value, nullptr) << row.item;
    else
      EXPECT_STREQ(value, row.value) << row.item;
    vltFree(name, __FILE__, __LINE__);
    if (value != nullptr) vltFree(value, __FILE__, __LINE__);
  }
  char* name = nullptr;
  char* value = nullptr;
  EXPECT_EQ(getFlagAndValue(nullptr, &name, &value), 400);
}

TEST_F(ListenerTest, ResponseTextIsBoundedAndTheCodeOnlyRises) {
  char* text = nullptr;
  ASSERT_EQ(AppendText(&text, "ab"), 0);
  ASSERT_EQ(AppendText(&text, "cd"), 0);
  EXPECT_STREQ(text, "abcd");
  // 65 530 characters on top of "abcd" make 65 534, and the ending zero brings the text to exactly
  // 65 535 bytes. The single "y" after it is therefore the first to be refused.
  std::string big(65535 - 4 - 1, 'x');
  EXPECT_EQ(AppendText(&text, big.c_str()), 0);
  EXPECT_EQ(AppendText(&text, "y"), 151);
  vltFree(text, __FILE__, __LINE__);
  int8_t code = 0;
  SetRespCode(&code, 8);
  SetRespCode(&code, 0);
  EXPECT_EQ(code, 8);
  SetRespCode(&code, 12);
  EXPECT_EQ(code, 12);
}

TEST_F(ListenerTest, ShutdownResponseGivesItsCodeAndRaisesTheReturnCodeWhenRefused) {
  // 64 bytes are enough here: the text length at 30 is zero, so there is no text behind the fixed
  // part.
  Bytes resp = header(0x60300, 64);
  EXPECT_EQ(processShutdownResp(resp.data(), 1), 0);
  resp[14] = 12;
  // Cleared so that the 12 found below can only come from the call in between.
  GlobalRC::Instance()->clearAllRC();
  EXPECT_EQ(processShutdownResp(resp.data(), 1), 12);
  EXPECT_EQ(GlobalRC::Instance()->get(), 12);
  Bytes signOnResp = header(0x60500, 67);
  signOnResp[14] = 8;
  EXPECT_EQ(processSignOnResp(signOnResp.data()), 8);
}

// ---- Conversations with the listener ----------------------------------------------------------

TEST_F(ListenerTest, TraceFlagsItemSwitchesTheClassesOnWithCodeZeroAndNoText) {
  startListener();
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=COMM,GENERAL"}));
  EXPECT_EQ(resp[14], 0);
  EXPECT_EQ(GetTwo(resp.data() + 30), 0);
  EXPECT_EQ(TR_COMM, 1);
  EXPECT_EQ(TR_GENERAL, 1);
  EXPECT_EQ(TR_SESSION, 0);
}

TEST_F(ListenerTest, MalformedSizesAnswerTwelveWithTheItemAndChangeNothing) {
  startListener();
  ino_t first = inPipeInode();
  // The valid item stands first on purpose. COMM staying 0 shows that the whole list is checked
  // before any of it is applied.
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=COMM", "-TRACEMAX=12a"}));
  EXPECT_EQ(resp[14], 12);
  std::string text = respText(resp);
  EXPECT_NE(text.find("VLM1107E"), std::string::npos) << text;
  EXPECT_NE(text.find("-TRACEMAX=12a"), std::string::npos) << text;
  EXPECT_EQ(TR_COMM, 0);

  // The size 1001 is refused where 1000 is accepted further down, and 4294967296 is 2 to the 32nd,
  // one more than 32 bits hold. "-TRACEF" shows that a shortened keyword is not accepted.
  const char* refused[] = {"-TRACESEGSIZE=1001", "-TRACEMAX=4294967296", "-TRACEMAX=",
                           "-TRACEMAX=-1",       "-NOSUCHOPTION=1",      "-TRACEF=x"};
  for (const char* item : refused) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(waitForInPipe(first));
    first = inPipeInode();
    resp = commandResponse(enableVerb({item}));
    EXPECT_EQ(resp[14], 12);
    EXPECT_NE(respText(resp).find(item), std::string::npos) << respText(resp);
  }
  ASSERT_TRUE(waitForInPipe(first));
  first = inPipeInode();
  resp = commandResponse(enableVerb({"-TRACESEGSIZE=1000", "-TRACEMAX=2000"}));
  EXPECT_EQ(resp[14], 0);
}

TEST_F(ListenerTest, EmptyFlagListAnswersTwelveWithTheInvalidOptionMessage) {
  startListener();
  // The verb ends exactly where a list would begin. enableVerb({}) would be a different case, with
  // a list of one zero byte.
  Bytes verb = header(0x60000, 50);  // list length 0
  Bytes resp = commandResponse(verb);
  EXPECT_EQ(resp[14], 12);
  EXPECT_NE(respText(resp).find("VLM1038E"), std::string::npos) << respText(resp);
}

TEST_F(ListenerTest, FlagListReachingPastItsVerbIsRefused) {
  startListener();
  Bytes verb = enableVerb({"-TRACEFLAGS=COMM"});
  // The verb has 68 bytes, 18 of them the list, while the field now claims a list reaching to 50 +
  // 2000 = 2050.
  SetTwo(verb.data() + 16, 2000);
  Bytes resp = commandResponse(verb);
  EXPECT_EQ(resp[14], 12);
  EXPECT_EQ(TR_COMM, 0);
}

TEST_F(ListenerTest, TraceFileWhileTracingRunsWarnsWithEightAndStillAppliesTheFlags) {
  std::string running = dir.file("running.trc");
  // The trace is started before the listener, so the -TRACEFILE item meets one that is already
  // running. It is passed over with a warning, its file is never created, and the flags beside it
  // still take effect.
  ASSERT_EQ(trBegin(running.c_str(), 0), 0);
  ASSERT_EQ(trTraceIsRunning(), 1);
  startListener();
  std::string other = dir.file("other.trc");
  Bytes resp = commandResponse(enableVerb({"-TRACEFILE=" + other, "-TRACEFLAGS=COMM"}));
  EXPECT_EQ(resp[14], 8);
  EXPECT_NE(respText(resp).find("VLM2804W"), std::string::npos) << respText(resp);
  EXPECT_EQ(TR_COMM, 1);
  EXPECT_NE(access(other.c_str(), F_OK), 0);
}

TEST_F(ListenerTest, TraceFileWhileTracingIsStoppedBeginsTheTrace) {
  startListener();
  std::string file = dir.file("new.trc");
  Bytes resp = commandResponse(enableVerb({"-TRACEFILE=" + file, "-TRACEFLAGS=GENERAL"}));
  EXPECT_EQ(resp[14], 0);
  EXPECT_EQ(trTraceIsRunning(), 1);
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

TEST_F(ListenerTest, QueryReportsInTheModeOfTheLastItemAndAllWithoutItems) {
  startListener();
  ino_t first = inPipeInode();
  // Both modes are given, and the answer equals the report for "-ON": the later item replaces the
  // earlier one.
  Bytes resp = commandResponse(queryVerb({"-OFF", "-ON"}));
  EXPECT_EQ(resp[14], 0);
  EXPECT_EQ(respText(resp), statusText(kTrStatusOn));

  ASSERT_TRUE(waitForInPipe(first));
  first = inPipeInode();
  resp = commandResponse(queryVerb({}));
  EXPECT_EQ(respText(resp), statusText(kTrStatusAll));
  // If the two reports were the same text, the comparisons above could not tell one mode from the
  // other.
  EXPECT_NE(statusText(kTrStatusAll), statusText(kTrStatusOn));

  ASSERT_TRUE(waitForInPipe(first));
  first = inPipeInode();
  resp = commandResponse(queryVerb({"-BASIC"}));
  EXPECT_EQ(respText(resp), statusText(kTrStatusBasic));

  ASSERT_TRUE(waitForInPipe(first));
  resp = commandResponse(queryVerb({"-SOMETIMES"}));
  EXPECT_EQ(resp[14], 12);
  EXPECT_NE(respText(resp).find("-SOMETIMES"), std::string::npos);
}

TEST_F(ListenerTest, DisableSwitchesEveryClassOffAndUnknownVerbsAnswerTwelve) {
  // Set directly, so that the zeros checked after the command show a change and not merely the
  // starting state.
  TR_COMM = 1;
  TR_GENERAL = 1;
  startListener();
  ino_t first = inPipeInode();
  Bytes resp = commandResponse(disableVerb());
  EXPECT_EQ(resp[14], 0);
  EXPECT_EQ(TR_COMM, 0);
  EXPECT_EQ(TR_GENERAL, 0);

  ASSERT_TRUE(waitForInPipe(first));
  // The type is unknown but the header is valid and the sign-on was accepted, so the listener
  // answers with an ordinary command response instead of dropping the conversation.
  resp = commandResponse(header(0x60700, 46));
  EXPECT_EQ(resp[14], 12);
  EXPECT_NE(log().find("Invalid verb = 0x060700 received."), std::string::npos) << log();
}

TEST_F(ListenerTest, QueryBeforeSignOnIsAnsweredWithASignOnResponseOfTwelveAndListensAgain) {
  startListener();
  ino_t first = inPipeInode();
  // No command follows, because a refused first verb ends the conversation. The refusal arrives as
  // a sign-on response, so its text is looked for behind the name, at 55 + 11 = 66.
  Conversation c = converse(queryVerb({"-ALL"}), nullptr);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(GetFour(c.first.data() + 4), 0x60500u);
  EXPECT_EQ(c.first[14], 12);
  uint16_t textLength = GetTwo(c.first.data() + 17);
  std::string text(reinterpret_cast<char*>(c.first.data()) + 55 + 11, textLength);
  EXPECT_NE(text.find("VLM1234E"), std::string::npos) << text;
  EXPECT_NE(log().find("expected ClientTraceSignOn verb, but instead received verb 0x060200"),
            std::string::npos)
      << log();

  ASSERT_TRUE(waitForInPipe(first));
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=COMM"}));
  EXPECT_EQ(resp[14], 0);
}

TEST_F(ListenerTest, WrongMagicIsLoggedAndTheListenerListensAgain) {
  startListener();
  ino_t first = inPipeInode();
  Bytes bad = signOnVerb();
  bad[3] = 0xA4;
  {
    Comm_p* to = makeComm(inName);
    to->commInfo.np.openWaitSeconds = 5;
    ASSERT_EQ(NpOpen(to), 0);
    ASSERT_EQ(NpWrite(to, bad.data(), static_cast<uint32_t>(bad.size())), 0);
    // There is no Out pipe in this conversation: a verb with a bad header gets no answer, so the
    // requester has nothing to wait for.
    cleanUpCommObjsAndPipes(nullptr, to, nullptr, nullptr, 1);
  }
  ASSERT_TRUE(waitForInPipe(first));
  EXPECT_NE(log().find("magic = 0xa4 received."), std::string::npos) << log();
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=GENERAL"}));
  EXPECT_EQ(resp[14], 0);
}

TEST_F(ListenerTest, RequesterThatSignsOnAndGoesAwayCannotHoldTheListener) {
  startListener();
  ino_t first = inPipeInode();
  {
    // Signs on but never opens its Out pipe for reading.
    Comm_p* from = makeComm(outName);
    Comm_p* to = makeComm(inName);
    to->commInfo.np.openWaitSeconds = 5;
    // The Out pipe exists, but NpAcceptInbound is never called, so the listener finds no reader
    // when it opens the pipe. Its open wait of one second then ends the attempt.
    ASSERT_EQ(NpInitInbound(from, 0777), 0);
    ASSERT_EQ(NpOpen(to), 0);
    ASSERT_EQ(sendSignOn(to, 1), 0);
    ASSERT_TRUE(waitForInPipe(first));  // the listener gave up and listens again
    char* inbound = static_cast<char*>(vltMalloc(outName.size() + 1, __FILE__, __LINE__));
    memcpy(inbound, outName.c_str(), outName.size() + 1);
    cleanUpCommObjsAndPipes(from, to, inbound, nullptr, 1);
  }
  EXPECT_NE(log().find("creating outbound pipe"), std::string::npos) << log();
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=COMM"}));
  EXPECT_EQ(resp[14], 0);
}

TEST_F(ListenerTest, RequesterThatStallsInsideAVerbIsGivenUpAndTheNextOneServed) {
  // The In pipe's own 120 seconds would outlast waitForInPipe and reach the limit of the case.
  arg.readWaitSeconds = 1;
  startListener();
  ino_t first = inPipeInode();
  // A header that announces a verb of 1 MiB, and then nothing: the requester
  // keeps its end of the In pipe open all the while.
  Comm_p* staller = makeComm(inName);
  staller->commInfo.np.openWaitSeconds = 5;
  ASSERT_EQ(NpOpen(staller), 0);
  Bytes announced = header(0x60400, 62);
  // The largest length still allowed, so the header passes the checks and the listener goes on to
  // wait for 1 048 564 bytes that do not come.
  SetFour(announced.data() + 8, kTraceVerbMax);
  ASSERT_EQ(NpWrite(staller, announced.data(), 12), 0);
  ASSERT_TRUE(waitForInPipe(first));  // the listener gave up and listens again
  EXPECT_NE(log().find("getVerb() returned 222."), std::string::npos) << log();
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=COMM"}));
  EXPECT_EQ(resp[14], 0);
  EXPECT_EQ(TR_COMM, 1);
  // Closing earlier would give the listener an end of file instead of a stall. The held descriptor
  // belongs to the replaced pipe, so it does not disturb the conversation above, which uses the
  // new one under the same name.
  cleanUpCommObjsAndPipes(nullptr, staller, nullptr, nullptr, 1);
}

TEST_F(ListenerTest, OutPipeThatIsNotAFifoIsNeverWrittenTo) {
  startListener();
  ino_t first = inPipeInode();
  std::string target = dir.file("victim");
  FILE* f = fopen(target.c_str(), "w");
  fputs("precious", f);
  fclose(f);
  // The link leads to an ordinary file that could be opened and written. The listener has to see
  // that the name is no FIFO, give up the answer and listen again.
  ASSERT_EQ(symlink(target.c_str(), outName.c_str()), 0);
  {
    Comm_p* to = makeComm(inName);
    to->commInfo.np.openWaitSeconds = 5;
    ASSERT_EQ(NpOpen(to), 0);
    ASSERT_EQ(sendSignOn(to, 1), 0);
    ASSERT_TRUE(waitForInPipe(first));
    cleanUpCommObjsAndPipes(nullptr, to, nullptr, nullptr, 1);
  }
  EXPECT_EQ(trace_test::fileBytes(target), "precious");
  unlink(outName.c_str());
}

TEST_F(ListenerTest, FirstShutdownVerbEndsTheListenerAndRemovesItsInPipe) {
  startListener();
  Comm_p* to = makeComm(inName);
  to->commInfo.np.openWaitSeconds = 5;
  ASSERT_EQ(NpOpen(to), 0);
  // Shutdown is accepted as the first verb, without a sign-on. joinListener then leaves the thread
  // not joinable, so TearDown does not send a second shutdown to a listener that is gone.
  ASSERT_EQ(sendShutdown(to, 1), 0);
  joinListener();
  EXPECT_EQ(listenerRc, 0);
  EXPECT_NE(access(inName.c_str(), F_OK), 0);
  cleanUpCommObjsAndPipes(nullptr, to, nullptr, nullptr, 1);
}

// The kernel ids of this process's threads.
std::set<int> threadIds() {
  std::set<int> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  // /proc/self/task has one directory per thread, named by its id; the entries starting with a dot
  // are not threads.
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ids.insert(atoi(entry->d_name));
  closedir(tasks);
  return ids;
}

// The test user of the machine, for the cases of a FIFO of another user;
// null (the case is skipped) unless this process is root and the user exists.
const passwd* otherUser() { return geteuid() == 0 ? getpwnam("vlttest") : nullptr; }

TEST_F(ListenerTest, InPipeOfAnotherUserEndsTheListener) {
  const passwd* user = otherUser();
  if (user == nullptr) GTEST_SKIP() << "needs root and the non-root test user vlttest";
  ASSERT_EQ(mkfifo(inName.c_str(), 0600), 0);
  ASSERT_EQ(chown(inName.c_str(), user->pw_uid, user->pw_gid), 0);
  // startListener is not used here: it would take the FIFO made above for the listener's own and
  // report it ready.
  listener = std::thread([this] {
    listenerRc = listenForTraceNotification(&arg);
    listenerDone = true;
  });
  joinListener();
  // A pipe of another owner ends the listener for good, unlike a failed conversation, after which
  // it listens again.
  EXPECT_EQ(listenerRc, -190);
  EXPECT_NE(log().find("NpInitInbound() failed"), std::string::npos) << log();
  unlink(inName.c_str());
}

TEST_F(ListenerTest, OutPipeOfARequesterOfAnotherUserIsAnswered) {
  const passwd* user = otherUser();
  if (user == nullptr) GTEST_SKIP() << "needs root and the non-root test user vlttest";
  startListener();
  requesterUid = user->pw_uid;
  Bytes resp = commandResponse(enableVerb({"-TRACEFLAGS=COMM"}));
  EXPECT_EQ(resp[14], 0);
  EXPECT_EQ(TR_COMM, 1);
}

TEST_F(ListenerTest, InPipeIsMadeForTheListenersUserAlone) {
  // With the mask at 0 nothing is taken from the requested mode, so 0600 must come from the
  // listener itself. The mask belongs to the whole process, so it is put back only once the pipe
  // exists.
  mode_t old = umask(0);
  startListener();
  umask(old);
  struct stat st;
  ASSERT_EQ(lstat(inName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(ListenerTest, ApiStarterWaitsForTheListenerAndShutdownStopsIt) {
  ThreadCreate block;
  psThread_t id = 0;
  block.threadIdP = &id;
  block.startRoutine = listenForTraceNotificationEntry;
  traceListenArg_t apiArg = arg;
  apiArg.pid = static_cast<int>(getpid());
  block.argument = &apiArg;
  ASSERT_EQ(startAPITraceListenThread(&block, "listenForTraceNotification"), 1);
  std::string apiIn = prefix + "In_" + std::to_string(getpid());
  struct stat st;
  EXPECT_EQ(lstat(apiIn.c_str(), &st), 0);
  // This listener does not run in the fixture's thread member, so TearDown would not stop it; the
  // test has to do so itself, while the prefix it uses is still alive.
  EXPECT_EQ(shutdownTraceListenThread(prefix.c_str(), 1), 0);
  EXPECT_NE(access(apiIn.c_str(), F_OK), 0);
}

TEST_F(ListenerTest, StarterReportsAListenerThatCouldNotStart) {
  ThreadCreate block;
  psThread_t id = 0;
  block.threadIdP = &id;
  block.startRoutine = listenForTraceNotificationEntry;
  traceListenArg_t apiArg = arg;
  // No FIFO can be made in a directory that does not exist. The listener posts the start condition
  // in this case too, so the starter learns of the failure without using up its ten seconds.
  std::string missing = dir.file("no/such/dir/T");
  apiArg.prefix = missing.c_str();
  block.argument = &apiArg;
  EXPECT_EQ(startAPITraceListenThread(&block, "listenForTraceNotification"), 0);
}

TEST_F(ListenerTest, ShutdownWithoutAListenerFailsAtOnce) {
  EXPECT_NE(shutdownTraceListenThread(prefix.c_str(), 1), 0);
  EXPECT_NE(log().find("NpOpen() failed"), std::string::npos) << log();
}

TEST_F(ListenerTest, ProcessListenerStartsThroughTheThreadManagerOnTheDefaultPrefix) {
  psSetThreadMode(1);
  pkTSDinit();
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  Thread_o* mgr = new_ThreadMgrObject(table);
  ASSERT_NE(mgr, nullptr);
  std::string defaultIn = std::string(kTracePipePrefix) + "In_" + std::to_string(getpid());
  // Taken before the start, so that the ids appearing afterwards can be attributed to it.
  std::set<int> before = threadIds();
  ASSERT_EQ(startTraceListenThread(mgr), 1);
  std::set<int> started;
  for (int id : threadIds())
    if (before.count(id) == 0) started.insert(id);
  // An empty set would count as gone in the loop below at once, and the manager would be deleted
  // without any wait.
  EXPECT_FALSE(started.empty());
  struct stat st;
  EXPECT_EQ(lstat(defaultIn.c_str(), &st), 0);
  EXPECT_EQ(shutdownTraceListenThread(nullptr, 1), 0);
  EXPECT_NE(access(defaultIn.c_str(), F_OK), 0);
  // The listener gives its descriptor back to the manager in the thread-data
  // clean-ups that run after it left the manager's count of live threads:
  // the manager goes only once the thread has gone from the process.
  bool gone = false;
  for (int i = 0; i < 20000 && !gone; ++i) {
    std::set<int> now = threadIds();
    gone = std::none_of(started.begin(), started.end(), [&](int id) { return now.count(id) > 0; });
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(gone) << "the listener thread did not end";
  // The listener no longer counts as live, so the manager can be deleted; the clean-up table is a
  // local of this test and outlasts it.
  EXPECT_EQ(core::thrdLiveThreads(mgr), 1);
  delete_ThreadMgrObject(mgr);
}

}  // namespace
