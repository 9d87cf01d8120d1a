// The volume reader of the backup-set server: DccPvrObj reads one backup-set
// volume, a file or a tape, as a byte stream. A read thread fills blocks
// from the device ahead of the reader and hands them over through two
// queues (free blocks to the thread, full blocks to the reader); the reader
// copies bytes out of the current block. Writing is not supported.
//
// Tapes carry four 80-byte labels in EBCDIC before the data: VOL1, HDR1,
// HDR2 (its block length, 5 digits, from the sixth character) and UHL1 (a
// tape mark may stand in its place). The data are read in variable-block
// mode.
//
// Codes: 0; 121 end of the volume; 102 no memory (or no bundle for the read
// thread); 131 a read of a volume opened for writing, or a write of one
// opened for reading; 906 a tape opened for writing; 4204 a tape that
// cannot be rewound; 4205 a device read error; 4207 a tape without its
// labels; the platform device's codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/platform/pvr_devices.h"
#include "common/vserver/pvr_dev_open.h"

struct fifoObject;

inline constexpr int kPvrRcNoMemory = 102;
inline constexpr int kPvrRcEndOfVolume = 121;
inline constexpr int kPvrRcWrongMode = 131;
inline constexpr int kPvrRcTapeWrite = 906;
inline constexpr int kPvrRcRewindFailed = 4204;
inline constexpr int kPvrRcReadError = 4205;
inline constexpr int kPvrRcBadLabel = 4207;

// The abstract device under the reader.
class DccPvrDeviceObj {
 public:
  virtual ~DccPvrDeviceObj() = default;
  virtual int pvrDeviceInit() = 0;
  virtual int pvrDeviceTerm() = 0;
  virtual int pvrDeviceOpen(pvrDevOpen_t* request) = 0;
  virtual int pvrDeviceClose() = 0;
  // Up to length bytes into buffer; 121 (and *count 0) when not opened.
  virtual int pvrDeviceRead(void* buffer, uint32_t length, uint32_t* count) = 0;
  virtual int pvrDeviceWrite(const void* buffer, uint32_t length, uint32_t* count) = 0;
  virtual int pvrDeviceGoToHomePosition() = 0;
  virtual int pvrDeviceReadLabelBlocks() = 0;
  virtual int pvrDeviceSkipLabel() = 0;
  // 1 for a tape: its reads keep the size of a short first block.
  virtual int pvrDeviceIsTape() const { return 0; }

 protected:
  int opened = 0;
};

class DccPvrFileObj : public DccPvrDeviceObj {
 public:
  int pvrDeviceInit() override { return file.psPvrFileInit(); }
  int pvrDeviceTerm() override { return file.psPvrFileTerm(); }
  int pvrDeviceOpen(pvrDevOpen_t* request) override;
  int pvrDeviceClose() override;
  int pvrDeviceRead(void* buffer, uint32_t length, uint32_t* count) override;
  int pvrDeviceWrite(const void* buffer, uint32_t length, uint32_t* count) override;
  int pvrDeviceGoToHomePosition() override { return file.psPvrGoToHomePosition(); }
  int pvrDeviceReadLabelBlocks() override { return 0; }
  int pvrDeviceSkipLabel() override { return 0; }

 private:
  DccPsPvrFile file;
};

class DccPvrTapeObj : public DccPvrDeviceObj {
 public:
  int pvrDeviceInit() override { return tape.psPvrTapeInit(); }
  int pvrDeviceTerm() override { return tape.psPvrTapeTerm(); }
  // Open mode 0 only (else 906); reads and checks the labels.
  int pvrDeviceOpen(pvrDevOpen_t* request) override;
  int pvrDeviceClose() override;
  int pvrDeviceRead(void* buffer, uint32_t length, uint32_t* count) override;
  int pvrDeviceWrite(const void* buffer, uint32_t length, uint32_t* count) override;
  // Rewinds (4204 when that fails) and reads the labels again.
  int pvrDeviceGoToHomePosition() override;
  int pvrDeviceReadLabelBlocks() override;
  int pvrDeviceSkipLabel() override;
  int pvrDeviceIsTape() const override { return 1; }
  // The block length HDR2 gave, 0 before the labels were read.
  int labelBlockLength() const { return hdr2BlockLength; }

 private:
  DccPsPvrTape tape;
  int hdr2BlockLength = 0;
};

// One block of the reader.
struct pvrBlock_t {
  int endFlag;     // 1 on the block that reports the end of the volume
  int errorCode;   // the device's code; such a block holds no bytes
  uint32_t held;   // bytes of data
  uint32_t consumed;
  uint8_t data[1];  // block size bytes and 4 spare
};

class DccPvrObj {
 public:
  DccPvrObj();
  // Dismounts; no read thread and no block outlives the object.
  virtual ~DccPvrObj();
  DccPvrObj(const DccPvrObj&) = delete;
  DccPvrObj& operator=(const DccPvrObj&) = delete;

  // Opens the volume and starts the read thread; the name mounted already
  // returns 0 at once.
  virtual int pvrMountVolume(pvrDevOpen_t* request);
  virtual int pvrDisMountVolume();
  // Reads the mounted volume again from its start.
  virtual int pvrGoToHomePosition();
  virtual int pvrTerm();
  // Up to length bytes, *count those given: 0 when all came, 121 at the end
  // of the volume with the bytes that were there, 4205 for a block the
  // device could not read (none of its bytes are given).
  virtual int pvrRead(void* destination, uint32_t length, uint32_t* count);
  virtual int pvrInit(int deviceClass);
  virtual int pvrOpen(pvrDevOpen_t* request);
  virtual int pvrClose();
  virtual int pvrWrite(const void* source, uint32_t length, uint32_t* count);

  const char* currentVolume() const { return curVolName; }
  uint8_t currentSequence() const { return curVolSeq; }
  int readThreadRunning() const { return readThreadActive.load(); }
  uint32_t blockSizeInUse() const { return blockSize; }
  // Test seam: the bundle that the read thread posts at its end cannot be
  // made (a mount or rewind then gives 102).
  static void failBundleForTests(bool fail);

 private:
  void undoBuffering();
  int resetBuffers();
  void pvrReadThread();
  int startReadThread();
  void stopReadThread();
  void refillFreeQueue();
  void giveBack(pvrBlock_t* block);
  int takeFull(pvrBlock_t** block);

  uint32_t blockSize = 0;
  uint16_t numBuffers = 0;
  fifoObject* freeBuffs = nullptr;
  fifoObject* fullBuffs = nullptr;
  pvrBlock_t* curBlock = nullptr;
  std::vector<pvrBlock_t*> blocks;  // every block made, for the final free
  std::thread readThread;
  std::atomic<int> readThreadActive{0};
  std::atomic<int> abortFlag{0};
  // Set once the end-of-volume block was handed out: the read thread has
  // stopped, so later reads answer 121 at once.
  bool volumeEnded = false;
  int deviceClass = pvrDevNone;
  int openMode = 0;
  DccPvrDeviceObj* device = nullptr;
  char curVolName[sizeof(pvrDevOpen_t::volName)] = "";
  uint8_t curVolSeq = 0;
};
