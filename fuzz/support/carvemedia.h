#pragma once
// Drives one carving format analyser the way the raw scan driver does: the input is the start of a
// disk (zeros after it) behind the engine's cache, and the analyser is tried at the disk's first byte.
// Traps on a broken answer: a start before the candidate, an end before the start, or a stream left
// big endian.

#include <cstdint>
#include <memory>
#include <string>

#include "carving/datastream.h"
#include "carving/formats/format.h"
#include "carving/formats/mpeg.h"
#include "fuzz/support/fuzzsupport.h"
#include "storage/cacheddisk.h"

namespace carvemedia {

inline int Run(const char* className, const uint8_t* data, size_t size) {
  fuzzsupport::InstallLogger();
  std::unique_ptr<TStreamAnalyser> analyser;
  for (const TFormatSlot& slot : FormatSlots())
    if (std::string(slot.ClassName) == className) analyser.reset(slot.Create(TFormatContext{}));
  if (!analyser) __builtin_trap();
  if (auto* mpeg = dynamic_cast<TMPEGStreamAnalyser*>(analyser.get())) mpeg->AutoConcat = size && (data[size - 1] & 1);
  fuzzsupport::TMemoryDisk disk(data, size, 512, static_cast<int64_t>(size / 512) + 4);
  TCachedDisk cache(&disk, 8 * 65536, 65536);
  if (!cache.open(false)) return 0;
  {
    TDiskDataStream inner(&cache);
    TComfortDataStream stream(&inner);
    TAnalyseResult result;
    if (analyser->Analyse(stream, result)) {
      if (result.Start < 0 || (result.Stop != 0 && result.Stop < result.Start - 1)) __builtin_trap();
      if (result.Analyser != analyser.get()) __builtin_trap();
    }
    if (!stream.LittleEndian) __builtin_trap();
  }
  cache.close();
  return 0;
}

}  // namespace carvemedia
