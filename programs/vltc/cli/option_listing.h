// The writers of the option listing (QUERY OPTIONS).
#pragma once

#include <cstdio>

struct DomainEntryList;
struct optTextList_t;

// One line: through the paged display on standard output (its result, 101
// when the user quit), else written with a newline (0).
int WriteResp(const char* line, int* lines, FILE* out);
// One continuation line per entry ("%*c %c%s"): the first non-zero result.
int PrintDomainList(const DomainEntryList* list, int* lines, int width, FILE* out, char prefix);
// One continuation line per node name ("%*s  %s").
int PrintDPNodes(const optTextList_t* list, int* lines, int width, FILE* out);
// One line per test flag that is set, in table order.
int PrintTestFlagList(int* lines, int width, FILE* out);
