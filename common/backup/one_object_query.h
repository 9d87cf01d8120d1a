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
// keeps the newest answer in attr and srv (either may be null). 0 found; 2 not found; 982 found as a
// member of the group being built (backup type 32); 2 for a version outside
// the group of a type-31 request; a negative code when the session was lost;
// otherwise the verbs' code. Another kind answers at once after opening the
// transaction: 2 for backup type 32, else 0.
// Least form: the point-in-time date and the group table's lookup (and with
// it the answer 982) come with the high-level server queries; a type-32
// request finds no group yet.
int hlQryOneObj(Sess_o* sess, uint8_t kind, fileSpec_t* spec, uint8_t objState, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
                const char* description, groupTable_t* groups, dsBackType_t backupType);
