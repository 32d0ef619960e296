#include "core/logfile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include "core/buildinfo.h"
#include "core/environment.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "core/unicodestream.h"
#include "core/utils.h"

using enum TLogLevel;

std::string LogFileName;

namespace {
std::string MainThreadId;

bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string FormatTime(const char* format, bool utc) {
  time_t now = time(nullptr);
  struct tm t {};
  if (utc) gmtime_r(&now, &t);
  else localtime_r(&now, &t);
  char buf[64] = "";
  strftime(buf, sizeof buf, format, &t);
  return buf;
}
}  // namespace

// ---- TTextFileLogSink ----

TTextFileLogSink::TTextFileLogSink(TLogLevel level, const std::string& fileName, bool append, bool constantFlush,
                                   const char* className, bool held)
    : TLogSink(level, className), ConstantFlush(constantFlush), FileName(fileName), FWantAppend(append), FHeld(held) {
  if (!FHeld) Open();
  if (Enabled && ConstantFlush)
    WriteMessage(WARNING, "constant flush is active! consider to turn it off if speed is an issue!");
}

TTextFileLogSink::~TTextFileLogSink() {
  if (FHandle >= 0) close(FHandle);
}

void TTextFileLogSink::Open() {
  Append = FWantAppend && FileExistsUNC(FileName);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (Append ? 0 : O_TRUNC);
  // The log names recovered files and folders: it is the user's own.
  FHandle = open(FileName.c_str(), flags, 0600);
  FOpenError = FHandle >= 0 ? std::string() : std::strerror(errno);
  Enabled = FHandle >= 0;
}

void TTextFileLogSink::OpenHeld(bool keepPrevious) {
  if (!FHeld) return;
  FHeld = false;
  FWantAppend = FWantAppend || keepPrevious;
  Open();
  if (FHandle >= 0 && !FHeldLines.empty() && WriteAll(FHandle, FHeldLines) && ConstantFlush) fdatasync(FHandle);
  std::string().swap(FHeldLines);
}

void TTextFileLogSink::DropHeld() {
  if (!FHeld) return;
  FHeld = false;
  Enabled = false;
  std::string().swap(FHeldLines);
}

std::string TTextFileLogSink::FormatLine(TLogLevel level, const std::string& text) {
  // Always hh:mm:ss: the report viewer recognises time-stamped lines by their colons.
  std::string line = FormatTime("%H:%M:%S", false);
  line += "  ";
  line += Sprintf("%-8s  %-8s: ", CurrentThreadIdHex(), LogLevelName(level));
  // A long message (a disk viewer dump) is copied once, not grown by doubling.
  line.reserve(line.size() + text.size() + 2);
  line += text;
  line += "\r\n";
  return line;
}

void TTextFileLogSink::WriteMessage(TLogLevel level, const std::string& text) {
  if (FHeld) {
    try {
      FHeldLines += FormatLine(level, text);
    } catch (...) {
    }
    return;
  }
  if (FHandle < 0) return;
  try {
    if (WriteAll(FHandle, FormatLine(level, text)) && ConstantFlush) fdatasync(FHandle);
  } catch (...) {
    // A log line that cannot be written never stops the caller.
  }
}

bool TTextFileLogSink::WritePlainLines(const std::string& text) {
  if (FHandle < 0 && !FHeld) return false;
  // CR, LF and CR LF each end a line; every line leaves ended by CR LF like the logged ones.
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  if (out.empty()) return true;
  if (FHeld) {
    FHeldLines += out;
    return true;
  }
  const bool ok = WriteAll(FHandle, out);
  if (ok && ConstantFlush) fdatasync(FHandle);
  return ok;
}

void TTextFileLogSink::Flush() {
  if (FHandle >= 0) fdatasync(FHandle);
}

void AddTextFileLogSink(const std::string& fileName, bool append, bool constantFlush, bool held) {
  try {
    if (Logger)
      Logger->AddSink(std::make_unique<TTextFileLogSink>(DEBUG, fileName, append, constantFlush, "TTextFileLogSink", held));
  } catch (...) {
  }
}

namespace {
void ForEachFileSink(const std::function<void(TTextFileLogSink&)>& fn) {
  if (!Logger) return;
  Logger->WithSinks([&fn](std::vector<std::unique_ptr<TLogSink>>& sinks) {
    for (auto& sink : sinks)
      if (auto* file = dynamic_cast<TTextFileLogSink*>(sink.get())) fn(*file);
  });
}
}  // namespace

void OpenHeldLogFile(bool keepPrevious) {
  ForEachFileSink([keepPrevious](TTextFileLogSink& sink) { sink.OpenHeld(keepPrevious); });
}

void DropHeldLogFile() {
  ForEachFileSink([](TTextFileLogSink& sink) { sink.DropHeld(); });
}

// ---- start-up ----

void InitLogging(bool append, bool holdFile) {
  // The log name comes from the program name as the command line gives it.
  std::string program = CmdLineProgramName();
  program = LowerAscii(program.substr(program.rfind(PathDelim) == std::string::npos ? 0 : program.rfind(PathDelim) + 1));
  if (size_t exe = program.find(".exe"); exe != std::string::npos) program.erase(exe, 4);
  LogFileName = GetAllowedDataWritePath(TDataWritePathType::dwptLogging) + program + "_log.txt";

  bool console = false, noLogFile = false, constantFlush = false;
  const auto& args = CmdLineArgs();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-logfile" && i + 1 < args.size()) LogFileName = args[i + 1];
    else if (args[i] == "-console") console = true;
    else if (args[i] == "-nologfile") noLogFile = true;
    else if (args[i] == "-constantflush") constantFlush = true;
  }

  Logger = new TLogger();
  if (console) Logger->AddSink(std::make_unique<TConsoleLogSink>(DEBUG));
  if (!noLogFile) AddTextFileLogSink(LogFileName, append, constantFlush, holdFile);
  Logger->SetLogLevel(INFO);

  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    joined += args[i] + " ";
    if (args[i] == "-log" && i + 1 < args.size())
      for (uint32_t l = 0; l < 7; ++l)
        if (LowerAscii(args[i + 1]) == LowerAscii(LogLevelNames[l])) Logger->SetLogLevel(static_cast<TLogLevel>(l));
  }
  Logger->Log(INFO, "-----------------------logger started--------------------------");
  Logger->LogFmt(INFO, "args: %s", joined);
}

std::string GetOSVersionString() {
  struct utsname u {};
  if (uname(&u) != 0) return "error";
  unsigned major = 0, minor = 0, build = 0;
  sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
  std::string r = Sprintf("%d.%d.%d %s %s", major, minor, build, u.sysname, u.version);
  return r.substr(0, 255);
}

bool IsAdmin(const std::string&) {
  bool admin = geteuid() == 0;
  if (Logger) Logger->LogFmt(INFO, "IsAdmin result=%d", admin ? 1 : 0);
  return admin;
}

const std::string& MainThreadIdHex() { return MainThreadId; }

void LogStartupHeader() {
  if (!Logger) return;
  Logger->Log(REPORT, "-----------------------Compiler info--------------------------");
  Logger->LogFmt(REPORT, "This program was compiled at %s on %s by %s", KV_BUILD_TIME, KV_BUILD_DATE, KV_BUILDER);
  Logger->LogFmt(REPORT, "Compiler version  : %s", KV_COMPILER_VERSION);
  Logger->LogFmt(REPORT, "Target OS         : %s", KV_TARGET_OS);
  Logger->LogFmt(REPORT, "Target CPU        : %s", KV_TARGET_CPU);
  Logger->LogFmt(REPORT, "SVN revision      : %s", KV_SOURCE_REVISION);
  Logger->Log(REPORT, "-----------------------OS runtime info------------------------");
  Logger->LogFmt(REPORT, "Executable        : %s", GetExePath());
  Logger->LogFmt(REPORT, "Executable dir    : %s", GetExeDir());
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  Logger->LogFmt(REPORT, "Current dir       : %s", cwd);
  Logger->LogFmt(REPORT, "OS version        : %s", GetOSVersionString());
  Logger->LogFmt(REPORT, "Local time        : %s", FormatTime("%m/%d/%Y %H:%M:%S", false));
  Logger->LogFmt(REPORT, "UTC time          : %s", FormatTime("%m/%d/%Y %H:%M:%S", true));
  uint64_t totalPhys = 0, availPhys = 0, totalPage = 0, availPage = 0;
  GetMemoryStatus(totalPhys, availPhys, totalPage, availPage);
  Logger->LogFmt(REPORT, "Free physical mem : %s",
                 FormatXOfY(static_cast<int64_t>(availPhys), static_cast<int64_t>(totalPhys)));
  // The page-file figures are memory plus swap; the line tells the swap alone, and none of none without it.
  uint64_t totalSwap = 0, availSwap = 0;
  GetSwapStatus(totalSwap, availSwap);
  Logger->LogFmt(REPORT, "Free swap mem     : %s",
                 totalSwap > 0 ? FormatXOfY(static_cast<int64_t>(availSwap), static_cast<int64_t>(totalSwap))
                               : Sprintf("%s of %s", FormatSize(0), FormatSize(0)));
  Logger->Log(REPORT, "Free disk space:");
  // Linux has one root instead of drive C.
  int64_t total = 0, free = 0;
  DiskFreeUNC("/", total, free);
  Logger->LogFmt(REPORT, "Vol %-7s: %s", "/", FormatXOfY(free, total));
  Logger->LogFmt(INFO, "ThreadID          : %s", CurrentThreadIdHex());
  Logger->LogFmt(INFO, "MainThreadID      : %s", MainThreadId);
  Logger->LogFmt(INFO, "ProcessID         : %d", static_cast<int>(getpid()));
  Logger->Log(REPORT, "--------------------------------------------------------------");
  const std::string test = "TestString GERMAN: \"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\" JAPANESE: "
                           "\"\xE3\x83\x98\xE3\x83\xAB\xE3\x83\x97\xE3\x81\xAE\xE8\xB5\xB7\xE5\x8B\x95\"";
  Logger->Log(INFO, "Logfile encoding: UTF8");
  Logger->LogFmt(INFO, "UTF8: (load with UTF8 encoding for correct representation): %s", test);
  // The system code page is UTF-8 here, so the "ANSI" form is the same text.
  Logger->LogFmt(INFO, "ANSI/SYS: (load with ANSI encoding and proper region setting for correct representation): %s",
                 test);
}

void CoreInit(int argc, const char* const* argv) {
  MainThreadId = CurrentThreadIdHex();
  SetCmdLineArgs(argc, argv);
  if (!Language) Language = new TLanguage();
  InitLogging(false, true);
  InstallGlobalExceptionHandler();
  LogStartupHeader();
  Logger->installExceptionHandler();
}

void CoreDone() {
  delete Logger;
  Logger = nullptr;
  LogFileName.clear();
  delete Language;
  Language = nullptr;
  ResetBrandingMacros();
}
