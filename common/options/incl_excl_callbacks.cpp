#include "common/options/incl_excl_callbacks.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>

#include "common/core/cstring.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_build.h"
#include "common/options/option_file_reader.h"
#include "common/options/option_table.h"

using namespace options;

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadParm = 109;
constexpr int kRcInclExclFileMissing = 420;
constexpr int kMsgFileNotOpened = 21302;

constexpr int kIdDfsInclExcl = 164;
constexpr int kIdInclExcl = 222;
constexpr int kIdExcludeDir = 189;
constexpr int kIdExcludeFs = 193;
constexpr int kIdIncludeFs = 226;

// Mode and function of each statement keyword, by option id.
struct StatementKind {
  uint16_t id;
  uint16_t mode;
  uint8_t function;
};

constexpr StatementKind kStatements[] = {
    {223, kIEModeInclude, kIEFuncAll},          {187, kIEModeExclude, kIEFuncAll},
    {460, kIEModeInclude, kIEFuncArchive},      {463, kIEModeExclude, kIEFuncArchive},
    {461, kIEModeInclude, kIEFuncBackup},       {188, kIEModeExclude, kIEFuncBackup},
    {194, kIEModeExclude, kIEFuncHsm},          {189, kIEModeExclude, kIEFuncDir},
    {224, kIEModeInclude, kIEFuncFile},         {190, kIEModeExclude, kIEFuncFile},
    {191, kIEModeExclude, kIEFuncFileBackup},   {192, kIEModeExclude, kIEFuncFileSpaceMgmt},
    {226, kIEModeInclude, kIEFuncFs},           {193, kIEModeExclude, kIEFuncFs},
    {462, kIEModeInclude, kIEFuncImage},        {464, kIEModeExclude, kIEFuncImage},
    {469, kIEModeInclude, kIEFuncEncrypt},      {470, kIEModeExclude, kIEFuncEncrypt},
    {503, kIEModeInclude, kIEFuncCompress},     {504, kIEModeExclude, kIEFuncCompress},
    {501, kIEModeInclude, kIEFuncSubfile},      {502, kIEModeExclude, kIEFuncSubfile},
    {505, kIEModeInclude, kIEFuncSystemObject}, {506, kIEModeExclude, kIEFuncSystemObject},
    {497, kIEModeInclude, kIEFuncNas},          {498, kIEModeExclude, kIEFuncNas},
    {507, kIEModeExclude, kIEFuncRestore},      {508, kIEModeInclude, kIEFuncSystemState},
    {509, kIEModeExclude, kIEFuncSystemService}, {609, kIEModeInclude, kIEFuncSymlink},
    {608, kIEModeExclude, kIEFuncSymlink},      {455, kIEModeInclude, kIEFuncSize},
};

const StatementKind* statementKind(const optionEntry* row) {
  for (const StatementKind& k : kStatements)
    if (k.id == row->id) return &k;
  return nullptr;
}

bool isSystemObjectFunction(uint8_t f) {
  return f == kIEFuncSystemObject || f == kIEFuncSystemState || f == kIEFuncSystemService;
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  if (!TR_INCLEXCL) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL, "%s", line);
}

// The working buffers of one statement, from a pool that lives for the call.
// Statements come one after another on a thread: their buffers come from
// a scratch area the thread keeps, and a pool is made only for a call that
// finds the area in use or too small.
class CallPool {
 public:
  // Chunks of at least kb KB, so that the largest buffer fits one.
  explicit CallPool(size_t kb) : kb_(kb) {
    Scratch& s = scratch();
    if (!s.busy) {
      s.busy = true;
      scratch_ = &s;
    } else {
      handle_ = vltpCreate(static_cast<int>(kb), __FILE__, __LINE__);
    }
  }
  ~CallPool() {
    if (scratch_ != nullptr) scratch_->busy = false;
    if (handle_ > 0) vltpDestroy(handle_, __FILE__, __LINE__);
  }
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  bool ok() const { return scratch_ != nullptr || handle_ > 0; }
  char* alloc(size_t size) {
    char* p = nullptr;
    const size_t rounded = (size + 15) & ~size_t{15};
    if (scratch_ != nullptr && rounded >= size && rounded <= sizeof scratch_->bytes - used_) {
      p = scratch_->bytes + used_;
      used_ += rounded;
    } else {
      if (handle_ <= 0) handle_ = vltpCreate(static_cast<int>(kb_), __FILE__, __LINE__);
      if (handle_ > 0) p = static_cast<char*>(mpAlloc(handle_, size));
    }
    if (p != nullptr) p[0] = '\0';
    return p;
  }

 private:
  struct Scratch {
    alignas(16) char bytes[16 * 1024];
    bool busy = false;
  };
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }
  size_t kb_;
  Scratch* scratch_ = nullptr;
  size_t used_ = 0;
  int handle_ = 0;
};

// GetQuotedToken's failures as option results.
int quotedResult(int rc) {
  if (rc == kRcMalformedQuotes) {
    trace("mxIECallBack(): exiting with RC_OPT_UNMATCHED_QUOTE\n");
    return kOptRcQuotes;
  }
  return rc == 0 ? 0 : kOptRcInvalid;
}

int quotedToken(char** cursor, char* token) { return quotedResult(GetQuotedToken(cursor, token)); }

// An include's first token behind the pattern, read before its entry is
// made, so that a class name can share the entry's block.
struct IncludeTail {
  char* before;  // where the token starts
  char* after;   // behind it
  int scanRc;    // GetQuotedToken's result
  bool values;   // the token holds an '=': option values, no class
};

// A command-line value wholly in one pair of quotes loses them.
void dropEnclosingQuotes(char* value) {
  size_t n = strlen(value);
  if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
    memmove(value, value + 1, n - 2);
    value[n - 2] = '\0';
  }
}

// File-space and image statements are asked with the file space
// and two more components, so their pattern reaches two levels down.
void widenToTwoLevels(char* pattern) {
  static const char kTail[] = "/*/*";
  const char* first = strstr(pattern, kTail);
  size_t n = strlen(pattern);
  if (first != nullptr && first == pattern + n - 4) return;
  memcpy(pattern + n, kTail, sizeof kTail);
}

// The statement's text for the option editor; an include/exclude
// file is recorded once, as the INCLEXCL line that named it.
int recordText(clientOptions* options, inclExclObj* lists, const char* text, CallPool* pool) {
  uint32_t tag = options->ieSourceTag;
  if (tag == kIESrcOptFile) return ieRecordText(lists, text);
  if (tag < kIESrcFirstFile || lists->fileLineFlag != 0) return 0;
  const char* name = lists->GetIEFileName(tag);
  if (name == nullptr) return 0;
  char* line = pool->alloc(strlen(name) + 16);
  if (line == nullptr) return kRcNoMemory;
  snprintf(line, strlen(name) + 16, "INCLEXCL %s", name);
  int rc = ieRecordText(lists, line);
  if (rc == 0) lists->fileLineFlag = 1;
  return rc;
}

// The class name upper-cased as StrUpper does it. ASCII characters whose
// capitals are ASCII as well (every locale but a few) need no round trip
// through wide characters; from the first other one on, StrUpper takes the
// name, whose capitals before it stay as they are.
void upperClassName(char* name) {
  for (char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const wint_t upper = c < 0x80 ? towupper(c) : 0x80;
    if (upper >= 0x80) {
      StrUpper(name);
      return;
    }
    *p = static_cast<char>(upper);
  }
}

// EXCLUDE.DIR and EXCLUDE.FS: their own lists, no class, no values.
int addDirStatement(clientOptions* options, inclExclObj* lists, const char* pattern, int kind,
                    uint8_t source, const char* text, CallPool* pool) {
  mxDirExcl* entry = nullptr;
  int rc = ieMakeDirEntry(pattern, &entry);
  if (rc != 0) return rc;
  entry->sourceTag = options->ieSourceTag;
  entry->optSource = source;
  rc = recordText(options, lists, text, pool);
  if (rc != 0) {
    vltNativeFree(entry);
    return rc;
  }
  ieLinkDirEntry(lists, options, entry, kind);
  return 0;
}

// An include's class, or its option values, behind the pattern: the tail
// token read into token, and classRoom, when not null, the room for the
// class name in the entry's block.
int readIncludeTail(char** cursor, const IncludeTail& tail, char* token, uint8_t function, int id,
                    int lineNumber, mxInclExcl* entry, char* text, char* classRoom) {
  int rc = quotedResult(tail.scanRc);
  if (rc != 0) return rc;
  *cursor = tail.after;
  int values = mxSupportsOptionValues(kIEModeInclude, function);
  if (!tail.values) {
    if (id == kIdIncludeFs) return kOptRcInvalid;
    strcat(text, token);
    size_t n = strlen(token);
    if (classRoom != nullptr) {
      entry->mcName = classRoom;
      entry->inBlock |= kIEInBlockClass;
    } else {
      entry->mcName = static_cast<char*>(vltNativeMalloc(n + 1));
      if (entry->mcName == nullptr) return kRcNoMemory;
    }
    memcpy(entry->mcName, token, n + 1);
    upperClassName(entry->mcName);
    entry->lineNumber = static_cast<uint16_t>(lineNumber);
    if (!values) return 0;
    if (token[0] == '\0') {
      trace("mxIECallBack(): Option=Value allowed; none were found.\n");
      return 0;
    }
  } else {
    if (!values) {
      trace("mxIECallBack(): Found Option=Value; not supported; ignored.\n");
      return 0;
    }
    trace("mxIECallBack(): Option=Value allowed for this statement.\n");
    *cursor = tail.before;
  }
  rc = mxParseOptionValues(cursor, entry, text);
  if (rc != 0) {
    trace("mxIECallBack(): call to mxParseOptionValues() returned %d.\n", rc);
    return rc;
  }
  trace("mxIECallBack(): STMT: %s\n", text);
  TraceIEOptValues(TR_INCLEXCL, entry);
  return 0;
}

}  // namespace

int mxIECallBack(clientOptions* options, char* value, const char* optName, int lineNumber,
                 const optionEntry* row, int store, uint8_t source) {
  if (options == nullptr || options->inclExcl == nullptr || value == nullptr || row == nullptr ||
      optName == nullptr)
    return kRcBadParm;
  const StatementKind* kind = statementKind(row);
  if (kind == nullptr) return kRcBadParm;
  inclExclObj* lists = options->inclExcl;
  lists->curSourceTag = options->ieSourceTag;
  const uint8_t function = kind->function;
  const bool sysObject = isSystemObjectFunction(function);

  if (source == kOptSrcAppl && options->ieSourceTag != kIESrcSystem &&
      options->ieSourceTag != kIESrcClient)
    dropEnclosingQuotes(value);

  // The text grows by the name, two quotes and blanks around what
  // the value holds.
  size_t textSize = strlen(optName) + 2 * strlen(value) + 64;
  if (textSize > (1u << 30)) return kOptRcInvalid;
  CallPool pool(textSize / 1024 + 8);
  if (!pool.ok()) {
    trace("mxIECallBack(): mpCreate failed, exiting\n");
    return kRcNoMemory;
  }
  char* text = pool.alloc(textSize);
  char* pattern = pool.alloc(kMaxQuotedToken + 8);
  char* token = pool.alloc(kMaxQuotedToken + 8);
  if (text == nullptr || pattern == nullptr || token == nullptr) {
    trace("mxIECallBack(): mpAlloc failed, exiting \n");
    return kRcNoMemory;
  }
  lists->SetFileAnchorList(function, options->platformMask, options->validMode);

  // The pattern, and the text as the statement was written; its length is
  // kept as it grows.
  size_t textLength = strlen(optName);
  memcpy(text, optName, textLength + 1);
  char* cursor = value;
  int rc = quotedToken(&cursor, pattern);
  if (rc != 0) return rc;
  if ((function == kIEFuncFs || function == kIEFuncImage) && strchr(pattern, '=') != nullptr)
    return kOptRcInvalid;
  char quote = strchr(pattern, '"') != nullptr ? '\'' : '"';
  text[textLength++] = ' ';
  if (!sysObject) text[textLength++] = quote;
  const size_t patternLength = strlen(pattern);
  memcpy(text + textLength, pattern, patternLength + 1);
  textLength += patternLength;
  if (patternLength > static_cast<size_t>(kIEMaxPattern)) return kOptRcInvalid;

  // A check goes no further: nothing is compiled or kept.
  if (store == 0) return 0;

  // Close the pattern's quote.
  if (!sysObject) text[textLength++] = quote;
  text[textLength++] = ' ';
  text[textLength] = '\0';

  if (row->id == kIdExcludeDir || row->id == kIdExcludeFs)
    return addDirStatement(options, lists, pattern, row->id == kIdExcludeDir ? 1 : 0, source, text,
                           &pool);

  if (function == kIEFuncImage || row->id == kIdIncludeFs) widenToTwoLevels(pattern);

  // The entry is made whole here and linked only once the
  // statement has passed every check, so a failing statement leaves no
  // entry behind and no walk sees one half stamped.
  // An include's class is read first: a name it gives goes into the
  // entry's block.
  IncludeTail tail{cursor, cursor, 0, false};
  size_t classRoom = 0;
  if (kind->mode == kIEModeInclude) {
    tail.scanRc = GetQuotedToken(&tail.after, token);
    tail.values = strchr(token, '=') != nullptr;
    if (tail.scanRc == 0 && !tail.values) classRoom = strlen(token) + 1;
  }
  if (TR_INCLEXCL) {
    ieWideText wide(pattern, &rc);
    if (wide.get() == nullptr) return rc;
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL, "====>Entering AddIncludeExcludeEntry...\n");
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_INCLEXCL, L"AddIncludeExcludeEntry: pattern to compile '%ls'.\n", wide.get());
  }
  mxInclExcl* entry = nullptr;
  char* classAt = nullptr;
  rc = ieMakeEntry(pattern, kind->mode, function, &entry, classRoom, &classAt);
  if (rc != 0) return rc;

  entry->sourceTag = options->ieSourceTag;
  entry->optSource = source;

  if (kind->mode == kIEModeInclude) {
    rc = readIncludeTail(&cursor, tail, token, function, row->id, lineNumber, entry, text,
                         classAt);
    if (rc != 0) {
      ieFreeEntry(entry);
      return rc;
    }
  }

  // INCLUDE.SIZE needs both its class and its size.
  rc = mxVerifyFileInclExclEntry(kind->mode, function, entry);
  if (rc != 0) {
    trace("%s(): '%s' is not a valid entry", "mxIECallBack", text);
    ieFreeEntry(entry);
    return rc;
  }

  // The text is recorded, then the entry goes into its list.
  rc = recordText(options, lists, text, &pool);
  if (rc != 0) {
    ieFreeEntry(entry);
    return rc;
  }
  ieLinkEntry(lists, options, entry, 0, 0, 1);
  return 0;
}

// ---- Include/exclude files ------------------------------------------------

namespace {

// Past isspace's white space: the ASCII six without asking the locale.
char* skipSpace(char* p) {
  for (;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    if (c < 0x80 || !isspace(c)) return p;
  }
}

dsCompare_t sameFileName(const void* data, const void* key) {
  return strcmp(static_cast<const char*>(data), static_cast<const char*>(key)) == 0 ? dsEQUAL
                                                                                     : dsLESS;
}

}  // namespace

int mxInclExclCallBack(clientOptions* options, char* value, const char* /*optName*/,
                       int /*lineNumber*/, const optionEntry* row, int store, uint8_t /*source*/) {
  if (value == nullptr || *value == '\0') return kRcBadParm;
  if (options == nullptr || options->inclExcl == nullptr || row == nullptr) return kRcBadParm;
  inclExclObj* lists = options->inclExcl;

  size_t n = strlen(value);
  char* quoted = static_cast<char*>(vltMalloc(n + 3, __FILE__, __LINE__));
  char* name = static_cast<char*>(vltMalloc(n + kMaxQuotedToken + 8, __FILE__, __LINE__));
  char* stored = static_cast<char*>(vltMalloc(n + kMaxQuotedToken + 8, __FILE__, __LINE__));
  auto release = [&](int rc) {
    vltFree(quoted, __FILE__, __LINE__);
    vltFree(name, __FILE__, __LINE__);
    vltFree(stored, __FILE__, __LINE__);
    return rc;
  };
  if (quoted == nullptr || name == nullptr || stored == nullptr) return release(kRcNoMemory);

  // A name with blanks is taken whole.
  if (row->id == kIdInclExcl && value[0] != '"' && value[0] != '\'')
    snprintf(quoted, n + 3, "\"%s\"", value);
  else
    memcpy(quoted, value, n + 1);
  char* cursor = quoted;
  while (isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  if (GetQuotedToken(&cursor, name) != 0) return release(kOptRcQuotes);
  // A check changes nothing, so it reads no file.
  if (store == 0) return release(0);

  if (lists->ieFiles == nullptr) {
    lists->ieFiles = new_LinkedList(StandardFreeDestructor, 0);
    if (lists->ieFiles == nullptr) return release(kRcNoMemory);
  }
  snprintf(stored, n + kMaxQuotedToken + 8, "\"%s\"", name);
  LinkedList_t* files = lists->ieFiles;
  if (!files->IsEmpty(files) && files->FindItem(files, stored, sameFileName) != nullptr)
    return release(0);

  size_t storedLength = strlen(stored) + 1;
  char* copy = static_cast<char*>(vltMalloc(storedLength, __FILE__, __LINE__));
  if (copy == nullptr) return release(kRcNoMemory);
  memcpy(copy, stored, storedLength);
  {
    std::unique_lock<std::shared_mutex> lock(lists->walkLock);
    if (files->InsertAtBottom(files, copy) == nullptr) {
      vltFree(copy, __FILE__, __LINE__);
      return release(kRcNoMemory);
    }
  }
  uint32_t formerTag = options->ieSourceTag;
  options->ieSourceTag = files->GetNumItems(files) + 3;
  lists->curSourceTag = options->ieSourceTag;
  int rc;
  if (row->id == kIdInclExcl) {
    lists->fileLineFlag = 0;
    rc = ProcIEFile(options, 0, name);
  } else if (row->id == kIdDfsInclExcl) {
    rc = ProcIEFile(options, 1, name);
  } else {
    rc = -1;
  }
  // The tag goes back on failure too: what the reader does next is not the
  // file's.
  options->ieSourceTag = formerTag;
  lists->curSourceTag = formerTag;
  return release(rc);
}

int ProcIEFile(clientOptions* options, int kind, char* fileName) {
  if (options == nullptr || fileName == nullptr) return kRcBadParm;
  uint8_t savedMode = options->validMode;
  options->validMode = kind == 0 ? kOptModeInclExcl : kOptModeDfsInclExcl;
  size_t n = strlen(fileName);
  if (n > 0 && fileName[n - 1] == '\n') fileName[n - 1] = '\0';
  optError* error = options->optErrorP;

  int lineCount = 0;
  FILE* file = optOpenRegularFile(fileName);
  if (file == nullptr) {
    if (TR_INCLEXCL) trNlsPrintf(__FILE__, __LINE__, kMsgFileNotOpened, fileName);
    options->validMode = savedMode;
    if (error != nullptr) {
      error->rc = kRcInclExclFileMissing;
      snprintf(error->fileName, sizeof error->fileName, "%s", fileName);
    }
    return kOptRcInvalid;
  }

  char line[kOptErrLineSize];
  char keyword[kMaxQuotedToken + 1];
  int rc = 0;
  int got;
  while ((got = optReadFileLine(file, line, sizeof line, &lineCount)) != optLineEnd) {
    char* cursor = line;
    GetToken(&cursor, keyword, sizeof keyword);
    // optValidateOption upper-cases its own copy; the error record's copy
    // is upper-cased below.
    cursor = skipSpace(cursor);
    if (got != optLineRead) {
      // Nothing of a refused line is used.
      optReportFileLine(got, fileName, lineCount, sizeof line);
      rc = kOptRcInvalid;
    } else {
      rc = options->optValidateOption(cursor, keyword, lineCount, 1, options->readerSource());
    }
    if (rc != 0) {
      if (error != nullptr) {
        StrUpper7Bit(keyword);
        snprintf(error->optionName, sizeof error->optionName, "%s", keyword);
        optMaskSecretLine(line, error->line, sizeof error->line);
        snprintf(error->fileName, sizeof error->fileName, "%s", fileName);
        error->lineNumber = static_cast<uint32_t>(lineCount);
        if (error->rc != static_cast<uint32_t>(kRcInclExclFileMissing))
          error->rc = static_cast<uint32_t>(rc);
      }
      break;
    }
    SwitchProcess();
  }
  fclose(file);
  options->validMode = savedMode;
  return rc;
}
