// Test support: the script of the scripted snapshot test plug-in
// (snapshot_test_plugin.cpp) and the record of its calls. A test reaches the
// plug-in's one script through its exported snapTestScript entry, on the
// library the plug-in table loaded.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kSnapScriptSlots = 16;
inline constexpr int kSnapScriptLog = 512;
inline constexpr int kSnapScriptStatuses = 8;
inline constexpr int kSnapScriptHandles = 64;
// The first handle the plug-in hands out; later ones count up.
inline constexpr uint32_t kSnapScriptFirstHandle = 100;
// The status the plug-in answers once a watched snapshot has ended.
inline constexpr int32_t kSnapScriptStatusEnded = 3;
// No blocking call of the plug-in lasts longer than this.
inline constexpr int kSnapScriptMaxBlockMs = 30000;

struct snapScriptCall_t {
  int slot;
  uint32_t handle;
  int arg;  // the mode, phase, flag, action code or snapshot type
};

struct snapTestScript_t {
  // Per slot: answer busy (29) this many times, then the raw result.
  std::atomic<int> busy[kSnapScriptSlots];
  std::atomic<int> result[kSnapScriptSlots];
  std::atomic<int> calls[kSnapScriptSlots];
  snapScriptCall_t log[kSnapScriptLog];
  std::atomic<int> logCount;
  // The status call's scripted answers, in order; after them it waits until
  // the snapshot is ended or terminated (or, with hang, until release).
  int statusCount;
  int32_t status[kSnapScriptStatuses];
  int32_t statusResult[kSnapScriptStatuses];
  std::atomic<int> statusNext;
  std::atomic<int> hang;
  std::atomic<int> release;
  std::atomic<int> inStatus;
  std::atomic<int> finished[kSnapScriptHandles];  // by handle modulo the size
  std::atomic<uint32_t> nextHandle;
  char errorText[256];
  char snapVolName[64];
};

typedef snapTestScript_t* (*snapTestScriptFunc_t)();
inline constexpr char kSnapTestScriptName[] = "snapTestScript";
