/*
 * Implements the root class's logging, raising and allocation helpers. The creation and
 * destruction lines appear only at DEBUG2. AllocMem either returns a block or logs and raises
 * EOutOfMemory.
 */
#include "core/common.h"

#include <fmt/format.h>

#include <cstdlib>

// The address is zero-padded to 16 digits, so every creation and destruction line has the same
// width.
std::string AddressHex(const void* p) { return fmt::format("{:016X}", reinterpret_cast<uintptr_t>(p)); }

TBaseObject::TBaseObject(const char* className) : FClassName(className) {
  // The level is tested first so the address text is built only when the line will actually be
  // written.
  if (Logger && Logger->WouldLog(TLogLevel::DEBUG2)) LogFmt(TLogLevel::DEBUG2, "Created (%s)", AddressHex(this));
}

TBaseObject::~TBaseObject() {
  if (Logger && Logger->WouldLog(TLogLevel::DEBUG2)) LogFmt(TLogLevel::DEBUG2, "Destroyed (%s)", AddressHex(this));
}

void TBaseObject::Log(TLogLevel level, std::string_view text) const { LogFmt(level, text); }

void TBaseObject::LogCaught(const std::exception& e) const {
  // Exception texts may carry names from disks, so they never act as a format.
  LogFmt(TLogLevel::ERROR, "%s(%s) caught!", ExceptionClassName(e), e.what());
}

void* TBaseObject::AllocMem(int64_t size) const {
  LogFmt(TLogLevel::DEBUG2, "Allocating memory (%d bytes)", size);
  // A negative size gets no block and so raises. A zero size asks for one byte, so a successful
  // call never returns null.
  void* p = size >= 0 ? std::malloc(size > 0 ? static_cast<size_t>(size) : 1) : nullptr;
  if (!p) {
    // The message is built once: it is logged through "%s", so it never acts as a format, and the
    // exception carries it.
    std::string text = Sprintf("Memory allocation failed (%d bytes)!", size);
    LogFmt(TLogLevel::ERROR, "%s", text);
    RaiseException(EOutOfMemory(text));
  }
  return p;
}
