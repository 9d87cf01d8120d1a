// Test support for the incremental walk: a relay between the client's session
// and a vltserver child that counts the verbs the client sends; a recording
// producer put in through the scan's seam; a fixture tree; and the server's
// catalogue seeded through the insert verb with attribute records made from
// the fixture's own files.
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
  explicit VerbRelay(int serverPort) : serverPort_(serverPort) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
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
    std::string pending;
    char buffer[65536];
    while (!stopping_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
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
      size_t length = (size_t{b[0]} << 8) | b[1];
      if (b[2] == 8) {
        if (pending->size() < 12) return;
        length = (size_t{b[8]} << 24) | (size_t{b[9]} << 16) | (size_t{b[10]} << 8) | b[11];
      }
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
  std::mutex mutex_;
  std::vector<objectstore_test::Verb> verbs_;
};

// One producer call the scan made: the action (5 expiry, 9 update, 100 +
// a rebind) and the full name it names, file space left out.
struct Call {
  int action;
  std::string name;
  bool operator<(const Call& o) const {
    return action != o.action ? action < o.action : name < o.name;
  }
  bool operator==(const Call& o) const { return action == o.action && name == o.name; }
};
inline std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.action << ":" << c.name;
}

// The recording producer: its calls, and what the seam's other members did.
struct Recorder {
  std::vector<Call> calls;
  int inits = 0, ends = 0, aborts = 0;
  int pings = 0;
  int reopens = 0;
  int insertFailures = 0;      // the next file inserts answered with 102
  int reopenResult = 0;        // what a reopen answers
  std::vector<std::pair<int, int>> statuses;  // (code, rc)
};
inline Recorder* recorder = nullptr;

inline std::string nameOf(backupSpec* bs, fileSpec_t* spec) {
  fileSpec_t* s = spec != nullptr ? spec : bs->fileSpecP;
  std::string hl = s->hl != nullptr ? s->hl : "";
  if (hl == "/") hl.clear();
  return hl + (s->ll != nullptr ? s->ll : "");
}

inline int recBackObj(txnProducerObject_t*, int action, backupSpec* bs, Attrib*, fileSpec_t* spec) {
  recorder->calls.push_back({action, nameOf(bs, spec)});
  return 0;
}
inline int recRebind(txnProducerObject_t*, fileSpec_t* spec, Attrib*, uint32_t) {
  recorder->calls.push_back({100, nameOf(nullptr, spec)});
  return 0;
}
inline int recInit(txnProducerObject_t*, int) {
  ++recorder->inits;
  return 0;
}
inline int recEnd(txnProducerObject_t*) {
  ++recorder->ends;
  return 0;
}
inline void recAbort(txnProducerObject_t*) { ++recorder->aborts; }
inline int recSolve(txnProducerObject_t*, Sess_o*, backupSpec*, uint8_t, const char*, fileSpec_t*) {
  return 0;
}
inline int recAddSparse(txnProducerObject_t*, fileSpec_t*, Attrib*) { return 0; }
inline int recInsFile(PrivDirTree* tree, const char* dir, const char* name, const Attrib* attr,
                      uint64_t value) {
  if (recorder->insertFailures > 0) {
    --recorder->insertFailures;
    return 102;
  }
  return dtInsFile(tree, dir, name, attr, value);
}
inline int recPing(Sess_o*) {
  ++recorder->pings;
  return 0;
}
inline int recReopen(Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
  ++recorder->reopens;
  return recorder->reopenResult;
}
inline int recAvailable(fileSpec_t*) { return 0; }
inline int recStatus(int code, TxnBlock* item, void*) {
  recorder->statuses.push_back({code, code == 66 || code == 83 ? item->rc : 0});
  return 140;
}

inline backup::IncrScanCalls recordingCalls() {
  backup::IncrScanCalls c{};
  c.backObj = recBackObj;
  c.backRebind = recRebind;
  c.init = recInit;
  c.end = recEnd;
  c.abort = recAbort;
  c.solveSparseTree = recSolve;
  c.addToSparseTree = recAddSparse;
  c.insFile = recInsFile;
  c.ping = recPing;
  c.reopen = recReopen;
  c.availability = recAvailable;
  return c;
}

// The attribute record of a local object as the client sends it: the
// network header and the platform part.
inline std::string objInfoOf(const std::string& path) {
  fileSpecPtr spec(fmNewFileSpec("", path.c_str(), ""));
  Attrib a{};
  fileSpec_t* s = spec.get();
  fmSetPathName(s, "");
  fmSetFileSpace(s, "");
  fmSetFileName(s, path.c_str());
  const int read = fioGetAttrib(s, &a, 0);
  // 438: the file system keeps no ACLs; the record is whole.
  EXPECT_TRUE(read == 0 || read == 438) << path << " " << read;
  uint8_t out[22 + kAttribDepNetSize] = {8, 9, 22};
  int depLength = transCliAttribDep(out + 22, &a.dep);
  SetTwo(out + 3, static_cast<uint16_t>(depLength));
  out[5] = a.os;
  out[6] = a.fs;
  out[7] = a.client;
  SetFour(out + 8, static_cast<uint32_t>(a.size >> 32));
  SetFour(out + 12, static_cast<uint32_t>(a.size));
  SetTwo(out + 16, a.type);
  out[20] = a.build;
  out[21] = a.mod;
  return std::string(reinterpret_cast<char*>(out), 22 + static_cast<size_t>(depLength));
}

}  // namespace incr_test
