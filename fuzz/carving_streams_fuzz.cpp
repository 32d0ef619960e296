// The comfort stream over a disk of the input's bytes behind the engine's cache, driven by a small
// program at the input's start: seeks, number reads, strings, pattern searches and the position stack.
// ctest-labels: carving
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "carving/datastream.h"
#include "fuzz/support/fuzztarget.h"
#include "storage/cacheddisk.h"
#include "fuzz/support/fuzzsupport.h"
#include "storage/disks.h"

namespace carving_streams_fuzz {
// A disk over a byte vector (whole 512-byte blocks, the tail zero-filled).

// Input: a program length byte, the program (2 bytes per step: opcode, argument), then the disk bytes.
KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t programLength = std::min<size_t>(2 * data[0], size - 1);
  const uint8_t* program = data + 1;
  const size_t diskBytes = size - 1 - programLength;
  fuzzsupport::TMemoryDisk disk(data + 1 + programLength, diskBytes, 512,
                                static_cast<int64_t>((diskBytes + 511) / 512 + 1));
  TCachedDisk cache(&disk, 8 * 4096, 4096);
  if (!cache.open(false)) return 0;
  {
    TDiskDataStream inner(&cache);
    TComfortDataStream s(&inner);
    std::vector<uint8_t> buffer(2048);
    for (size_t i = 0; i + 1 < programLength; i += 2) {
      const uint8_t op = program[i], arg = program[i + 1];
      switch (op % 16) {
        case 0: s.Seek(static_cast<int64_t>(arg) * 37, 0); break;
        case 1: s.Seek(static_cast<int64_t>(arg) - 128, 1); break;
        case 2: s.Seek(arg, 2); break;
        case 3: s.ReadByte(); break;
        case 4: s.ReadWord(); break;
        case 5: s.ReadDWord(); break;
        case 6: s.ReadQWord(); break;
        case 7: s.ReadValue(arg); break;
        case 8: s.ReadTiffValue(arg); break;
        case 9: s.ReadString(arg); break;
        case 10: s.Read(static_cast<uint32_t>(arg) * 8, buffer.data()); break;
        case 11: s.SetLittleEndian(arg & 1); break;
        case 12: {
          const uint8_t pattern[] = {arg, static_cast<uint8_t>(arg ^ 0xFF), arg};
          s.SearchPattern(std::span<const uint8_t>(pattern, 1 + arg % 3), static_cast<int64_t>(arg) * 40);
          break;
        }
        case 13: s.PushPosition(); break;
        case 14: s.PopPosition(); break;
        default: s.MatchString(std::string_view("\xFF\xD8\xFF", 1 + arg % 3)); break;
      }
      if (s.Position() < 0 || s.Position() > s.Size()) __builtin_trap();
    }
  }
  cache.close();
  return 0;
}

}  // namespace carving_streams_fuzz
