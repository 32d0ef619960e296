#pragma once
// The log file, the logging start-up from the command line, the start-up header and two system queries.

#include <string>

#include "core/logging.h"
#include "core/ownfiles.h"

// Writes each line with one write(2): no buffer of ours, so a crash loses no line that was written.
// A held sink keeps its lines in memory (a memory-only file, bounded) and leaves its file alone until it
// is opened: a second start of the program must not empty the log of the one that runs, and no log line
// goes onto the disk a recovery reads (see PlaceLogFiles).
class TTextFileLogSink : public TLogSink {
public:
  TTextFileLogSink(TLogLevel level, const std::string& fileName, bool append, bool constantFlush,
                   const char* className = "TTextFileLogSink", bool held = false);
  ~TTextFileLogSink() override;

  // Lines go into memory for now (not when they were dropped).
  bool IsHeld() const { return FHeld && FHandle >= 0; }
  // Opens (or empties, without append) the file and writes the lines kept meanwhile; keepPrevious
  // appends to what the file holds whatever the sink was made with. A file opened before in this run is
  // always appended to. The lines stay held when the file cannot be opened.
  void OpenHeld(bool keepPrevious = false);
  // Closes the file (its lines stay in it) and keeps the next lines in memory.
  void Hold();
  // Forgets the kept lines; the file is never touched.
  void DropHeld();
  // The held lines are no more than this many bytes: past it the oldest ones after the first part go.
  static constexpr int64_t kHeldLimit = 16ll << 20;
  // Makes the file's missing folders when it is opened (the program's own log folder).
  bool MakeFolder = false;

  void WriteMessage(TLogLevel level, const std::string& text) override;
  void Flush();
  // Writes the lines of text unchanged, each ended by CR LF, in one write; the logger calls it under its
  // lock. False when the file is not open or the write failed.
  bool WritePlainLines(const std::string& text);
  bool IsOpen() const { return FHandle >= 0 && !FHeld; }
  // Why the file could not be opened for writing (the system's text); empty while it is open or held.
  const std::string& OpenError() const { return FOpenError; }
  // Why the file would not open for writing, looked at without writing anything (the system's text): the
  // open error once tried, else what stands in the way of a held file's path; empty when nothing does.
  std::string WriteBlocker() const;
  // Where this run's lines can be read now: the file, or while they are held the memory that keeps them
  // (a path of this process only); "" when neither.
  std::string ReadablePath() const;
  // "<time>  <thread id>  <level>  : <text>" ended by CR LF; the report window finds "REPORT  :".
  static std::string FormatLine(TLogLevel level, const std::string& text);

  bool ConstantFlush = false;
  bool Append = false;
  const std::string FileName;

  // How the file is to be opened, read under the logger's lock; the open itself (OpenPlanned, through the
  // opener of our files, which asks the disks and so may log) runs outside it, and TakeFile, under the
  // lock again, writes the lines kept meanwhile into it and goes on there.
  struct TOpenPlan {
    std::string FileName;
    bool Append = false;
    bool MakeFolder = false;
  };
  TOpenPlan PlanOpen(bool keepPrevious) const;
  static TOwnFile OpenPlanned(const TOpenPlan& plan);
  void TakeFile(const TOwnFile& file, bool append);

private:
  void Open();
  bool WriteOut(const std::string& bytes);
  void HoldInMemory();
  void TrimHeld();
  bool FWantAppend = false;
  bool FHeld = false;
  bool FDropped = false;
  bool FOpenedBefore = false;
  int64_t FHeldBytes = 0;
  std::string FOpenError;
  int FHandle = -1;
};

// The path handed to the file sink; kept for the life of the process.
extern std::string LogFileName;

void AddTextFileLogSink(const std::string& fileName, bool append, bool constantFlush, bool held = false);
// Creates Logger with the sinks the command line asks for (SetCmdLineArgs must have run); with holdFile
// the log file is held until OpenHeldLogFile and PlaceLogFiles let it open.
void InitLogging(bool append, bool holdFile = false);
// The program body's answer to its single-instance lock: taken, the held log file may be opened (and
// emptied, unless keepPrevious: the run before ended without closing, and its lines tell how) once
// PlaceLogFiles finds a place for it; refused, it is dropped untouched, for it is the running instance's.
void OpenHeldLogFile(bool keepPrevious = false);
void DropHeldLogFile();
// Where the log may be written: only once a disk to recover from is known (or at the end of the run),
// and never on a disk read in this run. A log file on such a disk is closed and its next lines are held
// in memory. Runs whenever the disk being read changes; the program's end runs it with atEnd.
void PlaceLogFiles(bool atEnd = false);
// A new run: the log waits for OpenHeldLogFile again.
void ResetLogFilePlace();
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
