// bTree: a paged B-tree of order 11 in one local file. Keys are NUL-terminated
// byte strings (compared with StrCmp, byte order); every key carries a record
// of the one data size given to the constructor.
//
// File format. Every integer is written field by field, little-endian (the
// host order of this build); the file is not portable to another byte order.
//
// Control record, offset 0, 2084 bytes:
//   0 u16 dbMagic 0xABCD         2 u8 dbVersMaj 2       3 u8 dbVersMin 2
//   4 u32 state: 0 closed, 1 opened, 2 corrupt
//   8 u32 rootOffset (an index subscript, not a file offset)
//  12 u32 indexArraySize (a multiple of 500)
//  16 u32 currentIXCount: subscripts 1 .. currentIXCount-1 are in use
//  20 u32 lastIndex: the subscript whose slot lies last in the file
//  24 u64 lastNDRec: the file offset of that slot
//  32 u16 dbKeyLen 0             34 u16 dbDataLen (the record size)
//  36 2048 bytes user area (the deriving store's; zero when created)
//
// Node slots follow back to back from offset 2084; each begins with a 20-byte
// header, so the slots can be walked by their lengths:
//   0 u32 magic 0xABCD   4 u32 nodeSize (68 + entry lengths)
//   8 u32 slotLength     12 u32 state: 0 holds a node, 1 free
//  16 i32 ixaSubscript
// A node then holds:
//  20 u16 count (0 .. 10)   22 u16 zero
//  24 11 x i32 branches: subscripts of the children, 0 for none (a leaf has
//     none); branch i leads to the keys between entry i-1 and entry i
//  68 the entries, ascending, up to nodeSize; slotLength-nodeSize unused bytes
// Only the header of a freed slot is rewritten.
//
// Entry:
//   0 u16 length: (key length + data size + 9) rounded down to even
//   2 u16 key field length: key length + 4 (the data starts at 2 + this)
//   4 the key, its NUL and one zero byte
//   6 + key length: the data record, then 2 or 3 zero bytes up to the length
//
// Crash safety: no node is written while the disk says closed. Open writes and
// syncs state 1 first; close writes the nodes and the control record still
// saying 1, syncs, then writes the state word alone as 0 and syncs again. A
// file found in state 1 was not closed (229); the owner decides what to do.
// Record bytes carry no checksum.
//
// Packing. A tree just created can instead be filled from records given in
// ascending key order (packBegin, packAdd, packEnd): every node is written
// once, at its final size, back to back in the order the nodes complete
// (children before their parent, the root last), so the file has no free
// slot and every slotLength equals its nodeSize. The shape is fixed by the
// count given first: the fewest levels that hold it, children as full as the
// rule of 5 to 10 entries allows.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "common/localdb/btree_file.h"

namespace localdb {

struct btPack;

constexpr uint16_t kBtMagic = 0xABCD;
constexpr uint8_t kBtVersMaj = 2;
constexpr uint8_t kBtVersMin = 2;
constexpr uint32_t kBtCtrlRecSize = 2084;
constexpr uint32_t kBtUserAreaSize = 2048;
constexpr uint32_t kBtUserAreaOffset = 36;
constexpr uint32_t kBtSlotHeaderSize = 20;
constexpr uint32_t kBtNodeBaseSize = 68;
constexpr uint32_t kBtNodeAlloc = 1918;  // default node allocation; capacity 1914
constexpr int kBtMaxEntries = 10;
constexpr int kBtMinEntries = 5;
constexpr uint32_t kBtIndexGrowth = 500;

}  // namespace localdb

enum btDbState : uint32_t { dbClosed = 0, dbOpened = 1, dbCorrupt = 2 };

enum btNodeState : uint32_t {
  newIX = 0,
  available = 1,
  empty = 2,
  occupied = 3,
  clean = 4,
  modified = 5,
  modhold = 6,
};
const char* mapNodeStateStr(uint32_t state);

// The 2084-byte control record, kept in memory as its file image.
struct ctrlRec {
  uint8_t bytes[localdb::kBtCtrlRecSize];
};

// A node in memory: its capacity, then the node image exactly as in the slot.
struct inmemNode {
  uint32_t allocSize;  // bytes of image behind this field
};

struct indexNode {
  uint64_t nodePos;  // 0 while no slot is assigned
  uint32_t nodeSize;
  uint32_t slotLength;
  uint32_t btNodeState;
  inmemNode* node;
  // The node list (newest first) and the free-slot list, threaded through the
  // index by subscript; 0 ends a list.
  int32_t actPrev;
  int32_t actNext;
  int32_t avlNext;
};

class bTree {
 public:
  bTree(uint16_t dataSize, uint16_t keySize);
  virtual ~bTree();
  bTree(const bTree&) = delete;
  bTree& operator=(const bTree&) = delete;

  // 0, or 229 (not closed), 228 (corrupt), 227 (magic), 152 (no record),
  // 942 (open or root read failed), 102 (memory). A file of another version
  // or data size is recreated empty: 0 with the last error 224.
  int openBtDb(const char* name, int createFlag);
  // The flush result goes to rc when given. A skipped flush that drops changed
  // nodes leaves the file saying open, so that the next open answers 229.
  void closeBtDb(int* rc, int skipFlush);

  // The tree's data buffer holding a copy of the record, or null (absent,
  // empty key or error: the last error tells which). The next search
  // overwrites the buffer.
  void* Search(const char* key);
  // Inserts or replaces. 0, or -1 with the last error set.
  int Insert(const char* key, const void* data);
  // 0 deleted, 1 absent, -1 error.
  int Delete(const char* key);
  // 0, the first non-zero callback result, or a return code.
  int WalkTree();
  int WalkSubtree(const char* startKey);
  virtual int walkCallback(const char* key, const void* data);

  // Packing (see above). packBegin takes a tree opened new and still empty
  // and the number of records that will follow; packAdd takes them in
  // strictly ascending key order; packEnd checks that all came, writes the
  // control record and reads the root back. Each answers 0, or -1 with the
  // last error set (22 misuse, an order or count broken; 12 memory; errno of
  // a failed write). Until packEnd succeeds the close leaves the file saying
  // open, and the other tree operations are refused.
  int packBegin(uint64_t count);
  int packAdd(const char* key, const void* data);
  int packEnd();

  int makeEmpty();  // 1 on success
  int64_t dbSize();
  int WriteCtrlRec();
  int dbGetLastError() const { return dbErrno; }
  void SetDbErrno(int error) { dbErrno = error; }

  // The user area of the control record (localdb::kBtUserAreaSize bytes).
  uint8_t* userArea() { return ctrl.bytes + localdb::kBtUserAreaOffset; }
  // Nodes kept in memory beyond those in use before a read from disk evicts
  // one; 0 evicts at every read.
  void setCachedNodes(uint32_t nodes) { cachedNodes = nodes; }
  // The file system the tree opens files through (tests replace it).
  void setFileSystem(localdb::btFileSystem* fileSystem) { fs = fileSystem; }

 protected:
  inmemNode* fetchPage(int32_t subscript);
  int writePage(inmemNode*& node);
  inmemNode* dbCalloc(const char* file, int line, uint32_t size);
  void dbFree(const char* file, int line, inmemNode* node);
  int InsertDatum(inmemNode*& node, int position, const uint8_t* entry);
  void RemoveDatum(inmemNode*& node, int position);
  static uint8_t* realAddr(uint8_t* firstEntry, int position);
  void ExitCleanup();
  int FlushMemNodes();
  int purgeCache();
  uint32_t nodesInMemory() const { return actCount; }

 private:
  // Node store steps (btree_store.cpp).
  int createFile();
  int loadInventory(uint64_t fileSize);
  void makeEmptyRoot(uint64_t offset);
  int32_t addIndexEntry();
  int32_t findFit(uint32_t size);
  int deleteNode(inmemNode*& node);
  int RealWrite(int32_t subscript);
  int RealWriteEx(uint64_t offset, const void* buffer, size_t length);
  int writeLastIfModified();
  int writeFreeHeader(int32_t subscript, uint32_t nodeSize);
  int checkImage(int32_t subscript, const uint8_t* image, uint32_t length);
  int extendNode(inmemNode*& node, uint32_t needed);
  void actAdd(int32_t subscript);
  void actRemove(int32_t subscript);
  void avlAdd(int32_t subscript);
  bool avlRemove(int32_t subscript);
  void dropNode(int32_t subscript);
  void freeAll();
  int syncFile();
  inmemNode* rootNode();
  int32_t rootSubscript() const;
  inmemNode* ensureRoot();
  inmemNode* nodeOf(int32_t subscript);
  int32_t subscriptOf(inmemNode* node);
  uint32_t ctrl32(uint32_t offset) const;
  void setCtrl32(uint32_t offset, uint32_t value);
  uint64_t lastNDRec() const;
  void setLastNDRec(uint64_t value);

  // Tree operations (btree_ops.cpp).
  bool SearchNode(inmemNode* node, const char* key, int* position);
  int PushDown(int depth, int32_t subscript, const uint8_t* entry, bool* pushUp, uint8_t** up, int32_t* upRight);
  int PushIn(inmemNode*& node, const uint8_t* entry, int32_t right, int position);
  int Split(inmemNode*& node, const uint8_t* entry, int32_t right, int position, uint8_t** up,
            int32_t* upRight);
  int growRoot(const uint8_t* entry, int32_t right);
  int restoreIfNeeded(int depth, inmemNode*& parent, int32_t child, int position);
  int enterPath(int depth, int32_t subscript);
  bool pathHolds(int depth, int32_t subscript) const;
  int RecDelete(int depth, int32_t subscript, const char* key, bool* found);
  int Remove(inmemNode*& node, int position);
  int Successor(int depth, inmemNode*& node, int position, uint8_t** copy);
  int Restore(int depth, inmemNode*& node, int position);
  int MoveLeft(inmemNode*& node, int position);
  int MoveRight(inmemNode*& node, int position);
  int Combine(inmemNode*& node, int position);
  int walkNode(int depth, int32_t subscript);
  int beginWalk();
  uint8_t* dupDatum(const uint8_t* entry);
  uint8_t* buildDatum(const char* key, const void* data);

  // Packing steps (btree_pack.cpp).
  int packDescend();
  int packComplete();
  int packWrite(inmemNode* node, int32_t* subscript);
  int packFlush();
  int packFail(int error);

  indexNode* indexArray = nullptr;
  int32_t actHead = 0;  // newest node in memory
  int32_t actTail = 0;  // oldest
  uint32_t actCount = 0;
  uint32_t cachedNodes;
  int32_t avlHead = 0;  // newest free slot
  uint64_t newNDLast = 0;
  std::unique_ptr<localdb::btFile> file;
  localdb::btFileSystem* fs;
  std::vector<int32_t> held;
  // The subscripts from the root down to the node an operation is at: a
  // damaged file whose branches lead back up is refused, never followed.
  int32_t path[64];  // subscripts taken into use by the running operation
  uint16_t dataSize;
  uint32_t defaultAlloc = localdb::kBtNodeAlloc;
  uint32_t nodeBaseSize = localdb::kBtNodeBaseSize;
  char* startKey = nullptr;
  bool walking = false;
  bool partialWalk = false;
  bool startKeyReached = false;
  // An insert or delete failed part way: the nodes in memory may not form the
  // tree any more, so the close leaves the file saying open.
  bool opFailed = false;
  int dbErrno = 0;
  ctrlRec ctrl;
  char* fileName = nullptr;
  uint8_t* dataBuffer = nullptr;
  std::unique_ptr<localdb::btPack> pack;  // while a pack runs
};

// Reads and checks a file's control record without opening the tree: -1 (no
// path or buffer), 104 (missing), 942 (open failed), 152 (short), 227 (magic),
// 228 (corrupt state), 224 (another version) or 0.
int btDbReadCtrlRec(const char* path, ctrlRec* buffer, localdb::btFileSystem* fs = nullptr);
