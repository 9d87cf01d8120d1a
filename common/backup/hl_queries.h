// High-level server queries: each runs one whole query conversation in a
// transaction of its own on a signed-on session that is not inside one, and
// keeps the one version it wants or collects the answers into the caller's
// list or the browse tree.
//
// Results: 0; 2 nothing matched (where a function says so); 906 when the
// server lacks the function (before anything is sent); 101 stopped by the
// user; 102 out of memory; otherwise the verb's or parser's code.
//
// The point-in-time date and the browse tree are one per process: the front
// ends run one browse or one point-in-time operation at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/backup/backup_spec.h"
#include "common/core/dates.h"

class DccStatusOutput;
class Sess_o;
struct Attrib;
struct LinkedList_t;
struct ServerAttrib;
struct fileSpec_t;
struct policyObject_t;

// ---- Point in time --------------------------------------------------------------
// While a date is set, the object and directory queries pass over server
// versions inserted after it. The caller keeps the date alive until it
// clears it.
void hlSettoDate(nfDate* date);
void hlResettoDate(nfDate* date);  // the argument is not read
// The date in force, or null.
const nfDate* hlGettoDate();

// ---- One object -----------------------------------------------------------------
// (hlQryOneObj, the newest directory version: one_object_query.h.)

// The newest backup version of any object type.
int hlQryOneBackObj(Sess_o* sess, fileSpec_t* spec, uint8_t objState, const char* node,
                    const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv);
// The first active version that belongs to the group; 2 when none does.
int hlQryOneGroupObj(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                     uint64_t groupId, Attrib* attr, ServerAttrib* srv);

// ---- Browsing ----------------------------------------------------------------------
// Room of the callers' path buffers: a local path of 1,024 bytes; a server
// path of the longest path and name a query answer carries.
inline constexpr size_t kHlClntPathRoom = 1025;
inline constexpr size_t kHlServPathRoom = 8192 + 512 + 1;

// Every directory of a local file space, one per call, depth first: the path
// that holds the entry (path, kHlClntPathRoom bytes), its name and its
// attributes (null for a node inserted without). The first call also gives
// the number of directories; the next ones the entry's depth and whether it
// has no subdirectories. 121 after the last (the tree is then gone).
int hlGetFirstClntSubDir(policyObject_t* policy, const char* fsName, char* path, char** name,
                         Attrib** attr, int* count, char* unused1, char* unused2);
int hlGetNextClntSubDir(char* path, char** name, Attrib** attr, int* depth, int* leaf);
// The same over the directories the server knows below dir (in: where the
// queries start; out: the path that holds the first entry); dir and path
// hold kHlServPathRoom bytes.
int hlGetFirstServSubDir(Sess_o* sess, int kind, uint32_t fsId, uint8_t objState, char* dir,
                         char** name, Attrib** attr, ServerAttrib** srv, int* count,
                         const char* node, const char* owner, nfDate* pit, uint8_t csType);
int hlGetNextServSubDir(char* path, char** name, Attrib** attr, ServerAttrib** srv, int* depth,
                        int* leaf);
// The workers that fill a tree.
struct PrivDirTree;
int hlGetClntSubDir(policyObject_t* policy, PrivDirTree* tree, const char* fsName, char* path);
int hlGetServSubDir(PrivDirTree* tree, Sess_o* sess, int kind, uint32_t fsId, const char* dir,
                    uint8_t objState, const char* node, const char* owner, nfDate* pit,
                    uint8_t csType);

// ---- Descriptions and backup sets ------------------------------------------------
// One description, allocated with its strings in one block: from the pool
// when the caller gave one (then the list needs no destructor), else from
// the tracked heap (free with hlDescrEntryDestructor).
struct hlDescrEntry_t {
  char* description;
  char* fsName;       // empty for object-set descriptions
  uint32_t fsId;      // 1 for object-set descriptions
  char* owner;
  nfDate insDate;
  uint8_t extra;      // the answer's code-set byte; the description version of an object set
  uint8_t isUnicode;  // archive descriptions: a Unicode session and a UCS-2 file space
};
void hlDescrEntryDestructor(void* entry);

// The archive descriptions matching the pattern (server function 6).
// confirmMode 1 answers the server's Confirm requests yes, another mode no
// (then 907). caseGiven 0: the code-set choice is the session's.
int hlQryUniqueArchDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                         const char* node, const char* owner, int confirmMode, int caseGiven,
                         uint8_t csByte);
// The object-set descriptions (server function 10).
int hlQryUniqueObjDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                        const char* node, const char* owner, uint8_t objSetType,
                        const char* volumeName, uint8_t mountChoice, DccStatusOutput* output);
// Object type 8 asks for backup-set descriptions, any other for archive ones.
int hlQryUniqueDescription(Sess_o* sess, LinkedList_t* list, int pool, const char* pattern,
                           const char* node, const char* owner, int confirmMode, uint8_t objType,
                           const char* volumeName, uint8_t mountChoice, int caseGiven,
                           uint8_t csByte, DccStatusOutput* output);
// unique = 1 when exactly one archive description matches.
int hlIsDescriptionUnique(Sess_o* sess, const char* description, const char* node,
                          const char* owner, int confirmMode, int* unique);

// (hlQryBackupSet: backup_set_query.h.)

namespace backup {

// Answers the server's question for a backup set's volume (4200, 4201 or
// 4202): for 4200 the mount choice is sent as it is; for the others output
// asks the user and the choice becomes 2 (mounted) or 1. 0, 102, 131 without
// an output where the user must be asked, or the send's code.
int hlAnswerVolume(Sess_o* sess, int question, const char* volumeName, uint8_t* mountChoice,
                   DccStatusOutput* output);

// Whether the session is Unicode-enabled; tests put their own answer in, null
// puts the session's back.
using hlUnicodeSession_t = int (*)(Sess_o* sess);
void hlSetUnicodeSession(hlUnicodeSession_t answer);

}  // namespace backup

// ---- Archive change --------------------------------------------------------------
// One archive update in its own transaction: 0, or the reason of an abort vote.
int hlArchUpdObj(Sess_o* sess, uint16_t updKind, uint8_t updByte, uint64_t objId,
                 const char* text, const uint8_t* objInfo, uint16_t objInfoLen,
                 const char* text2, uint8_t csType);
