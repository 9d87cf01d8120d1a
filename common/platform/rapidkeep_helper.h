// The platform helper of proxy backups of Rapidkeep volumes ("BACKUP
// RAPIDKEEP"). The product is not supported on this platform: instance gives
// no helper, and every operation prints message 1184 to standard error and
// returns 4321, so that the command fails cleanly with that message.
#pragma once

class DString;
class Sess_o;
struct dsVmEntry_t;

class psRapidkeepHlpr {
 public:
  // Prints message 1184, sets *rc to -1 (when rc is not null) and returns
  // null: there is no helper on this platform.
  static psRapidkeepHlpr* instance(int* rc);

  psRapidkeepHlpr() = default;
  ~psRapidkeepHlpr() = default;

  // Each prints message 1184 and returns 4321; no output is written.
  int getHubLocations(DString** hubs, int* count);
  int getHubRepositories(DString** repositories, int* count, const char* hubName);
  int getRapidkeepInformation(Sess_o* sess, int actionType, DString** names, int* count,
                              const char* repository, const char* policy, const char* client);
  // The texts and the number of the backup's script files.
  int createKvdScripts(const char* t1, const char* t2, const char* t3, const char* t4,
                       const char* t5, const char* t6, const char* t7, const char* t8,
                       const char* t9, const char* t10, const char* t11, int number,
                       const char* u1, const char* u2, const char* u3, const char* u4,
                       const char* u5, const char* u6);
  int executeRKMountVolume(Sess_o* sess, dsVmEntry_t* entry, const char* repository,
                           const char* policy, const char* client, const char* volume,
                           int mountOperation, const char* mountDirectory);
  int getRapidkeepCredentials(Sess_o* sess, const char* server, DString* domain,
                              DString* userId, DString* password);
  int disMountRkVolume(const char* mountPath);
  int disMountRkVolume(dsVmEntry_t* entry, const char* mountPath);
  int getStagingDirectory(dsVmEntry_t* entry);
};
