#include "libraries/console/console_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/core/client_helpers.h"
#include "common/core/return_code.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "libraries/console/console_prompts.h"

int clUtConsoleSuccess = 0;

namespace {

constexpr int kKeyBufferSize = 64;

// Set by the handler while a password is read.
volatile sig_atomic_t intrupt = 0;
struct termios ttyStateSave;

void clcutilCatch(int) { intrupt = 1; }

void upper7Bit(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

int readScript(char* buffer, uint16_t size, bool upper) {
  buffer[0] = '\0';
  if (fgets(buffer, size, stdin) == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  size_t length = strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') {
    buffer[length - 1] = '\0';
  } else if (length == static_cast<size_t>(size) - 1) {
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  if (upper) upper7Bit(buffer);
  return 0;
}

int readTerminal(char* buffer, uint16_t size, bool upper) {
  if (buffer == nullptr || size == 0) return -1;
  buffer[0] = '\0';
  if (TEST_ENABLE_SCRIPT_INPUT.on) return readScript(buffer, size, upper);
  fflush(stdout);
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  intrupt = 0;
  struct sigaction catcher {}, saved {};
  catcher.sa_handler = clcutilCatch;
  sigemptyset(&catcher.sa_mask);
  sigaction(SIGINT, &catcher, &saved);
  struct termios modes {};
  if (tcgetattr(fd, &modes) != 0) {
    sigaction(SIGINT, &saved, nullptr);
    close(fd);
    return -1;
  }
  struct termios silent = modes;
  silent.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  if (tcsetattr(fd, TCSAFLUSH, &silent) != 0) {
    sigaction(SIGINT, &saved, nullptr);
    close(fd);
    return -1;
  }
  size_t kept = 0;
  for (;;) {
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0 || intrupt || c == '\n' || c == '\r') break;
    if (kept + 1 < size) buffer[kept++] = c;
  }
  buffer[kept] = '\0';
  int rc = tcsetattr(fd, TCSAFLUSH, &modes) == 0 ? 0 : -1;
  sigaction(SIGINT, &saved, nullptr);
  close(fd);
  if (intrupt) raise(SIGINT);
  if (upper) upper7Bit(buffer);
  return rc;
}

// Reads a key and its confirmation; 0 with the key in first, or the message
// that tells what went wrong (the menu then comes again).
int enterKey(char* first, char* second, bool checkCharacters) {
  memset(first, 0, kKeyBufferSize);
  memset(second, 0, kKeyBufferSize);
  printf("\n");
  nlfprintf(stderr, 11413);
  fflush(stderr);
  if (clUtReadPasswordCS(first, kKeyBufferSize) != 0) return 11415;
  fprintf(stderr, "\n");
  nlfprintf(stderr, 11414);
  fflush(stderr);
  if (clUtReadPasswordCS(second, kKeyBufferSize) != 0) return 11415;
  fprintf(stderr, "\n");
  if (strcmp(first, second) != 0) return 296;
  if (first[0] == '\0') return checkCharacters ? 5196 : -1;
  if (checkCharacters && !TEST_DISABLE_VALID_ENCR_KEY.on && !isValidEncryptPwd(first)) return 5196;
  return 0;
}

}  // namespace

int clUtReadPassword(char* buffer, uint16_t size) { return readTerminal(buffer, size, true); }

int clUtReadPasswordCS(char* buffer, uint16_t size) { return readTerminal(buffer, size, false); }

int clUtConsoleInit(void) {
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (tcgetattr(fd, &ttyStateSave) == 0) clUtConsoleSuccess = 1;
  close(fd);
  return 0;
}

void clUtConsoleTerm(void) {
  if (!clUtConsoleSuccess) return;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (tcgetpgrp(fd) == getpgrp()) tcsetattr(fd, TCSANOW, &ttyStateSave);
  close(fd);
}

int wqcKeyPrompt(char* key, int mode) {
  char* first = static_cast<char*>(vltCalloc(1, kKeyBufferSize, __FILE__, __LINE__));
  char* second = static_cast<char*>(vltCalloc(1, kKeyBufferSize, __FILE__, __LINE__));
  if (first == nullptr || second == nullptr) {
    if (first != nullptr) vltFree(first, __FILE__, __LINE__);
    if (second != nullptr) vltFree(second, __FILE__, __LINE__);
    return 102;
  }
  int result = 0;
  for (;;) {
    nlprintf(11401);
    nlprintf(18510, 1);
    if (mode == 1) {
      nlprintf(12981, 2);
      nlprintf(12982, 3);
    }
    nlprintf(11410);
    int question = mode == 1 ? 11421 : 11418;
    nlprintf(question);
    int answer = CheckResp(question);
    if (mode == 0 && (answer == 2 || answer == 0)) {
      result = kKeyPromptCancelled;
      break;
    }
    if (mode == 1 && (answer == 0 || answer >= 2)) {
      result = answer == 2 ? kKeyPromptSkipObject
               : answer == 3 ? kKeyPromptSkipAll
                             : kKeyPromptCancelled;
      break;
    }
    int problem = enterKey(first, second, mode == 0);
    if (problem == 0) {
      memcpy(key, first, kKeyBufferSize);
      result = 0;
      break;
    }
    if (problem > 0) nlfprintf(stderr, problem);
    if (feof(stdin) && TEST_ENABLE_SCRIPT_INPUT.on) {
      result = kKeyPromptCancelled;
      break;
    }
  }
  core::secureWipe(first, kKeyBufferSize);
  core::secureWipe(second, kKeyBufferSize);
  vltFree(first, __FILE__, __LINE__);
  vltFree(second, __FILE__, __LINE__);
  return result;
}
