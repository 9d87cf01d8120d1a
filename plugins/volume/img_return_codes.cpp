/*
 * Turns return codes from several sources into the image plug-in's own 16-bit codes and texts. A
 * text is found by a linear search of one constant table, while snapshot and disk mapper codes go
 * through switch statements. The snapshot status reader hands a failed status to the snapshot map,
 * which traces each mapping it makes. Nothing is kept between calls: results go back as return
 * values and through the caller's pointers.
 */
#include "plugins/volume/img_return_codes.h"

#include <cstdio>
#include <cstring>

#include "common/platform/client_util.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/volume_constants.h"

namespace {

// The code is unsigned so that a return code of -1, cast by the caller, finds the row 65535.
struct CodeText {
  uint16_t code;
  const char* text;
};

// The texts keep their spelling: the front end and the traces show them as
// they stand.
const CodeText kTexts[] = {
    {65535, "Image Utility failed."},
    {0, "Image Utility OK."},
    {4001, "Plugin table is not valid."},
    {4002, "PiObj info block is not valid."},
    {4003, "PiObj func block is not valid."},
    {4004, "Plugin type was not found in table."},
    {4005, "Plugins are not supported."},
    {4103, "Image Utility internal error."},
    {4104, "Caller's Image Library version is higher than current version."},
    {4105, "Caller Struct version is higher than compiler time struct version."},
    {4106, "Invalid imgHandle."},
    {4107, "Run time API level is lower than compilie time API level."},
    {4120, "piImgGetQueryResp() is called before piImgBeginQuery()."},
    {4121, "piImgEndQuery() is called before piImgBeginQuery()."},
    {4124, "vltBeginTxn() failed."},
    {4125, "vltBindMC() failed."},
    {4126, "vltSendObj() failed."},
    {4127, "vltEndSendObj() failed."},
    {4128, "prepareSend() failed."},
    {4130, "Image restore successfuly but mount failed."},
    {4135, "OS system call failed within Disk Mapper."},
    {4136, "Disk Mapper failure."},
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
    {4190, "Unable to lock volume."},
    {4191, "Unable to access Snapshot plugin."},
};

const char kInvalidCode[] = "Invalid return code.";

// Clears mapped only for a code with no case. The value alone can't tell this, since -1, 5 and 32
// are listed codes that also give 4199.
int16_t mapSnapshot(int32_t snapRc, bool* mapped) {
  *mapped = true;
  // The eight codes keep their order: 27 gives 4111 + 3 = 4114. Being handled here, they have no
  // case in the switch.
  if (snapRc >= 24 && snapRc <= 31) return static_cast<int16_t>(4111 + (snapRc - 24));
  switch (snapRc) {
    case -1:
    case 5:
    case 32:
      return 4199;
    // 9 counts as success like 0, so a stopped snapshot can map to 0; imgHandleSnapshotStatus
    // replaces that 0.
    case 0:
    case 9:
      return 0;
    case 1:
      return 4169;
    case 2:
    case 12:
      return 4103;
    case 3:
      return 4193;
    case 4:
      return 4194;
    case 6:
      return 4195;
    case 7:
      return 4141;
    case 8:
      return 4142;
    case 10:
      return 4180;
    case 11:
      return 4176;
    case 13:
      return 4144;
    case 14:
      return 4196;
    case 15:
      return 4197;
    case 16:
      return 4198;
    case 17:
      return 4140;
    case 18:
      return 4152;
    case 19:
      return 4153;
    case 21:
      return 4149;
    case 23:
      return 4154;
    // 20 and 22 are gaps inside the listed range and land here too.
    default:
      *mapped = false;
      return 4199;
  }
}

}  // namespace

// No size is passed, so text must have room for the longest row; kImgRcTextSize is enough. The
// result tells whether a text was found, not what the code means.
int16_t imgRCMsg(uint16_t code, char* text) {
  if (text == nullptr) return kImgRcNoBuffer;
  for (const CodeText& row : kTexts) {
    if (row.code == code) {
      strcpy(text, row.text);
      return 0;
    }
  }
  // The buffer is filled on a miss as well, so a caller that ignores the result, such as traceRc,
  // still prints a terminated string.
  strcpy(text, kInvalidCode);
  return kImgRcNoText;
}

int16_t imgMapSnapshotRc(int32_t snapRc, ClientUtil* clientUtil) {
  bool mapped = true;
  int16_t rc = mapSnapshot(snapRc, &mapped);
  if (!mapped && clientUtil != nullptr) {
    // The fixed part takes 28 characters and an int32_t at most 11, so 40 bytes with the
    // terminator fit.
    char insert[64];
    snprintf(insert, sizeof insert, "Unmapped Snapshot; snapRc = %d", snapRc);
    char message[kSuNlsBufferSize];
    clientUtil->suNlsprintf(message, volume::kMsgUnmappedSnapshot, insert);
  }
  volume::imgTracef(0, kTrAppl, "imgMapSnapshotRc(): snapRc = %d, mapping to = %d", snapRc, rc);
  return rc;
}

int16_t imgMapDMRc(int32_t dmRc) {
  switch (dmRc) {
    case 0:
      return 0;
    case 6201:
    case 6207:
    case 6213:
      return 4135;
    case 6202:
      return 4102;
    case 6203:
    case 6208:
    case 6209:
    case 6210:
    case 6211:
      return 4136;
    case 6204:
    case 6206:
      return 4181;
    case 6205:
      return 4158;
    case 6212:
      return 4137;
    case 6214:
      return 4138;
    case 6215:
      return 4145;
    // Cast to uint16_t, this -1 selects the text of 65535.
    default:
      return -1;
  }
}

// Codes outside the list allow a retry, and so do 0 and the -1 that imgMapDMRc gives for an
// unknown code.
bool retryPossible(int16_t code) {
  static const int16_t kNoRetry[] = {1,   3,   10,   11,   12,   14,   16,   17,
                                     18,  29,  38,   41,   131,  150,  241,  4103,
                                     4152, 4161, 4195, 4196, 4197, 4198, 4199};
  for (int16_t c : kNoRetry)
    if (c == code) return false;
  return true;
}

int16_t imgHandleSnapshotStatus(CtrlObject* ctrl, vltBool_t* goOn, int16_t* rc) {
  imgSnapStatus* status = ctrl != nullptr ? ctrl->snapStatus : nullptr;
  if (ctrl == nullptr || goOn == nullptr || rc == nullptr || status == nullptr) {
    // The outputs that do exist are still set to stop, so a caller that looks only at goOn does
    // not carry on.
    volume::imgTracef(0, kTrAppl, "imgHandleSnapshotStatus():  Unexpected NULL pointer.");
    if (goOn != nullptr) *goOn = 0;
    if (rc != nullptr) *rc = kImgRcInternal;
    return kImgRcInternal;
  }
  uint32_t apiHandle = ctrl->apiHandle;
  // With 0 or 2 the snapRc is ignored. On a stop the map gets no services object, so even an
  // unmapped code issues no message here.
  if (status->status != 0 && status->status != 2) {
    *goOn = 0;
    *rc = imgMapSnapshotRc(status->snapRc, nullptr);
    // A stop always fails the data it cuts short: a snapshot that ended
    // without a code of its own never reads as a whole object sent.
    if (*rc == 0) *rc = kImgRcSnapshotStopped;
    volume::imgTracef(apiHandle, kTrAppl,
                      "imgHandleSnapshotStatus(): Received snapStatus_Error, stopping...");
  } else {
    *goOn = 1;
    *rc = 0;
    volume::imgTracef(apiHandle, kTrAppl,
                      "imgHandleSnapshotStatus(): Received snapStatus_None or Done, ignoring...");
  }
  volume::imgTracef(apiHandle, kTrAppl, "imgHandleSnapshotStatus(): Status(%d) snapRc(%d)",
                    static_cast<int>(status->status), status->snapRc);
  // 0 only says that the status could be read; a stop is found in goOn and rc.
  return 0;
}
