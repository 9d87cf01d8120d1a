// One image restore by the built image plug-in, for
// bench/image_restore_vltc_bench.sh: the plug-in loaded by dlopen and
// initialised, a handle opened for the node as image_send_driver opens it,
// the volume's active image found by the plug-in's own image query, then
// piImgGet of that image into the file, with read-back verification when
// VERIFY is 1. Prints "seconds cpu-seconds rc" of the piImgGet call alone.
//
//   image_get_driver PIVOLUME INSTALL_DIR LOG_DIR NODE PASSWORD VOLUME INTO VERIFY
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/image_driver_support.h"
#include "common/platform/client_util.h"
#include "common/sources/image_records.h"
#include "common/sources/sources_constants.h"

namespace {

using bench_image::QuietUtil;
using bench_image::cpuSeconds;
using bench_image::initPlugin;
using bench_image::openHandle;
using bench_image::symbol;

// The front end's answers: go on. A message the plug-in shows goes to
// stderr by its number, so that a failed run says what it met.
void frontEnd(piImgCallBackIn* in, piImgCallBackOut* out) {
  if (in->cbType == 13) fprintf(stderr, "image_get_driver: message %d shown\n", in->msgNum);
  out->stVersion = 1;
  out->abort = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr, "usage: %s PIVOLUME INSTALL_DIR LOG_DIR NODE PASSWORD VOLUME INTO VERIFY\n", argv[0]);
    return 2;
  }
  const char *plugin = argv[1], *install = argv[2], *logs = argv[3], *node = argv[4],
             *password = argv[5], *volume = argv[6], *into = argv[7];
  const int verify = strcmp(argv[8], "1") == 0 ? 1 : 0;
  void* lib = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto init = symbol<piFunc_t>(lib, "piImgInit");
  auto open = symbol<piFunc_t>(lib, "piImgOpen");
  auto close = symbol<piFunc_t>(lib, "piImgClose");
  auto beginQuery = symbol<piFunc_t>(lib, "piImgBeginQuery");
  auto nextImage = symbol<piFunc_t>(lib, "piImgGetQueryResp");
  auto endQuery = symbol<piFunc_t>(lib, "piImgEndQuery");
  auto get = symbol<piImgGetFunc_t>(lib, "piImgGet");
  auto terminate = symbol<void (*)()>(lib, "piTerminate");
  if (!init || !open || !close || !beginQuery || !nextImage || !endQuery || !get || !terminate) {
    fprintf(stderr, "image_get_driver: an entry point is missing from %s\n", plugin);
    return 1;
  }

  QuietUtil util;
  if (int rc = initPlugin(init, &util, install, logs); rc != 0) {
    fprintf(stderr, "piImgInit: %d\n", rc);
    return 1;
  }

  uint32_t handle = 0;
  if (int rc = openHandle(open, node, password, &handle); rc != 0) {
    fprintf(stderr, "piImgOpen: %d\n", rc);
    return 1;
  }

  // The active image of the volume, newest first: the one just sent.
  piImgBeginQueryIn query{};
  query.stVersion = 3;
  query.handle = handle;
  query.queryKind = 1;
  snprintf(query.fsName, sizeof query.fsName, "%s", volume);
  query.objType = 6;
  query.objState = 1;
  query.pitYear = 0xFFFF;
  query.pitMonth = query.pitDay = query.pitHour = query.pitMinute = query.pitSecond = 0xFF;
  piImgBeginQueryOut queryOut{};
  if (int rc = beginQuery(&query, &queryOut); rc != 0) {
    fprintf(stderr, "piImgBeginQuery: %d\n", rc);
    return 1;
  }
  piImgGetQueryRespIn next{1, handle};
  piImgGetQueryRespOut image{};
  const int found = nextImage(&next, &image);
  piImgEndQueryIn endIn{1, handle};
  piImgEndQueryOut endOut{};
  endQuery(&endIn, &endOut);
  if (found != 4123) {  // 4123: an image record, more may follow
    fprintf(stderr, "image_get_driver: no image of %s found (%d)\n", volume, found);
    return 1;
  }

  static int cbData;
  static char imageObject[64];
  std::vector<char> block(sizeof(piImgGetIn), '\0');
  auto* request = reinterpret_cast<piImgGetIn*>(block.data());
  request->stVersion = 4;
  request->handle = handle;
  snprintf(request->srcFsName, sizeof request->srcFsName, "%s", image.fsName);
  snprintf(request->destFsName, sizeof request->destFsName, "%s", image.fsName);
  std::vector<char> target(into, into + strlen(into) + 1);
  request->destFileName = target.data();
  request->xx[0] = 'X';
  request->xx[1] = 'X';
  request->objIdHi = image.objIdHi;
  request->objIdLo = image.objIdLo;
  const uint16_t infoLen = image.objInfoLen <= kImgObjInfoSize ? image.objInfoLen : kImgObjInfoSize;
  memcpy(request->objInfo, image.objInfo, infoLen);
  request->objInfoLen = infoLen;
  request->cbData = &cbData;
  request->cbKind = 1;
  request->progressInterval = 1;
  request->imageObj = reinterpret_cast<imageObject_t*>(imageObject);
  request->writeSize = sources::kImgIoSizeDefault;
  request->imageSizeHi = image.imageSizeHi;
  request->imageSizeLo = image.imageSizeLo;
  request->trailingFlag = image.trailingFlag;
  request->restoreOptions = verify;
  piImgGetOut out{};
  double cpu = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  const int16_t rc = get(request, &out, frontEnd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = cpuSeconds() - cpu;
  printf("%.3f %.3f %d\n", seconds, cpu, rc);
  piImgCloseIn closeIn{1, handle};
  piImgCloseOut closeOut{};
  close(&closeIn, &closeOut);
  terminate();
  return rc == 0 ? 0 : 1;
}
