// The local copy restore: the files of a request's object enumerations are
// copied from a local snapshot to their destinations, each through the
// object data stream of a backup and a restore. A reader thread fills a
// ring of four buffers with fioRead while a writer thread hands each filled
// buffer to fioWrite, so that reading and writing overlap.
#include "common/restore/restore_local_copy.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/backup/send_marker_state.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer.h"
#include "common/sources/object_enum.h"

namespace {

constexpr const char* kFunction = "rpDoFileCopy";
constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
// Two calls end with this code: fioRead at the end of a file's data and objEnumGetNextObj at the
// end of an enumeration. Neither counts as a failure.
constexpr int kRcDone = 121;
// As the callback's answer to a restored object, 101 ends the request. 140 and 0 let it go on, and
// other values are returned as errors.
constexpr int kRcStop = 101;
constexpr int kRcAnswerOk = 140;
constexpr int kCbRestored = 3;
constexpr int kCbFailed = 4;
constexpr int kCbProgress = 10;
constexpr uint16_t kModeRead = 1;
constexpr uint16_t kModeReplace = 2;

double secondsSince(const timeval& start) {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_usec - start.tv_usec) / 1e6;
}

// Message 5250 with the function, the text and the code, to the error log
// and the trace.
void report(const char* text, int rc, int line) {
  if (TR_RESTORE) trPrintf(__FILE__, line, "%s: %s rc = %d\n", kFunction, text, rc);
  char* message = nullptr;
  nlMessage(message, 5250, kFunction, text, rc, __FILE__, line);
  if (message == nullptr) return;
  LogMsg(message);
  vltFree(message, __FILE__, __LINE__);
}

int failed(const char* text, int rc, int line) {
  report(text, rc, line);
  return rc;
}

// Serves formats with a name alone as well as those with a name and a code, since printf ignores
// surplus arguments. Text beyond 1599 characters is cut off.
std::string printed(const char* format, const char* name, int rc = 0) {
  char text[1600];
  std::snprintf(text, sizeof text, format, name, rc);
  return text;
}

// The copy of one file.

struct Signals {
  // One mutex and one condition serve all the buffers and both directions, so a waiter has to test
  // its own buffer's flag again each time it wakes.
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed;
  Signals() {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &a);
    pthread_condattr_destroy(&a);
  }
  ~Signals() {
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&lock);
  }
};

}  // namespace

// State shared by the two threads of one copy. filled[i] says whose turn buffer i is: 0 the
// reader's, 1 the writer's. The side whose turn it is touches the bytes without the lock; while
// both threads run, the lengths, flags and codes are used only with it held. readerRc and writerRc
// carry a failure to the other side. The end of the data is no failure and leaves both 0.
struct CopyBlock_t {
  uint8_t* buffers[kCopyBufferCount];
  uint32_t lengths[kCopyBufferCount];
  uint32_t filled[kCopyBufferCount];
  int writerRc;
  int readerRc;
  uint32_t writerDone;
  uint32_t readerDone;
  Signals signals;
};

namespace {

void signalAll(CopyBlock_t* b) { pthread_cond_broadcast(&b->signals.changed); }

}  // namespace

// Fills the buffers in the order 0, 1, 2, 3, 0, and the writer goes round the same way, which
// keeps the data in file order. The end is passed on as a filled buffer of length 0. If fioRead
// delivers bytes together with 121, that buffer is handed over as usual and the next round reads
// again to get the empty end.
int ReaderThread(CopyReaderArg_t* arg) {
  CopyBlock_t* b = arg->block;
  for (uint32_t i = 0;; i = (i + 1) % kCopyBufferCount) {
    pthread_mutex_lock(&b->signals.lock);
    while (b->filled[i] != 0 && b->writerRc == 0) pthread_cond_wait(&b->signals.changed, &b->signals.lock);
    // A failed writer empties no more buffers, so its code has to end the wait as well. The reader
    // takes the code over and returns 0, the failure not being its own.
    if (b->writerRc != 0) {
      b->readerRc = b->writerRc;
      b->readerDone = 1;
      signalAll(b);
      pthread_mutex_unlock(&b->signals.lock);
      return 0;
    }
    // Reading happens without the lock so that the writer can empty other buffers meanwhile. While
    // filled[i] is 0 the writer leaves buffer i alone.
    pthread_mutex_unlock(&b->signals.lock);
    sendMarkerState sms{};
    uint32_t got = 0;
    int rc = fioRead(arg->stream, b->buffers[i], kCopyBufferSize, &got, &sms);
    pthread_mutex_lock(&b->signals.lock);
    b->lengths[i] = got;
    b->filled[i] = 1;
    if (rc != 0 && rc != kRcDone) {
      b->readerRc = rc;
      b->readerDone = 1;
      signalAll(b);
      pthread_mutex_unlock(&b->signals.lock);
      return rc;
    }
    if (rc == kRcDone && got == 0) {
      b->readerDone = 1;
      signalAll(b);
      pthread_mutex_unlock(&b->signals.lock);
      return kRcDone;
    }
    signalAll(b);
    pthread_mutex_unlock(&b->signals.lock);
  }
}

// Takes the buffers in the reader's order and gives each back after its write. readerRc is tested
// before the buffer is used, so a read error also discards filled buffers that are still waiting,
// and the copy counts as failed.
int WriterThread(CopyWriterArg_t* arg) {
  CopyBlock_t* b = arg->block;
  for (uint32_t i = 0;; i = (i + 1) % kCopyBufferCount) {
    // The clock starts before the wait, so the time reported for a block includes waiting for the
    // reader.
    timeval start{};
    gettimeofday(&start, nullptr);
    pthread_mutex_lock(&b->signals.lock);
    while (b->filled[i] == 0 && b->readerRc == 0) pthread_cond_wait(&b->signals.changed, &b->signals.lock);
    if (b->readerRc != 0) {
      b->writerRc = b->readerRc;
      b->writerDone = 1;
      signalAll(b);
      pthread_mutex_unlock(&b->signals.lock);
      return 0;
    }
    const uint32_t length = b->lengths[i];
    pthread_mutex_unlock(&b->signals.lock);
    if (length == 0) {
      pthread_mutex_lock(&b->signals.lock);
      b->writerDone = 1;
      signalAll(b);
      pthread_mutex_unlock(&b->signals.lock);
      return 0;
    }
    uint32_t written = 0;
    int rc = fioWrite(arg->stream, b->buffers[i], length, &written);
    if (rc != 0) {
      pthread_mutex_lock(&b->signals.lock);
      b->writerRc = rc;
      b->filled[i] = 0;
      b->writerDone = 1;
      signalAll(b);
      pthread_mutex_unlock(&b->signals.lock);
      return rc;
    }
    // The callback runs on this thread, without the lock, and gets the time in microseconds. The
    // thread that started the copy is blocked in pthread_join or about to be, and makes no
    // callback of its own until both threads have ended.
    restore::rcCallBack(arg->restObj, kCbProgress, 1, length, secondsSince(start) * 1e6);
    pthread_mutex_lock(&b->signals.lock);
    b->filled[i] = 0;
    signalAll(b);
    pthread_mutex_unlock(&b->signals.lock);
  }
}

namespace {

void* readerStart(void* arg) {
  auto* a = static_cast<CopyReaderArg_t*>(arg);
  // The code goes back through the argument, which must therefore outlive the thread;
  // FileBackupCopy joins the reader before it returns. A complete copy leaves 121 here, so success
  // is judged by readerRc instead.
  a->result = ReaderThread(a);
  return nullptr;
}
void* writerStart(void* arg) {
  auto* a = static_cast<CopyWriterArg_t*>(arg);
  a->result = WriterThread(a);
  return nullptr;
}

int startJoinable(psThread_t* id, psThreadFunc_t routine, void* argument) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  int detached = 1;
  ThreadCreate block;
  block.threadIdP = id;
  block.attributesP = &attributes;
  block.startRoutine = routine;
  block.detachedP = &detached;
  block.argument = argument;
  int rc = psThreadCreate(&block);
  pthread_attr_destroy(&attributes);
  return rc;
}

// May run only when no thread uses the block any more, since delete also destroys the mutex and
// the condition. Buffers never allocated are null, which free accepts.
void freeBlock(CopyBlock_t* b) {
  for (uint8_t* buffer : b->buffers) free(buffer);
  delete b;
}

}  // namespace

// Starts both threads and returns when the copy is over, so the arguments may be locals of the
// caller. A failed join decides the result first, then the writer's code, then the reader's. As
// each side adopts the other's failure, 0 means that neither reported one. The block is gone
// afterwards, although both arguments still point at it.
int FileBackupCopy(CopyReaderArg_t* reader, CopyWriterArg_t* writer) {
  // The parentheses zero the plain members: each buffer starts as the reader's, and freeBlock can
  // run after only some buffers were allocated.
  auto* b = new (std::nothrow) CopyBlock_t();
  if (b == nullptr) return kRcNoMemory;
  for (uint32_t i = 0; i < kCopyBufferCount; ++i) {
    b->buffers[i] = static_cast<uint8_t*>(calloc(1, kCopyBufferSize));
    if (b->buffers[i] == nullptr) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "FileBackupCopy: no memory for buffer %u\n", i);
      freeBlock(b);
      return kRcNoMemory;
    }
  }
  reader->block = b;
  writer->block = b;
  psThread_t readerId{}, writerId{};
  int rc = startJoinable(&readerId, readerStart, reader);
  if (rc != 0) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "FileBackupCopy: the reader did not start, rc = %d\n", rc);
    freeBlock(b);
    return rc;
  }
  rc = startJoinable(&writerId, writerStart, writer);
  if (rc != 0) {
    // The reader may wait on a buffer: it is woken by the failure and
    // joined before the block goes.
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "FileBackupCopy: the writer did not start, rc = %d\n", rc);
    pthread_mutex_lock(&b->signals.lock);
    b->writerRc = rc;
    b->writerDone = 1;
    signalAll(b);
    pthread_mutex_unlock(&b->signals.lock);
    pthread_join(readerId, nullptr);
    freeBlock(b);
    return rc;
  }
  int joinRc = pthread_join(readerId, nullptr);
  int joinWriter = pthread_join(writerId, nullptr);
  if (joinRc == 0) joinRc = joinWriter;
  int result = b->readerRc;
  if (b->writerRc != 0) result = b->writerRc;
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "FileBackupCopy: reader rc = %d, writer rc = %d\n", b->readerRc, b->writerRc);
  freeBlock(b);
  if (joinRc != 0) return joinRc;
  return result;
}

namespace {

// The object's name in the active file system: its real volume in front of
// the path below the snapshot volume.
std::string activeName(LinkedList_t* volList, const char* path, const char* realVolume) {
  // With realVolume /home and a matching entry whose snapVolName is /snap1, /snap1/u/f becomes
  // /home/u/f. Without a match the path comes back unchanged; the destination is then the source
  // itself, which copyOne refuses with 109.
  for (llNode_t* n = volList->GetNextItem(volList, nullptr); n != nullptr; n = volList->GetNextItem(volList, n)) {
    auto* v = static_cast<objEnumVolume_t*>(n->data);
    if (v == nullptr || v->volName == nullptr || v->snapVolName == nullptr) continue;
    if (strcmp(v->volName, realVolume) != 0) continue;
    const size_t length = strlen(v->snapVolName);
    if (strncmp(path, v->snapVolName, length) == 0) return std::string(realVolume) + (path + length);
  }
  return path;
}

// The size of the source (the platform's size call reads none here).
uint64_t fileSize(const char* path) {
  struct stat st{};
  // The size is used only in the report to the callback, so a failed stat gives 0 and does not
  // stop the copy.
  return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct SpecPtr {
  fileSpec_t* p = nullptr;
  ~SpecPtr() {
    if (p != nullptr) fmDeleteFileSpec(p);
  }
};

// One object of the scan: 0, or the code that ends the request.
int copyOne(RestorePrivObject_t* o, LinkedList_t* volList, const char* source, const char* realVolume,
            const char* destName) {
  int rc = 0;
  SpecPtr src, dst;
  src.p = parseBackOperand(source, &rc, 1);
  if (src.p == nullptr) return failed(printed("parseBackOperand for file '%s' failed.", source).c_str(), rc, __LINE__);
  std::string dest = destName[0] != '\0' ? std::string(destName) : activeName(volList, source, realVolume);
  if (realVolume[0] != '\0') fmSetVolNameAlias(src.p, src.p->fs);
  dst.p = parseBackOperand(dest.c_str(), &rc, 1);
  if (dst.p == nullptr) return failed(printed("parseBackOperand for file '%s' failed.", dest.c_str()).c_str(), rc, __LINE__);
  const uint64_t size = fileSize(source);
  rCallBackData* cb = o->cbData;
  Attrib readAttr{}, writeAttr{};
  if (cb != nullptr) {
    cb->fsName = src.p->fs;
    cb->hl = src.p->hl;
    cb->ll = src.p->ll;
    cb->destFsName = dst.p->fs;
    cb->destHl = dst.p->hl;
    cb->destLl = dst.p->ll;
    cb->attrib = &readAttr;
    std::snprintf(cb->ownName, sizeof cb->ownName, "%s", dest.c_str());
  }
  // From here on the object is named: a failure reports it failed.
  auto objectFailed = [o](const std::string& text, int code) {
    restore::rcCallBack(o, kCbFailed, code);
    return failed(text.c_str(), code, __LINE__);
  };
  if ((rc = fioGetAttrib(src.p, &readAttr, 0)) != 0)
    return objectFailed(printed("fioOpen for file '%s' failed with rc = %d.", source, rc), rc);
  // The destination is opened with the source's attributes in a record of its own, copied before
  // the source's open is handed readAttr.
  writeAttr = readAttr;
  // A destination that is the source itself would be cut to nothing.
  struct stat a{}, b{};
  // Inode numbers repeat across file systems, so the device is compared too. stat follows symbolic
  // links, which means a destination that leads to the source through a link is also found. A
  // destination that does not exist yet fails the second stat and the copy goes on. The test must
  // stay ahead of the open with kModeReplace.
  if (stat(source, &a) == 0 && stat(dest.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    report(printed("The destination '%s' is the source itself.", dest.c_str()).c_str(), kRcBadArgument, __LINE__);
    restore::rcCallBack(o, kCbFailed, kRcBadArgument);
    return kRcBadArgument;
  }
  void* in = nullptr;
  void* out = nullptr;
  if ((rc = fioOpen(src.p, &readAttr, kModeRead, nullptr, &in)) != 0)
    return objectFailed(printed("fioOpen for file '%s' failed with rc = %d.", source, rc), rc);
  if ((rc = fioOpen(dst.p, &writeAttr, kModeReplace, nullptr, &out)) != 0) {
    // objectFailed only reports, so the source's stream has to be closed here.
    fioClose(in);
    return objectFailed(printed("fioOpen for file '%s' failed with rc = %d.", dest.c_str(), rc), rc);
  }
  CopyReaderArg_t reader{in, nullptr, 0};
  CopyWriterArg_t writer{out, o, nullptr, 0};
  const int copied = FileBackupCopy(&reader, &writer);
  int result = 0;
  if (copied == 0) {
    // Only a copy that ended with 0 is announced as restored. A stop is kept in result instead of
    // being returned at once, so that both streams are still closed below.
    const int answer = restore::rcCallBack(o, kCbRestored, 0, size);
    if (answer == kRcStop) {
      char* message = nullptr;
      nlMessage(message, 1074);
      if (message != nullptr) {
        LogMsg(message);
        vltFree(message, __FILE__, __LINE__);
      }
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: rpNotify() failed. rc = %d\n", kFunction, answer);
      result = kRcStop;
    } else if (answer != kRcAnswerOk && answer != 0) {
      result = failed("rpNotify() failed.", answer, __LINE__);
    }
  } else {
    // A failed object is reported failed, and only so.
    restore::rcCallBack(o, kCbFailed, copied);
  }
  const int closedIn = fioClose(in);
  const int closedOut = fioClose(out);
  // A copy cut short leaves a short destination, which its close reports:
  // the copy's own code says why.
  if (copied != 0) {
    if (closedIn != 0 || closedOut != 0)
      report(printed("fioClose for file '%s' failed with rc = %d.", dest.c_str(), closedOut != 0 ? closedOut : closedIn).c_str(),
             closedOut != 0 ? closedOut : closedIn, __LINE__);
    return copied;
  }
  if (closedIn != 0) return failed(printed("fioClose for file '%s' failed with rc = %d.", source, closedIn).c_str(), closedIn, __LINE__);
  if (closedOut != 0)
    return failed(printed("fioClose for file '%s' failed with rc = %d.", dest.c_str(), closedOut).c_str(), closedOut,
                  __LINE__);
  return result;
}

// TEST_ORIG_FAST_RESTORE: the directory of the destination is made when it
// is missing, then the file is copied whole by a plain copy, so that nothing
// is reported restored without its data.
int fastCopyOne(RestorePrivObject_t* o, LinkedList_t* volList, const char* source, const char* realVolume,
                const char* destName) {
  std::string dest = destName[0] != '\0' ? std::string(destName) : activeName(volList, source, realVolume);
  // Each missing directory of the destination's path, from the top.
  for (size_t slash = dest.find('/', 1); slash != std::string::npos; slash = dest.find('/', slash + 1)) {
    // For /t/a/f this gives /t and then /t/a. The search starts at index 1 to pass over the root,
    // and f has no slash behind it, so no directory is made for it.
    const std::string dir = dest.substr(0, slash);
    struct stat st{};
    if (stat(dir.c_str(), &st) == 0) continue;
    int rc = psFileCreateDir(dir.c_str(), nullptr);
    if (rc != 0)
      return failed(printed("psFileCreateDir() for directory '%s' failed.", dir.c_str()).c_str(), rc, __LINE__);
  }
  const uint64_t size = fileSize(source);
  int rc = pkBinCopyFile(source, dest.c_str(), kCopyBufferSize);
  if (rc != 0) {
    restore::rcCallBack(o, kCbFailed, rc);
    return failed(printed("pkBinCopyFile for file '%s' failed with rc = %d.", source, rc).c_str(), rc, __LINE__);
  }
  const int answer = restore::rcCallBack(o, kCbRestored, 0, size);
  if (answer == kRcStop) return kRcStop;
  return answer == kRcAnswerOk || answer == 0 ? 0 : answer;
}

}  // namespace

// Goes through the enumerations in spec->objEnum and copies their objects one at a time. The first
// nonzero code ends the whole request, and files copied before it stay where they are. The list is
// reset at the end only after complete success.
int rpDoFileCopy(void* restObj, RestoreSpec_t* spec) {
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  // A test may script the answer of the whole copy.
  if (int scripted = restore::rsRecord(kFunction, restObj, spec, 0, kRsRcUnscripted);
      scripted != kRsRcUnscripted)
    return scripted;
  if (o == nullptr || spec == nullptr) return kRcBadArgument;
  RestEntry_t empty{};
  SetupCallback(o, spec, &empty);
  auto* source = static_cast<char*>(calloc(1, kObjEnumNameSize));
  auto* dest = static_cast<char*>(calloc(1, kObjEnumNameSize));
  char volume[kObjEnumVolumeSize] = {};
  if (source == nullptr || dest == nullptr) {
    free(source);
    free(dest);
    return failed("Unable to allocate memory for file name.", kRcNoMemory, __LINE__);
  }
  int rc = 0;
  if (spec->objEnum == nullptr || spec->snapVolList == nullptr) {
    rc = failed("No object enum or snap volume list passed as parameter.", kRcBadArgument, __LINE__);
  }
  // Both pointers may be null at this point. The loop's start tests rc before it uses enums, so
  // that the refused request still reaches the two free calls.
  auto* enums = static_cast<LinkedList_t*>(spec->objEnum);
  auto* volList = static_cast<LinkedList_t*>(spec->snapVolList);
  for (llNode_t* n = rc == 0 ? enums->GetNextItem(enums, nullptr) : nullptr; n != nullptr && rc == 0;
       n = enums->GetNextItem(enums, n)) {
    auto* e = static_cast<objEnum_t*>(n->data);
    if (e == nullptr) continue;
    e->bAltVolume = 1;
    objEnumScanHandle_t* scan = nullptr;
    if ((rc = objEnumScanBegin(&scan, volList)) != 0) {
      rc = failed("objEnumScanBegin() failed.", rc, __LINE__);
      break;
    }
    for (;;) {
      // Cleared for each object, so that a volume left over from the previous one is not taken for
      // this one's.
      volume[0] = '\0';
      int next = objEnumGetNextObj(scan, e, source, volume, dest);
      if (next == kRcDone) break;
      if (next != 0) {
        rc = failed("objEnumGetNextObj() failed.", next, __LINE__);
        break;
      }
      rc = TEST_ORIG_FAST_RESTORE.on ? fastCopyOne(o, volList, source, volume, dest)
                                     : copyOne(o, volList, source, volume, dest);
      if (rc != 0) break;
    }
    // Each way out of the inner loop leads here, so a scan that began is also ended after a
    // failure.
    objEnumScanEnd(scan);
  }
  free(source);
  free(dest);
  if (rc != 0) return rc;
  o->listCursor = 0;
  rpAbort(o, spec);
  o->listSize = 0;
  o->listCapacity = 0;
  return 0;
}
