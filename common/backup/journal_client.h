// The client side of the journal daemon: sign-on, the journal state of one
// file system, close.
// Incomplete: this platform has no journal daemon, so sign-on gives no
// connection; the pipe protocol of the daemon comes later.
#pragma once

struct Comm_p;
struct fileSpec_t;

// Journal states of jnlContact.
inline constexpr int kJnlStateValid = 0;
inline constexpr int kJnlStateInvalidActive = 1;
inline constexpr int kJnlStateInactive = 2;
inline constexpr int kJnlStateNotJournaled = 3;

// The connection to the daemon's session pipe, or null when the daemon
// cannot be reached (always, here, unless a test gives one).
Comm_p* jnlSignon(Comm_p* reuse);
// Ends the connection; null is accepted. 0.
int jnlClose(Comm_p* connection);
// The journal state of the file specification's file system into state: 0 when
// the daemon answered; non-zero (state untouched) otherwise.
int jnlContact(Comm_p* outbound, Comm_p* inbound, const char* serverName, const char* nodeName,
               fileSpec_t* spec, int wholeFs, int& state);

namespace backup {

// A stand-in for the daemon, for tests: each member replaces its call; a
// null record (or member) restores the real one.
struct jnlClientSeams {
  Comm_p* (*signon)(Comm_p* reuse);
  int (*close)(Comm_p* connection);
  int (*contact)(Comm_p* outbound, Comm_p* inbound, const char* serverName,
                 const char* nodeName, fileSpec_t* spec, int wholeFs, int& state);
};
void jnlSetClientSeams(const jnlClientSeams* seams);

}  // namespace backup
