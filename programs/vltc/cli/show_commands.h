// The seam of the SHOW commands that look at the user.
#pragma once

namespace cli {
// The real user id (getuid); tests replace it.
extern unsigned (*realUserId)(void);
}  // namespace cli
