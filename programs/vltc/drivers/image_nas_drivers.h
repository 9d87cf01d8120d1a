// The image and NAS command drivers beyond the dispatchers' entry points
// (least_drivers.h): the per-volume steps, and the outside calls the NAS
// drivers make, which tests replace.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/core/dates.h"
#include "common/core/linked_list.h"

class DccBackupController;
class DclBStatusOutput;
class Sess_o;
struct LinkedList_t;
struct backupSpec;
struct corrSTable_t;
struct imageObject_t;
struct nasObject_t;

// Builds the volume's file specification into the prepared request and
// queues it: 0, 102, 105 (volume rejected) or the controller's code. A
// "/dev/" name with a trailing slash is shortened in place.
int DoImgBackup(Sess_o* sess, DccBackupController* controller, char* volume, backupSpec* request);
// Creates and opens the volume's NAS object and queues its request: 0, 102
// or the failing code.
int DoNasBackup(Sess_o* sess, DccBackupController* controller, char* volume, backupSpec* request);

namespace drivers {
class RestoreEngine;
}  // namespace drivers
struct fileSpec_t;

// The pick path of RESTORE NAS: the images of the source volume, the ones
// picked queued (each after its question): 0, -1, 102, 109 (more than one
// image picked for a named destination) or the failing code.
int NasPick(Sess_o* sess, DclBStatusOutput* output, int pool, drivers::RestoreEngine* controller,
            fileSpec_t* source, fileSpec_t* dest);

namespace drivers {

// Whether a plug-in of the type is loaded and supported (IsPluginAvailable).
extern int (*imagePluginAvailable)(uint8_t type);

// What the image restore and delete drivers ask of the image front and the
// server table; null members keep the real ones.
struct ImageDriverCalls {
  imageObject_t* (*newObject)(Sess_o* sess, int* rc, int noServerTable, char* owner,
                              uint32_t tocSetToken);
  void (*deleteObject)(imageObject_t* image);
  int (*open)(imageObject_t* image);
  int (*close)(imageObject_t* image);
  int (*makeList)(imageObject_t* image, LinkedList_t** list);
  int (*loadTable)(Sess_o* sess, corrSTable_t* table);
};
// Null puts the real calls back.
void setImageDriverCalls(const ImageDriverCalls* calls);

// What the NAS drivers ask of the command line's NAS preparation and the
// NAS front; null members keep the real ones.
struct NasDriverCalls {
  int (*initialize)(Sess_o* sess);
  nasObject_t* (*newObject)(Sess_o* sess, int* rc);
  int (*open)(nasObject_t* nas);
  int (*close)(nasObject_t* nas);
  void (*deleteObject)(nasObject_t* nas);
  int (*optionValue)(Sess_o* sess, LinkedList_t** list, char* optionName);
  int (*allLocal)(Sess_o* sess, LinkedList_t** list);
  int (*makeList)(nasObject_t* nas, LinkedList_t** list);
  int (*getInfo)(nasObject_t* nas);
};
// Null puts the real calls back.
void setNasDriverCalls(const NasDriverCalls* calls);
const NasDriverCalls& nasDriverCalls(void);
// Reports rc through ProcessError2 for the command's session, with the name
// (a file space or volume) as insert.
void imgNasReport(int rc, const char* name = nullptr);
// PITDATE when it was given, else the end of time.
nfDate pitOrEndOfTime(void);
// Gives a NAS object the administrator ID (session attribute 57) and the
// session's password, when the session holds an ID.
void nasGiveCredentials(Sess_o* sess, nasObject_t* nas);

}  // namespace drivers

namespace drivers {

// The entry of a pick list at index i, or null.
template <typename Entry>
Entry* pickEntryAt(LinkedList_t* list, uint32_t i) {
  llNode_t* node = list->GetItemAt(list, i);
  return node != nullptr ? static_cast<Entry*>(list->GetData(list, node)) : nullptr;
}

// Of the picked entry at i and a later picked entry of the same file space:
// the active one, both unmarked. Null when both are in the same state (the
// user must pick one of them).
template <typename Entry>
Entry* pickActiveVersion(LinkedList_t* list, uint32_t i) {
  Entry* e = pickEntryAt<Entry>(list, i);
  Entry* chosen = e;
  const uint32_t n = list->GetNumItems(list);
  for (uint32_t j = i + 1; j < n; ++j) {
    Entry* other = pickEntryAt<Entry>(list, j);
    if (other == nullptr || other->mark == 0 || strcmp(other->resp.fsName, e->resp.fsName) != 0)
      continue;
    if (other->resp.objState == e->resp.objState) return nullptr;
    if (other->resp.objState == 1) chosen = other;
    other->mark = 0;
    break;
  }
  e->mark = 0;
  return chosen;
}

}  // namespace drivers
