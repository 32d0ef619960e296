#pragma once
// Every command that opens or shows the log file asks here: the file sinks are flushed first, so the
// file holds the lines logged up to now.

#include <string>

// Where this run's log lines can be read after the flush: the log file, or while the log is held in
// memory (see PlaceLogFiles) a path of this process only; "" when no file sink exists.
std::string FlushedLogFileName();
// The log's lines are kept in memory for now: no program but this one can open them.
bool LogFileHeld();
// Why the log file of this run cannot be written (the system's text), "" when it is written or there
// is none.
std::string LogFileOpenError();
// The log file's path, "" when this run writes no log file (-nologfile).
std::string LogFileNameInUse();
