// The per-specification record (funcSpecInfo_t, txn_block.h): it ties
// together every transaction the producer queues for one backup
// specification. The producer counts transactions up and records the
// specification's return code and failed objects; the consumer's
// post-processing counts them down and frees the record after the last one.
// The record's mutex guards the counters both sides write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/operations/txn_block.h"

struct fileSpec_t;

// Zeroes the template; backup type 2.
void tlInitFuncSpecInfo(txnFuncSpec_t* tmpl);
// Builds the record from the template and makes it the info of the
// template's producer: 0, or 102 when the record, its mutex or its file
// specification cannot be had (the producer is then left without a record).
int tlCreateFuncSpecInfo(txnFuncSpec_t* tmpl);
// Deletes the producer's record and builds a new one from these values (the
// template's first twelve fields; all else zero, backup type 2). A failed
// creation leaves the producer without a record, never with a freed one.
void tlResetFuncSpecInfo(txnProducerObject_t* prod, fileSpec_t* spec, uint32_t specValue,
                         int incrFamily, int incremental, int image, dRecoverType_t recoverType,
                         nasOpType_t nasOp, int nasValue, imgInfo_t* imgInfo,
                         DccPISnapshot* snapObj, void* vssObj);
// The record's file specification takes the file-space name, correlation
// entry and file-space id of the given file specification: 0 (109 when
// something is missing).
int tlResetFuncSpecFilespec(txnProducerObject_t* prod, fileSpec_t* spec);
int tlResetFuncSpecVssObj(txnProducerObject_t* prod, void* vssObj);
void tlSetFuncSpecfsUpdateTimes(txnProducerObject_t* prod, int value);
// groupOpened 1 and the leader's id.
void tlSetGroupOpened(txnProducerObject_t* prod, uint64_t leaderId);
void tlSetGroupFSID(txnProducerObject_t* prod, uint32_t fsID);

// Stores the backup specification's return code; a record without failed objects
// then counts one.
void tlSetFuncSpecRC(txnProducerObject_t* prod, int rc);
// 0 when there is no record.
int tlGetFuncSpecRC(txnProducerObject_t* prod);

// Accessors of the record's file specification: the setters give 109 and
// the getters 0 or null when the producer, the record or its file
// specification is missing.
uint32_t tlGetFuncSpecFileSpecSnapHandle(txnProducerObject_t* prod);
int tlSetFuncSpecFileSpecSnapHandle(txnProducerObject_t* prod, uint32_t handle);
char* tlGetFuncSpecFileSpecVolNameAlias(txnProducerObject_t* prod);
int tlSetFuncSpecFileSpecVolNameAlias(txnProducerObject_t* prod, const char* alias);
int tlFuncSpecFileSpecUseVolAlias(txnProducerObject_t* prod, int on);

// One more failed object, under the record's mutex; nothing without a record.
void AddFailCount(txnProducerObject_t* prod);

namespace operations {

// Frees a record built by tlCreateFuncSpecInfo: its file specification, its
// mutex and the record. Null is ignored.
void deleteFuncSpecInfo(funcSpecInfo_t* info);

// Copies text into a fixed field of width bytes: at most width bytes, the
// rest zero-filled, whatever the text's length (null gives all zeros). The
// field is not terminated when the text fills it; reserve a byte for a
// terminator by passing width - 1 and zeroing the last byte.
void copyFixedField(char* field, size_t width, const char* text);

}  // namespace operations
