// The snapshot volume list: the volumes of one snapshot request, handed to
// the snapshot plug-in and copied into the snapshot object's control records.
// Nodes and their texts come from the tracked heap (vltMalloc).
#pragma once

#include "common/sources/snapshot_records.h"

// Appends copies of the source's nodes to *result (append non-zero) or makes
// *result the copy (append 0). When appending, a node identical to one in
// *result or earlier in the source is skipped; one with the same source and
// another target (or the same target and another source) gives 6054 and
// leaves *result as it was. 0, 102 when memory runs out; a null source is 0.
int CopySnapList(const kvdSnapVolumeList_t* source, kvdSnapVolumeList_t** result, int append);
// 1 when an element has the node's source and target names (both set in
// both); 0 otherwise, with *conflict 1 when an element shares one name only.
int IsSnapNodeInList(const kvdSnapVolumeList_t* list, const kvdSnapVolumeList_t* node,
                     int* conflict);
// Frees every node's set texts (nulling them), and the nodes when freeNodes.
void freeSnapList(kvdSnapVolumeList_t* list, int freeNodes);
// The head of first with second hung behind its last node; second when
// first is null.
kvdSnapVolumeList_t* concatSnapList(kvdSnapVolumeList_t* first, kvdSnapVolumeList_t* second);
// Zeroes every field.
void initSnapList(kvdSnapVolumeList_t* node);
// A copy of one node (texts duplicated, an empty one becomes null, next
// null) into *copy: 0, 102 when memory runs out; a null node is 0, no copy.
int copyOneSnapElement(const kvdSnapVolumeList_t* node, kvdSnapVolumeList_t** copy);
// Hangs node behind the last node of *list (or makes it the head): 0.
int appendElementToSnapList(kvdSnapVolumeList_t* node, kvdSnapVolumeList_t** list);
