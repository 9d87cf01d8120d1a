// The longest name and path the server accepts for one request, and the
// statistics of a file space written at the end of a request.
#pragma once

class Sess_o;
struct backupPrivObject_t;
struct backupSpec;

// Gives the request its name limits (kept in nameLimitsP, made on the first
// call and reused after): without server function 28 names of 256 and paths
// of 1024; with it names of 512, and paths of 8192 when the server offers
// function 40, the client function 31, the request is no archive and
// TEST_DISABLE_LONG_NAME is off, else 1024. 0; 102 out of memory; 109 for a
// null argument.
int SetNameLimits(Sess_o* sess, backupSpec* spec);

// Writes the request's file-space statistics (a request without them is
// left alone): the longest path is raised only for a longer one or after a
// whole-file-space incremental that succeeded, which also takes this run's
// counts; with server function 38 and a file-space id both go to the server
// (FSUpdEx masks 0x800 and 0x1000). Always 0.
int DumpFSStats(backupPrivObject_t* obj, backupSpec* spec);
