/*
 * Has eight threads create GUIDs at once on the real clock with one fixed interface, then gathers
 * the results in a set, where a duplicate would make the count fall short.
 */
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/core/guid.h"
#include "common/platform/threads.h"

namespace {

// The machine may have no interface but the loopback: give it one.
sockaddr_in address;
// Static storage starts zeroed, so ifa_next is null and the list ends after this node.
ifaddrs eth0;

int oneInterface(ifaddrs** list) {
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x0A010203);
  eth0.ifa_name = const_cast<char*>("eth0");
  eth0.ifa_flags = IFF_UP;
  eth0.ifa_addr = reinterpret_cast<sockaddr*>(&address);
  *list = &eth0;
  return 0;
}

void noFree(ifaddrs*) {}

TEST(GuidThreads, GuidsMadeConcurrentlyAreAllDistinct) {
  // Multi-threaded mode before the generator's mutexes are first made.
  psSetThreadMode(1);
  core::guidSetInterfaces(oneInterface, noFree);
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  std::vector<std::vector<vltUuid_t>> made(kThreads);
  std::vector<std::thread> threads;
  // The outer vector already has its final size and each thread fills its own element, so the
  // results need no lock.
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&made, t] {
      made[t].resize(kEach);
      for (vltUuid_t& g : made[t]) {
        uint32_t status = 1;
        guid_create(&g, &status);
        ASSERT_EQ(status, guid_s_ok);
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<std::string> seen;
  for (const auto& list : made)
    for (const vltUuid_t& g : list) seen.emplace(reinterpret_cast<const char*>(&g), sizeof g);
  EXPECT_EQ(seen.size(), size_t{kThreads} * kEach);
}

}  // namespace
