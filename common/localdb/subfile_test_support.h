// Test support of the subfile engine: the platform seam, the options the
// engine reads, a bare store object without files or anchor, and file
// helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/localdb/dc_object.h"
#include "common/localdb/delta_compression.h"
#include "common/localdb/subfile_cache_store.h"
#include "common/options/client_options.h"
#include "common/platform/file_hooks.h"
#include "common/platform/threads.h"

namespace subfile_test {

using Bytes = std::vector<uint8_t>;

// The platform seam on for one scope (and no write fault after it).
struct SeamScope {
  SeamScope() { psSetSubfileSeam(1); }
  ~SeamScope() {
    psSetSubfileWriteFault(0);
    psSetSubfileSeam(0);
  }
  SeamScope(const SeamScope&) = delete;
  SeamScope& operator=(const SeamScope&) = delete;
};

// The process's options for one scope, with subfile backup on, the cache in
// cachePath and a cache size in bytes.
class OptionsScope {
 public:
  OptionsScope(const std::string& cachePath, uint32_t cacheSize) {
    saved_ = optionsP;
    optionsP = &options_;
    options_.subfileBackup = 1;
    std::snprintf(options_.subfileCachePath, sizeof options_.subfileCachePath, "%s",
                  cachePath.c_str());
    options_.subfileCacheSize = cacheSize;
  }
  ~OptionsScope() { optionsP = saved_; }
  OptionsScope(const OptionsScope&) = delete;
  OptionsScope& operator=(const OptionsScope&) = delete;
  clientOptions& options() { return options_; }

 private:
  clientOptions options_;
  clientOptions* saved_ = nullptr;
};

// The anchor for one scope.
struct AnchorScope {
  AnchorScope() {
    psSetThreadMode(1);
    mpPoolInit();
    dcInitGlobalDeltaCompObj();
  }
  ~AnchorScope() { dcDestroyGlobalDeltaCompObj(); }
  AnchorScope(const AnchorScope&) = delete;
  AnchorScope& operator=(const AnchorScope&) = delete;
};

// A store object of its own: the table of slots over cachePath, no
// database file, not shared through the anchor.
class BareObject {
 public:
  BareObject(int32_t slots, uint64_t cacheSize, const std::string& cachePath = "/nonexistent") {
    dc_ = static_cast<dcObject*>(std::calloc(1, sizeof(dcObject)));
    DcLoadPtrs(dc_);
    auto* p = static_cast<dcPrivate*>(std::calloc(1, sizeof(dcPrivate)));
    dc_->priv = p;
    p->header = static_cast<ccCacheHeader*>(std::calloc(1, sizeof(ccCacheHeader)));
    p->header->version = kCcVersion;
    p->header->slots = slots;
    p->header->cacheSize = cacheSize;
    p->header->epoch = 1;
    p->header->lruTop = p->header->lruBottom = -1;
    p->fsList = static_cast<dcFsNode*>(std::calloc(1, sizeof(dcFsNode)));
    p->window = 16;
    p->tableSize = 1048576;
    p->dbHandle = -1;
    p->mutex = pkCreateMutex();
    p->cachePath = strdup(cachePath.c_str());
    p->dbPath = strdup((cachePath + "/" + kCcDbName).c_str());
    p->deltaPrefix = strdup((cachePath + "/.d").c_str());
    p->tempPrefix = strdup((cachePath + "/tempefs.").c_str());
    p->baseExt = ".base";
    p->metaExt = ".meta";
    dc_->ccHashInit(dc_, 0);
  }
  ~BareObject() { DcFreeObject(dc_); }
  BareObject(const BareObject&) = delete;
  BareObject& operator=(const BareObject&) = delete;
  dcObject* get() const { return dc_; }
  dcObject* operator->() const { return dc_; }
  ccCacheHeader* header() const { return dc_->priv->header; }

  // Enters a file under its key (as ccAddFile does, without copying).
  int enter(const char* name, uint64_t size, uint32_t fsID = 1, uint32_t busy = 0) {
    int key = -1;
    int rc = dc_->ccFindKey(dc_, name, &key);
    if (rc != 4541) return -rc;
    dc_->ccAllocateHashEntry(dc_, key);
    if (dc_->ccNewEntry(dc_, name, size, fsID, key) != 0) return -1;
    dc_->ccGetHashEntry(dc_, key)->busy = busy;
    header()->bytesUsed += size;
    return key;
  }
  // The keys from the LRU top down.
  std::vector<int> stack() const {
    std::vector<int> keys;
    int key = header()->lruTop;
    while (key != -1 && keys.size() < 100000) {
      keys.push_back(key);
      key = dc_->ccGetHashEntry(dc_, key)->next;
    }
    return keys;
  }

 private:
  dcObject* dc_ = nullptr;
};

inline void writeFile(const std::string& path, const Bytes& bytes);

// Fakes a cached file of an object: an entry under the name's key with a
// ".base" file of size bytes; the key, or -1.
inline int fakeCachedFile(dcObject* dc, const std::string& name, uint64_t size, uint32_t fsID) {
  int key = -1;
  if (dc->ccFindKey(dc, name.c_str(), &key) != 4541) return -1;
  dc->ccAllocateHashEntry(dc, key);
  if (dc->ccNewEntry(dc, name.c_str(), size, fsID, key) != 0) return -1;
  char base[4200];
  dc->ccGetLocalName(dc, key, 1, base, sizeof base);
  writeFile(base, Bytes(size, 7));
  return key;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes of a fixed pseudo-random sequence (xorshift), the same for a seed.
inline Bytes randomBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed != 0 ? seed : 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace subfile_test
