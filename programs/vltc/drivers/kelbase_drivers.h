// BACKUP, RESTORE and WITHDRAW of the database product (KELBASEUDB). The
// database product's own work runs in its plug-in session, which this
// client does not have: without one the drivers stop, after what they do
// themselves, with message 1184 and 4321. Tests hand in a session record.
#pragma once

#include <cstdint>
#include <string>

class DccStatusOutput;
class Sess_o;
struct LinkedList_t;

// What the drivers exchange with the plug-in session.
struct kelbasePluginSession_t {
  LinkedList_t* queryList;  // handed over by the restore; the session's from then on
  DccStatusOutput* output;  // handed over; the driver's run still releases it
  const char* notice;       // shown with message 16304 when not empty
  uint8_t configFlag;       // bit 0: restore the configuration files too
};

namespace drivers {
// The plug-in session; null (none) by default.
extern kelbasePluginSession_t* kelbasePluginSession;
}  // namespace drivers

// The destination of a configuration file: the installation directory and
// the name, or "" for a name that holds "/" or is "." or "..".
void kelbaseConfigDestination(const char* name, char* out, int size);

// The partition filter of a name: "NODE" and the number in four digits for
// a name that starts with a digit, else the name.
void kelbasePartitionFilter(const char* name, char* out, int size);

// Keeps the session's proxy node name (string 75) and puts it back when it
// ends, so that a later command runs with the proxy setting the user chose;
// forget() leaves the session as it is.
class KelbaseProxyKeeper {
 public:
  explicit KelbaseProxyKeeper(Sess_o* sess);
  ~KelbaseProxyKeeper();
  KelbaseProxyKeeper(const KelbaseProxyKeeper&) = delete;
  KelbaseProxyKeeper& operator=(const KelbaseProxyKeeper&) = delete;
  void forget() { keep = false; }

 private:
  Sess_o* sess;
  std::string saved;
  bool keep = true;
};
