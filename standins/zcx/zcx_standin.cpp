// The crypto library ZCX as this machine provides it: the 139 KLOVA_ entries
// of zcx_api.h over OpenSSL's libcrypto. The entries the system calls do
// their work (AES-128-CBC with standard padding, random bytes, status,
// values, error texts); every other entry exists only so that the loader
// finds the complete table, and returns -2, null or nothing.
//
// FIPS-approved mode is a value the library keeps; switching it on loads no
// FIPS provider (AES-128-CBC is an approved algorithm in any case).
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/comm/comm_constants.h"
#include "standins/zcx/zcx_api.h"

#define ZCX_EXPORT extern "C" __attribute__((visibility("default")))

struct zcx_lib_ctx {
  std::string directory;
  bool fipsApprovedMode = false;
  bool attached = false;
};

namespace {

// Status is kept per thread, so that one thread's failure is never read as
// another's.
thread_local ZCX_STATUS lastStatus = {ZCX_MAJ_OK, ZCX_MIN_NONE, "OK", 0};

void setStatus(int major, int minor, const char* desc) {
  lastStatus.majRC = major;
  lastStatus.minRC = minor;
  snprintf(lastStatus.desc, sizeof lastStatus.desc, "%s", desc);
  lastStatus.paramErr = major == ZCX_MAJ_PARAMETER ? -1 : 0;
}

void setOk() { setStatus(ZCX_MAJ_OK, ZCX_MIN_NONE, "OK"); }

// The failure of an OpenSSL call, with OpenSSL's text for it.
void setCryptoError(const char* call) {
  char reason[200];
  unsigned long error = ERR_get_error();
  if (error != 0)
    ERR_error_string_n(error, reason, sizeof reason);
  else
    snprintf(reason, sizeof reason, "no detail");
  ERR_clear_error();
  char desc[sizeof lastStatus.desc];
  snprintf(desc, sizeof desc, "%s failed: %s", call, reason);
  setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_CRYPTO, desc);
}

bool haveContext(ZCX_LIB_CTX* libCtx) {
  if (libCtx != nullptr) return true;
  setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_NO_CONTEXT, "ZCX has not been initialized");
  return false;
}

bool haveArguments(bool present) {
  if (!present) setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_NONE, "Invalid parameter");
  return present;
}

EVP_CIPHER_CTX* evp(ZCX_EVP_CIPHER_CTX* ctx) { return reinterpret_cast<EVP_CIPHER_CTX*>(ctx); }
const EVP_CIPHER* evp(const ZCX_EVP_CIPHER* cipher) {
  return reinterpret_cast<const EVP_CIPHER*>(cipher);
}

// EVP_EncryptInit and EVP_DecryptInit of old: a given cipher starts from a
// reset context, and no initial vector means a zero one.
int cipherInit(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx, const ZCX_EVP_CIPHER* cipher,
               const unsigned char* key, const unsigned char* iv, int encipher) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr)) return 0;
  static const unsigned char kZeroIv[EVP_MAX_IV_LENGTH] = {};
  if (cipher != nullptr && EVP_CIPHER_CTX_reset(evp(ctx)) != 1) {
    setCryptoError("EVP_CIPHER_CTX_reset");
    return 0;
  }
  if (EVP_CipherInit_ex(evp(ctx), evp(cipher), nullptr, key, iv != nullptr ? iv : kZeroIv,
                        encipher) != 1) {
    setCryptoError(encipher ? "EVP_EncryptInit" : "EVP_DecryptInit");
    return 0;
  }
  setOk();
  return 1;
}

}  // namespace

// ---- Library, status and values ------------------------------------------------

ZCX_EXPORT int KLOVA_GetStatus(ZCX_LIB_CTX* /*libCtx*/, ZCX_STATUS* status) {
  if (status == nullptr) return -2;
  *status = lastStatus;
  return 1;
}

ZCX_EXPORT ZCX_LIB_CTX* KLOVA_lib_init(ZCX_LIB_CTX* /*none*/, ZCX_STATUS* status,
                                       const char* directory, const char* digest1,
                                       const char* digest2) {
  if (status == nullptr) return nullptr;
  ZCX_LIB_CTX* libCtx = nullptr;
  if (directory == nullptr || digest1 == nullptr || digest2 == nullptr) {
    setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_NONE, "Invalid parameter");
  } else if (strcmp(digest1, comm::kZcxIntegrityDigest1) != 0 ||
             strcmp(digest2, comm::kZcxIntegrityDigest2) != 0) {
    setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_INTEGRITY, "Integrity check failed");
  } else {
    libCtx = new (std::nothrow) zcx_lib_ctx;
    if (libCtx == nullptr) {
      setStatus(ZCX_MAJ_SYSTEM, ZCX_MIN_MALLOC, "Malloc failed");
    } else {
      libCtx->directory = directory;
      setOk();
    }
  }
  *status = lastStatus;
  return libCtx;
}

ZCX_EXPORT int KLOVA_lib_cleanup(ZCX_LIB_CTX* libCtx, ZCX_STATUS* status) {
  if (status == nullptr) return -2;
  if (haveContext(libCtx)) {
    delete libCtx;
    setOk();
  }
  *status = lastStatus;
  return status->majRC == ZCX_MAJ_OK ? 1 : 0;
}

ZCX_EXPORT int KLOVA_SetValue(ZCX_LIB_CTX* libCtx, int id, const char* value) {
  if (!haveContext(libCtx) || !haveArguments(value != nullptr)) return 0;
  if (id == ZCX_FIPS_APPROVED_MODE && (strcmp(value, "on") == 0 || strcmp(value, "off") == 0)) {
    libCtx->fipsApprovedMode = strcmp(value, "on") == 0;
    setOk();
    return 1;
  }
  setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_UNKNOWN_VALUE, "Unknown value or value id");
  return 0;
}

ZCX_EXPORT int KLOVA_GetValue(ZCX_LIB_CTX* libCtx, int id, char* buffer, int size) {
  if (!haveContext(libCtx) || !haveArguments(buffer != nullptr && size > 0)) return 0;
  if (id == ZCX_VERSION) {
    snprintf(buffer, static_cast<size_t>(size), "ZCX stand-in 1.0 (%s)", OPENSSL_VERSION_TEXT);
  } else if (id == ZCX_FIPS_APPROVED_MODE) {
    snprintf(buffer, static_cast<size_t>(size), "%s", libCtx->fipsApprovedMode ? "on" : "off");
  } else {
    setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_UNKNOWN_VALUE, "Unknown value id");
    return 0;
  }
  setOk();
  return 1;
}

ZCX_EXPORT int KLOVA_Attach(ZCX_LIB_CTX* libCtx) {
  if (!haveContext(libCtx)) return 0;
  libCtx->attached = true;
  setOk();
  return 1;
}

// ---- Names and ciphers -------------------------------------------------------------

ZCX_EXPORT const char* KLOVA_OBJ_nid2sn(ZCX_LIB_CTX* libCtx, int nid) {
  if (!haveContext(libCtx)) return nullptr;
  const char* name = OBJ_nid2sn(nid);
  if (name == nullptr)
    setCryptoError("OBJ_nid2sn");
  else
    setOk();
  return name;
}

ZCX_EXPORT const ZCX_EVP_CIPHER* KLOVA_EVP_get_cipherbyname(ZCX_LIB_CTX* libCtx, const char* name) {
  if (!haveContext(libCtx) || !haveArguments(name != nullptr)) return nullptr;
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
  if (cipher == nullptr) {
    setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_UNKNOWN_VALUE, "Unknown cipher");
    return nullptr;
  }
  setOk();
  return reinterpret_cast<const ZCX_EVP_CIPHER*>(cipher);
}

ZCX_EXPORT ZCX_EVP_CIPHER_CTX* KLOVA_EVP_CIPHER_CTX_new(ZCX_LIB_CTX* libCtx) {
  if (!haveContext(libCtx)) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    setStatus(ZCX_MAJ_SYSTEM, ZCX_MIN_MALLOC, "Malloc failed");
    return nullptr;
  }
  setOk();
  return reinterpret_cast<ZCX_EVP_CIPHER_CTX*>(ctx);
}

ZCX_EXPORT void KLOVA_EVP_CIPHER_CTX_free(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx) {
  if (!haveContext(libCtx)) return;
  EVP_CIPHER_CTX_free(evp(ctx));
  setOk();
}

ZCX_EXPORT void KLOVA_EVP_CIPHER_CTX_init(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr)) return;
  if (EVP_CIPHER_CTX_reset(evp(ctx)) != 1)
    setCryptoError("EVP_CIPHER_CTX_reset");
  else
    setOk();
}

ZCX_EXPORT int KLOVA_EVP_CIPHER_CTX_cleanup(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr)) return 0;
  if (EVP_CIPHER_CTX_reset(evp(ctx)) != 1) {
    setCryptoError("EVP_CIPHER_CTX_reset");
    return 0;
  }
  setOk();
  return 1;
}

ZCX_EXPORT int KLOVA_EVP_CIPHER_CTX_set_padding(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                                int padding) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr)) return 0;
  EVP_CIPHER_CTX_set_padding(evp(ctx), padding);
  setOk();
  return 1;
}

ZCX_EXPORT int KLOVA_EVP_CIPHER_block_size(ZCX_LIB_CTX* libCtx, const ZCX_EVP_CIPHER* cipher) {
  if (!haveContext(libCtx) || !haveArguments(cipher != nullptr)) return 0;
  setOk();
  return EVP_CIPHER_get_block_size(evp(cipher));
}

ZCX_EXPORT int KLOVA_EVP_CIPHER_key_length(ZCX_LIB_CTX* libCtx, const ZCX_EVP_CIPHER* cipher) {
  if (!haveContext(libCtx) || !haveArguments(cipher != nullptr)) return 0;
  setOk();
  return EVP_CIPHER_get_key_length(evp(cipher));
}

ZCX_EXPORT int KLOVA_EVP_CIPHER_type(ZCX_LIB_CTX* libCtx, const ZCX_EVP_CIPHER* cipher) {
  if (!haveContext(libCtx) || !haveArguments(cipher != nullptr)) return 0;
  setOk();
  return EVP_CIPHER_get_type(evp(cipher));
}

ZCX_EXPORT int KLOVA_EVP_EncryptInit(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                     const ZCX_EVP_CIPHER* cipher, const unsigned char* key,
                                     const unsigned char* iv) {
  return cipherInit(libCtx, ctx, cipher, key, iv, 1);
}

ZCX_EXPORT int KLOVA_EVP_DecryptInit(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                     const ZCX_EVP_CIPHER* cipher, const unsigned char* key,
                                     const unsigned char* iv) {
  return cipherInit(libCtx, ctx, cipher, key, iv, 0);
}

ZCX_EXPORT int KLOVA_EVP_EncryptUpdate(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                       unsigned char* out, int* outLength, const unsigned char* in,
                                       int inLength) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr && outLength != nullptr)) return 0;
  if (EVP_EncryptUpdate(evp(ctx), out, outLength, in, inLength) != 1) {
    setCryptoError("EVP_EncryptUpdate");
    return 0;
  }
  setOk();
  return 1;
}

ZCX_EXPORT int KLOVA_EVP_DecryptUpdate(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                       unsigned char* out, int* outLength, const unsigned char* in,
                                       int inLength) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr && outLength != nullptr)) return 0;
  if (EVP_DecryptUpdate(evp(ctx), out, outLength, in, inLength) != 1) {
    setCryptoError("EVP_DecryptUpdate");
    return 0;
  }
  setOk();
  return 1;
}

ZCX_EXPORT int KLOVA_EVP_EncryptFinal(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                      unsigned char* out, int* outLength) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr && outLength != nullptr)) return 0;
  if (EVP_EncryptFinal_ex(evp(ctx), out, outLength) != 1) {
    setCryptoError("EVP_EncryptFinal");
    return 0;
  }
  setOk();
  return 1;
}

ZCX_EXPORT int KLOVA_EVP_DecryptFinal(ZCX_LIB_CTX* libCtx, ZCX_EVP_CIPHER_CTX* ctx,
                                      unsigned char* out, int* outLength) {
  if (!haveContext(libCtx) || !haveArguments(ctx != nullptr && outLength != nullptr)) return 0;
  if (EVP_DecryptFinal_ex(evp(ctx), out, outLength) != 1) {
    setCryptoError("EVP_DecryptFinal");
    return 0;
  }
  setOk();
  return 1;
}

// ---- Random bytes and error texts --------------------------------------------------

ZCX_EXPORT int KLOVA_RAND_bytes(ZCX_LIB_CTX* libCtx, unsigned char* buffer, int count) {
  if (!haveContext(libCtx) || !haveArguments(buffer != nullptr && count >= 0)) return 0;
  if (RAND_bytes(buffer, count) != 1) {
    setCryptoError("RAND_bytes");
    return 0;
  }
  setOk();
  return 1;
}

ZCX_EXPORT char* KLOVA_ERR_error_string(ZCX_LIB_CTX* libCtx, unsigned long error, char* buffer) {
  // OpenSSL's own contract: at least 256 bytes, or a buffer of the library.
  thread_local char own[256];
  if (!haveContext(libCtx)) return nullptr;
  char* text = buffer != nullptr ? buffer : own;
  ERR_error_string_n(error, text, 256);
  setOk();
  return text;
}

// ---- Entries that only have to exist -------------------------------------------------

#define ZCX_UNUSED_RESULT_I(result)                                     \
  setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_NONE, "Function not supported"); \
  return static_cast<result>(-2);
#define ZCX_UNUSED_RESULT_P(result)                                     \
  setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_NONE, "Function not supported"); \
  return nullptr;
#define ZCX_UNUSED_RESULT_V(result) \
  setStatus(ZCX_MAJ_PARAMETER, ZCX_MIN_NONE, "Function not supported");

// The symbol is pasted together at once: OpenSSL's headers define some
// entry names (EVP_MD_type, EVP_PKEY_bits, ...) as macros, which must not
// expand inside it.
#define ZCX_DEFINE_S(kind, result, symbol, parameters)
#define ZCX_DEFINE_O(kind, result, symbol, parameters)                       \
  ZCX_EXPORT result symbol(ZCX_LIB_CTX* /*libCtx*/ ZCX_UNPAREN parameters) { \
    ZCX_UNUSED_RESULT_##kind(result)                                         \
  }
#define ZCX_DEFINE_ENTRY(kind, use, result, name, parameters, arguments) \
  ZCX_DEFINE_##use(kind, result, KLOVA_##name, parameters)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
ZCX_ENTRY_TABLE(ZCX_DEFINE_ENTRY)
#pragma GCC diagnostic pop
