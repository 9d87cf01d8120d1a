// Fixed figures of the administrative client.
#pragma once

#include <cstdint>

namespace admin {
// Reply record types of an AdmCmdResp stream.
inline constexpr uint8_t kRecEnd = 0xFF;
inline constexpr uint8_t kRecText = 1;
inline constexpr uint8_t kRecTable = 2;
inline constexpr uint8_t kRecTextSkip = 3;
inline constexpr uint8_t kRecConsoleText = 4;
inline constexpr uint8_t kRecMessage = 5;

// Item types of a table cell.
inline constexpr uint8_t kItemAggregate = 0;
inline constexpr uint8_t kItemString = 1;
inline constexpr uint8_t kItemUnsigned = 2;
inline constexpr uint8_t kItemInteger = 3;
inline constexpr uint8_t kItemFloat = 4;
inline constexpr uint8_t kItemDate = 10;
inline constexpr uint8_t kItemTime = 11;
inline constexpr uint8_t kItemDateTime = 12;
inline constexpr uint8_t kItemSkip = 0xFD;
inline constexpr uint8_t kItemAggregateEnd = 0xFE;
inline constexpr uint8_t kItemTableEnd = 0xFF;

// Size of a type-5 record's header (type byte included) and of an item header.
inline constexpr uint32_t kMessageHeaderSize = 52;
inline constexpr uint32_t kItemHeaderSize = 6;

// The line width with an output redirection open, and for delimited output.
inline constexpr int kRedirectLineWidth = 1545;
// A table whose line would pass this bound is a bad reply, not a request to
// allocate whatever a peer names.
inline constexpr uint32_t kMaxTableLine = 1024 * 1024;
// A float item's decimal text holds at most this many characters.
inline constexpr uint32_t kMaxFloatText = 31;
// Aggregates grow their text in steps of this many characters.
inline constexpr uint32_t kAggregateStep = 500;

// Results of the formatters.
inline constexpr int kFmtAggregateOverflow = 4;
inline constexpr int kFmtNoMemory = 5;
inline constexpr int kFmtUnknownItem = 6;
// A reply that breaks its own layout.
inline constexpr int kRcBadReply = 136;

// The command buffer: a command longer than this is refused (8028, 12).
inline constexpr int kMaxCommand = 1500;
inline constexpr int kRcCommandTooLong = 12;
// The banner's version figures and copyright years.
inline constexpr int kVersion = 6;
inline constexpr int kRelease = 1;
inline constexpr int kLevel = 5;
inline constexpr int kSublevel = 0;
inline constexpr const char* kCopyrightYears = "2026";
}  // namespace admin
