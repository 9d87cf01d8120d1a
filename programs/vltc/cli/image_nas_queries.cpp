// QUERY IMAGE lists the volume images the image plug-in finds on the server
// (with TOC, the table of contents of one of them); QUERY BACKUP and QUERY
// FILESPACE with CLASS=NAS list the images and file spaces of a NAS node;
// DELETE FILESPACE with CLASS=NAS deletes one NAS file space the user picks.
// Lines go through the paged display, its headings first.
#include "programs/vltc/cli/image_nas_queries.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/number_format.h"
#include "common/core/client_helpers.h"
#include "common/core/tracked_memory.h"
#include "common/platform/file_systems.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/plugin_interface.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/catalogue_text.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/server_state_commands.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/image_nas_drivers.h"

namespace {

// Session string slots that QueryImage sets before it calls checkSession; the owner slot is set
// only when fromOwner is not empty.
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
// Function-map bits that pitAndPlatform tests; an answer of 0 from sessTestFuncMap refuses the
// query.
constexpr uint8_t kBitPointInTime = 6;
constexpr uint8_t kBitImageServer = 23;
// Not treated as a failure while file spaces are walked: a file space without images gives this
// code and the walk goes on.
constexpr int kRcNoMatch = 2;
constexpr int kRcNoMemory = 102;
constexpr int kRcQuit = 101;
constexpr int kRcNotAuthorised = 27;
constexpr int kRcFsNotFound = 20;
constexpr int kRcServerTooOld = 58;
constexpr int kQueryImages = 1;
constexpr int kQueryToc = 3;
constexpr uint8_t kNasRepository = 11;

// The entries are positional, so their order must follow the fields of ImageNasQueryCalls.
const cli::ImageNasQueryCalls kReal = {
    IsPluginAvailable, new_ImageObject, delete_ImageObject, imgOpen,        imgClose,
    imgMakeImageList,  WqcInitializeNas, new_NasObject,     delete_NasObject, nasOpen,
    nasClose,          nasMakeNasList,  nasDelete};
// The queries reach the image and NAS plug-in calls through this table, so setImageNasQueryCalls
// can replace any of them one by one.
cli::ImageNasQueryCalls gCalls = kReal;

// A null entry leaves the slot as it was, which lets a caller fill in just the calls it wants to
// replace.
template <typename T>
void keep(T& slot, T given) {
  if (given != nullptr) slot = given;
}

void report(int rc, const char* name = nullptr) { drivers::imgNasReport(rc, name); }

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Example: hi
// 1 and lo 5 give 4294967301.
uint64_t join(uint32_t hi, uint32_t lo) { return (static_cast<uint64_t>(hi) << 32) | lo; }

std::string dateText(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                     uint8_t second) {
  // Zeroed first, so a field of dsDate_t not set below is 0 rather than stack content.
  dsDate_t d{};
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  char text[kDateTimeTextSize] = "";
  dateDsdateToString(&d, text);
  return text;
}

// Returns a string by value: the temporary lives to the end of the full expression, so callers can
// pass its c_str() straight into line().
std::string megKB(uint64_t bytes) {
  char text[64] = "";
  numFormatUint64ToMegKB(bytes, text, 14);
  return text;
}

// printf into a string of whatever length the names need.
template <typename... A>
std::string line(const char* format, A... args) {
  // The first pass writes nothing and only measures; n excludes the terminator. A format error
  // gives a negative n and so an empty string.
  const int n = snprintf(nullptr, 0, format, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed is one more than the string's, as snprintf counts the terminator. Example:
  // "%2d" with 7 measures 2, is written with size 3, and yields " 7".
  if (n > 0) snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// Shows one listing line: false when the user quit.
bool show(const std::string& text, int* lines) { return WqcDisplayResp(text.c_str(), lines) != kRcQuit; }

// Walks the list in order and hands each entry over with its number from 1, the number the user
// later types. The walk ends when the callback returns false; a null list counts as empty.
template <typename T, typename F>
void forEach(LinkedList_t* list, F each) {
  // The count is taken once, so the callback must not add to or delete from the list being walked.
  const uint32_t n = list != nullptr ? list->GetNumItems(list) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    llNode_t* node = list->GetItemAt(list, i);
    if (node == nullptr) return;
    if (!each(i + 1, static_cast<T*>(list->GetData(list, node)))) return;
  }
}

uint32_t countOf(LinkedList_t* list) { return list != nullptr ? list->GetNumItems(list) : 0; }

// Takes the pointer by reference and clears it, so a second call does nothing and the variable can
// be handed to a list-making call again.
void dropList(LinkedList_t*& list) {
  if (list != nullptr) delete_LinkedList(list);
  list = nullptr;
}

bool virtualNameTest() { return TEST_IMGVIRTUALFSNAME.on && vltcCB.virtualFsNameGiven != 0; }

// Asks for one of count entries: its number from 1, 0 when the user quit
// (end of input included). Every other answer shows the message and asks
// again after redraw().
template <typename R>
int choose(int prompt, int count, int invalid, R redraw) {
  // CheckResp gives a picked number as its negative. With count 5, -3 returns 3, while -7 shows
  // the invalid message, redraws the listing and prompts again.
  for (;;) {
    nlprintf(prompt, count);
    const int answer = CheckResp(prompt);
    // The feof test matters when the input has ended: an answer of 0 would otherwise be taken as
    // invalid and the loop would prompt for ever.
    if (answer == 1 || (answer == 0 && feof(stdin))) return 0;
    if (answer <= 0 && -answer >= 1 && -answer <= count) return -answer;
    clErrPrintf(invalid);
    redraw();
  }
}

// The point-in-time and platform tests of the queries: 0, or -1 reported.
int pitAndPlatform(Sess_o* sess, bool platform) {
  // Applies only when the user gave a point-in-time date. The message is issued here, so callers
  // just return -1 without reporting again.
  if (vltcCB.pitDateGiven && sess->sessTestFuncMap(kBitPointInTime) == 0) {
    clErrPrintf(1093);
    return -1;
  }
  const osSystemInfo_t* info = dsGetSystemInfo();
  // Only QueryImage asks for this test; the NAS commands pass false. It is skipped as well when
  // there is no system information or its imageFlag is 0.
  if (platform && info != nullptr && info->imageFlag != 0 &&
      sess->sessTestFuncMap(kBitImageServer) == 0) {
    report(kRcServerTooOld);
    return -1;
  }
  return 0;
}

nfDate pitOrEnd() { return drivers::pitOrEndOfTime(); }

// Removes the images without a table of contents.
void keepTocImages(LinkedList_t* list) {
  // Runs from the last entry down, so a deletion does not shift the entries still to be visited.
  // The test happens before the decrement, so three entries give 2, 1, 0 and the unsigned index
  // does not wrap inside the loop.
  for (uint32_t i = countOf(list); i-- > 0;) {
    llNode_t* node = list->GetItemAt(list, i);
    if (node == nullptr) continue;
    auto* e = static_cast<imgListEntry_t*>(list->GetData(list, node));
    // An entry counts as having a table of contents only when its object information is not empty
    // and starts with a nonzero byte; PrintNasQuery uses the same test for its yes/no column.
    if (e->resp.objInfoLen == 0 || e->resp.objInfo[0] == 0) list->DeleteItem(list, node);
  }
}

}  // namespace

namespace cli {

void setImageNasQueryCalls(const ImageNasQueryCalls* calls) {
  // Starting again from the real calls drops the replacements of an earlier call, so a null
  // argument restores the whole table.
  gCalls = kReal;
  if (calls == nullptr) return;
  keep(gCalls.pluginAvailable, calls->pluginAvailable);
  keep(gCalls.newImage, calls->newImage);
  keep(gCalls.deleteImage, calls->deleteImage);
  keep(gCalls.imgOpen, calls->imgOpen);
  keep(gCalls.imgClose, calls->imgClose);
  keep(gCalls.imgMakeImageList, calls->imgMakeImageList);
  keep(gCalls.initializeNas, calls->initializeNas);
  keep(gCalls.newNas, calls->newNas);
  keep(gCalls.deleteNas, calls->deleteNas);
  keep(gCalls.nasOpen, calls->nasOpen);
  keep(gCalls.nasClose, calls->nasClose);
  keep(gCalls.nasMakeNasList, calls->nasMakeNasList);
  keep(gCalls.nasDelete, calls->nasDelete);
}

}  // namespace cli

// ---- QUERY IMAGE ----------------------------------------------------------------------

void WqcPrintImageList(corrSTable_t* table, LinkedList_t* list) {
  // A nonzero token replaces the management class column with a dash in every row; without a table
  // the token is 0 and the class is shown.
  const uint32_t token = table != nullptr ? table->ctGetTocSetToken(table) : 0;
  // Handed to WqcDisplayResp with each row, so it must live outside the callback and start at 0
  // for each listing.
  int lines = 0;
  forEach<imgListEntry_t>(list, [&](uint32_t n, imgListEntry_t* e) {
    const piImgGetQueryRespOut& r = e->resp;
    const uint64_t stored = join(r.storedSizeHi, r.storedSizeLo);
    const std::string date = dateText(r.insYear, r.insMonth, r.insDay, r.insHour, r.insMinute,
                                      r.insSecond);
    // The row number is what choose() takes back as the answer. A stored size of 0 shows as "-",
    // and the snapshot root follows the name only in the virtual-name test.
    return show(line("%2d %10s %11s  %-5s %s %-10s  %c  %s%s\n", static_cast<int>(n),
                     megKB(join(r.imageSizeHi, r.imageSizeLo)).c_str(),
                     stored == 0 ? "-" : megKB(stored).c_str(), r.fsType, date.c_str(),
                     token != 0 ? "    -    " : r.mgmtClass, r.objState == 1 ? 'A' : 'I',
                     r.fsName, virtualNameTest() ? vltcCB.snapshotRoot : ""),
                &lines);
  });
}

// Rows carry no number because nothing is picked from this listing, and the state column is a
// fixed 'A' that does not depend on the entry's objState.
void WqcPrintImageToc(LinkedList_t* list) {
  // The headings of a backup listing.
  vltcCB.subCommand = kSubBackup;
  int lines = 0;
  forEach<imgListEntry_t>(list, [&](uint32_t, imgListEntry_t* e) {
    const piImgGetQueryRespOut& r = e->resp;
    char size[31] = "";
    numFormatUint64ToString(join(r.storedSizeHi, r.storedSizeLo), size, sizeof size);
    const std::string date = dateText(r.insYear, r.insMonth, r.insDay, r.insHour, r.insMinute,
                                      r.insSecond);
    return show(line("%17s  %20s   %-10s  %c  %s\n", size, date.c_str(), r.mgmtClass, 'A',
                     r.fsName),
                &lines);
  });
}

namespace {

// Appends the images of the file space named in the object's specification.
int listInto(imageObject_t* image, LinkedList_t** list, const char* name) {
  // A no-match result is returned without a message, so that a caller going through several file
  // spaces can carry on and one report covers an empty total.
  const int rc = gCalls.imgMakeImageList(image, list);
  if (rc != 0 && rc != kRcNoMatch) report(rc, name);
  return rc;
}

// Gathers the images of every file space in the table into one list. An empty table returns
// kRcNoMatch before imgOpen, which QueryImage relies on when it decides whether to close.
int listAllFileSpaces(imageObject_t* image, corrSTable_t* table, LinkedList_t** list) {
  const unsigned n = table != nullptr ? table->ctGetNumEntries(table) : 0;
  if (n == 0) {
    report(kRcNoMatch);
    return kRcNoMatch;
  }
  // The array belongs to this function, so each exit from here on must free it with vltFree.
  corrSInfo_t** index = table->ctMakeIndexArray(table);
  if (index == nullptr) {
    clErrPrintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  int rc = gCalls.imgOpen(image);
  if (rc != 0) {
    report(rc);
    vltFree(index, __FILE__, __LINE__);
    return rc;
  }
  for (unsigned i = 0; i < n; ++i) {
    // The image object carries the target of the query, so the file-space ID and the name must
    // both be set before each listInto call.
    const char* name = table->ctGetFilespaceName(table, index[i]);
    image->fsID = table->ctGetfsID(table, index[i]);
    fmSetFileSpace(image->fileSpec, name);
    rc = listInto(image, list, name);
    // Results of 0, 2, 0 list the first and third file spaces and return 0. Any other code ends
    // the loop and is returned, already reported by listInto.
    if (rc != 0 && rc != kRcNoMatch) break;
    rc = 0;
  }
  vltFree(index, __FILE__, __LINE__);
  return rc;
}

int listOneVolume(imageObject_t* image, corrSTable_t* table, LinkedList_t** list,
                  const char* operand) {
  int rc = gCalls.imgOpen(image);
  if (rc != 0) {
    report(rc, operand);
    return rc;
  }
  // Gives the parser room for the operand and two more characters: an operand of 5 characters gets
  // 7.
  std::string fsName(strlen(operand) + 2, '\0');
  fileSpec_t* volume = psCreateImgRestSrcFileSpec(operand, fsName.data());
  if (volume == nullptr) {
    clErrPrintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  fmSetFileSpace(image->fileSpec, volume->fs);
  if (table != nullptr)
    if (corrSInfo_t* e = table->ctFindItem(table, 0, volume->fs); e != nullptr)
      image->fsID = table->ctGetfsID(table, e);
  // volume must stay until this call is over, since its fs string is also the name used in an
  // error message.
  rc = listInto(image, list, volume->fs);
  fmDeleteFileSpec(volume);
  // No match becomes 0 here, so QueryImage finds the empty list and issues the one message, with
  // the operand in it.
  return rc == kRcNoMatch ? 0 : rc;
}

// The table of contents of the chosen image.
int showContents(imageObject_t* image, LinkedList_t** list, const imgListEntry_t* chosen) {
  // Turns the image object already opened for the listing to a contents query; it is not opened
  // again.
  image->queryType = kQueryToc;
  image->tocMode = 1;
  image->queryResp = chosen->resp;
  const std::string name = chosen->resp.fsName;
  fmSetFileSpace(image->fileSpec, name.c_str());
  // The list call appends, so the images must go first or they would be mixed with the contents.
  // The entry passed as chosen must therefore not lie in this list.
  dropList(*list);
  const int rc = gCalls.imgMakeImageList(image, list);
  if (rc == 0) {
    WqcPrintImageToc(*list);
  } else if (rc == kRcNoMatch) {
    clErrPrintf(1169, name.c_str());
  } else {
    report(rc, name.c_str());
  }
  return rc;
}

int tocQuery(imageObject_t* image, corrSTable_t* table, LinkedList_t** list) {
  // Filtering comes before counting and printing, so the numbers shown and the numbers accepted
  // refer to the same shortened list.
  keepTocImages(*list);
  const int count = static_cast<int>(countOf(*list));
  if (count == 0) {
    report(kRcNoMatch);
    return kRcNoMatch;
  }
  // Entry 1 is taken without asking when one operand matched a single image. No operand, or one
  // operand with several images, prints the list and asks.
  int chosen = 1;
  if (vltcCB.numOperands == 0 || (vltcCB.numOperands == 1 && count > 1)) {
    WqcPrintImageList(table, *list);
    chosen = choose(11006, count, 1170, [&] { WqcPrintImageList(table, *list); });
    if (chosen == 0) {
      clErrPrintf(1074);
      return 1;
    }
  }
  // choose() counts from 1 and the list from 0.
  llNode_t* node = (*list)->GetItemAt(*list, static_cast<uint32_t>(chosen - 1));
  if (node == nullptr) return kRcNoMatch;
  // A copy of the whole entry, because showContents deletes the list that holds the original.
  const imgListEntry_t entry = *static_cast<imgListEntry_t*>((*list)->GetData(*list, node));
  return showContents(image, list, &entry);
}

}  // namespace

// Checks the plug-in, session and server first, then makes the image object, gathers the list and
// prints it or goes on to the contents. Once the object and its specification exist, all paths run
// through the common release at the end.
int QueryImage(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  if (gCalls.pluginAvailable(kPiTypeImage) != 1) {
    nlprintf(1168);
    return -1;
  }
  // Node and owner must be in the session before the image object is made, since that object loads
  // the node's file spaces.
  sess->sessSetString(kAttrFromNode, cb->fromNode);
  if (cb->fromOwner[0] != '\0') sess->sessSetString(kAttrFromOwner, cb->fromOwner);
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    report(rc);
    return rc;
  }
  if (pitAndPlatform(sess, true) != 0) return -1;
  imageObject_t* image = gCalls.newImage(sess, &rc, 0, nullptr, 0);
  if (image == nullptr) {
    report(rc);
    return rc;
  }
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) {
    gCalls.deleteImage(image);
    clErrPrintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  // The command's table is filled only by the commands that load it; the
  // image object loaded the node's file spaces when it was made.
  corrSTable_t* table = cb->corrTable;
  if ((table == nullptr || table->ctGetNumEntries(table) == 0) && image->corrSTable != nullptr)
    table = image->corrSTable;
  // QueryImage keeps ownership of the specification and only lends it to the image object; the
  // pointer is taken back before the specification is deleted.
  image->fileSpec = spec;
  image->queryType = kQueryImages;
  image->tocMode = 0;
  image->tocSetToken = table != nullptr ? table->ctGetTocSetToken(table) : 0;
  image->pitDate = pitOrEnd();
  // State 1 is what the listing shows as 'A'; the other value is used when inactive versions were
  // asked for.
  image->objState = cb->inactive ? 0xFF : 1;
  if (virtualNameTest() && cb->snapshotRoot[0] != '\0') {
    fmSetVirtualFSName(spec, cb->snapshotRoot);
    fmSetVirtualHLName(spec, "TESTNODE");
  }
  LinkedList_t* list = nullptr;
  bool opened = false;
  if (cb->numOperands == 0) {
    rc = listAllFileSpaces(image, table, &list);
    // kRcNoMatch together with an empty table means listAllFileSpaces left before imgOpen, so
    // there is nothing to close.
    opened = rc != kRcNoMatch || (table != nullptr && table->ctGetNumEntries(table) != 0);
  } else if (clmAnyWildCards(cb->operandList[0]) != 0) {
    nlprintf(1081, cb->operandList[0]);
    rc = -1;
  } else {
    rc = listOneVolume(image, table, &list, cb->operandList[0]);
    opened = true;
  }
  // Both ways of listing turn an unmatched file space into 0, so an empty total is caught and
  // reported here.
  if (rc == 0 && countOf(list) == 0) {
    report(kRcNoMatch, cb->numOperands > 0 ? cb->operandList[0] : nullptr);
    rc = kRcNoMatch;
  }
  if (rc == 0) {
    if (!cb->tocGiven) {
      if (cb->numOperands <= 1) WqcPrintImageList(table, list);
    } else {
      // tocQuery may delete the list and build another through this pointer; the dropList below
      // frees whichever is left.
      rc = tocQuery(image, table, &list);
    }
  }
  // The image is closed while it still has its specification. The pointer is then cleared before
  // the specification is freed, so deleteImage does not see a dangling one.
  dropList(list);
  if (opened) gCalls.imgClose(image);
  image->fileSpec = nullptr;
  fmDeleteFileSpec(spec);
  gCalls.deleteImage(image);
  return rc;
}

// ---- QUERY BACKUP / QUERY FILESPACE with CLASS=NAS -------------------------------------------

void PrintNasQuery(LinkedList_t* list, int queryType) {
  int lines = 0;
  // These texts are looked up once for the listing and used by every row.
  const std::string image = clcCatalogueText(1239), file = clcCatalogueText(1240);
  const std::string yes = clcCatalogueText(11088), no = clcCatalogueText(11089);
  forEach<nasListEntry_t>(list, [&](uint32_t n, nasListEntry_t* e) {
    const piNasGetQueryRespOut& r = e->resp;
    const std::string date = dateText(r.fullBackupDate.year, r.fullBackupDate.month,
                                      r.fullBackupDate.day, r.fullBackupDate.hour,
                                      r.fullBackupDate.minute, r.fullBackupDate.second);
    const int num = static_cast<int>(n);
    switch (queryType) {
      case kNasQueryImages:
        // The NAS image record carries no class name: the column stays empty.
        return show(line("%2d %10s  %-5s  %s  %-10s  %c  %s\n", num,
                         megKB(join(r.sizeEstimateHi, r.sizeEstimateLo)).c_str(),
                         (strcmp(r.llName, "/IMAGE") == 0 ? image : file).c_str(), date.c_str(),
                         "", r.objState == 1 ? 'A' : 'I', r.fsName),
                    &lines);
      case kNasQueryFileSpaces:
        // Without detail the row leaves out the object ID and the yes/no column.
        // DeleteNasFilespace sets detail before printing, so its pick list has both.
        if (!vltcCB.detail)
          return show(line("%2d       %10s   %-5s    %s \n", num, date.c_str(), r.fsType, r.fsName),
                      &lines);
        return show(line("%2d       %10s   %-5s %4d      %-7s   %s \n", num, date.c_str(),
                         r.fsType, static_cast<int>(r.objIdLo),
                         (r.objInfoLen != 0 && r.objInfo[0] != 0 ? yes : no).c_str(), r.fsName),
                    &lines);
      // An unknown kind ends the walk at the first entry and prints nothing.
      default:
        return false;
    }
  });
}

namespace {

// A NAS object with the administrator the NAS preparation signed on as.
nasObject_t* nasQueryObject(Sess_o* sess, int* rc) {
  // On null the reason is in *rc. Otherwise the caller owns the object and must release it with
  // dropNas.
  nasObject_t* nas = gCalls.newNas(sess, rc);
  if (nas == nullptr) return nullptr;
  nas->session = sess;
  drivers::nasGiveCredentials(sess, nas);
  return nas;
}

// Replaces the object's specification. The old one is freed first, so the arguments must not point
// into it; when memory runs out, fileSpec is left null.
int nasNames(nasObject_t* nas, const char* fs, const char* hl, const char* ll) {
  fmDeleteFileSpec(nas->fileSpec);
  nas->fileSpec = fmNewFileSpec(fs, hl, ll);
  return nas->fileSpec != nullptr ? 0 : kRcNoMemory;
}

// Frees the specification and clears the pointer before the object itself is deleted.
void dropNas(nasObject_t* nas) {
  if (nas == nullptr) return;
  fmDeleteFileSpec(nas->fileSpec);
  nas->fileSpec = nullptr;
  gCalls.deleteNas(nas);
}

}  // namespace

int QueryNas(int queryType) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  int rc = gCalls.initializeNas(sess);
  // A failed preparation is returned as it is, with no message from here.
  if (rc != 0) return rc;
  if (pitAndPlatform(sess, false) != 0) return -1;
  nasObject_t* nas = nasQueryObject(sess, &rc);
  if (nas == nullptr) {
    report(rc);
    return -1;
  }
  // Listing all images takes two passes: the first lists the file spaces, so kind is switched for
  // it, and the second asks for the images of each one found.
  bool allImages = false;
  int kind = queryType;
  if (queryType == kNasQueryFileSpaces || cb->numOperands == 0) {
    rc = nasNames(nas, "*", "*", "*");
    if (queryType == kNasQueryImages) {
      allImages = true;
      kind = kNasQueryFileSpaces;
    }
  } else {
    const char* operand = cb->operandList[0];
    // Sized for twice the operand plus two: 4 characters get 10. An empty result means no
    // file-space name could be taken from the operand, and the query is refused.
    std::string fs(strlen(operand) * 2 + 2, '\0');
    psParseBrackets(operand, fs.data());
    if (fs[0] == '\0') {
      clErrPrintf(1081, operand);
      dropNas(nas);
      return -1;
    }
    rc = nasNames(nas, fs.c_str(), "/NAS", "/IMAGE");
  }
  if (rc != 0) {
    report(rc);
    dropNas(nas);
    return -1;
  }
  nas->queryType = kind;
  nas->pitDate = pitOrEnd();
  nas->inactive = cb->inactive;
  rc = gCalls.nasOpen(nas);
  if (rc != 0) {
    report(rc);
    dropNas(nas);
    return -1;
  }
  LinkedList_t* list = nullptr;
  // Keeps the first failure, so that a later close result does not hide it in the return value.
  int firstRc = gCalls.nasMakeNasList(nas, &list);
  if (firstRc != 0) {
    report(firstRc);
  } else if (allImages) {
    // The images of every file space of the node, in one listing.
    LinkedList_t* images = nullptr;
    // Only the query type and the names change for the second pass; the object stays open.
    nas->queryType = kNasQueryImages;
    // Walks the file-space list while the results go to the separate images list, so the walked
    // list does not change under the loop.
    forEach<nasListEntry_t>(list, [&](uint32_t, nasListEntry_t* e) {
      if (nasNames(nas, e->resp.fsName, "/NAS", "/IMAGE") != 0) return false;
      const int r = gCalls.nasMakeNasList(nas, &images);
      // A file space without images is passed over. Another error stops the walk, but images
      // gathered up to then are still printed and the error is returned.
      if (r != 0 && r != kRcNoMatch) {
        report(r, e->resp.fsName);
        firstRc = r;
        return false;
      }
      return true;
    });
    if (countOf(images) == 0)
      report(kRcNoMatch);
    else
      PrintNasQuery(images, kNasQueryImages);
    dropList(images);
  } else {
    PrintNasQuery(list, kind);
  }
  dropList(list);
  const int closeRc = gCalls.nasClose(nas);
  dropNas(nas);
  return firstRc != 0 ? firstRc : closeRc;
}

// ---- DELETE FILESPACE with CLASS=NAS ------------------------------------------------------

int DeleteNasFilespace(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  // Deleting needs an authorised user or a virtual node name; null options count as having no such
  // name.
  if (cli::authorisedUser() == 0 && (optionsP == nullptr || optionsP->virtualNodeName == 0)) {
    clErrPrintf(1507);
    return -1;
  }
  int rc = gCalls.initializeNas(sess);
  if (rc != 0) return rc;
  if (pitAndPlatform(sess, false) != 0) return -1;
  nasObject_t* nas = nasQueryObject(sess, &rc);
  if (nas == nullptr) {
    report(rc);
    return -1;
  }
  rc = nasNames(nas, "*", "*", "*");
  nas->queryType = kNasQueryFileSpaces;
  // Each step runs only if the one before gave 0, so one error exit serves them all.
  if (rc == 0) rc = gCalls.nasOpen(nas);
  LinkedList_t* list = nullptr;
  if (rc == 0) {
    rc = gCalls.nasMakeNasList(nas, &list);
    // Closed here because the error exit below is also reached when the object was never opened.
    if (rc != 0) gCalls.nasClose(nas);
  }
  if (rc != 0) {
    report(rc);
    dropList(list);
    dropNas(nas);
    return -1;
  }
  // Makes PrintNasQuery show the full columns, both now and when choose() redraws the list.
  cb->detail = 1;
  const int count = static_cast<int>(countOf(list));
  PrintNasQuery(list, kNasQueryFileSpaces);
  const int chosen = choose(11004, count, 1118, [&] { PrintNasQuery(list, kNasQueryFileSpaces); });
  if (chosen == 0) {
    clErrPrintf(1074);
  } else if (llNode_t* node = list->GetItemAt(list, static_cast<uint32_t>(chosen - 1));
             node != nullptr) {
    // Copied out of the list entry, since it is needed for the prompt, the deletion and the
    // messages after it.
    const std::string name = static_cast<nasListEntry_t*>(list->GetData(list, node))->resp.fsName;
    nlprintf(11317, name.c_str());
    if (PromptYN() == 0) {
      clErrPrintf(1074);
    } else {
      nlprintf(1119, name.c_str());
      // Replaces the "*" names used for the listing with the chosen file space, so the deletion is
      // not run with the wildcard specification.
      int delRc = nasNames(nas, name.c_str(), "", "");
      nas->deleteType = 0;
      nas->repository = kNasRepository;
      // Not called when the new specification could not be built; that failure goes through the
      // same messages as a failed deletion.
      if (delRc == 0) delRc = gCalls.nasDelete(nas);
      if (delRc == 0) {
        nlprintf(1121, name.c_str());
      } else {
        clErrPrintf(1120, name.c_str());
        if (delRc == kRcNotAuthorised)
          clErrPrintf(1126);
        else if (delRc == kRcFsNotFound)
          clErrPrintf(1122, name.c_str());
        else
          report(delRc, name.c_str());
      }
    }
  }
  // A cancelled pick, a declined prompt and a finished deletion all come here, so the list, the
  // open object and its specification are released once in each case.
  dropList(list);
  const int closeRc = gCalls.nasClose(nas);
  dropNas(nas);
  return closeRc;
}
