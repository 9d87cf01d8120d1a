// Least form: lines are read plainly; history and editing keys come with the
// interactive line editor.
#include "libraries/console/line_editor.h"

#include <cstdio>
#include <cstring>

namespace {

int plainEditor = 0;  // the handle's target: there is no editor state yet

}  // namespace

int StartEditor(void** handle, int /*plainReading*/) {
  if (handle != nullptr) *handle = &plainEditor;
  return 0;
}

int Edit(void* /*handle*/, char* buffer, int size, const char* /*prompt*/) {
  if (buffer == nullptr || size < 1) return 0;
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
  return 1;
}

void EndEditor(void** handle) {
  if (handle != nullptr) *handle = nullptr;
}
