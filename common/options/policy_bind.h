// Management-class binding: whether an object takes part in the function in
// progress (the include/exclude statement walk), which management class and
// copy group it is bound to, and which statement decided it (the preview).
//
// The answers go into the object's attribute record: boundClass, mgmtClass,
// copyGroup, inclExcl (0 excluded, 1 included by a statement, 2 implicitly
// included, 4 implicitly excluded) and ruleKind (the low three bits of the
// deciding statement's source tag, written only when inclExcl is not 2).
//
// Statements and classes are read through the policy object. Every walk of a
// statement list holds the lists' walkLock shared for that walk only, so no
// function here may be called by a thread that already holds it.
//
// Special characters and case are chosen on every call: the NAS function
// (kCliFuncNas) matches with set 24 and ignores case; every other function
// matches with set 12 and the case rule of the object's file system.
#pragma once

#include <cstddef>
#include <cstdint>

struct Attrib;
struct S_mclass;
struct policyObject_t;

// The function in progress, as far as binding tells functions apart; any
// other value binds as a generic function (only INCLUDE and EXCLUDE apply).
enum cliFuncState_t : int {
  kCliFuncBackup = 0,         // selective backup: generic, .BACKUP and .FILE apply
  kCliFuncIncrBackup = 1,     // incremental backup; the BACKMC class overrides
  kCliFuncBackupGeneric = 2,  // backup where only INCLUDE and EXCLUDE apply
  kCliFuncArchive = 3,        // generic INCLUDE, .ARCHIVE; the ARCHMC class overrides
  kCliFuncArchiveType = 4,    // other archive functions: generic; ARCHMC overrides
  kCliFuncRestore = 5,        // the preview asks EXCLUDE.RESTORE only
  kCliFuncSpaceMgmt = 7,      // generic, .SPACEMGMT and the implicit excludes
  kCliFuncImage = 14,         // image functions: only INCLUDE.IMAGE, EXCLUDE.IMAGE
  kCliFuncImageIncr = 15,
  kCliFuncNas = 17,           // generic, INCLUDE.FS.NAS, EXCLUDE.FS.NAS
  kCliFuncImageOther = 21,
  kCliFuncGroupFull = 25,     // group members: excludes never exclude
  kCliFuncGroupIncr = 26,
  kCliFuncGroupOther = 27,
  kCliFuncBackupOther = 32,   // counted as a backup by pbIsConsideredExcluded
};

// Object types of pbFileBind besides 0 (a file or directory entry).
inline constexpr uint32_t kPbObjFile = 0;
inline constexpr uint32_t kPbObjNoStatement1 = 0x20;  // no statement applies
inline constexpr uint32_t kPbObjNoStatement2 = 0x40;
inline constexpr uint32_t kPbObjSystemState1 = 0x800;
inline constexpr uint32_t kPbObjSystemState2 = 0x4000000;
inline constexpr uint32_t kPbObjSystemState3 = 0x8000000;
// The system-object type of an INCLUDE.SYSTEMOBJECT statement for every type.
inline constexpr uint32_t kPbSysObjAll = 0x80000000u;

// The object-flag bits the walk reads (the attribute record's type word).
inline constexpr uint16_t kPbPlacementMask = 0x0038;
inline constexpr uint16_t kPbPlacementSymLink = 0x0010;
inline constexpr uint16_t kPbVirtualFsBits = 0x0600;  // both set: a virtual file system's object

// Binds a file or a system object (objectType 0 for files) named name (its
// full path) and fills the attribute fields; bypass 1 makes every matching
// exclude count as an implicit include. A null policy binds to no class; a
// null attrib or name does nothing. Binding never fails.
void pbFileBind(policyObject_t* policy, const char* name, Attrib* attrib,
                cliFuncState_t funcState, uint32_t objectType, int bypass);
// Binds a directory to the directory class (the archive directory class for
// archive functions): state 2, or state 0 and numbers 0 without such a class.
void pbDirBind(policyObject_t* policy, Attrib* attrib, cliFuncState_t funcState);
// As pbDirBind; for the other functions, with a class, the state and the
// decision source are fioCheckDirExclude's answer for the name (0 excluded,
// 3 not excluded), objectType being passed through to it.
void pbDirBindWithName(policyObject_t* policy, const char* name, Attrib* attrib,
                       cliFuncState_t funcState, uint32_t objectType);
// 1 when the object must be skipped: excluded, or its class lacks the copy
// group the function needs; else 0 (also for a null record).
int pbIsConsideredExcluded(const Attrib* attrib, cliFuncState_t funcState);

// The text of the statement that decides the file for the function (for
// example EXCLUDE.BACKUP "/tmp/*") into out (outSize bytes, cut to fit) and
// its source tag into *sourceTag: 1. When none decides, out and *sourceTag
// are left as they were: 0. objectFlags is the attribute record's type word.
int pbGetIEFilePattern(policyObject_t* policy, const char* name, cliFuncState_t funcState,
                       uint8_t fsType, uint16_t objectFlags, char* out, size_t outSize,
                       uint32_t* sourceTag);
// The same for a directory and the EXCLUDE.DIR statements:
// EXCLUDE.DIR "pattern".
int pbGetIEDirPattern(policyObject_t* policy, const char* name, cliFuncState_t funcState,
                      uint8_t fsType, uint16_t objectFlags, char* out, size_t outSize,
                      uint32_t* sourceTag);

// The statement walk of pbFileBind: the include/exclude state of the object,
// its class in *mc (null when none) and the deciding statement's source tag
// in *source (untouched when no statement decided).
uint32_t IncludeObj(policyObject_t* policy, const char* name, uint8_t fsType,
                    cliFuncState_t funcState, uint32_t objectType, uint16_t objectFlags,
                    int bypass, S_mclass** mc, uint32_t* source);
// The INCLUDE.SIZE binding of pbFileBind, for functions 0 to 3 (archive
// asks for the archive copy group, the others the backup one): the first statement matching the name whose threshold the size reaches and
// whose class has the function's copy group binds the object; a class
// without it gives message 7500 and the walk goes on. The state is kept.
void IncludeSizeObj(policyObject_t* policy, const char* name, Attrib* attrib,
                    cliFuncState_t funcState);
