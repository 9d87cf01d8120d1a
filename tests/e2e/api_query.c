/* A host program of the client API library that queries what vltc stored:
 * it links libvltapi alone, signs on with the node's password (its first
 * argument), finds the file space holding the directory of its second
 * argument and prints one line per answer of each query below that
 * directory: backup versions, active versions, archive copies of the
 * description "apidesc", and the backup versions again through the classic
 * calls. */
#include <stdio.h>
#include <string.h>

#include "libraries/api/vltapi.h"

/* Signs on, picks the file space for the directory and runs the same kind of listing over it
   several times, printing return codes and answers as text. main sets tree, findFileSpace derives
   fsName and below from it, and setName and relative depend on these, so no listing may run before
   findFileSpace has found a match. Each listing begins a query, fetches while the code is 2200 and
   ends the query. Return codes are printed rather than acted on; only the file-space search
   decides the exit status. */
static const char* tree;
static const char* below; /* the directory's path inside its file space */
static char fsName[1025];

/* The path of an answer relative to the directory, or NULL outside it. */
static const char* relative(const char* hl, const char* ll, char* out, size_t size) {
  snprintf(out, size, "%s%s", hl, ll);
  size_t n = strlen(below);
  /* The slash test keeps out siblings that merely share the prefix. With below "/a/dir", the path
     "/a/dir/sub/f" gives "sub/f", while "/a/dirx/f" gives NULL. The result points into out and
     lives only as long as the caller's buffer. */
  if (strncmp(out, below, n) != 0 || out[n] != '/') return NULL;
  return out + n + 1;
}

static void setName(kvdObjName* name, uint8_t type) {
  memset(name, 0, sizeof *name);
  snprintf(name->fs, sizeof name->fs, "%s", fsName);
  /* Wildcards in both parts of the name select what lies below the directory; the listings still
     pass each answer through relative. */
  snprintf(name->hl, sizeof name->hl, "%s/*", below);
  snprintf(name->ll, sizeof name->ll, "/*");
  name->objType = type;
}

static int findFileSpace(vltHandle_t h) {
  kvdQryFSData q = {1, "*"};
  int rc = kvdBeginQuery(h, qtFilespace, &q);
  printf("kvdBeginQuery filespace rc=%d\n", rc);
  kvdQryRespFSData r;
  memset(&r, 0, sizeof r);
  r.stVersion = 4;
  DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
  size_t best = 0;
  while ((rc = kvdGetNextQObj(h, &b)) == 2200) {
    size_t n = strlen(r.fsName);
    /* The match must end at a path separator: for "/home/u", "/home" fits and "/hom" does not. The
       root has length 1 and needs the exception, because the character after its slash is already
       part of a name. */
    int prefix = strncmp(tree, r.fsName, n) == 0 && (n == 1 || tree[n] == '/');
    /* The longest match wins, so "/home" replaces "/" whichever comes first. Each improvement
       prints its own line. The name is copied because the next fetch reuses r. */
    if (prefix && n >= best) {
      best = n;
      snprintf(fsName, sizeof fsName, "%s", r.fsName);
      printf("filespace infolen=%u unicode=%u id=%s\n", r.fsInfolen, r.bIsUnicode,
             r.fsID != 0 ? "set" : "0");
    }
  }
  printf("kvdGetNextQObj filespace end rc=%d\n", rc);
  printf("kvdEndQuery rc=%d\n", kvdEndQuery(h));
  /* Under the root file space the whole path is kept, since stripping one character would lose the
     leading slash. "/home/u" stays as it is under "/" and becomes "/u" under "/home". */
  below = strcmp(fsName, "/") == 0 ? tree : tree + strlen(fsName);
  return best != 0;
}

static void listBackups(vltHandle_t h, uint8_t type) {
  kvdObjName name;
  setName(&name, type);
  kvdQryBackupData q;
  memset(&q, 0, sizeof q);
  q.stVersion = 2;
  q.objName = &name;
  q.objState = VLT_ACTIVE;
  printf("kvdBeginQuery backup type %u rc=%d\n", type, kvdBeginQuery(h, qtBackup, &q));
  kvdQryRespBackupData r;
  memset(&r, 0, sizeof r);
  r.stVersion = 6;
  DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
  int rc;
  char path[2400];
  while ((rc = kvdGetNextQObj(h, &b)) == 2200) {
    const char* rel = relative(r.objName.hl, r.objName.ll, path, sizeof path);
    if (rel == NULL) continue;
    /* Only whether the id is nonzero is printed, so the line does not depend on its value. */
    printf("backup %s type=%u size=%u state=%u class=%s id=%s\n", rel, r.objName.objType,
           r.sizeEstimate.lo, r.objState, r.mcName, r.objId.lo != 0 || r.objId.hi != 0 ? "set" : "0");
  }
  printf("kvdGetNextQObj backup end rc=%d\n", rc);
  printf("kvdEndQuery rc=%d\n", kvdEndQuery(h));
}

static void listActive(vltHandle_t h) {
  kvdObjName name;
  setName(&name, 1);
  kvdQryABackupData q = {1, &name};
  printf("kvdBeginQuery active rc=%d\n", kvdBeginQuery(h, qtBackupActive, &q));
  kvdQryARespBackupData r;
  memset(&r, 0, sizeof r);
  r.stVersion = 1;
  DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
  int rc;
  char path[2400];
  while ((rc = kvdGetNextQObj(h, &b)) == 2200) {
    const char* rel = relative(r.objName.hl, r.objName.ll, path, sizeof path);
    if (rel != NULL) printf("active %s class=%s\n", rel, r.mcName);
  }
  printf("kvdGetNextQObj active end rc=%d\n", rc);
  printf("kvdEndQuery rc=%d\n", kvdEndQuery(h));
}

static void listArchives(vltHandle_t h) {
  kvdObjName name;
  setName(&name, 1);
  kvdQryArchiveData q;
  memset(&q, 0, sizeof q);
  q.stVersion = 1;
  q.objName = &name;
  /* The lower bounds stay zero and the upper years take the largest 16-bit value, so neither the
     insert nor the expiry date narrows the query; the description does. */
  q.insDateUpperBound.year = 0xFFFF;
  q.expDateUpperBound.year = 0xFFFF;
  q.descr = "apidesc";
  printf("kvdBeginQuery archive rc=%d\n", kvdBeginQuery(h, qtArchive, &q));
  kvdQryRespArchiveData r;
  memset(&r, 0, sizeof r);
  r.stVersion = 5;
  DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
  int rc;
  char path[2400];
  while ((rc = kvdGetNextQObj(h, &b)) == 2200) {
    const char* rel = relative(r.objName.hl, r.objName.ll, path, sizeof path);
    if (rel != NULL) printf("archive %s size=%u descr=%s\n", rel, r.sizeEstimate.lo, r.descr);
  }
  printf("kvdGetNextQObj archive end rc=%d\n", rc);
  printf("kvdEndQuery rc=%d\n", kvdEndQuery(h));
}

static void listClassic(vltHandle_t h) {
  S_vltObjName name;
  memset(&name, 0, sizeof name);
  /* setName fills a kvdObjName, so the same patterns are built here for the classic type. A change
     to one must be made in the other for the listings to stay comparable. */
  snprintf(name.fs, sizeof name.fs, "%s", fsName);
  snprintf(name.hl, sizeof name.hl, "%s/*", below);
  snprintf(name.ll, sizeof name.ll, "/*");
  name.objType = 1;
  vltQryBackupData q;
  memset(&q, 0, sizeof q);
  q.stVersion = 1;
  q.objName = &name;
  q.objState = VLT_ACTIVE;
  printf("vltBeginQuery backup rc=%d\n", vltBeginQuery(h, qtBackup, &q));
  vltQryRespBackupData r;
  memset(&r, 0, sizeof r);
  r.stVersion = 2;
  DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
  int rc;
  char path[2400];
  while ((rc = vltGetNextQObj(h, &b)) == 2200) {
    const char* rel = relative(r.objName.hl, r.objName.ll, path, sizeof path);
    /* Also prints how many bytes the fetch reported for the record. */
    if (rel != NULL) printf("classic %s size=%u bytes=%u\n", rel, r.sizeEstimate.lo, b.numBytes);
  }
  printf("vltGetNextQObj end rc=%d\n", rc);
  printf("vltEndQuery rc=%d\n", vltEndQuery(h));
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: api_query PASSWORD DIRECTORY\n");
    return 2;
  }
  tree = argv[2];
  kvdApiVersionEx version;
  memset(&version, 0, sizeof version);
  version.stVersion = 2;
  /* The version record is filled here and must be ready before the sign-on, which receives a
     pointer to it. */
  kvdQueryApiVersionEx(&version);
  kvdEnvSetUp setUp;
  memset(&setUp, 0, sizeof setUp);
  setUp.stVersion = 4;
  setUp.argv = argv;
  printf("kvdSetUp rc=%d\n", kvdSetUp(1, &setUp));
  kvdInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 4;
  in.apiVersion = &version;
  in.nodePassword = argv[1];
  kvdInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 2;
  vltHandle_t h = 0;
  printf("kvdInitEx rc=%d\n", kvdInitEx(&h, &in, &out));
  int found = findFileSpace(h);
  /* Without a file space the listings are skipped, but the session is still ended and the library
     cleaned up. */
  if (found) {
    listBackups(h, 1);
    listBackups(h, 2);
    listActive(h);
    listArchives(h);
    listClassic(h);
  }
  printf("kvdTerminate rc=%d\n", kvdTerminate(h));
  printf("kvdCleanUp rc=%d\n", kvdCleanUp(1));
  /* Exit status 0 means that a file space was found, 1 that none was, and 2 above is for missing
     arguments. Failed queries show only in the printed codes. */
  return found ? 0 : 1;
}
