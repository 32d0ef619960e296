#include "core/logfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <atomic>
#include <functional>

#include "core/buildinfo.h"
#include "core/environment.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "core/ownfiles.h"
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
    : TLogSink(level, className), ConstantFlush(constantFlush), FileName(fileName), FWantAppend(append) {
  if (held)
    HoldInMemory();
  else
    Open();
  if (Enabled && ConstantFlush)
    WriteMessage(WARNING, "constant flush is active! consider to turn it off if speed is an issue!");
}

TTextFileLogSink::~TTextFileLogSink() {
  if (FHandle >= 0) close(FHandle);
}

TTextFileLogSink::TOpenPlan TTextFileLogSink::PlanOpen(bool keepPrevious) const {
  return {FileName, (FWantAppend || keepPrevious || FOpenedBefore) && FileExistsUNC(FileName), MakeFolder};
}

TOwnFile TTextFileLogSink::OpenPlanned(const TOpenPlan& plan) {
  if (plan.MakeFolder) {
    const size_t slash = plan.FileName.rfind('/');
    // A failure here is told by the open below.
    if (slash != std::string::npos && slash > 0) MakeOwnFolder(plan.FileName.substr(0, slash));
  }
  // The log names recovered files and folders: it is the user's own.
  return OpenOwnFile(plan.FileName, plan.Append ? TOwnOpen::Append : TOwnOpen::Create, 0600);
}

void TTextFileLogSink::Open() {
  const TOpenPlan plan = PlanOpen(false);
  TakeFile(OpenPlanned(plan), plan.Append);
}

void TTextFileLogSink::TakeFile(const TOwnFile& file, bool append) {
  const int handle = file.Handle;
  // A place on a disk read in this run is no error of the file: its lines stay held in memory.
  FOpenError = handle >= 0 || file.Refused ? std::string() : std::strerror(file.Error);
  if (handle < 0) {
    // Not opened: the lines stay where they are (held lines in memory).
    if (!FHeld) Enabled = false;
    return;
  }
  Append = append;
  if (FHeld && FHandle >= 0) {
    // The lines kept meanwhile go first, in order.
    char block[65536];
    int64_t at = 0;
    for (;;) {
      const ssize_t n = pread(FHandle, block, sizeof block, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !WriteAll(handle, std::string(block, static_cast<size_t>(n)))) break;
      at += n;
    }
    close(FHandle);
  }
  FHandle = handle;
  FHeld = false;
  FHeldBytes = 0;
  FOpenedBefore = true;
  Enabled = true;
  if (ConstantFlush) fdatasync(FHandle);
}

std::string TTextFileLogSink::WriteBlocker() const {
  if (!FOpenError.empty() || !FHeld) return FOpenError;
  struct stat st {};
  if (stat(FileName.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    return access(FileName.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  // Not there yet: the nearest folder that is must take a new entry (made folders included).
  std::string folder = FileName;
  for (;;) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) {
      folder = ".";
      break;
    }
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    if (stat(folder.c_str(), &st) == 0) break;
    if (errno != ENOENT || folder == "/") return std::strerror(errno);
    if (!MakeFolder) return std::strerror(ENOENT);
  }
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  return access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

void TTextFileLogSink::HoldInMemory() {
  if (FHandle >= 0) close(FHandle);
  // Memory that a reader of this process opens by path, as it opens the file.
  FHandle = memfd_create("korvesta_log", MFD_CLOEXEC);
  FHeld = true;
  FHeldBytes = 0;
  Enabled = true;
}

void TTextFileLogSink::OpenHeld(bool keepPrevious) {
  if (!FHeld || FDropped) return;
  FWantAppend = FWantAppend || keepPrevious;
  Open();
}

void TTextFileLogSink::Hold() {
  if (FHeld || FDropped || FHandle < 0) return;
  HoldInMemory();
}

void TTextFileLogSink::DropHeld() {
  if (!FHeld) return;
  FDropped = true;
  Enabled = false;
  if (FHandle >= 0) close(FHandle);
  FHandle = -1;
}

std::string TTextFileLogSink::ReadablePath() const {
  if (FHandle < 0) return "";
  return FHeld ? "/proc/self/fd/" + std::to_string(FHandle) : FileName;
}

void TTextFileLogSink::TrimHeld() {
  // The first lines (the start-up header) and the newest ones stay; the oldest of the rest go.
  constexpr int64_t kHead = 1ll << 20, kTail = kHeldLimit / 2;
  std::string all(static_cast<size_t>(FHeldBytes), '\0');
  int64_t got = 0;
  while (got < FHeldBytes) {
    const ssize_t n = pread(FHandle, all.data() + got, static_cast<size_t>(FHeldBytes - got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  all.resize(static_cast<size_t>(got));
  size_t headEnd = all.find('\n', static_cast<size_t>(std::min<int64_t>(kHead, got)));
  headEnd = headEnd == std::string::npos ? all.size() : headEnd + 1;
  size_t tailStart = all.size() > static_cast<size_t>(kTail) ? all.find('\n', all.size() - static_cast<size_t>(kTail)) : 0;
  tailStart = tailStart == std::string::npos ? all.size() : tailStart + 1;
  if (tailStart <= headEnd) return;
  const std::string kept =
      all.substr(0, headEnd) +
      FormatLine(WARNING, Sprintf("%d bytes of log lines left out here: the log was kept in memory", tailStart - headEnd)) +
      all.substr(tailStart);
  if (ftruncate(FHandle, 0) != 0 || pwrite(FHandle, kept.data(), kept.size(), 0) != static_cast<ssize_t>(kept.size()))
    return;
  lseek(FHandle, static_cast<off_t>(kept.size()), SEEK_SET);
  FHeldBytes = static_cast<int64_t>(kept.size());
}

bool TTextFileLogSink::WriteOut(const std::string& bytes) {
  if (FHandle < 0 || bytes.empty()) return FHandle >= 0;
  const bool ok = WriteAll(FHandle, bytes);
  if (FHeld) {
    FHeldBytes += static_cast<int64_t>(bytes.size());
    if (FHeldBytes > kHeldLimit) TrimHeld();
  } else if (ok && ConstantFlush) {
    fdatasync(FHandle);
  }
  return ok;
}

std::string TTextFileLogSink::FormatLine(TLogLevel level, const std::string& text) {
  // Always hh:mm:ss: the report viewer recognises time-stamped lines by their colons.
  std::string prefix = FormatTime("%H:%M:%S", false);
  prefix += "  ";
  prefix += Sprintf("%-8s  %-8s: ", CurrentThreadIdHex(), LogLevelName(level));
  // Every line of a message of several lines (a hex dump) carries the stamp and the level: the scan
  // report keeps a line without a stamp, and a debug line has no place there.
  size_t breaks = 0;
  for (const char c : text) breaks += c == '\n' || c == '\r';
  std::string line;
  // A long message (a disk viewer dump) is copied once, not grown by doubling.
  line.reserve((breaks + 1) * (prefix.size() + 2) + text.size());
  line += prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    // A break at the very end ends the message's last line.
    if (i + 1 >= text.size()) break;
    line += "\r\n";
    line += prefix;
  }
  line += "\r\n";
  return line;
}

void TTextFileLogSink::WriteMessage(TLogLevel level, const std::string& text) {
  try {
    WriteOut(FormatLine(level, text));
  } catch (...) {
    // A log line that cannot be written never stops the caller.
  }
}

bool TTextFileLogSink::WritePlainLines(const std::string& text) {
  if (FHandle < 0) return false;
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
  return WriteOut(out);
}

void TTextFileLogSink::Flush() {
  if (FHandle >= 0 && !FHeld) fdatasync(FHandle);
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

// The program body took its single-instance lock: the log file is this run's to write.
std::atomic<bool> LogFileAllowed{false};
std::atomic<bool> LogKeepPrevious{false};
std::atomic<int> LogPlaceWatcher{0};
}  // namespace

void OpenHeldLogFile(bool keepPrevious) {
  LogKeepPrevious = keepPrevious;
  LogFileAllowed = true;
  if (LogPlaceWatcher == 0) LogPlaceWatcher = AddSourceWatcher([] { PlaceLogFiles(false); });
  PlaceLogFiles(false);
}

void DropHeldLogFile() {
  ForEachFileSink([](TTextFileLogSink& sink) { sink.DropHeld(); });
}

void ResetLogFilePlace() {
  LogFileAllowed = false;
  LogKeepPrevious = false;
}

void PlaceLogFiles(bool atEnd) {
  // Before a disk is chosen every disk may be the one: the log is held until then, or until the end.
  const bool placeKnown = atEnd || RecoverySourceKnown();
  const bool allowed = LogFileAllowed, keepPrevious = LogKeepPrevious;
  struct TPlace {
    TTextFileLogSink* Sink;
    TTextFileLogSink::TOpenPlan Plan;
    bool Held, OnSource = false;
    TOwnFile File;
  };
  std::vector<TPlace> places;
  ForEachFileSink([&](TTextFileLogSink& sink) { places.push_back({&sink, sink.PlanOpen(keepPrevious), sink.IsHeld()}); });
  // The disks are looked at, and the files opened, outside the logger's lock: the opener asks the disks,
  // and that look logs.
  for (TPlace& p : places) {
    p.OnSource = LiesOnAnyRecoverySource(p.Plan.FileName);
    if (!p.OnSource && allowed && placeKnown && p.Held) p.File = TTextFileLogSink::OpenPlanned(p.Plan);
  }
  ForEachFileSink([&](TTextFileLogSink& sink) {
    for (TPlace& p : places) {
      if (p.Sink != &sink) continue;
      if (p.OnSource) {
        sink.Hold();
      } else if (p.File.Handle >= 0 || p.File.Refused || p.File.Error != 0) {
        if (sink.IsHeld()) {
          sink.TakeFile(p.File, p.Plan.Append);
          p.File.Handle = -1;
        }
      }
    }
  });
  // A sink gone meanwhile, or no longer held, leaves its file unused.
  for (const TPlace& p : places)
    if (p.File.Handle >= 0) close(p.File.Handle);
}

// ---- start-up ----

void InitLogging(bool append, bool holdFile) {
  // The log name comes from the program name as the command line gives it.
  std::string program = CmdLineProgramName();
  program = LowerAscii(program.substr(program.rfind(PathDelim) == std::string::npos ? 0 : program.rfind(PathDelim) + 1));
  if (size_t exe = program.find(".exe"); exe != std::string::npos) program.erase(exe, 4);
  // Its folder is made when the log is first written there, never at the start (see PlaceLogFiles).
  LogFileName = DataWritePath(TDataWritePathType::dwptLogging) + program + "_log.txt";

  bool console = false, noLogFile = false, constantFlush = false, named = false;
  const auto& args = CmdLineArgs();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-logfile" && i + 1 < args.size()) {
      LogFileName = args[i + 1];
      named = true;
    } else if (args[i] == "-console") {
      console = true;
    } else if (args[i] == "-nologfile") {
      noLogFile = true;
    } else if (args[i] == "-constantflush") {
      constantFlush = true;
    }
  }

  Logger = new TLogger();
  if (console) Logger->AddSink(std::make_unique<TConsoleLogSink>(DEBUG));
  if (!noLogFile) {
    try {
      auto sink = std::make_unique<TTextFileLogSink>(DEBUG, LogFileName, append, constantFlush, "TTextFileLogSink", true);
      sink->MakeFolder = !named;
      if (!holdFile) sink->OpenHeld();
      Logger->AddSink(std::move(sink));
      SetOwnPlace("log", LogFileName);
    } catch (...) {
    }
  }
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
  // The run is over: a log still held goes to its file unless a disk read in this run holds it.
  PlaceLogFiles(true);
  if (const int watcher = LogPlaceWatcher.exchange(0); watcher != 0) RemoveSourceWatcher(watcher);
  delete Logger;
  Logger = nullptr;
  LogFileName.clear();
  delete Language;
  Language = nullptr;
  ResetBrandingMacros();
}
