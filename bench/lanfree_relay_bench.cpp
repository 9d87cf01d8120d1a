// The LAN-free relay's data path: 1 GiB of 1 MiB ExtData verbs from an
// in-process client through the relay to a storage agent, against the same
// verbs sent straight on a TCP/IP session. The agent and the server are
// loopback peers that answer the relay's logon and drain what follows.
// Prints MB/s (10^6 bytes per second) and process CPU seconds of each, and
// the ratio of the relay's rate to the direct one (1: no cost), from one run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/comm/tcp_method.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/platform/big_endian.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/verbs/client_info.h"
#include "common/vserver/lanfree_protocol.h"
#include "common/vserver/vs_session.h"

namespace {

using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::shortVerb;
using verb_test::VerbPeer;

constexpr uint32_t kVerbBytes = 1048576;
constexpr uint64_t kTotalBytes = uint64_t{1} << 30;
constexpr int kWaitMs = 30000;

Bytes one(uint32_t v) { return Bytes(1, static_cast<char>(v)); }
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
Bytes zeros(size_t n) { return Bytes(n, '\0'); }

Bytes ref(Bytes* data, const Bytes& text) {
  Bytes r = two(static_cast<uint32_t>(data->size())) + two(static_cast<uint32_t>(text.size()));
  *data += text;
  return r;
}

Bytes identifyResp() {
  Bytes d;
  Bytes fixed = one(102) + one(21) + zeros(7) + ref(&d, "PEER") + ref(&d, "Linux") + two(6) +
                two(1) + two(5) + two(0) + Bytes(1, '\x60') + zeros(15);
  return shortVerb(0x1E, fixed + d);
}

Bytes signOnAnswers() {
  Bytes d;
  Bytes fixed = ref(&d, "Linux86") + one(0) + one(2) + one(3) + one(3) + one(1) + one(2) + one(2) +
                one(0) + two(40);
  return shortVerb(0x1F, zeros(25)) + shortVerb(0x1C, fixed + d);
}

Bytes policyItem(uint16_t code, const Bytes& body) {
  return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
}

// One class, number 2, whose backup copy group goes LAN-free.
Bytes lanFreePolicy() {
  Bytes group = policyItem(4010, "STANDARD") + policyItem(4020, four(20)) +
                policyItem(4120, one(1));
  Bytes items = policyItem(3000, policyItem(3010, "LANCL") + policyItem(3020, four(2)) +
                                     policyItem(4000, group));
  return shortVerb(0xA1, two(0) + two(static_cast<uint32_t>(items.size())) + items);
}

// Reads whole verbs from the peer until bytes of ExtData have come; false
// when the peer stopped first.
bool drain(VerbPeer& peer, uint64_t bytes) {
  uint64_t seen = 0;
  while (seen < bytes) {
    Bytes verb = peer.readVerb(kWaitMs);
    if (verb.size() < 12) return false;
    if (GetFour(reinterpret_cast<const uint8_t*>(verb.data()) + 4) == 0x100) seen += verb.size();
  }
  return true;
}

double cpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  double seconds = 0;
  double cpu = 0;
  bool ok = false;
};

std::vector<uint8_t> extData() {
  std::vector<uint8_t> verb(kVerbBytes, 0x5A);
  verb[0] = 0;
  verb[1] = 0;
  verb[2] = 8;
  verb[3] = 0xA5;
  SetFour(verb.data() + 4, 0x100);
  SetFour(verb.data() + 8, kVerbBytes);
  return verb;
}

// The reference: the verbs on a TCP/IP session of the virtual server's own,
// as the relay's outbound session sends them.
Figures direct(const std::vector<uint8_t>& verb) {
  Figures f;
  VerbPeer sink;
  int pool = vltpCreate(64, __FILE__, __LINE__);
  Comm_p* comm = commNewCommMethod(pool);
  commLoad(comm, kCommMethodTcpIp);
  TcpCommInfo block{};
  block.serverPort = sink.port();
  strcpy(block.serverAddress, "127.0.0.1");
  block.windowSize = 65536;
  block.buffSize = 32768;
  block.noDelay = 1;
  TcpLoadCommObjOptions(comm, &block);
  comm->largeBufferFlag = 1;
  fifoObject* buffers = newfifoObject();
  std::vector<uint8_t*> owned;
  for (int i = 0; i < 4; ++i) {
    owned.push_back(static_cast<uint8_t*>(vltMalloc(kCommBufferSize, __FILE__, __LINE__)));
    fifoQinsert(buffers, owned.back());
  }
  uint8_t* cell = nullptr;
  {
    DccVirtualServerSession sess(comm, 1048576);
    sess.lendBuffers(buffers, &cell);
    sess.sessInit();
    auto accepted = std::async(std::launch::async, [&] { return sink.acceptOne(kWaitMs); });
    if (sess.sessOpen() == 0 && accepted.get() >= 0) {
      auto drained = std::async(std::launch::async, [&] { return drain(sink, kTotalBytes); });
      double cpu0 = cpuSeconds();
      auto start = std::chrono::steady_clock::now();
      bool sent = true;
      for (uint64_t n = 0; n < kTotalBytes / kVerbBytes && sent; ++n) {
        uint8_t* b = sess.getSessionBuffer();
        memcpy(b, verb.data(), verb.size());
        sent = sess.sessSendVerb(b) == 0 && sess.sessFlush() == 0;
      }
      f.ok = drained.get() && sent;
      f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      f.cpu = cpuSeconds() - cpu0;
    }
    sess.sessClose();
  }
  deletefifoObject(buffers);
  for (uint8_t* b : owned) vltFree(b, __FILE__, __LINE__);
  vltpDestroy(pool, __FILE__, __LINE__);
  return f;
}

// The relay: an in-process client signed on through it, one LAN-free
// transaction, the verbs as its data.
Figures relayed(const std::vector<uint8_t>& verb) {
  Figures f;
  VerbPeer server;
  VerbPeer agent;
  Comm_p listener, client, accepted;
  uint8_t* clientCell = nullptr;
  psSetThreadMode(1);
  if (KvdInit(kCommMethodInProcess) != 0) return f;
  for (Comm_p* c : {&listener, &client, &accepted}) {
    commNewCommLoad(c);
    KvdLoadOptions(&c->commInfo.kvd);
    KvdLoadCommObjOptions(c, const_cast<char*>("VS_LanFreeBench"));
  }
  client.currentBuffer = &clientCell;
  commMutexInit();
  commInitGlobalFuncTable();
  Comm_p* inbound = &accepted;
  if (commLoad(&accepted, kCommMethodInProcess) != 0 || KvdInitInbound(&listener, 0) != 0 ||
      KvdOpen(&client) != 0 || KvdAcceptInbound(&listener, &inbound, 0, 0, 0) != 0)
    return f;
  auto sess = std::make_unique<DccVirtualServerSession>(&accepted, 1048576);
  sess->sessInit();
  sess->sessSetOpenState();
  auto relay = std::make_unique<DccVsLanFreeProtocol>();
  auto run = std::async(std::launch::async, [&] { return relay->ExecuteProtocol(sess.get()); });
  // What the relay sends the client is read and dropped.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      uint8_t* b = nullptr;
      if (KvdRecvBuff(&client, &b) != 0 || b == nullptr) return;
      clientCell = nullptr;
      comRetBuff(&client, b);
    }
  });
  auto send = [&](const Bytes& v) {
    uint8_t* b = comGetBuff(&client);
    memcpy(b, v.data(), v.size());
    return KvdWrite(&client, b, static_cast<uint32_t>(v.size())) == 0;
  };
  lanFreeOptions o{};
  o.lanFreeCommMethod = 1;
  o.lanFreeTcpPort = agent.port();
  strcpy(o.lanFreeTcpServerAddress, "127.0.0.1");
  o.commMethod = 1;
  o.tcpWindowSize = 65536;
  o.tcpBuffSize = 32768;
  o.tcpNoDelay = 1;
  Bytes d;
  Bytes fixed = one(2) + ref(&d, "secret") +
                ref(&d, Bytes(reinterpret_cast<const char*>(&o), sizeof o)) + zeros(16);
  bool ok = send(shortVerb(0x1D, "")) && send(extendedVerb(0x10003, fixed + d)) &&
            agent.acceptOne(kWaitMs) >= 0;
  // The agent's Identify and QueryConfig, then its SignOff.
  ok = ok && agent.readVerb(kWaitMs).size() == 4 && agent.sendBytes(identifyResp());
  Bytes d2;
  Bytes qc = one(1) + ref(&d2, "127.0.0.1") + ref(&d2, std::to_string(server.port())) +
             ref(&d2, "AGENT1") + zeros(16);
  ok = ok && agent.readVerb(kWaitMs).size() > 0 && agent.sendBytes(extendedVerb(0x9300, qc + d2));
  ok = ok && agent.readVerb(kWaitMs).size() == 4 && server.acceptOne(kWaitMs) >= 0;
  ok = ok && server.readVerb(kWaitMs).size() == 4 && server.sendBytes(identifyResp());
  // The client's sign-on, authentication off; the policy of a LAN-free class.
  Bytes sd;
  Bytes so = one('f') + ref(&sd, "Linux86") + one(4) + one(2) + ref(&sd, "NODE1") +
             ref(&sd, "root") + one(1) + ref(&sd, "AMENG") + "*?" + zeros(16);
  ok = ok && send(shortVerb(0x1A, so + sd)) && server.readVerb(kWaitMs).size() > 0;
  ok = ok && server.sendBytes(signOnAnswers());
  ok = ok && send(shortVerb(0xA0, two(0) + two(5) + "NODE1")) &&
       server.readVerb(kWaitMs).size() > 0 && server.sendBytes(lanFreePolicy());
  // Give the server listener time to load the policy before the transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ok = ok && send(shortVerb(0x12, "")) &&
       send(shortVerb(0x8D, zeros(13) + four(20) + four(2) + zeros(10)));
  // The relay's logon on the agent.
  agent.closeConnection();
  ok = ok && agent.acceptOne(kWaitMs) >= 0 && agent.readVerb(kWaitMs).size() == 4 &&
       agent.sendBytes(identifyResp()) && agent.readVerb(kWaitMs).size() > 0 &&
       agent.readVerb(kWaitMs).size() > 0 &&
       agent.sendBytes(signOnAnswers() + shortVerb(0x3B, zeros(14) + one(1) + one(1) + zeros(24)));
  ok = ok && agent.readVerb(kWaitMs).size() == 4 && agent.readVerb(kWaitMs).size() > 0;
  if (ok) {
    auto drained = std::async(std::launch::async, [&] { return drain(agent, kTotalBytes); });
    double cpu0 = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    bool sent = true;
    for (uint64_t n = 0; n < kTotalBytes / kVerbBytes && sent; ++n) {
      uint8_t* b = comGetBuff(&client);
      memcpy(b, verb.data(), verb.size());
      sent = KvdWrite(&client, b, kVerbBytes) == 0;
    }
    f.ok = drained.get() && sent;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = cpuSeconds() - cpu0;
  }
  server.closeConnection();
  agent.closeConnection();
  KvdAbort(&client);
  run.wait();
  relay.reset();
  reading = false;
  reader.join();
  auto closing = std::async(std::launch::async, [&] { return KvdClose(&client); });
  sess->sessClose();
  closing.wait();
  sess.reset();
  deallocateBufferPool(&client);
  KvdTerminateInbound(&listener);
  KvdEnd(kCommMethodInProcess);
  return f;
}

}  // namespace

int main() {
  std::vector<uint8_t> verb = extData();
  Figures straight = direct(verb);
  Figures relay = relayed(verb);
  auto rate = [](const Figures& f) { return f.seconds > 0 ? kTotalBytes / f.seconds / 1e6 : 0.0; };
  printf("1 GiB in 1 MiB ExtData verbs\n");
  printf("  %-28s %10.1f MB/s %8.2f s CPU%s\n", "direct TCP/IP session", rate(straight),
         straight.cpu, straight.ok ? "" : "  (incomplete)");
  printf("  %-28s %10.1f MB/s %8.2f s CPU%s\n", "through the LAN-free relay", rate(relay),
         relay.cpu, relay.ok ? "" : "  (incomplete)");
  if (rate(straight) > 0)
    printf("  relay / direct MB/s %.2f, CPU %.2f\n", rate(relay) / rate(straight),
           straight.cpu > 0 ? relay.cpu / straight.cpu : 0.0);
  return 0;
}
