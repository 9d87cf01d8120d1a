// Status messages: what a worker tells the front end, or asks it. A worker's
// tasklet status builds one message per event and hands it to the
// operation's task status, which passes it to the front end's output object
// on the thread that runs the message loop.
//
// Ownership. A queued message belongs to the task status once handed over
// and is destroyed by it after the output object saw it. A message that
// waits stays its raiser's: the task status processes it, clears
// replyWanted (releasing the answer the output object wrote) and wakes the
// raiser, which reads the answer and destroys the message. Id 57 lives on
// the stack of a backup-set query and goes straight to an output object.
//
// These are in-memory records only (nothing reaches a wire or a disk); the
// fields keep the system's order. Every char* field is a private copy made
// by ccSetString (a message block sized from its length) and released by the
// destructor, unless its comment says borrowed; no other pointer may be
// stored there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "common/core/dates.h"

class DccTaskletStatus;

// Return codes the messages carry and their handlers give.
inline constexpr int kCcRcOk = 0;
inline constexpr int kCcRcAbort = 101;     // the user asked to abort
inline constexpr int kCcRcNoMemory = 102;
inline constexpr int kCcRcNoAnswer = 140;  // a handler that answered nothing

// Message ids. Ids 4, 12 and 22 have output handlers but no raiser; 0, 49,
// 54, 55 and every id above 57 are invalid.
enum : uint16_t {
  kMsgStart = 1,
  kMsgSent = 2,
  kMsgStatus = 3,
  kMsgCommitted = 4,
  kMsgFailed = 5,
  kMsgWait = 6,
  kMsgReopen = 7,
  kMsgKey = 8,
  kMsgFsRenamePrompt = 9,
  kMsgStartRs = 10,
  kMsgFinished = 11,
  kMsgRestoring = 12,
  kMsgEncWrongKey = 13,
  kMsgRestored = 14,
  kMsgFailedRs = 15,
  kMsgObjFailed = 16,
  kMsgMissingComponent = 17,
  kMsgFileExists = 18,
  kMsgDiskFull = 19,
  kMsgAccessDenied = 20,
  kMsgWaitRs = 21,
  kMsgWakeup = 22,
  kMsgDataUnavailable = 23,
  kMsgDataSkipped = 24,
  kMsgFileReadonly = 25,
  kMsgDirRest = 26,
  kMsgSizeExceeded = 27,
  kMsgWaitMsg = 28,
  kMsgKeyRs = 29,
  kMsgWaitForFiles = 30,
  kMsgRestartNotPossible = 31,
  kMsgBackupSetGetVolume = 32,
  kMsgReopenRs = 33,
  kMsgRestartRsmComplete = 34,
  kMsgRestartRsmFailed = 35,
  kMsgRestartRsmPrompt = 36,
  kMsgArchiveDelete = 37,
  kMsgDestLarger = 38,
  kMsgRKFRestWarning = 39,
  kMsgRebootWarning = 40,
  kMsgFilesProcessed = 41,
  kMsgNullSymlink = 42,
  kMsgBackupExpire = 43,
  kMsgRemoteOperation = 44,
  kMsgArchiveDeleteConfirm = 45,
  kMsgEncNotAuthorized = 46,
  kMsgEncSkipChecksum = 47,
  kMsgLanFreeStats = 48,
  kMsgDeleteGroup = 50,
  kMsgRetentionEvent = 51,
  kMsgBackupDeleteConfirm = 52,
  kMsgBackupDelete = 53,
  kMsgYesNoPrompt = 56,
  kMsgQueryBackupSetGetVolume = 57,
};
inline constexpr uint16_t kMsgIdHighest = 57;

// The report kinds a Sent message carries: an object sent, an object
// assigned to a group.
inline constexpr uint16_t kSentReportSent = 69;
inline constexpr uint16_t kSentReportAssigned = 96;

namespace operations {

// 1 for an id that a message may carry (1-57 less 49, 54 and 55).
bool msgIdValid(uint16_t msgID);

// How a message of this id travels from its raiser.
enum class MsgDelivery { none, queued, waits, direct };
MsgDelivery msgDelivery(uint16_t msgID);

// Test seam: the nth allocation of a text copy or a Backupset payload
// from now on fails as if memory ran out (counting from 1); 0 ends it.
void msgFailAllocation(int nth);

// The blocks of messages and of their text copies. Workers raise messages
// and the message loop's thread destroys them, so a plain heap would free
// every block on a thread other than the one that made it. Blocks of up to
// kMsgBlockLargest bytes are kept on shelves by size class instead: each
// thread keeps what it released last and trades whole batches with the
// other threads through one shared shelf. A block is returned with the size
// it was taken with, or a smaller one; larger blocks go to tracked memory.
inline constexpr size_t kMsgBlockLargest = 256;
void* msgBlockTake(size_t size);  // null when memory runs out
void msgBlockGive(void* block, size_t size);
// Blocks of a class now on the shared shelf (for tests).
size_t msgBlocksShared(size_t size);

// Pages of messages built in place. A raiser that hands its queued messages
// over in bulk (a tasklet) builds them, with their names, one after another
// in a page of its own, so that a message costs no block of its own and the
// loop reads a list's messages from consecutive memory. A page stays until
// every message placed in it was destroyed, wherever and in whatever order
// that happened (the loop, the queue's clean-up, the raiser after a failed
// copy); it then goes back to the shared pages.
inline constexpr size_t kMsgPageBytes = 64 * 1024;
struct MsgPage;

// Full pages a cursor keeps for itself (1 MiB): once every message in one
// was destroyed, the cursor fills it again rather than a page of the shared
// stock, so that its raiser writes memory its own processor wrote last. The
// loop has read each message's first line by then; a megabyte later that
// line has left the loop's cache, so the raiser's write needs no word with
// the loop's processor (a few pages, refilled while still cached there,
// measured slower).
inline constexpr size_t kMsgPagesOwned = 16;

// One raiser's current page. Only that raiser places into it (a tasklet's,
// under the tasklet's lock); the destructor closes the page.
class MsgPageCursor {
 public:
  MsgPageCursor() = default;
  ~MsgPageCursor();
  MsgPageCursor(const MsgPageCursor&) = delete;
  MsgPageCursor& operator=(const MsgPageCursor&) = delete;

  // Room for one message of size bytes, with room for its names behind it,
  // in the current page or a new one; null when no page can be had.
  void* place(size_t size, MsgPage** page);
  // Closes the current page and the full ones the cursor kept: each goes
  // back once its messages are destroyed.
  void close();

 private:
  // The next page to fill: the oldest kept page whose messages are all
  // destroyed, else one of the shared stock; null when none can be had.
  MsgPage* nextPage();
  // Closes a full page and holds it for reuse (one more count).
  static void keep(MsgPage* page);
  // Lets a held page go: it goes back once its messages are destroyed.
  static void letGo(MsgPage* page);

  MsgPage* current = nullptr;
  // Bytes of the current page's data cleared so far (see place).
  size_t clearedTo = 0;
  // Full pages held for reuse, oldest first; each counts one extra message
  // until it is reused or let go.
  MsgPage* owned[kMsgPagesOwned] = {};
  size_t ownedCount = 0;
};

// Pages now kept for reuse in the shared pages (for tests).
size_t msgPagesKept();

}  // namespace operations

class DccTaskletMsg {
 public:
  // (Inline, as those of the name and sent messages: a worker makes two
  // messages for every object it sends.)
  DccTaskletMsg(DccTaskletStatus* ownerP, uint16_t id)
      : owner(ownerP),
        msgID(id),
        subState(0),
        statusKind(0),
        freesNothing(false),
        rc(0),
        replyWanted(0),
        answerTime(0.0),
        msgPage(nullptr) {}
  virtual ~DccTaskletMsg();
  DccTaskletMsg(const DccTaskletMsg&) = delete;
  DccTaskletMsg& operator=(const DccTaskletMsg&) = delete;

  // Messages live in the message blocks (see msgBlockTake), or in a page
  // (newPagedMsg). A delete destroys the message and gives its room back to
  // whichever of the two holds it.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(DccTaskletMsg* msg, std::destroying_delete_t) noexcept;
  // Only for a constructor that throws (none does): gives the block back.
  static void operator delete(void* block, size_t size) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // Stores a tracked copy of source in *outStringP, which must be empty
  // (asserted). A null source leaves it empty; 0, or 102 when memory runs out.
  static int ccSetString(const char* source, char** outStringP);

  DccTaskletStatus* owner;  // the raising tasklet; null for id 57
  uint16_t msgID;
  uint16_t subState;    // Reopen 1-5, Wait 6, RemoteOperation 7; else 0
  uint16_t statusKind;  // the tasklet's status kind when raised
  // Our own: set while the message and everything it owns lie in its page,
  // so that its destruction frees nothing and is skipped (the loop then
  // never writes to the lines its raiser fills next). Only newPagedMsg sets
  // it; a copy placed outside the page clears it. (In the room the fields
  // around it leave free, so that a start message takes 48 bytes.)
  bool freesNothing;
  int32_t rc;           // return code or numeric detail of the event
  // 1 while the raiser waits. Cleared with release order by the task status
  // after the output object answered; the raiser reads it with acquire
  // order, so the answer fields are visible once it reads 0.
  std::atomic<int32_t> replyWanted;
  double answerTime;  // microseconds the user took to answer
  // Our own: the page the message was built in (newPagedMsg); null for one
  // on the message blocks or on the stack.
  operations::MsgPage* msgPage;
};

class DccTaskletMsgName : public DccTaskletMsg {
 public:
  DccTaskletMsgName(DccTaskletStatus* ownerP, uint16_t id)
      : DccTaskletMsg(ownerP, id), fsName(nullptr), hlName(nullptr), llName(nullptr), nameSizes{0, 0, 0} {}
  ~DccTaskletMsgName() override;

  // ccSetString of the three names in order; stops at the first 102. The
  // names of a paged message are set only through this call.
  int ccSetFullName(const char* fs, const char* hl, const char* ll);

  char* fsName;
  char* hlName;
  char* llName;
  // Our own: the sizes of the copies ccSetFullName made (0 for a name it did
  // not copy, or of kNameSizeUnknown bytes or more, which is measured when it
  // goes), so that the message is freed without reading them again.
  uint16_t nameSizes[3];
  static constexpr size_t kNameSizeUnknown = 65536;
};

class DccTaskletMsgStatus : public DccTaskletMsgName {
 public:
  DccTaskletMsgStatus(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgStatus() override;

  // Meaning by status kind: values[1] the tasklet's status value, values[2]
  // a count shown with the names (kind 21); texts[3] a free message text.
  int32_t values[4];
  char* texts[4];
};

class DccTaskletMsgSent : public DccTaskletMsgName {
 public:
  DccTaskletMsgSent(DccTaskletStatus* ownerP, uint16_t id)
      : DccTaskletMsgName(ownerP, id),
        retryNum(0),
        objKind(0),
        attrType(0),
        objSize(0),
        kindBits4(0),
        kindBits2(0),
        reportKind(kSentReportSent) {}

  uint16_t retryNum;    // shown when not 0
  int32_t objKind;      // 48 for an item sent as a subfile delta
  uint16_t attrType;    // attribute type word
  uint64_t objSize;
  int32_t kindBits4;    // low three bits of attrType equal 4
  int32_t kindBits2;    // low three bits of attrType equal 2
  uint16_t reportKind;  // kSentReportSent (the constructor's) or kSentReportAssigned
};

class DccTaskletMsgKey : public DccTaskletMsgName {
 public:
  DccTaskletMsgKey(DccTaskletStatus* owner, uint16_t msgID);

  void* keyContext;  // borrowed, handed to the key prompt
  int32_t answer;    // the prompt's return code; 0 reads as 140
  // Borrowed names for the prompt text; the destructor leaves them.
  const char* promptFs;
  const char* promptHl;
  const char* promptLl;
};

class DccTaskletMsgEncNotAuthorized : public DccTaskletMsgName {
 public:
  DccTaskletMsgEncNotAuthorized(DccTaskletStatus* owner, uint16_t msgID);

  // Borrowed source names from the restore callback data.
  const char* srcFs;
  const char* srcHl;
  const char* srcLl;
};

class DccTaskletMsgNamePrompt : public DccTaskletMsgName {
 public:
  DccTaskletMsgNamePrompt(DccTaskletStatus* owner, uint16_t msgID);

  // One 64-bit size in two words (the object's size, or the byte count of
  // a destination-larger prompt).
  uint32_t sizeHi;
  uint32_t sizeLo;
  int32_t answer;  // rename prompts: 952, 953, 954 (also any other) or 955
};

class DccTaskletMsgWait : public DccTaskletMsgName {
 public:
  DccTaskletMsgWait(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgWait() override;

  char* volume;
  char* text2;
  int32_t waitFlag;    // 1 for a restore media wait
  int32_t mediaValue;
  int32_t answer;      // 909, 912 and 101 are remembered by the task status
};

class DccTaskletMsgFileError : public DccTaskletMsgName {
 public:
  DccTaskletMsgFileError(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgFileError() override;

  nfDate localDate;
  nfDate otherDate;     // minus infinity when there is no other object
  uint64_t objSize;
  uint64_t otherSize;   // 0 when there is no other object
  uint8_t replaceChoice;
  int32_t firstFlag;    // access denied: 1 lets a 904 apply to later objects
  int32_t secondFlag;   // set to 1 when an earlier 905 applies to all objects
  uint16_t objTypeBits;
  char* msgText;
  int32_t answer;       // 904 and 905 apply to all later objects
  uint16_t statusCode;  // the restore status code of a file-exists prompt
};

class DccTaskletMsgRestored : public DccTaskletMsgName {
 public:
  DccTaskletMsgRestored(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgRestored() override;

  // ccSetString of the three source names in order; stops at the first 102.
  int ccSetSrcFullName(const char* fs, const char* hl, const char* ll);

  // The inherited names are the destination's.
  char* srcFsName;
  char* srcHlName;
  char* srcLlName;
  char* extraName;
  uint64_t objSize;
  uint8_t objType;  // the client byte of the object's attributes
  int32_t cbValue1;
  int32_t cbValue2;
  uint16_t restStatus;  // 3 or 52
};

class DccTaskletMsgFailed : public DccTaskletMsgName {
 public:
  DccTaskletMsgFailed(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgFailed() override;

  int32_t detail;
  char* objText;
  char* reasonText;
  int32_t statusValue;
  uint16_t attrBits;  // read-only failures copy the object's attribute word
};

class DccTaskletMsgFailedPrompt : public DccTaskletMsgFailed {
 public:
  DccTaskletMsgFailedPrompt(DccTaskletStatus* owner, uint16_t msgID);

  int32_t answer;
  int32_t secondFlag;  // not 1 after the answer: one more failure counted
};

// The Backupset payload, 1292 bytes, a separate block the message owns.
struct DccBackupsetVolume {
  int32_t answer;
  char volName[1280];  // NUL-terminated
  int32_t volKind;
  int32_t volFlag;
};
static_assert(sizeof(DccBackupsetVolume) == 1292, "the Backupset payload is 1292 bytes");

class DccTaskletMsgBackupset : public DccTaskletMsg {
 public:
  // Allocates the payload; null when memory ran out (the raiser reports 102).
  DccTaskletMsgBackupset(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgBackupset() override;

  DccBackupsetVolume* payload;
};

// Reopen sub-states.
inline constexpr uint16_t kReopenStarted = 1;
inline constexpr uint16_t kReopenEnded = 2;
inline constexpr uint16_t kReopenInProgress = 3;
inline constexpr uint16_t kReopenEnded2 = 4;
inline constexpr uint16_t kReopenWithText = 5;

class DccTaskletMsgReopen : public DccTaskletMsg {
 public:
  DccTaskletMsgReopen(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgReopen() override;

  char* text;  // the server or session text of sub-state 5
};

class DccTaskletMsgPrompt : public DccTaskletMsg {
 public:
  DccTaskletMsgPrompt(DccTaskletStatus* owner, uint16_t msgID);

  int32_t answer;
};

class DccTaskletMsgFilesProcessed : public DccTaskletMsg {
 public:
  DccTaskletMsgFilesProcessed(DccTaskletStatus* owner, uint16_t msgID);

  uint64_t filesProcessed;
};

// Room of the remote-operation record's block.
inline constexpr size_t kRemoteOpBlockSize = 32;

class DccTaskletMsgRemoteOperation : public DccTaskletMsg {
 public:
  DccTaskletMsgRemoteOperation(DccTaskletStatus* owner, uint16_t msgID);
  ~DccTaskletMsgRemoteOperation() override;

  // A tracked copy of the record's 32-byte block in `block` (which must be
  // null); 0, or 102 when memory runs out.
  int ccSetBlock(const uint8_t* source);

  // Copied in order from the server's remote-operation record.
  int32_t opNumber;
  nfDate startDate;  // minus infinity after construction
  uint8_t* block;    // kRemoteOpBlockSize bytes
  uint8_t byteValues1[2];
  char* texts1[6];
  uint64_t count;
  char* texts2[2];
  uint8_t byteValues2[3];
};

class DccTaskletMsgLanFreeStats : public DccTaskletMsg {
 public:
  DccTaskletMsgLanFreeStats(DccTaskletStatus* owner, uint16_t msgID);

  uint64_t counters[4];  // added in order to the block's LAN-free counters
};

namespace operations {

// A queued message of class M built in place in the cursor's page (on the
// message blocks when no page can be had); null when memory runs out. Its
// names (ccSetFullName) are copied into the same page while there is room.
// The caller hands it over like any other message; delete destroys it.
template <class M>
M* newPagedMsg(MsgPageCursor* cursor, DccTaskletStatus* owner, uint16_t msgID) {
  static_assert(alignof(M) <= 16, "a page places messages on 16-byte bounds");
  MsgPage* page = nullptr;
  void* place = cursor->place(sizeof(M), &page);
  if (place == nullptr) return new (std::nothrow) M(owner, msgID);
  M* msg = new (place) M(owner, msgID);
  msg->msgPage = page;
  // These own nothing but their names, which ccSetFullName keeps track of.
  msg->freesNothing = std::is_same_v<M, DccTaskletMsg> || std::is_same_v<M, DccTaskletMsgSent>;
  return msg;
}

// Destroys paged messages one after another and gives their pages the
// count of destroyed messages once a run of one page ends, instead of once
// a message. Other messages are deleted as usual.
class MsgReleaser {
 public:
  MsgReleaser() = default;
  ~MsgReleaser() { flush(); }
  MsgReleaser(const MsgReleaser&) = delete;
  MsgReleaser& operator=(const MsgReleaser&) = delete;

  // (Inline: the loop gives back every message it took.)
  void release(DccTaskletMsg* msg) {
    if (msg->msgPage == nullptr || msg->msgPage != page) {
      releaseOther(msg);
      return;
    }
    if (!msg->freesNothing) msg->~DccTaskletMsg();
    ++count;
  }
  // Gives the count of the current run to its page.
  void flush();

 private:
  // A message of no page (deleted) or of another page than the run's.
  void releaseOther(DccTaskletMsg* msg);

  MsgPage* page = nullptr;
  int64_t count = 0;
};

}  // namespace operations
