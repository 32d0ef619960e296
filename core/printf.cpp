#include "core/printf.h"

std::string VSprintf(std::string_view format, fmt::printf_args args) {
  return fmt::vsprintf(fmt::string_view(format.data(), format.size()), args);
}
