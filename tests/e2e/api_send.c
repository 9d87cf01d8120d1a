/* A host program of the client API library that stores objects: it links
 * libvltapi alone, signs on with the node's password (its first argument)
 * and, in the phase its second argument names:
 *   send MODE [buffers] [KEY]  backs up and archives objects of 0, 1, 2,039,
 *                              32,753, 32,754 and 1 MiB + 1 bytes below
 *                              /apisend/MODE (the caller's buffers, or the
 *                              library's with "buffers"; KEY: the user's
 *                              encryption key), then lists them;
 *   delete MODE                deletes them and lists what is left.
 * It prints one line per call and per answer. The data of an object of n
 * bytes is byte i = "0123456789abcdef"[(i / 3 + i % 5 + n) % 16]. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libraries/api/vltapi.h"

/* Six objects of each kind, well within the 16 ids that deleteAll has room for. */
static const uint32_t kSizes[] = {0, 1, 2039, 32753, 32754, 1048577};
#define SIZE_COUNT (sizeof kSizes / sizeof kSizes[0])
/* Set by main before any call, since nameOf builds each object's path from it. */
static const char* mode;
static int useBuffers;

/* The extra byte keeps the request above zero for an empty object; it is no terminator and is not
   filled. For n = 2039, byte 7 is (2 + 2 + 2039) % 16 = 11, which is 'b'. The caller frees the
   result. */
static char* dataOf(uint32_t n) {
  char* d = malloc(n + 1);
  for (uint32_t i = 0; i < n; ++i) d[i] = "0123456789abcdef"[(i / 3 + i % 5 + n) % 16];
  return d;
}

/* With mode "plain", kind "b" and size 2039 the object is /apisend, /plain, /b2039. The size in
   the name keeps the objects of one kind apart. */
static void nameOf(kvdObjName* name, const char* kind, uint32_t size, uint8_t type) {
  memset(name, 0, sizeof *name);
  snprintf(name->fs, sizeof name->fs, "/apisend");
  snprintf(name->hl, sizeof name->hl, "/%s", mode);
  snprintf(name->ll, sizeof name->ll, "/%s%u", kind, size);
  name->objType = type;
}

/* The data through the library's buffers: a request, the bytes in place,
 * the send; at most one verb's worth each. */
static int sendByBuffers(vltHandle_t h, const char* data, uint32_t size) {
  uint32_t pos = 0;
  while (pos < size) {
    kvdRequestBufferIn_t in = {1, h};
    kvdRequestBufferOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = 1;
    int rc = kvdRequestBuffer(&in, &out);
    if (rc != 0) return rc;
    /* The library says how much its buffer takes, and the last piece is whatever remains. An
       object of 0 bytes never gets here and requests no buffer. */
    uint32_t n = size - pos < out.bufferLen ? size - pos : out.bufferLen;
    memcpy(out.dataPtr, data + pos, n);
    /* The handle and the pointer must be those of the request just made; each buffer goes back
       with its send before the next one is asked for. */
    kvdSendBufferDataIn_t send = {1, h, out.bufferHandle, out.dataPtr, n};
    if ((rc = kvdSendBufferData(&send)) != 0) return rc;
    pos += n;
  }
  return 0;
}

static void sendOne(vltHandle_t h, kvdSendType type, const char* kind, uint32_t size) {
  kvdObjName name;
  nameOf(&name, kind, size, 1);
  kvdMcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = 1;
  /* The object is bound to a management class before it is sent. If that is refused, it is left
     out and the transaction goes on with the next one. */
  int rc = kvdBindMC(h, &name, type, &key);
  if (rc != 0) {
    printf("kvdBindMC %s%u rc=%d\n", kind, size, rc);
    return;
  }
  kvdObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = 3;
  attr.sizeEstimate.lo = size;
  /* Counts the four letters of "INFO" without the terminator. */
  attr.objInfoLength = 4;
  attr.objInfo = "INFO";
  char* data = dataOf(size);
  kvdArchiveSendBuf arch = {1, "apisend"};
  /* The caller's data in pieces of 4 KiB. */
  DataBlk block = {2, size < 4096 ? size : 4096, 0, data, 0};
  /* The first piece travels with the start of the object. There is none for an empty object or
     when the library's buffers are used, as the data then follows through sendByBuffers. */
  rc = kvdSendObj(h, type, &arch, &name, &attr, useBuffers || size == 0 ? NULL : &block);
  printf("kvdSendObj %s%u rc=%d\n", kind, size, rc);
  if (rc == 0) {
    if (useBuffers) {
      if (size > 0) printf("buffers %s%u rc=%d\n", kind, size, sendByBuffers(h, data, size));
    } else {
      /* Continues from what the library reports as taken, not from what was offered. 32,753 bytes
         go as 4,096 here, six more full pieces and a last one of 4,081; 2,039 bytes are done with
         the first, and the loop makes no call. */
      uint32_t pos = block.numBytes;
      int drc = 0;
      while (pos < size && drc == 0) {
        DataBlk more = {2, size - pos < 4096 ? size - pos : 4096, 0, data + pos, 0};
        drc = kvdSendData(h, &more);
        pos += more.numBytes;
      }
      if (size > 0) printf("kvdSendData %s%u rc=%d taken=%u\n", kind, size, drc, pos);
    }
    /* Called once the object was started, even if sending its data failed, so that the next object
       can begin. */
    kvdEndSendObjExIn_t in = {1, h};
    kvdEndSendObjExOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = 2;
    rc = kvdEndSendObjEx(&in, &out);
    printf("kvdEndSendObjEx %s%u rc=%d sent=%u compressed=%u encryption=%u\n", kind, size, rc,
           out.totalBytesSent.lo, out.objCompressed, out.encryptionType);
  }
  free(data);
}

/* All sizes of one kind share a transaction, so whether they are stored is known only from
   kvdEndTxn and its reason. */
static void sendAll(vltHandle_t h, kvdSendType type, const char* kind) {
  printf("kvdBeginTxn %s rc=%d\n", kind, kvdBeginTxn(h));
  for (size_t i = 0; i < SIZE_COUNT; ++i) sendOne(h, type, kind, kSizes[i]);
  uint16_t reason = 0;
  int rc = kvdEndTxn(h, 1, &reason);
  printf("kvdEndTxn %s rc=%d reason=%u\n", kind, rc, reason);
}

/* The backup versions and archive copies below /apisend/MODE, one line
 * each with its id; with ids, the ids in the order listed. */
static int list(vltHandle_t h, dsStruct64_t* backupIds, dsStruct64_t* archiveIds) {
  kvdObjName name;
  nameOf(&name, "*", 0, 1);
  snprintf(name.ll, sizeof name.ll, "/*");
  kvdQryBackupData q;
  memset(&q, 0, sizeof q);
  q.stVersion = 2;
  q.objName = &name;
  q.objState = VLT_ACTIVE;
  int count = 0;
  if (kvdBeginQuery(h, qtBackup, &q) == 0) {
    kvdQryRespBackupData r;
    memset(&r, 0, sizeof r);
    r.stVersion = 6;
    DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
    while (kvdGetNextQObj(h, &b) == 2200) {
      printf("backup %s size=%u compress=%u encryption=%u info=%u id=%u.%u\n", r.objName.ll,
             r.sizeEstimate.lo, r.compressObj, r.encryptionType, r.objInfolen, r.objId.hi, r.objId.lo);
      /* Ids beyond the 16th are not stored but still counted, so callers must limit the count
         before using it as an index. */
      if (backupIds != NULL && count < 16) backupIds[count] = r.objId;
      ++count;
    }
    kvdEndQuery(h);
  }
  kvdQryArchiveData a;
  memset(&a, 0, sizeof a);
  a.stVersion = 1;
  a.objName = &name;
  a.insDateUpperBound.year = 0xFFFF;
  a.expDateUpperBound.year = 0xFFFF;
  /* The description sendOne gives its archive copies; others below the same path are not listed. */
  a.descr = "apisend";
  int copies = 0;
  if (kvdBeginQuery(h, qtArchive, &a) == 0) {
    kvdQryRespArchiveData r;
    memset(&r, 0, sizeof r);
    r.stVersion = 5;
    DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
    while (kvdGetNextQObj(h, &b) == 2200) {
      printf("archive %s size=%u compress=%u encryption=%u id=%u.%u\n", r.objName.ll,
             r.sizeEstimate.lo, r.compressObj, r.encryptionType, r.objId.hi, r.objId.lo);
      if (archiveIds != NULL && copies < 16) archiveIds[copies] = r.objId;
      ++copies;
    }
    kvdEndQuery(h);
  }
  printf("listed backup=%d archive=%d\n", count, copies);
  /* Both counts in one number: 6 versions and 6 copies give 606. This needs fewer than 100 copies,
     as 100 would read as one more version. */
  return count * 100 + copies;
}

static void deleteAll(vltHandle_t h) {
  dsStruct64_t backups[16], archives[16];
  int both = list(h, backups, archives);
  /* Limits both counts to what the arrays hold, so only ids that list has filled in are used. */
  int count = both / 100 < 16 ? both / 100 : 16, copies = both % 100 < 16 ? both % 100 : 16;
  printf("kvdBeginTxn delete rc=%d\n", kvdBeginTxn(h));
  for (int i = 0; i < count; ++i) {
    kvdDelInfo info;
    memset(&info, 0, sizeof info);
    /* The member filled in has to match the delete type: backIDInfo goes with dtBackupID, archInfo
       with dtArchive. */
    info.backIDInfo.stVersion = 1;
    info.backIDInfo.objId = backups[i];
    printf("kvdDeleteObj backup rc=%d\n", kvdDeleteObj(h, dtBackupID, info));
  }
  for (int i = 0; i < copies; ++i) {
    kvdDelInfo info;
    memset(&info, 0, sizeof info);
    info.archInfo.stVersion = 1;
    info.archInfo.objId = archives[i];
    printf("kvdDeleteObj archive rc=%d\n", kvdDeleteObj(h, dtArchive, info));
  }
  uint16_t reason = 0;
  printf("kvdEndTxn delete rc=%d\n", kvdEndTxn(h, 1, &reason));
  list(h, NULL, NULL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: api_send PASSWORD send|delete MODE [buffers] [KEY]\n");
    return 2;
  }
  mode = argv[3];
  useBuffers = argc > 4 && strcmp(argv[4], "buffers") == 0;
  const char* key = argc > 4 && !useBuffers ? argv[4] : NULL;
  kvdApiVersionEx version;
  memset(&version, 0, sizeof version);
  version.stVersion = 2;
  kvdQueryApiVersionEx(&version);
  kvdEnvSetUp setUp;
  memset(&setUp, 0, sizeof setUp);
  setUp.stVersion = 4;
  printf("kvdSetUp rc=%d\n", kvdSetUp(1, &setUp));
  kvdInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 4;
  in.apiVersion = &version;
  in.nodePassword = argv[1];
  in.useKvdBuffers = useBuffers ? 1 : 0;
  in.numKvdBuffers = useBuffers ? 2 : 0;
  in.bEncryptKeyEnabled = key != NULL ? 1 : 0;
  in.encryptionKey = key;
  kvdInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 2;
  vltHandle_t h = 0;
  int rc = kvdInitEx(&h, &in, &out);
  printf("kvdInitEx rc=%d\n", rc);
  /* Only the arguments and the sign-on decide the exit status; later failures show in the printed
     lines alone. */
  if (rc != 0) return 1;
  kvdRegFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = 1;
  reg.fsName = "/apisend";
  reg.fsType = "APISEND";
  rc = kvdRegisterFS(h, &reg);
  /* 2062 counts as success because the file space is there already in every run after the first. */
  printf("kvdRegisterFS rc=%s\n", rc == 0 || rc == 2062 ? "ok" : "failed");
  /* Any word other than "send" leads to the deletion. */
  if (strcmp(argv[2], "send") == 0) {
    sendAll(h, stBackup, "b");
    sendAll(h, stArchive, "a");
    list(h, NULL, NULL);
  } else {
    deleteAll(h);
  }
  printf("kvdTerminate rc=%d\n", kvdTerminate(h));
  printf("kvdCleanUp rc=%d\n", kvdCleanUp(1));
  return 0;
}
