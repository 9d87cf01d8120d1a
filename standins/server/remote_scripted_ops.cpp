/*
 * Answers progress, cancel and query verbs from a table of operations read from a text file.
 * Loading parses the whole file before it replaces the table. Serving finds an operation by token,
 * or several by node pattern for a query, and builds the answers as big-endian byte strings. A
 * progress verb moves its operation one step on and a cancel marks it, while a query only reads;
 * one mutex guards this shared state, and answers are sent after it is released. A progress or
 * cancel verb whose token is not in the table goes back to the caller for the usual serving.
 */
#include "standins/server/remote_scripted_ops.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/core/dates.h"
#include "common/verbs/verb_framing.h"
#include "standins/server/remote_ops.h"
#include "standins/server/server_log.h"
#include "standins/server/verb_fields.h"

namespace server {
namespace {

constexpr int kRcUnreadable = 113;
constexpr uint32_t kNameMax = 1024;
constexpr size_t kTokenMax = 31;
constexpr size_t kNameFieldMax = 64;

struct Step {
  uint8_t status = 0;
  uint64_t bytes = 0;
  uint8_t percent = 0;
  uint8_t reason = 0;
  uint16_t delay = 0;
};

struct ScriptedOp {
  uint32_t id = 0;
  std::string token;
  uint8_t mover = 0;
  uint8_t operation = 0;
  std::string names[6];  // source and destination file space, path, name
  uint64_t total = 0;
  std::string node;   // upper case
  std::string admin;
  std::vector<Step> steps;
  size_t next = 0;  // the step the next progress query answers
  bool cancelled = false;  // RemoteOpCancel named it: every answer shows status 3
};

// The lock covers the vector and also each operation's next and cancelled, which the handlers
// change in place.
struct Table {
  std::mutex lock;
  std::vector<ScriptedOp> ops;
};

Table& table() {
  static Table t;
  return t;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Takes plain decimal digits and refuses a value above max before it can wrap. With max 255, "256"
// reaches v = 25 and digit 6; (255 - 6) / 10 is 24, so it is refused, while "255" passes. max must
// be at least 9, or the subtraction could wrap. On false, *out is untouched.
bool number(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

bool parseStep(const std::string& text, Step* step) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  uint64_t v[5];
  // Limits in field order; they make the narrowing casts into Step lossless.
  const uint64_t max[5] = {255, UINT64_MAX, 100, 255, 65535};
  if (parts.size() != 5) return false;
  for (int i = 0; i < 5; ++i)
    if (!number(parts[static_cast<size_t>(i)], max[i], &v[i])) return false;
  *step = Step{static_cast<uint8_t>(v[0]), v[1], static_cast<uint8_t>(v[2]),
               static_cast<uint8_t>(v[3]), static_cast<uint16_t>(v[4])};
  return true;
}

// Fields are split at blanks, so an empty one could not be written otherwise. The token does not
// pass through here and keeps a "-" as it is.
std::string nameOf(const std::string& field) { return field == "-" ? "" : field; }

bool parseLine(const std::string& line, ScriptedOp* op, std::string* why) {
  std::vector<std::string> f;
  std::stringstream in(line);
  std::string word;
  while (in >> word) f.push_back(word);
  // Also keeps steps from being empty, which shownStep and progress rely on when they index it.
  if (f.size() < 14) {
    *why = "an operation needs 13 fields and at least one step";
    return false;
  }
  uint64_t id = 0, mover = 0, operation = 0, total = 0;
  if (!number(f[0], UINT32_MAX, &id) || !number(f[2], 255, &mover) ||
      !number(f[3], 255, &operation) || !number(f[10], UINT64_MAX, &total)) {
    *why = "the process id, mover, operation type and total bytes are numbers";
    return false;
  }
  op->id = static_cast<uint32_t>(id);
  op->token = f[1];
  if (op->token.size() > kTokenMax) {
    *why = "a token has at most 31 characters";
    return false;
  }
  op->mover = static_cast<uint8_t>(mover);
  op->operation = static_cast<uint8_t>(operation);
  for (int i = 0; i < 6; ++i) {
    op->names[i] = nameOf(f[static_cast<size_t>(4 + i)]);
    if (op->names[i].size() > kNameMax) {
      *why = "a file-space name, path or file name has at most 1024 characters";
      return false;
    }
  }
  op->total = total;
  op->node = upper(nameOf(f[11]));
  op->admin = nameOf(f[12]);
  if (op->node.size() > kNameFieldMax || op->admin.size() > kNameFieldMax) {
    *why = "a node or administrator name has at most 64 characters";
    return false;
  }
  for (size_t i = 13; i < f.size(); ++i) {
    Step s;
    if (!parseStep(f[i], &s)) {
      *why = "a step is status,bytes,percent,reason,delay";
      return false;
    }
    op->steps.push_back(s);
  }
  return true;
}

// Big-endian whatever the host's byte order: four(0x20900) gives 00 02 09 00. two keeps the low 16
// bits.
std::string two(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
std::string eight(uint64_t v) {
  return four(static_cast<uint32_t>(v >> 32)) + four(static_cast<uint32_t>(v));
}

// An extended answer verb: its fixed part, then its data area at dataStart.
class Answer {
 public:
  Answer(uint32_t type, uint32_t fixedLength) : type_(type), fixed_(fixedLength, '\0') {}
  // A write that would run past the fixed part is dropped whole.
  Answer& put(size_t offset, const std::string& bytes) {
    if (offset + bytes.size() <= fixed_.size()) memcpy(&fixed_[offset], bytes.data(), bytes.size());
    return *this;
  }
  Answer& byte(size_t offset, uint8_t v) {
    if (offset < fixed_.size()) fixed_[offset] = static_cast<char>(v);
    return *this;
  }
  // Puts a 2-byte offset and a 2-byte length into the fixed part and appends the bytes to the data
  // area. The offset counts from the start of that area: after a 5-byte token at 0, the next name
  // is entered at 5. The limits in parseLine keep the sum far below 65536, so both numbers fit.
  Answer& field(size_t offset, const std::string& bytes) {
    put(offset, two(static_cast<uint32_t>(data_.size())) + two(static_cast<uint32_t>(bytes.size())));
    data_ += bytes;
    return *this;
  }
  std::string verb() const {
    std::string out = fixed_ + data_;
    // The braces make a string of two bytes, 8 and 0xA5; parentheses would make eight copies of
    // 0xA5. The head is 12 bytes, its length field counts the head too, and it overwrites the
    // start of the fixed part, so callers fill from offset 12.
    const std::string head = two(0) + std::string{8, static_cast<char>(0xA5)} + four(type_) +
                             four(static_cast<uint32_t>(out.size()));
    memcpy(&out[0], head.data(), head.size());
    return out;
  }

 private:
  uint32_t type_;
  std::string fixed_;
  std::string data_;
};

std::string dateBytes(const nfDate& d) {
  return std::string(reinterpret_cast<const char*>(&d), sizeof d);
}

nfDate now() {
  nfDate d{};
  dateLocal(&d);
  return d;
}

// The step the operation stands at for a list: the last one answered, the
// first before any.
const Step& shownStep(const ScriptedOp& op) {
  // next is one past the last answered step: with next at 2, steps[1] is shown. Listing does not
  // advance it.
  return op.steps[op.next == 0 ? 0 : op.next - 1];
}

constexpr uint8_t kStatusCancelled = 3;

// The step an answer shows: a cancelled operation's with status 3.
Step answeredStep(const ScriptedOp& op, const Step& s) {
  Step shown = s;
  if (op.cancelled) shown.status = kStatusCancelled;
  return shown;
}

// The order of the field calls is the order of the data area. The fixed bytes that are not set
// here stay zero from the constructor.
std::string queryAnswer(const ScriptedOp& op) {
  const Step s = answeredStep(op, shownStep(op));
  Answer a(0x20B00, 117);
  a.put(12, two(1)).field(14, op.token).put(18, four(op.id)).put(22, dateBytes(now()));
  a.byte(29, op.mover).byte(30, op.operation);
  for (int i = 0; i < 6; ++i) a.field(static_cast<size_t>(31 + 4 * i), op.names[i]);
  a.put(55, four(0)).put(59, eight(s.bytes)).put(67, eight(op.total)).field(75, op.node);
  a.byte(79, s.status).byte(80, s.percent).field(81, op.admin);
  return a.verb();
}

std::string progressAnswer(const ScriptedOp& op, const Step& s) {
  Answer a(0x20900, 73);
  a.put(12, two(1)).put(14, four(op.id)).put(18, dateBytes(now())).put(25, four(0));
  a.put(29, eight(s.bytes)).byte(37, s.status).byte(38, s.reason).byte(39, s.percent);
  a.put(40, two(s.delay));
  return a.verb();
}

bool view(RemoteVerbHooks& h, uint32_t code, uint32_t fixedLength, uint32_t dataStart,
          verbs::VerbView* v) {
  uint8_t* verb = h.current();
  if (!verb_fields::viewOf(verb, verbs::verbLength(verb), code, fixedLength, v)) return false;
  v->dataStart = dataStart;
  return true;
}

// Returns false with nothing sent and *rc untouched when the verb cannot be read or the token is
// not in the table.
bool progress(RemoteVerbHooks& h, int* rc) {
  verbs::VerbView v{};
  if (!view(h, kVbRemoteOpProgress, 51, 50, &v)) return false;
  std::string token;
  if (!verb_fields::bytesAt(v, 14, kNameMax, &token)) return false;
  std::string answer;
  {
    std::lock_guard<std::mutex> hold(table().lock);
    ScriptedOp* found = nullptr;
    // There is no break, so of several operations with one token the last in the file is used.
    // cancelScripted searches the same way and hits the same one.
    for (ScriptedOp& op : table().ops)
      if (op.token == token) found = &op;
    if (found == nullptr) return false;
    // With three steps, next runs 0, 1, 2 and then stays at 3, where steps[2] is repeated. A
    // cancelled operation advances too.
    const size_t at = found->next < found->steps.size() ? found->next : found->steps.size() - 1;
    if (found->next < found->steps.size()) found->next += 1;
    answer = progressAnswer(*found, answeredStep(*found, found->steps[at]));
    h.log->write("session %u: scripted process %u (%s) step %zu: status %u", h.number, found->id,
                 token.c_str(), at + 1, found->steps[at].status);
  }
  *rc = h.send(answer);
  return true;
}

// RemoteOpCancel of a scripted token: the operation reads as cancelled from
// then on.
bool cancelScripted(RemoteVerbHooks& h, int* rc) {
  verbs::VerbView v{};
  if (!view(h, kVbRemoteOpCancel, 51, 50, &v)) return false;
  std::string token;
  if (!verb_fields::bytesAt(v, 14, kNameMax, &token)) return false;
  {
    std::lock_guard<std::mutex> hold(table().lock);
    ScriptedOp* found = nullptr;
    for (ScriptedOp& op : table().ops)
      if (op.token == token) found = &op;
    if (found == nullptr) return false;
    // The flag lasts until the table is loaded anew or reset.
    found->cancelled = true;
    h.log->write("session %u: scripted process %u (%s) cancelled", h.number, found->id,
                 token.c_str());
  }
  *rc = h.endList(0);
  return true;
}

int query(RemoteVerbHooks& h) {
  verbs::VerbView v{};
  if (!view(h, kVbRemoteOpQry, 51, 51, &v)) return kRcUnreadable;
  std::string pattern;
  verb_fields::bytesAt(v, 14, kNameMax, &pattern);
  // The answers take the verb's buffer: the simulated list reads a copy.
  const uint8_t* received = h.current();
  auto copy = std::make_shared<std::vector<uint8_t>>(received, received + verbs::verbLength(received));
  std::vector<std::string> answers;
  {
    std::lock_guard<std::mutex> hold(table().lock);
    for (const ScriptedOp& op : table().ops)
      if (remoteNodeMatches(pattern, op.node)) answers.push_back(queryAnswer(op));
  }
  for (const std::string& a : answers)
    if (int rc = h.send(a); rc != 0) return rc;
  // The simulated operations follow; the list ends as a whole.
  const bool listed = !answers.empty();
  // The old endList is captured by value, since calling h.endList from its own replacement would
  // recurse. Once scripted answers went out, any reason, such as 2 for an empty simulated list,
  // becomes 0. Both replacements stay in the caller's hooks after the return, and the shared
  // pointer keeps the copied verb alive for them.
  auto end = h.endList;
  h.endList = [end, listed](int reason) { return end(listed ? 0 : reason); };
  h.current = [copy] { return copy->data(); };
  return serveRemoteVerb(kVbRemoteOpQry, h);
}

}  // namespace

bool loadScriptedRemoteOps(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // Filled apart from the table, so a bad line leaves the operations loaded earlier in force.
  std::vector<ScriptedOp> ops;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ScriptedOp op;
    std::string why;
    if (!parseLine(line, &op, &why)) {
      *error = path + " line " + std::to_string(number) + ": " + why;
      return false;
    }
    ops.push_back(std::move(op));
  }
  std::lock_guard<std::mutex> hold(table().lock);
  table().ops = std::move(ops);
  return true;
}

bool serveScriptedRemoteVerb(uint32_t code, RemoteVerbHooks& hooks, int* rc) {
  {
    // This scope must end before the handlers run: they lock the same mutex, which is not
    // recursive. The table may change in between, so each handler searches it again.
    std::lock_guard<std::mutex> hold(table().lock);
    if (table().ops.empty()) return false;
  }
  if (code == kVbRemoteOpProgress) return progress(hooks, rc);
  if (code == kVbRemoteOpCancel) return cancelScripted(hooks, rc);
  if (code == kVbRemoteOpQry) {
    *rc = query(hooks);
    return true;
  }
  return false;
}

void resetScriptedRemoteOps() {
  std::lock_guard<std::mutex> hold(table().lock);
  table().ops.clear();
}

}  // namespace server
