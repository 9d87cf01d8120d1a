// CANCEL PROCESS and MONITOR PROCESS: the server's remote operations (NAS
// backups and restores its data mover runs) listed for the user to pick one,
// then cancelled on the server or followed on the console with the backup
// controller's status output.
#pragma once

#include <cstdint>

class Sess_o;
struct ProcessEntry_t;
struct ProcessList_t;

// What ChooseProcess is asked for.
enum dsChooseProcessType_t : int { kChooseMonitor = 0, kChooseCancel = 1 };

// Lists the entries, then asks for one until the answer is an entry number:
// 0 with *entry set (and *number, 1-based, for monitor; number may be null),
// 101 when the user quit (1074 printed), -1 when the entry cannot be fetched.
int ChooseProcess(ProcessList_t* list, ProcessEntry_t** entry, dsChooseProcessType_t kind,
                  int* number);
// Every entry, numbered from 1, through the paged printer with one line
// counter; a quit of the pager ends the listing.
void PrintProcQryResp(ProcessList_t* list);
// One entry's lines: 101 once the user quit the pager, else 0.
int PrintProcessEntry(ProcessEntry_t* entry, int number, int* lines);

namespace cli {

// The server calls the two commands make; tests replace them. Null fields
// in setProcessCalls keep the defaults.
struct ProcessCalls {
  int (*signOnAdmin)(Sess_o* sess);
  int (*getProcessList)(Sess_o* sess, ProcessList_t* list);
  int (*cancel)(Sess_o* sess, const uint8_t* token);
};
void setProcessCalls(const ProcessCalls* calls);

}  // namespace cli
