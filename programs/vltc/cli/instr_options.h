// The option settings a command writes into the instrumentation record.
#pragma once

#include <string>

struct clientOptions;

// The ids DoFunc writes under TEST_INSTRUMENT with its detail word.
inline constexpr int kInstrOptionCount = 33;
extern const int kInstrOptionIds[kInstrOptionCount];

// Adds "\nOptions settings:\n", one "%30s: value" line per option and the
// closing rule to the instrumentation record.
void WriteInstrOptions(clientOptions* options, const int* ids, int count);
// The line WriteInstrOptions writes for one option (without the record).
std::string clcInstrOptionLine(clientOptions* options, int id);
