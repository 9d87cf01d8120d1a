// Test support: the script and the record of the scripted image plug-in
// (image_test_plugin.cpp). A case loads the plug-in through the plug-in
// table, reaches this record through the plug-in's own entry
// piTestImgScript (dlopen of the loaded file, then dlsym), writes the
// answers it wants, runs the image front, and reads back what each entry
// was asked.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"

inline constexpr int kImgTestSteps = 16;
inline constexpr int kImgTestResps = 4;
inline constexpr char kImgTestScriptEntry[] = "piTestImgScript";

// One callback report the plug-in makes during piImgSend or piImgGet.
struct imgTestStep_t {
  int32_t cbType;
  uint64_t bytesProcessed;
  uint64_t bytes[3];
  uint64_t objectSize;
  int16_t rc;
  int16_t msgNum;
  void* value;
  int32_t abortSeen;  // written back: the front's answer
};

struct imgTestScript_t {
  // ---- Answers -----------------------------------------------------------------
  int16_t initRc;
  int16_t openRc;
  int16_t sendRc;
  int16_t getRc;
  int16_t closeRc;
  int16_t beginQueryRc;
  int16_t endQueryRc;
  int16_t queryDiskRc;
  uint32_t handle;      // what piImgOpen hands out
  uint64_t volumeSize;  // piImgSend's answer
  int32_t stepCount;    // reports made in order before the send or get answers
  imgTestStep_t steps[kImgTestSteps];
  int32_t stepsRun;     // written back: reports made (an abort stops them)
  // Reports of threadCbType that threadCount threads of the plug-in make at
  // once, reportsPerThread each with threadBytes, after the steps.
  int32_t threadCount;
  int32_t reportsPerThread;
  int32_t threadCbType;
  uint64_t threadBytes[3];
  int32_t respCount;  // responses answered with 4123 before lastRespRc
  piImgGetQueryRespOut resp[kImgTestResps];
  int16_t lastRespRc;
  piImgDiskRecord disk;
  void* diskCursor;

  // ---- What the entries were asked ------------------------------------------------
  int32_t calls[kPiFunctionSlots];  // per entry slot
  int32_t order[64];                // slots in call order
  int32_t orderCount;
  piImgInitIn_t init;
  piImgOpenIn open;
  piImgSendIn send;
  piImgBeginQueryIn query;
  piImgGetIn get;
  char getDestFileName[1280];
  piImgQueryDiskIn diskQuery;
  uint32_t closeHandle;
  uint32_t getQueryHandle;
};

typedef imgTestScript_t* (*imgTestScriptFunc_t)();
