// Test support for the incremental walk without a server: a recording
// producer put in through the scan's seam (its calls, and what the seam's
// other members did), and the attribute record of a local object as the
// client sends it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/plugin_backup_drivers.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/operations/txn_block.h"
#include "common/platform/attrib_translate.h"
#include "common/platform/big_endian.h"

namespace incr_test {

// One producer call the scan made: the action (5 expiry, 9 update, 100 +
// a rebind) and the full name it names, file space left out.
struct Call {
  int action;
  std::string name;
  bool operator<(const Call& o) const {
    return action != o.action ? action < o.action : name < o.name;
  }
  bool operator==(const Call& o) const { return action == o.action && name == o.name; }
};
inline std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.action << ":" << c.name;
}

// The recording producer: its calls, and what the seam's other members did.
struct Recorder {
  std::vector<Call> calls;
  int inits = 0, ends = 0, aborts = 0;
  int pings = 0;
  int reopens = 0;
  int insertFailures = 0;      // the next file inserts answered with 102
  int reopenResult = 0;        // what a reopen answers
  int initResult = 0;          // what tlInit answers
  int endResult = 0;           // what the end of a batch answers
  std::vector<std::pair<int, int>> statuses;  // (code, rc)
  // The plug-in drivers' producer calls in order ("type 8", "image 33",
  // "lock", ...), and what their queueing calls answer.
  std::vector<std::string> producer;
  int queueResult = 0;
};
inline Recorder* recorder = nullptr;

inline std::string nameOf(backupSpec* bs, fileSpec_t* spec) {
  fileSpec_t* s = spec != nullptr ? spec : bs->fileSpecP;
  std::string hl = s->hl != nullptr ? s->hl : "";
  if (hl == "/") hl.clear();
  return hl + (s->ll != nullptr ? s->ll : "");
}

inline int recBackObj(txnProducerObject_t*, int action, backupSpec* bs, Attrib*, fileSpec_t* spec) {
  recorder->calls.push_back({action, nameOf(bs, spec)});
  return 0;
}
inline int recRebind(txnProducerObject_t*, fileSpec_t* spec, Attrib*, uint32_t) {
  recorder->calls.push_back({100, nameOf(nullptr, spec)});
  return 0;
}
inline int recInit(txnProducerObject_t*, int) {
  ++recorder->inits;
  return recorder->initResult;
}
inline int recEnd(txnProducerObject_t*) {
  ++recorder->ends;
  return recorder->endResult;
}
inline void recAbort(txnProducerObject_t*) { ++recorder->aborts; }
inline int recSolve(txnProducerObject_t*, Sess_o*, backupSpec*, uint8_t, const char*, fileSpec_t*) {
  return 0;
}
inline int recAddSparse(txnProducerObject_t*, fileSpec_t*, Attrib*) { return 0; }
inline int recInsFile(PrivDirTree* tree, const char* dir, const char* name, const Attrib* attr,
                      uint64_t value) {
  if (recorder->insertFailures > 0) {
    --recorder->insertFailures;
    return 102;
  }
  return dtInsFile(tree, dir, name, attr, value);
}
inline int recPing(Sess_o*) {
  ++recorder->pings;
  return 0;
}
inline int recReopen(Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
  ++recorder->reopens;
  return recorder->reopenResult;
}
inline int recAvailable(fileSpec_t*) { return 0; }
inline int recStatus(int code, TxnBlock* item, void*) {
  recorder->statuses.push_back({code, code == 66 || code == 83 ? item->rc : 0});
  return 140;
}

inline backup::IncrScanCalls recordingCalls() {
  backup::IncrScanCalls c{};
  c.backObj = recBackObj;
  c.backRebind = recRebind;
  c.init = recInit;
  c.end = recEnd;
  c.abort = recAbort;
  c.solveSparseTree = recSolve;
  c.addToSparseTree = recAddSparse;
  c.insFile = recInsFile;
  c.ping = recPing;
  c.reopen = recReopen;
  c.availability = recAvailable;
  return c;
}

// The plug-in drivers' producer calls, recorded (incrScanCalls gives tlInit).
inline backup::PluginDriverCalls recordingPluginCalls() {
  backup::PluginDriverCalls c{};
  c.setTxnType = [](txnProducerObject_t*, uint8_t type) {
    recorder->producer.push_back("type " + std::to_string(type));
  };
  c.setTxnFilesOnly = [](txnProducerObject_t*, uint8_t on) {
    recorder->producer.push_back("filesOnly " + std::to_string(on));
  };
  c.setPluginObjP = [](txnProducerObject_t*, void* p) {
    recorder->producer.push_back(p != nullptr ? "plugin set" : "plugin null");
  };
  c.backImage = [](txnProducerObject_t*, int action) {
    recorder->producer.push_back("image " + std::to_string(action));
    return recorder->queueResult;
  };
  c.backVdm = [](txnProducerObject_t*, int action) {
    recorder->producer.push_back("vdm " + std::to_string(action));
    return recorder->queueResult;
  };
  c.backKelbase = [](txnProducerObject_t*, int action) {
    recorder->producer.push_back("kelbase " + std::to_string(action));
    return recorder->queueResult;
  };
  c.producerSessLock = [](fifoObject*, Sess_o*) {
    recorder->producer.push_back("lock");
    return 0;
  };
  c.sessUnlock = [](Sess_o*) {
    recorder->producer.push_back("unlock");
    return 0;
  };
  return c;
}

// The attribute record of a local object as the client sends it: the
// network header and the platform part.
inline std::string objInfoOf(const std::string& path) {
  fileSpecPtr spec(fmNewFileSpec("", path.c_str(), ""));
  Attrib a{};
  fileSpec_t* s = spec.get();
  fmSetPathName(s, "");
  fmSetFileSpace(s, "");
  fmSetFileName(s, path.c_str());
  const int read = fioGetAttrib(s, &a, 0);
  // 438: the file system keeps no ACLs; the record is whole.
  EXPECT_TRUE(read == 0 || read == 438) << path << " " << read;
  uint8_t out[22 + kAttribDepNetSize] = {8, 9, 22};
  int depLength = transCliAttribDep(out + 22, &a.dep);
  SetTwo(out + 3, static_cast<uint16_t>(depLength));
  out[5] = a.os;
  out[6] = a.fs;
  out[7] = a.client;
  SetFour(out + 8, static_cast<uint32_t>(a.size >> 32));
  SetFour(out + 12, static_cast<uint32_t>(a.size));
  SetTwo(out + 16, a.type);
  out[20] = a.build;
  out[21] = a.mod;
  return std::string(reinterpret_cast<char*>(out), 22 + static_cast<size_t>(depLength));
}

}  // namespace incr_test
