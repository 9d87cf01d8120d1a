// A no-query restore of a generated tree from vltserver on loopback into an
// empty directory (nqrNoQryRestore: the request, the stream, the writer),
// its objects stored plain and then LZW-compressed, against cp -a of the
// same tree in the same run. Prints files/s and MB/s of each and the ratio
// of the times, from one run.
//
//   nqr_restore_bench [dirs] [files per dir] [file size]  (default 40 50 16384)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/net_attrib_header.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/core/lzw.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using objectstore_test::Bytes;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Bytes netAttrib(const Attrib& a) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, &a);
  uint8_t dep[200];
  int n = AttribDepToNetDep(dep, &a.dep);
  return Bytes(reinterpret_cast<const char*>(&hdr), sizeof hdr) +
         Bytes(reinterpret_cast<const char*>(dep), static_cast<size_t>(n));
}

void put32(std::string& b, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) b += static_cast<char>((v >> sh) & 0xFF);
}

std::string lzwCompress(const std::string& in) {
  cmCompress_t* c = cmNewCompression();
  std::string out;
  if (c == nullptr || c->init(c, CM_LZW_MAX_CMP_BITS) != 0) return out;
  std::string buf(65536, '\0');
  const uint8_t* input = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t inputLen = static_cast<uint32_t>(in.size());
  bool ended = false;
  for (;;) {
    uint32_t act = 0;
    int32_t status = 0;
    int rc = c->compress(c, input, inputLen, reinterpret_cast<uint8_t*>(buf.data()),
                         static_cast<uint32_t>(buf.size()), &act, &status);
    if (rc != 0) break;
    if (status == CM_OUTPUT_FULL) {
      out.append(buf.data(), act);
      continue;
    }
    if (ended) break;
    ended = true;
    input = nullptr;
    inputLen = 0;
  }
  cmDeleteCompression(c);
  return out;
}

// An object's data as the sender writes it: the data header (form 3, LZW
// or none, no cipher), then the object data stream of one file-data block.
std::string wireData(const std::string& content, bool lzw) {
  std::string stream{5, 2};
  put32(stream, 0);
  put32(stream, static_cast<uint32_t>(content.size()));
  stream += content;
  std::string out{static_cast<char>(0x80), 3, static_cast<char>(lzw ? 2 : 0), 0, 0x22, 0};
  put32(out, 0);
  return out + (lzw ? lzwCompress(stream) : stream);
}

class Bench : public serve_test::ServeCase {
 public:
  void TestBody() override {}
  bool start() {
    SetUp();
    registerNode("ALPHA", "Secret1");
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    return server->start({});
  }
  void finish() {
    sess.reset();
    server->stop();
    TearDown();
  }
  bool session() {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = server->port();
    options.commRestartDuration = 0;
    sess.reset(new_SessionObject(&options, 1));
    if (sess == nullptr) return false;
    sess->sessSetUint16(26, kCommMethodTcpIp);
    sess->sessSetUint8(10, 21);
    if (sess->sessInit() != 0 || sess->sessOpen() != 0) return false;
    return signOn(sess.get(), "ALPHA") == 0 && prove(sess.get(), "Secret1") == 0;
  }
  int sendVerb(const Bytes& verb) {
    uint8_t* buffer = sess->sessGetBufferP();
    if (buffer == nullptr) return -72;
    memcpy(buffer, verb.data(), verb.size());
    return sess->sessSendVerb(buffer);
  }
  std::string scratch() { return root.path(); }
  std::string serverLog() { return serve_test::readFile(dataDir + "/vltserver.log"); }

  std::unique_ptr<serve_test::ServerProcess> server;
  serve_test::SessionPtr sess;
};

struct Tree {
  std::vector<std::string> dirs, files;
  uint64_t bytes = 0;
};

Tree makeTree(const std::string& top, int dirs, int perDir, size_t size) {
  Tree t;
  mkdir(top.c_str(), 0755);
  std::string content;
  content.resize(size);
  uint32_t x = 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    content[i] = static_cast<char>(i % 61 < 40 ? 'a' + (i % 13) : (x >> 16));
  }
  for (int d = 0; d < dirs; ++d) {
    std::string dir = "/d" + std::to_string(d);
    mkdir((top + dir).c_str(), 0755);
    t.dirs.push_back(dir);
    for (int f = 0; f < perDir; ++f) {
      std::string path = dir + "/f" + std::to_string(f);
      FILE* out = fopen((top + path).c_str(), "w");
      if (out == nullptr) continue;
      content[0] = static_cast<char>(f);
      fwrite(content.data(), 1, content.size(), out);
      fclose(out);
      t.files.push_back(path);
      t.bytes += content.size();
    }
  }
  return t;
}

// Every object of the tree into file space fsId, its data as the sender
// writes it (LZW-compressed when lzw is set).
bool seed(Bench& b, const std::string& top, const Tree& t, uint32_t fsId, bool lzw) {
  std::vector<std::string> all;
  for (size_t i = 0; i < t.dirs.size(); ++i) {
    all.push_back(t.dirs[i]);
    for (const std::string& f : t.files)
      if (f.compare(0, t.dirs[i].size() + 1, t.dirs[i] + "/") == 0) all.push_back(f);
  }
  size_t inTxn = 0;
  for (const std::string& path : all) {
    if (inTxn == 0 && cuBeginTxn(b.sess.get()) != 0) return false;
    size_t slash = path.rfind('/');
    fileSpecPtr spec(fmNewFileSpec(top.c_str(), path.substr(0, slash).c_str(), path.substr(slash).c_str()));
    Attrib a{};
    if (fioGetAttrib(spec.get(), &a, 0) != 0) return false;
    a.dep.aclSize = 0;
    const bool dir = (a.type & kAttrKindMask) == kAttrKindDirectory;
    objectstore_test::Names n;
    n.fsId = fsId;
    n.fsName = top;
    n.owner = "";
    n.hl = path.substr(0, slash + 1);
    n.ll = path.substr(slash + 1);
    n.objType = dir ? 2 : 1;
    n.objInfo = netAttrib(a);
    std::string content = dir ? "" : serve_test::readFile(top + path);
    n.sizeEstimate = content.size();
    if (b.sendVerb(objectstore_test::backInsNormEnhanced(n)) != 0) return false;
    if (!dir) {
      std::string part = wireData(content, lzw);
      for (size_t at = 0; at < part.size(); at += 30000) {
        size_t len = std::min<size_t>(30000, part.size() - at);
        if (b.sendVerb(objectstore_test::dataVerb(Bytes(part.begin() + at, part.begin() + at + len))) != 0)
          return false;
      }
    }
    if (++inTxn == 200) {
      uint8_t vote = 1, reason = 0;
      if (cuEndTxn(b.sess.get(), &vote, &reason) != 0 || vote != 1) return false;
      inTxn = 0;
    }
  }
  if (inTxn != 0) {
    uint8_t vote = 1, reason = 0;
    if (cuEndTxn(b.sess.get(), &vote, &reason) != 0 || vote != 1) return false;
  }
  return true;
}

// Counts the objects the restore reports restored.
long restoredObjects = 0;
int statusCounter(int code, rCallBackData*, void*, int, uint64_t, double, int) {
  if (code == 3) ++restoredObjects;
  return 140;
}

// The restore of "<top>/*" with SUBDIR yes into dst: its seconds, or -1.
double restoreTree(Bench& b, const std::string& top, uint32_t fsId, const std::string& dst) {
  mkdir(dst.c_str(), 0755);
  DccRestoreGlobalData global;
  global.replaceMode.store(2);
  global.replaceAnswer.store(1);
  RestorePrivObject_t* o = new_RestoreObj(b.sess.get(), 0, statusCounter, nullptr);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (o == nullptr || spec == nullptr) return -1;
  rmSetRestGlobalData(o, &global);
  rmSetObjectType(o, 255);  // files and directories, as a consumer sets it
  spec->func = kFuncRestore;
  spec->noQueryRestore = 1;
  spec->fileSpec = fmNewFileSpec(top.c_str(), "", "/*");
  spec->fileSpec->fsID = fsId;
  spec->destFileSpec = fmNewFileSpec(dst.c_str(), "", "");
  spec->procSubDirs = kNqrSubDirsYes;
  spec->preservePath = 1;
  dateSetMinusInfinite(&spec->pitDate);
  dateSetMinusInfinite(&spec->nqrRestartDate);
  auto t0 = Clock::now();
  int rc = nqrNoQryRestore(o, spec);
  double secs = secondsSince(t0);
  rmDestroyRestSpec(spec);
  delete_RestoreSpec(spec);
  delete_RestoreObj(o);
  if (rc != 0) {
    fprintf(stderr, "the restore ended with %d\n", rc);
    return -1;
  }
  return secs;
}

long countFiles(const std::string& dir) {
  long n = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    ++n;
    if (e->d_type == DT_DIR) n += countFiles(dir + "/" + e->d_name);
  }
  closedir(d);
  return n;
}

double copyTree(const std::string& top, const std::string& dst) {
  auto t0 = Clock::now();
  std::string command = "cp -a '" + top + "' '" + dst + "'";
  if (system(command.c_str()) != 0) return -1;
  return secondsSince(t0);
}

void print(const char* what, double secs, const Tree& t) {
  double files = static_cast<double>(t.files.size() + t.dirs.size());
  printf("  %-28s %8.3f s %10.0f files/s %9.1f MB/s\n", what, secs, files / secs,
         static_cast<double>(t.bytes) / 1e6 / secs);
}

}  // namespace

int main(int argc, char** argv) {
  int dirs = argc > 1 ? atoi(argv[1]) : 40;
  int perDir = argc > 2 ? atoi(argv[2]) : 50;
  size_t size = argc > 3 ? static_cast<size_t>(atol(argv[3])) : 16384;
  mpPoolInit();
  Bench b;
  if (!b.start() || !b.session()) {
    fprintf(stderr, "vltserver or the session did not start\n");
    return 1;
  }
  std::string scratch = b.scratch();
  std::string plainTop = scratch + "/plain", lzwTop = scratch + "/lzw";
  Tree t = makeTree(plainTop, dirs, perDir, size);
  makeTree(lzwTop, dirs, perDir, size);
  if (cuFSAdd(b.sess.get(), plainTop.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0) != 0 ||
      cuFSAdd(b.sess.get(), lzwTop.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0) != 0 ||
      !seed(b, plainTop, t, 1, false) || !seed(b, lzwTop, t, 2, true)) {
    fprintf(stderr, "the tree could not be stored\n");
    return 1;
  }
  printf("nqr_restore_bench: %zu files of %zu bytes in %zu directories (%.1f MB)\n",
         t.files.size(), size, t.dirs.size(), static_cast<double>(t.bytes) / 1e6);
  double cp = copyTree(plainTop, scratch + "/copied");
  double plain = restoreTree(b, plainTop, 1, scratch + "/restored-plain");
  double lzw = restoreTree(b, lzwTop, 2, scratch + "/restored-lzw");
  if (cp <= 0 || plain <= 0 || lzw <= 0) return 1;
  long want = countFiles(plainTop);
  for (const char* d : {"/restored-plain", "/restored-lzw"})
    if (countFiles(scratch + d) != want) {
      fprintf(stderr, "%s holds %ld of %ld objects\n%s\n", d, countFiles(scratch + d), want,
              b.serverLog().c_str());
      return 1;
    }
  print("cp -a", cp, t);
  print("no-query restore, plain", plain, t);
  print("no-query restore, LZW", lzw, t);
  printf("  objects reported restored over both runs: %ld\n", restoredObjects);
  printf("  ratio plain / cp -a: %.2f   LZW / cp -a: %.2f\n", plain / cp, lzw / cp);
  printf("  (LZW with AES is not measured: the key ring of the stored key is not set up here)\n");
  b.finish();
  return 0;
}
