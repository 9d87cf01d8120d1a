// Checking a session before work, reconnecting one that lost its connection,
// acting for another node and returning to the LAN-free path.
#pragma once

#include "common/comm/logon.h"

class Sess_o;

// Reconnection events handed to the caller's callback.
inline constexpr int kReconnectLost = 1;        // reconnection starts
inline constexpr int kReconnectTick = 2;        // text: the time left, hh:mm:ss
inline constexpr int kReconnectSignOn19 = 3;    // reconnected, met sign-on result 19
inline constexpr int kReconnectDone = 4;        // reconnected
inline constexpr int kReconnectGivenUp = 5;
// The callback's answer to go on; any other value stops and is returned.
inline constexpr int kReconnectGoOn = 140;
typedef int (*sessReconnectCallback_t)(Sess_o* sess, int event, void* data, const char* text);

// COMMRESTARTDURATION that never runs out.
inline constexpr int kCommRestartForever = 9999;

// 1 when the session is signed on, its lock is free and it answers a Ping;
// else 0. A session busy on another thread is "not connected" without a Ping.
int IsConnected(Sess_o* sess);
// 0 with the session signed on (option set and policy loaded for load 1), or
// the failing step's code. A session that is only busy on another thread is
// waited for (at most kCheckSessionLockWait seconds) and pinged, never logged
// on again while the other thread uses it.
inline constexpr int kCheckSessionLockWait = 120;
// (CheckSession itself is declared in logon.h.)
int CheckSession2(Sess_o* sess, sessLoadPolicy_t load, sessReconnectCallback_t callback,
                  void* data);
int ReopenSess(Sess_o* sess, sessReconnectCallback_t callback, void* data);
// Begins or ends the as-node proxy the session's flags ask for. A proxy
// works on a copy of the options (the session's shadow options), dropped
// again when the proxy ends: 0, the capability's reason code, 5748 with
// CLUSTERNODE, or a verb's failure (the session is then closed, 1662 logged).
int AsNodeCheck(Sess_o* sess);
int CheckAndSwitchSession(Sess_o* sess, sessLoadPolicy_t load, int force);

// The facts of a connection for display, handed to login request 8. The
// texts live for the call only.
struct sessConnectionInfo_t {
  const char* serverName;  // "NOT CONNECTED" when the session is not signed on
  const char* serverType;
  const char* serverVersion;   // version, release and level
  const char* lastAccess;      // date and time
  const char* backupDelete;    // yes or no
  const char* archiveDelete;   // yes or no
  const char* nodeName;
  const char* owner;
  const char* policyNodeName;
  const char* queryOwner;
  const char* unused1;  // stays null
  const char* unused2;  // stays null
  const char* authorities;
  const char* retentionProtection;  // yes or no
  int storageAgent;                 // 1 on a LAN-free path
  const char* saName;
  const char* saType;
  const char* saVersion;
  const char* sslInfo;  // at most 100 bytes, or null
};
void ConnectionInfo(Sess_o* sess);
