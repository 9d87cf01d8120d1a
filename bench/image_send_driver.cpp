// One image backup by the built image plug-in, for bench/image_send_vltc_bench.sh:
// the plug-in loaded by dlopen, initialised, the volume's file space
// registered through the client library it links, then piImgSend of the
// file as a raw volume to the server of the installation's options. Prints
// "seconds cpu-seconds rc" of the send alone.
//
//   image_send_driver PIVOLUME INSTALL_DIR LOG_DIR NODE PASSWORD FILE
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/image_driver_support.h"
#include "common/platform/client_util.h"
#include "common/sources/image_records.h"
#include "libraries/api/vltapi.h"

namespace {

using bench_image::QuietUtil;
using bench_image::cpuSeconds;
using bench_image::initPlugin;
using bench_image::openHandle;
using bench_image::symbol;

// Registers the file as a RAW file space, then times one piImgSend of it. main takes every
// function from one dlopen handle, and the order is fixed: plug-in initialisation, a short API
// session for the registration, the image handle, the send, piTerminate. The callback answers
// abort 0 each time, so the send is never stopped from this side. The exit code is 2 for wrong
// arguments, 1 for a failed step or send, and 0 otherwise.
void ignore(piImgCallBackIn*, piImgCallBackOut* out) {
  out->stVersion = 1;
  out->abort = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s PIVOLUME INSTALL_DIR LOG_DIR NODE PASSWORD FILE\n", argv[0]);
    return 2;
  }
  const char *plugin = argv[1], *install = argv[2], *logs = argv[3], *node = argv[4],
             *password = argv[5], *file = argv[6];
  // RTLD_NOW resolves undefined functions here, so one that is missing fails the load and not a
  // later call. RTLD_LOCAL keeps the plug-in's symbols out of the global scope; they are reached
  // through dlsym.
  void* lib = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto init = symbol<piFunc_t>(lib, "piImgInit");
  auto open = symbol<piFunc_t>(lib, "piImgOpen");
  auto send = symbol<piImgSendFunc_t>(lib, "piImgSend");
  auto terminate = symbol<void (*)()>(lib, "piTerminate");
  // dlsym on a library's handle also searches the libraries it depends on, so the kvd functions
  // are found even where the plug-in only links them.
  auto initEx = symbol<vltRC_t (*)(vltHandle_t*, kvdInitExIn_t*, kvdInitExOut_t*)>(lib, "kvdInitEx");
  auto registerFs = symbol<vltRC_t (*)(vltHandle_t, kvdRegFSData*)>(lib, "kvdRegisterFS");
  auto endApi = symbol<vltRC_t (*)(vltHandle_t)>(lib, "kvdTerminate");
  if (!init || !open || !send || !terminate || !initEx || !registerFs || !endApi) return 1;

  QuietUtil util;
  if (int rc = initPlugin(init, &util, install, logs); rc != 0) {
    fprintf(stderr, "piImgInit: %d\n", rc);
    return 1;
  }

  kvdApiVersionEx version{2, 6, 1, 5, 0, 0};
  kvdInitExIn_t session{};
  session.stVersion = 4;
  session.apiVersion = &version;
  session.nodeName = node;
  session.nodePassword = password;
  session.applType = "KVDIMG";
  kvdInitExOut_t sessionOut{};
  sessionOut.stVersion = 1;
  vltHandle_t api = 0;
  if (initEx(&api, &session, &sessionOut) != 0) return 1;
  kvdRegFSData fs{};
  fs.stVersion = 1;
  fs.fsName = file;
  fs.fsType = "RAW";
  vltRC_t frc = registerFs(api, &fs);
  // Ends the session before frc is judged, so it is closed whether or not the registration worked.
  endApi(api);
  // 2062 lets the run go on just as 0 does; any other code ends it.
  if (frc != 0 && frc != 2062) return 1;

  uint32_t handle = 0;
  if (openHandle(open, node, password, &handle) != 0) return 1;

  static int cbData;
  static char imageObject[64];
  piImgSendIn request{};
  request.stVersion = 4;
  request.handle = handle;
  request.objType = 6;
  request.isRaw = 1;
  // The same string that was registered as fsName above, cut if it is longer than the field.
  snprintf(request.fsName, sizeof request.fsName, "%s", file);
  request.readSize = 256 * 1024;
  request.cbData = &cbData;
  request.imageObj = reinterpret_cast<imageObject_t*>(imageObject);
  request.progressInterval = 3600;
  request.snapType = 13;
  request.imageGapSize = 32;
  request.bUseCondition = 1;
  piImgSendOut out{};
  double cpu = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  int16_t rc = send(&request, &out, ignore);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = cpuSeconds() - cpu;
  // Printed for a failed send too, with its rc, so the caller gets a line to read either way.
  printf("%.3f %.3f %d\n", seconds, cpu, rc);
  terminate();
  return rc == 0 ? 0 : 1;
}
