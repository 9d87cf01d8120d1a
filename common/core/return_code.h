// The process return code. Every numbered message that is printed or logged
// is handed to the one GlobalRC object, which maps the message number to a
// code (0, 4 skipped objects, 8 warnings, 12 errors) and keeps the highest
// code seen; no code ever lowers it.
#pragma once

#include <cstdint>

struct MutexDesc;

class GlobalRC {
 public:
  // The instance, created on first use (not under a lock: the main thread
  // creates it during start-up).
  static GlobalRC* Instance();

  ~GlobalRC();

  // 1 when msgNum raised rc, else 0.
  int set(int msgNum);

  int get();
  int getMacroMax();
  int getMax();

  // Each returns 1.
  int clearRC();       // rc
  int clearMacroRC();  // rc and rcMacroMax
  int clearAllRC();    // all three

  // The code a message number maps to, without touching the object.
  static int codeForMessage(int msgNum);

 private:
  GlobalRC();
  int acquire();
  int release();

  int32_t rc;
  int32_t rcMacroMax;
  int32_t rcMax;
  MutexDesc* mutex;

  static GlobalRC* instanceP;
};

// The global return-code pointer: the instance that start-up created.
extern GlobalRC* gRC;
