// Choices made once for operation control, transactions and status. Each
// block belongs to the module that first needed it; later modules add blocks.
#pragma once

// The transaction producer and the sparse tree.
namespace operations {

// Rounds of reopening a session (and asking again) after it was lost, before
// the caller gives up: the bound the backup request dispatch has. A peer that
// drops every session right after sign-on must not keep a producer looping.
inline constexpr int kReopenRounds = 4;
// The code of a reopen that gave up.
inline constexpr int kRcReopenGaveUp = 500;

// How long a worker's question waits on the loop thread before the worker
// drains the queue itself (when no loop is processing): a live loop wakes
// every second and answers long before.
inline constexpr int kUnansweredDrainMs = 5000;

}  // namespace operations
