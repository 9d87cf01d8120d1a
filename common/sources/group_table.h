// The open backup groups of a request: one entry per group's file space.
#pragma once

#include <cstdint>

// One open group.
struct groupEntry_t {
  uint64_t groupId;  // the group leader's object id
};

class groupTable_t {
 public:
  // The group of the id, or with id 0 of the file-space name; null when the
  // table holds none.
  // Least form: no group is ever registered; registering comes with the group backups.
  groupEntry_t* gtFindItem(uint64_t id, const char* fsName);
};
