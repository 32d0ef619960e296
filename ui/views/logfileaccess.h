#pragma once
// Every command that opens or shows the log file asks here: the file sinks are flushed first, so the
// file holds the lines logged up to now.

#include <string>

// The log file's full path after the flush; "" when no file sink exists.
std::string FlushedLogFileName();
// Why the log file of this run cannot be written (the system's text), "" when it is written or there
// is none.
std::string LogFileOpenError();
// The log file's path, "" when this run writes no log file (-nologfile).
std::string LogFileNameInUse();
