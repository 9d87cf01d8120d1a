// The record of calls into the restore processing that is not built yet, and
// the codes those calls answer. Each unfinished restore operation records its
// name, its restore object, its specification and one value of its own, then
// answers the code scripted for its name; without a script it answers its own
// default (906, or the answer its caller is entitled to). Tests script codes,
// or a hook that runs in place of the answer (to post monitor entries, to wait),
// and read back the order of the calls.
//
// Threads: consumer threads call in at once; the record and the script are
// under one mutex, and the hook runs outside it. Until a test arms the record
// (reset, script or hook) a call only reads an atomic flag: live restores
// pass through here.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RestoreSpec_t;

namespace restore {

struct rsCall {
  std::string name;
  void* restObj;
  RestoreSpec_t* spec;
  long value;  // the call's own argument (a flag, a count, a code), 0 when none
};

// The hook gets the call and the code the script would answer, and returns
// the code to answer.
using rsHook_t = std::function<int(const rsCall& call, int scripted)>;

// Records the call and returns its answer.
int rsRecord(const char* name, void* restObj, RestoreSpec_t* spec, long value, int defaultCode);

// Every later call of the name answers code.
void rsScript(const char* name, int code);
void rsSetHook(rsHook_t hook);
// Forgets the record, the script and the hook, and records from here on.
// Until a test resets, scripts or hooks, calls answer without being kept.
void rsReset();
// Back to the state of a process that never armed the record.
void rsStopRecording();
std::vector<rsCall> rsCalls();
// The names of the recorded calls, in order.
std::vector<std::string> rsCallNames();
int rsCount(const char* name);

}  // namespace restore
