// The option-specific callbacks of the option rows, each with the signature
// of optCallback_t (option_table.h): options object, value, option name, line
// number, row, store flag, source byte. Each returns 0 or a result code (400
// malformed or refused here, 402 a quoting error, 109 a missing value, 102
// memory, 407 and 408 node names). With store 0 a callback changes nothing in
// the options object, not even the companion flags and lists.
// Strings of type 8 are replaced through clientOptions::optStoreString, so a
// shadow copy never frees its master's string.
#pragma once

#include <cstdint>

struct clientOptions;
struct optionEntry;

// A row of the communication-method keyword tables (184 bytes): the row whose
// index is 5 ends the table; a method counts only when its platform mask
// shares a bit with the build's.
struct optCommMethodEntry {
  uint32_t index;
  uint32_t platformMask;
  char keyword[84];
  uint32_t minAbbrev;
  uint32_t method;
  char displayName[84];
};
static_assert(sizeof(optCommMethodEntry) == 184);

extern const optCommMethodEntry optCommMethodTable[6];         // COMMMETHOD
extern const optCommMethodEntry optLanFreeCommMethodTable[6];  // LANFREECOMMMETHOD

// 1 when the name holds a character that is not printable, or '*' or '#';
// else 0 (an empty name passes).
int optCheckNodeName(const char* name);

int optCommCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                    const optionEntry* row, int store, uint8_t source);
int optSchedCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                     const optionEntry* row, int store, uint8_t source);
int optFlagCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                    const optionEntry* row, int store, uint8_t source);
int optNLSCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                   const optionEntry* row, int store, uint8_t source);
int optSnapshotCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                        const optionEntry* row, int store, uint8_t source);
int optMCCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                  const optionEntry* row, int store, uint8_t source);
int optLogRetentionCallback(clientOptions* options, char* value, const char* optName,
                            int lineNumber, const optionEntry* row, int store, uint8_t source);
int optMountPointCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                          const optionEntry* row, int store, uint8_t source);
int optUserGroupCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                         const optionEntry* row, int store, uint8_t source);
int optMachineNameCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                           const optionEntry* row, int store, uint8_t source);
int optAsNodeNameCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                          const optionEntry* row, int store, uint8_t source);
int optAutomountCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                         const optionEntry* row, int store, uint8_t source);
int optCADModeCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                       const optionEntry* row, int store, uint8_t source);
int optDomainCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                      const optionEntry* row, int store, uint8_t source);
int optImgDomainCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                         const optionEntry* row, int store, uint8_t source);
int optSnapDomainCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                          const optionEntry* row, int store, uint8_t source);
int optNasDomainCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                         const optionEntry* row, int store, uint8_t source);
int optDPNodeCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                      const optionEntry* row, int store, uint8_t source);
int optErrorLogNameCallback(clientOptions* options, char* value, const char* optName,
                            int lineNumber, const optionEntry* row, int store, uint8_t source);
int optLanguageCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                        const optionEntry* row, int store, uint8_t source);
int optMemEffCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                      const optionEntry* row, int store, uint8_t source);
int optNWUserCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                      const optionEntry* row, int store, uint8_t source);
int optNWWaitCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                      const optionEntry* row, int store, uint8_t source);
int optRevokeAccessCallback(clientOptions* options, char* value, const char* optName,
                            int lineNumber, const optionEntry* row, int store, uint8_t source);
int optSchedCmdExceptionCallback(clientOptions* options, char* value, const char* optName,
                                 int lineNumber, const optionEntry* row, int store, uint8_t source);
int optSnapshotFsIdleWaitCallback(clientOptions* options, char* value, const char* optName,
                                  int lineNumber, const optionEntry* row, int store,
                                  uint8_t source);
int optVirtualNodeNameCallback(clientOptions* options, char* value, const char* optName,
                               int lineNumber, const optionEntry* row, int store, uint8_t source);
int optVMListCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                      const optionEntry* row, int store, uint8_t source);
int optWebPortCallback(clientOptions* options, char* value, const char* optName, int lineNumber,
                       const optionEntry* row, int store, uint8_t source);
