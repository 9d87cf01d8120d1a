/*
 * Compiles wildcard patterns into arrays of 32-bit words and runs those programs against names. A
 * program is a header word, then items for literal runs, single characters, classes, stars and
 * directory wildcards, closed by kMxEnd. Compiler reads the pattern once as a state machine and
 * writes into the caller's buffer; Matcher walks the items along the name, stacking the stars and
 * directory wildcards it can widen when a later item fails. Compiling comes first and can hand
 * back the character set that matching needs with the program. mxDisplayPattern turns a program
 * back into text.
 */
#include "common/options/pattern_match.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/core/shared_buffer.h"
#include "common/core/token_scan.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

std::atomic<int> APIcaseInSensitive{1};

namespace {

// ---- Special-character sets -------------------------------------------------

void fillSet(specialchars* s, uint32_t single, uint32_t delim, uint32_t vol, uint32_t dirWild,
             uint32_t number) {
  // widenRelative is not written here; mxSetSpecialChars deals with it. A delim or dirWild of 0
  // switches that feature off, because the characters it is compared with are not 0.
  s->singleWild = single;
  s->anyWild = '*';
  s->dirDelim = delim;
  s->volDelim = vol;
  s->classOpen = '[';
  s->rangeMark = '-';
  s->classClose = ']';
  s->classEscape = '\\';
  s->dirWild = dirWild;
  s->shareFirst = '\\';
  s->shareSecond = '\\';
  s->volDisplay = '*';
  s->setNumber = number;
}

specialchars makeSet(int number) {
  specialchars s{};
  mxSetSpecialChars(number, &s);
  return s;
}

const specialchars& set12() {
  // Kept for the life of the process, which matters because Compiler holds its set by reference.
  static const specialchars s = makeSet(12);
  return s;
}

// ---- Program header ---------------------------------------------------------

struct Header {
  // Lower bound on the length of a matching name; 0 makes run skip the length check.
  int16_t minLength;
  // Number of stars and directory wildcards in the program. Each has at most one record on the
  // matcher's stack, so this is also the stack's greatest depth.
  int16_t backtrackItems;
};

Header readHeader(const uint32_t* prog) {
  Header h;
  std::memcpy(&h, prog, sizeof h);
  return h;
}

// A pattern with more than 32767 required characters stores 32767, which is still a true lower
// bound. A backtrack count cut this way makes run give up with 0 once its stack is full.
int16_t clamp16(int v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// ---- Compilation -------------------------------------------------------------

enum class CState { outside, literal, afterOpen, inClass, afterDirWild };

// A pattern character as the program stores it: narrow patterns reach the
// compiler only as ASCII, whose bytes are their characters.
inline uint32_t codeOf(wchar_t c) { return uint32_t(c); }
inline uint32_t codeOf(char c) { return static_cast<unsigned char>(c); }

// An object serves for one run, since used, state and the totals are not reset. With set 24, "a*b"
// becomes eight words: header, kMxLiteral 1 'a', kMxStar, kMxLiteral 1 'b', kMxEnd. progLen is
// then 32, and the header holds minLength 2 and backtrackItems 1.
template <typename Ch>
class Compiler {
 public:
  Compiler(uint32_t* buf, int bufSize, const specialchars& s)
      : out(buf), capacity(bufSize > 0 ? static_cast<size_t>(bufSize) / 4 : 0), sc(s) {}

  int run(const Ch* pattern, int* progLen);

 private:
  // copychar: one word counted against the buffer.
  bool copychar(uint32_t w) {
    if (used >= capacity) return false;
    out[used++] = w;
    return true;
  }
  bool isDirWild(const Ch* p) const {
    // The tests stop at the first mismatch, so p[1] and p[2] are not read beyond the terminator.
    // One or two dots alone stay literal text.
    return sc.dirWild != 0 && codeOf(p[0]) == sc.dirWild && codeOf(p[1]) == sc.dirWild &&
           codeOf(p[2]) == sc.dirWild;
  }
  bool literalChar(uint32_t c);
  // A literal character and the plain ones behind it, with p left on the
  // last of them.
  bool literalRun(const Ch*& p);
  bool plain(const Ch* p) const {
    const uint32_t c = codeOf(*p);
    return c != 0 && c != sc.anyWild && c != sc.singleWild && c != sc.classOpen && !isDirWild(p);
  }
  bool startClass();
  bool addMember(uint32_t c);
  int rangeTo(const Ch*& p);

  uint32_t* out;
  size_t capacity;  // words
  size_t used = 0;
  const specialchars& sc;
  CState state = CState::outside;
  int minLength = 0;
  int backtracks = 0;
  size_t runCount = 0;     // index of the open literal run's count word
  size_t classCount = 0;   // index of the open class's count word
  // A directory wildcard may follow only a literal delimiter, unless it opens a pattern that is
  // not widened; this flag carries that fact from item to item.
  bool lastWasDelimLiteral = false;
};

template <typename Ch>
inline __attribute__((always_inline)) bool Compiler<Ch>::literalChar(uint32_t c) {
  // A new run starts with a count of 0 that grows with each character, so its length need not be
  // known beforehand.
  if (state != CState::literal) {
    if (!copychar(kMxLiteral)) return false;
    runCount = used;
    if (!copychar(0)) return false;
    state = CState::literal;
  }
  if (!copychar(c)) return false;
  ++out[runCount];
  ++minLength;
  lastWasDelimLiteral = c == sc.dirDelim;
  return true;
}

template <typename Ch>
bool Compiler<Ch>::literalRun(const Ch*& p) {
  if (!literalChar(codeOf(*p))) return false;
  // The set's characters are held apart from the program's words, which
  // the compiler could not otherwise tell from them.
  const uint32_t star = sc.anyWild, one = sc.singleWild, open = sc.classOpen, dot = sc.dirWild;
  uint32_t* const words = out;
  const size_t room = capacity;
  size_t at = used;
  const Ch* q = p;
  bool full = false;
  for (;;) {
    // Looks one character ahead of q, so a special character is left for the loop in run. q[2] and
    // q[3] are read only once the character before them proved to be a dot, which keeps the reads
    // within the string.
    const uint32_t c = codeOf(q[1]);
    if (c == 0 || c == star || c == one || c == open) break;
    if (dot != 0 && c == dot && codeOf(q[2]) == dot && codeOf(q[3]) == dot) break;
    if (at >= room) {
      full = true;  // a plain character left over found the buffer full
      break;
    }
    words[at++] = c;
    ++q;
  }
  const size_t added = at - used;
  if (added > 0) {
    out[runCount] += static_cast<uint32_t>(added);
    minLength += static_cast<int>(added);
    lastWasDelimLiteral = words[at - 1] == sc.dirDelim;
  }
  used = at;
  p = q;
  return !full;
}

template <typename Ch>
bool Compiler<Ch>::startClass() {
  // Whatever its members, a class stands for one name character. Its item is laid out as code,
  // member count, range mask, members.
  ++minLength;
  if (!copychar(kMxClass)) return false;
  classCount = used;
  if (!copychar(0) || !copychar(0)) return false;
  state = CState::afterOpen;
  lastWasDelimLiteral = false;
  return true;
}

template <typename Ch>
bool Compiler<Ch>::addMember(uint32_t c) {
  // Agrees with inClass, which refuses the delimiter before it looks at the members.
  if (c == sc.dirDelim) return true;  // never a member
  if (!copychar(c)) return false;
  ++out[classCount];
  return true;
}

// After the range mark: takes the upper end. 0, 147 or 146.
template <typename Ch>
int Compiler<Ch>::rangeTo(const Ch*& p) {
  uint32_t members = out[classCount];
  if (members == 0) return addMember(sc.rangeMark) ? 0 : kMxRcTooLong;  // nothing to range from
  // Whatever follows the mark is the upper end, even classClose, so "[a-]" ends as
  // kMxRcUnterminated.
  ++p;
  if (*p == 0) return kMxRcUnterminated;
  if (codeOf(*p) == sc.classEscape) {
    ++p;
    if (*p == 0) return kMxRcUnterminated;
  }
  uint32_t upper = codeOf(*p);
  if (upper == sc.dirDelim) return 0;  // the dropped end leaves the lower one single
  uint32_t k = members - 1;
  // One mask word holds the range marks of the first 32 members only; a
  // mark further on would alias an earlier member's bit.
  if (k >= 32) return kMxRcTooLong;
  // Bit k, counted from the top, says that members k and k + 1 are the ends of a range. For
  // "[a-f]" one member is stored when the mark is read, so k is 0, the mask becomes 0x80000000 and
  // the members are 'a' and 'f'.
  out[classCount + 1] |= 0x80000000u >> k;
  // The lower end must come first, since inClassExact looks upward from member k; "[f-a]" compiles
  // to the same words as "[a-f]".
  uint32_t& lower = out[used - 1];
  if (upper < lower) std::swap(upper, lower);
  return addMember(upper) ? 0 : kMxRcTooLong;
}

template <typename Ch>
int Compiler<Ch>::run(const Ch* pattern, int* progLen) {
  // Reserves word 0; the header is filled in last, when both totals are known.
  if (!copychar(0)) return kMxRcTooLong;  // header
  const bool widen = sc.widenRelative != 0;
  // With set 12, "a" compiles like "/.../a" and so matches both "/a" and "/x/a". The second
  // literal run is left open, so that plain characters at the start of the pattern join it.
  if (widen && codeOf(pattern[0]) != sc.dirDelim) {
    // Implicit "/.../" in front; the minimum length is not raised by it.
    if (!copychar(kMxLiteral) || !copychar(1) || !copychar(sc.dirDelim) ||
        !copychar(kMxDirWild) || !copychar(kMxLiteral))
      return kMxRcTooLong;
    runCount = used;
    if (!copychar(1) || !copychar(sc.dirDelim)) return kMxRcTooLong;
    ++backtracks;
    state = CState::literal;
    lastWasDelimLiteral = true;
  }
  for (const Ch* p = pattern; *p; ++p) {
    uint32_t c = codeOf(*p);
    switch (state) {
      case CState::outside:
      case CState::literal:
        if (c == sc.anyWild) {
          if (!copychar(kMxStar)) return kMxRcTooLong;
          ++backtracks;
          state = CState::outside;
          lastWasDelimLiteral = false;
        } else if (c == sc.singleWild) {
          if (!copychar(kMxOneChar)) return kMxRcTooLong;
          ++minLength;
          state = CState::outside;
          lastWasDelimLiteral = false;
        } else if (c == sc.classOpen) {
          if (!startClass()) return kMxRcTooLong;
        } else if (isDirWild(p)) {
          bool opensNas = p == pattern && !widen;
          if (!opensNas) {
            if (!lastWasDelimLiteral) return kMxRcDirWildNoDelimBefore;
            // For "/a/.../b" the count goes from 3 to 2 here and ends at 4 with "/b", the length
            // of the shortest match, "/a/b".
            --minLength;  // the delimiter in front is shared
          }
          if (!copychar(kMxDirWild)) return kMxRcTooLong;
          ++backtracks;
          p += 2;
          state = CState::afterDirWild;
          lastWasDelimLiteral = false;
        } else if (!literalRun(p)) {
          return kMxRcTooLong;
        }
        break;
      case CState::afterOpen:
        // The first character is a member even if it is classClose or rangeMark: "[]a]" holds ']'
        // and 'a', and "[-a]" holds '-' and 'a'.
        if (c == sc.classEscape) {
          if (*++p == 0) return kMxRcUnterminated;
          c = codeOf(*p);
        }
        if (!addMember(c)) return kMxRcTooLong;
        state = CState::inClass;
        break;
      case CState::inClass:
        if (c == sc.classEscape) {
          if (*++p == 0) return kMxRcUnterminated;
          if (!addMember(codeOf(*p))) return kMxRcTooLong;
        } else if (c == sc.rangeMark) {
          if (int rc = rangeTo(p)) return rc;
        } else if (c == sc.classClose) {
          state = CState::outside;
        } else if (!addMember(c)) {
          return kMxRcTooLong;
        }
        break;
      case CState::afterDirWild:
        // Because of this check a kMxLiteral follows each kMxDirWild in a finished program, and
        // matchto depends on that.
        if (c != sc.dirDelim) return kMxRcDirWildNoDelimAfter;
        state = CState::outside;
        if (!literalChar(c)) return kMxRcTooLong;
        break;
    }
  }
  // A pattern may not end inside a class or straight after a directory wildcard, as "/a/..." does.
  if (state != CState::outside && state != CState::literal) return kMxRcUnterminated;
  if (!copychar(kMxEnd)) return kMxRcTooLong;
  Header h{clamp16(minLength), clamp16(backtracks)};
  std::memcpy(out, &h, sizeof h);
  *progLen = static_cast<int>(used * 4);
  return 0;
}

// ---- Matching ------------------------------------------------------------------

struct closure {
  // Characters taken so far, counted from start; the next scan begins at start + consumed.
  int consumed;
  const wchar_t* start;
  const uint32_t* next;  // program behind the item
  uint8_t code;
};

// Runs one program over one name. In partial mode the name is treated as a beginning, so running
// out of name counts as success.
class Matcher {
 public:
  Matcher(const uint32_t* prog, const wchar_t* name, const specialchars& s, bool fold, bool partial)
      : prog(prog), name(name), delim(s.dirDelim), fold(fold), partial(partial) {}
  int run();

 private:
  bool same(wchar_t a, uint32_t b) const {
    return uint32_t(a) == b || (fold && std::towupper(a) == std::towupper(wint_t(b)));
  }
  bool inClassExact(uint32_t c, const uint32_t* item) const;
  bool inClass(wchar_t c, const uint32_t* item) const;
  int matchto(const closure& cl) const;
  bool backtrack(const wchar_t*& pos, const uint32_t*& pc);
  void popExhausted();

  const uint32_t* prog;
  const wchar_t* name;
  uint32_t delim;
  bool fold;
  bool partial;
  // Points at an array owned by run, so it is valid only during that call.
  closure* stack = nullptr;
  int depth = 0;
  int room = 0;
};

// item points at the class code word.
bool Matcher::inClassExact(uint32_t c, const uint32_t* item) const {
  uint32_t n = item[1], mask = item[2];
  const uint32_t* m = item + 3;
  for (uint32_t k = 0; k < n; ++k) {
    if (c == m[k]) return true;
    // Covers what lies strictly between the two ends, as the ends themselves are compared as
    // members. The k < 32 test keeps the shift within the mask's width.
    if (k < 32 && (mask & (0x80000000u >> k)) && k + 1 < n && c > m[k] && c < m[k + 1]) return true;
  }
  return false;
}

bool Matcher::inClass(wchar_t c, const uint32_t* item) const {
  // Refusing the terminator keeps run from stepping past the end of the name; refusing the
  // delimiter keeps a class inside one path component.
  if (c == 0 || uint32_t(c) == delim) return false;
  if (inClassExact(uint32_t(c), item)) return true;
  if (!fold) return false;
  // Members are stored as written, so both cases are tried: 'B' is not in "[a-f]", but 'b' is.
  return inClassExact(uint32_t(std::towupper(c)), item) ||
         inClassExact(uint32_t(std::towlower(c)), item);
}

// How many characters from the record's start the item must reach, or -1.
int Matcher::matchto(const closure& cl) const {
  // Scanning starts behind what is already taken, so an answer is never below consumed. That is
  // why repeated backtracking moves forward and comes to an end.
  const wchar_t* from = cl.start + cl.consumed;
  const uint32_t* nx = cl.next;
  if (TR_INCLEXCL_DETAIL)
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL_DETAIL,
                                  L"In matchto, (skipped %d bytes) matching from %ls\n",
                                  cl.consumed, from);
  if (TR_INCLEXCL_DETAIL)
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL_DETAIL, "cl.nextinpattern = %X\n", unsigned(*nx));
  const bool star = cl.code == kMxStar;
  int answer = -1;
  // A final star has to take all that is left, so a delimiter further on makes it fail.
  if (star && *nx == kMxEnd) {
    const wchar_t* p = from;
    while (*p && (delim == 0 || uint32_t(*p) != delim)) ++p;
    if (*p == 0) answer = static_cast<int>(p - cl.start);
  } else if (*nx == kMxLiteral) {
    // The first character of the run that follows. Going straight to its next occurrence skips
    // places where the run cannot start; run then compares the whole run.
    uint32_t first = nx[2];
    const wchar_t* p = from;
    for (; *p; ++p) {
      if (same(*p, first)) {
        answer = static_cast<int>(p - cl.start);
        break;
      }
      if (star && uint32_t(*p) == delim) break;
    }
    // A beginning that ends inside the item's reach could still grow into a
    // match: the item takes the rest of it.
    if (partial && *p == 0) answer = static_cast<int>(p - cl.start);
  } else if (star && *nx == kMxClass) {
    const wchar_t* p = from;
    for (; *p && uint32_t(*p) != delim; ++p)
      if (inClass(*p, nx)) {
        answer = static_cast<int>(p - cl.start);
        break;
      }
    if (partial && *p == 0) answer = static_cast<int>(p - cl.start);
  } else if (star && (*nx == kMxOneChar || *nx == kMxStar)) {
    // There is no single character to search for, so the star takes no more than it has and leaves
    // any widening to backtrack.
    answer = cl.consumed;
  } else {
    if (TR_GENERAL) TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "matchto: We cannot be here (in matchto)\n");
    return -1;
  }
  if (answer >= 0 && TR_INCLEXCL_DETAIL)
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL_DETAIL, L"matchto matched '%.*ls' (%d bytes)\n",
                                  answer, cl.start, answer);
  return answer;
}

// Pops the top record, which can grow no more. A star below it in the same
// path component goes with it: widening that star only moves the fixed
// stretch between the two further on, where the exhausted star has already
// looked, so it cannot lead to a match and would only cost time.
void Matcher::popExhausted() {
  // With "a*b*c" against "abbbb" the second star finds no 'c', and the first goes with it instead
  // of being tried on the three later b's.
  const closure top = stack[--depth];
  if (top.code != kMxStar) return;
  while (depth > 0 && stack[depth - 1].code == kMxStar) {
    // A delimiter between the two starts puts the lower star in an earlier component, where
    // widening it may still help, so it stays.
    const wchar_t* p = stack[depth - 1].start;
    while (p < top.start && uint32_t(*p) != delim) ++p;
    if (p != top.start) break;
    --depth;
  }
}

// Widens the most recent star or wildcard that can grow; false when none can.
bool Matcher::backtrack(const wchar_t*& pos, const uint32_t*& pc) {
  while (depth > 0) {
    closure& cl = stack[depth - 1];
    // The character the item would have to take next. A star may not take the delimiter; a
    // directory wildcard may.
    wchar_t at = cl.start[cl.consumed];
    if (at == 0 || (cl.code == kMxStar && uint32_t(at) == delim)) {
      popExhausted();
      continue;
    }
    // Forces at least one more character, so a successful answer here is 1 or more.
    ++cl.consumed;
    int r = matchto(cl);
    if (r > 0) {
      cl.consumed = r;
      pos = cl.start + r;
      pc = cl.next;
      return true;
    }
    popExhausted();
  }
  return false;
}

int Matcher::run() {
  Header h = readHeader(prog);
  // Rejects short names before any item is tried. A partial name may well be shorter than a full
  // match, so it is exempt.
  if (!partial && h.minLength > 0 && std::wcslen(name) < size_t(h.minLength)) return 0;
  room = h.backtrackItems > 0 ? h.backtrackItems : 0;
  closure local[16];
  std::unique_ptr<closure[]> heap;
  if (room <= 16) {
    stack = local;
  } else {
    heap.reset(new (std::nothrow) closure[size_t(room)]);
    // Failing to get the larger stack gives the same 0 as a name that does not match.
    if (!heap) return 0;
    stack = heap.get();
  }
  const wchar_t* pos = name;
  const uint32_t* pc = prog + 1;
  for (;;) {
    // Tested ahead of each item, so an empty partial name gives 1 whatever the program holds.
    if (partial && *pos == 0) return 1;
    bool ok = true;
    switch (*pc) {
      case kMxEnd:
        if (*pos == 0) return 1;
        ok = false;
        break;
      case kMxDirWild:
      case kMxStar: {
        if (depth >= room) {  // a program whose header undercounts its items
          if (TR_GENERAL) TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "mxMatch: backtracking stack full\n");
          return 0;
        }
        closure& cl = stack[depth++];
        cl = closure{0, pos, pc + 1, uint8_t(*pc)};
        // Starts the wildcard on the delimiter just matched, so that it can stand for no
        // directories: with "/a/.../b" against "/a/b", the run "/b" begins at the second '/',
        // which "/a/" has already used.
        if (*pc == kMxDirWild && pos != name) --cl.start;
        int r = matchto(cl);
        // Unlike in backtrack, 0 is a good answer here, because an item may begin by taking
        // nothing.
        if (r < 0) {
          popExhausted();
          ok = false;
        } else {
          cl.consumed = r;
          pos = cl.start + r;
          pc = cl.next;
        }
        break;
      }
      case kMxOneChar:
        if (*pos == 0 || uint32_t(*pos) == delim) {
          ok = false;
        } else {
          ++pos;
          ++pc;
        }
        break;
      case kMxClass:
        if (!inClass(*pos, pc)) {
          ok = false;
        } else {
          ++pos;
          // Steps over code, count, mask and members, five words for "[a-f]".
          pc += 3 + pc[1];
        }
        break;
      case kMxLiteral: {
        uint32_t n = pc[1];
        const uint32_t* lit = pc + 2;
        uint32_t i = 0;
        while (i < n && pos[i] != 0 && same(pos[i], lit[i])) ++i;
        if (TR_INCLEXCL_DETAIL) {
          // A run has no terminator inside the program, so the trace needs a copy that has one.
          std::wstring run(lit, lit + n);
          TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL_DETAIL,
                                        L"Matching '%ls' against '%.*ls', length %d\n", run.c_str(),
                                        int(n), pos, int(n));
        }
        if (i == n || (partial && pos[i] == 0)) {
          if (TR_INCLEXCL_DETAIL)
            TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL_DETAIL, "Matched %d bytes\n", int(i));
          pos += i;
          pc += 2 + n;
          if (i < n) return 1;  // a partial name ran out inside the run
        } else {
          if (TR_INCLEXCL_DETAIL)
            TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL_DETAIL, "No match, clcount = %d\n", int(i));
          ok = false;
        }
        break;
      }
      default:
        if (!partial && TR_GENERAL)
          TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                        "mxCompile: We cannot be here -- flagbyte = %.2X\n",
                                        unsigned(*pc & 0xff));
        return 0;
    }
    // On success backtrack has set pos and pc to where the widened item leaves off, and the loop
    // resumes there.
    if (!ok && !backtrack(pos, pc)) return 0;
  }
}

// A nonzero caseSensitive overrules the rest. Set 24 folds even when APIcaseInSensitive is 0, but
// for full matches only.
bool foldFor(const specialchars& set, int caseSensitive, bool partial) {
  if (caseSensitive) return false;
  return APIcaseInSensitive.load(std::memory_order_relaxed) != 0 ||
         (!partial && set.setNumber == 24);
}

// The narrow name as wide characters, sized from the name itself: paths run
// to 8,192 characters plus a file name, far past any fixed buffer.
class WideName {
 public:
  explicit WideName(const char* s) {
    size_t bytes = std::strlen(s);
    wchar_t* dst = local;
    if (bytes + 1 > kLocal) {
      heap.reset(new (std::nothrow) wchar_t[bytes + 1]);
      if (!heap) return;
      dst = heap.get();
    }
    size_t consumed = 0;
    core::narrowToWide(dst, bytes + 1, s, bytes, &consumed);
    // text stays null if memory ran out or some bytes did not convert; mxMatch and partialMatch
    // then return 0.
    if (consumed == bytes) text = dst;  // else bytes that start no character
  }
  const wchar_t* get() const { return text; }

 private:
  static constexpr size_t kLocal = 1280;
  wchar_t local[kLocal];
  std::unique_ptr<wchar_t[]> heap;
  // Can point into local, so the object has to stay where it was built.
  const wchar_t* text = nullptr;
};

// ---- Display -------------------------------------------------------------------

class Display {
 public:
  explicit Display(int outSize) : limit(outSize > 0 ? size_t(outSize) / 4 : 0) {}
  // One character, counted with the terminator that follows.
  bool put(uint32_t c) {
    // An outSize of 16 gives a limit of 4: the third character still fits, since 2 + 2 is not
    // above 4, and the fourth is refused.
    if (text.size() + 2 > limit) return false;
    text.push_back(wchar_t(c));
    return true;
  }
  std::wstring text;

 private:
  size_t limit;  // characters, terminator included
};

}  // namespace

// ---- Public operations -------------------------------------------------------------

int mxSetSpecialChars(int setNumber, specialchars* set) {
  if (!set) return kMxRcBadParm;
  // 11 is stored as 21 and 18 as 12, so setNumber can differ from the number passed in.
  switch (setNumber) {
    case 11:
    case 21:
      fillSet(set, '%', 0, 0, 0, 21);  // field 13 left as it was
      return 0;
    case 12:
    case 18:
      fillSet(set, '?', '/', 0, '.', 12);
      set->widenRelative = 1;
      return 0;
    case 20:
      fillSet(set, '?', '/', ':', '.', 20);
      set->widenRelative = 1;
      return 0;
    case 22:
      fillSet(set, '?', '\\', ':', '.', 22);
      set->widenRelative = 1;
      return 0;
    case 23:
      fillSet(set, '?', '/', 0, '.', 23);
      set->widenRelative = 1;
      return 0;
    case 24:
      fillSet(set, '?', '/', 0, '.', 24);
      set->widenRelative = 0;
      return 0;
    default:
      return kMxRcBadParm;
  }
}

namespace {

const specialchars& setOfSelector(unsigned char selector) {
  static const specialchars set24 = makeSet(24);
  return selector == kMxSelectNas ? set24 : set12();
}

}  // namespace

int mxCompile(const wchar_t* pattern, void* buf, int bufSize, int* progLen, specialchars* set,
              unsigned char selector) {
  if (!pattern || !buf || !progLen) return kMxRcBadParm;
  const specialchars& sc = setOfSelector(selector);
  // Filled before compiling, so the caller gets the set even when the pattern is refused.
  if (set) *set = sc;
  // The buffer is written as 32-bit words, so it must be aligned for uint32_t; bytes beyond a
  // multiple of four go unused.
  Compiler<wchar_t> c(static_cast<uint32_t*>(buf), bufSize, sc);
  return c.run(pattern, progLen);
}

int mxCompile(const char* pattern, void* buf, int bufSize, int* progLen, specialchars* set,
              unsigned char selector) {
  if (!pattern) return kMxRcBadParm;
  // ASCII bytes are the same characters in every code page: they compile as
  // they stand.
  if (AsciiLength(pattern) != kNotAscii)
    return options::mxCompileAscii(pattern, buf, bufSize, progLen, set, selector);
  const size_t bytes = std::strlen(pattern);
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[bytes + 1]);
  if (!wide) return kMxRcNoMemory;
  size_t consumed = 0;
  core::narrowToWide(wide.get(), bytes + 1, pattern, bytes, &consumed);
  // A pattern that does not convert in full is refused rather than compiled in part.
  if (consumed != bytes) return kMxRcBadParm;
  return mxCompile(wide.get(), buf, bufSize, progLen, set, selector);
}

int options::mxCompileAscii(const char* pattern, void* buf, int bufSize, int* progLen,
                            specialchars* set, unsigned char selector) {
  if (!pattern || !buf || !progLen) return kMxRcBadParm;
  const specialchars& sc = setOfSelector(selector);
  if (set) *set = sc;
  Compiler<char> c(static_cast<uint32_t*>(buf), bufSize, sc);
  return c.run(pattern, progLen);
}

// Returns 1 for a match and 0 otherwise, null arguments included. set should be the one the
// program was compiled with: the matcher takes its delimiter and foldFor its number. No length is
// passed, so the program must be complete up to kMxEnd.
int mxMatch(const void* program, const wchar_t* name, const specialchars& set, int caseSensitive) {
  if (!program || !name) return 0;
  Matcher m(static_cast<const uint32_t*>(program), name, set, foldFor(set, caseSensitive, false),
            false);
  return m.run();
}

int mxMatch(const void* program, const char* name, const specialchars& set, int caseSensitive) {
  if (!name) return 0;
  WideName wide(name);
  return wide.get() ? mxMatch(program, wide.get(), set, caseSensitive) : 0;
}

int partialMatch(const void* program, const wchar_t* name, const specialchars& set,
                 int caseSensitive) {
  if (!program || !name) return 0;
  Matcher m(static_cast<const uint32_t*>(program), name, set, foldFor(set, caseSensitive, true),
            true);
  return m.run();
}

int partialMatch(const void* program, const char* name, const specialchars& set,
                 int caseSensitive) {
  if (!name) return 0;
  WideName wide(name);
  return wide.get() ? partialMatch(program, wide.get(), set, caseSensitive) : 0;
}

int mxDisplayPattern(const void* program, char* out, int outSize) {
  if (!program || !out) return kMxRcBadParm;
  // Set 12's characters are used whichever set the program was compiled with. A widened pattern
  // shows its prefix, so "a" comes out as "/.../a".
  const specialchars& sc = set12();
  const uint32_t* pc = static_cast<const uint32_t*>(program) + 1;
  Display d(outSize);
  try {
    for (;;) {
      switch (*pc) {
        case kMxEnd: {
          // Output is written only here, so an error return leaves out untouched.
          core::wideToNarrow(out, size_t(outSize), d.text.c_str(), d.text.size());
          return 0;
        }
        case kMxDirWild:
          for (int i = 0; i < 3; ++i)
            if (!d.put(sc.dirWild)) return kMxRcTooLong;
          ++pc;
          break;
        case kMxStar:
        case kMxVolume:
        case kMxOneChar:
          if (!d.put(*pc == kMxStar ? sc.anyWild : *pc == kMxVolume ? sc.volDisplay : sc.singleWild))
            return kMxRcTooLong;
          ++pc;
          break;
        case kMxClass: {
          uint32_t n = pc[1], mask = pc[2];
          const uint32_t* m = pc + 3;
          if (!d.put(sc.classOpen)) return kMxRcTooLong;
          for (uint32_t k = 0; k < n; ++k) {
            if (!d.put(m[k])) return kMxRcTooLong;
            // Ranges are spelled out, so "[a-d]" comes back as "[abcd]". The upper end is left to
            // the next round, which puts it as a member of its own.
            if (k < 32 && (mask & (0x80000000u >> k)) && k + 1 < n)
              for (uint32_t c = m[k] + 1; c < m[k + 1]; ++c)
                if (!d.put(c)) return kMxRcTooLong;
          }
          if (!d.put(sc.classClose)) return kMxRcTooLong;
          pc += 3 + n;
          break;
        }
        case kMxLiteral:
          for (uint32_t k = 0; k < pc[1]; ++k)
            if (!d.put(pc[2 + k])) return kMxRcTooLong;
          pc += 2 + pc[1];
          break;
        default:
          return kMxRcBadParm;
      }
    }
  } catch (const std::bad_alloc&) {
    return kMxRcNoMemory;
  }
}
