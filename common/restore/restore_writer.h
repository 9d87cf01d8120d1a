// The restore file writer: every file a restore or retrieve brings back is
// written here. The reader of a stream of object data fills one
// RestoreData_t per verb; the writer reads the data header at an object's
// first data verb, checks the key, opens the destination (below its root,
// never through a link), decrypts, expands and hands the object data stream
// to fioWrite. Its companions answer the user's decisions (access denied, in
// use, file exists, disk full, session reopened), keep the parent
// directory's times, decide whether a directory is needed and build the
// paths of a subfile restore.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files/attrib.h"
#include "common/files/file_access.h"

class Crypto;
class Sess_o;
struct RestorePrivObject_t;
struct RestoreSpec_t;
struct fileSpec_t;
struct keyRingObject;

// The parsed data header of an object: version, compression (nonzero LZW),
// encryption type (low bits the cipher, 0x80 a key check value follows),
// build, modification level and the key check value. raw holds the bytes
// after the flag byte while the header is being gathered.
struct rcDataHeader_t {
  uint8_t raw[12];
  uint8_t version;
  uint8_t compression;
  uint8_t encrType;
  uint8_t build;
  uint8_t mod;
  uint32_t keyCheck;
};

// The fields of the per-stream record; RestoreData_t zeroes every one.
struct RestoreDataFields {
  uint32_t verbType;  // the verb code, or an extended verb's 4-byte type
  uint8_t* verbBufP;
  uint32_t verbLen;  // with the header
  uint32_t extVerb;
  uint32_t verbHdrLen;  // 4 or 12
  uint32_t actSize;     // bytes of the last expansion step
  timeval recvDoneTime;
  timeval recvStartTime;
  timeval batchTimes[2];
  int8_t fdbSkip;  // data-header bytes at the front of the data
  uint8_t* dataP;
  uint32_t dataLen;
  uint32_t cmStatus;
  uint32_t writtenLen;
  uint32_t compressed;
  char fsName[1025];
  char hlName[1025];
  char llName[257];
  char objName[1281];
  Attrib attrib;
  void* outHandle;  // fioOpen's stream, or null
  Attrib parentAttrib;
  fileSpec_t* parentSpec;  // owned
  uint32_t parentKey;
  fileSpec_t* destSpec;  // the users'
  uint32_t openPending;
  uint32_t fileOpen;
  uint32_t restartSkip;
  uint32_t restartReached;
  uint32_t skipped;
  double dataSecs;
  char restartName[8708];
  uint32_t objFailed;
  uint8_t* framedVerbP;
  uint8_t* extVerbP;
  uint8_t* plainVerbP;
  uint32_t firstAliasFound;
  fileSpec_t* firstAliasFileSpec;
  char* firstAliasFullName;
  uint32_t lastBuff;
  uint32_t objIdHi, objIdLo, baseIdHi, baseIdLo;
  uint32_t subfileDelta;
  uint32_t subfileObj;
  void* dcItemP;
  rcDataHeader_t* fdbP;  // owned; null before an object's first data verb
  uint8_t fdbPartLen;
  uint32_t fdbPartial;
  char* linkTargetP;  // owned
  char nameBuf[1028];
  uint32_t nqrFlags;
  uint32_t transparentKeyOn;
  char transparentKey[65];
  // Of this system's own: the key check was skipped for lack of data; this
  // object opened (created or truncated) its output, so a skip may delete it;
  // the in-use handler ran for it; the one decryption buffer of the stream.
  uint32_t keyCheckSkipped;
  uint32_t outputMade;
  uint32_t inUseHandled;
  uint8_t* decryptBuf;
  uint32_t decryptBufSize;
  // Of this system's own: an existing file being replaced. The object's data
  // goes to a new file beside it, replaceNewName, which destSpec names, and
  // is renamed over replaceOwnName (destSpec's name before) only when whole;
  // until the next open destSpec keeps naming the new file, so that a
  // removal of what the object wrote never reaches the existing one.
  uint32_t replaceByRename;
  char replaceOwnName[257];
  char replaceNewName[257];
  // Of this system's own: the object was given up on a full disk, reported
  // by the disk-full handler and removed; rcFailedOnFullDisk takes the mark.
  uint32_t fullDiskFailed;
};

struct RestoreData_t : RestoreDataFields {
  RestoreData_t();
  // Wipes the transparent key; frees the header, the link target and the
  // decryption buffer, and the parent specification.
  ~RestoreData_t();
  RestoreData_t(const RestoreData_t&) = delete;
  RestoreData_t& operator=(const RestoreData_t&) = delete;
};

// ---- The writer -------------------------------------------------------------

// Resets the record for a new stream and the restore object's callback
// record; the object's overwrite decision starts from the global data's.
void rcSetupRestData(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
// Reads the data header at an object's first data verb and prepares
// expansion and decryption (the cipher into *crypto). 0 also while the
// header is incomplete (fdbPartial); 150 an unknown version; 4581 a ring
// that may not prompt and holds no key; 4584 a cipher this process lacks;
// 102; or the callback's answer.
int rcInitDataTransformer(RestoreData_t* rd, RestorePrivObject_t** restObj, Crypto** crypto,
                          keyRingObject* keyRing);
// Finds the key whose check value matches the header.
int CheckKeyValidity(RestorePrivObject_t* restObj, RestoreData_t* rd, keyRingObject* keyRing,
                     int* keyValid, int* checkSkipped);
// Writes the data of the verb in hand: 0; 159 skipped; 144 skipped for a
// reason the caller reports; 4580 no valid key; 4583 an unchecked key and
// data that does not parse; or the failure code.
int rcWriteFile(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd,
                Crypto* crypto, keyRingObject* keyRing);
// Creates the directories or opens the destination by the overwrite
// decision. dirAttr (or null) receives the attributes of a path component
// that is not a directory.
int rcOpenForRestore(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd,
                     Attrib* dirAttr, int follow);
// Restores an object without data: 140 on success. A regular file whose
// attributes announce data is short without it: reported failed, 165.
int rcCreateZeroLengthFile(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
// Closes the output; an object written under a temporary name (in use, or
// replacing an existing file) is renamed over its own name when whole. 0 or
// the failure; 165 (the object is short or unusable) removes what it wrote
// and, when the verb in hand ends the object's data, reports it failed: a
// close before that abandons the object, and its caller reports why or
// restores it again.
// A close that runs out of space (111, 431 or 166) leaves the object not
// whole: what it wrote is removed as for 165, and a file it was to replace
// stays as it was; the caller takes the code to the disk-full handler.
int rcCloseFileHandle(RestorePrivObject_t* restObj, RestoreData_t* rd);
// The answer to the code of a close: one that ran out of space (what it
// wrote is already removed) goes to the disk-full handler, and unless the
// answer stops the restore (101) or asks for another try (143) the object
// failed alone (0); any other code comes back as it is.
int rcAnswerCloseOutOfSpace(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd,
                            int closed);
// True (and the mark taken) when the result rc of a write or an open says
// that the object failed alone on a full disk: the disk-full handler
// reported it, what was written is removed, and its answer lets the restore
// go on. The caller drops the rest of the object's data and goes on with
// the next object.
bool rcFailedOnFullDisk(RestoreData_t* rd, int rc);
// Marks the destination with its root: the request's destination, else the
// destination's file space. A mark already set stays.
void rcMarkDestRoot(const RestoreSpec_t* spec, fileSpec_t* destSpec);

// ---- The companions ---------------------------------------------------------

int rcHandleAccessCallBack(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
int rcHandleInUseCallBack(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
int rcHandleFileExistsCallBack(RestorePrivObject_t* restObj, RestoreSpec_t* spec,
                               RestoreData_t* rd);
int rcHandleDiskFullCallBack(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd,
                             int rc);
// ReopenSess's notification (a sessReconnectCallback_t, data the restore
// object): reasons 1 to 5 become statuses 20 to 24; the answer is not used
// (0).
int rcHandleReopenCallBack(Sess_o* sess, int reason, void* restObj, const char* text);
// The object's overwrite decision from the replace mode: 2 gives 1, 4 gives
// 2, any other 0.
void rcSetOverWrite(RestorePrivObject_t* restObj);
// Puts the last parent directory's times back when the object in hand lies in
// another directory, and keeps the new parent's; a null destination only
// leaves the last parent. 0 or 102.
int rcSetupParentFileSpec(RestoreData_t* rd);
// The same over the list the sessions of a no-query restore share: the last
// session to leave a directory puts its times back. 0, 102 or 131.
int rcSetupParentFileSpecNoqry(RestoreData_t* rd, RestorePrivObject_t* restObj, int final);
// 1 when a directory object (server path hl, name ll, destination destSpec)
// must be restored for the request; requestDest is the destination the
// caller built from the request's own destination, or null when it has none.
int rcIsDirectoryNeeded(const RestoreSpec_t* request, const fileSpec_t* requestDest,
                        const fileSpec_t* destSpec, const char* hl, const char* ll);
// Writes "/~kvdtemp/", 8 hexadecimal digits of a hash of the seed ("SUBFILE"
// for none or an empty one), 8 of the current time and the suffix into
// buffer, which holds size bytes. 0; 102 without a buffer; 109 when the path
// would not fit.
int rcBuildDcSubPath(char* buffer, size_t size, const char* seed, const char* suffix);
// Whether the final file of a subfile restore may be replaced: 0 or the
// handlers' result.
int rcCheckSubFileFinalPath(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd,
                            fileSpec_t* finalSpec);

namespace restore {
// Deciphers length bytes of an object's data (not as the stream's last
// input) with a cipher of its own of the type and key, and compares the
// check value of the first ten plaintext bytes with check: 0 with *match,
// or the cipher's code. The plaintext is wiped.
int rcKeyMatches(uint8_t type, const char* key, const uint8_t* in, uint32_t length, uint32_t check,
                 bool* match);
// Whether an object's attributes announce data: a regular file, not a
// symbolic link, of nonzero size. Restored without data it is short.
bool objectAnnouncesData(const Attrib& attrib);
// The restore status callback of the object (140 without one); time in
// microseconds.
int rcCallBack(RestorePrivObject_t* restObj, int code, int value, uint64_t bytes = 0,
               double micros = 0, int kind = 0);
// The operation's replace mode (1 prompt, 2 yes, 3 no, 4 all), read and set
// atomically; without global data the callback record's.
uint8_t rcGetReplaceMode(RestorePrivObject_t* restObj);
void rcSetReplaceMode(RestorePrivObject_t* restObj, uint8_t mode);
// The root a destination must lie beneath, as rcMarkDestRoot marks it: the
// request's destination (its directory when it names a file), else the
// destination's file space; no trailing delimiter, empty when neither is
// known. The name check takes it also when the mark could not be set.
std::string rcDestRoot(const RestoreSpec_t* spec, const fileSpec_t* destSpec);
// While one lives on a thread, the loop of one restore's objects: a
// request's destination rcDestRoot found to be a directory is taken as one
// for the thread's later objects without looking at it again (a destination
// not found to be one is looked at each time, since the restore may make
// it), and the destination root's descriptor serves each object's walk below
// it (files::RootHold). Both end with the outermost hold.
class DestinationHold {
 public:
  DestinationHold();
  ~DestinationHold();
  DestinationHold(const DestinationHold&) = delete;
  DestinationHold& operator=(const DestinationHold&) = delete;

 private:
  files::RootHold root_;
};
}  // namespace restore
