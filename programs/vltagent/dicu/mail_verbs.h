// The verbs of the GUI's mail-server queries: the configurations' node and
// server names (diQueryVdmNodes) and one typed database query
// (diQueryDataBase), each answered one verb per object. Framing and
// references as in agent_verb.h; limits in characters.
//
// diQueryVdmNodes 0x1A200 from the GUI: header and verbVersion, not read.
// diQueryVdmNodesResp 0x1A300, fixed 46, data at 46: 14 vdmNodeName (1024),
//   18 kvdServerName (1024), 22 vdmCfgPath (5120), 26 optFilePath (empty),
//   30 16 reserved.
// diQueryDataBase 0x18D00 from the GUI, fixed 52, data at 52: 14 4
//   queryType; 18 1 bsubdir; 19 1 bfilterlist; 20 1 active; 21
//   databaseName (1279), 25 vdmCfgPath (1279), 29 optFilePath (not read),
//   33 vdmServerName (63); 37 7 pitDate; 44 8 reserved.
// diQueryDataBaseResp 0x18E00, fixed 106, data at 106: 14 4 queryType;
//   18 databaseName (5120); 22 7 lastBackupDate; 29 4 SizeHi; 33 4 SizeLo;
//   37 1 active; 38 2 logged; 40 databaseTitle, 44 serverName, 48
//   serverBuild (1024 each); 52 2 serverLevel; 54 2 serverLogged; 56
//   vdmNodeName, 60 kvdServerName (empty); 64 qryRespData (bytes: the
//   whole backup record); 68 1 isDir; 69 mcName (124); 73 1 kelbaseEnabled;
//   74 kelbaseDatabaseName, 78 kelbaseInstanceName, 82 kelbaseClassName,
//   86 kelbaseGroupName (1024 each); 90 16 reserved.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"

class Sess_o;
struct vdmqryRespBackupData;

inline constexpr uint32_t VB_diQueryDataBase = 0x18D00;
inline constexpr uint32_t VB_diQueryDataBaseResp = 0x18E00;
inline constexpr uint32_t VB_diQueryVdmNodes = 0x1A200;
inline constexpr uint32_t VB_diQueryVdmNodesResp = 0x1A300;

namespace dicu {

// diQueryVdmNodes carries nothing the agent reads: traced, always 0.
int dicuGetVdmNodeQryRequest(const uint8_t* verb);
int dicuPackVdmNodeQryResp(uint8_t* verb, const std::string& nodeName,
                           const std::string& serverName, const std::string& cfgPath);
int dicuSendVdmNodeQryResp(Sess_o* agentSess, const std::string& nodeName,
                           const std::string& serverName, const std::string& cfgPath);

struct VdmQryRequest {
  int32_t queryType = 0;
  uint8_t bsubdir = 0;      // 0 or 1
  uint8_t bfilterlist = 0;  // 0 or 1
  uint8_t active = 0;       // 0 or 1
  std::string databaseName;
  std::string cfgPath;
  std::string serverName;
  nfDate pitDate{};
};
// 0, or 136 for a malformed verb.
int dicuGetVdmQryRequest(const uint8_t* verb, VdmQryRequest* out);

// One object of a database query. The packer writes only the fields its
// query type carries; the verb goes out for any type.
struct VdmQryRespInfo {
  int32_t queryType = 0;
  std::string databaseName;
  nfDate lastBackupDate{};
  uint64_t size = 0;
  uint8_t active = 0;
  uint16_t logged = 0;
  std::string databaseTitle;
  std::string serverName;
  std::string serverBuild;
  uint16_t serverLevel = 0;
  uint16_t serverLogged = 0;
  const vdmqryRespBackupData* backupData = nullptr;  // the whole record, or none
  uint8_t isDir = 0;
  std::string mcName;
  uint8_t kelbaseEnabled = 0;
  std::string kelbaseDatabaseName;
  std::string kelbaseInstanceName;
  std::string kelbaseClassName;
  std::string kelbaseGroupName;
};
int dicuPackVdmQryResp(uint8_t* verb, const VdmQryRespInfo& in);
int dicuSendVdmQryResp(Sess_o* agentSess, const VdmQryRespInfo& in);

}  // namespace dicu
