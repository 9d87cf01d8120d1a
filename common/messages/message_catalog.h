// The process message object and the catalogue lookup.
//
// Every text shown to a user is an entry of the X/Open catalogue
// "vltclientV3.cat", set 1, under <installation directory>/<language>/. An
// entry reads, as catgets returns it (UTF-8):
//   VLMnnnnX<blank><body>[0x12<response letters, at most 14>]
// "VLM", four digits (five from 10000 on), the severity letter X
// (Z T R K I W E S L = severities 0 to 8, M = no message), one blank, then the
// body, whose first byte selects the form (0x01 printf format, 0x10 compiled
// form; see message_build.h). 0x10 stands for a NUL inside an entry. An entry
// holds at most 2303 bytes, its identifier at most 11 characters.
//
// Entries read are kept in two rings of recently used messages (local
// language and English). All lookups run under the recursive nls_mutex; an
// entry returned by GetMsg is valid only until the next lookup.
#pragma once

#include <nl_types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

struct MutexDesc;
class nlsCharBuffer;
class nlsWcharBuffer;
struct eventLog_t;

// One output function per severity 0 to 8. The text is a private copy that
// the function may change.
typedef void (*nlsOutFunc_t)(char* text);

inline constexpr int kNlsSeverities = 9;
inline constexpr int kNlsBufferSize = 4864;    // message buffer and insert area
inline constexpr int kNlsMaxEntryText = 2303;  // longest catalogue entry
inline constexpr int kNlsMaxIdentifier = 11;   // "VLM", digits and the letter
inline constexpr int kNlsMaxResponse = 14;     // response letters of an entry
inline constexpr int kNlsPathLimit = 1280;     // catalogue paths stay below this
inline constexpr int kNlsMaxDirectory = 1024;  // installation directory
inline constexpr unsigned kNlsCacheCapacity = 10;

// The catalogue file of every language.
inline constexpr const char* kNlsCatalogFile = "vltclientV3.cat";
// The directory of the American English catalogue.
inline constexpr const char* kNlsEnglishDir = "EN_US";

// Severity letters indexed by severity.
extern const char sevCode[10];  // "ZTRKIWESL"

// One cached entry; allocated zero-filled with room for its text.
struct nlsMsg {
  nlsMsg* next;  // towards older entries
  nlsMsg* prev;  // towards newer entries; the head's prev is the oldest
  uint16_t number;
  uint8_t severity;  // 0 to 8
  char response[kNlsMaxResponse + 2];
  uint32_t textLen;  // bytes of text, pseudo-NULs already turned into NULs
  char text[1];      // NUL-terminated (compiled bodies hold inner NULs)
};

// Filled for the caller of nlinit.
struct nlsReturnInfo_t {
  char language[1280];
  char text[1320];  // left untouched
  int32_t dateFormat;
  int32_t timeFormat;
  int32_t numberFormat;
};

struct nlsObject_t {
  nlsOutFunc_t outputCallbacks[kNlsSeverities];
  char msgPrefix[4];
  nlsMsg* localCache;    // most recently used entry, local language
  nlsMsg* englishCache;  // most recently used entry, English
  FILE* localIndexFile;  // indexed catalogue form; never opened here
  FILE* englishIndexFile;
  char* reposName;       // named by VLM0102W; the path of a failed open
  char* englishCatName;  // file name of the English catalogue
  char* spareBuffer;     // freed at the end; nothing fills it
  char msgBuffer[kNlsBufferSize];
  uint32_t cacheCapacity;  // entries per cache
  nl_catd localCat;        // (nl_catd)-1 when closed
  nl_catd englishCat;
  int32_t useEnglish;  // one-shot: the next lookup reads English
  int32_t initialised;
  alignas(wchar_t) char insertArea[kNlsBufferSize];  // wide inserts in the wide forms
  int32_t schedLogLineStart;
  int32_t clientType;  // a cliType_t; 4 (the API library) shows nothing

  // 0, or 610 (arguments too long, or no English catalogue).
  int initMsgSys(const char* language, const char* catalogFile, int32_t type, uint32_t cacheSize,
                 const char* directory, nlsReturnInfo_t* info);
  // 0 when opened, 2 when not.
  int openCat(const char* directory, const char* language, const char* file, nl_catd* catd);
  // The cached entry or null; the caller holds nls_mutex.
  nlsMsg* GetMsg(int msgNum);
  // A new entry (vltFree'd by the caches) or null.
  nlsMsg* ReadMsg(int msgNum, int english);
  // The 16-bit index of a message in the indexed form, 0 when none.
  uint16_t ReadIndex(int msgNum, int english);
  void AddList(nlsMsg** head, nlsMsg* entry);
  void DeleteList(nlsMsg** head, nlsMsg* entry);
  void FlushNLSCache(nlsMsg** head);
  void termMsgSys();

  // Builds message msgNum with its inserts (message_build.cpp). The result
  // is allocated with vltMalloc and freed by the caller; null when there is
  // no text. severity (may be null) receives the entry's severity, 0 when
  // there is none.
  char* nlVmessage(int msgNum, char*& result, va_list args, uint8_t* severity);
  wchar_t* nlVmessage(int msgNum, wchar_t*& result, va_list args, uint8_t* severity);
  // Appends body (the text after the identifier) with its inserts to the
  // output; returns the output's length (bytes, or wide characters for the
  // caller-sized wide buffer). The caller-sized forms never write more than
  // outSize elements.
  uint32_t nlOrderInsert(nlsCharBuffer* out, const char* body, size_t bodyLen, va_list args);
  uint32_t nlOrderInsert(nlsWcharBuffer* out, const char* body, size_t bodyLen, va_list args);
  uint32_t nlOrderInsert(char* out, size_t outSize, const char* body, size_t bodyLen, va_list args);
  uint32_t nlOrderInsert(wchar_t* out, size_t outSize, const char* body, size_t bodyLen,
                         va_list args);
  // Writes the inserts of msgNum as event items at *cursor, never past end;
  // 1 when written, 0 without an entry or message system.
  int nlEventMessage(eventLog_t* event, char** cursor, char* end, va_list args);
};

// The process-wide recursive mutex of the message object; null until
// nlInitMutex.
extern MutexDesc* nls_mutex;
int nlInitMutex(void);
void nlDestroyMutex(void);

// 1 unless TEST_ANSINLSREPOS is set: texts then pass psOEMToAnsi.
extern int msgReposCodepage;
// What psEnvInit answered when the object was made (4 supported, 1 not).
extern int actualNLSCode;

// Clears and sets up the process message object; callbacks may be null, and
// null entries become outDeflt.
nlsObject_t* newNlsGlobalObject(nlsOutFunc_t* callbacks, int nlsCode);
nlsObject_t* getNlsGlobalObjectHandle(void);
void setNlsGlobalObjectMsgPrefix(const char* prefix);
// Writes the text to standard output, and flushes it unless an
// NlsFlushHold lives on the calling thread.
void outDeflt(char* text);

// While one lives on a thread, the default output leaves that thread's
// texts in standard output's buffer, so that a line printed in pieces goes
// out in one write; the last hold to end flushes standard output.
class NlsFlushHold {
 public:
  NlsFlushHold();
  ~NlsFlushHold();
  NlsFlushHold(const NlsFlushHold&) = delete;
  NlsFlushHold& operator=(const NlsFlushHold&) = delete;
};

// Opens the catalogues: 0, or 610 (empty language, or no English catalogue).
// A second call while initialised only re-applies the formats. catalogFile
// may be null for "vltclientV3.cat"; info may be null.
int nlinit(const char* language, uint32_t cacheSize, const char* directory, int32_t type,
           int32_t dateFmt, int32_t timeFmt, int32_t numberFmt, nlsReturnInfo_t* info,
           const char* catalogFile);
int nlinit(const wchar_t* language, uint32_t cacheSize, const wchar_t* directory, int32_t type,
           int32_t dateFmt, int32_t timeFmt, int32_t numberFmt, nlsReturnInfo_t* info,
           const wchar_t* catalogFile);
int NlinitSetup(const char* language, uint32_t cacheSize, const char* directory, int32_t type,
                int32_t dateFmt, int32_t timeFmt, int32_t numberFmt, nlsReturnInfo_t* info,
                const char* catalogFile);

// Severity of message msgNum: 0 to 8, 255 without an entry, 6 when the
// message system cannot be locked.
int nlGetMsgSev(int msgNum);
// Copies the response letters of msgNum (at most 14 and a NUL); 0, or -1
// without message system or entry.
int nlresponse(int msgNum, char* response);
// Turns the pseudo-NULs (0x10) of an entry's text into NULs in place; the
// length is taken before any change.
void ReplacePseudoNull(char* text);

// Frees the entries of both caches.
void destroyNlsGlobalCache(void);
// Closes the catalogues; the object stays.
void nlterm(void);
// Frees what remains of the object.
void destroyNlsGlobalObject(void);
