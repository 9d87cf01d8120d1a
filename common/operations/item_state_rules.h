// What becomes of a transaction item that could not be committed: sent again
// in place (1), first in a transaction (5), in a transaction of its own (9),
// failed and reported (16), or a stop of the whole flush (64) with a code.
// findNextState decides after the sender returned a non-zero code for the
// item, findAbortState for every item of a transaction the server aborted.
#pragma once

#include <cstdint>

class Sess_o;
struct TxnBlock;
struct txnPrivConsumer_t;

// Whole item states.
inline constexpr uint32_t kItemToSend = 1;
inline constexpr uint32_t kItemSettled = 2;
inline constexpr uint32_t kItemGoFirst = 4;
inline constexpr uint32_t kItemOwnTxn = 8;
inline constexpr uint32_t kItemFailed = 16;
inline constexpr uint32_t kItemFatal = 64;
inline constexpr uint32_t kItemSentInTxn = 128;

// Media-wait answers and results.
inline constexpr int kMediaWaitResend = 907;
inline constexpr int kMediaWaitPrompt = 908;
inline constexpr int kMediaWaitNoPrompt = 909;
inline constexpr int kMediaWaitSkipObject = 912;
inline constexpr int kMediaWaitSkipped = 144;

// The new state; *rc is 0 or the code that ends the item loop.
uint32_t findNextState(txnPrivConsumer_t* priv, TxnBlock* item, int* rc);
// The new state of an item sent in a transaction the server aborted for
// reason with itemsSent items sent; a non-zero *rc ends the flush.
uint32_t findAbortState(txnPrivConsumer_t* priv, TxnBlock* item, uint16_t reason, int itemsSent,
                        int* rc);
// 907 (send again), 144 (skip the object), 101 (stop) or another answer of
// the status callback. Releases the session's lock while it asks.
int HandleMediaWaitCallBack(txnPrivConsumer_t* priv, TxnBlock* item);
// 16 or 64, storage-full reasons 11 and 12.
uint32_t DetermineAbortMetric(txnPrivConsumer_t* priv, TxnBlock* item, uint16_t reason, int* rc);
// 1 (send again, perhaps forcing a rename) or 64 with *rc 32.
uint32_t HandleAbortDuplicateObject(TxnBlock* item, Sess_o* sess, int* rc);
