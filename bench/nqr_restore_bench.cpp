// A no-query restore of a generated tree from vltserver on loopback into an
// empty directory (nqrNoQryRestore: the request, the stream, the writer),
// its objects stored plain, LZW-compressed, and LZW-compressed then
// enciphered with AES-128 under a key of the key ring (sent by the backup's
// own data step), against cp -a of the same tree in the same run. Prints
// files/s and MB/s of each and the ratio of the times, from one run; each
// restored tree is compared with its source once, outside the timing.
//
//   nqr_restore_bench [dirs] [files per dir] [file size]  (default 40 50 16384)
//
// VLT_ZCX_DIR overrides the crypto library's directory (default: the build's).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/backup/data_stream.h"
#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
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
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/nqr_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using objectstore_test::Bytes;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// The key text of the enciphered tree: the user's key password, which the
// backup took from the key ring and the restore finds there again.
constexpr char kKeyText[] = "a key password of the benchmark";
// The flag bits the object sender sets in the attribute record of an
// LZW-compressed object enciphered with AES.
constexpr uint16_t kFlagsCompressedAes = 0x0020 | 0x0180 | 0x0200;

enum class Form { plain, lzw, lzwAes };

// What the sender's data step read and sent for the enciphered tree.
uint64_t aesBytesRead = 0, aesBytesSent = 0;

// Every object of the tree into file space fsId, its data as the sender
// writes it: plain and LZW built here, LZW with AES by the sender's own data
// step (SendFileData) under kKeyText.
bool seed(Bench& b, const std::string& top, const Tree& t, uint32_t fsId, Form form) {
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
    if (form == Form::lzwAes && !dir) a.flags |= kFlagsCompressedAes;
    objectstore_test::Names n;
    n.fsId = fsId;
    n.fsName = top;
    n.owner = "";
    n.hl = path.substr(0, slash + 1);
    n.ll = path.substr(slash + 1);
    n.objType = dir ? 2 : 1;
    n.objInfo = nqr_test::netAttrib(a);
    std::string content = dir ? "" : serve_test::readFile(top + path);
    n.sizeEstimate = content.size();
    if (b.sendVerb(objectstore_test::backInsNormEnhanced(n)) != 0) return false;
    if (!dir && form == Form::lzwAes) {
      char key[sizeof kKeyText];
      memcpy(key, kKeyText, sizeof key);
      uint64_t read = 0, sent = 0;
      int rc = SendFileData(b.sess.get(), spec.get(), &a, nullptr, 2, 0, kEncrUserAes, key, nullptr,
                            nullptr, 0, content.size(), &read, &sent, 1, nullptr);
      if (rc != 0) {
        fprintf(stderr, "the data step of %s ended with %d\n", path.c_str(), rc);
        return false;
      }
      aesBytesRead += read;
      aesBytesSent += sent;
    } else if (!dir) {
      std::string part = wireData(content, form == Form::lzw);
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

// Counts the objects the restore reports restored, failed (4) and with a
// wrong key (83).
long restoredObjects = 0, failedObjects = 0, wrongKeys = 0;
int statusCounter(int code, rCallBackData*, void*, int, uint64_t, double, int) {
  if (code == 3) ++restoredObjects;
  if (code == 4) ++failedObjects;
  if (code == 83) ++wrongKeys;
  return 140;
}

// The restore of "<top>/*" with SUBDIR yes into dst, with the key ring when
// one is given: its seconds, or -1.
double restoreTree(Bench& b, const std::string& top, uint32_t fsId, const std::string& dst,
                   keyRingObject* ring = nullptr) {
  mkdir(dst.c_str(), 0755);
  DccRestoreGlobalData global;
  global.replaceMode.store(2);
  global.replaceAnswer.store(1);
  RestorePrivObject_t* o = new_RestoreObj(b.sess.get(), 0, statusCounter, nullptr);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (o == nullptr || spec == nullptr) return -1;
  rmSetRestGlobalData(o, &global);
  rmSetObjectType(o, 255);  // files and directories, as a consumer sets it
  if (ring != nullptr) rmSetKeyRingObj(o, ring);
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

// What differs between the source and the restored tree (bytes, mode,
// modification time), at most a few lines; empty when they are equal.
std::string differences(const std::string& source, const std::string& restored) {
  const std::map<std::string, std::string> want = nqr_test::listing(source), got = nqr_test::listing(restored);
  std::string out;
  int shown = 0;
  for (const auto& [path, line] : want) {
    auto it = got.find(path);
    const char* what = it == got.end() ? "missing" : it->second != line ? "differs" : nullptr;
    if (what != nullptr && shown++ < 5) out += "    " + path + ": " + what + "\n";
  }
  for (const auto& [path, line] : got)
    if (want.count(path) == 0 && shown++ < 5) out += "    " + path + ": not in the source\n";
  if (shown > 5) out += "    ... " + std::to_string(shown - 5) + " more\n";
  return out;
}

double copyTree(const std::string& top, const std::string& dst) {
  auto t0 = Clock::now();
  std::string command = "cp -a '" + top + "' '" + dst + "'";
  if (system(command.c_str()) != 0) return -1;
  return secondsSince(t0);
}

std::string cryptoDirectory() {
  if (const char* set = getenv("VLT_ZCX_DIR")) return set;
  return VLT_ZCX_DIR;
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
  static std::string zcx = cryptoDirectory();
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = zcx.data();
  if (zcxGlobalInit() != 0) {
    fprintf(stderr, "the crypto library did not load from %s\n", zcx.c_str());
    return 1;
  }
  keyInitGlobalKeyRing();
  Bench b;
  if (!b.start() || !b.session()) {
    fprintf(stderr, "vltserver or the session did not start\n");
    return 1;
  }
  std::string scratch = b.scratch();
  std::string plainTop = scratch + "/plain", lzwTop = scratch + "/lzw", aesTop = scratch + "/aes";
  Tree t = makeTree(plainTop, dirs, perDir, size);
  makeTree(lzwTop, dirs, perDir, size);
  makeTree(aesTop, dirs, perDir, size);
  if (cuFSAdd(b.sess.get(), plainTop.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0) != 0 ||
      cuFSAdd(b.sess.get(), lzwTop.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0) != 0 ||
      cuFSAdd(b.sess.get(), aesTop.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0) != 0 ||
      !seed(b, plainTop, t, 1, Form::plain) || !seed(b, lzwTop, t, 2, Form::lzw) ||
      !seed(b, aesTop, t, 3, Form::lzwAes)) {
    fprintf(stderr, "the tree could not be stored\n");
    return 1;
  }
  // The key ring of the restore holds the user's key, as after the backup
  // that entered it (no prompt: the restore runs as a service would).
  int ringRc = 0;
  keyRingObject* ring = new_keyRingObject(b.sess.get(), 0, 1, &ringRc);
  if (ring == nullptr) {
    fprintf(stderr, "no key ring object (%d)\n", ringRc);
    return 1;
  }
  snprintf(ring->keyBuffer, kKeyTextSize, "%s", kKeyText);
  if (ring->keyAddKeyToRing(ring) == nullptr) {
    fprintf(stderr, "the key did not go onto the ring\n");
    return 1;
  }
  printf("nqr_restore_bench: %zu files of %zu bytes in %zu directories (%.1f MB)\n",
         t.files.size(), size, t.dirs.size(), static_cast<double>(t.bytes) / 1e6);
  double cp = copyTree(plainTop, scratch + "/copied");
  double plain = restoreTree(b, plainTop, 1, scratch + "/restored-plain");
  double lzw = restoreTree(b, lzwTop, 2, scratch + "/restored-lzw");
  double aes = restoreTree(b, aesTop, 3, scratch + "/restored-aes", ring);
  delete_keyRingObject(ring);
  if (cp <= 0 || plain <= 0 || lzw <= 0 || aes <= 0) return 1;
  print("cp -a", cp, t);
  print("no-query restore, plain", plain, t);
  print("no-query restore, LZW", lzw, t);
  print("no-query restore, LZW + AES", aes, t);
  printf("  objects reported restored: %ld, failed: %ld, wrong key: %ld\n", restoredObjects,
         failedObjects, wrongKeys);
  printf("  the LZW + AES tree's data step read %.1f MB and sent %.1f MB\n",
         static_cast<double>(aesBytesRead) / 1e6, static_cast<double>(aesBytesSent) / 1e6);
  printf("  ratio to cp -a: plain %.2f   LZW %.2f   LZW + AES %.2f\n", plain / cp, lzw / cp, aes / cp);
  // The check of what came back, once and outside the timing.
  int rc = 0;
  const std::pair<const char*, std::string> checks[] = {
      {"plain", plainTop}, {"lzw", lzwTop}, {"aes", aesTop}};
  for (const auto& [name, top] : checks) {
    std::string diff = differences(top, scratch + "/restored-" + name);
    printf("  restored tree %-6s %s\n%s", name, diff.empty() ? "equals its source" : "DIFFERS:",
           diff.c_str());
    if (!diff.empty()) rc = 1;
  }
  if (rc != 0) fprintf(stderr, "%s\n", b.serverLog().c_str());
  b.finish();
  keyDestroyGlobalKeyRing();
  zcxGlobalCleanUp();
  return rc;
}
