// The columns of an object row and their reading, shared by the two halves
// of the object store.
#pragma once

#include <cstdint>
#include <string>

#include "standins/server/subfile_bases.h"

struct sqlite3;
struct sqlite3_stmt;

namespace server {

struct ObjectRecord;
struct ObjectQuery;

// The select list of every object read, in readObjectRow's order. It reads
// from "objects" (the table, or another of its rows under that name) joined
// by objectPlaces() to where each object's data lies.
const char* objectColumns();
const char* objectPlaces();
void readObjectRow(sqlite3_stmt* stmt, ObjectRecord* record);
// The statement a query runs, its parameters unbound (the store binds them).
std::string objectQuerySql(const ObjectQuery& query);
// A query in media order runs as two statements: the matched rows' ids and
// places alone, in no order (the store sorts them in memory, where a sort
// of whole rows would make the first answer wait for every row), then each
// row by its id, in the sorted order, with the query's select list.
std::string objectMediaKeysSql(const ObjectQuery& query);
std::string objectRowByIdSql(const ObjectQuery& query);
// Whether the store runs the query so (a query of one id, of a leader's
// members or of a backup set runs as one statement).
bool sortsPlacesInMemory(const ObjectQuery& query);

// The statements a commit runs for each backup insert: the inactive versions
// of one object, newest first, and the inactivation of its active version.
inline constexpr const char* kInactiveVersionsSql =
    "SELECT obj_id FROM objects WHERE node_id = ? AND fs_id = ? AND repository = 11 AND "
    "obj_type = ? AND hl = ? AND ll = ? AND state = 2 AND " VLT_SUBFILE_KEPT_BASES
    " ORDER BY inactivated_at DESC, obj_id DESC";
// Whether a backup name has any version at all (any type, any state): an
// insert of a name never stored before has nothing to inactivate or trim.
// The file-space index holds every column named here, so the planner would
// take it as covering and walk the whole file space for each name: the
// name index finds the name's few rows instead.
inline constexpr const char* kNameHasVersionsSql =
    "SELECT 1 FROM objects INDEXED BY objects_by_name WHERE node_id = ? AND repository = 11 "
    "AND hl = ? AND ll = ? AND fs_id = ? LIMIT 1";
inline constexpr const char* kInactivateSql =
    "UPDATE objects SET state = 2, inactivated_at = ? WHERE node_id = ? AND fs_id = ? AND "
    "repository = 11 AND obj_type = ? AND hl = ? AND ll = ? AND state = 1";
// The groups an object is a member of, in no order: the few rows of one
// member are put in leader order after they are read, where an ORDER BY
// would build a sorter for every object asked about.
inline constexpr const char* kMemberGroupsSql =
    "SELECT group_type, leader_id FROM object_groups WHERE member_id = ?";

// Sets expires_at of the archive copies that match `where` (a condition on
// the objects table whose one parameter ?1 takes value) from the rules of
// their copy groups: RETVER days from the insert under CREATION; under
// EVENT the later of RETVER days from the first event and RETMIN days from
// the insert, and never before an event. 0 is "does not expire".
int refreshArchiveExpiry(sqlite3* db, const char* where, int64_t value);

}  // namespace server
