// File-space registration and update: a local file system becomes a file
// space of the server (FSAdd), its type, capacity and occupancy are kept up
// to date (FSUpd), backup dates are recorded after a backup, old multibyte
// file spaces are renamed for their Unicode successors, and a specification's
// file system is checked to be mounted before work starts.
//
// fsPrepareFilespace ties the client correlation table, the server
// correlation table and the file specification together: it is what the backup
// drivers call for each specification.
//
// Every function runs on the thread that owns the session; the tables take
// their own locks.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct fileSpec_t;
struct fioStatFSInfo;
struct fileSpaceInfo_t;
struct corrCTable_t;
struct corrSTable_t;
struct _CorrCInfo;
struct corrSInfo_t;

// The Unicode rename decision for one file space.
enum fsRenameState_t : int {
  FSRS_NONE = 0,
  FSRS_NEVER_PROMPT_1 = 1,  // 1 and 2: never prompt again
  FSRS_NEVER_PROMPT_2 = 2,
  FSRS_SERVER_NO_RENAME_NOW = 3,
  FSRS_RENAME_4 = 4,        // 4 to 6: rename the old file space, add a Unicode one
  FSRS_RENAME_5 = 5,
  FSRS_RENAME_6 = 6,
  FSRS_PROMPT = 7,
  FSRS_SKIP = 8,
  FSRS_MB_NO_RENAME = 9,    // multibyte file space, the client chose no rename
  FSRS_MB_CHECK = 10,       // multibyte file space, check before renaming
  FSRS_UNICODE = 11,        // already a Unicode file space
  FSRS_NON_INTERACTIVE = 12,
};

// Update kinds of FSUpd that registration sends beside the single fields of
// fs_verbs.h: the full update (type left alone) and the full update that
// also replaces the server's "UNKNOWN" type.
inline constexpr uint16_t kFsUpdFull = 0x00E4;
inline constexpr uint16_t kFsUpdFullWithType = 0x00E6;
inline constexpr uint16_t kFsUpdRenameNeverPrompt = 0x0200;
inline constexpr uint16_t kFsUpdRenameForUnicode = 0x0201;

// Return codes of this module beside the verbs' and the platform's.
inline constexpr int kFsRegRcNoMemory = 102;
inline constexpr int kFsRegRcBadKind = 113;
inline constexpr int kFsRegRcNotFound = 124;
inline constexpr int kFsRegRcFsMissing = 133;
inline constexpr int kFsRegRcProtocol = 136;
inline constexpr int kFsRegRcUnicodeDisabled = 57;
inline constexpr int kFsRegRcBadFsInfo = 289;
inline constexpr int kFsRegRcBadApiFsInfo = 918;
inline constexpr int kFsRegRcNotLocal = 3007;
inline constexpr int kFsRegRcDriveNotRemote = 3008;
inline constexpr int kFsRegRcDuplicateName = 600;
inline constexpr int kFsRegRcNoLabel = 601;

// Registers the file space named by info->fsName or brings it up to date
// (the Algorithms' steps); info's buffers are filled from the server's
// answer. Sets the file specification's fsID, fsServerCorr, fsCsType and
// bIsMacHfsFS. 0; 57 under TEST_DISABLEUNICODEFLAG (nothing sent); 136 when
// the server lists more than the one file space asked for or a type longer
// than info's buffer; 289 (918 for an "API:" type) when an existing file
// space carries an information block of another size than 8; else the
// platform's or the verbs' code.
int fsCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, fileSpec_t* spec);
// The same for a virtual mount point whose information is given: a 16-byte
// information block, no HFS name, update kind 0xE4 only; sets only the
// specification's fsID and fsCsType.
int virtualFSCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, fileSpec_t* spec,
                      fioStatFSInfo* statInfo);

// Prepares the file specification's file space for a backup: finds or adds the
// client entry, runs the cluster and drive checks, names the server file
// space into fsNameOut (1025 bytes) and registers it once per client entry.
// 0; 3007 for a file system the platform cannot describe; 3008, 3018 to
// 3024, 600, 601 from the checks; 124 when the server table lacks the id;
// -1 (message 7531) for a snapshot root of tsaType 6 or 8 with a target
// service; else the tables' codes.
int fsPrepareFilespace(Sess_o* sess, corrCTable_t* ct, corrSTable_t* st, fileSpec_t* spec,
                       char* fsNameOut, char* opName);
// Sets the file specification's fsCsType and fsID from the server entry (taken
// from st by fsID, else by fs, when entry is null) and points *fsNameOut at
// its name. 0 (also for no table), 2 for an entry without id.
int fsPrepareFilespaceForRestore(Sess_o* sess, corrSTable_t* st, corrSInfo_t* entry, fileSpec_t* spec,
                                 char** fsNameOut);

// Sends FSUpd of kind for the file space; with dateOut, reads the date the
// kind recorded back from the server (0x400: minus infinity). A kind that
// records no date gives 113 (message 21615) before anything is sent.
int fsIncrDateUpdate(Sess_o* sess, uint32_t fsID, char* fsName, uint16_t kind, nfDate* dateOut);

// The single updates: each finds the file space first (without, then with
// the Unicode flag) and requires the end of the answers (else 136).
// fsNameUpdate: 124 when the file space found under name is not fsID.
int fsNameUpdate(Sess_o* sess, uint32_t fsID, char* name);
// 133 when neither fsName nor macHfsFsName is found.
int fsTypeUpdate(Sess_o* sess, char* fsName, char* newType, char* macHfsFsName);
// 133 when fsName is not found.
int fsDirDelimiterUpdate(Sess_o* sess, char* fsName, char delimiter);
// Not available on this platform: message 21626 traced, 131.
int fsDriveUpdate(Sess_o* sess, uint32_t fsID, char* fsName, char driveLetter);
// No labels here: 0, label untouched.
int fsGetLabel(char* name, char* label);

// Renames a label-named file space to the file specification's name when the
// server has it under the label (message 1053, or 1054 when the rename
// fails). 0, 136 for more than one answer, 102 when a message cannot be made.
int fsNameMigrate(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* statInfo);
// Moves the lower-case name of a virtual mount point onto its most recently
// backed-up case variant; the other variants become "<name>_save_NN".
int fsNameMigrateVMP(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* statInfo);

// The client's Unicode rename decision (12 unless the session is Unicode
// enabled and not an API session). 102 without session, state or options.
int fsGetFsRenameState(Sess_o* sess, fsRenameState_t* state);
// The server file space of the file specification and its rename state (fills
// st from the server). 102 for a missing argument.
int fsGetFsRenameId(Sess_o* sess, fileSpec_t* spec, uint32_t* fsIdOut, corrSTable_t* st,
                    int* found, fsRenameState_t* state);
// Sends FSUpd of kind (0x200 or 0x201) with name. 0 for id 0 or a session
// that is not Unicode enabled; 102 without session.
int fsUpdFsRenameState(Sess_o* sess, uint16_t kind, uint32_t fsID, char* name);
// Applies a decision: 1, 2 never prompt again; 4 to 6 rename the old file
// space to a free name; others nothing. 102 for a missing argument.
int fsUpdFilespace(Sess_o* sess, fileSpec_t* spec, uint32_t fsID, corrSTable_t* st,
                   fsRenameState_t state);
// A name for the old file space that st does not hold: name + "_OLD", then
// name + "_OLD0", "_OLD1", ... (before a final '/'). out holds 1025 bytes;
// 102 for a missing argument.
int fsPrepareNewFsName(char* out, char* name, corrSTable_t* st);
// The rename state a prompt answer stands for.
fsRenameState_t fsSwitchRcToFsrs(int rc);

// 0 when the file specification's file system is in the client table and answers
// the platform; 109 for a null specification; 124 (message 1088) when it is
// not in the table; 102 when a table cannot be made; else the platform's
// code, logged by code. A table is built (and deleted) when ct is null.
int fsCheckAvailability(fileSpec_t* spec, corrCTable_t* ct, uint16_t queryType, int followLinks);

namespace files {

// Seams for tests: what registration asks of the session and the platform.
// A null member keeps the real call; fsSetRegisterSeams(nullptr) restores
// them all.
struct fsRegisterSeams {
  int (*unicodeEnabled)(Sess_o* sess);                          // sessIsUnicodeEnabled
  int (*statFS)(fileSpec_t* spec, fioStatFSInfo* info);         // fioStatFS
  int (*virtualStatFS)(fileSpec_t* spec, fioStatFSInfo* info);  // virtual mount points
};
void fsSetRegisterSeams(const fsRegisterSeams* seams);

}  // namespace files
