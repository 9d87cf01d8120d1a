/* A host program of the client API library that reads back what api_send
 * stored below /apisend/MODE: it links libvltapi alone, signs on with the
 * node's password (its first argument), lists the backup versions and the
 * archive copies, and brings each back whole through kvdGetData with
 * buffers of 1 byte (objects up to 32,754 bytes), 4 KiB and 1 MiB, and,
 * with "buffers", through kvdGetBufferData; the objects of 2,039 bytes
 * also by the ranges (100, 50) and (0, 0). Arguments: PASSWORD MODE
 * [buffers] [KEY]. One line per call group: the object, the way, the last
 * result, the bytes and whether they are the bytes api_send sent. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libraries/api/vltapi.h"

/* Set once in main, before list builds the query name from it. */
static const char* mode;

/* The object's size n shifts the pattern, so objects of different sizes mostly differ at the same
   position. For size 2039 and position 100 the index is (33 + 0 + 2039) % 16 = 8, the character
   '8'. */
static int expectedByte(uint32_t n, uint32_t i) { return "0123456789abcdef"[(i / 3 + i % 5 + n) % 16]; }

/* What a later get needs after the query has ended. The size is both the room for the data and the
   seed of the expected bytes; archive is passed on as the get type. */
typedef struct {
  char ll[257];
  uint32_t size;
  dsStruct64_t id;
  uint32_t archive;
} Object;

/* Backups come first, then archive copies, in one array with one count, so max bounds both
   together. A query that does not begin adds no objects, and the other one still runs. */
static int list(vltHandle_t h, Object* objects, int max) {
  kvdObjName name;
  memset(&name, 0, sizeof name);
  snprintf(name.fs, sizeof name.fs, "/apisend");
  snprintf(name.hl, sizeof name.hl, "/%s", mode);
  snprintf(name.ll, sizeof name.ll, "/*");
  name.objType = 1;
  int count = 0;
  kvdQryBackupData q;
  memset(&q, 0, sizeof q);
  q.stVersion = 2;
  q.objName = &name;
  q.objState = VLT_ACTIVE;
  if (kvdBeginQuery(h, qtBackup, &q) == 0) {
    kvdQryRespBackupData r;
    memset(&r, 0, sizeof r);
    r.stVersion = 6;
    DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
    /* The fetch runs before the count is tested: with a full array one more entry is fetched and
       dropped, and nothing is written past the end. */
    while (kvdGetNextQObj(h, &b) == 2200 && count < max) {
      snprintf(objects[count].ll, sizeof objects[count].ll, "%s", r.objName.ll);
      objects[count].size = r.sizeEstimate.lo;
      objects[count].id = r.objId;
      objects[count].archive = 0;
      ++count;
    }
    kvdEndQuery(h);
  }
  kvdQryArchiveData a;
  memset(&a, 0, sizeof a);
  a.stVersion = 1;
  a.objName = &name;
  /* After the memset an upper bound would be year 0; the highest 16-bit year leaves both date
     ranges open at the top. */
  a.insDateUpperBound.year = 0xFFFF;
  a.expDateUpperBound.year = 0xFFFF;
  a.descr = "apisend";
  if (kvdBeginQuery(h, qtArchive, &a) == 0) {
    kvdQryRespArchiveData r;
    memset(&r, 0, sizeof r);
    r.stVersion = 5;
    DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
    while (kvdGetNextQObj(h, &b) == 2200 && count < max) {
      snprintf(objects[count].ll, sizeof objects[count].ll, "%s", r.objName.ll);
      objects[count].size = r.sizeEstimate.lo;
      objects[count].id = r.objId;
      objects[count].archive = 1;
      ++count;
    }
    kvdEndQuery(h);
  }
  printf("listed %d\n", count);
  return count;
}

/* Whether got holds the bytes from..from+n of the object of size bytes. */
static int matches(const char* got, uint32_t n, uint32_t size, uint32_t from) {
  /* The first byte got is byte from of the object, so for the range (100, 50) got[0] is compared
     with position 100. With n of 0 the answer is 1. */
  for (uint32_t i = 0; i < n; ++i)
    if (got[i] != expectedByte(size, from + i)) return 0;
  return 1;
}

/* A range takes precedence in the printed way, then byBuffers; bufferLen counts only when
   byBuffers is 0. The calls nest: begin the get, open the object, read until the result is no
   longer 2200, end the object, end the get. */
static void getOne(vltHandle_t h, const Object* o, uint32_t bufferLen, int byBuffers, PartialObjData* range) {
  kvdGetList listRec;
  memset(&listRec, 0, sizeof listRec);
  dsStruct64_t id = o->id;
  listRec.stVersion = range != NULL ? 3 : 1;
  listRec.numObjId = 1;
  listRec.objId = &id;
  listRec.partialObjData = range;
  kvdBeginGetDataIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.handle = h;
  in.getType = o->archive;
  in.objList = &listRec;
  int rc = kvdBeginGetDataEx(&in);
  char way[64];
  if (range != NULL)
    snprintf(way, sizeof way, "range=%u,%u", range->partialObjOffset.lo, range->partialObjLength.lo);
  else if (byBuffers)
    snprintf(way, sizeof way, "buffers");
  else
    snprintf(way, sizeof way, "buffer=%u", bufferLen);
  /* Nothing is allocated or opened yet, so a refused begin prints its own line and returns, and
     main goes on with the next get. */
  if (rc != 0) {
    printf("get %s %s begin rc=%d\n", o->ll + 1, way, rc);
    return;
  }
  /* The extra byte keeps the request above zero for an empty object, where malloc may return NULL. */
  char* all = malloc(o->size + 1);
  uint32_t total = 0;
  int ok = 1;
  rc = kvdGetObj(h, &id, NULL);
  if (byBuffers) {
    while (rc == 2200) {
      kvdGetBufferDataIn_t bin = {1, h};
      kvdGetBufferDataOut_t bout;
      memset(&bout, 0, sizeof bout);
      bout.stVersion = 1;
      rc = kvdGetBufferData(&bin, &bout);
      if (rc == 2200) {
        /* Bytes that would overrun the object are not copied, but total still counts them: with
           size 10, total 8 and 4 more, the line shows bytes=12 and match=0. */
        if (total + bout.numBytes > o->size) ok = 0;
        else memcpy(all + total, bout.dataPtr, bout.numBytes);
        total += bout.numBytes;
        /* The data lies in the library's buffer, so it is copied out before the buffer is given
           back. */
        kvdReleaseBufferIn_t rel = {1, h, bout.bufferHandle, bout.dataPtr};
        kvdReleaseBuffer(&rel);
      }
    }
  } else {
    char* buffer = malloc(bufferLen);
    while (rc == 2200) {
      DataBlk b = {2, bufferLen, 0, buffer, 0};
      rc = kvdGetData(h, &b);
      /* A result of 121 ends the object but can still bring bytes, so they are taken before the
         loop stops; any other result leaves total as it was. */
      if (rc != 2200 && rc != 121) break;
      if (total + b.numBytes > o->size) ok = 0;
      else memcpy(all + total, buffer, b.numBytes);
      total += b.numBytes;
    }
    free(buffer);
  }
  const uint32_t from = range != NULL ? range->partialObjOffset.lo : 0;
  /* The test of ok keeps matches from reading past the end of all. A match covers only the bytes
     that came, so a short read shows in bytes=, not in match=. */
  if (ok) ok = matches(all, total, o->size, from);
  free(all);
  /* The two end results have their own variables, so the printed rc stays that of the last read. */
  int endObj = kvdEndGetObj(h);
  int end = kvdEndGetData(h);
  printf("get %s %s rc=%d bytes=%u match=%d end=%d,%d\n", o->ll + 1, way, rc, total, ok,
         endObj, end);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: api_get PASSWORD MODE [buffers] [KEY]\n");
    return 2;
  }
  mode = argv[2];
  /* The third argument is either the word buffers or, if it is anything else, the encryption key. */
  const int useBuffers = argc > 3 && strcmp(argv[3], "buffers") == 0;
  const char* key = argc > 3 && !useBuffers ? argv[3] : NULL;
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
  /* Library buffers are chosen at sign-on for the whole session, which is why such a run reads
     each object in that one way only. */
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
  if (rc != 0) return 1;
  Object objects[32];
  const int count = list(h, objects, 32);
  for (int i = 0; i < count; ++i) {
    const Object* o = &objects[i];
    if (useBuffers) {
      getOne(h, o, 0, 1, NULL);
      continue;
    }
    /* One byte per call means about as many calls as bytes, so larger objects skip this pass. */
    if (o->size <= 32754) getOne(h, o, 1, 0, NULL);
    getOne(h, o, 4096, 0, NULL);
    getOne(h, o, 1 << 20, 0, NULL);
    if (o->size == 2039) {
      /* Each pair holds the high and the low half of a 64-bit number: offset 100, length 50. */
      PartialObjData r = {1, {0, 100}, {0, 50}};
      getOne(h, o, 4096, 0, &r);
      PartialObjData whole = {1, {0, 0}, {0, 0}};
      getOne(h, o, 4096, 0, &whole);
    }
  }
  printf("kvdTerminate rc=%d\n", kvdTerminate(h));
  printf("kvdCleanUp rc=%d\n", kvdCleanUp(1));
  return 0;
}
