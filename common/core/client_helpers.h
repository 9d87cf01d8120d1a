// Helpers shared by the client front ends.
// Incomplete: only the wildcard test of names; the default archive
// description, signal-handler installation, the encryption-key character
// check and the system-object and node-type tables are still missing.
#pragma once

// 1 when the name holds a wildcard character ('*', '?', or 0x18 and 0x19,
// the internal forms of the many- and one-character wildcards), else 0; 0
// for null.
int clmAnyWildCards(const char* name);
