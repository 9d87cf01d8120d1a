// The compare rules of the backup walk: what to do with one object that the
// local disk, the server, or both hold, and the disposition calls they share
// (send, expire, filter a local list).
//
// Everything runs on the producer thread; the server queries inside take the
// session lock first, since consumer threads share the session.
#pragma once

#include <cstdint>

#include "common/backup/backup_request.h"

struct Attrib;
struct S_DirEntNode;
struct fileSpec_t;
struct nfDate;

// Which side of the merge one compare used up: 0 the server entry, 1 both,
// 2 the local entry.
typedef int dsTriState_t;
inline constexpr dsTriState_t kTriServer = 0;
inline constexpr dsTriState_t kTriBoth = 1;
inline constexpr dsTriState_t kTriLocal = 2;

// One step of an incremental merge. localName and localAttr are null when
// the local side is used up; serverName is null when the server side is (or
// the object is not in the disk cache). isDir is 1 for directory lists.
int CompareIncr(backupPrivObject_t* obj, backupSpec* bs, const char* localName, Attrib* localAttr,
                const char* serverName, Attrib* serverAttr, int caseSensitive, int isDir,
                dsTriState_t* tri, uint64_t serverObjId);
// The by-date rule; always uses up the local entry.
int ComparePartIncr(backupPrivObject_t* obj, backupSpec* bs, const char* localName,
                    Attrib* localAttr, const char* serverName, Attrib* serverAttr,
                    int caseSensitive, int isDir, nfDate* date, dsTriState_t* tri);
// The selective and archive rule; always uses up the local entry.
int CompareSel(backupPrivObject_t* obj, backupSpec* bs, const char* localName, Attrib* localAttr,
               const char* serverName, Attrib* serverAttr, int caseSensitive, int isDir,
               nfDate* date, dsTriState_t* tri);

// Whether one member of a group changed since the group's active version of
// it on the server (the copy-group rules of the incremental compare, without
// its name-space, group and case adjustments): *changed 1 when it did or the
// group holds no version. 0 or the query's code; takes the session lock.
int CompareFile(backupPrivObject_t* obj, fileSpec_t* spec, uint64_t groupId, Attrib* localAttr,
                int* changed);

// Queues the local object for sending under the action its type word asks
// for (spec null: the request's own): the producer's result, or 140 for a
// kind that cannot be sent.
int BackupObjToServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* serverAttr,
                      Attrib* localAttr, fileSpec_t* spec);
// Queues the expiry of one server object (spec null: the request's own).
int baDeleteObjOnServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* serverAttr,
                        fileSpec_t* spec);
// Expires a directory's direct members, fetched from the server, then the
// directory itself (spec names the directory: its path and name).
int DeleteDirOnServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* serverAttr,
                      fileSpec_t* spec);

// 1 when the name matches the walk's encoded pattern (any name without one);
// the compare is case-insensitive unless caseSensitive is 1.
int IsMatch(backupPrivObject_t* obj, const char* name, int caseSensitive);
// 0 when the object exists or is a symbolic link to nowhere, else the access
// code (104 not found, 106 access denied).
int fioCheckFileAccessExt(fileSpec_t* spec);

// A list filter: 0 keeps the entry, 144 drops it.
typedef int (*baObjFilter_t)(backupPrivObject_t* obj, Attrib* attr);
int DirFilter(backupPrivObject_t* obj, Attrib* attr);
int FileFilter(backupPrivObject_t* obj, Attrib* attr);
// Unlinks the entries the filter drops (they stay in their pool), posting
// status 68 for each: 0, or a status answer other than 140.
int FilterObjList(backupPrivObject_t* obj, S_DirEntNode** head, const char* fsName,
                  const char* path, baObjFilter_t filter);
