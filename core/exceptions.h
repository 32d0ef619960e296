#pragma once
// The exception family of the program. Every exception knows the plain name of its class, since
// typeid names are mangled and log lines and handlers print the class name.

#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

  std::string Message;
};

// Declares an exception class that names itself.
#define KV_DECLARE_EXCEPTION(Name, Base)                                      \
  class Name : public Base {                                                  \
  public:                                                                     \
    using Base::Base;                                                         \
    const char* ClassName() const noexcept override { return #Name; }         \
  }

// Conditions after which an operation cannot go on.
KV_DECLARE_EXCEPTION(EFatalError, Exception);
// Container misuse.
KV_DECLARE_EXCEPTION(EBadIndex, Exception);
KV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
// Memory exhaustion reported by AllocMem.
KV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
KV_DECLARE_EXCEPTION(EHashTableError, Exception);

// Class name of any exception object: ours name themselves, others fall back to the demangled type.
std::string ExceptionClassName(const std::exception& e);
