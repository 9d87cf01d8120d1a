/* A host program of the client API library that changes objects the server
 * holds and drives remote operations: it links libvltapi alone, signs on
 * with the node's password (its first argument), registers /apiobj and runs
 * events, a group, an update, a rename, a hold and its release, the access
 * rules, a remote operation and a table-of-contents load, printing one line
 * per call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libraries/api/vltapi.h"

/* The file space is fixed to /apiobj, the one main registers; access() overwrites fs afterwards
   where it needs another. Zeroing first clears whatever an earlier use left in the structure, and
   snprintf cuts an overlong part instead of running past its field. */
static void nameOf(kvdObjName* name, const char* hl, const char* ll) {
  memset(name, 0, sizeof *name);
  snprintf(name->fs, sizeof name->fs, "/apiobj");
  snprintf(name->hl, sizeof name->hl, "%s", hl);
  snprintf(name->ll, sizeof name->ll, "%s", ll);
  name->objType = 1;
}

/* Sends one four-byte object as bind, send and end, and returns the first code that is not 0, so a
   failed step skips the later ones. It opens no transaction itself: each caller has called
   kvdBeginTxn before and ends it afterwards. */
static int sendOne(vltHandle_t h, kvdSendType type, const char* hl, const char* ll) {
  kvdObjName name;
  nameOf(&name, hl, ll);
  kvdMcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = 1;
  int rc = kvdBindMC(h, &name, type, &key);
  if (rc != 0) return rc;
  kvdObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = 3;
  attr.sizeEstimate.lo = 4;
  char data[] = "data";
  /* The length is 4 although the array holds 5 bytes, so the terminating NUL is not part of the
     object. This one block carries all the data, and its length agrees with the size estimate
     above. */
  DataBlk block = {2, 4, 0, data, 0};
  kvdArchiveSendBuf arch = {1, "objects"};
  rc = kvdSendObj(h, type, &arch, &name, &attr, &block);
  return rc != 0 ? rc : kvdEndSendObj(h);
}

/* Logs one event for each severity from 0 to 3, with ids running from OBJ0000 to OBJ0003, then
   tries the simpler call with a long text. */
static void events(vltHandle_t h) {
  for (uint32_t severity = 0; severity <= 3; ++severity) {
    kvdLogExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = 2;
    in.severity = severity;
    snprintf(in.appmsgID, sizeof in.appmsgID, "OBJ%04u", severity);
    in.logFlags = VLT_LOG_SERVER;
    in.message = "api_objects";
    kvdLogExOut_t out;
    printf("kvdLogEventEx severity=%u rc=%d\n", severity, kvdLogEventEx(h, &in, &out));
  }
  /* 1015 characters and the NUL fill the array exactly. The test expects 2120 for this text, not
     0, so the line covers a refusal. */
  char longText[1016];
  memset(longText, 'x', 1015);
  longText[1015] = '\0';
  vltLogInfo info = {longText, VLT_LOG_SERVER};
  printf("vltLogEvent 1015 rc=%d\n", vltLogEvent(h, &info));
}

/* Runs two transactions over the same group structure: one that collects refusals and is aborted,
   and one that commits. The committed one leaves /g/lead and /g/m1 on the server, and access()
   later needs them to grant a rule on /g. */
static void group(vltHandle_t h) {
  uint16_t reason = 0;
  printf("kvdBeginTxn group rc=%d\n", kvdBeginTxn(h));
  kvdObjName leader;
  nameOf(&leader, "/g", "/lead");
  kvdGroupHandlerIn_t g;
  memset(&g, 0, sizeof g);
  g.stVersion = 1;
  g.handle = h;
  g.groupType = 1;
  g.actionType = VLT_GROUP_OPEN;
  g.uniqueGroupTagP = "T1";
  g.objNameP = &leader;
  printf("kvdGroupHandler open rc=%d\n", kvdGroupHandler(&g));
  /* Repeating the open with the same tag is deliberate: the first call answers 0 and this one
     2041, while the transaction goes on. */
  printf("kvdGroupHandler open rc=%d\n", kvdGroupHandler(&g));
  printf("leader rc=%d\n", sendOne(h, stBackup, "/g", "/lead"));
  g.actionType = 7;
  printf("kvdGroupHandler 7 rc=%d\n", kvdGroupHandler(&g));
  /* The leader's object id and the member list are still zero from the memset, so the add names no
     group to add to and is answered 109. */
  g.actionType = VLT_GROUP_ADD;
  printf("kvdGroupHandler add no leader rc=%d\n", kvdGroupHandler(&g));
  /* Vote 2 aborts, which is reported as 2302 rather than 0. The same tag and leader can then be
     opened afresh in the next transaction. */
  printf("kvdEndTxn group abort rc=%d\n", kvdEndTxn(h, 2, &reason));

  /* Opened, led and closed in one transaction that commits. */
  printf("kvdBeginTxn group rc=%d\n", kvdBeginTxn(h));
  g.actionType = VLT_GROUP_OPEN;
  printf("kvdGroupHandler open rc=%d\n", kvdGroupHandler(&g));
  printf("leader rc=%d\n", sendOne(h, stBackup, "/g", "/lead"));
  printf("member rc=%d\n", sendOne(h, stBackup, "/g", "/m1"));
  g.actionType = VLT_GROUP_CLOSE;
  printf("kvdGroupHandler close rc=%d\n", kvdGroupHandler(&g));
  /* The Ex form is used here because its out record carries the id given to the group's leader.
     Only "set" or "none" is printed, which keeps the server's choice of id out of the compared
     text. */
  kvdEndTxnExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.handle = h;
  in.vote = 1;
  kvdEndTxnExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 1;
  int rc = kvdEndTxnEx(&in, &out);
  printf("kvdEndTxnEx group rc=%d reason=%u leader=%s\n", rc, out.reason,
         out.groupLeaderObjId.hi != 0 || out.groupLeaderObjId.lo != 0 ? "set" : "none");
}

/* Commits /u/a first, because the update and the rename both work on an object that is already
   stored. The updates run between transactions; the rename gets one of its own. */
static void updateAndRename(vltHandle_t h) {
  uint16_t reason = 0;
  printf("kvdBeginTxn update rc=%d\n", kvdBeginTxn(h));
  printf("send rc=%d\n", sendOne(h, stBackup, "/u", "/a"));
  printf("kvdEndTxn update rc=%d\n", kvdEndTxn(h, 1, &reason));
  kvdObjName name;
  nameOf(&name, "/u", "/a");
  kvdObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = 3;
  snprintf(attr.owner, sizeof attr.owner, "OWNER2");
  int rc = kvdUpdateObj(h, stBackup, NULL, &name, &attr, VLT_UPDATE_OWNER);
  /* The attributes went in with a size of zero, so the 4 expected here was written back by the
     call: it is the length of the data sendOne stored. */
  printf("kvdUpdateObj owner rc=%d size=%u\n", rc, attr.sizeEstimate.lo);
  printf("kvdUpdateObj type 4 rc=%d\n", kvdUpdateObj(h, (kvdSendType)4, NULL, &name, &attr, 1));
  /* With no bit set in the last argument there is no attribute to change, and the call is answered
     2012. */
  printf("kvdUpdateObj no bit rc=%d\n", kvdUpdateObj(h, stBackup, NULL, &name, &attr, 0));
  printf("kvdBeginTxn rename rc=%d\n", kvdBeginTxn(h));
  kvdRenameIn_t ren;
  memset(&ren, 0, sizeof ren);
  ren.stVersion = 1;
  ren.handle = h;
  ren.repository = 11;
  ren.objName = &name;
  snprintf(ren.newHl, sizeof ren.newHl, "/u");
  /* A new name with a wildcard is refused with 2050. The transaction stays usable and /u/a keeps
     its name, so the second try below can rename it to /u/b and commit. */
  snprintf(ren.newLl, sizeof ren.newLl, "/b*");
  printf("kvdRenameObj wildcard rc=%d\n", kvdRenameObj(&ren));
  snprintf(ren.newLl, sizeof ren.newLl, "/b");
  ren.merge = 1;
  printf("kvdRenameObj rc=%d\n", kvdRenameObj(&ren));
  printf("kvdEndTxn rename rc=%d\n", kvdEndTxn(h, 1, &reason));
}

/* Archives one object, looks up its id, then tries to delete it twice: once under a hold and once
   after the release. */
static void retention(vltHandle_t h) {
  uint16_t reason = 0;
  printf("kvdBeginTxn archive rc=%d\n", kvdBeginTxn(h));
  printf("send rc=%d\n", sendOne(h, stArchive, "/r", "/a"));
  printf("kvdEndTxn archive rc=%d\n", kvdEndTxn(h, 1, &reason));
  kvdObjName all;
  nameOf(&all, "/r", "/*");
  kvdQryArchiveData q;
  memset(&q, 0, sizeof q);
  q.stVersion = 1;
  q.objName = &all;
  q.owner = "";
  /* With the lower bounds left at zero and the upper years at 65535, no ordinary insertion or
     expiration date falls outside the query. */
  q.insDateUpperBound.year = 65535;
  q.expDateUpperBound.year = 65535;
  q.descr = "*";
  /* The loop below keeps the id of the last row. If the query fails or returns no row, the id
     stays zero and the calls that follow are still made with it. */
  dsStruct64_t id = {0, 0};
  if (kvdBeginQuery(h, qtArchive, &q) == 0) {
    kvdQryRespArchiveData r;
    memset(&r, 0, sizeof r);
    r.stVersion = 5;
    DataBlk b = {1, sizeof r, 0, (char*)&r, 0};
    while (kvdGetNextQObj(h, &b) == 2200) id = r.objId;
    kvdEndQuery(h);
  }
  /* The order matters. After the hold, kvdDeleteObj still answers 0 and the refusal shows only
     when the transaction ends, with 2302. After the release the same delete commits with 0. Event
     and delete have separate transactions, so the failed delete does not undo the hold. */
  const uint32_t kinds[] = {VLT_EVENT_HOLD, VLT_EVENT_RELEASE};
  for (int i = 0; i < 2; ++i) {
    printf("kvdBeginTxn event rc=%d\n", kvdBeginTxn(h));
    kvdRetentionEventIn_t ev;
    memset(&ev, 0, sizeof ev);
    ev.stVersion = 1;
    ev.handle = h;
    ev.eventType = kinds[i];
    ev.numObjId = 1;
    ev.objIdList = &id;
    printf("kvdRetentionEvent %s rc=%d\n", i == 0 ? "hold" : "release", kvdRetentionEvent(&ev));
    printf("kvdEndTxn event rc=%d\n", kvdEndTxn(h, 1, &reason));
    printf("kvdBeginTxn delete rc=%d\n", kvdBeginTxn(h));
    kvdDelInfo del;
    memset(&del, 0, sizeof del);
    del.archInfo.stVersion = 1;
    del.archInfo.objId = id;
    printf("kvdDeleteObj rc=%d\n", kvdDeleteObj(h, dtArchive, del));
    printf("kvdEndTxn delete rc=%d\n", kvdEndTxn(h, 1, &reason));
  }
}

/* Goes through the refused grants first, then grants, lists and deletes one rule. It must run
   after group(), whose objects the successful grant covers. */
static void access(vltHandle_t h) {
  kvdObjName name;
  nameOf(&name, "/dir", "/*");
  printf("kvdSetAccess type 2 rc=%d\n", kvdSetAccess(h, 2, &name, "B", NULL));
  printf("kvdSetAccess no node rc=%d\n", kvdSetAccess(h, VLT_ACCESS_BACKUP, &name, "", NULL));
  /* Nothing was ever sent under /dir, so there is no object for the rule to cover; backup answers
     2112 and archive 2113. */
  printf("kvdSetAccess nothing stored rc=%d\n", kvdSetAccess(h, VLT_ACCESS_BACKUP, &name, "B", NULL));
  printf("kvdSetAccess archive nothing stored rc=%d\n", kvdSetAccess(h, VLT_ACCESS_ARCHIVE, &name, "B", NULL));
  snprintf(name.fs, sizeof name.fs, "/unknown");
  printf("kvdSetAccess unknown rc=%d\n", kvdSetAccess(h, VLT_ACCESS_BACKUP, &name, "B", NULL));

  /* The group's objects, granted to B, listed and deleted. */
  nameOf(&name, "/g", "/*");
  /* The node is given in lower case here, and the listing is expected to show it as B. */
  printf("kvdSetAccess rc=%d\n", kvdSetAccess(h, VLT_ACCESS_BACKUP, &name, "b", "root"));
  kvdQryRespAccessData* rules = NULL;
  uint16_t count = 0;
  int rc = kvdQueryAccess(h, &rules, &count);
  printf("kvdQueryAccess rc=%d count=%u\n", rc, count);
  /* Guards the reads of rules[0] below. Leaving early also drops the remaining lines, which the
     test sees as a difference. */
  if (rc != 0 || count != 1) return;
  printf("rule node=%s owner=%s hl=%s ll=%s type=%u\n", rules[0].node, rules[0].owner,
         rules[0].objName.hl, rules[0].objName.ll, rules[0].accessType);
  /* The rule number comes from the listing, so the delete does not rely on how rules are numbered. */
  printf("kvdDeleteAccess rc=%d\n", kvdDeleteAccess(h, rules[0].ruleNumber));
  rc = kvdQueryAccess(h, &rules, &count);
  printf("kvdQueryAccess rc=%d count=%u\n", rc, count);
}

static void remote(vltHandle_t h) {
  kvdRemoteInitIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 3;
  in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
  in.operation = 2;
  in.mountWait = 1;
  snprintf(in.nodeName, sizeof in.nodeName, "ALPHA");
  snprintf(in.fsName, sizeof in.fsName, "/apiobj");
  in.mode = 2;
  in.modeGiven = 1;
  kvdRemoteInitOut_t out;
  memset(&out, 0, sizeof out);
  int rc = kvdRemoteInit(h, &in, &out);
  /* The operation is printed from the input structure on purpose: it goes in as 2 and is expected
     back as 8, so the call changes its own input. */
  printf("kvdRemoteInit rc=%d result=%u operation=%u\n", rc, out.resultCode, in.operation);
  kvdRemoteBeginIn_t bin;
  memset(&bin, 0, sizeof bin);
  bin.stVersion = 1;
  kvdRemoteBeginOut_t bout;
  memset(&bout, 0, sizeof bout);
  bout.stVersion = 1;
  rc = kvdRemoteBegin(h, &bin, &bout);
  printf("kvdRemoteBegin rc=%d id=%u token=%s status=%u\n", rc, bout.processID, bout.procToken, bout.status);
  kvdRemoteProgressIn_t pin;
  memset(&pin, 0, sizeof pin);
  pin.stVersion = 1;
  /* Progress and cancel both identify the operation by the token that kvdRemoteBegin returned, so
     this copy has to come between them. */
  memcpy(pin.procToken, bout.procToken, sizeof pin.procToken);
  kvdRemoteProgressOut_t pout;
  memset(&pout, 0, sizeof pout);
  rc = kvdRemoteProgress(h, &pin, &pout);
  printf("kvdRemoteProgress rc=%d status=%u percent=%u\n", rc, pout.status, pout.percentComplete);
  printf("kvdRemoteCancel rc=%d\n", kvdRemoteCancel(h, &pin));
  kvdLoadTocIn_t lin;
  memset(&lin, 0, sizeof lin);
  lin.stVersion = 1;
  lin.action = 5;
  kvdLoadTocOut_t lout;
  memset(&lout, 0, sizeof lout);
  rc = kvdLoadToc(h, &lin, &lout);
  printf("kvdLoadToc rc=%d token=%s status=%u\n", rc, lout.tocSetToken != 0 ? "set" : "none", lout.status);
}

/* Exits with 2 without a password and 1 when sign-on fails. Any other failed call only shows in
   its printed line and the exit code stays 0, so a caller has to compare the output as well. */
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: api_objects PASSWORD\n");
    return 2;
  }
  kvdApiVersionEx version;
  memset(&version, 0, sizeof version);
  version.stVersion = 2;
  /* The library fills in its own version, which is then handed to kvdInitEx as the version the
     program was written for. */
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
  kvdInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 2;
  vltHandle_t h = 0;
  int rc = kvdInitEx(&h, &in, &out);
  printf("kvdInitEx rc=%d\n", rc);
  if (rc != 0) return 1;
  kvdRegFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = 1;
  reg.fsName = "/apiobj";
  reg.fsType = "APIOBJ";
  printf("kvdRegisterFS rc=%d\n", kvdRegisterFS(h, &reg));
  /* These steps share one session and the objects stored on the server, so their order is part of
     the expected output. */
  events(h);
  group(h);
  updateAndRename(h);
  retention(h);
  access(h);
  remote(h);
  printf("kvdTerminate rc=%d\n", kvdTerminate(h));
  printf("kvdCleanUp rc=%d\n", kvdCleanUp(1));
  return 0;
}
