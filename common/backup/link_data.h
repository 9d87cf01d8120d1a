// The data of a symbolic link (its target text) and of a directory stored as
// a link (its mount-point description), each sent after the object's insert
// verb as one classic data verb {u16 total length, 7, 0xA5, payload}, with
// no data header, compression or encryption, whatever the session's verb
// size. A target whose first byte is 0x01 travels behind one 0x00 byte.
#pragma once

#include <cstdint>

#include "common/backup/data_stream.h"

class Sess_o;

// The longest target one such verb carries (its largest data length, 32,764,
// less the byte a leading 0x01 may need).
inline constexpr uint64_t kMaxLinkTarget = 32763;

// Sends the target of the link at fullName, expected to be expectedLength
// bytes long. 0; -72 no verb buffer; 102 memory; 109 a missing argument; 128
// a target too long; 152 the link cannot be read; 153 its target changed
// length since its attributes were read; the send's code or the callback's
// answer. *bytesSent: the verb's total length once it went out, else 0.
int SendSymData(Sess_o* sess, const char* fullName, sdStatusCallback_t callback,
                void* callbackData, uint64_t expectedLength, uint64_t* bytesSent);

// Sends what the platform's mount-point query gives for the directory (on
// this platform nothing, so no verb goes out): 0, -72, or the query's, the
// send's or the callback's code.
int SendMntData(Sess_o* sess, const char* fsName, const char* pathName, const char* fileName,
                sdStatusCallback_t callback, void* callbackData, uint64_t* bytesSent,
                int fsType);
