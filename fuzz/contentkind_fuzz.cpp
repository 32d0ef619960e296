// The kind check of files read as one run: the first byte picks the name's extension, the rest is the file.
// The same bytes weighed as a deleted file's claim under a name the first byte's upper bits pick: its
// start (a JPEG's first segment), its kind's check or a text's.
// ctest-labels: engine
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/contentkind.h"
#include "engine/deletedclaims.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"a.jpg", "a.png", "a.zip", "a.bin"};
  const std::string name = kNames[data[0] % 4];
  const uint8_t* bytes = data + 1;
  const int64_t n = static_cast<int64_t>(size - 1);
  const TContentReader read = [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > n) return 0;
    std::memcpy(buffer, bytes + ofs, static_cast<size_t>(count));
    return count;
  };
  CheckContentKind(name, n, read);
  static const char* const kClaimNames[] = {"a.txt", "a.jpg", "a.LOG", "a.bin"};
  const TClaimBytes weighed = WeighClaimBytes(kClaimNames[(data[0] >> 2) % 4], n, 512, 1700000000, read);
  // Bytes that hold up past the file's size would claim clusters it does not span.
  if (weighed.SoundClusters != TClaimBytes::kAll && weighed.SoundClusters > static_cast<uint64_t>(n) / 512) __builtin_trap();
  return 0;
}
