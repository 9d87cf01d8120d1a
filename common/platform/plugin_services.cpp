// The rest of the plug-in module: performance-counter records of backup and
// restore runs, and the file specifications of volume images.
#include <cmath>
#include <cstring>
#include <new>

#include "common/core/arith64.h"
#include "common/core/bounded_copy.h"
#include "common/core/operand_parse.h"
#include "common/core/timers.h"
#include "common/files/file_spec.h"
#include "common/platform/plugin_table.h"

// ---- Performance counters ----------------------------------------------------

int psInitPerformanceCounterData(PerformanceCounterData_t* /*data*/) { return 0; }
void psReportPerformanceCounterData(PerformanceCounterData_t* /*data*/) {}
void psCleanupPerformanceCounterData(PerformanceCounterData_t* /*data*/) {}

void initPerformanceCounterData(PerformanceCounterData_t* data) {
  if (data == nullptr) return;
  memset(data, 0, sizeof *data);
  if (psInitPerformanceCounterData(data) == 0) return;
  data->timer = dsCreateTimer();
  if (data->timer != nullptr) data->enabled = 1;
}

void reportPerformanceCounterData(PerformanceCounterData_t* data) {
  if (data == nullptr || !data->enabled) return;
  double seconds = std::round(dsElapsedTime(data->timer));
  if (seconds >= 1.0) {
    auto whole = static_cast<uint32_t>(seconds);
    for (int i = 0; i < 4; ++i) data->rate[i] = Div64byU32(data->counter64[i], whole);
    for (int i = 0; i < 2; ++i)
      data->rate[4 + i] = static_cast<double>(data->counter32[i]) / static_cast<double>(whole);
  }
  psReportPerformanceCounterData(data);
}

void cleanupPerformanceCounterData(PerformanceCounterData_t* data) {
  if (data == nullptr || !data->enabled) return;
  data->enabled = 0;
  dsDestroyTimer(data->timer);
  data->timer = nullptr;
  psCleanupPerformanceCounterData(data);
}

// ---- Image file specifications ---------------------------------------------------

fileSpec_t* psCreateImgFileSpec(const char* volume) {
  if (volume == nullptr) return nullptr;
  size_t length = strlen(volume);
  if (length > 5 && strncmp(volume, "/dev/", 5) == 0 && volume[length - 1] == '/') {
    char* name = new (std::nothrow) char[length];
    if (name == nullptr) return nullptr;
    memcpy(name, volume, length - 1);
    name[length - 1] = '\0';
    fileSpec_t* spec = fmNewFileSpec(name, "", "");
    delete[] name;
    return spec;
  }
  return fmNewFileSpec(volume, "", "");
}

fileSpec_t* psCreateImgRestSrcFileSpec(const char* name, char* fsName) {
  fileSpec_t* spec = psCreateImgFileSpec(name);
  if (spec != nullptr && fsName != nullptr) strcpy(fsName, spec->fs);
  return spec;
}

fileSpec_t* psCreateImgRestDestFileSpec(const char* name, fileSpec_t* spec, int flag) {
  if (flag == 0) return psCreateImgFileSpec(name);
  if (spec == nullptr || name == nullptr) return nullptr;
  return parseDestOperand(spec, name);
}
