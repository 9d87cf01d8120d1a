#include "common/options/client_options.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/core/core_constants.h"
#include "common/core/environment_table.h"
#include "common/core/tracked_memory.h"
#include "common/messages/locale.h"

clientOptions* optionsP = nullptr;

namespace {

constexpr int kClientApi = 4;
constexpr int kClientOdbc = 3;

void copyBounded(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void fillIfEmpty(char* field, size_t size, const char* value) {
  if (field[0] == '\0' && value != nullptr && *value != '\0') copyBounded(field, size, value);
}

// A format option's value: a number from 0 to max, else -1.
int formatCode(const char* value, int max) {
  char* end = nullptr;
  long v = strtol(value, &end, 10);
  if (end == value || *end != '\0' || v < 0 || v > max) return -1;
  return static_cast<int>(v);
}

int recordError(optError* error, const char* file, const char* line, int lineNumber, int rc) {
  if (error != nullptr) {
    copyBounded(error->fileName, sizeof error->fileName, file);
    copyBounded(error->optionText, sizeof error->optionText, line);
    error->lineNumber = lineNumber;
    error->rc = rc;
  }
  return rc;
}

}  // namespace

optError* new_optError(void) {
  return static_cast<optError*>(vltCalloc(1, sizeof(optError), __FILE__, __LINE__));
}

void delete_optError(optError* error) {
  if (error != nullptr) vltFree(error, __FILE__, __LINE__);
}

void clientOptions::optSetOptionDefaults(void) {
  getDefaultLangRepos(language, 0, dsDir);
}

int clientOptions::optEnvVarInit(void) {
  if (clientType == kClientApi) {
    fillIfEmpty(dsDir, sizeof dsDir, envVLTI_DIR);
    fillIfEmpty(optFileName, sizeof optFileName, envVLTI_CONFIG);
    fillIfEmpty(logDir, sizeof logDir, envVLTI_LOG);
  } else if (clientType == kClientOdbc) {
    fillIfEmpty(dsDir, sizeof dsDir, envODBC_DIR);
  } else {
    fillIfEmpty(dsDir, sizeof dsDir, envVLT_DIR);
    fillIfEmpty(optFileName, sizeof optFileName, envVLT_CONFIG);
    fillIfEmpty(logDir, sizeof logDir, envVLT_LOG);
  }
  fillIfEmpty(dsDir, sizeof dsDir, core::kDefaultInstallDir);
  return 0;
}

int clientOptions::optProcessOptions(int store, char* nameBuf, int /*source*/, optError* error,
                                     int /*flag*/) {
  if (nameBuf == nullptr || (store != 1 && store != 2)) return 109;
  if (nameBuf[0] == '\0') {
    if (store == 1 && optFileName[0] != '\0')
      copyBounded(nameBuf, kOptPathSize, optFileName);
    else
      snprintf(nameBuf, kOptPathSize, "%s/%s", dsDir, store == 1 ? "vlt.opt" : "vlt.sys");
  }
  FILE* file = fopen(nameBuf, "r");
  if (file == nullptr) return recordError(error, nameBuf, "", 0, 406);

  char line[1024];
  int lineNumber = 0;
  int rc = 0;
  while (rc == 0 && fgets(line, sizeof line, file) != nullptr) {
    ++lineNumber;
    line[strcspn(line, "\r\n")] = '\0';
    char* p = line;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || *p == '*' || *p == '#') continue;
    char* keyword = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') *p++ = '\0';
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    char* value = p;
    size_t n = strlen(value);
    while (n > 0 && isspace(static_cast<unsigned char>(value[n - 1]))) value[--n] = '\0';

    if (strcasecmp(keyword, "LANGUAGE") == 0) {
      copyBounded(language, sizeof language, value);
    } else if (strcasecmp(keyword, "DATEFORMAT") == 0 || strcasecmp(keyword, "TIMEFORMAT") == 0 ||
               strcasecmp(keyword, "NUMBERFORMAT") == 0) {
      bool date = toupper(static_cast<unsigned char>(keyword[0])) == 'D';
      bool time = toupper(static_cast<unsigned char>(keyword[0])) == 'T';
      int code = formatCode(value, date ? 7 : time ? 4 : 6);
      if (code < 0) {
        rc = recordError(error, nameBuf, line, lineNumber, 400);
        break;
      }
      (date ? dateFormat : time ? timeFormat : numberFormat) = code;
    }
  }
  fclose(file);
  return rc;
}
