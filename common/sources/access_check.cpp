/*
 * Decides whether an access rule's operand names something stored on the server. The operand
 * becomes a file specification, a missing file space id is looked up in the correlation table, and
 * a backup or archive query is sent for it; the code that ends the query settles the result. A
 * backup operand without an object name gets a further look among the volume images. Begin, query
 * and read must follow one another on the same session, and *spec is left for the caller on
 * failure too.
 */
#include "common/sources/access_check.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/operand_parse.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/attrib.h"
#include "common/options/client_options.h"
#include "common/platform/plugin_table.h"
#include "common/sources/image_object.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr uint8_t kSessFromNode = 38;
constexpr uint8_t kSessFromOwner = 39;
constexpr uint8_t kObjTypeAny = 254;
constexpr uint8_t kObjStateAny = 255;
// Indexes the support array that piGetSupportArray fills; the entry found there is in turn the
// function number tested against the server.
constexpr uint8_t kImagePluginType = 5;

// Reads every answer of the query in progress (the API client's readers
// or the others'): the code that ended them.
int drain(Sess_o* sess, bool api, bool archive) {
  // The name buffers are made once and reused for each answer; nothing read here is kept, as only
  // the ending code counts.
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  int rc;
  do {
    uint32_t fsId = 0;
    ServerAttrib server{};
    ApiReturnAttrib apiAttrib{};
    ApiQueryResp resp{};
    Attrib attrib{};
    int caseSensitive = 0;
    if (api && archive) {
      rc = apicuGetArchQryResp(sess, &fsId, hl.data(), ll.data(), &apiAttrib, &server, nullptr,
                               &resp, 0);
    } else if (api) {
      rc = apicuGetBackQryResp(sess, &fsId, hl.data(), ll.data(), &apiAttrib, &server, &resp, 0,
                               nullptr, nullptr, nullptr, 0);
    } else if (archive) {
      rc = cuGetArchQryResp(sess, &fsId, hl.data(), ll.data(), &attrib, &server, nullptr, 0, 0,
                            nullptr);
    } else {
      rc = cuGetBackQryResp(sess, &fsId, hl.data(), ll.data(), &attrib, nullptr, &server, 0,
                            &caseSensitive, nullptr, 0, 0, nullptr, nullptr, nullptr);
    }
  } while (rc == 0);
  // A 0 means another answer may follow. The caller takes 121 as the end after at least one object
  // and 2 as nothing found.
  return rc;
}

// Step 6's look for volume images of the file space or path.
int findImage(Sess_o* sess, fileSpec_t* spec) {
  uint8_t support[32] = {};
  int count = 0;
  piTable* table = getPiGlobalTableHandle();
  // An image look needs the plug-in table, a nonzero entry for the image type and the server's
  // support for it. Lacking one of these, the answer is no match, not a failed query.
  if (table == nullptr || piGetSupportArray(table, support, &count) == 0 ||
      support[kImagePluginType] == 0 || sess->sessTestFuncMap(support[kImagePluginType]) == 0)
    return kAccessNoMatch;
  int rc = 0;
  imageObject_t* image = new_ImageObject(sess, &rc, 0, nullptr, 0);
  if (image == nullptr || rc != 0) {
    delete_ImageObject(image);
    return kAccessQueryFailed;
  }
  // The specification is only lent to the image object and is detached before the delete, because
  // the caller of buValidateAccess frees it.
  image->fileSpec = spec;
  rc = DoImageQuery(image);
  image->fileSpec = nullptr;
  delete_ImageObject(image);
  if (rc == kImageRcQueryRanOut) return kAccessMatch;
  return rc == kImageRcNoMatch ? kAccessNoMatch : kAccessQueryFailed;
}

}  // namespace

int buValidateAccess(Sess_o* sess, char repository, fileSpec_t** spec, corrSTable_t* table,
                     char* operand) {
  if (sess == nullptr || spec == nullptr || operand == nullptr) return kAccessUnparsable;
  const clientOptions* options = sessOptionsInForce(sess);
  int32_t clientType = CLBackup;
  if (options != nullptr) options->optGetClientType(&clientType);
  const bool api = clientType == CLAPI;
  const bool unicode = sess->sessIsUnicodeEnabled() != 0;

  // The API client's own specification stays untouched. File space id 0 is accepted here because
  // the return comes before the check that rejects it.
  if (strcmp(operand, "*") == 0) {
    if (!api) {
      *spec = fmNewFileSpec("", "*", "/*");
      if (*spec == nullptr) return kAccessUnparsable;
      fmSetFsCsType(*spec, unicode ? 1 : 0);
      fmSetfsID(*spec, 0);
    }
    return kAccessMatch;
  }
  const char* fromNode = sess->sessGetString(kSessFromNode);
  const char* fromOwner = sess->sessGetString(kSessFromOwner);
  if (!api) {
    char fsName[1025] = {};
    *spec = parseRestOperand(operand, fromNode, fsName, table, sess);
  }
  if (*spec == nullptr) return kAccessUnparsable;
  // The operand parser looks a file space up only when a path follows it:
  // an operand naming a file space alone is looked up here.
  const bool fsAlone = ((*spec)->hl == nullptr || (*spec)->hl[0] == '\0') &&
                       ((*spec)->ll == nullptr || (*spec)->ll[0] == '\0');
  // For an operand such as /home alone, path and name are empty and the id is still 0, so the
  // table supplies it. fsAlone has to be worked out before the name is replaced below.
  if ((*spec)->fsID == 0 && fsAlone && table != nullptr && (*spec)->fs != nullptr) {
    if (corrSInfo_t* item = table->ctFindItem(table, 0, (*spec)->fs))
      fmSetfsID(*spec, table->ctGetfsID(table, item));
  }
  if ((*spec)->fsID == 0) return kAccessUnknownFs;
  const bool noName = (*spec)->ll == nullptr || (*spec)->ll[0] == '\0';
  if (noName) fmSetFileName(*spec, "/*");

  if (cuBeginTxn(sess) != 0) return kAccessQueryFailed;
  if (repository == kAccessBackup) {
    nfDate minus{};
    dateSetMinusInfinite(&minus);
    if (cuBackQry(sess, fromNode, *spec, kObjTypeAny, 0, 0, fromOwner, kObjStateAny, 2, &minus, 0) != 0)
      return kAccessQueryFailed;
    const int rc = drain(sess, api, false);
    if (rc == 121) return kAccessMatch;
    if (rc != 2) return kAccessQueryFailed;
    if (!noName) return kAccessNoMatch;
    return findImage(sess, *spec);
  }
  nfDate low{}, high{};
  dateSetMinusInfinite(&low);
  dateSetPlusInfinite(&high);
  // Both date ranges are fully open, so an archive's dates cannot keep it from counting.
  if (cuArchQry(sess, fromNode, *spec, kObjTypeAny, 0, 0, fromOwner, 2, &low, &high, &low, &high,
                "*") != 0)
    return kAccessQueryFailed;
  const int rc = drain(sess, api, true);
  if (rc == 121) return kAccessMatch;
  return rc == 2 ? kAccessNoMatch : kAccessQueryFailed;
}
