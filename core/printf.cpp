#include "core/printf.h"

#include <fmt/args.h>
#include <fmt/printf.h>

#include <functional>

std::string VSprintf(std::string_view format, const TPrintfArg* args, std::size_t count) {
  fmt::dynamic_format_arg_store<fmt::printf_context> store;
  store.reserve(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const TPrintfArg& a = args[i];
    using K = TPrintfArg::TKind;
    switch (a.Kind) {
      case K::Bool: store.push_back(a.B); break;
      case K::Char: store.push_back(a.C); break;
      case K::Int: store.push_back(a.I); break;
      case K::UInt: store.push_back(a.U); break;
      case K::LongLong: store.push_back(a.LL); break;
      case K::ULongLong: store.push_back(a.ULL); break;
      case K::Float: store.push_back(a.F); break;
      case K::Double: store.push_back(a.D); break;
      case K::LongDouble: store.push_back(a.LD); break;
      // By reference: not copied, and a null pointer is refused by libfmt as before.
      case K::CString: store.push_back(std::cref(a.S)); break;
      case K::String: store.push_back(fmt::string_view(a.S, a.Len)); break;
      case K::Pointer: store.push_back(a.P); break;
    }
  }
  try {
    return fmt::vsprintf(fmt::string_view(format.data(), format.size()), store);
  } catch (const fmt::format_error& e) {
    throw TFormatError(e.what());
  }
}
