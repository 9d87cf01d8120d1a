// The status handlers on real files: a committed archive item removes the
// local file only when the file is still what was read and sent, and the
// exists question shows the local object as it is now.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/operations/status_handlers_test_support.h"
#include "common/operations/txn_block.h"
#include "common/restore/restore_callback_data.h"

namespace {

using handlers_test::changed;
using handlers_test::Counts;
using handlers_test::Seen;

using SpecPtr = fileSpecPtr;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class ArchiveDelete : public handlers_test::HandlerCase {
 protected:
  cliFuncState_t funcState() const override { return kCliFuncArchive; }

  // An archive item of the file as the scan read it.
  void readForArchive(const std::string& name, int32_t kind) {
    path = files.path() + "/" + name;
    spec.reset(fmNewFileSpec("/", files.path().c_str(), ("/" + name).c_str()));
    ASSERT_NE(spec, nullptr);
    item = TxnBlock{};
    item.action = kind;
    item.fileSpec = spec.get();
    ASSERT_EQ(fioGetAttrib(spec.get(), &item.attrib, 0), 0);
    item.bytesCompressed = item.attrib.size;
    item.bytesSent = item.attrib.size;
  }

  int commit() { return DccTaskletStatus::ccBackStatusCallbackInterface(65, &item, tasklet); }

  core_test::TempDir files;
  std::string path;
  SpecPtr spec;
  TxnBlock item{};
};

TEST_F(ArchiveDelete, AnUnchangedFileIsDeleted) {
  for (int32_t kind : {25, 28, 32}) {
    SCOPED_TRACE(kind);
    writeFile(files.path() + "/plain", "archived contents");
    readForArchive("plain", kind);
    Counts before = totals();
    EXPECT_EQ(commit(), 140);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(item.rc, 0);
    EXPECT_EQ(item.action, kind);
    EXPECT_EQ(changed(before, totals())["objectsDeleted"], 1);
    EXPECT_EQ(changed(before, totals())["objectsCompleted"], 1);
    std::vector<Seen> seen = messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, kMsgSent);
    EXPECT_EQ(seen[0].objKind, 35);
    EXPECT_EQ(seen[0].rc, 0);
  }
}

// The file was written or changed again after the scan read it: its new
// contents stay, and the item is reported as a delete that did not happen.
// The times are put back to the second that was read, so only the
// nanoseconds or the status change tell the files apart.
TEST_F(ArchiveDelete, AFileChangedAfterItWasReadIsKept) {
  enum class After { kGrown, kSameSizeLater, kSameSizeSameSecond, kStatusOnly };
  struct Case {
    const char* what;
    std::string contents;  // the file after the read
    After after;
  } cases[] = {
      {"grown", "archived contents and more written later", After::kGrown},
      {"same size, newer modification time", "ARCHIVED CONTENTS", After::kSameSizeLater},
      {"same size, within the same second", "ARCHIVED CONTENTS", After::kSameSizeSameSecond},
      {"same contents, mode changed and put back", "archived contents", After::kStatusOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(files.path() + "/busy", "archived contents");
    readForArchive("busy", 28);
    const struct timespec readAt = {static_cast<time_t>(item.attrib.dep.mtime),
                                    static_cast<long>(item.attrib.mtimeNsec)};
    switch (c.after) {
      case After::kGrown:
        writeFile(path, c.contents);
        break;
      case After::kSameSizeLater: {
        writeFile(path, c.contents);
        struct utimbuf times = {readAt.tv_sec + 100, readAt.tv_sec + 100};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
        break;
      }
      case After::kSameSizeSameSecond: {
        writeFile(path, c.contents);
        const struct timespec times[2] = {readAt, {readAt.tv_sec, (readAt.tv_nsec + 1) % 1000000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      }
      case After::kStatusOnly: {
        // The file system's clock is coarser than a nanosecond: change the
        // mode until the status-change time moved (bounded).
        struct stat st {};
        for (int tries = 0; tries < 10000; ++tries) {
          ASSERT_EQ(chmod(path.c_str(), 0600), 0);
          ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(item.attrib.dep.mode & 07777)), 0);
          ASSERT_EQ(stat(path.c_str(), &st), 0);
          if (st.st_ctim.tv_sec != static_cast<time_t>(item.attrib.dep.ctime) ||
              st.st_ctim.tv_nsec != static_cast<long>(item.attrib.ctimeNsec))
            break;
          usleep(1000);
        }
        const struct timespec times[2] = {readAt, readAt};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      }
    }
    Counts before = totals();
    EXPECT_EQ(commit(), 140);
    EXPECT_EQ(readFile(path), c.contents);
    EXPECT_EQ(item.rc, 153);
    EXPECT_EQ(changed(before, totals())["objectsDeleted"], 0);
    EXPECT_EQ(changed(before, totals())["objectsCompleted"], 1);
    std::vector<Seen> seen = messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].objKind, 35);
    EXPECT_EQ(seen[0].rc, 153);
  }
}

// A file that is gone cannot be deleted: the item carries the reason, and
// is still counted as archived.
TEST_F(ArchiveDelete, AVanishedFileIsReportedWithTheFailuresCode) {
  writeFile(files.path() + "/gone", "archived contents");
  readForArchive("gone", 25);
  ASSERT_EQ(unlink(path.c_str()), 0);
  Counts before = totals();
  EXPECT_EQ(commit(), 140);
  EXPECT_NE(item.rc, 0);
  EXPECT_EQ(changed(before, totals())["objectsDeleted"], 0);
  EXPECT_EQ(changed(before, totals())["objectsCompleted"], 1);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rc, item.rc);
}

// ---- The exists question -------------------------------------------------------

class ExistsQuestion : public handlers_test::HandlerCase {
 protected:
  cliFuncState_t funcState() const override { return kCliFuncRestore; }
};

TEST_F(ExistsQuestion, TheLocalObjectIsReadWhenAsked) {
  core_test::TempDir dir;
  writeFile(dir.path() + "/local", "12345");
  SpecPtr local(fmNewFileSpec("/", dir.path().c_str(), "/local"));
  ASSERT_NE(local, nullptr);
  Attrib server{};
  server.size = 40000;
  server.type = 1;
  rCallBackData data{};
  data.destFsName = "/";
  data.destHl = dir.path().c_str();
  data.destLl = "/local";
  data.attrib = &server;
  data.destSpec = local.get();
  data.replaceMode = kRcbReplaceAsk;
  data.sess = sess.get();
  out.script[kMsgFileExists] = {142};
  EXPECT_EQ(DccTaskletStatus::ccRestStatusCallbackInterface(5, &data, tasklet, 0, 0, 0.0, 0), 142);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size, 40000u);
  EXPECT_EQ(seen[0].otherSize, 5u);
}

}  // namespace
