/*
 * Tests the loader against tables written out by hand, then the option blocks and the buffer pool
 * that a communication object works with. CommLoaderTest gives its cases empty hooks and a trace
 * to the console, so that the number of TCP initialisations can be read from the traced text.
 * CommInfoTest adds a set of options and one object, which setCommInfo fills. The hooks, trace
 * flags and in-process server seams are shared by the whole process, so they are put back when a
 * case finishes.
 */
#include "common/platform/comm_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/comm/shm_method.h"
#include "common/comm/tcp_method.h"
#include "common/core/circular_queue.h"
#include "common/core/fifo_queue.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"
#include "common/vserver/virtual_server.h"

namespace {

// Each slot commLoad writes, as the loader's table states it; null where the
// table has an empty cell.
struct Slots {
  commInit_t init;
  commOpen_t open;
  commRead_t read;
  commReadAvailable_t readAvailable;
  commRecvBuff_t recvBuff;
  commGetBuff_t getBuff;
  commRetBuff_t retBuff;
  commWrite_t write;
  commFlush_t flush;
  commClose_t close;
  commAbort_t abort;
  commTerminate_t terminate;
  commInitInbound_t initInbound;
  commAcceptInbound_t acceptInbound;
  commTerminateInbound_t terminateInbound;
  commGetValue_t getValue;
  commLoadCommOptions_t loadOptions;
  commSetCommOption_t setOption;
  commGetCommOption_t getOption;
  commGetLastError_t getLastError;
};

// Compares the 20 slots one by one with EXPECT, so that one run reports every wrong slot. The load
// and write-asynchronous slots are not in Slots; the cases check them on their own.
void expectSlots(const commFuncTable_t& t, const Slots& s) {
  EXPECT_EQ(t.init, s.init);
  EXPECT_EQ(t.open, s.open);
  EXPECT_EQ(t.read, s.read);
  EXPECT_EQ(t.readAvailable, s.readAvailable);
  EXPECT_EQ(t.recvBuff, s.recvBuff);
  EXPECT_EQ(t.getBuff, s.getBuff);
  EXPECT_EQ(t.retBuff, s.retBuff);
  EXPECT_EQ(t.write, s.write);
  EXPECT_EQ(t.flush, s.flush);
  EXPECT_EQ(t.close, s.close);
  EXPECT_EQ(t.abort, s.abort);
  EXPECT_EQ(t.terminate, s.terminate);
  EXPECT_EQ(t.initInbound, s.initInbound);
  EXPECT_EQ(t.acceptInbound, s.acceptInbound);
  EXPECT_EQ(t.terminateInbound, s.terminateInbound);
  EXPECT_EQ(t.getValue, s.getValue);
  EXPECT_EQ(t.loadOptions, s.loadOptions);
  EXPECT_EQ(t.setOption, s.setOption);
  EXPECT_EQ(t.getOption, s.getOption);
  EXPECT_EQ(t.getLastError, s.getLastError);
}

const Slots kTcp = {.init = TcpInit,
                    .open = TcpOpen,
                    .read = TcpRead,
                    .readAvailable = TcpReadAvailable,
                    .recvBuff = nullptr,
                    .getBuff = comGetBuff,
                    .retBuff = comRetBuff,
                    .write = TcpWrite,
                    .flush = TcpFlush,
                    .close = TcpClose,
                    .abort = TcpAbort,
                    .terminate = TcpEnd,
                    .initInbound = TcpInitInbound,
                    .acceptInbound = TcpAcceptInbound,
                    .terminateInbound = TcpTerminateInbound,
                    .getValue = TcpGetValue,
                    .loadOptions = TcpLoadCommObjOptions,
                    .setOption = TcpSetCommObjOption,
                    .getOption = TcpGetCommObjOption,
                    .getLastError = TcpGetLastError};
// Differs from kTcp only in open, initInbound, acceptInbound and getValue.
const Slots kTcpV6 = {.init = TcpInit,
                      .open = v6TcpOpen,
                      .read = TcpRead,
                      .readAvailable = TcpReadAvailable,
                      .recvBuff = nullptr,
                      .getBuff = comGetBuff,
                      .retBuff = comRetBuff,
                      .write = TcpWrite,
                      .flush = TcpFlush,
                      .close = TcpClose,
                      .abort = TcpAbort,
                      .terminate = TcpEnd,
                      .initInbound = v6TcpInitInbound,
                      .acceptInbound = v6TcpAcceptInbound,
                      .terminateInbound = TcpTerminateInbound,
                      .getValue = v6TcpGetValue,
                      .loadOptions = TcpLoadCommObjOptions,
                      .setOption = TcpSetCommObjOption,
                      .getOption = TcpGetCommObjOption,
                      .getLastError = TcpGetLastError};
// Seven cells are null here, the inbound group among them, so a load of 3 must also clear what
// another method left.
const Slots kShm = {.init = ShmInit,
                    .open = ShmOpen,
                    .read = ShmRead,
                    .readAvailable = nullptr,
                    .recvBuff = ShmRecvBuff,
                    .getBuff = comGetBuff,
                    .retBuff = comRetBuff,
                    .write = ShmWrite,
                    .flush = ShmFlush,
                    .close = ShmClose,
                    .abort = nullptr,
                    .terminate = ShmEnd,
                    .initInbound = nullptr,
                    .acceptInbound = nullptr,
                    .terminateInbound = nullptr,
                    .getValue = nullptr,
                    .loadOptions = ShmLoadCommObjOptions,
                    .setOption = ShmSetCommObjOption,
                    .getOption = ShmGetCommObjOption,
                    .getLastError = nullptr};
const Slots kKvd = {.init = KvdInit,
                    .open = KvdOpen,
                    .read = KvdRead,
                    .readAvailable = KvdReadAvailable,
                    .recvBuff = KvdRecvBuff,
                    .getBuff = comGetBuff,
                    .retBuff = comRetBuff,
                    .write = KvdWrite,
                    .flush = KvdFlush,
                    .close = KvdClose,
                    .abort = KvdAbort,
                    .terminate = KvdEnd,
                    .initInbound = KvdInitInbound,
                    .acceptInbound = KvdAcceptInbound,
                    .terminateInbound = KvdTerminateInbound,
                    .getValue = KvdGetValue,
                    .loadOptions = KvdLoadCommObjOptions,
                    .setOption = KvdSetCommObjOption,
                    .getOption = KvdGetCommObjOption,
                    .getLastError = KvdGetLastError};
// Value-initialised, so every slot compares equal to null: the state after a refusal.
const Slots kEmpty = {};

// The bodies do not matter: the cases compare only the addresses, which no real method installs.
int sentinelLoad(Comm_p*, uint16_t) { return 0; }
int sentinelWrite(Comm_p*, uint8_t*, uint32_t) { return 0; }

// Every case starts with empty hooks and the communication mutex made, and
// traces psTcpInit's entry line to the console.
class CommLoaderTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);  // before any mutex is made: single-thread mode makes none
    commMutexInit();
    // Hooks are process-wide: one left from an earlier case would make a first load look like a
    // later one and skip the initialisation.
    commInitGlobalFuncTable();
    traceToConsole();
    TR_ENTER = 1;
  }
  void TearDown() override {
    TR_ENTER = 0;
    commInitGlobalFuncTable();
    trace_test::TraceCase::TearDown();
  }
  // Counts the entry lines in the console text so far. Each search starts one character after the
  // last hit, so it moves on and ends at npos.
  int tcpInits(int method) {
    std::string line = "enter function: psTcpInit: commMethod = " + std::to_string(method);
    int count = 0;
    const std::string& text = trace_test::consoleText();
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++count;
    return count;
  }
  // The object's load and write-asynchronous slots carry marks, so that a
  // test sees commLoad leave them alone.
  void mark(Comm_p& comm) {
    comm.method.load = sentinelLoad;
    comm.method.writeAsync = sentinelWrite;
  }
};

TEST_F(CommLoaderTest, EachSupportedMethodGetsExactlyItsTableAndNumber) {
  struct Row {
    uint16_t method;
    const Slots* slots;
  };
  const Row rows[] = {{1, &kTcp}, {6, &kTcpV6}, {3, &kShm}, {5, &kKvd}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    Comm_p comm;
    commNewCommLoad(&comm);
    mark(comm);
    // The result is not checked: the table and number are written before the init hook runs, so
    // the checks below hold even where the initialisation fails.
    commLoad(&comm, row.method);
    expectSlots(comm.method, *row.slots);
    EXPECT_EQ(comm.methodNumber, row.method);
    EXPECT_EQ(comm.method.load, sentinelLoad);
    EXPECT_EQ(comm.method.writeAsync, sentinelWrite);
  }
}

TEST_F(CommLoaderTest, OtherMethodsAreRefusedWithEmptySlotsAndNoHooks) {
  // 2 is refused here because this case does not turn the journal road on; 65535 is the largest
  // number the parameter can carry.
  for (uint16_t method : {0, 2, 4, 7, 65535}) {
    SCOPED_TRACE(method);
    Comm_p comm;
    commNewCommLoad(&comm);
    comm.methodNumber = 42;
    commLoad(&comm, 1);  // a full table first, which the refusal empties
    // The load of method 1 stored its own number, so the mark goes in again; a refusal must then
    // leave 42.
    comm.methodNumber = 42;
    mark(comm);
    EXPECT_EQ(commLoad(&comm, method), 156);
    expectSlots(comm.method, kEmpty);
    EXPECT_EQ(comm.methodNumber, 42);
    EXPECT_EQ(comm.method.load, sentinelLoad);
    if (method < kCommMethodRows) {
      // Installing gives 1 when the place was empty, which shows that the refused load left no
      // hook. ShmInit only fills the place and is taken out again at once.
      EXPECT_EQ(commInstallGlobalFunc(method, kCommGlobalInit, ShmInit), 1);
      commRemoveGlobalFunc(method, kCommGlobalInit);
    }
    // The public table now gives each empty slot's default.
    uint8_t buffer[4];
    int rc = 0;
    EXPECT_EQ(commRead(&comm, buffer, 4), 0);
    EXPECT_EQ(commReadAvailable(&comm, buffer, 4, &rc), -1);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(commSetCommOption(&comm, 0, buffer), 1);
    EXPECT_EQ(commGetCommOption(&comm, 0, buffer), 1);
    EXPECT_EQ(commGetBuff(&comm), nullptr);
  }
}

TEST_F(CommLoaderTest, SecondLoadOfAMethodDoesNotInitialiseItAgain) {
  Comm_p first;
  Comm_p second;
  commNewCommLoad(&first);
  commNewCommLoad(&second);
  EXPECT_EQ(commLoad(&first, 1), 0);
  EXPECT_EQ(commLoad(&second, 1), 0);
  // Two loads but one entry line: the second found the init hook in place and returned 0 without
  // running it.
  EXPECT_EQ(tcpInits(1), 1);
  // Hooks are per method number: method 6 runs the same TcpInit once more.
  Comm_p third;
  commNewCommLoad(&third);
  EXPECT_EQ(commLoad(&third, 6), 0);
  EXPECT_EQ(commLoad(&third, 6), 0);
  EXPECT_EQ(tcpInits(6), 1);
  EXPECT_EQ(tcpInits(1), 1);
  // The terminate hook was registered with the init hook.
  EXPECT_EQ(commInstallGlobalFunc(1, kCommGlobalTerminate, ShmEnd), 0);
}

// Counts the server starts the in-process queue asks for, through either of the two starters
// below; the case sets it back to 0 first.
int inProcessServerStarts = 0;
DccVirtualServer* refusedServerStart() {
  ++inProcessServerStarts;
  return nullptr;
}
DccVirtualServer* countedServerStart() {
  ++inProcessServerStarts;
  return DccVirtualServer::ccCheckStartVirtualServer();
}

TEST_F(CommLoaderTest, FailedInitialisationIsReturnedAndTriedAgainByTheNextLoad) {
  // The in-process queue's initialisation fails while its server does not start.
  inProcessServerStarts = 0;
  // Replaces the server start inside the queue's initialisation; a null result from it makes
  // commLoad give -72.
  kvd::setInitSeams(nullptr, refusedServerStart);
  Comm_p comm;
  commNewCommLoad(&comm);
  EXPECT_EQ(commLoad(&comm, 5), -72);
  EXPECT_EQ(commInstallGlobalFunc(5, kCommGlobalInit, ShmInit), 1);  // nothing was left there
  commRemoveGlobalFunc(5, kCommGlobalInit);
  // The failed first load removed its init hook, so this one installs it again and calls the
  // starter a second time.
  EXPECT_EQ(commLoad(&comm, 5), -72);
  // The slots stay filled after a failure: only the hook is taken back, not the table.
  expectSlots(comm.method, kKvd);
  EXPECT_EQ(inProcessServerStarts, 2);
  kvd::setInitSeams(nullptr, countedServerStart);
  EXPECT_EQ(commLoad(&comm, 5), 0);
  EXPECT_EQ(commLoad(&comm, 5), 0);
  // Two refused starts and one real one: the fourth load found the hook and started nothing.
  EXPECT_EQ(inProcessServerStarts, 3);
  kvd::setInitSeams(nullptr, nullptr);
  // Ends the queue, and with it the use of the server it started, so that none is left for the
  // next case.
  EXPECT_EQ(commTerminate(5), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
}

TEST_F(CommLoaderTest, TwoThreadsLoadingAMethodForTheFirstTimeInitialiseItOnce) {
  constexpr int kThreads = 8;
  // All objects exist before a thread starts, so the vector does not move while threads hold
  // references into it.
  std::vector<Comm_p> comms(kThreads);
  // -1 marks a result that was not stored, as a successful load gives 0.
  std::vector<int> results(kThreads, -1);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    commNewCommLoad(&comms[i]);
    threads.emplace_back([&, i] {
      ++ready;
      // Each thread spins until all 8 have arrived, so the loads begin close together and compete
      // for the first one.
      while (ready.load() < kThreads) {
      }
      results[i] = commLoad(&comms[i], 1);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int rc : results) EXPECT_EQ(rc, 0);
  // With one traced initialisation for 8 loads, seven threads must have found the hook already
  // installed.
  EXPECT_EQ(tcpInits(1), 1);
}

TEST_F(CommLoaderTest, GlobalTerminateRunsTheTerminateHooksOfTheLoadedMethods) {
  Comm_p comm;
  commNewCommLoad(&comm);
  ASSERT_EQ(commLoad(&comm, 3), 0);
  EXPECT_EQ(commGlobalTerminate(), 0);
  EXPECT_EQ(commTerminate(3), 0);
  EXPECT_EQ(commTerminate(2), 0);  // no hook: nothing to run
}

// ---- Option blocks ---------------------------------------------------------------

class CommInfoTest : public CommLoaderTest {
 protected:
  // Gives the options distinct values, 1500 against 1501 and 65536 against 32768, so that a field
  // filled from the wrong option shows.
  void SetUp() override {
    CommLoaderTest::SetUp();
    options = new clientOptions(CLBackup);
    options->tcpPort = 1500;
    options->tcpClientPort = 1501;
    options->tcpWindowSize = 65536;
    options->tcpBuffSize = 32768;
    options->tcpDebug = 0;
    options->tcpNoDelay = 1;
    snprintf(options->tcpServerAddress, sizeof options->tcpServerAddress, "server.example");
    snprintf(options->tcpClientAddress, sizeof options->tcpClientAddress, "10.1.2.3");
    snprintf(options->icssName, sizeof options->icssName, "ICSS1234");
    snprintf(options->shmQueueName, sizeof options->shmQueueName, "queue");
    options->shmPort = 1510;
    snprintf(options->namedPipeName, sizeof options->namedPipeName, "/tmp/pipe");
    commNewCommLoad(&comm);
  }
  void TearDown() override {
    delete options;
    CommLoaderTest::TearDown();
  }
  // Passes 0 or null for what its callers do not vary: the SSL flag, extra buffers, pool flag, the
  // two buffer pointers and the in-process mode name.
  int set(uint16_t method, const char* host, int port) {
    return setCommInfo(&comm, options, method, 0, host, port, 0, 0, nullptr, nullptr, nullptr);
  }
  clientOptions* options = nullptr;
  Comm_p comm;
};

TEST_F(CommInfoTest, TcpBlockTakesTheOptionsAndTheOverrides) {
  ASSERT_EQ(set(1, nullptr, 0), 0);
  const TcpCommInfo& tcp = comm.commInfo.tcp;
  EXPECT_EQ(tcp.serverPort, 1500);  // port override 0 keeps TCPPORT
  EXPECT_EQ(tcp.clientPort, 1501);
  EXPECT_STREQ(tcp.serverAddress, "server.example");
  EXPECT_STREQ(tcp.clientAddress, "10.1.2.3");
  EXPECT_STREQ(tcp.icssName, "ICSS1234");
  EXPECT_EQ(tcp.windowSize, 65536);
  EXPECT_EQ(tcp.buffSize, 32768);
  EXPECT_EQ(tcp.noDelay, 1);

  ASSERT_EQ(set(6, "other.example", 1600), 0);
  EXPECT_EQ(comm.commInfo.tcp.serverPort, 1600);
  EXPECT_STREQ(comm.commInfo.tcp.serverAddress, "other.example");
  ASSERT_EQ(set(1, nullptr, -1), 0);  // a negative override keeps TCPPORT too
  // The block held 1600 before this call, so 1500 shows that it is filled from the options again.
  EXPECT_EQ(comm.commInfo.tcp.serverPort, 1500);
}

TEST_F(CommInfoTest, SetCommInfoStoresTheObjectFlagsForEveryMethod) {
  uint8_t* current = nullptr;
  int32_t owns = 0;
  // The values after the method are the SSL flag 1, no host, port 0, 4 extra buffers and the pool
  // flag 1, then the two pointers and no mode name.
  ASSERT_EQ(setCommInfo(&comm, options, 3, 1, nullptr, 0, 4, 1, &current, &owns, nullptr), 0);
  EXPECT_EQ(comm.sslFlag, 1);
  EXPECT_EQ(comm.extraBuffers, 4);
  EXPECT_EQ(comm.shmPoolFlag, 1);
  // The object keeps the address of the caller's variable, not its value, so that variable has to
  // outlive its use.
  EXPECT_EQ(comm.currentBuffer, &current);
  EXPECT_STREQ(comm.commInfo.shm.queueName, "queue");
  EXPECT_EQ(comm.commInfo.shm.port, 1510);
  EXPECT_EQ(comm.commInfo.shm.clientOwnsBuffers, &owns);

  // setCommInfo accepts the named pipe although commLoad refuses it while the journal road is off.
  ASSERT_EQ(set(2, nullptr, 0), 0);
  EXPECT_STREQ(comm.commInfo.np.pipeName, "/tmp/pipe");

  ASSERT_EQ(set(5, nullptr, 0), 0);
  EXPECT_STREQ(comm.commInfo.kvd.modeName, "VS_LANFreeMode");
  ASSERT_EQ(setCommInfo(&comm, options, 5, 0, nullptr, 0, 0, 0, nullptr, nullptr, "VS_Other"), 0);
  EXPECT_STREQ(comm.commInfo.kvd.modeName, "VS_Other");
}

TEST_F(CommInfoTest, UnknownMethodGives156AndLeavesTheBlockUntouched) {
  ASSERT_EQ(set(1, nullptr, 0), 0);
  // Taken after a valid fill, so that a refused call which clears the block is caught as well as
  // one that writes to it.
  commInfo_t before = comm.commInfo;
  for (uint16_t method : {0, 4, 7}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(set(method, "changed", 99), 156);
    EXPECT_EQ(memcmp(&before, &comm.commInfo, sizeof before), 0);
  }
}

TEST_F(CommInfoTest, TcpOptionIdsReadAndWriteOneFieldEach) {
  ASSERT_EQ(commLoad(&comm, 1), 0);
  struct Number {
    uint8_t id;
    int32_t TcpCommInfo::*field;
  };
  const Number numbers[] = {{0, &TcpCommInfo::serverPort}, {1, &TcpCommInfo::clientPort},
                            {2, &TcpCommInfo::windowSize}, {3, &TcpCommInfo::debug},
                            {4, &TcpCommInfo::noDelay},    {5, &TcpCommInfo::buffSize}};
  for (const Number& n : numbers) {
    SCOPED_TRACE(int(n.id));
    // Each id gets its own value, 7002 for id 2, so a write to the wrong field cannot pass as the
    // right one.
    int32_t value = 7000 + n.id;
    EXPECT_EQ(commSetCommOption(&comm, n.id, &value), 1);
    EXPECT_EQ(comm.commInfo.tcp.*n.field, value);
    int32_t back = 0;
    EXPECT_EQ(commGetCommOption(&comm, n.id, &back), 1);
    EXPECT_EQ(back, value);
  }
  char text[80] = "host.example";
  EXPECT_EQ(commSetCommOption(&comm, 7, text), 1);
  EXPECT_STREQ(comm.commInfo.tcp.serverAddress, "host.example");
  EXPECT_EQ(commSetCommOption(&comm, 8, const_cast<char*>("client.example")), 1);
  EXPECT_STREQ(comm.commInfo.tcp.clientAddress, "client.example");
  // ICSSNAME keeps 8 characters.
  EXPECT_EQ(commSetCommOption(&comm, 6, const_cast<char*>("ABCDEFGHIJ")), 1);
  EXPECT_STREQ(comm.commInfo.tcp.icssName, "ABCDEFGH");
  // Fills the buffer so that each byte the call writes shows; the x left in the ninth place proves
  // that no terminator follows the name.
  memset(text, 'x', sizeof text);
  EXPECT_EQ(commGetCommOption(&comm, 6, text), 1);
  EXPECT_EQ(std::string(text, 9), "ABCDEFGHx");  // exactly 8 bytes copied

  int32_t value = 5;
  EXPECT_EQ(commSetCommOption(&comm, 9, &value), 0);
  EXPECT_EQ(commGetCommOption(&comm, 9, &value), 0);
  EXPECT_EQ(value, 5);
}

TEST_F(CommInfoTest, CopyCommCarriesTheStateAndTheBlock) {
  ASSERT_EQ(set(1, nullptr, 0), 0);
  comm.ipv4Socket = 42;
  comm.ipv4InUse = 1;
  comm.tcp.port = 1234;
  comm.tcp.open = 1;
  Comm_p to;
  commNewCommLoad(&to);
  commCopyComm(&comm, &to);
  EXPECT_EQ(to.ipv4Socket, 42);
  EXPECT_EQ(to.ipv4InUse, 1);
  EXPECT_EQ(to.tcp.port, 1234);
  EXPECT_EQ(to.tcp.open, 1);
  EXPECT_EQ(memcmp(&to.commInfo, &comm.commInfo, sizeof comm.commInfo), 0);
  comm.ipv4Socket = -1;  // the copy owns it now (a pretend descriptor)
}

// ---- The buffer pool ------------------------------------------------------------

TEST_F(CommLoaderTest, SecondOpenFiltersDeathTokensAndOnlyTracesAShortfall) {
  Comm_p comm;
  commNewCommLoad(&comm);
  // The pool gets the requested 2 buffers plus this 1, hence 3 entries and the 3 in the traced
  // shortfall below.
  comm.extraBuffers = 1;
  ASSERT_EQ(allocateBufferPool(&comm, 2), 0);
  fifoObject* queue = comm.freeBufQueue;
  ASSERT_EQ(fifoQreturnNumEntries(queue), 3u);

  // The last close left a death token behind, and one buffer is out.
  uint8_t* out = comGetBuff(&comm);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fifoQinsert(queue, kDeathToken), 0);
  ASSERT_EQ(fifoQinsert(queue, nullptr), 0);
  // The queue now holds two buffers, a token and a null; the flags are on only around the call
  // whose trace is checked.
  TR_COMM = 1;
  TR_COMMDETAIL = 1;
  // Reopening an existing pool removes the two entries that are not buffers, finds 2 where 3
  // belong and still gives 0.
  EXPECT_EQ(allocateBufferPool(&comm, 2), 0);
  TR_COMM = 0;
  TR_COMMDETAIL = 0;
  EXPECT_EQ(comm.freeBufQueue, queue);
  EXPECT_EQ(fifoQreturnNumEntries(queue), 2u);  // nothing added
  // Takes an entry, checks it and puts it back, so the count is the same afterwards and the pool
  // can still be freed whole.
  for (int i = 0; i < 2; ++i) {
    void* item = nullptr;
    ASSERT_EQ(fifoQFlushing(queue, &item), 0);
    EXPECT_NE(item, nullptr);
    EXPECT_NE(item, kDeathToken);
    fifoQinsert(queue, item);
  }
  EXPECT_NE(trace_test::consoleText().find("Filtering out DEATHTOKENs from freeBufQueue"),
            std::string::npos);
  EXPECT_NE(trace_test::consoleText().find("Got 2 buffers in queue instead of 3"),
            std::string::npos);
  // The buffer that was out goes back first, so that the pool is complete when it is freed.
  comRetBuff(&comm, out);
  deallocateBufferPool(&comm);
  EXPECT_EQ(comm.freeBufQueue, nullptr);
}

TEST_F(CommLoaderTest, KeepPoolFlagLeavesQueueAndBuffersAlone) {
  Comm_p comm;
  commNewCommLoad(&comm);
  ASSERT_EQ(allocateBufferPool(&comm, 2), 0);
  fifoObject* queue = comm.freeBufQueue;
  uint8_t* buffer = comGetBuff(&comm);
  ASSERT_NE(buffer, nullptr);
  // Marks the memory so that the later read can tell it was kept.
  buffer[0] = 0x5A;
  comRetBuff(&comm, buffer);
  // With the flag set the call below must free nothing, and the queue keeps both buffers.
  comm.keepPool = 1;
  deallocateBufferPool(&comm);
  EXPECT_EQ(comm.freeBufQueue, queue);
  ASSERT_EQ(fifoQreturnNumEntries(queue), 2u);
  EXPECT_EQ(comGetBuff(&comm), buffer);  // still ours to use: returned at the front
  EXPECT_EQ(buffer[0], 0x5A);
  comRetBuff(&comm, buffer);
  comm.keepPool = 0;
  deallocateBufferPool(&comm);
  EXPECT_EQ(comm.freeBufQueue, nullptr);
}

}  // namespace
