// The volume session of the backup-set server: turns the volumes of a
// backup set into a sequence of whole verbs for one object-set
// conversation, and gets the volumes mounted by asking the client over
// that conversation (GetVolumeInfo for each volume; for every volume after
// the first a Confirm first). A verb may continue on the next volume.
//
// Codes: 0; 49 a record without the verb magic, or a length below its
// header or past the 1 MiB buffer; 101 the client declined a volume; 102 no
// reader; the reader's, the mount's and the conversation's codes.
#pragma once

#include <cstdint>

class DccPvrObj;
class DccVirtualServerCU;
class DccVirtualServerSession;
class DFccBuffer;

inline constexpr int kPvrRcBadVerb = 49;
inline constexpr int kPvrRcUserAbort = 101;

class DccPvrSession {
 public:
  explicit DccPvrSession(DccVirtualServerSession* conversation);
  virtual ~DccPvrSession();
  DccPvrSession(const DccPvrSession&) = delete;
  DccPvrSession& operator=(const DccPvrSession&) = delete;

  // False when the reader, the codec or the look-ahead could not be made.
  bool ready() const;

  // The next whole verb into target, its position at the verb's start.
  virtual int readVerb(DFccBuffer* target);
  // Writing is not supported: -1.
  virtual int writeVerb(DFccBuffer* buffer);
  // Makes volume sequence the current one, at its start: the one mounted is
  // rewound; another is asked of the client (kind 1 the first volume, 2 a
  // further or repeated one) and mounted. A name given is not used: the
  // client's answer names the volume and its device.
  virtual int getVolume(DccVirtualServerSession* conversation, const char* name, uint8_t kind,
                        uint8_t sequence);
  virtual int releaseVolume();

  int ReadRequestedAmount(DFccBuffer* target, uint32_t count, uint32_t* fromCurrent);

  uint8_t currentSequence() const { return curSeq; }
  int isMounted() const { return mounted; }

 private:
  int readOne(DFccBuffer* target, bool* spanned);

  DccPvrObj* reader = nullptr;
  int mounted = 0;
  uint8_t curSeq = 0;
  DccVirtualServerSession* sess;
  DccVirtualServerCU* cu = nullptr;
  DFccBuffer* lookAhead = nullptr;
  int pendingRc = 0;  // the failure of the verb read ahead, handed out next
};
