// The password file: the secrets the client may reuse without asking, each
// enciphered with DES under a key derived from a name.
// Incomplete: only encryption-key records (type 1) of version 3, without the
// saved older records, the version-1 conversion, deletion, the trusted agent
// and the session-level calls; the key derivation is not yet the file's own.
//
// Location: the PASSWORDDIR directory ("/etc/ovra/" when it is empty) and
// the file name "KVD.PWD". Layout (integers big-endian):
//   offset 0   71 bytes  header text, never interpreted
//   offset 71  records, back to back:
//     0   1  record type (1 encryption key password)
//     1   1  magic 0xEF
//     2   1  record version (3)
//     3  20  the lengths L1..L5 of the five fields, 4 bytes each
//     23     field 1 "NULL", field 2 server name, field 3 node name,
//            field 4 the node name enciphered, field 5 the password enciphered
// Every field is at most 64 bytes; a record header with another magic byte,
// or with a longer field, ends the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The per-session access record. Incomplete: only the file name and key.
struct pswdFileInfo {
  char* fileName;
  unsigned char key[16];
  int32_t keyReady;
};

inline constexpr char kPswdDefaultDir[] = "/etc/ovra/";
inline constexpr char kPswdFileName[] = "KVD.PWD";
inline constexpr size_t kPswdPathSize = 1040;  // PASSWORDDIR (1023), "/" and the name
inline constexpr size_t kPswdHeaderSize = 71;
inline constexpr size_t kPswdFieldMax = 64;
inline constexpr size_t kPswdSlotSize = 64;  // a type-1 read fills up to three slots
inline constexpr size_t kPswdSlots = 3;
inline constexpr uint8_t kPswdTypeEncryptKey = 1;
inline constexpr int kRcPswdNotFound = 168;
inline constexpr int kRcPswdShortWrite = 165;

// Builds the file's path from the PASSWORDDIR text into path, which holds
// kPswdPathSize bytes; the second text is not used on this platform.
void psSetPswdFileOption(const char* passwordDir, const char* secondPath, char* path);
// 1 when this process may read and write the password file itself.
// Incomplete: the answer of the password-file options below, not yet the
// system information's record.
int psGetpswdA(void);
// Derives the 16 bytes of key material for records of the node. Always 1.
// Incomplete: a DES CBC-MAC of the name, not the file's crypt-based key.
int psSetUpCryptoKey(unsigned char key[16], const char* nodeName);

// Reads the record of the type for server and node. For type 1 the slots
// (kPswdSlots * kPswdSlotSize bytes, cleared first) receive the key password
// in slot 1, NUL-terminated when shorter than a slot. 0; 168 when there is
// no file, no such record or the key does not fit the record; 109 for a
// missing argument. The file is found at path; fileInfo may be null.
int dsGetPassword(pswdFileInfo* fileInfo, uint8_t type, char* slots, const unsigned char* key,
                  char* password, const char* node, const char* server, const char* passwordDir,
                  const char* secondPath, const char* path, int convert);
// Replaces the record of the type for server and node by one holding
// password (at most 64 bytes), keeping every other record in its order. The
// file is written anew beside the old one and renamed over it, mode 0600;
// its directory (with its parents) is created when missing. 0; -1 when the
// directory or file cannot be written; 165 on a short write; 102 without
// memory; 109 for a missing or overlong argument.
int dsSetPassword(pswdFileInfo* fileInfo, uint8_t type, const char* password,
                  const unsigned char* key, const char* password2, const char* node,
                  const char* server, const char* passwordDir, const char* secondPath,
                  const char* path);

namespace platform {

// Incomplete: the option values that the password-file callers read
// (PASSWORDDIR, the client directory, SERVERNAME, PASSWORDACCESS,
// ENCRYPTKEY, RUNASSERVICE) and psGetpswdA's answer, until the options object
// and the system information carry them.
struct PasswordOptions {
  std::string passwordDir;  // empty: the default directory
  std::string clientDir;
  std::string serverName;
  int passwordAccess = 0;  // 0 prompt, 1 generate
  int encryptKey = 1;      // 0 prompt, 1 save, 2 generate
  int runAsService = 0;
  int passwordAuthorized = 0;
};

PasswordOptions passwordOptions();
void setPasswordOptions(const PasswordOptions& options);

}  // namespace platform
