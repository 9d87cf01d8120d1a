// The pieces of a subfile pair in a restore stream: a file backed up as a
// delta comes back as its delta and its base, each written to a temporary
// file of the subfile list's reconstruction directory; when the second has
// arrived the file is rebuilt and moved to its final place.
#pragma once

struct RestEntry_t;
struct RestoreData_t;
struct RestorePrivObject_t;
struct RestoreSpec_t;

namespace restore {

// At an object's begin: marks rd for a piece of a pair whose list item is
// found (subfileObj, subfileDelta, dcItemP), else clears the marks.
void rsSubfileBegin(RestorePrivObject_t* o, RestoreData_t* rd, const RestEntry_t* e);
// Before a piece's first write: the final file's check for the delta, then
// the piece is directed to its temporary file. 0 or the code that ends the
// object.
int rsSubfileDirect(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd);
// After a piece was written whole: records it and, with both in, rebuilds
// the file and moves it to its final place. A failure is reported with
// status 4 and marks the object failed; 0, or the answer that stops the
// restore.
int rsSubfileComplete(RestorePrivObject_t* o, RestoreData_t* rd);
// At the end of a restore: reports the pairs left incomplete and removes
// what they left.
void rsSubfileFinish(RestorePrivObject_t* o);

}  // namespace restore
