// A management class added to the active policy set of the catalogue: the
// default class's settings and, for each copy group named, the default
// class's group of that kind with the destination given.
#pragma once

#include <string>

struct sqlite3;

namespace server {

// kCatOk; kCatExists for a name the set holds; kCatFailed (why in *error).
// backupDest and archiveDest may be null: the class has no such group.
int defineClassRows(sqlite3* db, const std::string& name, const char* backupDest,
                    const char* archiveDest, std::string* error);

}  // namespace server
