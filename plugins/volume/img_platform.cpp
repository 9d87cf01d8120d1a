#include "plugins/volume/img_platform.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_volume.h"

namespace {
constexpr int kRcSeekFailed = 4161;
std::atomic<bool> snapshotSeam{false};
}  // namespace

void volume::setSnapshotSeam(bool on) { snapshotSeam.store(on); }

bool volume::snapshotSeamOn() { return snapshotSeam.load(); }

int psEnvSetUp() { return 0; }

void psEnvCleanUp() {}

int psSetFilePtr(ImgFileHandle* handle, int64_t offset, setPtrMethod_t method) {
  if (handle == nullptr) return kRcSeekFailed;
  int whence = SEEK_SET;
  const char* from = "beginning";
  if (method == 1) {
    whence = SEEK_CUR;
    from = "current";
  } else if (method == 2) {
    whence = SEEK_END;
    from = "end";
  }
  uint64_t magnitude = offset >= 0 ? static_cast<uint64_t>(offset) : 0 - static_cast<uint64_t>(offset);
  volume::traceApi("psSetFilePtr(): moving %u:%u bytes %s from %s",
                   static_cast<unsigned>(magnitude >> 32), static_cast<unsigned>(magnitude),
                   offset >= 0 ? "forward" : "backward", from);
  return lseek(handle->fd, offset, whence) < 0 ? kRcSeekFailed : 0;
}

int psGetFilePtr(ImgFileHandle* handle, int64_t* position) {
  if (handle == nullptr || position == nullptr) return kRcSeekFailed;
  off_t at = lseek(handle->fd, 0, SEEK_CUR);
  if (at < 0) return kRcSeekFailed;
  *position = at;
  return 0;
}

int psFlushBuffers(ImgFileHandle*, const lvAttrib* attr, int) {
  volume::imgTracef(0, kTrImage, "psFlushBuffers(): Entered...");
  if (attr != nullptr && attr->rawDevice == 0) {
    sync();
    sync();
  }
  volume::imgTracef(0, kTrImage, "psFlushBuffers(): Exiting...");
  return 0;
}

int psGetVolNameToSnapshot(const char* volName, char* snapName, const lvAttrib* attr) {
  if (volName == nullptr || snapName == nullptr || attr == nullptr) return 4169;
  if (attr->rawDevice == 1) {
    snprintf(snapName, 1025, "%s", volName);
    return 0;
  }
  return psFsName2DevName(volName, snapName);
}

bool psNeedToSendObf() { return volume::snapshotSeamOn(); }

bool psNeedsSnapshotCallbackThread() { return volume::snapshotSeamOn(); }

void psGetImgObjInfo(ImgObjInfo*, const char*, uint16_t) {}

namespace volume {

LinkedList::~LinkedList() {
  Elem* elem = first_;
  while (elem != nullptr) {
    Elem* next = elem->next;
    free(elem->data);
    delete elem;
    elem = next;
  }
}

LinkedList::Elem* LinkedList::addElem(const void* data, size_t size) {
  if (data == nullptr || size == 0) {
    traceApi("addElem: wrong params were provided.");
    return nullptr;
  }
  auto* elem = new (std::nothrow) Elem{nullptr, nullptr};
  if (elem == nullptr) {
    traceApi("addElem: no memory to add the element.");
    return nullptr;
  }
  elem->data = malloc(size);
  if (elem->data == nullptr) {
    traceApi("addElem: no memory to add the data.");
    delete elem;
    return nullptr;
  }
  memcpy(elem->data, data, size);
  if (current_ == nullptr) {
    elem->next = first_;
    first_ = elem;
  } else {
    elem->next = current_->next;
    current_->next = elem;
  }
  current_ = elem;
  ++count_;
  return elem;
}

LinkedList::Elem* LinkedList::firstElem() {
  current_ = first_;
  return current_;
}

LinkedList::Elem* LinkedList::nextElem() {
  if (current_ != nullptr) current_ = current_->next;
  return current_;
}

}  // namespace volume
