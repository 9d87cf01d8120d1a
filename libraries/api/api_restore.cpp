// Restore and retrieve through the library: the request for a list of
// objects, the search for each object in the server's stream, and its data
// poured into the caller's buffers with the framing taken off, deciphered
// and expanded; what does not fit waits for the next call.
//
// ObjRtrvPartial (0x49), 10 + 24 bytes an object: 4 kind, 5 mount wait, 6
// list offset (0), 8 list length, then per object its id (high, low), the
// offset (the caller's plus the 11 framing bytes, or 0 for the whole object)
// and the length, 64-bit each.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/backup/data_stream.h"
#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/lzw.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/big_endian.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/agent_verbs.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_query.h"
#include "libraries/api/api_restore.h"
#include "libraries/api/api_send.h"

namespace {

// Session attribute read once when a retrieve begins; it chooses between the large and the
// ordinary verb size for the buffers in verbMax.
constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrKeyDecrypt = 23;
constexpr uint8_t kAttrLanFreeStats = 61;
constexpr uint8_t kKindArchive = 10;
constexpr uint8_t kKindBackup = 11;
constexpr uint32_t kVbData = 7;
constexpr uint32_t kVbConfirm = 9;
constexpr uint32_t kVbEndTxn = 0x13;
// The one request verb built by hand here; requests for whole objects go through cuObjRtrv or
// cuObjRtrvEnhanced.
constexpr uint32_t kVbObjRtrvPartial = 0x49;
constexpr uint32_t kVbBeginObjData = 0x50;
constexpr uint32_t kVbEndObjData = 0x51;
constexpr uint32_t kVbPartialObjData = 0x52;
constexpr uint32_t kVbExtData = 0x100;
constexpr uint32_t kVbFramedData = 0x200;
constexpr uint32_t kVbEndFramedData = 0x300;
constexpr uint32_t kVbObjectInsNorm = 0x1000;
constexpr uint32_t kVbObjectSetInsNorm = 0x1100;
constexpr uint32_t kVbBeginObjDataEnhanced = 0x50100;
// The framed data verb carries a longer fixed header than the other data verbs, so its payload
// starts at byte 51 and not at the length verbHeaderLength gives.
constexpr uint32_t kFramedHeaderLength = 51;
// Start of the variable area in BeginObjDataEnhanced. The key offset in the verb counts from here,
// so a key at offset 0 begins at byte 41 of the verb.
constexpr uint32_t kEnhancedDataArea = 0x29;
constexpr uint8_t kVoteAbort = 2;
constexpr uint8_t kReasonEndOfStream = 5;
constexpr uint8_t kRcMountWait = 9;
// First byte of an object whose data opens with a full data header. Any other first byte is taken
// as the compression type itself.
constexpr uint8_t kMarkerHeader = 0x80;
constexpr uint8_t kStreamVersion = 2;
// One byte that is kept but not interpreted, then a 64-bit block length: 1 + 8 = 9. With the
// leading compression byte and the version byte this gives the 11 framing bytes of a plain object.
constexpr uint32_t kBlockHeaderLength = 9;
// A deciphered key block must start with four of these bytes; that is how a key opened with the
// wrong session key is noticed.
constexpr uint8_t kKeyPrefix = 0xA5;
constexpr uint32_t kKeyPrefixLength = 4;
constexpr uint32_t kLargeVerbData = 1048564;

// Serves the trace line of ApiObjRtrv only; the request itself carries the number.
const char* kindName(uint8_t kind) {
  switch (kind) {
    case 11: return "BACKUP";
    case 10: return "ARCHIVE";
    case 13: return "DISASTERBACKUP";
    case 12: return "ANYMATCH";
    case 1: return "ALL";
    default: return "UNKNOWN";
  }
}

using api::join64;
// The high half comes first, as in the verbs: bytes 00 00 00 01 00 00 00 02 read as 0x100000002.
// put64 writes the same order.
uint64_t be64(const uint8_t* p) { return (static_cast<uint64_t>(GetFour(p)) << 32) | GetFour(p + 4); }
void put64(uint8_t* p, uint64_t v) {
  SetFour(p, static_cast<uint32_t>(v >> 32));
  SetFour(p + 4, static_cast<uint32_t>(v));
}

// ---- the record's per-object pieces ----

void freeObjectPieces(apiGetRecord* g) {
  // Each pointer is cleared once released, so this may run several times on one record, as it does
  // when drained is followed by kvdEndGetObj. It needs a record whose pointers are valid or null,
  // which calloc provides.
  if (g->cm != nullptr) cmDeleteExpansion(g->cm);
  g->cm = nullptr;
  if (g->crypto != nullptr) {
    // The cipher's own state is ended before the object that holds it is deleted.
    g->crypto->encDataTerm();
    delete_Crypto(g->crypto);
  }
  g->crypto = nullptr;
  // The wipe covers the capacity and not just srcLen, because an earlier, longer verb may have
  // left deciphered bytes behind the current end.
  if (g->src != nullptr) core::secureWipe(g->src, g->srcCap);
  free(g->src);
  g->src = nullptr;
  // Zero positions tell deliver that nothing is left to hand out, so it does not touch the freed
  // buffers.
  g->srcCap = g->srcLen = g->srcPos = 0;
  if (g->exp != nullptr) core::secureWipe(g->exp, g->expCap);
  free(g->exp);
  g->exp = nullptr;
  g->expCap = g->expLen = g->expPos = 0;
}

// The key belongs to one object. It goes when the next object starts, when the object ends or
// fails, and with the record; keyLen 0 makes startCipher refuse a generated key.
void wipeKey(apiGetRecord* g) {
  core::secureWipe(g->key, sizeof g->key);
  g->keyLen = 0;
}

// Relies on -1 meaning no file. A zeroed record would name descriptor 0, which is why
// kvdBeginGetDataEx sets testFd before the record is put to use.
void closeTestFile(apiGetRecord* g) {
  if (g->testFd >= 0) close(g->testFd);
  g->testFd = -1;
}

// Starts a new object: all per-object state back to its beginning.
void resetObject(apiGetRecord* g, uint64_t id) {
  // The old object's buffers go first, while their capacities are still known. Fields of the whole
  // retrieve, such as txnOpen, mountWait, verbMax, serverReason and overheadTotal, are left alone
  // on purpose: they must outlive each object.
  freeObjectPieces(g);
  wipeKey(g);
  closeTestFile(g);
  g->objId = id;
  // Stays 0 until SearchObj has found the header, so kvdGetData refuses to read an object that was
  // not found.
  g->inObject = 0;
  g->firstData = 1;
  // The two flags mark different moments: ended says that no more data verbs come for the object,
  // finished that the cipher's last bytes have been taken too. The object is complete only with
  // both set.
  g->ended = g->finished = 0;
  g->endRc = 0;
  g->compressType = g->encrypted = g->settings = g->partial = 0;
  g->hdrLen = 0;
  g->framedKept = g->framedType = g->framedCompress = 0;
  g->versionRead = 0;
  // The count of gathered header bytes must restart with the object; a remainder from an object
  // left half read would shift every block length after it.
  g->blockHdrLen = 0;
  g->blockLeft = 0;
  g->cmStatus = 0;
  g->cmEnded = 0;
}

}  // namespace

// The record's contents are released before the block through which getRecordOf reaches it.
// Clearing getBlock at the end makes a second call find nothing, provided getRecordOf copes with a
// missing block as its callers here expect.
void apiFreeGetRecord(DSDATA* d) {
  apiGetRecord* g = getRecordOf(d);
  if (g != nullptr) {
    freeObjectPieces(g);
    wipeKey(g);
    closeTestFile(g);
    free(g);
  }
  if (d->getBlock != nullptr) {
    if (d->getBlock->expansion != nullptr) cmDeleteExpansion(static_cast<cmExpand_t*>(d->getBlock->expansion));
    free(d->getBlock);
  }
  d->getBlock = nullptr;
}

namespace {

// A failure that leaves the server's stream unread: the rest is drained so
// that the session stays usable, and the failure is the result.
int16_t drained(DSDATA* d, int16_t rc) {
  apiGetRecord* g = getRecordOf(d);
  // The stream is flushed only while the transaction is open, so a second failure in the same
  // retrieve does not read the session again. With txnOpen cleared, later kvdGetObj calls return
  // at once without searching.
  if (g != nullptr && g->txnOpen != 0) {
    int flush = cuFlushServerStream(d->sess);
    if (flush != 0 && TR_API) trPrintf(__FILE__, __LINE__, "cuFlushServerStream: rc = %d\n", flush);
    g->txnOpen = 0;
  }
  if (g != nullptr) {
    g->ended = g->finished = 1;
    // Kept so that further kvdGetData calls on this object give the same failure and not an end of
    // data.
    g->endRc = rc;
    freeObjectPieces(g);
    wipeKey(g);
  }
  return rc;
}

// A failed answer is only traced. Both receive loops ignore the result and go on to the next verb.
int16_t answerConfirm(Sess_o* sess) {
  int rc = cuConfirmResp(sess, kRespYes, 0);
  if (rc != 0 && TR_API) trPrintf(__FILE__, __LINE__, "cuConfirmResp: rc = %d\n", rc);
  return 0;
}

// The server's EndTxn ended the stream: 121, or its abort reason.
int16_t streamEnded(apiGetRecord* g, const uint8_t* verb, uint32_t length) {
  g->txnOpen = 0;
  g->ended = g->finished = 1;
  // An abort vote with reason 5 is the ordinary end of the stream. Vote 2 with reason 5 gives 121,
  // while vote 2 with reason 7 gives 7. A verb shorter than 6 bytes has no reason to read and
  // counts as an ordinary end.
  if (length >= 6 && verb[4] == kVoteAbort && verb[5] != kReasonEndOfStream) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Server aborted transaction. Reason code: %d\n", verb[5]);
    // Kept for the whole retrieve: kvdGetObj returns it for objects asked for later, and
    // kvdEndGetDataEx hands it out as the reason.
    g->serverReason = verb[5];
    g->endRc = verb[5];
    return verb[5];
  }
  g->endRc = api::kRcMoreNone;
  return api::kRcMoreNone;
}

// TEST_APIDATAFILE: the object's data verbs in "<high>.<low>.GET" in the
// error log's directory; a link there is not followed.
void openTestFile(DSDATA* d, apiGetRecord* g) {
  if (!TEST_APIDATAFILE.on || d->options == nullptr) return;
  std::string dir = d->options->errorLogName;
  const size_t slash = dir.rfind('/');
  // An error log name without a directory falls back to logDir, and an empty directory to the
  // current one.
  dir = slash == std::string::npos ? std::string(d->options->logDir) : dir.substr(0, slash);
  if (dir.empty()) dir = std::string(1, '.');
  // The id is split into its two 32-bit halves in decimal, so object 0x100000002 goes to
  // "1.2.GET". O_TRUNC below means that fetching the object again replaces the earlier file.
  const std::string path = dir + "/" + std::to_string(static_cast<uint32_t>(g->objId >> 32)) + "." +
                           std::to_string(static_cast<uint32_t>(g->objId)) + ".GET";
  g->testFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Failing to open is only traced; testFd stays negative and testFileWrite then does nothing, so
  // the retrieve goes on.
  if (g->testFd < 0 && TR_API) trPrintf(__FILE__, __LINE__, "TEST_APIDATAFILE: cannot open %s\n", path.c_str());
}

// Gets the payload as it arrived, still enciphered and compressed. The loop continues after a
// short write; an error drops the rest of this piece without disturbing the retrieve.
void testFileWrite(apiGetRecord* g, const uint8_t* bytes, uint32_t length) {
  while (g->testFd >= 0 && length > 0) {
    ssize_t n = write(g->testFd, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
}

// ---- the object's key ----

// BeginObjDataEnhanced's key block: under the session key when attribute
// 23 is 1; any other session sent it in clear and it is not used.
int16_t takeKey(DSDATA* d, apiGetRecord* g, const uint8_t* verb, uint32_t length) {
  // Reading these fields relies on the caller having checked that the verb holds at least the 41
  // fixed bytes.
  const uint16_t off = GetTwo(verb + 0x15);
  const uint16_t klen = GetTwo(verb + 0x17);
  // No key in the verb is not an error here: keyLen stays 0, and only a data header that asks for
  // the generated key makes startCipher fail.
  if (klen == 0) return 0;
  // The sum is formed in 32 bits, so two large 16-bit values cannot wrap past the check. With
  // offset 0 and a 36-byte key the verb must have at least 77 bytes. The second test keeps the
  // copy within the local buffer.
  if (kEnhancedDataArea + static_cast<uint32_t>(off) + klen > length || klen > sizeof g->key - 1) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltGetObj: key reference %u/%u outside the verb\n", off, klen);
    return api::kRcProtocol;
  }
  Sess_o* sess = d->sess;
  if (sess->sessGetUint8(kAttrKeyDecrypt) != 1 || sess->decryptHook == nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltGetObj: object key without a session key not used\n");
    return 0;
  }
  uint8_t in[sizeof g->key];
  uint8_t block[sizeof g->key + 16] = {};
  memcpy(in, verb + kEnhancedDataArea + off, klen);
  // Goes in as the room in block and comes back as the deciphered length.
  uint32_t blen = sizeof block - 1;
  int rc = sess->decryptHook(sess, in, klen, block, &blen, 0, nullptr);
  core::secureWipe(in, sizeof in);
  // The test for a short result comes first because the subtraction is unsigned and would wrap.
  // The second keeps one byte for the terminator set below.
  if (rc == 0 && (blen < kKeyPrefixLength || blen - kKeyPrefixLength >= sizeof g->key)) rc = api::kRcWrongKey;
  if (rc == 0) {
    for (uint32_t i = 0; i < kKeyPrefixLength; ++i)
      if (block[i] != kKeyPrefix) rc = api::kRcWrongKey;
    if (rc != 0 && TR_API) trPrintf(__FILE__, __LINE__, "CRC fail on key\n");
  }
  if (rc == 0) {
    // The prefix is not part of the key: a deciphered block of 36 bytes leaves a key of 32.
    g->keyLen = static_cast<uint16_t>(blen - kKeyPrefixLength);
    memcpy(g->key, block + kKeyPrefixLength, g->keyLen);
    g->key[g->keyLen] = '\0';
  }
  // Runs on success and failure alike, since a rejected block may still hold key bytes.
  core::secureWipe(block, sizeof block);
  return static_cast<int16_t>(rc);
}

// ---- finding the object ----

// Reads verbs up to the header of the object id: 0 found, 121 or the
// server's reason when the stream ended, or the failure.
int16_t SearchObj(DSDATA* d, apiGetRecord* g, uint64_t id) {
  Sess_o* sess = d->sess;
  // The search only moves forward. Headers with another id are passed over and their data dropped,
  // so objects must be asked for in the order in which the server sends them; one already passed
  // ends in 121.
  for (;;) {
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) return static_cast<int16_t>(rc);
    const uint32_t type = verbs::verbType(verb);
    const uint32_t length = verbs::verbLength(verb);
    switch (type) {
      // Left-over data and end verbs, for instance of an object the caller stopped reading, are
      // skipped until the next header.
      case kVbData:
      case kVbExtData:
      case kVbFramedData:
      case kVbPartialObjData:
      case kVbEndObjData:
      case kVbEndFramedData:
      case kVbObjectSetInsNorm:
        continue;
      case kVbConfirm:
        answerConfirm(sess);
        continue;
      case kVbEndTxn:
        return streamEnded(g, verb, length);
      case kVbBeginObjData:
        // Four header bytes and the eight of the id.
        if (length < 12) return drained(d, api::kRcProtocol);
        if (be64(verb + 4) != id) continue;
        return 0;
      case kVbBeginObjDataEnhanced: {
        if (length < kEnhancedDataArea) return drained(d, api::kRcProtocol);
        if (be64(verb + 0x0D) != id) continue;
        int16_t r = takeKey(d, g, verb, length);
        // A bad key block fails the object before any of its data is read, and the rest of the
        // stream is drained.
        return r != 0 ? drained(d, r) : 0;
      }
      case kVbObjectInsNorm: {
        if (length < 0x95) return drained(d, api::kRcProtocol);
        if (be64(verb + 0x53) != id) continue;
        const uint32_t off = GetTwo(verb + 0x86), hlen = GetTwo(verb + 0x88);
        // At least two bytes are needed, the stream type and the compression type read below. With
        // offset 0 and length 2 the verb must reach 0x97 bytes.
        if (0x95 + off + hlen > length || hlen < 2) return drained(d, api::kRcProtocol);
        // Tells takeData that the stream and compression types came with this header, so the first
        // framed data verb does not start with them.
        g->framedKept = 1;
        g->framedType = verb[0x95 + off];
        g->framedCompress = verb[0x95 + off + 1];
        return 0;
      }
      default:
        verbs::logOutOfSequence("vltGetObj", verb);
        return api::kRcBadState;
    }
  }
}

// ---- the data ----

// The object's cipher from the data header: 0 or the code.
int16_t startCipher(DSDATA* d, apiGetRecord* g) {
  const uint8_t s = g->settings;
  // The low six bits name the cipher; the bits above are flags, among them the one for a generated
  // key. The value must be exactly one of the two ciphers and also be in the support map.
  const uint8_t cipher = s & 0x3F;
  if ((cipher != kEncrDes && cipher != kEncrAes) || (cipher & getEncryptionSupportMap()) == 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Unsupported encryption type: %#2.2x\n", s);
    return api::kRcUnsupportedEncryption;
  }
  const char* key = nullptr;
  // The flag decides whose key is used: the one takeKey took from the object's header, or the one
  // set by the user in DSDATA. Neither stands in for the other, so a missing one is a failure.
  if ((s & kEncrGeneratedKey) != 0) {
    if (g->keyLen == 0) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "KVD_ENCRYPT_KEY Encryption Key not available\n");
      return api::kRcKeyMissing;
    }
    key = g->key;
  } else {
    if (d->encryptionKey[0] == '\0') {
      if (TR_API) trPrintf(__FILE__, __LINE__, "USER_ENCRYPT_KEY Encryption Key not available\n");
      return api::kRcKeyMissing;
    }
    key = d->encryptionKey;
  }
  int rc = 0;
  g->crypto = new_Crypto(cipher == kEncrAes ? CRYPTO_AES128 : CRYPTO_DES56, &rc);
  if (g->crypto == nullptr) return static_cast<int16_t>(rc != 0 ? rc : api::kRcNoMemory);
  // If this fails the new cipher object stays in the record, and the caller's drained releases it.
  if ((rc = g->crypto->encDataInit(0, key)) != 0) return static_cast<int16_t>(rc);
  g->encrypted = 1;
  return 0;
}

// Makes room for n more bytes in src.
int16_t srcRoom(apiGetRecord* g, uint32_t n) {
  // The old contents are not carried over when the buffer grows. Call this only when src has been
  // fully delivered, as takeData, finishCipher and the partial data path do.
  if (n <= g->srcCap) return 0;
  // The new buffer is obtained before the old one goes, so a failed allocation leaves the record
  // unchanged.
  auto* b = static_cast<uint8_t*>(malloc(n));
  if (b == nullptr) return api::kRcNoMemory;
  if (g->src != nullptr) {
    core::secureWipe(g->src, g->srcCap);
    free(g->src);
  }
  g->src = b;
  g->srcCap = n;
  return 0;
}

// The bytes of one data verb behind its header: the marker or data header
// of the object's first data, then deciphered into src. 0 or the code.
int16_t takeData(DSDATA* d, apiGetRecord* g, const uint8_t* p, uint32_t n, bool framed) {
  // Runs until the object's opening bytes are known, which settles compression and cipher once.
  // There are three openings: types kept from the object header, a full data header behind the
  // 0x80 marker, or a single compression byte.
  if (g->firstData != 0) {
    if (framed && g->framedKept != 0) {
      if (g->framedType != kStreamVersion) {
        if (TR_API) trPrintf(__FILE__, __LINE__, "ApiWrite: unknown structured data type (%d)\n", g->framedType);
        return drained(d, api::kRcUnknownStream);
      }
      g->compressType = g->framedCompress;
      g->firstData = 0;
    } else if (g->hdrLen > 0 || (n > 0 && p[0] == kMarkerHeader)) {
      // The data header may arrive over several verbs: gathered whole.
      const uint32_t take = std::min<uint32_t>(n, kDataHeaderLength - g->hdrLen);
      memcpy(g->hdr + g->hdrLen, p, take);
      // The bytes so far stay in hdr across calls. If they do not yet make up the header, the
      // return below is 0, RestoreObj fetches the next verb, and hdrLen above 0 brings its bytes
      // back into this branch whatever their first byte is.
      g->hdrLen = static_cast<uint8_t>(g->hdrLen + take);
      p += take;
      n -= take;
      if (g->hdrLen < kDataHeaderLength) return 0;
      g->compressType = g->hdr[2];
      g->settings = g->hdr[3];
      const uint32_t check = GetFour(g->hdr + 6);
      if (TR_API)
        trPrintf(__FILE__, __LINE__,
                 "fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encrType: %s, encrAlg %s checksum: %#8.8x\n",
                 g->hdr[1], g->hdr[4], g->hdr[5], g->compressType,
                 (g->settings & kEncrGeneratedKey) != 0 ? "CLIENTENCRKEY" : "USERENCR",
                 (g->settings & 0x3F) == kEncrAes   ? "ZNX_128BIT_AES"
                 : (g->settings & 0x3F) == kEncrDes ? "ZNX_56BIT_DES"
                                                    : "UNKNOWN",
                 check);
      g->firstData = 0;
      // The header itself is in clear. The cipher must be set up here, before the bytes behind the
      // header are deciphered further down.
      if (g->settings != 0) {
        int16_t rc = startCipher(d, g);
        if (rc != 0) return drained(d, rc);
        if ((g->settings & kEncrConfigured) != 0) {
          const uint32_t need = g->crypto->encGetMaxResLen() + 10;
          // Too few bytes behind the header to check: the data tells.
          if (n >= need) {
            bool match = false;
            const char* key = (g->settings & kEncrGeneratedKey) != 0 ? g->key : d->encryptionKey;
            // Tries the key on the first bytes against the checksum in the header, so that a wrong
            // key is refused before wrongly deciphered data reaches the caller.
            int r = restore::rcKeyMatches(g->crypto->getCryptoType(), key, p, need, check, &match);
            if (r == 0 && !match) {
              if (TR_API) trPrintf(__FILE__, __LINE__, "CheckKeyValidity(): checksum data does not match.\n");
              r = api::kRcWrongKey;
            }
            if (r != 0) return drained(d, static_cast<int16_t>(r));
          }
        }
      }
    } else if (n > 0) {
      // The lone compression byte is no part of the data, so it is stepped over before the rest is
      // stored. No cipher is set up on this path.
      g->compressType = p[0];
      ++p;
      --n;
      g->firstData = 0;
    } else {
      return 0;
    }
    if (g->compressType != 0 && g->compressType != kCompressLzw) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "ApiWrite: unknown structured data type (%d)\n", g->compressType);
      return drained(d, api::kRcUnknownStream);
    }
    if (g->compressType == kCompressLzw) {
      g->cm = cmNewExpansion();
      if (g->cm == nullptr) return drained(d, api::kRcNoMemory);
      // The expander and its output buffer are made once for each object and then keep their state
      // from one verb to the next.
      int rc = g->cm->init(g->cm, CM_LZW_MAX_EXP_BITS);
      if (rc != 0) return drained(d, static_cast<int16_t>(rc));
      g->exp = static_cast<uint8_t*>(malloc(g->verbMax));
      if (g->exp == nullptr) return drained(d, api::kRcNoMemory);
      g->expCap = g->verbMax;
    }
  }
  if (n == 0) return 0;
  const uint32_t grow = g->crypto != nullptr ? g->crypto->encGetMaxResLen() : 0;
  // The size is never below a full verb plus the cipher's largest result remainder, so later verbs
  // of normal size find room without a new allocation.
  if (srcRoom(g, std::max(n + grow, g->verbMax + grow)) != 0) return drained(d, api::kRcNoMemory);
  g->srcPos = 0;
  if (g->crypto != nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Decrypting %d bytes of user data\n", static_cast<int>(n));
    // Room on the way in, deciphered length on the way out. It may differ from n, as the cipher
    // can hold bytes back until finishCipher asks for them.
    uint32_t out = g->srcCap;
    int rc = g->crypto->encData(0, p, n, g->src, &out);
    if (rc != 0) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "encData() failed, rc = %d\n", rc);
      return drained(d, static_cast<int16_t>(rc));
    }
    g->srcLen = out;
  } else {
    memcpy(g->src, p, n);
    g->srcLen = n;
  }
  return 0;
}

// The stream's bytes into the caller (ApiWrite): the version byte, the
// block headers (gathered across verbs) and the block bytes that fit. The
// bytes taken go to *taken; 0 or 150.
int16_t ApiWrite(apiGetRecord* g, const uint8_t* p, uint32_t n, DataBlk* block, uint32_t* taken) {
  uint32_t pos = 0;
  // State lives in the record, so the stream may be cut at any byte. Example: 20 new bytes give 1
  // version byte, 9 header bytes announcing 100, and 10 data bytes; numBytes grows by 10 and
  // blockLeft is 90 for the next call.
  while (pos < n && block->numBytes < block->bufferLen) {
    // Parts of objects arrive without version byte and block headers, so everything is copied as
    // it is.
    if (g->partial != 0) {
      const uint32_t k = std::min(n - pos, block->bufferLen - block->numBytes);
      memcpy(block->bufferPtr + block->numBytes, p + pos, k);
      block->numBytes += k;
      pos += k;
      continue;
    }
    if (g->versionRead == 0) {
      if (p[pos] != kStreamVersion) {
        if (TR_API) trPrintf(__FILE__, __LINE__, "ApiWrite: unknown structured data type (%d)\n", p[pos]);
        *taken = pos;
        return api::kRcUnknownStream;
      }
      g->versionRead = 1;
      ++pos;
      continue;
    }
    if (g->blockLeft == 0) {
      // With 4 header bytes left at the end of one verb, blockHdrLen stays at 4 and the next call
      // takes the other 5 before the length is read.
      const uint32_t k = std::min(n - pos, kBlockHeaderLength - g->blockHdrLen);
      memcpy(g->blockHdr + g->blockHdrLen, p + pos, k);
      g->blockHdrLen = static_cast<uint8_t>(g->blockHdrLen + k);
      pos += k;
      if (g->blockHdrLen == kBlockHeaderLength) {
        // A length of 0 leaves blockLeft at 0, and the loop simply reads the next header.
        g->blockLeft = be64(g->blockHdr + 1);
        g->blockHdrLen = 0;
      }
      continue;
    }
    // Calculated in 64 bits because a block may be longer than 4 GB. The smallest of room, block
    // and input is used, so the narrowing below cannot lose bits.
    const uint64_t room = std::min<uint64_t>(block->bufferLen - block->numBytes, g->blockLeft);
    const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n - pos, room));
    memcpy(block->bufferPtr + block->numBytes, p + pos, k);
    block->numBytes += k;
    g->blockLeft -= k;
    pos += k;
  }
  *taken = pos;
  return 0;
}

// After the end verb: the cipher's last bytes into src. 0 or the code.
int16_t finishCipher(DSDATA* d, apiGetRecord* g) {
  if (g->crypto == nullptr) return 0;
  // deliver calls this only with src used up, since growing the buffer or writing the last bytes
  // would destroy undelivered data.
  if (srcRoom(g, g->verbMax + g->crypto->encGetMaxResLen()) != 0) return drained(d, api::kRcNoMemory);
  uint32_t out = g->srcCap;
  // The first argument is 1 and there is no input: the call that makes the cipher give up what it
  // still holds.
  int rc = g->crypto->encData(1, nullptr, 0, g->src, &out);
  g->crypto->encDataTerm();
  delete_Crypto(g->crypto);
  g->crypto = nullptr;
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "encData() failed, rc = %d\n", rc);
    g->endRc = static_cast<int16_t>(rc);
    return static_cast<int16_t>(rc);
  }
  // The last bytes take the same way as ordinary data, through the expander if there is one and
  // then through ApiWrite.
  g->srcPos = 0;
  g->srcLen = out;
  if (out > 0 && TR_API) trPrintf(__FILE__, __LINE__, "Saving residual in encResidualBuff\n");
  return 0;
}

// Delivers what the record holds: 2200 when the caller's buffer is full,
// 1 when more input is needed, the end's result when the object is
// complete, or a failure.
int16_t deliver(DSDATA* d, apiGetRecord* g, DataBlk* block) {
  for (;;) {
    // A full output means the expander has more to give from input it already took. It must be
    // called again without input, and src must not be refilled before that is over.
    const bool expanderHolds = g->cm != nullptr && g->cmEnded == 0 && g->cmStatus == CM_OUTPUT_FULL;
    // A full buffer gives 2200 unless every store is empty and the object complete; then the end's
    // result comes at once. If the last byte fits exactly but the end verb has not been read, the
    // caller gets 2200 now and 121 with no bytes next time.
    if (block->numBytes >= block->bufferLen) {
      const bool empty = g->expPos >= g->expLen && g->srcPos >= g->srcLen && g->ended != 0 &&
                         g->finished != 0 && (g->cm == nullptr || g->cmEnded != 0);
      return empty ? g->endRc : api::kRcMoreData;
    }
    uint32_t taken = 0;
    // Expanded bytes are delivered before anything else is expanded, because the next expand call
    // writes over exp from its start.
    if (g->expPos < g->expLen) {
      int16_t rc = ApiWrite(g, g->exp + g->expPos, g->expLen - g->expPos, block, &taken);
      // Counted before rc is looked at; drained then resets the positions along with the buffers.
      g->expPos += taken;
      if (rc != 0) return drained(d, rc);
      continue;
    }
    // Without an expander src goes straight to the caller. With one it is input only, and its
    // bytes must not be delivered here.
    if (g->cm == nullptr && g->srcPos < g->srcLen) {
      int16_t rc = ApiWrite(g, g->src + g->srcPos, g->srcLen - g->srcPos, block, &taken);
      g->srcPos += taken;
      if (rc != 0) return drained(d, rc);
      continue;
    }
    // The cipher's last bytes, once src is free.
    if (g->ended != 0 && g->finished == 0 && g->srcPos >= g->srcLen && !expanderHolds) {
      g->finished = 1;
      int16_t rc = finishCipher(d, g);
      if (rc != 0) return drained(d, rc);
      continue;
    }
    if (g->cm != nullptr && g->cmEnded == 0) {
      const uint8_t* in = nullptr;
      uint32_t inLen = 0;
      if (!expanderHolds) {
        if (g->srcPos < g->srcLen) {
          in = g->src + g->srcPos;
          inLen = g->srcLen - g->srcPos;
          // The input is handed over whole and counted as used. src keeps its contents, which the
          // fallback for uncompressed data below depends on.
          g->srcPos = g->srcLen;
        } else if (g->ended == 0) {
          // The expander has used its input and the object goes on, so RestoreObj must read
          // another verb.
          return 1;
        }
        // Otherwise no input: the end of the data.
      }
      uint32_t act = 0;
      int32_t status = 0;
      int rc = g->cm->expand(g->cm, in, inLen, g->exp, g->expCap, &act, &status);
      // The expander has given its last output. The next turns deliver what is left in exp and
      // then reach the end of the object.
      if (rc == core::kCmRcNoMoreData) {
        g->cmEnded = 1;
        continue;
      }
      if (rc == core::kCmRcNotCompressed) {
        if (TR_API)
          trPrintf(__FILE__, __LINE__, "Assumed compressed file not compressed\nRestoring file data without expanding\n");
        cmDeleteExpansion(g->cm);
        g->cm = nullptr;
        g->compressType = 0;
        // Goes back to the start of src, so the bytes just offered to the expander are delivered
        // unexpanded. Later verbs then pass through directly, as cm is gone.
        g->srcPos = 0;
        continue;
      }
      if (rc != 0) {
        if (rc == core::kCmRcTooManyBits && TR_API)
          trPrintf(__FILE__, __LINE__, "File was compressed with more LZW bits than this\nexpander could handle.\n");
        if (rc == core::kCmRcCorrupt && TR_API)
          trPrintf(__FILE__, __LINE__, "Compressed file is corrupted and cannot be expanded.\n");
        return drained(d, static_cast<int16_t>(rc));
      }
      g->cmStatus = status;
      // Output becomes deliverable only when the expander reports it full. With another status the
      // loop comes round and supplies more input or asks for the next verb.
      if (status == CM_OUTPUT_FULL) {
        g->expLen = act;
        g->expPos = 0;
      }
      continue;
    }
    if (g->ended != 0) {
      // The object is whole: its buffers go.
      freeObjectPieces(g);
      // An end without a recorded result counts as 121. ended stays set, so asking again gives the
      // same answer.
      return g->endRc == 0 ? api::kRcMoreNone : g->endRc;
    }
    return 1;
  }
}

// Receives and works verbs until the buffer is full or the object ends
// (RestoreObj): 2200, 121, or a failure.
int16_t RestoreObj(DSDATA* d, apiGetRecord* g, DataBlk* block) {
  Sess_o* sess = d->sess;
  for (;;) {
    // Stored data is delivered before a verb is read, so each verb finds src free. This is also
    // how data that did not fit last time comes out first.
    int16_t r = deliver(d, g, block);
    if (r != 1) return r;
    // With the transaction closed there is nothing more to receive. Marking the object complete
    // lets the next deliver return its result without touching the session.
    if (g->txnOpen == 0) {
      g->ended = g->finished = 1;
      if (g->endRc == 0) g->endRc = api::kRcMoreNone;
      continue;
    }
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) return static_cast<int16_t>(rc);
    const uint32_t type = verbs::verbType(verb);
    const uint32_t length = verbs::verbLength(verb);
    const uint32_t hdr = verbs::verbHeaderLength(verb);
    uint32_t skip = 0;
    switch (type) {
      case kVbData:
      case kVbExtData:
      case kVbPartialObjData:
        skip = hdr;
        break;
      case kVbFramedData:
        skip = kFramedHeaderLength;
        break;
      case kVbConfirm:
        answerConfirm(sess);
        continue;
      case kVbEndTxn:
        streamEnded(g, verb, length);
        // streamEnded marks everything finished; here the cipher may still hold bytes, so the flag
        // is taken back and deliver collects them before it reports the end.
        g->finished = 0;
        continue;
      case kVbEndObjData:
      case kVbEndFramedData: {
        // The reason sits at a different place in the two end verbs, and the verb must reach past
        // it.
        const uint32_t at = type == kVbEndObjData ? 12 : 23;
        if (length <= at) return drained(d, api::kRcProtocol);
        const uint8_t reason = verb[at];
        g->ended = 1;
        // The result is only stored. Data already received is still delivered first, and deliver
        // returns endRc when nothing is left.
        g->endRc = api::kRcMoreNone;
        // Reasons 0 and 5 both mean a normal end and keep 121; another reason becomes the object's
        // result.
        if (reason != 0 && reason != kReasonEndOfStream) {
          if (TR_API) trPrintf(__FILE__, __LINE__, "Server aborted sub-transaction. Reason code: %d\n", reason);
          g->endRc = reason;
        }
        continue;
      }
      default:
        verbs::logOutOfSequence("vltGetData", verb);
        return api::kRcBadState;
    }
    // Keeps the unsigned length - skip below from wrapping to a huge count.
    if (length < skip) return drained(d, api::kRcProtocol);
    testFileWrite(g, verb + skip, length - skip);
    if (type == kVbPartialObjData) {
      // Partial data is stored unchanged, with no cipher or expander set up for it, and the flag
      // makes ApiWrite look for no framing. Clearing firstData keeps takeData from reading an
      // opening out of it.
      g->partial = 1;
      g->firstData = 0;
      if (srcRoom(g, std::max(length - skip, g->verbMax)) != 0) return drained(d, api::kRcNoMemory);
      memcpy(g->src, verb + skip, length - skip);
      g->srcPos = 0;
      g->srcLen = length - skip;
      continue;
    }
    int16_t t = takeData(d, g, verb + skip, length - skip, type == kVbFramedData);
    if (t != 0) return t;
  }
}

// The null test must come before the fields are read. The version is checked before the buffer
// fields that it vouches for.
int16_t checkBlock(DataBlk* block) {
  if (block == nullptr) return api::kRcNoDataBlk;
  if (block->stVersion < 1 || block->stVersion > 2) return api::kRcNoVersion;
  if (block->bufferLen == 0) return api::kRcBufferLenZero;
  if (block->bufferPtr == nullptr) return api::kRcBufferPtrNull;
  return 0;
}

// In this mode the calls that take a DataBlk are refused, and so is a request for parts of
// objects.
bool libraryBuffers(const DSDATA* d) { return d->useKvdBuffers != 0; }

// The object's data into the block, again after a mount wait: 2200 or 121
// with the state committed, or the failure without.
int16_t receiveInto(S_DSANCHOR* a, apiGetRecord* g, DataBlk* block) {
  int16_t rc = 0;
  do {
    rc = RestoreObj(a->dsData, g, block);
  } while (rc == kRcMountWait && g->mountWait != 0);
  if (rc != api::kRcMoreData && rc != api::kRcMoreNone) return rc;
  // Committing is reserved for 2200 and 121. If it fails, its code replaces the data result,
  // although bytes may already be in the block.
  const int16_t c = anFinishStateMachine(a);
  return c != 0 ? c : rc;
}

}  // namespace

// True from a successful request until EndTxn, a drained failure or kvdEndGetDataEx closes the
// stream; false when there is no record.
bool apiGetStreamOpen(DSDATA* d) {
  apiGetRecord* g = getRecordOf(d);
  return g != nullptr && g->txnOpen != 0;
}

// Sends the request and reads no reply; the answer is the stream that SearchObj reads. count is
// cut to 16 bits below, so the caller must have limited numObjId, as kvdBeginGetDataEx does. The
// token has no place in a request for parts and is not sent with one.
int16_t ApiObjRtrv(Sess_o* sess, const kvdGetList* list, uint8_t kind, uint8_t mountWait,
                   uint32_t tocSetToken) {
  const uint32_t count = list->numObjId;
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "ApiObjRtrv: %u objects, kind %s, token %u\n", count, kindName(kind), tocSetToken);
  const bool partial = list->stVersion >= 3 && list->partialObjData != nullptr;
  if (!partial) {
    // An empty list still asks for one element, so a null result can only mean that memory ran
    // out.
    auto* ids = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * (count == 0 ? 1 : count)));
    if (ids == nullptr) return api::kRcNoMemory;
    for (uint32_t i = 0; i < count; ++i) ids[i] = join64(list->objId[i]);
    int rc = tocSetToken != 0
                 ? cuObjRtrvEnhanced(sess, ids, static_cast<uint16_t>(count), kind, mountWait, tocSetToken)
                 : cuObjRtrv(sess, ids, static_cast<uint16_t>(count), kind, mountWait);
    free(ids);
    return static_cast<int16_t>(rc);
  }
  // The verb is built directly in the session's own send buffer, so there is nothing to free.
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return api::kRcProtocol;
  // Two objects make a list of 2 * 24 = 48 bytes and a verb of 58.
  const uint32_t listLength = count * kRtrvPartialBytes;
  verbs::setVerbHeader(verb, kVbObjRtrvPartial, kRtrvHeaderBytes + listLength);
  verb[4] = kind;
  verb[5] = mountWait;
  SetTwo(verb + 6, 0);
  SetTwo(verb + 8, static_cast<uint16_t>(listLength));
  uint8_t* at = verb + kRtrvHeaderBytes;
  for (uint32_t i = 0; i < count; ++i, at += kRtrvPartialBytes) {
    const PartialObjData& r = list->partialObjData[i];
    const uint64_t offset = join64(r.partialObjOffset), length = join64(r.partialObjLength);
    put64(at, join64(list->objId[i]));
    // The server counts from the start of the stored stream, framing included. Offset 100 is sent
    // as 111, and offset 0 with length 50 as 11; only offset 0 with length 0 stays 0 and means the
    // whole object.
    put64(at + 8, offset == 0 && length == 0 ? 0 : offset + kGetPlainFraming);
    put64(at + 16, length);
  }
  return static_cast<int16_t>(sess->sessSendVerb(verb));
}

extern "C" {

// Opens the retrieve. The list limits are tested before the state machine runs, the session and
// the remaining list fields after it, and the record is installed in DSDATA only once the request
// has gone out.
VLTAPI_EXPORT vltRC_t kvdBeginGetDataEx(kvdBeginGetDataIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  kvdGetList* list = in->objList;
  const bool partial = list != nullptr && list->stVersion == 3 && list->partialObjData != nullptr;
  // Lists with parts have a limit of their own, since each entry takes 24 bytes and the list
  // length must fit the verb's 16-bit field.
  if (partial) {
    if (libraryBuffers(d)) return api::kRcPartialWithBuffers;
    if (list->numObjId > kGetMaxPartialIds) {
      if (TR_API)
        trPrintf(__FILE__, __LINE__, "vltBeginGetData: vltGetListPORVer numObjId (%ul) exceeds the max (%d).\n",
                 list->numObjId, static_cast<int>(kGetMaxPartialIds));
      return api::kRcTooManyIds;
    }
  } else if (list != nullptr && list->numObjId > kGetMaxIds) {
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "vltBeginGetData: numObjId (%ul) exceeds the max (%d).\n", list->numObjId,
               static_cast<int>(kGetMaxIds));
    return api::kRcTooManyIds;
  }
  if ((rc = anRunStateMachine(a, evBeginGetData)) != 0) return rc;
  if (d->sess == nullptr) return api::kRcNoSession;
  if ((rc = static_cast<int16_t>(CheckSession(d->sess, 0))) != 0) return rc;
  if (list == nullptr || list->stVersion < 1 || list->stVersion > 3) return api::kRcNoVersion;
  if (list->objId == nullptr || list->numObjId == 0) return api::kRcNoObjIds;
  // Every refusal comes before BeginTxn: no server transaction is left open.
  if (partial && !d->sess->sessTestFuncMap(kFuncPartialRestore)) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltBeginGetData: the server cannot restore parts of objects\n");
    return api::kRcNoPartialSupport;
  }
  auto* block = static_cast<apiGetBlock*>(calloc(1, sizeof(apiGetBlock)));
  auto* g = static_cast<apiGetRecord*>(calloc(1, sizeof(apiGetRecord)));
  // Either allocation may have failed alone. free accepts null, so both are released without
  // asking which.
  if (block == nullptr || g == nullptr) {
    free(block);
    free(g);
    return api::kRcNoMemory;
  }
  if ((rc = static_cast<int16_t>(cuBeginTxn(d->sess))) != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltBeginRestore: BeginTxn received rc = %d\n", rc);
    free(block);
    free(g);
    return rc;
  }
  // Zero asks for backup objects and any other getType for archive objects.
  const uint8_t kind = in->getType == 0 ? kKindBackup : kKindArchive;
  const uint8_t mountByte = in->mountWait != 0 ? kMountWait : 1;
  if ((rc = ApiObjRtrv(d->sess, list, kind, mountByte, in->tocSetToken)) != 0) {
    free(block);
    free(g);
    return rc;
  }
  // A record left from an earlier retrieve is dropped only now, so a request that failed above
  // leaves it untouched.
  apiFreeGetRecord(d);
  g->txnOpen = 1;
  g->mountWait = in->mountWait != 0 ? 1 : 0;
  // calloc left 0 here, which is a real descriptor; closeTestFile would close it.
  g->testFd = -1;
  // Sets the usual size of src and exp for all objects of this retrieve.
  g->verbMax = d->sess->sessGetBool(kAttrLargeVerbs) != 0 ? kLargeVerbData : verbs::kMaxVerbLength;
  block->buffer = g;
  d->getBlock = block;
  return anFinishStateMachine(a);
}

// Fills the extended form for callers that have no token of their own; the token comes from
// globalTocSetToken as it stands at the time of the call.
VLTAPI_EXPORT vltRC_t kvdBeginGetData(vltHandle_t handle, uint8_t mountWait, uint32_t getType,
                                      kvdGetList* objList) {
  kvdBeginGetDataIn_t in{};
  in.stVersion = 1;
  in.handle = handle;
  in.mountWait = mountWait;
  in.getType = getType;
  in.objList = objList;
  in.tocSetToken = globalTocSetToken.load();
  return kvdBeginGetDataEx(&in);
}

VLTAPI_EXPORT vltRC_t vltBeginGetData(vltHandle_t handle, uint8_t mountWait, uint32_t getType,
                                      vltGetList* objList) {
  return kvdBeginGetData(handle, mountWait, getType, objList);
}

// Finds one object of the running retrieve and, given a block with a usable buffer, already
// delivers its first data. 2200 means call kvdGetData for more, 121 that the object is complete or
// was not found.
VLTAPI_EXPORT vltRC_t kvdGetObj(vltHandle_t handle, dsStruct64_t* objId, DataBlk* block) {
  if (objId == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if ((rc = anRunStateMachine(a, evGetObj)) != 0) return rc;
  apiGetRecord* g = getRecordOf(d);
  if (g == nullptr || d->sess == nullptr) return api::kRcSequence;
  if (block != nullptr) {
    if (block->stVersion < 1 || block->stVersion > 2) return api::kRcNoVersion;
    if (libraryBuffers(d)) return api::kRcDataBlkWithBuffers;
    // Cleared early so that a call that ends without data does not show the count of the previous
    // one.
    block->numBytes = 0;
  }
  // Drops whatever is left of the previous object, even if kvdEndGetObj was not called for it. Its
  // unread verbs are skipped by SearchObj.
  resetObject(g, join64(*objId));
  d->getBlock->dataSeen = 0;
  d->getBlock->objEnded = 0;
  // The stream ended earlier, so no further object can come: the server's reason if it gave one,
  // otherwise 121.
  if (g->txnOpen == 0) return g->serverReason != 0 ? g->serverReason : api::kRcMoreNone;
  do {
    rc = SearchObj(d, g, g->objId);
  } while (rc == kRcMountWait && g->mountWait != 0);
  // inObject is still 0 here and the state is not committed, so the object cannot be read with
  // kvdGetData.
  if (rc != 0) return rc;
  g->inObject = 1;
  openTestFile(d, g);
  if (block != nullptr && block->bufferPtr != nullptr && block->bufferLen != 0) {
    return receiveInto(a, g, block);
  }
  // Without a usable buffer the object is only found; 2200 sends the caller to kvdGetData for all
  // of its data.
  rc = anFinishStateMachine(a);
  return rc != 0 ? rc : api::kRcMoreData;
}

VLTAPI_EXPORT vltRC_t vltGetObj(vltHandle_t handle, dsStruct64_t* objId, DataBlk* block) {
  return kvdGetObj(handle, objId, block);
}

// Continues the current object into the caller's block, which is checked before the handle is
// looked up. numBytes starts from 0 on each call and tells how much this call delivered.
VLTAPI_EXPORT vltRC_t kvdGetData(vltHandle_t handle, DataBlk* block) {
  int16_t rc = checkBlock(block);
  if (rc != 0) return rc;
  block->numBytes = 0;
  S_DSANCHOR* a = nullptr;
  if ((rc = anFindAnchor(handle, &a)) != 0) return rc;
  DSDATA* d = a->dsData;
  if ((rc = anRunStateMachine(a, evGetData)) != 0) return rc;
  apiGetRecord* g = getRecordOf(d);
  // Needs a successful kvdGetObj with no kvdEndGetObj since.
  if (g == nullptr || g->inObject == 0) return api::kRcSequence;
  if (libraryBuffers(d)) return api::kRcDataBlkWithBuffers;
  // An object that ended with a failure stays failed.
  if (g->ended != 0 && g->finished != 0 && g->endRc != 0 && g->endRc != api::kRcMoreNone &&
      g->srcPos >= g->srcLen && g->expPos >= g->expLen)
    return g->endRc;
  return receiveInto(a, g, block);
}

VLTAPI_EXPORT vltRC_t vltGetData(vltHandle_t handle, DataBlk* block) { return kvdGetData(handle, block); }

// Gives up the object whether or not it was read to its end. Verbs still unread stay in the stream
// for the next SearchObj to skip, or for kvdEndGetDataEx to flush.
VLTAPI_EXPORT vltRC_t kvdEndGetObj(vltHandle_t handle) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  apiGetRecord* g = getRecordOf(d);
  if (g != nullptr) {
    if (g->cm != nullptr) cmDeleteExpansion(g->cm);
    g->cm = nullptr;
    closeTestFile(g);
    // The framing size is added to the total that the end statistics subtract. inObject is cleared
    // below, so a repeated call does not count the same object twice.
    if (g->inObject != 0) g->overheadTotal += g->encrypted != 0 || g->settings != 0 ? kGetEncryptedFraming : kGetPlainFraming;
    freeObjectPieces(g);
    wipeKey(g);
    g->inObject = 0;
  }
  if ((rc = anRunStateMachine(a, evEndGetObj)) != 0) return rc;
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltEndGetObj(vltHandle_t handle) { return kvdEndGetObj(handle); }

// Closes the retrieve: the stream is ended, the statistics are fetched when the session has them,
// and the record is freed. A failure on the way is remembered while the remaining steps still run,
// so the record does not stay behind.
VLTAPI_EXPORT vltRC_t kvdEndGetDataEx(kvdEndGetDataExIn_t* in, kvdEndGetDataExOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if ((rc = anRunStateMachine(a, evEndGetData)) != 0) return rc;
  apiGetRecord* g = getRecordOf(d);
  out->reason = 0;
  out->totalLFBytesRecv = {0, 0};
  int16_t result = 0;
  if (g != nullptr && g->txnOpen != 0 && d->sess != nullptr) {
    const auto* remote = static_cast<const uint8_t*>(d->remoteBlock);
    if (remote != nullptr && remote[0] != 0) {
      // A remote operation's data went elsewhere: its transaction is
      // committed, and a server abort is the operation's failure.
      uint8_t vote = kVoteCommit, reason = 0;
      int e = cuEndTxn(d->sess, &vote, &reason);
      if (e != 0) {
        result = static_cast<int16_t>(e);
      } else if (vote != kVoteCommit) {
        g->serverReason = reason;
        result = api::kRcServerAborted;
      }
      apiEndTxn(d);
    } else {
      // The caller may stop before the last object. What the server still sends is read away here,
      // so that the next request does not meet old data verbs.
      int flush = cuFlushServerStream(d->sess);
      if (flush != 0 && result == 0) result = static_cast<int16_t>(flush);
    }
    g->txnOpen = 0;
  }
  // Asked for only after the stream has been ended above; otherwise the reply would have to be
  // picked out from among data verbs.
  if (d->sess != nullptr && d->sess->sessGetUint8(kAttrLanFreeStats) == 1) {
    uint64_t sent = 0, recv = 0, dataSent = 0, dataRecv = 0;
    int s = cuGetStats(d->sess);
    if (s == 0) s = cuGetStatsRespVerb(d->sess, &sent, &recv, &dataSent, &dataRecv);
    if (s == 0) {
      const uint64_t overhead = g != nullptr ? g->overheadTotal : 0;
      // Held at 0 so the unsigned difference cannot wrap. With 1000 bytes received and two plain
      // objects the overhead is 22 and the result 978; with 10 received and 11 of overhead it is
      // 0.
      const uint64_t lf = dataRecv > overhead ? dataRecv - overhead : 0;
      out->totalLFBytesRecv = {static_cast<uint32_t>(lf >> 32), static_cast<uint32_t>(lf)};
      if (TR_API)
        trPrintf(__FILE__, __LINE__, "kvdEndGetData: totalLFBytesRecv : %lu %lu\n",
                 static_cast<unsigned long>(lf >> 32), static_cast<unsigned long>(lf & 0xFFFFFFFFu));
    } else if (result == 0) {
      result = static_cast<int16_t>(s);
    }
  }
  // Must be read before apiFreeGetRecord, which frees the record that g points to.
  if (g != nullptr) out->reason = g->serverReason;
  apiFreeGetRecord(d);
  rc = anFinishStateMachine(a);
  // The state is committed even after a failure, because the record is gone; the failure is still
  // what the caller gets.
  return result != 0 ? result : rc;
}

VLTAPI_EXPORT vltRC_t vltEndGetDataEx(vltEndGetDataExIn_t* in, vltEndGetDataExOut_t* out) {
  return kvdEndGetDataEx(in, out);
}

// The form without results: the reason and the byte count land in a local structure and are
// dropped, so only the return code reaches the caller.
VLTAPI_EXPORT vltRC_t kvdEndGetData(vltHandle_t handle) {
  kvdEndGetDataExIn_t in{1, handle};
  kvdEndGetDataExOut_t out{};
  out.stVersion = 1;
  return kvdEndGetDataEx(&in, &out);
}

VLTAPI_EXPORT vltRC_t vltEndGetData(vltHandle_t handle) { return kvdEndGetData(handle); }

}  // extern "C"
