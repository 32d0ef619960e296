#pragma once
// Runs one format analyser over a byte image behind the engine's cache, as the raw scan driver does.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carving/datastream.h"
#include "carving/formats/format.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "tests/support/bytesdisk.h"

namespace media {

using ::TBytesDisk;

// A large disk of zeros holding a few byte runs at chosen offsets, for files beyond 2 and 4 GiB.
class TSparseDisk : public TDisk {
public:
  explicit TSparseDisk(int64_t bytes) : TDisk("TSparseDisk") {
    SetBlockSize(512);
    FBlockCount = bytes / 512;
  }
  ~TSparseDisk() override { releaseDevice(); }
  void Plant(int64_t offset, std::vector<uint8_t> bytes) { FRuns.emplace_back(offset, std::move(bytes)); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    const int64_t from = first * 512, to = from + int64_t{count} * 512;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, static_cast<size_t>(to - from));
    for (const auto& [at, bytes] : FRuns) {
      const int64_t lo = std::max(from, at), hi = std::min(to, at + static_cast<int64_t>(bytes.size()));
      if (lo < hi) std::memcpy(out + (lo - from), bytes.data() + (lo - at), static_cast<size_t>(hi - lo));
    }
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }

private:
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> FRuns;
};

inline std::unique_ptr<TStreamAnalyser> MakeAnalyser(const std::string& className) {
  for (const TFormatSlot& slot : FormatSlots())
    if (className == slot.ClassName) return std::unique_ptr<TStreamAnalyser>(slot.Create(TFormatContext{}));
  return nullptr;
}

struct TOutcome {
  bool Detected = false;
  TAnalyseResult Result;
  bool LeftLittleEndian = true;
};

// The analyser of className (or the one given) tried at offset of a disk.
inline TOutcome AnalyseOn(const std::string& className, TDisk& disk, int64_t offset,
                          TStreamAnalyser* analyser = nullptr) {
  std::unique_ptr<TStreamAnalyser> own;
  if (!analyser) {
    own = MakeAnalyser(className);
    analyser = own.get();
  }
  TCachedDisk cache(&disk, 8 * 65536, 65536);
  TOutcome out;
  if (!analyser || !cache.open(false)) return out;
  {
    TDiskDataStream inner(&cache);
    TComfortDataStream stream(&inner);
    stream.Seek(offset, 0);
    out.Detected = analyser->Analyse(stream, out.Result);
    out.LeftLittleEndian = stream.LittleEndian;
  }
  cache.close();
  return out;
}

// The same on an image holding bytes (rounded up to whole blocks).
inline TOutcome AnalyseAt(const std::string& className, const std::vector<uint8_t>& bytes, int64_t offset,
                          TStreamAnalyser* analyser = nullptr) {
  TBytesDisk disk(bytes);
  return AnalyseOn(className, disk, offset, analyser);
}

inline void Put(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
inline void PutBE(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void PutLE(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace media
