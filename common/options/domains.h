// Domain lists: which file systems an incremental backup without operands
// covers (DOMAIN), the names excluded from it (DOMAIN with a leading minus),
// and the DOMAIN.IMAGE, DOMAIN.NAS and DOMAIN.SNAPSHOT lists. The lists and
// their flags are fields of clientOptions (client_options.h); the
// clientOptions members that expand, trim and show them (optGetLocalFS,
// optFSNotAllLocal, optDomainRemoveEntries, optDomainDisplay,
// optDomainTrace) are defined in domains.cpp.
//
// Fields of clientOptions read and written here: domainList (DOMAIN, the
// domains in effect), domainExclList (the exclusions), domainImageList,
// domainNasList, domainSnapshotList, domainSysMark (the last DOMAIN entry
// that came from the system options file, null for none), domainKeywords
// (kDomKw... bits), the flags allLocal, allNfs, allAutoNfs, allLofs,
// allAutoLofs and implicitLocal (on by default), domainInsertAtMark and its
// companion domainInsertPending, and sysOptionsRead.
#pragma once

#include <cstdint>
#include <cwchar>

// One entry: the file-system name is stored inline behind the link, in one
// allocation of the tracked allocator (vltMalloc) sized to the name.
struct DomainEntryList {
  DomainEntryList* next;
  char name[1];  // the name and its terminator; the block is longer
};

// Domain keyword bits (clientOptions::domainKeywords).
inline constexpr uint32_t kDomKwAllLocal = 0x01;
inline constexpr uint32_t kDomKwAllNfs = 0x02;
inline constexpr uint32_t kDomKwAllAutoNfs = 0x04;
inline constexpr uint32_t kDomKwAllLofs = 0x08;
inline constexpr uint32_t kDomKwAllAutoLofs = 0x10;
inline constexpr uint32_t kDomKwAllNas = 0x20;

// Adds name to the list unless an entry of that name (strStrCmpFS) is there:
// 1 (added or present), 0 when memory runs out (trace message 21317). When
// the process's options (optionsP) have the insert-at-mark flag set, the new
// entry goes behind the system-file mark (at the head when there is none)
// and becomes the mark; otherwise it is appended. The flag is cleared by
// every call. The mark is used only for the process's own DOMAIN list and
// only while it is an entry of that list. The wide form converts the name
// first and always appends.
int optAddDomainEntry(const char* name, DomainEntryList** list);
int optAddDomainEntry(const wchar_t* name, DomainEntryList** list);

// Frees every entry of the list and sets it to null.
void optFreeDomainList(DomainEntryList** list);
// A copy of the list entry by entry; *markCopy (when given) receives the
// copy of mark. Null when memory runs out (nothing is left allocated) or for
// an empty list.
DomainEntryList* optCopyDomainList(const DomainEntryList* list, const DomainEntryList* mark,
                                   DomainEntryList** markCopy);

namespace options {

// The mount points of the file systems selected by GetFSList's domain bits,
// as a null-terminated array that platform::freeFSList frees. Tests replace
// the source; null restores GetFSList.
typedef char** (*fsListSource_t)(int domainMask);
void setFsListSource(fsListSource_t source);
char** fsListFor(int domainMask);

}  // namespace options
