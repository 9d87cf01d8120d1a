// The object sender: puts one queued object on the wire inside a transaction
// the backup consumer has opened, and opens a group with its leader.
// Incomplete: the sending itself (attribute refresh, insert verbs, data
// stream, subfile deltas) is still missing; both calls refuse with
// kObjectSenderMissing, which stops the consumer's flush.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct TxnBlock;
class dcObject;
struct dsConfirmSet;
struct fileSpec_t;
struct idObject_t;

inline constexpr int kObjectSenderMissing = 131;

// 0 sent; 153 changed while read; 155 compression grew the data; else the
// failing step's code. The callback answers 140 to let the sender go on.
int sdSendObj(Sess_o* sess, TxnBlock* item, int (*callback)(int, TxnBlock*, void*),
              void* callbackData, dsConfirmSet* confirm, int compressAlways, idObject_t* idObj,
              dcObject* subfileObj, fileSpec_t* altSpec, int useAlternate, int noSubfile,
              void* reserved);
// Opens a group on the server and inserts its leader with the size.
int sdSendGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t size);
