// vltserver's restore from a backup set it keeps: FSObjectSetQry lists the
// file spaces the set recorded (FSQryRespEnhanced each, then EndTxn), and
// ObjectNoQueryRestore streams the set's matching versions as a no-query
// restore does (object start, data, EndObjData; EndTxn after every
// kNqrTxnObjectLimit objects), ended by EndObjectNoQueryRestore: reason 0,
// 42 for a set the node does not have, 2 when nothing of the set matches.
// The data comes from the set's own links (backup_sets.h), so a version
// expired since the set was generated still comes back.
#pragma once

#include <vector>

#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_volume_records.h"

namespace server {

struct ObjectQueryContext;

using SetRestoreRequest = ObjectNoQueryRestoreData;

// FSObjectSetQry, inside the client's transaction; ends it with EndTxn.
int doFSObjectSetQry(ObjectQueryContext& ctx);
// ObjectNoQueryRestore: a request with lastRequested 0 is kept in *pending
// (at most 256 of them) and answered with the ones after it; the last
// starts the stream. 0 when
// the session goes on; 136 for a request that cannot be read, or the
// failing send's or receipt's code (the session then ends).
int doObjectNoQueryRestore(ObjectQueryContext& ctx, std::vector<SetRestoreRequest>* pending);

}  // namespace server
