#include "plugins/filer/nas_return_codes.h"

#include <cstdio>

namespace {

struct CodeText {
  uint16_t code;
  const char* text;
};

// The texts keep their spelling: the front end and the traces show them as
// they stand.
const CodeText kTexts[] = {
    {65535, "Image Utility failed."},
    {0, "Image Utility OK."},
    {4103, "Image Utility internal error."},
    {4104, "Caller's Image Library version is higher than current version."},
    {4105, "Caller Struct version is higher than compiler time struct version."},
    {4106, "Invalid nasHandle."},
    {4107, "Run time API level is lower than compilie time API level."},
    {4120, "piNasGetQueryResp() is called before piNasBeginQuery()."},
    {4121, "piNasEndQuery() is called before piNasBeginQuery()."},
    {4124, "vltBeginTxn() failed."},
    {4125, "vltBindMC() failed."},
    {4126, "vltSendObj() failed."},
    {4127, "vltEndSendObj() failed."},
    {4128, "prepareSend() failed."},
    {4130, "Image restore successfuly but mount failed."},
    {4131, "Image TOC backup failed."},
    {4135, "Image backup for the raw device OK.  TOC backup of raw device is not supported"},
    {4136, "There is no previously backup TOC for this file system."},
    {4150, "Caller's callback struct version is high."},
    {4151, "User aborted the operation."},
    {4156, "A deadlock was detected"},
    {4157, "An OS System call failed.  Check previous error messages."},
    {4158, "Spceified device is not local or doesn't exist."},
    {4160, "psInitForSend() failed."},
    {4161, "psGetBuffer()  read system call failed."},
    {4162, "psPutBuffer()  write system call failed."},
    {4164, "psInitForRcv() failed."},
    {4165, "mount() system call failed."},
    {4169, "new or malloc failed.  Not enough space ."},
    {4185, "Source and destination fs type don't match."},
};

const char kInvalidCode[] = "Invalid return code.";

}  // namespace

int16_t nasRCMsg(uint16_t code, char* text) {
  if (text == nullptr) return kNasRcNoBuffer;
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) {
      snprintf(text, kNasRcTextSize, "%s", entry.text);
      return 0;
    }
  }
  snprintf(text, kNasRcTextSize, "%s", kInvalidCode);
  return kNasRcNoText;
}
