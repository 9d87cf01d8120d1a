// The remote-operation monitor, which a monitoring transaction hands its
// request to.
// Incomplete: the monitor itself is still missing; monitorProcess refuses
// with kRemoteMonitorMissing.
#pragma once

#include <cstdint>

class Sess_o;
struct TxnBlock;
struct funcSpecInfo_t;

inline constexpr int kRemoteMonitorMissing = 131;

struct monitorRequest_t {
  Sess_o* sess;
  void* context;
  int32_t reserved1;
  int (*callback)(int code, TxnBlock* item, void* context);
  int32_t reserved2;
  funcSpecInfo_t* info;
};

int monitorProcess(monitorRequest_t* request);
