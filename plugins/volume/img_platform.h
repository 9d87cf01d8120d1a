// The platform hooks of the image plug-in's set-up and end (this platform
// needs neither), and its small platform helpers: positioning an open volume
// or file, flushing file-system buffers, naming what a snapshot is taken of,
// two platform answers, the image-information hook and a list of copied
// data blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/volume/volume_types.h"

struct ImgObjInfo;

// 0.
int psEnvSetUp();
void psEnvCleanUp();

// 0 from the beginning, 1 from the current position, 2 from the end; any
// other value counts as 0.
typedef int setPtrMethod_t;

// Moves the handle's descriptor: 0; 4161 when the system refuses.
int psSetFilePtr(ImgFileHandle* handle, int64_t offset, setPtrMethod_t method);
// The descriptor's position: 0; 4161 when the system refuses.
int psGetFilePtr(ImgFileHandle* handle, int64_t* position);
// Writes out the file-system buffers (twice) unless the volume is raw: 0.
int psFlushBuffers(ImgFileHandle* handle, const lvAttrib* attr, int flag);
// The device a snapshot is taken of: a raw volume's own name, else the
// device of the mounted file system. 4169 when a name is missing.
int psGetVolNameToSnapshot(const char* volName, char* snapName, const lvAttrib* attr);
// No snapshot provider exists on this platform: both answer no unless the
// snapshot seam is on.
bool psNeedToSendObf();
bool psNeedsSnapshotCallbackThread();
void psGetImgObjInfo(ImgObjInfo* info, const char* name, uint16_t value);

namespace volume {

// The one snapshot seam, for tests only (never an option or the
// environment): on, the platform answers that a volume can be snapshot,
// that OBF objects are needed and that a status thread watches the snapshot.
void setSnapshotSeam(bool on);
bool snapshotSeamOn();

// A singly linked list of copies of data blocks. The current element is
// both the last one added and the position of a walk: add them all first.
class LinkedList {
 public:
  struct Elem {
    void* data;
    Elem* next;
  };
  LinkedList() = default;
  ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // The new element holding a copy of the data, or null.
  Elem* addElem(const void* data, size_t size);
  Elem* firstElem();
  Elem* nextElem();
  uint32_t count() const { return count_; }

 private:
  Elem* first_ = nullptr;
  Elem* current_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace volume
