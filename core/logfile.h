#pragma once
// The log file, the logging start-up from the command line, the start-up header and two system queries.

#include <string>

#include "core/logging.h"

// Writes each line with one write(2): no buffer of ours, so a crash loses no line that was logged.
// A held sink keeps its lines in memory and leaves the file alone until OpenHeld: a second start of the
// program must not empty the log of the one that runs.
class TTextFileLogSink : public TLogSink {
public:
  TTextFileLogSink(TLogLevel level, const std::string& fileName, bool append, bool constantFlush,
                   const char* className = "TTextFileLogSink", bool held = false);
  ~TTextFileLogSink() override;

  bool IsHeld() const { return FHeld; }
  // Opens (or empties, without append) the file and writes the lines kept meanwhile; keepPrevious
  // appends to what the file holds whatever the sink was made with.
  void OpenHeld(bool keepPrevious = false);
  // Forgets the kept lines; the file is never touched.
  void DropHeld();

  void WriteMessage(TLogLevel level, const std::string& text) override;
  void Flush();
  // Writes the lines of text unchanged, each ended by CR LF, in one write; the logger calls it under its
  // lock. False when the file is not open or the write failed.
  bool WritePlainLines(const std::string& text);
  bool IsOpen() const { return FHandle >= 0; }
  // Why the file could not be opened for writing (the system's text); empty while it is open or held.
  const std::string& OpenError() const { return FOpenError; }
  // "<time>  <thread id>  <level>  : <text>" ended by CR LF; the report window finds "REPORT  :".
  static std::string FormatLine(TLogLevel level, const std::string& text);

  bool ConstantFlush = false;
  bool Append = false;
  const std::string FileName;

private:
  void Open();
  bool FWantAppend = false;
  bool FHeld = false;
  std::string FHeldLines;
  std::string FOpenError;
  int FHandle = -1;
};

// The path handed to the file sink; kept for the life of the process.
extern std::string LogFileName;

void AddTextFileLogSink(const std::string& fileName, bool append, bool constantFlush, bool held = false);
// Creates Logger with the sinks the command line asks for (SetCmdLineArgs must have run); with holdFile
// the log file is opened only by OpenHeldLogFile.
void InitLogging(bool append, bool holdFile = false);
// The program body's answer to its single-instance lock: taken, the held log file is opened (and
// emptied, unless keepPrevious: the run before ended without closing, and its lines tell how);
// refused, it is dropped untouched, for it is the running instance's.
void OpenHeldLogFile(bool keepPrevious = false);
void DropHeldLogFile();
void LogStartupHeader();
bool IsAdmin(const std::string& machineName = "");
std::string GetOSVersionString();
// Thread id of the thread that ran CoreInit, as 16 upper-case hex digits.
const std::string& MainThreadIdHex();

// Start-up of the core services in their fixed order, called by main once the application object
// exists: command line, empty translation table, logger, exception hooks and the start-up header. The
// log file is held until the program body has taken its single-instance lock.
void CoreInit(int argc, const char* const* argv);
// Frees the logger, then the translation table.
void CoreDone();
