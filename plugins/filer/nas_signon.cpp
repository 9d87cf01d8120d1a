// The administrator sign-on of a NAS handle and the verifier update: the
// plug-in copies the exchange's byte strings and their lengths between its
// blocks and the API's and keeps the handle's state. None of the data is
// traced or logged, and the copies are wiped after use.
#include <cstdio>
#include <cstring>

#include "plugins/filer/filer_constants.h"
#include "plugins/filer/nas_frame.h"
#include "plugins/filer/nas_return_codes.h"

namespace {

// The length of a data string fits its field.
bool fits(uint32_t length, size_t field) { return length <= field; }

int16_t versionCheck(const char* entry, uint16_t version) {
  if (version <= filer::kNewestInVersion) return 0;
  char text[kNasRcTextSize];
  filer::failNas("%s(): %s", entry, filer::rcText(kNasRcStructVersion, text));
  return kNasRcStructVersion;
}

int16_t badLength(const char* entry) {
  filer::failNas("%s(): a data length is longer than its field.", entry);
  return kNasRcInternal;
}

// Wipes an API exchange block when it goes out of scope.
template <typename T>
struct Wiped {
  T block{};
  ~Wiped() { explicit_bzero(&block, sizeof block); }
};

}  // namespace

int16_t piNasSignOnAsAdmin(void* in, void* out) {
  auto* soOut = static_cast<piNasSignOnAsAdminOut*>(out);
  const auto* soIn = static_cast<const piNasSignOnAsAdminIn*>(in);
  if (soIn == nullptr || soOut == nullptr) {
    char text[kNasRcTextSize];
    filer::failNas("piNasSignOnAsAdmin(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  soOut->stVersion = 1;
  if (int16_t rc = versionCheck("piNasSignOnAsAdmin", soIn->stVersion); rc != 0) return rc;
  if (piNasglobalObjP.load() == nullptr) {
    char text[kNasRcTextSize];
    filer::failNas("piNasSignOnAsAdmin(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  // Every text ended within its field before the API reads it.
  char node[kNasNameSize], owner[kNasNameSize], user[kNasNameSize], userPassword[kNasNameSize];
  char appType[kNasSignOnAppTypeSize], options[kNasOptionsSize];
  snprintf(node, sizeof node, "%.*s", kNasNameSize - 1, soIn->clientNode);
  snprintf(owner, sizeof owner, "%.*s", kNasNameSize - 1, soIn->clientOwner);
  snprintf(user, sizeof user, "%.*s", kNasNameSize - 1, soIn->userName);
  snprintf(userPassword, sizeof userPassword, "%.*s", kNasNameSize - 1, soIn->userPassword);
  snprintf(appType, sizeof appType, "%.*s", kNasSignOnAppTypeSize - 1, soIn->appType);
  snprintf(options, sizeof options, "%.*s", kNasOptionsSize - 1, soIn->options);
  kvdSignOnIn_t signOn{};
  signOn.stVersion = filer::kSignOnVersion;
  signOn.nodeName = node;
  signOn.ownerName = owner;
  signOn.reserved1 = nullptr;  // the request carries no node password
  signOn.userName = user;
  signOn.reserved2 = userPassword;
  signOn.applType = appType;
  signOn.configfile = nullptr;
  signOn.options = options;
  signOn.dirDelimiter = '/';
  signOn.useUnicode = 0;
  signOn.crossPlatform = 1;
  kvdSignOnOut_t apiOut{};
  vltHandle_t apiHandle = 0;
  int16_t rc = kvdSignOnAsAdmin(&apiHandle, &signOn, &apiOut);
  explicit_bzero(userPassword, sizeof userPassword);
  soOut->stVersion = apiOut.stVersion;
  soOut->sessValue = apiOut.userAuthority;
  if (rc != 0 && rc != filer::kApiPasswordExpired) {
    filer::failNas("piNasSignOnAsAdmin(): kvdSignOnAsAdmin() failed. rc = %d", rc);
    return rc;
  }
  NasCtrlObject templ{};
  templ.apiHandle = apiHandle;
  templ.opKind = filer::kOpInit;
  templ.queryType = filer::kQueryJustOpened;
  int16_t insertRc = 0;
  int16_t index = insertNasCtrlObj(templ, "nasauth", &insertRc);
  if (index < 0) {
    vltTerminate(apiHandle);
    return insertRc;
  }
  soOut->handle = static_cast<uint32_t>(index);
  return rc;
}

int16_t piNasSignOnAuthEx(void* in, void* out) {
  auto* authOut = static_cast<piNasSignOnAuthExOut*>(out);
  const auto* authIn = static_cast<const piNasSignOnAuthExIn*>(in);
  if (authIn == nullptr || authOut == nullptr) {
    char text[kNasRcTextSize];
    filer::failNas("piNasSignOnAuthEx(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  authOut->stVersion = 1;
  if (int16_t rc = versionCheck("piNasSignOnAuthEx", authIn->stVersion); rc != 0) return rc;
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasSignOnAuthEx", authIn->handle, &ctrl); rc != 0)
    return rc;
  const bool single = authIn->singleBlock == 1;
  Wiped<kvdSignOnAuthEx_t> apiIn, apiOut;
  if (!fits(authIn->length1, sizeof apiIn.block.data1) ||
      (!single && !fits(authIn->length2, sizeof apiIn.block.data2)))
    return badLength("piNasSignOnAuthEx");
  apiIn.block.stVersion = filer::kAuthBlockVersion;
  memcpy(apiIn.block.data1, authIn->block1, authIn->length1);
  apiIn.block.length1 = authIn->length1;
  apiIn.block.formOrRc = single ? 1 : 0;
  if (!single) {
    memcpy(apiIn.block.data2, authIn->block2, authIn->length2);
    apiIn.block.length2 = authIn->length2;
  }
  int16_t rc = kvdSignOnAuthEx(ctrl->apiHandle, &apiIn.block, &apiOut.block);
  authOut->stVersion = apiOut.block.stVersion;
  if (rc != 0) {
    filer::failNas("piNasSignOnAuthEx(): kvdSignOnAuthEx() failed.  rc = %d", rc);
    return rc;
  }
  // The lengths come from the API: one past its field is refused whole.
  if (!fits(apiOut.block.length1, sizeof authOut->block1) ||
      (!single && !fits(apiOut.block.length2, sizeof authOut->block2)))
    return badLength("piNasSignOnAuthEx");
  memcpy(authOut->block1, apiOut.block.data1, apiOut.block.length1);
  authOut->length1 = apiOut.block.length1;
  if (!single) {
    memcpy(authOut->block2, apiOut.block.data2, apiOut.block.length2);
    authOut->length2 = apiOut.block.length2;
  }
  return 0;
}

int16_t piNasSoAuthResult(void* in, void* out) {
  auto* resOut = static_cast<piNasSoAuthResultOut*>(out);
  const auto* resIn = static_cast<const piNasSignOnAuthExIn*>(in);
  if (resIn == nullptr || resOut == nullptr) {
    char text[kNasRcTextSize];
    filer::failNas("piNasSoAuthResult(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  if (int16_t rc = versionCheck("piNasSoAuthResult", resIn->stVersion); rc != 0) return rc;
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasSoAuthResult", resIn->handle, &ctrl); rc != 0)
    return rc;
  const bool single = resIn->singleBlock == 1;
  Wiped<kvdSoAuthResultIn_t> apiIn;
  if (!fits(resIn->length1, sizeof apiIn.block.data1) ||
      (!single && !fits(resIn->length2, sizeof apiIn.block.data2)))
    return badLength("piNasSoAuthResult");
  apiIn.block.stVersion = filer::kAuthBlockVersion;
  apiIn.block.form = single ? 1 : 0;
  memcpy(apiIn.block.data1, resIn->block1, resIn->length1);
  apiIn.block.length1 = resIn->length1;
  if (!single) {
    memcpy(apiIn.block.data2, resIn->block2, resIn->length2);
    apiIn.block.length2 = resIn->length2;
  }
  kvdSoAuthResultOut_t apiOut{};
  vltHandle_t apiHandle = ctrl->apiHandle;
  int16_t rc = kvdSoAuthResult(&apiHandle, &apiIn.block, &apiOut);
  resOut->stVersion = apiOut.stVersion;
  resOut->result1 = apiOut.reason1;
  resOut->result2 = apiOut.reason2;
  memcpy(resOut->date1, apiOut.date1, sizeof resOut->date1);
  if (!single) memcpy(resOut->date2, apiOut.date2, sizeof resOut->date2);
  if (single) return rc;
  if (rc == 0) {
    NasCtrlObject templ{};
    templ.apiHandle = apiHandle;
    templ.opKind = filer::kOpOpened;
    templ.queryType = filer::kQueryJustOpened;
    int16_t update = filer::updateNasCtrlObj(resIn->handle, templ);
    char text[kNasRcTextSize];
    if (update == kNasRcInternal) {
      filer::traceNas("piNasSoAuthResult(): %s rc = %d", filer::rcText(kNasRcDeadlock, text),
                      kNasRcDeadlock);
    } else if (update != 0) {
      filer::failNas("piNasSoAuthResult(): UpdateItem() failed.%s  handle = %d.",
                     filer::rcText(update, text), static_cast<int>(resIn->handle));
    }
    return update;
  }
  if (rc == filer::kApiPasswordExpired || rc == filer::kApiPasswordRefused ||
      rc == filer::kApiAuthFailure)
    return rc;
  filer::failNas("piNasSoAuthResult(): kvdSoAuthResult() failed.  rc = %d", rc);
  return rc;
}

int16_t piNasBeginVerifierUpdate(void* in, void* out) {
  auto* bvOut = static_cast<piNasVersionOut*>(out);
  const auto* bvIn = static_cast<const piNasBeginVerifierUpdateIn*>(in);
  if (bvIn == nullptr || bvOut == nullptr) {
    char text[kNasRcTextSize];
    filer::failNas("piNasBeginVerifierUpdate(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  if (int16_t rc = versionCheck("piNasBeginVerifierUpdate", bvIn->stVersion); rc != 0) return rc;
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasBeginVerifierUpdate", bvIn->handle, &ctrl); rc != 0)
    return rc;
  char name[kNasNameSize];
  snprintf(name, sizeof name, "%.*s", kNasNameSize - 1, bvIn->userName);
  kvdBeginVerifierUpdateIn_t apiIn{};
  apiIn.stVersion = filer::kAuthBlockVersion;
  apiIn.nodeName = name;
  apiIn.noSignOn = bvIn->sessValue;
  uint16_t word = 0;
  int16_t rc = kvdBeginVerifierUpdate(ctrl->apiHandle, &apiIn, &word);
  bvOut->stVersion = word;
  if (rc != 0)
    filer::failNas("piNasBeginVerifierUpdate(): kvdBeginVerifierUpdate(() failed.  rc = %d", rc);
  return rc;
}

int16_t piNasVerifierUpdate(void* in, void* out) {
  auto* vuOut = static_cast<piNasVersionOut*>(out);
  const auto* vuIn = static_cast<const piNasVerifierUpdateIn*>(in);
  if (vuIn == nullptr || vuOut == nullptr) {
    char text[kNasRcTextSize];
    filer::failNas("piNasVerifierUpdate(): %s", filer::rcText(kNasRcInternal, text));
    return kNasRcInternal;
  }
  if (int16_t rc = versionCheck("piNasVerifierUpdate", vuIn->stVersion); rc != 0) return rc;
  NasCtrlObject* ctrl = nullptr;
  if (int16_t rc = filer::checkHandle("piNasVerifierUpdate", vuIn->handle, &ctrl); rc != 0)
    return rc;
  Wiped<kvdSignOnAuthEx_t> apiIn;
  if (!fits(vuIn->length1, sizeof apiIn.block.data1) ||
      !fits(vuIn->length2, sizeof apiIn.block.data2))
    return badLength("piNasVerifierUpdate");
  apiIn.block.stVersion = filer::kAuthBlockVersion;
  memcpy(apiIn.block.data1, vuIn->block1, vuIn->length1);
  apiIn.block.length1 = vuIn->length1;
  memcpy(apiIn.block.data2, vuIn->block2, vuIn->length2);
  apiIn.block.length2 = vuIn->length2;
  uint16_t word = 0;
  int16_t rc = kvdVerifierUpdate(ctrl->apiHandle, &apiIn.block, &word);
  vuOut->stVersion = word;
  if (rc != 0) filer::failNas("piNasVerifierUpdate(): kvdVerifierUpdate() failed.  rc = %d", rc);
  return rc;
}
