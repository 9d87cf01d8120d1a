#include "common/core/option_manager.h"

#include <cstring>
#include <new>

#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

namespace {

constexpr int kStoreUser = 1;
constexpr int kStoreSystem = 2;
constexpr int kOptFileNotFound = 406;

char* copyName(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  size_t n = strlen(name) + 1;
  char* copy = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (copy != nullptr) memcpy(copy, name, n);
  return copy;
}

using core::copyBounded;

}  // namespace

Optmgr_t* new_OptionMgrObject(int32_t clientType, optOverrideHook_t overrideHook,
                              optReportHook_t reportHook) {
  Optmgr_t* mgr = static_cast<Optmgr_t*>(vltCalloc(1, sizeof(Optmgr_t), __FILE__, __LINE__));
  if (mgr == nullptr) return nullptr;
  mgr->overrideHook = overrideHook;
  mgr->reportHook = reportHook;
  mgr->clientType = clientType;
  mgr->optionsBlock = mgr->optmgrInit_opts();
  if (mgr->optionsBlock == nullptr) {
    vltFree(mgr, __FILE__, __LINE__);
    return nullptr;
  }
  optionsP = mgr->optionsBlock;
  return mgr;
}

void delete_OptionMgrObject(Optmgr_t* mgr) {
  if (mgr == nullptr) return;
  if (mgr->optFileName != nullptr) vltFree(mgr->optFileName, __FILE__, __LINE__);
  if (mgr->sysOptFileName != nullptr) vltFree(mgr->sysOptFileName, __FILE__, __LINE__);
  vltFree(mgr, __FILE__, __LINE__);
}

clientOptions* Optmgr_t::optmgrInit_opts(void) {
  void* memory = vltCalloc(1, sizeof(clientOptions), __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  clientOptions* options = new (memory) clientOptions(clientType);
  options->optSetOptionDefaults();
  options->optEnvVarInit();
  return options;
}

void optmgrCleanUpOpt(void* options) {
  if (options == nullptr) return;
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Freeing client options at %p.\n", options);
  auto* opt = static_cast<clientOptions*>(options);
  opt->~clientOptions();
  vltFree(opt, __FILE__, __LINE__);
}

int Optmgr_t::optmgrNlinit(char* msgText) {
  clientOptions* options = optionsBlock;
  if (options == nullptr) return 610;
  nlsReturnInfo_t info{};
  int rc = nlinit(options->language, kNlsCacheCapacity, options->dsDir, clientType,
                  options->dateFormat, options->timeFormat, options->numberFormat, &info, nullptr);
  if (rc == 0) {
    copyBounded(options->language, sizeof options->language, info.language);
    options->dateFormat = info.dateFormat;
    options->timeFormat = info.timeFormat;
    options->numberFormat = info.numberFormat;
  }
  if (msgText != nullptr && info.text[0] != '\0') copyBounded(msgText, sizeof info.text, info.text);
  return rc;
}

int Optmgr_t::optmgrReadoptions(clientOptions* options, int store, int flag) {
  if (options == nullptr) return 109;
  optError* error = new_optError();
  char name[kOptPathSize] = {};
  if (store == kStoreUser && optFileName != nullptr) copyBounded(name, sizeof name, optFileName);
  int rc = options->optProcessOptions(store, name, 1, error, flag);
  if (store == kStoreSystem)
    optmgrSetSysOptFileName(name);
  else if (store == kStoreUser)
    optmgrSetOptFileName(name);
  if (rc != 0 && rc != kOptFileNotFound && reportHook != nullptr && error != nullptr)
    reportHook(error);
  delete_optError(error);
  return rc;
}

int Optmgr_t::optmgrRead_opt(clientOptions* options, int flag) {
  int rc = optmgrReadoptions(options, kStoreUser, flag);
  if (overrideHook != nullptr) overrideHook(options);
  return rc;
}

int Optmgr_t::optmgrRead_sys(clientOptions* options, int flag) {
  int rc = optmgrReadoptions(options, kStoreSystem, flag);
  if (overrideHook != nullptr) overrideHook(options);
  return rc;
}

void Optmgr_t::optmgrSetOptFileName(const char* name) {
  char* copy = copyName(name);  // before the free: name may be the old copy
  if (optFileName != nullptr) vltFree(optFileName, __FILE__, __LINE__);
  optFileName = copy;
}

void Optmgr_t::optmgrSetSysOptFileName(const char* name) {
  char* copy = copyName(name);
  if (sysOptFileName != nullptr) vltFree(sysOptFileName, __FILE__, __LINE__);
  sysOptFileName = copy;
}
