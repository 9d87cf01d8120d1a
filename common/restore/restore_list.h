// The restore list: one entry per server object a request selected, built
// from the server's query answers (or from the one object a request names),
// with the local name each object is written under.
//
// Entries come from the restore object's list pool and are never freed one
// by one; file-space names and paths are interned in its name table, so that
// equal names are one pointer. The pointer array grows by kRpListGrowth
// slots whenever the slots equal listSize plus listExtra (the entries hung
// off hard-link chains, which have no slot of their own).
//
// Each builder records its call first, so that a test of its callers can
// script its answer in place of the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/arith64.h"
#include "common/files/attrib.h"
#include "common/restore/restore_spec.h"

class Sess_o;
struct LinkedList_t;
struct PrivDirTree;
struct RestorePrivObject_t;
struct ServerAttrib;
struct fileSpec_t;

// One object of the restore list. In-memory record of our own 64-bit layout
// with a full Attrib.
struct RestEntry_t {
  uint64_t objId;             // for the base entry of a subfile delta, the base's id
  dsUint160_t restoreOrder;   // the server's media position, word 0 most significant
  Attrib attrib;              // as the server returned it
  uint32_t fsID;
  char* fsName;               // interned
  char* hl;                   // interned
  char* ll;                   // pool copy
  char* destFsName;           // interned
  char* destHl;               // interned; hl itself when the request gave none
  char* destLl;               // pool copy; ll itself when the request gave none
  void* connection;           // the destination's connection value
  uint8_t tsaType;
  uint32_t nameSpace;
  int32_t done;               // 1 once worked, or when it must not be worked
  uint8_t noTapePrompt;
  uint8_t active;             // object state 1; 0 for a base entry
  uint8_t hasDest;
  RestoreSpec_t* spec;
  RestEntry_t* nextLink;      // next name of a hard-link chain
  uint64_t partnerId;         // delta: its base's id; base: its delta's id
  uint8_t isSubfile;          // server object type 9 or 10
  uint8_t isBase;
  uint8_t baseSynced;
  uint8_t srvObjType;         // 1 file, 2 directory, 9 and 10 subfile delta and base
  // What the pick list reads besides: the further versions of the object
  // (a chain that has no slots of its own), and the group fields. A leader's
  // memberLink is the object id of its member entry; visited is the pick's
  // own mark while it carries a leader's skip flag to that member.
  RestEntry_t* nextVersion;
  uint64_t memberLink;
  uint8_t groupLeader;
  uint8_t groupMember;
  uint8_t visited;
  uint8_t groupType;          // 20 full, 21 differential
  uint64_t leaderId;          // the leader of the group the server names the object in, 0 none
};

// The group object of a restore list: how many of its entries are group
// members, and where a leader's skip flag goes (by the leader's object id).
struct rpGroupObj_t {
  uint32_t memberCount;
  void (*setLeaderSkip)(rpGroupObj_t* group, uint64_t leaderId, int32_t skip);
  void* data;
};

// Links the list's groups once the server's answers are in: an entry whose
// leader is listed too becomes a group member (it gets no line of its own in
// a pick, and follows its leader's mark), the leader's memberLink names its
// first member, and the list gets its group object (from the list pool, gone
// with it) whose setLeaderSkip gives a leader's skip flag to all its
// members. Entries whose leader is not listed stay plain objects.
void rpLinkGroups(void* restObj);

// The object kind of the attributes' type word: 1 file, 2 directory, 4 a
// kind the existence checks treat as a file.
inline uint16_t rpObjKind(const Attrib& attrib) { return attrib.type & 7; }

// Adds one server object to the list: 0; 131 while the list is worked (the
// list unchanged); 102 when memory runs out (the list released and left
// empty); createHL's code. destHl and destLl null take hl and ll themselves.
// baseFlag 1 adds the base version of a subfile delta.
int rpAdd(void* restObj, RestoreSpec_t* spec, uint32_t fsID, const char* fsName, const char* hl,
          const char* ll, void* connection, uint8_t tsaType, uint32_t nameSpace,
          const char* destFsName, const char* destHl, const char* destLl, const Attrib* attrib,
          const ServerAttrib* srvAttrib, int baseFlag);

// The restore consumer's directory-service request: adds the one object the
// request names (its source specification, object and server attributes);
// the entry receives only its name. Codes as above; 109 for a request
// without its object.
int rpAdd(void* restObj, RestoreSpec_t* spec);

// Fills a new entry from the list pool into *entry: 0 or 102. Arguments as
// rpAdd.
int MakeRestList(void* restObj, RestoreSpec_t* spec, RestEntry_t** entry, uint32_t fsID,
                 const char* fsName, const char* hl, const char* ll, void* connection,
                 uint8_t tsaType, uint32_t nameSpace, const char* destFsName, const char* destHl,
                 const char* destLl, const Attrib* attrib, const ServerAttrib* srvAttrib,
                 int baseFlag);

// Frees the pointer array; the entries and names go with rmDestroyMemPool.
void rpDestroyRestList(void* restObj);

// The query plan of one request: 0, 2 when nothing matched, or a code.
int rpBuildRestList(void* restObj, RestoreSpec_t* spec);

// Reads the answers of a query just sent and adds the objects selected: 0,
// 2, 101 or a code. dest and tree may be null; the filter names the objects
// of a shadow-copy build (null otherwise).
int GetFiles2RestoreRetrieve(void* restObj, RestoreSpec_t* spec, fileSpec_t* source,
                             fileSpec_t* dest, PrivDirTree* tree, func_t func,
                             fileSpec_t* filterSpec);

// The local name of one object into out: 0, or 128 when the object is
// skipped (a local name past 1024 characters, or one the name check
// refuses). partialStart is an offset into hl; destPath is the buffer of
// destPathLen characters that holds the destination path, destPathEnd the
// length of its fixed part.
int MakePreservePath(RestoreSpec_t* spec, const char* hl, const char* ll, fileSpec_t* source,
                     fileSpec_t* dest, fileSpec_t* out, uint32_t partialStart,
                     uint32_t destPathEnd, uint32_t destPathLen, char* destPath, int isFile,
                     const Attrib* attrib);

// The local file space of an object stored with its real file space in its
// path (fsName, kRpFsNameSize bytes): this platform translates none, so the
// name stays. 0, or 102 (message 5250 in the error log).
inline constexpr size_t kRpFsNameSize = 1025;
int GetRealLocalFS(RestoreSpec_t* spec, char* fsName);

// Adds the one object a request describes, without a query: 0 or a code.
int rpBuildOneFile(void* restObj, RestoreSpec_t* spec, Attrib* attrib, Attrib* baseAttrib,
                   ServerAttrib* srvAttrib, int func);

// A new specification for the entry's local destination; the caller deletes
// it (fmDeleteFileSpec). Null when memory runs out.
fileSpec_t* getDestFileSpec(RestoreSpec_t* spec, const RestEntry_t* entry);

// The parent directories and the file space's root a request adds to its
// list: 0 or a code (2 when nothing matched).
int GetTopLevelDir(fileSpec_t* source, PrivDirTree* tree);
int GetTopLevelDir2Restore(void* restObj, RestoreSpec_t* spec);
int GetTopLevelDir2Retrieve(void* restObj, RestoreSpec_t* spec);
int AddRemainingDirs(void* restObj, RestoreSpec_t* spec, PrivDirTree* tree);
int GetVolInfo(void* restObj, RestoreSpec_t* spec);

// Whether the source specification asks for a not-found report: a request
// whose first query matched nothing then ends with 2.
bool rpReportsNotFound(const fileSpec_t* spec);

// Sets the include/exclude status of an object's attributes: 3 included, 0
// excluded by an EXCLUDE.RESTORE statement. 0, or -1 (message 9999) when an
// argument is missing.
int SetRestInclExclStat(Sess_o* sess, fileSpec_t* spec, const char* hl, const char* ll,
                        Attrib* attrib);

int rpBuildGroupList(void* restObj, RestoreSpec_t* spec);

// One item of a shadow-copy request's group list (vssCompList) and of the
// sub-group lists its build makes; vltCalloc'd and zeroed when made here.
inline constexpr size_t kRpVssNameSize = 256;
inline constexpr int kRpVssCopyKinds = 4;
struct vssGroupItem_t {
  uint64_t groupId[kRpVssCopyKinds];  // by the request's localCopyKind
  char componentName[kRpVssNameSize];
  char secondName[kRpVssNameSize];  // named in message 1997
  uint8_t reportMissing;            // 1: message 1997 when nothing is found
  uint32_t subGroupsKnown;          // 0: the item's own leaders are asked
  uint32_t flags;                   // copied into vssState1 while worked
  LinkedList_t* names;              // made for flags bit 8 or 32
};

// The shadow-copy builders: 0, 2 when there is nothing to restore, or a
// code. The group list builder works each item's members and its
// sub-groups; the component builder restricts a component naming NTDS to
// "ntds.dit".
int rpBuildVssFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t* components);
int rpBuildVssComponentFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t* components);
int rpBuildVssXmlFileList(void* restObj, RestoreSpec_t* spec);
