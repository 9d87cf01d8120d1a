// Directory attributes held back until every stream of a restore is done.
//
// Several consumers of one restore write at once, and a directory object may
// come in one stream while another stream still creates files in that
// directory (which moves its modification time) or needs it writable. The
// consumers of one restore operation therefore make a restored directory at
// once but only note its attributes here; when the last consumer has ended,
// every noted directory gets its owner, mode and times, the deepest first.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "common/files/attrib.h"
#include "common/files/file_spec.h"

namespace restore {

class HeldDirAttribs {
 public:
  HeldDirAttribs() = default;
  HeldDirAttribs(const HeldDirAttribs&) = delete;
  HeldDirAttribs& operator=(const HeldDirAttribs&) = delete;
  ~HeldDirAttribs();

  // Notes attrib for the directory dir names (a copy of both is kept; a
  // later note of the same directory replaces an earlier one). 0, or 102
  // when the copy cannot be made.
  int hold(const fileSpec_t* dir, const Attrib& attrib);

  // Puts the noted attributes on their directories, deeper paths before
  // the directories above them, and forgets them. The number of directories
  // whose attributes could not be set.
  size_t putBack();

  size_t size();

 private:
  struct Held {
    fileSpec_t* spec;
    Attrib attrib;
  };
  std::mutex mutex;
  std::map<std::string, Held> held;  // by full name
};

// The held list of a restore object's operation (null: attributes are set
// at once, as a single stream needs).
void rmSetHeldDirAttribs(void* restObj, HeldDirAttribs* list);

}  // namespace restore
