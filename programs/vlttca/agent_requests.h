// The four requests of the trusted agent. Each runs once per agent process,
// as root, on behalf of a caller that may not read the password file; it
// reads its request from readFd and answers on writeFd (host byte order, the
// layouts in common/platform/trusted_agent.h). Every buffer that held a
// password, a key or caller data is wiped before a handler returns. Each
// returns 0 or the code that becomes the agent's exit status; a handler that
// fails writes nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

struct pswdFileInfo;

// The arguments every request gets: the session's cipher type, the pipes,
// the access record, the node and server of the record, the password file
// (always named KVD.PWD), PASSWORDDIR and the installation directory.
struct TcaRequest {
  uint8_t cryptoType;
  int readFd;
  int writeFd;
  pswdFileInfo* fileInfo;
  const char* sessID;
  const char* serverName;
  const char* pswdFile;
  const char* passwordDir;
  const char* dsDir;
};

inline constexpr int kRcTcaPipe = 297;
inline constexpr int kRcTcaBadPassword = 113;
inline constexpr int kRcTcaRefused = 109;
inline constexpr int kTcaDataMax = 64;
inline constexpr int kTcaKeyRecordSize = 16;
inline constexpr int kTcaSessionKeyMax = 16;

// 'A' and 'B' with flag 0: the code-set byte and at most 64 bytes of data;
// answers them ciphered under the key of the stored server password.
int EncryptBuff(const TcaRequest& request);
int DecryptBuff(const TcaRequest& request);
// 'A' with another flag: answers the 192 bytes of the stored encryption-key
// passwords. keyRecord: the 16 bytes the caller sent after the flag.
int getEncryptKey(const TcaRequest& request, const unsigned char* keyRecord);
// 'C': hands over the stored and a new generated password, both enciphered
// under the caller's session key, and stores the new one once the caller
// confirms that the server took it. A caller that does not ask for the
// passwords enciphered is refused (109) before anything is read or written.
int GeneratePassword(const TcaRequest& request);

// Reads exactly size bytes: false at the end of the data or on an error.
bool tcaReadExact(int fd, void* buffer, size_t size);
