/* A host program of the client API library: it links libvltapi alone, runs
 * one session with the node's password (its first argument) and prints one
 * line per call. A second run with a wrong password (its second argument)
 * shows the refused start. */
#include <stdio.h>
#include <string.h>

#include "libraries/api/vltapi.h"

static void printRc(const char* call, int rc) { printf("%s rc=%d\n", call, rc); }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: api_session PASSWORD WRONGPASSWORD [OPTIONS]\n");
    return 2;
  }
  /* The third argument is optional; without it the session starts with no option string. */
  const char* options = argc > 3 ? argv[3] : NULL;

  kvdApiVersionEx version;
  memset(&version, 0, sizeof version);
  version.stVersion = 2;
  kvdQueryApiVersionEx(&version);
  printf("kvdQueryApiVersionEx %u.%u.%u.%u\n", version.version, version.release, version.level,
         version.subLevel);

  kvdEnvSetUp setUp;
  memset(&setUp, 0, sizeof setUp);
  setUp.stVersion = 4;
  setUp.argv = argv;
  printRc("kvdSetUp", kvdSetUp(1, &setUp));

  kvdInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 4;
  /* The version just read from the library is passed back as the caller's own, so the two agree. */
  in.apiVersion = &version;
  in.nodePassword = argv[1];
  in.applType = "APISAMPLE";
  in.options = options;
  kvdInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 2;
  vltHandle_t handle = 0;
  /* The code is printed and not acted on: the program runs on after a failure, so the output has a
     line for every call. */
  int rc = kvdInitEx(&handle, &in, &out);
  printf("kvdInitEx rc=%d handle=%u server=%s\n", rc, handle, out.serverName);

  kvdApiSessInfo info;
  memset(&info, 0, sizeof info);
  info.stVersion = 3;
  rc = kvdQuerySessInfo(handle, &info);
  printf("kvdQuerySessInfo rc=%d server=%s node type=%s delimiter=%c\n", rc, info.serverName,
         info.applType, info.dirDelimiter);

  kvdOptionValues values;
  memset(&values, 0, sizeof values);
  values.stVersion = 1;
  rc = kvdQuerySessOptions(handle, &values);
  printf("kvdQuerySessOptions rc=%d node=%s method=%u address=%s\n", rc, values.nodeName,
         values.commMethod, values.serverAddress);

  char msg[VLT_MSG_LENGTH];
  /* No call has failed here; the text of 2041 is simply looked up. */
  rc = kvdRCMsg(handle, 2041, msg);
  /* Cuts the message at its first newline to keep one line per call. Without a newline strcspn
     gives the full length and the write lands on the terminator. */
  msg[strcspn(msg, "\n")] = '\0';
  printf("kvdRCMsg rc=%d %s\n", rc, msg);

  printRc("kvdTerminate", kvdTerminate(handle));
  /* Ending the same handle twice is intended and shows the code for a handle that is gone. */
  printRc("kvdTerminate again", kvdTerminate(handle));

  /* The same record is used again with only the password changed. The handle is zeroed first, so
     the printed value shows whether the failed start set one. */
  in.nodePassword = argv[2];
  handle = 0;
  rc = kvdInitEx(&handle, &in, &out);
  printf("kvdInitEx rc=%d handle=%u\n", rc, handle);
  /* There is no session now, so the message is asked for with handle 0. */
  rc = kvdRCMsg(0, (int16_t)rc, msg);
  msg[strcspn(msg, "\n")] = '\0';
  printf("kvdRCMsg rc=%d %s\n", rc, msg);

  printRc("kvdCleanUp", kvdCleanUp(1));
  return 0;
}
