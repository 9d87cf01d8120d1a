// The B-tree's operations: search, insertion with splits, deletion with
// borrowing and merging, and walks in key order. Order 11: at most 10 entries
// and 11 branches a node, at least 5 entries in every node but the root.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/localdb/btree.h"
#include "common/localdb/btree_node.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

using namespace localdb;

namespace {

// Searches, changes and walks a B-tree whose nodes are fetched by subscript, with kFetchFailed as
// the fetch's error answer beside null. The operations go down from the root and record each
// subscript in path, so that a branch leading back up is refused. Changes spread on the way back:
// an insertion hands entries up until a node has room or the root grows, and a deletion refills a
// child through its parent until the root may lose a level. Insert and Delete turn the inner codes
// into -1, and dbErrno is shared by all steps.
inmemNode* const kFetchFailed = reinterpret_cast<inmemNode*>(~uintptr_t(0));

// Deeper than any tree a 32-bit subscript can number: a longer path is a
// cycle of branches in a damaged file.
constexpr int kMaxDepth = 63;

// An entry copy owned by the caller.
struct datumCopy {
  uint8_t* bytes = nullptr;
  // Frees on every way out, so the functions below can return early.
  ~datumCopy() { vltFree(bytes, __FILE__, __LINE__); }
  // Takes ownership of p. It must not be the pointer already held, which is freed first.
  void reset(uint8_t* p) {
    vltFree(bytes, __FILE__, __LINE__);
    bytes = p;
  }
};

// Keeps a failed fetch from looking like success to the callers when dbErrno is still 0.
int readFailure(int error) { return error != 0 ? error : 165; }

}  // namespace

// ---- entries ----

uint8_t* bTree::buildDatum(const char* key, const void* data) {
  size_t keyLength = strlen(key);
  uint32_t length = datumLength(keyLength, dataSize);
  uint8_t* entry = static_cast<uint8_t*>(vltMalloc(length, __FILE__, __LINE__));
  if (entry == nullptr) {
    dbErrno = 12;
    return nullptr;
  }
  makeDatum(entry, key, keyLength, data, dataSize);
  return entry;
}

// The copy stays valid when the node it came from is changed or freed. The caller owns it.
uint8_t* bTree::dupDatum(const uint8_t* entry) {
  uint8_t* copy = static_cast<uint8_t*>(vltMalloc(entryLen(entry), __FILE__, __LINE__));
  if (copy == nullptr) {
    dbErrno = 12;
    return nullptr;
  }
  memcpy(copy, entry, entryLen(entry));
  return copy;
}

bool bTree::SearchNode(inmemNode* node, const char* key, int* position) {
  const uint8_t* at[kBtMaxEntries + 1];
  int count = countOf(node);
  // The array has room for 11 addresses, whatever count the node claims.
  if (count > kBtMaxEntries + 1) count = kBtMaxEntries + 1;
  const uint8_t* e = firstEntry(node);
  for (int i = 0; i < count; ++i, e += entryLen(e)) at[i] = e;
  // Compares from the last entry down. position becomes the index of the match or the branch to
  // follow: among b, d, f the key e stops at d and gives 2, the branch between d and f, while a
  // runs down to -1 and gives 0.
  int i = count - 1;
  for (; i >= 0; --i) {
    int cmp = StrCmp(key, entryKey(at[i]));
    if (cmp == 0) {
      *position = i;
      return true;
    }
    if (cmp > 0) break;
  }
  *position = i + 1;
  return false;
}

int bTree::enterPath(int depth, int32_t s) {
  // Only the levels above depth are searched; at depth 0 there are none, so the root passes.
  if (depth > kMaxDepth || pathHolds(depth - 1, s)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "enterPath(): node %d leads back up the tree.\n", s);
    return dbErrno = 228;
  }
  path[depth] = s;
  return 0;
}

bool bTree::pathHolds(int depth, int32_t s) const {
  for (int i = 0; i <= depth; ++i)
    if (path[i] == s) return true;
  return false;
}

// ---- search ----

void* bTree::Search(const char* key) {
  dbErrno = 0;
  // Reads as not found with dbErrno 0, where Insert and Delete set 22.
  if (key == nullptr || *key == '\0') return nullptr;
  if (!file) {
    dbErrno = 22;
    return nullptr;
  }
  inmemNode* node = ensureRoot();
  path[0] = rootSubscript();
  void* result = nullptr;
  for (int depth = 0; node != nullptr; ++depth) {
    int position;
    if (SearchNode(node, key, &position)) {
      // Copied out before ExitCleanup, so the result does not depend on the node staying in
      // memory. A later successful search overwrites it.
      memcpy(dataBuffer, entryData(entryAt(node, position)), dataSize);
      result = dataBuffer;
      break;
    }
    int32_t child = branchOf(node, position);
    if (child == 0 || enterPath(depth + 1, child) != 0) break;
    node = fetchPage(child);
    if (node == kFetchFailed) break;
  }
  ExitCleanup();
  return result;
}

// ---- insertion ----

int bTree::PushIn(inmemNode*& node, const uint8_t* entry, int32_t right, int position) {
  // Taken before InsertDatum raises it. The callers make sure the node has room.
  int count = countOf(node);
  if (InsertDatum(node, position, entry) != 0) return 102;
  // Runs from the top so that no branch is overwritten before it has moved. With count 3 and
  // position 1, branch 3 goes to 4 and 2 to 3, then right becomes branch 2.
  for (int i = count; i > position; --i) setBranch(node, i + 1, branchOf(node, i));
  setBranch(node, position + 1, right);
  return 0;
}

int bTree::Split(inmemNode*& node, const uint8_t* entry, int32_t right, int position, uint8_t** up,
                 int32_t* upRight) {
  // Leaves 5 entries on each side. At position 3 the right node takes entries 5 to 9, and the left
  // one, grown to 6, gives up its last. At position 8 the right node takes 6 to 9 and the new
  // entry, and the left one gives up entry 5.
  int median = position <= kBtMinEntries ? kBtMinEntries : kBtMinEntries + 1;
  inmemNode* rightNode = dbCalloc(__FILE__, __LINE__, 0);
  if (rightNode == nullptr) {
    if (dbErrno == 12) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "Split(): myCalloc() returned NULL - Memory allocation.\n");
      return 102;
    }
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "Split(): myCalloc() returned NULL - Disk Access .\n");
    return 165;
  }
  for (int i = median; i < kBtMaxEntries; ++i) {
    if (InsertDatum(rightNode, i - median, entryAt(node, i)) != 0) {
      dbFree(__FILE__, __LINE__, rightNode);
      return 102;
    }
    setBranch(rightNode, i - median + 1, branchOf(node, i + 1));
  }
  for (int i = median; i < kBtMaxEntries; ++i) {
    // Later entries move down with each removal, so the index stays at median.
    RemoveDatum(node, median);
    setBranch(node, i + 1, 0);
  }
  int rc = position <= kBtMinEntries ? PushIn(node, entry, right, position)
                                     : PushIn(rightNode, entry, right, position - median);
  if (rc != 0) {
    dbFree(__FILE__, __LINE__, rightNode);
    return rc;
  }
  int leftCount = countOf(node);
  *up = dupDatum(entryAt(node, leftCount - 1));
  if (*up == nullptr) {
    dbFree(__FILE__, __LINE__, rightNode);
    return 102;
  }
  // The child right of the departing entry holds keys below the right node's first, so it becomes
  // branch 0 there. It has to be read before it is cleared in node.
  setBranch(rightNode, 0, branchOf(node, leftCount));
  RemoveDatum(node, leftCount - 1);
  setBranch(node, leftCount, 0);
  rc = writePage(rightNode);
  if (rc != 0) return rc;
  *upRight = subscriptField(rightNode);
  return writePage(node);
}

int bTree::PushDown(int depth, int32_t s, const uint8_t* entry, bool* pushUp, uint8_t** up, int32_t* upRight) {
  // Below a leaf the entry itself is handed up without a right branch, as if a child had split, so
  // the leaf needs no case of its own.
  if (s == 0) {
    *up = dupDatum(entry);
    if (*up == nullptr) return 102;
    *pushUp = true;
    *upRight = 0;
    return 0;
  }
  if (enterPath(depth, s) != 0) return 228;
  inmemNode* node = fetchPage(s);
  if (node == kFetchFailed) return readFailure(dbErrno);
  int position;
  if (SearchNode(node, entryKey(entry), &position)) {
    // The same key and data size: the entry keeps its length.
    memcpy(entryAt(node, position), entry, entryLen(entry));
    *pushUp = false;
    return writePage(node);
  }
  int rc = PushDown(depth + 1, branchOf(node, position), entry, pushUp, up, upRight);
  if (rc != 0 || !*pushUp) return rc;
  datumCopy pushed;
  // Takes the entry over and clears *up, which Split may set anew. Otherwise the same copy would
  // be freed here and again in Insert.
  pushed.reset(*up);
  *up = nullptr;
  if (countOf(node) < kBtMaxEntries) {
    *pushUp = false;
    rc = PushIn(node, pushed.bytes, *upRight, position);
    return rc != 0 ? rc : writePage(node);
  }
  // pushUp is still true from below, so the level above, or growRoot, takes the middle entry.
  return Split(node, pushed.bytes, *upRight, position, up, upRight);
}

int bTree::Insert(const char* key, const void* data) {
  dbErrno = 0;
  if (key == nullptr || *key == '\0') {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "Insert(): NULL or empty key.\n");
    dbErrno = 22;
    return -1;
  }
  // Both length fields of an entry are 16 bits.
  if (strlen(key) + dataSize + 9 > 0xFFFF || !file || data == nullptr) {
    // With 8 byte records the longest key accepted has 65518 bytes: 65518 + 8 + 9 is 0xFFFF.
    dbErrno = 22;
    return -1;
  }
  datumCopy entry;
  entry.reset(buildDatum(key, data));
  if (entry.bytes == nullptr) return -1;
  int rc = ensureRoot() == nullptr ? readFailure(dbErrno) : 0;
  bool pushUp = false;
  uint8_t* up = nullptr;
  int32_t upRight = 0;
  if (rc == 0) rc = PushDown(0, rootSubscript(), entry.bytes, &pushUp, &up, &upRight);
  datumCopy pushed;
  // Done before rc is looked at, so the entry is freed after a failure too.
  pushed.reset(up);
  if (rc == 0 && pushUp) rc = growRoot(pushed.bytes, upRight);
  ExitCleanup();
  // An error noted only in dbErrno fails the insertion as well. opFailed records it, since nodes
  // may already have been changed.
  if (rc != 0 || dbErrno != 0) {
    opFailed = true;
    return -1;
  }
  return 0;
}

// The root pushed an entry up: a new root above the old one and the new right
// node.
int bTree::growRoot(const uint8_t* entry, int32_t right) {
  int32_t oldRoot = rootSubscript();
  inmemNode* root = dbCalloc(__FILE__, __LINE__, 0);
  if (root == nullptr) return 102;
  if (InsertDatum(root, 0, entry) != 0) {
    dbFree(__FILE__, __LINE__, root);
    return 102;
  }
  setBranch(root, 0, oldRoot);
  setBranch(root, 1, right);
  // The new root is written before the control record names it; if this fails, the old root is
  // still the one named.
  int rc = writePage(root);
  if (rc != 0) return rc;
  setCtrl32(kCtlRoot, uint32_t(subscriptField(root)));
  if (WriteCtrlRec() != 0) return 165;
  dbFree(__FILE__, __LINE__, nodeOf(oldRoot));
  return purgeCache();
}

// ---- deletion ----

int bTree::Remove(inmemNode*& node, int position) {
  int count = countOf(node);
  RemoveDatum(node, position);
  // Drops the branch right of the removed entry and moves the later ones down. RecDelete calls
  // this for leaves.
  for (int i = position + 1; i < count; ++i) setBranch(node, i, branchOf(node, i + 1));
  setBranch(node, count, 0);
  return writePage(node);
}

// Replaces entry position by a copy of the first entry of the leftmost leaf
// under its right branch; the copy goes to *copy for the deletion below.
int bTree::Successor(int depth, inmemNode*& node, int position, uint8_t** copy) {
  // Goes right once, then left until a node has no branch 0, freeing the nodes it passes.
  int32_t s = branchOf(node, position + 1);
  inmemNode* leaf = nullptr;
  for (;; ++depth) {
    if (enterPath(depth, s) != 0) return 228;
    leaf = fetchPage(s);
    if (leaf == nullptr || leaf == kFetchFailed) return readFailure(leaf == nullptr ? 228 : dbErrno);
    if (branchOf(leaf, 0) == 0) break;
    s = branchOf(leaf, 0);
    dbFree(__FILE__, __LINE__, leaf);
  }
  if (countOf(leaf) == 0) return dbErrno = 228;
  *copy = dupDatum(entryAt(leaf, 0));
  dbFree(__FILE__, __LINE__, leaf);
  if (*copy == nullptr) return 102;
  // Removed and inserted, not overwritten, since keys of different length make entries of
  // different length. The branches stay, and the leaf keeps its entry until RecDelete removes it.
  RemoveDatum(node, position);
  if (InsertDatum(node, position, *copy) != 0) return 102;
  return writePage(node);
}

int bTree::MoveLeft(inmemNode*& parent, int position) {
  // Restore has already fetched both children successfully; MoveRight and Combine rely on that
  // too.
  inmemNode* left = fetchPage(branchOf(parent, position));
  inmemNode* right = fetchPage(branchOf(parent, position + 1));
  int leftCount = countOf(left);
  int rightCount = countOf(right);
  if (InsertDatum(left, leftCount, entryAt(parent, position)) != 0) return 102;
  // Must come before the shift below overwrites right's branch 0. With 4 entries left and 6 right,
  // the parent's entry becomes left's fifth, right's first takes its place, and both end with 5.
  setBranch(left, leftCount + 1, branchOf(right, 0));
  datumCopy first;
  first.reset(dupDatum(entryAt(right, 0)));
  if (first.bytes == nullptr) return 102;
  RemoveDatum(parent, position);
  if (InsertDatum(parent, position, first.bytes) != 0) return 102;
  RemoveDatum(right, 0);
  for (int i = 0; i < rightCount; ++i) setBranch(right, i, branchOf(right, i + 1));
  setBranch(right, rightCount, 0);
  if (writePage(left) != 0 || writePage(right) != 0 || writePage(parent) != 0) return 165;
  return 0;
}

int bTree::MoveRight(inmemNode*& parent, int position) {
  inmemNode* left = fetchPage(branchOf(parent, position));
  inmemNode* right = fetchPage(branchOf(parent, position + 1));
  int leftCount = countOf(left);
  int rightCount = countOf(right);
  // Frees branch 0, moving from the top. right has fewer than 5 entries here, so index 5 is the
  // highest written.
  for (int i = rightCount; i >= 0; --i) setBranch(right, i + 1, branchOf(right, i));
  if (InsertDatum(right, 0, entryAt(parent, position)) != 0) return 102;
  setBranch(right, 0, branchOf(left, leftCount));
  datumCopy last;
  last.reset(dupDatum(entryAt(left, leftCount - 1)));
  if (last.bytes == nullptr) return 102;
  RemoveDatum(parent, position);
  if (InsertDatum(parent, position, last.bytes) != 0) return 102;
  RemoveDatum(left, leftCount - 1);
  setBranch(left, leftCount, 0);
  if (writePage(left) != 0 || writePage(right) != 0 || writePage(parent) != 0) return 165;
  return 0;
}

int bTree::Combine(inmemNode*& parent, int position) {
  inmemNode* left = fetchPage(branchOf(parent, position));
  inmemNode* right = fetchPage(branchOf(parent, position + 1));
  int leftCount = countOf(left);
  // restoreIfNeeded gets here only with a child below 5 entries, so the sum is at most 4 + 1 + 5 =
  // 10, which just fits.
  if (InsertDatum(left, leftCount, entryAt(parent, position)) != 0) return 102;
  setBranch(left, leftCount + 1, branchOf(right, 0));
  for (int j = 0; j < countOf(right); ++j) {
    if (InsertDatum(left, countOf(left), entryAt(right, j)) != 0) return 102;
    // countOf(left) already includes the new entry, so it is the index of the branch to its right.
    setBranch(left, countOf(left), branchOf(right, j + 1));
  }
  int parentCount = countOf(parent);
  RemoveDatum(parent, position);
  for (int i = position + 1; i < parentCount; ++i) setBranch(parent, i, branchOf(parent, i + 1));
  setBranch(parent, parentCount, 0);
  setBranch(right, 0, -1);  // marked for deletion: writing it frees its slot
  if (writePage(right) != 0 || writePage(left) != 0 || writePage(parent) != 0) return 165;
  return 0;
}

int bTree::Restore(int depth, inmemNode*& parent, int position) {
  int32_t l = branchOf(parent, position), r = branchOf(parent, position + 1);
  // path[depth] still holds the parent, as deeper calls write only deeper places. A sibling pair
  // that is one node, or that includes an ancestor, would have entries moved between a node and
  // itself.
  if (l == r || pathHolds(depth, l) || pathHolds(depth, r)) return dbErrno = 228;
  inmemNode* left = fetchPage(branchOf(parent, position));
  if (left == nullptr || left == kFetchFailed) return readFailure(left == nullptr ? 228 : dbErrno);
  inmemNode* right = fetchPage(branchOf(parent, position + 1));
  if (right == nullptr || right == kFetchFailed) return readFailure(right == nullptr ? 228 : dbErrno);
  int leftCount = countOf(left);
  int rightCount = countOf(right);
  // Counts of 4 and 5 merge, 4 and 6 borrow from the right, 6 and 4 from the left.
  if (leftCount <= kBtMinEntries) {
    if (rightCount <= kBtMinEntries) return Combine(parent, position);
    if (leftCount < kBtMinEntries) return MoveLeft(parent, position);
    return 0;
  }
  if (rightCount < kBtMinEntries) return MoveRight(parent, position);
  return 0;
}

// A child left with fewer than 5 entries is restored through its parent.
int bTree::restoreIfNeeded(int depth, inmemNode*& parent, int32_t child, int position) {
  inmemNode* node = fetchPage(child);
  if (node == nullptr || node == kFetchFailed) return readFailure(node == nullptr ? 228 : dbErrno);
  if (countOf(node) >= kBtMinEntries) return 0;
  return Restore(depth, parent, position);
}

int bTree::RecDelete(int depth, int32_t s, const char* key, bool* found) {
  *found = false;
  if (s == 0) return 0;
  if (enterPath(depth, s) != 0) return 228;
  inmemNode* node = fetchPage(s);
  if (node == kFetchFailed) return readFailure(dbErrno);
  int position;
  if (SearchNode(node, key, &position)) {
    *found = true;
    if (branchOf(node, position) == 0) return Remove(node, position);
    uint8_t* copied = nullptr;
    int rc = Successor(depth + 1, node, position, &copied);
    datumCopy successor;
    // Takes the copy before rc is tested, because Successor can fail after making it.
    successor.reset(copied);
    if (rc != 0) return rc;
    int32_t right = branchOf(node, position + 1);
    bool below = false;
    // The successor now stands in this node, so its original must go from the right subtree. Not
    // finding it there means the file is damaged.
    rc = RecDelete(depth + 1, right, entryKey(successor.bytes), &below);
    if (rc != 0) return rc;
    if (!below) return dbErrno = 228;
    return restoreIfNeeded(depth, node, right, position);
  }
  int32_t child = branchOf(node, position);
  if (child == 0) return 0;
  int rc = RecDelete(depth + 1, child, key, found);
  if (rc != 0 || !*found) return rc;
  // Pairs the child with its left sibling, or branch 0 with its right one: child 3 gives entry 2,
  // between branches 2 and 3. If a merge leaves this node short, the caller repairs it in the same
  // way.
  return restoreIfNeeded(depth, node, child, position == 0 ? 0 : position - 1);
}

int bTree::Delete(const char* key) {
  dbErrno = 0;
  if (key == nullptr || *key == '\0' || !file) {
    dbErrno = 22;
    return -1;
  }
  int rc = ensureRoot() == nullptr ? readFailure(dbErrno) : 0;
  bool found = false;
  if (rc == 0) rc = RecDelete(0, rootSubscript(), key, &found);
  if (rc == 0 && found) {
    inmemNode* root = rootNode();
    // An empty root either has one child left by a merge, which becomes the root, or was the last
    // leaf.
    if (countOf(root) == 0) {
      int32_t child = branchOf(root, 0);
      if (child != 0) {
        setBranch(root, 0, -1);
        rc = writePage(root);
        setCtrl32(kCtlRoot, uint32_t(child));
        // The control record is written only if the old root's write succeeded.
        if (rc == 0 && WriteCtrlRec() != 0) rc = 165;
        if (rc == 0 && ensureRoot() == nullptr) rc = readFailure(dbErrno);
      } else if (makeEmpty() == 0) {
        // makeEmpty answers 0 for failure, unlike the steps around it.
        rc = 165;
      }
    }
  }
  ExitCleanup();
  if (rc != 0 || dbErrno != 0) {
    opFailed = true;
    return -1;
  }
  // 1 means the key was not there, which is no error.
  return found ? 0 : 1;
}

// ---- walks ----

int bTree::walkNode(int depth, int32_t s) {
  if (s == 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "WalkTree(): Null branch.\n");
    dbErrno = 22;
    return 109;
  }
  if (enterPath(depth, s) != 0) return 164;
  inmemNode* node = fetchPage(s);
  if (node == kFetchFailed) return dbErrno == 12 ? 102 : 164;
  int rc = 0;
  int count = countOf(node);
  if (count > 0 && branchOf(node, 0) != 0) rc = walkNode(depth + 1, branchOf(node, 0));
  // Points into the node across callbacks and deeper calls, so the node has to stay in place until
  // the loop ends.
  const uint8_t* entry = firstEntry(node);
  for (int i = 0; i < count && rc == 0; ++i, entry += entryLen(entry)) {
    bool call = true;
    if (partialWalk && !startKeyReached) {
      // Skipped entries still have their subtrees walked, since the first key to report may lie
      // right of one. Once it is reached, later keys are greater and need no comparison.
      if (StrCmp(entryKey(entry), startKey) < 0) call = false;
      else startKeyReached = true;
    }
    // A non-zero answer ends the walk and becomes its result.
    if (call) rc = walkCallback(entryKey(entry), entryData(entry));
    if (rc == 0 && branchOf(node, i + 1) != 0) rc = walkNode(depth + 1, branchOf(node, i + 1));
  }
  if (s != rootSubscript()) dbFree(__FILE__, __LINE__, node);
  return rc;
}

int bTree::beginWalk() {
  int rc = 0;
  // Sets rc without returning, so that startKey is still freed and the flags are reset below.
  if (!file || pack) {
    dbErrno = 22;
    rc = 109;
  }
  walking = true;
  if (rc == 0) rc = FlushMemNodes();
  if (rc == 0) rc = walkNode(0, rootSubscript());
  ExitCleanup();
  walking = false;
  partialWalk = false;
  vltFree(startKey, __FILE__, __LINE__);
  startKey = nullptr;
  return rc;
}

int bTree::WalkTree() {
  partialWalk = false;
  return beginWalk();
}

int bTree::WalkSubtree(const char* start) {
  // No key sorts before the empty string, so null walks the whole tree.
  if (start == nullptr) start = "";
  size_t length = strlen(start);
  vltFree(startKey, __FILE__, __LINE__);
  // The walk keeps its own copy of the start key, which beginWalk frees at the end.
  startKey = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (startKey == nullptr) {
    dbErrno = 12;
    return 102;
  }
  memcpy(startKey, start, length + 1);
  partialWalk = true;
  startKeyReached = false;
  return beginWalk();
}

int bTree::walkCallback(const char* key, const void* /*data*/) {
  printf("Retrieved Key: %10s\n", key);
  return 0;
}
