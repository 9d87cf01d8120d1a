/*
 * Turns a file object into a stream of typed, length-prefixed blocks and rebuilds the object from
 * such a stream. Reading walks the rows of sdbVector in order and lets each row's mechanism supply
 * the bytes; writing parses the headers it receives and looks up the row by block type. The whole
 * position (row, partly gathered headers, bytes remaining, open mechanism) lives in the FIOHandle,
 * so a call may stop at a buffer boundary and the next one resumes there. A caller runs fioOpen,
 * then fioRead or fioWrite repeatedly, then fioClose, which reports late write failures and
 * truncated objects.
 */
#include "common/files/object_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "common/backup/send_marker_state.h"
#include "common/core/tracked_memory.h"
#include "common/files/acl_mechanism.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/files_constants.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

// Row order is the order in which fioRead sends blocks, so the metadata rows stand before
// BLOCK_METADATA_END and the file data after it. The read walk stops at the kSdbEnd row and
// SearchVector at BLOCK_END_OF_SEARCH; a row added behind these would not be reached.
const sdbRow_t sdbVector[kSdbRows] = {
    {BLOCK_ACL, 0, kSdbDontPerform, kSdbBuffered, {ACLOpen, ACLClose, ACLRead, ACLWrite}, 1},
    {BLOCK_STRUCT_ACL, 0, kSdbBuffered, kSdbBuffered,
     {StructACLOpen, StructACLClose, StructACLRead, StructACLWrite}, 1},
    {BLOCK_METADATA_END, 0, kSdbDontPerform, kSdbDontPerform, {nullptr, nullptr, nullptr, nullptr}, 1},
    {BLOCK_FILE_DATA, 1, kSdbStreamed, kSdbStreamed, {FileOpen, FileClose, FileRead, FileWrite}, 2},
    {BLOCK_EOF, 0, kSdbEnd, kSdbEnd, {nullptr, nullptr, nullptr, nullptr}, 0},
    {BLOCK_END_OF_SEARCH, 0, kSdbDontPerform, kSdbDontPerform, {nullptr, nullptr, nullptr, nullptr}, 0},
};

namespace {

using files::kFioClosed;
using files::kFioEyeCatcher;
using files::kStreamBlockBufMin;
using files::kStreamBlockCap;
using files::kStreamVersion;

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcAccess = 106;
constexpr int kRcBadArgument = 109;
constexpr int kRcBadHandle = 110;
constexpr int kRcShortWrite = 111;
// Serves in two directions: a mechanism's read returns it with its last bytes, and fioRead returns
// it to the caller once no row is left.
constexpr int kRcStreamEnd = 121;
constexpr int kRcAfterEof = 131;
// Covers an unknown block type, an unknown stream version and a buffered block longer than
// kStreamBlockCap.
constexpr int kRcUnknownBlock = 150;
constexpr int kRcShortObject = 165;
constexpr int kRcReadOnly = 907;
constexpr int kRcBusy = 933;
constexpr uint32_t kSysObjSpecialA = 0x200;
constexpr uint32_t kSysObjSpecialB = 0x10000;
constexpr int kMsgReadBadHandle = 20524;
constexpr int kMsgReadFailed = 20525;
constexpr int kMsgWriteBadHandle = 20526;
constexpr int kMsgUnknownBlock = 20527;
constexpr int kMsgCloseFailed = 20528;
constexpr int kMsgWriteFailed = 20529;
constexpr int kMsgGotoBadHandle = 20530;
constexpr int kMsgGotoStart = 20531;
constexpr int kMsgCloseBadHandle = 20532;
constexpr int kMsgNoSpace = 2048;
constexpr int kMsgQuota = 2628;

// Null means that the real functions are used. Only the pointer is held, so an installed table
// must outlive its use.
std::atomic<const files::streamCalls_t*> seam{nullptr};

// The fallback works entry by entry, so a table may replace one call and leave its other entries
// null.
template <typename F>
F pick(F fromSeam, F real) {
  return fromSeam != nullptr ? fromSeam : real;
}

// This wrapper and the ones below load the seam once and work on that copy, so the null test and
// the entry taken belong to the same table even if another one is installed meanwhile.
int callHlOpen(fileSpec_t* s, Attrib* a, uint16_t m, void* p, uint64_t* z, void** h) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->hlOpen : nullptr, HlOpen)(s, a, m, p, z, h);
}
int callHlClose(void* h) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->hlClose : nullptr, HlClose)(h);
}
int callCheckAccess(fileSpec_t* s, uint16_t m) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->checkAccess : nullptr, fioCheckFileAccess)(s, m);
}
int callMkDirPath(fileSpec_t* s, char* failed) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->mkDirPath : nullptr, fioMkDirPath)(s, failed);
}
int callGetAttrib(fileSpec_t* s, Attrib* a, int follow) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->getAttrib : nullptr, fioGetAttrib)(s, a, follow);
}
int callResetAttrib(fileSpec_t* s) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->resetAttrib : nullptr, fioResetAttrib)(s);
}
int callChgAttrib(fileSpec_t* s, Attrib* a) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->chgAttrib : nullptr, FIOChgAttrib)(s, a);
}
int callResetBackupDate(Attrib* a, fileSpec_t* s) {
  const files::streamCalls_t* c = seam.load();
  return pick(c ? c->resetBackupDate : nullptr, fioResetBackupDate)(a, s);
}

// The mechanism of a row: the seam's when one is installed for its type.
sdbMechanism_t mechOf(uint32_t row) {
  const files::streamCalls_t* c = seam.load();
  if (c != nullptr) {
    const sdbMechanism_t* m = nullptr;
    switch (sdbVector[row].blockType) {
      case BLOCK_ACL: m = &c->acl; break;
      case BLOCK_STRUCT_ACL: m = &c->structAcl; break;
      case BLOCK_FILE_DATA: m = &c->fileData; break;
      default: break;
    }
    // A seam mechanism counts only when it has an open function, and then it replaces the row's
    // mechanism as a whole. Handles made by one open are thus not passed to the other's read,
    // write or close.
    if (m != nullptr && m->open != nullptr) return *m;
  }
  return sdbVector[row].mech;
}

// The result is never null, so it can go straight into a %s argument or a std::string.
const char* nameOf(fileSpec_t* spec) {
  const char* name = spec != nullptr ? fmGetFullName(spec) : nullptr;
  return name != nullptr ? name : "";
}

// Mode 64 is in neither list because checkByMode turns it into 2 before the handle records it.
bool isReadMode(uint16_t mode) { return mode == 1 || mode == 8 || mode == 16 || mode == 128; }
bool isWriteMode(uint16_t mode) { return mode == 2 || mode == 4 || mode == 32 || mode == 256; }

uint16_t kindOf(const Attrib* attr) { return attr->type & kAttrKindMask; }
bool fileOrDevice(const Attrib* attr) {
  return kindOf(attr) == kAttrKindFile || kindOf(attr) == kAttrKindDevice;
}

// Null tells the open functions that the caller supplied no attributes; the zeroed copy in the
// handle must not be mistaken for real ones.
Attrib* attribOf(FIOHandle* h) { return (h->flags & kFioNoAttrib) ? nullptr : &h->attrib; }

// Shifts fix the byte order whatever the host's is, and byte stores need no alignment, which
// matters because the length starts at offset 1 of a header.
void putBE32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}
// The bytes are widened to uint32_t first: a byte of 0x80 or more shifted left by 24 as an int
// would run into the sign bit.
uint32_t getBE32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Writes 9 bytes: the type, then the length as 64 bits, high half first. A length of 300 gives the
// type followed by 00 00 00 00 00 00 01 2C. Callers make sure that 9 bytes are free.
void putBlockHeader(uint8_t* at, uint8_t type, uint64_t length) {
  at[0] = type;
  putBE32(at + 1, static_cast<uint32_t>(length >> 32));
  putBE32(at + 5, static_cast<uint32_t>(length));
}

// The block buffer holds at least need bytes afterwards; a buffer that is
// large enough stays.
int ensureBlockBuffer(FIOHandle* h, uint64_t need) {
  // Rounding up to the minimum lets later small blocks reuse the buffer. Old contents are not
  // carried over when the buffer is replaced, so this may only be called between blocks.
  need = std::max<uint64_t>(need, kStreamBlockBufMin);
  if (h->blockBuf != nullptr && h->blockBufSize >= need) return 0;
  // A null block freed is logged as an error: most handles never had one.
  if (h->blockBuf != nullptr) vltFree(h->blockBuf, __FILE__, __LINE__);
  // Cleared before the allocation, so that a failure leaves a null pointer with size 0 and the
  // next call tries again.
  h->blockBufSize = 0;
  h->blockBuf = static_cast<uint8_t*>(vltMalloc(need, __FILE__, __LINE__));
  if (h->blockBuf == nullptr) return kRcNoMemory;
  h->blockBufSize = need;
  return 0;
}

void freeBlockBuffer(FIOHandle* h) {
  if (h->blockBuf != nullptr) vltFree(h->blockBuf, __FILE__, __LINE__);
  h->blockBuf = nullptr;
  h->blockBufSize = 0;
  h->bufPos = 0;
}

// Closes the open block mechanism, if any, and forgets it.
int closeMechanism(FIOHandle* h) {
  int rc = 0;
  // The close function is found through vecPos, so this has to run before vecPos moves to another
  // row.
  if ((h->flags & kFioMechOpen) && h->mech != nullptr) {
    sdbMechanism_t m = mechOf(h->vecPos);
    if (m.close != nullptr) rc = m.close(h->mech);
  }
  // Forgotten even when the close failed, so that a later fioClose does not close the same
  // mechanism twice.
  h->mech = nullptr;
  h->flags &= ~kFioMechOpen;
  return rc;
}

// Rewinds only the parsing of the stream: the next fioWrite expects a version byte again, followed
// by a fresh header. The row, the open mechanism and the low-level handle stay as they are.
void fioResetHandleMarkers(FIOHandle* h) {
  if (h == nullptr) {
    if (TR_SDB) trPrintf(__FILE__, __LINE__, "fioResetHandleMarkers(): wrong parameter passed!\n");
    return;
  }
  h->flags &= ~(kFioVersionDone | kFioHeaderDone);
  h->dbPos = 0;
  h->SDHPos = 0;
}

bool validHandle(const FIOHandle* h) { return h != nullptr && h->eyeCatcher == kFioEyeCatcher; }

// ---- fioRead's steps --------------------------------------------------------

bool rowApplies(const FIOHandle* h, const sdbRow_t& row) {
  // BLOCK_METADATA_END is also a row that is not performed, so it ends up here as not applying;
  // openNextBlock gives it its special treatment.
  if (row.readOp == kSdbDontPerform) return false;
  uint32_t sysType = h->fileSpec->systemObjectType;
  // Only rows of scope 3 (none here) carry these system objects.
  if (sysType == kSysObjSpecialA) return row.objScope == 3 && row.blockType == 33;
  if (sysType == kSysObjSpecialB) return row.objScope == 3 && row.blockType == 37;
  // The scope ties a row to the kind of object: the file-data row has scope 1, so a directory
  // sends its metadata rows but no file data.
  switch (row.objScope) {
    case 0: return true;
    case 1: return fileOrDevice(&h->attrib);
    case 2: return kindOf(&h->attrib) == kAttrKindDirectory;
    default: return false;
  }
}

// Opened means that the row at vecPos has an open mechanism with bytes to send. Return means that
// the fioRead call ends now with the code in *rc.
enum class Walk { Opened, Return };

// Step 1: open the next row with bytes to send. Return sets *rc.
Walk openNextBlock(FIOHandle* h, uint8_t* buf, uint32_t* count,
                   sendMarkerState* sms, int* rc) {
  for (;;) {
    const sdbRow_t& row = sdbVector[h->vecPos];
    // The end row is not stepped over. If this call already produced bytes it returns 0, and the
    // next call lands here again with a count of 0 and gets the end code.
    if (row.readOp == kSdbEnd) {
      *rc = *count > 0 ? 0 : kRcStreamEnd;
      return Walk::Return;
    }
    if (!rowApplies(h, row)) {
      uint32_t sysType = h->fileSpec->systemObjectType;
      if (TR_SDB && (sysType == kSysObjSpecialA || sysType == kSysObjSpecialB))
        trPrintf(__FILE__, __LINE__, "fioRead(): Operation type set to DONT PERFORM\n");
      if (row.blockType == BLOCK_METADATA_END && sms->StreamProtocol != 0) {
        // The metadata part exists when its version byte went out, in this
        // call or an earlier one: a part that ended exactly at the end of the
        // previous buffer still gets its end block.
        if (h->flags & kFioVersionDone) {
          sms->bHasMetadata = 1;
          sms->MetadataMarker = 1;
          // Makes the data part start with a version byte of its own. Without a stream protocol
          // the flag stays set, and data follows the metadata in the same part.
          h->flags &= ~kFioVersionDone;
          // The 9 bytes fit because fioRead comes here only with more than 8 bytes free.
          putBlockHeader(buf + *count, BLOCK_METADATA_END, 0);
          *count += 9;
          h->vecPos++;
          sms->bMetadataDone = 1;
          *rc = 0;
          // Ending the call here keeps the end of the metadata and the start of the data in
          // separate buffers.
          return Walk::Return;
        }
        sms->bHasMetadata = 0;
        sms->bMetadataDone = 1;
      }
      h->vecPos++;
      continue;
    }
    if (TR_SDB)
      trPrintf(__FILE__, __LINE__, "fioRead(): Calling Open Mechanism for blocktype %d ...\n",
               row.blockType);
    sdbMechanism_t m = mechOf(h->vecPos);
    // The open function reports the number of bytes to send through remaining, so a value left
    // from the previous row must not survive.
    h->remaining = 0;
    h->mech = nullptr;
    int orc = m.open != nullptr ? m.open(h->fileSpec, attribOf(h), h->mode, &h->remaining, &h->mech,
                                         h->lowLevel)
                                : kRcBadArgument;
    // vecPos stays on the failed row, so another fioRead would try the same open again.
    if (orc != 0) {
      h->mech = nullptr;
      *rc = orc;
      return Walk::Return;
    }
    // An empty file therefore produces no file-data block at all; on the restoring side fioClose
    // creates the file when no block has done so.
    if (h->remaining == 0) {
      // Nothing to send; a mechanism that made a handle all the same gets it freed.
      if (h->mech != nullptr && m.close != nullptr) m.close(h->mech);
      h->mech = nullptr;
      h->vecPos++;
      continue;
    }
    // A buffered block is held in memory as a whole, hence the cap. The test comes before the
    // version byte is put out, so a refused block adds nothing to the buffer.
    if (row.readOp == kSdbBuffered && h->remaining > kStreamBlockCap) {
      if (m.close != nullptr) m.close(h->mech);
      h->mech = nullptr;
      *rc = kRcUnknownBlock;
      return Walk::Return;
    }
    if (row.streamType == 2) sms->bHasData = 1;
    h->flags |= kFioMechOpen;
    // Written only once a row is known to have bytes, so an object with nothing to send produces
    // no version byte. Later rows of the same part find the flag set and add only their header.
    if (!(h->flags & kFioVersionDone)) {
      buf[(*count)++] = kStreamVersion;
      h->flags |= kFioVersionDone;
      if (row.streamType == 2) sms->DataMarker = 1;
      if (TR_SDB)
        trPrintf(__FILE__, __LINE__, "fioRead() %s : Constructing Data Main Header version %d\n",
                 row.streamType == 2 ? "STREAM_DATA" : "STREAM_METADATA", kStreamVersion);
    }
    return Walk::Opened;
  }
}

// Step 2. *finished when the block is done; else a nonzero *rc ends the call.
int readStreamed(FIOHandle* h, uint8_t* buf, uint32_t bufLen, uint32_t* count, bool* finished,
                 bool* bufferFull) {
  const sdbRow_t& row = sdbVector[h->vecPos];
  // The header goes out once, with the full length announced by the open, and the data then
  // follows over as many calls as it takes.
  if (!(h->flags & kFioHeaderDone)) {
    putBlockHeader(buf + *count, row.blockType, h->remaining);
    *count += 9;
    h->flags |= kFioHeaderDone;
    h->processed = 0;
    // With no room left, a read of 0 bytes would return got == 0, which the test at the end takes
    // for the end of the block. The call stops here instead and the data starts in the next
    // buffer.
    if (*count == bufLen) {
      *bufferFull = true;
      return 0;
    }
  }
  // The minimum is taken in 64 bits before narrowing: a remaining of 0x100000000 cast first would
  // become 0 and end the block early.
  uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(bufLen - *count, h->remaining));
  uint32_t got = 0;
  sdbMechanism_t m = mechOf(h->vecPos);
  int rc = m.read(h->mech, buf + *count, want, &got);
  if (rc != 0 && rc != kRcStreamEnd) {
    if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgReadFailed, row.blockType, rc);
    return rc;
  }
  // A mechanism that claims more than it was asked for would otherwise make the unsigned remaining
  // wrap around.
  got = std::min(got, want);
  h->remaining -= got;
  h->processed += got;
  *count += got;
  // A read that yields nothing also finishes the block, as repeating it could loop without
  // progress; finishBlock traces any bytes still outstanding.
  if (h->remaining == 0 || got == 0 || rc == kRcStreamEnd) *finished = true;
  return 0;
}

// Step 3.
int readBuffered(FIOHandle* h, uint8_t* buf, uint32_t bufLen, uint32_t* count, bool* finished) {
  const sdbRow_t& row = sdbVector[h->vecPos];
  // A flag not set means that the previous chunk is used up. One row may send several blocks this
  // way, each with its own header, until the mechanism reports the end or returns nothing.
  if (!(h->flags & kFioHeaderDone)) {
    if (h->remaining > kStreamBlockCap) return kRcUnknownBlock;
    int rc = ensureBlockBuffer(h, h->remaining);
    if (rc != 0) return rc;
    // Asks for the whole buffer, not just the announced length. For a second chunk remaining is
    // already 0, and the buffer size is what bounds the read.
    uint32_t want = static_cast<uint32_t>(h->blockBufSize);
    uint32_t got = 0;
    sdbMechanism_t m = mechOf(h->vecPos);
    rc = m.read(h->mech, h->blockBuf, want, &got);
    if (rc != 0 && rc != kRcStreamEnd) {
      if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgReadFailed, row.blockType, rc);
      return rc;
    }
    // The end is remembered in the handle because the last chunk may still need several calls to
    // drain before the block can be finished.
    if (rc == kRcStreamEnd)
      h->flags |= kFioBufferedEnd;
    else
      h->flags &= ~kFioBufferedEnd;
    // From here on remaining counts the bytes waiting in blockBuf, no longer the length announced
    // by the open.
    h->remaining = std::min(got, want);
    h->processed = 0;
    h->bufPos = 0;
    if (h->remaining == 0) {
      *finished = true;
      return 0;
    }
    // Put out after the read, because only now is the true length of the chunk known.
    putBlockHeader(buf + *count, row.blockType, h->remaining);
    *count += 9;
    h->flags |= kFioHeaderDone;
  }
  // With a 100-byte output buffer and a first chunk of 300 bytes, the version and header take 10,
  // so 90 bytes go out now and 210 stay. The next call continues at bufPos 90 without a new
  // header.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bufLen - *count, h->remaining));
  memcpy(buf + *count, h->blockBuf + h->bufPos, n);
  h->bufPos += n;
  h->remaining -= n;
  h->processed += n;
  *count += n;
  if (h->remaining == 0) {
    h->flags &= ~kFioHeaderDone;
    if (h->flags & kFioBufferedEnd) *finished = true;
  }
  return 0;
}

// Step 4.
int finishBlock(FIOHandle* h) {
  const sdbRow_t& row = sdbVector[h->vecPos];
  if (TR_SDB)
    trPrintf(__FILE__, __LINE__,
             "fioRead(): Mechanism for block type %d processed %lu.%lu byte(s) of data with %lu.%lu "
             "bytes remaining.\n",
             row.blockType, static_cast<unsigned long>(h->processed >> 32),
             static_cast<unsigned long>(h->processed & 0xFFFFFFFF),
             static_cast<unsigned long>(h->remaining >> 32),
             static_cast<unsigned long>(h->remaining & 0xFFFFFFFF));
  sdbMechanism_t m = mechOf(h->vecPos);
  int rc = m.close != nullptr ? m.close(h->mech) : 0;
  if (h->remaining != 0) {
    if (TR_SDB)
      trPrintf(__FILE__, __LINE__, "fioRead(): closed mechanism (%d) with %lu.%lu bytes remaining.\n",
               row.blockType, static_cast<unsigned long>(h->remaining >> 32),
               static_cast<unsigned long>(h->remaining & 0xFFFFFFFF));
    h->remaining = 0;
  }
  // The state is cleared before rc is examined, so fioClose does not close this mechanism again.
  // The row advances only after a successful close.
  h->mech = nullptr;
  h->flags &= ~(kFioMechOpen | kFioHeaderDone | kFioBufferedEnd);
  if (rc != 0) return rc;
  h->vecPos++;
  return 0;
}

// ---- fioWrite's steps -------------------------------------------------------

int takeVersion(FIOHandle* h, uint8_t version) {
  // The version decides how headers are cut up: version 1 has a 4-byte length (5 bytes with the
  // type), later ones an 8-byte length (9 bytes). Versions 4 and 5 may also carry one 11-byte data
  // header, which writeLoop recognizes by its first byte.
  switch (version) {
    case 1: h->hdrLen = 5; h->dataHdrLen = 0; break;
    case 2:
    case 3: h->hdrLen = 9; h->dataHdrLen = 0; break;
    case 4:
    case 5: h->hdrLen = 9; h->dataHdrLen = 11; break;
    default: {
      char* text = nullptr;
      nlLogMessage(text, kMsgUnknownBlock, nameOf(h->fileSpec), version);
      vltFree(text, __FILE__, __LINE__);
      return kRcUnknownBlock;
    }
  }
  h->streamVersion = version;
  h->flags |= kFioVersionDone;
  memset(h->dbHdr, 0, sizeof h->dbHdr);
  return 0;
}

// The fields serve the trace only; parsing does not depend on them. The checksum starts at the
// odd-aligned offset 6 and is therefore put together byte by byte.
void traceDataHeader(const FIOHandle* h) {
  if (!TR_SDB) return;
  const uint8_t* d = h->dataHdr;
  trPrintf(__FILE__, __LINE__,
           "fioWrite(): on DATA Restore fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encr: "
           "%#2.2x, checksum: %#8.8x DataMainHdr %d\n",
           d[1], d[4], d[5], d[2], d[3], getBE32(d + 6), d[10]);
}

// A complete block header selects its row: 0, or the call's code.
int takeBlockHeader(FIOHandle* h) {
  uint8_t type = h->dbHdr[0];
  uint32_t sysType = h->fileSpec->systemObjectType;
  // For these two kinds of system object the type byte is disregarded and the block's bytes go to
  // the file-data mechanism.
  if (sysType == kSysObjSpecialA || sysType == kSysObjSpecialB) type = BLOCK_FILE_DATA;
  int row = SearchVector(type);
  if (row < 0) {
    char* text = nullptr;
    nlLogMessage(text, kMsgUnknownBlock, nameOf(h->fileSpec), type);
    vltFree(text, __FILE__, __LINE__);
    if (TR_SDB) trPrintf(__FILE__, __LINE__, "fioWrite(): Unknown block type\n");
    return kRcUnknownBlock;
  }
  // Consecutive blocks of the same row share one open mechanism. It is closed only when the row
  // changes, and before vecPos is overwritten, since closeMechanism needs the old row.
  if ((h->flags & kFioMechOpen) && static_cast<uint32_t>(row) != h->vecPos) {
    uint8_t oldType = sdbVector[h->vecPos].blockType;
    int rc = closeMechanism(h);
    if (rc != 0) {
      if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgCloseFailed, oldType, rc);
      return rc;
    }
  }
  // With a 9-byte header, length bytes 00 00 00 01 00 00 00 02 give 0x100000002; with a 5-byte
  // header only the first four of them exist.
  uint64_t length = h->hdrLen == 5 ? getBE32(h->dbHdr + 1)
                                   : (uint64_t{getBE32(h->dbHdr + 1)} << 32) | getBE32(h->dbHdr + 5);
  // The length comes from the peer: a buffered block is gathered whole, so it
  // may not ask for more than the cap.
  if (sdbVector[row].writeOp == kSdbBuffered && length > kStreamBlockCap) {
    if (TR_SDB)
      trPrintf(__FILE__, __LINE__, "fioWrite(): block type %d announces %llu bytes, above the cap.\n",
               type, static_cast<unsigned long long>(length));
    return kRcUnknownBlock;
  }
  h->vecPos = static_cast<uint32_t>(row);
  h->remaining = length;
  h->processed = 0;
  // Ready to gather the next header. A dbPos above 0 but below hdrLen later tells restoredShort
  // that the stream broke off inside a header.
  h->dbPos = 0;
  h->flags |= kFioHeaderDone;
  if (sdbVector[row].writeOp == kSdbBuffered) {
    // Sized at every block: a mechanism still open from an earlier block of
    // the same row may be followed by a larger one.
    int rc = ensureBlockBuffer(h, length);
    if (rc != 0) return rc;
    h->bufPos = 0;
  }
  return 0;
}

// Opens on the first bytes of a row and does nothing while the mechanism stays open, so it may be
// called for every piece of a block.
int openForWrite(FIOHandle* h) {
  if (h->flags & kFioMechOpen) return 0;
  sdbMechanism_t m = mechOf(h->vecPos);
  h->mech = nullptr;
  int rc = m.open != nullptr
               ? m.open(h->fileSpec, attribOf(h), h->mode, nullptr, &h->mech, h->lowLevel)
               : kRcBadArgument;
  if (rc != 0) {
    h->mech = nullptr;
    return rc;
  }
  h->flags |= kFioMechOpen;
  return 0;
}

// Traces the failure and hands the code back unchanged, so that callers can return it in one step.
int writeFailed(FIOHandle* h, int rc) {
  if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgWriteFailed, sdbVector[h->vecPos].blockType, rc);
  return rc;
}

// The block's bytes: *used advances by what was consumed.
int consumeBlockBytes(FIOHandle* h, uint8_t* buf, uint32_t n, uint32_t* used) {
  const sdbRow_t& row = sdbVector[h->vecPos];
  switch (row.writeOp) {
    // The bytes are counted but dropped, which keeps the parser in step with the next header.
    case kSdbDontPerform:
      *used += n;
      h->remaining -= n;
      h->processed += n;
      break;
    case kSdbStreamed: {
      int rc = openForWrite(h);
      if (rc != 0) return writeFailed(h, rc);
      // An empty block has still opened its mechanism by now, so a file-data block of length 0
      // creates the file.
      if (n == 0) break;
      // A partial write is accepted: only what was taken is counted, and writeLoop offers the rest
      // again.
      uint32_t written = 0;
      rc = mechOf(h->vecPos).write(h->mech, buf, n, &written);
      if (rc != 0) return writeFailed(h, rc);
      // A mechanism that takes nothing would have us loop for ever.
      if (written == 0 || written > n) return kRcShortWrite;
      *used += written;
      h->remaining -= written;
      h->processed += written;
      break;
    }
    case kSdbBuffered: {
      int rc = openForWrite(h);
      if (rc != 0) return writeFailed(h, rc);
      // The copy stays inside the buffer because takeBlockHeader sized it for the block's whole
      // length and n never exceeds what remains of that length.
      memcpy(h->blockBuf + h->bufPos, buf, n);
      h->bufPos += n;
      *used += n;
      h->remaining -= n;
      h->processed += n;
      // The mechanism sees the block in one piece, after its last byte has arrived. An empty block
      // leaves bufPos at 0 and is not written.
      if (h->remaining == 0 && h->bufPos > 0) {
        uint32_t written = 0;
        rc = mechOf(h->vecPos).write(h->mech, h->blockBuf, h->bufPos, &written);
        if (rc != 0) {
          char* text = nullptr;
          if (rc == 197) nlLogMessage(text, kMsgNoSpace, nameOf(h->fileSpec));
          if (rc == 288) nlLogMessage(text, kMsgQuota, nameOf(h->fileSpec));
          vltFree(text, __FILE__, __LINE__);
          return writeFailed(h, rc);
        }
        // Unlike a streamed block, a buffered one has to be taken whole; there is no second
        // attempt for a rest.
        if (written < h->bufPos) return kRcShortWrite;
        h->bufPos = 0;
      }
      break;
    }
    default:
      break;
  }
  // The block is complete, so writeLoop reads the next byte as the start of a header.
  if (h->remaining == 0) h->flags &= ~kFioHeaderDone;
  return 0;
}

int writeLoop(FIOHandle* h, uint8_t* buf, uint32_t bufLen, uint32_t* used) {
  // kFioHeaderDone selects what the next bytes are: a header when clear, block contents when set.
  // The loop ends when the buffer is used up at a point where more input is needed, or on an
  // error.
  for (;;) {
    uint32_t left = bufLen - *used;
    // Nothing may follow the end block: an exhausted buffer is a normal return, while a single
    // further byte is an error.
    if ((h->flags & kFioHeaderDone) && sdbVector[h->vecPos].blockType == BLOCK_EOF) {
      if (left == 0) return 0;
      if (TR_SDB)
        trPrintf(__FILE__, __LINE__,
                 "fioWrite(): Unrecoverable error: %d Bytes left in receive buffer with a BLOCK_EOF "
                 "sdb type.\n\n",
                 static_cast<int>(left));
      return kRcAfterEof;
    }
    if (!(h->flags & kFioHeaderDone)) {
      if (left == 0) return 0;
      // Past the raw range of a partial-file restore no header can follow.
      if (h->hdrLen == 0) return kRcAfterEof;
      // A data header is accepted only at a header boundary, or when one is already partly
      // gathered. Once SDHPos reaches dataHdrLen neither condition holds, so a second one is not
      // taken until fioResetHandleMarkers sets SDHPos back to 0.
      if (h->dataHdrLen != 0 &&
          ((h->SDHPos > 0 && h->SDHPos < h->dataHdrLen) ||
           (h->SDHPos == 0 && h->dbPos == 0 && buf[*used] == files::kStreamDataHdrMark))) {
        // If only 4 of the 11 bytes are in this buffer, SDHPos stops at 4 and the next call asks
        // for the other 7.
        uint32_t n = std::min<uint32_t>(left, h->dataHdrLen - h->SDHPos);
        memcpy(h->dataHdr + h->SDHPos, buf + *used, n);
        h->SDHPos += n;
        *used += n;
        if (h->SDHPos < h->dataHdrLen) {
          if (TR_SDB)
            trPrintf(__FILE__, __LINE__,
                     "fioWrite(): Write buffer is full, Stream Data block header is incomplete, %d "
                     "byte(s) left to process, returning\n",
                     static_cast<int>(h->dataHdrLen - h->SDHPos));
          return 0;
        }
        traceDataHeader(h);
        continue;
      }
      // Gathered in the handle in the same way, since a block header too may be split between two
      // buffers.
      uint32_t n = std::min<uint32_t>(left, h->hdrLen - h->dbPos);
      memcpy(h->dbHdr + h->dbPos, buf + *used, n);
      h->dbPos += n;
      *used += n;
      if (h->dbPos < h->hdrLen) {
        if (TR_SDB)
          trPrintf(__FILE__, __LINE__,
                   "fioWrite(): Write buffer is full, Datablock header is incomplete, %d byte(s) "
                   "left to process, returning\n",
                   static_cast<int>(h->hdrLen - h->dbPos));
        return 0;
      }
      int rc = takeBlockHeader(h);
      if (rc != 0) return rc;
      // Goes back to the top, where left-over bytes are checked, before any mechanism is looked
      // for: the end row has none.
      if (sdbVector[h->vecPos].blockType == BLOCK_EOF) continue;
    }
    // An ACL block needs the file it applies to.
    uint8_t type = sdbVector[h->vecPos].blockType;
    // The file-data mechanism creates the file itself when it opens, so the pending creation is
    // dropped. kFioFileDataSeen later tells restoredShort that file data did arrive.
    if (type == BLOCK_FILE_DATA) {
      h->flags &= ~kFioNotCreated;
      h->flags |= kFioFileDataSeen;
    } else if (type != BLOCK_METADATA_END && (h->flags & kFioNotCreated) &&
               ((h->flags & kFioNoAttrib) || kindOf(&h->attrib) == kAttrKindFile)) {
      int rc = MakeEmptyFile(h);
      if (rc != 0) return rc;
      h->flags &= ~kFioNotCreated;
    }
    // Computed anew because header bytes may have been consumed since the top of the loop.
    left = bufLen - *used;
    // A block of length 0 goes on even with an empty buffer, so that its mechanism is opened and
    // its header flag cleared in this call.
    if (h->remaining > 0 && left == 0) return 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, h->remaining));
    int rc = consumeBlockBytes(h, buf + *used, n, used);
    if (rc != 0) return rc;
  }
}

}  // namespace

// ---- Entry points -------------------------------------------------------------

int SearchVector(uint8_t blockType) {
  // Returns the first matching row or -1. The sentinel is tested first, so BLOCK_END_OF_SEARCH
  // itself is not found either.
  for (int row = 0; row < kSdbRows; row++) {
    if (sdbVector[row].blockType == BLOCK_END_OF_SEARCH) return -1;
    if (sdbVector[row].blockType == blockType) return row;
  }
  return -1;
}

// Opens and closes the file-data mechanism without writing a byte. It uses a local mechanism
// handle, so h->mech and kFioMechOpen, which may belong to another block, are left alone.
int MakeEmptyFile(FIOHandle* h) {
  int row = SearchVector(BLOCK_FILE_DATA);
  sdbMechanism_t m = mechOf(static_cast<uint32_t>(row));
  void* mech = nullptr;
  int rc = m.open(h->fileSpec, attribOf(h), h->mode, nullptr, &mech, h->lowLevel);
  if (rc != 0) return rc;
  return mech != nullptr ? m.close(mech) : 0;
}

namespace {

// Whether a read open of the object answers what the read-access check
// before it would: a regular file under the record's own name, the
// check not replaced, and a real user id of root, for which the check (made
// with the real ids) passes for every object that exists. Then the open
// goes first and the check runs only when the open fails, for its answer,
// so that a read that succeeds costs no second look-up of the name. The
// real user id never changes in this program (only the effective one is
// raised and dropped), so it is asked once; for any other real user the
// check stays before the open, whatever the effective ids are meanwhile.
bool accessLeftToOpen(const fileSpec_t* spec, const Attrib* attr) {
  static const bool realRoot = getuid() == 0;
  const files::streamCalls_t* c = seam.load();
  return realRoot && (c == nullptr || c->checkAccess == nullptr) &&
         kindOf(attr) == kAttrKindFile && spec->deltaSent != 1;
}

// Step 2 of fioOpen. *granted when mode 64 made the object writable;
// *checkAfter when the read-access check waits for the open's failure.
int checkByMode(fileSpec_t* spec, Attrib*& attr, Attrib* local, uint16_t& mode, Attrib* saved,
                bool* granted, bool* checkAfter) {
  // Both attr and mode are references that the caller goes on using: modes 1 and 8 may point attr
  // at the caller's local copy, and mode 64 becomes 2.
  switch (mode) {
    case 1:
    case 8: {
      if (attr == nullptr) {
        int rc = callGetAttrib(spec, local, 1);
        if (rc != 0) return rc;
        attr = local;
      }
      if (accessLeftToOpen(spec, attr)) {
        *checkAfter = true;
        return 0;
      }
      return callCheckAccess(spec, 4);
    }
    case 2: {
      if (attr != nullptr && fileOrDevice(attr)) {
        // Only a refusal or a busy object stops the open here. Other codes, such as not found,
        // pass, because fioOpen can still create the directories and the file.
        int rc = callCheckAccess(spec, 2);
        if (rc == kRcAccess || rc == kRcReadOnly) return kRcAccess;
        if (rc == kRcBusy) return rc;
      }
      return 0;
    }
    case 4: {
      fmSetNameSpace(spec, 2);
      // The create refuses a name that exists (O_EXCL, and mknod, give
      // EEXIST: 108) without a look at the name before it.
      return 0;
    }
    case 16:
    case 32: {
      clientOptions* opts = optGetThreadOptionP();
      if (opts == nullptr || opts->dmSessionId <= 0) {
        if (TR_SDB)
          trPrintf(__FILE__, __LINE__, "fioOpen(): mode %d without a data-management session.\n",
                   mode);
        return kRcBadArgument;
      }
      return 0;
    }
    case 64: {
      // From here on the object is handled as in mode 2. If access is denied, the attributes are
      // saved, reset and the check repeated; if it still fails, the saved ones are put back at
      // once.
      mode = 2;
      bool covered = attr != nullptr && (fileOrDevice(attr) || (files::kMode64Directories &&
                                                                kindOf(attr) == kAttrKindDirectory));
      if (!covered) return 0;
      int rc = callCheckAccess(spec, 2);
      if (rc == kRcBusy) return rc;
      // Only a denied access calls for the reset; success and all codes other than busy leave the
      // decision to the open.
      if (rc != kRcAccess) return 0;
      if (callGetAttrib(spec, saved, 0) != 0) return kRcAccess;
      if (callResetAttrib(spec) != 0) return kRcAccess;
      *granted = true;
      if (callCheckAccess(spec, 2) != 0) {
        callChgAttrib(spec, saved);
        *granted = false;
        return kRcAccess;
      }
      return 0;
    }
    default:
      return 0;
  }
}

int mkDirsAndRetry(fileSpec_t* spec, FIOHandle* h, void* pfrInfo, uint64_t* size) {
  // Works on a duplicate, because the name is cut down to the parent directory while the caller's
  // spec has to keep naming the file.
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return kRcNoMemory;
  std::string full = nameOf(spec);
  // For "/data/new/a.txt" the cut is at 9, leaving "/data/new". A name without a delimiter, or
  // with its only one in front, gives an empty string.
  size_t cut = full.rfind(spec->dirDelimiter);
  fmSetFileName(copy, cut == std::string::npos ? "" : full.substr(0, cut).c_str());
  int rc = callMkDirPath(copy, nullptr);
  fmDeleteFileSpec(copy);
  if (rc != 0) return rc;
  return callHlOpen(spec, attribOf(h), h->mode, pfrInfo, size, &h->lowLevel);
}

}  // namespace

int fioOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, void* pfrInfo, void** handle) {
  if (handle == nullptr || spec == nullptr) return kRcBadArgument;
  // A handle passed in is reused: only its stream markers are reset and nothing is opened. For a
  // new object the caller must therefore set *handle to null first.
  if (*handle != nullptr) {
    auto* h = static_cast<FIOHandle*>(*handle);
    if (!validHandle(h)) return kRcBadHandle;
    fioResetHandleMarkers(h);
    return 0;
  }
  if (TR_SDB)
    trPrintf(__FILE__, __LINE__, "fioOpen(%s)\n----S t a r t  S D B  T r a c e ----\n\n",
             nameOf(spec));
  // These two outlive checkByMode because attr may point to local afterwards, and saved is needed
  // on each failure path below.
  Attrib local{};
  Attrib saved{};
  bool granted = false;
  bool checkAfter = false;
  int rc = checkByMode(spec, attr, &local, mode, &saved, &granted, &checkAfter);
  if (rc != 0) return rc;

  auto* h = static_cast<FIOHandle*>(vltCalloc(1, sizeof(FIOHandle), __FILE__, __LINE__));
  if (h == nullptr) {
    // Once mode 64 has changed the object's attributes, every failing exit has to put them back,
    // here and after the open.
    if (granted) callChgAttrib(spec, &saved);
    return kRcNoMemory;
  }
  h->eyeCatcher = kFioEyeCatcher;
  h->mode = mode;
  h->splitStream = 1;
  h->flags = kFioNotCreated;
  // The handle keeps the caller's pointer, so spec must stay valid until fioClose has returned.
  // The attributes are copied below.
  h->fileSpec = spec;
  if (attr != nullptr)
    h->attrib = *attr;
  else
    h->flags |= kFioNoAttrib;
  if (granted) h->savedAttrib = saved;

  uint64_t size = 0;
  rc = callHlOpen(spec, attribOf(h), mode, pfrInfo, &size, &h->lowLevel);
  // A missing directory is made only when writing, and the open is repeated just once.
  if (rc == kRcNotFound && (mode == 2 || mode == 4)) rc = mkDirsAndRetry(spec, h, pfrInfo, &size);
  if (rc != 0 && checkAfter) {
    // The check's answer comes first, as when it ran before the open.
    int checked = callCheckAccess(spec, 4);
    if (checked != 0) rc = checked;
  }
  if (rc == 0) {
    h->flags |= kFioLowLevelOpen;
    *handle = h;
    return 0;
  }
  if (granted) callChgAttrib(spec, &saved);
  // Marked closed before the release, as in fioClose, so the memory no longer carries the mark of
  // a live handle.
  h->eyeCatcher = kFioClosed;
  vltFree(h, __FILE__, __LINE__);
  *handle = nullptr;
  return rc;
}

int fioRead(void* handle, uint8_t* buf, uint32_t bufLen, uint32_t* bytesRead, sendMarkerState* sms) {
  auto* h = static_cast<FIOHandle*>(handle);
  // Cleared before the checks, so an early error return does not leave an old count with the
  // caller.
  if (bytesRead != nullptr) *bytesRead = 0;
  if (!validHandle(h)) {
    if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgReadBadHandle, handle);
    return kRcBadHandle;
  }
  if (!isReadMode(h->mode)) return kRcAccess;
  if (buf == nullptr || bytesRead == nullptr || sms == nullptr) return kRcBadArgument;
  uint32_t count = 0;
  int rc = 0;
  // A block header takes 9 bytes, so a tail of 8 or fewer is left unused, even in the middle of a
  // block. A buffer below 10 bytes cannot start a part: the call returns 0 with no bytes, and a
  // caller that loops on that makes no progress.
  while (bufLen - count > 8) {
    // A part starts with its version byte and a block header: 10 bytes.
    if (!(h->flags & (kFioVersionDone | kFioMechOpen)) && bufLen - count < 10) break;
    if (!(h->flags & kFioMechOpen)) {
      if (openNextBlock(h, buf, &count, sms, &rc) == Walk::Return) break;
    }
    bool finished = false;
    bool full = false;
    rc = sdbVector[h->vecPos].readOp == kSdbStreamed
             ? readStreamed(h, buf, bufLen, &count, &finished, &full)
             : readBuffered(h, buf, bufLen, &count, &finished);
    if (rc != 0 || full) break;
    // Moves on to the next row, whose block may then share the rest of this buffer.
    if (finished) {
      rc = finishBlock(h);
      if (rc != 0) break;
    }
  }
  *bytesRead = count;
  return rc;
}

int fioWrite(void* handle, uint8_t* buf, uint32_t bufLen, uint32_t* bytesWritten) {
  auto* h = static_cast<FIOHandle*>(handle);
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (h == nullptr) {
    if (TR_SDB) trPrintf(__FILE__, __LINE__, "fioWrite(): handleP == NULL.\n");
    return kRcBadHandle;
  }
  if (!validHandle(h)) {
    if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgWriteBadHandle, handle);
    return kRcBadHandle;
  }
  if (!isWriteMode(h->mode)) return kRcAccess;
  if (buf == nullptr && bufLen > 0) return kRcBadArgument;
  uint32_t used = 0;
  int rc = 0;
  // The first byte of a part is its version. It counts as consumed, so used is already 1 when
  // writeLoop starts.
  if (!(h->flags & kFioVersionDone)) {
    if (bufLen == 0) return 0;
    rc = takeVersion(h, buf[used++]);
  }
  if (rc == 0) rc = writeLoop(h, buf, bufLen, &used);
  // Set on failure too, and tells the caller how far into the buffer parsing had come.
  if (bytesWritten != nullptr) *bytesWritten = used;
  return rc;
}

int fioGotoStart(void* handle) {
  auto* h = static_cast<FIOHandle*>(handle);
  if (!validHandle(h)) {
    if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgGotoBadHandle, handle);
    return kRcBadHandle;
  }
  if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgGotoStart, nameOf(h->fileSpec));
  // The result is not used: everything is read again from the first row.
  closeMechanism(h);
  if (h->flags & kFioLowLevelOpen) {
    // Flag and pointer are cleared before the close, so that after a failure fioClose does not
    // close the low-level handle again.
    h->flags &= ~kFioLowLevelOpen;
    void* low = h->lowLevel;
    h->lowLevel = nullptr;
    int rc = callHlClose(low);
    if (rc != 0) return rc;
  }
  // remaining only serves as a place for the size and is set back to 0 below; openNextBlock fills
  // it for each row.
  int rc = callHlOpen(h->fileSpec, attribOf(h), h->mode, nullptr, &h->remaining, &h->lowLevel);
  if (rc != 0) return rc;
  h->vecPos = 0;
  h->flags &= ~(kFioMechOpen | kFioVersionDone | kFioHeaderDone | kFioBufferedEnd);
  h->remaining = 0;
  h->dbPos = 0;
  freeBlockBuffer(h);
  h->flags |= kFioLowLevelOpen;
  return 0;
}

// Puts the handle in the state it would have after a version byte and a file-data header of the
// given length, so that fioWrite takes raw bytes at once. With length 4096, the first 4096 bytes
// are written and any further byte gets kRcAfterEof, because hdrLen is 0. It has to run before the
// first fioWrite.
void fioPrepareForPFR(void* handle, uint64_t length) {
  auto* h = static_cast<FIOHandle*>(handle);
  if (!validHandle(h)) return;
  h->flags |= kFioVersionDone | kFioHeaderDone;
  h->hdrLen = 0;
  h->dbPos = 0;
  h->vecPos = static_cast<uint32_t>(SearchVector(BLOCK_FILE_DATA));
  h->remaining = length;
  h->processed = 0;
  h->dbHdr[0] = BLOCK_FILE_DATA;
}

namespace {

// Whether a restored object got less than its stream and its attributes
// announced: a block (other than the end block) or a header cut short, or a
// regular file of nonzero size without any file-data block. The stream
// writes file data only through blocks whose header says their length, so
// compressed, encrypted and sparse objects are measured alike.
bool restoredShort(const FIOHandle* h) {
  if (h->dbPos > 0 && h->dbPos < h->hdrLen) return true;
  if (h->SDHPos > 0 && h->SDHPos < h->dataHdrLen) return true;
  // The end block is left out because a length in its header is stored in remaining but no bytes
  // are ever taken for it.
  if ((h->flags & kFioHeaderDone) && h->remaining > 0 &&
      sdbVector[h->vecPos].blockType != BLOCK_EOF)
    return true;
  // Without attributes there is no size to compare with. Once a file-data block has been seen, the
  // test above has already judged whether it was complete.
  if (h->flags & (kFioNoAttrib | kFioFileDataSeen)) return false;
  // A regular file of size 500 whose stream held only an ACL block is caught here.
  return kindOf(&h->attrib) == kAttrKindFile &&
         (h->attrib.type & kAttrPlaceMask) != kAttrPlaceSymLink && h->attrib.size > 0;
}

}  // namespace

int fioClose(void* handle) {
  auto* h = static_cast<FIOHandle*>(handle);
  if (!validHandle(h)) {
    if (TR_SDB) trNlsPrintf(__FILE__, __LINE__, kMsgCloseBadHandle, handle);
    return kRcBadHandle;
  }
  bool writing = isWriteMode(h->mode);
  const bool shortObject = (h->mode == 2 || h->mode == 4) && restoredShort(h);
  if (shortObject && TR_SDB)
    trPrintf(__FILE__, __LINE__,
             "fioClose(): '%s' is short: %llu byte(s) of block type %d still to come.\n",
             nameOf(h->fileSpec), static_cast<unsigned long long>(h->remaining),
             sdbVector[h->vecPos].blockType);
  // The file-data mechanism completes a restored file when it closes (the
  // trailing hole, times, owner, mode): its failure is the close's.
  int mechRc = closeMechanism(h);
  // Closing a mechanism after reading completes nothing on disk, so its code does not become the
  // result.
  if (!writing) mechRc = 0;
  if (TR_SDB) trPrintf(__FILE__, __LINE__, "fioClose()----E n d  S D B  T r a c e---- \n\n");
  int rc = 0;
  // Still set when no block created the object, as with an empty file that sent no data. This runs
  // before the low-level close because MakeEmptyFile passes lowLevel on.
  if ((h->mode == 2 || h->mode == 4) && (h->flags & kFioNotCreated) &&
      ((h->flags & kFioNoAttrib) || fileOrDevice(&h->attrib))) {
    rc = MakeEmptyFile(h);
    h->flags &= ~kFioNotCreated;
  }
  if (h->flags & kFioLowLevelOpen) {
    int lrc = callHlClose(h->lowLevel);
    h->lowLevel = nullptr;
    h->flags &= ~kFioLowLevelOpen;
    if (lrc != 0) rc = lrc;
  }
  // The order of precedence is: a short object over all else, then the low-level close, then the
  // creation of the empty file, and last the mechanism's close.
  if (rc == 0) rc = mechRc;
  if (shortObject) rc = kRcShortObject;
  h->eyeCatcher = kFioClosed;
  // Done after the low-level close, when this handle no longer reads from the file and cannot move
  // the access date again.
  if ((h->mode == 1 || h->mode == 8) && !(h->flags & kFioNoAttrib) &&
      kindOf(&h->attrib) == kAttrKindFile) {
    clientOptions* opts = optGetThreadOptionP();
    if (opts != nullptr && opts->preserveLastAccessDate != 0 &&
        h->fileSpec->fsBasicType != files::kFsBasicTypeNoAtime)
      callResetBackupDate(&h->attrib, h->fileSpec);
  }
  freeBlockBuffer(h);
  vltFree(h, __FILE__, __LINE__);
  return rc;
}

// Null brings back the real functions. Mechanisms are looked up again at each step, so a table
// should be changed only while no handle is open; otherwise one table's open could be paired with
// another's close.
void files::setStreamCalls(const streamCalls_t* calls) { seam.store(calls); }
