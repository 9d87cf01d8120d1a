// QUERY IMAGE, QUERY BACKUP and QUERY FILESPACE with CLASS=NAS, DELETE
// FILESPACE with CLASS=NAS (the entry points are in query_printers.h): the
// printers of their lists and the calls into the image and NAS fronts,
// which tests replace.
#pragma once

#include <cstdint>

class Sess_o;
struct LinkedList_t;
struct corrSTable_t;
struct imageObject_t;
struct nasObject_t;

void WqcPrintImageList(corrSTable_t* table, LinkedList_t* list);
void WqcPrintImageToc(LinkedList_t* list);
void PrintNasQuery(LinkedList_t* list, int queryType);

namespace cli {

struct ImageNasQueryCalls {
  int (*pluginAvailable)(uint8_t type);
  imageObject_t* (*newImage)(Sess_o* sess, int* rc, int noServerTable, char* owner,
                             uint32_t tocSetToken);
  void (*deleteImage)(imageObject_t* image);
  int (*imgOpen)(imageObject_t* image);
  int (*imgClose)(imageObject_t* image);
  int (*imgMakeImageList)(imageObject_t* image, LinkedList_t** list);
  int (*initializeNas)(Sess_o* sess);
  nasObject_t* (*newNas)(Sess_o* sess, int* rc);
  void (*deleteNas)(nasObject_t* nas);
  int (*nasOpen)(nasObject_t* nas);
  int (*nasClose)(nasObject_t* nas);
  int (*nasMakeNasList)(nasObject_t* nas, LinkedList_t** list);
  int (*nasDelete)(nasObject_t* nas);
};
// Null puts the real calls back; null members keep them.
void setImageNasQueryCalls(const ImageNasQueryCalls* calls);

}  // namespace cli
