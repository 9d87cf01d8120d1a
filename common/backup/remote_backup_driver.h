// The driver of a backup that another client runs (a request with bRemote):
// it opens (or reuses) a client-to-client session to that client's agent,
// sends the backup (or a kill) request, and relays what the agent streams
// back into the local status: object results, questions, statistics and the
// end of the transaction. The driver itself is declared in backup_drivers.h;
// this header holds its seam.
#pragma once

#include <cstdint>

class C2C;
class Sess_o;
struct clientOptions;
struct diBackupReq_t;

namespace backup {

inline constexpr int kRcRemoteFailed = 5750;
inline constexpr int kRcUnexpectedVerb = 113;

// The client-to-client calls of the relay; a null record (or member) puts
// the real ones (C2C's) back.
struct RemoteCalls {
  int (*initSession)(C2C* c2c, int16_t* handle, const char* localNode, const char* multiNode,
                     const char* remoteNode, const char* address, const char* port,
                     clientOptions* options, Sess_o* sess);
  uint8_t* (*getVerbBuffer)(C2C* c2c, int16_t handle);
  int (*sendVerbBuffer)(C2C* c2c, int16_t handle);
  int (*putSessInRecvState)(C2C* c2c, int16_t handle);
  int (*recvVerbBuffer)(C2C* c2c, int16_t handle);
  int (*endSession)(C2C* c2c, int16_t handle);
  int (*backupSend)(C2C* c2c, int16_t handle, const diBackupReq_t* request);
  int (*killProcessSend)(C2C* c2c, int16_t handle, uint16_t pid);
};
void setRemoteCalls(const RemoteCalls* calls);

}  // namespace backup
