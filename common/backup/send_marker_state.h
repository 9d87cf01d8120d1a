// The marker state of one object's data send, shared between the data sender
// and the object data stream reader (fioRead). Seven 32-bit words, in this
// order, all 0 at the start of each object's data.
#pragma once

#include <cstdint>

struct sendMarkerState {
  uint32_t StreamProtocol;    // 1: the server takes marker verbs; with 0 none is ever sent
  uint32_t bHasMetadata;      // fioRead: metadata streams were read
  uint32_t bHasData;          // fioRead: a separate data stream was started
  uint32_t bMetadataDone;     // fioRead: the metadata streams have ended
  uint32_t MetadataMarker;    // fioRead wrote the metadata-end block; the marker sender clears it
  uint32_t DataMarker;        // fioRead built the data stream's version byte; the marker sender clears it
  uint32_t bDataSpecificHdr;  // the next data header is the data stream's; cleared once written
};
static_assert(sizeof(sendMarkerState) == 7 * sizeof(uint32_t), "seven u32 words");
