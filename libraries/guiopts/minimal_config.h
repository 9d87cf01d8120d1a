// The options files a launcher's request asks for, written before the agent
// starts in request-file mode.
#pragma once

// The request's joined lines: 0 when the files were written, else a code.
int CreateMinmalConfig(const char* request);
