// The active policy set of a node as the client's policy object reads it:
// a stream of items, each a 2-byte length (the 4-byte item header counted),
// a 2-byte item code and its data, big-endian, texts not terminated.
//
//   2010 domain name   2020 policy set name   2030 activation date (7)
//   2040 default class name   2050 default class number (4)
//   2060 grace-period class number (4)   2070, 2080 grace retentions (2)
//   3000 a management class, holding:
//     3010 name  3020 number (4)  3030 description  3040 technique (1)
//     3050 migrate after days (2)  3060 backup first (1)  3070 destination
//     3080 flag (1)
//     4000 the backup copy group, 4001 the archive copy group, holding:
//       4010 name  4020 number (4)  4030 frequency (2)
//       4040, 4050 versions (2, backup)  4060, 4070 retentions (2, backup)
//       4080 retention (2, archive)  4090 serialization (1)  4100 mode (1)
//       4110 destination  4120, 4125 flags (1)  4140 (1, archive)
//       4150 (2, archive)
#pragma once

#include <string>
#include <vector>

#include "standins/server/catalogue.h"

namespace server {

// The items of the set itself first, then one block per class (a class is
// never split between two answers). Empty for a text too long for an item.
std::vector<std::string> encodePolicySet(const PolicySetRecord& policy);

}  // namespace server
