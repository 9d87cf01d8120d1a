/*
 * Builds the requests of the journal protocol, checks its answers and maps flags and event codes
 * to each other and to printable names. A builder sizes a zero-filled vector for the whole verb,
 * writes its fields at fixed offsets and adds the header last, with the length taken from the
 * vector. Bytes it does not write therefore stay zero, and the terminators rely on that. On the
 * way back, validateResponseVerb chooses its checks by the code byte, and jnlQueryActionFlag turns
 * the action of a query answer into a flag. Nothing is kept between calls but constant name
 * tables.
 */
#include "common/backup/journal_protocol.h"

#include <cstring>

namespace {

constexpr const char* kUnknownName = "???Unknown???";

// Indexed directly by jnlFlag, so the order must follow the enum from 0 to ignoreEvent, 28; a name
// inserted in the middle shifts those after it.
const char* const kFlagNames[] = {
    "journalValid",          "journalInvalidActive",    "journalInActive",
    "FSNotJournaled",        "isNotEntireFilespace",    "isEntireFilespaceIncr",
    "successfulFilespaceIncr", "addJournalEntry",       "deleteJournalEntry",
    "deleteRestoreEntry",    "resetJournal",            "addExpireDirEntry",
    "deleteExpireDirEntry",  "deleteAllExpireDir",      "expireDirEntryList",
    "expireDirEntryCount",   "renameDirOldName",        "renameDirNewName",
    "expireObject",          "backupFileorDir",         "attribChange",
    "noMoreEntries",         "journalReadError",        "journalQueryInProgress",
    "journalQueryResults",   "journalQueryHeartbeat",   "journalQueryFailure",
    "startingInitialBackup", "ignoreEvent",
};

// Indexed by verb code. Codes start at 1, so slot 0 is null and jnlVerbToStr must turn 0 away
// before the lookup; Shutdown, 255, is answered without the table.
const char* const kVerbNames[] = {
    nullptr,           "FileSpaceID",   "FileSpaceIDResp", "QueryObj",
    "QueryObjResp",    "Notify",        "QueryIncNeeded",  "QueryIncNeededResp",
    "PipeClose",       "Ping",          "PingResp",        "LockJournal",
    "UnlockJournal",   "LockJournalResp", "Signon",        "SigonResp",
    "CloseSession",
};

const char* const kEventNames[] = {
    "none",         "RenameDirOld",  "RenameDirNew",   "Del",
    "Add",          "Attrib",        "FileChange",     "FullIncr",
    "KillDB",       "AddEntry",      "DelEntry",       "DelRestoreEntry",
    "AddIncNeeded", "DelIncNeeded",  "RestartIncDB",   "SubDirsYes",
    "SubDirsNo",    "SubDirsNoNoEof", "QueryInProgress", "QueryResults",
    "QueryHeartbeat", "QueryFailed", "StartingBackup", "ResetJournal",
};

// Cuts the text to fit and still terminates it: "Notify" into 4 bytes becomes "Not". A null or
// zero-sized buffer is skipped, which lets callers ask only for the verdict.
void copyName(char* out, size_t size, const char* text) {
  if (out == nullptr || size == 0) return;
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// Call this once the vector has its final size, because the size at this moment becomes the length
// on the wire.
void putHeader(std::vector<uint8_t>& v, uint8_t code) {
  jnlPutU32(v.data(), static_cast<uint32_t>(v.size()));
  v[4] = code;
}

// A path of 255 bytes still leaves the last byte of the field zero as its terminator; one of 256
// would not. The vector must already cover the whole path field.
bool putPath(std::vector<uint8_t>& v, const std::string& path) {
  if (path.size() >= kJnlPipePathLen) return false;
  memcpy(v.data() + kJnlHeaderLen, path.data(), path.size());
  return true;
}

// Room for the names of one verb: every length fits its field.
bool namesFit(size_t first, size_t server, size_t node) {
  // The server length travels in a single byte, the other lengths in 16 bits. Server and node
  // share one length field, so their sum is limited: 255 + 32513 = 32768 is refused.
  return server <= 255 && first <= 0x7FFF && server + node <= 0x7FFF;
}

}  // namespace

// Copying with memcpy lets the field start at any address, with no alignment needed.
uint32_t jnlGetU32(const uint8_t* at) {
  uint32_t v;
  memcpy(&v, at, 4);
  return v;
}
uint16_t jnlGetU16(const uint8_t* at) {
  uint16_t v;
  memcpy(&v, at, 2);
  return v;
}
void jnlPutU32(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }
void jnlPutU16(uint8_t* at, uint16_t value) { memcpy(at, &value, 2); }

const char* jnlFlagToStr(int flag) {
  if (flag < 0 || flag > ignoreEvent) return "unknown";
  return kFlagNames[flag];
}

const char* jnlVerbToStr(int verb) {
  if (verb == kJnlVerbShutdown) return "Shutdown";
  if (verb < 1 || verb > kJnlVerbCloseSession) return "unknown";
  return kVerbNames[verb];
}

// Request codes fail here although jnlVerbToStr can name them: Ping gives false and the unknown
// name.
bool isValidVerb(int verb, char* name, size_t nameSize) {
  switch (verb) {
    case kJnlVerbFileSpaceIDResp:
    case kJnlVerbQueryObjResp:
    case kJnlVerbQueryIncNeededResp:
    case kJnlVerbPingResp:
    case kJnlVerbLockJournalResp:
    case kJnlVerbSignonResp:
      copyName(name, nameSize, jnlVerbToStr(verb));
      return true;
    default:
      copyName(name, nameSize, kUnknownName);
      return false;
  }
}

bool isValidEventType(int event, char* name, size_t nameSize) {
  if (event < 0 || event > evResetJournal) {
    copyName(name, nameSize, kUnknownName);
    return false;
  }
  copyName(name, nameSize, kEventNames[event]);
  return true;
}

bool checkField(const uint8_t* field, uint32_t maxLen, uint32_t* length) {
  if (maxLen == 0) return false;
  // The first zero decides the length, and bytes after it are not looked at. On failure *length
  // keeps its old value.
  const void* zero = memchr(field, 0, maxLen);
  if (zero == nullptr) return false;
  if (length != nullptr)
    *length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - field);
  return true;
}

// Each case settles the length before it reads the body, so an answer too short for its fields is
// refused without touching them.
bool validateResponseVerb(const uint8_t* verb) {
  const uint32_t len = jnlGetU32(verb);
  uint32_t n = 0;
  switch (verb[4]) {
    case kJnlVerbFileSpaceIDResp:
      return len == 12 && jnlGetU32(verb + 8) < 4;
    case kJnlVerbQueryObjResp: {
      if (len < kJnlQueryRespFixedLen) return false;
      if (jnlGetU32(verb + 8) > evResetJournal || jnlGetU32(verb + 12) >= 3) return false;
      // Entry type 0 carries no name, so even one extra byte makes the answer invalid.
      if (jnlGetU32(verb + 12) == 0) return len == kJnlQueryRespFixedLen;
      if (len < kJnlQueryRespFixedLen + 1) return false;
      const uint32_t want = len - kJnlQueryRespFixedLen;
      if (want > kJnlMaxNameLen) return false;
      // The scan covers the expected name and its terminator. For "/data/a" len is 38, want is 7
      // and 8 bytes are scanned. An earlier zero gives a smaller n, and a missing one fails in
      // checkField, so the name must fill exactly the length the header implies.
      return checkField(verb + 28, len - 30, &n) && n == want;
    }
    case kJnlVerbQueryIncNeededResp: {
      // Below 16 bytes there is no name, and only the bare count of exactly 15 bytes passes.
      if (len < kJnlIncNeededFixedLen + 1) return len == kJnlIncNeededFixedLen;
      const uint32_t want = len - kJnlIncNeededFixedLen;
      if (want > kJnlMaxNameLen) return false;
      // Same scheme as the query answer with a shorter fixed part: 18 bytes in all mean a
      // 3-character name, and 4 bytes are scanned.
      return checkField(verb + 12, len - 14, &n) && n == want;
    }
    case kJnlVerbPingResp:
      return len == 8;
    case kJnlVerbLockJournalResp:
      return len == 12;
    case kJnlVerbSignonResp:
      if (len != kJnlSignonRespLen) return false;
      // A nonzero result passes without a look at the path. With result 0 the path must end within
      // its field, though it may be empty.
      return jnlGetU32(verb + 8) != 0 || checkField(verb + 12, kJnlPipePathLen, &n);
    default:
      return false;
  }
}

// Flags without an event fall to evNone rather than to an error, so jnlNotify still sends a verb
// for them, with event 0.
int jnlNotifyEvent(int flag) {
  switch (flag) {
    case successfulFilespaceIncr: return evFullIncr;
    case addJournalEntry: return evAddEntry;
    case deleteJournalEntry: return evDelEntry;
    case deleteRestoreEntry: return evDelRestoreEntry;
    case resetJournal: return evResetJournal;
    case addExpireDirEntry: return evAddIncNeeded;
    case deleteExpireDirEntry: return evDelIncNeeded;
    case deleteAllExpireDir: return evRestartIncDB;
    case startingInitialBackup: return evStartingBackup;
    default: return evNone;
  }
}

// New and changed objects share one flag, so callers cannot tell them apart. An action that passed
// validateResponseVerb can still give -1, for instance evFullIncr, 7.
int jnlQueryActionFlag(int action) {
  switch (action) {
    case evNone: return noMoreEntries;
    case evRenameDirOld: return renameDirOldName;
    case evRenameDirNew: return renameDirNewName;
    case evDel: return expireObject;
    case evAdd:
    case evFileChange: return backupFileorDir;
    case evAttrib: return attribChange;
    case evQueryInProgress: return journalQueryInProgress;
    case evQueryResults: return journalQueryResults;
    case evQueryHeartbeat: return journalQueryHeartbeat;
    default: return -1;
  }
}

namespace backup {

std::vector<uint8_t> jnlBuildPipeVerb(uint8_t code, const std::string& pipePath) {
  std::vector<uint8_t> v(kJnlPipeVerbLen, 0);
  if (!putPath(v, pipePath)) return {};
  putHeader(v, code);
  return v;
}

std::vector<uint8_t> jnlBuildCloseSession() {
  std::vector<uint8_t> v(kJnlCloseSessionLen, 0);
  putHeader(v, kJnlVerbCloseSession);
  return v;
}

std::vector<uint8_t> jnlBuildNamed(uint8_t code, const std::string& pipePath, uint32_t word268,
                                   const std::string& name, const std::string& server,
                                   const std::string& node) {
  if (!namesFit(name.size(), server.size(), node.size())) return {};
  const size_t lf = name.size(), ls = server.size(), ln = node.size();
  // The names start at 280 and three zero bytes follow them: 5, 3 and 4 characters make 295 bytes.
  std::vector<uint8_t> v(283 + lf + ls + ln, 0);
  if (!putPath(v, pipePath)) return {};
  v[264] = static_cast<uint8_t>(ls);
  jnlPutU32(v.data() + 268, word268);
  jnlPutU16(v.data() + 272, 0);
  // The four 16-bit values match two start and length pairs within the names block: 0 and lf for
  // the name, lf and ls + ln for server and node together. The byte at 264 tells where the server
  // ends.
  jnlPutU16(v.data() + 274, static_cast<uint16_t>(lf));
  jnlPutU16(v.data() + 276, static_cast<uint16_t>(lf));
  jnlPutU16(v.data() + 278, static_cast<uint16_t>(ls + ln));
  std::string names = name + server + node;
  memcpy(v.data() + 280, names.data(), names.size());
  putHeader(v, code);
  return v;
}

// One slash goes at most, so "/a//" becomes "/a/".
std::string jnlNotifyPath(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::vector<uint8_t> jnlBuildNotify(int event, uint32_t kind, uint32_t insertTime,
                                    uint32_t objectTime, const std::string& path,
                                    const std::string& server, const std::string& node) {
  // Shorten the path before the checks, so that the limits, the vector size and the length fields
  // all use the same text.
  const std::string p = jnlNotifyPath(path);
  if (!namesFit(p.size(), server.size(), node.size())) return {};
  const size_t lp = p.size(), ls = server.size(), ln = node.size();
  std::vector<uint8_t> v(39 + lp + ls + ln, 0);
  jnlPutU32(v.data() + 8, static_cast<uint32_t>(event));
  jnlPutU32(v.data() + 12, kind);
  jnlPutU32(v.data() + 16, insertTime);
  jnlPutU32(v.data() + 20, objectTime);
  v[28] = static_cast<uint8_t>(ls);
  jnlPutU16(v.data() + 30, 0);
  jnlPutU16(v.data() + 32, static_cast<uint16_t>(lp));
  jnlPutU16(v.data() + 34, static_cast<uint16_t>(lp));
  jnlPutU16(v.data() + 36, static_cast<uint16_t>(ls + ln));
  std::string names = p + server + node;
  memcpy(v.data() + 38, names.data(), names.size());
  putHeader(v, kJnlVerbNotify);
  return v;
}

std::vector<uint8_t> jnlBuildQueryIncNeeded(const std::string& pipePath, uint32_t scope,
                                            const std::string& fsName, const std::string& server,
                                            const std::string& node) {
  if (!namesFit(fsName.size(), server.size(), node.size())) return {};
  const size_t lf = fsName.size(), ls = server.size(), ln = node.size();
  // As long as a jnlBuildNamed verb, but the 16-bit lengths come first, from 266, and the 32-bit
  // word follows at 276.
  std::vector<uint8_t> v(283 + lf + ls + ln, 0);
  if (!putPath(v, pipePath)) return {};
  v[264] = static_cast<uint8_t>(ls);
  jnlPutU16(v.data() + 266, 0);
  jnlPutU16(v.data() + 268, static_cast<uint16_t>(lf));
  jnlPutU16(v.data() + 270, static_cast<uint16_t>(lf));
  jnlPutU16(v.data() + 272, static_cast<uint16_t>(ls + ln));
  jnlPutU32(v.data() + 276, scope);
  std::string names = fsName + server + node;
  memcpy(v.data() + 280, names.data(), names.size());
  putHeader(v, kJnlVerbQueryIncNeeded);
  return v;
}

std::vector<uint8_t> jnlBuildLock(const std::string& pipePath, uint32_t stamp, uint16_t duration,
                                  const std::string& fsName) {
  if (fsName.size() > 0x7FFF) return {};
  // The name starts at 274 and two zero bytes follow it.
  std::vector<uint8_t> v(276 + fsName.size(), 0);
  if (!putPath(v, pipePath)) return {};
  jnlPutU32(v.data() + 264, stamp);
  jnlPutU16(v.data() + 268, duration);
  jnlPutU16(v.data() + 270, 0);
  jnlPutU16(v.data() + 272, static_cast<uint16_t>(fsName.size()));
  memcpy(v.data() + 274, fsName.data(), fsName.size());
  putHeader(v, kJnlVerbLockJournal);
  return v;
}

std::vector<uint8_t> jnlBuildUnlock(const std::string& pipePath, uint32_t stamp,
                                    const std::string& fsName) {
  if (fsName.size() > 0x7FFF) return {};
  // The size equals that of a lock verb, but without a duration the fields after the stamp sit 2
  // bytes earlier, so the name starts at 272 and four zero bytes follow it.
  std::vector<uint8_t> v(276 + fsName.size(), 0);
  if (!putPath(v, pipePath)) return {};
  jnlPutU32(v.data() + 264, stamp);
  jnlPutU16(v.data() + 268, 0);
  jnlPutU16(v.data() + 270, static_cast<uint16_t>(fsName.size()));
  memcpy(v.data() + 272, fsName.data(), fsName.size());
  putHeader(v, kJnlVerbUnlockJournal);
  return v;
}

// Each wildcard is replaced by one byte, so the length stays the same.
std::string jnlEncodePattern(const std::string& pattern) {
  std::string out = pattern;
  for (char& c : out) {
    if (c == '*') c = 0x18;
    else if (c == '?') c = 0x19;
  }
  return out;
}

}  // namespace backup
