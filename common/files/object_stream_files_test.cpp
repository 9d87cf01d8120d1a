// Round trips of real objects through the object data stream and the file
// layer beneath it: bytes, holes, permission bits and ACLs of the restored
// object equal the source's, for every kind the stream carries.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/backup/send_marker_state.h"
#include "common/core/common_startup.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/file_systems.h"
#include "common/platform/platform_constants.h"

namespace {

// Makes real files, directories and FIFOs in one temporary directory, streams them with
// readStream, rebuilds them in a second one with writeStream and compares the results on disk. The
// attributes read from the source by fioGetAttrib go to both sides, because the write side creates
// the object from them and its close checks the stream against them. No stream call is replaced
// here; only the file system query is answered by a fake. SetUp swaps the global optionsP for the
// fixture's own options and finds out whether ACLs can be set, and TearDown has to undo the swap
// before those options are destroyed.
typedef std::vector<uint8_t> Bytes;

// Reports ext4 whatever file system holds the temporary directories, so the file layer's choices
// do not vary with the machine.
int ext4Answer(fileSpec_t*, fioStatFSInfo* info) {
  info->fsBasicType = platform::kFsCodeExt4;
  return 0;
}

std::string aclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string out = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return out;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(src.path().empty());
    ASSERT_FALSE(dst.path().empty());
    saved = optionsP;
    options = std::make_unique<clientOptions>(CLBackup);
    options->makeSparseFile = 1;
    optionsP = options.get();
    ASSERT_EQ(fioMutexInit(), 0);
    files::setStatFsCall(ext4Answer);
    std::string probe = src.file("probe");
    close(open(probe.c_str(), O_WRONLY | O_CREAT, 0644));
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::r--");
    // The result is kept as a flag instead of skipping in SetUp, so objects without an ACL are
    // still tested where ACLs cannot be set.
    aclsWork = acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    unlink(probe.c_str());
  }
  void TearDown() override {
    files::setStatFsCall(nullptr);
    optionsP = saved;
  }
  static void setAcl(const std::string& path) {
    // The mask r-x takes the place of the group bits in st_mode: a file of mode 0640 reads 0650
    // once this ACL is set.
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r-x,m::r-x,o::---");
    ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
  }
  static void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The mode given to open passes through the umask, and is ignored when the file already
    // exists; fchmod sets the exact bits.
    fchmod(fd, mode);
    close(fd);
  }
  Bytes readStream(fileSpec_t* spec, Attrib* attr, uint32_t bufLen, uint32_t split) {
    void* h = nullptr;
    EXPECT_EQ(fioOpen(spec, attr, 1, nullptr, &h), 0);
    if (h == nullptr) return {};
    sendMarkerState sms{};
    sms.StreamProtocol = split;
    Bytes out, buf(bufLen);
    for (;;) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), bufLen, &got, &sms);
      if (rc == 121) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      if (sms.MetadataMarker) {
        // An empty file with an ACL ends after its metadata part. Ten header bytes with no version
        // byte behind them would count as a header cut short, and the restore's close would give
        // 165.
        sms.MetadataMarker = 0;
        // The sender's data header goes in front of a data part that follows.
        if (sdbVector[SearchVector(BLOCK_FILE_DATA)].objScope == 1 && attr->size > 0 &&
            (attr->type & kAttrKindMask) != kAttrKindDirectory)
          out.insert(out.end(), {0x80, 3, 0, 0, 0x22, 0, 0, 0, 0, 0});
      }
    }
    EXPECT_EQ(fioClose(h), 0);
    return out;
  }
  int writeStream(fileSpec_t* spec, Attrib* attr, const Bytes& stream, size_t piece) {
    void* h = nullptr;
    int rc = fioOpen(spec, attr, 2, nullptr, &h);
    // A piece larger than the stream, such as 1 << 30, sends everything in one call; an empty
    // stream makes no call at all, and the close alone has to create the object.
    for (size_t at = 0; rc == 0 && at < stream.size(); at += piece) {
      Bytes p(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece));
      uint32_t used = 0;
      rc = fioWrite(h, p.data(), static_cast<uint32_t>(p.size()), &used);
    }
    // The handle is closed even after a failed write, because the close frees it; the earlier code
    // is the one returned.
    if (h != nullptr) {
      int crc = fioClose(h);
      if (rc == 0) rc = crc;
    }
    return rc;
  }
  core_test::TempDir src, dst;
  std::unique_ptr<clientOptions> options;
  clientOptions* saved = nullptr;
  bool aclsWork = false;
};

TEST_F(StreamFiles, RealObjectsRoundTripWithBytesHolesModesAndAcls) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 gen(11);
  std::string random(1 << 20, '\0');
  for (auto& c : random) c = static_cast<char>(gen());
  std::string sparse = random;
  // Zeros from 64 KiB to 960 KiB leave 128 KiB of real data in a 1 MiB file.
  std::fill(sparse.begin() + 64 * 1024, sparse.begin() + 960 * 1024, '\0');
  struct Object {
    const char* name;
    char kind;  // f file, d directory, p FIFO
    std::string bytes;
    mode_t mode;
    bool acl;
  } objects[] = {
      {"empty", 'f', "", 0640, false},
      {"ten", 'f', "0123456789", 0604, false},
      {"random", 'f', random, 0600, false},
      {"sparse", 'f', sparse, 0644, false},
      {"withacl", 'f', "0123456789", 0640, true},
      {"emptyacl", 'f', "", 0640, true},
      {"dir", 'd', "", 0750, true},
      {"fifo", 'p', "", 0620, false},
  };
  if (!aclsWork) std::cout << "ACL cases skipped: the temporary directory takes no ACLs\n";
  // Numbers the targets across all combinations, so no restore lands on the result of an earlier
  // one.
  int run = 0;
  for (const Object& o : objects) {
    if (o.acl && !aclsWork) continue;
    std::string from = src.file(o.name);
    if (o.kind == 'f' && o.bytes == sparse) {
      // The zeros as a hole of the source, so that its attributes say sparse.
      writeFile(from, "", o.mode);
      // ftruncate sets the full length first and only the two 64 KiB ends are written, so the
      // middle is never allocated. Writing the zeros out would make an ordinary file of the same
      // content.
      int fd = open(from.c_str(), O_WRONLY);
      ASSERT_EQ(ftruncate(fd, sparse.size()), 0);
      ASSERT_EQ(pwrite(fd, sparse.data(), 64 * 1024, 0), 64 * 1024);
      ASSERT_EQ(pwrite(fd, sparse.data() + 960 * 1024, 64 * 1024, 960 * 1024), 64 * 1024);
      close(fd);
    } else if (o.kind == 'f') {
      writeFile(from, o.bytes, o.mode);
    }
    if (o.kind == 'd') {
      ASSERT_EQ(mkdir(from.c_str(), o.mode), 0);
    }
    if (o.kind == 'p') {
      ASSERT_EQ(mkfifo(from.c_str(), o.mode), 0);
    }
    // mkdir and mkfifo apply the umask: with 022 the FIFO's 0620 would come out as 0600. This has
    // to come before setAcl, since a chmod afterwards would change the ACL's mask.
    chmod(from.c_str(), o.mode);
    if (o.acl) setAcl(from);
    // Taken after the ACL is set, because that changes the mode bits the restored object is
    // compared with.
    struct stat source {};
    ASSERT_EQ(lstat(from.c_str(), &source), 0);
    for (uint32_t bufLen : {10u, 4096u, 1u << 20}) {
      for (size_t piece : {size_t{7}, size_t{4096}, size_t{1} << 30}) {
        // Seven-byte pieces would need about 150000 writes for each 1 MiB object, so they are kept
        // for the small ones.
        if (piece == 7 && o.bytes.size() > 4096) continue;
        for (uint32_t split : {0u, 1u}) {
          std::string to = o.name + std::to_string(run++);
          SCOPED_TRACE(std::string(o.name) + " buffer " + std::to_string(bufLen) + " piece " +
                       std::to_string(piece) + " split " + std::to_string(split));
          fileSpec_t* in = fmNewFileSpec(src.path().c_str(), "", (std::string("/") + o.name).c_str());
          Attrib attr{};
          // The attributes are read afresh for each combination, so nothing an earlier stream did
          // to them carries over.
          ASSERT_EQ(fioGetAttrib(in, &attr, 0), 0);
          Bytes stream = readStream(in, &attr, bufLen, split);
          fmDeleteFileSpec(in);
          // Directories are made by the restore before their stream is written.
          if (o.kind == 'd') {
            // The source directory reads 0650 once its ACL is set, so starting from 0700 makes the
            // mode comparison below fail unless the restore changes the mode.
            ASSERT_EQ(mkdir(dst.file(to).c_str(), 0700), 0);
          }
          fileSpec_t* out = fmNewFileSpec(dst.path().c_str(), "", ("/" + to).c_str());
          ASSERT_EQ(writeStream(out, &attr, stream, piece), 0);
          fmDeleteFileSpec(out);
          std::string path = dst.file(to);
          struct stat st {};
          ASSERT_EQ(lstat(path.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, source.st_mode & 07777);
          if (o.kind == 'f') {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(contents(path), o.bytes);
          }
          if (o.kind == 'd') {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
          }
          if (o.kind == 'p') {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
          }
          if (o.bytes == sparse) {
            // st_blocks counts 512-byte units, so this holds only if the hole was made again and
            // not filled with zeros.
            EXPECT_LT(st.st_blocks * 512, static_cast<off_t>(sparse.size()));
          }
          // Objects without an ACL are compared as well: their text is built from the mode bits,
          // so an ACL entry that appeared from nowhere would show.
          EXPECT_EQ(aclText(path), aclText(from));
        }
      }
    }
  }
}

// A read open of a regular file answers as the read-access check answers:
// its code where the name no longer leads to a readable file (the open's own
// code differs for a name through a file, 106, and a loop of links, 118),
// and the file itself where root may read it whatever its mode bits.
TEST_F(StreamFiles, AReadOpenAnswersWithTheAccessChecksCode) {
  writeFile(src.file("plain"), "0123456789", 0644);
  writeFile(src.file("locked"), "abc", 0000);
  // The link names itself, so following it can never end.
  ASSERT_EQ(symlink("loop", src.file("loop").c_str()), 0);
  Attrib attr{};
  {
    fileSpec_t* plain = fmNewFileSpec(src.path().c_str(), "", "/plain");
    ASSERT_EQ(fioGetAttrib(plain, &attr, 0), 0);
    fmDeleteFileSpec(plain);
  }
  struct Case {
    const char* ll;
    int rc;
  } cases[] = {
      {"/plain", 0},
      {"/locked", geteuid() == 0 ? 0 : 106},
      {"/gone", 104},
      {"/plain/child", 104},
      {"/loop", 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ll);
    fileSpec_t* spec = fmNewFileSpec(src.path().c_str(), "", c.ll);
    // Each case gets its own copy, so a change the open makes to the attributes cannot reach the
    // next case. They describe a regular file for every name, the loop included.
    Attrib given = attr;  // the attributes the scan found before the name changed
    void* h = nullptr;
    EXPECT_EQ(fioOpen(spec, &given, 1, nullptr, &h), c.rc);
    // A failed open has to leave the handle null, since callers decide by it whether there is
    // something to close.
    EXPECT_EQ(h != nullptr, c.rc == 0);
    if (h != nullptr) {
      EXPECT_EQ(fioClose(h), 0);
    }
    fmDeleteFileSpec(spec);
  }
}

}  // namespace

namespace {

// A restore into directories that are not there yet makes them and opens again.
TEST_F(StreamFiles, MissingDirectoriesOfARestoredFileAreMade) {
  // Version 5, then a type-2 block header whose 64-bit length is 3, then the three bytes: 13 in
  // all, with no end block needed.
  Bytes stream = {5, 2, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'};
  Attrib attr{};
  attr.type = kAttrKindFile | kAttrPlaceOrdinary;
  attr.size = 3;
  attr.dep.mode = S_IFREG | 0640;
  // The owner is the user running the test, so setting it needs no privilege.
  attr.dep.uid = geteuid();
  attr.dep.gid = getegid();
  fileSpec_t* out = fmNewFileSpec(dst.path().c_str(), "/a/b", "/f");
  ASSERT_EQ(writeStream(out, &attr, stream, stream.size()), 0);
  fmDeleteFileSpec(out);
  EXPECT_EQ(contents(dst.path() + "/a/b/f"), "abc");
}

// A create (mode 4) never replaces what already has the name, whatever it
// is, and says so with 108; a name that is free is made.
TEST_F(StreamFiles, ACreateRefusesEveryKindOfExistingName) {
  Attrib attr{};
  attr.type = kAttrKindFile | kAttrPlaceOrdinary;
  attr.dep.mode = S_IFREG | 0640;
  attr.dep.uid = geteuid();
  attr.dep.gid = getegid();
  writeFile(dst.file("file"), "old", 0644);
  ASSERT_EQ(symlink(dst.file("file").c_str(), dst.file("link").c_str()), 0);
  // The target does not exist, so an open that followed the link would create it; the lstat of
  // nowhere below shows that this did not happen.
  ASSERT_EQ(symlink(dst.file("nowhere").c_str(), dst.file("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dst.file("dir").c_str(), 0755), 0);
  for (const char* name : {"/file", "/link", "/dangling", "/dir"}) {
    fileSpec_t* out = fmNewFileSpec(dst.path().c_str(), "", name);
    void* h = nullptr;
    EXPECT_EQ(fioOpen(out, &attr, 4, nullptr, &h), 108) << name;
    EXPECT_EQ(h, nullptr) << name;
    if (h != nullptr) fioClose(h);
    fmDeleteFileSpec(out);
  }
  EXPECT_EQ(contents(dst.file("file")), "old");
  struct stat st {};
  EXPECT_EQ(lstat(dst.file("nowhere").c_str(), &st), -1) << "nothing made through the dangling link";
  fileSpec_t* fresh = fmNewFileSpec(dst.path().c_str(), "", "/fresh");
  void* h = nullptr;
  EXPECT_EQ(fioOpen(fresh, &attr, 4, nullptr, &h), 0);
  if (h != nullptr) {
    // No stream was written and the attributes announce size 0, so the close finds nothing missing
    // and the file exists, empty, afterwards.
    EXPECT_EQ(fioClose(h), 0);
  }
  fmDeleteFileSpec(fresh);
  EXPECT_EQ(lstat(dst.file("fresh").c_str(), &st), 0);
}

// A file sent as a subfile delta streams its delta file, and its data
// block is as long as the delta, whatever size the file's attributes give:
// the piece comes back whole and its close finds nothing missing.
TEST_F(StreamFiles, AFileSentAsADeltaStreamsTheDeltaWithItsOwnLength) {
  const std::string delta = "\xC5\x01\x05hello\x00";
  writeFile(src.file("big"), std::string(70000, 'x'), 0640);
  writeFile(src.file("delta"), delta, 0600);
  fileSpec_t* spec = fmNewFileSpec(src.path().c_str(), "", "/big");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec, &attr, 0), 0);
  ASSERT_EQ(attr.size, 70000u);
  spec->deltaSent = 1;
  // The length comes from the file spec here, not from the attributes, which still say 70000.
  spec->deltaSize.lo = static_cast<uint32_t>(delta.size());
  ASSERT_EQ(fmSetDeltaFileName(spec, src.file("delta").c_str()), 0);
  Bytes stream = readStream(spec, &attr, 4096, 0);
  fmDeleteFileSpec(spec);
  // Version byte, type 2 and a length of 8 make ten bytes; with the delta behind them the stream
  // is 18 bytes long.
  Bytes expected = {5, 2, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(delta.size())};
  expected.insert(expected.end(), delta.begin(), delta.end());
  EXPECT_EQ(stream, expected);

  fileSpec_t* out = fmNewFileSpec(dst.path().c_str(), "", "/D1.1");
  // The attributes announce 70000 bytes and 8 arrive, yet the close gives 0: it asks that a
  // file-data block came and was complete by its own header, not that its length equals the
  // attributes' size.
  EXPECT_EQ(writeStream(out, &attr, stream, stream.size()), 0);
  fmDeleteFileSpec(out);
  EXPECT_EQ(contents(dst.path() + "/D1.1"), delta);
}

}  // namespace
