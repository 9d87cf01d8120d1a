// What the incremental benchmarks share: a vltserver child with a node, a
// generated tree of directories and files, its seeding into the server
// through the insert verb, and the plain lstat walk they are measured
// against.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/incr_backup_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace incr_bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline long peakRssKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The plain walk the scan is measured against.
inline long lstatWalk(const std::string& dir) {
  long count = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    ++count;
    if (S_ISDIR(st.st_mode)) count += lstatWalk(path);
  }
  closedir(d);
  return count;
}

// The vltserver child, the node and the signed-on sessions of one tree size.
class Bench : public serve_test::ServeCase {
 public:
  void TestBody() override {}
  void start() {
    SetUp();
    registerNode("ALPHA", "Secret1");
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    if (!server->start({})) {
      fprintf(stderr, "vltserver did not start\n");
      exit(1);
    }
  }
  void finish() {
    server->stop();
    TearDown();
  }
  // A session through the relay (or straight to the server without one).
  serve_test::SessionPtr session(int port) {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = port;
    serve_test::SessionPtr s(new_SessionObject(&options, 1));
    if (s == nullptr) return s;
    s->sessSetUint16(26, kCommMethodTcpIp);
    s->sessSetUint8(10, 21);
    if (s->sessInit() != 0 || s->sessOpen() != 0) return nullptr;
    if (signOn(s.get(), "ALPHA") != 0 || prove(s.get(), "Secret1") != 0) return nullptr;
    return s;
  }
  std::string scratch() { return root.path(); }

  std::unique_ptr<serve_test::ServerProcess> server;
};

// Directories of filesPerDir files each, ten subdirectories per level.
inline void makeTree(const std::string& top, int dirs, int filesPerDir,
                     std::vector<std::string>* dirList) {
  mkdir(top.c_str(), 0755);
  dirList->push_back("");
  for (int i = 1; i < dirs; ++i) {
    std::string parent = (*dirList)[static_cast<size_t>((i - 1) / 10)];
    char name[32];
    snprintf(name, sizeof name, "/d%05d", i);
    std::string path = parent + name;
    mkdir((top + path).c_str(), 0755);
    dirList->push_back(path);
  }
  for (const std::string& d : *dirList)
    for (int f = 0; f < filesPerDir; ++f) {
      char name[32];
      snprintf(name, sizeof name, "/f%03d", f);
      FILE* out = fopen((top + d + name).c_str(), "w");
      if (out != nullptr) {
        fputs("benchmark file\n", out);
        fclose(out);
      }
    }
}

// Every directory and file of the tree into the server, unchanged.
inline bool seed(Sess_o* sess, uint32_t fsId, const std::string& top,
          const std::vector<std::string>& dirs, int filesPerDir) {
  std::vector<objectstore_test::Bytes> verbs;
  auto add = [&](uint8_t type, const std::string& hl, const std::string& ll) {
    objectstore_test::Names n;
    n.fsId = fsId;
    n.objType = type;
    n.hl = hl + "/";
    n.ll = ll.substr(1);
    n.owner = "";
    n.sizeEstimate = 0;
    n.objInfo = incr_test::objInfoOf(top + hl + ll);
    verbs.push_back(objectstore_test::backIns(n));
  };
  for (const std::string& d : dirs) {
    if (!d.empty()) {
      size_t cut = d.rfind('/');
      add(2, d.substr(0, cut), d.substr(cut));
    }
    for (int f = 0; f < filesPerDir; ++f) {
      char name[32];
      snprintf(name, sizeof name, "/f%03d", f);
      add(1, d, name);
    }
  }
  for (size_t at = 0; at < verbs.size(); at += 250) {
    if (cuBeginTxn(sess) != 0) return false;
    for (size_t i = at; i < verbs.size() && i < at + 250; ++i) {
      uint8_t* buffer = sess->sessGetBufferP();
      memcpy(buffer, verbs[i].data(), verbs[i].size());
      if (sess->sessSendVerb(buffer) != 0) return false;
    }
    uint8_t vote = 1, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0 || vote != 1) return false;
  }
  return true;
}

// The server's id of a new file space named name.
inline uint32_t addFileSpace(Sess_o* sess, const char* name) {
  cuFSAdd(sess, name, "EXT4", nullptr, 0, '/', 0, 0, 0);
  cuFSQry(sess, nullptr, name, 0);
  char fsName[kFsNameMax + 1] = {};
  uint32_t fsId = 0;
  cuGetFSQryResp(sess, fsName, &fsId, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  cuGetFSQryResp(sess, fsName, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return fsId;
}

}  // namespace incr_bench
