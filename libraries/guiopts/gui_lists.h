// The choices the preferences panels offer that come from the host and the
// server rather than from the option files: the file spaces of a kind, the
// raw volumes for image backup, the management classes of the session's
// policy and the domain entries that match no file space.
//
// Each list element owns a copy of its text (tracked allocator); the caller
// frees an osListElement_t list with listElementListDelete and a
// DomainEntryList with optFreeDomainList.
#pragma once

#include <cstdint>

#include "common/options/option_lines.h"

class Sess_o;
struct DomainEntryList;

// The file spaces of the kinds in the mask (1 local, 2 network, 4 removable;
// 16 lists nothing) in mount-table order; null when there is none or memory
// runs out.
osListElement_t* getFileSpaceList(uint16_t kinds);
// The raw volumes the image plug-in reports for the session; null without
// the plug-in, without a session or when its query fails.
osListElement_t* getRawVolumeList(Sess_o* session);
// The management classes of the session's policy and its default class
// (into defaultName, at least 31 bytes): 0; -1 without a session or policy;
// 102 when memory runs out (the elements built so far stay in *list).
int getMCInfo(Sess_o* session, osListElement_t** list, char* defaultName, int nameSize);
// No list of directory classes is offered: *list null, 0.
int getDirMCList(osListElement_t** list);
// A copy of every domain entry whose name is contained in no element of any
// of the count lists (an empty list is passed over); null when every entry
// was found or an argument is null.
DomainEntryList* getDomainNotFoundList(const DomainEntryList* domains,
                                       osListElement_t* const* lists, int count);
