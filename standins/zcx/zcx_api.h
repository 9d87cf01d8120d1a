// The interface of the run-time crypto library ZCX, shared by the library
// and by the loader stub that resolves it (common/comm/crypto_loader.h).
//
// The library is the file <crypto dir>/zcx/zcxlib/libzcxlib.so and exports
// the 139 entries of ZCX_ENTRY_TABLE, each named KLOVA_ followed by the
// entry name, with C linkage. Every entry takes the library context as its
// first argument (KLOVA_lib_init takes none there and returns the context),
// followed by the arguments of the EVP-style call of the same name. Objects
// are opaque: the loader never looks inside a cipher, context or key.
//
// Status. Every entry that reports status leaves it as the calling thread's
// last status, which KLOVA_GetStatus copies out. Entries with an int result
// return 1 for success and 0 (or the EVP-style result) for failure; a status
// of major code 0 (OK) or 1 (warning) means the call did what it was asked.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Major codes of ZCX_STATUS.
enum {
  ZCX_MAJ_OK = 0,
  ZCX_MAJ_WARNING = 1,
  ZCX_MAJ_PARAMETER = 2,  // parameter or state error
  ZCX_MAJ_SYSTEM = 4,     // system error; the minor code is the errno
};

// Minor codes of the loader and the library (with ZCX_MAJ_PARAMETER unless
// noted).
enum {
  ZCX_MIN_NONE = 0,
  ZCX_MIN_LOAD_FUNCTIONS = 5,    // "Failure in loading functions"
  ZCX_MIN_TOO_LARGE = 9,         // "Parameter is too large"
  ZCX_MIN_NOT_INITIALIZED = 10,  // "ZCX has not been initialized"
  ZCX_MIN_MALLOC = 15,           // with ZCX_MAJ_SYSTEM: "Malloc failed"
  ZCX_MIN_INTEGRITY = 20,        // the integrity digests are not the library's
  ZCX_MIN_UNKNOWN_VALUE = 21,    // a value id or value that the library lacks
  ZCX_MIN_NO_CONTEXT = 22,       // an entry called without its context
  ZCX_MIN_CRYPTO = 23,           // the cipher failed; desc holds its error text
};

struct ZCX_STATUS {
  int32_t majRC;
  int32_t minRC;
  char desc[256];    // "OK" when nothing failed
  int32_t paramErr;  // -1 after a parameter error
};

// Value ids of KLOVA_SetValue and KLOVA_GetValue.
enum {
  ZCX_FIPS_APPROVED_MODE = 0,  // "on" or "off"
  ZCX_VERSION = 2,             // read only; a text of at most 63 characters
};
inline constexpr int kZcxVersionSize = 64;

// Lengths the loader checks before it hands them to KLOVA_lib_init.
inline constexpr size_t kZcxMaxDirectory = 255;
inline constexpr size_t kZcxDigestLength = 512;

// Opaque objects of the library.
typedef struct zcx_lib_ctx ZCX_LIB_CTX;
typedef struct zcx_evp_cipher ZCX_EVP_CIPHER;
typedef struct zcx_evp_cipher_ctx ZCX_EVP_CIPHER_CTX;
typedef struct zcx_evp_md ZCX_EVP_MD;
typedef struct zcx_evp_md_ctx ZCX_EVP_MD_CTX;
typedef struct zcx_evp_encode_ctx ZCX_EVP_ENCODE_CTX;
typedef struct zcx_evp_pkey ZCX_EVP_PKEY;
typedef struct zcx_rsa ZCX_RSA;
typedef struct zcx_dh ZCX_DH;
typedef struct zcx_dsa ZCX_DSA;
typedef struct zcx_bignum ZCX_BIGNUM;
typedef struct zcx_bn_ctx ZCX_BN_CTX;
typedef struct zcx_hmac_ctx ZCX_HMAC_CTX;
typedef void (*ZCX_GEN_CALLBACK)(int stage, int count, void* argument);

}  // extern "C"

// X(kind, use, result, name, parameters, arguments) for every entry, in the
// order in which the loader resolves them. kind: I an integer result (-2 when
// the entry cannot be called), P a pointer result (null), V no result. use: S
// the system calls the entry (the loader itself calls lib_init and
// lib_cleanup), O it only has to exist. The parameter and argument lists
// leave out the leading library context and start with a comma when they are
// not empty.
#define ZCX_ENTRY_TABLE(X)                                                                         \
  X(I, S, int, GetStatus, (, ZCX_STATUS* status), (, status))                                      \
  X(P, S, ZCX_LIB_CTX*, lib_init,                                                                  \
    (, ZCX_STATUS* status, const char* directory, const char* digest1, const char* digest2),       \
    (, status, directory, digest1, digest2))                                                       \
  X(I, S, int, SetValue, (, int id, const char* value), (, id, value))                             \
  X(I, S, int, GetValue, (, int id, char* buffer, int size), (, id, buffer, size))                 \
  X(I, S, int, Attach, (), ())                                                                     \
  X(I, S, int, lib_cleanup, (, ZCX_STATUS* status), (, status))                                    \
  X(I, O, int, SelfTest, (), ())                                                                   \
  X(I, O, int, MemCheck_start, (), ())                                                             \
  X(I, O, int, MemCheck_stop, (), ())                                                              \
  X(P, S, const char*, OBJ_nid2sn, (, int nid), (, nid))                                           \
  X(P, S, const ZCX_EVP_CIPHER*, EVP_get_cipherbyname, (, const char* name), (, name))             \
  X(P, O, const ZCX_EVP_MD*, EVP_get_digestbyname, (, const char* name), (, name))                 \
  X(P, O, ZCX_EVP_MD_CTX*, EVP_MD_CTX_new, (), ())                                                 \
  X(V, O, void, EVP_MD_CTX_free, (, ZCX_EVP_MD_CTX* ctx), (, ctx))                                 \
  X(I, O, int, EVP_MD_CTX_copy, (, ZCX_EVP_MD_CTX* out, const ZCX_EVP_MD_CTX* in), (, out, in))    \
  X(V, O, void, EVP_MD_CTX_init, (, ZCX_EVP_MD_CTX* ctx), (, ctx))                                 \
  X(I, O, int, EVP_MD_CTX_cleanup, (, ZCX_EVP_MD_CTX* ctx), (, ctx))                               \
  X(I, O, int, EVP_MD_type, (, const ZCX_EVP_MD* md), (, md))                                      \
  X(I, O, int, EVP_MD_size, (, const ZCX_EVP_MD* md), (, md))                                      \
  X(I, O, int, EVP_MD_block_size, (, const ZCX_EVP_MD* md), (, md))                                \
  X(P, O, const ZCX_EVP_MD*, EVP_MD_CTX_md, (, const ZCX_EVP_MD_CTX* ctx), (, ctx))                \
  X(I, O, int, EVP_DigestInit, (, ZCX_EVP_MD_CTX* ctx, const ZCX_EVP_MD* md), (, ctx, md))         \
  X(I, O, int, EVP_DigestUpdate, (, ZCX_EVP_MD_CTX* ctx, const void* data, size_t count),          \
    (, ctx, data, count))                                                                          \
  X(I, O, int, EVP_DigestFinal, (, ZCX_EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size),    \
    (, ctx, md, size))                                                                             \
  X(P, S, ZCX_EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), ())                                         \
  X(V, S, void, EVP_CIPHER_CTX_free, (, ZCX_EVP_CIPHER_CTX* ctx), (, ctx))                         \
  X(V, S, void, EVP_CIPHER_CTX_init, (, ZCX_EVP_CIPHER_CTX* ctx), (, ctx))                         \
  X(I, S, int, EVP_CIPHER_CTX_cleanup, (, ZCX_EVP_CIPHER_CTX* ctx), (, ctx))                       \
  X(I, O, int, EVP_CIPHER_CTX_set_key_length, (, ZCX_EVP_CIPHER_CTX* ctx, int length),             \
    (, ctx, length))                                                                               \
  X(I, S, int, EVP_CIPHER_CTX_set_padding, (, ZCX_EVP_CIPHER_CTX* ctx, int padding),               \
    (, ctx, padding))                                                                              \
  X(I, S, int, EVP_CIPHER_block_size, (, const ZCX_EVP_CIPHER* cipher), (, cipher))                \
  X(I, S, int, EVP_CIPHER_key_length, (, const ZCX_EVP_CIPHER* cipher), (, cipher))                \
  X(I, O, int, EVP_CIPHER_iv_length, (, const ZCX_EVP_CIPHER* cipher), (, cipher))                 \
  X(I, S, int, EVP_CIPHER_type, (, const ZCX_EVP_CIPHER* cipher), (, cipher))                      \
  X(P, O, const ZCX_EVP_CIPHER*, EVP_CIPHER_CTX_cipher, (, const ZCX_EVP_CIPHER_CTX* ctx),         \
    (, ctx))                                                                                       \
  X(I, O, int, DES_random_key, (, unsigned char* key), (, key))                                    \
  X(V, O, void, DES_set_odd_parity, (, unsigned char* key), (, key))                               \
  X(I, S, int, EVP_EncryptInit,                                                                    \
    (, ZCX_EVP_CIPHER_CTX* ctx, const ZCX_EVP_CIPHER* cipher, const unsigned char* key,            \
     const unsigned char* iv),                                                                     \
    (, ctx, cipher, key, iv))                                                                      \
  X(I, S, int, EVP_EncryptUpdate,                                                                  \
    (, ZCX_EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength, const unsigned char* in,       \
     int inLength),                                                                                \
    (, ctx, out, outLength, in, inLength))                                                         \
  X(I, S, int, EVP_EncryptFinal, (, ZCX_EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength),  \
    (, ctx, out, outLength))                                                                       \
  X(I, S, int, EVP_DecryptInit,                                                                    \
    (, ZCX_EVP_CIPHER_CTX* ctx, const ZCX_EVP_CIPHER* cipher, const unsigned char* key,            \
     const unsigned char* iv),                                                                     \
    (, ctx, cipher, key, iv))                                                                      \
  X(I, S, int, EVP_DecryptUpdate,                                                                  \
    (, ZCX_EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength, const unsigned char* in,       \
     int inLength),                                                                                \
    (, ctx, out, outLength, in, inLength))                                                         \
  X(I, S, int, EVP_DecryptFinal, (, ZCX_EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength),  \
    (, ctx, out, outLength))                                                                       \
  X(I, O, int, EVP_OpenInit,                                                                       \
    (, ZCX_EVP_CIPHER_CTX* ctx, const ZCX_EVP_CIPHER* cipher, const unsigned char* ek,             \
     int ekLength, const unsigned char* iv, ZCX_EVP_PKEY* key),                                    \
    (, ctx, cipher, ek, ekLength, iv, key))                                                        \
  X(I, O, int, EVP_OpenFinal, (, ZCX_EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength),     \
    (, ctx, out, outLength))                                                                       \
  X(I, O, int, EVP_SealInit,                                                                       \
    (, ZCX_EVP_CIPHER_CTX* ctx, const ZCX_EVP_CIPHER* cipher, unsigned char** ek, int* ekLength,   \
     unsigned char* iv, ZCX_EVP_PKEY** keys, int keyCount),                                        \
    (, ctx, cipher, ek, ekLength, iv, keys, keyCount))                                             \
  X(I, O, int, EVP_SealFinal, (, ZCX_EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength),     \
    (, ctx, out, outLength))                                                                       \
  X(I, O, int, EVP_SignFinal,                                                                      \
    (, ZCX_EVP_MD_CTX* ctx, unsigned char* signature, unsigned int* size, ZCX_EVP_PKEY* key),      \
    (, ctx, signature, size, key))                                                                 \
  X(I, O, int, EVP_VerifyFinal,                                                                    \
    (, ZCX_EVP_MD_CTX* ctx, const unsigned char* signature, unsigned int size,                     \
     ZCX_EVP_PKEY* key),                                                                           \
    (, ctx, signature, size, key))                                                                 \
  X(P, O, ZCX_EVP_ENCODE_CTX*, EVP_ENCODE_CTX_new, (), ())                                         \
  X(V, O, void, EVP_ENCODE_CTX_free, (, ZCX_EVP_ENCODE_CTX* ctx), (, ctx))                         \
  X(V, O, void, EVP_EncodeInit, (, ZCX_EVP_ENCODE_CTX* ctx), (, ctx))                              \
  X(I, O, int, EVP_EncodeUpdate,                                                                   \
    (, ZCX_EVP_ENCODE_CTX* ctx, unsigned char* out, int* outLength, const unsigned char* in,       \
     int inLength),                                                                                \
    (, ctx, out, outLength, in, inLength))                                                         \
  X(V, O, void, EVP_EncodeFinal, (, ZCX_EVP_ENCODE_CTX* ctx, unsigned char* out, int* outLength),  \
    (, ctx, out, outLength))                                                                       \
  X(V, O, void, EVP_DecodeInit, (, ZCX_EVP_ENCODE_CTX* ctx), (, ctx))                              \
  X(I, O, int, EVP_DecodeUpdate,                                                                   \
    (, ZCX_EVP_ENCODE_CTX* ctx, unsigned char* out, int* outLength, const unsigned char* in,       \
     int inLength),                                                                                \
    (, ctx, out, outLength, in, inLength))                                                         \
  X(I, O, int, EVP_DecodeFinal, (, ZCX_EVP_ENCODE_CTX* ctx, unsigned char* out, int* outLength),   \
    (, ctx, out, outLength))                                                                       \
  X(I, S, int, RAND_bytes, (, unsigned char* buffer, int count), (, buffer, count))                \
  X(V, O, void, RAND_seed, (, const void* buffer, int count), (, buffer, count))                   \
  X(I, O, int, EVP_PKEY_decrypt,                                                                   \
    (, unsigned char* out, const unsigned char* in, int inLength, ZCX_EVP_PKEY* key),              \
    (, out, in, inLength, key))                                                                    \
  X(I, O, int, EVP_PKEY_encrypt,                                                                   \
    (, unsigned char* out, const unsigned char* in, int inLength, ZCX_EVP_PKEY* key),              \
    (, out, in, inLength, key))                                                                    \
  X(I, O, int, EVP_PKEY_bits, (, const ZCX_EVP_PKEY* key), (, key))                                \
  X(I, O, int, EVP_PKEY_size, (, const ZCX_EVP_PKEY* key), (, key))                                \
  X(P, O, ZCX_EVP_PKEY*, EVP_PKEY_new, (), ())                                                     \
  X(V, O, void, EVP_PKEY_free, (, ZCX_EVP_PKEY* key), (, key))                                     \
  X(I, O, int, EVP_PKEY_set1_RSA, (, ZCX_EVP_PKEY* key, ZCX_RSA* rsa), (, key, rsa))               \
  X(P, O, ZCX_RSA*, EVP_PKEY_get1_RSA, (, ZCX_EVP_PKEY* key), (, key))                             \
  X(P, O, ZCX_EVP_PKEY*, d2i_PrivateKey,                                                           \
    (, int type, ZCX_EVP_PKEY** key, const unsigned char** in, long length),                       \
    (, type, key, in, length))                                                                     \
  X(P, O, ZCX_EVP_PKEY*, d2i_PublicKey,                                                            \
    (, int type, ZCX_EVP_PKEY** key, const unsigned char** in, long length),                       \
    (, type, key, in, length))                                                                     \
  X(P, O, ZCX_RSA*, RSA_new, (), ())                                                               \
  X(P, O, ZCX_RSA*, RSA_generate_key,                                                              \
    (, int bits, unsigned long exponent, ZCX_GEN_CALLBACK callback, void* argument),               \
    (, bits, exponent, callback, argument))                                                        \
  X(I, O, int, RSA_check_key, (, const ZCX_RSA* rsa), (, rsa))                                     \
  X(V, O, void, RSA_free, (, ZCX_RSA* rsa), (, rsa))                                               \
  X(I, O, int, RSA_private_encrypt,                                                                \
    (, int length, const unsigned char* from, unsigned char* to, ZCX_RSA* rsa, int padding),       \
    (, length, from, to, rsa, padding))                                                            \
  X(I, O, int, RSA_private_decrypt,                                                                \
    (, int length, const unsigned char* from, unsigned char* to, ZCX_RSA* rsa, int padding),       \
    (, length, from, to, rsa, padding))                                                            \
  X(I, O, int, RSA_public_encrypt,                                                                 \
    (, int length, const unsigned char* from, unsigned char* to, ZCX_RSA* rsa, int padding),       \
    (, length, from, to, rsa, padding))                                                            \
  X(I, O, int, RSA_public_decrypt,                                                                 \
    (, int length, const unsigned char* from, unsigned char* to, ZCX_RSA* rsa, int padding),       \
    (, length, from, to, rsa, padding))                                                            \
  X(I, O, int, i2d_RSAPrivateKey, (, const ZCX_RSA* rsa, unsigned char** out), (, rsa, out))       \
  X(I, O, int, i2d_RSAPublicKey, (, const ZCX_RSA* rsa, unsigned char** out), (, rsa, out))        \
  X(I, O, unsigned long, ERR_get_error, (), ())                                                    \
  X(I, O, unsigned long, ERR_peek_error, (), ())                                                   \
  X(I, O, unsigned long, ERR_peek_last_error, (), ())                                              \
  X(P, S, char*, ERR_error_string, (, unsigned long error, char* buffer), (, error, buffer))       \
  X(V, O, void, ERR_error_string_n, (, unsigned long error, char* buffer, size_t size),            \
    (, error, buffer, size))                                                                       \
  X(P, O, const char*, ERR_lib_error_string, (, unsigned long error), (, error))                   \
  X(P, O, const char*, ERR_func_error_string, (, unsigned long error), (, error))                  \
  X(P, O, const char*, ERR_reason_error_string, (, unsigned long error), (, error))                \
  X(V, O, void, ERR_clear_error, (), ())                                                           \
  X(V, O, void, ERR_remove_state, (, unsigned long pid), (, pid))                                  \
  X(I, O, int, GenerateRandomSeed, (, unsigned char* buffer, int count), (, buffer, count))        \
  X(I, O, int, EVP_PKEY_set1_DH, (, ZCX_EVP_PKEY* key, ZCX_DH* dh), (, key, dh))                   \
  X(P, O, ZCX_DH*, EVP_PKEY_get1_DH, (, ZCX_EVP_PKEY* key), (, key))                               \
  X(P, O, ZCX_DH*, DH_new, (), ())                                                                 \
  X(I, O, int, DH_generate_key, (, ZCX_DH* dh), (, dh))                                            \
  X(I, O, int, DH_check, (, const ZCX_DH* dh, int* codes), (, dh, codes))                          \
  X(V, O, void, DH_free, (, ZCX_DH* dh), (, dh))                                                   \
  X(I, O, int, DH_size, (, const ZCX_DH* dh), (, dh))                                              \
  X(I, O, int, DH_compute_key, (, unsigned char* key, const ZCX_BIGNUM* peerKey, ZCX_DH* dh),      \
    (, key, peerKey, dh))                                                                          \
  X(P, O, ZCX_DH*, DH_generate_parameters,                                                         \
    (, int primeLength, int generator, ZCX_GEN_CALLBACK callback, void* argument),                 \
    (, primeLength, generator, callback, argument))                                                \
  X(P, O, const ZCX_BIGNUM*, DH_get_PublicKey, (, const ZCX_DH* dh), (, dh))                       \
  X(P, O, ZCX_DH*, d2i_DHparams, (, ZCX_DH** dh, const unsigned char** in, long length),           \
    (, dh, in, length))                                                                            \
  X(I, O, int, i2d_DHparams, (, const ZCX_DH* dh, unsigned char** out), (, dh, out))               \
  X(I, O, int, EVP_PKEY_set1_DSA, (, ZCX_EVP_PKEY* key, ZCX_DSA* dsa), (, key, dsa))               \
  X(P, O, ZCX_DSA*, EVP_PKEY_get1_DSA, (, ZCX_EVP_PKEY* key), (, key))                             \
  X(P, O, ZCX_DH*, DSA_dup_DH, (, const ZCX_DSA* dsa), (, dsa))                                    \
  X(I, O, int, DSA_sign,                                                                           \
    (, int type, const unsigned char* digest, int digestLength, unsigned char* signature,          \
     unsigned int* size, ZCX_DSA* dsa),                                                            \
    (, type, digest, digestLength, signature, size, dsa))                                          \
  X(I, O, int, DSA_verify,                                                                         \
    (, int type, const unsigned char* digest, int digestLength, const unsigned char* signature,    \
     int size, ZCX_DSA* dsa),                                                                      \
    (, type, digest, digestLength, signature, size, dsa))                                          \
  X(I, O, int, DSA_size, (, const ZCX_DSA* dsa), (, dsa))                                          \
  X(P, O, ZCX_DSA*, DSA_new, (), ())                                                               \
  X(V, O, void, DSA_free, (, ZCX_DSA* dsa), (, dsa))                                               \
  X(I, O, int, DSA_generate_key, (, ZCX_DSA* dsa), (, dsa))                                        \
  X(P, O, ZCX_DSA*, DSA_generate_parameters,                                                       \
    (, int bits, unsigned char* seed, int seedLength, int* counter, unsigned long* h,              \
     ZCX_GEN_CALLBACK callback, void* argument),                                                   \
    (, bits, seed, seedLength, counter, h, callback, argument))                                    \
  X(P, O, ZCX_DSA*, d2i_DSAparams, (, ZCX_DSA** dsa, const unsigned char** in, long length),       \
    (, dsa, in, length))                                                                           \
  X(I, O, int, i2d_DSAparams, (, const ZCX_DSA* dsa, unsigned char** out), (, dsa, out))           \
  X(P, O, ZCX_DSA*, d2i_DSAPublicKey, (, ZCX_DSA** dsa, const unsigned char** in, long length),    \
    (, dsa, in, length))                                                                           \
  X(I, O, int, i2d_DSAPublicKey, (, const ZCX_DSA* dsa, unsigned char** out), (, dsa, out))        \
  X(P, O, ZCX_DSA*, d2i_DSAPrivateKey, (, ZCX_DSA** dsa, const unsigned char** in, long length),   \
    (, dsa, in, length))                                                                           \
  X(I, O, int, i2d_DSAPrivateKey, (, const ZCX_DSA* dsa, unsigned char** out), (, dsa, out))       \
  X(I, O, int, BN_bn2bin, (, const ZCX_BIGNUM* number, unsigned char* out), (, number, out))       \
  X(P, O, ZCX_BIGNUM*, BN_bin2bn, (, const unsigned char* in, int length, ZCX_BIGNUM* number),     \
    (, in, length, number))                                                                        \
  X(I, O, int, BN_num_bits, (, const ZCX_BIGNUM* number), (, number))                              \
  X(P, O, ZCX_BIGNUM*, BN_new, (), ())                                                             \
  X(V, O, void, BN_clear_free, (, ZCX_BIGNUM* number), (, number))                                 \
  X(V, O, void, RSA_blinding_off, (, ZCX_RSA* rsa), (, rsa))                                       \
  X(I, O, int, EVP_CIPHER_CTX_ctrl,                                                                \
    (, ZCX_EVP_CIPHER_CTX* ctx, int type, int arg, void* pointer), (, ctx, type, arg, pointer))    \
  X(I, O, int, RSA_size, (, const ZCX_RSA* rsa), (, rsa))                                          \
  X(P, O, ZCX_BN_CTX*, BN_CTX_new, (), ())                                                         \
  X(V, O, void, BN_CTX_free, (, ZCX_BN_CTX* ctx), (, ctx))                                         \
  X(I, O, int, BN_mod_exp,                                                                         \
    (, ZCX_BIGNUM* result, const ZCX_BIGNUM* base, const ZCX_BIGNUM* exponent,                     \
     const ZCX_BIGNUM* modulus, ZCX_BN_CTX* ctx),                                                  \
    (, result, base, exponent, modulus, ctx))                                                      \
  X(P, O, ZCX_HMAC_CTX*, HMAC_CTX_new, (), ())                                                     \
  X(V, O, void, HMAC_CTX_free, (, ZCX_HMAC_CTX* ctx), (, ctx))                                     \
  X(I, O, int, HMAC_Init,                                                                          \
    (, ZCX_HMAC_CTX* ctx, const void* key, int length, const ZCX_EVP_MD* md),                      \
    (, ctx, key, length, md))                                                                      \
  X(I, O, int, HMAC_Update, (, ZCX_HMAC_CTX* ctx, const unsigned char* data, size_t length),       \
    (, ctx, data, length))                                                                         \
  X(I, O, int, HMAC_Final, (, ZCX_HMAC_CTX* ctx, unsigned char* md, unsigned int* length),         \
    (, ctx, md, length))                                                                           \
  X(I, O, int, BN_div,                                                                             \
    (, ZCX_BIGNUM* quotient, ZCX_BIGNUM* remainder, const ZCX_BIGNUM* dividend,                    \
     const ZCX_BIGNUM* divisor, ZCX_BN_CTX* ctx),                                                  \
    (, quotient, remainder, dividend, divisor, ctx))                                               \
  X(P, O, ZCX_DSA*, d2i_DSA_PUBKEY, (, ZCX_DSA** dsa, const unsigned char** in, long length),      \
    (, dsa, in, length))                                                                           \
  X(I, O, int, i2d_DSA_PUBKEY, (, const ZCX_DSA* dsa, unsigned char** out), (, dsa, out))          \
  X(I, O, int, EVP_EncodeBlock, (, unsigned char* out, const unsigned char* in, int length),       \
    (, out, in, length))                                                                           \
  X(I, O, int, EVP_DecodeBlock, (, unsigned char* out, const unsigned char* in, int length),       \
    (, out, in, length))

// Expands a parameter or argument list of the table without its parentheses.
#define ZCX_UNPAREN(...) __VA_ARGS__

#define ZCX_COUNT_ONE(kind, use, result, name, parameters, arguments) +1
inline constexpr int kZcxEntryCount = 0 ZCX_ENTRY_TABLE(ZCX_COUNT_ONE);
#undef ZCX_COUNT_ONE
static_assert(kZcxEntryCount == 139, "the crypto library has 139 entries");

// The C declarations of the library's entries.
#define ZCX_DECLARE_ENTRY(kind, use, result, name, parameters, arguments)                          \
  result KLOVA_##name(ZCX_LIB_CTX* libCtx ZCX_UNPAREN parameters);
extern "C" {
ZCX_ENTRY_TABLE(ZCX_DECLARE_ENTRY)
}
#undef ZCX_DECLARE_ENTRY
