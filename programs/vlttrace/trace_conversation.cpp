// ENABLE, DISABLE and QUERY TRACE: one conversation with the trace listener
// of a running client (the target) over two FIFOs named by its process ID:
// the target reads <prefix>In_<pid>, which it made; we make
// <prefix>Out_<pid>, on which it answers. Sign-on, one command, one
// response; then our FIFO is removed, on every path. The target's FIFO is
// never removed.
//
// Every wait on the target is bounded (kTargetWaitSeconds): its FIFO must
// find a reader, it must open ours, and each reply must come in time, so a
// target that left its FIFO behind cannot hold the utility.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/comm/comm_object.h"
#include "common/comm/np_method.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_listener.h"
#include "common/platform/big_endian.h"
#include "programs/vlttrace/vlttrace.h"
#include "programs/vlttrace/vlttrace_constants.h"

namespace vlttrace {

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcProtocol = 113;
constexpr int kRcBadVerb = 136;
constexpr int kPoolKB = 8;
// The command response: result at 14, text offset at 28, text length at 30,
// the text from 64 on (plus its offset).
constexpr uint32_t kRespResult = 14;
constexpr uint32_t kRespTextOffset = 28;
constexpr uint32_t kRespTextLength = 30;

enum verbKind { kEnableVerb, kDisableVerb, kQueryVerb };

struct Conversation {
  requesterParms* parms = nullptr;
  verbKind kind = kEnableVerb;
  uint8_t* reply = nullptr;
  char* pipeNameIn = nullptr;   // ours: prefix, "Out_", pid
  char* pipeNameOut = nullptr;  // the target's: prefix, "In_", pid
  Comm_p* in = nullptr;
  Comm_p* out = nullptr;
};

uint32_t verbType(const uint8_t* verb) { return GetFour(verb + 4); }
uint32_t verbTotal(const uint8_t* verb) { return GetFour(verb + 8); }

void printErrnoLine(const char* file, int line, const char* call, int rc, int error) {
  pkPrintf(0, "VLM9999E %s(%d): %s failed, rc: %d, errno: %d \"%s\".\n", file, line, call, rc,
           error, strerror(error));
}

// The command verb: the extended header, version 1, and for enable and
// query the target-flag list at 50 (its offset 0 at 14, its length at 16).
std::vector<uint8_t> buildCommand(verbKind kind, const requesterParms* parms) {
  uint32_t listLength = kind == kDisableVerb ? 0 : parms->targetFlagsLen;
  uint32_t total = kind == kDisableVerb ? kTraceShortVerbLength
                   : kind == kEnableVerb ? kTraceCmdListOffset + listLength
                                         : kTraceCmdListOffset + listLength + 1;
  uint32_t type = kind == kEnableVerb    ? VB_ClientTraceEnableCmd
                  : kind == kDisableVerb ? VB_ClientTraceDisableCmd
                                         : VB_ClientTraceQueryCmd;
  std::vector<uint8_t> verb(total, 0);
  SetTwo(verb.data(), kTraceHeaderLength);
  verb[2] = kTraceVerbClass;
  verb[3] = kTraceVerbMagic;
  SetFour(verb.data() + 4, type);
  SetFour(verb.data() + 8, total);
  SetTwo(verb.data() + 12, 1);
  if (kind != kDisableVerb) {
    SetTwo(verb.data() + 14, 0);
    SetTwo(verb.data() + 16, static_cast<uint16_t>(listLength));
    memcpy(verb.data() + kTraceCmdListOffset, parms->targetFlags.data(), listLength);
  }
  return verb;
}

Comm_p* newPipeObject(const char* name) {
  int pool = vltpCreate(kPoolKB, __FILE__, __LINE__);
  if (pool <= 0) return nullptr;
  Comm_p* comm = commNewCommMethod(pool);
  if (comm == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  snprintf(comm->commInfo.np.pipeName, sizeof comm->commInfo.np.pipeName, "%s", name);
  return comm;
}

// Step 14. Our FIFO goes with the close of its object, which removes only
// what its own create made (never another user's FIFO that the create
// refused), so the name is not removed a second time here.
void cleanUp(Conversation& c) {
  cleanUpCommObjsAndPipes(c.in, c.out, nullptr, nullptr, 0);
  if (c.pipeNameIn != nullptr) vltFree(c.pipeNameIn, __FILE__, __LINE__);
  if (c.pipeNameOut != nullptr) vltFree(c.pipeNameOut, __FILE__, __LINE__);
  if (c.reply != nullptr) vltFree(c.reply, __FILE__, __LINE__);
  c = Conversation{};
}

// Steps 4 and 5: the names and the two pipe objects.
int prepare(Conversation& c) {
  const char* prefix = c.parms->pipeNamePrefix.empty() ? nullptr : c.parms->pipeNamePrefix.c_str();
  const char* pid = c.parms->pid.c_str();
  int rc = createPipeName(&c.pipeNameIn, pipeOut, pid, prefix);
  if (rc == kRcNoMemory) nlprintf(1075, __FILE__, __LINE__);
  if (rc != 0) return rc;
  // The communication object holds a name of 255 characters.
  constexpr size_t kNameLimit = sizeof(NpCommInfo::pipeName) - 1;
  if (strlen(c.pipeNameIn) > kNameLimit) {
    pkPrintf(0, "VLM9999E %s(%d): pipeNameIn exceeds %d characters.\n", __FILE__, __LINE__,
             kTracePipeNameMax);
    return -1;
  }
  rc = createPipeName(&c.pipeNameOut, pipeIn, pid, prefix);
  if (rc == kRcNoMemory) nlprintf(1075, __FILE__, __LINE__);
  if (rc != 0) return rc;
  if (strlen(c.pipeNameOut) > kNameLimit) {
    pkPrintf(0, "VLM9999E %s(%d): pipeNameOut exceeds %d characters.\n", __FILE__, __LINE__,
             kTracePipeNameMax);
    return -1;
  }
  if (TR_UTIL) {
    trPrintf(__FILE__, __LINE__, "pipeNameIn = '%s'\n", c.pipeNameIn);
    trPrintf(__FILE__, __LINE__, "pipeNameOut = '%s'\n", c.pipeNameOut);
  }
  c.in = newPipeObject(c.pipeNameIn);
  c.out = c.in != nullptr ? newPipeObject(c.pipeNameOut) : nullptr;
  if (c.out == nullptr) {
    nlprintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  c.in->np.connectWaitSeconds = kTargetWaitSeconds;
  c.in->np.readWaitSeconds = kTargetWaitSeconds;
  c.out->commInfo.np.openWaitSeconds = kTargetWaitSeconds;
  c.out->commInfo.np.quietWhenMissing = 1;
  return 0;
}

// Reads one reply of the expected type: 0, the getVerb code, or 113.
int readReply(Conversation& c, uint32_t expected, const char* name) {
  int rc = getVerb(c.in, c.reply);
  if (rc != 0) {
    pkPrintf(0, "VLM9999E %s(%d): getVerb() failed, rc = %d.\n", __FILE__, __LINE__, rc);
    // A reply that is malformed, late or missing is a failure, and the exit
    // code must say so.
    nlprintf(rc == kRcBadVerb ? 1234 : 1235);
    return rc;
  }
  uint32_t type = verbType(c.reply);
  if (type != expected) {
    pkPrintf(0, "VLM9999E %s(%d): %s verb was expected, but instead received verb %#08x.\n",
             __FILE__, __LINE__, name, type);
    nlprintf(1234);
    return kRcProtocol;
  }
  return 0;
}

// Steps 6 to 10: our FIFO, the target's, the sign-on and its response.
int signOn(Conversation& c) {
  // The target opens our FIFO for writing whatever its user; the layer sets
  // the mode on the FIFO itself, so the process's creation mask stays.
  int rc = NpInitInbound(c.in, 0777);
  if (rc != 0) {
    printErrnoLine(__FILE__, __LINE__, "NpInitInbound()", rc, errno);
    nlprintf(1235);
    return rc;
  }
  // A target that is not running has no FIFO: say so at once rather than
  // wait for one to appear.
  struct stat st;
  bool present = lstat(c.pipeNameOut, &st) == 0;
  rc = present ? NpOpen(c.out) : -1;
  if (rc != 0) {
    nlprintf(2801);
    return rc;
  }
  rc = sendSignOn(c.out, 0);
  if (rc != 0) {
    pkPrintf(0, "VLM9999E %s(%d): sendSignOn() failed, rc = %d.\n", __FILE__, __LINE__, rc);
    return rc;
  }
  rc = NpAcceptInbound(c.in);
  if (rc != 0) {
    printErrnoLine(__FILE__, __LINE__, "NpAcceptInbound()", rc, errno);
    nlprintf(1235);
    return rc;
  }
  rc = readReply(c, VB_ClientTraceSignOnResp, "ClientTraceSignOnResp");
  if (rc != 0) return rc;
  processSignOnResp(c.reply);
  return 0;
}

// Step 11.
int sendCommand(Conversation& c) {
  std::vector<uint8_t> verb = buildCommand(c.kind, c.parms);
  int rc = NpWrite(c.out, verb.data(), static_cast<uint32_t>(verb.size()));
  if (rc == 0) return 0;
  printErrnoLine(__FILE__, __LINE__, "NpWrite()", rc, errno);
  nlprintf(1235);
  switch (c.kind) {
    case kEnableVerb:
      pkPrintf(0, "VLM9999E %s(%d): SendEnable() failed, rc = %d.\n", __FILE__, __LINE__, rc);
      nlprintf(2806);
      break;
    case kDisableVerb:
      nlprintf(2803);
      break;
    case kQueryVerb:
      pkPrintf(0, "VLM9999E %s(%d): SendQuery() failed, rc = %d.\n", __FILE__, __LINE__, rc);
      break;
  }
  return rc;
}

// The response's text, exactly its length of bytes, when it lies within the
// received verb: 0, or 136 (after 1234) with nothing printed.
int printText(const Conversation& c) {
  uint32_t total = verbTotal(c.reply);
  uint32_t offset = GetTwo(c.reply + kRespTextOffset);
  uint32_t length = GetTwo(c.reply + kRespTextLength);
  uint64_t start = static_cast<uint64_t>(kTraceCmdRespTextOffset) + offset;
  if (total < kTraceCmdRespTextOffset || start + length > total) {
    pkPrintf(0,
             "VLM9999E %s(%d): ClientTraceCmdResp text of %u bytes at offset %u does not lie "
             "within the verb of %u bytes.\n",
             __FILE__, __LINE__, length, offset, total);
    nlprintf(1234);
    return kRcBadVerb;
  }
  if (length > 0) {
    fwrite(c.reply + start, 1, length, stdout);
    pkPrintf(0, "\n");
    fflush(stdout);
  }
  return 0;
}

// Step 13.
int report(Conversation& c) {
  if (verbTotal(c.reply) <= kRespResult) {
    pkPrintf(0, "VLM9999E %s(%d): ClientTraceCmdResp verb of %u bytes has no result.\n",
             __FILE__, __LINE__, verbTotal(c.reply));
    nlprintf(1234);
    return kRcBadVerb;
  }
  int result = static_cast<int8_t>(c.reply[kRespResult]);
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Target result %d.\n", result);
  if (c.kind == kDisableVerb) {
    nlprintf(result == kTraceRespOk ? 2802 : 2803);
    return 0;
  }
  int rc = printText(c);
  if (rc != 0) return rc;
  if (c.kind == kEnableVerb) {
    if (result == kTraceRespError)
      nlprintf(2806);
    else if (result == kTraceRespWarning)
      GlobalRC::Instance()->set(2804);  // the target's text says why
    else
      nlprintf(2805);
  } else {
    if (result == kTraceRespWarning) GlobalRC::Instance()->set(1141);
    if (result == kTraceRespError) GlobalRC::Instance()->set(1235);
  }
  return 0;
}

// The common sequence; pidAt is the position of the process ID.
int converse(const std::vector<std::string>& args, requesterParms* parms, verbKind kind,
             size_t pidAt) {
  Conversation c;
  c.parms = parms;
  c.kind = kind;
  c.reply = static_cast<uint8_t*>(vltCalloc(1, kReplyBufferSize, __FILE__, __LINE__));
  if (c.reply == nullptr) {
    nlprintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  if (args.size() <= pidAt) {
    nlprintf(2807, parms->cmdName);
    cleanUp(c);
    return -1;
  }
  parms->pid = args[pidAt];
  int rc = ParseFlags(args, pidAt + 1, parms);
  if (rc == 0) rc = prepare(c);
  if (rc == 0) rc = signOn(c);
  if (rc == 0) rc = sendCommand(c);
  if (rc == 0) rc = readReply(c, VB_ClientTraceCmdResp, "ClientTraceCmdResp");
  if (rc == 0) rc = report(c);
  cleanUp(c);
  return rc;
}

}  // namespace

int HandleEnable(const std::vector<std::string>& args, requesterParms* parms) {
  return converse(args, parms, kEnableVerb, 1);
}

int HandleDisable(const std::vector<std::string>& args, requesterParms* parms) {
  return converse(args, parms, kDisableVerb, 1);
}

int HandleQueryTrace(const std::vector<std::string>& args, requesterParms* parms) {
  return converse(args, parms, kQueryVerb, 2);
}

}  // namespace vlttrace
