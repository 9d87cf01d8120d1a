// Test support: the script and the record of the scripted NAS plug-in
// (nas_test_plugin.cpp). A case loads the plug-in through the plug-in table,
// reaches this record through the plug-in's own entry piTestNasScript
// (dlopen of the loaded file, then dlsym), writes the answers it wants, runs
// the NAS front, and reads back what each entry was asked.
#pragma once

#include <cstdint>

#include "common/sources/nas_records.h"

inline constexpr int kNasTestResps = 8;
inline constexpr int kNasTestSteps = 8;
inline constexpr char kNasTestScriptEntry[] = "piTestNasScript";

// One progress report the plug-in makes during piNasGet (or piNasSend when
// it is given a routine).
struct nasTestStep_t {
  int32_t cbType;
  int32_t cbKind;
  uint64_t bytesProcessed;
  uint64_t objSize;
  char objName[64];
  int32_t abortSeen;  // written back: the front's answer
};

struct nasTestScript_t {
  // ---- Answers -----------------------------------------------------------------
  int16_t initRc;
  int16_t openRc;
  int16_t closeRc;
  int16_t beginQueryRc;
  int16_t endQueryRc;
  int16_t sendRc;
  int16_t getRc;
  int16_t deleteRc;
  int16_t loadTocRc;
  int16_t signOnRc;
  int16_t authExRc;
  int16_t soAuthRc;
  int16_t beginVerifierRc;
  int16_t verifierRc;
  int16_t lastRespRc;  // after the responses of a query
  uint32_t handle;     // what piNasOpen and piNasSignOnAsAdmin hand out
  int32_t respCount;   // responses answered with 4123 in every query
  piNasGetQueryRespOut resp[kNasTestResps];
  piNasSendOut sendOut;
  piNasGetOut getOut;
  piNasLoadTocOut_t tocOut;  // copied whatever the code
  piNasSignOnAsAdminOut signOnOut;
  piNasSignOnAuthExOut authExOut;
  piNasSoAuthResultOut soAuthOut;
  int32_t stepCount;
  nasTestStep_t steps[kNasTestSteps];

  // ---- What the entries were asked ------------------------------------------------
  int32_t calls[kPiFunctionSlots];  // per entry slot
  int32_t order[64];                // slots in call order
  int32_t orderCount;
  int32_t respAsked;  // responses asked in the current query
  piNasInitIn_t init;
  piNasOpenIn open;
  piNasBeginQueryIn query;  // the last query
  piNasSendIn send;
  int32_t sendHadCallback;
  piNasGetIn get;
  int32_t getHadCallback;
  piNasDeleteIn_t del;
  piNasLoadTocIn_t toc;
  piNasSignOnAsAdminIn signOn;
  piNasSignOnAuthExIn authEx;
  piNasSignOnAuthExIn soAuth;
  piNasBeginVerifierUpdateIn beginVerifier;
  piNasVerifierUpdateIn verifier;
  uint32_t closeHandle;
  uint32_t respHandle;
};

typedef nasTestScript_t* (*nasTestScriptFunc_t)();
