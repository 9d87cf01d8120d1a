// One large object through the client API library (1 GiB unless
// VLT_API_SEND_BENCH_MB says otherwise): plain, LZW, DES, AES and LZW then
// AES, with classic and large verbs, caller buffers of 4 KiB and 1 MiB, and
// the library's own buffers; to a loopback peer that drops the verbs and
// answers Ping, Confirm and EndTxn, and to vltserver (each transaction
// aborted, so that the data directory does not fill). Beside them write(2)
// of the same bytes to a loopback socket. Then 16 threads sending 1 KiB
// objects on handles of their own to vltserver, against one thread.
// Figures: MB/s, CPU seconds of the sending thread per GiB, the ratio of
// ours to the baseline's time (above 1: ours is slower); objects per second.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/api_bench_support.h"
#include "bench/loopback_bench_support.h"
#include "bench/vltserver_bench_support.h"
#include "common/comm/crypto.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_table.h"
#include "libraries/api/api_handle_test_support.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"
#include "libraries/api/vltapi.h"

namespace {

using loopback_bench::LoopbackPeer;

using loopback_bench::now;
using loopback_bench::threadCpu;

std::vector<char> sourceBlock() { return loopback_bench::mixedBlock<char>(); }

// One configuration to measure. The loopback run applies it straight to the handle and its
// options; the vltserver run turns it into vlt.sys lines and sign-on fields, so a new setting has
// to be added to both ways.
struct Row {
  const char* name;
  int compress;
  // 0 is no encryption. Otherwise the 0x40 bit decides: 0xC2 has it and becomes AES128 with a
  // generated key, 0x81 lacks it and becomes DES56 with the user's key.
  uint8_t encryption;  // the handle's settings byte
  int largeVerbs;
  uint32_t bufferSize;  // 0: the library's buffers
};

// A handle over the loopback peer's session, as a sign-on leaves it.
vltHandle_t loopbackHandle(Sess_o* sess, const Row& row) {
  // Compression is set before the handle is made from the options. A result of 0 means that no
  // handle could be made.
  auto* options = new clientOptions(CLBackup);
  options->compression = row.compress;
  S_DSANCHOR* a = api_handle_test::handleOver(sess, options, "/bench");
  if (a == nullptr) return 0;
  DSDATA* d = a->dsData;
  api_handle_test::serverSettings(sess, 3, 256);
  if (row.encryption != 0) {
    // Encryption needs an include rule as well as a key; this pattern covers the /bench/dir/big
    // that sendObject sends.
    options->optValidateOptionCL("/bench/.../*", "INCLUDE.ENCRYPTION", 0, 1, kOptSrcFile);
    d->encryptionChoice = row.encryption;
    strcpy(d->encryptionKey, "bench key");
    strcpy(d->generatedKey, "bench generated key");
  }
  if (row.bufferSize == 0) api_handle_test::useBuffers(d, 2);
  return a->handle;
}

// The structure starts zeroed, so the unused fields are empty strings, and snprintf cuts a long ll
// to fit. smallObjects overwrites hl afterwards.
kvdObjName benchName(const char* ll) {
  kvdObjName n{};
  strcpy(n.fs, "/bench");
  strcpy(n.hl, "/dir");
  snprintf(n.ll, sizeof n.ll, "%s", ll);
  n.objType = 1;
  return n;
}

// rc keeps the first failure of the sequence, and end holds what kvdEndSendObjEx reported about
// compression and encryption.
struct Outcome {
  int16_t rc = 0;
  double seconds = 0, cpu = 0;
  kvdEndSendObjExOut_t end{};
};

// One object of bytes through the handle, bound already (loopback) or by
// kvdBindMC (vltserver), in a transaction ended with vote.
Outcome sendObject(vltHandle_t h, const Row& row, uint64_t bytes, const std::vector<char>& block,
                   bool bindByServer, uint8_t vote) {
  // The calls follow the order the API asks for: begin the transaction, bind, send the object's
  // attributes, send its data, end the object, end the transaction. The time spans all of it,
  // including the wait for the peer's answer to the end of the transaction.
  Outcome o;
  const double t0 = now(), c0 = threadCpu();
  if ((o.rc = kvdBeginTxn(h)) != 0) return o;
  kvdObjName name = benchName("/big");
  if (bindByServer) {
    kvdMcBindKey key{};
    key.stVersion = 1;
    if ((o.rc = kvdBindMC(h, &name, stBackup, &key)) != 0) return o;
  } else {
    // The loopback peer does not answer a bind, so the state kvdBindMC would leave is written into
    // the handle directly: the name, its delimiter and the bound state. This comes after
    // kvdBeginTxn, as the state is one inside a transaction.
    S_DSANCHOR* a = nullptr;
    anFindAnchor(h, &a);
    a->dsData->bindBlock->name = name;
    a->dsData->bindBlock->name.dirDelimiter = '/';
    a->dsData->state = stInTxnBound;
  }
  kvdObjAttr attr{};
  attr.stVersion = 3;
  // The size is split into a high and a low half: 1 GiB gives 0 and 1,073,741,824, 5 GiB gives 1
  // and 1,073,741,824.
  attr.sizeEstimate = {static_cast<uint32_t>(bytes >> 32), static_cast<uint32_t>(bytes)};
  if ((o.rc = kvdSendObj(h, stBackup, nullptr, &name, &attr, nullptr)) != 0) return o;
  uint64_t done = 0;
  while (done < bytes && o.rc == 0) {
    if (row.bufferSize == 0) {
      kvdRequestBufferIn_t in{1, h};
      kvdRequestBufferOut_t out{};
      out.stVersion = 1;
      if ((o.rc = kvdRequestBuffer(&in, &out)) != 0) break;
      // The library decides how large its buffer is; only the last one is filled in part.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes - done, out.bufferLen));
      // The buffer may be longer than the block, so the block is repeated until n bytes are there.
      // This copying is part of the measured time, as a caller would have to fill the buffer too.
      for (uint32_t at = 0; at < n;) {
        const uint32_t piece = std::min<uint32_t>(n - at, static_cast<uint32_t>(block.size()));
        memcpy(out.dataPtr + at, block.data(), piece);
        at += piece;
      }
      kvdSendBufferDataIn_t send{1, h, out.bufferHandle, out.dataPtr, n};
      o.rc = kvdSendBufferData(&send);
      done += n;
    } else {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes - done, row.bufferSize));
      // The second remainder keeps offset + n inside the block. With a block of 10 bytes and n =
      // 4, done = 8 gives 8 % 7 = 1, so bytes 1 to 4 are sent. It needs n to be no larger than the
      // block.
      DataBlk b{2, n, 0, const_cast<char*>(block.data()) + (done % block.size()) % (block.size() - n + 1), 0};
      o.rc = kvdSendData(h, &b);
      done += b.numBytes;
      // Success without progress would repeat the same call forever, so it is turned into an
      // error.
      if (o.rc == 0 && b.numBytes == 0) o.rc = -1;
    }
  }
  kvdEndSendObjExIn_t in{1, h};
  o.end.stVersion = 2;
  // Object and transaction are ended even after a failed send, so that the handle is not left in
  // the middle of one. The earlier error is kept over the code from here.
  int16_t endRc = kvdEndSendObjEx(&in, &o.end);
  if (o.rc == 0) o.rc = endRc;
  uint16_t reason = 0;
  int16_t txnRc = kvdEndTxn(h, vote, &reason);
  // With vote 2 the transaction is meant to be aborted, so its code does not count as a failure of
  // the row.
  if (o.rc == 0 && vote == 1) o.rc = txnRc;
  o.seconds = now() - t0;
  o.cpu = threadCpu() - c0;
  return o;
}

// The rate is of the bytes handed in, before compression, and the baseline is the plain socket
// write of as many bytes.
void printRow(const char* where, const Row& row, uint64_t bytes, const Outcome& o, double baseline) {
  const double gib = bytes / 1073741824.0;
  printf("  %-10s %-12s %-7s %-8s %8.1f MB/s  %6.2f CPU s/GiB  compressed %u  encryption %2u  rc %d  vs write %.2f\n",
         where, row.name, row.largeVerbs ? "large" : "classic",
         row.bufferSize == 0 ? "library" : row.bufferSize == 4096 ? "4 KiB" : "1 MiB", bytes / 1e6 / o.seconds,
         o.cpu / gib, o.end.objCompressed, o.end.encryptionType, o.rc, o.seconds / baseline);
}

// vlt.sys for a row: the server, and the options that choose its framing.
void writeSystemOptions(const std::string& dir, int port, const Row& row) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the next sign-on reads it. It replaces the vlt.sys that install wrote.
  std::ofstream(dir + "/vlt.sys") << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n"
                                  << "  TCPPORT " << port << "\n  NODENAME ALPHA\n"
                                  << "  COMPRESSION " << (row.compress ? "YES" : "NO") << "\n"
                                  << "  LARGECOMMBUFFERS " << (row.largeVerbs ? "YES" : "NO") << "\n"
                                  << (row.encryption == 0 ? ""
                                      : (row.encryption & 0x40) != 0
                                          ? "  ENCRYPTIONTYPE AES128\n  ENCRYPTKEY GENERATE\n"
                                          : "  ENCRYPTIONTYPE DES56\n  ENCRYPTKEY PROMPT\n")
                                  << (row.encryption != 0 ? "  INCLUDE.ENCRYPTION /bench/.../*\n" : "");
}

int16_t serverHandle(const Row& row, vltHandle_t* h) {
  static kvdApiVersionEx version = api_bench::libraryVersion();
  kvdInitExIn_t in{};
  in.stVersion = 4;
  in.apiVersion = &version;
  in.nodePassword = "SECRET1";
  // Only DES passes a key of the caller's, matching ENCRYPTKEY PROMPT in vlt.sys; for AES the file
  // says GENERATE and no key is given.
  const bool userKey = row.encryption != 0 && (row.encryption & 0x40) == 0;
  in.bEncryptKeyEnabled = userKey ? 1 : 0;
  in.encryptionKey = userKey ? "bench key" : nullptr;
  in.useKvdBuffers = row.bufferSize == 0 ? 1 : 0;
  in.numKvdBuffers = row.bufferSize == 0 ? 2 : 0;
  kvdInitExOut_t out{};
  out.stVersion = 2;
  int16_t rc = kvdInitEx(h, &in, &out);
  if (rc != 0) return rc;
  kvdRegFSData reg{};
  reg.stVersion = 1;
  reg.fsName = "/bench";
  reg.fsType = "BENCH";
  rc = kvdRegisterFS(*h, &reg);
  // 2062 counts as success: each row registers the same /bench, so the later ones find it already
  // there.
  return rc == 2062 ? 0 : rc;
}

// count objects of 1 KiB on a handle of its own, in transactions of 200.
int smallObjects(int count) {
  vltHandle_t h = 0;
  if (api_bench::startSession(&h) != 0) return -1;
  std::string data(1024, 'k');
  int sent = 0;
  // Shared by all calls in the process, so no two workers use the same names, not even across the
  // run with one thread and the run with 16.
  static std::atomic<int> serial{0};
  const int me = serial++;
  while (sent < count) {
    if (kvdBeginTxn(h) != 0) break;
    // With the default of 2,000 objects a thread, this makes ten transactions. sent moves on only
    // after an object has gone through all three calls.
    for (int i = 0; i < 200 && sent < count; ++i, ++sent) {
      char ll[64];
      snprintf(ll, sizeof ll, "/t%d_%d", me, sent);
      kvdObjName name = benchName(ll);
      strcpy(name.hl, "/small");
      kvdMcBindKey key{};
      key.stVersion = 1;
      kvdObjAttr attr{};
      attr.stVersion = 3;
      attr.sizeEstimate.lo = 1024;
      // The whole content goes along with kvdSendObj, so no kvdSendData call is needed.
      DataBlk b{2, 1024, 0, data.data(), 0};
      if (kvdBindMC(h, &name, stBackup, &key) != 0 || kvdSendObj(h, stBackup, nullptr, &name, &attr, &b) != 0 ||
          kvdEndSendObj(h) != 0)
        break;
    }
    uint16_t reason = 0;
    if (kvdEndTxn(h, 1, &reason) != 0) break;
  }
  kvdTerminate(h);
  return sent;
}

}  // namespace

int main() {
  // A write to a peer that has gone then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* mbText = getenv("VLT_API_SEND_BENCH_MB");
  const uint64_t bytes = (mbText != nullptr ? strtoull(mbText, nullptr, 10) : 1024) << 20;
  const char* objText = getenv("VLT_API_SEND_BENCH_OBJECTS");
  const int perThread = objText != nullptr ? atoi(objText) : 2000;

  vltserver_bench::BenchDir dir("api_send_bench");
  const std::string data = dir.path + "/data";
  vltserver_bench::Server child;
  // Stays 0 when the node cannot be registered or the server does not start; the loopback rows
  // still run then.
  int port = 0;
  if (vltserver_bench::runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", data, "ALPHA",
                                   "--password-file", "-"},
                                  "SECRET1\n") == 0)
    port = api_bench::startOnOptionsPort(child, data);
  const std::string install = dir.path + "/install";
  kvdEnvSetUp setUp{};
  setUp.stVersion = 4;
  // install comes first, because it sets the environment through which kvdSetUp finds its files.
  // Without a server, port 1 merely keeps vlt.sys valid.
  if (!api_bench::install(install, port != 0 ? port : 1) || kvdSetUp(1, &setUp) != 0) {
    printf("the library did not set up\n");
    return 1;
  }
  static std::string zcx = std::string(VLT_BIN_DIR);
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = zcx.data();
  if (zcxGlobalInit() != 0) printf("(the crypto library did not load: AES rows fail)\n");
  // Loaded; the clean-up frees the flags' texts, which are not the library's.
  TEST_LOCALZCX.on = 0;
  TEST_LOCALZCX.text = nullptr;

  const std::vector<char> block = sourceBlock();
  // Measured once and used as the baseline of every row, loopback and vltserver alike.
  const double socketTime = loopback_bench::socketWriteSeconds(bytes);
  printf("One object of %llu MiB; write(2) of as many bytes to a loopback socket: %.1f MB/s\n",
         static_cast<unsigned long long>(bytes >> 20), bytes / 1e6 / socketTime);
  std::vector<Row> rows;
  const struct {
    const char* name;
    int compress;
    uint8_t encryption;
  } kinds[] = {{"plain", 0, 0}, {"LZW", 1, 0}, {"DES", 0, 0x81}, {"AES", 0, 0xC2}, {"LZW + AES", 1, 0xC2}};
  // Five kinds with two verb sizes and two buffer sizes make 20 rows; the two for the library's
  // buffers bring it to 22.
  for (const auto& k : kinds)
    for (int large : {0, 1})
      for (uint32_t buffer : {4096u, 1u << 20})
        rows.push_back({k.name, k.compress, k.encryption, large, buffer});
  rows.push_back({"plain", 0, 0, 1, 0});
  rows.push_back({"plain", 0, 0, 0, 0});
  for (const Row& row : rows) {
    clientOptions options(CLBackup);
    LoopbackPeer peer;
    if (!peer.open(&options, row.largeVerbs)) return 1;
    // The session passes from the peer to the handle. The handle is deleted inside the loop body,
    // while the peer still exists to serve the connection.
    vltHandle_t h = loopbackHandle(peer.release(), row);
    Outcome o = sendObject(h, row, bytes, block, false, 1);
    printRow("loopback", row, bytes, o, socketTime);
    anDeleteAnchor(h);
  }
  if (port == 0) {
    printf("no vltserver: its rows are left out\n");
    return 0;
  }
  for (const Row& row : rows) {
    // Has to come before serverHandle, since the sign-on picks up the row's options from this
    // file.
    writeSystemOptions(install, port, row);
    vltHandle_t h = 0;
    int16_t rc = serverHandle(row, &h);
    if (rc != 0) {
      printf("  vltserver  %-12s start rc %d\n", row.name, rc);
      continue;
    }
    Outcome o = sendObject(h, row, bytes, block, true, 2);
    printRow("vltserver", row, bytes, o, socketTime);
    kvdTerminate(h);
  }
  // Puts the plain vlt.sys back, so that the small objects run without the last row's compression
  // and framing lines.
  api_bench::install(install, port);

  double rates[2] = {0, 0};
  // Each thread sends perThread objects, so 16 threads send 16 times as many in all. Sign-on and
  // sign-off are inside the time, and a worker without a session adds 0 and not its -1.
  for (int threads : {1, 16}) {
    std::vector<std::thread> workers;
    std::atomic<int> total{0};
    const double t = now();
    for (int i = 0; i < threads; ++i)
      workers.emplace_back([&] { total += std::max(0, smallObjects(perThread)); });
    for (auto& w : workers) w.join();
    const double seconds = now() - t;
    printf("%2d thread%s sending 1 KiB objects to vltserver: %8.0f objects/s (%d objects)\n", threads,
           threads == 1 ? " " : "s", total / seconds, total.load());
    rates[threads == 1 ? 0 : 1] = total / seconds;
  }
  // Without a single-thread rate there is nothing to divide by, so the comparison is left out.
  if (rates[0] > 0)
    printf("16 threads on handles of their own against 1 (objects per second): %.2f\n", rates[1] / rates[0]);
  kvdCleanUp(1);
  zcxGlobalCleanUp();
  return 0;
}
