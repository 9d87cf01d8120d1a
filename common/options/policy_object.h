// policyObject_t: the management classes and copy groups of the node's
// policy set, as the server's policy-set query gives them.
//
// Policy-set item stream (the psData field of PSQryResp): each item is a
// two-byte length that counts its 4-byte header, a two-byte item code and
// the data; numbers big-endian, texts unterminated in the server's set.
// Top level: 2010-2080 policy header items, 3000 a management class whose
// data holds nested items (3010 name, 3020 number, 4000 its backup copy
// group, 4001 its archive copy group; inside a group 4010 name, 4020 number).
//
// Incomplete: only the buffer fill and the look-up by name exist; the query,
// the other look-ups, the overrides and the include/exclude anchors are
// still missing.
#pragma once

#include <cstdint>

struct clientOptions;
struct PolicySet;

// One copy group, backup or archive.
struct S_copyGroup {
  char* name;
  uint32_t number;
};

// One management class.
struct S_mclass {
  S_copyGroup* backupCG;   // null when the class has none
  S_copyGroup* archiveCG;  // null when the class has none
  uint32_t number;
  char* name;
  S_mclass* next;
};

// 0 reads the node's own set; any other value the secondary set, or the
// primary one when there is no secondary set.
typedef int psqCallType;

struct policyObject_t {
  // Fills the secondary set from a buffer of policy-set items whose texts are
  // in the code page given; append keeps what an earlier fill loaded. 0, 102
  // out of memory, 136 for an unknown top-level item or an item that runs
  // past the buffer, 181 or 182 for a second backup or archive copy group in
  // one class. Incomplete: the full fill comes with the include/exclude engine.
  int (*psqSetObjectFromVerbPsDataBuf)(policyObject_t* policy, uint8_t codePage,
                                       const uint8_t* buffer, uint16_t length, int append);
  // The class of that name (exact, case-sensitive); a null or empty name or
  // "DEFAULT" gives the default class. Null without a set or such a class.
  // Incomplete: the full look-up comes with the include/exclude engine.
  S_mclass* (*psqGetMC)(policyObject_t* policy, const char* name, psqCallType callType);

  int queryEnabled;  // the policy set may be queried from the server
  PolicySet* primary;    // null until the policy-set query fills it
  PolicySet* secondary;  // null until a buffer fill
};

// A new object (query enabled), or null when memory is short; the options
// may be null.
policyObject_t* new_PolicyObject(clientOptions* options);
// Null is ignored.
void delete_PolicyObject(policyObject_t* policy);
