// The switch that lets tests reach the journal daemon's road on this
// platform. Off, as in every production run: psIsJournalSupported answers 0
// and commLoad refuses the named-pipe method (156). On: psIsJournalSupported
// answers 1 and commLoad fills method 2 with the named-pipe functions.
// There is no option or environment variable behind it: only code that
// calls it (a test) turns it on.
#pragma once

namespace platform {

void psSetJournalRoad(bool on);
bool psJournalRoadOn(void);

}  // namespace platform
