#pragma once
// The root class through which objects log, raise and allocate.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "core/logging.h"

class TBaseObject {
public:
  // Every subclass passes its own class name up the constructor chain, so that the lines written by
  // this constructor and the destructor already name the most derived class.
  explicit TBaseObject(const char* className);
  virtual ~TBaseObject();
  TBaseObject(const TBaseObject&) = delete;
  TBaseObject& operator=(const TBaseObject&) = delete;

  const char* ClassName() const { return FClassName; }

  // The text is a format: "%%" prints one percent sign. Names from disks go through LogFmt("%s", ...).
  void Log(TLogLevel level, std::string_view text) const;

  template <typename... Args>
  void LogFmt(TLogLevel level, std::string_view format, const Args&... args) const {
    if (!Logger || !Logger->WouldLog(level)) return;
    std::string full = std::string(FClassName) + " > ";
    full.append(format);
    Logger->LogFmt(level, full, args...);
  }

  // Logs "<class> raised!", prefixes the message with this object's class name and throws.
  template <typename E>
  [[noreturn]] void RaiseException(E e) const {
    Log(TLogLevel::DEBUG, std::string(e.ClassName()) + " raised!");
    e.Message = std::string(FClassName) + " > " + e.Message;
    throw e;
  }

  void LogCaught(const std::exception& e) const;
  // Raises EOutOfMemory when the allocation fails; the block is released with free().
  void* AllocMem(int64_t size) const;

private:
  const char* FClassName;
};

// Address text of the creation and destruction lines: 16 upper-case hex digits.
std::string AddressHex(const void* p);
