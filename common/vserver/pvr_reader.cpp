/*
 * Turns a backup-set volume into a byte stream, with one read thread working ahead of the caller.
 * A mount picks the device for the class, opens it, makes blocks and queues if there are none yet,
 * and starts the thread last, when all it uses is in place. While the thread runs, each block is
 * in a queue, with the thread, or with the caller as curBlock, and a queue is what hands it over.
 * Dismounting, rewinding and terminating therefore join the thread before they touch the device or
 * the blocks. Dismounting keeps device and blocks for the next volume; pvrTerm drops both.
 */
#include "common/vserver/pvr_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/core/fifo_queue.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/code_sets.h"
#include "common/vserver/vserver_constants.h"

namespace {

constexpr uint32_t kLabelBytes = 80;
// Enough of HDR2 to cover its block length, whose digits sit at offsets 5 to 9.
constexpr uint32_t kHdr2ConvertBytes = 30;
constexpr uint8_t kLabelCodePage = 22;
constexpr uint32_t kBlockSpare = 4;
constexpr int kRcBadParameter = 109;

// One flag for the whole process: it acts on all readers, so whoever sets it has to clear it
// again.
std::atomic<bool> bundleFails{false};

// Marks the end in both queues. It is compared as a pointer and must not be dereferenced; it is
// never put in blocks, so refilling and freeing do not meet it.
void* const kEndToken = reinterpret_cast<void*>(vserver::kPoolEndToken);

}  // namespace

// ---- Devices ----------------------------------------------------------------------

int DccPvrFileObj::pvrDeviceOpen(pvrDevOpen_t* request) {
  int rc = file.psPvrFileOpen(request);
  if (rc == 0) opened = 1;
  return rc;
}

int DccPvrFileObj::pvrDeviceClose() {
  opened = 0;
  return file.psPvrFileClose();
}

int DccPvrFileObj::pvrDeviceRead(void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  if (!opened) return kPvrRcEndOfVolume;
  return file.psPvrFileRead(buffer, length, count);
}

int DccPvrFileObj::pvrDeviceWrite(const void*, uint32_t, uint32_t* count) {
  if (count != nullptr) *count = 0;
  return 0;
}

int DccPvrTapeObj::pvrDeviceOpen(pvrDevOpen_t* request) {
  // Refused before the tape is touched, so this path has nothing to close.
  if (request->openFlag != 0) return kPvrRcTapeWrite;
  int rc = tape.psPvrTapeOpen(request);
  if (rc != 0) return rc;
  opened = 1;
  // With 0 here pvrOpen falls back to defBlockSize, and to kPvrFileDefaultBlockSize when that is 0
  // too.
  request->blockSize = 0;
  rc = pvrDeviceReadLabelBlocks();
  // The caller sees a failed open and will not close, so the tape is closed here. The label error
  // is returned, not the result of the close.
  if (rc != 0) {
    opened = 0;
    tape.psPvrTapeClose();
  }
  return rc;
}

int DccPvrTapeObj::pvrDeviceClose() {
  opened = 0;
  return tape.psPvrTapeClose();
}

int DccPvrTapeObj::pvrDeviceRead(void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  if (!opened) return kPvrRcEndOfVolume;
  return tape.psPvrTapeRead(buffer, length, count);
}

int DccPvrTapeObj::pvrDeviceWrite(const void*, uint32_t, uint32_t* count) {
  if (count != nullptr) *count = 0;
  return 0;
}

int DccPvrTapeObj::pvrDeviceGoToHomePosition() {
  if (tape.psPvrGoToHomePosition() != 0) return kPvrRcRewindFailed;
  // Reading the labels is also what moves the tape on to its first data block.
  return pvrDeviceReadLabelBlocks();
}

// Labels are read with a block size of 80, and the size goes back to 0 before the data. An error
// on one of the first three labels, end of volume included, is returned as the device gave it; a
// wrong name gives 4207.
int DccPvrTapeObj::pvrDeviceReadLabelBlocks() {
  static const char* const kNames[4] = {"VOL1", "HDR1", "HDR2", "UHL1"};
  tape.psPvrTapeSetBlocksize(static_cast<int>(kLabelBytes));
  for (int i = 0; i < 4; ++i) {
    if (TR_PSTAPE)
      trPrintf(__FILE__, __LINE__, "pvrDeviceReadLabelBlocks: try to read %s\n", kNames[i]);
    uint8_t label[kLabelBytes + 1] = {};
    uint32_t count = 0;
    int rc = tape.psPvrTapeRead(label, kLabelBytes, &count);
    // The read has used up whatever stood in place of UHL1, so the next one starts at the data. A
    // full 80-byte record goes on to the name check and can still fail there.
    if (i == 3) {
      // A tape mark (or a short record) may stand in place of UHL1.
      if (rc == kPvrRcEndOfVolume || (rc == 0 && count < kLabelBytes)) {
        if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "pvrDeviceReadLabelBlocks: dummy-read\n");
        break;
      }
    }
    if (rc != 0) {
      if (TR_PSTAPE)
        trPrintf(__FILE__, __LINE__, "pvrDeviceReadLabelBlocks: Error %d reading %s\n", rc,
                 kNames[i]);
      return rc;
    }
    Cvt2ClientCS(kLabelCodePage, label, i == 2 ? kHdr2ConvertBytes : 4);
    if (count < 4 || memcmp(label, kNames[i], 4) != 0) {
      if (TR_PSTAPE)
        trPrintf(__FILE__, __LINE__,
                 "pvrDeviceReadLabelBlocks: Error invalid volume header; Expected %s\n",
                 kNames[i]);
      return kPvrRcBadLabel;
    }
    if (i == 2) {
      // HDR2F32768 gives the digits 32768, and the sixth byte of the array stays 0 to end the
      // string. With a blank field sscanf does not return 1 and hdr2BlockLength keeps its earlier
      // value.
      char digits[6] = {};
      memcpy(digits, label + 5, 5);
      int length = 0;
      if (sscanf(digits, "%5d", &length) == 1) hdr2BlockLength = length;
    }
  }
  tape.psPvrTapeSetBlocksize(0);
  return 0;
}

int DccPvrTapeObj::pvrDeviceSkipLabel() {
  int rc = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t label[kLabelBytes];
    uint32_t count = 0;
    rc = tape.psPvrTapeRead(label, kLabelBytes, &count);
  }
  return rc;
}

// ---- The reader -------------------------------------------------------------------

void DccPvrObj::failBundleForTests(bool fail) { bundleFails.store(fail); }

DccPvrObj::DccPvrObj() = default;

// The dismount closes the device while it still exists, then pvrTerm deletes it. The thread must
// be joined by then, since destroying a joinable std::thread ends the process.
DccPvrObj::~DccPvrObj() {
  pvrDisMountVolume();
  pvrTerm();
  undoBuffering();
}

int DccPvrObj::pvrInit(int newClass) {
  DccPvrDeviceObj* made = nullptr;
  if (newClass == pvrDevFile) {
    made = new (std::nothrow) DccPvrFileObj();
  } else if (newClass == pvrDevTape) {
    made = new (std::nothrow) DccPvrTapeObj();
  } else {
    if (TR_ERROR)
      trPrintf(__FILE__, __LINE__, "DccPvrObj: Internal Error: Invalid device class specified.\n");
    return kRcBadParameter;
  }
  if (made == nullptr) return kPvrRcNoMemory;
  device = made;
  deviceClass = newClass;
  return device->pvrDeviceInit();
}

int DccPvrObj::pvrTerm() {
  // The thread calls into the device, so it has to be gone before the device is deleted.
  stopReadThread();
  if (device != nullptr) {
    device->pvrDeviceTerm();
    delete device;
    device = nullptr;
  }
  deviceClass = pvrDevNone;
  curVolName[0] = '\0';
  undoBuffering();
  return 0;
}

int DccPvrObj::pvrOpen(pvrDevOpen_t* request) {
  openMode = request->openFlag;
  int rc = device->pvrDeviceOpen(request);
  if (rc != 0) return rc;
  // Blocks are made for the first volume and kept until undoBuffering; a later volume of the same
  // class reuses them at their old size and number.
  if (freeBuffs == nullptr) {
    int64_t size = request->blockSize != 0 ? request->blockSize : request->defBlockSize;
    int64_t count = request->numBuffers != 0 ? request->numBuffers : request->defNumBuffers;
    if (size == 0) size = kPvrFileDefaultBlockSize;
    if (count == 0) count = kPvrDefaultBuffers;
    // The sizes come from the client's answer: bounded before anything is
    // allocated for them.
    if (size < 1 || size > vserver::kPvrMaxBlockSize || count < 1 ||
        count > vserver::kPvrMaxBuffers)
      return kRcBadParameter;
    blockSize = static_cast<uint32_t>(size);
    numBuffers = static_cast<uint16_t>(count);
    if (TR_PVR)
      trPrintf(__FILE__, __LINE__, "Number of input buffers: %d, buffer size: %d\n",
               static_cast<int>(numBuffers), static_cast<int>(blockSize));
    fullBuffs = newfifoObject();
    freeBuffs = newfifoObject();
    // Both queues exist or neither does: other methods test freeBuffs alone and then use both.
    if (fullBuffs == nullptr || freeBuffs == nullptr) {
      deletefifoObject(fullBuffs);
      deletefifoObject(freeBuffs);
      fullBuffs = freeBuffs = nullptr;
      return kPvrRcNoMemory;
    }
    for (uint16_t i = 0; i < numBuffers; ++i) {
      // A failure part way leaves the earlier blocks listed in blocks, and the pvrTerm that
      // pvrMountVolume calls on an error frees them.
      void* made = calloc(1, sizeof(pvrBlock_t) + blockSize + kBlockSpare);
      if (made == nullptr) return kPvrRcNoMemory;
      blocks.push_back(static_cast<pvrBlock_t*>(made));
      fifoQinsert(freeBuffs, made);
    }
  } else {
    resetBuffers();
  }
  return 0;
}

int DccPvrObj::pvrClose() { return device != nullptr ? device->pvrDeviceClose() : 0; }

int DccPvrObj::pvrWrite(const void* source, uint32_t length, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (openMode != 1) {
    if (TR_ERROR)
      trPrintf(__FILE__, __LINE__, "Internal Error: Open mode is %d, but expected %d.\n",
               openMode, 1);
    return kPvrRcWrongMode;
  }
  return device->pvrDeviceWrite(source, length, count);
}

int DccPvrObj::pvrMountVolume(pvrDevOpen_t* request) {
  if (TR_ENTER)
    trPrintf(__FILE__, __LINE__,
             "Entering pvrMountVolume for %s volume No.: %d, Prior volume is: %s\n",
             request->volName, request->volSeqNum, curVolName);
  // A non-empty curVolName is what marks a volume as mounted. Mounting the same name does not
  // rewind: reading goes on where it stood.
  if (curVolName[0] != '\0' && strcmp(request->volName, curVolName) == 0) return 0;
  // Another volume: the read thread of this one stops before its device
  // is opened again.
  if (curVolName[0] != '\0') pvrDisMountVolume();
  curVolSeq = request->volSeqNum;
  if (request->devClass != deviceClass) {
    if (deviceClass != pvrDevNone) pvrTerm();
    if (int rc = pvrInit(request->devClass); rc != 0) {
      if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Rc from pvrInit() = %d\n", rc);
      return rc;
    }
  }
  if (bundleFails.load()) {
    pvrTerm();
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Error initializing condition bundle.\n");
    return vserver::kPvrRcNoBundle;
  }
  if (int rc = pvrOpen(request); rc != 0) {
    pvrTerm();
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Rc from pvrOpen() = %d\n", rc);
    return rc;
  }
  // Set only after a good open, so that a failed mount does not count as mounted.
  snprintf(curVolName, sizeof curVolName, "%s", request->volName);
  return startReadThread();
}

int DccPvrObj::pvrDisMountVolume() {
  if (TR_ENTER)
    trPrintf(__FILE__, __LINE__, "===========> Entering pvrDisMountVolume %s\n", curVolName);
  if (curVolName[0] != '\0') {
    // The thread is stopped before the close; otherwise it could still be reading from the device.
    if (int rc = resetBuffers(); rc != 0) return rc;
    pvrClose();
    curVolName[0] = '\0';
  }
  return 0;
}

int DccPvrObj::pvrGoToHomePosition() {
  resetBuffers();
  if (device == nullptr) return kPvrRcNoMemory;
  if (int rc = device->pvrDeviceGoToHomePosition(); rc != 0) return rc;
  if (bundleFails.load()) {
    pvrTerm();
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Error initializing condition bundle.\n");
    return vserver::kPvrRcNoBundle;
  }
  return startReadThread();
}

// The previous thread must have been joined, because assigning to a joinable std::thread ends the
// process. Both flags are set before the start: a thread on a short volume may finish at once, and
// a later store of 1 would hide that it has ended.
int DccPvrObj::startReadThread() {
  abortFlag.store(0);
  readThreadActive.store(1);
  volumeEnded = false;
  try {
    readThread = std::thread([this] { pvrReadThread(); });
  } catch (...) {
    readThreadActive.store(0);
    return kPvrRcNoMemory;
  }
  return 0;
}

// The read thread stops after the block it is reading, or at once when it
// waits for a free block: the end token on the free queue wakes it.
void DccPvrObj::stopReadThread() {
  // A thread that ended by itself stays joinable until it is joined here. After that, further
  // calls do nothing, so pvrTerm and undoBuffering can both make one.
  if (!readThread.joinable()) return;
  abortFlag.store(1);
  // If the thread is not waiting, the token may stay in the queue. The callers empty the queues
  // afterwards, so the next thread does not meet it.
  if (freeBuffs != nullptr) fifoQinsert(freeBuffs, kEndToken);
  if (TR_PVR)
    trPrintf(__FILE__, __LINE__, "resetBuffers(): Read thread active; Waiting for it to end.\n");
  readThread.join();
  if (TR_PVR)
    trPrintf(__FILE__, __LINE__, "resetBuffers(): Read thread signaled it is terminating.\n");
}

// With the read thread stopped no other thread uses the queues: both are
// emptied and every block goes back on the free queue.
void DccPvrObj::refillFreeQueue() {
  curBlock = nullptr;
  if (freeBuffs == nullptr) return;
  void* item = nullptr;
  // Both queues are emptied before the refill, or a block already waiting in one would be queued
  // twice.
  for (fifoObject* q : {fullBuffs, freeBuffs})
    while (fifoQFlushing(q, &item) == 0 && item != nullptr) item = nullptr;
  for (pvrBlock_t* b : blocks) fifoQinsert(freeBuffs, b);
}

int DccPvrObj::resetBuffers() {
  if (TR_PVRBUF) trPrintf(__FILE__, __LINE__, "===> Enter resetBuffers()\n");
  stopReadThread();
  refillFreeQueue();
  volumeEnded = false;
  return 0;
}

void DccPvrObj::undoBuffering() {
  if (TR_PVR)
    trPrintf(__FILE__, __LINE__, "Dumping the buffers and fifo queues for volume %s\n",
             curVolName);
  stopReadThread();
  curBlock = nullptr;
  if (freeBuffs != nullptr) {
    void* item = nullptr;
    for (fifoObject* q : {fullBuffs, freeBuffs})
      while (fifoQFlushing(q, &item) == 0 && item != nullptr) item = nullptr;
    deletefifoObject(fullBuffs);
    deletefifoObject(freeBuffs);
    fullBuffs = freeBuffs = nullptr;
  }
  // Freed through the list and not through the queues, since a block may have been with the caller
  // as curBlock.
  for (pvrBlock_t* b : blocks) free(b);
  blocks.clear();
}

// Each way out of the loop but the abort leaves a last item on the full queue, so that a caller
// waiting there wakes up: the end token, an end block or an error block.
void DccPvrObj::pvrReadThread() {
  if (TR_PVR) trPrintf(__FILE__, __LINE__, "Entering pvrReadThread() at thread start\n");
  uint32_t readSize = blockSize;
  bool first = true;
  const bool tape = device->pvrDeviceIsTape() != 0;
  for (;;) {
    void* item = nullptr;
    if (fifoQget(freeBuffs, &item) != 0 || item == kEndToken) {
      fifoQinsert(fullBuffs, kEndToken);
      break;
    }
    auto* b = static_cast<pvrBlock_t*>(item);
    b->endFlag = 0;
    b->errorCode = 0;
    b->held = 0;
    b->consumed = 0;
    uint32_t count = 0;
    int rc = device->pvrDeviceRead(b->data, readSize, &count);
    if (rc == kPvrRcEndOfVolume) {
      if (TR_PVR) trPrintf(__FILE__, __LINE__, "Finished reading current volume\n");
      b->endFlag = 1;
      fifoQinsert(fullBuffs, b);
      break;
    }
    if (rc != 0) {
      // An error block carries no bytes: the reader passes none of it on.
      if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Error %d reading from backup set file\n", rc);
      b->errorCode = rc;
      fifoQinsert(fullBuffs, b);
      break;
    }
    // Once the block is queued the caller may use it and give it back, so the thread goes on with
    // its local count and no longer looks at the block.
    b->held = count;
    fifoQinsert(fullBuffs, b);
    // Only the first block can lower the read size: if it holds 100 bytes, all later reads ask for
    // 100.
    if (tape && first && count > 0 && count < readSize) {
      if (TR_PVRDEV)
        trPrintf(__FILE__, __LINE__, "Changing tape read size from %d bytes to %d bytes\n",
                 static_cast<int>(readSize), static_cast<int>(count));
      readSize = count;
    }
    first = false;
    if (abortFlag.load()) {
      if (TR_PVR) trPrintf(__FILE__, __LINE__, "Read thread ending; Abort flag is set.\n");
      break;
    }
  }
  if (TR_PVR) trPrintf(__FILE__, __LINE__, "Terminating the pvrReadThread()\n");
  readThreadActive.store(0);
}

void DccPvrObj::giveBack(pvrBlock_t* block) {
  if (block != nullptr) fifoQinsert(freeBuffs, block);
}

// The end token comes out as a null block with code 0, which pvrRead takes for the end of the
// volume.
int DccPvrObj::takeFull(pvrBlock_t** block) {
  void* item = nullptr;
  int rc = fifoQget(fullBuffs, &item);
  if (rc != 0) return rc;
  *block = item == kEndToken ? nullptr : static_cast<pvrBlock_t*>(item);
  return 0;
}

// Copies from block after block until length bytes are there. With blocks of 40, 40 and 20 bytes,
// a read of 70 takes 40 and 30; a read of 50 then takes the 10 left and the 20, meets the end
// block and returns 121 with a count of 30.
int DccPvrObj::pvrRead(void* destination, uint32_t length, uint32_t* count) {
  *count = 0;
  if (openMode != 0) {
    if (TR_ERROR)
      trPrintf(__FILE__, __LINE__, "Internal Error: Open mode is %d, but expected %d.\n",
               openMode, 0);
    return kPvrRcWrongMode;
  }
  if (freeBuffs == nullptr) return kPvrRcEndOfVolume;
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t wanted = length;
  for (;;) {
    // Tested before taking a block, because nothing more will be queued and the wait would not
    // end.
    if (volumeEnded) return kPvrRcEndOfVolume;
    if (curBlock == nullptr) {
      if (int rc = takeFull(&curBlock); rc != 0) return rc;
      if (curBlock == nullptr) {
        volumeEnded = true;
        return kPvrRcEndOfVolume;
      }
    }
    // The error block stays current, so each later read gives 4205 again until the buffers are
    // reset. Bytes copied earlier in this call remain counted.
    if (curBlock->errorCode != 0) return kPvrRcReadError;
    if (curBlock->endFlag) {
      giveBack(curBlock);
      curBlock = nullptr;
      volumeEnded = true;
      return kPvrRcEndOfVolume;
    }
    const uint32_t left = curBlock->held - curBlock->consumed;
    const uint32_t take = left < wanted ? left : wanted;
    if (take > 0) memcpy(out + (length - wanted), curBlock->data + curBlock->consumed, take);
    curBlock->consumed += take;
    *count += take;
    wanted -= take;
    // A block used up exactly here stays current; the next read finds 0 bytes left in it and gives
    // it back.
    if (wanted == 0) return 0;
    giveBack(curBlock);
    curBlock = nullptr;
  }
}
