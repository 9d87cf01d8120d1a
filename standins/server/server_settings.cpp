/*
 * Turns the switch list of serve into one ServeSettings, in a single pass from left to right, and
 * stops with a reason at the first bad switch. Small parsers handle numbers, addresses, abort
 * pairs and hexadecimal maps, and write their result only when the whole text is valid. The pass
 * fills a local copy that replaces the caller's settings at the very end, so a refused list leaves
 * them as they were. Rules that tie one switch to another are checked after the pass, so such a
 * pair may come in either order.
 */
#include "standins/server/server_settings.h"

#include "standins/server/object_store.h"
#include "standins/server/remote_scripted_ops.h"

namespace server {

namespace {

// Decimal digits only (no sign, no blanks), within [low, high].
bool parseNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer text is refused
  // unread; leading zeros count towards the 20. The empty text fails here too, which is how
  // callers refuse a missing port or an empty half of a pair.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a digit 5 still fits exactly; for a digit 6 the limit drops to
    // 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // *value is written only past this test, so a caller that started from 0 still holds 0 after a
  // refusal.
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// Returns -1 for a character that is no hexadecimal digit; the caller must test for it before it
// combines two digits into a byte.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits HOST:PORT and stores both parts only when both are valid. The bracketed form is stored
// without its brackets: in "[::1]:0" the closing bracket is at index 4, so the host is the 3
// characters from index 1 and the port starts at index 6.
bool parseListen(const std::string& text, ServeSettings* s, std::string* why) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    // The length test must come before text[close + 1] is read, as the bracket may be the last
    // character.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *why = "an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon is taken so that a bare IPv6 address can be recognised: "::1:0" splits into
    // "::1" and "0", and the colon left in the host refuses it below. Splitting at the first colon
    // would blame the empty host instead.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      *why = "HOST:PORT expected";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      *why = "an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
  }
  uint64_t n = 0;
  // Reached by ":1500" and also by "[]:1500", whose brackets hold nothing.
  if (host.empty()) {
    *why = "the host is empty";
    return false;
  }
  // Port 0 passes here because --listen gives it a meaning; a caller that needs a real port has to
  // refuse 0 itself, as --storage-agent does.
  if (!parseNumber(port, 0, 65535, &n)) {
    *why = "the port must be 0 to 65535";
    return false;
  }
  s->listenHost = host;
  s->listenPort = static_cast<uint16_t>(n);
  return true;
}

// Reads "N:REASON" or "all:REASON", so "3:17" is transaction 3 with reason 17. Both halves are
// checked before the first field changes.
bool parseAbortTxn(const std::string& text, ServeSettings* s, std::string* why) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *why = "N:REASON or all:REASON expected";
    return false;
  }
  std::string which = text.substr(0, colon);
  uint64_t n = 0, reason = 0;
  if (!parseNumber(text.substr(colon + 1), 1, 255, &reason)) {
    *why = "the abort reason must be 1 to 255";
    return false;
  }
  // Each form sets both the flag and the number, so that a repeated switch leaves nothing of the
  // earlier one: "3:17" followed by "all:5" ends with the number 0 and the flag set.
  if (which == "all") {
    s->abortAllTxns = true;
    s->abortTxnNumber = 0;
  } else if (parseNumber(which, 1, UINT32_MAX, &n)) {
    s->abortAllTxns = false;
    s->abortTxnNumber = static_cast<uint32_t>(n);
  } else {
    *why = "the transaction is a number from 1 or all";
    return false;
  }
  s->abortTxn = true;
  s->abortReason = static_cast<uint8_t>(reason);
  return true;
}

// Two digits make one byte, so "0a" gives the single byte 0x0A. The even length checked first is
// what keeps text[i + 1] inside the text in the loop.
bool parseFuncMap(const std::string& text, ServeSettings* s, std::string* why) {
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxFuncMapBytes) {
    *why = "an even number of hexadecimal digits, 2 to " + std::to_string(2 * kMaxFuncMapBytes);
    return false;
  }
  std::vector<uint8_t> map;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      *why = "hexadecimal digits only";
      return false;
    }
    // The shift binds tighter than the or: for "F7" it is 15 << 4 = 240, with 7 added in the low
    // bits, 247.
    map.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  // The map is replaced as a whole, so a repeated --funcmap does not append to the earlier bytes.
  s->funcMap = std::move(map);
  return true;
}

}  // namespace

// The first switches in the loop parse their own value and go on to the next argument; the others
// pass through takesValue and the chain of names below it. A new switch of the second kind needs
// both an entry in takesValue and a branch in the chain: without the entry it is unknown, and
// without the branch its value is accepted and dropped, since ok starts true.
bool parseServeSettings(const std::vector<std::string>& args, ServeSettings* settings,
                        std::string* error) {
  // Starts from the defaults, not from *settings, so nothing of the caller's earlier values
  // survives a successful parse.
  ServeSettings s;
  bool once = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // The answers of the schedule verbs.
    if (name == "--refuse-startop") {
      s.schedule.refuseStartOp = true;
      continue;
    }
    if (name == "--sched-mode-answer" || name == "--sched-retries" ||
        name == "--sched-retry-period" || name == "--sched-query-period") {
      uint64_t n = 0;
      // i + 1 is compared with the size first, so a switch at the end of the list never reads past
      // it. The index moves on only after the value is accepted; without that step the value would
      // be read as the next switch.
      if (i + 1 >= args.size() || !parseNumber(args[i + 1], 0, 32767, &n)) {
        *error = "the switch " + name + " needs a value of 0 to 32767";
        return false;
      }
      ++i;
      // At most 32767, so the cast keeps the value, and a given 0 stays distinct from the default
      // -1.
      int32_t value = static_cast<int32_t>(n);
      if (name == "--sched-mode-answer") s.schedule.modeAnswer = value;
      if (name == "--sched-retries") s.schedule.retries = value;
      if (name == "--sched-retry-period") s.schedule.retryPeriod = value;
      if (name == "--sched-query-period") s.schedule.queryPeriod = value;
      continue;
    }
    if (name == "--register-cad-rc") {
      uint64_t n = 0;
      if (i + 1 >= args.size() || !parseNumber(args[i + 1], 0, 65535, &n)) {
        *error = "the switch --register-cad-rc needs a value of 0 to 65535";
        return false;
      }
      ++i;
      s.registerCadRc = static_cast<int32_t>(n);
      continue;
    }
    if (name == "--connect-back-delay") {
      uint64_t n = 0;
      if (i + 1 >= args.size() || !parseNumber(args[i + 1], 0, 30000, &n)) {
        *error = "the switch --connect-back-delay needs milliseconds from 0 to 30000";
        return false;
      }
      ++i;
      s.schedule.connectBackDelayMs = static_cast<uint32_t>(n);
      continue;
    }
    if (name == "--storage-agent" || name == "--agent-name") {
      if (i + 1 >= args.size()) {
        *error = "the switch " + name + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (name == "--agent-name") {
        bool printable = !value.empty() && value.size() <= 64;
        // Blanks, control characters and DEL fail. Bytes from 0x80 up fail as well, whether char
        // is signed (they are negative) or unsigned (they are above 0x7F).
        for (char c : value) printable = printable && c > ' ' && c < 0x7F;
        if (!printable) {
          *error = "bad value '" + value + "' for --agent-name: 1 to 64 printable characters";
          return false;
        }
        s.agentName = value;
        continue;
      }
      // The server's address, parsed as --listen parses its own.
      ServeSettings target;
      std::string why;
      // Port 0 is a success for parseListen and leaves why empty, which is how the message below
      // tells the two refusals apart.
      if (!parseListen(value, &target, &why) || target.listenPort == 0) {
        *error = "bad value '" + value + "' for --storage-agent: " +
                 (why.empty() ? std::string("the port must be 1 to 65535") : why);
        return false;
      }
      s.storageAgent = true;
      s.agentServerHost = target.listenHost;
      s.agentServerPort = target.listenPort;
      continue;
    }
    if (name == "--remote-status") {
      if (i + 1 >= args.size()) {
        *error = "the switch " + name + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      size_t colon = value.find(':');
      uint64_t status = 0, reason = 0;
      // The missing colon has to be tested first, as the substr calls below rely on its position.
      // "6:42" gives status 6 and reason 42; "6:" and ":1" fail on their empty half.
      if (colon == std::string::npos || !parseNumber(value.substr(0, colon), 0, 255, &status) ||
          !parseNumber(value.substr(colon + 1), 0, 255, &reason)) {
        *error = "bad value '" + value + "' for --remote-status: STATUS:REASON, each 0 to 255";
        return false;
      }
      // A flag of its own is needed because 0:0 is a valid pair and equals the defaults of the two
      // fields.
      s.remoteStatusGiven = true;
      s.remoteStatus = static_cast<uint8_t>(status);
      s.remoteReason = static_cast<uint8_t>(reason);
      continue;
    }
    if (name == "--remote-ops") {
      if (i + 1 >= args.size()) {
        *error = "the switch " + name + " needs a value";
        return false;
      }
      std::string why;
      // The file is loaded at once, before the switches after it have been looked at, so the load
      // has already happened when a later switch is refused.
      if (!loadScriptedRemoteOps(args[i + 1], &why)) {
        *error = "bad file for --remote-ops: " + why;
        return false;
      }
      s.remoteOpsFile = args[++i];
      continue;
    }
    if (name == "--resp-chunk" || name == "--alias-halt") {
      if (i + 1 >= args.size()) {
        *error = "the switch " + name + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      uint64_t n = 0;
      if (name == "--resp-chunk" && !parseNumber(value, 1, kMaxRespChunk, &n)) {
        *error = "bad value '" + value + "' for --resp-chunk: 1 to " + std::to_string(kMaxRespChunk) + " bytes";
        return false;
      }
      // Computed for both switches but consulted only for --alias-halt; likewise n stays 0 and
      // unused when the switch is --alias-halt.
      bool printable = !value.empty() && value.size() <= kMaxAliasHaltLength;
      for (char c : value) printable = printable && c > ' ' && c < 0x7F;
      if (name == "--alias-halt" && !printable) {
        *error = "bad value '" + value + "' for --alias-halt: 1 to " + std::to_string(kMaxAliasHaltLength) +
                 " printable characters without blanks";
        return false;
      }
      if (name == "--resp-chunk") s.respChunk = static_cast<uint32_t>(n);
      else s.aliasHalt = value;
      continue;
    }
    // The switches whose value is handled by the chain of names below. The flags without a value
    // are matched one by one after this, and what is in neither group is unknown.
    bool takesValue = name == "--data-dir" || name == "--listen" || name == "--auth" ||
                      name == "--abort-txn" || name == "--abort-object-txn" ||
                      name == "--abort-object-txns" ||
                      name == "--drop-after" || name == "--delay" ||
                      name == "--funcmap" || name == "--crc-mode" || name == "--max-sessions" ||
                      name == "--crash-at" || name == "--txn-group-limit" ||
                      name == "--defer-vote" || name == "--volumes" || name == "--mount-delay" ||
                      name == "--ask-volume" || name == "--nqr-paths" ||
                      name == "--arch-desc-confirm" ||
                      name == "--max-pending" || name == "--signon-limit" ||
                      name == "--idle-limit" || name == "--crash-at-verb" ||
                      name == "--compression";
    if (name == "--open-registration") {
      s.openRegistration = true;
      continue;
    }
    if (name == "--backup-delete") {
      s.backupDelete = true;
      continue;
    }
    if (name == "--subfile-backup") {
      s.subfileBackup = true;
      continue;
    }
    if (name == "--refuse-password") {
      s.refusePassword = true;
      continue;
    }
    if (name == "--once") {
      once = true;
      continue;
    }
    if (!takesValue) {
      *error = "unknown switch '" + name + "' for serve";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "the switch " + name + " needs a value";
      return false;
    }
    // The next argument is the value whatever it looks like: in "--delay --once" the text "--once"
    // is refused as a bad delay and not taken as a switch.
    const std::string& value = args[++i];
    std::string why;
    uint64_t n = 0;
    // Each branch may store its field before ok is looked at, because a refusal throws the whole
    // of s away. The text in why is set ahead in the same manner and read only when ok is false.
    bool ok = true;
    if (name == "--data-dir") {
      ok = !value.empty();
      why = "the directory is empty";
      s.dataDir = value;
    } else if (name == "--listen") {
      ok = parseListen(value, &s, &why);
    } else if (name == "--auth") {
      ok = value == "on" || value == "off";
      why = "on or off";
      s.authentication = value != "off";
    } else if (name == "--abort-txn" || name == "--abort-object-txn") {
      ok = parseAbortTxn(value, &s, &why);
      // Both switches fill the same fields, so the later of them wins entirely: "--abort-txn 3:17
      // --abort-object-txn 2:38" leaves only 2:38, counted over object transactions.
      s.abortObjectTxnsOnly = name == "--abort-object-txn";
    } else if (name == "--abort-object-txns") {
      const size_t colon = value.find(':');
      uint64_t reason = 0;
      // K goes through parseNumber, so "all" is refused here. The fields are separate from those
      // of --abort-txn, and the two switches can be given together.
      ok = colon != std::string::npos && parseNumber(value.substr(0, colon), 1, UINT32_MAX, &n) &&
           parseNumber(value.substr(colon + 1), 1, 255, &reason);
      why = "K:REASON, K from 1 and REASON 1 to 255";
      s.abortFirstObjectTxns = static_cast<uint32_t>(n);
      s.abortFirstReason = static_cast<uint8_t>(reason);
    } else if (name == "--drop-after") {
      ok = parseNumber(value, 1, UINT32_MAX, &n);
      why = "a number of verbs from 1";
      s.dropAfterVerbs = static_cast<uint32_t>(n);
    } else if (name == "--crash-at-verb") {
      char* end = nullptr;
      // Base 16 also takes a 0x prefix, so "1F" and "0x1F" both give 31. The test of *end refuses
      // trailing text such as "1Fx", and 0 is refused because it is the field's value when the
      // switch is absent.
      const unsigned long code = std::strtoul(value.c_str(), &end, 16);
      ok = !value.empty() && end != nullptr && *end == '\0' && code != 0 && code <= UINT32_MAX;
      why = "a verb code in hexadecimal";
      s.crashAtVerb = static_cast<uint32_t>(code);
    } else if (name == "--delay") {
      ok = parseNumber(value, 0, kMaxDelayMs, &n);
      why = "milliseconds, 0 to " + std::to_string(kMaxDelayMs);
      s.delayMs = static_cast<uint32_t>(n);
    } else if (name == "--funcmap") {
      ok = parseFuncMap(value, &s, &why);
    } else if (name == "--crc-mode") {
      ok = parseNumber(value, 0, 2, &n);
      why = "0, 1 or 2";
      s.crcMode = static_cast<uint8_t>(n);
    } else if (name == "--max-sessions") {
      ok = parseNumber(value, 1, 4096, &n);
      why = "1 to 4096";
      s.maxSessions = static_cast<uint32_t>(n);
    } else if (name == "--max-pending") {
      ok = parseNumber(value, 1, kMaxPending, &n);
      why = "1 to " + std::to_string(kMaxPending) + " connections";
      s.maxPending = static_cast<uint32_t>(n);
    } else if (name == "--signon-limit") {
      ok = parseNumber(value, 1, kMaxSignOnLimitSeconds, &n);
      why = "seconds, 1 to " + std::to_string(kMaxSignOnLimitSeconds);
      s.signOnLimitSeconds = static_cast<uint32_t>(n);
    } else if (name == "--idle-limit") {
      ok = parseNumber(value, 1, kMaxIdleLimitSeconds, &n);
      why = "seconds, 1 to " + std::to_string(kMaxIdleLimitSeconds);
      s.idleLimitSeconds = static_cast<uint32_t>(n);
    } else if (name == "--crash-at") {
      // crashPointOf turns the step's name into its code; kCrashNone counts as a bad name, so the
      // switch cannot be used to ask for no crash.
      s.crashPoint = crashPointOf(value);
      ok = s.crashPoint != kCrashNone;
      why = "data, sync, rename or commit";
    } else if (name == "--txn-group-limit") {
      // The upper bound is the largest uint16_t, so the cast below loses nothing.
      ok = parseNumber(value, 1, 65535, &n);
      why = "1 to 65535 objects";
      s.txnGroupLimit = static_cast<uint16_t>(n);
    } else if (name == "--defer-vote") {
      ok = parseNumber(value, 1, UINT32_MAX, &n);
      why = "a number of EndTxnEnhanced from 1";
      s.deferVoteNumber = static_cast<uint32_t>(n);
    } else if (name == "--volumes") {
      ok = parseNumber(value, 1, kMaxVolumes, &n);
      why = "1 to " + std::to_string(kMaxVolumes) + " volumes";
      s.volumes = static_cast<uint32_t>(n);
    } else if (name == "--mount-delay") {
      ok = parseNumber(value, 0, kMaxDelayMs, &n);
      why = "milliseconds, 0 to " + std::to_string(kMaxDelayMs);
      s.mountDelayMs = static_cast<uint32_t>(n);
    } else if (name == "--ask-volume") {
      ok = parseNumber(value, 1, kMaxAskVolume, &n);
      why = "an object number, 1 to " + std::to_string(kMaxAskVolume);
      s.askVolumeAt = static_cast<uint32_t>(n);
    } else if (name == "--arch-desc-confirm") {
      ok = parseNumber(value, 1, kMaxAskVolume, &n);
      why = "an answer number, 1 to " + std::to_string(kMaxAskVolume);
      s.archDescConfirmAt = static_cast<uint32_t>(n);
    } else if (name == "--compression") {
      ok = parseNumber(value, 1, 3, &n);
      why = "1 always, 2 never or 3 the client decides";
      s.compression = static_cast<uint8_t>(n);
    } else if (name == "--nqr-paths") {
      ok = parseNumber(value, 1, kMaxNqrPaths, &n);
      why = "1 to " + std::to_string(kMaxNqrPaths) + " sessions";
      s.nqrPaths = static_cast<uint32_t>(n);
    }
    if (!ok) {
      *error = "bad value '" + value + "' for " + name + ": " + why;
      return false;
    }
  }
  // Checked after the loop so that --once may stand before or after --drop-after. A count of 0
  // proves that --drop-after was not given, since its own branch refuses 0.
  if (once && s.dropAfterVerbs == 0) {
    *error = "--once goes with --drop-after N";
    return false;
  }
  s.dropOnce = once;
  // The same reasoning holds here: --volumes accepts no 0, so 0 means it is absent.
  if (s.nqrPaths != 0 && s.volumes == 0) {
    *error = "--nqr-paths goes with --volumes N";
    return false;
  }
  // An empty value was already refused in the loop, so an empty directory at this point means that
  // the switch is missing.
  if (s.dataDir.empty()) {
    *error = "serve needs --data-dir DIR";
    return false;
  }
  *settings = std::move(s);
  return true;
}

}  // namespace server
