// Test support: the image plug-in driven against vltserver through the real
// client API library, either loaded by dlopen (VLT_PIVOLUME names the built
// plug-in) or linked into the test from its object library (the entry
// points then come from the program itself).
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/sources/image_records.h"
#include "common/vserver/vserver_constants.h"
#include "libraries/api/vltapi.h"
#include "plugins/volume/testing/recording_client_util.h"
#include "tests/e2e/api_vltserver_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace pivolume_e2e {

// The plug-in's entry points: from the loaded library, or from the program
// that links its objects.
inline void* openPlugin() {
#ifdef VLT_PIVOLUME
  return dlopen(VLT_PIVOLUME, RTLD_NOW | RTLD_LOCAL);
#else
  return RTLD_DEFAULT;
#endif
}

using api_e2e::ApiSessionCase;

constexpr uint64_t kMiB = 1024 * 1024;

inline std::vector<int> shown;  // the message numbers the front end was given (the child's)

inline void frontEnd(piImgCallBackIn* in, piImgCallBackOut* out) {
  if (in->cbType == 13) shown.push_back(in->msgNum);
  out->stVersion = 1;
  out->abort = 0;
}

// piImgInit with the front end's init record (the installation directory,
// the options file vlt.opt there, the log directory) and the services
// object; its code.
inline int16_t initImagePlugin(piFunc_t init, volume_test::RecordingClientUtil& util,
                               const std::string& install, const std::string& logs) {
  piImgInitIn_t in{};
  in.stVersion = 1;
  in.clientVersion = 6;
  in.clientRelease = 1;
  in.clientLevel = 5;
  snprintf(in.installDir, sizeof in.installDir, "%s", install.c_str());
  snprintf(in.userOptionsFile, sizeof in.userOptionsFile, "%s/vlt.opt", install.c_str());
  snprintf(in.logDir, sizeof in.logDir, "%s", logs.c_str());
  in.clientUtil = &util;
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = &util;
  generic.initArg = &in;
  piImgInitOut_t out{};
  return init(&generic, &out);
}

struct Plugin {
  void* lib = nullptr;
  piFunc_t init = nullptr, open = nullptr, close = nullptr;
  piImgSendFunc_t send = nullptr;
  void (*terminate)() = nullptr;
  volume_test::RecordingClientUtil util;

  bool start(const std::string& install, const std::string& logs) {
    lib = openPlugin();
#ifdef VLT_PIVOLUME
    if (lib == nullptr) return false;  // RTLD_DEFAULT is null itself
#endif
    init = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgInit"));
    open = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgOpen"));
    close = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgClose"));
    send = reinterpret_cast<piImgSendFunc_t>(dlsym(lib, "piImgSend"));
    terminate = reinterpret_cast<void (*)()>(dlsym(lib, "piTerminate"));
    if (!init || !open || !close || !send || !terminate) return false;
    const int16_t rc = initImagePlugin(init, util, install, logs);
    if (rc != 0) fprintf(stderr, "piImgInit rc %d\n", rc);
    return rc == 0;
  }
  // A session of the plug-in's API library (the one it links): the volume's
  // file space registered, as the front end does before a backup.
  bool prepare(const std::string& volume) {
    auto initEx = reinterpret_cast<vltRC_t (*)(vltHandle_t*, kvdInitExIn_t*, kvdInitExOut_t*)>(
        dlsym(lib, "kvdInitEx"));
    auto registerFs = reinterpret_cast<vltRC_t (*)(vltHandle_t, kvdRegFSData*)>(dlsym(lib, "kvdRegisterFS"));
    auto terminateApi = reinterpret_cast<vltRC_t (*)(vltHandle_t)>(dlsym(lib, "kvdTerminate"));
    if (!initEx || !registerFs || !terminateApi) return false;
    kvdApiVersionEx version{2, 6, 1, 5, 0, 0};
    kvdInitExIn_t in{};
    in.stVersion = 4;
    in.apiVersion = &version;
    in.nodeName = "ALPHA";
    in.nodePassword = "SECRET1";
    in.applType = "KVDIMG";
    kvdInitExOut_t out{};
    out.stVersion = 1;
    vltHandle_t handle = 0;
    if (initEx(&handle, &in, &out) != 0) return false;
    kvdRegFSData fs{};
    fs.stVersion = 1;
    fs.fsName = volume.c_str();
    fs.fsType = "RAW";
    vltRC_t rc = registerFs(handle, &fs);
    if (rc != 0 && rc != 2062) return false;
    terminateApi(handle);
    return true;
  }
  uint32_t openHandle(int grouped) {
    piImgOpenIn in{};
    in.stVersion = 1;
    strcpy(in.clientNode, "ALPHA");
    strcpy(in.clientPassword, "SECRET1");
    strcpy(in.appType, "KVDIMG");
    in.serverFunc23 = grouped;
    piImgOpenOut out{};
    return open(&in, &out) == 0 ? out.handle : 0;
  }
  int16_t backup(uint32_t handle, const std::string& volume, int isRaw = 1, int isStatic = 0) {
    static int cbData;
    static char imageObject[64];
    piImgSendIn in{};
    in.stVersion = 4;
    in.handle = handle;
    in.objType = 6;
    in.isRaw = isRaw;
    in.isStatic = isStatic;
    snprintf(in.fsName, sizeof in.fsName, "%s", volume.c_str());
    in.readSize = 256 * 1024;
    in.cbData = &cbData;
    in.imageObj = reinterpret_cast<imageObject_t*>(imageObject);
    in.progressInterval = 3600;
    in.snapType = 13;
    in.imageGapSize = 32;
    in.bUseCondition = 1;
    piImgSendOut out{};
    return send(&in, &out, frontEnd);
  }
};

class PiVolumeBackup : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    volume = root.path() + "/volume.img";
    std::string data(64 * kMiB, '\0');
    std::mt19937_64 random(11);
    for (size_t i = 0; i < data.size(); i += 8) {
      uint64_t word = random();
      memcpy(&data[i], &word, 8);
    }
    int fd = ::open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
  }
  // Runs one backup of the volume in a child; its exit code is 0 when the
  // backup's result and the messages shown were those wanted.
  void backupInChild(int grouped, int16_t wantRc, const std::vector<int>& wantShown, int isRaw = 1,
                     int isStatic = 0) {
    const std::string install = installDir, logs = logDir, vol = volume;
    expectChild([&] {
      Plugin p;
      CHILD_CHECK(p.start(install, logs), 1);
      CHILD_CHECK(p.prepare(vol), 6);
      uint32_t handle = p.openHandle(grouped);
      CHILD_CHECK(handle != 0, 2);
      int16_t rc = p.backup(handle, vol, isRaw, isStatic);
      if (rc != wantRc) {
        fprintf(stderr, "backup rc %d\n", rc);
        return 3;
      }
      if (shown != wantShown) {
        for (int n : shown) fprintf(stderr, "shown %d\n", n);
        return 4;
      }
      piImgCloseIn cin{1, handle};
      piImgCloseOut cout{};
      CHILD_CHECK(p.close(&cin, &cout) == 0, 5);
      p.terminate();
      return 0;
    });
  }
  std::vector<backup_test::StoredObject> objects() {
    std::string listing;
    EXPECT_EQ(serve_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    return backup_test::parseObjects(listing);
  }
  std::string volume;
};

inline std::string funcMapWithoutGroups() {
  std::string hex;
  for (size_t i = 0; i < sizeof vserver::fmDbFuncBitmapDefault; ++i) {
    unsigned byte = vserver::fmDbFuncBitmapDefault[i];
    if (i == 23 / 8) byte &= ~(0x80u >> (23 % 8));
    char two[3];
    snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  return hex;
}


inline int shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

inline std::string firstLine(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = "";
  if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
  pclose(pipe);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The options field of the mount table's line for the mount point.
inline std::string mountOptions(const std::string& mountPoint) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, type, options, rest;
  while (table >> device >> point >> type >> options && std::getline(table, rest))
    if (point == mountPoint) return options;
  return "";
}

// ---- Restores of the images just made --------------------------------------

// Finds the volume's image by the plug-in's own query and restores it into
// the file: piImgGet's code, or -1 when no image was found.
inline int16_t restoreInto(Plugin& p, uint32_t handle, const std::string& volume, const std::string& into,
                    int grouped, int verify, const std::string& onto = "") {
  auto begin = reinterpret_cast<piFunc_t>(dlsym(p.lib, "piImgBeginQuery"));
  auto next = reinterpret_cast<piFunc_t>(dlsym(p.lib, "piImgGetQueryResp"));
  auto end = reinterpret_cast<piFunc_t>(dlsym(p.lib, "piImgEndQuery"));
  auto get = reinterpret_cast<piImgGetFunc_t>(dlsym(p.lib, "piImgGet"));
  if (!begin || !next || !end || !get) return -1;
  piImgBeginQueryIn qin{};
  qin.stVersion = 3;
  qin.handle = handle;
  qin.queryKind = 1;
  snprintf(qin.fsName, sizeof qin.fsName, "%s", volume.c_str());
  qin.objType = 6;
  qin.objState = 1;
  qin.pitYear = 0xFFFF;
  qin.pitMonth = qin.pitDay = qin.pitHour = qin.pitMinute = qin.pitSecond = 0xFF;
  piImgBeginQueryOut qout{};
  int16_t rc = begin(&qin, &qout);
  if (rc != 0) {
    fprintf(stderr, "image query rc %d\n", rc);
    return -1;
  }
  piImgGetQueryRespIn rin{1, handle};
  piImgGetQueryRespOut image{};
  int16_t found = next(&rin, &image);
  piImgEndQueryIn ein{1, handle};
  piImgEndQueryOut eout{};
  end(&ein, &eout);
  // 4123: a record, and more may follow.
  if (found != 4123) {
    fprintf(stderr, "image query answer %d\n", found);
    return -1;
  }
  static int cbData;
  static char imageObject[64];
  std::vector<char> block(sizeof(piImgGetIn), '\0');
  auto* in = reinterpret_cast<piImgGetIn*>(block.data());
  in->stVersion = 4;
  in->handle = handle;
  snprintf(in->srcFsName, sizeof in->srcFsName, "%s", volume.c_str());
  snprintf(in->destFsName, sizeof in->destFsName, "%s", volume.c_str());
  std::string target = into;
  // Into a file, or, without one, onto the destination volume.
  in->destFileName = target.empty() ? nullptr : target.data();
  if (!onto.empty()) snprintf(in->destFsName, sizeof in->destFsName, "%s", onto.c_str());
  in->objIdHi = image.objIdHi;
  in->objIdLo = image.objIdLo;
  memcpy(in->objInfo, image.objInfo, image.objInfoLen);
  in->objInfoLen = image.objInfoLen;
  in->cbData = &cbData;
  in->cbKind = 1;
  in->progressInterval = 1;
  in->imageObj = reinterpret_cast<imageObject_t*>(imageObject);
  in->writeSize = 256 * 1024;
  in->trailingFlag = grouped;
  in->restoreOptions = verify;
  piImgGetOut out{};
  return get(in, &out, frontEnd);
}

// Backs the volume up, restores it into a file by the loaded plug-in in a
// second child, and compares the two.
class PiVolumeRestore : public PiVolumeBackup {
 protected:
  void backupAndRestore(int grouped, int verify) {
    const std::string install = installDir, logs = logDir, vol = volume;
    const std::string into = root.path() + "/restored.img";
    backupInChild(grouped, 0, {1013});
    expectChild([&] {
      Plugin p;
      CHILD_CHECK(p.start(install, logs), 1);
      uint32_t handle = p.openHandle(grouped);
      CHILD_CHECK(handle != 0, 2);
      int16_t rc = restoreInto(p, handle, vol, into, grouped, verify);
      if (rc != 0) {
        fprintf(stderr, "restore rc %d\n", rc);
        return 3;
      }
      piImgCloseIn cin{1, handle};
      piImgCloseOut cout{};
      CHILD_CHECK(p.close(&cin, &cout) == 0, 5);
      p.terminate();
      return 0;
    });
    server->stop();
    std::string command = "cmp " + volume + " " + into + " >/dev/null 2>&1";
    EXPECT_EQ(system(command.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(stat(into.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
  }
};

}  // namespace pivolume_e2e
