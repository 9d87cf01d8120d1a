#include "programs/vltagent/console_relay.h"

#include <cstdio>

int putString(const char* text) {
  if (text == nullptr) return 0;
  int written = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (putchar(static_cast<unsigned char>(*p)) == EOF) break;
    ++written;
  }
  return written;
}

void doBackSpace(int count, int erase) {
  for (int i = 0; i < count; ++i) {
    if (erase)
      fputs("\b \b", stdout);
    else
      putchar('\b');
  }
}
