// The client side of the journal daemon: connections over named FIFOs,
// one verb out and one answer in, sign-on, the journal state of a file
// system, the journal query with its response thread, the directories that
// need expiry, locks, pings and close (verbs in journal_protocol.h).
//
// Every request-answer exchange uses a fresh answer FIFO of this process
// (mode 0600), which the daemon opens for writing when it answers; the wait
// for that open, like every read, is bounded by the read wait (120 seconds,
// or the test flag TEST_JNL_INBNP_TIMEOUT). A daemon pipe that is not a FIFO
// of root or of this user counts as no daemon.
//
// On this platform psIsJournalSupported answers 0 and the named-pipe method
// is not loaded, so jnlSignon gives no connection; a test turns both on with
// platform::psSetJournalRoad.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/backup/journal_protocol.h"

struct Comm_p;
struct fileSpec_t;
struct fifoObject;

// Journal states of jnlContact.
inline constexpr int kJnlStateValid = 0;
inline constexpr int kJnlStateInvalidActive = 1;
inline constexpr int kJnlStateInactive = 2;
inline constexpr int kJnlStateNotJournaled = 3;

// The session-manager pipe when JOURNALPIPE is empty.
inline constexpr const char* kJnlDefaultSessionMgrPipe = "/tmp/kvdjbbd.pipe.jnlSessionMgr";

// ---- Connections ------------------------------------------------------------------

// A connection on the pipe: inbound 1 creates the FIFO (mode 0600), 0 opens
// the daemon's FIFO for writing. A connection to reuse keeps its object and
// pool; otherwise both are made here and go with jnlClose. Null on failure.
Comm_p* jnlInitComm(const char* pipePath, int inbound, Comm_p* reuse);
// A new answer FIFO named after the base name in the buffer (null or "" for
// the producer's and consumer's name); the full path goes back into the
// buffer, which holds at least 256 bytes. Null on failure.
Comm_p* jnlInitInbound(char* baseName);
// The connection to the client's session pipe, or null.
Comm_p* jnlSignon(Comm_p* reuse);
// Sends CloseSession and frees the connection; null gives 0.
int jnlClose(Comm_p* connection);
// Removes the answer FIFO, tells the daemon with PipeClose over outbound and
// frees the inbound connection; a null inbound gives 0.
int jnlClose(Comm_p* outbound, Comm_p* inbound);
// The path of a connection's FIFO.
const char* jnlPipePath(const Comm_p* connection);

// ---- Verb transfer ------------------------------------------------------------------

// Writes the whole verb (its length is its first field): 0 or -191.
int jnlWrite(Comm_p* connection, const uint8_t* verb, int async);
// Reads one answer into the buffer of bufferSize bytes: 0 (the length into
// *length when given), 113 for a verb that is not an answer, whose length is
// 0, above 2351 or above the buffer (refused before its body is read) or that
// fails validation, -1 after a failed ping or ten answered pings without
// data, or the failing read's code.
int jnlRead(Comm_p* outbound, Comm_p* inbound, uint8_t* buffer, uint32_t bufferSize,
            uint32_t* length);

// ---- Conversations ---------------------------------------------------------------------

// The journal state of the file specification's file system into state: 0,
// -1 when the answer pipe cannot be made, or the failing step's code.
int jnlContact(Comm_p* outbound, Comm_p* inbound, const char* serverName, const char* nodeName,
               fileSpec_t* spec, int wholeFs, int& state);
// Asks the journal for the changes under the file specification; the answer
// pipe goes to *inbound as soon as it exists. 0, -190, or the send's result.
int jnlQuery(Comm_p* outbound, Comm_p** inbound, const char* serverName, const char* nodeName,
             fileSpec_t* spec, int subdirs);
// One QueryObj for the pattern ("*" and "?" encoded): jnlWrite's result.
int JnlQueryName(Comm_p* outbound, const char* inboundPath, const char* serverName,
                 const char* nodeName, const char* pattern, int action);

// The record of the response thread, owned by the caller.
struct jnlQueryRespThreadArgs {
  pid_t tid = 0;                // the thread's kernel id once it runs
  std::atomic<int> running{0};  // 1 while the thread runs
  std::atomic<int> rc{0};       // the thread's final code
  std::atomic<int> stop{0};     // asks the thread to end
  fifoObject* queue = nullptr;
  Comm_p* outbound = nullptr;
  Comm_p* inbound = nullptr;
  std::thread thread;
};
// One entry of the response queue: the classification and the verb's bytes.
struct jnlQueryRespEntry {
  uint32_t flag;    // ignoreEvent, noMoreEntries, journalReadError, journalQueryFailure
  int32_t rc;
  uint32_t length;  // of the verb that follows; 0 for none
  uint32_t reserved;
  uint8_t verb[1];
};
int JnlStartQueryResponseThread(Comm_p* outbound, Comm_p* inbound, fifoObject* queue,
                                jnlQueryRespThreadArgs* args);
void JnlQueryResponseThread(jnlQueryRespThreadArgs* args);
// Ends a running response thread: sets its stop flag, wakes its read and
// drains the queue until it ends, at most twice the read wait and ten
// seconds. True when it ended and was joined; false when it did not (it is
// left detached, and the caller must then keep the inbound connection and
// the queue, which the thread may still use).
bool JnlStopQueryResponseThread(jnlQueryRespThreadArgs* args);
// Frees what a queue still holds.
void JnlDrainQueryQueue(fifoObject* queue);

// The next object of the query: a new file specification, or null with the
// action telling why.
fileSpec_t* jnlNextQueryResp(Comm_p* outbound, Comm_p* inbound, long* objectTime,
                             uint16_t* attrType, uint32_t* hitCount, int* action,
                             char*** mountList, fifoObject* queue);

// Sends QueryIncNeeded (the list for expireDirEntryList, else the count) and
// waits for the daemon to open the inbound pipe: 0 or the failing step's code.
int jnlQueryExpireDirs(Comm_p* outbound, Comm_p* inbound, const char* serverName,
                       const char* nodeName, const char* fsName, int flag);
// The next directory to expire, or null at the end. With a count out the
// count is stored (0 when no answer came), the inbound pipe removed
// (jnlClose) in every case and null returned.
fileSpec_t* jnlNextExpireResp(Comm_p* outbound, Comm_p* inbound, uint32_t* count);

// The daemon's 16-bit lock result, or the failing step's code.
int jnlLock(Comm_p* outbound, Comm_p* inbound, uint16_t duration, fileSpec_t* spec,
            const char* fsName);
int jnlUnlock(Comm_p* outbound, Comm_p* inbound, fileSpec_t* spec);
// 1 when the daemon answered a ping (code 9 or 10), else 0.
int jnlPing(Comm_p* outbound);
// A ping that wants no answer.
void jnlShortPing(Comm_p* outbound);
// A copy of the file-space name in the pool of the file specification.
char* JnlGetRealVolume(fileSpec_t* spec);
// The seconds of the read wait (and of the accept's bound).
int jnlReadWaitSeconds();

namespace backup {

// A stand-in for the daemon, for tests: each member replaces its call; a
// null record (or member) restores the real one.
struct jnlClientSeams {
  Comm_p* (*signon)(Comm_p* reuse);
  int (*close)(Comm_p* connection);
  int (*contact)(Comm_p* outbound, Comm_p* inbound, const char* serverName,
                 const char* nodeName, fileSpec_t* spec, int wholeFs, int& state);
};
void jnlSetClientSeams(const jnlClientSeams* seams);

}  // namespace backup
