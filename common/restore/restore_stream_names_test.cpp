// The names of a no-query restore's object start, from a stream the peer
// queues before RestoreFiles reads it: a file name the server sends with a
// NUL byte in it is refused where the verb is read, so nothing is written
// under the part before the NUL and the restore does not end as a success.
#include "common/restore/no_query_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "common/backup/net_attrib_header.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer_test_support.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::VerbPeer;

Bytes be16(size_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A BackInsNorm (0x8F, fixed 66): hl at 22, ll at 26, management class at
// 34, objInfo at 42, each 2 bytes of offset into the data area and 2 of
// length, big-endian.
Bytes backInsNorm(const Bytes& hl, const Bytes& ll, const Bytes& objInfo) {
  Bytes fixed(66, '\0');
  Bytes data;
  auto field = [&](size_t at, const Bytes& v) {
    fixed.replace(at, 2, be16(data.size()));
    fixed.replace(at + 2, 2, be16(v.size()));
    data += v;
  };
  field(22, hl);
  field(26, ll);
  field(34, "STANDARD");
  field(42, objInfo);
  Bytes verb = fixed + data;
  verb.replace(0, 2, be16(verb.size()));
  verb[2] = static_cast<char>(0x8F);
  verb[3] = static_cast<char>(0xA5);
  return verb;
}

// The attribute record of a file of the given size, as the sender writes it.
Bytes fileRecord(uint64_t size) {
  Attrib a = restore_test::fileAttrib();
  a.size = size;
  a.os = 12;
  a.client = 1;
  a.dep.depVersion = kAttribDepVersionHere;
  NetAttribHdr hdr;
  AttribToNet(&hdr, &a);
  uint8_t dep[200];
  int n = AttribDepToNetDep(dep, &a.dep);
  return Bytes(reinterpret_cast<const char*>(&hdr), sizeof hdr) +
         Bytes(reinterpret_cast<const char*>(dep), static_cast<size_t>(n));
}

int answerGoOn(int, rCallBackData*, void*, int, uint64_t, double, int) { return 140; }

class StreamNames : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    psSetThreadMode(1);
    restore::rsStopRecording();
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    o = new_RestoreObj(sess.get(), 0, answerGoOn, nullptr);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
    global.replaceMode = 2;
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->fileSpec = fmNewFileSpec(tmp.path().c_str(), "", "/*");
    ASSERT_NE(spec->fileSpec, nullptr);
    spec->fileSpec->fsID = 1;
    dateSetMinusInfinite(&spec->pitDate);
    dateSetMinusInfinite(&spec->nqrRestartDate);
    spec->procSubDirs = kNqrSubDirsYes;
  }
  void TearDown() override {
    if (o != nullptr) delete_RestoreObj(o);
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    sess.reset();
    psSetThreadMode(0);
    VerbSessionCase::TearDown();
  }
  bool exists(const std::string& rel) const {
    struct stat st {};
    return lstat((tmp.path() + rel).c_str(), &st) == 0;
  }

  core_test::TempDir tmp{0755};
  VerbPeer peer;
  verb_session_test::SessionPtr sess;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
};

TEST_F(StreamNames, AFileNameHoldingANulIsAProtocolErrorAndNothingIsWritten) {
  restore_test::Bytes content = restore_test::textBytes("the file one.txt");
  restore_test::Bytes part =
      restore_test::wirePart(restore_test::fileStream(content), restore_test::PartForm{});
  Bytes stream = backInsNorm("/d/", Bytes("one\0txt", 7), fileRecord(content.size())) +
                 verb_test::shortVerb(7, Bytes(part.begin(), part.end())) +
                 verb_test::shortVerb(0x51, Bytes(9, '\0')) + verb_test::shortVerb(0x55, Bytes(1, '\0'));
  ASSERT_TRUE(peer.sendBytes(stream));
  timeval start{};
  gettimeofday(&start, nullptr);
  char restartName[8708] = {};
  EXPECT_EQ(RestoreFiles(o, spec, &start, restartName), 136);
  EXPECT_FALSE(exists("/d/one"));
}

}  // namespace
