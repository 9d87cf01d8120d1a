// The subfile (delta) backup object dcObject: one table of 63 operations over
// the whole subfile engine (differencing and the instruction emitter, the
// client cache store, the decision and base caching) with the cache's private
// state. One object is shared by every user of a process through the anchor
// (delta_compression.h): the first user creates it and loads the cache
// database, the last one saves the database and frees it. Callers reach every
// operation through the table, and the operations reach each other through it.
//
// The engine runs only where the platform reports subfile backup supported
// (psDeltaCompressSupported); here that is only the tests' platform seam.
//
// Cache directory: ".client_cache_db" (the database), per entry with key k
// "KKKKKKKK.base" and "KKKKKKKK.meta" (8 upper-case hexadecimal digits),
// delta files ".d%.8x" and temporary raw files "tempefs.%.8x".
#pragma once

#include <cstddef>
#include <cstdint>

class Sess_o;
struct MutexDesc;

// ---- The cache records (layouts in subfile_cache_store.h) --------------------

// The database header, kept in memory (40 bytes on disk).
struct ccCacheHeader {
  uint16_t version;
  uint32_t records;
  int32_t slots;
  uint64_t cacheSize;
  uint64_t bytesUsed;
  uint32_t epoch;
  int32_t lruTop;
  int32_t lruBottom;
};

// One entry of the table; an entry with nameLen 0 is empty.
struct ccHashEntry {
  int32_t key;
  int32_t next;  // less recently used, -1 at the bottom
  int32_t prev;  // more recently used, -1 at the top
  float compression;
  uint32_t fsID;
  uint8_t type;  // kCcCachedFile or kCcBlockedFile
  uint32_t dirty;
  uint32_t baseEpoch;
  uint64_t baseSize;
  uint64_t fileBytes;
  uint16_t nameLen;
  uint32_t busy;
  char* name;  // zero-terminated, owned; null for an empty entry
};

inline constexpr uint8_t kCcCachedFile = 1;
inline constexpr uint8_t kCcBlockedFile = 2;

// Node of the file-space list; the first node is always there, fsID 0 marks
// an empty one.
struct dcFsNode {
  uint32_t fsID;
  dcFsNode* next;
};

// The pending-copy queue of byte-level differencing: a ring of 4096 entries.
struct fixupBuffer {
  uint8_t type;  // 0 add, 1 copy, 0xFF free
  uint32_t a;    // copy: base offset; add: offset in the new data
  uint32_t b;    // length
  uint32_t c;    // copy: position in the new file
};
struct fixupQueue {
  fixupBuffer* base;
  fixupBuffer* first;
  fixupBuffer* last;
  fixupBuffer* end;
};

struct dcPrivate {
  ccCacheHeader* header;
  ccHashEntry** table;  // one pointer per slot
  dcFsNode* fsList;
  uint32_t window;     // 16
  uint32_t tableSize;  // 1048576
  int dbHandle;        // -1 when closed
  MutexDesc* mutex;
  uint32_t deltaCounter;
  uint32_t tempCounter;
  char* cachePath;
  char* dbPath;
  char* deltaPrefix;
  char* tempPrefix;
  const char* baseExt;
  const char* metaExt;
};

class dcObject {
 public:
  int (*dcBlock2Delta)(dcObject*, const char* sumFile, const char* newFile, const char* deltaFile,
                       uint64_t size);
  int (*dcBlockEmitAdd)(dcObject*, uint64_t offset, uint32_t length, int newFd, int deltaFd);
  int (*ccAddFile)(dcObject*, const char* source, const char* entryName, const char* altSource,
                   uint8_t flags, uint64_t size, uint16_t attributes, uint32_t fsID, int key,
                   uint32_t* checksum);
  int (*ccAllocateHashEntry)(dcObject*, int key);
  int (*ccBaseName)(dcObject*, int key, char* name, size_t size);
  int (*ccBlockCache)(dcObject*, const char* source, const char* sumFile, uint32_t blockSize,
                      uint64_t* written);
  int (*ccBlockCopy)(dcObject*, const char* source, int key, uint64_t size, uint64_t* copied);
  void (*ccCleanHashTable)(dcObject*);
  int (*ccCopy)(dcObject*, const char* source, int key, uint64_t* copied);
  int (*ccFindKey)(dcObject*, const char* name, int* key);
  int (*ccGetFileType)(dcObject*, int key);
  int (*ccHashFile)(dcObject*, const char* file, uint32_t* checksum);
  int (*ccHashInit)(dcObject*, uint8_t mode);
  int (*ccHashValuesEqual)(dcObject*, const uint32_t* one, const uint32_t* other);
  int (*ccIsHashEntryEmpty)(dcObject*, int key);
  int (*ccMarkEntry)(dcObject*, int key, uint8_t mark);
  int (*ccMutexLock)(dcObject*, int lock);
  int (*ccNewEntry)(dcObject*, const char* name, uint64_t size, uint32_t fsID, int key);
  int (*ccNewEpoch)(dcObject*);
  int (*ccPathName2Index)(dcObject*, const char* file, int* key);
  int (*ccRemoveEntry)(dcObject*, int key);
  int (*ccRemoveFiles)(dcObject*, int key);
  int (*ccUpdateCompression)(dcObject*, uint64_t deltaSize, uint64_t fileSize, int key);
  int (*ccUpdateMetaFile)(dcObject*, int key, uint32_t* checksum);
  int (*ccVerifyMetaFile)(dcObject*, ccHashEntry* entry, uint32_t* checksum);
  int (*ccDbChangeSize)(dcObject*, uint64_t oldSize, uint64_t newSize);
  int (*ccDbLoad)(dcObject*, ccCacheHeader* header, int headerSize);
  int (*ccDbMakeConsistent)(dcObject*, ccHashEntry** entry, uint32_t* checksum);
  int (*ccDbSave)(dcObject*);
  int (*ccDbVerify)(dcObject*);
  int (*dcEmitAdd)(dcObject*, uint32_t offset, uint32_t length, const uint8_t* buffer, int fd);
  int (*dcEmitCopy)(dcObject*, uint64_t offset, uint32_t length, int fd);
  int (*dcEmitEnd)(dcObject*, int fd);
  int (*dcCacheCommand)(dcObject*, uint8_t type, uint32_t a, uint32_t b, uint32_t c,
                        const uint8_t* newData, const uint8_t* baseData, int fd, fixupQueue* q);
  int (*dcFlushFixup)(dcObject*, fixupQueue* q, const uint8_t* newData, int fd);
  int (*dcFlushFixupEntry)(dcObject*, fixupBuffer* entry, const uint8_t* newData, int fd);
  int (*dcInitFixup)(dcObject*, fixupQueue* q);
  int (*dcTerminateFixup)(dcObject*, fixupQueue* q);
  int (*ccDeleteEntries)(dcObject*, uint8_t kind, uint32_t value);
  uint32_t (*ccGetBlockSize)(dcObject*, uint64_t size);
  int (*ccGetCacheField)(dcObject*, int field, void* out);
  int (*ccGetCacheUint64)(dcObject*, int field, uint64_t* out);
  int (*ccGetDeltaFileName)(dcObject*, char* name, size_t size);
  int (*ccGetTempEfsFileName)(dcObject*, char* name, size_t size);
  ccHashEntry* (*ccGetHashEntry)(dcObject*, int key);
  uint32_t (*ccGetMappingSize)(dcObject*, uint32_t blockSize, uint64_t size);
  int (*ccIncrCacheField)(dcObject*, int field, int operation, uint64_t amount);
  int (*ccSetCacheField)(dcObject*, int field, const void* value);
  int (*ccSetHashEntry)(dcObject*, int key, ccHashEntry* entry);
  int (*ccVerifyHashEntry)(dcObject*, int key, const char* name, ccHashEntry* entry);
  int (*ccLruDestroyVictim)(dcObject*, int key, uint64_t* freed, int reallocate);
  int (*ccLruInsert)(dcObject*, int key);
  int (*ccLruMoveToTop)(dcObject*, int key);
  int (*ccLruNewStack)(dcObject*);
  int (*ccLruRemove)(dcObject*, int key);
  uint64_t (*ccLruSpaceNeeded)(dcObject*, uint64_t bytes);
  int (*ccLruStackIsValid)(dcObject*);
  int (*ccReclaim)(dcObject*, uint64_t bytes);
  int (*dcHPCPDiff)(dcObject*, const char* baseFile, const char* newFile, const char* deltaFile);
  int (*ccGetLocalName)(dcObject*, int key, uint8_t kind, char* name, size_t size);
  int (*ccGetFileSize)(dcObject*, const char* file, uint64_t* size);
  int (*ccKey2String)(dcObject*, int key, char* text, size_t size);
  uint8_t (*ccShouldDeltaEncode)(dcObject*, const char* name, int groupFlag, int* key, int* rc,
                                 uint32_t* checksum, int flag, int encrypted, uint64_t size,
                                 int dataFlag);
  dcPrivate* priv;
};

// Flags of new_dcObject: without bit 0 and bit 2 a new object reconciles the
// cache with the server's file spaces.
inline constexpr uint8_t kDcNoReconcile = 0x01;
inline constexpr uint8_t kDcFlagConsumer = 2;
inline constexpr uint8_t kDcFlagShowCache = 9;

// The object or null, *rc set: 922 no platform support, 4503 SUBFILEBACKUP
// not yes, 131 no usable anchor, 102 memory, 4500 no cache path, 4510 a new
// database cannot be made, or the load's and the reconcile's codes. A second
// user gets the same object and *rc is left as it was.
dcObject* new_dcObject(Sess_o* sess, uint8_t flags, int* rc);
// Releases one use; the last saves the database and frees the object.
void destroy_dcObject(dcObject* object);

// Fills the table (DcLoadPtrs).
void DcLoadPtrs(dcObject* object);
// Frees an object and all of its private part (its open database closed),
// without saving it and without the anchor.
void DcFreeObject(dcObject* object);

// The free forms of the slots (each slot points at the one of its name).
int dcBlock2Delta(dcObject*, const char*, const char*, const char*, uint64_t);
int dcBlockEmitAdd(dcObject*, uint64_t, uint32_t, int, int);
int ccAddFile(dcObject*, const char*, const char*, const char*, uint8_t, uint64_t, uint16_t,
              uint32_t, int, uint32_t*);
int ccAllocateHashEntry(dcObject*, int);
int ccBaseName(dcObject*, int, char*, size_t);
int ccBlockCache(dcObject*, const char*, const char*, uint32_t, uint64_t*);
int ccBlockCopy(dcObject*, const char*, int, uint64_t, uint64_t*);
void ccCleanHashTable(dcObject*);
int ccCopy(dcObject*, const char*, int, uint64_t*);
int ccFindKey(dcObject*, const char*, int*);
int ccGetFileType(dcObject*, int);
int ccHashFile(dcObject*, const char*, uint32_t*);
int ccHashInit(dcObject*, uint8_t);
int ccHashValuesEqual(dcObject*, const uint32_t*, const uint32_t*);
int ccIsHashEntryEmpty(dcObject*, int);
int ccMarkEntry(dcObject*, int, uint8_t);
int ccMutexLock(dcObject*, int);
int ccNewEntry(dcObject*, const char*, uint64_t, uint32_t, int);
int ccNewEpoch(dcObject*);
int ccPathName2Index(dcObject*, const char*, int*);
int ccRemoveEntry(dcObject*, int);
int ccRemoveFiles(dcObject*, int);
int ccUpdateCompression(dcObject*, uint64_t, uint64_t, int);
int ccUpdateMetaFile(dcObject*, int, uint32_t*);
int ccVerifyMetaFile(dcObject*, ccHashEntry*, uint32_t*);
int ccDbChangeSize(dcObject*, uint64_t, uint64_t);
int ccDbLoad(dcObject*, ccCacheHeader*, int);
int ccDbMakeConsistent(dcObject*, ccHashEntry**, uint32_t*);
int ccDbSave(dcObject*);
int ccDbVerify(dcObject*);
int dcEmitAdd(dcObject*, uint32_t, uint32_t, const uint8_t*, int);
int dcEmitCopy(dcObject*, uint64_t, uint32_t, int);
int dcEmitEnd(dcObject*, int);
int dcCacheCommand(dcObject*, uint8_t, uint32_t, uint32_t, uint32_t, const uint8_t*,
                   const uint8_t*, int, fixupQueue*);
int dcFlushFixup(dcObject*, fixupQueue*, const uint8_t*, int);
int dcFlushFixupEntry(dcObject*, fixupBuffer*, const uint8_t*, int);
int dcInitFixup(dcObject*, fixupQueue*);
int dcTerminateFixup(dcObject*, fixupQueue*);
int ccDeleteEntries(dcObject*, uint8_t, uint32_t);
uint32_t ccGetBlockSize(dcObject*, uint64_t);
int ccGetCacheField(dcObject*, int, void*);
int ccGetCacheUint64(dcObject*, int, uint64_t*);
int ccGetDeltaFileName(dcObject*, char*, size_t);
int ccGetTempEfsFileName(dcObject*, char*, size_t);
ccHashEntry* ccGetHashEntry(dcObject*, int);
uint32_t ccGetMappingSize(dcObject*, uint32_t, uint64_t);
int ccIncrCacheField(dcObject*, int, int, uint64_t);
int ccSetCacheField(dcObject*, int, const void*);
int ccSetHashEntry(dcObject*, int, ccHashEntry*);
int ccVerifyHashEntry(dcObject*, int, const char*, ccHashEntry*);
int ccLruDestroyVictim(dcObject*, int, uint64_t*, int);
int ccLruInsert(dcObject*, int);
int ccLruMoveToTop(dcObject*, int);
int ccLruNewStack(dcObject*);
int ccLruRemove(dcObject*, int);
uint64_t ccLruSpaceNeeded(dcObject*, uint64_t);
int ccLruStackIsValid(dcObject*);
int ccReclaim(dcObject*, uint64_t);
int dcHPCPDiff(dcObject*, const char*, const char*, const char*);
int ccGetLocalName(dcObject*, int, uint8_t, char*, size_t);
int ccGetFileSize(dcObject*, const char*, uint64_t*);
int ccKey2String(dcObject*, int, char*, size_t);
uint8_t ccShouldDeltaEncode(dcObject*, const char*, int, int*, int*, uint32_t*, int, int, uint64_t,
                            int);

// Cache field numbers of ccGetCacheField and its kin.
enum ccCacheFieldNo : int {
  kCcFieldDbHandle = 2,
  kCcFieldDbPath = 3,
  kCcFieldCachePath = 6,
  kCcFieldBytesUsed = 8,
  kCcFieldSlots = 9,
  kCcFieldEpoch = 10,
  kCcFieldRecords = 11,
  kCcFieldCacheSize = 12,
  kCcFieldLruBottom = 13,
  kCcFieldLruTop = 14,
  kCcFieldVersion = 15,
  kCcFieldHeader = 16,
  kCcFieldHeaderSize = 17,
  kCcFieldWindow = 18,
  kCcFieldTableSize = 19,
  kCcFieldTable = 21,
  kCcFieldFsList = 22,
};

// Kinds of ccDeleteEntries.
inline constexpr uint8_t kCcDeleteFsID = 23;
inline constexpr uint8_t kCcDeleteKey = 24;
inline constexpr uint8_t kCcDeleteAll = 25;
