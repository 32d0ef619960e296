#pragma once
// The launcher of external programs. A program always gets an argument vector, never a command line
// for a shell: names from scanned disks keep ";", "$", "`", "&" and "'" as plain characters.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"

// A program that could not be started; ErrorCode is the system's error number (0 when there is none),
// whose text a window shows in place of the message, which names our class.
class EProcess : public Exception {
public:
  explicit EProcess(std::string message, int errorCode = 0) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EProcess"; }
  int ErrorCode;
};

enum class TProcessOption : uint32_t {
  poRunSuspended, poWaitOnExit, poUsePipes, poStderrToOutPut, poNoConsole, poNewConsole, poDefaultErrorMode,
  poNewProcessGroup, poDebugProcess, poDebugOnlyThisProcess
};
using TProcessOptions = uint32_t;
constexpr TProcessOptions ProcessOption(TProcessOption o) { return 1u << static_cast<uint32_t>(o); }

enum class TProcessPriority : uint32_t { ppHigh, ppIdle, ppNormal, ppRealTime };

// Window settings of the started program. Linux has no start-up window record: they are kept, not used.
enum class TStartupOption : uint32_t { suoUseShowWindow, suoUseSize, suoUsePosition, suoUseCountChars, suoUseFillAttribute };
using TStartupOptions = uint32_t;
constexpr TStartupOptions StartupOption(TStartupOption o) { return 1u << static_cast<uint32_t>(o); }
enum class TShowWindowOptions : uint32_t {
  swoNone, swoHIDE, swoMaximize, swoMinimize, swoRestore, swoShow, swoShowDefault, swoShowMaximized,
  swoShowMinimized, swoshowMinNOActive, swoShowNA, swoShowNoActivate, swoShowNormal
};

// The exit status reported while the program still runs.
inline constexpr int STILL_ACTIVE = 259;

class TProcessUNC : public TBaseObject {
public:
  explicit TProcessUNC(const char* className = "TProcessUNC");
  ~TProcessUNC() override;

  // The program file; when empty the first argument names it.
  std::string ApplicationName;
  // The whole argument vector, the program's own name first. When empty it is split from CommandLine
  // (quotes group, no shell), and without either it is ApplicationName alone.
  std::vector<std::string> Arguments;
  std::string CommandLine;
  std::string CurrentDirectory;
  // NAME=VALUE entries; empty means the caller's environment.
  std::vector<std::string> Environment;
  // A file of ours the program reads as its standard input (in place of the pipe of poUsePipes); -1 for
  // none. The program gets its own copy of the descriptor.
  int StandardInput = -1;
  TProcessPriority Priority = TProcessPriority::ppNormal;
  // Starts the program as the user who ran sudo or pkexec when we run as root; desktop programs
  // (openers, browsers, players) refuse root or must not get its rights.
  bool AsDesktopUser = false;
  // The program ends with ours, however ours ends: it runs in a process group of its own, which Terminate
  // and EndStartedPrograms end (TERM, then KILL); when ours dies without its orderly end (a crash,
  // SIGKILL), a watcher process of ours ends the whole group, and the kernel sends the program TERM. Off for
  // the desktop's own programs that an opener hands a file to (the user's viewer, browser or disk
  // program), which live on as any program the desktop started.
  bool EndsWithProgram = true;

  std::string ConsoleTitle;
  std::string Desktop;
  TShowWindowOptions ShowWindow = TShowWindowOptions::swoNone;
  TStartupOptions StartupOptions = 0;
  uint32_t FillAttribute = 0;
  // Non-zero sizes, positions and character counts add their start-up option.
  void SetWindowWidth(uint32_t v) { FWindowWidth = v; if (v) StartupOptions |= StartupOption(TStartupOption::suoUseSize); }
  void SetWindowHeight(uint32_t v) { FWindowHeight = v; if (v) StartupOptions |= StartupOption(TStartupOption::suoUseSize); }
  void SetWindowLeft(uint32_t v) { FWindowLeft = v; if (v) StartupOptions |= StartupOption(TStartupOption::suoUsePosition); }
  void SetWindowTop(uint32_t v) { FWindowTop = v; if (v) StartupOptions |= StartupOption(TStartupOption::suoUsePosition); }
  void SetWindowColumns(uint32_t v) { FWindowColumns = v; if (v) StartupOptions |= StartupOption(TStartupOption::suoUseCountChars); }
  void SetWindowRows(uint32_t v) { FWindowRows = v; if (v) StartupOptions |= StartupOption(TStartupOption::suoUseCountChars); }
  uint32_t WindowWidth() const { return FWindowWidth; }
  uint32_t WindowHeight() const { return FWindowHeight; }
  uint32_t WindowLeft() const { return FWindowLeft; }
  uint32_t WindowTop() const { return FWindowTop; }
  uint32_t WindowColumns() const { return FWindowColumns; }
  uint32_t WindowRows() const { return FWindowRows; }

  // Reading answers Running; setting starts a program that does not run, clearing terminates it (code 0).
  bool Active() { return Running(); }
  void SetActive(bool active);

  TProcessOptions Options() const { return FOptions; }
  // poNewConsole removes poNoConsole, poRunSuspended removes poWaitOnExit.
  void SetOptions(TProcessOptions options);
  bool HasOption(TProcessOption o) const { return (FOptions & ProcessOption(o)) != 0; }

  virtual void CloseProcessHandles();
  virtual void CreateStreams(int inFd, int outFd, int errFd);
  virtual void Execute();
  virtual void CloseInput();
  virtual void CloseOutput();
  virtual void CloseStderr();
  virtual int Resume();
  virtual int Suspend();
  // Ends the program and every process of its group: TERM, and KILL to what is left once the program has
  // ended or kTerminateGraceMs have passed. False when it had ended already.
  virtual bool Terminate(int exitCode);
  static constexpr int kTerminateGraceMs = 3000;

  // Waits for the end without a limit; false when the wait failed.
  bool WaitOnExit();
  // Waits at most timeoutMs; true when the program has ended.
  bool WaitOnExitFor(int timeoutMs);
  int ExitStatus();
  bool Running();
  pid_t ProcessID() const { return FPid; }
  // Readable once the program has ended (-1 where the kernel gives none): what a window waits on to
  // hear the end without blocking.
  int ExitHandle() const { return FPidFd; }

  // Our ends of the pipes with poUsePipes (-1 otherwise): we write Input, read Output and Stderr.
  int Input = -1;
  int Output = -1;
  int Stderr = -1;

private:
  void Reap(int waitFlags);

  TProcessOptions FOptions = 0;
  uint32_t FWindowWidth = 0, FWindowHeight = 0, FWindowLeft = 0, FWindowTop = 0, FWindowColumns = 0, FWindowRows = 0;
  pid_t FPid = 0;
  int FPidFd = -1;
  bool FRunning = false;
  bool FReaped = false;
  int FExitStatus = 0;
  bool FTerminated = false;
  int FTerminateCode = 0;
};

// Ends the process groups of every program started that ends with ours and still has a process (see
// EndsWithProgram): TERM to each, then KILL to what is left once their programs have ended or graceMs
// have passed. The program's way out calls it.
void EndStartedPrograms(int graceMs = TProcessUNC::kTerminateGraceMs);

// Splits a command line from the settings into arguments: blanks separate, double quotes group, and
// two double quotes inside a quoted part stand for one.
std::vector<std::string> SplitCommandLine(const std::string& cmdLine);
// Splits first and then expands the %macros% in each argument, so a folder with a blank stays one.
std::vector<std::string> SplitAndExpandCommandLine(const std::string& cmdLine);

int ExecuteCommandLine(const std::string& cmdLine, bool async);
// endsWithProgram false: a program of the desktop the user asked for (see EndsWithProgram).
int ExecuteCommandLine(const std::vector<std::string>& argv, bool async, bool endsWithProgram = true);
int StartProcess(const std::string& cmdLine, bool async, std::unique_ptr<TProcessUNC>& process);
int StartProcess(const std::vector<std::string>& argv, bool async, std::unique_ptr<TProcessUNC>& process);

bool OpenFolderInExplorer(const std::string& path, bool async);
// Opens the path with the desktop's program and waits at most timeoutMs for the opener's answer, so
// that a failure can be told: 0 when it opened (or the opener still runs), else the opener's exit
// status; -1 when no opener could be started.
int OpenWithDesktopChecked(const std::string& path, int timeoutMs);
// Starts the desktop's opener for the path and hands it over running, to be followed to its end; null
// when there is nothing to follow, with status 0 (opened) or -1 (no opener could be started).
std::unique_ptr<TProcessUNC> StartDesktopOpener(const std::string& path, int& status);
// The same for a file to be shown in its folder: null with status 0 when the file manager shows it.
std::unique_ptr<TProcessUNC> StartFolderOpener(const std::string& fileName, int& status);
bool ExplorerSelectFile(const std::string& fileName);
// The same, told as OpenWithDesktopChecked tells it: 0 when the file manager shows the file or the opener
// opened its folder, else the opener's status (-1 when none could be started).
int ExplorerSelectFileChecked(const std::string& fileName, int timeoutMs);
bool ShowImageFullscreen(const std::string& fileName, bool async);
bool PlayMediaFile(const std::string& fileName, bool async);
bool Launchwebbrowser(const std::string& url, bool async);

bool IsSimiliarProcessRunning(const std::string& searchStr, uint32_t& processID, std::string& exeName);
bool TerminateProcessByPID(uint32_t processID);
bool CloseProcessByPID(uint32_t processID, uint32_t timeoutMs);

// True for what must never be handed to the desktop opener: anything with an exec bit, ELF files,
// "#!" scripts, desktop entries, Windows executables and symbolic links.
bool IsExecutableContent(const std::string& path);
// Preview copies are written by us and must never become runnable: drops every exec and set-id bit.
bool StripExecBits(const std::string& path);

// The program that opens files, folders and addresses in the desktop ("xdg-open"); tests record.
using TDesktopOpener = std::function<bool(const std::string& target, bool async)>;
void SetDesktopOpener(TDesktopOpener opener);
// The full-screen picture viewer; core/gui installs the window library's own.
void SetImageViewer(TDesktopOpener viewer);
