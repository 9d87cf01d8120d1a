// What the repository's administrative commands share: their result codes,
// the word matching, the text records of a reply and the opens of the
// shared databases for the time of one command.
//
// A reply is a run of AdmCmdResp verbs (fixed fields big-endian):
//   text  u16 length (text + 7), 0xF1, 0xA5, 1, u16 text length, the text
//   end   u16 length 11, 0xF1, 0xA5, 0xFF, u16 result code, 4 zero bytes
// The command's own lines first, then the closing text ("\n", or
// "\nCommand completed successfully.\n" after success), then the end record.
#pragma once

#include <cstdint>

#include "common/core/dstring.h"
#include "common/core/keyword_match.h"
#include "common/core/linked_list.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/repository_constants.h"

class DccVirtualServerCU;
class DccVirtualServerSession;

namespace repository {

// Result codes of a command, carried by the end record.
constexpr unsigned short kAdmOk = 0;
constexpr unsigned short kAdmUnknownWord = 2;  // no words, no marker, a command or object word not known
constexpr unsigned short kAdmBadSyntax = 3;    // too few words, "=" in a name, DEFAULT, a bad name
constexpr unsigned short kAdmDbFailed = 4;     // a database did not open or refused the operation
constexpr unsigned short kAdmExists = 10;      // DEFINE of an entry that exists
constexpr unsigned short kAdmMissing = 11;     // UPDATE of an entry that does not exist

// The databases' answers the commands turn into result codes.
constexpr int kAdmDbNotFound = 104;
constexpr int kAdmDbExists = 108;

// True when word is a leading part of keyword at least min characters long.
inline bool admIsFormOf(const DString& word, const char* keyword, int min) {
  return Abbrev(word.getAsString(), keyword, min) == 1;
}

// Sends one text record and makes a fresh send buffer current: 0, the
// send's code, or 136 when the session has no buffer left.
int admSendText(DccVirtualServerCU* cu, DccVirtualServerSession* sess, const DString& text);

// The node-proxy database open for one command (closed on every path).
class AdmNodeProxyOpen {
 public:
  explicit AdmNodeProxyOpen(fmDbNodeProxyDatabase* db)
      : db_(db), rc_(db->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0)) {}
  ~AdmNodeProxyOpen() {
    if (rc_ == 0) db_->fmDbNodeProxyDbClose(0, 0);
  }
  AdmNodeProxyOpen(const AdmNodeProxyOpen&) = delete;
  AdmNodeProxyOpen& operator=(const AdmNodeProxyOpen&) = delete;
  int rc() const { return rc_; }

 private:
  fmDbNodeProxyDatabase* db_;
  int rc_;
};

// A node's file-space database open for one command; another node's open
// in another session is waited for (at most the open's wait).
class AdmFilespaceOpen {
 public:
  AdmFilespaceOpen(fmDbFilespaceDatabase* db, const char* node)
      : db_(db), rc_(db->fmDbFSDbOpen(node, 1, kOpenWaitSeconds, 0)) {}
  ~AdmFilespaceOpen() {
    if (rc_ == 0) db_->fmDbFSDbClose(0, 0);
  }
  AdmFilespaceOpen(const AdmFilespaceOpen&) = delete;
  AdmFilespaceOpen& operator=(const AdmFilespaceOpen&) = delete;
  int rc() const { return rc_; }

 private:
  fmDbFilespaceDatabase* db_;
  int rc_;
};

// Appends a copy of every registered node name, in the order of the node
// query, to the list (the database is open); false when the query cannot
// start.
bool admQueryNodeNames(fmDbNodeProxyDatabase* db, LinkedList_t* list);

// The FILESPACE branch of DELETE: words as the interpreter stored them
// (slot 2 the node, slot 3 a file-space name or "*").
void admDeleteFilespace(fmDbFilespaceDatabase* db, const DString* argv, unsigned short argc,
                        unsigned short& resultCode);

}  // namespace repository

// The registered node names, opening the node-proxy database for the
// query: an empty list when it does not open, none when no node is
// registered or the query cannot start. Freed with delete_LinkedList.
LinkedList_t* BuildNodeNameList(fmDbNodeProxyDatabase* db);
