// The kind check of files read as one run: the first byte picks the name's extension, the rest is the file.
// ctest-labels: engine
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/contentkind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"a.jpg", "a.png", "a.zip", "a.bin"};
  const std::string name = kNames[data[0] % 4];
  const uint8_t* bytes = data + 1;
  const int64_t n = static_cast<int64_t>(size - 1);
  CheckContentKind(name, n, [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > n) return 0;
    std::memcpy(buffer, bytes + ofs, static_cast<size_t>(count));
    return count;
  });
  return 0;
}
