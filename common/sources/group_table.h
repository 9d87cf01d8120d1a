// The groups of one backup run: the run's own group and the subgroup of each
// file space its files came from (the group table), and for a differential
// group the subgroups of the full group it refers to (the prior table).
//
// Producer threads may register subgroups in one table at once: the table's
// mutex (nested) serialises the lookup, the server's assignment and the
// insertion, so that one file space gets one subgroup. The caller's session
// lock is always taken before the table's mutex.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct LinkedList_t;
struct MutexDesc;
struct backupSpec;
struct fileSpec_t;

// One group known to the run.
struct groupEntry_t {
  groupEntry_t(const char* name, uint64_t leaderId, uint64_t groupId, int memPool);
  ~groupEntry_t() = default;

  char* name;         // in the table's pool; the group's file name without its delimiter
  uint64_t leaderId;  // the leader of the group this group belongs to (its own at the top)
  uint64_t groupId;   // this group's own leader's object id
  int constructed;    // 1 when the name could be copied
};

class groupTable_t {
 public:
  groupTable_t();
  ~groupTable_t();
  groupTable_t(const groupTable_t&) = delete;
  groupTable_t& operator=(const groupTable_t&) = delete;

  void gtAddToTable(groupEntry_t* entry);
  // The first entry of the group id, or with id 0 of the name (exact bytes);
  // null when there is none, and for neither (message 20630).
  groupEntry_t* gtFindItem(uint64_t id, const char* name);
  // The entry of the name in table, or null.
  groupEntry_t* gtFindGroup(groupTable_t* table, const char* name);
  // The entry after entry, the first for null, null at the end.
  groupEntry_t* gtGetNextItem(groupEntry_t* entry);
  // Registers the subgroup of the file space that groupSpec names (the
  // virtual file space, no path, "/" + the file space), with its root
  // directory's bound attributes, and marks the request's file specification
  // and groupSpec as its members: 0 or a code (the entry is kept only once
  // the server confirmed the subgroup's assignment).
  int gtCheckAddGroup(Sess_o* sess, backupSpec* bs, fileSpec_t* groupSpec, Attrib* dirAttr);
  // Sends new attributes of the group's leader (under its temporary name
  // for a full group): 0, a verb's code or the server's reason.
  int gtUpdateGroupAttr(Sess_o* sess, uint8_t objType, backupSpec* bs, fileSpec_t* spec,
                        Attrib* attrib);

  // The table's pool, made with the first entry (-1 when it cannot be),
  // and whether the list and the mutex were made.
  int pool();
  int isConstructed() const { return constructed; }
  MutexDesc* tableMutex() const { return mutex; }

 private:
  int memPool = -1;  // made with the first entry
  MutexDesc* mutex = nullptr;
  int constructed = 0;
  LinkedList_t* entries = nullptr;  // groupEntry_t*, without item destructor
};
