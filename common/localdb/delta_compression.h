// The process-wide anchor of the subfile backup object: eye-catcher "Zelk",
// a mutex over the use count and the one shared dcObject. The common start-up
// creates it and the shutdown destroys it.
#pragma once

#include <cstdint>

class dcObject;
struct MutexDesc;

struct dcTable_t {
  char eyeCatcher[4];  // "Zelk"
  MutexDesc* mutex;
  int32_t useCount;  // 0 when no object; negative: unusable
  dcObject* shared;
};

// The anchor, null before dcInitGlobalDeltaCompObj and after the destroy.
extern dcTable_t* dcTableP;

// Creates the anchor once: 0, or -1 when it cannot be made (no anchor then,
// and every later new_dcObject fails with 131); a second call keeps it.
int dcInitGlobalDeltaCompObj(void);
// Destroys the anchor's mutex and frees it; without one it does nothing.
void dcDestroyGlobalDeltaCompObj(void);
// The anchor's mutex, null while there is no anchor.
MutexDesc* dcGlobalDeltaCompMutex(void);
