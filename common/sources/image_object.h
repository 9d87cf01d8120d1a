// The image object: the front end of an image (whole volume) backup, which
// the transaction consumer hands an image transaction to.
// Incomplete: this platform has no image plug-in yet, so creation fails
// with kImagePluginMissing (message 5250 in the error log); the image backup
// itself (imgSelective and the plug-in session) is still missing.
#pragma once

#include <cstdint>

class Sess_o;
struct TxnBlock;
struct fileSpec_t;
struct funcSpecInfo_t;

inline constexpr int kImagePluginMissing = 4004;
inline constexpr uint32_t kImageInfoBlockSize = 1040;

struct imageObject_t {
  Sess_o* sess;
  fileSpec_t* fileSpec;
  TxnBlock* item;
  funcSpecInfo_t* info;
  int (*callback)(int code, TxnBlock* item, void* context);
  void* callbackContext;
  uint8_t imageInfo[kImageInfoBlockSize];
  uint8_t compress;
  int32_t sendArg;
  int32_t retry;  // set to send once more over the LAN after a LAN-free failure
  uint32_t tocSetToken;
};

// Null with the code in *rc on failure.
imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int noServerTable, char* owner,
                               uint32_t tocSetToken);
// Null is accepted.
void delete_ImageObject(imageObject_t* image);
int imgSelective(imageObject_t* image);
