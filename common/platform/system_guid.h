// The host's machine GUID for the system-information record.
#pragma once

// Clears the 16 output bytes and reads the machine GUID file; when the file
// is missing or damaged (231628950) a new GUID is generated, written and read
// back. 0, or the first failing code (231628951 when the file cannot be
// written).
int psGetGuid(unsigned char* guid);
