#pragma once
// printf-style texts through libfmt's printf API. The formatting engine is instantiated once, here in
// core: a direct fmt::sprintf put about a megabyte of code and four seconds of compiling into every
// object file that called it.

#include <fmt/printf.h>

#include <string>
#include <string_view>

// Throws fmt::format_error on a format that does not fit its arguments, as fmt::sprintf does.
std::string VSprintf(std::string_view format, fmt::printf_args args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return VSprintf(format, fmt::make_printf_args(args...));
}
