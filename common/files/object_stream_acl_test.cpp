// The object data stream with the real ACL block mechanisms over real files:
// a named-user ACL travels through a split stream, stored as the sender
// stores it, and lands on the restored file. The low-level open is a small
// stand-in that fills the records the mechanisms read.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/backup/send_marker_state.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/options/client_options.h"

namespace {

// Runs a 100 KiB file with a named-user ACL through fioRead and fioWrite while the low-level open
// and close, the access check and the file-data mechanism are replaced; every other call, the ACL
// mechanisms included, stays the real one. storedStream reads the source object into the bytes a
// sender would store and, as a side effect, notes in metadataEnd where the metadata part stops.
// The tests hand that stream to restore whole, cut at metadataEnd or damaged, then compare the ACL
// text of the two files. SetUp must install kCalls before a stream is opened, and TearDown puts
// the real calls back.
typedef std::vector<uint8_t> Bytes;

bool isRead(uint16_t mode) { return mode == 1 || mode == 8; }

// The length reported is the one in the given attributes, not the file's own, so attrOf has to
// match what SetUp wrote. Write modes pass a null size, hence the check. O_CREAT without O_TRUNC
// leaves the content and ACL of an existing target alone.
int hlOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, void*, uint64_t* size, void** handle) {
  std::string path = fmGetFullName(spec);
  int fd = isRead(mode) ? open(path.c_str(), O_RDONLY) : open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return 104;
  auto* r = new HlHandle{};
  r->eyeCatcher = kHlEyeCatcher;
  r->mode = mode;
  if (attr != nullptr) r->attrib = *attr;
  r->fd = fd;
  r->path = strdup(path.c_str());
  if (size != nullptr) *size = r->attrib.size;
  *handle = r;
  return 0;
}
int hlClose(void* handle) {
  auto* r = static_cast<HlHandle*>(handle);
  close(r->fd);
  free(const_cast<char*>(r->path));
  delete r;
  return 0;
}
int access0(fileSpec_t*, uint16_t) { return 0; }

int dataOpen(fileSpec_t*, Attrib*, uint16_t mode, uint64_t* size, void** mech, void* low) {
  auto* r = static_cast<HlHandle*>(low);
  // The mode is tested first because size is null in write modes. A null mechanism with code 0
  // means there is nothing to send, so the stream gets no file-data block.
  if (isRead(mode) && (*size = r->attrib.size) == 0) {
    *mech = nullptr;
    return 0;
  }
  *mech = r;
  return 0;
}
int dataRead(void* mech, void* buf, uint32_t len, uint32_t* got) {
  ssize_t n = read(static_cast<HlHandle*>(mech)->fd, buf, len);
  *got = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n < 0 ? 5 : 0;
}
int dataWrite(void* mech, void* buf, uint32_t len, uint32_t* written) {
  ssize_t n = write(static_cast<HlHandle*>(mech)->fd, buf, len);
  *written = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n < 0 ? 5 : 0;
}
// The mechanism handle is the HlHandle itself, which hlClose closes and deletes later; releasing
// it here would free it twice.
int dataClose(void*) { return 0; }

// Members left null by the empty initializer keep the real call, which is how the real mechanisms
// for block types 17 and 35 stay in use.
files::streamCalls_t calls() {
  files::streamCalls_t c{};
  c.hlOpen = hlOpen;
  c.hlClose = hlClose;
  c.checkAccess = access0;
  c.fileData = {dataOpen, dataClose, dataRead, dataWrite};
  return c;
}
const files::streamCalls_t kCalls = calls();

std::string aclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  // Option 0 does not ask for numeric ids, so libacl prints an account name where the uid has one;
  // the searches for 1234 rely on that uid having none.
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string out = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return out;
}

class StreamAcl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    files::setStreamCalls(&kCalls);
    src = dir.file("src");
    int fd = open(src.c_str(), O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    // 102400 bytes are more than one 4096-byte call can carry, so the data block is continued over
    // many reads and writes.
    data.resize(100 * 1024);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    int rc = acl_set_file(src.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    if (rc != 0) GTEST_SKIP() << "the temporary directory takes no ACLs (errno " << errno << ")";
  }
  void TearDown() override { files::setStreamCalls(nullptr); }
  Attrib attrOf(uint64_t size) {
    Attrib a{};
    a.type = kAttrKindFile | kAttrPlaceOrdinary;
    a.size = size;
    a.dep.mode = 0100640;
    a.dep.uid = getuid();
    a.dep.gid = getgid();
    a.dep.aclSize = 1;  // has an ACL; the mechanism reports its length
    return a;
  }
  fileSpec_t* specOf(const char* name) {
    return fmNewFileSpec(dir.path().c_str(), "", (std::string("/") + name).c_str());
  }
  // The stream as stored: the sender's data header between the parts.
  Bytes storedStream() {
    fileSpec_t* spec = specOf("src");
    Attrib a = attrOf(data.size());
    void* h = nullptr;
    // EXPECT is used because an ASSERT returns without a value and would not compile in a function
    // returning Bytes; the loop below therefore breaks by itself on an unexpected code.
    EXPECT_EQ(fioOpen(spec, &a, 1, nullptr, &h), 0);
    sendMarkerState sms{};
    sms.StreamProtocol = 1;
    Bytes out, buf(4096);
    for (;;) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), 4096, &got, &sms);
      if (rc == 121) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      if (sms.MetadataMarker) {
        metadataEnd = out.size();
        // These are ten of the eleven bytes the reader takes as the data header; the eleventh is
        // the data part's version byte, which the next fioRead delivers.
        out.insert(out.end(), {0x80, 3, 0, 0, 0x22, 0, 0, 0, 0, 0});
        // Clearing the marker is the caller's part; while it stays set, the test above would
        // insert another header after the next piece.
        sms.MetadataMarker = 0;
      }
    }
    EXPECT_EQ(fioClose(h), 0);
    fmDeleteFileSpec(spec);
    return out;
  }
  int restore(const char* name, uint16_t mode, const Bytes& stream) {
    fileSpec_t* spec = specOf(name);
    Attrib a = attrOf(data.size());
    void* h = nullptr;
    int rc = fioOpen(spec, &a, mode, nullptr, &h);
    for (size_t at = 0; rc == 0 && at < stream.size(); at += 4096) {
      Bytes piece(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4096));
      uint32_t used = 0;
      rc = fioWrite(h, piece.data(), static_cast<uint32_t>(piece.size()), &used);
    }
    // The close is needed after a failed write too, since it frees the handle. The first failure
    // is kept, so a 131 from fioWrite is not replaced by the close's own code.
    if (h != nullptr) {
      int crc = fioClose(h);
      if (rc == 0) rc = crc;
    }
    fmDeleteFileSpec(spec);
    return rc;
  }
  core_test::TempDir dir;
  std::string src;
  Bytes data;
  size_t metadataEnd = 0;
};

TEST_F(StreamAcl, NamedUserAclAndDataTravelThroughASplitStream) {
  Bytes stream = storedStream();
  ASSERT_GT(metadataEnd, 10u);
  EXPECT_EQ(stream[0], 5);
  EXPECT_EQ(stream[1], 35);
  ASSERT_EQ(restore("dst", 2, stream), 0);
  std::string dst = dir.file("dst");
  EXPECT_EQ(aclText(dst), aclText(src));
  EXPECT_NE(aclText(dst).find("user:1234:r--"), std::string::npos);
  int fd = open(dst.c_str(), O_RDONLY);
  // One byte of spare room lets a restored file that is too long show up as a larger count.
  Bytes back(data.size() + 1);
  ssize_t n = read(fd, back.data(), back.size());
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(data.size()));
  back.resize(n);
  EXPECT_EQ(back, data);
}

// Writing through the data-management descriptor takes the ACL block and
// leaves the object's ACL as it was.
TEST_F(StreamAcl, Mode32ConsumesTheAclBlockAndChangesNothing) {
  Bytes stream = storedStream();
  // Only the version byte, the ACL block and the end block are kept. The attributes still announce
  // 102400 bytes, but the close checks for missing data in modes 2 and 4 only, so mode 32 can end
  // with 0.
  Bytes meta(stream.begin(), stream.begin() + metadataEnd);
  std::string dst = dir.file("dm");
  close(open(dst.c_str(), O_WRONLY | O_CREAT, 0600));
  std::string before = aclText(dst);
  static clientOptions options;
  options.dmSessionId = 1;
  clientOptions* saved = optionsP;
  optionsP = &options;
  // EXPECT lets the test go on after a failure, so optionsP is put back in any case.
  EXPECT_EQ(restore("dm", 32, meta), 0);
  optionsP = saved;
  EXPECT_EQ(aclText(dst), before);
  EXPECT_EQ(aclText(dst).find("1234"), std::string::npos);
}

}  // namespace

namespace {

// A damaged ACL block reaches the ACL layer whole and its refusal ends the
// restore; the object keeps the ACL it had.
TEST_F(StreamAcl, DamagedAclBlockEndsTheRestoreWithItsCode) {
  Bytes stream = storedStream();
  ASSERT_GT(stream.size(), 1u + 9 + 24 + 8);
  // The offset is the version byte (1), the block header (9) and three 8-byte fields (24), so
  // bytes 34 to 41 are cleared. The block header stays valid and the stream still gathers the
  // whole block.
  for (int i = 0; i < 8; i++) stream[1 + 9 + 24 + i] = 0;  // the sub-block length
  EXPECT_EQ(restore("bad", 2, stream), 131);
  EXPECT_EQ(aclText(dir.file("bad")).find("1234"), std::string::npos);
}

}  // namespace
