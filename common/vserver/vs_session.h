// The virtual server's side of one conversation.
//
// DFccSession is a small session over one Comm_p: five states, send,
// receive, flush, abort and close, and the hand-over of verb buffers
// between the two ends of an in-process connection. DccVirtualServerSession
// adds what the server's managers need: whole verbs in and out, a typed
// store of per-session values (numbered by vsSessSetType_t), the filter
// list of the current object-set query, the volume session of the
// backup-set server and a 16-byte session key.
//
// Buffers. Over an in-process connection (buffer sharing) the session takes
// the opener's pool of 1,048,584-byte buffers: a received verb is the very
// buffer the client filled, and answers go back in buffers of that pool. A
// received buffer stays named by the receive-buffer cell, and the next
// receive gives it back to the pool, unless the consumer took it over with
// clearCurRecvBufferP; then it must send it or return it. Over a stream
// connection (TCP/IP) the owner lends the session a pool and a cell first
// (lendBuffers); every send gives its buffer back to the pool.
//
// Verb header, big-endian:
//   0  2  total length, header included
//   2  1  verb code; 8 marks an extended verb
//   3  1  magic 0xA5
// and for an extended verb
//   4  4  verb type
//   8  4  total length (the 16-bit field is then not used)
//
// Threads. sessInit, sessTerm, sessOpen, sessClose, sessFlush and sessAbort
// take the session's nested lock; sessSend, sessRecv and sessGetData do not,
// so that one thread may receive while others send. The state and the flags
// are atomic for that reason.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/comm/session.h"  // sessStateType, the states the client session has too
#include "common/core/dstring.h"
#include "common/vserver/vserver_constants.h"

struct Comm_p;
struct fifoObject;
struct MutexDesc;
class DFccBuffer;
class DccPvrSession;


// Per-session attributes. Each has one type and one accessor pair.
enum vsSessSetType_t : int {
  vsSessNodeName = 0,        // string; reads as 21 while 20 is on
  vsSessOwnerName = 1,       // string
  vsSessEnhNodeName = 2,     // string
  vsSessClientInfo = 3,      // string: a verifier, wiped before the session goes
  vsSessPlatform = 4,        // string
  vsSessSignOnType = 5,      // byte
  vsSessAdminFlag = 6,       // byte
  vsSessSignOnOption = 7,    // byte
  vsSessSignOnName = 8,      // string
  vsSessSignOnChar1 = 9,     // char
  vsSessSignOnChar2 = 10,    // char
  vsSessClientFuncMap = 11,  // function map
  vsSessPeerFuncMap = 12,    // function map
  vsSessCodePage = 13,       // byte
  vsSessEnhByte = 14,        // byte
  vsSessEnhValue = 15,       // unsigned 16-bit
  vsSessFilterList = 16,     // pointer: head of a filterItem_t list
  vsSessPvrSession = 17,     // pointer: a DccPvrSession, owned
  vsSessLargeVerbs = 18,     // bool: verbs up to 1 MiB, else 32 KiB
  vsSessProxyNodeSet = 19,   // bool: set whenever 21 is set
  vsSessProxyActive = 20,    // bool
  vsSessProxyNodeName = 21,  // string
  vsSessProxyValue = 22,     // unsigned 16-bit
  vsSessCipherType = 23,     // byte
  vsSessKeySet = 24,         // byte
  vsSessSignedOnNode = 25,   // string, read only: attribute 0 itself
  vsSessDbUnavailable = 26,  // bool
};

// An item of the object-set query's filter list, allocated with vltMalloc;
// its compiled pattern follows these fields in the same allocation. The raw
// text is allocated with vltMalloc of its own.
struct filterItem_t {
  filterItem_t* next;
  int modeInclExcl;  // 1 include, 2 exclude
  int source;        // always 0
  char* rawForm;
};

class DFccSession {
 public:
  // The size argument is not used. Over an in-process connection the
  // session shares the opener's buffers; otherwise it stays in stream mode
  // until lendBuffers. The error flag is set when the session could not be
  // built whole.
  DFccSession(Comm_p* comm, uint32_t size);
  virtual ~DFccSession();
  DFccSession(const DFccSession&) = delete;
  DFccSession& operator=(const DFccSession&) = delete;

  // Every operation returns 0 or a code: 136 for a call the state does not
  // allow (the state becomes "sTRANSERR" until sessInit), -1 while the error
  // flag is set, else the connection's code.
  virtual int sessInit();
  virtual int sessTerm();
  // Opens the connection: "sInit" to "sOpened" to "sSignedOn".
  virtual int sessOpen();
  // Flushes and closes an open connection; back to "sInit".
  virtual int sessClose();
  // Writes the buffer, which is the peer's (sharing) or back in the pool
  // (stream) afterwards, also when the send fails.
  virtual int sessSend(uint8_t* buffer, uint32_t length);
  // Reads exactly length bytes (stream connections).
  virtual int sessRecv(uint8_t* buffer, uint32_t length);
  // The next whole buffer of the connection (in-process connections).
  virtual int sessGetData(uint8_t** buffer);
  virtual int sessFlush();
  virtual int sessAbort();
  // "sOpened" at once: the accepted connection is open already.
  virtual int sessSetOpenState();
  // Never owns the bytes it points at.
  virtual DFccBuffer* getSessionBufferObject();
  // The next free buffer of the pool, waiting for one to come back at most
  // the session's buffer wait; null when none came in that time or the pool
  // is ending.
  virtual uint8_t* getSessionBuffer();
  // Back to the pool (null does nothing).
  virtual void returnSessionBuffer(uint8_t* buffer);
  // The caller takes over the buffer last received.
  virtual void clearCurRecvBufferP(uint8_t* buffer);

  // 1 in "sSignedOn".
  int sessIsSignedOn();
  void PrintTransition(const char* operation, sessStateType from, sessStateType to, int error);

  // A stream session's pool and receive-buffer cell, which stay the
  // lender's.
  void lendBuffers(fifoObject* pool, uint8_t** recvBufferCell);
  // While set, returned buffers are no longer put back on the pool.
  void setKeepBuffers(int keep) { keepBuffers = keep; }
  // How long getSessionBuffer waits for a buffer, in milliseconds
  // (vserver::kSessionBufferWaitMs unless set).
  void setBufferWaitMs(int milliseconds) { bufferWaitMs = milliseconds; }
  sessStateType sessState() const { return state.load(); }
  int sessErrorFlag() const { return errorFlag.load(); }
  int sessSharesBuffers() const { return shareBuffers; }
  Comm_p* sessComm() const { return comm; }

 protected:
  // The operation's target state from its row of the transition table
  // (one entry per current state), or 136 with the messages when the
  // current state does not allow it.
  int checkTransition(const char* operation, const sessStateType* row, sessStateType* target);

  int shareBuffers = 0;
  fifoObject* bufferPool = nullptr;
  int shmId = 0;
  void* shmAddr = nullptr;
  uint8_t** recvBufferCell = nullptr;
  std::atomic<int> errorFlag{0};
  std::atomic<int> keepBuffers{0};
  std::atomic<int> bufferWaitMs{vserver::kSessionBufferWaitMs};
  Comm_p* comm = nullptr;
  DFccBuffer* bufferObject = nullptr;
  std::atomic<sessStateType> state{sUninit};
  MutexDesc* lock = nullptr;
  uint8_t* ownRecvBuffer = nullptr;
};

class DccVirtualServerSession : public DFccSession {
 public:
  DccVirtualServerSession(Comm_p* comm, uint32_t size);
  // Wipes and empties attribute 3, frees the filter list, destroys the
  // volume session, wipes the session key.
  ~DccVirtualServerSession() override;

  // Each accessor takes only the attributes of its type; another attribute
  // is a programming error (an assertion; in a release build the set does
  // nothing and the get gives an empty value).
  virtual void sessSetString(vsSessSetType_t attribute, const DString& value);
  virtual DString* sessGetString(vsSessSetType_t attribute);
  virtual void sessSetPointer(vsSessSetType_t attribute, void* value);
  virtual void* sessGetPointer(vsSessSetType_t attribute);
  virtual void sessSetUint8(vsSessSetType_t attribute, uint8_t value);
  virtual uint8_t sessGetUint8(vsSessSetType_t attribute);
  virtual void sessSetUint16(vsSessSetType_t attribute, uint16_t value);
  virtual uint16_t sessGetUint16(vsSessSetType_t attribute);
  virtual void sessSetChar(vsSessSetType_t attribute, char value);
  virtual char sessGetChar(vsSessSetType_t attribute);
  virtual void sessSetBool(vsSessSetType_t attribute, int value);
  virtual int sessGetBool(vsSessSetType_t attribute);
  // 16 bytes.
  virtual void sessSetFuncMap(vsSessSetType_t attribute, const uint8_t* map);
  virtual uint8_t* sessGetFuncMap(vsSessSetType_t attribute);
  // The next whole verb. Stream mode: a pool buffer that the caller owns
  // afterwards (on failure it is back in the pool and *verb is null); a
  // verb longer than the limit (attribute 18) or shorter than its own
  // header gives 136. Sharing mode: the peer's buffer, named by the
  // receive-buffer cell. 136 also for a bad magic or no buffer.
  virtual int sessRecvVerb(uint8_t** verb);
  // Sends as many bytes as the verb's header says: sessSend's result.
  virtual int sessSendVerb(uint8_t* verb);
  virtual void sessCleanFilterList();
  // 1 when the bit (0 most significant of byte 0) is set in function map 11
  // or 12; 0 for any other attribute and for bits past the map's 128.
  virtual int sessTestFuncMap(vsSessSetType_t attribute, int bit);
  virtual void sessSetSessKey(const uint8_t* key);
  virtual uint8_t* sessGetSessKey();

  // The map this server announces in its identify answer.
  const uint8_t* getServerFuncMap() const { return serverFuncMap; }
  void setServerFuncMap(const uint8_t* map);

 private:
  uint8_t serverFuncMap[16] = {};
  int largeVerbs = 0;             // 18
  DString nodeName;               // 0
  DString ownerName;              // 1
  DString enhNodeName;            // 2
  DString clientInfo;             // 3
  DString platform;               // 4
  DString signOnName;             // 8
  DString proxyNodeName;          // 21
  char signOnChar1 = 0;           // 9
  char signOnChar2 = 0;           // 10
  uint8_t codePage = 0;           // 13
  uint8_t signOnType = 0;         // 5
  uint8_t adminFlag = 0;          // 6
  uint8_t signOnOption = 0;       // 7
  uint8_t enhByte = 0;            // 14
  uint8_t clientFuncMap[16] = {};  // 11
  uint8_t peerFuncMap[16] = {};    // 12
  uint16_t enhValue = 0;          // 15
  void* filterList = nullptr;     // 16
  void* pvrSession = nullptr;     // 17
  int proxyActive = 0;            // 20
  int proxyNodeSet = 0;           // 19
  uint16_t proxyValue = 0;        // 22
  int dbUnavailable = 0;          // 26
  uint8_t keySet = 0;             // 24
  uint8_t cipherType = 0;         // 23
  uint8_t sessKey[16] = {};
  DString wrongAttribute;  // what a get of a wrong attribute yields (release builds)
};
