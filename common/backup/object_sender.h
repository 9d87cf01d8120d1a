// The object sender: puts one queued object on the wire inside a transaction
// the backup consumer has opened (its insert or update verb with the object
// information, then its data, link target or mount-point data, then a
// rename when the file specification asks for one), and opens a group with its
// leader.
//
// Object information of every insert and update verb (at most 1,536 bytes):
// the network attribute header (net_attrib_header.h), the 114-byte platform
// part, and for a specification that ignores case the case maps of path and
// file name: the path's map behind its length (one byte for a path of at most
// 1,024 bytes, else 0xFF and a big-endian u32), then the file name's map.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct TxnBlock;
class dcObject;
struct dsConfirmSet;
struct fileSpec_t;
struct idObject_t;

typedef int (*txnCb)(int code, TxnBlock* item, void* data);

// An action the sender does not know (26, 27 and any other): refused before
// any verb, as its object type would be undefined.
inline constexpr int kRcUnknownAction = 109;

// 0 sent; 153 changed while read (the item's attributes are the fresh ones);
// 155 compression grew the data after verbs had gone out; 109 an unknown
// action or a missing item; else the failing step's code. The callback
// answers 140 to let the sender go on.
int sdSendObj(Sess_o* sess, TxnBlock* item, txnCb callback, void* callbackData,
              dsConfirmSet* confirm, int compressAlways, idObject_t* idObj, dcObject* subfileObj,
              fileSpec_t* altSpec, int useAlternate, int noSubfile, void* reserved);
// The object information of spec with attrib into info (kMaxObjInfoSize
// bytes): header, platform part and, unless the file space is case-sensitive
// or the client type is 4, the case maps. 0 with *length, or 109 when it
// passes the 1,536 bytes an object information holds.
int sdBuildObjInfo(fileSpec_t* spec, const Attrib* attrib, int32_t clientType, uint8_t* info,
                   uint32_t* length);
// The attribute header and platform part of attrib into out, the header's
// platform-part length set when it is not the usual 114: the bytes written.
uint32_t sdPackAttributes(const Attrib* attrib, uint8_t* out);
// Closes the open peer group on the server and inserts its leader with the
// size: 0, or the group handler's or the insert's code.
int sdSendGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t size);
