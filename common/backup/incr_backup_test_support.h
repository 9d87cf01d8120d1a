// Test support for the incremental walk against vltserver: a relay between
// the client's session and a vltserver child that counts the verbs the
// client sends, beside the recording producer and the attribute records of
// incr_backup_recorder_test_support.h.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/incr_backup_recorder_test_support.h"
#include "common/backup/net_attrib_header.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/platform/attrib_translate.h"
#include "common/platform/big_endian.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace incr_test {

// Verb codes the cases count.
inline constexpr uint32_t kVerbBeginTxn = 0x12;
inline constexpr uint32_t kVerbPing = 0x18;
inline constexpr uint32_t kVerbBackQry = 71;
inline constexpr uint32_t kVerbBackActiveQry = 96;

// Forwards one client connection at a time to the server and records the
// client's verbs (type, and the whole verb). Every wait is a poll of 100 ms
// at most, so that stop() ends within a second.
class VerbRelay {
 public:
  // Binds a loopback port, then starts the forwarding thread as the last step, when the listening
  // socket, the port and the other members are ready for it. If bind or listen fails, port() stays
  // 0 and no thread runs; the fixture checks for a port above 0.
  explicit VerbRelay(int serverPort) : serverPort_(serverPort) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left 0, so the system picks a free one; getsockname below reads back which.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0)
      return;
    socklen_t length = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~VerbRelay() { stop(); }
  VerbRelay(const VerbRelay&) = delete;
  VerbRelay& operator=(const VerbRelay&) = delete;

  int port() const { return port_; }
  // The flag is set before the join, and the listening socket is closed only after it, so the
  // thread never polls a closed descriptor. A second call does nothing: the thread is no longer
  // joinable and listen_ is -1. The fixture's TearDown and the destructor rely on that.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
  }
  // Forgets what was counted.
  void reset() {
    std::lock_guard<std::mutex> g(mutex_);
    verbs_.clear();
  }
  size_t total() {
    std::lock_guard<std::mutex> g(mutex_);
    return verbs_.size();
  }
  size_t count(uint32_t type) {
    std::lock_guard<std::mutex> g(mutex_);
    return std::count_if(verbs_.begin(), verbs_.end(),
                         [type](const objectstore_test::Verb& v) { return v.type() == type; });
  }
  // Returns copies in order of arrival, so the caller can go through them without the lock while
  // the thread keeps adding.
  std::vector<objectstore_test::Verb> verbs(uint32_t type) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<objectstore_test::Verb> out;
    for (const auto& v : verbs_)
      if (v.type() == type) out.push_back(v);
    return out;
  }

 private:
  void run() {
    while (!stopping_) {
      pollfd p = {listen_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      int client = accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(serverPort_));
      // Without a server connection the client's is closed as well, so the client sees a broken
      // session instead of waiting for an answer.
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(server);
        continue;
      }
      pump(client, server);
      close(client);
      close(server);
    }
  }
  // Both directions until either side closes.
  void pump(int client, int server) {
    // Holds the start of a verb whose rest has not been read yet. It belongs to one connection, so
    // half a verb from a dropped session never runs into the next one.
    std::string pending;
    char buffer[65536];
    while (!stopping_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      // A hang-up or error is read too: read then gives 0 or less, which ends the pump.
      if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        // Recorded before it is forwarded, so a verb is already counted when its answer reaches
        // the client.
        record(&pending);
        if (!writeAll(server, buffer, static_cast<size_t>(n))) return;
      }
      if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t n = read(server, buffer, sizeof buffer);
        if (n <= 0) return;
        if (!writeAll(client, buffer, static_cast<size_t>(n))) return;
      }
    }
  }
  // One write may take only part of the data: of 1000 bytes it may take 600, and the loop sends
  // the other 400.
  static bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
      ssize_t n = write(fd, data, length);
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  // Whole verbs off the front of the client's stream.
  void record(std::string* pending) {
    for (;;) {
      if (pending->size() < 4) return;
      const auto* b = reinterpret_cast<const uint8_t*>(pending->data());
      // The length is big-endian and covers the header: bytes 01 2C give 300.
      size_t length = (size_t{b[0]} << 8) | b[1];
      // An 8 in the third byte marks the long header, whose length is the four bytes from offset
      // 8: 00 01 00 00 gives 65536, more than two bytes can hold.
      if (b[2] == 8) {
        if (pending->size() < 12) return;
        length = (size_t{b[8]} << 24) | (size_t{b[9]} << 16) | (size_t{b[10]} << 8) | b[11];
      }
      // An incomplete verb stays in pending until a later read brings the rest.
      if (length < 4 || pending->size() < length) return;
      {
        std::lock_guard<std::mutex> g(mutex_);
        verbs_.push_back(objectstore_test::Verb{pending->substr(0, length)});
      }
      pending->erase(0, length);
    }
  }

  int serverPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Guards verbs_, which the forwarding thread fills while the test thread counts, copies or
  // clears.
  std::mutex mutex_;
  std::vector<objectstore_test::Verb> verbs_;
};

}  // namespace incr_test
