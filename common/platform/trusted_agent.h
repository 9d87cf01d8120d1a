// The trusted-agent hand-off. A process whose real user is not root, running
// a program without the set-uid bit, may not read the password file; for
// each operation that needs the stored password it starts the agent
// "vlttca" (root-owned, set-uid, next to the client programs), hands it one
// request over two pipes and reads the answer. One agent serves one request.
//
// Arguments of the agent: 22 and the terminating null pointer, each a
// NUL-terminated text (an empty option is an empty argument):
//    0 the agent's path          11 the request letter
//    1 "1" under TEST_DSTA_STOP  12 the session's node name (attribute 5)
//    2 the alert text            13 SERVERNAME
//    3 read end of pipe 1        14 the password file path from PASSWORDDIR
//    4 write end of pipe 1       15 PASSWORDDIR
//    5 read end of pipe 2        16 BUILDDATE
//    6 write end of pipe 2       17 BUILDTIME
//    7 the access record's file  18 one byte: the client type (0: empty)
//    8 LANGUAGE                  19 "1" when TR_TRUSTED is on
//    9 ERRORLOGNAME              20 "1" in cluster node mode
//   10 the installation dir      21 the session cipher type, decimal
// The agent reads requests on pipe 1 and answers on pipe 2; the client keeps
// the write end of pipe 1 and the read end of pipe 2. Descriptors are decimal.
//
// Messages (host byte order, no framing beyond these):
//   'A' type 0  -> 0x00, code-set byte, the buffer (at most 64 bytes)
//               <- the enciphered buffer (at most 64 bytes)
//   'A' type 1  -> 0x01, 16 bytes of key material
//               <- the encryption key password slots (192 bytes)
//   'B' type 0  -> 0x00, code-set byte, the buffer   <- the deciphered buffer
//   'C'         -> code-set byte, password-change flag (attribute 23), key
//                  length K (at most 16), K bytes of the session key
//               <- 8-byte length L1, L1 bytes old password, 8-byte L2, L2
//                  bytes new password
//               -> 4-byte 0x43 once the server accepted the change, after
//                  which the agent stores the new password
#pragma once

#include <sys/types.h>

#include <cstdint>

class Sess_o;

// Request letters.
inline constexpr char kTaEncrypt = 'A';
inline constexpr char kTaDecrypt = 'B';
inline constexpr char kTaGenerate = 'C';
inline constexpr int kTaArgumentCount = 22;
inline constexpr char kTaProgramName[] = "vlttca";

// Return codes.
inline constexpr int kRcTaMissing = 160;
inline constexpr int kRcTaNoAccess = 161;
inline constexpr int kRcTaNotTrusted = 138;
inline constexpr int kRcTaNoChild = 292;
inline constexpr int kRcTaNoAnswer = 168;

// Routes the session's encipher, decipher and expiry hooks to the agent.
void psPtrsInitTCA(Sess_o* sess);
// The session hooks. Type 0 enciphers (deciphers) with the stored server
// password, type 1 fetches the encryption key passwords (both hooks: the
// key ring asks the decipher hook); any other type returns 0 without
// starting the agent. outLength
// holds the output's capacity and receives the answer's length.
int taPswdEncrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t type, unsigned char* keyMaterial);
int taPswdDecrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t type, unsigned char* keyMaterial);
// The password generation on expiry: the 'C' exchange with the verifier
// update sent to the server in between. 0; 168 without a session key; the
// server's abort reason; the code of opening the session or of the agent.
int taPswdExpGenerate(Sess_o* sess);

// One request. The first ten values are those of the agent's arguments:
// cipher type, client type, installation directory, PASSWORDDIR, the
// session's server name, SERVERNAME, the access record's file name,
// LANGUAGE, ERRORLOGNAME and the session id (node name). 0 with the answer in
// out and its length in *outLength; 168 when a write did not complete or no
// answer came; 109 for a buffer over 64 bytes; the code of ForkTA.
int encryptNonRootBuffer(uint8_t cipherType, int clientType, const char* dsDir,
                         const char* passwordDir, const char* sessServerName,
                         const char* serverName, const char* pswdFileName, const char* language,
                         const char* errorLogName, const char* sessId, uint8_t codeSet,
                         const unsigned char* in, uint32_t inLength, unsigned char* out,
                         uint32_t* outLength, uint8_t type);
int decryptNonRootBuffer(uint8_t cipherType, int clientType, const char* dsDir,
                         const char* passwordDir, const char* sessServerName,
                         const char* serverName, const char* pswdFileName, const char* language,
                         const char* errorLogName, const char* sessId, uint8_t codeSet,
                         const unsigned char* in, uint32_t inLength, unsigned char* out,
                         uint32_t* outLength, uint8_t type);
int getKeyforNonRootUser(uint8_t cipherType, int clientType, const char* dsDir,
                         const char* passwordDir, const char* sessServerName,
                         const char* serverName, const char* pswdFileName, const char* language,
                         const char* errorLogName, const char* sessId, uint8_t codeSet,
                         const unsigned char* in, uint32_t inLength, unsigned char* out,
                         uint32_t* outLength, uint8_t type, const unsigned char* keyMaterial);
// Finds and starts the agent for the request: 0 with the client's pipe ends
// and the agent's pid; 160, 161, 138 (GetProgramPath), -1 when a pipe cannot
// be made, 292 when no child can be started.
int ForkTA(uint8_t cipherType, int clientType, const char* dsDir, const char* passwordDir,
           const char* sessServerName, const char* serverName, const char* pswdFileName,
           const char* language, const char* errorLogName, const char* sessId, char request,
           int* readFd, int* writeFd, pid_t* pid);
namespace platform {

// How long the client waits for the agent's answer, and for the agent to end
// once the exchange is over, before it kills it: kTaAnswerTimeoutMs unless a
// test set a shorter time (milliseconds; 0 or less restores the default).
void setTaAnswerTimeoutMs(int milliseconds);
int taAnswerTimeoutMs();

}  // namespace platform

// The agent's path (the installation directory for the API client, else the
// program's directory) into path (4096 bytes), checked: 0; 160 missing, 161
// not executable for the caller, 138 not root-owned and set-uid or not
// examinable.
int GetProgramPath(int clientType, const char* dsDir, const char* programName, char* path);
