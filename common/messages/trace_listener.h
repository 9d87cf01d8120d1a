// Remote trace control: the listener thread of a client process (the target)
// and the helpers of the trace utility (the requester). The listener waits on
// the FIFO <prefix>In_<pid>; a requester creates <prefix>Out_<pid>, opens the
// In pipe, signs on, sends one command, reads one response and disconnects.
// The same verbs stop the listener at the end of the process.
//
// The In pipe is made with mode 0600 (the listener's user only), the Out pipe
// with 0777 so that a target of another user can answer into it.
//
// Every verb starts with the 12-byte extended header; multi-byte fields are
// big-endian; fields not listed are zero; a verb is at most 1 048 576 bytes.
//   0  2  header length 12        2  1  verb class 8        3  1  magic 0xA5
//   4  4  verb type               8  4  total length, header included
//   12 2  verb version 1
//
// ClientTraceSignOn 0x60400 (requester to target), total 50 + name length:
//   14 1 character set 0x15   15 7 local date and time (nfDate)
//   22 2 name offset 0        24 2 name length with its zero (12)
//   26 2x4 version 6, 1, 5, 0 34 16 function map
//   50   "SUN SOLARIS" and a zero byte
// ClientTraceSignOnResp 0x60500 (target to requester), total
// 56 + name length + text length:
//   14 1 response code (0, 8, 12)
//   15 2 text offset in the variable area (the name length; 0 without text)
//   17 2 text length (0 without text)   19 1 character set 0x15
//   20 7 local date and time            27 2 name offset 0
//   29 2 name length without a zero (11) 31 2x4 version 6, 1, 5, 0
//   39 16 function map                  55   the name, the text, a zero byte
// ClientTraceEnableCmd 0x60000, total 50 + list length; ClientTraceQueryCmd
// 0x60200, total 51 + list length (the list still at 50):
//   14 2 list offset 0   16 2 list length, the final zero included
//   50   items "-KEYWORD" (Enable: "-KEYWORD=value"), each ended by a zero,
//        the list ended by one more zero
// ClientTraceDisableCmd 0x60100 and the shutdown verb 0x60600: total 46.
// ClientTraceCmdResp 0x60300 (target to requester), always 1 048 576 bytes:
//   14 1 response code (0 success, 8 warning, 12 error)
//   28 2 text offset 0   30 2 text length (no zero)   64   the text
//
// A received verb whose class, magic or total length (below 12 or above
// 1 048 576) is wrong is refused without reading further (136), and a list
// or name that does not lie within its verb is never read.
#pragma once

#include <cstdint>

#include "common/core/mutex_wrappers.h"

struct Comm_p;
struct Thread_o;
struct ThreadCreate;

inline constexpr char kTracePipePrefix[] = "/tmp/KvdTraceTarget";
inline constexpr int kTracePipeNameMax = 256;

inline constexpr uint32_t VB_ClientTraceEnableCmd = 0x60000;
inline constexpr uint32_t VB_ClientTraceDisableCmd = 0x60100;
inline constexpr uint32_t VB_ClientTraceQueryCmd = 0x60200;
inline constexpr uint32_t VB_ClientTraceCmdResp = 0x60300;
inline constexpr uint32_t VB_ClientTraceSignOn = 0x60400;
inline constexpr uint32_t VB_ClientTraceSignOnResp = 0x60500;
inline constexpr uint32_t VB_ClientTraceShutdown = 0x60600;

inline constexpr uint32_t kTraceVerbMax = 1048576;
inline constexpr uint32_t kTraceHeaderLength = 12;
inline constexpr uint8_t kTraceVerbClass = 8;
inline constexpr uint8_t kTraceVerbMagic = 0xA5;
inline constexpr uint32_t kTraceCmdRespTextOffset = 64;
inline constexpr uint32_t kTraceCmdListOffset = 50;
inline constexpr uint32_t kTraceShortVerbLength = 46;
inline constexpr uint8_t kTraceCharSet = 0x15;
inline constexpr char kTracePlatformName[] = "SUN SOLARIS";
// The longest response text.
inline constexpr int kTraceTextMax = 65535;

// Response codes.
inline constexpr int8_t kTraceRespOk = 0;
inline constexpr int8_t kTraceRespWarning = 8;
inline constexpr int8_t kTraceRespError = 12;

enum pipeDirection : int { pipeIn = 0, pipeOut = 1 };

// The listener's argument. The waits are fields so that a test can shorten
// them.
struct traceListenArg_t {
  const char* prefix = kTracePipePrefix;  // the caller keeps it alive
  int pid = 0;                            // the process whose pipes these are
  unsigned failWaitSeconds = 60;          // after a failed conversation
  unsigned closeWaitSeconds = 2;          // after a response, before closing
  unsigned openWaitSeconds = 10;          // longest wait for the requester's Out pipe
  // Longest wait for the bytes of a verb that a requester announced; 0 is
  // the In pipe's own read wait (120 seconds).
  unsigned readWaitSeconds = 0;
};

// Posted by the listener once its In pipe exists (or once it has failed to
// start), and when it has ended on request.
extern conditionBundle vlttraceWaitCb;
extern conditionBundle vlttraceShutdownCb;

// ---- Target side --------------------------------------------------------------

// Starts the listener "psListenForTraceNotification" through the thread
// manager with the prefix "/tmp/KvdTraceTarget" and this process id, and
// waits (at most ten seconds) until its In pipe exists. 1 when it started,
// else 0.
int startTraceListenThread(Thread_o* mgr);
// The same for the API library: block names the start routine
// (listenForTraceNotificationEntry) and a traceListenArg_t; the thread is
// created with psAPIthreadCreate.
int startAPITraceListenThread(ThreadCreate* block, const char* threadName);
// The listener (argument: a traceListenArg_t, copied at the start). 0 after a
// shutdown request, 102 when memory runs out, or the failure that ended it.
int listenForTraceNotification(void* argument);
// listenForTraceNotification as a ThreadCreate start routine.
void* listenForTraceNotificationEntry(void* argument);
// Stops this process's listener: sends it the shutdown verb through the In
// pipe of prefix (null: the default) and waits for it to end, each step at
// most ten seconds. logMode 0 tells failures on the console, else in the
// error log. 0, or the failing step's code.
int shutdownTraceListenThread(const char* prefix, int logMode);

// The handlers of the received verbs: text (tracked memory, null for none)
// and code collect the response; the code only rises.
int ProcessSignOn(const uint8_t* verb, char** text, int8_t* code);
int ProcessEnableCmd(const uint8_t* verb, char** text, int8_t* code);
int ProcessDisableCmd(const uint8_t* verb, char** text, int8_t* code);
int ProcessQueryCmd(const uint8_t* verb, char** text, int8_t* code);
// The responses: 0, 102 when the verb cannot be built, or the write's code.
int SendSignOnResp(Comm_p* out, const char* text, int8_t code);
int SendEnableCmdResp(Comm_p* out, const char* text, int8_t code);
int SendDisableCmdResp(Comm_p* out, const char* text, int8_t code);
int SendQueryCmdResp(Comm_p* out, const char* text, int8_t code);
// Appends item to the text (created when null): 0, 151 when the text would
// pass 65 535 bytes, 102 without memory.
int AppendText(char** text, const char* item);
void SetRespCode(int8_t* code, int8_t value);
// Closes out (when closeOut is set), then in, then sleeps the seconds. 0, or
// -1 when a close failed.
int ClosePipes(int closeOut, unsigned seconds, Comm_p* in, Comm_p* out);

// ---- Shared by target and requester ---------------------------------------------

// *name = prefix (null: the default) + "In_" or "Out_" + pid, in tracked
// memory. 0; -1 for a null name pointer or pid; 102 without memory.
int createPipeName(char** name, pipeDirection direction, const char* pid, const char* prefix);
// Reads one verb into buffer (1 MiB): the header, then the rest behind it. 0,
// the read's code (222 when a requester stalls), or 136 for a wrong class,
// magic or total length.
int getVerb(Comm_p* comm, uint8_t* buffer);
// Splits item (without its "-") at its first "=" after the first character
// into a new name and a new value (tracked memory; the value stays null when
// nothing follows the "="). 0, 400 for a null item, 102 without memory.
int getFlagAndValue(const char* item, char** name, char** value);
// Builds and writes ClientTraceSignOn: 0 or the write's code.
int sendSignOn(Comm_p* out, int logMode);
// Traces the target's fields; the response code.
int processSignOnResp(const uint8_t* verb);
// Writes the shutdown verb: 0 or the write's code.
int sendShutdown(Comm_p* comm, int logMode);
// The response code of a ClientTraceCmdResp; unless quiet, the outcome is
// shown on the console.
int processShutdownResp(const uint8_t* verb, int quiet);
// Closes each given object and destroys its memory pool, removes the inbound
// pipe and frees both names (any of them may be null).
void cleanUpCommObjsAndPipes(Comm_p* in, Comm_p* out, char* inboundName, char* otherName,
                             int logMode);
