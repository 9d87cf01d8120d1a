// The open backup groups of a request: one entry per group's file space.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct backupSpec;
struct fileSpec_t;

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
  // Registers the member group of the file space that groupSpec names (the
  // virtual file space, no path, "/" + the file space), with its root
  // directory's bound attributes: 0 or a code (group_members.cpp).
  int gtCheckAddGroup(Sess_o* sess, backupSpec* bs, fileSpec_t* groupSpec, Attrib* dirAttr);
};
