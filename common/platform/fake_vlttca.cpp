// A stand-in for the trusted agent in the hand-off tests. Installed as
// "vlttca" (root-owned, set-uid) in a temporary directory, it answers one
// request the way the agent's protocol says and writes what it saw to
// "record" in its directory: the argument count and every argument, its
// effective uid, the descriptors it was started with and every byte it read.
//
// The file "script" in its directory chooses the answer:
//   answer  every request answered in full (each data byte XOR 0x5A; the key
//           slots "KEYONE", "KEYTWO", "KEYTHREE"; request 'C' the old
//           password "OLDPASS" and the new one "NEWPASS")
//   cipher  as answer, but request 'C' with the change flag 1 answers the two
//           passwords as the real agent must: upper-cased, in the server's
//           code set and enciphered under the session key it was sent, with
//           the session's cipher (the last argument); once it reads the
//           confirmation 0x43 it stores NEWPASS in the password file for
//           the node and server of its arguments, as the real agent does
//   short   the first 5 bytes of the answer only
//   silent  the request is read, nothing is answered
//   sleep   the request is read, then the agent sleeps 300 s before it
//           answers in full (an agent killed in its sleep writes no record)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/comm/crypto.h"
#include "common/core/cstring.h"
#include "common/platform/password_file.h"
#include "common/verbs/code_sets.h"

// A set-uid process may not read its own /proc entries, which the leak
// checker needs at exit.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The descriptors open now, without the one the listing uses.
std::string openDescriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
    list += std::string(list.empty() ? "" : ",") + entry->d_name;
  }
  closedir(dir);
  return list;
}

// Reads exactly size bytes (fewer at the end of the data).
std::string readSome(int fd, size_t size, std::string* all) {
  std::string got;
  while (got.size() < size) {
    char buffer[256];
    size_t want = size - got.size() < sizeof buffer ? size - got.size() : sizeof buffer;
    ssize_t n = read(fd, buffer, want);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  *all += got;
  return got;
}

// One read of at most size bytes, as the agent reads a data buffer.
std::string readOnce(int fd, size_t size, std::string* all) {
  char buffer[256];
  ssize_t n = read(fd, buffer, size < sizeof buffer ? size : sizeof buffer);
  std::string got = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  *all += got;
  return got;
}

constexpr unsigned kSleepSeconds = 300;

void answer(int fd, const std::string& mode, std::string bytes) {
  if (mode == "sleep") sleep(kSleepSeconds);
  if (mode == "silent") return;
  if (mode == "short" && bytes.size() > 5) bytes.resize(5);
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
}

std::string lengthPrefixed(const std::string& text) {
  long length = static_cast<long>(text.size());  // a host-order long
  return std::string(reinterpret_cast<const char*>(&length), sizeof length) + text;
}

// A password as the real agent hands it over when the change flag is 1;
// empty when the cipher fails, which the server then refuses.
std::string enciphered(const std::string& password, uint8_t cipherType, uint8_t codeSet,
                       const std::string& key) {
  std::string work = password;
  StrUpper7Bit(work.data());
  Cvt2ServerCS(codeSet, reinterpret_cast<uint8_t*>(work.data()), static_cast<uint32_t>(work.size()));
  int rc = 0;
  Crypto* crypto = new_Crypto(cipherType, &rc);
  if (crypto == nullptr) return "";
  std::string keyBytes = key;
  keyBytes.resize(16, '\0');
  std::string out(work.size() + crypto->encGetMaxResLen(), '\0');
  uint32_t outLength = static_cast<uint32_t>(out.size());
  rc = crypto->cipherData(1, reinterpret_cast<const unsigned char*>(keyBytes.data()),
                          reinterpret_cast<const unsigned char*>(work.data()),
                          static_cast<uint32_t>(work.size()),
                          reinterpret_cast<unsigned char*>(out.data()), &outLength);
  delete_Crypto(crypto);
  if (rc != 0) return "";
  out.resize(outLength);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fds = openDescriptors();
  std::string self = argv[0];
  std::string dir = self.substr(0, self.rfind('/'));
  std::string mode;
  std::ifstream(dir + "/script") >> mode;

  std::ostringstream record;
  record << "argc=" << argc << "\n";
  for (int i = 0; i < argc; i++) record << "arg" << i << "=" << hex(argv[i]) << "\n";
  record << "euid=" << geteuid() << "\n";
  record << "fds=" << fds << "\n";

  std::string all;
  if (argc == 22) {
    int in = atoi(argv[3]);
    int out = atoi(argv[6]);
    char request = argv[11][0];
    if (request == 'A' || request == 'B') {
      std::string flag = readSome(in, 1, &all);
      if (flag == std::string(1, '\0')) {
        readSome(in, 1, &all);  // the code set
        std::string data = readOnce(in, 64, &all);
        for (char& c : data) c = static_cast<char>(c ^ 0x5A);
        answer(out, mode, data);
      } else if (request == 'A' && !flag.empty()) {
        readSome(in, 16, &all);
        std::string slots(192, '\0');
        memcpy(&slots[0], "KEYONE", 6);
        memcpy(&slots[64], "KEYTWO", 6);
        memcpy(&slots[128], "KEYTHREE", 8);
        answer(out, mode, slots);
      }
    } else if (request == 'C') {
      std::string head = readSome(in, 3, &all);
      std::string key;
      if (head.size() == 3) key = readSome(in, static_cast<unsigned char>(head[2]), &all);
      std::string oldPassword = "OLDPASS", newPassword = "NEWPASS";
      if (mode == "cipher" && head.size() == 3 && head[1] == 1) {
        uint8_t cipherType = static_cast<uint8_t>(atoi(argv[21]));
        uint8_t codeSet = static_cast<uint8_t>(head[0]);
        oldPassword = enciphered("oldpass", cipherType, codeSet, key);
        newPassword = enciphered("newpass", cipherType, codeSet, key);
      }
      answer(out, mode, lengthPrefixed(oldPassword) + lengthPrefixed(newPassword));
      // The confirmation is a host-order 4-byte integer.
      int32_t confirmation = 0x43;
      std::string confirmed(reinterpret_cast<const char*>(&confirmation), sizeof confirmation);
      if (mode == "cipher" && readSome(in, sizeof confirmation, &all) == confirmed) {
        pswdFileInfo stored{};
        stored.fileName = argv[14];
        dsSetPassword(&stored, 0, "NEWPASS", nullptr, "", argv[12], argv[13], "", "", argv[14]);
      }
    }
    close(out);
    readSome(in, 4096, &all);  // whatever follows, up to the end
  }
  record << "read=" << hex(all) << "\n";
  std::ofstream(dir + "/record") << record.str();
  return 0;
}
