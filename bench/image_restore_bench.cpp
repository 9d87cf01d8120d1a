// The image restore: piImgGet of an image of one object (1 GiB by default;
// the first argument is the size in MiB) served by the in-memory API into a
// file, with and without read-back verification, against dd writing as many
// bytes to a file in 256 KiB blocks: MB/s of each and ours over dd's. Then
// GetExtObj of an extent list of 100,000 extents: its time and the growth of
// the peak resident size, against reading the same records into a vector.
// All figures from one run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/image_plugin_bench_support.h"
#include "common/platform/client_util.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_restore.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/testing/fake_vltapi.h"

// Measures two parts of the image restore against simple references in one process. restore has
// the in-memory API serve one generated object, times piImgGet into a file and deletes the file;
// ddSeconds writes the same number of bytes. main then stores an extent list as a member of object
// 500, lets GetExtObj turn it into a linked list, and decodes the same bytes by hand into a
// vector. Both parts reset the API's state before storing their objects and open their own handle.
// A failed step ends the program with 1 before the figures that rest on it are printed.
extern char** environ;

namespace {

constexpr int32_t kBufferSize = 262144;
constexpr uint32_t kExtents = 100000;

class BenchUtil : public ClientUtil {};

// Computes the bytes from their offset, so no copy of the object is kept. Pieces agree with each
// other only when they start at multiples of 8: offset 0 with length 16 and offset 8 with length 8
// both give the word of 8, while offset 4 would give another. With length 20 the last step copies
// 4 bytes, so nothing is written past the end.
void fill(uint64_t offset, char* out, uint32_t length) {
  for (uint32_t i = 0; i < length; i += 8) {
    uint64_t word = (offset + i) * 0x9E3779B97F4A7C15ull;
    memcpy(out + i, &word, length - i < 8 ? length - i : 8);
  }
}

// Seconds of one restore into the file, or a negative number on failure.
double restore(const std::string& path, uint64_t size, int verify) {
  fake_api::reset();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().keepTraces = false;
    fake_api::StoredObject object;
    // The same id the request asks for below: objIdLo is 500 and objIdHi stays zero.
    object.id = dsStruct64_t{0, 500};
    object.size = size;
    object.fill = fill;
    fake_api::state().stored.push_back(object);
  }
  // The plug-in is given this object's address at the open, so it has to live until piTerminate.
  BenchUtil util;
  uint32_t handle = bench::openImageHandle(&util);
  if (handle == 0) return -1;
  // Zero-filled, so every request field not set below is 0 or null.
  std::vector<char> block(sizeof(piImgGetIn), '\0');
  auto* in = reinterpret_cast<piImgGetIn*>(block.data());
  in->stVersion = 4;
  in->handle = handle;
  strcpy(in->srcFsName, "/dev/bench");
  strcpy(in->destFsName, "/dev/bench");
  // destFileName takes a writable pointer; this copy provides one and outlives the call.
  std::string target = path;
  in->destFileName = target.data();
  in->objIdLo = 500;
  ImgObjInfo info{};
  info.version = volume::kImgObjInfoVersion;
  info.volSize = dsStruct64_t{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
  info.isRaw = 1;
  nfImgObjInfo nf{};
  // objInfo carries the byte form of the record and not the struct itself, so info is converted
  // first.
  GetNFImgObjInfo(&info, &nf);
  memcpy(in->objInfo, nf.bytes, sizeof nf.bytes);
  in->objInfoLen = sizeof nf.bytes;
  in->cbKind = 1;
  in->progressInterval = 1;
  in->writeSize = kBufferSize;
  in->restoreOptions = verify;
  piImgGetOut out{};
  auto start = std::chrono::steady_clock::now();
  int16_t rc = piImgGet(in, &out, nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  piTerminate();
  // Done before rc is looked at, so a failed restore leaves no file behind and the verified run
  // starts without the plain run's file.
  unlink(path.c_str());
  if (rc != 0) {
    fprintf(stderr, "piImgGet answered %d\n", rc);
    return -1;
  }
  return seconds;
}

double ddSeconds(const std::string& path, uint64_t size) {
  // A MiB holds four of these blocks, so whole MiB divide without remainder: 1 GiB gives
  // count=4096.
  std::string count = "count=" + std::to_string(size / kBufferSize);
  std::string of = "of=" + path;
  const char* argv[] = {"dd", "if=/dev/zero", of.c_str(), "bs=256K", count.c_str(), "status=none", nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "dd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unlink(path.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The highest resident size so far, in KiB on Linux. It never falls, so a difference shows only
// growth beyond the earlier peak.
long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Returns the header followed by all records, and leaves the header alone in *info, which main
// stores as the member's info.
std::string extentData(std::string* info) {
  ExtentListHdr head = imgExtListHdrFor(kExtents);
  nfExtentListHdr nf{};
  GetNFExtListHdr(&head, &nf);
  info->assign(reinterpret_cast<const char*>(nf.bytes), sizeof nf.bytes);
  std::string data = *info;
  for (uint32_t i = 0; i < kExtents; ++i) {
    // Extents are 32 blocks long and start 64 apart, so no two touch: the first covers blocks 0 to
    // 31, the second 64 to 95.
    ExtentRecord record{uint64_t{i} * 64, 32};
    uint8_t bytes[volume::kExtRecordSize];
    GetNFExtRecord(&record, bytes);
    data.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t size = mib * 1024 * 1024;
  const std::string path = "/tmp/image_restore_bench." + std::to_string(getpid());
  const double plain = restore(path, size, 0);
  const double verified = restore(path, size, 1);
  const double dd = ddSeconds(path, size);
  // Catches the -1 of a failed run and also a zero time, since all three are divided by below.
  if (plain <= 0 || verified <= 0 || dd <= 0) return 1;
  const double mb = static_cast<double>(size) / 1e6;
  printf("piImgGet into a file:           %8.1f MB/s\n", mb / plain);
  printf("piImgGet into a file, verified: %8.1f MB/s\n", mb / verified);
  printf("dd of the same bytes:           %8.1f MB/s\n", mb / dd);
  printf("ratio ours/dd (time): %.2f, verified %.2f\n", plain / dd, verified / dd);

  std::string info;
  const std::string data = extentData(&info);
  fake_api::reset();
  BenchUtil util;
  uint32_t handle = bench::openImageHandle(&util);
  if (handle == 0) return 1;
  fake_api::state().keepTraces = false;
  dsStruct64_t leader{0, 500};
  fake_api::addMember(leader, 15, fake_api::storeObject(15, data), info, 0);
  std::vector<char> block(sizeof(piImgGetIn), '\0');
  auto* in = reinterpret_cast<piImgGetIn*>(block.data());
  in->stVersion = 4;
  in->handle = handle;
  strcpy(in->srcFsName, "/dev/bench");
  in->objIdLo = 500;
  CtrlObject* ctrl = imgCtrlObj(handle);
  const long before = peakKb();
  auto start = std::chrono::steady_clock::now();
  DmUsedBlkList* list = nullptr;
  int16_t rc = GetExtObj(in, ctrl, 15, nullptr, &list);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read before the list is counted and the vector built, so only GetExtObj can have raised the
  // peak.
  const long grown = peakKb() - before;
  size_t count = 0;
  for (DmUsedBlkList* n = list; n != nullptr; n = n->next) ++count;
  // Counted first, since the nodes are gone after this; util is the services object the handle was
  // opened with.
  DiskMapper::freeUsedBlockList(&util, list);
  start = std::chrono::steady_clock::now();
  std::vector<ExtentRecord> plainList;
  // Starts behind the header and stops when less than a whole record is left.
  for (size_t at = volume::kExtListHdrSize; at + volume::kExtRecordSize <= data.size(); at += volume::kExtRecordSize) {
    ExtentRecord r{};
    // Most significant byte first: 01 40 at the end of the field gives 1 * 256 + 64 = 320, the
    // start of extent 5. The cast matters where char is signed: 0x80, in the start of extent 2,
    // would otherwise extend its sign and set all higher bits.
    for (int i = 0; i < 8; ++i) r.startBlock = (r.startBlock << 8) | static_cast<uint8_t>(data[at + i]);
    for (int i = 8; i < 16; ++i) r.numBlocks = (r.numBlocks << 8) | static_cast<uint8_t>(data[at + i]);
    plainList.push_back(r);
  }
  const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  piTerminate();
  if (rc != 0 || count != kExtents || plainList.size() != kExtents) {
    fprintf(stderr, "GetExtObj answered %d with %zu extents\n", rc, count);
    return 1;
  }
  printf("GetExtObj of %u extents: %.4f s, peak resident size grew by %ld KiB\n", kExtents, ours, grown);
  printf("records read into a vector: %.4f s\n", reference);
  printf("ratio ours/vector (time): %.2f\n", ours / reference);
  return 0;
}
