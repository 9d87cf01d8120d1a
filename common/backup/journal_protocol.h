// The journal daemon's verbs: framing, the requests the client builds, the
// checks on the answers, and the names of flags, events and verbs.
//
// Every verb, both ways, is one buffer in host byte order (both ends run on
// one machine):
//   0  u32  total length, header included
//   4  u8   verb code
//   5  3    unused
//   8       body
//
// Requests (lf, ls, ln: lengths of the first name, the server, the node):
//   Signon 14, PipeClose 8, Ping 9: 264 bytes, the answer pipe's path at 8
//     (256 bytes, zero-terminated; empty for a ping that wants no answer).
//   CloseSession 16: 12 bytes, u32 0 at 8.
//   FileSpaceID 1 and QueryObj 3: 283 + lf + ls + ln bytes: path at 8, u8 ls
//     at 264, u32 at 268 (scope 5/4, or the query action), u16 0, lf, lf,
//     ls + ln at 272, then name, server, node and a zero from 280.
//   Notify 5: 39 + lp + ls + ln bytes: u32 event at 8, kind at 12, insert
//     time at 16, object time at 20, 4 zero bytes, u8 ls at 28, u16 0, lp,
//     lp, ls + ln at 30, then path, server, node and a zero from 38.
//   QueryIncNeeded 6: 283 + lf + ls + ln bytes: path at 8, u8 ls at 264,
//     u16 0, lf, lf, ls + ln at 266, u32 2 (list) or 1 (count) at 276, names
//     from 280.
//   LockJournal 11: 276 + lf bytes: path at 8, u32 time at 264, u16 duration
//     at 268, u16 0 at 270, u16 lf at 272, the name and a zero from 274.
//   UnlockJournal 12: 276 + lf bytes: path at 8, u32 time at 264, u16 0 at
//     268, u16 lf at 270, the name and a zero from 272.
//
// Answers (checked by validateResponseVerb):
//   FileSpaceIDResp 2: 12 bytes, u32 state below 4 at 8.
//   QueryObjResp 4: 31 + n bytes: u32 action (0..23) at 8, entry type (below
//     3) at 12, insert time 16, object time 20, hit count 24, the name of n
//     characters, a zero and 2 spare bytes from 28. Entry type 0: exactly 31.
//   QueryIncNeededResp 7: 15 + n bytes: u32 count at 8, the name from 12.
//   PingResp 10: 8 bytes. LockJournalResp 13: 12 bytes, the result at 8.
//   SigonResp 15: 268 bytes: u32 result at 8, the session pipe's path at 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Verb codes.
inline constexpr uint8_t kJnlVerbFileSpaceID = 1;
inline constexpr uint8_t kJnlVerbFileSpaceIDResp = 2;
inline constexpr uint8_t kJnlVerbQueryObj = 3;
inline constexpr uint8_t kJnlVerbQueryObjResp = 4;
inline constexpr uint8_t kJnlVerbNotify = 5;
inline constexpr uint8_t kJnlVerbQueryIncNeeded = 6;
inline constexpr uint8_t kJnlVerbQueryIncNeededResp = 7;
inline constexpr uint8_t kJnlVerbPipeClose = 8;
inline constexpr uint8_t kJnlVerbPing = 9;
inline constexpr uint8_t kJnlVerbPingResp = 10;
inline constexpr uint8_t kJnlVerbLockJournal = 11;
inline constexpr uint8_t kJnlVerbUnlockJournal = 12;
inline constexpr uint8_t kJnlVerbLockJournalResp = 13;
inline constexpr uint8_t kJnlVerbSignon = 14;
inline constexpr uint8_t kJnlVerbSignonResp = 15;
inline constexpr uint8_t kJnlVerbCloseSession = 16;
inline constexpr uint8_t kJnlVerbShutdown = 255;

inline constexpr uint32_t kJnlHeaderLen = 8;
inline constexpr uint32_t kJnlPipePathLen = 256;    // the path fields of the requests
inline constexpr uint32_t kJnlMaxVerbLen = 2351;    // the longest answer the client reads
inline constexpr uint32_t kJnlMaxNameLen = 1279;    // the longest name of an answer
inline constexpr uint32_t kJnlQueryRespBufLen = 1311;  // 31 + 1279 and one spare byte
inline constexpr uint32_t kJnlPipeVerbLen = 264;    // Signon, PipeClose, Ping
inline constexpr uint32_t kJnlCloseSessionLen = 12;
inline constexpr uint32_t kJnlSignonRespLen = 268;
inline constexpr uint32_t kJnlQueryRespFixedLen = 31;
inline constexpr uint32_t kJnlIncNeededFixedLen = 15;

// Return codes of the journal client.
inline constexpr int kJnlRcProtocol = 113;
inline constexpr int kJnlRcPipe = -190;
inline constexpr int kJnlRcWrite = -191;
inline constexpr int kJnlRcTimedOut = -1;

// The notification flags (jnlFlag): journal states, notifications and the
// results of a query.
enum jnlFlag : int {
  journalValid = 0,
  journalInvalidActive = 1,
  journalInActive = 2,
  FSNotJournaled = 3,
  isNotEntireFilespace = 4,
  isEntireFilespaceIncr = 5,
  successfulFilespaceIncr = 6,
  addJournalEntry = 7,
  deleteJournalEntry = 8,
  deleteRestoreEntry = 9,
  resetJournal = 10,
  addExpireDirEntry = 11,
  deleteExpireDirEntry = 12,
  deleteAllExpireDir = 13,
  expireDirEntryList = 14,
  expireDirEntryCount = 15,
  renameDirOldName = 16,
  renameDirNewName = 17,
  expireObject = 18,
  backupFileorDir = 19,
  attribChange = 20,
  noMoreEntries = 21,
  journalReadError = 22,
  journalQueryInProgress = 23,
  journalQueryResults = 24,
  journalQueryHeartbeat = 25,
  journalQueryFailure = 26,
  startingInitialBackup = 27,
  ignoreEvent = 28,
};

// The daemon's event types (eventType) on the wire.
enum eventType : int {
  evNone = 0,
  evRenameDirOld = 1,
  evRenameDirNew = 2,
  evDel = 3,
  evAdd = 4,
  evAttrib = 5,
  evFileChange = 6,
  evFullIncr = 7,
  evKillDB = 8,
  evAddEntry = 9,
  evDelEntry = 10,
  evDelRestoreEntry = 11,
  evAddIncNeeded = 12,
  evDelIncNeeded = 13,
  evRestartIncDB = 14,
  evSubDirsYes = 15,
  evSubDirsNo = 16,
  evSubDirsNoNoEof = 17,
  evQueryInProgress = 18,
  evQueryResults = 19,
  evQueryHeartbeat = 20,
  evQueryFailed = 21,
  evStartingBackup = 22,
  evResetJournal = 23,
};

// "unknown" for a value without a name.
const char* jnlFlagToStr(int flag);
const char* jnlVerbToStr(int verb);
// True for the six answer codes; otherwise "???Unknown???" goes into name
// (when given) and false.
bool isValidVerb(int verb, char* name = nullptr, size_t nameSize = 0);
// True for 0..23, with the name copied into name when given; "???Unknown???"
// and false otherwise.
bool isValidEventType(int event, char* name = nullptr, size_t nameSize = 0);
// True, with the string's length in *length, when a zero byte occurs in the
// first maxLen bytes of the field; false when none does or maxLen is 0.
bool checkField(const uint8_t* field, uint32_t maxLen, uint32_t* length);
// The checks of an answer whose header and whole length are in the buffer.
bool validateResponseVerb(const uint8_t* verb);

// The event a Notify carries for a notification flag ("none" for most).
int jnlNotifyEvent(int flag);
// The flag jnlNextQueryResp reports for a QueryObjResp action; -1 when the
// action is unknown.
int jnlQueryActionFlag(int action);

// Little helpers for host-order fields.
uint32_t jnlGetU32(const uint8_t* at);
uint16_t jnlGetU16(const uint8_t* at);
void jnlPutU32(uint8_t* at, uint32_t value);
void jnlPutU16(uint8_t* at, uint16_t value);

namespace backup {

// The request builders. Each returns the whole verb, or an empty vector when
// a name does not fit its field (a path of 256 bytes or more, a server name
// above 255 bytes, names that overflow the 16-bit lengths).
std::vector<uint8_t> jnlBuildPipeVerb(uint8_t code, const std::string& pipePath);
std::vector<uint8_t> jnlBuildCloseSession();
std::vector<uint8_t> jnlBuildNamed(uint8_t code, const std::string& pipePath, uint32_t word268,
                                   const std::string& name, const std::string& server,
                                   const std::string& node);
std::vector<uint8_t> jnlBuildNotify(int event, uint32_t kind, uint32_t insertTime,
                                    uint32_t objectTime, const std::string& path,
                                    const std::string& server, const std::string& node);
std::vector<uint8_t> jnlBuildQueryIncNeeded(const std::string& pipePath, uint32_t scope,
                                            const std::string& fsName, const std::string& server,
                                            const std::string& node);
std::vector<uint8_t> jnlBuildLock(const std::string& pipePath, uint32_t stamp, uint16_t duration,
                                  const std::string& fsName);
std::vector<uint8_t> jnlBuildUnlock(const std::string& pipePath, uint32_t stamp,
                                    const std::string& fsName);
// A path as Notify carries it: one trailing "/" removed unless the path is
// "/" alone.
std::string jnlNotifyPath(const std::string& path);
// "*" to 0x18, "?" to 0x19.
std::string jnlEncodePattern(const std::string& pattern);

}  // namespace backup
