#include "common/core/guid.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/core/md5.h"
#include "common/core/mutex_wrappers.h"

namespace {

// 100-ns units from 15 October 1582 (the Gregorian reform) to 1 January 1970.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
constexpr uint16_t kMaxTimeAdjust = 32767;
constexpr uint16_t kClockSeqMask = 0x3FFF;  // 14 bits
constexpr unsigned char kNodeTail[2] = {0xAA, 0x77};

int systemClock(timespec* now) { return clock_gettime(CLOCK_REALTIME, now); }

std::atomic<core::GuidClock> clockSource{systemClock};
std::atomic<core::GuidGetInterfaces> getInterfaces{getifaddrs};
std::atomic<core::GuidFreeInterfaces> freeInterfaces{freeifaddrs};

// Each part of the generator's state has its own mutex. Created on first use
// and kept for the life of the process.
struct GuidMutexes {
  MutexDesc* init = pkCreateMutex();
  MutexDesc* create = pkCreateMutex();
  MutexDesc* address = pkCreateMutex();
  MutexDesc* random = pkCreateMutex();
  MutexDesc* seed = pkCreateMutex();
};

GuidMutexes& mutexes() {
  static GuidMutexes m;
  return m;
}

class Hold {
 public:
  explicit Hold(MutexDesc* m) : mutex(m) { pkAcquireMutex(mutex); }
  ~Hold() { pkReleaseMutex(mutex); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  MutexDesc* mutex;
};

std::atomic<int> initialised{0};

// Under the creation mutex.
uint64_t timeLast;
uint64_t timeIssued;  // the last time stamp given to a GUID with clockSeq
uint16_t clockSeq;
uint16_t timeAdjust;

// Under the address mutex.
unsigned char cachedNode[6];
uint32_t nodeStatus = guid_s_no_address;
int nodeCached;

// Under the random mutex.
uint32_t rm, ria, rib, irand;

uint64_t uuid__get_os_time() {
  timespec now;
  if (clockSource.load()(&now) != 0) {
    fprintf(stderr, "uuid__get_os_time: %s\n", strerror(errno));
    exit(EXIT_FAILURE);
  }
  return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u +
         kGregorianOffset;
}

uint16_t true_random() {
  Hold hold(mutexes().random);
  rm += 7;
  ria += 1907;
  rib += 73939;
  if (rm >= 9973) rm -= 9871;
  if (ria >= 99991) ria -= 89989;
  if (rib >= 224729) rib -= 96233;
  irand = irand * rm + ria + rib;
  return static_cast<uint16_t>((irand & 0x3FFF) ^ (irand >> 16));
}

void true_random_init(uint64_t now) {
  Hold hold(mutexes().seed);
  uint16_t quarters = static_cast<uint16_t>(now ^ (now >> 16) ^ (now >> 32) ^ (now >> 48));
  Hold random(mutexes().random);
  rm = 971;
  ria = 11113;
  rib = 104322;
  irand = 4181 + quarters + static_cast<uint32_t>(getpid());
}

void new_clock_seq(uint16_t* seq) {
  if (*seq == 0) *seq = true_random();
  *seq = static_cast<uint16_t>((*seq + 1) & kClockSeqMask);
  if (*seq == 0) *seq = 1;
}

void initialise() {
  if (initialised.load(std::memory_order_acquire)) return;
  Hold hold(mutexes().init);
  if (initialised.load(std::memory_order_relaxed)) return;
  uint64_t now = uuid__get_os_time();
  true_random_init(now);
  {
    Hold create(mutexes().create);
    timeLast = now;
    timeIssued = 0;
    timeAdjust = 0;
    clockSeq = true_random();
  }
  initialised.store(1, std::memory_order_release);
}

// The first interface that is up, not the loopback and has an IPv4 address.
uint32_t findNodeAddress(unsigned char node[6]) {
  ifaddrs* list = nullptr;
  int rc;
  do {
    rc = getInterfaces.load()(&list);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return guid_s_no_address;
  uint32_t status = guid_s_no_address;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    in_addr address;
    memcpy(&address, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, sizeof address);
    memcpy(node, &address.s_addr, 4);  // network order
    memcpy(node + 4, kNodeTail, 2);
    status = guid_s_ok;
    break;
  }
  freeInterfaces.load()(list);
  return status;
}

uint32_t guid_get_address(unsigned char node[6]) {
  Hold hold(mutexes().address);
  if (!nodeCached) {
    nodeStatus = findNodeAddress(cachedNode);
    nodeCached = nodeStatus == guid_s_ok;
  }
  if (nodeStatus == guid_s_ok) memcpy(node, cachedNode, 6);
  return nodeStatus;
}

// Variants 0xx (NCS), 10x (RFC 4122) and 110 (Microsoft) are accepted.
bool variantOk(const vltUuid_t* uuid, uint32_t* status) {
  uint8_t b = uuid->clock_seq_hi_and_reserved;
  if (b < 0x80 || (b & 0xC0) == 0x80 || (b & 0xE0) == 0xC0) {
    *status = guid_s_ok;
    return true;
  }
  *status = guid_s_bad_version;
  return false;
}

bool isNil(const vltUuid_t* uuid) {
  static const vltUuid_t nil = {};
  return memcmp(uuid, &nil, sizeof nil) == 0;
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

namespace core {

void guidSetClock(GuidClock clock) { clockSource.store(clock != nullptr ? clock : systemClock); }

void guidSetInterfaces(GuidGetInterfaces get, GuidFreeInterfaces release) {
  Hold hold(mutexes().address);
  getInterfaces.store(get != nullptr ? get : getifaddrs);
  freeInterfaces.store(release != nullptr ? release : freeifaddrs);
  nodeCached = 0;
  nodeStatus = guid_s_no_address;
}

}  // namespace core

void guid_create(vltUuid_t* uuid, uint32_t* status) {
  initialise();
  unsigned char node[6];
  *status = guid_get_address(node);
  if (*status != guid_s_ok) return;

  uint64_t stamp;
  uint16_t seq;
  {
    Hold hold(mutexes().create);
    uint64_t now;
    bool seqAdvanced = false;
    for (;;) {
      now = uuid__get_os_time();
      if (now < timeLast) {  // the clock went back
        new_clock_seq(&clockSeq);
        seqAdvanced = true;
        timeAdjust = 0;
        break;
      }
      if (now > timeLast) {
        timeAdjust = 0;
        break;
      }
      if (timeAdjust < kMaxTimeAdjust) {
        timeAdjust++;
        break;
      }
      // As many GUIDs as one clock reading allows: wait for the next one.
    }
    timeLast = now;
    stamp = now + timeAdjust;
    // A reading just past the last one may not pass the stamps already made
    // from it by adjustment: never give a stamp twice with one sequence.
    if (!seqAdvanced && stamp <= timeIssued) stamp = timeIssued + 1;
    timeIssued = stamp;
    seq = clockSeq;
  }

  uuid->time_low = static_cast<uint32_t>(stamp);
  uuid->time_mid = static_cast<uint16_t>(stamp >> 32);
  uuid->time_hi_and_version = static_cast<uint16_t>(((stamp >> 48) & 0x0FFF) | 0x1000);
  uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((seq >> 8) & 0x3F) | 0x80);
  uuid->clock_seq_low = static_cast<uint8_t>(seq & 0xFF);
  memcpy(uuid->node, node, 6);
  *status = guid_s_ok;
}

void guid_create_nil(vltUuid_t* uuid, uint32_t* status) {
  initialise();
  memset(uuid, 0, sizeof *uuid);
  *status = guid_s_ok;
}

void guid_create_from_name(vltUuid_t* uuid, vltUuid_t nameSpace, const unsigned char* name,
                           uint32_t nameLen, uint32_t* status) {
  initialise();
  if (!variantOk(&nameSpace, status)) return;
  nameSpace.time_low = htonl(nameSpace.time_low);
  nameSpace.time_mid = htons(nameSpace.time_mid);
  nameSpace.time_hi_and_version = htons(nameSpace.time_hi_and_version);

  MD5_CTX context;
  unsigned char digest[16];
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(&nameSpace), sizeof nameSpace);
  MD5Update(&context, name, nameLen);
  MD5Final(digest, &context);

  memcpy(uuid, digest, sizeof *uuid);
  uuid->time_low = ntohl(uuid->time_low);
  uuid->time_mid = ntohs(uuid->time_mid);
  uuid->time_hi_and_version = static_cast<uint16_t>((ntohs(uuid->time_hi_and_version) & 0x0FFF) | 0x3000);
  uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>((uuid->clock_seq_hi_and_reserved & 0x3F) | 0x80);
  *status = guid_s_ok;
}

void guid_to_string(const vltUuid_t* uuid, char** text, uint32_t* status) {
  initialise();
  if (!variantOk(uuid, status)) return;
  if (text == nullptr) return;
  constexpr size_t kTextSize = 37;
  *text = static_cast<char*>(malloc(kTextSize));
  if (*text == nullptr) {
    *status = guid_s_no_memory;
    return;
  }
  snprintf(*text, kTextSize, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->time_low,
           uuid->time_mid, uuid->time_hi_and_version, uuid->clock_seq_hi_and_reserved,
           uuid->clock_seq_low, uuid->node[0], uuid->node[1], uuid->node[2], uuid->node[3],
           uuid->node[4], uuid->node[5]);
}

void guid_from_string(const char* text, vltUuid_t* uuid, uint32_t* status) {
  initialise();
  if (text == nullptr || *text == '\0') {
    memset(uuid, 0, sizeof *uuid);
    *status = guid_s_ok;
    return;
  }
  constexpr size_t kTextLength = 36;
  if (strnlen(text, kTextLength + 1) != kTextLength) {
    *status = guid_s_invalid_string_uuid;
    return;
  }
  unsigned long timeLow;
  unsigned int field[10];
  vltUuid_t parsed;
  if (text[8] == '-') {
    int n = sscanf(text, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &timeLow, &field[0], &field[1],
                   &field[2], &field[3], &field[4], &field[5], &field[6], &field[7], &field[8],
                   &field[9]);
    if (n != 11) {
      *status = guid_s_invalid_string_uuid;
      return;
    }
    parsed.time_low = static_cast<uint32_t>(timeLow);
    parsed.time_mid = static_cast<uint16_t>(field[0]);
    parsed.time_hi_and_version = static_cast<uint16_t>(field[1]);
    parsed.clock_seq_hi_and_reserved = static_cast<uint8_t>(field[2]);
    parsed.clock_seq_low = static_cast<uint8_t>(field[3]);
    for (int i = 0; i < 6; i++) parsed.node[i] = static_cast<uint8_t>(field[4 + i]);
  } else {
    // The older form: 32- and 16-bit time, then bytes 8 to 15.
    int n = sscanf(text, "%8lx%4x.%2x.%2x.%2x.%2x.%2x.%2x.%2x.%2x", &timeLow, &field[0], &field[1],
                   &field[2], &field[3], &field[4], &field[5], &field[6], &field[7], &field[8]);
    if (n != 10) {
      *status = guid_s_invalid_string_uuid;
      return;
    }
    parsed.time_low = static_cast<uint32_t>(timeLow);
    parsed.time_mid = static_cast<uint16_t>(field[0]);
    parsed.time_hi_and_version = 0;
    parsed.clock_seq_hi_and_reserved = static_cast<uint8_t>(field[1]);
    parsed.clock_seq_low = static_cast<uint8_t>(field[2]);
    for (int i = 0; i < 6; i++) parsed.node[i] = static_cast<uint8_t>(field[3 + i]);
  }
  *uuid = parsed;
  variantOk(uuid, status);
}

int guid_equal(const vltUuid_t* uuid1, const vltUuid_t* uuid2, uint32_t* status) {
  initialise();
  if (!variantOk(uuid1, status) || !variantOk(uuid2, status)) return 0;
  return uuid1->time_low == uuid2->time_low && uuid1->time_mid == uuid2->time_mid &&
         uuid1->time_hi_and_version == uuid2->time_hi_and_version &&
         uuid1->clock_seq_hi_and_reserved == uuid2->clock_seq_hi_and_reserved &&
         uuid1->clock_seq_low == uuid2->clock_seq_low && memcmp(uuid1->node, uuid2->node, 6) == 0;
}

int guid_is_nil(const vltUuid_t* uuid, uint32_t* status) {
  initialise();
  if (!variantOk(uuid, status)) return 0;
  return isNil(uuid);
}

int guid_compare(const vltUuid_t* uuid1, const vltUuid_t* uuid2, uint32_t* status) {
  initialise();
  if (uuid1 == nullptr) {
    if (uuid2 == nullptr) {
      *status = guid_s_ok;
      return 0;
    }
    return guid_is_nil(uuid2, status) ? 0 : -1;
  }
  if (uuid2 == nullptr) return guid_is_nil(uuid1, status) ? 0 : 1;
  if (!variantOk(uuid1, status) || !variantOk(uuid2, status)) return -1;
  int r = order(uuid1->time_low, uuid2->time_low);
  if (r == 0) r = order(uuid1->time_mid, uuid2->time_mid);
  if (r == 0) r = order(uuid1->time_hi_and_version, uuid2->time_hi_and_version);
  if (r == 0) r = order(uuid1->clock_seq_hi_and_reserved, uuid2->clock_seq_hi_and_reserved);
  if (r == 0) r = order(uuid1->clock_seq_low, uuid2->clock_seq_low);
  for (int i = 0; r == 0 && i < 6; i++) r = order(uuid1->node[i], uuid2->node[i]);
  return r;
}

uint16_t guid_hash(const vltUuid_t* uuid, uint32_t* status) {
  initialise();
  if (!variantOk(uuid, status)) return 0;
  // Fletcher-style sums in signed 16 bits, wrapping as the 16-bit sums do.
  int16_t c0 = 0, c1 = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(uuid);
  for (size_t i = 0; i < sizeof *uuid; i++) {
    c0 = static_cast<int16_t>(c0 + bytes[i]);
    c1 = static_cast<int16_t>(c1 + c0);
  }
  int x = -c1 % 255;
  if (x < 0) x += 255;
  int y = (c1 - c0) % 255;
  if (y < 0) y += 255;
  return static_cast<uint16_t>(y * 256 + x);
}
