// The restore list: adding the entry of one server object, and building the
// list a request asks for.
// Incomplete: each records its call and answers the code a test scripts (906
// without one, with a trace line); list building and ordering, and the
// group, system-object and shadow-copy lists, come later.
#pragma once

struct Attrib;
struct LinkedList_t;
struct RestoreSpec_t;
struct ServerAttrib;

int rpAdd(void* restObj, RestoreSpec_t* spec);
int rpBuildRestList(void* restObj, RestoreSpec_t* spec);
int rpBuildOneFile(void* restObj, RestoreSpec_t* spec, Attrib* attrib, Attrib* baseAttrib,
                   ServerAttrib* srvAttrib, int func);
int rpBuildGroupList(void* restObj, RestoreSpec_t* spec);
int rpBuildVssFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t* components);
int rpBuildVssComponentFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t* components);
int rpBuildVssXmlFileList(void* restObj, RestoreSpec_t* spec);
