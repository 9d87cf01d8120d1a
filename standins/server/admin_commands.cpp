#include "standins/server/admin_commands.h"

#include <sqlite3.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/core/dates.h"
#include "common/core/secure_wipe.h"
#include "standins/server/catalogue.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Blank-separated words; a double-quoted word keeps what is inside.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    std::string w;
    if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string::npos) close = text.size();
      w = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      w = text.substr(start, i - start);
    }
    words.push_back(w);
  }
  return words;
}

// word abbreviates keyword in at least least characters (any case).
bool abbreviates(const std::string& word, const char* keyword, size_t least) {
  std::string w = upper(word);
  size_t n = strlen(keyword);
  return w.size() >= least && w.size() <= n && strncmp(w.c_str(), keyword, w.size()) == 0;
}

void dateCell(int64_t seconds, vserver::AdmCell* cell) {
  if (seconds <= 0) {
    cell->type = 0xFD;
    return;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  nfDate date;
  dateConvert(&fields, &date);
  cell->type = 12;
  memcpy(cell->date, &date, sizeof cell->date);
}

// Days since a time, as a decimal text with one place.
void daysCell(int64_t since, int64_t now, vserver::AdmCell* cell) {
  if (since <= 0) {
    cell->type = 0xFD;
    return;
  }
  char text[32];
  double days = static_cast<double>(now > since ? now - since : 0) / kSecondsPerDay;
  snprintf(text, sizeof text, "%.2f", days);
  cell->type = 4;
  cell->text = text;
  cell->places = 1;
}

void textCell(const std::string& text, vserver::AdmCell* cell) {
  cell->type = 1;
  cell->text = text;
}

}  // namespace

AdminCommands::AdminCommands(Catalogue& catalogue, ServerLog& log, uint32_t sessionNumber,
                             std::string admin, std::string aliasHalt)
    : catalogue(catalogue), log(log), number(sessionNumber), admin(std::move(admin)),
      aliasHalt(upper(std::move(aliasHalt))) {}

AdminCommands::~AdminCommands() { rollback(); }

void AdminCommands::rollback() {
  if (txn != nullptr) txn->rollback();
  txn.reset();
  pending.clear();
}

size_t AdminCommands::staged() const { return pending.size(); }

bool AdminCommands::matches(const std::string& pattern, const std::string& name, char any,
                            char exact) {
  // Iterative wildcard match with one back-track point for the last run.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == any) {
      star = p++;
      mark = n;
    } else if (p < pattern.size() &&
               (pattern[p] == exact ||
                std::toupper(static_cast<unsigned char>(pattern[p])) ==
                    std::toupper(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == any) ++p;
  return p == pattern.size();
}

std::string AdminCommands::masked(const std::string& text) {
  std::vector<std::string> words = wordsOf(text);
  if (words.size() >= 4 && abbreviates(words[0], "REGISTER", 3) && abbreviates(words[1], "NODE", 1)) {
    std::string shown = words[0] + " " + words[1] + " " + words[2] + " ****";
    for (size_t i = 4; i < words.size(); ++i) shown += " " + words[i];
    return shown;
  }
  return text;
}

void AdminCommands::message(vserver::AdmReplyWriter& out, const std::string& word, int msgNumber,
                            char severity, const std::string& text) {
  out.message(number, upper(word), vserver::admMessageText(msgNumber, severity, text));
}

bool AdminCommands::execute(const std::string& text, bool impliedCommit, bool confirmation,
                            bool sessionKey, vserver::AdmReplyWriter& out) {
  std::vector<std::string> words = wordsOf(text);
  log.write("session %u: administrator %s: %s", number, admin.c_str(), masked(text).c_str());
  uint16_t rc = kAdmRcOk;
  std::string word = words.empty() ? std::string() : words[0];
  // HALT goes by its first word, as the client reads no reply after it; the
  // alias stands for HALT when it is the whole command.
  bool isHalt = upper(word) == "HALT" || (words.size() == 1 && upper(word) == aliasHalt);
  if (words.empty()) {
    rc = kAdmRcInvalid;
    message(out, "", kAdmMsgUnknownCommand, 'E', "Command: an empty command is not a command.");
  } else if (isHalt) {
    if (!confirmation) {
      log.write("session %u: administrator %s halts the server", number, admin.c_str());
      return true;
    }
    out.text(vserver::admMessageText(kAdmMsgAskHalt, 'W',
                                     "This command will halt the server and end every session."),
             4);
    rc = kAdmRcConfirm;
  } else if (abbreviates(word, "QUERY", 1) && words.size() >= 2 && abbreviates(words[1], "NODE", 1)) {
    rc = queryNode(words, out);
  } else if (abbreviates(word, "QUERY", 1) && words.size() >= 2 &&
             abbreviates(words[1], "FILESPACE", 1)) {
    rc = queryFileSpace(words, out);
  } else if (abbreviates(word, "QUERY", 1) && words.size() >= 2 && abbreviates(words[1], "OPTION", 2)) {
    rc = queryOption(words, out);
  } else if (abbreviates(word, "REGISTER", 3) && words.size() >= 2 && abbreviates(words[1], "NODE", 1)) {
    rc = registerNode(words, impliedCommit, sessionKey, out);
  } else if (abbreviates(word, "REMOVE", 3) && words.size() >= 2 && abbreviates(words[1], "NODE", 1)) {
    rc = removeNode(words, impliedCommit, confirmation, out);
  } else if (upper(word) == "COMMIT" && words.size() == 1) {
    rc = commit(word, out);
  } else if (upper(word) == "ROLLBACK" && words.size() == 1) {
    size_t dropped = pending.size();
    rollback();
    message(out, word, kAdmMsgRolledBack, 'I',
            "Command: ROLLBACK dropped " + std::to_string(dropped) + " staged changes.");
  } else {
    rc = kAdmRcInvalid;
    message(out, word, kAdmMsgUnknownCommand, 'E',
            "Command: " + upper(word) + " is not a command of this server.");
  }
  // A change that is committed by itself and failed leaves nothing staged
  // either.
  for (std::string& w : words) core::secureWipe(w.data(), w.size());
  out.end(rc, 0);
  return false;
}

std::vector<std::string> AdminCommands::nodeNames() {
  std::vector<std::string> names;
  catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::Stmt s(db, "SELECT name FROM nodes ORDER BY name");
    while (s.step() == SQLITE_ROW) names.push_back(s.str(0));
    return kCatOk;
  });
  return names;
}

uint16_t AdminCommands::queryNode(const std::vector<std::string>& words, vserver::AdmReplyWriter& out) {
  if (words.size() > 3) {
    message(out, words[0], kAdmMsgInvalidOperand, 'E', "Command: too many operands.");
    return kAdmRcInvalid;
  }
  std::string pattern = words.size() == 3 ? words[2] : std::string(1, anyMatch);
  int64_t now = catalogue.currentTime();
  std::vector<std::vector<vserver::AdmCell>> rows;
  for (const std::string& name : nodeNames()) {
    if (!matches(pattern, name, anyMatch, exactMatch)) continue;
    NodeRecord node;
    if (catalogue.findNode(name, &node) != kCatOk) continue;
    std::vector<vserver::AdmCell> row(5);
    textCell(node.name, &row[0]);
    textCell(node.domainName, &row[1]);
    daysCell(node.lastAccessAt, now, &row[2]);
    daysCell(node.passwordSetAt, now, &row[3]);
    dateCell(node.registeredAt, &row[4]);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    message(out, words[0], kAdmMsgNoMatch, 'E', "No match found using this criteria.");
    return kAdmRcNoMatch;
  }
  std::vector<vserver::AdmColumn> columns = {{20, 1, "Node Name"},
                                             {12, 1, "Policy Domain Name"},
                                             {10, 2, "Days Since Last Access"},
                                             {10, 2, "Days Since Password Set"},
                                             {19, 1, "Registered"}};
  out.table("", columns, rows);
  return kAdmRcOk;
}

uint16_t AdminCommands::queryFileSpace(const std::vector<std::string>& words,
                                       vserver::AdmReplyWriter& out) {
  if (words.size() > 4) {
    message(out, words[0], kAdmMsgInvalidOperand, 'E', "Command: too many operands.");
    return kAdmRcInvalid;
  }
  std::string nodePattern = words.size() >= 3 ? words[2] : std::string(1, anyMatch);
  std::string fsPattern = words.size() >= 4 ? words[3] : std::string(1, anyMatch);
  std::vector<std::vector<vserver::AdmCell>> rows;
  for (const std::string& name : nodeNames()) {
    if (!matches(nodePattern, name, anyMatch, exactMatch)) continue;
    NodeRecord node;
    std::vector<FileSpaceRecord> spaces;
    if (catalogue.findNode(name, &node) != kCatOk || catalogue.listFileSpaces(node.nodeId, &spaces) != kCatOk)
      continue;
    for (const FileSpaceRecord& fs : spaces) {
      if (!matches(fsPattern, fs.name, anyMatch, exactMatch)) continue;
      std::vector<vserver::AdmCell> row(6);
      textCell(node.name, &row[0]);
      textCell(fs.name, &row[1]);
      row[2].type = 2;
      row[2].number = fs.fsId;
      textCell(fs.type, &row[3]);
      char text[48];
      snprintf(text, sizeof text, "%.2f", static_cast<double>(fs.capacity) / (1024.0 * 1024.0));
      row[4].type = 4;
      row[4].text = text;
      row[4].places = 1;
      dateCell(fs.backCompleteAt, &row[5]);
      rows.push_back(std::move(row));
    }
  }
  if (rows.empty()) {
    message(out, words[0], kAdmMsgNoMatch, 'E', "No match found using this criteria.");
    return kAdmRcNoMatch;
  }
  std::vector<vserver::AdmColumn> columns = {{12, 1, "Node Name"},      {16, 1, "Filespace Name"},
                                             {5, 2, "FSID"},            {9, 1, "Filespace Type"},
                                             {10, 2, "Capacity (MB)"},  {19, 1, "Last Backup Completed"}};
  out.table("", columns, rows);
  return kAdmRcOk;
}

uint16_t AdminCommands::queryOption(const std::vector<std::string>& words, vserver::AdmReplyWriter& out) {
  std::string pattern = words.size() >= 3 ? words[2] : std::string(1, anyMatch);
  std::vector<std::vector<vserver::AdmCell>> rows;
  if (matches(pattern, "AliasHalt", anyMatch, exactMatch)) {
    std::vector<vserver::AdmCell> row(2);
    textCell("AliasHalt", &row[0]);
    textCell(aliasHalt, &row[1]);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    message(out, words[0], kAdmMsgNoMatch, 'E', "No match found using this criteria.");
    return kAdmRcNoMatch;
  }
  out.table("", {{20, 1, "Server Option"}, {30, 1, "Option Setting"}}, rows);
  return kAdmRcOk;
}

bool AdminCommands::pendingNode(const std::string& name, bool* registered) const {
  bool found = false;
  for (const auto& [n, r] : pending)
    if (n == name) {
      found = true;
      *registered = r;
    }
  return found;
}

uint16_t AdminCommands::registerNode(const std::vector<std::string>& words, bool impliedCommit,
                                     bool sessionKey, vserver::AdmReplyWriter& out) {
  if (!sessionKey) {
    // The password came over the wire in clear: it is not taken.
    message(out, words[0], kAdmMsgNoSessionKey, 'E',
            "A password is not taken over a session without a session key.");
    return kAdmRcNotAuthorised;
  }
  if (words.size() != 4) {
    message(out, words[0], kAdmMsgInvalidOperand, 'E', "Command: REGISTER NODE takes a name and a password.");
    return kAdmRcInvalid;
  }
  std::string stored;
  if (Catalogue::normaliseNodeName(words[2], &stored) != kCatOk || words[3].empty() ||
      words[3].size() > kMaxPasswordLength) {
    message(out, words[0], kAdmMsgInvalidOperand, 'E', "Command: the node name or the password is not valid.");
    return kAdmRcInvalid;
  }
  NodeRecord node;
  bool registered = false;
  bool staged = pendingNode(stored, &registered);
  bool exists = staged ? registered : catalogue.findNode(stored, &node) == kCatOk;
  if (exists) {
    message(out, words[0], kAdmMsgNodeExists, 'E', "Node " + stored + " is already registered.");
    return kAdmRcInvalid;
  }
  std::string password = upper(words[3]);
  if (impliedCommit) {
    int rc = catalogue.registerNode(stored, password.data(), password.size(), false);
    core::secureWipe(password.data(), password.size());
    if (rc != kCatOk) {
      message(out, words[0], kAdmMsgFailed, 'E', std::string("Command failed: ") + catRcText(rc) + ".");
      return kAdmRcInvalid;
    }
  } else {
    if (txn == nullptr) txn = std::make_unique<CatalogueTxn>(catalogue);
    txn->registerNode(stored, password, false, std::string());
    core::secureWipe(password.data(), password.size());
    pending.emplace_back(stored, true);
  }
  log.write("session %u: node %s registered%s", number, stored.c_str(), impliedCommit ? "" : " (staged)");
  message(out, words[0], kAdmMsgNodeRegistered, 'I',
          "Node " + stored + " registered in policy domain " + kDefaultDomainName + ".");
  return kAdmRcOk;
}

uint16_t AdminCommands::removeNode(const std::vector<std::string>& words, bool impliedCommit,
                                   bool confirmation, vserver::AdmReplyWriter& out) {
  if (words.size() != 3) {
    message(out, words[0], kAdmMsgInvalidOperand, 'E', "Command: REMOVE NODE takes a name.");
    return kAdmRcInvalid;
  }
  std::string stored;
  NodeRecord node;
  bool registered = false;
  bool known = Catalogue::normaliseNodeName(words[2], &stored) == kCatOk &&
               (pendingNode(stored, &registered) ? registered : catalogue.findNode(stored, &node) == kCatOk);
  if (!known) {
    message(out, words[0], kAdmMsgNodeUnknown, 'E', "Node " + words[2] + " is not registered.");
    return kAdmRcInvalid;
  }
  if (confirmation) {
    out.text(vserver::admMessageText(kAdmMsgAskRemove, 'W',
                                     "This command will remove node " + stored +
                                         " with its file spaces and data."),
             4);
    return kAdmRcConfirm;
  }
  if (impliedCommit) {
    int rc = catalogue.removeNode(stored);
    if (rc != kCatOk) {
      message(out, words[0], kAdmMsgFailed, 'E', std::string("Command failed: ") + catRcText(rc) + ".");
      return kAdmRcInvalid;
    }
  } else {
    if (txn == nullptr) txn = std::make_unique<CatalogueTxn>(catalogue);
    txn->stage([stored](CatalogueWriter& w) -> int {
      sqlite::Stmt s(w.database(), "DELETE FROM nodes WHERE name = ?");
      if (s.text(1, stored).step() != SQLITE_DONE) return kCatFailed;
      return sqlite3_changes(w.database()) == 1 ? kCatOk : kCatNotFound;
    });
    pending.emplace_back(stored, false);
  }
  log.write("session %u: node %s removed%s", number, stored.c_str(), impliedCommit ? "" : " (staged)");
  message(out, words[0], kAdmMsgNodeRemoved, 'I', "Node " + stored + " removed.");
  return kAdmRcOk;
}

uint16_t AdminCommands::commit(const std::string& word, vserver::AdmReplyWriter& out) {
  size_t count = pending.size();
  int rc = txn != nullptr ? txn->commit() : kCatOk;
  txn.reset();
  pending.clear();
  if (rc != kCatOk) {
    log.write("session %u: commit of %zu changes failed: %s", number, count, catRcText(rc));
    message(out, word, kAdmMsgFailed, 'E', std::string("Command failed: ") + catRcText(rc) + "; nothing was changed.");
    return kAdmRcInvalid;
  }
  if (count > 0) log.write("session %u: %zu changes committed", number, count);
  message(out, word, kAdmMsgCommitted, 'I', "Command: COMMIT applied " + std::to_string(count) + " changes.");
  return kAdmRcOk;
}

}  // namespace server
