/*
 * Turns a StatsNew into one diStatsNew verb in the session's send buffer and sends it. Packing
 * runs in two passes: the texts are first cut so that the whole verb fits, then the fixed fields,
 * text references and worker slots are written. The worker list is read once into a vector, and
 * both passes walk that vector, so cut texts and slots stay matched. Sending needs a successful
 * pack, and flushing a successful send.
 */
#include "programs/vltagent/dicu/stats_verbs.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/list_classes.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"

namespace dicu {

namespace {

// Eight slots of 34 bytes from 185 end at 185 + 272 = 457, exactly kStatsNewFixed, so a change to
// the slot size or worker count must move the fixed length too.
constexpr uint32_t kMiniStatStart = 185;
constexpr uint32_t kMiniStatSize = 34;
constexpr uint32_t kLastErrMsgMax = 500;  // characters
constexpr uint32_t kStatusMsgMax = 256;
constexpr uint32_t kJournaledFsMax = 256;
// The fourth text's 256 counts its terminator: 255 characters travel, as
// the client half's room holds.
constexpr uint32_t kWorkerTextMax[4] = {4100, 4100, 1024, 255};
constexpr uint32_t kUcsUnit = 2;  // bytes per character on the wire

// At most maxChars characters of text, never splitting a character.
std::string cutText(const char* text, uint32_t maxChars) {
  if (text == nullptr) return std::string();
  size_t length = strlen(text);
  mbstate_t state = {};
  size_t at = 0;
  for (uint32_t chars = 0; at < length && chars < maxChars; ++chars) {
    size_t n = mbrlen(text + at, length - at, &state);
    // An invalid or incomplete sequence counts as one character of one byte. Adding the error
    // value itself would move the position backwards, and adding 0 would never advance.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) n = 1;
    at += n;
  }
  return std::string(text, at);
}

// Characters of a local text (its bytes when it does not convert).
uint32_t charsOf(const std::string& text) {
  size_t chars = mbstowcs(nullptr, text.c_str(), 0);
  return static_cast<uint32_t>(chars == static_cast<size_t>(-1) ? text.size() : chars);
}

// Splits a 64-bit value into two words, high first: 0x100000002 puts 1 at the given offset and 2
// four bytes on.
void hiLo(AgentVerbWriter& w, uint32_t at, uint64_t value) {
  w.u32(at, static_cast<uint32_t>(value >> 32));
  w.u32(at + 4, static_cast<uint32_t>(value));
}

// An empty text gets no reference and no data; its reference field is left as the writer set it
// up.
void optionalText(AgentVerbWriter& w, uint32_t at, const std::string& text) {
  if (!text.empty()) w.text(at, text.c_str());
}

// The workers' records, at most eight, in list order; an empty item stays
// null.
std::vector<const DccMiniStat*> workers(DFcgLinkedList* list) {
  std::vector<const DccMiniStat*> out;
  if (list == nullptr) return out;
  uint32_t count = 0;
  while (list->GetItemAt(count) != nullptr) ++count;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "dicuSendStatsNewVerb(): miniStatList contains %d items\n",
             static_cast<int>(count));
  if (count > kStatsNewMaxWorkers) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "Number of Session items has exceeded %d.\n",
               static_cast<int>(kStatsNewMaxWorkers));
    count = kStatsNewMaxWorkers;
  }
  for (uint32_t i = 0; i < count; ++i) {
    DFcgAbstractListItem* item = list->GetItemAt(i);
    const auto* mini = item != nullptr ? static_cast<const DccMiniStat*>(list->GetData(item))
                                       : nullptr;
    if (mini == nullptr && TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuSendStatsNewVerb(): got NULL miniStat from miniStatList\n");
    // Null entries are kept so that an item's index in the vector remains its slot number in the
    // verb.
    out.push_back(mini);
  }
  return out;
}

}  // namespace

int dicuPackStatsNew(uint8_t* verb, const StatsNew& s) {
  std::string lastErr = cutText(s.lastErrMsg, kLastErrMsgMax);
  std::string status = cutText(s.statusMsg, kStatusMsgMax);
  std::string journal = cutText(s.journaledFs, kJournaledFsMax);
  std::vector<const DccMiniStat*> minis = workers(s.miniStats);

  // The worker texts share the room the first three leave; each takes at
  // most an equal part of what is still free, so short texts leave more to
  // those behind them.
  std::vector<std::string> texts;
  // Room is counted in wire bytes, two per character. The first three texts take at most 2 * (500
  // + 256 + 256) = 2024 bytes, while one worker's limits alone allow 18,958, so two full workers
  // would overrun a 32,768-byte verb.
  uint32_t used = kUcsUnit * (charsOf(lastErr) + charsOf(status) + charsOf(journal));
  uint32_t room = kMaxAgentVerb - kStatsNewFixed > used ? kMaxAgentVerb - kStatsNewFixed - used : 0;
  uint32_t textsLeft = 0;
  for (const DccMiniStat* m : minis)
    if (m != nullptr) textsLeft += 4;
  for (const DccMiniStat* m : minis) {
    if (m == nullptr) continue;
    const char* source[4] = {m->fsName, m->hlName, m->llName, m->statusText};
    for (int t = 0; t < 4; ++t) {
      // With 30,287 bytes left and one worker, the first text may take 30287 / 2 / 4 = 3785
      // characters, below its own limit of 4100. The divisor cannot be 0 here, because textsLeft
      // was counted with the same null test this loop uses.
      uint32_t share = room / kUcsUnit / textsLeft;
      std::string cut = cutText(source[t], share < kWorkerTextMax[t] ? share : kWorkerTextMax[t]);
      uint32_t bytes = kUcsUnit * charsOf(cut);
      room = room > bytes ? room - bytes : 0;
      --textsLeft;
      texts.push_back(std::move(cut));
    }
  }

  AgentVerbWriter w(verb, kStatsNewFixed, kStatsNewFixed);
  w.u8(14, s.funcType);
  w.u32(15, s.objectsExamined);
  w.u32(19, s.objectsCompleted);
  w.u32(23, s.objectsFailed);
  w.u32(27, s.objectsDeleted);
  w.date(31, s.elapTime);
  // Whole KB/s in the low word; the high words stay 0.
  w.u32(42, static_cast<uint32_t>(s.transferRate));
  w.u32(50, static_cast<uint32_t>(s.aggrTransferRate));
  w.u32(54, s.aggrRateProgress);
  w.u32(58, s.networkRateProgress);
  hiLo(w, 62, s.totalBytes);
  // The text calls from here on follow the data area order given in the header: error, status,
  // journal, then the workers.
  optionalText(w, 70, lastErr);
  optionalText(w, 74, status);
  w.u32(78, s.validFlag);
  w.u8(82, s.completedFlag);
  // Counts null entries too: a list of three whose second is null sends 3, with the middle slot
  // empty.
  w.u32(83, static_cast<uint32_t>(minis.size()));
  w.u32(87, s.objectsExpired);
  w.u32(91, s.objectsRebound);
  w.u32(95, s.objectsUpdated);
  w.u32(99, s.objectsSubfile);
  hiLo(w, 103, s.postCompressBytes);
  hiLo(w, 111, s.preCompressBytes);
  w.u32(119, s.compressRatio);
  w.u32(123, s.subfileRatio);
  w.u8(127, s.usingJournal);
  optionalText(w, 128, journal);
  w.u8(132, s.lanfreeEnabled);
  hiLo(w, 133, s.vsAgntBytesSent);
  hiLo(w, 141, s.vsAgntBytesRecv);
  hiLo(w, 149, s.vsAgntDataBytesSent);
  hiLo(w, 157, s.vsAgntDataBytesRecv);
  // Bytes 165 to 173 are passed over; the header defines them as always 0.
  w.u32(174, s.objectsAddedToCache);
  w.u32(178, s.objectsExaminedFromCache);
  w.u8(182, s.addingToCache);
  w.u8(183, s.examiningFromCache);
  w.u8(184, s.tsType);
  // Indexes texts, which has four entries per non-null worker only, so it cannot be derived from
  // i.
  size_t next = 0;
  for (size_t i = 0; i < minis.size(); ++i) {
    const DccMiniStat* m = minis[i];
    if (m == nullptr) continue;  // its slot stays zero
    // Slot 2 starts at 185 + 2 * 34 = 253, and its four text references lie at 265, 269, 273 and
    // 277.
    uint32_t at = kMiniStatStart + static_cast<uint32_t>(i) * kMiniStatSize;
    w.u32(at, static_cast<uint32_t>(m->taskletId));
    hiLo(w, at + 4, m->objectSize);
    for (uint32_t t = 0; t < 4; ++t) optionalText(w, at + 12 + 4 * t, texts[next++]);
    w.u32(at + 28, static_cast<uint32_t>(m->percentDone));
    w.u8(at + 32, static_cast<uint8_t>(m->drFlag));
    w.u8(at + 33, static_cast<uint8_t>(m->largeObject));
  }
  int rc = w.finish(VB_diStatsNew);
  // A protocol violation from the writer is reported to callers as kRcBadVerb; other codes pass
  // unchanged.
  return rc == agent::kRcProtocolViolation ? agent::kRcBadVerb : rc;
}

int dicuSendStatsNewVerb(Sess_o* agentSess, const StatsNew& stats) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackStatsNew(verb, stats);
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

}  // namespace dicu
