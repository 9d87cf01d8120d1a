#include "common/sources/image_object.h"

#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"

imageObject_t* new_ImageObject(Sess_o*, int* rc, int, char*, uint32_t) {
  if (rc != nullptr) *rc = kImagePluginMissing;
  char* text = nullptr;
  nlLogMessage(text, 5250, "new_ImageObject", "image plugin could not be loaded",
               kImagePluginMissing, __FILE__, __LINE__);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return nullptr;
}

void delete_ImageObject(imageObject_t* image) {
  if (image != nullptr) vltFree(image, __FILE__, __LINE__);
}

int imgSelective(imageObject_t*) { return kImagePluginMissing; }
