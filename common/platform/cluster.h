// Cluster services. This platform offers none: no cluster handle is ever
// given, and the answers are fixed.
// Incomplete: only the two cluster answers of the platform's fixed file entry
// points; the file and directory calls around them are still missing.
#pragma once

// Null; the return code becomes 4605 (cluster services not available).
void* psGetClusterHandle(int* rc);
// 4605; the length becomes 0 and the name is left untouched.
int psGetClusterName(void* handle, char* name, int* length);
