// Test support for the client API library against vltserver: a session
// start of the node of vlt.sys, a multi-threaded set-up, and the fixture
// that starts vltserver on a port vltc's options can name and points the
// library at the installation directory. Cases run in child processes of
// their own, since the library's set-up is process-wide.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libraries/api/api_test_support.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace api_e2e {

inline kvdApiVersionEx libraryVersion() {
  kvdApiVersionEx v{};
  v.stVersion = 2;
  v.version = VLTAPI_VERSION;
  v.release = VLTAPI_RELEASE;
  v.level = VLTAPI_LEVEL;
  v.subLevel = VLTAPI_SUBLEVEL;
  return v;
}

// A version 4 start of the node of vlt.sys with its password.
struct Start {
  kvdApiVersionEx version = libraryVersion();
  kvdInitExIn_t in{};
  kvdInitExOut_t out{};
  vltHandle_t handle = 0;
  // A null password leaves the node's to the options and the user's.
  explicit Start(const char* password = "SECRET1") {
    in.stVersion = 4;
    in.apiVersion = &version;
    in.nodePassword = password;
    out.stVersion = 2;
  }
  int16_t run() { return kvdInitEx(&handle, &in, &out); }
};

// A session with the file space /apifs registered: type "APP" and 480
// bytes of information.
inline int16_t startWithFileSpace(Start* s) {
  if (int16_t rc = s->run(); rc != 0) return rc;
  kvdRegFSData reg{};
  reg.stVersion = 1;
  reg.fsName = "/apifs";
  reg.fsType = "APP";
  reg.fsInfoLength = 480;
  memset(reg.fsInfo, 'i', 480);
  return kvdRegisterFS(s->handle, &reg);
}

// The name of an object of /apifs.
inline kvdObjName nameOf(const char* hl, const char* ll, uint8_t type = 1) {
  kvdObjName n{};
  strcpy(n.fs, "/apifs");
  strcpy(n.hl, hl);
  strcpy(n.ll, ll);
  n.objType = type;
  return n;
}

// Binds and sends one object of four data bytes: 0, the send's code, or
// the bind's code negated.
inline int16_t sendOne(vltHandle_t h, kvdObjName n, kvdSendType type = stBackup) {
  kvdMcBindKey key{};
  key.stVersion = 1;
  if (int16_t rc = kvdBindMC(h, &n, type, &key); rc != 0) return static_cast<int16_t>(-rc);
  kvdObjAttr attr{};
  attr.stVersion = 3;
  strcpy(attr.owner, "");
  attr.sizeEstimate.lo = 4;
  char data[] = "data";
  DataBlk b{2, 4, 0, data, 0};
  kvdArchiveSendBuf arch{1, "objects"};
  int16_t rc = kvdSendObj(h, type, &arch, &n, &attr, &b);
  if (rc != 0) return rc;
  return kvdEndSendObj(h);
}

// The archive copies of the name (patterns allowed) of /apifs, each answer
// whole, in the server's order.
inline std::vector<kvdQryRespArchiveData> archiveCopies(vltHandle_t h, const char* hl,
                                                       const char* ll) {
  std::vector<kvdQryRespArchiveData> copies;
  kvdObjName name = nameOf(hl, ll);
  kvdQryArchiveData q{};
  q.stVersion = 1;
  q.objName = &name;
  q.owner = "";
  q.insDateUpperBound.year = 65535;
  q.expDateUpperBound.year = 65535;
  q.descr = "*";
  if (kvdBeginQuery(h, qtArchive, &q) != 0) return copies;
  kvdQryRespArchiveData r{};
  r.stVersion = 5;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  while (kvdGetNextQObj(h, &b) == 2200) copies.push_back(r);
  kvdEndQuery(h);
  return copies;
}

inline int multiThreadedSetUp() {
  kvdEnvSetUp r;
  memset(&r, 0, sizeof r);
  r.stVersion = 4;
  return kvdSetUp(1, &r);
}

// The library pointed at the installation directory of a fixture built on
// vltc_test::SpineCase.
template <class Base>
class ApiCase : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    setenv("VLTI_DIR", this->installDir.c_str(), 1);
    setenv("VLTI_CONFIG", (this->installDir + "/vlt.opt").c_str(), 1);
    setenv("VLTI_LOG", this->logDir.c_str(), 1);
    setenv("LD_LIBRARY_PATH", VLT_BIN_DIR, 1);
  }
  void TearDown() override {
    unsetenv("VLTI_DIR");
    unsetenv("VLTI_CONFIG");
    unsetenv("VLTI_LOG");
  }
  void expectChild(const std::function<int()>& body) {
    api_test::ChildResult r = api_test::runInChild(body);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
  }
  std::string errorLog() const { return api_test::readAll(this->logDir + "/wqierror.log"); }
};
using ApiSessionCase = ApiCase<vltc_test::SpineCase>;

}  // namespace api_e2e
