// The pick lists of image and NAS restores (the image and NAS lists of the
// fronts). The full-screen dialogue over these lists is not built yet: a
// handler marks the entries whose file-space name the test seam names, and
// none without it.
#pragma once

struct LinkedList_t;

// Marks entries (their mark word 1) of a list of imgListEntry_t: the number
// marked; 0 when none was picked. pickType 0 restore, 1 delete.
int pkImgPickHandler(LinkedList_t* list, int pickType);
// The same over a list of nasListEntry_t.
int pkNasPickHandler(LinkedList_t* list);

namespace cli {
// The seam: 1 when the entry with the file-space name and object state is
// to be marked. Null (the default) marks none.
extern int (*pickSeam)(const char* fsName, int objState);
}  // namespace cli
