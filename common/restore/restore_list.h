// The restore list: adding the entry of one server object.
// Incomplete: records its call and answers the code a test scripts (906
// without one); list building and ordering come later.
#pragma once

struct RestoreSpec_t;

int rpAdd(void* restObj, RestoreSpec_t* spec);
