// What the client API benchmarks share: the library's installation (its
// catalogue, vlt.sys and vlt.opt) for a vltserver on a port, named by the
// environment the library reads, and a session of the node.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <random>
#include <unistd.h>

#include "bench/vltserver_bench_support.h"
#include "libraries/api/vltapi.h"

namespace api_bench {

inline bool install(const std::string& dir, int port) {
  std::error_code ec;
  std::filesystem::create_directories(dir + "/EN_US", ec);
  std::filesystem::copy_file(std::string(VLT_BIN_DIR) + "/EN_US/vltclientV3.cat",
                             dir + "/EN_US/vltclientV3.cat",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::ofstream(dir + "/vlt.sys") << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n"
                                  << "  TCPPORT " << port << "\n  NODENAME ALPHA\n";
  std::ofstream(dir + "/vlt.opt") << "SERVERNAME local\n";
  setenv("VLTI_DIR", dir.c_str(), 1);
  setenv("VLTI_CONFIG", (dir + "/vlt.opt").c_str(), 1);
  setenv("VLTI_LOG", dir.c_str(), 1);
  setenv("LD_LIBRARY_PATH", VLT_BIN_DIR, 1);
  return true;
}

// Starts vltserver on the data directory at a port the options can name
// (they take 1 to 32767): the port, or 0.
inline int startOnOptionsPort(vltserver_bench::Server& server, const std::string& data) {
  std::mt19937 pick(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 40; ++attempt) {
    int candidate = 20000 + static_cast<int>(pick() % 12000);
    if (server.start(data, {}, "127.0.0.1:" + std::to_string(candidate))) return candidate;
  }
  return 0;
}

inline kvdApiVersionEx libraryVersion() {
  kvdApiVersionEx v{};
  v.stVersion = 2;
  kvdQueryApiVersionEx(&v);
  return v;
}

// A session of ALPHA with its password: kvdInitEx's code.
inline int16_t startSession(vltHandle_t* handle) {
  static kvdApiVersionEx version = libraryVersion();
  kvdInitExIn_t in{};
  in.stVersion = 4;
  in.apiVersion = &version;
  in.nodePassword = "SECRET1";
  kvdInitExOut_t out{};
  out.stVersion = 2;
  return kvdInitEx(handle, &in, &out);
}

}  // namespace api_bench
