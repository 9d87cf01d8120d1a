// Test helpers of the keyed record store: an in-memory store file system
// that replays a crash at any step of the store's file operations.
#pragma once

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/localdb/btree_test_support.h"
#include "common/localdb/cache_object.h"

namespace localdb::test {

// An in-memory store file system that keeps, per file, what a crash would
// leave: bytes reach the durable image at a sync; a rename and a removal are
// durable at once (the POSIX form syncs the directory). After `crashAt`
// mutating operations it freezes the durable images and fails everything.
class CrashFs : public localdb::cacheFileSystem {
 public:
  struct Image {
    Bytes current, durable;
  };
  std::map<std::string, Image> files;
  std::map<std::string, Bytes> atCrash;
  long crashAt = -1;
  long ops = 0;
  int failRemovals = 0;
  int removals = 0;
  bool crashed = false;

  bool step() {
    if (crashed) return false;
    if (crashAt >= 0 && ops == crashAt) {
      crashed = true;
      for (auto& [name, image] : files) atCrash[name] = image.durable;
      return false;
    }
    ++ops;
    return true;
  }

  class File : public localdb::btFile {
   public:
    File(CrashFs& fs, std::string name) : fs(fs), name(std::move(name)) {}
    ssize_t readAt(void* buffer, size_t length, uint64_t offset) override {
      const Bytes& b = fs.files[name].current;
      if (offset >= b.size()) return 0;
      size_t n = std::min<size_t>(length, b.size() - offset);
      memcpy(buffer, b.data() + offset, n);
      return ssize_t(n);
    }
    ssize_t writeAt(const void* buffer, size_t length, uint64_t offset) override {
      if (!fs.step()) return errno = EIO, -1;
      Bytes& b = fs.files[name].current;
      if (b.size() < offset + length) b.resize(offset + length);
      memcpy(b.data() + offset, buffer, length);
      return ssize_t(length);
    }
    int dataSync() override {
      if (!fs.step()) return errno = EIO, -1;
      fs.files[name].durable = fs.files[name].current;
      return 0;
    }
    int truncateTo(uint64_t length) override {
      if (!fs.step()) return errno = EIO, -1;
      fs.files[name].current.resize(length);
      return 0;
    }
    int sizeOf(uint64_t* length) override {
      *length = fs.files[name].current.size();
      return 0;
    }

   private:
    CrashFs& fs;
    std::string name;
  };

  std::unique_ptr<localdb::btFile> openFile(const char* name, bool create) override {
    auto it = files.find(name);
    if (!create) {
      if (it == files.end()) return errno = ENOENT, nullptr;
    } else {
      if (!step()) return errno = EIO, nullptr;
      files[name].current.clear();
    }
    return std::make_unique<File>(*this, name);
  }
  int64_t statSize(const char* name) override {
    auto it = files.find(name);
    if (it == files.end()) return errno = ENOENT, -1;
    return int64_t(it->second.current.size());
  }
  int removeFile(const char* name) override {
    ++removals;
    if (failRemovals > 0) return --failRemovals, errno = EBUSY, -1;
    if (!step()) return errno = EIO, -1;
    if (files.erase(name) == 0) return errno = ENOENT, -1;
    return 0;
  }
  int renameFile(const char* from, const char* to) override {
    if (!step()) return errno = EIO, -1;
    auto it = files.find(from);
    if (it == files.end()) return errno = ENOENT, -1;
    Image moved = it->second;
    files.erase(it);
    files[to] = moved;
    return 0;
  }
};

}  // namespace localdb::test
