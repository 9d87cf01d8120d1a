// Test support for the no-query restore against a vltserver child: a small
// fixture tree on disk, backed up into the file space "/data" of ALPHA
// through the insert and data verbs; the request sent with the client's
// builder; and a test-side restore loop over the client verb layer that
// reads the stream, answers its Confirm, EndTxn, MediaMount and
// GetVolumeInfo, writes every object under a destination directory and
// records what it saw. The trees are then compared byte and attribute.
//
// The attribute record (objInfo) of these objects is the test's own: "TA",
// the mode in four bytes and the modification time in eight, which the
// server carries without reading it.
//
// Also what the client's own restore against such a child shares: its
// fixture (ClientCase), the real attribute record of a file on disk, data
// of text and noise, and the listing that compares two trees.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/net_attrib_header.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_test_support.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_writer_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/nqr_client_dest.h"
#include "tests/e2e/objectstore_query_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace nqr_test {

using objectstore_test::Bytes;
using objectstore_test::Verb;

// One entry of the fixture tree, by its path under the tree's root.
struct Entry {
  std::string path;
  bool directory = false;
  Bytes data;
  mode_t mode = 0644;
  int64_t mtime = 1700000000;
};

inline Bytes pattern(size_t size, unsigned seed) {
  Bytes out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return out;
}

// Directories before what they hold; data of several classic Data verbs,
// an empty file and an empty directory among them.
inline std::vector<Entry> fixtureTree() {
  std::vector<Entry> t;
  auto dir = [&](const std::string& p, int64_t mtime) {
    Entry e;
    e.path = p;
    e.directory = true;
    e.mode = 0750;
    e.mtime = mtime;
    t.push_back(e);
  };
  auto file = [&](const std::string& p, Bytes data, mode_t mode, int64_t mtime) {
    Entry e;
    e.path = p;
    e.data = std::move(data);
    e.mode = mode;
    e.mtime = mtime;
    t.push_back(e);
  };
  dir("sub", 1700000100);
  dir("sub/deep", 1700000200);
  dir("hollow", 1700000300);
  file("a.txt", "alpha\n", 0644, 1700001000);
  file("big.bin", pattern(100000, 1), 0600, 1700002000);
  file("empty", "", 0640, 1700003000);
  file("sub/b.txt", "bravo bravo\n", 0644, 1700004000);
  file("sub/deep/c.dat", pattern(40000, 2), 0755, 1700005000);
  for (int i = 1; i <= 9; ++i)
    file("sub/f" + std::to_string(i), pattern(100 * i, 10 + i), 0644, 1700006000 + i);
  return t;
}

inline Bytes attribOf(const Entry& e) {
  return "TA" + objectstore_test::four(e.mode) + objectstore_test::eight(static_cast<uint64_t>(e.mtime));
}

inline void setTimes(const std::string& path, int64_t mtime) {
  timeval tv[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  utimes(path.c_str(), tv);
}

// The tree on disk under root; times of directories set last.
inline void writeTree(const std::string& root, const std::vector<Entry>& tree) {
  mkdir(root.c_str(), 0755);
  for (const Entry& e : tree) {
    std::string path = root + "/" + e.path;
    if (e.directory) {
      ASSERT_EQ(mkdir(path.c_str(), e.mode), 0) << path;
      continue;
    }
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, e.data.data(), e.data.size()), static_cast<ssize_t>(e.data.size()));
    close(fd);
    chmod(path.c_str(), e.mode);
    setTimes(path, e.mtime);
  }
  for (auto e = tree.rbegin(); e != tree.rend(); ++e) {
    if (!e->directory) continue;
    chmod((root + "/" + e->path).c_str(), e->mode);
    setTimes(root + "/" + e->path, e->mtime);
  }
}

// Every entry under root as "type mode mtime size" (then " uid:gid" with
// withOwner) and the hash of a file's bytes, by its path: two trees are the
// same when their listings are.
inline void listTree(const std::string& root, const std::string& rel,
                     std::map<std::string, std::string>* out, bool withOwner = false) {
  DIR* d = opendir((root + rel).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    std::string path = rel + "/" + name;
    struct stat st;
    if (lstat((root + path).c_str(), &st) != 0) continue;
    std::string line = std::string(S_ISDIR(st.st_mode) ? "d " : "f ") +
                       std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtime) +
                       " " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size);
    if (withOwner) line += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    // Only a regular file is read: a link or a pipe where a file belongs
    // shows by the missing hash, and reading it would follow or block.
    if (S_ISREG(st.st_mode))
      line += " " + std::to_string(std::hash<std::string>{}(serve_test::readFile(root + path)));
    (*out)[path] = line;
    if (S_ISDIR(st.st_mode)) listTree(root, path, out, withOwner);
  }
}
inline std::map<std::string, std::string> listing(const std::string& root, bool withOwner = false) {
  std::map<std::string, std::string> out;
  listTree(root, "", &out, withOwner);
  return out;
}

// The attribute record the client stores with an object: the network
// header and the platform part.
inline Bytes netAttrib(const Attrib& a) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, &a);
  uint8_t dep[200];
  int n = AttribDepToNetDep(dep, &a.dep);
  return Bytes(reinterpret_cast<const char*>(&hdr), sizeof hdr) +
         Bytes(reinterpret_cast<const char*>(dep), static_cast<size_t>(n));
}

// n bytes of runs of run letters (of the first `letters`) between runs of
// noise, the noise of each seed its own: data that compresses in part.
inline Bytes textAndNoise(size_t n, unsigned seed, size_t run, int letters) {
  Bytes s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = (i / run) % 2 == 0 ? static_cast<char>('a' + i % letters) : static_cast<char>(x);
  }
  return s;
}

// What the test-side restore saw of one stream.
struct Seen {
  int rc = 0;        // 0 when the stream ended with EndNoQueryRestore
  int end = -1;      // its reason
  std::vector<std::string> objects;           // hl + ll of each object start, in order
  std::vector<uint32_t> startCodes;           // the verb of each object start
  std::map<std::string, size_t> keyLengths;   // clientEncrKey of BackInsNormEnhanced
  std::map<std::string, std::string> fileSpaces, classes;  // fsName and mgmtClassName
  uint32_t longestData = 0;                   // the longest Data verb
  std::map<std::string, int> endReasons;      // EndObjData reason per object
  std::vector<std::string> mounts;            // the volume of each MediaMount
  std::vector<std::string> committed;         // the last object before each EndTxn
  int confirms = 0;
  int volumeQuestions = 0;
  int objectInfos = 0;
  uint16_t lanPath = 0;
  nfDate stamp{};
  std::string order;  // one letter per verb: I insert, D data, E end, C confirm, T txn, M mount
};

// The test-side restore loop. Answers are the case's: confirm (per object
// name: 1 send, 3 skip, 2 drain) with its next count, the EndTxnResp, the
// mount answer per volume; the loop stops after stopAfterObjects object
// starts when that is not 0 (its connection then left as it is).
struct Restorer {
  Sess_o* sess;
  std::string dst;
  std::function<uint8_t(const std::string&)> confirm = [](const std::string&) { return 1; };
  uint16_t nextConfirm = 0;
  uint8_t endTxnResp = 1;
  std::function<uint8_t(const std::string&)> mount = [](const std::string&) { return 1; };
  size_t stopAfterObjects = 0;
  // Stop right after the first RestoreObjectInfo (run() then goes on with
  // the same stream).
  bool stopAtObjectInfo = false;

  int fd = -1;
  std::string current;
  std::map<std::string, int64_t> dirTimes;
  std::map<std::string, Bytes> attribs;

  // The parents of a path that a selection left out.
  static void parents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0700);
  }

  void applyAttrib(const std::string& path, const Bytes& a) {
    if (a.size() != 14 || a.substr(0, 2) != "TA") return;
    Verb v{a};
    chmod(path.c_str(), v.word(2) & 07777);
    int64_t mtime = static_cast<int64_t>(v.id(6));
    setTimes(path, mtime);
  }

  Seen run() {
    Seen seen;
    for (size_t verbs = 0; verbs < 1000000; ++verbs) {
      uint8_t* raw = nullptr;
      int rc = sess->sessRecvVerb(&raw);
      if (rc != 0) {
        seen.rc = rc;
        break;
      }
      Verb v{Bytes(reinterpret_cast<const char*>(raw), verbs::verbLength(raw))};
      const uint32_t type = v.type();
      if (type == 0x8F || type == 0xC5) {
        const size_t fixed = type == 0xC5 ? 104 : 66;
        std::string hl = v.field(22, fixed), ll = v.field(26, fixed);
        std::string name = hl + ll;
        seen.objects.push_back(name);
        seen.startCodes.push_back(type);
        if (type == 0xC5) seen.keyLengths[name] = v.field(82, fixed).size();
        seen.fileSpaces[name] = v.field(17, fixed);
        seen.classes[name] = v.field(34, fixed);
        seen.order += "I";
        if (stopAfterObjects != 0 && seen.objects.size() > stopAfterObjects) {
          seen.rc = -1;
          break;
        }
        current = dst + name.substr(5);  // below "/data"
        attribs[current] = v.field(42, fixed);
        parents(current);
        if (v.byte(21) == 2) {
          mkdir(current.c_str(), 0700);
        } else {
          fd = open(current.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
          EXPECT_GE(fd, 0) << current;
        }
      } else if (type == 0x07) {
        seen.order += "D";
        seen.longestData = std::max(seen.longestData, v.length());
        if (fd >= 0) {
          EXPECT_EQ(write(fd, v.bytes.data() + 4, v.length() - 4),
                    static_cast<ssize_t>(v.length() - 4));
        }
      } else if (type == 0x51) {
        seen.order += "E";
        seen.endReasons[seen.objects.empty() ? "" : seen.objects.back()] = v.byte(12);
        if (fd >= 0) close(fd);
        fd = -1;
        uint8_t reason = v.byte(12);
        struct stat st;
        if (lstat(current.c_str(), &st) == 0) {
          if (S_ISDIR(st.st_mode)) {
            dirTimes[current] = 0;
          } else if (reason == 0 || reason == 5) {
            applyAttrib(current, attribs[current]);
          } else {
            unlink(current.c_str());
          }
        }
      } else if (type == 0x09) {
        seen.order += "C";
        ++seen.confirms;
        uint8_t resp = confirm(seen.objects.empty() ? "" : seen.objects.back());
        EXPECT_EQ(cuConfirmRespNum(sess, resp, nextConfirm), 0);
        EXPECT_EQ(sess->sessFlushVerb(), 0);
      } else if (type == objectstore_test::kEndTxnCode) {
        seen.order += "T";
        seen.committed.push_back(seen.objects.empty() ? "" : seen.objects.back());
        EXPECT_EQ(cuEndTxnResp(sess, endTxnResp, 0), 0);
        EXPECT_EQ(sess->sessFlushVerb(), 0);
      } else if (type == 0x57) {
        seen.order += "M";
        std::string volume = v.field(8, 36);
        seen.mounts.push_back(volume);
        EXPECT_EQ(cuMediaMountResp(sess, mount(volume)), 0);
        EXPECT_EQ(sess->sessFlushVerb(), 0);
      } else if (type == 0x10000) {
        seen.order += "V";
        ++seen.volumeQuestions;
        const uint8_t specs[16] = {};
        EXPECT_EQ(cuSendGetVolumeInfoResp(sess, 2, "BSET01", specs, sizeof specs), 0);
        EXPECT_EQ(sess->sessFlushVerb(), 0);
      } else if (type == 0x7200) {
        seen.order += "R";
        ++seen.objectInfos;
        seen.lanPath = static_cast<uint16_t>((v.byte(15) << 8) | v.byte(16));
        memcpy(&seen.stamp, v.bytes.data() + 17, 7);
        if (stopAtObjectInfo) {
          stopAtObjectInfo = false;
          seen.rc = -3;
          return seen;
        }
      } else if (type == 0x55) {
        seen.end = v.byte(4);
        break;
      } else {
        ADD_FAILURE() << "unexpected verb 0x" << std::hex << type;
        seen.rc = -2;
        break;
      }
    }
    if (fd >= 0) close(fd);
    fd = -1;
    finishDirectories();
    return seen;
  }
  // Directory times last, deepest first, as what they hold is written.
  void finishDirectories() {
    for (auto d = attribs.rbegin(); d != attribs.rend(); ++d)
      if (dirTimes.count(d->first) != 0) applyAttrib(d->first, d->second);
  }
};

// The restart options of the case's requests: files and directories, a
// transaction after every byteLimit bytes.
inline RestartOpts_t restartOptions(uint8_t confirms = 0, uint8_t mountWait = 2,
                                    uint32_t byteLimit = 0, uint8_t inclTopDir = 2,
                                    uint8_t objType = 5) {
  RestartOpts_t o{};
  o.objType = objType;
  o.mountWait = mountWait;
  o.inclTopDir = inclTopDir;
  o.confirmReq = confirms;
  o.maxTxnByteLimit = byteLimit;
  return o;
}

class NqrCase : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    src = root.file("src");
    dst = root.file("dst");
    tree = fixtureTree();
    writeTree(src, tree);
    mkdir(dst.c_str(), 0755);
  }

  void serve(const std::vector<std::string>& switches = {}) {
    sess.reset();
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches));
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
    if (!fileSpaceAdded) {
      ASSERT_EQ(cuFSAdd(sess.get(), "/data", "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
      fileSpaceAdded = true;
    }
  }
  serve_test::SessionPtr reconnect() { return signedOn(*server, "ALPHA", "Secret1"); }

  int send(Sess_o* s, const Bytes& verb) {
    uint8_t* buffer = s->sessGetBufferP();
    if (buffer == nullptr) return -72;
    memcpy(buffer, verb.data(), verb.size());
    return s->sessSendVerb(buffer);
  }

  // The tree through the insert and data verbs, perTxn objects to a
  // transaction (each transaction one volume under --volumes).
  void backUp(size_t perTxn) {
    size_t inTxn = 0;
    for (const Entry& e : tree) {
      if (inTxn == 0) {
        ASSERT_EQ(cuBeginTxn(sess.get()), 0);
      }
      objectstore_test::Names n;
      size_t slash = e.path.rfind('/');
      n.hl = "/data/" + (slash == std::string::npos ? "" : e.path.substr(0, slash + 1));
      n.ll = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
      n.objType = e.directory ? 2 : 1;
      n.owner = "ann";
      n.objInfo = attribOf(e);
      n.sizeEstimate = e.data.size();
      ASSERT_EQ(send(sess.get(), objectstore_test::backInsNormEnhanced(n)), 0);
      for (size_t at = 0; at < e.data.size(); at += 30000)
        ASSERT_EQ(send(sess.get(), objectstore_test::dataVerb(e.data.substr(at, 30000))), 0);
      if (++inTxn == perTxn) {
        ASSERT_EQ(endTxn(), 1);
        inTxn = 0;
      }
    }
    if (inTxn != 0) {
      ASSERT_EQ(endTxn(), 1);
    }
  }
  int endTxn() {
    uint8_t vote = 1, reason = 0;
    EXPECT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
    return vote;
  }

  // The request of the whole file space (path "/data/*", name "*").
  int request(Sess_o* s, uint8_t restart, const RestartOpts_t& opts, const Bytes& options = kBlock,
              const nfDate* stamp = nullptr, const char* path = "/data/*",
              const char* name = "/*") {
    std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(fmNewFileSpec("/data", path, name),
                                                            fmDeleteFileSpec);
    if (spec == nullptr) return -1;
    spec->fsID = 1;
    nfDate pit{};
    dateSetMinusInfinite(&pit);
    int rc = cuNoQryRestore(s, spec.get(), nullptr, "ann", &opts, restart,
                            reinterpret_cast<const uint8_t*>(options.data()),
                            static_cast<uint16_t>(options.size()), &pit, nullptr, stamp, nullptr);
    if (rc == 0) rc = s->sessFlushVerb();
    return rc;
  }

  Restorer restorer(Sess_o* s) {
    Restorer r;
    r.sess = s;
    r.dst = dst;
    return r;
  }

  // The option block is opaque to the server; bytes of every kind.
  static inline const Bytes kBlock = Bytes("\x01\x02\x03\x00\x05src\x00\x00\x00\xff", 13);

  std::unique_ptr<serve_test::ServerProcess> server;
  serve_test::SessionPtr sess;
  std::string src, dst;
  std::vector<Entry> tree;
  bool fileSpaceAdded = false;
};

// The client's side of a restore against a vltserver child: the node signs
// on by TCP to the loopback with its password, REPLACE ALL, on real
// sessions, threads and restore processing, and is registered in a fresh
// data directory below data.
class ClientCase : public restore_test::RestoreCase {
 protected:
  explicit ClientCase(mode_t dataMode = 0700) : data(dataMode) {}

  // Called by SetUp, after the options the case sets itself.
  void setUpNode(const char* node, const char* password) {
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    snprintf(options.nodeName, sizeof options.nodeName, "%s", node);
    snprintf(options.password, sizeof options.password, "%s", password);
    options.passwordAccess = kPwPrompt;
    options.replace = 2;
    RestoreCase::SetUp();
    if (HasFatalFailure()) return;
    psSetThreadMode(1);
    operations::rcSetSessionSeams(nullptr);
    restore::rsStopRecording();
    dataDir = data.path() + "/server";
    ASSERT_EQ(serve_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, node, "--password-file", "-"},
                  std::string(password) + "\n"),
              0);
  }
  void TearDown() override {
    RestoreCase::TearDown();
    server.reset();
    psSetThreadMode(0);
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
  }

  // The server on the case's data directory, and the first session signed
  // on to it.
  void serve(const std::vector<std::string>& switches) {
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches)) << server->printed();
    options.tcpPort = server->port();
    signOnAgain();
  }
  // "<tree>/*" with SUBDIR yes into dst.
  RestoreSpec_t* treeRequest(const std::string& dst) {
    RestoreSpec_t* s = spec(kFuncRestore, 1);
    s->fileSpec = fmNewFileSpec(tree.c_str(), "", "/*");
    s->fileSpec->fsID = 1;
    s->destFileSpec = nqrClientDestination(s->fileSpec, dst);
    s->procSubDirs = kNqrSubDirsYes;
    s->preservePath = 1;
    dateSetMinusInfinite(&s->pitDate);
    dateSetMinusInfinite(&s->nqrRestartDate);
    return s;
  }

  // The first session anew, signed on (the one it had is gone).
  void signOnAgain() {
    delete_SessionObject(firstSess);
    firstSess = new_SessionObject(&options, 1);
    ASSERT_NE(firstSess, nullptr);
    ASSERT_EQ(CheckSession(firstSess, 0), 0);
  }

  int sendVerb(const Bytes& verb) {
    uint8_t* buffer = firstSess->sessGetBufferP();
    if (buffer == nullptr) return -72;
    memcpy(buffer, verb.data(), verb.size());
    return firstSess->sessSendVerb(buffer);
  }

  // The tree into the file space named by its own path, directories before
  // what they hold, each with the attribute record of what is on disk (adjust
  // may change it first) and its data stream; a transaction every perTxn
  // objects.
  void backUpTree(size_t perTxn,
                  const std::function<void(const std::string&, Attrib*)>& adjust = nullptr) {
    ASSERT_EQ(cuFSAdd(firstSess, tree.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    std::vector<std::string> paths;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
      DIR* d = opendir((tree + rel).c_str());
      ASSERT_NE(d, nullptr);
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        paths.push_back(rel + "/" + n);
        struct stat st;
        if (lstat((tree + rel + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(rel + "/" + n);
      }
    };
    walk("");
    size_t inTxn = 0;
    for (const std::string& path : paths) {
      if (inTxn == 0) {
        ASSERT_EQ(cuBeginTxn(firstSess), 0);
      }
      size_t slash = path.rfind('/');
      fileSpecPtr spec(fmNewFileSpec(tree.c_str(), path.substr(0, slash).c_str(), path.substr(slash).c_str()));
      Attrib a{};
      ASSERT_EQ(fioGetAttrib(spec.get(), &a, 0), 0) << path;
      if (adjust) adjust(path, &a);
      const bool dir = (a.type & kAttrKindMask) == kAttrKindDirectory;
      objectstore_test::Names n;
      n.fsId = 1;
      n.fsName = tree;
      n.node = options.nodeName;
      n.owner = "";
      n.hl = path.substr(0, slash + 1);
      n.ll = path.substr(slash + 1);
      n.objType = dir ? 2 : 1;
      // The streams carry no ACL block: the mode bits are the whole ACL.
      a.dep.aclSize = 0;
      a.dep.aclChecksum = 0;
      n.objInfo = netAttrib(a);
      std::string content = dir ? "" : serve_test::readFile(tree + path);
      n.sizeEstimate = content.size();
      ASSERT_EQ(sendVerb(objectstore_test::backInsNormEnhanced(n)), 0) << path;
      if (!dir) {
        restore_test::Bytes c(content.begin(), content.end());
        restore_test::Bytes part = restore_test::wirePart(restore_test::fileStream(c), {});
        for (size_t at = 0; at < part.size(); at += 30000) {
          size_t len = std::min<size_t>(30000, part.size() - at);
          ASSERT_EQ(sendVerb(objectstore_test::dataVerb(Bytes(part.begin() + at, part.begin() + at + len))), 0);
        }
      }
      if (++inTxn == perTxn) {
        uint8_t vote = 1, reason = 0;
        ASSERT_EQ(cuEndTxn(firstSess, &vote, &reason), 0);
        ASSERT_EQ(vote, 1);
        inTxn = 0;
      }
    }
    if (inTxn != 0) {
      uint8_t vote = 1, reason = 0;
      ASSERT_EQ(cuEndTxn(firstSess, &vote, &reason), 0);
      ASSERT_EQ(vote, 1);
    }
  }

  core_test::TempDir data;
  std::string dataDir, tree;
  std::unique_ptr<serve_test::ServerProcess> server;
  extPerms* savedPerms = nullptr;
};

}  // namespace nqr_test
