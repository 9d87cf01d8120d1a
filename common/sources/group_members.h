// The names of a group's file specification, and the registration of one
// file space's member group in a request's group table.
#pragma once

struct fileSpec_t;

// Gives spec the file space fsName (in the file specification's own pool), the
// path hl (empty for null) and the name "/" + name: 0, 102 without memory,
// 109 for a null argument.
int baSetGroupFileSpecName(fileSpec_t* spec, const char* fsName, const char* hl, const char* name);
