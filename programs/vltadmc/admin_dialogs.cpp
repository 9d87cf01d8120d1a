// Sign-on dialogues of the administrative client.
#include "programs/vltadmc/admin_dialogs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/messages/message_output.h"
#include "common/platform/process.h"
#include "libraries/console/console_password.h"

namespace {

constexpr int kRcNoName = 940;
constexpr int kRcNoPassword = 137;
constexpr int kRcPasswordUnread = 173;
constexpr int kAttempts = 3;
constexpr uint32_t kMaxPassword = 64;

void upper7(char* s) {
  for (; *s != '\0'; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

uint16_t room(uint32_t size) { return static_cast<uint16_t>(size > kMaxPassword + 1 ? kMaxPassword + 1 : size); }

}  // namespace

int DoLoginDialog(char* name, uint32_t size) {
  if (name == nullptr || size < 2) return kRcNoName;
  if (name[0] != '\0') return 0;
  nlfprintf(stderr, 18020);
  std::fflush(stderr);
  char line[68] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
  size_t n = std::strcspn(line, "\r\n");
  line[n] = '\0';
  if (line[0] == '\0') return kRcNoName;
  upper7(line);
  std::snprintf(name, size, "%s", line);
  std::fputs("\n", stderr);
  return 0;
}

int DoPassword(const char* /*name*/, char* password, uint32_t size) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (!psCanPrompt()) return kRcNoPassword;
  if (password == nullptr || size < 2) return kRcNoPassword;
  std::memset(password, 0, size);
  nlfprintf(stderr, 18021);
  std::fflush(stderr);
  if (clUtReadPassword(password, room(size)) != 0) {
    std::printf("\n");
    nlprintf(1839);
    return kRcPasswordUnread;
  }
  std::fputs("\n\n", stderr);
  return password[0] == '\0' ? kRcNoPassword : 0;
}

int GetNewPassword(char* newPassword, uint32_t size, int promptMsg) {
  if (newPassword == nullptr || size < 2) return -1;
  char again[kMaxPassword + 1];
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    nlfprintf(stderr, promptMsg);
    std::fflush(stderr);
    std::memset(newPassword, 0, size);
    if (clUtReadPassword(newPassword, room(size)) != 0) {
      explicit_bzero(again, sizeof again);
      return kRcPasswordUnread;
    }
    std::fputs("\n", stderr);
    nlfprintf(stderr, 11346);
    std::fflush(stderr);
    std::memset(again, 0, sizeof again);
    if (clUtReadPassword(again, sizeof again) != 0) {
      explicit_bzero(again, sizeof again);
      explicit_bzero(newPassword, size);
      return kRcPasswordUnread;
    }
    std::fputs("\n", stderr);
    bool same = std::strcmp(newPassword, again) == 0;
    explicit_bzero(again, sizeof again);
    if (!same) {
      nlfprintf(stderr, 11311);
    } else if (newPassword[0] == '\0') {
      nlfprintf(stderr, 1051);
    } else {
      return 0;
    }
  }
  explicit_bzero(newPassword, size);
  return -1;
}

int DoPasswordExpDialog(const char* name, char* oldPassword, char* newPassword, uint32_t size) {
  nlfprintf(stderr, 11344);
  int rc = DoPassword(name, oldPassword, size);
  return rc != 0 ? rc : GetNewPassword(newPassword, size, 11345);
}

int DoNewPassword(const char* name, char* oldPassword, char* newPassword, uint32_t size) {
  if (oldPassword == nullptr || newPassword == nullptr) return kRcNoPassword;
  if (oldPassword[0] == '\0') {
    int rc = DoPassword(name, oldPassword, size);
    if (rc != 0) return rc;
  }
  if (newPassword[0] != '\0') return 0;
  return GetNewPassword(newPassword, size, 11345);
}

namespace {
AdmcPasswordSink gPasswordSink = nullptr;

// Requests 2 and 4 carry the current password read-only (or none) and room
// for the new one: the current password the administrator types goes to
// the sink, as the session proves itself with it.
int changeDialog(uint16_t code, loginStruct_t* login) {
  if (login->newPasswordBuffer == nullptr || login->newPasswordCapacity < 2) return kRcNoPassword;
  char current[kMaxPassword + 1] = {};
  if (code == 4 && login->currentPassword != nullptr)
    std::snprintf(current, sizeof current, "%s", login->currentPassword);
  uint32_t size = login->newPasswordCapacity < sizeof current ? login->newPasswordCapacity : sizeof current;
  int rc = code == 2 ? DoPasswordExpDialog(login->name, current, login->newPasswordBuffer, size)
                     : DoNewPassword(login->name, current, login->newPasswordBuffer, size);
  if (rc == 0 && gPasswordSink != nullptr && current[0] != '\0') gPasswordSink(current);
  explicit_bzero(current, sizeof current);
  return rc;
}
}  // namespace

void admcSetPasswordSink(AdmcPasswordSink sink) { gPasswordSink = sink; }

int gsLoginCallback(uint16_t code, loginStruct_t* login) {
  if (login == nullptr) return 0;
  switch (code) {
    case 1:
      return DoLoginDialog(login->nodeBuffer, login->nodeCapacity);
    case 2:
    case 4:
      return changeDialog(code, login);
    case 3:
      return DoPassword(login->name, login->passwordBuffer, login->passwordCapacity);
    default:
      return 0;  // 5: open registration is not offered; reports print elsewhere
  }
}
