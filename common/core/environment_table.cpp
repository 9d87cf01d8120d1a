#include "common/core/environment_table.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

char* envVLT_LOG = nullptr;
char* envVLT_DIR = nullptr;
char* envVLT_CONFIG = nullptr;
char* envLANG = nullptr;
char* envVLTI_LOG = nullptr;
char* envVLTI_DIR = nullptr;
char* envVLTI_CONFIG = nullptr;
char* envODBC_CONFIG = nullptr;
char* envODBC_DIR = nullptr;
char* envODBC_LOG = nullptr;
char* envSAGUI = nullptr;
char* envVLT_CDP = nullptr;

envVarEntry_t dfltVarList[] = {
    {"VLT_LOG", &envVLT_LOG},
    {"VLT_DIR", &envVLT_DIR},
    {"VLT_CONFIG", &envVLT_CONFIG},
    {"LANG", &envLANG},
    {"VLTI_LOG", &envVLTI_LOG},
    {"VLTI_DIR", &envVLTI_DIR},
    {"VLTI_CONFIG", &envVLTI_CONFIG},
    {"VLTODBC_CONFIG", &envODBC_CONFIG},
    {"VLTODBC_DIR", &envODBC_DIR},
    {"VLTODBC_LOG", &envODBC_LOG},
    {"VLTG_DIR", &envSAGUI},
    {"VLT_CDP", &envVLT_CDP},
    {"", nullptr},
};

namespace {

int realPrivilegeCheck(void) {
  return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid() ? 1 : 0;
}

euPrivilegeCheck_t privilegeCheck = realPrivilegeCheck;

// The strings this process gave putenv, by name: one that a later put
// replaces is freed then.
std::mutex putMutex;
std::map<std::string, char*>& putStrings() {
  static auto* strings = new std::map<std::string, char*>;  // never destroyed: putenv holds them
  return *strings;
}

// The variables that name a directory or a file: the installation and
// catalogue directory (whose catalogue holds printf formats), the option
// files and the log directory of each client class. A privileged program
// must not let its caller's environment choose what it reads or writes.
constexpr const char* kPathVariables[] = {
    "VLT_LOG",     "VLT_DIR",        "VLT_CONFIG",  "VLTI_LOG",    "VLTI_DIR",
    "VLTI_CONFIG", "VLTODBC_CONFIG", "VLTODBC_DIR", "VLTODBC_LOG", "VLTG_DIR",
};

bool keptFromPrivileged(const char* name) {
  for (const char* path : kPathVariables)
    if (strcmp(name, path) == 0) return true;
  return false;
}

}  // namespace

void euSetPrivilegeCheck(euPrivilegeCheck_t check) {
  privilegeCheck = check != nullptr ? check : realPrivilegeCheck;
}

void euGetEnvironment(envVarEntry_t* table) {
  if (table == nullptr) table = dfltVarList;
  for (int i = 0; table[i].varName[0] != '\0'; ++i) {
    envVarEntry_t& row = table[i];
    if (row.varValue == nullptr) continue;
    if (*row.varValue != nullptr) vltFree(*row.varValue, __FILE__, __LINE__);
    *row.varValue = nullptr;
    const char* value = getenv(row.varName);
    if (value != nullptr && keptFromPrivileged(row.varName) && privilegeCheck()) value = nullptr;
    if (value != nullptr) {
      size_t len = strlen(value);
      size_t start = 0;
      if (len >= 2 && (value[0] == '"' || value[0] == '\'') && value[len - 1] == value[0]) {
        start = 1;
        len -= 2;
      } else if (len == 1 && (value[0] == '"' || value[0] == '\'')) {
        // One quote character both opens and closes the value.
        len = 0;
      }
      char* copy = static_cast<char*>(vltMalloc(len + 1, __FILE__, __LINE__));
      if (copy != nullptr) {
        memcpy(copy, value + start, len);
        copy[len] = '\0';
      }
      *row.varValue = copy;
    }
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "vars[%d].varName: %s, vars[%d].varValue: \"%s\"\n", i,
               row.varName, i, *row.varValue != nullptr ? *row.varValue : "NULL");
  }
}

void euFreeEnvironment(envVarEntry_t* table) {
  if (table == nullptr) table = dfltVarList;
  for (int i = 0; table[i].varName[0] != '\0'; ++i) {
    if (table[i].varValue == nullptr || *table[i].varValue == nullptr) continue;
    vltFree(*table[i].varValue, __FILE__, __LINE__);
    *table[i].varValue = nullptr;
  }
}

int psGetEnvVariable(const char* name, char* buffer, int size) {
  if (name == nullptr || *name == '\0' || buffer == nullptr || size <= 0) return 0;
  const char* value = getenv(name);
  if (value == nullptr || strlen(value) + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return 0;
  }
  strcpy(buffer, value);
  return 1;
}

int psPutEnvVariable(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return 0;
  if (value == nullptr) value = "";
  size_t n = strlen(name) + 1 + strlen(value) + 1;
  // putenv keeps the string itself: it stays allocated while the variable
  // is set (on purpose from the C heap, not the tracked one).
  char* entry = static_cast<char*>(vltNativeMalloc(n));
  if (entry == nullptr) return 0;
  snprintf(entry, n, "%s=%s", name, value);
  std::lock_guard<std::mutex> lock(putMutex);
  if (putenv(entry) != 0) {
    vltNativeFree(entry);
    return 0;
  }
  char*& previous = putStrings()[name];
  if (previous != nullptr) vltNativeFree(previous);
  previous = entry;
  return 1;
}
