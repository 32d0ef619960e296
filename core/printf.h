#pragma once
// printf-style texts through libfmt's printf API. The arguments travel as a small array of tagged
// values to the one formatter in core, so the files that log or translate parse no libfmt header: the
// printf headers cost about half a second in each of some 450 objects, and a direct fmt::sprintf about a
// megabyte of code and four seconds.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// One argument, widened as libfmt widens it (so %d of an unsigned or a 64-bit value prints the same).
struct TPrintfArg {
  enum class TKind : unsigned char {
    Bool, Char, Int, UInt, LongLong, ULongLong, Float, Double, LongDouble, CString, String, Pointer
  };
  TKind Kind;
  union {
    bool B;
    char C;
    int I;
    unsigned U;
    long long LL;
    unsigned long long ULL;
    float F;
    double D;
    long double LD;
    const char* S;
    const void* P;
  };
  std::size_t Len = 0;  // of a String

  TPrintfArg(bool v) : Kind(TKind::Bool), B(v) {}
  TPrintfArg(char v) : Kind(TKind::Char), C(v) {}
  TPrintfArg(float v) : Kind(TKind::Float), F(v) {}
  TPrintfArg(double v) : Kind(TKind::Double), D(v) {}
  TPrintfArg(long double v) : Kind(TKind::LongDouble), LD(v) {}
  TPrintfArg(const char* v) : Kind(TKind::CString), S(v) {}
  TPrintfArg(std::string_view v) : Kind(TKind::String), S(v.data()), Len(v.size()) {}
  TPrintfArg(const std::string& v) : TPrintfArg(std::string_view(v)) {}
  TPrintfArg(const void* v) : Kind(TKind::Pointer), P(v) {}
  TPrintfArg(std::nullptr_t) : Kind(TKind::Pointer), P(nullptr) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                              !std::is_same_v<T, char>, int> = 0>
  TPrintfArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) <= sizeof(int)) Kind = TKind::Int, I = v;
      else Kind = TKind::LongLong, LL = v;
    } else {
      if constexpr (sizeof(T) <= sizeof(unsigned)) Kind = TKind::UInt, U = v;
      else Kind = TKind::ULongLong, ULL = v;
    }
  }
  // Enumerations print as their numbers.
  template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TPrintfArg(T v) : TPrintfArg(static_cast<std::underlying_type_t<T>>(v)) {}
};

// A format that does not fit its arguments (libfmt's format_error, under a name the callers can see).
struct TFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws TFormatError on a format that does not fit its arguments.
std::string VSprintf(std::string_view format, const TPrintfArg* args, std::size_t count);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return VSprintf(format, nullptr, 0);
  } else {
    const TPrintfArg list[] = {TPrintfArg(args)...};
    return VSprintf(format, list, sizeof...(Args));
  }
}
