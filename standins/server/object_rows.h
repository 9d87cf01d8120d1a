// The columns of an object row and their reading, shared by the two halves
// of the object store.
#pragma once

struct sqlite3_stmt;

namespace server {

struct ObjectRecord;

// The select list of every object read, in readObjectRow's order.
const char* objectColumns();
void readObjectRow(sqlite3_stmt* stmt, ObjectRecord* record);

}  // namespace server
