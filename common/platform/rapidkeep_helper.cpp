/*
 * Refuses each RAPIDKEEP operation defined here: it does no work, prints a message and returns an
 * error code. The methods share one helper for both steps, so they answer alike whatever their
 * arguments. The factory hands out no object, so callers learn of the refusal there first.
 */
#include "common/platform/rapidkeep_helper.h"

#include <cstdio>

#include "common/messages/message_output.h"
#include "common/platform/file_hooks.h"

namespace {

// Prints on each call, so a caller that tries again repeats the message on stderr.
int notSupported() {
  nlfprintf(stderr, 1184, "BACKUP RAPIDKEEP");
  return kRcNotImplemented;
}

}  // namespace

// Reports -1 through rc, not the code the other methods return, and accepts a null rc. The result
// is null, so callers must test it before use.
psRapidkeepHlpr* psRapidkeepHlpr::instance(int* rc) {
  notSupported();
  if (rc != nullptr) *rc = -1;
  return nullptr;
}

// Output arguments are not written here or in the methods below; after the refusal they hold what
// the caller put in.
int psRapidkeepHlpr::getHubLocations(DString** /*hubs*/, int* /*count*/) { return notSupported(); }

int psRapidkeepHlpr::getHubRepositories(DString** /*repositories*/, int* /*count*/,
                                        const char* /*hubName*/) {
  return notSupported();
}

int psRapidkeepHlpr::getRapidkeepInformation(Sess_o* /*sess*/, int /*actionType*/,
                                             DString** /*names*/, int* /*count*/,
                                             const char* /*repository*/, const char* /*policy*/,
                                             const char* /*client*/) {
  return notSupported();
}

int psRapidkeepHlpr::createKvdScripts(const char*, const char*, const char*, const char*,
                                      const char*, const char*, const char*, const char*,
                                      const char*, const char*, const char*, int, const char*,
                                      const char*, const char*, const char*, const char*,
                                      const char*) {
  return notSupported();
}

int psRapidkeepHlpr::executeRKMountVolume(Sess_o* /*sess*/, dsVmEntry_t* /*entry*/,
                                          const char* /*repository*/, const char* /*policy*/,
                                          const char* /*client*/, const char* /*volume*/,
                                          int /*mountOperation*/,
                                          const char* /*mountDirectory*/) {
  return notSupported();
}

int psRapidkeepHlpr::getRapidkeepCredentials(Sess_o* /*sess*/, const char* /*server*/,
                                             DString* /*domain*/, DString* /*userId*/,
                                             DString* /*password*/) {
  return notSupported();
}

// Nothing is unmounted, so the mount path stays as it was.
int psRapidkeepHlpr::disMountRkVolume(const char* /*mountPath*/) { return notSupported(); }

int psRapidkeepHlpr::disMountRkVolume(dsVmEntry_t* /*entry*/, const char* /*mountPath*/) {
  return notSupported();
}

// The int is the refusal code, not a sign that a directory was set in the entry.
int psRapidkeepHlpr::getStagingDirectory(dsVmEntry_t* /*entry*/) { return notSupported(); }
