/*
 * Reads option files into the options object and then completes that object. optProcessOptions
 * picks a reader by store, and the readers and both prescans pull lines through nextLine, which
 * fills one OptLine and the error record before a line is judged. What is accepted goes to
 * optValidateOption under a validMode that is set for the reading and put back afterwards. Values
 * a prescan or the command line has already settled steer the later reading, above all serverName,
 * which selects the stanza of the system file. Post-processing works on the finished values: it
 * adds exclusions, checks pairs of options and derives names and buffer sizes.
 */
#include "common/options/option_files.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/linked_list.h"
#include "common/files/file_subsystem.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_file_reader.h"
#include "common/options/option_ids.h"
#include "common/options/option_lines.h"
#include "common/platform/platform_stubs.h"
#include "common/platform/process.h"

using namespace options;

namespace {

using core::copyBounded;

// optIsGlobalSysOption searches this table. An option missing from it ends the system file reading
// with 410 when it stands before the first SERVERNAME line.
constexpr int kGlobalSysOptions[] = {
    kOptIdDefaultServer,     kOptIdMigrateServer,     kOptIdCheckThresholds,
    kOptIdReconcileInterval, kOptIdCandidatesInterval, kOptIdMaxThresholdProc,
    kOptIdMaxReconcileProc,  kOptIdMinRecallDaemons,  kOptIdMaxRecallDaemons,
    kOptIdMigFileExpiration, kOptIdMinMigFileSize,    kOptIdMaxMigrators,
    kOptIdMaxCandProcs,      kOptIdOverlapRecall,     kOptIdCheckForOrphans,
    kOptIdKernelMessages,
};

// The one retention value that the pair checks of optPostProcessOptions accept beside a log size
// limit.
constexpr uint32_t kNoRetention = 10000;
constexpr int kRcErrorLogPair = 424;
constexpr int kRcSchedLogPair = 425;
constexpr int kRcNodeIsComputer = 421;
constexpr int kRcStanzaMissing = 409;
constexpr int kRcNotGlobal = 410;
constexpr int kRcFileMissing = 406;
// An options file that is there but was refused (not a regular file): the
// code of an options file that cannot be read, which the reports name it by.
constexpr int kRcFileUnreadable = 401;
// optProcessOptions leaves this code in the error record instead of writing the reader's result
// over it.
constexpr int kRcInclExclFileMissing = 420;
// A result of the exclusion source that addSystemExclusions takes as an empty list, not as a
// failure.
constexpr int kRcNoSystemExcludes = 906;

// One line of an option file, split, with the error record pointed at it.
// Once a line of a secret option (a password) has been read into it, the
// buffer is wiped when the reader is done with it: a later, shorter line
// leaves the end of the secret in place.
struct OptLine {
  // value points into this buffer, so it holds good until the next line is read. The size is also
  // the limit above which a line is refused.
  char text[kOptErrLineSize];
  char keyword[kOptErrNameSize];
  char* value = nullptr;
  int id = 0;
  // Stays set for the life of the object, since later lines may overwrite no more than the front
  // of the buffer.
  bool heldSecret = false;
  // kOptRcInvalid once a line was refused (too long, or with a NUL byte):
  // the reading ends there and nothing of the line is used.
  int refusedRc = 0;

  OptLine() = default;
  // A copy would be a second buffer to wipe, and its value would still point into the first one.
  OptLine(const OptLine&) = delete;
  OptLine& operator=(const OptLine&) = delete;
  // The readers hold their line as a local variable, so the wipe happens on each of their ways
  // out, early returns included.
  ~OptLine() {
    if (heldSecret) optWipeSecret(text, sizeof text);
  }
};

// The next line that is neither blank nor a comment, or false at the end of
// the file or at a refused line (refusedRc set, the refusal reported with
// the record's file name). The record receives its keyword, its line
// (secrets masked) and its number.
bool nextLine(clientOptions* options, FILE* file, int* lineCount, OptLine* line,
              optError* error) {
  // The end of the file leaves the record as the last line filled it; a refused line still goes
  // through the steps below, so that the record can name it.
  int got = optReadFileLine(file, line->text, sizeof line->text, lineCount);
  if (got == optLineEnd) return false;
  if (error != nullptr) {
    // Done before optSplitLine, which cuts trailing white space off the same buffer. The record
    // thus shows the line as read, apart from a masked secret.
    optMaskSecretLine(line->text, error->line, sizeof error->line);
    error->lineNumber = static_cast<uint32_t>(*lineCount);
  }
  optSplitLine(line->text, line->keyword, sizeof line->keyword, &line->value);
  if (error != nullptr) copyBounded(error->optionName, sizeof error->optionName, line->keyword);
  // An empty keyword gets -1, which isOption rejects like an unknown word.
  line->id = line->keyword[0] != '\0' ? options->optGetOptionId(line->keyword) : -1;
  if (optIsSecretOption(line->id)) line->heldSecret = true;
  // Both a refusal and the end of the file make nextLine return false. Callers therefore have to
  // look at refusedRc after their loop, or a refused line would pass for a complete reading.
  if (got != optLineRead) {
    // The start of a refused line may be a secret's.
    line->heldSecret = true;
    optReportFileLine(got, error != nullptr ? error->fileName : "", *lineCount, sizeof line->text);
    line->refusedRc = kOptRcInvalid;
    return false;
  }
  return true;
}

// The code of an options file that did not open, from the errno the opener
// left.
int openFailure(int errorNumber) {
  return optFileWasRefused(errorNumber) ? kRcFileUnreadable : kRcFileMissing;
}

// Ids run from 1 to highestId - 1. The readers check this before they look up the table row of an
// id.
bool isOption(const clientOptions* options, int id) { return id > 0 && id < options->highestId; }

bool isServerNameLine(const OptLine& line) { return line.id == kOptIdServerName; }

// The directory part of path (before its last '/'), empty when it has none.
void directoryOf(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    out[0] = '\0';
    return;
  }
  // For "/var/log/vlt/err.log" the last slash is at index 12, so 12 bytes are copied and out is
  // "/var/log/vlt", without a trailing slash.
  size_t n = static_cast<size_t>(slash - path);
  if (n == 0) n = 1;  // "/name": the root directory
  // A directory too long for the buffer is cut to size - 1 bytes, which leaves room for the
  // terminator.
  if (n >= size) n = size - 1;
  memcpy(out, path, n);
  out[n] = '\0';
}

// Both hooks are process-wide, not part of an options object, so a setting lasts across objects
// until it is replaced.
optSystemExcludeSource_t systemExcludeSource = nullptr;
optExclusionObserver_t exclusionObserver = nullptr;

int getSystemExcludes(LinkedList_t* list) {
  return systemExcludeSource != nullptr ? systemExcludeSource(list) : psGetSystemExcludeList(list);
}

// One exclusion statement of the post-processing, in any context.
void handOver(clientOptions* options, const char* statement) {
  // The observer is called before validation and so also sees statements that are then refused.
  // The origin it gets is the ieSourceTag that optPostProcessOptions has set for the current step.
  if (exclusionObserver != nullptr) exclusionObserver(statement, options->ieSourceTag);
  // A refused exclusion is traced and otherwise passed over; it does not end the post-processing.
  int rc = options->optValidateAnyOptionStr(statement, 1, kOptSrcAppl);
  if (rc != 0 && TR_CONFIG)
    trPrintf(__FILE__, __LINE__, "Exclusion '%s' refused: %d\n", statement, rc);
}

}  // namespace

namespace options {

void setSystemExcludeSource(optSystemExcludeSource_t source) { systemExcludeSource = source; }
void setExclusionObserver(optExclusionObserver_t observer) { exclusionObserver = observer; }

bool optIsGlobalSysOption(int id) {
  for (int global : kGlobalSysOptions)
    if (global == id) return true;
  return false;
}

bool optStanzaName(const char* value, char* out) {
  // A null value counts as length 0 and is refused like an empty one. A name of 64 characters
  // passes and fills 65 bytes with its terminator; one of 65 is refused and out stays untouched.
  size_t n = value != nullptr ? strlen(value) : 0;
  if (n == 0 || n > static_cast<size_t>(kStanzaNameMax)) return false;
  memcpy(out, value, n + 1);
  StrUpper7Bit(out);
  return true;
}

void optSplitLine(char* line, char* keyword, size_t keywordSize, char** value) {
  char* p = line;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  size_t n = 0;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
    // A word too long for the buffer is cut, but p still runs to its end. With keywordSize 4,
    // "SUBDIR yes" gives "SUB" and the value "yes", not "DIR yes".
    if (n + 1 < keywordSize) keyword[n++] = *p;
    ++p;
  }
  keyword[n] = '\0';
  StrUpper7Bit(keyword);
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // Trimming writes terminators into the line itself. For a keyword without a value p is already
  // at the end, so the value is an empty string and not null.
  size_t length = strlen(p);
  while (length > 0 && isspace(static_cast<unsigned char>(p[length - 1]))) p[--length] = '\0';
  *value = p;
}

void optReduceBlanks(char* value) {
  // A value that opens with a quote is left exactly as written, as is the rest of a value from its
  // first quote onwards.
  if (value == nullptr || *value == '"') return;
  char* out = value;
  char* in = value;
  // out never gets ahead of in, so the value can be rewritten in its own buffer.
  while (*in != '\0' && *in != '"') {
    if (isspace(static_cast<unsigned char>(*in))) {
      *out++ = ' ';
      while (isspace(static_cast<unsigned char>(*in))) ++in;
    } else {
      *out++ = *in++;
    }
  }
  // Moves the untouched rest up behind the reduced part. For x, three blanks and "a   b" in
  // quotes, out stops at 2 and in at 4, and 8 bytes move, terminator included. The ranges overlap,
  // hence memmove.
  if (out != in) memmove(out, in, strlen(in) + 1);
}

}  // namespace options

// ---- One store ----------------------------------------------------------------------

int clientOptions::optProcessOptions(int store, char* nameBuf, int source, optError* error,
                                     int skip) {
  // The store has to lie between optStoreWholeFile and optStoreUpdate; both parameter checks come
  // before any state is changed.
  if (error == nullptr) return kOptRcBadParm;
  if (store < optStoreWholeFile || store > optStoreUpdate) return kOptRcBadParm;
  uint8_t savedSource = currentSource;
  // In force for the whole reading and put back below, so a nested or later call finds the former
  // source again.
  currentSource = static_cast<uint8_t>(source);
  if (nameBuf != nullptr && nameBuf[0] != '\0')
    copyBounded(error->fileName, sizeof error->fileName, nameBuf);
  // An update leaves the statement origin as it is; the three full readings start again from 0.
  if (store != optStoreUpdate) ieSourceTag = 0;

  int rc = 0;
  switch (store) {
    case optStoreWholeFile: {
      // The whole-file store uses the user file's reader, but under a mode that takes options of
      // both files.
      uint8_t savedMode = validMode;
      validMode = kOptModeWholeFile;
      rc = optProcOptions(error, nameBuf, skip, 1);
      validMode = savedMode;
      break;
    }
    case optStoreUser:
      rc = optProcUserOptions(error, nameBuf, skip);
      break;
    case optStoreSystem:
      rc = optProcSysOptions(error, nameBuf, skip);
      break;
    default:
      rc = optProcUpdateOptions(error, nameBuf);
      break;
  }
  // The opener can put the default file name into nameBuf, so a name that was empty on entry may
  // be known by now.
  if (error->fileName[0] == '\0' && nameBuf != nullptr)
    copyBounded(error->fileName, sizeof error->fileName, nameBuf);
  // 420 survives even a reading that succeeds, so the return value can be 0 while error->rc is
  // 420.
  if (error->rc != static_cast<uint32_t>(kRcInclExclFileMissing))
    error->rc = static_cast<uint32_t>(rc);
  currentSource = savedSource;
  return rc;
}

// ---- The user options file ------------------------------------------------------------

int clientOptions::optProcOptions(optError* error, char* nameBuf, int skip, int reduceBlanks) {
  if (error == nullptr || nameBuf == nullptr) return kOptRcBadParm;
  optSetOptionDefaults(0);
  optErrorP = error;
  // The computer name serves as the node name until a line of the file replaces it. Administrative
  // clients and a preparsed node name are left alone.
  if (clientClass != kOptClassCLAdmin && !preparsedNodeName) {
    char computer[kOptNameSize] = "";
    psGetComputerName(computer);
    StrUpper7Bit(computer);
    copyBounded(nodeName, sizeof nodeName, computer);
  }
  FILE* file = optOpenUserOptionFile(nameBuf, "r");
  if (file == nullptr) {
    // errno has to be read before any other call can change it.
    int failure = openFailure(errno);
    copyBounded(error->fileName, sizeof error->fileName, nameBuf);
    return failure;
  }
  copyBounded(error->fileName, sizeof error->fileName, nameBuf);
  // The first file read gives its name to optFile; a name already there is kept.
  if (optFile[0] == '\0') copyBounded(optFile, sizeof optFile, nameBuf);

  int rc = 0;
  int lineCount = 0;
  OptLine line;
  while (nextLine(this, file, &lineCount, &line, error)) {
    if (skip) {
      if (!isOption(this, line.id)) {
        rc = kOptRcInvalid;
        break;
      }
      const optionEntry* row = optGetOptEntry(line.id);
      // The row's prescan flag marks what optPrescanOptFile has already taken or deliberately
      // left, so reading it again could replace a value settled earlier.
      if (row != nullptr && row->prescan) continue;
    }
    if (reduceBlanks) optReduceBlanks(line.value);
    rc = optValidateOption(line.value, line.keyword, lineCount, 1, readerSource());
    if (rc != 0) break;
  }
  // The loop ends with rc still 0 at a refused line, so its code has to be fetched here.
  if (line.refusedRc != 0) rc = line.refusedRc;
  fclose(file);
  return rc;
}

int clientOptions::optProcUserOptions(optError* error, char* nameBuf, int skip) {
  if (error == nullptr || nameBuf == nullptr) return kOptRcBadParm;
  // Both questions are settled before the reading, because opening the file can fill nameBuf and
  // optFileName with the default name.
  const bool named = nameBuf[0] != '\0';
  const bool apiNameInUse = optFileName[0] != '\0';
  uint8_t savedMode = validMode;
  validMode = kOptModeUserFile;
  int rc = optProcOptions(error, nameBuf, skip, 1);
  validMode = savedMode;
  // Any result but a missing file passes through. A missing file counts as an error when the
  // caller named it, when an API client has a name in optFileName, or when another client has
  // VLT_CONFIG set; otherwise the defaults stand and the result is 0.
  if (rc != kRcFileMissing || named) return rc;
  if (clientClass == kOptClassCLAPI) return apiNameInUse ? kRcFileMissing : 0;
  return envVLT_CONFIG != nullptr && envVLT_CONFIG[0] != '\0' ? kRcFileMissing : 0;
}

// Lays the lines of a file over the present values: no defaults are set and the node name is not
// touched. Lines applied before a failing one remain in force.
int clientOptions::optProcUpdateOptions(optError* error, char* nameBuf) {
  if (error == nullptr || nameBuf == nullptr) return kOptRcBadParm;
  FILE* file = optOpenUserOptionFile(nameBuf, "r");
  if (file == nullptr) {
    int failure = openFailure(errno);
    copyBounded(error->fileName, sizeof error->fileName, nameBuf);
    return failure;
  }
  copyBounded(error->fileName, sizeof error->fileName, nameBuf);
  optErrorP = error;
  uint8_t savedMode = validMode;
  validMode = kOptModeUserFile;
  int rc = 0;
  int lineCount = 0;
  OptLine line;
  while (nextLine(this, file, &lineCount, &line, error)) {
    rc = optValidateOption(line.value, line.keyword, lineCount, 1, readerSource());
    if (rc != 0) break;
  }
  if (line.refusedRc != 0) rc = line.refusedRc;
  validMode = savedMode;
  fclose(file);
  return rc;
}

// ---- The system options file ----------------------------------------------------------

int clientOptions::optProcSysOptions(optError* error, char* nameBuf, int skip) {
  if (error == nullptr || nameBuf == nullptr) return kOptRcBadParm;
  FILE* file = optOpenSystemOptionFile(nameBuf, "r");
  // The failure code is worked out before copyBounded runs, while errno is still the opener's.
  int failure = file == nullptr ? openFailure(errno) : 0;
  copyBounded(error->fileName, sizeof error->fileName, nameBuf);
  if (file == nullptr) return failure;
  optErrorP = error;
  uint8_t savedMode = validMode;
  validMode = kOptModeSysFile;

  // Every exit from here on goes through this, so the file is closed and validMode restored once
  // each. The failed open above returns before either needs undoing.
  auto finish = [&](int rc) {
    fclose(file);
    validMode = savedMode;
    return rc;
  };

  // Global part: up to the first SERVERNAME line.
  int lineCount = 0;
  OptLine line;
  bool sawStanza = false;
  // First pass: checks and applies the global options. DEFAULTSERVER has to be known before a
  // stanza can be chosen, so no stanza is read yet.
  while (nextLine(this, file, &lineCount, &line, error)) {
    if (isServerNameLine(line)) {
      sawStanza = true;
      break;
    }
    // An unknown word is told apart from a known option in the wrong place: NOSUCHWORD gives 400,
    // TCPPORT before the first stanza gives 410.
    if (!isOption(this, line.id)) return finish(kOptRcInvalid);
    if (!optIsGlobalSysOption(line.id)) return finish(kRcNotGlobal);
    if (optValidateOption(line.value, line.keyword, lineCount, 1, readerSource()) != 0)
      return finish(kOptRcInvalid);
  }
  if (line.refusedRc != 0) return finish(line.refusedRc);

  // The stanza to read.
  if (sawStanza) {
    // A server name settled earlier, such as one from the command line, goes before DEFAULTSERVER.
    if (serverName[0] == '\0' && defaultServer[0] != '\0')
      copyBounded(serverName, sizeof serverName, defaultServer);
    if (migrateServer[0] == '\0') {
      if (defaultServer[0] != '\0') {
        copyBounded(migrateServer, sizeof migrateServer, defaultServer);
      } else {
        // line still holds the first SERVERNAME line. With serverName C chosen and stanzas A and C
        // in the file, migrateServer therefore becomes A.
        char name[kOptNameSize];
        if (!optStanzaName(line.value, name)) return finish(kOptRcInvalid);
        copyBounded(migrateServer, sizeof migrateServer, name);
      }
    }
  }
  // The first SERVERNAME line has been consumed and may open the wanted stanza, so the search
  // starts over. The line number starts over with it, to keep the reported numbers right.
  rewind(file);
  lineCount = 0;

  bool found = false;
  while (nextLine(this, file, &lineCount, &line, error)) {
    if (!isServerNameLine(line)) continue;
    char name[kOptNameSize];
    // Each stanza name on the way to the wanted one is checked too, so a bad name in an earlier
    // stanza ends the reading with 400.
    if (!optStanzaName(line.value, name)) return finish(kOptRcInvalid);
    copyBounded(error->optionName, sizeof error->optionName, name);
    // Without any choice the first stanza wins, and its name is stored as the server name.
    if (serverName[0] == '\0') {
      copyBounded(serverName, sizeof serverName, name);
      found = true;
    } else {
      found = strcmp(name, serverName) == 0;
    }
    if (found) break;
  }
  if (line.refusedRc != 0) return finish(line.refusedRc);
  if (!found) {
    // The record still names the last stanza passed; the report needs the one that was looked for.
    copyBounded(error->optionName, sizeof error->optionName, serverName);
    return finish(kRcStanzaMissing);
  }

  // The stanza: up to the next SERVERNAME line.
  while (nextLine(this, file, &lineCount, &line, error)) {
    if (isServerNameLine(line)) break;
    if (skip) {
      if (!isOption(this, line.id)) return finish(kOptRcInvalid);
      const optionEntry* row = optGetOptEntry(line.id);
      // With skip set, an option that may not stand in the system file is refused here. Without
      // skip the line goes on to optValidateOption.
      if (row != nullptr && row->whereAllowed != kOptModeAny &&
          (row->whereAllowed & kOptModeSysFile) == 0)
        return finish(kOptRcInvalid);
      if (row != nullptr && row->prescan) continue;
    }
    int rc = optValidateOption(line.value, line.keyword, lineCount, 1, readerSource());
    if (rc != 0) return finish(rc);
  }
  if (line.refusedRc != 0) return finish(line.refusedRc);

  // Mark where the system file's DOMAIN entries end, for the ALL-LOCAL
  // expansion of the backup programs.
  if (clientType == CLBackup || clientType == GUIBackup || clientType == CLSpaceMGT ||
      clientType == DIWebClient || clientType == DIJavaGUI) {
    bool keyword = allLocal || allNfs || allAutoNfs || allLofs || allAutoLofs;
    // With a domain list that holds no ALL-type keyword nothing is marked. An empty list leaves
    // the mark null but still sets sysOptionsRead.
    if (domainList == nullptr || keyword) {
      DomainEntryList* last = domainList;
      while (last != nullptr && last->next != nullptr) last = last->next;
      domainSysMark = last;
      sysOptionsRead = 1;
    }
  }
  return finish(0);
}

// ---- Prescans ---------------------------------------------------------------------------

int clientOptions::optPrescanOptFile(char* nameBuf, optError* error) {
  FILE* file = optOpenUserOptionFile(nameBuf, "r");
  int failure = file == nullptr ? openFailure(errno) : 0;
  copyBounded(error->fileName, sizeof error->fileName, nameBuf);
  if (file == nullptr) {
    error->rc = static_cast<uint32_t>(failure);
    return failure;
  }
  int rc = 0;
  int lineCount = 0;
  OptLine line;
  while (nextLine(this, file, &lineCount, &line, error)) {
    if (!isOption(this, line.id)) {
      rc = kOptRcInvalid;
      break;
    }
    const optionEntry* row = optGetOptEntry(line.id);
    if (row == nullptr || !row->prescan) continue;
    // Reached by prescan options alone, since the check above has passed over the others. The
    // break leaves the switch, so rc is tested again after it.
    switch (line.id) {
      // These belong in the system options file on this platform.
      case kOptIdErrorLogMax:
      case kOptIdErrorLogRetention:
      case kOptIdSchedLogMax:
      case kOptIdSchedLogRetention:
      case kOptIdErrorLogName:
      case kOptIdAuditLogName:
      case kOptIdSchedLogName:
        rc = kOptRcInvalid;
        break;
      default:
        break;
    }
    if (rc != 0) break;
    // From here to the trace sizes, a value that is already set beats the file: a preparsed
    // language or server name, a character field that is not empty, a trace size other than 0.
    // With traceMax 5, a line TRACEMAX 9 changes nothing.
    if (line.id == kOptIdLanguage) {
      if (preparsedLanguage) continue;
    } else if (line.id == kOptIdServerName) {
      if (preparsedServerName) continue;
    } else if (row->valueType == kOptTypeChars && row->fieldDescriptor != 0 &&
               static_cast<const char*>(GetFieldAddress(row->fieldDescriptor))[0] != '\0') {
      continue;
    }
    if ((line.id == kOptIdTraceMax && traceMax != 0) ||
        (line.id == kOptIdTraceSegSize && traceSegSize != 0))
      continue;
    optReduceBlanks(line.value);
    rc = optValidateOption(line.value, line.keyword, lineCount, 1, kOptSrcAppl);
    if (rc != 0) break;
  }
  if (line.refusedRc != 0) rc = line.refusedRc;
  fclose(file);
  // The flags are passed on after a failed line as well, with whatever the lines before it have
  // set.
  fsubSetClusterNodeFlag(clusterNode != 0 ? 1 : 0);
  fsubSetClusterDisksOnlyFlag(clusterDisksOnly != 0 ? 1 : 0);
  error->rc = static_cast<uint32_t>(rc);
  return rc;
}

int clientOptions::optPrescanTrOpt(const char* fileName, optError* error) {
  if (error == nullptr) return optPrescanTrOpt(fileName);
  // The opener may write the name it finds into the buffer, so it gets a copy and not the caller's
  // constant string.
  char name[kOptPathSize] = "";
  if (fileName != nullptr) copyBounded(name, sizeof name, fileName);
  int rc = optPrescanOptFile(name, error);
  // Tracing starts after a complete prescan that left a trace file name. A failure of trBegin
  // becomes the result of the prescan.
  if (rc == 0 && traceFile[0] != '\0') {
    rc = trBegin(traceFile, 1);
    error->rc = static_cast<uint32_t>(rc);
  }
  return rc;
}

// For callers without a record: lends the other form a temporary one, which is released whatever
// the result. The details of a failure go with it; the code remains.
int clientOptions::optPrescanTrOpt(const char* fileName) {
  optError* error = new_optError();
  if (error == nullptr) return kOptRcNoMemory;
  int rc = optPrescanTrOpt(fileName, error);
  delete_optError(error);
  return rc;
}

// Finds the stanza in a single pass and takes its prescan options. Lines before the stanza other
// than DEFAULTSERVER are not checked here; optProcSysOptions does that.
int clientOptions::optPrescanSysOptFile(optError* error) {
  if (error == nullptr) return kOptRcBadParm;
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Entering optPrescanSysOptFile\n");
  error->fileName[0] = '\0';
  char name[kOptPathSize] = "";
  FILE* file = optOpenSystemOptionFile(name, "r");
  int failure = file == nullptr ? openFailure(errno) : 0;
  copyBounded(error->fileName, sizeof error->fileName, name);
  if (file == nullptr) {
    error->rc = static_cast<uint32_t>(failure);
    return failure;
  }
  uint8_t savedMode = validMode;
  auto finish = [&](int rc) {
    fclose(file);
    validMode = savedMode;
    error->rc = static_cast<uint32_t>(rc);
    return rc;
  };

  int lineCount = 0;
  OptLine line;
  bool passedServerLine = false;
  bool found = false;
  char stanza[kOptNameSize] = "";
  while (nextLine(this, file, &lineCount, &line, error)) {
    // DEFAULTSERVER counts while no server is chosen and no SERVERNAME line has gone by. It sets
    // serverName as well, so a second such line has no effect.
    if (line.id == kOptIdDefaultServer && serverName[0] == '\0' && !passedServerLine) {
      char value[kOptNameSize];
      if (!optStanzaName(line.value, value)) return finish(kOptRcInvalid);
      copyBounded(defaultServer, sizeof defaultServer, value);
      copyBounded(serverName, sizeof serverName, value);
      continue;
    }
    if (!isServerNameLine(line)) continue;
    passedServerLine = true;
    if (!optStanzaName(line.value, stanza)) return finish(kOptRcInvalid);
    // With no server chosen the first stanza is used, but serverName stays empty here.
    if (serverName[0] == '\0' || strcmp(stanza, serverName) == 0) {
      found = true;
      break;
    }
  }
  if (line.refusedRc != 0) return finish(line.refusedRc);
  if (!found) {
    copyBounded(error->optionName, sizeof error->optionName, serverName);
    return finish(kRcStanzaMissing);
  }

  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Looking for server: %s\n", stanza);
  // Set this late because the lines before it are compared by hand and not validated.
  validMode = kOptModeSysFile;
  while (nextLine(this, file, &lineCount, &line, error)) {
    if (isServerNameLine(line)) break;
    if (!isOption(this, line.id)) return finish(kOptRcInvalid);
    const optionEntry* row = optGetOptEntry(line.id);
    if (row == nullptr || !row->prescan) continue;
    bool keep = false;
    // keep means that a value from an earlier source stands. Log names go by their preparsed
    // flags, log sizes by being other than 0, and other character options by a field that is not
    // empty.
    switch (line.id) {
      case kOptIdErrorLogName: keep = preparsedErrLogName != 0; break;
      case kOptIdSchedLogName: keep = preparsedSchLogName != 0; break;
      case kOptIdAuditLogName: keep = preparsedAudLogName != 0; break;
      case kOptIdErrorLogMax: keep = errorLogMax != 0; break;
      case kOptIdSchedLogMax: keep = schedLogMax != 0; break;
      default:
        keep = row->valueType == kOptTypeChars && row->fieldDescriptor != 0 &&
               static_cast<const char*>(GetFieldAddress(row->fieldDescriptor))[0] != '\0';
        break;
    }
    if (keep) continue;
    int rc = optValidateOption(line.value, line.keyword, lineCount, 1, readerSource());
    if (rc != 0) return finish(rc);
  }
  // refusedRc is 0 after a normal end, so this covers both the complete stanza and a refused line.
  return finish(line.refusedRc);
}

// ---- Post-processing ----------------------------------------------------------------------

namespace {

// Step 1: the platform's system exclusions, sorted and without duplicates.
int addSystemExclusions(clientOptions* options) {
  if (TEST_SKIPSYSTEMEXCLUDE.on || options->clientClass == kOptClassCLAPI) return 0;
  // The list owns its entries and frees them with StandardFreeDestructor, so the source has to
  // allocate each statement.
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  if (list == nullptr) return kOptRcNoMemory;
  int rc = getSystemExcludes(list);
  if (rc != 0 && rc != kRcNoSystemExcludes) {
    delete_LinkedList(list);
    return rc;
  }
  OptMakeListUnique(list);
  for (llNode_t* node = list->head; node != nullptr; node = node->next)
    handOver(options, static_cast<const char*>(node->data));
  delete_LinkedList(list);
  return 0;
}

// Step 2: the client's own files stay out of its backups.
void addInternalExclusions(clientOptions* options) {
  if (options->clientClass == kOptClassCLAPI) return;
  char statement[kOptErrLineSize];
  if (options->traceFile[0] != '\0') {
    // The quotes keep a trace file name with blanks, such as /tmp/trace out, together as one
    // pattern.
    snprintf(statement, sizeof statement, "EXCLUDE \"%s\"", options->traceFile);
    handOver(options, statement);
    snprintf(statement, sizeof statement, "EXCLUDE.ARCHIVE \"%s\"", options->traceFile);
    handOver(options, statement);
  }
  // The pieces join to EXCLUDE.DIR /.../.KvdCacheDir.
  snprintf(statement, sizeof statement, "EXCLUDE.DIR %s%s%s%s", "/", "...", "/", ".KvdCacheDir");
  handOver(options, statement);
}

// Step 5: a schedule or audit log name that was not given goes beside the
// error log.
void placeBesideErrorLog(const char* errorLogName, const char* file, char* out, size_t size) {
  char dir[kOptPathSize];
  directoryOf(errorLogName, dir, sizeof dir);
  optBuildFullName(dir, file, '/', out, size);
}

}  // namespace

// Runs on the finished option values, and the first failing step ends it. What earlier steps did
// stays done: a 424, for instance, comes after the exclusions have been handed over and the
// password directory has been asked for.
int clientOptions::optPostProcessOptions(optError* error) {
  auto done = [&](int rc) {
    if (error != nullptr) error->rc = static_cast<uint32_t>(rc);
    return rc;
  };

  // The tag marks the origin of each statement handed over, so it is put back on the failing path
  // too.
  uint32_t formerTag = ieSourceTag;
  ieSourceTag = 2;
  int rc = addSystemExclusions(this);
  if (rc != 0) {
    ieSourceTag = formerTag;
    return done(rc);
  }
  ieSourceTag = 3;
  addInternalExclusions(this);
  ieSourceTag = formerTag;

  optCreateDirPath(passwordDir, 0);

  if (errorLogMax != 0 && errorLogRetention != kNoRetention) return done(kRcErrorLogPair);
  if (schedLogMax != 0 && schedLogRetention != kNoRetention) return done(kRcSchedLogPair);

  if (!preparsedSchLogName)
    placeBesideErrorLog(errorLogName, "vltsched.log", schedLogName, sizeof schedLogName);
  if (!preparsedAudLogName)
    placeBesideErrorLog(errorLogName, "vltaudit.log", auditLogName, sizeof auditLogName);

  if (clusterNode) {
    // The check's own result says nothing of whether a cluster was found.
    fsubCheckClusterInit();
    if (!fsubIsClusterAvailable()) return done(fsubGetClusterRC());
  }
  // Passed on after the cluster check, so a node without a usable cluster leaves the file layer's
  // flags as they were.
  fsubSetClusterNodeFlag(clusterNode != 0 ? 1 : 0);
  fsubSetClusterDisksOnlyFlag(clusterDisksOnly != 0 ? 1 : 0);
  fsubSetCaseSensitiveAware(caseSensitiveAware != 0 ? 1 : 0);

  char computer[kOptNameSize] = "";
  psGetComputerName(computer);
  StrUpper7Bit(computer);
  // A node name given as an option or preparsed is kept. Otherwise the cluster name comes first
  // and the computer name second; when neither is there, the present name is merely upper-cased.
  if (!nodeNameGiven && !preparsedNodeName) {
    if (fsubIsClusterEnabled())
      copyBounded(nodeName, sizeof nodeName, fsubGetClusterName());
    else if (computer[0] != '\0')
      copyBounded(nodeName, sizeof nodeName, computer);
    StrUpper7Bit(nodeName);
  } else if (nodeNameGiven && clusterNode && fsubIsClusterAvailable() &&
             strcasecmp(nodeName, computer) == 0) {
    return done(kRcNodeIsComputer);
  }

  // A given size is kept and decides alone: 64 means large buffers, 32 does not. When it is 0, the
  // client class and LAN-free setting choose between 1023 and 32.
  if (diskBuffSize != 0) {
    useLargeBuffers = diskBuffSize > 32 ? 1 : 0;
  } else if ((clientClass == kOptClassCLSpaceMGT || clientClass == kOptClassCLAPI) &&
             !enableLanFree) {
    diskBuffSize = 1023;
    useLargeBuffers = 1;
  } else {
    diskBuffSize = 32;
    useLargeBuffers = 0;
  }
  return done(0);
}

int clientOptions::optPostProcessAdminOptions(void) {
  // A port of 0 means that none was given, and tcpPort stays as it is.
  if (tcpAdminPort != 0) tcpPort = tcpAdminPort;
  return 0;
}
