/*
 * Implements the logger and its console and callback sinks. A line goes from Log or LogFmt through
 * Admitted, which caps how often one kind is written during an operation, to Write, which checks
 * the level and takes the lock, then to Deliver, which hands it to each sink in turn. Lines that a
 * sink logs while being written are deferred per thread and delivered afterwards, under the same
 * lock. Stack traces and the terminate hook write through this same path.
 */
#include "core/logging.h"

#include <algorithm>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <typeinfo>

#include "core/logfile.h"
#include "core/timers.h"
#include "core/utils.h"

TLogger* Logger = nullptr;

const char* const LogLevelNames[7] = {"NONE", "REPORT", "ERROR", "WARNING", "INFO", "DEBUG", "DEBUG2"};

// Levels past DEBUG2 (index 7 or more) are named "?" instead of reading past the table.
const char* LogLevelName(TLogLevel level) {
  auto i = static_cast<uint32_t>(level);
  return i < 7 ? LogLevelNames[i] : "?";
}

// Exceptions of the program's own Exception type give their own class name; others give the
// demangled type name, or the raw one when demangling fails.
std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : typeid(e).name();
  std::free(demangled);
  return name;
}

// The kernel's thread id, not std::thread::id, zero-padded: a tid of 255 gives 00000000000000FF.
std::string CurrentThreadIdHex() {
  return fmt::format("{:016X}", static_cast<uint64_t>(syscall(SYS_gettid)));
}

// ---- sinks ----

TLogSink::TLogSink(TLogLevel level, const char* className) : Level(level), FClassName(className) {}

// The sink's own level and its Enabled flag filter here, after the logger's level has already let
// the line through.
void TLogSink::Log(TLogLevel level, const std::string& text) {
  if (level <= Level.load() && Enabled) WriteMessage(level, text);
}

TConsoleLogSink::TConsoleLogSink(TLogLevel level, const char* className) : TLogSink(level, className) {}

namespace {
// ANSI equivalents of the console attributes of the level names.
const char* const LevelNameColors[7] = {"1;37", "0;37", "1;31", "1;33", "1;36", "1;35", "0;35"};
}  // namespace

// Lines read "hh:mm:ss  <tid>  WARNING :  text" ended by CR LF; the escape codes around the level
// name and the text are added only when colour is set.
std::string TConsoleLogSink::FormatLine(TLogLevel level, const std::string& text, bool colour) {
  char timeText[64] = "";
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(timeText, sizeof timeText, "%H:%M:%S", &local);
  std::string line = Sprintf("%s  %-8s  ", timeText, CurrentThreadIdHex());
  auto i = static_cast<uint32_t>(level);
  if (colour) line += fmt::format("\x1b[{}m", i < 7 ? LevelNameColors[i] : "0;37");
  line += Sprintf("%-8s:  ", LogLevelName(level));
  if (colour) line += "\x1b[1;37m";
  line += text;
  if (colour) line += "\x1b[0;37m\x1b[0m";
  line += "\r\n";
  return line;
}

void TConsoleLogSink::WriteMessage(TLogLevel level, const std::string& text) {
  try {
    // Colours only when standard output is a terminal. A partial write is continued, and a failed
    // or zero-length write drops the rest of the line.
    std::string line = FormatLine(level, text, isatty(1) == 1);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = write(1, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  } catch (...) {
    // A console that cannot be written never stops the caller.
  }
}

TCallbackLogSink::TCallbackLogSink(TLogLevel level, TLogCallback callback, const char* className)
    : TLogSink(level, className), Callback(std::move(callback)) {}

void TCallbackLogSink::WriteMessage(TLogLevel level, const std::string& text) {
  // A sink without a callback drops its lines; a throwing callback is swallowed so the later sinks
  // still get the line.
  if (!Callback) return;
  try {
    Callback(level, text);
  } catch (...) {
  }
}

// ---- logger ----

namespace {
// Set while this thread delivers a line; a line logged from inside a sink waits here instead of
// re-entering the (non-recursive) lock.
thread_local bool tDelivering = false;
// Owned by this thread: created for the first deferred line and freed by the outer Write once
// every deferred line is delivered.
thread_local std::vector<std::pair<TLogLevel, std::string>>* tDeferred = nullptr;
}  // namespace

TLogger::TLogger() { Sinks.reserve(16); }

// Disabling first makes any later Log, including one from a sink destructor run by clear(), return
// in Write before it takes the lock. Taking the lock waits for a delivery in progress.
TLogger::~TLogger() {
  Enabled = false;
  std::lock_guard<std::mutex> guard(FLock);
  Sinks.clear();
}

// The kind is the full text here, so two Log calls count together only when their texts are
// identical.
void TLogger::Log(TLogLevel level, const std::string& text) {
  if (WouldLog(level) && !Admitted(level, text)) return;
  Write(level, text);
}

namespace {
// Mixes each byte into the key by xor and multiply; 0 becomes 1 because a key of 0 marks a free
// slot.
uint64_t KindHash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h == 0 ? 1 : h;
}
}  // namespace

// Looks at up to 16 consecutive slots from the hash; the mask works because kKindSlots is a power
// of two. A free slot is claimed by compare-exchange, so two threads cannot both take it. With
// KindLimit 100, calls 1 to 100 pass, call 101 stores the level and up to 159 characters of the
// text for the summary, and later calls are only counted. When all 16 slots hold other kinds, the
// message passes uncounted.
bool TLogger::Admitted(TLogLevel level, std::string_view kind) {
  if (level <= TLogLevel::REPORT || !FInOperation.load(std::memory_order_relaxed)) return true;
  const uint64_t key = KindHash(kind);
  for (size_t probe = 0; probe < 16; ++probe) {
    TKind& slot = FKinds[(key + probe) & (kKindSlots - 1)];
    uint64_t held = slot.Key.load(std::memory_order_relaxed);
    if (held == 0 && slot.Key.compare_exchange_strong(held, key, std::memory_order_relaxed)) held = key;
    if (held != key) continue;
    const uint32_t n = slot.Count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= KindLimit) return true;
    if (n == KindLimit + 1) {
      slot.Level = level;
      const size_t length = std::min(kind.size(), sizeof slot.Text - 1);
      std::copy_n(kind.data(), length, slot.Text);
      slot.Text[length] = '\0';
      // The release pairs with EndOperation's acquire, so the summary never reads Level and Text
      // before they are written.
      slot.TextReady.store(true, std::memory_order_release);
    }
    if (Enabled.load(std::memory_order_relaxed)) MessageCount.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void TLogger::BeginOperation() {
  // Ending first reports and clears the counts of an operation that was left open.
  EndOperation();
  FInOperation.store(true, std::memory_order_relaxed);
}

// Clearing FInOperation first lets lines pass uncounted meanwhile. A kind met 250 times gives "150
// more messages like this one...". The summaries are collected and written only after every slot
// is cleared, and through Write, so they are not counted themselves.
void TLogger::EndOperation() {
  FInOperation.store(false, std::memory_order_relaxed);
  std::vector<std::pair<TLogLevel, std::string>> told;
  for (size_t i = 0; i < kKindSlots; ++i) {
    TKind& slot = FKinds[i];
    if (slot.Key.load(std::memory_order_relaxed) == 0) continue;
    const uint32_t n = slot.Count.exchange(0, std::memory_order_relaxed);
    if (n > KindLimit && slot.TextReady.load(std::memory_order_acquire))
      told.emplace_back(slot.Level, Sprintf("%d more messages like this one were counted, not written: \"%s\"",
                                           n - KindLimit, std::string(slot.Text)));
    slot.TextReady.store(false, std::memory_order_relaxed);
    slot.Key.store(0, std::memory_order_relaxed);
  }
  for (const auto& [level, text] : told) Write(level, text);
}

// MessageCount also counts lines that the level then drops. On a thread that is already
// delivering, the line is queued for the outer call, because taking the lock again would deadlock.
void TLogger::Write(TLogLevel level, const std::string& text) {
  if (!Enabled.load(std::memory_order_relaxed)) return;
  MessageCount.fetch_add(1, std::memory_order_relaxed);
  if (level > Level.load(std::memory_order_relaxed)) return;
  if (tDelivering) {
    if (!tDeferred) tDeferred = new std::vector<std::pair<TLogLevel, std::string>>();
    tDeferred->emplace_back(level, text);
    return;
  }
  std::lock_guard<std::mutex> guard(FLock);
  Deliver(level, text);
  // Lines that sinks logged while writing this one follow it, still under the lock.
  while (tDeferred && !tDeferred->empty()) {
    // Swapping the batch out lets deliveries append new deferred lines while it runs; the loop
    // repeats until none are left.
    std::vector<std::pair<TLogLevel, std::string>> pending;
    pending.swap(*tDeferred);
    for (auto& [l, t] : pending) Deliver(l, t);
  }
  delete tDeferred;
  tDeferred = nullptr;
}

void TLogger::Deliver(TLogLevel level, const std::string& text) {
  // With no sinks the line is lost, not kept.
  if (Sinks.empty()) return;
  // Each sink's exception is caught inside the loop, so tDelivering is always reset and the later
  // sinks still get the line.
  tDelivering = true;
  for (auto& sink : Sinks) {
    try {
      sink->Log(level, text);
    } catch (...) {
    }
  }
  tDelivering = false;
}

void TLogger::LogBadFormat(std::string_view format) {
  Log(TLogLevel::WARNING, "Badly formatted log message -- \"" + std::string(format) + "\"!");
}

void TLogger::LogUnhandled(const std::exception& e) {
  Log(TLogLevel::WARNING,
      "Unhandled " + ExceptionClassName(e) + " exception while logging -- \"" + std::string(e.what()) + "\"!");
}

// The notice is logged before the change, so it shows only if the old level lets INFO through.
// Every sink gets the new level, including sinks that were set finer.
void TLogger::SetLogLevel(TLogLevel level) {
  LogFmt(TLogLevel::INFO, "setting loglevel=%s", LogLevelName(level));
  std::lock_guard<std::mutex> guard(FLock);
  Level = level;
  for (auto& sink : Sinks) sink->Level = level;
}

void TLogger::AddSink(std::unique_ptr<TLogSink> sink) {
  std::lock_guard<std::mutex> guard(FLock);
  // Only ever raises the logger's level, up to the new sink's level, so the lines the new sink
  // wants pass the logger's check.
  if (sink->Level.load() > Level.load()) Level = sink->Level.load();
  Sinks.push_back(std::move(sink));
}

bool TLogger::RemoveSink(TLogSink* sink) {
  // Keeps the sink alive until the function returns, after the guard's scope has ended.
  std::unique_ptr<TLogSink> removed;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = std::find_if(Sinks.begin(), Sinks.end(), [sink](const auto& s) { return s.get() == sink; });
    if (it == Sinks.end()) return false;
    removed = std::move(*it);
    Sinks.erase(it);
  }
  // Freed outside the lock: a sink's destructor may itself log.
  return true;
}

// The pointer is used outside the lock and stays valid only while the sink remains added.
TLogSink* TLogger::FindSinkByClassName(std::string_view name) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& sink : Sinks)
    if (name == sink->ClassName()) return sink.get();
  return nullptr;
}

// fn must not log: this thread holds the lock without tDelivering set, so a Write from fn would
// lock the mutex a second time.
void TLogger::WithSinks(const std::function<void(std::vector<std::unique_ptr<TLogSink>>&)>& fn) {
  std::lock_guard<std::mutex> guard(FLock);
  fn(Sinks);
}

void TLogger::FlushFileSinks() {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& sink : Sinks)
    if (auto* file = dynamic_cast<TTextFileLogSink*>(sink.get())) file->Flush();
}

bool TLogger::AppendPlainLinesToFiles(const std::string& text) {
  bool written = false;
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& sink : Sinks)
    if (auto* file = dynamic_cast<TTextFileLogSink*>(sink.get())) written = file->WritePlainLines(text) || written;
  return written;
}

bool TLogger::ThrottleDue(int32_t intervalSeconds) {
  // The watch logs its creation and destruction, so it is made and freed outside the lock.
  std::unique_ptr<TStopWatch> fresh;
  bool missing;
  {
    std::lock_guard<std::mutex> guard(FLock);
    missing = !ThrottleWatch;
  }
  if (missing) fresh = std::make_unique<TStopWatch>();
  std::lock_guard<std::mutex> guard(FLock);
  // The first call only starts the watch. A later call is due once the watch shows at least
  // intervalSeconds, and a due call restarts it.
  if (!ThrottleWatch) {
    ThrottleWatch = std::move(fresh);
    ThrottleWatch->Start();
    return false;
  }
  ThrottleWatch->Stop();
  if (ThrottleWatch->ElapsedSeconds() < intervalSeconds) return false;
  ThrottleWatch->Start();
  return true;
}

void TLogger::LogHexDump(const std::string& caption, const void* data, int32_t length) {
  // Checked first, so the dump is never built when DEBUG lines would be dropped.
  if (!WouldLog(TLogLevel::DEBUG)) return;
  Log(TLogLevel::DEBUG, caption);
  Log(TLogLevel::DEBUG, HexDump(data, length));
}

void TLogger::installExceptionHandler() {
  // Only marks the handler as installed and logs that once; repeated calls do nothing.
  if (FAppHandlerInstalled) return;
  Log(TLogLevel::INFO, "TLogger.installExceptionHandler (exceptions not catched are routed to logger now)");
  FAppHandlerInstalled = true;
}

namespace {
std::string DescribeException(const std::exception* e) {
  if (!e) return "Unknown";
  return Sprintf("%s (%s)", e->what(), ExceptionClassName(*e));
}
}  // namespace

// A null exception is described as "Unknown". The stack trace is taken here, inside the handler.
void TLogger::AppExceptionHandler(const std::exception* e) {
  LogFmt(TLogLevel::ERROR, "EXCEPTION (app): %s", DescribeException(e));
  LogStackTrace();
}

// With both symbol and file known the line reads "  $<address>  name,  of file"; without a symbol
// only " of file" follows the address; when dladdr fails, the address stands alone.
std::string FormatStackFrame(const void* address) {
  std::string line = fmt::format("  ${:016X}", reinterpret_cast<uintptr_t>(address));
  Dl_info info{};
  if (dladdr(address, &info) != 0) {
    if (info.dli_sname) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      line += "  ";
      line += (status == 0 && demangled) ? demangled : info.dli_sname;
      std::free(demangled);
      if (info.dli_fname) line += ", ";
    }
    if (info.dli_fname) {
      line += " of ";
      line += info.dli_fname;
    }
  }
  return line;
}

// Takes up to 64 frames, this function's own among them. Each frame is a separate INFO line and so
// goes through the kind count.
void TLogger::LogStackTrace() {
  Log(TLogLevel::INFO, "  Stack trace:");
  void* frames[64];
  int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) Log(TLogLevel::INFO, FormatStackFrame(frames[i]));
}

// Run by std::terminate; rethrowing the current exception is the only way to reach its text.
// Exceptions not derived from std::exception, or no exception at all, stay "Unknown". The process
// aborts even when there is no logger.
void GlobalExceptionHandler() {
  if (Logger) {
    std::string text = "Unknown";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        text = DescribeException(&e);
      } catch (...) {
      }
    }
    Logger->LogFmt(TLogLevel::ERROR, "EXCEPTION (global): %s", text);
    Logger->LogStackTrace();
  }
  std::abort();
}

// Replaces whatever terminate handler was set before.
void InstallGlobalExceptionHandler() { std::set_terminate(GlobalExceptionHandler); }
