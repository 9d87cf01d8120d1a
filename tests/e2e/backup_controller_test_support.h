// The whole-file-space backup through the real backup controller, producer
// and consumer against a vltserver child, for the tests that run it: the
// fixture, a scan of the test's own that queues every object of a tree, the
// real incremental walk, and the readers of stored objects. A test picks the
// scan (the tree walk, the real incremental, or one of its own) and runs
// backUp().
#pragma once

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/incr_backup.h"
#include "common/backup/backup_spec.h"
#include "tests/e2e/incremental_request_support.h"
#include "common/backup/send_marker_state.h"
#include "common/comm/crypto.h"
#include "common/core/anchor.h"
#include "common/core/lzw.h"
#include "common/core/tracked_memory.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/operations/backup_controller.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/txn_producer.h"
#include "common/operations/txn_threads.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/threads.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace backup_controller_test {


using namespace objectstore_test;

inline constexpr uint8_t kBackupRepository = 11;
inline char zcxDirectory[] = VLT_ZCX_DIR;
inline const char* const kKey = "the server's key for the node";

inline Thread_o* manager() {
  static tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
  static Thread_o* mgr = [] {
    pkTSDinit();
    return new_ThreadMgrObject(cleanUps);
  }();
  return mgr;
}

// Every thread's own session fails to sign on, so that the producer and
// the consumer share the signed-on session of the test.
inline int noOwnSession(Sess_o*) { return 27; }
inline int sessionFine(Sess_o*, void*) { return 0; }

// Encryption applies to every object (the include/exclude list says so).
inline uint16_t encryptAll(const char*, uint8_t function, const Attrib*) {
  return function == kIEFuncEncrypt ? kIEModeInclude : 0;
}
inline bool notByTheFileSystem(fileSpec_t*, Attrib*) { return false; }

// The tree's objects, queued by the scan; and the fixture's class.
struct Fixture {
  std::string root;
  uint32_t fsId = 0;
  S_mclass* cls = nullptr;  // the server's default class
  uint8_t compression = 0;
  std::vector<std::string> queued;  // hl + ll of every object the scan queued
  int scanRc = 0;
};
inline Fixture* fixture = nullptr;

inline void walk(txnProducerObject_t* prod, const std::string& hl) {
  DIR* d = opendir((fixture->root + hl).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    fileSpecPtr spec(fmNewFileSpec(fixture->root.c_str(), hl.c_str(), ("/" + name).c_str()));
    spec->fsID = fixture->fsId;
    Attrib a{};
    if (fioGetAttrib(spec.get(), &a, 0) != 0) {
      fixture->scanRc = 1;
      continue;
    }
    a.boundClass = fixture->cls;
    a.mgmtClass = fixture->cls->number;
    a.copyGroup = fixture->cls->backupCG->number;
    a.inclExcl = 1;
    const bool dir = (a.type & kAttrKindMask) == kAttrKindDirectory &&
                     (a.type & kAttrPlaceMask) != kAttrPlaceSymLink;
    const bool link = (a.type & kAttrPlaceMask) == kAttrPlaceSymLink;
    const int action = dir ? 2 : link ? 4 : 1;
    if (tlBackObj(prod, action, nullptr, &a, spec.get()) != 0) fixture->scanRc = 2;
    fixture->queued.push_back(hl + "/" + name);
    if (dir) walk(prod, hl + "/" + name);
  }
}

inline int treeScan(backupPrivObject_t* obj, backupSpec* spec) {
  txnProducerObject_t* prod = baGetProducer(obj);
  txnFuncSpec_t tmpl;
  tlInitFuncSpecInfo(&tmpl);
  tmpl.producer = prod;
  tmpl.fileSpec = spec->fileSpecP;
  tmpl.incremental = 1;
  int rc = tlCreateFuncSpecInfo(&tmpl);
  if (rc == 0) rc = tlInit(prod, 0);
  if (rc != 0) return rc;
  tlSetTxnType(prod, 1);
  tlSetCompressStates(prod, fixture->compression, 0);
  walk(prod, "");
  rc = tlEnd(prod);
  // The request's last transaction, which lets the operation end.
  if (rc == 0) rc = tlSetProdFinished(prod, 1);
  return rc;
}

// The real incremental of the whole file space (incremental_request_support.h).
inline int incrementalScan(backupPrivObject_t* obj, backupSpec* spec) {
  fixture->scanRc = e2e_test::incrementalOfFileSpace(obj, spec, fixture->root, fixture->fsId);
  return fixture->scanRc;
}

// ---- Reading a stored object back ----------------------------------------------------

inline Bytes decipher(const Bytes& in) {
  int rc = 0;
  Crypto* c = new_Crypto(CRYPTO_AES128, &rc);
  EXPECT_NE(c, nullptr) << rc;
  if (c == nullptr) return {};
  EXPECT_EQ(c->encDataInit(0, kKey), 0);
  std::string out(in.size() + 32, '\0');
  uint32_t n = 0;
  EXPECT_EQ(c->encData(1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<uint32_t>(in.size()),
                       reinterpret_cast<unsigned char*>(out.data()), &n),
            0);
  out.resize(n);
  delete_Crypto(c);
  return out;
}

inline Bytes expand(const Bytes& in) {
  cmExpand_t* e = cmNewExpansion();
  EXPECT_EQ(cmInitExpand(e, 16), 0);
  Bytes out;
  std::string buf(1 << 16, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  uint32_t n = static_cast<uint32_t>(in.size());
  for (int guard = 0; guard < 1000000; ++guard) {
    uint32_t got = 0;
    int32_t status = 0;
    int rc = cmExpandData(e, p, n, reinterpret_cast<unsigned char*>(buf.data()),
                          static_cast<uint32_t>(buf.size()), &got, &status);
    if (rc == 121) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    if (status == CM_OUTPUT_FULL) out.append(buf.data(), got);
    if (status == CM_NEED_INPUT) {
      p = nullptr;
      n = 0;
    }
  }
  cmDeleteExpansion(e);
  return out;
}

// The object's stored bytes as the retrieval gives them: data verbs, with
// a metadata-end marker closing a part and the next part starting with a
// header of its own. Every header is checked; the parts are read back.
inline Bytes readBack(const std::vector<Verb>& verbs, uint8_t compress, uint8_t encr, int* parts,
               int* compressedParts) {
  std::vector<Bytes> stored(1);
  bool afterMetaEnd = false;
  for (const Verb& v : verbs) {
    if (v.type() == 0x400) {
      if (v.bytes.size() == 13 && v.byte(12) == 1) afterMetaEnd = true;
      continue;
    }
    if (v.type() != 0x07 && v.type() != 0x100) continue;
    if (afterMetaEnd) stored.emplace_back();
    afterMetaEnd = false;
    stored.back() += v.bytes.substr(v.type() == 0x07 ? 4 : 12);
  }
  Bytes out;
  *parts = 0;
  for (const Bytes& part : stored) {
    if (part.empty()) continue;
    ++*parts;
    if (part.size() < 10) {
      ADD_FAILURE() << "a part without its header";
      return out;
    }
    EXPECT_EQ(static_cast<uint8_t>(part[0]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(part[1]), 3);
    EXPECT_EQ(static_cast<uint8_t>(part[4]), 0x22);
    EXPECT_EQ(static_cast<uint8_t>(part[5]), 0);
    EXPECT_EQ(static_cast<uint8_t>(part[3]), encr);
    Bytes body = part.substr(10);
    if (encr != 0) body = decipher(body);
    const uint8_t c = static_cast<uint8_t>(part[2]);
    EXPECT_TRUE(c == 0 || c == compress);
    if (c != 0) {
      body = expand(body);
      ++*compressedParts;
    }
    out += body;
  }
  return out;
}

inline Bytes streamOf(const std::string& root, const std::string& path, uint32_t split) {
  size_t slash = path.rfind('/');
  fileSpecPtr spec(fmNewFileSpec(root.c_str(), path.substr(0, slash).c_str(),
                                 path.substr(slash).c_str()));
  Attrib a{};
  EXPECT_EQ(fioGetAttrib(spec.get(), &a, 0), 0);
  void* h = nullptr;
  if (fioOpen(spec.get(), &a, 1, nullptr, &h) != 0) return {};
  sendMarkerState sms{};
  sms.StreamProtocol = split;
  Bytes out;
  std::string buf(1 << 16, '\0');
  for (;;) {
    uint32_t got = 0;
    int rc = fioRead(h, reinterpret_cast<uint8_t*>(buf.data()), static_cast<uint32_t>(buf.size()),
                     &got, &sms);
    if (rc != 0) break;
    out.append(buf.data(), got);
  }
  fioClose(h);
  return out;
}

struct Variant {
  const char* name;
  uint8_t compression;
  bool aes;
  bool largeVerbs;
  bool streamMarkers;
};

class SenderIncremental : public SeededStoreCase,
                          public ::testing::WithParamInterface<Variant> {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  static void TearDownTestSuite() { psSetThreadMode(0); }

  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    // The crypto library of the build tree (the trace set-up owns the text).
    TEST_LOCALZCX.on = 1;
    TEST_LOCALZCX.text = static_cast<char*>(vltMalloc(sizeof zcxDirectory, __FILE__, __LINE__));
    memcpy(TEST_LOCALZCX.text, zcxDirectory, sizeof zcxDirectory);
    ASSERT_EQ(zcxGlobalInit(), 0);
    ASSERT_NE(manager(), nullptr);
    savedAnchor = GAnchorP;
    anchor.store(0, manager());
    GAnchorP = &anchor;
    savedOptions = optionsP;
    optionsP = &options;
    ASSERT_EQ(fioMutexInit(), 0);
    tree = root.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    makeTree();
  }
  void TearDown() override {
    zcxGlobalCleanUp();
    TEST_LOCALZCX.on = 0;
    baSetRequestScan(nullptr);
    operations::bacSetThreadSessionCalls(nullptr);
    operations::setProducerSeams(nullptr);
    GAnchorP = savedAnchor;
    optionsP = savedOptions;
    fixture = nullptr;
  }

  void writeFile(const std::string& path, const std::string& bytes) {
    int fd = ::open((tree + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  static std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Half the file repeats, half is noise: compression has work either way.
      s[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 7) : static_cast<char>(x);
    }
    return s;
  }

  // Empty and one-byte files, sizes either side of one and two full classic
  // data verbs (32,754 stream bytes after the header, then 32,764 a verb;
  // the stream adds ten bytes in front of a file's data), 1 MiB + 1, a
  // sparse file, a directory with an ACL, links (one whose target starts
  // with 0x01), a FIFO, names with blanks and UTF-8.
  void makeTree() {
    writeFile("/empty", "");
    writeFile("/one", "x");
    for (size_t size : {32743u, 32744u, 32745u, 65507u, 65508u, 65509u})
      writeFile("/size" + std::to_string(size), pattern(size, static_cast<unsigned>(size)));
    writeFile("/big", pattern(1048577, 1));
    std::string text;
    while (text.size() < 200000) text += "a line of text that repeats, as logs do\n";
    writeFile("/text", text);
    int fd = ::open((tree + "/sparse").c_str(), O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, 3 * 1048576), 4);
    close(fd);
    ASSERT_EQ(mkdir((tree + "/acl dir").c_str(), 0750), 0);
    acl_t acl = acl_from_text("u::rwx,u:1234:r-x,g::r-x,m::r-x,o::---");
    ASSERT_EQ(acl_set_file((tree + "/acl dir").c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    writeFile("/acl dir/inner file", "inside");
    ASSERT_EQ(symlink("one", (tree + "/link").c_str()), 0);
    ASSERT_EQ(symlink("\x01odd target", (tree + "/odd link").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0640), 0);
    writeFile("/na\xc3\xafve \xe2\x82\xac", "utf-8 name");
  }

  // The backup of the tree through the controller; its result.
  int backUp() {
    if (fx.root != tree || fx.fsId == 0) {  // a run again keeps its file space
      fx.root = tree;
      fx.fsId = addFileSpace(sess.get(), tree.c_str());
    }
    // The node's policy set, as the server gives it; objects bind to its
    // default class.
    policyObject_t* policy = sess->policyObject;
    if (policy == nullptr || policy->psqSendQuery(policy, sess.get(), nullptr) != 0) return -1;
    fx.cls = policy->psqGetMC(policy, "DEFAULT", static_cast<psqCallType>(0));
    if (fx.cls == nullptr || fx.cls->backupCG == nullptr) return -2;
    fx.compression = GetParam().compression;
    fixture = &fx;
    baSetRequestScan(scan != nullptr ? scan : walkTheTree ? incrementalScan : treeScan);
    operations::ThreadSessionCalls s{ownSessions ? threadSignOn : noOwnSession, sessionFine};
    operations::bacSetThreadSessionCalls(&s);
    if (GetParam().aes) {
      operations::ProducerSeams seams = operations::producerSeams();
      seams.verdict = encryptAll;
      seams.osEncrypted = notByTheFileSystem;
      operations::setProducerSeams(&seams);
      options.encryptKey = 2;
      options.encryptionType = 1;
      sess->sessSetString(93, kKey);
    }
    sess->sessSetBool(40, GetParam().largeVerbs ? 1 : 0);
    options.diskBuffSize = GetParam().largeVerbs ? 256 : 32;
    auto run = std::async(std::launch::async, [&] {
      DccBackupController bac;
      // As the backup drivers do: the main session twice, flags 1.
      int rc = bac.bacInit(manager(), &finished, sess.get(), ownSessions ? sess.get() : nullptr,
                           ownSessions ? kBacConsumerSessions : 0, resourceUtil,
                           static_cast<cliFuncState_t>(1), 1);
      if (rc != 0) return rc;
      backupSpec spec{};
      spec.fileSpecP = fmNewFileSpec(tree.c_str(), "", "");
      spec.fileSpecP->fsID = fx.fsId;
      rc = bac.bacRequestHandler(sess.get(), &spec);
      if (rc != 0) return rc;
      bac.bacBoolRequest(bacSetSpecsComplete);
      return bac.bacWaitTillComplete(0);
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the backup did not end within 120 s";
      std::abort();  // its threads still use this fixture
    }
    return run.get();
  }

  // The threads' own sessions sign on as the test's node does; otherwise
  // every thread shares the test's session.
  static int threadSignOn(Sess_o* own) {
    SenderIncremental* self = current.load();
    if (self == nullptr) return 27;
    own->sessSetUint16(26, kCommMethodTcpIp);
    own->sessSetUint8(10, 21);
    if (own->sessInit() != 0 || own->sessOpen() != 0) return 27;
    if (self->signOn(own, "ALPHA") != 0 || self->prove(own, "Secret1") != 0) return 27;
    return 0;
  }
  static inline std::atomic<SenderIncremental*> current{nullptr};
  bool ownSessions = false;
  int resourceUtil = 1;
  bool walkTheTree = false;  // the real incremental walk in place of the test's own
  baRequestScan_t scan = nullptr;  // a scan of the test's own in place of both

  std::string tree;
  Fixture fx;
  clientOptions* savedOptions = nullptr;  // the session's options serve as the process's
  std::atomic<int> finished{0};
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  // The monitor's rounds and the threads' waits pass at once.
  op_test::InstantClock clock;
  op_test::ScopedClock useClock{&clock};
};

}  // namespace backup_controller_test
