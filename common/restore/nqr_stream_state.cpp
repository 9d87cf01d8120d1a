#include "common/restore/nqr_stream_state.h"

#include <map>
#include <memory>
#include <new>

#include "common/restore/restore_spec.h"

namespace restore {

namespace {

thread_local NqrStream* tlStream = nullptr;

std::mutex& sharesLock() {
  static std::mutex m;
  return m;
}
std::map<const RestoreSpec_t*, std::unique_ptr<NqrRequestShare>>& shares() {
  static std::map<const RestoreSpec_t*, std::unique_ptr<NqrRequestShare>> m;
  return m;
}

}  // namespace

NqrStream* nqrStream() { return tlStream; }

NqrStreamScope::NqrStreamScope(NqrStream* stream) : saved(tlStream) { tlStream = stream; }
NqrStreamScope::~NqrStreamScope() { tlStream = saved; }

NqrRequestShare* nqrShareOf(RestoreSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(sharesLock());
  auto& slot = shares()[spec];
  if (slot == nullptr) slot.reset(new (std::nothrow) NqrRequestShare());
  return slot.get();
}

void nqrReleaseShare(RestoreSpec_t* spec) {
  std::lock_guard<std::mutex> hold(sharesLock());
  shares().erase(spec);
}

nfDate nqrGetRestartDate(RestoreSpec_t* spec) {
  NqrRequestShare* share = nqrShareOf(spec);
  if (share == nullptr) return spec->nqrRestartDate;
  std::lock_guard<std::mutex> hold(share->lock);
  return spec->nqrRestartDate;
}

void nqrSetRestartDate(RestoreSpec_t* spec, const nfDate& date) {
  NqrRequestShare* share = nqrShareOf(spec);
  if (share == nullptr) {
    spec->nqrRestartDate = date;
    return;
  }
  std::lock_guard<std::mutex> hold(share->lock);
  spec->nqrRestartDate = date;
}

void nqrResetRestartDate(RestoreSpec_t* spec) {
  nfDate none{};
  dateSetMinusInfinite(&none);
  nqrSetRestartDate(spec, none);
}

}  // namespace restore
