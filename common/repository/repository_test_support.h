// Test helpers of the repository: whole files as bytes, and a peer process
// (repository_test_peer) that holds a lock or an open database until it is
// told to end or killed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/localdb/cache_object.h"
#include "common/messages/message_catalog.h"
#include "common/repository/fm_db_frame.h"

extern char** environ;

namespace repository_test {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bytes written into a golden image at an offset (integers in host order).
inline void put(Bytes& b, size_t at, const void* data, size_t n) { memcpy(b.data() + at, data, n); }
inline void put16(Bytes& b, size_t at, uint16_t v) { put(b, at, &v, 2); }
inline void put32(Bytes& b, size_t at, uint32_t v) { put(b, at, &v, 4); }
inline void put64(Bytes& b, size_t at, uint64_t v) { put(b, at, &v, 8); }
inline void putText(Bytes& b, size_t at, const char* text) { put(b, at, text, strlen(text)); }

// A 1768-byte entry as the frame's tables give it: magic, version, the type
// and the key component pairs (length, offset); the rest zero.
inline Bytes entryBytes(uint32_t type, const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
  Bytes r(1768, 0);
  const uint8_t head[12] = {0x0E, 0xB0, 0xBA, 0xBA, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  put(r, 0, head, sizeof head);
  put32(r, 12, type);
  for (size_t i = 0; i < pairs.size() && i < 4; ++i) {
    put16(r, 16 + 4 * i, pairs[i].first);
    put16(r, 18 + 4 * i, pairs[i].second);
  }
  return r;
}

// A copy of the stored entry of key, empty when there is none.
inline Bytes storedEntry(cacheObject& store, const std::string& key) {
  void* r = store.dbQueryEntry(key.c_str());
  if (r == nullptr || r == cacheObject::dbErrorRecord) return {};
  return Bytes(static_cast<uint8_t*>(r), static_cast<uint8_t*>(r) + 1768);
}

// Rewrites the repository control record of a closed store file.
inline void editCtrlRecord(const std::string& file, uint8_t storeId, const std::function<void(fmDbCntrlRecord&)>& edit) {
  cacheObject store(1768, 2303, storeId, nullptr, 0);
  ASSERT_EQ(store.dbOpen(file.c_str(), 0), 1);
  fmDbCntrlRecord c;
  memcpy(&c, store.dbGetCtrlRec(), sizeof c);
  edit(c);
  store.dbSetCtrlRec(&c, sizeof c);
  store.dbClose();
}

// The message object with the built catalogue, so that numbered messages
// reach the error log with their texts.
inline void loadCatalogue() {
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) obj = newNlsGlobalObject(nullptr, 1);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
}

#ifdef VLT_REPOSITORY_PEER
// The peer program with its standard input and output on pipes (in the
// test programs that are given its path).
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all{VLT_REPOSITORY_PEER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toPeer = in[1];
    fromPeer = out[0];
  }
  ~Peer() {
    end();
    if (fromPeer >= 0) close(fromPeer);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line the peer writes, waiting at most the seconds; "" at the
  // end of its output or on time-out.
  std::string line(int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fromPeer, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = read(fromPeer, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered.append(chunk, size_t(n));
    }
  }
  // Ends the peer's input: it releases what it holds and exits.
  int end() {
    if (toPeer >= 0) close(toPeer);
    toPeer = -1;
    return reap();
  }
  // Kills it where it stands.
  int kill() {
    if (pid > 0) ::kill(pid, SIGKILL);
    return reap();
  }
  bool started() const { return pid > 0; }

 private:
  int reap() {
    if (pid <= 0) return status;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  pid_t pid = -1;
  int toPeer = -1;
  int fromPeer = -1;
  int status = -1;
  std::string buffered;
};
#endif

}  // namespace repository_test
