// Subfile backup on the server: a node granted it (--subfile-backup) sends a
// changed file as a delta (object type 9) against a base, a whole version of
// the file it sent before with a 32-byte recognition token (the checksum of
// the client's cached copy). The server keeps the token of every base; a
// delta's insert carries the same token and is stored against the newest
// base of its name with that token: its group type is 1 (delta) and its
// group object id the base's id. A base a delta refers to is kept while the
// delta is, whatever the version rules say of it.
//
// Table subfile_bases (in the catalogue): obj_id of the base, token (BLOB).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace server {

struct ObjectRecord;

// Sign-on answer byte 17 (the session's subfile setting): 2 grants subfile
// backup, 0 refuses it.
inline constexpr uint8_t kSubfileGranted = 2;
inline constexpr uint8_t kSubfileRefused = 0;

inline constexpr uint8_t kObjectTypeDelta = 9;
// The base of a delta, as the no-query restore stream announces it.
inline constexpr uint8_t kObjectTypeBase = 10;
inline constexpr uint8_t kGroupTypeDelta = 1;
inline constexpr size_t kRecogTokenLength = 32;
// The vote reason for a delta whose token names no base the server keeps:
// the client sends the file whole again.
inline constexpr uint8_t kAbortSubfileToken = 44;

// True for a stored delta (type 9, group type 1, a base id).
bool isStoredDelta(const ObjectRecord& r);

// Inside a commit: records the token of a whole file version (r's id set),
// or, for a delta, finds its base and points r's group fields at it. 0, or
// a catalogue code; *noBase is set for a delta whose token names no base.
int subfileBeforeInsert(sqlite3* db, ObjectRecord* r, const std::string& token, bool* noBase);
int subfileAfterInsert(sqlite3* db, const ObjectRecord& r, const std::string& token);

// The SQL condition on a row of objects (not aliased) that leaves out the
// bases a stored delta still refers to, for the statements that trim or
// expire inactive versions. A delta is a version of its base's name, so the
// look-up searches the name index.
#define VLT_SUBFILE_KEPT_BASES                                                           \
  "NOT EXISTS (SELECT 1 FROM objects d WHERE d.node_id = objects.node_id AND "           \
  "d.fs_id = objects.fs_id AND d.repository = 11 AND d.obj_type = 9 AND "                \
  "d.hl = objects.hl AND d.ll = objects.ll AND d.group_type = 1 AND "                    \
  "d.group_obj_id = objects.obj_id)"

// A delta is a version of a file: the kind an object's type counts as in
// the file-space index and in a query for files (type 9 counts as 1). The
// index holds this expression; a statement searches it by the same text.
#define VLT_FILE_KIND "(CASE obj_type WHEN 9 THEN 1 ELSE obj_type END)"

// A delta and a whole version are versions of one file: the type whose
// active version an insert of this type inactivates beside its own, or 0.
inline uint8_t siblingFileType(uint8_t objType) {
  return objType == 1 ? kObjectTypeDelta : objType == kObjectTypeDelta ? 1 : 0;
}

}  // namespace server
