#include "programs/vltagent/backup_report.h"

#include <cstdio>
#include <cstring>
#include <string>

int diReadBackupReport(const char* errorLogName, nfDate* date, uint32_t* files) {
  *date = nfDate{};
  *files = 0;
  std::string dir = errorLogName != nullptr ? errorLogName : "";
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
  std::string path = dir + "/vltreport.html";
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char line[51] = {};
  bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  int v[7] = {};
  if (!got || sscanf(line, "<!-- %d %d %d %d %d %d %d -->", &v[0], &v[1], &v[2], &v[3], &v[4],
                     &v[5], &v[6]) != 7)
    return -1;
  date->year[0] = static_cast<unsigned char>((v[0] >> 8) & 0xFF);
  date->year[1] = static_cast<unsigned char>(v[0] & 0xFF);
  date->mon = static_cast<unsigned char>(v[1]);
  date->day = static_cast<unsigned char>(v[2]);
  date->hour = static_cast<unsigned char>(v[3]);
  date->min = static_cast<unsigned char>(v[4]);
  date->sec = static_cast<unsigned char>(v[5]);
  *files = static_cast<uint32_t>(v[6]);
  return 0;
}
