// The system objects of one restore, kept by the restore controller and
// handed to every restore object.
// Incomplete: the list keeps nothing yet; its entries and their
// post-processing come with the system-object sources.
#pragma once

#include <cstdint>

struct Attrib;
struct fileSpec_t;

class DccSystemObjectList {
 public:
  DccSystemObjectList() = default;
  virtual ~DccSystemObjectList() = default;
  DccSystemObjectList(const DccSystemObjectList&) = delete;
  DccSystemObjectList& operator=(const DccSystemObjectList&) = delete;

  // After the system objects of a restore came back: 0 (there are none yet).
  virtual int postProcess(void* restObj);

  // A no-query restore's group leader of a system-object group (the object's
  // name, source and attributes, the object id), a shadow-copy group leader
  // (its file space and names), and the shadow-copy request of a component.
  // Incomplete: no system object is known yet; each answers 906 (traced).
  virtual int addSystemObject(const char* name, fileSpec_t* source, Attrib* attrib, uint64_t objId);
  virtual int addVssObject(const char* fsName, const char* hl, const char* ll, Attrib* attrib,
                           fileSpec_t* source, uint64_t objId);
  virtual int startVssRequest(const char* fsName);
};
