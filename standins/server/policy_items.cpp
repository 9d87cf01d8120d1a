#include "standins/server/policy_items.h"

#include <time.h>

#include <cstring>

#include "common/core/dates.h"

namespace server {

namespace {

// Item data stays far below a 16-bit length; a longer text is refused.
constexpr size_t kItemDataMax = 0xFFFF - 4;

bool item(std::string* out, uint16_t code, const std::string& data) {
  if (data.size() > kItemDataMax) return false;
  uint16_t length = static_cast<uint16_t>(data.size() + 4);
  out->push_back(static_cast<char>(length >> 8));
  out->push_back(static_cast<char>(length & 0xFF));
  out->push_back(static_cast<char>(code >> 8));
  out->push_back(static_cast<char>(code & 0xFF));
  out->append(data);
  return true;
}

std::string be(uint64_t value, int width) {
  std::string bytes;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  return bytes;
}

std::string dateBytes(int64_t seconds) {
  nfDate date = {};
  if (seconds > 0) {
    time_t t = static_cast<time_t>(seconds);
    struct tm fields;
    localtime_r(&t, &fields);
    dateConvert(&fields, &date);
  }
  return std::string(reinterpret_cast<const char*>(&date), sizeof date);
}

bool copyGroup(std::string* out, uint16_t code, const CopyGroupRecord& group, bool backup) {
  std::string g;
  bool ok = item(&g, 4010, group.name) && item(&g, 4020, be(group.number, 4)) &&
            item(&g, 4030, be(group.frequency, 2));
  if (backup) {
    ok = ok && item(&g, 4040, be(group.versionsDataExists, 2)) &&
         item(&g, 4050, be(group.versionsDataDeleted, 2)) &&
         item(&g, 4060, be(group.retainExtraVersions, 2)) &&
         item(&g, 4070, be(group.retainOnlyVersion, 2));
  } else {
    ok = ok && item(&g, 4080, be(group.retainVersions, 2));
  }
  ok = ok && item(&g, 4090, be(group.serialization, 1)) && item(&g, 4100, be(group.copyMode, 1)) &&
       item(&g, 4110, group.destination) && item(&g, 4120, be(group.item4120, 1)) &&
       item(&g, 4125, be(group.nasDestination, 1));
  if (!backup) ok = ok && item(&g, 4140, be(group.item4140, 1)) && item(&g, 4150, be(group.item4150, 2));
  return ok && item(out, code, g);
}

}  // namespace

std::vector<std::string> encodePolicySet(const PolicySetRecord& policy) {
  std::vector<std::string> blocks(1);
  std::string& set = blocks[0];
  bool ok = item(&set, 2010, policy.domainName) && item(&set, 2020, policy.policySetName) &&
            item(&set, 2030, dateBytes(policy.activatedAt)) &&
            item(&set, 2040, policy.defaultClassName) &&
            item(&set, 2050, be(policy.defaultClassNumber, 4)) &&
            item(&set, 2060, be(policy.gracePeriodClassNumber, 4)) &&
            item(&set, 2070, be(policy.graceBackupRetention, 2)) &&
            item(&set, 2080, be(policy.graceArchiveRetention, 2));
  for (const ManagementClassRecord& mc : policy.classes) {
    std::string c;
    ok = ok && item(&c, 3010, mc.name) && item(&c, 3020, be(mc.number, 4)) &&
         item(&c, 3030, mc.description) && item(&c, 3040, be(mc.spaceMgmtTechnique, 1)) &&
         item(&c, 3050, be(mc.autoMigrateDays, 2)) &&
         item(&c, 3060, be(mc.backupBeforeMigration, 1)) &&
         item(&c, 3070, mc.migrationDestination) && item(&c, 3080, be(mc.item3080, 1));
    if (ok && mc.backupGroup) ok = copyGroup(&c, 4000, *mc.backupGroup, true);
    if (ok && mc.archiveGroup) ok = copyGroup(&c, 4001, *mc.archiveGroup, false);
    std::string block;
    ok = ok && item(&block, 3000, c);
    blocks.push_back(std::move(block));
  }
  if (!ok) blocks.clear();
  return blocks;
}

}  // namespace server
