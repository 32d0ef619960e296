#pragma once
// Shared by the carving format targets: the input as a disk behind the engine's cache, one analyser
// of the program's list made by its factory (once per process) and asked at the disk's first byte and
// at 512.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "carving/datastream.h"
#include "carving/formats/format.h"
#include "carving/formats/measure.h"
#include "fuzz/support/fuzzsupport.h"
#include "storage/cacheddisk.h"

namespace fuzzsupport {

// The input as a disk behind the engine's cache, handed as the stream the analysers read to `measure`.
template <class TMeasureFn>
int RunOnCarvingStream(const uint8_t* data, size_t size, TMeasureFn measure) {
  InstallLogger();
  TMemoryDisk disk(data, size, 512, 8);
  TCachedDisk cache(&disk, 8 * 4096, 4096);
  if (!cache.open(false)) return 0;
  {
    TDiskDataStream inner(&cache);
    TComfortDataStream stream(&inner);
    measure(stream);
    if (!stream.LittleEndian) std::abort();
  }
  cache.close();
  return 0;
}

inline int RunCarvingAnalyser(TStreamAnalyser* (*factory)(const TFormatContext&), const uint8_t* data, size_t size,
                              uint64_t options = 0) {
  return RunOnCarvingStream(data, size, [&](TComfortDataStream& stream) {
    // One analyser for the whole process, as the scan keeps one for all its candidates: building it
    // (signature tables, libmagic's database) is no work of the input's.
    static std::map<TStreamAnalyser* (*)(const TFormatContext&), std::unique_ptr<TStreamAnalyser>> analysers;
    std::unique_ptr<TStreamAnalyser>& analyser = analysers[factory];
    if (!analyser) analyser.reset(factory(TFormatContext{}));
    analyser->Options = options;
    // Each input is a disk of its own: nothing learnt of the last one holds.
    analyser->ScanBegins();
    // The driver's limit is far above a fuzz input; keep walks short.
    analyser->MaxStreamSize = 1 << 20;
    for (int64_t at : {int64_t{0}, int64_t{512}}) {
      TAnalyseResult result;
      stream.Seek(at, 0);
      if (analyser->Analyse(stream, result) && result.Start != at) std::abort();
      if (!stream.LittleEndian) std::abort();
    }
  });
}

// A picture measure of the bulk signatures at the disk's first byte and at 512: an end it finds lies after
// the start and on the disk.
inline int RunCarvingMeasure(TMeasure (*measure)(TComfortDataStream&, int64_t), const uint8_t* data, size_t size) {
  return RunOnCarvingStream(data, size, [&](TComfortDataStream& stream) {
    const int64_t diskSize = stream.Size();
    for (int64_t at : {int64_t{0}, int64_t{512}}) {
      const TMeasure m = measure(stream, at);
      if (m.Fits && (m.End <= at || m.End > diskSize)) std::abort();
    }
  });
}

}  // namespace fuzzsupport
