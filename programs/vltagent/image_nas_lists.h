// The listers of volume images, NAS images and NAS volumes (the image and
// NAS fronts of the special backup sources), and the calls into those
// fronts, which tests replace.
#pragma once

#include <cstdint>

class Sess_o;
struct LinkedList_t;
struct fileSpec_t;
struct fioStatFSInfo;
struct imageObject_t;
struct nasObject_t;
struct piImgGetQueryRespOut;

namespace agent {

struct ListerFronts {
  imageObject_t* (*newImage)(Sess_o* sess, int* rc, int noServerTable, char* owner,
                             uint32_t tocSetToken);
  void (*deleteImage)(imageObject_t* image);
  int (*imgOpen)(imageObject_t* image);
  int (*imgClose)(imageObject_t* image);
  int (*imgBeginQuery)(imageObject_t* image);
  int (*imgGetNextResp)(imageObject_t* image, piImgGetQueryRespOut* resp);
  int (*imgEndQuery)(imageObject_t* image);
  int (*imgMakeImageList)(imageObject_t* image, LinkedList_t** list);
  int (*nasMakeNasList)(nasObject_t* nas, LinkedList_t** list);
  int (*nasClose)(nasObject_t* nas);
  void (*deleteNas)(nasObject_t* nas);
  int (*statFS)(fileSpec_t* spec, fioStatFSInfo* info);
  int (*nasDelete)(nasObject_t* nas);
};
// Null puts the real calls back; null members keep them.
void setListerFronts(const ListerFronts* fronts);
// The calls in use: the real ones unless a test replaced them.
const ListerFronts& listerFronts();

}  // namespace agent
