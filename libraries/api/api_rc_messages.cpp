// Return-code messages: the library's map from its return codes to numbered
// catalogue messages, and the line "VLMnnnnS (RCcode)  text" built from them.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/messages/instrumentation.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_log.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"

namespace {

// Codes first to last map to messages from msgFirst on, one by one.
struct RcRange {
  // Both ends are inclusive, so a single code is a row with first equal to last.
  int16_t first;
  int16_t last;
  // Code c of a row gets msgFirst + (c - first): in {20, 23, 1320}, code 22 gives 1322. Codes may
  // share a row only while their message numbers run on without a gap.
  uint16_t msgFirst;
};

// Rows are in ascending order and do not overlap, so at most one row fits a code. Code 0 has no
// row because apiOwnRcMessage answers it first. Gaps such as 19 or 60 are codes without a message
// here. Several codes may share a message (-72, -71, -1 and 114 all give 1235), so a message
// number cannot be turned back into its code.
constexpr RcRange kApiRcMap[] = {
    {-452, -452, 1475}, {-451, -451, 1474}, {-450, -450, 1473}, {-190, -190, 1865},
    {-72, -72, 1235},   {-71, -71, 1235},   {-57, -57, 210},    {-56, -56, 209},
    {-55, -55, 208},    {-54, -54, 1034},   {-53, -53, 1033},   {-52, -52, 1032},
    {-51, -51, 1031},   {-50, -50, 1017},   {-1, -1, 1235},     {1, 18, 1301},
    {20, 23, 1320},     {24, 24, 1384},     {25, 25, 268},      {26, 26, 1326},
    {27, 27, 1126},     {28, 28, 1132},     {29, 29, 1329},     {30, 30, 352},
    {32, 32, 327},      {33, 33, 323},      {34, 34, 324},      {36, 36, 351},
    {38, 38, 1330},     {41, 41, 326},      {45, 45, 328},      {47, 50, 338},
    {51, 59, 1351},     {61, 63, 1361},     {64, 64, 1365},     {65, 65, 1364},
    {66, 66, 1366},     {67, 67, 1368},     {68, 68, 1015},     {69, 69, 1369},
    {70, 70, 1367},     {71, 71, 1370},     {73, 73, 1372},     {74, 74, 1382},
    {75, 75, 1383},     {79, 79, 5307},     {101, 101, 1074},   {102, 102, 1075},
    {104, 104, 1086},   {105, 105, 1076},   {106, 106, 1087},   {107, 107, 1231},
    {108, 108, 1232},   {109, 109, 201},    {110, 110, 1233},   {111, 111, 1227},
    {113, 115, 1234},   {116, 116, 1241},   {117, 117, 271},    {118, 120, 1242},
    {121, 121, 272},    {122, 122, 1245},   {123, 123, 202},    {124, 124, 1088},
    {125, 125, 1221},   {126, 126, 1201},   {127, 127, 1222},   {128, 128, 1089},
    {129, 129, 1223},   {130, 130, 1224},   {131, 131, 1028},   {132, 132, 1220},
    {133, 133, 1073},   {134, 134, 203},    {135, 135, 204},    {136, 136, 1026},
    {137, 137, 1025},   {138, 138, 273},    {139, 139, 274},    {145, 147, 275},
    {148, 148, 1041},   {149, 149, 1042},   {150, 150, 1245},   {151, 151, 270},
    {154, 154, 1225},   {155, 155, 2101},   {156, 156, 1000},   {157, 157, 278},
    {158, 158, 1226},   {159, 159, 279},    {160, 160, 280},    {162, 162, 1251},
    {163, 163, 14022},  {164, 167, 1253},   {168, 168, 282},    {169, 169, 1835},
    {173, 173, 1116},   {174, 174, 1023},   {175, 175, 1136},   {176, 176, 1271},
    {177, 177, 1043},   {184, 184, 1105},   {185, 185, 1115},   {186, 186, 1104},
    {187, 187, 1103},   {188, 188, 1096},   {189, 189, 1128},   {190, 190, 1129},
    {231, 235, 333},    {236, 236, 342},    {237, 237, 343},    {238, 242, 345},
    {243, 243, 1499},   {244, 244, 1515},   {245, 245, 350},    {247, 250, 1385},
    {280, 280, 1413},   {292, 292, 1504},   {295, 295, 1506},   {297, 297, 1508},
    {298, 298, 1509},   {400, 400, 220},    {405, 405, 1218},   {406, 406, 1035},
    {408, 408, 1219},   {409, 409, 1217},   {410, 410, 260},    {411, 411, 1039},
    {412, 412, 1040},   {419, 419, 262},    {420, 420, 1838},   {421, 421, 1156},
    {424, 424, 1465},   {425, 425, 1466},   {426, 426, 1986},   {427, 427, 1989},
    {600, 600, 1131},   {601, 601, 1130},   {610, 615, 315},    {620, 622, 205},
    {927, 927, 1331},   {940, 940, 1353},   {959, 959, 1192},   {961, 961, 1052},
    {963, 963, 1945},   {996, 998, 1978},   {2000, 2000, 211},  {2001, 2001, 212},
    {2002, 2002, 321},  {2004, 2004, 213},  {2006, 2011, 214},  {2012, 2012, 285},
    {2014, 2020, 221},  {2022, 2027, 228},  {2028, 2028, 283},  {2029, 2029, 284},
    {2030, 2033, 234},  {2034, 2034, 286},  {2035, 2035, 287},  {2041, 2041, 238},
    {2042, 2045, 311},  {2046, 2049, 353},  {2050, 2050, 239},  {2051, 2053, 357},
    {2060, 2065, 240},  {2070, 2070, 246},  {2080, 2082, 247},  {2090, 2090, 250},
    {2100, 2106, 251},  {2107, 2107, 344},  {2110, 2110, 330},  {2111, 2111, 1091},
    {2112, 2112, 331},  {2113, 2113, 332},  {2114, 2114, 1140},  {2120, 2120, 14999},
    {2200, 2200, 258},  {2210, 2210, 259},  {2228, 2230, 261},  {2231, 2231, 325},
    {2300, 2302, 264},  {2400, 2405, 400},  {2410, 2419, 410},  {4580, 4580, 1469},
    {4582, 4582, 1101}, {4584, 4584, 1461}, {4600, 4606, 1476}, {5702, 5702, 1534},
    {5705, 5705, 1535}, {5710, 5710, 1533}, {5717, 5717, 1536}, {5722, 5722, 1532},
    {5801, 5801, 1463}, {5802, 5802, 1464}, {5803, 5803, 1596}, {5804, 5807, 1592},
};

constexpr uint16_t kMsgSuccess = 302;
constexpr uint16_t kMsgNoMessage = 322;
// When DccRCMap::ccMap gives this number, apiRcMessageNumber puts kMsgNoMessage in its place.
constexpr uint16_t kMsgCatchAll = 11574;
constexpr int kLogKindApi = 4;
constexpr int kInstrWaitingOnApp = 24;
// nlapimsg writes up to this many bytes.
constexpr size_t kWorkSize = 4864;
// Also the length of an identifier with a four-digit number, such as "VLM0238E".
constexpr size_t kRcFieldWidth = 8;

// The text of msgNum, or a default one in the same form when the
// catalogue has none.
std::string messageText(uint16_t msgNum, int english) {
  // Sized to the most nlapimsg writes, and zero-filled, so the text ends properly even if nothing
  // is written.
  std::string work(kWorkSize, '\0');
  nlapimsg(msgNum, work.data(), english);
  // Drops the unused rest of the buffer; otherwise size() would stay at kWorkSize and the length
  // test below would mean nothing.
  work.resize(strlen(work.c_str()));
  // Anything shorter than an eight-character identifier and its blank counts as no text. apiRCMsg
  // relies on this minimum of 9 when it cuts the line at index 8 or later.
  if (work.size() >= kRcFieldWidth + 1) return work;
  char fallback[128];
  // Four-digit padding keeps the identifier at 8 characters (322 gives "VLM0322E"), while a
  // five-digit number makes it 9. Either way it ends at the first blank, which is where apiRCMsg
  // looks for its end.
  snprintf(fallback, sizeof fallback,
           msgNum < 10000 ? "VLM%04uE No message text is available for message %u.\n"
                          : "VLM%uE No message text is available for message %u.\n",
           static_cast<unsigned>(msgNum), static_cast<unsigned>(msgNum));
  return fallback;
}

}  // namespace

// Looks only in this library's own table. The result 0 means "no message of its own", which is
// unambiguous because no row leads to message 0.
uint16_t apiOwnRcMessage(int rc) {
  if (rc == 0) return kMsgSuccess;
  // Code 2044 falls in {2042, 2045, 311} and gives 311 + 2 = 313. The argument is an int, so a
  // value outside the 16-bit range simply matches no row.
  for (const RcRange& r : kApiRcMap)
    if (rc >= r.first && rc <= r.last) return static_cast<uint16_t>(r.msgFirst + (rc - r.first));
  return 0;
}

// Tries the library's own table first and asks the common map only for codes the table lacks, so a
// row here overrides whatever the common map holds for that code.
uint16_t apiRcMessageNumber(int rc) {
  uint16_t own = apiOwnRcMessage(rc);
  if (own != 0) return own;
  uint16_t n = DccRCMap::ccMap(rc);
  return n == kMsgCatchAll ? kMsgNoMessage : n;
}

// Writes the decimal digits last to first, then reverses them in place. The buffer needs 7 bytes
// for the longest result, "-32768" and its terminator.
void ItoA(int16_t number, char* digits) {
  // Widened to int before the sign is changed: 32768 does not fit in an int16_t, so -32768 could
  // not be negated there.
  int value = number;
  bool negative = value < 0;
  if (negative) value = -value;
  char* p = digits;
  // The body runs once before the test, so 0 gives "0" and not an empty string.
  do {
    *p++ = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) *p++ = '-';
  *p = '\0';
  // Starts at the last character, not the terminator. For -50 the buffer holds "05-" and becomes
  // "-50".
  for (char *a = digits, *b = p - 1; a < b; ++a, --b) {
    char t = *a;
    *a = *b;
    *b = t;
  }
}

// Writes the field and a terminator at text, so whatever followed there is cut off. The longest
// field, "(RC-32768)", needs 11 bytes with its terminator.
void SwapMsgNumWithRC(int16_t rc, char* text) {
  // The field is "(RC" code ")" padded with blanks to 8 characters; a code
  // of five digits fills 9, and the text then holds all of it.
  char digits[8];
  ItoA(rc, digits);
  char field[kRcFieldWidth + 8];
  int n = snprintf(field, sizeof field, "(RC%s)", digits);
  while (n < static_cast<int>(kRcFieldWidth)) field[n++] = ' ';
  field[n] = '\0';
  memcpy(text, field, static_cast<size_t>(n) + 1);
}

// The result tells whether a line could be built, not what rc means: an error code that was
// described properly still returns 0. The buffer must hold VLTAPI_RC_LINE_MAX + 1 bytes.
int16_t apiRCMsg(vltHandle_t handle, int16_t rc, char* msg, int english) {
  if (msg == nullptr) return api::kRcNoBuffer;
  msg[0] = '\0';
  bool setUpHere = false;
  // A null optionsP means the library is not set up. It is then set up for this one call and taken
  // down before returning, so a caller can ask for a message beforehand.
  if (optionsP == nullptr) {
    int16_t r = ApiSetUp(0, nullptr, "", "", "vltRCMsg");
    if (r == api::kRcCatalogueMissing) {
      char prefix[32];
      snprintf(prefix, sizeof prefix, "rc = %d, ", static_cast<int>(api::kRcCatalogueMissing));
      // The line is built without the catalogue. The prefix ends in a blank and the format adds
      // another, hence two blanks after the comma.
      snprintf(msg, VLTAPI_RC_LINE_MAX + 1, "%s Unable to open message text file", prefix);
      // This early return bypasses the clean-up at the end, so it does its own.
      ApiCleanUp(nullptr, r);
      return api::kRcCatalogueMissing;
    }
    setUpHere = true;
  }
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "vltRCMsg ENTRY: kvdHandle=%d rc: %d msg : %p\n",
             static_cast<int>(handle), rc, static_cast<void*>(msg));
  // Held from the number lookup until the finished line is traced, so one thread at a time fetches
  // and assembles a message here. The logging below runs after it is released.
  pthread_mutex_lock(&message_mutex);
  const uint16_t msgNum = apiRcMessageNumber(rc);
  std::string work = messageText(msgNum, english);
  // The identifier and its blank, then the code's field in place of the
  // identifier, then the text. The catalogue keeps a five-digit number's
  // identifier at 9 characters: the field then stands after all of it.
  size_t idLength = work.find(' ');
  // Both branches leave idLength inside the text, since messageText returns at least 9 characters;
  // substr would throw on a position past the end.
  if (idLength == std::string::npos || idLength < kRcFieldWidth) idLength = kRcFieldWidth;
  std::string line = work.substr(0, idLength) + " ";
  char field[kRcFieldWidth + 8] = "";
  SwapMsgNumWithRC(rc, field);
  line += field;
  // The remainder starts with the identifier's own blank, which separates field and text:
  // "VLM0238E The call" becomes "VLM0238E (RC2041) The call".
  line += work.substr(idLength);
  core::copyBounded(msg, VLTAPI_RC_LINE_MAX + 1, line.c_str());
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "kvdHandle=%d rc: %d msg : >%s<\n", static_cast<int>(handle), rc, msg);
  pthread_mutex_unlock(&message_mutex);
  // Success and "no match" are ordinary answers, so asking for their text leaves no entry in the
  // error log.
  if (rc != 0 && rc != api::kRcNoMatch)
    DccRCLog::ccLog(nullptr, kLogKindApi, msgNum, rc, nullptr, nullptr, nullptr, 0);
  if (rc == 0) instrObj.chgCategory(kInstrWaitingOnApp);
  // Comes last, so that the logging and the category change run while the library is still set up.
  if (setUpHere) ApiCleanUp(nullptr, 0);
  return 0;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdRCMsg(vltHandle_t handle, int16_t rc, char* msg) {
  return apiRCMsg(handle, rc, msg, 0);
}

VLTAPI_EXPORT vltRC_t vltRCMsg(vltHandle_t handle, int16_t rc, char* msg) {
  char work[VLT_MSG_LENGTH];
  int16_t r = kvdRCMsg(handle, rc, work);
  if (msg == nullptr) return api::kRcNoBuffer;
  // Copies just the line and its terminator, so the caller's buffer needs room for the text itself
  // and not for VLT_MSG_LENGTH bytes.
  memcpy(msg, work, strlen(work) + 1);
  return r;
}

VLTAPI_EXPORT vltRC_t vltRCMsgEx(vltRCMsgExIn_t* in, vltRCMsgExOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  // The flag is 0 or 1. It is checked before the buffer, so a bad flag together with a null buffer
  // reports the bad argument.
  if (in->english > 1) return api::kRcBadArgument;
  if (out->msg == nullptr) return api::kRcNoBuffer;
  char work[VLT_MSG_LENGTH];
  int16_t r = apiRCMsg(in->handle, in->rc, work, in->english);
  // Copied whatever r is, so the line about the missing message file reaches the caller too.
  memcpy(out->msg, work, strlen(work) + 1);
  return r;
}

}  // extern "C"
