#include "standins/server/object_queries.h"

#include "standins/server/serve_constants.h"
#include "standins/server/server_log.h"

namespace server {

namespace {

// Not served yet: the verb is given back and the list ends with an abort
// vote, so the client sees a failure, never an empty success.
int notServed(ObjectQueryContext& ctx, const char* verbName) {
  ctx.dropVerb();
  ctx.log.write("session %u: %s is not served yet", ctx.sessionNumber, verbName);
  return ctx.endList(kAbortRefused);
}

}  // namespace

int doBackActiveQry(ObjectQueryContext& ctx) { return notServed(ctx, "BackActiveQry"); }
int doBackQry(ObjectQueryContext& ctx) { return notServed(ctx, "BackQry"); }
int doBackQryEnhanced3(ObjectQueryContext& ctx) { return notServed(ctx, "BackQryEnhanced3"); }
int doArchQry(ObjectQueryContext& ctx) { return notServed(ctx, "ArchQry"); }
int doArchDescQry(ObjectQueryContext& ctx) { return notServed(ctx, "ArchDescQry"); }
int doObjRtrv(ObjectQueryContext& ctx) { return notServed(ctx, "ObjRtrv"); }
int doObjRtrvEnhanced(ObjectQueryContext& ctx) { return notServed(ctx, "ObjRtrvEnhanced"); }
int doObjectDescQry(ObjectQueryContext& ctx) { return notServed(ctx, "ObjectDescQry"); }
int doObjectSetQuery(ObjectQueryContext& ctx) { return notServed(ctx, "ObjectSetQuery"); }
int doRestoreQry(ObjectQueryContext& ctx) { return notServed(ctx, "RestoreQry"); }

}  // namespace server
