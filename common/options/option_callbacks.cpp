#include "common/options/option_callbacks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/options/client_options.h"
#include "common/options/option_ids.h"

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

// ERRORLOGRETENTION, SCHEDLOGRETENTION: "N" (no pruning, 10000 days) or a
// number of days up to 9999 in C notation, optionally followed by the save
// indicator S (keep pruned lines) or D (the default, changes nothing).
int optLogRetentionCallback(clientOptions* options, char* value, const char*, int,
                            const optionEntry* row, int, uint8_t) {
  constexpr uint16_t kNoPruning = 10000;
  constexpr unsigned long kMostDays = 9999;
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  const bool errorLog = row->id == options::kOptIdErrorLogRetention;
  uint16_t* days = errorLog ? &options->errorLogRetention : &options->schedLogRetention;
  char* saveLetter = errorLog ? options->errorLogRetentionDisp : options->schedLogRetentionDisp;

  char text[kOptErrLineSize];
  core::copyBounded(text, sizeof text, value);
  if (char* comma = strchr(text, ',')) *comma = ' ';
  char* p = text;
  if (*p == '"' || *p == '\'') {
    ++p;
    size_t n = strlen(p);
    if (n > 0) p[n - 1] = '\0';
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (isalpha(static_cast<unsigned char>(*p))) {
    if (toupper(static_cast<unsigned char>(*p)) != 'N') return kOptRcInvalid;
    *days = kNoPruning;
    return 0;
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return kOptRcInvalid;
  char* end = nullptr;
  errno = 0;
  unsigned long number = strtoul(p, &end, 0);
  if (errno != 0 || number > kMostDays || (*end != '\0' && *end != ' ' && *end != '\t'))
    return kOptRcInvalid;
  while (*end == ' ' || *end == '\t') ++end;
  char letter = '\0';
  if (*end != '\0') {
    const char* rest = end + 1;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest != '\0' || (end[1] != '\0' && end[1] != ' ' && end[1] != '\t'))
      return kOptRcInvalid;  // the save indicator is one character and ends the value
    letter = static_cast<char>(toupper(static_cast<unsigned char>(*end)));
    if (letter != 'S' && letter != 'D') return kOptRcInvalid;
  }
  *days = static_cast<uint16_t>(number);
  if (letter == 'S') memcpy(saveLetter, "S", 2);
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

// ERRORLOGNAME: one word, or a quoted text that may hold blanks. The name is
// stored with the part before its last '/' as the error-log directory; an
// empty name, or one too long for the field, is ignored.
// Incomplete: messages 11340 and 11341 for an ignored name are still missing.
int optErrorLogNameCallback(clientOptions* options, char* value, const char*, int,
                            const optionEntry*, int, uint8_t) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  char name[kOptErrLineSize];
  core::copyBounded(name, sizeof name, value);
  size_t n = strlen(name);
  if (n >= 2 && (name[0] == '"' || name[0] == '\'') && name[n - 1] == name[0]) {
    memmove(name, name + 1, n - 2);
    name[n - 2] = '\0';
    n -= 2;
  } else if (strchr(name, ' ') != nullptr) {
    return 402;  // an unquoted blank
  }
  if (n == 0 || n >= sizeof options->errorLogName) return 0;
  memcpy(options->errorLogName, name, n + 1);
  if (const char* slash = strrchr(name, '/')) {
    size_t dirLength = static_cast<size_t>(slash - name);
    if (dirLength < sizeof options->errorLogDir) {
      memcpy(options->errorLogDir, name, dirLength);
      options->errorLogDir[dirLength] = '\0';
    }
  }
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
