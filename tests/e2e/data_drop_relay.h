// Test support: a relay on a loopback port between vltc and vltserver that
// loses object data on the way to the client. Every connection made to it
// is relayed to the server; the client's bytes pass as they are, the
// server's verbs are read whole (4- or 12-byte header) and passed on, except
// that the data verbs (Data, ExtData, FramedData) of an object whose data
// spans two or more of them are held until the object's end verb and then
// lose the second of them, or all of them; or the first connection to
// reach the second data verb of such an object is cut there, once, after
// the first one passed. Otherwise the object's start and end verbs pass,
// so the client sees an object that the server ended as complete.
//
// Given a directory, the relay also changes one byte in the path of each
// object start of the no-query stream (BackInsNorm 0x8F, BackInsNormEnhanced
// 0xC5, short header, 66 or 104 fixed bytes, references off/len at 17
// fsName, 22 hl, 26 ll into the data area behind the fixed bytes): the '/'
// that follows the directory in the object's name (hl then ll, the file
// space's name in front unless hl holds the whole path) becomes 'o', so
// that <dir>/tree/x arrives as <dir>otree/x. The verbs carry no CRC verb in
// front of them unless vltserver runs with --crc-mode; a start behind one
// passes unchanged.
//
// Told to cut at the end of data, the relay reads the client's verbs as
// well: the client's end of the first transaction that carried a data verb
// is not passed on, and the connection is cut in its place, once; the server
// never learns the transaction's end and stores nothing of it.
//
// Told to hold votes, the relay keeps each outcome of a transaction that the
// server sends (EndTxn 0x13, EndTxnEnhanced 0x3C) until the test lets it
// pass: the client has sent the transaction's objects whole and waits, so
// the test can change what the client read before the client learns the
// outcome. Each wait is bounded; the relay stops when it is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace relay_test {

enum class Drop {
  kNothing,    // every verb passes
  kSecond,     // the second data verb of a multi-verb object is lost
  kEveryData,  // every data verb of a multi-verb object is lost
  kCutInside,  // the connection is cut between the first two data verbs, once
  // The client's end of the first transaction that carried object data
  // (EndTxn 0x13 or EndTxnEnhanced 0x3C after a data verb) never reaches the
  // server: the connection is cut in its place, once.
  kCutAtDataEnd,
};

class DataDropRelay {
 public:
  DataDropRelay(int serverPort, Drop drop, std::string slashAfter = {})
      : serverPort_(serverPort), drop_(drop), slashAfter_(std::move(slashAfter)) {}
  ~DataDropRelay() {
    {
      std::lock_guard<std::mutex> lock(voteMutex_);
      stop_.store(true);
    }
    voteReleased_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : connections_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  DataDropRelay(const DataDropRelay&) = delete;
  DataDropRelay& operator=(const DataDropRelay&) = delete;

  // Listens on 127.0.0.1 on a port vltc's TCPPORT can name (below 32768).
  bool start() {
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 40 && port_ == 0; ++attempt) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) return false;
      int on = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int candidate = 20000 + static_cast<int>(pick() % 12000);
      a.sin_port = htons(static_cast<uint16_t>(candidate));
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 8) == 0) {
        listener_ = s;
        port_ = candidate;
      } else {
        close(s);
      }
    }
    if (port_ == 0) return false;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
  }
  int port() const { return port_; }
  // From now on every outcome of a transaction waits for letVotePass().
  void holdVotes() { holdVotes_.store(true); }
  // Waits until the next outcome after the ones let pass is held: true, or
  // false when none came within the seconds given.
  bool waitForHeldVote(int seconds) {
    std::unique_lock<std::mutex> lock(voteMutex_);
    return voteReleased_.wait_for(lock, std::chrono::seconds(seconds),
                                  [this] { return votesHeld_ > votesLet_; });
  }
  // Lets the oldest held outcome go on to the client.
  void letVotePass() {
    {
      std::lock_guard<std::mutex> lock(voteMutex_);
      ++votesLet_;
    }
    voteReleased_.notify_all();
  }
  // Data verbs lost so far.
  int dropped() const { return dropped_.load(); }
  // Connections cut so far.
  int cut() const { return cut_.load() ? 1 : 0; }
  // Object starts whose path had its slash changed so far.
  int pathsChanged() const { return pathsChanged_.load(); }
  // The names (fsName|hl|ll) of the object starts seen, for a message.
  std::string startsSeen() {
    std::lock_guard<std::mutex> lock(seenMutex_);
    return startsSeen_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static uint32_t be32(const std::string& b, size_t at) {
    return (uint32_t{static_cast<uint8_t>(b[at])} << 24) |
           (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | static_cast<uint8_t>(b[at + 3]);
  }

  // The length of the whole verb at the front of bytes and its type: 0 while
  // it is incomplete, npos when its header cannot be read.
  static size_t frontVerb(const std::string& bytes, uint32_t* type) {
    if (bytes.size() < 4) return 0;
    size_t total = (size_t{static_cast<uint8_t>(bytes[0])} << 8) | static_cast<uint8_t>(bytes[1]);
    *type = static_cast<uint8_t>(bytes[2]);
    if (total == 0 && *type == 8) {
      if (bytes.size() < 12) return 0;
      *type = be32(bytes, 4);
      total = be32(bytes, 8);
    }
    if (total < 4 || total > (64u << 20)) return std::string::npos;
    return bytes.size() < total ? 0 : total;
  }

  void acceptLoop() {
    while (!stop_.load()) {
      pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, client] { relay(client); });
    }
  }

  static bool sendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  int connectServer() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(serverPort_));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // The server's verbs of one connection, held and filtered per object.
  struct Filter {
    std::vector<std::string> held;  // from the object's first data verb on
    int dataVerbs = 0;
    bool inObject = false;
    bool behindCrc = false;  // the verb before was a CRC verb
  };

  static bool isStart(uint32_t type) {
    return type == 0x50 || type == 0x50100 || type == 0x8F || type == 0xC5 || type == 0x1000;
  }
  static bool isData(uint32_t type) { return type == 7 || type == 0x100 || type == 0x200; }
  static bool isEnd(uint32_t type) { return type == 0x51 || type == 0x300; }

  // Appends to out what passes of the held verbs.
  void release(Filter& f, std::string* out, bool mayDrop) {
    int seen = 0;
    for (const std::string& v : f.held) {
      uint32_t type = static_cast<uint8_t>(v[2]) == 8 ? be32(v, 4) : static_cast<uint8_t>(v[2]);
      bool lose = false;
      if (mayDrop && isData(type) && f.dataVerbs >= 2) {
        ++seen;
        lose = drop_ == Drop::kEveryData || (drop_ == Drop::kSecond && seen == 2);
      }
      if (lose)
        dropped_++;
      else
        *out += v;
    }
    f.held.clear();
    f.dataVerbs = 0;
  }

  // A reference (off/len at `at`) of a verb of `fixed` bytes, checked
  // against the verb's length: the place of its bytes, or false.
  static bool reference(const std::string& v, size_t fixed, size_t at, size_t* from,
                        size_t* length) {
    if (v.size() < fixed || at + 4 > fixed) return false;
    size_t off = (size_t{static_cast<uint8_t>(v[at])} << 8) | static_cast<uint8_t>(v[at + 1]);
    *length = (size_t{static_cast<uint8_t>(v[at + 2])} << 8) | static_cast<uint8_t>(v[at + 3]);
    *from = fixed + off;
    return *from + *length <= v.size();
  }

  // The object start with the slash behind slashAfter_ changed, when its
  // name has one there.
  void changeSlash(std::string* v, uint32_t type) {
    if ((type != 0x8F && type != 0xC5) || static_cast<uint8_t>((*v)[2]) == 8) return;
    size_t fixed = type == 0x8F ? 66 : 104;
    size_t fsAt, fsLen, hlAt, hlLen, llAt, llLen;
    if (!reference(*v, fixed, 17, &fsAt, &fsLen) || !reference(*v, fixed, 22, &hlAt, &hlLen) ||
        !reference(*v, fixed, 26, &llAt, &llLen))
      return;
    std::string fs = v->substr(fsAt, fsLen), hl = v->substr(hlAt, hlLen);
    {
      std::lock_guard<std::mutex> lock(seenMutex_);
      startsSeen_ += fs + "|" + hl + "|" + v->substr(llAt, llLen) + "\n";
    }
    // The name as the client makes it: the file space's name in front of
    // hl unless hl already begins with it.
    std::string front = hl.compare(0, fs.size(), fs) == 0 || fs == "/" ? "" : fs;
    if (slashAfter_.size() < front.size() || slashAfter_.compare(0, front.size(), front) != 0)
      return;
    size_t at = slashAfter_.size() - front.size();  // the slash's place in hl, then ll
    std::string name = hl + v->substr(llAt, llLen);
    if (at >= name.size() || name[at] != '/' || name.compare(0, at, slashAfter_, front.size()) != 0)
      return;
    (*v)[at < hlLen ? hlAt + at : llAt + (at - hlLen)] = 'o';
    pathsChanged_++;
  }

  // An outcome of a transaction while votes are held: waits (bounded) until
  // the test lets it pass.
  void holdIfVote(uint32_t type) {
    if (!holdVotes_.load() || (type != 0x13 && type != 0x3C)) return;
    std::unique_lock<std::mutex> lock(voteMutex_);
    const int mine = ++votesHeld_;
    voteReleased_.notify_all();
    voteReleased_.wait_for(lock, std::chrono::seconds(120),
                           [&] { return votesLet_ >= mine || stop_.load(); });
  }

  // False when the connection is to be cut after out has gone.
  bool take(Filter& f, const std::string& received, uint32_t type, std::string* out) {
    holdIfVote(type);
    std::string verb = received;
    if (type == 0x30000)
      f.behindCrc = true;
    else if (f.behindCrc)
      f.behindCrc = false;
    else if (!slashAfter_.empty())
      changeSlash(&verb, type);
    if (drop_ == Drop::kCutInside && f.inObject && isData(type) && f.dataVerbs == 1 &&
        !cut_.exchange(true)) {
      release(f, out, false);
      return false;
    }
    if (isStart(type)) {
      release(f, out, false);
      f.inObject = true;
      *out += verb;
    } else if (f.inObject && isData(type)) {
      f.held.push_back(verb);
      f.dataVerbs++;
    } else if (f.inObject && !f.held.empty() && type == 0x400) {
      f.held.push_back(verb);  // a marker between the parts keeps its place
    } else if (f.inObject && isEnd(type)) {
      release(f, out, true);
      f.inObject = false;
      *out += verb;
    } else {
      // Anything else may wait for an answer: what is held passes first.
      release(f, out, false);
      *out += verb;
    }
    return true;
  }

  // The client's verbs in front of pending that pass, into out: false when
  // the connection is to be cut in place of the verb that follows them.
  bool takeClient(std::string& pending, std::string* out, bool* dataInTxn, bool* raw) {
    for (;;) {
      uint32_t type = 0;
      size_t total = frontVerb(pending, &type);
      if (total == std::string::npos) {
        *raw = true;
        *out += pending;
        pending.clear();
        return true;
      }
      if (total == 0) return true;
      if (type == 0x13 || type == 0x3C) {
        if (*dataInTxn && !cut_.exchange(true)) return false;
        *dataInTxn = false;
      } else if (isData(type)) {
        *dataInTxn = true;
      }
      *out += pending.substr(0, total);
      pending.erase(0, total);
    }
  }

  void relay(int client) {
    int server = connectServer();
    if (server < 0) {
      close(client);
      return;
    }
    Filter f;
    std::string pending;  // the server's bytes not yet a whole verb
    bool raw = false;     // a header that cannot be read: the rest passes as it is
    std::string fromClient;  // the client's, while its verbs are read
    bool clientRaw = drop_ != Drop::kCutAtDataEnd, dataInTxn = false;
    char buffer[65536];
    bool cutting = false;
    while (!stop_.load() && !cutting) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::string passing(buffer, static_cast<size_t>(n));
        if (!clientRaw) {
          fromClient += passing;
          passing.clear();
          cutting = !takeClient(fromClient, &passing, &dataInTxn, &clientRaw);
        }
        if (!sendAll(server, passing) || cutting) break;
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        std::string out;
        while (!raw) {
          uint32_t type = 0;
          size_t total = frontVerb(pending, &type);
          if (total == std::string::npos) {
            raw = true;
            break;
          }
          if (total == 0) break;
          cutting = !take(f, pending.substr(0, total), type, &out);
          pending.erase(0, total);
          if (cutting) break;
        }
        if (raw) {
          release(f, &out, false);
          out += pending;
          pending.clear();
        }
        if (!out.empty() && !sendAll(client, out)) break;
      }
    }
    close(server);
    close(client);
  }

  const int serverPort_;
  const Drop drop_;
  const std::string slashAfter_;
  std::atomic<int> pathsChanged_{0};
  std::mutex seenMutex_;
  std::string startsSeen_;  // under seenMutex_
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::atomic<bool> cut_{false};
  std::atomic<bool> holdVotes_{false};
  std::mutex voteMutex_;
  std::condition_variable voteReleased_;
  int votesHeld_ = 0;  // under voteMutex_
  int votesLet_ = 0;   // under voteMutex_
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace relay_test
