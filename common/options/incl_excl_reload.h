// Replacing the server's include/exclude statements of a live object.
//
// The server's statements are those that came from its client option set:
// source tag 1, or validated with source byte 2 (server) or 4 (server, with
// force). A session that reads the option set again builds the new
// statements apart, in a staging object no other thread can see, and only
// then swaps them in: with the live object's walkLock held exclusively it
// takes the old server statements out of every list and links the new ones
// at the heads, where the server's statements belong. The old entries are
// freed after the lock is released, when no walk can hold them any more.
#pragma once

class inclExclObj;

// Under live's walkLock held exclusively: moves every server statement of
// each of live's lists (file, alternate file, size, directory, file-space,
// alternate directory) to the tail of the same list of retired, in their
// order, and links each list of staged, as it stands, in front of the same
// list of live; staged's lists are left empty. An EXCLUDE.RESTORE among the
// staged statements sets live's restore-exclude flag. Freeing retired (and
// staged) is the caller's, once this has returned.
void ieSwapServerStatements(inclExclObj* live, inclExclObj* staged, inclExclObj* retired);

// True for an entry that came from the server's client option set.
bool ieIsServerStatement(unsigned optSource, unsigned sourceTag);
