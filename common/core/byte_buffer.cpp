/*
 * Tracks one position against two limits: the fill level bounds reading and the capacity bounds
 * writing. Both counts go through one helper. Ownership sits in a pointer of its own, so
 * repointing dataStart changes what is measured but not what the destructor frees.
 */
#include "common/core/byte_buffer.h"

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// The source name under which the buffer's bytes are tracked.
constexpr const char kBufferSource[] = "DFccBuffer";

// Bytes from the position to start + limit; 0 when the position lies outside.
uint32_t bytesFrom(const uint8_t* start, uint32_t limit, const uint8_t* position) {
  // A position before start wraps to a huge unsigned offset, so one comparison rejects both sides:
  // with limit 100, offset 30 leaves 70 and offset 120 leaves 0.
  auto offset = reinterpret_cast<uintptr_t>(position) - reinterpret_cast<uintptr_t>(start);
  return offset <= limit ? limit - static_cast<uint32_t>(offset) : 0;
}

}  // namespace

DFccBuffer::DFccBuffer(uint32_t size)
    : dataStart(nullptr), curPos(nullptr), dataLen(0), bufSize(size), userWord(0), readOnly(0),
      ownedBytes(nullptr) {
  if (size != 0) {
    ownedBytes = static_cast<uint8_t*>(vltMalloc(size, kBufferSource, __LINE__));
    if (ownedBytes == nullptr) {
      bufSize = 0;
      trLogPrintf(__FILE__, __LINE__, TR_ERROR,
                  "new_BufferObj: Error: Insufficient memory to allocate %d byte buffer.\n",
                  static_cast<int>(size));
    }
  }
  dataStart = ownedBytes;
  curPos = dataStart;
}

DFccBuffer::~DFccBuffer() {
  if (ownedBytes != nullptr) vltFree(ownedBytes, kBufferSource, __LINE__);
}

uint32_t DFccBuffer::BytesLeftToRead() { return bytesFrom(dataStart, dataLen, curPos); }

uint32_t DFccBuffer::BytesLeftToWrite() { return bytesFrom(dataStart, bufSize, curPos); }

int DFccBuffer::IsBufferReadOnly() { return readOnly; }

void DFccBuffer::SetBufferReadOnly() { readOnly = 1; }

void DFccBuffer::SetBufferWriteOnly() { readOnly = 0; }

void DFccBuffer::ResetBuffer() {
  // The bytes themselves, the capacity and the read-only flag stay as they were.
  curPos = dataStart;
  dataLen = 0;
}
