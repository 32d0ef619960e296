#pragma once
// Runs one format analyser the way the raw scan driver does, over a disk held in memory: Analyse at
// a candidate offset, then, for an accepted candidate, Finish with the end the driver would decide.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carving/datastream.h"
#include "carving/formats/format.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "tests/support/bytesdisk.h"

#define KV_DECLARE_PICTURE_FACTORY(Name) TStreamAnalyser* Create##Name##StreamAnalyser(const TFormatContext&);
KV_DECLARE_PICTURE_FACTORY(JPEG)
KV_DECLARE_PICTURE_FACTORY(PNG)
KV_DECLARE_PICTURE_FACTORY(GIF)
KV_DECLARE_PICTURE_FACTORY(BMP)
KV_DECLARE_PICTURE_FACTORY(ICO)
KV_DECLARE_PICTURE_FACTORY(PSD)
KV_DECLARE_PICTURE_FACTORY(Tiff)
KV_DECLARE_PICTURE_FACTORY(CRW)
KV_DECLARE_PICTURE_FACTORY(RAF)
KV_DECLARE_PICTURE_FACTORY(X3F)
KV_DECLARE_PICTURE_FACTORY(MRW)
#undef KV_DECLARE_PICTURE_FACTORY

using TBytes = std::vector<uint8_t>;

struct TFormatRun {
  bool Detected = false;
  TAnalyseResult Result;    // after Finish, as the driver keeps it
  TAnalyseResult Analysed;  // as Analyse answered
  bool LittleEndianAfterAnalyse = true;
  bool LittleEndianAfterFinish = true;
  int64_t DiskSize = 0;
};

// closeAt: the last byte the driver gives a file with an open end (the disk's last byte by default).
inline TFormatRun RunFormat(TStreamAnalyser& analyser, const TBytes& bytes, int64_t at = 0, int64_t closeAt = -1) {
  TFormatRun run;
  TBytesDisk disk(bytes);
  TCachedDisk cache(&disk, 8 * 4096, 4096);
  if (!cache.open(false)) return run;
  {
    TDiskDataStream inner(&cache);
    TComfortDataStream stream(&inner);
    run.DiskSize = stream.Size();
    stream.Seek(at, 0);
    run.Detected = analyser.Analyse(stream, run.Result);
    run.LittleEndianAfterAnalyse = stream.LittleEndian;
    run.Analysed = run.Result;
    if (run.Detected) {
      TAnalyseResult& r = run.Result;
      if (r.Stop == 0 || r.StopIsMinimum) r.Stop = closeAt >= 0 ? closeAt : run.DiskSize - 1;
      analyser.Finish(stream, r);
      run.LittleEndianAfterFinish = stream.LittleEndian;
    }
  }
  cache.close();
  return run;
}

// Little- and big-endian field writers for the fixtures.
inline void Put(TBytes& b, size_t at, uint64_t v, int size, bool little = true) {
  if (b.size() < at + size) b.resize(at + size);
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (little ? i : size - 1 - i)));
}
inline void PutText(TBytes& b, size_t at, std::string_view s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  std::memcpy(b.data() + at, s.data(), s.size());
}
inline void Append(TBytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void AppendN(TBytes& b, uint64_t v, int size, bool little = true) { Put(b, b.size(), v, size, little); }
