// The option-specific callbacks of the option rows, each with the signature
// of optCallback_t (option_table.h): options object, value, option name, line
// number, row, store flag, source byte.
// Incomplete: every one but the log retention and error log name callbacks is
// still a stub that checks nothing, stores nothing and returns 0.
#pragma once

#include <cstdint>

struct clientOptions;
struct optionEntry;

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
