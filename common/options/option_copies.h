// Option copies, defaults and resets.
//
// A shadow copy (ouCloneOptions) serves one thread or one proxy session that
// needs options other than the process's: its option-field record is a byte
// copy of the master's, the DOMAIN list and the DOMAIN exclusion list are
// copied entry by entry (the system-file mark moves to the copy's entry),
// and it has its own source bytes. Everything else the record points to (the
// include/exclude object, the other lists, the allocated strings) stays the
// master's: a copy never frees it, and optFreeOptions never runs on a copy.
// A copy never outlives its master.
//
// The functions are declared with the options object (client_options.h):
// ouCloneOptions, ouDeleteShadowOpts, ouResetOptions, optGetThreadOptionP,
// and the members optSetOptionDefaults, optFreeOptions and
// optResetServerStanza.
#pragma once

#include "common/options/client_options.h"
#include "common/options/option_ids.h"

namespace options {

// The options of the server stanza, which optResetServerStanza returns to
// their table defaults.
inline constexpr int kServerStanzaOptions[] = {
    kOptIdCommMethod,      kOptIdTcpPort,         kOptIdSsl,
    kOptIdTcpServerAddress, kOptIdEnableLanFree,  kOptIdLanFreeCommMethod,
    kOptIdLanFreeTcpPort,  kOptIdLanFreeShmPort,  kOptIdLanFreeTcpServerAddress,
    kOptIdPasswordAccess,  kOptIdEncryptionType,  kOptIdShmPort,
    kOptIdNodeName};

// Frees a list of separately held texts and sets it to null.
void optFreeTextList(optTextList_t** list);

// While a hold lives, optGetThreadOptionP answers the thread that made it
// with what it answered when the hold began, without the thread-data look-up
// (it climbs the thread's parents under the thread manager's lock on every
// call). For a stretch of work that neither sets nor clears the options of
// its thread or of the threads it descends from; holds nest, and other
// threads are not touched.
class ThreadOptionsHold {
 public:
  ThreadOptionsHold();
  ~ThreadOptionsHold();
  ThreadOptionsHold(const ThreadOptionsHold&) = delete;
  ThreadOptionsHold& operator=(const ThreadOptionsHold&) = delete;

 private:
  clientOptions* before;
  int depthBefore;
};

}  // namespace options
