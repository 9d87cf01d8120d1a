// One large object read back through the client API library (128 MiB
// unless VLT_API_GET_BENCH_MB says otherwise): plain, LZW, AES and LZW then
// AES, with caller buffers of 4 KiB and 1 MiB, and the library's buffers for
// the plain object; the object's verbs come from a loopback peer that plays
// the server's stream from memory. Beside them `cat` of the same stream
// from a file into /dev/null. Then the local copy restore of a file of that
// size and of 10,000 files of 64 KiB (VLT_API_GET_BENCH_FILES) against
// `cp -a`. Figures: MB/s, CPU seconds of the reading thread per GiB, and the
// ratio of ours to the baseline's time (above 1: ours is slower); one run.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_bench_support.h"
#include "common/backup/data_stream.h"
#include "common/comm/crypto.h"
#include "common/core/linked_list.h"
#include "common/core/lzw.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/special_restores.h"
#include "common/sources/object_enum.h"
#include "libraries/api/api_handle_test_support.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/vltapi.h"

namespace {

using loopback_bench::readAll;
using loopback_bench::writeAll;

using loopback_bench::now;
using loopback_bench::threadCpu;

std::vector<uint8_t> sourceBlock() { return loopback_bench::mixedBlock<uint8_t>(); }

// Prefixed to the object's bytes in payloadOf before any compression or encryption. main compares
// the bytes read with the object's size alone, so these ten must not turn up in the count.
const uint8_t kStreamHeader[10] = {0x02, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Used on both sides: payloadOf encrypts with it and readObject copies it into the handle. The two
// must stay the same, or the AES forms cannot be decrypted.
const char* const kKey = "bench key";

// The object's data payload (marker or data header, then the stream
// transformed) for a form: 0 plain, 1 LZW, 2 AES, 3 LZW then AES.
std::vector<uint8_t> payloadOf(int form, uint64_t bytes) {
  // The forms build on each other: the clear stream is made first, LZW replaces it for forms 1 and
  // 3, AES replaces that result for forms 2 and 3, and the marker or header goes in front last.
  const std::vector<uint8_t> block = sourceBlock();
  std::vector<uint8_t> stream(kStreamHeader, kStreamHeader + 10);
  stream.reserve(bytes + 10);
  // Repeats the block and cuts the last copy, so the stream is exactly bytes + 10 long: 128 MiB
  // gives 134,217,738.
  for (uint64_t done = 0; done < bytes; done += block.size())
    stream.insert(stream.end(), block.begin(), block.begin() + std::min<uint64_t>(block.size(), bytes - done));
  if (form == 1 || form == 3) {
    cmCompress_t* c = cmNewCompression();
    cmInitCompress(c, 12);
    std::vector<uint8_t> out, buf(1 << 20);
    const uint8_t* p = stream.data();
    // The compressor takes a 32-bit length, so the stream has to stay under 4 GiB, which means at
    // most 4095 in VLT_API_GET_BENCH_MB.
    uint32_t n = static_cast<uint32_t>(stream.size());
    for (;;) {
      uint32_t got = 0;
      int32_t status = 0;
      // The whole stream is offered in one go and each full buffer is moved to out. Once the
      // compressor asks for more input there is none, so it gets a null pointer with length 0 from
      // then on, until a nonzero return ends the loop.
      if (cmCompressData(c, p, n, buf.data(), static_cast<uint32_t>(buf.size()), &got, &status) != 0) break;
      if (status == CM_OUTPUT_FULL) out.insert(out.end(), buf.begin(), buf.begin() + got);
      if (status == CM_NEED_INPUT) {
        p = nullptr;
        n = 0;
      }
    }
    cmDeleteCompression(c);
    // From here on stream holds the compressed bytes, which is what makes form 3 LZW first and AES
    // second.
    stream.swap(out);
  }
  std::vector<uint8_t> payload;
  // Unencrypted forms carry a single marker byte, 0 or 2; encrypted ones get a ten-byte header
  // instead, in which the same 0 or 2 tells whether the content is compressed.
  if (form == 0) payload.push_back(0);
  if (form == 1) payload.push_back(2);
  if (form >= 2) {
    uint8_t header[10];
    // The checksum covers the first ten bytes before encryption, so it has to be taken before
    // encData. For form 2 these are kStreamHeader, for form 3 the start of the compressed data.
    sdWriteDataHeader(header, form == 3 ? 2 : 0, 0x82, Crypto::encChecksum(stream.data(), 10));
    payload.assign(header, header + 10);
    int rc = 0;
    Crypto* crypto = new_Crypto(CRYPTO_AES128, &rc);
    crypto->encDataInit(1, kKey);
    // Encryption can lengthen the data, hence the 64 spare bytes. length goes in as the room
    // available and comes back as the size written, to which out is then cut.
    std::vector<uint8_t> out(stream.size() + 64);
    uint32_t length = static_cast<uint32_t>(out.size());
    crypto->encData(1, stream.data(), static_cast<uint32_t>(stream.size()), out.data(), &length);
    delete_Crypto(crypto);
    out.resize(length);
    stream.swap(out);
  }
  payload.insert(payload.end(), stream.begin(), stream.end());
  return payload;
}

// The peer: answers Ping, and an ObjRtrv with the object (id 1) in data
// verbs of the session's size, then EndObjData and EndTxn.
void servePeer(int fd, const std::vector<uint8_t>* payload, bool large) {
  std::vector<uint8_t> verb(1 << 21);
  for (;;) {
    if (!readAll(fd, verb.data(), 4)) return;
    // A short verb starts with a two-byte length, high byte first, then its type. The length
    // counts the four header bytes too, so what remains to be read is length - 4.
    uint32_t length = (uint32_t{verb[0]} << 8) | verb[1];
    uint32_t type = verb[2];
    // An 8 in the type byte marks the long form, whose header is 12 bytes: the real type is in
    // bytes 4 to 7 and the length in bytes 8 to 11.
    if (verb[2] == 8) {
      if (!readAll(fd, verb.data() + 4, 8)) return;
      type = (uint32_t{verb[4]} << 24) | (uint32_t{verb[5]} << 16) | (uint32_t{verb[6]} << 8) | verb[7];
      length = (uint32_t{verb[8]} << 24) | (uint32_t{verb[9]} << 16) | (uint32_t{verb[10]} << 8) | verb[11];
      // A length below 12 would make the unsigned subtraction wrap to a huge count, so it is
      // turned away before the read.
      if (length < 12 || !readAll(fd, verb.data() + 12, length - 12)) return;
    } else if (length < 4 || !readAll(fd, verb.data() + 4, length - 4)) {
      return;
    }
    static const uint8_t kPing[4] = {0x00, 0x04, 0x18, 0xA5};
    if (type == 0x18 && !writeAll(fd, kPing, sizeof kPing)) return;
    // Other verbs are read in full and dropped without an answer, which keeps the stream aligned
    // on the next header.
    if (type != 0x48) continue;
    // The last eight bytes are the object id, high half then low half: 0 and 1, the id readObject
    // asks for. The closing verb below repeats it.
    const uint8_t begin[12] = {0x00, 0x0C, 0x50, 0xA5, 0, 0, 0, 0, 0, 0, 0, 1};
    if (!writeAll(fd, begin, sizeof begin)) return;
    const uint32_t header = large ? 12 : 4;
    // The room is for payload only; the header comes on top of it, and the length written into
    // each verb counts both.
    const uint32_t room = (large ? kLargeDataPayloadMax : kClassicDataPayloadMax);
    std::vector<uint8_t> out(header + room);
    for (size_t at = 0; at < payload->size();) {
      // Full verbs until the rest is smaller than the room, then one short verb. An empty payload
      // would send none.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, payload->size() - at));
      const uint32_t total = header + n;
      if (large) {
        // The length goes out high byte first: 1,000 bytes of payload make a total of 1,012,
        // written as 0, 0, 3, 0xF4. The layout mirrors the long form decoded above.
        const uint8_t h[12] = {0, 0, 8, 0xA5, 0, 0, 1, 0, static_cast<uint8_t>(total >> 24),
                               static_cast<uint8_t>(total >> 16), static_cast<uint8_t>(total >> 8),
                               static_cast<uint8_t>(total)};
        memcpy(out.data(), h, 12);
      } else {
        // Only two bytes hold the total here, so header and room together must not pass 65,535.
        const uint8_t h[4] = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 7, 0xA5};
        memcpy(out.data(), h, 4);
      }
      // Header and payload share one buffer so that a verb leaves in a single writeAll, with no
      // small header write before it.
      memcpy(out.data() + header, payload->data() + at, n);
      if (!writeAll(fd, out.data(), total)) return;
      at += n;
    }
    const uint8_t end[13] = {0x00, 0x0D, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const uint8_t endTxn[6] = {0x00, 0x06, 0x13, 0xA5, 0x01, 0x00};
    if (!writeAll(fd, end, sizeof end) || !writeAll(fd, endTxn, sizeof endTxn)) return;
  }
}

// The result of one read. rc is 0 for an object read to its end, bytes counts what reached the
// caller, and cpu is that of the reading thread, without the peer's.
struct Outcome {
  int rc = 0;
  uint64_t bytes = 0;
  double seconds = 0, cpu = 0;
};

// Builds a session and handle by hand over a socket pair, lets servePeer answer on a second
// thread, and drives the public get calls. Only those calls are timed; the set-up and the teardown
// are not. A bufferSize of 0 selects the library's buffers.
Outcome readObject(int form, uint32_t bufferSize, const std::vector<uint8_t>& payload) {
  Outcome o;
  auto* options = new clientOptions(CLBackup);
  Sess_o* sess = new_SessionObject(options, 0);
  int peer = -1;
  if (sess == nullptr || !loopback_bench::connectPair(&loopback_bench::clientFd, &peer)) {
    o.rc = -1;
    return o;
  }
  // Given to the session and to servePeer alike: both ends have to agree on the verb size.
  const bool large = true;
  sess->sessSetBool(40, large);
  sess->sessSetUint16(26, kCommMethodTcpIp);
  sess->sessInit();
  commFuncTable_t& method = sess->commObj->method;
  // Clears the session's transport table and puts in the bench's read and write, before sessOpen.
  // The other entries stay empty.
  method = commFuncTable_t{};
  method.read = loopback_bench::benchRead;
  method.write = loopback_bench::benchWrite;
  // Started before sessOpen so that a peer is already there to answer. It holds a pointer to the
  // caller's payload, which must therefore live until the join below.
  std::thread thread(servePeer, peer, &payload, large);
  sess->sessOpen();
  S_DSANCHOR* a = api_handle_test::handleOver(sess, options, "/bench");
  DSDATA* d = a->dsData;
  strcpy(d->encryptionKey, kKey);
  if (bufferSize == 0) api_handle_test::useBuffers(d, 2);
  const vltHandle_t h = a->handle;
  // One byte stands in when the library supplies the buffers, and is not read.
  std::vector<char> buffer(bufferSize == 0 ? 1 : bufferSize);
  const double t0 = now(), c0 = threadCpu();
  dsStruct64_t id{0, 1};
  kvdGetList list{1, 1, &id, nullptr};
  kvdBeginGetDataIn_t in{1, h, 0, 0, &list, 0};
  o.rc = kvdBeginGetDataEx(&in);
  if (o.rc == 0) o.rc = kvdGetObj(h, &id, nullptr);
  // 2200 means that there is more to fetch; 121, the normal end, is turned into 0 after the loop.
  // Another code stops the loop and is reported as it is.
  while (o.rc == 2200) {
    if (bufferSize == 0) {
      kvdGetBufferDataIn_t bin{1, h};
      kvdGetBufferDataOut_t bout{};
      bout.stVersion = 1;
      o.rc = kvdGetBufferData(&bin, &bout);
      if (o.rc == 2200) {
        o.bytes += bout.numBytes;
        // Each buffer is given back before the next is requested, as the handle has only two of
        // them.
        kvdReleaseBufferIn_t rel{1, h, bout.bufferHandle, bout.dataPtr};
        kvdReleaseBuffer(&rel);
      }
    } else {
      DataBlk b{2, bufferSize, 0, buffer.data(), 0};
      o.rc = kvdGetData(h, &b);
      // Added whatever the code, because the call that ends with 121 can still bring the last
      // bytes.
      o.bytes += b.numBytes;
    }
  }
  if (o.rc == 121) o.rc = 0;
  kvdEndGetObj(h);
  kvdEndGetData(h);
  o.seconds = now() - t0;
  o.cpu = threadCpu() - c0;
  (void)form;
  // Taken out of the handle before it is deleted, since this function owns options and deletes
  // them itself below.
  a->dsData->options = nullptr;
  anDeleteAnchor(h);
  ::shutdown(loopback_bench::clientFd, SHUT_RDWR);
  // servePeer sits in a read until its socket ends. The shutdown before this makes that read fail
  // and the thread return; without it the join could wait forever.
  thread.join();
  ::close(loopback_bench::clientFd);
  ::close(peer);
  delete options;
  return o;
}

// The time includes starting the shell. A failing command is reported on stderr but its time is
// still returned; main also uses this for steps it does not time.
double commandSeconds(const std::string& command) {
  const double t0 = now();
  if (system(command.c_str()) != 0) fprintf(stderr, "failed: %s\n", command.c_str());
  return now() - t0;
}

// The entries of the restore lists hold such copies, terminating zero included. Nothing here frees
// them singly: that is left to the destructors the lists are created with.
char* owned(const std::string& s) {
  char* copy = static_cast<char*>(vltMalloc(s.size() + 1, __FILE__, __LINE__));
  memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

int quiet(int code, rCallBackData*, void*, int, uint64_t, double, int) { return code == 3 ? 140 : 0; }

// rpDoFileCopy of the files of source (a directory standing for the
// snapshot of active, which receives them): seconds, or -1.
double localCopySeconds(const std::string& active, const std::string& snapshotOfActive, const std::string& snapRoot,
                        const std::string& fs, const std::vector<std::string>& names) {
  RestorePrivObject_t* o = new_RestoreObj(nullptr, 0, quiet, nullptr);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  LinkedList_t* enums = new_LinkedList(objEnumDeleteEnumEntryData, 0);
  LinkedList_t* volumes = new_LinkedList(objEnumDeleteVolumeData, 0);
  auto* v = static_cast<objEnumVolume_t*>(vltMalloc(sizeof(objEnumVolume_t), __FILE__, __LINE__));
  v->volName = owned(fs);
  // The root file space keeps its slash: "/" gives snapRoot + "/", while "/tmp" gives snapRoot
  // alone. main lays out the snapshot tree by the same rule.
  v->snapVolName = owned(snapRoot + (fs == "/" ? "/" : ""));
  volumes->InsertAtBottom(volumes, v);
  auto* e = static_cast<objEnum_t*>(vltMalloc(sizeof(objEnum_t), __FILE__, __LINE__));
  // Fields not set below must read as zero or null, since vltMalloc's memory is not taken to be
  // cleared.
  memset(e, 0, sizeof *e);
  e->enumName = owned("bench");
  e->fileList = new_LinkedList(objEnumDeleteFileEntryData, 0);
  e->excludeList = new_LinkedList(StandardFreeDestructor, 0);
  // One entry a file: the platform's pattern expansion is not needed.
  for (const std::string& name : names) {
    auto* f = static_cast<objEnumFile_t*>(vltMalloc(sizeof(objEnumFile_t), __FILE__, __LINE__));
    memset(f, 0, sizeof *f);
    f->dirPath = owned(active);
    f->fileName = owned(name);
    f->altLocation = owned("");
    e->fileList->InsertAtBottom(e->fileList, f);
  }
  enums->InsertAtBottom(enums, e);
  spec->objEnum = enums;
  spec->snapVolList = volumes;
  (void)snapshotOfActive;
  // The lists are ready by now, so the time is that of the copy alone.
  const double t0 = now();
  const int rc = rpDoFileCopy(o, spec);
  const double seconds = now() - t0;
  // Detached before the spec is deleted, because the two lists are deleted on their own just
  // below.
  spec->objEnum = nullptr;
  spec->snapVolList = nullptr;
  delete_RestoreSpec(spec);
  delete_LinkedList(enums);
  delete_LinkedList(volumes);
  delete_RestoreObj(o);
  if (rc != 0) fprintf(stderr, "rpDoFileCopy rc %d\n", rc);
  return rc == 0 ? seconds : -1;
}

}  // namespace

int main() {
  mpPoolInit();
  // Set before zcxGlobalInit so that the crypto library is looked for in VLT_BIN_DIR. The AES
  // forms need it, in payloadOf as well as in the reads.
  TEST_LOCALZCX.on = 1;
  static char zcxDir[] = VLT_BIN_DIR;
  TEST_LOCALZCX.text = zcxDir;
  zcxGlobalInit();
  const char* mbText = getenv("VLT_API_GET_BENCH_MB");
  const uint64_t mb = mbText != nullptr ? strtoull(mbText, nullptr, 10) : 128;
  const uint64_t bytes = mb << 20;
  const char* filesText = getenv("VLT_API_GET_BENCH_FILES");
  const int files = filesText != nullptr ? atoi(filesText) : 10000;
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dirTemplate[] = "/tmp/api_get_bench_XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  printf("Restore through the API: one object of %llu MiB from a loopback peer\n",
         static_cast<unsigned long long>(mb));
  // The index is payloadOf's form number, so the order must match it.
  const char* forms[] = {"plain", "LZW", "AES", "LZW+AES"};
  for (int form = 0; form < 4; ++form) {
    const std::vector<uint8_t> payload = payloadOf(form, bytes);
    // The baseline: the object's stored bytes from a file into /dev/null.
    const std::string file = dir + "/object";
    {
      // The inner scope closes the file, which flushes it before cat reads it.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }
    const double cat = commandSeconds("cat '" + file + "' > /dev/null");
    unlink(file.c_str());
    for (uint32_t size : {4096u, 1u << 20, 0u}) {
      if (size == 0 && form != 0) continue;
      const Outcome o = readObject(form, size, payload);
      // MB/s counts the object's own bytes for every form, whereas cat's time is for the stored
      // bytes, which differ in number once LZW has run. SHORT stands for any mismatch in the
      // count.
      printf("  %-8s %-8s %8.1f MB/s  %6.2f CPU s/GiB  bytes %s  rc %d  vs cat %.2f\n", forms[form],
             size == 0 ? "library" : size == 4096 ? "4 KiB" : "1 MiB", bytes / 1e6 / o.seconds,
             o.cpu / (bytes / 1073741824.0), o.bytes == bytes ? "whole" : "SHORT", o.rc, o.seconds / cat);
    }
  }
  // The local copy restore.
  const std::string active = dir + "/active", snapRoot = dir + "/snap";
  mkdir(active.c_str(), 0755);
  int rc = 0;
  // Only asks which file space the active directory belongs to; the file x need not exist.
  fileSpec_t* probe = parseBackOperand((active + "/x").c_str(), &rc, 1);
  const std::string fs = probe != nullptr ? probe->fs : "/";
  if (probe != nullptr) fmDeleteFileSpec(probe);
  // The snapshot mirrors the path below the file space. With "/tmp" as file space, /tmp/b/active
  // becomes snapRoot + "/b/active"; with "/" the whole path is appended.
  const std::string snapActive = snapRoot + (fs == "/" ? active : active.substr(fs.size()));
  commandSeconds("mkdir -p '" + snapActive + "/many'");
  {
    const std::vector<uint8_t> block = sourceBlock();
    std::ofstream out(snapActive + "/big", std::ios::binary);
    for (uint64_t done = 0; done < bytes; done += block.size())
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    for (int i = 0; i < files; ++i) {
      std::ofstream small(snapActive + "/many/f" + std::to_string(i), std::ios::binary);
      // Shifts the start by 1 KiB a file, in a cycle of 16: file 17 starts at 1,024. The block
      // must hold at least 15 * 1,024 + 65,536 = 80,896 bytes.
      small.write(reinterpret_cast<const char*>(block.data()) + (i % 16) * 1024, 65536);
    }
  }
  const double oursBig = localCopySeconds(active, snapActive, snapRoot, fs, {"big"});
  const double cpBig = commandSeconds("cp -a '" + snapActive + "/big' '" + dir + "/cp_big'");
  printf("Local copy restore: one file of %llu MiB  %8.1f MB/s  vs cp -a %.2f\n",
         static_cast<unsigned long long>(mb), bytes / 1e6 / oursBig, oursBig / cpBig);
  // The entries name files only, so their target directory is made beforehand, outside the timing.
  mkdir((active + "/many").c_str(), 0755);
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) {
    // Must give the names written under /many above: f0, f1 and so on.
    std::string name(1, 'f');
    name += std::to_string(i);
    names.push_back(name);
  }
  const double oursMany = localCopySeconds(active + "/many", snapActive + "/many", snapRoot, fs, names);
  const double cpMany = commandSeconds("cp -a '" + snapActive + "/many' '" + dir + "/cp_many'");
  printf("Local copy restore: %d files of 64 KiB  %8.0f files/s  vs cp -a %.2f\n", files, files / oursMany,
         oursMany / cpMany);
  commandSeconds("rm -rf '" + dir + "'");
  zcxGlobalCleanUp();
  return 0;
}
