// The line printer of the object queries: the responses of a backup or
// archive query the caller has started, one console line per object through
// the paged display, and the size column they share; and the object-type
// bits of the system-object subcommands.
#pragma once

#include <cstdint>

struct LinkedList_t;
struct fileSpec_t;
struct queryBaStatisticsObject;

// Modes of PrintQryResp.
inline constexpr int kQryModeBackup = 1;
inline constexpr int kQryModeArchive = 2;
inline constexpr int kQryModeGroup = 4;

// Group filters of the group mode: every object (0 and above 2), only
// objects that belong to no group (1), only members that lead groups (2).
inline constexpr int kGroupFilterAll = 0;
inline constexpr int kGroupFilterTopLevel = 1;
inline constexpr int kGroupFilterLeaders = 2;
inline constexpr int kGroupFilterEvery = 3;

// Codes of PrintQryResp beside the readers'.
inline constexpr int kQryPrintNoMatch = 2;
inline constexpr int kQryPrintStopped = 121;

// Reads and prints the responses of a started query. *lines is the line
// counter of the display the whole command shares. In group mode leaderId
// (may be null) receives the id of each shown object outside any group, and
// idList (may be null; items are vltMalloc'd uint64_t ids) the ids of the
// objects that lead groups. stats (may be null) counts every object shown
// on its volume. 0 when the server ended the list, 2 for the abort
// reason no-match, 121 when the user stopped the display, 102, or the
// reader's code.
int PrintQryResp(fileSpec_t* spec, int mode, int* lines, int filter, uint64_t* leaderId,
                 LinkedList_t* idList, queryBaStatisticsObject* stats);

// The size column: text (at least 64 bytes) and its width, 13 for objects of
// the client API (kind 2), else 17.
void FormatNumberBuffer(uint64_t size, uint8_t kind, char* text, uint16_t* width);

// The type bits of a subcommand: for SYSTEMOBJECT (40) every code's bit in
// code order, for any other code its own bit in the first entry; the rest of
// the array is cleared.
void WqcBuildObjectTypeArray(uint8_t subCommand, uint32_t* types, uint8_t length);
