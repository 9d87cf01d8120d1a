// Whether the parsed command needs a signed-on server session.
#pragma once

// 1 when the command and subcommand of vltcCB need the server, else 0.
int commandNeedsServerSession(void);
