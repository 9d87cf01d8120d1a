#include "common/messages/trace_classes.h"

unsigned char TR_ERROR = 0;
unsigned char TR_GENERAL = 0;
unsigned char TR_MEMORY = 0;
unsigned char TR_ENTER = 0;
unsigned char TR_EXTRC = 0;
unsigned char TR_EXTRC_DETAIL = 0;
unsigned char TR_COMPRESS = 0;
unsigned char TR_COMPRESSDETAIL = 0;
unsigned char TR_DEBUG = 0;
unsigned char TR_FIFO = 0;
unsigned char TR_JBBFIFO = 0;
unsigned char TR_THREAD = 0;
unsigned char TR_THREAD_STATUS = 0;
unsigned char TR_MAC_DETAIL = 0;
unsigned char TR_FS = 0;
unsigned char TR_SESSION = 0;

TestFlag_t TEST_MEMPOOLSIZE = {0, 0, nullptr};
TestFlag_t TEST_AUDITLOGRC = {0, 0, nullptr};
TestFlag_t TEST_EXPANSIONRETRYLIMIT = {0, 0, nullptr};
