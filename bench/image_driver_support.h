// What the image drivers of the benchmarks share: the built image plug-in
// loaded by dlopen, initialised as the front end initialises it, and a handle
// opened for the node.
#pragma once

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "common/platform/client_util.h"
#include "common/sources/image_records.h"

namespace bench_image {

// Catalogue messages are not needed for the figures.
class QuietUtil : public ClientUtil {
 public:
  int suNlsprintf(char* out, int, ...) override {
    if (out != nullptr) out[0] = '\0';
    return 0;
  }
};

inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class F>
F symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

// piImgInit of the installation's options and logs, with util as the
// services object: its result.
inline int initPlugin(piFunc_t init, QuietUtil* util, const char* install, const char* logs) {
  piImgInitIn_t in{};
  in.stVersion = 1;
  in.clientVersion = 6;
  in.clientRelease = 1;
  in.clientLevel = 5;
  snprintf(in.installDir, sizeof in.installDir, "%s", install);
  snprintf(in.userOptionsFile, sizeof in.userOptionsFile, "%s/vlt.opt", install);
  snprintf(in.logDir, sizeof in.logDir, "%s", logs);
  in.clientUtil = util;
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = util;
  generic.initArg = &in;
  piImgInitOut_t initOut{};
  return init(&generic, &initOut);
}

// piImgOpen for the node as an image application: its result, the handle in
// *handle.
inline int openHandle(piFunc_t open, const char* node, const char* password, uint32_t* handle) {
  piImgOpenIn openIn{};
  openIn.stVersion = 1;
  snprintf(openIn.clientNode, sizeof openIn.clientNode, "%s", node);
  snprintf(openIn.clientPassword, sizeof openIn.clientPassword, "%s", password);
  strcpy(openIn.appType, "KVDIMG");
  openIn.serverFunc23 = 1;
  piImgOpenOut openOut{};
  const int rc = open(&openIn, &openOut);
  *handle = openOut.handle;
  return rc;
}

}  // namespace bench_image
