#include "common/options/client_options.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/core/bounded_copy.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/keyword_match.h"
#include "common/core/secure_wipe.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/messages/locale.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/option_file_reader.h"
#include "common/options/option_ids.h"
#include "common/platform/file_hooks.h"
#include "common/platform/process.h"

clientOptions* optionsP = nullptr;

using namespace options;

namespace {

using core::copyBounded;

void lower7(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void stripOneTrailingSlash(char* path) {
  size_t n = strlen(path);
  if (n > 1 && path[n - 1] == '/') path[n - 1] = '\0';
}

const char* kDefaultInstallDirBa = "/opt/morvane/kvd/client/ba/bin";
const char* kDefaultInstallDirApi = "/opt/morvane/kvd/client/api/bin";

// The directory the default log names go to: the log directory, else PWD,
// else the current working directory, else none.
void defaultLogDir(const char* logDir, char* out, size_t size) {
  out[0] = '\0';
  if (logDir[0] != '\0') {
    copyBounded(out, size, logDir);
    return;
  }
  const char* pwd = getenv("PWD");
  if (pwd != nullptr && *pwd != '\0') {
    copyBounded(out, size, pwd);
    return;
  }
  if (getcwd(out, size) == nullptr) out[0] = '\0';
}

// An options file opened for reading is read only when it is a regular file.
FILE* openOptionFile(const char* name, const char* mode) {
  if (mode != nullptr && strcmp(mode, "r") == 0) return optOpenRegularFile(name);
  return fopen(name, mode);
}

// " name " inside a text of blank-framed names.
bool inNameList(const char* list, const char* name) {
  if (list == nullptr || *list == '\0' || name == nullptr || *name == '\0') return false;
  size_t n = strlen(name);
  char* framed = static_cast<char*>(vltMalloc(n + 3, __FILE__, __LINE__));
  if (framed == nullptr) return false;
  framed[0] = ' ';
  memcpy(framed + 1, name, n);
  framed[n + 1] = ' ';
  framed[n + 2] = '\0';
  bool found = strstr(list, framed) != nullptr;
  vltFree(framed, __FILE__, __LINE__);
  return found;
}

struct LangRow {
  uint32_t number;
  const char* abbrev;
  const char* name;
};

constexpr LangRow kLangTable[] = {
    {0, "chs", "schinese"}, {1, "cht", "tchinese"},    {2, "enu", "ameng"},
    {3, "fra", "french"},   {4, "deu", "german"},      {5, "ita", "italian"},
    {6, "jpn", "japanese"}, {7, "kor", "korean"},      {8, "ptb", "bportuguese"},
    {9, "esp", "spanish"},  {10, "csy", "czech"},      {11, "hun", "hungarian"},
    {12, "plk", "polish"},  {13, "rus", "russian"},    {14, "enu", "ameng"},
};
constexpr int kLangRows = 14;  // the last row is the end row with the default

constexpr int kMaxSupplementaryGroups = 16;

}  // namespace

// ---- Option error record ------------------------------------------------------

optError* new_optError(void) {
  optError* error = static_cast<optError*>(vltMalloc(sizeof(optError), __FILE__, __LINE__));
  if (error != nullptr) optErrorReset(error);
  return error;
}

void delete_optError(optError* error) {
  if (error != nullptr) vltFree(error, __FILE__, __LINE__);
}

void optErrorReset(optError* error) {
  if (error == nullptr) return;
  memset(error, 0, sizeof *error);
  error->newError = new_optError;
  error->deleteError = delete_optError;
  error->reset = optErrorReset;
  error->log = optErrorLog;
}

void optErrorLog(optError* /*error*/) {}

// ---- Secrets ----------------------------------------------------------------------

bool optIsSecretOption(int id) {
  return id == kOptIdPassword || id == kOptIdVmcPw || id == kOptIdIcatPassword;
}

namespace {

// The end of the line's first word when that word names a secret option,
// else null.
const char* secretKeywordEnd(const char* line) {
  const char* p = line;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  const char* keyword = p;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
  size_t keywordLength = static_cast<size_t>(p - keyword);
  char name[64];
  if (keywordLength == 0 || keywordLength >= sizeof name) return nullptr;
  memcpy(name, keyword, keywordLength);
  name[keywordLength] = '\0';
  StrUpper7Bit(name);
  return optIsSecretOption(::optGetOptionId(name)) ? p : nullptr;
}

}  // namespace

bool optIsSecretLine(const char* line) {
  return line != nullptr && secretKeywordEnd(line) != nullptr;
}

void optMaskSecretLine(const char* line, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  if (line == nullptr) {
    out[0] = '\0';
    return;
  }
  const char* p = secretKeywordEnd(line);
  if (p == nullptr) {
    copyBounded(out, size, line);
    return;
  }
  // The keyword as written (with what precedes it), then the mask.
  size_t head = static_cast<size_t>(p - line);
  if (head + 6 > size) head = size > 6 ? size - 6 : 0;
  memcpy(out, line, head);
  copyBounded(out + head, size - head, " ****");
}

namespace {
optWipeObserver_t wipeObserver = nullptr;
}  // namespace

void optWipeSecret(void* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  core::secureWipe(buffer, size);
  if (wipeObserver != nullptr) wipeObserver(buffer, size);
}

void optSetWipeObserver(optWipeObserver_t observer) { wipeObserver = observer; }

// ---- Construction and control ---------------------------------------------------

uint16_t optClassOfType(int32_t type) {
  switch (type) {
    case CLBackup: return kOptClassCLBackup;
    case CLAdmin: return kOptClassCLAdmin;
    case GUIBackup: return kOptClassGUIBackup;
    case ODBCDriver: return kOptClassODBCDriver;
    case CLAPI: return kOptClassCLAPI;
    case CLSpaceMGT: return kOptClassCLSpaceMGT;
    case DICAD: return kOptClassDICAD;
    case DIWebClient: return kOptClassDIWebClient;
    case DIJavaGUI: return kOptClassDIJavaGUI;
    default: return 0;
  }
}

clientOptions::clientOptions(int32_t type, const optionEntry* table, int highest,
                             const optSharedOptionTableEntry_t* keywords)
    : clientOptionFields{},
      optionObject(table, highest, keywords, this) {
  construct(type);
}

clientOptions::clientOptions(int32_t type)
    : clientOptions(type, optionTable, kOptHighestId, optSharedOptionTable) {}

clientOptions::clientOptions() : clientOptions(CLBackup) {}

void clientOptions::construct(int32_t type) {
  if (initialized != 1) return;
  int rc = initializeControlInfo(type);
  if (rc == 0) rc = optSetOptionDefaults(1);
  if (rc == 0) return;
  // Callers see the failure by the missing keyword-table object.
  if (optSource != nullptr) vltFree(optSource, __FILE__, __LINE__);
  optSource = nullptr;
  if (rowIndex != nullptr) vltFree(rowIndex, __FILE__, __LINE__);
  rowIndex = nullptr;
  delete sharedTable;
  sharedTable = nullptr;
  initialized = 0;
}

clientOptions::~clientOptions() {
  if (!shadowCopy) optFreeOptions();
  if (optSource != nullptr) vltFree(optSource, __FILE__, __LINE__);
  optSource = nullptr;
}

int clientOptions::initializeControlInfo(int32_t type) {
  uint16_t cls = optClassOfType(type);
  if (cls == 0) return kOptRcBadParm;
  clientType = type;
  clientClass = cls;
  validMode = kOptModeUserFile;
  currentSource = kOptSrcNone;
  domainInsertAtMark = 0;
  domainInsertPending = 0;
  domainInsertFromSys = 0;
  sysOptionsRead = 0;
  internalFlag = 0;
  uint8_t* fresh = static_cast<uint8_t*>(vltCalloc(1, kOptSourceCount, __FILE__, __LINE__));
  if (fresh == nullptr) return kOptRcNoMemory;
  if (optSource != nullptr) vltFree(optSource, __FILE__, __LINE__);
  optSource = fresh;
  return 0;
}

int clientOptions::optReset(void) {
  int rc = initializeControlInfo(clientType);
  if (rc != 0) return rc;
  return optSetOptionDefaults(0);
}

int clientOptions::optGetClientType(int32_t* type) const {
  if (type != nullptr) *type = clientType;
  return 0;
}

int clientOptions::optSetClientType(int32_t type) {
  uint16_t cls = optClassOfType(type);
  if (cls == 0) return kOptRcBadParm;
  clientType = type;
  clientClass = cls;
  return 0;
}

int clientOptions::optStoreString(char** slot, const char* value, int upper) {
  if (slot == nullptr) return kOptRcBadParm;
  char* copy = nullptr;
  if (value != nullptr) {
    size_t n = strlen(value) + 1;
    copy = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
    if (copy == nullptr) return kOptRcNoMemory;
    memcpy(copy, value, n);
    if (upper) StrUpper7Bit(copy);
  }
  if (*slot != nullptr) {
    bool mine = !shadowCopy;
    if (shadowCopy && shadowMaster != nullptr) {
      // A string the copy stored itself is its own; the master's is not.
      auto* base = reinterpret_cast<unsigned char*>(static_cast<clientOptionFields*>(this));
      auto* at = reinterpret_cast<unsigned char*>(slot);
      if (at >= base && at + sizeof(char*) <= base + sizeof(clientOptionFields)) {
        auto* masterBase =
            reinterpret_cast<unsigned char*>(static_cast<clientOptionFields*>(shadowMaster));
        char* theirs = nullptr;
        memcpy(&theirs, masterBase + (at - base), sizeof theirs);
        mine = theirs != *slot;
      }
    }
    if (mine) vltFree(*slot, __FILE__, __LINE__);
  }
  *slot = copy;
  return 0;
}

// ---- Environment and file locations -------------------------------------------------

int clientOptions::optEnvVarInit(void) { return optEnvVarInitialize(nullptr); }

int clientOptions::optEnvVarInitialize(const char* /*programPath*/) {
  if (TR_CONFIG) trNlsPrintf(__FILE__, __LINE__, 21312);
  const bool api = clientClass == kOptClassCLAPI;
  if (dsDir[0] == '\0') {
    const char* dir = nullptr;
    char platformDir[kOptDirSize] = "";
    if (clientClass == kOptClassODBCDriver) {
      dir = envODBC_DIR != nullptr ? envODBC_DIR : envSAGUI;
      if ((dir == nullptr || *dir == '\0') &&
          psGetVltEnvVar("VLTODBC_DIR", platformDir, sizeof platformDir) == 0 &&
          platformDir[0] != '\0')
        dir = platformDir;
    } else if (api) {
      dir = envVLTI_DIR;
      if (dir == nullptr || *dir == '\0') {
        psGetApiPath(platformDir, sizeof platformDir);
        dir = platformDir;
      }
    } else {
      dir = envVLT_DIR;
    }
    copyBounded(dsDir, sizeof dsDir,
                dir != nullptr && *dir != '\0' ? dir : api ? kDefaultInstallDirApi
                                                           : kDefaultInstallDirBa);
  }
  stripOneTrailingSlash(dsDir);
  if (TR_CONFIG) trNlsPrintf(__FILE__, __LINE__, 21314, dsDir);

  const char* envLog = api ? envVLTI_LOG : envVLT_LOG;
  if (envLog != nullptr && *envLog != '\0' && (!api || logDir[0] == '\0')) {
    copyBounded(logDir, sizeof logDir, envLog);
    stripOneTrailingSlash(logDir);
    copyBounded(envLogDir, sizeof envLogDir, logDir);
  }
  if (TR_CONFIG) trNlsPrintf(__FILE__, __LINE__, 21315, logDir);

  if (api && optFileName[0] == '\0' && envVLTI_CONFIG != nullptr)
    copyBounded(optFileName, sizeof optFileName, envVLTI_CONFIG);

  if (!preparsedLanguage) optSetLanguage();

  char dir[kOptPathSize];
  defaultLogDir(logDir, dir, sizeof dir);
  if (api) {
    if (errorLogName[0] == '\0')
      optBuildFullName(dir, "wqierror.log", '/', errorLogName, sizeof errorLogName);
    else if (strchr(errorLogName, '/') == nullptr) {
      char given[kOptPathSize];
      copyBounded(given, sizeof given, errorLogName);
      optBuildFullName(dir, given, '/', errorLogName, sizeof errorLogName);
    }
    return 0;
  }
  if (errorLogName[0] == '\0' && !preparsedErrLogName)
    optBuildFullName(dir, "vlterror.log", '/', errorLogName, sizeof errorLogName);
  if (schedLogName[0] == '\0' && !preparsedSchLogName)
    optBuildFullName(dir, "vltsched.log", '/', schedLogName, sizeof schedLogName);
  if (auditLogName[0] == '\0' && !preparsedAudLogName)
    optBuildFullName(dir, "vltaudit.log", '/', auditLogName, sizeof auditLogName);
  return 0;
}

void clientOptions::optSetLanguage(void) {
  char repos[kOptDirSize] = "";
  getDefaultLangRepos(repos, 0, dsDir);
  lower7(repos);
  optBuildFullName(dsDir, repos, '/', language, sizeof language);
}

FILE* clientOptions::optOpenUserOptionFile(char* nameBuf, const char* mode) {
  if (nameBuf == nullptr) return nullptr;
  if (nameBuf[0] == '\0') {
    const char* config = clientClass == kOptClassCLAPI ? envVLTI_CONFIG : envVLT_CONFIG;
    if (optFileName[0] != '\0')
      copyBounded(nameBuf, kOptPathSize, optFileName);
    else if (config != nullptr && *config != '\0')
      copyBounded(nameBuf, kOptPathSize, config);
    else if (clientClass != kOptClassCLAPI && envVLT_DIR != nullptr && *envVLT_DIR != '\0')
      optBuildFullName(envVLT_DIR, "vlt.opt", '/', nameBuf, kOptPathSize);
    else
      optBuildFullName(clientClass == kOptClassCLAPI ? kDefaultInstallDirApi
                                                     : kDefaultInstallDirBa,
                       "vlt.opt", '/', nameBuf, kOptPathSize);
  }
  copyBounded(optFileName, sizeof optFileName, nameBuf);
  if (TR_CONFIG)
    trPrintf(__FILE__, __LINE__, "optOpenUserOptionFile(): Opening user options file '%s' .\n",
             nameBuf);
  return openOptionFile(nameBuf, mode);
}

FILE* clientOptions::optOpenSystemOptionFile(char* nameBuf, const char* mode) {
  if (nameBuf == nullptr) return nullptr;
  bool defaulted = nameBuf[0] == '\0';
  if (defaulted) optBuildFullName(dsDir, "vlt.sys", '/', nameBuf, kOptPathSize);
  FILE* file = openOptionFile(nameBuf, mode);
  if (file == nullptr && defaulted && TR_CONFIG) {
    int failure = errno;  // the readers tell a refused file by it
    trNlsPrintf(__FILE__, __LINE__, 21301, nameBuf);
    errno = failure;
  }
  return file;
}

// ---- Validation ---------------------------------------------------------------------

int clientOptions::optValidateOption(const char* value, const char* name, int lineNumber,
                                     int store, uint8_t source) {
  if (name == nullptr || *name == '\0') return kOptRcInvalid;
  // The name upper-cased (ASCII letters) into a copy, cut as copyBounded cuts.
  char upperName[kOptErrNameSize];
  size_t n = 0;
  for (; n + 1 < sizeof upperName && name[n] != '\0'; ++n) {
    const char c = name[n];
    upperName[n] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upperName[n] = '\0';
  int id = optGetOptionId(upperName);
  if (id < 0 || id >= highestId) return kOptRcInvalid;

  // Values a front end or the platform fixed.
  if ((id == kOptIdClusterNode && preparsedClusterNode) ||
      (id == kOptIdNodeName && preparsedNodeName && clientType != CLAPI) ||
      (id == kOptIdServerName && preparsedServerName) ||
      (id == kOptIdOptFile && optFile[0] != '\0') ||
      (id == kOptIdEnableLanFree && !psSupportsLanFree()))
    return 0;

  // The command line's COMPRESSION wins over a user options file read later.
  if (id == kOptIdCompression && clientType == CLBackup && optSource != nullptr &&
      (optSource[id] & kOptSrcAppl) != 0 && readerSource() == kOptSrcFile) {
    int rc = optValidateOption2(value, upperName, lineNumber, 0, source, id);
    if (rc == kOptRcNotHere) {
      nlprintf(1691, upperName, optFileName, lineNumber);
      return 0;
    }
    return rc;
  }

  int rc = optValidateOption2(value, upperName, lineNumber, store, source, id);
  if (rc == kOptRcNotHere) {
    nlprintf(1691, upperName, optFileName, lineNumber);
    return 0;
  }
  if (rc != 0) return rc;
  if (!store) return 0;
  if (optSource != nullptr) optSource[id] |= static_cast<uint8_t>(source & 0x7F);

  // Follow-ups.
  if (virtualNodeName) {
    passwordAccess = 0;
    if (encryptKey == 1) encryptKey = 0;
  }
  switch (id) {
    case kOptIdErrorProg:
      trSetErrorProg(errorProg);
      break;
    case kOptIdAuditLogName:
      preparsedAudLogName = 1;
      break;
    case kOptIdSchedLogName:
      preparsedSchLogName = 1;
      break;
    case kOptIdTraceMax:
      if (traceMax != 0) trSetMaxTraceSize(traceMax);
      break;
    case kOptIdTraceSegSize:
      if (traceSegSize != 0) trSetMaxTraceSegSize(traceSegSize);
      break;
    case kOptIdSnapshotCacheSize:
    case kOptIdSnapshotCacheLocation:
    case kOptIdSnapshotFsIdleRetries:
      if (!psSupportsSnapshot()) return kOptRcInvalid;
      break;
    case kOptIdImageGapSize: {
      if (psSupportsImage() != 1) return kOptRcInvalid;
      size_t n = value != nullptr ? strlen(value) : 0;
      while (n > 0 && isspace(static_cast<unsigned char>(value[n - 1]))) --n;
      char last = n > 0 ? static_cast<char>(toupper(static_cast<unsigned char>(value[n - 1]))) : 0;
      imageGapUnit = last == 'G' ? 3 : last == 'M' ? 2 : 1;
      imageGapSizeGiven = 1;
      break;
    }
    case kOptIdSsl:
      return kOptRcInvalid;
    default:
      break;
  }
  return 0;
}

int clientOptions::optValidateOptionCL(const char* value, const char* name, int lineNumber,
                                       int store, uint8_t source) {
  uint8_t saved = validMode;
  validMode = kOptModeAny;
  int rc = optValidateOption(value, name, lineNumber, store, source);
  validMode = saved;
  return rc;
}

int clientOptions::optValidateOptionStr(const char* optionString, int store, uint8_t source) {
  if (optionString == nullptr) return kOptRcInvalid;
  char name[kOptErrNameSize];
  const char* position = optionString;
  GetToken(&position, name, sizeof name);
  if (name[0] == '\0') return kOptRcInvalid;
  while (isspace(static_cast<unsigned char>(*position))) ++position;
  size_t n = strlen(position);
  while (n > 0 && isspace(static_cast<unsigned char>(position[n - 1]))) --n;
  char* value = static_cast<char*>(vltMalloc(n + 1, __FILE__, __LINE__));
  if (value == nullptr) return kOptRcNoMemory;
  memcpy(value, position, n);
  value[n] = '\0';
  int rc = optValidateOption(value, name, 0, store, source);
  optWipeSecret(value, n + 1);  // the value may be a password
  vltFree(value, __FILE__, __LINE__);
  return rc;
}

int clientOptions::optValidateAnyOptionStr(const char* optionString, int store, uint8_t source) {
  uint8_t savedMode = validMode;
  uint16_t savedClass = clientClass;
  validMode = kOptModeAny;
  clientClass = kOptClassAll;
  int rc = optValidateOptionStr(optionString, store, source);
  validMode = savedMode;
  clientClass = savedClass;
  return rc;
}

int clientOptions::optValidateAnyOptionStr(const wchar_t* optionString, int store,
                                           uint8_t source) {
  if (optionString == nullptr) return kOptRcInvalid;
  size_t need = wcstombs(nullptr, optionString, 0);
  if (need == static_cast<size_t>(-1)) return kOptRcInvalid;
  char* narrow = static_cast<char*>(vltMalloc(need + 1, __FILE__, __LINE__));
  if (narrow == nullptr) return kOptRcNoMemory;
  wcstombs(narrow, optionString, need + 1);
  int rc = optValidateAnyOptionStr(narrow, store, source);
  optWipeSecret(narrow, need + 1);
  vltFree(narrow, __FILE__, __LINE__);
  return rc;
}

// ---- Sources ------------------------------------------------------------------------

int clientOptions::optGetSourceEntry(int id, uint8_t* source) const {
  if (id < 0 || id >= kOptHighestId || optSource == nullptr) return 0;
  if (source != nullptr) *source = optSource[id];
  return 1;
}

int clientOptions::optIsOptServerForced(int id, int* forced) const {
  if (id < 0 || id >= kOptHighestId) return kOptRcInvalid;
  if (forced != nullptr)
    *forced = optSource != nullptr && (optSource[id] & kOptSrcServerForced) != 0 ? 1 : 0;
  return 0;
}

// ---- Users and groups ------------------------------------------------------------------

int clientOptions::optCheckUser(void) {
  if ((platformMask & 0x22) == 0) return kOptRcBadParm;
  if (clientType != CLBackup && clientType != GUIBackup && clientType != DIWebClient &&
      clientType != DIJavaGUI)
    return kOptUserAllowed;
  uid_t uid = getuid();
  if (uid == 0) return kOptUserAllowed;
  bool noUsers = users == nullptr || users[0] == '\0';
  bool noGroups = groups == nullptr || groups[0] == '\0';
  if (noUsers && noGroups) return kOptUserAllowed;

  char buffer[4096];
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return kOptUserNotAllowed;
  if (inNameList(users, pw.pw_name)) return kOptUserAllowed;
  if (noGroups) return kOptUserNotAllowed;

  gid_t ids[kMaxSupplementaryGroups + 1];
  int count = kMaxSupplementaryGroups + 1;  // the primary group and 16 more
  if (getgrouplist(pw.pw_name, pw.pw_gid, ids, &count) < 0) count = kMaxSupplementaryGroups + 1;
  if (count > kMaxSupplementaryGroups + 1) count = kMaxSupplementaryGroups + 1;
  // getgrouplist lists the primary group as well; make sure it is first.
  ids[0] = pw.pw_gid;
  for (int i = 0; i < count; ++i) {
    char groupBuffer[4096];
    struct group gr {};
    struct group* g = nullptr;
    if (getgrgid_r(ids[i], &gr, groupBuffer, sizeof groupBuffer, &g) != 0 || g == nullptr)
      continue;
    if (inNameList(groups, gr.gr_name)) return kOptUserAllowed;
  }
  return kOptUserNotAllowed;
}

// ---- Miscellaneous ----------------------------------------------------------------------

bool clientOptions::optIsBlinkcopyManager(void) const {
  if (TEST_ENABLEVS.on) return true;
  if (strcasecmp(tcpServerAddress, "BLINKCOPYMANAGER") != 0) return false;
  return clientType == CLAdmin || clientType == CLAPI || clientType == DICAD ||
         clientType == DIWebClient || clientType > 12;
}

bool clientOptions::optGetLanguage(char* abbrev, const char* fileName) {
  if (abbrev == nullptr) return false;
  getDefaultLangAbbrev(abbrev);
  void* memory = vltCalloc(1, sizeof(clientOptions), __FILE__, __LINE__);
  if (memory == nullptr) return false;
  clientOptions* temp = new (memory) clientOptions(CLBackup);
  bool ok = false;
  if (temp->optGetShTabP() != nullptr) {
    temp->optEnvVarInit();
    char name[kOptPathSize] = "";
    if (fileName != nullptr) copyBounded(name, sizeof name, fileName);
    FILE* file = temp->optOpenUserOptionFile(name, "r");
    if (file != nullptr) {
      ok = true;
      char line[kOptErrLineSize];
      bool heldSecret = false;
      int lineCount = 0;
      int got;
      while ((got = optReadFileLine(file, line, sizeof line, &lineCount)) == optLineRead) {
        const char* position = line;
        char keyword[kOptErrNameSize];
        GetToken(&position, keyword, sizeof keyword);
        StrUpper7Bit(keyword);
        int id = ::optGetOptionId(keyword);
        if (optIsSecretOption(id)) heldSecret = true;
        if (id != kOptIdLanguage) continue;
        char value[kMaxQuotedToken + 1];
        GetToken(&position, value, sizeof value);
        if (strlen(value) == 3) {
          copyBounded(abbrev, 27, value);
          ok = true;
        } else {
          ok = optLangToken2Abbrev(value, abbrev, 0) == 0;
        }
      }
      // A refused line ends the search (the readers of the file report it);
      // its start may be a secret's.
      if (got != optLineEnd) heldSecret = true;
      if (heldSecret) optWipeSecret(line, sizeof line);
      fclose(file);
    }
  }
  temp->~clientOptions();
  vltFree(memory, __FILE__, __LINE__);
  return ok;
}

int optLangToken2Abbrev(const char* token, char* abbrev, int useDefault) {
  if (token == nullptr || abbrev == nullptr) return kOptRcBadParm;
  char lower[64];
  copyBounded(lower, sizeof lower, token);
  lower7(lower);
  for (int i = 0; i < kLangRows; ++i) {
    if (strcmp(lower, kLangTable[i].name) == 0 || strcmp(lower, kLangTable[i].abbrev) == 0) {
      copyBounded(abbrev, 27, kLangTable[i].abbrev);
      return 0;
    }
  }
  if (!useDefault) return kOptRcInvalid;
  copyBounded(abbrev, 27, kLangTable[kLangRows].abbrev);
  return 0;
}

int optLangAbbrev2Radio(char* abbrev, int flag) {
  if (abbrev == nullptr) return kOptRcBadParm;
  if (flag && strlen(abbrev) != 3) getDefaultLangAbbrev(abbrev);
  return 0;
}

void optBuildFullName(const char* directory, const char* name, char separator, char* out,
                      size_t size) {
  if (out == nullptr || size == 0) return;
  char work[kOptErrLineSize];
  size_t n = 0;
  if (directory != nullptr && *directory != '\0') {
    n = strnlen(directory, sizeof work - 2);
    memcpy(work, directory, n);
    if (work[n - 1] != separator) work[n++] = separator;
  }
  work[n] = '\0';
  if (name != nullptr) copyBounded(work + n, sizeof work - n, name);
  copyBounded(out, size, work);
}

int optCreateDirPath(const char* path, int isFile) {
  if (path == nullptr || *path == '\0') return -1;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return -1;
  char dir[kOptErrLineSize];
  if (isFile) {
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) return 0;  // a file in "/": the directory exists
    if (n >= sizeof dir) return -1;
    memcpy(dir, path, n);
    dir[n] = '\0';
  } else {
    copyBounded(dir, sizeof dir, path);
    stripOneTrailingSlash(dir);
  }
  return fioBuildPath(dir) == 0 ? 0 : -1;
}
