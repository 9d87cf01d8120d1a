// Test groups in the shape of a shadow-copy backup: a leader with a level of
// member leaders, each with a second level, in a file space of their own. A
// full group (object type 20) stands alone; an incremental or differential
// one (type 21) gets an earlier group of the same name as a member. Every
// leader's attribute record is zero with the first bytes 12, 48, 1 and the
// group's management class and copy group.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct Attrib;
struct LinkedList_t;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;
struct localBkupDepAttrib_t;

inline constexpr int kVssPathSize = 8193;
inline constexpr int kVssFileSize = 515;
inline constexpr int kVssFsSize = 1024;
inline constexpr int kVssMaxMembers = 255;

struct memberFormat_t {
  char hl[kVssPathSize];
  char ll[kVssFileSize];
  int32_t objType;
  int32_t reserved;
  uint64_t objId;
  nfDate backupDate;
  uint64_t size;
  LinkedList_t* memberList;  // level-2 members; null at level 2
};

struct groupFormat_t {
  char fsName[kVssFsSize];
  int32_t mgmtClass;
  int32_t copyGroup;
  nfDate backupDate;
  uint64_t size;
  char hl[kVssPathSize];
  char ll[kVssFileSize];
  int32_t groupType;  // 1 full, 2 incremental, 3 differential
  uint8_t objType;    // 20 for a full group, else 21
  uint64_t leaderId;
  LinkedList_t* memberList;
};

// TEST VSS's menu: 1 runs vssGroupTestDriver.
// (vssTestDriver is declared with the dispatchers' drivers.)
void vssGroupTestDriver(Sess_o* sess);
int createGroupStructure(Sess_o* sess, groupFormat_t* group, corrCTable_t* clientTable,
                         corrSTable_t* serverTable);
int vssQueryGroups(Sess_o* sess, groupFormat_t* group, uint8_t objType, uint64_t* groupId,
                   corrCTable_t* clientTable, corrSTable_t* serverTable);
fileSpec_t* handleFileSpec(const char* fsName, corrCTable_t* clientTable,
                           corrSTable_t* serverTable, Sess_o* sess, int registerIt, int* rc);
int handleGrpArttribs(Attrib* attrib, groupFormat_t* group, memberFormat_t* member);
int vssGroupInitializeAttribs(Attrib* attrib, const localBkupDepAttrib_t* dep);
void printGroupFormat(groupFormat_t* group);
// Frees the description and its member lists.
void vssFreeGroupFormat(groupFormat_t* group);
