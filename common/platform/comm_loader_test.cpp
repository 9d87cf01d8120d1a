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
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"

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
const Slots kEmpty = {};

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
    commInitGlobalFuncTable();
    traceToConsole();
    TR_ENTER = 1;
  }
  void TearDown() override {
    TR_ENTER = 0;
    commInitGlobalFuncTable();
    trace_test::TraceCase::TearDown();
  }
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
    commLoad(&comm, row.method);
    expectSlots(comm.method, *row.slots);
    EXPECT_EQ(comm.methodNumber, row.method);
    EXPECT_EQ(comm.method.load, sentinelLoad);
    EXPECT_EQ(comm.method.writeAsync, sentinelWrite);
  }
}

TEST_F(CommLoaderTest, OtherMethodsAreRefusedWithEmptySlotsAndNoHooks) {
  for (uint16_t method : {0, 2, 4, 7, 65535}) {
    SCOPED_TRACE(method);
    Comm_p comm;
    commNewCommLoad(&comm);
    comm.methodNumber = 42;
    commLoad(&comm, 1);  // a full table first, which the refusal empties
    comm.methodNumber = 42;
    mark(comm);
    EXPECT_EQ(commLoad(&comm, method), 156);
    expectSlots(comm.method, kEmpty);
    EXPECT_EQ(comm.methodNumber, 42);
    EXPECT_EQ(comm.method.load, sentinelLoad);
    if (method < kCommMethodRows) {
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

TEST_F(CommLoaderTest, FailedInitialisationIsReturnedAndTriedAgainByTheNextLoad) {
  // The in-process queue is not built yet: its initialisation fails.
  Comm_p comm;
  commNewCommLoad(&comm);
  EXPECT_EQ(commLoad(&comm, 5), 156);
  EXPECT_EQ(commInstallGlobalFunc(5, kCommGlobalInit, ShmInit), 1);  // nothing was left there
  commRemoveGlobalFunc(5, kCommGlobalInit);
  EXPECT_EQ(commLoad(&comm, 5), 156);
  expectSlots(comm.method, kKvd);
}

TEST_F(CommLoaderTest, TwoThreadsLoadingAMethodForTheFirstTimeInitialiseItOnce) {
  constexpr int kThreads = 8;
  std::vector<Comm_p> comms(kThreads);
  std::vector<int> results(kThreads, -1);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    commNewCommLoad(&comms[i]);
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      results[i] = commLoad(&comms[i], 1);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int rc : results) EXPECT_EQ(rc, 0);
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

}  // namespace
