// The owner name under which this node's archives are stored.
#pragma once

class Sess_o;

// Writes the owner (at most 64 characters and the terminator) into owner:
// 0.
int baDetermineArchiveOwner(Sess_o* sess, char* owner);
