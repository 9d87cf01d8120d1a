/*
 * Talks to the journal daemon over named pipes: requests leave on an outbound connection, and the
 * answers to a conversation arrive on a FIFO that the client creates and names in its request. The
 * sign-on comes first and yields the session pipe that the later requests use. A conversation then
 * creates its answer pipe, writes the verb, accepts the daemon's connection, reads, and closes the
 * answer pipe while the session stays open. Query answers are read directly or by a response
 * thread that passes them through a queue, and jnlNextQueryResp turns either form into file
 * specifications. Multi-byte fields are read at fixed offsets behind a header that holds the
 * verb's total length and its code.
 */
#include "common/backup/journal_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "common/comm/comm_object.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/comm_loader.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"

namespace {

// Replacements for close, sign-on and contact. A null member leads to the real code in the
// function concerned.
backup::jnlClientSeams seams{};

constexpr int kPoolKB = 4;
constexpr int kReadWaitSeconds = 120;
// Counts timed-out waits, not seconds. At the tenth one jnlRead gives up even if the daemon still
// answers the ping.
constexpr int kPingRounds = 10;
constexpr const char* kAnswerPrefix = "/tmp/kvdjddb.pipe.";
constexpr const char* kResponsePrefix = "/tmp/kvdjbbd.pipe.jnlResponse";

#define JNL_TRACE(...)                                        \
  do {                                                        \
    if (TR_JOURNAL) trPrintf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
#define JNL_DIAG(...) trLogDiagMsg(__FILE__, __LINE__, TR_JOURNAL, __VA_ARGS__)

// A pipe named in the thread's options goes before the default. jnlInitComm compares against this
// result as well, so both see the same name.
std::string sessionMgrPipe() {
  clientOptions* opts = optGetThreadOptionP();
  if (opts != nullptr && opts->journalPipe[0] != '\0') return opts->journalPipe;
  return kJnlDefaultSessionMgrPipe;
}

void freeConnection(Comm_p* comm) {
  // The pool handle is read first, because the connection was made from that pool and its fields
  // are gone once it is destroyed.
  int pool = comm->poolHandle;
  commDestroyCommMethod(comm);
  if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
}

// Only root or this user may stand behind a daemon pipe: anything else could
// forge the answers (a "Del" expires server versions).
bool daemonPipeTrusted(const Comm_p* comm) {
  struct stat st;
  // Looks at the open descriptor and not at the path, so the result holds for the very file that
  // the connection uses.
  if (comm->np.fd < 0 || fstat(comm->np.fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
}

// localtime_r and mktime undo each other, so the value is plain seconds since 1970 and not a clock
// shifted by the time zone.
uint32_t localNow() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return static_cast<uint32_t>(mktime(&local));
}

// Waits a bounded time for the daemon to connect to the answer pipe. The accepted pointer is not
// used: callers go on reading from inbound itself.
int acceptAnswer(Comm_p* inbound) {
  Comm_p* accepted = nullptr;
  return commAcceptInbound(inbound, &accepted, 0, static_cast<unsigned>(jnlReadWaitSeconds()), 0);
}

std::string fsNameOf(fileSpec_t* spec) {
  return spec != nullptr && spec->fs != nullptr ? spec->fs : "";
}

}  // namespace

namespace backup {

// The table is copied, so the caller's own may end after the call. Null puts the real calls back.
void jnlSetClientSeams(const jnlClientSeams* given) {
  seams = given != nullptr ? *given : jnlClientSeams{};
}

}  // namespace backup

int jnlReadWaitSeconds() {
  // A test value of 0 counts as not set and leaves the default of 120 seconds.
  if (TEST_JNL_INBNP_TIMEOUT.on && TEST_JNL_INBNP_TIMEOUT.value != 0)
    return static_cast<int>(TEST_JNL_INBNP_TIMEOUT.value);
  return kReadWaitSeconds;
}

const char* jnlPipePath(const Comm_p* connection) {
  return connection != nullptr ? connection->commInfo.np.pipeName : "";
}

// Creates an inbound FIFO or opens an outbound pipe. With reuse the caller's connection object is
// filled again and stays the caller's on failure; without it a new one is made in its own pool and
// is freed here if a later step fails.
Comm_p* jnlInitComm(const char* pipePath, int inbound, Comm_p* reuse) {
  JNL_TRACE("jnlInitComm(): Entry, pipe '%s', %s.\n", pipePath, inbound ? "inbound" : "outbound");
  // The path needs room for its terminating zero, so a path exactly as long as the field is
  // refused.
  if (pipePath == nullptr || strlen(pipePath) >= sizeof(NpCommInfo::pipeName)) return nullptr;
  Comm_p* comm = reuse;
  bool made = false;
  if (comm == nullptr) {
    int pool = vltpCreate(kPoolKB, __FILE__, __LINE__);
    if (pool <= 0) return nullptr;
    comm = commNewCommMethod(pool);
    if (comm == nullptr) {
      vltpDestroy(pool, __FILE__, __LINE__);
      return nullptr;
    }
    made = true;
    if (commLoad(comm, kCommMethodNamedPipe) != 0) {
      JNL_TRACE("jnlInitComm(): the named-pipe method is not available.\n");
      freeConnection(comm);
      return nullptr;
    }
  }
  // A reused connection may still hold a longer path. Clearing the whole field removes its tail
  // and ends the copied text, as the memcpy does not bring the zero along.
  memset(comm->commInfo.np.pipeName, 0, sizeof comm->commInfo.np.pipeName);
  memcpy(comm->commInfo.np.pipeName, pipePath, strlen(pipePath));
  int rc = 0;
  if (inbound) {
    rc = commInitInbound(comm, 0);
    if (rc != 0) JNL_DIAG("jnlInitComm(): Error %d Establishing  NP connection.\n", rc);
  } else {
    // Only the session manager's pipe is opened quietly when it is missing, which is how a machine
    // without a running daemon looks.
    comm->commInfo.np.quietWhenMissing = sessionMgrPipe() == pipePath ? 1 : 0;
    // A daemon that does not read cannot hold the open.
    comm->commInfo.np.openWaitSeconds = jnlReadWaitSeconds();
    rc = commOpen(comm);
    // The check needs the descriptor, so it follows the open. A refusal is turned into an error
    // code and takes the same way out as a failed open, including the close.
    if (rc == 0 && !daemonPipeTrusted(comm)) {
      JNL_TRACE("jnlInitComm(): pipe '%s' is not a FIFO of root or of this user; no daemon.\n",
                pipePath);
      rc = kJnlRcPipe;
    }
    if (rc != 0) {
      JNL_TRACE("jnlInitComm(): Error %d opening pipe '%s'.\n", rc, pipePath);
      commClose(comm);
    }
  }
  if (rc != 0) {
    if (made) freeConnection(comm);
    return nullptr;
  }
  return comm;
}

// Creates the answer pipe of a conversation. Process and thread id keep the names of concurrent
// threads apart: "jnlPingResp" in process 812, thread 815, gives
// "/tmp/kvdjddb.pipe.jnlPingResp_812_815". A null or empty base name selects the general response
// prefix.
Comm_p* jnlInitInbound(char* baseName) {
  char path[kJnlPipePathLen];
  const unsigned pid = static_cast<unsigned>(getpid());
  const unsigned tid = static_cast<unsigned>(gettid());
  if (baseName != nullptr && baseName[0] != '\0')
    snprintf(path, sizeof path, "%s%s_%u_%u", kAnswerPrefix, baseName, pid, tid);
  else
    snprintf(path, sizeof path, "%s_%u_%u", kResponsePrefix, pid, tid);
  Comm_p* comm = jnlInitComm(path, 1, nullptr);
  if (comm == nullptr) {
    JNL_DIAG("jnlInitInbound(): Error creating inbound client connection on pipe '%s' .\n", path);
    return nullptr;
  }
  // baseName is also an output: the full path replaces it, for the caller to name in its request.
  // Its buffer must therefore hold kJnlPipePathLen bytes, however short the base name is.
  if (baseName != nullptr) memcpy(baseName, path, strlen(path) + 1);
  return comm;
}

// Sends a finished verb, whose first four bytes state how many bytes to write. Whatever the
// transport reports, callers see a failure as kJnlRcWrite; the original code goes to the log.
int jnlWrite(Comm_p* connection, const uint8_t* verb, int async) {
  if (connection == nullptr || verb == nullptr) return kJnlRcWrite;
  uint32_t length = jnlGetU32(verb);
  uint8_t* bytes = const_cast<uint8_t*>(verb);
  int rc = async == 1 ? commWriteAsync(connection, bytes, length)
                      : commWrite(connection, bytes, length);
  JNL_TRACE("jnlWrite(): %s verb of %u bytes, rc %d.\n", jnlVerbToStr(verb[4]), length, rc);
  if (rc != 0) {
    JNL_DIAG("jnlWrite(): Write failed, rc %d from %s.\n", rc,
             async == 1 ? "commWriteAsync()" : "commWrite()");
    return kJnlRcWrite;
  }
  return 0;
}

// Reads one whole verb into the caller's buffer in two steps: the header, which tells the length,
// and then the rest. While the daemon is silent it is pinged over outbound, so that a slow query
// is told apart from a dead daemon. length is 0 unless the verb was read and accepted.
int jnlRead(Comm_p* outbound, Comm_p* inbound, uint8_t* buffer, uint32_t bufferSize,
            uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (inbound == nullptr || buffer == nullptr || bufferSize < kJnlHeaderLen) return kJnlRcProtocol;
  for (int round = 1;; ++round) {
    int waitRc = 0;
    // Waiting is a step apart from reading, so a timeout can lead to a ping and another round
    // before the header is taken.
    int rc = commReadAvailable(inbound, buffer, kJnlHeaderLen, &waitRc);
    if (rc == kNpRcTimedOut) {
      JNL_TRACE(
          "jnlRead(): Timed out waiting for a response from the journal daemon, issuing ping verb "
          "...\n");
      // The ping is answered on a pipe of its own and so does not mix with the answers expected on
      // inbound.
      if (!jnlPing(outbound)) {
        JNL_DIAG("jnlRead(): Ping failed, Journal Daemon not responding.\n");
        return kJnlRcTimedOut;
      }
      if (round >= kPingRounds) {
        JNL_DIAG("jnlRead(): Timed out waiting for a response from the journal daemon .\n");
        return kJnlRcTimedOut;
      }
      JNL_TRACE("jnlRead(): Ping successful, Retrying (%d of %d) ...\n", round, kPingRounds);
      continue;
    }
    // Other errors of the wait are reported as a timeout too, so callers need not know the
    // transport's codes for this step.
    if (rc != 0) {
      JNL_DIAG("jnlRead(): Error waiting for response, commReadAvailable: rc=%d .\n", rc);
      return kJnlRcTimedOut;
    }
    break;
  }
  int rc = commRead(inbound, buffer, kJnlHeaderLen);
  if (rc != 0) {
    JNL_DIAG("jnlRead(): Error reading Jnl Verb Header, commRead: rc=%d .\n", rc);
    return rc;
  }
  const uint8_t code = buffer[4];
  const uint32_t total = jnlGetU32(buffer);
  if (!isValidVerb(code)) {
    JNL_DIAG("jnlRead(): Unknown verb 0x%02x.\n", code);
    return kJnlRcProtocol;
  }
  // The whole verb must fit the caller's buffer: nothing beyond it is read.
  if (total < kJnlHeaderLen || total > kJnlMaxVerbLen || total > bufferSize) {
    JNL_DIAG("jnlRead(): Invalid verb length: verb=0x%02x, length=%d.\n", code,
             static_cast<int>(total));
    return kJnlRcProtocol;
  }
  // The stated length includes the header: a verb of total kJnlHeaderLen has no body, and a read
  // of 0 bytes is avoided.
  if (total > kJnlHeaderLen) {
    rc = commRead(inbound, buffer + kJnlHeaderLen, total - kJnlHeaderLen);
    if (rc != 0) {
      JNL_DIAG("jnlRead(): Error reading jnl verb, commRead: rc=%d .\n", rc);
      return rc;
    }
  }
  // Runs after the last byte has arrived, since it looks at the verb as a whole. Callers such as
  // jnlSignon and jnlContact then read their fields without testing the length themselves.
  if (!validateResponseVerb(buffer)) {
    JNL_DIAG("jnlRead(): verb validation failed: verb=0x%02x .\n", code);
    return kJnlRcProtocol;
  }
  JNL_TRACE("jnlRead(): %s verb of %u bytes.\n", jnlVerbToStr(code), total);
  if (length != nullptr) *length = total;
  return 0;
}

// Ends a session. The daemon is told first, while the pipe is still open; if that fails, the
// connection is closed and freed all the same. The connection must not be used afterwards.
int jnlClose(Comm_p* connection) {
  if (seams.close != nullptr) return seams.close(connection);
  if (connection == nullptr) return 0;
  std::vector<uint8_t> verb = backup::jnlBuildCloseSession();
  int rc = jnlWrite(connection, verb.data(), 0);
  if (rc != 0)
    JNL_DIAG("jnlClose(): Error sending CloseSession verb on pipe '%s', jnlWrite(): rc=%d .\n",
             jnlPipePath(connection), rc);
  int closeRc = commClose(connection);
  freeConnection(connection);
  return closeRc;
}

// Ends one conversation: the answer pipe is closed and freed, and outbound only carries the notice
// and stays open. Without an outbound connection the notice is left out.
int jnlClose(Comm_p* outbound, Comm_p* inbound) {
  if (inbound == nullptr) return 0;
  // The path is kept as a copy, because the verb and the messages that need it are built after the
  // inbound side has been terminated.
  std::string path = inbound->np.pipeName[0] != '\0' ? inbound->np.pipeName
                                                     : inbound->commInfo.np.pipeName;
  commTerminateInbound(inbound);
  if (outbound != nullptr) {
    std::vector<uint8_t> verb = backup::jnlBuildPipeVerb(kJnlVerbPipeClose, path);
    int rc = verb.empty() ? kJnlRcWrite : jnlWrite(outbound, verb.data(), 0);
    if (rc != 0)
      JNL_DIAG(
          "jnlClose(): Error sending CloseSession verb for pipe '%s', jnlWrite(): rc=%d .\n",
          path.c_str(), rc);
  }
  int rc = commClose(inbound);
  freeConnection(inbound);
  return rc;
}

// Signs on in two stages: a request on the session manager's pipe brings back the name of a
// session pipe, which is then opened and returned. With reuse the same object serves for both
// stages and is returned; otherwise the result is a new connection that jnlClose releases.
Comm_p* jnlSignon(Comm_p* reuse) {
  if (seams.signon != nullptr) return seams.signon(reuse);
  if (!psIsJournalSupported()) {
    JNL_TRACE("jnlSignon(): Journal backup is not supported for this platform\n");
    return nullptr;
  }
  const std::string mgrPath = sessionMgrPipe();
  Comm_p* mgr = jnlInitComm(mgrPath.c_str(), 0, reuse);
  if (mgr == nullptr) {
    JNL_TRACE("jnlSignon(): Unable to connect to journal daemon pipe '%s' .\n", mgrPath.c_str());
    return nullptr;
  }
  // A connection made here is closed as a session and freed. A reused one is only closed, because
  // the caller owns it and it is opened again for the session pipe.
  auto releaseMgr = [&] {
    if (reuse == nullptr) jnlClose(mgr);
    else commClose(mgr);
  };
  char path[kJnlPipePathLen] = "jnlSignonResp";
  Comm_p* in = jnlInitInbound(path);
  if (in == nullptr) {
    JNL_DIAG("jnlSignon(): Error creating inbound client connection.\n");
    releaseMgr();
    return nullptr;
  }
  std::vector<uint8_t> verb = backup::jnlBuildPipeVerb(kJnlVerbSignon, path);
  // One zeroed byte more than the longest verb, so the pipe name at offset 12 ends in a zero even
  // when the verb fills the whole length.
  uint8_t answer[kJnlMaxVerbLen + 1] = {};
  int rc = commWrite(mgr, verb.data(), static_cast<uint32_t>(verb.size()));
  if (rc != 0) {
    JNL_DIAG("jnlSignon(): Error sending jnl verb, commWrite(): rc=%d .\n", rc);
  } else if ((rc = acceptAnswer(in)) != 0) {
    JNL_DIAG(
        "jnlSignon(): Error accepting connection from journal, daemon, commAcceptInbound(): rc=%d "
        ".\n",
        rc);
  } else if ((rc = jnlRead(mgr, in, answer, kJnlMaxVerbLen, nullptr)) != 0) {
    JNL_DIAG("jnlSignon(): Error reading jnl verb, commWrite(): rc=%d .\n", rc);
  }
  // The notice about the answer pipe travels over mgr, so this has to come before mgr is released.
  jnlClose(mgr, in);
  releaseMgr();
  if (rc != 0) return nullptr;
  if (answer[4] != kJnlVerbSignonResp) {
    JNL_DIAG("jnlSignon(): protocol violation, expected jnlSignon Response verb.\n");
    return nullptr;
  }
  // The daemon's result is at offset 8 and the session pipe's name at offset 12. The name is used
  // only when the result is 0.
  const uint32_t result = jnlGetU32(answer + 8);
  if (result != 0) {
    JNL_DIAG("jnlSignon(): Journal Daemon reported signon error %u.\n", result);
    return nullptr;
  }
  const char* sessionPipe = reinterpret_cast<const char*>(answer + 12);
  Comm_p* session = jnlInitComm(sessionPipe, 0, reuse);
  if (session == nullptr) {
    JNL_DIAG(
        "jnlSignon(): Error connection to Journal Daemon session pipe '%s', jnlInitComm(): failed "
        ".\n",
        sessionPipe);
    return nullptr;
  }
  JNL_TRACE("jnlSignon(): signed on, session pipe '%s'.\n", sessionPipe);
  return session;
}

char* JnlGetRealVolume(fileSpec_t* spec) {
  if (spec == nullptr || spec->fs == nullptr) return nullptr;
  // The copy comes from the specification's own pool, so callers such as jnlContact do not free
  // it.
  return mpStrDup(spec->memPool, spec->fs);
}

// Asks the daemon for the state of the file space in which spec lies. state is written only when 0
// is returned; after an error it still holds what the caller put there.
int jnlContact(Comm_p* outbound, Comm_p* inbound, const char* serverName, const char* nodeName,
               fileSpec_t* spec, int wholeFs, int& state) {
  if (seams.contact != nullptr)
    return seams.contact(outbound, inbound, serverName, nodeName, spec, wholeFs, state);
  if (outbound == nullptr || spec == nullptr) return kJnlRcTimedOut;
  const char* fs = JnlGetRealVolume(spec);
  char path[kJnlPipePathLen] = "jnlFsIdResp";
  Comm_p* in = jnlInitInbound(path);
  if (in == nullptr) {
    JNL_TRACE("jnlContact(): Error creating inbound pipe.\n");
    return kJnlRcTimedOut;
  }
  std::vector<uint8_t> verb =
      backup::jnlBuildNamed(kJnlVerbFileSpaceID, path, wholeFs == 1 ? isEntireFilespaceIncr
                                                                    : isNotEntireFilespace,
                            fs != nullptr ? fs : "", serverName != nullptr ? serverName : "",
                            nodeName != nullptr ? nodeName : "");
  uint8_t answer[kJnlMaxVerbLen + 1] = {};
  // An empty verb is taken as a request that could not be built and is reported like a failed
  // write.
  int rc = verb.empty() ? kJnlRcWrite : jnlWrite(outbound, verb.data(), 0);
  if (rc != 0) {
    JNL_DIAG("jnlContact(): Error sending verb, jnlWrite(): rc=%d .\n", rc);
  } else if ((rc = acceptAnswer(in)) != 0) {
    JNL_DIAG("jnlContact(): Error accepting connection, commAcceptInbound(): rc=%d .\n", rc);
  } else if ((rc = jnlRead(outbound, in, answer, kJnlMaxVerbLen, nullptr)) != 0) {
    JNL_DIAG("jnlContact(): Error reading verb, jnlRead(): rc=%d .\n", rc);
  } else if (answer[4] != kJnlVerbFileSpaceIDResp) {
    JNL_DIAG("jnlContact(): Error reading verb, jnlRead(): rc=%d .\n", kJnlRcProtocol);
    rc = kJnlRcProtocol;
  } else {
    state = static_cast<int>(jnlGetU32(answer + 8));
  }
  // Reached from every step after the pipe was created, so no answer FIFO is left behind.
  jnlClose(outbound, in);
  JNL_TRACE("jnlContact(): '%s' state %s, rc %d.\n", fs != nullptr ? fs : "",
            rc == 0 ? jnlFlagToStr(state) : "-", rc);
  return rc;
}

// Only sends the query. The answers come in on inboundPath, which must exist already and which the
// caller accepts and reads.
int JnlQueryName(Comm_p* outbound, const char* inboundPath, const char* serverName,
                 const char* nodeName, const char* pattern, int action) {
  std::vector<uint8_t> verb = backup::jnlBuildNamed(
      kJnlVerbQueryObj, inboundPath != nullptr ? inboundPath : "", static_cast<uint32_t>(action),
      backup::jnlEncodePattern(pattern != nullptr ? pattern : ""),
      serverName != nullptr ? serverName : "", nodeName != nullptr ? nodeName : "");
  if (verb.empty()) return kJnlRcWrite;
  return jnlWrite(outbound, verb.data(), 0);
}

// Sends the query and accepts the daemon's connection for its answers, which jnlNextQueryResp or
// the response thread then reads. *inbound is set as soon as the pipe exists, so after a later
// error the caller still has it to close; it is null if the pipe could not be made.
int jnlQuery(Comm_p* outbound, Comm_p** inbound, const char* serverName, const char* nodeName,
             fileSpec_t* spec, int subdirs) {
  if (inbound != nullptr) *inbound = nullptr;
  if (outbound == nullptr || spec == nullptr || inbound == nullptr) return kJnlRcPipe;
  std::string fs = fsNameOf(spec);
  char path[kJnlPipePathLen] = "jnlQryResp";
  Comm_p* in = jnlInitInbound(path);
  *inbound = in;
  if (in == nullptr) {
    JNL_DIAG("jnlQuery(): Error creating query response pipe .\n");
    return kJnlRcPipe;
  }
  const bool noPath = (spec->hl == nullptr || spec->hl[0] == '\0') &&
                      (spec->ll == nullptr || spec->ll[0] == '\0');
  std::string name = noPath ? fs + (fs.size() < 2 ? "*" : "/*") : fmGetFullName(spec);
  int rc = JnlQueryName(outbound, path, serverName, nodeName, name.c_str(),
                        subdirs ? evSubDirsYes : evSubDirsNo);
  JNL_TRACE("jnlQuery(): query '%s' %s, rc %d.\n", name.c_str(),
            subdirs ? "SubDirsYes" : "SubDirsNo", rc);
  if (rc != 0) return rc;
  if (acceptAnswer(in) != 0) {
    JNL_DIAG("jnlQuery(): Error Accepting Connection on pipe '%s' .\n", path);
    return kJnlRcPipe;
  }
  return 0;
}

// Body of the response thread: reads answers until the end, an error or a stop, and queues a copy
// of each. Ends and errors are queued as entries too, so the reader on the other side learns of
// them in order, behind the answers that came before.
void JnlQueryResponseThread(jnlQueryRespThreadArgs* args) {
  args->tid = gettid();
  const pid_t tid = args->tid;
  int endRc = 0;
  for (;;) {
    uint8_t buffer[kJnlQueryRespBufLen] = {};
    uint32_t length = 0;
    int rc = jnlRead(args->outbound, args->inbound, buffer, sizeof buffer, &length);
    // The flag is tested after the read and before its result, because a stop wakes the read with
    // an error that must not be queued as a real one.
    if (args->stop.load()) break;
    uint32_t flag = ignoreEvent;
    int code = 0;
    if (rc != 0) {
      flag = journalReadError;
      code = rc;
      length = 0;
    } else if (buffer[4] != kJnlVerbQueryObjResp) {
      JNL_DIAG(
          "jnlQueryResponseThread(tid %d): protocol violation - expected QueryRespVerb, received "
          "verb id=%d.\n",
          static_cast<int>(tid), buffer[4]);
      flag = journalReadError;
      code = kJnlRcProtocol;
      length = 0;
    } else if (jnlGetU32(buffer + 8) == evNone) {
      flag = noMoreEntries;
    } else if (jnlGetU32(buffer + 8) == evQueryFailed) {
      flag = journalQueryFailure;
      code = -1;
    }
    // The verb lies behind the entry's fixed fields, so the block grows with it. Entries for a
    // read error have length 0 and carry only flag and code.
    auto* entry = static_cast<jnlQueryRespEntry*>(
        vltMalloc(sizeof(jnlQueryRespEntry) + length, __FILE__, __LINE__));
    if (entry == nullptr) {
      JNL_DIAG("JnlQueryResponseThread(tid %d): No memory to allocate queue entry.\n",
               static_cast<int>(tid));
      endRc = kCommRcNoMemory;
      // The reader waits for an entry: a bare one tells it the answers ended.
      auto* last =
          static_cast<jnlQueryRespEntry*>(vltMalloc(sizeof(jnlQueryRespEntry), __FILE__, __LINE__));
      if (last != nullptr) {
        *last = jnlQueryRespEntry{journalReadError, kCommRcNoMemory, 0, 0, {0}};
        if (args->queue->fifoQinsert(args->queue, last) != 0) vltFree(last, __FILE__, __LINE__);
      }
      break;
    }
    entry->flag = flag;
    entry->rc = code;
    entry->length = length;
    entry->reserved = 0;
    if (length > 0) memcpy(entry->verb, buffer, length);
    int qrc = args->queue->fifoQinsert(args->queue, entry);
    // Once inserted, an entry belongs to the queue and its reader. After a failed insert it is
    // still this thread's, so it is freed here.
    if (qrc != 0) {
      vltFree(entry, __FILE__, __LINE__);
      JNL_DIAG("JnlQueryResponseThread(tid %d): fifoQinsert: error %d .\n", static_cast<int>(tid),
               qrc);
      // A 947 from the queue counts as a regular end and gives 0; other codes become the thread's
      // result.
      endRc = qrc == 947 ? 0 : qrc;
      break;
    }
    // Tests the local flag and not entry->flag, since the reader may have taken and freed the
    // entry by now.
    if (flag == noMoreEntries) break;
    if (flag == journalReadError || flag == journalQueryFailure) {
      endRc = -1;
      break;
    }
  }
  // The result is stored before running is cleared, so whoever sees running at 0 finds the final
  // code.
  args->rc.store(endRc);
  JNL_TRACE("JnlQueryResponseThread(tid %d): Ending with rc %d.\n", static_cast<int>(tid), endRc);
  args->running.store(0);
}

// Fills args and starts the thread. args, the queue and both connections are used by the thread
// and must stay alive until JnlStopQueryResponseThread returns true.
int JnlStartQueryResponseThread(Comm_p* outbound, Comm_p* inbound, fifoObject* queue,
                                jnlQueryRespThreadArgs* args) {
  args->queue = queue;
  args->outbound = outbound;
  args->inbound = inbound;
  args->stop.store(0);
  // Set before the thread exists: set afterwards, it could overwrite the 0 of a thread that has
  // already finished.
  args->running.store(1);
  try {
    args->thread = std::thread(JnlQueryResponseThread, args);
  } catch (const std::system_error& e) {
    args->running.store(0);
    if (TR_JBBDBACCESS)
      trPrintf(__FILE__, __LINE__, "JnlStartQueryResponseThread(): psThreadCreate(): rc=%d.\n",
               e.code().value());
    // An exception that carries code 0 is returned as -1, so a failed start cannot look like a
    // success.
    return e.code().value() != 0 ? e.code().value() : -1;
  }
  return 0;
}

// Frees the entries nobody will read. It ends at the first call that fails or gives no item.
void JnlDrainQueryQueue(fifoObject* queue) {
  if (queue == nullptr) return;
  void* item = nullptr;
  while (fifoQFlushing(queue, &item) == 0 && item != nullptr) {
    vltFree(item, __FILE__, __LINE__);
    // Cleared after each free, so a call that leaves item untouched ends the loop and does not
    // free the same entry twice.
    item = nullptr;
  }
}

// Returns true if there is no thread or it has been joined. False means it was detached while
// still running, so the caller must not free args, the queue or the connections.
bool JnlStopQueryResponseThread(jnlQueryRespThreadArgs* args) {
  if (!args->thread.joinable()) return true;
  args->stop.store(1);
  if (args->running.load()) {
    // Wake a read that waits for the daemon: a header of length 0 in the
    // thread's own FIFO ends it with 113, and the thread then sees the flag.
    int fd = open(jnlPipePath(args->inbound), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      uint8_t wake[kJnlHeaderLen] = {};
      ssize_t written = write(fd, wake, sizeof wake);
      (void)written;
      close(fd);
    }
  }
  // With the default wait of 120 seconds the limit is 2 * 120 + 10 = 250 seconds.
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(2 * jnlReadWaitSeconds() + 10);
  while (args->running.load() && std::chrono::steady_clock::now() < end) {
    // The thread may still queue entries during the wait. No reader takes them any more, so they
    // are freed here.
    JnlDrainQueryQueue(args->queue);
    psThreadDelay(10);
  }
  if (args->running.load()) {
    JNL_TRACE("JnlStopQueryResponseThread(): the response thread did not end; left detached.\n");
    args->thread.detach();
    return false;
  }
  args->thread.join();
  return true;
}

// Delivers one answer, read directly when queue is null and taken from the response thread's queue
// otherwise. A specification is returned only for an entry; for the rest the result is null and
// *action tells what came. *action starts as journalReadError, so an early return without another
// value counts as a read error.
fileSpec_t* jnlNextQueryResp(Comm_p* outbound, Comm_p* inbound, long* objectTime,
                             uint16_t* attrType, uint32_t* hitCount, int* action,
                             char*** mountList, fifoObject* queue) {
  *action = journalReadError;
  *hitCount = 0;
  uint8_t verb[kJnlMaxVerbLen + 1] = {};
  uint32_t length = 0;
  if (queue == nullptr) {
    int rc = jnlRead(outbound, inbound, verb, kJnlMaxVerbLen, &length);
    if (rc != 0) {
      JNL_DIAG("JnlNextQueryResp(): Error reading query response, jnlRead() rc=%d.\n", rc);
      return nullptr;
    }
    if (verb[4] != kJnlVerbQueryObjResp) return nullptr;
  } else {
    void* item = nullptr;
    int rc = queue->fifoQget(queue, &item);
    if (rc != 0 || item == nullptr) {
      JNL_DIAG("JnlNextQueryResp(): fifoQget: rc=%d.\n", rc);
      return nullptr;
    }
    auto* entry = static_cast<jnlQueryRespEntry*>(item);
    // The fields and the verb are copied out before the entry is freed, because this function is
    // the one that consumes it.
    const uint32_t flag = entry->flag;
    const int code = entry->rc;
    // A length beyond the local buffer is treated as 0, and the entry then fails the test for the
    // fixed part below.
    length = entry->length <= kJnlMaxVerbLen ? entry->length : 0;
    if (length > 0) memcpy(verb, entry->verb, length);
    vltFree(entry, __FILE__, __LINE__);
    if (flag == journalReadError && code != 0) return nullptr;
    if (flag == journalQueryFailure) {
      *action = journalQueryFailure;
      return nullptr;
    }
    if (length < kJnlQueryRespFixedLen) return nullptr;
  }
  // Ends the name that starts at offset 28. The buffer has one spare byte, so this holds for the
  // longest verb too.
  verb[length] = '\0';
  const int event = static_cast<int>(jnlGetU32(verb + 8));
  const int flag = jnlQueryActionFlag(event);
  switch (flag) {
    // Both carry a count at offset 24 and no name; the caller tells them apart by *action.
    case noMoreEntries:
    case journalQueryResults:
      *hitCount = jnlGetU32(verb + 24);
      *action = flag;
      return nullptr;
    case journalQueryInProgress:
    case journalQueryHeartbeat:
      *action = flag;
      return nullptr;
    case -1:
      JNL_DIAG("JnlNextQueryResp(): Unknown Response action: action type = %d.\n", event);
      // Not a read error: the caller reports an answer it does not know.
      *action = ignoreEvent;
      return nullptr;
    default:
      break;
  }
  std::string name(reinterpret_cast<const char*>(verb + 28));
  // The slash marks the name as a directory: "/data/new" is parsed as "/data/new/". For these two
  // events *objectTime is left as it was, so callers must not rely on it.
  if (flag == renameDirOldName || flag == renameDirNewName) name += "/";
  else *objectTime = static_cast<long>(jnlGetU32(verb + 20));
  *attrType = jnlGetU32(verb + 12) == 2 ? 2 : 1;
  fileSpec_t* spec = parseFullQName(name.c_str(), mountList);
  if (spec == nullptr) {
    JNL_TRACE("JnlNextQueryResp(): name '%s' does not parse.\n", name.c_str());
    return nullptr;
  }
  spec->fromJournal = 1;
  *action = flag;
  return spec;
}

// Asks for the directories to expire: kind 2 requests the list and kind 1, sent for any other
// flag, the count. inbound must already exist, as its path goes into the verb. After a 0 the
// answers are read with jnlNextExpireResp, which must be called to match.
int jnlQueryExpireDirs(Comm_p* outbound, Comm_p* inbound, const char* serverName,
                       const char* nodeName, const char* fsName, int flag) {
  if (outbound == nullptr || inbound == nullptr) return kJnlRcPipe;
  std::vector<uint8_t> verb = backup::jnlBuildQueryIncNeeded(
      inbound->np.pipeName, flag == expireDirEntryList ? 2 : 1, fsName != nullptr ? fsName : "",
      serverName != nullptr ? serverName : "", nodeName != nullptr ? nodeName : "");
  int rc = verb.empty() ? kJnlRcWrite : jnlWrite(outbound, verb.data(), 0);
  if (rc != 0) return rc;
  return acceptAnswer(inbound);
}

// With count set it reads the single answer, stores the number, closes inbound and returns null,
// so inbound must not be used again. Without count each call returns one directory and leaves
// inbound open.
fileSpec_t* jnlNextExpireResp(Comm_p* outbound, Comm_p* inbound, uint32_t* count) {
  uint8_t verb[kJnlMaxVerbLen + 1] = {};
  uint32_t length = 0;
  const bool answered = jnlRead(outbound, inbound, verb, kJnlMaxVerbLen, &length) == 0 &&
                        verb[4] == kJnlVerbQueryIncNeededResp;
  if (count != nullptr) {
    // The count is the conversation's one answer: its pipe goes whatever came.
    *count = answered ? jnlGetU32(verb + 8) : 0;
    jnlClose(outbound, inbound);
    return nullptr;
  }
  if (!answered) return nullptr;
  // An answer of just the fixed part has no name and marks the end of the list.
  if (length == kJnlIncNeededFixedLen) return nullptr;
  verb[length] = '\0';
  // The daemon's name gets a slash so that it is parsed as a directory: "/data/old" becomes
  // "/data/old/".
  std::string name = std::string(reinterpret_cast<const char*>(verb + 12)) + "/";
  return parseFullQName(name.c_str(), nullptr);
}

namespace {

// Shared by lock and unlock: sends the verb and waits for the daemon's verdict. The return value
// is either a local error or the 16-bit result at offset 8, and 0 only if both are good. inbound
// stays open and remains the caller's.
int lockConversation(Comm_p* outbound, Comm_p* inbound, const std::vector<uint8_t>& verb) {
  if (outbound == nullptr || inbound == nullptr) return kJnlRcPipe;
  int rc = verb.empty() ? kJnlRcWrite : jnlWrite(outbound, verb.data(), 0);
  if (rc != 0) return rc;
  if ((rc = acceptAnswer(inbound)) != 0) return rc;
  uint8_t answer[kJnlMaxVerbLen + 1] = {};
  if ((rc = jnlRead(outbound, inbound, answer, kJnlMaxVerbLen, nullptr)) != 0) return rc;
  if (answer[4] != kJnlVerbLockJournalResp) return kJnlRcProtocol;
  return jnlGetU16(answer + 8);
}

}  // namespace

// An explicit fsName goes before the file space of spec, and the test switch, when on, overrides
// the duration.
int jnlLock(Comm_p* outbound, Comm_p* inbound, uint16_t duration, fileSpec_t* spec,
            const char* fsName) {
  std::string fs = fsName != nullptr ? fsName : fsNameOf(spec);
  if (TEST_JNLLOCKDURATION.on) duration = static_cast<uint16_t>(TEST_JNLLOCKDURATION.value);
  return lockConversation(
      outbound, inbound,
      backup::jnlBuildLock(inbound != nullptr ? inbound->np.pipeName : "", localNow(), duration, fs));
}

// The verb is built before lockConversation tests the connections, so a null inbound gets an empty
// path here and is turned down there with kJnlRcPipe.
int jnlUnlock(Comm_p* outbound, Comm_p* inbound, fileSpec_t* spec) {
  return lockConversation(
      outbound, inbound,
      backup::jnlBuildUnlock(inbound != nullptr ? inbound->np.pipeName : "", localNow(),
                             fsNameOf(spec)));
}

// Asks the daemon for a sign of life on a separate answer pipe. Unlike the other calls it returns
// 1 for success and 0 for any failure.
int jnlPing(Comm_p* outbound) {
  if (outbound == nullptr) return 0;
  char path[kJnlPipePathLen] = "jnlPingResp";
  Comm_p* in = jnlInitInbound(path);
  if (in == nullptr) {
    JNL_DIAG("jnlPing(): Error creating inbound pipe connection.\n");
    return 0;
  }
  std::vector<uint8_t> verb = backup::jnlBuildPipeVerb(kJnlVerbPing, path);
  uint8_t answer[kJnlHeaderLen] = {};
  int valid = 0;
  int rc = jnlWrite(outbound, verb.data(), 0);
  int waitRc = 0;
  if (rc != 0) {
    JNL_DIAG("jnlPing(): Error sending ping verb: JnlWrite: rc=%d.\n", rc);
  } else if ((rc = acceptAnswer(in)) != 0) {
    JNL_DIAG("jnlPing(): Error waiting for inbound connection: commAcceptInbound: rc=%d.\n", rc);
  } else if ((rc = commReadAvailable(in, answer, kJnlHeaderLen, &waitRc)) != 0) {
    JNL_DIAG("jnlPing(): Error waiting for ping verb to arrive: commReadAvailable: rc=%d.\n", rc);
  } else if ((rc = commRead(in, answer, kJnlHeaderLen)) != 0) {
    JNL_DIAG("jnlPing(): Error reading ping response verb: commRead: rc=%d.\n", rc);
  } else if (jnlGetU32(answer) != kJnlHeaderLen ||
             (answer[4] != kJnlVerbPing && answer[4] != kJnlVerbPingResp)) {
    // Daemons answer with the ping's own code or with PingResp: both count.
    JNL_DIAG("jnlPing(): Invalid ping response: verb=0x%02x, length=%d.\n", answer[4],
             static_cast<int>(jnlGetU32(answer)));
  } else {
    valid = 1;
  }
  // Closes only the ping's answer pipe. outbound stays open for the conversation that was waiting.
  jnlClose(outbound, in);
  return valid;
}

// Sends a ping that names no answer pipe and returns without waiting. A failed write shows only in
// the trace and the log.
void jnlShortPing(Comm_p* outbound) {
  if (outbound == nullptr) return;
  std::vector<uint8_t> verb = backup::jnlBuildPipeVerb(kJnlVerbPing, "");
  int rc = jnlWrite(outbound, verb.data(), 0);
  JNL_TRACE("jnlShortPing(): rc %d.\n", rc);
}
