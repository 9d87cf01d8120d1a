// The LAN-free relay: for one in-process client session it keeps sessions
// to the storage-management server and to a storage agent and passes the
// client's verbs on to one of them.
// Incomplete: the outbound sessions, the routing and the listener threads
// come with the LAN-free relay; until then no peer can be reached and the
// first verb of a conversation ends it with 113.
#pragma once

class DccVirtualServerCU;
class DccVirtualServerSession;

class DccVsLanFreeProtocol {
 public:
  DccVsLanFreeProtocol();
  ~DccVsLanFreeProtocol();
  DccVsLanFreeProtocol(const DccVsLanFreeProtocol&) = delete;
  DccVsLanFreeProtocol& operator=(const DccVsLanFreeProtocol&) = delete;

  // The client loop: its final code (102 without the codec, the receive's
  // code).
  int ExecuteProtocol(DccVirtualServerSession* clientSess);

 private:
  DccVirtualServerCU* cu;
};
