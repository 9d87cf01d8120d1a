// The check of an access rule's object operand before the rule goes to the
// server: the operand must name something this node has stored there, a
// backup or archive object or, for backups, a volume image.
#pragma once

struct corrSTable_t;
struct fileSpec_t;
class Sess_o;

// The repository argument of a backup rule; any other value is an archive.
inline constexpr char kAccessBackup = 11;

inline constexpr int kAccessMatch = 0;
inline constexpr int kAccessUnknownFs = 1;
inline constexpr int kAccessNoMatch = 2;
inline constexpr int kAccessQueryFailed = 3;
inline constexpr int kAccessUnparsable = 4;

// "*" matches without a query. Any other operand is parsed against the
// correlation table (the API client passes its own specification in *spec)
// and queried with any object type, active and inactive, from the lowest
// date on; a file space or path with no object there is looked for among
// the images when the plug-in table and the server support them. *spec
// holds the parsed specification afterwards; the caller frees it. The
// kAccess codes.
int buValidateAccess(Sess_o* sess, char repository, fileSpec_t** spec, corrSTable_t* table,
                     char* operand);
