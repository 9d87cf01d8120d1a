// The destination of a restore into a directory as the operand parser
// gives it for "<directory>/" (kept apart: the parser's header and the
// password file's do not go into one unit).
#pragma once

#include <string>

struct fileSpec_t;

fileSpec_t* nqrClientDestination(const fileSpec_t* source, const std::string& directory);
