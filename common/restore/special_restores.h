// The special restores a restore consumer hands over (image, NAS volume,
// mail database, database product) and the restore by local copy.
// Incomplete: none of these restores exists on this platform yet. Each
// answers 906 (not supported, traced): the image, NAS, mail-database and
// database-product restores, finishing an image restore, the image delete
// and the local copy. Each records its call, and a test may script another
// answer.
#pragma once

struct RestoreSpec_t;

int DoImageRestore(void* restObj, RestoreSpec_t* spec);
int FinishImageRestore(void* restObj, RestoreSpec_t* spec);
int DoImageDelete(void* restObj, RestoreSpec_t* spec);
int DoNasRestore(void* restObj, RestoreSpec_t* spec);
int DoVdmRestore(void* restObj, RestoreSpec_t* spec);
int DoKelbaseRestore(void* restObj, RestoreSpec_t* spec);
int rpDoFileCopy(void* restObj, RestoreSpec_t* spec);
