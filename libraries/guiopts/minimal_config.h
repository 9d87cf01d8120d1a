// The options files a launcher's request asks for, written before the agent
// starts in request-file mode: a user file naming the server and a system
// file with its stanza (node, communication method, address and port, the
// include/exclude statements and the backup domains).
#pragma once

#include <string>

#include "common/options/option_lines.h"

// The request is an XML text in the vocabulary of the preferences document.
// 0 when both files were written; 136 on every failure, with both files as
// they were.
int CreateMinmalConfig(const char* request);
// The full path of "vlt.opt" (VLT_CONFIG, or the installation default) or of
// "vlt.sys" (in VLT_DIR, or the installation default); empty for any other
// name.
std::string GetOptionFileWithPath(std::string fileName);
// Hands the text (cut at 2302 characters) to the log as an error.
void printErrorMessage(std::string text);
// A new list with copies of the texts in reverse order (null for an empty
// list); the given list is not changed. Free it with listElementListDelete.
listElement_t* getReversedList(const listElement_t* head);
