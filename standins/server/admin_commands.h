// The administrative commands vltserver understands, as an administrator's
// session sends them in AdmCmd verbs, each answered by reply records
// (vs_admin_reply.h):
//
//   QUERY NODE [pattern]               a table of the nodes
//   QUERY FILESPACE [node [fs]]        a table of the file spaces
//   QUERY OPTION [name]                the server options (AliasHalt)
//   REGISTER NODE name password        a new node in the default domain
//   REMOVE NODE name                   asks first when confirmation is allowed
//   COMMIT, ROLLBACK                   the changes sent with impliedCommit 0
//   HALT (or its alias)                asks first when confirmation is allowed
//
// Keywords may be abbreviated; patterns use the session's match characters.
// Changes sent with impliedCommit 0 are staged and wait for COMMIT; ROLLBACK
// or the end of the session drops them. Every message is a type-5 record
// "QNEnnnnX text" with the session number and the command word. A password
// never reaches the log or a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/vserver/vs_admin_reply.h"

namespace server {

class Catalogue;
class CatalogueTxn;
class ServerLog;

class AdminCommands {
 public:
  AdminCommands(Catalogue& catalogue, ServerLog& log, uint32_t sessionNumber, std::string admin,
                std::string aliasHalt);
  ~AdminCommands();
  // The characters of patterns: any run and exactly one character.
  void setMatchCharacters(char any, char exact) {
    anyMatch = any;
    exactMatch = exact;
  }

  // Runs one command and writes its reply (ending with the end record) to
  // out; true when the server is to halt now, with nothing written.
  // sessionKey: secrets could have travelled enciphered.
  bool execute(const std::string& text, bool impliedCommit, bool confirmation, bool sessionKey,
               vserver::AdmReplyWriter& out);
  // Drops the staged changes (the session's end).
  void rollback();
  size_t staged() const;

  // '*'-and-'?' style match of name against pattern with the given characters.
  static bool matches(const std::string& pattern, const std::string& name, char any, char exact);
  // The command as the log may show it: REGISTER NODE's password as "****".
  static std::string masked(const std::string& text);

 private:
  void message(vserver::AdmReplyWriter& out, const std::string& word, int number, char severity,
               const std::string& text);
  uint16_t queryNode(const std::vector<std::string>& words, vserver::AdmReplyWriter& out);
  uint16_t queryFileSpace(const std::vector<std::string>& words, vserver::AdmReplyWriter& out);
  uint16_t queryOption(const std::vector<std::string>& words, vserver::AdmReplyWriter& out);
  uint16_t registerNode(const std::vector<std::string>& words, bool impliedCommit, bool sessionKey,
                        vserver::AdmReplyWriter& out);
  uint16_t removeNode(const std::vector<std::string>& words, bool impliedCommit, bool confirmation,
                      vserver::AdmReplyWriter& out);
  uint16_t commit(const std::string& word, vserver::AdmReplyWriter& out);
  bool pendingNode(const std::string& name, bool* registered) const;
  std::vector<std::string> nodeNames();

  Catalogue& catalogue;
  ServerLog& log;
  uint32_t number;
  std::string admin;
  std::string aliasHalt;
  char anyMatch = '*';
  char exactMatch = '?';
  std::unique_ptr<CatalogueTxn> txn;
  // What the staged steps do, by node name: true registered, false removed.
  std::vector<std::pair<std::string, bool>> pending;
};

}  // namespace server
