// The pieces of a subfile pair in a restore stream: a file backed up as a
// delta comes back as its delta and its base, each written to a temporary
// file of the subfile list's reconstruction directory; when the second has
// arrived the file is rebuilt and moved to its final place.
#pragma once

#include <cstdint>

struct RestEntry_t;
struct RestoreData_t;
struct RestorePrivObject_t;
struct RestoreSpec_t;

namespace restore {

// At an object's begin: marks rd for a piece of a pair whose list item is
// found (subfileObj, subfileDelta, dcItemP), else clears the marks.
void rsSubfileBegin(RestorePrivObject_t* o, RestoreData_t* rd, const RestEntry_t* e);
// At a no-query object's start: an object of type 9 (delta) or 10 (base)
// is a piece of the pair of baseId, found in the list or added to it; the
// marks are set as rsSubfileBegin sets them and the object's id becomes the
// base id. Another type, or no usable list, clears the marks.
void rsSubfileBeginNqr(RestorePrivObject_t* o, RestoreData_t* rd, uint8_t objType,
                       uint64_t baseId);
// True when the object in hand is a piece of a pair already rebuilt in its
// final place: nothing more of it is written.
bool rsSubfilePairDone(const RestoreData_t* rd);
// At the start of a no-query restore: the list serves it; unless restarted
// (the earlier attempt's pieces are then taken over) or sourceName is null
// (an object set's restore), the working path of its temporary files is
// drawn afresh from the source's name.
void rsSubfileNqrStart(RestorePrivObject_t* o, const char* sourceName, int restart);
// Before a piece's first write: the final file's check for the delta, then
// the piece is directed to its temporary file. 0 or the code that ends the
// object.
int rsSubfileDirect(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd);
// After a piece was written whole: records it and, with both in, rebuilds
// the file and moves it to its final place. A failure is reported with
// status 4 and marks the object failed; 0, or the answer that stops the
// restore.
int rsSubfileComplete(RestorePrivObject_t* o, RestoreData_t* rd);
// Whether the object in hand is reported restored: a plain object is; a
// piece of a pair only once the pair reached its final place, so the file
// is reported once, under its own name.
bool rsSubfileReportsRestored(const RestoreData_t* rd);
// At the end of a restore: reports the pairs left incomplete and removes
// what they left.
void rsSubfileFinish(RestorePrivObject_t* o);

// A no-query stream begins and ends reading into the subfile list; the end
// of the last stream settles the list as rsSubfileFinish does.
void rsSubfileStreamBegin(RestorePrivObject_t* o);
void rsSubfileStreamEnd(RestorePrivObject_t* o);

}  // namespace restore
