// The volume statistics of the object queries.
#pragma once

struct queryBaStatisticsObject;

// After a QUERYSUMMARY or QUERYDETAIL listing: with detail one line per
// volume, then always the totals and the number of volumes. Nothing for a
// null object or one without volumes.
void PrintBaQueryStats(queryBaStatisticsObject* stats, int detail);
