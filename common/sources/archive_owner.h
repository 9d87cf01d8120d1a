// The owner name under which this node's archives are stored.
#pragma once

class Sess_o;

// Writes the owner (at most 64 characters and the terminator) into owner:
// the session's owner name (a non-root user's), else "root". 0; 109 for a
// null buffer.
int baDetermineArchiveOwner(Sess_o* sess, char* owner);
