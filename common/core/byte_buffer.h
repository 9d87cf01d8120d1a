// DFccBuffer: a fixed-size byte buffer with a moving position, with which the
// in-process virtual server and its sessions build and read verbs. Its users
// move the position and set the fill level through the fields directly.
//
// A buffer made with size 0 owns no bytes: its users point dataStart at bytes
// of their own (a verb being processed), and the destructor leaves those
// alone. Only the bytes the constructor allocated are ever freed.
#pragma once

#include <cstdint>

class DFccBuffer {
 public:
  // Allocates size bytes unless size is 0. When that fails, dataStart is null
  // and bufSize 0, so that writers see no room (logged under TR_ERROR).
  explicit DFccBuffer(uint32_t size);
  virtual ~DFccBuffer();
  DFccBuffer(const DFccBuffer&) = delete;
  DFccBuffer& operator=(const DFccBuffer&) = delete;

  // dataStart + dataLen - curPos, and dataStart + bufSize - curPos; 0 when
  // the position lies outside that range.
  virtual uint32_t BytesLeftToRead();
  virtual uint32_t BytesLeftToWrite();
  virtual int IsBufferReadOnly();
  virtual void SetBufferReadOnly();
  virtual void SetBufferWriteOnly();
  // Position back to dataStart, nothing held.
  virtual void ResetBuffer();

  uint8_t* dataStart;
  uint8_t* curPos;
  uint32_t dataLen;   // bytes filled
  uint32_t bufSize;   // capacity in bytes
  uint32_t userWord;  // 0 after construction; its use lies with the users
  int32_t readOnly;

 private:
  uint8_t* ownedBytes;  // what the constructor allocated, null when nothing
};
