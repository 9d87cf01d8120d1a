// The repository's administrative command interpreter: the marker, the
// words, the choice of the command and the closing text record (see
// admin_commands.h for the records).
#include <memory>
#include <new>
#include <vector>

#include "common/core/string_tokenizer.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/admin_commands.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/repository_constants.h"
#include "common/repository/session_manager_support.h"
#include "common/vserver/vs_codec.h"

using namespace repository;

namespace {

constexpr const char* kWordDelimiters = " \t\n\r";
constexpr const char* kSuccessText = "\nCommand completed successfully.\n";

using CommandFn = int (DccFMVirtualServerSessionManager::*)(DccVirtualServerSession*, DString*,
                                                           unsigned short, unsigned short&);

// One command: its full word, the least number of letters accepted and the method that runs it.
// With the present minimums no word fits two rows, since DEF and DEL, or REG and REM, differ
// within their three letters. Lowering one to 2 would let the order of the table decide.
struct CommandRow {
  const char* word;
  int shortest;
  CommandFn fn;  // null: accepted and nothing is done
};

// Tried in this order; the first form that matches wins.
const CommandRow kCommands[] = {
    {"DEFINE", 3, &DccFMVirtualServerSessionManager::DEFINE_Command},
    {"DELETE", 3, &DccFMVirtualServerSessionManager::DELETE_Command},
    {"DUMP", 2, &DccFMVirtualServerSessionManager::DUMP_Command},
    {"HELP", 1, &DccFMVirtualServerSessionManager::HELP_Command},
    {"QUERY", 1, &DccFMVirtualServerSessionManager::QUERY_Command},
    {"RECLAIMSPACE", 9, &DccFMVirtualServerSessionManager::RECLAIMSPACE_Command},
    {"REGISTER", 3, &DccFMVirtualServerSessionManager::REGISTER_Command},
    {"REMOVE", 3, &DccFMVirtualServerSessionManager::REMOVE_Command},
    {"ROLLBACK", 4, nullptr},
    {"SHOW", 2, &DccFMVirtualServerSessionManager::SHOW_Command},
    {"UPDATE", 3, &DccFMVirtualServerSessionManager::UPDATE_Command},
};

const CommandRow* commandOf(const DString& word) {
  for (const CommandRow& row : kCommands)
    if (admIsFormOf(word, row.word, row.shortest)) return &row;
  return nullptr;
}

// The words of the text after the marker, upper-cased, into argv (at most
// kAdminMaxWords): the result code the split leaves (0 when a command is to
// run).
unsigned short splitCommand(const DString& command, std::vector<DString>& argv) {
  // The nothrow form gives null instead of throwing, so a lack of memory becomes a result code and
  // the reply still gets its end record.
  std::unique_ptr<DStringTokenizer> words(new (std::nothrow)
                                              DStringTokenizer(command, DString(kWordDelimiters)));
  if (words == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: no memory for the splitter\n");
    return kAdmDbFailed;
  }
  DString first = words->nextToken();
  if (first.isEmpty()) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: the command text is empty\n");
    return kAdmUnknownWord;
  }
  // Needed for the case without a marker, where this word becomes the command word and must be
  // upper-cased like the rest.
  first.toUpper();
  if (first.compareNoCase(DString(kAdminMarker)) != 0) {
    if (!TEST_ENABLEVS.on) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: the command does not start with the marker\n");
      return kAdmUnknownWord;
    }
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "ProcessAdminCommand: no marker; the test switch ENABLEVS lets the command run\n");
    // Without a marker the first word is already the command, so it takes slot 0 and counts
    // towards the limit.
    argv.push_back(first);
  }
  // An empty token marks the end of the text.
  for (DString word = words->nextToken(); !word.isEmpty(); word = words->nextToken()) {
    // Tested before the word is added, so exactly kAdminMaxWords words pass and one more refuses
    // the whole command; the words already in argv are then not used.
    if (argv.size() == kAdminMaxWords) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: more than %u words after the marker\n",
                 kAdminMaxWords);
      return kAdmBadSyntax;
    }
    // Names lose their case here as well: /users is passed on as /USERS.
    word.toUpper();
    argv.push_back(word);
  }
  if (argv.empty()) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: the marker stands alone\n");
    return kAdmUnknownWord;
  }
  return kAdmOk;
}

}  // namespace

namespace repository {

int admSendText(DccVirtualServerCU* cu, DccVirtualServerSession* sess, const DString& text) {
  DString line(text);
  int rc = cu->vscuSendAdmCmdResp(sess, 1, 0, line);
  if (rc != 0) return rc;
  // The send uses up the current buffer, so the next record needs a new one. After a failed send
  // none is fetched.
  rc = fetchSendBuffer(sess);
  if (rc != 0 && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "admSendText: no send buffer is left after a text record\n");
  return rc;
}

}  // namespace repository

// Two answers leave this method: the return value tells whether the reply could be produced, and
// resultCode, also carried by the end record, how the command fared. The two kRcWrongState returns
// leave resultCode as the caller had it.
int DccFMVirtualServerSessionManager::ProcessAdminCommand(DccVirtualServerSession* sess,
                                                          DString command,
                                                          unsigned short& resultCode) {
  if (sess == nullptr || sess->getSessionBufferObject() == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: no session or buffer object\n");
    return kRcWrongState;
  }
  if (nodeProxyDb == nullptr || filespaceDb == nullptr || objectDb == nullptr || vsfm == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: a database is missing\n");
    return kRcWrongState;
  }
  resultCode = kAdmOk;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: command '%s'\n", command.getAsString());
  // The reply is built in the current send buffer; the verb that brought the
  // command has gone back to the pool.
  if (currentVerb(sess) == nullptr) {
    // Without a buffer there is no reply at all; resultCode is already kAdmOk then, so the caller
    // has to look at the return value first.
    if (int rc = fetchSendBuffer(sess); rc != 0) return rc;
  }

  std::vector<DString> argv;
  resultCode = splitCommand(command, argv);
  int rc = 0;
  // A failed split skips the command but not the closing record, so an empty text is answered with
  // kAdmUnknownWord.
  if (resultCode == kAdmOk) {
    const CommandRow* row = commandOf(argv[0]);
    if (row == nullptr) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: unknown command '%s'\n", argv[0].getAsString());
      resultCode = kAdmUnknownWord;
    } else if (row->fn == nullptr) {
      // resultCode stays kAdmOk, so ROLLBACK is answered with the success text.
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: %s changes nothing\n", row->word);
    } else {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: running %s with %zu words\n", row->word,
                 argv.size());
      // The command word stays in slot 0, so for DELETE FILESPACE NODE1 * the node is in slot 2
      // and argc is 4.
      rc = (this->*(row->fn))(sess, argv.data(), static_cast<unsigned short>(argv.size()), resultCode);
    }
  }
  // A refused command comes back with rc 0 and a resultCode; any other rc ends the reply here,
  // without an end record.
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "ProcessAdminCommand: the command ended with rc %d, no closing record\n",
               rc);
    return rc;
  }
  // Chosen by resultCode alone: a command that sent lines and then failed ends with the bare
  // newline.
  DString closing(resultCode == kAdmOk ? kSuccessText : "\n");
  return cu->vscuSendAdmCmdResp(sess, 1, resultCode, closing);
}
