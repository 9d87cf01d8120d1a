// Trace-class flags and test flags. A class flag is one byte, 0 off and 1 on,
// tested by the code before it traces. A test flag is a record that the
// TESTFLAGS option sets to change limits and behaviour for testing.
// Incomplete: only the classes and test flags of the core runtime so far; the
// class, aggregate and test-flag tables and their parsers are still missing.
#pragma once

#include <cstdint>

extern unsigned char TR_ERROR;
extern unsigned char TR_GENERAL;
extern unsigned char TR_MEMORY;
extern unsigned char TR_ENTER;
extern unsigned char TR_EXTRC;
extern unsigned char TR_EXTRC_DETAIL;
extern unsigned char TR_COMPRESS;
extern unsigned char TR_COMPRESSDETAIL;
extern unsigned char TR_DEBUG;
extern unsigned char TR_FIFO;
extern unsigned char TR_JBBFIFO;
extern unsigned char TR_THREAD;
extern unsigned char TR_THREAD_STATUS;
extern unsigned char TR_MAC_DETAIL;
extern unsigned char TR_FS;
extern unsigned char TR_SESSION;

struct TestFlag_t {
  uint8_t on;      // 1 when the flag was given
  uint32_t value;  // NAME:number
  char* text;      // NAME:"text", owned; null when none
};

extern TestFlag_t TEST_MEMPOOLSIZE;
extern TestFlag_t TEST_AUDITLOGRC;
extern TestFlag_t TEST_EXPANSIONRETRYLIMIT;
