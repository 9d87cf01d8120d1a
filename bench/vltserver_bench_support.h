// What the vltserver benchmarks share: a vltserver child on a loopback
// port, a socket signed on as a node, and whole verbs read from it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vltserver_bench {

using Clock = std::chrono::steady_clock;

// The server's default map less bit 6, so that a plain SignOn signs on.
inline constexpr const char* kFuncMap = "F57BBF6EF690";

inline bool writeAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A reader of whole verbs over a socket, buffered.
class VerbReader {
 public:
  explicit VerbReader(int fd) : fd_(fd) {}
  // The next verb's type and length; its bytes are at data() until the next call.
  bool next(uint32_t* type, uint32_t* length) {
    if (!fill(4)) return false;
    const uint8_t* v = buffer_.data() + at_;
    uint32_t total = 0;
    if (v[2] == 8) {
      if (!fill(12)) return false;
      v = buffer_.data() + at_;
      *type = get4(v + 4);
      total = get4(v + 8);
    } else {
      *type = v[2];
      total = (uint32_t{v[0]} << 8) | v[1];
    }
    if (total < 4 || !fill(total)) return false;
    verb_ = at_;
    at_ += total;
    *length = total;
    return true;
  }
  const uint8_t* data() const { return buffer_.data() + verb_; }

 private:
  static uint32_t get4(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  bool fill(size_t want) {
    if (at_ > 0 && at_ == end_) at_ = end_ = 0;
    if (at_ > (1u << 20)) {
      memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
    }
    while (end_ - at_ < want) {
      if (buffer_.size() < end_ + 65536) buffer_.resize(end_ + 65536);
      ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n <= 0) return false;
      end_ += static_cast<size_t>(n);
    }
    return true;
  }
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0, verb_ = 0;
};

// The catalogue of a stopped server opened for seeding rows, with the id of
// the node; false (nothing left open) when either is missing.
inline bool openCatalogueOf(const std::string& catalogue, const char* nodeName, sqlite3** db,
                            int64_t* node) {
  *db = nullptr;
  *node = 0;
  if (sqlite3_open(catalogue.c_str(), db) != SQLITE_OK) {
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(*db, 15000);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(*db, "SELECT node_id FROM nodes WHERE name = ?", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, nodeName, -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s) == SQLITE_ROW) *node = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  if (*node == 0) {
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  return true;
}

// Puts `objects` active backup files of node ALPHA into file space fsId of
// the catalogue, a hundred to a directory /bench/dNNNN/, their names made by
// llFormat from the number and their attributes info, and the root file
// space "/" they lie in.
inline bool seedActiveFiles(const std::string& catalogue, int objects, uint32_t fsId,
                            const std::string& info, const char* llFormat) {
  sqlite3* db = nullptr;
  int64_t node = 0;
  if (!openCatalogueOf(catalogue, "ALPHA", &db, &node)) return false;
  sqlite3_stmt* s = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const char* sql =
      "INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
      "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
      "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, group_type, "
      "group_obj_id, group_leader, client_data_header) VALUES (?, ?, ?, 11, 1, ?, ?, 'ann', x'', "
      "1, 1, 1, 1700000000, 0, 0, ?, 1024, 0, 0, 1, ?, 16, 0, 0, 0, x'')";
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  bool ok = true;
  for (int i = 0; i < objects && ok; ++i) {
    char hl[32], ll[32];
    snprintf(hl, sizeof hl, "/bench/d%04d/", i / 100);
    snprintf(ll, sizeof ll, llFormat, i);
    sqlite3_bind_int64(s, 1, (int64_t{1} << 32) + 1 + i);
    sqlite3_bind_int64(s, 2, node);
    sqlite3_bind_int64(s, 3, fsId);
    sqlite3_bind_blob(s, 4, hl, static_cast<int>(strlen(hl)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 5, ll, static_cast<int>(strlen(ll)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 6, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 7, i + 1);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  const std::string fs =
      "INSERT INTO file_spaces VALUES (" + std::to_string(node) +
      ", 1, CAST('/' AS BLOB), CAST('EXT4' AS BLOB), x'', 47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4096, 0, 0)";
  ok = ok && sqlite3_exec(db, fs.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Runs the program (a path, or a name looked up in PATH) with the arguments,
// input on its standard input and its output discarded: its exit code.
inline int runCommand(const std::vector<std::string>& args, const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// vltserver serve on the data directory, listening on a loopback port it
// chooses; port stays 0 until the server printed its line.
struct Server {
  pid_t pid = 0;
  uint16_t port = 0;
  // The switches after the data directory and the listen address; by
  // default no authentication and the map that takes a plain SignOn.
  // listen names the address and port ("127.0.0.1:0": any free port).
  bool start(const std::string& data,
             std::vector<std::string> switches = {"--auth", "off", "--funcmap", kFuncMap},
             const std::string& listen = "127.0.0.1:0") {
    std::vector<std::string> args = {VLTSERVER_PROGRAM, "serve", "--data-dir", data, "--listen",
                                     listen};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && line.find('\n') == std::string::npos) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[256];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    size_t at = line.find(" port ");
    if (at != std::string::npos) port = static_cast<uint16_t>(atoi(line.c_str() + at + 6));
    return port != 0;
  }
  // VmHWM of the server, in KiB.
  long peakKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmHWM:") {
        long kib = 0;
        status >> kib;
        return kib;
      }
    }
    return -1;
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

inline int connectTo(uint16_t port) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return sock;
}

// Identify, SignOn as ALPHA, and the three answers (the server runs without
// authentication, so AuthResult follows SignOnResp).
inline bool signOn(int sock, VerbReader& reader) {
  const uint8_t identify[4] = {0x00, 0x04, 0x1D, 0xA5};
  std::vector<uint8_t> signOn(42, 0);
  const char data[] = "LinuxALPHA";
  signOn[2] = 0x1A;
  signOn[3] = 0xA5;
  signOn[4] = 1;
  signOn[8] = 5;   // platform: offset 0, length 5
  signOn[9] = 1;   // session type
  signOn[10] = 2;  // a node
  signOn[12] = 5;  // id: offset 5, length 5
  signOn[14] = 5;
  signOn[16] = 10;  // owner: offset 10, empty
  signOn[21] = 10;  // language: offset 10, empty
  signOn[24] = '*';
  signOn[25] = '?';
  signOn.insert(signOn.end(), data, data + 10);
  signOn[1] = static_cast<uint8_t>(signOn.size());
  if (!writeAll(sock, identify, 4) || !writeAll(sock, signOn.data(), signOn.size())) return false;
  uint32_t type = 0, length = 0;
  if (!reader.next(&type, &length) || type != 0x1E) return false;
  if (!reader.next(&type, &length) || type != 0x1C || reader.data()[8] != 0) return false;
  return reader.next(&type, &length) && type == 0x11;
}


// A fresh directory under /tmp named after the benchmark, removed with all
// it holds when the benchmark ends (path empty when none could be made).
struct BenchDir {
  std::string path;
  explicit BenchDir(const std::string& name) {
    std::string pattern = "/tmp/" + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
};

// Registers ALPHA in the data directory, lets seed fill its catalogue,
// starts the server and signs ALPHA on: the socket and its reader, or -1
// with the step that failed printed.
inline int serveSeeded(const std::string& data, const std::function<bool()>& seed, Server* server,
                       std::unique_ptr<VerbReader>* reader) {
  if (runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", data, "ALPHA"}, "Secret1\n") !=
          0 ||
      !seed()) {
    printf("  could not seed the catalogue\n");
    return -1;
  }
  if (!server->start(data)) {
    printf("  vltserver did not start\n");
    return -1;
  }
  int sock = connectTo(server->port);
  if (sock < 0) {
    printf("  could not sign on\n");
    return -1;
  }
  *reader = std::make_unique<VerbReader>(sock);
  if (!signOn(sock, **reader)) {
    printf("  could not sign on\n");
    ::close(sock);
    return -1;
  }
  return sock;
}

}  // namespace vltserver_bench
