/*
 * Runs the journal client against a test daemon that logs each verb it gets, and checks both what
 * the calls return and what the log holds. A typical test writes the journal script, starts the
 * daemon, signs on, holds one or more conversations and closes. Answer connections are closed
 * before the session, because the two-argument jnlClose announces the removal over the session's
 * pipe. A few tests need no daemon: they turn the journal road on themselves and work on bare
 * FIFOs. Since that switch and the test flags are global to the process, tests that set them put
 * them back at the end.
 */
#include "common/backup/journal_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/backup/journal_notify.h"
#include "common/comm/comm_object.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/platform/comm_loader.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/platform/journal_seam.h"
#include "common/platform/process.h"
#include "standins/journal/vltjnld_test_support.h"

namespace {

using jnld_test::JournalDaemon;

// Shortens the read wait (and the accept's bound) for the test's length.
struct ShortWait {
  // The flag is global, so the shorter wait holds for the whole process while the object lives.
  // Keep one at a time: the destructor clears the flag and does not restore an earlier value.
  explicit ShortWait(uint32_t seconds) {
    TEST_JNL_INBNP_TIMEOUT.on = 1;
    TEST_JNL_INBNP_TIMEOUT.value = seconds;
  }
  // Runs on an early return from a failed ASSERT too, so a broken test does not pass its short
  // wait on to the next one.
  ~ShortWait() {
    TEST_JNL_INBNP_TIMEOUT.on = 0;
    TEST_JNL_INBNP_TIMEOUT.value = 0;
  }
};

// Matches on the start of a line, at or after index from. A missing line gives npos, the largest
// size_t, so EXPECT_LT(found, missing) passes by itself. The ordering checks hold only as a chain
// in which a missing middle line fails as the left side of the next comparison, and the last line
// is checked or waited for separately.
size_t indexOf(const std::vector<std::string>& lines, const std::string& start, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(start, 0) == 0) return i;
  return std::string::npos;
}

// Opens the answer pipe for writing as a daemon would (waiting for the
// reader) and writes the bytes; the test joins it.
std::thread rawWriter(const std::string& path, std::vector<uint8_t> bytes) {
  // Path and bytes are captured by value, because the thread can still be blocked in open after
  // the caller's arguments are gone.
  return std::thread([path, bytes] {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    ssize_t n = write(fd, bytes.data(), bytes.size());
    (void)n;
    close(fd);
  });
}

// Connects the answer pipe to a writer of the test that sends one byte: a
// read on it then waits for the header until its time-out.
std::thread partialAnswer(Comm_p* in) {
  std::thread writer = rawWriter(jnlPipePath(in), {0x01});
  Comm_p* accepted = nullptr;
  // The accept must come before jnlRead, as it is the step that waits for the writer to open the
  // FIFO. The single byte sent is less than the four-byte length field, so no header can be
  // completed.
  commAcceptInbound(in, &accepted, 0, 10, 0);
  return writer;
}

// jnlRead on an answer pipe that holds one byte of a header: its result.
int readPartialAnswer(Comm_p* session, Comm_p* in) {
  std::thread writer = partialAnswer(in);
  uint8_t buffer[kJnlQueryRespBufLen];
  // The session goes along as the outbound side because jnlRead sends its pings there when the
  // header does not arrive.
  int rc = jnlRead(session, in, buffer, sizeof buffer, nullptr);
  writer.join();
  return rc;
}

fileSpecPtr specOf(const char* fs, const char* hl, const char* ll) {
  return fileSpecPtr(fmNewFileSpec(fs, hl, ll));
}

class JournalClient : public ::testing::Test {
 protected:
  // Must stay declared before daemon: members are initialised in declaration order, and the
  // daemon's initialiser uses dir.path(). The directory is also destroyed after the daemon for the
  // same reason.
  core_test::TempDir dir;
  JournalDaemon daemon{dir.path()};
};

TEST(JournalRoad, OffAsInEveryProductionRun) {
  // Set explicitly, because another test in the same process may have switched the road on.
  platform::psSetJournalRoad(false);
  EXPECT_EQ(psIsJournalSupported(), 0);
  EXPECT_EQ(jnlSignon(nullptr), nullptr);
  Comm_p* comm = commNewCommMethod(vltpCreate(4, __FILE__, __LINE__));
  ASSERT_NE(comm, nullptr);
  EXPECT_EQ(commLoad(comm, kCommMethodNamedPipe), kCommRcNotSupported);
  // The handle is copied out first, since comm must not be read after commDestroyCommMethod, and
  // the pool is destroyed last.
  int pool = comm->poolHandle;
  commDestroyCommMethod(comm);
  vltpDestroy(pool, __FILE__, __LINE__);
}

TEST_F(JournalClient, SignonTalksToTheManagerThenTheSessionPipe) {
  ASSERT_TRUE(daemon.start());
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  // The log check below shows the changes on the way: "/data/a/" arrives as "/data/a" without its
  // trailing slash, and 0x7FFFFFFF as 2147483647.
  EXPECT_EQ(jnlNotify(session, "SRV", "NODE", "/data/a/", 0x7FFFFFFF, 1, addJournalEntry, 0), 0);
  EXPECT_EQ(jnlClose(session), 0);
  // CloseSession is the last verb sent, so once it is logged the snapshot taken next also holds
  // the earlier ones.
  ASSERT_TRUE(daemon.waitForLog("session1 CloseSession"));
  std::vector<std::string> lines = daemon.logLines();
  size_t signon = indexOf(lines, "mgr Signon /tmp/kvdjddb.pipe.jnlSignonResp_");
  size_t pipeClose = indexOf(lines, "mgr PipeClose /tmp/kvdjddb.pipe.jnlSignonResp_");
  size_t closeMgr = indexOf(lines, "mgr CloseSession");
  size_t notify = indexOf(lines, "session1 Notify AddEntry /data/a SRV NODE kind 1 time 2147483647");
  ASSERT_NE(signon, std::string::npos);
  ASSERT_NE(notify, std::string::npos);
  EXPECT_LT(signon, pipeClose);
  EXPECT_LT(pipeClose, closeMgr);
  EXPECT_LT(closeMgr, notify);
}

TEST_F(JournalClient, ARefusedSignonGivesNoConnectionAfterTheSameThreeVerbs) {
  // Even when the manager answers with an error, the client must retire its answer pipe and close
  // the manager session before it returns null.
  ASSERT_TRUE(daemon.start({"--signon-error", "7"}));
  EXPECT_EQ(jnlSignon(nullptr), nullptr);
  ASSERT_TRUE(daemon.waitForLog("mgr CloseSession"));
  std::vector<std::string> lines = daemon.logLines();
  size_t signon = indexOf(lines, "mgr Signon");
  size_t pipeClose = indexOf(lines, "mgr PipeClose");
  ASSERT_NE(signon, std::string::npos);
  EXPECT_LT(signon, pipeClose);
  EXPECT_LT(pipeClose, indexOf(lines, "mgr CloseSession"));
}

TEST_F(JournalClient, AMissingDaemonGivesNoConnection) {
  platform::psSetJournalRoad(true);
  clientOptions options(CLBackup);
  clientOptions* saved = optionsP;
  // The options are a local object, so the global pointer has to be put back before the test
  // returns. The check in between is an EXPECT and not an ASSERT for that reason: an ASSERT would
  // return with the pointer dangling.
  optionsP = &options;
  snprintf(options.journalPipe, sizeof options.journalPipe, "%s/none.pipe", dir.path().c_str());
  EXPECT_EQ(jnlSignon(nullptr), nullptr);
  optionsP = saved;
  platform::psSetJournalRoad(false);
}

TEST_F(JournalClient, APipeOfAnotherUserIsNoDaemon) {
  platform::psSetJournalRoad(true);
  std::string path = dir.path() + "/foreign.pipe";
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  // Giving a file to another user needs privilege, so this test passes only when run as root or
  // with the equivalent capability.
  ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
  // O_NONBLOCK lets the open return without a writer. With a reader present, opening the FIFO for
  // writing could succeed, so the null below comes from the ownership check and not from a missing
  // peer.
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(jnlInitComm(path.c_str(), 0, nullptr), nullptr);
  close(reader);
  platform::psSetJournalRoad(false);
}

TEST_F(JournalClient, AnswerPipesAreOnlyTheUsers) {
  platform::psSetJournalRoad(true);
  // In and out parameter: the base name goes in and the full path comes back, which is why the
  // array has 256 bytes for a short name.
  char path[256] = "jnlFsIdResp";
  Comm_p* in = jnlInitInbound(path);
  ASSERT_NE(in, nullptr);
  struct stat st;
  ASSERT_EQ(lstat(path, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::string(path).rfind("/tmp/kvdjddb.pipe.jnlFsIdResp_" + std::to_string(getpid()) +
                                        "_" + std::to_string(gettid()),
                                    0),
            0u);
  // With no outbound connection there is nobody to tell, but the FIFO must still be removed, as
  // the lstat that follows confirms.
  jnlClose(nullptr, in);
  EXPECT_NE(lstat(path, &st), 0);
  platform::psSetJournalRoad(false);
}

TEST_F(JournalClient, ContactAnswersTheJournalState) {
  // The 2 is the state the daemon is to report, and it comes back as kJnlStateInactive.
  daemon.setJournal("fs /data 2\n");
  ASSERT_TRUE(daemon.start());
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  auto spec = specOf("/data", "", "");
  // -1 is none of the journal states, so a call that leaves state unset cannot pass as an answer.
  int state = -1;
  EXPECT_EQ(jnlContact(session, nullptr, "SRV", "NODE", spec.get(), 1, state), 0);
  EXPECT_EQ(state, kJnlStateInactive);
  jnlClose(session);
  EXPECT_TRUE(daemon.waitForLog("FileSpaceID /data SRV NODE scope 5"));
}

TEST_F(JournalClient, QueryOfAWholeFileSpaceAsksForEverythingBelowIt) {
  daemon.setJournal(
      "progress\n"
      "results 3\n"
      "entry /data Add file 100 /data/a\n"
      "entry /data Del file 200 /data/sub/b\n"
      "entry /data RenameDirNew dir 0 /data/new\n"
      "heartbeat\n");
  ASSERT_TRUE(daemon.start());
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);

  struct Case {
    const char* fs;
    const char* logged;
  } cases[] = {{"/", "QueryObj /* SubDirsYes"}, {"/data", "QueryObj /data/* SubDirsYes"}};
  for (const Case& c : cases) {
    auto spec = specOf(c.fs, "", "");
    Comm_p* in = nullptr;
    ASSERT_EQ(jnlQuery(session, &in, "SRV", "NODE", spec.get(), 1), 0) << c.fs;
    fifoObject* queue = newfifoObject();
    jnlQueryRespThreadArgs args;
    ASSERT_EQ(JnlStartQueryResponseThread(session, in, queue, &args), 0);
    std::vector<std::string> seen;
    uint32_t lastHits = 0;
    // A null entry does not end the query by itself: progress, result count and heartbeat also
    // come back as null with their action. The guard keeps a stream without an end from looping
    // forever; the script needs seven rounds, six for its lines and one for noMoreEntries.
    for (int guard = 0; guard < 20; ++guard) {
      long objTime = 0;
      uint16_t type = 0;
      uint32_t hits = 0;
      int action = 0;
      fileSpec_t* entry =
          jnlNextQueryResp(session, in, &objTime, &type, &hits, &action, nullptr, queue);
      if (entry != nullptr) {
        EXPECT_EQ(entry->fromJournal, 1u);
        seen.push_back(std::string(jnlFlagToStr(action)) + " " + fmGetFullName(entry) + " " +
                       std::to_string(type) + " " + std::to_string(objTime));
        fmDeleteFileSpec(entry);
        continue;
      }
      seen.push_back(jnlFlagToStr(action));
      lastHits = hits;
      if (action == noMoreEntries || action == journalReadError) break;
    }
    // The order matters: the thread uses both the inbound connection and the queue, so it has to
    // be stopped and joined before either is freed.
    EXPECT_TRUE(JnlStopQueryResponseThread(&args));
    jnlClose(session, in);
    deletefifoObject(queue);
    // Each entry reads action, full name, type and time. Files have type 1 and directories type 2,
    // and a directory's name ends in a slash, so "/data/new" comes back as "/data/new/".
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "journalQueryInProgress", "journalQueryResults",
                        "backupFileorDir /data/a 1 100", "expireObject /data/sub/b 1 200",
                        "renameDirNewName /data/new/ 2 0", "journalQueryHeartbeat",
                        "noMoreEntries"}))
        << c.fs;
    // hits is set to 0 in each round, so this 3 was stored by the final noMoreEntries call and is
    // not left over from journalQueryResults.
    EXPECT_EQ(lastHits, 3u);
    EXPECT_TRUE(daemon.waitForLog(c.logged)) << c.fs;
  }
  jnlClose(session);
}

TEST_F(JournalClient, WithoutTheThreadTheReaderReadsThePipeItself) {
  daemon.setJournal("entry /data FileChange file 5 /data/x\n");
  ASSERT_TRUE(daemon.start());
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  auto spec = specOf("/data", "/dir", "/x");
  Comm_p* in = nullptr;
  ASSERT_EQ(jnlQuery(session, &in, "SRV", "NODE", spec.get(), 0), 0);
  long objTime = 0;
  uint16_t type = 0;
  // Starts at 9 so that the 0 expected below proves the call wrote the count.
  uint32_t hits = 9;
  int action = 0;
  fileSpec_t* entry = jnlNextQueryResp(session, in, &objTime, &type, &hits, &action, nullptr,
                                       nullptr);
  EXPECT_EQ(entry, nullptr);  // the pattern /data/dir/x matches nothing
  EXPECT_EQ(action, noMoreEntries);
  EXPECT_EQ(hits, 0u);
  jnlClose(session, in);
  jnlClose(session);
  EXPECT_TRUE(daemon.waitForLog("QueryObj /data/dir/x SubDirsNo"));
}

TEST_F(JournalClient, ExpireDirectoriesLockAndUnlock) {
  daemon.setJournal("expire /data /data/gone\nexpire /data /data/old\nexpire /other /other/x\n");
  ASSERT_TRUE(daemon.start());
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  Comm_p* in = jnlInitInbound(nullptr);
  ASSERT_NE(in, nullptr);
  // The default name has the prefix kvdjbbd, unlike the kvdjddb of pipes made from a given base
  // name.
  EXPECT_EQ(std::string(jnlPipePath(in)).rfind("/tmp/kvdjbbd.pipe.jnlResponse_", 0), 0u);
  ASSERT_EQ(jnlQueryExpireDirs(session, in, "SRV", "NODE", "/data", expireDirEntryList), 0);
  std::vector<std::string> dirs;
  // In list mode the caller owns each returned specification and closes the pipe itself after the
  // null. The entry under /other must not appear.
  while (fileSpec_t* d = jnlNextExpireResp(session, in, nullptr)) {
    dirs.push_back(fmGetFullName(d));
    fmDeleteFileSpec(d);
  }
  EXPECT_EQ(dirs, (std::vector<std::string>{"/data/gone/", "/data/old/"}));
  jnlClose(session, in);

  in = jnlInitInbound(nullptr);
  ASSERT_NE(in, nullptr);
  // Count mode differs in ownership: the next call closes the inbound connection, so in must not
  // be closed or used again before it is assigned anew.
  ASSERT_EQ(jnlQueryExpireDirs(session, in, "SRV", "NODE", "/data", expireDirEntryCount), 0);
  uint32_t count = 0;
  EXPECT_EQ(jnlNextExpireResp(session, in, &count), nullptr);  // removes the pipe
  EXPECT_EQ(count, 2u);

  auto spec = specOf("/data", "", "");
  in = jnlInitInbound(nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(jnlLock(session, in, 60, spec.get(), nullptr), 0);
  jnlClose(session, in);
  in = jnlInitInbound(nullptr);
  EXPECT_EQ(jnlUnlock(session, in, spec.get()), 0);
  jnlClose(session, in);
  jnlClose(session);
}

TEST_F(JournalClient, PingCountsBothAnswerCodes) {
  for (const char* code : {"9", "10", "0"}) {
    // The ping code is a start argument, so each code needs a daemon and a directory of its own.
    core_test::TempDir own;
    JournalDaemon d(own.path());
    ASSERT_TRUE(d.start({"--ping-code", code}));
    ShortWait wait(2);
    Comm_p* session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(jnlPing(session), std::string(code) == "0" ? 0 : 1) << code;
    jnlShortPing(session);
    jnlClose(session);
  }
}

TEST_F(JournalClient, ASilentDaemonIsNotWaitedForBeyondItsBound) {
  ASSERT_TRUE(daemon.start({"--silent-after", "1"}));  // the sign-on is answered
  ShortWait wait(1);
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  auto spec = specOf("/data", "", "");
  Comm_p* in = nullptr;
  // The daemon opens no answer pipe: the accept's bound ends the query.
  EXPECT_EQ(jnlQuery(session, &in, "SRV", "NODE", spec.get(), 1), kJnlRcPipe);
  // jnlQuery hands over the answer pipe before its later steps can fail, so in has to be closed
  // after an error as well.
  jnlClose(session, in);
  jnlClose(session);
}

// A read that gets no header pings the daemon: ten answered pings, or one
// unanswered, end it with -1.
TEST_F(JournalClient, AReadWithoutAnswerPingsAndGivesUp) {
  struct Case {
    const char* pingCode;
    size_t pings;
  } cases[] = {{"10", 10}, {"0", 1}};
  // Each of the ten answered pings follows a read that ran its full wait. At one second that is
  // about ten seconds; at the default 120 it would be about twenty minutes.
  ShortWait wait(1);
  for (const Case& c : cases) {
    core_test::TempDir own;
    JournalDaemon d(own.path());
    ASSERT_TRUE(d.start({"--silent-after", "1", "--ping-code", c.pingCode}));
    Comm_p* session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr);
    char path[256] = "jnlQryResp";
    Comm_p* in = jnlInitInbound(path);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(readPartialAnswer(session, in), kJnlRcTimedOut) << c.pingCode;
    jnlClose(session, in);
    jnlClose(session);
    size_t pings = 0;
    for (const std::string& line : d.logLines())
      if (line.find(" Ping /tmp/kvdjddb.pipe.jnlPingResp_") != std::string::npos) ++pings;
    EXPECT_EQ(pings, c.pings) << c.pingCode;
  }
}

TEST_F(JournalClient, MalformedAnswersAreRefused) {
  // What expected is compared with depends on the branch: jnlContact's result, jnlPing's result,
  // or for the query kinds the action. The sign-on branch does not read it.
  struct Case {
    const char* kind;
    int expected;  // the call's result; for sign-on 1 means "no connection"
  } cases[] = {{"fsid-13", kJnlRcProtocol},       {"fsid-state4", kJnlRcProtocol},
               {"len-0", kJnlRcProtocol},         {"len-2352", kJnlRcProtocol},
               {"request-code", kJnlRcProtocol},  {"query-type0-32", journalReadError},
               {"query-name-off", journalReadError}, {"query-name-1280", journalReadError},
               {"sigon-nozero", 1},               {"ping-9", 0}};
  ShortWait wait(5);
  for (const Case& c : cases) {
    core_test::TempDir own;
    JournalDaemon d(own.path());
    d.setJournal("entry /data Add file 1 /data/a\n");
    ASSERT_TRUE(d.start({"--malformed", c.kind}));
    std::string kind = c.kind;
    if (kind == "sigon-nozero") {
      EXPECT_EQ(jnlSignon(nullptr), nullptr) << kind;
      continue;
    }
    Comm_p* session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr) << kind;
    auto spec = specOf("/data", "", "");
    if (kind == "ping-9") {
      EXPECT_EQ(jnlPing(session), c.expected) << kind;
    } else if (kind.rfind("query", 0) == 0) {
      Comm_p* in = nullptr;
      // The query itself succeeds, since the malformed answer is read only by jnlNextQueryResp,
      // which reports it through the action.
      ASSERT_EQ(jnlQuery(session, &in, "SRV", "NODE", spec.get(), 1), 0) << kind;
      long t = 0;
      uint16_t type = 0;
      uint32_t hits = 0;
      int action = 0;
      EXPECT_EQ(jnlNextQueryResp(session, in, &t, &type, &hits, &action, nullptr, nullptr),
                nullptr);
      EXPECT_EQ(action, c.expected) << kind;
      jnlClose(session, in);
    } else {
      int state = -1;
      EXPECT_EQ(jnlContact(session, nullptr, "SRV", "NODE", spec.get(), 0, state), c.expected)
          << kind;
      // A refused answer must leave the caller's state untouched.
      EXPECT_EQ(state, -1) << kind;
    }
    jnlClose(session);
  }
}

// A count that comes back as another verb reads as none, and its pipe goes
// all the same: the caller never closes it a second time.
TEST_F(JournalClient, AnExpiryCountOfTheWrongKindIsNoneAndItsPipeGoes) {
  daemon.setJournal("expire /data /data/gone\n");
  ASSERT_TRUE(daemon.start({"--malformed", "request-code"}));
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  Comm_p* in = jnlInitInbound(nullptr);
  ASSERT_NE(in, nullptr);
  // Copied into a string because the connection is gone by the time the path is checked.
  const std::string path = jnlPipePath(in);
  ASSERT_EQ(jnlQueryExpireDirs(session, in, "SRV", "NODE", "/data", expireDirEntryCount), 0);
  // Any value but 0 would do here: it shows that the call stores 0 when the answer is refused.
  uint32_t count = 7;
  EXPECT_EQ(jnlNextExpireResp(session, in, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
  jnlClose(session);
}

// A peer of our own on the answer pipe: the header alone decides, and the
// body of a refused verb stays unread in the FIFO.
TEST_F(JournalClient, ARefusedHeaderIsRefusedBeforeItsBody) {
  platform::psSetJournalRoad(true);
  // Each case breaks one rule only. 2352 is one above the limit, and its buffer is large enough
  // that the buffer rule cannot be the cause. 1400 is within the limit but above its buffer, and
  // 31 is a fair length with a wrong code.
  struct Case {
    const char* what;
    uint32_t length;
    uint8_t code;
    uint32_t bufferSize;
  } cases[] = {{"length 0", 0, kJnlVerbQueryObjResp, kJnlQueryRespBufLen},
               {"length 2352", 2352, kJnlVerbQueryObjResp, kJnlMaxVerbLen + 1},
               {"a request code", 31, kJnlVerbQueryObj, kJnlQueryRespBufLen},
               {"longer than the buffer", 1400, kJnlVerbQueryObjResp, kJnlQueryRespBufLen}};
  for (const Case& c : cases) {
    char path[256] = "rawPeer";
    Comm_p* in = jnlInitInbound(path);
    ASSERT_NE(in, nullptr);
    // Eight header bytes and 64 body bytes. The length field holds the case's claim, not the 72
    // bytes really sent.
    std::vector<uint8_t> verb(8 + 64, 0xAB);
    jnlPutU32(verb.data(), c.length);
    verb[4] = c.code;
    std::thread writer = rawWriter(path, verb);
    Comm_p* accepted = nullptr;
    ASSERT_EQ(commAcceptInbound(in, &accepted, 0, 10, 0), 0);
    std::vector<uint8_t> buffer(c.bufferSize);
    // No outbound connection is needed, because the complete header is already on its way and is
    // refused without a ping.
    EXPECT_EQ(jnlRead(nullptr, in, buffer.data(), c.bufferSize, nullptr), kJnlRcProtocol)
        << c.what;
    uint8_t rest[64];
    writer.join();
    // Reads the FIFO directly. Of the 72 bytes written, exactly 64 must remain, which shows that
    // jnlRead took the header and nothing more. The writer is joined first so that all the bytes
    // are in the pipe.
    EXPECT_EQ(read(in->np.fd, rest, sizeof rest), 64) << c.what;
    jnlClose(nullptr, in);
  }
  platform::psSetJournalRoad(false);
}

TEST_F(JournalClient, AsynchronousNotifyIsDelivered) {
  ASSERT_TRUE(daemon.start());
  Comm_p* session = jnlSignon(nullptr);
  ASSERT_NE(session, nullptr);
  // Set around the one call only, as the flag is global and would change every later notify.
  TEST_JNLENABLEASYNCNOTIFY.on = 1;
  EXPECT_EQ(jnlNotify(session, "S", "N", "/", 0, 2, successfulFilespaceIncr, 0), 0);
  TEST_JNLENABLEASYNCNOTIFY.on = 0;
  jnlClose(session);
  // The notify's 0 does not show that the verb arrived, so the log is what proves delivery, even
  // with the session closed straight afterwards.
  EXPECT_TRUE(daemon.waitForLog("Notify FullIncr / S N kind 2 time 0"));
}

}  // namespace
