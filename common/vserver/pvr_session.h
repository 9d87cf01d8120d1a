// The volume session of the backup-set server: reads the verbs of a backup
// set from its volumes for one object-set conversation.
// Incomplete: the volume reader and its mounting come with the backup-set
// server; only its destruction by the owning session is needed yet.
#pragma once

class DccPvrSession {
 public:
  DccPvrSession() = default;
  virtual ~DccPvrSession() = default;
  DccPvrSession(const DccPvrSession&) = delete;
  DccPvrSession& operator=(const DccPvrSession&) = delete;
};
