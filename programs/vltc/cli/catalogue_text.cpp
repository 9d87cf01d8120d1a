/*
 * Copies a message into a std::string and frees the buffer nlsprintf handed out, so that callers
 * have nothing to release.
 */
#include "programs/vltc/cli/catalogue_text.h"

#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"

std::string clcCatalogueText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
