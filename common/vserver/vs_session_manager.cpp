/*
 * Serves one client conversation on a backup set: a table-driven loop receives a verb, checks it
 * against the session's state and hands it to a handler, which parses it, reads the volume and
 * sends the answers. The session's buffer object is the shared hand-over point: it names the verb,
 * record or answer in hand, and helpers fetch, return or send the buffer behind it. The object-set
 * requests first open the volume and search it for the set's header record, then walk the records
 * that follow, some of them through a filter list kept in the session. A buffer that has been sent
 * is gone, so a fresh one must be fetched before the next record or answer. Failures reach the
 * client as a reason code in the closing EndTxn, while the loop ends only on SignOff, a failed
 * receive or a verb out of place.
 */
#include "common/vserver/vs_session_manager.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/pattern_match.h"
#include "common/platform/big_endian.h"
#include "common/vserver/pvr_session.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_volume_records.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver;

namespace {

// The client's EndTxn (0x13) has no row: inside a transaction every verb
// without one is answered with a commit.
constexpr uint32_t kVbIdentify = 0x1D, kVbPing = 0x18, kVbSignOn = 0x1A, kVbBeginTxn = 0x12,
                   kVbFSObjectSetQry = 0xBA, kVbObjectDescQry = 0xB8, kVbOptQry = 0xA2,
                   kVbSignOff = 0x14;
// Values of the loop's state variable. Reaching kStateEnd leaves the loop with code 0.
constexpr int kStateStart = 0, kStateIdentified = 1, kStateSignedOn = 2, kStateEnd = 8;
constexpr uint8_t kLocalCS = 21;
// kRcEnd is an internal mark for "no more records". The handlers turn it into 0 or
// kRcNothingSelected before they close a request, because RcToAbortCode would otherwise report it
// as the general failure 1.
constexpr int kRcNotOnVolume = 42, kRcNothingSelected = 2, kRcInvalidSet = 253,
              kRcUplevelSet = 4218, kRcEnd = 121;
// Acts as a wildcard: as a requested data type in LocateObjectSet and as a requested object type
// in DoObjectNoQueryRestore it accepts whatever the record holds.
constexpr uint8_t kAnyType = 0xFF;
constexpr uint8_t kUplevelProtocol = 7;
// A record of version 2 or later with this code page is withheld from a client that did not ask
// for tagged file spaces.
constexpr uint16_t kUnicodeCodeSet = 0x7000;
// Patterns must be compiled and matched with the same set of special characters, so AddFilterItem
// and WantObject both use this one.
constexpr int kSpecialCharSet = 12;
// Size of the scratch area for compiling a pattern. Only the length actually produced is copied
// into the filter item.
constexpr int kCompileBytes = 2048;
constexpr int kFilterInclude = 1, kFilterExclude = 2;

using Handler = int (DccVirtualServerSessionManager::*)(DccVirtualServerSession*, void*);
// One permitted step: in this state, this verb code runs the handler and leads to the next state.
// A code may have rows in several states, as the ping has.
struct StateRow {
  int state;
  uint32_t code;
  Handler handler;  // null: the verb is answered by the loop itself
  int next;
};
// The search in smExecuteSession keeps the last row that fits, so a second row for the same state
// and code would hide the first. A row with a null handler also needs its own branch in the loop,
// because the general branch calls through the pointer without testing it.
const StateRow stateTab[] = {
    {kStateStart, kVbIdentify, &DccVirtualServerSessionManager::DoIdentify, kStateIdentified},
    {kStateStart, kVbPing, &DccVirtualServerSessionManager::DoPing, kStateStart},
    {kStateIdentified, kVbSignOn, &DccVirtualServerSessionManager::DoSignOn, kStateSignedOn},
    {kStateSignedOn, kVbBeginTxn, &DccVirtualServerSessionManager::DoBeginTxn, kStateSignedOn},
    {kStateSignedOn, kVbFSObjectSetQry, &DccVirtualServerSessionManager::DoObjectSetFsQuery,
     kStateSignedOn},
    {kStateSignedOn, kVbObjectDescQry, &DccVirtualServerSessionManager::DoObjectDescQry,
     kStateSignedOn},
    {kStateSignedOn, kVbObjectNoQueryRestore,
     &DccVirtualServerSessionManager::DoObjectNoQueryRestore, kStateSignedOn},
    {kStateSignedOn, kVbObjectSetContentsQuery,
     &DccVirtualServerSessionManager::DoObjectSetContentsQuery, kStateSignedOn},
    {kStateSignedOn, kVbObjectSetQuery, &DccVirtualServerSessionManager::DoObjectSetQuery,
     kStateSignedOn},
    {kStateSignedOn, kVbOptQry, nullptr, kStateSignedOn},
    {kStateSignedOn, kVbPing, &DccVirtualServerSessionManager::DoPing, kStateSignedOn},
    {kStateSignedOn, kVbSignOff, nullptr, kStateEnd},
};

// Works on the header alone, so v must point at a header that is already filled in. For example,
// an extended verb with bytes 00 00 01 2C at offset 8 is 300 bytes long, whatever its first two
// bytes say.
uint32_t verbLength(const uint8_t* v) { return v[2] == kExtVerbCode ? GetFour(v + 8) : GetTwo(v); }

// The buffer object names the verb (or answer) in hand.
void pointAt(DccVirtualServerSession* sess, uint8_t* verb) {
  // Only redirects the object. The buffer it named before is not returned, so it must already have
  // been sent or given back, or nothing here names it any more.
  DFccBuffer* object = sess->getSessionBufferObject();
  object->dataStart = verb;
  object->curPos = verb;
  object->dataLen = verb != nullptr ? verbLength(verb) : 0;
  object->bufSize = verb != nullptr ? kLargeVerbLimit : 0;
}

// A fresh pool buffer for the next answer or record: 0, or 136.
int freshBuffer(DccVirtualServerSession* sess) {
  uint8_t* b = sess->getSessionBuffer();
  // No buffer came within the session's wait, or the pool is ending. The object still names what
  // it named before.
  if (b == nullptr) return kVsRcSessionError;
  pointAt(sess, b);
  // pointAt has just computed a length from whatever bytes an earlier use left in the buffer, so
  // it is reset: a fresh buffer holds nothing yet.
  sess->getSessionBufferObject()->dataLen = 0;
  return 0;
}

// The buffer the object names goes back to the pool.
void giveBack(DccVirtualServerSession* sess) {
  DFccBuffer* object = sess->getSessionBufferObject();
  vsHandBack(sess, object->dataStart);
}

// The record in hand goes to the client unchanged.
int sendRecord(DccVirtualServerSession* sess) {
  DFccBuffer* object = sess->getSessionBufferObject();
  uint8_t* record = object->dataStart;
  // The record is let go before the send, since the send disposes of the buffer even when it
  // fails. After this call the caller must neither read the record nor give it back, whatever the
  // result.
  vsLetGo(sess, record);
  return sess->sessSendVerb(record);
}

// Frees the session's filter list on every way out of a handler. It has to be declared before the
// first AddFilterItem, so that early returns are covered as well.
struct FilterListScope {
  DccVirtualServerSession* sess;
  ~FilterListScope() { sess->sessCleanFilterList(); }
};

// Converts by the current locale in two passes, the first only counting characters. Text that is
// not valid in that locale is still converted, one wide character for each byte, so that a file
// name with foreign bytes yields a pattern instead of an error.
std::wstring widened(const std::string& narrow) {
  std::wstring wide;
  std::mbstate_t state{};
  const char* p = narrow.c_str();
  size_t n = mbsrtowcs(nullptr, &p, 0, &state);
  if (n == static_cast<size_t>(-1)) {
    // Going through unsigned char keeps a byte such as 0xE9 at 233; a signed char would be
    // extended to a negative value first.
    for (unsigned char c : narrow) wide.push_back(static_cast<wchar_t>(c));
    return wide;
  }
  wide.resize(n);
  p = narrow.c_str();
  state = std::mbstate_t{};
  // The limit of n leaves out the terminator, which the wstring keeps for itself.
  mbsrtowcs(wide.data(), &p, n, &state);
  return wide;
}

// The counterpart of widened, with the same two passes. When a character has no form in the
// locale, the whole text is taken over by the low byte of each wide character.
std::string narrowed(const wchar_t* wide) {
  std::string out;
  std::mbstate_t state{};
  const wchar_t* p = wide;
  size_t n = wcsrtombs(nullptr, &p, 0, &state);
  if (n == static_cast<size_t>(-1)) {
    for (; *wide != 0; ++wide) out.push_back(static_cast<char>(*wide));
    return out;
  }
  out.resize(n);
  p = wide;
  state = std::mbstate_t{};
  // The limit of n + 1 lets the conversion reach the terminator and finish. That last zero lands
  // on the string's own terminator, just behind its n characters.
  wcsrtombs(out.data(), &p, n + 1, &state);
  return out;
}

// Serves the trace lines only. A value other than 0 and 1 reads as APPL, so the name does not
// prove that the type is a known one.
const char* dataTypeName(uint8_t type) {
  return type == 0 ? "FILE" : type == 1 ? "IMAGE" : "APPL";
}

}  // namespace

// Neither allocation is checked here. smExecuteSession tests both members and refuses to start
// with kVsRcNoMemory if one of them is null.
DccVirtualServerSessionManager::DccVirtualServerSessionManager()
    : sessionList(new_LinkedList(nullptr, 0)), cu(new (std::nothrow) DccVirtualServerCU()) {}

DccVirtualServerSessionManager::~DccVirtualServerSessionManager() {
  delete cu;
  delete_LinkedList(sessionList);
}

int DccVirtualServerSessionManager::AddSessionToList(DccVirtualServerSession* /*sess*/) {
  return 0;
}

int DccVirtualServerSessionManager::RemoveSessionFromList(DccVirtualServerSession* /*sess*/) {
  return 0;
}

// Reduces an internal code to the reason the client gets in EndTxn. The results are at most 253
// and so fit the single byte that endNoQuery casts them to. For example, 4204 becomes 43, 42 stays
// 42, and a code without a case, such as 136 or 4218, becomes 1.
int DccVirtualServerSessionManager::RcToAbortCode(int rc) {
  switch (rc) {
    case 0:
      return 0;
    case 2:
      return 2;
    case 42:
      return 42;
    case 101:
      return 3;
    case 109:
    case 110:
    case 112:
    case 114:
    case 4203:
    case 4204:
    case 4205:
    case 4206:
    case 4207:
    case 4210:
      return 43;
    case 253:
      return 253;
    default:
      return 1;
  }
}

// ---- The verb loop ----------------------------------------------------------------

int DccVirtualServerSessionManager::smExecuteSession(DccVirtualServerSession* sess) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=============> Entering vsSessionManager()\n");
  DFccBuffer* buffer = sess != nullptr ? sess->getSessionBufferObject() : nullptr;
  // A null session is reported with the same code as a failed allocation.
  if (buffer == nullptr || cu == nullptr || sessionList == nullptr) return kVsRcNoMemory;
  int state = kStateStart;
  // Tells whether a BeginTxn is still open. It decides how a verb without a row is treated:
  // answered with a commit inside a transaction, fatal to the session outside one.
  bool inTxn = false;
  int rc = 0;
  for (;;) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "About to get next verb from client\n");
    uint8_t* verb = nullptr;
    rc = sess->sessRecvVerb(&verb);
    if (rc != 0) {
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
      break;
    }
    // From here on the handlers find the verb through the buffer object; they are not given it as
    // an argument.
    pointAt(sess, verb);
    // Takes the buffer over from the session. Without this the next receive would put it back on
    // the pool, although a handler may by then have sent or returned it.
    sess->clearCurRecvBufferP(verb);
    const uint32_t code = vsVerbCode(verb);
    const bool ext = verb[2] == kExtVerbCode;
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "Got the verb: verbType = %X, verbLen = %d, verbIsExt = %s, verbSize= %d\n", code,
               verbLength(verb), ext ? "TRUE" : "FALSE", ext ? 12 : 4);
    const StateRow* row = nullptr;
    for (const StateRow& r : stateTab)
      if (r.state == state && r.code == code) row = &r;
    if (row != nullptr) {
      // SignOff and OptQry have null handlers, so both must be caught before the general branch.
      // SignOff gets no answer: its buffer goes back and the row leads to kStateEnd.
      if (code == kVbSignOff) {
        giveBack(sess);
      } else if (code == kVbOptQry) {
        // OptQry is accepted only while a transaction is open and then closes it with a commit.
        // Outside one it ends the session with kVsRcWrongState, even though it has a row.
        if (inTxn) {
          DoEndTxn(sess, nullptr);
        } else {
          giveBack(sess);
          rc = kVsRcWrongState;
        }
        inTxn = false;
      } else {
        (this->*row->handler)(sess, nullptr);
        // These requests send their own closing EndTxn, so the transaction is over once the
        // handler returns. FSObjectSetQry is not in the list and leaves the flag as it was.
        if (code == kVbBeginTxn) inTxn = true;
        if (code == kVbObjectDescQry || code == kVbObjectSetQuery ||
            code == kVbObjectSetContentsQuery || code == kVbObjectNoQueryRestore)
          inTxn = false;
      }
      // rc is still the receive's 0 after a handler ran, because the handler's own result is not
      // stored. A request that failed has told the client so through its closing answer, and the
      // session carries on.
      if (rc == 0) state = row->next;
    } else if (inTxn) {
      // How the client's EndTxn (and any verb inside a transaction) is
      // answered: a commit.
      DoEndTxn(sess, nullptr);
      inTxn = false;
    } else {
      // No row and no open transaction, for instance a SignOn before the Identify: the verb is
      // dropped unanswered and the loop ends.
      giveBack(sess);
      rc = kVsRcWrongState;
    }
    if (rc != 0 || state == kStateEnd) break;
  }
  // Reached from each break of the loop, so the volume is released after errors too. The attribute
  // must be cleared after the delete, because the session's destructor destroys whatever volume
  // session it still finds there.
  if (auto* pvr = static_cast<DccPvrSession*>(sess->sessGetPointer(vsSessPvrSession))) {
    pvr->releaseVolume();
    delete pvr;
    sess->sessSetPointer(vsSessPvrSession, nullptr);
  }
  return rc;
}

int DccVirtualServerSessionManager::DoIdentify(DccVirtualServerSession* sess, void*) {
  int rc = cu->vscuGetIdentifyRequest(sess);
  // Only the failing path returns the request's buffer here. On success it stays named by the
  // buffer object for the answering call.
  if (rc != 0) {
    giveBack(sess);
    return rc;
  }
  return cu->vscuSendIdentifyResp(sess);
}

int DccVirtualServerSessionManager::DoPing(DccVirtualServerSession* sess, void*) {
  int rc = cu->vscuGetPingRequest(sess);
  if (rc != 0) {
    giveBack(sess);
    return rc;
  }
  return cu->vscuSendPingResp(sess);
}

int DccVirtualServerSessionManager::DoBeginTxn(DccVirtualServerSession* sess, void*) {
  // Parses the request only; the loop is what remembers that a transaction is open.
  return cu->vscuGetBeginTxnRequest(sess);
}

int DccVirtualServerSessionManager::DoEndTxn(DccVirtualServerSession* sess, void*) {
  // Reason 0 means commit. The loop calls this directly, as there is no table row for it.
  return cu->vscuSendEndTxnResp(sess, 0);
}

int DccVirtualServerSessionManager::DoSignOn(DccVirtualServerSession* sess, void*) {
  // Sign-on is a fixed exchange: SignOn is followed by SignOnEnhanced, which is received right
  // here and not by the loop, and then three answers go out in order. The null arguments are
  // fields this server does not use.
  uint8_t* verb = sess->getSessionBufferObject()->dataStart;
  DString node;
  int rc = cu->vscuGetSignOn(sess, verb, kLocalCS, nullptr, nullptr, nullptr, nullptr, &node,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The node name is all that is kept from the first verb, so its buffer can go back before the
  // wait for the second one, on success and on failure alike.
  giveBack(sess);
  if (rc != 0) return rc;
  sess->sessSetString(vsSessNodeName, node);
  uint8_t* enhanced = nullptr;
  rc = sess->sessRecvVerb(&enhanced);
  if (rc != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
    return rc;
  }
  pointAt(sess, enhanced);
  // This receive bypasses the loop, so the take-over that the loop does for its verbs has to be
  // repeated here.
  sess->clearCurRecvBufferP(enhanced);
  DString enhNode;
  rc = cu->vscuGetSignOnEnhanced(sess, enhanced, kLocalCS, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &enhNode, nullptr, nullptr);
  if (rc != 0) {
    giveBack(sess);
    return rc;
  }
  // A SignOnEnhanced that names no user is the node's own: the client then
  // waits for the extended result its function map announces.
  if (enhNode.isEmpty()) enhNode = node;
  sess->sessSetString(vsSessEnhNodeName, enhNode);
  // This answer uses up the buffer of the SignOnEnhanced verb. That is why a fresh buffer is
  // fetched before each of the two answers after it.
  if ((rc = cu->vscuSendSignOnEnhancedResp(sess, 0)) != 0) return rc;
  if ((rc = freshBuffer(sess)) != 0) return rc;
  if ((rc = cu->vscuSendSignOnResp(sess, 0, 0)) != 0) return rc;
  // The zero fill matters: memcmp below compares all 64 bytes, so stray bytes behind a short name
  // would make equal names look different.
  char first[64] = {}, second[64] = {};
  node.copyTo(first, sizeof first);
  enhNode.copyTo(second, sizeof second);
  if ((rc = freshBuffer(sess)) != 0) return rc;
  // No password is asked for: a backup set on a local volume is the user's.
  const nfDate zero{};
  // Equal names mean the node signs on for itself and gets the extended result. With node ALPHA
  // and no enhanced name, both arrays hold ALPHA and this branch is taken; with an enhanced name
  // BETA the plain result is sent.
  if (memcmp(first, second, sizeof first) == 0)
    return cu->vscuSendAuthResultEx(sess, &zero, &zero, 1, 1);
  return cu->vscuSendAuthResult(sess, &zero, 1);
}

int DccVirtualServerSessionManager::CheckInitPvrSession(DccVirtualServerSession* sess,
                                                        DccPvrSession** out) {
  *out = nullptr;
  // The volume session is created by the first request that needs it and then kept in the session,
  // so later requests find it here.
  auto* pvr = static_cast<DccPvrSession*>(sess->sessGetPointer(vsSessPvrSession));
  if (pvr == nullptr) {
    pvr = new (std::nothrow) DccPvrSession(sess);
    // An object that was built but is not ready counts as a failed allocation. It is deleted
    // before the session gets to know it, and deleting null does nothing.
    if (pvr == nullptr || !pvr->ready()) {
      delete pvr;
      return kVsRcNoMemory;
    }
    // Stored before the volume is opened, so the session owns the object even when getVolume
    // fails.
    sess->sessSetPointer(vsSessPvrSession, pvr);
  }
  *out = pvr;
  // Runs for each request, also with an existing volume session, so a search does not go on from
  // where the previous request stopped reading. *out is set even when this fails; the caller must
  // look at the code.
  return pvr->getVolume(sess, nullptr, 1, 1);
}

// ---- Locating an object set --------------------------------------------------------

int DccVirtualServerSessionManager::LocateObjectSet(DFccBuffer* buffer, DccPvrSession* pvr,
                                                    const char* name, uint8_t dataType) {
  // With tracing on, the search does not stop at the table of contents of the volume but reads on
  // to an index record, so that the trace shows those records too.
  const bool tracing = TR_VERBINFO || TR_VERBDETAIL;
  bool first = true;
  // Sum of the lengths of the records read so far. The trace prints it as high and low 32-bit
  // halves: 4294967396 appears as 1.100.
  uint64_t offset = 0;
  int framed = 0;
  uint8_t version = 0;
  bool endAtIndex = false;
  auto hi = [&] { return static_cast<int>(offset >> 32); };
  auto lo = [&] { return static_cast<int>(offset & 0xFFFFFFFF); };
  for (;;) {
    // Each record is read into the same buffer over the one before. On success the buffer
    // therefore still holds the matching ObjectSetInsNorm, which the handlers go on to parse or
    // send.
    int rc = pvr->readVerb(buffer);
    if (rc == kPvrRcUserAbort) {
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "LocateObjectSet(): User aborted operation.\n");
      return rc;
    }
    // The very first record proves the volume to be a backup set. Anything but an ObjectSetInsNorm
    // there gives 253, while an unreadable record further on gives the reader's own code.
    if (rc == kPvrRcBadVerb || (rc == 0 && first && vsVerbCode(buffer->dataStart) !=
                                                        kVbObjectSetInsNorm)) {
      if (first) {
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__,
                   "LocateObjectSet(): ObjectSetInsNorm verb not first verb in backupset; "
                   "Invalid bset file.\n");
        return kRcInvalidSet;
      }
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "LocateObjectSet(): Invalid verb found.\n");
      return rc;
    }
    // Other codes of the reader are passed on as they are, including one for the end of the data.
    if (rc != 0) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "LocateObjectSet(): Error %d reading next verb in backupset.\n",
                 rc);
      return rc;
    }
    first = false;
    uint8_t* record = buffer->dataStart;
    const uint32_t code = vsVerbCode(record);
    bool found = false, notFound = false;
    switch (code) {
      case kVbFramedData: {
        FramedDataData d;
        if ((rc = cu->vscuGetFramedData(record, &d)) != 0) return rc;
        // A run of FramedData records is only counted and then reported in one trace line,
        // together with the EndFramedData that closes it.
        ++framed;
        break;
      }
      case kVbEndFramedData: {
        FramedDataData d;
        if ((rc = cu->vscuGetEndFramedData(record, &d)) != 0) return rc;
        if (TR_VERBINFO) {
          if (framed == 0)
            trPrintf(__FILE__, __LINE__,
                     "LocateObjectSet(): BSETVerb: EndFramedData (offset: %d.%d)\n", hi(), lo());
          else
            trPrintf(__FILE__, __LINE__,
                     "LocateObjectSet(): BSETVerb: FramedData (offset: %d.%d) (%d verb%s) and "
                     "EndFramedData\n",
                     hi(), lo(), framed, framed > 1 ? "s" : "");
        }
        framed = 0;
        break;
      }
      case kVbObjectInsNorm: {
        ObjectInsNormData d;
        if ((rc = cu->vscuGetObjectInsNorm(record, &d)) != 0) return rc;
        if (TR_VERBINFO) {
          if (d.objType == kObjTypeFileSpace)
            trPrintf(__FILE__, __LINE__,
                     "LocateObjectSet(): BSETVerb: ObjectInsNorm (offset: %d.%d) type: FS, node: "
                     "%s, fsName: %s.\n",
                     hi(), lo(), d.nodeName.getAsString(), d.fsName.getAsString());
          else
            trPrintf(__FILE__, __LINE__,
                     "LocateObjectSet(): BSETVerb: ObjectInsNorm (offset: %d.%d) type: Dir/File, "
                     "node: %s, fullName: %s%s%s.\n",
                     hi(), lo(), d.nodeName.getAsString(), d.fsName.getAsString(),
                     d.hl.getAsString(), d.ll.getAsString());
        }
        break;
      }
      case kVbObjectSetInsNorm: {
        ObjectSetInsNormData d;
        if ((rc = cu->vscuGetObjectSetInsNorm(record, &d)) != 0) return rc;
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__,
                   "LocateObjectSet(): BSETVerb: ObjectSetInsNorm (offset: %d.%d) - node: %s, "
                   "dataType: %s\n",
                   hi(), lo(), d.nodeName.getAsString(), dataTypeName(d.dataType));
        // Remembered across records, because the handling of later records depends on the version
        // of the set they belong to.
        version = d.version;
        // A volume of one object set (version 1) holds the set asked for.
        if (version < 2)
          found = true;
        else
          found = name != nullptr && strcmp(d.nodeName.getAsString(), name) == 0 &&
                  (dataType == kAnyType || d.dataType == dataType);
        break;
      }
      case kVbObjectSetTOC: {
        ObjectSetTOCData d;
        if ((rc = cu->vscuGetObjectSetTOC(record, &d)) != 0) return rc;
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__,
                   "LocateObjectSet(): BSETVerb: ObjectSetTOC (offset: %d.%d) type: %s, node: %s, "
                   "fullName: %s%s%s.\n",
                   hi(), lo(), d.objType == kObjTypeFileSpace ? "FS" : "Dir/File",
                   d.nodeName.getAsString(), d.fsName.getAsString(), d.hl.getAsString(),
                   d.ll.getAsString());
        if (version < 2) {
          if (tracing)
            endAtIndex = true;
          else
            notFound = true;
        }
        break;
      }
      case kVbObjectSetTOCIndex:
      case kVbObjectSetMTOCIndex: {
        ObjectSetTOCIndexData d;
        if ((rc = cu->vscuGetObjectSetTOCIndex(record, &d)) != 0) return rc;
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__,
                   "LocateObjectSet(): BSETVerb: %s (offset: %d.%d) - tocIndexHi: %d, tocIndexLo: "
                   "%d\n",
                   code == kVbObjectSetTOCIndex ? "ObjectSetTOCIndex" : "ObjectSetMTOCIndex", hi(),
                   lo(), d.indexHi, d.indexLo);
        // In a set of version 2 or later its own index does not end the search, as another set may
        // follow on the volume. The index of the volume's overall table does, and so does either
        // index once endAtIndex is set.
        if (code == kVbObjectSetMTOCIndex || version < 2 || endAtIndex) notFound = true;
        break;
      }
      case kVbObjectSetVol: {
        ObjectSetVolData d;
        cu->vscuGetObjectSetVol(record, &d, offset);
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__, "LocateObjectSet(): BSETVerb: ObjectSetVol (offset: %d.%d)\n",
                   hi(), lo());
        break;
      }
      case kVbObjectSetMTOC: {
        ObjectSetMTOCData d;
        if ((rc = cu->vscuGetObjectSetMTOC(record, &d)) != 0) return rc;
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__,
                   "LocateObjectSet(): BSETVerb: ObjectSetMTOC (offset: %d.%d) - node: %s, "
                   "dataType: %s, objSetVolIndex %d, objSetTOCIndex %d\n",
                   hi(), lo(), d.nodeName.getAsString(), dataTypeName(d.dataType),
                   d.objectSetVolIdx, d.objSetTocVolIdx);
        // The volume's overall table of contents was reached without a match, so the set is not
        // here.
        if (tracing)
          endAtIndex = true;
        else
          notFound = true;
        break;
      }
      default:
        if (TR_VERBINFO)
          trPrintf(__FILE__, __LINE__, "LocateObjectSet(): BSETVerb: %s (offset: %d.%d)\n",
                   cu->GetVerbName(code), hi(), lo());
        break;
    }
    // Added only after the record was traced, so the trace shows where a record starts. With
    // records of 120 and 300 bytes, the second is shown at 0.120 and the final size is 0.420.
    offset += verbLength(record);
    if (found || notFound) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "LocateObjectSet(): BSETVerb: Backupset set size %d.%d\n",
                 hi(), lo());
      // 42 is one of the codes RcToAbortCode passes through, so the client learns that the set is
      // not on this volume.
      return found ? 0 : kRcNotOnVolume;
    }
  }
}

// ---- Filters ----------------------------------------------------------------------

int DccVirtualServerSessionManager::AddFilterItem(filterItem_t** head, const wchar_t* pattern,
                                                  int mode) {
  // Compiles the pattern and puts it at the front of the list. The caller has to store the changed
  // *head back in the session, or the cleanup there would not find the new item.
  if (head == nullptr || pattern == nullptr) return kVsRcBadParameter;
  specialchars set{};
  mxSetSpecialChars(kSpecialCharSet, &set);
  auto* program = static_cast<uint8_t*>(vltMalloc(kCompileBytes, __FILE__, __LINE__));
  if (program == nullptr) return kVsRcNoMemory;
  int length = 0;
  // The pattern is compiled before the search for duplicates, so a malformed one is reported in
  // any case.
  int rc = mxCompile(pattern, program, kCompileBytes, &length, &set, 0);
  if (rc != 0) {
    vltFree(program, __FILE__, __LINE__);
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Pattern compilation failed, mxCompile rc= %d\n", rc);
    // Translates the compiler's codes into the ones this server returns. A code without a case of
    // its own ends up as 411.
    switch (rc) {
      case kMxRcUnterminated:
        return 412;
      case kMxRcDirWildNoDelimAfter:
        return 148;
      case kMxRcDirWildNoDelimBefore:
        return 149;
      case 146:
        return 411;
      default:
        if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Unknown error from mxCompile, rc = %d\n", rc);
        return 411;
    }
  }
  const std::string raw = narrowed(pattern);
  for (filterItem_t* item = *head; item != nullptr; item = item->next) {
    // The same text in the same mode is already listed: success, with nothing added. The same text
    // in the other mode is a different rule and is added.
    if (item->modeInclExcl == mode && item->rawForm != nullptr && raw == item->rawForm) {
      vltFree(program, __FILE__, __LINE__);
      return 0;
    }
  }
  auto* item = static_cast<filterItem_t*>(
      vltMalloc(sizeof(filterItem_t) + static_cast<size_t>(length) + 19, __FILE__, __LINE__));
  char* text = static_cast<char*>(vltMalloc(raw.size() + 1, __FILE__, __LINE__));
  // Both allocations are tried before either is tested, so each has to be freed on its own if the
  // other one failed.
  if (item == nullptr || text == nullptr) {
    if (item != nullptr) vltFree(item, __FILE__, __LINE__);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    vltFree(program, __FILE__, __LINE__);
    return kVsRcNoMemory;
  }
  memset(item, 0, sizeof(filterItem_t) + static_cast<size_t>(length) + 19);
  item->modeInclExcl = mode;
  item->source = 0;
  memcpy(text, raw.c_str(), raw.size() + 1);
  item->rawForm = text;
  // The compiled pattern starts directly behind the structure, where WantObject looks for it with
  // item + 1. Both places must change together.
  memcpy(reinterpret_cast<uint8_t*>(item + 1), program, static_cast<size_t>(length));
  vltFree(program, __FILE__, __LINE__);
  // New items go to the front, so the rule added last is the first one WantObject tries.
  item->next = *head;
  *head = item;
  if (TR_VERBINFO)
    for (filterItem_t* i = *head; i != nullptr; i = i->next)
      trPrintf(__FILE__, __LINE__, "AddFilterItem: modeInclExcl = %d, source = %d, rawForm = %s\n",
               i->modeInclExcl, i->source, i->rawForm);
  return 0;
}

// The first item whose pattern matches decides: 1 for an include, 0 for an exclude. A name that
// nothing matches is not wanted, nor is any name when the list is empty, so a list of excludes
// alone selects nothing.
int DccVirtualServerSessionManager::WantObject(filterItem_t* head, const char* name) {
  if (head == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "WantObject(): no filter list for %s\n", name);
    return 0;
  }
  specialchars set{};
  mxSetSpecialChars(kSpecialCharSet, &set);
  for (filterItem_t* item = head; item != nullptr; item = item->next) {
    if (mxMatch(item + 1, name, set, 1) == 1) {
      const int want = item->modeInclExcl == kFilterExclude ? 0 : 1;
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "WantObject(): %s for %s\n", want ? "true" : "false", name);
      return want;
    }
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "WantObject(): no match for %s with pattern\n", name);
  }
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "WantObject(): false for %s\n", name);
  return 0;
}

// ---- The object-set handlers --------------------------------------------------------

namespace {

// The end of a request that failed before its answer: EndTxn with the
// reason of rc, flushed.
void abortRequest(DccVirtualServerCU* cu, DccVirtualServerSession* sess, int rc) {
  giveBack(sess);
  // The client sees the mapped reason, not rc itself: a set that is not on the volume arrives as
  // 42, an internal 136 as 1.
  cu->vscuSendEndTxnResp(sess, DccVirtualServerSessionManager::RcToAbortCode(rc));
  // The client waits for this answer before it goes on, so it must not stay in the connection's
  // buffers.
  sess->sessFlush();
}

// The three answers that end a no-query restore: EndTxn, the client's
// EndTxnResp taken, EndObjectNoQueryRestore; the last send's code.
int endNoQuery(DccVirtualServerCU* cu, DccVirtualServerSession* sess, int rc) {
  giveBack(sess);
  const uint8_t reason = static_cast<uint8_t>(DccVirtualServerSessionManager::RcToAbortCode(rc));
  int sent = cu->vscuSendEndTxnResp(sess, reason);
  if (sent == 0) {
    uint8_t* answer = nullptr;
    // The client confirms the EndTxn before it expects the last verb, so its reply has to be taken
    // off the connection here; otherwise the loop would receive it as a new request.
    sent = sess->sessRecvVerb(&answer);
    if (sent == 0) {
      // The reply is never named by the buffer object, so giveBack would not reach it. It is taken
      // over from the session and returned directly, unread.
      sess->clearCurRecvBufferP(answer);
      sess->returnSessionBuffer(answer);
    }
  }
  // Skipped when the EndTxn or the client's reply failed, and that earlier code is then the
  // result. The flush below happens either way.
  if (sent == 0) sent = cu->vscuSendEndObjectNoQueryResp(sess, reason);
  sess->sessFlush();
  return sent;
}

void releaseAfterFailure(DccPvrSession* pvr) {
  if (pvr != nullptr) pvr->releaseVolume();
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "Error: Invalid backupset file or device name entered.\n");
}

// How a request that cannot reach its set is ended.
enum class Ending { kEndTxn, kNoQuery };

// The common frame of the object-set requests: the volume session at the
// start of volume 1, then the set's ObjectSetInsNorm in the buffer object.
// 0 with *pvr; otherwise *result is what the handler returns (0 once the
// request was ended with the reason of the failure; 136 without a buffer).
int openObjectSet(DccVirtualServerSessionManager* m, DccVirtualServerCU* cu,
                  DccVirtualServerSession* sess, const char* name, uint8_t dataType,
                  Ending ending, DccPvrSession** pvr, int* result) {
  // Tells the client about the failure and separates two results: the handler returns *result,
  // which is 0 because the request was answered, while openObjectSet returns rc so that the
  // handler knows to stop.
  auto end = [&](int rc) {
    if (ending == Ending::kNoQuery)
      endNoQuery(cu, sess, rc);
    else
      abortRequest(cu, sess, rc);
    *result = 0;
    return rc;
  };
  int rc = m->CheckInitPvrSession(sess, pvr);
  if (rc != 0 || *pvr == nullptr) {
    if (TR_PVR) trPrintf(__FILE__, __LINE__, "Error initializing PVR (%d).\n", rc);
    // A missing volume session with code 0 still needs a nonzero code, or the handler would carry
    // on with a null pointer.
    return end(rc != 0 ? rc : kVsRcNoMemory);
  }
  // Without a buffer no EndTxn can be built either, so here the handler returns the failure
  // itself.
  if ((rc = freshBuffer(sess)) != 0) {
    *result = rc;
    return rc;
  }
  rc = m->LocateObjectSet(sess->getSessionBufferObject(), *pvr, name, dataType);
  if (rc != 0) {
    // The client is told first and the volume released afterwards. The volume session stays
    // attached to the session for a later request.
    end(rc);
    releaseAfterFailure(*pvr);
    return rc;
  }
  return 0;
}

// The end of a request whose answers went out: EndTxn with the reason of
// rc in a fresh buffer, flushed. 0, or 136 without a buffer.
int endRequest(DccVirtualServerCU* cu, DccVirtualServerSession* sess, int rc) {
  // The answers sent before took their buffers with them, so the closing one needs its own. rc
  // shows only in the reason; the return value tells just whether a buffer could be had.
  if (int fresh = freshBuffer(sess); fresh != 0) return fresh;
  cu->vscuSendEndTxnResp(sess, DccVirtualServerSessionManager::RcToAbortCode(rc));
  sess->sessFlush();
  return 0;
}

}  // namespace

int DccVirtualServerSessionManager::DoObjectDescQry(DccVirtualServerSession* sess, void*) {
  uint8_t* verb = sess->getSessionBufferObject()->dataStart;
  DString node;
  uint8_t setType = 0;
  int rc = cu->vscuGetObjectDescQry(sess, verb, &node, nullptr, nullptr, nullptr, nullptr,
                                    &setType);
  if (rc != 0) return rc;
  DccPvrSession* pvr = nullptr;
  int result = 0;
  // The set is looked up by the node field of the request and with data type 0, so on a volume of
  // several sets only one of type 0 can match.
  if (openObjectSet(this, cu, sess, node.getAsString(), 0, Ending::kEndTxn, &pvr, &result) != 0)
    return result;
  DString descr;
  // The description is part of the set's header, which the search left in the buffer object, so
  // nothing more is read from the volume. It is copied into descr before the buffer goes back.
  rc = cu->vscuGetObjectSetDescription(sess->getSessionBufferObject()->dataStart, &descr);
  giveBack(sess);
  if (rc == 0) rc = cu->vscuSendObjectDescQryResp(sess, descr.getAsString());
  return endRequest(cu, sess, rc);
}

int DccVirtualServerSessionManager::DoObjectSetQuery(DccVirtualServerSession* sess, void*) {
  uint8_t* verb = sess->getSessionBufferObject()->dataStart;
  DString node, owner, name, descr;
  uint8_t setType = 0;
  int rc = cu->vscuGetObjectSetQueryRequest(sess, verb, &node, &owner, &name, &setType, &descr);
  if (rc != 0) return rc;
  DccPvrSession* pvr = nullptr;
  int result = 0;
  // The lookup uses the set name of the request, not its node as DoObjectDescQry does.
  if (openObjectSet(this, cu, sess, name.getAsString(), 0, Ending::kEndTxn, &pvr, &result) != 0)
    return result;
  // The answering call gets only the session, so the header found by the search must still be in
  // the buffer object: it is deliberately not given back first. The code of that send becomes the
  // reason in EndTxn.
  return endRequest(cu, sess, cu->vscuSendObjectSetQueryResp(sess));
}

int DccVirtualServerSessionManager::DoObjectSetFsQuery(DccVirtualServerSession* sess, void*) {
  uint8_t* verb = sess->getSessionBufferObject()->dataStart;
  DString node, fsPattern, setName;
  uint8_t volType = 0, dataType = 0;
  int tagged = 0;
  int rc = cu->vscuGetObjectSetFsQueryRequest(sess, verb, &node, &fsPattern, &setName, &volType,
                                              &dataType, &tagged);
  if (rc != 0) return rc;
  // Everything in the file spaces the pattern names, or in all of them.
  std::string filter = fsPattern.getAsString();
  if (!filter.empty() && filter.back() == '*') filter.clear();
  filter += "/.../*";
  FilterListScope cleanFilters{sess};
  {
    auto* head = static_cast<filterItem_t*>(sess->sessGetPointer(vsSessFilterList));
    rc = AddFilterItem(&head, widened(filter).c_str(), kFilterInclude);
    // Stored before rc is tested, so that the scope object above frees whatever the list holds by
    // then.
    sess->sessSetPointer(vsSessFilterList, head);
    if (rc != 0) {
      abortRequest(cu, sess, rc);
      return 0;
    }
  }
  DccPvrSession* pvr = nullptr;
  int result = 0;
  if (openObjectSet(this, cu, sess, node.getAsString(), dataType, Ending::kEndTxn, &pvr,
                    &result) != 0)
    return result;
  ObjectSetInsNormData set;
  cu->vscuGetObjectSetInsNorm(sess->getSessionBufferObject()->dataStart, &set);
  // Used for the trace below only; it does not change what is sent.
  const bool unicodeReady = set.version != 0 && set.protocol >= 2 && set.protocol != 0xFF;
  if (TR_VERBINFO || TR_UNICODE) {
    trPrintf(__FILE__, __LINE__, "FSObjectSetQry BackupSet: Received      = %s verb\n",
             cu->GetVerbName(kVbObjectSetInsNorm));
    trPrintf(__FILE__, __LINE__, "FSObjectSetQry BackupSet: Version       = %u\n", set.version);
    trPrintf(__FILE__, __LINE__, "FSObjectSetQry BackupSet: Unicode Ready = %s\n",
             unicodeReady ? "Yes" : "No");
  }
  // The first answer, before anything of the set is known: its delimiter
  // alone (see vserver_constants.h).
  const char delimiter = kFsQueryFirstDelimiter;
  rc = cu->vscuSendObjectSetFsQueryResp(sess, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &delimiter, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc == kRcEnd) rc = kRcNothingSelected;
  int sent = 0;
  auto* head = static_cast<filterItem_t*>(sess->sessGetPointer(vsSessFilterList));
  while (rc == 0) {
    // Each pass needs its own buffer, because the one before was either given back or used up by
    // an answer. If none comes, the request ends without an EndTxn, which would need a buffer as
    // well.
    if (freshBuffer(sess) != 0) return kVsRcSessionError;
    DFccBuffer* buffer = sess->getSessionBufferObject();
    rc = pvr->readVerb(buffer);
    if (rc != 0) {
      giveBack(sess);
      break;
    }
    uint8_t* record = buffer->dataStart;
    const uint32_t code = vsVerbCode(record);
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "BackupSet: Received %s verb\n", cu->GetVerbName(code));
    // The table of contents follows the objects, so no more file spaces can come.
    if (code == kVbObjectSetTOC || code == kVbObjectSetTOCIndex) {
      giveBack(sess);
      rc = kRcEnd;
      break;
    }
    // Other records, such as the framed data of an object, say nothing about file spaces and are
    // passed over.
    if (code != kVbObjectInsNorm) {
      giveBack(sess);
      continue;
    }
    ObjectInsNormData d;
    if ((rc = cu->vscuGetObjectInsNorm(record, &d)) != 0) {
      giveBack(sess);
      break;
    }
    if (d.version >= 2 && d.codepage == kUnicodeCodeSet && !tagged) {
      giveBack(sess);
      continue;
    }
    // File space records are expected ahead of the directories and files. The first other object
    // therefore ends the scan and spares reading the rest of the volume.
    if (d.objType != kObjTypeFileSpace) {
      giveBack(sess);
      rc = kRcEnd;
      break;
    }
    verbs::VerbView view;
    DString fsType;
    uint8_t* info = nullptr;
    uint16_t infoLength = 0;
    // These fields are taken from the raw record, besides what the parser delivered. info is a
    // reference into the record's buffer and not a copy, so it is valid only until that buffer is
    // reused.
    if (vsOpenVerb(record, kObjectInsNormFixed, &view) != 0 ||
        vsExtractString(view, 30, 11, kLocalCS, &fsType) != 0 ||
        verbs::getVerbRef(view, 56, 0xFFFF, &info, &infoLength) != 0) {
      giveBack(sess);
      rc = kVsRcSessionError;
      break;
    }
    const char delim = static_cast<char>(record[34]);
    // A record older than version 2 is reported with code page 0.
    const uint16_t csType = d.version < 2 ? 0 : d.codepage;
    nfDate infinite;
    dateSetPlusInfinite(&infinite);
    const std::string name = std::string(d.fsName.getAsString()) + "/";
    const int want = WantObject(head, name.c_str());
    if (TR_UNICODE || TR_VERBINFO) {
      trPrintf(__FILE__, __LINE__, "BackupSet Member: %s\n", d.fsName.getAsString());
      trPrintf(__FILE__, __LINE__, "FSCSType        : %u\n", csType);
      trPrintf(__FILE__, __LINE__, "Sent To Client  : %s\n", want ? "Yes" : "No");
    }
    if (!want) {
      giveBack(sess);
      continue;
    }
    ++sent;
    // The answer is built in the record's buffer: the strings are copied out
    // of it first.
    const std::string fsName = d.fsName.getAsString();
    const std::string type = fsType.getAsString();
    const std::string infoBytes(reinterpret_cast<const char*>(info), infoLength);
    const uint16_t infoLen = infoLength;
    const uint32_t fsID = 0;
    rc = cu->vscuSendObjectSetFsQueryResp(
        sess, fsName.c_str(), &fsID, type.c_str(),
        reinterpret_cast<const uint8_t*>(infoBytes.data()), &infoLen, &delim, &csType,
        &infinite, &infinite, &infinite, nullptr);
  }
  // Reaching the end is the normal finish. It counts as success if at least one file space was
  // sent, otherwise the client gets reason 2; any other code passes through unchanged.
  if (rc == kRcEnd) rc = sent > 0 ? 0 : kRcNothingSelected;
  if (int ended = endRequest(cu, sess, rc); ended != 0) return ended;
  return rc;
}

int DccVirtualServerSessionManager::DoObjectSetContentsQuery(DccVirtualServerSession* sess,
                                                             void*) {
  uint8_t* verb = sess->getSessionBufferObject()->dataStart;
  DString setNode, setOwner, name, node, owner, fs, hl, ll;
  uint8_t setType = 0, objType = 0;
  int rc = cu->vscuGetObjectSetContentsQueryRequest(sess, verb, &setNode, &setOwner, &name,
                                                    &setType, &node, &owner, &objType, &fs, &hl,
                                                    &ll);
  if (rc != 0) return rc;
  DccPvrSession* pvr = nullptr;
  int result = 0;
  // A set that cannot be opened is ended with the three-part no-query exchange, whereas the normal
  // end further down is a single EndTxn.
  if (openObjectSet(this, cu, sess, name.getAsString(), 0, Ending::kNoQuery, &pvr, &result) != 0)
    return result;
  ObjectSetInsNormData set;
  cu->vscuGetObjectSetInsNorm(sess->getSessionBufferObject()->dataStart, &set);
  if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "DoObjectSetContentsQuery BackupSet: Received      = %s verb\n",
             cu->GetVerbName(kVbObjectSetInsNorm));
    trPrintf(__FILE__, __LINE__, "DoObjectSetContentsQuery BackupSet: Version       = %u\n",
             set.version);
  }
  // The set's header was needed for the trace only and is not forwarded to the client.
  giveBack(sess);
  while (rc == 0) {
    if (freshBuffer(sess) != 0) return kVsRcSessionError;
    DFccBuffer* buffer = sess->getSessionBufferObject();
    rc = pvr->readVerb(buffer);
    if (rc != 0) {
      giveBack(sess);
      break;
    }
    uint8_t* record = buffer->dataStart;
    const uint32_t code = vsVerbCode(record);
    // Only the index ends this scan. The table of contents entries before it are wanted here,
    // unlike in the file space query, which stops at the first of them.
    if (code == kVbObjectSetTOCIndex) {
      giveBack(sess);
      rc = kRcEnd;
    } else if (code == kVbObjectInsNorm && record[2] == kExtVerbCode &&
               verbLength(record) > 35 && record[35] != kObjTypeFileSpace) {
      rc = sendRecord(sess);
    } else if (code == kVbObjectSetTOC) {
      ObjectSetTOCData d;
      rc = cu->vscuGetObjectSetTOC(record, &d);
      // The strings needed for the answer are in d by now, so the record's buffer goes back before
      // the answer is sent, and also when parsing failed.
      giveBack(sess);
      if (rc == 0 && d.objType != kObjTypeFileSpace) {
        if (TR_VERBINFO) {
          trPrintf(__FILE__, __LINE__, "BackupSet Member: %s%s%s\n", d.fsName.getAsString(),
                   d.hl.getAsString(), d.ll.getAsString());
          trPrintf(__FILE__, __LINE__, "Sent To Client  : Yes\n");
        }
        rc = cu->vscuSendObjectSetTOCResp(sess, d.fsName.getAsString(), d.hl.getAsString(),
                                          d.ll.getAsString());
      }
    } else {
      giveBack(sess);
    }
  }
  // A set without any members is a success here, not "nothing selected" as in the file space
  // query.
  if (rc == kRcEnd) rc = 0;
  return endRequest(cu, sess, rc);
}

int DccVirtualServerSessionManager::DoObjectNoQueryRestore(DccVirtualServerSession* sess, void*) {
  uint8_t* verb = sess->getSessionBufferObject()->dataStart;
  auto* request = new (std::nothrow) ObjectNoQueryRestoreData();
  if (request == nullptr) {
    giveBack(sess);
    int rc = endNoQuery(cu, sess, kVsRcNoMemory);
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "vsObjectNoQueryRestore: Error allocating %d bytes of memory.\n",
               static_cast<int>(sizeof(ObjectNoQueryRestoreData)));
    return rc;
  }
  // Frees the request data on each of the returns that follow.
  std::unique_ptr<ObjectNoQueryRestoreData> hold(request);
  int rc = cu->vscuGetObjectNoQueryRestoreRequest(sess, verb, request);
  if (rc != 0) return rc;
  if (TR_VERBINFO || TR_UNICODE)
    trPrintf(__FILE__, __LINE__,
             "DoObjectNoQueryRestore BackupSet: retore request data is\nobjectSetName:%s\nnode  "
             "       :%s\nowner        :%s\nobjType      :%d\nfsName       :%s\nhl           "
             ":%s\nll           :%s\nlastRequested:%d\nbAreTagged   :%s\n",
             request->objectSetName, request->node, request->owner, request->objType,
             request->fsName, request->hl, request->ll, request->lastRequested, "False");
  // The filter: the file space (none when it ends in '*'), the path (a
  // final '*' standing for every directory below it), the name.
  std::string filter = request->fsName;
  // A file space ending in '*' is dropped entirely, so the filter then starts with the path.
  if (!filter.empty() && filter.back() == '*') filter.clear();
  filter += request->hl;
  if (!filter.empty() && filter.back() == '*') {
    filter.pop_back();
    filter += ".../";
  }
  filter += request->ll;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "DoObjectNoQueryRestore BackupSet adding filter %s\n",
             filter.c_str());
  FilterListScope cleanFilters{sess};
  {
    auto* head = static_cast<filterItem_t*>(sess->sessGetPointer(vsSessFilterList));
    rc = AddFilterItem(&head, widened(filter).c_str(), kFilterInclude);
    sess->sessSetPointer(vsSessFilterList, head);
    if (rc != 0) return endNoQuery(cu, sess, rc);
  }
  DccPvrSession* pvr = nullptr;
  int result = 0;
  if (openObjectSet(this, cu, sess, request->node, request->dataType, Ending::kNoQuery, &pvr,
                    &result) != 0)
    return result;
  ObjectSetInsNormData set;
  cu->vscuGetObjectSetInsNorm(sess->getSessionBufferObject()->dataStart, &set);
  // A level this server cannot read: the set's header still goes to the
  // client, which reports it, then the stream ends.
  const bool uplevel = set.protocol == 0xFF || set.protocol >= kUplevelProtocol;
  const bool unicodeReady = set.version != 0 && set.protocol >= 2;
  if (uplevel && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__,
             "BackupSet: Cannot process backupset generated by an uplevel server.\n");
  if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "BackupSet: Received      = %s verb\n",
             cu->GetVerbName(kVbObjectSetInsNorm));
    trPrintf(__FILE__, __LINE__, "BackupSet: Version       = %u\n", set.version);
    trPrintf(__FILE__, __LINE__, "BackupSet: Unicode Ready = %s\n", unicodeReady ? "Yes" : "No");
  }
  // The header goes out before the level is acted on, so a client also gets it for a set that is
  // refused. Protocol 6 is still processed; 7 and above, and 0xFF, are not. The send uses up the
  // buffer, so set must have been parsed before.
  rc = sendRecord(sess);
  if (rc != 0) return endNoQuery(cu, sess, rc);
  if (uplevel) return endNoQuery(cu, sess, kRcUplevelSet);
  int selected = 0;
  // Outlives the single record: an ObjectInsNorm sets it, and the data records that follow share
  // its fate. If a file is selected, its FramedData and EndFramedData go out too; if the next file
  // is not, everything is held back until another ObjectInsNorm decides anew.
  bool sending = false;
  auto* head = static_cast<filterItem_t*>(sess->sessGetPointer(vsSessFilterList));
  for (;;) {
    if (freshBuffer(sess) != 0) return kVsRcSessionError;
    DFccBuffer* buffer = sess->getSessionBufferObject();
    rc = pvr->readVerb(buffer);
    if (rc != 0) {
      giveBack(sess);
      // The end of the data without a table of contents is a normal finish and is judged just like
      // the one below.
      if (rc == kRcEnd) rc = selected > 0 ? 0 : kRcNothingSelected;
      break;
    }
    uint8_t* record = buffer->dataStart;
    const uint32_t code = vsVerbCode(record);
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "BackupSet: Received %s verb\n", cu->GetVerbName(code));
    // From here on the volume holds only tables about the objects, which a restore does not need.
    if (code == kVbObjectSetTOC || code == kVbObjectSetTOCIndex) {
      giveBack(sess);
      rc = selected > 0 ? 0 : kRcNothingSelected;
      break;
    }
    if (code == kVbObjectInsNorm) {
      ObjectInsNormData d;
      if ((rc = cu->vscuGetObjectInsNorm(record, &d)) != 0) {
        giveBack(sess);
        break;
      }
      if (d.version >= 2 && d.codepage == kUnicodeCodeSet) {
        sending = false;  // the client is not Unicode-capable
      } else if (d.objType == kObjTypeFileSpace) {
        // File space records go out whatever the filter and the requested object type say, and
        // they count as selected.
        sending = true;
        ++selected;
      } else {
        const std::string full = std::string(d.fsName.getAsString()) + d.hl.getAsString() +
                                 d.ll.getAsString();
        // Both conditions must hold: the type asked for, or any type, and a full name that the
        // filter includes. The type is compared first, which saves matching the pattern for the
        // others.
        sending = (request->objType == kAnyType || request->objType == d.objType) &&
                  WantObject(head, full.c_str()) == 1;
        if (sending) ++selected;
        if (TR_VERBINFO) {
          trPrintf(__FILE__, __LINE__, "BackupSet Member: %s\n", full.c_str());
          trPrintf(__FILE__, __LINE__, "FSCSType        : %u\n", d.codepage);
          trPrintf(__FILE__, __LINE__, "Sent To Client  : %s\n", sending ? "Yes" : "No");
        }
      }
    }
    if (sending) {
      // The buffer is not given back on failure, because the send has already disposed of it.
      if ((rc = sendRecord(sess)) != 0) break;
    } else {
      giveBack(sess);
    }
  }
  // Frees the list before the closing exchange, which waits for the client. head must not be used
  // after this point.
  sess->sessCleanFilterList();
  if (int fresh = freshBuffer(sess); fresh != 0) return fresh;
  // rc is 0, "nothing selected" or the failure that broke the loop, and goes to the client as a
  // reason. The handler returns the outcome of the exchange instead.
  return endNoQuery(cu, sess, rc);
}
