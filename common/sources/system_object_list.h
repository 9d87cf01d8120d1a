// The system objects of one restore, kept by the restore controller and
// handed to every restore object.
// Incomplete: the list keeps nothing yet; its entries and their
// post-processing come with the system-object sources.
#pragma once

class DccSystemObjectList {
 public:
  DccSystemObjectList() = default;
  virtual ~DccSystemObjectList() = default;
  DccSystemObjectList(const DccSystemObjectList&) = delete;
  DccSystemObjectList& operator=(const DccSystemObjectList&) = delete;

  // After the system objects of a restore came back: 0 (there are none yet).
  virtual int postProcess(void* restObj);
};
