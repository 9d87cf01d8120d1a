// The start of the image plug-in's benchmarks over the in-memory API: the
// plug-in set up as the front end does, and one handle opened.
#pragma once

#include <cstring>

#include "common/sources/image_records.h"
#include "plugins/volume/img_frame.h"

namespace bench {

// The handle of a new open, or 0; util (may be null) is the services object.
inline uint32_t openImageHandle(ClientUtil* util = nullptr) {
  static char* argv[] = {const_cast<char*>("image_bench"), nullptr};
  piImgInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = 6;
  init.clientRelease = 1;
  init.clientLevel = 5;
  init.argv = argv;
  init.clientUtil = util;
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = util;
  generic.initArg = &init;
  piImgInitOut_t initOut{};
  if (piImgInit(&generic, &initOut) != 0) return 0;
  piImgOpenIn in{};
  in.stVersion = 1;
  strcpy(in.clientNode, "BENCH");
  strcpy(in.clientPassword, "SECRET1");
  strcpy(in.appType, "KVDIMG");
  piImgOpenOut out{};
  return piImgOpen(&in, &out) == 0 ? out.handle : 0;
}

}  // namespace bench
