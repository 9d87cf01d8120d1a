// The B-tree's file and node store: opening, creating and closing the file,
// slots, relocation, the node cache. The format is stated in btree.h.
#include <cerrno>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/localdb/btree.h"
#include "common/localdb/btree_node.h"
#include "common/localdb/localdb_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

using namespace localdb;

namespace {

// The answer of fetchPage on an error, kept apart from the null it gives for subscript 0, where
// there is no child. It must not be dereferenced. dbFree ignores it and ensureRoot turns it into
// null.
inmemNode* const kFetchFailed = reinterpret_cast<inmemNode*>(~uintptr_t(0));

// Released nodes purgeCache looks at, oldest first, for a clean one.
constexpr int kEvictionWindow = 16;

// A short read or write need not set errno, so the callers that can meet one clear errno first and
// name here the code to report when it is still 0.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// The cached states form a square: occupied and modhold belong to nodes an operation still holds,
// clean and modified to released ones, and modified and modhold to nodes that differ from the
// disk. purgeCache evicts from the released pair, so a pointer from fetchPage stays good while its
// node is held.
bool inUse(uint32_t state) { return state == occupied || state == modhold; }
bool changed(uint32_t state) { return state == modified || state == modhold; }

}  // namespace

const char* mapNodeStateStr(uint32_t state) {
  switch (state) {
    case newIX: return "newIX";
    case available: return "available";
    case empty: return "empty";
    case occupied: return "occupied";
    case clean: return "clean";
    case modified: return "modified";
    case modhold: return "modhold";
    default: return "unknown";
  }
}

// Sets up a closed tree without touching a file. A failed allocation of dataBuffer shows in
// dbErrno as 102 and nowhere else, so a caller has to look there after construction.
bTree::bTree(uint16_t dataSize, uint16_t /*keySize: variable-length keys*/)
    : cachedNodes(kBtCachedNodes), fs(&btPosixFileSystem()), dataSize(dataSize) {
  memset(&ctrl, 0, sizeof ctrl);
  put16(ctrl.bytes + kCtlMagic, kBtMagic);
  ctrl.bytes[kCtlVersMaj] = kBtVersMaj;
  ctrl.bytes[kCtlVersMin] = kBtVersMin;
  put32(ctrl.bytes + kCtlState, dbClosed);
  dataBuffer = static_cast<uint8_t*>(vltMalloc(dataSize, __FILE__, __LINE__));
  if (dataBuffer == nullptr) dbErrno = 102;
}

// Writes changed nodes but does not mark the file closed: its state word goes on saying open, and
// the next openBtDb answers 229. closeBtDb has to come first for an orderly end.
bTree::~bTree() {
  if (file) FlushMemNodes();
  freeAll();
  vltFree(startKey, __FILE__, __LINE__);
  vltFree(fileName, __FILE__, __LINE__);
  vltFree(dataBuffer, __FILE__, __LINE__);
}

// The control record is kept in memory in its file layout, so WriteCtrlRec can write the bytes as
// they are. A setter changes memory alone until that write.
uint32_t bTree::ctrl32(uint32_t offset) const { return get32(ctrl.bytes + offset); }
void bTree::setCtrl32(uint32_t offset, uint32_t value) { put32(ctrl.bytes + offset, value); }
uint64_t bTree::lastNDRec() const { return get64(ctrl.bytes + kCtlLastNDRec); }
void bTree::setLastNDRec(uint64_t value) { put64(ctrl.bytes + kCtlLastNDRec, value); }

// ---- node lists ----

void bTree::actAdd(int32_t s) {
  // The list runs from the most recently used node at actHead to the oldest at actTail. Subscript
  // 0 is handed to no node, which lets 0 mean no neighbour.
  indexNode& e = indexArray[s];
  e.actPrev = 0;
  e.actNext = actHead;
  if (actHead != 0) indexArray[actHead].actPrev = s;
  actHead = s;
  if (actTail == 0) actTail = s;
  ++actCount;
}

// The node must be on the list: for one that is not, both links are 0 and the head and tail would
// be cleared with the other nodes still linked.
void bTree::actRemove(int32_t s) {
  indexNode& e = indexArray[s];
  if (e.actPrev != 0) indexArray[e.actPrev].actNext = e.actNext;
  else actHead = e.actNext;
  if (e.actNext != 0) indexArray[e.actNext].actPrev = e.actPrev;
  else actTail = e.actPrev;
  e.actPrev = e.actNext = 0;
  --actCount;
}

// Free slots form a singly linked stack through avlNext, a field the node list does not use.
void bTree::avlAdd(int32_t s) {
  indexArray[s].avlNext = avlHead;
  avlHead = s;
}

// Forgets the copy in memory without writing it, so a caller that wants the changes kept runs
// RealWrite first. The state empty means the node is on disk but not in memory, and fetchPage
// reads it again from nodePos.
void bTree::dropNode(int32_t s) {
  indexNode& e = indexArray[s];
  if (e.node == nullptr) return;
  actRemove(s);
  vltFree(e.node, __FILE__, __LINE__);
  e.node = nullptr;
  e.btNodeState = empty;
}

// Frees every node and the index array, forgetting both lists.
void bTree::freeAll() {
  if (indexArray != nullptr) {
    while (actHead != 0) dropNode(actHead);
    vltFree(indexArray, __FILE__, __LINE__);
  }
  indexArray = nullptr;
  actHead = actTail = avlHead = 0;
  actCount = 0;
  held.clear();
  pack.reset();
}

// ---- index array ----

int32_t bTree::addIndexEntry() {
  uint32_t size = ctrl32(kCtlIndexSize);
  uint32_t count = ctrl32(kCtlIXCount);
  if (indexArray == nullptr || count >= size) {
    if (indexArray == nullptr) size = 0;
    uint32_t grown = size + kBtIndexGrowth;
    void* block = vltRealloc(indexArray, size_t(grown) * sizeof(indexNode), __FILE__, __LINE__);
    if (block == nullptr) {
      dbErrno = 12;
      return 0;
    }
    indexArray = static_cast<indexNode*>(block);
    // The new entries must be zero: writePage takes a nodePos of 0 for a subscript that has no
    // place in the file yet.
    memset(indexArray + size, 0, size_t(kBtIndexGrowth) * sizeof(indexNode));
    setCtrl32(kCtlIndexSize, grown);
    if (count == 0) count = 1;
  }
  setCtrl32(kCtlIXCount, count + 1);
  return int32_t(count);
}

// The first free slot (newest first) that holds size bytes, taken off the
// list; else a new subscript.
int32_t bTree::findFit(uint32_t size) {
  int32_t prev = 0;
  for (int32_t s = avlHead; s != 0; prev = s, s = indexArray[s].avlNext) {
    // The slot is taken whole and not split: for 2500 bytes a free slot of 4000 is used with its
    // full slotLength, and the slack lets the node grow later without moving.
    if (indexArray[s].slotLength < size) continue;
    if (prev != 0) indexArray[prev].avlNext = indexArray[s].avlNext;
    else avlHead = indexArray[s].avlNext;
    indexArray[s].avlNext = 0;
    return s;
  }
  return addIndexEntry();
}

// ---- nodes in memory ----

inmemNode* bTree::dbCalloc(const char* srcFile, int line, uint32_t size) {
  if (size == 0) size = defaultAlloc;
  inmemNode* node = static_cast<inmemNode*>(vltMalloc(size, srcFile, line));
  if (node == nullptr) {
    dbErrno = 12;
    return nullptr;
  }
  node->allocSize = size - uint32_t(sizeof(inmemNode));
  memset(img(node), 0, nodeBaseSize);
  put32(img(node) + kHdrMagic, kBtMagic);
  setNodeSize(node, nodeBaseSize);
  return node;
}

// Ends the hold on a node rather than freeing it, as long as the index owns it: occupied becomes
// clean and modhold becomes modified, and purgeCache may then evict it. A node the index does not
// own is freed for good.
void bTree::dbFree(const char* srcFile, int line, inmemNode* node) {
  if (node == nullptr || node == kFetchFailed) return;
  int32_t s = subscriptField(node);
  if (s == 0 || indexArray == nullptr || indexArray[s].node != node) {
    vltFree(node, srcFile, line);  // a node never written
    return;
  }
  // Only the newest hold is popped. An older entry may stay in held after its node is released,
  // and ExitCleanup then finds nothing left to change.
  if (!held.empty() && held.back() == s) held.pop_back();
  indexNode& e = indexArray[s];
  if (e.btNodeState == occupied) {
    // During a walk an unchanged node leaves memory at once instead of filling the cache; a
    // changed one has to stay until it is written.
    if (walking) dropNode(s);
    else e.btNodeState = clean;
  } else if (e.btNodeState == modhold) {
    e.btNodeState = modified;
  }
}

int32_t bTree::rootSubscript() const { return int32_t(ctrl32(kCtlRoot)); }

inmemNode* bTree::nodeOf(int32_t s) { return indexArray[s].node; }

// Looks in memory and reads nothing, so null can also mean that the root is not loaded.
// makeEmptyRoot returns nothing, and its callers use this to learn whether it worked.
inmemNode* bTree::rootNode() { return indexArray != nullptr ? indexArray[ctrl32(kCtlRoot)].node : nullptr; }

// Loads the root if needed and holds it. ExitCleanup passes over the root, so it normally stays in
// memory between operations. Null is the one failure value here, with the cause in dbErrno.
inmemNode* bTree::ensureRoot() {
  if (pack) {  // no tree to use until the pack has ended
    dbErrno = 22;
    return nullptr;
  }
  inmemNode* root = fetchPage(int32_t(ctrl32(kCtlRoot)));
  return root == kFetchFailed ? nullptr : root;
}

int32_t bTree::subscriptOf(inmemNode* node) { return subscriptField(node); }

// Grows the image room in whole steps of defaultAlloc until needed bytes fit. The block may move,
// so the caller's pointer and the index entry are both updated; other copies of the pointer are
// stale afterwards. On failure neither is changed.
int bTree::extendNode(inmemNode*& node, uint32_t needed) {
  uint32_t capacity = node->allocSize;
  while (capacity < needed) capacity += defaultAlloc;
  void* block = vltRealloc(node, capacity + sizeof(inmemNode), __FILE__, __LINE__);
  if (block == nullptr) {
    dbErrno = 12;
    return -1;
  }
  node = static_cast<inmemNode*>(block);
  node->allocSize = capacity;
  int32_t s = subscriptField(node);
  if (s != 0) indexArray[s].node = node;
  return 0;
}

// Entries vary in length, so one is found by stepping over those before it. A position equal to
// the count gives the first byte after the last entry, which is where InsertDatum appends.
uint8_t* bTree::realAddr(uint8_t* first, int position) {
  for (int i = 0; i < position; ++i) first += entryLen(first);
  return first;
}

// Opens a gap at position and copies the entry in. With entries of 20, 24 and 28 bytes, an insert
// at position 1 moves the last 52 bytes up. The branches are not shifted and the node is not
// marked changed: the caller sets the branches and calls writePage. The entry must lie outside the
// node, whose block may move, and the count must stay within kBtMaxEntries, since checkImage
// refuses more.
int bTree::InsertDatum(inmemNode*& node, int position, const uint8_t* entry) {
  uint32_t length = entryLen(entry);
  uint32_t size = nodeSizeOf(node);
  if (size + length > node->allocSize && extendNode(node, size + length) != 0) return -1;
  uint8_t* at = realAddr(firstEntry(node), position);
  uint8_t* end = img(node) + size;
  memmove(at + length, at, size_t(end - at));
  memcpy(at, entry, length);
  setCount(node, countOf(node) + 1);
  setNodeSize(node, size + length);
  int32_t s = subscriptField(node);
  // The index copy of the size must follow the image, because fetchPage reads exactly this many
  // bytes once the node has been evicted.
  if (s != 0) indexArray[s].nodeSize = size + length;
  return 0;
}

// Closes the gap left by the entry; position must be below the count. The allocation keeps its
// size, and the branches are left to the caller as in InsertDatum.
void bTree::RemoveDatum(inmemNode*& node, int position) {
  uint32_t size = nodeSizeOf(node);
  uint8_t* at = realAddr(firstEntry(node), position);
  uint32_t length = entryLen(at);
  uint8_t* end = img(node) + size;
  memmove(at, at + length, size_t(end - at - length));
  setCount(node, countOf(node) - 1);
  setNodeSize(node, size - length);
  int32_t s = subscriptField(node);
  if (s != 0) indexArray[s].nodeSize = size - length;
}

// ---- writing ----

int bTree::RealWriteEx(uint64_t offset, const void* buffer, size_t length) {
  // A write that comes up short counts as a failure even when errno stays 0; dbErrno is then 13.
  errno = 0;
  ssize_t n = file->writeAt(buffer, length, offset);
  if (n != ssize_t(length)) {
    dbErrno = errnoOr(13);
    return 165;
  }
  return 0;
}

// Writes the header alone and leaves the rest of the slot as it was. State 1 marks the slot free,
// and loadInventory uses slotLength to step over it, so the entry's nodePos and slotLength must be
// set before the call.
int bTree::writeFreeHeader(int32_t s, uint32_t nodeSize) {
  uint8_t header[kBtSlotHeaderSize];
  put32(header + kHdrMagic, kBtMagic);
  put32(header + kHdrNodeSize, nodeSize);
  put32(header + kHdrSlotLength, indexArray[s].slotLength);
  put32(header + kHdrState, 1);
  put32(header + kHdrSubscript, uint32_t(s));
  return RealWriteEx(indexArray[s].nodePos, header, sizeof header);
}

// The node in the last slot is written before another slot is placed behind
// it: its slot can no longer grow once it is not the last.
int bTree::writeLastIfModified() {
  int32_t last = int32_t(ctrl32(kCtlLastIndex));
  // A control record that names no last node, or one outside the index, leaves nothing to write.
  if (last <= 0 || uint32_t(last) >= ctrl32(kCtlIXCount)) return 0;
  indexNode& e = indexArray[last];
  if (e.node == nullptr || !changed(e.btNodeState)) return 0;
  return RealWrite(last);
}

// Writes a node to its slot and finds it a bigger one if it has outgrown the old. The last slot
// grows in place. Elsewhere a node of 3500 bytes in a slot of 3000 swaps with a free slot of, say,
// 4000, or moves to the end of the file, and its old 3000 bytes become a free slot under the other
// subscript. The node keeps its subscript, so no branch to it has to change.
int bTree::RealWrite(int32_t s) {
  inmemNode* node = indexArray[s].node;
  uint16_t magic = uint16_t(get32(img(node) + kHdrMagic));
  if (get32(img(node) + kHdrMagic) != kBtMagic) {
    // This marks the record in memory; the disk learns of it with the next WriteCtrlRec.
    setCtrl32(kCtlState, dbCorrupt);
    dbErrno = 228;
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                 "RealWrite(): corrupt node, Invalid magic number %04x, expected %04x.\n", magic, kBtMagic);
    return 228;
  }
  uint32_t size = nodeSizeOf(node);
  if (s == int32_t(ctrl32(kCtlLastIndex))) {
    indexNode& e = indexArray[s];
    // The end of the file is raised here but not lowered: a last node that shrinks keeps its
    // slotLength, so the slots still add up to newNDLast.
    if (newNDLast < e.nodePos + size) newNDLast = e.nodePos + size;
    if (e.slotLength < size) e.slotLength = size;
  } else if (indexArray[s].slotLength < size) {
    uint64_t oldPos = indexArray[s].nodePos;
    uint32_t oldLength = indexArray[s].slotLength;
    int32_t f = findFit(size);  // may grow (and move) the index array
    if (f == 0) return 102;
    indexNode& free = indexArray[f];
    if (free.btNodeState == newIX) {
      // This must come before newNDLast is read, as writing the last node may push the end further
      // out. It goes no deeper than one call, since RealWrite does not relocate the node in the
      // last slot.
      int rc = writeLastIfModified();
      if (rc != 0) return rc;
      indexNode& e = indexArray[s];
      indexNode& free = indexArray[f];
      // The new subscript takes over the old place, and the node goes to the end of the file and
      // becomes the last one.
      free.nodePos = oldPos;
      free.slotLength = oldLength;
      free.nodeSize = oldLength;
      e.nodePos = newNDLast;
      e.slotLength = size;
      newNDLast += size;
      setCtrl32(kCtlLastIndex, uint32_t(s));
      setLastNDRec(e.nodePos);
    } else if (free.btNodeState == available) {
      // The two entries trade places. If the free slot was the last one, lastNDRec already holds
      // the right offset and just the subscript in the control record has to change.
      indexNode& e = indexArray[s];
      e.nodePos = free.nodePos;
      e.slotLength = free.slotLength;
      free.nodePos = oldPos;
      free.slotLength = oldLength;
      free.nodeSize = oldLength;
      // The free slot may have been the last one; the node now lies there.
      if (f == int32_t(ctrl32(kCtlLastIndex))) setCtrl32(kCtlLastIndex, uint32_t(s));
    } else {
      dbErrno = 22;
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "RealWrite(): write failure .\n");
      return 165;
    }
    free.btNodeState = available;
    avlAdd(f);
    // The old place needs its free header on disk, or the slot walk at the next open would meet
    // the old node image there and find the same subscript twice.
    int rc = writeFreeHeader(f, oldLength);
    if (rc != 0) return rc;
  }
  indexNode& e = indexArray[s];
  uint8_t* image = img(e.node);
  put32(image + kHdrSlotLength, e.slotLength);
  // State 0 on disk means the slot holds a node. It is separate from btNodeState, which describes
  // the copy in memory.
  put32(image + kHdrState, 0);
  put32(image + kHdrSubscript, uint32_t(s));
  int rc = RealWriteEx(e.nodePos, image, size);
  if (rc != 0) return rc;
  // The write removes the change but not the hold: modhold becomes occupied and modified becomes
  // clean.
  e.btNodeState = inUse(e.btNodeState) ? occupied : clean;
  return 0;
}

// Frees the node and gives its slot to the free list, on disk too. The subscript may remain in
// held; ExitCleanup skips an entry without a node. The caller's pointer is set to null.
int bTree::deleteNode(inmemNode*& node) {
  int32_t s = subscriptField(node);
  if (s == 0) {
    vltFree(node, __FILE__, __LINE__);
    node = nullptr;
    return 0;
  }
  indexNode& e = indexArray[s];
  actRemove(s);
  vltFree(e.node, __FILE__, __LINE__);
  e.node = nullptr;
  node = nullptr;
  e.btNodeState = available;
  avlAdd(s);
  return writeFreeHeader(s, e.nodeSize);
}

// Takes a node the caller has finished changing. A first branch of -1 asks for its deletion. A
// node without a subscript gets a slot and is written at once; one that has a subscript is
// normally just marked modhold and reaches the disk at eviction, at a flush, or before another
// slot is placed behind it.
int bTree::writePage(inmemNode*& node) {
  if (branchOf(node, 0) == -1) return deleteNode(node);
  int32_t s = subscriptField(node);
  uint32_t size = nodeSizeOf(node);
  if (s == 0) {
    s = findFit(size);
    if (s == 0) {
      vltFree(node, __FILE__, __LINE__);
      node = nullptr;
      return 102;
    }
    // From here the index owns the node, whatever fails below.
    put32(img(node) + kHdrSubscript, uint32_t(s));
    indexArray[s].node = node;
    indexArray[s].nodeSize = size;
    indexArray[s].btNodeState = occupied;
    actAdd(s);
    held.push_back(s);
    // The new node is already held, so it cannot be the one evicted. Evicting another may relocate
    // that node, grow the index array and move the end of the file, so the place for this node is
    // chosen afterwards.
    int rc = purgeCache();
    if (rc != 0) return rc;
    // Slots start after the control record, so offset 0 means a new subscript. A reused one keeps
    // the place and length findFit chose it for.
    if (indexArray[s].nodePos == 0) {
      rc = writeLastIfModified();
      if (rc != 0) return rc;
      indexNode& e = indexArray[s];
      e.nodePos = newNDLast;
      e.slotLength = size;
      newNDLast += size;
      setCtrl32(kCtlLastIndex, uint32_t(s));
      setLastNDRec(e.nodePos);
    }
    return RealWrite(s);
  }
  indexNode& e = indexArray[s];
  e.btNodeState = modhold;
  if (s == int32_t(ctrl32(kCtlLastIndex))) {
    if (s == int32_t(ctrl32(kCtlRoot))) {
      int rc = RealWrite(s);
      if (rc != 0) return rc;
      return 0;
    }
    // The write is put off but the space is claimed now, so that the end of the file and the slot
    // length already cover the grown node.
    if (newNDLast < lastNDRec() + size) newNDLast = lastNDRec() + size;
    if (e.slotLength < size) e.slotLength = size;
  }
  return 0;
}

// ---- reading ----

// The image must be the node the index says it is, with entries that tile it
// exactly and branches that name subscripts in use.
int bTree::checkImage(int32_t s, const uint8_t* image, uint32_t length) {
  if (get32(image + kHdrMagic) != kBtMagic || get32(image + kHdrNodeSize) != length ||
      get32(image + kHdrState) != 0 || int32_t(get32(image + kHdrSubscript)) != s)
    return 228;
  int count = get16(image + kNodeCount);
  // The count is checked before it is used to bound the entry walk and the branch test below.
  if (count > kBtMaxEntries) return 228;
  uint32_t at = kBtNodeBaseSize;
  const char* previous = nullptr;
  for (int i = 0; i < count; ++i) {
    // No underflow here: at starts at the fixed part, which loadInventory requires a node to
    // contain, and each step is checked against the bytes left.
    if (length - at < 4) return 228;
    uint32_t len = get16(image + at);
    uint32_t keyField = get16(image + at + 2);
    // The key field holds the key length plus 4, so 5, a key of one character, is the smallest
    // accepted.
    if (keyField < 5) return 228;
    uint32_t keyLength = keyField - 4;
    if (len != datumLength(keyLength, dataSize) || len > length - at) return 228;
    const char* key = reinterpret_cast<const char*>(image + at + 4);
    // The key must end exactly where its length says, or strcmp would compare another key than the
    // lengths describe.
    if (memchr(key, 0, keyLength) != nullptr || key[keyLength] != 0) return 228;
    // Keys must rise strictly, so a duplicate is refused too.
    if (previous != nullptr && strcmp(previous, key) >= 0) return 228;
    previous = key;
    at += len;
  }
  if (at != length) return 228;
  uint32_t ixCount = ctrl32(kCtlIXCount);
  bool inner = get32(image + kNodeBranches) != 0;
  if (inner && count == 0) return 228;
  for (int i = 0; i <= kBtMaxEntries; ++i) {
    uint32_t b = get32(image + kNodeBranches + 4 * i);
    bool wanted = inner && i <= count;
    // An inner node with 3 entries must have branches 0 to 3 set and the rest 0; a leaf must have
    // none. An empty leaf passes, as an empty tree needs.
    if (wanted != (b != 0)) return 228;
    if (b != 0 && (int32_t(b) == s || b >= ixCount)) return 228;
    for (int j = 0; j < i && b != 0; ++j)
      if (get32(image + kNodeBranches + 4 * j) == b) return 228;  // two branches to one child
  }
  return 0;
}

// Returns the node held, from memory if it is there, else read and checked. Subscript 0 gives null
// and an error gives kFetchFailed, so callers must tell the two apart. The pointer is good until
// the hold ends or the node is extended.
inmemNode* bTree::fetchPage(int32_t s) {
  if (s == 0) return nullptr;
  if (s < 0 || uint32_t(s) >= ctrl32(kCtlIXCount) || indexArray == nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "fetchPage(): Invalid location %d .\n", s);
    dbErrno = 22;
    return kFetchFailed;
  }
  indexNode& e = indexArray[s];
  switch (e.btNodeState) {
    case clean:
    case modified:
      e.btNodeState = e.btNodeState == clean ? occupied : modhold;
      held.push_back(s);
      if (actHead != s) {  // most recently used first
        actRemove(s);
        actAdd(s);
      }
      return e.node;
    case occupied:
    case modhold:
      // Already held, so it is not entered in held again.
      return e.node;
    case empty:
      break;
    default:  // a branch to a free or never placed subscript
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "fetchPage(): node %d is %s, not on disk.\n", s,
                   mapNodeStateStr(e.btNodeState));
      dbErrno = 228;
      return kFetchFailed;
  }
  uint32_t size = e.nodeSize;
  inmemNode* node = static_cast<inmemNode*>(vltMalloc(size + sizeof(inmemNode), __FILE__, __LINE__));
  if (node == nullptr) {
    dbErrno = 12;
    return kFetchFailed;
  }
  // The block has no spare room, so the first insert that makes the node larger goes through
  // extendNode.
  node->allocSize = size;
  errno = 0;
  ssize_t n = file->readAt(img(node), size, e.nodePos);
  // A failed read reports errno or 5. A short read, such as 1000 of 2500 bytes, counts as damage,
  // and the image is checked only when complete.
  int bad = n < 0 ? errnoOr(5) : n != ssize_t(size) ? 228 : checkImage(s, img(node), size);
  if (bad != 0) {
    if (bad == 228)
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "fetchPage(): node %d at %llu is damaged.\n", s,
                   static_cast<unsigned long long>(e.nodePos));
    vltFree(node, __FILE__, __LINE__);
    dbErrno = bad;
    return kFetchFailed;
  }
  indexArray[s].node = node;
  indexArray[s].btNodeState = occupied;
  actAdd(s);
  held.push_back(s);
  if (purgeCache() != 0) return kFetchFailed;
  return node;
}

// ---- the node cache ----

int bTree::purgeCache() {
  if (actCount <= cachedNodes) return 0;
  // The least recently used clean node among the oldest few released ones,
  // else the oldest modified one: the search stays short however many
  // changed nodes the cache holds.
  int32_t victim = 0;
  int looked = 0;
  for (int32_t s = actTail; s != 0 && looked < kEvictionWindow; s = indexArray[s].actPrev) {
    uint32_t state = indexArray[s].btNodeState;
    if (state != clean && state != modified) continue;
    ++looked;
    if (state == clean) {
      victim = s;
      break;
    }
    if (victim == 0) victim = s;
  }
  // With no released node to drop, the cache may exceed cachedNodes; this is not an error.
  if (victim == 0) return 0;
  inmemNode* node = indexArray[victim].node;
  if (get32(img(node) + kHdrMagic) != kBtMagic) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                 "purgecache(): corrupt node, Invalid magic number %04x, expected %04x.\n",
                 get32(img(node) + kHdrMagic), kBtMagic);
    dbErrno = 228;
    return 228;
  }
  if (indexArray[victim].btNodeState == modified) {
    // The write may move the index array, so the victim is looked up again by its subscript from
    // here on.
    int rc = RealWrite(victim);
    if (rc != 0) return rc;
  }
  dropNode(victim);
  return 0;
}

// Ends an operation by releasing what it still holds, except the root. Node pointers the caller
// kept may be evicted by a later fetch and must not be used again.
void bTree::ExitCleanup() {
  if (indexArray == nullptr) {
    held.clear();
    return;
  }
  int32_t root = int32_t(ctrl32(kCtlRoot));
  for (int32_t s : held) {
    indexNode& e = indexArray[s];
    if (s == root || e.node == nullptr) continue;
    // The memory check just reports; the node is released whatever it finds.
    if (chkSnake(e.node, __FILE__, __LINE__) != 0)
      TRACE_Fkt(__FILE__, __LINE__)(TR_BTREEDB, "ExitCleanup() bad memory check for indexArray[%d], node: %p\n",
                                    s, static_cast<void*>(e.node));
    if (e.btNodeState == occupied) {
      if (walking) dropNode(s);
      else e.btNodeState = clean;
    } else if (e.btNodeState == modhold) {
      e.btNodeState = modified;
    }
  }
  held.clear();
}

// Writes the changed nodes, then empties the cache, so node pointers are invalid after success.
// The index array stays, and nodes can be fetched again. An error returns before anything is
// dropped.
int bTree::FlushMemNodes() {
  if (indexArray == nullptr) return 0;
  int rc = 0;
  bool wrote = false;
  for (int32_t s = actHead; s != 0; s = indexArray[s].actNext) {
    inmemNode* node = indexArray[s].node;
    if (get32(img(node) + kHdrMagic) != kBtMagic) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                   "FlushMemNodes(): corrupt node, Invalid magic number %04x, expected %04x.\n",
                   get32(img(node) + kHdrMagic), kBtMagic);
      setCtrl32(kCtlState, dbCorrupt);
      if (file) WriteCtrlRec();
      dbErrno = 228;
      return 228;
    }
    if (file && changed(indexArray[s].btNodeState)) {
      // A relocation may write the last node ahead of its turn; the loop then finds it unchanged
      // and passes on. RealWrite does not alter the node list, so the walk stays valid.
      rc = RealWrite(s);
      if (rc != 0) return rc;
      wrote = true;
    }
  }
  while (actHead != 0) dropNode(actHead);
  held.clear();
  avlHead = 0;  // free slots are found again at the next open
  if (file && wrote) {
    // A slot that grew in memory but was freed before its node was written
    // would end past the end of the file; the file covers every slot.
    uint64_t length = 0;
    if (file->sizeOf(&length) == 0 && length < newNDLast && file->truncateTo(newNDLast) != 0) {
      dbErrno = errnoOr(13);
      return 165;
    }
    if (WriteCtrlRec() != 0) return 165;
  }
  return rc;
}

// ---- control record ----

int bTree::WriteCtrlRec() {
  // Failure here is -1, not the 165 of RealWriteEx, and the cause is in dbErrno. The record is
  // durable only after syncFile.
  if (!file) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "WriteCtrlRec(): NULL dbHandle .\n");
    dbErrno = 22;
    return -1;
  }
  return RealWriteEx(0, ctrl.bytes, kBtCtrlRecSize) == 0 ? 0 : -1;
}

int bTree::syncFile() {
  if (file->dataSync() != 0) {
    dbErrno = errnoOr(5);
    return -1;
  }
  return 0;
}

// Reads and checks the control record without a bTree. 104 means no file, 942 another open error,
// 152 a short record, 227 a wrong magic, 228 a file marked corrupt and 224 another version. A
// state of dbOpened still gives 0, so a caller who cares has to read kCtlState in the buffer.
int btDbReadCtrlRec(const char* path, ctrlRec* buffer, btFileSystem* fs) {
  if (path == nullptr || *path == '\0' || buffer == nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "btDbReadCtrlRec(): NULL or empty string specified.\n");
    return -1;
  }
  if (fs == nullptr) fs = &btPosixFileSystem();
  memset(buffer, 0, sizeof *buffer);
  std::unique_ptr<btFile> f = fs->openFile(path, false);
  if (!f) {
    if (errno == ENOENT) return 104;
    // Saved before the trace call, which may change errno.
    int error = errno;
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "btDbReadCtrlRec(): fopen: errno: %d, \"%s\".\n", error,
                 strerror(error));
    return 942;
  }
  if (f->readAt(buffer->bytes, kBtCtrlRecSize, 0) != ssize_t(kBtCtrlRecSize)) return 152;
  if (get16(buffer->bytes + kCtlMagic) != kBtMagic) return 227;
  if (get32(buffer->bytes + kCtlState) == dbCorrupt) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "btDbReadCtrlRec(): database is in corrupted state.\n");
    return 228;
  }
  if (buffer->bytes[kCtlVersMaj] != kBtVersMaj || buffer->bytes[kCtlVersMin] != kBtVersMin) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "btDbReadCtrlRec(): Downlevel db or base format change .\n");
    return 224;
  }
  return 0;
}

// ---- opening and closing ----

// An empty root in memory at offset, not yet written (it is modified).
void bTree::makeEmptyRoot(uint64_t offset) {
  inmemNode* root = dbCalloc(__FILE__, __LINE__, 0);
  if (root == nullptr) return;
  int32_t s = addIndexEntry();
  if (s == 0) {
    vltFree(root, __FILE__, __LINE__);
    return;
  }
  put32(img(root) + kHdrSubscript, uint32_t(s));
  indexNode& e = indexArray[s];
  e.node = root;
  e.nodePos = offset;
  e.nodeSize = nodeBaseSize;
  e.slotLength = nodeBaseSize;
  e.btNodeState = modified;
  actAdd(s);
  setCtrl32(kCtlRoot, uint32_t(s));
  setCtrl32(kCtlLastIndex, uint32_t(s));
  setLastNDRec(offset);
  newNDLast = offset + nodeBaseSize;
}

int bTree::createFile() {
  file = fs->openFile(fileName, true);
  if (!file) {
    dbErrno = errnoOr(13);
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): Unable to open db file '%s'.\n", fileName);
    return 942;
  }
  freeAll();
  // The open may have read a record of another format into ctrl, so it is rebuilt from zero, index
  // counts included.
  memset(&ctrl, 0, sizeof ctrl);
  put16(ctrl.bytes + kCtlMagic, kBtMagic);
  ctrl.bytes[kCtlVersMaj] = kBtVersMaj;
  ctrl.bytes[kCtlVersMin] = kBtVersMin;
  put16(ctrl.bytes + kCtlDataLen, dataSize);
  makeEmptyRoot(kBtCtrlRecSize);
  if (indexArray == nullptr || rootNode() == nullptr) return 102;
  // The record is first written by the open, already saying open: a crash
  // before that leaves an empty file, and a record saying closed on a file
  // of 2084 bytes is a file cut short, not a new one.
  return 0;
}

// Reads every slot header, trusting none of them: a file whose headers do not
// describe one slot per subscript, inside the file, is corrupt.
int bTree::loadInventory(uint64_t fileSize) {
  // With 500 per step, a count of 501 goes with a size of 1000, while a count of 500 with a size
  // of 1000 is refused. The smallest count is 2: the unused subscript 0 and the root.
  uint32_t size = ctrl32(kCtlIndexSize);
  uint32_t count = ctrl32(kCtlIXCount);
  uint32_t root = ctrl32(kCtlRoot);
  // The array grows by 500 only when full, so its size is the next multiple
  // of 500 at or above the count; that bounds what a damaged record can ask.
  if (size == 0 || size % kBtIndexGrowth != 0 || count < 2 || count > size || size - count >= kBtIndexGrowth ||
      uint64_t(count - 1) * kBtSlotHeaderSize > fileSize - kBtCtrlRecSize || root == 0 || root >= count)
    return 228;
  indexArray = static_cast<indexNode*>(vltCalloc(size, sizeof(indexNode), __FILE__, __LINE__));
  if (indexArray == nullptr) {
    dbErrno = 12;
    return 102;
  }
  uint64_t offset = kBtCtrlRecSize;
  int32_t lastSeen = 0;
  uint64_t lastOffset = 0;
  // The checks below keep slotLength within the bytes left and at least one header long, so the
  // subtraction cannot wrap and the walk must end.
  while (fileSize - offset >= kBtSlotHeaderSize) {
    uint8_t header[kBtSlotHeaderSize];
    errno = 0;
    if (file->readAt(header, sizeof header, offset) != ssize_t(sizeof header)) {
      dbErrno = errnoOr(5);
      return 165;
    }
    uint32_t nodeSize = get32(header + kHdrNodeSize);
    uint32_t slotLength = get32(header + kHdrSlotLength);
    uint32_t state = get32(header + kHdrState);
    int32_t s = int32_t(get32(header + kHdrSubscript));
    // A nodePos already set means a second header for the same subscript. The size of a node is
    // checked for state 0 alone, as a free slot holds none.
    if (get32(header + kHdrMagic) != kBtMagic || slotLength < kBtSlotHeaderSize ||
        slotLength > fileSize - offset || s < 1 || uint32_t(s) >= count || indexArray[s].nodePos != 0 ||
        state > 1 || (state == 0 && (nodeSize < kBtNodeBaseSize || nodeSize > slotLength)))
      return 228;
    indexNode& e = indexArray[s];
    e.nodePos = offset;
    e.slotLength = slotLength;
    e.nodeSize = nodeSize;
    e.btNodeState = state == 1 ? available : empty;
    if (state == 1) avlAdd(s);
    lastSeen = s;
    lastOffset = offset;
    offset += slotLength;
  }
  if (offset != fileSize) return 228;  // a slot chain ends at the end of the file
  newNDLast = offset;
  // A file cut at a slot boundary loses its last slot; the record names it.
  if (lastSeen != int32_t(ctrl32(kCtlLastIndex)) || lastOffset != lastNDRec()) return 228;
  // The root's slot must hold a node: a freed root would silently read as an
  // empty tree.
  if (indexArray[root].btNodeState != empty) return 228;
  return 0;
}

// Returns 0 with the tree ready, or an error with everything released. A missing file is created,
// and one with another version or data size is replaced by an empty tree: that returns 0 with
// dbErrno 224, the caller's one sign that the contents are gone.
int bTree::openBtDb(const char* name, int createFlag) {
  if (file) closeBtDb(nullptr, 0);
  dbErrno = 0;
  opFailed = false;
  vltFree(fileName, __FILE__, __LINE__);
  size_t nameLength = name != nullptr ? strlen(name) : 0;
  fileName = static_cast<char*>(vltMalloc(nameLength + 1, __FILE__, __LINE__));
  if (fileName == nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): memory allocation error .\n");
    return dbErrno = 102;
  }
  if (nameLength == 0) {
    vltFree(fileName, __FILE__, __LINE__);
    fileName = nullptr;
    dbErrno = 22;
    return 942;
  }
  memcpy(fileName, name, nameLength + 1);
  freeAll();
  int rc = 0;
  bool create = createFlag != 0;
  bool downlevel = false;
  if (!create) {
    file = fs->openFile(fileName, false);
    if (!file) {
      if (errno == ENOENT) {
        create = true;
      } else {
        dbErrno = errnoOr(13);
        trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): fopen(%s): error %d (%s).\n", fileName, dbErrno,
                     strerror(dbErrno));
        rc = 942;
      }
    }
  }
  if (rc == 0 && !create) {
    errno = 0;
    ssize_t n = file->readAt(ctrl.bytes, kBtCtrlRecSize, 0);
    uint64_t fileSize = 0;
    if (n <= 0 || file->sizeOf(&fileSize) != 0) {
      dbErrno = errnoOr(13);
      rc = 152;
    } else if (n < ssize_t(kBtCtrlRecSize) || ctrl.bytes[kCtlVersMaj] != kBtVersMaj ||
               ctrl.bytes[kCtlVersMin] != kBtVersMin || get16(ctrl.bytes + kCtlDataLen) != dataSize) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): Downlevel db or format change, db will be reset.\n");
      // Closed first, as createFile opens the same path again.
      file.reset();
      create = downlevel = true;
    } else if (get16(ctrl.bytes + kCtlMagic) != kBtMagic) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                   "openBtDb(): Invalid Control record, magic number=%04x, expected %04x .\n",
                   get16(ctrl.bytes + kCtlMagic), kBtMagic);
      rc = dbErrno = 227;
    } else if (ctrl32(kCtlState) == dbOpened) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                   "openBtDb(): Previous process didn't close the database, database may be corrupt.\n");
      rc = dbErrno = 229;
    } else if (ctrl32(kCtlState) != dbClosed) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): Can't open database, corruption detected.\n");
      rc = dbErrno = 228;
    } else if (ctrl32(kCtlIndexSize) == 0 && ctrl32(kCtlIXCount) == 0) {
      // A record written before its first node: an empty tree, if nothing
      // follows it.
      if (fileSize == kBtCtrlRecSize) {
        makeEmptyRoot(kBtCtrlRecSize);
        if (rootNode() == nullptr) rc = 102;
      } else {
        // Not marked here; the common step below records the corruption for each 228 found while
        // the record said closed.
        rc = 228;
      }
    } else {
      // A record that counts nodes on a file of 2084 bytes is a file cut
      // short: the slot walk finds no last slot.
      rc = loadInventory(fileSize);
      if (rc == 0 && ensureRoot() == nullptr) {
        trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): unable to load root page.\n");
        if (dbErrno == 0) dbErrno = 13;
        rc = 942;
      }
      // The hold list is emptied but the root's state stays occupied, so purgeCache leaves it
      // alone.
      held.clear();
    }
    if (rc == 228 && ctrl32(kCtlState) == dbClosed) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "openBtDb(): Corrupt disknode detected.\n");
      // Put on disk so that later opens are refused at the state test, without walking the slots
      // again.
      setCtrl32(kCtlState, dbCorrupt);
      WriteCtrlRec();
      dbErrno = 228;
    }
  }
  if (rc == 0 && create) {
    rc = createFile();
    if (rc == 0 && downlevel) dbErrno = 224;
  }
  if (rc == 0) {
    int purged = purgeCache();
    if (purged != 0) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                   "openBtDb(): purgeCache(): rc=%d, setting db state to dbCorrupt.\n", purged);
      setCtrl32(kCtlState, dbCorrupt);
      WriteCtrlRec();
      rc = purged;
    }
  }
  if (rc == 0) {
    // The disk says open, durably, before any node can be written.
    setCtrl32(kCtlState, dbOpened);
    if (WriteCtrlRec() != 0 || syncFile() != 0) rc = 942;
  }
  if (rc != 0) {
    freeAll();
    file.reset();
    vltFree(fileName, __FILE__, __LINE__);
    fileName = nullptr;
    // This is the state in memory; the file is closed by now and keeps what was last written.
    setCtrl32(kCtlState, dbClosed);
  }
  return rc;
}

// Marks the file closed only if no change was lost. After opFailed, or when skipFlush drops
// changed nodes, the disk keeps saying open and the next open answers 229. A failed flush marks it
// corrupt instead. The tree ends up closed in each case, and rcOut may be null.
void bTree::closeBtDb(int* rcOut, int skipFlush) {
  int rc = 0;
  if (file) {
    bool dropsChanges = opFailed;
    if (opFailed) {
      rc = 165;
    } else if (skipFlush) {
      for (int32_t s = actHead; s != 0; s = indexArray[s].actNext)
        if (changed(indexArray[s].btNodeState)) dropsChanges = true;
    } else {
      rc = FlushMemNodes();
    }
    if (rc != 0 && !opFailed) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB,
                   "closeBtDb(): FlushMemNodes(): rc=%d, setting db state to dbCorrupt.\n", rc);
      setCtrl32(kCtlState, dbCorrupt);
      if (WriteCtrlRec() == 0) syncFile();
    } else if (!dropsChanges) {
      // Nodes and record first, still saying open; then the state word alone,
      // so that a torn write leaves one state or the other.
      setCtrl32(kCtlState, dbOpened);
      if (WriteCtrlRec() != 0 || syncFile() != 0) {
        rc = 165;
      } else {
        setCtrl32(kCtlState, dbClosed);
        if (RealWriteEx(kCtlState, ctrl.bytes + kCtlState, 4) != 0 || syncFile() != 0) rc = 165;
      }
    }
    freeAll();
    file.reset();
  }
  vltFree(fileName, __FILE__, __LINE__);
  fileName = nullptr;
  setCtrl32(kCtlState, dbClosed);
  if (rcOut != nullptr) *rcOut = rc;
}

// Returns 1 on success and 0 on failure, the reverse of most methods here. Node pointers from
// before the call are invalid afterwards.
int bTree::makeEmpty() {
  if (!file) return 0;
  // Cut in place through the open descriptor, so that the file never stops
  // saying open: a crash here is then found at the next open.
  if (file->truncateTo(kBtCtrlRecSize) != 0) {
    dbErrno = errnoOr(13);
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "makeEmpty(): freopen: errno %d: \"%s\".\n", dbErrno,
                 strerror(dbErrno));
    return 0;
  }
  freeAll();
  setCtrl32(kCtlRoot, 1);
  setCtrl32(kCtlLastIndex, 1);
  setLastNDRec(kBtCtrlRecSize);
  // With both counts at 0, makeEmptyRoot hands out subscript 1 again, which matches the root and
  // last index set above. The record written next describes a file without nodes.
  setCtrl32(kCtlIndexSize, 0);
  setCtrl32(kCtlIXCount, 0);
  if (WriteCtrlRec() != 0) return 0;
  makeEmptyRoot(kBtCtrlRecSize);
  if (rootNode() == nullptr) return 0;
  // The record is written again because adding the root changed the counts. The root itself is
  // still modified in memory and follows later.
  return WriteCtrlRec() == 0 ? 1 : 0;
}

// The size on disk by name, so nodes not yet written are not counted. Without an open file, or
// when the size cannot be read, it is 0.
int64_t bTree::dbSize() {
  if (fileName == nullptr) return 0;
  int64_t size = fs->statSize(fileName);
  return size < 0 ? 0 : size;
}
