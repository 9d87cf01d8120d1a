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
struct clientOptions;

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

// One reading of the server's statements, built apart from the live lists.
struct ieServerStatementStage {
  // Where the server's statements are validated: a copy of the options
  // whose include/exclude object is the staging object. The options
  // themselves when they have no include/exclude object.
  clientOptions* options = nullptr;
  inclExclObj* staged = nullptr;
  clientOptions* copy = nullptr;  // owned: the copy above, when made
};

// Prepares a stage for the options' include/exclude object: 0, or 102 (the
// stage is then empty and needs no end).
int ieBeginServerStatements(clientOptions* options, ieServerStatementStage* stage);
// With keep 1 the staged statements replace the server's in the live lists;
// with keep 0 the server's statements are dropped and the staged ones
// discarded (a reading that failed half-way applies none of its
// statements). Frees what the stage holds, the retired entries included.
void ieEndServerStatements(clientOptions* options, ieServerStatementStage* stage, int keep);
