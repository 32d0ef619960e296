#pragma once
// The one logger of the program and its sinks.

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "core/printf.h"

enum class TLogLevel : uint32_t { NONE = 0, REPORT = 1, ERROR = 2, WARNING = 3, INFO = 4, DEBUG = 5, DEBUG2 = 6 };

extern const char* const LogLevelNames[7];
const char* LogLevelName(TLogLevel level);

// A sink receives the messages that pass the logger's and its own level. Sinks are written under the
// logger's lock, so a sink must never wait for another thread.
class TLogSink {
public:
  TLogSink(TLogLevel level, const char* className);
  virtual ~TLogSink() = default;
  TLogSink(const TLogSink&) = delete;
  TLogSink& operator=(const TLogSink&) = delete;

  void Log(TLogLevel level, const std::string& text);
  virtual void WriteMessage(TLogLevel level, const std::string& text) = 0;
  const char* ClassName() const { return FClassName; }

  std::atomic<TLogLevel> Level;
  bool Enabled = true;

private:
  const char* FClassName;
};

// Writes coloured lines to standard output.
class TConsoleLogSink : public TLogSink {
public:
  explicit TConsoleLogSink(TLogLevel level, const char* className = "TConsoleLogSink");
  void WriteMessage(TLogLevel level, const std::string& text) override;
  // Builds the line without writing it; colours only when asked.
  static std::string FormatLine(TLogLevel level, const std::string& text, bool colour);
};

using TLogCallback = std::function<void(TLogLevel, const std::string&)>;

// Hands each line to a callback on the logging thread. A window that shows the line must post it to
// its own thread without waiting.
class TCallbackLogSink : public TLogSink {
public:
  TCallbackLogSink(TLogLevel level, TLogCallback callback, const char* className = "TCallbackLogSink");
  void WriteMessage(TLogLevel level, const std::string& text) override;

  TLogCallback Callback;
};

class TStopWatch;

class TLogger {
public:
  TLogger();
  ~TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  // The text is passed on verbatim.
  void Log(TLogLevel level, const std::string& text);

  // printf-style; the level is tested before anything is formatted, and so is the count of its kind (its
  // format).
  template <typename... Args>
  void LogFmt(TLogLevel level, std::string_view format, const Args&... args) {
    if (!WouldLog(level)) return;
    if (!Admitted(level, format)) return;
    std::string text;
    if (FormatMessage(text, format, args...)) Write(level, text);
  }

  // While an operation runs, a message of one kind (a LogFmt's format, a Log's text) is written at most
  // KindLimit times; past that it is only counted, and the operation's end writes one line with the count.
  // The report's lines (REPORT) are all written.
  static constexpr uint32_t KindLimit = 100;
  // An operation (a scan, a save; what the window lists between them) begins or ends; one begun ends the
  // one before.
  void BeginOperation();
  void EndOperation();

  bool WouldLog(TLogLevel level) const {
    return Enabled.load(std::memory_order_relaxed) && level <= Level.load(std::memory_order_relaxed);
  }

  void SetLogLevel(TLogLevel level);
  void AddSink(std::unique_ptr<TLogSink> sink);
  // Takes the sink out and frees it; once this returns no thread is inside it. False when not held.
  bool RemoveSink(TLogSink* sink);
  TLogSink* FindSinkByClassName(std::string_view name);
  // Runs fn(sinks) under the logger's lock, so sink changes never overlap a delivery.
  void WithSinks(const std::function<void(std::vector<std::unique_ptr<TLogSink>>&)>& fn);

  // Flushes every log file sink; the windows do it before they open or show the log file.
  void FlushFileSinks();
  // Appends text to every log file as plain lines (no time stamp, no level), all in one write under the
  // logger's lock, so that no other thread's line lands inside it. False when no log file takes it.
  bool AppendPlainLinesToFiles(const std::string& text);

  // At most one such message per interval for all callers together; the first call only starts the
  // watch.
  template <typename... Args>
  void LogFmtThrottled(TLogLevel level, int32_t intervalSeconds, std::string_view format, const Args&... args) {
    if (!WouldLog(level) || !ThrottleDue(intervalSeconds)) return;
    LogFmt(level, format, args...);
  }

  // The caption, then the hex dump of the data as one message, both at DEBUG.
  void LogHexDump(const std::string& caption, const void* data, int32_t length);

  void EnterBlock() {}
  void LeaveBlock() {}

  // Routes exceptions that reach the window's event loop to the log (see core/gui).
  void installExceptionHandler();
  bool AppExceptionHandlerInstalled() const { return FAppHandlerInstalled; }
  void AppExceptionHandler(const std::exception* e);
  void LogStackTrace();

  // Formats into text; on a bad format or another exception logs the warning and answers false.
  template <typename... Args>
  bool FormatMessage(std::string& text, std::string_view format, const Args&... args) {
    try {
      text = Sprintf(format, args...);
      return true;
    } catch (const TFormatError&) {
      LogBadFormat(format);
    } catch (const std::exception& e) {
      LogUnhandled(e);
    }
    return false;
  }

  std::atomic<TLogLevel> Level{TLogLevel::NONE};
  std::atomic<uint64_t> MessageCount{0};
  std::atomic<bool> Enabled{true};

  // Serialises deliveries, sink changes and the throttle stopwatch.
  std::mutex& Lock() { return FLock; }

private:
  // Counts the message's kind; false once its kind passed KindLimit in this operation (the message is
  // then counted in MessageCount and written nowhere).
  bool Admitted(TLogLevel level, std::string_view kind);
  // Log without the count of its kind.
  void Write(TLogLevel level, const std::string& text);
  void LogBadFormat(std::string_view format);
  void LogUnhandled(const std::exception& e);
  void Deliver(TLogLevel level, const std::string& text);
  bool ThrottleDue(int32_t intervalSeconds);

  std::mutex FLock;
  std::vector<std::unique_ptr<TLogSink>> Sinks;
  // The kinds met in this operation, by a hash of their text (open addressing; a full table counts no
  // more kinds). Only the writer of the first message past the limit fills Text.
  struct TKind {
    std::atomic<uint64_t> Key{0};
    std::atomic<uint32_t> Count{0};
    std::atomic<bool> TextReady{false};
    TLogLevel Level = TLogLevel::NONE;
    char Text[160] = {};
  };
  static constexpr size_t kKindSlots = 1024;
  std::atomic<bool> FInOperation{false};
  std::unique_ptr<TKind[]> FKinds = std::make_unique<TKind[]>(kKindSlots);
  bool FAppHandlerInstalled = false;
  std::unique_ptr<TStopWatch> ThrottleWatch;
};

// The one logger; created at start-up before any window and freed last.
extern TLogger* Logger;

// Process-wide hook for exceptions nothing catches: logs, then the process ends.
void GlobalExceptionHandler();
void InstallGlobalExceptionHandler();
std::string FormatStackFrame(const void* address);
// Thread id as 16 upper-case hex digits.
std::string CurrentThreadIdHex();
