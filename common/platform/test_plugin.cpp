// A plug-in for the tests of the plug-in table and the services object. It
// is built once per case (type, name, version and entries from compile
// definitions), links nothing of the host and reaches it only through the
// ClientUtil object of its query input.
//
// Entries: the init entry of its type returns the 16-bit code that the init
// argument points to (0 when there is none); piTerminate writes
// "<name> terminated" to the host's error log; slot 2 runs the services
// check (test_plugin_results.h); slot 3 frees a block with suMemFree.
#include <cstring>

#include "common/platform/client_util.h"
#include "common/platform/plugin_interface.h"
#include "common/platform/test_plugin_results.h"

namespace {

ClientUtil* host = nullptr;

#ifdef VLT_TEST_PI_STACK
piSnapSpecificBlock_t snapshotBlock = {1, 0, VLT_TEST_PI_STACK, VLT_TEST_PI_PROVIDER, 0x101, 0x7};
#endif

int16_t testInit(void* in, void* /*out*/) {
  auto* init = static_cast<piInitIn_t*>(in);
  if (init == nullptr) return 0;
  if (init->clientUtil != nullptr) host = init->clientUtil;
  return init->initArg != nullptr ? *static_cast<int16_t*>(init->initArg) : 0;
}

int16_t testTerminate() {
  if (host != nullptr) host->suLogMsg(VLT_TEST_PI_NAME " terminated");
  return 0;
}

int16_t testServices(void* in, void* out) {
  auto* request = static_cast<testPluginRequest_t*>(in);
  auto* results = static_cast<testPluginResults_t*>(out);
  memset(results, 0, sizeof *results);
  if (host == nullptr) return 1;
  results->sawServices = 1;
  results->narrowLength = host->suStrLen("abc");
  results->wideLength = host->suStrLen(L"abcd");
  host->suStrCpy(results->widened, "Plug");
  results->caseCompare = host->suStriCmp("ABC", "abc");
  host->suStrCpy(results->upper, "abcdef");
  host->suStrnUpper(results->upper, 3);
  results->parsed = host->suStrToLL("-9000000000", static_cast<char**>(nullptr), 10);
  results->block = host->suMemAlloc(100);
  if (results->block != nullptr) memset(results->block, 0x5A, 100);
  pthread_mutex_t mutex;
  results->mutexRc[0] = host->suMutexInit(&mutex, nullptr);
  results->mutexRc[1] = host->suMutexLock(&mutex);
  results->mutexRc[2] = host->suMutexUnlock(&mutex);
  results->mutexRc[3] = host->suMutexDestroy(&mutex);
  results->trSnapshot = host->traceArray[kSuTrSnapshot];
  results->trSnapshotDetail = host->traceArray[kSuTrSnapshotDetail];
  results->nasOfsSet = host->testArray[kSuTestNasOfs].set;
  results->nasOfsValue = host->testArray[kSuTestNasOfs].value;
  results->available = host->suIsPluginAvailable(request->createType);
  results->createCode = -1;
  Plugin_t* object = host->suCreatePluginObj(request->createType, &results->createCode);
  if (object != nullptr) {
    results->created = 1;
    memcpy(results->createdName, object->info.piName, sizeof results->createdName);
    host->suDestroyPluginObj(object);
  }
  results->snapshotCode = -1;
  object = host->suCreateSnapshotPluginObj(&results->snapshotCode, request->stackPosition);
  if (object != nullptr) {
    results->snapshotCreated = 1;
    host->suDestroyPluginObj(object);
  }
  return 0;
}

int16_t testFree(void* in, void* /*out*/) {
  if (host == nullptr) return 1;
  host->suMemFree(in);
  return 0;
}

}  // namespace

extern "C" {

#ifndef VLT_TEST_PI_NO_QUERY
__attribute__((visibility("default"))) int16_t piQueryApp(piQueryAppIn_t* in,
                                                          piQueryAppOut_t* out) {
  if (in != nullptr && in->clientUtil != nullptr) host = in->clientUtil;
  memset(out, 0, sizeof *out);
  out->stVersion = 3;
  strcpy(out->piName, VLT_TEST_PI_NAME);
  strcpy(out->libName, "lib" VLT_TEST_PI_NAME);
  strcpy(out->description, "Test plug-in " VLT_TEST_PI_NAME);
  out->version = VLT_TEST_PI_VERSION;
  out->release = VLT_TEST_PI_RELEASE;
  out->level = VLT_TEST_PI_LEVEL;
  out->funcMap = VLT_TEST_PI_FUNCMAP;
  out->piType = VLT_TEST_PI_TYPE;
#ifdef VLT_TEST_PI_STACK
  out->specificBlock = &snapshotBlock;
#endif
  out->sublevel = VLT_TEST_PI_SUBLEVEL;
  strcpy(out->versionText, "T-" VLT_TEST_PI_NAME);
  return 0;
}
#endif

// The init, terminate, services and free entries under the names of every
// type the plug-in may be built as; the host resolves those of its type.
__attribute__((visibility("default"))) int16_t piImgInit(void* in, void* out) {
  return testInit(in, out);
}
__attribute__((visibility("default"))) int16_t piNasInit(void* in, void* out) {
  return testInit(in, out);
}
__attribute__((visibility("default"))) int16_t piSnapshotInit(void* in, void* out) {
  return testInit(in, out);
}
__attribute__((visibility("default"))) int16_t piTerminate() { return testTerminate(); }
__attribute__((visibility("default"))) int16_t piImgBeginQuery(void* in, void* out) {
  return testServices(in, out);
}
__attribute__((visibility("default"))) int16_t piNasBeginQuery(void* in, void* out) {
  return testServices(in, out);
}
__attribute__((visibility("default"))) int16_t kvdInitializeSnapshot(void* in, void* out) {
  return testServices(in, out);
}
__attribute__((visibility("default"))) int16_t piImgClose(void* in, void* out) {
  return testFree(in, out);
}
__attribute__((visibility("default"))) int16_t piNasClose(void* in, void* out) {
  return testFree(in, out);
}
__attribute__((visibility("default"))) int16_t kvdInitializeSnapshotSet(void* in, void* out) {
  return testFree(in, out);
}

}  // extern "C"
