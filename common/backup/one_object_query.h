// The server's newest version of one directory, in a query transaction of
// its own: the backup drivers and the transaction producer's sparse tree ask
// whether a directory is on the server before they send what lies in it.
#pragma once

#include <cstdint>

#include "common/backup/backup_spec.h"

struct Attrib;
struct ServerAttrib;
struct fileSpec_t;
class Sess_o;
class groupTable_t;

// hlQryOneObj query kinds.
inline constexpr uint8_t kQryOneArchive = 10;
inline constexpr uint8_t kQryOneBackup = 11;

// Its answers beside the verbs' codes.
inline constexpr int kQryOneNotFound = 2;
inline constexpr int kQryOneGroupMember = 982;

// Asks for the directory the file specification names (kind 11: backup
// versions in objState; kind 10: archive copies with the description) of
// node and owner (null or empty: the session's own node, any owner) and
// keeps the newest answer inserted by the point-in-time date (hl_queries.h)
// in attr and srv (either may be null); the file specification takes the names
// of the answers. 0 found; 2 not found; 982 found as a member of the group
// being built (backup type 32); 2 for a type-32 request whose answers carry
// no entry of its file space's group, or a version outside the group of a
// type-31 request; a negative code when the session was lost; otherwise the
// verbs' code. Another kind answers at once after opening the transaction: 2
// for backup type 32, else 0.
int hlQryOneObj(Sess_o* sess, uint8_t kind, fileSpec_t* spec, uint8_t objState, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
                const char* description, groupTable_t* groups, dsBackType_t backupType);

namespace backup {

// The group table's lookup by file-space name: true with the group's id.
// By default the group table of the special sources answers it
// (hlGroupTableLookup); a test sets its own, and null sets the default back.
using hlGroupLookup_t = bool (*)(groupTable_t* groups, const char* fsName, uint64_t* groupId);
void hlSetGroupLookup(hlGroupLookup_t lookup);
// The default: the table's group of the file space (gtFindItem with id 0).
bool hlGroupTableLookup(groupTable_t* groups, const char* fsName, uint64_t* groupId);

}  // namespace backup
