// The password file: the secrets the client may reuse without asking (the
// node's password per server, the encryption key password, credentials of
// other systems), each enciphered with DES under a key derived at run time
// from a name. A process that may not write the file reaches it through the
// trusted agent (trusted_agent.h), which runs this code as root.
//
// Location: the PASSWORDDIR directory ("/etc/ovra/" when it is empty), a '/'
// when it has none, and "KVD.PWD". A missing directory is made mode 0700
// whatever the umask (its missing parents as ordinary directories), the file
// 0600; an empty directory of the caller's own that nobody else may write is
// made 0700 before the first file goes into it. A directory or file that
// group or others may reach in any way, or that the caller (effective uid)
// does not own, is not used: message 1836 names it and says why, reads
// report 168, writes and deletes -1 with message 1834, and the file is left
// as it is.
//
// Layout (integers big-endian):
//   offset 0   71 bytes  header: the text of message 11342, cut or padded with
//                        blanks; never interpreted
//   offset 71  records, back to back, to the end of the file:
//     0   1  record type: 0 server password, 1 encryption key password,
//            2 reserved, 3 to 5 other credentials (4 virtual-machine host)
//     1   1  magic 0xEF
//     2   1  record version: 1 or 3
//     3   4  length L1 of field 1
//     7   4  L2      11  4  L3      15  4  L4      19  4  L5
//     23     field 1 "NULL" (user id, never compared)
//            field 2 server name (types 0, 1) or entity name (3 to 5)
//            field 3 node name (types 0, 1) or user name (3 to 5)
//            field 4 field 3 enciphered (proves the reader's key)
//            field 5 the password enciphered
//   No terminators, no padding; every field is at most 64 bytes. A record
//   with a longer field, a short record or another magic byte makes the file
//   corrupt: reads report 168, writes and deletes refuse and leave the file.
//
// Saved encryption key passwords: when the encryption key password of a
// server and node is first replaced, two further type-1 records keep the old
// one; their fields 2 and 3 carry a prefix byte before the names (L2 and L3
// count it). Prefix 0x01 (version byte 3): field 5 under the host-name key.
// Prefix 0x02 (version byte 1): field 5 under the current key. Readers know
// them by the prefix alone.
//
// Keys (16 bytes, DES uses the first 8): version-3 records of types 0 and 1
// from the node name, of types 3 to 5 from the entity name; version-1 records
// and 0x01 saved records from the host name (the cluster name in cluster node
// mode).
//
// The file is written whole beside the old one (mode 0600), synced and
// renamed over it, under an exclusive lock on its name with ".lck" that also
// keeps other processes out; within a process fileOp serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/platform/setuid.h"  // psGetpswdA, which callers of this file ask
#include "common/platform/threads.h"

class Sess_o;
struct LinkedList_t;

// The per-session access record (from the session's memory pool).
struct pswdFileInfo {
  char* fileName;                   // full path, with 12 spare bytes for the per-server suffix
  unsigned char key[16];            // key of version-3 records of types 0 and 1
  int (*promptRoutine)(Sess_o* sess);  // how the session got a password before the file
  long ownerUid;                    // owner of the program file
  long ownerGid;
  int32_t suidBit;                  // 1 when the program file is set-uid
  int32_t needTA;                   // 1 when only the trusted agent may reach the file
  int32_t writePswd;                // 1 when the session's password is written at clean-up
  int32_t keyReady;                 // 1 once key holds the derived key
};

inline constexpr char kPswdDefaultDir[] = "/etc/ovra/";
inline constexpr char kPswdFileName[] = "KVD.PWD";
inline constexpr size_t kPswdPathSize = 1040;  // PASSWORDDIR (1023), "/" and the name
inline constexpr size_t kPswdHeaderSize = 71;
inline constexpr size_t kPswdRecordHeaderSize = 23;
inline constexpr size_t kPswdFieldMax = 64;
inline constexpr size_t kPswdFieldSize = kPswdFieldMax + 1;  // a field and its terminator
inline constexpr size_t kPswdSlotSize = 64;  // a type-1 read fills up to three slots
inline constexpr size_t kPswdSlots = 3;
inline constexpr size_t kPswdPasswordSize = 65;  // 64 characters and a NUL
inline constexpr uint8_t kPswdRecordMagic = 0xEF;
inline constexpr uint8_t kPswdSavedV1Prefix = 0x01;
inline constexpr uint8_t kPswdSavedV3Prefix = 0x02;

// Record types.
inline constexpr uint8_t kPswdTypeServer = 0;
inline constexpr uint8_t kPswdTypeEncryptKey = 1;
inline constexpr uint8_t kPswdTypeTsa = 2;
inline constexpr uint8_t kPswdTypeVmHost = 4;
inline constexpr bool isOtherType(uint8_t type) { return type >= 3 && type <= 5; }

// Return codes.
inline constexpr int kRcPswdNotFound = 168;
inline constexpr int kRcPswdShortWrite = 165;
inline constexpr int kRcPswdNoMemory = 102;
inline constexpr int kRcPswdBadParm = 109;
inline constexpr int kRcPswdAuthFailed = 137;

// PASSWORDACCESS and ENCRYPTKEY values.
inline constexpr int kPwPrompt = 0;
inline constexpr int kPwGenerate = 1;
inline constexpr int kEncryptPrompt = 0;
inline constexpr int kEncryptSave = 1;
inline constexpr int kEncryptGenerate = 2;

// ---- Record level ------------------------------------------------------------

// Builds the file's path from the PASSWORDDIR text into path, which holds
// kPswdPathSize bytes; the second text is not used on this platform.
void psSetPswdFileOption(const char* passwordDir, const char* secondPath, char* path);

// Reads a record of the file at path. Types 0 and 1 use the access record's
// key (derived from node when it is not ready); types 3 to 5 the caller's
// key. Type 0: the password into password (kPswdPasswordSize bytes). Type 1:
// slots (kPswdSlots * kPswdSlotSize bytes, cleared first) receive the current
// password and the saved ones; a slot of 64 characters has no NUL. Types 3 to
// 5: the password into password and the stored user name into slots
// (kPswdFieldSize bytes). 0; 168 when there is no access record and no key,
// no file, no record, the key does not fit the record, the file is corrupt
// or it or its directory is not safe to use; 109 for a missing argument; other
// types read nothing and give 0.
// convert 1 lets a version-1 encryption key password be read and rewritten
// as version 3 (message 2218); with 0 such a record gives 168.
int dsGetPassword(pswdFileInfo* fileInfo, uint8_t type, char* slots, const unsigned char* key,
                  char* password, const char* node, const char* server, const char* passwordDir,
                  const char* secondPath, const char* path, int convert);
// Replaces the record of the type for server and node (types 3 to 5: type
// and entity) by one holding the password: types 1 and 2 password, type 0
// password2 unless it is empty, types 3 to 5 password2. Other records keep
// their order. The directory is created with its parents when missing. 0; -1
// when there is no access record and no key (type 2 always), or the
// directory or file cannot be written or either is not safe to use
// (message 1834); 165 on a short write;
// 102 without memory; 109 for a missing or overlong argument.
int dsSetPassword(pswdFileInfo* fileInfo, uint8_t type, const char* password,
                  const unsigned char* key, const char* password2, const char* node,
                  const char* server, const char* passwordDir, const char* secondPath,
                  const char* path);
// Removes the records of the type for server and node, the whole file when
// none is left. 0 (also when there is no file); -1 when the file is corrupt
// or cannot be written or it or its directory is not safe to use (message 1834);
// the file is then left as it is.
int dsDeletePasswordRecord(pswdFileInfo* fileInfo, uint8_t type, char* passwordBuffer,
                           const char* node, const char* server, const char* passwordDir,
                           const char* secondPath, const char* path);

// One record from the stream: the header into header (kPswdRecordHeaderSize
// bytes, cleared first) and the five fields into fields, each NUL-terminated.
// The bytes read; 0 at the end of the file; -1 for a short record, another
// magic byte or a field longer than 64 bytes.
int psReadRecordFromPswdFile(FILE* stream, uint8_t* header, char fields[5][kPswdFieldSize]);
// Writes the 71 header bytes of the message: 0, or 165.
int psWriteHeader(FILE* stream, int msgNum);
// The records of the stream (positioned behind the header) as a list of
// PswdListEntry; *saved becomes 1 when saved records of the type, server and
// node exist. 1, or 0 when the stream failed or the file is corrupt (the
// list then holds what was read before).
int MakePswdList(LinkedList_t** list, FILE* stream, uint8_t type, const char* server,
                 const char* node, int* saved);
// One record of a list.
struct PswdListEntry {
  int32_t match;                          // type, server and node (types 3-5: entity) match
  uint8_t header[kPswdRecordHeaderSize];  // as read
  uint32_t fieldsLength;                  // L1 + ... + L5
  unsigned char* fields;                  // the five fields back to back
};

// The server name of password records: the SERVERNAME option value.
const char* psGetServerName(const char* sessServerName, const char* optServerName);
// 1 when client encryption with a stored key may be used: not authorised for
// password access, only PASSWORDACCESS GENERATE with ENCRYPTKEY SAVE;
// authorised, PASSWORDACCESS GENERATE or ENCRYPTKEY PROMPT, else 0 and
// message 1106 in the error log.
int psCanUseEncryption(int pswdAuthorized, int passwordAccess, int encryptKey);

// Derives the 16 key bytes from the name: 1, or 0 when crypt refused the
// salt (the key is then zero).
int psCreateCryptoKey(const char* name, unsigned char key[16]);
// The key for records of the node (copied into a local buffer first).
int psSetUpCryptoKey(unsigned char key[16], const char* nodeName);
// The host-name key of version-1 records: 0, or 168 when the host name
// cannot be read.
int getCryptoKeyV1(unsigned char key[16]);

// ---- Session level -------------------------------------------------------------

// Serialises the session-level operations and the trusted-agent requests;
// taken before fileOp.
extern psMutex_t pswdFMutex;
extern psMutex_t pswdOpMutex;
extern psMutex_t cryptBufMutex;
int pswdFMutexInit(void);
int pswdFMutexDestroy(void);
int pswdOpMutexInit(void);
int pswdOpMutexDestroy(void);

// The session's access record from its options (PASSWORDDIR, NODENAME) and
// the process's set-uid record; null without memory.
pswdFileInfo* psSetUpPswdFI(Sess_o* sess, int pool);
pswdFileInfo* pswdFIconstructor(Sess_o* sess, int pool, const char* fileName,
                                const unsigned char* key, int needTA, int suidBit, long ownerUid,
                                long ownerGid, int keyReady);
int pswdFIgetneedTA(pswdFileInfo* record);
void pswdFIsetWritePswd(pswdFileInfo* record);
void pswdFISetGetVer(pswdFileInfo* record, int (*routine)(Sess_o* sess));
// The file name of the session's record into out (kPswdPathSize bytes;
// empty without one).
void pswdFGetPswdFileName(Sess_o* sess, char* out);
// The session's password getter while the file is used directly: 0 with
// the password in the session, or a code (168, 137, the prompt's).
int pswdFGetPassword(Sess_o* sess);
// Writes a password obtained in this session (once) and wipes a password
// read from the file. The write's code, 0 when nothing was written.
int pswdFCleanUp(Sess_o* sess);
// A random password of 63 characters (TEST_MINPWLENGTH 8 to 63 shortens it)
// from "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&", NUL-terminated, into out
// (65 bytes). 0.
int pswdFGeneratePswd(char* out);
// Stores (reads) the user and password of an entity, types 3 to 5. 0; 109
// without session or options; -1 when no access record can be had; else the
// record operation's code.
int pswdFSetOtherPswd(Sess_o* sess, const char* entity, const char* user, const char* password,
                      uint8_t type);
// user and password receive 65 bytes each.
int pswdFGetOtherPswd(Sess_o* sess, const char* entity, char* user, char* password, uint8_t type);
// When the record's file name ends with '/', appends the hashed server name
// and ".PWD".
void pswdFAddserverName(Sess_o* sess);

namespace platform {

// The option values that the key ring reads, until its callers take them
// from the session: from the process's options object when there is one,
// else from what setPasswordOptions stored; passwordAuthorized is the
// process's password-access flag (setuid.h).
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
// Stores the values for processes without an options object and sets or
// clears the password-access flag.
void setPasswordOptions(const PasswordOptions& options);

}  // namespace platform
