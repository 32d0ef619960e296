#pragma once
#include "fuzz/support/fuzztarget.h"
// One picture or camera RAW analyser fed the input as a disk, the way the raw scan driver calls it:
// Analyse at the first byte, then Finish with the disk's last byte as the driver's end.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "carving/datastream.h"
#include "carving/formats/format.h"
#include "storage/cacheddisk.h"
#include "fuzz/support/fuzzsupport.h"
#include "storage/disks.h"

namespace carvingfuzz {


inline int Run(TStreamAnalyser* (*create)(const TFormatContext&), const uint8_t* data, size_t size) {
  // The input and one zero block after it.
  fuzzsupport::TMemoryDisk disk(data, size, 512, static_cast<int64_t>((size + 511) / 512 + 1));
  TCachedDisk cache(&disk, 8 * 4096, 4096);
  if (!cache.open(false)) return 0;
  {
    std::unique_ptr<TStreamAnalyser> analyser(create({}));
    TDiskDataStream inner(&cache);
    TComfortDataStream stream(&inner);
    const int64_t diskEnd = stream.Size() - 1;
    TAnalyseResult result;
    const bool detected = analyser->Analyse(stream, result);
    if (!stream.LittleEndian) __builtin_trap();
    if (detected) {
      if (result.Start != 0 || result.MimeType.empty()) __builtin_trap();
      if (result.Stop == 0 || result.StopIsMinimum) result.Stop = diskEnd;
      analyser->Finish(stream, result);
      if (!stream.LittleEndian) __builtin_trap();
    }
  }
  cache.close();
  return 0;
}

}  // namespace carvingfuzz

#define KV_CARVING_FORMAT_FUZZ(Name)                                                    \
  TStreamAnalyser* Create##Name##StreamAnalyser(const TFormatContext&);                 \
  KV_FUZZ_TARGET(const uint8_t* data, size_t size) {                                    \
    return carvingfuzz::Run(&Create##Name##StreamAnalyser, data, size);                 \
  }
