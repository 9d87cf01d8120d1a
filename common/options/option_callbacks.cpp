#include "common/options/option_callbacks.h"

// Stub (COMMMETHOD, LANFREECOMMMETHOD, TCPBUFFSIZE, TCPWINDOWSIZE): accepted and not stored until
// the callback is written.
int optCommCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (the four schedule commands): accepted and not stored until the callback is written.
int optSchedCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (TESTFLAGS, TFLAGS, TRACEFILE, TRACEFLAGS): accepted and not stored until the callback is
// written.
int optFlagCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (DATEFORMAT, TIMEFORMAT, NUMBERFORMAT): accepted and not stored until the callback is
// written.
int optNLSCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (SNAPSHOTCACHELOCATION, PRESNAPSHOTCMD, POSTSNAPSHOTCMD): accepted and not stored until the
// callback is written.
int optSnapshotCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (DIRMC, SNAPSHOTPOLICY): accepted and not stored until the callback is written.
int optMCCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (ERRORLOGRETENTION, SCHEDLOGRETENTION): accepted and not stored until the callback is
// written.
int optLogRetentionCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                            uint8_t) {
  return 0;
}

// Stub (VIRTUALMOUNTPOINT, FILESPACE): accepted and not stored until the callback is written.
int optMountPointCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                          uint8_t) {
  return 0;
}

// Stub (USERS, GROUPS): accepted and not stored until the callback is written.
int optUserGroupCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                         uint8_t) {
  return 0;
}

// Stub (NODENAME, OFFLOADNODENAME): accepted and not stored until the callback is written.
int optMachineNameCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                           uint8_t) {
  return 0;
}

// Stub (ASNODENAME): accepted and not stored until the callback is written.
int optAsNodeNameCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                          uint8_t) {
  return 0;
}

// Stub (AUTOMOUNT): accepted and not stored until the callback is written.
int optAutomountCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                         uint8_t) {
  return 0;
}

// Stub (MANAGEDSERVICES): accepted and not stored until the callback is written.
int optCADModeCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (DOMAIN): accepted and not stored until the callback is written.
int optDomainCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (DOMAIN.IMAGE): accepted and not stored until the callback is written.
int optImgDomainCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                         uint8_t) {
  return 0;
}

// Stub (DOMAIN.SNAPSHOT): accepted and not stored until the callback is written.
int optSnapDomainCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                          uint8_t) {
  return 0;
}

// Stub (DOMAIN.NAS): accepted and not stored until the callback is written.
int optNasDomainCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                         uint8_t) {
  return 0;
}

// Stub (VDMNODE): accepted and not stored until the callback is written.
int optDPNodeCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (ERRORLOGNAME): accepted and not stored until the callback is written.
int optErrorLogNameCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                            uint8_t) {
  return 0;
}

// Stub (LANGUAGE): accepted and not stored until the callback is written.
int optLanguageCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (MEMORYEFFICIENTBACKUP): accepted and not stored until the callback is written.
int optMemEffCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (NWUSER): accepted and not stored until the callback is written.
int optNWUserCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (NWEXITNLMPROMPT): accepted and not stored until the callback is written.
int optNWWaitCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (REVOKEREMOTEACCESS): accepted and not stored until the callback is written.
int optRevokeAccessCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                            uint8_t) {
  return 0;
}

// Stub (SCHEDCMDEXCEPTION): accepted and not stored until the callback is written.
int optSchedCmdExceptionCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                                 uint8_t) {
  return 0;
}

// Stub (SNAPSHOTFSIDLEWAIT): accepted and not stored until the callback is written.
int optSnapshotFsIdleWaitCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                                  uint8_t) {
  return 0;
}

// Stub (VIRTUALNODENAME): accepted and not stored until the callback is written.
int optVirtualNodeNameCallback(clientOptions*, char*, const char*, int, const optionEntry*, int,
                               uint8_t) {
  return 0;
}

// Stub (VMLIST): accepted and not stored until the callback is written.
int optVMListCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub (WEBPORTS): accepted and not stored until the callback is written.
int optWebPortCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}
