// The items of the repository's policy-set reply: each a 16-bit big-endian
// total length (data plus 4), a 16-bit big-endian type and the data; a
// management class (3000) nests its copy groups (4000).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/repository/node_proxy_db.h"

namespace repository {

void InsertItem(std::string& out, uint16_t type, const void* data, uint16_t length);
// The string without its terminator; null is an empty item.
void InsertItem(std::string& out, uint16_t type, const char* text);
// Items 2010 to 2080.
std::string FormatPolicyHeader(const char* domain, const char* policySet, uint16_t setValue,
                               const char* defaultClass, uint32_t defaultClassNumber);
// One 4000 item.
std::string FormatBackupCopyGroup(const char* name, const policyDbInfo& cg);
// One 3000 item holding the given copy-group items.
std::string FormatMgmtClass(const char* name, const policyDbInfo& mc,
                            const std::vector<std::string>& copyGroupItems);
// The reply's blocks: the header and classes while the first block holds
// fewer than 32,139 bytes, then blocks of at most 32,728 bytes; each class
// whole in one block.
std::vector<std::string> SplitPolicyBlocks(const std::string& header,
                                           const std::vector<std::string>& classItems);

}  // namespace repository
