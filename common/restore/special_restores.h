// The special restores a restore consumer hands over (image, NAS volume,
// mail database, database product) and the restore by local copy. The
// image, image-delete, NAS and mail-database restores drive their fronts
// (image_nas_restores.cpp). Incomplete: the database-product restore,
// finishing an image restore and the local copy answer 906 (not supported,
// traced); each records its call, and a test may script another answer.
#pragma once

struct RestoreSpec_t;

int DoImageRestore(void* restObj, RestoreSpec_t* spec);
int FinishImageRestore(void* restObj, RestoreSpec_t* spec);
int DoImageDelete(void* restObj, RestoreSpec_t* spec);
int DoNasRestore(void* restObj, RestoreSpec_t* spec);
int DoVdmRestore(void* restObj, RestoreSpec_t* spec);
int DoKelbaseRestore(void* restObj, RestoreSpec_t* spec);
int rpDoFileCopy(void* restObj, RestoreSpec_t* spec);
