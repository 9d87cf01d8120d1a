/*
 * Decides whether an object takes part in a backup, archive or similar function and which
 * management class it gets, and stores both in its Attrib. For files, a Walk locks the statement
 * lists for reading and goes through them in list order until a statement of the right kind
 * matches. pbFileBind turns that answer into attributes, lets override classes replace the class,
 * and finally runs the size statements, which may replace it again. Directories take their class
 * from override records and are tested separately. The pattern queries repeat a walk to report the
 * deciding statement as text.
 */
#include "common/options/policy_bind.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/shared_buffer.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"
#include "common/options/policy_object.h"

namespace {

// The answers of a walk, also stored in the attribute record through a mask of 7. A new state must
// therefore fit in three bits, as 0, 1, 2 and 4 do.
constexpr uint32_t kStateExcluded = 0;
constexpr uint32_t kStateIncluded = 1;
constexpr uint32_t kStateImplicitInclude = 2;
constexpr uint32_t kStateImplicitExclude = 4;
constexpr uint8_t kFsDfs = 7;  // file-system type whose statements are the DFS lists

bool isImage(int f) { return f == kCliFuncImage || f == kCliFuncImageIncr || f == kCliFuncImageOther; }
// A range test, so the group function numbers must stay next to each other with these two at the
// ends.
bool isGroup(int f) { return f >= kCliFuncGroupFull && f <= kCliFuncGroupOther; }
bool isArchive(int f) { return f == kCliFuncArchive || f == kCliFuncArchiveType; }

// Whether an include of statement function fn decides for function state f.
bool includeApplies(uint8_t fn, int f) {
  switch (fn) {
    // An include of kind all also decides for an archive, whereas an exclude of kind all does not,
    // as excludeApplies shows.
    case kIEFuncAll: return !isImage(f);
    case kIEFuncBackup:
    case kIEFuncFile: return f == kCliFuncBackup || f == kCliFuncIncrBackup || isGroup(f);
    case kIEFuncArchive: return f == kCliFuncArchive;
    case kIEFuncNas: return f == kCliFuncNas;
    case kIEFuncImage: return isImage(f);
    // Kinds without a case, such as the symbolic link one, are passed over here; symlinkStep
    // handles those on its own.
    default: return false;
  }
}

// Whether an exclude of statement function fn excludes for function state f
// (the implicit space-management exclude aside).
bool excludeApplies(uint8_t fn, int f) {
  switch (fn) {
    case kIEFuncAll: return f != kCliFuncArchive && !isImage(f);
    case kIEFuncBackup:
    case kIEFuncFile:
    // Group functions are absent here although includeApplies accepts them for the same kinds;
    // excludeDecides brings them in by asking as for a backup.
    case kIEFuncFileBackup: return f == kCliFuncBackup || f == kCliFuncIncrBackup;
    case kIEFuncArchive: return f == kCliFuncArchive;
    case kIEFuncHsm:
    case kIEFuncFileSpaceMgmt: return f == kCliFuncSpaceMgmt;
    case kIEFuncNas: return f == kCliFuncNas;
    case kIEFuncImage: return isImage(f);
    default: return false;
  }
}

// Whether an exclude would decide the object's participation for f; for
// group members, as for a backup. Excludes of other kinds (encryption,
// compression, subfile, restore) are questions of their own and never turn
// into an implicit include.
bool excludeDecides(uint8_t fn, int f) {
  // For example, a file exclude seen during a group backup gives false for the group state itself
  // but true for the backup state. fileStep then sees the statement and can turn it into an
  // implicit include.
  if (isGroup(f)) return excludeApplies(fn, kCliFuncBackup);
  return excludeApplies(fn, f) || (fn == kIEFuncHsmImplicit && f == kCliFuncSpaceMgmt);
}

// The name as wide characters, converted on first use and once for all the
// walks of one binding; null when it holds bytes that start no character
// (such a name matches nothing).
class WalkName {
 public:
  // Keeps the pointer and does not copy the name, so the text must outlive the object.
  explicit WalkName(const char* name) : narrow(name) {}
  // The conversion happens inside a const method through mutable members and without a lock, so
  // one object must not be shared between threads. The functions below each build their own on the
  // stack.
  const wchar_t* get() const {
    if (!converted) convert();
    return text;
  }

 private:
  void convert() const {
    // Set before anything can fail, so a name that could not be converted is not tried again for
    // each statement of the list.
    converted = true;
    if (narrow == nullptr) return;
    size_t bytes = strlen(narrow);
    wchar_t* dst = local;
    // One wide character per byte plus the terminator is enough room, as a character takes at
    // least one byte. A name of 511 bytes still uses the local array; 512 bytes go to the heap.
    if (bytes + 1 > kLocal) {
      heap.reset(new (std::nothrow) wchar_t[bytes + 1]);
      // Without memory the text stays null, so the name matches nothing and no error is reported.
      if (!heap) return;
      dst = heap.get();
    }
    // When the quick way meets a byte of 0x80 or above it gives up with the buffer half filled.
    // That does no harm, because the full conversion starts again from the first byte.
    if (asciiIsItself() && widenAscii(dst, bytes)) {
      text = dst;
      return;
    }
    size_t consumed = 0;
    core::narrowToWide(dst, bytes + 1, narrow, bytes, &consumed);
    // The text is published only when all bytes were used. Otherwise the beginning of a name could
    // match a pattern that the whole name does not.
    if (consumed == bytes) text = dst;
  }
  // In UTF-8 and in the one-byte code sets a byte below 0x80 is the
  // character of that value, so such names (nearly every path) need no
  // character-by-character conversion through the C library.
  static bool asciiIsItself() {
    // In other multi-byte code sets a byte below 0x80 can be the second half of a character, so
    // those names must go through the full conversion.
    int kind = core::currentCharSteps().kind;
    return kind == core::CharSteps::kUtf8 || kind == core::CharSteps::kOneByte;
  }
  bool widenAscii(wchar_t* dst, size_t bytes) const {
    for (size_t i = 0; i < bytes; ++i) {
      // Where plain char is signed, bytes above 0x7f are negative and the comparison below would
      // miss them without this cast.
      unsigned char c = static_cast<unsigned char>(narrow[i]);
      if (c >= 0x80) return false;
      dst[i] = static_cast<wchar_t>(c);
    }
    dst[bytes] = L'\0';
    return true;
  }

  static constexpr size_t kLocal = 512;
  const char* narrow;
  mutable bool converted = false;
  mutable wchar_t local[kLocal];
  mutable std::unique_ptr<wchar_t[]> heap;
  // Points into local or heap once the conversion has succeeded, and is null before that or after
  // a failure. Because it may point into the object itself, the object must stay where it was
  // built.
  mutable const wchar_t* text = nullptr;
};

// One walk: the lists held shared, the name, and the special characters and
// case rule of this call (never of an earlier one).
class Walk {
 public:
  // Takes the lock for as long as the object lives, so list entries may be used only until then. A
  // shared mutex must not be locked twice by one thread, so two walks on the same policy must
  // follow each other and not nest.
  Walk(const policyObject_t* policy, const WalkName& name, cliFuncState_t f, uint8_t fsType)
      : wide(name) {
    if (f == kCliFuncNas) {
      set = &ieSpecialCharSet(24);
      // NAS names are compared without regard to case, whatever the file system type says.
      caseSensitive = 0;
    } else {
      set = &ieSpecialCharSet(12);
      caseSensitive = fioFsIsCaseSensitive(fsType, nullptr);
    }
    // Without a policy or its statement object there is nothing to lock, and the empty lock that
    // remains is released without effect.
    if (policy != nullptr && policy->ieObject != nullptr)
      hold = std::shared_lock<std::shared_mutex>(policy->ieObject->walkLock);
  }
  bool matches(const void* program) const {
    // The name is converted when the first statement needs it, so a walk that tests no pattern
    // costs no conversion.
    const wchar_t* name = wide.get();
    return name != nullptr && mxMatch(program, name, *set, caseSensitive) == 1;
  }

 private:
  const WalkName& wide;
  const specialchars* set;
  int caseSensitive;
  std::shared_lock<std::shared_mutex> hold;
};

mxInclExcl* fileList(policyObject_t* policy, uint8_t fsType) {
  // A null list is an ordinary result: the loops that walk it simply end at once and the object
  // counts as undecided.
  if (policy == nullptr) return nullptr;
  return policy->psqGetInclExcl(policy, fsType == kFsDfs ? kPsqDfsInExList : kPsqFileInExList);
}

S_mclass* defaultClass(policyObject_t* policy) {
  return policy == nullptr ? nullptr : policy->psqGetMC(policy, nullptr, 0);
}

// A session check on another thread may bind the record again meanwhile.
S_mclass* overrideClass(policyObject_t* policy, int kind) {
  if (policy == nullptr) return nullptr;
  overRideMC* record = policy->psqGetOverRideMC(policy, kind);
  if (record == nullptr) return nullptr;
  // The pointer is read once and callers work on that copy, so a rebinding in between cannot mix
  // the number of one class with the copy group of another.
  return std::atomic_ref<S_mclass*>(record->mcP).load(std::memory_order_acquire);
}

// These helpers replace null with a text, because their results go to string formats and string
// appends, where a null pointer is not allowed.
const char* patternOf(const mxInclExcl* e) { return e->iePattern == nullptr ? "" : e->iePattern; }
const char* classOf(const mxInclExcl* e) {
  return e->mcName == nullptr || *e->mcName == 0 ? "not specified" : e->mcName;
}
const char* nameOf(const S_mclass* mc) {
  return mc == nullptr || mc->name == nullptr ? "" : mc->name;
}

struct Words {
  char mode[32] = "";
  char function[32] = "";
};
Words wordsOf(const mxInclExcl* e) {
  Words w;
  mxGetDisplayMode(e->mode, w.mode);
  mxGetDisplayFunction(e->function, w.function);
  return w;
}
std::string lowered(const char* s) {
  std::string out(s);
  // The cast matters because tolower is undefined for negative values other than EOF, which bytes
  // above 0x7f would become where char is signed.
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string uppered(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

void traceDecision(const char* name, const mxInclExcl* e) {
  // Leaves before the display words are built, so a walk without tracing does not pay for them.
  if (!TR_INCLEXCL) return;
  Words w = wordsOf(e);
  if (e->mode == kIEModeInclude)
    trPrintf(__FILE__, __LINE__, "File '%s' is included by pattern '%s %s %s', mc='%s'\n", name,
             w.mode, w.function, patternOf(e), classOf(e));
  else
    trPrintf(__FILE__, __LINE__, "File '%s' is excluded by pattern '%s %s %s'\n", name, w.mode,
             w.function, patternOf(e));
}

// The walk's answer.
struct Decision {
  uint32_t state = kStateImplicitInclude;
  S_mclass* mc = nullptr;
  // Points into the locked list, so it may be read only while the Walk that found it still exists.
  const mxInclExcl* by = nullptr;  // the deciding statement, if any
};

// Step 2: for symbolic links of the backup functions the first matching
// .ATTRIBUTE.SYMLINK statement decides.
bool symlinkStep(const Walk& walk, const mxInclExcl* list, const char* name, Decision* d) {
  for (const mxInclExcl* e = list; e != nullptr; e = e->next) {
    // Statements of other kinds are skipped, not judged; when none matches, the caller goes on
    // with the ordinary file statements.
    if (e->function != kIEFuncSymlink || !walk.matches(e->program())) continue;
    d->by = e;
    if (e->mode == kIEModeInclude) {
      d->state = kStateIncluded;
      d->mc = e->mcBound;
    } else {
      // Any mode other than include counts as an exclude here, whereas fileStep tests for the
      // exclude mode explicitly. The class stays null and pbFileBind puts the default class in its
      // place.
      d->state = kStateExcluded;
    }
    if (TR_INCLEXCL) {
      Words w = wordsOf(e);
      trPrintf(__FILE__, __LINE__, "File '%s' is %sd by pattern '%s %s %s'\n", name,
               lowered(w.mode).c_str(), w.mode, w.function, patternOf(e));
    }
    return true;
  }
  return false;
}

// An object of a virtual file system excluded only by a system exclude
// (tag 2) stays excluded when an options-file or server exclude further on
// excludes it too; otherwise it is included.
void virtualFsCheck(const Walk& walk, const mxInclExcl* from, const char* name, int f,
                    policyObject_t* policy, Decision* d) {
  if (TR_INCLEXCL)
    trPrintf(__FILE__, __LINE__,
             "Backup VM: found OS dictated EXCLUDE, will try to search opt file\n");
  // Starts after the system exclude that was found. Includes further on are passed over, so they
  // cannot supply a class here.
  for (const mxInclExcl* e = from->next; e != nullptr; e = e->next) {
    if (e->mode != kIEModeExclude || (e->sourceTag != kIESrcOptFile && e->sourceTag != kIESrcServer))
      continue;
    if (!excludeApplies(e->function, f) || !walk.matches(e->program())) continue;
    if (TR_INCLEXCL) {
      Words w = wordsOf(e);
      trPrintf(__FILE__, __LINE__, "Found %s %s in %s list, will honor\n", w.mode, patternOf(e),
               e->sourceTag == kIESrcOptFile ? "OPTFILE" : "SERVER");
    }
    // Leaves the decision as fileStep set it before the call, that is, excluded.
    return;
  }
  // Only state and class change. The deciding statement remains the system exclude, so its source
  // is still reported, but pbFileBind does not store a source for an implicit include.
  d->state = kStateImplicitInclude;
  d->mc = defaultClass(policy);
  if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "Include file '%s', it's from virtual FS\n", name);
}

// Step 3 for files: the first statement that applies decides.
bool fileStep(const Walk& walk, const mxInclExcl* list, policyObject_t* policy, const char* name,
              int f, uint16_t flags, int bypass, Decision* d) {
  // The order of the list is the order of precedence: an include placed before an exclude wins for
  // a name that both match, and the other way round.
  for (const mxInclExcl* e = list; e != nullptr; e = e->next) {
    if (e->mode == kIEModeInclude) {
      // The cheap test of the kind comes before the pattern match, so patterns of unrelated kinds
      // are not run.
      if (!includeApplies(e->function, f) || !walk.matches(e->program())) continue;
      d->state = kStateIncluded;
      d->mc = e->mcBound;
      d->by = e;
      traceDecision(name, e);
      return true;
    }
    if (e->mode != kIEModeExclude || !excludeDecides(e->function, f)) continue;
    if (!walk.matches(e->program())) continue;
    d->by = e;
    // The matching exclude is overruled but still ends the walk. The object gets the default
    // class, and an include further down the list has no say.
    if (isGroup(f) || bypass) {
      d->state = kStateImplicitInclude;
      d->mc = defaultClass(policy);
      if (TR_INCLEXCL) {
        if (bypass)
          trPrintf(__FILE__, __LINE__, "bypassExclude enabled exclude will be ignored\n");
        else
          trPrintf(__FILE__, __LINE__, "Group object '%s' is implicitly included, mc='%s'\n",
                   name, nameOf(d->mc));
      }
      return true;
    }
    // Reached only for space management, since excludeDecides accepts this kind for that function
    // alone. It gives a state of its own so that callers can tell it from a stated exclude.
    if (e->function == kIEFuncHsmImplicit) {
      d->state = kStateImplicitExclude;
      if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "File '%s' implicitly excluded.\n", name);
      return true;
    }
    d->state = kStateExcluded;
    traceDecision(name, e);
    // All bits of the mask must be set, so an object carrying just some of them is treated as an
    // ordinary file.
    if ((flags & kPbVirtualFsBits) == kPbVirtualFsBits && e->sourceTag == kIESrcSystem)
      virtualFsCheck(walk, e, name, f, policy, d);
    return true;
  }
  return false;
}

// This platform's system information carries no system state, so system
// objects of the system-state types bind as other system objects.
int systemStateWord() { return 0; }

// Step 3 for system objects: only INCLUDE.SYSTEMSTATE or INCLUDE.SYSTEMOBJECT
// statements, whatever their pattern.
bool systemObjectStep(const mxInclExcl* list, const char* name, uint32_t type, Decision* d) {
  // These types stay undecided whatever the list says, so includeWalk gives them the implicit
  // include and the default class.
  if (type == kPbObjNoStatement1 || type == kPbObjNoStatement2) return false;
  bool stateType =
      type == kPbObjSystemState1 || type == kPbObjSystemState2 || type == kPbObjSystemState3;
  bool systemState = stateType && systemStateWord() != 0;
  for (const mxInclExcl* e = list; e != nullptr; e = e->next) {
    if (e->mode != kIEModeInclude) continue;
    // The condition names the statements to skip. Outside the system-state case that is any other
    // kind, or a system-object statement for a different type; one given for all types passes for
    // each of them.
    if (systemState ? e->function != kIEFuncSystemState
                    : e->function != kIEFuncSystemObject ||
                          (e->sysObjType != kPbSysObjAll && e->sysObjType != type))
      continue;
    d->state = kStateIncluded;
    d->mc = e->mcBound;
    d->by = e;
    if (TR_INCLEXCL)
      trPrintf(__FILE__, __LINE__,
               systemState ? "System state '%s(%#8.8x)' is exlicitly included, mc='%s'\n"
                           : "System object '%s(%#8.8x)' is explicitly included, mc='%s'\n",
               name == nullptr ? "" : name, type, classOf(e));
    return true;
  }
  return false;
}

// Stores numbers in place of pointers, with 0 for none. A class without the wanted copy group
// still stores its own number and clears only the group.
void storeClass(Attrib* attrib, const S_mclass* mc, const S_copyGroup* group) {
  if (mc == nullptr) {
    attrib->mgmtClass = 0;
    attrib->copyGroup = 0;
    return;
  }
  attrib->mgmtClass = mc->number;
  attrib->copyGroup = group == nullptr ? 0 : group->number;
}

void logNoCopyGroup(const char* name, const S_mclass* mc) {
  char* text = nullptr;
  nlLogMessage(text, 7500, name, nameOf(mc), "INCLUDE.SIZE");
  // The pointer started as null, so the text is released only when the log call has handed one
  // back.
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

void putText(char* out, size_t outSize, const std::string& text) {
  // Callers that want only the yes or no answer may pass a null buffer or size 0, and nothing is
  // written.
  if (out != nullptr && outSize > 0) core::copyBounded(out, outSize, text.c_str());
}

void dirBind(policyObject_t* policy, const char* name, Attrib* attrib, cliFuncState_t f,
             uint32_t objectType, bool withName) {
  if (attrib == nullptr) return;
  bool archive = isArchive(f);
  // Directories do not fall back to the default class: without an override class the directory is
  // marked excluded below and both numbers are cleared.
  S_mclass* mc = overrideClass(policy, archive ? kPsqOverRideArchDirMC : kPsqOverRideDirMC);
  attrib->boundClass = mc;
  if (mc == nullptr) {
    storeClass(attrib, nullptr, nullptr);
    attrib->inclExcl = kStateExcluded;
    return;
  }
  storeClass(attrib, mc, archive ? mc->archiveCG : mc->backupCG);
  // Directory excludes are not asked for an archive, nor when the caller has no name to test.
  if (!withName || archive) {
    attrib->inclExcl = kStateImplicitInclude;
    return;
  }
  // Starts from the stored value, so if the check leaves the variable alone the record keeps what
  // it had.
  uint32_t rule = attrib->ruleKind;
  int state = fioCheckDirExclude(policy, name, attrib->fs, objectType, &rule);
  attrib->inclExcl = static_cast<uint32_t>(state) & 7u;
  attrib->ruleKind = rule & 7u;
}

uint32_t includeWalk(policyObject_t* policy, const WalkName& wide, const char* name,
                     uint8_t fsType, cliFuncState_t funcState, uint32_t objectType,
                     uint16_t objectFlags, int bypass, S_mclass** mc, uint32_t* source) {
  // Cleared at once so that a caller never reads an old class. The source is different: it is
  // written only when a statement decides, so callers set their own starting value.
  if (mc != nullptr) *mc = nullptr;
  if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "IncludeObj: File system type is %d\n", fsType);
  const char* shown = name == nullptr ? "" : name;
  Decision d;
  bool decided = false;
  {
    // The lock lasts until the end of this block, which lets pbFileBind start its second walk
    // afterwards.
    Walk walk(policy, wide, funcState, fsType);
    const mxInclExcl* list = fileList(policy, fsType);
    if (objectType == kPbObjFile) {
      bool backup = funcState == kCliFuncBackup || funcState == kCliFuncIncrBackup ||
                    funcState == kCliFuncBackupGeneric;
      if ((objectFlags & kPbPlacementMask) == kPbPlacementSymLink && backup)
        decided = symlinkStep(walk, list, shown, &d);
      // A link that no symbolic link statement matches is judged by the ordinary file statements
      // like any other file.
      if (!decided)
        decided = fileStep(walk, list, policy, shown, funcState, objectFlags, bypass, &d);
    } else {
      // Object types other than a plain file are looked up by type and not by name, so their
      // patterns are not run.
      decided = systemObjectStep(list, name, objectType, &d);
    }
    // Read inside the block because the statement belongs to the locked list. All steps that
    // report a decision also set the statement, so the pointer is not null here.
    if (decided && source != nullptr) *source = d.by->sourceTag;
  }
  if (!decided) {
    d.state = kStateImplicitInclude;
    d.mc = defaultClass(policy);
    if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "File '%s' implicitly included.\n", shown);
  }
  if (mc != nullptr) *mc = d.mc;
  return d.state;
}

void sizeBind(policyObject_t* policy, const WalkName& wide, const char* name, Attrib* attrib,
              cliFuncState_t funcState) {
  // Functions numbered after archive, or below zero, have no size binding and keep the class they
  // already have.
  if (policy == nullptr || attrib == nullptr || funcState < 0 || funcState > kCliFuncArchive)
    return;
  // The size statements are plain file statements: set 12 on every call.
  Walk walk(policy, wide, kCliFuncBackup, attrib->fs);
  for (const mxInclExcl* e = policy->psqGetSizeIncl(policy); e != nullptr; e = e->next) {
    // The threshold itself counts: with a threshold of 1000, a size of 1000 goes on to the pattern
    // and 999 does not.
    if (attrib->size < e->sizeThreshold || !walk.matches(e->program())) continue;
    S_mclass* mc = e->mcBound;
    if (mc == nullptr) continue;
    const S_copyGroup* group = funcState == kCliFuncArchive ? mc->archiveCG : mc->backupCG;
    // A class that lacks the copy group for this function is logged and skipped, so a later
    // statement may still bind the file.
    if (group == nullptr) {
      logNoCopyGroup(name, mc);
      continue;
    }
    // Replaces the class but not the include or exclude state, so an excluded file stays excluded.
    // The first usable statement ends the search.
    attrib->boundClass = mc;
    storeClass(attrib, mc, group);
    if (TR_INCLEXCL)
      trPrintf(__FILE__, __LINE__, "%s(): Binding file '%s' to mgmtclass '%s' based on file size.\n",
               "IncludeSizeObj", name, nameOf(mc));
    return;
  }
}

}  // namespace

uint32_t IncludeObj(policyObject_t* policy, const char* name, uint8_t fsType,
                    cliFuncState_t funcState, uint32_t objectType, uint16_t objectFlags,
                    int bypass, S_mclass** mc, uint32_t* source) {
  WalkName wide(name);
  return includeWalk(policy, wide, name, fsType, funcState, objectType, objectFlags, bypass, mc,
                     source);
}

void IncludeSizeObj(policyObject_t* policy, const char* name, Attrib* attrib,
                    cliFuncState_t funcState) {
  WalkName wide(name);
  sizeBind(policy, wide, name, attrib, funcState);
}

void pbFileBind(policyObject_t* policy, const char* name, Attrib* attrib,
                cliFuncState_t funcState, uint32_t objectType, int bypass) {
  if (attrib == nullptr || name == nullptr) return;
  S_mclass* mc = nullptr;
  uint32_t source = 0;
  // One conversion of the name serves both walks.
  WalkName wide(name);
  uint32_t state = includeWalk(policy, wide, name, attrib->fs, funcState, objectType, attrib->type,
                               bypass, &mc, &source);
  attrib->inclExcl = state & 7u;
  // An implicit include has no rule behind it, so the kind already in the record is left as it
  // was.
  if (state != kStateImplicitInclude) attrib->ruleKind = source & 7u;

  // The limit is in units of 1,048,576 bytes: a value of 5 means 5,242,880, and a file of exactly
  // that size is still accepted. Widening before the shift keeps large values from overflowing.
  // The test overrules an include found by the walk.
  if (TEST_EXCLUDESIZE.on &&
      attrib->size > (static_cast<uint64_t>(TEST_EXCLUDESIZE.value) << 20)) {
    state = kStateExcluded;
    attrib->inclExcl = kStateExcluded;
  }
  bool excluded = state == kStateExcluded || state == kStateImplicitExclude;
  // An excluded object still gets a class, because the walk leaves it null for an exclude and the
  // code below stores its numbers for archive and incremental backup.
  if (excluded) mc = defaultClass(policy);

  if (isArchive(funcState)) {
    // An override class beats the one from the statement, and also the default class of an
    // excluded file; a null one changes nothing.
    if (S_mclass* archMC = overrideClass(policy, kPsqOverRideArchMC)) mc = archMC;
    storeClass(attrib, mc, mc == nullptr ? nullptr : mc->archiveCG);
  } else if (funcState == kCliFuncIncrBackup) {
    if (S_mclass* backMC = overrideClass(policy, kPsqOverRideBackMC)) mc = backMC;
    storeClass(attrib, mc, mc == nullptr ? nullptr : mc->backupCG);
  } else if (!excluded) {
    if (funcState == kCliFuncSpaceMgmt || funcState == kCliFuncImage ||
        funcState == kCliFuncImageOther) {
      if (mc == nullptr)
        storeClass(attrib, nullptr, nullptr);
      else
        attrib->mgmtClass = mc->number;  // the copy group stays as it was
    } else {
      storeClass(attrib, mc, mc == nullptr ? nullptr : mc->backupCG);
    }
  }
  attrib->boundClass = mc;
  // Must come last, since it overwrites the class fields set above, override classes included. The
  // lock of the first walk has been released by now.
  sizeBind(policy, wide, name, attrib, funcState);
}

void pbDirBind(policyObject_t* policy, Attrib* attrib, cliFuncState_t funcState) {
  // Without a name the directory excludes cannot be tested, so a directory that has a class
  // becomes an implicit include.
  dirBind(policy, nullptr, attrib, funcState, 0, false);
}

void pbDirBindWithName(policyObject_t* policy, const char* name, Attrib* attrib,
                       cliFuncState_t funcState, uint32_t objectType) {
  dirBind(policy, name, attrib, funcState, objectType, true);
}

// Reads what the binding functions stored, so it must run after them and with the same function
// state.
int pbIsConsideredExcluded(const Attrib* attrib, cliFuncState_t funcState) {
  if (attrib == nullptr) return 0;
  if (attrib->inclExcl == kStateExcluded || attrib->inclExcl == kStateImplicitExclude) return 1;
  const S_mclass* mc = attrib->boundClass;
  // No class at all does not count as excluded; only a class that lacks the needed copy group
  // does.
  if (mc == nullptr) return 0;
  int f = funcState;
  bool backup = f == kCliFuncBackup || f == kCliFuncIncrBackup || f == kCliFuncBackupGeneric ||
                isImage(f) || isGroup(f) || f == kCliFuncBackupOther;
  // Without a backup copy group the class gives nothing to back up under, so an included object is
  // treated as excluded all the same.
  if (backup) return mc->backupCG == nullptr ? 1 : 0;
  if (f == kCliFuncArchive) return mc->archiveCG == nullptr ? 1 : 0;
  return 0;
}

int pbGetIEFilePattern(policyObject_t* policy, const char* name, cliFuncState_t funcState,
                       uint8_t fsType, uint16_t objectFlags, char* out, size_t outSize,
                       uint32_t* sourceTag) {
  const char* shown = name == nullptr ? "" : name;
  if (TR_INCLEXCL)
    trPrintf(__FILE__, __LINE__, "pbGetIEFilePattern(): Getting pattern for object '%s' \n", shown);
  WalkName wide(name);
  Walk walk(policy, wide, funcState, fsType);
  const mxInclExcl* list = fileList(policy, fsType);
  bool symlink = (objectFlags & kPbPlacementMask) == kPbPlacementSymLink;
  // A range test on the function numbers, so it depends on the order in which the backup functions
  // are defined.
  if (symlink && funcState >= kCliFuncBackup && funcState <= kCliFuncBackupGeneric) {
    for (const mxInclExcl* e = list; e != nullptr; e = e->next) {
      if (e->function != kIEFuncSymlink || !walk.matches(e->program())) continue;
      Words w = wordsOf(e);
      putText(out, outSize,
              std::string(w.mode).append(" ").append(w.function).append(" ").append(patternOf(e)));
      if (sourceTag != nullptr) *sourceTag = e->sourceTag;
      return 1;
    }
  }
  if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "=== File: %s ===\n", shown);
  for (const mxInclExcl* e = list; e != nullptr; e = e->next) {
    if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "   Comparing pattern: %s\n", patternOf(e));
    // The kind is tested by mxIEFuncMatches and not by includeApplies and excludeDecides, so a
    // change to those two does not reach this query.
    if (!mxIEFuncMatches(funcState, e->function) || !walk.matches(e->program())) continue;
    Words w = wordsOf(e);
    std::string text = uppered(w.mode);
    // Only these four kinds add their word after a dot, giving texts such as INCLUDE.ARCHIVE and
    // the quoted pattern; other kinds show the mode alone.
    if (e->function == kIEFuncArchive || e->function == kIEFuncBackup ||
        e->function == kIEFuncFile || e->function == kIEFuncFileBackup)
      text.append(".").append(uppered(w.function));
    text.append(" \"").append(patternOf(e)).append("\"");
    putText(out, outSize, text);
    if (sourceTag != nullptr) *sourceTag = e->sourceTag;
    if (TR_INCLEXCL)
      trPrintf(__FILE__, __LINE__, "File '%s' is %sd by pattern '%s', mc='%s'\n", shown,
               lowered(w.mode).c_str(), patternOf(e), classOf(e));
    return 1;
  }
  // When nothing matches, the output text and the source are left untouched, so callers must look
  // at the return value first.
  return 0;
}

int pbGetIEDirPattern(policyObject_t* policy, const char* name, cliFuncState_t funcState,
                      uint8_t fsType, uint16_t /*objectFlags*/, char* out, size_t outSize,
                      uint32_t* sourceTag) {
  if (TR_INCLEXCL) trPrintf(__FILE__, __LINE__, "pbGetIEDirPattern: fsType is %d\n", fsType);
  if (policy == nullptr) return 0;
  WalkName wide(name);
  Walk walk(policy, wide, funcState, fsType);
  // Four bytes per character, as mxDisplayPattern counts them, for the
  // longest text a program of kIEProgramSize bytes can show.
  std::string shown(4 * kIEProgramSize, '\0');
  auto render = [&shown](const mxDirExcl* e) {
    // All calls write into the same buffer, so a returned pointer is good only until the next
    // call. A program that cannot be displayed gives an empty text instead of what the previous
    // one left.
    if (mxDisplayPattern(e->program(), shown.data(), static_cast<int>(shown.size())) != 0)
      shown[0] = 0;
    return shown.c_str();
  };
  int kind = fsType == kFsDfs ? kPsqDfsDirExclList : kPsqDirExclList;
  for (const mxDirExcl* e = policy->psqGetDirExcl(policy, kind); e != nullptr; e = e->next) {
    if (TR_INCLEXCL)
      trPrintf(__FILE__, __LINE__, "Checking pattern %s for match...\n", render(e));
    if (!walk.matches(e->program())) continue;
    // Rendered again after the match, because the call above is made only when tracing is on.
    const char* pattern = render(e);
    putText(out, outSize, std::string("EXCLUDE.DIR \"").append(pattern).append("\""));
    if (sourceTag != nullptr) *sourceTag = e->sourceTag;
    if (TR_INCLEXCL)
      trPrintf(__FILE__, __LINE__, "Directory '%s' explicitly excluded by pattern '%s'\n",
               name == nullptr ? "" : name, pattern);
    return 1;
  }
  return 0;
}
