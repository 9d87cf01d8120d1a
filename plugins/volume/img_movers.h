// The data movers of one image object: a producer thread that reads the
// volume (whole or by its used-block list) or the snapshot's OBD file into
// the ring of the control object's queue, and a consumer thread that sends
// each filled buffer with kvdSendData and reports progress to the front end.
// The sender creates the queue, clears both done flags, starts the producer
// and then the consumer, and waits until producerDone and consumerDone are
// both 1; the results are producerRc and consumerRc.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/volume_types.h"

// What the sender hands both threads; it owns the block and frees it after
// both are done.
struct ImgThreadData {
  uint32_t imgHandle;  // the producer's handle; the consumer uses sendIn's
  piImgSendIn* sendIn;
  piImgSendOut* sendOut;
  piImgCallBack_t callback;
  ImgFileHandle* fileHandle;
  lvAttrib* volAttr;
};

// Thread routines: both end through psImgThreadExit with a null result.
void* ProduceDataFromDev(void* threadData);
void* ProduceDataFromOBD(void* threadData);
void* ConsumeDataToOvra(void* threadData);

// The four progress switches from VLT_IMAGE_STATUS: 0, or 4102 without
// memory for the work copy.
int16_t imgFillProgMatrix(int* progMatrix);
void imgToUpper(char* text);

namespace volume {
// Reads repeated at one offset before the device producer gives up.
inline constexpr int kReadAttempts = 5;
// Callback report types and their message number.
inline constexpr int32_t kReportProgress = 0;
inline constexpr int32_t kReportFinal = 5;
// The part of VLT_IMAGE_STATUS read, and the longest token compared.
inline constexpr size_t kStatusValueBytes = 99;
inline constexpr size_t kStatusTokenChars = 23;
inline constexpr char kStatusVariable[] = "VLT_IMAGE_STATUS";
}  // namespace volume
