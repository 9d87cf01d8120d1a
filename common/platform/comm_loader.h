// The communication method loader: which methods exist on this platform and
// which functions implement each of them.
//
// Methods 1 (TCP/IP), 3 (shared memory), 5 (in-process queue) and 6 (TCP/IP
// over IPv6). Every other number, 2 (named pipe) among them, is refused with
// 156; the named-pipe functions are called directly by the trace listener.
// Method 2 is loaded only while a test has turned the journal road on
// (journal_seam.h).
#pragma once

#include <cstdint>

struct Comm_p;

// Fills the object's method table for the method and stores its number.
// The first load of a method in the process registers the method's terminate
// and init hooks and runs the init hook, all under the communication mutex,
// so that two threads loading a method at once initialise it once; its
// result is returned, and a failed initialisation leaves no init hook behind,
// so that the next load tries again. Later loads return 0. Any other method:
// every slot emptied, the method number untouched, 156.
int commLoad(Comm_p* comm, uint16_t method);

// Fills the object's method table for the method and stores its number,
// without the hooks or the communication mutex: for objects of a method that
// is initialised already, made on threads that the method's own
// initialisation or termination may be waiting for. 0, or 156 as commLoad.
int commFillMethodTable(Comm_p* comm, uint16_t method);
